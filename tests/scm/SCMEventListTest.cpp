/*
 * Checks a list of SCM events: its sort order, searches, merging, moving, filtering and stored
 * form. The tests build events through the Event helper, hand them to a list, and read the result
 * back as plain vectors of type codes or version strings, so one comparison covers both content
 * and order. Versions often serve simply as labels that tell the events apart. Stored forms are
 * compared byte for byte, and damaged ones are fed to the reader to see where it stops.
 */
#include "SCMEventList.h"

#include "ByteImage.h"
#include "DamagedInput.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// Returns a new event that belongs to the caller until a list takes it. A date of 0.0 stands for
// no date and leaves the member as constructed, so this helper cannot set a real date of 0.
CSCMEvent* Event(short type, const char* version, double date = 0.0, const char* comment = "")
{
    CSCMEvent* event = CSCMEvent::ConstructEventOfType(type);
    event->m_version = version;
    if (date != 0.0)
        event->m_date.SetBaseDateTimeFromDouble(date);
    event->m_comment = comment;
    return event;
}

// The type codes of the list in order.
std::vector<int> Types(const CSCMEventList& list)
{
    std::vector<int> types;
    for (unsigned int i = 1; i <= list.GetCount(); ++i)
        types.push_back(list.FetchSCMEventAt(i)->m_nEventType);
    return types;
}

std::vector<std::string> Versions(const CSCMEventList& list)
{
    std::vector<std::string> versions;
    for (unsigned int i = 1; i <= list.GetCount(); ++i)
        versions.push_back(list.FetchSCMEventAt(i)->m_version.GetSafeStringPtr());
    return versions;
}

ByteImage Written(const CSCMEventList& list)
{
    CKRReqBuffer buffer;
    EXPECT_TRUE(list.WriteToReqBuffer(buffer));
    return ByteImage::BodyOf(buffer);
}

// Versions are text but sort as numbers: "9" comes before "10", which a string comparison would
// reverse. Among the three events of version 2, the date decides next, so type 7 dated 200 follows
// type 8 dated 100. Only the two events with equal dates fall back to the type code, 4 before 8.
TEST(SCMEventList, SortsByVersionNumberThenDateThenType)
{
    CSCMEventList list;
    list.AddSCMEventToList(Event(SCMEventCheckedIn, "10"), true);
    list.AddSCMEventToList(Event(SCMEventCheckedIn, "9"), true);
    list.AddSCMEventToList(Event(SCMEventPromoted, "2", 200.0), true);
    list.AddSCMEventToList(Event(SCMEventLabeled, "2", 100.0), true);
    list.AddSCMEventToList(Event(SCMEventCheckedIn, "2", 100.0), true);
    EXPECT_EQ(Versions(list), (std::vector<std::string>{"2", "2", "2", "9", "10"}));
    EXPECT_EQ(Types(list), (std::vector<int>{4, 8, 7, 4, 4}));
    EXPECT_FALSE(list.AddSCMEventToList(nullptr, true));
    EXPECT_EQ(list.FetchSCMEventAt(0), nullptr);
    EXPECT_EQ(list.FetchSCMEventAt(6), nullptr);
}

TEST(SCMEventList, FindNextEventByTypeWalksFromAPosition)
{
    CSCMEventList list;
    for (short type : {SCMEventCheckedIn, SCMEventPromotedToBranch, SCMEventPromoted})
        list.AddSCMEventToList(Event(type, "1"), false);

    // The index is both input and output: the search begins at that position, and a hit leaves it
    // one past the event found. Here position 1 does not match, position 2 does, and the index
    // becomes 3.
    unsigned long index = 1;
    CSCMEvent* found = list.FindNextEventByType(SCMEventPromoted, index);
    ASSERT_NE(found, nullptr);
    // A search for the promoted type also accepts the promoted-to-branch type, so callers must
    // look at the event itself to tell them apart.
    EXPECT_EQ(found->m_nEventType, SCMEventPromotedToBranch);
    EXPECT_EQ(index, 3u);
    found = list.FindNextEventByType(SCMEventPromoted, index);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->m_nEventType, SCMEventPromoted);
    EXPECT_EQ(index, 4u);
    EXPECT_EQ(list.FindNextEventByType(SCMEventPromoted, index), nullptr);

    // Index 0 also starts at the first event, and the unknown type matches events of every kind in
    // this list. The loop ends because each hit moves the index on until null comes back.
    index = 0;
    std::vector<int> any;
    while (CSCMEvent* event = list.FindNextEventByType(SCMEventUnknown, index))
        any.push_back(event->m_nEventType);
    EXPECT_EQ(any, (std::vector<int>{4, 12, 7}));
    EXPECT_TRUE(list.DoesEventTypeExistInList(SCMEventCheckedIn));
    EXPECT_FALSE(list.DoesEventTypeExistInList(SCMEventLabeled));
}

