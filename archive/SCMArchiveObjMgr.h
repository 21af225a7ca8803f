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
//   tests through SetObjectLockWait.
#pragma once

#include "KRString.h"

#include <cstdint>
#include <functional>

class CArchiveMergeHooks;
class CKRFile;
class CKRStringList;
class CSCMArchiveDataFile;
class CSCMArchiveInfoFile;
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
    // operation then answers -9005).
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
    // lock is held already; nested operations take it as success) or -9005
    // (no database directory: no lock file is made outside it).
    int getArchiveObjectLock(const CKRString& archiveDirectory, const CKRString& fileName);
    // Deletes the held lock file; 0 also when none is held, -9701 on an
    // exception.
    int releaseArchiveObjectLock();
    // The name of the lock file of a file (inside "lockDir").
    static CKRString ArchiveObjectLockName(const CKRString& archiveDirectory, const CKRString& fileName);
    // Test seam: the number of retries and the pause between them while a
    // lock is busy (50 and 500 ms unless changed).
    static void SetObjectLockWait(unsigned int retries, unsigned int pauseMilliseconds);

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
    // Repairs the revision the last retrieval read (getFileVersion gave
    // -9408): when both headers record "Delta Size" 0, the same non-zero
    // "Delta CRC", and the stored bytes between the record's markers have
    // that CRC and another size, the measured size is written into the data
    // file's header, then the info file's. 0 when repaired, else -1.
    int attemptBAD_DELTA_CRCfix();
    // Does nothing; -1 (the analyzer lists the version as not restored).
    int recoverInfoFileEntryFromDeltaFile(const CKRString& archiveDirectory, const CKRString& fileName,
                                          const CKRString& version, const CKRString& repositoryVersion, bool repair);
    // The versions of every record of a thumbnail cache, newest first,
    // appended to versions. Returns the file's length (0 when missing) or
    // -9602 (foreign, unterminated or damaged; the file is kept).
    static int analyzeThumbnailCacheFile(const CKRString& cachePath, analyzeArchiveMode mode,
                                         CKRStringList& versions);

    // ---- What callers reach directly -----------------------------------------
    CSCMArchiveInfoFile* getInfoFile() const { return m_infoFile; }
    CSCMArchiveDataFile* getDataFile() const { return m_dataFile; }
    const CKRString& getDatabaseDirectory() const { return m_databaseDirectory; }
    const CKRString& getWorkDirectory() const { return m_workDirectory; }
    const CKRString& getApplicationDirectory() const { return m_applicationDirectory; }
    const CKRString& getLinkTarget() const { return m_linkTarget; }
    const CKRString& getHeldLockPath() const { return m_heldLockPath; }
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
    // The start of a file operation: -9005 without a database directory,
    // then the archive path (share resolved) into archivePath, then the
    // object lock of (archiveDirectory, fileName). Returns 0 or the first
    // failure; with acceptHeld, -9703 (the lock is held by this manager
    // already) counts as 0 and heldAlready (when given) tells so.
    int beginLockedOperation(const CKRString& archiveDirectory, const CKRString& fileName, CKRString& archivePath,
                             bool acceptHeld = false, bool* heldAlready = nullptr);
    // Reads the header of version from the info file into the info object
    // (new revision numbers emptied, versions list dropped). 0 or its code.
    int readRevisionHeader(const CKRString& archivePath, const CKRString& fileName, const CKRString& version);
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
    // not found, is not where the listing put it, or cannot be rewritten.
    static int hideDataFileRecord(const CKRString& dataFilePath, const CKRString& version);

    // Opens the lock file exclusively, making "lockDir" when it is missing;
    // the descriptor or -1 with errno set.
    int openLockFileExclusively(const CKRString& path);
    // verifyArchiveLinkFile, depth links into a chain.
    int resolveLink(const CKRString& archiveDirectory, const CKRString& fileName, bool refuseLink, bool following,
                    int depth);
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
    CSCMArchiveInfoFile* m_infoFile;    // owned
    CSCMArchiveDataFile* m_dataFile;    // owned; bound to m_infoFile
    int16_t m_compressionLevel;         // zlib level of stored data; 0 none
    bool m_crlfText;                    // text revisions are stored with CR LF
    bool m_addTextAsUTF8;               // new text files are detected as UTF-8
};
