/*
 * Decides whether history events match a rule made of event types, an author and a date. The
 * byte-per-type selection and the flags feed IsEventTypeIncludedInRule; Passes adds an exception
 * for labeled events and then asks the two embedded rules, and both the single-event test and the
 * list filter go through it. Entries sit at index type - 1 and hold 0 or 1, which the code that
 * fills the selection keeps true. An empty selection is a state of its own that the byte-array and
 * stream forms preserve. WriteOwnMembers and ReadOwnMembers must handle the fields in the same
 * order.
 */
#include "SCMHistoryMatchRule.h"

#include "SCMEventList.h"
#include "SCMRuleParts.h"

#include "KRBuffer.h"
#include "LArray.h"
#include "RecordReadHelpers.h"

#include <algorithm>

namespace
{

// The labeled event type, whose entry also admits labeled events of any type.
constexpr int kLabeledType = SCMEventLabeled;

} // namespace

// A new rule has its entries but none selected, so it passes no event until a flag, the negation
// or an entry is set.
CSCMHistoryMatchRule::CSCMHistoryMatchRule()
    : CSCMRule(eSCMRuleTypeHistoryMatch, 0, eSCMRuleCategoryDefault), m_authorRule(kNoFieldID),
      m_dateRule(kNoFieldID), m_selection(kDefaultEntryCount, 0)
{
}

bool CSCMHistoryMatchRule::HasEntry(int type) const
{
    // The lower bound matters as much as the upper one: type 0 would otherwise lead callers to
    // index -1.
    return type >= 1 && static_cast<size_t>(type) <= m_selection.size();
}

void CSCMHistoryMatchRule::GetEventMaskToByteArray(CKRBuffer& bytes) const
{
    // The old contents go first, so they cannot be taken for a mask when there is no selection or
    // GrowTo fails.
    bytes.FreeBuffer();
    if (m_selection.empty() || !bytes.GrowTo(static_cast<unsigned int>(m_selection.size()), false))
        return;
    std::copy(m_selection.begin(), m_selection.end(), bytes.GetBufferPtr());
}

void CSCMHistoryMatchRule::SetEventMaskFromByteArray(const CKRBuffer& bytes)
{
    m_selection.clear();
    const unsigned int size = bytes.GetBufferSize();
    if (size == 0 || bytes.GetBufferPtr() == nullptr)
        return;
    // The size is fixed whatever the buffer holds: 5 bytes decide types 1 to 5 and leave 6 to 31
    // clear, and bytes past the 31st are ignored.
    m_selection.assign(kDefaultEntryCount, 0);
    const unsigned int taken = std::min(size, kDefaultEntryCount);
    // Reducing each byte to 0 or 1 matters to CanAnyEventPassRule, which searches for exactly
    // these values.
    for (unsigned int i = 0; i < taken; ++i)
        m_selection[i] = bytes.GetBufferPtr()[i] != 0 ? 1 : 0;
}

void CSCMHistoryMatchRule::AddEventTypeToRule(SCMEventType type)
{
    // Only a missing selection is created. One read from a stream with 10 entries keeps that
    // length, so adding type 11 to it does nothing.
    if (m_selection.empty())
        m_selection.assign(kDefaultEntryCount, 0);
    if (HasEntry(type))
        m_selection[type - 1] = 1;
}

void CSCMHistoryMatchRule::RemoveEventTypeFromRule(SCMEventType type)
{
    if (HasEntry(type))
        m_selection[type - 1] = 0;
}

void CSCMHistoryMatchRule::SetEventTypesToRuleFromList(const LList* list)
{
    ClearEventTypesFromRule();
    if (list == nullptr)
        return;
    for (unsigned int i = 1; i <= list->GetCount(); ++i)
    {
        int64_t code = 0;
        if (SCMRuleParts::FetchNumberAt(*list, i, code))
        {
            // Codes outside the event types select nothing, whatever their
            // low bits say.
            const bool inRange = code >= 1 && code <= 0x7FFF;
            // A rejected code is passed on as 0, which has no entry and selects nothing, yet the
            // call still creates the 31 entries if the rule had none.
            AddEventTypeToRule(static_cast<SCMEventType>(inRange ? code : 0));
        }
    }
}

void CSCMHistoryMatchRule::ClearEventTypesFromRule()
{
    std::fill(m_selection.begin(), m_selection.end(), 0);
}

