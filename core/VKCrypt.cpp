/*
 * Agrees a shared number with a peer, runs an RC4 key stream from it or from another key, and
 * computes SHA-1 digests as hex text. The key-agreement path is GetPublicKey, then
 * SetSecretKeyFromPublic with the peer's value, which also keys the cipher, then EncryptBuffer or
 * DecryptBuffer. Both directions advance the one RC4 state in the object, so the order of
 * continued calls must match the peer's. SetArc4Key only stores key bytes; Arc4_Init turns them
 * into a fresh state. The SHA-1 functions are static and keep their state in the caller's context:
 * initialise, process data in order, then finish once.
 */
#include "VKCrypt.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace {

// Fills n bytes from the kernel's secure source; false when it fails.
bool FillRandom(void* bytes, size_t n)
{
    unsigned char* at = static_cast<unsigned char*>(bytes);
    while (n > 0) {
        // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
        // continues until the whole range is filled.
        const ssize_t got = getrandom(at, n, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        at += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

// A random value from 0 to limit - 1, without modulo bias.
bool RandomBelow(uint32_t limit, uint32_t& value)
{
    // The limit must not be 0. Draws at or above the largest usable multiple of limit are
    // repeated, so each remainder is equally likely. For 255 that multiple is 4294967295, and only
    // that one value is drawn again.
    const uint32_t unbiased = UINT32_MAX - UINT32_MAX % limit;
    do {
        if (!FillRandom(&value, sizeof value))
            return false;
    } while (value >= unbiased);
    value %= limit;
    return true;
}

// Shifting fixes the byte order whatever the host's: 0x1234 gives 34 12 00 00.
void LittleEndianBytes(uint32_t value, unsigned char* bytes)
{
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<unsigned char>(value >> (8 * i));
}

// Bits must be 1 to 31; a count of 0 would shift right by 32, which is undefined for a 32-bit
// value.
uint32_t RotateLeft(uint32_t value, int bits)
{
    return (value << bits) | (value >> (32 - bits));
}

uint32_t BigEndianWord(const unsigned char* bytes)
{
    // The casts come before the shifts because a byte of 0x80 or more, promoted to int, would not
    // fit after a shift by 24.
    return static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
           static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
}

}  // namespace

CVKCrypt::~CVKCrypt()
{
    // The key material does not outlive the object in freed memory.
    volatile unsigned char* state = m_arc4State;
    // Writing through a volatile pointer keeps the compiler from dropping stores to memory that is
    // about to go away.
    for (size_t i = 0; i < sizeof m_arc4State; ++i)
        state[i] = 0;
    // Members are destroyed after this body, so the key buffer can still be reached and cleared
    // here.
    if (m_arc4Key.GetBufferPtr() != nullptr) {
        volatile unsigned char* key = m_arc4Key.GetBufferPtr();
        for (unsigned int i = 0; i < m_arc4Key.GetBufferSize(); ++i)
            key[i] = 0;
    }
    m_nPrivateExponent = 0;
    m_nSharedSecret = 0;
}

// ---- key agreement ------------------------------------------------------------

uint32_t CVKCrypt::GetPublicKey()
{
    // Zero can mean "not made yet" because a power of 2 modulo an odd prime is not 0. Later calls
    // return the same value, which keeps it paired with the stored exponent.
    if (m_nPublicValue != 0)
        return m_nPublicValue;
    uint32_t draw = 0;
    if (!RandomBelow(kModulus - 3, draw)) {
        m_errorText = "CVKCrypt::GetPublicKey - no random value could be had";
        return 0;
    }
    // The draw is 0 to 32745, so the exponent is 1 to 32746.
    m_nPrivateExponent = draw + 1;
    m_nPublicValue = modexp(kGenerator, m_nPrivateExponent, kModulus);
    return m_nPublicValue;
}

bool CVKCrypt::SetSecretKeyFromPublic(unsigned int peerPublic)
{
    if (peerPublic < 1 || peerPublic > kModulus - 1) {
        m_errorText.SafeFormat("CVKCrypt::SetSecretKeyFromPublic - the peer's public value %u is out of range",
                               peerPublic);
        return false;
    }
    // Without a private exponent of its own this side would agree on 1.
    if (GetPublicKey() == 0)
        return false;
    // Both sides reach the same number, since raising the generator to the two exponents gives the
    // same result in either order.
    m_nSharedSecret = modexp(peerPublic, m_nPrivateExponent, kModulus);
    SetArc4Key(m_nSharedSecret);
    return Arc4_Init(m_arc4Key.GetBufferPtr(), m_arc4Key.GetBufferSize());
}

// Squares and multiplies, one exponent bit at a time from the lowest. For 2 to the 10th modulo
// 1000 the squares are 2, 4, 16 and 256; the set bits pick 4 and 256, and 1024 leaves 24. Both
// factors are below 2^32, so the products fit in 64 bits.
uint32_t CVKCrypt::modexp(unsigned int base, unsigned int exponent, unsigned int modulus) const
{
    if (exponent == 0)
        return 1;
    if (modulus == 0)
        return 0;
    uint64_t result = 1;
    uint64_t square = base % modulus;
    for (; exponent != 0; exponent >>= 1) {
        if (exponent & 1)
            result = result * square % modulus;
        square = square * square % modulus;
    }
    return static_cast<uint32_t>(result);
}

// ---- RC4 ----------------------------------------------------------------------

void CVKCrypt::SetArc4Key(const CKRBuffer& key)
{
    m_arc4Key.FreeBuffer();
    if (key.GetBufferPtr() != nullptr && key.GetBufferSize() > 0 && m_arc4Key.Alloc(key.GetBufferSize()))
        std::memcpy(m_arc4Key.GetBufferPtr(), key.GetBufferPtr(), key.GetBufferSize());
}

void CVKCrypt::SetArc4Key(const CKRString& key)
{
    m_arc4Key.FreeBuffer();
    if (key.GetLength() > 0 && m_arc4Key.Alloc(key.GetLength()))
        std::memcpy(m_arc4Key.GetBufferPtr(), key.GetSafeStringPtr(), key.GetLength());
}

void CVKCrypt::SetArc4Key(unsigned int key)
{
    // The agreed secret also enters the cipher here, so both peers must use this byte order.
    m_arc4Key.FreeBuffer();
    if (m_arc4Key.Alloc(4))
        LittleEndianBytes(key, m_arc4Key.GetBufferPtr());
}

bool CVKCrypt::GenerateRandomKeyBuffer(CKRBuffer& buffer, unsigned short bits)
{
    // The division drops leftover bits: 128 gives 16 bytes, and 12 gives 1.
    const unsigned int count = bits < 8 ? 1 : bits / 8u;
    if (!buffer.Alloc(count))
        return false;
    for (unsigned int i = 0; i < count; ++i) {
        uint32_t value = 0;
        // A failure part way returns false with the buffer already allocated and partly filled, so
        // its contents must not be used.
        if (!RandomBelow(255, value))
            return false;
        buffer.GetBufferPtr()[i] = static_cast<unsigned char>(value);
    }
    return true;
}

bool CVKCrypt::Arc4_Init(const unsigned char* key, unsigned int length)
{
    m_errorText.Empty();
    // Cleared before the key check, so a refused key leaves the cipher marked as not ready.
    m_bArc4Ready = false;
    if (key == nullptr || length == 0) {
        m_errorText = "Arc4 pKey parameter was NULL";
        return false;
    }
    for (unsigned int i = 0; i < 256; ++i)
        m_arc4State[i] = static_cast<unsigned char>(i);
    unsigned char j = 0;
    for (unsigned int i = 0; i < 256; ++i) {
        // The cast wraps j modulo 256, keeping it inside the table, and the remainder repeats a
        // key shorter than 256 bytes.
        j = static_cast<unsigned char>(j + m_arc4State[i] + key[i % length]);
        std::swap(m_arc4State[i], m_arc4State[j]);
    }
    m_arc4I = 0;
    m_arc4J = 0;
    m_bArc4Ready = true;
    return true;
}

// The positions and the permutation persist between calls, so 10 bytes followed by 20 give the
// same result as 30 at once. Arc4_Init must have succeeded first.
void CVKCrypt::Arc4_ProcessString(unsigned char* data, unsigned int length)
{
    for (unsigned int n = 0; n < length; ++n) {
        m_arc4I = static_cast<unsigned char>(m_arc4I + 1);
        m_arc4J = static_cast<unsigned char>(m_arc4J + m_arc4State[m_arc4I]);
        std::swap(m_arc4State[m_arc4I], m_arc4State[m_arc4J]);
        data[n] ^= m_arc4State[static_cast<unsigned char>(m_arc4State[m_arc4I] + m_arc4State[m_arc4J])];
    }
}

bool CVKCrypt::EncryptBuffer(CKRBuffer& buffer, unsigned int count, bool continueStream)
{
    // A stream that never started starts here.
    if ((!continueStream || !m_bArc4Ready) && !Arc4_Init(m_arc4Key.GetBufferPtr(), m_arc4Key.GetBufferSize()))
        return false;
    const unsigned int length = buffer.GetLength();
    if (count == 0 || count > length)
        count = length;
    // A buffer without memory still counts as success, and the restart above has then already
    // taken place.
    if (buffer.GetBufferPtr() != nullptr)
        Arc4_ProcessString(buffer.GetBufferPtr(), count);
    return true;
}

// XOR with the same key stream undoes itself, so decryption is the same operation, provided the
// stream stands where it stood for encryption.
bool CVKCrypt::DecryptBuffer(CKRBuffer& buffer, unsigned int count, bool continueStream)
{
    return EncryptBuffer(buffer, count, continueStream);
}

// ---- SHA-1 --------------------------------------------------------------------

void CVKCrypt::Sha1_InitContext(Sha1_Context& context)
{
    context.m_nCountLow = 0;
    context.m_nCountHigh = 0;
    context.m_state[0] = 0x67452301;
    context.m_state[1] = 0xEFCDAB89;
    context.m_state[2] = 0x98BADCFE;
    context.m_state[3] = 0x10325476;
    context.m_state[4] = 0xC3D2E1F0;
}

// Reads exactly 64 bytes from block and folds them into the chaining values.
void CVKCrypt::Sha1_ProcessBlockOfData(Sha1_Context& context, const unsigned char* block)
{
    uint32_t w[80];
    for (int t = 0; t < 16; ++t)
        w[t] = BigEndianWord(block + 4 * t);
    // Each word depends on earlier ones, so the schedule must be filled in ascending order.
    for (int t = 16; t < 80; ++t)
        w[t] = RotateLeft(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
    uint32_t a = context.m_state[0], b = context.m_state[1], c = context.m_state[2], d = context.m_state[3],
             e = context.m_state[4];
    for (int t = 0; t < 80; ++t) {
        uint32_t f = 0, k = 0;
        if (t < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999;
        } else if (t < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1;
        } else if (t < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDC;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6;
        }
        const uint32_t temp = RotateLeft(a, 5) + f + e + w[t] + k;
        e = d;
        d = c;
        c = RotateLeft(b, 30);
        b = a;
        a = temp;
    }
    // The result is added to the previous chaining values, which ties each digest to the order of
    // its blocks.
    context.m_state[0] += a;
    context.m_state[1] += b;
    context.m_state[2] += c;
    context.m_state[3] += d;
    context.m_state[4] += e;
}

void CVKCrypt::Sha1_Process(Sha1_Context& context, const void* data, unsigned int length)
{
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    // The fill level comes from the byte count, so it must be read before the count is raised.
    unsigned int used = context.m_nCountLow % 64;
    const uint32_t before = context.m_nCountLow;
    context.m_nCountLow += length;
    // A sum smaller than before means the low word wrapped, so one is carried to the high word.
    if (context.m_nCountLow < before)
        ++context.m_nCountHigh;
    while (length > 0) {
        // Fills the block to at most 64 bytes. With 60 in use and 10 to add, it takes 4, processes
        // the block, then stores the other 6.
        const unsigned int take = length < 64 - used ? length : 64 - used;
        std::memcpy(context.m_block + used, bytes, take);
        used += take;
        bytes += take;
        length -= take;
        if (used == 64) {
            Sha1_ProcessBlockOfData(context, context.m_block);
            used = 0;
        }
    }
}

void CVKCrypt::Sha1_Finish(Sha1_Context& context, unsigned char* digest)
{
    // The message length in bits, big-endian, after 0x80 and zero padding
    // up to 56 bytes of the last block.
    const uint64_t bits = ((static_cast<uint64_t>(context.m_nCountHigh) << 32) | context.m_nCountLow) << 3;
    unsigned char length[8];
    for (int i = 0; i < 8; ++i)
        length[i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
    static const unsigned char kPadding[64] = {0x80};
    const unsigned int used = context.m_nCountLow % 64;
    // Padding also passes through Sha1_Process and raises the count, which is why the length was
    // taken beforehand. With 3 bytes in use 53 are added; with 60 in use there is no room for the
    // length, so 60 are added and it ends a further block.
    Sha1_Process(context, kPadding, used < 56 ? 56 - used : 120 - used);
    Sha1_Process(context, length, 8);
    for (int i = 0; i < 20; ++i)
        digest[i] = static_cast<unsigned char>(context.m_state[i / 4] >> (24 - 8 * (i % 4)));
}

void CVKCrypt::GenerateSHA1(const void* data, unsigned int length, CKRString& out)
{
    Sha1_Context context;
    Sha1_InitContext(context);
    Sha1_Process(context, data, length);
    unsigned char digest[20];
    Sha1_Finish(context, digest);
    Bin2Hex(digest, sizeof digest, out);
}

void CVKCrypt::Bin2Hex(const void* data, int length, CKRString& out)
{
    static const char kDigits[] = "0123456789abcdef";
    out.Empty();
    if (data == nullptr || length < 1)
        return;
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    for (int i = 0; i < length; ++i) {
        // The high half comes first, so the byte 0x2f is written as "2f".
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 15];
    }
}
