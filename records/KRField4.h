// The field wrappers: every column of an xBase table is read and written
// through one of these, bound to one column of one open table by the
// generic table (CCbDbTblGeneric::InitializeFieldObject). They turn the
// kit's column bytes into the system's types and back: text as UTF-8 (or
// the local 8-bit set), cut at the column width without splitting a
// character; numbers; logical flags; date-times, dates and times in the
// 16-character form; scrambled text through EncryptString/DecryptString.
// CKRField4 serves C, N, L and T columns, CKRField4Memo memo columns (and a
// C column, as a character assignment); the pre-Unicode variants read text
// in the local 8-bit set only.
//
// A wrapper that is not bound (its column was not found, or its table was
// closed) throws the integer 1 from every typed operation; a memo wrapper
// whose memo the memo file cannot give throws the integer 2 after the
// table reported the damage (no read takes it for an empty text). Every
// typed read checks the column against what the writers store: a text
// column holds no NUL byte, a number column a whole number of its domain,
// a logical one Y y T t N n F f or blank, a date-time column null or a
// date-time, a scrambled one the scrambler's form for its pad width. A
// column outside its domain is damage: the table reports it naming row
// and column (DamagedColumn), then the integer 2 is thrown, so that no
// read takes it for a value. The table operation around it catches that
// and fails. Every write marks the table written to. Writes change the
// kit's record buffer only.
#pragma once

#include <cstdint>
#include <string>

#include "KRString.h"
#include "XBase.h"

class CCbDbTblGeneric;
class CVKBaseDateTime;
class CVKDate;
class CVKDateTime;
class CVKTime;

// Thrown by a typed operation of an unbound wrapper.
constexpr int kFieldNotBoundThrow = 1;
// Thrown by a read of a column whose stored value is damaged (reported).
constexpr int kFieldDamagedThrow = 2;

class CKRField4 : private Field4
{
public:
    CKRField4() = default;
    CKRField4(const CKRField4&) = delete;
    CKRField4& operator=(const CKRField4&) = delete;

    // C: the text, trailing blanks removed; UTF-8 when the table's Unicode
    // flag and utf8 are set, else the local 8-bit set. A NUL byte is damage.
    void GetStringFieldValue(CKRString& out, bool utf8 = true);
    // C: the UTF-8 bytes cut at the column width at a character boundary.
    // A text holding a NUL byte, which no read takes for text, is refused
    // (false, the column kept); so is it by every text write below.
    bool SetStringFieldValue(const CKRString& text);
    // The text unscrambled; damage unless it has the form the scrambler
    // gives a text padded to padWidth (IsScrambledText).
    void GetEncryptedStringFieldValue(CKRString& out, int padWidth, int level, bool utf8 = true);
    bool SetEncryptedStringFieldValue(const CKRString& text, int padWidth, int level);
    // L (or C): true when the first byte is 'Y', 'y', 'T' or 't', false
    // for 'N', 'n', 'F', 'f' and blank (and an empty C column). Any other
    // byte is damage: reported by the table, then kFieldDamagedThrow (it is
    // never read as "no"). The write is "Y" / "N".
    bool GetLogicalFieldValue();
    bool SetLogicalFieldValue(unsigned char value);
    // N (or C): the whole number the column holds in the form the writers
    // store it: right-aligned in an N column, from the first byte on in a
    // C column (an option's value). Any other text (letters, a NUL, a sign
    // out of place, a fraction, only blanks, blanks on the wrong side of
    // the digits) and a value outside minimum..maximum is damage. Without
    // a domain: the range of int16_t, and of 32-bit values signed or
    // unsigned (-2147483648 to 4294967295).
    int16_t GetShortFieldValue();
    int16_t GetShortFieldValue(int16_t minimum, int16_t maximum);
    long GetLongFieldValue();
    long GetLongFieldValue(long minimum, long maximum);
    // N: an unsigned 32-bit value (a record id of another table, a type,
    // the all-ones "none"). This system's writer stores it as it is, the
    // original 32-bit writer, whose long had 32 bits, as its signed form
    // ("-1" for 4294967295): both read as the same value.
    uint32_t GetUInt32FieldValue();
    // Right-aligned over the whole width; false when the kit refuses a
    // number wider than the column (the column is kept). A column that
    // already holds the same 32-bit value, in either writer's form, keeps
    // its bytes, so that a row rewritten unchanged stays byte for byte.
    bool SetLongFieldValue(long value);
    double GetDoubleFieldValue();
    bool SetDoubleFieldValue(double value);
    // T: null reads as an unset value (a time of -1 parts), bytes that are
    // neither null nor a date-time are damage; the write is the
    // 16-character GMT text, false when the kit refuses it.
    void GetDateTimeFieldValue(CVKDateTime& out);
    bool SetDateTimeFieldValue(const CVKBaseDateTime& value);
    void GetDateFieldValue(CVKDate& out);
    bool SetDateFieldValue(const CVKDate& value);
    void GetTimeFieldValue(CVKTime& out);
    bool SetTimeFieldValue(const CVKTime& value);
    // C: the column bytes as the kit gives them / written as they are, cut
    // at the width (null writes "").
    const char* GetRawStringFieldValue();
    bool SetRawStringFieldValue(const char* bytes);

