// The stored body of a mainline's security overrides store, built from a
// short description of its branch lists, for the security tests.
#pragma once

#include "../scm/ByteImage.h"
#include "BaseRepositorySecurity.h"
#include "IdArrays.h"
#include "SCMNewSecurity.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Group first, then mask, which is the reverse of the stored order.
struct Entry
{
    uint32_t group;
    uint32_t mask;
};
struct PathSpec
{
    std::string path;
    std::vector<Entry> entries;
};
struct BranchSpec
{
    uint32_t branch;
    std::vector<PathSpec> paths;
};

// The stored body of a store, built field by field.
inline ByteImage Body(const std::vector<BranchSpec>& branches, const std::vector<uint32_t>& defaults = {})
{
    ByteImage image;
    // Every list is preceded by its count: branches, then paths within a branch, then entries
    // within a path. An entry is stored as mask before group, so {10, 9} is written as 9, 10.
    image.u32(static_cast<uint32_t>(branches.size()));
    for (const BranchSpec& b : branches)
    {
        image.u32(b.branch).u32(static_cast<uint32_t>(b.paths.size()));
        for (const PathSpec& p : b.paths)
        {
            image.str(p.path).u32(static_cast<uint32_t>(p.entries.size()));
            for (const Entry& e : p.entries)
                image.u32(e.mask).u32(e.group);
        }
    }
    // Written even when empty, as a count of 0.
    image.u32(static_cast<uint32_t>(defaults.size()));
    for (uint32_t id : defaults)
        image.u32(id);
    return image;
}

inline void Load(CBaseRepositorySecurity& store, const std::vector<BranchSpec>& branches,
          const std::vector<uint32_t>& defaults = {})
{
    CKRReqBuffer buffer;
    Body(branches, defaults).FillBuffer(buffer);
    // A failed assertion returns from this function only; the calling test goes on with the store
    // as it is.
    ASSERT_TRUE(store.ReadMembersFromReqBuffer(buffer));
}

// A user's security for the enabled commands and groups over the stores.
inline std::unique_ptr<CSCMNewSecurity> BuildUser(const std::vector<uint32_t>& commands, const IdVector& groups,
                                           std::vector<std::pair<const char*, const CBaseRepositorySecurity*>> stores,
                                           std::vector<const CSCMBranchList*> branchLists)
{
    auto security = std::make_unique<CSCMNewSecurity>();
    CAdvDynamicArray ids(4);
    for (uint32_t id : commands)
        ids.InsertItemsAt(1, LArray::kLastIndex, &id, 4);
    security->MergeEnabledCmdsWithOR(ids);
    // The command set as a file permission mask, taken once before any record is built, so that
    // every mainline starts from the same own permissions.
    const CPermissions own = *security;
    // Stores and branch lists are matched by position, so there must be a branch list for each
    // store. Records are added in this same order.
    for (size_t i = 0; i < stores.size(); ++i)
    {
        auto record = std::make_unique<CGroupSecurity>();
        record->m_strBaseRepositoryName = stores[i].first;
        EXPECT_TRUE(stores[i].second->BuildSecurityForUser(record.get(), Ids(groups), *branchLists[i], own));
        // The smart pointer gives up the record here, as the list is handed the bare pointer.
        EXPECT_TRUE(security->GetGroupSecurityList().AddGroupSecurity(record.release()));
    }
    return security;
}
