// Small helpers shared by the mainline's custom-field table
// (RepositoryCustomFieldConflicts.cpp) and its state and workflow table
// (RepositoryWorkflowConflicts.cpp). Used only inside the repository
// database.
#pragma once

#include "RepositoryDatabase.h"

#include "KRLogFront.h"
#include "KRLogSink.h"
#include "KRString.h"

#include <cstdint>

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

// True when every item of the table has an item of its name among the
// converted ones: nothing is left to resolve. find(name) looks a name up
// among the converted items; at(i) gives the table's items from 1 on.
template <class At, class Find>
bool EveryNameResolved(unsigned int count, At&& at, Find&& find)
{
    for (unsigned int i = 1; i <= count; ++i)
        if (const auto* item = at(i); item != nullptr && find(item->m_strName) == nullptr)
            return false;
    return true;
}

}  // namespace mainlinetables
