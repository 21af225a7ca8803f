// The compact run over the sample of CompactFixture.h: what analyze-only
// reports and leaves alone, what a real compact purges and keeps, and the
// cases where nothing may be purged.
#include "CompactFixture.h"

#include <sys/stat.h>

#include "KRFile.h"
#include "KRFileFaults.h"
#include "SCMAnalyzerBranchReferences.h"

#include <algorithm>

using namespace compacttest;
using mainlinetest::Differences;
using mainlinetest::Manifest;
using mainlinetest::PassRun;

namespace {

namespace fs = std::filesystem;

// The revisions of an archived file that its ".info" lists.
std::vector<std::string> Revisions(const std::string& mainline, const char* archiveDirectory, const char* name)
{
    CSCMArchiveObjMgr manager(CKRString(mainline.c_str()), CKRString(), false, false);
    CKRStringList list;
    std::vector<std::string> revisions;
    if (manager.getAvailableVersions(archiveDirectory, name, list) != nullptr)
        for (unsigned int i = 1; i <= list.GetCount(); ++i)
            revisions.emplace_back(list.GetStringAt(i)->GetSafeStringPtr());
    return revisions;
}

// What revision "1.n" of a sample file rebuilds to, and what it was saved as.
std::string Rebuilt(const std::string& mainline, const char* archiveDirectory, const char* name, const char* revision)
{
    CSCMArchiveObjMgr manager(CKRString(mainline.c_str()), CKRString(), false, false);
    manager.setDestinationFileFormat(1);  // line ends as stored (LF)
    ScratchDir out;
    const std::string path = out / "rebuilt";
    if (manager.getFileVersion(archiveDirectory, name, revision, CKRString(path.c_str())) != 0)
        return "<not rebuilt>";
    return ReadBytes(path);
}

std::string Expected(const char* name, const char* revision)
{
    return fixture::ArchivedFileContent(SampleFile(name), std::stoi(std::string(revision).substr(2)));
}

std::string ValuesOf(const std::string& mainline, const char* objectFile, const char* fileName)
{
    CRepositoryObj obj;
    if (!CRepositoryDatabase::ReadRepositoryObjFile(CKRString((mainline + "/" + objectFile).c_str()), obj, false,
                                                    false, false, nullptr))
        return "<unreadable>";
    const CRepositoryFile* file = obj.m_files.FindRepositoryFile(reinterpret_cast<const unsigned char*>(fileName));
    if (file == nullptr)
        return "<no file>";
    const CSCMCustomFieldValueList* values = file->GetCustomFieldValues();
    if (values == nullptr)
        return "<no list>";
    std::string text;
    for (unsigned int i = 1; i <= values->GetCount(); ++i)
        text += std::to_string(values->FetchCustomFieldValueAt(i)->GetFieldID()) + ";";
    return text;
}

class Compact : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_mainline = WriteSample(m_folder.path());
        ASSERT_FALSE(m_mainline.empty()) << FailedStep();
    }
    std::string Path(const std::string& name) const { return m_mainline + "/" + name; }

    FixedClockAndZone m_clock;
    ScratchDir m_folder;
    std::string m_mainline;
};

}  // namespace

TEST_F(Compact, AnalyzeOnlyReportsEveryPurgeAndChangesNothing)
{
    fs::create_directories(Path("aaaaaaab~/data"));  // skipped, but counted
    fs::create_directories(Path("old copy/data"));
    WriteBytes(Path("aaaaaaab~/data/keep"), "backup");
    size_t subdirectories = 0;
    for (const auto& entry : fs::directory_iterator(m_mainline))
        subdirectories += entry.is_directory() ? 1 : 0;
    const auto before = Manifest(m_mainline);

    const PassRun run = RunCompact(m_mainline, true);

    EXPECT_EQ(run.result, 0) << run.All();
    for (const char* line :
         {"  aaaaaaab/data/f.txt - 2 versions can be purged.", "  aaaaaaab/data/g.txt - can be purged.",
          "Empty archive directory: aaaaaaac can be removed.",
          "  Found removed custom field data related to file f.txt in aaaaaaab.rpo",
          "  Found removed custom field data related to file f.txt in aaaaaaab_1.rpo",
          "There are 1 thumbnail cache files with 2 thumbnails totaling 0KB that will be purged.",
          "\n** Finished **"})
        EXPECT_TRUE(run.Has(line)) << line << "\n" << run.All();
    EXPECT_TRUE(run.Has(std::to_string(subdirectories) + " directories examined.")) << run.All();
    EXPECT_EQ(run.All().find("s.txt"), std::string::npos) << "a share and its base are never purged";
    EXPECT_EQ(run.texts.front().find("\nAnalyzing for compaction of data files for repository in: " + m_mainline),
              std::string(FixedClockAndZone::kDateLine).size() + 3)
        << run.texts.front();
    EXPECT_EQ(Differences(before, Manifest(m_mainline)), "");
}

