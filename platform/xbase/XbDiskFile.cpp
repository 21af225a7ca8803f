/*
 * Adds reads and writes at given offsets, locks and syncs to CKRFile, and holds the path helpers
 * for the files around a table. Each open call first closes what the object held and sets the new
 * name; the other methods then work on that one descriptor and report failure as false or 0.
 * Offsets are tested against the 31-bit limit before they are narrowed for the base class. The
 * free functions work on names instead, and those that inspect a path look at a symbolic link
 * itself, not at its target.
 */
#include "XbDiskFile.h"

#include "XbBytes.h"

#include "KRFileFaults.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

CKRString ToKRString(const std::string& text)
{
    return CKRString(CKRString::kConstructUTF8, text.data(), static_cast<unsigned int>(text.size()));
}

}  // namespace

CXbDiskFile::CXbDiskFile() : CKRFile(CKRString()) {}

// O_NOFOLLOW, here and in the two opens below, makes the call fail when the last part of the path
// is a symbolic link.
bool CXbDiskFile::OpenExisting(const std::string& path, bool writable)
{
    Close();
    m_fileName = ToKRString(path);
    return OpenWithFlags((writable ? O_RDWR : O_RDONLY) | O_NOFOLLOW);
}

// An existing file keeps its contents; a caller that wants it empty truncates it afterwards, as
// CreateLog does once it has the lock.
bool CXbDiskFile::OpenOrCreate(const std::string& path)
{
    Close();
    m_fileName = ToKRString(path);
    return OpenWithFlags(O_RDWR | O_CREAT | O_NOFOLLOW);
}

// O_EXCL makes the test for an existing name and the creation one step, so two creators cannot
// both succeed.
bool CXbDiskFile::CreateNew(const std::string& path)
{
    Close();
    m_fileName = ToKRString(path);
    return OpenWithFlags(O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW);
}

// All or nothing: true only when length bytes were read. When the file ends early the result is
// false with no error set, and out may be partly filled.
bool CXbDiskFile::ReadAt(uint64_t offset, void* out, uint32_t length)
{
    if (m_fd == kClosed || offset + length > xb::kMaxFileLength + 1)
        return false;
    auto* bytes = static_cast<char*>(out);
    uint32_t done = 0;
    while (done < length) {
        // A short read continues where it stopped: if 4096 bytes were asked for and 1000 came, the
        // next call asks for 3096 at offset + 1000. pread leaves the file position alone.
        const ssize_t got = ::pread(m_fd, bytes + done, length - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            if (got < 0)
                SetError(kFileErrno);
            return false;
        }
        done += static_cast<uint32_t>(got);
    }
    return true;
}

// The limit is tested first, so the cast loses nothing. Unlike ReadAt this moves the file
// position, and after a failure part of the data may already be in the file.
bool CXbDiskFile::WriteAt(uint64_t offset, const void* data, uint32_t length)
{
    if (offset + length > xb::kMaxFileLength || !SeekTo(static_cast<unsigned int>(offset)))
        return false;
    return Write(data, length) == static_cast<int>(length);
}

bool CXbDiskFile::Truncate(uint64_t length)
{
    return length <= xb::kMaxFileLength && SetLength(static_cast<unsigned int>(length));
}

bool CXbDiskFile::Sync()
{
    // The data and what reading it back needs (the length), not the times:
    // the kit's files only ever need their bytes to last.
    if (m_fd == kClosed)
        return false;
    // An injected fault skips the real sync and takes the same path as a failed one.
    if (CKRFileFaults::ShouldFail(CKRFileFaults::kSync, m_fileName.GetSafeStringPtr()) || ::fdatasync(m_fd) != 0) {
        SetError(kFileErrno);
        return false;
    }
    return true;
}

// 0 can also mean a closed file or a failed fstat, not just an empty file.
uint64_t CXbDiskFile::Size() const
{
    struct stat st {};
    if (m_fd == kClosed || ::fstat(m_fd, &st) != 0)
        return 0;
    return static_cast<uint64_t>(st.st_size);
}

// Does not wait: false when another holder has the lock. An open file description lock belongs to
// this open, not to the process, so a second open of the file in the same process conflicts too.
// The file must be open for writing.
bool CXbDiskFile::LockExclusive()
{
    if (!IsOpen())
        return false;
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    // Length 0 reaches to the end of the file, however far it grows.
    lock.l_len = 0;
    // The kernel refuses these locks unless l_pid is 0.
    lock.l_pid = 0;
    return ::fcntl(m_fd, F_OFD_SETLK, &lock) == 0;
}

unsigned int CXbDiskFile::Mode() const
{
    struct stat st {};
    if (m_fd == kClosed || ::fstat(m_fd, &st) != 0)
        return 0;
    return static_cast<unsigned int>(st.st_mode & 07777);
}

bool CXbDiskFile::SetMode(unsigned int mode)
{
    if (m_fd == kClosed || ::fchmod(m_fd, static_cast<mode_t>(mode & 07777)) != 0) {
        SetError(kFileErrno);
        return false;
    }
    return true;
}

