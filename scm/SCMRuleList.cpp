/*
 * Keeps an owned, ordered list of rules with lookup, removal, storage, copying, comparison and
 * sorting by cost. Reading turns a stored type code into an object of the matching class, lets
 * that object read its remaining members and appends it with AddRule. Copying goes through the
 * same stored form, so a member left out of the form does not reach a clone. Sorting first stores
 * a weighting in each rule, because the comparator looks at nothing else.
 */
#include "SCMRuleList.h"

#include "SCMFieldValueRules.h"
#include "SCMHistoryMatchRule.h"
#include "SCMHistoryRules.h"
#include "SCMListForms.h"
#include "SCMOwnedList.h"
#include "SCMUserDateTimeRules.h"

#include "OwnedListForm.h"
#include "RecordReadHelpers.h"

#include <memory>
#include <new>

// --- CSCMRuleListComparator ---

int CSCMRuleListComparator::Compare(const void* a, const void* b, unsigned int, unsigned int) const
{
    // The arguments point to slots that hold rule pointers, hence the double indirection. An
    // integer rule (1) against a label-match rule (10) gives -9 and sorts first; weightings this
    // small cannot overflow the subtraction.
    const CSCMRule* first = *static_cast<CSCMRule* const*>(a);
    const CSCMRule* second = *static_cast<CSCMRule* const*>(b);
    if (first == nullptr || second == nullptr)
        return 0;
    return first->GetSpeedWeighting() - second->GetSpeedWeighting();
}

CSCMRuleListComparator* CSCMRuleListComparator::GetComparator()
{
    static CSCMRuleListComparator* shared = new CSCMRuleListComparator;
    return shared;
}

// --- CSCMRuleList ---

CSCMRuleList::~CSCMRuleList()
{
    EmptyListAndDeleteContents();
}

CSCMRule* CSCMRuleList::AllocateObjectFromType(int type)
{
    // The field id passed here is a placeholder that ReadMembersFromReqBuffer overwrites. The
    // nothrow form returns null when memory runs out, so null does not always mean an unknown
    // code.
    switch (type)
    {
    case CSCMRule::eSCMRuleTypeText: return new (std::nothrow) CSCMTextRule(CSCMRule::kNoFieldID);
    case CSCMRule::eSCMRuleTypeInteger: return new (std::nothrow) CSCMIntegerRule(CSCMRule::kNoFieldID);
    case CSCMRule::eSCMRuleTypeFloat: return new (std::nothrow) CSCMFloatRule(CSCMRule::kNoFieldID);
    case CSCMRule::eSCMRuleTypeList: return new (std::nothrow) CSCMListFieldRule(CSCMRule::kNoFieldID);
    case CSCMRule::eSCMRuleTypeUser: return new (std::nothrow) CSCMUserRule(CSCMRule::kNoFieldID);
    case CSCMRule::eSCMRuleTypeDateTime: return new (std::nothrow) CSCMDateTimeRule(CSCMRule::kNoFieldID);
    case CSCMRule::eSCMRuleTypeCheckBox: return new (std::nothrow) CSCMCheckBoxRule(CSCMRule::kNoFieldID);
    case CSCMRule::eSCMRuleTypeBranchRepo: return new (std::nothrow) CSCMBranchRepoRule;
    case CSCMRule::eSCMRuleTypeHistoryMatch: return new (std::nothrow) CSCMHistoryMatchRule;
    case CSCMRule::eSCMRuleTypeEventMatch: return new (std::nothrow) CSCMEventMatchRule;
    case CSCMRule::eSCMRuleTypeLabelMatch: return new (std::nothrow) CSCMLabelMatchRule;
    case CSCMRule::eSCMRuleTypeDefectNumber: return new (std::nothrow) CSCMDefectNumberRule;
    case CSCMRule::eSCMRuleTypeLocalFileStatus:
        return new (std::nothrow) CSCMLocalFileStatusRule(CSCMRule::kNoFieldID);
    case CSCMRule::eSCMRuleTypeRecordIDList: return new (std::nothrow) CSCMRecordIDListRule(CSCMRule::kNoFieldID);
    default: return nullptr;
    }
}

bool CSCMRuleList::AddRule(CSCMRule* rule)
{
    return records::AppendItem(*this, rule);
}

bool CSCMRuleList::RemoveAndDeleteRule(CSCMRule*& rule)
{
    if (rule == nullptr)
        return false;
    for (unsigned int i = 1; i <= GetCount(); ++i)
    {
        if (FetchRuleAtNonConst(i) == rule)
        {
            // The arguments are a count and a position, so one slot goes. It is removed before the
            // delete so that the list does not keep a dangling pointer.
            RemoveItemsAt(1, i);
            delete rule;
            rule = nullptr;
            return true;
        }
    }
    return false;
}

