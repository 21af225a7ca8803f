/*
 * Fixes the wire forms of changelist events, of event lists and of commit results, along with the
 * event lookups, comparison and copying. An event writes a common part, then options that begin
 * with its type. A list writes the type once more in front of each event; the reader picks the
 * class from it and gives up when the options disagree. Most tests build events with the helpers,
 * write them, compare the bytes with an image put together by hand and read that image back.
 */
#include "SCMChangelistEvent.h"
#include "SCMCommitChangelistResult.h"

#include "ByteImage.h"
#include "ActionImages.h"
#include "DamagedInput.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{

template <class T>
ByteImage Written(const T& item)
{
    CKRReqBuffer buffer;
    item.WriteToReqBuffer(buffer);
    return ByteImage::BodyOf(buffer);
}

// Each call fills its own buffer, so no read position carries over, and the result of the read is
// passed on for the test to judge.
template <class T>
bool ReadInto(T& item, const ByteImage& image)
{
    CKRReqBuffer buffer;
    image.FillBuffer(buffer);
    return item.ReadFromReqBuffer(buffer);
}

// The changelist event part of an event without attach actions.
ByteImage EventPart(const char* branch, const char* path, const char* item)
{
    // The grouping text matches the one Fill sets, so this image does not fit an event that was
    // never filled. The last byte says that no attach actions follow.
    return ByteImage().str(branch).str(path).str(item).str("grp").str("").u8(0);
}

// Returns the pointer it was given, so it can wrap a new expression. The return type is the base
// class, which is why the helpers below keep their own pointer for the members of the derived
// class.
CSCMChangelistEvent* Fill(CSCMChangelistEvent* event, const char* path, const char* item)
{
    event->m_strBranchName = "dev";
    event->m_strRepositoryPath = path;
    event->m_strItemName = item;
    event->m_strGroupingText = "grp";
    return event;
}

// The caller owns the event until it goes into a list; tests that use no list wrap it in a
// unique_ptr.
CSCMChangelistRenameEvent* Rename(const char* path, const char* item, const char* newName)
{
    auto* event = new CSCMChangelistRenameEvent;
    Fill(event, path, item);
    event->m_strNewName = newName;
    return event;
}

CSCMChangelistRemoveEvent* Remove(const char* path, const char* item, bool recursive)
{
    auto* event = new CSCMChangelistRemoveEvent;
    Fill(event, path, item);
    event->m_bRecursive = recursive ? 1 : 0;
    return event;
}

TEST(SCMChangelistEvent, AttachActionsFollowTheirPresenceByte)
{
    CSCMChangelistCreateRepositoryEvent event;
    Fill(&event, "Main", "src");
    // Without attach actions the presence byte is 0 and no count is written; the type 8 and the
    // comment come right after it.
    EXPECT_EQ(Written(event), EventPart("dev", "Main", "src").i16(8).str(""));

    event.m_AttachActions.AddAttachActionToList(new CSCMAttachAction(12, 34, "A"));
    event.SetComment("new dir");
    // With an action the presence byte is 1, followed by the count and the actions. The type and
    // the comment move behind them.
    const ByteImage withAction = ByteImage()
                                     .str("dev")
                                     .str("Main")
                                     .str("src")
                                     .str("grp")
                                     .str("")
                                     .u8(1)
                                     .i32(1)
                                     .append(ChangelistAttachActionImage(12, 34, "A"))
                                     .i16(8)
                                     .str("new dir");
    EXPECT_EQ(Written(event), withAction);

    // Reading replaces the attach actions held.
    CSCMChangelistCreateRepositoryEvent read;
    read.m_AttachActions.AddAttachActionToList(new CSCMAttachAction);
    EXPECT_TRUE(ReadInto(read, withAction));
    // The action held before the read is gone, so the count is 1 and not 2.
    EXPECT_EQ(read.m_AttachActions.GetCount(), 1u);
    EXPECT_EQ(Written(read), withAction);
    // An image with presence byte 0 also clears the actions held; otherwise the one from the
    // previous read would remain.
    EXPECT_TRUE(ReadInto(read, Written(CSCMChangelistCreateRepositoryEvent())));
    EXPECT_EQ(read.m_AttachActions.GetCount(), 0u);
}

