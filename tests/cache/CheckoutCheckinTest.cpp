// Getting, checking out and checking in files: the refusals of the
// check-out and the check-in as tables, the log lines at log-detail 5, a
// merge compared with diff3 -m on the same three texts, the returned file
// of a get (memory or disk by the stored size), a failed commit of a
// check-in, and two users checking in at once.
#include "CacheTestSupport.h"
#include "EngineRun.h"

#include "KRFile.h"
#include "KRFileFaults.h"
#include "KRMemFile.h"
#include "KRStringList.h"
#include "RepositoryCacheCommitSession.h"
#include "RepositoryFile.h"
#include "RepositoryObj.h"
#include "SCMArchiveObjMgr.h"
#include "SCMCheckoutInfo.h"
#include "SCMEvent.h"
#include "SCMEventList.h"
#include "SCMChangelist.h"
#include "SCMFileList.h"
#include "SCMNewSecurity.h"
#include "SCMVersionInfo.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

using namespace cachetest;

namespace
{
// Ten numbered lines, with line `changed` (1-based, 0: none) replaced by tag.
std::string Lines(int changed = 0, const std::string& tag = std::string())
{
    std::string text;
    for (int i = 1; i <= 10; ++i)
        text += i == changed ? tag + "\n" : "line " + std::to_string(i) + "\n";
    return text;
}

std::unique_ptr<CKRMemFile> Contents(const std::string& text)
{
    auto file = std::make_unique<CKRMemFile>();
    file->OpenReadWriteCreate();
    file->Write(text.data(), static_cast<unsigned int>(text.size()));
    file->Close();
    return file;
}

struct CheckinArgs
{
    unsigned char keep = 0;
    unsigned char force = 0;
    CKRString clientCurrent;
    CKRString baseVersion;
    unsigned char attach = 0;
    bool reportAttachment = false;
    CKRString label;
    CRepositoryCacheCommitSession* session = nullptr;
};

// Main/src with a.txt at version 3 (Lines()), the binary b.bin at version
// 1, and shared check-outs of text allowed.
struct Files : Mainline
{
    Files() : Mainline(false, MemoryBackedTemp())
    {
        scenario.m_options.m_bSharedCheckoutOfTextFiles = 1;
        EXPECT_TRUE(scenario.AddRepository("Main", "src"));
        EXPECT_TRUE(scenario.AddFile("Main/src", "a.txt", "first\n"));
        CCacheScenario::FileOptions binary;
        binary.type = eSCMFileTypeBinary;
        EXPECT_TRUE(scenario.AddFile("Main/src", "b.bin", std::string("\x01\x02\x00\x03", 4), 0, binary));
        for (const std::string& text : {std::string("second\n"), Lines()}) {
            EXPECT_EQ(Checkout("admin", "Main/src/a.txt"), 0);
            EXPECT_EQ(Checkin("admin", "Main/src/a.txt", text), 0);
        }
    }
    int Checkout(const char* user, const char* path, unsigned char exclusive = 0, const char* version = "",
                 CKRFile** returned = nullptr, const char* clientVersion = "")
    {
        CRepositoryFile result;
        return Cache().CheckoutFileFromRepository(CRepositoryCache::eCheckoutTypeNormal, path, 0, version,
                                                  scenario.m_options, eEOLFormatUnix, exclusive, user,
                                                  CKRStringList(), "", 0, "", "/work", result, clientVersion,
                                                  returned, "host");
    }
    int Checkin(const char* user, const char* path, const std::string& text, const CheckinArgs& args = CheckinArgs(),
                CRepositoryCache::DefectAttachment* attachment = nullptr, int* archiveCode = nullptr)
    {
        auto contents = Contents(text);
        CRepositoryFile result;
        bool clientCurrent = false;
        int code = 0;
        CRepositoryCache::DefectAttachment reported = CRepositoryCache::eDefectAttachmentNotSet;
        const int status = Cache().CheckinFileToRepository(
            path, 0, scenario.m_options, args.keep, user, CKRStringList(), "comment", args.label, *contents,
            Day(8, 1), args.force, args.clientCurrent, args.baseVersion, 0, args.attach, result, clientCurrent,
            nullptr, false, eEOLFormatUnix, false, code, args.session, args.reportAttachment, reported, nullptr,
            nullptr, 0);
        if (attachment != nullptr)
            *attachment = reported;
        if (archiveCode != nullptr)
            *archiveCode = code;
        return status;
    }
    std::string Get(const char* path, const char* version = "")
    {
        CKRMemFile file;
        CRepositoryFile result;
        int code = 0;
        if (Cache().GetFileFromRepository(path, 0, version, scenario.m_options, eEOLFormatUnix, code, result, file) !=
            0)
            return "<failed " + std::to_string(code) + ">";
        return CCacheScenario::ReadAll(file);
    }
    bool CheckedOutBy(const char* path, const char* user)
    {
        const CSCMCheckoutInfoList* list = File(path)->GetCheckoutList();
        return list != nullptr && list->FindSCMCheckoutInfoFor(user) != nullptr;
    }
};

std::string RunDiff3(const std::string& mine, const std::string& older, const std::string& yours,
                     const ScratchDir& dir)
{
    const std::string paths[3] = {dir.Path("mine"), dir.Path("older"), dir.Path("yours")};
    const std::string texts[3] = {mine, older, yours};
    for (int i = 0; i < 3; ++i)
        std::ofstream(paths[i], std::ios::binary) << texts[i];
    const std::string command = "diff3 -m " + paths[0] + " " + paths[1] + " " + paths[2];
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            output.append(buffer, n);
        ::pclose(pipe);
    }
    return output;
}
}  // namespace

