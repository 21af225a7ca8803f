// CSCMArchiveObjMgr: the archive object lock, a file in the database's
// "lockDir" created exclusively per archived file.
#include "SCMArchiveObjMgr.h"

#include "ArchiveHeaderText.h"
#include "ArchiveLockFolder.h"
#include "ArchiveLog.h"
#include "ArchiveStatus.h"
#include "KRFile.h"
#include "KRFileSystem.h"
#include "SCMArchiveDataFile.h"
#include "SCMArchiveInfoFile.h"
#include "VKDateTime.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr unsigned int kLongestWholeName = 60;
constexpr unsigned int kNameTailBytes = 10;
constexpr double kStaleMinutes = 10.0;
constexpr unsigned int kReleaseRetryMilliseconds = 50;

unsigned int g_lockRetries = 50;
unsigned int g_lockPauseMilliseconds = 500;

// A lock file that is there. (Making one fails with EACCES only when the
// folder takes no files of ours, which no waiting changes.)
bool Busy(int error)
{
    return error == EEXIST;
}

// More than ten minutes between the file's modification and now.
bool IsStale(time_t modified)
{
    CVKDateTime then;
    then.SetDateTimeFromSeconds(static_cast<int32_t>(modified));
    return CVKDateTime(kDateTimeNowGMT).GetDifferenceInMinutesSince(then) > kStaleMinutes;
}

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// One lock file as its holder made it: the same file, not written since.
struct SLockFileIdentity
{
    dev_t device = 0;
    ino_t inode = 0;
    struct timespec modified {};

    bool operator==(const SLockFileIdentity& other) const
    {
        return device == other.device && inode == other.inode && modified.tv_sec == other.modified.tv_sec &&
               modified.tv_nsec == other.modified.tv_nsec;
    }
};

// The lock files a whole wait of this process outlasted while a
// CSCMArchiveLockWaitOnce lives.
struct SOutlastedLocks
{
    std::mutex mutex;
    unsigned int scopes = 0;                 // CSCMArchiveLockWaitOnce objects alive
    std::vector<SLockFileIdentity> files;   // few: one per lock left held in a run
};

SOutlastedLocks& OutlastedLocks()
{
    static SOutlastedLocks locks;
    return locks;
}

bool IdentifyLockFile(const CKRString& path, SLockFileIdentity& identity)
{
    struct stat status {};
    if (::stat(path.GetSafeStringPtr(), &status) != 0)
        return false;
    identity.device = status.st_dev;
    identity.inode = status.st_ino;
    identity.modified = status.st_mtim;
    return true;
}

// Whether the busy lock at path is one a whole wait outlasted before
// (errno is kept).
bool OutlastedBefore(const CKRString& path)
{
    const int error = errno;
    SOutlastedLocks& locks = OutlastedLocks();
    SLockFileIdentity identity;
    bool found = false;
    {
        std::lock_guard<std::mutex> hold(locks.mutex);
        if (locks.scopes > 0 && IdentifyLockFile(path, identity))
            for (const SLockFileIdentity& file : locks.files)
                found = found || file == identity;
    }
    errno = error;
    return found;
}

// Remembers the busy lock at path as outlasted (errno is kept).
void RememberOutlasted(const CKRString& path)
{
    const int error = errno;
    SOutlastedLocks& locks = OutlastedLocks();
    SLockFileIdentity identity;
    {
        std::lock_guard<std::mutex> hold(locks.mutex);
        if (locks.scopes > 0 && IdentifyLockFile(path, identity))
            locks.files.push_back(identity);
    }
    errno = error;
}

}  // namespace

CSCMArchiveLockWaitOnce::CSCMArchiveLockWaitOnce()
{
    SOutlastedLocks& locks = OutlastedLocks();
    std::lock_guard<std::mutex> hold(locks.mutex);
    if (locks.scopes++ == 0)
        locks.files.clear();
}

CSCMArchiveLockWaitOnce::~CSCMArchiveLockWaitOnce()
{
    SOutlastedLocks& locks = OutlastedLocks();
    std::lock_guard<std::mutex> hold(locks.mutex);
    if (--locks.scopes == 0)
        locks.files.clear();
}

