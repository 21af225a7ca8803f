// CKRString operations that cut out, truncate, change case, trim white
// space, replace, split, take tokens and convert line ends.
#include "KRString.h"

#include <cstring>
#include <string>
#include <vector>

#include "KRUnicodeTables.h"
#include "KRUtf8.h"

namespace {

const unsigned char* Bytes(const char* text)
{
    return reinterpret_cast<const unsigned char*>(text);
}

// Moves a byte index forward to a character start, not past end.
unsigned int ToCharStart(const unsigned char* text, unsigned int index, unsigned int end)
{
    while (index < end && KRUtf8::IsContinuation(text[index]))
        ++index;
    return index;
}

// One character of a text: where it starts, its length and (for a
// well-formed character) its UCS-2 code.
struct CharSpan {
    unsigned int start;
    unsigned int length;
    // Set only for a well-formed character that the tables class as white space; an ill-formed
    // byte always has false here.
    bool whiteSpace;
};

// The spans follow each other without gaps and cover all n bytes. An ill-formed byte becomes a
// span of length one, so code that copies spans keeps such bytes unchanged.
std::vector<CharSpan> SplitIntoChars(const unsigned char* text, unsigned int n)
{
    std::vector<CharSpan> chars;
    unsigned int pos = 0;
    while (pos < n) {
        unsigned short code;
        int len = CKRString::UTF8CharToUCS2Char(text + pos, n - pos, &code);
        bool ws = len > 0 && CKRStringUnicodeTables::IsWhiteSpace(code);
        unsigned int step = len > 0 ? unsigned(len) : 1;
        chars.push_back({pos, step, ws});
        pos += step;
    }
    return chars;
}

}  // namespace

// ---- Cutting out ----------------------------------------------------------------

CKRString* CKRString::SubStr(unsigned int start, unsigned int length) const
{
    if (start > m_nByteLength)
        return nullptr;
    CKRString* piece = new CKRString;
    GetSubStrInto(*piece, start, length, length == 0);
    return piece;
}

void CKRString::GetSubStrInto(CKRString& out, unsigned int start, unsigned int length,
                              bool toEnd) const
{
    if (start > m_nByteLength)
        start = m_nByteLength;
    unsigned int remaining = m_nByteLength - start;
    // Comparing with what remains, instead of adding start and length, avoids an overflow when
    // length is very large.
    if (toEnd || length > remaining)
        length = remaining;
    if (length == 0) {
        out.Empty(1);
        return;
    }
    // The end is worked out from the start as given, before start itself is moved. In the other
    // order the range would slide forward and could take in a character too many.
    unsigned int end = ToCharStart(m_pData, start + length, m_nByteLength);
    start = ToCharStart(m_pData, start, m_nByteLength);
    if (start >= end) {
        out.Empty(1);
        return;
    }
    out.SetFromUTF8(m_pData + start, end - start);
}

// A negative start or count is taken as 0, so a negative count gives an empty string and not the
// rest of the text.
CKRString CKRString::Mid(int start, int count) const
{
    unsigned int from = start < 0 ? 0 : unsigned(start);
    unsigned int n = count < 0 ? 0 : unsigned(count);
    unsigned int remaining = from < m_nByteLength ? m_nByteLength - from : 0;
    if (n > remaining)
        n = remaining;
    // The whole text is wanted, so the string is copied without cutting.
    if (from == 0 && n == m_nByteLength)
        return *this;
    CKRString piece;
    GetSubStrInto(piece, from, n, false);
    return piece;
}

CKRString CKRString::Left(int count) const
{
    if (count < 0 || unsigned(count) < m_nByteLength)
        return Mid(0, count);
    return *this;
}

// The count is in bytes. If it begins inside a character, that character is left out, so for a
// text whose last character has two bytes Right(1) is empty.
CKRString CKRString::Right(int count) const
{
    unsigned int n = count < 0 ? 0 : unsigned(count);
    if (n > m_nByteLength)
        n = m_nByteLength;
    return Mid(int(m_nByteLength - n), int(n));
}

// ---- Truncating ----------------------------------------------------------------------

