// CKRString storage, construction, assignment, appending, inserting and
// byte/character positions.
#include "KRString.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "KRUtf8.h"

namespace {

const char kSharedEmpty[1] = {0};
// Handed out as an empty converted form (of any unit width) when the
// conversion cache cannot be had.
const uint32_t kEmptyConvertedForm[1] = {0};

// Room for `used` bytes plus `extra` more and a terminator, or false when
// that exceeds what a 32-bit size can hold.
bool RoomFor(unsigned int used, unsigned int extra, unsigned int& total)
{
    // The sum is made in 64 bits because a 32-bit one could wrap round to a small size and pass
    // the test. With 10 bytes used and 5 extra, total becomes 16, the terminator included.
    const uint64_t want = uint64_t(used) + extra + 1;
    if (want > UINT32_MAX)
        return false;
    total = static_cast<unsigned int>(want);
    return true;
}

// True when [bytes, bytes + n) lies inside the storage [data, data + size).
bool Overlaps(const unsigned char* bytes, unsigned int n, const unsigned char* data,
              unsigned int size)
{
    // Both ranges are half open, so bytes that only touch an end of the storage do not count as
    // inside it. A null on either side overlaps nothing.
    return data && bytes && bytes < data + size && bytes + n > data;
}

template <class T>
std::string DecimalText(T value)
{
    // The longest 64-bit decimal takes 20 characters, sign included, so the conversion cannot run
    // out of room and its error code needs no check. to_chars writes no terminator, which is why
    // the result is built from its end pointer.
    char text[32];
    auto result = std::to_chars(text, text + sizeof(text), value);
    return std::string(text, result.ptr);
}

}  // namespace

// ---- Construction ------------------------------------------------------

CKRString::CKRString() : m_nByteLength(0), m_pConversionCache(nullptr) {}

static_assert(sizeof(CKRString) <= 32, "a string is made for every text of every row read: keep it small");

// Delegating to the default constructor first sets the cache pointer to null. The assignment drops
// the cache, and without that start it would delete an uninitialised pointer. The other
// constructors delegate for the same reason.
CKRString::CKRString(const CKRString& other) : CKRString()
{
    *this = other;
}

CKRString::CKRString(CKRString&& other) noexcept : CKRString()
{
    StealCKRStringFromCKRString(other);
}

CKRString::CKRString(const char* text) : CKRString()
{
    if (text)
        Initialize(text, static_cast<unsigned int>(std::strlen(text)));
}

CKRString::CKRString(const char* text, unsigned int n) : CKRString()
{
    if (text)
        Initialize(text, n);
}

CKRString::CKRString(ConstructorType type, const char* text, unsigned int n) : CKRString()
{
    // The marker for "up to the terminator" is turned into a real byte count here, once, before
    // any of the encodings is chosen.
    if (text && n == kToTerminator)
        n = static_cast<unsigned int>(std::strlen(text));
    switch (type) {
    // ASCII is a subset of UTF-8, so both types take the same path. An unknown type falls to the
    // default case and gives an empty string.
    case kConstructUTF8:
    case kConstructASCII:
        InitializeFromUTF8(text, n);
        break;
    case kConstructLatin1:
        InitializeFromLatin1(text, n);
        break;
    case kConstructLocal8Bit:
        InitializeFromLocal8Bit(text, n);
        break;
    case kConstructWindows1252:
        InitializeFromWindows1252(text, n);
        break;
    default:
        Empty(1);
        break;
    }
}

CKRString::CKRString(char c) : CKRString()
{
    *this = c;
}

CKRString::~CKRString()
{
    DropConversionCache();
}

CKRString CKRString::fromLatin1(const char* text, unsigned int n)
{
    return CKRString(kConstructLatin1, text, n);
}

CKRString CKRString::fromUTF8(const char* text, unsigned int n)
{
    return CKRString(kConstructUTF8, text, n);
}

CKRString CKRString::fromLocal8Bit(const char* text, unsigned int n)
{
    return CKRString(kConstructLocal8Bit, text, n);
}

