/*
 * Decides whether a user name or a date-time meets a stored query condition, words that condition
 * for display, and moves it to and from a request buffer. In both rules a mode picks plain,
 * negated or not-set testing, and further members say what is compared. Date tests branch on the
 * kind, and those relative to the present take one local now, which a caller can hold fixed over
 * many dates. Copying runs through the stored form, so a rule's write and read methods must handle
 * the same members in the same order.
 */
#include "SCMUserDateTimeRules.h"

#include "SCMRecordPattern.h"
#include "SCMRuleParts.h"

#include "RecordReadHelpers.h"

#include <climits>

using namespace SCMRuleParts;

namespace
{

// Copies source into target through the full stored form (type included),
// as an embedded rule is read: the type code is read and dropped.
template <class Rule>
void CopyRule(Rule& target, const Rule& source)
{
    if (&target == &source)
        return;
    SCMRecord::RoundTrip([&source](CKRReqBuffer& b) { source.WriteMembersToReqBuffer(b); },
                         [&target](CKRReqBuffer& b) {
                             // The written form opens with the type code, which
                             // ReadMembersFromReqBuffer does not consume; without this read every
                             // later member would be taken from four bytes too early.
                             records::ReadI32(b);
                             target.ReadMembersFromReqBuffer(b);
                         });
}

// The value in local wall-clock time (unset for an unset value).
CVKDateTime LocalOf(const CVKDateTime& date)
{
    CVKDateTime local;
    date.GetDateTimeLocal(local);
    return local;
}

// Whether local falls on a day from first to last (both local days).
bool OnDaysFromThrough(const CVKDateTime& local, const CVKDateTime& first, const CVKDateTime& last)
{
    return local.HasDateGreaterThanOrEqualTo(first) && local.HasDateLessThanOrEqualTo(last);
}

// The short local date, or date and time, of value.
CKRString ShortLocalText(const CVKDateTime& value, bool withTime)
{
    CKRString text;
    if (withTime)
        value.GetShortDateTimeLocal(text, false, false);
    else
        value.GetShortDateLocal(text);
    return text;
}

} // namespace

// --- CSCMUserRule ---

CSCMUserRule::CSCMUserRule(uint32_t fieldID) : CSCMRule(eSCMRuleTypeUser, fieldID, eSCMRuleCategoryDefault) {}

void CSCMUserRule::CopyFrom(const CSCMUserRule& other)
{
    CopyRule(*this, other);
}

// Mode 1 inverts the lookup. The current-user flag is not looked at for a filled name, so the
// caller must have resolved it beforehand. With names ann and bob in mode 1, carl is not listed
// and passes, while ann fails.
bool CSCMUserRule::DoesDataPassThisRule(const CKRString& user) const
{
    if (user.IsEmpty())
    {
        if (m_nMode == 2)
            return true;
        if (m_bAllUsers != 0)
            return m_nMode == 1;
        // Without the all-users flag an empty name passes only a mode 0 rule that names nobody; a
        // mode 1 rule listing ann therefore rejects it.
        return m_nMode == 0 && m_bCurrentUser == 0 && m_users.GetCount() == 0;
    }
    if (m_nMode == 2)
        return false;
    const bool named = m_bAllUsers != 0 || m_users.IsStringInList(user, false);
    return m_nMode == 1 ? !named : named;
}

CKRString CSCMUserRule::GetSummaryText(const CKRString& prefix, unsigned char) const
{
    CKRString text(prefix);
    if (m_nMode == 2)
    {
        text += " [is not set]";
        return text;
    }
    // The current-user flag is tested before the all-users flag in both places below, so a rule
    // with both set reads as current user throughout.
    if (m_bCurrentUser != 0)
        text += m_nMode == 0 ? " [is] [" : " [is not] [";
    else
        AppendInList(text, m_nMode == 0);
    if (m_bCurrentUser != 0)
        text += "<current user>";
    else if (m_bAllUsers != 0)
        text += "<all users>";
    else
        AppendNames(text, m_users, "<no users>");
    text += "]";
    return text;
}

void CSCMUserRule::WriteOwnMembers(CKRReqBuffer& buffer) const
{
    m_users.WriteToReqBuffer(buffer);
    buffer += static_cast<short>(m_nMode);
    buffer += m_bCurrentUser;
    buffer += m_bAllUsers;
}

bool CSCMUserRule::ReadOwnMembers(CKRReqBuffer& buffer)
{
    if (!ReadStringList(buffer, m_users))
        return false;
    m_nMode = records::ReadI16(buffer);
    m_bCurrentUser = records::ReadU8(buffer);
    m_bAllUsers = records::ReadU8(buffer);
    return true;
}

