/*
 * Pins down the byte layout of CKRReqBuffer: an 11-byte header, then a body of untagged
 * little-endian elements. Most tests append values, compare the body with a byte table, then set
 * m_nPosition back to the header size and read the values again with GetDetail. Appending and
 * reading share that one position, so the rewind has to come between them. Short or damaged bodies
 * are read both ways: by default a failed read gives zero or an empty string, while m_bStrict
 * makes it throw an int, which ThrownInt catches.
 */
#include "KRReqBuffer.h"
#include "KRString.h"
#include "VKBaseDateTime.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// The end comes from the used length, not the storage size, so spare bytes at the end of the block
// stay out of the comparison.
Bytes Body(const CKRReqBuffer& buffer)
{
    const unsigned char* p = buffer.GetBufferPtr();
    return Bytes(p + CKRReqBuffer::kHeaderSize, p + buffer.GetLength());
}

// Keeps the header too, for checks on the header bytes themselves.
Bytes Whole(const CKRReqBuffer& buffer)
{
    const unsigned char* p = buffer.GetBufferPtr();
    return Bytes(p, p + buffer.GetLength());
}

// A buffer whose body is exactly the given bytes, ready to be read.
void LoadBody(CKRReqBuffer& buffer, const Bytes& body)
{
    buffer.AddDetail(body.data(), static_cast<unsigned int>(body.size()));
    // Appending moved the position behind the body; without this step the first read would find
    // nothing left.
    buffer.m_nPosition = CKRReqBuffer::kHeaderSize;
}

// Runs fn and returns the int it threw, or -1 when it threw nothing.
template <typename Fn>
int ThrownInt(Fn fn)
{
    // Only an int is caught, so an exception of another type still fails the test. The strict
    // reader throws 0, which is why "nothing thrown" needs the separate value -1.
    try {
        fn();
    } catch (int value) {
        return value;
    }
    return -1;
}

}  // namespace

TEST(CKRReqBuffer, NewBufferHeaderAndChecksum)
{
    CKRReqBuffer buffer;
    EXPECT_EQ(11u, buffer.GetLength());
    EXPECT_EQ(11u, buffer.m_nPosition);
    // Byte 0 is 'g'. The 0x04 at offset 8 is the second byte of the little-endian flags that start
    // at offset 7, giving 0x400, the UTF-8 flag.
    EXPECT_EQ((Bytes{0x67, 0, 0, 0, 0, 0, 0, 0, 0x04, 0, 0}), Whole(buffer));
    EXPECT_TRUE(buffer.IsUTF8Encoded());
    EXPECT_FALSE(buffer.IsResponse());
    EXPECT_EQ(1u, buffer.GetChecksum());
    buffer += static_cast<unsigned char>(3);
    EXPECT_EQ(2u, buffer.GetChecksum());

    CKRReqBuffer response(7, 2, CKRReqBuffer::kFlagResponse);
    EXPECT_EQ(7u, response.GetHeaderRequestId());
    EXPECT_EQ(2u, response.GetHeaderRequestType());
    EXPECT_TRUE(response.IsResponse());
    EXPECT_FALSE(response.IsUTF8Encoded());  // the flags replace 0x400
    response.SetUTF8Encoded(true);
    // 0x400 joins the response bit 0x1 already set, so switching UTF-8 on must leave the other
    // flags alone.
    EXPECT_EQ(0x401u, response.GetHeaderRequestFlags());
}

TEST(CKRReqBuffer, SizedConstructorFallsBackOutsideRanges)
{
    struct Case {
        unsigned int size, step, wantSize, wantStep;
    } cases[] = {{0, 0, 512, 1024}, {11, 1024, 512, 1024}, {12, 1025, 12, 1025}, {0x7FFFFFFF, 0x7FFFFFFF, 512, 1024}};
    // A size of 11 would hold just the header and falls back to 512, while 12 is the smallest size
    // taken here. The largest int is refused for both values, and each one falls back to its own
    // default.
    for (const Case& c : cases) {
        CKRReqBuffer buffer(c.size, c.step);
        EXPECT_EQ(c.wantSize, buffer.GetBufferSize()) << c.size;
        EXPECT_EQ(c.wantStep, buffer.GetGrowStep()) << c.step;
    }
}

