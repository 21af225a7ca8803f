/*
 * Queues events that wait to be handled for a repository or for one file in it. An entry refers to
 * its file or repository without owning it, but owns its event, which is either cloned from a
 * reference or taken over from a pointer. The array in turn owns the entries. All its add methods
 * end in AddPendingEntry, which returns the new index, or 0 after disposing of what could not be
 * stored.
 */
#include "RepositoryCachePendingSCMEvent.h"

#include "OwnedListForm.h"
#include "RepositoryFile.h"
#include "RepositoryObj.h"
#include "SCMEvent.h"
#include "SCMOwnedList.h"

#include <new>

// --- CRepositoryCachePendingSCMEvent ---

CRepositoryCachePendingSCMEvent::CRepositoryCachePendingSCMEvent(const CRepositoryFile* file, const CSCMEvent& event)
    : m_pRepositoryFile(file), m_pEvent(event.Clone())
{
}

// The caller keeps its event, and the entry works on a clone of its own.
CRepositoryCachePendingSCMEvent::CRepositoryCachePendingSCMEvent(const CRepositoryObj* repository,
                                                                 const CSCMEvent& event)
    : m_pRepositoryObj(repository), m_pEvent(event.Clone())
{
}

// Takes over the event itself: the destructor deletes it, so the caller must not delete it or pass
// it to a second entry.
CRepositoryCachePendingSCMEvent::CRepositoryCachePendingSCMEvent(const CRepositoryFile* file, CSCMEvent* event)
    : m_pRepositoryFile(file), m_pEvent(event)
{
}

CRepositoryCachePendingSCMEvent::CRepositoryCachePendingSCMEvent(const CRepositoryObj* repository, CSCMEvent* event)
    : m_pRepositoryObj(repository), m_pEvent(event)
{
}

// Such an entry carries a name and sets no event, so code that walks the entries has to allow for
// a missing one.
CRepositoryCachePendingSCMEvent::CRepositoryCachePendingSCMEvent(const CRepositoryObj* repository,
                                                                 const CKRString& name)
    : m_pRepositoryObj(repository), m_strName(name)
{
}

CRepositoryCachePendingSCMEvent::~CRepositoryCachePendingSCMEvent()
{
    delete m_pEvent;
}

const CRepositoryObj* CRepositoryCachePendingSCMEvent::GetRepoObjForEventDBFile() const
{
    // An entry made for a file reaches its repository through the file's parent, so file and
    // repository entries can be compared with each other.
    if (m_pRepositoryObj != nullptr)
        return m_pRepositoryObj;
    return m_pRepositoryFile != nullptr ? m_pRepositoryFile->m_pParent : nullptr;
}

bool CRepositoryCachePendingSCMEvent::IsEventForSameDBFileAs(const CRepositoryCachePendingSCMEvent& other) const
{
    const CRepositoryObj* repository = GetRepoObjForEventDBFile();
    // The null test keeps two entries without a repository from counting as a match.
    return repository != nullptr && repository == other.GetRepoObjForEventDBFile();
}

const CKRString* CRepositoryCachePendingSCMEvent::GetEventsRepoOrFileName() const
{
    // The result points into the file or repository, not into the entry, and is valid only as long
    // as that object lives. The entry's own m_strName is not consulted.
    if (m_pRepositoryFile != nullptr)
        return &m_pRepositoryFile->GetArchiveName();
    if (m_pRepositoryObj != nullptr)
        return &m_pRepositoryObj->m_name;
    return nullptr;
}

// --- CRepositoryCachePendingSCMEventArray ---

CRepositoryCachePendingSCMEventArray::~CRepositoryCachePendingSCMEventArray()
{
    SCMOwnedList::DeleteAll<CRepositoryCachePendingSCMEvent>(*this);
}

unsigned int CRepositoryCachePendingSCMEventArray::AddPendingEntry(CRepositoryCachePendingSCMEvent* entry)
{
    if (entry == nullptr)
        return 0;
    // An index of 0 means the insertion failed. Deleting the entry then also deletes its event, so
    // the caller has nothing to clean up.
    const unsigned int index = InsertItemsAt(1, kLastIndex, &entry);
    if (index == 0)
        delete entry;
    return index;
}

unsigned int CRepositoryCachePendingSCMEventArray::AddPendingSCMEvent(const CRepositoryFile* file,
                                                                      const CSCMEvent& event)
{
    // If the allocation fails, the constructor does not run and no clone is made; AddPendingEntry
    // turns the null into 0.
    return AddPendingEntry(new (std::nothrow) CRepositoryCachePendingSCMEvent(file, event));
}

unsigned int CRepositoryCachePendingSCMEventArray::AddPendingSCMEvent(const CRepositoryObj* repository,
                                                                      const CSCMEvent& event)
{
    return AddPendingEntry(new (std::nothrow) CRepositoryCachePendingSCMEvent(repository, event));
}

unsigned int CRepositoryCachePendingSCMEventArray::AddPendingSCMEvent(const CRepositoryFile* file, CSCMEvent* event)
{
    auto* entry = new (std::nothrow) CRepositoryCachePendingSCMEvent(file, event);
    // Without an entry there is no destructor to release the event that was handed over, so it is
    // deleted here. When the insertion fails instead, AddPendingEntry deletes it through the
    // entry. Either way the caller must not touch the event after a result of 0.
    if (entry == nullptr)
        delete event;
    return AddPendingEntry(entry);
}

unsigned int CRepositoryCachePendingSCMEventArray::AddPendingSCMEvent(const CRepositoryObj* repository,
                                                                      CSCMEvent* event)
{
    auto* entry = new (std::nothrow) CRepositoryCachePendingSCMEvent(repository, event);
    if (entry == nullptr)
        delete event;
    return AddPendingEntry(entry);
}

CRepositoryCachePendingSCMEvent* CRepositoryCachePendingSCMEventArray::GetPendingSCMEventAt(unsigned int index) const
{
    // The array still owns the entry it hands out, so callers must not delete it.
    return SCMOwnedList::At<CRepositoryCachePendingSCMEvent>(*this, index);
}