void CSCMArchiveObjMgr::SetObjectLockWait(unsigned int retries, unsigned int pauseMilliseconds)
{
    g_lockRetries = retries;
    g_lockPauseMilliseconds = pauseMilliseconds;
}

CKRString CSCMArchiveObjMgr::ArchiveObjectLockName(const CKRString& archiveDirectory, const CKRString& fileName)
{
    std::string name(archiveDirectory.GetSafeStringPtr(), archiveDirectory.GetLength());
    const std::string file(fileName.GetSafeStringPtr(), fileName.GetLength());
    if (file.size() <= kLongestWholeName) {
        name += file;
    } else {
        unsigned int crc = 0xFFFFFFFF;
        CKRFile::baseCRC32(file.data(), static_cast<int>(file.size()), crc);
        name += std::to_string(crc);
        name += file.substr(file.size() - kNameTailBytes);
    }
    for (char& c : name) {
        if (c == '/' || c == '\\' || c == '.')
            c = '_';
    }
    return CKRString(CKRString::kConstructUTF8, name.data(), static_cast<unsigned int>(name.size()));
}

CKRString CSCMArchiveObjMgr::archiveObjectLockPath(const CKRString& archiveDirectory, const CKRString& fileName) const
{
    CKRString path = m_databaseDirectory;
    path += "/lockDir/";
    path += ArchiveObjectLockName(archiveDirectory, fileName);
    return path;
}

int CSCMArchiveObjMgr::openLockFileExclusively(const CKRString& path)
{
    int fd = kr_open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno == ENOENT) {
        CKRString folder = m_databaseDirectory;
        folder += "/lockDir";
        kr_mkdir(folder, false);
        fd = kr_open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    }
    return fd;
}

int CSCMArchiveObjMgr::takeOverStaleLock(const CKRString& path)
{
    CVKDateTime modified;
    if (!kr_stat_getmodifiedtime(path, modified) || !modified.IsDateTimeSet() ||
        CVKDateTime(kDateTimeNowGMT).GetDifferenceInMinutesSince(modified) <= kStaleMinutes) {
        errno = EEXIST;
        return -1;
    }
    // Whoever holds a write lock on the stale file is taking it over; the
    // others leave it to them. Holding it, the path must still name that
    // file, and that file must still be stale.
    const int stale = kr_open(path, O_RDWR | O_CLOEXEC, 0);
    if (stale < 0) {
        errno = EEXIST;
        return -1;
    }
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    struct stat held {};
    struct stat named {};
    const bool ours = ::fcntl(stale, F_OFD_SETLK, &range) == 0 && ::fstat(stale, &held) == 0 &&
                      ::stat(path.GetSafeStringPtr(), &named) == 0 && SameFile(held, named) && IsStale(held.st_mtime);
    int fd = -1;
    int error = EEXIST;  // not taken over: busy
    if (ours) {
        if (kr_remove(path)) {
            LogArchiveMessage(3, 0, "CSCMArchiveObjMgr::getArchiveObjectLock -  cleared a stale lock file = [%s]",
                              path.GetSafeStringPtr());
            fd = openLockFileExclusively(path);
            if (fd < 0)
                error = errno;
        } else {
            const int removeError = errno;
            LogArchiveMessage(2, removeError, "CSCMArchiveObjMgr::getArchiveObjectLock -  error removing a stale lock file = %s - error = %d - %s",
                              path.GetSafeStringPtr(), removeError, ArchiveErrorText(removeError));
        }
    }
    ::close(stale);
    errno = error;
    return fd;
}

