/*
 * Builds and parses binary request messages: a fixed header (version byte, id, type, flags)
 * followed by a body of little-endian numbers and strings that carry their byte count in front.
 * Appends and reads share one position, so a buffer is either filled from the header onwards or
 * loaded and then read in the same order the fields were written. Appends pass through the growth
 * check before any byte is copied, and they throw 1 when storage cannot grow. Reads take bytes in
 * memory first and pull more from an attached file source when needed; a short read gives zero or
 * empty values, or throws 0 in strict mode. The UTF-8 flag in the header decides how text is
 * encoded and decoded.
 */
#include "KRReqBuffer.h"

#include "KRString.h"
#include "VKBaseDateTime.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <string>

namespace {

constexpr unsigned int kDefaultSize = 512;
constexpr unsigned int kDefaultStep = 1024;
// Byte offsets of the packed header fields: version in byte 0, id in 1 to 4, type in 5 and 6,
// flags in 7 to 10. The fields are unaligned, so they are accessed bytewise.
constexpr unsigned int kOffsetVersion = 0;
constexpr unsigned int kOffsetId = 1;
constexpr unsigned int kOffsetType = 5;
constexpr unsigned int kOffsetFlags = 7;

// Writes the lowest byte first whatever the host's byte order; 0x0102 with width 2 becomes 02 01.
// Bytes of value above width are dropped.
void StoreLE(unsigned char* target, uint64_t value, unsigned int width)
{
    for (unsigned int i = 0; i < width; ++i)
        target[i] = static_cast<unsigned char>(value >> (8 * i));
}

uint64_t LoadLE(const unsigned char* source, unsigned int width)
{
    uint64_t value = 0;
    // Widened before the shift, because shifting a promoted int by 32 or more would be undefined.
    for (unsigned int i = 0; i < width; ++i)
        value |= uint64_t(source[i]) << (8 * i);
    return value;
}

}  // namespace

// ---------------------------------------------------------------- construction

CKRReqBuffer::CKRReqBuffer() : CKRReqBuffer(kDefaultSize, kDefaultStep) {}

CKRReqBuffer::CKRReqBuffer(unsigned int size, unsigned int step)
{
    // One unsigned comparison tests both bounds: a step below 1025 wraps to a huge number and
    // fails like one above 0x7FFFFFFE. A step of 0 therefore becomes 1024, which keeps the
    // division in GrowForAppend valid.
    m_nGrowStep = (step - 1025u <= 0x7FFFFFFEu - 1025u) ? step : kDefaultStep;
    // The same wrap trick accepts sizes from 12 to 0x7FFFFFFE; 11 gives 512. A failed allocation
    // is not reported here, but ClearBuffer tries again for the header and throws.
    EnsureStorage((size - 12u <= 0x7FFFFFFEu - 12u) ? size : kDefaultSize, false);
    ClearBuffer();
}

CKRReqBuffer::CKRReqBuffer(unsigned int requestId, unsigned short requestType, unsigned int flags)
    : CKRReqBuffer()
{
    SetHeaderRequestId(requestId);
    SetHeaderRequestType(requestType);
    // Replaces the whole flag word, including the UTF-8 flag that ClearBuffer has just set, so the
    // caller's flags alone choose the text encoding.
    SetHeaderRequestFlags(flags);
}

CKRReqBuffer::~CKRReqBuffer() = default;

unsigned int CKRReqBuffer::Capacity() const
{
    // Asked of the allocator each time: base-class operations may replace
    // the block behind our back.
    if (!m_pData)
        return 0;
    size_t usable = malloc_usable_size(m_pData);
    return static_cast<unsigned int>(std::min<size_t>(std::max<size_t>(usable, m_nSize), UINT32_MAX));
}

