// Small file helpers shared by the archive files: whole-file reads for the
// rewrites that go through the core's replace-a-file routine, and the
// creation of work copies with the archive's modes.
#pragma once

#include "KRString.h"

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CKRFile;
class CKRMemFile;
class CKRStringList;

// Archive files rest read-only between operations and are writable only
// while they are changed.
constexpr int kArchiveModeReadOnly = 0400;
constexpr int kArchiveModeWritable = 0700;

// No archive file is read whole beyond this: every length and offset it
// holds is 32-bit, and its bytes go on as one 32-bit count.
constexpr uint64_t kLargestWholeArchiveFile = 0xFFFFFFFFu;

// Reads the whole regular file at path into bytes. False with errorNumber
// set (errno) when it cannot be opened or read, or (EFBIG, nothing read)
// when it holds more than limit bytes (or kLargestWholeArchiveFile);
// bad_alloc passes through.
bool ReadWholeArchiveFile(const CKRString& path, std::string& bytes, int& errorNumber,
                          uint64_t limit = UINT64_MAX);
// The same for a file already open for reading, from its start.
bool ReadOpenArchiveFile(CKRFile& file, std::string& bytes, int& errorNumber, uint64_t limit = UINT64_MAX);

// Files up to this size are read whole with one read when several readers
// of one operation (or several scans of one retrieval) want them.
constexpr uint64_t kLargestArchiveFileHeld = 1u << 20;

// A file of the archive read whole once, for the several readers of one
// operation: its path and its bytes as the read gave them.
struct SArchiveHeldFile
{
    SArchiveHeldFile();
    ~SArchiveHeldFile();
    SArchiveHeldFile(const SArchiveHeldFile&) = delete;
    SArchiveHeldFile& operator=(const SArchiveHeldFile&) = delete;

    // Reads the regular file at path whole when it holds at most
    // kLargestArchiveFileHeld bytes. False, nothing held, when it cannot
    // be opened or read or is larger: its readers then read it themselves.
    bool Hold(const CKRString& path);
    // The same for file, open for reading, whose path it names. False with
    // errno set when a read fails; true, nothing held, when it is larger.
    bool HoldOpen(CKRFile& file, const CKRString& path);
    // Keeps the bytes held while the status of the file at path (device,
    // inode, size, modification and change time) is the one they were
    // read with; else reads it again as Hold does. False, nothing held,
    // when it cannot be held. A symbolic link is looked at, not followed:
    // one is never held. On success the status is path's own (lstat) and
    // counts as checked (CheckedStatus) until Uncheck or a write.
    bool Refresh(const CKRString& path);
    // The status Refresh found for path, while the bytes held are path's
    // and nothing has been appended since; else null. An operation that
    // holds the file's lock and called Refresh itself may take it for an
    // lstat of path.
    const struct stat* CheckedStatus(const CKRString& path) const;
    // Ends what the last Refresh vouched for; the bytes stay held.
    void Uncheck() { checked = false; }
    // The bytes, rewound, when they are those of path; else null.
    CKRMemFile* For(const CKRString& path) const;
    // Whether the bytes held are those of path.
    bool Holds(const CKRString& path) const;
    // Lets the bytes go.
    void Forget();

    // For a writer that appends to the file at path from offset end and
    // keeps the bytes held in step: the bytes, positioned at their end,
    // when they are those of path up to end; else null, and what was held
    // is let go. The writer writes what it appends to the file to them
    // too, then calls Appended with the file still open.
    CKRMemFile* AppendingAt(const CKRString& path, int64_t end);
    // After the appends of a writer that had AppendingAt's bytes: keeps
    // them, with the status of file as its writes left it, when written
    // and the file's size is theirs; else lets them go.
    void Appended(CKRFile& file, bool written);

    // The revisions of the blocks that a walk of the bytes held for path
    // finds (storedBytes: a data file segment, else an info file), in
    // order, appended to revisions. Bytes only appended to since the last listing
    // are walked from where its last block starts, so that a session's
    // saves over the same copy do not walk it whole each time. False,
    // revisions untouched, when path's bytes are not held.
    bool ListRevisions(const CKRString& path, bool storedBytes, CKRStringList& revisions) const;

    CKRString path;                     // the file held
    std::unique_ptr<CKRMemFile> bytes;  // its bytes; null when nothing is held
    struct stat status {};              // the file's status when Refresh read it, or after Appended
    bool checked = false;               // status is what Refresh found, with no write since

private:
    // What the last ListRevisions found in the bytes held; let go with them.
    struct Listing
    {
        std::vector<CKRString> revisions;  // of every block found, in order
        uint64_t lastStart = 0;            // where the last of them starts
        uint64_t length = 0;               // of the bytes walked
        bool storedBytes = false;
        bool resumable = false;  // a walk of more bytes may start at lastStart
    };
    void LetGo();
    mutable Listing m_listing;
};

// The two statuses name the same file with the same size, modification
// and change time.
bool SameFileStatus(const struct stat& a, const struct stat& b);

