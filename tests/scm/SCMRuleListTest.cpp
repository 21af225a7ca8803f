/*
 * Checks the rule list as a container: the factory that turns type codes 1 to 14 into rules, the
 * byte form, sorting by cost, removal, and the two levels of comparison. Lists are filled through
 * the factory or the fixtures, written with Written, and read back with ReadInto, which appends to
 * what the list holds. CompareRules compares two single rules, while CompareRuleLists first pairs
 * rules by key and then compares the pairs. The last tests feed cut, altered and impossible bytes
 * to the same read and check what is kept.
 */
#include "SCMRuleList.h"

#include "SCMCustomField.h"
#include "SCMFileList.h"

#include "DamagedInput.h"
#include "RuleFixtures.h"

#include <gtest/gtest.h>

#include <string>

using namespace RuleFixtures;

namespace
{

// The bytes the independent encoder prints for a case.
ByteImage EncoderImage(const char* which)
{
    // The literals are joined at compile time, so QSCM_TEST_SOURCE_DIR has to be a string literal.
    // The single quotes keep a path with spaces as one argument; the case name is added without
    // quotes and has to be one plain word.
    return ByteImage::FromHexCommand("/usr/bin/python3 '" QSCM_TEST_SOURCE_DIR "/scm/rule_image.py' " +
                                     std::string(which));
}

// A list of rules built by the factory, in the order of the type codes.
void FillWithTypes(CSCMRuleList& list, std::initializer_list<int> types)
{
    // The list keeps the order given: {2, 1, 9} puts the integer rule first, the text rule second
    // and the history-match rule last. Codes must be known to the factory, which returns null for
    // others.
    for (int type : types)
        list.AddRule(CSCMRuleList::AllocateObjectFromType(type));
}

TEST(SCMRuleList, ImagesAgreeWithTheIndependentEncoder)
{
    for (const char* which : {"three", "every"})
    {
        SCOPED_TRACE(which);
        const ByteImage expected = EncoderImage(which);
        // Ends the pass when the encoder's output is too short to hold the rules, before it is
        // used as the expected value.
        ASSERT_GT(expected.size(), 100u);

        CSCMRuleList built;
        if (std::string(which) == "three")
            FillWithTypes(built, {2, 1, 9});
        else
            FillEveryType(built);
        EXPECT_EQ(Written(built), expected);

        // The encoder's bytes read back into rules that write them again.
        CSCMRuleList read;
        ASSERT_TRUE(ReadInto(read, expected));
        EXPECT_EQ(read.GetCount(), built.GetCount());
        EXPECT_EQ(Written(read), expected);
        // Equal bytes alone would not show that CompareRules accepts a rule that has been read, so
        // each pair is compared as well. Positions start at 1.
        for (unsigned int i = 1; i <= built.GetCount(); ++i)
            EXPECT_TRUE(read.FetchRuleAt(i)->CompareRules(built.FetchRuleAt(i))) << i;
    }
}

TEST(SCMRuleList, FactoryTable)
{
    struct Row
    {
        int type;
        uint32_t fieldID;
        int32_t weighting;
        bool needsHistory;
    };
    // Types 8 to 11 start with field id 0 and the others with all ones. The number rules 2 and 3
    // are the cheapest at 1, and the four rules that need the file history, 9 to 12, cost 10.
    const Row rows[] = {{1, 0xFFFFFFFF, 5, false},  {2, 0xFFFFFFFF, 1, false},  {3, 0xFFFFFFFF, 1, false},
                        {4, 0xFFFFFFFF, 5, false},  {5, 0xFFFFFFFF, 5, false},  {6, 0xFFFFFFFF, 5, false},
                        {7, 0xFFFFFFFF, 5, false},  {8, 0, 5, false},           {9, 0, 10, true},
                        {10, 0, 10, true},          {11, 0, 10, true},          {12, 0xFFFFFFFF, 10, true},
                        {13, 0xFFFFFFFF, 5, false}, {14, 0xFFFFFFFF, 5, false}};
    for (const Row& row : rows)
    {
        std::unique_ptr<CSCMRule> rule(CSCMRuleList::AllocateObjectFromType(row.type));
        ASSERT_NE(rule, nullptr) << row.type;
        EXPECT_EQ(rule->GetRuleType(), row.type);
        EXPECT_EQ(rule->m_nFieldID, row.fieldID) << row.type;
        EXPECT_EQ(rule->m_nCategory, 0);
        // The weighting is a stored value that stays 0 until CalculateRelativeSpeedWeighting runs,
        // so this check has to come before that call.
        EXPECT_EQ(rule->GetSpeedWeighting(), 0) << "before it is calculated";
        EXPECT_EQ(rule->CalculateRelativeSpeedWeighting(), row.weighting) << row.type;
        EXPECT_EQ(rule->GetSpeedWeighting(), row.weighting);
        EXPECT_EQ(rule->DoesRuleNeedFileHistoryEventList(), row.needsHistory) << row.type;
        // A default file object passes a fresh rule of each of the 14 types.
        EXPECT_TRUE(rule->DoesFilePassRule(CSCMFileListObj()));
    }
    // 0 and 15 lie just outside the known codes 1 to 14.
    for (int type : {-1, 0, 15, 0x7FFFFFFF})
        EXPECT_EQ(CSCMRuleList::AllocateObjectFromType(type), nullptr) << type;
}

TEST(SCMRuleList, ReadingAppendsAndStopsAtAnUnknownType)
{
    CSCMRuleList three;
    FillWithTypes(three, {2, 1, 9});
    const ByteImage image = Written(three);

    // Into a list of two: those two, then the three read.
    CSCMRuleList list;
    FillWithTypes(list, {7, 13});
    ASSERT_TRUE(ReadInto(list, image));
    ASSERT_EQ(list.GetCount(), 5u);
    const int expectedTypes[] = {7, 13, 2, 1, 9};
    for (unsigned int i = 1; i <= 5; ++i)
        EXPECT_EQ(list.FetchRuleAt(i)->GetRuleType(), expectedTypes[i - 1]);
    EXPECT_EQ(list.FetchRuleAt(0), nullptr);
    EXPECT_EQ(list.FetchRuleAt(6), nullptr);

    // CopyFrom replaces: exactly the three of the source.
    list.CopyFrom(three);
    EXPECT_EQ(Written(list), image);
    std::unique_ptr<CSCMRuleList> clone(three.Clone());
    EXPECT_EQ(Written(*clone), image);

    // A second rule of type 15: the first rule stays, the read says false.
    ByteImage damaged = ByteImage().i32(2);
    // Skips the 4 count bytes of the image and takes the first rule: type, field id, category and
    // two values of 4 bytes each, then mode and operator of 2 bytes each, 24 in all.
    for (size_t i = 4; i < 4 + 24; ++i)  // the default integer rule
        damaged.u8(image.Bytes()[i]);
    // 15 is the first code past the known types. The factory gives null for it, so the read cannot
    // tell how long this rule is and has to stop.
    damaged.i32(15).u32(0).i32(0).u8(1);
    CSCMRuleList partial;
    EXPECT_FALSE(ReadInto(partial, damaged));
    ASSERT_EQ(partial.GetCount(), 1u);
    EXPECT_EQ(partial.FetchRuleAt(1)->GetRuleType(), CSCMRule::eSCMRuleTypeInteger);

    // The absent form reads false and leaves the list as it was; an empty
    // list reads true.
    EXPECT_FALSE(ReadInto(partial, ByteImage().absent()));
    EXPECT_EQ(partial.GetCount(), 1u);
    EXPECT_TRUE(ReadInto(partial, ByteImage().i32(0)));
    CKRReqBuffer buffer;
    // A null list is written as the absent form, which differs from an empty list written as count
    // 0.
    CSCMRuleList::WriteToReqBuffer(nullptr, buffer);
    EXPECT_EQ(ByteImage::BodyOf(buffer), ByteImage().absent());
}

TEST(SCMRuleList, CostOrderUsesAComparatorOfItsOwn)
{
    CSCMRuleList list;
    FillWithTypes(list, {9, 1, 2});
    // Nothing in this test calculates the weightings beforehand. The types 9, 1, 2 cost 10, 5 and
    // 1, so the order becomes 2, 1, 9.
    list.SortRulesBySpeedWeighting();
    EXPECT_EQ(list.FetchRuleAt(1)->GetRuleType(), CSCMRule::eSCMRuleTypeInteger);
    EXPECT_EQ(list.FetchRuleAt(2)->GetRuleType(), CSCMRule::eSCMRuleTypeText);
    EXPECT_EQ(list.FetchRuleAt(3)->GetRuleType(), CSCMRule::eSCMRuleTypeHistoryMatch);
    EXPECT_NE(list.GetComparator(), CSCMRuleListComparator::GetComparator());

    // Every type: the weightings end in ascending order, and a rule is
    // still found and removed by identity, not through the comparator.
    CSCMRuleList every;
    FillEveryType(every);
    every.SortRulesBySpeedWeighting();
    for (unsigned int i = 2; i <= every.GetCount(); ++i)
        EXPECT_LE(every.FetchRuleAt(i - 1)->GetSpeedWeighting(), every.FetchRuleAt(i)->GetSpeedWeighting());
    CSCMRule* label = const_cast<CSCMRule*>(every.FindRuleForType(0, CSCMRule::eSCMRuleTypeLabelMatch));
    ASSERT_NE(label, nullptr);
    // Takes the pointer by reference and sets it to null once the rule is deleted, so the caller
    // is not left with a dangling pointer. The label rule shares field id 0 with other rules, so a
    // removal by key could take the wrong one.
    EXPECT_TRUE(every.RemoveAndDeleteRule(label));
    EXPECT_EQ(label, nullptr);
    EXPECT_EQ(every.FindRuleForType(0, CSCMRule::eSCMRuleTypeLabelMatch), nullptr);
    EXPECT_NE(every.FindRuleForType(0, CSCMRule::eSCMRuleTypeEventMatch), nullptr);
    EXPECT_EQ(every.GetCount(), 13u);
    // The pointer is null by now, which is answered with false.
    EXPECT_FALSE(every.RemoveAndDeleteRule(label));
    // A rule the list does not hold must be neither deleted nor cleared from the caller's pointer.
    // It is a local object here, so deleting it would be an error.
    CSCMTextRule stranger(4);
    CSCMRule* notHeld = &stranger;
    EXPECT_FALSE(every.RemoveAndDeleteRule(notHeld));
    EXPECT_EQ(notHeld, &stranger);
    // The check box rule sits in category 2, so the same id looked up in category 0 finds nothing.
    EXPECT_EQ(every.FindRuleForID(2, 1007)->GetRuleType(), CSCMRule::eSCMRuleTypeCheckBox);
    EXPECT_EQ(every.FindRuleForID(0, 1007), nullptr);
}

// Each row changes one member of one rule of a copy of the "every" list and
// says whether CompareRules must still find the two rules equal.
TEST(SCMRuleList, CompareRulesLooksAtTheListedMembers)
{
    struct Row
    {
        const char* what;
        int type;
        // A plain function pointer, which the lambdas can become because they capture nothing.
        // Their static_cast is valid only while the row's type matches the class named in the
        // cast.
        void (*change)(CSCMRule&);
        bool stillEqual;
    };
    // Flag bytes compare by truth, so 2 equals 1. With all items set, a changed item text is
    // ignored but a changed item count is not. The record id of a configuration and the field id
    // of a rule do not count either, so a caller that cares about the field has to match it
    // separately.
    const Row rows[] = {
        {"text letter case", 1, [](CSCMRule& r) { static_cast<CSCMTextRule&>(r).m_strText = "MAIN*.c"; }, false},
        {"flag byte 2 for 1", 1, [](CSCMRule& r) { static_cast<CSCMTextRule&>(r).m_bMatchCase = 2; }, true},
        {"integer value 2", 2, [](CSCMRule& r) { static_cast<CSCMIntegerRule&>(r).m_value2 = 21; }, false},
        {"float operator", 3, [](CSCMRule& r) { static_cast<CSCMFloatRule&>(r).m_nOperator = 1; }, false},
        {"items under all items", 4,
         [](CSCMRule& r) { *static_cast<CSCMListFieldRule&>(r).m_items.GetNonConstStringAt(1) = "Mid"; }, true},
        {"item count under all items", 4,
         [](CSCMRule& r) { static_cast<CSCMListFieldRule&>(r).m_items.AddStringToList("Mid"); }, false},
        {"names under current user", 5,
         [](CSCMRule& r) { *static_cast<CSCMUserRule&>(r).m_users.GetNonConstStringAt(2) = "bob"; }, true},
        {"names without flags", 5,
         [](CSCMRule& r) {
             auto& user = static_cast<CSCMUserRule&>(r);
             // Clearing the flag together with the name change makes the rules differ. The row
             // before changes the same name with the flag left alone, and the rules stay equal.
             user.m_bCurrentUser = 0;
             *user.m_users.GetNonConstStringAt(2) = "bob";
         },
         false},
        {"through date", 6, [](CSCMRule& r) { static_cast<CSCMDateTimeRule&>(r).m_through.UnsetDateTime(); }, false},
        {"unit", 6, [](CSCMRule& r) { static_cast<CSCMDateTimeRule&>(r).m_nUnit = 0; }, false},
        {"checked", 7, [](CSCMRule& r) { static_cast<CSCMCheckBoxRule&>(r).m_bChecked = 0; }, false},
        {"branch flag", 8, [](CSCMRule& r) { static_cast<CSCMBranchRepoRule&>(r).m_bFlag = 0; }, false},
        {"repository path case", 8,
         [](CSCMRule& r) { static_cast<CSCMBranchRepoRule&>(r).m_strRepositoryPath = "main/src"; }, false},
        {"selection", 9,
         [](CSCMRule& r) { static_cast<CSCMHistoryMatchRule&>(r).AddEventTypeToRule(SCMEventDeleted); }, true},
        {"author names", 9,
         [](CSCMRule& r) { static_cast<CSCMHistoryMatchRule&>(r).m_authorRule.m_users.AddStringToList("dan"); },
         false},
        {"date amount", 9, [](CSCMRule& r) { static_cast<CSCMHistoryMatchRule&>(r).m_dateRule.m_nAmount = 3; },
         false},
        {"negation", 9, [](CSCMRule& r) { static_cast<CSCMHistoryMatchRule&>(r).m_nNegation = 2; }, false},
        {"event types", 10,
         [](CSCMRule& r) { AddIds(static_cast<CSCMEventMatchRule&>(r).m_eventTypes, {5}); }, false},
        {"comment text", 10,
         [](CSCMRule& r) { static_cast<CSCMEventMatchRule&>(r).m_strCommentText = "other"; }, false},
        {"comment text without its filter", 10,
         [](CSCMRule& r) {
             auto& events = static_cast<CSCMEventMatchRule&>(r);
             // This row changes the filter flag and the text together; the row before it changes
             // the text alone.
             events.m_bCommentFilter = 0;
             events.m_strCommentText = "other";
         },
         false},
        {"label text", 11, [](CSCMRule& r) { static_cast<CSCMLabelMatchRule&>(r).m_strLabelText = "rel_*"; }, false},
        {"configuration", 12,
         [](CSCMRule& r) { static_cast<CSCMDefectNumberRule&>(r).m_configuration.SetKRServerPort(8081); }, false},
        {"configuration record id", 12,
         [](CSCMRule& r) { static_cast<CSCMDefectNumberRule&>(r).m_configuration.m_nDBRecordID = 9; }, true},
        {"status mask", 13, [](CSCMRule& r) { static_cast<CSCMLocalFileStatusRule&>(r).m_nStatusMask = 0x1; },
         false},
        {"ids", 14, [](CSCMRule& r) { AddIds(static_cast<CSCMRecordIDListRule&>(r).m_ids, {4}); }, false},
        {"field id", 14, [](CSCMRule& r) { r.m_nFieldID = 6; }, true},
    };
    CSCMRuleList original;
    FillEveryType(original);
    for (const Row& row : rows)
    {
        // Each row starts from a fresh copy, so changes do not add up from row to row.
        CSCMRuleList changed;
        changed.CopyFrom(original);
        // The check box rule of the fixture is in category 2; the other types used here are found
        // in category 0.
        CSCMRule* rule = const_cast<CSCMRule*>(changed.FindRuleForType(row.type == 7 ? 2 : 0, row.type));
        ASSERT_NE(rule, nullptr) << row.what;
        const CSCMRule* before = original.FindRuleForType(row.type == 7 ? 2 : 0, row.type);
        // Shows the two rules equal before the change, so a later difference can come only from
        // the change.
        EXPECT_TRUE(rule->CompareRules(before)) << row.what;
        row.change(*rule);
        EXPECT_EQ(rule->CompareRules(before), row.stillEqual) << row.what;
        // Asks from the other side too, since the answer must not depend on which rule is called.
        EXPECT_EQ(before->CompareRules(rule), row.stillEqual) << row.what;
    }
    const CSCMRule* text = original.FetchRuleAt(1);
    EXPECT_FALSE(text->CompareRules(nullptr));
    EXPECT_FALSE(text->CompareRules(original.FetchRuleAt(2)));
}

TEST(SCMRuleList, CompareRuleListsMatchesByKey)
{
    // The rules of distinct keys of the "every" list.
    CSCMRuleList every, copy;
    FillEveryType(every);
    // These types share the key (0, 0) with the history-match rule. With them gone that key
    // belongs to one rule, and pairing by key is unambiguous.
    for (int type : {8, 10, 11})
    {
        CSCMRule* shared = const_cast<CSCMRule*>(every.FindRuleForType(0, type));
        every.RemoveAndDeleteRule(shared);
    }
    copy.CopyFrom(every);
    EXPECT_TRUE(every.CompareRuleLists(&copy));
    EXPECT_FALSE(every.CompareRuleLists(nullptr));
    // Position 1 holds the text rule, as the cast requires. Keys and counts still agree, so only
    // the comparison of the pair can make the lists differ.
    static_cast<CSCMTextRule*>(copy.FetchRuleAtNonConst(1))->m_strText = "other";
    EXPECT_FALSE(every.CompareRuleLists(&copy));

    // Order does not matter while keys are distinct.
    CSCMRuleList a, b;
    a.AddRule(new CSCMTextRule(4));
    a.AddRule(new CSCMIntegerRule(7));
    b.AddRule(new CSCMIntegerRule(7));
    b.AddRule(new CSCMTextRule(4));
    EXPECT_TRUE(a.CompareRuleLists(&b));
    // Both rules of the first list still find an equal partner, so it is the extra rule, 2 against
    // 3, that makes the lists differ.
    b.AddRule(new CSCMCheckBoxRule(8));
    EXPECT_FALSE(a.CompareRuleLists(&b));

    // A branch rule and a history rule share the key (0, 0): both rules of
    // one list are matched to the first rule of the other, so two equal
    // lists compare unequal.
    CSCMRuleList first, second;
    FillWithTypes(first, {8, 9});
    FillWithTypes(second, {8, 9});
    // The history rule of one list is paired with the branch rule of the other, and CompareRules
    // gives false for rules of different types.
    EXPECT_FALSE(first.CompareRuleLists(&second));
}

TEST(SCMRuleList, DamagedListsAreHarmless)
{
    CSCMRuleList every;
    FillEveryType(every);
    const ByteImage image = Written(every);
    auto read = [](CKRReqBuffer& buffer) {
        CSCMRuleList list;
        // The result is ignored because some altered bytes still form a valid list. What matters
        // is that the rules kept can be used afterwards.
        list.ReadFromReqBuffer(buffer);
        // Whatever was read can be written, compared, summarised and sorted.
        Written(list);
        // The answer is not checked: even an intact list with shared keys compares unequal to
        // itself.
        list.CompareRuleLists(&list);
        for (unsigned int i = 1; i <= list.GetCount(); ++i)
            list.FetchRuleAt(i)->GetSummaryText(CKRString("P"), 1);
        list.SortRulesBySpeedWeighting();
    };
    ReadEveryTruncation(image, read);
    ReadEveryFlippedByte(image, read);
}

// A count that cannot fit stops the read with false before anything is
// reserved, keeping the rules read before.
TEST(SCMRuleList, ImpossibleCountsStopTheRead)
{
    // A whole 24-byte integer rule with field id 7, placed before each damaged rule to show what
    // is kept.
    const ByteImage integer = ByteImage().i32(2).u32(7).i32(0).i32(1).i32(2).i16(0).i16(1);
    struct Row
    {
        const char* what;
        ByteImage second;
    };
    // Each row breaks one count. For the record ids, 0x40000000 items of 4 bytes make 2 to the
    // power of 32 bytes, which wraps to 0 in 32 bits, so a check on the plain product would let it
    // pass. Three ids of size 0 need no bytes at all, so a size check alone cannot refuse them.
    // The last row hides the count in the user rule nested inside a history-match rule.
    const Row rows[] = {
        {"list items", ByteImage().i32(4).u32(1004).i32(0).i32(0x7FFFFFFF).str("a")},
        {"negative list items", ByteImage().i32(4).u32(1004).i32(0).i32(-2).i16(0).u8(0)},
        {"user names", ByteImage().i32(5).u32(18).i32(0).i32(1000).str("a").i16(0).u8(0).u8(0)},
        {"record ids", ByteImage().i32(14).u32(5).i32(0).u32(4).u32(0x40000000).i32(1)},
        {"zero-size ids", ByteImage().i32(14).u32(5).i32(0).u32(0).u32(3).i16(0).u8(0)},
        {"event types", ByteImage().i32(10).u32(0).i32(0).u8(1).u8(0).u32(4).u32(1000).i32(1)},
        {"history selection", ByteImage().i32(9).u32(0).i32(0).u16(0xFFFF).raw({1, 0, 1})},
        {"author names", ByteImage()
                             .i32(9)
                             .u32(0)
                             .i32(0)
                             .u16(0)
                             .u8(0)
                             .u8(0)
                             .i16(0)
                             .i32(5)
                             .u32(0)
                             .i32(0)
                             .i32(0x10000000)},
    };
    for (const Row& row : rows)
    {
        ByteImage image = ByteImage().i32(2).append(integer).append(row.second);
        CSCMRuleList list;
        EXPECT_FALSE(ReadInto(list, image)) << row.what;
        ASSERT_EQ(list.GetCount(), 1u) << row.what;
        EXPECT_EQ(list.FetchRuleAt(1)->GetRuleType(), CSCMRule::eSCMRuleTypeInteger);

        CKRReqBuffer strict;
        image.FillBuffer(strict);
        // In a strict buffer the same bad count throws an int instead of making the read return
        // false. The flag is set after filling and before the read.
        strict.m_bStrict = true;
        CSCMRuleList strictList;
        EXPECT_THROW(strictList.ReadFromReqBuffer(strict), int) << row.what;
    }
    // A rule count beyond the bytes left adds nothing.
    CSCMRuleList list;
    // Three rules are announced and one whole rule follows, yet even that one is not kept: this
    // count is checked before the first rule is read.
    EXPECT_FALSE(ReadInto(list, ByteImage().i32(3).append(integer)));
    EXPECT_EQ(list.GetCount(), 0u);
    // A negative rule count reads as an empty list and succeeds, while the negative item count
    // inside a rule above fails.
    EXPECT_TRUE(ReadInto(list, ByteImage().i32(-5)));
    EXPECT_EQ(list.GetCount(), 0u);
}

} // namespace
