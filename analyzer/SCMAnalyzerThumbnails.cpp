// The thumbnail cache check of CSCMAnalyzer: every thumbnail cache file of
// a mainline parsed, files, thumbnails and bytes totalled, unreadable
// cache files counted and, in repair, discarded (a cache is rebuilt from
// the archive on demand, so nothing is lost).
//
// Choice made here: a cache file that repair could not delete is worded
// "it will be discarded" and counted unresolved.
#include "SCMAnalyzer.h"

#include "KRFileSystem.h"
#include "KRStringList.h"
#include "SCMArchiveObjMgr.h"

#include <climits>

namespace {

void AddSaturating(int32_t& total, int64_t amount)
{
    const int64_t sum = int64_t{total} + amount;
    total = sum > INT32_MAX ? INT32_MAX : static_cast<int32_t>(sum);
}

}  // namespace

int CSCMAnalyzer::CheckArchiveThumbnailFilesInRepoDb()
{
    m_nThumbnailBytes = 0;
    m_nThumbnailCacheFiles = 0;
    m_nThumbnailCount = 0;
    CKRStringList directories;
    if (!GetListOfArchiveDirsInRepoDbDir(m_strDBDirectory, directories))
        return 0;
    int cancelState = 0;
    for (unsigned int i = 1; i <= directories.GetCount() && cancelState == 0; ++i) {
        CKRString thumbDirectory(m_strDBDirectory);
        thumbDirectory += "/";
        thumbDirectory += *directories.GetStringAt(i);
        // Cache files behind a folder that is a link lie outside: none is
        // read or discarded. (The lister passes archive folders that are
        // links over.)
        if (ReportSymbolicLink(CKRString(thumbDirectory) += "/data"))
            continue;
        thumbDirectory += "/data/thumb";
        if (ReportSymbolicLink(thumbDirectory))
            continue;
        CKRStringList caches;
        GetListOfThumbnailFilesInDir(thumbDirectory, caches);
        for (unsigned int j = 1; j <= caches.GetCount() && cancelState == 0; ++j) {
            CKRString path(thumbDirectory);
            path += "/";
            path += *caches.GetStringAt(j);
            AddSaturating(m_nThumbnailCacheFiles, 1);
            CKRStringList thumbnails;
            const int result =
                CSCMArchiveObjMgr::analyzeThumbnailCacheFile(path, CSCMArchiveObjMgr::eAnalyzeArchiveOnly, thumbnails);
            CKRString text;
            if (result < 1) {
                ++m_nThumbnailCacheProblems;
                text = "   ** error: ";
                text += result;
                if (m_bRepair && kr_remove(path)) {
                    text += " parsing cache file - it was discarded";
                } else {
                    text += " parsing cache file - it will be discarded";
                    if (m_bRepair)
                        ++m_nUnresolvedProblems;
                }
                text += "\n     [";
                text += path;
                text += "]";
            } else {
                AddSaturating(m_nThumbnailCount, thumbnails.GetCount());
                AddSaturating(m_nThumbnailBytes, result);
            }
            cancelState = UpdateReport(text, false);
        }
    }
    return cancelState;
}

void CSCMAnalyzer::ReportThumbnailCacheScan()
{
    if (CheckArchiveThumbnailFilesInRepoDb() == 1) {
        CKRString canceled("  - scan of thumbnail cache canceled.");
        UpdateReport(canceled, true);
    }
    CKRString totals("  - Analyzed ");
    totals += m_nThumbnailCacheFiles;
    totals += " thumbnail cache files with ";
    totals += m_nThumbnailCount;
    totals += " thumbnails totaling ";
    totals += m_nThumbnailBytes / 1024;
    totals += "KB";
    UpdateReport(totals, false);
}
