// The rules that test one value of a file or of a custom field: a text, a
// whole number, a floating-point number, an entry of a list field, a check
// box, a record id, the local status of a working file, and the branch and
// repository a file lies in. Each adds its members to CSCMRule (SCMRule.h),
// writes them after the base's three, answers its summary, and (all but the
// text, local-status and branch rules) offers DoesDataPassThisRule for a
// caller that has extracted the field's value.
//
// Choices made here:
// - A new float rule starts with both values 0.0 and operator 1 (equal
//   to), as the integer rule does.
#pragma once

#include "SCMRule.h"

#include "AdvDynamicArray.h"
#include "KRStringList.h"

#include <cstdint>

// Rule type 1: the value does (not) match a text or regular expression.
class CSCMTextRule : public CSCMRule
{
public:
    explicit CSCMTextRule(uint32_t fieldID);
    // P, " [does]"/" [does not]", " [match regular expression]"/" [match]",
    // " [<text>]" (" [<empty expression>]" when empty), " [matching case]".
    CKRString GetSummaryText(const CKRString& prefix, unsigned char showTime) const override;

    CKRString m_strText;              // the expression to match
    uint8_t m_bDoes = 1;              // 1 does match, 0 does not
    uint8_t m_bRegularExpression = 0; // the text is a regular expression
    uint8_t m_bMatchCase = 0;         // letter case is significant

protected:
    void WriteOwnMembers(CKRReqBuffer& buffer) const override;
    bool ReadOwnMembers(CKRReqBuffer& buffer) override;
    bool CompareMembers(const CSCMRule& other) const override;
};

// Rule types 2 and 3: a number compared with one value or a range.
// Comparison modes: 0 is, 1 is not, 2 is not set. Operators: 1 equal to,
// 2 less than, 3 greater than, 4 strictly between value 1 and value 2.
template <class T>
class CSCMNumberRule : public CSCMRule
{
public:
    // Mode 2 fails; otherwise the comparison, negated in any mode but 0.
    bool DoesDataPassThisRule(T value) const;
    // P, then " [is not set]" for mode 2; otherwise " [is]"/" [is not]",
    // the operator piece, value 1 and "]", and for operator 4 " and [",
    // value 2 and "]".
    CKRString GetSummaryText(const CKRString& prefix, unsigned char showTime) const override;

    T m_value1{};            // the operand; the lower bound of operator 4
    T m_value2{};            // the upper bound of operator 4
    int16_t m_nMode = 0;     // 0 is, 1 is not, 2 is not set
    int16_t m_nOperator = 1; // 1 equal, 2 less, 3 greater, 4 between

protected:
    CSCMNumberRule(RuleType type, uint32_t fieldID) : CSCMRule(type, fieldID, eSCMRuleCategoryDefault) {}
    void WriteOwnMembers(CKRReqBuffer& buffer) const override;
    bool ReadOwnMembers(CKRReqBuffer& buffer) override;
    bool CompareMembers(const CSCMRule& other) const override;
};

class CSCMIntegerRule : public CSCMNumberRule<int32_t>
{
public:
    explicit CSCMIntegerRule(uint32_t fieldID) : CSCMNumberRule(eSCMRuleTypeInteger, fieldID) {}
};

class CSCMFloatRule : public CSCMNumberRule<double>
{
public:
    explicit CSCMFloatRule(uint32_t fieldID) : CSCMNumberRule(eSCMRuleTypeFloat, fieldID) {}
};

// Rule type 4: the value of a list field is (not) one of chosen items.
class CSCMListFieldRule : public CSCMRule
{
public:
    explicit CSCMListFieldRule(uint32_t fieldID);
    // Mode 2: the text is empty; mode 0: the text is an item (case
    // significant); any other mode: it is not. The all-items flag is not
    // consulted.
    bool DoesDataPassThisRule(const CKRString& text) const;
    // P, " [is not set]" for mode 2; else the in-list piece ("is not" for
    // mode 1), "All items" or the items separated by ", " ("<empty list>"
    // for none), "]".
    CKRString GetSummaryText(const CKRString& prefix, unsigned char showTime) const override;