TEST(SCMEventList, TextAndLabelSearches)
{
    CSCMEventList list;
    list.AddSCMEventToList(Event(SCMEventCheckedIn, "1", 0.0, "Fixed the Parser"), false);
    CSCMEvent* label = Event(SCMEventLabeled, "1");
    label->m_label = "Beta";
    list.AddSCMEventToList(label, false);
    // The last argument asks for a case-sensitive match. The text sits only in the check-in event,
    // so the same search under the labeled type finds nothing.
    EXPECT_TRUE(list.FindEventTextByEventType(SCMEventCheckedIn, "parser", false));
    EXPECT_FALSE(list.FindEventTextByEventType(SCMEventCheckedIn, "parser", true));
    EXPECT_FALSE(list.FindEventTextByEventType(SCMEventLabeled, "Parser", false));
    EXPECT_TRUE(list.FindEventByLabelText(SCMEventLabeled, "beta", false));
    EXPECT_FALSE(list.FindEventByLabelText(SCMEventLabeled, "beta", true));
}

TEST(SCMEventList, MergeAddsOnlyEventsNotHeld)
{
    CSCMEventList list;
    list.AddSCMEventToList(Event(SCMEventCheckedIn, "1", 100.0), false);
    list.AddSCMEventToList(Event(SCMEventAddedFromBranch, "2", 200.0), false);
    // Merging a list into itself must neither double its events nor loop over a list that grows
    // while it is read.
    list.MergeFrom(list, true);
    EXPECT_EQ(list.GetCount(), 2u);

    CSCMEventList other;
    // Type, version and date equal those of an event already held, so this one counts as a
    // duplicate even though its comment differs.
    other.AddSCMEventToList(Event(SCMEventCheckedIn, "1", 100.0, "another comment"), false);
    other.AddSCMEventToList(Event(SCMEventCheckedIn, "0", 50.0), false);
    // Without sorting, the new event goes to the tail, giving 1, 2, 0.
    list.MergeFrom(other, false);
    EXPECT_EQ(Versions(list), (std::vector<std::string>{"1", "2", "0"}));
    // Nothing new is added this time, yet asking for sorting still puts the whole list in order.
    list.MergeFrom(other, true);
    EXPECT_EQ(Versions(list), (std::vector<std::string>{"0", "1", "2"}));
    EXPECT_NE(dynamic_cast<CSCMEventAddedFromBranch*>(list.FetchSCMEventAt(3)), nullptr);
}

TEST(SCMEventList, WritesTheTypeCodeBeforeEachEvent)
{
    CSCMEventList list;
    list.AddSCMEventToList(Event(SCMEventCheckedIn, "1"), false);
    CSCMEvent* destroyed = Event(SCMEventFileDestroyed, "2");
    static_cast<CSCMEventDestroyed*>(destroyed)->m_destroyedName = "a.c";
    list.AddSCMEventToList(destroyed, false);
    // Builds the members that the events have in common. The type code is among them, so it
    // appears twice per event: once from the list, in front, and once from the event.
    const auto head = [](short type, const char* version) {
        return ByteImage().base().i16(type).str("").dtUnset().str(version).str("").str("").str("").u32(0xFFFFFFFF);
    };
    // The destroyed name follows the common members, because only that kind of event has it.
    const ByteImage expected =
        ByteImage().i32(2).i16(4).append(head(4, "1")).i16(23).append(head(23, "2")).str("a.c");
    EXPECT_EQ(Written(list), expected);

    CKRReqBuffer absent;
    EXPECT_TRUE(CSCMEventList::WriteToReqBuffer(nullptr, absent));
    EXPECT_EQ(ByteImage::BodyOf(absent), ByteImage().absent());

    CSCMEventList copy;
    copy.CopyFrom(list);
    EXPECT_EQ(Written(copy), expected);
    // The copy must rebuild the derived class; copying into a plain CSCMEvent would lose the
    // destroyed name.
    EXPECT_NE(dynamic_cast<CSCMEventFileDestroyed*>(copy.FetchSCMEventAt(2)), nullptr);
}

