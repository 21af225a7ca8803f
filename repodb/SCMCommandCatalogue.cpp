// The command catalogue: the constant table of server commands and the
// static members of CSCMSecurity that read it.
#include "SCMSecurity.h"

#include "KRString.h"
#include "KRStringList.h"
#include "SCMSecurityGroup.h"
#include "USortedList.h"

#include <cstdint>

namespace
{

// The values index kCategoryNames and kCategoryStart, so all three must keep the same order.
// kFiles, for example, is 4: its name is kCategoryNames[4] and its commands fill places 40 to 53,
// from kCategoryStart[4] up to but not including kCategoryStart[5].
enum Category
{
    kGeneral,
    kAdmin,
    kUsers,
    kSecurityGroups,
    kFiles,
    kBranch,
    // Sizes the two tables and ends the parsing loop, so it has to stay last when a category is
    // added.
    kCategoryCount
};

// These names are both handed out to callers and matched when a category is parsed.
constexpr const char* kCategoryNames[kCategoryCount] = {"General", "Admin", "Users",
                                                        "Security Groups", "Files (Default)", "Branch"};
// Short name that also means "Files (Default)".
constexpr const char* kFilesAlias = "Files";

// One row of the catalogue. A row's index in kCommands is its "place", which decides both its
// category and its sort order.
struct Command
{
    // Unrelated to the place: id 62 sits at place 0 and id 3 at place 5.
    uint32_t id;
    // Unique only within a category. "View" occurs under Users and under Security Groups, so a
    // keyword can be resolved only together with its category.
    const char* keyword;
    // Also accepted in place of the keyword when a command is parsed.
    const char* guiText;
};

// Every command in display order; the categories follow each other in
// category order, kCategoryStart giving where each begins.
constexpr Command kCommands[CSCMSecurity::kCommandCount] = {
    // General
    {62, "LoginViaGUI", "Login Via GUI Client"},
    {63, "LoginViaCLI", "Login Via CLI Client"},
    {64, "LoginViaSCCI", "Login Via SCC DLL Integration"},
    {65, "LoginViaWebDAV", "Login Via WebDAV"},
    {66, "LoginViaMSOfficeIntegration", "Login Via Microsoft Office Integration"},
    {3, "EditKRProIntegration", "Edit Kelmaring Integration"},
    {9, "CreateLabel", "Create Label"},
    {40, "GenerateReports", "Generate Reports"},
    {51, "EditOwnEmailNotifications", "Edit Own Email Notifications"},
    {57, "ViewOwnCommittedChangelists", "View Own Committed Changelists"},
    {76, "AddEditPrivateFilters", "Add/Edit Private Filters"},
    {73, "AddEditPrivateReports", "Add/Edit Private Reports"},
    // Admin
    {1, "EditServerOptions", "Edit Server Options"},
    {5, "CreateMainlineBranch", "Create Mainline Branch"},
    {7, "RemoveMainlineBranch", "Remove Mainline Branch"},
    {30, "VoidCheckOut", "Void Check Out"},
    {69, "LockDatabase", "Lock Database"},
    {44, "ManageShadowFolders", "Manage Shadow Folders"},
    {50, "ManageTriggers", "Manage Triggers"},
    {52, "ManageMailQueue", "Manage Mail Queue"},
    {56, "EditOthersPendingChangelists", "Edit Other Users' Pending Changelists"},
    {58, "ViewAllCommittedChangelists", "View All Committed Changelists"},
    {59, "BreakShareAcrossAllBranches", "Break Share Across All Branches"},
    {67, "EditCustomFields", "Edit Custom Fields"},
    {70, "ModifyWorkflowStates", "Modify Workflow/States"},
    {71, "OverrideWorkflow", "Override Workflow"},
    {77, "ManagePublicFilters", "Manage Public Filters"},
    {78, "EditOtherUsersPrivateFilters", "Edit Other Users' Private Filters"},
    {74, "ManagePublicReports", "Manage Public Reports"},
    {75, "EditOtherUsersPrivateReports", "Edit Other Users' Private Reports"},
    {79, "EditProxyServerSettings", "Edit Proxy Server Settings"},
    // Users
    {13, "Retrieve", "Retrieve User"},
    {14, "View", "View User"},
    {15, "Edit", "Edit User"},
    {16, "Delete", "Delete User"},
    {20, "EditOwnKRSettings", "Edit Own Kelmaring Settings"},
    // Security Groups
    {21, "Add", "Add Security Group"},
    {22, "View", "View Security Group"},
    {23, "Edit", "Edit Security Group"},
    {24, "Delete", "Delete Security Group"},
    // Files (Default)
    {43, "RepoListVisible", "View Repository List"},
    {25, "Add", "Add File"},
    {26, "Remove", "Remove File"},
    {49, "Destroy", "Destroy File"},
    {27, "Get", "Get File"},
    {28, "CheckIn/Out", "Check In/Out File"},
    {47, "Rename", "Rename File"},
    {31, "ChangeType", "Change File Type"},
    {32, "ChangeProperties", "Change File Properties"},
    {33, "History", "View File History"},
    {41, "ShareFiles", "Share Files"},
    {42, "BreakShares", "Break Shares"},
    {68, "SetCustomFieldValues", "Set Custom Field Values"},
    {72, "ChangeState", "Change State"},
    // Branch
    {34, "CreateBaseline", "Create Baseline Branch"},
    {35, "CreateWorkspace", "Create Workspace Branch"},
    {36, "CreateSnapshot", "Create Snapshot Branch"},
    {53, "History", "View Branch History"},
    {37, "Delete", "Delete Branch"},
    {48, "Destroy", "Destroy Branch"},
    {60, "ChangeBranchAttributes", "Change Branch Attributes"},
    {61, "IgnoreSecurityInBranchMaintenance", "Ignore Security In Branch Maintenance"},
    {54, "DestroyOthersWS", "Destroy Other Users' Workspace Branches"},
    {55, "ChangeBranchType", "Change Branch Type"},
    {38, "Promote", "Promote Branch"},
    {39, "Rebase", "Rebase Branch"},
    {80, "RollbackPromoteRebase", "Rollback Promote/Rebase"},
    {46, "Rename", "Rename Branch"},
    {45, "Freeze", "Freeze/Unfreeze Branch"},
};

// Display place of each category's first command; the last entry is the end.
constexpr unsigned int kCategoryStart[kCategoryCount + 1] = {0, 12, 31, 36, 40, 54, CSCMSecurity::kCommandCount};

// The ids in display order, so that each category's ids form one array.
struct IdTable
{
    // A plain contiguous array, because AddCmdsToCAdvArrayFromSimpleArray takes a pointer and a
    // count.
    unsigned int ids[CSCMSecurity::kCommandCount];
    constexpr IdTable() : ids()
    {
        // Copying from kCommands keeps the two in step: a row that is moved or added there needs
        // no second edit here.
        for (unsigned int i = 0; i < CSCMSecurity::kCommandCount; ++i)
            ids[i] = kCommands[i].id;
    }
};
constexpr IdTable kIds;

// Appends a whole category to ids. For kUsers (2) it starts at place 31 and takes 36 - 31 = 5 ids.
// The category is not range-checked, so it must be one of the enum values below kCategoryCount.
void AddCategory(CAdvDynamicArray& ids, int category)
{
    const unsigned int first = kCategoryStart[category];
    CSCMSecurity::AddCmdsToCAdvArrayFromSimpleArray(ids, &kIds.ids[first], kCategoryStart[category + 1] - first);
}

bool EqualsIgnoringCase(const CKRString& text, const char* name)
{
    return text.Compare(name, true) == 0;
}

// The category a name means, or -1; "Files" means "Files (Default)".
int ParseCategory(const CKRString& name)
{
    for (int category = 0; category < kCategoryCount; ++category)
    {
        if (EqualsIgnoringCase(name, kCategoryNames[category]))
            return category;
        // The alias is tried only on the Files turn and yields the same index, so callers that
        // report the name back still give "Files (Default)".
        if (category == kFiles && EqualsIgnoringCase(name, kFilesAlias))
            return category;
    }
    return -1;
}

// Finds the category whose range holds the place. Place 33 passes the ends 12 and 31 but not 36,
// which gives 2, Users. The place must be below kCommandCount: the final entry of kCategoryStart
// is what stops the loop, and a larger place would run past it.
int CategoryOfPlace(unsigned int place)
{
    int category = 0;
    while (place >= kCategoryStart[category + 1])
        ++category;
    return category;
}

} // namespace

