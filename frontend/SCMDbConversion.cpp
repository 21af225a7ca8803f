#include "SCMDbConversion.h"

#include "KRFile.h"
#include "KRFileSystem.h"
#include "KRLogFront.h"
#include "KRPath.h"
#include "SCMAnalyzer.h"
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

const char* const cszUserDirectoryName = "LicenseServDb";
constexpr int kMostNumberedFolders = 99;
constexpr unsigned int kSaveFailed = 0xFFFFFFFFu;

CKRString DateLineWithSeconds()
{
    CVKDateTime now(kDateTimeNowGMT);
    CKRString line;
    now.GetLongDateTimeLocal(line, true, false);
    return line;
}

CKRString ToBytes(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    return CKRString(CKRString::kConstructUTF8, bytes.constData(), static_cast<unsigned int>(bytes.size()));
}

CKRString Join(const CKRString& directory, const char* name)
{
    CKRString path;
    GetFullFilePathnameFromDirectoryAndFilename(directory, CKRString(name), path, '/');
    return path;
}

}  // namespace

// ---- the run frame ------------------------------------------------------------

int CSCMAnalyzer::ConvertDB(CKRFile* logFile, SCMAnalyzerCallback callback)
{
    m_bRepair = false;
    m_pLogFile = logFile;
    m_pfnCallback = callback;
    m_bCancelReported = false;
    if (m_pLogFile != nullptr && !m_pLogFile->IsOpen())
        m_pLogFile->Open(16);

    CKRString header = DateLineWithSeconds();
    header += "\nConvert server database tables in: ";
    header += m_strDBDirectory;
    int result = 0;
    if (UpdateReport(header, false) == 1) {
        result = AnalyzeCanceled();
    } else {
        result = DetermineIfDirContainsDB();
        if (result == 0) {
            CSCMDbConversion conversion(this);
            result = conversion.convert();
        }
        if (result == 1 && !m_bCancelReported)
            AnalyzeCanceled();
        if (!m_bCancelReported) {
            CKRString finished("\n** Finished **");
            UpdateReport(finished, false);
        }
        CKRString closing = DateLineWithSeconds();
        UpdateReport(closing, false);
    }
    if (m_pLogFile != nullptr)
        m_pLogFile->Close();
    m_pLogFile = nullptr;
    m_pfnCallback = nullptr;
    return result;
}

// ---- CSCMDbConversion ---------------------------------------------------------

CSCMDbConversion::CSCMDbConversion(CSCMAnalyzer* engine) : m_pAnalyzer(engine)
{
}

CSCMDbConversion::~CSCMDbConversion() = default;

void CSCMDbConversion::Report(CKRString text)
{
    m_pAnalyzer->UpdateReport(text, false);
}

int CSCMDbConversion::convert()
{
    if (m_pAnalyzer->m_strDBFormat.Compare("Current") == 0) {
        Report("The server database is in the most recent version and \ndoes not need to be upgraded.\n");
        return -1;
    }
    if (m_pAnalyzer->m_strDBFormat.Compare(cszDBFormatOld) != 0) {
        Report("The server database is in unknown format and conversion fails.\n");
        return -1;
    }
    m_serverDB.SetServerDatabaseDir(m_pAnalyzer->m_strDBDirectory);
    if (!m_serverDB.OpenDatabaseTables()) {
        Report("\nError opening database.");
        m_serverDB.CloseDatabaseTables();
        return -1;
    }
    // Under the lock: an installation a crash cut short is finished or
    // undone before anything else is read.
    CKRString reason;
    const scmconversion::UndoResult undo = scmconversion::UndoInterruptedInstall(m_pAnalyzer->m_strDBDirectory, reason);
    if (undo == scmconversion::kUndoFailed) {
        CKRString text("Could not undo the interrupted conversion: ");
        text += reason;
        text += "\n";
        Report(text);
        m_serverDB.CloseDatabaseTables();
        return -1;
    }
    if (undo == scmconversion::kUndone)
        Report("An interrupted conversion was undone: the old user list and options are back in place.\n");

    int result = 1;
    CSCMSelectLSDbDirDlg folderDialog(m_pAnalyzer->m_pParentWidget);
    if (!m_pAnalyzer->m_strConversionOutputDir.IsEmpty())
        folderDialog.m_strDirectory = QString::fromUtf8(m_pAnalyzer->m_strConversionOutputDir.GetSafeStringPtr(),
                                                        static_cast<int>(m_pAnalyzer->m_strConversionOutputDir.GetLength()));
    if (folderDialog.exec() == QDialog::Accepted) {
        m_strOutputDir = folderDialog.m_strDirectory;
        const bool converted = InitForConversion() && ConvertAllUsers() && UpdateOptionTable();
        result = converted ? 0 : -1;
        if (!CleanupForConversion(converted))
            result = -1;
    }
    m_serverDB.CloseDatabaseTables();
    return result;
}

