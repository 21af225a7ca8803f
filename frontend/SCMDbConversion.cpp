/*
 * Converts an old server database to the current format, merging its users into a shared user
 * directory. ConvertDB frames the run: it opens the log, reports start and end, and hands the work
 * to convert. Under the server database's lock, convert first settles what an interrupted run
 * left, then asks for the user directory, saves the resolved users there and writes new user and
 * option tables into a temporary folder. CleanupForConversion then installs those tables or has
 * m_run put the user directory back. Failures pass through Fail or NoteFailure, whose first text
 * becomes the reason in the closing report.
 */
#include "SCMDbConversion.h"

#include "KRFile.h"
#include "KRFileSystem.h"
#include "KRLogFront.h"
#include "KRPath.h"
#include "SCMAnalyzer.h"
#include "DbConnection.h"
#include "DbRepository.h"
#include "SCMConversionFiles.h"
#include "SCMConversionInstall.h"
#include "SCMOptions.h"
#include "SCMSecurityGroup.h"
#include "SCMSelectLSDbDirDlg.h"
#include "SCMUser.h"
#include "SCMUserConflictResolutionDlg.h"
#include "SCMUserDetail.h"
#include "VKDateTime.h"
#include "VKUserList.h"

#include <QCoreApplication>
#include <QDialog>

#include <cstdio>
#include <unordered_map>

namespace {

// Folder that holds the user directory's tables below the chosen directory: UserDirectoryParent
// cuts it off a path, and OpenUserDirectory appends it again in its failure text.
const char* const cszUserDirectoryName = "LicenseServDb";
// Compared with the ID SaveUserRecord returns, so this value can never stand for a saved record.
constexpr unsigned int kSaveFailed = 0xFFFFFFFFu;

CKRString DateLineWithSeconds()
{
    // The clock is read in GMT and turned into local time only when the line is formatted.
    CVKDateTime now(kDateTimeNowGMT);
    CKRString line;
    now.GetLongDateTimeLocal(line, true, false);
    return line;
}

// The length passed on is that of the UTF-8 bytes, not of the QString: a path with one "é" is a
// byte longer than its character count.
CKRString ToBytes(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    return CKRString(CKRString::kConstructUTF8, bytes.constData(), static_cast<unsigned int>(bytes.size()));
}

// A report text on one line: line breaks become blanks, the blanks and
// the "!" at its ends go.
CKRString OneLine(const CKRString& text)
{
    std::string line(text.GetSafeStringPtr(), text.GetLength());
    for (char& c : line)
        if (c == '\n' || c == '\r')
            c = ' ';
    // Full stops at the end go too, since ClosingReport puts the text before " **": "\nError
    // opening database." becomes "Error opening database".
    while (!line.empty() && (line.back() == ' ' || line.back() == '!' || line.back() == '.'))
        line.pop_back();
    const size_t start = line.find_first_not_of(' ');
    line = start == std::string::npos ? std::string() : line.substr(start);
    std::string single;
    // Runs of blanks shrink to one, because a line break next to a blank has just made two:
    // "version and \ndoes not" ends as "version and does not".
    for (char c : line)
        if (c != ' ' || single.empty() || single.back() != ' ')
            single += c;
    return CKRString(CKRString::kConstructUTF8, single.data(), static_cast<unsigned int>(single.size()));
}

CKRString WithoutEndingSlash(const CKRString& path)
{
    std::string text(path.GetSafeStringPtr(), path.GetLength());
    // The size test keeps the root directory: "/srv/db//" becomes "/srv/db", but "/" stays "/"
    // rather than becoming empty.
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return CKRString(CKRString::kConstructUTF8, text.data(), static_cast<unsigned int>(text.size()));
}

// "  " + path + middle + end.
CKRString LeftoverLine(const CKRString& path, const char* middle, const char* end)
{
    CKRString line("  ");
    line += path;
    line += middle;
    line += end;
    return line;
}

// The caption brings its own separator, so a caller may build the start of the line itself and
// pass only ": ", as ClosingReport does for the deleted users.
void CountLine(CKRString& text, const char* caption, unsigned int count)
{
    text += caption;
    text += count;
    text += "\n";
}

}  // namespace

