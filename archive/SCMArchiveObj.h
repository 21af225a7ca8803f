// CSCMArchiveObj: the common base of the archive info file and the archive
// data file of one archived file (CSCMArchiveInfoFile, CSCMArchiveDataFile).
// It holds the fields of one revision header block in memory, parses a
// header block from a file or a buffer (parseHeader), turns the actions of
// a parsed header into history events, and offers the file-level services
// the archive object manager uses around a save: file-type detection, file
// copy with its CRC-32, the work copy's size, removal of a commit's backup,
// and the rewrite of one header value of one revision.
//
// The archive object manager owns one info object and one data object and
// drives both; the analyzer and the repository cache read a few fields
// through the accessors. An object is reused for many revisions: callers set
// the revision number (and empty the new revision number) before each read.
//
// Fields are public, as the manager and both file classes set and read
// them directly; the accessors named below are the ones the callers use.
//
// Choices made here:
// - Labels are written cut to 255 characters and to 255 bytes at a
//   character boundary, comments to 4096 characters and 5119 bytes, so
//   every label and comment written reads back whole; an over-long UTF-8
//   label of an older file is read cut at a character boundary.
// - The sanitisers neutralise every marker line of the two file formats
//   wherever it occurs in a label or comment, besides the line starts that
//   the parser relies on; the header writers apply them to what they write,
//   and replace line feeds inside single-line values by blanks.
// - A wanted header that meets its closing marker before any action is
//   malformed (-1) instead of being read on into the next block.
#pragma once

#include "ArchiveHeaderText.h"
#include "ArchiveStatus.h"
#include "KRBuffer.h"
#include "KRString.h"

#include <cstdint>

class CKRFile;
class CKRStringList;
class CSCMEventList;
class CVKDateTime;
class CArchiveScanWindow;

class CSCMArchiveObj
{
public:
    CSCMArchiveObj();
    // Deletes the events, labels and versions lists and removes a backup
    // file still named (removeBackupFile).
    virtual ~CSCMArchiveObj();

    CSCMArchiveObj(const CSCMArchiveObj&) = delete;
    CSCMArchiveObj& operator=(const CSCMArchiveObj&) = delete;

    // ---- Operations the two file classes override ------------------------
    // The base versions do nothing: 0, -1, -1, 0, no list, no list, 0.
    virtual int getAvailableRevisions(const CKRString& name, const CKRString& directory);
    virtual int commitRevision();
    virtual int revertRevision();
    virtual int removeSpecificRevision(const CKRString& name, const CKRString& directory, bool checkOnly);
    virtual CKRStringList* getLabelList();
    virtual CKRStringList* getVersionList();
    virtual int getLabeledVersion(CKRStringList* labels, CKRStringList* versions);

    // ---- Header parsing --------------------------------------------------
    // Parses the header block whose text starts at position (just after its
    // opening marker line). With buffer, its length bytes are that text (the
    // rest of the file); without, the text is read from file in blocks kept
    // in work. Returns 0 when the block is a revision asked for (the
    // revision number, or one in the versions list, which then loses it)
    // and was parsed, -2 when it is another revision (skipped; its "Delta
    // Size" is kept), -1 when it is malformed, -9024 when work cannot be
    // grown. position receives where the scan stopped and file is
    // positioned there: for a skipped block the line feed of its closing
    // marker, for a parsed one the start of its closing marker.
    int parseHeader(CKRFile& file, uint64_t& position, char* buffer, int length, CKRBuffer& work);

    // ---- Accessors -------------------------------------------------------
    // The new revision number when it is not empty, else the revision number.
    const CKRString& getRevisionNum() const;
    int setRevisionNum(const CKRString& revision);
    int setNewRevisionNum(const CKRString& revision);
    int setParentRevisionNum(const CKRString& revision);
    int setPreviousRevisionNum(const CKRString& revision);
    int setRepoVersionNum(const CKRString& version);
    // Sets the next branch number.
    int setAvailableBranchNum(const CKRString& number);
    // Store the file's CRC-32 as the file CRC or the delta CRC; return it.
    unsigned int setFileCRC(CKRFile& file);
    unsigned int setDeltaCRC(CKRFile& file);
    // The archive date, the client date and the action date.
    void getDate(CVKDateTime& date) const;
    void getModifiedDate(CVKDateTime& date) const;
    void getActionDate(CVKDateTime& date) const;
    // Copy the text; an empty one stores "$NULL$".
    void setLabel(const CKRString& label);
    void setComment(const CKRString& comment);
    void setAuthor(const CKRString& author);
    // Decode Latin-1 or take UTF-8; null or empty stores "$NULL$".
    void setLabelFromLatin1Buffer(const char* text);
    void setCommentFromLatin1Buffer(const char* text);
    void setLabelFromUTF8Buffer(const unsigned char* text);
    void setCommentFromUTF8Buffer(const unsigned char* text);
    // Make the comment or the label safe to write into a header: cut to its
    // bounds, marker lines and parser keys neutralised (same lengths).
    void makeCommentSafeForParser();
    void makeLabelSafeForParser();

