/*
 * Checks the byte form of a thumbnail and of a thumbnail list by writing them to a request buffer,
 * comparing the body and reading it back. A thumbnail is two attributes and a data length, four
 * bytes each with the low byte first, then the data; a list puts a four-byte count in front of its
 * entries. The remaining cases feed bodies with zero, overlong or absent lengths and counts. A
 * buffer just written needs its position set back before it is read.
 */
#include <gtest/gtest.h>

#include <memory>

#include "RecordTestUtil.h"
#include "VKThumbnail.h"

using namespace records_test;

namespace {

// The last byte is zero, so code that took the data for a C string would lose it and fail the
// comparisons.
const Bytes kJpegPrefix{0xFF, 0xD8, 0xFF, 0xE0, 0x00};

// The caller owns the result: the tests put it in a unique_ptr or hand it to a list.
CVKThumbnail* Sample()
{
    auto* t = new CVKThumbnail;
    t->m_nFirstAttribute = 3;
    t->m_nSecondAttribute = 4;
    t->SetThumbData(kJpegPrefix.data(), static_cast<uint32_t>(kJpegPrefix.size()));
    return t;
}

Bytes Data(const CVKThumbnail& t)
{
    // A thumbnail without data has a null pointer and compares as empty Bytes.
    if (!t.GetThumbData())
        return {};
    return Bytes(t.GetThumbData(), t.GetThumbData() + t.GetThumbDataLength());
}

}  // namespace

TEST(Thumbnail, StoredBytes)
{
    std::unique_ptr<CVKThumbnail> t(Sample());
    CKRReqBuffer buffer;
    t->WriteMembersToReqBuffer(buffer);
    Bytes expected{3, 0, 0, 0, 4, 0, 0, 0, 5, 0, 0, 0};
    expected.insert(expected.end(), kJpegPrefix.begin(), kJpegPrefix.end());
    EXPECT_EQ(BodyBytes(buffer), expected);

    // Writing left the position at the end; 11 is where the first written member lies.
    buffer.m_nPosition = 11;
    CVKThumbnail back;
    back.ReadMembersFromReqBuffer(buffer);
    EXPECT_EQ(back.m_nFirstAttribute, 3u);
    EXPECT_EQ(back.m_nSecondAttribute, 4u);
    EXPECT_EQ(Data(back), kJpegPrefix);

    CVKThumbnail copy;
    t->Clone(copy);
    EXPECT_EQ(Data(copy), kJpegPrefix);
    EXPECT_EQ(copy.m_nSecondAttribute, 4u);
}

TEST(Thumbnail, SetThumbDataWithNullOrZeroLeavesNoBytes)
{
    std::unique_ptr<CVKThumbnail> t(Sample());
    // The null pointer wins over the length 5, and the sample's earlier bytes are gone.
    t->SetThumbData(nullptr, 5);
    EXPECT_EQ(t->GetThumbDataLength(), 0u);
    EXPECT_EQ(t->GetThumbData(), nullptr);
}

TEST(Thumbnail, ZeroLengthKeepsBytesAndOverlongLengthIsRefused)
{
    std::unique_ptr<CVKThumbnail> t(Sample());
    Bytes zero{1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0};
    CKRReqBuffer buffer;
    LoadBody(buffer, zero);
    t->ReadMembersFromReqBuffer(buffer);
    // A stored length of zero leaves the bytes the object already had, so reading into a used
    // thumbnail can keep old data.
    EXPECT_EQ(Data(*t), kJpegPrefix);

    // A length of 4 GB in a tiny body: nothing is allocated.
    Bytes huge{1, 0, 0, 0, 2, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xAA};
    CKRReqBuffer lenient;
    LoadBody(lenient, huge);
    t->ReadMembersFromReqBuffer(lenient);
    // Unlike the zero length, a refused length drops the old bytes. A lenient buffer reports
    // nothing more, a strict one throws an int.
    EXPECT_EQ(t->GetThumbDataLength(), 0u);

    CKRReqBuffer strict;
    LoadBody(strict, huge);
    strict.m_bStrict = true;
    EXPECT_THROW(t->ReadMembersFromReqBuffer(strict), int);
}

TEST(ThumbnailList, EmptyEntryIsWrittenAsDefaultThumbnail)
{
    CVKThumbnailList list;
    list.AddThumbnailToList(Sample());
    list.AddThumbnailToList(nullptr);
    // Positions count from 1. Entry 2 exists but is null, 0 and 3 are out of range, and the answer
    // is the same for the three.
    EXPECT_EQ(list.GetThumbnailAt(2), nullptr);
    EXPECT_EQ(list.GetThumbnailAt(0), nullptr);
    EXPECT_EQ(list.GetThumbnailAt(3), nullptr);

    CKRReqBuffer buffer;
    ASSERT_TRUE(list.WriteToReqBuffer(buffer));
    const Bytes body = BodyBytes(buffer);
    // The count takes 4 bytes, the sample 12 + 5 = 17, and the empty entry 12 zero bytes.
    ASSERT_EQ(body.size(), 4u + 17u + 12u);
    EXPECT_EQ(Bytes(body.begin(), body.begin() + 4), (Bytes{2, 0, 0, 0}));
    EXPECT_EQ(Bytes(body.end() - 12, body.end()), Bytes(12, 0));

    buffer.m_nPosition = 11;
    CVKThumbnailList back;
    ASSERT_TRUE(back.ReadFromReqBuffer(buffer));
    ASSERT_EQ(back.GetCount(), 2u);
    EXPECT_EQ(Data(*back.GetThumbnailAt(1)), kJpegPrefix);
    // The null entry comes back as a real thumbnail without data, so a round trip does not
    // preserve it as null.
    EXPECT_EQ(back.GetThumbnailAt(2)->GetThumbDataLength(), 0u);
}

TEST(ThumbnailList, CountForms)
{
    Bytes body;
    PutU32(body, 1000);
    // An entry takes at least 12 bytes, so the 46 after the count have room for three, not 1000.
    // The read still answers true, with an empty list.
    body.resize(50, 0);
    CKRReqBuffer big;
    LoadBody(big, body);
    CVKThumbnailList list;
    EXPECT_TRUE(list.ReadFromReqBuffer(big));
    EXPECT_EQ(list.GetCount(), 0u);

    CKRReqBuffer absent;
    // A null list is written as the count 0xFFFFFFFF, which the reader answers with false; that
    // tells it from a list of no entries.
    CVKThumbnailList::WriteListToReqBuffer(nullptr, absent);
    EXPECT_EQ(BodyBytes(absent), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
    absent.m_nPosition = 11;
    EXPECT_FALSE(list.ReadFromReqBuffer(absent));
}
