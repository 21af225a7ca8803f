// CSCMArchiveObjMgr: the one entrance to the archive storage of a mainline
// database directory. Every archived file lives in an archive directory of
// that database as an info file (name + ".info") and a data file (the name,
// with its segments), maybe with a ".link" file when it is a share. The
// manager owns one info object and one data object bound to it and reuses
// them for every call; it builds the archive path of a file (following a
// share to its base) and takes the per-file archive object lock, a file in
// the database's "lockDir" created exclusively, so that no two managers
// (in any process) change the same archived file at once.
//
// Callers (the repository cache operations, the repository database and
// the analyzer) build a manager on the stack for one operation or a short
// series on one mainline; one manager is not for two threads at once.
//
// The members are spread over one source file per concern:
// SCMArchiveObjMgr.cpp (construction, tables, paths), SCMArchiveObjMgrLock.cpp
// (the object lock), SCMArchiveObjMgrNames.cpp (archive file names),
// SCMArchiveObjMgrLinks.cpp (shares), SCMArchiveObjMgrVersions.cpp
// (retrieving and saving revisions), SCMArchiveObjMgrQueries.cpp (version
// and label queries, deletion) and SCMArchiveObjMgrSession.cpp (committing
// and aborting a commit session).
//
// Choices made here:
// - A lock left by a holder that died is taken over only when it is more
//   than 10 minutes old, and atomically: the taker holds an
//   open-file-description lock on the stale lock file while it checks that
//   the path still names that same file, deletes it and creates its own, so
//   two waiters that find the same stale lock never both win. Release
//   deletes the lock file only while it is still the file this manager
//   created (a lock taken over from a holder thought dead stays with its
//   new owner).
// - The wait for a busy lock (50 tries, 500 ms apart) can be shortened by
//   tests through SetObjectLockWait. While a CSCMArchiveLockWaitOnce lives
//   (the analyzer's runs), a lock file that outlasted one whole wait is not
//   waited for again: a lock left behind by a run that died costs one wait
//   per run, not one per request.
// - An operation releases the object lock only when it took it itself: a
//   nested operation that finds its file's lock held by its caller (-9703)
//   leaves it to the caller.
// - Archive directories read from stored files (the text of a ".link"
//   file, the entries of a ".linked" file) are joined into a path only
//   when they are '/' and one plain path component, optionally followed by
//   "/data"; a ".link" holding anything else that begins with '/' is
//   reported as invalid (-9500), and such a ".linked" entry as an invalid
//   entry that is skipped.
// - A share is written so that a crash never leaves a ".link" that the
//   base does not list: the base's ".linked" gains the entry first and the
//   ".link" appears whole (the replace routine) afterwards; removing a
//   share deletes the ".link" before the entry. Relinking the shares of a
//   broken base rewrites each ".link" in one step. Copies of an archived
//   file (breaking a share, duplicating) are put in place file by file
//   through the replace routine, the data file last, so a share stays a
//   working share until its copy is whole.
// - A byte that the control-byte rule of the archive name would turn into
//   a control byte or NUL (a stray byte 0xE0..0xFF of text that is not
//   UTF-8) is raised once more, into 0x20..0x3F.
// - The two files of an archived file are committed so that what makes a
//   revision visible goes last: a save puts its data record in place
//   before its info header, a removal its info file before its data file
//   (in a session: by whether the pending info copy is shorter). A crash
//   between the two leaves a record no header names, never a header
//   without its record; a save never gives a new revision the number of
//   such a record.
// - While the journal of a cut merge of two archive directories stands in
//   the mainline (ArchiveMergeJournal.h), nothing is written into either
//   of them: saves, header updates, removals, destructions, session
//   commits, share writes (a ".link" or ".linked" written or removed, a
//   share broken, a file duplicated) and the repairs of the analysis
//   methods fail with the reason logged, until a repair has finished the
//   merge; a share write that would write into one of them writes into
//   none of its directories. A thumbnail is still made, but not cached. A
//   journal that cannot be used holds every archive directory.
// - A failed session commit leaves every live file as it was before the
//   session: committed files are restored from their backups (a file that
//   did not exist before is removed again), moved files are put back, and
//   the pending directories of the session are removed whole.
#pragma once

#include "ArchiveHeaderCheck.h"
#include "KRString.h"
#include "SCMConstants.h"

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

class CArchiveMergeHooks;
class CKRFile;
class CKRStringList;
class CSCMArchiveDataFile;
class CSCMArchiveInfoFile;
class CSCMArchiveObjMgrCommitSession;
class CSCMEventList;
class CVKDateTime;
class CVKThumbnail;
class CVKThumbnailList;

class CSCMArchiveObjMgr
{
public:
    // An empty manager: no directories, no info or data object; every file
    // operation answers -9005.
    CSCMArchiveObjMgr();
    // A manager for the mainline database directory (empty: "."; one
    // trailing '/' or '\\' is cut). applicationDirectory holds the merge
    // programs (empty: "."). compress selects zlib level 6 for stored data;
    // addTextAsUTF8 is handed to the file-type detection of a new file.
    // Makes "workDir/" (mode 0770) in the database directory; when its mode
    // cannot be set the database directory is emptied (every file
    // operation then answers -9005), and the process logs that once per
    // work directory until a manager sets its mode again. A "workDir" that
    // is a symbolic link or no folder is left as it is
    // (RuntimeFoldersNotFollowed).
    CSCMArchiveObjMgr(const CKRString& databaseDirectory, const CKRString& applicationDirectory, bool compress,
                      bool addTextAsUTF8);
    // Deletes the data object, then the info object, then releases a lock
    // still held.
    virtual ~CSCMArchiveObjMgr();

    CSCMArchiveObjMgr(const CSCMArchiveObjMgr&) = delete;
    CSCMArchiveObjMgr& operator=(const CSCMArchiveObjMgr&) = delete;

    // ---- File types and line ends -----------------------------------------
    // The SCM file type (2..6, 0 for none) of the info object's archive file
    // type, or of the given archive type (0..4).
    short getSCMFileType() const;
    static short getSCMFileType(int archiveType);
    // Sets the line ends (and extra final line end) that retrieved text
    // gets, from an eEOLFormat value 0..5; any other value gives CR LF.
    void setDestinationFileFormat(int eolFormat);
    // The CRC of the revision last read into the info object: its text CRC
    // for text types, its file CRC for the others, 0 for an unknown type.
    unsigned int getCurrentVersionCRC() const;

