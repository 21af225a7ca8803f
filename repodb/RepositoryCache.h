// CRepositoryCache: the in-memory image of one mainline database (the
// repository tree of every loaded branch with its files, the branch list,
// the labels, the security overrides and the pending changelists), built
// from the mainline's repository database files, which it reads and writes
// through its embedded CRepositoryDatabase. A server keeps one per
// mainline for the life of the process and many threads use it at once
// under the cache locks (CRepositoryCacheLock, RepositoryCacheLock.h); the
// analyzer builds one on the stack of a mainline pass and uses it without
// Initialize and without locks.
//
// The data members are the cache's data model and are public: the lock
// objects, the cache operations and the analyzer reach them directly,
// under the locks that guard them. The cache owns every repository object
// reachable from the base branch root, the global repository list, the
// branch roots and the dynamic cache, and every branch, label and
// changelist record; objects handed out stay the cache's.
//
// Choices made here:
// - The load's elapsed time is measured in microseconds of the clock.
// - A load that finds no base branch writes no global repository list.
// - The branch bits that describe the running cache (loaded, load failed,
//   some branch failed, being added) are set here in memory only; the base
//   file never stores them (RepositoryBaseFile.cpp).
// - A non-cached lookup matches a path component only when '/' or the end
//   follows it ("Mainx/src" is not below "Main"); shares are followed to
//   their base at most 8 deep (a shared list that leads back ends there).
// - A repository moved into the dynamic cache that the dynamic cache
//   refuses goes back into the branch roots instead of being lost.
// - Client tree entries carry the repository's own path (the path asked
//   for may be empty, lead with '/' or differ in case); a tree with parents
//   whose target is hidden on the way down answers 1 with the tree emptied.
// - Of a destroyed repository's global-list entry and renamed entries of
//   its archive directory only the destroyed name goes: the renamed entry
//   of that name, or (when the entry itself had that name) the entry takes
//   the first renamed entry's name and that entry goes. The archive
//   directory stays on disk while another entry names it.
#pragma once

#include "ArchiveMergeHooks.h"
#include "RecursiveProgressParams.h"
#include "RepositoryCacheDynamicCache.h"
#include "RepositoryCacheTimestampArray.h"
#include "RepositoryDatabase.h"
#include "SCMTrackLocksForBranch.h"
#include "VKTrackLocksByThreadId.h"

#include "BaseRepositorySecurity.h"
#include "KRMutex.h"
#include "KRString.h"
#include "RecordLock.h"
#include "RepositoryObj.h"
#include "SCMBranch.h"
#include "SCMChangelist.h"
#include "SCMConstants.h"
#include "SCMLabel.h"
#include "ShadowNotification.h"
#include "VKDateTime.h"

#include <atomic>
#include <functional>
#include <cstdint>
#include <vector>

class CKRDropdownData;
class CKRFile;
class CKRStringList;
class CRepositoryCacheCommitSession;
class CRepositoryCacheLock;
class CRepositoryFile;
class CRepositoryObjStub;
class CRollbackFileResultList;
class CSCMArchiveObjMgr;
class CSCMCustomFieldList;
class CSCMCustomFieldValueList;
class CSCMEventList;
class CSCMFileListObj;
class CSCMNewSecurity;
class CSCMOptions;
class CSCMRepositoryTreeObj;
class CSCMTriggerList;
class CSCMUserSession;
class CSCMVersionInfo;
class CSCMWorkflowList;
class CShadowFolderStubList;

// How a new branch's files take custom-field values: each field's default,
// or any other value: the parent file's values.
enum BranchCFOption : int
{
    eBranchCFOptionDefaults = 0,
    eBranchCFOptionKeepValues = 1
};

// A rename of a repository of a branch being made (RenameRepository in
// branch-creation mode): what the default-branch tree and the security
// overrides need once the branch is stored. Paths are full paths without
// a leading or trailing '/'.
struct CBranchCreationRename
{
    uint32_t branchID;          // the new branch
    CKRString parentPath;       // the renamed repository's parent
    CKRString archiveBaseName;  // the renamed repository's archive directory
    CKRString newName;
    CKRString oldPath;
    CKRString newPath;
};

class CRepositoryCache : public CArchiveMergeHooks
{
public:
    // Codes Initialize gives on failure besides CRepositoryDatabase's 1..3.
    static constexpr uint32_t kInitTablesNotOpened = 4;
    static constexpr uint32_t kInitLoadFailed = 5;
    static constexpr uint32_t kInitCustomFieldConflict = 7;
    static constexpr uint32_t kInitStateWorkflowConflict = 8;
    // Time-stamp ids besides branch ids.
    static constexpr uint32_t kWholeCacheID = 0xFFFFFFFF;
    static constexpr uint32_t kGlobalListID = CRepositoryObj::kGlobalRepositoryListBranch;
    // Branch lists from this size on keep name-sorted references.
    static constexpr unsigned int kSortedReferencesFrom = 11;

    // An empty, uninitialised cache; nothing is read, no directory touched.
    CRepositoryCache();
    // Drops the sorted references, then the members delete what they own;
    // the database releases the mainline lock. Takes no lock.
    ~CRepositoryCache() override;
    CRepositoryCache(const CRepositoryCache&) = delete;
    CRepositoryCache& operator=(const CRepositoryCache&) = delete;

    // --- opening and loading ---

    // Stores the mainline id, name and directories, makes "workDir" and
    // "lockDir" under the database directory, then opens and loads
    // (OpenRepositoryDuringInitialization). On failure errorCode (when
    // given) tells why: 1..3 from CRepositoryDatabase::Initialize, 4 the
    // tables could not be opened (mainline lock held elsewhere), 5 the load
    // failed, 7 and 8 a custom-field or state/workflow conflict file.
    bool Initialize(uint32_t mainlineID, const CKRString& mainlineName, const CKRString& databaseDirectory,
                    const CKRString& applicationDirectory, uint32_t* errorCode, CSCMUserSession* session);
    // The open-and-load step of Initialize; marks the cache initialised.
    bool OpenRepositoryDuringInitialization(uint32_t* errorCode, CSCMUserSession* session);
    // Empties the cache and loads the branch list, labels, security
    // overrides, pending changelists and the tree of every branch that is
    // neither destroyed, inactive nor cache-on-demand. A branch whose tree
    // fails is flagged and left out without failing the load. The session
    // is not used.
    bool ReadAllDataIntoCache(CSCMUserSession* session);
    // Finishes what an earlier build's move of a pending changelist into
    // the history left when a crash cut it short (found at the history's
    // end), with the pending list just read.
    void SettleCutChangelistMove();
    // Empties every loaded list and tree; keeps names, directories,
    // case-sensitivity, the cache stamp and the initialised flag. True.
    bool ClearAllDataInCache();
    // Under the cache write lock: closes the database, marks the cache
    // uninitialised and empties it. Does nothing when not initialised or
    // when the write lock cannot be had.
    void UnitializeRepository();

    // --- branch references sorted by name ---

    // Rebuilds the non-owning list of non-destroyed branches sorted by name
    // (ignoring case) then owner id; below 11 branches there is none.
    void RebuildBranchListSortedReferences();
    void DestroyBranchListSortedReferences();

    // --- time stamps ---

    // Sets to now the stamp of the id: kWholeCacheID the cache's, the
    // global list's, or branch b's.
    void UpdateCacheTimeStamp(uint32_t id);
    // The stamp of the id; for an id beyond the stamps kept, the cache's.
    const CVKDateTime& GetCacheTimeStampPrivate(uint32_t id) const;

    // --- lookups (RepositoryCacheLookups.cpp); they take no lock: the
    // caller holds the lock that covers what it looks at. Results point
    // into the cache ---

    // The branch with that record id; null when none or destroyed.
    CSCMBranch* FindSCMBranchByID(uint32_t id) const;
    // The branch of that name (ignoring case): the base branch by name
    // alone; a workspace branch (type 0) only of ownerID; removed and
    // inactive ones only when asked for. Null when none or not initialised.
    CSCMBranch* FindSCMBranchByName(const CKRString& name, uint32_t ownerID, bool includeRemoved,
                                    bool includeInactive);
    // The repository at the full path in the branch, the branch's root for
    // an empty path. A branch not in the main cache is loaded into the
    // dynamic cache when the path starts with its root path.
    CRepositoryObj* FindRepositoryObj(const CKRString& path, uint32_t branchID);
    // The file at the full path in the branch (same branch rule).
    CRepositoryFile* FindRepositoryFile(const CKRString& path, uint32_t branchID);
    // The first repository of the branch's tree with that archive base name
    // (a branch not in the main cache is loaded).
    CRepositoryObj* FindRepositoryObjByArchiveBaseName(const CKRString& archiveBaseName, uint32_t branchID);
    // The file with that archive file name in that repository of the branch.
    CRepositoryFile* FindRepositoryFileByArchiveName(const CKRString& archiveBaseName,
                                                     const CKRString& archiveFileName, uint32_t branchID);
    // The archive base name of the sub-repository name under parentPath in
    // the global repository list (branchID is not used); its parent through
    // parent when asked. False when there is none.
    bool FindArchiveBaseNameForPath(const CKRString& parentPath, const CKRString& name, uint32_t branchID,
                                    CKRString& out, CRepositoryObj** parent);
    // The archive base names from the root down to the repository with that
    // archive base name in the global list, '/'-separated, with '/' and
    // fileName appended when it is not empty. False when no such repository.
    bool BuildFullPathUsingArchiveNames(const CKRString& archiveBaseName, const CKRString& fileName,
                                        CKRString& out) const;

    // --- lookups straight from the database files of a branch
    // (RepositoryCacheNonCached.cpp); new objects the caller owns ---

    CRepositoryFile* FindNonCachedRepositoryFile(const CKRString& path, const CSCMBranch& branch, bool withEvents);
    CRepositoryObjStub* FindNonCachedRepositoryObjStub(const CKRString& path, const CSCMBranch& branch,
                                                       bool withEvents);
    // The same with a path of archive base names and an archive file name.
    CRepositoryFile* FindNonCachedRepositoryFileWithPathUsingArchiveNames(const CKRString& path,
                                                                         const CSCMBranch& branch, bool withEvents);
    CRepositoryObjStub* FindNonCachedRepositoryObjStubWithPathUsingArchiveNames(const CKRString& path,
                                                                               const CSCMBranch& branch,
                                                                               bool withEvents);
    // The worker of the four above: walks the branch's object files from
    // current (null: the branch's root) one level at a time, reading only
    // the object files on the path. True when the path names a repository
    // or (with file given) a file; file or stub (when given) receive a new
    // copy.
    bool FindNonCachedRepositoryFileOrObjStub(const CKRString& path, const CSCMBranch& branch, bool withEvents,
                                              bool archiveNames, CRepositoryFile** file, CRepositoryObjStub** stub,
                                              CRepositoryObj* current);
    // Replaces the file at path in a branch that is not cached by a copy of
    // file and writes its repository's object file; true when written.
    bool UpdateNonCachedRepositoryFile(const CKRString& path, const CSCMBranch& branch, const CRepositoryFile& file,
                                       CRepositoryObj* current);
    // After a repository was destroyed in some branch: removes its entry
    // (and object files) from the global repository list unless another
    // branch still has a repository at its path. 0, or 16 after an
    // exception.
    uint8_t SyncDefaultBranchWithDestroyedBranch(const CRepositoryObj& destroyed);

    // --- the dynamic cache (RepositoryCacheDynamicBranches.cpp) ---

    // The branch's root in the dynamic cache (marked used), loading the
    // branch there when asked and possible; null otherwise.
    CRepositoryObj* GetDynamicallyCachedBranchRootRepo(uint32_t branchID, bool load);
    // Drops the branch's entry (kWholeCacheID: every entry) and clears the
    // loaded flag; true when an entry was dropped.
    bool UncacheDynamicallyCachedBranch(uint32_t branchID);
    // Moves the branch's root from the branch roots into the dynamic cache;
    // the caller holds the cache write lock. True when found.
    bool MoveMainCachedBranchToDynamicCache(uint32_t branchID);
    // Puts the branch's tree into the branch roots, from the dynamic cache
    // or (when load) read from its files. True when it is there now.
    bool MoveDynamicallyCachedBranchToMainCache(CSCMBranch& branch, bool load);
    // Drops one dynamic branch: the given one (neither 0 nor
    // kWholeCacheID), else an idle one, else the least recently used when
    // more than the limit are held. True unless dropping failed.
    bool MaintainDynamicallyCachedBranches(uint32_t branchID);
    // main: branch roots + 1 (the base branch); dynamic: dynamic entries.
    void GetCurrentCachedBranchCounts(uint32_t& mainCount, uint32_t& dynamicCount) const;
    // The stamp of the id under a cache read lock; the cache's own stamp
    // when the lock cannot be had.
    const CVKDateTime& GetCacheTimeStamp(uint32_t id);