// Replaces the file at path by bytes through CKRFile::ReplaceContentsSafely
// (a synced temporary sibling renamed over it, mode and owner kept; a
// symbolic link is refused, never written through); the old file is
// untouched on failure, with the reason in errorText.
bool ReplaceArchiveFile(const CKRString& path, const std::string& bytes, CKRString& errorText);

// True when path names a file directly inside a commit session's pending
// folder ("~pending").
bool IsInPendingFolder(const CKRString& path);

// Puts the prepared file (a work or pending copy beside the target) in
// place of target through CKRFile::ReplaceContentsSafely: synced, given
// the target's mode and owner, renamed over it in one step. With a backup
// name and an existing target, the old file first gets that second name
// (a hard link), and without it nothing happens. A target that is a
// symbolic link is refused. False with the reason in errorText when the
// target could not be replaced: it is then as before and the prepared
// file is left as it was. A target in a pending folder ("~pending") is
// put in place without the syncs, which the commit of its session makes.
// With folderUnsynced, true is also answered when the target's folder
// could not be synced after the rename; *folderUnsynced then tells so,
// with the reason in errorText: the new file is in place, but a crash may
// still take it back.
bool InstallArchiveFile(const CKRString& prepared, const CKRString& target, const CKRString& backup,
                        CKRString& errorText, bool* folderUnsynced = nullptr);

// Readies the prepared file (a pending copy) to be renamed over target
// later: gives it target's mode and owner (read-only when target does not
// exist). A target that is a symbolic link is refused, and so is a copy
// that is no regular file of its own (a link, a second name). False with the
// reason in errorText. The copy still has to be synced (SyncArchiveFiles).
bool PrepareArchiveFileForRename(const CKRString& prepared, const CKRString& target, CKRString& errorText);

// Syncs every file of paths to the disk, several at once. The index of the
// first file that could not be synced (its reason in errorText), or
// paths.size() when all were.
size_t SyncArchiveFiles(const std::vector<CKRString>& paths, CKRString& errorText);

// Renames from to to in one step, refusing (EEXIST) when to exists. False
// with errno set on failure; nothing is changed then.
bool RenameArchiveFileNoReplace(const CKRString& from, const CKRString& to);

// Gives the file at path the mode through its open descriptor. A symbolic
// link is never followed (its target may lie outside the database): -1
// with errno ELOOP, and nothing changes. 0 when done.
int SetArchiveFileMode(const CKRString& path, int mode);

// True when path is a regular file of its own: not a symbolic link, and
// with no second name (a pending copy that is still a link of its live
// file). Only such a file may be appended to where it is. status, when
// given, receives what lstat said of path; the status held checked for
// path (SArchiveHeldFile::CheckedStatus) stands for that lstat.
bool IsSoleRegularFile(const CKRString& path, struct stat* status = nullptr, const SArchiveHeldFile* held = nullptr);

// Makes the pending copy at path, whose status is given, writable for an
// append where it is, unless its owner may write it already. A session's
// pending copies stay writable from their first save to the commit, which
// gives each the mode of the file it replaces.
void MakePendingCopyWritable(const CKRString& path, const struct stat& status);

// Whether the entry at path is there but is no folder of its own: a
// symbolic link (its target may lie outside the database) or a regular
// file, FIFO or the like. Such a folder is never followed: nothing is
// made, renamed or removed through it. A path that is not there is no
// such entry (the folder can be made).
bool IsFolderNotFollowed(const CKRString& path);

// Deletes the file at path (a link itself, never what it leads to); false
// with errno set. No mode is set first: removing needs none, and a file
// hard linked from outside the database keeps its mode.
bool RemoveArchiveFile(const CKRString& path);
// Cuts the archive file at path back to length bytes (what a failed append
// in place added goes), leaving it read-only; false when it could not be
// cut.
bool CutArchiveFileBack(const CKRString& path, uint64_t length);

// Copies count bytes from source's position to the end of target through
// buffer (bufferSize bytes); false on a short read or write.
bool CopyArchiveBytes(CKRFile& source, uint64_t count, CKRFile& target, char* buffer, unsigned int bufferSize);

// Opens file read-write, created and truncated, and gives it mode 0700.
bool CreateArchiveWorkFile(CKRFile& file);

// The path with its last byte replaced by replacement (the savepoint and
// temporary names of the archive files).
CKRString ReplaceLastByte(const CKRString& path, char replacement);

// The folder of a file's path: everything up to its last '/' (kept), or
// "." when it has none.
CKRString ArchiveFileFolder(const CKRString& path);

// Path of data file segment n: the data file's path for 0, else that path
// followed by ".d~", n in decimal and "-".
CKRString ArchiveSegmentPath(const CKRString& dataFilePath, unsigned int segment);

// An archive directory read from a stored file (a ".link" text, a ".linked"
// entry): '/' and one plain path component, optionally followed by
// "/data". Only such a text is ever joined into a path.
bool IsStoredArchiveDirectory(const CKRString& text);

// Whether the regular file at path begins with the preamble's first key
// ("SCM Version:  "), as info and data files do.
bool BeginsWithArchivePreambleKey(const CKRString& path);
// Whether it begins like an archive data file: that key, then a NUL byte
// closing the preamble within its first 4096 bytes (an info file holds no
// NUL there).
bool HasDataFilePreamble(const CKRString& path);
