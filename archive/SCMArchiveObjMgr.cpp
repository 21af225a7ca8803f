// CSCMArchiveObjMgr: construction, the file-type and line-end tables and
// archive paths.
#include "SCMArchiveObjMgr.h"

#include "ArchiveFileUtil.h"
#include "ArchiveLockFolder.h"
#include "ArchiveLog.h"
#include "KRFile.h"
#include "KRFileSystem.h"
#include "SCMArchiveDataFile.h"
#include "SCMArchiveInfoFile.h"
#include "SCMArchiveObjMgrCommitSession.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <mutex>
#include <set>
#include <string>

namespace {

// Sets up the pair of file objects and the directories an archive operation works with, and
// answers questions about file types, line ends and paths from them. The main constructor
// normalises the database directory, derives the work directory from it and makes that usable;
// later path building starts from these members. Type, line-end and CRC calls go through the info
// object, which the data object is also given, so the two are created and replaced together.
// Whether work directories may be created is a process-wide switch, which a scope object sets and
// puts back.
constexpr int kWorkDirectoryMode = 0770;
std::atomic<bool> g_createWorkDirectory{true};
constexpr int16_t kCompressedLevel = 6;

// Whether a failure to set the mode of the work directory at path is news
// to this process (failed) or a success ends one (not failed): a process
// makes many managers on one database directory, and a work directory it
// cannot set is reported once, not once per manager.
bool FirstWorkDirectoryModeFailure(const CKRString& path, bool failed)
{
    // The set is shared by all managers of the process, whichever thread makes them, hence the
    // lock around each use.
    static std::mutex guard;
    static std::set<std::string> failing;
    const std::lock_guard<std::mutex> lock(guard);
    if (!failed) {
        failing.erase(path.GetSafeStringPtr());
        return false;
    }
    // Insertion reports true only for a path not yet in the set. Failure, failure, success,
    // failure therefore gives true, false, false, true: the success in between makes the next
    // failure news again.
    return failing.insert(path.GetSafeStringPtr()).second;
}

bool EndsWithSeparator(const CKRString& text)
{
    // The length is tested before indexing, as an empty text would otherwise be read at position
    // -1.
    const unsigned int length = text.GetLength();
    const char last = length > 0 ? text.GetSafeStringPtr()[length - 1] : '\0';
    return last == '/' || last == '\\';
}

// The runtime folder name of the database directory (no trailing
// separator: a link is looked at, not what it leads to).
CKRString RuntimeFolderPath(const CKRString& databaseDirectory, const char* name)
{
    CKRString path = databaseDirectory.IsEmpty() ? CKRString(".") : databaseDirectory;
    if (!EndsWithSeparator(path))
        path += '/';
    path += name;
    return path;
}

bool BeginsWithSeparator(const CKRString& text)
{
    const char first = text.GetSafeStringPtr()[0];
    return first == '/' || first == '\\';
}

}  // namespace

// Leaves both file objects null, which is why the type, line-end and CRC methods test the info
// object before using it.
CSCMArchiveObjMgr::CSCMArchiveObjMgr()
    : m_clientDate(0), m_repositoryCache(nullptr), m_heldLockDevice(0), m_heldLockInode(0), m_infoFile(nullptr),
      m_dataFile(nullptr), m_compressionLevel(0), m_crlfText(true), m_addTextAsUTF8(false)
{
}

CSCMArchiveObjMgr::CSCMArchiveObjMgr(const CKRString& databaseDirectory, const CKRString& applicationDirectory,
                                     bool compress, bool addTextAsUTF8)
    : m_clientDate(0), m_repositoryCache(nullptr), m_heldLockDevice(0), m_heldLockInode(0), m_infoFile(nullptr),
      m_dataFile(nullptr), m_compressionLevel(compress ? kCompressedLevel : 0), m_crlfText(false),
      m_addTextAsUTF8(addTextAsUTF8)
{
    m_infoFile = new CSCMArchiveInfoFile();
    // The data object receives the info object's pointer, so the info object has to exist first
    // and be deleted last.
    m_dataFile = new CSCMArchiveDataFile(m_infoFile);
    m_applicationDirectory = applicationDirectory.IsEmpty() ? CKRString(".") : applicationDirectory;
    m_databaseDirectory = databaseDirectory.IsEmpty() ? CKRString(".") : databaseDirectory;
    // One trailing separator is dropped so that the names appended later do not double it: "/db/"
    // becomes "/db", and the work directory "/db/workDir/".
    if (EndsWithSeparator(m_databaseDirectory))
        m_databaseDirectory.TruncateAfterByte(m_databaseDirectory.GetLength() - 1);
    m_workDirectory = m_databaseDirectory;
    m_workDirectory += "/workDir/";
    // A link is never followed: its target's mode is not ours to set.
    if (kr_access(m_workDirectory, 'w', nullptr) || !g_createWorkDirectory ||
        IsFolderNotFollowed(RuntimeFolderPath(m_databaseDirectory, "workDir")))
        return;
    // A directory that exists already is no error here, because its mode may still be what keeps
    // it from being written; the next step sets that.
    if (!kr_mkdir(m_workDirectory, false) && errno != EEXIST && errno != EISDIR) {
        const int error = errno;
        LogArchiveMessage(1, error, "CSCMArchiveObjMgr::CSCMArchiveObjMgr - Could not create working directory %s - error = %d - %s",
                          m_workDirectory.GetSafeStringPtr(), error, ArchiveErrorText(error));
    }
    // The mode is set separately from the creation, so it reaches existing directories too and
    // does not depend on the process's umask.
    if (kr_chmod(m_workDirectory, kWorkDirectoryMode) != 0) {
        const int error = errno;
        if (FirstWorkDirectoryModeFailure(m_workDirectory, true))
            LogArchiveMessage(1, error, "CSCMArchiveObjMgr::CSCMArchiveObjMgr - Could not chmod() working directory %s - error = %d - %s",
                              m_workDirectory.GetSafeStringPtr(), error, ArchiveErrorText(error));
        // This happens for each manager that fails, also when the message was held back as already
        // reported.
        m_databaseDirectory.Empty();
    } else {
        FirstWorkDirectoryModeFailure(m_workDirectory, false);
    }
}

