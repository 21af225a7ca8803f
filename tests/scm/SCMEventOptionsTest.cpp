/*
 * Checks the stored form of each kind of SCM event options, along with the bitmasks and display
 * names that go with them. A table pairs every kind with the bytes of its default state; each form
 * is written, read back into a new object and written again. Further tests set members to values
 * wider than their stored size, set single flags, or damage the input, to fix what survives a
 * round trip and what the reader reports.
 */
#include "SCMEventOptions.h"

#include "ByteImage.h"
#include "DamagedInput.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace
{

ByteImage Written(const CSCMEventOptions& options)
{
    CKRReqBuffer buffer;
    EXPECT_TRUE(options.WriteToReqBuffer(buffer));
    return ByteImage::BodyOf(buffer);
}

// Reads image into options and writes it again: the bytes must come back.
void ExpectReadsBack(CSCMEventOptions& options, const ByteImage& image)
{
    CKRReqBuffer buffer;
    image.FillBuffer(buffer);
    // The image must be in the form the writer itself would produce. Input that the reader accepts
    // but normalises would fail the byte comparison, so such cases are read by hand elsewhere.
    EXPECT_TRUE(options.ReadFromReqBuffer(buffer));
    EXPECT_EQ(buffer.GetBytesRemaining(), 0u);
    EXPECT_EQ(Written(options), image);
}

// Holds a factory instead of an object because each check needs options that no earlier read has
// touched.
struct DefaultCase
{
    const char* name;
    std::function<std::unique_ptr<CSCMEventOptions>()> make;
    ByteImage expected;
};

TEST(SCMEventOptions, DefaultForms)
{
    // Every form starts with the type as 16 bits and a string, followed by the members of that
    // kind. The rename row spells its bytes out: 03 00 for the type, four zero bytes for each of
    // two empty strings, since a string starts with its length, and 01 for the bitmask.
    const std::vector<DefaultCase> cases = {
        {"add", [] { return std::make_unique<CSCMAddEventOptions>(); },
         ByteImage().i16(1).str("").u8(0).u8(0).u8(0).u8(1).i16(0).dtUnset().u8(0).u8(0).u32(0).str("").u8(0).u32(0)},
        {"remove", [] { return std::make_unique<CSCMRemoveEventOptions>(); }, ByteImage().i16(2).str("").u8(0).u8(0)},
        {"rename", [] { return std::make_unique<CSCMRenameEventOptions>(); },
         ByteImage{0x03, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0x01}},
        {"get", [] { return std::make_unique<CSCMGetEventOptions>(); },
         ByteImage().i16(4).str("").raw({0, 0, 0, 0}).u8(0).str("").raw({0, 0}).i16(0).i16(0)},
        {"check in", [] { return std::make_unique<CSCMCheckInEventOptions>(); },
         ByteImage().i16(5).str("").u8(0).u8(0).u8(1).str("").dtUnset().u8(0).raw({0, 0, 0, 0}).u32(0).str("").str("")},
        {"check out", [] { return std::make_unique<CSCMCheckOutEventOptions>(); },
         ByteImage().i16(6).str("").raw({0, 0, 0}).i16(0).i16(0)},
        {"undo check out", [] { return std::make_unique<CSCMUndoCheckOutEventOptions>(); },
         ByteImage().i16(7).str("").u8(0).i16(0)},
        {"create repository", [] { return std::make_unique<CSCMCreateRepositoryEventOptions>(); },
         ByteImage().i16(8).str("")},
        {"history", [] { return std::make_unique<CSCMHistoryEventOptions>(); }, ByteImage().i16(9).str("")},
        {"differences", [] { return std::make_unique<CSCMDifferencesEventOptions>(); }, ByteImage().i16(10).str("")},
        {"properties", [] { return std::make_unique<CSCMPropertiesEventOptions>(); }, ByteImage().i16(11).str("")},
        {"copy", [] { return std::make_unique<CSCMCopyFileEventOptions>(); },
         ByteImage().i16(12).str("").str("").str("").str("").str("").u8(0).u8(0)},
    };
    for (const DefaultCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto options = c.make();
        EXPECT_EQ(Written(*options), c.expected);
        // The type is stored low byte first and the codes here run from 1 to 12, so the first byte
        // alone equals the type.
        EXPECT_EQ(options->GetType(), c.expected.Bytes()[0]);
        auto fresh = c.make();
        ExpectReadsBack(*fresh, c.expected);
        // A new object is made for every cut-short buffer, so a partial read cannot affect the
        // next one.
        ReadEveryTruncation(c.expected, [&](CKRReqBuffer& b) { c.make()->ReadFromReqBuffer(b); });
    }
}

TEST(SCMEventOptions, NarrowMembersKeepTheirLowBytes)
{
    CSCMAddEventOptions add;
    // Only one byte of this mode is stored, so 0x1234 comes back as 0x34.
    add.m_nFirstMode = 0x1234;
    add.m_nSecondMode = 0x18000;  // low 16 bits 0x8000: reads back negative
    add.m_dtDate.SetBaseDateTimeFromDouble(86400.0);
    add.m_bFlag1 = 1;
    add.m_bFlag5 = 1;
    add.m_strText = "t";
    add.m_bFlag6 = 1;
    add.m_nValue = 0xA1B2C3D4;
    // The value list takes over the new field value. In the bytes below it shows up as a count of
    // 1, then the type, the id 1001 and finally the integer 7.
    add.m_CustomFieldValues.AddCustomFieldValue(
        new CSCMCustomFieldValue(CSCMCustomField::eSCMCFTypeInteger, 1001, new int32_t(7)));
    const ByteImage expected = ByteImage()
                                   .i16(1)
                                   .str("")
                                   .u8(1)
                                   .u8(0)
                                   .u8(0)
                                   .u8(0x34)
                                   .i16(static_cast<int16_t>(0x8000))
                                   .dt(true, 86400.0)
                                   .u8(0)
                                   .u8(1)
                                   .u32(1)
                                   .i32(2)
                                   .u32(1001)
                                   .i32(0)
                                   .i32(7)
                                   .str("t")
                                   .u8(1)
                                   .u32(0xA1B2C3D4);
    EXPECT_EQ(Written(add), expected);

    CSCMAddEventOptions read;
    // The members read differ from those of add, but they are already narrowed, so writing them
    // again gives the same bytes.
    ExpectReadsBack(read, expected);
    EXPECT_EQ(read.m_nFirstMode, 0x34);
    EXPECT_EQ(read.m_nSecondMode, -32768);

    CSCMGetEventOptions get;
    get.m_nMode = 0x1FF;
    // A small negative value survives 16 bits: -2 is stored as FE FF and sign extension restores
    // it. The next value does not fit, so 0x12345 loses its top digit and returns as 0x2345.
    get.m_nValue1 = -2;
    get.m_nValue2 = 0x12345;
    CSCMGetEventOptions getRead;
    ExpectReadsBack(getRead, Written(get));
    EXPECT_EQ(getRead.m_nMode, 0xFF);
    EXPECT_EQ(getRead.m_nValue1, -2);
    EXPECT_EQ(getRead.m_nValue2, 0x2345);
}

// Each member set here has a value or position of its own, so two members swapped in both the
// writer and the reader would still be caught by the hand-made image. In the group of four flags
// only the last is set, which fixes their order as well.
TEST(SCMEventOptions, CheckInMembersInWireOrder)
{
    CSCMCheckInEventOptions options;
    options.m_strComment = "c";
    options.m_bFlag2 = 1;
    options.m_nMode = 3;
    options.m_strText1 = "one";
    options.m_bFlag3 = 1;
    options.m_bFlags[3] = 1;
    options.m_nValue = 9;
    options.m_strText2 = "two";
    options.m_strText3 = "three";
    const ByteImage expected = ByteImage()
                                   .i16(5)
                                   .str("c")
                                   .u8(0)
                                   .u8(1)
                                   .u8(3)
                                   .str("one")
                                   .dtUnset()
                                   .u8(1)
                                   .raw({0, 0, 0, 1})
                                   .u32(9)
                                   .str("two")
                                   .str("three");
    EXPECT_EQ(Written(options), expected);
    CSCMCheckInEventOptions read;
    ExpectReadsBack(read, expected);
}

TEST(SCMEventOptions, RemoveAndRenameBitmasks)
{
    CSCMRemoveEventOptions remove;
    remove.m_bFirstFlag = 1;
    remove.m_bNotOnBranch = 1;
    // The first flag is bit 0, the recursive flag bit 1 and the not-on-branch flag bit 2, so the
    // first and last together give 0x01 + 0x04 = 0x05.
    EXPECT_EQ(Written(remove), ByteImage().i16(2).str("").u8(0x05).u8(0x00));

    remove.SetBoolsFromBitmask(0xFF);
    EXPECT_EQ(remove.m_bFirstFlag, 1);
    EXPECT_EQ(remove.m_bRecursive, 1);
    EXPECT_EQ(remove.m_bNotOnBranch, 1);
    EXPECT_EQ(remove.GetBitmaskFromBools(), 0x07);
    // None of the three known bits is set in 0xF8, so all flags must be cleared. Setting from a
    // mask replaces the old state and does not add to it.
    remove.SetBoolsFromBitmask(0xF8);
    EXPECT_EQ(remove.GetBitmaskFromBools(), 0x00);

    // The byte after the mask is skipped, whatever it holds.
    CSCMRemoveEventOptions read;
    // The last byte is 0 here because the writer stores 0 there; any other value would be read but
    // not written back.
    ExpectReadsBack(read, ByteImage().i16(2).str("x").u8(0x02).u8(0x00));
    EXPECT_EQ(read.m_bRecursive, 1);
    CKRReqBuffer buffer;
    ByteImage().i16(2).str("").u8(0x01).u8(0x7F).FillBuffer(buffer);
    EXPECT_TRUE(read.ReadFromReqBuffer(buffer));
    EXPECT_EQ(read.GetBitmaskFromBools(), 0x01);

    CSCMRenameEventOptions rename;
    rename.m_strNewName = "b.c";
    // In a rename the not-on-branch flag is bit 1, not bit 2 as in a remove, so the two masks are
    // not interchangeable. From 0xFE bit 0 is clear and bit 1 set, and the higher bits are
    // dropped, which leaves 0x02.
    rename.SetBoolsFromBitmask(0xFE);
    EXPECT_EQ(rename.m_bFirstFlag, 0);
    EXPECT_EQ(rename.m_bNotOnBranch, 1);
    EXPECT_EQ(Written(rename), ByteImage().i16(3).str("").str("b.c").u8(0x02));
}

TEST(SCMEventOptions, TypeIsSignExtendedFromTheWire)
{
    CSCMCreateRepositoryEventOptions options;
    CKRReqBuffer buffer;
    // Stored as FF FF; without sign extension the type would come back as 65535. The reader takes
    // the type from the buffer even where it differs from the 8 that this class starts with, and
    // the writer stores it again.
    ByteImage().i16(-1).str("why").FillBuffer(buffer);
    EXPECT_TRUE(options.ReadFromReqBuffer(buffer));
    EXPECT_EQ(options.GetType(), -1);
    EXPECT_EQ(Written(options), ByteImage().i16(-1).str("why"));
}

TEST(SCMEventOptions, DisplayNames)
{
    EXPECT_STREQ(GetEventOptTypeName(0), "(not set)");
    EXPECT_STREQ(GetEventOptTypeName(7), "Undo Check On");
    EXPECT_STREQ(GetEventOptTypeName(12), "Copy");
    // Names exist for 0 to 12 in the cases tried; outside that range the result is null, so
    // callers must test it before using it as text.
    EXPECT_EQ(GetEventOptTypeName(13), nullptr);
    EXPECT_EQ(GetEventOptTypeName(-1), nullptr);
}

TEST(SCMEventOptions, DamagedCustomFieldValuesAreReported)
{
    // An add options form whose value list claims more values than fit.
    const ByteImage damaged =
        ByteImage().i16(1).str("").raw({0, 0, 0}).u8(1).i16(0).dtUnset().raw({0, 0}).u32(1000).str("").u8(0).u32(0);
    CSCMAddEventOptions options;
    CKRReqBuffer buffer;
    damaged.FillBuffer(buffer);
    // The list claims 1000 values while only 9 bytes follow its count: 4 for the empty string, 1
    // for the flag and 4 for the number. The failure has to travel up from the value list to the
    // result of the options reader.
    EXPECT_FALSE(options.ReadFromReqBuffer(buffer));
    ReadEveryFlippedByte(Written(CSCMAddEventOptions()),
                         [](CKRReqBuffer& b) { CSCMAddEventOptions().ReadFromReqBuffer(b); });
}

} // namespace
