// Operations on the repository object files of a tree: writing a
// repository (and its subtree), rolling it back to what is on disk, and
// removing it (with its archive directory once no branch uses it). Under a
// write scope of the calling thread (RepositoryObjWriteScope.h) a write is
// noted there after the naming and ordering, and written by its flush.
#include "RepositoryDatabase.h"

#include "RepositoryFileFrame.h"
#include "RepositoryObjWriteScope.h"

#include "KRFile.h"
#include "KRFileSystem.h"
#include "KRLogFront.h"
#include "RepositoryFile.h"
#include "RepositoryObj.h"

namespace {

void LogException(const char* name)
{
    LogMessageForException(1, name, 0, nullptr, nullptr);
}

// Both lists in name order, as the file stores them. A list that is in
// order already (the usual case: entries are inserted in their places) is
// only checked, one comparison per entry; the file list's order is checked
// by the write itself as it goes through the files.
void OrderListsByName(CRepositoryObj& obj)
{
    obj.m_files.m_nPrimaryKey = 1;
    obj.m_files.m_nPrimaryDirection = 1;
    if (!obj.m_subRepositories.IsInOrder())
        obj.m_subRepositories.Sort();
}

// Removes the savepoint of the removed file at path and what a cut
// replacement left of it: nothing of a removed repository is kept.
void RemoveSavepoint(const CKRString& path, const char* suffix)
{
    const CKRString savepoint = RepositoryFileFrame::Sibling(path, suffix);
    kr_remove(savepoint);
    CKRFile::CutSavepoint cut;
    for (int left = 0; left < 2 && CKRFile::FindCutSavepoint(path, savepoint, cut); ++left) {
        cut.replaced = false;  // removed, never put in place
        CKRString reason;
        if (!CKRFile::FinishCutSavepoint(cut, reason))
            break;
    }
}

}  // namespace

bool CRepositoryDatabase::WriteRepositoryObj(CRepositoryObj& obj, bool recursive, bool dropRemoved)
{
    if (!CheckWritable())
        return false;
    // An object whose file could not be read holds nothing of it: its file
    // and everything below it stay as they are.
    if (obj.m_nLoadStatus == CRepositoryObj::kUnreadable)
        return true;
    try {
        if (!PrepareObjForWrite(obj, dropRemoved))
            return false;
        CRepositoryObjWriteScope* deferred = CRepositoryObjWriteScope::For(*this);
        if (deferred != nullptr ? !deferred->NoteObject(obj) : !WriteObjFileNow(obj, m_bKeepUnchangedObjFiles))
            return false;
        if (!recursive)
            return true;
        const bool globalList = obj.m_nBranchID == CRepositoryObj::kGlobalRepositoryListBranch;
        for (unsigned int i = 1; i <= obj.m_subRepositories.GetCount(); ++i) {
            CRepositoryObj* sub = obj.m_subRepositories.FetchRepositoryObjAt(i);
            if (globalList && sub->m_nDBRecordID != 0xFFFFFFFF)
                continue;
            if (!WriteRepositoryObj(*sub, true, dropRemoved))
                return false;
        }
        return true;
    } catch (...) {
        LogException("CRepositoryDatabase::WriteRepositoryObj");
        return false;
    }
}

bool CRepositoryDatabase::PrepareObjForWrite(CRepositoryObj& obj, bool dropRemoved)
{
    // Naming writes the unique-name file, which no noted object file waits
    // for: it needs no flush of a write scope first.
    const CRepositoryObjWriteScope::SyncPointsHeld naming(*this);
    CRepositoryObjList& subs = obj.m_subRepositories;
    for (unsigned int i = 1; i <= subs.GetCount();) {
        CRepositoryObj* sub = subs.FetchRepositoryObjAt(i);
        if (dropRemoved && sub->m_nLoadStatus == CRepositoryObj::kNotLoaded) {
            subs.RemoveItemsAt(1, i);
            delete sub;
            continue;
        }
        if (sub->m_nBranchID != obj.m_nBranchID) {
            CKRString path;
            obj.BuildRepositoryPathString(path, true);
            CKRString text("Repository database file error, branch id is inconsistent: ");
            text += path;
            text += "[";
            text += sub->m_name;
            text += "]";
            LogMessage(1, text.GetSafeStringPtr(), 0, nullptr, nullptr);
            return false;
        }
        // A sub-repository that cannot be named now stays unnamed; it is
        // named when it is written itself.
        if (sub->m_archiveBaseName.IsEmpty())
            GetUniqueRepositoryObjDirectoryName(sub->m_archiveBaseName);
        ++i;
    }
    // The lists are put in name order as the file is written
    // (WriteObjFileNow), not here: under a write scope this runs once per
    // changed file, and checking the order of a large list each time made
    // the work grow with the square of its files. Whoever renames an entry
    // re-sorts its list, so lookups by name do not wait for the write.
    return obj.m_archiveBaseName.IsEmpty() ? GetUniqueRepositoryObjDirectoryName(obj.m_archiveBaseName) : true;
}