CKRString CSCMDbConversion::UserDirectoryParent(const CKRString& chosen)
{
    std::string folder(chosen.GetSafeStringPtr(), chosen.GetLength());
    const std::string name(cszUserDirectoryName);
    std::string cut = folder;
    if (!cut.empty() && (cut.back() == '/' || cut.back() == '\\'))
        cut.pop_back();
    if (cut.size() > name.size() && cut.compare(cut.size() - name.size(), name.size(), name) == 0) {
        const char before = cut[cut.size() - name.size() - 1];
        if (before == '/' || before == '\\') {
            cut.resize(cut.size() - name.size() - 1);
            folder = cut.empty() ? std::string(1, before) : cut;
        }
    }
    return CKRString(CKRString::kConstructUTF8, folder.data(), static_cast<unsigned int>(folder.size()));
}

bool CSCMDbConversion::InitForConversion()
{
    if (!CreateTempDirectory(m_pAnalyzer->m_strDBDirectory, CKRString("temp"), m_strTempDir)) {
        Report("Could not create temporary directory!\n");
        return false;
    }
    m_outputDB.SetServerDatabaseDir(m_strTempDir);

    const CKRString folder = UserDirectoryParent(ToBytes(m_strOutputDir));
    // A folder without a user directory starts a new, empty one.
    CKRString userDirectory;
    CLicenseServerDB::StaticBuildDirPathToServerDb(folder, userDirectory, false);
    CKRString reason;
    bool opened = kr_access(userDirectory, 'e', nullptr) || CreateEmptyUserDirectory(folder, reason);
    opened = opened && m_licenseServerDB.Initialize(1, folder, false);
    if (!opened) {
        CKRString text("Unable to initialize the output license server database object!\n[");
        text += folder;
        text += "/";
        text += cszUserDirectoryName;
        text += "]\n";
        Report(text);
        return false;
    }
    m_pLSUserList = std::make_unique<CVKUserList>();
    if (!m_licenseServerDB.ReadAllUsersIntoUserList(*m_pLSUserList)) {
        m_pLSUserList.reset();
        Report("Unable to read user list from license server!\n");
        return false;
    }
    return true;
}

