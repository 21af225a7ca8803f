// CSCMBranch: one branch of a mainline (the mainline branch itself has the
// record id 0). CSCMBranchList: the mainline's branch list, stored by the
// repository database in the mainline's base file and held by the
// repository cache, which finds branches and parents in it and checks the
// names of new branches; the analyzer counts its branches.
// CSCMBranchListList: several branch lists for transfer.
//
// Choices made here:
// - AddSCMBranchToList refuses a null branch (false) so that no empty slot
//   reaches the counts and lookups.
// - The list reader refuses a stored count that cannot fit in the bytes
//   left (54 bytes at least per branch) with false, before anything is read.
#pragma once

#include "SCMListOfLists.h"
#include "SCMRecordList.h"

#include "KRString.h"
#include "VKDateTime.h"

#include <cstdint>

// Entity type of branches, the four characters 'scbr' read as a u32.
constexpr uint32_t kSCMEntityTypeBranch = 0x73636272;

// Flag bits of a branch; bits not named here are carried unchanged.
enum : uint32_t
{
    kSCMBranchFlagFrozen = 0x1,
    kSCMBranchFlagDestroyed = 0x2,
    kSCMBranchFlagInactive = 0x4,
    kSCMBranchFlagHidden = 0x8,
    kSCMBranchFlagCachedOnDemand = 0x10,
    kSCMBranchFlagCaseSensitiveNames = 0x20,
    kSCMBranchFlagLoadedInCache = 0x10000,
    kSCMBranchFlagLoadFailed = 0x40000,
    kSCMBranchFlagSomeBranchFailedToLoad = 0x80000,
    kSCMBranchFlagBeingAdded = 0x200000,
    // The bits that describe a running cache, not the branch.
    kSCMBranchRuntimeFlags = kSCMBranchFlagLoadedInCache | kSCMBranchFlagLoadFailed |
                             kSCMBranchFlagSomeBranchFailedToLoad | kSCMBranchFlagBeingAdded
};

class CSCMBranch : public CItemToTrack
{
public:
    // A new branch: type workspace, owner and parent 0, texts empty, dates
    // unset, no flags.
    CSCMBranch();

    // The record base, then name, type, owner, parent, root path, created,
    // modified, notes, root archive base name, flags.
    void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const override;
    void ReadMembersFromReqBuffer(CKRReqBuffer& buffer) override;
    // A new copy (the caller owns it).
    CSCMBranch* Clone() const;
    // Overwrites every member, record id and flags included.
    void CopyFrom(const CSCMBranch& other);
    CItemToTrack* CloneItemToTrack() const override;
    // The name; returns its text.
    const char* GetDescriptor(CKRString& descriptor) const override;
    using CItemToTrack::GetDescriptor;

    // Smallest stored form: base, four empty strings, type, owner, parent,
    // two date-times, flags.
    static constexpr uint32_t kMinStoredBytes = 6 + 4 * 4 + 2 + 4 + 4 + 2 * 9 + 4;

    CKRString m_strName;                 // branch name
    int16_t m_nType;                     // 0 workspace, 1 baseline, 2 snapshot
    uint32_t m_nOwner;                   // owner of a workspace branch; 0 otherwise
    uint32_t m_nParent;                  // branch id of the parent
    CKRString m_strRootPath;             // path, in the parent, the branch was made from
    CVKDateTime m_dtCreated;             // when the branch was made
    CVKDateTime m_dtModified;            // last change of its properties
    CKRString m_strNotes;                // branch notes
    CKRString m_strRootArchiveBaseName;  // archive base name of its root
    uint32_t m_nFlags;                   // kSCMBranchFlag bits
};

class CSCMBranchList : public CSCMRecordList<CSCMBranchList, CSCMBranch>
{
public:
    // Entity 'scbr'; ascending by name, no secondary key.
    CSCMBranchList();

    // Appends after the last branch (no duplicate check); true when inserted.
    bool AddSCMBranchToList(CSCMBranch* branch);
    // The branch at a 1-based index; null outside 1..count.
    CSCMBranch* FetchSCMBranchAt(unsigned int index) const;
    // The first branch with record id 0 and exactly this name.
    CSCMBranch* GetMainlineBranch(const CKRString& name) const;
    // The first branch with this id that matches text: for id 0 its name
    // ignoring case, for other ids its root path beginning with text.
    CSCMBranch* FindBranch(unsigned int recordID, const CKRString& text) const;
    // The parent of the first branch with this id; 0xFFFFFFFF for the ids
    // 0 and 0xFFFFFFFF and when no branch has the id.
    unsigned int FindParentBranchIDFromChildBranchID(unsigned int recordID) const;
    // False when a branch other than except holds the name (ignoring case).
    bool IsBranchNameUniqueForNonWSBranch(const CKRString& name, const CSCMBranch* except) const;
    // False when a non-workspace branch, or a workspace branch of owner,
    // holds the name (ignoring case); other owners' workspaces pass.
    bool IsBranchNameUniqueForNewWSBranchOwner(const CKRString& name, unsigned int owner) const;

    unsigned int GetNonDestroyedCount() const;
    unsigned int GetDestroyedCount() const;
    unsigned int GetNonDeletedCount() const;
    unsigned int GetDeletedCount() const;
    // Counts each branch into one class: inactive, else cached on demand,
    // else normal.
    void GetVariousBranchNumbers(unsigned int& normal, unsigned int& cachedOnDemand, unsigned int& inactive) const;
    // Removes and deletes every destroyed branch, last first.
    void RemoveAndDeleteDestroyedBranchesFromList();

    // Reads a request-buffer copy of source into this list; the branches
    // already here stay.
    void CopyFrom(const CSCMBranchList& source);

    // i32 count, then each branch.
    bool WriteToReqBuffer(CKRReqBuffer& buffer) const;
    bool WriteToReqBuffer(CKRReqBuffer& buffer) override;
    // Appends the branches read to those present; false for the count -1
    // or a count that cannot fit.
    bool ReadFromReqBuffer(CKRReqBuffer& buffer) override;

    // 1 name, 2 type, 3 owner, 4 created, 5 modified, 6 notes, 23456 record
    // id; other keys compare equal.
    int CompareItemsBy(int key, CItemToTrack* a, CItemToTrack* b) override;
    uint16_t GetGrowSize() const override;

private:
    // Branches for which count(branch) is true.
    template <class Match>
    unsigned int CountBranches(Match&& match) const;
};

class CSCMBranchListList : public CSCMListOfLists<CSCMBranchList>
{
public:
    // Appends the list (owned from then on).
    bool AddSCMBranchListToList(CSCMBranchList* list) { return AppendList(list); }
    // The list at a 1-based index; null outside 1..count.
    CSCMBranchList* FetchSCMBranchListAt(unsigned int index) const { return FetchListAt(index); }
    // Appends the lists read to those present; false for the count -1.
    bool ReadFromReqBuffer(CKRReqBuffer& buffer) { return ReadListsFromReqBuffer(buffer); }
    // Reads a request-buffer copy of this list-list into target.
    void Clone(CSCMBranchListList& target) const;
};
