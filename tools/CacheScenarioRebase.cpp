// The scenario's rebase step: the parent of the workspace branch "Spring"
// changes a file, gains one and loses one, and Spring is then rebased from
// it as a whole; the rebase of one file is then rolled back. Spring's own
// work then survives a second rebase.
#include "CacheScenario.h"

#include "AdvDynamicArray.h"
#include "KRStringList.h"
#include "RollbackFileResult.h"
#include "SCMFileList.h"
#include "SCMNewSecurity.h"

#include <string>

bool CCacheScenario::StepRebase()
{
    m_fileDate = CVKDateTime(2019, 12, 1, 8, 0, 0);
    SetNow(CVKDateTime(2019, 12, 1, 12, 0, 0));
    const CKRString mainC = Under("src/main.c");
    bool ok = Checkout(mainC, "admin") && Checkin(mainC, "admin", "int main() { return 0; }\n/* for the rebase */\n");
    ok = AddFile(Under("src"), "rebased.txt", "taken over by Spring\n") && ok;
    ok = Delete(Under("src/image11.bin"), false) && ok;

    SetNow(CVKDateTime(2019, 12, 2, 12, 0, 0));
    CSCMNewSecurity security;
    GrantAll(security, m_name);
    CSCMFileList sources;
    CSCMFileList targets;
    CAdvDynamicArray classes(4);
    CAdvDynamicArray details(4);
    const uint8_t status = m_cache->RebaseSCMBranch(BranchID("Spring", 7), CKRString(), CVKDateTime(), CKRString(), 0,
                                                    0, 0, false, m_user, CKRString("rebased by the scenario"), sources,
                                                    targets, classes, details, nullptr, security, m_workflows,
                                                    m_customFields);
    ok = Expect("RebaseSCMBranch Spring", status, 0) && ok;
    // The three changes of the parent are among the items reported.
    const struct
    {
        const char* name;
        uint32_t resultClass;
        uint32_t detail;
    } expected[] = {{"main.c", 1, 0}, {"rebased.txt", 1, 6}, {"image11.bin", 1, 10}};
    for (const auto& item : expected) {
        int found = 0;
        for (unsigned int i = 1; i <= classes.GetCount() && i <= targets.GetCount(); ++i) {
            uint32_t resultClass = 0;
            uint32_t detail = 0;
            const CSCMFileListObj* entry = targets.FetchSCMFileListObjAt(i);
            if (classes.FetchItemAt(i, &resultClass) && details.FetchItemAt(i, &detail) && entry != nullptr &&
                entry->m_strName.Compare(item.name) == 0 && resultClass == item.resultClass && detail == item.detail)
                found = 1;
        }
        ok = Expect(std::string("RebaseSCMBranch Spring reports ") + item.name, found, 1) && ok;
    }

    // The rebase of main.c is rolled back in Spring: it gets a new version
    // with what Spring held before the rebase.
    SetNow(CVKDateTime(2019, 12, 3, 12, 0, 0));
    CRollbackFileResultList changed;
    CKRString parentName;
    ok = Expect("GetFilesChangedDuringLastRebase Spring",
                m_cache->GetFilesChangedDuringLastRebase(BranchID("Spring", 7), m_user, changed, parentName), 0) &&
         ok;
    const CRollbackFileResult* mainEntry = nullptr;
    for (unsigned int i = 1; i <= changed.GetCount(); ++i) {
        const CRollbackFileResult* entry = changed.FetchRollbackFileResultAt(i);
        if (entry != nullptr && entry->m_strName.Compare("main.c") == 0)
            mainEntry = entry;
    }
    ok = Expect("GetFilesChangedDuringLastRebase Spring lists main.c", mainEntry != nullptr, 1) && ok;
    if (mainEntry != nullptr) {
        eRollbackResult result = eRollbackResultCannotRollback;
        const uint8_t rolledBack = m_cache->RollbackLastRebaseOfFile(
            BranchID("Spring", 7), mainEntry->m_strPath, mainEntry->m_strName, mainEntry->m_dtVersionDate, false,
            m_user, CKRString("rolled back by the scenario"), m_options, result);
        ok = Expect("RollbackLastRebaseOfFile Spring main.c", rolledBack, 0) && ok;
    }
    return StepRebaseKeepsSpringsWork() && ok;
}

// A change of Spring promoted into its parent and changed again in Spring
// survives the next rebase, since the parent did not change meanwhile; the
// file the first rebase removed in Spring comes back there with the
// content it had and takes a check-in.
bool CCacheScenario::StepRebaseKeepsSpringsWork()
{
    const uint32_t spring = BranchID("Spring", 7);
    CSCMNewSecurity security;
    GrantAll(security, m_name);
    SetNow(CVKDateTime(2019, 12, 4, 12, 0, 0));
    const CKRString text36 = Under("src/text36.txt");
    bool ok = Checkout(text36, m_user, 0, spring) && Checkin(text36, m_user, "changed in Spring\n", 0, spring);
    CKRStringList paths;
    paths.AddStringToList(text36);
    CSCMFileList sources, targets;
    CAdvDynamicArray classes(4), details(4);
    ok = Expect("PromoteSCMBranchFiles Spring text36.txt",
                m_cache->PromoteSCMBranchFiles(spring, paths, 0xFFFFFFFF, 0, 0, 1, false, false, m_user,
                                               CKRString("promoted by the scenario"), m_options, sources, targets,
                                               classes, details, security, nullptr, m_workflows, m_customFields),
                0) &&
         ok;
    SetNow(CVKDateTime(2019, 12, 5, 12, 0, 0));
    ok = Checkout(text36, m_user, 0, spring) && Checkin(text36, m_user, "changed in Spring again\n", 0, spring) && ok;
    SetNow(CVKDateTime(2019, 12, 6, 12, 0, 0));
    CSCMFileList rebaseSources, rebaseTargets;
    CAdvDynamicArray rebaseClasses(4), rebaseDetails(4);
    ok = Expect("RebaseSCMBranch Spring again",
                m_cache->RebaseSCMBranch(spring, CKRString(), CVKDateTime(), CKRString(), 0, 0, 0, false, m_user,
                                         CKRString("rebased again by the scenario"), rebaseSources, rebaseTargets,
                                         rebaseClasses, rebaseDetails, nullptr, security, m_workflows,
                                         m_customFields),
                0) &&
         ok;
    ok = Expect("Spring keeps its change of text36.txt", Fetch(text36, spring) == "changed in Spring again\n", 1) && ok;

    SetNow(CVKDateTime(2019, 12, 7, 12, 0, 0));
    const CKRString image11 = Under("src/image11.bin");
    ok = Expect("UndeleteFileOrSubRepositoryInRepository Spring image11.bin",
                m_cache->UndeleteFileOrSubRepositoryInRepository(image11, spring, m_user, CKRString("back in Spring"),
                                                                 nullptr, false, false, nullptr),
                0) &&
         ok;
    ok = Expect("image11.bin in Spring has its content", static_cast<int>(Fetch(image11, spring).size()), 2000 + 37 * 11) && ok;
    return Checkout(image11, m_user, 0, spring) &&
           Checkin(image11, m_user, std::string("\x0b\x00 changed in Spring", 20), 0, spring) && ok;
}
