// More helpers for the owning pointer lists of the version-control records
// (custom field definitions, bulk values, states, workflows): the copy that
// replaces a list's records by clones of another list's (all of them, or
// those marked for deletion), and the first-match search that also reports
// the record's position.
#pragma once

#include "SCMOwnedList.h"

namespace SCMOwnedList
{

// Deletes every record of target, then appends a clone (T::Clone) of each
// record of source in its order; nothing when both are the same list.
template <class T>
void ReplaceWithClones(LList& target, const LList& source)
{
    if (&target == &source)
        return;
    DeleteAll<T>(target);
    if (source.GetCount() > 0)
        target.AdjustAllocation(source.GetCount());
    for (unsigned int i = 1; i <= source.GetCount(); ++i)
        if (const T* record = At<T>(source, i))
            Append(target, record->Clone());
}

// Deletes every record of target, then appends a clone of each record of
// source that is marked for deletion, in its order.
template <class T>
void CloneMarkedForDeletion(LList& target, const LList& source)
{
    if (&target == &source)
        return;
    DeleteAll<T>(target);
    for (unsigned int i = 1; i <= source.GetCount(); ++i)
        if (const T* record = At<T>(source, i); record != nullptr && record->m_bMarkedForDeletion)
            Append(target, record->Clone());
}

// The first record, from position 1, for which match(record) holds; its
// position goes to index (0 when none, set first) when index is given.
template <class T, class Match>
T* FindFirst(const LList& list, Match&& match, unsigned int* index = nullptr)
{
    if (index != nullptr)
        *index = 0;
    for (unsigned int i = 1; i <= list.GetCount(); ++i)
    {
        T* record = At<T>(list, i);
        if (record != nullptr && match(*record))
        {
            if (index != nullptr)
                *index = i;
            return record;
        }
    }
    return nullptr;
}

} // namespace SCMOwnedList
