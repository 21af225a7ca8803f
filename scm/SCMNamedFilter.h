// Named filters: saved file filters that users pick when they list the
// files of a repository. CSCMNamedFilter holds a name, its owner, a public
// and a recursive flag and the rules (SCMRuleList.h) a listed file must
// pass; CSCMNamedFilterList holds the filters of a server, their names
// unique among the filters a user can see. The server database keeps them
// in its filter file; the repository cache prepares a filter for one user
// (PreCalculateData) before it lists files through it.
//
// Choices made here:
// - Reading a filter replaces the rules it holds; a rule list stored as
//   absent (-1) reads as no rules.
// - The list reader stops with false, keeping the filters read before, at
//   a count that cannot fit in the bytes left and at a filter whose rules
//   cannot be read whole.
#pragma once

#include "SCMRecordList.h"
#include "SCMRuleList.h"

#include "ItemToTrack.h"
#include "KRReqBuffer.h"
#include "KRString.h"

#include <cstdint>

// Entity type of named filter lists, the four characters 'scnf' read as a u32.
constexpr uint32_t kSCMEntityTypeNamedFilter = 0x73636E66;

class CSCMNamedFilter : public CItemToTrack
{
public:
    // A public, non-recursive filter without owner (0xFFFFFFFF) or rules.
    CSCMNamedFilter() = default;
    CSCMNamedFilter(const CSCMNamedFilter&) = delete;
    CSCMNamedFilter& operator=(const CSCMNamedFilter&) = delete;

    // The record base, name, owner (u32), public and recursive bytes, the
    // rule list.
    void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const override;
    void ReadMembersFromReqBuffer(CKRReqBuffer& buffer) override;
    // As ReadMembersFromReqBuffer; false when the rules cannot be read whole.
    bool ReadMembersChecked(CKRReqBuffer& buffer);
    // A new filter (the caller owns it) equal in every member.
    CSCMNamedFilter* Clone() const;
    // Overwrites every member with other's; nothing for itself.
    void CopyFrom(const CSCMNamedFilter& other);
    CItemToTrack* CloneItemToTrack() const override;
    // The name; returns its text.
    const char* GetDescriptor(CKRString& descriptor) const override;
    using CItemToTrack::GetDescriptor;

    // Whether some rule is not a local-file-status rule (the server can
    // test it), respectively is one (only the client knows a working
    // file's local status).
    bool IsFilterUsingServerSideFiltering() const;
    bool IsFilterUsingClientSideFiltering() const;
    // Whether a recursive listing through the filter may be refreshed
    // automatically: not when a rule tests texts, events, labels or defect
    // numbers, chosen list items or chosen users.
    bool AllowRecursiveAutoRefresh() const;
    // Prepares the rules for evaluating them for user: each current-user
    // rule gets the name appended to its names (again on every call), then
    // the rules are ordered by cost, cheapest first.
    void PreCalculateData(const CKRString& user);
    // True when other exists and its rules equal these (CompareRuleLists);
    // names, owners and flags are not compared.
    bool CompareFilters(const CSCMNamedFilter* other) const;
    // Public, or owned by user.
    bool IsVisibleTo(uint32_t user) const { return m_bPublic != 0 || m_nOwnerID == user; }

    // Smallest stored form: base, name, owner, two bytes, empty rule list.
    static constexpr uint32_t kMinStoredBytes = 6 + 4 + 4 + 1 + 1 + 4;

    CKRString m_strName;             // unique among the filters a user sees, ignoring case
    uint32_t m_nOwnerID = 0xFFFFFFFF;  // user id of the owner
    uint8_t m_bPublic = 1;           // 1: every user may use it; 0: only its owner
    uint8_t m_bRecursive = 0;        // 1: the listing includes sub-repositories
    CSCMRuleList m_rules;            // what a file must pass
};

class CSCMNamedFilterList : public CSCMRecordList<CSCMNamedFilterList, CSCMNamedFilter>
{
public:
    // Entity 'scnf'; ascending by name, no secondary key.
    CSCMNamedFilterList();

    // False for null and when a filter of the same name (ignoring case) is
    // visible to filter's owner; otherwise inserted at its sorted place
    // (sorted true) or appended.
    bool AddSCMNamedFilterToList(CSCMNamedFilter* filter, bool sorted);
    // The filter at a 1-based index; null outside 1..count.
    CSCMNamedFilter* FetchSCMNamedFilterAt(unsigned int index) const;
    // The first filter visible to user whose name equals name ignoring case.
    CSCMNamedFilter* FindSCMNamedFilter(const CKRString& name, uint32_t user) const;
    // The first filter visible to user with that record id.
    CSCMNamedFilter* FindSCMNamedFilter(uint32_t recordID, uint32_t user) const;
    // The numbers of public and of private filters.
    void GetPublicPrivateFilterNumbers(unsigned int& publicCount, unsigned int& privateCount) const;

    // Empties this list, then appends a clone of each filter of source.
    void CopyFrom(const CSCMNamedFilterList& source);
    // A new list (the caller owns it) of clones of these filters.
    CSCMNamedFilterList* Clone() const;

    // i32 count, then each filter.
    bool WriteToReqBuffer(CKRReqBuffer& buffer) const;
    bool WriteToReqBuffer(CKRReqBuffer& buffer) override;
    // Empties the list, then appends each filter read (no check for
    // duplicates). False for the count -1 and for the damage named at the
    // top of this file.
    bool ReadFromReqBuffer(CKRReqBuffer& buffer) override;

    // 1 name, 2 owner (signed), 3 public, 23456 record id; other keys
    // compare equal.
    int CompareItemsBy(int key, CItemToTrack* a, CItemToTrack* b) override;
};
