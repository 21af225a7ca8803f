// CVKCrypt: three published algorithms for a simple secured exchange
// between two programs: a Diffie-Hellman key agreement over small numbers
// that yields a shared 32-bit secret, the RC4 stream cipher keyed with that
// secret (or with any key bytes), and the SHA-1 digest (FIPS 180-1) with a
// lower-case hexadecimal form. No part of this system calls it; its
// behaviour matters only to a peer that uses the same exchange, which is
// why the small modulus stays: the peer computes with the same one.
//
// Secrets (private exponent, shared secret, keys) are never put into the
// error text. Random values come from getrandom(2).
#pragma once

#include "KRBuffer.h"
#include "KRString.h"

#include <cstdint>

class CVKCrypt
{
public:
    // The key-agreement parameters, identical on both sides: a prime of 15
    // bits (so that the product of two residues fits in 32 bits) and a
    // primitive root modulo it.
    static constexpr uint32_t kModulus = 32749;
    static constexpr uint32_t kGenerator = 2;

    // SHA-1 working state: bytes processed (low and high words), the five
    // chaining values and a block buffer.
    class Sha1_Context
    {
    public:
        virtual ~Sha1_Context() = default;

        uint32_t m_nCountLow = 0;   // bytes processed, low 32 bits
        uint32_t m_nCountHigh = 0;  // bytes processed, high 32 bits
        uint32_t m_state[5] = {};   // chaining values
        unsigned char m_block[64] = {};  // bytes of the block being filled
    };

    CVKCrypt() = default;
    virtual ~CVKCrypt();
    CVKCrypt(const CVKCrypt&) = delete;
    CVKCrypt& operator=(const CVKCrypt&) = delete;

    // This side's public value; the first call draws the private exponent
    // (1 to kModulus - 3). 0 when no random value could be had.
    uint32_t GetPublicKey();
    // Agrees the shared secret with the peer's public value (1 to
    // kModulus - 1) and keys the cipher with its four bytes, little-endian.
    // False, with the reason in the error text, for a value out of range.
    bool SetSecretKeyFromPublic(unsigned int peerPublic);

    // The key for the cipher, taken by the next initialisation: a copy of
    // the bytes, the text's UTF-8 bytes, or the number's four bytes
    // little-endian.
    void SetArc4Key(const CKRBuffer& key);
    void SetArc4Key(const CKRString& key);
    void SetArc4Key(unsigned int key);
    // Fills buffer with bits / 8 random bytes (1 below 8 bits), each 0-254.
    // False when no random bytes could be had.
    bool GenerateRandomKeyBuffer(CKRBuffer& buffer, unsigned short bits);
    // XORs the key stream over the first count bytes of buffer (0, or more
    // than its length: all of it). Unless continueStream, the cipher starts
    // afresh from the key. False when the key is empty.
    bool EncryptBuffer(CKRBuffer& buffer, unsigned int count, bool continueStream);
    bool DecryptBuffer(CKRBuffer& buffer, unsigned int count, bool continueStream);
    // The RC4 key schedule; false ("Arc4 pKey parameter was NULL") for a
    // null or empty key.
    bool Arc4_Init(const unsigned char* key, unsigned int length);
    // XORs the next length bytes of key stream over data.
    void Arc4_ProcessString(unsigned char* data, unsigned int length);

    // base to the power of exponent modulo modulus (an exponent of 0 gives
    // 1, a modulus of 0 gives 0).
    uint32_t modexp(unsigned int base, unsigned int exponent, unsigned int modulus) const;

    // The SHA-1 digest of length bytes as 40 lower-case hex digits.
    static void GenerateSHA1(const void* data, unsigned int length, CKRString& out);
    // Two lower-case hex digits per byte; empty for a length below 1.
    static void Bin2Hex(const void* data, int length, CKRString& out);
    static void Sha1_InitContext(Sha1_Context& context);
    static void Sha1_Process(Sha1_Context& context, const void* data, unsigned int length);
    static void Sha1_ProcessBlockOfData(Sha1_Context& context, const unsigned char* block);
    // Pads, processes the last block and writes the 20-byte digest.
    static void Sha1_Finish(Sha1_Context& context, unsigned char* digest);

    const CKRString& GetErrorText() const { return m_errorText; }

private:
    uint32_t m_nPublicValue = 0;      // this side's public value; 0 until made
    uint32_t m_nPrivateExponent = 0;  // this side's secret exponent
    uint32_t m_nSharedSecret = 0;     // the agreed secret
    CKRString m_errorText;            // reason of the last failure
    CKRBuffer m_arc4Key;              // key bytes of the cipher
    unsigned char m_arc4State[256] = {};  // the cipher's permutation
    unsigned char m_arc4I = 0;        // the cipher's positions
    unsigned char m_arc4J = 0;
    bool m_bArc4Ready = false;        // the key schedule has run
};