bool CRepositoryDatabase::WriteObjFileNow(CRepositoryObj& obj, bool keepWhenSame)
{
    if (!CheckWritable())
        return false;
    OrderListsByName(obj);
    CKRString path;
    if (!BuildFullRepoObjDBFileName(obj, ".rpo", path) ||
        !WriteRepositoryObjFile(path, obj, m_bAllowOldFormat, true, keepWhenSame))
        return false;
    KeepArchiveDirListingInStep(obj, true);
    return true;
}

bool CRepositoryDatabase::StageObjFileNow(CRepositoryObj& obj, const CKRString& path, const CKRString& staged,
                                          SStagedObjFile& result)
{
    OrderListsByName(obj);
    return StageRepositoryObjFile(path, staged, obj, m_bAllowOldFormat, result);
}

bool CRepositoryDatabase::PutStagedObjFileInPlace(CRepositoryObj& obj, const CKRString& path, const CKRString& staged,
                                                  const SStagedObjFile& file, bool& savepointKept)
{
    if (!RepositoryFileFrame::PutStagedInPlace(path, staged, file.length, file.version, file.crc, false,
                                               &savepointKept))
        return false;
    obj.m_nFileChecksum = file.crc;
    KeepArchiveDirListingInStep(obj, true);
    return true;
}

bool CRepositoryDatabase::WriteRepositoryObjArray(const LArray& objects)
{
    for (unsigned int i = 1; i <= objects.GetCount(); ++i) {
        CRepositoryObj* obj = nullptr;
        if (!objects.FetchItemAt(i, &obj) || obj == nullptr || !WriteRepositoryObj(*obj, false, false))
            return false;
    }
    return true;
}

bool CRepositoryDatabase::WriteRepositoryFile(CRepositoryFile& file)
{
    if (!CheckInitialized())
        return false;
    return file.m_pParent != nullptr && WriteRepositoryObj(*file.m_pParent, false, false);
}

bool CRepositoryDatabase::RollbackRepositoryObj(CRepositoryObj& obj, bool fromSavepoint)
{
    if (fromSavepoint ? !CheckWritable() : !CheckInitialized())
        return false;
    if (CRepositoryObjWriteScope* deferred = CRepositoryObjWriteScope::For(*this))
        return deferred->RollBack(obj, fromSavepoint);
    return RollbackRepositoryObjNow(obj, fromSavepoint);
}

bool CRepositoryDatabase::RollbackRepositoryObjNow(CRepositoryObj& obj, bool fromSavepoint)
{
    try {
        CKRString path;
        if (!BuildFullRepoObjDBFileName(obj, ".rpo", path))
            return false;
        if (fromSavepoint) {
            // A savepoint left waiting by the last write is the state the
            // rollback goes back to: it takes the savepoint's name first.
            CKRFile savepoint(RepositoryFileFrame::Sibling(path, ".rp~"));
            CKRFile::CutSavepoint cut;
            CKRString reason;
            if ((CKRFile::FindCutSavepoint(path, savepoint.GetFileName(), cut) &&
                 !CKRFile::FinishCutSavepoint(cut, reason)) ||
                !savepoint.Exists() || !savepoint.Rename(path, true))
                return false;
        }
        return ReadRepositoryObjFile(path, obj, false, true, true, nullptr);
    } catch (...) {
        LogException("CRepositoryDatabase::RollbackRepositoryObj");
        return false;
    }
}

bool CRepositoryDatabase::RemoveRepositoryObj(CRepositoryObj& obj, bool recursive, void (*progress)(void*))
{
    if (!CheckWritable())
        return false;
    CRepositoryObjWriteScope::BeforeOtherAccess();
    try {
        CKRString path;
        if (!BuildFullRepoObjDBFileName(obj, ".rpo", path))
            return false;  // a stored name that is no plain directory name is never removed
        CKRFile file(path);
        const bool removed = file.Remove();
        if (!removed) {
            LogFileErrorMsg(3, file);
        } else {
            KeepArchiveDirListingInStep(obj, false);
            RemoveSavepoint(path, ".rp~");
            kr_remove(RepositoryFileFrame::Sibling(path, "_event.rpo"));
            RemoveSavepoint(RepositoryFileFrame::Sibling(path, "_event.rpo"), ".rp~");
        }
        RemoveArchiveDirIfEmpty(m_mainlineDirectory, obj.m_archiveBaseName);
        if (!removed)
            return false;
        if (!recursive)
            return true;
        for (unsigned int i = 1; i <= obj.m_subRepositories.GetCount(); ++i) {
            CRepositoryObj* sub = obj.m_subRepositories.FetchRepositoryObjAt(i);
            if (progress != nullptr)
                progress(sub);
            if (!RemoveRepositoryObj(*sub, true, progress))
                return false;
        }
        return true;
    } catch (...) {
        LogException("CRepositoryDatabase::RemoveRepositoryObj");
        return false;
    }
}
