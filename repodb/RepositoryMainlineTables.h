// Small helpers shared by the mainline's custom-field table
// (RepositoryCustomFieldConflicts.cpp) and its state and workflow table
// (RepositoryWorkflowConflicts.cpp). Used only inside the repository
// database.
#pragma once

#include "RepositoryDatabase.h"

#include "KRLogFront.h"
#include "KRLogSink.h"
#include "KRString.h"

#include <QHash>

#include <cstdint>
#include <memory>

namespace mainlinetables {

// Id of a converted entry whose mainline item goes: its values are
// removed, its references cleared.
constexpr uint32_t kRemovedID = 0xFFFFFFFF;

// The id a stored id takes: the mapped one. An id that is not mapped but is
// itself the new id of a mapped one stays as it is: a replacement that a
// crash or a failed write cut short is run again over files it already
// rewrote, and their ids must survive that. Any other id gives unmapped.
inline unsigned int MappedID(const CRepositoryDatabase::IdMap& ids, unsigned int id, unsigned int unmapped)
{
    const auto found = ids.constFind(id);
    if (found != ids.constEnd())
        return found.value();
    if (id != kRemovedID)
        for (const unsigned int target : ids)
            if (target == id)
                return id;
    return unmapped;
}

// Runs body; an exception is logged as one of operation's and gives false.
template <class Body>
bool Guarded(const char* operation, Body&& body)
{
    try {
        return body();
    } catch (...) {
        LogMessageForException(2, operation, 0, nullptr, nullptr);
        return false;
    }
}

// Logs operation + " - " + reason at level 2: a resolution refused.
inline void LogRefused(const char* operation, const char* reason)
{
    CKRString text(operation);
    text += " - ";
    text += reason;
    LogMessage(2, text.GetSafeStringPtr(), 0, nullptr, nullptr);
}

// The algorithms below run on the custom fields, the states and the
// workflows alike through a ListTraits: the list's item at a position
// (from 1), its item of a name (ignoring case), and its add.
template <class L, class I, auto AtFn, auto FindFn, auto AddFn>
struct ListTraits
{
    using List = L;
    using Item = I;
    static const Item* At(const List& list, unsigned int index) { return (list.*AtFn)(index); }
    static const Item* Find(const List& list, const CKRString& name) { return (list.*FindFn)(name); }
    // Appends a copy of item (its Clone) carrying id.
    static void AddCopy(List& list, const Item& item, uint32_t id)
    {
        std::unique_ptr<Item> copy(item.Clone());
        if (!copy)
            throw 1;
        copy->m_nDBRecordID = id;
        if (!(list.*AddFn)(copy.get()))
            throw 1;
        copy.release();
    }
};


// Splits the table's items by their counterparts in the server's list
// (Find by name, then accepted by matches(item, counterpart)): a match
// adds a copy of the counterpart to remap, any other item a copy of itself
// to conflicts (created at the first). True when a matched id differs.
template <class T, class Matches>
bool SplitByServer(const typename T::List& table, const typename T::List& server, Matches&& matches,
                   typename T::List& remap, std::unique_ptr<typename T::List>& conflicts)
{
    bool idChanged = false;
    for (unsigned int i = 1; i <= table.GetCount(); ++i) {
        const typename T::Item* item = T::At(table, i);
        if (item == nullptr)
            continue;
        const typename T::Item* match = T::Find(server, item->m_strName);
        if (match != nullptr && matches(*item, *match)) {
            T::AddCopy(remap, *match, match->GetDBRecordID());
            idChanged = idChanged || match->GetDBRecordID() != item->GetDBRecordID();
            continue;
        }
        if (!conflicts)
            conflicts = std::make_unique<typename T::List>();
        T::AddCopy(*conflicts, *item, item->GetDBRecordID());
    }
    return idChanged;
}

// Copies of the table's items without a converted item of their name: the
// conflicts still open; null when none.
template <class T>
std::unique_ptr<typename T::List> Unresolved(const typename T::List& table, const typename T::List& converted)
{
    std::unique_ptr<typename T::List> open;
    for (unsigned int i = 1; i <= table.GetCount(); ++i) {
        const typename T::Item* item = T::At(table, i);
        if (item == nullptr || T::Find(converted, item->m_strName) != nullptr)
            continue;
        if (!open)
            open = std::make_unique<typename T::List>();
        T::AddCopy(*open, *item, item->GetDBRecordID());
    }
    return open;
}

// True when nothing of the table is left to resolve.
template <class T>
bool EveryNameResolved(const typename T::List& table, const typename T::List& converted)
{
    return Unresolved<T>(table, converted) == nullptr;
}

// The map of a replacement: each old item's id to the id of the new item
// of its name, else to unmatched.
template <class T>
CRepositoryDatabase::IdMap MapByName(const typename T::List& oldList, const typename T::List& newList,
                                     uint32_t unmatched)
{
    CRepositoryDatabase::IdMap ids;
    for (unsigned int i = 1; i <= oldList.GetCount(); ++i)
        if (const typename T::Item* item = T::At(oldList, i)) {
            const typename T::Item* counterpart = T::Find(newList, item->m_strName);
            ids.insert(item->GetDBRecordID(), counterpart != nullptr ? counterpart->GetDBRecordID() : unmatched);
        }
    return ids;
}

}  // namespace mainlinetables
