// The user rule (CSCMUserRule, type 5) tests a user name against a list of
// names, the user who runs the query or all users; the date-time rule
// (CSCMDateTimeRule, type 6) tests a date-time against a fixed date or
// range, a day or period relative to today, or a span back from now. They
// serve custom fields of the user and date/time types, and the history-match
// rule (SCMHistoryMatchRule.h) embeds one of each to test the author and the
// date of each history event. "Now" comes from the injectable clock.
//
// Choices made here:
// - A new date-time rule starts with operator 1 (equal to), relative period
//   0 (today), unit 0 (days), amount 0 and kind 0 (all dates).
// - The this-week, this-month and this-year tests compare local calendar
//   days with local calendar days: the period runs from its first local day
//   to its last (weeks from Sunday to Saturday), whatever daylight-saving
//   change falls inside it.
// - An amount of "in the last" that cannot be negated (the lowest i32)
//   counts as the highest one.
// - The summary of any kind other than 0, 1 and 2 is the in-the-last text.
#pragma once

#include "SCMRule.h"

#include "KRStringList.h"
#include "VKDateTime.h"

#include <cstdint>

class CSCMUserRule : public CSCMRule
{
public:
    explicit CSCMUserRule(uint32_t fieldID);

    // Makes this rule a copy of other through its full stored form: every
    // member, the field id and the category.
    void CopyFrom(const CSCMUserRule& other);
    // An empty name passes in mode 2, with the all-users flag in mode 1,
    // and in mode 0 when neither flag is set and no names are held. Any
    // other name fails in mode 2; otherwise it passes when the all-users
    // flag is set or it is one of the names (letter case significant),
    // negated in mode 1. The current-user flag is resolved by the caller.
    bool DoesDataPassThisRule(const CKRString& user) const;
    // P, " [is not set]" for mode 2; else " [is] ["/" [is not] [" with the
    // current-user flag or the in-list piece without it, then
    // "<current user>", "<all users>" or the names separated by ", " ("<no
    // users>" for none), and "]".
    CKRString GetSummaryText(const CKRString& prefix, unsigned char showTime) const override;

    CKRStringList m_users;       // user names
    int16_t m_nMode = 0;         // 0 in list, 1 not in list, 2 not set
    uint8_t m_bCurrentUser = 0;  // stands for the user who runs the query
    uint8_t m_bAllUsers = 0;     // stands for every user

protected:
    void WriteOwnMembers(CKRReqBuffer& buffer) const override;
    bool ReadOwnMembers(CKRReqBuffer& buffer) override;
    bool CompareMembers(const CSCMRule& other) const override;
};

class CSCMDateTimeRule : public CSCMRule
{
public:
    // Kinds of test.
    static constexpr int16_t kAllDates = 0;
    static constexpr int16_t kFromThrough = 1;
    static constexpr int16_t kRelativePeriod = 2;
    static constexpr int16_t kInTheLast = 3;

    explicit CSCMDateTimeRule(uint32_t fieldID);

    // As CSCMUserRule::CopyFrom.
    void CopyFrom(const CSCMDateTimeRule& other);
    // Mode 2: whether date is unset. Otherwise by kind: 1 from/through,
    // 2 relative period, 3 in the last, any other kind true; every test but
    // kind 0 is negated in any mode but 0. Reads the clock once.
    bool DoesDataPassThisRule(const CVKDateTime& date) const;
    // The same, with nowLocal the current local wall-clock date-time
    // (CVKDateTime built with kDateTimeNowLocal), for callers that test many
    // dates against one moment.
    bool DoesDataPassThisRule(const CVKDateTime& date, const CVKDateTime& nowLocal) const;
    // Whether the test reads "now": the relative and in-the-last kinds,
    // except in mode 2.
    bool NeedsCurrentDateTime() const;
    // The stored values compared with the date as stored: operator 1 the
    // same day as from, 2 before from, 3 after from, 4 strictly between from
    // and through; negated the opposite (outside [from, through] for 4).
    bool DoesDataPassFromThrough(const CVKDateTime& date) const;
    // The date's local day against today (period 0), yesterday (1) or the
    // local days of this week (2), month (3) or year (any other value).
    bool DoesDataPassTodayYesterday(const CVKDateTime& date) const;
    bool DoesDataPassTodayYesterday(const CVKDateTime& date, const CVKDateTime& nowLocal) const;
    // The date's local day on or after the local day amount days, weeks,
    // months or years back from now.
    bool DoesDataPassInTheLast(const CVKDateTime& date) const;
    bool DoesDataPassInTheLast(const CVKDateTime& date, const CVKDateTime& nowLocal) const;
    // P, " [is not set]" for mode 2; else " [is]"/" [is not]" and the words
    // of the kind. Dates are shown as short local dates, with the time of
    // day where showTime asks for it (not for operator 1's date).
    CKRString GetSummaryText(const CKRString& prefix, unsigned char showTime) const override;

    CVKDateTime m_from;             // the date of kind 1
    CVKDateTime m_through;          // the second date of kind 1, operator 4
    int16_t m_nMode = 0;            // 0 is, 1 is not, 2 is not set
    int16_t m_nOperator = 1;        // kind 1: 1 equal, 2 before, 3 after, 4 between
    int16_t m_nRelativePeriod = 0;  // kind 2: 0 today, 1 yesterday, 2 week, 3 month, other year
    int16_t m_nUnit = 0;            // kind 3: 0 days, 1 weeks, 2 months, other years
    int32_t m_nAmount = 0;          // kind 3: units back from now
    int16_t m_nKind = kAllDates;    // 0 all, 1 from/through, 2 relative, 3 in the last

protected:
    void WriteOwnMembers(CKRReqBuffer& buffer) const override;
    bool ReadOwnMembers(CKRReqBuffer& buffer) override;
    bool CompareMembers(const CSCMRule& other) const override;
};
