/*
 * Edits file records and their share lists in the cache, and puts the records back when writing
 * their repositories fails. A caller takes each record into the snapshot before changing it, then
 * has the snapshot write the repositories; a failed write leads back through the restore. The list
 * helpers first copy the entries or links they will act on, because the edits or callbacks that
 * follow can change the list being walked. Share lists hold full paths, which are looked up in a
 * branch to reach the records. Positions in these lists start at 1.
 */
#include "RepositoryCacheShareRecords.h"

#include "RepositoryCache.h"
#include "RepositoryCacheFrame.h"
#include "RepositoryCacheItems.h"

#include "KRStringList.h"
#include "RepositoryFile.h"
#include "RepositoryObj.h"

#include <algorithm>

namespace sharerecords
{
// A file taken twice would have its changed state stored second, and Restore, reading in order,
// would leave that state in place; hence the duplicate check.
void CFileRecordSnapshot::Take(CRepositoryFile* file)
{
    if (file == nullptr || std::find(m_files.begin(), m_files.end(), file) != m_files.end())
        return;
    m_files.push_back(file);
    file->WriteMembersToReqBuffer(m_snapshot);
}

void CFileRecordSnapshot::Restore()
{
    RewindSnapshot(m_snapshot);
    // The members lie one after another in the buffer, so this must follow the order in which Take
    // wrote them.
    for (CRepositoryFile* file : m_files)
        file->ReadMembersFromReqBuffer(m_snapshot);
}

bool CFileRecordSnapshot::WriteRepositories()
{
    std::vector<CRepositoryObj*> written;
    for (CRepositoryFile* file : m_files) {
        CRepositoryObj* repository = file->m_pParent;
        // Two files of one repository cause one write; a file without a repository is restored on
        // failure but causes none.
        if (repository == nullptr || std::find(written.begin(), written.end(), repository) != written.end())
            continue;
        if (!m_cache.m_database.WriteRepositoryObj(*repository, false, false)) {
            Restore();
            // The repository whose write failed is not in this list, so only the earlier ones are
            // written again, now with the restored members.
            for (CRepositoryObj* again : written)
                m_cache.m_database.WriteRepositoryObj(*again, false, false);
            return false;
        }
        written.push_back(repository);
    }
    return true;
}

void ClearSharedList(CRepositoryFile& file)
{
    const CKRStringList* list = file.GetSharedFileList();
    if (list == nullptr)
        return;
    std::vector<CKRString> entries;
    for (unsigned int i = 1; i <= list->GetCount(); ++i)
        entries.push_back(*list->GetStringAt(i));
    for (const CKRString& entry : entries)
        file.DeleteFromSharedFileList(entry);
}

void RemoveSharePath(CRepositoryCache& cache, CRepositoryFile& base, const CRepositoryFile& share,
                     const CKRString& path, uint32_t branchID)
{
    const CKRStringList* list = base.GetSharedFileList();
    std::vector<CKRString> naming;
    for (unsigned int i = 1; list != nullptr && i <= list->GetCount(); ++i) {
        const CKRString& entry = *list->GetStringAt(i);
        // An entry spelled differently from path still matches when it leads to the same record.
        if (entry.Compare(path) == 0 || cache.FindRepositoryFile(entry, branchID) == &share)
            naming.push_back(entry);
    }
    for (const CKRString& entry : naming)
        base.DeleteFromSharedFileList(entry);
    list = base.GetSharedFileList();
    // A missing list counts as empty, so the mark goes then too.
    if (list == nullptr || list->GetCount() == 0)
        base.m_nFlags &= ~CRepositoryFile::kShareBase;
}

void KeepOwnLinks(CRepositoryCache& cache, CRepositoryFile& base, const CKRString& basePath, uint32_t sourceID,
                  uint32_t targetID, const std::function<void(CRepositoryFile&)>& before)
{
    const CKRStringList* entries = base.GetSharedFileList();
    std::vector<CRepositoryFile*> kept;
    for (unsigned int i = 1; entries != nullptr && i <= entries->GetCount(); ++i) {
        const CKRString* entry = entries->GetStringAt(i);
        const CRepositoryFile* sourceLink = entry != nullptr ? cache.FindRepositoryFile(*entry, sourceID) : nullptr;
        if (sourceLink == nullptr || sourceLink->m_pParent == nullptr)
            continue;
        CRepositoryObj* repository =
            cache.FindRepositoryObjByArchiveBaseName(sourceLink->m_pParent->m_archiveBaseName, targetID);
        CRepositoryFile* link =
            repository != nullptr ? repository->m_files.FindRepositoryFileByArchiveName(base.GetArchiveName(), nullptr)
                                  : nullptr;
        // Different source entries can lead to the same link, which must be listed and updated
        // once.
        if (link != nullptr && (link->m_nFlags & CRepositoryFile::kShare) != 0 &&
            cacheitems::FirstSharedPath(*link).Compare(basePath) == 0 &&
            std::find(kept.begin(), kept.end(), link) == kept.end())
            kept.push_back(link);
    }
    // Only now may the old entries go, since the search above reads them.
    ClearSharedList(base);
    for (CRepositoryFile* link : kept) {
        base.AddToSharedFileList(FilePath(*link));
        // Must run before the two updates below, or a snapshot taken here would hold the new
        // details.
        before(*link);
        link->UpdateSharedDataFromBaseFile(base);
        link->SyncSharedCheckoutListWithBaseFileIfNeeded(base);
    }
    if (kept.empty())
        base.m_nFlags &= ~CRepositoryFile::kShareBase;
}

void ForEachShare(CRepositoryCache& cache, const CRepositoryFile& base, uint32_t branchID,
                  const std::function<void(CRepositoryFile&)>& each)
{
    const CKRStringList* list = base.GetSharedFileList();
    if (list == nullptr)
        return;
    std::vector<CKRString> paths;
    for (unsigned int i = 1; i <= list->GetCount(); ++i)
        paths.push_back(*list->GetStringAt(i));
    // Paths with no file in the branch are skipped.
    for (const CKRString& path : paths)
        if (CRepositoryFile* share = cache.FindRepositoryFile(path, branchID))
            each(*share);
}

bool DetachFile(CRepositoryFile& file)
{
    if (file.m_pParent == nullptr)
        return false;
    CRepositoryFileList& files = file.m_pParent->m_files;
    for (unsigned int i = 1; i <= files.GetCount(); ++i)
        if (files.FetchRepositoryFileAt(i) == &file) {
            files.RemoveItemsAt(1, i);
            return true;
        }
    return false;
}

CKRString WithoutTrailingSeparators(const CKRString& path)
{
    CKRString cut(path);
    // For example, "a/b//" becomes "a/b", and "/" becomes empty, where the emptiness test stops
    // the loop before it indexes.
    while (!cut.IsEmpty() && (cut[cut.GetLength() - 1] == '/' || cut[cut.GetLength() - 1] == '\\'))
        cut = cut.Left(static_cast<int>(cut.GetLength()) - 1);
    return cut;
}

CKRString FilePath(const CRepositoryFile& file)
{
    // Without a repository the result is '/' and the name.
    CKRString path = file.m_pParent != nullptr ? cacheitems::FullPath(*file.m_pParent) : CKRString();
    path += '/';
    path += file.m_name;
    return path;
}
}  // namespace sharerecords
