/*
 * Reads, replaces, renames, syncs and inspects archive files, and keeps the bytes of one file in
 * memory so that repeated reads need no disk. SArchiveHeldFile is filled by Hold or Refresh
 * through HoldOpen, and For and ListRevisions then answer from memory, but just for the path it
 * was filled from. An append goes through AppendingAt, the caller's writes to both memory and
 * file, then Appended; when the two do not agree in length, the held copy is dropped. The
 * functions that replace files or change modes refuse a symbolic link rather than write through
 * it.
 */
#include "ArchiveFileUtil.h"

#include "ArchiveHeaderText.h"
#include "ArchiveLog.h"
#include "ArchiveRecordWalker.h"
#include "ArchiveScanWindow.h"
#include "KRFile.h"
#include "KRFileFaults.h"
#include "KRFileSystem.h"
#include "KRMemFile.h"
#include "KRStringList.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <stdio.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>
#include <thread>

bool ReadWholeArchiveFile(const CKRString& path, std::string& bytes, int& errorNumber, uint64_t limit)
{
    CKRFile file(path);
    if (!OpenArchiveFileReadOnly(file)) {
        errorNumber = errno;
        return false;
    }
    return ReadOpenArchiveFile(file, bytes, errorNumber, limit);
}

// Reads from the file's current position, with the length taken once at the start. A length above
// either limit fails with EFBIG before memory is reserved.
bool ReadOpenArchiveFile(CKRFile& file, std::string& bytes, int& errorNumber, uint64_t limit)
{
    const uint64_t length = file.GetLength();
    if (length > limit || length > kLargestWholeArchiveFile) {
        errorNumber = EFBIG;
        return false;
    }
    bytes.resize(static_cast<size_t>(length));
    uint64_t got = 0;
    while (got < length) {
        const uint64_t left = length - got;
        // Pieces of at most 1 GiB keep the count within the int that Read returns.
        const int n = file.Read(bytes.data() + got, static_cast<unsigned int>(std::min<uint64_t>(left, 1u << 30)));
        if (n < 0) {
            errorNumber = errno;
            return false;
        }
        // The file became shorter than the length taken above; what was read so far is the result
        // and counts as success.
        if (n == 0)
            break;
        got += static_cast<uint64_t>(n);
    }
    bytes.resize(got);
    return true;
}

SArchiveHeldFile::SArchiveHeldFile() = default;
SArchiveHeldFile::~SArchiveHeldFile() = default;

// HoldOpen also succeeds for a file too large to hold, so the bytes are tested too. No status is
// taken here, so CheckedStatus gives null until a Refresh. When the open fails, an earlier held
// file stays held.
bool SArchiveHeldFile::Hold(const CKRString& at)
{
    CKRFile file(at);
    if (!OpenArchiveFileReadOnly(file))
        return false;
    const bool read = HoldOpen(file, at);
    file.Close();
    return read && bytes != nullptr;
}

// The listing goes with the bytes, because its resume offset points into them.
void SArchiveHeldFile::LetGo()
{
    checked = false;
    bytes.reset();
    path.Empty();
    m_listing = Listing();
}

// True with no bytes means the file is larger than may be held; false means reading or memory
// failed, with the reason in errno. The bytes and the path are set last, so a failure leaves
// nothing held.
bool SArchiveHeldFile::HoldOpen(CKRFile& file, const CKRString& at)
{
    LetGo();
    if (file.GetLength() > kLargestArchiveFileHeld)
        return true;
    std::string read;
    int error = 0;
    if (!ReadOpenArchiveFile(file, read, error)) {
        errno = error;
        return false;
    }
    auto held = std::make_unique<CKRMemFile>();
    const unsigned int length = static_cast<unsigned int>(read.size());
    if (!held->GrowTo(length) || held->Write(read.data(), length) != static_cast<int>(length)) {
        errno = ENOMEM;
        return false;
    }
    bytes = std::move(held);
    path = at;
    return true;
}