namespace {

template <class T>
CKRString FromNumber(T value)
{
    CKRString s;
    s = value;
    return s;
}

}  // namespace

CKRString CKRString::fromULong(unsigned long value) { return FromNumber(value); }
CKRString CKRString::fromLong(long value) { return FromNumber(value); }
CKRString CKRString::fromUInt(unsigned int value) { return FromNumber(value); }
CKRString CKRString::fromInt(int value) { return FromNumber(value); }
CKRString CKRString::fromInt64(int64_t value) { return FromNumber(static_cast<long long>(value)); }
CKRString CKRString::fromUInt64(uint64_t value) { return FromNumber(static_cast<unsigned long long>(value)); }

// ---- Assignment ---------------------------------------------------------

CKRString& CKRString::operator=(const CKRString& other)
{
    // Self-assignment must stop here, before either branch below drops the cache or touches the
    // storage.
    if (&other == this)
        return *this;
    if (other.IsEmpty())
        Empty(1);
    else
        SetFromUTF8(other.m_pData, other.m_nByteLength);
    return *this;
}

CKRString& CKRString::operator=(CKRString&& other) noexcept
{
    StealCKRStringFromCKRString(other);
    return *this;
}

CKRString& CKRString::operator=(const CKRString* other)
{
    if (!other || other->IsEmpty())
        Empty(1);
    else
        *this = *other;
    return *this;
}

CKRString& CKRString::operator=(const char* text)
{
    if (!text)
        SetFromUTF8(nullptr, 0);
    else
        Initialize(text, static_cast<unsigned int>(std::strlen(text)));
    return *this;
}

CKRString& CKRString::operator=(const unsigned char* utf8)
{
    SetFromUTF8(utf8);
    return *this;
}

CKRString& CKRString::operator=(const unsigned short* ucs2)
{
    SetFromUCS2(ucs2);
    return *this;
}

namespace {

// Integers: storage of at least 32 bytes, then the decimal text.
template <class T>
void AssignDecimal(CKRString& s, T value)
{
    std::string text = DecimalText(value);
    // Reserving 32 bytes up front covers every integer type: 20 characters and a terminator need
    // 21, so the assignment that follows does not have to grow the storage again.
    s.GrowTo(32, false);
    s.SetFromUTF8(reinterpret_cast<const unsigned char*>(text.data()),
                  static_cast<unsigned int>(text.size()));
}

}  // namespace

CKRString& CKRString::operator=(long value) { AssignDecimal(*this, value); return *this; }
CKRString& CKRString::operator=(int value) { AssignDecimal(*this, value); return *this; }
CKRString& CKRString::operator=(short value) { AssignDecimal(*this, value); return *this; }
CKRString& CKRString::operator=(unsigned long value) { AssignDecimal(*this, value); return *this; }
CKRString& CKRString::operator=(unsigned int value) { AssignDecimal(*this, value); return *this; }
CKRString& CKRString::operator=(unsigned short value) { AssignDecimal(*this, value); return *this; }
CKRString& CKRString::operator=(long long value) { AssignDecimal(*this, value); return *this; }
CKRString& CKRString::operator=(unsigned long long value) { AssignDecimal(*this, value); return *this; }

CKRString& CKRString::operator=(double value)
{
    // "%f" in the C locale: six decimals, exact rounding.
    char text[512];
    auto result = std::to_chars(text, text + sizeof(text) - 1, value, std::chars_format::fixed, 6);
    size_t n = result.ec == std::errc() ? size_t(result.ptr - text) : 0;
    // Only a text with a decimal point is trimmed, so the zeros of a whole number such as "100"
    // could never be cut off. Zeros go first, then the point: 2.5 is written as "2.500000" and
    // ends as "2.5", while 100.0 goes from "100.000000" to "100." to "100". Infinity and NaN have
    // no point and stay as they are.
    if (std::memchr(text, '.', n)) {
        while (n > 0 && text[n - 1] == '0')
            --n;
        while (n > 0 && text[n - 1] == '.')
            --n;
    }
    GrowTo(512, false);
    SetFromUTF8(reinterpret_cast<const unsigned char*>(text), static_cast<unsigned int>(n));
    return *this;
}