    bool IsBound() const { return m_bBound != 0; }
    // For a domain only the table knows: reports the column of the current
    // row damaged (holds, which as CCbDbTblGeneric::DamagedColumn takes
    // them) and throws kFieldDamagedThrow.
    [[noreturn]] void Damaged(const std::string& holds, const std::string& which);

private:
    friend class CCbDbTblGeneric;
    // Binds to a column of table (null column: unbound); Unbind forgets it.
    void Bind(CCbDbTblGeneric* table, FIELD4* column);
    void Unbind();
    // Throws kFieldNotBoundThrow when unbound; a write also marks the table.
    void CheckBound();
    void CheckBoundForWrite();
    bool WriteDateTimeText(const CKRString& text16);
    // The column's whole number within minimum..maximum, else damage.
    long CheckedWhole(long minimum, long maximum);
    // Checks a T column before it is read.
    void CheckDateTime();

    CCbDbTblGeneric* m_pTable = nullptr;  // owning table, not owned
    uint8_t m_bBound = 0;                 // bound to a column of an open table
};

class CKRField4Memo : private Field4memo
{
public:
    CKRField4Memo() = default;
    CKRField4Memo(const CKRField4Memo&) = delete;
    CKRField4Memo& operator=(const CKRField4Memo&) = delete;

    // The memo text, trailing blanks removed (UTF-8 as for CKRField4).
    void GetStringFieldValue(CKRString& out, bool utf8 = true);
    // M: all bytes of the text. On a C column: padded with blanks, or cut
    // at the width at a character boundary, which returns false.
    bool SetStringFieldValue(const CKRString& text);
    void GetEncryptedStringFieldValue(CKRString& out, int padWidth, int level, bool utf8 = true);
    bool SetEncryptedStringFieldValue(const CKRString& text, int padWidth, int level);
    // The memo's length and bytes (valid until the row changes); 0 and null
    // when unbound. These two do not throw.
    unsigned long GetBinaryFieldLengh();
    const char* GetBinaryFieldPtr();
    // The bytes as the memo; null writes "".
    bool SetBinaryFieldValue(const void* bytes, unsigned long length);
    // Where the current row keeps its memo (an M column): the first block,
    // 0 for none, and the blocks the memo fills. False when no memo starts
    // where the row points (or the wrapper is unbound); does not throw.
    bool GetMemoPlace(unsigned long& block, unsigned long& blocks);
    // The memo file's block size and its next free block; false when the
    // wrapper is unbound or the table has no memo file. Does not throw.
    bool GetMemoFile(unsigned long& blockSize, unsigned long& nextFree);

    bool IsBound() const { return m_bBound != 0; }

private:
    friend class CCbDbTblGeneric;
    void Bind(CCbDbTblGeneric* table, FIELD4* column);
    void Unbind();
    void CheckBound();
    void CheckBoundForWrite();
    // The column's bytes and their count through the table, which reports
    // a damaged memo.
    const char* Text(unsigned long& length);

    CCbDbTblGeneric* m_pTable = nullptr;  // owning table, not owned
    uint8_t m_bBound = 0;                 // bound to a column of an open table
};

// Reads text in the local 8-bit set only.
class CKRPreUnicodeField4 : public CKRField4
{
public:
    void GetStringFieldValue(CKRString& out);
    void GetEncryptedStringFieldValue(CKRString& out, int padWidth, int level);
};

class CKRPreUnicodeField4Memo : public CKRField4Memo
{
public:
    void GetStringFieldValue(CKRString& out);
    void GetEncryptedStringFieldValue(CKRString& out, int padWidth, int level);
};