// ---- the run frame ------------------------------------------------------------

int CSCMAnalyzer::ConvertDB(CKRFile* logFile, SCMAnalyzerCallback callback)
{
    m_bRepair = false;
    m_pLogFile = logFile;
    m_pfnCallback = callback;
    m_bCancelReported = false;
    // A log file the caller has already opened is used as it is; either way it is closed at the
    // end of the run.
    if (m_pLogFile != nullptr && !m_pLogFile->IsOpen())
        m_pLogFile->Open(16);

    CKRString header = DateLineWithSeconds();
    header += "\nConvert server database tables in: ";
    header += m_strDBDirectory;
    int result = 0;
    m_bConverting = true;
    // A 1 from UpdateReport means the user canceled, here before anything of the database was
    // looked at.
    if (UpdateReport(header, false) == 1) {
        result = AnalyzeCanceled();
    } else {
        CSCMDbConversion conversion(this);
        result = DetermineIfDirContainsDB();
        if (result == 0)
            result = conversion.convert();
        else
            conversion.NoteFailure("the directory holds no Drevanta SCM server database");
        // A result of 1 is a cancellation, for instance of the folder dialog in convert. The flag
        // keeps it from being reported twice, and a canceled run gets neither closing report nor
        // closing date.
        if (result == 1 && !m_bCancelReported)
            AnalyzeCanceled();
        if (!m_bCancelReported) {
            CKRString finished = conversion.ClosingReport(result);
            UpdateReport(finished, false);
        }
        CKRString closing = DateLineWithSeconds();
        UpdateReport(closing, false);
    }
    m_bConverting = false;
    if (m_pLogFile != nullptr)
        m_pLogFile->Close();
    // The log file and the callback belong to this one call; the engine must not hold on to them
    // after it returns.
    m_pLogFile = nullptr;
    m_pfnCallback = nullptr;
    return result;
}

// ---- CSCMDbConversion ---------------------------------------------------------

CSCMDbConversion::CSCMDbConversion(CSCMAnalyzer* engine)
    : m_pAnalyzer(engine), m_run(engine->m_strDBDirectory)
{
}

CSCMDbConversion::~CSCMDbConversion() = default;

void CSCMDbConversion::Report(CKRString text)
{
    m_pAnalyzer->UpdateReport(text, false);
}

// Each line is copied before its line end is added, so the caller's list stays as it was.
void CSCMDbConversion::ReportLines(const std::vector<CKRString>& lines)
{
    for (CKRString line : lines) {
        line += "\n";
        Report(line);
    }
}

// The flag is only ever raised: a later call with no lines does not clear it, and ClosingReport
// then says that files were left behind although the conversion succeeded.
void CSCMDbConversion::LeftBehind(const std::vector<CKRString>& lines)
{
    ReportLines(lines);
    m_bLeftBehind = m_bLeftBehind || !lines.empty();
}

// Reports every failure but keeps only the first for the closing line, since later ones are often
// consequences of it. The report gets the text as written, the closing line its one-line form.
void CSCMDbConversion::Fail(CKRString text)
{
    if (m_strFailure.IsEmpty())
        m_strFailure = OneLine(text);
    Report(text);
}

void CSCMDbConversion::FailBecause(const char* what, const CKRString& reason)
{
    CKRString text(what);
    text += reason;
    text += "\n";
    Fail(text);
}

// Sets the closing reason without a report line of its own. Like Fail, it does not replace a
// reason already kept, so it may follow a more exact one.
void CSCMDbConversion::NoteFailure(const char* reason)
{
    if (m_strFailure.IsEmpty())
        m_strFailure = reason;
}

