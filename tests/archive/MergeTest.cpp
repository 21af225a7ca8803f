// Three-way merges of a client file with archived revisions, as one table:
// the merge program is GNU diff3 behind a wrapper that notes each run, or a
// stand-in that fails, sleeps or is missing. A clean merge is checked
// against what diff3 -m itself prints for the same three texts.
#include "ArchiveManagerFixture.h"

#include "KRRegistry.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <fstream>
#include <map>

using namespace archive_test;

namespace {

const char* const kDirectory = "/A/data";
const char* const kName = "f.txt";
const std::string kBase = "one\ntwo\nthree\nfour\nfive\n";
const std::string kLatest = "ONE\ntwo\nthree\nfour\nfive\n";    // line 1 changed
const std::string kMine = "one\ntwo\nthree\nfour\nFIVE\n";      // line 5 changed
// Changes the same line as kLatest but to other text, which diff3 reports as a conflict with exit
// status 1.
const std::string kRival = "uno\ntwo\nthree\nfour\nfive\n";     // line 1 changed otherwise

// The merge programs of a test: each writes a line to "runs" when it runs.
struct Programs
{
    // Writes the scripts and points the process-wide configuration folder at this test's own. Only
    // a reference to the directory is kept, so it must outlive this object.
    explicit Programs(const ScratchDir& dir) : m_dir(dir)
    {
        ::mkdir(dir.Path("bin").c_str(), 0700);
        ::mkdir(dir.Path("etc").c_str(), 0700);
        // exec replaces the shell, so the output and exit status are those of diff3 itself, and
        // "$@" passes each argument on whole, blanks included.
        Script("diff3", "exec /usr/bin/diff3 \"$@\"");
        Script("trouble", "echo 'diff3: trouble' >&2\nexit 2");
        // The shell notes its own process id, which the test later looks up as a process group.
        // With two sleeps, killing only the first child would let the script run on into the
        // second, so a timeout has to end the whole group.
        Script("sleeper", "echo $$ > '" + dir.Path("sleeper.pid") + "'\nsleep 60\nsleep 60");
        m_previous = CKRRegistryInd::SetSystemConfigFolder(S(dir.Path("etc/")));
    }
    // Later tests in the same process would otherwise read their configuration from a scratch
    // folder.
    ~Programs() { CKRRegistryInd::SetSystemConfigFolder(m_previous); }

    // The program merges run from now on ("missing" names none).
    void Use(const std::string& name) const
    {
        WriteAll(m_dir.Path("etc/vkscm.conf"), "MergeProgram:" + m_dir.Path("bin/" + name) + "\n");
    }
    // Counts the lines the scripts have appended so far. The count is never reset, so it covers
    // the whole life of the scratch directory.
    int Runs() const
    {
        const std::string runs = ReadAll(m_dir.Path("runs"));
        return static_cast<int>(std::count(runs.begin(), runs.end(), '\n'));
    }

private:
    void Script(const std::string& name, const std::string& body) const
    {
        const std::string path = m_dir.Path("bin/" + name);
        // The run is noted before the body starts, so a program that fails or is killed still
        // counts as one run.
        WriteAll(path, "#!/bin/sh\necho run >> '" + m_dir.Path("runs") + "'\n" + body + "\n");
        ::chmod(path.c_str(), 0755);
    }