// The check-out's refusals in their order, on the mergeable a.txt, the
// binary b.bin and a missing file.
TEST(CacheCheckout, RefusalsTable)
{
    Files f;
    const struct
    {
        const char* user;
        const char* path;
        unsigned char exclusive;
        const char* version;
        int expected;
    } rows[] = {
        {"ann", "Main/src/a.txt", 0, "", 0},   {"ann", "Main/src/a.txt", 0, "", 52},
        {"bob", "Main/src/a.txt", 1, "", 93},  {"bob", "Main/src/a.txt", 0, "", 0},
        {"cid", "Main/src/a.txt", 0, "9", 56}, {"cid", "Main/src/none.txt", 0, "", 6},
        {"ann", "Main/src/b.bin", 0, "", 0},   {"bob", "Main/src/b.bin", 0, "", 54},
    };
    for (const auto& row : rows)
        EXPECT_EQ(f.Checkout(row.user, row.path, row.exclusive, row.version), row.expected)
            << row.user << " " << row.path;
    // An exclusive first check-out of text locks the file for the others.
    EXPECT_EQ(f.Checkin("ann", "Main/src/a.txt", Lines()), 89);
    EXPECT_EQ(f.Checkin("bob", "Main/src/a.txt", Lines()), 89);
    EXPECT_EQ(f.Checkout("ann", "Main/src/a.txt", 1), 0);
    EXPECT_EQ(f.Checkout("bob", "Main/src/a.txt"), 54);
    EXPECT_TRUE(f.scenario.ReloadAndCompare()) << f.scenario.FailureText();
}

// Log lines at log-detail 5; a client that holds the version gets none,
// and a version away from the tip comes back with its own details.
TEST(CacheCheckout, ReturnedFileAndLogLines)
{
    Files f;
    f.scenario.m_options.m_nLogLevel = 5;
    LogCapture log;
    CKRFile* returned = nullptr;
    EXPECT_EQ(f.Checkout("ann", "Main/src/a.txt", 0, "", &returned, "3"), 0);
    EXPECT_EQ(returned, nullptr);
    EXPECT_TRUE(log.Has(7, "Checkout of [a.txt] ver: 3 (tip) client specified not to return this version of the "
                           "file."))
        << log.All();
    EXPECT_EQ(f.Checkout("bob", "Main/src/a.txt", 0, "1", &returned, "3"), 0);
    ASSERT_NE(returned, nullptr);
    EXPECT_EQ(CCacheScenario::ReadAll(*returned), "first\n");
    returned->Remove();
    delete returned;
    EXPECT_TRUE(log.Has(7, "Checkout of [a.txt] ver: 1 file returned to client.")) << log.All();
    EXPECT_EQ(f.Checkout("cid", "Main/src/a.txt"), 0);
    EXPECT_TRUE(log.Has(7, "Checkout of [a.txt] ver: 3 (tip) client specified no file to be returned."))
        << log.All();

    EXPECT_EQ(f.Checkin("ann", "Main/src/a.txt", Lines()), 89);
    EXPECT_TRUE(log.Has(7, "Checkin of [a.txt] ver: 3 -> no changes to merge - file uncheckout. client specified "
                           "no file to be returned. (client file is still current)"))
        << log.All();
    EXPECT_FALSE(f.CheckedOutBy("Main/src/a.txt", "ann"));
}

