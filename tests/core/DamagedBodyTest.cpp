// Every reader of this folder's request-buffer forms survives any damage to
// a body: each truncation and every single-bit flip of a valid body is read
// strictly (the int 0 may be thrown) and leniently, under the sanitizers.
#include "AdvDynamicArray.h"
#include "KRReqBuffer.h"
#include "KRString.h"
#include "KRStringList.h"
#include "VKBaseDateTime.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<unsigned char> ValidBody()
{
    CKRReqBuffer buffer;
    CKRStringList names;
    names.AddStringToList("alpha");
    names.AddStringToList("\xC3\xA9t\xC3\xA9");
    names.WriteToReqBuffer(buffer);
    CAdvDynamicArray ids(4);
    for (uint32_t v : {7u, 0xFFFFFFFFu, 3u})
        ids.InsertItemsAt(1, LArray::kLastIndex, &v);
    ids.WriteToReqBuffer(buffer);
    CVKBaseDateTime when;
    when.SetBaseDateTime(2024, 2, 29, 12, 0, 0);
    buffer += when;
    CKRStringListList lists;
    auto* inner = new CKRStringList;
    inner->AddStringToList("x");
    lists.AddStringListToList(inner);
    lists.WriteToReqBuffer(buffer);
    buffer += CKRString("tail");
    const unsigned char* p = buffer.GetBufferPtr();
    return std::vector<unsigned char>(p + CKRReqBuffer::kHeaderSize, p + buffer.GetLength());
}

// Reads everything ValidBody wrote; returns the int thrown, or -1.
int ReadAll(const std::vector<unsigned char>& body, size_t length, bool strict)
{
    CKRReqBuffer buffer;
    buffer.AddDetail(body.data(), static_cast<unsigned int>(length));
    buffer.m_nPosition = CKRReqBuffer::kHeaderSize;
    buffer.m_bStrict = strict;
    try {
        CKRStringList names;
        names.ReadFromReqBuffer(buffer);
        CAdvDynamicArray ids(4);
        ids.ReadFromReqBuffer(buffer);
        CVKBaseDateTime when;
        buffer.GetDetail(when);
        CKRString text;
        when.GetDateTime16CharFormatGMT(text);
        CKRStringListList lists;
        lists.ReadFromReqBuffer(buffer);
        buffer.GetDetail(text);
    } catch (int value) {
        return value;
    }
    return -1;
}

}  // namespace

TEST(DamagedBody, TruncationsAndBitFlipsAreSurvived)
{
    const std::vector<unsigned char> body = ValidBody();
    EXPECT_EQ(-1, ReadAll(body, body.size(), true));
    for (size_t length = 0; length < body.size(); ++length) {
        EXPECT_EQ(0, ReadAll(body, length, true)) << length;  // a strict reader always notices
        ReadAll(body, length, false);
    }
    for (size_t byte = 0; byte < body.size(); ++byte) {
        for (int bit = 0; bit < 8; ++bit) {
            std::vector<unsigned char> flipped = body;
            flipped[byte] ^= static_cast<unsigned char>(1u << bit);
            int thrown = ReadAll(flipped, flipped.size(), true);
            EXPECT_TRUE(thrown == -1 || thrown == 0);
            ReadAll(flipped, flipped.size(), false);
        }
    }
}
