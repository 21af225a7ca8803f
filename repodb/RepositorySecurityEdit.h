// The edit records with which the repository cache shows and changes the
// overrides of one repository path: CRepositorySecurityEditItem (one
// group's permissions on the path, set there or inherited from a parent
// path), CRepositorySecurityEditItemList (the items of one path) and
// CRepositorySecurityEditInfo (an edit of one path in one branch). The
// repository security fills item lists from its overrides and applies an
// edit info to them.
#pragma once

#include "KRString.h"
#include "LArray.h"
#include "Permissions.h"

#include <cstdint>

class CKRReqBuffer;

class CRepositorySecurityEditItem
{
public:
    enum Kind : uint32_t
    {
        kSetOnThisPath = 0,
        kInherited = 1
    };

    CRepositorySecurityEditItem() = default;

    // kind, group id, inherited-from path, the permissions, then the two
    // flags as one byte each (read as true when not 0).
    void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const;
    void ReadMembersFromReqBuffer(CKRReqBuffer& buffer);

    uint32_t m_nKind = kSetOnThisPath;   // set on this path or inherited
    uint32_t m_nGroupID = 0xFFFFFFFF;    // security group
    CKRString m_strInheritedFrom;        // path the permissions come from (inherited items)
    CPermissions m_permissions;          // the group's permissions there
    bool m_bStored = false;              // the entry exists in the store
    bool m_bRemoved = false;             // the entry is to be deleted
};

// Owning list of edit items of one repository path, in insertion order.
class CRepositorySecurityEditItemList : public LList
{
public:
    CRepositorySecurityEditItemList() = default;
    ~CRepositorySecurityEditItemList() override;
    CRepositorySecurityEditItemList(const CRepositorySecurityEditItemList&) = delete;
    CRepositorySecurityEditItemList& operator=(const CRepositorySecurityEditItemList&) = delete;

    void EmptyListAndDeleteContents();
    // The item at a 1-based index, or null.
    CRepositorySecurityEditItem* FetchEditItemAt(unsigned int index) const;
    // The first item of the group whose removed flag equals removed; its
    // 1-based position through index (0 when none); null when none.
    CRepositorySecurityEditItem* GetItemByGroupID(unsigned int groupID, bool removed,
                                                  unsigned int* index = nullptr) const;
    // Appends and takes ownership; false (the caller keeps it) when the
    // append fails.
    bool AddEditItem(CRepositorySecurityEditItem* item);
    // GetItemByGroupID on a list that may be changed.
    CRepositorySecurityEditItem* GetItemByGroupIDNonConst(unsigned int groupID, bool removed,
                                                          unsigned int* index = nullptr);

    // Path, u32 count, then each item. Reading empties the list first; a
    // count that cannot fit in the bytes left reads no items (a strict
    // buffer throws the int 0).
    void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const;
    void ReadMembersFromReqBuffer(CKRReqBuffer& buffer);

    CKRString m_strRepositoryPath;  // the path whose items these are
};

class CRepositorySecurityEditInfo
{
public:
    CRepositorySecurityEditInfo() = default;

    // kind, text, branch id, one byte flag, the items, the parent items.
    void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const;
    void ReadMembersFromReqBuffer(CKRReqBuffer& buffer);

    uint32_t m_nSecurityKind = 3;                  // 0 defaults, 1 ancestor's, 2 own, 3 none anywhere
    CKRString m_strText;                           // text carried with the edit
    uint32_t m_nBranchID = 0xFFFFFFFF;             // branch edited
    bool m_bClearing = false;                      // drop the overrides below the edited path
    CRepositorySecurityEditItemList m_items;       // items of the edited path (its path is the edited one)
    CRepositorySecurityEditItemList m_parentItems; // items of the parent path
};
