// User security decisions: CSCMNewSecurity::CanUserDo on repository paths
// ten levels deep, against one mainline record holding 1,000 explicit items
// spread over 20 branches (50 per branch, at depths 1 to 10). Each decision
// walks the path up for visibility and again for the nearest item.
#include "SCMNewSecurity.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace
{

constexpr unsigned int kBranches = 20;
constexpr unsigned int kItemsPerBranch = 50;
constexpr unsigned int kDepth = 10;

// "Main/r<n>/d1/d2/..." with depth components below the mainline.
std::string PathOf(unsigned int tree, unsigned int depth)
{
    std::string path = "Main/r" + std::to_string(tree);
    for (unsigned int level = 1; level < depth; ++level)
        path += "/d" + std::to_string(level);
    return path;
}

std::unique_ptr<CSCMNewSecurity> BuildSecurity()
{
    auto security = std::make_unique<CSCMNewSecurity>();
    CAdvDynamicArray commands(4);
    for (uint32_t id : {25u, 27u, 43u})
        commands.InsertItemsAt(1, LArray::kLastIndex, &id, 4);
    security->MergeEnabledCmdsWithOR(commands);
    auto record = std::make_unique<CGroupSecurity>();
    record->m_strBaseRepositoryName = "Main";
    for (unsigned int branch = 0; branch < kBranches; ++branch)
        for (unsigned int i = 0; i < kItemsPerBranch; ++i)
        {
            // Five trees per branch, each with an item at every depth 1..10.
            const std::string path = PathOf(i / kDepth, 1 + i % kDepth);
            record->AddSecurityItem(new CGroupSecurity::CBranchSecurity(path.c_str(), branch, CPermissions(1 | 8 | 16)));
        }
    security->GetGroupSecurityList().AddGroupSecurity(record.release());
    return security;
}

void BM_CanUserDoTenLevels(benchmark::State& state)
{
    const std::unique_ptr<CSCMNewSecurity> security = BuildSecurity();
    // Ten levels below the mainline: the deepest items and one level beyond.
    std::vector<CKRString> paths;
    for (unsigned int tree = 0; tree < 6; ++tree)
        paths.emplace_back((PathOf(tree, kDepth) + "/leaf").c_str());
    unsigned int n = 0;
    unsigned int allowed = 0;
    for (auto _ : state)
    {
        const CKRString& path = paths[n % paths.size()];
        allowed += security->CanUserDo(path, n % kBranches, n % 2 == 0 ? 27u : 28u) ? 1 : 0;
        ++n;
    }
    benchmark::DoNotOptimize(allowed);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CanUserDoTenLevels);

} // namespace

BENCHMARK_MAIN();