bool CSCMDbConversion::ConvertAllUsers()
{
    try {
        CSCMUserList serverUsers;
        if (!m_serverDB.ReadSCMUserList(serverUsers, 0)) {
            Report("Could not read user list from Drevanta SCM database!\n");
            return false;
        }
        const unsigned int count = serverUsers.GetCount();
        CSCMUserList working;
        for (unsigned int i = 1; i <= count; ++i) {
            char progress[101];
            std::snprintf(progress, sizeof progress, "Converting user %u of %u", i, count);
            const CKRString progressText(progress);
            m_pAnalyzer->UpdateProgress(&progressText, static_cast<long>(i), static_cast<long>(count));
            const CSCMUser* user = serverUsers.FetchSCMUserAt(i);
            if (user != nullptr && !user->m_bMarkedForDeletion)
                working.AddSCMUserToList(user->Clone());
        }
        CSCMSecurityGroupList groups;
        if (!m_serverDB.ReadSCMSecurityGroupList(groups, 0))
            groups.EmptyListAndDeleteContents();

        CVKUserList output;
        CSCMUserConflictResolutionDlg dialog(m_pAnalyzer, m_pAnalyzer->m_pParentWidget);
        if (!dialog.InitializeUserLists(&working, m_pLSUserList.get(), &output, &groups, m_strTempDir)) {
            Report("Converting user failed due to an error initializing conversion dialog!\n");
            return false;
        }
        if (dialog.exec() != QDialog::Accepted) {
            Report("Converting canceled!\n");
            QCoreApplication::processEvents();
            return false;
        }
        QCoreApplication::processEvents();

        // Each saved record, by the server user it stands for.
        bool result = true;
        std::unordered_map<const CSCMUser*, unsigned int> savedIDs;
        for (const auto& [serverUser, record] : dialog.CarriedUsers()) {
            const unsigned int id = m_licenseServerDB.SaveUserRecord(*record, true);
            if (id == kSaveFailed) {
                Report("Converting user failed due to an error writing user to license server database!\n");
                result = false;
                continue;
            }
            savedIDs[serverUser] = id;
        }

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
            if (record == nullptr)
                continue;
            auto detail = std::make_unique<CSCMCachedUserDetail>();
            detail->CVKUser::CopyFrom(*record);
            detail->m_nDBRecordID = serverUser->GetDBRecordID();
            detail->SetSecurityGroupList(serverUser->m_aSecurityGroupIDs);
            detail->m_strKRProUserName = serverUser->m_strKRProUserName;
            detail->m_strKRProPassword = serverUser->m_strKRProPassword;
            detail->SetWorkingDirList(serverUser->m_workingDirs);
            if (details.AddSCMCachedUserDetailToList(detail.get()))
                detail.release();
        }
        if (!m_outputDB.WriteSCMUserList(details)) {
            Report("Converting user failed due to an error writing users to Drevanta SCM database!\n");
            return false;
        }
        return result;
    } catch (...) {
        LogMessageForException(2, "CSCMDbConversion::ConvertAllUsers", 0, nullptr, nullptr);
        return false;
    }
}

bool CSCMDbConversion::UpdateOptionTable()
{
    CSCMOptions options;
    if (!m_serverDB.ReadSCMOptions(options)) {
        Report("Unable to read Drevanta SCM options!\n");
        return false;
    }
    if (!m_outputDB.WriteSCMOptions(options)) {
        Report("Unable to write Drevanta SCM options to the temporary directory!\n");
        return false;
    }
    return true;
}

bool CSCMDbConversion::CleanupForConversion(bool success)
{
    const CKRString& serverDir = m_pAnalyzer->m_strDBDirectory;
    bool result = true;
    if (success) {
        CKRString oldDir;
        if (!CreateTempDirectory(serverDir, CKRString("old"), oldDir)) {
            Report("Could not create a directory for old user table!\n");
            result = false;
        } else {
            CKRString reason;
            if (!scmconversion::InstallConvertedTables(serverDir, m_strTempDir, oldDir, reason)) {
                CKRString text("Could not install the converted tables: ");
                text += reason;
                text += "\n";
                Report(text);
                result = false;
            }
        }
    }
    m_licenseServerDB.CloseDatabaseTables();
    m_licenseServerDB.UnitializeDatabaseTables();
    if (!m_strTempDir.IsEmpty()) {
        for (const char* name :
             {scmconversion::cszUsersFile, scmconversion::cszOptionsFile, scmconversion::cszDeletedUsersLog})
            kr_remove(Join(m_strTempDir, name));
        kr_rmdir(m_strTempDir);
    }
    return result;
}

bool CSCMDbConversion::CreateTempDirectory(const CKRString& parent, const CKRString& name, CKRString& path)
{
    for (int n = 0; n <= kMostNumberedFolders; ++n) {
        path = parent;
        if (path.IsEmpty() || path[path.GetLength() - 1] != '/')
            path += '/';
        path += name;
        if (n > 0)
            path += n;
        if (!kr_access(path, 'e', nullptr))
            return kr_mkdir(path, false);
    }
    path.Empty();
    return false;
}
