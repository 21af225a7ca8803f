// The directory listers of the engine and the recovery of archive
// directories from their merge backups.
#include "AnalyzerTestSupport.h"

#include "KRFileSystem.h"
#include "KRStringList.h"
#include "SCMAnalyzer.h"

#include <algorithm>
#include <cerrno>
#include <functional>

namespace {

// The list counts from 1, so the loop runs up to and including GetCount(). Sorting is needed
// because a directory is read in no fixed order.
std::vector<std::string> Sorted(const CKRStringList& list)
{
    std::vector<std::string> names;
    for (unsigned int i = 1; i <= list.GetCount(); ++i)
        names.emplace_back(list.GetStringAt(i)->GetSafeStringPtr());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> g_progress;

// Empty progress texts are dropped, so the tests can compare the whole vector with the one line
// they expect.
bool RecordProgress(const CSCMAnalyzerCallbackParameter* parameter)
{
    if (parameter != nullptr && !parameter->m_strProgressText.IsEmpty())
        g_progress.emplace_back(parameter->m_strProgressText.GetSafeStringPtr());
    return true;
}

}  // namespace

// The info, link and linked listers return names without their suffix, the rpo and thumb listers
// whole file names. Each reports true only if it found something.
TEST(DirScan, ListersTakeExactSuffixesFromOneLevel)
{
    ScratchDir dir;
    // Several names are near misses: "x.linked" must not count as a link file, nor "A.INFO" as an
    // info file, nor "g.thumbs" as a thumbnail. The event file ends in .rpo but is no branch file.
    for (const char* name : {"a.info", "b.info", "c.link", "x.linked", "A.INFO", "abcdefgh.rpo", "abcdefgh_3.rpo",
                             "abcdefgh_event.rpo", "f.txt.thumb", "g.thumbs"})
        WriteBytes(dir / name, "");
    // Stays empty; it serves below as the directory in which nothing matches.
    std::filesystem::create_directory(dir / "sub");

    using Lister = std::function<bool(const CKRString&, CKRStringList&)>;
    struct Case
    {
        const char* what;
        Lister lister;
        std::vector<std::string> names;
    };
    const std::vector<Case> cases = {
        {"info", CSCMAnalyzer::GetListOfFilesWithInfoFilesInDir, {"a", "b"}},
        {"link", CSCMAnalyzer::GetListOfFilesWithLinkFilesInDir, {"c"}},
        {"linked", CSCMAnalyzer::GetListOfFilesWithLinkedFilesInDir, {"x"}},
        {"rpo", CSCMAnalyzer::GetListOfBranchRepoFilesInDir, {"abcdefgh.rpo", "abcdefgh_3.rpo"}},
        {"thumb", CSCMAnalyzer::GetListOfThumbnailFilesInDir, {"f.txt.thumb"}},
    };
    for (const Case& c : cases) {
        CKRStringList list;
        // An entry from before the call shows whether a lister appends to the list or empties it
        // first.
        list.AddStringToList("kept");
        EXPECT_TRUE(c.lister(CKRString(dir.path().c_str()), list)) << c.what;
        std::vector<std::string> expected = c.names;
        if (std::string(c.what) != "thumb")  // only the thumbnail lister empties the list first
            expected.push_back("kept");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(Sorted(list), expected) << c.what;

        CKRStringList none;  // nothing matches, or no directory at all
        EXPECT_FALSE(c.lister(CKRString((dir / "sub").c_str()), none)) << c.what;
        EXPECT_FALSE(c.lister(CKRString((dir / "missing").c_str()), none)) << c.what;
        EXPECT_EQ(none.GetCount(), 0u) << c.what;
    }
}

// The names that must go are the two exact ones, one ending in "~" and one starting with "Copy
// of"; Main_base.rpo is passed over because it is a file.
TEST(DirScan, ArchiveDirectoryListerDropsWorkLockBackupAndCopyFolders)
{
    ScratchDir dir;
    for (const char* name : {"workDir", "lockDir", "abc~", "Copy of abcdefgh", "abcdefgh", "aaaaaaab"})
        std::filesystem::create_directory(dir / name);
    WriteBytes(dir / "Main_base.rpo", "");
    CSCMAnalyzer engine;
    engine.m_strDBDirectory = dir.path().c_str();
    CKRStringList list;
    list.AddStringToList("old");
    // The path argument has no effect: the directories come from m_strDBDirectory. The entry "old"
    // must be gone afterwards, so the list is emptied first.
    EXPECT_TRUE(engine.GetListOfArchiveDirsInRepoDbDir(CKRString("ignored"), list));
    EXPECT_EQ(Sorted(list), (std::vector<std::string>{"aaaaaaab", "abcdefgh"}));

    // The list still holds two names from the call above; a failing call must empty it as well.
    engine.m_strDBDirectory = (dir / "missing").c_str();
    EXPECT_FALSE(engine.GetListOfArchiveDirsInRepoDbDir(engine.m_strDBDirectory, list));
    EXPECT_EQ(list.GetCount(), 0u);
}

// A backup is used only if its name ends in "~~", it holds the global list file and the directory
// without the "~~" is missing. One directory meets all three conditions and three others each
// break one.
TEST(DirScan, RecoveryFromMergeBackupsRestoresOnlyMissingDirectories)
{
    ScratchDir dir;
    // Recoverable: "abcdefgh~~" holds its global list file, "abcdefgh" is missing.
    std::filesystem::create_directory(dir / "abcdefgh~~");
    WriteBytes(dir / "abcdefgh~~/abcdefgh_4294967294.rpo", "global list");
    // Target exists already; backup without its file; not a "~~" name.
    std::filesystem::create_directories(dir / "aaaaaaab~~");
    WriteBytes(dir / "aaaaaaab~~/aaaaaaab_4294967294.rpo", "other");
    std::filesystem::create_directory(dir / "aaaaaaab");
    std::filesystem::create_directory(dir / "aaaaaaac~~");
    std::filesystem::create_directory(dir / "aaaaaaad~");
    WriteBytes(dir / "aaaaaaad~/aaaaaaad_4294967294.rpo", "x");

    CSCMAnalyzer engine;
    // The recovery is static and gets the engine as an argument; its progress lines reach the test
    // through this callback.
    engine.m_pfnCallback = RecordProgress;
    const CKRString mainline(dir.path().c_str());
    const std::string target = dir / "abcdefgh/abcdefgh_4294967294.rpo";

    g_progress.clear();
    // With false the recovery is only announced and nothing is created. This run must come first,
    // since after the real one the target would exist and no longer qualify.
    EXPECT_EQ(CSCMAnalyzer::RecoverGlobalBranchRpoDirsFromArchiveMergeBackup(mainline, false, &engine), 0);
    EXPECT_EQ(g_progress, (std::vector<std::string>{"Will attempt to recover... " + target}));
    EXPECT_FALSE(PathExists(dir / "abcdefgh"));

    g_progress.clear();
    EXPECT_EQ(CSCMAnalyzer::RecoverGlobalBranchRpoDirsFromArchiveMergeBackup(mainline, true, &engine), 0);
    EXPECT_EQ(g_progress, (std::vector<std::string>{"Recovered... " + target}));
    EXPECT_EQ(ReadBytes(target), "global list");
    EXPECT_FALSE(PathExists(dir / "aaaaaaac"));
    // Its backup holds the right file, but a single "~" is not enough.
    EXPECT_FALSE(PathExists(dir / "aaaaaaad"));
    EXPECT_EQ(ReadBytes(dir / "aaaaaaab~~/aaaaaaab_4294967294.rpo"), "other");
}

// A copy that fails is not reported as recovered.
TEST(DirScan, RecoveryFromAMergeBackupWhoseCopyFailsSaysSo)
{
    ScratchDir dir;
    std::filesystem::create_directory(dir / "abcdefgh~~");
    WriteBytes(dir / "abcdefgh~~/abcdefgh_4294967294.rpo", "global list");
    CSCMAnalyzer engine;
    engine.m_pfnCallback = RecordProgress;
    const std::string target = dir / "abcdefgh/abcdefgh_4294967294.rpo";

    g_progress.clear();
    // The hook fails each "copy" with ENOSPC and lets other operations through by returning 0. The
    // former hook is kept and put back below; the check in between is an EXPECT, which does not
    // return early, so the fault cannot stay set for later tests.
    const KRFileSystemFaultHook previous = kr_SetFileSystemFaultHook(
        [](const char* operation, const char*) { return std::string(operation) == "copy" ? ENOSPC : 0; });
    // The result is 0 even though the copy failed, so the progress line is the only sign of the
    // failure here.
    EXPECT_EQ(CSCMAnalyzer::RecoverGlobalBranchRpoDirsFromArchiveMergeBackup(CKRString(dir.path().c_str()), true,
                                                                            &engine),
              0);
    kr_SetFileSystemFaultHook(previous);
    EXPECT_EQ(g_progress, (std::vector<std::string>{"Could not recover... " + target}));
    // The failed copy must leave no file under the target name, where it could pass for a
    // recovered list. Whether the directory was made is not checked.
    EXPECT_FALSE(PathExists(target));
}
