// The journal of a conflict repair that a failed write cut short, and the
// repair that finishes it: a journal no run can prove whole, or whose merge
// cannot be finished, is kept whole with one report line naming the way
// out; a history that stands twice keeps every record either copy holds
// whole; a repository file the merge does not touch keeps no merge
// waiting.
#include "ArchiveConflictFixture.h"

#include "KRFileFaults.h"
#include "KRStringList.h"
#include "RepositoryDatabase.h"
#include "SCMEvent.h"
#include "SCMEventList.h"

#include <cerrno>
#include <set>

using namespace conflicttest;
using mainlinetest::Differences;
using mainlinetest::Manifest;
using mainlinetest::PassRun;
using mainlinetest::RunPass;

namespace {

namespace fs = std::filesystem;

const char* const kClean = "\n** Finished: no problems were found **";

// The sample with a merge whose last database write (the object of Rel,
// whose records inherited from Dev were renumbered) failed: the copies
// name the entry's directory, the journal stands. The mainline's path;
// contents, when given, gets what the records name before the merge.
std::string CutMerge(const std::string& folder, std::map<std::string, std::string>* contents = nullptr)
{
    const std::string mainline = WriteSample(folder);
    if (mainline.empty())
        return mainline;
    if (contents != nullptr)
        *contents = RecordContents(mainline);
    CKRFileFaultsScope faults;
    CKRFileFaults::FailNth(CKRFileFaults::kRename, 1, EIO, mainline + "/" + kOwn + "/aaaaaaab_3.rpo");
    RunPass(mainline, true);
    return fs::exists(mainline + "/Main_merge.jnl") ? mainline : std::string();
}

std::string JournalOf(const std::string& mainline)
{
    return mainline + "/Main_merge.jnl";
}

// The report lines that name a way out.
std::vector<std::string> WayOutLines(const PassRun& run)
{
    std::vector<std::string> lines;
    for (const std::string& text : run.texts) {
        if (text.find("Way out:") != std::string::npos)
            lines.push_back(text);
    }
    return lines;
}

// The one way-out line of a kept journal: the cause and the way out as the
// report gives them.
std::string KeptLine(const std::string& mainline, const std::string& why, const std::string& wayOut)
{
    return "  *** Problem: the merge of archive directories recorded in \"" + JournalOf(mainline) +
           "\" cannot be finished: " + why + "; the journal is kept. Way out: " + wayOut + ", then repair again. ***";
}

// The way out that holds for every kept journal.
std::string JournalWayOut(const std::string& mainline, const std::string& restore = std::string())
{
    return "move aside \"" + JournalOf(mainline) +
           "\" (this loses the rest of the cut merge: a version record it has not yet renumbered may then name "
           "another revision), or restore \"" + (restore.empty() ? mainline : restore) + "\" from a backup";
}

// The history bytes with only its first count records, closed as whole.
std::string FirstRecords(const std::string& history, size_t count)
{
    size_t at = 2;
    for (size_t i = 0; i < count && at + 4 <= history.size(); ++i) {
        const auto byte = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(history[at + k])); };
        at += 4 + (byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24);
    }
    return history.substr(0, at) + std::string(4, '\0');
}

// The history bytes without its first record.
std::string WithoutFirstRecord(const std::string& history)
{
    return history.substr(0, 2) + history.substr(FirstRecords(history, 1).size() - 4);
}

// The history bytes with one flipped bit in the high byte of the second
// record's length: the records from there on cannot be read.
std::string DamagedAtSecondRecord(const std::string& history)
{
    std::string damaged = history;
    const size_t second = FirstRecords(history, 1).size() - 4;
    damaged[second + 3] ^= 0x40;
    return damaged;
}

