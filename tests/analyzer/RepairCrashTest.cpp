// The mainline repair ended by a crash at each of its steps (the harness
// of the shared crash-point table): every file it touches is left whole,
// old or new, and the next repair mends the rest, after which an analyze
// finds nothing.
#include "MainlineTestSupport.h"

#include "CrashPointHarness.h"

#include <set>

using namespace mainlinetest;

namespace {

namespace fs = std::filesystem;

// A fresh folder with the mainline "main" inside; the crash rule and the
// file checks cover the mainline directory.
struct MainlineFolder
{
    ScratchDir scratch;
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
        if (crashpoints::IsTemporaryName(name, files) || name.find("_base.lck") != std::string::npos)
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
