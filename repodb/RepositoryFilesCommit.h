// CRepositoryFilesCommit: the repository object files and history appends
// of one write of a repository cache operation (the flush of a write
// scope, RepositoryObjWriteScope.h), made all-or-nothing across a crash,
// so that no history names a change its object file does not hold and no
// change an object file holds loses its history:
//
//  1. Stage: each new object file is written whole into the pending folder
//     ("~pending") of its repository folder (the folder of one archive base
//     name, which holds that repository's object file and event file in
//     every branch) and synced; each append is written there as an event
//     file of its own and, for a history that exists, behind its closing 0
//     (synced), where no reader sees it; so is a changelist's record
//     appended to the committed changelist history, whose staged copy
//     stands in the mainline's own pending folder.
//  2. Commit: the journal of the archive commit session
//     ("~pending/session~journal" of the mainline directory,
//     ArchiveSessionJournal.h) names every repository folder that holds
//     staged files, with the length and CRC-32 of every staged copy, and
//     is synced: the point of no return.
//  3. Roll forward: in each folder named, every staged object file is put
//     in place (the old one kept as its savepoint) and every append revealed
//     (the first record's length over the old closing 0), then the
//     changelist appends revealed, then a staged file of the mainline
//     directory itself (the branch list, the pending changelists, staged
//     beside the journal) put in place, all synced; then the journal and
//     the pending folders go.
//
// A crash before the journal leaves every file as it was: the staged
// copies, and the records behind a history's chain, are leftovers that the
// next load of the cache or a repair removes. So does a write that was
// given up (or put back) when a history could not be cut back: its pending
// folders stay, without a journal, until a later write, load or repair has
// cut it back. After the journal the next
// load or a repair rolls the write forward (FinishCut), once every copy
// the journal records checked out (StagedCopyCheck.h): a staged copy that
// does not, or one that is gone while its live file does not show it in
// place, keeps the whole write, its journal and copies and the live files
// as they are; so does a journal in the earlier layout without sums,
// which proves no copy. A step of the roll
// forward that fails in the running process puts back what was done and
// drops the journal; when that fails too, the journal stays and the next
// load finishes the write. The put back returns each file to its staged
// state (a history's records behind its chain, an object file's new
// content in its staged copy) before its old state, so a put back that
// stops part way leaves a write the next load finishes whole.
//
// One thread uses an object, holding the database-writer lock of the cache
// (every writer of a branch does), so no two writes of the mainline stage
// at once.
#pragma once

#include "RepositoryDatabase.h"

#include "ArchiveSessionJournal.h"
#include "KRString.h"

#include <string>
#include <vector>

class CKRStringList;
class CRepositoryObj;
class CSCMEventList;

class CRepositoryFilesCommit
{
public:
    // A write of database's mainline. Nothing touches the disk yet.
    explicit CRepositoryFilesCommit(CRepositoryDatabase& database);
    // Drops what is staged and not committed.
    ~CRepositoryFilesCommit();
    CRepositoryFilesCommit(const CRepositoryFilesCommit&) = delete;
    CRepositoryFilesCommit& operator=(const CRepositoryFilesCommit&) = delete;

    // Stages the object file of object at path as the object stands now.
    // False (logged) on failure: the caller gives the write up.
    bool StageObject(CRepositoryObj& object, const CKRString& path);
    // Stages the append of (owners, events) pairwise to the history at path.
    // False (logged) on failure.
    bool StageEvents(const CKRString& path, const CKRStringList& owners, const CSCMEventList& events);
    // Stages the whole new content of a file of the mainline directory
    // itself (the branch list, the changelist lists), image with its two
    // head bytes left for version and letter as RepositoryFileFrame::
    // StageImage takes it. rememberedCrc, when given, is the database's CRC
    // of the file: checked as a write checks it, and set once the file is
    // in place. These go in place after every object file and history of
    // the write: no branch is listed, and no changelist listed as
    // committed, before the files that hold it are whole, and once the
    // write is finished no file names what the lists lack. False (logged)
    // on failure.
    bool StageMainlineFile(const CKRString& path, char letter, unsigned char version,
                           std::vector<unsigned char>& image, unsigned int* rememberedCrc);
    // Stages the append of one framed changelist record to the committed
    // history at path (a file of the mainline directory): the record
    // written behind the history's closing 0 and as a staged copy of its
    // own beside the journal (CRepositoryDatabase::StageChangelistAppend).
    // The roll forward makes it part of the history after every object
    // file and history of the write, before the staged files of the
    // mainline directory. False (logged) on failure.
    bool StageChangelistAppend(const CKRString& path, const std::vector<unsigned char>& record);
    // The commit point and the roll forward. True when every staged file is
    // in place. False when the write could not be made: nothing of it
    // changed (what was staged is dropped), or, after a failure of the roll
    // forward that could not be put back either (LeftForNextLoad), the
    // journal stays for the next load to finish the write.
    bool Commit();
    bool LeftForNextLoad() const { return m_leftForNextLoad; }

