// File permissions: the 14-bit mask, keyword and text lookups, the
// command-to-bit map, the quick descriptions and the stored forms.
#include "Permissions.h"

#include "../scm/ByteImage.h"
#include "KRString.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{

// Permission objects are built from plain numbers, keywords or stored bytes, and the resulting
// masks are compared with literal values. The tests share no state and can run in any order.
// Together they pin down where the limit of 16383 (0x3FFF) applies: the constructor and the
// combining operators drop higher bits, while reading from a buffer and the static quick
// description take the number as it is.
TEST(Permissions, MaskStaysWithinFourteenBits)
{
    CPermissions all(0xFFFFFFFF);
    EXPECT_EQ(all.GetMask(), 16383u);
    EXPECT_FALSE(all.CanUserDo(16384));
    EXPECT_TRUE(all.CanUserDo(16383));
    // Asking for no bits is granted even to an empty mask.
    EXPECT_TRUE(CPermissions(0).CanUserDo(0));
    // Every requested bit must be held: 9 is 8 + 1, and the 1 is missing.
    EXPECT_FALSE(CPermissions(8).CanUserDo(9));

    CPermissions p(1);
    // 0x4002 loses its 0x4000 bit, so 1 | 2 gives 3.
    p |= CPermissions(0x4002);
    EXPECT_EQ(p.GetMask(), 3u);
    p &= CPermissions(2);
    EXPECT_EQ(p.GetMask(), 2u);
    EXPECT_EQ((CPermissions(5) | CPermissions(8)).GetMask(), 13u);
    EXPECT_EQ((CPermissions(5) & CPermissions(4)).GetMask(), 4u);
    CPermissions q(15);
    // Only the low bits matter here: 15 without 5 (4 + 1) leaves 10.
    q.RemovePermission(0xFFFF0005);
    EXPECT_EQ(q.GetMask(), 10u);
}

TEST(Permissions, CommandStrings)
{
    struct Case
    {
        const char* text;
        uint32_t bits;
    };
    // Keywords match in any letter case but only as a whole: "CheckIn" gives 16, "CheckIn/Out"
    // gives 0, as do unknown and empty strings.
    for (const Case& c : std::vector<Case>{{"changefilestate", 8192},
                                           {"ALL", 16383},
                                           {"ChangeState", 0},
                                           {"", 0},
                                           {"CheckIn", 16},
                                           {"CheckIn/Out", 0},
                                           {"repolistvisible", 1},
                                           {"ShareFiles", 256}})
        EXPECT_EQ(CPermissions::GetPermissionByCommandString(CKRString(c.text)).GetMask(), c.bits) << c.text;

    CPermissions p(4);
    // An unknown keyword is reported by false and leaves the mask alone; "History" below adds 128
    // to 4.
    EXPECT_FALSE(p.AddPermissionByCommandString(CKRString("nothing")));
    EXPECT_EQ(p.GetMask(), 4u);
    EXPECT_TRUE(p.AddPermissionByCommandString(CKRString("History")));
    EXPECT_EQ(p.GetMask(), 132u);
}

TEST(Permissions, TextsAndCommandMap)
{
    CKRString text("unchanged");
    // 3 combines two bits and 0 has none. Neither has a text of its own, so the caller's string
    // stays as it was.
    CPermissions::GetGUITextForPermission(3, text);
    EXPECT_STREQ(text.GetSafeStringPtr(), "unchanged");
    CPermissions::GetGUITextForPermission(0, text);
    EXPECT_STREQ(text.GetSafeStringPtr(), "unchanged");
    CPermissions::GetGUITextForPermission(256, text);
    EXPECT_STREQ(text.GetSafeStringPtr(), "Share File");
    CPermissions::GetGUITextForPermission(16, text);
    EXPECT_STREQ(text.GetSafeStringPtr(), "Check In File");

    struct Case
    {
        uint32_t command;
        uint32_t bits;
    };
    // Commands 38 and 0 map to the full mask, which CanUserDo grants only to a holder of all
    // fourteen bits.
    for (const Case& c : std::vector<Case>{{28, 16}, {43, 1}, {72, 8192}, {49, 2048}, {38, 16383}, {0, 16383}})
        EXPECT_EQ(CPermissions::ConvertSCMPermToCPerms(c.command), c.bits) << c.command;
}

TEST(Permissions, QuickDescriptions)
{
    struct Case
    {
        uint32_t mask;
        const char* text;
    };
    CKRString text;
    // 137 is 128 + 8 + 1; without the 1, 136 is merely "Some". 0x4001 is not cut to 1, or it would
    // read "List-only". The reused string must be replaced on every pass.
    for (const Case& c : std::vector<Case>{{1, "List-only"}, {0, "None"}, {137, "Read-only"}, {16383, "All"},
                                           {136, "Some"}, {0x4001, "Some"}})
        EXPECT_STREQ(CPermissions::GetQuickDescription(c.mask, text).GetSafeStringPtr(), c.text) << c.mask;
}

TEST(Permissions, StoredForms)
{
    CKRReqBuffer buffer;
    CGroupPermissions group(7, 2 | 8);
    group.WriteMembersToReqBuffer(buffer);
    // The mask comes first (2 | 8 = 0x0A), then the group id, each as four little-endian bytes.
    EXPECT_EQ(ByteImage::BodyOf(buffer), ByteImage({0x0A, 0, 0, 0, 0x07, 0, 0, 0}));

    // A stored mask is kept as read.
    CPermissions read;
    // The constructor would have cut this value to 1.
    ByteImage().u32(0x4001).FillBuffer(buffer);
    read.ReadMembersFromReqBuffer(buffer);
    EXPECT_EQ(read.GetMask(), 0x4001u);
    CKRString text;
    EXPECT_STREQ(read.GetQuickDescription(text).GetSafeStringPtr(), "Some");

    CGroupPermissions readGroup;
    ByteImage().u32(0xFFFFFFFF).u32(12).FillBuffer(buffer);
    readGroup.ReadMembersFromReqBuffer(buffer);
    EXPECT_EQ(readGroup.GetGroupID(), 12u);
    // The caller owns the clone.
    std::unique_ptr<CGroupPermissions> clone(readGroup.Clone());
    EXPECT_EQ(clone->GetGroupID(), 12u);
    EXPECT_EQ(clone->GetMask(), readGroup.GetMask());

    // A short body reads zeros.
    ByteImage().u32(5).FillBuffer(buffer);
    // readGroup still holds group 12 from above, so the 0 shows that a missing field is reset, not
    // left over.
    readGroup.ReadMembersFromReqBuffer(buffer);
    EXPECT_EQ(readGroup.GetMask(), 5u);
    EXPECT_EQ(readGroup.GetGroupID(), 0u);
}

} // namespace
