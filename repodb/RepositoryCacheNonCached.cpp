// Lookups in branches that are not in the cache, straight from their
// repository object files (one level at a time, reading only the files on
// the path); the update of a file in such a branch; and keeping the global
// repository list in step when a repository is destroyed.
#include "RepositoryCache.h"

#include "KRLogFront.h"
#include "KRStringList.h"
#include "RepositoryFile.h"
#include "SCMEventList.h"

#include <cstring>
#include <memory>

namespace
{
// Entries with this record id are not counted as renamed ones in
// RemoveGlobalEntryOfDestroyedRepository.
constexpr uint32_t kNewRecordID = 0xFFFFFFFF;
// Shares of shares followed before a base is given up (a stored share list
// that leads back to itself ends here).
constexpr unsigned int kMaxShareDepth = 8;

const unsigned char* Bytes(const CKRString& text)
{
    return reinterpret_cast<const unsigned char*>(text.GetSafeStringPtr());
}

// The text after its first `bytes` bytes.
CKRString Tail(const CKRString& text, unsigned int bytes)
{
    // Stops the pointer below from being moved past the end of the text.
    if (bytes >= text.GetLength())
        return CKRString();
    return CKRString(CKRString::kConstructUTF8, text.GetSafeStringPtr() + bytes);
}

// When path begins with key followed by '/', the path after that '/'.
bool RestBelow(const CKRString& path, const CKRString& key, bool ignoreCase, CKRString& rest)
{
    // The slash test makes the match end at a component boundary. For key "lib", "lib/x" gives
    // rest "x", while "library/x" fails because the character after the key is 'r'. An empty key
    // never matches.
    if (key.IsEmpty() || !path.BeginsWith(key, ignoreCase) || path[key.GetLength()] != '/')
        return false;
    rest = Tail(path, key.GetLength() + 1);
    // "lib/" has nothing below the key and counts as no match, although rest has been overwritten
    // by then.
    return !rest.IsEmpty();
}

// The first component of path (up to its first '/').
CKRString FirstComponent(const CKRString& path)
{
    const char* text = path.GetSafeStringPtr();
    const char* slash = std::strchr(text, '/');
    if (slash == nullptr)
        return path;
    return CKRString(CKRString::kConstructUTF8, text, static_cast<unsigned int>(slash - text));
}

bool HasSlash(const CKRString& text)
{
    return std::strchr(text.GetSafeStringPtr(), '/') != nullptr;
}
}  // namespace

// ---- lookups ------------------------------------------------------------------------------

CRepositoryFile* CRepositoryCache::FindNonCachedRepositoryFile(const CKRString& path, const CSCMBranch& branch,
                                                               bool withEvents)
{
    CRepositoryFile* file = nullptr;
    // The bool result is dropped because it does not say that a file was found: a path that names
    // a repository also makes the walk return true, with file still null. The pointer is the
    // answer, and the caller owns the copy it points to.
    FindNonCachedRepositoryFileOrObjStub(path, branch, withEvents, false, &file, nullptr, nullptr);
    return file;
}

CRepositoryObjStub* CRepositoryCache::FindNonCachedRepositoryObjStub(const CKRString& path, const CSCMBranch& branch,
                                                                     bool withEvents)
{
    CRepositoryObjStub* stub = nullptr;
    // The stub is a new object that the caller has to delete; IsRepositoryPathInUse does so
    // through a unique_ptr.
    FindNonCachedRepositoryFileOrObjStub(path, branch, withEvents, false, nullptr, &stub, nullptr);
    return stub;
}

CRepositoryFile* CRepositoryCache::FindNonCachedRepositoryFileWithPathUsingArchiveNames(const CKRString& path,
                                                                                       const CSCMBranch& branch,
                                                                                       bool withEvents)
{
    CRepositoryFile* file = nullptr;
    // With archiveNames set, each component is compared with archive names, exactly and with
    // regard to case.
    FindNonCachedRepositoryFileOrObjStub(path, branch, withEvents, true, &file, nullptr, nullptr);
    return file;
}

