// The administration rights string: its four levels, and the conversions
// between the in-memory and the stored form.
#include "KRLogSink.h"
#include "LSRights.h"

#include <string>
#include <vector>

#include "KRString.h"

#include <gtest/gtest.h>

namespace
{

// Copies into a std::string, so that the comparisons below look at characters and not at pointers.
std::string Text(const CKRString& s)
{
    return s.GetSafeStringPtr();
}

TEST(LSRights, ConversionsBothWays)
{
    // The two forms share the text "1,2" with different meanings: in memory it is stored as "3",
    // while stored it stands for "1,2,3". A value must therefore be converted exactly once in each
    // direction.
    const struct
    {
        const char* cache;
        const char* disk;
    } known[] = {{"1,2,3", "1,2"}, {"2,3", "2"}, {"1,2", "3"}};
    for (const auto& c : known)
    {
        CKRString disk, cache;
        LSConvertCacheValueToDiskValue(c.cache, disk);
        EXPECT_EQ(Text(disk), c.disk);
        LSConvertDiskValueToCacheValue(disk, cache);
        EXPECT_EQ(Text(cache), c.cache);
    }
    // Empty and a single blank mean all functions; any other value, in
    // either direction, means no access and says so at level 3.
    for (const char* all : {"", " "})
    {
        // Both start as "x", so a conversion that left its output alone would fail the checks for
        // empty.
        CKRString disk("x"), cache("x");
        LSConvertCacheValueToDiskValue(all, disk);
        LSConvertDiskValueToCacheValue(all, cache);
        EXPECT_TRUE(disk.IsEmpty()) << all;
        EXPECT_TRUE(cache.IsEmpty()) << all;
    }
    for (const char* other : {"3,2,1", "1, 2, 3", "1", "2,1", "1,3"})
    {
        std::vector<int> levels;
        // The sink writes to a local vector, so the previous sink goes back in before that vector
        // ends with the loop pass.
        KRLogSink previous = SetLogSink([&](const KRLogRecord& record) { levels.push_back(record.level); });
        CKRString disk, cache;
        LSConvertCacheValueToDiskValue(other, disk);
        LSConvertDiskValueToCacheValue(other, cache);
        SetLogSink(previous);
        EXPECT_EQ(disk.GetSafeStringPtr(), std::string("1,2")) << other;
        EXPECT_EQ(cache.GetSafeStringPtr(), std::string("1,2,3")) << other;
        // Two entries, one from each conversion.
        EXPECT_EQ(levels, (std::vector<int>{3, 3})) << other;
    }
}

TEST(LSRights, Levels)
{
    CKRString rights;
    LSSetCannotLogon(rights);
    EXPECT_TRUE(LSCannotLogonToLSAdmin(rights));
    LSSetCanManageUsersOnly(rights);
    EXPECT_TRUE(LSCanManageUsersOnly(rights));
    LSSetCanRetrieveGlobalUsers(rights);
    EXPECT_TRUE(LSCanRetrieveGlobalUsers(rights));
    EXPECT_FALSE(LSCanManageAllFunctions(rights));
    LSSetCanManageAllFunctions(rights);
    EXPECT_TRUE(rights.IsEmpty());
    EXPECT_TRUE(LSCanManageAllFunctions(rights));
    EXPECT_TRUE(LSCanManageAllFunctions(" "));
    // One blank counts as empty, two do not: the match is exact and nothing is trimmed.
    EXPECT_FALSE(LSCanManageAllFunctions("  "));
}

} // namespace