// Get: the returned object by the stored size (memory up to 500000
// bytes), a given object filled, and 11 without a returned-file pointer.
TEST(CacheCheckout, GetReturnsMemoryOrDiskFileBySize)
{
    Files f;
    EXPECT_TRUE(f.scenario.AddFile("Main/src", "small.txt", std::string(500000, 'x')));
    EXPECT_TRUE(f.scenario.AddFile("Main/src", "large.txt", std::string(500001, 'x')));
    for (const auto& [name, memory] : {std::pair{"Main/src/small.txt", true}, std::pair{"Main/src/large.txt", false}}) {
        CKRFile* returned = nullptr;
        CRepositoryFile result;
        int code = 0;
        ASSERT_EQ(f.Cache().GetFileFromRepository(name, 0, "", f.scenario.m_options, eEOLFormatUnix, code, result,
                                                  &returned, 0, "", "", 0.0, nullptr),
                  0);
        ASSERT_NE(returned, nullptr);
        EXPECT_EQ(returned->IsMemFile(), memory) << name;
        EXPECT_EQ(CCacheScenario::ReadAll(*returned).size(), memory ? 500000u : 500001u);
        returned->Remove();
        delete returned;
    }
    CRepositoryFile result;
    int code = 0;
    EXPECT_EQ(f.Cache().GetFileFromRepository("Main/src/a.txt", 0, "", f.scenario.m_options, eEOLFormatUnix, code,
                                              result, nullptr, 0, "", "", 0.0, nullptr),
              11);
    EXPECT_EQ(f.Get("Main/src/a.txt", "2"), "second\n");
    EXPECT_EQ(f.Get("Main/src/a.txt", "7"), "<failed 0>");
}

// The check-in's refusals and outcomes.
TEST(CacheCheckin, RefusalsAndOutcomesTable)
{
    Files f;
    // No check-out.
    EXPECT_EQ(f.Checkin("ann", "Main/src/a.txt", Lines(1, "x")), 53);
    f.scenario.m_options.m_bAllowCheckinWithoutCheckout = 1;
    CheckinArgs missingBase;
    missingBase.baseVersion = "9";
    EXPECT_EQ(f.Checkin("ann", "Main/src/a.txt", Lines(1, "x"), missingBase), 55);
    missingBase.force = 1;
    EXPECT_EQ(f.Checkin("ann", "Main/src/a.txt", Lines(1, "x"), missingBase), 0);
    EXPECT_EQ(f.File("Main/src/a.txt")->m_currentVersion.GetSafeStringPtr(), std::string("4"));

    // A binary file whose check-out is not at the tip is stored unmerged.
    CheckinArgs forced;
    forced.force = 1;
    EXPECT_EQ(f.Checkin("bob", "Main/src/b.bin", "other", forced), 0);
    EXPECT_EQ(f.Checkout("ann", "Main/src/b.bin", 0, "1"), 0);
    EXPECT_EQ(f.Checkin("ann", "Main/src/b.bin", std::string("\x05\x00", 2)), 0);
    EXPECT_EQ(f.Get("Main/src/b.bin"), std::string("\x05\x00", 2));

    // The attach rule of the repository's issue-tracker setting.
    f.Repo("Main/src")->m_nUseParentIntegration = 0;
    f.Repo("Main/src")->m_integration.m_nLastSetting = CRepositoryCache::eDefectAttachmentRequire;
    EXPECT_EQ(f.Checkout("ann", "Main/src/a.txt"), 0);
    EXPECT_EQ(f.Checkin("ann", "Main/src/a.txt", Lines(2, "y")), 39);
    CheckinArgs report;
    report.reportAttachment = true;
    CRepositoryCache::DefectAttachment attachment = CRepositoryCache::eDefectAttachmentNotSet;
    EXPECT_EQ(f.Checkin("ann", "Main/src/a.txt", Lines(2, "y"), report, &attachment), 0);
    EXPECT_EQ(attachment, CRepositoryCache::eDefectAttachmentRequire);
    f.Repo("Main/src")->m_integration.m_nLastSetting = 1;

    // A label already on another version: 79, nothing changes.
    CheckinArgs labeled;
    labeled.label = "L1";
    EXPECT_EQ(f.Checkout("ann", "Main/src/a.txt"), 0);
    EXPECT_EQ(f.Checkin("ann", "Main/src/a.txt", Lines(3, "z"), labeled), 0);
    const std::string before = f.scenario.Dump();
    EXPECT_EQ(f.Checkout("ann", "Main/src/a.txt"), 0);
    const std::string checkedOut = f.scenario.Dump();
    int code = 0;
    EXPECT_EQ(f.Checkin("ann", "Main/src/a.txt", Lines(4, "w"), labeled, nullptr, &code), 79);
    EXPECT_EQ(code, -9009);
    EXPECT_EQ(f.scenario.Dump(), checkedOut);
    EXPECT_NE(before, checkedOut);

    // Keeping the check-out moves it to the new version.
    CheckinArgs keep;
    keep.keep = 1;
    EXPECT_EQ(f.Checkin("ann", "Main/src/a.txt", Lines(4, "w"), keep), 0);
    const CSCMCheckoutInfo* held = f.File("Main/src/a.txt")->GetCheckoutList()->FindSCMCheckoutInfoFor("ann");
    ASSERT_NE(held, nullptr);
    EXPECT_STREQ(held->m_version.GetSafeStringPtr(), f.File("Main/src/a.txt")->m_currentVersion.GetSafeStringPtr());
    EXPECT_TRUE(f.scenario.ReloadAndCompare()) << f.scenario.FailureText();
}