CRepositoryObjStub* CRepositoryCache::FindNonCachedRepositoryObjStubWithPathUsingArchiveNames(
    const CKRString& path, const CSCMBranch& branch, bool withEvents)
{
    CRepositoryObjStub* stub = nullptr;
    FindNonCachedRepositoryFileOrObjStub(path, branch, withEvents, true, nullptr, &stub, nullptr);
    return stub;
}

bool CRepositoryCache::FindNonCachedRepositoryFileOrObjStub(const CKRString& path, const CSCMBranch& branch,
                                                            bool withEvents, bool archiveNames,
                                                            CRepositoryFile** file, CRepositoryObjStub** stub,
                                                            CRepositoryObj* current)
{
    // Depth 0 starts the count of shares followed; only CopyNonCachedFile raises it, when it walks
    // to the base of a share.
    return WalkNonCachedBranch(path, branch, withEvents, archiveNames, file, stub, current, 0);
}

// Goes down one repository per round: read the current one, check that the rest of the path begins
// with its key, strip that key, then pick the file or the next sub-repository. For "root/a/f.c",
// the first round strips "root" and moves to "a", and the second strips "a" and looks for "f.c"
// among its files.
bool CRepositoryCache::WalkNonCachedBranch(const CKRString& path, const CSCMBranch& branch, bool withEvents,
                                           bool archiveNames, CRepositoryFile** file, CRepositoryObjStub** stub,
                                           CRepositoryObj* current, unsigned int shareDepth)
{
    // Owns a root built in this call, which is destroyed on every return. Files and repositories
    // met on the way must therefore leave as copies, never as pointers into the tree.
    std::unique_ptr<CRepositoryObj> temporaryRoot;
    CKRString rest(path);
    if (current == nullptr) {
        if ((branch.m_nFlags & kSCMBranchFlagDestroyed) != 0)
            return false;
        temporaryRoot.reset(NewBranchRoot(branch));
        current = temporaryRoot.get();
        // An archive-name path may have text in front of the root's archive base name, which is
        // cut off here. With base name "main", "x/main/a" is found at 2 and becomes "main/a". An
        // offset of 0 or a failed search leaves the path as it is.
        const int at = archiveNames ? rest.Find(current->m_archiveBaseName) : -1;
        if (at > 0)
            rest = Tail(rest, static_cast<unsigned int>(at));
    }
    const bool ignoreCase = !archiveNames && !m_bCaseSensitiveNames;
    for (;;) {
        // Must come before any lookup below, since the files and sub-repositories searched in this
        // round are those of current. A failed read ends the walk without a result.
        if (!m_database.ReadRepositoryObj(*current, false, nullptr, 0, true, nullptr, nullptr))
            return false;
        const CKRString& key = archiveNames ? current->m_archiveBaseName : current->m_name;
        // The whole rest is the key, so the path names the current repository. A caller that
        // passed no stub still gets true.
        if (rest.Compare(key, ignoreCase) == 0) {
            if (stub != nullptr)
                *stub = NewStubOf(*current, withEvents);
            return true;
        }
        CKRString below;
        if (!RestBelow(rest, key, ignoreCase, below))
            return false;
        rest = below;
        // When a file is wanted, the last component is looked up among the files only, and a miss
        // ends the walk. When only a stub is wanted, the same component is taken as a
        // sub-repository and matched at the top of the next round.
        if (file != nullptr && !HasSlash(rest)) {
            CRepositoryFile* found = archiveNames ? current->m_files.FindRepositoryFileByArchiveName(rest, nullptr)
                                                  : current->m_files.FindRepositoryFile(Bytes(rest));
            if (found == nullptr)
                return false;
            *file = CopyNonCachedFile(*found, branch, withEvents, shareDepth);
            return true;
        }
        // The component is only read here and stays in rest, because the next round compares it
        // with the key of sub and strips it there.
        const CKRString component = FirstComponent(rest);
        CRepositoryObj* sub = archiveNames ? current->GetRepositoryObjByArchiveBaseName(component, nullptr)
                                           : current->m_subRepositories.FindRepositoryObj(
                                                 Bytes(component), static_cast<int>(component.GetLength()));
        if (sub == nullptr)
            return false;
        current = sub;
    }
}

