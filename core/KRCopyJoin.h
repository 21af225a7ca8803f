// Which records of an older copy of a stored file a recovery adds to the
// whole records a damaged copy still holds. Used by the recovering readers
// of every file family that keeps an older copy beside the file (the
// savepoint), so that a repair keeps every record either copy holds whole.
#pragma once

#include <cstddef>
#include <functional>
#include <unordered_set>
#include <vector>

// The 0-based positions in older (the keys of its whole records, in stored
// order) of the records to add to those the damaged copy holds (live): the
// records after the last one the two share, whose key live does not hold.
// The records before that one were there when the damaged copy was last
// written from the older one, so one it lacks was taken out on purpose;
// those after it were lost to the damage, or stood behind it. With no
// record shared, every record of older is added. Linear in both sizes.
template <class Key, class Hash = std::hash<Key>>
std::vector<size_t> RecordsOnlyInOlderCopy(const std::vector<Key>& live, const std::vector<Key>& older)
{
    const std::unordered_set<Key, Hash> held(live.begin(), live.end());
    size_t after = 0;
    for (size_t i = 0; i < older.size(); ++i)
        if (held.count(older[i]) != 0)
            after = i + 1;
    std::vector<size_t> added;
    for (size_t i = after; i < older.size(); ++i)
        if (held.count(older[i]) == 0)
            added.push_back(i);
    return added;
}