const CSCMRule* CSCMRuleList::FetchRuleAt(unsigned int index) const
{
    return FetchRuleAtNonConst(index);
}

CSCMRule* CSCMRuleList::FetchRuleAtNonConst(unsigned int index) const
{
    return SCMOwnedList::At<CSCMRule>(*this, index);
}

const CSCMRule* CSCMRuleList::FindRuleForID(int32_t category, uint32_t fieldID) const
{
    for (unsigned int i = 1; i <= GetCount(); ++i)
    {
        const CSCMRule* rule = FetchRuleAt(i);
        if (rule != nullptr && rule->m_nCategory == category && rule->m_nFieldID == fieldID)
            return rule;
    }
    return nullptr;
}

const CSCMRule* CSCMRuleList::FindRuleForType(int32_t category, int32_t type) const
{
    for (unsigned int i = 1; i <= GetCount(); ++i)
    {
        const CSCMRule* rule = FetchRuleAt(i);
        if (rule != nullptr && rule->m_nCategory == category && rule->GetRuleType() == type)
            return rule;
    }
    return nullptr;
}

void CSCMRuleList::EmptyListAndDeleteContents()
{
    // The index is unsigned, so the loop ends when it reaches 0, and an empty list skips it. The
    // slots hold freed pointers until the call below removes them.
    for (unsigned int i = GetCount(); i >= 1; --i)
        delete FetchRuleAtNonConst(i);
    RemoveItemsAt(GetCount(), 1);
}

bool CSCMRuleList::WriteToReqBuffer(CKRReqBuffer& buffer) const
{
    return records::WriteCountedList(
        buffer, GetCount(), [this](unsigned int i) { return FetchRuleAt(i); },
        [](const CSCMRule& rule, CKRReqBuffer& b) { rule.WriteMembersToReqBuffer(b); });
}

bool CSCMRuleList::WriteToReqBuffer(const CSCMRuleList* list, CKRReqBuffer& buffer)
{
    return records::WriteListOrAbsent(list, buffer);
}

bool CSCMRuleList::ReadFromReqBuffer(CKRReqBuffer& buffer)
{
    // With a minimum of 13 bytes per rule, 30 bytes cannot hold 3 rules (39 bytes), and such a
    // count is refused. Building the rule consumes its type code, which leaves the buffer at the
    // field id, where ReadMembersFromReqBuffer begins.
    return SCMRecord::ReadCheckedList(
        buffer, CSCMRule::kMinFormBytes, [this](uint32_t count) { AdjustAllocation(count); },
        [](CKRReqBuffer& b) { return std::unique_ptr<CSCMRule>(AllocateObjectFromType(records::ReadI32(b))); },
        [](CSCMRule& rule, CKRReqBuffer& b) { return rule.ReadMembersFromReqBuffer(b); },
        [this](CSCMRule* rule) { return AddRule(rule); });
}

void CSCMRuleList::CopyFrom(const CSCMRuleList& source)
{
    SCMRecord::ReplaceByForm(*this, source);
}

CSCMRuleList* CSCMRuleList::Clone() const
{
    return SCMRecord::NewCopyOf(*this);
}

bool CSCMRuleList::CompareRuleLists(const CSCMRuleList* other) const
{
    // The loop looks at this list's rules only, so without the count test a list of one rule would
    // equal a longer list containing it. Order does not matter when the keys differ: A, B matches
    // B, A.
    if (other == nullptr || other->GetCount() != GetCount())
        return false;
    for (unsigned int i = 1; i <= GetCount(); ++i)
    {
        const CSCMRule* rule = FetchRuleAt(i);
        if (rule == nullptr)
            continue;
        const CSCMRule* match = other->FindRuleForID(rule->m_nCategory, rule->m_nFieldID);
        if (match == nullptr || !rule->CompareRules(match))
            return false;
    }
    return true;
}

void CSCMRuleList::SortRulesBySpeedWeighting()
{
    // Weightings start at 0, so without this pass new rules would all compare equal. Text (5),
    // event-match (10) and integer (1) end up as integer, text, event-match.
    for (unsigned int i = 1; i <= GetCount(); ++i)
        if (CSCMRule* rule = FetchRuleAtNonConst(i))
            rule->CalculateRelativeSpeedWeighting();
    SetComparator(new CSCMRuleListComparator);
    Sort();
}