// Makes the logical size m_nSize at least n; it never shrinks it. The real block may be larger, so
// many calls only raise m_nSize. With keep false the old content may be lost.
bool CKRReqBuffer::EnsureStorage(unsigned int n, bool keep)
{
    if (m_pData && m_nSize >= n)
        return true;
    if (m_pData && Capacity() >= n) {
        m_nSize = n;
        return true;
    }
    // Freed first, so that no old content is copied and both blocks need not exist at once.
    // Capacity() is then 0 and exactly n bytes are requested.
    if (!keep) {
        std::free(m_pData);
        m_pData = nullptr;
        m_nSize = 0;
    }
    // The block grows geometrically beneath the stepwise storage size, so a
    // long run of appends costs a few reallocations, not one per step.
    uint64_t want = std::max<uint64_t>(n ? n : 1, uint64_t(Capacity()) * 2);
    want = std::min<uint64_t>(want, UINT32_MAX);
    void* grown = ResizeStorage(m_pData, static_cast<size_t>(want));
    // Doubling is only a preference: with a capacity of 520 and n = 600 the first request is for
    // 1040 bytes, and if that fails 600 is tried.
    if (!grown) {
        want = n ? n : 1;
        grown = ResizeStorage(m_pData, static_cast<size_t>(want));
        if (!grown)
            return false;
    }
    m_pData = static_cast<unsigned char*>(grown);
    m_nSize = n;
    return true;
}

void CKRReqBuffer::ClearBuffer()
{
    DropFileSource();
    m_bSourceFailed = false;
    if (!EnsureStorage(kHeaderSize, true))
        throw 1;
    // Only the bytes in use are zeroed, but at least a full header; this also resets the request
    // id to 0.
    std::memset(m_pData, 0, std::max(std::min(m_nUsedLength, m_nSize), kHeaderSize));
    m_pData[kOffsetVersion] = 'g';
    StoreLE(m_pData + kOffsetType, 0, 2);
    StoreLE(m_pData + kOffsetFlags, kFlagUTF8, 4);
    m_nPosition = kHeaderSize;
    m_nUsedLength = kHeaderSize;
}

unsigned int CKRReqBuffer::GetLength() const
{
    return m_nUsedLength;
}

// ---------------------------------------------------------------- header

void CKRReqBuffer::SetHeaderRequestVersion(char version)
{
    if (EnsureStorage(kHeaderSize, true))
        m_pData[kOffsetVersion] = static_cast<unsigned char>(version);
}

void CKRReqBuffer::SetHeaderRequestId(unsigned int id)
{
    // The header setters can run before any storage exists; if none can be had, the value is
    // silently not stored.
    if (EnsureStorage(kHeaderSize, true))
        StoreLE(m_pData + kOffsetId, id, 4);
}

void CKRReqBuffer::SetHeaderRequestType(unsigned short type)
{
    if (EnsureStorage(kHeaderSize, true))
        StoreLE(m_pData + kOffsetType, type, 2);
}

void CKRReqBuffer::SetHeaderRequestFlags(unsigned int flags)
{
    if (EnsureStorage(kHeaderSize, true))
        StoreLE(m_pData + kOffsetFlags, flags, 4);
}

char CKRReqBuffer::GetHeaderRequestVersion() const
{
    return (m_pData && m_nSize >= kHeaderSize) ? static_cast<char>(m_pData[kOffsetVersion]) : '0';
}

unsigned int CKRReqBuffer::GetHeaderRequestId() const
{
    return (m_pData && m_nSize >= kHeaderSize) ? static_cast<unsigned int>(LoadLE(m_pData + kOffsetId, 4)) : 0;
}

unsigned short CKRReqBuffer::GetHeaderRequestType() const
{
    return (m_pData && m_nSize >= kHeaderSize) ? static_cast<unsigned short>(LoadLE(m_pData + kOffsetType, 2)) : 0;
}

unsigned int CKRReqBuffer::GetHeaderRequestFlags() const
{
    return (m_pData && m_nSize >= kHeaderSize) ? static_cast<unsigned int>(LoadLE(m_pData + kOffsetFlags, 4)) : 0;
}

