// CKRString comparison and searching.
#include "KRString.h"

#include <array>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "KRUnicodeTables.h"
#include "KRUtf8.h"

namespace {

// Folds an upper-case letter to its simple lower-case form.
unsigned short FoldCase(unsigned short code)
{
    return CKRStringUnicodeTables::FoldToLowerCase(code);
}

// Next character of a text for the case-folding comparison; past the
// available bytes it is 0. Ill-formed bytes give U+FFFD and advance one.
unsigned short NextFolded(const unsigned char* text, unsigned int avail, unsigned int& pos)
{
    // Testing the end first makes every later read of text[pos] stay inside the available bytes,
    // and lets a caller keep asking past the end without moving pos.
    if (pos >= avail)
        return 0;
    // One byte below 0x80 is a whole character: its folded form is taken
    // from a table made once by the general path.
    static const std::array<unsigned short, 0x80> ascii = [] {
        std::array<unsigned short, 0x80> folded{};
        for (unsigned short c = 0; c < 0x80; ++c)
            folded[c] = FoldCase(c);
        return folded;
    }();
    // Plain ASCII takes this short way and skips decoding. A byte of 0x80 or more must not reach
    // the table, which has only 0x80 entries.
    if (text[pos] < 0x80)
        return ascii[text[pos++]];
    unsigned short code;
    int len = CKRString::UTF8CharToUCS2Char(text + pos, avail - pos, &code);
    // A negative length means the bytes were ill-formed. The decoder has already put U+FFFD in
    // code, so only the step has to be chosen here, and a step of one keeps the loop of the caller
    // moving.
    pos += len < 0 ? 1 : unsigned(len);
    return FoldCase(code);
}

const unsigned char* Bytes(const char* text)
{
    return reinterpret_cast<const unsigned char*>(text);
}

// Lower-cases n bytes of UTF-8 as MakeLower does and records, for each
// output byte, the offset of the input character it came from, so that a
// match in the lowered text maps back to the original even where lowering
// changes a character's byte length.
std::string LowerWithOrigins(const unsigned char* text, unsigned int n,
                             std::vector<unsigned int>* origins)
{
    std::string out;
    out.reserve(n);
    unsigned int pos = 0;
    while (pos < n) {
        unsigned int len = KRUtf8::SequenceLength(text[pos]);
        size_t before = out.size();
        // A character of four bytes is copied as it stands, because the UCS-2 path below would
        // turn it into U+FFFD. The length is tested against the bytes left before the sequence is
        // read.
        if (len == 4 && len <= n - pos && CKRString::IsLegalUTF8Sequence(text + pos, len)) {
            out.append(reinterpret_cast<const char*>(text + pos), len);    // no case beyond U+FFFF
        } else {
            unsigned short code;
            int used = CKRString::UTF8CharToUCS2Char(text + pos, n - pos, &code);
            len = used < 0 ? 1 : unsigned(used);
            KRUtf8::Encode(FoldCase(code), out);
        }
        // Every byte written in this round gets the same origin. A stray byte 0xFF at offset 5
        // becomes the three bytes of U+FFFD, so 5 is recorded three times.
        if (origins)
            origins->insert(origins->end(), out.size() - before, pos);
        pos += len;
    }
    return out;
}

}  // namespace

// A null buffer sorts before any other, and two nulls are equal. With n of -1 the comparison runs
// to the terminators; otherwise n limits the bytes, and when case is ignored it is counted on a
// alone. An avail of 0 asks for the length to be measured here.
int CKRString::CompareUTF8Buffers(const unsigned char* a, const unsigned char* b, int n,
                                  bool ignoreCase, unsigned int availA, unsigned int availB)
{
    if (!a)
        return b ? -1 : 0;
    if (!b)
        return 1;
    const char* ca = reinterpret_cast<const char*>(a);
    const char* cb = reinterpret_cast<const char*>(b);
    if (!ignoreCase)
        return n != -1 ? std::strncmp(ca, cb, size_t(unsigned(n))) : std::strcmp(ca, cb);
    // The added 1 counts the terminator as available, so the end of a text is read as a character
    // 0 and a shorter text sorts before a longer one that begins with it.
    if (availA == 0)
        availA = static_cast<unsigned int>(std::strlen(ca)) + 1;
    if (availB == 0)
        availB = static_cast<unsigned int>(std::strlen(cb)) + 1;
    unsigned int posA = 0, posB = 0;
    while (n == -1 || posA < unsigned(n)) {
        unsigned short codeA = NextFolded(a, availA, posA);
        unsigned short codeB = NextFolded(b, availB, posB);
        if (codeA != codeB)
            return int(codeA) - int(codeB);
        // The codes are equal at this point, so a 0 means that both texts ended together.
        if (codeA == 0)
            break;
    }
    return 0;
}