TEST_F(Compact, RealCompactPurgesWhatIsUnreferencedAndKeepsTheRest)
{
    const auto share = Manifest(Path("aaaaaaab/data"));
    const PassRun run = RunCompact(m_mainline, false);

    EXPECT_EQ(run.result, 0) << run.All();
    for (const char* line :
         {"  aaaaaaab/data/f.txt - 2 versions purged.", "  aaaaaaab/data/g.txt - was purged.",
          "Empty archive directory: aaaaaaac was removed.",
          "  Purged removed custom field data related to filef.txt in aaaaaaab.rpo",
          "  Purged removed custom field data related to filef.txt in aaaaaaab_1.rpo",
          "There were 1 thumbnail cache files with 2 thumbnails totaling 0KB that were purged."})
        EXPECT_TRUE(run.Has(line)) << line << "\n" << run.All();

    // Every referenced revision is still there and rebuilds byte for byte.
    EXPECT_EQ(Revisions(m_mainline, "aaaaaaab/data", "f.txt"), (std::vector<std::string>{"1.0", "1.3", "1.4"}));
    for (const char* revision : {"1.0", "1.3", "1.4"})
        EXPECT_EQ(Rebuilt(m_mainline, "aaaaaaab/data", "f.txt", revision), Expected("f.txt", revision)) << revision;
    EXPECT_FALSE(PathExists(Path("aaaaaaab/data/g.txt.info")));
    EXPECT_FALSE(PathExists(Path("aaaaaaab/data/g.txt")));
    EXPECT_FALSE(PathExists(Path("aaaaaaac")));
    EXPECT_FALSE(PathExists(Path("aaaaaaab/data/thumb/f.txt.thumb")));
    for (const char* name : {"s.txt", "s.txt.info", "s.txt.linked"})
        EXPECT_EQ(ReadBytes(Path(std::string("aaaaaaab/data/") + name)), share.at(name)) << name;
    EXPECT_TRUE(PathExists(Path("aaaaaaad/data/s.txt.link")));

    // The removed field's values are gone; a list left empty is dropped.
    EXPECT_EQ(ValuesOf(m_mainline, "aaaaaaab/aaaaaaab.rpo", "f.txt"), std::to_string(kLiveField) + ";");
    EXPECT_EQ(ValuesOf(m_mainline, "aaaaaaab/aaaaaaab_1.rpo", "f.txt"), "<no list>");

    // The analyzer with archive directories, every revision extracted and
    // the cross-check finds nothing left to mend.
    const PassRun analyzed = mainlinetest::RunPass(m_mainline, false, [](CSCMAnalyzer& engine) {
        engine.m_bAnalyzeArchiveDeltaFiles = true;
        engine.m_bExtractAllRevisions = true;
        engine.m_bCrossCheckArchiveFiles = true;
    });
    EXPECT_EQ(analyzed.summary, "\n** Finished: no problems were found **") << analyzed.All();

    // A second compact finds nothing and changes no byte.
    const auto after = Manifest(m_mainline);
    const PassRun again = RunCompact(m_mainline, false);
    EXPECT_EQ(again.result, 0) << again.All();
    EXPECT_EQ(std::count_if(again.texts.begin(), again.texts.end(),
                            [](const std::string& t) { return t.find("purged") != std::string::npos; }),
              1)
        << again.All();  // the thumbnail line only
    EXPECT_EQ(Differences(after, Manifest(m_mainline)), "");
}

namespace {

// Opens the sample's database and hands one object file to edit, which is
// then written back.
bool EditObject(const std::string& mainline, const char* name, const char* base, uint32_t branch,
                const std::function<bool(ObjectFile&)>& edit)
{
    CRepositoryDatabase db;
    if (!db.Initialize(CKRString(mainline.c_str()), nullptr))
        return false;
    ObjectFile object(db, name, base, branch);
    return object.Ok() && edit(object) && object.Write();
}

struct KeepCase
{
    const char* what;
    std::function<bool(const std::string&)> change;  // made to the sample first
    int result;
    std::vector<std::string> fRevisions;             // f.txt's revisions afterwards
    bool gKept;                                      // g.txt still archived
    const char* unreadable = "aaaaaaab_1.rpo";       // the file reported with result -1
};

// The base branch's record of the share base s.txt names only 1.1, while
// the share's record in aaaaaaad still names 1.0 too.
bool BaseRecordNamesOnlyItsNewest(const std::string& mainline)
{
    return EditObject(mainline, "src", "aaaaaaab", 0, [](ObjectFile& o) {
        KeepVersions(*o.File("s.txt"), {"1.1"});
        return true;
    });
}

}  // namespace

