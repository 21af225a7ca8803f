// File listings: what the server hands out when a client asks for the
// contents of a repository. CSCMFileListObj is one flat entry for a
// repository or a file (name, path, version, size, type, dates, the
// check-out shown, state), a snapshot built from the repository records at
// listing time; CSCMFileList is the owning, sorted list of entries with its
// lookups, the merge of an expanded listing and the removal of duplicate
// shares. The repository cache builds them; filter rules test entries;
// branch comparisons and rollback results hold them.
//
// Choices made here:
// - GetValueForFilterFieldID hands its values in the form the repository
//   file record hands them (RepositoryFile.h), so a rule reads one form
//   whichever of the two it is given: the flag tests, the file type (its low
//   byte), the size and the state as the number itself; texts, dates and the
//   custom field value as the address of the member.
// - An entry whose custom field values cannot be read whole reports false;
//   the list reader then stops with false, keeping the entries before it.
// - CleanListOfDuplicateSharesAfterFound passes over the found entry itself
//   when it lies in the walked range (removing it would delete the entry
//   the walk compares with) and starts no earlier than position 1.
// - MergeExpandedFileList searches this list once per merged entry, from
//   the first position, as the first match decides where a copy goes.
#pragma once

#include "SCMCustomFieldValue.h"

#include "KRReqBuffer.h"
#include "KRString.h"
#include "USortedList.h"
#include "VKDateTime.h"

#include <cstdint>
#include <memory>

class CRepositoryFile;
class CRepositoryObj;

class CSCMFileListObj
{
public:
    // Flag bits.
    static constexpr uint32_t kRepository = 0x1;          // a repository; clear: a file
    static constexpr uint32_t kHasSubRepositories = 0x2;  // at least one not marked for deletion
    static constexpr uint32_t kRecursiveListing = 0x4;    // set by the cache on a recursive listing
    static constexpr uint32_t kRoot = 0x10;               // the repository has no parent
    static constexpr uint32_t kHasFiles = 0x20;           // at least one file not marked for deletion
    static constexpr uint32_t kMarkedForDeletion = 0x40;
    static constexpr uint32_t kCheckedOut = 0x100;        // the file is checked out at least once
    static constexpr uint32_t kExclusiveCheckout = 0x200; // the shown check-out is exclusive
    static constexpr uint32_t kCheckedOutMoreThanOnce = 0x400;
    static constexpr uint32_t kBranched = 0x800;          // the file has versions of its own in this branch
    static constexpr uint32_t kShared = 0x1000;           // a share or the base of shares
    static constexpr uint32_t kShareBase = 0x2000;        // the base of shares

    // Every member at its default.
    CSCMFileListObj();
    // The entry of a repository whose full path is path.
    CSCMFileListObj(const CRepositoryObj* repository, const CKRString& path);
    // The entry of a file in the repository at path; the check-out shown is
    // user's (the last one of that user, ignoring case), or the first one
    // when user is empty, "*" or has none.
    CSCMFileListObj(const CRepositoryFile* file, const CKRString& path, const CKRString& user);
    virtual ~CSCMFileListObj();
    CSCMFileListObj(const CSCMFileListObj&) = delete;
    CSCMFileListObj& operator=(const CSCMFileListObj&) = delete;

    // flags, path, name, archive name, file type (i16), size, modified date,
    // current version, version CRC, check-out user, location, computer and
    // version, check-in date, then the working directory, the shared base
    // name and the custom field values each behind a presence byte, then
    // the state.
    void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const;
    // The same order; false when the custom field values could not be read
    // whole.
    bool ReadMembersFromReqBuffer(CKRReqBuffer& buffer);
    // A new entry (the caller owns it) equal in every member.
    CSCMFileListObj* Clone() const;
    void CopyFrom(const CSCMFileListObj& other);

    // Create the optional texts on first use and overwrite them afterwards.
    void SetCheckoutWorkDir(const CKRString& directory);
    void SetSharedBaseName(const CKRString& baseName);
    const CKRString* GetCheckoutWorkDir() const { return m_pCheckoutWorkDir.get(); }
    const CKRString* GetSharedBaseName() const { return m_pSharedBaseName.get(); }
    const CSCMCustomFieldValueList* GetCustomFieldValues() const { return m_pCustomValues.get(); }

    // The value a filter rule tests, by filter field id: 1, 2, 3 the flags
    // 0x800, 0x1000, 0x2000 as 0 or 1; 5 file type, 7 size, 11 state as
    // numbers; 4 name, 8 modified date, 9 check-in date, 10 current version
    // as addresses; above 999 the custom field value of that field id (null
    // when none); any other id 0.
    const void* GetValueForFilterFieldID(unsigned int fieldID) const;

    bool IsRepository() const { return (m_nFlags & kRepository) != 0; }
    bool IsFile() const { return !IsRepository(); }

    // Smallest stored form: every string empty, every presence byte 0.
    static constexpr uint32_t kMinStoredBytes = 4 + 4 + 4 + 4 + 2 + 4 + 9 + 4 + 4 + 4 * 4 + 9 + 3 + 4;

