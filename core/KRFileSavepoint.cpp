// The savepoints CKRFile::ReplaceContentsSafely keeps: made by a second
// name or a synced copy, an older one kept until the new content stands,
// and what a replacement cut short left of them found and finished.
#include "KRFileSavepoint.h"

#include "KRFileFaults.h"
#include "KRFileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr char kWaitingSuffix[] = ".~sp";  // the old file, waiting for the older savepoint to make room
constexpr char kCopySuffix[] = ".~cp";     // a copy of the old file being made, where no second name can be
constexpr size_t kSuffixLength = sizeof kWaitingSuffix - 1;
constexpr unsigned int kCopyBlock = 128 * 1024;

std::string Bytes(const CKRString& text)
{
    return std::string(text.GetSafeStringPtr(), text.GetLength());
}

CKRString FromBytes(const std::string& bytes)
{
    return CKRString(CKRString::kConstructUTF8, bytes.data(), static_cast<unsigned int>(bytes.size()));
}

bool EndsWith(const std::string& text, const char* end)
{
    const size_t length = strlen(end);
    return text.size() >= length && text.compare(text.size() - length, length, end) == 0;
}

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// The name is gone (or was never there); false with errno set when an
// unlink failed.
bool RemoveName(const std::string& path)
{
    if (CKRFileFaults::ShouldFail(CKRFileFaults::kUnlink, path.c_str()))
        return false;
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

bool RenameName(const std::string& from, const std::string& to)
{
    return !CKRFileFaults::ShouldFail(CKRFileFaults::kRename, to.c_str()) && ::rename(from.c_str(), to.c_str()) == 0;
}

bool SameFile(const std::string& a, const std::string& b)
{
    struct stat first {}, second {};
    return ::lstat(a.c_str(), &first) == 0 && ::lstat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

// Puts the file from in place of to. rename(2) does nothing when both are
// names of one file: from then goes, to holds the bytes already.
bool RenameOver(const std::string& from, const std::string& to)
{
    if (SameFile(from, to))
        return RemoveName(from);
    return RenameName(from, to);
}

bool IsRegular(const std::string& path, struct stat& status)
{
    return ::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// Whether the files a and b hold the same bytes; false with the reason in
// errorText when one of them cannot be read.
bool SameBytes(const std::string& a, const std::string& b, bool& same, CKRString& errorText)
{
    if (SameFile(a, b)) {
        same = true;
        return true;
    }
    CKRFile one(FromBytes(a)), other(FromBytes(b));
    if (!one.OpenReadOnly()) {
        errorText = one.m_errorText;
        return false;
    }
    if (!other.OpenReadOnly()) {
        errorText = other.m_errorText;
        return false;
    }
    same = one.GetLength() == other.GetLength();
    std::unique_ptr<char[]> blocks(new (std::nothrow) char[2 * kCopyBlock]);
    if (!blocks) {
        errorText = CKRString(strerror(ENOMEM));
        return false;
    }
    while (same) {
        const int got = one.Read(blocks.get(), kCopyBlock);
        const int gotOther = got > 0 ? other.Read(blocks.get() + kCopyBlock, static_cast<unsigned int>(got)) : 0;
        if (got < 0 || gotOther < 0) {
            errorText = got < 0 ? one.m_errorText : other.m_errorText;
            return false;
        }
        if (got == 0)
            break;
        same = gotOther == got && memcmp(blocks.get(), blocks.get() + kCopyBlock, static_cast<size_t>(got)) == 0;
    }
    return true;
}

// Gives file the second name `name` (which must not exist): a hard link,
// or where none can be made a synced copy, written under copyName and
// renamed, so that name never holds part of it. False with errno set.
bool MakeSecondName(const std::string& file, const std::string& name, const std::string& copyName)
{
    if (!CKRFileFaults::ShouldFail(CKRFileFaults::kLink, name.c_str()) && ::link(file.c_str(), name.c_str()) == 0)
        return true;
    int error = errno;
    if (error == EEXIST || (error == ENOENT && ::access(file.c_str(), F_OK) != 0))
        return false;
    // A file system without hard links (EPERM), or a link that failed.
    bool made = RemoveName(copyName) && CKRFile::WriteSyncedCopy(FromBytes(file), FromBytes(copyName));
    made = made && RenameName(copyName, name);
    if (!made) {
        error = errno;
        RemoveName(copyName);
        errno = error;
    }
    return made;
}

}  // namespace

bool CKRFile::MakeSecondName(const CKRString& file, const CKRString& name)
{
    return ::MakeSecondName(Bytes(file), Bytes(name), Bytes(name) + kCopySuffix);
}

CKRString CKRFile::WaitingSavepointName(const CKRString& savepoint)
{
    CKRString name(savepoint);
    name += kWaitingSuffix;
    return name;
}

bool CKRFile::WriteSyncedCopy(const CKRString& from, const CKRString& to)
{
    CKRFile source(from);
    struct stat status {};
    if (!source.OpenReadOnly() || !source.GetOpenFileStatus(status))
        return false;
    CKRFile copy(to);
    if (!copy.OpenWithFlags(O_WRONLY | O_CREAT | O_EXCL))
        return false;
    struct stat made {};
    bool ok = ::fchmod(copy.m_fd, status.st_mode & 07777) == 0 && ::fstat(copy.m_fd, &made) == 0 &&
              ((made.st_uid == status.st_uid && made.st_gid == status.st_gid) ||
               ::fchown(copy.m_fd, status.st_uid, status.st_gid) == 0);
    std::unique_ptr<char[]> block(new (std::nothrow) char[kCopyBlock]);
    if (ok && !block) {
        errno = ENOMEM;
        ok = false;
    }
    // Extent by extent: the holes of a sparse file (a data file padded past
    // 4 GiB) stay holes and cost nothing to copy.
    const off_t length = status.st_size;
    for (off_t position = 0; ok && position < length;) {
        off_t data = ::lseek(source.m_fd, position, SEEK_DATA);
        if (data < 0 && errno == ENXIO)
            break;  // only a hole is left
        if (data < 0 || data > length)
            data = position;  // holes not told: every byte is copied
        off_t hole = ::lseek(source.m_fd, data, SEEK_HOLE);
        if (hole < 0 || hole > length)
            hole = length;
        for (off_t at = data; ok && at < hole;) {
            const unsigned int want = static_cast<unsigned int>(std::min<off_t>(hole - at, kCopyBlock));
            const ssize_t got = ::pread(source.m_fd, block.get(), want, at);
            ok = got > 0 && copy.SeekToOffset(static_cast<uint64_t>(at)) &&
                 copy.Write(block.get(), static_cast<unsigned int>(got)) == static_cast<int>(got);
            if (got == 0)
                errno = EIO;  // the file grew shorter while it was copied
            at += got > 0 ? got : 0;
        }
        position = hole;
    }
    ok = ok && !CKRFileFaults::ShouldFail(CKRFileFaults::kWrite, to.GetSafeStringPtr()) &&
         ::ftruncate(copy.m_fd, length) == 0 && copy.Flush() == 0;
    const int error = errno;
    copy.Close();
    source.Close();
    errno = error;
    return ok;
}

bool CKRFile::FindCutSavepoint(const CKRString& target, const CKRString& savepoint, CutSavepoint& cut)
{
    const std::string targetPath = Bytes(target);
    const std::string waiting = Bytes(savepoint) + kWaitingSuffix;
    const std::string copy = Bytes(savepoint) + kCopySuffix;
    struct stat status {};
    const bool targetThere = ::lstat(targetPath.c_str(), &status) == 0;
    if (targetThere && !S_ISREG(status.st_mode))
        return false;  // not a file this routine replaced
    cut = CutSavepoint();
    cut.savepoint = savepoint;
    cut.target = target;
    if (IsRegular(waiting, status)) {
        cut.left = FromBytes(waiting);
        // The swap happened when the target no longer holds the waiting
        // file's bytes. A target that is gone had the waiting file as its
        // newest state: that becomes its savepoint.
        bool same = false;
        cut.replaced = !targetThere || (SameBytes(targetPath, waiting, same, cut.cannotRead) && !same);
        return true;
    }
    if (IsRegular(copy, status)) {
        cut.left = FromBytes(copy);  // never renamed into place: never the only copy of anything
        return true;
    }
    return false;
}

std::vector<CKRFile::CutSavepoint> CKRFile::FindCutSavepoints(const CKRString& folder,
                                                              const std::vector<SavepointNaming>& namings)
{
    std::vector<CutSavepoint> found;
    const std::string directory = Bytes(folder);
    DIR* dir = ::opendir(directory.c_str());
    if (dir == nullptr)
        return found;
    std::vector<std::string> savepoints;
    while (const struct dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (EndsWith(name, kWaitingSuffix) || EndsWith(name, kCopySuffix))
            savepoints.push_back(name.substr(0, name.size() - kSuffixLength));
    }
    ::closedir(dir);
    std::sort(savepoints.begin(), savepoints.end());
    savepoints.erase(std::unique(savepoints.begin(), savepoints.end()), savepoints.end());
    const std::string prefix = directory.empty() || directory.back() == '/' ? directory : directory + "/";
    for (const std::string& savepoint : savepoints) {
        const auto naming = std::find_if(namings.begin(), namings.end(), [&](const SavepointNaming& one) {
            return savepoint.size() > strlen(one.suffix) && EndsWith(savepoint, one.suffix);
        });
        if (naming == namings.end())
            continue;
        const std::string target = savepoint.substr(0, savepoint.size() - strlen(naming->suffix)) + naming->ending;
        // A waiting savepoint and a copy of one name: the waiting one first,
        // the copy when it is finished.
        CutSavepoint cut;
        if (FindCutSavepoint(FromBytes(prefix + target), FromBytes(prefix + savepoint), cut))
            found.push_back(cut);
    }
    return found;
}

bool CKRFile::FinishCutSavepoint(const CutSavepoint& cut, CKRString& errorText)
{
    if (!cut.cannotRead.IsEmpty()) {
        errorText = cut.cannotRead;
        errno = EIO;
        return false;
    }
    const std::string left = Bytes(cut.left);
    const bool done = cut.replaced ? RenameOver(left, Bytes(cut.savepoint)) : RemoveName(left);
    if (!done) {
        const int error = errno;
        errorText = CKRString(strerror(error));
        errno = error;
        return false;
    }
    if (cut.replaced)
        kr_syncdir(FromBytes(FolderOf(left)));  // a rename a crash takes back is found again
    return true;
}

namespace krsavepoint {

bool PutInPlaceKeeping(const std::string& target, const std::string& fresh, const std::string& savepoint,
                       CKRFile::ReplaceOutcome& outcome, std::string& failedFile)
{
    // What an earlier replacement of this file that a crash cut short left
    // is finished first: its names are the ones this one uses.
    for (int round = 0; round < 2; ++round) {
        CKRFile::CutSavepoint cut;
        CKRString reason;
        if (!CKRFile::FindCutSavepoint(FromBytes(target), FromBytes(savepoint), cut))
            break;
        if (!CKRFile::FinishCutSavepoint(cut, reason)) {
            failedFile = Bytes(cut.left);
            return false;
        }
    }
    // An older savepoint that holds bytes stays until the new content
    // stands; an empty one or a symbolic link holds nothing to keep. One
    // that is the file itself under a second name (left by a replacement a
    // crash ended after its link) is the savepoint the swap leaves.
    struct stat older {};
    bool keepOlder = false;
    if (SameFile(target, savepoint)) {
        if (!RenameName(fresh, target)) {
            failedFile = fresh;
            return false;
        }
        return true;
    }
    if (::lstat(savepoint.c_str(), &older) == 0) {
        keepOlder = S_ISREG(older.st_mode) && older.st_size > 0;
        if (!keepOlder && !S_ISREG(older.st_mode) && !S_ISLNK(older.st_mode)) {
            errno = EEXIST;  // a folder or a device takes the name
            failedFile = savepoint;
            return false;
        }
        if (!keepOlder && !RemoveName(savepoint)) {
            failedFile = savepoint;
            return false;
        }
    }
    const std::string second = keepOlder ? savepoint + kWaitingSuffix : savepoint;
    bool kept = MakeSecondName(target, second, savepoint + kCopySuffix);
    if (!kept) {
        // The old file gone already leaves nothing to keep.
        if (errno != ENOENT || ::access(target.c_str(), F_OK) == 0) {
            failedFile = second;
            return false;
        }
    }
    if (!RenameName(fresh, target)) {
        const int error = errno;
        if (kept)
            RemoveName(second);  // a second name of the unchanged file; a crash here leaves it to the next run
        errno = error;
        failedFile = fresh;
        return false;
    }
    if (kept && keepOlder && !RenameOver(second, savepoint)) {
        outcome.savepointError = CKRString(strerror(errno));
        outcome.waitingSavepoint = FromBytes(second);
    }
    return true;
}

}  // namespace krsavepoint