CKRString& CKRString::operator=(char c)
{
    DropConversionCache();
    // A zero byte is the terminator, not a character, so assigning it empties the string instead
    // of storing a text of length 1.
    if (c == 0) {
        Empty(1);
        return *this;
    }
    unsigned char byte = static_cast<unsigned char>(c);
    SetFromUTF8(&byte, 1);
    return *this;
}

// Copies the source's whole storage, including what lies behind the terminator, where operator=
// copies the text bytes only. A null source releases the storage, while operator= merely empties
// the string.
void CKRString::CopyFrom(const CKRString* other)
{
    if (other == this)
        return;
    if (!other) {
        FreeString();
        return;
    }
    if (!other->m_pData) {
        // An empty source makes an empty copy, not a stale one.
        SetFromUTF8(nullptr, 0);
        return;
    }
    DropConversionCache();
    // The old contents are about to be overwritten in full, so growing need not keep them. If the
    // room cannot be had, nothing is copied and the length stays as it was.
    if (!GrowTo(other->m_nSize, false))
        return;
    std::memcpy(m_pData, other->m_pData, other->m_nSize);
    m_nByteLength = other->GetLength();
}

void CKRString::StealCKRStringFromCKRString(CKRString& other)
{
    if (&other == this)
        return;
    DropConversionCache();
    // The base moves the storage only; the length and the cache belong to this class and are moved
    // by the lines below. The own cache has to be dropped before its pointer is overwritten, or it
    // would leak.
    StealContentsFrom(other);
    m_nByteLength = other.m_nByteLength;
    m_pConversionCache = other.m_pConversionCache;
    // The source must forget the cache, since both destructors would otherwise delete the same
    // object. Its length goes to 0 to match the storage it has given away.
    other.m_nByteLength = 0;
    other.m_pConversionCache = nullptr;
}

void CKRString::StealCKRStringFromCKRBuffer(CKRBuffer& buffer)
{
    if (&buffer == this)
        return;
    StealContentsFrom(buffer);
    DropConversionCache();
    // The length of the C text, never past the storage.
    m_nByteLength = m_pData ? static_cast<unsigned int>(strnlen(reinterpret_cast<char*>(m_pData), m_nSize)) : 0;
    // strnlen returns the full size when it finds no zero byte. Four bytes "abcd" in a storage of
    // 4 give length 4: with room for a fifth byte the terminator goes to index 4, without it the
    // length drops to 3 and the terminator replaces the 'd'.
    if (m_pData && m_nByteLength == m_nSize) {
        // No terminator inside: make room for one; without that room the
        // last byte gives way to the terminator.
        if (m_nSize == UINT32_MAX || !ReAlloc(m_nSize + 1))
            --m_nByteLength;
        m_pData[m_nByteLength] = 0;
    }
}

// ---- Storage and state ---------------------------------------------------

void CKRString::DropConversionCache() const
{
    // The cache holds a converted form of the current text, so code that changes the bytes has to
    // call this or a later reader could get the form of the old text. It can be const because it
    // discards derived data only; the text is not touched.
    delete m_pConversionCache;
    m_pConversionCache = nullptr;
}

// Returns room for n bytes in the one cache a string has, marked with flag as the form about to be
// written there. Asking for another form reuses the same room, so a pointer handed out earlier
// must not be used after that. Null means that n does not fit 32 bits or that memory ran out.
unsigned char* CKRString::CacheFor(uint16_t flag, uint64_t n) const
{
    if (n > UINT32_MAX)
        return nullptr;
    if (!m_pConversionCache)
        m_pConversionCache = new (std::nothrow) ConversionCache;
    // On failure the cache is dropped altogether, so that no half-prepared one with an old flag
    // remains to be taken for a valid form.
    if (!m_pConversionCache || !m_pConversionCache->GrowTo(static_cast<unsigned int>(n), false)) {
        DropConversionCache();
        return nullptr;
    }
    m_pConversionCache->flags = flag;
    return m_pConversionCache->GetBufferPtr();
}