    // ---- Paths -------------------------------------------------------------
    // Empties the link target, resolves a share (verifyArchiveLinkFile) and
    // sets path to the archive path: the database directory, the link
    // target or else archiveDirectory, and a final '/'. Returns 0, or the
    // share resolution's error with path untouched.
    int buildFullArchivePathStrWithCheckForLinkFile(const CKRString& archiveDirectory, const CKRString& fileName,
                                                    CKRString& path);
    // Appends part to path with exactly one separator between them.
    static void addToPath(CKRString& path, const CKRString& part);
    // Resolves a share: when archiveDirectory holds no data file of the name
    // but a ".link" file, the link target becomes the directory that file
    // names (followed through shares of shares). Returns 0, -9011 (a link
    // exists and refuseLink is set), -9500 (the link cannot be read), or -1
    // when following finds no archive entry.
    int verifyArchiveLinkFile(const CKRString& archiveDirectory, const CKRString& fileName, int refuseLink,
                              int following);

    // ---- The archive object lock --------------------------------------------
    // Takes the lock of (archiveDirectory, fileName), waiting for a busy one
    // and taking over a stale one. Returns 0, -9700 (not obtained), -9701
    // (exception), -9702 (another file's lock is held), -9703 (this file's
    // lock is held already; nested operations take it as success), -9704
    // (a runtime folder is not followed: RuntimeFoldersNotFollowed, or
    // "lockDir" takes no files of this user: LockFolderNotWritable in
    // ArchiveLockFolder.h; neither is waited for) or -9005 (no database
    // directory: no lock file is made outside it).
    int getArchiveObjectLock(const CKRString& archiveDirectory, const CKRString& fileName);
    // The runtime folders of the database directory, "lockDir" (the lock
    // files) and "workDir" (the work files), that are symbolic links or no
    // folders (IsFolderNotFollowed), by path. Such a folder is never
    // followed: no lock is taken while one is, so no file operation runs,
    // and nothing is made, renamed or removed through it.
    static std::vector<CKRString> RuntimeFoldersNotFollowed(const CKRString& databaseDirectory);
    // Deletes the held lock file; 0 also when none is held, -9701 on an
    // exception.
    int releaseArchiveObjectLock();
    // Takes the lock of (archiveDirectory, fileName) for a series of
    // retrievals of the file by this manager, after finishing a commit a
    // crash ended in the file's archive directory (as each retrieval
    // would): until releaseArchiveObjectLock, getFileVersion of that file
    // runs under it rather than answering -9703. 0, the lock's failure
    // (getArchiveObjectLock), the path's, or -9507 (the crashed commit
    // could not be finished; no lock is held).
    int holdArchiveObjectLockForRetrievals(const CKRString& archiveDirectory, const CKRString& fileName);
    // The name of the lock file of a file (inside "lockDir").
    static CKRString ArchiveObjectLockName(const CKRString& archiveDirectory, const CKRString& fileName);
    // The path of that lock file in this manager's database directory.
    CKRString archiveObjectLockPath(const CKRString& archiveDirectory, const CKRString& fileName) const;
    // Test seam: the number of retries and the pause between them while a
    // lock is busy (50 and 500 ms unless changed).
    static void SetObjectLockWait(unsigned int retries, unsigned int pauseMilliseconds);
    // Whether a manager made from now on creates a missing work directory
    // (true unless changed). A run that must change nothing (the
    // analyzer's analyze mode) turns it off; a retrieval then keeps its
    // temporary files in the system's temporary folder. The previous
    // setting is returned.
    static bool SetWorkDirectoryCreation(bool create);

    // ---- Archive file names -------------------------------------------------
    // The reserved suffixes of an archived file's siblings.
    static const CKRString& krstrINFO_SUFFIX();
    static const CKRString& krstrLINK_SUFFIX();
    static const CKRString& krstrLINKED_SUFFIX();
    static const CKRString& krstrWORK_SUFFIX();
    static const CKRString& krstrTHUMB_SUFFIX();
    // Rewrites a repository file name into an archive file name in place:
    // non-ASCII labels in their "xn--" form, control bytes raised by 32,
    // the bytes a file system refuses substituted, '.' made '_' when it
    // ends with a reserved suffix, '~' made '_', and a name longer than 50
    // bytes replaced by its CRC-32 text, "-" and its last 20 bytes.
    static void makeStringSafeForArchiveFilename(CKRString& name);
    // 0 when neither a file nor a ".link" of the name exists in the archive
    // directory (also for an empty name), -9011 when one does, -9005
    // without a database directory.
    int isArchiveFilenameAvailable(const CKRString& archiveDirectory, const CKRString& fileName);
    static int isArchiveFilenameAvailable(const CKRString& databaseDirectory, const CKRString& archiveDirectory,
                                          const CKRString& fileName);
    // Filters of getListOfArchiveFilenames.
    enum getListOfArchiveFilenamesFilter
    {
        kListArchivedFilesAndShares = 0,
        kListArchivedFiles = 1,
        kListShares = 2,
    };
    // Appends to list, as the filter asks and in listing order, the
    // archived files of the directory (an info file beside its data file)
    // and the shares (a ".link" file, unless the listing also holds that
    // file's name followed by ".info"). 0, -1 (the directory cannot be
    // listed) or -9005.
    int getListOfArchiveFilenames(const CKRString& archiveDirectory, CKRStringList& list, int filter);
    // The archived files of the directory that lack one of their two files:
    // infoWithoutData gets the names whose ".info" has no data file beside
    // it (missing, or a folder), dataWithoutInfo the names of data files
    // (regular files that begin with a data file's preamble, with no '~'
    // in their name and none of the archive's suffixes) without a ".info"
    // among the directory's files. Work files of writers
    // (CArchiveWorkFileNames) are neither. 0, -1 (the directory cannot be
    // listed) or -9005.
    // True when the file at path is one of the archive's stored files: it
    // begins with the preamble of an info or data file (segments too), or
    // it is a regular file whose name ends in ".link", ".linked" or
    // ".thumb".
    static bool IsArchiveFile(const CKRString& path);
    // Looks at an archived file that getListOfIncompleteArchivedFiles named
    // once more, under its object lock: 0 when both its files are there
    // now (its writer finished), 1 when one of them is still missing, or
    // the status of the lock request (-9700: another process holds it, a
    // writer that is alive or that died young; the file is not judged).
    int recheckIncompleteArchivedFile(const CKRString& archiveDirectory, const CKRString& fileName);
    int getListOfIncompleteArchivedFiles(const CKRString& archiveDirectory, CKRStringList& infoWithoutData,
                                         CKRStringList& dataWithoutInfo);