CRepositoryObjStub* CRepositoryCache::NewStubOf(const CRepositoryObj& repository, bool withEvents)
{
    auto stub = std::make_unique<CRepositoryObjStub>();
    stub->CopyFrom(repository);
    if (withEvents) {
        auto events = std::make_unique<CSCMEventList>();
        // The list is attached only when the read succeeds. Otherwise it is discarded and the stub
        // keeps whatever event list CopyFrom left it.
        if (m_database.ReadSCMEventListForRepo(repository, *events, 0))
            stub->SetEventList(events.release());
    }
    return stub.release();
}

CRepositoryFile* CRepositoryCache::CopyNonCachedFile(const CRepositoryFile& found, const CSCMBranch& branch,
                                                     bool withEvents, unsigned int shareDepth)
{
    std::unique_ptr<CRepositoryFile> copy(found.Clone());
    const CKRStringList* shared = found.GetSharedFileList();
    std::unique_ptr<CRepositoryFile> base;
    // The first entry of a share's list is taken as the path of its base. Files at depths 0 to 7
    // look for their base; at depth 8 the file is copied as if it had none, which ends a chain
    // that runs in a circle.
    if ((found.m_nFlags & CRepositoryFile::kShare) != 0 && shared != nullptr && shared->GetCount() > 0 &&
        shareDepth < kMaxShareDepth) {
        CRepositoryFile* baseFile = nullptr;
        // Starts again from the branch root and compares by name, even when the share itself was
        // reached by archive names. The base comes back through this same method, so its list
        // already contains that of its own base.
        WalkNonCachedBranch(*shared->GetStringAt(1), branch, withEvents, false, &baseFile, nullptr, nullptr,
                            shareDepth + 1);
        base.reset(baseFile);
    }
    // The copy also takes over the entries of the base's list, after its own.
    if (base != nullptr) {
        if (const CKRStringList* baseShared = base->GetSharedFileList())
            for (unsigned int i = 1; i <= baseShared->GetCount(); ++i)
                copy->AddToSharedFileList(*baseShared->GetStringAt(i));
    }
    if (!withEvents)
        return copy.release();
    auto events = std::make_unique<CSCMEventList>();
    // With a base, the history is the base's alone, which was read in the nested walk because
    // withEvents was passed on. Without one it is put together from the archive history first and
    // the stored events after it.
    if (base != nullptr) {
        if (base->GetEventList() != nullptr)
            events->CopyFrom(*base->GetEventList());
    } else {
        AppendArchiveHistoryOfEveryVersion(found, *events);
        m_database.ReadSCMEventListForFile(found, *events);
    }
    // A list is attached even if it is empty, so with withEvents set the copy always gets one.
    copy->SetEventList(events.release());
    return copy.release();
}

// ---- the update ---------------------------------------------------------------------------

