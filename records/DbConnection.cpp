/*
 * Opens a directory of xBase tables through one kit context and runs the transactions and the log
 * rotation around it. Initialize rebuilds the context, sets its switches and, for a writing open,
 * has the previous active log moved aside before a new one is created.
 * SaveLogFileOnSuccessfulStartup then turns the log set aside into the last good one, which frees
 * its place for the next start. m_bCode4SetUp follows the kit context and m_bInitialized the open
 * directory, so the first can be set while the second is not.
 */
#include "DbConnection.h"

#include <cerrno>
#include <cstring>

#include "CodeBaseUtils.h"
#include "KRFileSystem.h"
#include "KRLogFront.h"

// ---------------------------------------------------------------- CDbConnection

CDbConnection::CDbConnection() : m_nRelationalDefinitionID(-1), m_bLastQueryFailed(0)
{
    m_dtLastUse.SetWithCurrentDateTime();
}

CDbConnection::~CDbConnection() = default;

bool CDbConnection::IsValid()
{
    return true;
}

void CDbConnection::SetLastQueryFailed(bool failed)
{
    m_bLastQueryFailed = failed ? 1 : 0;
}

// ---------------------------------------------------------------- CCbDbConnection

namespace {

// The kit version and context size that code4initLow checks.
constexpr long kCode4Version = 6502;
constexpr long kCode4Size = 1380;

}  // namespace

CCbDbConnection::CCbDbConnection() : m_bCode4SetUp(0), m_bInitialized(0)
{
    SetUpKitContext();
}

CCbDbConnection::~CCbDbConnection()
{
    if (m_bInitialized)
        Uninitialize();
    // Also covers a connection that was never initialised, and an Uninitialize cut short by an
    // exception before its own release.
    ReleaseAllProbes();
}

void CCbDbConnection::SetUpKitContext()
{
    // Initialize calls this again after the constructor did, so the earlier context is undone
    // first. The constructor has to start the flag at 0, or this would undo a context never set
    // up.
    if (m_bCode4SetUp && code4initUndo(&m_code4) == 0)
        m_bCode4SetUp = 0;
    ReleaseAllProbes();
    m_bCode4SetUp = code4initLow(&m_code4, nullptr, kCode4Version, kCode4Size, 0) == 0 ? 1 : 0;
}

bool CCbDbConnection::Initialize()
{
    // The copy keeps the other overload from assigning m_strDatabaseDirectory to itself. The
    // directory outlives Uninitialize, so this reopens the last one, for writing even if it was
    // read-only before.
    return Initialize(CKRString(m_strDatabaseDirectory), false);
}

bool CCbDbConnection::Initialize(const CKRString& directory, bool readOnly)
{
    bool initialized = false;
    try {
        if (m_bInitialized) {
            LogMessage(2, "Unable to initialize CCbDbConnection object because it was already initialized.", 0,
                       nullptr, nullptr);
            return false;
        }
        if (directory.IsEmpty()) {
            LogMessage(2, "Unable to initialize CCbDbConnection object because database directory is NULL.", 0,
                       nullptr, nullptr);
            return false;
        }
        m_strDatabaseDirectory = directory;
        // Names are joined straight onto this string: "data/db" becomes "data/db/", while
        // "data/db/" stays as it is.
        if (!m_strDatabaseDirectory.EndsWith(CKRString("/")))
            m_strDatabaseDirectory += "/";

        SetUpKitContext();
        if (!m_bCode4SetUp) {
            LogMessage(2, "Initialization of Code4 object failed.", m_code4.errorCode,
                       m_strDatabaseDirectory.GetSafeStringPtr(), nullptr);
            return false;
        }
        m_code4.safety = 1;
        m_code4.autoOpen = 0;
        m_code4.compatibility = 30;
        m_code4.errOff = 1;
        m_code4.fileFlush = 0;
        // A read-only open returns before OpenCodebaseLogFile, so it neither makes the log folder
        // nor moves a log.
        if (readOnly) {
            m_code4.accessMode = 0;
            m_code4.readOnly = 1;
            m_code4.log = 3;
            m_bInitialized = 1;
            initialized = true;
            return true;
        }
        m_code4.accessMode = 2;
        m_code4.lockEnforce = 0;
        m_code4.readOnly = 0;
        m_code4.log = 0;
        // With the context undone and m_bInitialized still 0, a later Initialize can try again
        // from the start.
        if (!OpenCodebaseLogFile()) {
            if (code4initUndo(&m_code4) == 0)
                m_bCode4SetUp = 0;
            return false;
        }
        m_bInitialized = 1;
        initialized = true;
        return true;
    } catch (...) {
        LogMessageForException(2, "CCbDbConnection::Initialize", 0, nullptr, nullptr);
    }
    return initialized;
}

