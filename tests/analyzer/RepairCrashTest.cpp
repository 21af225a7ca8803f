// The mainline repair ended by a crash at each of its steps (the harness
// of the shared crash-point table): every file it touches is left whole,
// old or new, and the next repair mends the rest, after which an analyze
// finds nothing.
#include "MainlineTestSupport.h"

#include "ArchiveFixtures.h"
#include "CrashPointHarness.h"
#include "KRScrambler.h"
#include "SCMSecurityGroup.h"
#include "RepositoryDatabase.h"
#include "RepositoryObj.h"
#include "SCMServerDatabase.h"
#include "ServerFixture.h"

#include <cerrno>
#include <set>

using namespace mainlinetest;

namespace {

namespace fs = std::filesystem;

// A fresh folder with the mainline "main" inside; the crash rule and the
// file checks cover the mainline directory.
struct MainlineFolder
{
    // Nothing but the files under Root(): the crash rows copy a prepared
    // folder back instead of preparing it again.
    static constexpr bool kRestorableFromFiles = true;

    ScratchDir scratch;
    const std::string& Root() const { return scratch.path(); }
    std::string Path(const std::string& name) const { return scratch / "main/" + name; }
};

// A mainline with a fault in each file family the repair writes: object
// files (a share without base, a wrong branched flag, a duplicate renamed
// name, a damaged object file with its savepoint), an event file and stale
// lock files.
void PrepareFaultyMainline(MainlineFolder& folder)
{
    const std::string mainline = folder.Path("");
    const bool written =
        WriteMainline(Writer::Generator, mainline,
                      {FileSpec("src", "s.c", 1, CRepositoryFile::kShare),
                       FileSpec("doc", "b.txt", 2, CRepositoryFile::kBranched).Inherited(),
                       FileSpec("src", "Util.c").Renamed("old.c")});
    ASSERT_TRUE(written);
    WriteBytes(folder.Path("aaaaaaab/aaaaaaab_event.rpo"), std::string("\x03" "e" "\x28\x00\x00\x00\x01", 7));
    const std::string object = ReadBytes(folder.Path("aaaaaaac/aaaaaaac.rpo"));
    WriteBytes(folder.Path("aaaaaaac/aaaaaaac.rp~"), object);
    WriteBytes(folder.Path("aaaaaaac/aaaaaaac.rpo"), object.substr(0, object.size() / 2));
    fs::create_directory(folder.Path("lockDir"));
    for (const char* name : {"a.lck", "b.lck"})
        WriteBytes(folder.Path("lockDir/") + name, "lock");
}

void Repair(MainlineFolder& folder)
{
    RunPass(folder.Path(""), true);
}

// Each data file of the mainline, one entry each: its name and its bytes
// in hex.
std::string Files(const MainlineFolder& folder)
{
    std::string state;
    const std::set<std::string> files = crashpoints::FilesUnder(folder.Path(""));
    for (const std::string& name : files) {
        if (crashpoints::IsTemporaryName(name, files) || name.find("_base.lck") != std::string::npos ||
            name == "SCMSRVR.LCK")
            continue;
        state += name + "=";
        for (unsigned char c : ReadBytes(folder.Path(name))) {
            static const char digits[] = "0123456789abcdef";
            state += digits[c >> 4];
            state += digits[c & 15];
        }
        state += ";";
    }
    return state;
}

// The object file the set-aside row damages: branch 0's copy of
// Main/src/lib.
const char* const kDamagedObjectFile = "aaaaaaac/aaaaaaac.rpo";

// A mainline with that object file cut and its whole bytes as its
// savepoint: the repair recovers it from the savepoint, and first sets the
// damaged file aside as "aaaaaaac.rpo.bad". The damaged bytes are kept
// beside the mainline (scratch/damaged) for the checks.
void PrepareDamagedObjectFile(MainlineFolder& folder)
{
    ASSERT_TRUE(WriteMainline(Writer::Generator, folder.Path("")));
    const std::string path = folder.Path(kDamagedObjectFile);
    const std::string object = ReadBytes(path);
    WriteBytes(folder.Path("aaaaaaac/aaaaaaac.rp~"), object);
    const std::string damaged = object.substr(0, object.size() / 2);
    WriteBytes(path, damaged);
    WriteBytes(folder.scratch / "damaged", damaged);
    WriteBytes(folder.scratch / "whole", object);
}

// The names of the files and sub-repositories an object file holds, or
// "unreadable".
std::string ObjectEntries(const std::string& path)
{
    CRepositoryObj obj;
    if (!CRepositoryDatabase::ReadObjFile(CKRString(path.c_str()), obj, true, false, false, nullptr, false))
        return "unreadable";
    std::string entries;
    for (unsigned int i = 1; i <= obj.m_files.GetCount(); ++i)
        entries += std::string("file ") + obj.m_files.FetchRepositoryFileAt(i)->m_name.GetSafeStringPtr() + ";";
    for (unsigned int i = 1; i <= obj.m_subRepositories.GetCount(); ++i)
        entries += std::string("repository ") + obj.m_subRepositories.FetchRepositoryObjAt(i)->m_name.GetSafeStringPtr() +
                   ";";
    return entries;
}

// The savepoint's whole bytes are the object file's or its savepoint's,
// or wait for the savepoint's name (".rp~.~sp"), which the next run puts
// there: never only in a temporary that no run names.
bool WholeBytesKept(const MainlineFolder& folder)
{
    const std::string whole = ReadBytes(folder.scratch / "whole");
    const std::string object = folder.Path(kDamagedObjectFile);
    const std::string savepoint = folder.Path("aaaaaaac/aaaaaaac.rp~");
    for (const std::string& name : {object, savepoint, savepoint + ".~sp"})
        if (fs::exists(name) && ReadBytes(name) == whole)
            return true;
    return false;
}

// The row of the repair of PrepareDamagedObjectFile: at every crash step
// each file is old or new, the damaged bytes are still the object file's
// or kept as its set-aside file, and the savepoint's whole bytes are the
// object file's or the savepoint's (the restore never removes what it
// restores from); after the next repair the damaged bytes are kept set
// aside, the object file holds the savepoint's entries, and an analyze
// finds nothing.
CrashRow<MainlineFolder> SetAsideRow()
{
    return CrashRow<MainlineFolder>{
        "a damaged object file set aside", PrepareDamagedObjectFile, Repair, Files,
        [](MainlineFolder& folder) {
            const std::string damaged = ReadBytes(folder.scratch / "damaged");
            const std::string object = folder.Path(kDamagedObjectFile);
            const std::string setAside = object + ".bad";
            const bool keptBefore = ReadBytes(object) == damaged || (fs::exists(setAside) && ReadBytes(setAside) == damaged);
            EXPECT_TRUE(keptBefore) << "the damaged file is neither in place nor set aside";
            const bool wholeKept = WholeBytesKept(folder);
            EXPECT_TRUE(wholeKept) << "the savepoint's bytes are held by no file a run names";
            std::error_code ignored;
            fs::remove_all(folder.Path("lockDir"), ignored);
            const PassRun repaired = RunPass(folder.Path(""), true);
            const bool keptAfter = fs::exists(setAside) && ReadBytes(setAside) == damaged;
            EXPECT_TRUE(keptAfter) << repaired.All();
            const std::string entries = ObjectEntries(object);
            EXPECT_EQ(entries, ObjectEntries(folder.scratch / "whole")) << repaired.All();
            return keptBefore && wholeKept && keptAfter && repaired.result == 0 &&
                   entries == ObjectEntries(folder.scratch / "whole") &&
                   RunPass(folder.Path(""), false).summary == "\n** Finished: no problems were found **";
        },
        nullptr,
        true};
}

// An archive directory of archive data whose branch file the cross-check
// mends: a wrong file type and size.
void PrepareArchiveData(MainlineFolder& folder)
{
    analyzer_test::ArchiveDirFixture archive(folder.Path(""));
    archive.SaveRevisions("f.bin", {std::string("\0\1\2binary", 9)});
    auto obj = analyzer_test::ArchiveDirFixture::BranchObject(0);
    CRepositoryFile* file = analyzer_test::ArchiveDirFixture::AddFile(*obj, "f.bin", {"1.0"});
    file->m_nSize = 1;
    archive.WriteBranchFile(*obj, "aaaaaaab.rpo");
}

// A mainline whose archive names a label the label file lacks.
void PrepareUnrecordedLabel(MainlineFolder& folder)
{
    ASSERT_TRUE(WriteMainline(Writer::Generator, folder.Path("")));
    analyzer_test::ArchiveDirFixture archive(folder.Path(""));
    archive.SaveRevisions("f.txt", {analyzer_test::TextRevision(0)});
    archive.Label("f.txt", "1.0", "release-1");
}

// The sample server database with a group id used twice, a cut mail queue
// and a cut trigger file.
void PrepareDamagedServer(MainlineFolder& folder)
{
    const std::string server = folder.Path("");
    SeedScramblerRandom(1);  // the same salts, so the same bytes, in every folder
    ASSERT_TRUE(MakeServerFixture(CKRString(server.c_str())));
    CSCMSecurityGroupList groups;
    unsigned int crc = 0;
    const CKRString groupFile((server + "SCMGROUP.SDB").c_str());
    ASSERT_TRUE(CSCMServerDatabase::ReadSCMSecurityGroupListFile(groupFile, groups, crc, false, 0));
    groups.FetchSCMSecurityGroupAt(2)->m_nDBRecordID = 1;
    ASSERT_TRUE(CSCMServerDatabase::WriteSCMSecurityGroupListFile(groupFile, groups, crc, false));
    for (const char* name : {"SCMMAIL.SDB", "SCMTRIGS2.SDB"}) {
        const std::string bytes = ReadBytes(server + name);
        WriteBytes(server + name, bytes.substr(0, bytes.size() - 5));
    }
}

// The row of a repair run over folder.Path(run) with the options setUp
// gives: after a crash at any step the next repair and then an analyze
// come back clean.
CrashRow<MainlineFolder> RepairRow(const char* name, const std::function<void(MainlineFolder&)>& prepare,
                                   const std::string& run, const std::function<void(CSCMAnalyzer&)>& setUp)
{
    return CrashRow<MainlineFolder>{
        name, prepare, [run, setUp](MainlineFolder& folder) { RunPass(folder.Path(run), true, setUp); }, Files,
        [run, setUp](MainlineFolder& folder) {
            // A crash leaves the archive object lock of the file being read;
            // it is taken over once 10 minutes old, here at once.
            std::error_code ignored;
            fs::remove_all(folder.Path("lockDir"), ignored);
            return RunPass(folder.Path(run), true, setUp).result == 0 &&
                   RunPass(folder.Path(run), false, setUp).summary == "\n** Finished: no problems were found **";
        },
        nullptr,
        true};
}

}  // namespace

