// The lines of a history report (CHistoryReportLine), their list
// (CHistoryReportLineList) and a sorted view of all their events
// (CEventPathRelationList). A history report is a flat list with one line
// per branch, repository or file it covers, each holding the events
// selected for it; CRepositoryCache::CreateHistoryReport and
// GenerateHistoryReport append the lines in visiting order and the server
// sends the list to the client:
//
//   u32 line count, then each line: i32 item type (1 branch, 2 repository,
//   3 file), name and path (u32 length + bytes each), the events as a
//   CSCMEventList (i32 count, -1 none, each event's i16 type and members),
//   i16 file type.
//
// Choices made here:
// - A reader stops with false on a short body, a line count that cannot fit
//   in the bytes left (18 bytes at least per line), or an event list that
//   cannot be read; nothing is reserved from a count before that check.
// - CEventPathRelationList::Initialize makes all its entries first and
//   then puts them in order with one stable sort: the order is the one
//   that inserting each entry after every entry not comparing after it
//   gives, without a shift of the list per entry.
#pragma once

#include "ReportLineList.h"

#include "KRString.h"
#include "SCMEventList.h"
#include "USortedList.h"
#include "VKGrowList.h"

#include <cstdint>
#include <vector>

class CRepositoryFile;
class CRepositoryObj;
class CSCMBranch;

enum eItemType : int32_t
{
    eItemTypeNone = 0,
    eItemTypeBranch = 1,
    eItemTypeRepository = 2,
    eItemTypeFile = 3
};

class CHistoryReportLine
{
public:
    // Smallest stored line: type, two empty strings, an empty event list
    // and the file type.
    static constexpr uint32_t kMinFormBytes = 4 + 4 + 4 + 4 + 2;

    explicit CHistoryReportLine(eItemType type = eItemTypeNone) : m_nItemType(type) {}
    // Type 1 with the branch's name.
    explicit CHistoryReportLine(const CSCMBranch& branch);
    // Type 2 with the repository's name and path (no leading '/').
    explicit CHistoryReportLine(const CRepositoryObj& repository);
    // Type 3 with the file's name, its repository path + '/' + name and its
    // file type.
    explicit CHistoryReportLine(const CRepositoryFile& file);
    CHistoryReportLine(eItemType type, const CKRString& name, const CKRString& path, short fileType)
        : m_nItemType(type), m_name(name), m_path(path), m_nFileType(fileType)
    {
    }
    CHistoryReportLine(const CHistoryReportLine&) = delete;
    CHistoryReportLine& operator=(const CHistoryReportLine&) = delete;

    // Appends every event of source in order; source is left empty and
    // nothing is copied.
    void StealEventsFromList(CSCMEventList& source);
    // Moves, in order, every event not of type 22, 23 or 24; those and null
    // entries stay in source.
    void StealNonDestroyedEventsFromList(CSCMEventList& source);

    void WriteToReqBuffer(CKRReqBuffer& buffer) const;
    // Reads one line over this one's members (events replaced); false when
    // the body is short or the event list cannot be read.
    bool ReadLineItemsFromReqBuffer(CKRReqBuffer& buffer);

    eItemType m_nItemType;     // 0 for an empty line
    CKRString m_name;          // branch, repository or file name
    CKRString m_path;          // empty for a branch line
    CSCMEventList m_events;    // owned
    int16_t m_nFileType = 0;   // enumSCMFileType of a file line, else 0
};

class CHistoryReportLineList : public CVKGrowList, public CReportLineList
{
public:
    static constexpr unsigned short kGrowStep = 500;
    // What writing reserves per line.
    static constexpr unsigned int kBytesPerLine = 75;

    CHistoryReportLineList();
    // Destroys every line.
    ~CHistoryReportLineList() override;

    // Each appends a new line made as the line constructors say and returns
    // it; null (list unchanged) when it cannot be made or appended.
    CHistoryReportLine* AddBranchTypeLine(const CSCMBranch& branch);
    CHistoryReportLine* AddRepoTypeLine(const CRepositoryObj& repository);
    CHistoryReportLine* AddFileTypeLine(const CRepositoryFile& file);
    CHistoryReportLine* AddFileTypeLine(const CKRString& name, const CKRString& path, short fileType);
    CHistoryReportLine* AddRepoTypeLine(const CKRString& name, const CKRString& path);
    CHistoryReportLine* AddReportLine(eItemType type);

    // The line at a 1-based position, or null.
    CHistoryReportLine* GetHistoryReportLineAt(unsigned int index) const;
    unsigned int GetItemTypeCount(eItemType type) const;
    // Destroys and removes the last line; false when there is none.
    bool DeleteLastLine();

    // Destroys every line, last first.
    void EmptyListAndDeleteContents() override;
    // Makes room for 75 bytes per line before writing, so that a large
    // report is written with few reallocations (the buffer's storage then
    // grows geometrically, whatever its grow step).
    void WriteToReqBuffer(CKRReqBuffer& buffer) const override;
    // Reads the count, reserves room for that many lines, then appends each.
    bool ReadLineItemsFromReqBuffer(CKRReqBuffer& buffer) override;

private:
    // Appends line (owned from then on); null (line destroyed) when it is
    // null or cannot be appended.
    CHistoryReportLine* Append(CHistoryReportLine* line);
};

enum eSortField : int32_t
{
    eSortFieldByLine = 0,
    eSortFieldByDate = 1
};
enum eSortOrder : int32_t
{
    eSortOrderNormal = 0,
    eSortOrderReverse = 1
};

// One event of a history list seen through CEventPathRelationList.
struct CEventPathRelation
{
    const CKRString* path;   // the line's path (its name for a branch line)
    const CSCMEvent* event;  // in the line's event list
    uint32_t lineIndex;      // 1-based position of the line
};

class CEventPathRelationList : public USortedList
{
public:
    // A view of lines (owned when ownsLines); no entries until Initialize.
    CEventPathRelationList(const CHistoryReportLineList* lines, bool ownsLines, eSortField field, eSortOrder order);
    // Destroys the entries, then the lines when owned.
    ~CEventPathRelationList() override;

    // One entry per event of every line, in the list's order. False without
    // lines or when the entries cannot be made (none are then held).
    bool Initialize();
    // By line (dates later first within a line), or by event date (earlier
    // first; sort order 1 later first).
    CompareResult Compare(void* a, void* b) override;

    // The entry at a 1-based position, or null.
    const CEventPathRelation* GetEventPathRelation(unsigned int index) const;
    // The viewed list's line at a 1-based position, or null.
    const CHistoryReportLine* GetHistoryReportLine(unsigned int index) const;

private:
    CompareResult CompareEntries(const CEventPathRelation& a, const CEventPathRelation& b) const;

    const CHistoryReportLineList* m_pLines;     // the viewed list
    bool m_bOwnsLines;                          // destroy it with the view
    eSortField m_nSortField;                    // 0 by line, else by date
    eSortOrder m_nSortOrder;                    // 1 reverses the date order
    std::vector<CEventPathRelation> m_entries;  // storage of the entries the list points to
};
