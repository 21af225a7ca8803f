// The dynamic cache of a repository cache: the trees of branches loaded on
// demand (cache-on-demand branches), each held by an entry that remembers
// when it was last used. CRepositoryCache owns one array and empties it
// with the rest of its data; the lookups that load branches into it, and
// the maintenance that drops idle ones, build on these two classes.
#pragma once

#include "LArray.h"
#include "VKDateTime.h"

class CRepositoryObj;

class CRepositoryCacheDynamicCacheEntry
{
public:
    // Takes ownership of root; last used is now.
    explicit CRepositoryCacheDynamicCacheEntry(CRepositoryObj* root);
    // Deletes the root, when there is one.
    virtual ~CRepositoryCacheDynamicCacheEntry();
    CRepositoryCacheDynamicCacheEntry(const CRepositoryCacheDynamicCacheEntry&) = delete;
    CRepositoryCacheDynamicCacheEntry& operator=(const CRepositoryCacheDynamicCacheEntry&) = delete;

    void UpdateLastUsed() { m_dtLastUsed.SetWithCurrentDateTime(); }

    CVKDateTime m_dtLastUsed;  // last lookup of the branch
    CRepositoryObj* m_pRoot;   // the branch's tree, owned; its branch id is the entry's
};

class CRepositoryCacheDynamicCacheArray : public LArray
{
public:
    // An empty array growing growthStep entries at a time.
    explicit CRepositoryCacheDynamicCacheArray(unsigned int growthStep);
    // Deletes every entry with its tree.
    ~CRepositoryCacheDynamicCacheArray() override;
    CRepositoryCacheDynamicCacheArray(const CRepositoryCacheDynamicCacheArray&) = delete;
    CRepositoryCacheDynamicCacheArray& operator=(const CRepositoryCacheDynamicCacheArray&) = delete;

    // The entry at a 1-based index, null outside.
    CRepositoryCacheDynamicCacheEntry* GetDynamicCacheEntryAt(unsigned int index) const;
    // Deletes every entry with its tree, last first, and empties the array.
    void EmptyListAndDeleteContents();

protected:
    // Grows to the needed count plus the step; after a removal shrinks to
    // the count plus half the step when more than a step's worth is free;
    // frees the storage when empty.
    void AdjustStorage(int deltaItems, int deltaBytes) override;

private:
    unsigned int m_nGrowthStep;  // entries added or kept spare at a time
};