// A file removed while open has a link count of 0: its descriptor still works, but the data goes
// with the last close.
bool CXbDiskFile::IsLinked() const
{
    struct stat st {};
    return m_fd != kClosed && ::fstat(m_fd, &st) == 0 && st.st_nlink > 0;
}

namespace xb {

// A symbolic link counts as existing even when its target does not.
bool PathExists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool IsRegularFile(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsSymbolicLink(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// A directory that cannot be opened gives an empty list, just like an empty one. The order is that
// of readdir, not sorted.
std::vector<std::string> NamesIn(const std::string& directory)
{
    std::vector<std::string> names;
    DIR* dir = ::opendir(directory.c_str());
    if (dir == nullptr)
        return names;
    while (const struct dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

// "t.dbf" gives ".", "/t.dbf" gives "/" and "/d/t.dbf" gives "/d".
std::string DirectoryOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string BaseName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Only the last extension goes: "a.b.dbf" gives "a.b".
std::string Stem(const std::string& path)
{
    const std::string name = BaseName(path);
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string WithExtension(const std::string& path, const char* ext)
{
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    // A dot in a directory name is no extension: "/d.old/t" with "fpt" becomes "/d.old/t.fpt".
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return (hasExtension ? path.substr(0, dot) : path) + "." + ext;
}

namespace {

std::vector<std::string> PartsOf(const std::string& path)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        // After the last slash find returns npos; min turns it into the path's end, and start then
        // steps past it and ends the loop.
        const size_t slash = std::min(path.find('/', start), path.size());
        if (slash > start)
            parts.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
}

}  // namespace

// Works on the text alone, so both paths must start from the same place. From "/d/x" to "/d/y/m"
// one part is common, which leaves one "../" and then "y/m".
std::string RelativePath(const std::string& fromDirectory, const std::string& path)
{
    const std::vector<std::string> from = PartsOf(fromDirectory);
    const std::vector<std::string> to = PartsOf(path);
    size_t common = 0;
    // The + 1 keeps the last part of path, the file name, out of the common run, so the way is not
    // empty.
    while (common < from.size() && common + 1 < to.size() && from[common] == to[common])
        ++common;
    std::string way;
    for (size_t i = common; i < from.size(); ++i)
        way += "../";
    for (size_t i = common; i < to.size(); ++i)
        way += (i > common ? "/" : "") + to[i];
    return way;
}

// Undoes RelativePath: "/d/x" with "../y/m" gives "/d/x/../y/m", and the system resolves the dots
// when the path is used.
std::string ResolvePath(const std::string& directory, const std::string& way)
{
    if (!way.empty() && way[0] == '/')
        return way;
    return (directory == "/" ? std::string() : directory) + "/" + way;
}

// Device and inode together identify a file, so two hard links to it match. False when either path
// cannot be examined.
bool SameFile(const std::string& a, const std::string& b)
{
    struct stat first {};
    struct stat second {};
    return ::lstat(a.c_str(), &first) == 0 && ::lstat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

// Makes a name's creation, renaming or removal last; syncing the file itself does not cover its
// directory entry.
bool SyncDirectoryOf(const std::string& path)
{
    // CKRFile opens regular files only; a directory is synced through its
    // own descriptor, past the same fault seam.
    const std::string directory = DirectoryOf(path);
    if (CKRFileFaults::ShouldFail(CKRFileFaults::kSync, directory.c_str()))
        return false;
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    const int error = errno;  // the reason, past the close
    ::close(fd);
    errno = error;
    return ok;
}

bool RemoveFile(const std::string& path)
{
    CKRFile file(ToKRString(path));
    // A file that is already gone counts as removed, so clean-up can be repeated.
    return file.Remove() || errno == ENOENT;
}

bool ReplaceFile(const std::string& path, const std::string& bytes, std::string& error, const std::string& setAside)
{
    CKRFile::ReplaceOptions options;
    // A new table file is its owner's alone: the tables hold secrets.
    options.newFileMode = 0600;
    // The option points into setAside, which outlives the call; an empty name asks for no
    // savepoint.
    options.savepointPath = setAside.empty() ? nullptr : setAside.c_str();
    CKRFile::ReplaceOutcome outcome;
    const bool ok = CKRFile::ReplaceContentsSafely(ToKRString(path), bytes.data(),
                                                   static_cast<unsigned int>(bytes.size()), options, outcome);
    if (!ok)
        error = outcome.errorText.GetSafeStringPtr();
    return ok;
}

// True also when there is no cut savepoint to finish; false only when one was found and finishing
// it failed.
bool FinishCutSetAside(const std::string& path, const std::string& setAside)
{
    CKRFile::CutSavepoint cut;
    CKRString reason;
    return !CKRFile::FindCutSavepoint(ToKRString(path), ToKRString(setAside), cut) ||
           CKRFile::FinishCutSavepoint(cut, reason);
}

bool IsReplaceTemporaryOf(const std::string& name, const std::string& fileName)
{
    // mkstemp's six characters after "~".
    return name.size() == fileName.size() + 8 && name.compare(0, fileName.size(), fileName) == 0 &&
           name.compare(fileName.size(), 2, ".~") == 0;
}

}  // namespace xb
