/*
 * Implements what rules of every type share: the common part of the stored form, the cost used for
 * sorting, and comparison by type. The base handles type, field id and category and hands the
 * remaining members to virtual methods of the derived class. Reading starts after the type code
 * that writing puts first, because the code is needed earlier to choose the class.
 */
#include "SCMRule.h"

#include "SCMCustomField.h"

#include "RecordReadHelpers.h"

namespace
{

// The constant cost of evaluating a rule of each type.
int32_t WeightingOfType(CSCMRule::RuleType type)
{
    // Types not listed, such as text or date-time, get the middle cost of 5, so a sort by cost
    // places them between plain numbers and the history rules.
    switch (type)
    {
    case CSCMRule::eSCMRuleTypeInteger:
    case CSCMRule::eSCMRuleTypeFloat:
        return 1;
    case CSCMRule::eSCMRuleTypeHistoryMatch:
    case CSCMRule::eSCMRuleTypeEventMatch:
    case CSCMRule::eSCMRuleTypeLabelMatch:
    case CSCMRule::eSCMRuleTypeDefectNumber:
        return 10;
    default:
        return 5;
    }
}

} // namespace

CSCMRule::CSCMRule(uint32_t fieldID) : CSCMRule(eSCMRuleTypeNone, fieldID, eSCMRuleCategoryDefault) {}

CSCMRule::CSCMRule(RuleType type, uint32_t fieldID, int32_t category)
    : m_nFieldID(fieldID), m_nCategory(category), m_nRuleType(type), m_nSpeedWeighting(0)
{
}

CSCMRule::~CSCMRule() = default;

bool CSCMRule::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    m_nFieldID = records::ReadU32(buffer);
    m_nCategory = records::ReadI32(buffer);
    return ReadOwnMembers(buffer);
}

void CSCMRule::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    buffer += static_cast<int>(m_nRuleType);
    buffer += static_cast<unsigned int>(m_nFieldID);
    buffer += static_cast<int>(m_nCategory);
    WriteOwnMembers(buffer);
}

int32_t CSCMRule::CalculateRelativeSpeedWeighting()
{
    m_nSpeedWeighting = WeightingOfType(m_nRuleType);
    return m_nSpeedWeighting;
}

bool CSCMRule::DoesRuleNeedFileHistoryEventList() const
{
    return m_nRuleType == eSCMRuleTypeEventMatch || m_nRuleType == eSCMRuleTypeLabelMatch ||
           m_nRuleType == eSCMRuleTypeDefectNumber;
}

bool CSCMRule::DoesFilePassRule(const CSCMFileListObj&) const
{
    return true;
}

bool CSCMRule::CompareRules(const CSCMRule* other) const
{
    // Equal types are required before CompareMembers runs, so an override can cast other to its
    // own class. Field id and category are not tested here; CSCMRuleList::CompareRuleLists matches
    // them when it looks up the counterpart.
    if (other == nullptr || other->m_nRuleType != m_nRuleType || m_nRuleType > eSCMRuleTypeLast)
        return false;
    return CompareMembers(*other);
}

CKRString CSCMRule::GetDefaultSummaryStringForCustomField(const CSCMCustomField* field)
{
    CKRString text;
    if (field == nullptr)
        return text;
    const char* words = nullptr;
    switch (field->GetType())
    {
    case CSCMCustomField::eSCMCFTypeText: words = " [does] [match] [expression]"; break;
    case CSCMCustomField::eSCMCFTypeInteger:
    case CSCMCustomField::eSCMCFTypeFloat: words = " [is] [equal to] [value]"; break;
    case CSCMCustomField::eSCMCFTypeList: words = " [is in list] [items]"; break;
    case CSCMCustomField::eSCMCFTypeUser: words = " [is in list] [users]"; break;
    case CSCMCustomField::eSCMCFTypeDateTime: words = " [is] [equal to] [date]"; break;
    case CSCMCustomField::eSCMCFTypeCheckBox: words = " [is checked]"; break;
    default:
        text = "<<custom field error>>";
        return text;
    }
    // The name is added after the switch, so an unknown type yields the error text alone. A list
    // field named Priority gives "Priority [is in list] [items]".
    text = field->GetName();
    text += words;
    return text;
}
