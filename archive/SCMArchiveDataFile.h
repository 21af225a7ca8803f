// CSCMArchiveDataFile: the archive data file of one archived file, which
// holds the stored content of its revisions: one revision data record per
// stored revision, appended in saving order, spread over segment files
// (the data file itself, then name + ".d~" + n + "-"). A segment starts with
// the preamble "SCM Version:  0.4" [+ "Original Name:  ..."] and a NUL
// byte; a record is a header block, exactly "Delta Size" stored bytes (a
// delta or a whole revision, maybe compressed) and a three-line trailer.
//
// The object is bound to the CSCMArchiveInfoFile of the same archived file,
// which says which revision is wanted and what it must measure. This class
// finds a record and delivers its stored bytes (parseFile), lists every
// record of every segment (getListsOfVersionsAndOffsets,
// getAvailableRevisions), measures a record's stored bytes for the repair
// of a wrong "Delta Size", writes the segment preamble and records
// (appendRecord), and expands keywords and converts the line ends of a
// text revision on its way out (expandKeyWords).
//
// Choices made here:
// - Scanners pass over a record's stored bytes by its "Delta Size" when the
//   record's trailer stands right after them, so stored content holding
//   marker lines never changes what they find; where the trailer is not
//   there (a damaged size) they go on byte by byte, as far as the damage
//   allows. The measuring scan alone reads a record's stored bytes up to
//   its trailer, which is what it is for.
// - Stored sizes and offsets are checked against the file's size: a memory
//   output grows to the bytes present, not to a damaged size; a sub-file
//   window never reaches past the end of the file.
// - A header missing "Delta Size" or "Delta CRC" adds 0 to those lists, so
//   the lists stay parallel to the versions list.
// - Every save goes to a work copy, a new segment too, and every commit,
//   revert and pending commit puts a whole file in place through the core's
//   replace routine (synced, one rename; the old segment kept under the
//   backup name as a second name of it): a segment is never missing nor
//   half written. A committed new segment is still undone by a revert.
// - A record is removed by its own frame ("Delta Size" and its trailer), so
//   marker text inside any record's stored bytes never moves the cut; the
//   check-only removal writes no work copy.
// - Retrieval searches the base record in every other segment (0, 1, 2,
//   ... but its own) up to the first missing one; a revision stored whole
//   that is not at its "Version Offset" is searched from the start of its
//   segment before the others. A versions list left by a listing is
//   dropped first, as it would make every listed revision wanted.
// - The "$Log$" prefix of a history entry is the text after the last line
//   feed or NUL of the file (not of a read block) before the keyword.
#pragma once

#include "KRStringList.h"
#include "SCMArchiveObj.h"

#include <memory>
#include <string>

class CAdvDynamicArray;
class CSCMArchiveInfoFile;
struct SArchiveHeldFile;

class CSCMArchiveDataFile : public CSCMArchiveObj
{
public:
    // An unbound object; operations that need the info object give -9415.
    CSCMArchiveDataFile();
    // Bound to info, which the caller keeps alive.
    explicit CSCMArchiveDataFile(CSCMArchiveInfoFile* info);
    ~CSCMArchiveDataFile() override;

    // ---- Finding and listing records ---------------------------------------
    // From the current position of the open archive file, finds the first
    // record whose revision is wanted (the revision number, or one of the
    // versions list) and delivers its stored bytes into output: a memory
    // file or disk file receives them (deltaLength and deltaCRC: their
    // count and CRC-32); a sub-file becomes a window on them (deltaCRC: the
    // header's "Delta CRC"). Returns 0, -9014 (end of file first), -9413
    // (malformed header), -9405 (read error), -9404 (write error), -9024,
    // -9415 (unbound).
    int parseFile(CKRFile& archive, CKRFile& output, unsigned int& deltaLength, unsigned int& deltaCRC);
    // Appends, for every record of every segment of basePath, its revision,
    // the offset of its opening marker, its segment number, its "Delta
    // Size" and its "Delta CRC" to the lists given (each may be null).
    // Returns 0, -9400 (segment 0 cannot be opened), -9024.
    // A segment that held holds is read from its bytes.
    static int getListsOfVersionsAndOffsets(const CKRString& basePath, CKRStringList* versions,
                                            CAdvDynamicArray* offsets, CAdvDynamicArray* segments,
                                            CAdvDynamicArray* deltaSizes, CAdvDynamicArray* deltaCRCs,
                                            const SArchiveHeldFile* held = nullptr);
    // Fills the versions list with the revisions of every record of
    // directory + name and its segments. Returns 0 or -9400.
    int getAvailableRevisions(const CKRString& name, const CKRString& directory) override;
    CKRStringList* getVersionList() override;
    // In the segment file at path, reads the "Delta Size" and "Delta CRC"
    // of revision's header and measures the stored bytes really present
    // between its closing marker and its trailer. Returns 0 (also when the
    // revision is absent; the outputs are then untouched), -9500 (missing
    // or unopenable), -9024.
    static int parseHeaderAndActualDeltaValuesForRevision(const CKRString& path, const CKRString& revision,
                                                          unsigned int& headerDeltaSize, unsigned int& headerDeltaCRC,
                                                          unsigned int& actualDeltaSize, unsigned int& actualDeltaCRC);

