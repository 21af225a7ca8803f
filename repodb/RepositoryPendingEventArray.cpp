// Writing the pending events of a cache commit session: consecutive
// entries for the same event file are appended through one open file, and
// destroyed-item markers negate the records of their item in place. Under
// a write scope of the calling thread the events are noted there.
#include "RepositoryDatabase.h"
#include "RepositoryObjWriteScope.h"

#include "KRStringList.h"
#include "RepositoryCachePendingSCMEvent.h"
#include "RepositoryFile.h"
#include "RepositoryObj.h"
#include "SCMEventList.h"

#include <memory>

namespace
{
// Owner names and events bound for one event file; the events stay owned
// by their pending entries.
class Batch
{
public:
    ~Batch() { Clear(); }
    bool IsEmpty() const { return m_events.GetCount() == 0; }
    bool Add(const CKRString& owner, const CSCMEvent& event)
    {
        if (!m_owners.AddStringToList(owner))
            return false;
        if (m_events.AddSCMEventToList(const_cast<CSCMEvent*>(&event), false))
            return true;
        m_owners.DeleteStringAt(m_owners.GetCount());
        return false;
    }
    void Clear()
    {
        m_owners.EmptyListAndDeleteContents();
        m_events.RemoveItemsAt(m_events.GetCount(), 1);  // not deleted: not ours
    }
    const CKRStringList& Owners() const { return m_owners; }
    const CSCMEventList& Events() const { return m_events; }

private:
    CKRStringList m_owners;  // one per event
    CSCMEventList m_events;  // borrowed events
};

bool HoldsMarker(const CRepositoryCachePendingSCMEventArray& pending)
{
    for (unsigned int i = 1; i <= pending.GetCount(); ++i) {
        const CRepositoryCachePendingSCMEvent* entry = pending.GetPendingSCMEventAt(i);
        if (entry != nullptr && entry->GetEvent() == nullptr)
            return true;
    }
    return false;
}
}  // namespace

bool CRepositoryDatabase::WriteSCMEventInfoArray(const CRepositoryCachePendingSCMEventArray& pending)
{
    if (!CheckWritable())
        return false;
    std::unique_ptr<CRepositoryObjWriteScope::SyncPointsHeld> direct;
    if (CRepositoryObjWriteScope* deferred = CRepositoryObjWriteScope::For(*this)) {
        if (!HoldsMarker(pending))
            return deferred->NoteEvents(pending);
        // A marker negates records in place, after what came before it:
        // what is noted goes first, then the array as without a scope.
        if (!deferred->Flush())
            return false;
        direct = std::make_unique<CRepositoryObjWriteScope::SyncPointsHeld>(*this);
    }
    Batch batch;
    bool result = true;
    for (unsigned int i = 1; result && i <= pending.GetCount(); ++i) {
        const CRepositoryCachePendingSCMEvent* entry = pending.GetPendingSCMEventAt(i);
        if (entry == nullptr)
            return false;
        const CRepositoryCachePendingSCMEvent* next = pending.GetPendingSCMEventAt(i + 1);
        const bool marker = entry->GetEvent() == nullptr;
        const bool sameFileFollows = next != nullptr && entry->IsEventForSameDBFileAs(*next);
        if (!sameFileFollows && batch.IsEmpty()) {
            result = WriteOnePendingEntry(*entry);
            continue;
        }
        // A marker is carried out at once; an event waits in the batch.
        if (marker) {
            const bool removed = entry->GetRepositoryObj() != nullptr &&
                                 RemoveSCMEventsForDestroyedRepoOrFile(*entry->GetRepositoryObj(),
                                                                       entry->GetDestroyedName());
            if (sameFileFollows)
                result = removed;
        } else {
            const CKRString* owner = entry->GetEventsRepoOrFileName();
            if (owner == nullptr || !batch.Add(*owner, *entry->GetEvent()))
                return false;
        }
        if (sameFileFollows)
            continue;
        // The last entry for this event file: the batch goes out at once.
        CKRString path;
        const CRepositoryObj* repository = entry->GetRepoObjForEventDBFile();
        result = repository != nullptr && EventFileOfRepository(*repository, path) &&
                 WriteSCMEventInfosToFile(path, batch.Owners(), batch.Events(), m_bAllowOldFormat);
        batch.Clear();
    }
    return result;
}

bool CRepositoryDatabase::WriteOnePendingEntry(const CRepositoryCachePendingSCMEvent& entry)
{
    const CSCMEvent* event = entry.GetEvent();
    if (entry.GetRepositoryFile() != nullptr)
        return event != nullptr && WriteSCMEventInfo(*entry.GetRepositoryFile(), *event);
    const CRepositoryObj* repository = entry.GetRepositoryObj();
    if (repository == nullptr)
        return false;
    if (event == nullptr)
        return RemoveSCMEventsForDestroyedRepoOrFile(*repository, entry.GetDestroyedName());
    return WriteSCMEventInfo(*repository, *event);
}
