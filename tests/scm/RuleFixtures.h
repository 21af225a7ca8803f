// Rules for the rule tests: one rule of every type with its members set to
// values of their own (the values rule_image.py encodes for "every"), and
// small builders.
#pragma once

#include "SCMFieldValueRules.h"
#include "SCMHistoryMatchRule.h"
#include "SCMHistoryRules.h"
#include "SCMRuleList.h"
#include "SCMUserDateTimeRules.h"

#include "ByteImage.h"

#include <initializer_list>
#include <memory>
#include <string>

namespace RuleFixtures
{

inline void AddNames(CKRStringList& list, std::initializer_list<const char*> names)
{
    for (const char* name : names)
        list.AddStringToList(name);
}

// Each id is passed by the address of the loop variable, which ends with the pass, so the array
// has to copy the value during the call.
inline void AddIds(CAdvDynamicArray& array, std::initializer_list<int32_t> ids)
{
    for (int32_t id : ids)
        array.InsertItemsAt(1, LArray::kLastIndex, &id, 4);
}

// Returns a copy as std::string, so a comparison works on content and the result may outlive text.
inline std::string Text(const CKRString& text)
{
    return text.GetSafeStringPtr();
}

inline ByteImage Written(const CSCMRuleList& list)
{
    CKRReqBuffer buffer;
    list.WriteToReqBuffer(buffer);
    return ByteImage::BodyOf(buffer);
}

// Reads image into list; the read's result.
inline bool ReadInto(CSCMRuleList& list, const ByteImage& image)
{
    // The list is passed on as it stands; nothing here empties it before the read.
    CKRReqBuffer buffer;
    image.FillBuffer(buffer);
    return list.ReadFromReqBuffer(buffer);
}

// The rule list of rule_image.py "every".
inline void FillEveryType(CSCMRuleList& list)
{
    // Each block builds a rule on the heap and gives the pointer to AddRule; the function keeps no
    // owner of its own. The order of the blocks belongs to the fixture as much as the values do,
    // and both have to match the script.
    auto* text = new CSCMTextRule(4);
    text->m_strText = "main*.c";
    // m_bDoes is 0 while the two flags after it are 1, so a form that mixes it up with one of them
    // differs.
    text->m_bDoes = 0;
    text->m_bRegularExpression = 1;
    text->m_bMatchCase = 1;
    list.AddRule(text);

    auto* integer = new CSCMIntegerRule(7);
    integer->m_value1 = 10;
    // The negative value shows whether the sign survives.
    integer->m_value2 = -20;
    integer->m_nMode = 1;
    integer->m_nOperator = 4;
    list.AddRule(integer);

    auto* number = new CSCMFloatRule(1003);
    number->m_value1 = 2.5;
    // Close to the lowest finite double, about -1.798e308, so a detour through float would
    // overflow.
    number->m_value2 = -1.7e308;
    number->m_nOperator = 3;
    list.AddRule(number);

    auto* items = new CSCMListFieldRule(1004);
    AddNames(items->m_items, {"High", "Low"});
    items->m_nMode = 1;
    items->m_bAllItems = 1;
    list.AddRule(items);

    auto* user = new CSCMUserRule(18);
    AddNames(user->m_users, {"alice", "Bob"});
    user->m_nMode = 1;
    user->m_bCurrentUser = 1;
    list.AddRule(user);

    auto* date = new CSCMDateTimeRule(1006);
    date->m_from.SetBaseDateTimeFromDouble(63850000000.0);
    // This lies 86400.5 above m_from. Both numbers exceed 32 bits, and the half would be lost in a
    // cut to whole numbers, while a double holds it exactly.
    date->m_through.SetBaseDateTimeFromDouble(63850086400.5);
    date->m_nMode = 1;
    date->m_nOperator = 4;
    date->m_nRelativePeriod = 3;
    date->m_nUnit = 2;
    date->m_nAmount = 7;
    date->m_nKind = 1;
    list.AddRule(date);

    auto* check = new CSCMCheckBoxRule(1007);
    check->m_nCategory = 2;
    check->m_bChecked = 1;
    list.AddRule(check);

    auto* branch = new CSCMBranchRepoRule;
    branch->m_bFlag = 1;
    branch->m_nBranchID = 3;
    branch->m_strRepositoryPath = "Main/src";
    branch->m_bRecursive = 1;
    list.AddRule(branch);

    auto* history = new CSCMHistoryMatchRule;
    history->AddEventTypeToRule(SCMEventCheckedIn);
    history->AddEventTypeToRule(SCMEventLabeled);
    history->m_bAllChangeActions = 1;
    history->m_nNegation = 1;
    // The author and date rules are members of the history rule, so they are filled in place and
    // not passed to AddRule.
    AddNames(history->m_authorRule.m_users, {"carol"});
    history->m_dateRule.m_nUnit = 1;
    history->m_dateRule.m_nAmount = 2;
    history->m_dateRule.m_nKind = 3;
    list.AddRule(history);

    auto* events = new CSCMEventMatchRule;
    events->m_bInList = 0;
    AddIds(events->m_eventTypes, {4, 8});
    events->m_bCommentFilter = 1;
    events->m_bCommentDoes = 0;
    events->m_bCommentRegularExpression = 1;
    events->m_bCommentMatchCase = 1;
    events->m_strCommentText = "fix #12";
    list.AddRule(events);

    auto* label = new CSCMLabelMatchRule;
    label->m_bDoes = 0;
    label->m_bRegularExpression = 1;
    label->m_bMatchCase = 1;
    label->m_strLabelText = "REL_*";
    list.AddRule(label);

    auto* defect = new CSCMDefectNumberRule;
    defect->m_nNumber1 = 100;
    defect->m_nNumber2 = 200;
    defect->m_bIs = 1;
    defect->m_nOperator = 4;
    // A reference and not a copy: the settings below must land in the configuration inside defect.
    CSCMKRDatabaseConfiguration& configuration = defect->m_configuration;
    configuration.m_nDBRecordID = 3;
    configuration.m_bRequiresDbSave = 1;
    configuration.SetConfigurationName("Tracker");
    configuration.SetKRServerIP("10.0.0.1");
    configuration.SetKRServerPort(8080);
    configuration.SetKRDatabaseName("Bugs");
    configuration.SetKRDatabaseID(2);
    configuration.SetOrderNum(5);
    list.AddRule(defect);

    auto* status = new CSCMLocalFileStatusRule(16);
    // 0x1F sets the five lowest bits, 16 + 8 + 4 + 2 + 1 = 31.
    status->m_nStatusMask = 0x1F;
    status->m_bInList = 1;
    list.AddRule(status);

    auto* ids = new CSCMRecordIDListRule(5);
    AddIds(ids->m_ids, {2, 3});
    ids->m_nMode = 1;
    list.AddRule(ids);
}

} // namespace RuleFixtures
