#include "KRField4.h"

#include "CbDbTblGeneric.h"
#include "KRScrambler.h"
#include "VKDate.h"
#include "VKDateTime.h"
#include "VKTime.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

namespace {

// Column bytes as a report line shows them: printable ASCII as it is, any
// other byte as \xNN, between quotes.
std::string Shown(const char* raw, size_t length)
{
    std::string shown = "\"";
    char hex[8];
    for (size_t i = 0; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(raw[i]);
        if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            shown += static_cast<char>(byte);
        } else {
            std::snprintf(hex, sizeof hex, "\\x%02X", byte);
            shown += hex;
        }
    }
    return shown + "\"";
}

// The table reports the column of its current row as damaged; then (and
// without a table) the read is refused.
[[noreturn]] void ColumnDamaged(CCbDbTblGeneric* table, FIELD4* field, const std::string& holds,
                                const std::string& which)
{
    if (table != nullptr)
        table->DamagedColumn(field, holds, which);
    throw kFieldDamagedThrow;
}

// The writers pad a text with blanks and never store a NUL byte: one in a
// column's bytes is damage.
void CheckNoNul(CCbDbTblGeneric* table, FIELD4* field, const char* raw, size_t length)
{
    const void* nul = std::memchr(raw, 0, length);
    if (nul == nullptr)
        return;
    const size_t at = static_cast<size_t>(static_cast<const char*>(nul) - raw);
    ColumnDamaged(table, field, "a NUL byte at byte " + std::to_string(at + 1) + " of " + std::to_string(length),
                  "no text (a text is padded with blanks)");
}

// A scrambled text (its bytes up to the trailing blanks) that the
// scrambler cannot have written for padWidth is damage. The bytes are not
// shown: they are a secret's scrambled form.
void CheckScrambled(CCbDbTblGeneric* table, FIELD4* field, const char* raw, size_t n, int padWidth)
{
    if (IsScrambledText(raw, n, static_cast<unsigned int>(std::max(padWidth, 0))))
        return;
    ColumnDamaged(table, field, n == 0 ? std::string("no text") : "a text of " + std::to_string(n) + " bytes",
                  "no text as the scrambler writes it for a pad width of " + std::to_string(padWidth));
}

// The column text (up to a NUL, at most length bytes) decoded as the table
// and the caller ask, trailing blanks (only ' ') removed. The string holds
// exactly the text: a user list of many rows keeps no column widths of
// blanks, and an empty text no storage at all.
// The bytes of a column's text: up to a NUL, at most length, trailing
// blanks (only ' ') removed.
size_t TextLength(const char* raw, size_t length)
{
    // Wide columns hold mostly blanks: they are passed over eight at a time.
    constexpr uint64_t kEightBlanks = 0x2020202020202020ull;
    size_t n = strnlen(raw, length);
    for (uint64_t word = 0; n >= 8 && (std::memcpy(&word, raw + n - 8, 8), word == kEightBlanks);)
        n -= 8;
    while (n > 0 && raw[n - 1] == ' ')
        --n;
    return n;
}

void DecodeColumnText(const char* raw, size_t length, const CCbDbTblGeneric* table, bool utf8, CKRString& out)
{
    const size_t n = TextLength(raw, length);
    // Set in place: a string read into row after row keeps its storage.
    if (n == 0)
        out.FreeString();
    else if (table != nullptr && table->IsUnicode() && utf8)
        out.SetFromUTF8(reinterpret_cast<const unsigned char*>(raw), static_cast<unsigned int>(n));
    else
        out.SetFromLocal8Bit(raw, static_cast<unsigned int>(n));
}

void DecodeColumnText(const char* text, const CCbDbTblGeneric* table, bool utf8, CKRString& out)
{
    DecodeColumnText(text, std::strlen(text), table, utf8, out);
}

void Unscramble(const CKRString& scrambled, int level, CKRString& out)
{
    // Copied out of the scrambler's padded result, so that the text keeps
    // no room for the padding.
    CKRString clear;
    DecryptString(scrambled.GetSafeStringPtr(), clear, level);
    out = clear;
}

