// Thumbnails of versions of a binary file, for a client: the file (a
// share: its base) is found in the cached tree, the versions chosen, and
// the archive hands out the thumbnails from its cache file or makes them.
// Both operations hold the branch read lock, also during the archive call.
#include "RepositoryCacheFileChanges.h"
#include "RepositoryCacheFrame.h"

#include "RepositoryCache.h"
#include "RepositoryCacheLock.h"

#include "KRStringList.h"
#include "RepositoryFile.h"
#include "SCMArchiveObjMgr.h"
#include "SCMConstants.h"
#include "SCMOptions.h"
#include "VKThumbnail.h"

#include <memory>

namespace
{
// Both operations below hand this text to their CCacheOperationFrame, so a change of the wording
// reaches both.
inline constexpr char GetThumbnailHistoryForFile_cszErrorText[] =
    "Unable to get thumbnail info from repository because ";
// Without a version list, the newest this many versions get thumbnails.
constexpr unsigned int kNewestVersions = 21;

// The version texts to ask the archive for (see GetThumbnailHistoryForFile).
void ChooseVersions(const CRepositoryFile& file, const CKRStringList* wanted, CKRStringList& out)
{
    const unsigned int count = file.m_versions.GetCount();
    for (unsigned int i = 1; i <= count; ++i) {
        const CSCMVersionInfo* version = file.m_versions.FetchSCMVersionInfoAt(i);
        // A null record adds nothing to out, not even an empty text, so later entries move up by
        // one against the version positions.
        if (version == nullptr)
            continue;
        // With a list, out follows the order of the file's versions, not that of the list. A
        // listed number the file does not have adds nothing, and an empty list leaves out empty.
        if (wanted != nullptr) {
            const CKRString local = CKRString::fromInt(version->m_nLocalVersion);
            for (unsigned int w = 1; w <= wanted->GetCount(); ++w)
                if (wanted->GetStringAt(w) != nullptr && wanted->GetStringAt(w)->Compare(local) == 0) {
                    out.AddStringToList(version->m_internalVersion);
                    // Stops at the first match, so a number listed twice is still asked for once.
                    break;
                }
        } else if (count <= kNewestVersions - 1 || i + kNewestVersions - 1 >= count) {
            // With 30 versions, i + 20 >= 30 holds from i = 10, which gives the 21 versions 10 to
            // 30. With 20 or fewer the first test takes them all, and with 21 the second one
            // already holds at i = 1.
            out.AddStringToList(version->m_internalVersion);
        } else {
            // Older versions leave an empty text as a placeholder, which keeps entry i of the list
            // at version i. With 30 versions, entries 1 to 9 are empty.
            out.AddStringToList(CKRString());
        }
    }
}

// The caller owns the result; both operations put it straight into a unique_ptr.
CSCMArchiveObjMgr* NewManager(const CRepositoryCache& cache)
{
    return new CSCMArchiveObjMgr(cache.m_databaseDirectory, cache.m_applicationDirectory, false, false);
}
}  // namespace

uint8_t CRepositoryCache::GetThumbnailHistoryForFile(const CKRString& path, unsigned int branchID,
                                                     CVKThumbnailList& out, const CSCMOptions& options,
                                                     const CKRStringList* versions)
{
    const CCacheOperationFrame frame(*this, GetThumbnailHistoryForFile_cszErrorText,
                                     "CRepositoryCache::GetThumbnailHistoryForFile");
    // The lambda works with int statuses and the result is narrowed here, so a status has to fit
    // into 0 to 255.
    return static_cast<uint8_t>(frame.Run([&]() -> int {
        CRepositoryCacheLock lock(this);
        if (!lock.GetBranchReadLock(branchID)) {
            frame.LogRefusal(CKRString(kCacheReadLockBusyText));
            return frame.LockRefused(lock);
        }
        // The pointer leads into the cached tree and is used up to the archive call, which is why
        // the lock object lives as long as the lambda.
        const CRepositoryFile* file = filechanges::ChangeTarget(*this, path, branchID);
        if (file == nullptr)
            return cachestatus::kNotFound;
        CKRStringList texts;
        ChooseVersions(*file, versions, texts);
        if (file->m_nFileType != eSCMFileTypeBinary) {
            // A file that is not binary gets one null entry per version, whatever the version list
            // says: with 3 versions and a list naming one, out still grows by 3.
            for (unsigned int i = 1; i <= file->m_versions.GetCount(); ++i)
                out.AddThumbnailToList(nullptr);
            return cachestatus::kOK;
        }
        CKRString archiveDirectory;
        file->BuildArchivePathString(archiveDirectory);
        std::unique_ptr<CSCMArchiveObjMgr> manager(NewManager(*this));
        manager->getFileThumbnails(archiveDirectory, file->GetArchiveName(), texts, out, options.m_nThumbnailsX,
                                   options.m_nThumbnailsY, options.m_nThumbnailsCompressionLevel, true);
        return cachestatus::kOK;
    }));
}

uint8_t CRepositoryCache::GetThumbnailForFile(const CKRString& path, const CKRString& version, unsigned int branchID,
                                              CVKThumbnail& out, const CSCMOptions& options)
{
    const CCacheOperationFrame frame(*this, GetThumbnailHistoryForFile_cszErrorText,
                                     "CRepositoryCache::GetThumbnailForFile");
    return static_cast<uint8_t>(frame.Run([&]() -> int {
        CRepositoryCacheLock lock(this);
        if (!lock.GetBranchReadLock(branchID))
            return frame.LockRefused(lock);
        const CRepositoryFile* file = filechanges::ChangeTarget(*this, path, branchID);
        if (file == nullptr)
            return cachestatus::kNotFound;
        // This case also ends with kOK, so a caller learns from the empty data, not from the
        // status, that there is no thumbnail. Clearing out keeps values of an earlier use from
        // being taken for an answer.
        if (file->m_nFileType != eSCMFileTypeBinary) {
            out.m_nFirstAttribute = 0;
            out.m_nSecondAttribute = 0;
            out.SetThumbData(nullptr, 0);
            return cachestatus::kOK;
        }
        CKRString internalVersion;
        // The client names a local version while the archive is asked by internal version, so the
        // text goes through the file's version list first.
        file->m_versions.GetInternalVersionForLocalVersion(version, internalVersion, nullptr);
        CKRString archiveDirectory;
        file->BuildArchivePathString(archiveDirectory);
        std::unique_ptr<CSCMArchiveObjMgr> manager(NewManager(*this));
        manager->getFileThumbnail(archiveDirectory, file->GetArchiveName(), internalVersion, out,
                                  options.m_nThumbnailsX, options.m_nThumbnailsY,
                                  options.m_nThumbnailsCompressionLevel, true);
        return cachestatus::kOK;
    }));
}
