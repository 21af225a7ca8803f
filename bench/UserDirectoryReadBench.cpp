// Reading a whole user directory: ReadAllUsersIntoUserList over a folder
// made by MakeUserDirectorySample (UserDirectorySample.h). The program is
// run whole by run_userdir_bench.sh under hyperfine beside the sqlite3
// command line reading the same rows:
//
//   UserDirectoryReadBench make <server folder> <users>   fills a new folder
//   UserDirectoryReadBench read <server folder>           reads it, prints counts
//   UserDirectoryReadBench readlists <server folder>      the same, making every user's lists
//
// Without a mode it runs the in-process benchmark over 10,000 users in a
// folder under TMPDIR (or /tmp).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "LicenseServerDB.h"
#include "UserDirectorySample.h"
#include "VKUser.h"
#include "VKUserList.h"

namespace
{

using userdirbench::MakeUserDirectorySample;

// Users and child rows read; with lists, every user's lists are made (as
// a caller asking for all of them would), else the child rows are counted
// where they wait.
bool Read(const std::string& server, unsigned long& users, unsigned long& children, bool lists)
{
    CLicenseServerDB db;
    CVKUserList list;
    if (!db.Initialize(1, CKRString(server.c_str()), false) || !db.ReadAllUsersIntoUserList(list))
        return false;
    users = list.GetCount();
    children = 0;
    for (unsigned int i = 1; i <= list.GetCount(); ++i) {
        const CVKUser* user = list.FetchCVKUserAt(i);
        if (!lists) {
            children += user->CountChildEntries();
            continue;
        }
        children += user->GetPhoneNumbers().GetCount() + user->GetEmails().GetCount() +
                    user->GetOldPasswords().GetCount() + user->GetOldUsernames().GetCount();
    }
    return true;
}

void BM_ReadAllUsers(benchmark::State& state)
{
    const char* tmp = std::getenv("TMPDIR");
    const std::string server = std::string(tmp != nullptr ? tmp : "/tmp") + "/qscm_userdir_bench_" +
                               std::to_string(state.range(0));
    if (!std::filesystem::exists(server + "/LicenseServDb/OWNERLCK.KRT") &&
        !MakeUserDirectorySample(server, static_cast<unsigned int>(state.range(0)))) {
        state.SkipWithError("could not make the directory");
        return;
    }
    unsigned long users = 0, children = 0;
    for (auto _ : state)
        if (!Read(server, users, children, true))
            state.SkipWithError("read failed");
    state.counters["users"] = static_cast<double>(users);
    state.counters["children"] = static_cast<double>(children);
}
BENCHMARK(BM_ReadAllUsers)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 4 && std::string(argv[1]) == "make")
        return MakeUserDirectorySample(argv[2], static_cast<unsigned int>(std::strtoul(argv[3], nullptr, 10))) ? 0 : 1;
    if (argc >= 3 && (std::string(argv[1]) == "read" || std::string(argv[1]) == "readlists")) {
        unsigned long users = 0, children = 0;
        if (!Read(argv[2], users, children, std::string(argv[1]) == "readlists"))
            return 1;
        std::printf("%lu %lu\n", users, children);
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
