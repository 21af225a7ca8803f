// CKRFile: the one file abstraction of the system, a file named by a path
// and accessed through a POSIX descriptor, behind a virtual interface that
// CKRMemFile (a file in memory) and CKRSubFile (a read-only window into a
// file) also implement. Every stored file goes through it: request-buffer
// bodies, server and repository database files, archive files, the
// configuration files, logs and temporary files. Besides reading and
// writing it computes the CRC-32 by which the database layers notice a
// changed file, a line-end-neutral text CRC, recognises byte-order marks,
// takes byte-range read locks, renames with replacement (also across file
// systems) and creates unique temporary files.
//
// A CKRFile logs nothing and throws nothing: a failing operation returns
// its failure value and leaves the reason in m_errorText for the caller's
// own message. Writes, syncs, links, renames, unlinks and opens for writing
// ask CKRFileFaults first, so tests can inject a full disk or a read-only
// directory, or end the process at a chosen step. ReplaceContentsSafely is
// the one routine by which every stored file is rewritten.
//
// Implementer's choices: a closed file holds the descriptor -1; range locks
// are open-file-description locks (F_OFD_SETLK), which closing another
// descriptor of the same file does not drop and which classic fcntl locks
// of other processes still conflict with; GetTempFilename returns false
// when no file could be created.
#pragma once

#include "KRString.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <vector>

class CKRMemFile;
class CVKDateTime;

class CKRFile
{
public:
    // Error states set by SetError.
    enum fileErrors
    {
        kFileNoError = 1,        // error text emptied
        kFileErrno = 2,          // the system's message for errno
        kFileAlreadyOpen = 8,    // "File already open."
        kFileMemoryError = 16,   // "Memory allocation error."
        kFileNotRegular = 32,    // "Not a regular file."
    };

    // Byte-order marks at the start of a file.
    enum fileBOM
    {
        kBOMNone = 0,
        kBOMUTF8 = 1,     // EF BB BF
        kBOMUTF16LE = 2,  // FF FE
        kBOMUTF16BE = 3,  // FE FF
        kBOMUTF32LE = 4,  // FF FE 00 00
        kBOMUTF32BE = 5,  // 00 00 FE FF
    };

    // State of a text CRC carried between blocks.
    enum textcrcContext
    {
        kTextCRCOrdinary = 0,
        kTextCRCAfterCR = 1,  // the previous byte was CR
        kTextCRCBinary = 2,   // a NUL was seen: the text CRC is 0 for good
    };

    static constexpr int kClosed = -1;

    // Takes the name; nothing touches the disk.
    explicit CKRFile(const CKRString& fileName);
    // Closes an open descriptor.
    virtual ~CKRFile();

    CKRFile(const CKRFile&) = delete;
    CKRFile& operator=(const CKRFile&) = delete;

    // Forgets the descriptor without closing it and takes a new name.
    virtual void Initialize(const CKRString& fileName);
    virtual void Close();

    // Mode bits: 0x4 read-only; else write-only with create, and 0x2 keeps
    // the contents while its absence truncates; 0x8000 appends. Every open
    // returns false at once when already open, and false with the system's
    // reason for an empty name or a failing open (permission bits 0666).
    // No open waits: an open for reading refuses anything but a regular
    // file (a directory: "Is a directory"; a FIFO, device or socket: "Not
    // a regular file."), and a write-only open of a FIFO without a reader
    // fails at once.
    virtual bool Open(int mode);
    // Closes if open, takes the name, then Open(mode).
    virtual bool Open(CKRString& fileName, int mode);
    // Read-write, no creation, no truncation.
    virtual bool OpenReadWrite();
    virtual bool OpenReadWrite(const CKRString& fileName);
    // Read-write, create, truncate.
    virtual bool OpenReadWriteCreate();
    virtual bool OpenReadOnly();
    // Existing file: read-write at its end; else a new empty one.
    bool OpenReadWriteAppend();