bool CSCMArchiveObjMgr::SetWorkDirectoryCreation(bool create)
{
    // Swaps in one atomic step and returns the old setting, which the caller needs to restore it.
    return g_createWorkDirectory.exchange(create);
}

// Switches work directory creation and crashed commit recovery together for the life of this
// object and remembers both old settings. They are process-wide, so such objects must be nested:
// if an outer one ended before an inner one, the inner one would put back a setting that no longer
// applies.
CSCMArchiveWritesAllowed::CSCMArchiveWritesAllowed(bool allowed)
    : m_previousWorkDirectory(CSCMArchiveObjMgr::SetWorkDirectoryCreation(allowed)),
      m_previousRecovery(CSCMArchiveObjMgrCommitSession::SetCrashedCommitRecovery(allowed))
{
}

CSCMArchiveWritesAllowed::~CSCMArchiveWritesAllowed()
{
    CSCMArchiveObjMgrCommitSession::SetCrashedCommitRecovery(m_previousRecovery);
    CSCMArchiveObjMgr::SetWorkDirectoryCreation(m_previousWorkDirectory);
}

std::vector<CKRString> CSCMArchiveObjMgr::RuntimeFoldersNotFollowed(const CKRString& databaseDirectory)
{
    std::vector<CKRString> folders;
    for (const char* name : {"lockDir", "workDir"}) {
        const CKRString path = RuntimeFolderPath(databaseDirectory, name);
        if (IsFolderNotFollowed(path))
            folders.push_back(path);
    }
    return folders;
}

namespace {

// Whether path is a folder in which this process cannot make files, judged
// as the kernel judges this process's own file creation there; with
// ownerMayMend, a folder this process's user owns is not (its mode is
// set again when the archive layer opens the database directory).
bool FolderNotWritable(const CKRString& path, bool ownerMayMend)
{
    struct stat status {};
    // The link itself is examined, so a symbolic link is not a directory here and gives false, as
    // does a missing path.
    if (::lstat(path.GetSafeStringPtr(), &status) != 0 || !S_ISDIR(status.st_mode))
        return false;
    if (ownerMayMend && status.st_uid == ::geteuid())
        return false;
    // Making a file needs both write and search permission on the folder. The check uses the
    // effective user and group, as real file creation does, where plain access() would use the
    // real ones. A folder that vanished since the test above is not reported.
    return ::faccessat(AT_FDCWD, path.GetSafeStringPtr(), W_OK | X_OK, AT_EACCESS) != 0 && errno != ENOENT;
}

}  // namespace

// ArchiveLockFolder.h; beside the other runtime folders.
CKRString LockFolderNotWritable(const CKRString& databaseDirectory)
{
    const CKRString path = RuntimeFolderPath(databaseDirectory, "lockDir");
    // An owner gets no exception here, unlike for the work folder: the constructor sets the mode
    // of the work folder only.
    return FolderNotWritable(path, false) ? path : CKRString();
}

std::vector<CKRString> RuntimeFoldersNotWritable(const CKRString& databaseDirectory)
{
    std::vector<CKRString> folders;
    const CKRString lockFolder = LockFolderNotWritable(databaseDirectory);
    if (!lockFolder.IsEmpty())
        folders.push_back(lockFolder);
    const CKRString workFolder = RuntimeFolderPath(databaseDirectory, "workDir");
    if (FolderNotWritable(workFolder, true))
        folders.push_back(workFolder);
    return folders;
}