    // ---- Retrieving a revision ---------------------------------------------
    // Rebuilds the revision the bound info object has parsed (its revision
    // number, parent, "Version Offset", "Version Index", sizes and CRCs)
    // from directory + name into output (a memory file
    // or a named disk file): finds the base record and, for a delta,
    // the revision's own record, reconstitutes, checks "File Size" and
    // "File CRC", and for text expands keywords and converts line ends.
    // crc receives the CRC-32 of the output as delivered. With baseOnly,
    // the content of the base record alone (decompressed), unchecked and
    // unexpanded. Temporaries go to workDirectory. Returns 0, -9415,
    // -9402, -9400, -9401, -9014, -9413, -9405, -9404, -9024, -9409, -9408,
    // a code of reconstituteFiles, -9414, -9411, -9410, -9406 or -9407.
    // The caller empties the new revision numbers of both objects first.
    virtual int getRevision(const CKRString& name, const CKRString& workDirectory, const CKRString& directory,
                            CKRFile& output, unsigned int& crc, bool baseOnly);
    // The same into a disk file at outputPath; the CRC is dropped.
    virtual int getRevision(const CKRString& name, const CKRString& workDirectory, const CKRString& directory,
                            const CKRString& outputPath);
    // From now on getRevision reads the segment that held holds from its
    // bytes rather than from the disk (null: from the disk). held must
    // stay alive and unchanged while it is used.
    void readSegmentFrom(const SArchiveHeldFile* held) { m_heldSegment = held; }
    // Whether getRevision into output of the revision the bound info
    // object describes may make a temporary file in its work directory (a
    // stored delta or a revision too large to be held in memory); when
    // not, the work directory it is given is not used.
    bool retrievalMayUseWorkDirectory(CKRFile& output) const;
    // For a caller that holds the file's lock across several retrievals:
    // with keep, getRevision keeps the bytes of the segment it read (up to
    // kLargestArchiveFileHeld) and reads the segment again only when its
    // status changes; without, it lets them go.
    void keepSegmentRead(bool keep);

    // ---- Saving, committing and removing records ----------------------------
    // Appends the record of the revision the bound info object describes
    // (its "Version Index" names the segment), with the stored bytes read
    // from delta, to a work copy of the segment (a synced copy, or a new
    // file for a new segment); the segment itself is untouched until
    // commitRevision. Returns 0, -9415, -9400, -9412, -9403, -9404 or a
    // code of copyFile.
    virtual int saveRevision(const CKRString& name, const CKRString& directory, CKRFile& delta);
    // Appends the record as saveRevision does, but to the segment in
    // directory itself: for a commit session's pending copy, which no
    // reader sees and a crash leaves to be discarded. commitRevision then
    // has nothing to put in place; revertRevision cuts the copy back to
    // its length before. A segment that is not there yet is saved by
    // saveRevision. Returns saveRevision's codes.
    // The record appended in place is added to the bytes held holds when
    // they are the segment's (SArchiveHeldFile::AppendingAt); any other
    // save lets them go.
    int appendRevisionInPlace(const CKRString& name, const CKRString& directory, CKRFile& delta,
                              SArchiveHeldFile* held = nullptr);
    // Puts the work copy in place of the segment, keeping the old segment
    // as the backup file (a second name of it) until removeBackupFile or
    // revertRevision. Returns 0 or -9505 (the segment is then as before).
    int commitRevision() override;
    // Deletes the work copy and, after a commit, puts the backup back in
    // one step. Returns 0, -1 or -9006.
    int revertRevision() override;
    // Moves the work copy to directory + "~pending/" + name (+ the segment
    // suffix). Returns 0 or -9505.
    virtual int qpendingRevision(const CKRString& name, const CKRString& directory, int segment);
    // Puts the pending copy of the segment in place, keeping the old
    // segment as a unique backup (revertRevision restores it, or deletes a
    // segment that did not exist before). Returns 0 or -9505.
    virtual int commitpendingRevision(const CKRString& name, const CKRString& directory, int segment);
    // Deletes the pending copy. Returns 0 or -9506.
    virtual int removePendingFile(const CKRString& name, const CKRString& directory, int segment);
    // Writes the work copy (segment path + ".work") of the segment of the
    // info object's "Version Index" without the record of the object's
    // revision number; with checkOnly only tells whether the record is
    // there. Every other byte is copied unchanged. Returns 0, -9415,
    // -9400, -9412, -9014, -9024 or -9502.
    int removeSpecificRevision(const CKRString& name, const CKRString& directory, bool checkOnly) override;
    // The same for several revisions at once: the work copy of the segment
    // without the first record of each revision of the list. -9014 (and no
    // work copy) when one of them has no record there; otherwise the codes
    // of removeSpecificRevision.
    int removeSpecificRevisions(const CKRString& name, const CKRString& directory, const CKRStringList& revisions);