// No byte of the n at raw has its high bit set; eight bytes are looked at
// at once (a scrambled column holds some eighty letters).
bool IsAscii(const char* raw, size_t n)
{
    constexpr uint64_t kHighBits = 0x8080808080808080ull;
    uint64_t seen = 0;
    size_t i = 0;
    for (uint64_t word = 0; i + 8 <= n; i += 8) {
        std::memcpy(&word, raw + i, 8);
        seen |= word;
    }
    for (; i < n; ++i)
        seen |= static_cast<unsigned char>(raw[i]);
    return (seen & kHighBits) == 0;
}

// A scrambled column's text (as DecodeColumnText takes it) unscrambled.
// The scrambler writes ASCII letters, which every decoding keeps as they
// are: such a text is unscrambled from the column's bytes where they lie,
// with no string made for it on the way (a user list unscrambles two of
// them per user); any other text is decoded first.
void UnscrambleColumnText(const char* raw, size_t length, CCbDbTblGeneric* table, FIELD4* field, bool utf8,
                          int padWidth, int level, CKRString& out)
{
    CheckNoNul(table, field, raw, length);
    const size_t n = TextLength(raw, length);
    CheckScrambled(table, field, raw, n, padWidth);
    if (IsAscii(raw, n)) {
        DecryptString(raw, n, out, level);
        return;
    }
    CKRString scrambled;
    DecodeColumnText(raw, length, table, utf8, scrambled);
    Unscramble(scrambled, level, out);
}

// A text with a NUL byte inside cannot be stored as given: the column
// reads a NUL as damage, the scrambler stops at it.
bool HoldsNul(const CKRString& text)
{
    return std::memchr(text.GetSafeStringPtr(), '\0', text.GetLength()) != nullptr;
}

CKRString Scrambled(const CKRString& text, int padWidth, int level)
{
    CKRString scrambled;
    EncryptString(text.GetSafeStringPtr(), scrambled, static_cast<unsigned int>(padWidth), level);
    return scrambled;
}

// The UTF-8 bytes of text that fit in width bytes without splitting a
// character; cut tells whether any were dropped.
CKRString FittedText(const CKRString& text, unsigned long width, bool& cut)
{
    CKRString fitted(text);
    cut = fitted.GetLength() > width && fitted.TruncateAfterByte(static_cast<unsigned int>(width));
    return fitted;
}

}  // namespace

// ---------------------------------------------------------------- CKRField4

void CKRField4::Bind(CCbDbTblGeneric* table, FIELD4* column)
{
    m_pTable = table;
    field = column;
    m_bBound = column != nullptr ? 1 : 0;
}

void CKRField4::Unbind()
{
    field = nullptr;
    m_bBound = 0;
}

void CKRField4::CheckBound()
{
    if (!m_bBound || ptr() == nullptr) {
        m_bBound = 0;
        throw kFieldNotBoundThrow;
    }
}

void CKRField4::CheckBoundForWrite()
{
    CheckBound();
    if (m_pTable != nullptr)
        m_pTable->SetTableWasWrittenToFlag();
}

void CKRField4::GetStringFieldValue(CKRString& out, bool utf8)
{
    CheckBound();
    if (f4type(field) == 'T') {
        CheckDateTime();
        DecodeColumnText(str(), m_pTable, utf8, out);
        return;
    }
    // The column's own bytes, without a copy through the kit's text.
    CheckNoNul(m_pTable, field, ptr(), len());
    DecodeColumnText(ptr(), len(), m_pTable, utf8, out);
}

bool CKRField4::SetStringFieldValue(const CKRString& text)
{
    CheckBoundForWrite();
    if (HoldsNul(text))
        return false;
    bool cut = false;
    const CKRString fitted = FittedText(text, len(), cut);
    f4assignN(field, fitted.GetSafeStringPtr(), fitted.GetLength());
    return true;
}

void CKRField4::GetEncryptedStringFieldValue(CKRString& out, int padWidth, int level, bool utf8)
{
    CheckBound();
    if (f4type(field) == 'T')
        Damaged("a date-time", "no scrambled text");
    UnscrambleColumnText(ptr(), len(), m_pTable, field, utf8, padWidth, level, out);
}

bool CKRField4::SetEncryptedStringFieldValue(const CKRString& text, int padWidth, int level)
{
    CheckBound();
    return !HoldsNul(text) && SetStringFieldValue(Scrambled(text, padWidth, level));
}

