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
// installation. The run's own bookkeeping (SCMConversionRun.h) keeps a
// copy of the user directory's tables before the first user is saved, so
// that a run that does not install puts the user directory back.
//
// Choices made here:
// - A chosen folder without a user directory (or with an empty folder in
//   its place) gets a new, empty one, so the conversion can start a new
//   one; a user directory that misses a table is damage: the conversion
//   stops, names what is missing and changes nothing.
// - "LicenseServDb" at the end of the chosen folder is cut off only when a
//   separator stands before it, and a folder of the root keeps its "/".
// - Each server user is bound to the record its own save returned, never
//   looked up by a case-blind login that could find another person's row.
// - What an interrupted conversion left (an installation, a user
//   directory with some users saved, its temporary folder) is finished or
//   undone when the next conversion opens the database, so that it starts
//   as a clean one does; a failed installation puts the old files back
//   and makes the run fail (-1). A run cut short after its installation
//   leaves a converted directory that no conversion opens again: the
//   window clears that when it opens the directory.
// - The report ends with what the run did and a line saying whether the
//   server database was converted or why not.
#pragma once

#include "KRString.h"
#include "LicenseServerDB.h"
#include "SCMConversionRun.h"
#include "SCMServerDatabase.h"

#include <QString>

#include <memory>
#include <vector>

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
    // Why the server database was not converted, when the run failed
    // before convert (the directory is no server database).
    void NoteFailure(const char* reason);
    // The closing text of the run with the result of convert: what was
    // done, then "** Finished: ..." saying whether the server database was
    // converted or why not.
    CKRString ClosingReport(int result) const;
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
    // Names in the engine's report what a conversion cut short left in
    // the engine's server database directory (FindConversionLeftovers).
    // In a converted one, where no conversion runs again, it also removes,
    // under the server's lock, what the conversion can prove it made and
    // names what stays; an old-format one is left to the next conversion.
    // The window calls it whenever it opens a server database directory.
    static void ClearInterruptedConversion(CSCMAnalyzer& engine);

private:
    // What a run did, for its closing report.
    struct Tally
    {
        unsigned int added = 0;    // new records, accepted as they were
        unsigned int edited = 0;   // new records with edited names
        unsigned int merged = 0;   // merged into users of the directory
        unsigned int deleted = 0;  // written to the deleted-users log
        unsigned int groups = 0;
        unsigned int mainlines = 0;
        CKRString oldFolder;       // where the old tables were kept
    };

    // Reports text through the engine (consumed).
    void Report(CKRString text);
    // Reports each line with a line end.
    void ReportLines(const std::vector<CKRString>& lines);
    // Reports lines that name what a converted run left behind; the closing
    // report then says it was no clean run.
    void LeftBehind(const std::vector<CKRString>& lines);
    // Reports a failure; the first one is the run's reason.
    void Fail(CKRString text);
    // Fail with what + reason + a line end.
    void FailBecause(const char* what, const CKRString& reason);
    // Finishes or undoes what an interrupted conversion left; false after
    // reporting why it could not.
    bool UndoInterruptedConversion();
    // The user directory of the folder: opened, or made first when the
    // folder holds none (CreateEmptyUserDirectory refuses a damaged one).
    bool OpenUserDirectory(const CKRString& folder);
    void CountMainlines();

    CSCMAnalyzer* m_pAnalyzer;                  // borrowed
    QString m_strOutputDir;                     // accepted in the folder dialog
    CKRString m_strTempDir;                     // full path of the temporary folder
    CSCMServerDatabase m_serverDB;              // the engine's database directory
    CSCMServerDatabase m_outputDB;              // the temporary folder
    CLicenseServerDB m_licenseServerDB;         // receives the users
    // The directory's users as first read; null before the read and once
    // the users are saved.
    std::unique_ptr<CVKUserList> m_pLSUserList;
    scmconversion::CConversionRun m_run;        // temporary folder, journal, user directory copy
    CKRString m_strUserDirectory;               // the user directory folder, once opened
    Tally m_tally;                              // for the closing report
    CKRString m_strFailure;                     // the first failure's text, on one line
    bool m_bLeftBehind = false;                 // a converted run left files behind (named in the report)
};