    // ---- Keyword stripping on the way in ------------------------------------
    // Writes the normalised copy of a text file to be stored: expanded
    // keywords collapsed, line ends brought to the stored kind (the info
    // object's "Delta Flags" bit 0), a final line end added when asked,
    // and with insertHistory a history entry (author, archive date and
    // comment of this object) inserted after a collapsed "$Log$". crc is
    // the CRC-32 of the output, crcWithoutHistory the same with the
    // inserted entries left out, textCRC (optional) its text CRC. Returns
    // 0, -9415, -9406, -9407, -9024.
    int stripKeyWords(CKRFile& source, bool insertHistory, CKRFile& output, unsigned int& crcWithoutHistory,
                      unsigned int& crc, unsigned int* textCRC);

    // ---- Writing records ---------------------------------------------------
    // Appends to the open segment file (at its end) the preamble when the
    // file is empty, the header block of the revision the bound info object
    // describes, the stored bytes read from stored (open, read from its
    // position) and the trailer, writing each to mirror too when given.
    // count receives the stored bytes copied.
    // Returns 0, -9404 (a short write or read), -9024, -9415.
    int appendRecord(CKRFile& segment, CKRFile& stored, unsigned int& count, CKRFile* mirror = nullptr);
    // The preamble of a new segment: version line, original name line when
    // the name is not empty, one NUL byte.
    static void appendPreamble(std::string& out, const CKRString& originalName);
    // The header block of a record, values from info.
    static void appendRecordHeader(std::string& out, const CSCMArchiveObj& info);
    // The trailer block of the record of revision.
    static void appendRecordTrailer(std::string& out, const CKRString& revision);

    // ---- Keyword expansion and line ends -----------------------------------
    // Rewrites the text revision in file (a memory file or a disk file) in
    // one pass: collapsed keywords filled with their values, line ends
    // converted to the kind asked for, a final line end added when asked;
    // crc (optional) receives the CRC-32 of the result when a pass ran.
    // Returns 0, -9415, -9400 (source), -9406 (output), -9407 (write), -9024.
    int expandKeyWords(CKRFile& file, unsigned int* crc);
    // The archive date as a long local date-time with seconds (12-hour
    // clock), the date alone, and the client date likewise; empty when the
    // date is not set (0). Each returns out.
    CKRString& getKeyWordValueDate(CKRString& out) const;
    CKRString& getKeyWordValueJustDate(CKRString& out) const;
    CKRString& getKeyWordValueModtime(CKRString& out) const;

    CSCMArchiveInfoFile* boundInfo() const { return m_info; }
    const CKRString& segmentPath() const { return m_segmentPath; }

    CKRString m_keywordFileName;     // "$File", "$Workfile", head of "$Header"
    CKRString m_keywordRevision;     // "$Revision"; empty: getRevisionNum()
    CKRString m_keywordArchivePath;  // "$Archive", "$Logfile"
    CKRString m_keywordBranch;       // "$Branch"
    bool m_keywordsFound;            // the last file handled held a keyword

protected:
    // Sets the segment path: directory + name, with the suffix of segment.
    void setSegmentPath(const CKRString& name, const CKRString& directory, unsigned int segment);
    // The path of a pending copy of a segment.
    static CKRString PendingSegmentPath(const CKRString& name, const CKRString& directory, int segment);
    // Puts source (a work or pending copy) in place of the segment path,
    // keeping the old segment under a new unique backup name. 0 or -9505.
    // With folderUnsynced, 0 is also answered when the segment's folder
    // could not be synced after the rename, and *folderUnsynced tells so.
    int installSegment(const CKRString& source, const char* operation, bool* folderUnsynced = nullptr);
    // Delivers delta size stored bytes from offset start of archive.
    int deliverStoredBytes(CKRFile& archive, uint64_t start, CKRFile& output, unsigned int& deltaLength,
                           unsigned int& deltaCRC);

    CSCMArchiveInfoFile* m_info;     // bound info object, not owned
    CKRGrowString m_segmentPath;     // segment file last opened

private:
    class Retrieval;
    const SArchiveHeldFile* m_heldSegment = nullptr;  // a segment read whole by the caller, or null
    std::unique_ptr<SArchiveHeldFile> m_keptSegment;   // the segment last read, kept under a held lock; or null
    // Appends the record with the stored bytes of delta to m_workFile (an
    // existing segment or copy, else a new one): saveRevision's steps
    // after the work file is chosen, with its codes. held as for
    // appendRevisionInPlace.
    int appendRecordToWorkFile(CKRFile& delta, bool existing, SArchiveHeldFile* held = nullptr);
    // The work copy of the segment without the first record of each of
    // revisions (checkOnly: only whether each has one); operation names
    // the caller in the log.
    int removeRecords(const CKRString& name, const CKRString& directory, const CKRStringList& revisions, bool checkOnly,
                      const char* operation);
    // The history entry inserted after a collapsed "$Log$": line end,
    // prefix, author, " - ", archive date, then the comment's lines, each
    // after a line end and the prefix; UTF-8 or Latin-1.
    std::string historyEntry(const std::string& prefix, const char* lineEnd, bool utf8) const;
};
