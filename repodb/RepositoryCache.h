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
#pragma once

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
#include "SCMLabel.h"
#include "VKDateTime.h"

#include <atomic>
#include <cstdint>

class CSCMUserSession;

class CRepositoryCache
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
    virtual ~CRepositoryCache();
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

    // --- log ---

    // Passes level, text, code, the mainline name and extra to the log sink.
    void LogMessage(int level, const CKRString& text, long code, const CKRString& extra) const;
    // Logs prefix followed directly by reason, with an empty extra text.
    void LogMessage(int level, const CKRString& prefix, const CKRString& reason, long code) const;

    bool IsInitialized() const { return m_bInitialized; }
    // Gives root the cache's case-sensitivity (m_bCaseSensitiveNames): its
    // flag bit and the name comparison of its file and sub-repository lists.
    void ApplyCaseSensitivity(CRepositoryObj& root) const;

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

private:
    // The base branch's tree and the global list, with the global list as
    // the base read's counterpart when it could not be read itself.
    bool LoadBaseBranch(CSCMBranch& branch, bool& globalListRead, CKRReqBuffer& buffer);
    // One other branch's tree into the branch roots; false only when the
    // root cannot be added (which ends the load).
    bool LoadOtherBranch(CSCMBranch& branch, bool globalListRead, CKRReqBuffer& buffer);
};