// A text file checked out at 3 by two users: bob checks in 4, ann's
// check-in is merged into 5, which is what diff3 -m prints for ann's text,
// the base and bob's text.
TEST(CacheCheckin, MergeEqualsDiff3)
{
    Files f;
    f.scenario.m_options.m_nLogLevel = 5;
    EXPECT_EQ(f.Checkout("ann", "Main/src/a.txt"), 0);
    EXPECT_EQ(f.Checkout("bob", "Main/src/a.txt"), 0);
    const std::string bobs = Lines(9, "bob's line");
    const std::string anns = Lines(2, "ann's line");
    EXPECT_EQ(f.Checkin("bob", "Main/src/a.txt", bobs), 0);
    LogCapture log;
    EXPECT_EQ(f.Checkin("ann", "Main/src/a.txt", anns), 0);
    EXPECT_TRUE(log.Has(7, "Checkin of [a.txt] ver: 3 -> new ver: 5 [automerged] client specified no file to be "
                           "returned."))
        << log.All();
    EXPECT_EQ(f.Get("Main/src/a.txt", "5"), RunDiff3(anns, Lines(), bobs, f.dir));

    // Overlapping changes: 24, nothing stored.
    EXPECT_EQ(f.Checkout("ann", "Main/src/a.txt"), 0);
    EXPECT_EQ(f.Checkout("bob", "Main/src/a.txt"), 0);
    EXPECT_EQ(f.Checkin("bob", "Main/src/a.txt", Lines(5, "bob again")), 0);
    EXPECT_EQ(f.Checkin("ann", "Main/src/a.txt", Lines(5, "ann again")), 24);
    EXPECT_EQ(f.File("Main/src/a.txt")->m_currentVersion.GetSafeStringPtr(), std::string("6"));
    EXPECT_TRUE(f.CheckedOutBy("Main/src/a.txt", "ann"));
}

// A failed commit (the object file's rename): 12, the record and the
// archive as before (the retried check-in stores the same revision), and
// the dump equals the reload.
TEST(CacheCheckin, FailedCommitLeavesNoRevision)
{
    Files f;
    EXPECT_EQ(f.Checkout("ann", "Main/src/a.txt"), 0);
    const std::string before = f.scenario.Dump();
    {
        CKRFileFaultsScope faults;
        CKRFileFaults::FailNth(CKRFileFaults::kRename, 1, EIO, f.dir.Path("aaaaaaab/aaaaaaab.rpo"));
        EXPECT_EQ(f.Checkin("ann", "Main/src/a.txt", Lines(1, "new")), 12);
    }
    EXPECT_EQ(f.scenario.Dump(), before);
    EXPECT_TRUE(f.scenario.ReloadAndCompare()) << f.scenario.FailureText();
    EXPECT_EQ(f.Checkin("ann", "Main/src/a.txt", Lines(1, "new")), 0);
    const CSCMVersionInfo* newest = f.File("Main/src/a.txt")->m_versions.FetchSCMVersionInfoForLocalVersion("4");
    ASSERT_NE(newest, nullptr);
    EXPECT_STREQ(newest->m_internalVersion.GetSafeStringPtr(), "1.3");
    EXPECT_EQ(f.Get("Main/src/a.txt"), Lines(1, "new"));
}

// A check-in whose write, sync or rename fails at any step, alone or two of
// them in the caller's commit session (as a changelist's are committed),
// leaves no pending folder behind; each failure is retried until the
// check-ins run through, and the cache then equals its reload.
TEST(CacheCheckin, FailedWriteLeavesNoPendingFolder)
{
    const auto pendingFolders = [](const std::string& root) {
        std::string found;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
            if (entry.is_directory() && entry.path().filename() == "~pending")
                found += entry.path().string() + " ";
        return found;
    };
    for (const bool inSession : {false, true}) {
        for (const CKRFileFaults::Operation operation :
             {CKRFileFaults::kWrite, CKRFileFaults::kSync, CKRFileFaults::kRename}) {
            SCOPED_TRACE(std::string(inSession ? "in a session, " : "alone, ") + std::to_string(operation));
            Files f;
            EXPECT_EQ(f.Checkout("ann", "Main/src/a.txt"), 0);
            EXPECT_EQ(f.Checkout("ann", "Main/src/b.bin"), 0);
            bool done = false;
            for (unsigned int n = 1; n < 80 && !done; ++n) {
                CKRFileFaultsScope faults;
                CKRFileFaults::FailNth(operation, n, ENOSPC, f.dir.Path());
                if (inSession) {
                    CRepositoryCacheCommitSession session("changelist", &f.Cache());
                    CheckinArgs args;
                    args.session = &session;
                    done = f.Checkin("ann", "Main/src/a.txt", Lines(1, "new"), args) == 0 &&
                           f.Checkin("ann", "Main/src/b.bin", std::string("\x04\x00", 2), args) == 0 &&
                           session.CommitPendingChanges(nullptr);
                    if (!done)
                        session.AbortPendingChanges();
                } else {
                    done = f.Checkin("ann", "Main/src/a.txt", Lines(1, "new")) == 0;
                }
                EXPECT_EQ(pendingFolders(f.dir.Path()), "") << "failure at step " << n;
            }
            EXPECT_TRUE(done);
            EXPECT_EQ(f.Get("Main/src/a.txt"), Lines(1, "new"));
            EXPECT_TRUE(f.scenario.ReloadAndCompare()) << f.scenario.FailureText();
        }
    }
}