bool CRepositoryCache::UpdateNonCachedRepositoryFile(const CKRString& path, const CSCMBranch& branch,
                                                     const CRepositoryFile& file, CRepositoryObj* current)
{
    // Follows the path as WalkNonCachedBranch does, but changes the file inside the tree that was
    // read and then writes back the repository that holds it. The root built here only has to live
    // until that write is done.
    std::unique_ptr<CRepositoryObj> temporaryRoot;
    if (current == nullptr) {
        if ((branch.m_nFlags & kSCMBranchFlagDestroyed) != 0)
            return false;
        temporaryRoot.reset(NewBranchRoot(branch));
        current = temporaryRoot.get();
    }
    CKRString rest(path);
    for (;;) {
        if (!m_database.ReadRepositoryObj(*current, false, nullptr, 0, true, nullptr, nullptr))
            return false;
        CKRString below;
        // A path that ends at a repository names no file and is refused, as is one that does not
        // lie below the current repository.
        if (rest.Compare(current->m_name, true) == 0 || !RestBelow(rest, current->m_name, true, below))
            return false;
        rest = below;
        if (!HasSlash(rest)) {
            // Only a file that is already there is updated. A missing one gives false and nothing
            // is written.
            CRepositoryFile* target = current->m_files.FindRepositoryFile(Bytes(rest));
            if (target == nullptr)
                return false;
            target->CopyFrom(file);
            // A share is stored without versions of its own, since readers take them from its
            // base. The file passed in may carry some, for GetRepositoryFile adds the base's
            // versions to its copy, so they are emptied before the write.
            if ((target->m_nFlags & CRepositoryFile::kShare) != 0)
                target->m_versions.EmptyListAndDeleteContents();
            // Writes the one repository that holds the file; its ancestors are only read. This is
            // the only failure that is logged here, the others just return false.
            if (m_database.WriteRepositoryObj(*current, false, false))
                return true;
            LogMessage(2, CKRString("Error updating uncached branch. "), CKRString("WriteRepositoryObj failed."), 0);
            return false;
        }
        const CKRString component = FirstComponent(rest);
        CRepositoryObj* sub =
            current->m_subRepositories.FindRepositoryObj(Bytes(component), static_cast<int>(component.GetLength()));
        if (sub == nullptr)
            return false;
        current = sub;
    }
}

// ---- the global repository list after a destruction ---------------------------------------

bool CRepositoryCache::IsRepositoryPathInUse(const CKRString& path)
{
    // Branches loaded in the cache are asked first because they are searched in memory. Only if
    // none has the path does the second loop read the object files of the other branches.
    for (unsigned int i = 1; i <= m_branchList.GetCount(); ++i) {
        const CSCMBranch* branch = m_branchList.FetchSCMBranchAt(i);
        if (branch != nullptr && (branch->m_nFlags & kSCMBranchFlagLoadedInCache) != 0 &&
            (branch->m_nFlags & kSCMBranchFlagDestroyed) == 0 && FindRepositoryObj(path, branch->m_nDBRecordID))
            return true;
    }
    for (unsigned int i = 1; i <= m_branchList.GetCount(); ++i) {
        const CSCMBranch* branch = m_branchList.FetchSCMBranchAt(i);
        // Loaded branches were dealt with in the first loop, and destroyed ones do not count as
        // users of a path.
        if (branch == nullptr ||
            (branch->m_nFlags & (kSCMBranchFlagLoadedInCache | kSCMBranchFlagDestroyed)) != 0)
            continue;
        // The stub serves only as proof that the path exists and is deleted at the end of the
        // round.
        std::unique_ptr<CRepositoryObjStub> stub(FindNonCachedRepositoryObjStub(path, *branch, false));
        if (stub != nullptr)
            return true;
    }
    return false;
}

uint8_t CRepositoryCache::SyncDefaultBranchWithDestroyedBranch(const CRepositoryObj& destroyed)
{
    // Returns 0 when the work is done or there was nothing to do, and 16 after an exception, which
    // is logged and goes no further.
    try {
        CKRString path;
        destroyed.BuildRepositoryPathString(path, false);
        // While some branch still has this path, its global entry must stay. Repositories below it
        // may no longer be used anywhere, so each is examined on its own, and the first status
        // other than 0 stops the run.
        if (IsRepositoryPathInUse(path)) {
            for (unsigned int i = 1; i <= destroyed.m_subRepositories.GetCount(); ++i) {
                const CRepositoryObj* sub = destroyed.m_subRepositories.FetchRepositoryObjAt(i);
                const uint8_t status = sub != nullptr ? SyncDefaultBranchWithDestroyedBranch(*sub) : 0;
                if (status != 0)
                    return status;
            }
            return 0;
        }
        CRepositoryObj* entry = m_globalRepositoryList.FindRepositoryObjUsingFullRepositoryName(path);
        CRepositoryObj* parent = entry != nullptr ? entry->m_pParent : nullptr;
        // An entry without a parent is the top of the list and is never removed here.
        if (entry == nullptr || parent == nullptr)
            return 0;
        RemoveGlobalEntryOfDestroyedRepository(*entry, *parent, destroyed);
        return 0;
    } catch (...) {
        LogMessageForException(1, "CRepositoryCache::SyncDefaultBranchWithDestroyedBranch", 0, nullptr, nullptr);
        return 16;
    }
}

