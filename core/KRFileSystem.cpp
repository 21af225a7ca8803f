/*
 * Turns CKRString paths into POSIX calls and hands back success or failure, with the reason left
 * in errno; several functions save errno around closing or logging so that the first cause reaches
 * the caller. The larger pieces are a depth-first removal working on descriptors, a copy that
 * compares the two open files before it truncates, and two directory scans. The extended scan
 * moves the whole process into the scanned directory, so relative paths mean something else until
 * its handle is gone. The shared state is one fault hook behind a mutex, asked before directories
 * are made and files are renamed, removed or copied.
 */
#include "KRFileSystem.h"

#include "KRFileFaults.h"

#include "KRLogFront.h"
#include "VKDateTime.h"

#include <fcntl.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// The pointer belongs to the path object: callers here use it at once or copy it into a
// std::string, and none keeps it.
const char* P(const CKRString& path)
{
    return path.GetSafeStringPtr();
}

// A name or path from the system, kept as the bytes it is.
void SetBytes(CKRString& out, const char* bytes)
{
    out = CKRString(CKRString::kConstructUTF8, bytes, 0xFFFFFFFF);
}

// A function-local static is built on first use, under the language's own locking, so a hook can
// be installed even while other static objects are still being constructed.
std::mutex& HookMutex()
{
    static std::mutex m;
    return m;
}

// Touch the returned reference only with HookMutex held, as Injected and kr_SetFileSystemFaultHook
// do.
KRFileSystemFaultHook& Hook()
{
    static KRFileSystemFaultHook hook;
    return hook;
}

// True when the test hook asks this operation to fail; errno is then set.
bool Injected(const char* operation, const char* path)
{
    KRFileSystemFaultHook hook;
    {
        // The hook is copied under the lock and called after it is released. A hook may therefore
        // install another hook itself; with the lock still held that would deadlock, since
        // std::mutex is not recursive.
        std::lock_guard<std::mutex> lock(HookMutex());
        hook = Hook();
    }
    if (!hook)
        return false;
    int error = hook(operation, path);
    if (error == 0)
        return false;
    errno = error;
    return true;
}

// The empty test must come first, because back() on an empty string is undefined.
bool EndsWithSlash(const std::string& s)
{
    return !s.empty() && s.back() == '/';
}

// Each level keeps one directory stream open and one stack frame alive, so the cap bounds both.
// The start directory is level 0; a subdirectory met at level 256 ends the walk with ELOOP.
constexpr int kMaxRemoveDepth = 256;

// Removes everything inside the open directory `dirFd` (which it closes),
// never following a symbolic link and never leaving the tree.
bool RemoveContents(int dirFd, int depth)
{
    // On success the stream takes over dirFd and closedir releases it; on failure the descriptor
    // is still ours and has to be closed here.
    DIR* dir = fdopendir(dirFd);
    if (!dir) {
        close(dirFd);
        return false;
    }
    bool ok = true;
    while (ok) {
        // readdir returns null both at the end and on an error. Clearing errno before each call is
        // what tells the two apart.
        errno = 0;
        struct dirent* entry = readdir(dir);
        if (!entry) {
            ok = errno == 0;
            break;
        }
        // Without this skip, ".." would be opened as a subdirectory and the walk would climb out
        // of the tree.
        if (kr_isdotordotdot(entry->d_name))
            continue;
        struct stat st {};
        // The status is that of the entry itself, so a link to a directory takes the unlink branch
        // and its target stays untouched.
        if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            ok = false;
            break;
        }
        if (S_ISDIR(st.st_mode)) {
            if (depth >= kMaxRemoveDepth) {
                errno = ELOOP;
                ok = false;
                break;
            }
            // O_NOFOLLOW repeats the link test at the open: an entry swapped for a link since its
            // status was read makes openat fail.
            int sub = openat(dirfd(dir), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            // The order matters: a directory can be removed only once it is empty. The recursive
            // call closes sub whatever its result, so nothing is left to close here.
            ok = sub >= 0 && RemoveContents(sub, depth + 1) &&
                 unlinkat(dirfd(dir), entry->d_name, AT_REMOVEDIR) == 0;
        } else {
            // The hook receives the bare entry name here, not the full path, unlike in kr_remove.
            ok = !Injected("remove", entry->d_name) && unlinkat(dirfd(dir), entry->d_name, 0) == 0;
        }
    }
    int saved = errno;
    closedir(dir);
    errno = saved;
    return ok;
}

}  // namespace

