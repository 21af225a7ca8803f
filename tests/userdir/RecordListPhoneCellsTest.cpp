// Record-list cells of the user directory: phone numbers and phone lists
// in their record-list forms against the independent encoder (the phone
// list's fixed 33-byte number fields), reading back, a stored number longer
// than an entry holds, damaged forms, and deep copies.
#include "RecordListPhoneCells.h"

#include "../scm/DamagedInput.h"
#include "KRRecordList.h"
#include "UserChildRecords.h"
#include "UserFixture.h"
#include "VKPhoneList.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace
{

using userfixture::ImageFromScript;

constexpr uint32_t kLSUser = 0x6C737573;  // lsus

class PhoneCells : public ::testing::Test
{
protected:
    // Runs before each test, so installing the phone cell handling has to bear being repeated in
    // one process.
    void SetUp() override { userdir::InstallRecordListPhoneCells(); }
};

ByteImage Written(const CKRRecordList& list)
{
    CKRReqBuffer buffer;
    buffer += list;
    return ByteImage::BodyOf(buffer);
}

// The list record_list_phone() of user_image.py describes.
std::unique_ptr<CKRRecordList> PhoneFixture()
{
    auto list = std::make_unique<CKRRecordList>();
    list->m_nWebTableCode = kLSUser;
    // The third argument is the kind of cell in the column: 29 goes with a CVKPhoneList and 7 with
    // a CPhoneNumber. Cells are passed as untyped pointers, so their order in the row has to
    // follow the order of the columns.
    list->AddColumn(kLSUser, 1, 29, "Phones");
    list->AddColumn(kLSUser, 2, 7, "Work");
    list->AddColumn(kLSUser, 3, 30, "None");
    auto* phones = new CVKPhoneList;
    phones->AddPhoneNumber(kPhoneNumTypeWork, "555-1234", LArray::kLastIndex);
    // 5 + 27 = 32 characters, the longest number that fits a 33-byte field with its terminator.
    // The type 0x105 is wider than the single byte that is stored.
    phones->AddPhoneNumber(static_cast<PhoneNumType>(0x105), ("0170-" + std::string(27, '9')).c_str(),
                           LArray::kLastIndex);
    auto* number = new CPhoneNumber;
    number->m_nDBRecordID = 5;
    number->m_nUserID = 42;
    number->m_nType = kPhoneNumTypeWork;
    number->m_strNumber = "555-1234";
    auto* cells = new LList;
    // The casts give the three pointers one common type for the loop. The null is inserted as
    // well, so that the third column has a cell, though an empty one.
    for (void* cell : {static_cast<void*>(phones), static_cast<void*>(number), static_cast<void*>(nullptr)})
        cells->InsertItemsAt(1, LArray::kLastIndex, &cell);
    list->AddRowData(42, kLSUser, 0, cells, true, 0, 0xFFFFFFFF, 0xFFFFFFFF);
    return list;
}

// The index counts from 1. The last byte is checked because turning the array into a string relies
// on a zero within it.
std::string NumberAt(const CVKPhoneList& list, unsigned int index, uint32_t* type = nullptr)
{
    CVKPhoneList::Entry entry{};
    EXPECT_TRUE(list.FetchEntryAt(index, entry));
    if (type != nullptr)
        *type = entry.type;
    EXPECT_EQ(entry.number[sizeof entry.number - 1], 0);
    return entry.number;
}

TEST_F(PhoneCells, FormsMatchTheEncoderAndReadBack)
{
    const ByteImage expected = ImageFromScript("recordlist_phone");
    ASSERT_GT(expected.size(), 100u);
    EXPECT_EQ(Written(*PhoneFixture()).Hex(), expected.Hex());
    // The first entry's number field: the text, its terminator, zero fill.
    ByteImage field;
    // The length is 33 whatever the text: 8 characters and 25 zeros here. Bytes after the
    // terminator must be zeroed, or leftovers would get into the form.
    field.u8(1).u32(33).raw({'5', '5', '5', '-', '1', '2', '3', '4'});
    for (int i = 0; i < 25; ++i)
        field.u8(0);
    EXPECT_NE(expected.Hex().find(field.Hex()), std::string::npos);

    // An undamaged form has to read the same with the strict flag off and on.
    for (bool strict : {false, true})
    {
        CKRReqBuffer buffer;
        expected.FillBuffer(buffer);
        buffer.m_bStrict = strict;
        CKRRecordList list;
        ASSERT_TRUE(list.ReadFromReqBuffer(buffer));
        EXPECT_EQ(buffer.GetBytesRemaining(), 0u);
        const auto* phones = static_cast<const CVKPhoneList*>(list.GetRowFieldDataByIndex(1, 1));
        ASSERT_NE(phones, nullptr);
        uint32_t type = 0;
        EXPECT_EQ(NumberAt(*phones, 1), "555-1234");
        EXPECT_EQ(NumberAt(*phones, 2, &type), "0170-" + std::string(27, '9'));
        EXPECT_EQ(type, 5u);  // the low byte of 0x105
        const auto* number = static_cast<const CPhoneNumber*>(list.GetRowFieldDataByIndex(1, 2));
        ASSERT_NE(number, nullptr);
        EXPECT_STREQ(number->m_strNumber.GetSafeStringPtr(), "555-1234");
        // The empty cell comes back as null, not as an empty object.
        EXPECT_EQ(list.GetRowFieldDataByIndex(1, 3), nullptr);
        EXPECT_EQ(Written(list).Hex(), expected.Hex());
    }
}

TEST_F(PhoneCells, AStoredNumberLongerThanAnEntryIsCut)
{
    // One phone-list cell whose single entry carries 40 bytes of text.
    const std::string longNumber(40, '7');
    ByteImage image;
    image.i32(1).u32(kLSUser).u32(1).u32(29).str("Phones");
    image.u32(0).u16(1).u16(1).i32(0).i32(-1).i32(1);
    image.u32(1).u32(kLSUser).u32(0).i32(0).u32(0).u32(0).i32(1);
    // One entry of type 2 with 40 characters. The reader has to step over all 40 although it keeps
    // only 32, the field's 33 bytes less the terminator.
    image.u8(1).u32(1).u8(2).str(longNumber);
    CKRReqBuffer buffer;
    image.FillBuffer(buffer);
    CKRRecordList list;
    ASSERT_TRUE(list.ReadFromReqBuffer(buffer));
    const auto* phones = static_cast<const CVKPhoneList*>(list.GetRowFieldDataByIndex(1, 1));
    ASSERT_NE(phones, nullptr);
    EXPECT_EQ(NumberAt(*phones, 1), std::string(32, '7'));
}

TEST_F(PhoneCells, DamagedFormsReadSafely)
{
    const ByteImage image = ImageFromScript("recordlist_phone");
    // Runs from the empty image to one byte short of the whole. Each must be refused, and no
    // partly read row may stay in the list.
    for (size_t n = 0; n < image.size(); ++n)
    {
        CKRRecordList list;
        CKRReqBuffer buffer;
        image.Prefix(n).FillBuffer(buffer);
        EXPECT_FALSE(list.ReadFromReqBuffer(buffer)) << n;
        EXPECT_EQ(list.GetRowCount(), 0) << n;
    }
    // A changed byte can still leave a readable form, so the result is not checked. When the read
    // succeeds, the list is written out again, which makes the code go through the cells it built.
    ReadEveryFlippedByte(image, [](CKRReqBuffer& buffer) {
        CKRRecordList list;
        if (list.ReadFromReqBuffer(buffer))
            Written(list);
    });
    // An entry count beyond the bytes left.
    ByteImage huge;
    huge.i32(1).u32(kLSUser).u32(1).u32(31).str("");
    huge.u32(0).u16(1).u16(1).i32(0).i32(-1).i32(1);
    // The form ends right after a count of 0x10000000, about 268 million entries, so the count has
    // to be refused against the bytes that are left.
    huge.u32(1).u32(kLSUser).u32(0).i32(0).u32(0).u32(0).i32(1).u8(1).u32(0x10000000);
    CKRReqBuffer buffer;
    huge.FillBuffer(buffer);
    CKRRecordList list;
    EXPECT_FALSE(list.ReadFromReqBuffer(buffer));
}

TEST_F(PhoneCells, CopiesAreDeep)
{
    auto source = PhoneFixture();
    CKRRecordList target;
    // The target is given the same columns as the source before rows are appended to it.
    target.m_nWebTableCode = kLSUser;
    target.AddColumn(kLSUser, 1, 29, "Phones");
    target.AddColumn(kLSUser, 2, 7, "Work");
    target.AddColumn(kLSUser, 3, 30, "None");
    ASSERT_TRUE(target.Append(source.get(), 0));
    std::unique_ptr<CKRRecordList> clone(source->Clone());
    const std::string written = Written(*source).Hex();
    // The source goes first, with its form saved beforehand. Copies that shared its cells would
    // now point to freed objects.
    source.reset();
    EXPECT_EQ(Written(target).Hex(), written);
    EXPECT_EQ(Written(*clone).Hex(), written);
    // The row is found by the record number and table code it was added with.
    target.RemoveEntryFromList(42, kLSUser, true);
    EXPECT_EQ(target.GetRowCount(), 0);
}

} // namespace
