/*
 * Turns a status byte into a text by searching a table fixed at compile time, with two numbered
 * fallbacks behind it. SCMGetDefaultErrorTextForCmdStatus looks for the status by binary search in
 * kStatusTexts; on a miss it looks through kMiscStatuses, whose only effect is to choose the
 * wording of the fallback. The search relies on the table being in ascending order, which a
 * compile-time check enforces. The code keeps no changeable state, so calls need no set order and
 * the outcome depends on the status alone.
 */
#include "SCMCmdStatusText.h"

#include <algorithm>
#include <iterator>

namespace
{

// One row of the table. Rows are written as plain brace pairs, so the order of the two members
// matters: status first, then text. The struct has to stay simple enough for a constexpr array,
// which is what lets the order of the rows be checked during the build; a member that needs
// run-time construction, such as a string class, would rule that out.
struct StatusText
{
    // The search key, of the same type as the function's parameter, so both sides of a comparison
    // cover 0 to 255. A row with a larger constant, say 256, does not compile, because brace
    // initialization refuses the narrowing.
    unsigned char status;
    // Points to a string literal, which lives as long as the program, so nothing here is ever
    // freed. Some texts hold line feeds and some, such as that of 92, end in a blank; whoever
    // shows a text on a single line has to allow for both. Two statuses may share a wording, as 6
    // and 7 do, so a text cannot be mapped back to its status.
    const char* text;
};

// Sorted by status. The texts are plain ASCII; blanks at the end of a
// text belong to it.
constexpr StatusText kStatusTexts[] = {
    {0, "OK"},
    {1, "Invalid repository"},
    {2, "Missing parameter"},
    {3, "Unknown user"},
    {4, "Invalid password"},
    {5, "You do not have proper security access to perform the selected action or server cannot get your security information due to cache lock or other reason"},
    {6, "Record not found; the selected item may not exist."},
    {7, "Record not found; the selected item may not exist."},
    {8, "User already logged in"},
    {9, "Server not found"},
    {10, "Communication error"},
    {11, "Invalid parameter"},
    {12, "Database error"},
    {14, "Missing web page"},
    {15, "Unsupported Command"},
    {16, "General error"},
    {17, "Not logged in"},
    {18, "One or more operations on a selection has failed"},
    {22, "Record locked"},
    {23, "Data validation error"},
    {24, "Unresolved conflicts during merge"},
    {27, "Error creating directory"},
    {29, "Error copying files"},
    {36, "Add failed"},
    {37, "Remove failed"},
    {38, "Check Out failed"},
    {39, "Check In failed"},
    {40, "Undo Check Out failed"},
    {41, "No attached actions"},
    {42, "History failed"},
    {43, "No KR server session"},
    {45, "Invalid branch"},
    {46, "No working directory specified"},
    {52, "You already have the file checked out"},
    {53, "File is not checked out"},
    {54, "File is exclusively locked"},
    {55, "Invalid ancestor branch specified"},
    {56, "Invalid file version specified"},
    {57, "File already exists"},
    {58, "Branch already exists"},
    {59, "Repository already exists"},
    {60, "A removed file of the same name already exists"},
    {61, "A removed repository of the same name already exists"},
    {62, "A removed branch of the same name already exists"},
    {63, "Mainline repository cache not initialized. Check server log for errors."},
    {64, "Only text files can be merged"},
    {65, "Repository not removed"},
    {66, "File not removed"},
    {67, "Action not allowed on snapshot branch"},
    {69, "A repository that contains files and/or child repositories \ncannot be removed. Please remove all files and child repositories \nbefore attempting to remove the repository. To force the removal, \nselect the \"Force recursive remove\" option."},
    {70, "The file is currently checked out and cannot be removed.\nPlease check in the file or undo the check out before\nattempting to remove the file again."},
    {71, "Mainline repository is inactive or is loading."},
    {73, "The given directory has already\nbeen used on the server. You must give a unique directory name\nfor each mainline branch."},
    {78, "Label not found"},
    {79, "One or more files had pre-existing label"},
    {81, "Invalid name"},
    {82, "Duplicate name"},
    {83, "Cannot edit SCM hidden file"},
    {84, "Not allowed to remove mainline branch"},
    {85, "The branch cannot be removed because it has child branches.\nYou must first remove all child branches."},
    {87, "Not allowed to remove root repository of a branch.\nYou must remove the branch"},
    {88, "Not allowed to remove root repository of the mainline branch.\nYou must remove the mainline branch"},
    {91, "Working directory not specified, so check out could not be performed"},
    {92, "Not allowed to check out file, so check out was not performed "},
    {93, "File is checked out by another user"},
    {94, "Old database format. The mainline branch must be upgraded to\nthe current format before use."},
    {95, "Directory does not contain a valid mainline repository database."},
    {96, "Database in directory does not require upgrading."},
    {97, "Invalid destination path.  Destination is a child of source.\nCould lead to infinite recursive sharing loop."},
    {98, "Sharing failed because one or more of the selected files conflicts with a \ndeleted file or deleted repository name in the target repository."},
    {99, "Database is in current format and does not require upgrading."},
    {106, "The server cache is busy. Please try again later."},
    {108, "The selected user is inactive."},
    {109, "When the mainline branch was added some security group overrides were removed because they no longer exist.\n\nPlease review security for this base repository."},
    {110, "Warning, some shares were not broken because they are inacessible due to security."},
    {112, "Warning, the security group was saved successfully, however, when\nattempting to add users to the group an error occurred.\n\nEdit the security group again and attempt to add users."},
    {113, "The specified server directory does not exist."},
    {114, "The specified directory is actually a file."},
    {115, "The specified directory is not writeable."},
    {116, "the specified directory must be empty."},
    {117, "The specified branch is either inactive, of an old format, or had an error when loading."},
    {118, "Multiple shadow folders exist for the given branch and repository."},
    {119, "Rollback to current version, nothing to rollback."},
    {120, "Invalid revision for rollback."},
    {121, "Unable to rollback to a deleted version."},
    {122, "Unable to rollback while file is checked out."},
    {123, "Action not allowed on frozen branch"},
    {124, "The shadow path is already in use by another shadow folder."},
    {126, "Shadow folders cannot be created on snapshot branches."},
    {127, "The Vantrok License Server is not running or \nthe connection settings are incorrect."},
    {130, "The shadow folder directory does not exist."},
    {131, "The specified shadow folder does not exist."},
    {133, "Invalid security group name"},
    {136, "Action not allowed on a branch that is either inactive, old, or had an error loading."},
    {137, "Not allowed to rename mainline branch."},
    {138, "The rename operation on shared files is not allowed to be part of a changelist. Remove this rename operation from the changelist and execute the rename separately."},
    {141, "Sharing failed because one or more of the selected files conflicts with an \n existing file or share in a branch of the target repository."},
    {142, "Action not allowed on mainline branch."},
    {143, "Restore not allowed on non-deleted branch."},
    {144, "Unable to restore branch because the branch specified has a parent which is deleted."},
    {145, "The branch specified has already been deleted."},
    {146, "Not allowed to rename file while the file is checked out."},
    {147, "A script associated with a trigger could not be found or did not successfully finish."},
    {148, "Your password has expired.  You will need to enter a new password."},
    {149, "You cannot rename a repository when a file is checked out from the repository or one of its child repositories."},
    {150, "Not allowed to rename the root path of a branch."},
    {151, "A file with the same name already exists in the parent repository."},
    {152, "A repository with the same name already exists in the parent repository."},
    {153, "A file with the same name already exists in the parent repository in a different branch."},
    {154, "A repository with the same name already exists in the parent repository in a different branch."},
    {155, "Rename not allowed because a branch had problems loading."},
    {156, "An error occurred while attempting to load a non-cached branch."},
    {159, "A Workspace branch of the same name already exists"},
    {160, "The branch cannot be destroyed because it has child branches.\nYou must first destroy all child branches."},
    {161, "Server memory allocation failure."},
    {162, "An invalid user id was specified for the branch's new owner."},
    {163, "An invalid user id was specified for the branch's previous owner."},
    {164, "A workspace branch is required for this operation."},
    {165, "Branch name contains illegal characters \"\\/:*?\"<>|\"."},
    {166, "The selected branch's name is not unique. Please specify a different branch name."},
    {167, "An ancestor of the selected branch has a name conflict with another branch."},
    {168, "A descendant of the selected branch has a name conflict with another branch."},
    {169, "The current and new branch owners cannot be the same."},
    {170, "The branch specified has one or more ancestor branches that are also workspace branches."},
    {172, "No events can pass the specified event filter."},
    {173, "The start date time must be less than or equal to the end date time."},
    {188, "Could not create temporary file."},
    {189, "File's version info list is corrupted."},
    {190, "Unable to rollback changes made to binary file because the version to rollback is not the most recent version."},
    {191, "The date time this file was rebased doesn't match the most recent rebase."},
    {192, "The date time this file was promoted doesn't match the most recent promote from this branch."},
    {193, "Changes to the version specified have already been rolled out."},
    {194, "File is already checked out for a rollback rebase or promote action."},
    {195, "Another user already has the file checked out for rolling back a promote or rebase."},
    {196, "Server is busy. Try again later."},
    {200, "One or more files were not found."},
    {202, "Too many items in result. Please restrict your query."},
    {205, "You cannot logon to corresponding Kelmaring Server while an administrative user has the server database locked."},
    {207, "Users cannot login to this server until it is restarted."},
    {208, "Users cannot login to this server while the server database is being converted."},
    {210, "Name conflicts with existing renamed repository."},
    {214, "The selected item is already in a pending changelist."},
    {218, "Another user is attempting to start the server database conversion process on the license server. Logins are not allowed."},
    {224, "The specified branch is deleted."},
    {225, "The specified repository is deleted."},
    {226, "The specified branch was not found."},
    {227, "The specified repository was not found."},
    {228, "An invalid date-time range was specified."},
    {231, "File skipped."},
    {234, "You cannot make any changes because the database is currently locked. Please try again later."},
    {235, "Custom fields in this mainline differ from the server's definition."},
    {236, "Workflow/States in this mainline differ from the server's definition."},
    {237, "The repository is not set with workflow."},
};

// The binary search below gives wrong answers on an unsorted table, so a row put in the wrong
// place stops the build here instead of hiding texts at run time. With rows 8, 10, 9 the
// comparison finds 9 < 10 and the assertion fails. Gaps are fine: 12 may be followed by 14. Equal
// neighbours also pass, since neither is less than the other; of two rows with one status the
// search finds the first, and the second is never shown. Evaluating std::is_sorted in a constant
// expression needs C++20.
static_assert(std::is_sorted(std::begin(kStatusTexts), std::end(kStatusTexts),
                             [](const StatusText& a, const StatusText& b) { return a.status < b.status; }));

// Statuses kept for miscellaneous errors: no text of their own.
constexpr unsigned char kMiscStatuses[] = {25, 26, 28, 30, 31, 32, 33, 34, 35, 44};

// The longest fallback text ("Unknown error: cmdStat=255") is far below.
constexpr unsigned int kFallbackLimit = 250;

} // namespace