    // --- client queries (RepositoryCacheQueries.cpp, RepositoryCacheTree.cpp):
    // each holds the branch read lock of one branch and answers 0 done,
    // 6 not found, 12 not initialised, 106 busy, 234 locked for backup or
    // 255 after an exception ---

    // A copy of the repository at path.
    uint8_t GetRepositoryObj(const CKRString& path, uint32_t branchID, CRepositoryObj& out);
    // A stub of the repository at path, its stored events when asked; the
    // removal comments of its removed files and sub-repositories (by their
    // index in the stub) into the dropdowns given; its path into outPath.
    uint8_t GetRepositoryObjStub(const CKRString& path, uint32_t branchID, bool withEvents, CRepositoryObjStub& out,
                                 CKRDropdownData* removedFiles, CKRDropdownData* removedSubRepositories,
                                 CKRString* outPath);
    // A copy of the file at path (a share with its base's shared paths and
    // versions), its history when asked. Without out: 6 for a removed file.
    uint8_t GetRepositoryFile(const CKRString& path, uint32_t branchID, bool withEvents, CRepositoryFile* out);
    // The path in toBranchID of the file or repository at path in
    // fromBranchID, found by its archive names.
    uint8_t GetRenamedRepositoryPath(const CKRString& path, uint32_t fromBranchID, uint32_t toBranchID,
                                     CKRString& outPath);
    // The tree of the repositories below path that the user may see (with
    // parents: the path from the root down to it as well), breadth first
    // up to nodeLimit nodes unless withoutLimit. 0 when a node was built;
    // 1 when there is no such repository, it is removed, or it is hidden.
    uint8_t GetSCMRepositoryTree(const CKRString& path, uint32_t branchID, bool withParents, bool withoutLimit,
                                 int nodeLimit, CKRStringList* unused, CSCMRepositoryTreeObj* tree,
                                 const CSCMNewSecurity& security);
    // Builds the tree from the root down to repository (filling tree's own
    // data with the root) and repository's visible sub-repositories; the
    // node of target among them, or null when target is not visible.
    CSCMRepositoryTreeObj* GetSCMRepositoryParentTreeRecursive(const CRepositoryObj* repository,
                                                               const CRepositoryObj* target, const CKRString& path,
                                                               uint32_t branchID, int& nodeCount,
                                                               CSCMRepositoryTreeObj* tree,
                                                               const CSCMNewSecurity& security);
    // True when the repository has sub-repositories that are not removed
    // and the user may see none of them.
    bool RepoSecurityHidesAllSubRepos(const CRepositoryObj& repository, const CKRString& path, uint32_t branchID,
                                      const CSCMNewSecurity& security);

    // --- file histories (RepositoryCacheFileEvents.cpp) ---

    // A new list (the caller owns it) of the file's history: for a share
    // its base file's. inherited adds the archive's history of the file's
    // revisions with the labels of inherited revisions; own appends the
    // events stored for the file. Sorted unless own.
    CSCMEventList* GetFileEventList(CRepositoryFile* file, bool inherited, bool own);
    // The same into list, which is emptied first (and left empty when a
    // share's base file is not found).
    void GetFileEventList(CSCMEventList& list, CRepositoryFile* file, bool inherited, bool own);
    // Adds to list the archive's history of the file's revisions: label
    // events (given the version number) for its inherited revisions, the
    // whole history of its own ones; no event twice. False for null.
    bool HandleArchiveMgrInheritedEvents(CRepositoryFile* file, const CKRString& archivePath, CSCMEventList& list);
    // Under the branch read lock: for each file of the repository at path
    // whose last version lies after from and not after to, its name into
    // names and a new event list (the caller owns both) into lists.
    void GetRepositorFileEventListsByDateRange(uint32_t branchID, const CKRString& path, const CVKDateTime& from,
                                               const CVKDateTime& to, CKRStringList& names, LList& lists,
                                               bool inherited, bool own);
    // What the repository was called at date, and since when; false when
    // no name is known (never renamed) or the date is unset.
    bool GetRepoNameAndDateTimeRenamed(const CRepositoryObj& repository, const CVKDateTime& date, CKRString& name,
                                       CVKDateTime& renamed);
    // What a renamed file was called at a date, at a label, or at the newest
    // version in a workflow state; false for a file never renamed.
    bool GetFileNameAndDateTimeRenamed(CRepositoryFile* file, const CVKDateTime& date, CKRString& name,
                                       CVKDateTime& renamed);
    bool GetFileNameAndDateTimeRenamed(CRepositoryFile* file, const CKRString& label, CKRString& name,
                                       CVKDateTime& renamed);
    bool GetFileNameAndDateTimeRenamed(CRepositoryFile* file, uint32_t stateID, CKRString& name,
                                       CVKDateTime& renamed);

    // The progress callback of a destroyed repository's removal by the
    // commit session; it reports nothing.
    static void RemoveRepoCallbackFunction(void* context);
    // The archive file name for fileName in repository (its archive
    // directory and branch, the cache's case-sensitivity); see
    // CRepositoryDatabase::GetArchiveFilenameForRepoFile.
    int FindArchiveFilenameForRepoFilename(const CRepositoryObj& repository, const CKRString& fileName,
                                           CKRString& out);

    // --- log ---

    // Passes level, text, code, the mainline name and extra to the log sink.
    void LogMessage(int level, const CKRString& text, long code, const CKRString& extra) const;
    // Logs prefix followed directly by reason, with an empty extra text.
    void LogMessage(int level, const CKRString& prefix, const CKRString& reason, long code) const;

    bool IsInitialized() const { return m_bInitialized; }
    // Gives root the cache's case-sensitivity (m_bCaseSensitiveNames): its
    // flag bit and the name comparison of its file and sub-repository lists.
    void ApplyCaseSensitivity(CRepositoryObj& root) const;
    // A new root for the branch's tree (the caller owns it): its record id,
    // root path as name, root archive base name and the cache's
    // case-sensitivity.
    CRepositoryObj* NewBranchRoot(const CSCMBranch& branch) const;

    // --- backup read-only lock, shadow folder stubs, maintenance hooks ---

    // Sets the backup read-only bit under the cache write lock: from then on
    // every write request fails with failure reason 2 while reads go on.
    // True when set (logged at level 8 with log); false while any backup
    // bit is set already or the cache is busy.
    bool ObtainDatabaseReadOnlyLockForBackup(const CKRString& holder, bool log);
    // Clears the bit; true when it was set (the holder's name is not
    // compared). False, logging nothing, when it was not set.
    bool ReleaseDatabaseReadOnlyLockForBackup(const CKRString& holder, bool log);
    // True with the holder's name when any backup bit is set.
    bool IsDatabaseReadOnlyLockedForBackup(CKRString& holder);
    // Gives every stub of this mainline (its repository path is the
    // mainline name, or begins with it and a '/', ignoring case) the name
    // of its branch, "???" for an unknown branch id; other stubs stay.
    void LookupBranchNamesForShadowFolderStubs(CShadowFolderStubList* stubs);
    // Hooks of a maintenance thread, which this system does not run: they
    // do nothing (a merge notification handed over is deleted), and
    // GetUseGuiffy says automatic merging is off.
    void AddShadowNotificationToMaintThreadQueue(eShadowNotification kind, const CKRString& path, uint32_t mainlineID,
                                                 uint32_t branchID, const CKRString& text);
    void TriggerMaintThreadProcessingOfShadowNotifications();
    void TriggerMaintThreadProcessingOfAutoMerge() override;
    void AddMergeNotificationToList(CStartAutoMergeNotification* notification) override;
    void SetDoNotUseGuiffy() override;
    bool GetUseGuiffy() override;

    // ==== Operations of the repository cache (cache/, which the analyzer
    // does not link). Each returns a command status (0 done; the texts are
    // SCMGetDefaultErrorTextForCmdStatus's) or, for the operations that add
    // a file, an add-result code, and follows one frame
    // (cache/RepositoryCacheFrame.h): the initialised test, the locks with
    // their refusals (234 locked for backup, 106 busy), the checks, the
    // change, the writes or the commit, the time stamp, and 255 after an
    // exception. A refusal is logged at level 2 with the operation's error
    // text. ====

    // --- operation frame (cache/RepositoryCacheFrame.cpp) ---

    // Switches keyword expansion on in manager and, with a file, sets the
    // four keyword values: the file's name; version, else its current
    // version; the name of branch branchID (all ones: the file's own
    // branch), unchanged when there is no such branch; repositoryPath + '/'
    // + name, else the file's full path. Takes no lock.
    void SetExpandKeyWordsInfo(CSCMArchiveObjMgr& manager, const CRepositoryFile* file, const CKRString* version,
                               uint32_t branchID, const CKRString* repositoryPath) const;

    // --- label list (cache/RepositoryCacheLabels.cpp); under the label
    // mutex only, so a caller may hold any cache or branch lock ---

    // Replaces list by a copy of the mainline's labels: 0, 12 (not
    // initialised, or the mutex could not be had) or 255.
    uint8_t GetSCMLabelList(CSCMLabelList& list);
    // True when a label of that name (ignoring case) is listed.
    bool FindSCMLabelPrivate(const CKRString& name);
    // Lists a new label (name cut after 255 characters, author as its
    // comment, date) and rewrites "_lbls.rpo"; false when the name is
    // listed already or no record id is left. A failed write keeps the
    // label in the list.
    bool AddSCMLabelToCacheAndWriteToDb(const CKRString& name, const CKRString& author, const CVKDateTime& date);
    // Takes each label of labels that no archived file of the mainline
    // carries any longer out of the list (destroying its last files took
    // it out of the archive) and rewrites "_lbls.rpo" when one went. Keeps
    // them all when an archive directory or information file cannot be
    // read. The label mutex is held over the search, so a label applied
    // meanwhile is either seen or listed again after.
    void UnregisterLabelsNoFileCarries(const CKRStringList& labels);

    // --- renames (cache/RepositoryCacheRenameBranch.cpp,
    // RepositoryCacheRenameFile.cpp, RepositoryCacheRenameRepository.cpp) ---

