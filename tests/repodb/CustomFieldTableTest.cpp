// The repository form of a custom-field value list: every type's stored
// bytes in both directions, the absent list, and what is refused.
#include "../scm/ByteImage.h"
#include "RepoDbTestSupport.h"

#include "KRReqBuffer.h"
#include "RepositoryDatabase.h"
#include "SCMCustomFieldValue.h"

#include <memory>

using repodbtest::LogCapture;

namespace
{
using Value = CSCMCustomFieldValue::Value;
// Feeds both the date value and its expected bytes, so the two cannot drift apart.
constexpr double kWhen = 63400000000.0;

CVKDateTime When()
{
    CVKDateTime when;
    when.SetBaseDateTimeFromDouble(kWhen);
    return when;
}

// Parses an image as stored bytes in strict mode. The caller owns the result, which is null when
// the stored count is 0; a refusal comes out as a thrown int.
std::unique_ptr<CSCMCustomFieldValueList> Read(const ByteImage& image)
{
    CKRReqBuffer buffer;
    image.FillBuffer(buffer);
    buffer.m_bStrict = true;
    return std::unique_ptr<CSCMCustomFieldValueList>(
        CRepositoryDatabase::ReadCustomFieldValuesFromTableFileBuffer(buffer, 8, 'r'));
}

ByteImage Write(const CSCMCustomFieldValueList* values)
{
    CKRReqBuffer buffer;
    CRepositoryDatabase::WriteCustomFieldValuesToTableFileBuffer(values, buffer);
    return ByteImage::BodyOf(buffer);
}
}  // namespace

TEST(CustomFieldTable, EveryTypeInBothDirections)
{
    struct Case
    {
        CSCMCustomField::enumSCMCustomFieldType type;
        Value value;
        ByteImage stored;  // after the type and the id
        const char* text;  // the value read back, as text
    };
    const Case cases[] = {
        {CSCMCustomField::eSCMCFTypeText, CKRString("red"), ByteImage().str("red"), "red"},
        {CSCMCustomField::eSCMCFTypeInteger, int32_t(-5), ByteImage().i32(-5), "-5"},
        {CSCMCustomField::eSCMCFTypeFloat, 2.5, ByteImage().f64(2.5), "2.5"},
        {CSCMCustomField::eSCMCFTypeList, CKRString("Blue"), ByteImage().str("Blue"), "Blue"},
        {CSCMCustomField::eSCMCFTypeUser, CKRString("ann"), ByteImage().str("ann"), "ann"},
        {CSCMCustomField::eSCMCFTypeDateTime, When(), ByteImage().dt(true, kWhen), nullptr},
        {CSCMCustomField::eSCMCFTypeCheckBox, int32_t(1), ByteImage().i32(1), "1"},
        {CSCMCustomField::eSCMCFTypeCheckBox, int32_t(0), ByteImage().i32(0), "0"},  // stored although unset
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        CSCMCustomFieldValueList list;
        list.AddCustomFieldValue(new CSCMCustomFieldValue(c.type, 30, c.value));
        // The stored form is count, type, field id, value. For the integer case that is 1, the
        // type, 30 and -5, where type and value are signed and count and id unsigned.
        const ByteImage expected = ByteImage().u32(1).i32(c.type).u32(30).append(c.stored);
        EXPECT_EQ(Write(&list), expected);

        // Reads the hand-built image instead of the bytes just written, so a mistake made alike in
        // both directions cannot cancel out.
        const auto read = Read(expected);
        ASSERT_NE(read, nullptr);
        ASSERT_EQ(read->GetCount(), 1u);
        EXPECT_EQ(read->FetchCustomFieldValueAt(1)->GetFieldID(), 30u);
        EXPECT_EQ(read->FetchCustomFieldValueAt(1)->CompareValues(*list.FetchCustomFieldValueAt(1), false), 0);
        if (c.text != nullptr) {
            EXPECT_STREQ(read->FetchCustomFieldValueAt(1)->GetFieldValueAsCKRString().GetSafeStringPtr(), c.text);
        }
    }
}

// A null list and an empty one write the same four bytes, so the difference does not survive
// storage; a reader gets null for both and has to check for it.
TEST(CustomFieldTable, NoListIsCountZeroAndCountZeroIsNoList)
{
    EXPECT_EQ(Write(nullptr), ByteImage().u32(0));
    CSCMCustomFieldValueList empty;
    EXPECT_EQ(Write(&empty), ByteImage().u32(0));
    EXPECT_EQ(Read(ByteImage().u32(0)), nullptr);
}

TEST(CustomFieldTable, RefusesWhatCannotBeStoredOrRead)
{
    {
        LogCapture log;
        // The record is complete and only its type, 9, is unknown, so the refusal cannot come from
        // missing bytes.
        EXPECT_THROW(Read(ByteImage().u32(1).i32(9).u32(30).i32(0)), int);
        EXPECT_TRUE(log.Has(1, "Stored custom field type in repository is invalid."));
    }
    {
        // A count the bytes left cannot hold is refused before anything is made.
        LogCapture log;
        // The count claims 0x10000000 values while 12 bytes follow, enough for one value of type,
        // id and content at four bytes each.
        EXPECT_THROW(Read(ByteImage().u32(0x10000000).i32(2).u32(30).i32(0)), int);
        EXPECT_THROW(Read(ByteImage().u32(2).i32(2).u32(30).i32(0)), int);  // the second value is missing
    }
    for (CSCMCustomField::enumSCMCustomFieldType type :
         {CSCMCustomField::eSCMCFTypeText, CSCMCustomField::eSCMCFTypeDateTime,
          static_cast<CSCMCustomField::enumSCMCustomFieldType>(8)}) {
        LogCapture log;
        CSCMCustomFieldValueList list;
        // Text and date-time come with a default Value() instead of a string or a date, and the
        // third type is the bare number 8. The writer throws rather than store one of them, and
        // the log says why.
        list.AddCustomFieldValue(new CSCMCustomFieldValue(type, 30, Value()));
        EXPECT_THROW(Write(&list), int) << type;
        EXPECT_TRUE(log.Has(1, "Custom field value list includes invalid data.")) << type;
    }
}