// Translates an id into its texts; id 43 is at place 40 and gives "Files (Default)",
// "RepoListVisible" and "View Repository List". For an unknown id the result is false, keyword and
// guiText are empty, and category keeps the caller's value.
bool CSCMSecurity::MapCmdIdToCategoryCmdStr(unsigned int commandID, CKRString& category, CKRString& keyword,
                                             CKRString& guiText)
{
    keyword.Empty();
    guiText.Empty();
    const unsigned int place = GetSortOrderForCmdId(commandID);
    // This check also upholds the range that CategoryOfPlace and the table accesses below rely on.
    if (place >= kCommandCount)
        return false;
    category = kCategoryNames[CategoryOfPlace(place)];
    keyword = kCommands[place].keyword;
    guiText = kCommands[place].guiText;
    return true;
}

// Resolves a category and command text to ids and adds them to the array. "Users" with "Retrieve"
// or "Retrieve User" adds 13, while "Branch" with "View" matches nothing and returns false. True
// means the text was recognised, even if the id was already in the array.
bool CSCMSecurity::AddCmdsToCAdvArrayFromCategoryCmdStr(CAdvDynamicArray& ids, const CKRString& category,
                                                        const CKRString& command)
{
    const int parsed = ParseCategory(category);
    if (parsed < 0)
        return false;
    // No row uses "All" as keyword or text, so testing it first hides no command.
    if (EqualsIgnoringCase(command, "All"))
    {
        AddCategory(ids, parsed);
        return true;
    }
    // The search stays inside the parsed category because keywords repeat: "History" is 33 under
    // Files and 53 under Branch.
    for (unsigned int place = kCategoryStart[parsed]; place < kCategoryStart[parsed + 1]; ++place)
    {
        if (EqualsIgnoringCase(command, kCommands[place].keyword) ||
            EqualsIgnoringCase(command, kCommands[place].guiText))
        {
            // Even a single id goes through the shared function, so that duplicates are filtered
            // there.
            AddCmdsToCAdvArrayFromSimpleArray(ids, &kIds.ids[place], 1);
            return true;
        }
    }
    return false;
}