void CKRReqBuffer::SetUTF8Encoded(bool utf8)
{
    // Read, changed and written back so that the other flags survive. Text already in the body is
    // not converted, so the encoding must be chosen before the first string is appended.
    unsigned int flags = GetHeaderRequestFlags();
    SetHeaderRequestFlags(utf8 ? (flags | kFlagUTF8) : (flags & ~kFlagUTF8));
}

// ---------------------------------------------------------------- writing

void CKRReqBuffer::GrowForAppend(uint64_t extra)
{
    uint64_t need = uint64_t(m_nPosition) + extra;  // must stay below the size
    if (need < m_nSize)
        return;
    // Whole steps are added. At position 500 with size 512 and step 1024, 100 more bytes need 600,
    // so one step gives 1536. A need equal to the size also takes a step, which leaves at least
    // one spare byte behind the content.
    uint64_t steps = (need - m_nSize) / m_nGrowStep + 1;
    uint64_t newSize = m_nSize + steps * m_nGrowStep;
    if (newSize > UINT32_MAX || !EnsureStorage(static_cast<unsigned int>(newSize), true))
        throw 1;
    m_nGrowthCount += static_cast<unsigned int>(steps);
}

// Does no bounds check: GrowForAppend must have made room for n bytes.
void CKRReqBuffer::PutBytes(const void* bytes, unsigned int n)
{
    if (n)
        std::memcpy(m_pData + m_nPosition, bytes, n);
    m_nPosition += n;
    // The message ends where the last write ended, so writing at a position inside existing
    // content cuts off what followed.
    m_nUsedLength = m_nPosition;
}

unsigned int CKRReqBuffer::AddDetail(const void* bytes, unsigned int n)
{
    if (n == 0)
        return m_nUsedLength;
    GrowForAppend(n);
    PutBytes(bytes, n);
    return m_nUsedLength;
}

unsigned int CKRReqBuffer::AddDetailWithLen(const void* bytes, unsigned int n)
{
    // Room for count and bytes is made in one go, so a failure to grow throws before a count
    // without its text is written. Three bytes of text add seven: 03 00 00 00 and the text.
    GrowForAppend(uint64_t(n) + 4);
    unsigned char count[4];
    StoreLE(count, n, 4);
    PutBytes(count, 4);
    PutBytes(bytes, n);
    return m_nUsedLength;
}

unsigned int CKRReqBuffer::AddDetail(const CKRString& text)
{
    return AddDetailWithLen(text.GetSafeStringPtr(), text.GetLength());
}

unsigned int CKRReqBuffer::AddDetailFromBuffer(const CKRReqBuffer& other)
{
    if (other.m_nUsedLength <= kHeaderSize || !other.m_pData)
        return 0;
    unsigned int body = other.m_nUsedLength - kHeaderSize;
    // Storage grows before other.m_pData is read below, so the pointer is current even when a
    // buffer is appended to itself. The header of other is not copied.
    uint64_t want = uint64_t(m_nSize) + body;
    if (want > UINT32_MAX || !EnsureStorage(static_cast<unsigned int>(want), true))
        throw 1;
    return AddDetail(other.m_pData + kHeaderSize, body);
}

CKRReqBuffer& CKRReqBuffer::operator+=(char value)
{
    AddDetail(&value, 1);
    return *this;
}

CKRReqBuffer& CKRReqBuffer::operator+=(unsigned char value)
{
    AddDetail(&value, 1);
    return *this;
}

CKRReqBuffer& CKRReqBuffer::operator+=(bool value)
{
    unsigned char byte = value ? 1 : 0;
    AddDetail(&byte, 1);
    return *this;
}

CKRReqBuffer& CKRReqBuffer::operator+=(short value)
{
    unsigned char bytes[2];
    // The cast keeps the bit pattern of negative numbers: -2 is stored as FE FF.
    StoreLE(bytes, static_cast<uint16_t>(value), 2);
    AddDetail(bytes, 2);
    return *this;
}

CKRReqBuffer& CKRReqBuffer::operator+=(unsigned short value)
{
    return *this += static_cast<short>(value);
}

CKRReqBuffer& CKRReqBuffer::operator+=(int value)
{
    unsigned char bytes[4];
    StoreLE(bytes, static_cast<uint32_t>(value), 4);
    AddDetail(bytes, 4);
    return *this;
}