int CKRString::Compare(const CKRString& other, bool ignoreCase) const
{
    if (IsEmpty() && other.IsEmpty())
        return 0;
    return CompareUTF8Buffers(Bytes(GetSafeStringPtr()), Bytes(other.GetSafeStringPtr()), -1,
                              ignoreCase);
}

int CKRString::Compare(const unsigned char* utf8, bool ignoreCase) const
{
    return CompareUTF8Buffers(Bytes(GetSafeStringPtr()), utf8, -1, ignoreCase);
}

// The text is made into a CKRString first, so that both sides are compared as stored strings and
// not as raw input bytes. Null sorts before every string, even an empty one.
int CKRString::Compare(const char* text, bool ignoreCase) const
{
    if (!text)
        return 1;
    return Compare(CKRString(text), ignoreCase);
}

// The shorter string is the smaller one, and only strings of equal length are compared byte by
// byte. So "9" comes before "10", where a plain strcmp would put it after. This gives number order
// for plain digits without leading zeros.
int CKRString::CompareNumeric(const CKRString& other) const
{
    if (m_nByteLength == other.m_nByteLength)
        return std::strcmp(GetSafeStringPtr(), other.GetSafeStringPtr());
    return other.m_nByteLength > m_nByteLength ? -1 : 1;
}

int CKRString::LocaleAwareCompare(const CKRString& other) const
{
    // A character count that differs from the byte count shows characters of more than one byte.
    // If neither string has them, the locale is not asked and byte order decides.
    bool multiByte = GetCharLength() != m_nByteLength ||
                     other.GetCharLength() != other.m_nByteLength;
    if (!IsEmpty() && !other.IsEmpty() && multiByte) {
        // Each string keeps its own local form in its own cache.
        int result = std::strcoll(GetLocal8BitPtr(), other.GetLocal8BitPtr());
        if (result != 0)
            return result;
    }
    // This also breaks ties: strings that the locale ranks as equal but whose bytes differ still
    // get a fixed order.
    return Compare(other, false);
}

bool CKRString::CompareIgnoringLinefeedDifferences(const CKRString& a, const CKRString& b)
{
    if (a.IsEmpty() || b.IsEmpty())
        return a.IsEmpty() && b.IsEmpty();
    const char* pa = a.GetSafeStringPtr();
    const char* pb = b.GetSafeStringPtr();
    for (;;) {
        // One CR is passed over on each side before each comparison, so "a\r\nb" and "a\nb" stay
        // in step and match.
        if (*pa == '\r')
            ++pa;
        if (*pb == '\r')
            ++pb;
        if (*pa != *pb)
            return false;
        if (*pa == 0)
            break;
        ++pa;
        ++pb;
    }
    // A text that ends with a CR differs from one that does not.
    return a.m_pData[a.m_nByteLength - 1] == b.m_pData[b.m_nByteLength - 1];
}

int CKRString::stricmpLatin1(const char* a, const char* b)
{
    if (!a || !b)
        return !a ? (b ? -1 : 0) : 1;
    return strcasecmp(a, b);
}

int CKRString::strnicmpLatin1(const char* a, const char* b, int n)
{
    // The null tests come before the test of n, so a null and a real text differ even when n is 0.
    if (!a || !b)
        return !a ? (b ? -1 : 0) : 1;
    return n <= 0 ? 0 : strncasecmp(a, b, size_t(n));
}