bool CKRField4::GetLogicalFieldValue()
{
    CheckBound();
    // An L column's one byte; a character column's first (a NUL is damage
    // there too: the writers pad a text with blanks).
    const unsigned char first = len() == 0 ? ' ' : static_cast<unsigned char>(ptr()[0]);
    switch (first) {
    case 'Y':
    case 'y':
    case 'T':
    case 't':
        return true;
    case 'N':
    case 'n':
    case 'F':
    case 'f':
    case ' ':
        return false;
    default:
        break;
    }
    char holds[24];
    std::snprintf(holds, sizeof holds, "the byte 0x%02X", first);
    Damaged(holds, "no logical value (Y, y, T, t, N, n, F, f or blank)");
}

void CKRField4::Damaged(const std::string& holds, const std::string& which)
{
    ColumnDamaged(m_pTable, field, holds, which);
}

bool CKRField4::SetLogicalFieldValue(unsigned char value)
{
    CheckBoundForWrite();
    assign(value ? "Y" : "N");
    return true;
}

namespace {

// Why a column's text is not a whole number as the writers store it.
enum class WholeForm
{
    kSound,
    kNoNumber,       // letters, a NUL, a sign out of place, a fraction, too many digits
    kBlanksMisplaced  // only blanks, or blanks where the writers put digits
};

// The whole number a column's text holds as the writers store it: an
// optional '-' and decimal digits, with zero decimals after a point.
// A numeric (N) column holds it right-aligned: blanks before it, none
// after. A character column (an option's value) holds it from its first
// byte, blanks after it. No writer leaves the number out: a column of
// blanks only, or blanks on the wrong side of the digits, is what blanks
// written over a number leave.
WholeForm ParseStoredWhole(const char* raw, size_t length, bool rightAligned, long& value)
{
    size_t first = 0;
    size_t end = length;
    while (first < end && raw[first] == ' ')
        ++first;
    while (end > first && raw[end - 1] == ' ')
        --end;
    value = 0;
    if (first == end)
        return WholeForm::kBlanksMisplaced;
    const WholeForm blanks = (rightAligned ? end != length : first != 0) ? WholeForm::kBlanksMisplaced
                                                                          : WholeForm::kSound;
    const bool negative = raw[first] == '-';
    if (negative)
        ++first;
    const char* point = static_cast<const char*>(std::memchr(raw + first, '.', end - first));
    const size_t digitsEnd = point == nullptr ? end : static_cast<size_t>(point - raw);
    for (size_t i = digitsEnd + 1; point != nullptr && i < end; ++i)
        if (raw[i] != '0')
            return WholeForm::kNoNumber;
    if (digitsEnd == first)
        return WholeForm::kNoNumber;
    for (size_t i = first; i < digitsEnd; ++i) {
        if (raw[i] < '0' || raw[i] > '9')
            return WholeForm::kNoNumber;
        const long digit = raw[i] - '0';
        // Counted towards the negative end, which holds one more.
        if (value < (LONG_MIN + digit) / 10)
            return WholeForm::kNoNumber;
        value = value * 10 - digit;
    }
    if (!negative && value == LONG_MIN)
        return WholeForm::kNoNumber;
    if (!negative)
        value = -value;
    return blanks;
}

// The 32-bit values one 32-bit value is stored as: this system's writer
// stores an unsigned value as it is (0 to 4294967295), the original 32-bit
// writer, whose long has 32 bits, as its signed form (-2147483648 to
// 2147483647, so 4294967295 as -1). Both stand for the same value.
constexpr long kLowest32BitForm = INT32_MIN;
constexpr long kHighest32BitForm = UINT32_MAX;

bool Same32BitValue(long a, long b)
{
    return a >= kLowest32BitForm && a <= kHighest32BitForm && b >= kLowest32BitForm && b <= kHighest32BitForm &&
           static_cast<uint32_t>(a) == static_cast<uint32_t>(b);
}

}  // namespace