bool CCbDbConnection::OpenCodebaseLogFile()
{
    try {
        CKRString logDirectory, activeLog, lastLog;
        CCodeBaseUtils::GetLogFileDirectory(logDirectory, m_strDatabaseDirectory);
        GetLogPathFromName(&activeLog, CCodeBaseUtils::kCbCurrentLogFile);
        GetLogPathFromName(&lastLog, CCodeBaseUtils::kCbLastLogFile);

        // The log holds the tables' changes: its folder is its owner's
        // alone, as the tables are.
        if (!kr_access(logDirectory, 'r', nullptr) &&
            (!kr_mkdir(logDirectory, false) || kr_chmod(logDirectory, 0700) != 0)) {
            CKRString text("Could not create directory ");
            text += logDirectory;
            text += ": ";
            text += strerror(errno);
            LogMessage(2, text.GetSafeStringPtr(), 0, m_strDatabaseDirectory.GetSafeStringPtr(), nullptr);
            return false;
        }
        // The previous run's log waits as the last log until a start-up
        // succeeds; a last log still waiting is kept.
        if (!kr_access(lastLog, 'e', nullptr) && kr_access(activeLog, 'e', nullptr) &&
            !kr_rename_wlog(activeLog, lastLog, 2)) {
            // The line above gives the names only as details; this one
            // names them in its text, with the reason.
            CKRString text("Could not rename ");
            text += activeLog;
            text += " to ";
            text += lastLog;
            text += ": ";
            text += strerror(errno);
            LogMessage(2, text.GetSafeStringPtr(), 0, m_strDatabaseDirectory.GetSafeStringPtr(), nullptr);
            return false;
        }

        // With safety on, the kit refuses to create over an existing file, yet an active log can
        // still be there. Say start 2 moved the log of run 1 to the last log and then failed:
        // start 3 finds that last log waiting, skips the rename, and must write over the active
        // log of start 2. The old setting is put back before the result is looked at.
        const int safety = m_code4.safety;
        m_code4.safety = 0;
        const int result = code4logCreate(&m_code4, activeLog.GetSafeStringPtr(), nullptr);
        m_code4.safety = safety;
        if (result == 0)
            return true;

        // The text follows what the active log allows now: not writable reads as a permission
        // error, writable and readable as held by another application, and writable but not
        // readable keeps this general text.
        const char* text = "Unable to create a CodeBase log file.";
        if (!kr_access(activeLog, 'w', nullptr))
            text = "Unable to open database because of a permission error";
        else if (kr_access(activeLog, 'r', nullptr))
            text = "Unable to open database because another application has the database open.  Unable to create a "
                   "CodeBase log file.";
        LogMessage(2, text, m_code4.errorCode, m_strDatabaseDirectory.GetSafeStringPtr(), nullptr);
        return false;
    } catch (...) {
        LogMessage(2, "Unable to create a CodeBase log file due to an unexpected error.", m_code4.errorCode, nullptr,
                   nullptr);
    }
    return false;
}

// To be called only once a start has succeeded. If the rename fails the caller is not told; the
// last log then stays waiting, and the next start keeps it.
void CCbDbConnection::SaveLogFileOnSuccessfulStartup()
{
    try {
        CKRString lastLog, lastGoodLog;
        GetLogPathFromName(&lastLog, CCodeBaseUtils::kCbLastLogFile);
        GetLogPathFromName(&lastGoodLog, CCodeBaseUtils::kCbLastSuccessfulLogFile);
        // rename replaces the last good log in one step: removing it first
        // would leave a moment with neither log.
        if (kr_access(lastLog, 'e', nullptr))
            kr_rename(lastLog, lastGoodLog);
    } catch (...) {
    }
}

