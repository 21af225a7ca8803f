// CVKCrypt: SHA-1 against sha1sum, RC4 against python3-cryptography's
// ARC4, and the key agreement between two objects.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "KRString.h"
#include "PythonCrossCheck.h"
#include "VKCrypt.h"

namespace {

// The length is passed explicitly, so zero bytes inside the data are hashed too. The result is the
// digest as lowercase hex text.
std::string Sha1Of(const std::string& bytes)
{
    CKRString digest;
    CVKCrypt::GenerateSHA1(bytes.data(), static_cast<unsigned int>(bytes.size()), digest);
    return digest.GetSafeStringPtr();
}

// The generator is taken by reference so that successive calls continue one sequence; with the
// fixed seeds used here each run gets the same bytes. The cast keeps the low byte of each draw.
std::string RandomBytes(std::mt19937& random, size_t n)
{
    std::string bytes(n, '\0');
    for (char& b : bytes)
        b = static_cast<char>(random());
    return bytes;
}

// Built from pointer and size, because encrypted bytes may contain zeros that would end a C string
// early.
std::string BufferBytes(const CKRBuffer& buffer)
{
    return std::string(reinterpret_cast<const char*>(buffer.GetBufferPtr()), buffer.GetBufferSize());
}

CKRBuffer BufferOf(const std::string& bytes)
{
    CKRBuffer buffer(static_cast<unsigned int>(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), buffer.GetBufferPtr());
    return buffer;
}

TEST(CVKCrypt, Sha1PublishedVectors)
{
    // The 56-character text is chosen for its padding: 56 bytes plus the marker byte and the
    // 8-byte length make 65, so a second block is needed. The million bytes fill exactly 15625
    // blocks, which leaves the padding a block of its own.
    EXPECT_EQ(Sha1Of("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(Sha1Of("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    EXPECT_EQ(Sha1Of(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(Sha1Of(std::string(1000000, 'a')), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");

    // Fed in pieces of every size, the digest is the same.
    const std::string text(300, 'q');
    CVKCrypt::Sha1_Context context;
    CVKCrypt::Sha1_InitContext(context);
    // The pieces are 1, 2, 3 and so on up to 24 bytes, which add up to exactly 300. Block ends
    // therefore fall inside pieces: the first ten bring 55 bytes and the eleventh crosses 64.
    for (size_t at = 0, step = 1; at < text.size(); at += step, ++step)
        CVKCrypt::Sha1_Process(context, text.data() + at, static_cast<unsigned int>(std::min(step, text.size() - at)));
    unsigned char digest[20];
    CVKCrypt::Sha1_Finish(context, digest);
    CKRString hex;
    CVKCrypt::Bin2Hex(digest, 20, hex);
    EXPECT_EQ(std::string(hex.GetSafeStringPtr()), Sha1Of(text));
    // The string still holds the previous digest, so this shows that a length of zero clears it.
    CVKCrypt::Bin2Hex(digest, 0, hex);
    EXPECT_TRUE(hex.IsEmpty());
}

TEST(CVKCrypt, Sha1AgreesWithSha1sum)
{
    std::mt19937 random(1801);
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    // Lengths around the padding boundaries of a 64-byte block.
    for (size_t length : {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 128, 1000, 70001}) {
        // At 55 bytes the marker and the 8-byte length just fill the block; at 56 they spill into
        // another. 119 and 120 are the same pair one block later.
        const std::string bytes = RandomBytes(random, length);
        WriteBytes(dir / "data", bytes);
        // Stays empty if the tool can't be run or prints nothing, so the comparison then fails
        // instead of passing unnoticed.
        std::string answer;
        if (FILE* pipe = ::popen(("sha1sum " + (dir / "data")).c_str(), "r")) {
            char line[128] = {};
            if (std::fgets(line, sizeof line, pipe) != nullptr)
                answer = std::string(line).substr(0, 40);
            ::pclose(pipe);
        }
        EXPECT_EQ(Sha1Of(bytes), answer) << length;
    }
}

TEST(CVKCrypt, Rc4AgreesWithPythonArc4)
{
    // The key sizes the reference accepts, with plain texts of several
    // lengths; the stream is continued over a second piece.
    std::mt19937 random(1987);
    struct Sample {
        std::string key, first, second;
    };
    std::vector<Sample> samples;
    for (size_t keyLength : {5, 7, 8, 10, 16, 20, 24, 32}) {
        for (size_t length : {1, 17, 300})
            samples.push_back({RandomBytes(random, keyLength), RandomBytes(random, length), RandomBytes(random, 40)});
    }
    // One line per sample with three hex fields. No field may be empty, since the script splits on
    // blanks and expects exactly three parts; the shortest text is therefore one byte.
    std::vector<std::string> lines;
    for (const Sample& s : samples)
        lines.push_back(HexOf(s.key.data(), s.key.size()) + " " + HexOf(s.first.data(), s.first.size()) + " " +
                        HexOf(s.second.data(), s.second.size()));
    const std::vector<std::string> answers = RunPythonOverLines(R"PY(
import sys
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms
for line in open(sys.argv[1]):
    key, first, second = (bytes.fromhex(part) for part in line.split())
    cipher = Cipher(algorithms.ARC4(key), mode=None).encryptor()
    print(cipher.update(first).hex(), cipher.update(second).hex())
)PY", lines);
    // Must stop the test on a mismatch, because the loop below indexes the answers by sample
    // number.
    ASSERT_EQ(answers.size(), samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        CVKCrypt crypt;
        crypt.SetArc4Key(BufferOf(samples[i].key));
        CKRBuffer first = BufferOf(samples[i].first), second = BufferOf(samples[i].second);
        // A length of 0 means the whole buffer. The last argument tells whether to continue the
        // key stream: false restarts it from the key, true goes on where the previous call ended.
        // After a first piece of 17 bytes, the second uses stream bytes 17 to 56.
        ASSERT_TRUE(crypt.EncryptBuffer(first, 0, false));
        ASSERT_TRUE(crypt.EncryptBuffer(second, 0, true));
        EXPECT_EQ(HexOf(first.GetBufferPtr(), first.GetBufferSize()) + " " +
                      HexOf(second.GetBufferPtr(), second.GetBufferSize()),
                  answers[i]);

        // Starting afresh decrypts; RC4 is its own inverse.
        ASSERT_TRUE(crypt.DecryptBuffer(first, 0, false));
        EXPECT_EQ(BufferBytes(first), samples[i].first);
    }
}

TEST(CVKCrypt, KeysAndCounts)
{
    CVKCrypt crypt;
    CKRBuffer text = BufferOf("plain text");
    EXPECT_FALSE(crypt.EncryptBuffer(text, 0, false));  // no key yet
    EXPECT_STREQ(crypt.GetErrorText().GetSafeStringPtr(), "Arc4 pKey parameter was NULL");
    EXPECT_EQ(BufferBytes(text), "plain text");

    // A text key is used as its UTF-8 bytes without a terminator, so these four characters make
    // the five-byte key given to the other object.
    crypt.SetArc4Key(CKRString("Key\xC3\xA9"));
    CVKCrypt same;
    const unsigned char keyBytes[] = {'K', 'e', 'y', 0xC3, 0xA9};
    same.Arc4_Init(keyBytes, sizeof keyBytes);
    std::string expected = "plain text";
    same.Arc4_ProcessString(reinterpret_cast<unsigned char*>(expected.data()), 5);
    ASSERT_TRUE(crypt.EncryptBuffer(text, 5, false));  // only the first five bytes
    EXPECT_EQ(BufferBytes(text), expected);

    // A number key is its four bytes, little-endian.
    CVKCrypt byNumber, byBytes;
    byNumber.SetArc4Key(0x04030201u);
    byBytes.SetArc4Key(BufferOf(std::string("\x01\x02\x03\x04", 4)));
    CKRBuffer a = BufferOf("same"), b = BufferOf("same");
    byNumber.EncryptBuffer(a, 0, false);
    byBytes.EncryptBuffer(b, 0, false);
    EXPECT_EQ(BufferBytes(a), BufferBytes(b));

    // Bits are rounded down to whole bytes, with a minimum of one: 20 bits give 2 bytes, 0 and 7
    // give 1.
    for (unsigned short bits : {0, 7, 8, 20, 128}) {
        CKRBuffer key;
        ASSERT_TRUE(crypt.GenerateRandomKeyBuffer(key, bits));
        EXPECT_EQ(key.GetBufferSize(), bits < 8 ? 1u : bits / 8u) << bits;
    }
    // A large sample makes the range check meaningful: if 0xFF could be drawn evenly, 4096 bytes
    // would lack it only about once in nine million runs.
    CKRBuffer many;
    ASSERT_TRUE(crypt.GenerateRandomKeyBuffer(many, 8 * 4096));
    EXPECT_EQ(BufferBytes(many).find('\xFF'), std::string::npos);  // each byte 0-254
}

TEST(CVKCrypt, KeyAgreement)
{
    CVKCrypt alice, bob;
    const uint32_t alicePublic = alice.GetPublicKey(), bobPublic = bob.GetPublicKey();
    EXPECT_EQ(alice.GetPublicKey(), alicePublic);  // drawn once
    ASSERT_GE(alicePublic, 1u);
    ASSERT_LT(alicePublic, CVKCrypt::kModulus);
    // Each side combines the other's public number with its own secret one, as in Diffie-Hellman,
    // and the agreed value becomes the RC4 key. No SetArc4Key call is needed before encrypting.
    ASSERT_TRUE(alice.SetSecretKeyFromPublic(bobPublic));
    ASSERT_TRUE(bob.SetSecretKeyFromPublic(alicePublic));
    CKRBuffer message = BufferOf("agreed");
    ASSERT_TRUE(alice.EncryptBuffer(message, 0, false));
    ASSERT_TRUE(bob.DecryptBuffer(message, 0, false));
    EXPECT_EQ(BufferBytes(message), "agreed");

    // Accepted public numbers lie from 1 to the modulus - 1. Zero would make the agreed value 0
    // whatever the secret is. The error text must name the refused number.
    for (unsigned int bad : {0u, CVKCrypt::kModulus, 0xFFFFFFFFu}) {
        CVKCrypt crypt;
        EXPECT_FALSE(crypt.SetSecretKeyFromPublic(bad)) << bad;
        const std::string error = crypt.GetErrorText().GetSafeStringPtr();
        EXPECT_NE(error.find(std::to_string(bad)), std::string::npos) << error;
    }

    CVKCrypt math;
    // 2^10 is 1024, which leaves 24. A modulus of 0 yields 0 instead of a division by zero, and
    // the last check is Fermat's little theorem, which holds for a prime modulus.
    EXPECT_EQ(math.modexp(2, 10, 1000), 24u);
    EXPECT_EQ(math.modexp(7, 0, 13), 1u);
    EXPECT_EQ(math.modexp(3, 5, 0), 0u);
    EXPECT_EQ(math.modexp(CVKCrypt::kGenerator, CVKCrypt::kModulus - 1, CVKCrypt::kModulus), 1u);
}

}  // namespace
