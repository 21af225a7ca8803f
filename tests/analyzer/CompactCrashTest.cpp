// The compact run ended by a crash at each of its steps (the harness of
// the shared crash-point table): every stored file is left whole, every
// archived file keeps at least what the finished run keeps and each of its
// revisions still rebuilds, and the next compact finishes the work.
#include "CompactFixture.h"

#include "CrashPointHarness.h"

#include <map>
#include <set>
#include <sstream>
#include <utility>

using namespace compacttest;

namespace {

namespace fs = std::filesystem;

// A fresh folder with the sample inside; the crash rule and the file checks
// cover the mainline directory.
struct SampleFolder
{
    ScratchDir scratch;
    std::string Path(const std::string& name) const { return scratch / "Main/" + name; }
};

void Prepare(SampleFolder& folder)
{
    ASSERT_FALSE(WriteSample(folder.scratch.path()).empty()) << FailedStep();
}

// A crash leaves the archive object lock of the file it worked on; it is
// taken over once 10 minutes old, here at once.
void ForgetStaleLocks(const SampleFolder& folder)
{
    std::error_code ignored;
    fs::remove_all(folder.Path("lockDir"), ignored);
}

void Compact(SampleFolder& folder)
{
    RunCompact(folder.Path(""), false);
}

std::string Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

bool IsArchivedFileData(const std::string& name)
{
    const size_t data = name.find("/data/");
    return data != std::string::npos && name.find('/', data + 6) == std::string::npos &&
           name.find(".link") == std::string::npos;
}

// What a reader sees, one entry each: every stored file other than the
// info and data files of archived files as its bytes in hex, and every
// archived file as "archive:" + path + "=" + its revisions, each followed
// by "!" unless it rebuilds to what was saved.
std::string State(const SampleFolder& folder)
{
    ForgetStaleLocks(folder);
    std::string state;
    const std::set<std::string> files = crashpoints::FilesUnder(folder.Path(""));
    for (const std::string& name : files) {
        if (crashpoints::IsTemporaryName(name, files) || name.find("_base.lck") != std::string::npos ||
            IsArchivedFileData(name))
            continue;
        state += name + "=" + Hex(ReadBytes(folder.Path(name))) + ";";
    }
    CSCMArchiveObjMgr manager(CKRString(folder.Path("").c_str()), CKRString(), false, false);
    for (const char* directory : {"aaaaaaab", "aaaaaaac", "aaaaaaad"}) {
        const std::string data = std::string("/") + directory + "/data";
        CKRStringList archived;
        manager.getListOfArchiveFilenames(data.c_str(), archived, CSCMArchiveObjMgr::kListArchivedFiles);
        for (unsigned int i = 1; i <= archived.GetCount(); ++i) {
            const std::string name = archived.GetStringAt(i)->GetSafeStringPtr();
            state += "archive:" + data + "/" + name + "=";
            CKRStringList revisions;
            manager.getAvailableVersions(data.c_str(), name.c_str(), revisions);
            for (unsigned int r = 1; r <= revisions.GetCount(); ++r) {
                const std::string revision = revisions.GetStringAt(r)->GetSafeStringPtr();
                ScratchDir out;
                const std::string path = out / "rebuilt";
                manager.setDestinationFileFormat(1);
                const bool rebuilt =
                    manager.getFileVersion(data.c_str(), name.c_str(), revision.c_str(), CKRString(path.c_str())) ==
                        0 &&
                    ReadBytes(path) == fixture::ArchivedFileContent(SampleFile(name), std::stoi(revision.substr(2)));
                state += revision + (rebuilt ? "," : "!,");
            }
            state += ";";
        }
    }
    return state;
}

// An entry of a state: its name (up to '=') and what follows.
std::pair<std::string, std::string> Split(const std::string& entry)
{
    const size_t equals = entry.find('=');
    return {entry.substr(0, equals), equals == std::string::npos ? std::string() : entry.substr(equals + 1)};
}

std::set<std::string> Revisions(const std::string& list)
{
    std::set<std::string> revisions;
    std::stringstream in(list);
    for (std::string revision; std::getline(in, revision, ',');)
        revisions.insert(revision);
    return revisions;
}

// Each entry is its old or its new self, except that an archived file may
// stand between the two: revisions that all rebuild, none that it did not
// have before and all that the finished run keeps.
bool BetweenOldAndNew(const std::string& state, const std::string& oldState, const std::string& newState)
{
    std::map<std::string, std::string> before, after;
    for (const std::string& entry : crashpoints::Entries(oldState))
        before.insert(Split(entry));
    for (const std::string& entry : crashpoints::Entries(newState))
        after.insert(Split(entry));
    for (const std::string& entry : crashpoints::Entries(state)) {
        const auto [name, value] = Split(entry);
        if ((before.count(name) != 0 && before[name] == value) || (after.count(name) != 0 && after[name] == value))
            continue;
        if (name.rfind("archive:", 0) != 0 || value.find('!') != std::string::npos || before.count(name) == 0)
            return false;
        const std::set<std::string> now = Revisions(value);
        const std::set<std::string> old = Revisions(before[name]);
        const std::set<std::string> kept = Revisions(after.count(name) != 0 ? after[name] : std::string());
        for (const std::string& revision : now)
            if (old.count(revision) == 0)
                return false;
        for (const std::string& revision : kept)
            if (now.count(revision) == 0)
                return false;
    }
    return true;
}

}  // namespace

TEST(CompactCrash, StoredFilesStayWholeAndTheNextCompactFinishes)
{
    FixedClockAndZone clock;
    std::string oldState, newState;
    {
        SampleFolder folder;
        Prepare(folder);
        oldState = State(folder);
        Compact(folder);
        newState = State(folder);
    }
    const CrashRow<SampleFolder> row{
        "compact run", Prepare, Compact, State,
        [newState](SampleFolder& folder) {
            ForgetStaleLocks(folder);
            return RunCompact(folder.Path(""), false).result == 0 && State(folder) == newState;
        },
        [oldState, newState](const std::string& state) { return BetweenOldAndNew(state, oldState, newState); }};
    crashpoints::RunCrashRows(std::vector<CrashRow<SampleFolder>>{row}, 400);
}
