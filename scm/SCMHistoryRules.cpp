/*
 * Stores, compares and describes three rules about a file's history: event types with an optional
 * comment pattern, a label pattern, and a defect number with its database. The summaries are built
 * by appending shared text pieces to the caller's prefix. Each rule's write and read methods
 * mirror each other field by field, so a change to one needs the same change in the other, and a
 * new field also belongs in CompareMembers. Only the defect number rule evaluates a value here, by
 * handing its operands to the shared comparison.
 */
#include "SCMHistoryRules.h"

#include "SCMEvent.h"
#include "SCMRuleParts.h"

#include "KRStringList.h"
#include "RecordReadHelpers.h"

using namespace SCMRuleParts;

// --- CSCMEventMatchRule ---

CSCMEventMatchRule::CSCMEventMatchRule() : CSCMRule(eSCMRuleTypeEventMatch, 0, eSCMRuleCategoryDefault) {}

bool CSCMEventMatchRule::DoesEventPassRule(const CSCMEvent*) const
{
    return false;
}

CKRString CSCMEventMatchRule::GetEventNameString() const
{
    // The flag wins over the array, so chosen types may stay stored while all events are on and
    // they do not show.
    if (m_bAllEvents != 0)
        return CKRString("<all events>");
    if (m_eventTypes.GetCount() == 0)
        return CKRString("<no events>");
    CKRStringList names;
    for (unsigned int i = 1; i <= m_eventTypes.GetCount(); ++i)
    {
        // Preset because the result of the fetch is not checked; the code then has a defined value
        // in any case.
        int64_t code = 0;
        FetchNumberAt(m_eventTypes, i, code);
        // The range is checked on the full 64-bit number before the cast, so a negative code or
        // one above SCMEventLastType is described as SCMEventUnknown and still takes its place in
        // the list.
        const bool known = code >= 0 && code <= SCMEventLastType;
        names.AddStringToList(
            CSCMEvent::GetBasicDescription(known ? static_cast<SCMEventType>(code) : SCMEventUnknown, true));
    }
    CKRString text;
    names.MakeCommaStringFromElements(text, true, nullptr, nullptr);
    return text;
}

CKRString CSCMEventMatchRule::GetSummaryText(const CKRString& prefix, unsigned char) const
{
    CKRString text(prefix);
    // The piece added here leaves a bracket open, which the "]" after the event names closes.
    AppendInList(text, m_bInList != 0);
    text += GetEventNameString();
    text += "]";
    if (m_bCommentFilter != 0)
    {
        text += " where comment";
        AppendMatch(text, m_bCommentDoes != 0, m_bCommentRegularExpression != 0, m_strCommentText, "",
                    m_bCommentMatchCase != 0);
    }
    return text;
}

// The comment settings are written even when the filter is off, so the layout does not depend on a
// flag and the pattern survives a save.
void CSCMEventMatchRule::WriteOwnMembers(CKRReqBuffer& buffer) const
{
    buffer += m_bInList;
    buffer += m_bAllEvents;
    m_eventTypes.WriteToReqBuffer(buffer);
    buffer += m_bCommentFilter;
    buffer += m_bCommentDoes;
    buffer += m_bCommentRegularExpression;
    buffer += m_bCommentMatchCase;
    buffer += m_strCommentText;
}

bool CSCMEventMatchRule::ReadOwnMembers(CKRReqBuffer& buffer)
{
    m_bInList = records::ReadU8(buffer);
    m_bAllEvents = records::ReadU8(buffer);
    // A failure here leaves the rule half read: the first two flags are new, the comment settings
    // still the old ones.
    if (!ReadIdArray(buffer, m_eventTypes))
        return false;
    m_bCommentFilter = records::ReadU8(buffer);
    m_bCommentDoes = records::ReadU8(buffer);
    m_bCommentRegularExpression = records::ReadU8(buffer);
    m_bCommentMatchCase = records::ReadU8(buffer);
    buffer.GetDetail(m_strCommentText);
    return true;
}

bool CSCMEventMatchRule::CompareMembers(const CSCMRule& other) const
{
    // The cast is unchecked; other must be an event match rule. The comment flags count even while
    // the filter is off, but the comment text counts only when it is on. Looking at this side's
    // filter is enough, since both filters have already been compared.
    const auto& o = static_cast<const CSCMEventMatchRule&>(other);
    return SameFlag(m_bInList, o.m_bInList) && SameFlag(m_bAllEvents, o.m_bAllEvents) &&
           SameFlag(m_bCommentFilter, o.m_bCommentFilter) && SameFlag(m_bCommentDoes, o.m_bCommentDoes) &&
           SameFlag(m_bCommentMatchCase, o.m_bCommentMatchCase) &&
           SameFlag(m_bCommentRegularExpression, o.m_bCommentRegularExpression) && m_eventTypes == o.m_eventTypes &&
           (m_bCommentFilter == 0 || SameText(m_strCommentText, o.m_strCommentText));
}