TEST(CKRReqBuffer, ElementEncodings)
{
    CKRReqBuffer buffer;
    buffer += 'A';
    buffer += true;
    buffer += static_cast<short>(-2);
    buffer += 0x01020304;
    buffer += static_cast<long>(-2);              // a long is 4 bytes
    buffer += static_cast<long>(0x100000005L);    // cut to its low 32 bits
    buffer += static_cast<unsigned long>(0xFFFFFFFFul);
    buffer += 1.0;
    buffer.WriteEnumAsInt(5);
    // The elements follow each other without padding or type marks: 1 + 1 + 2 + 4 + 4 + 4 + 4 + 8
    // + 4 = 32 bytes. The double 1.0 is 0x3FF0000000000000, hence the F0 3F at its end.
    EXPECT_EQ((Bytes{0x41, 0x01, 0xFE, 0xFF, 0x04, 0x03, 0x02, 0x01, 0xFE, 0xFF, 0xFF, 0xFF, 0x05, 0, 0, 0,
                     0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 5, 0, 0, 0}),
              Body(buffer));

    buffer.m_nPosition = CKRReqBuffer::kHeaderSize;
    char c;
    bool b;
    short s;
    int i;
    long l1, l2;
    unsigned long ul;
    double d;
    // Nothing in the body tells the types apart, so the reads must repeat the order and types of
    // the writes.
    buffer.GetDetail(&c);
    buffer.GetDetail(&b);
    buffer.GetDetail(&s);
    buffer.GetDetail(&i);
    buffer.GetDetail(&l1);
    buffer.GetDetail(&l2);
    buffer.GetDetail(&ul);
    buffer.GetDetail(&d);
    EXPECT_EQ('A', c);
    EXPECT_TRUE(b);
    EXPECT_EQ(-2, s);
    EXPECT_EQ(0x01020304, i);
    // The four stored bytes FE FF FF FF are sign-extended into the wider long; the unsigned long
    // below must not be, or it would read as more than 0xFFFFFFFF.
    EXPECT_EQ(-2, l1);
    EXPECT_EQ(5, l2);
    EXPECT_EQ(0xFFFFFFFFul, ul);
    EXPECT_EQ(1.0, d);
    EXPECT_EQ(5, buffer.GetDetailEnumAsInt());
    // The reads together used up exactly the 32 bytes written.
    EXPECT_EQ(0u, buffer.GetBytesRemaining());

    CKRReqBuffer two;
    LoadBody(two, {0x02});
    two.GetDetail(&b);
    EXPECT_TRUE(b);  // any non-zero byte is true
}

TEST(CKRReqBuffer, StringForms)
{
    CKRReqBuffer buffer;
    buffer += CKRString("abc");
    buffer += static_cast<const char*>(nullptr);
    // A string is a 4-byte count and its bytes, without a terminator. A null pointer is stored
    // like an empty string, as a count of 0.
    EXPECT_EQ((Bytes{3, 0, 0, 0, 0x61, 0x62, 0x63, 0, 0, 0, 0}), Body(buffer));

    struct Case {
        bool fold;
        Bytes body;
    } cases[] = {{true, {3, 0, 0, 0, 0x61, 0x0A, 0x62}}, {false, {4, 0, 0, 0, 0x61, 0x0D, 0x0A, 0x62}}};
    // Folding turns CR LF into LF before the count is written: "a\r\nb" is stored with count 3
    // when folded and 4 when not.
    for (const Case& c : cases) {
        CKRReqBuffer folded;
        folded.AddString(CKRString("a\r\nb"), c.fold);
        EXPECT_EQ(c.body, Body(folded)) << c.fold;
    }

    buffer.m_nPosition = CKRReqBuffer::kHeaderSize;
    // Both strings start with text, so a read that left its target alone would show, above all for
    // the zero count.
    CKRString a("x"), empty("y");
    buffer.GetDetail(a);
    buffer.GetDetail(empty);
    EXPECT_STREQ("abc", a.GetSafeStringPtr());
    EXPECT_TRUE(empty.IsEmpty());

    // A body without the UTF-8 flag read by a strict reader is Latin-1.
    CKRReqBuffer old;
    old.SetUTF8Encoded(false);
    old.AddDetailWithLen("\xE9t\xE9", 3);
    old.m_nPosition = CKRReqBuffer::kHeaderSize;
    old.m_bStrict = true;
    CKRString text;
    old.GetDetail(text);
    // Each 0xE9 becomes the two bytes C3 A9, so three stored bytes read as five.
    EXPECT_STREQ("\xC3\xA9t\xC3\xA9", text.GetSafeStringPtr());
}

TEST(CKRReqBuffer, ShortReadsGiveZerosOrThrowWhenStrict)
{
    CKRReqBuffer buffer;
    LoadBody(buffer, {1, 2, 3});
    int value = 7;
    buffer.GetDetail(&value);
    // Three bytes cannot fill an int. The target is zeroed instead of half filled, and the
    // position stays put, so the three bytes are not consumed.
    EXPECT_EQ(0, value);
    EXPECT_EQ(11u, buffer.m_nPosition);

    buffer.m_bStrict = true;
    EXPECT_EQ(0, ThrownInt([&] { buffer.GetDetail(&value); }));
    EXPECT_EQ(11u, buffer.m_nPosition);
    double d = 1;
    EXPECT_EQ(0, ThrownInt([&] { buffer.GetDetail(&d); }));
    // The target is zeroed even though the strict read throws.
    EXPECT_EQ(0.0, d);
}

