// How a date-time value is to be produced when it is needed, rather than
// the value itself: a fixed date or today (possibly moved by days, weeks,
// months or years), and a fixed time of day or the current time (possibly
// moved by minutes). Date-time custom fields keep one as their default
// value and the set-field trigger action as the value to set; both store it
// in their records through its request-buffer form.
#pragma once

#include "VKDateTime.h"

#include <cstdint>
#include <string>

class CKRReqBuffer;
class CKRString;

enum enumSCMDTMediatorDateType : int32_t
{
    kSCMDTMediatorDateSaved = 0,     // the saved date
    kSCMDTMediatorDateRelative = 1,  // today moved by the relative amount
    kSCMDTMediatorDateToday = 2      // today
};

enum enumSCMDTMediatorTimeType : int32_t
{
    kSCMDTMediatorTimeSaved = 0,     // the saved time of day
    kSCMDTMediatorTimeRelative = 1,  // the current time moved by the minutes
    kSCMDTMediatorTimeNow = 2        // the current time
};

enum enumSCMDTMediatorRelativeOption : int32_t
{
    kSCMDTMediatorDays = 0,
    kSCMDTMediatorWeeks = 1,
    kSCMDTMediatorMonths = 2,
    kSCMDTMediatorYears = 3
};

// 1: the value refers to an event; anything else: the current date and time.
enum enumSummaryContextTerm : int32_t
{
    kSummaryContextCurrent = 0,
    kSummaryContextEvent = 1
};

class CSCMDateTimeMediator
{
public:
    // Stores the five settings and a copy of `saved` (unset when null).
    CSCMDateTimeMediator(enumSCMDTMediatorDateType dateType, enumSCMDTMediatorTimeType timeType,
                         enumSCMDTMediatorRelativeOption relativeOption, int32_t relativeAmount, int32_t minutes,
                         const CVKDateTime* saved);
    virtual ~CSCMDateTimeMediator();
    CSCMDateTimeMediator(const CSCMDateTimeMediator&) = delete;
    CSCMDateTimeMediator& operator=(const CSCMDateTimeMediator&) = delete;

    // Date type, time type, relative option, relative amount and minutes as
    // 4-byte integers, then the saved value's date-time form.
    virtual void ReadMembersFromReqBuffer(CKRReqBuffer& buffer);
    virtual void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const;
    // A new mediator (caller owns) holding what this one's stored form holds.
    virtual CSCMDateTimeMediator* Clone() const;
    // Takes over what `other`'s stored form holds.
    void CopyFrom(const CSCMDateTimeMediator& other);

    // The value the settings give now (caller owns; unset when the settings
    // give no valid date), or null for an unknown date type.
    CVKDateTime* CreateDefaultValueFromSavedSettings() const;
    // The English summary of the settings, e.g. "3 days from current date,
    // current time".
    CKRString GenerateValueDisplayString(bool includeTime, enumSummaryContextTerm term) const;

    const CVKDateTime& GetSavedValue() const { return m_savedValue; }
    enumSCMDTMediatorDateType GetDateType() const { return m_eDateType; }
    enumSCMDTMediatorTimeType GetTimeType() const { return m_eTimeType; }
    enumSCMDTMediatorRelativeOption GetRelativeOption() const { return m_eRelativeOption; }
    int32_t GetRelativeAmount() const { return m_nRelativeAmount; }
    int32_t GetMinutes() const { return m_nMinutes; }

private:
    // Moves `value` by the relative amount in the unit of the relative option.
    void MoveByRelativeAmount(CVKDateTime& value) const;
    // Appends the summary's time phrase for the saved time (", 10:30:00 AM")
    // or the relative minutes; false for any other time type.
    bool AppendSavedOrRelativeTime(std::string& result, const std::string& minutes) const;

    CVKDateTime m_savedValue;                           // fixed date and/or time (GMT)
    enumSCMDTMediatorDateType m_eDateType;              // which date
    enumSCMDTMediatorTimeType m_eTimeType;              // which time of day
    enumSCMDTMediatorRelativeOption m_eRelativeOption;  // unit of the relative amount
    int32_t m_nRelativeAmount;                          // units added to today
    int32_t m_nMinutes;                                 // minutes added to the current time
};
