// The message log in memory: a message's form against the independent
// encoder, the list form, level filters, sorting by each column with the
// record-id tie-break, reversal without re-sorting, and ownership.
#include "LSLogMessage.h"

#include "../scm/DamagedInput.h"
#include "OwnedListForm.h"
#include "UserFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using userfixture::At;
using userfixture::ImageFromScript;

// Builds the messages that the tests below put into lists. The result comes from a plain new and
// nothing here deletes it: the list it is added to takes it over, unless that list's
// m_bOwnsMessages is 0.
CLSLogMessage* Message(uint32_t id, int16_t level, double when = 0, const char* text = "", int32_t error = 0,
                       const char* user = "")
{
    auto* message = new CLSLogMessage;
    message->m_nDBRecordID = id;
    message->m_nLevel = level;
    // A time of 0 leaves the date unset; the sorting test needs one such message to see where
    // unset dates go.
    if (when != 0)
        message->m_dtLogDate = At(when);
    message->m_strMessage = text;
    message->m_nErrorNumber = error;
    message->m_strUserName = user;
    return message;
}

// The record ids of a list, in its order.
std::vector<uint32_t> Ids(const CLSLogMessageList& list)
{
    std::vector<uint32_t> ids;
    // Positions in a list start at 1 and run up to and including GetCount().
    for (unsigned int i = 1; i <= list.GetCount(); ++i)
        ids.push_back(list.FetchLogMessageAt(i)->GetRecordID());
    return ids;
}

TEST(LSLogMessage, FormMatchesIndependentEncoder)
{
    CLSLogMessage message;
    message.m_nDBRecordID = 17;
    message.m_bRequiresDbSave = 0;
    message.m_bMarkedForDeletion = 1;
    message.m_dtLogDate = At(63500000000.75);
    message.m_nLevel = 4;
    // "Login failed: " is 14 bytes and the escaped letter takes two more in UTF-8, so this text
    // counts as 16 bytes, not 15.
    message.m_strMessage = "Login failed: \xC3\xA4";
    message.m_nErrorNumber = -2;
    message.m_strUserName = "alee";
    const ByteImage expected = ImageFromScript("log_message");
    // The 16 bytes of the message text and the 4 of "alee" come on top of the form with both texts
    // empty.
    ASSERT_EQ(expected.size(), CLSLogMessage::kMinFormBytes + 16 + 4);
    EXPECT_EQ(userfixture::Written(message).Hex(), expected.Hex());

    // A list of it, written and read back.
    CLSLogMessageList list;
    ASSERT_TRUE(list.AddLogMessageToList(Message(1, 2)));
    // A null message is refused and not counted: the form expected below starts with a count of 1.
    EXPECT_FALSE(list.AddLogMessageToList(nullptr));
    CKRReqBuffer buffer;
    ASSERT_TRUE(list.WriteToReqBuffer(buffer));
    const ByteImage listImage = ByteImage::BodyOf(buffer);
    EXPECT_EQ(listImage.Hex(), ByteImage().i32(1).append(userfixture::Written(*list.FetchLogMessageAt(1))).Hex());
    // Puts the position back to just behind the header, so that the buffer just written can be
    // read from its body.
    buffer.m_nPosition = CKRReqBuffer::kHeaderSize;
    // Reading adds to what the list already holds: one message kept and one read make the 2
    // expected next.
    ASSERT_TRUE(list.ReadFromReqBuffer(buffer));
    EXPECT_EQ(list.GetCount(), 2u);

    // The count of no list reads as false and adds nothing.
    CKRReqBuffer absent;
    records::WriteListOrAbsent<CLSLogMessageList>(nullptr, absent);
    absent.m_nPosition = CKRReqBuffer::kHeaderSize;
    EXPECT_FALSE(list.ReadFromReqBuffer(absent));
    EXPECT_EQ(list.GetCount(), 2u);

    // The lambdas drop the result, because a damaged form may be read or refused; what matters is
    // that the reader comes back. A new list for every call keeps one damaged input from affecting
    // the next.
    ReadEveryTruncation(listImage, [](CKRReqBuffer& b) { CLSLogMessageList().ReadFromReqBuffer(b); });
    ReadEveryFlippedByte(listImage, [](CKRReqBuffer& b) { CLSLogMessageList().ReadFromReqBuffer(b); });
}

TEST(LSLogMessage, LevelFilters)
{
    CLSLogMessageList source;
    // Levels 1 to 5 get the ids 9 down to 5, so an id cannot be mistaken for a level. At most
    // level 3, for example, keeps levels 1, 2 and 3, which are the ids 9, 8 and 7.
    for (int16_t level = 1; level <= 5; ++level)
        source.AddLogMessageToList(Message(static_cast<uint32_t>(10 - level), level));
    struct Case
    {
        CLSLogMessageFilteredList::LogFilterType type;
        std::vector<uint32_t> ids;
    } const cases[] = {
        {CLSLogMessageFilteredList::kFilterAtMost, {9, 8, 7}},
        {CLSLogMessageFilteredList::kFilterAtLeast, {7, 6, 5}},
        {CLSLogMessageFilteredList::kFilterExactly, {7}},
        {static_cast<CLSLogMessageFilteredList::LogFilterType>(9), {7}},
    };
    for (const Case& c : cases)
    {
        // Column 0: the source's order is kept.
        auto view = std::make_unique<CLSLogMessageFilteredList>();
        // The limit 3 is itself included by both range filters. The type 9, which is no
        // enumerator, filters like kFilterExactly.
        view->CopyListUsingLevelFilter(&source, 3, c.type);
        EXPECT_EQ(Ids(*view), c.ids) << c.type;
        EXPECT_EQ(view->m_bOwnsMessages, 0);
        view.reset();  // the messages stay the source's
    }
    EXPECT_EQ(source.GetCount(), 5u);
    // Reads a message after all the views are gone; had a view deleted its messages, this would
    // touch freed memory.
    EXPECT_EQ(source.FetchLogMessageAt(5)->m_nLevel, 5);
}

