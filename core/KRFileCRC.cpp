// The CRC-32 and text CRC helpers of CKRFile. The CRC is zlib's (reflected
// IEEE 802.3 polynomial), with this system's running-value convention:
// 0xFFFFFFFF means "start", any other value is a finished CRC to continue
// from, and no bytes leave the value as it was (an empty file has the CRC
// 0xFFFFFFFF, not 0).
#include "KRFile.h"

#include <zlib.h>

#include <cstdint>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define KR_CRC_CARRYLESS 1
#endif

namespace {

constexpr unsigned int kStart = 0xFFFFFFFFu;

#ifdef KR_CRC_CARRYLESS
// Large blocks (a repository file is read, checked and rewritten whole at
// each change of it) are folded with carry-less multiplication, 64 bytes
// per step, several times the speed of a table; the few bytes after the
// last whole 16 go to zlib.
//
// The CRC register is kept bit-reflected, as the CRC is defined. Moving a
// 128-bit lane d bits further along the message multiplies it by x^d mod P;
// with reflected operands a carry-less product comes out one place short,
// hence the constants' shift by one.
constexpr uint64_t kPolynomial = 0x104C11DB7;  // x^32 + ... + 1, the IEEE polynomial

constexpr uint64_t Reflect(uint64_t value, unsigned int bits)
{
    uint64_t reflected = 0;
    for (unsigned int i = 0; i < bits; ++i)
        if ((value >> i) & 1)
            reflected |= uint64_t{1} << (bits - 1 - i);
    return reflected;
}

// x^n mod P, reflected over 32 bits and moved up one place.
constexpr uint64_t PowerModP(unsigned int n)
{
    uint64_t remainder = 1;
    for (unsigned int i = 0; i < n; ++i) {
        remainder <<= 1;
        if ((remainder >> 32) != 0)
            remainder ^= kPolynomial;
    }
    return Reflect(remainder, 32) << 1;
}

// The quotient x^64 / P, reflected over its 33 bits (Barrett's reduction).
constexpr uint64_t BarrettQuotient()
{
    unsigned __int128 dividend = static_cast<unsigned __int128>(1) << 64;
    uint64_t quotient = 0;
    for (int i = 64; i >= 32; --i) {
        if (((dividend >> i) & 1) != 0) {
            dividend ^= static_cast<unsigned __int128>(kPolynomial) << (i - 32);
            quotient |= uint64_t{1} << (i - 32);
        }
    }
    return Reflect(quotient, 33);
}

constexpr uint64_t kAcross4Low = PowerModP(4 * 128 + 32);   // a lane 4 lanes on: its low half
constexpr uint64_t kAcross4High = PowerModP(4 * 128 - 32);  // and its high half
constexpr uint64_t kAcross1Low = PowerModP(128 + 32);       // a lane 1 lane on
constexpr uint64_t kAcross1High = PowerModP(128 - 32);
constexpr uint64_t kTo64 = PowerModP(64);                    // 96 bits down to 64
constexpr uint64_t kReflectedPolynomial = Reflect(kPolynomial, 33);
constexpr unsigned int kCarrylessMinimum = 64;

bool CarrylessAvailable()
{
    static const bool available = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return available;
}

#define KR_CARRYLESS_TARGET __attribute__((target("pclmul,sse4.1")))

KR_CARRYLESS_TARGET inline __m128i Load(const unsigned char* at)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// lane moved on by the distance `by` holds (its low half's constant low,
// its high half's high), with the lane that stands there added.
KR_CARRYLESS_TARGET inline __m128i MoveOn(__m128i lane, __m128i by, __m128i next)
{
    const __m128i low = _mm_clmulepi64_si128(lane, by, 0x00);
    const __m128i high = _mm_clmulepi64_si128(lane, by, 0x11);
    return _mm_xor_si128(_mm_xor_si128(low, high), next);
}

// The register after folding length bytes (a multiple of 16, at least 64)
// into reg (the register as zlib keeps it: the CRC so far, inverted).
KR_CARRYLESS_TARGET uint32_t FoldCarryless(const unsigned char* data, size_t length, uint32_t reg)
{
    __m128i lane0 = _mm_xor_si128(Load(data), _mm_cvtsi32_si128(static_cast<int>(reg)));
    __m128i lane1 = Load(data + 16);
    __m128i lane2 = Load(data + 32);
    __m128i lane3 = Load(data + 48);
    data += 64;
    length -= 64;

    const __m128i across4 =
        _mm_set_epi64x(static_cast<long long>(kAcross4High), static_cast<long long>(kAcross4Low));
    for (; length >= 64; data += 64, length -= 64) {
        lane0 = MoveOn(lane0, across4, Load(data));
        lane1 = MoveOn(lane1, across4, Load(data + 16));
        lane2 = MoveOn(lane2, across4, Load(data + 32));
        lane3 = MoveOn(lane3, across4, Load(data + 48));
    }

    const __m128i across1 =
        _mm_set_epi64x(static_cast<long long>(kAcross1High), static_cast<long long>(kAcross1Low));
    __m128i lane = MoveOn(lane0, across1, lane1);
    lane = MoveOn(lane, across1, lane2);
    lane = MoveOn(lane, across1, lane3);
    for (; length >= 16; data += 16, length -= 16)
        lane = MoveOn(lane, across1, Load(data));

    // 128 bits to 96, then to 64.
    const __m128i low32 = _mm_setr_epi32(-1, 0, -1, 0);
    lane = _mm_xor_si128(_mm_srli_si128(lane, 8), _mm_clmulepi64_si128(lane, across1, 0x10));
    const __m128i to64 = _mm_cvtsi64_si128(static_cast<long long>(kTo64));
    lane = _mm_xor_si128(_mm_srli_si128(lane, 4), _mm_clmulepi64_si128(_mm_and_si128(lane, low32), to64, 0x00));

    // Barrett's reduction to the 32-bit register.
    const __m128i barrett = _mm_set_epi64x(static_cast<long long>(BarrettQuotient()),
                                           static_cast<long long>(kReflectedPolynomial));
    __m128i quotient = _mm_clmulepi64_si128(_mm_and_si128(lane, low32), barrett, 0x10);
    __m128i product = _mm_clmulepi64_si128(_mm_and_si128(quotient, low32), barrett, 0x00);
    lane = _mm_xor_si128(lane, product);
    return static_cast<uint32_t>(_mm_extract_epi32(lane, 1));
}
#endif

// zlib continues from a finished CRC too, but starts from 0.
unsigned int Fold(unsigned int crc, const char* data, unsigned int length)
{
    if (length == 0)
        return crc;
    uLong from = crc == kStart ? 0 : crc;
    const auto* bytes = reinterpret_cast<const Bytef*>(data);
#ifdef KR_CRC_CARRYLESS
    if (length >= kCarrylessMinimum && CarrylessAvailable()) {
        const unsigned int whole = length & ~15u;
        from = ~FoldCarryless(bytes, whole, ~static_cast<uint32_t>(from));
        bytes += whole;
        length -= whole;
        if (length == 0)
            return static_cast<unsigned int>(from);
    }
#endif
    return static_cast<unsigned int>(crc32(from, bytes, length));
}

unsigned int FoldByte(unsigned int crc, char byte)
{
    return Fold(crc, &byte, 1);
}

// One pass of the line-end rule over a block. With `nulIsBinary` a NUL ends
// the text CRC for good; without it a NUL is folded like any byte.
void TextPass(const char* data, int length, CKRFile::textcrcContext& state, unsigned int& textCRC,
              bool nulIsBinary)
{
    int i = 0;
    while (i < length && state != CKRFile::kTextCRCBinary) {
        // Fold the run of ordinary bytes in one call.
        int run = i;
        while (run < length && data[run] != '\n' && data[run] != '\r' && (data[run] != '\0' || !nulIsBinary))
            ++run;
        if (run > i) {
            textCRC = Fold(textCRC, data + i, static_cast<unsigned int>(run - i));
            state = CKRFile::kTextCRCOrdinary;
            i = run;
            continue;
        }
        const char c = data[i++];
        if (c == '\n') {
            if (state == CKRFile::kTextCRCOrdinary)
                textCRC = FoldByte(textCRC, '\r');
            state = CKRFile::kTextCRCOrdinary;
        } else if (c == '\r') {
            textCRC = FoldByte(textCRC, '\r');
            state = CKRFile::kTextCRCAfterCR;
        } else {  // NUL with nulIsBinary
            state = CKRFile::kTextCRCBinary;
            textCRC = 0;
        }
    }
}

}  // namespace

