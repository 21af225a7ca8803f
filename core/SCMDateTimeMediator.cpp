/*
 * Turns a stored choice of date and time of day into an actual date-time or into an English phrase
 * about it. In both jobs the date type picks the branch and the time type then settles the time of
 * day. Values are put together in GMT, whereas the phrases show the saved value in local time. The
 * request-buffer form serves copying too: Clone calls CopyFrom, which writes one object and reads
 * the result into another, so writer and reader must agree on the order of members.
 */
#include "SCMDateTimeMediator.h"

#include "KRReqBuffer.h"
#include "KRString.h"

#include <cctype>
#include <cstdio>
#include <memory>
#include <string>

namespace {

// A new date-time from the GMT date of one value and the GMT time of day of
// another; unset when the parts are not valid.
CVKDateTime* Combine(const CVKDateTime& date, const CVKDateTime& time)
{
    // Both values are read in GMT; mixing in a local part could pair the time of day with the
    // wrong date.
    return new CVKDateTime(date.GetBaseYearGMT(), date.GetBaseMonthGMT(), date.GetBaseDayGMT(),
                           time.GetHourInMilitaryFormatGMT(), time.GetMinuteGMT(), time.GetSecondGMT());
}

// printf-style formatting limited to 1024 characters.
template <typename... Args>
std::string Printf(const char* format, Args... args)
{
    char text[1025];
    std::snprintf(text, sizeof text, format, args...);
    return text;
}

std::string Text(const CKRString& s)
{
    return std::string(s.GetSafeStringPtr(), s.GetLength());
}

std::string Lower(std::string s)
{
    // tolower is undefined for most negative values, so bytes above 127 go through unsigned char
    // first.
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

CSCMDateTimeMediator::CSCMDateTimeMediator(enumSCMDTMediatorDateType dateType, enumSCMDTMediatorTimeType timeType,
                                           enumSCMDTMediatorRelativeOption relativeOption, int32_t relativeAmount,
                                           int32_t minutes, const CVKDateTime* saved)
    : m_eDateType(dateType),
      m_eTimeType(timeType),
      m_eRelativeOption(relativeOption),
      m_nRelativeAmount(relativeAmount),
      m_nMinutes(minutes)
{
    if (saved)
        m_savedValue.SetDateTime(*saved);
}

CSCMDateTimeMediator::~CSCMDateTimeMediator() = default;

void CSCMDateTimeMediator::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    buffer += static_cast<int>(m_eDateType);
    buffer += static_cast<int>(m_eTimeType);
    buffer += static_cast<int>(m_eRelativeOption);
    buffer += static_cast<int>(m_nRelativeAmount);
    buffer += static_cast<int>(m_nMinutes);
    buffer += m_savedValue;
}

void CSCMDateTimeMediator::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    // An unknown number is kept as it is; an unknown date type later gives a null value and an
    // empty phrase.
    m_eDateType = static_cast<enumSCMDTMediatorDateType>(buffer.GetDetailEnumAsInt());
    m_eTimeType = static_cast<enumSCMDTMediatorTimeType>(buffer.GetDetailEnumAsInt());
    m_eRelativeOption = static_cast<enumSCMDTMediatorRelativeOption>(buffer.GetDetailEnumAsInt());
    int value = 0;
    buffer.GetDetail(&value);
    m_nRelativeAmount = value;
    // Cleared again so that the relative amount cannot pass for the minutes if the next call
    // stores nothing.
    value = 0;
    buffer.GetDetail(&value);
    m_nMinutes = value;
    buffer.GetDetail(m_savedValue);
}

// Write and read are virtual, so members added by a derived class are copied too when both objects
// are of that class and it overrides the two together.
void CSCMDateTimeMediator::CopyFrom(const CSCMDateTimeMediator& other)
{
    CKRReqBuffer buffer;
    other.WriteMembersToReqBuffer(buffer);
    buffer.m_nPosition = 11;
    ReadMembersFromReqBuffer(buffer);
}

CSCMDateTimeMediator* CSCMDateTimeMediator::Clone() const
{
    // The arguments are placeholders that CopyFrom replaces. The copy is of this base class, so a
    // derived class with members of its own needs its own Clone.
    auto* copy = new CSCMDateTimeMediator(kSCMDTMediatorDateSaved, kSCMDTMediatorTimeSaved, kSCMDTMediatorDays, 0,
                                          0, nullptr);
    copy->CopyFrom(*this);
    return copy;
}

void CSCMDateTimeMediator::MoveByRelativeAmount(CVKDateTime& value) const
{
    // An option outside the four units leaves the value where it is.
    switch (m_eRelativeOption) {
    case kSCMDTMediatorYears:
        value.IncrementByYears(m_nRelativeAmount);
        break;
    case kSCMDTMediatorMonths:
        value.IncrementByMonths(m_nRelativeAmount);
        break;
    case kSCMDTMediatorWeeks:
        value.IncrementByWeeks(m_nRelativeAmount);
        break;
    case kSCMDTMediatorDays:
        value.IncrementByDays(m_nRelativeAmount);
        break;
    }
}