    // Renames the branch oldName (of ownerID when it is a workspace branch)
    // and the pending changelists of that branch: 45 no such branch, 136 a
    // branch of unknown type, 137 the base branch, 58 or 62 (removed) a
    // branch of that name exists, 12 a write failed (everything back).
    uint8_t RenameBranch(const CKRString& oldName, const CKRString& newName, const CKRString& user, uint32_t ownerID,
                         const CKRString& comment);
    // Renames the file or repository name in the repository at path: 11 a
    // name holding '/', 81 an invalid new name, 45 no such branch, 6 no
    // such item, else RenameFile's or RenameRepository's status. The locks
    // go through session when given (and then stay until it ends); with a
    // session the writes are queued in it. The last three arguments are
    // not used.
    uint8_t RenameFileOrRepository(uint32_t branchID, const CKRString& path, const CKRString& name,
                                   const CKRString& newName, bool inChangelist, const CKRString& user,
                                   const CKRString& comment, CKRString* reason, CRepositoryCacheCommitSession* session,
                                   bool unused, CSCMTriggerList* triggers, CSCMUserSession* userSession);
    // Renames file (a share through its base, with every share of the base
    // in its branch); the caller holds the branch write lock. Without a
    // session the records are written at once and a failure puts them
    // back (12). The file keeps its archive name in its extended info.
    uint8_t RenameFile(CRepositoryFile* file, const CKRString& newName, bool refuseCheckedOut, bool inChangelist,
                       const CKRString& user, const CKRString& comment, const CVKDateTime* date, CKRString* reason,
                       CRepositoryCacheCommitSession* session);
    // Renames repository, the share paths into and out of its subtree, its
    // default-branch tree entry and its security overrides; the caller
    // holds the write locks of its branch and of the default-branch tree.
    // branchCreation renames without writing the repository or an event,
    // and leaves the default-tree entry and the security overrides to the
    // branch's add (m_branchCreationRenames).
    uint8_t RenameRepository(CRepositoryObj* repository, const CKRString& newName, bool refuseCheckedOut,
                             const CKRString& user, const CKRString& comment, const CVKDateTime* date,
                             bool branchCreation, CKRString* unused, CRepositoryCacheCommitSession* session);
    // 0 when the new name clashes with nothing in this branch or another,
    // else the refusing status (151-156, 16); reason receives the text of a
    // clash in a share location.
    uint8_t IsNewNameOKForFile(const CRepositoryFile* file, const CKRString& newName, CKRString* reason);
    uint8_t IsNewNameOKForRepository(const CRepositoryObj* repository, const CKRString& newName);
    // Walks repository's subtree: hasCheckouts tells a checked-out file
    // (the walk ends there when stopAtCheckout); bases and links receive
    // the CRepositoryFile* whose share paths lead into or out of the
    // subtree. False when a share cannot be resolved.
    bool PerformSpecializedChecksForRenameRepo(const CRepositoryObj* repository, bool& hasCheckouts, LList& bases,
                                               LList& links, bool stopAtCheckout);
    // The undo of a failed repository rename: the records back from the
    // snapshot, and the files already written written again.
    void RestoreCacheForRenameRepositoryError(CKRReqBuffer& snapshot, CRepositoryObj* repository, LList& bases,
                                              LList& links);
    void RestoreDBFilesForRenameRepositoryError(CRepositoryObj* repository, unsigned int basesWritten, LList& bases,
                                                unsigned int linksWritten, LList& links);

    // --- adding repositories and files (cache/RepositoryCacheAddRepository.cpp,
    // RepositoryCacheAddFile.cpp) ---

    // Adds the repository name under parentPath (creating missing parents
    // when asked, bringing back a removed one of that name when asked): 1
    // no parent, 57/60 a (removed) file of that name, 59/61 a (removed)
    // repository, 81 an invalid name, 210 the path's archive directory is
    // another repository's in this branch, 12 the commit failed. With a
    // session the writes are queued in it.
    uint8_t AddSubRepository(const CKRString& parentPath, uint32_t branchID, const CKRString& name,
                             const CKRString& user, const CKRString& comment, bool undelete, bool createParents,
                             const CVKDateTime* date, CRepositoryCacheCommitSession* session);
    // Makes sure the repository of another branch (source) exists in
    // targetBranch under its archive directory, with its parents; renames
    // it there when the source was renamed later. Runs under the caller's
    // locks; 16 after an exception.
    uint8_t AddSubRepositoryDuringPromoteRebase(const CRepositoryObj& source, uint32_t targetBranch,
                                                unsigned char passedOn, const CKRString& user,
                                                const CKRString& comment, const CVKDateTime& date);
    // Stores the first version of a new file (or, with readd, a new version
    // of a removed file of that name) and adds its record; returns the
    // add-result code (0 added; 1 busy, 27 locked for backup, 2 failure;
    // see the .cpp for the others). result receives a copy of the record,
    // archiveCode the archive store's code; *returned (when asked) a new
    // file the caller owns with the stored version. The triggers and the
    // user session are not used.
    int AddFileToRepository(const CKRString& path, uint32_t branchID, const CKRString& name,
                            enumSCMFileType fileType, const CKRString& user, const CKRString& comment,
                            const CSCMOptions& options, CKRFile& contents, const CVKDateTime& fileDate,
                            unsigned char checkout, unsigned char exclusive, const CKRString& checkoutText,
                            bool readd, CRepositoryFile& result, CKRFile** returned, bool alwaysReturn,
                            eEOLFormat eolFormat, int& archiveCode, CRepositoryCacheCommitSession* session,
                            CSCMTriggerList* triggers, CSCMUserSession* userSession,
                            const CSCMWorkflowList& workflows, const CSCMCustomFieldList& customFields,
                            const CSCMCustomFieldValueList& customValues, const CKRString& label,
                            bool labelMayMove, unsigned int stateID);

    // --- branch queries and branch states (cache/RepositoryCacheBranchQueries.cpp,
    // RepositoryCacheBranchStates.cpp, RepositoryCacheDeleteBranch.cpp) ---

    // The id (and, when asked, type and flags) of the branch name of ownerID
    // (an empty name: the base branch, 0 at once): 45 none, 136 inactive
    // without includeInactive (the outputs are written all the same).
    uint8_t GetSCMBranchID(const CKRString& name, unsigned int ownerID, unsigned int& id, unsigned short* type,
                           unsigned long* flags, bool includeRemoved, bool includeInactive);
    // Counts every branch record, removed and destroyed ones included:
    // inactive, else cached on demand, else plain.
    uint8_t GetVariousBranchNumbers(unsigned int& plain, unsigned int& cacheOnDemand, unsigned int& inactive);
    // The name of any branch record (removed and destroyed ones too);
    // "<unknown>" and false when there is none.
    bool GetSCMBranchNameByID(unsigned int id, CKRString& name);
    // A copy of the branch name of ownerID (empty: the base branch), or of
    // the branch id when it is not another user's workspace branch: 45 when
    // none, and for an inactive or removed one not asked for (copied even
    // then by the id form).
    uint8_t GetSCMBranch(const CKRString& name, unsigned int ownerID, CSCMBranch& out, bool includeRemoved,
                         bool includeInactive);
    uint8_t GetSCMBranch(unsigned int id, unsigned int userID, CSCMBranch& out, bool includeRemoved,
                         bool includeInactive);
    // list becomes a copy of the branch list without the destroyed
    // branches: 0, or 12 (not initialised, busy).
    uint8_t GetSCMBranchList(CSCMBranchList& list);
    // Removes (destroy 0) or destroys the branch with its history event:
    // 6 no such branch or destroyed, 84 the base branch, 123 frozen, 85/160
    // a live child, 12 a failed write. A destroyed branch's tree files and
    // event file are deleted; its record stays, renamed " {destroyed} " +
    // its name.
    uint8_t DeleteSCMBranch(unsigned int id, const CKRString& comment, unsigned char destroy, const CKRString& user);
    // Brings a removed branch back with its tree into the main cache: 45
    // none, 6 destroyed, 142 the base branch, 143 not removed, 16 no parent,
    // 144 a removed parent, 12 a failed read or write.
    uint8_t RestoreBranch(unsigned int id, const CKRString& user, const CKRString& comment);
    // Set (on) or clear one state flag of the branch id, or, with id all
    // ones, of the branch name of ownerID; 0 when it is so already, 6 no
    // such branch or removed, 12 a failed write (flag back). Freezing: 67
    // a snapshot, 123 frozen already. Cache on demand moves the tree to the
    // dynamic cache or back; inactivating drops the tree (11 for the base
    // branch), activating loads it.
    uint8_t FreezeUnfreezeSCMBranch(const CKRString& name, unsigned int ownerID, unsigned int id, bool on);
    uint8_t HideUnhideSCMBranch(const CKRString& name, unsigned int ownerID, unsigned int id, bool on);
    uint8_t CacheOnDemandSCMBranch(const CKRString& name, unsigned int ownerID, unsigned int id, bool on);
    uint8_t InactivateActivateSCMBranch(const CKRString& name, unsigned int ownerID, unsigned int id, bool on);
    // Replaces the branch's notes (selected as above).
    uint8_t UpdateSCMBranchNotes(const CKRString& name, unsigned int ownerID, unsigned int id,
                                 const CKRString& notes);
    // Turns case-sensitive names on for every branch and leaves the cache
    // uninitialised (it takes effect at the next load); 0 when already on.
    uint8_t EnableCaseSensitiveFilenames();

    // --- adding a branch (cache/RepositoryCacheAddBranch.cpp,
    // RepositoryCacheCreateBranch.cpp, RepositoryCacheBranchCorrections.cpp) ---

    // Makes the branch name of the type under parentID, rooted at path of
    // the parent, as the parent is now, or at date, label or the newest
    // version in stateID (the first given); includeRemoved carries removed
    // items for those three. Returns the add-result code: 0; 1 busy, 27
    // locked for backup; 2 failure (not initialised, no parent, exception);
    // 4 no such path; 7, 8 or 24 the name is taken by a branch, a removed
    // branch or a workspace branch; 14 the tree was not stored; 16 a
    // baseline or snapshot under a workspace branch; 26 date before the
    // parent's creation. A failure leaves no record, tree or tree file.
    int AddSCMBranch(const CKRString& name, short type, unsigned int ownerID, unsigned int parentID,
                     const CKRString& path, const CVKDateTime& date, const CKRString& label, unsigned int stateID,
                     bool includeRemoved, const CKRString& user, const CKRString& notes, CSCMUserSession* session,
                     CSCMWorkflowList& workflows, BranchCFOption option, const CSCMCustomFieldList& customFields);
    // A new tree (the caller owns it; null on failure) for branch, copied
    // from source of parent and corrected for shares and renames at the
    // root: each file with one version inherited from the chosen version,
    // its events queued in parentEvents and newEvents.
    CRepositoryObj* CreateBranch(const CRepositoryObj& source, const CKRString& path, const CSCMBranch& parent,
                                 const CSCMBranch& branch, const CVKDateTime& date, const CKRString& label,
                                 unsigned int stateID, bool includeRemoved, const CRepositoryObj* newParent,
                                 const CVKDateTime& now, const CKRString& user, const CKRString& comment,
                                 bool keepEmptyRepositories, CRepositoryCachePendingSCMEventArray& parentEvents,
                                 CRepositoryCachePendingSCMEventArray& newEvents, CSCMWorkflowList& workflows,
                                 BranchCFOption option, const CSCMCustomFieldList& customFields, short type);
    // The corrections of a new tree: shares whose base did not come along,
    // and the names files and repositories had at the label or date.
    void CreateBranchSharedFileCleanup(CRepositoryObj& root, CRepositoryObj& repository, const CRepositoryObj& source,
                                       const CSCMBranch& parent, const CSCMBranch& branch, const CVKDateTime& date,
                                       const CKRString& label, unsigned int stateID, const CVKDateTime& now,
                                       const CKRString& user, const CKRString& comment, bool keepEmpty,
                                       CRepositoryCachePendingSCMEventArray& parentEvents,
                                       CRepositoryCachePendingSCMEventArray& newEvents);
    void CreateBranchRenameFileCleanup(CRepositoryObj* root, const CRepositoryObj* source, const CKRString& label);
    void CreateBranchRenameFileCleanup(CRepositoryObj* root, const CRepositoryObj* source, const CVKDateTime& date);
    void CreateBranchRepoRenameCleanup(CRepositoryObj* root, const CRepositoryObj* source, const CVKDateTime& date);

    // --- workspace branches and branch history (cache/RepositoryCacheWorkspaceBranches.cpp) ---

    // Makes the workspace branch id (and its workspace ancestors when
    // asked) a baseline, renamed to newName when given: 165 illegal
    // characters, 45 none, 164 not a workspace, 16 no parent, 170 a
    // workspace parent, 166 the name is taken, 167 an ancestor's name is
    // taken, 161 no memory, 12 a failed write (everything as before).
    uint8_t MakeWorkspaceBranchBaseline(unsigned int id, const CKRString& previousOwner, const CKRString& user,
                                        const CKRString& comment, bool includeWorkspaceAncestors,
                                        const CKRString& newName);
    // Hands the workspace branch id and every workspace branch below it to
    // newOwnerID: as above, 168 a descendant's name is taken by the new
    // owner. oldOwnerID is not used.
    uint8_t ChangeWorkspaceBranchOwner(unsigned int id, const CKRString& oldOwner, unsigned int oldOwnerID,
                                       const CKRString& newOwner, unsigned int newOwnerID, const CKRString& user,
                                       const CKRString& comment, const CKRString& newName);
    // Fills events with the branch's own history: 45 for all ones, 16 no
    // list, 12 a failed read.
    uint8_t GetBranchHistory(unsigned int id, CSCMEventList* events);

