#include "SCMConversionInstall.h"

#include "KRFileSystem.h"
#include "SCMConversionFiles.h"
#include "SCMServerDatabase.h"

#include <string>
#include <vector>

namespace scmconversion {

const char* const cszUsersFile = "SCMUSERS.SDB";
const char* const cszOptionsFile = "SCMOPTNS.SDB";
const char* const cszDeletedUsersLog = "DeletedDrevantaSCMUsersOnCoversion.log";

namespace {

// What the journal records.
struct Journal
{
    CKRString oldFolderName;  // a plain name inside the server directory
    bool logWasThere = false; // a deleted-users log existed before the installation
};

std::string JournalText(const Journal& journal)
{
    return std::string("old=") + journal.oldFolderName.GetSafeStringPtr() + "\nlog=" +
           (journal.logWasThere ? "1" : "0") + "\n";
}

// The journal's lines, "old=NAME" and "log=0" or "log=1"; anything else
// is not ours.
bool ParseJournal(const JournalLines& lines, Journal& journal)
{
    if (lines.size() != 2 || lines[0].first != "old" || lines[1].first != "log" || !IsPlainName(lines[0].second) ||
        (lines[1].second != "0" && lines[1].second != "1"))
        return false;
    const std::string& name = lines[0].second;
    journal.oldFolderName = CKRString(CKRString::kConstructUTF8, name.data(), static_cast<unsigned int>(name.size()));
    journal.logWasThere = lines[1].second == "1";
    return true;
}

// The server's files the installation replaces and keeps copies of.
std::vector<const char*> FilesToKeep(bool logWasThere)
{
    std::vector<const char*> names = {cszUsersFile, cszOptionsFile};
    if (logWasThere)
        names.push_back(cszDeletedUsersLog);
    return names;
}

// Puts back every old file of which the old-table folder holds a copy (a
// missing copy means the file was not touched yet), removes a deleted-users
// log the installation added, then the old-table folder and the journal.
bool PutOldFilesBack(const CKRString& serverDir, const CKRString& oldDir, const Journal& journal, CKRString& reason)
{
    for (const char* name : FilesToKeep(journal.logWasThere)) {
        const CKRString copy = Join(oldDir, name);
        if (Exists(copy) && !CopyWhole(copy, Join(serverDir, name), reason))
            return false;
    }
    if (!journal.logWasThere && !RemoveFile(Join(serverDir, cszDeletedUsersLog), reason))
        return false;
    for (const char* name : FilesToKeep(true)) {
        RemoveFile(Join(oldDir, name), reason);
        RemoveFile(Join(oldDir, (std::string(name) + kTemporarySuffix).c_str()), reason);
    }
    kr_rmdir(oldDir);
    return RemoveFile(Join(serverDir, cszInstallJournalFile), reason);
}

bool Install(const CKRString& serverDir, const CKRString& tempDir, const CKRString& oldDir, const Journal& journal,
             CKRString& reason)
{
    for (const char* name : FilesToKeep(journal.logWasThere))
        if (!CopyWhole(Join(serverDir, name), Join(oldDir, name), reason))
            return false;
    if (!CopyWhole(Join(tempDir, cszUsersFile), Join(serverDir, cszUsersFile), reason))
        return false;
    const CKRString newLog = Join(tempDir, cszDeletedUsersLog);
    if (Exists(newLog) && !CopyWhole(newLog, Join(serverDir, cszDeletedUsersLog), reason))
        return false;
    return CopyWhole(Join(tempDir, cszOptionsFile), Join(serverDir, cszOptionsFile), reason);
}

}  // namespace

bool InstallConvertedTables(const CKRString& serverDir, const CKRString& tempDir, const CKRString& oldDir,
                            CKRString& reason, CKRString& leftBehind)
{
    Journal journal;
    journal.oldFolderName = NameOf(oldDir);
    journal.logWasThere = Exists(Join(serverDir, cszDeletedUsersLog));
    if (!WriteBytes(Join(serverDir, cszInstallJournalFile), JournalText(journal), reason)) {
        // Written but not made to last (its folder's sync failed): nothing
        // was installed, so the journal goes too.
        CKRString ignored;
        RemoveFile(Join(serverDir, cszInstallJournalFile), ignored);
        return false;
    }
    // Made only once the journal names it, so that a crash never leaves an
    // old-table folder that no later run removes.
    if (MakePrivateFolder(oldDir, reason) && Install(serverDir, tempDir, oldDir, journal, reason)) {
        // Everything is in place: a journal that cannot be removed only
        // makes the next conversion see a finished installation; it is
        // named, as the run's own leftovers are.
        const CKRString journalPath = Join(serverDir, cszInstallJournalFile);
        CKRString why;
        if (!RemoveFile(journalPath, why)) {
            leftBehind = "The installation journal ";
            leftBehind += journalPath;
            leftBehind += " stays (";
            leftBehind += why;
            leftBehind += "): the next start of the window on this server database, or its next conversion, "
                          "removes it.";
        }
        return true;
    }
    CKRString undoReason;
    if (PutOldFilesBack(serverDir, oldDir, journal, undoReason)) {
        reason += "; the old tables are back in place";
    } else {
        reason += "; the old tables could not be put back (";
        reason += undoReason;
        reason += "), the next conversion puts them back";
    }
    return false;
}

UndoResult UndoInterruptedInstall(const CKRString& serverDir, CKRString& reason)
{
    const CKRString journalPath = Join(serverDir, cszInstallJournalFile);
    if (!Exists(journalPath))
        return kNothingToUndo;
    Journal journal;
    if (!ReadJournal(journalPath, {"old", "log"}, [&journal](const JournalLines& lines) {
            return ParseJournal(lines, journal);
        }, reason))
        return kUndoFailed;
    if (OptionsAreCurrent(serverDir))
        return RemoveFile(journalPath, reason) ? kFinished : kUndoFailed;
    return PutOldFilesBack(serverDir, Join(serverDir, journal.oldFolderName.GetSafeStringPtr()), journal, reason)
               ? kUndone
               : kUndoFailed;
}

}  // namespace scmconversion