    // True when open; else whether a read-only open works.
    virtual bool Exists();
    // Closes and deletes the file; an empty name counts as removed.
    virtual bool Remove();
    virtual bool SeekToBegin();
    // Renames to newName. rename(2) replaces an existing target atomically;
    // across file systems the contents go to a temporary sibling of the
    // target, are synced and renamed over it before the source is removed.
    // On any failure the source and an existing target are both as before.
    // A replaced target's permissions and owner are carried over when
    // `replace` is asked for; otherwise the result gets 0700.
    virtual bool Rename(const CKRString& newName, bool replace);
    // The device and inode number of the open file (what names it while a
    // rename replaces the path); false when closed or not measured.
    bool GetFileIdentity(uint64_t& device, uint64_t& inode);
    // The status (fstat) of the open file, as this object's writes left
    // it; false when closed or not measured.
    bool GetOpenFileStatus(struct stat& status);
    // Length in bytes, 64-bit so that a file of 4 GiB or more is never
    // taken for a short one; 0 when it cannot be measured. An open file is
    // measured once; its length then follows this object's own writes,
    // truncations and seeks to the end, so a change made through another
    // descriptor meanwhile is seen after a seek to the end or a reopen.
    virtual uint64_t GetLength();
    // The object then names a new, empty, closed temporary file in the
    // directory (empty or null: "/tmp/"). False when none could be made.
    virtual bool CreateTempFile(const CKRString& directory);
    virtual bool CreateTempFile(const CKRString* directory);
    virtual bool IsReadOnly();
    virtual bool SetReadOnly();
    virtual bool SetReadWrite();
    virtual bool IsMemFile();
    virtual bool IsSubFile();
    // fsync: 0 on success, -1 on failure.
    virtual int Flush();
    // Cuts (or extends with zeros) the open file to `length` bytes; true on
    // success. Counted as a write by CKRFileFaults.
    bool SetLength(unsigned int length);
    // Sets access and modification time of the named file to the date-time
    // (seconds since 1970 GMT); true on success.
    virtual bool SetGMTDateTime(CVKDateTime& dateTime);
    // Below 0x80000000 from the start; from there on relative to the end
    // (position minus length). Clears the end-of-file flag.
    virtual bool SeekTo(unsigned int position);
    // To offset bytes from the start, whatever its size (SeekTo takes
    // positions from 2 GiB on as relative to the end). Clears the
    // end-of-file flag.
    virtual bool SeekToOffset(uint64_t offset);
    virtual bool SeekToEnd(int offset);
    // The first offset at or after position where the open file holds
    // data, the holes of a sparse file passed over (the length when only a
    // hole follows); position itself when the file system does not tell
    // or the file is not one on disk. Never moves the file's position.
    virtual uint64_t NextDataOffset(uint64_t position);
    // Whether every byte of the open file from offset from to its end is
    // zero. The holes of a sparse file are passed over unread, the rest is
    // read in blocks of 64 KB, so a file padded with gigabytes of zeros
    // costs what its data extents cost. False at the first byte that is not
    // zero or read that fails (the error text then says why). Moves the
    // file's position.
    bool OnlyZerosFrom(uint64_t from);
    // Writes the memory file's contents as this file's whole contents
    // (mode 16); crcOut, when given and the source is not empty, receives
    // the source's CRC-32.
    virtual bool CreateFromMemFile(CKRMemFile& source, unsigned int* crcOut);
    // Copies another file in blocks of 8192 bytes; crcOut receives the
    // CRC-32 of what was read. False for any copy that lost data.
    virtual bool CreateFromFile(CKRFile& source, unsigned int* crcOut);
    // What read(2) returned; a short read sets the end-of-file flag, -1 the
    // error text. 0 when closed.
    virtual int Read(void* destination, unsigned int count);
    // Grows the buffer's storage to count first (state 16 and 0 when not).
    virtual int Read(CKRBuffer& destination, unsigned int count);
    virtual int Write(const void* data, unsigned int count);
    // The first count bytes of the buffer's storage.
    virtual int Write(const CKRBuffer& data, unsigned int count);
    // CRC-32 of the whole file (empty: 0xFFFFFFFF); textCRCOut, when given,
    // gets the text CRC of the same pass. The flag has no effect. An open
    // file keeps its position; a closed one is opened for the pass.
    virtual unsigned int GetCRC32(bool unused, CKRBuffer* workBuffer, unsigned int* textCRCOut);
    virtual unsigned int GetTextCRC32(CKRBuffer* workBuffer);
    // Writes the text, then blanks up to minWidth bytes; the bytes written.
    virtual int WriteString(const char* text, unsigned int minWidth);
    virtual int WriteString(const CKRString& text, unsigned int minWidth);
    // One line up to and including LF, byte by byte (not UTF-8: read as
    // Latin-1). Its byte length; 0 with the end-of-file flag at the end.
    virtual int ReadString(CKRString& line);
    // Non-blocking shared lock of [start, start + length) (length 0: to the
    // end and beyond): 0 granted, -1 refused or closed.
    virtual int LockRange(int start, int length);
    virtual int UnlockRange(int start, int length);
    // The descriptor's offset in 64 bits (kept by this object, no system
    // call); -1 when closed.
    virtual int64_t GetPosition();

