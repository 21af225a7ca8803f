// The time-sliced listing through a saved filter on a small mainline: Main
// (main.c, r.txt) holding A (a.c, a.txt) with four sub-repositories A1..A4
// of one file each.
#include "CacheTestSupport.h"
#include "ListLabelSupport.h"

#include "KRClock.h"
#include "SCMFileList.h"
#include "SCMNamedFilter.h"
#include "SCMNewSecurity.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

using namespace cachetest;

namespace
{
using List = std::vector<std::string>;

class FilteredLists : public ::testing::Test
{
protected:
    void SetUp() override
    {
        AllowEverything(m_security);
        CCacheScenario& s = m_main.scenario;
        ASSERT_TRUE(s.AddRepository("Main", "A"));
        for (const char* sub : {"A1", "A2", "A3", "A4"})
            ASSERT_TRUE(s.AddRepository("Main/A", sub));
        const char* const files[][2] = {{"Main", "main.c"},       {"Main", "r.txt"},        {"Main/A", "a.c"},
                                        {"Main/A", "a.txt"},      {"Main/A/A1", "one.c"},   {"Main/A/A2", "two.c"},
                                        {"Main/A/A3", "three.c"}, {"Main/A/A4", "four.c"}};
        for (const auto& file : files)
            ASSERT_TRUE(s.AddFile(file[0], file[1], std::string("text of ") + file[1] + "\n"));
        m_recursive.m_bRecursive = 1;
    }
    CRepositoryCache& Cache() { return m_main.Cache(); }

    int Slice(const char* path, CSCMNamedFilter* filter, CKRString& resume, CSCMFileList& list,
              unsigned long budget = 0, bool flush = false, unsigned long heartbeat = 0)
    {
        return Cache().GetFilteredSCMFileList(nullptr, 0, path, resume, m_files, filter, "admin", true, false, list,
                                              m_security, flush, budget, heartbeat);
    }

    Mainline m_main;
    CSCMNewSecurity m_security;
    CSCMNamedFilter m_recursive;
    unsigned long m_files = 0;
};

TEST_F(FilteredLists, NonRecursiveFilterListsNoSubRepositoryEntry)
{
    // A heartbeat at every file with the flush flag set keeps what was
    // gathered: nothing would receive entries taken out of the list.
    SteppingClock clock(1);
    for (CSCMNamedFilter* filter : {static_cast<CSCMNamedFilter*>(nullptr), new CSCMNamedFilter}) {
        CKRString resume;
        CSCMFileList list;
        ASSERT_EQ(Slice("Main/", filter, resume, list, 0, true, 1), 0);
        // File entries carry their repository's path, also on a first call.
        EXPECT_EQ(Entries(list), (List{"R Main", "F Main/main.c@1", "F Main/r.txt@1"}));
        EXPECT_TRUE(resume.IsEmpty());
        delete filter;
    }
    EXPECT_EQ(m_files, 4u);
}

TEST_F(FilteredLists, RecursiveFilterListsEveryFileOnceOverSlicesCutByTheClock)
{
    std::vector<List> slices;
    {
        SteppingClock clock(1);
        CKRString resume;
        do {
            CSCMFileList list;
            ASSERT_EQ(Slice("Main/A", &m_recursive, resume, list, 3), 0);
            slices.push_back(Entries(list));
        } while (!resume.IsEmpty() && slices.size() < 10);
        EXPECT_TRUE(resume.IsEmpty());
    }
    ASSERT_EQ(slices.size(), 2u);
    EXPECT_EQ(slices[0], (List{"R Main/A", "F Main/A/a.c@1", "F Main/A/a.txt@1", "R Main/A/A1", "F Main/A/A1/one.c@1",
                               "R Main/A/A2", "F Main/A/A2/two.c@1"}));
    // The second call passes over A, A1 and A2 without listing anything.
    EXPECT_EQ(slices[1], (List{"R Main/A/A3", "F Main/A/A3/three.c@1", "R Main/A/A4", "F Main/A/A4/four.c@1"}));
}

TEST_F(FilteredLists, HiddenRepositoriesRefusalsAndTheLimit)
{
    Hide(m_security, "Main/A/A2");
    CKRString resume;
    CSCMFileList list;
    ASSERT_EQ(Slice("Main", &m_recursive, resume, list), 0);
    for (const std::string& entry : Entries(list))
        EXPECT_EQ(entry.find("A2"), std::string::npos) << entry;
    EXPECT_EQ(list.GetFileCount(), 7u);

    // Any failure leaves the list empty.
    EXPECT_EQ(Slice("Main/Q", &m_recursive, resume, list), 6);
    EXPECT_EQ(list.GetCount(), 0u);
    m_main.Repo("Main/A/A4")->m_bMarkedForDeletion = 1;
    EXPECT_EQ(Slice("Main/A/A4", &m_recursive, resume, list), 6);
    Cache().m_nListEntryLimit = 3;
    resume = CKRString();
    EXPECT_EQ(Slice("Main", &m_recursive, resume, list), 202);
    EXPECT_EQ(list.GetCount(), 0u);
}
}  // namespace