    // --- imports from other systems (cache/RepositoryCacheImports.cpp) ---
    // Each writes its change at once with the imported author and date.

    // Labels the current version of the file, or the repository (an event
    // only), item in the repository at path: 6 none or removed, 56 no
    // internal version, 12 a failed write.
    uint8_t VSSMigrationLabelFileOrRepository(const CKRString& path, unsigned int branchID, const CKRString& item,
                                              const CKRString& label, const CKRString& author,
                                              const CKRString& comment, const CVKDateTime& date);
    // Adds name with its first version: the add-result codes of
    // AddFileToRepository (0, 1, 2, 4, 7, 8, 9, 12, 14, 16, 22, 27).
    int VSSMigrationAddFileToRepository(const CKRString& path, unsigned int branchID, const CKRString& name,
                                        enumSCMFileType fileType, const CKRString& author, const CKRString& comment,
                                        const CSCMOptions& options, CKRFile& contents, const CVKDateTime& date,
                                        int& archiveCode, const CSCMWorkflowList& workflows,
                                        const CSCMCustomFieldList& customFields);
    // Stores a new version of the file at path (none when the contents are
    // unchanged): 6 no such file, 16 the archive refused it, 12 a failed
    // write (record and archive as before).
    uint8_t VSSMigrationCheckinFileToRepository(const CKRString& path, unsigned int branchID,
                                                const CSCMOptions& options, const CKRString& author,
                                                const CKRString& comment, const CKRString& label, CKRFile& contents,
                                                const CVKDateTime& date, int& archiveCode);
    // Makes the branch name as the parent was at date, created at date:
    // 0, 1, 27, 2, 4, 7 (any branch of the name), 14.
    int StarTeamMigrationAddSCMBranch(const CKRString& name, short type, unsigned int parentID,
                                      const CKRString& path, const CVKDateTime& date, const CKRString& author,
                                      const CKRString& notes, CSCMWorkflowList& workflows, BranchCFOption option,
                                      const CSCMCustomFieldList& customFields);


    // --- custom field values and workflow states, file and repository
    // properties, security, thumbnails (cache/RepositoryCacheCustomFields.cpp,
    // RepositoryCacheWorkflowStates.cpp, RepositoryCacheProperties.cpp,
    // RepositoryCacheSecurity.cpp, RepositoryCacheThumbnails.cpp) ---

    // How a branch gets its security: the mainline's default security, an
    // override list of its own, or (neither) its parent branch's.
    enum enumBranchSecurity : int
    {
        eBranchSecurityDefault = 0,
        eBranchSecurityOwn = 1,
        eBranchSecurityInherit = 2
    };
    // How a branch's own override list starts: a copy of the default
    // security, a copy of the security in force for its parent, or empty.
    enum enumSetBranchSecurity : int
    {
        eSetBranchSecurityCopyDefault = 0,
        eSetBranchSecurityCopyParent = 1,
        eSetBranchSecurityEmpty = 2
    };

    // Store the definition tables "SCMCUSTF.SDB" and "SCMWKFLW.SDB" under
    // the cache write lock: 0 (also when date is set and not newer than the
    // stored table: nothing written), 12 the write failed, 106/234, 255.
    uint8_t SaveCustomFields(const class CSCMCustomFieldList& list, const CVKDateTime* date);
    uint8_t SaveStatesAndWorkflows(const class CSCMStateList& states, const CSCMWorkflowList& workflows,
                                   const CVKDateTime* date);
    // The workflow id in force for the repository at path (removed ones
    // too): 0, 6 (workflowID untouched), 12, 106/234, 255.
    uint8_t GetRepositoryWorkflowID(const CKRString& path, unsigned int branchID, unsigned int& workflowID);
    // Gives the file at path (a share: its base, then every share of the
    // base in the branch) a clone of values; values without content are
    // taken out of values and deleted first; null: no values. 0 (also
    // nothing changed, no event), 6, 56 version is not the current one, 12
    // a write failed (file as before), 67, 106, 123, 234, 255. The last
    // three arguments are not used.
    uint8_t UpdateFileCustomFieldValues(const CKRString& path, unsigned int branchID, const CKRString& version,
                                        CSCMCustomFieldValueList*& values, const CKRString& user, bool unused,
                                        CSCMTriggerList* triggers, CSCMUserSession* session);
    // Applies changes (the bulk options) to the file at path, or to every
    // file of the repository at path (and below it when recursive), each
    // file changed and written alone with a type 30 event. The pass state
    // is the caller's: it pauses (all locks given up) whenever nextPause
    // has passed and sets it 5 seconds on; done counts visited files not
    // removed; total, when 0, is set to the files to visit. 0, 6 a missing
    // or (without skipRemoved) removed item, 16 the repository vanished in
    // a pause, 12, 67, 106, 123, 234, 255.
    uint8_t UpdateFileCustomFieldValuesBulk(const CKRString& path, unsigned int branchID, const CKRString& user,
                                            CSCMUserSession* session, bool recursive, bool skipRemoved,
                                            CSCMCustomFieldList* fields, class CSCMBulkCustomFieldValueList* changes,
                                            CVKDateTime& nextPause, unsigned int& done, unsigned int& total);
    // Whether workflow allows the file's version (empty: current) to move
    // to newState: 0, 5 the transition is not allowed, 11 no file or a
    // state not in the workflow.
    uint8_t CheckPermissionForStateChange(const CRepositoryFile* file, const CKRString& version,
                                          unsigned int newState, const class CSCMWorkflow& workflow) const;
    // The same for every file of repository (and below it when recursive):
    // the first refusal, 11 no repository or session, 237 no workflow in
    // force. passed becomes 1 when the check passes.
    uint8_t CheckPermissionForStateChange(const CRepositoryObj* repository, unsigned int newState, bool recursive,
                                          CSCMUserSession* session, class CSCMWorkflow& workflow,
                                          short& passed) const;
    uint8_t CheckNormalPermissionForStateChange(const CRepositoryObj* repository, unsigned int newState,
                                                bool recursive, CSCMUserSession* session,
                                                class CSCMWorkflow& workflow) const;
    // Moves the file at path (its version; all ones: the workflow's start
    // state) or the files of the repository at path (current versions, and
    // below it when recursive) to newState under the repository's workflow,
    // read by its id from "SCMWKFLW.SDB", with a type 31 event each: 0, 5,
    // 6, 11, 12 (also no session), 45, 67, 106, 123, 234, 237 no workflow
    // in force or none of that id, 255.
    uint8_t UpdateFileState(const CKRString& path, unsigned int branchID, const CKRString& version,
                            unsigned int newState, const CKRString& comment, bool recursive, const CKRString& user,
                            bool unused, CSCMTriggerList* triggers, CSCMUserSession* session);
    // The repository pass of UpdateFileState: the caller's lock holds the
    // branch write lock on entry; the repository object and its events are
    // written once, then every lock of lock is given up (and taken again
    // for each sub-repository when recursive).
    uint8_t SetRepositoryFilesState(CRepositoryObj* repository, unsigned int newState, bool recursive,
                                    const CVKDateTime& date, const CKRString& stateName, const CKRString& comment,
                                    const CKRString& user, short value, unsigned int branchID,
                                    CAdvDynamicArray& unused, CRepositoryCacheLock& lock, CSCMUserSession* session);

    // Sets the file type and keyword setting of the file at path (a share:
    // its base and its shares) as file has them; a new type reaches the
    // archive and the file in every branch, uncached ones too. 0, 6, 11 a
    // type outside 2..6 (nothing changed), 12, 106, 123, 234, 255.
    uint8_t UpdateFileProperties(const CKRString& path, unsigned int branchID, const CRepositoryFile& file,
                                 const CKRString& user);
    // Sets the integration and workflow settings of the repository at path
    // as repository has them: 0, 6, 12 (as before), 106, 123, 234, 255.
    uint8_t UpdateRepositoryObjProperties(const CKRString& path, unsigned int branchID,
                                          const CRepositoryObj& repository, const CKRString& unused);
    // Appends, for each repository of paths found in the branch, its path
    // and a copy of the integration settings in force: 0, or 6 when a path
    // was missing (the others still appended), 12, 106, 234, 255.
    uint8_t GetKRProIntegrationSettingsForRepositoryList(const CKRStringList& paths, unsigned int branchID,
                                                         CKRStringList& foundPaths,
                                                         class CSCMKRProRepositoryIntegrationList& settings);
    // Over every branch: with rename, repositories whose own settings name
    // a configuration of configurations take newName; without, each
    // configuration in use moves from configurations to inUse. 0, 12 a
    // failed write (that repository as before), 106, 234, 255.
    uint8_t PerformKRProRemoval(class CSCMKRDatabaseConfigurationList* configurations,
                                class CSCMKRDatabaseConfigurationList* inUse,
                                class CSCMKRDatabaseConfiguration* unused, CKRString newName, unsigned char rename);
    // Appends to list (CRepositoryObj pointers) repository and, depth first,
    // every repository below it whose use-parent-settings byte is 0.
    void ComposeKRProRepositoryList(CRepositoryObj* repository, LList* list);

    // Security overrides ("_security.rpo"). The changing operations leave
    // the cache equal to the file: 12 when the file cannot be written, a
    // cache write lock is refused or the cache is not initialised.
    uint8_t RemoveSecurityGroupSecurityOverride(unsigned int groupID);
    uint8_t GetSecurityOverridesForSecurityGroup(CSCMSecurityGroupDetail& detail,
                                                 CSCMBranchesWithSpecificSecurity& branches, unsigned int userID);
    uint8_t GetBranchesWithSpecificSecuritySet(CSCMBranchesWithSpecificSecurity& branches);
    // overrides loses those of other users' workspace branches first.
    uint8_t SaveSecurityOverridesForSecurityGroup(unsigned int groupID,
                                                  CSCMSecurityGroupDetail::CSecurityOverrideList& overrides,
                                                  unsigned int userID);
    uint8_t GetBranchSecurityProperties(unsigned int branchID, enumBranchSecurity& result);
    // 11 an unknown combination, 12 inheriting or copying from the parent
    // for the base branch, 16 no source up the parent chain, 45, 123.
    uint8_t SetBranchSecurityProperties(unsigned int branchID, enumBranchSecurity how, enumSetBranchSecurity start);
    // The overrides shown for path in the branch named (empty: the default
    // security): 0, 12 read lock refused, 16, 45, 255.
    uint8_t BuildSecurityEditObjectForRepository(const CKRString& branchName, const CKRString& path,
                                                 unsigned int userID, CRepositorySecurityEditInfo& edit);
    // Applies edit: 0, 12 write lock refused, 16 the change or the write
    // failed (overrides as before), 123, 255.
    uint8_t UpdateSecurityForRepo(CRepositorySecurityEditInfo& edit, unsigned int unused);
    // Appends a record of what a user of groups holds in mainline: 0, 12
    // read lock refused, 16, 255.
    uint8_t BuildSecurityForUser(const CKRString& mainline, class CGroupSecurityList& result,
                                 const CAdvDynamicArray& groups, CPermissions defaults);
    // Drops every override; the base branch uses the default security.
    uint8_t ResetSecurity();

    // Thumbnails of versions of the binary file at path (a share: its
    // base's), made by the archive when missing: the newest 21 versions,
    // or those of versions (local version numbers); a file of another type
    // gives a null entry per version. 0 (archive failures too), 6, 12,
    // 106, 234, 255.
    uint8_t GetThumbnailHistoryForFile(const CKRString& path, unsigned int branchID, class CVKThumbnailList& out,
                                       const CSCMOptions& options, const CKRStringList* versions);
    uint8_t GetThumbnailForFile(const CKRString& path, const CKRString& version, unsigned int branchID,
                                class CVKThumbnail& out, const CSCMOptions& options);

    // --- shares, common ancestors, getting, checking out and checking in,
    // changelists (cache/RepositoryCacheAncestors.cpp,
    // cache/RepositoryCacheCheckout.cpp, cache/RepositoryCacheCheckin.cpp,
    // cache/RepositoryCacheChangelists.cpp) ---

