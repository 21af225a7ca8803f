// The login check of the user directory (CLicenseServerDB::ValidateUserLogin)
// at 1,000 and 100,000 users, each directory made once by
// MakeUserDirectorySample in a folder under TMPDIR (or /tmp) and kept for
// later runs. The directory is opened and one login checked before the
// timing, so that a figure is one check as a running server makes it:
// a right password, a wrong one and a login nobody holds, in turn, over
// users spread through the table.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "LicenseServerDB.h"
#include "UserDirectorySample.h"

namespace
{

using userdirbench::MakeUserDirectorySample;

std::string SampleFolder(unsigned int users)
{
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp != nullptr ? tmp : "/tmp") + "/qscm_userdir_bench_" + std::to_string(users);
}

void BM_LoginCheck(benchmark::State& state)
{
    const auto users = static_cast<unsigned int>(state.range(0));
    const std::string server = SampleFolder(users);
    if (!std::filesystem::exists(server + "/LicenseServDb/OWNERLCK.KRT") && !MakeUserDirectorySample(server, users)) {
        state.SkipWithError("could not make the directory");
        return;
    }
    CLicenseServerDB db;
    if (!db.Initialize(1, CKRString(server.c_str()), false) || db.ValidateUserLogin("login1", "pw-1") != 0) {
        state.SkipWithError("the directory could not be opened");
        return;
    }
    unsigned int turn = 0;
    for (auto _ : state) {
        const unsigned int n = 1 + (turn * 7919u) % users;
        const std::string login = "login" + std::to_string(n);
        const std::string password = "pw-" + std::to_string(n);
        unsigned char expected = 0;
        unsigned char answer = 0;
        switch (turn++ % 3) {
        case 0:
            answer = db.ValidateUserLogin(login.c_str(), password.c_str());
            break;
        case 1:
            answer = db.ValidateUserLogin(login.c_str(), "wrong");
            expected = 3;
            break;
        default:
            answer = db.ValidateUserLogin(("nobody" + std::to_string(n)).c_str(), password.c_str());
            expected = 3;
            break;
        }
        if (answer != expected) {
            state.SkipWithError("a login check answered wrongly");
            break;
        }
    }
    db.FlushAndCloseAllDatabases();
}
BENCHMARK(BM_LoginCheck)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
