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
bool kr_access(const CKRString& path, char mode, struct stat* status);
int kr_stat(const CKRString& path, struct stat* status);
bool kr_isdir(const CKRString& path, char mode);
bool kr_isfile(const CKRString& path, char mode);
bool kr_isfullpath(const CKRString& path);
bool kr_isdirempty(const CKRString& path);
bool kr_is_chmod_readonly(const CKRString& path);
// Modification time as a GMT date-time (needs read access); false when the
// path cannot be read.
bool kr_stat_getmodifiedtime(const CKRString& path, CVKDateTime& modified);
// Sets access and modification time to the date-time's seconds since 1970.
bool kr_stat_setmodifiedtime(const CKRString& path, const CVKDateTime& modified);
bool kr_getcwd(CKRString& out);
bool kr_getenv(const CKRString& name, CKRString& out);

// Changes: true on success, errno from the system on failure.
bool kr_mkdir(const CKRString& path, bool recursive);
bool kr_mkdir_wlog(const CKRString& path, int logLevel, bool recursive);
bool kr_rmdir(const CKRString& path);
bool kr_rmdir_recursive(const CKRString& path);
bool kr_rename(const CKRString& from, const CKRString& to);
bool kr_rename_wlog(const CKRString& from, const CKRString& to, int logLevel);
bool kr_remove(const CKRString& path);
// Copies the bytes of `from` onto `to`. With `refuseExisting`, an existing
// readable regular target fails with EEXIST. Copying a file onto itself
// (same device and inode) fails with EINVAL and leaves it untouched.
bool kr_copy(const CKRString& from, const CKRString& to, bool refuseExisting);
// `templ` ends in six X, which are replaced by the name of the file created
// (mode 0600, closed at once).
bool kr_mktemp(CKRString& templ);
int kr_open(const CKRString& path, int flags, int mode);
int kr_chmod(const CKRString& path, int mode);
int kr_chmod_readonly(const CKRString& path);
int kr_chmod_readwrite(const CKRString& path);
void kr_sleepmilliseconds(unsigned long milliseconds);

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
