// Branch differences on a small mainline: Main holding A (a.txt, b.bin),
// A/A1 (c.txt) and B (d.txt), and the branch Beta made of all of it, where
// a.txt is renamed, c.txt changed, d.txt removed and only.txt added.
#include "CacheTestSupport.h"
#include "ListLabelSupport.h"

#include "AdvDynamicArray.h"
#include "KRClock.h"
#include "SCMBranchDiffResults.h"
#include "SCMNewSecurity.h"

#include <atomic>
#include <string>
#include <vector>

using namespace cachetest;

namespace
{
using Records = std::vector<std::string>;

// A repository is shown by its full path but a file by its bare name, so a file record does not
// say where it lies; in the expected lists its repository is the nearest "R" record above it.
std::string Side(const CSCMFileListObj* side)
{
    if (side == nullptr)
        return "-";
    return side->IsRepository() ? side->m_strPath.GetSafeStringPtr() : side->m_strName.GetSafeStringPtr();
}

// "R firstPath|secondPath flags" or "F firstName|secondName flags" in list
// order ("-" for an absent side), flags in hex.
Records Texts(const CSCMBranchDiffResultsList& results)
{
    Records texts;
    // The results list counts from 1, so the loop runs up to and including GetCount().
    for (unsigned int i = 1; i <= results.GetCount(); ++i) {
        const CSCMBranchDiffResultsObj* r = results.FetchSCMBranchDiffResultsObjAt(i);
        // Flags combine as bits and are printed without a prefix: 0x10 together with 0x8 reads
        // "18".
        char flags[16];
        std::snprintf(flags, sizeof flags, "%x", r->m_nDiffFlags);
        texts.push_back(std::string(r->IsRepository() ? "R " : "F ") + Side(r->GetFirst()) + "|" + Side(r->GetSecond()) +
                        " " + flags);
    }
    return texts;
}

// The test framework builds a new fixture for each test, so a test may add branches or hide paths
// in m_main and m_security without affecting the others.
class BranchDiff : public ::testing::Test
{
protected:
    // A failed ASSERT ends SetUp at once and the test body is then not run, so no test compares a
    // half-built tree.
    void SetUp() override
    {
        AllowEverything(m_security);
        CCacheScenario& s = m_main.scenario;
        ASSERT_TRUE(s.AddRepository("Main", "A"));
        ASSERT_TRUE(s.AddRepository("Main/A", "A1"));
        ASSERT_TRUE(s.AddRepository("Main", "B"));
        ASSERT_TRUE(s.AddFile("Main/A", "a.txt", "a\n"));
        CCacheScenario::FileOptions binary;
        binary.type = eSCMFileTypeBinary;
        // The length 4 is given because the content holds a zero byte; taken as a plain C string
        // it would end after two bytes.
        ASSERT_TRUE(s.AddFile("Main/A", "b.bin", std::string("\x01\x02\x00\x03", 4), 0, binary));
        ASSERT_TRUE(s.AddFile("Main/A/A1", "c.txt", "c\n"));
        ASSERT_TRUE(s.AddFile("Main/B", "d.txt", "d\n"));
        // Beta is made only after Main is complete, so it starts with all of Main's items. The
        // later changes pass m_beta and leave Main as it is, which is where the expected
        // differences come from.
        ASSERT_TRUE(s.AddBranch("Beta", "Main"));
        m_beta = s.BranchID("Beta");
        ASSERT_TRUE(s.RenameItem("Main/A", "a.txt", "renamed.txt", 0, m_beta));
        ASSERT_TRUE(s.Checkout("Main/A/A1/c.txt", "admin", 0, m_beta));
        ASSERT_TRUE(s.Checkin("Main/A/A1/c.txt", "admin", "changed in beta\n", 0, m_beta));
        CCacheScenario::FileOptions inBeta;
        inBeta.branch = m_beta;
        ASSERT_TRUE(s.AddFile("Main/B", "only.txt", "only\n", 0, inBeta));
        // The file is marked on its record in memory instead of going through a delete call. The
        // record stays in the list, so the comparison still shows both names: "F d.txt|d.txt 4".
        m_main.File("Main/B/d.txt", m_beta)->m_bMarkedForDeletion = 1;
    }
    CRepositoryCache& Cache() { return m_main.Cache(); }