void CCbDbConnection::Uninitialize()
{
    if (!m_bInitialized)
        return;
    try {
        // Cleared first, so that a second call, such as the destructor's, returns at once even if
        // a step below throws.
        m_bInitialized = 0;
        // The rollback comes before the close because a table that takes part in an active
        // transaction is not closed.
        if (code4tranStatus(&m_code4) == kXbTranActive)
            code4tranRollback(&m_code4);
        code4flush(&m_code4);
        code4close(&m_code4);
        // Asked after the close, which can itself leave a journal behind, and before the context
        // is undone.
        ReportStrayFiles();
        ReleaseAllProbes();
        if (m_bCode4SetUp && code4initUndo(&m_code4) == 0)
            m_bCode4SetUp = 0;
    } catch (...) {
    }
}

// ---------------------------------------------------------------- transactions

bool CCbDbConnection::IsTransactionActive()
{
    return code4tranStatus(&m_code4) == kXbTranActive;
}

bool CCbDbConnection::StartTransaction()
{
    const int result = code4tranStart(&m_code4);
    if (result != 0) {
        LogMessage(2, "Unable to start transaction due to database error", result, nullptr, nullptr);
        return false;
    }
    return true;
}

bool CCbDbConnection::CommitTransaction()
{
    if (!IsTransactionActive())
        return false;
    if (code4tranCommit(&m_code4) == 0) {
        const char* left = code4leftBehind(&m_code4);
        if (left != nullptr && *left != '\0') {
            LogMessage(3, left, 0, m_strDatabaseDirectory.GetSafeStringPtr(), nullptr);
            // The commit still counts as done: files left behind are only logged and remembered,
            // and nothing here clears the mark.
            m_bLeftFilesBehind = true;
        }
        return true;
    }
    // Which file failed and why, beside the caller's line that the commit
    // failed.
    const char* reason = code4errorText(&m_code4);
    if (reason != nullptr && *reason != '\0')
        LogMessage(3, reason, 0, m_strDatabaseDirectory.GetSafeStringPtr(), nullptr);
    return false;
}

void CCbDbConnection::ReportStrayFiles()
{
    // Each line names the file and the reason; the next writing open of
    // the table removes it, without a word, so it is said here.
    const std::string lines = code4takeStrayFiles(&m_code4);
    // For "a\nb" the first pass logs "a" and moves start to 2; the second finds no newline, so
    // substr takes the rest, "b", and start becomes the size. A newline at the end adds no empty
    // line.
    for (size_t start = 0; start < lines.size();) {
        const size_t end = lines.find('\n', start);
        const std::string line = lines.substr(start, end - start);
        LogMessage(3, line.c_str(), 0, m_strDatabaseDirectory.GetSafeStringPtr(), nullptr);
        m_bLeftFilesBehind = true;
        start = end == std::string::npos ? lines.size() : end + 1;
    }
}

bool CCbDbConnection::RollbackTransaction()
{
    if (IsTransactionActive())
        code4tranRollback(&m_code4);
    return true;
}

// ---------------------------------------------------------------- paths and the rest

int CCbDbConnection::FlushAllFiles()
{
    return code4flush(&m_code4);
}

void CCbDbConnection::GetLogFilePathToRecover(CKRString* out) const
{
    // A start moves the previous run's log to this name before it creates a new active log, so the
    // changes to recover are here.
    GetLogPathFromName(out, CCodeBaseUtils::kCbLastLogFile);
}

bool CCbDbConnection::TestConnection()
{
    return true;
}

void CCbDbConnection::GetTablePathFromName(CKRString* out, const CKRString& name) const
{
    if (out != nullptr)
        CCodeBaseUtils::GetDbTablePath(*out, m_strDatabaseDirectory, name);
}

void CCbDbConnection::GetIndexPathFromName(CKRString* out, const CKRString& name) const
{
    if (out != nullptr)
        CCodeBaseUtils::GetDbIndexPath(*out, m_strDatabaseDirectory, name);
}

void CCbDbConnection::GetLogPathFromName(CKRString* out, const CKRString& name) const
{
    if (out == nullptr)
        return;
    // Built in a local string and assigned last, so out may be the same string as name.
    CKRString path;
    CCodeBaseUtils::GetLogFileDirectory(path, m_strDatabaseDirectory);
    path += name;
    *out = path;
}