    // ---- Shares: ".link" and ".linked" files ---------------------------------
    // Modes of updateArchiveLinkedFile.
    enum updateArchiveLinkedFileMode
    {
        kLinkedFileAdd = 0,
        kLinkedFileRemove = 1,
    };
    // Makes the file of shareDirectory a share of the one in baseDirectory
    // (a share of a share is stored against the final base). 0 (also when
    // it is that share already), -9010 (a data file is in the way), -9017
    // (linked to another base), -9018 (the base's list cannot be
    // written, or a waiting merge holds one of the two directories),
    // -9019 (the existing link cannot be read), -9500.
    int createArchiveLinkFiles(const CKRString& baseDirectory, const CKRString& shareDirectory,
                               const CKRString& fileName);
    // Adds (mode 0) or removes (mode 1) one entry of the ".linked" file at
    // linkedPath; an entry gets a leading '/' when it has no separator
    // there. 0 (also when nothing changed) or -9500 (not written).
    int updateArchiveLinkedFile(const CKRString& linkedPath, const CKRString& entry, int mode);
    // Reads the ".linked" file at path into list (emptied first; a damaged
    // body reads empty). 0 or -9500.
    int readArchiveLinkedFile(const CKRString& path, CKRStringList& list);
    // Replaces the ".linked" file at path by list through the replace
    // routine (read-only afterwards); an empty list deletes it. 0, or -9500
    // when it could not be written or deleted, or a waiting merge holds its
    // directory (the old file then stays).
    int writeArchiveLinkedFile(const CKRString& path, const CKRStringList& list);
    // Removes the share of the name in shareDirectory: its ".link" and its
    // entry in the base's list, or with a session queues both. 0 when a
    // ".link" existed, -1 when none did, -9018 (nothing removed) when a
    // waiting merge holds the share's directory or the base's.
    int removeArchiveLinkFiles(const CKRString& shareDirectory, const CKRString& fileName,
                               CSCMArchiveObjMgrCommitSession* session);
    // Turns the share into an independent copy of its base; with
    // relinkOthers the base's other shares become shares of the copy. 0,
    // -9019 (not a share), -9018 (nothing written: a waiting merge holds
    // a directory it would write) or a copy error.
    int breakArchiveLink(const CKRString& shareDirectory, const CKRString& fileName, bool relinkOthers);
    // Hands the base role to the base's first share and relinks the others
    // to it. 0, -9019 (no shares), -9018 (as breakArchiveLink), or a read
    // or copy error.
    int breakArchiveLinked(const CKRString& baseDirectory, const CKRString& fileName);
    // Copies the data file, its segments and the info file of the name
    // from one archive directory to another. 0 or a copy error (-9308,
    // nothing copied, when a waiting merge holds the target).
    int duplicateArchiveFiles(const CKRString& sourceDirectory, const CKRString& targetDirectory,
                              const CKRString& fileName);
    // A ".linked" (the file is a base) or a ".link" (a share) of the name
    // exists; false for an empty name.
    bool isArchiveFileLinked(const CKRString& archiveDirectory, const CKRString& fileName);
    bool isArchiveFileALink(const CKRString& archiveDirectory, const CKRString& fileName);