// Runs both for a normal close and when kr_startscandirExt gives up halfway, so each step tests
// whether its part was set up. errno is kept because in the second case it carries the reason for
// the null result. The saved descriptor is closed only after fchdir has used it.
kr_scandirExtHandle::~kr_scandirExtHandle()
{
    int saved = errno;
    if (m_pDir)
        closedir(m_pDir);
    if (m_bChangedDirectory) {
        bool restored = m_nSavedDirectoryFd >= 0 && fchdir(m_nSavedDirectoryFd) == 0;
        if (!restored && !m_strSavedDirectory.IsEmpty() && chdir(P(m_strSavedDirectory)) != 0) {
            // Nothing more can be done; the caller's next relative path fails.
        }
    }
    if (m_nSavedDirectoryFd >= 0)
        close(m_nSavedDirectoryFd);
    errno = saved;
}

// An empty hook switches the seam off. Since Injected works on a copy, a call already running in
// another thread may still use the old hook after this returns.
KRFileSystemFaultHook kr_SetFileSystemFaultHook(KRFileSystemFaultHook hook)
{
    std::lock_guard<std::mutex> lock(HookMutex());
    return std::exchange(Hook(), std::move(hook));
}

bool kr_access(const CKRString& path, char mode, struct stat* status)
{
    if (status && stat(P(path), status) != 0)
        return false;
    int how = F_OK;
    switch (mode) {
    case 'r':
    case 'R':
        how = R_OK;
        break;
    case 'w':
    case 'W':
        how = W_OK;
        break;
    case 'x':
    case 'X':
        how = X_OK;
        break;
    default:
        // A path whose status was just read exists: no second call.
        if (status)
            return true;
        break;
    }
    // access() judges by the real user and group ids, so a process running under other effective
    // ids can get an answer that differs from what open() does.
    return access(P(path), how) == 0;
}

int kr_stat(const CKRString& path, struct stat* status)
{
    // Callers that only want to know whether the path can be read may pass null; stat() still
    // needs somewhere to write.
    struct stat ignored {};
    return stat(P(path), status ? status : &ignored);
}

// The status follows links, so a link to a directory counts as a directory here, unlike in the
// extended scan.
bool kr_isdir(const CKRString& path, char mode)
{
    struct stat st {};
    return kr_access(path, mode, &st) && S_ISDIR(st.st_mode);
}

bool kr_isfile(const CKRString& path, char mode)
{
    struct stat st {};
    return kr_access(path, mode, &st) && S_ISREG(st.st_mode);
}

bool kr_isfullpath(const CKRString& path)
{
    return P(path)[0] == '/';
}

bool kr_isdirempty(const CKRString& path)
{
    DIR* dir = opendir(P(path));
    if (!dir)
        return true;
    bool empty = true;
    while (struct dirent* entry = readdir(dir)) {
        // The first real entry settles the answer, so a full directory need not be read to its
        // end.
        if (!kr_isdotordotdot(entry->d_name)) {
            empty = false;
            break;
        }
    }
    closedir(dir);
    return empty;
}

// Looks at the mode bits alone, not at who asks: 0444 & 0222 is 0 and gives true, 0644 & 0222 is
// 0200 and gives false. A path without a readable status gives false.
bool kr_is_chmod_readonly(const CKRString& path)
{
    struct stat st {};
    return stat(P(path), &st) == 0 && (st.st_mode & 0222) == 0;
}

bool kr_stat_getmodifiedtime(const CKRString& path, CVKDateTime& modified)
{
    struct stat st {};
    // On failure the date-time passed in keeps its old value.
    if (!kr_access(path, 'r', &st))
        return false;
    modified.SetDateTimeFromSeconds(static_cast<int32_t>(st.st_mtime));
    return true;
}

bool kr_stat_setmodifiedtime(const CKRString& path, const CVKDateTime& modified)
{
    struct utimbuf times {};
    times.actime = modified.GetSecondsSince1970GMT();
    times.modtime = times.actime;
    return utime(P(path), &times) == 0;
}

