// The queue of history events that an operation of the repository cache
// has made but not yet written (CRepositoryCachePendingSCMEventArray), one
// entry per event with the repository or file it belongs to
// (CRepositoryCachePendingSCMEvent). An entry can also be a destroyed-item
// marker: a repository and a name without an event, which tells the writer
// to remove the events recorded under that name. When a commit session
// commits, or a branch-wide operation ends, the repository database writes
// the whole queue to the event files of the repositories concerned. Both
// live only in memory.
//
// The entries point into the cache's repository tree without owning it:
// those repositories and files must outlive the queue. An entry owns its
// event.
//
// Choice made here: entries whose event file is unknown (no repository and
// no file with a parent) are never reported as sharing an event file.
#pragma once

#include "KRString.h"
#include "VKGrowList.h"

class CRepositoryFile;
class CRepositoryObj;
class CSCMEvent;

class CRepositoryCachePendingSCMEvent
{
public:
    // An entry holding a copy of event (built by the event factory from its
    // type code) for the file or the repository.
    CRepositoryCachePendingSCMEvent(const CRepositoryFile* file, const CSCMEvent& event);
    CRepositoryCachePendingSCMEvent(const CRepositoryObj* repository, const CSCMEvent& event);
    // An entry that takes event over.
    CRepositoryCachePendingSCMEvent(const CRepositoryFile* file, CSCMEvent* event);
    CRepositoryCachePendingSCMEvent(const CRepositoryObj* repository, CSCMEvent* event);
    // A destroyed-item marker for the repository or file called name in
    // repository.
    CRepositoryCachePendingSCMEvent(const CRepositoryObj* repository, const CKRString& name);
    // Deletes the event.
    virtual ~CRepositoryCachePendingSCMEvent();
    CRepositoryCachePendingSCMEvent(const CRepositoryCachePendingSCMEvent&) = delete;
    CRepositoryCachePendingSCMEvent& operator=(const CRepositoryCachePendingSCMEvent&) = delete;

    // The repository whose event file receives the entry: the repository
    // when one is set, else the file's parent; null when neither.
    const CRepositoryObj* GetRepoObjForEventDBFile() const;
    // True when both entries go to the event file of the same repository
    // object (the same object, not an equal one).
    bool IsEventForSameDBFileAs(const CRepositoryCachePendingSCMEvent& other) const;
    // The name the event is recorded under: a file's archive name (kept
    // across renames), a repository's name; null without either.
    const CKRString* GetEventsRepoOrFileName() const;

    const CRepositoryFile* GetRepositoryFile() const { return m_pRepositoryFile; }
    const CRepositoryObj* GetRepositoryObj() const { return m_pRepositoryObj; }
    // The event, or null for a destroyed-item marker.
    const CSCMEvent* GetEvent() const { return m_pEvent; }
    // The destroyed item's name; empty for an event entry.
    const CKRString& GetDestroyedName() const { return m_strName; }
    bool IsDestroyedItemMarker() const { return m_pEvent == nullptr && !m_strName.IsEmpty(); }

private:
    const CRepositoryFile* m_pRepositoryFile = nullptr;  // not owned
    const CRepositoryObj* m_pRepositoryObj = nullptr;    // not owned
    CSCMEvent* m_pEvent = nullptr;                       // owned; null for a marker
    CKRString m_strName;                                 // a marker's destroyed item
};

// The queue, in order of insertion, 1-based; it owns its entries.
class CRepositoryCachePendingSCMEventArray : public CVKGrowList
{
public:
    CRepositoryCachePendingSCMEventArray() = default;
    ~CRepositoryCachePendingSCMEventArray() override;

    // Append an entry for the file or repository: the reference forms copy
    // the event, the pointer forms take it over (it is deleted when the
    // entry cannot be added). The index of the new entry, 0 on failure.
    unsigned int AddPendingSCMEvent(const CRepositoryFile* file, const CSCMEvent& event);
    unsigned int AddPendingSCMEvent(const CRepositoryObj* repository, const CSCMEvent& event);
    unsigned int AddPendingSCMEvent(const CRepositoryFile* file, CSCMEvent* event);
    unsigned int AddPendingSCMEvent(const CRepositoryObj* repository, CSCMEvent* event);
    // Appends an entry built by the caller (a destroyed-item marker); the
    // array owns it from then on, and deletes it when it cannot be added.
    // The index of the entry, 0 on failure (also for null).
    unsigned int AddPendingEntry(CRepositoryCachePendingSCMEvent* entry);

    // The entry at a 1-based index; null outside 1..count.
    CRepositoryCachePendingSCMEvent* GetPendingSCMEventAt(unsigned int index) const;
};
