/*
 * Checks which events a history match rule lets through, and how its selection of event types is
 * held, changed and stored. Two helpers turn a rule into text, one showing the raw selection and
 * the other the answer after negation and the all-actions flags, so a single comparison covers the
 * whole state. The stored form is tested by building byte images by hand, reading them into a rule
 * list and writing them back. The last tests run real events through the rule, first one at a time
 * and then by thinning a list, and they open the author rule to all users before varying the rest.
 */
#include "SCMEventList.h"

#include "KRBuffer.h"

#include "RuleFixtures.h"

#include <gtest/gtest.h>

#include <cstring>

#include <string>
#include <vector>

using namespace RuleFixtures;

namespace
{

// Builds an event dated noon on 13 March 2024. The fixed time matters to the date row further
// down, whose bound is midnight of the same day. The caller gets a raw pointer and must hand it to
// a list or a smart pointer.
CSCMEvent* Event(SCMEventType type, const char* author, const char* label = "")
{
    CSCMEvent* event = CSCMEvent::ConstructEventOfType(type);
    event->m_author = author;
    event->m_label = label;
    event->m_date.SetDateTime(2024, 3, 13, 12, 0, 0);
    return event;
}

// The selection as a string of 0 and 1, entry 1 first.
std::string Entries(const CSCMHistoryMatchRule& rule)
{
    // The text is as long as the selection, so comparing it checks the number of entries as well
    // as their values: a rule with no entries gives an empty string, not 31 zeros.
    std::string text;
    for (uint8_t entry : rule.GetSelection())
        text += entry != 0 ? '1' : '0';
    return text;
}

// Which of the types 1..31 the rule includes, as a string of 0 and 1.
std::string Included(const CSCMHistoryMatchRule& rule)
{
    // Asks the rule rather than its stored entries, so negation and the two all-actions flags are
    // taken into account. The two helpers can therefore differ for the same rule.
    std::string text;
    for (int type = 1; type <= 31; ++type)
        text += rule.IsEventTypeIncludedInRule(static_cast<SCMEventType>(type)) ? '1' : '0';
    return text;
}

TEST(SCMHistoryMatchRule, TypeSettings)
{
    CSCMHistoryMatchRule rule;
    EXPECT_EQ(Entries(rule), std::string(31, '0'));
    EXPECT_FALSE(rule.CanAnyEventPassRule());
    EXPECT_TRUE(rule.DoesRuleNeedFileHistoryEventList());

    rule.AddEventTypeToRule(SCMEventCheckedIn);
    EXPECT_TRUE(rule.CanAnyEventPassRule());
    EXPECT_TRUE(rule.IsEventTypeIncludedInRule(SCMEventCheckedIn));
    EXPECT_FALSE(rule.IsEventTypeIncludedInRule(SCMEventRebased));
    // Type codes start at 1 and a new rule has 31 entries, so 0 and -1 lie below the range and 32
    // and 100 above it. Adding them must change nothing, which the comparison after the loop
    // confirms: entry 4, the check-in, is still the lone 1.
    for (int outside : {0, -1, 32, 100})
    {
        rule.AddEventTypeToRule(static_cast<SCMEventType>(outside));
        EXPECT_FALSE(rule.IsEventSelectedInRule(static_cast<SCMEventType>(outside)));
    }
    EXPECT_EQ(Entries(rule), "0001" + std::string(27, '0'));

    // Negated: the types not selected.
    rule.m_nNegation = 1;
    EXPECT_EQ(Included(rule), "1110" + std::string(27, '1'));
    // With nothing selected and negation on, the types not selected are all 31, so an empty
    // selection here means that everything passes.
    rule.ClearEventTypesFromRule();
    EXPECT_TRUE(rule.CanAnyEventPassRule());
    EXPECT_EQ(Included(rule), std::string(31, '1'));

    // All actions and negation: nothing passes.
    rule.m_bAllActions = 1;
    EXPECT_FALSE(rule.CanAnyEventPassRule());
    EXPECT_EQ(Included(rule), std::string(31, '0'));

    // The change actions.
    rule.m_bAllActions = 0;
    rule.m_nNegation = 0;
    // The flag works without any selected entry: the selection was cleared above, yet types 1, 4,
    // 5, 6, 10, 13, 14, 27, 28 and 29 are included.
    rule.m_bAllChangeActions = 1;
    EXPECT_TRUE(rule.CanAnyEventPassRule());
    EXPECT_EQ(Included(rule), "1001110001001100000000000011100");
    EXPECT_FALSE(rule.DoesRuleNeedFileHistoryEventList());
    // The need for the file's event list depends on more than the types. Change actions alone do
    // without it, naming a user brings it back, the all-users flag cancels that although alice is
    // still listed, and negation brings it back again.
    rule.m_authorRule.m_users.AddStringToList("alice");
    EXPECT_TRUE(rule.DoesRuleNeedFileHistoryEventList());
    rule.m_authorRule.m_bAllUsers = 1;
    EXPECT_FALSE(rule.DoesRuleNeedFileHistoryEventList());
    rule.m_nNegation = 1;
    EXPECT_TRUE(rule.DoesRuleNeedFileHistoryEventList());

    // From a list of codes; a null list only clears.
    CAdvDynamicArray codes(4);
    // Codes 40 and -3 are out of range and are skipped, and the second 5 has no further effect, so
    // entries 5 and 29 are the ones set.
    AddIds(codes, {5, 40, -3, 29, 5});
    rule.SetEventTypesToRuleFromList(&codes);
    EXPECT_EQ(Entries(rule), "0000100000000000000000000000100");
    rule.SetEventTypesToRuleFromList(nullptr);
    EXPECT_EQ(Entries(rule), std::string(31, '0'));
    // The entry is already clear, so this checks that removing an unselected type is accepted.
    rule.RemoveEventTypeFromRule(SCMEventCheckedIn);
}

TEST(SCMHistoryMatchRule, MaskByteArraysAndStoredSelections)
{
    CSCMHistoryMatchRule rule;
    rule.AddEventTypeToRule(SCMEventAddedToRepository);
    rule.AddEventTypeToRule(SCMEventStateChanged);
    CKRBuffer bytes;
    rule.GetEventMaskToByteArray(bytes);
    ASSERT_EQ(bytes.GetBufferSize(), 31u);
    // Byte 0 stands for type 1 and byte 30 for type 31: the array counts from zero, the types from
    // one.
    EXPECT_EQ(bytes.GetBufferPtr()[0], 1);
    EXPECT_EQ(bytes.GetBufferPtr()[30], 1);

    // Any size makes 31 entries from the first bytes; non-zero is selected.
    CKRBuffer forty(40);
    std::memset(forty.GetBufferPtr(), 0, 40);
    // Byte 3 becomes entry 4, and its 7 is reduced to 1. Byte 35 would be entry 36, beyond the 31
    // that are taken, so it is dropped.
    forty.GetBufferPtr()[3] = 7;
    forty.GetBufferPtr()[35] = 1;
    rule.SetEventMaskFromByteArray(forty);
    EXPECT_EQ(Entries(rule), "0001" + std::string(27, '0'));
    // An empty array is the exception to the fixed size: it leaves a selection with no entries at
    // all, which lets nothing pass and is given back as zero bytes.
    CKRBuffer empty;
    rule.SetEventMaskFromByteArray(empty);
    EXPECT_EQ(Entries(rule), "");
    EXPECT_FALSE(rule.CanAnyEventPassRule());
    rule.GetEventMaskToByteArray(bytes);
    EXPECT_EQ(bytes.GetBufferSize(), 0u);
    // Removing from a selection without entries must be harmless. After the add that follows, the
    // selection is back to 31 entries with entry 10 set.
    rule.RemoveEventTypeFromRule(SCMEventCheckedIn);
    rule.AddEventTypeToRule(SCMEventDeleted);
    EXPECT_EQ(Entries(rule), std::string(9, '0') + "1" + std::string(21, '0'));

    // A stored selection of 40 entries keeps 40; types 32 to 40 can be
    // selected but are never named in the summary.
    ByteImage image = ByteImage().i32(9).u32(0).i32(0).u16(40);
    for (int type = 1; type <= 40; ++type)
        image.u8(type == 33 || type == 40 ? 2 : 0);
    image.u8(0).u8(0).i16(0);
    // The author and date rules are written without a field of their own and follow the selection
    // in the image. Taking their bytes from the rules themselves keeps this test independent of
    // their layout.
    CSCMUserRule author(CSCMRule::kNoFieldID);
    CSCMDateTimeRule date(CSCMRule::kNoFieldID);
    CKRReqBuffer parts;
    author.WriteMembersToReqBuffer(parts);
    date.WriteMembersToReqBuffer(parts);
    image.append(ByteImage::BodyOf(parts));
    CSCMRuleList list;
    ASSERT_TRUE(ReadInto(list, ByteImage().i32(1).append(image)));
    // The cast relies on the leading 9 in the image, the type code from which the list creates a
    // history match rule. Rules in the list are counted from 1.
    auto& stored = static_cast<CSCMHistoryMatchRule&>(*list.FetchRuleAtNonConst(1));
    EXPECT_EQ(Entries(stored), std::string(32, '0') + "1000000" + "1");
    EXPECT_TRUE(stored.IsEventSelectedInRule(static_cast<SCMEventType>(40)));
    // The upper bound follows the size of the selection, not a fixed 31. Type 38 is accepted here
    // because there are 40 entries, while type 32 was ignored by the 31-entry rule in the test
    // above.
    stored.AddEventTypeToRule(static_cast<SCMEventType>(38));
    EXPECT_TRUE(stored.IsEventSelectedInRule(static_cast<SCMEventType>(38)));
    EXPECT_TRUE(stored.CanAnyEventPassRule());
    EXPECT_NE(Text(stored.GetSummaryText(CKRString(), 0)).find("[<no actions>]"), std::string::npos);
    stored.GetEventMaskToByteArray(bytes);
    EXPECT_EQ(bytes.GetBufferSize(), 40u);
    // Written back with its 40 entries, each 0 or 1.
    image = ByteImage().i32(9).u32(0).i32(0).u16(40);
    for (int type = 1; type <= 40; ++type)
        image.u8(type == 33 || type == 38 || type == 40 ? 1 : 0);
    image.u8(0).u8(0).i16(0).append(ByteImage::BodyOf(parts));
    EXPECT_EQ(Written(list), ByteImage().i32(1).append(image));

    // A stored selection of none has no entries, and is written so.
    list.EmptyListAndDeleteContents();
    image = ByteImage().i32(1).i32(9).u32(0).i32(0).u16(0).u8(1).u8(0).i16(0).append(ByteImage::BodyOf(parts));
    ASSERT_TRUE(ReadInto(list, image));
    EXPECT_EQ(Entries(static_cast<const CSCMHistoryMatchRule&>(*list.FetchRuleAt(1))), "");
    EXPECT_EQ(Written(list), image);

    // A selection too short to hold the labeled entry never looks past its
    // end: a labeled event of an unselected type stays out.
    list.EmptyListAndDeleteContents();
    image = ByteImage().i32(1).i32(9).u32(0).i32(0).u16(3).raw({1, 0, 0}).u8(0).u8(0).i16(0);
    ASSERT_TRUE(ReadInto(list, image.append(ByteImage::BodyOf(parts))));
    auto& shortRule = static_cast<CSCMHistoryMatchRule&>(*list.FetchRuleAtNonConst(1));
    // With the author rule open to all users, the type decides the results below. The selection
    // holds type 1 alone, so the labeled event fails and the plain added event passes.
    shortRule.m_authorRule.m_bAllUsers = 1;
    std::unique_ptr<CSCMEvent> labeled(Event(SCMEventAddedToBranch, "alice", "REL"));
    EXPECT_FALSE(shortRule.DoesEventPassRule(labeled.get()));
    std::unique_ptr<CSCMEvent> added(Event(SCMEventAddedToRepository, "alice"));
    EXPECT_TRUE(shortRule.DoesEventPassRule(added.get()));
}

TEST(SCMHistoryMatchRule, EventsPassByTypeLabelAuthorAndDate)
{
    struct Row
    {
        const char* what;
        void (*set)(CSCMHistoryMatchRule&);
        const char* passing;  // for the events below, in order
    };
    // Check-in by alice, labeled check-in by bob, labeled label event by
    // alice, rebase by Alice, labeled add by alice.
    const Row rows[] = {
        {"only labeled", [](CSCMHistoryMatchRule& r) { r.AddEventTypeToRule(SCMEventLabeled); }, "01101"},
        {"check-ins", [](CSCMHistoryMatchRule& r) { r.AddEventTypeToRule(SCMEventCheckedIn); }, "11000"},
        {"not labeled, negated",
         [](CSCMHistoryMatchRule& r) {
             r.AddEventTypeToRule(SCMEventRebased);
             r.m_nNegation = 1;
         },
         "11101"},
        {"labeled, negated",
         [](CSCMHistoryMatchRule& r) {
             r.AddEventTypeToRule(SCMEventLabeled);
             r.m_nNegation = 1;
         },
         "11011"},
        {"all actions, negated, labeled clear",
         [](CSCMHistoryMatchRule& r) {
             r.m_bAllActions = 1;
             r.m_nNegation = 1;
         },
         "01101"},
        {"change actions by alice",
         [](CSCMHistoryMatchRule& r) {
             r.m_bAllChangeActions = 1;
             r.m_authorRule.m_users.EmptyListAndDeleteContents();
             r.m_authorRule.m_users.AddStringToList("alice");
             r.m_authorRule.m_bAllUsers = 0;
         },
         "10001"},
        {"dates before the events",
         [](CSCMHistoryMatchRule& r) {
             r.m_bAllActions = 1;
             r.m_dateRule.m_nKind = CSCMDateTimeRule::kFromThrough;
             r.m_dateRule.m_nOperator = 2;
             r.m_dateRule.m_from.SetDateTime(2024, 3, 13, 0, 0, 0);
         },
         "00000"},
        {"no selection", [](CSCMHistoryMatchRule& r) { r.SetEventMaskFromByteArray(CKRBuffer()); }, "00000"},
    };
    // In the strings, position 1 is the first event added. Selecting the labeled type passes
    // events 2, 3 and 5, because carrying a label is enough. Negating that selection drops event 3
    // alone, since 2 and 5 still pass by their own types. With all actions negated no type passes,
    // but the labeled entry is clear and so counts as chosen, which again gives 2, 3 and 5.
    for (const Row& row : rows)
    {
        CSCMHistoryMatchRule rule;
        rule.m_authorRule.m_bAllUsers = 1;
        // Runs after the author rule is opened to all users, so that the row for alice can close
        // it again. There event 2 has the same type as event 1 and fails because of its author,
        // bob.
        row.set(rule);
        CSCMEventList list;
        list.AddSCMEventToList(Event(SCMEventCheckedIn, "alice"), false);
        list.AddSCMEventToList(Event(SCMEventCheckedIn, "bob", "REL_1"), false);
        list.AddSCMEventToList(Event(SCMEventLabeled, "alice", "REL_1"), false);
        list.AddSCMEventToList(Event(SCMEventRebased, "Alice"), false);
        list.AddSCMEventToList(Event(SCMEventAddedToRepository, "alice", "REL_2"), false);
        std::string passing, kept;
        for (unsigned int i = 1; i <= list.GetCount(); ++i)
            passing += rule.DoesEventPassRule(list.FetchSCMEventAt(i)) ? '1' : '0';
        EXPECT_EQ(passing, row.passing) << row.what;

        // Thinning the list keeps exactly the passing events in their order.
        std::vector<const CSCMEvent*> expected;
        // The pointers are collected before the list is thinned, and compared afterwards by
        // address, so the survivors must be the same objects and not copies.
        for (unsigned int i = 1; i <= list.GetCount(); ++i)
            if (row.passing[i - 1] == '1')
                expected.push_back(list.FetchSCMEventAt(i));
        rule.RemoveEventsNotPassingRule(list);
        ASSERT_EQ(list.GetCount(), expected.size()) << row.what;
        for (unsigned int i = 1; i <= list.GetCount(); ++i)
            EXPECT_EQ(list.FetchSCMEventAt(i), expected[i - 1]) << row.what;
    }
    EXPECT_FALSE(CSCMHistoryMatchRule().DoesEventPassRule(nullptr));
}

// Events 1, 3 and 4 must go. The neighbours 3 and 4 are the hard case: a loop that moves on after
// removing 3 would step over 4, which has taken its place.
TEST(SCMHistoryMatchRule, RemovingFromFiveKeepsTheSecondAndFifth)
{
    CSCMHistoryMatchRule rule;
    rule.AddEventTypeToRule(SCMEventCheckedIn);
    rule.m_authorRule.m_bAllUsers = 1;
    CSCMEventList list;
    const SCMEventType types[] = {SCMEventRebased, SCMEventCheckedIn, SCMEventDeleted, SCMEventLabeled,
                                  SCMEventCheckedIn};
    for (SCMEventType type : types)
        list.AddSCMEventToList(Event(type, "alice"), false);
    const CSCMEvent* second = list.FetchSCMEventAt(2);
    const CSCMEvent* fifth = list.FetchSCMEventAt(5);
    rule.RemoveEventsNotPassingRule(list);
    ASSERT_EQ(list.GetCount(), 2u);
    EXPECT_EQ(list.FetchSCMEventAt(1), second);
    EXPECT_EQ(list.FetchSCMEventAt(2), fifth);
    CSCMEventList empty;
    rule.RemoveEventsNotPassingRule(empty);
    EXPECT_EQ(empty.GetCount(), 0u);
}

} // namespace
