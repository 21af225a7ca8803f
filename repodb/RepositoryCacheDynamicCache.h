// The dynamic cache of a repository cache: the trees of branches loaded on
// demand (cache-on-demand branches), each held by an entry that remembers
// when it was last used. CRepositoryCache owns one array and empties it
// with the rest of its data; the lookups that load branches into it, and
// the maintenance that drops idle ones, build on these two classes.
#pragma once

#include "LArray.h"
#include "VKDateTime.h"

#include <cstdint>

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
    // The last entry whose root has that branch id; null when none.
    CRepositoryCacheDynamicCacheEntry* GetDynamicCacheEntryForBranch(uint32_t branchID) const;
    // The same entry taken out of the array (not deleted; the caller owns it).
    CRepositoryCacheDynamicCacheEntry* GetAndRemoveDynamicCacheEntryForBranch(uint32_t branchID);
    // The branch's root, its entry marked used now; null when none.
    CRepositoryObj* GetRootRepoForBranch(uint32_t branchID);
    // Takes the branch's entry out, deletes it without its root and hands
    // the root over (the caller owns it); null when none.
    CRepositoryObj* GetRootRepoAndRemoveEntryForBranch(uint32_t branchID);
    // Appends an entry (last used now) owning root. False, nothing changed
    // and the caller keeping root, for null or when the root's branch has
    // an entry already.
    bool AddDynamicCacheEntryForRootRepo(CRepositoryObj* root);
    // Removes and deletes the branch's last entry with its root; true when
    // there was one.
    bool DeleteDynamicCacheEntryForBranch(uint32_t branchID);
    // The branch id of the least recently used entry (among equal times the
    // one nearest the end); kNoBranch when the array is empty.
    uint32_t FindOldestDynamicCacheEntry() const;
    // The branch id of the last entry used before time; kNoBranch when none.
    uint32_t FindDynamicCacheEntryOlderThan(const CVKDateTime& time) const;
    // Deletes every entry with its tree, last first, and empties the array.
    void EmptyListAndDeleteContents();

    static constexpr uint32_t kNoBranch = 0xFFFFFFFF;

protected:
    // Grows to the needed count plus the step; after a removal shrinks to
    // the count plus half the step when more than a step's worth is free;
    // frees the storage when empty.
    void AdjustStorage(int deltaItems, int deltaBytes) override;

private:
    // 1-based index of the branch's last entry; 0 when none.
    unsigned int IndexOfBranch(uint32_t branchID) const;

    unsigned int m_nGrowthStep;  // entries added or kept spare at a time
};