bool CSCMHistoryMatchRule::IsEventSelectedInRule(SCMEventType type) const
{
    return HasEntry(type) && m_selection[type - 1] != 0;
}

bool CSCMHistoryMatchRule::IsChangeAction(int type)
{
    switch (type)
    {
    case SCMEventAddedToRepository:
    case SCMEventCheckedIn:
    case SCMEventRebased:
    case SCMEventRebasedWithMerge:
    case SCMEventDeleted:
    case SCMEventPromotedFromBranchWithMerge:
    case SCMEventPromotedFromBranchWithoutMerge:
    case SCMEventRollbackRebase:
    case SCMEventRollbackPromote:
    case SCMEventRollbackFile:
        return true;
    default:
        return false;
    }
}

bool CSCMHistoryMatchRule::IsEventReportable(int type)
{
    // Only the summary asks this. The event tests do not, so a selected type 7 can still let
    // events pass although the summary leaves it out.
    return (type >= 1 && type <= 6) || (type >= 8 && type <= 16) || type == 20 || type == 23 ||
           (type >= 27 && type <= 31);
}

bool CSCMHistoryMatchRule::IsEventTypeIncludedInRule(SCMEventType type) const
{
    bool included;
    // The order sets the precedence: all actions win over the change actions, and the selection
    // counts only when both flags are 0.
    if (m_bAllActions != 0)
        included = true;
    else if (m_bAllChangeActions != 0)
        included = IsChangeAction(type);
    else
        included = IsEventSelectedInRule(type);
    // The negation turns round whichever branch was taken. A type without an entry is not
    // selected, so a negated selection includes it.
    return m_nNegation != 0 ? !included : included;
}

bool CSCMHistoryMatchRule::Passes(const CSCMEvent& event, const CVKDateTime& nowLocal) const
{
    const SCMEventType type = event.GetEventType();
    bool included = IsEventTypeIncludedInRule(type);
    // Second chance for an event whose own type is not included: with only type 8 selected, a type
    // 4 event that carries a label still gets through to the author and date tests. Both types
    // need an entry, so a rule without a selection never comes here.
    if (!included && HasEntry(type) && HasEntry(kLabeledType))
    {
        const bool labeledSelected = m_selection[kLabeledType - 1] != 0;
        // The labeled entry is read with the same negation as the types: it admits when set in a
        // plain rule and when clear in a negated one.
        if (m_nNegation == 0 ? labeledSelected : !labeledSelected)
            included = !event.m_label.IsEmpty();
    }
    return included && m_authorRule.DoesDataPassThisRule(event.m_author) &&
           m_dateRule.DoesDataPassThisRule(event.m_date, nowLocal);
}

bool CSCMHistoryMatchRule::DoesEventPassRule(const CSCMEvent* event) const
{
    if (event == nullptr)
        return false;
    // The clock is read only when the date rule asks for it; otherwise a default value fills the
    // parameter.
    const CVKDateTime nowLocal =
        m_dateRule.NeedsCurrentDateTime() ? CVKDateTime(kDateTimeNowLocal) : CVKDateTime();
    return Passes(*event, nowLocal);
}

void CSCMHistoryMatchRule::RemoveEventsNotPassingRule(CSCMEventList& list) const
{
    const CVKDateTime nowLocal =
        m_dateRule.NeedsCurrentDateTime() ? CVKDateTime(kDateTimeNowLocal) : CVKDateTime();
    // One pass: each passing event moves down to the next kept slot, the
    // others are deleted, and the slots left over at the end are removed.
    const unsigned int count = list.GetCount();
    unsigned int kept = 0;
    for (unsigned int i = 1; i <= count; ++i)
    {
        CSCMEvent* event = list.FetchSCMEventAt(i);
        if (event != nullptr && Passes(*event, nowLocal))
        {
            // The slot written to lies before i, and its former event was already moved down or
            // deleted, so overwriting it loses nothing.
            if (++kept != i)
                list.AssignItemsAt(1, kept, &event);
        }
        else
        {
            delete event;
        }
    }
    // The tail slots hold pointers that were moved down or deleted, so they must go. With 5 events
    // of which 2 and 4 fail, 3 and 5 move to slots 2 and 3, and two slots are removed from slot 4
    // on.
    if (kept < count)
        list.RemoveItemsAt(count - kept, kept + 1);
}

