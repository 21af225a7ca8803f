// The scenario's step of file lists, labels and branch differences: lists
// the mainline, labels whole trees and a wildcard pattern, lists through a
// saved filter in slices, and compares the base branch with "Beta".
#include "CacheScenario.h"
#include "ScenarioSecurity.h"

#include "AdvDynamicArray.h"
#include "KRStringList.h"
#include "SCMBranchDiffResults.h"
#include "SCMFileList.h"
#include "SCMNamedFilter.h"
#include "SCMNewSecurity.h"

void AllowEverything(CSCMNewSecurity& security, const CKRString& mainline)
{
    CAdvDynamicArray every(4);
    for (uint32_t command = 1; command <= CSCMSecurity::kCommandCount; ++command)
        every.AddItemIfUnique(&command);
    security.MergeEnabledCmdsWithOR(every);
    auto* record = new CGroupSecurity;
    record->m_strBaseRepositoryName = mainline;
    if (!security.GetGroupSecurityList().AddGroupSecurity(record))
        delete record;
}

namespace
{
// A list holding name alone.
struct CNames : CKRStringList
{
    explicit CNames(const char* name) { AddStringToList(name); }
};
}  // namespace

bool CCacheScenario::StepListsLabelsAndDifferences()
{
    SetNow(CVKDateTime(2019, 9, 1, 12, 0, 0));
    CSCMNewSecurity security;
    AllowEverything(security, m_name);
    const CKRStringList none;

    CSCMFileList everything;
    bool ok = Expect("GetSCMFileList", m_cache->GetSCMFileList(m_name, CKRString(), 0, true, none, false, false, false,
                                                               CKRString(), CVKDateTime(), 0, false, everything,
                                                               security, none, false, false),
                     0);
    // Whole trees, one of them at a file version, and a pattern below the root.
    ok = Expect("LabelFileOrSubRepository tree",
                m_cache->LabelFileOrSubRepository(Under("src"), 0, CNames("/"), CKRString(), 1, 0, "TREE_1", m_user,
                                                  "the source tree", nullptr, CKRString(), security),
                0) &&
         ok;
    ok = Expect("LabelFileOrSubRepository documents",
                m_cache->LabelFileOrSubRepository(Under("documents"), 0, CNames("manual"), CKRString(), 1, 0,
                                                  "DOCS_1", m_user, "the manual", nullptr, CKRString(), security),
                0) &&
         ok;
    ok = Expect("LabelFileOrSubRepository pattern",
                m_cache->LabelFileOrSubRepository(m_name, 0, CNames("*.c"), CKRString(), 1, 0, "C_FILES", m_user,
                                                  "every C file", nullptr, CKRString(), security),
                0) &&
         ok;
    ok = Expect("LabelFileOrSubRepository version",
                m_cache->LabelFileOrSubRepository(Under("src/lib"), 0, CNames("lists.c"), "2", 0, 0, "LISTS_V2",
                                                  m_user, "an older version", nullptr, CKRString(), security),
                0) &&
         ok;

    // The labeled tree as it was at its label, and a recursive saved filter
    // listed in slices until the listing is complete.
    CSCMFileList labeled;
    ok = Expect("GetSCMFileList at label",
                m_cache->GetSCMFileList(Under("src"), CKRString(), 0, true, none, false, false, false, "TREE_1",
                                        CVKDateTime(), 0, false, labeled, security, none, false, false),
                0) &&
         ok;
    CSCMNamedFilter filter;
    filter.m_strName = "everything below";
    filter.m_bRecursive = 1;
    CKRString resume;
    unsigned long files = 0;
    for (int slice = 0; slice < 100; ++slice) {
        CSCMFileList list;
        ok = Expect("GetFilteredSCMFileList",
                    m_cache->GetFilteredSCMFileList(nullptr, 0, m_name, resume, files, &filter, m_user, true, false,
                                                    list, security, false, 1, 0),
                    0) &&
             ok;
        if (resume.IsEmpty())
            break;
    }

    // The base branch against "Beta", slice by slice.
    const uint32_t beta = BranchID("Beta");
    CSCMBranchDiffResultsList results;
    unsigned long done = 0, total = 0;
    resume = CKRString();
    CKRString message;
    for (int slice = 0; slice < 100; ++slice) {
        const int status = m_cache->GetBranchDiffResultsList(0, beta, Under("src"), 1, security, 1, results, done,
                                                             total, resume, message, nullptr);
        ok = Expect("GetBranchDiffResultsList", status, 0) && ok;
        if (status != 0 || resume.IsEmpty())
            break;
    }
    return ok;
}