TEST(RepairCrash, EveryFileIsOldOrNewAtEveryStepAndTheNextRepairMendsTheRest)
{
    const CrashRow<MainlineFolder> row{
        "mainline repair", PrepareFaultyMainline, Repair, Files,
        [](MainlineFolder& folder) {
            return RunPass(folder.Path(""), true).result == 0 &&
                   RunPass(folder.Path(""), false).summary == "\n** Finished: no problems were found **";
        },
        nullptr,
        true};  // some files repaired, others not yet: each is its old or its new self
    crashpoints::RunCrashRows(std::vector<CrashRow<MainlineFolder>>{row}, 200);
}

// The repairs of the archive cross-check, the label scan and the server
// pass, each ended by a crash at every step.
TEST(RepairCrash, ArchiveLabelAndServerRepairs)
{
    crashpoints::RunCrashRows(
        std::vector<CrashRow<MainlineFolder>>{
            RepairRow("archive data: a branch file", PrepareArchiveData, "aaaaaaab",
                      [](CSCMAnalyzer& e) {
                          e.m_bCrossCheckArchiveFiles = true;
                          e.m_bAnalyzeArchiveDeltaFiles = true;
                          e.m_bExtractAllRevisions = true;
                      }),
            RepairRow("label scan", PrepareUnrecordedLabel, "", [](CSCMAnalyzer& e) { e.m_bFullLabelScan = true; }),
            RepairRow("server database", PrepareDamagedServer, "", nullptr)},
        200);
}