    bool SetHiddenAttribute(bool hidden);
    // The name after its last '/', '\\' or ':'.
    void GetNameWithoutPath(CKRString& name) const;
    fileBOM GetFileBOM();
    bool WriteFileBOM(fileBOM bom);
    // Rewrites the file with every occurrence of `find` replaced, through
    // ReplaceContentsSafely. True only when something changed and the
    // rewrite succeeded.
    bool ReplaceCharSequence(const char* find, const char* replacement);

    bool IsOpen() const { return m_fd != kClosed; }
    bool IsEOF() const { return m_bEOF; }
    const CKRString& GetFileName() const { return m_fileName; }
    const CKRString& GetErrorText() const { return m_errorText; }

    // CRC helpers. A running value of 0xFFFFFFFF means "start"; every other
    // value is a finished CRC to continue from, so blocks computed in turn
    // give the CRC of their concatenation. Each returns the new value and
    // stores it into `crc`.
    static unsigned int baseCRC32(const char* data, int length, unsigned int& crc);
    static unsigned int baseCRC32(char byte, unsigned int& crc);
    // Folds `count` zero bytes into the running value in log2(count) steps,
    // without touching them (the holes of a sparse file).
    static unsigned int baseCRC32OfZeros(uint64_t count, unsigned int& crc);
    // Text CRC: every line end (CR LF, LF or CR) is folded in as one CR; a
    // NUL makes the text CRC 0 for good.
    static unsigned int baseTextCRC32(const char* data, int length, textcrcContext& state,
                                      unsigned int& textCRC);
    static unsigned int baseTextCRC32(char byte, textcrcContext& state, unsigned int& textCRC);
    // Both over one block; here a NUL is folded in like any other byte.
    static void baseCRC32andTextCRC32(const char* data, int length, unsigned int& crc,
                                      textcrcContext& state, unsigned int& textCRC);

