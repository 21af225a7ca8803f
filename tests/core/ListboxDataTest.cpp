// List-box data: entries, the stored form (every truncation of a body read
// safely), copies and the HTML option elements.
#include "KRListboxData.h"
#include "KRReqBuffer.h"
#include "KRString.h"
#include "ReqBufferBodies.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// "id/flags:text" of every entry.
std::string Entries(const CKRListboxData& listbox)
{
    // Positions run from 1 to GetCount(), so the loop starts at 1 and the comma is left out for
    // the first entry only. The expected strings in the tests therefore show the order of the
    // entries as well as their contents.
    std::string text;
    for (unsigned int i = 1; i <= listbox.GetCount(); ++i) {
        uint32_t id = 0;
        uint16_t flags = 0;
        CKRString entry;
        EXPECT_TRUE(listbox.GetEntryAt(static_cast<int>(i), &id, &flags, entry));
        text += (i > 1 ? "," : "") + std::to_string(id) + "/" + std::to_string(flags) + ":" + entry.GetSafeStringPtr();
    }
    return text;
}

// The exact bytes expected for a list that holds only the entry with id 5, flags 1 and text "x".
const Bytes kOneEntryBody = {0x01, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x78};

// Both ways of adding return the 1-based position the entry got. The sorted order ignores case:
// "Alpha" goes in front of "beta" at 1, and "alpha" compares equal to it and lands behind it at 2.
// Position -1 appends, here as the fourth entry, and 0 inserts at the front.
TEST(KRListboxData, EntriesInPlaceAndSortedByText)
{
    CKRListboxData listbox;
    EXPECT_EQ(listbox.AddEntrySortedByText(1, 0, "beta"), 1);
    EXPECT_EQ(listbox.AddEntrySortedByText(2, 0, "Alpha"), 1);
    EXPECT_EQ(listbox.AddEntrySortedByText(3, 1, CKRString("alpha")), 2);  // equal texts keep their order
    EXPECT_EQ(listbox.AddEntryAt(-1, 4, 0, "last"), 4);
    EXPECT_EQ(listbox.AddEntryAt(0, 5, 2, "first"), 1);
    EXPECT_EQ(Entries(listbox), "5/2:first,2/0:Alpha,3/1:alpha,1/0:beta,4/0:last");

    // The list has five entries, so 6 and 0 lie just outside it on either side. A refused read
    // must leave the caller's text as it was, and null is accepted for an id or flags the caller
    // does not want.
    CKRString text("unchanged");
    uint32_t id = 99;
    EXPECT_FALSE(listbox.GetEntryAt(6, &id, nullptr, text));
    EXPECT_FALSE(listbox.GetEntryAt(0, nullptr, nullptr, text));
    EXPECT_STREQ(text.GetSafeStringPtr(), "unchanged");
    EXPECT_TRUE(listbox.GetEntryAt(2, nullptr, nullptr, text));
    EXPECT_STREQ(text.GetSafeStringPtr(), "Alpha");
    EXPECT_FALSE(listbox.SetTextAt(1, CKRString("x")));

    listbox.ClearEntries();
    EXPECT_EQ(listbox.GetCount(), 0u);
}

