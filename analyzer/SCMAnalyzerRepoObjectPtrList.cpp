/*
 * Keeps bare object pointers in an LArray and finds them by linear scan; adding and branch lookup
 * both read through the same positional fetch.
 */
#include "SCMAnalyzerRepoObjectPtrList.h"

#include "RepositoryObj.h"

CSCMAnalyzerRepoObjectPtrList::CSCMAnalyzerRepoObjectPtrList() : LArray(sizeof(CRepositoryObj*)) {}

CRepositoryObj* CSCMAnalyzerRepoObjectPtrList::GetRepoObjectPtrAt(unsigned int position) const
{
    CRepositoryObj* object = nullptr;
    return FetchItemAt(position, &object) ? object : nullptr;
}

void CSCMAnalyzerRepoObjectPtrList::AddRepoObjectPtr(const CRepositoryObj* object)
{
    if (object == nullptr)
        return;
    // Compares pointers, not branch ids, so two distinct objects of branch 7 can both be listed.
    for (unsigned int i = 1; i <= GetCount(); ++i) {
        if (GetRepoObjectPtrAt(i) == object)
            return;
    }
    // The element is the pointer itself, so its address is passed.
    InsertItemsAt(1, kLastIndex, &object);
}

bool CSCMAnalyzerRepoObjectPtrList::IsRepoObjectPtrForBranchIDInList(uint32_t branchID) const
{
    return FindRepoObjectPtrForBranchID(branchID) != nullptr;
}

CRepositoryObj* CSCMAnalyzerRepoObjectPtrList::FindRepoObjectPtrForBranchID(uint32_t branchID) const
{
    for (unsigned int i = 1; i <= GetCount(); ++i) {
        CRepositoryObj* object = GetRepoObjectPtrAt(i);
        // With two listed objects of one branch, the lower position wins.
        if (object != nullptr && object->m_nBranchID == branchID)
            return object;
    }
    return nullptr;
}