    // The kind of a check-out: plain; for a rebase or a promote with merge
    // (completed by the check-in); for the rollback of a rebase or a
    // promote; type 5, which only marks the record.
    enum eCheckoutType : int
    {
        eCheckoutTypeNormal = 0,
        eCheckoutTypeRebaseWithMerge = 1,
        eCheckoutTypePromoteWithMerge = 2,
        eCheckoutTypeRollbackRebase = 3,
        eCheckoutTypeRollbackPromote = 4,
        eCheckoutTypeFive = 5
    };
    // The attach-on-check-in setting of a repository's issue-tracker
    // integration, as a check-in reports it to a caller that asked.
    enum DefectAttachment : int
    {
        eDefectAttachmentNotSet = 0,
        eDefectAttachmentEnable = 1,
        eDefectAttachmentDisable = 2,
        eDefectAttachmentRequire = 3
    };

    // The base file of the share link file (its first shared path in its
    // own branch); null for a file that is no link or whose base is gone.
    CRepositoryFile* FindSharedFileBaseObjInCache(const CRepositoryFile& file);
    // True when the file's history holds a break of its share.
    bool HasShareBeenBrokenSinceBranchCreation(const CRepositoryFile* file);
    // Appends to list (branch id, internal version) every internal version
    // the file's version localVersion (empty: its newest) descends from,
    // following inherited versions to the branches that made them. Adds
    // branch read locks to lock.
    void BuildInternalVersionAncestorList(const CRepositoryFile& file, const CKRString& localVersion,
                                          CRepositoryCacheLock& lock, CKRDropdownData& list);
    // The file of the branch that created internalVersion (holds it not
    // inherited): tried in firstBranch, then in the loaded branches, then
    // in the others read from their files. Null when none, or when a read
    // lock is refused (logged).
    CRepositoryFile* FindFileObjInCacheByInternalVersion(const CKRString& path, const CKRString& internalVersion,
                                                         const CKRString& archiveDirectory,
                                                         const CKRString& archiveFileName,
                                                         CRepositoryCacheLock& lock, unsigned int firstBranch);
    // The common ancestor of version firstVersion of first and version
    // secondVersion of second (empty: their current ones): the file that
    // holds it and its version record, both in the cache. False when none.
    bool FindCommonAncestorFileObjInCache(const CRepositoryFile& first, const CKRString& firstVersion,
                                          const CRepositoryFile& second, const CKRString& secondVersion,
                                          CRepositoryCacheLock& lock, const CRepositoryFile** ancestorFile,
                                          const CSCMVersionInfo** ancestorVersion);
    // The same for two files named by path and branch: 0 found, 6 a file
    // or the ancestor missing or two different archive files, 12, 106,
    // 234, 16 after an exception. Empty versions come back as the files'
    // current ones.
    uint8_t FindCommonAncestorInfo(const CKRString& firstPath, unsigned int firstBranch, CKRString& firstVersion,
                                   const CKRString& secondPath, unsigned int secondBranch,
                                   CKRString& secondVersion, CKRString& ancestorBranchName,
                                   CKRString& ancestorPath, CKRString& ancestorVersion);

    // Hands version (empty: the current one) of the file at path to the
    // client in *returned (created when null: a memory file up to 500000
    // stored bytes, else a temporary disk file): 0, 6, 11 (no returned),
    // 12, 16 archive error, 56 no such version, 106, 234, 255. Fetches
    // after every lock is released. crc and the arguments after it have
    // no effect for the caller.
    uint8_t GetFileFromRepository(const CKRString& path, unsigned int branchID, const CKRString& version,
                                  const CSCMOptions& options, eEOLFormat eolFormat, int& archiveCode,
                                  CRepositoryFile& result, CKRFile** returned, unsigned long crc,
                                  const CKRString& unused1, const CKRString& unused2, double unused3,
                                  CKRString* unused4);
    uint8_t GetFileFromRepository(const CKRString& path, unsigned int branchID, const CKRString& version,
                                  const CSCMOptions& options, eEOLFormat eolFormat, int& archiveCode,
                                  CRepositoryFile& result, CKRFile& file);
    // Records a check-out of the file at path for user and, when returned
    // is given and the client does not hold that version, fetches it:
    // 0, 6, 12, 16 (the fetch failed, the check-out stays), 45, 52, 54, 56,
    // 67, 93, 106, 123, 234, 255.
    uint8_t CheckoutFileFromRepository(eCheckoutType type, const CKRString& path, unsigned int branchID,
                                       const CKRString& version, const CSCMOptions& options, eEOLFormat eolFormat,
                                       unsigned char exclusive, const CKRString& user, const CKRStringList& unused,
                                       const CKRString& comment, unsigned int relatedBranchID,
                                       const CKRString& relatedVersion, const CKRString& location,
                                       CRepositoryFile& result, const CKRString& clientVersion, CKRFile** returned,
                                       const CKRString& computer);
    // The check-out before a manual rollback of a rebase (type 3) or a
    // promote (type 4) of version rollbackVersion: as the check-out, plus
    // 193, 194, 195; written at once.
    uint8_t CheckoutFileFromRepositoryForRollbackPromoteRebase(
        eCheckoutType type, const CKRString& path, unsigned int branchID, const CKRString& version,
        const CSCMOptions& options, eEOLFormat eolFormat, unsigned char exclusive, const CKRString& user,
        const CKRString& comment, unsigned int sourceBranchID, const CKRString& rollbackVersion,
        const CKRString& location, CRepositoryFile& result, const CKRString& clientVersion, CKRFile** returned,
        const CKRString& computer);
    // Stores contents as the next version of the file at path (merged with
    // versions checked in since the user's check-out when needed): 0, 89
    // nothing changed, 6, 12, 24, 39, 53, 54, 55, 64, 79, 106, 123, 234,
    // 255. See cache/RepositoryCacheCheckin.cpp.
    uint8_t CheckinFileToRepository(const CKRString& path, unsigned int branchID, const CSCMOptions& options,
                                    unsigned char keep, const CKRString& user, const CKRStringList& otherNames,
                                    const CKRString& comment, const CKRString& label, CKRFile& contents,
                                    const CVKDateTime& fileDate, unsigned char force,
                                    const CKRString& clientCurrentVersion, const CKRString& baseVersion,
                                    unsigned char updateIfUnchanged, unsigned char attach, CRepositoryFile& result,
                                    bool& clientCurrent, CKRFile** returned, bool alwaysReturn,
                                    eEOLFormat eolFormat, bool passThrough, int& archiveCode,
                                    CRepositoryCacheCommitSession* session, bool reportAttachment,
                                    DefectAttachment& attachment, CSCMTriggerList* triggers,
                                    CSCMUserSession* userSession, unsigned int newState);

    // Changelists: 16 not initialised or a refused cache write lock, 234
    // or 106 for the other refused locks, 12 the pending list not written
    // (cache and file as before); the other values with each operation.
    uint8_t GetChangelistList(CSCMChangelistList& out, bool pending, long page, long pageSize, long* total);
    uint8_t GetPendingChangelistListForUserAndBranch(CSCMChangelistList& out, const CKRString& user,
                                                     const CKRString& branchName);
    uint8_t GetCommittedChangelistListForUserAndBranch(CSCMChangelistList& out, const CKRString& user,
                                                       const CKRString& branchName, long page, long pageSize,
                                                       long* total);
    // 6 when there is none.
    uint8_t GetPendingChangelistById(CSCMChangelist& out, unsigned int id);
    uint8_t GetCommittedChangelistById(CSCMChangelistList& out, unsigned int id);
    // Takes changelist over (kept on success, deleted on refusal); id
    // receives its record id (all ones when refused). 82 a pending one
    // has that name.
    uint8_t AddNewChangelist(CSCMChangelist* changelist, unsigned int& id);
    uint8_t RenameChangelist(unsigned int id, const CKRString& name);
    uint8_t RemoveChangelist(unsigned int id, const CKRString& user);
    // Adds the actions of events (handed to the changelist on success,
    // left with the caller on refusal): 5, 6, 11 (error text for a share
    // conflict), 214 an item already in another pending changelist.
    uint8_t AddEditEventInChangelist(unsigned int id, CSCMChangelistEventList* events, const CKRString& user,
                                     unsigned int parentBranchID, CKRString& errorText);
    // Moves the named actions of source to target (all ones: removes them).
    uint8_t MoveRemoveEventsInChangelist(unsigned int sourceID, unsigned int targetID, const CKRStringList& paths,
                                         const CKRStringList& names, const CKRString& user);
    // Copy or read the given list; 2 for null.
    uint8_t SetFixDefectListOnChangelist(unsigned int id, CSCMFixDefectActionList* list);
    uint8_t SetAttachActionListToChangelist(unsigned int id, CSCMAttachActionList* list);
    uint8_t DetachActionsFromChangelist(unsigned int id, CSCMDetachActionList* list);
    // Takes the changelist out of the pending list, appending it to the
    // committed changelists when keep.
    uint8_t MarkPendingChangelistAsCommitted(unsigned int id, unsigned char keep);

    // --- shares, removing, destroying and bringing back, undoing a
    // check-out, rolling a file back, history events
    // (cache/RepositoryCacheShares.cpp, RepositoryCacheBreakShares.cpp,
    // RepositoryCacheDelete.cpp, RepositoryCacheUndelete.cpp,
    // RepositoryCacheRollback.cpp) ---

    // Shares the named files of the repository at sourcePath (none: every
    // file, and with recursive every sub-repository below it) into
    // targetPath, made when missing: 0, 1 archive link failure, 5 no
    // right, 6 no such file, 12, 16 no source or target, 45, 57, 67, 97 a
    // recursive share into its own subtree, 98, 106, 123, 141, 234. A
    // link this call made is removed again when the share fails.
    uint8_t AddSharedFileOrRepository(const CKRString& sourcePath, const CKRString& targetPath, unsigned int branchID,
                                      const CKRStringList& names, const CKRString& author, const CKRString& comment,
                                      const CSCMOptions& options, bool recursive, int& archiveCode,
                                      const CSCMNewSecurity& security, CSCMTriggerList** triggers,
                                      CSCMUserSession* userSession, bool nested);
    // The same under the caller's branch write lock.
    uint8_t AddSharedFileOrRepositoryPrivate(const CKRString& sourcePath, const CKRString& targetPath,
                                             unsigned int branchID, const CKRStringList& names,
                                             const CKRString& author, const CKRString& comment,
                                             const CSCMOptions& options, bool recursive, int& archiveCode,
                                             const CSCMNewSecurity& security, bool nested);
    // Shares the file name of source (a share: its base) into target; the
    // archive link it makes for a share it adds goes again should the
    // call's write fail.
    uint8_t AddSharedFile(CRepositoryObj& source, CRepositoryObj& target, unsigned int branchID,
                          const CKRString& name, const CKRString& author, const CKRString& comment,
                          const CSCMOptions& options, int& archiveCode);
    // After the write of a share's records failed (and was not left for the
    // next load): takes out the link of archiveName in targetDirectory when
    // the cache, read back from the files, holds no share of it named name
    // in the repository at targetPath.
    void TakeBackShareLink(unsigned int branchID, bool compressed, const CKRString& targetPath,
                           const CKRString& name, const CKRString& targetDirectory, const CKRString& archiveName);
    // Breaks the shares of the named files of the repository at path (none:
    // every share and base in it, below it too when recursive) in the
    // branch only; the archive links stay. Add-result codes: 0, 2, 4, 14,
    // 16, 19 checked out, 20 no right, 22, 27. With session the writes
    // are queued in it.
    int BreakSharedFileOrRepository(const CKRString& path, unsigned int branchID, const CKRStringList& names,
                                    const CKRString& author, const CKRString& comment, const CSCMOptions& options,
                                    bool recursive, int& archiveCode, const CSCMNewSecurity& security,
                                    CRepositoryCacheCommitSession* session, CSCMTriggerList** triggers,
                                    CSCMUserSession* userSession);
    int BreakSharedFileOrRepositoryPrivate(const CKRString& path, unsigned int branchID, const CKRStringList& names,
                                           const CKRString& author, const CKRString& comment,
                                           const CSCMOptions& options, bool recursive, int& archiveCode,
                                           const CSCMNewSecurity& security, CRepositoryCacheCommitSession* session);
    // Breaks the share of the file name of repository (a share, or a base
    // and its first share): 0 (also for a file that is neither), 14, 19.
    // archiveBaseName (when given) receives the archive directory whose
    // link is to be broken in the archive, and lets a check-out pass;
    // stillBase whether that file is now the base of further shares. The
    // caller holds the branch write lock. Without session a failed write
    // puts every record back (12 is never returned; 14 is).
    int BreakSharedFile(CRepositoryObj& repository, unsigned int branchID, const CKRString& name,
                        const CKRString& author, const CKRString& comment, const CSCMOptions& options,
                        int& archiveCode, CRepositoryCacheCommitSession* session, CKRString* archiveBaseName,
                        bool* stillBase);
    // Breaks the shares of the named files in every branch and their link
    // in the archive: 0, 6 (errorText lists the names without a link), 12
    // a branch's records not written (no archive link is broken then), 16
    // the archive link not broken (errorText), 106, 234, 255.
    uint8_t BreakSharedFileInAllBranches(const CKRString& path, unsigned int branchID, const CKRStringList& names,
                                         const CKRString& author, const CKRString& comment,
                                         const CSCMOptions& options, CKRString& errorText,
                                         const CSCMNewSecurity& security, CSCMTriggerList** triggers,
                                         CSCMUserSession* userSession);

