// Installing the tables a conversion of an old server database wrote into
// its temporary folder, and undoing an installation that a crash cut short.
// CSCMDbConversion calls both: the undo when a run opens the server
// database, the installation at its clean-up. No widget is involved, so
// the crash tests drive these functions in a forked child.
//
// The installation, in order:
// 1. The journal "SCMCONVERT.jnl" in the server directory names the
//    old-table folder and says whether a deleted-users log was there
//    before. From here on, a crash is undone by the next conversion. The
//    old-table folder is made after the journal names it.
// 2. The server's "SCMUSERS.SDB" and "SCMOPTNS.SDB" (and an earlier
//    deleted-users log) are copied into the old-table folder.
// 3. The new user list, the deleted-users log (when the run deleted
//    users) and last the new options replace the server's files, each by
//    the safe replace. The options' version marks the directory as
//    converted, so they go last.
// 4. The journal is removed.
// A failure at step 2 or 3 puts the old files back from the old-table
// folder, removes that folder and the journal, and fails with a reason.
//
// Undo (with the journal present): when the options are already of the
// current format the installation had finished, and only the journal is
// removed; otherwise the old files are put back from the old-table folder,
// a deleted-users log the installation added is removed, the old-table
// folder is removed, and then the journal.
#pragma once

#include "KRString.h"
#include "SCMConversionLeftovers.h"

namespace scmconversion {

// Names of the files the installation handles.
extern const char* const cszUsersFile;        // "SCMUSERS.SDB"
extern const char* const cszOptionsFile;      // "SCMOPTNS.SDB"
extern const char* const cszDeletedUsersLog;  // "DeletedDrevantaSCMUsersOnCoversion.log"

// Installs the tables of tempDir into serverDir as described above;
// oldDir is the old-table folder, which must not exist yet. False with the
// reason when the old files are back in place (or, when even that failed,
// when the journal stays for the next conversion to finish the undo; the
// reason then says so). True also when the journal could not be removed
// at the end; leftBehind then names it (else it is left as it was).
bool InstallConvertedTables(const CKRString& serverDir, const CKRString& tempDir, const CKRString& oldDir,
                            CKRString& reason, CKRString& leftBehind);

// What UndoInterruptedInstall found.
enum UndoResult
{
    kNothingToUndo = 0,  // no journal
    kUndone = 1,         // the old files are back
    kFinished = 2,       // the installation had finished; the journal was removed
    kUndoFailed = -1     // reason says why; the journal stays
};

// Finishes or undoes an installation a crash interrupted in serverDir.
UndoResult UndoInterruptedInstall(const CKRString& serverDir, CKRString& reason);

}  // namespace scmconversion