int CSCMArchiveObjMgr::getArchiveObjectLock(const CKRString& archiveDirectory, const CKRString& fileName)
{
    int fd = -1;
    try {
        if (m_databaseDirectory.IsEmpty())
            return kArchiveNoDatabaseDirectory;
        const CKRString path = archiveObjectLockPath(archiveDirectory, fileName);
        if (!m_heldLockPath.IsEmpty())
            return m_heldLockPath.Compare(path) == 0 ? kArchiveLockHeldAlready : kArchiveLockHeldForOther;
        // No lock file is made, taken over or removed through a runtime
        // folder that is not followed, and no work file is made in one.
        const std::vector<CKRString> notFollowed = RuntimeFoldersNotFollowed(m_databaseDirectory);
        if (!notFollowed.empty()) {
            LogArchiveMessage(1, kArchiveRuntimeFolderNotFollowed,
                              "CSCMArchiveObjMgr::getArchiveObjectLock -  %s is a symbolic link or no folder: it is not followed",
                              notFollowed.front().GetSafeStringPtr());
            return kArchiveRuntimeFolderNotFollowed;
        }
        // A lockDir this process cannot make files in holds no lock of
        // another holder to wait for: nothing is waited for.
        const CKRString notWritable = LockFolderNotWritable(m_databaseDirectory);
        if (!notWritable.IsEmpty()) {
            LogArchiveMessage(1, kArchiveRuntimeFolderNotFollowed,
                              "CSCMArchiveObjMgr::getArchiveObjectLock -  %s cannot be written by this user: no lock can be taken",
                              notWritable.GetSafeStringPtr());
            return kArchiveRuntimeFolderNotFollowed;
        }
        m_heldLockPath = path;
        fd = openLockFileExclusively(path);
        // A holder that outlasted one whole wait is not waited for again.
        const bool waitedBefore = fd < 0 && Busy(errno) && OutlastedBefore(path);
        for (unsigned int retry = 0; fd < 0 && Busy(errno) && !waitedBefore && retry < g_lockRetries; ++retry) {
            kr_sleepmilliseconds(g_lockPauseMilliseconds);
            fd = openLockFileExclusively(path);
        }
        if (fd < 0 && Busy(errno)) {
            fd = takeOverStaleLock(path);
            if (fd < 0 && Busy(errno) && !waitedBefore)
                RememberOutlasted(path);
        }
        if (fd >= 0) {
            char text[16];
            const int length = snprintf(text, sizeof text, "%u", static_cast<unsigned int>(pthread_self()));
            size_t written = 0;
            kr_writeall(fd, text, static_cast<size_t>(length), &written);
            struct stat created {};
            ::fstat(fd, &created);
            m_heldLockDevice = created.st_dev;
            m_heldLockInode = created.st_ino;
            ::close(fd);
            return kArchiveOK;
        }
        const int error = errno;
        if (!Busy(error))
            LogArchiveMessage(1, error, "CSCMArchiveObjMgr::getArchiveObjectLock -  %s - error = %d - %s",
                              path.GetSafeStringPtr(), error, ArchiveErrorText(error));
        else if (waitedBefore)
            LogArchiveMessage(2, kArchiveLockNotObtained, "CSCMArchiveObjMgr::getArchiveObjectLock -  lock still held, not waited for again = [%s]",
                              path.GetSafeStringPtr());
        else
            LogArchiveMessage(2, kArchiveLockNotObtained, "CSCMArchiveObjMgr::getArchiveObjectLock -  timeout waiting for lock.");
        m_heldLockPath.Empty();
        return kArchiveLockNotObtained;
    } catch (...) {
        if (fd >= 0) {
            ::close(fd);
            kr_remove(m_heldLockPath);
        }
        m_heldLockPath.Empty();
        return kArchiveLockException;
    }
}

int CSCMArchiveObjMgr::releaseArchiveObjectLock()
{
    try {
        m_retrievalsUnderHeldLock = false;
        m_heldRetrievalPath.Empty();
        if (m_infoFile != nullptr)
            m_infoFile->forgetKeptBytes();
        if (m_dataFile != nullptr)
            m_dataFile->keepSegmentRead(false);
        if (m_heldLockPath.IsEmpty())
            return kArchiveOK;
        // A lock taken over by another manager (ours looked stale to it) is
        // theirs now and stays.
        struct stat named {};
        const bool stillOurs = ::stat(m_heldLockPath.GetSafeStringPtr(), &named) == 0 &&
                               named.st_dev == m_heldLockDevice && named.st_ino == m_heldLockInode;
        if (stillOurs && !kr_remove(m_heldLockPath)) {
            kr_sleepmilliseconds(kReleaseRetryMilliseconds);
            kr_remove(m_heldLockPath);
        }
        m_heldLockPath.Empty();
        return kArchiveOK;
    } catch (...) {
        m_heldLockPath.Empty();
        return kArchiveLockException;
    }
}