CKRReqBuffer& CKRReqBuffer::operator+=(unsigned int value)
{
    return *this += static_cast<int>(value);
}

CKRReqBuffer& CKRReqBuffer::operator+=(long value)
{
    // A long takes four bytes in the message whatever its size in memory. Only the low 32 bits are
    // kept, so 0x100000005 is written as 5.
    return *this += static_cast<int>(static_cast<uint32_t>(static_cast<uint64_t>(value)));
}

CKRReqBuffer& CKRReqBuffer::operator+=(unsigned long value)
{
    return *this += static_cast<int>(static_cast<uint32_t>(value));
}

CKRReqBuffer& CKRReqBuffer::operator+=(double value)
{
    uint64_t bits;
    // The bit pattern is copied, not converted, so the value comes back exactly.
    std::memcpy(&bits, &value, 8);
    unsigned char bytes[8];
    StoreLE(bytes, bits, 8);
    AddDetail(bytes, 8);
    return *this;
}

CKRReqBuffer& CKRReqBuffer::operator+=(const CKRString& text)
{
    if (IsUTF8Encoded()) {
        AddDetail(text);
    } else {
        const char* local = text.GetLocal8BitPtr();
        // The count is that of the converted text, which can differ from the UTF-8 length. A null
        // result is written as an empty string.
        AddDetailWithLen(local, local ? static_cast<unsigned int>(std::strlen(local)) : 0);
    }
    return *this;
}

CKRReqBuffer& CKRReqBuffer::operator+=(const char* text)
{
    // A null pointer is written as an empty string, four zero bytes, so the reader still finds a
    // field here.
    if (!text)
        AddDetailWithLen(nullptr, 0);
    else if (IsUTF8Encoded())
        AddDetailWithLen(text, static_cast<unsigned int>(std::strlen(text)));
    else
        *this += CKRString(text);
    return *this;
}

CKRReqBuffer& CKRReqBuffer::operator+=(const CVKBaseDateTime& value)
{
    value.WriteToReqBuffer(*this);
    return *this;
}

void CKRReqBuffer::AddString(const CKRString& text, bool foldCRLF)
{
    if (!foldCRLF) {
        *this += text;
        return;
    }
    const char* p = text.GetSafeStringPtr();
    unsigned int length = text.GetLength();
    std::string folded;
    folded.reserve(length);
    for (unsigned int i = 0; i < length; ++i) {
        // Only a CR directly before an LF is dropped; a lone CR stays. "a\r\nb\rc" becomes
        // "a\nb\rc".
        if (p[i] == '\r' && i + 1 < length && p[i + 1] == '\n')
            continue;
        folded += p[i];
    }
    // Turned back into a CKRString so that the append below still applies the buffer's encoding.
    CKRString copy;
    copy.SetFromUTF8(reinterpret_cast<const unsigned char*>(folded.data()), static_cast<unsigned int>(folded.size()));
    *this += copy;
}

void CKRReqBuffer::WriteEnumAsInt(const int& value)
{
    *this += value;
}

bool CKRReqBuffer::SetULongAt(unsigned int offset, unsigned long value)
{
    return SetUIntAt(offset, static_cast<unsigned int>(value));
}

bool CKRReqBuffer::SetUIntAt(unsigned int offset, unsigned int value)
{
    // Overwrites a number already written, for instance a count known only later, without moving
    // the position. All four bytes must lie in the used part: with 20 bytes used, offset 16 works
    // and 17 is refused. The 64-bit sum cannot wrap.
    if (!m_pData || uint64_t(offset) + 4 > m_nUsedLength)
        return false;
    StoreLE(m_pData + offset, value, 4);
    return true;
}

// ---------------------------------------------------------------- reading

unsigned int CKRReqBuffer::GetBytesRemaining() const
{
    // Counts the unread bytes in memory plus those still in the file source, capped at the largest
    // unsigned int.
    const uint64_t loaded = m_nPosition < m_nUsedLength ? m_nUsedLength - m_nPosition : 0;
    return static_cast<unsigned int>(std::min<uint64_t>(loaded + m_nSourceLeft, UINT32_MAX));
}