bool CSCMUserRule::CompareMembers(const CSCMRule& other) const
{
    const auto& o = static_cast<const CSCMUserRule&>(other);
    if (!SameFlag(m_bCurrentUser, o.m_bCurrentUser) || !SameFlag(m_bAllUsers, o.m_bAllUsers) ||
        m_nMode != o.m_nMode || m_users.GetCount() != o.m_users.GetCount())
        return false;
    // The names themselves count only when neither flag is set, but their number was compared
    // above in any case: an all-users rule holding ann equals one holding bob, yet differs from
    // one holding both.
    return m_bCurrentUser != 0 || m_bAllUsers != 0 || SameStrings(m_users, o.m_users);
}

// --- CSCMDateTimeRule ---

CSCMDateTimeRule::CSCMDateTimeRule(uint32_t fieldID)
    : CSCMRule(eSCMRuleTypeDateTime, fieldID, eSCMRuleCategoryDefault)
{
}

void CSCMDateTimeRule::CopyFrom(const CSCMDateTimeRule& other)
{
    CopyRule(*this, other);
}

bool CSCMDateTimeRule::DoesDataPassThisRule(const CVKDateTime& date) const
{
    // The clock is read only for the kinds that need it; the others get an unset value that they
    // do not look at.
    return DoesDataPassThisRule(date, NeedsCurrentDateTime() ? CVKDateTime(kDateTimeNowLocal) : CVKDateTime());
}

bool CSCMDateTimeRule::NeedsCurrentDateTime() const
{
    return m_nMode != 2 && (m_nKind == kRelativePeriod || m_nKind == kInTheLast);
}

bool CSCMDateTimeRule::DoesDataPassThisRule(const CVKDateTime& date, const CVKDateTime& nowLocal) const
{
    if (m_nMode == 2)
        return !date.IsDateTimeSet();
    // Negation happens inside the three tests, so a kind without a test, all dates included,
    // passes in mode 0 and mode 1 alike.
    switch (m_nKind)
    {
    case kFromThrough: return DoesDataPassFromThrough(date);
    case kRelativePeriod: return DoesDataPassTodayYesterday(date, nowLocal);
    case kInTheLast: return DoesDataPassInTheLast(date, nowLocal);
    default: return true;
    }
}

bool CSCMDateTimeRule::DoesDataPassFromThrough(const CVKDateTime& date) const
{
    // Operator 1 looks at the day only, the others at the full value: with from at 5 March 10:00,
    // a date of 5 March 09:00 passes both equal and before. The two bounds of operator 4 pass in
    // neither mode, and an operator outside 1 to 4 fails in both.
    const bool negated = m_nMode != 0;
    switch (m_nOperator)
    {
    case 1: return negated ? date.HasDateNotEqualTo(m_from) : date.HasDateEqualTo(m_from);
    case 2: return negated ? date >= m_from : date < m_from;
    case 3: return negated ? date <= m_from : date > m_from;
    case 4: return negated ? (date < m_from || date > m_through) : (m_from < date && date < m_through);
    default: return false;
    }
}

bool CSCMDateTimeRule::DoesDataPassTodayYesterday(const CVKDateTime& date) const
{
    return DoesDataPassTodayYesterday(date, CVKDateTime(kDateTimeNowLocal));
}

bool CSCMDateTimeRule::DoesDataPassTodayYesterday(const CVKDateTime& date, const CVKDateTime& nowLocal) const
{
    // Both bounds are local calendar days, as the date's local day is.
    CVKDateTime first(nowLocal);
    CVKDateTime last;
    switch (m_nRelativePeriod)
    {
    case 0:
    case 1:
        if (m_nRelativePeriod == 1)
            first.IncrementByDays(-1);
        last = first;
        break;
    case 2:
        first.ChangeDayValueToFirstDayOfWeek();
        last = first;
        last.IncrementByDays(6);
        break;
    case 3:
        first.ChangeDayValueToFirstDayOfMonth();
        last = first;
        // One month on and one day back finds the last day whatever the month's length: 15
        // February 2024 gives 1 February, then 1 March, then 29 February.
        last.IncrementByMonths(1);
        last.IncrementByDays(-1);
        break;
    default:
    {
        // nowLocal already holds local wall-clock time as its base value, so its base year is the
        // local year despite the method's name.
        const short year = nowLocal.GetBaseYearGMT();
        first.SetBaseDateTime(year, 1, 1, 0u);
        last.SetBaseDateTime(year, 12, 31, 0u);
        break;
    }
    }
    // Without a current time nothing lies inside the period, so the test fails in mode 0 and
    // passes otherwise.
    const bool inside = nowLocal.IsDateTimeSet() && OnDaysFromThrough(LocalOf(date), first, last);
    return m_nMode == 0 ? inside : !inside;
}

