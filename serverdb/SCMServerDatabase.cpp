/*
 * Locks a server database directory, checks that its files can be used, and builds the paths of
 * files and repositories in it. Opening takes the lock first and then checks the files by name; it
 * keeps no data file open, so the lock is the only thing CloseDatabaseTables has to release. The
 * static methods work on a directory or path passed in and need no open database, which lets other
 * database classes use them. Failed lock and access checks are logged at level 2 as well as
 * returned.
 */
#include "SCMServerDatabase.h"

#include "KRFileSystem.h"
#include "KRLogSink.h"

#include <cstring>

namespace {

// Each of these must exist and be readable and writable, or opening fails.
const char* const kRequiredFiles[] = {"SCMREPOS.SDB", "SCMOPTNS.SDB", "SCMUSERS.SDB", "SCMGROUP.SDB",
                                      "KRDBCONF.SDB"};
// These may be absent, but one that exists must pass the same access check as a required file.
const char* const kOptionalFiles[] = {"SCMSHADOWS.SDB", "SCMCUSTF.SDB", "SCMFILTERS.SDB", "SCMREPORTS.SDB",
                                      "SCMWKFLW.SDB",   "SCMTRIGS2.SDB", "SCMPROXY.SDB"};

void AppendSeparatorUnlessEndsInOne(CKRString& path)
{
    if (!path.IsEmpty() && !path.EndsWith("/"))
        path += '/';
}

}  // namespace

CSCMServerDatabase::CSCMServerDatabase() = default;

CSCMServerDatabase::~CSCMServerDatabase() = default;

void CSCMServerDatabase::GetDbFilenameWithPath(CKRString& out, const CKRString& directory, const CKRString& fileName)
{
    // The path is built in a local and assigned last, so out may be the same object as directory
    // or fileName. An empty directory gives the bare file name.
    CKRString path(directory);
    AppendSeparatorUnlessEndsInOne(path);
    path += fileName;
    out = path;
}

CKRString CSCMServerDatabase::DbFilePath(const char* fileName) const
{
    CKRString path;
    GetDbFilenameWithPath(path, m_directory, fileName);
    return path;
}

// The directory is stored even when the result is false, and a lock already held is not moved to
// it.
bool CSCMServerDatabase::SetServerDatabaseDir(const CKRString& directory)
{
    m_directory = directory;
    CKRString options;
    GetDbFilenameWithPath(options, m_directory, "SCMOPTNS.SDB");
    return kr_access(options, 'r', nullptr);
}

bool CSCMServerDatabase::OpenDatabaseTables(bool* busy)
{
    if (busy != nullptr)
        *busy = false;
    // The lock is kept even if a file check below fails, so after a false result the lock may
    // still be held until CloseDatabaseTables.
    if (!LockDatabaseDirectory(m_lockFile, m_directory, "SCMSRVR.LCK"))
        return false;
    bool result = true;
    // The loop goes on after a failure, so one attempt logs every required file that is unusable,
    // not just the first.
    for (const char* name : kRequiredFiles) {
        if (!CheckDbFileAccess(name))
            result = false;
    }
    for (const char* name : kOptionalFiles) {
        CKRString path;
        GetDbFilenameWithPath(path, m_directory, name);
        if (kr_access(path, 'e', nullptr) && !CheckDbFileAccess(name))
            result = false;
    }
    return result;
}

bool CSCMServerDatabase::LockDatabaseDirectory(CSCMDatabaseLockFile& lock, const CKRString& directory,
                                               const char* lockName)
{
    // Without this check the lock path would be the bare lock name, and a file in the working
    // directory would be locked instead.
    if (directory.IsEmpty()) {
        LogMessage(2, "Server database object not initialized. ", 0, nullptr, nullptr);
        return false;
    }
    CKRString lockPath;
    GetDbFilenameWithPath(lockPath, directory, lockName);
    if (!lock.OpenExclusive(lockPath)) {
        LogMessage(2, "Server database is already open/locked or there is a permissions problem with the directory.",
                   0, nullptr, nullptr);
        // Which of the two, with the lock file's name.
        CKRString which(lock.IsHeldElsewhere() ? "The lock file " : "Could not open the lock file ");
        which += lockPath;
        which += lock.IsHeldElsewhere() ? " is held by another program." : ": ";
        if (!lock.IsHeldElsewhere())
            which += lock.GetOpenError();
        LogMessage(2, which.GetSafeStringPtr(), 0, nullptr, nullptr);
        return false;
    }
    return true;
}

