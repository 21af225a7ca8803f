#include "SCMSafeSave.h"

#include "KRFileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

bool CSCMSafeSave::WriteSyncedTemporary(const Names& names, const void* data, unsigned int length,
                                        int failLevel, const FileErrorReporter& report)
{
    CKRFile temporary(names.temporary);
    if (!temporary.Open(16)) {
        report(failLevel, temporary);
        return false;
    }
    const bool written = temporary.Write(data, length) == static_cast<int>(length);
    // The content must be on the disk before the old file is moved aside.
    const bool synced = written && temporary.Flush() == 0;
    if (!synced) {
        report(failLevel, temporary);
        temporary.Remove();
        return false;
    }
    temporary.Close();
    return true;
}

void CSCMSafeSave::SyncDirectoryOf(const CKRString& path)
{
    CKRString directory;
    const unsigned int slash = path.ReverseFind('/');
    directory = slash == 0xFFFFFFFF ? CKRString(".") : (slash == 0 ? CKRString("/") : path.Left(static_cast<int>(slash)));
    const int fd = ::open(directory.GetSafeStringPtr(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    // A failed directory sync loses nothing already written; the renames stand.
    (void)::fsync(fd);
    ::close(fd);
}

bool CSCMSafeSave::Save(const Names& names, const void* data, unsigned int length, int failLevel,
                        const FileErrorReporter& report, unsigned int& crcOut)
{
    if (!WriteSyncedTemporary(names, data, length, failLevel, report))
        return false;

    struct stat oldStatus {};
    const bool hadFile = ::stat(names.path.GetSafeStringPtr(), &oldStatus) == 0;

    CKRFile current(names.path);
    bool savepointMade = current.Rename(names.savepoint, true);
    if (!savepointMade && errno != ENOENT)
        report(3, current);

    CKRFile temporary(names.temporary);
    if (!temporary.Rename(names.path, true)) {
        report(1, temporary);
        temporary.Remove();
        if (savepointMade) {
            CKRFile savepoint(names.savepoint);
            savepoint.Rename(names.path, true);
        }
        SyncDirectoryOf(names.path);
        return false;
    }
    // The rename gives a file that replaced nothing owner-only rights; keep
    // the old file's rights, or those of a newly created file.
    if (hadFile) {
        kr_chmod(names.path, static_cast<int>(oldStatus.st_mode & 07777));
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        kr_chmod(names.path, static_cast<int>(0666 & ~mask));
    }
    SyncDirectoryOf(names.path);

    unsigned int crc = 0xFFFFFFFF;
    CKRFile::baseCRC32(static_cast<const char*>(data), static_cast<int>(length), crc);
    crcOut = crc;
    return true;
}