// A version-1 journal (as a crash before an upgrade left it: no sum) is
// kept whole and never used, also when one of its version digits was
// changed: no record is pointed at another revision, no database file is
// written, and one line names the way out, in analyze mode as in a repair.
TEST(ArchiveMergeJournal, AJournalOfTheLayoutWithoutSumsIsKeptWholeWithItsWayOut)
{
    for (const bool digitChanged : {false, true}) {
        SCOPED_TRACE(digitChanged ? "a version digit changed" : "as written");
        ScratchDir scratch;
        const std::string mainline = CutMerge(scratch.path());
        ASSERT_FALSE(mainline.empty());
        std::string bytes = ReadBytes(JournalOf(mainline));
        bytes = std::string(1, '\x01') + bytes.substr(1, bytes.size() - 5);
        if (digitChanged) {
            const size_t dot = bytes.rfind("1.");
            ASSERT_NE(dot, std::string::npos);
            bytes[dot + 2] ^= 0x01;
        }
        fs::remove(JournalOf(mainline));
        WriteBytes(JournalOf(mainline), bytes);
        const auto before = Manifest(mainline);

        const std::string kept =
            KeptLine(mainline, "it is in the older layout, which holds no sum, so no record it names can be proven",
                     JournalWayOut(mainline));
        for (const bool repair : {false, true}) {
            const PassRun run = RunPass(mainline, repair);
            EXPECT_EQ(WayOutLines(run), std::vector<std::string>{kept}) << run.All();
            EXPECT_NE(run.summary.find("could not be resolved"), std::string::npos) << run.summary;
            EXPECT_EQ(Differences(before, Manifest(mainline)), "");
        }
        // The way out: with the journal moved aside, one repair leaves an
        // analysis that is clean.
        fs::rename(JournalOf(mainline), scratch / "aside.jnl");
        RunPass(mainline, true);
        EXPECT_EQ(RunPass(mainline, false).summary, kClean);
    }
}

// A damaged journal gets the same one line.
TEST(ArchiveMergeJournal, ADamagedJournalGetsOneWayOutLine)
{
    ScratchDir scratch;
    const std::string mainline = CutMerge(scratch.path());
    ASSERT_FALSE(mainline.empty());
    std::string bytes = ReadBytes(JournalOf(mainline));
    bytes[bytes.size() / 2] ^= 0x01;
    fs::remove(JournalOf(mainline));
    WriteBytes(JournalOf(mainline), bytes);
    const PassRun run = RunPass(mainline, true);
    EXPECT_EQ(WayOutLines(run), std::vector<std::string>{KeptLine(mainline, "it is damaged, or no journal this "
                                                                            "program wrote",
                                                                  JournalWayOut(mainline))})
        << run.All();
    EXPECT_EQ(ReadBytes(JournalOf(mainline)), bytes);
}

// Every backup name of an old object file taken: the merge stands, and one
// line names the first backup as the way out; moved aside, the next repair
// finishes the merge with every record naming its content, and saves into
// the repository's directory go through again.
TEST(ArchiveMergeJournal, EveryBackupNameTakenNamesTheWayOut)
{
    ScratchDir scratch;
    const std::string mainline = WriteSample(scratch.path());
    ASSERT_FALSE(mainline.empty());
    const auto contents = RecordContents(mainline);
    const std::string stray = mainline + "/" + kStray + "/";
    WriteBytes(stray + "aaaaaaac_1.r~~", "the backup of an earlier merge");
    for (int n = 2; n <= 999; ++n)
        WriteBytes(stray + "aaaaaaac_1." + std::to_string(n) + ".r~~", "the backup of an earlier merge");

    const std::string way = KeptLine(mainline, "the old repository files of the moved copies could not be given a "
                                               "backup name",
                                     "move aside \"" + stray + "aaaaaaac_1.r~~\" (this loses old copies of "
                                     "repository files that no branch reads since the merge)");
    for (const bool repair : {true, false, true}) {
        const PassRun run = RunPass(mainline, repair);
        EXPECT_EQ(WayOutLines(run), std::vector<std::string>{way}) << run.All();
        EXPECT_NE(run.summary.find("could not be resolved"), std::string::npos) << run.summary;
    }
    ASSERT_TRUE(fs::exists(JournalOf(mainline)));
    EXPECT_EQ(ReadBytes(stray + "aaaaaaac_1.r~~"), "the backup of an earlier merge");

    fs::rename(stray + "aaaaaaac_1.r~~", scratch / "aside.r~~");
    const PassRun finished = RunPass(mainline, true);
    EXPECT_EQ(finished.result, 0) << finished.All();
    EXPECT_FALSE(fs::exists(JournalOf(mainline)));
    EXPECT_EQ(RecordContents(mainline), contents);
    EXPECT_EQ(RunPass(mainline, false).summary, kClean);
}