unsigned int CKRFile::baseCRC32(const char* data, int length, unsigned int& crc)
{
    if (data != nullptr && length > 0)
        crc = Fold(crc, data, static_cast<unsigned int>(length));
    return crc;
}

unsigned int CKRFile::baseCRC32OfZeros(uint64_t count, unsigned int& crc)
{
    if (count == 0)
        return crc;
    // The CRC of `count` zero bytes, built by doubling a run of zeros (log2
    // of count steps), then appended to the running value.
    const Bytef zero = 0;
    uLong run = crc32(0, &zero, 1);  // CRC of `runLength` zero bytes
    uint64_t runLength = 1;
    uLong zeros = 0;                 // CRC of the zero bytes taken so far
    for (uint64_t left = count; left != 0; left >>= 1) {
        if ((left & 1) != 0)
            zeros = crc32_combine(zeros, run, static_cast<z_off_t>(runLength));
        if ((left >> 1) != 0) {
            run = crc32_combine(run, run, static_cast<z_off_t>(runLength));
            runLength <<= 1;
        }
    }
    const uLong from = crc == kStart ? 0 : crc;
    crc = static_cast<unsigned int>(crc32_combine(from, zeros, static_cast<z_off_t>(count)));
    return crc;
}

unsigned int CKRFile::baseCRC32(char byte, unsigned int& crc)
{
    crc = FoldByte(crc, byte);
    return crc;
}

unsigned int CKRFile::baseTextCRC32(const char* data, int length, textcrcContext& state,
                                    unsigned int& textCRC)
{
    if (data != nullptr && length > 0)
        TextPass(data, length, state, textCRC, true);
    return textCRC;
}

unsigned int CKRFile::baseTextCRC32(char byte, textcrcContext& state, unsigned int& textCRC)
{
    TextPass(&byte, 1, state, textCRC, true);
    return textCRC;
}

void CKRFile::baseCRC32andTextCRC32(const char* data, int length, unsigned int& crc, textcrcContext& state,
                                    unsigned int& textCRC)
{
    if (data == nullptr || length <= 0)
        return;
    crc = Fold(crc, data, static_cast<unsigned int>(length));
    TextPass(data, length, state, textCRC, false);
}
