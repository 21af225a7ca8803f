// The label list of the cache: every label name applied anywhere in the
// mainline, kept sorted with names unique ignoring case and written whole
// to "_lbls.rpo" for each new label, and for each label whose last files a
// destroy took out of the archive. Guarded by the label mutex alone,
// taken last, so that a caller may hold any cache or branch lock.
#include "RepositoryCache.h"

#include "RepositoryCacheFrame.h"

#include "KRDirectoryList.h"
#include "KRFileSystem.h"
#include "KRMutex.h"
#include "KRStringList.h"
#include "SCMArchiveObjMgr.h"
#include "SCMLabel.h"

#include <memory>
#include <string>
#include <unordered_set>

namespace
{
constexpr unsigned int kLabelNameChars = 255;
constexpr unsigned int kWaitForEver = 0xFFFFFFFF;

// The form under which label names that differ only in case meet.
std::string Folded(const CKRString& name)
{
    CKRString folded(name);
    folded.MakeLower();
    return folded.GetSafeStringPtr();
}

bool IsArchiveDirectoryName(const CKRString& name)
{
    return name.Compare("workDir", false) != 0 && name.Compare("lockDir", false) != 0 && !name.InStr("~");
}

// Takes out of wanted (folded names) every label that an archived file of
// the mainline at directory carries, stopping once none is left. False
// when an archive directory or an information file could not be read.
bool StrikeLabelsCarried(const CKRString& directory, std::unordered_set<std::string>& wanted)
{
    CKRStringList directories;
    if (!GetDirListForDirectory(directory, directories))
        return false;
    CSCMArchiveObjMgr manager(directory, CKRString(), false, false);
    for (unsigned int d = 1; d <= directories.GetCount() && !wanted.empty(); ++d) {
        const CKRString& name = *directories.GetStringAt(d);
        CKRString data(directory);
        data += "/";
        data += name;
        data += "/data";
        if (!IsArchiveDirectoryName(name) || !kr_isdir(data, 'e'))
            continue;
        CKRString archiveDirectory("/");
        archiveDirectory += name;
        archiveDirectory += "/data";
        CKRStringList files;
        if (manager.getListOfArchiveFilenames(archiveDirectory, files, CSCMArchiveObjMgr::kListArchivedFiles) != 0)
            return false;
        for (unsigned int f = 1; f <= files.GetCount() && !wanted.empty(); ++f) {
            const CKRStringList* carried = manager.getLabels(archiveDirectory, *files.GetStringAt(f));
            if (carried == nullptr)
                return false;
            for (unsigned int l = 1; l <= carried->GetCount(); ++l)
                if (const CKRString* label = carried->GetStringAt(l))
                    wanted.erase(Folded(*label));
        }
    }
    return true;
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
        if (!m_labels.GetNextLabelID(recordID))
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

void CRepositoryCache::UnregisterLabelsNoFileCarries(const CKRStringList& labels)
{
    const CCacheOperationFrame frame(*this, UnregisterLabels_cszErrorText,
                                     "CRepositoryCache::UnregisterLabelsNoFileCarries");
    frame.RunUnchecked([&]() -> int {
        CKRMutexMgr mutex(&m_labelMutex, true);
        if (!mutex.GetLock(kWaitForEver)) {
            frame.LogRefusal(CKRString("the list was locked."));
            return 0;
        }
        std::unordered_set<std::string> wanted;
        for (unsigned int i = 1; i <= labels.GetCount(); ++i)
            if (const CKRString* label = labels.GetStringAt(i); label != nullptr && m_labels.FindSCMLabel(*label))
                wanted.insert(Folded(*label));
        if (wanted.empty() || !StrikeLabelsCarried(m_databaseDirectory, wanted))
            return 0;
        bool removed = false;
        for (unsigned int i = m_labels.GetCount(); i >= 1; --i) {
            CSCMLabel* label = m_labels.FetchSCMLabelAt(i);
            if (label == nullptr || wanted.count(Folded(label->m_strName)) == 0)
                continue;
            m_labels.RemoveItemsAt(1, i);
            delete label;
            removed = true;
        }
        if (removed) {
            m_database.WriteLabelList(m_labels);
            UpdateCacheTimeStamp(kWholeCacheID);
        }
        return 0;
    });
}
