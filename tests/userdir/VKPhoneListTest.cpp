// The flat phone list: 32-byte numbers, type lookups, the filtered field
// data, the substring search of one entry, and its stored form.
#include "VKPhoneList.h"

#include "../scm/ByteImage.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace
{

// Positions count from 1. The text for a missing entry differs from an empty string, so that an
// entry whose number is empty can be told from no entry at all.
std::string NumberAt(const CVKPhoneList& list, unsigned int index)
{
    CVKPhoneList::Entry entry{};
    return list.FetchEntryAt(index, entry) ? entry.number : "<none>";
}

TEST(VKPhoneList, NumbersAreCutAt32Bytes)
{
    CVKPhoneList list;
    const std::string forty(40, '7');
    list.AddPhoneNumber(kPhoneNumTypeWork, forty.c_str(), LArray::kLastIndex);
    EXPECT_EQ(NumberAt(list, 1), std::string(32, '7'));

    CKRReqBuffer buffer;
    list.WriteToReqBuffer(buffer);
    // The form is a four-byte count, then for each entry one byte of type and the number; the cut
    // number is what gets written.
    EXPECT_EQ(ByteImage::BodyOf(buffer), ByteImage().u32(1).u8(1).str(std::string(32, '7')));
    CVKPhoneList copy;
    buffer.m_nPosition = CKRReqBuffer::kHeaderSize;
    EXPECT_TRUE(copy.ReadFromReqBuffer(buffer));
    EXPECT_EQ(NumberAt(copy, 1), std::string(32, '7'));

    // A stored number beyond 32 bytes is cut and the form stays in step;
    // a type above 255 comes back as its low byte.
    CKRReqBuffer stored;
    ByteImage().u32(2).u8(2).str(forty).u8(3).str("x").FillBuffer(stored);
    // The list already holds one entry. Finding x at place 2 shows that the read replaces the old
    // contents instead of adding to them.
    ASSERT_TRUE(copy.ReadFromReqBuffer(stored));
    EXPECT_EQ(NumberAt(copy, 1), std::string(32, '7'));
    EXPECT_EQ(NumberAt(copy, 2), "x");
    CVKPhoneList wide;
    // 0x103 does not fit the single type byte of the form: 259 - 256 leaves 3, which is the home
    // type counted below.
    wide.AddPhoneNumber(static_cast<PhoneNumType>(0x103), "1", LArray::kLastIndex);
    CKRReqBuffer wideBuffer;
    wide.WriteToReqBuffer(wideBuffer);
    wideBuffer.m_nPosition = CKRReqBuffer::kHeaderSize;
    wide.ReadFromReqBuffer(wideBuffer);
    EXPECT_EQ(wide.GetCountForType(kPhoneNumTypeHome), 1u);
}

TEST(VKPhoneList, TypeLookupsAndFieldData)
{
    CVKPhoneList list;
    list.AddPhoneNumber(kPhoneNumTypeWork, "100", LArray::kLastIndex);
    list.AddPhoneNumber(kPhoneNumTypeWork, "200", LArray::kLastIndex);
    list.AddPhoneNumber(kPhoneNumTypeFax, "300", LArray::kLastIndex);
    list.AddPhoneNumber(kPhoneNumTypeFax, "400", LArray::kLastIndex);
    // The search includes the start position: from 1 it reaches the fax at 3, from 4 it returns 4
    // itself, and from 5, past the end, it gives 0.
    EXPECT_EQ(list.GetNextIndexForType(kPhoneNumTypeFax, 1), 3u);
    EXPECT_EQ(list.GetNextIndexForType(kPhoneNumTypeFax, 4), 4u);
    EXPECT_EQ(list.GetNextIndexForType(kPhoneNumTypeFax, 5), 0u);

    void* data = nullptr;
    unsigned int kind = 0;
    ASSERT_TRUE(list.GetFieldDataPtr(kPhoneNumTypeFax, &data, &kind, CVKLookup()));
    // A list of mixed types yields a new list with the matching entries, which the caller must
    // delete.
    std::unique_ptr<CVKPhoneList> filtered(static_cast<CVKPhoneList*>(data));
    EXPECT_EQ(kind, CVKPhoneList::kFieldDataNewList);
    EXPECT_EQ(filtered->GetCount(), 2u);
    // Here each entry is already a fax, so the list hands out itself. That pointer must not be
    // deleted, as filtered still owns the object; the kind tells the two cases apart.
    ASSERT_TRUE(filtered->GetFieldDataPtr(kPhoneNumTypeFax, &data, &kind, CVKLookup()));
    EXPECT_EQ(data, filtered.get());
    EXPECT_EQ(kind, CVKPhoneList::kFieldDataThisList);

    // Only the first entry of the type decides; type 0 looks at entry 1 only.
    EXPECT_EQ(list.FindIndexOfNumberContaining("0", kPhoneNumTypeFax), 3u);
    // Entry 4 holds 400, but the search stops at the first fax, 300, and gives 0.
    EXPECT_EQ(list.FindIndexOfNumberContaining("4", kPhoneNumTypeFax), 0u);
    EXPECT_EQ(list.FindIndexOfNumberContaining("2", static_cast<PhoneNumType>(0)), 0u);
    EXPECT_EQ(list.FindIndexOfNumberContaining(nullptr, kPhoneNumTypeWork), 0u);

    EXPECT_TRUE(list.UpdateTypeAt(1, kPhoneNumTypeHome));
    // A null number is accepted and empties the entry, while a position past the end is refused.
    EXPECT_TRUE(list.UpdateNumberAt(1, nullptr));
    EXPECT_FALSE(list.UpdateTypeAndNumberAt(9, kPhoneNumTypeHome, "1"));
    EXPECT_EQ(NumberAt(list, 1), "");
    EXPECT_EQ(list.GetCountForType(kPhoneNumTypeHome), 1u);

    CVKPhoneList copy;
    copy = list;
    EXPECT_EQ(copy.GetCount(), 4u);
    // The list is both source and target. The two faxes are appended at 5 and 6, and the count of
    // 2 shows that the added entries are not copied in turn.
    EXPECT_EQ(copy.CopyItemsOfTypeFrom(kPhoneNumTypeFax, copy), 2u);
    EXPECT_EQ(NumberAt(copy, 6), "400");
}

TEST(VKPhoneList, ImpossibleCount)
{
    CVKPhoneList list;
    CKRReqBuffer buffer;
    // The count promises far more entries than the one byte behind it can hold, so the read must
    // fail and leave the list empty.
    ByteImage().u32(0x7FFFFFFF).u8(1).FillBuffer(buffer);
    EXPECT_FALSE(list.ReadFromReqBuffer(buffer));
    EXPECT_EQ(list.GetCount(), 0u);
}

} // namespace
