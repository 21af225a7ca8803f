// The scenario's step of promotes: a workspace branch of "Beta" changes a
// file, adds one and removes one, and is promoted into "Beta", which is
// then promoted into the base branch, where the promote of one file is
// rolled back (see CacheScenario.h).
#include "CacheScenario.h"

#include "AdvDynamicArray.h"
#include "RollbackFileResult.h"
#include "SCMFileList.h"
#include "SCMNewSecurity.h"

namespace
{
// One whole-branch promote into the source's parent, with the merge flag
// as given; the status.
int PromoteIntoParent(CCacheScenario& scenario, uint32_t branch, bool merge)
{
    // Each call builds its own security object, lists and arrays, so nothing from the first
    // promote reaches the second; the rights are granted under the mainline's name, not the
    // branch's.
    CSCMNewSecurity security;
    CCacheScenario::GrantAll(security, scenario.Mainline());
    CSCMFileList sourceList, targetList;
    CAdvDynamicArray classes(4), details(4);
    return scenario.Cache().PromoteSCMBranch(branch, 0xFFFFFFFF, 0, merge ? 1 : 0, false, scenario.m_user,
                                             "promoted by the scenario", scenario.m_options, sourceList, targetList,
                                             classes, details, nullptr, security, scenario.m_workflows,
                                             scenario.m_customFields);
}
}  // namespace

// The dates advance one day per stage: set-up on 1 November, Sprint's changes on the 2nd, the two
// promotes on the 3rd and 4th, the rollback on the 5th. Each operation stands to the left of "&&
// ok", so it runs even after an earlier one has failed.
bool CCacheScenario::StepPromote()
{
    SetNow(CVKDateTime(2019, 11, 1, 12, 0, 0));
    const uint32_t beta = BranchID("Beta");
    RepositoryOptions inBeta;
    inBeta.branch = beta;
    // The repository has to be in Beta before its files, and both files before Sprint is branched
    // off, so that Sprint starts out with kept.txt and dropped.txt to change and remove.
    bool ok = AddRepository(Under("src"), "promoted", 0, inBeta);
    FileOptions betaFile;
    betaFile.branch = beta;
    ok = AddFile(Under("src/promoted"), "kept.txt", "kept\nin beta\n", 0, betaFile) && ok;
    ok = AddFile(Under("src/promoted"), "dropped.txt", "dropped\n", 0, betaFile) && ok;
    BranchOptions workspace;
    workspace.type = eBranchTypeWorkspace;
    workspace.owner = 9;
    workspace.parent = beta;
    workspace.notes = "promoted into its baseline";
    ok = AddBranch("Sprint", Under("src"), 0, workspace) && ok;
    // The lookup uses the same owner, 9, that the branch options were given above.
    const uint32_t sprint = BranchID("Sprint", 9);

    SetNow(CVKDateTime(2019, 11, 2, 12, 0, 0));
    const CKRString kept = Under("src/promoted/kept.txt");
    ok = Checkout(kept, m_user, 0, sprint) && ok;
    ok = Checkin(kept, m_user, "kept\nchanged in the sprint\n", 0, sprint) && ok;
    FileOptions sprintFile;
    sprintFile.branch = sprint;
    ok = AddFile(Under("src/promoted"), "added.txt", "added in the sprint\n", 0, sprintFile) && ok;
    // Delete is not used here because it passes branch 0; the two false flags are its destroy and
    // recursive arguments.
    ok = Expect("remove dropped.txt in Sprint",
                m_cache->DeleteFileOrSubRepositoryFromRepository(false, false, Under("src/promoted/dropped.txt"),
                                                                 sprint, m_user, "", nullptr),
                0) &&
         ok;

    SetNow(CVKDateTime(2019, 11, 3, 12, 0, 0));
    // Sprint goes first, so that Beta already holds its changes when Beta itself is promoted. Only
    // the second promote sets the merge flag.
    ok = Expect("promote Sprint into Beta", PromoteIntoParent(*this, sprint, false), 0) && ok;
    SetNow(CVKDateTime(2019, 11, 4, 12, 0, 0));
    ok = Expect("promote Beta into the base branch", PromoteIntoParent(*this, beta, true), 0) && ok;

    // The promote of kept.txt into the base branch is rolled back there.
    SetNow(CVKDateTime(2019, 11, 5, 12, 0, 0));
    CRollbackFileResultList changed;
    ok = Expect("GetFilesChangedDuringPromote Beta", m_cache->GetFilesChangedDuringPromote(0, beta, m_user, changed),
                0) &&
         ok;
    // keptEntry points to an entry fetched from changed, so that list has to stay alive and
    // unaltered until the rollback has read the entry.
    const CRollbackFileResult* keptEntry = nullptr;
    // Positions run from 1 to GetCount() inclusive. Only the name is compared, and with several
    // matches the last one is kept.
    for (unsigned int i = 1; i <= changed.GetCount(); ++i) {
        const CRollbackFileResult* entry = changed.FetchRollbackFileResultAt(i);
        if (entry != nullptr && entry->m_strName.Compare("kept.txt") == 0)
            keptEntry = entry;
    }
    // A missing entry is recorded as a failure here, and the rollback is then skipped rather than
    // reading through a null pointer.
    ok = Expect("GetFilesChangedDuringPromote Beta lists kept.txt", keptEntry != nullptr, 1) && ok;
    if (keptEntry != nullptr) {
        eRollbackResult result = eRollbackResultCannotRollback;
        // Path, name and version date come from the listed entry, so the rollback is asked for
        // exactly the version that the query reported for the same pair of branches, 0 and beta.
        const uint8_t rolledBack = m_cache->RollbackPromoteOfFile(
            0, beta, "Beta", keptEntry->m_strPath, keptEntry->m_strName, keptEntry->m_dtVersionDate, false, m_user,
            CKRString("rolled back by the scenario"), m_options, result);
        ok = Expect("RollbackPromoteOfFile kept.txt", rolledBack, 0) && ok;
    }
    return ok;
}