const void* CKRString::EmptyConvertedForm()
{
    return kEmptyConvertedForm;
}

void CKRString::ClearBuffer()
{
    Empty(1);
}

unsigned int CKRString::GetLength() const
{
    return m_nByteLength;
}

unsigned int CKRString::GetCharLength() const
{
    // The characters are counted afresh on each call by walking the bytes up to the first zero, so
    // a loop over a long text should keep the result instead of asking again.
    return CalculateCharLength(m_pData);
}

// Leaves an empty text while asking for at least n bytes of storage, so that a caller can reserve
// room in the same step. FreeString, by contrast, gives the storage back.
void CKRString::Empty(unsigned int n)
{
    DropConversionCache();
    m_nByteLength = 0;
    GrowTo(n, false);
    // The base version must be named here. This class's own ClearBuffer calls Empty, so an
    // unqualified call would recurse without end.
    CKRBuffer::ClearBuffer();
}

void CKRString::FreeString()
{
    DropConversionCache();
    m_nByteLength = 0;
    FreeBuffer();
}

bool CKRString::GrowTo(unsigned int n, bool keep)
{
    return CKRBuffer::GrowTo(n, keep);
}

const char* CKRString::GetSafeStringPtr() const
{
    return m_pData ? reinterpret_cast<const char*>(m_pData) : kSharedEmpty;
}

char CKRString::operator[](int index) const
{
    // An index equal to the length is allowed and reads the terminator. Negative indexes and those
    // beyond the length give 0 instead of reading the storage.
    if (!m_pData || index < 0 || unsigned(index) > m_nByteLength)
        return 0;
    return static_cast<char>(m_pData[index]);
}

char CKRString::operator[](short index) const
{
    return (*this)[int(index)];
}

char CKRString::operator[](unsigned int index) const
{
    if (!m_pData || index > m_nByteLength)
        return 0;
    return static_cast<char>(m_pData[index]);
}

// For callers that have written into the storage directly and now declare how long the text is.
// The storage must already hold n + 1 bytes, because the terminator is written at index n without
// growing.
void CKRString::SetTextLength(unsigned int n)
{
    DropConversionCache();
    m_nByteLength = n;
    if (m_pData)
        m_pData[n] = 0;
}

void CKRString::SetFromUTF8(const unsigned char* bytes, unsigned int n)
{
    DropConversionCache();
    if (!bytes) {
        m_nByteLength = 0;
        CKRBuffer::ClearBuffer();
        return;
    }
    // Growing without keeping the contents may discard the very bytes being assigned, for instance
    // when a string is set to a part of itself. They are copied aside first; the second call sees
    // a source outside the storage, so it goes no deeper.
    if (Overlaps(bytes, n, m_pData, m_nSize)) {
        std::string copy(reinterpret_cast<const char*>(bytes), n);
        SetFromUTF8(reinterpret_cast<const unsigned char*>(copy.data()), n);
        return;
    }
    unsigned int total = 0;
    if (!RoomFor(0, n, total) || !GrowTo(total, false))
        return;    // the old text stays
    std::memcpy(m_pData, bytes, n);
    m_pData[n] = 0;
    m_nByteLength = n;
}

void CKRString::SetFromUTF8(const unsigned char* text)
{
    SetFromUTF8(text, text ? static_cast<unsigned int>(std::strlen(reinterpret_cast<const char*>(text))) : 0);
}

void CKRString::StoreUTF8(const unsigned char* bytes, unsigned int n)
{
    SetFromUTF8(bytes, n);
}

// ---- Appending ------------------------------------------------------------

