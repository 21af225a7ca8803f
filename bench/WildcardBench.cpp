// Wildcard matching of 1,000,000 repository names: CVKWildcardExp::IsMatch
// beside the C library's fnmatch(3) (flags 0, or FNM_CASEFOLD for the
// case-insensitive rows), both in this process over the same names and
// patterns. Each row reports names per second and checks that the two
// agree on the number of matches.
#include "KRString.h"
#include "VKWildcardExp.h"

#include <benchmark/benchmark.h>

#include <fnmatch.h>

#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kNames = 1000000;

// The same strings serve both matchers, so both read the same memory.
const std::vector<CKRString>& TheNames()
{
    static const std::vector<CKRString> names = [] {
        std::vector<CKRString> out;
        std::mt19937 random(1108);
        const char* const stems[] = {"main", "Parser", "archive", "README", "util", "KRString", "test_case", "icon"};
        const char* const suffixes[] = {".cpp", ".h", ".txt", ".png", ".c", "", ".tar.gz", ".CPP"};
        out.reserve(kNames);
        for (int i = 0; i < kNames; ++i) {
            std::string name = "src/";
            name += stems[random() % 8];
            name += std::to_string(random() % 5000);
            name += suffixes[random() % 8];
            out.emplace_back(name.c_str());
        }
        return out;
    }();
    return names;
}

const char* const kPatterns[] = {"*.cpp", "src/main1*", "*KRString?2*.h", "*a*r*c*h*.tar.gz", "src/????.c"};

int CountOurs(const char* pattern, bool caseSensitive)
{
    const CKRString patternText(pattern);
    const CVKWildcardExp matcher(patternText, caseSensitive, false);
    int count = 0;
    for (const CKRString& name : TheNames())
        count += matcher.IsMatch(name) ? 1 : 0;
    return count;
}

int CountLibc(const char* pattern, int flags)
{
    int count = 0;
    for (const CKRString& name : TheNames())
        count += fnmatch(pattern, name.GetSafeStringPtr(), flags) == 0 ? 1 : 0;
    return count;
}

void Run(benchmark::State& state, bool ours, bool caseSensitive)
{
    const char* pattern = kPatterns[state.range(0)];
    TheNames();
    const int expected = CountLibc(pattern, caseSensitive ? 0 : FNM_CASEFOLD);
    int count = 0;
    for (auto _ : state) {
        count = ours ? CountOurs(pattern, caseSensitive) : CountLibc(pattern, caseSensitive ? 0 : FNM_CASEFOLD);
        benchmark::DoNotOptimize(count);
    }
    if (count != expected)
        state.SkipWithError("IsMatch and fnmatch disagree on the matches");
    state.SetLabel(std::string(pattern) + " (" + std::to_string(count) + " matches)");
    state.SetItemsProcessed(state.iterations() * kNames);
}

void BM_IsMatch(benchmark::State& state) { Run(state, true, true); }
void BM_Fnmatch(benchmark::State& state) { Run(state, false, true); }
void BM_IsMatchIgnoringCase(benchmark::State& state) { Run(state, true, false); }
void BM_FnmatchCasefold(benchmark::State& state) { Run(state, false, false); }

}  // namespace

BENCHMARK(BM_IsMatch)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fnmatch)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IsMatchIgnoringCase)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FnmatchCasefold)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