    const ScratchDir& m_dir;
    CKRString m_previous;
};

// Every file under a folder with its bytes.
std::map<std::string, std::string> Snapshot(const std::string& folder)
{
    // Keyed by name, so two snapshots compare equal only if the same files hold the same bytes,
    // whatever order the folder is listed in.
    std::map<std::string, std::string> files;
    for (const std::string& name : Listing(folder))
        files[name] = ReadAll(folder + "/" + name);
    return files;
}

// A live (not zombie) process of the process group exists.
bool GroupAlive(int group)
{
    // If /proc cannot be opened the loop ends at once and the answer is false.
    DIR* proc = opendir("/proc");
    bool alive = false;
    while (dirent* entry = proc != nullptr ? readdir(proc) : nullptr) {
        std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
        std::string text;
        // Entries of /proc that are not processes mostly have no stat file and are skipped here.
        if (!std::getline(stat, text))
            continue;
        // The command name stands in parentheses and may itself hold blanks or parentheses, so the
        // fields are counted from the last one. In "12 (a) b) S 1 12" the text after it is "S 1
        // 12": state, parent, group. The system-wide /proc/./stat has no parenthesis on its first
        // line and is passed over.
        const size_t close = text.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream fields(text.substr(close + 2));
        std::string state;
        int parent = 0, processGroup = 0;
        fields >> state >> parent >> processGroup;
        // A killed process stays listed as Z until its parent collects it; it no longer runs, so
        // it does not count.
        alive = alive || (processGroup == group && state != "Z");
    }
    if (proc != nullptr)
        closedir(proc);
    return alive;
}

// What diff3 -m prints for the three texts, run by the test itself.
std::string Diff3(const ScratchDir& dir, const std::string& mine, const std::string& older, const std::string& yours)
{
    WriteAll(dir.Path("m"), mine);
    WriteAll(dir.Path("o"), older);
    WriteAll(dir.Path("y"), yours);
    // diff3 expects its files as mine, older, yours. Swapping them would change which edits count
    // as changes from the base.
    return RunCommand("/usr/bin/diff3 -m '" + dir.Path("m") + "' '" + dir.Path("o") + "' '" + dir.Path("y") + "'");
}

}  // namespace