// Tests a count read from the message before it is used for a loop or an allocation. With 10 bytes
// left and items of at least 4 bytes, 2 fit and 3 do not. A minimum of 0 is treated as 1.
bool CKRReqBuffer::CheckCountFits(uint64_t count, unsigned int minItemBytes) const
{
    // Divided, not multiplied, so that no count can wrap the product.
    const unsigned int left = GetBytesRemaining();
    if (count <= (minItemBytes > 0 ? left / minItemBytes : left))
        return true;
    if (m_bStrict)
        throw 0;
    return false;
}

bool CKRReqBuffer::TakeBytesSlow(void* out, unsigned int n)
{
    if (!m_pData || !LoadAhead(n)) {
        // The target is zeroed before the throw, so callers never see uninitialised bytes.
        if (n)
            std::memset(out, 0, n);
        if (m_bStrict)
            throw 0;
        return false;
    }
    if (n)
        std::memcpy(out, m_pData + m_nPosition, n);
    m_nPosition += n;
    return true;
}

void CKRReqBuffer::GetDetail(void* out, unsigned int n)
{
    TakeBytes(out, n);
}

void CKRReqBuffer::GetDetail(char* out)
{
    TakeBytes(out, 1);
}

void CKRReqBuffer::GetDetail(unsigned char* out)
{
    TakeBytes(out, 1);
}

void CKRReqBuffer::GetDetail(bool* out)
{
    *out = false;  // a short read leaves the target zero, also when it throws
    unsigned char byte;
    TakeBytes(&byte, 1);
    *out = byte != 0;
}

template <typename T>
void CKRReqBuffer::ReadLittleEndian(T* out)
{
    *out = 0;  // a short read leaves the target zero, also when it throws
    // Decoding from a byte array avoids any dependence on alignment or host byte order.
    unsigned char bytes[sizeof(T)];
    TakeBytes(bytes, sizeof(T));
    *out = static_cast<T>(LoadLE(bytes, sizeof(T)));
}

void CKRReqBuffer::GetDetail(short* out)
{
    ReadLittleEndian(out);
}

void CKRReqBuffer::GetDetail(unsigned short* out)
{
    ReadLittleEndian(out);
}

void CKRReqBuffer::GetDetail(int* out)
{
    ReadLittleEndian(out);
}

void CKRReqBuffer::GetDetail(unsigned int* out)
{
    ReadLittleEndian(out);
}

void CKRReqBuffer::GetDetail(long* out)
{
    *out = 0;
    // Read as a signed 32-bit number and then widened, so that FF FF FF FF becomes -1 and not
    // 4294967295. The unsigned form below gives the latter.
    int32_t value;
    ReadLittleEndian(&value);
    *out = value;
}

void CKRReqBuffer::GetDetail(unsigned long* out)
{
    *out = 0;
    uint32_t value;
    ReadLittleEndian(&value);
    *out = value;
}

void CKRReqBuffer::GetDetail(double* out)
{
    *out = 0.0;
    uint64_t bits;
    ReadLittleEndian(&bits);
    std::memcpy(out, &bits, 8);
}

int CKRReqBuffer::GetDetailEnumAsInt()
{
    int value = 0;
    GetDetail(&value);
    return value;
}