    // Removes (or with destroy deletes for good) the file or repository at
    // path; recursive allows a repository holding items: 0, 6, 12, 45, 67,
    // 69, 70 checked out, 87/88 a branch's root, 106, 123, 234, 255.
    uint8_t DeleteFileOrSubRepositoryFromRepository(bool destroy, bool recursive, const CKRString& path,
                                                    unsigned int branchID, const CKRString& user,
                                                    const CKRString& comment, CSCMUserSession* userSession);
    // Removes or destroys everything below repository under the caller's
    // branch write lock, its events into events; changed tells that a
    // sub-repository was marked. 0, or 12 when a share's base was not
    // written or is missing (nothing changed then).
    uint8_t MarkAllDescendantsDeleted(CRepositoryObj* repository, CRepositoryCachePendingSCMEventArray& events,
                                      bool& changed, const CVKDateTime& date, const CKRString& user,
                                      const CKRString& comment, bool destroy, CSCMUserSession* userSession,
                                      bool rebase, CRepositoryCacheCommitSession* session);
    // Brings back the removed file or repository at path (everything below
    // a repository too when recursive): 0, 6, 12, 65, 66, 106, 123, 189,
    // 234, 255. The last two arguments have no effect.
    uint8_t UndeleteFileOrSubRepositoryInRepository(const CKRString& path, unsigned int branchID,
                                                    const CKRString& user, const CKRString& comment,
                                                    CSCMUserSession* userSession, bool recursive, bool unused,
                                                    CSCMTriggerList* triggers);
    // Brings back everything removed below repository (at path) under the
    // caller's lock: 0, or 255 when a file stayed removed.
    uint8_t UndeleteAllDescendants(CRepositoryObj* repository, unsigned int branchID, CKRString path,
                                   CRepositoryCachePendingSCMEventArray& events, const CVKDateTime& date,
                                   const CKRString& user, const CKRString& comment, CSCMUserSession* userSession,
                                   CRepositoryCacheCommitSession* session);

    // Ends the check-out of the file at path held by user (or one of
    // otherNames) without storing anything, on the base and every share:
    // 0, 6, 12, 53 not checked out, 106, 234, 255.
    uint8_t RemoveFileCheckout(const CKRString& path, unsigned int branchID, const CKRString& user,
                               const CKRStringList* otherNames);
    // Stores version (empty: the one before the current) as the file's
    // next version: 0, 6, 12, 119, 120, 121, 122, 123, 106, 234, 255.
    // result receives the file's record. The last two have no effect.
    uint8_t RollbackFileInRepository(const CKRString& path, unsigned int branchID, const CKRString& version,
                                     const CSCMOptions& options, const CKRString& user, const CKRString& comment,
                                     const CKRString& label, CRepositoryFile& result, CSCMTriggerList* triggers,
                                     CSCMUserSession* userSession);
    // Appends event to the history of the file at path (a share's base):
    // 0, 6, 12, 106, 234, 255.
    uint8_t AddSCMEventToFileHistory(const CKRString& path, unsigned int branchID, const class CSCMEvent& event);

    // --- history, trend and labeled-files reports (cache/RepositoryCacheReports.cpp,
    // RepositoryCacheTrendReport.cpp, RepositoryCacheLabeledFilesReport.cpp);
    // the report types live in cache/ (EventTypeCount.h,
    // HistoryReportLineList.h, TrendReportEventProcessor.h,
    // LabelReportItem.h). Each holds only branch read locks, gives them up
    // after every repository held over 2 seconds (the trend report after
    // every repository) and before a file once held 5 seconds, and finds
    // its repository again by path and its file by position and archive
    // name. Lines made before a failure stay in the caller's list ---

    // Appends to lines the history of the file or repository at path (and
    // everything below it when recursive) in the branch, the events the
    // filter passes: 5 no right (command 40, or 33 on the path), 6 a
    // destroyed path without its parent or event, 12, 16, 45, 106/234, 161
    // no memory, 172 no event can pass.
    uint8_t CreateHistoryReport(unsigned int branchID, const CKRString& path, const CSCMNewSecurity& security,
                                const class CEventFilter& filter, class CHistoryReportLineList& lines,
                                bool recursive, bool omitEmptyRepositories, CSCMUserSession* session);
    // The same selected by rule, omitting empty repositories as definition
    // says; filesOnly leaves out the branch's and the repositories' own
    // events; 202 once more than m_nReportSizeLimit lines are made.
    uint8_t GenerateHistoryReport(unsigned int branchID, const CKRString& path, bool recursive,
                                  const class CSCMHistoryMatchRule& rule, const class CSCMHistoryReport& definition,
                                  const CSCMNewSecurity& security, class CHistoryReportLineList& lines,
                                  CSCMUserSession* session, bool filesOnly);
    // Appends to list (CRepositoryObj pointers) each sub-repository of
    // repository whose history the user may view (command 33), and when
    // recursive the same below it, depth first; a refused one is left out
    // with everything below it. 0, or 161 when the list cannot grow.
    uint8_t AppendSubRepositoryToList(const CRepositoryObj* repository, const CSCMNewSecurity& security,
                                      unsigned int branchID, bool recursive, class CVKGrowList& list);
    // Feeds the events of the file or repository at path (and everything
    // below it, breadth first, when recursive) to processor, one file or
    // one repository's own events at a time: the statuses of the history
    // report, 161 also when processor has no result list, 202 once its
    // result holds more than m_nReportSizeLimit lines.
    uint8_t GenerateTrendReport(unsigned int branchID, const CKRString& path, bool recursive,
                                const class CSCMTrendReport& definition, const CSCMNewSecurity& security,
                                class CTrendReportEventProcessor& processor, CSCMUserSession* session,
                                bool filesOnly);
    // root receives (the caller owns it) the tree of the repository at path
    // (and below it when recursive) with one item per file whose archive
    // carries label: 5, 6 no repository, 12, 16, 45, 78 no such label,
    // 106/234, 161; root stays null on any failure.
    uint8_t CreateLabeledFilesReport(unsigned int branchID, const CKRString& path, const CKRString& label,
                                     const CSCMNewSecurity& security, class CLabelReportRepoItem*& root,
                                     bool recursive, CSCMUserSession* session);
    // Under item, one item per sub-repository of repository the user may
    // list (command 43), also appended to list, depth first when
    // recursive: 0, or 161.
    uint8_t AppendLabelReportSubRepoItemToList(const CRepositoryObj* repository, const CSCMNewSecurity& security,
                                               unsigned int branchID, bool recursive, class CLabelReportRepoItem* item,
                                               class CVKGrowList& list);

    // --- file lists, the time-sliced filtered list, labels and branch
    // difference (cache/RepositoryCacheFileLists.cpp,
    // RepositoryCacheFilteredList.cpp, RepositoryCacheLabelFiles.cpp,
    // RepositoryCacheBranchDiff.cpp). They hold read locks only, except the
    // label call, which holds the branch write lock and gives every lock up
    // for a second in long passes ---

    // Appends to list (not emptied first; entries made before a failure
    // stay) the entries below the repository at path in the branch: the
    // repository, its files (fileName empty, a name, or a pattern with '*'
    // or '?') and its sub-repositories the user may list (command 43), the
    // whole subtree when recursive; narrowed to check-outs of users (the
    // fallback names for the one name "*"), shown at a label, a date or the
    // newest version in a state, removed items as the three flags say.
    // 1 no such repository, 6 (53 with checkedOutOnly) fileName listed
    // nothing, 12 the tree changed under a pause, 78 no such label, 202
    // past m_nListEntryLimit entries, 106/234, 255.
    uint8_t GetSCMFileList(const CKRString& path, const CKRString& fileName, unsigned int branchID, bool recursive,
                           const CKRStringList& users, bool checkedOutOnly, bool keepRepositoryEntries,
                           bool repositoriesOnly, const CKRString& label, const CVKDateTime& date,
                           unsigned int stateID, bool historicalRemoved, class CSCMFileList& list,
                           const CSCMNewSecurity& security, const CKRStringList& fallbackUsers,
                           bool removedFilesOnly, bool removedItemsToo);
    // The walk of that list over repository (at path) and, when recursive,
    // below it, under the caller's lock holder (its branch read lock is
    // given up for a second after every 5 seconds held). A status.
    uint8_t AddRepositoryObjToSCMFileList(const CRepositoryObj* repository, const CKRString& path,
                                          const CKRString& fileName, bool recursive, const CKRStringList& users,
                                          bool checkedOutOnly, bool keepRepositoryEntries, bool repositoriesOnly,
                                          const CKRString& label, const CVKDateTime& date, unsigned int stateID,
                                          bool historicalRemoved, class CSCMFileList& list, unsigned int branchID,
                                          const CSCMNewSecurity& security, const CKRStringList& fallbackUsers,
                                          bool removedFilesOnly, bool removedItemsToo, CRepositoryCacheLock& lock);
    // The server's own listing, without filters or security: list is
    // emptied and receives (sorted) the repository's entry when topEntry,
    // its files and sub-repositories as asked, the subtree when recursive.
    // 6 no such repository or a removed one, 16, 202, 106/234, 255; the
    // list is empty after a failure.
    uint8_t GetSCMFileList(class CSCMFileList& list, const CKRString& path, unsigned int branchID, bool recursive,
                           bool repositories, bool files, bool topEntry);
    // Its walk: appends the entries of repository (at path) and below.
    uint8_t AddRepositoryObjToSCMFileList(class CSCMFileList& list, const CRepositoryObj& repository,
                                          const CKRString& path, unsigned int branchID, bool recursive,
                                          bool repositories, bool files) const;

    // One slice of the listing of the repository at path through a saved
    // filter (null: not recursive), which decides whether sub-repositories
    // are walked: starts at resumePath (empty: from the top) and, when the
    // time budget (seconds, 0 none) is spent or 10,000 entries are listed,
    // stops with resumePath naming the first repository not yet walked
    // (emptied when the listing is complete). fileCounter counts every
    // file position visited. 6 no such repository, 202 past the limit
    // without a budget, 12, 106/234, 255; list is emptied on any failure.
    uint8_t GetFilteredSCMFileList(CSCMUserSession* session, unsigned int branchID, const CKRString& path,
                                   CKRString& resumePath, unsigned long& fileCounter, class CSCMNamedFilter* filter,
                                   const CKRString& user, bool repositoryEntries, bool noFiles,
                                   class CSCMFileList& list, const CSCMNewSecurity& security, bool flush,
                                   unsigned long timeBudget, unsigned long heartbeatInterval);
    // Its walk over repository and (when the settings say recursive) the
    // sub-repositories the user may list: 0 or 202.
    uint8_t FilterOnRepository(class CSCMNamedFilter* filter, const struct StructFilterOnRepository& settings,
                               CSCMUserSession* session, const CRepositoryObj& repository, CKRString& resumePath,
                               class CSCMFileList& list, bool& stopped, bool& resuming, long& sliceStart,
                               long& lastHeartbeat, unsigned long& fileCounter, unsigned long unused);

