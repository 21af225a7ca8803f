// A user's security: the enabled commands (CSCMSecurity) plus, per mainline,
// a CGroupSecurity listing the file permissions the user holds through that
// mainline's security overrides, per branch and repository path, with the
// branches that follow the mainline's default overrides or another branch's
// overrides. CBaseRepositorySecurity::BuildSecurityForUser builds a
// CGroupSecurity from a mainline's store; CSCMNewSecurity::CanUserDo is the
// decision the repository cache operations make before every operation on a
// repository path. The whole object has a request-buffer form.
//
// Stored form, integers u32 little-endian, strings as request-buffer
// strings: the command set (id array form), the record count, then per
// record: base repository name, count + branch ids using the defaults,
// count + inheritance items (followed branch id, then branch id), count +
// branch security items (path, branch id, permission mask).
//
// Choices made here:
// - A stored count that cannot fit in the bytes left is damage: a strict
//   buffer throws the int 0, a lenient read stops with false, keeping what
//   it read.
// - Repository paths are compared ignoring case; a record's base repository
//   name matches a path only as a whole first component ("Main" never
//   matches "MainX/a").
// - A record finds its items through an index keyed by branch id and
//   lower-cased path (the last item added for a key wins, as a search from
//   the last item to the first finds it), so a decision costs a few lookups
//   per path level whatever the number of items. An item is not changed
//   after it was added.
#pragma once

#include "AdvDynamicArray.h"
#include "KRString.h"
#include "LArray.h"
#include "Permissions.h"
#include "SCMSecurity.h"

#include <cstdint>
#include <string>
#include <unordered_map>

class CKRReqBuffer;

class CGroupSecurity
{
public:
    // For a branch without overrides of its own: the branch whose
    // overrides it follows (0xFFFFFFFE: the mainline's defaults).
    class CInheritedItem
    {
    public:
        CInheritedItem(uint32_t branchID = 0xFFFFFFFF, uint32_t followedBranchID = 0xFFFFFFFF);

        // Followed branch id first, then the branch id.
        void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const;
        void ReadMembersFromReqBuffer(CKRReqBuffer& buffer);

        static constexpr uint32_t kFormBytes = 8;

        uint32_t m_nBranchID;          // the inheriting branch
        uint32_t m_nFollowedBranchID;  // whose overrides it follows
    };

    // The user's file permissions on one repository path of one branch.
    class CBranchSecurity
    {
    public:
        CBranchSecurity(const CKRString& path = CKRString(), uint32_t branchID = 0xFFFFFFFF,
                        const CPermissions& permissions = CPermissions(0));

        // Path, branch id, permission mask.
        void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const;
        void ReadMembersFromReqBuffer(CKRReqBuffer& buffer);

        static constexpr uint32_t kMinFormBytes = 4 + 4 + 4;

        CKRString m_strRepositoryPath;  // repository names joined by '/'
        uint32_t m_nBranchID;           // branch the permissions apply to
        CPermissions m_permissions;     // the user's file permissions there
    };

    CGroupSecurity();
    ~CGroupSecurity();
    CGroupSecurity(const CGroupSecurity&) = delete;
    CGroupSecurity& operator=(const CGroupSecurity&) = delete;

    // Empties the default-branch ids and deletes every item; the base
    // repository name stays.
    void EmptyListsAndDeleteContents();
    // Appends a new inheritance item; false when it cannot be stored.
    bool AddInheritanceRelationship(unsigned int branchID, unsigned int followedBranchID);
    // Appends the item, which the record owns from then on; false (the
    // caller keeps it) for null or when it cannot be stored.
    bool AddSecurityItem(const CBranchSecurity* item);
    // Appends a branch that uses the mainline's default overrides.
    bool AddBranchUsingDefaults(unsigned int branchID);
    bool IsBranchUsingDefaults(unsigned int branchID) const;
    // The followed branch of the first inheritance item of the branch;
    // 0xFFFFFFFF when none.
    unsigned int GetBranchIDForBranchInheriting(unsigned int branchID) const;
    // The item of exactly that branch and path (ignoring case), searched
    // from the last item to the first; null when none.
    const CBranchSecurity* GetSecurityForBranchRepo(unsigned int branchID, const CKRString& path) const;
    // The item of the path or of its nearest ancestor path in the branch.
    const CBranchSecurity* FindSecurityForBranchRepo(unsigned int branchID, const CKRString& path) const;
    // False as soon as the path or one of its ancestors has an item without
    // the view bit; with no item on the way, whether the command set
    // enables command 43.
    bool CanUserSeeAllReposLeadingToThisRepo(const CKRString& path, unsigned int branchID,
                                             const CSCMSecurity& commands) const;