TEST(Merge, Cases)
{
    struct Case
    {
        const char* what;
        const char* program;
        std::string latest;   // revision 1.1; the base 1.0 is kBase
        std::string client;
        const char* encoding;
        int action;           // marked before the merge; 0 none
        int checkOnly;
        int result;
        bool saved;           // a revision 1.2 follows
        // Also tells how far the merge got: 0 means it was settled or refused before a program
        // started, as when the client equals the base or the latest revision.
        int runs;
        // Only a prefix is compared, because some messages go on with text that differs from run
        // to run. An empty string means that nothing is looked for.
        const char* logged;   // a line that must have been logged ("level:text" prefix)
    };
    const Case cases[] = {
        {"clean merge", "diff3", kLatest, kMine, "", 0, 0, 0, true, 1, ""},
        {"clean merge, check only", "diff3", kLatest, kMine, "Cp1252", 0, 1, 0, false, 1, ""},
        {"conflict", "diff3", kLatest, kRival, "ASCII", 0, 0, -9022, false, 1,
         "7:CSCMArchiveObjMgr::doMergeOnLocalFiles - diff3 returned an error (1) merging "},
        {"client is the latest", "diff3", kLatest, kLatest, "", 0, 0, -9012, false, 0, ""},
        {"client is the base", "diff3", kLatest, kBase, "", 0, 0, -9013, false, 0, ""},
        {"UTF-8 text", "diff3", kLatest, kMine, "UTF-8", 0, 0, -9021, false, 0,
         "3:CSCMArchiveObjMgr::doMergeOnLocalFiles - diff3 does not support Unicode merging."},
        {"base equals latest: saved unmerged", "diff3", kBase, kMine, "", 6, 0, -9020, true, 0, ""},
        {"program in trouble", "trouble", kLatest, kMine, "", 0, 0, -9022, false, 1,
         "7:CSCMArchiveObjMgr::doMergeOnLocalFiles - diff3 returned an error (2) merging "},
        {"program missing", "missing", kLatest, kMine, "", 0, 0, -9023, false, 0,
         "1:CSCMArchiveObjMgr::mergeFileVersion - error during merge of archive file: [/A/data] [f.txt]"},
        {"program sleeping", "sleeper", kLatest, kMine, "", 0, 0, -9023, false, 1,
         "1:CSCMArchiveObjMgr::doMergeOnLocalFiles - diff3 has exceeded its 5 minute timeout"},
    };
    // The first limit is the one for the merge program. Two seconds end the sleeping case soon,
    // while the logged text still speaks of 5 minutes.
    CSCMArchiveObjMgr::SetMergeTimeLimits(2, 300000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a new archive and new scripts. The fixture is declared first, so its
        // directory is still there when Programs is destroyed.
        ManagerFixture f;
        Programs programs(f.dir);
        programs.Use(c.program);
        // These two saves give the base 1.0 and the latest revision 1.1 that the merge below
        // names.
        ASSERT_EQ(f.Save(kDirectory, kName, "1.0", kBase, -1), 0);
        ASSERT_EQ(f.Save(kDirectory, kName, "1.0", c.latest, 0, nullptr, "", 1), 0);
        // Taken after both saves, so any later difference comes from the merge.
        const auto before = Snapshot(f.dir.Path("A/data"));

        WriteAll(f.dir.Path("client"), c.client);
        CKRFile client(S(f.dir.Path("client")));
        if (c.action != 0)
            f.manager->addAction(c.action);
        LogCapture log;
        EXPECT_EQ(f.manager->mergeFileVersion(S(kDirectory), S(kName), S("1.0"), S("1.1"), client, S("bob"), S(""),
                                              S("merged"), 0, 0, c.checkOnly, S(c.encoding), false, nullptr),
                  c.result);
        EXPECT_EQ(programs.Runs(), c.runs);
        if (*c.logged != '\0') {
            bool found = false;
            for (const std::string& line : log.lines)
                found = found || line.rfind(c.logged, 0) == 0;
            EXPECT_TRUE(found) << c.logged;
        }
        f.manager->setDestinationFileFormat(1);
        int status = 0;
        // The status tells whether the merge added a revision: reading 1.2 must succeed exactly in
        // the cases marked as saved.
        const std::string saved = f.Get(kDirectory, kName, "1.2", &status);
        if (c.saved) {
            ASSERT_EQ(status, 0);
            // With -9020 the latest text equals the base, so there is nothing to merge and the
            // client's text is stored as it is.
            EXPECT_EQ(saved, c.result == -9020 ? c.client : Diff3(f.dir, kMine, kBase, kLatest));
            const auto header = f.Header(kDirectory, kName, "1.2");
            ASSERT_NE(header, nullptr);
            // Only the case marked with action 6 sets a demand here: its new revision must carry
            // action 5.
            EXPECT_EQ(header->m_action, c.action == 6 ? 5 : header->m_action);
        } else {
            EXPECT_NE(status, 0);
            EXPECT_EQ(Snapshot(f.dir.Path("A/data")), before);
        }
        // Holds for failures and timeouts too: whatever the outcome, no working file and no lock
        // may stay behind.
        EXPECT_EQ(Listing(f.dir.Path("workDir")), std::vector<std::string>{});
        EXPECT_EQ(Listing(f.dir.Path("lockDir")), std::vector<std::string>{});
        if (std::string(c.program) == "sleeper") {
            const int group = std::atoi(ReadAll(f.dir.Path("sleeper.pid")).c_str());
            // atoi gives 0 when the pid file is empty, and 0 must not be looked up as a process
            // group.
            ASSERT_GT(group, 0);
            // Covers the shell and its sleeping child alike, since both belong to the group.
            EXPECT_FALSE(GroupAlive(group));
        }
    }
    // The limits are static and would still be 2 seconds for the tests that follow.
    CSCMArchiveObjMgr::SetMergeTimeLimits(300, 300000);
}