void CKRString::AppendBytes(const unsigned char* bytes, unsigned int n)
{
    if (!bytes || n == 0)
        return;
    // Growing can move the storage and leave bytes pointing at freed memory, as when a string is
    // appended to itself. The copy keeps the source valid: "abc" added to itself asks for 3 + 3 +
    // 1 = 7 bytes and gives "abcabc".
    if (Overlaps(bytes, n, m_pData, m_nSize)) {
        std::string copy(reinterpret_cast<const char*>(bytes), n);
        AppendBytes(reinterpret_cast<const unsigned char*>(copy.data()), n);
        return;
    }
    DropConversionCache();
    unsigned int total = 0;
    // When the room cannot be had, the append is skipped without a report and the text stays as it
    // was; a caller who must know can compare the length before and after.
    if (!RoomFor(m_nByteLength, n, total) || !GrowTo(total, true))
        return;
    std::memcpy(m_pData + m_nByteLength, bytes, n);
    m_nByteLength += n;
    m_pData[m_nByteLength] = 0;
}

void CKRString::AppendUTF8(const unsigned char* utf8)
{
    if (utf8)
        AppendBytes(utf8, static_cast<unsigned int>(std::strlen(reinterpret_cast<const char*>(utf8))));
}

void CKRString::Append(const char* text)
{
    Append(CKRString(text));
}

void CKRString::AppendLatin1(const char* text)
{
    // Text in another encoding is converted in a temporary string first, so the append itself
    // deals with the string's own form only. The Windows-1252, local 8-bit and UCS-2 versions work
    // the same way.
    Append(CKRString(kConstructLatin1, text));
}

void CKRString::AppendWindows1252(const char* text)
{
    Append(CKRString(kConstructWindows1252, text));
}

void CKRString::AppendLocal8Bit(const char* text)
{
    Append(CKRString(kConstructLocal8Bit, text));
}

void CKRString::AppendUCS2(const unsigned short* ucs2)
{
    CKRString converted;
    converted.SetFromUCS2(ucs2);
    Append(converted);
}

void CKRString::AppendUCS2(unsigned short unit)
{
    CKRString converted;
    converted.SetFromUCS2(&unit, 1, false);
    Append(converted);
}

void CKRString::Append(const CKRString& other)
{
    if (other.m_pData)
        AppendBytes(other.m_pData, static_cast<unsigned int>(
            strnlen(reinterpret_cast<const char*>(other.m_pData), other.m_nByteLength)));
}

void CKRString::Append(const CKRString* other)
{
    if (other)
        Append(*other);
}

void CKRString::Append(char c)
{
    // A zero byte would end the text early for readers that go by the terminator, so it is
    // ignored. Any other byte is added as it is, without conversion.
    if (c != 0) {
        unsigned char byte = static_cast<unsigned char>(c);
        AppendBytes(&byte, 1);
    }
}

void CKRString::AppendMultiple(char c, int n)
{
    // Zero and negative counts must be turned away before the cast to unsigned, which would make a
    // huge count of -1.
    if (n <= 0 || c == 0)
        return;
    DropConversionCache();
    unsigned int total = 0;
    if (!RoomFor(m_nByteLength, unsigned(n), total) || !GrowTo(total, true))
        return;
    std::memset(m_pData + m_nByteLength, static_cast<unsigned char>(c), unsigned(n));
    m_nByteLength += unsigned(n);
    m_pData[m_nByteLength] = 0;
}

CKRString& CKRString::operator+=(const char* text) { Append(text); return *this; }
CKRString& CKRString::operator+=(const CKRString& other) { Append(other); return *this; }
CKRString& CKRString::operator+=(const CKRString* other) { Append(other); return *this; }
CKRString& CKRString::operator+=(char c) { Append(c); return *this; }
CKRString& CKRString::operator+=(const unsigned char* utf8) { AppendUTF8(utf8); return *this; }
CKRString& CKRString::operator+=(const unsigned short* ucs2) { AppendUCS2(ucs2); return *this; }

namespace {

template <class T>
void AppendDecimal(CKRString& s, T value)
{
    s.Append(DecimalText(value).c_str());
}

}  // namespace