TEST(SCMChangelistEvent, AddAndCheckInCarryTheirEventText)
{
    CSCMChangelistAddEvent add;
    add.m_strEventText = "text";
    const ByteImage addForm = Written(add);
    // Apart from the type 1 and the event text these are the defaults of a new event, one of them
    // a byte that is 1. The event text comes last, behind all the options.
    const ByteImage expected = ByteImage()
                                   .str("")
                                   .str("")
                                   .str("")
                                   .str("")
                                   .str("")
                                   .u8(0)
                                   .i16(1)
                                   .str("")
                                   .raw({0, 0, 0})
                                   .u8(1)
                                   .i16(0)
                                   .dtUnset()
                                   .raw({0, 0})
                                   .u32(0)
                                   .str("")
                                   .u8(0)
                                   .u32(0)
                                   .str("text");
    EXPECT_EQ(addForm, expected);

    CSCMChangelistCheckInEvent checkIn;
    checkIn.m_strEventText = "ci";
    // The mode is set to 2 so that a reader that skipped the options would be noticed.
    checkIn.m_nMode = 2;
    CSCMChangelistCheckInEvent read;
    EXPECT_TRUE(ReadInto(read, Written(checkIn)));
    EXPECT_STREQ(read.m_strEventText.GetSafeStringPtr(), "ci");
    EXPECT_EQ(read.m_nMode, 2);
    EXPECT_EQ(read.GetType(), SCMEventOptionsCheckIn);
}

TEST(SCMChangelistEventList, RenameAndCopyForm)
{
    CSCMChangelistEventList list;
    list.AddEvent(Rename("Main/src", "a.c", "b.c"));
    auto* copy = new CSCMChangelistCopyFileEvent;
    Fill(copy, "Main", "x.h");
    // Sets the first of the four texts and the second flag, so an exchange within either array
    // would change the bytes.
    copy->m_strTexts[0] = "Main/inc";
    copy->m_bFlags[1] = 1;
    list.AddEvent(copy);

    // Each type appears twice: in front of the event for the list, then at the start of its
    // options. The raw bytes 03 00 and 0C 00 pin the order, low byte first, for types 3 and 12.
    // The last byte of the rename part is 1 although the helper never sets it.
    const ByteImage expected = ByteImage()
                                   .i32(2)
                                   .raw({0x03, 0x00})
                                   .append(EventPart("dev", "Main/src", "a.c"))
                                   .i16(3)
                                   .str("")
                                   .str("b.c")
                                   .u8(0x01)
                                   .raw({0x0C, 0x00})
                                   .append(EventPart("dev", "Main", "x.h"))
                                   .i16(12)
                                   .str("")
                                   .str("Main/inc")
                                   .str("")
                                   .str("")
                                   .str("")
                                   .u8(0)
                                   .u8(1);
    EXPECT_EQ(Written(list), expected);

    CSCMChangelistEventList read;
    EXPECT_TRUE(ReadInto(read, expected));
    ASSERT_EQ(read.GetCount(), 2u);
    // The casts show that the reader built the class belonging to each type and not just a common
    // event.
    EXPECT_NE(dynamic_cast<const CSCMChangelistRenameEvent*>(read.FetchEventAt(1)), nullptr);
    EXPECT_NE(dynamic_cast<const CSCMChangelistCopyFileEvent*>(read.FetchEventAt(2)), nullptr);
    EXPECT_EQ(Written(read), expected);

    // Reading does not empty the list first.
    EXPECT_TRUE(ReadInto(read, expected));
    EXPECT_EQ(read.GetCount(), 4u);

    std::unique_ptr<CSCMChangelistEventList> clone(list.Clone());
    EXPECT_EQ(Written(*clone), expected);
    // Copying a list onto itself must leave it as it is: 2 events, neither doubled nor lost.
    clone->CopyFrom(*clone);
    EXPECT_EQ(clone->GetCount(), 2u);

    CKRReqBuffer missing;
    EXPECT_TRUE(CSCMChangelistEventList::WriteToReqBuffer(nullptr, missing));
    EXPECT_EQ(ByteImage::BodyOf(missing), ByteImage().absent());
    // An absent list makes the read fail, and the four events already held stay.
    EXPECT_FALSE(ReadInto(read, ByteImage().absent()));
    EXPECT_EQ(read.GetCount(), 4u);

    ReadEveryTruncation(expected, [](CKRReqBuffer& b) { CSCMChangelistEventList().ReadFromReqBuffer(b); });
    ReadEveryFlippedByte(expected, [](CKRReqBuffer& b) { CSCMChangelistEventList().ReadFromReqBuffer(b); });
}