// True means the held bytes match the file now at this path and CheckedStatus will answer for it.
// An unchanged file costs one lstat; otherwise the old bytes are dropped and the file is read
// again. A link, a missing file or one too large gives false with nothing held.
bool SArchiveHeldFile::Refresh(const CKRString& at)
{
    checked = false;
    struct stat now {};
    const bool known = ::lstat(at.GetSafeStringPtr(), &now) == 0;
    if (known && bytes != nullptr && path.Compare(at) == 0 && SameFileStatus(now, status)) {
        // Same inode, size and change time: the link count is unchanged too.
        status = now;
        checked = true;
        return true;
    }
    LetGo();
    if (!known || !S_ISREG(now.st_mode))
        return false;
    CKRFile file(at);
    if (!OpenArchiveFileReadOnly(file))
        return false;
    // Kept only when what was opened is the file whose status was taken.
    uint64_t device = 0;
    uint64_t inode = 0;
    // Device and inode catch another file put under the name between the lstat and the open; the
    // length catches bytes added in between.
    const bool same = file.GetFileIdentity(device, inode) && device == static_cast<uint64_t>(now.st_dev) &&
                      inode == static_cast<uint64_t>(now.st_ino) &&
                      file.GetLength() == static_cast<uint64_t>(now.st_size);
    const bool held = same && HoldOpen(file, at) && bytes != nullptr;
    file.Close();
    if (!held) {
        LetGo();
        return false;
    }
    status = now;
    checked = true;
    return true;
}

// Spares the caller an lstat after a successful Refresh. The pointer leads into this object, so a
// later Refresh or Appended changes what it shows.
const struct stat* SArchiveHeldFile::CheckedStatus(const CKRString& at) const
{
    return checked && Holds(at) ? &status : nullptr;
}

