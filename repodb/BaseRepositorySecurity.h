// The security overrides of one mainline: for each branch and repository
// path, the file permissions (CPermissions) of listed security groups,
// which override the groups' file commands there. CRepositoryPermissionList
// holds the group entries of one path, CBranchOverrideList the path lists
// of one branch, CBaseRepositorySecurity the branch lists of the mainline
// plus the branches that follow the mainline's default overrides (branch
// 0xFFFFFFFE). The repository database stores the whole store as the body
// of "_security.rpo"; the repository cache edits it and the user security
// evaluation reads it.
//
// Stored body, all integers u32 little-endian, strings as request-buffer
// strings: branch list count; per branch list: branch id, path list count;
// per path list: path, entry count; per entry: mask, group id; then the
// defaults count and the ids of the branches using defaults.
//
// Choices made here:
// - Readers return false for a count that cannot fit in the bytes left (a
//   strict buffer throws the int 0 instead), keeping what they read before.
// - A path's overrides reach only the path itself and the paths below it:
//   "Main/A" is never treated as an ancestor of "Main/AB" (copying a
//   branch's security, clearing below an edited path, renaming).
// - A renamed repository's lists are found ignoring case, as every path
//   lookup is, and the renamed prefix is replaced as found.
#pragma once

#include "AdvDynamicArray.h"
#include "KRString.h"
#include "LArray.h"
#include "Permissions.h"
#include "SCMBranch.h"
#include "SCMSecurityGroup.h"

#include <cstdint>

class CKRReqBuffer;
class CGroupSecurity;
class CRepositorySecurityEditInfo;
class CRepositorySecurityEditItemList;

// Branch id of the mainline's default overrides.
constexpr uint32_t kDefaultsBranchID = 0xFFFFFFFE;

// The group entries on one repository path, owned, in insertion order.
class CRepositoryPermissionList : public LList
{
public:
    explicit CRepositoryPermissionList(const CKRString& path = CKRString());
    ~CRepositoryPermissionList() override;
    CRepositoryPermissionList(const CRepositoryPermissionList&) = delete;
    CRepositoryPermissionList& operator=(const CRepositoryPermissionList&) = delete;

    void EmptyListAndDeleteContents();
    // The entry at a 1-based index, or null.
    CGroupPermissions* FetchEntryAt(unsigned int index) const;
    // The first entry of the group; its 1-based index through index (0 when
    // none).
    const CGroupPermissions* GetGroupPermissions(unsigned int groupID, unsigned long* index = nullptr) const;
    CGroupPermissions* GetGroupPermissionsNonConst(unsigned int groupID, unsigned long* index = nullptr);
    bool IsSecuritySetForGroup(unsigned int groupID) const;
    // OR of the masks of the entries of every group id in groupIDs (an id
    // list of any item width); 0 when none has an entry.
    CPermissions GetPermissionsForGroups(const LList& groupIDs) const;
    // The masks of the given groups that have entries; failing those (or
    // with no groups given), the entry of group 0. False when neither.
    bool GetSecurityForGroups(const CAdvDynamicArray& groupIDs, CPermissions& permissions) const;
    // Deletes the last entry of the group, if any.
    void RemoveSecurityGroup(unsigned int groupID);
    // Appends a new entry; false when it cannot be stored.
    bool AddGroupPermissions(unsigned int groupID, unsigned int mask);
    // A new copy through the stored form; the caller owns it.
    CRepositoryPermissionList* Clone() const;

    // Path, entry count, entries.
    void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const;
    // Replaces path and entries by the stored ones.
    bool ReadMembersFromReqBuffer(CKRReqBuffer& buffer);

    CKRString m_strRepositoryPath;  // repository path the entries apply to
};

// The path lists of one branch, owned, at most one per path.
class CBranchOverrideList : public LList
{
public:
    explicit CBranchOverrideList(unsigned int branchID = 0xFFFFFFFF);
    ~CBranchOverrideList() override;
    CBranchOverrideList(const CBranchOverrideList&) = delete;
    CBranchOverrideList& operator=(const CBranchOverrideList&) = delete;

    void EmptyListAndDeleteContents();
    // The path list at a 1-based index, or null.
    CRepositoryPermissionList* FetchPathListAt(unsigned int index) const;
    // The path list of a path (ignoring case); its 1-based index through
    // index (0 when none).
    const CRepositoryPermissionList* FindRepositoryOverride(const CKRString& path,
                                                            unsigned long* index = nullptr) const;
    CRepositoryPermissionList* FindRepositoryOverrideNonConst(const CKRString& path, unsigned long* index = nullptr);
    bool IsSecuritySetForGroup(unsigned int groupID) const;
    // Removes the group's entries; path lists left empty are deleted.
    void RemoveSecurityGroup(unsigned int groupID);
    // Hands an override of each path that has an entry for the group to
    // overrides.AddOverride; a refused one is deleted and gives false.
    bool AddSecurityGroupOverridesToList(CSCMSecurityGroupDetail::CSecurityOverrideList& overrides,
                                         unsigned int groupID) const;
    // Applies the overrides of this branch to the group's entries and
    // deletes them from overrides; false at the first failed step.
    bool UpdateSecurityGroupOverrides(unsigned int groupID,
                                      CSCMSecurityGroupDetail::CSecurityOverrideList& overrides);
    // A new list for newBranchID holding this branch's lists of the root
    // and below, the root's list completed from its ancestors; null for an
    // empty root or when storage cannot be had. The caller owns it.
    CBranchOverrideList* CreateBranchOverrideListFrom(unsigned int newBranchID, const CKRString& rootPath) const;
    // Fills items (emptied first) with the entries seen from its path:
    // set there (kind 0) or inherited from the nearest ancestor path that
    // has the group (kind 1), stopping above a path with group 0.
    bool GetSecurityOverridesForRepo(CRepositorySecurityEditItemList& items) const;
    // Copies the lists of oldPath and the paths below it under newPath;
    // true when at least one list was added.
    bool DuplicateSecurityForRenamedRepo(const CKRString& oldPath, const CKRString& newPath);
    // Appends a path list; false (the caller keeps it) when that fails.
    bool AddPathList(CRepositoryPermissionList* pathList);
    // The path list of path, appended empty when missing; null on failure.
    CRepositoryPermissionList* FindOrAddPathList(const CKRString& path);
    // Removes and deletes the path list at a 1-based index.
    void RemovePathListAt(unsigned int index);

