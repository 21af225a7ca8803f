// Id arrays for the security tests: built from a list of ids, and read
// back as a vector to compare with an expected order.
#pragma once

#include "AdvDynamicArray.h"
#include "SCMSecurityGroup.h"

#include <cstdint>
#include <vector>

using IdVector = std::vector<uint32_t>;

inline CAdvDynamicArray Ids(const IdVector& ids)
{
    CAdvDynamicArray array(4);
    for (uint32_t id : ids)
        array.InsertItemsAt(1, LArray::kLastIndex, &id, 4);
    return array;
}

inline IdVector Values(const CAdvDynamicArray& array)
{
    IdVector values;
    for (unsigned int i = 1; i <= array.GetCount(); ++i)
        values.push_back(FetchIdAt(array, i));
    return values;
}