    // ---- Retrieving and saving revisions -------------------------------------
    // Writes the whole text of revision version into output and its CRC-32
    // into crc. 0 or a path, lock, info or data file status.
    int getFileVersion(const CKRString& archiveDirectory, const CKRString& fileName, const CKRString& version,
                       CKRFile& output, unsigned int& crc);
    // The size of revision version as it rebuilds (before any keyword
    // expansion): its recorded "File Size" when the retrieval passes every
    // check, the length of the bytes rebuilt when only that size disagrees
    // with them and their CRC is the recorded "File CRC". 0, or the
    // retrieval's status (size untouched).
    int getRebuiltRevisionSize(const CKRString& archiveDirectory, const CKRString& fileName, const CKRString& version,
                               uint32_t& size);
    int getFileVersion(const CKRString& archiveDirectory, const CKRString& fileName, const CKRString& version,
                       const CKRString& outputPath);
    // Checks the revisions listed (in the ".info" file's order, each name
    // once) of one archived file in one pass under one object lock: each
    // rebuilt from its parent's content in hand and checked as a retrieval
    // checks it, keywords not expanded. settled(i) is called for the i-th
    // (1-based) once it passed, while the info object holds its header.
    // The pass stops at the first revision it cannot settle (damage, a
    // record elsewhere than its header says, a revision over 16 MB); that
    // one and the rest are for getFileVersion. The number settled.
    int checkFileVersions(const CKRString& archiveDirectory, const CKRString& fileName, const CKRStringList& versions,
                          const std::function<void(unsigned int)>& settled);
    // Lists and checks one archived file under one object lock, its
    // ".info" and each data file segment read once: infoVersions and
    // fileSizes as getAvailableVersionsWithFileInfo lists them,
    // dataVersions as getAvailableVersionsFromDataFile does, and with
    // rebuild the revisions of infoVersions that dataVersions holds too
    // checked as checkFileVersions checks them (settled(i) for the i-th of
    // infoVersions). False, with nothing settled, when the lock is not taken
    // or a file cannot be read whole: the caller then lists and checks the
    // file one call at a time, which tells what is wrong. findings (when
    // given) gets the bytes the segments hold after their last whole
    // record, as checkBytesAfterLastRecords counts them, what the ".info"
    // holds after its last revision block, and the lines at fault as
    // checkHeaderLines finds them.
    struct SFileFindings
    {
        uint64_t bytesAfterRecords = 0;
        uint64_t infoBytesAfterBlocks = 0;
        SArchiveLineFault infoLines;  // of the ".info"
        SArchiveLineFault dataLines;  // of the data file's record headers
    };
    bool listAndCheckFileVersions(const CKRString& archiveDirectory, const CKRString& fileName, bool rebuild,
                                  CKRStringList& infoVersions, CKRStringList& fileSizes, CKRStringList& dataVersions,
                                  const std::function<void(unsigned int)>& settled,
                                  SFileFindings* findings = nullptr);
    // The first line of fileName's ".info", and of the record headers of its
    // data file segments, that is not what its place allows (a value that
    // does not parse as its field, an info file block not closed, bytes
    // between its blocks; ArchiveHeaderCheck.h). Bytes after the last
    // closed block are left to checkBytesAfterLastRecords. An ".info" too
    // large to be read whole is not checked. False when the files cannot be
    // looked at.
    bool checkHeaderLines(const CKRString& archiveDirectory, const CKRString& fileName, SArchiveLineFault& infoLines,
                          SArchiveLineFault& dataLines);
    // The bytes the segments of the data file of fileName hold after their
    // last whole record (a file padded with zeros, say; holes of a sparse
    // file are passed over unread), counted in 64 bits. A segment whose last
    // record has no trailer is not judged. With infoBytes, the bytes its
    // ".info" holds after its last whole revision block too. With repair,
    // each such file is cut back to its records through a work copy put in
    // its place, under the file's object lock; only bytes that are all
    // zeros are cut. 0, or -1 when the files cannot be looked at or a cut
    // cannot be made (without repair: would not be made, the bytes not
    // being zeros); bytes and infoBytes still tell what was found.
    int checkBytesAfterLastRecords(const CKRString& archiveDirectory, const CKRString& fileName, bool repair,
                                   uint64_t& bytes, uint64_t* infoBytes = nullptr);
    // Stores content as a new revision made from parentVersion ("1.0" or
    // the like for the first revision of a new file). versionFlags: -1 a
    // new file (refused with -9011 when its data file exists), -2 a new
    // file without that test, else bit 0 starts a branch and bit 1 stores
    // the revision whole. allowIdentical skips the unchanged test (-9010).
    // date (null: now) is the archive and action date. With a session the
    // new files are staged in the archive directory's "~pending" folder.
    // A whole copy of a non-text revision compresses content in place.
    // Returns 0 or a status; nothing of the archive changes on failure.
    int saveFileVersion(const CKRString& archiveDirectory, const CKRString& fileName, const CKRString& parentVersion,
                        CKRFile& content, int versionFlags, const CKRString& author, const CKRString& label,
                        const CKRString& comment, int allowIdentical, const CVKDateTime* date, bool labelMayMove,
                        CSCMArchiveObjMgrCommitSession* session);
    // Mark a change for the next save or updateRevision; each returns 0.
    int addComment(const CKRString& comment);
    int addLabel(const CKRString& label);
    int deleteLabel(const CKRString& label);
    int addAction(int action);
    int setActionBranchName(const CKRString& name);
    int setActionBranchVersion(const CKRString& version);
    int setActionBranchAction(unsigned int action);
    int setActionChangelistName(const CKRString& name);
    int setActionChangelistID(unsigned int id);
    // Marks the archive type of SCM type 2..6; -1 (nothing marked) for any
    // other type.
    int updateSCMFileType(short scmFileType);
    // Records the marked changes on an existing revision (see
    // CSCMArchiveInfoFile::updateInformation; moveLabel non-zero lets a
    // label move).
    int updateRevision(const CKRString& archiveDirectory, const CKRString& fileName, const CKRString& version,
                       const CKRString& author, int moveLabel);
    // Whether the two revisions have the same file CRC (true at once for
    // the same number); crlfDiffers, when given, whether their "Delta
    // Flags" bit 0 differ.
    bool areVersionCRCsIdentical(const CKRString& archiveDirectory, const CKRString& fileName,
                                 const CKRString& versionA, const CKRString& versionB, bool* crlfDiffers);

    // ---- Version and label queries, deletion ---------------------------------
    // The lists below belong to the info or data object: valid until the
    // next call on this manager, never deleted by the caller; null after a
    // path or lock failure.
    // The history events of one revision, or of every revision listed.
    CSCMEventList* getVersionHistory(const CKRString& archiveDirectory, const CKRString& fileName,
                                     const CKRString& version);
    CSCMEventList* getVersionHistory(const CKRString& archiveDirectory, const CKRString& fileName,
                                     const CKRStringList& versions);
    // Every revision number of the info file in saving order; the second
    // form copies them into list and returns it.
    CKRStringList* getAvailableVersions(const CKRString& archiveDirectory, const CKRString& fileName);
    CKRStringList* getAvailableVersions(const CKRString& archiveDirectory, const CKRString& fileName,
                                        CKRStringList& list);
    // Every revision with the values asked for (see
    // CSCMArchiveInfoFile::getAvailableRevisionsWithExtendedInfo) and the
    // SCM file type (2 when none was read; fileTypeRead, when given, tells
    // whether a header named it). That operation's result, or a path or
    // lock status.
    int getAvailableVersionsWithFileInfo(const CKRString& archiveDirectory, const CKRString& fileName,
                                         CKRStringList& versions, enumSCMFileType& scmFileType,
                                         CKRStringList* fileSizes, CKRStringList* archiveDates,
                                         CKRStringList* clientDates, CKRStringList* currentCRCs,
                                         CKRStringList* repoVersions, bool* fileTypeRead = nullptr);
    // Every revision and the CRC the archive recognises it by under the SCM
    // file type given (2..6), parallel lists. That operation's result, or
    // a path or lock status; -1 for another type.
    int getRevisionCRCsForSCMFileType(const CKRString& archiveDirectory, const CKRString& fileName, short scmFileType,
                                      CKRStringList& versions, CKRStringList& crcs);
    // The revisions found in the data file and its segments.
    CKRStringList* getAvailableVersionsFromDataFile(const CKRString& archiveDirectory, const CKRString& fileName);
    // The live labels; versions (when given) receives the parallel list of
    // the revision carrying each.
    CKRStringList* getLabels(const CKRString& archiveDirectory, const CKRString& fileName,
                             CKRStringList** versions = nullptr);
    // The revision carrying label into version (empty when none). 0 or a
    // status.
    int getLabeledVersion(const CKRString& archiveDirectory, const CKRString& fileName, const CKRString& label,
                          CKRString& version);
    // Who set label on the file and when: the author and the action date
    // of the first revision's header that carries it (both left as they
    // were when no revision does). 0 or a status.
    int getLabelOrigin(const CKRString& archiveDirectory, const CKRString& fileName, const CKRString& label,
                       CKRString& author, CVKDateTime& date);
    // 0 when B is at or after A in every '.'-separated position (and has
    // at least as many parts), else -9015; -9015 for an empty number.
    static int cmpVersionNumbers(const CKRString& versionA, const CKRString& versionB);
    // Removes one revision from the info and data files (staged with a
    // session, from the file's pending copies once it has them: -9510 when
    // the revision lies in another segment than the one staged); with
    // checkOnly only tells whether it may go (-9007 when another revision
    // is stored against it).
    int deleteRevision(const CKRString& archiveDirectory, const CKRString& fileName, const CKRString& version,
                       bool checkOnly, CSCMArchiveObjMgrCommitSession* session);
    // Removes several revisions from the info and data files in one
    // rewrite of each (staged like deleteRevision): those of versions that
    // deleteRevision called on each in turn would remove, as far as they
    // lie in one segment. removed gets the revisions removed, elsewhere
    // those left because they lie in another segment. On a failure
    // nothing is removed: -9014 when a revision to remove has no record in
    // the data file, else the codes of deleteRevision.
    int deleteRevisions(const CKRString& archiveDirectory, const CKRString& fileName, const CKRStringList& versions,
                        CSCMArchiveObjMgrCommitSession* session, CKRStringList& removed, CKRStringList& elsewhere);
    // Destroys an archived file: info file, data file, segments and
    // thumbnail cache (a share: only its link). With a session the files
    // are queued for the commit. 0, -9003 (a base of shares, or the info
    // file stays), -9004 (a data file or segment stays), -9005.
    int permanentlyDeleteFile(const CKRString& archiveDirectory, const CKRString& fileName,
                              CSCMArchiveObjMgrCommitSession* session);