// The change time is compared as well because a program can set the modification time back, but
// not the change time. The access time is left out, since reading alone may move it.
bool SameFileStatus(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// The caller borrows the one memory file, rewound to its start; the next call rewinds it for
// everyone who still uses it.
CKRMemFile* SArchiveHeldFile::For(const CKRString& at) const
{
    if (bytes == nullptr || path.Compare(at) != 0)
        return nullptr;
    bytes->SeekToBegin();
    return bytes.get();
}

bool SArchiveHeldFile::Holds(const CKRString& at) const
{
    return bytes != nullptr && path.Compare(at) == 0;
}

void SArchiveHeldFile::Forget()
{
    LetGo();
}

// Adds to the caller's list without emptying it, and remembers the walk for the next call. With
// blocks at 0, 500 and 900 in 1200 bytes, a call after the file grew to 1600 drops the third
// revision, walks from 900 and finds it again along with the new ones. The last block is walked
// again because the bytes that follow it may be new.
bool SArchiveHeldFile::ListRevisions(const CKRString& at, bool storedBytes, CKRStringList& revisions) const
{
    if (!Holds(at))
        return false;
    const uint64_t length = bytes->GetLength();
    Listing& listing = m_listing;
    uint64_t start = 0;
    if (listing.resumable && listing.storedBytes == storedBytes && length >= listing.length &&
        !listing.revisions.empty()) {
        // The bytes before the last block are as they were: walked from
        // there, the walk finds what a walk from the beginning finds.
        start = listing.lastStart;
        listing.revisions.pop_back();
    } else {
        listing = Listing();
        listing.storedBytes = storedBytes;
    }
    CArchiveScanWindow window(bytes->GetContents(), static_cast<unsigned int>(length), 0);
    CArchiveRecordWalker walker(window, storedBytes, start);
    SArchiveBlock block;
    // Starting from true is right for a resumed walk too: the blocks before its start come from a
    // listing that was itself resumable.
    bool resumable = true;
    while (walker.Next(block)) {
        listing.revisions.push_back(block.revision);
        listing.lastStart = block.start;
        // A record whose size does not lead to its trailer is walked byte
        // by byte; bytes appended later might hold a trailer where its
        // size ends and make a walk jump there, so such a listing is
        // walked again from the beginning.
        if (storedBytes && block.hasDeltaSize && !block.framedByTrailer)
            resumable = false;
    }
    listing.length = length;
    listing.resumable = resumable;
    for (const CKRString& revision : listing.revisions)
        revisions.AddStringToList(revision);
    return true;
}

// The end is where the caller will begin writing in the file. If the held length differs, the
// memory copy would no longer mirror the file, so it is dropped and null tells the caller to write
// to the file alone. The status counts as unchecked from here on, as the write makes it stale.
CKRMemFile* SArchiveHeldFile::AppendingAt(const CKRString& at, int64_t end)
{
    checked = false;
    if (!Holds(at) || end < 0 || bytes->GetLength() != static_cast<uint64_t>(end)) {
        Forget();
        return nullptr;
    }
    bytes->SeekToEnd(0);
    return bytes.get();
}

// Call this while the file is still open, after the same bytes went to memory and file. With 1000
// bytes held and 200 appended, the file must report 1200, else the copy is dropped. The new status
// lets the next Refresh recognize the file without reading it again.
void SArchiveHeldFile::Appended(CKRFile& file, bool written)
{
    struct stat now {};
    if (!written || bytes == nullptr || !file.GetOpenFileStatus(now) ||
        static_cast<uint64_t>(now.st_size) != bytes->GetLength() ||
        static_cast<uint64_t>(now.st_size) > kLargestArchiveFileHeld) {
        Forget();
        return;
    }
    status = now;
}

bool ReplaceArchiveFile(const CKRString& path, const std::string& bytes, CKRString& errorText)
{
    CKRFile::ReplaceOptions options;
    options.refuseLinks = true;
    CKRFile::ReplaceOutcome outcome;
    if (CKRFile::ReplaceContentsSafely(path, bytes.data(), static_cast<unsigned int>(bytes.size()), options, outcome))
        return true;
    errorText = outcome.errorText;
    return false;
}

// True just for a file directly in the folder: "/db/x/~pending/data" is, "/db/x/~pending/sub/data"
// is not.
bool IsInPendingFolder(const CKRString& path)
{
    static constexpr char kPendingFolder[] = "/~pending/";
    const std::string text(path.GetSafeStringPtr(), path.GetLength());
    const size_t at = text.rfind(kPendingFolder);
    return at != std::string::npos && text.find('/', at + sizeof kPendingFolder - 1) == std::string::npos;
}

// True with folderUnsynced set means the new file is in place but its folder could not be synced,
// with the reason in errorText. A caller that passes null does not learn of this.
bool InstallArchiveFile(const CKRString& prepared, const CKRString& target, const CKRString& backup,
                        CKRString& errorText, bool* folderUnsynced)
{
    CKRFile::ReplaceOptions options;
    options.refuseLinks = true;
    // A copy staged in a pending folder is synced, with the folder, by the
    // commit before its journal is written; without a journal it is thrown
    // away. Syncing it at each revision staged adds nothing.
    options.syncLater = IsInPendingFolder(target);
    // The options keep a bare pointer to this text, so it must live until the replace has
    // returned.
    const std::string backupPath(backup.GetSafeStringPtr(), backup.GetLength());
    if (!backup.IsEmpty())
        options.savepointPath = backupPath.c_str();
    CKRFile::ReplaceOutcome outcome;
    if (CKRFile::ReplaceContentsSafely(target, prepared, options, outcome)) {
        if (folderUnsynced != nullptr) {
            *folderUnsynced = !outcome.folderSyncError.IsEmpty();
            errorText = outcome.folderSyncError;
        }
        return true;
    }
    errorText = outcome.errorText;
    return false;
}

// Gives the prepared file the mode and owner of the file it will replace, so that the later rename
// does not change them. Without a live file it becomes read-only and keeps its owner. The rename
// itself is left to the caller.
bool PrepareArchiveFileForRename(const CKRString& prepared, const CKRString& target, CKRString& errorText)
{
    struct stat old {};
    const bool hadFile = ::lstat(target.GetSafeStringPtr(), &old) == 0;
    if (hadFile && S_ISLNK(old.st_mode)) {
        errorText = "is a symbolic link (a stored file is read through it but never written)";
        return false;
    }
    const int fd = ::open(prepared.GetSafeStringPtr(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        errorText = ArchiveErrorText(errno);
        return false;
    }
    // Only a regular file of its own is given the live file's mode and
    // owner: through a second name they would change a file elsewhere.
    struct stat made {};
    if (::fstat(fd, &made) != 0 || !S_ISREG(made.st_mode) || made.st_nlink != 1) {
        errorText = "is not a regular file of its own (a link or a second name)";
        ::close(fd);
        return false;
    }
    // The owner is changed just when it differs, because an ordinary user may not be allowed to
    // change it at all.
    const bool ok = ::fchmod(fd, hadFile ? (old.st_mode & 07777) : kArchiveModeReadOnly) == 0 &&
                    (!hadFile || (made.st_uid == old.st_uid && made.st_gid == old.st_gid) ||
                     ::fchown(fd, old.st_uid, old.st_gid) == 0);
    // Saved first, because close may overwrite errno.
    const int error = errno;
    ::close(fd);
    if (!ok) {
        errorText = ArchiveErrorText(error);
        return false;
    }
    return true;
}

// Tries each file even after a failure. Returns the number of paths when all were synced, else the
// lowest failed index: with failures at 2 and 1 it returns 1, whichever thread finished first.
size_t SyncArchiveFiles(const std::vector<CKRString>& paths, CKRString& errorText)
{
    // Each sync waits for the disk; several at once let the file system
    // write them in one go instead of one journal commit after another.
    constexpr size_t kMostThreads = 4;
    std::atomic<size_t> next{0};
    std::vector<CKRString> reasons(paths.size());
    // A vector of bool packs several flags into one byte, which threads writing neighbouring flags
    // would race on; chars are separate.
    std::vector<char> failed(paths.size(), 0);
    const auto syncSome = [&] {
        // The atomic counter gives each index to one thread, which writes just that index's slots,
        // so no lock is needed.
        for (size_t i = next++; i < paths.size(); i = next++) {
            CKRFile file(paths[i]);
            if (!file.OpenReadOnly() || file.Flush() != 0) {
                reasons[i] = file.GetErrorText();
                failed[i] = 1;
            }
        }
    };
    std::vector<std::thread> helpers;
    const size_t threads = std::min(kMostThreads, paths.size());
    try {
        // Counting starts at 1 because the calling thread works too: ten paths start three
        // helpers, one path starts none.
        for (size_t t = 1; t < threads; ++t)
            helpers.emplace_back(syncSome);
    } catch (const std::system_error&) {
        // No thread to be had: the calling thread syncs them all.
    }
    syncSome();
    // The helpers use this function's locals, so they must end before the results are read and the
    // function returns.
    for (std::thread& helper : helpers)
        helper.join();
    for (size_t i = 0; i < paths.size(); ++i) {
        if (failed[i] != 0) {
            errorText = reasons[i];
            return i;
        }
    }
    return paths.size();
}

// renameat2 tests for the target and renames in one step, failing with EEXIST when it exists.
// EINVAL and ENOSYS mean this way is not supported here, and lead to the separate test and rename
// below; other errors are final.
bool RenameArchiveFileNoReplace(const CKRString& from, const CKRString& to)
{
    if (CKRFileFaults::ShouldFail(CKRFileFaults::kRename, to.GetSafeStringPtr()))
        return false;
    if (::renameat2(AT_FDCWD, from.GetSafeStringPtr(), AT_FDCWD, to.GetSafeStringPtr(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without the no-replace rename: the object lock keeps
    // others from making the target in between.
    if (kr_access(to, 'f', nullptr)) {
        errno = EEXIST;
        return false;
    }
    return ::rename(from.GetSafeStringPtr(), to.GetSafeStringPtr()) == 0;
}

// Changes the mode through a descriptor, so the file opened is the file changed. O_NOFOLLOW
// refuses a link, and O_NONBLOCK keeps a FIFO from making the open wait. Returns 0, or -1 with the
// reason in errno.
int SetArchiveFileMode(const CKRString& path, int mode)
{
    const int fd = ::open(path.GetSafeStringPtr(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // A file its owner may not read (mode 0000) is changed by name,
        // once it is known to be no link.
        struct stat status {};
        // errno is tested first, since lstat may overwrite it.
        if (errno != EACCES || ::lstat(path.GetSafeStringPtr(), &status) != 0 || !S_ISREG(status.st_mode))
            return -1;
        return ::fchmodat(AT_FDCWD, path.GetSafeStringPtr(), static_cast<mode_t>(mode), AT_SYMLINK_NOFOLLOW);
    }
    const int changed = ::fchmod(fd, static_cast<mode_t>(mode));
    const int error = errno;
    ::close(fd);
    errno = error;
    return changed;
}

// True for whatever exists under the name without being a directory itself, a link to a directory
// included; false when nothing is there.
bool IsFolderNotFollowed(const CKRString& path)
{
    struct stat status {};
    return ::lstat(path.GetSafeStringPtr(), &status) == 0 && !S_ISDIR(status.st_mode);
}

bool RemoveArchiveFile(const CKRString& path)
{
    return kr_remove(path);
}

// The status is one the caller already took, which saves the mode change when the mode is right. A
// failed change is not reported here.
void MakePendingCopyWritable(const CKRString& path, const struct stat& status)
{
    if ((status.st_mode & 07777) != kArchiveModeWritable)
        SetArchiveFileMode(path, kArchiveModeWritable);
}

// A link count of 1 means no second name shares the content, so a write here cannot alter a file
// elsewhere. A status checked by the held file replaces the lstat.
bool IsSoleRegularFile(const CKRString& path, struct stat* status, const SArchiveHeldFile* held)
{
    struct stat own {};
    struct stat& found = status != nullptr ? *status : own;
    const struct stat* checked = held != nullptr ? held->CheckedStatus(path) : nullptr;
    if (checked != nullptr)
        found = *checked;
    else if (::lstat(path.GetSafeStringPtr(), &found) != 0)
        return false;
    return S_ISREG(found.st_mode) && found.st_nlink == 1;
}

// Stored files are read-only, so the mode is opened up for the cut and set back whether or not it
// worked. The length must not exceed the present one, or ftruncate would extend the file with zero
// bytes.
bool CutArchiveFileBack(const CKRString& path, uint64_t length)
{
    SetArchiveFileMode(path, kArchiveModeWritable);
    const int fd = ::open(path.GetSafeStringPtr(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    const bool cut = fd >= 0 && ::ftruncate(fd, static_cast<off_t>(length)) == 0;
    const int error = errno;
    if (fd >= 0)
        ::close(fd);
    SetArchiveFileMode(path, kArchiveModeReadOnly);
    errno = error;
    return cut;
}

// Copies between the current positions of both files. With a count of 10000 and a buffer of 4096
// the pieces are 4096, 4096 and 1808. A source that ends early is a failure, and what was written
// by then stays in the target.
bool CopyArchiveBytes(CKRFile& source, uint64_t count, CKRFile& target, char* buffer, unsigned int bufferSize)
{
    while (count > 0) {
        const unsigned int want = count < bufferSize ? static_cast<unsigned int>(count) : bufferSize;
        const int got = source.Read(buffer, want);
        if (got <= 0 || target.Write(buffer, static_cast<unsigned int>(got)) != got)
            return false;
        count -= static_cast<unsigned int>(got);
    }
    return true;
}

bool CreateArchiveWorkFile(CKRFile& file)
{
    if (!file.OpenReadWriteCreate())
        return false;
    SetArchiveFileMode(file.GetFileName(), kArchiveModeWritable);
    return true;
}

// The length stays the same: "/x/data" with 'x' becomes "/x/datx"; an empty path stays empty.
CKRString ReplaceLastByte(const CKRString& path, char replacement)
{
    std::string bytes(path.GetSafeStringPtr(), path.GetLength());
    if (!bytes.empty())
        bytes.back() = replacement;
    return CKRString(CKRString::kConstructUTF8, bytes.data(), static_cast<unsigned int>(bytes.size()));
}

// The slash is kept, so a name can be appended directly: "/db/x/data" gives "/db/x/". A bare name
// gives "." without a slash.
CKRString ArchiveFileFolder(const CKRString& path)
{
    const std::string bytes(path.GetSafeStringPtr(), path.GetLength());
    const size_t slash = bytes.rfind('/');
    if (slash == std::string::npos)
        return CKRString(".");
    return CKRString(CKRString::kConstructUTF8, bytes.data(), static_cast<unsigned int>(slash + 1));
}

// Segment 0 is the data file itself; segment 2 of "/x/data" is "/x/data.d~2-".
CKRString ArchiveSegmentPath(const CKRString& dataFilePath, unsigned int segment)
{
    CKRString path = dataFilePath;
    if (segment > 0) {
        path += ".d~";
        path += segment;
        path += "-";
    }
    return path;
}

namespace {

const char* const kDataFolder = "/data";

bool IsPlainComponent(const std::string& name)
{
    // The explicit length 3 makes the zero byte part of the searched set.
    return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

}  // namespace

// Accepts "/name" and "/name/data" with a single plain component as the name: "/a.c/data" is cut
// to "a.c" and passes, while "/a/b" keeps a slash and fails. "/data" alone passes as a name, since
// the suffix is cut just when something precedes it.
bool IsStoredArchiveDirectory(const CKRString& text)
{
    std::string rest(text.GetSafeStringPtr(), text.GetLength());
    if (rest.size() < 2 || rest[0] != '/')
        return false;
    rest.erase(0, 1);
    const std::string data(kDataFolder);
    if (rest.size() > data.size() && rest.compare(rest.size() - data.size(), data.size(), data) == 0)
        rest.resize(rest.size() - data.size());
    return IsPlainComponent(rest);
}

namespace {

// The first bytes of the regular file at path (up to count); empty when it
// cannot be read.
std::string FileHead(const CKRString& path, unsigned int count)
{
    CKRFile file(path);
    if (!file.OpenReadOnly())
        return std::string();
    std::string head(count, '\0');
    const int got = file.Read(head.data(), count);
    file.Close();
    head.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return head;
}

// A head shorter than the key compares unequal, so an empty or unreadable file does not match.
bool StartsWithPreambleKey(const std::string& head)
{
    const std::string key(cszKeySCMVersion);
    return head.compare(0, key.size(), key) == 0;
}

}  // namespace

bool BeginsWithArchivePreambleKey(const CKRString& path)
{
    return StartsWithPreambleKey(FileHead(path, KeyLength(cszKeySCMVersion)));
}

// Besides the key, a zero byte must occur within the first 4096 bytes, so plain text that merely
// begins with the key is not taken for a data file.
bool HasDataFilePreamble(const CKRString& path)
{
    constexpr unsigned int kLongestPreamble = 4096;
    const std::string head = FileHead(path, kLongestPreamble);
    return StartsWithPreambleKey(head) && head.find('\0') != std::string::npos;
}
