/*
 * Checks the sentence that GetSummaryText builds for each kind of rule, character by character. A
 * table pairs each expected text with a function that makes the rule, and one loop builds the
 * rule, asks for its summary with the row's prefix and time flag, and compares. The rows show
 * which member wins when several are set, and what out-of-range codes turn into. Two shorter tests
 * pass text with percent signs through the rules and check the default sentence for a custom field
 * definition.
 */
#include "SCMCustomField.h"

#include "RuleFixtures.h"

#include "../core/TimeTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <type_traits>

using namespace RuleFixtures;

namespace
{

// Builds a rule, sets some members and gives its summary for the prefix.
struct Row
{
    const char* expected;
    // Makes a new rule on each call; the caller owns it.
    std::function<CSCMRule*()> make;
    const char* prefix = "P";
    // When not 0, dates may carry a time of day. Some operators show the date alone even then.
    unsigned char showTime = 0;
};

// A rule as the factory makes it (field id all ones for the field rules).
template <class T, class Set>
std::function<CSCMRule*()> Make(Set set)
{
    // The setter is captured by value because the returned function runs later, after the argument
    // of this call is gone.
    return [set]() {
        T* rule;
        // Chosen at compile time per rule class: those that take a field id get kNoFieldID, the
        // rest are built without arguments. The other branch is dropped for the given T, so it
        // need not compile.
        if constexpr (std::is_constructible_v<T, uint32_t>)
            rule = new T(CSCMRule::kNoFieldID);
        else
            rule = new T;
        set(*rule);
        return static_cast<CSCMRule*>(rule);
    };
}

// For rules whose text depends on the field id. A check box with id 1000 reads "P [is checked]",
// with 12 or 999 " [is] P"; a record id list shows names for field 5 and bare numbers for field 7.
template <class T, class Set>
std::function<CSCMRule*()> MakeField(uint32_t fieldID, Set set)
{
    return [fieldID, set]() {
        auto* rule = new T(fieldID);
        set(*rule);
        return static_cast<CSCMRule*>(rule);
    };
}

CSCMDateTimeRule& Dates(CSCMDateTimeRule& rule, int16_t mode, int16_t op)
{
    // Without this kind a fresh date rule reads "[all dates]", whatever mode, operator and dates
    // say.
    rule.m_nKind = CSCMDateTimeRule::kFromThrough;
    rule.m_nMode = mode;
    rule.m_nOperator = op;
    // The two moments differ in day and in half of the day, so a swapped date or a wrong AM or PM
    // shows. With the time flag set, operators 2 and 4 print 02:30 PM, while operator 1 prints
    // only 03/10/2024.
    rule.m_from.SetDateTime(2024, 3, 10, 14, 30, 0);
    rule.m_through.SetDateTime(2024, 3, 17, 9, 5, 0);
    return rule;
}

TEST(SCMRuleSummary, ExactTexts)
{
    // Fixes the time zone while the rules are made and their dates printed, so the result does not
    // depend on the machine. It has to outlive the loop below.
    ScopedTimeZone zone("UTC");
    const Row rows[] = {
        // Text and number rules.
        {"P [does] [match] [<empty expression>]", Make<CSCMTextRule>([](CSCMTextRule&) {})},
        {"P [does not] [match regular expression] [main*.c] [matching case]",
         Make<CSCMTextRule>([](CSCMTextRule& r) {
             // An empty text would read "<empty expression>" instead. "[matching case]" is added
             // only when the flag is set.
             r.m_strText = "main*.c";
             r.m_bDoes = 0;
             r.m_bRegularExpression = 1;
             r.m_bMatchCase = 1;
         })},
        {"P [is not set]", Make<CSCMIntegerRule>([](CSCMIntegerRule& r) { r.m_nMode = 2; })},
        {"P [is] [greater than] [5]", Make<CSCMIntegerRule>([](CSCMIntegerRule& r) {
             r.m_nOperator = 3;
             r.m_value1 = 5;
         })},
        {"P [is not] [between] [-10] and [20]", Make<CSCMIntegerRule>([](CSCMIntegerRule& r) {
             r.m_nMode = 1;
             // Operator 4 is the one that prints both values. Mode 1 turns "is" into "is not", and
             // the minus sign of -10 is kept.
             r.m_nOperator = 4;
             r.m_value1 = -10;
             r.m_value2 = 20;
         })},
        {"P [is] [between] [5]", Make<CSCMIntegerRule>([](CSCMIntegerRule& r) {
             // An operator outside the known range also reads "between", but with the first value
             // alone.
             r.m_nOperator = 9;
             r.m_value1 = 5;
         })},
        {"P [is] [less than] [2.5]", Make<CSCMFloatRule>([](CSCMFloatRule& r) {
             r.m_nOperator = 2;
             r.m_value1 = 2.5;
         })},
        {"P [is] [between] [3] and [-0.125]", Make<CSCMFloatRule>([](CSCMFloatRule& r) {
             r.m_nOperator = 4;
             // A whole number is printed without a decimal part, so 3.0 becomes 3, while -0.125
             // keeps its three decimals.
             r.m_value1 = 3.0;
             r.m_value2 = -0.125;
         })},
        {"P [is] [equal to] [1699999999999999938830795788659981743333460743040758745027731191935377291781605658643300917875847079"
         "8857226246798318891916991610559335717426836996206247363529647463651566046493566304068495784430352436"
         "7815028553272712298986386310828644513212353921123253311675499856875650512437415429217994623324794855"
         "339589632]",
         Make<CSCMFloatRule>([](CSCMFloatRule& r) {
             r.m_nOperator = 1;
             // Near the top of the double range the value is written out in full, 309 digits
             // without an exponent, so the text must not be held in a short fixed buffer.
             r.m_value1 = 1.7e308;
         })},
        // List, check box, record id, local status and branch rules.
        {"P [is in list] [High, Low]",
         Make<CSCMListFieldRule>([](CSCMListFieldRule& r) { AddNames(r.m_items, {"High", "", "Low"}); })},
        {"P [is not in list] [<empty list>]", Make<CSCMListFieldRule>([](CSCMListFieldRule& r) { r.m_nMode = 1; })},
        {"P [is in list] [All items]", Make<CSCMListFieldRule>([](CSCMListFieldRule& r) {
             // Mode 7 is not a known mode and reads as "is in list"; 1 gives "is not in list" and
             // 2 "is not set". The all-items flag replaces the names, and blank names are left out
             // of a list.
             r.m_nMode = 7;
             r.m_bAllItems = 1;
         })},
        {"P [is not set]", Make<CSCMListFieldRule>([](CSCMListFieldRule& r) { r.m_nMode = 2; })},
        {"P [is checked]", MakeField<CSCMCheckBoxRule>(1000, [](CSCMCheckBoxRule& r) { r.m_bChecked = 1; })},
        {"P [is not checked]", MakeField<CSCMCheckBoxRule>(1000, [](CSCMCheckBoxRule&) {})},
        {" [is] P", MakeField<CSCMCheckBoxRule>(12, [](CSCMCheckBoxRule& r) { r.m_bChecked = 1; })},
        {" [is not] P", MakeField<CSCMCheckBoxRule>(999, [](CSCMCheckBoxRule&) {})},
        {"P [is in list] [Text,Binary]",
         MakeField<CSCMRecordIDListRule>(5, [](CSCMRecordIDListRule& r) { AddIds(r.m_ids, {2, 3}); })},
        {"P [is not in list] [Text,Unknown]", MakeField<CSCMRecordIDListRule>(5, [](CSCMRecordIDListRule& r) {
             // Field 5 turns ids into names: 2 is Text, 3 is Binary, and an id without a name,
             // such as 70000, reads Unknown.
             AddIds(r.m_ids, {2, 70000});
             // Mode 3 reads as "is not in list" here, whereas the list field rule above takes mode
             // 7 as "is in list".
             r.m_nMode = 3;
         })},
        {"P [is in list] [<empty list>]", MakeField<CSCMRecordIDListRule>(5, [](CSCMRecordIDListRule&) {})},
        {"P [is in list] [2,3]",
         MakeField<CSCMRecordIDListRule>(7, [](CSCMRecordIDListRule& r) { AddIds(r.m_ids, {2, 3}); })},
        {"P [is in list] []", MakeField<CSCMRecordIDListRule>(7, [](CSCMRecordIDListRule&) {})},
        {"P [is in list] [All items]", MakeField<CSCMRecordIDListRule>(5, [](CSCMRecordIDListRule& r) {
             AddIds(r.m_ids, {2});
             // The flag wins over the id 2 that the rule also holds.
             r.m_bAllItems = 1;
         })},
        {"P [is in list] [current,modified,old,missing,unknown]",
         Make<CSCMLocalFileStatusRule>([](CSCMLocalFileStatusRule& r) {
             // With each bit set, still only five names appear, in a fixed order. The next row
             // sets 0x20 alone, which has no name, and so reads as an empty list.
             r.m_nStatusMask = 0xFFFFFFFF;
             r.m_bInList = 1;
         })},
        {"P [is not in list] [<empty list>]",
         Make<CSCMLocalFileStatusRule>([](CSCMLocalFileStatusRule& r) { r.m_nStatusMask = 0x20; })},
        {"in branch [<Unknown Branch>] and repository [Main/src] [recursively]",
         Make<CSCMBranchRepoRule>([](CSCMBranchRepoRule& r) {
             // An empty path reads "<all repositories>", as in the next row.
             r.m_strRepositoryPath = "Main/src";
             r.m_bRecursive = 1;
         })},
        {"in branch [<Unknown Branch>] and repository [<all repositories>]",
         Make<CSCMBranchRepoRule>([](CSCMBranchRepoRule&) {})},
        // User and date-time rules.
        {"P [is] [<current user>]", Make<CSCMUserRule>([](CSCMUserRule& r) {
             // The current-user flag wins over the all-users flag and also changes the wording
             // from "is in list" to "is".
             r.m_bCurrentUser = 1;
             r.m_bAllUsers = 1;
         })},
        {"P [is not] [<current user>]", Make<CSCMUserRule>([](CSCMUserRule& r) {
             r.m_bCurrentUser = 1;
             r.m_nMode = 1;
         })},
        {"P [is in list] [<all users>]", Make<CSCMUserRule>([](CSCMUserRule& r) { r.m_bAllUsers = 1; })},
        {"P [is not in list] [<no users>]", Make<CSCMUserRule>([](CSCMUserRule& r) { r.m_nMode = 1; })},
        {"P [is in list] [alice, Bob]",
         Make<CSCMUserRule>([](CSCMUserRule& r) { AddNames(r.m_users, {"alice", "Bob"}); })},
        {"P [is not set]", Make<CSCMUserRule>([](CSCMUserRule& r) { r.m_nMode = 2; })},
        {"P [is] [all dates]", Make<CSCMDateTimeRule>([](CSCMDateTimeRule&) {})},
        {"P [is] in the last [2] [weeks]", Make<CSCMDateTimeRule>([](CSCMDateTimeRule& r) {
             // Kind 3 uses amount and unit; unit 1 is weeks.
             r.m_nKind = 3;
             r.m_nAmount = 2;
             r.m_nUnit = 1;
         })},
        {"P [is not] in the last [-1] [years]", Make<CSCMDateTimeRule>([](CSCMDateTimeRule& r) {
             r.m_nMode = 1;
             // Kind 7 is unknown and falls back to the "in the last" form, as unit 9 falls back to
             // years. The amount is printed with its sign.
             r.m_nKind = 7;
             r.m_nAmount = -1;
             r.m_nUnit = 9;
         })},
        {"P [is] [yesterday]", Make<CSCMDateTimeRule>([](CSCMDateTimeRule& r) {
             r.m_nKind = 2;
             r.m_nRelativePeriod = 1;
         })},
        {"P [is] [this year]", Make<CSCMDateTimeRule>([](CSCMDateTimeRule& r) {
             r.m_nKind = 2;
             // The period -4 is outside the known values and reads "this year"; 1 is yesterday.
             r.m_nRelativePeriod = -4;
         })},
        {"P [is not set]", Make<CSCMDateTimeRule>([](CSCMDateTimeRule& r) {
             // Mode 2 ends the text after "is not set", so the kind has no effect.
             r.m_nMode = 2;
             r.m_nKind = 1;
         })},
        {"P [is] [equal to] [03/10/2024]", Make<CSCMDateTimeRule>([](CSCMDateTimeRule& r) { Dates(r, 0, 1); }),
         "P", 1},
        {"P [is] [before] [03/10/2024 02:30 PM]",
         Make<CSCMDateTimeRule>([](CSCMDateTimeRule& r) { Dates(r, 0, 2); }), "P", 1},
        {"P [is] [after] [03/10/2024]", Make<CSCMDateTimeRule>([](CSCMDateTimeRule& r) { Dates(r, 0, 3); })},
        {"P [is] [between] [03/10/2024 02:30 PM] and [03/17/2024 09:05 AM]",
         Make<CSCMDateTimeRule>([](CSCMDateTimeRule& r) { Dates(r, 0, 4); }), "P", 1},
        {"P [is not] [between] [03/10/2024] and [03/17/2024]",
         Make<CSCMDateTimeRule>([](CSCMDateTimeRule& r) { Dates(r, 1, 4); })},
        // History-match rule: the prefix is not used.
        {"where user [is in list] [alice, bob] and has performed an action that [is in list] [<all change "
         "actions>] where date [is] [all dates]",
         Make<CSCMHistoryMatchRule>([](CSCMHistoryMatchRule& r) {
             r.m_bAllChangeActions = 1;
             AddNames(r.m_authorRule.m_users, {"alice", "bob"});
         })},
        {"where user [is in list] [<all users>] and has performed an action that [is not in list] [<all "
         "actions>] where date [is] [between] [03/10/2024 02:30 PM] and [03/17/2024 09:05 AM]",
         Make<CSCMHistoryMatchRule>([](CSCMHistoryMatchRule& r) {
             // With both flags set, "<all actions>" wins over "<all change actions>".
             r.m_bAllActions = 1;
             r.m_bAllChangeActions = 1;
             // A negative value counts as negation too and gives "is not in list".
             r.m_nNegation = -1;
             r.m_authorRule.m_bAllUsers = 1;
             // The dates of the nested rule follow the time flag given to the outer rule.
             Dates(r.m_dateRule, 0, 4);
         })},
        {"where user [is in list] [<no users>] and has performed an action that [is in list] [<no actions>] "
         "where date [is] [all dates]",
         Make<CSCMHistoryMatchRule>([](CSCMHistoryMatchRule& r) {
             // Only types that are never listed.
             for (SCMEventType type : {SCMEventPromoted, SCMEventBranchRenamed, SCMEventBranchOwnerChange})
                 r.AddEventTypeToRule(type);
         })},
        {"where user [is in list] [<no users>] and has performed an action that [is in list] [Add, Check in, "
         "Label, Rename, Change state] where date [is] [all dates]",
         Make<CSCMHistoryMatchRule>([](CSCMHistoryMatchRule& r) {
             // The order of adding does not matter: the state change goes in first and is named
             // last. Six types give five names, because file rename and repository rename share
             // "Rename".
             for (SCMEventType type : {SCMEventStateChanged, SCMEventFileRenamed, SCMEventLabeled,
                                       SCMEventCheckedIn, SCMEventAddedToRepository, SCMEventRepoRenamed})
                 r.AddEventTypeToRule(type);
         })},
        // Event-match, label-match and defect-number rules.
        {"P [is in list] [<no events>]", Make<CSCMEventMatchRule>([](CSCMEventMatchRule&) {})},
        {"P [is not in list] [<all events>]", Make<CSCMEventMatchRule>([](CSCMEventMatchRule& r) {
             r.m_bInList = 0;
             // The all-events flag wins over the type 4 added next.
             r.m_bAllEvents = 1;
             AddIds(r.m_eventTypes, {4});
         })},
        {"P [is in list] [Check in and Label]",
         Make<CSCMEventMatchRule>([](CSCMEventMatchRule& r) { AddIds(r.m_eventTypes, {4, 8}); })},
        {"P [is in list] [Check in, Rename file, Unknown]",
         Make<CSCMEventMatchRule>([](CSCMEventMatchRule& r) { AddIds(r.m_eventTypes, {4, 20, 99}); })},
        {"P [is in list] [Label] where comment [does] [match] []",
         Make<CSCMEventMatchRule>([](CSCMEventMatchRule& r) {
             AddIds(r.m_eventTypes, {8});
             // An empty comment text reads "[]" here, not "<empty expression>" as in the text and
             // label rules.
             r.m_bCommentFilter = 1;
         })},
        {"P [is not in list] [Check in and Label] where comment [does not] [match regular expression] "
         "[fix #12] [matching case]",
         Make<CSCMEventMatchRule>([](CSCMEventMatchRule& r) {
             r.m_bInList = 0;
             // Two event names are joined with "and". Three are joined with commas, as in the row
             // with 4, 20 and 99, where 99 has no name and reads Unknown.
             AddIds(r.m_eventTypes, {4, 8});
             r.m_bCommentFilter = 1;
             r.m_bCommentDoes = 0;
             r.m_bCommentRegularExpression = 1;
             r.m_bCommentMatchCase = 1;
             r.m_strCommentText = "fix #12";
         })},
        {"P [does] [match] [<empty expression>]", Make<CSCMLabelMatchRule>([](CSCMLabelMatchRule&) {})},
        {"P [does not] [match regular expression] [REL_*] [matching case]",
         Make<CSCMLabelMatchRule>([](CSCMLabelMatchRule& r) {
             r.m_bDoes = 0;
             r.m_bRegularExpression = 1;
             r.m_bMatchCase = 1;
             // The label rule uses the same wording as the text rule, with its own members.
             r.m_strLabelText = "REL_*";
         })},
        {"P [is not] [equal to] [0] from [ : ]", Make<CSCMDefectNumberRule>([](CSCMDefectNumberRule&) {})},
        {"Defect from [%1 : %2] [is] [between] [100] and [200] from [Tracker : Bugs]",
         Make<CSCMDefectNumberRule>([](CSCMDefectNumberRule& r) {
             r.m_bIs = 1;
             r.m_nOperator = 4;
             r.m_nNumber1 = 100;
             r.m_nNumber2 = 200;
             // The names fill the closing "from" part; left empty, they give "[ : ]" as in the row
             // before. This row's prefix ends in %5, and the expected text has " from [%1 : %2]"
             // in that place, with those two marks left unfilled.
             r.m_configuration.SetConfigurationName("Tracker");
             r.m_configuration.SetKRDatabaseName("Bugs");
         }),
         "Defect%5"},
    };
    for (const Row& row : rows)
    {
        std::unique_ptr<CSCMRule> rule(row.make());
        // The expected text goes into the failure message through the comparison, which identifies
        // the row.
        EXPECT_EQ(Text(rule->GetSummaryText(CKRString(row.prefix), row.showTime)), row.expected);
    }
}

// Caller text is never a format: a prefix holding conversions, names and
// paths holding them come back as they are.
TEST(SCMRuleSummary, CallerTextIsTakenLiterally)
{
    CSCMRuleList every;
    FillEveryType(every);
    // The find call returns a const rule, so the cast is needed to set the path. The path holds
    // percent signs because the branch rule does not show the prefix.
    static_cast<CSCMBranchRepoRule*>(const_cast<CSCMRule*>(every.FindRuleForType(0, 8)))->m_strRepositoryPath =
        "%s%n/%x";
    const CKRString prefix("%s%n");
    for (unsigned int i = 1; i <= every.GetCount(); ++i)
    {
        const CSCMRule* rule = every.FetchRuleAt(i);
        const std::string text = Text(rule->GetSummaryText(prefix, 1));
        // The branch and history rules build their text without the prefix, so they are checked on
        // their own. The other types must begin with the prefix, unchanged.
        switch (rule->GetRuleType())
        {
        case CSCMRule::eSCMRuleTypeBranchRepo:
            EXPECT_EQ(text, "in branch [<Unknown Branch>] and repository [%s%n/%x] [recursively]");
            break;
        case CSCMRule::eSCMRuleTypeHistoryMatch:
            // Searching backwards from position 0 can match only at the start, so a result of 0
            // means the text begins with these words.
            EXPECT_EQ(text.rfind("where user [is in list] [carol]", 0), 0u) << text;
            break;
        default:
            EXPECT_EQ(text.rfind("%s%n [", 0), 0u) << text;
        }
    }
}

TEST(SCMRuleSummary, DefaultTextForACustomField)
{
    struct Case
    {
        int type;
        const char* expected;
    };
    // Types 1 to 7 have a sentence with a placeholder such as "[value]" in place of a real value.
    // The codes 0 and 9 give the error text, even though 9 is a valid rule type.
    const Case cases[] = {{1, "Due [does] [match] [expression]"}, {2, "Due [is] [equal to] [value]"},
                          {3, "Due [is] [equal to] [value]"},     {4, "Due [is in list] [items]"},
                          {5, "Due [is in list] [users]"},        {6, "Due [is] [equal to] [date]"},
                          {7, "Due [is checked]"},                {9, "<<custom field error>>"},
                          {0, "<<custom field error>>"}};
    for (const Case& c : cases)
    {
        // A definition of any type code, as a stored definition carries it.
        CSCMCustomCheckBoxField field;
        // The type comes from the row while the other members stay the same. Of the two names, the
        // summary uses "Due" and not "DUE".
        const ByteImage image = ByteImage().base(1000).i32(c.type).str("Due").str("DUE").u32(1).u8(0).u8(0);
        CKRReqBuffer buffer;
        image.FillBuffer(buffer);
        // Naming the base class makes its own read run, without any override in the check box
        // class, so the object can take a type other than a check box.
        field.CSCMCustomField::ReadMembersFromReqBuffer(buffer);
        // Confirms that the type was taken from the bytes; otherwise each row would test the same
        // type.
        ASSERT_EQ(field.GetType(), c.type);
        EXPECT_EQ(Text(CSCMRule::GetDefaultSummaryStringForCustomField(&field)), c.expected) << c.type;
    }
    // Without a definition the result is an empty text, not the error text.
    EXPECT_EQ(Text(CSCMRule::GetDefaultSummaryStringForCustomField(nullptr)), "");
}

} // namespace