// Finishing a cut merge whose history stands twice (the copy's own in the
// stray directory, and the one the merge copied under the entry's
// directory) keeps every record either holds whole: a damaged copy never
// replaces, or stays over, a whole one, and records written to one of them
// after the cut stay. What stood at the new place and was replaced is set
// aside under a backup name; the next repair and analysis find nothing.
TEST(ArchiveMergeJournal, AHistoryStandingTwiceKeepsEveryWholeRecord)
{
    struct Case
    {
        const char* name;
        // The old history's and the new place's bytes, from the old one's.
        std::function<std::string(const std::string&)> old;
        std::function<std::string(const std::string&)> copied;
    };
    const auto same = [](const std::string& bytes) { return bytes; };
    const Case cases[] = {
        {"the copy damaged", same, DamagedAtSecondRecord},
        {"the old history damaged", DamagedAtSecondRecord, same},
        {"records written to the old history after the cut", same,
         [](const std::string& bytes) { return FirstRecords(bytes, 1); }},
        {"records written to the copy after the cut", [](const std::string& bytes) { return FirstRecords(bytes, 1); },
         same},
        {"each holding records the other lacks", DamagedAtSecondRecord, WithoutFirstRecord},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir scratch;
        const std::string mainline = CutMerge(scratch.path());
        ASSERT_FALSE(mainline.empty());
        const std::string old = mainline + "/" + kStray + "/aaaaaaac_1_event.rpo";
        const std::string copy = mainline + "/" + kOwn + "/aaaaaaab_1_event.rpo";
        const std::string bytes = ReadBytes(old);
        ASSERT_EQ(ReadBytes(copy), bytes);
        const std::multiset<std::string> every = HistoryEvents(old);
        ASSERT_GE(every.size(), 3u);
        for (const auto& [path, make] : {std::pair{old, c.old}, std::pair{copy, c.copied}}) {
            fs::remove(path);
            WriteBytes(path, make(bytes));
        }

        const PassRun repair = RunPass(mainline, true);
        EXPECT_FALSE(fs::exists(JournalOf(mainline))) << repair.All();
        EXPECT_EQ(HistoryEvents(copy), every) << repair.All();
        const PassRun again = RunPass(mainline, true);
        EXPECT_EQ(HistoryEvents(copy), every) << again.All();
        EXPECT_EQ(RunPass(mainline, false).summary, kClean);
        // The bytes of both stay in some file of the mainline.
        std::set<std::string> kept;
        for (const auto& [name, content] : Manifest(mainline))
            kept.insert(content);
        EXPECT_EQ(kept.count(c.old(bytes)) + kept.count(c.copied(bytes)), 2u);
    }
}

// A repository file of the base branch that the merge does not touch
// (Main/src's own, the merge rewrites the copies of other branches) keeps
// no cut merge waiting: the repair finishes the merge, then mends the
// file. One the merge rewrites, or one on the way to it, keeps the merge
// waiting with one line that names it; restored, the next repair finishes.
TEST(ArchiveMergeJournal, OnlyAFileOnTheMergesWayKeepsItWaiting)
{
    for (const bool onTheWay : {false, true}) {
        SCOPED_TRACE(onTheWay ? "Dev's root, above the copy the merge moved" : "the base branch's own copy");
        ScratchDir scratch;
        std::map<std::string, std::string> contents;
        const std::string mainline = CutMerge(scratch.path(), &contents);
        ASSERT_FALSE(mainline.empty());
        const std::string damaged =
            mainline + (onTheWay ? "/aaaaaaaa/aaaaaaaa_1.rpo" : std::string("/") + kOwn + "/" + kOwn + ".rpo");
        const std::string whole = ReadBytes(damaged);
        fs::remove(damaged);
        WriteBytes(damaged, whole.substr(0, 40));

        const PassRun repair = RunPass(mainline, true);
        if (!onTheWay) {
            EXPECT_EQ(WayOutLines(repair), std::vector<std::string>{}) << repair.All();
            EXPECT_FALSE(fs::exists(JournalOf(mainline))) << repair.All();
        } else {
            const std::string way =
                KeptLine(mainline,
                         "the repository file \"" + damaged +
                             "\", which it rewrites or which leads to one it rewrites, could not be read as stored",
                         JournalWayOut(mainline, damaged));
            EXPECT_EQ(WayOutLines(repair), std::vector<std::string>{way}) << repair.All();
            EXPECT_TRUE(fs::exists(JournalOf(mainline)));
            fs::remove(damaged);
            WriteBytes(damaged, whole);
            const PassRun finished = RunPass(mainline, true);
            EXPECT_FALSE(fs::exists(JournalOf(mainline))) << finished.All();
        }
        RunPass(mainline, true);
        EXPECT_EQ(RunPass(mainline, false).summary, kClean);
        std::map<std::string, std::string> after = RecordContents(mainline);
        if (!onTheWay) {
            // The base branch's own records went with its damaged file.
            for (auto* records : {&after, &contents}) {
                for (auto entry = records->begin(); entry != records->end();)
                    entry = entry->first.rfind("0/", 0) == 0 ? records->erase(entry) : std::next(entry);
            }
        }
        EXPECT_EQ(after, contents);
    }
}