    // ---- Commit sessions ------------------------------------------------------
    // Puts every pending file of the session in place, deletes its queued
    // files and applies its ".linked" updates; on any failure undoes all of
    // it and aborts the session. 0 or -9507; 0 for a null session. -9511
    // when a failure past the commit point could not be undone either: the
    // pending directory then keeps its journal, pending copies and backups,
    // and the next access to the directory finishes the commit.
    int commitSession(CSCMArchiveObjMgrCommitSession* session);
    // Deletes the session's pending files and pending directories. 0.
    int abortSession(CSCMArchiveObjMgrCommitSession* session);

    // ---- Merges ----------------------------------------------------------------
    // Merges the changes from older to yours into mine, writing the merged
    // text to output: through the repository cache's automatic merging when
    // it is on, else with the three-way merge program, run as
    // [program, "-m", "--diff-program=" + diff program, mine, older, yours]
    // (an argument vector: paths are passed as they are) with its standard
    // output going to output (emptied first). The programs are the settings
    // kMergeProgramKey and kMergeDiffProgramKey of the configuration file,
    // by default "/usr/bin/diff3" and "/usr/bin/diff". Returns 0, -9021 (an
    // encoding other than empty, "ASCII" or "Cp1252", and nothing run),
    // -9022 (conflicts, or the program failed) or -9023 (not run, or
    // stopped at the time limit together with its process group).
    int doMergeOnLocalFiles(const CKRString& mine, const CKRString& yours, const CKRString& older,
                            const CKRString& output, int checkOnly, const CKRString& encoding);
    // Merges client, made from baseVersion, with latestVersion and saves
    // the result as the revision after latestVersion (saveFileVersion with
    // the other arguments). A text client equal to the latest or to the
    // base is not merged (-9012, -9013); with base and latest equal the
    // client itself is saved (an action 6 marked before becomes 5, 13
    // becomes 14) and the result is -9020. allowIdentical saves the client
    // as it is; checkOnly merges without saving. The archive is unchanged
    // after -9022 and -9023. Works under the object lock of the file (its
    // share's base), also when the caller holds it already. Returns 0,
    // -9005, -9012, -9013, -9020, -9021, -9022, -9023 or a code of the
    // retrieval or the save.
    int mergeFileVersion(const CKRString& archiveDirectory, const CKRString& fileName, const CKRString& baseVersion,
                         const CKRString& latestVersion, CKRFile& client, const CKRString& author,
                         const CKRString& label, const CKRString& comment, int versionFlags, int allowIdentical,
                         int checkOnly, const CKRString& encoding, bool labelMayMove,
                         CSCMArchiveObjMgrCommitSession* session);
    // mergeFileVersion with the archived revision versionToRebase as the
    // client file. Any lock result other than 0 is returned (also -9703:
    // a rebase is never nested).
    int rebaseMerge(const CKRString& archiveDirectory, const CKRString& fileName, const CKRString& baseVersion,
                    const CKRString& latestVersion, const CKRString& versionToRebase, const CKRString& author,
                    const CKRString& label, const CKRString& comment, int versionFlags, int allowIdentical,
                    int checkOnly, const CKRString& encoding, bool labelMayMove,
                    CSCMArchiveObjMgrCommitSession* session);
    static constexpr const char* kMergeProgramKey = "MergeProgram";
    static constexpr const char* kMergeDiffProgramKey = "MergeDiffProgram";
    // Test seam: the time the merge program may run (300 seconds) and the
    // wait for the automatic-merge service (300000 ms).
    static void SetMergeTimeLimits(int programSeconds, unsigned int serviceMilliseconds);