// Result 0 gives the tally, any other result one line with the first failure kept, or a general
// text when none was. The tally is complete only after CleanupForConversion and CountMainlines
// have run.
CKRString CSCMDbConversion::ClosingReport(int result) const
{
    CKRString text;
    if (result == 0) {
        const CKRString& server = m_pAnalyzer->m_strDBDirectory;
        text = "\nWhat the conversion did:\n";
        CountLine(text, "Users added to the user directory as they were: ", m_tally.added);
        CountLine(text, "Users added to the user directory with edited names: ", m_tally.edited);
        CountLine(text, "Users merged with users of the user directory: ", m_tally.merged);
        text += "Users deleted";
        if (m_tally.deleted > 0) {
            text += " (listed in ";
            text += scmconversion::Join(server, scmconversion::cszDeletedUsersLog);
            text += ")";
        }
        // Ends the line begun above: with 3 deleted users it reads "Users deleted (listed in ...):
        // 3", with none "Users deleted: 0", without naming a log.
        CountLine(text, ": ", m_tally.deleted);
        CountLine(text, "Security groups carried over unchanged: ", m_tally.groups);
        CountLine(text, "Mainlines carried over unchanged: ", m_tally.mainlines);
        text += "Options: carried over in the current format\n";
        text += "User directory: ";
        text += WithoutEndingSlash(m_strUserDirectory);
        text += "\nThe old user list and options were kept in: ";
        text += m_tally.oldFolder;
        text += m_bLeftBehind ? "\n\n** Finished: the server database was converted, but files named above were "
                                "left behind **"
                              : "\n\n** Finished: the server database was converted **";
        return text;
    }
    text = "\n** Finished: the server database was not converted: ";
    text += m_strFailure.IsEmpty() ? CKRString("the conversion failed") : m_strFailure;
    text += " **";
    return text;
}

// Reads through m_serverDB, so convert calls it before closing those tables. A failed read leaves
// the tally alone and does not turn a finished conversion into a failed one.
void CSCMDbConversion::CountMainlines()
{
    CDbRepositoryList mainlines;
    if (m_serverDB.ReadDbRepositoryList(mainlines, 0))
        m_tally.mainlines = mainlines.GetCount();
}

// Tells of what an interrupted conversion left and clears it where possible, without starting a
// conversion. Only a database already in the current format is cleared here; for an old one the
// lines just announce that the next conversion deals with it. Nothing is reported when there are
// no leftovers.
void CSCMDbConversion::ClearInterruptedConversion(CSCMAnalyzer& engine)
{
    const CKRString& server = engine.m_strDBDirectory;
    const std::vector<scmconversion::Leftover> leftovers = scmconversion::FindConversionLeftovers(server);
    if (!engine.m_bIsServerDB || leftovers.empty())
        return;
    std::vector<CKRString> lines = {CKRString(), CKRString("A conversion that was cut short left in this server "
                                                           "database directory:")};
    for (const scmconversion::Leftover& leftover : leftovers)
        lines.push_back(LeftoverLine(leftover.path, " - ", leftover.what));
    CSCMServerDatabase database;
    database.SetServerDatabaseDir(server);
    if (engine.m_strDBFormat.Compare("Current") != 0) {
        // Opening the tables takes the lock, so leftovers are not touched while another process,
        // perhaps a running conversion, uses the database.
        lines.emplace_back("The next conversion of this server database finishes or undoes what it left.");
    } else if (!database.OpenDatabaseTables()) {
        lines.emplace_back("It cannot be cleared now: the server database is in use.");
    } else {
        CKRString reason;
        // The installation's undo comes first, because UndoInterruptedRun judges by the options in
        // place whether the conversion had succeeded; if the first fails, the second is not tried.
        // The false leaves unproven folders unnamed here, as the second search below names them.
        const bool cleared = scmconversion::UndoInterruptedInstall(server, reason) != scmconversion::kUndoFailed &&
                             scmconversion::UndoInterruptedRun(server, lines, reason, false);
        if (!cleared) {
            CKRString line("Not all of it could be cleared: ");
            line += reason;
            lines.push_back(line);
        }
        // Searched again rather than worked out from the undo results: only what is really still
        // on disk is listed as kept.
        const std::vector<scmconversion::Leftover> kept = scmconversion::FindConversionLeftovers(server);
        if (kept.empty())
            lines.emplace_back("The conversion had finished; what it left was removed.");
        for (const scmconversion::Leftover& leftover : kept)
            lines.push_back(LeftoverLine(leftover.path, " was kept: nothing shows that the conversion made it. ",
                                         "Remove it by hand once it is not needed."));
    }
    database.CloseDatabaseTables();
    for (CKRString& line : lines)
        engine.UpdateReport(line, false);
}