    uint32_t m_nFlags = 0;
    CKRString m_strPath;              // full path of the repository (holding the file)
    CKRString m_strName;              // name of the repository or file
    CKRString m_strArchiveName;       // archive base name or archive name
    int16_t m_nFileType = 0;          // enumSCMFileType of a file
    uint32_t m_nSize = 0;             // bytes of the current version
    CVKDateTime m_dtModified;         // working file's modification date
    CKRString m_strCurrentVersion;    // local version number as text
    uint32_t m_nVersionCRC = 0;       // content CRC of the current version; 0 unknown
    CKRString m_strCheckoutUser;      // of the check-out shown
    CKRString m_strCheckoutLocation;
    CKRString m_strCheckoutComputer;
    CKRString m_strCheckedOutVersion;
    CVKDateTime m_dtCheckin;          // archive date of the current version
    uint32_t m_nState = 0;            // workflow id of a repository, state id of a file

private:
    std::unique_ptr<CKRString> m_pCheckoutWorkDir;                  // absent unless set
    std::unique_ptr<CKRString> m_pSharedBaseName;                   // absent unless set
    std::unique_ptr<CSCMCustomFieldValueList> m_pCustomValues;      // absent unless the file has values
};

class CSCMFileList : public USortedList
{
public:
    // Ascending by name, no secondary key, names ignoring case.
    CSCMFileList() = default;
    ~CSCMFileList() override;
    CSCMFileList(const CSCMFileList&) = delete;
    CSCMFileList& operator=(const CSCMFileList&) = delete;

    // Deletes every entry; the list is empty afterwards.
    void EmptyListAndDeleteContents();
    // A new list (the caller owns it) with this list's case setting and
    // copies of its entries; the sort settings are the defaults.
    CSCMFileList* Clone() const;

    // Takes entry: at its sorted place (sorted) or appended. False, the
    // entry still the caller's, for null and, with refuseDuplicate, for an
    // entry of the same kind, path and name as a listed one.
    bool AddSCMFileListObjToList(CSCMFileListObj* entry, bool sorted, bool refuseDuplicate);
    // The entry at a 1-based position; null outside 1..count.
    CSCMFileListObj* FetchSCMFileListObjAt(unsigned int index) const;
    // The first entry of that kind whose path and name equal the given ones
    // under the list's case rule.
    CSCMFileListObj* FindSCMFileListObj(const CKRString& path, const CKRString& name, bool isFile) const;
    // The same, the archive name matched exactly.
    CSCMFileListObj* FindSCMFileListObjByArchiveName(const CKRString& path, const CKRString& archiveName,
                                                     bool isFile) const;
    unsigned int GetFileCount() const;
    unsigned int GetSubListCount() const;

    // Puts a copy of each file entry of other in the place of this list's
    // first entry of the same path and name (deleting that one), or at its
    // sorted place; repository entries are passed over. False for null.
    bool MergeExpandedFileList(const CSCMFileList* other);

    // The i32 count, the case byte, then each entry; false when an entry
    // could not be fetched (it is left out).
    bool WriteToReqBuffer(CKRReqBuffer& buffer) const;
    // A null list writes the count -1.
    static bool WriteToReqBuffer(const CSCMFileList* list, CKRReqBuffer& buffer);
    // Reads the count, the case byte and the entries, appending them to
    // those held; false for the count -1, a count that cannot fit, or an
    // entry that cannot be read whole.
    bool ReadFromReqBuffer(CKRReqBuffer& buffer);

    // By path; then repositories before files; then the primary key, the
    // secondary key (or the name), all turned round for direction 2.
    CompareResult Compare(void* a, void* b) override;
    // 1 name, 2 path, 3 current version, 4 modified date, 5 check-out user,
    // 6 check-out location, 7 check-in date, 8 state; others equal.
    int CompareItemsBy(short key, const CSCMFileListObj* a, const CSCMFileListObj* b) const;
    unsigned short GetGrowSize() const override { return 5; }

    // Removes later duplicate shares (see the .cpp); removed entries are
    // deleted when deleteRemoved is set.
    void CleanListOfDuplicateShares(bool deleteRemoved);
    // Removes every entry from position start on that is a duplicate share
    // of found.
    void CleanListOfDuplicateSharesAfterFound(unsigned int start, const CSCMFileListObj* found, bool deleteRemoved);

    uint16_t m_nSortDirection = 1;    // 1 ascending, 2 descending
    int16_t m_nPrimarySortKey = 1;    // key of CompareItemsBy
    int16_t m_nSecondarySortKey = -1; // -1 none
    bool m_bCaseSensitive = false;    // names and paths compare byte for byte

private:
    // Whether two texts are equal under the list's case rule.
    bool SameName(const CKRString& a, const CKRString& b) const;
    // Removes the entry at index, deleting it when asked.
    void RemoveEntryAt(unsigned int index, bool deleteRemoved);
};
