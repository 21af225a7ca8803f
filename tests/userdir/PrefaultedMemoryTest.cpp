// Blocks mapped with their pages present, and the pool the users of a whole
// directory read come from: contents survive growth, every object is its
// own room, and a block goes back with its last object.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "PrefaultedMemory.h"
#include "VKUser.h"

TEST(PrefaultedMemory, GrowingABlockKeepsItsContents)
{
    // From a small block to past a huge page and back down.
    const size_t sizes[] = {64 * 1024, 300 * 1024, prefaulted::kHugePage + 4096, 3 * prefaulted::kHugePage, 8192};
    size_t size = 4096;
    auto* block = static_cast<unsigned char*>(prefaulted::Map(size));
    ASSERT_NE(block, nullptr);
    for (size_t i = 0; i < size; ++i)
        block[i] = static_cast<unsigned char>(i * 7);
    for (const size_t next : sizes) {
        auto* moved = static_cast<unsigned char*>(prefaulted::Remap(block, size, next));
        ASSERT_NE(moved, nullptr);
        const size_t kept = std::min(size, next);
        for (size_t i = 0; i < kept; ++i)
            ASSERT_EQ(moved[i], static_cast<unsigned char>(i * 7)) << "at " << i << " after growing to " << next;
        for (size_t i = kept; i < next; ++i)
            moved[i] = static_cast<unsigned char>(i * 7);
        block = moved;
        size = next;
    }
    prefaulted::Unmap(block, size);
}

TEST(PrefaultedMemory, PoolHandsOutDistinctRoomAndGivesBlocksBackWithTheirLastObject)
{
    constexpr size_t kSize = 424;
    prefaulted::SlabPool pool(kSize);
    const size_t perBlock = prefaulted::kHugePage / 432;  // rounded to 16 bytes
    std::vector<void*> objects;
    for (size_t i = 0; i < 2 * perBlock + 5; ++i) {
        void* object = pool.Allocate();
        ASSERT_NE(object, nullptr);
        ASSERT_EQ(reinterpret_cast<uintptr_t>(object) % 16, 0u);
        std::memset(object, static_cast<int>(i & 0xFF), kSize);
        objects.push_back(object);
    }
    EXPECT_EQ(pool.Blocks(), 3u);
    EXPECT_EQ(std::set<void*>(objects.begin(), objects.end()).size(), objects.size());
    for (size_t i = 0; i < objects.size(); ++i)
        ASSERT_EQ(static_cast<unsigned char*>(objects[i])[kSize - 1], static_cast<unsigned char>(i & 0xFF));

    // Not the pool's: refused, nothing freed.
    int onTheStack = 0;
    auto onTheHeap = std::make_unique<char[]>(kSize);
    EXPECT_FALSE(pool.Release(&onTheStack));
    EXPECT_FALSE(pool.Release(onTheHeap.get()));
    EXPECT_FALSE(pool.Release(nullptr));

    // The first block empties: it goes back, the others stay.
    for (size_t i = 0; i < perBlock; ++i)
        ASSERT_TRUE(pool.Release(objects[i]));
    EXPECT_EQ(pool.Blocks(), 2u);
    for (size_t i = perBlock; i < objects.size(); ++i)
        ASSERT_TRUE(pool.Release(objects[i]));
    EXPECT_EQ(pool.Blocks(), 0u);
    // And it starts over.
    void* again = pool.Allocate();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(pool.Blocks(), 1u);
    EXPECT_TRUE(pool.Release(again));
    EXPECT_EQ(pool.Blocks(), 0u);
}

// Users made inside and outside a bulk allocation live side by side and are
// deleted by the same delete, whatever the order.
TEST(PrefaultedMemory, UsersMadeTogetherAndAloneAreDeletedAlike)
{
    std::vector<std::unique_ptr<CVKUser>> users;
    users.push_back(std::make_unique<CVKUser>());
    {
        CVKUser::BulkAllocation together;
        for (int i = 0; i < 3; ++i) {
            users.push_back(std::make_unique<CVKUser>());
            users.back()->m_strLoginName = CKRString(("user" + std::to_string(i)).c_str());
        }
    }
    users.push_back(std::make_unique<CVKUser>());
    std::unique_ptr<CVKUser> clone(users[2]->Clone());
    EXPECT_EQ(std::string(clone->m_strLoginName.GetSafeStringPtr()), "user1");
    users.erase(users.begin() + 2);
    users.clear();
}