bool CSCMDateTimeRule::DoesDataPassInTheLast(const CVKDateTime& date) const
{
    return DoesDataPassInTheLast(date, CVKDateTime(kDateTimeNowLocal));
}

bool CSCMDateTimeRule::DoesDataPassInTheLast(const CVKDateTime& date, const CVKDateTime& nowLocal) const
{
    CVKDateTime start(nowLocal);
    // Steps run backwards, so an amount of 7 becomes -7, and a negative amount moves the start
    // into the future. The lowest int has no positive counterpart, and negating it would overflow.
    const int back = m_nAmount == INT_MIN ? INT_MAX : -m_nAmount;
    switch (m_nUnit)
    {
    case 0: start.IncrementByDays(back); break;
    case 1: start.IncrementByWeeks(back); break;
    case 2: start.IncrementByMonths(back); break;
    default:
        // Whole years as twelve months each, so that February 29 steps back
        // to February 28 of a common year rather than to no date at all.
        if (back >= -9999 && back <= 9999)
            start.IncrementByMonths(12 * back);
        else
            start.IncrementByYears(back);
        break;
    }
    const CVKDateTime local = LocalOf(date);
    // There is no upper limit, so a date after now passes in mode 0 too. With now on 10 March,
    // unit 0 and amount 3, the start is 7 March: that day passes at any hour and 6 March fails.
    return m_nMode == 0 ? local.HasDateGreaterThanOrEqualTo(start) : local.HasDateLessThan(start);
}

CKRString CSCMDateTimeRule::GetSummaryText(const CKRString& prefix, unsigned char showTime) const
{
    CKRString text(prefix);
    if (m_nMode == 2)
    {
        text += " [is not set]";
        return text;
    }
    AppendIs(text, m_nMode != 0);
    switch (m_nKind)
    {
    case kAllDates:
        text += " [all dates]";
        break;
    case kFromThrough:
        switch (m_nOperator)
        {
        case 1: text += " [equal to] ["; break;
        case 2: text += " [before] ["; break;
        case 3: text += " [after] ["; break;
        default: text += " [between] ["; break;
        }
        // Operator 1 compares days alone, so its date is shown without a time whatever showTime
        // asks.
        text += ShortLocalText(m_from, m_nOperator != 1 && showTime != 0);
        text += "]";
        if (m_nOperator == 4)
        {
            text += " and [";
            text += ShortLocalText(m_through, showTime != 0);
            text += "]";
        }
        break;
    case kRelativePeriod:
        switch (m_nRelativePeriod)
        {
        case 0: text += " [today]"; break;
        case 1: text += " [yesterday]"; break;
        case 2: text += " [this week]"; break;
        case 3: text += " [this month]"; break;
        default: text += " [this year]"; break;
        }
        break;
    default:
        text += " in the last [";
        text += CKRString::fromInt(m_nAmount);
        switch (m_nUnit)
        {
        case 0: text += "] [days]"; break;
        case 1: text += "] [weeks]"; break;
        case 2: text += "] [months]"; break;
        default: text += "] [years]"; break;
        }
        break;
    }
    return text;
}

void CSCMDateTimeRule::WriteOwnMembers(CKRReqBuffer& buffer) const
{
    // Members are written whatever the kind, so the settings of kinds not in use survive storing
    // and copying.
    buffer += m_from;
    buffer += m_through;
    buffer += static_cast<short>(m_nMode);
    buffer += static_cast<short>(m_nOperator);
    buffer += static_cast<short>(m_nRelativePeriod);
    buffer += static_cast<short>(m_nUnit);
    buffer += static_cast<int>(m_nAmount);
    buffer += static_cast<short>(m_nKind);
}

bool CSCMDateTimeRule::ReadOwnMembers(CKRReqBuffer& buffer)
{
    buffer.GetDetail(m_from);
    buffer.GetDetail(m_through);
    m_nMode = records::ReadI16(buffer);
    m_nOperator = records::ReadI16(buffer);
    m_nRelativePeriod = records::ReadI16(buffer);
    m_nUnit = records::ReadI16(buffer);
    m_nAmount = records::ReadI32(buffer);
    m_nKind = records::ReadI16(buffer);
    return true;
}

bool CSCMDateTimeRule::CompareMembers(const CSCMRule& other) const
{
    const auto& o = static_cast<const CSCMDateTimeRule&>(other);
    // Members that the kind does not use count too: two all-dates rules with different amounts are
    // unequal.
    return m_nMode == o.m_nMode && m_nOperator == o.m_nOperator && m_nRelativePeriod == o.m_nRelativePeriod &&
           m_nUnit == o.m_nUnit && m_nAmount == o.m_nAmount && m_nKind == o.m_nKind && m_from == o.m_from &&
           m_through == o.m_through;
}