    // Stamps label on the current version of each file named by names (in
    // the repository at path; "/" the repository itself, a pattern its
    // matching files, recursively when asked) or on version when one file
    // is named, on every file of each named repository (and below it when
    // one is named and recursive), records a labeled event on each such
    // repository and registers the label. replace moves a label a file
    // carries on another version. 6, 56, 12, 18, 79, 123, 106/234, 255;
    // the label is registered when the result is 0, 18 or 79 and whenever
    // a revision was labelled.
    uint8_t LabelFileOrSubRepository(const CKRString& path, unsigned int branchID, const CKRStringList& names,
                                     const CKRString& version, unsigned char recursive, unsigned char replace,
                                     const CKRString& label, const CKRString& author, const CKRString& comment,
                                     CSCMUserSession* session, const CKRString& unused,
                                     const CSCMNewSecurity& security);
    // Labels internal version of file in the archive directory: 0, 79 the
    // label lies on another version (replace off), 18 a broken share, 12.
    uint8_t LabelRepositoryFile(const CKRString& archiveDirectory, const CRepositoryFile& file,
                                const CKRString& internalVersion, unsigned char replace, const CKRString& label,
                                const CVKDateTime& date, const CKRString& author, const CKRString& comment);
    // Labels the current versions of repository's files (shares through
    // their base) and, when recursive, of everything below, under the
    // caller's write locks, which it gives up for a second after 10-second
    // slices (from the 50th file) and between sub-repositories once held 2
    // seconds. 0, 18, 79, or the status that stopped it (12 the tree
    // changed under a pause).
    uint8_t LabelRepositoryFiles(const CRepositoryObj& repository, bool recursive, unsigned char replace,
                                 const CKRString& label, const CVKDateTime& date, const CKRString& author,
                                 const CKRString& comment, CRepositoryCacheLock& lock);

    // One slice of the comparison of the repository at path (and below it
    // when recursive) in two branches, items paired by archive identity:
    // appends to results; done, total and resume carry the slice state
    // between calls (resume empty and total 0 on the first). 76 a slice
    // ended (0 with partial), 6 and 11 with message, 12, 106/234, 255.
    uint8_t GetBranchDiffResultsList(unsigned int firstBranch, unsigned int secondBranch, const CKRString& path,
                                     unsigned char recursive, const CSCMNewSecurity& security,
                                     unsigned char partial, class CSCMBranchDiffResultsList& results,
                                     unsigned long& done, unsigned long& total, CKRString& resume,
                                     CKRString& message, CSCMUserSession* session);
    // The content (0x2), presence (0x4) and name (0x8) flags of a file
    // pair (either may be null); the archive is read only when the version
    // records cannot decide.
    unsigned int DeterminBranchDiffResultsFileFlags(const CRepositoryFile* first, const CRepositoryFile* second,
                                                    CSCMArchiveObjMgr& manager);
    // Appends, for each branch the user (id) may see the file in, the
    // branch's name, the file's version there (empty for a branch not
    // loaded), its full path and the branch id. 16 an append failed, 12,
    // 106/234, 255.
    uint8_t GetBranchInfoForAdvancedDiff(const CKRString& archiveFileName, const CKRString& archiveBaseName,
                                         const CKRString& fileName, const CKRString& path, unsigned int unused,
                                         unsigned int userID, CKRStringList& branchNames, CKRStringList& versions,
                                         CKRStringList& paths, class CAdvDynamicArray& branchIDs);

    // --- rebase and promote, and rolling them back
    // (cache/RepositoryCacheRebase*.cpp, cache/RepositoryCachePromote*.cpp,
    // cache/RepositoryCacheRollbackRebasePromote.cpp). Both report through
    // the four outputs of cache/RepositoryCacheRebasePromoteResults.h and
    // hand their progress down in a CRecursiveProgressParams. ---

    // Rebase and promote

    // Rebase
    // Brings into the branch branchID (a workspace or baseline branch) what
    // its parent, or the parent's snapshot named snapshotName, changed:
    // every item looked at is reported in the four outputs; preview changes
    // nothing. The version taken from the source is the newest not later
    // than asOf, else the one carrying label, else the newest in stateID,
    // else the newest. 0; 6, 12, 36, 45, 55, 67, 106/234, 123, 136, a
    // status handed back by a step; 16 after an exception. Each changed
    // repository and its events are written as the rebase goes.
    uint8_t RebaseSCMBranch(unsigned int branchID, const CKRString& snapshotName, const CVKDateTime& asOf,
                            const CKRString& label, unsigned int stateID, unsigned char preview,
                            unsigned char merge, bool shareOverride, const CKRString& user, const CKRString& comment,
                            class CSCMFileList& sourceList, class CSCMFileList& targetList,
                            class CAdvDynamicArray& classes, class CAdvDynamicArray& details,
                            CSCMUserSession* session, const CSCMNewSecurity& security,
                            const CSCMWorkflowList& workflows, const CSCMCustomFieldList& customFields);
    // The same for the files and repositories at paths of the target
    // branch (the last component may hold '*' and '?'), with their
    // sub-repositories when recursive; stopAtChanged leaves the contents of
    // a repository that is added, brought back or renamed alone.
    uint8_t RebaseSCMBranchFiles(unsigned int branchID, const CKRStringList& paths, const CKRString& snapshotName,
                                 const CVKDateTime& asOf, const CKRString& label, unsigned int stateID,
                                 unsigned char preview, unsigned char merge, bool shareOverride,
                                 unsigned char recursive, bool stopAtChanged, const CKRString& user,
                                 const CKRString& comment, class CSCMFileList& sourceList,
                                 class CSCMFileList& targetList, class CAdvDynamicArray& classes,
                                 class CAdvDynamicArray& details, const CSCMNewSecurity& security,
                                 CSCMUserSession* session, const CSCMWorkflowList& workflows,
                                 const CSCMCustomFieldList& customFields);
    // Rebases the repository source of sourceBranch into targetBranch (and
    // its files, and below it when recursive) under the caller's locks,
    // which it gives up for a second once held 4 seconds and takes again
    // (lock); objects gone meanwhile give 12. rebaseTime dates every
    // version, event and action it makes.
    uint8_t RebaseBranchRepo(const CRepositoryObj& source, const CSCMBranch& sourceBranch,
                             const CSCMBranch& targetBranch, const CVKDateTime& asOf, const CKRString& label,
                             unsigned int stateID, unsigned char recursive, bool stopAtChanged, unsigned char preview,
                             unsigned char merge, bool shareOverride, const CVKDateTime& rebaseTime,
                             const CKRString& user, const CKRString& comment, class CSCMFileList& sourceList,
                             class CSCMFileList& targetList, class CAdvDynamicArray& classes,
                             class CAdvDynamicArray& details, CSCMUserSession* session, CRepositoryCacheLock& lock,
                             const CSCMNewSecurity& security, CRecursiveProgressParams& progress,
                             const CSCMWorkflowList& workflows, const CSCMCustomFieldList& customFields);
    // Rebases one file of sourceBranch into targetBranch under the caller's
    // locks (it releases none): taken over, merged, removed, brought back,
    // added or renamed as the version records and the archive decide, and
    // reported. 0 for every reported outcome; 12 when source has no
    // repository, a share has no base, the source content cannot be read
    // or a write failed (the records and a stored revision are then taken
    // back); RenameFile's status after a rename.
    uint8_t RebaseBranchFile(const CRepositoryFile& source, const CSCMBranch& sourceBranch,
                             const CSCMBranch& targetBranch, const CVKDateTime& asOf, const CKRString& label,
                             unsigned int stateID, unsigned char preview, unsigned char merge, bool shareOverride,
                             const CVKDateTime& rebaseTime, const CKRString& user, const CKRString& comment,
                             class CSCMFileList& sourceList, class CSCMFileList& targetList,
                             class CAdvDynamicArray& classes, class CAdvDynamicArray& details,
                             CRepositoryCacheLock& lock, const CSCMNewSecurity& security, CSCMUserSession* session,
                             const CSCMWorkflowList& workflows, const CSCMCustomFieldList& customFields);

    // Promote
    // Promotes the whole source branch into targetBranchID (all ones: the
    // source's parent; else an ancestor of the source) and fills the four
    // result outputs (cache/RepositoryCacheRebasePromoteResults.h); preview
    // changes nothing. 0; 6 a branch, root or target repository missing; 12
    // objects gone after the locks were given up, or a failed write; 55 the
    // target is no ancestor; 67 snapshot, 123 frozen target; 106/234; the
    // statuses of the steps; 16 after an exception.
    uint8_t PromoteSCMBranch(unsigned int sourceBranchID, unsigned int targetBranchID, unsigned char preview,
                             unsigned char merge, bool shareOverride, const CKRString& user, const CKRString& comment,
                             const CSCMOptions& options, class CSCMFileList& sourceList,
                             class CSCMFileList& targetList, class CAdvDynamicArray& classes,
                             class CAdvDynamicArray& details, CSCMUserSession* session,
                             const CSCMNewSecurity& security, const CSCMWorkflowList& workflows,
                             const CSCMCustomFieldList& customFields);
    // The same for chosen paths of the source branch (files or
    // repositories; the last component may hold '*' and '?', expanded in
    // the source branch, below it too when recursive).
    uint8_t PromoteSCMBranchFiles(unsigned int sourceBranchID, const CKRStringList& paths,
                                  unsigned int targetBranchID, unsigned char preview, unsigned char merge,
                                  unsigned char recursive, bool stopAtChangedRepositories, bool shareOverride,
                                  const CKRString& user, const CKRString& comment, const CSCMOptions& options,
                                  class CSCMFileList& sourceList, class CSCMFileList& targetList,
                                  class CAdvDynamicArray& classes, class CAdvDynamicArray& details,
                                  const CSCMNewSecurity& security, CSCMUserSession* session,
                                  const CSCMWorkflowList& workflows, const CSCMCustomFieldList& customFields);
    // Promotes repository source (its counterpart target, null when the
    // target branch has none) and its files (and, when recursive, its
    // sub-repositories) under the caller's locks, which it gives up after 4
    // seconds held between files and 2 seconds before a sub-repository and
    // takes again (target branch, then source branch), finding every object
    // again. 0, 12 an object gone meanwhile or a failed write, 36, 106/234,
    // or a step's status.
    uint8_t PromoteBranchRepo(CRepositoryObj& source, CRepositoryObj* target, const CSCMBranch& targetBranch,
                              const CSCMBranch& sourceBranch, unsigned char recursive, bool stopAtChangedRepositories,
                              unsigned char preview, unsigned char merge, bool shareOverride,
                              const CVKDateTime& time, const CKRString& user, const CKRString& comment,
                              const CSCMOptions& options, class CSCMFileList& sourceList,
                              class CSCMFileList& targetList, class CAdvDynamicArray& classes,
                              class CAdvDynamicArray& details, CSCMUserSession* session, CRepositoryCacheLock& lock,
                              const CSCMNewSecurity& security, CRecursiveProgressParams& progress,
                              const CSCMWorkflowList& workflows, const CSCMCustomFieldList& customFields);
    // Promotes one file of sourceRepository into target (null: the target
    // branch has no counterpart yet) under the caller's locks, which it
    // keeps. 0 for every reported outcome; 12 a link without base, no
    // source version, a failed write (records on both sides put back, the
    // stored revision deleted); 16; 82; a called operation's status.
    uint8_t PromoteBranchFile(CRepositoryObj& sourceRepository, CRepositoryFile& source, CRepositoryObj* target,
                              const CSCMBranch& targetBranch, const CSCMBranch& sourceBranch, unsigned char preview,
                              unsigned char merge, bool shareOverride, const CVKDateTime& time,
                              const CKRString& user, const CKRString& comment, const CSCMOptions& options,
                              class CSCMFileList& sourceList, class CSCMFileList& targetList,
                              class CAdvDynamicArray& classes, class CAdvDynamicArray& details,
                              CRepositoryCacheLock& lock, const CSCMNewSecurity& security, CSCMUserSession* session,
                              const CSCMWorkflowList& workflows, const CSCMCustomFieldList& customFields);

