// CSCMArchiveObjMgrCommitSession: the archive changes of one repository
// operation, made all-or-nothing. While the operation runs, each save or
// revision removal of the archive object manager writes its new info file
// and data segment into the pending directory ("~pending") of the file's
// archive directory and records a pending commit here; file destructions
// and share removals only record the files to delete and the ".linked"
// entries to change. The owner (the repository cache's commit session)
// then asks a manager to commit the session, which puts everything in
// place or undoes all of it, or to abort it. A session file in each
// pending directory ("session~info", the bytes of the session id) tells
// which session the pending files there belong to; a directory of another
// session is stale and flushed by the next session that stages there.
//
// One thread uses a session; the destructor neither commits nor aborts.
//
// Choices made here:
// - The session file appears whole: it is written through the core's
//   replace routine, never left half written by a crash.
// - A pending directory is this session's only when this session made it;
//   one holding its id that it did not make is a leftover of an earlier
//   session of the same second, and stale.
// - A stale pending directory is recovered before it is flushed: a commit
//   journal in it means its session committed, and its renames are
//   finished rather than thrown away.
#pragma once

#include "AdvDynamicArray.h"
#include "ArchiveFileUtil.h"
#include "KRString.h"
#include "KRStringList.h"
#include "VKGrowList.h"

#include <set>
#include <string>
#include <unordered_map>
#include <vector>

// One ".linked" entry to add or remove when the session commits.
class CSCMArchiveObjMgrCommitSessionPendingLinkedFileUpdate
{
public:
    CSCMArchiveObjMgrCommitSessionPendingLinkedFileUpdate(const CKRString& linkedFilePath, const CKRString& entry,
                                                          int mode, const CKRString& linkFilePath)
        : m_linkedFilePath(linkedFilePath), m_entry(entry), m_mode(mode), m_linkFilePath(linkFilePath)
    {
    }
    virtual ~CSCMArchiveObjMgrCommitSessionPendingLinkedFileUpdate() = default;

    CKRString m_linkedFilePath;  // full path of the ".linked" file
    CKRString m_entry;           // the share directory to add or remove
    int m_mode;                  // CSCMArchiveObjMgr::updateArchiveLinkedFileMode
    CKRString m_linkFilePath;    // the share's ".link"; recorded, not used by the commit
};

// Owns its records.
class CSCMArchiveObjMgrCommitSessionPendingLinkedFileUpdateList : public CVKGrowList
{
public:
    CSCMArchiveObjMgrCommitSessionPendingLinkedFileUpdateList() = default;
    ~CSCMArchiveObjMgrCommitSessionPendingLinkedFileUpdateList() override;
    CSCMArchiveObjMgrCommitSessionPendingLinkedFileUpdateList(
        const CSCMArchiveObjMgrCommitSessionPendingLinkedFileUpdateList&) = delete;
    CSCMArchiveObjMgrCommitSessionPendingLinkedFileUpdateList& operator=(
        const CSCMArchiveObjMgrCommitSessionPendingLinkedFileUpdateList&) = delete;

    // Takes ownership; false for null.
    bool AddPendingLinkedFileUpdate(CSCMArchiveObjMgrCommitSessionPendingLinkedFileUpdate* update);
    // The record at a 1-based index, or null.
    CSCMArchiveObjMgrCommitSessionPendingLinkedFileUpdate* GetAt(unsigned int index) const;
    // Deletes the records from the last to the first and empties the list.
    void EmptyListAndDeleteContents();
};

class CSCMArchiveObjMgrCommitSession
{
public:
    // The session id: the current time as the short GMT date-time text
    // with seconds and a 24-hour clock, followed by text.
    explicit CSCMArchiveObjMgrCommitSession(const CKRString& text);
    virtual ~CSCMArchiveObjMgrCommitSession() = default;
    CSCMArchiveObjMgrCommitSession(const CSCMArchiveObjMgrCommitSession&) = delete;
    CSCMArchiveObjMgrCommitSession& operator=(const CSCMArchiveObjMgrCommitSession&) = delete;