CKRString& CKRString::operator+=(long value) { AppendDecimal(*this, value); return *this; }
CKRString& CKRString::operator+=(int value) { AppendDecimal(*this, value); return *this; }
CKRString& CKRString::operator+=(short value) { AppendDecimal(*this, value); return *this; }
CKRString& CKRString::operator+=(unsigned long value) { AppendDecimal(*this, value); return *this; }
CKRString& CKRString::operator+=(unsigned int value) { AppendDecimal(*this, value); return *this; }
CKRString& CKRString::operator+=(unsigned short value) { AppendDecimal(*this, value); return *this; }

CKRString& CKRString::operator+=(double value)
{
    // "%g" in the C locale.
    char text[64];
    // One byte is held back for the terminator that to_chars does not write. Six significant
    // digits are kept here, unlike the six decimals of the assignment: 1234567.0 is appended as
    // "1.23457e+06" but assigned as "1234567".
    auto result = std::to_chars(text, text + sizeof(text) - 1, value, std::chars_format::general, 6);
    *result.ptr = 0;
    Append(text);
    return *this;
}

// ---- Inserting -------------------------------------------------------------

void CKRString::InsertBytes(const unsigned char* bytes, unsigned int n, unsigned int index)
{
    if (!bytes || n == 0)
        return;
    // The index counts bytes, and one that falls inside a character moves forward to the next
    // character, so that an insertion never splits a sequence. In the bytes 61 C3 A9 62, index 2
    // points at A9 and becomes 3.
    while (index < m_nByteLength && KRUtf8::IsContinuation(m_pData[index]))
        ++index;
    // An index at or past the end, given so or reached by the loop above, turns the insertion into
    // an append instead of an error.
    if (index >= m_nByteLength) {
        AppendBytes(bytes, n);
        return;
    }
    // Both the growing and the shifting below would disturb a source inside the own storage, so it
    // is copied aside first.
    if (Overlaps(bytes, n, m_pData, m_nSize)) {
        std::string copy(reinterpret_cast<const char*>(bytes), n);
        InsertBytes(reinterpret_cast<const unsigned char*>(copy.data()), n, index);
        return;
    }
    DropConversionCache();
    unsigned int total = 0;
    if (!RoomFor(m_nByteLength, n, total) || !GrowTo(total, true))
        return;
    // The tail moves before the new bytes go in, and the + 1 takes the terminator along, so none
    // has to be written. With length 5, index 2 and n 3, four bytes move from index 2 to 5 and the
    // gap at 2..4 is filled. The two ranges may overlap, which memmove allows and memcpy does not.
    std::memmove(m_pData + index + n, m_pData + index, m_nByteLength - index + 1);
    std::memcpy(m_pData + index, bytes, n);
    m_nByteLength += n;
}

void CKRString::InsertUTF8(const unsigned char* utf8, unsigned int index)
{
    if (utf8)
        InsertBytes(utf8, static_cast<unsigned int>(std::strlen(reinterpret_cast<const char*>(utf8))), index);
}

void CKRString::Insert(const CKRString& other, unsigned int index)
{
    // The full recorded length is inserted, whereas Append stops at the first zero byte.
    InsertBytes(other.m_pData, other.m_nByteLength, index);
}

void CKRString::Insert(const CKRString* other, unsigned int index)
{
    if (other)
        Insert(*other, index);
}

void CKRString::Insert(char c, unsigned int index)
{
    if (c != 0) {
        unsigned char byte = static_cast<unsigned char>(c);
        InsertBytes(&byte, 1, index);
    }
}

void CKRString::Insert(const char* text, unsigned int index)
{
    Insert(CKRString(text), index);
}

void CKRString::InsertLatin1(const char* text, unsigned int index)
{
    Insert(CKRString(kConstructLatin1, text), index);
}

void CKRString::InsertWindows1252(const char* text, unsigned int index)
{
    Insert(CKRString(kConstructWindows1252, text), index);
}

void CKRString::InsertLocal8Bit(const char* text, unsigned int index)
{
    Insert(CKRString(kConstructLocal8Bit, text), index);
}

void CKRString::InsertUCS2(const unsigned short* ucs2, unsigned int index)
{
    CKRString converted;
    converted.SetFromUCS2(ucs2);
    Insert(converted, index);
}

// ---- Byte and character positions ------------------------------------------