bool CSCMServerDatabase::CheckDbFileAccess(const char* fileName)
{
    CKRString path;
    GetDbFilenameWithPath(path, m_directory, fileName);
    return CheckFileAccess(path);
}

bool CSCMServerDatabase::CheckFileAccess(const CKRString& path)
{
    // Existence is tested first because a missing file would fail the other tests too and be
    // reported as a permission problem. Only the first failing test is logged.
    const char* failure = nullptr;
    if (!kr_access(path, 'e', nullptr))
        failure = "Unable to find the data file ";
    else if (!kr_access(path, 'r', nullptr))
        failure = "Lacking proper 'read' permission to open the data file ";
    else if (!kr_access(path, 'w', nullptr))
        failure = "Lacking proper 'write' permission to open the data file ";
    if (failure == nullptr)
        return true;
    CKRString text(failure);
    text += path;
    LogMessage(2, text.GetSafeStringPtr(), 0, nullptr, nullptr);
    return false;
}

bool CSCMServerDatabase::CloseDatabaseTables()
{
    m_lockFile.Close();
    return true;
}

bool CSCMServerDatabase::GetServerDBInfoForDirectory(const CKRString& directory, int& format)
{
    CKRString path;
    GetDbFilenameWithPath(path, directory, "SCMOPTNS.SDB");
    if (!kr_access(path, 'e', nullptr))
        return false;
    // A file that is empty or cannot be opened reads as 0 and so gives -1. The result is still
    // true, since it only says that the options file exists.
    const signed char version = GetDBFileVersion(path);
    if (version == 2)
        format = 0;
    else if (version == 1)  // any other byte is no version ever written
        format = 1;
    else
        format = -1;
    return true;
}

signed char CSCMServerDatabase::GetDBFileVersion(const CKRString& path)
{
    CKRFile file(path);
    if (!file.Open(4))
        return 0;
    // Signed, so bytes from 0x80 up come back negative: 0xFF gives -1. A caller cannot tell a
    // stored 0 from a failed read.
    signed char version = 0;
    if (file.Read(&version, 1) != 1)
        version = 0;
    file.Close();
    return version;
}

// With server directory "/srv/db", the name " Main " gives "/srv/db/SCMRepos/Main/" with
// useSubDirectory and "/srv/db/Main/" without. An empty out means there is no usable directory,
// and callers must test for it before appending a file name.
void CSCMServerDatabase::BuildFullRepositoryPath(const CKRString& serverDirectory, bool useSubDirectory,
                                                 const CKRString& storedPath, CKRString& out)
{
    CKRString name(storedPath);
    name.StripWhiteSpace();
    CKRString path;
    // Any '/' marks a path that stands by itself: "/data/main" becomes "/data/main/", and neither
    // serverDirectory nor useSubDirectory plays a part.
    if (storedPath.ReverseFind('/') != 0xFFFFFFFF) {
        path = name;
    } else if (name.IsEmpty() || strcmp(name.GetSafeStringPtr(), ".") == 0 || strcmp(name.GetSafeStringPtr(), "..") == 0) {
        // A name that is no folder of its own would name the server
        // directory or its parent: no mainline directory.
        out.Empty();
        return;
    } else {
        path = serverDirectory;
        AppendSeparatorUnlessEndsInOne(path);
        if (useSubDirectory)
            path += "SCMRepos/";
        path += name;
    }
    // Every path returned ends in '/', so a file name can be appended directly; a stored path that
    // already ends in one gets no second.
    AppendSeparatorUnlessEndsInOne(path);
    out = path;
}