TEST(CKRReqBuffer, HugeStringCountNeverReadsPastTheBody)
{
    // 20-byte body: the count 0xFFFFFFFF, then 16 bytes.
    Bytes body = {0xFF, 0xFF, 0xFF, 0xFF};
    body.resize(20, 'z');
    for (bool strict : {false, true}) {
        CKRReqBuffer buffer;
        LoadBody(buffer, body);
        buffer.m_bStrict = strict;
        CKRString text("old");
        int thrown = ThrownInt([&] { buffer.GetDetail(text); });
        EXPECT_EQ(strict ? 0 : -1, thrown);
        // The old text is gone in both modes, unlike the case below where the count itself is cut
        // short.
        EXPECT_TRUE(text.IsEmpty());
        EXPECT_EQ(15u, buffer.m_nPosition);  // just behind the count
    }

    // Fewer than 4 bytes: strict leaves the string as it was.
    CKRReqBuffer tiny;
    LoadBody(tiny, {1, 0});
    tiny.m_bStrict = true;
    CKRString kept("kept");
    EXPECT_EQ(0, ThrownInt([&] { tiny.GetDetail(kept); }));
    EXPECT_STREQ("kept", kept.GetSafeStringPtr());
}

TEST(CKRReqBuffer, CountChecksAgainstRemainingBytes)
{
    CKRReqBuffer buffer;
    LoadBody(buffer, Bytes(16, 0));
    // 4 x 4 = 16 fits exactly; 5 x 4 = 20 is already too much.
    EXPECT_TRUE(buffer.CheckCountFits(4, 4));
    EXPECT_FALSE(buffer.CheckCountFits(5, 4));
    EXPECT_FALSE(buffer.CheckCountFits(0xFFFFFFFFu, 4));
    EXPECT_FALSE(buffer.CheckCountFits(uint64_t(1) << 62, 8));  // the product would wrap to 0
    buffer.m_bStrict = true;
    // 0x40000000 x 4 is 2^32, which would be 0 in 32 bits. A strict buffer throws here instead of
    // returning false.
    EXPECT_EQ(0, ThrownInt([&] { buffer.CheckCountFits(0x40000000u, 4); }));
}

TEST(CKRReqBuffer, GrowsByStepsKeepingASpareByte)
{
    CKRReqBuffer buffer;  // 512 bytes of storage
    std::string bytes(500, 'x');
    buffer.AddDetail(bytes.data(), 500);  // position 511: still below 512
    EXPECT_EQ(0u, buffer.GetGrowthCount());
    buffer += 'y';  // 512 would leave no spare byte
    EXPECT_EQ(1u, buffer.GetGrowthCount());
    EXPECT_EQ(512u + 1024u, buffer.GetBufferSize());

    std::string big(5000, 'z');
    buffer.AddDetail(big.data(), 5000);  // needs 5512: four more steps
    EXPECT_EQ(5u, buffer.GetGrowthCount());
    // After the first step there are 1536 bytes; three more steps would give 4608, still below
    // 5512, and the fourth gives 5632.
    EXPECT_EQ(512u + 5 * 1024u, buffer.GetBufferSize());
    EXPECT_GT(buffer.GetBufferSize(), buffer.GetLength());

    // A block replaced through the byte-buffer base stays safe to append to.
    CKRReqBuffer rebased;
    rebased += 1;
    // The base class swaps the block for one of 16 bytes, so the next append has to go by the real
    // block size rather than one remembered from before.
    rebased.ReAlloc(16);
    std::string more(3000, 'm');
    rebased.AddDetail(more.data(), 3000);
    EXPECT_EQ(3015u, rebased.GetLength());
    EXPECT_EQ('m', rebased.GetBufferPtr()[3014]);
    rebased.FreeBuffer();
    rebased.Alloc(16);  // the allocator may hand back the same address
    // The new block has no header written to it; the position is set by hand so that the 3000
    // bytes fill offsets 11 to 3010.
    rebased.m_nPosition = CKRReqBuffer::kHeaderSize;
    rebased.AddDetail(more.data(), 3000);
    EXPECT_EQ('m', rebased.GetBufferPtr()[3010]);
}