TEST_F(Compact, VersionsThatAreStillNamedAreKept)
{
    const std::vector<KeepCase> cases = {
        {"the sample", [](const std::string&) { return true; }, 0, {"1.0", "1.3", "1.4"}, false},
        {"a rebase record names 1.1 as its alternate version",
         [](const std::string& m) {
             return EditObject(m, "Main/src", "aaaaaaab", 1, [](ObjectFile& o) {
                 return o.File("f.txt")->m_versions.AddNonInheritedVersionInfoForRebaseWithAltVers(
                     "5", "1.3", 0, SampleDate(), "1.1", true, 1);
             });
         },
         0, {"1.0", "1.1", "1.3", "1.4"}, false},
        {"a branch records f.txt as a share while its data lie here",
         [](const std::string& m) {
             return EditObject(m, "Main/src", "aaaaaaab", 1, [](ObjectFile& o) {
                 o.File("f.txt")->m_nFlags |= CRepositoryFile::kShare;
                 return true;
             });
         },
         0, {"1.0", "1.1", "1.2", "1.3", "1.4"}, false},
        {"a branch object file cannot be parsed",
         [](const std::string& m) {
             const std::string path = m + "/aaaaaaab/aaaaaaab_1.rpo";
             WriteBytes(path, ReadBytes(path).substr(0, 40));
             return true;
         },
         -1, {"1.0", "1.1", "1.2", "1.3", "1.4"}, true},
        // A savepoint older than its file: it names none of the versions
        // saved since.
        {"a branch's object file is missing beside an older savepoint",
         [](const std::string& m) {
             return EditObject(m, "Main/src", "aaaaaaab", 1, [](ObjectFile& o) {
                        KeepVersions(*o.File("f.txt"), {"1.0"});
                        return true;
                    }) &&
                    fs::copy_file(m + "/aaaaaaab/aaaaaaab_1.rpo", m + "/aaaaaaab/aaaaaaab_1.rp~",
                                  fs::copy_options::overwrite_existing) &&
                    fs::remove(m + "/aaaaaaab/aaaaaaab_1.rpo");
         },
         -1, {"1.0", "1.1", "1.2", "1.3", "1.4"}, true, nullptr},
        // Nothing in the directory shows the branch any more; its tree
        // cannot be read whole.
        {"a branch's object file is missing, and so is its savepoint",
         [](const std::string& m) {
             fs::remove(m + "/aaaaaaab/aaaaaaab_1.rp~");
             return fs::remove(m + "/aaaaaaab/aaaaaaab_1.rpo");
         },
         -1, {"1.0", "1.1", "1.2", "1.3", "1.4"}, true, nullptr},
        {"a branch's object file is missing and its savepoint cannot be parsed",
         [](const std::string& m) {
             const std::string path = m + "/aaaaaaab/aaaaaaab_1.rpo";
             WriteBytes(m + "/aaaaaaab/aaaaaaab_1.rp~", ReadBytes(path).substr(0, 40));
             fs::remove(path);
             return true;
         },
         -1, {"1.0", "1.1", "1.2", "1.3", "1.4"}, true, "aaaaaaab_1.rp~"},
        // An object file a repair set aside keeps what it names; one that
        // cannot be read may name any version.
        {"an object file a repair set aside names 1.1",
         [](const std::string& m) {
             const std::string path = m + "/aaaaaaab/aaaaaaab_1.rpo";
             const std::string bytes = ReadBytes(path);
             const bool edited = EditObject(m, "Main/src", "aaaaaaab", 1, [](ObjectFile& o) {
                 o.File("f.txt")->m_versions.FetchSCMVersionInfoAt(1)->m_internalVersion = "1.1";
                 return true;
             });
             fs::rename(path, path + ".bad");
             WriteBytes(path, bytes);
             return edited;
         },
         0, {"1.0", "1.1", "1.3", "1.4"}, false},
        {"an object file a repair set aside cannot be read",
         [](const std::string& m) {
             WriteBytes(m + "/aaaaaaab/aaaaaaab_7.rpo.bad", "damaged");
             return true;
         },
         -1, {"1.0", "1.1", "1.2", "1.3", "1.4"}, true, nullptr},
        // Bytes after the records that are not zeros may be records a
        // damaged count no longer reaches; the server's load does not see
        // them.
        {"a branch's object file holds bytes after its records that are not zeros",
         [](const std::string& m) {
             const std::string path = m + "/aaaaaaab/aaaaaaab_1.rpo";
             WriteBytes(path, ReadBytes(path) + std::string(30, 'x'));
             return true;
         },
         -1, {"1.0", "1.1", "1.2", "1.3", "1.4"}, true, nullptr},
        // A damaged name or version in a record would make what it meant
        // look unreferenced.
        {"a branch's record of f.txt names an archived file the directory does not hold",
         [](const std::string& m) {
             return EditObject(m, "Main/src", "aaaaaaab", 1, [](ObjectFile& o) {
                 o.File("f.txt")->SetExtendedInfo(new CRepositoryFileExtendedInfo("f.tx_", CVKDateTime()));
                 return true;
             });
         },
         -1, {"1.0", "1.1", "1.2", "1.3", "1.4"}, true, nullptr},
        {"a branch's record of f.txt names a version its .info does not list",
         [](const std::string& m) {
             return EditObject(m, "Main/src", "aaaaaaab", 1, [](ObjectFile& o) {
                 // 1.3, which only this branch names.
                 CSCMVersionInfoList& versions = o.File("f.txt")->m_versions;
                 for (unsigned int v = 1; v <= versions.GetCount(); ++v)
                     if (versions.FetchSCMVersionInfoAt(v)->m_internalVersion.Compare("1.3") == 0) {
                         versions.FetchSCMVersionInfoAt(v)->m_internalVersion = "1.9";
                         return true;
                     }
                 return false;
             });
         },
         -1, {"1.0", "1.1", "1.2", "1.3", "1.4"}, false, nullptr},
        {"the share base's \".linked\" is missing",
         [](const std::string& m) {
             return BaseRecordNamesOnlyItsNewest(m) && fs::remove(m + "/aaaaaaab/data/s.txt.linked");
         },
         0, {"1.0", "1.3", "1.4"}, false},
        {"the share base's \".linked\" does not name the share",
         [](const std::string& m) {
             CSCMArchiveObjMgr manager(CKRString(m.c_str()), CKRString(), false, false);
             CKRStringList other;
             other.AddStringToList(CKRString("/aaaaaaac/data"));
             return BaseRecordNamesOnlyItsNewest(m) &&
                    manager.writeArchiveLinkedFile(CKRString((m + "/aaaaaaab/data/s.txt.linked").c_str()), other) == 0;
         },
         0, {"1.0", "1.3", "1.4"}, false},
    };
    for (const KeepCase& c : cases) {
        ScratchDir folder;
        const std::string mainline = WriteSample(folder.path());
        ASSERT_FALSE(mainline.empty()) << FailedStep();
        ASSERT_TRUE(c.change(mainline)) << c.what;
        const auto before = Manifest(mainline + "/aaaaaaab/data");
        const PassRun check = RunCompact(mainline, true);
        EXPECT_EQ(Differences(before, Manifest(mainline + "/aaaaaaab/data")), "") << c.what;
        const PassRun run = RunCompact(mainline, false);
        EXPECT_EQ(check.result, c.result) << c.what << "\n" << check.All();
        EXPECT_EQ(run.result, c.result) << c.what << "\n" << run.All();
        EXPECT_EQ(Revisions(mainline, "aaaaaaab/data", "f.txt"), c.fRevisions) << c.what << "\n" << run.All();
        for (const std::string& revision : c.fRevisions)
            EXPECT_EQ(Rebuilt(mainline, "aaaaaaab/data", "f.txt", revision.c_str()),
                      Expected("f.txt", revision.c_str()))
                << c.what << " " << revision;
        EXPECT_EQ(PathExists(mainline + "/aaaaaaab/data/g.txt.info"), c.gKept) << c.what;
        // The share base keeps every revision, each rebuilding as saved.
        EXPECT_EQ(Revisions(mainline, "aaaaaaab/data", "s.txt"), (std::vector<std::string>{"1.0", "1.1"})) << c.what;
        for (const char* revision : {"1.0", "1.1"})
            EXPECT_EQ(Rebuilt(mainline, "aaaaaaab/data", "s.txt", revision), Expected("s.txt", revision)) << c.what;
        if (c.result == -1 && c.unreadable != nullptr) {
            const std::string line = std::string("\n  ") + c.unreadable + " - Error parsing file!";
            EXPECT_TRUE(check.Has(line)) << check.All();
            EXPECT_TRUE(run.Has(line)) << run.All();
        }
    }
}

