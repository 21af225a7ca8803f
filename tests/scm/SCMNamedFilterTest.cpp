/*
 * Checks named filters and the list that holds them: stored form, who can see which name, where
 * rules are evaluated, and how filters are prepared and compared. A filter is public or belongs to
 * one owner, and both adding and finding depend on what the given owner can see. Helpers build
 * filters and fill them with rules by type code, so the table tests can describe a filter as a row
 * of numbers. Preparing a filter changes its rules, so tests that need the earlier state clone it
 * first.
 */
#include "SCMNamedFilter.h"

#include "SCMFieldValueRules.h"
#include "SCMUserDateTimeRules.h"

#include "DamagedInput.h"
#include "TriggerFixtures.h"
#include "WrittenForm.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace TriggerFixtures;

namespace
{

CSCMNamedFilter* NewFilter(const char* name, uint32_t owner, uint8_t isPublic, uint32_t recordID = 0xFFFFFFFF)
{
    auto* filter = new CSCMNamedFilter;
    filter->m_strName = name;
    filter->m_nOwnerID = owner;
    filter->m_bPublic = isPublic;
    filter->m_nDBRecordID = recordID;
    return filter;
}

CSCMUserRule* UserRule(uint8_t current, uint8_t all)
{
    // The 18 is the rule's field id. It matters when rules are compared, because a rule list
    // matches them by field.
    auto* rule = new CSCMUserRule(18);
    rule->m_bCurrentUser = current;
    rule->m_bAllUsers = all;
    return rule;
}

// A filter holding a rule of each type code; a user rule gets the flags
// given, a list rule the all-items flag.
void AddRules(CSCMNamedFilter& filter, const std::vector<int>& types, uint8_t current = 0, uint8_t all = 0)
{
    for (int type : types)
    {
        CSCMRule* rule = type == CSCMRule::eSCMRuleTypeUser ? UserRule(current, all)
                                                            : CSCMRuleList::AllocateObjectFromType(type);
        // The cast is valid only for list rules, so the type is tested first. The other allocated
        // rules keep their defaults.
        if (type == CSCMRule::eSCMRuleTypeList)
            static_cast<CSCMListFieldRule*>(rule)->m_bAllItems = all;
        filter.m_rules.AddRule(rule);
    }
}

TEST(SCMNamedFilter, ListImageAgreesWithTheIndependentEncoder)
{
    CSCMNamedFilterList list;
    list.AddSCMNamedFilterToList(NewFilter("Everything", 0xFFFFFFFF, 1, 1), false);
    CSCMNamedFilter* mine = NewFilter("Mine", 7, 0, 2);
    mine->m_bRecursive = 1;
    mine->m_rules.AddRule(UserRule(1, 0));
    list.AddSCMNamedFilterToList(mine, false);

    const ByteImage expected = EncoderImage("filters");
    // Stops the test if the encoder gave no usable image, since the reading and damage checks
    // below are built on it.
    ASSERT_GT(expected.size(), 40u);
    EXPECT_EQ(Written(list), expected);

    CSCMNamedFilterList read;
    // This filter must vanish on reading: the image written back afterwards has to match the
    // expected one exactly.
    read.AddSCMNamedFilterToList(NewFilter("gone", 1, 1), false);
    ASSERT_TRUE(ReadImage(read, expected, true));
    EXPECT_EQ(Written(read), expected);
    std::unique_ptr<CSCMNamedFilterList> clone(list.Clone());
    EXPECT_EQ(Written(*clone), expected);
    std::unique_ptr<CSCMNamedFilter> copy(mine->Clone());
    // The pointer is still good here because the list keeps the very object it was given.
    EXPECT_EQ(Written(*copy), Written(*mine));
    CKRString descriptor;
    EXPECT_STREQ(copy->GetDescriptor(descriptor), "Mine");
    EXPECT_EQ(read.m_nItemEntityType, 0x73636E66u);
    EXPECT_EQ(read.FetchSCMNamedFilterAt(1)->GetEntityType(), 0u);

    // An absent list makes the reader return false and also leaves the list empty.
    EXPECT_FALSE(ReadImage(read, ByteImage().absent()));
    EXPECT_EQ(read.GetCount(), 0u);
    ReadEveryDamagedForm<CSCMNamedFilterList>(expected);
}

// Names are unique among the filters each owner can see.
TEST(SCMNamedFilterList, AddAndVisibility)
{
    struct Row
    {
        const char* name;
        uint32_t owner;
        uint8_t isPublic;
        bool added;
    };
    // The three rows that are added are owner 7 private, owner 8 private and owner 9 public. The
    // public one may reuse the name because owner 9 cannot see the private filters of 7 and 8.
    // Once it is in, owners 10 and 11 see it and can no longer use the name.
    const Row rows[] = {
        {"Plans", 7, 0, true},
        {"PLANS", 7, 0, false},  // owner 7 has one
        {"plans", 8, 0, true},   // owner 8 sees only its own and public ones
        {"Plans", 7, 1, false},  // owner 7 sees its private one
        {"Plans", 8, 1, false},
        {"Plans", 9, 1, true},
        {"plans", 10, 0, false},  // a public one is seen by everyone
        {"plans", 11, 1, false},
    };
    CSCMNamedFilterList list;
    for (const Row& row : rows)
    {
        // The smart pointer keeps the filter until the list has accepted it. It is released for
        // added rows alone, as a refused filter still belongs to the test.
        std::unique_ptr<CSCMNamedFilter> filter(NewFilter(row.name, row.owner, row.isPublic));
        EXPECT_EQ(list.AddSCMNamedFilterToList(filter.get(), true), row.added) << row.name << " " << row.owner;
        if (row.added)
            filter.release();
    }
    EXPECT_FALSE(list.AddSCMNamedFilterToList(nullptr, false));
    ASSERT_EQ(list.GetCount(), 3u);

    // Owner 7 can see two filters of this name, its own and the public one of owner 9, and gets
    // its own.
    EXPECT_EQ(list.FindSCMNamedFilter(CKRString("PLANS"), 7)->m_nOwnerID, 7u);
    EXPECT_EQ(list.FindSCMNamedFilter(CKRString("plans"), 12)->m_nOwnerID, 9u);  // the public one
    // The third filter is the public one. Once it is private, owner 12 has nothing left to find.
    list.FetchSCMNamedFilterAt(3)->m_bPublic = 0;
    EXPECT_EQ(list.FindSCMNamedFilter(CKRString("plans"), 12), nullptr);

    list.FetchSCMNamedFilterAt(1)->m_nDBRecordID = 21;
    // The search by record id follows the same visibility: filter 21 is private to owner 7, so
    // owner 9 gets null.
    EXPECT_EQ(list.FindSCMNamedFilter(21u, 7), list.FetchSCMNamedFilterAt(1));
    EXPECT_EQ(list.FindSCMNamedFilter(21u, 9), nullptr);

    // Starting at 9 shows that both counts are overwritten and not added to. All three filters are
    // private by now, hence 0 and 3.
    unsigned int publicCount = 9, privateCount = 9;
    list.GetPublicPrivateFilterNumbers(publicCount, privateCount);
    EXPECT_EQ(publicCount, 0u);
    EXPECT_EQ(privateCount, 3u);

    // The three public defaults, added sorted by name.
    CSCMNamedFilterList defaults;
    for (const char* name : {"Files That Are Not Current", "Checked Out Files", "Files Checked Out By Me"})
        ASSERT_TRUE(defaults.AddSCMNamedFilterToList(NewFilter(name, 0xFFFFFFFF, 1), true));
    defaults.GetPublicPrivateFilterNumbers(publicCount, privateCount);
    EXPECT_EQ(publicCount, 3u);
    EXPECT_EQ(privateCount, 0u);
    EXPECT_EQ(Text(defaults.FetchSCMNamedFilterAt(1)->m_strName), "Checked Out Files");
    EXPECT_EQ(Text(defaults.FetchSCMNamedFilterAt(3)->m_strName), "Files That Are Not Current");
}

TEST(SCMNamedFilter, WhereRulesAreTestedAndAutoRefresh)
{
    struct Row
    {
        std::vector<int> types;
        uint8_t current, all;  // user rule flags, the all flag also for list rules
        bool serverSide, clientSide, autoRefresh;
    };
    // Type 13 is the one tested on the client; the other types listed count as server side, and a
    // filter without rules uses neither. Types 1, 10, 11 and 12 rule out the automatic refresh.
    // Type 5 does so unless its current-user or all-users flag is set, and type 4 unless it takes
    // all items. One blocking rule is enough: 2 is harmless beside 13, but not beside 10.
    const Row rows[] = {
        {{}, 0, 0, false, false, true},
        {{13}, 0, 0, false, true, true},
        {{13, 2}, 0, 0, true, true, true},
        {{5}, 1, 0, true, false, true},
        {{5}, 0, 1, true, false, true},
        {{5}, 0, 0, true, false, false},
        {{1}, 0, 0, true, false, false},
        {{4}, 0, 1, true, false, true},
        {{4}, 0, 0, true, false, false},
        {{2, 10}, 0, 0, true, false, false},
        {{11}, 0, 0, true, false, false},
        {{12}, 0, 0, true, false, false},
        {{9, 6, 7, 8, 14}, 0, 0, true, false, true},
    };
    for (const Row& row : rows)
    {
        CSCMNamedFilter filter;
        AddRules(filter, row.types, row.current, row.all);
        // Names the row's type codes in a failure message, since the rows have no titles.
        SCOPED_TRACE(testing::PrintToString(row.types));
        EXPECT_EQ(filter.IsFilterUsingServerSideFiltering(), row.serverSide);
        EXPECT_EQ(filter.IsFilterUsingClientSideFiltering(), row.clientSide);
        EXPECT_EQ(filter.AllowRecursiveAutoRefresh(), row.autoRefresh);
    }
}

TEST(SCMNamedFilter, PreCalculateDataAndCompareFilters)
{
    // Rules on fields of their own: a list compares its rules by field.
    CSCMNamedFilter filter;
    AddRules(filter, {9, 1, 2});
    // The allocated rules would otherwise not have distinct fields. With 4, 7, 18 and 19 set here
    // and in the user rules, each rule has one clear counterpart in the comparison.
    filter.m_rules.FetchRuleAtNonConst(2)->m_nFieldID = 4;
    filter.m_rules.FetchRuleAtNonConst(3)->m_nFieldID = 7;
    CSCMUserRule* current = UserRule(1, 0);
    filter.m_rules.AddRule(current);
    CSCMUserRule* plain = UserRule(0, 1);
    plain->m_nFieldID = 19;
    filter.m_rules.AddRule(plain);

    // Cloned now because the calls below add names to the rules and reorder them.
    std::unique_ptr<CSCMNamedFilter> before(filter.Clone());
    filter.PreCalculateData("bob");
    // Preparing twice is not the same as preparing once: each call adds the name to the
    // current-user rule, so bob is listed twice. The rule without that flag gets no name.
    filter.PreCalculateData("bob");
    ASSERT_EQ(current->m_users.GetStringAt(2) != nullptr, true);
    EXPECT_EQ(Text(*current->m_users.GetStringAt(1)), "bob");
    EXPECT_EQ(Text(*current->m_users.GetStringAt(2)), "bob");
    EXPECT_EQ(plain->m_users.GetStringAt(1), nullptr);
    EXPECT_EQ(filter.m_rules.FetchRuleAt(1)->GetRuleType(), CSCMRule::eSCMRuleTypeInteger);
    // The history match rule was added first and now stands last of the five.
    EXPECT_EQ(filter.m_rules.FetchRuleAt(5)->GetRuleType(), CSCMRule::eSCMRuleTypeHistoryMatch);

    // Equal rules in another order and under another name compare equal;
    // the names added to the current-user rule make them differ.
    std::unique_ptr<CSCMNamedFilter> renamed(before->Clone());
    // Name and owner take no part in the comparison, which looks at the rules.
    renamed->m_strName = "other";
    renamed->m_nOwnerID = 3;
    EXPECT_TRUE(before->CompareFilters(renamed.get()));
    EXPECT_FALSE(before->CompareFilters(&filter));
    EXPECT_FALSE(before->CompareFilters(nullptr));
    // Moving one rule from field 7 to field 8 leaves it without a counterpart, so the filters
    // differ although the number of rules is the same.
    renamed->m_rules.FetchRuleAtNonConst(3)->m_nFieldID = 8;
    EXPECT_FALSE(before->CompareFilters(renamed.get()));

    // Preparing a filter without rules must not create one to hold the name.
    CSCMNamedFilter empty;
    empty.PreCalculateData("bob");
    EXPECT_EQ(empty.m_rules.GetCount(), 0u);
}

} // namespace
