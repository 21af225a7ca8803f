// A repair of one archive directory racing a save into it: at each step of
// the one, the file seam holds it and runs the other whole. Whatever the
// order, no revision is lost (every revision the ".info" lists rebuilds
// as it was saved), a save either stands whole or fails without a trace,
// and every "Fixed." the repair reports is true.
#include "ArchiveFixtures.h"

#include "KRFileFaults.h"

using namespace analyzer_test;

namespace {

const char* const kData = "/aaaaaaab/data";

// The archive directory with f.txt at 1.0 and 1.1 and an orphaned record
// "1.9" that its data file holds but its ".info" does not list.
class RaceFixture
{
public:
    RaceFixture()
    {
        // A branch that names none of the files: every record is the
        // archive's own business.
        f.WriteBranchFile(*ArchiveDirFixture::BranchObject(0), "aaaaaaab.rpo");
        f.SaveRevisions("f.txt", {TextRevision(0), TextRevision(1)});
        f.SaveUnlisted("f.txt", "1.1", {TextRevision(2)});
        std::string data = ReadBytes(f.Path("data/f.txt"));
        const size_t at = data.find("Current Version:  1.2\n");
        data.replace(at, 22, "Current Version:  1.9\n");
        chmod(f.Path("data/f.txt").c_str(), 0600);
        WriteBytes(f.Path("data/f.txt"), data);
        engine.m_bAnalyzeArchiveDeltaFiles = true;
        engine.m_bExtractAllRevisions = true;
    }

    // The repair of the archive directory; its report lines stay in
    // g_collected.
    int Repair() { return f.Run(engine, f.archive, true); }

    // Saves TextRevision(3) after 1.1 (as the server would); its status.
    int Save()
    {
        WriteBytes(f.dir / "content.tmp", TextRevision(3));
        CKRFile content(S(f.dir / "content.tmp"));
        CSCMArchiveObjMgr server(S(f.mainline), CKRString(), false, false);
        const CVKDateTime date = SaveDate(10);
        return server.saveFileVersion(S(kData), S("f.txt"), S("1.1"), content, 0, S("bob"), CKRString(), S("raced"),
                                      0, &date, true, nullptr);
    }

    // What the files hold afterwards: every listed revision must rebuild
    // as saved (1.2 exactly when the save stood), and a hidden orphan
    // must be gone from the data file's listing.
    void Check(int saved, bool reportedFixed)
    {
        CSCMArchiveObjMgr reader(S(f.mainline), CKRString(), false, false);
        CKRStringList listed;
        ASSERT_NE(reader.getAvailableVersions(S(kData), S("f.txt"), listed), nullptr);
        std::vector<std::string> expected = {"1.0", "1.1"};
        if (saved == 0)
            expected.push_back("1.2");
        std::vector<std::string> revisions;
        for (unsigned int i = 1; i <= listed.GetCount(); ++i)
            revisions.emplace_back(listed.GetStringAt(i)->GetSafeStringPtr());
        EXPECT_EQ(revisions, expected) << "save status " << saved;
        ScratchDir out;
        const std::string path = out / "rebuilt";
        const int contents[] = {0, 1, 3};
        for (size_t i = 0; i < revisions.size(); ++i) {
            EXPECT_EQ(reader.getFileVersion(S(kData), S("f.txt"), S(revisions[i]), S(path)), 0) << revisions[i];
            EXPECT_EQ(ReadBytes(path), TextRevision(contents[i])) << revisions[i];
        }
        const std::vector<std::string> stored = f.DataRevisions("f.txt");
        const bool orphanListed = std::find(stored.begin(), stored.end(), "1.9") != stored.end();
        if (reportedFixed) {
            EXPECT_FALSE(orphanListed) << "the repair said it hid 1.9";
        }
    }