    // Records a pending commit of (path, name) (path: an archive path
    // ending with '/'), making or checking the pending directory's session
    // file first. 0, the session file's failure (-9507), or -9510 when the
    // pair is pending already.
    int AddPendingCommit(const CKRString& path, const CKRString& fileName, int versionIndex);
    // The 1-based index of the pending commit of exactly (path, name), or 0.
    unsigned int GetIndexOfPendingCommit(const CKRString& path, const CKRString& fileName) const;
    // Copies of pending commit index; -9504 (outputs untouched) when there
    // is none.
    int GetPendingCommitByIndex(unsigned int index, CKRString& path, CKRString& fileName, int& versionIndex) const;
    // The same with pointers to the stored texts.
    int GetPendingCommitByIndex(unsigned int index, const CKRString*& path, const CKRString*& fileName,
                                int& versionIndex) const;
    // Records a file to delete at the commit. 0.
    int AddPendingFileDelete(const CKRString& path);
    // The file to delete at index; -9504 with path emptied when none.
    int GetPendingFileDeleteByIndex(unsigned int index, CKRString& path) const;
    // Records a ".linked" entry to add (mode 0) or remove (mode 1). 0.
    int AddPendingLinkedFileUpdate(const CKRString& linkedFilePath, const CKRString& entry, int mode,
                                   const CKRString& linkFilePath);
    // The record at index, or null.
    CSCMArchiveObjMgrCommitSessionPendingLinkedFileUpdate* GetPendingLinkedFileUpdateByIndex(unsigned int index) const;

    // Makes path + "~pending" and its session file holding this session's
    // id; a directory of another session is flushed first. 0 or -9507.
    int createPendingSessionFile(const CKRString& path);
    // 0 when path + "~pending/session~info" holds this session's id; -9509
    // when it cannot be opened, -9507 when it cannot be read, -9508 when it
    // names another session.
    int checkPendingSessionFile(const CKRString& path);
    // When the session file is this session's: deletes it (-9507 when that
    // fails) and removes the pending directory if it is then empty.
    // Otherwise checkPendingSessionFile's answer, nothing removed.
    int removePendingSessionFile(const CKRString& path);
    // removePendingSessionFile for the path of every pending commit. 0.
    int RemoveAllPendingSessionFiles();
    // Deletes every plain file of path + "~pending" and the directory. 0,
    // or -9507 when the directory stays (something in it could not be
    // removed) or is no folder (a symbolic link is never followed).
    static int RemovePendingSessionDir(const CKRString& path);
    // What a session a crash ended left in path + "~pending": a valid
    // journal is rolled forward (its pending copies renamed over the live
    // files), then the directory is removed; without one the pending
    // copies were never committed and go with it. 0, or -9507 when the
    // roll forward failed, the journal records no sums or a staged copy
    // did not check out (StagedCopyCheck.h; the directory then stays for
    // another attempt), when the journal is there but cannot be read
    // (nothing is removed: it may commit the copies), or when "~pending"
    // is no folder (a symbolic link: neither it nor its target is touched).
    static int RecoverPendingSessionDir(const CKRString& path);
    // Before any other access to the archived file fileName of the archive
    // path: a commit journal that no commit of this process is writing is
    // what a crash left, and is rolled forward (RecoverPendingSessionDir),
    // so that no one reads or writes a live file the journal is about to
    // replace. Costs one lstat when there is none. A commit that cannot be
    // finished is kept whole and blocks the archived files it names, and
    // every file of the directory when its journal cannot be read: -9507
    // for those, 0 for the others, which are read as they stand. It is
    // tried again only once something of it changed (PendingStamp), and
    // its failure is logged once. While the roll forward is turned off
    // (SetCrashedCommitRecovery) it does nothing. While the journal of a
    // cut merge of the mainline at mainlineDirectory holds the directory
    // (MergeJournalBlockingWrite), the commit is neither finished nor
    // dropped, and blocks its files as one that cannot be finished.
    static int FinishCrashedCommit(const CKRString& path, const CKRString& mainlineDirectory,
                                   const CKRString& fileName);
    // Whether FinishCrashedCommit rolls journals forward from now on (true
    // unless changed). A run that must change nothing (the analyzer's
    // analyze mode) turns it off and reports what it finds with
    // InspectPendingSessionDir instead. The previous setting is returned.
    static bool SetCrashedCommitRecovery(bool recover);