bool CSCMHistoryMatchRule::CanAnyEventPassRule() const
{
    if (m_bAllActions != 0)
        return m_nNegation == 0;
    // True with or without the negation, because some event types are change actions and others
    // are not.
    if (m_bAllChangeActions != 0)
        return true;
    // A plain rule needs at least one selected entry, a negated one at least one clear entry; a
    // negated rule with all 31 selected yields false.
    const uint8_t wanted = m_nNegation == 0 ? 1 : 0;
    return std::find(m_selection.begin(), m_selection.end(), wanted) != m_selection.end();
}

bool CSCMHistoryMatchRule::DoesRuleNeedFileHistoryEventList() const
{
    if (m_nNegation != 0 || m_bAllChangeActions == 0)
        return true;
    // For plain change actions the author rule decides alone; the date rule has no say.
    return m_authorRule.m_users.GetCount() > 0 && m_authorRule.m_bAllUsers == 0;
}

CKRString CSCMHistoryMatchRule::GetSummaryText(const CKRString&, unsigned char) const
{
    CKRString text = m_authorRule.GetSummaryText(CKRString("where user"), 0);
    text += " and has performed an action that [";
    text += m_nNegation != 0 ? "is not in list] [" : "is in list] [";
    if (m_bAllActions != 0)
    {
        text += "<all actions>";
    }
    else if (m_bAllChangeActions != 0)
    {
        text += "<all change actions>";
    }
    else
    {
        CKRString actions;
        for (int type = 1; type <= SCMEventLastType; ++type)
        {
            if (!IsEventReportable(type) || !IsEventSelectedInRule(static_cast<SCMEventType>(type)))
                continue;
            if (!actions.IsEmpty())
                actions += ", ";
            actions += CSCMEvent::GetBasicDescription(static_cast<SCMEventType>(type), false);
        }
        text += actions.IsEmpty() ? CKRString("<no actions>") : actions;
    }
    text += "] where date";
    text += m_dateRule.GetSummaryText(CKRString(), 1);
    return text;
}

void CSCMHistoryMatchRule::WriteOwnMembers(CKRReqBuffer& buffer) const
{
    // The count is stored in 16 bits, so the entries are capped to what it can express and the
    // loop writes exactly as many as were announced.
    const size_t entries = std::min<size_t>(m_selection.size(), 0xFFFF);
    buffer += static_cast<unsigned short>(entries);
    for (size_t i = 0; i < entries; ++i)
        buffer += static_cast<unsigned char>(m_selection[i] != 0 ? 1 : 0);
    buffer += m_bAllActions;
    buffer += m_bAllChangeActions;
    buffer += static_cast<short>(m_nNegation);
    m_authorRule.WriteMembersToReqBuffer(buffer);
    m_dateRule.WriteMembersToReqBuffer(buffer);
}

bool CSCMHistoryMatchRule::ReadOwnMembers(CKRReqBuffer& buffer)
{
    m_selection.clear();
    const uint16_t entries = records::ReadU16(buffer);
    if (entries != 0)
    {
        // Checked before the resize, so a count larger than the data left neither allocates
        // entries nor reads past the data. On this failure the selection is empty and the flags
        // keep their earlier values.
        if (!buffer.CheckCountFits(entries, 1))
            return false;
        m_selection.resize(entries);
        for (uint8_t& entry : m_selection)
            entry = records::ReadU8(buffer) != 0 ? 1 : 0;
    }
    m_bAllActions = records::ReadU8(buffer);
    m_bAllChangeActions = records::ReadU8(buffer);
    m_nNegation = records::ReadI16(buffer);
    records::ReadI32(buffer);  // the embedded user rule's own type code
    if (!m_authorRule.ReadMembersFromReqBuffer(buffer))
        return false;
    records::ReadI32(buffer);  // the embedded date-time rule's own type code
    return m_dateRule.ReadMembersFromReqBuffer(buffer);
}

bool CSCMHistoryMatchRule::CompareMembers(const CSCMRule& other) const
{
    // The cast is unchecked, so the caller must pass a rule of this same class. The negation is
    // compared by value: 1 and 2 differ although both negate.
    const auto& o = static_cast<const CSCMHistoryMatchRule&>(other);
    return SCMRuleParts::SameFlag(m_bAllActions, o.m_bAllActions) &&
           SCMRuleParts::SameFlag(m_bAllChangeActions, o.m_bAllChangeActions) && m_nNegation == o.m_nNegation &&
           m_authorRule.CompareRules(&o.m_authorRule) && m_dateRule.CompareRules(&o.m_dateRule);
}