TEST(SCMChangelistEventList, ReaderStopsAtWhatItCannotBuild)
{
    // Has no type in front, because the list form below adds it.
    const ByteImage createRepository = EventPart("", "", "d").i16(8).str("");
    struct Case
    {
        const char* name;
        ByteImage second;  // the second of three entries
    };
    // Type 4 is refused even though its options agree with it. In the third case the list says 8
    // and the options say 12. In the last one the presence byte announces 5000 actions with none
    // behind it.
    const std::vector<Case> cases = {
        {"type no changelist holds", ByteImage().i16(4).append(EventPart("", "", "g")).i16(4).str("")},
        {"unknown type", ByteImage().i16(99)},
        {"options carry another type", ByteImage().i16(8).append(EventPart("", "", "e")).i16(12).str("")},
        {"damaged attach actions",
         ByteImage().i16(8).str("").str("").str("").str("").str("").u8(1).i32(5000).i16(8).str("")},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The last entry is long enough for the count to fit in any case.
        const ByteImage form = ByteImage()
                                   .i32(3)
                                   .i16(8)
                                   .append(createRepository)
                                   .append(c.second)
                                   .i16(8)
                                   .append(EventPart("", "", std::string(80, 'z').c_str()))
                                   .i16(8)
                                   .str("");
        CSCMChangelistEventList list;
        // The first event is kept, the bad second one is not added, and the valid third one is
        // never reached, so the count is 1.
        EXPECT_FALSE(ReadInto(list, form));
        ASSERT_EQ(list.GetCount(), 1u);
        EXPECT_STREQ(list.FetchEventAt(1)->m_strItemName.GetSafeStringPtr(), "d");
    }
}

TEST(SCMChangelistEventList, WriterLeavesOutWhatCannotBeRead)
{
    CSCMChangelistEventList list;
    auto* odd = new CSCMChangelistCreateRepositoryEvent;
    // Changes the type but not the class, which gives the list an event whose type its reader
    // would refuse.
    odd->m_nType = SCMEventOptionsHistory;
    list.AddEvent(odd);
    list.AddEvent(Fill(new CSCMChangelistCreateRepositoryEvent, "Main", "d"));
    // The count is 1 although the list holds 2: it covers the events really written, so the form
    // stays readable. The false result is what tells the caller that something was left out.
    const ByteImage expected = ByteImage().i32(1).i16(8).append(EventPart("dev", "Main", "d")).i16(8).str("");
    CKRReqBuffer buffer;
    EXPECT_FALSE(list.WriteToReqBuffer(buffer));
    EXPECT_EQ(ByteImage::BodyOf(buffer), expected);

    // Its comment and name are those of a type outside the changelist types.
    EXPECT_STREQ(odd->GetNameForEventType(), "History");
    // Set directly on the member, because SetComment has no effect for this type. GetComment
    // returns an empty text even though the member holds "kept".
    odd->m_strComment = "kept";
    EXPECT_TRUE(odd->GetComment().IsEmpty());
    odd->SetComment("changed");
    EXPECT_STREQ(odd->m_strComment.GetSafeStringPtr(), "kept");
    // A type without a name yields null, so callers must check before using the text.
    odd->m_nType = 40;
    EXPECT_EQ(odd->GetNameForEventType(), nullptr);
}

TEST(SCMChangelistEventList, IsFileInChangelistEventList)
{
    // One rename, one recursive removal and one plain removal whose path already ends in a slash,
    // so joining path and name has to cope with both spellings.
    CSCMChangelistEventList list;
    list.AddEvent(Rename("Main/Src", "a.c", "b.c"));
    list.AddEvent(Remove("Main", "Old", true));
    list.AddEvent(Remove("Main/lib/", "gone", false));
    struct Case
    {
        const char* directory;
        const char* name;
        bool caseSensitive;
        bool found;
    };
    // For the rename, the flag governs the directory as well as the name. For the recursive
    // removal, "Main/Older" begins with the same text as "Main/Old" but is neither that path nor
    // below it, so a match has to end at a path separator.
    const Case cases[] = {
        {"Main/src", "a.c", false, true},
        {"Main/src", "a.c", true, false},
        {"Main/Src", "A.C", true, false},
        {"Main/Src", "a.c", true, true},
        // The recursive removal covers its path and everything below it,
        // ignoring case whatever the flag says.
        {"main/old/deep", "x", true, true},
        {"main/old/deep", "x", false, true},
        {"Main/Old", "x", true, true},
        {"Main/Old/", "x", true, true},
        {"Main/Older", "x", false, false},
        {"Main", "Old", true, true},
        {"Main", "Older", false, false},
        // A removal without the flag covers only its own item.
        {"Main/lib/gone", "x", false, false},
        {"Main/lib/", "gone", false, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.directory) + " " + c.name);
        EXPECT_EQ(list.IsFileInChangelistEventList(c.directory, c.name, c.caseSensitive), c.found);
    }
}