    static bool DoesFileExist(const CKRString& path);
    // True when something is at the path (or in place of one of its
    // folders) but it cannot be opened for reading as a stored file: no
    // permission, a folder, FIFO or device, a name that is no folder, an
    // I/O error. `reason` then holds the system's reason. False when the
    // file can be opened or nothing is there: a missing file is no file
    // that cannot be read.
    static bool CannotBeRead(const CKRString& path, CKRString& reason);
    // True when the process may not write the path (also when it does not
    // exist), or may write but not read it.
    static bool IsFileReadOnly(const CKRString& path);
    static bool SetFileReadOnly(const CKRString& path);
    static bool SetFileReadWrite(const CKRString& path);
    // Creates a unique empty file "KRf" + six characters in the directory
    // (empty: "/tmp/"), or failing that "KRtemp<seconds>[n]" in the current
    // directory. False when no file could be created.
    static bool GetTempFilename(CKRString& nameOut, const CKRString& directory);
    static void GetTempDirectoryPath(CKRString& path);
    static void AddDirSeperator(CKRString& path, char separator);
    static void MakeStringSafeForFilename(CKRString& text);
    static bool IsStringSafeForFilename(const CKRString& text);
    static fileBOM GetFileBOM(const CKRString& path);
    // How ReplaceContentsSafely names the files of one replacement. A
    // sibling's name is the target's name less `ending` (when it ends so)
    // followed by the sibling's suffix.
    struct ReplaceOptions
    {
        const char* ending = "";                 // cut from the target's name before a suffix
        const char* temporarySuffix = nullptr;   // the temporary sibling; null: a unique name
        const char* savepointSuffix = nullptr;   // the savepoint sibling; null: no savepoint
        bool rewriteInPlaceWhenNoSibling = false;  // see ReplaceContentsSafely
        unsigned int newFileMode = 0;  // mode of a file that did not exist; 0: 0666 less the umask
        const char* savepointPath = nullptr;     // the savepoint's full path; overrides savepointSuffix
        bool refuseLinks = false;                // a symbolic link at the path: fail, nothing changes
        // The new content put in place without syncing it or its folder: for
        // files staged for a later commit, which syncs them all itself
        // before anything relies on them.
        bool syncLater = false;
    };
    // What one replacement did.
    struct ReplaceOutcome
    {
        enum Failure
        {
            kNoFailure = 0,
            kNewContentFailed,  // the new content could not be prepared: nothing changed
            kPutInPlaceFailed,  // the new content could not take the old one's place: nothing changed
        };
        Failure failure = kNoFailure;
        CKRString failedPath;      // the file whose operation failed
        CKRString errorText;       // the system's reason
        // Not empty: the new content is in place, but the old file could
        // not take the savepoint's name from the older savepoint; it waits
        // under waitingSavepoint, which the next run's FinishCutSavepoint
        // puts in place.
        CKRString savepointError;
        CKRString waitingSavepoint;
        // Not empty: the folder could not be synced after the rename, so the
        // new content is in place but a crash may still take it back.
        CKRString folderSyncError;
        CKRString target;          // the file replaced: the path, or where its links lead
        unsigned int crc = 0xFFFFFFFF;  // CRC-32 of the new content
        bool rewroteInPlace = false;    // the in-place fallback was taken