    // ---- Thumbnails ------------------------------------------------------------
    // The thumbnail of one revision: from the file's thumbnail cache
    // (archive path + "thumb/" + name + ".thumb"), else made from the
    // revision and, with saveToCache, appended to the cache (a revision
    // that is no image is cached with values 0, 0 and no bytes). Works
    // under the object lock. Returns 0, -9601, -9603, -9005, a path or
    // lock code, or a code of the retrieval.
    int getFileThumbnail(const CKRString& archiveDirectory, const CKRString& fileName, const CKRString& version,
                         CVKThumbnail& thumbnail, short widthLimit, short heightLimit, short quality,
                         bool saveToCache);
    // The thumbnails of several revisions, each at the list position of its
    // version (an empty version text gets values -1, -1 and no bytes,
    // without reading the archive). Returns 0, -9024, -9005, a path or
    // lock code, or the retrieval code that stopped the loop.
    int getFileThumbnails(const CKRString& archiveDirectory, const CKRString& fileName, const CKRStringList& versions,
                          CVKThumbnailList& thumbnails, short widthLimit, short heightLimit, short quality,
                          bool saveToCache);
    // Decodes imageFile (a memory file from its bytes, else from its path)
    // as an image, scales it to fit the limits (clamped to 16..512) keeping
    // its aspect ratio, lays an alpha channel over white and encodes it as
    // JPEG with quality (-1: the encoder's default; outside -1..100: 70).
    // The thumbnail's values become the source width and height. format
    // "PNG" allows only PNG. An image whose stated size exceeds
    // kMaxThumbnailSourcePixels is refused before decoding. Returns 0,
    // -9601 (no image, or too large) or -9603 (not encoded).
    static int generateThumbnail(CKRFile& imageFile, const char* format, short widthLimit, short heightLimit,
                                 short quality, CVKThumbnail& thumbnail);
    // Appends one record to the cache file at cachePath (made, with its
    // folder, when missing). A record that cannot be written whole is cut
    // off again and the cache keeps its old end. Returns 0 or -9006 (not
    // made, not opened, foreign header, no end mark, write failed).
    static int saveCachedThumbnailForRevision(const CKRString& cachePath, const CKRString& version,
                                              const CVKThumbnail& thumbnail);
    // The newest cached thumbnail of version. 0 when found, -9014 when not,
    // -9602 when the cache is foreign or damaged.
    static int getCachedThumbnailForRevision(const CKRString& cachePath, const CKRString& version,
                                             CVKThumbnail& thumbnail);
    // thumbnails becomes one entry per version: the newest cached thumbnail
    // or null. 0 when all were found, -9014 when some were not, -9602.
    static int getCachedThumbnailsForRevisions(const CKRString& cachePath, const CKRStringList& versions,
                                               CVKThumbnailList& thumbnails);
    // The reader behind the three above; analyze mode is an empty version
    // text with a versions list and neither thumbnail nor list: it appends
    // the versions of all records, newest first, and returns the file's
    // length (0 when it is missing). Records are walked backwards from the
    // end mark. An unterminated cache is deleted (-9602), except in analyze
    // mode, which never deletes; a record whose lengths disagree, or that
    // claims more bytes than lie before it, gives -9602 before anything is
    // allocated for it.
    static int getCachedThumbnailsFromFile(const CKRString& cachePath, const CKRString* version,
                                           CVKThumbnail* thumbnail, CKRStringList* versions,
                                           CVKThumbnailList* thumbnails);
    // The path of the thumbnail cache of a file in the archive path.
    static CKRString ThumbnailCachePath(const CKRString& archivePath, const CKRString& fileName);
    // Images claiming more pixels than this are not decoded.
    static constexpr uint64_t kMaxThumbnailSourcePixels = 100'000'000;

    // ---- Analysis and repair ------------------------------------------------
    enum analyzeArchiveMode
    {
        eAnalyzeArchiveOnly = 0,
        eRepairArchive = 1,
    };
    // Checks the share of fileName in shareDirectory from its side: 0 (a
    // consistent share, an empty name, or a ".link" that does not resolve;
    // baseDirectory then holds the base it names), -1 (neither a data file
    // nor a ".link": repair makes the share of baseDirectory when given),
    // -2 (the base has no ".linked": repair writes one listing the share),
    // -3 (the base's ".linked" lacks the share: repair adds it), -4 (the
    // directory holds a data file of its own), -5 (the ".link" names an
    // archive directory that is not there; baseDirectory holds it, nothing
    // is written), -6 (the ".link" cannot be read or names no valid
    // directory; logged, nothing is written), -7 (the base's ".linked" is
    // there but cannot be read: baseDirectory holds the base, nothing is
    // written). The repairs' own results are not looked at.
    int analyzeArchiveLinkFile(const CKRString& shareDirectory, const CKRString& fileName, analyzeArchiveMode mode,
                               CKRString& baseDirectory);
    // Checks every entry of the ".linked" file of fileName in baseDirectory,
    // last first: a share whose ".link" leads to this base goes to valid;
    // an entry whose directory holds neither a ".link" nor an ".info" of the
    // name, whose ".link" cannot be used or names a directory that is not
    // there, or whose directory cannot be looked into
    // (shareDirectoryCannotBeRead), goes to missing (and stays); any other
    // (no such directory, a ".link" to another base or none, a file of its
    // own, a text that is no archive directory) goes to invalid and, in
    // repair mode, out of the list (an emptied list deletes the file). The
    // lists are appended to. Returns 0 (all valid, or an empty name), -1
    // (no ".linked"), -2, or -3 (the ".linked" is there but cannot be read:
    // nothing is listed or written).
    int analyzeArchiveLinkedFiles(const CKRString& baseDirectory, const CKRString& fileName, analyzeArchiveMode mode,
                                  CKRStringList& valid, CKRStringList& missing, CKRStringList& invalid);
    // True, with the system's reason, when the share directory (an archive
    // directory as a ".linked" list names it) cannot be looked into for the
    // name: the directory cannot be searched or something else stands in
    // the way of its path, or its ".link" is there but cannot be read. What
    // cannot be looked at is never taken for missing.
    bool shareDirectoryCannotBeRead(const CKRString& shareDirectory, const CKRString& fileName, CKRString& reason) const;
    // Repairs the revision the last retrieval read (getFileVersion gave
    // -9408): when both headers record "Delta Size" 0, the same non-zero
    // "Delta CRC", and the stored bytes between the record's markers have
    // that CRC and another size, the measured size is written into the data
    // file's header, then the info file's. 0 when repaired, else -1. The
    // file's object lock is held while it is measured and rewritten, so a
    // save beside it is never lost. With checkOnly nothing is written: 0
    // tells that a repair would mend it.
    int attemptBAD_DELTA_CRCfix(bool checkOnly = false);
    // A revision the data file holds but the info file does not list
    // (orphaned): 0 when it is such a revision whose record a repair hides
    // (and, with repair, hid; see hideDataFileRecord), -1 when the info file
    // lists the version, cannot be read (missing, unreadable, damaged) or
    // lists no revision at all, the data file does not list it (also once
    // hidden) or cannot be listed, the lock is not to be had, or hiding
    // failed. Both files are listed and the record hidden under the file's
    // object lock: a save that has committed its data file but not yet its
    // info file holds the lock, so its revision is never taken for an
    // orphan.
    int removeOrphanedDeltaFileRevision(const CKRString& archiveDirectory, const CKRString& fileName,
                                        const CKRString& version, bool repair);
    // Whether the data file holds the record of version whole: its stored
    // bytes, up to its trailer or the end of its segment, measure its
    // "Delta Size" and have its "Delta CRC". 1 whole, 0 not (a record cut
    // short, or its header), -1 when the data file does not list the
    // version, cannot be read, or the lock is not to be had.
    int isDataFileRecordWhole(const CKRString& archiveDirectory, const CKRString& fileName, const CKRString& version);
    // The work files that saves and rewrites of the archived files of
    // archiveDirectory (a data directory) left behind when they were ended
    // part-way (CArchiveWorkFileNames): the work copies of a save (name, a
    // dot and a unique suffix; also of a new file's first save), the
    // ".work" copies of data and info files, the backups a commit keeps
    // (name less its last byte, "~", and a unique suffix, or "~" alone for a
    // work copy), and the temporaries of a header rewrite (".~" and a
    // unique suffix). Each file's are removed under its object lock unless
    // checkOnly; their names are appended to found. The number still there
    // under the lock (checkOnly) or really removed; a file whose lock is not
    // to be had (a live writer's) keeps its work files and is not counted.
    // A work file still there after its removal failed is not counted
    // either: its name and the error number go to notRemoved (when given).
    int removeAbandonedWorkFiles(const CKRString& archiveDirectory, bool checkOnly, CKRStringList& found,
                                 std::vector<std::pair<CKRString, int>>* notRemoved = nullptr);
    // Saves the file at contentPath (an empty temporary file when there is
    // none) as revision "1.0" (repository version "1") unless listed, then
    // as each listed version not yet in the info file with its repository
    // version, until a save fails. Always -1.
    int createStubbedArchiveObjectForReferencedVersions(const CKRString& archiveDirectory, const CKRString& fileName,
                                                        const CKRStringList& versions,
                                                        const CKRStringList& repositoryVersions,
                                                        CKRString& contentPath);
    // Does nothing; -1 (the analyzer lists the version as not restored).
    int recoverInfoFileEntryFromDeltaFile(const CKRString& archiveDirectory, const CKRString& fileName,
                                          const CKRString& version, const CKRString& repositoryVersion, bool repair);
    // The versions of every record of a thumbnail cache, newest first,
    // appended to versions. Returns the file's length (0 when missing) or
    // -9602 (foreign, unterminated or damaged; the file is kept).
    static int analyzeThumbnailCacheFile(const CKRString& cachePath, analyzeArchiveMode mode,
                                         CKRStringList& versions);

