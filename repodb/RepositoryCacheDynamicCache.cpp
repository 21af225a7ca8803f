/*
 * Keeps branch trees in an array of entry pointers, each entry owning its tree and the time it was
 * last used. Lookups by branch go through IndexOfBranch, and fetching a root through
 * GetRootRepoForBranch renews its time, which the two searches by age then compare. Adding refuses
 * a branch that already has an entry. A tree leaves either with its entry, which deletes it, or
 * detached and handed to the caller. The array does no locking itself, so callers must serialize
 * access.
 */
#include "RepositoryCacheDynamicCache.h"

#include "RepositoryObj.h"

CRepositoryCacheDynamicCacheEntry::CRepositoryCacheDynamicCacheEntry(CRepositoryObj* root) : m_pRoot(root)
{
    UpdateLastUsed();
}

CRepositoryCacheDynamicCacheEntry::~CRepositoryCacheDynamicCacheEntry()
{
    delete m_pRoot;
}

CRepositoryCacheDynamicCacheArray::CRepositoryCacheDynamicCacheArray(unsigned int growthStep)
    : LArray(sizeof(CRepositoryCacheDynamicCacheEntry*)), m_nGrowthStep(growthStep)
{
}

CRepositoryCacheDynamicCacheArray::~CRepositoryCacheDynamicCacheArray()
{
    // The array's items are plain pointers, so the entries and their trees have to be deleted
    // explicitly.
    EmptyListAndDeleteContents();
}

void CRepositoryCacheDynamicCacheArray::AdjustStorage(int deltaItems, int)
{
    AdjustStorageInSteps(deltaItems, m_nGrowthStep, m_nGrowthStep / 2);
}

CRepositoryCacheDynamicCacheEntry* CRepositoryCacheDynamicCacheArray::GetDynamicCacheEntryAt(unsigned int index) const
{
    CRepositoryCacheDynamicCacheEntry* entry = nullptr;
    return FetchItemAt(index, &entry) ? entry : nullptr;
}

namespace
{
// An entry without a root belongs to no branch and reports kNoBranch.
uint32_t BranchOf(const CRepositoryCacheDynamicCacheEntry* entry)
{
    return entry != nullptr && entry->m_pRoot != nullptr ? entry->m_pRoot->m_nBranchID
                                                         : CRepositoryCacheDynamicCacheArray::kNoBranch;
}
}  // namespace

unsigned int CRepositoryCacheDynamicCacheArray::IndexOfBranch(uint32_t branchID) const
{
    // Indexes are 1-based, which lets the unsigned counter stop at 0 without wrapping and leaves 0
    // free to mean not found.
    for (unsigned int i = GetCount(); i >= 1; --i) {
        const CRepositoryCacheDynamicCacheEntry* entry = GetDynamicCacheEntryAt(i);
        if (entry != nullptr && entry->m_pRoot != nullptr && entry->m_pRoot->m_nBranchID == branchID)
            return i;
    }
    return 0;
}

CRepositoryCacheDynamicCacheEntry* CRepositoryCacheDynamicCacheArray::GetDynamicCacheEntryForBranch(
    uint32_t branchID) const
{
    // Index 0 from a failed search lies outside the array, so the fetch gives null.
    return GetDynamicCacheEntryAt(IndexOfBranch(branchID));
}

CRepositoryCacheDynamicCacheEntry* CRepositoryCacheDynamicCacheArray::GetAndRemoveDynamicCacheEntryForBranch(
    uint32_t branchID)
{
    const unsigned int index = IndexOfBranch(branchID);
    CRepositoryCacheDynamicCacheEntry* entry = GetDynamicCacheEntryAt(index);
    if (entry != nullptr)
        RemoveItemsAt(1, index);
    return entry;
}

CRepositoryObj* CRepositoryCacheDynamicCacheArray::GetRootRepoForBranch(uint32_t branchID)
{
    CRepositoryCacheDynamicCacheEntry* entry = GetDynamicCacheEntryForBranch(branchID);
    if (entry == nullptr)
        return nullptr;
    entry->UpdateLastUsed();
    return entry->m_pRoot;
}

CRepositoryObj* CRepositoryCacheDynamicCacheArray::GetRootRepoAndRemoveEntryForBranch(uint32_t branchID)
{
    CRepositoryCacheDynamicCacheEntry* entry = GetAndRemoveDynamicCacheEntryForBranch(branchID);
    if (entry == nullptr)
        return nullptr;
    CRepositoryObj* root = entry->m_pRoot;
    // The entry's destructor deletes m_pRoot, so it is cleared first; otherwise the caller would
    // receive a freed tree.
    entry->m_pRoot = nullptr;
    delete entry;
    return root;
}

bool CRepositoryCacheDynamicCacheArray::AddDynamicCacheEntryForRootRepo(CRepositoryObj* root)
{
    if (root == nullptr || GetDynamicCacheEntryForBranch(root->m_nBranchID) != nullptr)
        return false;
    auto* entry = new CRepositoryCacheDynamicCacheEntry(root);
    if (InsertItemsAt(1, kLastIndex, &entry) == 0) {
        // Detaches the root before deleting the entry, so that after a failed insert the caller
        // still owns a live tree.
        entry->m_pRoot = nullptr;
        delete entry;
        return false;
    }
    return true;
}

bool CRepositoryCacheDynamicCacheArray::DeleteDynamicCacheEntryForBranch(uint32_t branchID)
{
    CRepositoryCacheDynamicCacheEntry* entry = GetAndRemoveDynamicCacheEntryForBranch(branchID);
    delete entry;
    return entry != nullptr;
}

uint32_t CRepositoryCacheDynamicCacheArray::FindOldestDynamicCacheEntry() const
{
    CVKDateTime oldest;
    // Starting from the newest possible time lets the first real entry win. The strict comparison
    // keeps the earlier find on ties: for 10:00, 09:00, 09:00 at indexes 1 to 3, index 3 is
    // chosen.
    oldest.MakeInfinitelyNew();
    uint32_t branch = kNoBranch;
    for (unsigned int i = GetCount(); i >= 1; --i) {
        const CRepositoryCacheDynamicCacheEntry* entry = GetDynamicCacheEntryAt(i);
        if (entry != nullptr && entry->m_dtLastUsed < oldest) {
            oldest = entry->m_dtLastUsed;
            branch = BranchOf(entry);
        }
    }
    return branch;
}

// Stops at the first match from the end, which need not be the oldest: with 08:00 and 09:00 stored
// and a limit of 10:00, the 09:00 entry is returned.
uint32_t CRepositoryCacheDynamicCacheArray::FindDynamicCacheEntryOlderThan(const CVKDateTime& time) const
{
    for (unsigned int i = GetCount(); i >= 1; --i) {
        const CRepositoryCacheDynamicCacheEntry* entry = GetDynamicCacheEntryAt(i);
        if (entry != nullptr && entry->m_dtLastUsed < time)
            return BranchOf(entry);
    }
    return kNoBranch;
}

void CRepositoryCacheDynamicCacheArray::EmptyListAndDeleteContents()
{
    for (unsigned int i = GetCount(); i >= 1; --i) {
        CRepositoryCacheDynamicCacheEntry* entry = GetDynamicCacheEntryAt(i);
        // Going from the last item down keeps the remaining indexes valid, and removing before
        // deleting means the array doesn't hold a pointer to a freed entry.
        RemoveItemsAt(1, i);
        delete entry;
    }
}