TEST(Merge, PathsWithBlanksAndQuotesReachTheProgramUnchanged)
{
    ScratchDir dir;
    Programs programs(dir);
    programs.Use("diff3");
    // Archive and client paths hold blanks, and the mainline double quotes as well. If an argument
    // were split or lost a quote on its way, diff3 would be given names of files that do not
    // exist.
    const std::string mainline = dir.Path("main \"line\" one");
    ::mkdir(mainline.c_str(), 0770);
    ::mkdir((mainline + "/A").c_str(), 0770);
    ::mkdir((mainline + "/A/data").c_str(), 0770);
    CSCMArchiveObjMgr mgr(S(mainline), S(""), false, false);
    // Every save reuses the same content file, so the text is overwritten each time. The first
    // save passes -1 as its flags to start the file, the next 0 to follow its parent.
    const auto save = [&](const std::string& parent, const std::string& content, int flags) {
        WriteAll(dir.Path("content"), content);
        CKRFile file(S(dir.Path("content")));
        return mgr.saveFileVersion(S(kDirectory), S(kName), S(parent), file, flags, S("a"), S(""), S(""), 1, nullptr,
                                   false, nullptr);
    };
    ASSERT_EQ(save("1.0", kBase, -1), 0);
    ASSERT_EQ(save("1.0", kLatest, 0), 0);
    WriteAll(dir.Path("client file"), kMine);
    CKRFile client(S(dir.Path("client file")));
    ASSERT_EQ(mgr.mergeFileVersion(S(kDirectory), S(kName), S("1.0"), S("1.1"), client, S("bob"), S(""), S(""), 0, 0,
                                   0, S(""), false, nullptr),
              0);
    // The wrapper ran once, so the text compared below came from the program and not from a
    // shortcut.
    EXPECT_EQ(programs.Runs(), 1);
    mgr.setDestinationFileFormat(1);
    CKRMemFile merged;
    unsigned int crc = 0;
    ASSERT_EQ(mgr.getFileVersion(S(kDirectory), S(kName), S("1.2"), merged, crc), 0);
    // Built from pointer and length, so the comparison does not depend on a terminating zero.
    EXPECT_EQ(std::string(merged.GetContents(), merged.GetLength()), Diff3(dir, kMine, kBase, kLatest));
}

TEST(Merge, RebaseMerge)
{
    ManagerFixture f;
    Programs programs(f.dir);
    programs.Use("diff3");
    ASSERT_EQ(f.Save(kDirectory, kName, "1.0", kBase, -1), 0);
    ASSERT_EQ(f.Save(kDirectory, kName, "1.0", kLatest), 0);
    // The branch holds the text that MergeTest's other cases pass as a client file, so the same
    // diff3 output is expected from the rebase.
    ASSERT_EQ(f.Save(kDirectory, kName, "1.0", kMine, 1), 0);  // a branch from the base
    // Read straight after the branch was saved, because the info file speaks of the manager's
    // latest save.
    const std::string branch = Str(f.manager->getInfoFile()->m_newRevisionNum);

    // Under the file's lock held by the caller: -9703, nothing done.
    ASSERT_EQ(f.manager->getArchiveObjectLock(S(kDirectory), S(kName)), 0);
    EXPECT_EQ(f.manager->rebaseMerge(S(kDirectory), S(kName), S("1.0"), S("1.1"), S(branch), S("bob"), S(""), S(""),
                                     0, 0, 0, S(""), false, nullptr),
              -9703);
    // The refusal has to come before the program is started, not after a merge whose result is
    // then thrown away.
    EXPECT_EQ(programs.Runs(), 0);
    // Without this the same call below would be refused with -9703 again.
    ASSERT_EQ(f.manager->releaseArchiveObjectLock(), 0);

    EXPECT_EQ(f.manager->rebaseMerge(S(kDirectory), S(kName), S("1.0"), S("1.1"), S(branch), S("bob"), S(""), S(""),
                                     0, 0, 0, S(""), false, nullptr),
              0);
    f.manager->setDestinationFileFormat(1);
    // The merged text becomes the next revision after 1.1, not another one on the branch.
    EXPECT_EQ(f.Get(kDirectory, kName, "1.2"), Diff3(f.dir, kMine, kBase, kLatest));
    EXPECT_EQ(Listing(f.dir.Path("workDir")), std::vector<std::string>{});
    EXPECT_EQ(Listing(f.dir.Path("lockDir")), std::vector<std::string>{});
}
