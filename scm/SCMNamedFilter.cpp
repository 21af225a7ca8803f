/*
 * Stores named sets of file rules, answers questions about them and prepares them for one user. A
 * filter's form ends with its rule list, and ReadMembersChecked reports whether that list could be
 * read, which lets the list reader stop at the first damaged filter. PreCalculateData changes the
 * filter in place: it adds a user name to rules and reorders them, so a prepared filter differs
 * from the stored one. In the filter list, lookups by name or id see only what IsVisibleTo allows
 * a given user, and adding uses the same name lookup to refuse duplicates.
 */
#include "SCMNamedFilter.h"

#include "SCMFieldValueRules.h"
#include "SCMListForms.h"
#include "SCMUserDateTimeRules.h"

#include "RecordReadHelpers.h"
#include "USortedList.h"

#include <memory>
#include <new>

namespace
{

const CSCMNamedFilter& AsFilter(const CItemToTrack* item)
{
    return *static_cast<const CSCMNamedFilter*>(item);
}

// Whether some rule of the list is (wanted true) or is not (false) a
// local-file-status rule.
bool HoldsRuleOfLocalStatus(const CSCMRuleList& rules, bool wanted)
{
    for (unsigned int i = 1; i <= rules.GetCount(); ++i)
        if (const CSCMRule* rule = rules.FetchRuleAt(i);
            rule != nullptr && (rule->GetRuleType() == CSCMRule::eSCMRuleTypeLocalFileStatus) == wanted)
            return true;
    // A list without rules gives false for either value of wanted, so such a filter uses neither
    // server-side nor client-side filtering; a mix of both kinds gives true for both.
    return false;
}

// Whether a rule lets a recursive listing refresh itself: not one that
// tests texts or history, nor one that names chosen list items or users.
bool RuleAllowsAutoRefresh(const CSCMRule& rule)
{
    // The casts below rely on the type code alone, with no runtime check, so a rule must report
    // the type that belongs to its class.
    switch (rule.GetRuleType())
    {
    case CSCMRule::eSCMRuleTypeText:
    case CSCMRule::eSCMRuleTypeEventMatch:
    case CSCMRule::eSCMRuleTypeLabelMatch:
    case CSCMRule::eSCMRuleTypeDefectNumber:
        return false;
    case CSCMRule::eSCMRuleTypeList:
        return static_cast<const CSCMListFieldRule&>(rule).m_bAllItems != 0;
    case CSCMRule::eSCMRuleTypeUser: {
        const auto& user = static_cast<const CSCMUserRule&>(rule);
        return user.m_bAllUsers != 0 || user.m_bCurrentUser != 0;
    }
    // A type not named above counts as allowed, so a new rule type that must prevent refreshing
    // needs its own case.
    default:
        return true;
    }
}

} // namespace

// --- CSCMNamedFilter ---

void CSCMNamedFilter::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    CItemToTrack::WriteMembersToReqBuffer(buffer);
    buffer += m_strName;
    buffer += static_cast<unsigned int>(m_nOwnerID);
    buffer += static_cast<unsigned char>(m_bPublic);
    buffer += static_cast<unsigned char>(m_bRecursive);
    m_rules.WriteToReqBuffer(buffer);
}

void CSCMNamedFilter::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    // The result is dropped here; a caller that must know about damaged rules calls
    // ReadMembersChecked instead.
    ReadMembersChecked(buffer);
}

bool CSCMNamedFilter::ReadMembersChecked(CKRReqBuffer& buffer)
{
    CItemToTrack::ReadMembersFromReqBuffer(buffer);
    buffer.GetDetail(m_strName);
    m_nOwnerID = records::ReadU32(buffer);
    m_bPublic = records::ReadU8(buffer);
    m_bRecursive = records::ReadU8(buffer);
    // A stored -1 makes ReadNestedList return true without calling the reader, so without this
    // step the old rules would survive beside the newly read name and owner.
    m_rules.EmptyListAndDeleteContents();
    return SCMRecord::ReadNestedList(buffer, [this](CKRReqBuffer& b) { return m_rules.ReadFromReqBuffer(b); });
}

CSCMNamedFilter* CSCMNamedFilter::Clone() const
{
    return SCMRecord::CloneMembers(*this);
}

void CSCMNamedFilter::CopyFrom(const CSCMNamedFilter& other)
{
    SCMRecord::CopyMembers(*this, other);
}

CItemToTrack* CSCMNamedFilter::CloneItemToTrack() const
{
    return Clone();
}

const char* CSCMNamedFilter::GetDescriptor(CKRString& descriptor) const
{
    descriptor = m_strName;
    return descriptor.GetSafeStringPtr();
}

bool CSCMNamedFilter::IsFilterUsingServerSideFiltering() const
{
    return HoldsRuleOfLocalStatus(m_rules, false);
}

bool CSCMNamedFilter::IsFilterUsingClientSideFiltering() const
{
    return HoldsRuleOfLocalStatus(m_rules, true);
}

bool CSCMNamedFilter::AllowRecursiveAutoRefresh() const
{
    for (unsigned int i = 1; i <= m_rules.GetCount(); ++i)
        if (const CSCMRule* rule = m_rules.FetchRuleAt(i); rule != nullptr && !RuleAllowsAutoRefresh(*rule))
            return false;
    return true;
}

