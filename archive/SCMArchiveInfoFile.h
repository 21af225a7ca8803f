// CSCMArchiveInfoFile: the archive info file of one archived file (its name
// followed by ".info"), the text index of its revisions: one revision
// header block per stored revision, in the order they were saved, after the
// lines "SCM Version:  0.4" and, for a file that has one, "Original Name:".
// The object reads a revision's header into its fields (getRevision), lists
// the revisions (getAvailableRevisions), appends the header of a new
// revision to a work copy (saveRevision) after choosing its number and the
// data file segment that receives its delta, and puts the work copy in
// place keeping a backup (commitRevision, revertRevision), or moves it
// through the pending directory of a commit session.
//
// The archive object manager owns one info object; the data file object of
// the same archived file is bound to it and uses its buffers and fields.
//
// Choices made here:
// - A commit keeps the old info file as the backup by a hard link and puts
//   the new content in place through CKRFile::ReplaceContentsSafely (synced
//   temporary sibling, mode and owner kept, one rename), so the info file
//   never disappears, not even for an instant; a revert renames the backup
//   back over it in one step.
// - An empty next branch number counts as 1; the number used is stored.
// - The first save of a file writes the new info file under a work name; it
//   appears whole at the commit (a revert after the commit deletes it).
// - Updates build the new content in memory (an info file is small) and
//   commit it through the ".work" copy in one step: a moved label leaves
//   its old revisions in the same rewrite that sets it on the new one. A
//   delete mark and a file-type mark are spent once applied, so a later
//   update of the same object does what it is asked. The revision of an
//   update is matched exactly (1.1 never finds 1.10), and label lines and
//   "File Type" values are taken only where a header has them, never from
//   inside a comment.
// - The offset sync rewrites its file through the replace routine.
#pragma once

#include "KRStringList.h"
#include "SCMArchiveObj.h"

#include <sys/stat.h>

#include <functional>
#include <memory>
#include <string>

class CAdvDynamicArray;
class CKRMemFile;
struct SArchiveHeldFile;

class CSCMArchiveInfoFile : public CSCMArchiveObj
{
public:
    CSCMArchiveInfoFile();
    ~CSCMArchiveInfoFile() override;

    // ---- Reading ---------------------------------------------------------
    // Reads the revision asked for (the revision number, or every revision
    // of the versions list) from directory + name + ".info" into the
    // object. workDirectory is not used. Returns 0, -9400 (cannot be
    // opened), -9413 (a header is malformed), -9014 (not found), -9024.
    int getRevision(const CKRString& name, const CKRString& workDirectory, const CKRString& directory);
    // getRevision from the bytes held holds when they are the info file's,
    // else from the disk.
    int getRevisionFrom(const SArchiveHeldFile& held, const CKRString& name, const CKRString& directory);
    // getRevision for a caller that holds the file's lock across several
    // reads: the bytes of the file are kept from one call to the next and
    // read again only when the file's status (device, inode, size,
    // modification and change times) is not what it was when they were
    // read. forgetKeptBytes lets them go (the lock is released).
    int getRevisionFromKeptBytes(const CKRString& name, const CKRString& directory);
    void forgetKeptBytes();
    // The scan behind getRevision, from the file's current position;
    // headerEnd (when given) receives the offset after the header found.
    int parseFile(CKRFile& file, uint64_t* headerEnd = nullptr);
    // Fills the versions list with every revision number of the file, in
    // file order. Returns 0, -9500 (no info file), -9024, or errno after a
    // read error (the list is then deleted).
    int getAvailableRevisions(const CKRString& name, const CKRString& directory) override;
    CKRStringList* getVersionList() override;
    CKRStringList* getLabelList() override;