bool kr_getcwd(CKRString& out)
{
    // The buffer also holds the terminating zero, so the longest name that fits has 1023 bytes; a
    // longer one fails with ERANGE.
    char buffer[1024];
    if (!getcwd(buffer, sizeof buffer))
        return false;
    SetBytes(out, buffer);
    return true;
}

bool kr_getenv(const CKRString& name, CKRString& out)
{
    const char* value = std::getenv(P(name));
    // A variable that is set but empty still gives true; only an unset one gives false.
    if (!value) {
        out.Empty(1);
        return false;
    }
    SetBytes(out, value);
    return true;
}

// With recursive, "a/b/c/" is tried as "a/b/c"; on ENOENT the call goes down to "a/b/" and then
// "a/", which are made as "a" and "a/b" on the way back, before "a/b/c" is tried again.
bool kr_mkdir(const CKRString& path, bool recursive)
{
    std::string p = P(path);
    // If the slash stayed, the search below would find it and take the path as its own parent, and
    // the recursion would not end.
    if (EndsWithSlash(p))
        p.pop_back();
    if (Injected("mkdir", p.c_str()))
        return false;
    if (mkdir(p.c_str(), 0777) == 0)
        return true;
    // ENOENT is the one error that a missing parent explains; after any other, making parents
    // would not help.
    if (errno != ENOENT || !recursive)
        return false;
    size_t slash = p.rfind('/');
    if (slash == std::string::npos)
        return false;
    // The parent keeps its trailing '/'; the recursive call drops it. Each
    // level is shorter than the last, so the recursion ends.
    std::string parent = p.substr(0, slash + 1);
    // A parent of just "/" is skipped, as it needs no creating. The recursive result is ignored on
    // purpose: the mkdir that follows decides, and it also succeeds when another process made the
    // parent meanwhile.
    if (parent.size() > 1)
        kr_mkdir(CKRString(CKRString::kConstructUTF8, parent.c_str(), 0xFFFFFFFF), true);
    return mkdir(p.c_str(), 0777) == 0;
}

bool kr_mkdir_wlog(const CKRString& path, int logLevel, bool recursive)
{
    if (kr_mkdir(path, recursive))
        return true;
    // Kept across the logging call, which may change errno, and put back for the caller.
    int error = errno;
    const char* text = "Unable to create directory, unknown error";
    switch (error) {
    case ENOENT:
        text = "Unable to create directory, parent directory does not exist";
        break;
    case EACCES:
        text = "Unable to create directory, permission denied";
        break;
    case EEXIST:
        text = "Unable to create directory, it already exists";
        break;
    case ENOSPC:
        text = "Unable to create directory, no space left on device";
        break;
    default:
        break;
    }
    LogMessage(logLevel, text, error, P(path), nullptr);
    errno = error;
    return false;
}

bool kr_rmdir(const CKRString& path)
{
    // Only an empty directory can be removed this way; kr_rmdir_recursive empties it first.
    return rmdir(P(path)) == 0;
}