    FixedClockAndZone clock;
    ArchiveDirFixture f;
    CSCMAnalyzer engine;
};

const char* const kFixedLine = "     1.9  -> Revision not referenced in .info file!  -> Fixed.";

// A busy object lock fails at once while it lives (no waiting in tests).
class ImmediateLockFailure
{
public:
    ImmediateLockFailure() { CSCMArchiveObjMgr::SetObjectLockWait(0, 0); }
    ~ImmediateLockFailure() { CSCMArchiveObjMgr::SetObjectLockWait(50, 500); }
    ImmediateLockFailure(const ImmediateLockFailure&) = delete;
    ImmediateLockFailure& operator=(const ImmediateLockFailure&) = delete;
};

// Holds the writer started by `first` at each of its steps in turn and
// runs `second` whole there, until `first` runs through without reaching
// the step; then checks the files.
void RaceAtEveryStep(bool holdTheSave)
{
    const ImmediateLockFailure noWaiting;
    unsigned int step = 1;
    for (;; ++step) {
        SCOPED_TRACE(testing::Message() << (holdTheSave ? "save" : "repair") << " held at step " << step);
        RaceFixture race;
        int saved = 1;
        {
            CKRFileFaultsScope faults;
            if (holdTheSave) {
                CKRFileFaults::HoldAtNth(CKRFileFaults::kCrashSteps, step, race.f.archive,
                                         [&race] { race.Repair(); });
                saved = race.Save();
                EXPECT_EQ(saved, 0) << "a repair beside it never makes a save fail";
            } else {
                CKRFileFaults::HoldAtNth(CKRFileFaults::kCrashSteps, step, race.f.archive,
                                         [&race, &saved] { saved = race.Save(); });
                race.Repair();
            }
            if (!CKRFileFaults::HoldFired())
                break;
        }
        if (holdTheSave) {
            // The save's files under its lock are not the repair's to judge
            // or remove.
            for (const std::string& line : g_collected.lines) {
                EXPECT_EQ(line.find("has no .info file beside it"), std::string::npos) << AllLines();
                EXPECT_EQ(line.find(".info has no data file"), std::string::npos) << AllLines();
                EXPECT_EQ(line.find("were removed"), std::string::npos) << AllLines();
            }
        }
        race.Check(saved, HasLine(kFixedLine));
        // A repair afterwards leaves nothing to hide and loses nothing.
        race.Repair();
        race.Check(saved, true);
    }
    EXPECT_GT(step, 3u) << "the held writer took too few steps";
}

}  // namespace

TEST(ArchiveRepairRace, ASaveHeldAtEachStepLosesNothingToTheRepair)
{
    RaceAtEveryStep(true);
}

TEST(ArchiveRepairRace, TheRepairHeldAtEachStepLosesNoSave)
{
    RaceAtEveryStep(false);
}

// A work file that its writer removes between the repair's listing and
// the repair's turn under the file's lock is not counted as removed: the
// count says what the repair really removed.
TEST(ArchiveRepairRace, AWorkFileGoneBeforeItsTurnIsNotCountedRemoved)
{
    const ImmediateLockFailure noWaiting;
    RaceFixture race;
    const std::string work = race.f.Path("data/f.txt.work");
    WriteBytes(work, "an update's copy");
    {
        CKRFileFaultsScope faults;
        // Just before the repair opens the file's lock: the writer that
        // made the copy finishes and removes it.
        CKRFileFaults::HoldAtNth(CKRFileFaults::Bit(CKRFileFaults::kOpenDescriptor), 1, race.f.mainline + "/lockDir",
                                 [&work] { std::filesystem::remove(work); });
        race.Repair();
        ASSERT_TRUE(CKRFileFaults::HoldFired());
    }
    for (const std::string& line : g_collected.lines)
        EXPECT_EQ(line.find("work files that interrupted rewrites left were removed"), std::string::npos)
            << AllLines();
}

// A new file's first save held at each of its steps (its data file may
// stand in place while its .info does not yet): the files it holds under
// its lock are not damage to a repair beside it.
TEST(ArchiveRepairRace, AFirstSaveHeldAtEachStepIsNoDamage)
{
    const ImmediateLockFailure noWaiting;
    unsigned int step = 1;
    for (;; ++step) {
        SCOPED_TRACE(testing::Message() << "first save held at step " << step);
        RaceFixture race;
        WriteBytes(race.f.dir / "new.tmp", TextRevision(4));
        CKRFile content(S(race.f.dir / "new.tmp"));
        CSCMArchiveObjMgr server(S(race.f.mainline), CKRString(), false, false);
        const CVKDateTime date = SaveDate(20);
        {
            CKRFileFaultsScope faults;
            CKRFileFaults::HoldAtNth(CKRFileFaults::kCrashSteps, step, race.f.archive, [&race] { race.Repair(); });
            EXPECT_EQ(server.saveFileVersion(S(kData), S("new.txt"), S("1.0"), content, -1, S("bob"), CKRString(),
                                             S("first"), 0, &date, true, nullptr),
                      0);
            if (!CKRFileFaults::HoldFired())
                break;
        }
        for (const std::string& line : g_collected.lines) {
            EXPECT_EQ(line.find("has no .info file beside it"), std::string::npos) << AllLines();
            EXPECT_EQ(line.find(".info has no data file"), std::string::npos) << AllLines();
        }
    }
    EXPECT_GT(step, 3u) << "the first save took too few steps";
}
