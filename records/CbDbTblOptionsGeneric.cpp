/*
 * Keeps program options in an xBase table, one row per option, with the option's number as record
 * ID and its value as text. The typed setters turn their value into text and pass it to
 * SetStringOptionValue, which overwrites the option's row or appends one. The getters go through
 * ReadOption, which seeks the row and runs the caller's read on it; an absent, unreadable or
 * damaged option leaves the default in place. Failed seeks and reads also set m_bDamageMet, which
 * tells damage from an option that was never stored. Setters and getters need an open table and
 * move its cursor.
 */
#include "CbDbTblOptionsGeneric.h"

#include "AdvDynamicArray.h"
#include "KRLogFront.h"
#include "KRScrambler.h"
#include "VKDate.h"
#include "VKDateTime.h"

#include <cstring>

// The row with the null name ends the list. Ten digits are enough for the largest unsigned 32-bit
// id, 4294967295. The width of OptValue must stay in step with kMostValueBytes, which limits the
// array texts.
const FIELD4INFO CCbDbTblOptionsGeneric::kStandardColumns[] = {
    {"idRecord", 'N', 10, 0, 0},
    {"OptDesc", 'C', 63, 0, 0},
    {"OptValue", 'C', 255, 0, 0},
    {nullptr, 0, 0, 0, 0},
};

// The unique setting makes a second row with the same id an error, so an option cannot end up with
// two rows.
const TAG4INFO CCbDbTblOptionsGeneric::kStandardTags[] = {
    {"tRecordId", "idRecord", nullptr, static_cast<short>(kXbErrUnique), 0},
    {nullptr, nullptr, nullptr, 0, 0},
};

namespace {

// The longest text an option value holds.
constexpr short kMostValueBytes = 255;

void Log(const char* text)
{
    LogMessage(2, text, 0, nullptr, nullptr);
}

// A value with a NUL byte inside would be stored cut there (scrambled) or
// read as damage: it is refused, with the line that says so.
bool RefusedForNul(const CKRString& value)
{
    // The search covers the string's full length, because a C string function would stop at the
    // very byte it looks for. The terminator lies outside that length, so ordinary texts pass.
    if (std::memchr(value.GetSafeStringPtr(), '\0', value.GetLength()) == nullptr)
        return false;
    Log("Could not set option value because it holds a NUL byte, which cannot be stored.");
    return true;
}

}  // namespace

// A caller's own column list replaces the standard one entirely. It must still have idRecord, on
// which the tag is built, as well as OptDesc and OptValue, which are bound by name.
bool CCbDbTblOptionsGeneric::Initialize(CCurrentDBConnectionMgr* manager, const CKRString& name,
                                        const FIELD4INFO* columns)
{
    return InitializeTblGeneric(manager, name, columns == nullptr ? kStandardColumns : columns, kStandardTags);
}

bool CCbDbTblOptionsGeneric::InitializeAllFieldObjects()
{
    // Both columns are tried before the results are combined; joining the calls with && would
    // leave the second one out of the list of missing columns when the first is absent.
    const bool description = InitializeFieldObject(m_fieldDescription, "OptDesc");
    const bool value = InitializeFieldObject(m_fieldValue, "OptValue");
    return description && value;
}

// ---------------------------------------------------------------- setters

bool CCbDbTblOptionsGeneric::AppendOption(unsigned int option, const CKRString& value, const CKRString& description)
{
    if (!StartNewRow(option)) {
        Log("Could not set option value because AppendStart failed.");
        return false;
    }
    m_fieldValue.SetStringFieldValue(value);
    m_fieldDescription.SetStringFieldValue(description);
    if (d4append(m_table.data) != 0) {
        Log("Could not set option value because Append failed.");
        return false;
    }
    return true;
}

// The common end of the typed setters. For an option that exists only the value is written, so the
// description counts only when the row is first made. Exceptions are logged here and turned into
// false.
bool CCbDbTblOptionsGeneric::SetStringOptionValue(unsigned int option, const CKRString& value,
                                                  const CKRString& description)
{
    try {
        if (RefusedForNul(value))
            return false;
        if (!m_bOpen) {
            Log("Could not set option value because table was not open.");
            return false;
        }
        bool found = false;
        if (!SeekByRecordID(option, &found)) {
            Log("Could not set option value because seek failed.");
            return false;
        }
        if (found)
            return m_fieldValue.SetStringFieldValue(value);
        return AppendOption(option, value, description);
    } catch (...) {
        LogMessageForException(2, "CCbDbTblOptionsGeneric::SetStringOptionValue", 0, nullptr, nullptr);
    }
    return false;
}

bool CCbDbTblOptionsGeneric::SetBooleanOptionValue(unsigned int option, unsigned char value,
                                                   const CKRString& description)
{
    // GetBooleanOptionValue reads these letters back as a logical value.
    return SetStringOptionValue(option, CKRString(value ? "Y" : "N"), description);
}

bool CCbDbTblOptionsGeneric::SetLongOptionValue(unsigned int option, long value, const CKRString& description)
{
    return SetStringOptionValue(option, CKRString::fromLong(value), description);
}

bool CCbDbTblOptionsGeneric::SetEncryptedStringOptionValue(unsigned int option, const CKRString& value,
                                                           const CKRString& description, int padWidth, int level)
{
    // The plain text has to be checked here: EncryptString receives a bare pointer and would stop
    // at the NUL, and the check in SetStringOptionValue sees only the scrambled text.
    if (RefusedForNul(value))
        return false;
    CKRString scrambled;
    EncryptString(value.GetSafeStringPtr(), scrambled, static_cast<unsigned int>(padWidth), level);
    return SetStringOptionValue(option, scrambled, description);
}

