// The label list of the cache: every label name applied anywhere in the
// mainline, kept sorted with names unique ignoring case and written whole
// to "_lbls.rpo" for each new label. Guarded by the label mutex alone,
// taken last, so that a caller may hold any cache or branch lock.
#include "RepositoryCache.h"

#include "RepositoryCacheFrame.h"

#include "KRMutex.h"
#include "SCMLabel.h"

#include <memory>

namespace
{
constexpr unsigned int kLabelNameChars = 255;
constexpr unsigned int kWaitForEver = 0xFFFFFFFF;

// The next free record id of labels. A list read from "_lbls.rpo" has not
// counted its ids yet: counting puts it in record-id order, so it goes
// back into name order afterwards (its sorted inserts rely on that).
bool NextLabelID(CSCMLabelList& labels, uint32_t& recordID)
{
    if (labels.m_nNextRecordID == kNewDBRecordID) {
        const int32_t key = labels.m_nPrimarySortKey;
        const bool counted = labels.InitializeNextAvailableRecID();
        labels.m_nPrimarySortKey = key;
        labels.USortedList::Sort();
        if (!counted)
            return false;
    }
    return labels.GetNextAvailableRecordID(recordID);
}
}  // namespace

uint8_t CRepositoryCache::GetSCMLabelList(CSCMLabelList& list)
{
    const CCacheOperationFrame frame(*this, GetSCMLabelList_cszErrorText, "CRepositoryCache::GetSCMLabelList");
    return static_cast<uint8_t>(frame.Run([&]() -> int {
        CKRMutexMgr mutex(&m_labelMutex, true);
        if (!mutex.GetLock(kWaitForEver)) {
            frame.LogRefusal(CKRString("the list was locked."));
            return cachestatus::kDatabaseError;
        }
        list.CopyFrom(m_labels);
        return cachestatus::kOK;
    }));
}

bool CRepositoryCache::FindSCMLabelPrivate(const CKRString& name)
{
    const CCacheOperationFrame frame(*this, FindSCMLabelPrivate_cszErrorText, "CRepositoryCache::FindSCMLabelPrivate");
    return frame.RunUnchecked([&]() -> int {
        CKRMutexMgr mutex(&m_labelMutex, true);
        if (!mutex.GetLock(kWaitForEver)) {
            frame.LogRefusal(CKRString("the list was locked."));
            return 0;
        }
        return m_labels.FindSCMLabel(name) != nullptr ? 1 : 0;
    }) == 1;
}

bool CRepositoryCache::AddSCMLabelToCacheAndWriteToDb(const CKRString& name, const CKRString& author,
                                                      const CVKDateTime& date)
{
    const CCacheOperationFrame frame(*this, AddSCMLabelToCacheAndWriteToDb_cszErrorText,
                                     "CRepositoryCache::AddSCMLabelToCacheAndWriteToDb");
    return frame.RunUnchecked([&]() -> int {
        CKRMutexMgr mutex(&m_labelMutex, true);
        if (!mutex.GetLock(kWaitForEver)) {
            frame.LogRefusal(CKRString("the list was locked."));
            return 0;
        }
        if (m_labels.FindSCMLabel(name) != nullptr)
            return 0;
        uint32_t recordID = 0;
        if (!NextLabelID(m_labels, recordID))
            return 0;
        auto label = std::make_unique<CSCMLabel>();
        label->m_nDBRecordID = recordID;
        label->m_strName = name;
        label->m_strName.TruncateAfterChar(kLabelNameChars);
        label->m_strComment = author;
        label->m_dtDate = date;
        if (!m_labels.AddSCMLabelToList(label.get(), true))
            return 0;
        label.release();
        // A failed write keeps the label listed; the next write stores it.
        m_database.WriteLabelList(m_labels);
        UpdateCacheTimeStamp(kWholeCacheID);
        return 1;
    }) == 1;
}