bool CKRString::TruncateAfterByte(unsigned int index)
{
    if (m_nByteLength <= index)
        return false;
    // Stepping back drops a character that the cut would split: with bytes 61 C3 A9 and index 2
    // only the first byte stays. The test above guarantees that m_pData[index] exists.
    while (index > 0 && KRUtf8::IsContinuation(m_pData[index]))
        --index;
    SetTextLength(index);
    return true;
}

bool CKRString::TruncateAfterChar(unsigned int chars)
{
    // A text never has more characters than bytes, so one with no more bytes than chars needs no
    // counting.
    if (m_nByteLength <= chars)
        return false;
    return TruncateAfterByte(CalculateByteIndexForCharIndex(m_pData, chars));
}

bool CKRString::TruncateWithEllipses(unsigned int chars)
{
    // Raising chars to at least 4 before subtracting keeps the result from wrapping below zero.
    // With 10, the first 8 characters stay; with 0 to 4, the first 2 stay.
    if (!TruncateAfterChar((chars < 4 ? 4 : chars) - 2))
        return false;
    AppendUTF8(Bytes(cszEllipsis));
    return true;
}

bool CKRString::TruncateAtFoundChar(unsigned char c, bool fromEnd, bool keepChar)
{
    unsigned int index;
    if (fromEnd) {
        if (!InStrReverse(static_cast<char>(c), &index))
            return false;
    } else {
        // The null test keeps memchr away from a string without a buffer.
        const void* hit = m_pData ? std::memchr(m_pData, c, m_nByteLength) : nullptr;
        if (!hit)
            return false;
        index = unsigned(static_cast<const unsigned char*>(hit) - m_pData);
    }
    // The byte found is at index, so keeping it makes the text one byte longer than cutting in
    // front of it.
    SetTextLength(keepChar ? index + 1 : index);
    return true;
}

// ---- Case -------------------------------------------------------------------------------

void CKRString::ChangeCase(bool toUpper)
{
    if (IsEmpty())
        return;
    // This is the category to be changed, not the one to be reached: making upper case looks for
    // lower-case letters, and the other way round. Everything else passes through as it is.
    const unsigned char wanted = toUpper ? CKRStringUnicodeTables::kLl : CKRStringUnicodeTables::kLu;
    std::vector<unsigned short> units;
    units.reserve(m_nByteLength + 1);
    unsigned int pos = 0;
    while (pos < m_nByteLength) {
        unsigned int len = KRUtf8::SequenceLength(m_pData[pos]);
        if (len == 4 && len <= m_nByteLength - pos && IsLegalUTF8Sequence(m_pData + pos, len)) {
            // Beyond U+FFFF: no case mapping; kept as a surrogate pair.
            uint32_t code = KRUtf8::Decode(m_pData + pos, len) - 0x10000;
            // After 0x10000 is taken off, the upper ten bits go into the first unit and the lower
            // ten into the second. U+1F600 leaves 0xF600 and gives 0xD83D and 0xDE00.
            units.push_back(static_cast<unsigned short>(0xD800 + (code >> 10)));
            units.push_back(static_cast<unsigned short>(0xDC00 + (code & 0x3FF)));
            pos += len;
            continue;
        }
        unsigned short code;
        int used = UTF8CharToUCS2Char(m_pData + pos, m_nByteLength - pos, &code);
        // An ill-formed byte has given U+FFFD in code, so it is stored as that character and the
        // next byte is tried.
        pos += used < 0 ? 1 : unsigned(used);
        if (CKRStringUnicodeTables::GetCategory(code) == wanted) {
            // A mapping of 0 means that the letter has no counterpart, and it stays as it is.
            unsigned short mapped = CKRStringUnicodeTables::GetCaseMapping(code);
            if (mapped)
                code = mapped;
        }
        units.push_back(code);
    }
    // The text is rebuilt from the separate list, since a mapped letter may need a different
    // number of bytes than the old one.
    SetFromUCS2(units.data(), static_cast<unsigned int>(units.size()), false);
}

void CKRString::MakeUpper()
{
    ChangeCase(true);
}

void CKRString::MakeLower()
{
    ChangeCase(false);
}

// ---- White space ------------------------------------------------------------------------