void CKRString::CalculateByteAndCharLengths(const unsigned char* text, unsigned int& bytes,
                                            unsigned int& chars)
{
    bytes = chars = 0;
    if (!text)
        return;
    for (; text[bytes]; ++bytes) {
        // Each character has exactly one byte that is not a continuation byte, so counting those
        // counts the characters. The bytes 61 C3 A9 62 give 4 bytes and 3 characters.
        if (!KRUtf8::IsContinuation(text[bytes]))
            ++chars;
    }
}

unsigned int CKRString::CalculateCharLength(const unsigned char* text)
{
    unsigned int bytes, chars;
    CalculateByteAndCharLengths(text, bytes, chars);
    return chars;
}

unsigned int CKRString::CalculateByteIndexForCharIndex(const unsigned char* text,
                                                       const unsigned int& n)
{
    if (!text)
        return 0;
    unsigned int pos = 0;
    // Each round steps over one first byte and the continuation bytes after it. The terminator is
    // no continuation byte, so the inner loop cannot pass it, and an n beyond the text gives the
    // byte length. In 61 C3 A9 62, n = 2 goes from 0 to 1 to 3.
    for (unsigned int chars = 0; chars < n && text[pos]; ++chars) {
        ++pos;
        while (KRUtf8::IsContinuation(text[pos]))
            ++pos;
    }
    return pos;
}

// Gives -1 when there is no text, when i is at or past its end, or when i falls inside a
// character.
int CKRString::CalculateCharIndexForByteIndex(const unsigned char* text, const unsigned int& i)
{
    if (!text || i >= std::strlen(reinterpret_cast<const char*>(text)))
        return -1;
    unsigned int pos = 0;
    int chars = 0;
    while (pos < i) {
        unsigned char b = text[pos];
        if (KRUtf8::IsContinuation(b)) {
            ++pos;    // stray continuation byte
            continue;
        }
        // The first byte alone tells how far to jump. In 61 C3 A9 62, i = 3 is reached by way of 1
        // and gives 2, while i = 2 is jumped over from 1 to 3 and gives -1. A sequence cut off at
        // the end cannot cause a read outside the text, since only positions below i are read.
        pos += b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        ++chars;
    }
    return pos == i ? chars : -1;
}

// ---- CKRGrowString -------------------------------------------------------------

CKRGrowString::CKRGrowString() : m_nGrowStep(512) {}

CKRGrowString::CKRGrowString(ConstructorType type, const char* text, unsigned int n)
    : m_nGrowStep(512)
{
    // Copied in here, not built by the base, so that the storage grows by
    // this class's rule.
    const CKRString converted(type, text, n);
    CKRString::operator=(converted);
}

// The base starts empty and the text is assigned in the body, for the reason given in the
// constructor above. The step starts at 512 and is not taken from other.
CKRGrowString::CKRGrowString(const CKRGrowString& other) : CKRString(), m_nGrowStep(512)
{
    CKRString::operator=(other);
}

CKRGrowString& CKRGrowString::operator=(const CKRGrowString& other)
{
    // Only the text is assigned; this string keeps its own grow step.
    CKRString::operator=(other);
    return *this;
}

bool CKRGrowString::GrowTo(unsigned int n, bool keep)
{
    // Storage that is large enough is left alone, which is what makes the spare room pay. An empty
    // string asked for 100 bytes requests 612, and later appends then fit up to 612 bytes,
    // terminator included, without a new allocation.
    if (n <= m_nSize)
        return true;
    // The step is room to spare: when it cannot be had, exactly n will do.
    const uint64_t stepped = uint64_t(n) + m_nGrowStep;
    // The sum is kept in 64 bits so that an n near the 32-bit limit skips the step instead of
    // wrapping to a small size. ReAlloc is used when the contents must survive, Alloc when they
    // may be lost.
    if (stepped <= UINT32_MAX && (keep ? ReAlloc(unsigned(stepped)) : Alloc(unsigned(stepped))))
        return true;
    return keep ? ReAlloc(n) : Alloc(n);
}