// A check-in of Main/src/a.txt, shared into Main/doc so that its base's
// and its link's object files go in one write of repository files, that
// can be neither finished (a sync in Main/src's folder fails once the
// object file is put in place) nor put back (that object file cannot be
// staged again): it fails and leaves the write for the next load. The sync
// that does that is found by failing each in turn, each try checking in a
// text of its own; the text of the one left is returned.
std::string LeaveCheckinForTheNextLoad(Files& f)
{
    if (!f.scenario.AddRepository("Main", "doc") || !f.scenario.Share("Main/src", "Main/doc", {"a.txt"})) {
        ADD_FAILURE() << f.scenario.FailureText();
        return std::string();
    }
    for (unsigned int n = 1; n < 80; ++n) {
        const std::string text = Lines(1, "new " + std::to_string(n));
        // A check-in that failed leaves the file checked out by ann.
        f.Checkout("ann", "Main/src/a.txt");
        {
            CKRFileFaultsScope faults;
            CKRFileFaults::FailNth(CKRFileFaults::kSync, n, EIO, f.dir.Path("aaaaaaab"));
            CKRFileFaults::FailNth(CKRFileFaults::kLink, 1, EIO, f.dir.Path("aaaaaaab/~pending/aaaaaaab.rpo"));
            f.Checkin("ann", "Main/src/a.txt", text);
        }
        if (std::filesystem::exists(f.dir.Path("~pending/session~journal")))
            return text;
    }
    ADD_FAILURE() << "no failed sync left the check-in's write for the next load";
    return std::string();
}

// The revision a check-in stored stays while its write is left for the
// next load: the load finishes the write, and the version it names reads
// back (an analysis finds nothing).
TEST(CacheCheckin, AWriteLeftForTheNextLoadKeepsItsStoredRevision)
{
    Files f;
    const std::string text = LeaveCheckinForTheNextLoad(f);
    ASSERT_FALSE(text.empty());
    ASSERT_TRUE(f.scenario.Reload()) << f.scenario.FailureText();
    EXPECT_EQ(f.Get("Main/src/a.txt"), text);
    f.scenario.Close();
    const EngineRun analysis(f.dir.Path(), false);
    EXPECT_TRUE(analysis.Clean()) << analysis.AllTexts();
}

// A load that cannot finish a write left for it loads nothing (it would
// serve, and later write over, a tree half placed); the next load that
// can finishes it.
TEST(CacheCheckin, ALoadThatCannotFinishALeftWriteLoadsNothing)
{
    Files f;
    const std::string text = LeaveCheckinForTheNextLoad(f);
    ASSERT_FALSE(text.empty());
    {
        CKRFileFaultsScope faults;
        CKRFileFaults::FailAlways(CKRFileFaults::kSync, EIO, f.dir.Path("aaaaaaab"));
        LogCapture log;
        EXPECT_FALSE(f.scenario.Reload());
        EXPECT_NE(log.All().find("The cache is not loaded: a write of repository files"), std::string::npos)
            << log.All();
    }
    EXPECT_TRUE(std::filesystem::exists(f.dir.Path("~pending/session~journal")));
    ASSERT_TRUE(f.scenario.Reload()) << f.scenario.FailureText();
    EXPECT_FALSE(std::filesystem::exists(f.dir.Path("~pending")));
    EXPECT_EQ(f.Get("Main/src/a.txt"), text);
}

