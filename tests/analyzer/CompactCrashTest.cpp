// The compact run ended by a crash at each of its steps (the harness of
// the shared crash-point table): every stored file is left whole, every
// archived file keeps at least what the finished run keeps and each of its
// revisions still rebuilds, and the next compact finishes the work: it
// leaves no temporary and no record that a data file holds but its
// ".info" no longer lists.
#include "CompactFixture.h"

#include "ArchiveCrashState.h"

using namespace compacttest;

namespace {

using SampleFolder = crashstate::MainlineFolder;
using crashstate::ForgetStaleLocks;

const std::vector<std::string> kArchiveDirectories = {"aaaaaaab", "aaaaaaac", "aaaaaaad"};

void Prepare(SampleFolder& folder)
{
    ASSERT_FALSE(WriteSample(folder.scratch.path()).empty()) << FailedStep();
}

void Compact(SampleFolder& folder)
{
    RunCompact(folder.Path(""), false);
}

// What a reader sees: every archived file's revisions must rebuild to what
// the sample saved.
std::string State(const SampleFolder& folder)
{
    ForgetStaleLocks(folder);
    return crashstate::State(folder.Path(""), kArchiveDirectories,
                             [](const std::string& name, const std::string& revision, const std::string& bytes) {
                                 return bytes == fixture::ArchivedFileContent(SampleFile(name),
                                                                              std::stoi(revision.substr(2)));
                             });
}

// The files of the mainline, the archive object locks left out.
std::set<std::string> StoredFiles(const SampleFolder& folder)
{
    std::set<std::string> files = crashpoints::FilesUnder(folder.Path(""));
    for (auto name = files.begin(); name != files.end();)
        name = name->rfind("lockDir/", 0) == 0 ? files.erase(name) : std::next(name);
    return files;
}

// What a finished compact must not leave: temporaries that a compact that
// ran through does not leave, and records of a data file that its ".info"
// does not list. Empty when there is none. (A data file whose ".info" a
// crash between the two deletions of a purge removed is no temporary: the
// data file analysis reports it.)
std::string Leftovers(const SampleFolder& folder, const std::set<std::string>& cleanFiles)
{
    std::string found;
    const std::set<std::string> files = StoredFiles(folder);
    for (const std::string& name : files)
        if (cleanFiles.count(name) == 0 && crashpoints::IsTemporaryName(name, files))
            found += "temporary " + name + "; ";
    CSCMArchiveObjMgr manager(CKRString(folder.Path("").c_str()), CKRString(), false, false);
    for (const std::string& directory : kArchiveDirectories) {
        const std::string data = "/" + directory + "/data";
        CKRStringList archived;
        manager.getListOfArchiveFilenames(data.c_str(), archived, CSCMArchiveObjMgr::kListArchivedFiles);
        for (unsigned int i = 1; i <= archived.GetCount(); ++i) {
            const CKRString& name = *archived.GetStringAt(i);
            CKRStringList listed;
            manager.getAvailableVersions(data.c_str(), name, listed);
            const CKRStringList* stored = manager.getAvailableVersionsFromDataFile(data.c_str(), name);
            for (unsigned int r = 1; stored != nullptr && r <= stored->GetCount(); ++r)
                if (!listed.IsStringInList(*stored->GetStringAt(r), false))
                    found += "orphan " + data + "/" + name.GetSafeStringPtr() + " " +
                             stored->GetStringAt(r)->GetSafeStringPtr() + "; ";
        }
    }
    return found;
}

}  // namespace

TEST(CompactCrash, StoredFilesStayWholeAndTheNextCompactFinishes)
{
    FixedClockAndZone clock;
    std::string oldState, newState;
    std::set<std::string> cleanFiles;
    {
        SampleFolder folder;
        Prepare(folder);
        oldState = State(folder);
        Compact(folder);
        newState = State(folder);
        cleanFiles = StoredFiles(folder);
    }
    const CrashRow<SampleFolder> row{
        "compact run", Prepare, Compact, State,
        [newState, cleanFiles](SampleFolder& folder) {
            ForgetStaleLocks(folder);
            const bool finished = RunCompact(folder.Path(""), false).result == 0 && State(folder) == newState;
            const std::string leftovers = Leftovers(folder, cleanFiles);
            EXPECT_EQ(leftovers, "");
            return finished && leftovers.empty();
        },
        [oldState, newState](const std::string& state) {
            return crashstate::BetweenOldAndNew(state, oldState, newState, false);
        }};
    crashpoints::RunCrashRows(std::vector<CrashRow<SampleFolder>>{row}, 400);
}
