// Installing a conversion's tables: a crash at every step is finished or
// undone by the next conversion, so the server directory then holds all
// old or all new tables; a failure at every step puts the old tables back
// at once; a damaged journal is refused and kept.
#include "CrashPointHarness.h"

#include "KRFileFaults.h"
#include "KRString.h"
#include "SCMConversionFiles.h"
#include "SCMConversionInstall.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using namespace scmconversion;

// A server directory of old tables with the new ones in "temp".
struct Folder
{
    Folder()
    {
        char name[] = "/tmp/qscm-install-XXXXXX";
        root = mkdtemp(name) != nullptr ? name : "";
    }
    ~Folder()
    {
        std::error_code error;
        if (!root.empty())
            fs::remove_all(root, error);
    }
    std::string Path(const std::string& name) const { return name.empty() ? root : root + "/" + name; }

    std::string root;
};

void Write(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string Read(const std::string& path)
{
    if (!fs::exists(path))
        return "-";
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Old tables: options of version 1; new ones: version 2.
void Prepare(Folder& f, bool earlierLog)
{
    Write(f.Path(cszUsersFile), "old users");
    Write(f.Path(cszOptionsFile), std::string("\x01") + "old options");
    if (earlierLog)
        Write(f.Path(cszDeletedUsersLog), "earlier log");
    fs::create_directory(f.Path("temp"));
    Write(f.Path(std::string("temp/") + cszUsersFile), "new users");
    Write(f.Path(std::string("temp/") + cszOptionsFile), std::string("\x02") + "new options");
    Write(f.Path(std::string("temp/") + cszDeletedUsersLog), "Username: eve\n");
}

bool Install(const Folder& f)
{
    CKRString oldDir;
    CKRString reason, leftBehind;
    return FirstFreeFolder(CKRString(f.root.c_str()), CKRString("old"), oldDir) &&
           InstallConvertedTables(CKRString(f.root.c_str()), CKRString(f.Path("temp").c_str()), oldDir, reason,
                                  leftBehind);
}

// What the server directory holds once the next conversion has opened it.
std::string State(const Folder& f)
{
    CKRString reason;
    if (UndoInterruptedInstall(CKRString(f.root.c_str()), reason) == kUndoFailed)
        return crashpoints::kUnreadable;
    return Read(f.Path(cszUsersFile)) + "|" + Read(f.Path(cszOptionsFile)) + "|" + Read(f.Path(cszDeletedUsersLog));
}

TEST(ConversionInstall, CrashAtEveryStepIsFinishedOrUndone)
{
    std::vector<CrashRow<Folder>> rows;
    for (bool earlierLog : {false, true})
        rows.push_back({earlierLog ? "install over an earlier deleted-users log" : "install with a new log",
                        [earlierLog](Folder& f) { Prepare(f, earlierLog); },
                        [](Folder& f) { Install(f); }, State, [](Folder& f) { return Install(f) && State(f).find("new users") == 0; },
                        nullptr});
    crashpoints::RunCrashRows(rows, 80);
}

TEST(ConversionInstall, FailureAtEveryStepPutsTheOldTablesBack)
{
    const CKRFileFaults::Operation operations[] = {CKRFileFaults::kWrite, CKRFileFaults::kSync,
                                                   CKRFileFaults::kRename, CKRFileFaults::kOpenForWrite};
    for (const CKRFileFaults::Operation operation : operations) {
        for (unsigned int n = 1; n < 80; ++n) {
            SCOPED_TRACE(testing::Message() << "operation " << operation << ", call " << n);
            Folder f;
            Prepare(f, false);
            const std::string before = State(f);
            bool installed = false;
            const uint64_t callsBefore = CKRFileFaults::Count(operation);
            {
                CKRFileFaultsScope scope;
                CKRFileFaults::FailNth(operation, n, EIO, f.root);
                installed = Install(f);
            }
            // A step that failed, a folder's sync after a rename included,
            // never ends in success.
            EXPECT_TRUE(!installed || CKRFileFaults::Count(operation) - callsBefore < n);
            if (installed) {
                EXPECT_EQ(State(f), "new users|\x02new options|Username: eve\n");
                EXPECT_EQ(Read(f.Path("old/SCMUSERS.SDB")), "old users");
                EXPECT_EQ(Read(f.Path("old/SCMOPTNS.SDB")), "\x01old options");
                break;
            }
            // Nothing is left for the next run to undo: no journal, even
            // when the failure was the sync of the journal's own folder.
            EXPECT_FALSE(fs::exists(f.Path(cszInstallJournalFile)));
            EXPECT_EQ(State(f), before);
            EXPECT_FALSE(fs::exists(f.Path("old/SCMUSERS.SDB")));
        }
    }
}

TEST(ConversionInstall, DamagedJournalIsRefusedAndKept)
{
    Folder f;
    Prepare(f, false);
    const char* const journals[] = {"", "old=../x\nlog=0\n", "old=old\nlog=2\n", "old=\nlog=0\n", "garbage"};
    for (const char* journal : journals) {
        SCOPED_TRACE(journal);
        Write(f.Path(cszInstallJournalFile), journal);
        CKRString reason;
        EXPECT_EQ(UndoInterruptedInstall(CKRString(f.root.c_str()), reason), kUndoFailed);
        EXPECT_TRUE(fs::exists(f.Path(cszInstallJournalFile)));
        EXPECT_EQ(Read(f.Path(cszUsersFile)), "old users");
    }
    fs::remove(f.Path(cszInstallJournalFile));
    CKRString reason;
    EXPECT_EQ(UndoInterruptedInstall(CKRString(f.root.c_str()), reason), kNothingToUndo);
}

}  // namespace