// Needs the server tables open, since their lock keeps others out while files are put back. What
// was done is reported even when a later step fails; false makes convert stop before it reads any
// users.
bool CSCMDbConversion::UndoInterruptedConversion()
{
    const CKRString& server = m_pAnalyzer->m_strDBDirectory;
    CKRString reason;
    const scmconversion::UndoResult undo = scmconversion::UndoInterruptedInstall(server, reason);
    std::vector<CKRString> lines;
    if (undo == scmconversion::kUndone)
        lines.emplace_back("An interrupted conversion was undone: the old user list and options are back in place.");
    const bool undone = undo != scmconversion::kUndoFailed && scmconversion::UndoInterruptedRun(server, lines, reason);
    ReportLines(lines);
    if (undone)
        return true;
    FailBecause("Could not undo the interrupted conversion: ", reason);
    return false;
}

// Returns 0 when converted, -1 on failure and 1 when the folder dialog was canceled. Canceling the
// later user dialog counts as a failure, -1, because by then the run has a temporary folder to
// clear away.
int CSCMDbConversion::convert()
{
    if (m_pAnalyzer->m_strDBFormat.Compare("Current") == 0) {
        Fail("The server database is in the most recent version and \ndoes not need to be upgraded.\n");
        return -1;
    }
    if (m_pAnalyzer->m_strDBFormat.Compare(cszDBFormatOld) != 0) {
        Fail("The server database is in unknown format and conversion fails.\n");
        return -1;
    }
    m_serverDB.SetServerDatabaseDir(m_pAnalyzer->m_strDBDirectory);
    if (!m_serverDB.OpenDatabaseTables()) {
        Fail("\nError opening database.");
        m_serverDB.CloseDatabaseTables();
        return -1;
    }
    // Under the lock: what a crash cut short is finished or undone before
    // anything else is read.
    if (!UndoInterruptedConversion()) {
        m_serverDB.CloseDatabaseTables();
        return -1;
    }

    // Stays 1 if the folder dialog is rejected. This run has made nothing by then, so
    // CleanupForConversion is not needed.
    int result = 1;
    CSCMSelectLSDbDirDlg folderDialog(m_pAnalyzer->m_pParentWidget);
    if (!m_pAnalyzer->m_strConversionOutputDir.IsEmpty())
        folderDialog.m_strDirectory = QString::fromUtf8(m_pAnalyzer->m_strConversionOutputDir.GetSafeStringPtr(),
                                                        static_cast<int>(m_pAnalyzer->m_strConversionOutputDir.GetLength()));
    if (folderDialog.exec() == QDialog::Accepted) {
        m_strOutputDir = folderDialog.m_strDirectory;
        // Each step runs only if the one before succeeded: the first opens the databases the
        // second writes to, and options are written only once the users are.
        const bool converted = InitForConversion() && ConvertAllUsers() && UpdateOptionTable();
        result = converted ? 0 : -1;
        // Called after a failure too, since it also removes the temporary folder and puts the user
        // directory back. It can still turn a success into -1 when the installation fails.
        if (!CleanupForConversion(converted))
            result = -1;
        if (result == 0)
            CountMainlines();
    }
    m_serverDB.CloseDatabaseTables();
    return result;
}