    // What a crash left in the mainline directory.
    enum class ELeftover
    {
        eNone,         // no pending folder of a write
        eCommitted,    // a valid journal: a write to roll forward
        eUncommitted,  // staged files no journal commits: to drop
        eCannotRead,   // a journal that cannot be read, or a pending folder that
                       // is a symbolic link or no folder: left alone
    };
    // What a crash left, looked at without changing anything: the kind,
    // and the staged files (by path) that a roll forward puts in place or
    // that a drop removes.
    struct SLeftover
    {
        ELeftover kind = ELeftover::eNone;
        std::vector<CKRString> folders;  // repository folders holding staged files
        std::vector<CKRString> staged;   // their staged files: "folder/~pending/name"
        std::vector<CKRString> histories;  // the histories among the staged files' targets
        CKRString unreadable;            // what could not be read or is not followed
        // For a committed write: the first staged copy that does not check
        // out (StagedCopyCheck.h), which keeps the write from being
        // finished, and what is wrong with it; empty when all do. For one
        // whose journal records no sums: the journal, and why.
        CKRString failedCopy;
        std::string failedWhy;
        bool withoutSums = false;  // a committed write whose journal records no sums: never finished
        bool allPlaced = false;    // a committed write whose every copy is in place already: only
                                   // its journal and pending folders are left to remove
        // For a committed write: the file each copy goes over (for one
        // without sums: each staged copy's), which it may still replace.
        std::vector<CKRString> heldFiles;
        std::vector<CKRString> notFollowed;  // symbolic links among the mainline's entries: never
                                             // looked behind, whatever a write left there
    };
    static SLeftover Inspect(const CKRString& mainlineDirectory);
    // Rolls a committed write forward or drops an uncommitted one. True
    // when nothing is left (or there was nothing); false (logged) when it
    // could not be done or is left alone (eCannotRead).
    static bool FinishCut(const CKRString& mainlineDirectory);
    // FinishCut when the mainline's pending folder is there (which stands
    // while anything of a write is staged): what a load does first, at the
    // cost of one look when nothing is left. False when a write is left
    // that could not be finished or dropped: the files then hold a write
    // half placed, and the load must not serve or write them. A write that
    // goes without a journal (one object file replaced alone) calls it
    // first too.
    static bool FinishCutBeforeLoad(const CKRString& mainlineDirectory);
    // Every pending folder a write of repository files of the mainline may
    // have left: the mainline's own (with the journal) first, then each
    // repository folder's, as far as they are there (a repository folder
    // that is a link is not looked behind). What a kept write is moved
    // aside by.
    static std::vector<CKRString> PendingFolders(const CKRString& mainlineDirectory);
    // Whether the mainline's pending folder is there: a write of repository
    // files is staged, or was left for the next load (or a repair) to
    // finish. While it is, its staged files may name anything stored for
    // it, and nothing stored may be taken back.
    static bool IsPending(const CKRString& mainlineDirectory);

private:
    struct StagedObject
    {
        CRepositoryObj* object;
        CKRString path;    // its object file
        CKRString staged;  // its staged copy
        CRepositoryDatabase::SStagedObjFile file;
        bool existed = false;        // the object file was there before
        bool placed = false;         // put in place
        bool savepointKept = false;  // the old file kept as the savepoint
    };
    // A file of the mainline directory itself, replaced whole: its staged
    // copy is in the mainline's pending folder, beside the journal.
    struct StagedMainlineFile
    {
        CKRString path;
        CKRString staged;
        CRepositoryDatabase::SStagedObjFile file;
        unsigned int* rememberedCrc;  // the database's CRC of the file, set once it is in place; may be null
        unsigned int oldCrc = 0;      // that CRC before
        bool placed = false;
        bool savepointKept = false;
    };
    // An append to the committed changelist history: its staged copy is in
    // the mainline's pending folder, beside the journal.
    struct StagedChangelistAppend
    {
        CKRString path;    // the history
        CKRString staged;  // its staged copy
        CRepositoryDatabase::SChangelistAppendMark mark;
        bool revealed = false;
    };
    struct StagedEvents
    {
        CKRString path;    // the history
        CKRString staged;  // its staged copy
        CRepositoryDatabase::SEventAppendMark mark;
        bool revealed = false;
    };

    // The mainline's pending folder made, after finishing or dropping what
    // an earlier write left there; false (logged) when it cannot be.
    bool MakeMainlinePendingFolder();
    // The staged copy of the file at path, in the pending folder of its
    // folder, which is made (or emptied of what an earlier write left) the
    // first time. Empty (logged) when it cannot be.
    CKRString StagedCopyOf(const CKRString& path);
    // The length and CRC-32 of every staged copy, as the journal records
    // them; false with the reason when one cannot be measured.
    bool SumStagedCopies(std::vector<archivejournal::SJournalCopy>& copies, CKRString& reason) const;
    // Puts every staged file in place; false at the first failure.
    bool RollForward();
    // After a failed roll forward: what was done put back. False when
    // something could not be.
    bool PutBack();
    // Drops the staged files and what stands behind the histories' chains.
    // A history that cannot be cut back keeps the pending folders (with no
    // journal: a write to drop), so that the next write, load or repair
    // cuts it back.
    void Drop();
    // The reveal and the put back of the staged changelist appends.
    bool RevealChangelistAppends();
    bool HideChangelistAppends();
    // Removes the journal, then the pending folders.
    void RemovePendingFolders();

    CRepositoryDatabase& m_database;
    CKRString m_mainlinePath;            // the mainline directory with a closing '/'
    bool m_journalWritten = false;       // the point of no return was reached
    bool m_done = false;                 // committed, or nothing left to drop
    bool m_leftForNextLoad = false;      // a roll forward the next load finishes
    bool m_mainlinePendingMade = false;  // the mainline's pending folder was made by this write
    std::vector<CKRString> m_folders;    // repository folders with a pending folder made, in order
    std::vector<StagedObject> m_objects; // staged object files, in order
    std::vector<StagedEvents> m_events;  // staged appends, in order
    std::vector<StagedMainlineFile> m_mainlineFiles;  // staged files of the mainline directory
    std::vector<StagedChangelistAppend> m_changelistAppends;  // staged appends to the committed history
};
