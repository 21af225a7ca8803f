/*
 * Gathers the file writes of one operation on the calling thread and puts them on disk together.
 * The Note methods record objects by pointer, and events, images and records as data of their own;
 * Flush stages them as one commit, or writes a lone object file directly. Sync points flush before
 * a noted file is read, before other access and before the locks go. After a failed or abandoned
 * write the notes are dropped, new ones are refused, and BeforeLocksGo reads the changed objects
 * back from their files. A thread-local pointer leads to the open scope.
 */
#include "RepositoryObjWriteScope.h"

#include "RepositoryCache.h"
#include "RepositoryCacheLock.h"
#include "RepositoryDatabase.h"
#include "RepositoryFileFrame.h"
#include "RepositoryFilesCommit.h"

#include "KRFile.h"
#include "KRFileSystem.h"
#include "KRLogFront.h"
#include "KRStringList.h"
#include "RepositoryCachePendingSCMEvent.h"
#include "RepositoryFile.h"
#include "RepositoryObj.h"
#include "SCMEvent.h"
#include "SCMEventList.h"

#include <algorithm>

namespace
{
// The scope that does the calling thread's work, when one is open.
thread_local CRepositoryObjWriteScope* t_scope = nullptr;

std::string Key(const CKRString& path)
{
    return std::string(path.GetSafeStringPtr(), path.GetLength());
}

CKRString Text(const std::string& path)
{
    return CKRString(CKRString::kConstructUTF8, path.data(), static_cast<unsigned int>(path.size()));
}

unsigned int DepthOf(const CRepositoryObj& object)
{
    unsigned int depth = 0;
    for (const CRepositoryObj* node = object.m_pParent; node != nullptr; node = node->m_pParent)
        ++depth;
    return depth;
}

// The objects, the deepest first, each depth in the given order.
std::vector<CRepositoryObj*> DeepestFirst(std::vector<CRepositoryObj*> objects)
{
    std::vector<std::pair<unsigned int, CRepositoryObj*>> byDepth;
    byDepth.reserve(objects.size());
    for (CRepositoryObj* object : objects)
        byDepth.emplace_back(DepthOf(*object), object);
    // The sort must be stable to keep the given order within a depth: A(0), B(2), C(1), D(2)
    // becomes B, D, C, A.
    std::stable_sort(byDepth.begin(), byDepth.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (size_t i = 0; i < byDepth.size(); ++i)
        objects[i] = byDepth[i].second;
    return objects;
}
}  // namespace

CRepositoryObjWriteScope::CRepositoryObjWriteScope(CRepositoryCacheLock& lock)
    : m_lock(lock), m_database(lock.m_pCache != nullptr ? &lock.m_pCache->m_database : nullptr), m_outer(t_scope)
{
    // One observer serves every scope: it looks at the destroying thread's.
    CRepositoryObj::SetDestroyObserver(&CRepositoryObjWriteScope::ObjectDestroyed);
    // A scope made inside another one, or on a lock that already has one, never opens: its Finish
    // does nothing, and notes go on to the scope that t_scope names.
    if (m_database == nullptr || m_outer != nullptr || lock.m_pWriteScope != nullptr)
        return;
    m_open = true;
    t_scope = this;
    lock.m_pWriteScope = this;
}

CRepositoryObjWriteScope::~CRepositoryObjWriteScope()
{
    Finish();
}

bool CRepositoryObjWriteScope::Finish()
{
    if (!m_open)
        return m_finishedWell;
    // This must come before Close: flushing and reading back need the scope open and in t_scope,
    // so that objects destroyed meanwhile are still forgotten through ObjectDestroyed.
    BeforeLocksGo();
    Close();
    return m_finishedWell;
}

void CRepositoryObjWriteScope::Close()
{
    m_open = false;
    if (m_lock.m_pWriteScope == this)
        m_lock.m_pWriteScope = nullptr;
    t_scope = m_outer;
}

// Null tells the caller to do its file work at once. That is also the answer when the thread's
// scope belongs to another database.
CRepositoryObjWriteScope* CRepositoryObjWriteScope::For(const CRepositoryDatabase& database)
{
    CRepositoryObjWriteScope* scope = t_scope;
    return scope != nullptr && scope->IsWorking() && scope->m_database == &database ? scope : nullptr;
}

std::string CRepositoryObjWriteScope::PathOf(const CRepositoryObj& object) const
{
    CKRString path;
    return m_database->BuildFullRepoObjDBFileName(object, ".rpo", path) ? Key(path) : std::string();
}

// ---- noting ---------------------------------------------------------------------------------

bool CRepositoryObjWriteScope::NoteObject(CRepositoryObj& object)
{
    if (m_failed) {
        // The caller has changed this object in memory although nothing more will be written, so
        // it joins those that are read back.
        m_readBackDue.insert(&object);
        return false;
    }
    // One note is enough for several changes: only the pointer is kept, and the flush writes the
    // object as it is by then.
    if (m_pathOf.count(&object) != 0)
        return true;
    const std::string path = PathOf(object);
    if (path.empty())
        return false;
    m_objects.push_back(&object);
    m_pathOf.emplace(&object, path);
    // Counted, not just marked, because two objects can lead to the same path; Forget takes one
    // away at a time.
    ++m_notedPaths[path];
    return true;
}

bool CRepositoryObjWriteScope::NoteEvent(const CKRString& path, const CKRString& owner, const CSCMEvent& event)
{
    if (m_failed)
        return false;
    std::unique_ptr<CSCMEvent> copy(event.Clone());
    if (copy == nullptr)
        return false;
    // A new path gets the index its entry is about to have: with two files noted, the third gets
    // 2. A path noted before yields its old index, and its events are added to the same entry.
    const auto [at, added] = m_eventFileIndex.emplace(Key(path), m_eventFiles.size());
    if (added)
        m_eventFiles.push_back({path, std::make_unique<CKRStringList>(), std::make_unique<CSCMEventList>()});
    EventFile& file = m_eventFiles[at->second];
    if (!file.events->AddSCMEventToList(copy.get(), false))
        return false;
    // The list owns the copy only once it was added; until then the unique_ptr frees it on return.
    // The owner is added after that, so a refused event leaves no owner without an event.
    copy.release();
    file.owners->AddStringToList(owner);
    return true;
}

bool CRepositoryObjWriteScope::NoteEvents(const CRepositoryCachePendingSCMEventArray& pending)
{
    for (unsigned int i = 1; i <= pending.GetCount(); ++i) {
        const CRepositoryCachePendingSCMEvent* entry = pending.GetPendingSCMEventAt(i);
        const CRepositoryObj* repository = entry != nullptr ? entry->GetRepoObjForEventDBFile() : nullptr;
        const CKRString* owner = entry != nullptr ? entry->GetEventsRepoOrFileName() : nullptr;
        CKRString path;
        if (repository == nullptr || owner == nullptr || entry->GetEvent() == nullptr ||
            !m_database->EventFileOfRepository(*repository, path) || !NoteEvent(path, *owner, *entry->GetEvent()))
            return false;
    }
    return true;
}

// A later image for the same path replaces the earlier one in its place, so a flush stages each
// path once, with the newest content. The rememberedCrc pointer is passed on at the flush, so its
// target has to live until then.
bool CRepositoryObjWriteScope::NoteMainlineFile(const CKRString& path, char letter, unsigned char version,
                                                std::vector<unsigned char> image, unsigned int* rememberedCrc)
{
    if (m_failed)
        return false;
    MainlineFile noted{path, letter, version, std::move(image), rememberedCrc};
    for (MainlineFile& file : m_mainlineFiles)
        if (file.path.Compare(path) == 0) {
            file = std::move(noted);
            return true;
        }
    m_mainlineFiles.push_back(std::move(noted));
    return true;
}

bool CRepositoryObjWriteScope::NoteChangelistAppend(const CKRString& path, std::vector<unsigned char> record)
{
    if (m_failed)
        return false;
    // Appends are not merged by path: two records for one file are staged separately, in the order
    // they were noted.
    m_changelistAppends.push_back({path, std::move(record)});
    return true;
}

void CRepositoryObjWriteScope::Abandon()
{
    if (!m_failed)
        Fail();
}

bool CRepositoryObjWriteScope::RollBack(CRepositoryObj& object, bool fromSavepoint)
{
    // An object without noted changes can be read back alone, since its file is not waiting for a
    // write. A rollback from the savepoint does not qualify, as it would replace the file itself.
    if (!m_failed && m_pathOf.count(&object) == 0 && !fromSavepoint)
        return m_database->RollbackRepositoryObjNow(object, false);
    // What the object's file holds lacks changes of this operation that
    // were taken as written: only the whole stretch can go back.
    Abandon();
    // Fail has queued only the noted objects, and this one may not be among them. The reading
    // itself waits for BeforeLocksGo, hence the false.
    m_readBackDue.insert(&object);
    return false;
}

// ---- sync points ----------------------------------------------------------------------------

void CRepositoryObjWriteScope::BeforeReading(const CKRString& path)
{
    CRepositoryObjWriteScope* scope = t_scope;
    if (scope == nullptr || !scope->IsWorking())
        return;
    const std::string key = Key(path);
    bool noted = scope->m_notedPaths.count(key) != 0 || scope->m_eventFileIndex.count(key) != 0;
    for (const MainlineFile& file : scope->m_mainlineFiles)
        noted = noted || file.path.Compare(path) == 0;
    for (const ChangelistAppend& append : scope->m_changelistAppends)
        noted = noted || append.path.Compare(path) == 0;
    // The file on disk lacks the noted changes until now. All notes are flushed, not just this
    // path's, so that files that belong together still go out in one write.
    if (noted)
        scope->Flush();
}

void CRepositoryObjWriteScope::BeforeOtherAccess()
{
    CRepositoryObjWriteScope* scope = t_scope;
    if (scope != nullptr && scope->IsWorking())
        scope->Flush();
}

// The scope found here is stored so that the destructor lowers the same counter this raised, or
// none if there was no working scope.
CRepositoryObjWriteScope::SyncPointsHeld::SyncPointsHeld(const CRepositoryDatabase& database)
    : m_scope(CRepositoryObjWriteScope::For(database))
{
    if (m_scope != nullptr)
        ++m_scope->m_held;
}

CRepositoryObjWriteScope::SyncPointsHeld::~SyncPointsHeld()
{
    if (m_scope != nullptr)
        --m_scope->m_held;
}

void CRepositoryObjWriteScope::BeforeLocksGo()
{
    // A flush or read-back already under way must not start another one from inside.
    if (!m_open || m_flushing)
        return;
    Flush();
    if (!m_failed)
        return;
    // Objects go back to their files first, then the take-backs run. They are dropped instead when
    // the commit reported its write as left for the next load.
    ReadBackAfterFailure();
    if (m_leftForNextLoad)
        m_takeBacks.clear();
    else
        RunTakeBacks();
}

// Registers an undo step for changes in memory that go with the noted writes. A successful flush
// discards it; without a working scope it is not kept at all.
void CRepositoryObjWriteScope::TakeBackIfWriteFails(const CRepositoryDatabase& database,
                                                    std::function<void()> takeBack)
{
    if (CRepositoryObjWriteScope* scope = For(database))
        scope->m_takeBacks.push_back(std::move(takeBack));
}

void CRepositoryObjWriteScope::RunTakeBacks()
{
    std::vector<std::function<void()>> takeBacks;
    // Swapped out first, so the member list is empty while the steps run. They run newest first,
    // each undoing its change on top of the state it was made in, and one that throws does not
    // stop the rest.
    takeBacks.swap(m_takeBacks);
    m_flushing = true;
    for (auto takeBack = takeBacks.rbegin(); takeBack != takeBacks.rend(); ++takeBack) {
        try {
            (*takeBack)();
        } catch (...) {
            LogMessageForException(1, "CRepositoryObjWriteScope::RunTakeBacks", 0, nullptr, nullptr);
        }
    }
    m_flushing = false;
}

// ---- flushing -------------------------------------------------------------------------------

bool CRepositoryObjWriteScope::Flush()
{
    if (m_failed)
        return false;
    if (m_objects.empty() && m_eventFiles.empty() && m_mainlineFiles.empty() && m_changelistAppends.empty())
        return true;
    // While this is set, an object destroyed along the way is only forgotten and does not start a
    // flush of its own.
    m_flushing = true;
    CRepositoryFilesCommit write(*m_database);
    bool ok = true;
    if (m_objects.size() == 1 && m_eventFiles.empty() && m_mainlineFiles.empty() && m_changelistAppends.empty()) {
        // One object file and no history: the replace of that one file is
        // whole or not at all by itself and needs no journal. A write a
        // crash cut past its point of no return is finished first, or its
        // roll forward would later put its older copy over this one.
        ok = m_database->CheckWritable() &&
             CRepositoryFilesCommit::FinishCutBeforeLoad(m_database->GetMainlineDirectory()) &&
             m_database->WriteObjFileNow(*m_objects.front());
    } else {
        // One write of every noted file, all-or-nothing across a crash; the
        // deepest repositories are put in place first.
        for (CRepositoryObj* object : DeepestFirst(m_objects))
            if (ok)
                ok = write.StageObject(*object, Text(m_pathOf[object]));
        for (size_t i = 0; ok && i < m_eventFiles.size(); ++i)
            ok = write.StageEvents(m_eventFiles[i].path, *m_eventFiles[i].owners, *m_eventFiles[i].events);
        for (size_t i = 0; ok && i < m_changelistAppends.size(); ++i)
            ok = write.StageChangelistAppend(m_changelistAppends[i].path, m_changelistAppends[i].record);
        for (size_t i = 0; ok && i < m_mainlineFiles.size(); ++i) {
            MainlineFile& file = m_mainlineFiles[i];
            ok = write.StageMainlineFile(file.path, file.letter, file.version, file.image, file.rememberedCrc);
        }
        // Nothing is put in place unless every file was staged; the first failure skips the
        // remaining steps and the commit.
        ok = ok && write.Commit();
    }
    if (ok) {
        // What was written stands, so these steps no longer apply: a later failure takes back only
        // what came after this flush.
        m_takeBacks.clear();
        m_objects.clear();
        m_pathOf.clear();
        m_notedPaths.clear();
        m_eventFiles.clear();
        m_eventFileIndex.clear();
        m_mainlineFiles.clear();
        m_changelistAppends.clear();
    } else {
        m_leftForNextLoad = m_leftForNextLoad || write.LeftForNextLoad();
        Fail();
    }
    m_flushing = false;
    return ok;
}

void CRepositoryObjWriteScope::Fail()
{
    // The objects have to be queued before the notes are cleared, as m_objects is the only ordered
    // list of what was changed. Paths are not carried over; the read-back builds them again.
    m_readBackDue.insert(m_objects.begin(), m_objects.end());
    m_objects.clear();
    m_pathOf.clear();
    m_notedPaths.clear();
    m_eventFiles.clear();
    m_eventFileIndex.clear();
    m_mainlineFiles.clear();
    m_changelistAppends.clear();
    m_failed = true;
    m_finishedWell = false;
    LogMessage(2,
               "CRepositoryObjWriteScope - a write failed or was taken back: the repositories the operation "
               "changed since its last pause are read back from their files.",
               0, nullptr, nullptr);
}

void CRepositoryObjWriteScope::ReadBackAfterFailure()
{
    m_flushing = true;
    // The loop runs over a copy because Forget and the erase below change the set meanwhile. The
    // set stays the authority on which pointers are still alive, so it is asked before an object
    // is touched.
    const std::vector<CRepositoryObj*> due(m_readBackDue.begin(), m_readBackDue.end());
    for (CRepositoryObj* object : DeepestFirst(due)) {
        // Reading a repository back drops (and destroys) the sub-repositories
        // its file does not list, which were read back before it.
        if (m_readBackDue.count(object) == 0)
            continue;
        m_readBackDue.erase(object);
        CKRString path;
        // An object with no file on disk has nothing to be read back from and stays as it is in
        // memory.
        if (m_database->BuildFullRepoObjDBFileName(*object, ".rpo", path) && kr_isfile(path, 'e'))
            m_database->RollbackRepositoryObjNow(*object, false);
    }
    m_readBackDue.clear();
    m_flushing = false;
}

void CRepositoryObjWriteScope::Forget(CRepositoryObj& object)
{
    m_readBackDue.erase(&object);
    const auto noted = m_pathOf.find(&object);
    if (noted == m_pathOf.end())
        return;
    // With two objects noted under one path the count drops from 2 to 1 and the path stays, so
    // reading it still causes a flush; at 0 it goes. This has to happen before noted is erased, as
    // it supplies the path.
    if (--m_notedPaths[noted->second] == 0)
        m_notedPaths.erase(noted->second);
    m_pathOf.erase(noted);
    m_objects.erase(std::find(m_objects.begin(), m_objects.end(), &object));
}

void CRepositoryObjWriteScope::ObjectDestroyed(CRepositoryObj& object)
{
    CRepositoryObjWriteScope* scope = t_scope;
    if (scope == nullptr)
        return;
    try {
        // A noted object that goes before the flush is written now with the
        // rest, as it was due; one whose changes go back is forgotten.
        if (scope->m_pathOf.count(&object) != 0 && !scope->m_flushing)
            scope->Flush();
    } catch (...) {
    }
    // Needed after a flush as well: a failed one moves the object into m_readBackDue, where its
    // pointer would outlive it.
    scope->Forget(object);
}