// An archive directory that another entry of the parent still names (a
// renamed entry: record id other than all ones, same archive base name)
// stays on disk. Then only one name goes: when the destroyed repository
// was known under the renamed entry's name, that entry is dropped; when it
// was the entry found by path, that entry takes over the renamed entry's
// name and the renamed entry is dropped.
void CRepositoryCache::RemoveGlobalEntryOfDestroyedRepository(CRepositoryObj& entry, CRepositoryObj& parent,
                                                              const CRepositoryObj& destroyed)
{
    const bool ignoreCase = !m_bCaseSensitiveNames;
    CRepositoryObjList& subs = parent.m_subRepositories;
    unsigned int firstRenamed = 0, renamedByDestroyedName = 0;
    // Looks for other names of the same archive directory. firstRenamed is the first such
    // position, renamedByDestroyedName the first that also bears the destroyed repository's name;
    // 0 means none, as positions start at 1.
    for (unsigned int i = 1; i <= subs.GetCount(); ++i) {
        const CRepositoryObj* sub = subs.FetchRepositoryObjAt(i);
        if (sub == nullptr || sub == &entry || sub->m_nDBRecordID == kNewRecordID ||
            sub->m_archiveBaseName.Compare(destroyed.m_archiveBaseName) != 0)
            continue;
        if (firstRenamed == 0)
            firstRenamed = i;
        if (renamedByDestroyedName == 0 && sub->m_name.Compare(destroyed.m_name, ignoreCase) == 0)
            renamedByDestroyedName = i;
    }
    if (firstRenamed == 0) {
        // No other entry names the archive directory, so the entry goes altogether. This call
        // still uses the entry and has to come before the delete below.
        m_database.RemoveRepositoryObj(entry, true, nullptr);
        for (unsigned int i = 1; i <= subs.GetCount(); ++i) {
            if (subs.FetchRepositoryObjAt(i) == &entry) {
                // Takes one item out at position i. The object itself is deleted separately, and
                // the loop must end there because the entry is gone and the later positions have
                // moved.
                subs.RemoveItemsAt(1, i);
                delete &entry;
                break;
            }
        }
        m_database.WriteRepositoryObj(parent, false, false);
        return;
    }
    // Say entry "a" and renamed entry "b" share archive name "x". If the destroyed repository was
    // called "a", the entry becomes "b" and the old "b" is dropped. If it was called "b", only "b"
    // is dropped and "a" stays as it is.
    const bool foldIntoEntry = entry.m_name.Compare(destroyed.m_name, ignoreCase) == 0;
    const unsigned int dropped = foldIntoEntry ? firstRenamed : renamedByDestroyedName;
    CRepositoryObj* renamed = subs.FetchRepositoryObjAt(dropped);
    if (renamed == nullptr)
        return;
    // The name has to be copied before renamed is deleted below.
    if (foldIntoEntry)
        entry.m_name = renamed->m_name;
    subs.RemoveItemsAt(1, dropped);
    delete renamed;
    if (foldIntoEntry) {
        // The new name may belong at another place in the list, so it is sorted again before the
        // parent is written.
        subs.Sort();
        m_database.WriteRepositoryObj(entry, false, false);
    }
    m_database.WriteRepositoryObj(parent, false, false);
}