// A damaged branch-0 object file of a repository with a sub-repository is
// rebuilt from the global list by a repair; the damaged file, which alone
// named 1.4 (and what no branch names), is set aside, not left as the
// rebuilt file's savepoint alone: a compact after the repair purges nothing
// of the directory while what it names is not known.
TEST_F(Compact, WhatARebuiltRepositorysDamagedFileNamedIsKept)
{
    ScratchDir folder;
    const std::string mainline = WriteSample(folder.path(), true);
    ASSERT_FALSE(mainline.empty()) << FailedStep();
    ASSERT_TRUE(PathExists(mainline + "/aaaaaaae/aaaaaaae.rpo"));
    const std::string path = mainline + "/aaaaaaab/aaaaaaab.rpo";
    fs::remove(mainline + "/aaaaaaab/aaaaaaab.rp~");
    WriteBytes(path, ReadBytes(path).substr(0, 60));
    const std::string damaged = ReadBytes(path);

    const PassRun analyzed = mainlinetest::RunPass(mainline, false);
    EXPECT_TRUE(analyzed.Has("  - The damaged file will be set aside as aaaaaaab.rpo.bad.")) << analyzed.All();
    const PassRun repaired = mainlinetest::RunPass(mainline, true);
    EXPECT_TRUE(repaired.Has("  - Repository reconstructed from global repository list. Some data lost."))
        << repaired.All();
    EXPECT_TRUE(repaired.Has("  - The damaged file was set aside as aaaaaaab.rpo.bad.")) << repaired.All();
    EXPECT_EQ(ReadBytes(path + ".bad"), damaged);

    const PassRun run = RunCompact(mainline, false);
    EXPECT_EQ(run.result, -1) << run.All();
    EXPECT_NE(run.All().find("1 branch object files a repair set aside (\".rpo.bad\") cannot be read"),
              std::string::npos)
        << run.All();
    EXPECT_EQ(Revisions(mainline, "aaaaaaab/data", "f.txt"),
              (std::vector<std::string>{"1.0", "1.1", "1.2", "1.3", "1.4"}));
    EXPECT_EQ(Rebuilt(mainline, "aaaaaaab/data", "f.txt", "1.4"), Expected("f.txt", "1.4"));
}