    CKRStringList m_items;      // the chosen values
    int16_t m_nMode = 0;        // 0 in list, 1 not in list, 2 not set
    uint8_t m_bAllItems = 0;    // the rule names all items

protected:
    void WriteOwnMembers(CKRReqBuffer& buffer) const override;
    bool ReadOwnMembers(CKRReqBuffer& buffer) override;
    bool CompareMembers(const CSCMRule& other) const override;
};

// Rule type 7: a check box is (not) checked.
class CSCMCheckBoxRule : public CSCMRule
{
public:
    explicit CSCMCheckBoxRule(uint32_t fieldID);
    // Whether checked equals the rule's flag.
    bool DoesDataPassThisRule(bool checked) const;
    // A custom field (id above 999): P, " [is checked]"/" [is not checked]";
    // any other field: " [is] "/" [is not] " followed by P.
    CKRString GetSummaryText(const CKRString& prefix, unsigned char showTime) const override;

    uint8_t m_bChecked = 0;  // the state that passes

protected:
    void WriteOwnMembers(CKRReqBuffer& buffer) const override;
    bool ReadOwnMembers(CKRReqBuffer& buffer) override;
    bool CompareMembers(const CSCMRule& other) const override;
};

// Rule type 14: a record id or code is (not) one of chosen ids.
class CSCMRecordIDListRule : public CSCMRule
{
public:
    explicit CSCMRecordIDListRule(uint32_t fieldID);
    // Mode 0: all items, or id is held; any other mode: not all items and
    // id is not held.
    bool DoesDataPassThisRule(uint32_t id) const;
    // P, the in-list piece, then "All items", or for field 5 (file type) the
    // file type names separated by "," ("<empty list>" for none), or the ids
    // in decimal separated by ","; then "]".
    CKRString GetSummaryText(const CKRString& prefix, unsigned char showTime) const override;

    CAdvDynamicArray m_ids{4};  // the chosen ids, 32-bit items
    int16_t m_nMode = 0;        // 0 in list, any other value not in list
    uint8_t m_bAllItems = 0;    // the rule names all items

protected:
    void WriteOwnMembers(CKRReqBuffer& buffer) const override;
    bool ReadOwnMembers(CKRReqBuffer& buffer) override;
    bool CompareMembers(const CSCMRule& other) const override;
};

// Rule type 13: the local status of a working file is (not) among chosen
// ones. Only a client knows that status.
class CSCMLocalFileStatusRule : public CSCMRule
{
public:
    static constexpr uint32_t kCurrent = 0x1;
    static constexpr uint32_t kMissing = 0x2;
    static constexpr uint32_t kModified = 0x4;
    static constexpr uint32_t kOld = 0x8;
    static constexpr uint32_t kUnknown = 0x10;

    explicit CSCMLocalFileStatusRule(uint32_t fieldID);
    // The names of the set bits of data in the order "current", "modified",
    // "old", "missing", "unknown", separated by ","; empty for none.
    static CKRString GetLocalStatusNameForData(uint32_t data);
    // P, the in-list piece, the names of the mask ("<empty list>" for none), "]".
    CKRString GetSummaryText(const CKRString& prefix, unsigned char showTime) const override;

    uint32_t m_nStatusMask = 0;  // bits above; written as an i32
    uint8_t m_bInList = 0;       // 1 the status is in the list

protected:
    void WriteOwnMembers(CKRReqBuffer& buffer) const override;
    bool ReadOwnMembers(CKRReqBuffer& buffer) override;
    bool CompareMembers(const CSCMRule& other) const override;
};

// Rule type 8: the file lies in a branch and repository (field id 0).
class CSCMBranchRepoRule : public CSCMRule
{
public:
    CSCMBranchRepoRule();
    // "in branch [<Unknown Branch>] and repository [<path>]" ("<all
    // repositories>" for an empty path), then " [recursively]"; the prefix
    // is not used.
    CKRString GetSummaryText(const CKRString& prefix, unsigned char showTime) const override;

    uint8_t m_bFlag = 0;                  // carried; not shown
    uint32_t m_nBranchID = 0xFFFFFFFF;    // the branch
    CKRString m_strRepositoryPath;        // empty: all repositories
    uint8_t m_bRecursive = 0;             // sub-repositories included

protected:
    void WriteOwnMembers(CKRReqBuffer& buffer) const override;
    bool ReadOwnMembers(CKRReqBuffer& buffer) override;
    bool CompareMembers(const CSCMRule& other) const override;
};