long CKRField4::CheckedWhole(long minimum, long maximum)
{
    CheckBound();
    const char type = f4type(field);
    if (type == 'T' || type == 'M')
        Damaged("no number", "no whole number");
    long value = 0;
    // Shown without the blanks that pad a text option's value.
    size_t shown = len();
    while (shown > 0 && ptr()[shown - 1] == ' ' && type == 'C')
        --shown;
    switch (ParseStoredWhole(ptr(), len(), type == 'N', value)) {
    case WholeForm::kSound:
        break;
    case WholeForm::kNoNumber:
        Damaged(Shown(ptr(), shown), "no whole number");
    case WholeForm::kBlanksMisplaced:
        Damaged(Shown(ptr(), type == 'N' ? len() : shown),
                type == 'N' ? "no whole number as the writers store it (digits right-aligned, no blank after them)"
                            : "no whole number as the writers store it (digits from its first byte on)");
    }
    if (value < minimum || value > maximum)
        Damaged(Shown(ptr(), shown),
                "outside the values stored there (" + std::to_string(minimum) + " to " + std::to_string(maximum) + ")");
    return value;
}

int16_t CKRField4::GetShortFieldValue()
{
    return GetShortFieldValue(INT16_MIN, INT16_MAX);
}

int16_t CKRField4::GetShortFieldValue(int16_t minimum, int16_t maximum)
{
    return static_cast<int16_t>(CheckedWhole(minimum, maximum));
}

long CKRField4::GetLongFieldValue()
{
    return GetLongFieldValue(kLowest32BitForm, kHighest32BitForm);
}

long CKRField4::GetLongFieldValue(long minimum, long maximum)
{
    return CheckedWhole(minimum, maximum);
}

uint32_t CKRField4::GetUInt32FieldValue()
{
    return static_cast<uint32_t>(CheckedWhole(kLowest32BitForm, kHighest32BitForm));
}

bool CKRField4::SetLongFieldValue(long value)
{
    CheckBoundForWrite();
    // A value the column already holds, in a form a writer stores, keeps
    // its bytes: a row rewritten unchanged stays as its writer left it
    // (the original writer's "-1" is not turned into "4294967295").
    long stored = 0;
    if (f4type(field) == 'N' && ParseStoredWhole(ptr(), len(), true, stored) == WholeForm::kSound &&
        Same32BitValue(stored, value))
        return true;
    return assignLong(value, -1, false) == 0;
}

double CKRField4::GetDoubleFieldValue()
{
    CheckBound();
    return f4double(field);
}

bool CKRField4::SetDoubleFieldValue(double value)
{
    CheckBoundForWrite();
    return assignDouble(value, -1, -1) == 0;
}

void CKRField4::CheckDateTime()
{
    if (!f4isDateTime(field))
        Damaged(Shown(ptr(), len()), "no date-time");
}

void CKRField4::GetDateTimeFieldValue(CVKDateTime& out)
{
    CheckBound();
    CheckDateTime();
    if (f4null(field)) {
        out.UnsetDateTime();
        return;
    }
    out.SetBaseDateTimeFrom16CharFormat(str(), true);
}

bool CKRField4::WriteDateTimeText(const CKRString& text16)
{
    CheckBoundForWrite();
    return f4assignDateTime(field, text16.GetSafeStringPtr()) == 0;
}

bool CKRField4::SetDateTimeFieldValue(const CVKBaseDateTime& value)
{
    CheckBound();
    CKRString text;
    value.GetDateTime16CharFormatGMT(text);
    return WriteDateTimeText(text);
}

void CKRField4::GetDateFieldValue(CVKDate& out)
{
    CheckBound();
    CheckDateTime();
    if (f4null(field)) {
        out.UnsetDateTime();
        return;
    }
    out.SetBaseDateTimeFrom16CharFormat(str(), false);
}

bool CKRField4::SetDateFieldValue(const CVKDate& value)
{
    return SetDateTimeFieldValue(value);
}

void CKRField4::GetTimeFieldValue(CVKTime& out)
{
    CheckBound();
    CheckDateTime();
    if (f4null(field)) {
        out.setHMS(-1, -1, -1, -1);
        return;
    }
    out.SetTimeFrom16CharFormat(CKRString(str()));
}

bool CKRField4::SetTimeFieldValue(const CVKTime& value)
{
    CheckBound();
    CKRString text;
    value.GetTime16CharFormat(text);
    return WriteDateTimeText(text);
}

const char* CKRField4::GetRawStringFieldValue()
{
    CheckBound();
    return str();
}

bool CKRField4::SetRawStringFieldValue(const char* bytes)
{
    CheckBoundForWrite();
    assign(bytes == nullptr ? "" : bytes);
    return true;
}