void CKRString::TrimLeft()
{
    unsigned int pos = 0;
    while (pos < m_nByteLength) {
        unsigned short code;
        int len = UTF8CharToUCS2Char(m_pData + pos, m_nByteLength - pos, &code);
        // An ill-formed byte ends the trimming, just as a visible character does.
        if (len < 0 || !CKRStringUnicodeTables::IsWhiteSpace(code))
            break;
        pos += unsigned(len);
    }
    if (pos == 0)
        return;
    // Source and target overlap, so this must be memmove. The length is set afterwards, because
    // the move still needs the old one.
    std::memmove(m_pData, m_pData + pos, m_nByteLength - pos);
    SetTextLength(m_nByteLength - pos);
}

void CKRString::TrimRight()
{
    unsigned int end = m_nByteLength;
    while (end > 0) {
        // Step back to the start of the last well-formed character.
        unsigned int start = end;
        unsigned short code = 0;
        bool found = false;
        // UTF-8 cannot be decoded backwards, so one to four bytes are tried until a sequence uses
        // up exactly the bytes taken. For a final E2 80 83 the tries with one and two bytes fail
        // and the third finds U+2003.
        for (unsigned int back = 1; back <= 4 && back <= end && !found; ++back) {
            start = end - back;
            found = UTF8CharToUCS2Char(m_pData + start, back, &code) == int(back);
        }
        // Either the last bytes are ill-formed or the last character is visible; both end the
        // trimming.
        if (!found || !CKRStringUnicodeTables::IsWhiteSpace(code))
            break;
        end = start;
    }
    if (end != m_nByteLength)
        SetTextLength(end);
}

void CKRString::StripWhiteSpace()
{
    // Trimming the right end first leaves TrimLeft fewer bytes to move.
    TrimRight();
    TrimLeft();
}

void CKRString::RemoveExtraneousWhiteSpace()
{
    std::vector<CharSpan> chars = SplitIntoChars(m_pData, m_nByteLength);
    std::string out;
    out.reserve(m_nByteLength);
    bool dropped = false;
    for (size_t i = 0; i < chars.size(); ++i) {
        // A white-space character is dropped when another follows it, so "a \t\nb" becomes "a\nb":
        // the run shrinks to its last character, which is not turned into a space.
        if (chars[i].whiteSpace && i + 1 < chars.size() && chars[i + 1].whiteSpace) {
            dropped = true;    // only the last character of a run stays
            continue;
        }
        out.append(reinterpret_cast<const char*>(m_pData + chars[i].start), chars[i].length);
    }
    // A text without such runs is not stored again.
    if (dropped)
        SetFromUTF8(Bytes(out.data()), static_cast<unsigned int>(out.size()));
}

void CKRString::TrimLeftAscii(const char* set)
{
    if (!set || IsEmpty())
        return;
    unsigned int pos = 0;
    // Bytes are matched one at a time, so set is meant to hold single-byte characters.
    while (pos < m_nByteLength && std::strchr(set, m_pData[pos]))
        ++pos;
    if (pos == 0)
        return;
    std::memmove(m_pData, m_pData + pos, m_nByteLength - pos);
    SetTextLength(m_nByteLength - pos);
}

void CKRString::TrimRightAscii(const char* set)
{
    if (!set || IsEmpty())
        return;
    unsigned int end = m_nByteLength;
    while (end > 0 && std::strchr(set, m_pData[end - 1]))
        --end;
    if (end != m_nByteLength)
        SetTextLength(end);
}

// ---- Replacing -------------------------------------------------------------------------------

bool CKRString::ReplaceChar(char from, char to, bool /*ignoreCase*/)
{
    bool replaced = false;
    for (unsigned int i = 0; i < m_nByteLength; ++i) {
        if (m_pData[i] == static_cast<unsigned char>(from)) {
            m_pData[i] = static_cast<unsigned char>(to);
            replaced = true;
        }
    }
    if (replaced) {
        // Bytes were changed in place, so a converted form made earlier no longer fits the text.
        DropConversionCache();
        // Writing a 0 ends the text early, and the length must follow the first terminator.
        if (to == 0)
            m_nByteLength = static_cast<unsigned int>(std::strlen(GetSafeStringPtr()));
    }
    return replaced;
}

