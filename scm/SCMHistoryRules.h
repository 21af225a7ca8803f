// Three rules about a file's history rather than one of its current values:
// CSCMEventMatchRule (type 10) names event types and optionally a pattern
// for the event comment, CSCMLabelMatchRule (type 11) holds a pattern for
// label names, CSCMDefectNumberRule (type 12) compares issue-tracker defect
// numbers of one issue-tracker database (SCMKRDatabaseConfiguration.h).
// They need a file's history events; their substance here is their stored
// form and their summary.
//
// Choices made here:
// - A new defect-number rule starts with operator 1 (equal to).
// - Event type codes that name no event type are shown as "Unknown".
#pragma once

#include "SCMKRDatabaseConfiguration.h"
#include "SCMRule.h"

#include "AdvDynamicArray.h"

#include <cstdint>

class CSCMEvent;

class CSCMEventMatchRule : public CSCMRule
{
public:
    // Field id 0.
    CSCMEventMatchRule();
    // False for every event, also for null.
    bool DoesEventPassRule(const CSCMEvent* event) const;
    // "<all events>"; else the long names of the event types in array order
    // (exactly two joined by " and ", more separated by ", "), or "<no
    // events>" for an empty array.
    CKRString GetEventNameString() const;
    // P, the in-list piece, GetEventNameString and "]"; with the comment
    // filter " where comment" and the match words (empty brackets for an
    // empty comment text).
    CKRString GetSummaryText(const CKRString& prefix, unsigned char showTime) const override;

    uint8_t m_bInList = 1;                  // 1 the type is in the list
    uint8_t m_bAllEvents = 0;               // every event type
    CAdvDynamicArray m_eventTypes{4};       // chosen event type codes, 32-bit items
    uint8_t m_bCommentFilter = 0;           // the comment is tested too
    uint8_t m_bCommentDoes = 1;             // 1 the comment does match
    uint8_t m_bCommentRegularExpression = 0;
    uint8_t m_bCommentMatchCase = 0;
    CKRString m_strCommentText;             // the pattern for the comment

protected:
    void WriteOwnMembers(CKRReqBuffer& buffer) const override;
    bool ReadOwnMembers(CKRReqBuffer& buffer) override;
    bool CompareMembers(const CSCMRule& other) const override;
};

class CSCMLabelMatchRule : public CSCMRule
{
public:
    // Field id 0.
    CSCMLabelMatchRule();
    // False for every event, also for null.
    bool DoesEventPassRule(const CSCMEvent* event) const;
    // P, " [does]"/" [does not]", the match piece, the label text (or
    // "<empty expression>") and "]", " [matching case]".
    CKRString GetSummaryText(const CKRString& prefix, unsigned char showTime) const override;

    uint8_t m_bDoes = 1;               // 1 the label does match
    uint8_t m_bRegularExpression = 0;  // the text is a regular expression
    uint8_t m_bMatchCase = 0;          // letter case is significant
    CKRString m_strLabelText;          // the pattern for label names

protected:
    void WriteOwnMembers(CKRReqBuffer& buffer) const override;
    bool ReadOwnMembers(CKRReqBuffer& buffer) override;
    bool CompareMembers(const CSCMRule& other) const override;
};

class CSCMDefectNumberRule : public CSCMRule
{
public:
    // Field id all ones.
    CSCMDefectNumberRule();
    // The comparison of the number rules with number 1 and number 2, as
    // stated with the is flag set and negated with it clear.
    bool DoesDataPassThisRule(int32_t number) const;
    // P, " [is]"/" [is not]", the operator piece with the numbers; every
    // "%5" of that text becomes " from [%1 : %2]"; then " from [", the
    // configuration name, " : ", its database name and "]".
    CKRString GetSummaryText(const CKRString& prefix, unsigned char showTime) const override;

    int32_t m_nNumber1 = 0;      // the operand; the lower bound of operator 4
    int32_t m_nNumber2 = 0;      // the upper bound of operator 4
    uint8_t m_bIs = 0;           // 1 the comparison holds, 0 it does not
    int16_t m_nOperator = 1;     // 1 equal, 2 less, 3 greater, 4 between
    CSCMKRDatabaseConfiguration m_configuration;  // the database of the numbers

protected:
    void WriteOwnMembers(CKRReqBuffer& buffer) const override;
    bool ReadOwnMembers(CKRReqBuffer& buffer) override;
    bool CompareMembers(const CSCMRule& other) const override;
};