    // ---- Queries -------------------------------------------------------------
    // Fills versions with every revision in file order, fileType with the
    // file type of the last header that names one (-1 for an unknown
    // name), and each list given with the header's value as text: file
    // sizes, archive dates, client dates, current CRCs (text CRC of text,
    // file CRC of the other types) and repository versions. A value a
    // header lacks is an empty text when a later header follows. Returns
    // 0, -9500 (no info file), -9024, or errno after a read error. The
    // file type is that of the last header naming one; fileType is left as
    // it was when none does, and fileTypeRead (when given) says which.
    int getAvailableRevisionsWithExtendedInfo(const CKRString& name, const CKRString& directory,
                                              CKRStringList& versions, int& fileType, CKRStringList* fileSizes,
                                              CKRStringList* archiveDates, CKRStringList* clientDates,
                                              CKRStringList* currentCRCs, CKRStringList* repoVersions,
                                              bool* fileTypeRead = nullptr);
    // Every revision (versions) and the CRC it is recognised by under the
    // archive type given (crcs, parallel: the text CRC of text, the file
    // CRC of everything else), whatever type its header names. 0 or -9024.
    int getRevisionCRCsForType(const CKRString& name, const CKRString& directory, int type, CKRStringList& versions,
                               CKRStringList& crcs);
    // The same over the bytes of a whole ".info" already in memory, with
    // the file sizes alone. 0 or -9024.
    int getAvailableRevisionsWithExtendedInfo(const std::string& bytes, CKRStringList& versions, int& fileType,
                                              CKRStringList* fileSizes);
    // Fills the labels list with every live label in file order and the
    // versions list with the revision of each. Returns 0, -9500, -9024,
    // -9503.
    int getLabels(const CKRString& name, const CKRString& directory);
    // The first revision carrying label (ignoring case) into revision
    // (empty when none), and the date of that label's action as text into
    // actionDate and its author into author when given. Returns 0 (found
    // or not), -9500, -9024, -9503.
    using CSCMArchiveObj::getLabeledVersion;
    int getLabeledVersion(const CKRString& name, const CKRString& directory, const CKRString& label,
                          CKRString& revision, CKRString* actionDate, CKRString* author = nullptr);

    // ---- Updates ---------------------------------------------------------------
    // Mark the changes updateInformation applies; each returns 0.
    int addAction(int action);
    int addLabel(const CKRString& label);
    int addComment(const CKRString& comment);
    int deleteLabel(const CKRString& label);
    int updateFileType(int type);
    // Applies the marks to the header of the object's revision: a deleted
    // label everywhere, a new file type in every header, or a new action
    // group (action, author, action date, label, comment) in front of the
    // revision's first one; with moveLabel a label set elsewhere moves.
    // The info file is rewritten through the ".work" copy and a commit.
    // Returns 0, -9008 (nothing marked), -9009 (label set already), -9800
    // (label set on another revision with the same action date), -9500 to
    // -9503, -9014, -9413, -9024, -9006, or errno after a read error.
    int updateInformation(const CKRString& name, const CKRString& directory, bool moveLabel);
    // Replaces the object's label (ignoring case) by "$DELETED$" on every
    // revision. Returns 0, -9800, -9500, -9501, -9502, -9503, -9024, -9006.
    int deleteFields(const CKRString& name, const CKRString& directory);
    // Writes the object's file type into the header of every revision.
    // Returns 0, -9500, -9501, -9502, -9503, -9024, -9006.
    int updateFileTypeFields(const CKRString& name, const CKRString& directory);
    // Writes the ".work" copy of the info file without the header of the
    // object's revision (left for the manager's commit), or with checkOnly
    // only tells whether it can go; the revision's "Version Offset" and
    // "Version Index" are kept in the object. Returns 0, -9007 (another
    // revision is stored against it), -9014, -9413, -9500, -9501, -9502,
    // -9503, -9024.
    int removeSpecificRevision(const CKRString& name, const CKRString& directory, bool checkOnly) override;
    // Writes the ".work" copy of the info file without the headers of
    // several revisions at once: those of tried that removeSpecificRevision
    // called on each in turn, each removal kept, would remove (a revision
    // goes unless it is missing or a header still there names it as its
    // parent), limited to the segment of the first that goes ("Version
    // Index", kept in the object). removed gets the revisions that go, in
    // order; elsewhere those of another segment, for a removal of their
    // own. No work copy when none goes. Returns 0, -9413 (a header that
    // would go has no "Version Offset"), -9500, -9501, -9502, -9024.
    int removeSpecificRevisions(const CKRString& name, const CKRString& directory, const CKRStringList& tried,
                                CKRStringList& removed, CKRStringList& elsewhere);
    // In the info file at path, writes for each revision of the list its
    // new "Version Offset" (and "Delta Size", "Delta CRC" when those arrays
    // are given), indexes matching the list (1-based); a stored or new value
    // of 0 is left. segments is not consulted. Returns 0, 1 (checking,
    // nothing would change), -9500, -9502, -9024, -9006.
    static int syncVersionOffsetsWithDataFileInfo(const CKRString& path, CKRStringList* revisions,
                                                  CAdvDynamicArray* offsets, CAdvDynamicArray* segments,
                                                  bool checkOnly, CAdvDynamicArray* deltaSizes,
                                                  CAdvDynamicArray* deltaCRCs);
    // Sets the names and copies the info file to its ".work" copy. 0.
    int prepareCopyForChanges(const CKRString& name, const CKRString& directory);