// A set-aside object file that cannot be read (a FIFO, empty, not an object
// file) keeps every compact of its directory from purging: analyze and
// repair name it in every run, counted unresolved, with the way out, and
// so does the compact. Moved aside as the line says, the next analysis is
// clean and a compact purges again.
TEST_F(Compact, ASetAsideFileThatCannotBeReadIsNamedWithItsWayOut)
{
    struct Case
    {
        const char* name;
        std::function<void(const std::string&)> make;
        const char* why;
    };
    const Case cases[] = {
        {"a FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "it is not a regular file"},
        {"empty", [](const std::string& p) { WriteBytes(p, ""); }, "it is empty"},
        {"no object file", [](const std::string& p) { WriteBytes(p, "damaged"); }, "it does not read as an object file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir folder;
        const std::string mainline = WriteSample(folder.path());
        ASSERT_FALSE(mainline.empty()) << FailedStep();
        const std::string aside = mainline + "/aaaaaaab/aaaaaaab_7.rpo.bad";
        c.make(aside);
        const std::string line =
            "  *** Problem: aaaaaaab: 1 branch object files a repair set aside (\".rpo.bad\") cannot be read (" + aside +
            ": " + c.why + "); what they name is not known, so no compact purges anything of this archive "
            "directory. Way out: move aside \"" + aside + "\" (this loses what a damaged branch object file may "
            "name: a compact may then purge revisions that only it named), then repair again. ***";
        // The damaged bytes a repair set aside are what it keeps by design:
        // only the compact they block names them.
        const bool repairsCopy = std::string(c.why) == SBranchReferences::kNoObjectFile;
        for (const bool repair : {false, true}) {
            const PassRun run = mainlinetest::RunPass(mainline, repair);
            if (repairsCopy) {
                EXPECT_EQ(run.summary, "\n** Finished: no problems were found **") << run.All();
                continue;
            }
            EXPECT_TRUE(run.Has(line)) << run.All();
            EXPECT_NE(run.summary.find("** There were 1 problems that could not be resolved **"), std::string::npos)
                << run.summary;
        }
        const PassRun compact = RunCompact(mainline, true);
        EXPECT_EQ(compact.result, -1) << compact.All();
        EXPECT_NE(compact.All().find("Way out: move aside \"" + aside + "\""), std::string::npos) << compact.All();

        fs::rename(aside, folder.path() + "/moved.rpo.bad");
        EXPECT_EQ(mainlinetest::RunPass(mainline, true).summary, "\n** Finished: no problems were found **");
        EXPECT_EQ(mainlinetest::RunPass(mainline, false).summary, "\n** Finished: no problems were found **");
        EXPECT_EQ(RunCompact(mainline, true).result, 0);
    }
}

// A ".info" that lost its last records (cut where the next one starts, or
// inside it) while the data file still holds them: a branch names them, so
// they are no leftovers of an interrupted removal. They are kept whole and
// the run fails, in analyze-only and in a real compact.
TEST_F(Compact, RecordsABranchNamesAreKeptWhenTheInfoFileLostThem)
{
    // Cut inside 1.3's record, the ".info" still lists 1.3.
    for (const auto& [cutInside, lost] : {std::pair<size_t, const char*>{0, "2"}, {120, "1"}}) {
        SCOPED_TRACE(cutInside == 0 ? "cut before a record" : "cut inside a record");
        ScratchDir folder;
        const std::string mainline = WriteSample(folder.path());
        ASSERT_FALSE(mainline.empty()) << FailedStep();
        const std::string info = mainline + "/aaaaaaab/data/f.txt.info";
        const std::string bytes = ReadBytes(info);
        const size_t record = bytes.find("/*/*/*/*/*/DH 1/*/*/*/*/*/\nCurrent Version:  1.3\n");
        ASSERT_NE(record, std::string::npos);
        chmod(info.c_str(), 0600);
        WriteBytes(info, bytes.substr(0, record + cutInside));
        const std::string data = mainline + "/aaaaaaab/data/f.txt";

        for (const bool analyzeOnly : {true, false}) {
            const PassRun run = RunCompact(mainline, analyzeOnly);
            EXPECT_EQ(run.result, -1) << run.All();
            const std::string kept = std::string(" - ") + lost +
                                     " records the .info file does not list are named by a branch: they are kept, "
                                     "and the .info file needs to be restored from a backup.";
            EXPECT_NE(run.All().find(kept), std::string::npos) << run.All();
            EXPECT_EQ(run.All().find("orphaned records"), std::string::npos) << run.All();
        }
        // 1.1 and 1.2, which no branch names, may go; the records of 1.3 and
        // 1.4 are still there, readable as revisions.
        CSCMArchiveObjMgr manager(CKRString(mainline.c_str()), CKRString(), false, false);
        const CKRStringList* inData = manager.getAvailableVersionsFromDataFile("aaaaaaab/data", "f.txt");
        ASSERT_NE(inData, nullptr);
        std::vector<std::string> revisions;
        for (unsigned int i = 1; i <= inData->GetCount(); ++i)
            revisions.emplace_back(inData->GetStringAt(i)->GetSafeStringPtr());
        EXPECT_NE(std::find(revisions.begin(), revisions.end(), "1.3"), revisions.end());
        EXPECT_NE(std::find(revisions.begin(), revisions.end(), "1.4"), revisions.end());
        for (const char* revision : {"1.3", "1.4"})
            EXPECT_NE(ReadBytes(data).find(std::string("Current Version:  ") + revision + "\n"), std::string::npos)
                << revision;
    }
}

// A branch object file holding bytes after its records that are not zeros
// (what a damaged count no longer reaches) is never rewritten from what was
// read of it: the removed field's values stay, and the run fails.
TEST_F(Compact, BranchFileHoldingMoreThanItsRecordsIsNotRewritten)
{
    const std::string path = Path("aaaaaaab/aaaaaaab_1.rpo");
    const std::string damaged = ReadBytes(path) + "more records";
    WriteBytes(path, damaged);
    const PassRun run = RunCompact(m_mainline, false);
    EXPECT_EQ(run.result, -1) << run.All();
    EXPECT_TRUE(run.Has("\n  aaaaaaab_1.rpo - Error saving file!")) << run.All();
    EXPECT_EQ(ReadBytes(path), damaged);
}

TEST_F(Compact, ShareBaseIsKeptWhenNoBranchOfItsDirectoryRecordsIt)
{
    ASSERT_TRUE(EditObject(m_mainline, "src", "aaaaaaab", 0, [](ObjectFile& o) {
        return o.Obj().RemoveRepositoryFile("s.txt");
    }));
    const auto before = Manifest(Path("aaaaaaab/data"));
    const PassRun run = RunCompact(m_mainline, false);
    EXPECT_EQ(run.result, 0) << run.All();
    EXPECT_EQ(run.All().find("s.txt"), std::string::npos) << run.All();
    const auto after = Manifest(Path("aaaaaaab/data"));
    for (const char* name : {"s.txt", "s.txt.info", "s.txt.linked"})
        EXPECT_EQ(after.at(name), before.at(name)) << name;
}

TEST_F(Compact, ArchiveDataIsCompactedUnderItsMainlinesLock)
{
    const PassRun run = RunCompact(Path("aaaaaaab"), true);
    EXPECT_EQ(run.result, 0) << run.All();
    for (const char* line :
         {"  aaaaaaab/data/f.txt - 2 versions can be purged.", "  aaaaaaab/data/g.txt - can be purged.",
          "3 archived files examined.", "  Found removed custom field data related to file f.txt in aaaaaaab.rpo",
          "There are 1 thumbnail cache files with 2 thumbnails totaling 0KB that will be purged."})
        EXPECT_TRUE(run.Has(line)) << line << "\n" << run.All();

    // Another holder of the mainline's lock: nothing is purged, in either kind of run.
    CRepositoryDatabase holder;
    ASSERT_TRUE(holder.Initialize(CKRString(m_mainline.c_str()), nullptr) && holder.OpenDatabaseTables());
    const auto before = Manifest(m_mainline);
    for (const std::string& directory : {m_mainline, Path("aaaaaaab")}) {
        const PassRun refused = RunCompact(directory, false);
        EXPECT_EQ(refused.result, -1) << directory;
        EXPECT_TRUE(refused.Has("\nError opening database.")) << refused.All();
        EXPECT_TRUE(refused.Has("\n** Finished **")) << refused.All();
    }
    EXPECT_EQ(Differences(before, Manifest(m_mainline)), "");
}

TEST_F(Compact, WithoutPurgeOptionsOnlyTheFrameIsReported)
{
    const PassRun run = RunCompact(m_mainline, false, [](CSCMAnalyzer& engine) {
        engine.m_bPurgeThumbnails = false;
        engine.m_bPurgeUnreferencedVersions = false;
        engine.m_bPurgeRemovedCustomFieldData = false;
    });
    EXPECT_EQ(run.result, 0);
    ASSERT_EQ(run.texts.size(), 5u) << run.All();
    EXPECT_EQ(run.texts[1], "\nDirectory contains a Drevanta SCM Mainline database.");
    EXPECT_NE(run.texts[2].find(" directories examined."), std::string::npos);
    EXPECT_EQ(run.texts[3], "\n** Finished **");
    EXPECT_EQ(run.texts[4], std::string(FixedClockAndZone::kDateLine).insert(21, ":30"));
}

TEST_F(Compact, CancelEndsTheRunWithItsNotice)
{
    const PassRun run = RunCompact(m_mainline, false, nullptr, "Empty archive directory: aaaaaaac was removed.");
    EXPECT_EQ(run.result, 1) << run.All();
    ASSERT_GE(run.texts.size(), 3u);
    EXPECT_EQ(run.texts[run.texts.size() - 2], "\n*****  Processing canceled  *****\n") << run.All();
    EXPECT_FALSE(run.Has("\n** Finished **")) << run.All();
}

// An analysis, of the mainline with every option or of what a compact
// would purge, makes no work directory.
TEST_F(Compact, AnalysisMakesNoWorkDirectory)
{
    fs::remove_all(Path("workDir"));
    const PassRun analyzed = mainlinetest::RunPass(m_mainline, false, [](CSCMAnalyzer& engine) {
        engine.m_bAnalyzeArchiveDeltaFiles = true;
        engine.m_bExtractAllRevisions = true;
        engine.m_bCrossCheckArchiveFiles = true;
        engine.m_bFullLabelScan = true;
        engine.m_bFullThumbnailScan = true;
    });
    EXPECT_EQ(analyzed.result, 0) << analyzed.All();
    EXPECT_EQ(RunCompact(m_mainline, true).result, 0);
    EXPECT_EQ(RunCompact(Path("aaaaaaab"), true).result, 0);
    EXPECT_FALSE(PathExists(Path("workDir")));
}

// Stored files that are symbolic links to files outside the mainline (a
// data file, its ".info", a ".linked" list and a branch object file) are
// read through the link but never written through it nor given another
// mode: a compact and a repair that want to rewrite each of them leave the
// files outside byte for byte and mode for mode, and say why.
TEST_F(Compact, StoredFilesThatAreLinksAreNeverWrittenThrough)
{
    // dev's f.txt records a wrong size (a repair rewrites its object file);
    // s.txt's list names a directory without a share instead of Main/doc's
    // (a repair adds Main/doc's).
    ASSERT_TRUE(EditObject(m_mainline, "Main/src", "aaaaaaab", 1, [](ObjectFile& o) {
        o.File("f.txt")->m_nSize = 1;
        return true;
    }));
    {
        CSCMArchiveObjMgr manager(CKRString(m_mainline.c_str()), CKRString(), false, false);
        CKRStringList other;
        other.AddStringToList(CKRString("/aaaaaaaa/data"));
        ASSERT_EQ(manager.writeArchiveLinkedFile(CKRString(Path("aaaaaaab/data/s.txt.linked").c_str()), other), 0);
    }
    ScratchDir outside;
    const std::vector<std::string> linked = {"aaaaaaab/data/f.txt", "aaaaaaab/data/f.txt.info",
                                             "aaaaaaab/data/s.txt.linked", "aaaaaaab/aaaaaaab_1.rpo"};
    for (const std::string& name : linked) {
        const std::string target = outside / fs::path(name).filename().string();
        fs::copy_file(Path(name), target);
        fs::remove(Path(name));
        fs::create_symlink(target, Path(name));
    }
    const auto before = Manifest(outside.path());
    std::map<std::string, fs::perms> modes;
    for (const auto& entry : fs::directory_iterator(outside.path()))
        modes[entry.path().filename().string()] = entry.status().permissions();

    const PassRun compact = RunCompact(m_mainline, false);
    const PassRun repair = mainlinetest::RunPass(m_mainline, true, [](CSCMAnalyzer& engine) {
        engine.m_bAnalyzeArchiveDeltaFiles = true;
        engine.m_bExtractAllRevisions = true;
        engine.m_bCrossCheckArchiveFiles = true;
    });

    EXPECT_EQ(Differences(before, Manifest(outside.path())), "");
    for (const auto& entry : fs::directory_iterator(outside.path()))
        EXPECT_EQ(entry.status().permissions(), modes[entry.path().filename().string()]) << entry.path();
    for (const std::string& name : linked)
        EXPECT_TRUE(fs::is_symlink(Path(name))) << name;
    EXPECT_NE(compact.All().find("is a symbolic link"), std::string::npos) << compact.All();
    EXPECT_TRUE(compact.Has("\n  aaaaaaab_1.rpo - Error saving file!")) << compact.All();
    EXPECT_NE(repair.All().find("is a symbolic link"), std::string::npos) << repair.All();
    EXPECT_NE(repair.result, 0) << repair.All();
    // What the links lead to still reads: every revision of f.txt rebuilds.
    for (const char* revision : {"1.0", "1.1", "1.2", "1.3", "1.4"})
        EXPECT_EQ(Rebuilt(m_mainline, "aaaaaaab/data", "f.txt", revision), Expected("f.txt", revision)) << revision;
}

// A work file the compact cannot remove is named with why, not counted
// among those removed.
TEST_F(Compact, AWorkFileThatCannotBeRemovedIsNamed)
{
    const std::string stuck = Path("aaaaaaab/data/f.txt.Qw3rty");
    WriteBytes(stuck, "an update's copy");
    EXPECT_TRUE(
        RunCompact(m_mainline, true).Has("  aaaaaaab/data - 1 work files of interrupted rewrites can be removed."));
    PassRun run;
    {
        CKRFileFaultsScope faults;
        CKRFileFaults::FailAlways(CKRFileFaults::kUnlink, EACCES, stuck);
        run = RunCompact(m_mainline, false);
    }
    EXPECT_TRUE(run.Has("  *** Problem: aaaaaaab/data/f.txt.Qw3rty - a work file of an interrupted rewrite could not be "
                        "removed (Permission denied) ***"))
        << run.All();
    EXPECT_EQ(run.All().find("work files of interrupted rewrites removed"), std::string::npos) << run.All();
    EXPECT_TRUE(PathExists(stuck));
}
