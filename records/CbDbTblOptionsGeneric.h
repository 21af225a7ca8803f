// CCbDbTblOptionsGeneric: a generic xBase table that keeps settings as
// numbered rows. The row's record id is the option number, "OptDesc" the
// description written when the row is made, "OptValue" the value as text
// (booleans "Y"/"N", numbers in decimal, date-times in their 16-character
// GMT form, id lists as blank-separated decimals). Getters give a default
// for a missing row; setters change the value of an existing row or append
// a row with the number, value and description.
//
// Abstract: a concrete option table (the user directory's "SERVOPTN")
// calls Initialize(manager, name, columns) from its own Initialize, answers
// MemoFileUsed and names its options.
#pragma once

#include <cstdint>
#include <functional>

#include "CbDbTblGeneric.h"

class CAdvDynamicArray;
class CVKDate;
class CVKDateTime;

class CCbDbTblOptionsGeneric : public CCbDbTblGeneric
{
public:
    // "idRecord" N10, "OptDesc" C63, "OptValue" C255; "tRecordId" unique.
    static const FIELD4INFO kStandardColumns[];
    static const TAG4INFO kStandardTags[];

    using CCbDbTblGeneric::Initialize;
    // InitializeTblGeneric with the standard tags and the given columns
    // (the standard ones when null).
    bool Initialize(CCurrentDBConnectionMgr* manager, const CKRString& name, const FIELD4INFO* columns);
    // Binds "OptDesc" and "OptValue".
    bool InitializeAllFieldObjects() override;

    // Each writes the value's text form through SetStringOptionValue.
    bool SetBooleanOptionValue(unsigned int option, unsigned char value, const CKRString& description);
    bool SetLongOptionValue(unsigned int option, long value, const CKRString& description);
    // The value cut at 255 bytes at a character boundary; an existing
    // row's description is kept. A value holding a NUL byte is refused.
    // Failures are logged at level 2.
    bool SetStringOptionValue(unsigned int option, const CKRString& value, const CKRString& description);
    bool SetEncryptedStringOptionValue(unsigned int option, const CKRString& value, const CKRString& description,
                                       int padWidth, int level);
    bool SetDateTimeOptionValue(unsigned int option, const CVKDateTime& value, const CKRString& description);
    bool SetDateOptionValue(unsigned int option, const CVKDate& value, const CKRString& description);
    bool SetArrayOptionValue(unsigned int option, const CAdvDynamicArray* value, const CKRString& description);

    // The default for a missing (or only deleted) row; the default with a
    // level-2 line on a closed table or a failed seek. A value outside its
    // domain (the wrapper's checked read, and for the short form
    // minimum..maximum) is damage: reported by the table, then the default,
    // and DamageMet() tells it.
    unsigned char GetBooleanOptionValue(unsigned int option, unsigned char defaultValue);
    short GetShortOptionValue(unsigned int option, short defaultValue, short minimum = INT16_MIN,
                              short maximum = INT16_MAX);
    long GetLongOptionValue(unsigned int option, long defaultValue);
    CKRString& GetStringOptionValue(unsigned int option, const CKRString& defaultValue, CKRString& out,
                                    bool utf8 = true);
    // The default is returned as given (not unscrambled).
    CKRString& GetEncryptedStringOptionValue(unsigned int option, const CKRString& defaultValue, CKRString& out,
                                             int padWidth, int level, bool utf8 = true);
    void GetDateTimeOptionValue(unsigned int option, CVKDateTime& out, const CVKDateTime& defaultValue);
    void GetDateOptionValue(unsigned int option, CVKDate& out, const CVKDate& defaultValue);
    // A new array the caller owns.
    CAdvDynamicArray* GetArrayOptionValue(unsigned int option, const CKRString& defaultValue);

    // Whether a getter met damage (or a failed seek) since the last
    // ForgetDamage: its value is the default, not what was stored.
    bool DamageMet() const { return m_bDamageMet; }
    void ForgetDamage() { m_bDamageMet = false; }

protected:
    // Runs read on the option's row: true when it read a value; false for
    // a missing row, and (DamageMet) for a failed seek or a damaged value.
    bool ReadOption(unsigned int option, const std::function<void()>& read);

    CKRField4 m_fieldDescription;  // "OptDesc"
    CKRField4 m_fieldValue;        // "OptValue"
    bool m_bDamageMet = false;     // a getter gave its default for damage

private:
    // Positions on the option's live row: true when found. A closed table
    // or a failed seek logs at level 2 (the getters' texts); a failed seek
    // counts as damage met.
    bool SeekOption(unsigned int option);
    bool AppendOption(unsigned int option, const CKRString& value, const CKRString& description);
};