// Appends the ids that are not yet in the array and leaves the existing order alone. Since each
// test runs against the growing array, repeats within source are dropped too: adding 21, 22, 21 to
// an array holding 22 gives 22, 21. A null source adds nothing.
void CSCMSecurity::AddCmdsToCAdvArrayFromSimpleArray(CAdvDynamicArray& ids, const unsigned int* source,
                                                     unsigned int count)
{
    if (source == nullptr)
        return;
    for (unsigned int i = 0; i < count; ++i)
    {
        // The copy has a fixed 32-bit type because its address and size are what the array insert
        // receives.
        const uint32_t id = source[i];
        if (!ContainsId(ids, id))
            ids.InsertItemsAt(1, LArray::kLastIndex, &id, sizeof id);
    }
}

// The category enum is local to this source file, so these six functions are how outside code asks
// for one category's ids.
void CSCMSecurity::AddGeneralCmdsToArray(CAdvDynamicArray& ids) { AddCategory(ids, kGeneral); }
void CSCMSecurity::AddAdminCmdsToArray(CAdvDynamicArray& ids) { AddCategory(ids, kAdmin); }
void CSCMSecurity::AddUsersCmdsToArray(CAdvDynamicArray& ids) { AddCategory(ids, kUsers); }
void CSCMSecurity::AddGroupsCmdsToArray(CAdvDynamicArray& ids) { AddCategory(ids, kSecurityGroups); }
void CSCMSecurity::AddFilesCmdsToArray(CAdvDynamicArray& ids) { AddCategory(ids, kFiles); }
void CSCMSecurity::AddBranchCmdsToArray(CAdvDynamicArray& ids) { AddCategory(ids, kBranch); }

// Accepts any letter case and the short alias. On success canonical, if given, receives the
// table's spelling, so "files" becomes "Files (Default)"; on failure it is left untouched.
bool CSCMSecurity::IsCategoryNameValid(const CKRString& name, CKRString* canonical)
{
    const int parsed = ParseCategory(name);
    if (parsed < 0)
        return false;
    if (canonical != nullptr)
        *canonical = kCategoryNames[parsed];
    return true;
}

// Replaces whatever the list held with the names in category order.
void CSCMSecurity::FetchListOfCategories(CKRStringList& list)
{
    list.EmptyListAndDeleteContents();
    for (const char* name : kCategoryNames)
        list.AddStringToList(name);
}

// Puts the ids into display order by way of a temporary pointer list: 43, 62, 1 have places 40, 0
// and 12 and come out as 62, 1, 43. Ids not in the catalogue are kept and end up behind the known
// ones.
void CSCMSecurity::SortCmdsInArray(CAdvDynamicArray& ids)
{
    USortedList sorted;
    if (ids.GetCount() > 0)
        sorted.AdjustAllocation(ids.GetCount());
    for (unsigned int i = 1; i <= ids.GetCount(); ++i)
    {
        // The id itself is stored as the pointer value. Nothing is allocated, and these items must
        // never be dereferenced or deleted.
        void* item = reinterpret_cast<void*>(static_cast<uintptr_t>(FetchIdAt(ids, i)));
        sorted.InsertItemsAt(1, LArray::kLastIndex, &item);
    }
    sorted.SortBy(CompareSecurityCommands, nullptr);
    // The array may be cleared only now, when all its ids have been copied to the sorted list.
    ids.Clear();
    for (unsigned int i = 1; i <= sorted.GetCount(); ++i)
    {
        const uint32_t id = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(sorted.At(i)));
        ids.InsertItemsAt(1, LArray::kLastIndex, &id, sizeof id);
    }
}

// Returns the place of an id by linear search, for example 6 for id 9. An unknown id gives
// kCommandCount, one past the last place, which serves both as the "not found" mark and as a rank
// behind every known command.
unsigned int GetSortOrderForCmdId(unsigned int commandID)
{
    for (unsigned int place = 0; place < CSCMSecurity::kCommandCount; ++place)
        if (kIds.ids[place] == commandID)
            return place;
    return CSCMSecurity::kCommandCount;
}

// Sort callback whose pointers carry ids, as SortCmdsInArray packs them. Two unknown ids compare
// equal, since both rank at kCommandCount.
int CompareSecurityCommands(void* a, void* b, void*)
{
    const int first = static_cast<int>(GetSortOrderForCmdId(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(a))));
    const int second = static_cast<int>(GetSortOrderForCmdId(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(b))));
    return first > second ? 1 : (first < second ? -1 : 0);
}
