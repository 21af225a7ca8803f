// Security groups: a group grants its members a set of commands
// (CSCMSecurityGroup, listed by CSCMSecurityGroupList in the server's group
// file) and may carry per-branch, per-repository file permission overrides
// (CSCMSecurityGroupDetail with its CSecurityOverrideList).
// CSCMBranchesWithSpecificSecurity lists the (repository path, branch)
// pairs that have overrides of their own. The server database reads and
// writes the list; the repository security of a mainline fills a detail's
// overrides; the analyzer and the conversion walk and look up groups.
//
// Choices made here:
// - Id arrays read from a request buffer are held as 4-byte ids in stored
//   order and marked unsorted, so a membership test never binary-searches
//   an array whose order it does not know; 2-byte items are widened.
// - Reading a group detail replaces its overrides (the override list's own
//   reader appends), so copying into a detail never doubles them.
// - The second and third texts have no meaning here beyond sort key 2 and
//   the stored form.
#pragma once

#include "SCMRecordList.h"

#include "AdvDynamicArray.h"
#include "ItemToTrack.h"
#include "KRReqBuffer.h"
#include "KRString.h"
#include "LArray.h"

#include <cstdint>

// Entity code of the group list, the four characters 'scsg' as a u32.
constexpr uint32_t kEntitySecurityGroup = 0x73637367;

// The id at a 1-based index of an id array of any item width (its low four
// bytes, little-endian); 0 for an invalid index.
uint32_t FetchIdAt(const LArray& ids, unsigned int index);

// True when some item of ids equals id; a linear scan, so that it never
// depends on what an array believes about its own order.
bool ContainsId(const LArray& ids, uint32_t id);

// The 1-based position of id in ids: where it already is, else where it
// was appended.
unsigned int AddIdOnce(CAdvDynamicArray& ids, uint32_t id);

// Removes the first occurrence of id; false when absent.
bool RemoveFirstId(CAdvDynamicArray& ids, uint32_t id);

// Reads an id array in its request-buffer form (item size, count, items)
// into ids as 4-byte ids in stored order, marked unsorted. A strict buffer
// throws the int 0 on damage and leaves ids as they were; a lenient one
// yields what the array reader accepted.
void ReadIdArrayFromReqBuffer(CKRReqBuffer& buffer, CAdvDynamicArray& ids);

// Appends a pointer to a list; false when storage cannot be had.
bool AppendPointer(LList& list, void* item);

class CSCMSecurityGroup : public CItemToTrack
{
public:
    // Empty texts and id arrays; a new record; entity type 0.
    CSCMSecurityGroup();
    ~CSCMSecurityGroup() override;
    CSCMSecurityGroup(const CSCMSecurityGroup&) = delete;
    CSCMSecurityGroup& operator=(const CSCMSecurityGroup&) = delete;

    // The record base, name, second text, third text, command ids, user ids
    // (command ids before user ids on the wire).
    void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const override;
    void ReadMembersFromReqBuffer(CKRReqBuffer& buffer) override;
    // A new CSCMSecurityGroup with every member equal; the caller owns it.
    CItemToTrack* CloneItemToTrack() const override;
    // Sets descriptor to the group's name; returns its text.
    const char* GetDescriptor(CKRString& descriptor) const override;
    using CItemToTrack::GetDescriptor;
    // Copies every member of the group part, record id and flags included.
    void CopyFrom(const CSCMSecurityGroup& other);

    // The 1-based position of the id: where it already is, else where it
    // was appended.
    unsigned int AddUser(unsigned int userID);
    unsigned int AddPermission(unsigned int commandID);
    // Removes the first occurrence; false when absent.
    bool RemoveUser(unsigned int userID);
    bool RemovePermission(unsigned int commandID);
    void RemoveAllUsers();
    void RemoveAllPermissions();
    // AddPermission / RemovePermission for each id of ids, in order.
    void AddPermissions(const CAdvDynamicArray& ids);
    void RemovePermissions(const CAdvDynamicArray& ids);

    // Smallest stored form: record base, three empty texts, two empty arrays.
    static constexpr uint32_t kMinFormBytes = 6 + 3 * 4 + 2 * 8;

    CKRString m_strName;            // the group's name; descriptor and lookup key
    CKRString m_strSecondText;      // sort key 2 of the list
    CKRString m_strThirdText;       // long text
    CAdvDynamicArray m_aUserIDs;    // record ids of the users in the group
    CAdvDynamicArray m_aCommandIDs; // ids of the commands the members may run
};

class CSCMSecurityGroupDetail : public CSCMSecurityGroup
{
public:
    // One override: the file permissions a group has on a repository path
    // in a branch.
    class CSecurityOverride
    {
    public:
        CSecurityOverride();
        CSecurityOverride(bool stored, bool removed, unsigned int branchID, const CKRString& repositoryPath,
                          unsigned int permissions);
        virtual ~CSecurityOverride();

        // stored u8, removed u8, branch id u32, path, permissions u32;
        // reading keeps the low 14 bits of the permissions and stores 1 for
        // any non-zero flag byte.
        virtual void ReadMembersFromReqBuffer(CKRReqBuffer& buffer);
        virtual void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const;

        static constexpr uint32_t kMinFormBytes = 1 + 1 + 4 + 4 + 4;

        uint8_t m_bStored;              // taken from the stored repository security
        uint8_t m_bRemoved;             // a stored override to be dropped from the store
        uint32_t m_nBranchID;           // branch it applies to
        CKRString m_strRepositoryPath;  // repository names joined by '/'
        uint32_t m_nPermissions;        // file permission mask, 14 bits
    };