TEST(LSLogMessage, SortingByEachColumn)
{
    CLSLogMessageList source;
    // The ids go in as 4, 2, 3, 1, and every sorted column has a tie or an edge value: levels 1
    // and 1, errors 7 and 7, names and messages that differ only in case.
    source.AddLogMessageToList(Message(4, 3, 63500000100.0, "beta", 7, "Carl"));
    source.AddLogMessageToList(Message(2, 1, 63500000000.0, "Alpha", -1, "bob"));
    source.AddLogMessageToList(Message(3, 5, 63500000000.0, "gamma", 7, "ann"));
    source.AddLogMessageToList(Message(1, 1, 0, "ALPHA", 100, "Bob"));
    struct Case
    {
        CLSLogMessageFilteredList::LogSortType column;
        bool ascending;
        std::vector<uint32_t> ids;
    } const cases[] = {
        // Unset dates first; equal dates by record id.
        {CLSLogMessageFilteredList::kSortDateTime, true, {1, 2, 3, 4}},
        {CLSLogMessageFilteredList::kSortDateTime, false, {4, 3, 2, 1}},
        {CLSLogMessageFilteredList::kSortLevel, true, {1, 2, 4, 3}},
        {CLSLogMessageFilteredList::kSortErrorNumber, true, {2, 3, 4, 1}},
        {CLSLogMessageFilteredList::kSortMessage, true, {1, 2, 4, 3}},  // ignoring case
        {CLSLogMessageFilteredList::kSortUserName, false, {4, 2, 1, 3}},
        {CLSLogMessageFilteredList::kSortNone, true, {4, 2, 3, 1}},
    };
    for (const Case& c : cases)
    {
        CLSLogMessageFilteredList view;
        // With the order set before the copy, the copy itself must deliver a sorted view.
        // Descending order turns the tie-break round as well: "bob" (2) comes before "Bob" (1).
        view.SetSortOrder(c.column, c.ascending);
        view.CopyListUsingLevelFilter(&source, 0, CLSLogMessageFilteredList::kFilterAtLeast);
        EXPECT_EQ(Ids(view), c.ids) << c.column << (c.ascending ? " up" : " down");
    }
}

TEST(LSLogMessage, TheOtherDirectionReversesWithoutSorting)
{
    CLSLogMessageList source;
    for (uint32_t id = 1; id <= 5; ++id)
        source.AddLogMessageToList(Message(id, static_cast<int16_t>(id)));
    CLSLogMessageFilteredList view;
    view.CopyListUsingLevelFilter(&source, 0, CLSLogMessageFilteredList::kFilterAtLeast);
    view.SetSortOrder(CLSLogMessageFilteredList::kSortLevel, true);
    EXPECT_EQ(Ids(view), (std::vector<uint32_t>{1, 2, 3, 4, 5}));
    // A level changed behind the view's back: the reversal does not see it.
    source.FetchLogMessageAt(1)->m_nLevel = 9;
    // A real descending sort would now put id 1 with its level 9 first. The expected 5, 4, 3, 2, 1
    // is the old order turned round.
    view.SetSortOrder(CLSLogMessageFilteredList::kSortLevel, false);
    EXPECT_EQ(Ids(view), (std::vector<uint32_t>{5, 4, 3, 2, 1}));
    view.SetSortOrder(CLSLogMessageFilteredList::kSortLevel, false);
    EXPECT_EQ(Ids(view), (std::vector<uint32_t>{5, 4, 3, 2, 1}));
    // A new column sorts.
    view.SetSortOrder(CLSLogMessageFilteredList::kSortErrorNumber, false);
    // All error numbers are 0 here, so the record id alone decides, in descending order.
    EXPECT_EQ(Ids(view), (std::vector<uint32_t>{5, 4, 3, 2, 1}));
    view.ResortList();
    view.SetSortOrder(CLSLogMessageFilteredList::kSortLevel, true);
    // The column went from error number back to level, so this is a real sort: id 1 now has level
    // 9 and moves to the end.
    EXPECT_EQ(Ids(view), (std::vector<uint32_t>{2, 3, 4, 5, 1}));
}

TEST(LSLogMessage, AListThatDoesNotOwnLeavesTheMessages)
{
    CLSLogMessage kept;
    {
        CLSLogMessageList list;
        // The message below lives on the stack, so the flag must be cleared before the list is
        // emptied or destroyed; deleting it would be invalid.
        list.m_bOwnsMessages = 0;
        list.AddLogMessageToList(&kept);
        list.EmptyListAndDeleteContents();
        EXPECT_EQ(list.GetCount(), 0u);
        // Added once more so that the list's destructor, and not just the emptying call, meets a
        // message it does not own.
        list.AddLogMessageToList(&kept);
    }
    EXPECT_EQ(kept.m_nLevel, 0);
}

} // namespace