    // Branch id, path-list count, path lists.
    void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const;
    // Replaces branch id and path lists by the stored ones.
    bool ReadMembersFromReqBuffer(CKRReqBuffer& buffer);

    uint32_t m_nBranchID;  // branch whose overrides these are
};

class CBaseRepositorySecurity
{
public:
    CBaseRepositorySecurity();
    virtual ~CBaseRepositorySecurity();
    CBaseRepositorySecurity(const CBaseRepositorySecurity&) = delete;
    CBaseRepositorySecurity& operator=(const CBaseRepositorySecurity&) = delete;

    // Deletes every branch list and empties the defaults list.
    void EmptyListsAndDeleteContents();
    const CBranchOverrideList* GetBranchOverrideList(unsigned int branchID, unsigned long* index = nullptr) const;
    CBranchOverrideList* GetBranchOverrideListNonConst(unsigned int branchID, unsigned long* index = nullptr);
    // The branch list at a 1-based index; null outside.
    const CBranchOverrideList* GetBranchOverrideListAt(unsigned long index) const;
    unsigned int GetBranchOverrideListCount() const { return m_branchLists.GetCount(); }
    const CAdvDynamicArray& GetBranchesUsingDefaults() const { return m_aBranchesUsingDefaults; }

    bool IsBranchUsingDefaults(unsigned int branchID) const;
    void RemoveBranchUsingDefaults(unsigned int branchID);
    // Drops the branch's own list and lists it as using defaults.
    bool AddBranchUsingDefaults(unsigned int branchID);
    // RemoveBranch, then a new empty override list for the branch.
    bool AddEmptySecurityOverrideForBranch(unsigned int branchID);
    // Drops the branch's own list and its defaults entry.
    void RemoveBranch(unsigned int branchID);
    // Removes the group's entries everywhere; branch lists left empty go.
    void RemoveSecurityGroup(unsigned int groupID);
    bool IsSecuritySetForGroup(unsigned int groupID) const;
    // Gives newBranch a copy of sourceBranch's lists at rootPath and below.
    bool DuplicateBranchSecurity(unsigned int sourceBranch, unsigned int newBranch, const CKRString& rootPath);
    // Stores a group's edited overrides, branch by branch.
    bool UpdateSecurityGroupOverrides(unsigned int groupID,
                                      CSCMSecurityGroupDetail::CSecurityOverrideList& overrides);
    // Applies an edit of one repository path in one branch.
    bool UpdateSecurityForRepository(CRepositorySecurityEditInfo& edit);
    // Adds to the detail the group's overrides of the defaults and of every
    // listed branch that is not another user's workspace, and records
    // (mainlineName, branch id) of every branch list but the defaults in
    // withSecurity. True at once for a group not stored yet; false for
    // group 0, a null detail and an override the detail refuses.
    bool AddOverridesToSecurityGroupDetail(CSCMSecurityGroupDetail* detail,
                                           CSCMBranchesWithSpecificSecurity& withSecurity,
                                           const CKRString& mainlineName, const CSCMBranchList& branches,
                                           unsigned int userID) const;
    // Records (mainlineName, branch id) of every branch list but the defaults.
    bool GetBranchesWithSpecificSecuritySet(CSCMBranchesWithSpecificSecurity& withSecurity,
                                            const CKRString& mainlineName) const;
    // Deletes the entries of groups that groups does not hold and the path
    // lists then empty; true when an entry was deleted.
    bool RemoveSecurityGroupsNotPresentInList(const CSCMSecurityGroupList& groups);

    // Fills record (whose base repository name the caller set) with what a
    // user of the given security groups holds in this mainline (see
    // BaseRepositorySecurityUser.cpp); false for null, a branch whose
    // parents lead nowhere, and a failed add. Never deletes the record.
    bool BuildSecurityForUser(CGroupSecurity* record, const CAdvDynamicArray& groupIDs,
                              const CSCMBranchList& branches, const CPermissions& userPermissions) const;

    // The whole store (see the header comment).
    void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const;
    bool ReadMembersFromReqBuffer(CKRReqBuffer& buffer);

protected:
    // Appends a branch list; false (the caller keeps it) when that fails.
    bool AddBranchList(CBranchOverrideList* branchList);

    LList m_branchLists;                        // owned CBranchOverrideList pointers
    CAdvDynamicArray m_aBranchesUsingDefaults;  // branch ids following the defaults
};
