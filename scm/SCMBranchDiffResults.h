// Branch comparison results: comparing two branches of a mainline yields
// one CSCMBranchDiffResultsObj per repository and per file present in
// either branch, holding the kind of differences found and a file-list
// entry for each side (absent where the item does not exist).
// CSCMBranchDiffResultsList collects the results of one comparison in the
// order the trees are walked, counts them and finds the result that
// corresponds to another. The repository cache builds them and hands the
// list to the client in its request-buffer form.
//
// Choices made here:
// - A result whose side entry cannot be read whole (its custom field
//   values are damaged) reports false; the list reader then stops with
//   false, keeping the results read before it.
// - AppendResultsList of a list into itself changes nothing and answers
//   true.
#pragma once

#include "KRReqBuffer.h"
#include "KRString.h"
#include "VKGrowList.h"

#include <cstdint>
#include <memory>

class CRepositoryFile;
class CRepositoryObj;
class CSCMFileListObj;

class CSCMBranchDiffResultsObj
{
public:
    // Difference flags.
    static constexpr uint32_t kRepository = 0x1;      // about a repository; clear: a file
    static constexpr uint32_t kContentsDiffer = 0x2;  // given by the caller
    static constexpr uint32_t kPresenceDiffers = 0x4; // missing, or marked for deletion, in one branch
    static constexpr uint32_t kNamesDiffer = 0x8;

    // Flags 0, both sides absent.
    CSCMBranchDiffResultsObj();
    // A repository result from the nodes of the two branches (either may be
    // null) and their full repository paths.
    CSCMBranchDiffResultsObj(const CRepositoryObj* first, const CRepositoryObj* second, const CKRString& firstPath,
                             const CKRString& secondPath);
    // A file result from the files of the two branches (either may be
    // null), the full paths of the repositories holding them, a text that
    // is not used, and the difference flags the caller found.
    CSCMBranchDiffResultsObj(const CRepositoryFile* first, const CRepositoryFile* second, const CKRString& firstPath,
                             const CKRString& secondPath, const CKRString& unused, unsigned int flags);
    virtual ~CSCMBranchDiffResultsObj();
    CSCMBranchDiffResultsObj(const CSCMBranchDiffResultsObj&) = delete;
    CSCMBranchDiffResultsObj& operator=(const CSCMBranchDiffResultsObj&) = delete;

    // Flags (u32), then for each side a presence byte (1/0) and, when 1,
    // the entry's members.
    void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const;
    // The same order; each side is replaced (an absent one deleted). False
    // when a side entry could not be read whole.
    bool ReadMembersFromReqBuffer(CKRReqBuffer& buffer);
    // A new result (the caller owns it) equal in every member.
    CSCMBranchDiffResultsObj* Clone() const;
    void CopyFrom(const CSCMBranchDiffResultsObj& other);

    // True when each side is absent or marked for deletion (entry flag 0x40).
    bool IsMissingOrRemovedInBothBranches() const;

    bool IsRepository() const { return (m_nDiffFlags & kRepository) != 0; }
    // The sides; null where the item is missing.
    const CSCMFileListObj* GetFirst() const { return m_pFirst.get(); }
    const CSCMFileListObj* GetSecond() const { return m_pSecond.get(); }

    // Smallest stored form: the flags and two presence bytes of 0.
    static constexpr uint32_t kMinStoredBytes = 4 + 1 + 1;

    uint32_t m_nDiffFlags = 0;  // the bits above

private:
    std::unique_ptr<CSCMFileListObj> m_pFirst;   // the item in the first branch
    std::unique_ptr<CSCMFileListObj> m_pSecond;  // the item in the second branch
};

// The results of one comparison in insertion order, 1-based; owns them.
class CSCMBranchDiffResultsList : public CVKGrowList
{
public:
    CSCMBranchDiffResultsList() = default;
    ~CSCMBranchDiffResultsList() override;
    CSCMBranchDiffResultsList(const CSCMBranchDiffResultsList&) = delete;
    CSCMBranchDiffResultsList& operator=(const CSCMBranchDiffResultsList&) = delete;

    // Appends result (no checks); the list owns it when true.
    bool AddSCMBranchDiffResultsObjToList(CSCMBranchDiffResultsObj* result);
    // 1-based; null outside 1..count.
    CSCMBranchDiffResultsObj* FetchSCMBranchDiffResultsObjAt(unsigned int index) const;
    // Deletes every result; the list is empty afterwards.
    void EmptyListAndDeleteContents();
    // A new list (the caller owns it) holding copies of the results.
    CSCMBranchDiffResultsList* Clone() const;

    // The first result of the same kind (repository or file) whose first
    // sides, or else second sides, have the same archive name and, for
    // files, the same path (exact); null when none.
    const CSCMBranchDiffResultsObj* FindMatchingResultsObj(const CSCMBranchDiffResultsObj* result) const;
    // Counts the file results (passing over those missing or removed in
    // both branches when skipGone): each adds to the counters of its bits
    // 0x2, 0x4 and 0x8, or to unchanged when it has none. Returns the
    // number of results counted.
    unsigned int GetFileCounts(bool skipGone, unsigned int& unchanged, unsigned int& contentsChanged,
                               unsigned int& presenceChanged, unsigned int& renamed) const;
    // The number of repository results, counted the same way.
    unsigned int GetRepoCount(bool skipGone) const;
    // Moves every result of other, in order, to the end of this list;
    // other is left empty, nothing is deleted. False for null.
    bool AppendResultsList(CSCMBranchDiffResultsList* other);

    // i32 count, then each result; false when a result could not be fetched.
    bool WriteToReqBuffer(CKRReqBuffer& buffer) const;
    // A null list writes the count -1.
    static bool WriteToReqBuffer(const CSCMBranchDiffResultsList* list, CKRReqBuffer& buffer);
    // Appends the stored results to those held. False for the count -1, a
    // count that cannot fit in the bytes left, or a result that cannot be
    // read whole (the results before it stay).
    bool ReadFromReqBuffer(CKRReqBuffer& buffer);

private:
    // Counts the results of one kind; see GetFileCounts.
    template <class Count>
    unsigned int CountResults(bool repositories, bool skipGone, Count&& count) const;
};
