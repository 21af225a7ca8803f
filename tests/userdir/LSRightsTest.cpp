// The administration rights string: its four levels, and the conversions
// between the in-memory and the stored form.
#include "LSRights.h"

#include "KRString.h"

#include <gtest/gtest.h>

namespace
{

std::string Text(const CKRString& s)
{
    return s.GetSafeStringPtr();
}

TEST(LSRights, ConversionsBothWays)
{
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
    // Anything else, in either direction, means all functions.
    for (const char* other : {"", " ", "3,2,1", "1, 2, 3", "1", "2,1", "1,3"})
    {
        CKRString disk("x"), cache("x");
        LSConvertCacheValueToDiskValue(other, disk);
        LSConvertDiskValueToCacheValue(other, cache);
        EXPECT_TRUE(disk.IsEmpty()) << other;
        EXPECT_TRUE(cache.IsEmpty()) << other;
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
    EXPECT_FALSE(LSCanManageAllFunctions("  "));
}

} // namespace