// A process that left a write for the next load holds in memory what it
// read before that write, which the files no longer match once the write
// is finished: it writes nothing more to the mainline (a check-out of the
// file's link and one of another file of its repository are refused, and
// no file changes) until a load has finished the write and read the files
// anew. Written from memory, the link's record went back to its state
// before the check-in.
TEST(CacheCheckin, AProcessThatLeftAWriteWritesNothingMoreUntilItLoadsAgain)
{
    Files f;
    const std::string text = LeaveCheckinForTheNextLoad(f);
    ASSERT_FALSE(text.empty());
    const std::map<std::string, std::string> left = FilesBelow(f.dir.Path());
    {
        LogCapture log;
        EXPECT_NE(f.Checkout("bob", "Main/doc/a.txt"), 0);
        EXPECT_NE(f.Checkout("bob", "Main/src/b.bin"), 0);
        EXPECT_NE(log.All().find("a write of repository files was left for the next load to finish: nothing of this "
                                 "mainline is served and no repository file is written to it until it is loaded "
                                 "again"),
                  std::string::npos)
            << log.All();
    }
    EXPECT_TRUE(FilesBelow(f.dir.Path()) == left) << "a file changed";
    ASSERT_TRUE(f.scenario.Reload()) << f.scenario.FailureText();
    EXPECT_EQ(f.Get("Main/doc/a.txt"), text);
    EXPECT_EQ(f.Checkout("bob", "Main/doc/a.txt"), 0);
    EXPECT_EQ(f.Checkout("bob", "Main/src/b.bin"), 0);
    EXPECT_TRUE(f.scenario.ReloadAndCompare()) << f.scenario.FailureText();
    EXPECT_EQ(f.Get("Main/doc/a.txt"), text);
    EXPECT_TRUE(f.CheckedOutBy("Main/doc/a.txt", "bob"));
    f.scenario.Close();
    const EngineRun analysis(f.dir.Path(), false);
    EXPECT_TRUE(analysis.Clean()) << analysis.AllTexts();
}

// Nor does it serve anything of the mainline: what it holds in memory was
// read back from files the left write half placed. Gets, lists, a label
// and a check-in are refused (each with its operation's status for a
// mainline it cannot serve) and store nothing, not even a revision in the
// archive, until the next load has finished the write; then they work.
TEST(CacheCheckin, AProcessThatLeftAWriteServesNothingUntilItLoadsAgain)
{
    Files f;
    const std::string text = LeaveCheckinForTheNextLoad(f);
    ASSERT_FALSE(text.empty());
    const std::map<std::string, std::string> left = FilesBelow(f.dir.Path());
    CSCMNewSecurity all;
    CCacheScenario::GrantAll(all, "Main");
    CKRStringList everything;
    everything.AddStringToList("/");
    const auto labelAll = [&] {
        return int(f.Cache().LabelFileOrSubRepository("Main", 0, everything, "", 1, 0, "LEFT", "admin", "", nullptr,
                                                      "", all));
    };
    const auto list = [&] {
        CSCMFileList files;
        return int(f.Cache().GetSCMFileList(files, "Main/src", 0, true, true, true, false));
    };
    const auto changelists = [&] {
        CSCMChangelistList pending;
        long total = 0;
        return int(f.Cache().GetChangelistList(pending, true, 0, 0, &total));
    };
    EXPECT_EQ(f.Get("Main/src/a.txt").rfind("<failed", 0), 0u);
    EXPECT_EQ(f.Get("Main/src/b.bin").rfind("<failed", 0), 0u);
    EXPECT_EQ(list(), 12);
    EXPECT_EQ(changelists(), 16);  // the changelist operations' status when nothing is served
    EXPECT_EQ(labelAll(), 12);
    // A check-in of the file the left write checked in leaves no revision
    // in the archive either.
    EXPECT_NE(f.Checkin("ann", "Main/src/a.txt", Lines(1, "refused")), 0);
    EXPECT_TRUE(FilesBelow(f.dir.Path()) == left) << "a file changed";

    ASSERT_TRUE(f.scenario.Reload()) << f.scenario.FailureText();
    EXPECT_EQ(f.Get("Main/src/a.txt"), text);
    EXPECT_EQ(f.Get("Main/doc/a.txt"), text);
    EXPECT_EQ(list(), 0);
    EXPECT_EQ(changelists(), 0);
    EXPECT_EQ(labelAll(), 0);
}

