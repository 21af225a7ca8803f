// CSCMRule: one condition of a saved filter, a report definition or a
// trigger. A rule names the field it tests by number (1 to 999 a field of a
// file listing, above 999 the record id of a custom field) and holds the
// operands of its test. Fourteen classes derive from it, one per rule type
// code (SCMFieldValueRules.h, SCMUserDateTimeRules.h, SCMHistoryMatchRule.h,
// SCMHistoryRules.h); CSCMRuleList (SCMRuleList.h) owns rules and rebuilds
// each from its type code. Every rule writes and reads itself through the
// request buffer, tells a constant cost of evaluating it (its speed
// weighting), tells whether it needs a file's history events, and describes
// itself as a short English sentence with bracketed parts (its summary).
//
// Choices made here:
// - The speed weighting is 0 until CalculateRelativeSpeedWeighting runs.
// - ReadMembersFromReqBuffer answers whether the rule's nested counts (name
//   lists, id arrays, the history selection) fit in the bytes left; a rule
//   whose nested count cannot fit is damage and its list stops reading.
// - Summaries are built by appending their pieces; no caller text is ever
//   a format, and no piece passes through a buffer of fixed size.
#pragma once

#include "KRReqBuffer.h"
#include "KRString.h"

#include <cstdint>

class CSCMCustomField;
class CSCMFileListObj;

class CSCMRule
{
public:
    // The rule type codes, an i32 in every stored form.
    enum RuleType : int32_t
    {
        eSCMRuleTypeNone = 0,
        eSCMRuleTypeText = 1,
        eSCMRuleTypeInteger = 2,
        eSCMRuleTypeFloat = 3,
        eSCMRuleTypeList = 4,
        eSCMRuleTypeUser = 5,
        eSCMRuleTypeDateTime = 6,
        eSCMRuleTypeCheckBox = 7,
        eSCMRuleTypeBranchRepo = 8,
        eSCMRuleTypeHistoryMatch = 9,
        eSCMRuleTypeEventMatch = 10,
        eSCMRuleTypeLabelMatch = 11,
        eSCMRuleTypeDefectNumber = 12,
        eSCMRuleTypeLocalFileStatus = 13,
        eSCMRuleTypeRecordIDList = 14,
        eSCMRuleTypeLast = 14
    };
    // Together with the field id the key of a rule within a list; every
    // rule is built with category 0 and nothing gives other values a meaning.
    enum RuleTypeCategory : int32_t
    {
        eSCMRuleCategoryDefault = 0
    };

    // The field id of a rule built by the factory for a custom field rule.
    static constexpr uint32_t kNoFieldID = 0xFFFFFFFF;
    // Smallest stored rule: type, field id, category and one flag byte.
    static constexpr uint32_t kMinFormBytes = 4 + 4 + 4 + 1;

    virtual ~CSCMRule();
    CSCMRule(const CSCMRule&) = delete;
    CSCMRule& operator=(const CSCMRule&) = delete;

    // Reads the field id and the category, then the class's members (the
    // type code was read by whoever built the rule from it). False when a
    // nested count cannot fit in the bytes left; the rule is then partly
    // read. A strict buffer throws the int 0 for a short read.
    virtual bool ReadMembersFromReqBuffer(CKRReqBuffer& buffer);
    // The full form: i32 rule type, u32 field id, i32 category, then the
    // class's members.
    virtual void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const;
    // Stores the class's constant cost (1 plain numbers, 5 values, 10
    // history) in the rule and returns it.
    int32_t CalculateRelativeSpeedWeighting();
    // Whether evaluating the rule needs the history events of a file: true
    // for the event-match, label-match and defect-number rules, computed by
    // the history-match rule, false for the others.
    virtual bool DoesRuleNeedFileHistoryEventList() const;
    // True for every rule: no rule of this layer looks at the entry.
    virtual bool DoesFilePassRule(const CSCMFileListObj& entry) const;
    // The rule as a sentence: prefix (the field's display name, or a phrase
    // such as "where user") and the rule's words, each part a reader may
    // change in square brackets. showTime is read by the date-time rule only.
    virtual CKRString GetSummaryText(const CKRString& prefix, unsigned char showTime) const = 0;

    // True when other is a rule of the same type (1 to 14) whose compared
    // members equal this rule's (each class says which); false for null.
    bool CompareRules(const CSCMRule* other) const;

    // The summary offered for a new rule on field: its name followed by the
    // words of its type; "<<custom field error>>" alone for an unknown type;
    // empty for null.
    static CKRString GetDefaultSummaryStringForCustomField(const CSCMCustomField* field);

    RuleType GetRuleType() const { return m_nRuleType; }
    // The value stored by the last CalculateRelativeSpeedWeighting; 0 before.
    int32_t GetSpeedWeighting() const { return m_nSpeedWeighting; }

    uint32_t m_nFieldID;     // the field tested
    int32_t m_nCategory;     // with the field id, the key within a list

protected:
    // Rule type 0, category 0.
    explicit CSCMRule(uint32_t fieldID);
    CSCMRule(RuleType type, uint32_t fieldID, int32_t category);

    // The class's own members after the three of the base.
    virtual void WriteOwnMembers(CKRReqBuffer& buffer) const = 0;
    // False when a nested count cannot fit.
    virtual bool ReadOwnMembers(CKRReqBuffer& buffer) = 0;
    // Called with a rule of the same type: whether the members that
    // CompareRules looks at are equal.
    virtual bool CompareMembers(const CSCMRule& other) const = 0;

private:
    RuleType m_nRuleType;        // set by each class
    int32_t m_nSpeedWeighting;   // last CalculateRelativeSpeedWeighting result
};
