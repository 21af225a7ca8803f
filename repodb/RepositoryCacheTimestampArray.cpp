/*
 * Stores owned CVKDateTime pointers in a 1-based LArray that grows when an entry is stamped and
 * frees its entries when it is emptied or destroyed.
 */
#include "RepositoryCacheTimestampArray.h"

#include <memory>

CRepositoryCacheTimestampArray::CRepositoryCacheTimestampArray() : LArray(sizeof(CVKDateTime*)) {}

CRepositoryCacheTimestampArray::~CRepositoryCacheTimestampArray()
{
    EmptyListAndDeleteContents();
}

CVKDateTime* CRepositoryCacheTimestampArray::GetTimestampAt(unsigned int index) const
{
    CVKDateTime* stamp = nullptr;
    return FetchItemAt(index, &stamp) ? stamp : nullptr;
}

bool CRepositoryCacheTimestampArray::UpdateTimestampAt(unsigned int index)
{
    if (index == 0 || index > kMaxIndex)
        return false;
    try {
        while (GetCount() < index) {
            auto stamp = std::make_unique<CVKDateTime>();
            CVKDateTime* pointer = stamp.get();
            if (InsertItemsAt(1, kLastIndex, &pointer) == 0)
                return false;
            // Given up only once the array holds the pointer; until then a failed or throwing
            // insert frees the stamp.
            stamp.release();
        }
        GetTimestampAt(index)->SetWithCurrentDateTime();
        return true;
    } catch (...) {
        return false;
    }
}

void CRepositoryCacheTimestampArray::EmptyListAndDeleteContents()
{
    // Going from the end keeps the lower indexes valid, and i stops at 0 without wrapping.
    for (unsigned int i = GetCount(); i >= 1; --i) {
        CVKDateTime* stamp = GetTimestampAt(i);
        RemoveItemsAt(1, i);
        delete stamp;
    }
}