bool CKRString::ReplaceChar(const char* set, char to)
{
    if (!set)
        return false;
    // A continuation byte in set shows a character of more than one byte. Matching its bytes
    // singly would damage other characters that share them, so the whole call is refused.
    for (const char* s = set; *s; ++s) {
        if (KRUtf8::IsContinuation(static_cast<unsigned char>(*s)))
            return false;
    }
    bool replaced = false;
    for (unsigned int i = 0; i < m_nByteLength; ++i) {
        // The test for 0 is needed because strchr also finds the terminator of set, which would
        // make a 0 byte count as a match.
        if (m_pData[i] != 0 && std::strchr(set, m_pData[i])) {
            m_pData[i] = static_cast<unsigned char>(to);
            replaced = true;
        }
    }
    if (replaced) {
        DropConversionCache();
        if (to == 0)
            m_nByteLength = static_cast<unsigned int>(std::strlen(GetSafeStringPtr()));
    }
    return replaced;
}

bool CKRString::ReplaceCharSequence(const char* find, const char* replace, int max)
{
    if (!find || !*find || !m_pData)
        return false;
    if (!replace)
        replace = "";
    const size_t findLength = std::strlen(find);
    const size_t replaceLength = std::strlen(replace);
    // A max below 1 means no limit.
    const unsigned int limit = max < 1 ? 0xFFFFFFFFu : unsigned(max);
    char* text = reinterpret_cast<char*>(m_pData);

    if (replaceLength <= findLength) {
        // In place: the text only shrinks.
        unsigned int count = 0;
        size_t length = m_nByteLength;
        char* at = text;
        while (count < limit && (at = std::strstr(at, find)) != nullptr) {
            // The number of bytes behind the match. For "aXXb" with "XX" replaced by "-", it is 4
            // - 1 - 2 = 1; the move below then takes two bytes, since the terminator has to come
            // along for the next strstr.
            size_t tail = length - size_t(at - text) - findLength;
            std::memcpy(at, replace, replaceLength);
            std::memmove(at + replaceLength, at + findLength, tail + 1);
            length -= findLength - replaceLength;
            // Going on behind the inserted text keeps it from being searched, so a replacement
            // that contains find cannot be replaced again.
            at += replaceLength;
            ++count;
        }
        if (count > 0)
            SetTextLength(static_cast<unsigned int>(length));
        return false;
    }

    std::string out;
    // There can be at most length / findLength matches, so this is room enough. For 9 bytes, a
    // find of 2 and a replacement of 3 it reserves 4 * 3 + 9 + 1 = 22.
    out.reserve(m_nByteLength / findLength * replaceLength + m_nByteLength + 1);
    unsigned int count = 0;
    const char* from = text;
    const char* at;
    while (count < limit && (at = std::strstr(from, find)) != nullptr) {
        out.append(from, size_t(at - from));
        out.append(replace, replaceLength);
        from = at + findLength;
        ++count;
    }
    if (count == 0)
        return false;
    out.append(from);
    SetFromUTF8(Bytes(out.data()), static_cast<unsigned int>(out.size()));
    return true;
}

void CKRString::ReplaceCharsAtByte(unsigned int start, unsigned int count,
                                   const CKRString& replacement)
{
    if (start > m_nByteLength)
        start = m_nByteLength;
    if (count > m_nByteLength - start)
        count = m_nByteLength - start;
    // The result is built apart and assigned last, so replacement may be this very string. A
    // character that start falls into stays whole in front of the replacement, because
    // GetSubStrInto rounds the end of the first part forward.
    CKRString result;
    CKRString after;
    GetSubStrInto(result, 0, start, false);
    GetSubStrInto(after, start + count, 0, true);
    result.Append(replacement);
    result.Append(after);
    *this = result;
}

void CKRString::ReplaceCharsAtChar(unsigned int start, unsigned int count,
                                   const CKRString& replacement)
{
    unsigned int byteStart = CalculateByteIndexForCharIndex(m_pData, start);
    // If the sum wraps round, the largest index is used instead. Otherwise the end could come
    // before the start and the subtraction below would give a huge count.
    unsigned int chars = start + count < start ? 0xFFFFFFFFu : start + count;
    unsigned int byteEnd = CalculateByteIndexForCharIndex(m_pData, chars);
    ReplaceCharsAtByte(byteStart, byteEnd - byteStart, replacement);
}