// Lets the user pick either the parent or the table folder itself. "/srv/LicenseServDb/" loses its
// slash, the 13 characters of the name and the separator before them, giving "/srv".
// "/srv/MyLicenseServDb" is returned unchanged.
CKRString CSCMDbConversion::UserDirectoryParent(const CKRString& chosen)
{
    std::string folder(chosen.GetSafeStringPtr(), chosen.GetLength());
    const std::string name(cszUserDirectoryName);
    std::string cut = folder;
    if (!cut.empty() && (cut.back() == '/' || cut.back() == '\\'))
        cut.pop_back();
    if (cut.size() > name.size() && cut.compare(cut.size() - name.size(), name.size(), name) == 0) {
        const char before = cut[cut.size() - name.size() - 1];
        // The name must be a whole path component; a separator before it proves that.
        if (before == '/' || before == '\\') {
            cut.resize(cut.size() - name.size() - 1);
            // "/LicenseServDb" cuts down to nothing, so the separator itself is returned: the
            // parent is the root, not an empty path.
            folder = cut.empty() ? std::string(1, before) : cut;
        }
    }
    return CKRString(CKRString::kConstructUTF8, folder.data(), static_cast<unsigned int>(folder.size()));
}

bool CSCMDbConversion::OpenUserDirectory(const CKRString& folder)
{
    CKRString userDirectory;
    CLicenseServerDB::StaticBuildDirPathToServerDb(folder, userDirectory, false);
    CKRString missing;
    CKRString reason;
    const bool whole = InspectUserDirectory(userDirectory, missing) == UserDirectoryState::kComplete;
    // A complete directory is opened as it stands; otherwise an empty one is created first. When
    // creation was not tried or succeeded, reason stays empty and the failure text goes without
    // it.
    if ((whole || CreateEmptyUserDirectory(folder, reason)) && m_licenseServerDB.Initialize(1, folder, false)) {
        // Set only on success; KeepUserDirectory later copies from this path and ClosingReport
        // names it.
        m_strUserDirectory = userDirectory;
        return true;
    }
    CKRString text("Unable to initialize the output license server database object!\n[");
    text += folder;
    text += "/";
    text += cszUserDirectoryName;
    text += "]\n";
    if (!reason.IsEmpty()) {
        text += reason;
        text += "\n";
    }
    Fail(text);
    return false;
}

// Makes the temporary folder, opens the user directory and reads its users for the conflict
// dialog. After a failure it cleans up nothing itself; convert calls CleanupForConversion in
// either case.
bool CSCMDbConversion::InitForConversion()
{
    CKRString failure;
    if (!m_run.MakeTempFolder(m_strTempDir, failure)) {
        Fail(failure);
        return false;
    }
    // New tables go to the temporary folder, so the server's own stay untouched until
    // InstallConvertedTables.
    m_outputDB.SetServerDatabaseDir(m_strTempDir);

    if (!OpenUserDirectory(UserDirectoryParent(ToBytes(m_strOutputDir))))
        return false;
    m_pLSUserList = std::make_unique<CVKUserList>();
    if (!m_licenseServerDB.ReadAllUsersIntoUserList(*m_pLSUserList)) {
        m_pLSUserList.reset();
        Fail("Unable to read user list from license server!\n");
        return false;
    }
    return true;
}

