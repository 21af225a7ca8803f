// CRevisionSha256: SHA-256 with the x86 SHA extensions where the processor
// has them (FIPS 180-4 padding and state handled here, the 64 rounds of a
// block by the sha256rnds2/msg1/msg2 instructions), Qt's portable code
// elsewhere.
#include "SCMAnalyzerArchiveMergeDigest.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
// Without this macro HardwareAvailable answers false, so m_hardware stays false and the code that
// needs HashBlocks is not compiled at all.
#define QSCM_SHA_EXTENSIONS 1
#endif

namespace {

const uint32_t kInitialState[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

#ifdef QSCM_SHA_EXTENSIONS

// Aligned to 16 bytes because HashBlocks reads it four words at a time with _mm_load_si128, which
// faults on an unaligned address.
alignas(16) const uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// Hashes blocks 64-byte blocks at data into state.
__attribute__((target("sha,sse4.1,ssse3"))) void HashBlocks(uint32_t state[8], const unsigned char* data,
                                                            size_t blocks)
{
    // Big-endian words of the message into the lanes' order.
    const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    // The instructions keep the state as ABEF and CDGH.
    __m128i cdab = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0])), 0xB1);
    __m128i efgh = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4])), 0x1B);
    // Named from the highest lane down: the low half of cdab (A, B) goes above the high half of
    // efgh (E, F), which gives ABEF; the blend below pairs the remaining halves into CDGH.
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);
    for (; blocks > 0; --blocks, data += 64) {
        // The state before the block is added back after its 64 rounds, so both halves have to be
        // saved before the first round changes them.
        const __m128i abefBefore = abef;
        const __m128i cdghBefore = cdgh;
        __m128i words[4];  // the message schedule, four words at a time, last four groups
        for (int group = 0; group < 16; ++group) {
            __m128i& current = words[group % 4];
            if (group < 4) {
                current = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * group)),
                                           byteSwap);
            } else {
                // W[t] = s1(W[t-2]) + W[t-7] + s0(W[t-15]) + W[t-16].
                const __m128i& last = words[(group + 3) % 4];
                // For group 4, which makes W[16..19], current still holds W[0..3], last is
                // W[12..15] and beforeLast is W[8..11]. The new words overwrite the oldest group,
                // so four slots are enough for the whole schedule.
                const __m128i& beforeLast = words[(group + 2) % 4];
                // Adds s0(W[t-15]) to W[t-16]; the following group is needed because the fourth
                // lane takes W[4] when W[19] is made.
                __m128i next = _mm_sha256msg1_epu32(current, words[(group + 1) % 4]);
                // Shifting the pair by one word yields W[t-7], that is W[9..12] for W[16..19]. It
                // must be added before msg2, which derives the upper two words from the finished
                // lower two.
                next = _mm_add_epi32(next, _mm_alignr_epi8(last, beforeLast, 4));
                current = _mm_sha256msg2_epu32(next, last);
            }
            __m128i scheduled =
                _mm_add_epi32(current, _mm_load_si128(reinterpret_cast<const __m128i*>(&kRoundConstants[4 * group])));
            // Does two rounds with the low two scheduled words. The result is the new ABEF,
            // written over cdgh, while the old ABEF in abef now serves as CDGH; hence the swapped
            // arguments in the second call.
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, scheduled);
            // Brings the upper two scheduled words down, since sha256rnds2 reads only the low
            // half.
            scheduled = _mm_shuffle_epi32(scheduled, 0x0E);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, scheduled);
            // Two rounds each: after the pair the roles are back.
        }
        abef = _mm_add_epi32(abef, abefBefore);
        cdgh = _mm_add_epi32(cdgh, cdghBefore);
    }
    // Undoes the rearrangement made on entry, so that state is again A to H in memory order and
    // the next call can load it the same way.
    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), _mm_alignr_epi8(dchg, feba, 8));
}

#endif

}  // namespace