// ---- Splitting ---------------------------------------------------------------------------------

bool CKRString::SplitStringAt(const CKRString& sep, CKRString& before, CKRString& after) const
{
    unsigned int index;
    if (!InStr(sep, 0, &index, false))
        return false;
    // Computed first: before or after may be this string.
    CKRString head, tail;
    GetSubStrInto(head, 0, index, false);
    GetSubStrInto(tail, index + sep.m_nByteLength, 0, true);
    before.StealCKRStringFromCKRString(head);
    after.StealCKRStringFromCKRString(tail);
    return true;
}

bool CKRString::SplitStringAt(char sep, CKRString& before, CKRString& after) const
{
    return SplitStringAt(CKRString(sep), before, after);
}

// Empty pieces are skipped, so "a,,b" gives only "a" and "b". A piece exists only during the call
// to take, which must copy what it wants to keep and must not change this string, as the scan
// holds pointers into it.
void CKRString::ForEachSplitPiece(const CKRString& sep,
                                  const std::function<void(const CKRString&)>& take) const
{
    if (IsEmpty())
        return;
    if (sep.IsEmpty()) {
        take(*this);
        return;
    }
    const char* text = GetSafeStringPtr();
    const char* from = text;
    for (;;) {
        const char* at = std::strstr(from, sep.GetSafeStringPtr());
        // Behind the last separator the piece runs to the end of the text.
        const char* end = at ? at : text + m_nByteLength;
        if (end > from) {
            CKRString piece;
            piece.SetFromUTF8(Bytes(from), unsigned(end - from));
            take(piece);
        }
        if (!at)
            break;
        from = at + sep.m_nByteLength;
    }
}

// ---- Tokens and lines ----------------------------------------------------------------------------

void CKRString::ScanFrom(const char* text, bool allowBlanks, ConstructorType type)
{
    Empty(1);
    if (!text || !*text)
        return;
    while (*text == ' ')
        ++text;
    unsigned int n = 0;
    while (text[n] != 0 && text[n] != '\n' && (allowBlanks || text[n] != ' '))
        ++n;
    switch (type) {
    case kConstructUTF8:
        SetFromUTF8(Bytes(text), n);
        break;
    case kConstructLatin1:
        SetFromLatin1(text, n);
        break;
    case kConstructWindows1252:
        SetFromWindows1252(text, n);
        break;
    case kConstructLocal8Bit:
        SetFromLocal8Bit(text, n);
        break;
    default:
        // With no known encoding named, Initialize judges it from the bytes of the token.
        Initialize(text, n);
        break;
    }
}

bool CKRString::CR_LFtoCR()
{
    if (IsEmpty())
        return true;
    return ReplaceCharSequence("\r\n", "\r", 0);
}

void CKRString::CRtoCR_LF()
{
    if (IsEmpty())
        return;
    std::string out;
    out.reserve(m_nByteLength + m_nByteLength / 8 + 2);
    // Each lone CR or LF and each CR LF pair becomes one CR LF, so "a\rb\nc\r\n" becomes
    // "a\r\nb\r\nc\r\n".
    for (unsigned int i = 0; i < m_nByteLength; ++i) {
        unsigned char b = m_pData[i];
        if (b == '\r') {
            out += "\r\n";
            // The LF of an existing pair is skipped here, or it would be taken for a line end of
            // its own and doubled.
            if (i + 1 < m_nByteLength && m_pData[i + 1] == '\n')
                ++i;
        } else if (b == '\n') {
            out += "\r\n";
        } else {
            out += char(b);
        }
    }
    // Every change adds a byte and none removes one, so an equal size proves that the text is
    // unchanged.
    if (out.size() != m_nByteLength)
        SetFromUTF8(Bytes(out.data()), static_cast<unsigned int>(out.size()));
}

bool CKRString::AppendDirSeperatorIfNotPresent()
{
    // Strings of fewer than two bytes are left alone, which also keeps the index of the last byte
    // valid for an empty string.
    if (m_nByteLength < 2 || m_pData[m_nByteLength - 1] == '/')
        return false;
    Append('/');
    return true;
}
