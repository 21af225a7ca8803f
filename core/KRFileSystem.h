// Thin wrappers over the POSIX file system on CKRString paths (UTF-8 bytes
// handed to the system as they are), and the two kinds of directory scan.
// Used by the file class, the registry, the table layer, the user directory
// and every higher layer that touches files. The wrappers return truth
// values (or the system call's result) and leave the reason in errno; only
// the two _wlog variants log.
//
// Choices made here:
// - kr_rmdir_recursive walks with openat/unlinkat from one descriptor per
//   level, so it never depends on the current directory and never follows a
//   symbolic link (the start path itself included); depth is capped at 256.
// - kr_startscandirExt fails (null, directory unchanged) when it cannot
//   change into the scanned directory.
// - Deleting a kr_scandirExtHandle restores the saved directory, so a scan
//   abandoned on an error path still gives the directory back. The
//   directory is also held open while the scan runs and restored through
//   that descriptor, so a working directory whose name is too long to read
//   back (or that was renamed meanwhile) is restored all the same.
#pragma once

#include "KRString.h"

#include <dirent.h>
#include <sys/stat.h>

#include <functional>

class CVKDateTime;

// State of one extended directory scan; owned by the caller between
// kr_startscandirExt and kr_scandircloseExt (which deletes it).
class kr_scandirExtHandle
{
public:
    kr_scandirExtHandle() = default;
    kr_scandirExtHandle(const kr_scandirExtHandle&) = delete;
    kr_scandirExtHandle& operator=(const kr_scandirExtHandle&) = delete;
    // Closes a stream still open and changes back to the saved directory.
    virtual ~kr_scandirExtHandle();

    DIR* m_pDir = nullptr;         // the open stream, null when not opened
    CKRString m_strSavedDirectory; // working directory when the scan began
    int m_nSavedDirectoryFd = -1;  // the same directory held open, -1 when it could not be
    bool m_bChangedDirectory = false;  // true while the directory must be restored
};

// Tests and status.
// True when access() grants the test of `mode`: 'r', 'w', 'x' (either case),
// any other letter existence. With `status`, the path's status (links
// followed) is read first and a failure gives false.
bool kr_access(const CKRString& path, char mode, struct stat* status);
// stat() of the path: 0 on success, -1 on failure.
int kr_stat(const CKRString& path, struct stat* status);
// kr_access with `mode`, and the path is a directory / a regular file.
bool kr_isdir(const CKRString& path, char mode);
bool kr_isfile(const CKRString& path, char mode);
// The path begins with '/'.
bool kr_isfullpath(const CKRString& path);
// No entry besides "." and ".."; a directory that cannot be opened counts
// as empty.
bool kr_isdirempty(const CKRString& path);
// The status can be read and none of the write bits (0222) is set.
bool kr_is_chmod_readonly(const CKRString& path);
// Modification time as a GMT date-time (needs read access); false when the
// path cannot be read.
bool kr_stat_getmodifiedtime(const CKRString& path, CVKDateTime& modified);
// Sets access and modification time to the date-time's seconds since 1970.
bool kr_stat_setmodifiedtime(const CKRString& path, const CVKDateTime& modified);
// The current directory (at most 1024 bytes); false and `out` unchanged
// when it cannot be read.
bool kr_getcwd(CKRString& out);
// The variable's value taken as UTF-8; unset empties `out` and gives false.
bool kr_getenv(const CKRString& name, CKRString& out);

// Changes: true on success, errno from the system on failure.
// Creates the directory (mode 0777 less the umask); one trailing '/' is
// ignored and an existing directory fails with EEXIST. With `recursive`, a
// missing parent is created first.
bool kr_mkdir(const CKRString& path, bool recursive);
// kr_mkdir; a failure is logged at `logLevel` with errno as the code and
// the path as first detail.
bool kr_mkdir_wlog(const CKRString& path, int logLevel, bool recursive);
bool kr_rmdir(const CKRString& path);
// Removes the directory and everything in it; links are removed, never
// followed. The first failure stops the walk (what was removed stays
// removed) and gives false.
bool kr_rmdir_recursive(const CKRString& path);
// rename(): an existing target is replaced. Asks CKRFileFaults (a rename
// of the target) first.
bool kr_rename(const CKRString& from, const CKRString& to);
// kr_rename; a failure is logged at `logLevel` with both paths.
bool kr_rename_wlog(const CKRString& from, const CKRString& to, int logLevel);
// unlink(); asks CKRFileFaults (an unlink) first.
bool kr_remove(const CKRString& path);
// fsync() of a directory, which makes the renames and new names in it
// last; asks CKRFileFaults (a sync) first. False with errno set.
bool kr_syncdir(const CKRString& path);
// Copies the bytes of `from` onto `to`. With `refuseExisting`, an existing
// readable regular target fails with EEXIST. Copying a file onto itself
// (same device and inode) fails with EINVAL and leaves it untouched.
bool kr_copy(const CKRString& from, const CKRString& to, bool refuseExisting);
// `templ` ends in six X, which are replaced by the name of the file created
// (mode 0600, closed at once).
bool kr_mktemp(CKRString& templ);
// open(2) for a file kept as a bare descriptor (lock files); -1 with errno
// set, also when the fault seam fails it (kOpenDescriptor).
int kr_open(const CKRString& path, int flags, int mode);
int kr_chmod(const CKRString& path, int mode);
// Clears the write bits (0222) / sets the owner write bit (0200); 0 or -1.
int kr_chmod_readonly(const CKRString& path);
int kr_chmod_readwrite(const CKRString& path);
void kr_sleepmilliseconds(unsigned long milliseconds);
// Writes all n bytes to the descriptor, retrying short writes and
// interruptions. False with errno set when a write fails; written (when
// given) receives the bytes written before that.
bool kr_writeall(int fd, const void* data, size_t n, size_t* written);
// True for the directory entries "." and "..".
bool kr_isdotordotdot(const char* name);

// 16-bit strings.
unsigned int kr_utf16len(const unsigned short* text);
unsigned short* kr_utf16cpy(unsigned short* to, const unsigned short* from);

// Plain scan: entry names in system order, "." and ".." included. The
// stream is the handle; null when the directory cannot be opened or is
// without entries.
DIR* kr_startscandir(const CKRString& path, CKRString& name);
bool kr_scandirnext(DIR* dir, CKRString& name);
bool kr_scandirclose(DIR* dir);
bool kr_scandircpfilename(struct dirent* entry, CKRString& name);

// Extended scan: as the plain one, but the current directory is the scanned
// directory until kr_scandircloseExt, and each entry says whether it is a
// directory (its own status: a symbolic link is never a directory).
kr_scandirExtHandle* kr_startscandirExt(const CKRString& path, CKRString& name, bool& isDirectory);
bool kr_scandirnextExt(kr_scandirExtHandle* handle, CKRString& name, bool& isDirectory);
bool kr_scandircloseExt(kr_scandirExtHandle* handle);

// Test seam: a hook that can make the wrappers fail as if the system had
// refused. It receives the operation ("mkdir", "rename", "remove", "copy")
// and the path, and returns an errno value to fail with, or 0 to go on.
// Returns the hook installed before.
using KRFileSystemFaultHook = std::function<int(const char* operation, const char* path)>;
KRFileSystemFaultHook kr_SetFileSystemFaultHook(KRFileSystemFaultHook hook);