        // Hands each failure to `report` as a file naming the path and the
        // reason: a failed preparation at `preparationLevel`, a failed
        // swap at level 1, a savepoint left waiting at
        // kLogLevelUnresolvedProblem (the run cannot call that write done).
        // Reports nothing after a clean replacement.
        void Report(int preparationLevel, const std::function<void(int, const CKRFile&)>& report) const;
    };
    // The one routine by which every stored file is replaced. Guarantees:
    // - Whatever step fails or a crash interrupts, the path holds either
    //   the old content or the new, whole. The new content is written to a
    //   temporary sibling, synced and then renamed over the target; the
    //   directory is synced afterwards. The sibling has the old file's mode
    //   and owner (a new file: newFileMode, or 0666 less the umask) before
    //   any byte is written, so a secret is never readable by more people
    //   than the file it replaces.
    // - With a savepoint suffix or path, the old content stays behind
    //   under the savepoint name, as a second name (hard link) of the old
    //   file or, where the file system makes none, a synced copy. At every
    //   step one name holds the old file's bytes and one the older
    //   savepoint's: an older savepoint that holds bytes is replaced only
    //   after the swap, by renaming the old file's second name, made under
    //   the waiting name (WaitingSavepointName) before the swap, over it.
    //   A crash between the steps leaves that waiting name, which the next
    //   replacement of the file, or FinishCutSavepoint, finishes or
    //   removes. A savepoint that cannot be made fails the replacement
    //   before anything changes; a failure of the last rename leaves the
    //   new content in place with its savepoint waiting (savepointError).
    // - A symbolic link at the path is followed: the link's target is
    //   replaced and the link stays. With refuseLinks (stored database
    //   files, whose links may lead outside the database) nothing is
    //   written: the replacement fails with "is a symbolic link" as its
    //   reason.
    // - A temporary sibling of the caller's name is removed first if a
    //   crash left one behind; it is never read as data. On failure the
    //   temporary sibling is removed again.
    // - With rewriteInPlaceWhenNoSibling, when no sibling can be created in
    //   the target's folder, or it could not be given the file's owner, the
    //   existing file is rewritten in place instead: written, cut to the
    //   new length and synced. Only there a crash can leave a mix of both.
    //   A path that is a symbolic link, or a file with another name (a
    //   hard link) or no regular file, is never rewritten in place: the
    //   replacement then fails and the old file stays.
    // Every step goes through CKRFileFaults. Logs nothing: the outcome
    // holds what happened; true when the new content is in place.
    static bool ReplaceContentsSafely(const CKRString& path, const void* data, unsigned int length,
                                      const ReplaceOptions& options, ReplaceOutcome& outcome);
    // The same guarantees for content the caller has already written to the
    // file `prepared` (a work copy on the target's file system, closed): it
    // is synced, given the old file's mode and owner (a new target keeps
    // the prepared file's mode), the savepoint made, and it is renamed over
    // the target; the folder is synced. On success the prepared name is
    // gone; on failure the prepared file is left as it was for the caller.
    // For files too large to hold in memory (archive data segments).
    // rewriteInPlaceWhenNoSibling and outcome.crc do not apply.
    static bool ReplaceContentsSafely(const CKRString& path, const CKRString& prepared, const ReplaceOptions& options,
                                      ReplaceOutcome& outcome);
    // The same with a unique temporary sibling and no savepoint; the reason
    // of a failure goes to errorText.
    static bool ReplaceContentsSafely(const CKRString& path, const void* data, unsigned int length,
                                      CKRString& errorText);
    static unsigned int GetFileBOMLength(fileBOM bom);

    // How a family of stored files names its savepoints: a file's name
    // less `ending` (when it ends so) followed by `suffix`, as in
    // ReplaceOptions.
    struct SavepointNaming
    {
        const char* ending;
        const char* suffix;
    };
    // What a replacement cut short left of a savepoint it was making.
    struct CutSavepoint
    {
        CKRString left;       // the file left: a waiting savepoint or a copy being made
        CKRString savepoint;  // the savepoint it was made for
        CKRString target;     // the file replaced
        // The new content had taken the target's place: the waiting file
        // is the old one and goes in place of the savepoint. Otherwise it
        // is (a copy of) the target as it still stands, and is removed.
        bool replaced = false;
        // Not empty: the leftover or the target could not be read to tell
        // which (the system's reason); nothing is done with it.
        CKRString cannotRead;
    };
    // Copies the regular file `from` to the new file `to` (which must not
    // exist) with its mode and owner, holes left holes, and syncs it: the
    // savepoint where no hard link can be made. False with errno set when
    // a step failed; `to` may then hold part of the copy.
    static bool WriteSyncedCopy(const CKRString& from, const CKRString& to);
    // Gives the regular file `file` the second name `name` (which must not
    // exist): a hard link, or where none can be made a synced copy written
    // under name + ".~cp" and renamed, so that `name` never holds part of
    // it (FindCutSavepoint(s) removes a copy that a crash cut short). False
    // with errno set.
    static bool MakeSecondName(const CKRString& file, const CKRString& name);
    // The name under which a replacement keeps the old file until the
    // older savepoint makes room: the savepoint's name + ".~sp".
    static CKRString WaitingSavepointName(const CKRString& savepoint);
    // What replacements cut short left in folder (its own entries, not its
    // sub-folders) of the savepoints of files named as one of namings says
    // (the first whose suffix the savepoint's name ends in); only regular
    // files count, beside a target that is a regular file or gone. Reads
    // what decides `replaced`; changes nothing.
    static std::vector<CutSavepoint> FindCutSavepoints(const CKRString& folder,
                                                       const std::vector<SavepointNaming>& namings);
    // The same for one file and its savepoint: false when nothing is left.
    static bool FindCutSavepoint(const CKRString& target, const CKRString& savepoint, CutSavepoint& cut);
    // Finishes what cut left: the old file renamed over the savepoint when
    // the swap had happened, else the leftover removed (a target that is
    // gone keeps its newest savepoint: the leftover takes the savepoint's
    // place). False with the system's reason in errorText when that fails;
    // nothing is lost then, and the next run tries again.
    static bool FinishCutSavepoint(const CutSavepoint& cut, CKRString& errorText);