// --- CSCMLabelMatchRule ---

CSCMLabelMatchRule::CSCMLabelMatchRule() : CSCMRule(eSCMRuleTypeLabelMatch, 0, eSCMRuleCategoryDefault) {}

bool CSCMLabelMatchRule::DoesEventPassRule(const CSCMEvent*) const
{
    return false;
}

CKRString CSCMLabelMatchRule::GetSummaryText(const CKRString& prefix, unsigned char) const
{
    CKRString text(prefix);
    // Unlike the comment pattern of the event rule, an empty label text is given a visible
    // placeholder.
    AppendMatch(text, m_bDoes != 0, m_bRegularExpression != 0, m_strLabelText, "<empty expression>",
                m_bMatchCase != 0);
    return text;
}

void CSCMLabelMatchRule::WriteOwnMembers(CKRReqBuffer& buffer) const
{
    buffer += m_bDoes;
    buffer += m_bRegularExpression;
    buffer += m_bMatchCase;
    buffer += m_strLabelText;
}

bool CSCMLabelMatchRule::ReadOwnMembers(CKRReqBuffer& buffer)
{
    m_bDoes = records::ReadU8(buffer);
    m_bRegularExpression = records::ReadU8(buffer);
    m_bMatchCase = records::ReadU8(buffer);
    buffer.GetDetail(m_strLabelText);
    return true;
}

bool CSCMLabelMatchRule::CompareMembers(const CSCMRule& other) const
{
    // Needs a label match rule as other. The text counts in every case, as this rule has no filter
    // flag that could switch it off.
    const auto& o = static_cast<const CSCMLabelMatchRule&>(other);
    return SameFlag(m_bDoes, o.m_bDoes) && SameFlag(m_bMatchCase, o.m_bMatchCase) &&
           SameFlag(m_bRegularExpression, o.m_bRegularExpression) && SameText(m_strLabelText, o.m_strLabelText);
}

// --- CSCMDefectNumberRule ---

CSCMDefectNumberRule::CSCMDefectNumberRule()
    : CSCMRule(eSCMRuleTypeDefectNumber, kNoFieldID, eSCMRuleCategoryDefault)
{
}

bool CSCMDefectNumberRule::DoesDataPassThisRule(int32_t number) const
{
    // The flag is passed inverted because the helper takes a negation. With operator 4 and the
    // numbers 10 and 20, 15 passes when m_bIs is 1 and fails when it is 0.
    return PassesComparison(number, m_nNumber1, m_nNumber2, m_bIs == 0, m_nOperator);
}

CKRString CSCMDefectNumberRule::GetSummaryText(const CKRString& prefix, unsigned char) const
{
    CKRString text(prefix);
    AppendComparison(text, m_bIs == 0, m_nOperator, CKRString::fromInt(m_nNumber1), CKRString::fromInt(m_nNumber2));
    // A literal replacement, never a format: the text is only searched.
    text.ReplaceCharSequence("%5", " from [%1 : %2]");
    text += " from [";
    text += m_configuration.GetConfigurationName();
    text += " : ";
    text += m_configuration.GetKRDatabaseName();
    text += "]";
    return text;
}

void CSCMDefectNumberRule::WriteOwnMembers(CKRReqBuffer& buffer) const
{
    buffer += static_cast<int>(m_nNumber1);
    buffer += static_cast<int>(m_nNumber2);
    buffer += m_bIs;
    // The casts pick the width written, which has to agree with the reads in ReadOwnMembers: two
    // 32-bit numbers, a byte, then a 16-bit operator.
    buffer += static_cast<short>(m_nOperator);
    m_configuration.WriteMembersToReqBuffer(buffer);
}

bool CSCMDefectNumberRule::ReadOwnMembers(CKRReqBuffer& buffer)
{
    m_nNumber1 = records::ReadI32(buffer);
    m_nNumber2 = records::ReadI32(buffer);
    m_bIs = records::ReadU8(buffer);
    m_nOperator = records::ReadI16(buffer);
    m_configuration.ReadMembersFromReqBuffer(buffer);
    return true;
}

bool CSCMDefectNumberRule::CompareMembers(const CSCMRule& other) const
{
    // Needs a defect number rule as other. Both numbers count whatever the operator, so two "equal
    // to" rules that differ only in the second number are different.
    const auto& o = static_cast<const CSCMDefectNumberRule&>(other);
    return m_nOperator == o.m_nOperator && SameFlag(m_bIs, o.m_bIs) && m_nNumber1 == o.m_nNumber1 &&
           m_nNumber2 == o.m_nNumber2 && m_configuration == o.m_configuration;
}
