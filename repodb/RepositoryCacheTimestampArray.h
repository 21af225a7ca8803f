// CRepositoryCacheTimestampArray: when each branch of a repository cache
// last changed. Entry 1 belongs to the global repository list, entry b+2 to
// branch b; the cache stamps a branch whenever it loads or changes it, and
// clients compare the stamps to know whether their copy of a tree is
// current. The cache owns one.
//
// Choice made here: an index above kMaxIndex (a branch id no mainline
// reaches, read from a damaged file) is not stored; the cache then reads
// its own stamp for that branch, as for any entry beyond the array.
#pragma once

#include "LArray.h"
#include "VKDateTime.h"

class CRepositoryCacheTimestampArray : public LArray
{
public:
    static constexpr unsigned int kMaxIndex = 0x100000;

    CRepositoryCacheTimestampArray();
    // Deletes every entry.
    ~CRepositoryCacheTimestampArray() override;
    CRepositoryCacheTimestampArray(const CRepositoryCacheTimestampArray&) = delete;
    CRepositoryCacheTimestampArray& operator=(const CRepositoryCacheTimestampArray&) = delete;

    // The entry at a 1-based index, null outside the array.
    CVKDateTime* GetTimestampAt(unsigned int index) const;
    // Appends unset entries until the array holds index, then sets that
    // entry to now; false for 0, an index above kMaxIndex, or when storage
    // cannot be had.
    bool UpdateTimestampAt(unsigned int index);
    // Deletes every entry, last first, and empties the array.
    void EmptyListAndDeleteContents();
};
