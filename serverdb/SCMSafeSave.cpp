/*
 * Replaces a file as a whole in a fixed order: write and sync a temporary file, link the old
 * content to the savepoint name, rename the temporary over the path, sync the directory, compute
 * the CRC. SaveFramed puts two bytes in front of a body and passes the result to Save. The steps
 * share only the names they are given, and failures go to the caller's reporter; a failed
 * temporary file or rename ends the save, the other steps do not.
 */
#include "SCMSafeSave.h"

#include "KRFileFaults.h"
#include "KRFileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

bool CSCMSafeSave::WriteSyncedTemporary(const Names& names, const void* data, unsigned int length,
                                        int failLevel, const FileErrorReporter& report)
{
    CKRFile temporary(names.temporary);
    if (!temporary.Open(16)) {
        report(failLevel, temporary);
        return false;
    }
    // A short write counts as a failure too, hence the comparison with the full length.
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
    // "db/X.SDB" gives "db", "X.SDB" gives "." and "/X.SDB" gives "/"; without the case for 0, the
    // last would give an empty name.
    directory = slash == 0xFFFFFFFF ? CKRString(".") : (slash == 0 ? CKRString("/") : path.Left(static_cast<int>(slash)));
    const int fd = ::open(directory.GetSafeStringPtr(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    // A failed directory sync loses nothing already written; the renames stand.
    (void)::fsync(fd);
    ::close(fd);
}

bool CSCMSafeSave::KeepAsSavepoint(const Names& names, const FileErrorReporter& report)
{
    if (!kr_access(names.path, 'e', nullptr))
        return false;  // nothing to keep; an old savepoint stays as it is
    // Never opened: it only carries the path and the error text to the reporter.
    CKRFile current(names.path);
    // link does not replace an existing name, so the old savepoint has to go first. If the link
    // then fails, no savepoint is left.
    kr_remove(names.savepoint);
    const char* savepoint = names.savepoint.GetSafeStringPtr();
    const bool failed = CKRFileFaults::ShouldFail(CKRFileFaults::kRename, savepoint) ||
                        ::link(names.path.GetSafeStringPtr(), savepoint) != 0;
    if (!failed)
        return true;
    // ENOENT means there was no file left to keep, which is not worth a message.
    if (errno != ENOENT) {
        current.m_errorText = strerror(errno);
        report(3, current);
    }
    return false;
}

bool CSCMSafeSave::Save(const Names& names, const void* data, unsigned int length, int failLevel,
                        const FileErrorReporter& report, unsigned int& crcOut)
{
    if (!WriteSyncedTemporary(names, data, length, failLevel, report))
        return false;

    struct stat oldStatus {};
    // Must be asked before the rename, after which the path exists in either case.
    const bool hadFile = ::stat(names.path.GetSafeStringPtr(), &oldStatus) == 0;
    // Has to precede the rename: afterwards the path names the new content, and the old would have
    // no name left to link from.
    KeepAsSavepoint(names, report);

    CKRFile temporary(names.temporary);
    if (!temporary.Rename(names.path, true)) {
        // The old file never left its place.
        report(1, temporary);
        temporary.Remove();
        return false;
    }
    if (!hadFile) {
        // A rename that replaced nothing leaves owner-only rights; give the
        // new file those any newly created file gets.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        // The mask can only be read by setting it, so it is set to 0 and put back at once. With a
        // mask of 022 the file gets 0666 & ~022 = 0644.
        kr_chmod(names.path, static_cast<int>(0666 & ~mask));
    }
    SyncDirectoryOf(names.path);

    unsigned int crc = 0xFFFFFFFF;
    CKRFile::baseCRC32(static_cast<const char*>(data), static_cast<int>(length), crc);
    crcOut = crc;
    return true;
}

bool CSCMSafeSave::SaveFramed(const Names& names, unsigned char version, char letter, const unsigned char* body,
                              unsigned int length, int failLevel, const FileErrorReporter& report,
                              unsigned int& crcOut)
{
    // Version, letter and body share one buffer, so a single write and a single CRC cover the
    // whole frame: a body of 6 bytes gives an image of 8.
    std::vector<unsigned char> image;
    image.reserve(2 + static_cast<size_t>(length));
    image.push_back(version);
    image.push_back(static_cast<unsigned char>(letter));
    image.insert(image.end(), body, body + length);
    return Save(names, image.data(), static_cast<unsigned int>(image.size()), failLevel, report, crcOut);
}