// Prefers the work directory and falls back to the system's temporary directory when it is missing
// or not to be followed. Both results carry a trailing separator, so a file name can be appended
// directly.
CKRString CSCMArchiveObjMgr::getRetrievalDirectory() const
{
    if (kr_isdir(m_workDirectory, 'e') && !IsFolderNotFollowed(RuntimeFolderPath(m_databaseDirectory, "workDir")))
        return m_workDirectory;
    CKRString temporary;
    CKRFile::GetTempDirectoryPath(temporary);
    CKRFile::AddDirSeperator(temporary, '/');
    return temporary;
}

// Replaces both objects, so everything set on the old ones is lost, including the line ends from
// setDestinationFileFormat, which must be set again afterwards. The data object goes first because
// it was given the info object.
void CSCMArchiveObjMgr::startFreshFileObjects()
{
    delete m_dataFile;
    delete m_infoFile;
    m_dataFile = nullptr;
    m_infoFile = new CSCMArchiveInfoFile();
    m_dataFile = new CSCMArchiveDataFile(m_infoFile);
    m_clientDate = 0;
}

CSCMArchiveObjMgr::~CSCMArchiveObjMgr()
{
    releaseArchiveObjectLock();
    // Either pointer may be null after the default constructor, which delete accepts.
    delete m_dataFile;
    delete m_infoFile;
}

// An undetermined type (-1) or any other value outside the range gives 0, which no known type maps
// to.
short CSCMArchiveObjMgr::getSCMFileType(int archiveType)
{
    // Archive types 0..4 are SCM types 2..6.
    return archiveType >= kFileTypeASCII && archiveType <= kFileTypeUTF16 ? static_cast<short>(archiveType + 2) : 0;
}

short CSCMArchiveObjMgr::getSCMFileType() const
{
    return m_infoFile != nullptr ? getSCMFileType(m_infoFile->m_fileType) : 0;
}

void CSCMArchiveObjMgr::setDestinationFileFormat(int eolFormat)
{
    if (m_infoFile == nullptr)
        return;
    // 0..2 CR LF, LF, CR; 3..5 the same with an extra final line end.
    const bool known = eolFormat >= 0 && eolFormat <= 5;
    // The remainder picks the line end and the upper half adds the final one: 4 gives kind 1 (LF)
    // with an extra line end. An unknown format such as 7 falls back to CR LF without one.
    m_infoFile->m_lineEndKind = known ? eolFormat % 3 : 0;
    m_infoFile->m_extraLineEnd = known && eolFormat >= 3;
}

unsigned int CSCMArchiveObjMgr::getCurrentVersionCRC() const
{
    if (m_infoFile == nullptr)
        return 0;
    // ASCII and UTF-8 are compared by their text CRC, while UTF-16 counts with the binary types
    // and uses the CRC of the whole file. An undetermined type gives 0.
    switch (m_infoFile->m_fileType) {
    case kFileTypeASCII:
    case kFileTypeUTF8:
        return m_infoFile->m_textCRC;
    case kFileTypeBinary:
    case kFileTypeMacCombined:
    case kFileTypeUTF16:
        return m_infoFile->m_fileCRC;
    default:
        return 0;
    }
}

void CSCMArchiveObjMgr::addToPath(CKRString& path, const CKRString& part)
{
    // Exactly one separator ends up at the joint: "/db/" with "/a" and "/db" with "a" both give
    // "/db/a". If just one side has it, the parts are simply joined. An empty path counts as
    // having none, so "a" becomes "/a".
    const bool pathEnds = EndsWithSeparator(path);
    const bool partBegins = !part.IsEmpty() && BeginsWithSeparator(part);
    if (pathEnds && partBegins)
        path.TruncateAfterByte(path.GetLength() - 1);
    else if (!pathEnds && !partBegins)
        path += "/";
    path += part;
}

int CSCMArchiveObjMgr::buildFullArchivePathStrWithCheckForLinkFile(const CKRString& archiveDirectory,
                                                                   const CKRString& fileName, CKRString& path)
{
    // Cleared first, so that a target found for an earlier file cannot redirect this one.
    m_linkTarget.Empty();
    // The file name serves only this lookup and is not added to the result, which is a directory:
    // "/db" and "proj" give "/db/proj/". On an error the caller's path is left unchanged.
    const int resolved = verifyArchiveLinkFile(archiveDirectory, fileName, 0, 0);
    if (resolved != kArchiveOK)
        return resolved;
    path = m_databaseDirectory;
    addToPath(path, m_linkTarget.IsEmpty() ? archiveDirectory : m_linkTarget);
    if (path.IsEmpty() || path.GetSafeStringPtr()[path.GetLength() - 1] != '/')
        path += "/";
    return kArchiveOK;
}
