// The scenario's step of shares, breaks, removals and rollbacks, with the
// calls it makes (see CacheScenario.h).
#include "CacheScenario.h"
#include "ScenarioSecurity.h"

#include "AdvDynamicArray.h"
#include "KRMemFile.h"
#include "KRStringList.h"
#include "RepositoryFile.h"
#include "SCMEvent.h"
#include "SCMNewSecurity.h"

namespace
{
// A list of the names (one object per call site, filled in place).
struct Names : CKRStringList
{
    explicit Names(const std::vector<std::string>& names)
    {
        for (const std::string& name : names)
            AddStringToList(name.c_str());
    }
};

// Every right in the whole mainline.
struct Everything : CSCMNewSecurity
{
    explicit Everything(const CKRString& mainline) { CCacheScenario::GrantAll(*this, mainline); }
};

std::string Described(const char* operation, const CKRString& path)
{
    return std::string(operation) + " " + path.GetSafeStringPtr();
}
}  // namespace

void CCacheScenario::GrantAll(CSCMNewSecurity& security, const CKRString& mainline)
{
    AllowEverything(security, mainline);
}

bool CCacheScenario::Share(const CKRString& sourcePath, const CKRString& targetPath,
                           const std::vector<std::string>& names, bool recursive, int expected)
{
    int archiveCode = 0;
    const uint8_t status = m_cache->AddSharedFileOrRepository(sourcePath, targetPath, 0, Names(names), m_user,
                                                              CKRString("shared by the scenario"), m_options,
                                                              recursive, archiveCode, Everything(m_name), nullptr, nullptr,
                                                              false);
    return Expect(Described("AddSharedFileOrRepository", sourcePath) + " into " + targetPath.GetSafeStringPtr(),
                  status, expected);
}

bool CCacheScenario::BreakShares(const CKRString& path, const std::vector<std::string>& names, bool allBranches,
                                 int expected)
{
    const CKRString comment("broken by the scenario");
    if (allBranches) {
        CKRString errorText;
        const uint8_t status = m_cache->BreakSharedFileInAllBranches(path, 0, Names(names), m_user, comment,
                                                                     m_options, errorText, Everything(m_name), nullptr,
                                                                     nullptr);
        return Expect(Described("BreakSharedFileInAllBranches", path) + " " + errorText.GetSafeStringPtr(), status,
                      expected);
    }
    int archiveCode = 0;
    const int status = m_cache->BreakSharedFileOrRepository(path, 0, Names(names), m_user, comment, m_options, false,
                                                            archiveCode, Everything(m_name), nullptr, nullptr, nullptr);
    return Expect(Described("BreakSharedFileOrRepository", path), status, expected);
}

bool CCacheScenario::Delete(const CKRString& path, bool destroy, bool recursive, int expected)
{
    const uint8_t status = m_cache->DeleteFileOrSubRepositoryFromRepository(
        destroy, recursive, path, 0, m_user, CKRString("removed by the scenario"), nullptr);
    return Expect(Described("DeleteFileOrSubRepositoryFromRepository", path), status, expected);
}

bool CCacheScenario::Undelete(const CKRString& path, bool recursive, int expected)
{
    const uint8_t status = m_cache->UndeleteFileOrSubRepositoryInRepository(
        path, 0, m_user, CKRString("brought back by the scenario"), nullptr, recursive, false, nullptr);
    return Expect(Described("UndeleteFileOrSubRepositoryInRepository", path), status, expected);
}

bool CCacheScenario::Rollback(const CKRString& filePath, const CKRString& version, int expected)
{
    CRepositoryFile result;
    const uint8_t status = m_cache->RollbackFileInRepository(filePath, 0, version, m_options, m_user,
                                                             CKRString("rolled back by the scenario"), CKRString(),
                                                             result, nullptr, nullptr);
    return Expect(Described("RollbackFileInRepository", filePath), status, expected);
}

bool CCacheScenario::UndoCheckout(const CKRString& filePath, const CKRString& user, int expected)
{
    const uint8_t status = m_cache->RemoveFileCheckout(filePath, 0, user, nullptr);
    return Expect(Described("RemoveFileCheckout", filePath), status, expected);
}

bool CCacheScenario::StepSharesAndRemovals()
{
    SetNow(CVKDateTime(2019, 9, 1, 12, 0, 0));
    // The lib repository shared with everything below it into a new
    // repository, two manual files into src, a src file into documents.
    bool ok = AddRepository(Under(""), "shared");
    ok = Share(Under("src/lib"), Under("shared/lib"), {}, true) && ok;
    ok = Share(Under("documents/manual"), Under("src"), {"guide.txt", "cover.bin"}) && ok;
    ok = Share(Under("src"), Under("documents"), {"text16.txt"}) && ok;
    ok = Share(Under("src"), Under("src/lib"), {}, true, 97) && ok;

    // One share broken in this branch only, one in every branch with its
    // archive link.
    ok = BreakShares(Under("shared/lib"), {"lists.c"}, false) && ok;
    ok = BreakShares(Under("src"), {"cover.bin"}, true) && ok;

    // Branches made after the shares: the src subtree (its link to the
    // manual's guide becomes a plain file) and the whole mainline.
    SetNow(CVKDateTime(2019, 9, 2, 12, 0, 0));
    ok = AddBranch("Shares of src", Under("src")) && ok;
    ok = AddBranch("Shares of all", m_name) && ok;

    // Through a share: a rollback, a check-out undone, an event added.
    SetNow(CVKDateTime(2019, 9, 3, 12, 0, 0));
    ok = Rollback(Under("src/guide.txt")) && ok;
    ok = Checkout(Under("src/guide.txt"), "ann") && ok;
    ok = UndoCheckout(Under("documents/manual/guide.txt"), "ann") && ok;
    CSCMEventLabeled note;
    note.m_author = m_user;
    note.m_date = CVKDateTime(2019, 9, 3, 12, 0, 0);
    note.m_label = "REL_1";
    note.m_comment = "added to the history by the scenario";
    note.m_version = "1";
    ok = Expect("AddSCMEventToFileHistory", m_cache->AddSCMEventToFileHistory(Under("src/guide.txt"), 0, note), 0) &&
         ok;

    // Removed and brought back: a file, and a repository with everything
    // below it; destroyed: a file, and a repository holding a share.
    SetNow(CVKDateTime(2019, 9, 4, 12, 0, 0));
    ok = Delete(Under("src/text26.txt"), false) && ok;
    ok = Undelete(Under("src/text26.txt")) && ok;
    ok = Delete(Under("documents/manual"), false, true) && ok;
    ok = Undelete(Under("documents/manual"), true) && ok;
    ok = Delete(Under("documents/text04.txt"), true) && ok;
    ok = AddRepository(Under(""), "scratch") && ok;
    ok = AddFile(Under("scratch"), "note.txt", "a note\n") && ok;
    ok = Share(Under("src"), Under("scratch"), {"image01.bin"}) && ok;
    ok = Delete(Under("scratch"), true, true) && ok;
    return ok;
}