    // ---- What callers reach directly -----------------------------------------
    // Replaces the info and data objects with new ones and clears the
    // client date, as a new manager has them; the held lock and the
    // directories stay. For a caller that saves several revisions of one
    // file under one hold of its lock: nothing of one save carries into
    // the next.
    void startFreshFileObjects();
    CSCMArchiveInfoFile* getInfoFile() const { return m_infoFile; }
    CSCMArchiveDataFile* getDataFile() const { return m_dataFile; }
    const CKRString& getDatabaseDirectory() const { return m_databaseDirectory; }
    const CKRString& getWorkDirectory() const { return m_workDirectory; }
    // Where a retrieval keeps its temporary files: the work directory, or
    // the system's temporary folder when it was not made.
    CKRString getRetrievalDirectory() const;
    const CKRString& getApplicationDirectory() const { return m_applicationDirectory; }
    const CKRString& getLinkTarget() const { return m_linkTarget; }
    const CKRString& getHeldLockPath() const { return m_heldLockPath; }
    // Under a lock held across retrievals of a file (holdArchiveObjectLock-
    // ForRetrievals) that is no share: its archive path, which the files
    // kept for those retrievals confirm at each one, for that file; else
    // false.
    bool getHeldRetrievalPath(const CKRString& archiveDirectory, const CKRString& fileName, CKRString& path) const;
    int16_t getCompressionLevel() const { return m_compressionLevel; }
    bool getCRLFTextFlag() const { return m_crlfText; }
    bool getAddTextAsUTF8() const { return m_addTextAsUTF8; }

    double m_clientDate;                   // seconds of a CVKDateTime set before a save or update; 0 unset
    CArchiveMergeHooks* m_repositoryCache;  // the repository cache's merge hooks; not owned, may be null

private:
    // What a thumbnail is made with.
    struct ThumbnailRequest
    {
        CKRString cachePath;  // the file's thumbnail cache
        short widthLimit;
        short heightLimit;
        short quality;
        bool saveToCache;
    };
    using ThumbnailWork = std::function<int(const CKRString& archivePath, const ThumbnailRequest& request)>;
    // The frame of the thumbnail operations: -9005, the archive path and the
    // object lock of (archiveDirectory, fileName) around work.
    int runThumbnailOperation(const CKRString& archiveDirectory, const CKRString& fileName, short widthLimit,
                              short heightLimit, short quality, bool saveToCache, const ThumbnailWork& work);
    // Reads version and makes its thumbnail, saved to the cache when asked;
    // generated receives generateThumbnail's result. Returns 0 or the
    // code of the read.
    int makeThumbnailOfRevision(const CKRString& archivePath, const CKRString& fileName, const CKRString& version,
                                const ThumbnailRequest& request, CVKThumbnail& thumbnail, int* generated);

    // A revision extracted for a merge, by info and data objects of its own.
    struct MergeInput;
    // Extracts version (keywords kept collapsed, line ends as stored text
    // has them) into a new temporary file of the work directory. 0 or a
    // code of the retrieval (-9006: no temporary file).
    int extractMergeInput(const CKRString& archivePath, const CKRString& fileName, const CKRString& version,
                          MergeInput& input);
    // The archive path and the directory whose lock guards the file (a
    // share's base), with the lock taken; -9703 is 0 with acceptHeld.
    int beginMerge(const CKRString& archiveDirectory, const CKRString& fileName, bool acceptHeld,
                   CKRString& archivePath, CKRString& lockDirectory, bool& tookLock);
    // The merge through the repository cache's automatic merging; answered
    // tells whether it gave a result (false: use the merge program).
    int mergeThroughService(const CKRString& mine, const CKRString& yours, const CKRString& older,
                            const CKRString& output, int checkOnly, const CKRString& encoding, bool& answered);
    // The merge with the external three-way merge program.
    int mergeWithProgram(const CKRString& mine, const CKRString& yours, const CKRString& older,
                         const CKRString& output);

    // Hides the first record of version that the structural listing of
    // the data file at dataFilePath finds, in its own segment: its header
    // key "Current Version" gets "XXX" in place of "t V", so no listing or
    // parser sees a revision there; every other byte stays. The segment is
    // rewritten through the replace routine. 0, or -1 when the record is
    // not found, is not where the listing put it, does not open with its
    // marker line and version line exactly as a save writes them, or cannot
    // be rewritten. With checkOnly nothing is written: 0 tells that the
    // record would be hidden.
    static int hideDataFileRecord(const CKRString& dataFilePath, const CKRString& version, bool checkOnly = false);