TEST(SCMEventList, ReaderStopsAtWhatItCannotReadInStep)
{
    CSCMEventList source;
    source.AddSCMEventToList(Event(SCMEventCheckedIn, "1"), false);
    const ByteImage one = Written(source);

    struct Case
    {
        const char* name;
        ByteImage image;
        bool result;
        unsigned int count;
    };
    // The body of one check-in event without the list count in front.
    ByteImage body;
    {
        const auto& bytes = one.Bytes();
        // Skips the 4 bytes of the list count but keeps the event's type code, so bodies can be
        // joined behind any count.
        for (size_t i = 4; i < bytes.size(); ++i)
            body.u8(bytes[i]);
    }
    ByteImage unknownType = ByteImage().i32(2).append(body).i16(40).append(body);
    ByteImage mismatch = ByteImage().i32(2).append(body).i16(7).append(body);  // code 7, member says 4
    // A failed read keeps the events completed before the fault, hence a count of 1 with a false
    // result. The oversized count gives 0 although a good event follows it, so the count must be
    // checked before any event is read.
    const Case cases[] = {
        {"absent", ByteImage().absent(), false, 0},
        {"empty", ByteImage().i32(0), true, 0},
        {"count beyond the bytes", ByteImage().i32(0x7FFFFFFF).append(body), false, 0},
        {"unknown type code", unknownType, false, 1},
        {"type member differs from its code", mismatch, false, 1},
        {"two good events", ByteImage().i32(2).append(body).append(body), true, 2},
    };
    for (const Case& c : cases)
    {
        CKRReqBuffer buffer;
        c.image.FillBuffer(buffer);
        CSCMEventList list;
        list.AddSCMEventToList(Event(SCMEventPromoted, "5"), false);  // emptied by the reader
        EXPECT_EQ(list.ReadFromReqBuffer(buffer), c.result) << c.name;
        EXPECT_EQ(list.GetCount(), c.count) << c.name;
    }
}

TEST(SCMEventList, EveryTruncationIsSurvived)
{
    CSCMEventList source;
    source.AddSCMEventToList(Event(SCMEventRebased, "1", 5.0, "c"), false);
    source.AddSCMEventToList(Event(SCMEventBranchTypeChange, "2"), false);
    // Each damaged image goes to a new list and the result is ignored, since a flipped byte may
    // still leave a readable form.
    const auto read = [](CKRReqBuffer& buffer) { CSCMEventList().ReadFromReqBuffer(buffer); };
    ReadEveryTruncation(Written(source), read);
    ReadEveryFlippedByte(Written(source), read);
}

TEST(SCMEventList, RemoveKeepsOnlyDestroyEventsOfTheName)
{
    CSCMEventList list;
    const short types[] = {SCMEventFileDestroyed, SCMEventBranchDestroyed, SCMEventCheckedIn, SCMEventRepoDestroyed,
                           SCMEventFileDestroyed};
    const char* names[] = {"A.c", "a.c", "", "a.C", "b.c"};
    for (int i = 0; i < 5; ++i)
    {
        CSCMEvent* event = Event(types[i], std::to_string(i).c_str());
        // The check-in event is not a destroy event and has no name to set, so the cast yields
        // null for it.
        if (auto* destroyed = dynamic_cast<CSCMEventDestroyed*>(event))
            destroyed->m_destroyedName = names[i];
        list.AddSCMEventToList(event, false);
    }
    list.RemoveEventsNotRelatedToDestroyedFileOrRepo("a.c");
    // Events 0 and 3 match "a.c" regardless of case. Event 1 has the same name but is a branch
    // destroy, 2 is a check-in, and 4 names another file.
    EXPECT_EQ(Versions(list), (std::vector<std::string>{"0", "3"}));
    list.RemoveEventsNotRelatedToDestroyedFileOrRepo("none");
    EXPECT_EQ(list.GetCount(), 0u);
}

TEST(SCMEventList, StealMovesTheEventsToTheTail)
{
    CSCMEventList target, source;
    target.AddSCMEventToList(Event(SCMEventCheckedIn, "1"), false);
    // Version 0 would sort before version 1, so finding it second shows that moving appends
    // without sorting.
    CSCMEvent* moved = Event(SCMEventCheckedIn, "0");
    source.AddSCMEventToList(moved, false);
    source.AddSCMEventToList(Event(SCMEventCheckedIn, "3"), false);
    target.StealEventsFromList(source);
    EXPECT_EQ(source.GetCount(), 0u);
    EXPECT_EQ(Versions(target), (std::vector<std::string>{"1", "0", "3"}));
    // The same pointer turns up in the target: events change owner and are not copied, so the
    // source must let go of them or both lists would destroy them.
    EXPECT_EQ(target.FetchSCMEventAt(2), moved);
}

} // namespace
