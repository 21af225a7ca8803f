// The scenario's rebase step: the parent of the workspace branch "Spring"
// changes a file, gains one and loses one, and Spring is then rebased from
// it as a whole; the rebase of one file is then rolled back.
#include "CacheScenario.h"

#include "AdvDynamicArray.h"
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
    return ok;
}