void CKRReqBuffer::GetDetail(CKRString& out)
{
    if (!m_pData || !(HasLoaded(4) || LoadAhead(4))) {
        if (m_bStrict)
            throw 0;
        out.Empty();
        return;
    }
    unsigned int n = 0;
    GetDetail(&n);
    // The count is compared with what is left before LoadAhead is asked for it, so a damaged count
    // cannot cause a huge load.
    if (!HasLoaded(n) && (n > GetBytesRemaining() || !LoadAhead(n))) {
        out.Empty();
        if (m_bStrict)
            throw 0;
        return;
    }
    if (n == 0) {
        // Most stored strings are empty: a string that holds nothing already
        // (a new one has no storage yet) is left as it is, so reading a
        // record allocates nothing for them.
        if (!out.IsEmpty())
            out.Empty();
        return;
    }
    // Taken only after loading, since the block may have been replaced by then.
    const char* bytes = reinterpret_cast<const char*>(m_pData + m_nPosition);
    // Without the UTF-8 flag, strict mode reads Latin-1, which does not depend on the machine's
    // locale; otherwise the local 8-bit encoding applies.
    if (IsUTF8Encoded())
        out.SetFromUTF8(reinterpret_cast<const unsigned char*>(bytes), n);
    else if (m_bStrict)
        out.SetFromLatin1(bytes, n);
    else
        out.SetFromLocal8Bit(bytes, n);
    m_nPosition += n;
}

void CKRReqBuffer::GetDetail(CVKBaseDateTime& out)
{
    out.ReadFromReqBuffer(*this);
}

// ---------------------------------------------------------------- loading, comparing

unsigned int CKRReqBuffer::LoadBufferFromBuffer(const CKRBuffer& source)
{
    DropFileSource();
    unsigned int n = source.GetBufferSize();
    // One byte more than the content keeps the size above the used length, as the append path
    // does.
    if (n < kHeaderSize || !source.GetBufferPtr() || !EnsureStorage(n + 1, false))
        return 0;
    std::memcpy(m_pData, source.GetBufferPtr(), n);
    m_nPosition = kHeaderSize;
    m_nUsedLength = n;
    // A wrong version byte returns 0 although the content has been loaded and replaces the old.
    return m_pData[kOffsetVersion] == 'g' ? n : 0;
}

// Compares header and body, so equal bodies with different request ids are unequal. The read
// position does not matter.
bool CKRReqBuffer::BufferCompare(const CKRReqBuffer& other) const
{
    if (m_nUsedLength != other.m_nUsedLength)
        return false;
    if (m_nUsedLength == 0)
        return true;
    if (!m_pData || !other.m_pData)
        return false;
    return std::memcmp(m_pData, other.m_pData, m_nUsedLength) == 0;
}

unsigned int CKRReqBuffer::GetChecksum() const
{
    if (!m_pData || m_nUsedLength == 0)
        return 0;
    unsigned int odd = 0;
    // Counts the bytes with an odd value, header included: 1, 2, 3 gives 2. The order of the bytes
    // has no influence.
    for (unsigned int i = 0; i < m_nUsedLength && i < m_nSize; ++i)
        odd += m_pData[i] & 1u;
    return odd;
}

// ---------------------------------------------------------------- column-limited text

void WriteColLengthLimitedString(CKRReqBuffer& buffer, const CKRString& text, unsigned long maxChars)
{
    if (text.IsEmpty()) {
        buffer.AddDetailWithLen(nullptr, 0);
        return;
    }
    // The limit counts characters, not bytes, and two are held back. With maxChars 10 a text of 8
    // characters is written whole and one of 9 is cut to 8 plus the ellipsis. Limits below 3 do
    // not cut at all, which also keeps the subtraction from wrapping.
    if (maxChars < 3 || text.GetCharLength() <= maxChars - 2) {
        buffer += text;
        return;
    }
    const auto* utf8 = reinterpret_cast<const unsigned char*>(text.GetSafeStringPtr());
    unsigned int keepChars = static_cast<unsigned int>(maxChars - 2);
    // Turns the character limit into a byte index, so the cut never splits a multi-byte character.
    unsigned int keptBytes = CKRString::CalculateByteIndexForCharIndex(utf8, keepChars);
    unsigned int length = keptBytes + CKRString::kEllipsisBytes;
    // Must be an unsigned int, because that overload writes the four-byte count a string reader
    // expects. It covers both raw pieces that follow, so they are read back as one string.
    buffer += length;
    buffer.AddDetail(utf8, keptBytes);
    buffer.AddDetail(CKRString::cszEllipsis, CKRString::kEllipsisBytes);
}
