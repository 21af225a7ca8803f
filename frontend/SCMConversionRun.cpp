#include "SCMConversionRun.h"

#include "DbConnection.h"
#include "KRFileSystem.h"
#include "LicenseServerDB.h"
#include "OwnershipLockTbl.h"
#include "SCMConversionFiles.h"
#include "SCMConversionInstall.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

namespace scmconversion {

namespace {

// The table whose exclusive open is the user directory's lock; the
// conversion never changes it, so it is neither copied nor put back.
const char* const cszLockTablePrefix = "OWNERLCK.";

std::string Text(const CKRString& text)
{
    return std::string(text.GetSafeStringPtr(), text.GetLength());
}

CKRString FromText(const std::string& text)
{
    return CKRString(CKRString::kConstructUTF8, text.data(), static_cast<unsigned int>(text.size()));
}

bool EndsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The names in a folder, "." and ".." left out.
std::vector<std::string> EntriesOf(const CKRString& folder)
{
    std::vector<std::string> names;
    CKRString name;
    DIR* scan = kr_startscandir(folder, name);
    if (scan == nullptr)
        return names;
    do {
        if (!kr_isdotordotdot(name.GetSafeStringPtr()))
            names.push_back(Text(name));
    } while (kr_scandirnext(scan, name));
    kr_scandirclose(scan);
    return names;
}

// A table file of the user directory that the conversion may change: the
// kit's journals live only while a table is open or a commit runs, and a
// replace temporary is no data.
bool IsChangedTableFile(const CKRString& folder, const std::string& name)
{
    return kr_isfile(Join(folder, name.c_str()), 'e') && name.rfind(cszLockTablePrefix, 0) != 0 &&
           !EndsWith(name, ".KRJ") && !EndsWith(name, ".KRM") && name.find(".~") == std::string::npos &&
           !EndsWith(name, kTemporarySuffix);
}

bool CopyUserDirectory(const CKRString& directory, const CKRString& copy, CKRString& reason)
{
    if (!MakePrivateFolder(copy, reason))
        return false;
    for (const std::string& name : EntriesOf(directory))
        if (IsChangedTableFile(directory, name) &&
            !CopyWhole(Join(directory, name.c_str()), Join(copy, name.c_str()), reason))
            return false;
    return true;
}

// Puts the table files copied into the temporary folder back under the
// directory's own lock (no server may have the tables open meanwhile) and
// says so in a line naming the run. A kit journal there belongs to the
// state being undone and must never play back over the copy.
bool PutUserDirectoryBack(const CKRString& directory, const CKRString& tempFolder, const char* run,
                          std::vector<CKRString>& lines, CKRString& reason)
{
    const CKRString copy = Join(tempFolder, cszUserDirectoryCopy);
    CCbDbConnection connection;
    if (!connection.Initialize(directory, false)) {
        reason = "the user directory ";
        reason += directory;
        reason += " cannot be opened";
        return false;
    }
    CCurrentDBConnectionMgr manager;
    manager.SetCurrentDBConnection(&connection, 1);
    bool ok = false;
    {
        CCbDbTblOwnershipLock lock;
        unsigned int code = 0;
        if (!lock.ObtainDatabaseLock(&manager, CKRString(CLicenseServerDB::kDatabaseVersion), &code, nullptr)) {
            reason = "the user directory ";
            reason += directory;
            reason += " cannot be locked: ";
            reason += lock.GetLastErrorText();
        } else {
            ok = true;
            for (const std::string& name : EntriesOf(directory))
                if (name.rfind(cszLockTablePrefix, 0) != 0 && (EndsWith(name, ".KRJ") || EndsWith(name, ".KRM")))
                    ok = ok && RemoveFile(Join(directory, name.c_str()), reason);
            for (const std::string& name : EntriesOf(copy))
                if (ok && IsChangedTableFile(copy, name))
                    ok = CopyWhole(Join(copy, name.c_str()), Join(directory, name.c_str()), reason);
        }
        lock.CloseTable();
    }
    manager.SetCurrentDBConnection(nullptr, 0);
    connection.Uninitialize();
    if (ok) {
        CKRString line("The user directory ");
        line += directory;
        line += " was put back as it was before ";
        line += run;
        line += ".";
        lines.push_back(line);
    }
    return ok;
}

// Whether a name in the temporary folder is one the conversion writes
// there: its three files, the temporaries and savepoints of their writers.
bool IsOwnFile(const std::string& name)
{
    for (const char* own : {cszUsersFile, cszOptionsFile, cszDeletedUsersLog}) {
        const std::string base(own);
        if (name == base || name == base + "~" || name == base + kTemporarySuffix)
            return true;
    }
    return false;
}

// Removes what the conversion put into the temporary folder, then the
// folder; what it did not put there stays, named in a line. False with the
// reason when something of its own stays (a failed removal): the journal
// that names the folder must then stay too, for the next run to finish.
bool RemoveOwnFiles(const CKRString& folder, std::vector<CKRString>& lines, CKRString& reason)
{
    std::string foreign;
    std::string stuck;
    for (const std::string& name : EntriesOf(folder)) {
        const CKRString path = Join(folder, name.c_str());
        // What stays is named with the reason it could not be removed.
        CKRString why;
        bool kept = false;
        if (name == cszUserDirectoryCopy) {
            const bool removed = kr_rmdir_recursive(path);
            const int error = errno;
            if ((kept = !removed && Exists(path))) {
                why = "cannot remove ";
                why += path;
                why += ": ";
                why += std::strerror(error);
            }
        } else if (IsOwnFile(name)) {
            kept = !RemoveFile(path, why);
        }
        if (kept)
            stuck += (stuck.empty() ? "" : "; ") + std::string(why.GetSafeStringPtr());
        else if (!IsOwnFile(name) && name != cszUserDirectoryCopy)
            foreign += (foreign.empty() ? "" : ", ") + name;
    }
    if (kr_rmdir(folder) || !Exists(folder))
        return true;
    CKRString line("The folder ");
    line += folder;
    line += " was kept: ";
    if (!stuck.empty())
        line += FromText("what the conversion made there could not all be removed (" + stuck + ").");
    else if (!foreign.empty())
        line += FromText("it holds files the conversion did not make (" + foreign + ").");
    else
        line += "it could not be removed.";
    lines.push_back(line);
    if (!stuck.empty() || foreign.empty()) {
        reason = "its temporary folder ";
        reason += folder;
        reason += " could not be emptied";
        return false;
    }
    return true;
}

// Temporary and old-table folders that no journal names: a conversion may
// have made them, but nothing proves it. named was named already.
void NameUnprovenFolders(const CKRString& serverDir, const CKRString& named, std::vector<CKRString>& lines)
{
    for (const char* stem : {"temp", "old"}) {
        for (int n = 0; n <= kMostNumberedFolders; ++n) {
            CKRString path = Join(serverDir, stem);
            if (n > 0)
                path += n;
            if (!kr_isdir(path, 'e') || path.Compare(named) == 0)
                continue;
            CKRString line("The folder ");
            line += path;
            line += " was kept: no journal shows that a conversion made it.";
            lines.push_back(line);
        }
    }
}

struct RunJournal
{
    std::string tempName;       // a plain name inside the server directory
    std::string userDirectory;  // empty until its copy is whole
};

// The journal's lines, "temp=NAME" and perhaps "dir=PATH"; anything else
// is not ours.
bool ParseRunJournal(const JournalLines& lines, RunJournal& journal)
{
    if (lines.empty() || lines.size() > 2 || lines[0].first != "temp" || !IsPlainName(lines[0].second))
        return false;
    journal.tempName = lines[0].second;
    if (lines.size() == 2) {
        // The folder whose tables a rollback replaces: only a user
        // directory folder in the form KeepUserDirectory writes it.
        const std::string& dir = lines[1].second;
        const std::string ending = "/LicenseServDb/";
        if (lines[1].first != "dir" || dir.size() < ending.size() ||
            dir.compare(dir.size() - ending.size(), ending.size(), ending) != 0)
            return false;
        journal.userDirectory = lines[1].second;
    }
    return true;
}

}  // namespace

CConversionRun::CConversionRun(const CKRString& serverDir) : m_strServerDir(serverDir)
{
}

bool CConversionRun::WriteJournal(CKRString& reason)
{
    std::string text = "temp=" + Text(NameOf(m_strTempFolder)) + "\n";
    if (!m_strUserDirectory.IsEmpty())
        text += "dir=" + Text(m_strUserDirectory) + "\n";
    return WriteBytes(Join(m_strServerDir, cszRunJournalFile), text, reason);
}

bool CConversionRun::MakeTempFolder(CKRString& path, CKRString& failure)
{
    CKRString reason;
    failure = "Could not create temporary directory!\n";
    if (!FirstFreeFolder(m_strServerDir, CKRString("temp"), path)) {
        failure += "every name from temp to temp99 is taken\n";
        return false;
    }
    m_strTempFolder = path;
    const bool journal = WriteJournal(reason);
    if (journal && MakePrivateFolder(path, reason))
        return true;
    if (!journal)
        failure = "Could not write the conversion's journal, which lets the next run undo an interrupted one: ";
    failure += reason;
    failure += "\n";
    CKRString ignored;
    RemoveFile(Join(m_strServerDir, cszRunJournalFile), ignored);
    m_strTempFolder.Empty();
    return false;
}

bool CConversionRun::KeepUserDirectory(const CKRString& userDirectory, CKRString& reason)
{
    if (Text(userDirectory).find('\n') != std::string::npos) {
        reason = "the user directory's path holds a line break";
        return false;
    }
    if (!CopyUserDirectory(userDirectory, Join(m_strTempFolder, cszUserDirectoryCopy), reason))
        return false;
    m_strUserDirectory = userDirectory;
    if (WriteJournal(reason))
        return true;
    m_strUserDirectory.Empty();
    return false;
}

bool CConversionRun::Finish(bool installed, std::vector<CKRString>& lines, CKRString& reason)
{
    if (m_strTempFolder.IsEmpty())
        return true;
    if (!installed && !m_strUserDirectory.IsEmpty() &&
        !PutUserDirectoryBack(m_strUserDirectory, m_strTempFolder, "the conversion", lines, reason))
        return false;
    // From here on nothing of the outcome is at stake: what cannot be
    // removed stays with the journal, for the next start to finish.
    const CKRString journal = Join(m_strServerDir, cszRunJournalFile);
    CKRString why;
    if (RemoveOwnFiles(m_strTempFolder, lines, why) && RemoveFile(journal, why)) {
        m_strTempFolder.Empty();
        m_strUserDirectory.Empty();
        return true;
    }
    CKRString line("The conversion's journal ");
    line += journal;
    line += " stays (";
    line += why;
    line += "): the next start of the window on this server database, or its next conversion, finishes the "
            "clean-up.";
    lines.push_back(line);
    return true;
}

bool UndoInterruptedRun(const CKRString& serverDir, std::vector<CKRString>& lines, CKRString& reason,
                        bool nameUnproven)
{
    const CKRString journalPath = Join(serverDir, cszRunJournalFile);
    CKRString tempFolder;
    if (Exists(journalPath)) {
        RunJournal journal;
        if (!ReadJournal(journalPath, {"temp", "dir"}, [&journal](const JournalLines& lines) {
                return ParseRunJournal(lines, journal);
            }, reason))
            return false;
        tempFolder = Join(serverDir, journal.tempName.c_str());
        if (!journal.userDirectory.empty() && !OptionsAreCurrent(serverDir) &&
            !PutUserDirectoryBack(FromText(journal.userDirectory), tempFolder, "the interrupted conversion", lines,
                                  reason))
            return false;
        if (Exists(tempFolder)) {
            if (!RemoveOwnFiles(tempFolder, lines, reason))
                return false;
            if (!Exists(tempFolder)) {
                CKRString line("The folder ");
                line += tempFolder;
                line += " that the interrupted conversion left was removed.";
                lines.push_back(line);
            }
        }
        if (!RemoveFile(journalPath, reason))
            return false;
    }
    if (nameUnproven)
        NameUnprovenFolders(serverDir, tempFolder, lines);
    return true;
}

}  // namespace scmconversion