CVKDateTime* CSCMDateTimeMediator::CreateDefaultValueFromSavedSettings() const
{
    if (m_eDateType != kSCMDTMediatorDateSaved && m_eDateType != kSCMDTMediatorDateRelative &&
        m_eDateType != kSCMDTMediatorDateToday)
        return nullptr;
    // Read once, so the current date and the current time of day come from the same moment.
    CVKDateTime now(kDateTimeNowGMT);
    std::unique_ptr<CVKDateTime> value;
    if (m_eDateType == kSCMDTMediatorDateSaved) {
        if (m_eTimeType == kSCMDTMediatorTimeSaved) {
            value = std::make_unique<CVKDateTime>(m_savedValue);
        } else {
            // Any minutes are added to the combined date-time, not to the time of day alone; the
            // relative amount plays no part with a saved date.
            value.reset(Combine(m_savedValue, now));
            if (m_eTimeType == kSCMDTMediatorTimeRelative)
                value->IncrementByMinutes(m_nMinutes);
        }
        return value.release();
    }
    if (m_eTimeType == kSCMDTMediatorTimeSaved) {
        // Today here is the GMT date, which can differ from the local one.
        value.reset(Combine(now, m_savedValue));
    } else {
        value = std::make_unique<CVKDateTime>(now);
        if (m_eTimeType == kSCMDTMediatorTimeRelative)
            value->IncrementByMinutes(m_nMinutes);
    }
    if (m_eDateType == kSCMDTMediatorDateRelative)
        MoveByRelativeAmount(*value);
    return value.release();
}

bool CSCMDateTimeMediator::AppendSavedOrRelativeTime(std::string& result, const std::string& minutes) const
{
    if (m_eTimeType == kSCMDTMediatorTimeSaved) {
        CKRString formatted;
        m_savedValue.GetShortTimeLocal(formatted, true, false);
        result += ", " + Text(formatted);
        return true;
    }
    if (m_eTimeType == kSCMDTMediatorTimeRelative) {
        result += minutes;
        return true;
    }
    // The result is left untouched, and the caller words the current time itself because the
    // phrase differs by date type.
    return false;
}

CKRString CSCMDateTimeMediator::GenerateValueDisplayString(bool includeTime, enumSummaryContextTerm term) const
{
    bool event = term == kSummaryContextEvent;
    std::string date = event ? "Date of event" : "Current date";
    std::string time = event ? "time of event" : "current time";

    std::string minutes;
    int m = m_nMinutes;
    // Whole hours are shown as hours: 120 gives ", 2 hours from current time", 90 gives ", 90
    // minutes from current time", and 0 counts as "0 hours".
    if (m % 60 == 0) {
        const char* format = (m == 60 || m == -60) ? ", %s hour from %s" : ", %s hours from %s";
        minutes = Printf(format, std::to_string(m / 60).c_str(), time.c_str());
    } else {
        const char* format = (m == 1 || m == -1) ? ", %s minute from %s" : ", %s minutes from %s";
        minutes = Printf(format, std::to_string(m).c_str(), time.c_str());
    }

    CKRString formatted;
    std::string result;
    switch (m_eDateType) {
    case kSCMDTMediatorDateSaved:
        m_savedValue.GetShortDateLocal(formatted);
        result = Text(formatted);
        if (!includeTime)
            break;
        if (m_eTimeType == kSCMDTMediatorTimeRelative) {
            result += minutes;
        } else if (m_eTimeType == kSCMDTMediatorTimeNow) {
            result += ", " + time;
        } else {
            m_savedValue.GetShortDateTimeLocal(formatted, true, false);
            result = Text(formatted);
        }
        break;
    case kSCMDTMediatorDateRelative: {
        // The order must follow enumSCMDTMediatorRelativeOption, whose value is the index.
        static const char* const units[] = {"day", "week", "month", "year"};
        std::string unit = m_eRelativeOption >= 0 && m_eRelativeOption <= 3 ? units[m_eRelativeOption] : "";
        // Only 1 and -1 are singular, so 0 gives "0 days".
        if (m_nRelativeAmount != 1 && m_nRelativeAmount != -1)
            unit += "s";
        result = Printf("%s %s from %s", std::to_string(m_nRelativeAmount).c_str(), unit.c_str(),
                        Lower(date).c_str());
        if (!includeTime)
            break;
        if (!AppendSavedOrRelativeTime(result, minutes))
            result += ", " + time;
        break;
    }
    case kSCMDTMediatorDateToday:
        result = date;
        if (!includeTime)
            break;
        // For the current time nothing is appended and the whole phrase is replaced, giving
        // "Current date and time" rather than "Current date, current time".
        if (!AppendSavedOrRelativeTime(result, minutes))
            result = event ? "Date and time of event" : "Current date and time";
        break;
    default:
        break;
    }
    return CKRString(CKRString::kConstructUTF8, result.c_str(), 0xFFFFFFFF);
}