void CSCMNamedFilter::PreCalculateData(const CKRString& user)
{
    if (m_rules.GetCount() == 0)
        return;
    for (unsigned int i = 1; i <= m_rules.GetCount(); ++i)
    {
        CSCMRule* rule = m_rules.FetchRuleAtNonConst(i);
        if (rule == nullptr)
            break;
        if (rule->GetRuleType() == CSCMRule::eSCMRuleTypeUser)
            if (auto& userRule = static_cast<CSCMUserRule&>(*rule); userRule.m_bCurrentUser != 0)
                userRule.m_users.AddStringToList(user);
    }
    // Sorting waits until the loop has ended, since it moves rules that the loop addresses by
    // index.
    m_rules.SortRulesBySpeedWeighting();
}

bool CSCMNamedFilter::CompareFilters(const CSCMNamedFilter* other) const
{
    return other != nullptr && m_rules.CompareRuleLists(&other->m_rules);
}

// --- CSCMNamedFilterList ---

CSCMNamedFilterList::CSCMNamedFilterList() : CSCMRecordList(kSCMEntityTypeNamedFilter)
{
    m_nPrimarySortDirection = kSortAscending;
    m_nPrimarySortKey = 1;
    m_nSecondarySortKey = -1;
}

bool CSCMNamedFilterList::AddSCMNamedFilterToList(CSCMNamedFilter* filter, bool sorted)
{
    // The lookup runs as the new filter's owner. If user 5 adds "Mine", a private "mine" of user 7
    // does not block it, but a public "mine" does.
    return AddKeyedRecord(filter, sorted, [this](const CSCMNamedFilter& f) {
        return FindSCMNamedFilter(f.m_strName, f.m_nOwnerID) != nullptr;
    });
}

CSCMNamedFilter* CSCMNamedFilterList::FetchSCMNamedFilterAt(unsigned int index) const
{
    return FetchRecordAt(index);
}

CSCMNamedFilter* CSCMNamedFilterList::FindSCMNamedFilter(const CKRString& name, uint32_t user) const
{
    return FindFirstRecord(
        [&](const CSCMNamedFilter& f) { return f.IsVisibleTo(user) && f.m_strName.Compare(name, true) == 0; });
}

CSCMNamedFilter* CSCMNamedFilterList::FindSCMNamedFilter(uint32_t recordID, uint32_t user) const
{
    return FindFirstRecord(
        [&](const CSCMNamedFilter& f) { return f.IsVisibleTo(user) && f.GetDBRecordID() == recordID; });
}

void CSCMNamedFilterList::GetPublicPrivateFilterNumbers(unsigned int& publicCount, unsigned int& privateCount) const
{
    publicCount = privateCount = 0;
    // The conditional yields one of the two counters itself, not a copy, so the increment lands in
    // the caller's variable.
    for (unsigned int i = 1; i <= GetCount(); ++i)
        if (const CSCMNamedFilter* filter = FetchRecordAt(i))
            ++(filter->m_bPublic != 0 ? publicCount : privateCount);
}

void CSCMNamedFilterList::CopyFrom(const CSCMNamedFilterList& source)
{
    CloneRecordsFrom(source);
}

CSCMNamedFilterList* CSCMNamedFilterList::Clone() const
{
    return SCMRecord::NewCopyOf(*this);
}

bool CSCMNamedFilterList::WriteToReqBuffer(CKRReqBuffer& buffer) const
{
    return WriteRecords(buffer);
}

bool CSCMNamedFilterList::WriteToReqBuffer(CKRReqBuffer& buffer)
{
    return WriteRecords(buffer);
}

bool CSCMNamedFilterList::ReadFromReqBuffer(CKRReqBuffer& buffer)
{
    EmptyListAndDeleteContents();
    // A filter takes at least 20 bytes, so a count of 3 with 59 bytes left is refused before a
    // filter is made. A filter whose rules fail to read is deleted and ends the read. AppendRecord
    // keeps the stored order, whatever the sort key.
    return SCMRecord::ReadCheckedList(
        buffer, CSCMNamedFilter::kMinStoredBytes, [this](uint32_t count) { AdjustAllocation(count); },
        [](CKRReqBuffer&) { return std::make_unique<CSCMNamedFilter>(); },
        [](CSCMNamedFilter& filter, CKRReqBuffer& b) { return filter.ReadMembersChecked(b); },
        [this](CSCMNamedFilter* filter) { return AppendRecord(filter); });
}

int CSCMNamedFilterList::CompareItemsBy(int key, CItemToTrack* a, CItemToTrack* b)
{
    const CSCMNamedFilter& x = AsFilter(a);
    const CSCMNamedFilter& y = AsFilter(b);
    switch (key)
    {
    case 1:
        return CompareStrings(x.m_strName, y.m_strName);
    case 2:
        // The cast turns the no-owner value 0xFFFFFFFF into -1, so filters without an owner order
        // before owner 0.
        return CompareLongIntegers(static_cast<int>(x.m_nOwnerID), static_cast<int>(y.m_nOwnerID));
    case 3:
        return CompareBooleans(x.m_bPublic, y.m_bPublic);
    case kSortByRecordID:
        return CompareLongIntegers(static_cast<int>(x.GetDBRecordID()), static_cast<int>(y.GetDBRecordID()));
    default:
        return 0;
    }
}