    // ---- Saving ------------------------------------------------------------
    // Appends the header of a new revision (fields set by the caller) to a
    // work copy of the info file, or writes a new info file. Chooses the
    // new revision number and the data file segment for the delta. Returns
    // 0, -9009 (the label is on an older revision and may not move; nothing
    // is left behind), -9500, -9501, -9502.
    // With inPlace (a commit session's pending copy, which no reader sees)
    // and no label to move, the header is appended to the info file in
    // directory itself; commitRevision then has nothing to put in place
    // and revertRevision cuts the file back to its length before.
    // The revisions are listed from the bytes heldInfo holds when they
    // are the info file's; a header appended in place is added to them
    // (SArchiveHeldFile::AppendingAt), and any other save lets them go.
    // The status a Refresh of the caller found (CheckedStatus) stands for
    // a new look at the info file in heldInfo and at the data file in
    // heldData.
    int saveRevision(const CKRString& name, const CKRString& directory, CKRFile& delta, bool inPlace = false,
                     SArchiveHeldFile* heldInfo = nullptr, const SArchiveHeldFile* heldData = nullptr);
    // Sets and returns the new revision number (and with flag bit 1 the
    // parent revision number), avoiding the numbers of the versions list
    // and of the recorded versions.
    const CKRString& calcNewVersionNumber(int flags);
    // Set the data path (directory + name) and the info path (+ ".info").
    void updateArchFileName(const CKRString& name, const CKRString& directory);
    void updateInfoFileName(const CKRString& name, const CKRString& directory);
    // Chooses the data file segment for a delta of deltaLength bytes when
    // segment 0 is full; sets the data path, offset and index.
    void updateArchFileNameForIndexedStorage(unsigned int deltaLength, unsigned int& offset, unsigned int& index);
    // Copies source to target (an empty target becomes source + ".XXXXXX",
    // made unique), replacing every line "Labels:  " + label (ignoring case)
    // by "Labels:  $DELETED$"; found tells whether one was replaced. False
    // when the copy failed (the target is then removed).
    bool CopyInfoFileAndDeleteLabelIfExists(const CKRString& source, CKRString& target, const CKRString& label,
                                            bool& found);

    // ---- Commit --------------------------------------------------------------
    // Puts the work copy in place of the info file, keeping the old file as
    // the backup until removeBackupFile or revertRevision. Returns 0 or -9505.
    int commitRevision() override;
    // Deletes the work copy and, after a commit, restores the backup.
    // Returns 0, -1 or -9006.
    int revertRevision() override;
    // Moves the work copy to directory + "~pending/" + name + ".info".
    // Returns 0 or -9505.
    int qpendingRevision(const CKRString& name, const CKRString& directory);
    // Puts the pending copy in place, keeping the old file as a unique
    // backup (revertRevision restores it, or deletes an info file that did
    // not exist before). Returns 0 or -9505.
    int commitpendingRevision(const CKRString& name, const CKRString& directory);
    // Deletes the pending copy. Returns 0 or -9506.
    int removePendingFile(const CKRString& name, const CKRString& directory);

