// The record-id allocation table, shared by the tests of the record layer
// (a plain tracked list) and of the version-control lists (security groups,
// branches, labels), so that every list that hands out ids runs every row
// with its own order of ids.
//
// A fixture names its list type, builds the list (`List list;`) and adds a
// stored record with a given id (`bool Add(uint32_t id)`; kNewDBRecordID
// adds a new record).
#pragma once

#include "ItemToTrack.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace record_id_table {

// An expected request result that is a failure.
inline constexpr uint32_t kFails = kNewDBRecordID;

struct Case
{
    const char* name;
    std::vector<uint32_t> ids;       // records when the list is counted (kNewDBRecordID: a new record)
    uint32_t maximum;                // highest id before wrapping
    std::vector<uint32_t> gone;      // ids removed after the count
    std::vector<uint32_t> expected;  // successive requests, each id added before the next; kFails ends
};

inline const std::vector<Case>& Cases()
{
    static const std::vector<Case> cases = {
        {"gap below the highest", {1, 2, 4}, 4, {}, {3, kFails}},
        {"room above the highest once it is gone", {2, 3, 4}, 4, {4}, {4}},
        {"full", {1, 2, 3}, 3, {}, {kFails}},
        {"1 is never handed out again", {2, 3}, 3, {}, {kFails}},
        {"lowest gap first", {1, 3, 5, 6}, 6, {}, {2, 4, kFails}},
        {"new record and an id at the maximum", {1, 2, 3, 0x7FFFFFFF, kNewDBRecordID}, 0x7FFFFFFF, {}, {4, 5}},
        {"id above the maximum", {1, 2, 0x80000001}, 0x7FFFFFFF, {}, {3, 4}},
        {"counting stops below the new-record id", {0xFFFFFFFD}, 0xFFFFFFFF, {}, {0xFFFFFFFE, 2}},
    };
    return cases;
}

// Runs every row on a fresh fixture.
template <class Fixture>
void RunAllCases()
{
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        Fixture fixture;
        auto& list = fixture.list;
        list.m_nMaxRecordID = c.maximum;
        for (uint32_t id : c.ids)
            ASSERT_TRUE(fixture.Add(id));
        ASSERT_TRUE(list.InitializeNextAvailableRecID());
        for (uint32_t id : c.gone) {
            uint32_t index = 0;
            CItemToTrack* item = list.FindItemByRecordID(id, &index);
            ASSERT_NE(item, nullptr);
            list.RemoveItemsAt(1, index);
            delete item;
        }
        for (uint32_t want : c.expected) {
            uint32_t id = 0;
            const bool handedOut = list.GetNextAvailableRecordID(id);
            EXPECT_EQ(handedOut, want != kFails);
            EXPECT_EQ(id, want);
            if (!handedOut)
                break;
            EXPECT_EQ(list.FindItemByRecordID(id), nullptr) << "id " << id << " is held";
            ASSERT_TRUE(fixture.Add(id));
        }
    }
}

}  // namespace record_id_table