bool CCbDbTblOptionsGeneric::SetDateTimeOptionValue(unsigned int option, const CVKDateTime& value,
                                                    const CKRString& description)
{
    CKRString text;
    value.GetDateTime16CharFormatGMT(text);
    return SetStringOptionValue(option, text, description);
}

// A date is stored in the same 16-character form as a date with time, which is also what
// GetDateOptionValue parses.
bool CCbDbTblOptionsGeneric::SetDateOptionValue(unsigned int option, const CVKDate& value,
                                                const CKRString& description)
{
    CKRString text;
    value.GetDateTime16CharFormatGMT(text);
    return SetStringOptionValue(option, text, description);
}

bool CCbDbTblOptionsGeneric::SetArrayOptionValue(unsigned int option, const CAdvDynamicArray* value,
                                                 const CKRString& description)
{
    CKRString text;
    // The limit keeps the delimited text within the width of the OptValue column.
    ConvertArrayToDelimitedString(value, text, kMostValueBytes);
    return SetStringOptionValue(option, text, description);
}

// ---------------------------------------------------------------- getters

bool CCbDbTblOptionsGeneric::SeekOption(unsigned int option)
{
    if (!m_bOpen) {
        Log("Could not get option value because table was not open.");
        return false;
    }
    bool found = false;
    if (!SeekByRecordID(option, &found)) {
        Log("Could not get option value because seek failed.");
        m_bDamageMet = true;
        return false;
    }
    return found;
}

// Runs read only when the cursor is on the option's row. Whatever read throws ends here as false,
// so the getters can ignore the result and rely on their default.
bool CCbDbTblOptionsGeneric::ReadOption(unsigned int option, const std::function<void()>& read)
{
    try {
        if (!SeekOption(option))
            return false;
        read();
        return true;
    } catch (...) {
        // A value outside its domain was reported by the wrapper.
        m_bDamageMet = true;
    }
    return false;
}

unsigned char CCbDbTblOptionsGeneric::GetBooleanOptionValue(unsigned int option, unsigned char defaultValue)
{
    unsigned char value = defaultValue;
    // The assignment happens only after the column was read without a throw, so a damaged value
    // leaves the default standing.
    ReadOption(option, [&] { value = m_fieldValue.GetLogicalFieldValue() ? 1 : 0; });
    return value;
}

// The range applies to the stored value only; the default is returned as given, even if it lies
// outside minimum to maximum.
short CCbDbTblOptionsGeneric::GetShortOptionValue(unsigned int option, short defaultValue, short minimum,
                                                  short maximum)
{
    short value = defaultValue;
    ReadOption(option, [&] { value = m_fieldValue.GetShortFieldValue(minimum, maximum); });
    return value;
}

long CCbDbTblOptionsGeneric::GetLongOptionValue(unsigned int option, long defaultValue)
{
    long value = defaultValue;
    ReadOption(option, [&] { value = m_fieldValue.GetLongFieldValue(); });
    return value;
}

CKRString& CCbDbTblOptionsGeneric::GetStringOptionValue(unsigned int option, const CKRString& defaultValue,
                                                        CKRString& out, bool utf8)
{
    out = defaultValue;
    // The column is read into a separate string, so a read that throws halfway cannot leave part
    // of a value in out.
    CKRString value;
    if (ReadOption(option, [&] { m_fieldValue.GetStringFieldValue(value, utf8); }))
        out = value;
    return out;
}

// The caller must know that the option was stored scrambled and with which level, as the row has
// no column that says so.
CKRString& CCbDbTblOptionsGeneric::GetEncryptedStringOptionValue(unsigned int option, const CKRString& defaultValue,
                                                                 CKRString& out, int padWidth, int level, bool utf8)
{
    out = defaultValue;
    CKRString value;
    if (ReadOption(option, [&] { m_fieldValue.GetEncryptedStringFieldValue(value, padWidth, level, utf8); }))
        out = value;
    return out;
}

// The default is turned into the stored text form first, so one parse serves both cases. It
// therefore comes back only as exactly as the 16 characters can express it.
void CCbDbTblOptionsGeneric::GetDateTimeOptionValue(unsigned int option, CVKDateTime& out,
                                                    const CVKDateTime& defaultValue)
{
    CKRString defaultText, text;
    defaultValue.GetDateTime16CharFormatGMT(defaultText);
    GetStringOptionValue(option, defaultText, text, true);
    out.SetBaseDateTimeFrom16CharFormat(text.GetSafeStringPtr(), true);
}

void CCbDbTblOptionsGeneric::GetDateOptionValue(unsigned int option, CVKDate& out, const CVKDate& defaultValue)
{
    CKRString defaultText, text;
    defaultValue.GetDateTime16CharFormatGMT(defaultText);
    GetStringOptionValue(option, defaultText, text, true);
    out.SetBaseDateTimeFrom16CharFormat(text.GetSafeStringPtr(), false);
}

// For an absent or unreadable option the array is built from the default text. Nothing here keeps
// the returned pointer.
CAdvDynamicArray* CCbDbTblOptionsGeneric::GetArrayOptionValue(unsigned int option, const CKRString& defaultValue)
{
    CKRString text;
    GetStringOptionValue(option, defaultValue, text, true);
    return ConvertDelimitedStringToArray(text);
}