    // What path + "~pending" holds, looked at without changing anything.
    enum class EPendingSession
    {
        eNone,         // no pending directory
        eCommitted,    // a valid journal: a commit a crash cut short
        eCommitPlaced,   // a valid journal whose every copy is in place already: only the
                         // journal and its folder are left to remove
        eCommitBlocked,  // a valid journal, but a staged copy it names does not check out
                         // (StagedCopyCheck.h): the commit cannot be finished
        eCommitUnproven,  // a valid journal in the layout without sums: none of its copies
                          // can be proven, and the commit is never finished
        eUncommitted,  // staged files that no journal commits
        eJournalUnreadable,  // a journal that cannot be read: whether it commits is unknown
        eNotFollowed,  // "~pending" is a symbolic link or no folder: never followed
    };
    // files: for a commit cut short, the files its journal still has to
    // put in place; for an uncommitted one, the plain files staged (the
    // session file and a journal temporary a crash left are none).
    // committedNames (when given) receives every file name its journal
    // names, for a commit cut short (blocked or unproven too).
    // blockedName (when given) receives the staged copy that blocks one,
    // blockedWhy what is wrong with it. Every staged copy is read once.
    // A commit found blocked, unproven or unreadable is remembered as kept
    // (FinishCrashedCommit does not try it again until it changes).
    static EPendingSession InspectPendingSessionDir(const CKRString& path, unsigned int& files,
                                                    std::vector<std::string>* committedNames = nullptr,
                                                    std::string* blockedName = nullptr,
                                                    std::string* blockedWhy = nullptr);
    // Marks the archive path as having a commit of this process in
    // progress (committing) or not.
    static void SetCommitInProgress(const CKRString& path, bool committing);

    unsigned int GetPendingCommitCount() const { return m_pendingCommitPaths.GetCount(); }
    unsigned int GetPendingFileDeleteCount() const { return m_pendingDeletes.GetCount(); }
    unsigned int GetPendingLinkedFileUpdateCount() const { return m_pendingLinkedFileUpdates.GetCount(); }
    const CKRString& GetSessionID() const { return m_sessionID; }

    // The pending info copy and data segment of the file saved last over
    // its pending copies, as that save left them, with their status after
    // its appends: the next save of the file reads them from here while
    // the files on disk still show that status (SArchiveHeldFile::Refresh).
    SArchiveHeldFile& KeptPendingInfo() { return m_keptPendingInfo; }
    SArchiveHeldFile& KeptPendingData() { return m_keptPendingData; }

private:
    // False (logged) when path + "~pending" is there but is no folder that
    // may be used: a symbolic link, a file, or one that cannot be looked at.
    static bool IsPendingFolderUsable(const CKRString& path);
    // What a crash left in path + "~pending" finished or dropped
    // (RecoverPendingSessionDir), unless it was found kept before and
    // nothing of it changed since: 0, or -9507 when a commit is kept there.
    static int RecoverUnlessKept(const CKRString& path);
    // The lookup key of a pending commit: path, a NUL byte, name.
    static std::string PendingCommitKey(const CKRString& path, const CKRString& fileName);

    CKRString m_sessionID;                     // date-time text + the constructor's text
    CKRStringList m_pendingCommitPaths;        // archive path of each pending commit
    CKRStringList m_pendingCommitNames;        // archived file name of each
    CAdvDynamicArray m_pendingCommitVersionIndexes{4};  // segment number of each
    std::unordered_map<std::string, unsigned int> m_pendingCommitIndexes;  // PendingCommitKey -> 1-based index
    CKRStringList m_pendingDeletes;            // full paths to delete at the commit
    CSCMArchiveObjMgrCommitSessionPendingLinkedFileUpdateList m_pendingLinkedFileUpdates;
    std::set<std::string> m_ownPendingPaths;   // paths whose session file this session wrote
    SArchiveHeldFile m_keptPendingInfo;        // the last saved file's pending copies, kept
    SArchiveHeldFile m_keptPendingData;
};
