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

void CRepositoryCacheDynamicCacheArray::EmptyListAndDeleteContents()
{
    for (unsigned int i = GetCount(); i >= 1; --i) {
        CRepositoryCacheDynamicCacheEntry* entry = GetDynamicCacheEntryAt(i);
        RemoveItemsAt(1, i);
        delete entry;
    }
}