// Lets the user resolve conflicts, saves the resulting records in the user directory, reads them
// back and writes the new server user table from them. Before the dialog is accepted nothing is
// saved to the user directory, so canceling there leaves its records alone.
bool CSCMDbConversion::ConvertAllUsers()
{
    try {
        CSCMUserList serverUsers;
        if (!m_serverDB.ReadSCMUserList(serverUsers, 0)) {
            Fail("Could not read user list from Drevanta SCM database!\n");
            return false;
        }
        const unsigned int count = serverUsers.GetCount();
        CSCMUserList working;
        // These lists count from 1 to GetCount() inclusive.
        for (unsigned int i = 1; i <= count; ++i) {
            char progress[101];
            std::snprintf(progress, sizeof progress, "Converting user %u of %u", i, count);
            const CKRString progressText(progress);
            m_pAnalyzer->UpdateProgress(&progressText, static_cast<long>(i), static_cast<long>(count));
            const CSCMUser* user = serverUsers.FetchSCMUserAt(i);
            // Users already marked for deletion are dropped here, so they neither reach the dialog
            // nor count among the deleted users of the report.
            if (user != nullptr && !user->m_bMarkedForDeletion)
                working.AddSCMUserToList(user->Clone());
        }
        CSCMSecurityGroupList groups;
        // An unreadable group table does not stop the conversion: whatever was read is discarded
        // and the dialog works with an empty list.
        if (!m_serverDB.ReadSCMSecurityGroupList(groups, 0))
            groups.EmptyListAndDeleteContents();

        CVKUserList output;
        CSCMUserConflictResolutionDlg dialog(m_pAnalyzer, m_pAnalyzer->m_pParentWidget);
        if (!dialog.InitializeUserLists(&working, m_pLSUserList.get(), &output, &groups, m_strTempDir)) {
            Fail("Converting user failed due to an error initializing conversion dialog!\n");
            return false;
        }
        if (dialog.exec() != QDialog::Accepted) {
            Fail("Converting canceled!\n");
            QCoreApplication::processEvents();
            return false;
        }
        QCoreApplication::processEvents();
        m_tally.added = dialog.CountResolution(kResolutionAccepted);
        m_tally.edited = dialog.CountResolution(kResolutionEdited);
        m_tally.merged = dialog.CountResolution(kResolutionMerged);
        m_tally.deleted = dialog.CountResolution(kResolutionDeleted);
        m_tally.groups = groups.GetCount();

        // A copy of the directory's tables first: a run that does not end
        // installed puts them back.
        CKRString reason;
        if (!m_run.KeepUserDirectory(m_strUserDirectory, reason)) {
            FailBecause("Could not keep a copy of the user directory to undo the conversion with: ", reason);
            return false;
        }

        // Each saved record, by the server user it stands for.
        bool result = true;
        // Keyed by the address of the user in working. That list must therefore live and stay
        // unchanged until the loop below has looked each of its users up.
        std::unordered_map<const CSCMUser*, unsigned int> savedIDs;
        for (const auto& [serverUser, record] : dialog.CarriedUsers()) {
            const unsigned int id = m_licenseServerDB.SaveUserRecord(*record, true);
            if (id == kSaveFailed) {
                Fail("Converting user failed due to an error writing user to license server database!\n");
                // The loop goes on so that the other users are tried too, but the false makes the
                // whole run fail, and CleanupForConversion then has the saved records undone.
                result = false;
                continue;
            }
            savedIDs[serverUser] = id;
        }
        // The directory's users as first read are done with (the dialog
        // makes no more use of them): their memory goes to the second read
        // rather than the two lists of a large directory being held at once.
        m_pLSUserList.reset();

        CVKUserList saved;
        if (!m_licenseServerDB.ReadAllUsersIntoUserList(saved)) {
            Report("Unable to read user list from license server!\n");
            return false;
        }
        CSCMCachedUserDetailList details;
        for (unsigned int i = 1; i <= working.GetCount(); ++i) {
            const CSCMUser* serverUser = working.FetchSCMUserAt(i);
            const auto id = savedIDs.find(serverUser);
            const CVKUser* record = id == savedIDs.end() ? nullptr : saved.FetchUserByRecordID(id->second, nullptr);
            // A server user with no saved record gets no entry in the new table.
            if (record == nullptr)
                continue;
            auto detail = std::make_unique<CSCMCachedUserDetail>();
            detail->CVKUser::CopyFrom(*record);
            // The directory's data was copied first; now the fields that belong to this server are
            // set over it. The user keeps the record ID it had in the server database, not the one
            // the directory gave: a user with ID 7 here and 42 there is written as 7.
            detail->m_nDBRecordID = serverUser->GetDBRecordID();
            detail->SetSecurityGroupList(serverUser->m_aSecurityGroupIDs);
            detail->m_strKRProUserName = serverUser->m_strKRProUserName;
            detail->m_strKRProPassword = serverUser->m_strKRProPassword;
            detail->SetWorkingDirList(serverUser->m_workingDirs);
            // The list owns the detail only once it has accepted it; if it refuses, the unique_ptr
            // still frees it.
            if (details.AddSCMCachedUserDetailToList(detail.get()))
                detail.release();
        }
        if (!m_outputDB.WriteSCMUserList(details)) {
            Fail("Converting user failed due to an error writing users to Drevanta SCM database!\n");
            return false;
        }
        return result;
    } catch (...) {
        // An exception ends here as a plain false, so that convert goes on to CleanupForConversion
        // and the user directory is put back.
        LogMessageForException(2, "CSCMDbConversion::ConvertAllUsers", 0, nullptr, nullptr);
        NoteFailure("an unexpected error occurred while converting the users");
        return false;
    }
}

