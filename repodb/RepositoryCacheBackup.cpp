// CRepositoryCache: the backup read-only lock, the branch names of shadow
// folder stubs, and the hooks through which the cache would hand work to a
// maintenance thread (none runs in this system: the hooks do nothing and
// automatic merging is never offered).
#include "RepositoryCache.h"
#include "RepositoryCacheLock.h"

#include "AutoMergeNotification.h"
#include "KRLogFront.h"
#include "ShadowFolder.h"

namespace
{
// Obtaining and releasing must use the same bit, or a release would find nothing to clear and
// report false.
constexpr uint32_t kBackupReadOnlyBit = 0x1;
}  // namespace

// Puts the mainline's name after the text, for log lines such as "Database locked for mainline: "
// followed by the name.
CKRString CRepositoryCache::WithMainline(const char* text) const
{
    CKRString line(text);
    line += m_mainlineName;
    return line;
}

// ---- the holder's two backup requests ------------------------------------------------------

bool CRepositoryCacheLock::GetDatabaseBackupLock(const CKRString& holder, uint32_t bit)
{
    // A zero bit is refused before the write lock is taken: it would pass the test below as free
    // and be reported as set with the mask unchanged.
    if (bit == 0 || !GetCacheWriteLock())
        return false;
    // If the bit is set already, the first holder's name stays and the caller gets false.
    const bool set = (m_pCache->m_nBackupLockMask & bit) == 0;
    if (set) {
        m_pCache->m_nBackupLockMask |= bit;
        m_pCache->m_backupLockHolder = holder;
    }
    // The write lock guards only the change itself. The backup lock lives on in the mask until the
    // bit is cleared.
    ReleaseWriteLock();
    return set;
}

bool CRepositoryCacheLock::ReleaseDatabaseBackupLock(const CKRString&, uint32_t bit)
{
    // A lock object that holds the read lock is turned away here and does not try to go from
    // reading to writing.
    if (m_pCache == nullptr || m_bReadLockHeld)
        return false;
    // The backup bits refuse every writer; this one must get in.
    if (!TakeCacheWriteLock(false))
        return false;
    // True only if this call cleared the bit. With mask 0x1 and bit 0x1 the mask becomes 0 and the
    // holder's name is emptied with it; a bit that was not set leaves both alone.
    const bool cleared = (m_pCache->m_nBackupLockMask & bit) != 0;
    if (cleared) {
        m_pCache->m_nBackupLockMask &= ~bit;
        m_pCache->m_backupLockHolder.Empty();
    }
    ReleaseWriteLock();
    return cleared;
}

// ---- the cache's backup operations ------------------------------------------------------------

bool CRepositoryCache::ChangeBackupLock(const CKRString& holder, bool log, bool obtain)
{
    // No exception reaches the caller: it is logged under the name of the public operation that
    // was asked for, and the answer is false.
    try {
        CRepositoryCacheLock lock(this);
        const bool changed = obtain ? lock.GetDatabaseBackupLock(holder, kBackupReadOnlyBit)
                                    : lock.ReleaseDatabaseBackupLock(holder, kBackupReadOnlyBit);
        // Only a real change is logged. False therefore covers a refused cache lock as well as a
        // bit that already had the wanted state.
        if (changed && log)
            LogMessage(8, WithMainline(obtain ? "Database locked for mainline: " : "Database lock released for mainline: "),
                       1, holder);
        return changed;
    } catch (...) {
        LogMessageForException(1,
                               obtain ? "CRepositoryCache::ObtainDatabaseReadOnlyLockForBackup"
                                      : "CRepositoryCache::ReleaseDatabaseReadOnlyLockForBackup",
                               0, nullptr, nullptr);
        return false;
    }
}

bool CRepositoryCache::ObtainDatabaseReadOnlyLockForBackup(const CKRString& holder, bool log)
{
    return ChangeBackupLock(holder, log, true);
}

