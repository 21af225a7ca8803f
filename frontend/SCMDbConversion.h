// CSCMDbConversion: one conversion of an old-format server database into
// the current format, run by CSCMAnalyzer::ConvertDB (defined beside it in
// SCMDbConversion.cpp, as the engine library links no widget). It opens
// the server database under its lock, asks for the user directory folder
// (CSCMSelectLSDbDirDlg), merges the server's users into that user
// directory with the conflict dialogs (CSCMUserConflictResolutionDlg),
// writes the new user list, options and deleted-users log into a
// temporary folder "temp", "temp1", ... of the server directory and, when
// every step succeeded, installs them (SCMConversionInstall.h), keeping the
// old files in "old", "old1", .... The server's files change only at that
// installation; users already saved into the user directory stay there.
//
// Choices made here:
// - A chosen folder without "LicenseServDb" first gets an empty user
//   directory, so the conversion can start a new one.
// - "LicenseServDb" at the end of the chosen folder is cut off only when a
//   separator stands before it, and a folder of the root keeps its "/".
// - Each server user is bound to the record its own save returned, never
//   looked up by a case-blind login that could find another person's row.
// - An installation a crash cut short is finished or undone when the next
//   conversion opens the database; a failed installation puts the old
//   files back and makes the run fail (-1).
#pragma once

#include "KRString.h"
#include "LicenseServerDB.h"
#include "SCMServerDatabase.h"

#include <QString>

#include <memory>

class CSCMAnalyzer;
class CVKUserList;

class CSCMDbConversion
{
public:
    // The engine must outlive the conversion.
    explicit CSCMDbConversion(CSCMAnalyzer* engine);
    virtual ~CSCMDbConversion();
    CSCMDbConversion(const CSCMDbConversion&) = delete;
    CSCMDbConversion& operator=(const CSCMDbConversion&) = delete;

    // The whole conversion: 0 converted, -1 not converted, 1 cancelled.
    int convert();
    // The three steps; each true on success, after reporting a failure.
    bool InitForConversion();
    bool ConvertAllUsers();
    bool UpdateOptionTable();
    // Installs the new tables when success, then always closes the user
    // directory and removes the temporary folder. False when installing
    // failed (the old files are back).
    bool CleanupForConversion(bool success);
    // Makes parent/name, parent/name1, ... parent/name99, the first that
    // does not exist; true when it was made. path is empty when all exist.
    static bool CreateTempDirectory(const CKRString& parent, const CKRString& name, CKRString& path);
    // The folder that holds "LicenseServDb" for the folder the
    // administrator chose (which may name "LicenseServDb" itself).
    static CKRString UserDirectoryParent(const CKRString& chosen);

private:
    // Reports text through the engine (consumed).
    void Report(CKRString text);

    CSCMAnalyzer* m_pAnalyzer;                  // borrowed
    QString m_strOutputDir;                     // accepted in the folder dialog
    CKRString m_strTempDir;                     // full path of the temporary folder
    CSCMServerDatabase m_serverDB;              // the engine's database directory
    CSCMServerDatabase m_outputDB;              // the temporary folder
    CLicenseServerDB m_licenseServerDB;         // receives the users
    std::unique_ptr<CVKUserList> m_pLSUserList; // the directory's users, null until read
};