TEST(SCMChangelistEvent, CompareLooksAtTextsAndType)
{
    std::unique_ptr<CSCMChangelistRenameEvent> a(Rename("Main", "a.c", "one"));
    std::unique_ptr<CSCMChangelistRenameEvent> b(Rename("Main", "a.c", "two"));
    // The new names "one" and "two" differ and the events still count as equal, so the new name
    // takes no part in the comparison.
    EXPECT_TRUE(a->Compare(b.get()));
    EXPECT_FALSE(a->Compare(nullptr));
    b->m_strItemName = "A.c";
    // Case matters here: "a.c" and "A.c" are different items.
    EXPECT_FALSE(a->Compare(b.get()));
    std::unique_ptr<CSCMChangelistRemoveEvent> removal(Remove("Main", "a.c", false));
    // The texts are the same as in the first event; the type alone makes the difference.
    EXPECT_FALSE(a->Compare(removal.get()));
    EXPECT_STREQ(removal->GetNameForEventType(), "Remove");
}

TEST(SCMChangelistEvent, CopyFromTheSameClassOnly)
{
    std::unique_ptr<CSCMChangelistRenameEvent> source(Rename("Main", "a.c", "b.c"));
    source->SetComment("why");
    CSCMChangelistRenameEvent target;
    target.CopyFrom(*source);
    EXPECT_EQ(Written(target), Written(*source));
    EXPECT_STREQ(target.GetComment().GetSafeStringPtr(), "why");

    std::unique_ptr<CSCMChangelistRemoveEvent> other(Remove("Main", "z", true));
    // Copying from another class changes nothing at all. Not even the shared members are taken
    // over, so the item stays "a.c" and does not become "z".
    target.CopyFrom(*other);
    EXPECT_EQ(Written(target), Written(*source));
}

TEST(SCMCommitChangelistResultList, Form)
{
    CSCMCommitChangelistResultList list;
    auto* result = new CSCMCommitChangelistResult;
    result->m_strText1 = "a";
    result->m_nShortValue = -3;
    result->m_bFlag2 = 1;
    result->m_dtSecond.SetBaseDateTimeFromDouble(60.0);
    result->m_strText5 = "e";
    list.AddCommitResult(result);
    list.m_strListText = "done";
    // The text and the number of the list itself follow after all the results. The number was
    // never set, and its default of -1 is written as 0xFFFFFFFF.
    const ByteImage expected = ByteImage()
                                   .i32(1)
                                   .str("a")
                                   .str("")
                                   .i16(-3)
                                   .u8(0)
                                   .str("")
                                   .u8(1)
                                   .dtUnset()
                                   .dt(true, 60.0)
                                   .str("")
                                   .str("e")
                                   .str("done")
                                   .u32(0xFFFFFFFF);
    EXPECT_EQ(Written(list), expected);

    CSCMCommitChangelistResultList read;
    // Reading replaces this result, so the count is 1 afterwards. The event list above appends
    // instead.
    read.AddCommitResult(new CSCMCommitChangelistResult);
    EXPECT_TRUE(ReadInto(read, expected));
    EXPECT_EQ(read.GetCount(), 1u);
    EXPECT_EQ(read.m_nListValue, -1);
    EXPECT_EQ(Written(read), expected);
    std::unique_ptr<CSCMCommitChangelistResultList> clone(list.Clone());
    EXPECT_EQ(Written(*clone), expected);
    std::unique_ptr<CSCMCommitChangelistResult> one(result->Clone());
    EXPECT_EQ(Written(*one), Written(*result));

    CKRReqBuffer missing;
    CSCMCommitChangelistResultList::WriteToReqBuffer(nullptr, missing);
    EXPECT_EQ(ByteImage::BodyOf(missing), ByteImage().absent());
    // The absent marker ends the read at once. The results are emptied, but the text of the list
    // keeps "done" and does not take the "not read" that follows the marker.
    EXPECT_FALSE(ReadInto(read, ByteImage().absent().str("not read")));
    EXPECT_EQ(read.GetCount(), 0u);
    EXPECT_TRUE(read.m_strListText.Compare("done", false) == 0);

    ReadEveryTruncation(expected, [](CKRReqBuffer& b) { CSCMCommitChangelistResultList().ReadFromReqBuffer(b); });
}

} // namespace
