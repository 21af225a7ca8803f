// The label list of the cache: names unique ignoring case, cut after 255
// characters, written whole to "_lbls.rpo", readable by other threads
// while labels are added.
#include "CacheTestSupport.h"

#include "RepositoryDatabase.h"
#include "SCMLabel.h"

#include <set>
#include <thread>

using namespace cachetest;

namespace
{
// The label names stored in the mainline's "_lbls.rpo".
std::set<std::string> StoredLabels(const Mainline& m)
{
    CSCMLabelList stored;
    unsigned int crc = 0;
    EXPECT_TRUE(CRepositoryDatabase::ReadRepositoryLabelFile(m.dir.Path("Main_lbls.rpo").c_str(), stored, crc, false));
    std::set<std::string> names;
    for (unsigned int i = 1; i <= stored.GetCount(); ++i)
        names.insert(stored.FetchSCMLabelAt(i)->m_strName.GetSafeStringPtr());
    return names;
}

CVKDateTime Day(int day)
{
    CVKDateTime date;
    date.SetDateTime(2020, 3, static_cast<short>(day), 10, 0, 0);
    return date;
}
}  // namespace

TEST(CacheLabels, NamesAreUniqueIgnoringCaseAndCut)
{
    Mainline m;
    CRepositoryCache& cache = m.Cache();
    const std::string longName(300, 'x');
    const struct
    {
        std::string name;
        bool added;
    } rows[] = {{"Release", true}, {"RELEASE", false}, {"beta", true}, {longName, true}, {longName + "y", false}};
    for (const auto& row : rows)
        EXPECT_EQ(cache.AddSCMLabelToCacheAndWriteToDb(row.name.c_str(), "ann", Day(1)), row.added) << row.name;

    EXPECT_TRUE(cache.FindSCMLabelPrivate("release"));
    EXPECT_TRUE(cache.FindSCMLabelPrivate("Beta"));
    EXPECT_FALSE(cache.FindSCMLabelPrivate("gamma"));
    CSCMLabelList copy;
    ASSERT_EQ(cache.GetSCMLabelList(copy), 0);
    ASSERT_EQ(copy.GetCount(), 3u);
    // Sorted by name, each with its own id, the author as its comment.
    EXPECT_STREQ(copy.FetchSCMLabelAt(1)->m_strName.GetSafeStringPtr(), "beta");
    EXPECT_STREQ(copy.FetchSCMLabelAt(2)->m_strName.GetSafeStringPtr(), "Release");
    EXPECT_EQ(copy.FetchSCMLabelAt(3)->m_strName.GetCharLength(), 255u);
    EXPECT_STREQ(copy.FetchSCMLabelAt(1)->m_strComment.GetSafeStringPtr(), "ann");
    EXPECT_TRUE(copy.FetchSCMLabelAt(2)->m_dtDate == Day(1));
    std::set<uint32_t> ids;
    for (unsigned int i = 1; i <= copy.GetCount(); ++i)
        ids.insert(copy.FetchSCMLabelAt(i)->m_nDBRecordID);
    EXPECT_EQ(ids.size(), 3u);

    EXPECT_EQ(StoredLabels(m), (std::set<std::string>{"Release", "beta", std::string(255, 'x')}));
    EXPECT_TRUE(m.scenario.ReloadAndCompare()) << m.scenario.FailureText();
    // A reloaded list hands out ids after the stored ones and stays sorted.
    EXPECT_TRUE(m.Cache().AddSCMLabelToCacheAndWriteToDb("alpha", "bob", Day(2)));
    ASSERT_EQ(m.Cache().GetSCMLabelList(copy), 0);
    EXPECT_STREQ(copy.FetchSCMLabelAt(1)->m_strName.GetSafeStringPtr(), "alpha");
    EXPECT_EQ(ids.count(copy.FetchSCMLabelAt(1)->m_nDBRecordID), 0u);
}

// Two threads registering labels at once: both sets end up listed and
// stored.
TEST(CacheLabels, TwoThreadsRegisteringLabelsLoseNone)
{
    Mainline m;
    const auto add = [&](const char* prefix) {
        for (int i = 0; i < 40; ++i)
            EXPECT_TRUE(m.Cache().AddSCMLabelToCacheAndWriteToDb((prefix + std::to_string(i)).c_str(), prefix, Day(3)));
    };
    std::thread first(add, "one-");
    std::thread second(add, "two-");
    first.join();
    second.join();
    const std::set<std::string> stored = StoredLabels(m);
    EXPECT_EQ(stored.size(), 80u);
    EXPECT_EQ(stored.count("one-39"), 1u);
    EXPECT_EQ(stored.count("two-39"), 1u);
    EXPECT_TRUE(m.scenario.ReloadAndCompare()) << m.scenario.FailureText();
}