// ---------------------------------------------------------------- CKRField4Memo

void CKRField4Memo::Bind(CCbDbTblGeneric* table, FIELD4* column)
{
    m_pTable = table;
    field = column;
    m_bBound = column != nullptr ? 1 : 0;
}

void CKRField4Memo::Unbind()
{
    field = nullptr;
    m_bBound = 0;
}

void CKRField4Memo::CheckBound()
{
    // The column's own bytes (not the memo, which ptr() would read).
    if (!m_bBound || f4ptr(field) == nullptr) {
        m_bBound = 0;
        throw kFieldNotBoundThrow;
    }
}

void CKRField4Memo::CheckBoundForWrite()
{
    CheckBound();
    if (m_pTable != nullptr)
        m_pTable->SetTableWasWrittenToFlag();
}

const char* CKRField4Memo::Text(unsigned long& length)
{
    if (m_pTable != nullptr)
        return m_pTable->ReadMemoText(field, length);
    length = f4memoLen(field);
    return f4memoPtr(field);
}

void CKRField4Memo::GetStringFieldValue(CKRString& out, bool utf8)
{
    CheckBound();
    unsigned long length = 0;
    const char* bytes = Text(length);
    CheckNoNul(m_pTable, field, bytes, length);
    DecodeColumnText(bytes, length, m_pTable, utf8, out);
}

bool CKRField4Memo::SetStringFieldValue(const CKRString& text)
{
    CheckBoundForWrite();
    if (HoldsNul(text))
        return false;
    if (f4type(field) != 'M') {
        // A character column: the kit would cut inside a character.
        bool cut = false;
        const CKRString fitted = FittedText(text, f4len(field), cut);
        f4assignN(field, fitted.GetSafeStringPtr(), fitted.GetLength());
        return !cut;
    }
    return assign(text.GetSafeStringPtr(), text.GetLength()) == 0;
}

void CKRField4Memo::GetEncryptedStringFieldValue(CKRString& out, int padWidth, int level, bool utf8)
{
    CheckBound();
    unsigned long length = 0;
    const char* bytes = Text(length);
    UnscrambleColumnText(bytes, length, m_pTable, field, utf8, padWidth, level, out);
}

bool CKRField4Memo::SetEncryptedStringFieldValue(const CKRString& text, int padWidth, int level)
{
    CheckBound();
    return !HoldsNul(text) && SetStringFieldValue(Scrambled(text, padWidth, level));
}

unsigned long CKRField4Memo::GetBinaryFieldLengh()
{
    return m_bBound ? len() : 0;
}

const char* CKRField4Memo::GetBinaryFieldPtr()
{
    return m_bBound ? ptr() : nullptr;
}

bool CKRField4Memo::SetBinaryFieldValue(const void* bytes, unsigned long length)
{
    CheckBoundForWrite();
    if (bytes == nullptr)
        return assign("", 0) == 0;
    return assign(static_cast<const char*>(bytes), length) == 0;
}

bool CKRField4Memo::GetMemoPlace(unsigned long& block, unsigned long& blocks)
{
    block = 0;
    blocks = 0;
    return m_bBound && f4memoPlace(field, &block, &blocks) == kXbSuccess;
}

bool CKRField4Memo::GetMemoFile(unsigned long& blockSize, unsigned long& nextFree)
{
    blockSize = 0;
    nextFree = 0;
    return m_bBound && f4memoFile(field, &blockSize, &nextFree) == kXbSuccess;
}

// ---------------------------------------------------------------- pre-Unicode

void CKRPreUnicodeField4::GetStringFieldValue(CKRString& out)
{
    CKRField4::GetStringFieldValue(out, false);
}

void CKRPreUnicodeField4::GetEncryptedStringFieldValue(CKRString& out, int padWidth, int level)
{
    CKRField4::GetEncryptedStringFieldValue(out, padWidth, level, false);
}

void CKRPreUnicodeField4Memo::GetStringFieldValue(CKRString& out)
{
    CKRField4Memo::GetStringFieldValue(out, false);
}

void CKRPreUnicodeField4Memo::GetEncryptedStringFieldValue(CKRString& out, int padWidth, int level)
{
    CKRField4Memo::GetEncryptedStringFieldValue(out, padWidth, level, false);
}