bool CRepositoryCache::ReleaseDatabaseReadOnlyLockForBackup(const CKRString& holder, bool log)
{
    return ChangeBackupLock(holder, log, false);
}

bool CRepositoryCache::IsDatabaseReadOnlyLockedForBackup(CKRString& holder)
{
    try {
        // Emptied first, so that a false answer does not leave an old name with the caller.
        holder.Empty();
        CRepositoryCacheLock lock(this);
        // The mask and the holder are read under one read lock, so they belong together. A refused
        // read lock also gives false, which is then no proof that the database is unlocked.
        if (!lock.GetCacheReadLock() || m_nBackupLockMask == 0)
            return false;
        holder = m_backupLockHolder;
        return true;
    } catch (...) {
        LogMessageForException(1, "CRepositoryCache::IsDatabaseReadOnlyLockedForBackup", 0, nullptr, nullptr);
        return false;
    }
}

// ---- shadow folders ----------------------------------------------------------------------------

void CRepositoryCache::LookupBranchNamesForShadowFolderStubs(CShadowFolderStubList* stubs)
{
    // Fills in names only for stubs under this cache's mainline; stubs of other mainlines in the
    // same list are passed over unchanged.
    if (stubs == nullptr)
        return;
    try {
        const CKRString prefix("Unable to look-up branch name for shadow folder because ");
        CRepositoryCacheLock lock(this);
        // Tested before the read lock is asked for, so that an uninitialized cache gets its own
        // message and not the one about a busy server.
        if (!m_bInitialized) {
            LogMessage(2, prefix, CKRString("CRepositoryCache is not initialized."), 0);
            return;
        }
        if (!lock.GetCacheReadLock()) {
            LogMessage(2, prefix, CKRString("Server busy. Unable to obtain a repository cache read lock."), 0);
            return;
        }
        const unsigned int nameLength = m_mainlineName.GetLength();
        for (unsigned int i = 1; i <= stubs->GetCount(); ++i) {
            CShadowFolderStub* stub = stubs->FetchNonConstShadowFolderStubAt(i);
            if (stub == nullptr || !stub->m_strRepositoryPath.BeginsWith(m_mainlineName, true))
                continue;
            const CKRString& path = stub->m_strRepositoryPath;
            // A matching beginning is not enough. With mainline "Main", the path "Main" passes by
            // its length and "Main/src" by the slash at index 4, while "Mainline/src" has an 'l'
            // there and is skipped.
            if (path.GetLength() != nameLength && path.GetSafeStringPtr()[nameLength] != '/')
                continue;
            const auto* branch = static_cast<const CSCMBranch*>(m_branchList.FindItemByRecordID(stub->m_nBranchID));
            stub->m_strBranchName = branch != nullptr ? branch->m_strName : CKRString("???");
        }
    } catch (...) {
        // Stubs named before the exception keep their names; the rest stay as they were.
        LogMessageForException(1, "CRepositoryCache::LookupBranchNamesForShadowFolderStubs", 0, nullptr, nullptr);
    }
}

// ---- maintenance hooks ----------------------------------------------------------------------------

void CRepositoryCache::AddShadowNotificationToMaintThreadQueue(eShadowNotification, const CKRString&, uint32_t,
                                                              uint32_t, const CKRString&)
{
}

void CRepositoryCache::TriggerMaintThreadProcessingOfShadowNotifications() {}

void CRepositoryCache::TriggerMaintThreadProcessingOfAutoMerge() {}

// The caller must not use the notification after this call. Null is allowed, since delete ignores
// it.
void CRepositoryCache::AddMergeNotificationToList(CStartAutoMergeNotification* notification)
{
    // The cache takes the notification over; with no thread to run it, it
    // goes at once.
    delete notification;
}

void CRepositoryCache::SetDoNotUseGuiffy() {}

// The answer does not depend on the setter above, which stores nothing.
bool CRepositoryCache::GetUseGuiffy()
{
    return false;
}