    // Rollback of rebase and promote
    // --- files changed by a rebase or a promote, manual rollback
    // information (cache/RepositoryCacheRollbackLists.cpp), rollback of
    // the last rebase or of a promote of one file
    // (cache/RepositoryCacheRollbackRebasePromote.cpp) ---

    // Appends the full path (no leading '/') of top and of every repository
    // below it, removed ones included, breadth first. 0, 16 a path cannot
    // be built, 161 an entry cannot be stored, 255.
    uint8_t BuildCKRStringListOfFullRepoPaths(CKRStringList& paths, const CRepositoryObj& top) const;
    // Adds to results (sorted, no duplicate path and name) every file of
    // the branch whose last rebase left something to roll back, with the
    // decision; parentName receives the parent branch's name. The locks are
    // held for one repository at a time. 0, 16, 45, 67, 142, 161, 12,
    // 106/234, 255; entries added before a failure stay.
    uint8_t GetFilesChangedDuringLastRebase(unsigned int branchID, const CKRString& user,
                                            CRollbackFileResultList& results, CKRString& parentName);
    // Replaces branches by clones (the caller owns them) of every branch
    // that is neither a snapshot nor destroyed and has branchID among its
    // ancestors, in branch-list order. 0, 161, 12, 106/234, 255.
    uint8_t GetBranchesPromotedTo(unsigned int branchID, CSCMBranchList& branches);
    // As GetFilesChangedDuringLastRebase for a promote from sourceBranchID
    // into branchID. 0, 11, 16, 45, 67, 161, 12, 106/234, 255.
    uint8_t GetFilesChangedDuringPromote(unsigned int branchID, unsigned int sourceBranchID, const CKRString& user,
                                         CRollbackFileResultList& results);
    // For the rebase version version (local number) of the file at path:
    // the local version to go back to and the file's current one. 0, 6, 16,
    // 56, 191, 193, 12, 106/234, 255.
    uint8_t GetVersionInfoForManualRebaseRollback(unsigned int branchID, const CKRString& path,
                                                  const CKRString& version, CKRString& backTo,
                                                  CKRString& current);
    // The same for a version a promote from sourceBranchID made; 192 in
    // place of 191.
    uint8_t GetVersionInfoForManualPromoteRollback(unsigned int branchID, unsigned int sourceBranchID,
                                                   const CKRString& path, const CKRString& version,
                                                   CKRString& backTo, CKRString& current);
    // Undoes what the branch's last rebase did to the file name in the
    // repository at path: removes it, restores it (and its removed
    // parents), stores a version without the rebase's change, or clears
    // the rebase marks. rebaseDate must be the rebased version's date;
    // force allows the removal of a file changed since. result receives
    // the outcome (eRollbackResult). The branch write lock is held to the
    // end; a failed write puts the record back.
    uint8_t RollbackLastRebaseOfFile(unsigned int branchID, const CKRString& path, const CKRString& name,
                                     const CVKDateTime& rebaseDate, bool force, const CKRString& user,
                                     const CKRString& comment, const CSCMOptions& options,
                                     eRollbackResult& result);
    // Undoes what a promote from sourceBranchID did to the file name in the
    // repository at path of branchID; sourceName is the events' branch
    // text. When the source is a direct child, the promoted version there
    // loses its promote marks too (both files are written, or neither).
    uint8_t RollbackPromoteOfFile(unsigned int branchID, unsigned int sourceBranchID, const CKRString& sourceName,
                                  const CKRString& path, const CKRString& name, const CVKDateTime& promoteDate,
                                  bool force, const CKRString& user, const CKRString& comment,
                                  const CSCMOptions& options, eRollbackResult& result);
    // Writes the stored content of version of file into target, a text
    // with LF line ends when lineEnd, else CR LF; crc receives the
    // archive's CRC. 0,
    // 16 (the archive directory cannot be built or the archive failed),
    // 255.
    uint8_t GetFileVersion(const CRepositoryFile& file, const CSCMVersionInfo& version, const CSCMOptions& options,
                           bool lineEnd, CKRFile& target, unsigned long& crc) const;

    // ---- data model ----
    bool m_bInitialized = false;                     // loaded by OpenRepositoryDuringInitialization
    CVKDateTime m_dtCacheTimeStamp;                  // last change anywhere in the cache
    CRepositoryCacheTimestampArray m_branchTimeStamps;  // 1 global list, b+2 branch b
    bool m_bLoadFailure = false;                     // a branch tree failed at the last load
    CKRMutex m_cacheMutex;                           // gate of the cache locks
    CKRMutex m_dbWriterMutex;                        // serialises database writers
    CVKTrackLocksByThreadIdList m_cacheReadLocks;    // one entry per cache read lock
    std::atomic<unsigned long> m_nCacheWriterThread{0};     // holder of the cache write lock, 0 none
    std::atomic<unsigned long> m_nDatabaseWriterThread{0};  // holder of the writer lock, 0 none
    std::atomic<uint32_t> m_nBackupLockMask{0};      // non-zero refuses every write lock
    CKRString m_backupLockHolder;                    // who set the backup lock
    CSCMTrackLocksForBranchList m_branchLockTrackers;  // one tracker per branch id
    CRepositoryDatabase m_database;                  // the mainline's files
    CKRString m_mainlineName;                        // given to the log sink with every message
    CKRString m_databaseDirectory;                   // without a trailing separator
    CKRString m_workDirectory;                       // "workDir" under the database directory
    CKRString m_applicationDirectory;                // external programs, without a trailing separator
    uint32_t m_nMainlineID = 0xFFFFFFFF;             // stored by Initialize
    bool m_bCaseSensitiveNames = false;              // flag 0x20 of the base branch
    CRepositoryObj m_baseBranchRoot;                 // branch 0's tree; branch id -1 until loaded
    CRepositoryObj m_globalRepositoryList;           // branch -2's tree; branch id -1 until loaded
    CRepositoryObjBranchList m_branchRoots;          // trees of the other loaded branches, owned
    CSCMBranchList m_branchList;                     // every branch, by record id
    CSCMBranchList* m_pSortedBranchReferences = nullptr;  // non-owning, by name; from 11 branches
    CSCMLabelList m_labels;                          // the mainline's labels
    CKRMutex m_labelMutex;                           // guards the labels for the label operations
    CBaseRepositorySecurity m_securityOverrides;     // per-branch repository security
    CSCMChangelistList m_pendingChangelists;         // the mainline's pending changelists
    uint32_t m_nIdleMinutes = 60;                    // a dynamic branch unused this long is dropped
    uint32_t m_nDynamicBranchLimit = 50;             // above this many dynamic branches one is dropped
    CKRMutex m_dynamicCacheMutex;                    // guards the dynamic cache
    CRepositoryCacheDynamicCacheArray m_dynamicCache;  // branches loaded on demand
    uint32_t m_nListEntryLimit = 100000;             // file list operations stop past this many
    uint32_t m_nReportSizeLimit = 400000;            // the history report stops past this many
    CRecordLockList m_recordLocks;                   // record locks of the cache operations
    // What repository renames made while new branch trees were built owe
    // the default-branch tree and the security overrides, applied once
    // each branch is stored (cache/RepositoryCacheAddBranch.cpp).
    std::vector<CBranchCreationRename> m_branchCreationRenames;
    CKRMutex m_branchCreationRenamesMutex;           // guards m_branchCreationRenames

private:
    // The base branch's tree and the global list, with the global list as
    // the base read's counterpart when it could not be read itself.
    bool LoadBaseBranch(CSCMBranch& branch, bool& globalListRead, CKRReqBuffer& buffer);
    // One other branch's tree into the branch roots; false only when the
    // root cannot be added (which ends the load).
    bool LoadOtherBranch(CSCMBranch& branch, bool globalListRead, CKRReqBuffer& buffer);
    // Sets (obtain) or clears the backup read-only bit, logging the change
    // when asked.
    bool ChangeBackupLock(const CKRString& holder, bool log, bool obtain);
    // text followed by the mainline name.
    CKRString WithMainline(const char* text) const;
    // A new root read with its whole tree from the branch's files; null
    // when the read fails.
    CRepositoryObj* ReadBranchTree(const CSCMBranch& branch);
    // The root of the branch in the main cache (base branch, global list or
    // branch roots); null when it is not there.
    CRepositoryObj* MainCachedRoot(uint32_t branchID) const;
    // The root of the branch for a path: the main cache's, else (when the
    // branch exists and path, without one leading '/', is empty or starts
    // with its root path) the dynamic cache's, loaded when needed. rest
    // receives the path to look up from the root.
    CRepositoryObj* RootForPath(const CKRString& path, uint32_t branchID, bool emptyPathLoads, CKRString& rest);
    // FindNonCachedRepositoryFileOrObjStub, shareDepth shares deep.
    bool WalkNonCachedBranch(const CKRString& path, const CSCMBranch& branch, bool withEvents, bool archiveNames,
                             CRepositoryFile** file, CRepositoryObjStub** stub, CRepositoryObj* current,
                             unsigned int shareDepth);
    // A new stub of repository, with its stored events when asked.
    CRepositoryObjStub* NewStubOf(const CRepositoryObj& repository, bool withEvents);
    // A new copy of a file read from a branch's files: a share gets its
    // base's shared paths and (with events) the base's events; another file
    // (with events) its archive history followed by its stored events.
    CRepositoryFile* CopyNonCachedFile(const CRepositoryFile& found, const CSCMBranch& branch, bool withEvents,
                                       unsigned int shareDepth);
    // True when a branch other than a destroyed one has a repository at
    // path, in the cache or in its files.
    bool IsRepositoryPathInUse(const CKRString& path);
    // Takes the destroyed repository's entry out of the global list (see
    // the .cpp for entries sharing its archive directory).
    void RemoveGlobalEntryOfDestroyedRepository(CRepositoryObj& entry, CRepositoryObj& parent,
                                                const CRepositoryObj& destroyed);
    // Runs query under the branch read lock: 12 (logged with prefix) when
    // not initialised, 234 or 106 (logged when logBusy) when the lock
    // cannot be had, 255 (logged as operation) after an exception, else
    // the query's status.
    uint8_t RunClientQuery(uint32_t branchID, const char* prefix, bool logBusy, const char* operation,
                           const std::function<uint8_t()>& query);
    void AddRemovedFileComments(const CRepositoryObj& repository, const CRepositoryObjStub& stub,
                                CKRDropdownData& removed);
    void AddRemovedSubRepositoryComments(const CRepositoryObj& repository, const CRepositoryObjStub& stub,
                                         CKRDropdownData& removed);
    // The client's entry of a repository; without the has-sub-repositories
    // flag when the user may see none of them.
    CSCMFileListObj* NewTreeEntry(const CRepositoryObj& repository, const CKRString& path, uint32_t branchID,
                                  const CSCMNewSecurity& security);
    // A node for repository under parent; nodeCount goes up. Null when it
    // could not be added.
    CSCMRepositoryTreeObj* AddTreeNode(CSCMRepositoryTreeObj& parent, const CRepositoryObj& repository,
                                       const CKRString& path, uint32_t branchID, const CSCMNewSecurity& security,
                                       int& nodeCount);
    // The visible sub-repositories of repository under start, then breadth
    // first below them while the limit allows.
    void ExpandTreeBreadthFirst(const CRepositoryObj& repository, CSCMRepositoryTreeObj& start,
                                const CKRString& path, uint32_t branchID, bool limited, int nodeLimit,
                                int& nodeCount, const CSCMNewSecurity& security);
    // Appends to list the archive history of every version record of file
    // that names an internal version, the file's name as archive file name
    // (RepositoryCacheArchiveHistory.cpp).
    void AppendArchiveHistoryOfEveryVersion(const CRepositoryFile& file, CSCMEventList& list);
    // The archive's history of file's revisions stored as archiveName in
    // archivePath: inherited revisions give their labels (numbered as in
    // this branch); the others their whole history, each on its own when
    // everyVersionAlone, else all in one read. No event twice.
    void ReadArchiveHistory(const CRepositoryFile& file, const CKRString& archivePath, const CKRString& archiveName,
                            bool everyVersionAlone, CSCMEventList& list);
};