// A repair that cannot finish a write left for it repairs nothing of the
// branch whose files the write may still replace (its trees are half
// placed), says so and names the way out; the next repair that can
// finishes it (its copies all in place by then, only the journal is left
// to remove), after which an analysis finds nothing.
TEST(CacheCheckin, ARepairThatCannotFinishALeftWriteHoldsTheBranchItChanges)
{
    Files f;
    const std::string text = LeaveCheckinForTheNextLoad(f);
    ASSERT_FALSE(text.empty());
    f.scenario.Close();
    {
        CKRFileFaultsScope faults;
        CKRFileFaults::FailAlways(CKRFileFaults::kSync, EIO, f.dir.Path("aaaaaaab"));
        const EngineRun repair(f.dir.Path(), true);
        EXPECT_TRUE(repair.Reported("could not be finished: nothing is repaired in what it may still change "
                                    "([Main][0]) until it is; the rest of this mainline is repaired."))
            << repair.AllTexts();
        EXPECT_TRUE(repair.Reported("Way out: move aside \"" + f.dir.Path("~pending") + "\" and \"" +
                                    f.dir.Path("aaaaaaab/~pending") + "\""))
            << repair.AllTexts();
        EXPECT_FALSE(repair.Clean());
    }
    EXPECT_TRUE(std::filesystem::exists(f.dir.Path("~pending/session~journal")));
    const EngineRun repair(f.dir.Path(), true);
    EXPECT_FALSE(std::filesystem::exists(f.dir.Path("~pending"))) << repair.AllTexts();
    const EngineRun analysis(f.dir.Path(), false);
    EXPECT_TRUE(analysis.Clean()) << analysis.AllTexts();
    ASSERT_TRUE(f.scenario.Reload()) << f.scenario.FailureText();
    EXPECT_EQ(f.Get("Main/src/a.txt"), text);
}

// Two users with shared check-outs checking in at once: both versions are
// kept and the newest holds both changes.
TEST(CacheCheckin, TwoUsersAtOnceLoseNoVersion)
{
    Files f;
    EXPECT_EQ(f.Checkout("ann", "Main/src/a.txt"), 0);
    EXPECT_EQ(f.Checkout("bob", "Main/src/a.txt"), 0);
    int statuses[2] = {-1, -1};
    std::thread ann([&] { statuses[0] = f.Checkin("ann", "Main/src/a.txt", Lines(2, "ann")); });
    std::thread bob([&] { statuses[1] = f.Checkin("bob", "Main/src/a.txt", Lines(9, "bob")); });
    ann.join();
    bob.join();
    EXPECT_EQ(statuses[0], 0);
    EXPECT_EQ(statuses[1], 0);
    EXPECT_EQ(f.File("Main/src/a.txt")->m_currentVersion.GetSafeStringPtr(), std::string("5"));
    std::string both = Lines(2, "ann");
    both.replace(both.find("line 9"), 6, "bob");
    EXPECT_EQ(f.Get("Main/src/a.txt"), both);
    EXPECT_TRUE(f.scenario.ReloadAndCompare()) << f.scenario.FailureText();
}

// A fetch waiting on the file's archive object lock (held here) holds no
// cache or branch lock: a check-out in the branch completes meanwhile,
// and the fetch completes once the lock is released.
TEST(CacheCheckout, FetchWaitsOnArchiveLockWithoutCacheLocks)
{
    Files f;
    EXPECT_TRUE(f.scenario.AddFile("Main/src", "large.txt", std::string(500001, 'x')));
    CSCMArchiveObjMgr::SetObjectLockWait(400, 25);
    CSCMArchiveObjMgr holder(f.Cache().m_databaseDirectory, CKRString(), false, false);
    CKRString archivePath;
    f.File("Main/src/large.txt")->BuildArchivePathString(archivePath);
    ASSERT_EQ(holder.getArchiveObjectLock(archivePath, "large.txt"), 0);
    const std::filesystem::path work(f.Cache().m_workDirectory.GetSafeStringPtr());
    const auto temporaries = [&work]() {
        int n = 0;
        for (const auto& entry : std::filesystem::directory_iterator(work))
            n += entry.path().filename().string().rfind("KRf", 0) == 0 ? 1 : 0;
        return n;
    };
    const int before = temporaries();
    std::atomic<int> fetched{-1};
    std::thread fetch([&] {
        CKRFile* returned = nullptr;
        CRepositoryFile result;
        int code = 0;
        fetched = f.Cache().GetFileFromRepository("Main/src/large.txt", 0, "", f.scenario.m_options,
                                                  eEOLFormatUnix, code, result, &returned, 0, "", "", 0.0, nullptr);
        if (returned != nullptr) {
            returned->Remove();
            delete returned;
        }
    });
    // The fetch made its disk file and released its locks just after.
    while (temporaries() == before && fetched == -1)
        std::this_thread::yield();
    EXPECT_EQ(f.Checkout("ann", "Main/src/a.txt"), 0);
    EXPECT_EQ(fetched, -1);
    holder.releaseArchiveObjectLock();
    fetch.join();
    EXPECT_EQ(fetched, 0);
    CSCMArchiveObjMgr::SetObjectLockWait(50, 500);
}