    // Public as the callers of the system read them directly.
    CKRString m_fileName;   // path of the file
    CKRString m_errorText;  // reason of the last failure

protected:
    // 1 empties the error text, 2 takes strerror(errno), 8 and 16 fixed
    // texts; any other value leaves the text unchanged.
    void SetError(int state);
    // Opens with the given flags after the common checks.
    bool OpenWithFlags(int flags);
    // Reads the open file through, its holes skipped; false (with the
    // reason in the error text) at the first read that fails.
    bool ReadsThrough();
    // The CRC-32 of a file on disk read extent by extent: the holes of a
    // sparse file are folded in as zeros without being read. False (crc
    // untouched) when the file cannot be opened or the file system does not
    // tell its holes; the caller then reads every byte.
    bool SparseCRC32(unsigned int& crc);
    // Runs `pass` over the whole file from offset 0 in blocks of 32768
    // bytes, opening a closed file for the pass and restoring an open
    // file's position. False when a closed file cannot be opened.
    // `pass` returns false to stop early. Reads through the virtual
    // interface, so a window file passes over its window only.
    bool ForEachBlock(CKRBuffer* workBuffer, const std::function<bool(const char*, int)>& pass);

    // Writes the text (null: empty) and then single blanks up to minWidth
    // bytes through the virtual Write; the bytes written.
    int WritePadded(const char* text, unsigned int minWidth);
    // A line read from a file: UTF-8 as it stands, any other bytes as
    // Latin-1.
    static void SetLineFromBytes(CKRString& line, const char* bytes, unsigned int length);

    // Moves the descriptor's offset (lseek) and keeps it as the known
    // position; the result of lseek.
    off_t SeekDescriptor(off_t offset, int whence);
    // Moves the descriptor to the known position when a seek left that
    // to the next read or write; false (errno set) when lseek failed.
    bool SettleSeek();
    // The descriptor moved count bytes on by a read or write.
    void Advance(off_t count);
    void ForgetPositionAndLength();

    static constexpr off_t kUnknown = -1;

    int m_fd;      // open descriptor, kClosed (-1) when closed
    bool m_bEOF;   // a read returned fewer bytes than asked
    off_t m_knownPosition;  // the file position (the descriptor's offset but while m_seekPending); kUnknown when not known
    off_t m_knownLength;    // the open file's length; kUnknown until asked
    bool m_appending;       // opened with O_APPEND: writes go to the end
    bool m_regular = false;      // open on a file known to be regular
    bool m_seekPending = false;  // m_knownPosition is where the descriptor goes before its next read or write

private:
    int SetRangeLock(short type, int start, int length);
    bool CopyAcrossFileSystems(const CKRString& newName);
    int WriteAll(const char* data, unsigned int count);
};

// The CRC-32 of the file at the path, or 0xFFFFFFFF.
unsigned int buildCRC32(const CKRString& path);