// The set-aside link a repair makes before it rewrites a damaged branch
// object file from its savepoint, ended by a crash at every step.
TEST(RepairCrash, ADamagedObjectFileIsKeptSetAsideAtEveryStep)
{
    crashpoints::RunCrashRows(std::vector<CrashRow<MainlineFolder>>{SetAsideRow()}, 200);
}

// Where the file system makes no hard link, the damaged object file is set
// aside by a synced copy and the savepoint is a copy too: the repair
// resolves it, and the next repair and an analyze find nothing left.
TEST(RepairCrash, ADamagedObjectFileIsSetAsideByACopyWhereNoLinkCanBeMade)
{
    MainlineFolder folder;
    PrepareDamagedObjectFile(folder);
    const std::string object = folder.Path(kDamagedObjectFile);
    PassRun repaired;
    {
        CKRFileFaultsScope faults;
        CKRFileFaults::FailAlways(CKRFileFaults::kLink, EPERM);
        repaired = RunPass(folder.Path(""), true);
    }
    EXPECT_EQ(repaired.result, 0) << repaired.All();
    EXPECT_EQ(repaired.summary.find("could not be resolved"), std::string::npos) << repaired.All();
    EXPECT_TRUE(repaired.Has("  - The damaged file was set aside as aaaaaaac.rpo.bad.")) << repaired.All();
    EXPECT_EQ(ReadBytes(object + ".bad"), ReadBytes(folder.scratch / "damaged"));
    EXPECT_EQ(ObjectEntries(object), ObjectEntries(folder.scratch / "whole"));
    for (const std::string& name : crashpoints::FilesUnder(folder.Path("")))
        EXPECT_EQ(name.find(".~cp"), std::string::npos) << "left " << name;
    EXPECT_EQ(RunPass(folder.Path(""), true).result, 0);
    EXPECT_EQ(RunPass(folder.Path(""), false).summary, "\n** Finished: no problems were found **");
}