bool kr_rmdir_recursive(const CKRString& path)
{
    // One descriptor for the start, opened without following a link: the
    // walk then works relative to descriptors and cannot be redirected by
    // the current directory or by links inside the tree.
    int fd = open(P(path), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    // RemoveContents has closed fd in either case; closing it again could hit a descriptor opened
    // by another thread.
    if (!RemoveContents(fd, 0))
        return false;
    return kr_rmdir(path);
}

bool kr_syncdir(const CKRString& path)
{
    if (CKRFileFaults::ShouldFail(CKRFileFaults::kSync, P(path)))
        return false;
    const int fd = open(P(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = fsync(fd) == 0;
    // The error of fsync is what the caller needs, and close could overwrite it.
    const int error = errno;
    close(fd);
    errno = error;
    return synced;
}

bool kr_rename(const CKRString& from, const CKRString& to)
{
    // The two seams see different names: the hook gets the source, CKRFileFaults the target.
    // rename() works only within one file system; across two it fails with EXDEV.
    if (Injected("rename", P(from)) || CKRFileFaults::ShouldFail(CKRFileFaults::kRename, P(to)))
        return false;
    return rename(P(from), P(to)) == 0;
}

bool kr_rename_wlog(const CKRString& from, const CKRString& to, int logLevel)
{
    if (kr_rename(from, to))
        return true;
    int error = errno;
    const char* text = "Unknown error renaming file";
    if (error == ENOENT)
        text = "File does not exist";
    else if (error == EACCES)
        text = "Unable to rename files, permission denied";
    LogMessage(logLevel, text, error, P(from), P(to));
    errno = error;
    return false;
}

bool kr_remove(const CKRString& path)
{
    if (Injected("remove", P(path)) || CKRFileFaults::ShouldFail(CKRFileFaults::kUnlink, P(path)))
        return false;
    return unlink(P(path)) == 0;
}

// Copies contents only: a newly created target gets mode 0666 less the umask, and the source's
// mode and times are not carried over.
bool kr_copy(const CKRString& from, const CKRString& to, bool refuseExisting)
{
    if (refuseExisting && kr_isfile(to, 'r')) {
        errno = EEXIST;
        return false;
    }
    if (Injected("copy", P(to)))
        return false;
    // Allocated before either file is opened, so running out of memory leaves nothing to close and
    // the target untouched.
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[131072]);
    if (!buffer) {
        errno = ENOMEM;
        return false;
    }
    int in = open(P(from), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    // The target is truncated only after it is known not to be the source:
    // truncating first would destroy the very bytes about to be copied.
    int out = open(P(to), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (out < 0) {
        int error = errno;
        close(in);
        errno = error;
        return false;
    }
    struct stat source {}, target {};
    bool ok = fstat(in, &source) == 0 && fstat(out, &target) == 0;
    // Device and inode identify the file itself, so two spellings of a path, a symbolic link or a
    // hard link are all recognised, which comparing names would miss.
    if (ok && source.st_dev == target.st_dev && source.st_ino == target.st_ino) {
        errno = EINVAL;
        ok = false;
    }
    // Needed when the old target is longer: 3 bytes copied over 10 would otherwise leave 7 old
    // bytes behind.
    if (ok)
        ok = ftruncate(out, 0) == 0;
    while (ok) {
        ssize_t n = read(in, buffer.get(), 131072);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Zero is the end of the source; a negative count is a real read error.
            ok = n == 0;
            break;
        }
        ok = kr_writeall(out, buffer.get(), static_cast<size_t>(n), nullptr);
    }
    int error = errno;
    bool closedIn = close(in) == 0;
    // Some file systems report a delayed write error only at close, so this result counts towards
    // success.
    bool closedOut = close(out) == 0;
    if (!ok) {
        errno = error;
        return false;
    }
    return closedIn && closedOut;
}

// mkstemp writes the chosen name into its buffer, hence the private copy; templ changes only on
// success. The empty file stays on disk to hold the name, and removing it is up to the caller.
bool kr_mktemp(CKRString& templ)
{
    std::string name = P(templ);
    int fd = mkstemp(name.data());
    if (fd < 0)
        return false;
    close(fd);
    SetBytes(templ, name.c_str());
    return true;
}

int kr_open(const CKRString& path, int flags, int mode)
{
    if (CKRFileFaults::ShouldFail(CKRFileFaults::kOpenDescriptor, P(path)))
        return -1;
    return open(P(path), flags, mode);
}

int kr_chmod(const CKRString& path, int mode)
{
    return chmod(P(path), static_cast<mode_t>(mode));
}

int kr_chmod_readonly(const CKRString& path)
{
    struct stat st {};
    if (stat(P(path), &st) != 0)
        return -1;
    // The mask also drops the file type bits of st_mode and keeps set-id and sticky bits: 0644
    // becomes 0444.
    return chmod(P(path), st.st_mode & 07555);
}

int kr_chmod_readwrite(const CKRString& path)
{
    struct stat st {};
    if (stat(P(path), &st) != 0)
        return -1;
    // Not an exact undo of kr_chmod_readonly: 0664 goes to 0444 and comes back as 0644, as only
    // the owner's bit is set.
    return chmod(P(path), (st.st_mode & 07777) | 0200);
}

void kr_sleepmilliseconds(unsigned long milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// Advances by what each write accepted: of 10 bytes, a write taking 4 is followed by one for the
// other 6. With n zero nothing is written and the result is true.
bool kr_writeall(int fd, const void* data, size_t n, size_t* written)
{
    const char* bytes = static_cast<const char*>(data);
    size_t done = 0;
    bool ok = true;
    while (done < n) {
        const ssize_t put = write(fd, bytes + done, n - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            // A write of zero bytes sets no errno, so one is supplied; retrying instead could loop
            // for ever.
            if (put == 0)
                errno = EIO;
            ok = false;
            break;
        }
        done += static_cast<size_t>(put);
    }
    if (written)
        *written = done;
    return ok;
}

bool kr_isdotordotdot(const char* name)
{
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

// Counts 16-bit units before the terminating zero, so a surrogate pair counts as two. Null gives
// 0.
unsigned int kr_utf16len(const unsigned short* text)
{
    unsigned int n = 0;
    if (text)
        while (text[n])
            ++n;
    return n;
}

// The zero is copied too, so the target needs room for kr_utf16len(from) + 1 units. Unlike there,
// null is not accepted.
unsigned short* kr_utf16cpy(unsigned short* to, const unsigned short* from)
{
    unsigned int i = 0;
    do {
        to[i] = from[i];
    } while (from[i++]);
    return to;
}

bool kr_scandircpfilename(struct dirent* entry, CKRString& name)
{
    SetBytes(name, entry->d_name);
    return true;
}

// The first entry is already in name on return, so callers handle it before asking kr_scandirnext
// for more. After a null result there is nothing to close.
DIR* kr_startscandir(const CKRString& path, CKRString& name)
{
    DIR* dir = opendir(P(path));
    if (!dir)
        return nullptr;
    if (!kr_scandirnext(dir, name)) {
        closedir(dir);
        return nullptr;
    }
    return dir;
}

// The end of the directory and a read error both give false with an empty name.
bool kr_scandirnext(DIR* dir, CKRString& name)
{
    name.Empty(1);
    if (!dir)
        return false;
    struct dirent* entry = readdir(dir);
    return entry && kr_scandircpfilename(entry, name);
}

bool kr_scandirclose(DIR* dir)
{
    return !dir || closedir(dir) == 0;
}

kr_scandirExtHandle* kr_startscandirExt(const CKRString& path, CKRString& name, bool& isDirectory)
{
    auto handle = std::make_unique<kr_scandirExtHandle>();
    name.Empty(1);
    handle->m_pDir = opendir(P(path));
    if (!handle->m_pDir)
        return nullptr;
    // The result is not tested because the descriptor opened next can restore the directory as
    // well. Both must be taken before chdir, after which "." is the scanned directory.
    kr_getcwd(handle->m_strSavedDirectory);
    handle->m_nSavedDirectoryFd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (chdir(P(path)) != 0)
        return nullptr;
    // Set only once chdir has succeeded, so that a failed start leaves the working directory
    // alone.
    handle->m_bChangedDirectory = true;
    if (!kr_scandirnextExt(handle.get(), name, isDirectory))
        return nullptr;  // the handle's destructor closes and changes back
    return handle.release();
}

bool kr_scandirnextExt(kr_scandirExtHandle* handle, CKRString& name, bool& isDirectory)
{
    name.Empty(1);
    isDirectory = false;
    if (!handle || !handle->m_pDir)
        return false;
    struct dirent* entry = readdir(handle->m_pDir);
    if (!entry)
        return false;
    kr_scandircpfilename(entry, name);
    // The entry's own kind (a link is no directory): from the directory
    // entry when the file system gives it, else from its status, relative
    // to the scanned directory.
    if (entry->d_type != DT_UNKNOWN) {
        isDirectory = entry->d_type == DT_DIR;
        return true;
    }
    struct stat st {};
    // If the entry has vanished since it was read, it is still reported, as no directory.
    isDirectory = fstatat(dirfd(handle->m_pDir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                  S_ISDIR(st.st_mode);
    return true;
}

bool kr_scandircloseExt(kr_scandirExtHandle* handle)
{
    if (!handle)
        return true;
    bool closed = true;
    if (handle->m_pDir) {
        closed = closedir(handle->m_pDir) == 0;
        // The stream is closed here to learn the result; the null keeps the destructor from
        // closing it a second time.
        handle->m_pDir = nullptr;
    }
    delete handle;  // changes back to the saved directory
    return closed;
}