// Tries the table first and builds a numbered text only when no row matches. The order decides for
// a status listed in both places: give 25 a row in the table and its text wins, even if 25 stays
// in kMiscStatuses. Status 0 takes the same path and yields "OK", so the function does not tell
// success from failure; callers do that by the status itself.
void SCMGetDefaultErrorTextForCmdStatus(unsigned char status, CKRString& text)
{
    // Finds the first row whose status is not less than the one sought, which is the matching row
    // only if there is one. For 12 it stops at row 12; for 13, which has no row, it stops at 14;
    // for 240, above the last row, it returns the end. The lambda takes a row on the left and a
    // bare status on the right, the argument order std::lower_bound uses.
    const auto* found = std::lower_bound(std::begin(kStatusTexts), std::end(kStatusTexts), status,
                                         [](const StatusText& entry, unsigned char s) { return entry.status < s; });
    // Both tests are needed, in this order. The end position must be ruled out before found is
    // dereferenced, as for 240. The equality then rejects a neighbouring row: without it, 13 would
    // be reported with the text of 14, "Missing web page".
    if (found != std::end(kStatusTexts) && found->status == status)
    {
        // The table text is assigned as it stands and does not go through Format, so
        // kFallbackLimit does not apply to it and a percent sign in a future text would not be
        // taken for a conversion.
        text = found->text;
        return;
    }
    // Reached only by statuses without a row. A linear search is enough for so short a list, and
    // it means kMiscStatuses need not be sorted, unlike the table. Dropping a status from the list
    // does no more than change its wording from "Misc error" to "Unknown error".
    const bool misc = std::find(std::begin(kMiscStatuses), std::end(kMiscStatuses), status) != std::end(kMiscStatuses);
    // Status 25 gives "Misc error: cmdStat=25" and 13 gives "Unknown error: cmdStat=13". The
    // number stays in the text because it is all that tells these statuses apart. The cast
    // supplies the int that %d expects. Any rewording must keep exactly one %d in both formats,
    // since they share the single argument.
    text.Format(kFallbackLimit, misc ? "Misc error: cmdStat=%d" : "Unknown error: cmdStat=%d", static_cast<int>(status));
}