    // Owning list of overrides in insertion order.
    class CSecurityOverrideList : public LList
    {
    public:
        CSecurityOverrideList();
        ~CSecurityOverrideList() override;
        CSecurityOverrideList(const CSecurityOverrideList&) = delete;
        CSecurityOverrideList& operator=(const CSecurityOverrideList&) = delete;

        // The override at a 1-based index, or null.
        CSecurityOverride* FetchOverrideAt(unsigned int index) const;
        // The first override with this branch id, path (ignoring case) and
        // removed flag; null when none. The index receives 0 at once and the
        // 1-based position when found.
        const CSecurityOverride* GetOverride(unsigned int branchID, const CKRString& path, bool removed) const;
        CSecurityOverride* GetOverrideNonConst(unsigned int branchID, const CKRString& path, bool removed,
                                               unsigned int* index = nullptr);
        // Takes ownership and appends when no not-removed override for the
        // same branch and path is held; false (the caller keeps it) for
        // null, such a duplicate, or a failed append.
        bool AddOverride(const CSecurityOverride* item);
        // Unstored: deleted at once; stored: marked removed. Nothing when
        // there is no not-removed override for branch and path.
        void RemoveOverride(unsigned int branchID, const CKRString& path);
        // Deletes every override of the branch.
        void RemoveItemsMatchingBranchID(unsigned int branchID);
        // Drops null slots and removed unstored overrides; normalises the
        // paths of the rest (backslashes become slashes, outer slashes cut).
        void ClearIrrelevantItemsFromList();
        // True when every override has a repository path.
        bool IsListValid() const;
        // Empties target, then moves into it the overrides whose first path
        // component equals repositoryName (ignoring case), from the last to
        // the first. False when an append failed (the walk stops there).
        bool MoveItemsMatchingGivenRepo(const CKRString& repositoryName, CSecurityOverrideList& target);
        void EmptyListAndDeleteContents();

        // u32 count, then each override.
        virtual void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const;
        // Appends the stored overrides to what the list holds; false for a
        // count that cannot fit in the bytes left.
        virtual bool ReadMembersFromReqBuffer(CKRReqBuffer& buffer);
    };

    CSCMSecurityGroupDetail();
    ~CSCMSecurityGroupDetail() override;

    // The group's members, then the overrides.
    void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const override;
    void ReadMembersFromReqBuffer(CKRReqBuffer& buffer) override;
    // A new CSCMSecurityGroupDetail with every member equal; caller owns it.
    CItemToTrack* CloneItemToTrack() const override;

    CSecurityOverrideList m_overrides;  // the group's overrides in the repositories
};

// (repository path, branch id) pairs that have security settings of their
// own; owning, insertion order.
class CSCMBranchesWithSpecificSecurity : public LList
{
public:
    struct CRepoBranchItem
    {
        CKRString m_strRepositoryPath;  // repository path (the mainline's name)
        uint32_t m_nBranchID = 0;       // branch id
    };

    CSCMBranchesWithSpecificSecurity();
    ~CSCMBranchesWithSpecificSecurity() override;
    CSCMBranchesWithSpecificSecurity(const CSCMBranchesWithSpecificSecurity&) = delete;
    CSCMBranchesWithSpecificSecurity& operator=(const CSCMBranchesWithSpecificSecurity&) = delete;

    // Appends a new entry without looking for an equal one; false only when
    // it cannot be stored.
    bool AddRepoBranchItemWithSpecificSecurity(const CKRString& path, unsigned int branchID);
    // True when an entry has this branch id and path (ignoring case).
    bool DoesBranchHaveSpecificSecuritySet(const CKRString& path, unsigned int branchID) const;
    // The entry at a 1-based index, or null.
    const CRepoBranchItem* FetchItemAtIndex(unsigned int index) const;
    // u32 count, then path and branch id of each entry.
    void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const;
    // Appends the stored entries; false for a count that cannot fit.
    bool ReadMembersFromReqBuffer(CKRReqBuffer& buffer);
    void EmptyListAndDeleteContents();
};

// The server's security groups, owned, in stored order (sorted by name when
// sorted explicitly).
class CSCMSecurityGroupList : public CSCMRecordList<CSCMSecurityGroupList, CSCMSecurityGroup>
{
public:
    // Entity code 'scsg'; primary key 0 (ties fall to the name), ascending.
    CSCMSecurityGroupList();

    // Appends (no sorted insert, no duplicate check); the list owns the
    // group when this returns true. False for null.
    bool AddSCMSecurityGroupToList(CSCMSecurityGroup* group);
    // The group at a 1-based index; null outside.
    CSCMSecurityGroup* FetchSCMSecurityGroupAt(unsigned int index) const;
    // The name of the first group with this record id; false (name
    // untouched) when none.
    bool GetGroupNameBasedonID(unsigned int recordID, CKRString& name) const;
    // The record id of the first group named name (ignoring case).
    bool GetGroupIDBasedonName(const CKRString& name, unsigned int& recordID) const;
    // The first group whose name equals text ignoring case; the bool is not
    // used.
    CItemToTrack* FindItemByDescriptor(const CKRString& text, bool normalise) const override;
    // Copies other's groups through a request buffer into this list, whose
    // reader appends them to what it holds.
    void CopyFrom(CSCMSecurityGroupList& other);

    // i32 count, then each group; false when a group could not be fetched.
    bool WriteToReqBuffer(CKRReqBuffer& buffer) override;
    // Appends the stored groups (as plain groups) without emptying first;
    // false for the count -1 or a count that cannot fit.
    bool ReadFromReqBuffer(CKRReqBuffer& buffer) override;
    // 1 names, 2 second texts (both ignoring case), 23456 record ids
    // (signed); any other key compares equal.
    int CompareItemsBy(int key, CItemToTrack* a, CItemToTrack* b) override;
};
