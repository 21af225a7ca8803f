// What one conversion of an old server database keeps outside the
// installation (SCMConversionInstall.h), so that a run that fails or that
// a crash ends leaves the server directory and the user directory as they
// were, and the next run starts as a clean one does.
//
// The run journal "SCMCONVRUN.jnl" in the server directory S tells what
// the run made:
// 1. MakeTempFolder: the first free of "temp", "temp1", ... "temp99" of S
//    is named in the journal ("temp=NAME") and only then made (0700).
// 2. KeepUserDirectory: every table file of the user directory (not the
//    kit's journals) is copied into the temporary folder's
//    "LicenseServDb.before", and then the journal names the user
//    directory ("dir=PATH"). From here on it can be put back.
// 3. The conversion saves its users into the user directory, writes its
//    tables into the temporary folder and installs them.
// 4. Finish: after a run that did not install, the user directory (its
//    tables closed) is put back from the copy; then the conversion's own
//    files in the temporary folder, the folder and the journal go; the
//    journal only once nothing of the conversion's own is left there.
// UndoInterruptedRun does step 4 for a run a crash ended, when the next
// conversion opens S, or the desktop window opens a converted S (after
// the installation's own undo): the copy is put back only while S's
// options are still the old ones, since installed options mean the
// conversion had succeeded.
//
// What the run cannot prove it made (a file of another name in the
// temporary folder, a temporary or old-table folder no journal names) is
// kept and named in the report lines.
#pragma once

#include "KRString.h"
#include "SCMConversionLeftovers.h"

#include <vector>

namespace scmconversion {

class CConversionRun
{
public:
    // serverDir is the server database directory S, opened under its lock.
    explicit CConversionRun(const CKRString& serverDir);
    CConversionRun(const CConversionRun&) = delete;
    CConversionRun& operator=(const CConversionRun&) = delete;

    // Step 1; path receives the folder. False with failure, the report's
    // text: "Could not create temporary directory!" and why, or that the
    // journal could not be written and why, each ending in a line end.
    bool MakeTempFolder(CKRString& path, CKRString& failure);
    // Step 2 for the user directory folder (ending in "LicenseServDb/"),
    // open under its ownership lock between two transactions.
    bool KeepUserDirectory(const CKRString& userDirectory, CKRString& reason);
    // Step 4; installed tells whether the new tables are in place. lines
    // receive what was kept or put back. False with the reason when the
    // user directory could not be put back (the journal then stays, for
    // the next conversion to finish). What of the temporary folder or the
    // journal cannot be removed stays, said in lines, with the journal for
    // the next start or conversion to finish.
    bool Finish(bool installed, std::vector<CKRString>& lines, CKRString& reason);

    const CKRString& TempFolder() const { return m_strTempFolder; }

private:
    bool WriteJournal(CKRString& reason);

    CKRString m_strServerDir;      // S
    CKRString m_strTempFolder;     // full path, empty until made
    CKRString m_strUserDirectory;  // named once its copy is whole
};

// Finishes a run a crash ended in serverDir, as told above. lines receive
// what was put back, removed or kept; with nameUnproven also each
// temporary and old-table folder no journal names (a conversion about to
// start names them; after a successful one the old-table folder is
// expected). False with the reason (the journal then stays).
bool UndoInterruptedRun(const CKRString& serverDir, std::vector<CKRString>& lines, CKRString& reason,
                        bool nameUnproven = true);

}  // namespace scmconversion
