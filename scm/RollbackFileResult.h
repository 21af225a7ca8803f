// Rollback file results: before the server rolls back the last rebase of a
// branch, or a promote from one branch into another, it lists the files
// that the rebase or promote changed and what rolling back would do to
// each. CRollbackFileResult is one line of that list: the file's listing
// entry plus the rollback result, the date and the local version number of
// the version concerned. CRollbackFileResultList is the sorted, owning list
// of them, built by the repository cache with duplicate refusal and sorted
// insertion, and handed to the client in its request-buffer form.
//
// Choices made here:
// - A result whose listing entry cannot be read whole (its custom field
//   values are damaged) stops the list reader; the results read before it
//   stay.
// - A stored count that cannot fit in the bytes left reads nothing (a
//   strict buffer throws the int 0).
#pragma once

#include "RepositoryFile.h"
#include "SCMFileList.h"

#include "KRReqBuffer.h"
#include "KRString.h"
#include "USortedList.h"
#include "VKDateTime.h"

#include <cstdint>

class CSCMVersionInfo;

class CRollbackFileResult : public CSCMFileListObj
{
public:
    // A default listing entry, result 0, no version date, no version text.
    CRollbackFileResult();
    // The listing entry of file in the repository at path, showing user's
    // check-out; the result; the date and local version number of version
    // when one is given.
    CRollbackFileResult(const CRepositoryFile* file, const CKRString& path, const CKRString& user,
                        const CSCMVersionInfo* version, eRollbackResult result);
    ~CRollbackFileResult() override;

    // Own members first: result (u32), version date, version text; then
    // the listing entry's members.
    void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const;
    // The same order; false when the listing entry could not be read whole.
    bool ReadMembersFromReqBuffer(CKRReqBuffer& buffer);
    // A new result (the caller owns it) equal in every member.
    CRollbackFileResult* Clone() const;
    // Copies only the listing entry part of entry; the result, version date
    // and version text stay.
    void CopyFrom(const CSCMFileListObj& entry);

    // Smallest stored form.
    static constexpr uint32_t kMinStoredBytes = 4 + 9 + 4 + CSCMFileListObj::kMinStoredBytes;

    eRollbackResult m_eResult = static_cast<eRollbackResult>(0);  // compared as signed
    CVKDateTime m_dtVersionDate;  // date-time of the version concerned
    CKRString m_strVersion;       // its local version number, decimal
};

class CRollbackFileResultList : public USortedList
{
public:
    // Sort keys of CompareItemsBy.
    enum : int16_t
    {
        kKeyResult = 0,
        kKeyVersionDate = 1,
        kKeyName = 2,
        kKeyPath = 3
    };

    // Ascending by result, no secondary key.
    CRollbackFileResultList() = default;
    ~CRollbackFileResultList() override;
    CRollbackFileResultList(const CRollbackFileResultList&) = delete;
    CRollbackFileResultList& operator=(const CRollbackFileResultList&) = delete;

    // Takes result at its sorted place (sorted) or at the end. False, the
    // result still the caller's, for null and, with refuseDuplicate, when
    // FindRollbackFileResult finds its path and name.
    bool AddSCMFileListObjToList(CRollbackFileResult* result, bool sorted, bool refuseDuplicate);
    // The first file result (not a repository) whose path and name equal
    // the given ones ignoring case; null when none.
    CRollbackFileResult* FindRollbackFileResult(const CKRString& path, const CKRString& name) const;
    // 1-based; null outside 1..count.
    CRollbackFileResult* FetchRollbackFileResultAt(unsigned int index) const;
    // Deletes every result; the list is empty afterwards.
    void EmptyListAndDeleteContents();

    // The count (u32), then each result; a slot without a result is left
    // out of both.
    void WriteToReqBuffer(CKRReqBuffer& buffer) const;
    // Reads the count (i32) and appends that many results, unsorted, to
    // those held; a count of 0 or below reads nothing.
    void ReadFromReqBuffer(CKRReqBuffer& buffer);

    // By path ignoring case, always ascending; in one path repositories
    // before files; then the primary key, on a tie the secondary key, or
    // the name when there is none (unless the primary key is the version
    // date). Direction 2 turns all but the path order round.
    CompareResult Compare(void* a, void* b) override;
    // -1, 0 or 1 by one member (see kKey...); other keys compare equal.
    int CompareItemsBy(short key, const CRollbackFileResult* a, const CRollbackFileResult* b) const;

    uint16_t m_nSortDirection = 1;    // 1 ascending, 2 descending
    int16_t m_nPrimarySortKey = kKeyResult;
    int16_t m_nSecondarySortKey = -1; // -1 none
};
