// CKRFile::ReplaceContentsSafely: the one way a stored file is replaced
// (database frames, event file rewrites, the unique-name file, the
// configuration files). Its guarantees are listed in KRFile.h.
#include "KRFile.h"

#include "KRFileFaults.h"
#include "KRFileSavepoint.h"
#include "KRFileSystem.h"
#include "KRLogFront.h"

#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int kMaxLinkHops = 40;

CKRString FromBytes(const std::string& bytes)
{
    return CKRString(CKRString::kConstructUTF8, bytes.data(), static_cast<unsigned int>(bytes.size()));
}

std::string DirectoryPart(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// The file a path finally names: symbolic links followed, a relative link
// taken from its link's folder. False (errno ELOOP) for a loop.
bool FollowLinks(const std::string& path, std::string& target)
{
    target = path;
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        struct stat status {};
        if (::lstat(target.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
            return true;
        char link[PATH_MAX];
        const ssize_t length = ::readlink(target.c_str(), link, sizeof link);
        if (length <= 0 || static_cast<size_t>(length) >= sizeof link)
            return true;  // unreadable link: replaced as it stands
        const std::string next(link, static_cast<size_t>(length));
        target = next[0] == '/' ? next : DirectoryPart(target) + "/" + next;
    }
    errno = ELOOP;
    return false;
}

std::string SiblingName(const std::string& target, const char* ending, const char* suffix)
{
    std::string name = target;
    const size_t cut = strlen(ending);
    if (cut > 0 && name.size() >= cut && name.compare(name.size() - cut, cut, ending) == 0)
        name.resize(name.size() - cut);
    return name + suffix;
}

mode_t DefaultCreationMode()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

bool PathExists(const std::string& path)
{
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

bool IsSymbolicLink(const std::string& path)
{
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

// The reason given for a path refused because it is a symbolic link.
const char* const kLinkRefused = "is a symbolic link (a stored file is read through it but never written)";

// The reasons given for an in-place rewrite that is refused.
const char* const kInPlaceLinkRefused =
    "is a symbolic link, and its folder takes no new file (a file is rewritten in place only under its own name)";
const char* const kInPlaceNamesRefused =
    "has another name as well, or is no regular file, and its folder takes no new file (rewriting it in place "
    "would change the other name too)";

// A directory sync makes the renames in it last; a failure loses nothing
// already written, and is noted for the callers whose next step relies on
// the rename lasting.
void SyncDirectory(const std::string& directory, CKRFile::ReplaceOutcome& outcome)
{
    if (!kr_syncdir(FromBytes(directory)))
        outcome.folderSyncError = CKRString(strerror(errno));
}

// Makes the savepoint the options ask for and renames fresh over target,
// then syncs the folder. False with errno set when a step failed; the
// target and its savepoint are then unchanged and failedFile names the
// file of that step.
bool PutInPlace(const std::string& target, const std::string& fresh, bool hadFile,
                const CKRFile::ReplaceOptions& options, CKRFile::ReplaceOutcome& outcome, std::string& failedFile)
{
    std::string savepoint;
    if (options.savepointPath != nullptr)
        savepoint = options.savepointPath;
    else if (options.savepointSuffix != nullptr)
        savepoint = SiblingName(target, options.ending, options.savepointSuffix);
    if (!savepoint.empty() && hadFile) {
        if (!krsavepoint::PutInPlaceKeeping(target, fresh, savepoint, outcome, failedFile))
            return false;
    } else if (CKRFileFaults::ShouldFail(CKRFileFaults::kRename, target.c_str()) ||
               ::rename(fresh.c_str(), target.c_str()) != 0) {
        failedFile = fresh;
        return false;
    }
    if (!options.syncLater)
        SyncDirectory(DirectoryPart(target), outcome);
    return true;
}

}  // namespace

void CKRFile::ReplaceOutcome::Report(int preparationLevel,
                                     const std::function<void(int, const CKRFile&)>& report) const
{
    if (!savepointError.IsEmpty()) {
        CKRFile waiting(waitingSavepoint);
        waiting.m_errorText = "the old file could not take the name of its savepoint (";
        waiting.m_errorText += savepointError;
        waiting.m_errorText += "): it waits under this name until the next run puts it there ";
        report(kLogLevelUnresolvedProblem, waiting);
    }
    if (failure == kNoFailure)
        return;
    CKRFile failed(failedPath);
    failed.m_errorText = errorText;
    report(failure == kNewContentFailed ? preparationLevel : 1, failed);
}

bool CKRFile::ReplaceContentsSafely(const CKRString& path, const void* data, unsigned int length,
                                    const ReplaceOptions& options, ReplaceOutcome& outcome)
{
    outcome = ReplaceOutcome();
    auto fail = [&outcome](ReplaceOutcome::Failure failure, const std::string& file, const CKRString& reason) {
        outcome.failure = failure;
        outcome.failedPath = FromBytes(file);
        outcome.errorText = reason;
        return false;
    };

    std::string target;
    if (options.refuseLinks && IsSymbolicLink(path.GetSafeStringPtr()))
        return fail(ReplaceOutcome::kNewContentFailed, path.GetSafeStringPtr(), CKRString(kLinkRefused));
    if (!FollowLinks(path.GetSafeStringPtr(), target))
        return fail(ReplaceOutcome::kNewContentFailed, path.GetSafeStringPtr(), CKRString(strerror(errno)));
    outcome.target = FromBytes(target);
    struct stat old {};
    const bool hadFile = ::stat(target.c_str(), &old) == 0;

    // Rewrites the target where it stands: the last resort of a caller
    // whose folder takes no new file. Only a regular file with no other
    // name: a write through a symbolic link, or into a file that a
    // savepoint, a set-aside copy or a link from elsewhere also names,
    // would change what those names hold too. Such a rewrite is refused
    // and the old file stays as it is.
    auto rewriteInPlace = [&]() {
        if (IsSymbolicLink(path.GetSafeStringPtr()))
            return fail(ReplaceOutcome::kPutInPlaceFailed, path.GetSafeStringPtr(), CKRString(kInPlaceLinkRefused));
        CKRFile file(outcome.target);
        if (!file.OpenWithFlags(O_WRONLY | O_NOFOLLOW))
            return fail(ReplaceOutcome::kPutInPlaceFailed, target, file.m_errorText);
        struct stat opened {};
        if (::fstat(file.m_fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_nlink != 1) {
            file.Close();
            return fail(ReplaceOutcome::kPutInPlaceFailed, target, CKRString(kInPlaceNamesRefused));
        }
        const bool ok = (length == 0 || file.Write(data, length) == static_cast<int>(length)) &&
                        file.SetLength(length) && file.Flush() == 0;
        if (!ok)
            return fail(ReplaceOutcome::kPutInPlaceFailed, target, file.m_errorText);
        outcome.rewroteInPlace = true;
        unsigned int crc = 0xFFFFFFFF;
        outcome.crc = baseCRC32(static_cast<const char*>(data), static_cast<int>(length), crc);
        return true;
    };

    // The temporary sibling: the caller's name (a leftover of a crash is
    // removed first) or a unique one.
    std::string temporaryName;
    CKRFile temporary{CKRString()};
    bool created;
    if (options.temporarySuffix != nullptr) {
        temporaryName = SiblingName(target, options.ending, options.temporarySuffix);
        temporary.m_fileName = FromBytes(temporaryName);
        if (PathExists(temporaryName))
            kr_remove(temporary.m_fileName);
        created = temporary.OpenWithFlags(O_WRONLY | O_CREAT | O_EXCL);
    } else {
        temporaryName = target + ".~XXXXXX";
        temporary.m_fileName = FromBytes(temporaryName);
        created = !CKRFileFaults::ShouldFail(CKRFileFaults::kOpenForWrite, temporaryName.c_str());
        if (created) {
            const int fd = ::mkstemp(temporaryName.data());
            created = fd >= 0;
            if (created) {
                temporary.m_fileName = FromBytes(temporaryName);
                temporary.m_fd = fd;
            }
        }
        if (!created)
            temporary.SetError(kFileErrno);
    }
    if (!created) {
        if (options.rewriteInPlaceWhenNoSibling && hadFile)
            return rewriteInPlace();
        return fail(ReplaceOutcome::kNewContentFailed, temporaryName, temporary.m_errorText);
    }

    auto abandon = [&](ReplaceOutcome::Failure failure, const CKRString& reason) {
        const CKRString keptReason(reason);
        temporary.Remove();
        return fail(failure, temporaryName, keptReason);
    };
    const mode_t newMode = options.newFileMode != 0 ? static_cast<mode_t>(options.newFileMode & 07777)
                                                    : DefaultCreationMode();
    if (::fchmod(temporary.m_fd, hadFile ? (old.st_mode & 07777) : newMode) != 0) {
        temporary.SetError(kFileErrno);
        return abandon(ReplaceOutcome::kNewContentFailed, temporary.m_errorText);
    }
    struct stat made {};
    if (hadFile && ::fstat(temporary.m_fd, &made) == 0 && (made.st_uid != old.st_uid || made.st_gid != old.st_gid) &&
        ::fchown(temporary.m_fd, old.st_uid, old.st_gid) != 0) {
        temporary.SetError(kFileErrno);
        const CKRString reason = temporary.m_errorText;
        if (options.rewriteInPlaceWhenNoSibling) {
            temporary.Remove();
            return rewriteInPlace();
        }
        return abandon(ReplaceOutcome::kNewContentFailed, reason);
    }
    if (length > 0 && temporary.Write(data, length) != static_cast<int>(length))
        return abandon(ReplaceOutcome::kNewContentFailed, temporary.m_errorText);
    if (!options.syncLater && temporary.Flush() != 0)
        return abandon(ReplaceOutcome::kNewContentFailed, temporary.m_errorText);
    temporary.Close();

    std::string failedFile;
    if (!PutInPlace(target, temporaryName, hadFile, options, outcome, failedFile)) {
        temporary.SetError(kFileErrno);
        const CKRString reason = temporary.m_errorText;
        temporary.Remove();
        return fail(ReplaceOutcome::kPutInPlaceFailed, failedFile, reason);
    }
    unsigned int crc = 0xFFFFFFFF;
    outcome.crc = baseCRC32(static_cast<const char*>(data), static_cast<int>(length), crc);
    return true;
}

bool CKRFile::ReplaceContentsSafely(const CKRString& path, const void* data, unsigned int length,
                                    CKRString& errorText)
{
    ReplaceOutcome outcome;
    if (ReplaceContentsSafely(path, data, length, ReplaceOptions(), outcome))
        return true;
    errorText = outcome.errorText;
    return false;
}

bool CKRFile::ReplaceContentsSafely(const CKRString& path, const CKRString& prepared, const ReplaceOptions& options,
                                    ReplaceOutcome& outcome)
{
    outcome = ReplaceOutcome();
    auto fail = [&outcome](ReplaceOutcome::Failure failure, const std::string& file, int error) {
        outcome.failure = failure;
        outcome.failedPath = FromBytes(file);
        outcome.errorText = CKRString(strerror(error));
        return false;
    };
    std::string target;
    if (options.refuseLinks && IsSymbolicLink(path.GetSafeStringPtr())) {
        outcome.failure = ReplaceOutcome::kNewContentFailed;
        outcome.failedPath = path;
        outcome.errorText = CKRString(kLinkRefused);
        return false;
    }
    if (!FollowLinks(path.GetSafeStringPtr(), target))
        return fail(ReplaceOutcome::kNewContentFailed, path.GetSafeStringPtr(), errno);
    outcome.target = FromBytes(target);
    struct stat old {};
    const bool hadFile = ::stat(target.c_str(), &old) == 0;
    const std::string fresh(prepared.GetSafeStringPtr(), prepared.GetLength());

    // The prepared content gets the old file's mode and owner and reaches
    // the disk before it takes the old file's name.
    CKRFile file(prepared);
    if (!file.OpenWithFlags(O_RDONLY))
        return fail(ReplaceOutcome::kNewContentFailed, fresh, errno);
    struct stat made {};
    bool ok = true;
    if (hadFile) {
        ok = ::fchmod(file.m_fd, old.st_mode & 07777) == 0 && ::fstat(file.m_fd, &made) == 0 &&
             ((made.st_uid == old.st_uid && made.st_gid == old.st_gid) ||
              ::fchown(file.m_fd, old.st_uid, old.st_gid) == 0);
    }
    const int error = errno;
    if (!ok || (!options.syncLater && file.Flush() != 0)) {
        const int reason = ok ? errno : error;
        file.Close();
        return fail(ReplaceOutcome::kNewContentFailed, fresh, reason);
    }
    file.Close();

    std::string failedFile;
    if (!PutInPlace(target, fresh, hadFile, options, outcome, failedFile))
        return fail(ReplaceOutcome::kPutInPlaceFailed, failedFile, errno);
    return true;
}
