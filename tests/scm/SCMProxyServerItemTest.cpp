// Proxy servers: the float settings on the wire, what counts as a change of
// settings, the list's numbering, default users, copies and the stored form.
#include "SCMProxyServerItem.h"

#include "ByteImage.h"
#include "DamagedInput.h"
#include "KRClock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

namespace
{

// The qualified call switches off virtual dispatch. An item passed in therefore writes only its
// settings part, which ItemFormCopiesAndList relies on when it places this form inside the
// expected item form.
ByteImage SettingsForm(const CSCMProxyServerSettings& settings)
{
    CKRReqBuffer buffer;
    settings.CSCMProxyServerSettings::WriteMembersToReqBuffer(buffer);
    return ByteImage::BodyOf(buffer);
}

// Returns a bare pointer that the caller owns until it hands the item to a list. The users are
// added one by one in the order given, so their positions can be checked later.
CSCMProxyServerItem* Item(uint32_t recordID, const char* name, std::vector<const char*> defaultUsers = {})
{
    auto* item = new CSCMProxyServerItem;
    item->m_nDBRecordID = recordID;
    item->m_strName = name;
    for (const char* user : defaultUsers)
        item->m_defaultUsers.AddStringToList(user);
    return item;
}

TEST(SCMProxyServer, SettingsForm)
{
    CSCMProxyServerSettings settings;
    // Spells out the stored order and widths by hand: the name, the port in two bytes, three reals
    // as doubles, then the small fields around an unset date. The last byte defaults to 1, not 0.
    // Reordering the members in the writer breaks this test.
    EXPECT_EQ(SettingsForm(settings), ByteImage()
                                          .str("")
                                          .u16(4901)
                                          .f64(0.5)
                                          .f64(0.0)
                                          .f64(0.0)
                                          .u8(0)
                                          .u16(0)
                                          .dtUnset()
                                          .u8(0)
                                          .u8(0)
                                          .u8(1));
    settings.m_fRealSetting1 = 0.1f;
    const ByteImage form = SettingsForm(settings);
    // The first four bytes are the empty name and 25 13 is port 4901, low byte first. The other
    // eight are 0.1f widened to a double. The float's rounding stays visible in A0 99 99 B9 3F; a
    // value held as a double would start with 9A 99 99.
    EXPECT_EQ(form.Prefix(14).Hex(), "00 00 00 00 25 13 00 00 00 A0 99 99 B9 3F");
    CSCMProxyServerSettings copy;
    settings.Clone(copy);
    // An exact comparison is right here, since copying a float must not change it at all.
    EXPECT_EQ(copy.m_fRealSetting1, 0.1f);
    EXPECT_FALSE(settings.IsSettingsChanged(copy));

    // Settings copied into an item land in its settings only.
    CSCMProxyServerItem item;
    item.m_nDBRecordID = 12;
    item.m_strItemText1 = "kept";
    settings.m_strName = "Berlin";
    // The item is passed as its settings base, so the name is overwritten while the record id 12
    // and the item's own text stay as they were.
    settings.Clone(item);
    EXPECT_EQ(item.GetDBRecordID(), 12u);
    EXPECT_STREQ(item.m_strName.GetSafeStringPtr(), "Berlin");
    EXPECT_STREQ(item.m_strItemText1.GetSafeStringPtr(), "kept");
}

TEST(SCMProxyServer, SettingsChanged)
{
    // NaN compares unequal even to itself, so settings holding NaN count as changed although both
    // sides carry the same value.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Each row alters one or both of two default objects. The date row sets the date to second 0,
    // so being set is enough to differ from an unset date. The name row shows that "Berlin" and
    // "BERLIN" are different settings.
    const struct
    {
        const char* what;
        std::function<void(CSCMProxyServerSettings&, CSCMProxyServerSettings&)> change;
        bool changed;
    } cases[] = {
        {"two defaults", [](auto&, auto&) {}, false},
        {"name differs in case", [](auto& a, auto& b) { a.m_strName = "Berlin"; b.m_strName = "BERLIN"; }, true},
        {"NaN on both sides", [nan](auto& a, auto& b) { a.m_dRealSetting2 = nan; b.m_dRealSetting2 = nan; }, true},
        {"float NaN on one side", [nan](auto& a, auto&) { a.m_fRealSetting3 = static_cast<float>(nan); }, true},
        {"port", [](auto& a, auto&) { a.m_nPort = 1; }, true},
        {"date set on one side", [](auto& a, auto&) { a.m_dtSetting.SetDateTimeFromSeconds(0); }, true},
        {"fourth byte", [](auto&, auto& b) { b.m_nByteSetting4 = 0; }, true},
    };
    for (const auto& c : cases)
    {
        // A new pair for each row keeps one row's change from reaching the next.
        CSCMProxyServerSettings a, b;
        c.change(a, b);
        EXPECT_EQ(a.IsSettingsChanged(b), c.changed) << c.what;
    }
}

TEST(SCMProxyServer, NextFieldIDs)
{
    // Pairs the ids already in a list with the id that comes next. The order of the ids does not
    // matter, as the highest counts, and a next id of 0 means that none can be given.
    const struct
    {
        std::vector<uint32_t> ids;
        uint32_t next;
    } cases[] = {
        {{}, 1},
        {{3, 7}, 8},
        {{7, 3}, 8},
        {{3, 0xFFFFFFFF}, 4},           // a new record is passed over
        {{0xFFFFFFFF}, 1},
        {{0xFFFFFFFE}, 0},              // nothing left: no wrap to 0 or to the new id
        {{0x80000000}, 0x80000001},     // ids are unsigned here
    };
    for (const auto& c : cases)
    {
        CSCMProxyServerItemList list;
        for (uint32_t id : c.ids)
            list.AddProxyServerItem(Item(id, "p"));
        EXPECT_EQ(list.GetNextFieldID(), c.next) << c.ids.size();
        // The test keeps ownership until the list accepts the item. When the list refuses, as
        // after id 0xFFFFFFFE, the unique_ptr still deletes it.
        auto item = std::make_unique<CSCMProxyServerItem>();
        EXPECT_EQ(list.AddProxyServerItemAndSetRecordID(item.get()), c.next != 0);
        if (c.next != 0)
        {
            // After a successful add the item belongs to the list, so it has to be released here
            // or it would be deleted twice.
            EXPECT_EQ(item.release()->GetDBRecordID(), c.next);
        }
    }
    CSCMProxyServerItemList list;
    EXPECT_FALSE(list.AddProxyServerItemAndSetRecordID(nullptr));
}

TEST(SCMProxyServer, DefaultUsers)
{
    CSCMProxyServerItemList list;
    list.AddProxyServerItem(Item(1, "Berlin", {"anna", "bob"}));
    list.AddProxyServerItem(Item(2, "Paris", {"carl", "anna", "ANNA", "bob"}));
    list.AddProxyServerItem(Item(3, "berlin", {"bob"}));
    // The lookup ignores case, so "CARL" finds "carl", and it returns the list's own item.
    // Positions in the list count from 1.
    EXPECT_EQ(list.FindProxyServerItemByDefaultUser("CARL"), list.FetchProxyServerItemAt(2));
    EXPECT_EQ(list.FindProxyServerItemByDefaultUser("dora"), nullptr);

    CKRStringList users;
    users.AddStringToList("anna");
    users.AddStringToList("bob");
    // Takes the given users away from every proxy except the one named. Unlike the lookup, it
    // compares users and proxy names with case: Paris goes from carl, anna, ANNA, bob to carl,
    // ANNA, and "berlin" loses bob.
    list.MakeUniqueProxyDefaultUsers(users, "Berlin");
    EXPECT_EQ(list.FetchProxyServerItemAt(1)->m_defaultUsers.GetCount(), 2u);
    const CKRStringList& paris = list.FetchProxyServerItemAt(2)->m_defaultUsers;
    ASSERT_EQ(paris.GetCount(), 2u);
    EXPECT_STREQ(paris.GetStringAt(1)->GetSafeStringPtr(), "carl");
    EXPECT_STREQ(paris.GetStringAt(2)->GetSafeStringPtr(), "ANNA");
    EXPECT_EQ(list.FetchProxyServerItemAt(3)->m_defaultUsers.GetCount(), 0u);  // "berlin" is another proxy
    // "ANNA" in Paris would match as well, but Berlin comes first in the list.
    EXPECT_EQ(list.FindProxyServerItemByDefaultUser("anna"), list.FetchProxyServerItemAt(1));
}

TEST(SCMProxyServer, ItemFormCopiesAndList)
{
    // The item takes the current time when it is constructed, so the clock is held at one day
    // after the Unix epoch, in microseconds, just for that call. This gives the last date in the
    // expected form a known value.
    const KRClockSource previous = KRSetClockSource([] { return int64_t{86400} * 1000000; });
    CSCMProxyServerItem* item = Item(5, "Berlin", {"anna"});
    KRSetClockSource(previous);
    // 70000 does not fit in 16 bits, so a narrower field would change it.
    item->m_nItemLong = 70000;
    item->m_dItemDouble2 = -2.5;

    CKRReqBuffer buffer;
    item->WriteMembersToReqBuffer(buffer);
    const ByteImage image = ByteImage::BodyOf(buffer);
    // The item form is the base with id 5, the settings, the item's own fields, the counted user
    // list and two dates. The second date is the construction time fixed above.
    const ByteImage expected = ByteImage()
                                   .base(5)
                                   .append(SettingsForm(*item))
                                   .str("")
                                   .str("")
                                   .u16(0)
                                   .dtUnset()
                                   .u32(70000)
                                   .f64(0.0)
                                   .f64(-2.5)
                                   .i32(1).str("anna")
                                   .dtUnset()
                                   .dt(true, CVKBaseDateTime::kUnixEpochSeconds + 86400.0);
    EXPECT_EQ(image, expected);

    // A clone equals its source; CopyFrom adds the default users.
    std::unique_ptr<CSCMProxyServerItem> clone(item->Clone());
    CKRReqBuffer cloneForm;
    clone->WriteMembersToReqBuffer(cloneForm);
    // The clock is running normally again by now, so equal bytes also prove that the clone takes
    // over the source's construction time and does not stamp its own.
    EXPECT_EQ(ByteImage::BodyOf(cloneForm), image);
    clone->CopyFrom(*item);
    // Copying again appends to the users without looking for duplicates, so "anna" is now there
    // twice.
    EXPECT_EQ(clone->m_defaultUsers.GetCount(), 2u);
    EXPECT_EQ(clone->CloneItemToTrack(), nullptr);
    CKRString descriptor;
    EXPECT_STREQ(clone->GetDescriptor(descriptor), "Berlin");
    // The descriptor pointer is the address of the name member itself, so it lasts only as long as
    // the item.
    EXPECT_EQ(clone->GetDescriptorPtr(), &clone->m_strName);

    // The list reads appending, sorts by record id, and survives damage.
    CSCMProxyServerItemList list;
    // From here on the list owns the item.
    list.AddProxyServerItem(item);
    list.AddProxyServerItem(Item(2, "Paris"));
    std::unique_ptr<CSCMProxyServerItemList> copy(list.Clone());
    // The clone already holds both items and CopyFrom appends them once more, giving ids 5, 2, 5,
    // 2. Sorting turns that into 2, 2, 5, 5, which the first and last positions confirm.
    copy->CopyFrom(list);
    ASSERT_EQ(copy->GetCount(), 4u);
    copy->USortedList::Sort();
    EXPECT_EQ(copy->FetchProxyServerItemAt(1)->GetDBRecordID(), 2u);
    EXPECT_EQ(copy->FetchProxyServerItemAt(4)->GetDBRecordID(), 5u);
    CKRReqBuffer listForm;
    list.WriteToReqBuffer(listForm);
    // Each callback builds a new object, so nothing read from one damaged buffer is carried into
    // the next. The contents are not checked; the test is that each read returns.
    ReadEveryTruncation(ByteImage::BodyOf(listForm), [](CKRReqBuffer& b) { CSCMProxyServerItemList l; l.ReadFromReqBuffer(b); });
    ReadEveryFlippedByte(expected, [](CKRReqBuffer& b) { CSCMProxyServerItem i; i.ReadMembersFromReqBuffer(b); });
}

} // namespace