TEST(CKRReqBuffer, CompareLoadAndCopyBodies)
{
    CKRReqBuffer a, b;
    a += 5;
    b += 5;
    EXPECT_TRUE(a.BufferCompare(b));
    b.SetHeaderRequestId(1);
    // The bodies are still equal, so the comparison must take in the header as well.
    EXPECT_FALSE(a.BufferCompare(b));

    CKRReqBuffer target;
    target += 'p';
    // The result is the target's new used length, 11 + 1 + 4 = 16; only the source's body is
    // copied, not its header. A source without a body gives 0, although the target still holds
    // data.
    EXPECT_EQ(16u, target.AddDetailFromBuffer(a));
    EXPECT_EQ((Bytes{'p', 5, 0, 0, 0}), Body(target));
    CKRReqBuffer empty;
    EXPECT_EQ(0u, target.AddDetailFromBuffer(empty));

    CKRBuffer whole;
    whole.AppendToBuffer(a.GetBufferPtr(), a.GetLength());
    CKRReqBuffer loaded;
    EXPECT_EQ(15u, loaded.LoadBufferFromBuffer(whole));
    EXPECT_TRUE(loaded.BufferCompare(a));
    int value = 0;
    // No rewind is needed: loading leaves the position at the start of the body.
    loaded.GetDetail(&value);
    EXPECT_EQ(5, value);

    whole.GetBufferPtr()[0] = 'h';
    // A result of 0 does not mean the buffer is unchanged. With a wrong first byte the contents
    // are replaced anyway, but input shorter than a header, as below, leaves the old contents in
    // place.
    EXPECT_EQ(0u, loaded.LoadBufferFromBuffer(whole));  // loaded all the same
    EXPECT_EQ('h', loaded.GetHeaderRequestVersion());

    CKRBuffer shortBuffer;
    shortBuffer.AppendToBuffer("g123", 4);
    EXPECT_EQ(0u, loaded.LoadBufferFromBuffer(shortBuffer));
    EXPECT_EQ('h', loaded.GetHeaderRequestVersion());

    // The offset counts from the start of the header, so 11 is the first body byte. The four bytes
    // end at 15, the used length; from offset 12 they would end at 16.
    EXPECT_TRUE(a.SetUIntAt(11, 0x01020304));
    EXPECT_EQ((Bytes{4, 3, 2, 1}), Body(a));
    EXPECT_FALSE(a.SetUIntAt(12, 1));  // would pass the used length
}

TEST(CKRReqBuffer, DateTimeForm)
{
    CVKBaseDateTime when;
    // Midnight on this date is day 719528 counted from year 0, and 719528 x 86400 = 62167219200
    // seconds, the double stored behind the leading byte.
    when.SetBaseDateTime(1970, 1, 1, 0u);
    CKRReqBuffer buffer;
    buffer += when;
    EXPECT_EQ((Bytes{1, 0x00, 0x00, 0x00, 0xF8, 0xE8, 0xF2, 0x2C, 0x42}), Body(buffer));  // Python struct.pack("<d", 62167219200.0)
    buffer.m_nPosition = CKRReqBuffer::kHeaderSize;
    CVKBaseDateTime back;
    buffer.GetDetail(back);
    EXPECT_TRUE(back == when);
}

TEST(CKRReqBuffer, ColumnLimitedStrings)
{
    // A cut text ends in U+2026 and U+200F, three bytes each, and both count towards the limit:
    // with 5, "abcdefgh" keeps 3 characters and stores 3 + 3 + 3 = 9 bytes. What is kept is
    // counted in characters, so a two-byte letter is never split. A limit of 2 would leave no room
    // beside the two marks, and the text is stored whole.
    struct Case {
        const char* text;
        unsigned long maxChars;
        Bytes body;
    } cases[] = {
        {"abcdefgh", 5, {9, 0, 0, 0, 'a', 'b', 'c', 0xE2, 0x80, 0xA6, 0xE2, 0x80, 0x8F}},
        {"abc", 5, {3, 0, 0, 0, 'a', 'b', 'c'}},
        {"ab\xC3\xA9", 5, {4, 0, 0, 0, 'a', 'b', 0xC3, 0xA9}},
        {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 4, {10, 0, 0, 0, 0xC3, 0xA9, 0xC3, 0xA9, 0xE2, 0x80, 0xA6, 0xE2, 0x80, 0x8F}},
        {"abcdef", 2, {6, 0, 0, 0, 'a', 'b', 'c', 'd', 'e', 'f'}},
        {"", 5, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        CKRReqBuffer buffer;
        WriteColLengthLimitedString(buffer, CKRString(c.text), c.maxChars);
        EXPECT_EQ(c.body, Body(buffer)) << c.text;
    }
}
