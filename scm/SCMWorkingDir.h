// Working directories: for a repository path, a branch and a client
// machine, the local directory that holds a user's copy of that repository,
// optionally covering every sub-repository at the same relative place
// (recursive). CSCMWorkingDirListObj is one assignment; CSCMWorkingDirList a
// user's list with the operations that set, look up and check assignments
// and a remembered last query. The list is a member of the server users of
// both generations (SCMUser.h, SCMUserDetail.h) and is stored inside each
// user's entry of the server's users file.
//
// Choices made here:
// - The remembered query is forgotten on every change of the list: set,
//   add, read, a conflict check that removes entries, emptying, and on both
//   sides of StealFrom. It never answers with a directory that is gone.
// - The conflict check compares the part of a repository path below a
//   recursive assignment with the part of the new directory below it with
//   '/' and '\' taken as the same separator, so a directory placed where a
//   Windows assignment derives it (C:\w\b\c for a/b/c) is no conflict.
// - A stored count that cannot fit in the bytes left is damage (a strict
//   buffer throws the int 0, a lenient read gives false).
#pragma once

#include "KRReqBuffer.h"
#include "KRString.h"
#include "USortedList.h"

#include <cstdint>

class CSCMWorkingDirListObj
{
public:
    // Empty texts, branch 0, not recursive.
    CSCMWorkingDirListObj();
    CSCMWorkingDirListObj(const CKRString& repositoryPath, uint32_t branchID, const CKRString& machine,
                          const CKRString& directory, bool recursive);
    virtual ~CSCMWorkingDirListObj();
    CSCMWorkingDirListObj(const CSCMWorkingDirListObj&) = delete;
    CSCMWorkingDirListObj& operator=(const CSCMWorkingDirListObj&) = delete;

    // Repository path, branch id u32, machine, directory, recursive u8.
    void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const;
    void ReadMembersFromReqBuffer(CKRReqBuffer& buffer);
    // A new copy (the caller owns it) / every member of other.
    CSCMWorkingDirListObj* Clone() const;
    void CopyFrom(const CSCMWorkingDirListObj& other);

    static constexpr uint32_t kMinFormBytes = 4 + 4 + 4 + 4 + 1;

    CKRString m_strRepositoryPath;  // without leading or trailing '/'
    uint32_t m_nBranchID;           // branch of the assignment
    CKRString m_strMachineName;     // client machine; compared ignoring case
    CKRString m_strWorkingDir;      // local directory, Unix or Windows form
    uint8_t m_bRecursive;           // also covers every sub-repository
};

class CSCMWorkingDirList : public USortedList
{
public:
    // Sort keys of CompareItemsBy.
    enum : int16_t
    {
        kKeyRepositoryPath = 1,
        kKeyBranchID = 2,
        kKeyMachine = 3,
        kKeyDirectory = 4,
        kKeyRecursive = 5
    };

    // Ascending by repository path, then branch id; nothing remembered.
    CSCMWorkingDirList();
    ~CSCMWorkingDirList() override;
    CSCMWorkingDirList(const CSCMWorkingDirList&) = delete;
    CSCMWorkingDirList& operator=(const CSCMWorkingDirList&) = delete;

    // Primary key; on a tie the secondary key, or key 2 when there is none
    // and the primary key is not 1; direction 2 turns the result round.
    CompareResult Compare(void* a, void* b) override;
    // -1, 0 or 1 by one member (see kKey...); other keys compare equal.
    int CompareItemsBy(int key, const CSCMWorkingDirListObj* a, const CSCMWorkingDirListObj* b) const;
    // Grows and shrinks in steps of 5 entries.
    unsigned short GetGrowSize() const override;

    // Deletes every entry and forgets the remembered query.
    void EmptyListAndDeleteContents();
    // Empties this list, then takes over other's entries in order; other is
    // left empty (nothing deleted). Sort settings stay.
    void StealFrom(CSCMWorkingDirList& other);
    // Null or an entry for an assignment already listed (same path under
    // the case flag, branch and machine): false, the caller keeps it.
    // Otherwise the list owns it, at its sorted place or at the end.
    bool AddSCMWorkingDirListObjToList(CSCMWorkingDirListObj* entry, bool caseSensitive, bool sorted);
    // 1-based; null outside.
    CSCMWorkingDirListObj* FetchSCMWorkingDirListObjAt(unsigned int index) const;
    // The first entry with the branch id, machine (ignoring case) and path
    // (ignoring case unless caseSensitive); null when none.
    CSCMWorkingDirListObj* FindSCMWorkingDirListObj(const CKRString& repositoryPath, bool caseSensitive,
                                                    uint32_t branchID, const CKRString& machine) const;

    // Sets, changes or clears (empty directory) an assignment; clearing a
    // recursive one also clears the assignments below it. True.
    bool SetWorkingDirectory(const CKRString& repositoryPath, bool caseSensitive, uint32_t branchID,
                             const CKRString& machine, const CKRString& directory, bool recursive);
    // The directory assigned to the path, or derived from the deepest
    // recursive assignment above it (derived true); false when none. The
    // recursive flag is set only for an exact assignment.
    bool GetWorkingDirectory(const CKRString& repositoryPath, bool caseSensitive, uint32_t branchID,
                             const CKRString& machine, CKRString& directory, bool& derived, bool& recursive);
    // The first entry on the machine whose directory clashes with the new
    // assignment (see the .cpp); null when none. Action 0 stops there,
    // action 1 removes and deletes each clashing entry, other actions only
    // walk. The second argument is not used.
    CSCMWorkingDirListObj* CheckForWorkingDirectoryConflict(const CKRString& repositoryPath, bool unused,
                                                            uint32_t branchID, const CKRString& machine,
                                                            const CKRString& directory, bool recursive, int action);

    // The remembered last query of GetWorkingDirectory.
    void SaveLastQueryResults(const CKRString& repositoryPath, uint32_t branchID, const CKRString& machine,
                              const CKRString& directory, bool derived);
    void ClearLastQueryResults();
    // True, with the remembered answer, for the same branch and exactly
    // the same path and machine texts.
    bool CheckForLastQueryResultsMatch(const CKRString& repositoryPath, uint32_t branchID, const CKRString& machine,
                                       CKRString& directory, bool& derived) const;

    // i32 count, then each entry; false when an entry could not be fetched.
    bool WriteToReqBuffer(CKRReqBuffer& buffer) const;
    // Appends the stored entries in stored order (no sorting, no duplicate
    // test); false for the count -1 and a count that cannot fit.
    bool ReadFromReqBuffer(CKRReqBuffer& buffer);

    uint16_t m_nSortDirection;      // 1 ascending, 2 descending
    int16_t m_nPrimarySortKey;      // kKey...
    int16_t m_nSecondarySortKey;    // kKey..., -1 = none

private:
    // Removes and deletes the entry at a 1-based index.
    void RemoveAndDeleteAt(unsigned int index);

    CKRString m_strLastQueryRepositoryPath;  // as asked
    uint32_t m_nLastQueryBranchID;           // all ones: nothing remembered
    CKRString m_strLastQueryMachine;
    CKRString m_strLastQueryDirectory;       // the answer
    bool m_bLastQueryDerived;                // the answer's derived flag
};