    unsigned int GetInheritedItemCount() const { return m_inheritedItems.GetCount(); }
    const CInheritedItem* FetchInheritedItemAt(unsigned int index) const;
    unsigned int GetSecurityItemCount() const { return m_securityItems.GetCount(); }
    const CBranchSecurity* FetchSecurityItemAt(unsigned int index) const;
    const CAdvDynamicArray& GetBranchesUsingDefaults() const { return m_aBranchesUsingDefaults; }

    void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const;
    // Replaces everything held by the stored record; false for a count that
    // cannot fit (a lenient buffer).
    bool ReadMembersFromReqBuffer(CKRReqBuffer& buffer);

    static constexpr uint32_t kMinFormBytes = 4 + 4 + 4 + 4;

    CKRString m_strBaseRepositoryName;  // the mainline name: first component of its paths

private:
    // The index key of a branch and a lower-cased path.
    static std::string IndexKey(uint32_t branchID, const std::string& loweredPath);
    // The item of exactly that branch and lower-cased path; null when none.
    const CBranchSecurity* FindExact(uint32_t branchID, const std::string& loweredPath) const;
    // Indexes the item at a 1-based index.
    void IndexItemAt(unsigned int index);

    CAdvDynamicArray m_aBranchesUsingDefaults;  // branch ids following the defaults
    LList m_inheritedItems;                     // owned CInheritedItem pointers
    LList m_securityItems;                      // owned CBranchSecurity pointers
    std::unordered_map<std::string, unsigned int> m_itemIndex;  // key -> 1-based index of the last such item
};

// One CGroupSecurity per mainline, owned, in insertion order.
class CGroupSecurityList : public LList
{
public:
    CGroupSecurityList();
    ~CGroupSecurityList() override;
    CGroupSecurityList(const CGroupSecurityList&) = delete;
    CGroupSecurityList& operator=(const CGroupSecurityList&) = delete;

    // Deletes every record, last first, and empties the list.
    void EmptyListAndDeleteContents();
    // Appends; the list owns the record when this returns true.
    bool AddGroupSecurity(CGroupSecurity* record);
    // The record at a 1-based index, or null.
    CGroupSecurity* FetchGroupSecurityAt(unsigned int index) const;
    // Searching from the last record, the first whose base repository name
    // is the first component of path (ignoring case); null when none.
    const CGroupSecurity* GetSecurityForBaseRepo(const CKRString& path) const;

    // u32 count, then each record.
    void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const;
    // Replaces the records by the stored ones; false for a count that
    // cannot fit (a lenient buffer).
    bool ReadMembersFromReqBuffer(CKRReqBuffer& buffer);
};

class CSCMNewSecurity : public CSCMSecurity
{
public:
    // No commands, no records.
    CSCMNewSecurity();
    ~CSCMNewSecurity() override;

    // The command set's form, then the record list's.
    void ReadMembersFromReqBuffer(CKRReqBuffer& buffer) override;
    void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const override;
    // The super-user command set and no records.
    void SetSuperuserSecurity() override;
    // No commands and no records.
    void ClearAllEnabledCmds() override;

    // Whether the user may run the command on the repository path in the
    // branch (see the .cpp).
    bool CanUserDo(const CKRString& repositoryPath, unsigned int branchID, unsigned int commandID) const;
    using CSCMSecurity::CanUserDo;

    // A new independent copy (the caller owns it).
    CSCMNewSecurity* Clone() const;

    CGroupSecurityList& GetGroupSecurityList() { return m_groupSecurity; }
    const CGroupSecurityList& GetGroupSecurityList() const { return m_groupSecurity; }

private:
    CGroupSecurityList m_groupSecurity;  // one record per mainline
};