// Reads the options from the old tables and writes them in the current format to the temporary
// folder; they take effect only with the installation.
bool CSCMDbConversion::UpdateOptionTable()
{
    CSCMOptions options;
    if (!m_serverDB.ReadSCMOptions(options)) {
        Fail("Unable to read Drevanta SCM options!\n");
        return false;
    }
    if (!m_outputDB.WriteSCMOptions(options)) {
        Fail("Unable to write Drevanta SCM options to the temporary directory!\n");
        return false;
    }
    return true;
}

// Ends the run in either case: installs the new tables if success is set, closes the user
// directory, then lets m_run put back or clear away. The order matters, since Finish must know
// whether the installation succeeded and needs the user directory's tables closed.
bool CSCMDbConversion::CleanupForConversion(bool success)
{
    const CKRString& serverDir = m_pAnalyzer->m_strDBDirectory;
    bool installed = false;
    if (success) {
        CKRString oldDir;
        CKRString reason;
        CKRString leftBehind;
        // Only picks a free name; the folder is not made yet.
        if (!scmconversion::FirstFreeFolder(serverDir, CKRString("old"), oldDir)) {
            Fail("Could not create a directory for old user table!\n");
        } else if (!scmconversion::InstallConvertedTables(serverDir, m_strTempDir, oldDir, reason, leftBehind)) {
            FailBecause("Could not install the converted tables: ", reason);
        } else {
            installed = true;
            m_tally.oldFolder = oldDir;
            if (!leftBehind.IsEmpty())
                LeftBehind({leftBehind});
        }
    }
    // The directory's tables and its connection go before its copy may be
    // put back. A commit to the user directory, or the close of one of its
    // tables, that left a file behind named it when it happened.
    m_licenseServerDB.CloseDatabaseTables();
    // Asked before the calls below take the connection down. The cast gives null for another kind
    // of connection, and the question is then skipped.
    const auto* connection = dynamic_cast<const CCbDbConnection*>(m_licenseServerDB.GetCurrentDBConnection());
    if (installed && connection != nullptr && connection->LeftFilesBehind())
        m_bLeftBehind = true;
    m_licenseServerDB.UnitializeDatabaseTables();
    m_licenseServerDB.CleanupForConversionUpgradeMove();
    std::vector<CKRString> lines;
    CKRString reason;
    const bool finished = m_run.Finish(installed, lines, reason);
    // After a successful run these lines name files that stayed, so the closing line must mention
    // them. After a failed one they tell what was put back or kept, and the closing line says "not
    // converted" anyway.
    if (finished && installed)
        LeftBehind(lines);
    else
        ReportLines(lines);
    if (!finished) {
        CKRString text("Could not undo the conversion's changes to the user directory: ");
        text += reason;
        text += "\nThe next conversion of this server database puts it back.\n";
        // If the run had failed earlier, that first reason stays in the closing line and this text
        // appears in the report only.
        Fail(text);
    }
    // False only when an installation was due and failed. After an earlier failure it returns
    // true, as convert has already set -1.
    return installed || !success;
}

// False when no free name is left or the folder cannot be made; path may then already hold the
// name that was tried.
bool CSCMDbConversion::CreateTempDirectory(const CKRString& parent, const CKRString& name, CKRString& path)
{
    return scmconversion::FirstFreeFolder(parent, name, path) && kr_mkdir(path, false);
}