bool CRevisionSha256::HardwareAvailable()
{
#ifdef QSCM_SHA_EXTENSIONS
    // A function-local static: the processor is asked once, at the first call, and later calls
    // return the stored answer.
    static const bool available = [] {
        unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
        if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0)
            return false;
        // Evaluated before the next query, which overwrites ecx with the bits of leaf 7.
        const bool sse = (ecx & bit_SSSE3) != 0 && (ecx & bit_SSE4_1) != 0;
        if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0)
            return false;
        return sse && (ebx & bit_SHA) != 0;
    }();
    return available;
#else
    return false;
#endif
}

// The path is fixed here for the object's life: data fed to one path is unknown to the other, so
// m_hardware must not change afterwards.
CRevisionSha256::CRevisionSha256(bool allowHardware)
    : m_hardware(allowHardware && HardwareAvailable()), m_portable(QCryptographicHash::Sha256)
{
    std::memcpy(m_state, kInitialState, sizeof m_state);
}

void CRevisionSha256::addData(const char* data, size_t length)
{
    if (!m_hardware) {
        // Qt takes an int length: large inputs go in pieces.
        constexpr size_t kPiece = 1u << 30;
        // An input of 2.5 GiB goes in as pieces of 1, 1 and 0.5 GiB, each of which fits an int.
        for (size_t done = 0; done < length; done += kPiece)
            m_portable.addData(data + done, static_cast<int>(std::min(kPiece, length - done)));
        return;
    }
#ifdef QSCM_SHA_EXTENSIONS
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    m_total += length;
    // Between calls m_held is below 64, as a full block is hashed at once. For example, 100 bytes
    // hash one block and hold 36; 50 more fill it with 28, hash it, and leave 22 held.
    if (m_held > 0) {
        const size_t take = std::min(length, sizeof m_block - m_held);
        std::memcpy(m_block + m_held, bytes, take);
        m_held += take;
        bytes += take;
        length -= take;
        if (m_held < sizeof m_block)
            return;
        HashBlocks(m_state, m_block, 1);
        m_held = 0;
    }
    // Whole blocks are hashed straight from the caller's memory; only the tail is copied to
    // m_block, which is empty at this point.
    const size_t whole = length / 64;
    if (whole > 0)
        HashBlocks(m_state, bytes, whole);
    m_held = length % 64;
    std::memcpy(m_block, bytes + whole * 64, m_held);
#endif
}

// Changes the state and the held block, so the hardware path can take neither more data nor a
// second result afterwards.
void CRevisionSha256::Pad()
{
#ifdef QSCM_SHA_EXTENSIONS
    // 0x80, zeros up to 56 bytes into a block, the bit length big-endian.
    const uint64_t bits = m_total * 8;
    m_block[m_held++] = 0x80;
    // The length takes the last 8 bytes of a block. With 55 bytes held, the 0x80 makes 56 and the
    // length still fits; with 56 held it makes 57, so this block is zero-filled and hashed and the
    // length goes into another.
    if (m_held > 56) {
        std::memset(m_block + m_held, 0, sizeof m_block - m_held);
        HashBlocks(m_state, m_block, 1);
        m_held = 0;
    }
    std::memset(m_block + m_held, 0, 56 - m_held);
    for (int i = 0; i < 8; ++i)
        m_block[56 + i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
    HashBlocks(m_state, m_block, 1);
    m_held = 0;
#endif
}

QByteArray CRevisionSha256::result()
{
    if (!m_hardware)
        return m_portable.result();
    Pad();
    QByteArray digest(32, '\0');
    // Each state word is written highest byte first, whatever the processor's byte order:
    // 0x6a09e667 would give 6a 09 e6 67.
    for (int i = 0; i < 8; ++i) {
        for (int b = 0; b < 4; ++b)
            digest[4 * i + b] = static_cast<char>(m_state[i] >> (24 - 8 * b));
    }
    return digest;
}