// A journal whose stray directory is a symbolic link (the folder moved out
// of the mainline, a link left in its place) is not finished through it:
// nothing outside the mainline is renamed or written, and one line keeps
// the journal with its way out, in analyze mode as in a repair.
TEST(ArchiveMergeJournal, AStrayDirectoryThatIsALinkIsNotFollowed)
{
    ScratchDir scratch;
    const std::string mainline = CutMerge(scratch.path());
    ASSERT_FALSE(mainline.empty());
    const std::string stray = mainline + "/" + kStray;
    const std::string outside = scratch / "outside";
    fs::rename(stray, outside);
    fs::create_directory_symlink(outside, stray);
    const auto outsideBefore = Manifest(outside);
    const std::string journal = ReadBytes(JournalOf(mainline));

    const std::string kept =
        KeptLine(mainline, "\"" + stray + "\" is a symbolic link, which is not followed", JournalWayOut(mainline));
    for (const bool repair : {false, true}) {
        const PassRun run = RunPass(mainline, repair);
        EXPECT_EQ(WayOutLines(run), std::vector<std::string>{kept}) << run.All();
        EXPECT_EQ(Differences(outsideBefore, Manifest(outside)), "");
        EXPECT_EQ(ReadBytes(JournalOf(mainline)), journal);
    }
}

// A history standing twice that cannot be compared because the work
// directory takes no copy (a full disk) keeps the journal with a way out
// that loses no readable history: both histories read whole, and neither
// is named as one to move aside. Once the disk has room the next repair
// finishes the merge with every record.
TEST(ArchiveMergeJournal, AHistoryThatCannotBeComparedIsNeverNamedToMoveAside)
{
    ScratchDir scratch;
    const std::string mainline = CutMerge(scratch.path());
    ASSERT_FALSE(mainline.empty());
    const std::string old = mainline + "/" + kStray + "/aaaaaaac_1_event.rpo";
    const std::string copy = mainline + "/" + kOwn + "/aaaaaaab_1_event.rpo";
    const std::string bytes = ReadBytes(old);
    const std::multiset<std::string> every = HistoryEvents(old);
    fs::remove(old);
    WriteBytes(old, FirstRecords(bytes, 1));

    PassRun repair;
    {
        CKRFileFaultsScope faults;
        CKRFileFaults::FailAlways(CKRFileFaults::kWrite, ENOSPC, mainline + "/workDir/");
        repair = RunPass(mainline, true);
    }
    EXPECT_EQ(WayOutLines(repair),
              std::vector<std::string>{KeptLine(mainline, "the history \"" + copy + "\" could not be written",
                                                JournalWayOut(mainline))})
        << repair.All();
    EXPECT_EQ(ReadBytes(copy), bytes);
    EXPECT_EQ(ReadBytes(old), FirstRecords(bytes, 1));

    const PassRun finished = RunPass(mainline, true);
    EXPECT_FALSE(fs::exists(JournalOf(mainline))) << finished.All();
    EXPECT_EQ(HistoryEvents(copy), every);
}

}  // namespace