TEST(KRListboxData, StoredFormAndCopies)
{
    CKRListboxData listbox;
    listbox.AddEntryAt(-1, 5, 1, "x");
    CKRReqBuffer buffer;
    buffer += listbox;
    EXPECT_EQ(Body(buffer), kOneEntryBody);

    // A null list has a stored form of its own, four 0xFF bytes, distinct from the form of a list
    // with entries.
    CKRReqBuffer none;
    CKRListboxData::WriteToReqBuffer(nullptr, none);
    EXPECT_EQ(Body(none), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
    // The pointer starts with a junk value that is not null, so the check below proves that
    // GetDetail itself set it to null.
    CKRListboxData* read = reinterpret_cast<CKRListboxData*>(1);
    none.m_nPosition = CKRReqBuffer::kHeaderSize;
    EXPECT_FALSE(GetDetail(none, &read));
    EXPECT_EQ(read, nullptr);

    // Reading appends to the entries held.
    CKRListboxData target;
    target.AddEntryAt(-1, 9, 0, "kept");
    // Reading starts at m_nPosition, so it is put back to the first byte after the header before
    // the same buffer is read again.
    buffer.m_nPosition = CKRReqBuffer::kHeaderSize;
    EXPECT_TRUE(GetDetail(buffer, target));
    EXPECT_EQ(Entries(target), "9/0:kept,5/1:x");

    // Clone hands over a list that the caller has to delete, hence the unique_ptr.
    std::unique_ptr<CKRListboxData> copy(target.Clone());
    EXPECT_EQ(Entries(*copy), "9/0:kept,5/1:x");
    buffer.m_nPosition = CKRReqBuffer::kHeaderSize;
    // Given the address of a pointer, GetDetail creates the list, and the caller frees it with the
    // delete below. It holds only the stored entry, while the overload used above added to the
    // entries of an existing list.
    ASSERT_TRUE(GetDetail(buffer, &read));
    EXPECT_EQ(Entries(*read), "5/1:x");
    delete read;
}

TEST(KRListboxData, DamagedBodiesReadSafely)
{
    // Every truncation of a two-entry body: a loose reader keeps what it
    // could read, a strict one throws the int 0; neither reads beyond.
    CKRListboxData source;
    source.AddEntryAt(-1, 5, 1, "x");
    source.AddEntryAt(-1, 6, 0, "yz");
    CKRReqBuffer full;
    full += source;
    const Bytes body = Body(full);
    // The loop stops one byte short of the full body, so each cut is incomplete and the strict
    // reader has to throw for all of them, the empty body included. The loose reader's result is
    // not checked, only that it never ends up with more than the two entries that were stored.
    for (size_t length = 0; length < body.size(); ++length) {
        const Bytes cut(body.begin(), body.begin() + static_cast<long>(length));
        CKRReqBuffer loose;
        LoadBody(loose, cut);
        CKRListboxData listbox;
        listbox.ReadFromReqBuffer(loose);
        EXPECT_LE(listbox.GetCount(), 2u) << length;

        CKRReqBuffer strict;
        LoadBody(strict, cut);
        strict.m_bStrict = true;
        CKRListboxData strictListbox;
        EXPECT_THROW(strictListbox.ReadFromReqBuffer(strict), int) << length;
    }

    // Counts the remaining bytes cannot hold are damage: nothing is read.
    for (const Bytes& damaged : {Bytes{0xFF, 0xFF, 0xFF, 0x7F, 0x05, 0x00, 0x00, 0x00, 0x01, 0x00},
                                 Bytes{0x02, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00,
                                       0x00}}) {
        CKRReqBuffer buffer;
        LoadBody(buffer, damaged);
        CKRListboxData listbox;
        // An entry is already held, so the comparison shows that a refused read neither adds
        // entries nor drops the earlier ones.
        listbox.AddEntryAt(-1, 1, 0, "held");
        EXPECT_FALSE(listbox.ReadFromReqBuffer(buffer));
        EXPECT_EQ(Entries(listbox), "1/0:held");
        CKRReqBuffer strict;
        LoadBody(strict, damaged);
        strict.m_bStrict = true;
        EXPECT_THROW(listbox.ReadFromReqBuffer(strict), int);
    }
    // A negative count other than -1 stands for no list as well.
    CKRReqBuffer negative;
    LoadBody(negative, Bytes{0xFE, 0xFF, 0xFF, 0xFF});
    CKRListboxData listbox;
    EXPECT_FALSE(listbox.ReadFromReqBuffer(negative));
    EXPECT_EQ(listbox.GetCount(), 0u);
}

// Flag 1 marks an entry as selected, while flag 2 does not. With true as the second argument only
// the selected entries are written, and without the word "selected". Ids are printed as signed
// numbers, so 0xFFFFFFFF appears as -1. The characters <, > and ' are escaped, but the & in "A&B"
// passes through unchanged.
TEST(KRListboxData, HTMLOptions)
{
    CKRListboxData listbox;
    listbox.AddEntryAt(-1, 7, 1, "A&B");
    listbox.AddEntryAt(-1, 8, 2, "<i>");
    listbox.AddEntryAt(-1, 0xFFFFFFFF, 1, "it's");
    CKRString out("old");
    listbox.GenerateHTML(out, false);
    EXPECT_STREQ(out.GetSafeStringPtr(),
                 "<option value =7 selected>A&B</option>\r"
                 "<option value =8>&lt;i&gt;</option>\r"
                 "<option value =-1 selected>it&#39;s</option>\r");
    listbox.GenerateHTML(out, true);
    EXPECT_STREQ(out.GetSafeStringPtr(),
                 "<option value =7>A&B</option>\r"
                 "<option value =-1>it&#39;s</option>\r");
    CKRString text;
    listbox.GetEntryAt(2, nullptr, nullptr, text);
    EXPECT_STREQ(text.GetSafeStringPtr(), "<i>");  // the stored texts stay as they were

    CKRListboxData empty;
    // The string still holds the options of the previous call, so this shows that an empty list
    // clears it.
    empty.GenerateHTML(out, false);
    EXPECT_TRUE(out.IsEmpty());
}

TEST(KRListboxData, ReplaceInTexts)
{
    CKRListboxData listbox;
    listbox.AddEntryAt(-1, 1, 0, "a");
    listbox.AddEntryAt(-1, 2, 0, "ab");
    // With true as the last argument only a text equal to the whole search string is replaced: "a"
    // becomes "bb", and "ab" stays although it contains an "a".
    EXPECT_TRUE(listbox.ReplaceCharSequence("a", "bb", true));
    EXPECT_EQ(Entries(listbox), "1/0:bb,2/0:ab");
    EXPECT_TRUE(listbox.ReplaceCharSequence(CKRString("zz"), CKRString("y"), true));  // nothing whole: the flag
    // The result does not tell whether a text changed. This call returns false, yet it replaces
    // each "b" and turns "bb" into "cc" and "ab" into "ac".
    EXPECT_FALSE(listbox.ReplaceCharSequence("b", "c", false));  // same length: false
    EXPECT_EQ(Entries(listbox), "1/0:cc,2/0:ac");
    CKRListboxData empty;
    EXPECT_FALSE(empty.ReplaceCharSequence("a", "b", false));
}

}  // namespace