    // ---- What the data file object and the manager use -------------------
    const CKRString& dataPath() const { return m_dataPath; }
    const CKRString& infoPath() const { return m_infoPath; }
    // Window of the scans; the data file object scans its blocks in it.
    CKRBuffer& parseBuffer() { return m_parseBuffer; }
    // Work buffer handed to parseHeader.
    CKRBuffer& headerBuffer() { return m_headerBuffer; }
    // Appends the header block of the object's new revision in the text
    // form of the info file.
    void appendHeaderBlock(std::string& out) const;

    uint32_t m_deleteMask;     // changes to remove: 2 the label
    uint32_t m_updateMask;     // changes to apply: 1 action, 2 label, 4 comment, 16 file type
    bool m_labelMayMove;       // a label already on another revision may move to the new one
    // Revision numbers the data file holds records of; a new revision
    // never takes one, so a record left by a save that crashed before its
    // header was committed is never mistaken for the new revision's.
    CKRStringList m_recordedVersions;

private:
    // Fills the versions list with the revisions of the headers of file.
    int listRevisions(CKRFile& file);
    // Opens m_infoPath for getRevision, logging a failure.
    bool openForRevision(CKRFile& file);
    // parseFile of getRevision, logging a malformed header of m_infoPath.
    int parseRevision(CKRFile& file);
    // Opens the info file for a scan; logs a failure at level (not while a
    // file is being added, when quietWhileAdding).
    bool openInfoFileForScan(CKRFile& file, const char* operation, int level, bool quietWhileAdding);
    // Sets the names and the ".work" copy of an update.
    void setUpdateNames(const CKRString& name, const CKRString& directory);
    // The work copy of an update: the info path + ".work", at most 255 bytes.
    void setWorkCopyName();
    // Reads the info file whole for an update; -9500 (logged for operation)
    // when it cannot be read.
    int readForUpdate(const char* operation, std::string& bytes);
    // Writes bytes into the ".work" copy left for the manager's commit
    // of a revision removal. 0, -9501 or -9502 (the copy deleted then).
    int writeRemovalCopy(const char* operation, const std::string& bytes);
    // Reads the info file (-9500 when it is missing, logged when it cannot
    // be read), lets change edit its bytes and commits them; change's
    // failure is returned with nothing changed.
    int rewriteInfoFile(const CKRString& name, const CKRString& directory, const char* operation,
                        const std::function<int(std::string&)>& change);
    // Replaces the object's label (ignoring case) on every label line of
    // bytes by "$DELETED$". 0, or -9800 (set on another revision with the
    // same action date; bytes unchanged).
    int deleteLabelLines(std::string& bytes) const;
    // Writes bytes to the ".work" copy and commits it, keeping nothing
    // behind. 0, -9501, -9502 or -9006.
    int commitUpdate(const char* operation, const std::string& bytes);
    // The pending copy of a commit session.
    static CKRString PendingPath(const CKRString& name, const CKRString& directory);
    // Writes the work copy's new header at its end, and to mirror when
    // given; 0 or -9502.
    int appendNewHeader(CKRFile& file, bool newFile, CKRFile* mirror = nullptr);
    // Replaces target by source's content keeping target as backup (a hard
    // link named backup, made when backup is not empty). 0 or -9505.
    // With folderUnsynced, 0 is also answered when target's folder could
    // not be synced after the rename, and *folderUnsynced tells so.
    int installOver(const CKRString& source, const CKRString& target, const CKRString& backup, const char* operation,
                    bool* folderUnsynced = nullptr);

    CKRString m_dataFilePath;    // the data file itself (segment 0)
    CKRString m_dataPath;        // archive data file (or segment) path
    CKRString m_infoPath;        // the info file's path
    CKRBuffer m_parseBuffer;     // window of the info file scans
    CKRBuffer m_headerBuffer;    // work buffer of parseHeader
    std::unique_ptr<CKRMemFile> m_keptBytes;  // the info file as getRevisionFromKeptBytes read it last
    CKRString m_keptPath;                     // its path
    struct stat m_keptStatus {};              // its status then
};