    // ---- File services ---------------------------------------------------
    // Decides how a file is stored: the preset file type -1 detects, 2
    // demands an AppleSingle/AppleDouble file, any other preset is returned
    // unread. Returns the type (0..4, also stored) or -9304 (unreadable),
    // -9309 (MacCombined demanded, not such a file).
    int determineFileType(CKRFile& file, bool textAsUTF8);
    // Copies source to target; an empty target first becomes a new unique
    // file named as the source plus ".XXXXXX". size and crc (optional)
    // receive the bytes written and their CRC-32. Returns 0, -9305 (source),
    // -9306 (target), -9307 (read), -9308 (write); a failed copy removes the
    // target.
    int copyFile(const CKRString& source, CKRString& target, unsigned int* size, unsigned int* crc);
    // Size of the file named by the work file field; 0 when none.
    unsigned int getSavedFileSize();
    // Deletes the file named by the backup file field and empties it.
    void removeBackupFile();
    // In the info or data file at path, replaces the value after key in the
    // header of revision by newValue. Returns 0 (done or nothing to change;
    // when checking: a change would be made), 1 (checking, nothing would
    // change), -9500 (missing or unreadable), -9024 or -9006 (the file
    // could not be replaced). The file is replaced through the core's
    // replace-a-file routine; it is never left half written.
    static int updateHeaderValueForRevision(const CKRString& path, const CKRString& revision, const CKRString& key,
                                            const CKRString& newValue, bool checkOnly);

    // ---- Fields (initial values as in the constructor) -------------------
    int32_t m_keywordFlag;             // not 0: no keyword expanded on the way out
    int32_t m_fileType;                // ArchiveFileType; -1 undetermined
    int32_t m_lineEndKind;             // wanted line ends: 0 CR LF, 1 LF, 2 CR
    bool m_extraLineEnd;               // a final line end wanted on the way out
    int32_t m_newVersionFlags;         // bit 0 starts a branch, bit 1 own parent
    int32_t m_action;                  // SCMEventType of the action; 8 a label
    CKRString m_nextBranchNum;         // number of the next branch from here
    CKRString m_comment;               // comment of the action
    CKRString m_author;                // author of the action
    CKRString m_label;                 // label text of the action
    CKRString m_newRevisionNum;        // revision being saved, or found by a parse
    CKRString m_revisionNum;           // revision asked for
    CKRString m_parentRevisionNum;     // base of the stored delta; "-1" or own for whole
    CKRString m_previousRevisionNum;   // revision the new one was made from
    CKRString m_repoVersion;           // repository version of the action
    CKRGrowString m_workFile;          // copy of the file being changed
    double m_archiveDate;              // when stored (seconds since year 0)
    double m_actionDate;               // when the action happened
    double m_clientDate;               // modification time on the client
    uint32_t m_deltaSize;              // bytes of the stored delta
    uint32_t m_fileCRC;                // CRC-32 of the full revision
    uint32_t m_deltaCRC;               // CRC-32 of the stored delta
    uint32_t m_textCRC;                // text CRC of the full revision
    uint32_t m_deltaFlags;             // bit 0: the stored text has CR LF
    uint32_t m_fileSize;               // bytes of the full revision
    uint32_t m_versionOffset;          // offset of the record in its segment
    uint32_t m_versionIndex;           // segment number of the record
    CKRString m_actionBranchName;      // branch named by the action
    CKRString m_actionBranchVersion;   // version on that branch
    uint32_t m_actionBranchAction;     // branch action code
    CKRString m_changeListName;        // changelist of the action
    int32_t m_changeListID;            // its id; -1 none
    CSCMEventList* m_events;           // owned; events of the actions parsed
    CKRStringList* m_labels;           // owned; labels of a label scan
    CKRStringList* m_versions;         // owned; revisions of the file, or wanted
    CKRGrowString m_backupFile;        // savepoint of a file being committed
    int64_t m_appendedFrom = -1;       // m_workFile is a pending copy appended to in place: its length before
    CKRString m_originalName;          // original file name of a new info file
    bool m_headerOnly;                 // a parse stops at the first action
    CKRBuffer m_copyBuffer;            // block buffer of copyFile

protected:
    // Undoes a save that appended to a pending copy in place (m_appendedFrom
    // set): cuts m_workFile back to its length before. 0, or -9006 when it
    // could not be cut (logged for operation).
    int revertAppendInPlace(const char* operation);
    // Appends the event of the action just parsed to the events list.
    void addEventForParsedAction();
    // Replaces the versions list by an empty one (created when missing).
    void resetVersionList();

private:
    class HeaderParse;
};

// Sanitisers behind makeCommentSafeForParser and makeLabelSafeForParser,
// for texts that are not (yet) in an object.
void MakeCommentSafeForParser(CKRString& comment);
void MakeLabelSafeForParser(CKRString& label);