    // The whole comparison in one call (slices that end are an error).
    Records Compare(uint32_t first, uint32_t second, const char* path, unsigned char recursive, int expected = 0)
    {
        // An empty list, zero counters and an empty resume text make the call start from the
        // beginning.
        CSCMBranchDiffResultsList results;
        unsigned long done = 0, total = 0;
        CKRString resume, message;
        EXPECT_EQ(Cache().GetBranchDiffResultsList(first, second, path, recursive, m_security, 0, results, done, total,
                                                   resume, message, nullptr),
                  expected)
            << message.GetSafeStringPtr();
        // A resume text left here would mean the comparison stopped part way and the list is
        // incomplete.
        EXPECT_TRUE(resume.IsEmpty());
        return Texts(results);
    }

    Mainline m_main;
    CSCMNewSecurity m_security;
    // 0 is also the id of Main, so before SetUp has filled this in, a comparison with m_beta would
    // be Main against itself.
    uint32_t m_beta = 0;
};

// Main against Beta, each repository followed by its own files and then its child repositories,
// hence A, its files, A1, B. The renamed file carries 8, the changed one 2. Both d.txt, marked
// removed in Beta, and only.txt, absent from Main, carry 4.
const Records kMainAgainstBeta = {
    "R Main|Main 1",          "R Main/A|Main/A 1",      "F a.txt|renamed.txt 8", "F b.bin|b.bin 0",
    "R Main/A/A1|Main/A/A1 1", "F c.txt|c.txt 2",         "R Main/B|Main/B 1",     "F d.txt|d.txt 4",
    "F -|only.txt 4"};

TEST_F(BranchDiff, ItemsArePairedByArchiveIdentity)
{
    // The rename gives one record with both names. Pairing by name would give two, a.txt and
    // renamed.txt each with an absent side.
    EXPECT_EQ(Compare(0, m_beta, "Main", 1), kMainAgainstBeta);
    // Slashes around the path make no difference, and a branch compared with itself gives 0 for
    // each file.
    EXPECT_EQ(Compare(0, 0, "/Main/", 1),
              (Records{"R Main|Main 1", "R Main/A|Main/A 1", "F a.txt|a.txt 0", "F b.bin|b.bin 0",
                       "R Main/A/A1|Main/A/A1 1", "F c.txt|c.txt 0", "R Main/B|Main/B 1", "F d.txt|d.txt 0"}));
    // Without recursion the list holds the named repository and its direct children. A1 is
    // missing, and so are the files of A and B.
    EXPECT_EQ(Compare(0, m_beta, "Main", 0), (Records{"R Main|Main 1", "R Main/A|Main/A 1", "R Main/B|Main/B 1"}));
}

TEST_F(BranchDiff, SlicesCutByTheClockResumeWithoutRepeatingARecord)
{
    // The stepping clock makes time run out during the comparison, so one call cannot finish it.
    SteppingClock clock(2);
    CSCMBranchDiffResultsList results;
    unsigned long done = 0, total = 0;
    CKRString resume, message;
    // The results, both counters and the resume text are declared outside the loop because each
    // call continues from what the previous one left in them.
    int slices = 0, status = 0;
    do {
        status = Cache().GetBranchDiffResultsList(0, m_beta, "Main", 1, m_security, 0, results, done, total, resume,
                                                  message, nullptr);
        // Status 76 with a resume text means there is more to do. The limit of 20 keeps a
        // comparison that makes no progress from looping for ever.
        ++slices;
    } while (status == 76 && !resume.IsEmpty() && slices < 20);
    // With the partial-results flag a slice ends with 0 and the resume text.
    CSCMBranchDiffResultsList partial;
    unsigned long partialDone = 0, partialTotal = 0;
    CKRString partialResume;
    const int partialStatus = Cache().GetBranchDiffResultsList(0, m_beta, "Main", 1, m_security, 1, partial,
                                                               partialDone, partialTotal, partialResume, message, nullptr);
    SteppingClock::Stop();

    EXPECT_EQ(status, 0);
    EXPECT_TRUE(resume.IsEmpty());
    // Three slices or more mean that a resumed call was itself cut and resumed.
    EXPECT_GE(slices, 3);
    // A record lost or repeated where two slices meet would make this list differ from the uncut
    // one.
    EXPECT_EQ(Texts(results), kMainAgainstBeta);
    EXPECT_EQ(total, 3u);
    EXPECT_EQ(done, 3u);
    EXPECT_EQ(partialStatus, 0);
    // With the flag set, status 0 alone does not mean finished; the caller has to look at the
    // resume text.
    EXPECT_FALSE(partialResume.IsEmpty());
}

TEST_F(BranchDiff, RootsPathsAndVisibility)
{
    ASSERT_TRUE(m_main.scenario.AddBranch("Alpha", "Main/A"));
    const uint32_t alpha = m_main.scenario.BranchID("Alpha");
    // A path above the branch's root starts the comparison at the root.
    const Records fromRoot = Compare(0, alpha, "Main", 0);
    ASSERT_FALSE(fromRoot.empty());
    EXPECT_EQ(fromRoot[0], "R Main/A|Main/A 1");

    // This record's root is set by hand to a path that Beta does not have, so the two branches
    // share no repository to start from.
    CSCMBranch* other = AddBranchRecord(Cache(), 90, "Other", eBranchTypeBaseline);
    other->m_strRootPath = "Mbin";
    CSCMBranchDiffResultsList results;
    unsigned long done = 0, total = 0;
    CKRString resume, message;
    EXPECT_EQ(Cache().GetBranchDiffResultsList(m_beta, 90, "Main", 1, m_security, 0, results, done, total, resume, message,
                                               nullptr),
              11);
    EXPECT_STREQ(message.GetSafeStringPtr(), "Branches have no matching repositories to compare.");
    EXPECT_EQ(Cache().GetBranchDiffResultsList(0, m_beta, "Main/Q", 1, m_security, 0, results, done, total, resume,
                                               message, nullptr),
              6);
    EXPECT_STREQ(message.GetSafeStringPtr(), "Repository [Main/Q] not found.");

    Hide(m_security, "Main/A", 0);
    const Records hidden = Compare(0, m_beta, "Main/A", 0);
    // Hidden items are still listed, with 0x10 added to their flags: 0x1 becomes 11 and 0x8
    // becomes 18.
    ASSERT_GE(hidden.size(), 3u);
    EXPECT_EQ(hidden[0], "R Main/A|Main/A 11");
    EXPECT_EQ(hidden[1], "F a.txt|renamed.txt 18");
}

TEST_F(BranchDiff, BranchesAFileCanBeComparedIn)
{
    const CRepositoryObj* a = m_main.Repo("Main/A");
    CKRStringList names, versions, paths;
    CAdvDynamicArray ids(4);
    // The repository's archive base name goes in beside the file name, and Beta's copy is found
    // although it is called renamed.txt there.
    ASSERT_EQ(Cache().GetBranchInfoForAdvancedDiff("a.txt", a->m_archiveBaseName, "a.txt", "Main/A", 0, 0, names,
                                                   versions, paths, ids),
              0);
    // The lists run in parallel: entry 1 of each is Main and entry 2 is Beta.
    ASSERT_EQ(names.GetCount(), 2u);
    EXPECT_STREQ(paths.GetStringAt(1)->GetSafeStringPtr(), "Main/A/a.txt");
    EXPECT_STREQ(names.GetStringAt(2)->GetSafeStringPtr(), "Beta");
    EXPECT_STREQ(paths.GetStringAt(2)->GetSafeStringPtr(), "Main/A/renamed.txt");
    EXPECT_STREQ(versions.GetStringAt(2)->GetSafeStringPtr(), "1");
    EXPECT_EQ(ids.GetCount(), 2u);
}
}  // namespace