bool CKRString::BeginsWith(const CKRString& prefix, bool ignoreCase) const
{
    if (prefix.IsEmpty())
        return true;
    return CompareUTF8Buffers(Bytes(GetSafeStringPtr()), Bytes(prefix.GetSafeStringPtr()),
                              int(prefix.m_nByteLength), ignoreCase) == 0;
}

bool CKRString::EndsWith(const CKRString& suffix, bool ignoreCase) const
{
    if (suffix.m_nByteLength > m_nByteLength)
        return false;
    unsigned int tail = m_nByteLength - suffix.m_nByteLength;
    // The tail must begin at a character start, or the suffix could match the trailing bytes of a
    // longer character. An empty suffix gives a tail equal to the length, skips this test and
    // matches.
    if (tail < m_nByteLength && KRUtf8::IsContinuation(m_pData[tail]))
        return false;
    return CompareUTF8Buffers(Bytes(GetSafeStringPtr()) + tail, Bytes(suffix.GetSafeStringPtr()),
                              int(suffix.m_nByteLength), ignoreCase) == 0;
}

// On success found receives a byte offset from the start of the whole string, not from start. On
// failure it is left untouched, and it may be null. An empty text is never found.
bool CKRString::InStr(const char* text, unsigned int start, unsigned int* found,
                      bool ignoreCase) const
{
    if (!text || !*text)
        return false;
    size_t textLength = std::strlen(text);
    if (size_t(m_nByteLength) < textLength + start)
        return false;
    // A start inside a character moves forward to the next one, so the search begins on whole
    // characters.
    while (start < m_nByteLength && KRUtf8::IsContinuation(m_pData[start]))
        ++start;
    const char* haystack = GetSafeStringPtr() + start;
    const char* match;
    unsigned int index;
    if (!ignoreCase) {
        match = std::strstr(haystack, text);
        index = match ? unsigned(match - haystack) : 0;
    } else {
        std::vector<unsigned int> origins;
        std::string rest = LowerWithOrigins(Bytes(haystack), m_nByteLength - start, &origins);
        CKRString sought(text);
        std::string lowered = LowerWithOrigins(Bytes(sought.GetSafeStringPtr()), sought.GetLength(), nullptr);
        match = std::strstr(rest.c_str(), lowered.c_str());
        // The match position counts lowered bytes and has to be mapped back. If a character of
        // three bytes lowers to one, the byte after it is at 1 in rest but came from offset 3.
        index = match ? origins[size_t(match - rest.c_str())] : 0;
    }
    if (!match)
        return false;
    if (found)
        *found = start + index;
    return true;
}

bool CKRString::InStr(const CKRString& text, unsigned int start, unsigned int* found,
                      bool ignoreCase) const
{
    return InStr(text.GetSafeStringPtr(), start, found, ignoreCase);
}

bool CKRString::InStr(const char* text, unsigned int* found, bool ignoreCase) const
{
    return InStr(text, 0u, found, ignoreCase);
}

int CKRString::Find(const CKRString& text, int start, bool ignoreCase) const
{
    if (start < 0 || unsigned(start) > m_nByteLength)
        return -1;
    unsigned int index;
    return InStr(text, unsigned(start), &index, ignoreCase) ? int(index) : -1;
}

bool CKRString::InStrReverse(char c, unsigned int* found, bool /*ignoreCase*/) const
{
    // The test reads i before lowering it, so the body sees length - 1 down to 0, and an empty
    // string never enters the loop.
    for (unsigned int i = m_nByteLength; i-- > 0;) {
        if (m_pData[i] == static_cast<unsigned char>(c)) {
            if (found)
                *found = i;
            return true;
        }
    }
    return false;
}

unsigned int CKRString::ReverseFind(char c, bool ignoreCase) const
{
    unsigned int index;
    return InStrReverse(c, &index, ignoreCase) ? index : 0xFFFFFFFFu;
}

// Bytes are compared, not characters. An ASCII c still cannot match inside a longer character,
// since all bytes of those are 0x80 or above.
unsigned int CKRString::GetCharCount(char c) const
{
    unsigned int count = 0;
    for (unsigned int i = 0; i < m_nByteLength; ++i) {
        if (m_pData[i] == static_cast<unsigned char>(c))
            ++count;
    }
    return count;
}