    // Opens the lock file exclusively, making "lockDir" when it is missing;
    // the descriptor or -1 with errno set.
    int openLockFileExclusively(const CKRString& path);
    // verifyArchiveLinkFile, depth links into a chain.
    int resolveLink(const CKRString& archiveDirectory, const CKRString& fileName, bool refuseLink, bool following,
                    int depth);
    // The database directory, the archive directory and the file name
    // joined, followed by suffix.
    CKRString siblingPath(const CKRString& archiveDirectory, const CKRString& fileName, const CKRString& suffix) const;
    // Prepares the info and data objects to read revision: no new
    // revision numbers, no versions or events lists left from before.
    void prepareRevisionRead(const CKRString& revision);
    // After a revision was cut from the work copies of the info and data
    // files: the offsets of the records left, written into the info work
    // copy. 0 or -9006.
    int syncOffsetsAfterRemoval();
    // Commits the work copies of the info and data objects (-9006 when
    // that fails), or with a session stages them as its pending commit.
    int commitRewrites(const CKRString& fileName, const CKRString& path, CSCMArchiveObjMgrCommitSession* session);
    // The rest of a revision removal once the info object's work copy is
    // written: the segment check against the session's pending commit
    // (-9510), removeRecords (the data object's work copy), the offsets,
    // then the commit or staging; both work copies reverted on a failure.
    int finishRemoval(const CKRString& fileName, const CKRString& path, CSCMArchiveObjMgrCommitSession* session,
                      unsigned int pendingIndex, const std::function<int()>& removeRecords);
    // Renames the work copies of the info and data objects over the
    // pending copies a session holds of (path, name). 0 or -9006.
    int replacePendingCopies(const CKRString& fileName, const CKRString& path);
    // Deletes path (a missing file counts as deleted; a failure is logged
    // naming it as what) or queues it in the session. False on failure.
    bool deleteOrQueue(const CKRString& path, CSCMArchiveObjMgrCommitSession* session, const char* what);
    // A database directory and the info and data objects are there.
    bool usable() const { return !m_databaseDirectory.IsEmpty() && m_infoFile != nullptr; }
    // Returns failure, with the reason logged for caller, when a merge that waits
    // to be finished holds one of the archive directories
    // (MergeJournalBlockingWrite); else 0. A share write asks before it
    // writes anything, so that it writes all of its directories or none.
    int refuseShareWrite(const std::vector<CKRString>& archiveDirectories, const char* caller, int failure) const;
    // Writes the ".link" file at linkPath holding target, whole, read-only
    // afterwards. 0 or -9500 (logged).
    int writeLinkFile(const CKRString& linkPath, const CKRString& target);
    // Deletes a share's ".link", then its entry in the base's list.
    void unlinkShare(const CKRString& linkPath, const CKRString& linkedPath, const CKRString& shareDirectory);
    // Makes the share entry (listed in oldLinkedPath) a share of newBase;
    // an entry that is no archive directory or has no ".link" is logged
    // as invalid and left.
    void relinkShare(const CKRString& entry, const CKRString& newBase, const CKRString& oldLinkedPath,
                     const CKRString& fileName);
    // Copies the segments, the info file and, last, the data file of the
    // name from one archive directory to another. 0 or a copy error.
    int copyArchivedFile(const CKRString& sourceDirectory, const CKRString& targetDirectory,
                         const CKRString& fileName);
    // Copies source to a work copy beside target and puts it in place of
    // target (read-only). 0 or a copy error.
    int copyOneArchiveFile(const CKRString& source, const CKRString& target);
    // Deletes a lock file older than 10 minutes and creates ours in its
    // place, atomically towards other takers; the descriptor or -1.
    int takeOverStaleLock(const CKRString& path);

    CKRString m_heldLockPath;           // lock file held; empty when none
    uint64_t m_heldLockDevice;          // device and inode of the lock file created
    uint64_t m_heldLockInode;
    CKRString m_applicationDirectory;   // holds "zididuvi3" and "diff"
    CKRString m_databaseDirectory;      // mainline directory, no trailing separator; empty: unusable
    CKRString m_workDirectory;          // database directory + "/workDir/"
    CKRString m_linkTarget;             // archive directory of a share's base; empty otherwise
    CKRString m_lastReadDirectory;      // archive directory and file name of the last retrieval
    CKRString m_lastReadFileName;
    CSCMArchiveInfoFile* m_infoFile;    // owned
    CSCMArchiveDataFile* m_dataFile;    // owned; bound to m_infoFile
    int16_t m_compressionLevel;         // zlib level of stored data; 0 none
    bool m_crlfText;                    // text revisions are stored with CR LF
    bool m_addTextAsUTF8;               // new text files are detected as UTF-8
    bool m_retrievalsUnderHeldLock = false;  // getFileVersion accepts the lock held (holdArchiveObjectLockForRetrievals)
    CKRString m_heldRetrievalPath;      // the archive path of those retrievals' file when it is no share; else empty
};

// Sets whether the archive layer may write on its own account while it
// lives: with allowed false, managers made then create no missing work
// directory (CSCMArchiveObjMgr::SetWorkDirectoryCreation) and file
// operations leave a commit that a crash cut short as it stands
// (CSCMArchiveObjMgrCommitSession::SetCrashedCommitRecovery). The analyzer's
// analyze mode, which must change no byte, turns both off. The previous
// settings come back when it goes.
class CSCMArchiveWritesAllowed
{
public:
    explicit CSCMArchiveWritesAllowed(bool allowed);
    ~CSCMArchiveWritesAllowed();
    CSCMArchiveWritesAllowed(const CSCMArchiveWritesAllowed&) = delete;
    CSCMArchiveWritesAllowed& operator=(const CSCMArchiveWritesAllowed&) = delete;

private:
    bool m_previousWorkDirectory;  // the work directory setting before
    bool m_previousRecovery;       // the crashed commit setting before
};

// While one lives, getArchiveObjectLock waits for a busy lock at most once
// per holder in this process: a lock file that one whole wait outlasted
// (the same file, unchanged since) is taken as busy at once when it is
// asked for again. The analyzer makes one per run, so that a lock left by
// a run that died (younger than the stale age) costs one wait instead of
// one per archived file request. What was outlasted is forgotten when the
// outermost one goes.
class CSCMArchiveLockWaitOnce
{
public:
    CSCMArchiveLockWaitOnce();
    ~CSCMArchiveLockWaitOnce();
    CSCMArchiveLockWaitOnce(const CSCMArchiveLockWaitOnce&) = delete;
    CSCMArchiveLockWaitOnce& operator=(const CSCMArchiveLockWaitOnce&) = delete;
};
