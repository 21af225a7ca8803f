// The command catalogue: parsing category/command strings, the id-to-text
// map, the display order and the category names.
#include "SCMSecurity.h"

#include "KRString.h"
#include "KRStringList.h"
#include "SCMSecurityGroup.h"

#include "IdArrays.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace
{



TEST(CommandCatalogue, CategoryAndCommandStringsGiveTheirIds)
{
    // The cases mix keywords and GUI texts in differing letter case. The category picks among
    // equal words: "Delete" gives 16 under Users, 24 under Security Groups and 37 under Branch.
    struct Case
    {
        const char* category;
        const char* command;
        uint32_t id;  // 0: refused
    };
    const std::vector<Case> cases = {
        {"files", "history", 33},
        {"Files (Default)", "View File History", 33},
        {"Branch", "History", 53},
        {"Users", "Delete", 16},
        {"Security Groups", "Delete", 24},
        {"Branch", "Delete", 37},
        {"Users", "Edit Own Kelmaring Settings", 20},
        {"Security Groups", "Delete Security Group", 24},
        {"GENERAL", "createlabel", 9},
        {"Files", "CheckIn/Out", 28},
        {"Admin", "Create Label", 0},      // a General command's text
        {"Users", "Add", 0},               // keyword of other categories only
        {"Workspace", "All", 0},           // no such category
        {"Files (Default)", "CheckIn", 0}, // the permission keyword, not the command's
        {"", "", 0},
    };
    for (const Case& c : cases)
    {
        // The array starts with an unrelated id, so the checks show that an accepted command is
        // added behind what is there and that a refused one leaves the array as it was.
        CAdvDynamicArray ids = Ids({99});
        const bool added = CSCMSecurity::AddCmdsToCAdvArrayFromCategoryCmdStr(ids, CKRString(c.category),
                                                                              CKRString(c.command));
        EXPECT_EQ(added, c.id != 0) << c.category << " / " << c.command;
        if (c.id != 0)
            EXPECT_EQ(Values(ids), (std::vector<uint32_t>{99, c.id})) << c.category << " / " << c.command;
        else
            EXPECT_EQ(Values(ids), (std::vector<uint32_t>{99})) << c.category << " / " << c.command;
    }
}

TEST(CommandCatalogue, AllAddsOnlyWhatIsMissing)
{
    // Id 22 is there first, so "all" has to step over it. The result 22, 21, 23, 24 shows that the
    // held id keeps its place and the missing ones follow in catalogue order.
    CAdvDynamicArray ids = Ids({22});
    EXPECT_TRUE(CSCMSecurity::AddCmdsToCAdvArrayFromCategoryCmdStr(ids, CKRString("Security Groups"),
                                                                   CKRString("all")));
    EXPECT_EQ(Values(ids), (std::vector<uint32_t>{22, 21, 23, 24}));
    // Adding a command already held changes nothing but still succeeds.
    EXPECT_TRUE(CSCMSecurity::AddCmdsToCAdvArrayFromCategoryCmdStr(ids, CKRString("Security Groups"),
                                                                   CKRString("Add")));
    // The return value says that the strings named a command, not that the array grew, so the
    // count is the proof that no duplicate went in.
    EXPECT_EQ(ids.GetCount(), 4u);

    struct Category
    {
        void (*add)(CAdvDynamicArray&);
        unsigned int count;
    };
    // Merges the ids of the six categories. The expected counts 12, 19, 5, 4, 14 and 15 add up to
    // 69, and an id listed under two categories would leave the set smaller than that sum.
    std::set<uint32_t> all;
    for (const Category& c : {Category{CSCMSecurity::AddGeneralCmdsToArray, 12},
                              Category{CSCMSecurity::AddAdminCmdsToArray, 19},
                              Category{CSCMSecurity::AddUsersCmdsToArray, 5},
                              Category{CSCMSecurity::AddGroupsCmdsToArray, 4},
                              Category{CSCMSecurity::AddFilesCmdsToArray, 14},
                              Category{CSCMSecurity::AddBranchCmdsToArray, 15}})
    {
        // A fresh array for each category keeps its count apart from the others; a shared one
        // would report running totals.
        CAdvDynamicArray one(4);
        c.add(one);
        EXPECT_EQ(one.GetCount(), c.count);
        for (uint32_t id : Values(one))
            all.insert(id);
    }
    EXPECT_EQ(all.size(), CSCMSecurity::kCommandCount);
    // These ids are gaps in the numbering. Because 0 is one of them, the first test can use it to
    // mean that no command was found.
    for (uint32_t unassigned : {0u, 2u, 4u, 6u, 8u, 10u, 11u, 12u, 17u, 18u, 19u, 29u})
        EXPECT_EQ(all.count(unassigned), 0u) << unassigned;
}

TEST(CommandCatalogue, MapCmdIdToCategoryCmdStr)
{
    // The three outputs start with text so that a refused id shows which of them it touches:
    // category keeps its value, while keyword and text are emptied.
    CKRString category("before");
    CKRString keyword("k");
    CKRString text("t");
    EXPECT_FALSE(CSCMSecurity::MapCmdIdToCategoryCmdStr(19, category, keyword, text));
    EXPECT_STREQ(category.GetSafeStringPtr(), "before");
    EXPECT_TRUE(keyword.IsEmpty());
    EXPECT_TRUE(text.IsEmpty());

    EXPECT_TRUE(CSCMSecurity::MapCmdIdToCategoryCmdStr(54, category, keyword, text));
    EXPECT_STREQ(category.GetSafeStringPtr(), "Branch");
    EXPECT_STREQ(keyword.GetSafeStringPtr(), "DestroyOthersWS");
    EXPECT_STREQ(text.GetSafeStringPtr(), "Destroy Other Users' Workspace Branches");

    // Every assigned id maps back through its category and keyword, and
    // through its GUI text, to itself.
    for (uint32_t id = 0; id <= 81; ++id)
    {
        // Unassigned ids in the range are skipped. For the others the outputs of this call are the
        // inputs of the parser below, so the two directions are checked against each other.
        if (!CSCMSecurity::MapCmdIdToCategoryCmdStr(id, category, keyword, text))
            continue;
        // Each lookup gets its own array, because a second add of the same id to a shared one
        // would change nothing and hide a wrong result.
        CAdvDynamicArray byKeyword(4);
        CAdvDynamicArray byText(4);
        ASSERT_TRUE(CSCMSecurity::AddCmdsToCAdvArrayFromCategoryCmdStr(byKeyword, category, keyword)) << id;
        ASSERT_TRUE(CSCMSecurity::AddCmdsToCAdvArrayFromCategoryCmdStr(byText, category, text)) << id;
        EXPECT_EQ(Values(byKeyword), (std::vector<uint32_t>{id}));
        EXPECT_EQ(Values(byText), (std::vector<uint32_t>{id}));
    }
}

TEST(CommandCatalogue, DisplayOrder)
{
    struct Case
    {
        uint32_t id;
        unsigned int place;
    };
    // The places 12, 31, 36 and 40 are the running sums of the category sizes 12, 19, 5 and 4, and
    // 68 is the last of 69 places. Ids without a command share place 69, behind the others.
    for (const Case& c : std::vector<Case>{{62, 0}, {1, 12}, {13, 31}, {21, 36}, {43, 40}, {45, 68}, {0, 69}, {2, 69},
                                           {0xFFFFFFFF, 69}})
        EXPECT_EQ(GetSortOrderForCmdId(c.id), c.place) << c.id;

    // The places are 68, 69, 0 and 40, so sorting gives 62, 43, 45, 0. Plain numeric order would
    // have put 0 first.
    CAdvDynamicArray ids = Ids({45, 0, 62, 43});
    CSCMSecurity::SortCmdsInArray(ids);
    EXPECT_EQ(Values(ids), (std::vector<uint32_t>{62, 43, 45, 0}));

    // The comparison function takes its items as void pointers whose value is the id itself, not
    // the address of one, so nothing is dereferenced.
    auto asItem = [](uint32_t id) { return reinterpret_cast<void*>(static_cast<uintptr_t>(id)); };
    EXPECT_EQ(CompareSecurityCommands(asItem(1), asItem(62), nullptr), 1);
    EXPECT_EQ(CompareSecurityCommands(asItem(62), asItem(1), nullptr), -1);
    // Ids 0 and 2 differ but both have place 69, so they compare as equal.
    EXPECT_EQ(CompareSecurityCommands(asItem(0), asItem(2), nullptr), 0);
}

TEST(CommandCatalogue, CategoryNames)
{
    CKRString canonical("unchanged");
    EXPECT_TRUE(CSCMSecurity::IsCategoryNameValid(CKRString("security groups"), &canonical));
    EXPECT_STREQ(canonical.GetSafeStringPtr(), "Security Groups");
    // The second argument is optional: with null the name is checked and no canonical spelling is
    // returned.
    EXPECT_TRUE(CSCMSecurity::IsCategoryNameValid(CKRString("Files"), nullptr));
    EXPECT_TRUE(CSCMSecurity::IsCategoryNameValid(CKRString("FILES"), &canonical));
    EXPECT_STREQ(canonical.GetSafeStringPtr(), "Files (Default)");
    // The call before has overwritten the text, so it is set again to show that a refused name
    // leaves it alone. "File" is refused although it is the start of a valid name.
    canonical = "unchanged";
    EXPECT_FALSE(CSCMSecurity::IsCategoryNameValid(CKRString("File"), &canonical));
    EXPECT_STREQ(canonical.GetSafeStringPtr(), "unchanged");

    CKRStringList list;
    // The old entry must be gone afterwards: a count of 6 rather than 7 shows that the list is
    // replaced, not extended.
    list.AddStringToList("stale");
    CSCMSecurity::FetchListOfCategories(list);
    ASSERT_EQ(list.GetCount(), 6u);
    const char* expected[] = {"General", "Admin", "Users", "Security Groups", "Files (Default)", "Branch"};
    // The list counts from 1 and the array from 0, hence expected[i - 1].
    for (unsigned int i = 1; i <= 6; ++i)
    {
        const CKRString* name = list.GetStringAt(i);
        ASSERT_NE(name, nullptr);
        EXPECT_STREQ(name->GetSafeStringPtr(), expected[i - 1]);
    }
}

} // namespace