// A check-in in a caller's commit session is stored when the caller
// commits, and its history event carries the session's changelist.
TEST(CacheCheckin, CallersSessionCarriesItsChangelist)
{
    Files f;
    EXPECT_EQ(f.Checkout("ann", "Main/src/a.txt"), 0);
    {
        CRepositoryCacheCommitSession session(CKRString("ann"), &f.Cache());
        session.SetChangelist(17, CKRString("fix-17"));
        CheckinArgs args;
        args.session = &session;
        EXPECT_EQ(f.Checkin("ann", "Main/src/a.txt", Lines(1, "in a changelist"), args), 0);
        EXPECT_TRUE(session.CommitPendingChanges(nullptr));
        session.GetLock().ReleaseLocks();
    }
    EXPECT_EQ(f.Get("Main/src/a.txt"), Lines(1, "in a changelist"));
    std::unique_ptr<CSCMEventList> history(f.Cache().GetFileEventList(f.File("Main/src/a.txt"), true, false));
    ASSERT_NE(history, nullptr);
    bool found = false;
    for (unsigned int i = 1; i <= history->GetCount(); ++i) {
        const CSCMEvent* event = history->FetchSCMEventAt(i);
        if (event->m_version.Compare("4") == 0) {
            found = true;
            EXPECT_EQ(event->m_nChangelistID, 17u);
            EXPECT_STREQ(event->m_changelistName.GetSafeStringPtr(), "fix-17");
        }
    }
    EXPECT_TRUE(found);
    EXPECT_TRUE(f.scenario.ReloadAndCompare()) << f.scenario.FailureText();
}

// A check-out through a share link is recorded on the base and on every
// file of the share; the check-in through another link stores into the
// base and ends the check-out on all of them.
TEST(CacheCheckout, SharedFileCheckedOutAndInEverywhere)
{
    Files f;
    for (const char* name : {"lib", "doc"})
        EXPECT_TRUE(f.scenario.AddRepository("Main", name));
    for (const char* repository : {"Main/lib", "Main/doc"})
        EXPECT_TRUE(f.scenario.AddFile(repository, "a.txt", Lines()));
    CRepositoryFile* base = f.File("Main/src/a.txt");
    base->m_nFlags |= CRepositoryFile::kShareBase;
    base->AddToSharedFileList("Main/lib/a.txt");
    base->AddToSharedFileList("Main/doc/a.txt");
    for (const char* link : {"Main/lib/a.txt", "Main/doc/a.txt"}) {
        f.File(link)->m_nFlags |= CRepositoryFile::kShare;
        f.File(link)->AddToSharedFileList("Main/src/a.txt");
        EXPECT_TRUE(f.Cache().m_database.WriteRepositoryFile(*f.File(link)));
    }
    EXPECT_TRUE(f.Cache().m_database.WriteRepositoryFile(*base));

    EXPECT_EQ(f.Checkout("ann", "Main/lib/a.txt"), 0);
    for (const char* path : {"Main/src/a.txt", "Main/lib/a.txt", "Main/doc/a.txt"})
        EXPECT_TRUE(f.CheckedOutBy(path, "ann")) << path;
    EXPECT_TRUE(f.scenario.ReloadAndCompare()) << f.scenario.FailureText();
    EXPECT_EQ(f.Checkin("ann", "Main/doc/a.txt", Lines(4, "shared")), 0);
    for (const char* path : {"Main/src/a.txt", "Main/lib/a.txt", "Main/doc/a.txt"}) {
        EXPECT_FALSE(f.CheckedOutBy(path, "ann")) << path;
        EXPECT_EQ(f.Get(path), Lines(4, "shared")) << path;
    }
    EXPECT_TRUE(f.scenario.ReloadAndCompare()) << f.scenario.FailureText();
}

// A process that left a write for the next load stores nothing more in the
// archive for the records it can no longer write: a second check-in of the
// file the left write checked in is refused, and the revision the left
// write names is the file's current one once the next load finishes it.
TEST(CacheCheckin, ACheckinAfterALeftWriteKeepsTheLeftRevision)
{
    Files f;
    const std::string text = LeaveCheckinForTheNextLoad(f);
    ASSERT_FALSE(text.empty());
    const std::map<std::string, std::string> left = FilesBelow(f.dir.Path());
    EXPECT_NE(f.Checkin("ann", "Main/src/a.txt", Lines(2, "later")), 0);
    EXPECT_NE(f.Checkin("admin", "Main/src/b.bin", "later", CheckinArgs()), 0);
    for (const auto& [path, content] : FilesBelow(f.dir.Path())) {
        const auto found = left.find(path);
        EXPECT_TRUE(found != left.end() && found->second == content) << path;
    }
    ASSERT_TRUE(f.scenario.Reload()) << f.scenario.FailureText();
    EXPECT_EQ(f.Get("Main/src/a.txt"), text);
    EXPECT_EQ(f.Get("Main/doc/a.txt"), text);
    f.scenario.Close();
    const EngineRun analysis(f.dir.Path(), false);
    EXPECT_TRUE(analysis.Clean()) << analysis.AllTexts();
}
