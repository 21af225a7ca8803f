// What the mainline's custom-field table and its state and workflow table
// share: their paths, their safe save, the removal of a finished
// reconciliation's conversion file, and the walk by which a reconciliation
// writes new ids through every branch.
//
// The walk reads first and writes after: every branch tree it covers, and
// (for ids stored in events) every event file of those trees, is read
// before the first file is written, so a branch that cannot be read stops
// the replacement with no file changed. Each object and event file is then
// replaced whole through the replace routine; a failure or a crash part of
// the way leaves every file either as it was or fully rewritten.
#include "RepositoryDatabase.h"

#include "SCMServerDatabase.h"

#include "KRFileSystem.h"
#include "KRLogFront.h"
#include "KRLogSink.h"
#include "KRMemFile.h"
#include "KRStringList.h"
#include "RepositoryObj.h"
#include "SCMBranch.h"
#include "SCMEventList.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace
{
// A branch's root as its parent's entry would give it: branch id, root
// name (the branch's own name for the base branch), archive directory and
// the branch's case sensitivity.
std::unique_ptr<CRepositoryObj> PrepareRoot(const CSCMBranch& branch)
{
    auto root = std::make_unique<CRepositoryObj>();
    root->m_nBranchID = branch.m_nDBRecordID;
    root->m_name = branch.m_nDBRecordID == 0 ? branch.m_strName : branch.m_strRootPath;
    root->m_archiveBaseName = branch.m_strRootArchiveBaseName;
    const bool caseSensitive = (branch.m_nFlags & kSCMBranchFlagCaseSensitiveNames) != 0;
    if (caseSensitive)
        root->m_nFlags |= CRepositoryObj::kCaseSensitive;
    root->m_files.m_bCaseSensitive = caseSensitive ? 1 : 0;
    root->m_subRepositories.m_bCaseSensitive = caseSensitive ? 1 : 0;
    return root;
}

void LogNotReplaced(const CKRString& branchName)
{
    CKRString text("CRepositoryDatabase::ReplaceIDs - branch could not be read, no file was changed: ");
    text += branchName;
    LogMessage(2, text.GetSafeStringPtr(), 0, nullptr, nullptr);
}
}  // namespace

CKRString CRepositoryDatabase::MainlineTablePath(const char* name) const
{
    CKRString path;
    CSCMServerDatabase::GetDbFilenameWithPath(path, m_mainlineDirectory, name);
    return path;
}

bool CRepositoryDatabase::SaveTableFile(const CKRString& path, const std::function<bool(CKRFile&)>& writeBody,
                                        const char* operation)
{
    try {
        CKRMemFile body;
        if (!writeBody(body))
            return false;
        CKRFile::ReplaceOptions options;
        options.temporarySuffix = "~~~";
        options.savepointSuffix = "~";
        options.refuseLinks = true;
        CKRFile::ReplaceOutcome outcome;
        const bool saved = CKRFile::ReplaceContentsSafely(path, body.GetContents(),
                                                          static_cast<unsigned int>(body.GetLength()), options, outcome);
        outcome.Report(2, &CRepositoryDatabase::LogFileErrorMsg);
        return saved;
    } catch (...) {
        LogMessageForException(2, operation, 0, nullptr, nullptr);
        return false;
    }
}

bool CRepositoryDatabase::RemoveConversionFile(const char* name)
{
    CKRFile file(MainlineTablePath(name));
    if (!file.Remove()) {
        LogFileErrorMsg(2, file);
        return false;
    }
    // A savepoint of a finished reconciliation is of no further use.
    CKRString savepoint(file.GetFileName());
    savepoint += "~";
    kr_remove(savepoint);
    return true;
}

bool CRepositoryDatabase::ChangeEventsOfRepository(const CRepositoryObj& obj,
                                                   const std::function<bool(CSCMEvent&)>& change)
{
    CKRString path;
    if (!EventFileOfRepository(obj, path))
        return false;
    CSCMEventList events;
    CKRStringList owners;
    if (!ReadSCMEventListForFileFromFile(path, CKRString(), false, events, m_bAllowOldFormat, 0, &owners,
                                         SCMEventUnknown))
        return false;
    bool changed = false;
    for (unsigned int i = 1; i <= events.GetCount(); ++i)
        changed = change(*events.FetchSCMEventAt(i)) || changed;
    return !changed || RewriteSCMEventFile(path, owners, events);
}

bool CRepositoryDatabase::ReplaceIDsInEveryBranch(bool withEvents, const std::function<bool(CRepositoryObj&)>& replace)
{
    CSCMBranchList branches;
    if (!ReadBranchList(branches, true))
        return false;
    std::vector<const CSCMBranch*> covered;
    for (unsigned int i = 1; i <= branches.GetCount(); ++i) {
        const CSCMBranch* branch = branches.FetchSCMBranchAt(i);
        if (branch != nullptr && (branch->m_nDBRecordID == 0 || (branch->m_nFlags & kSCMBranchFlagDestroyed) == 0))
            covered.push_back(branch);
    }
    std::stable_sort(covered.begin(), covered.end(),
                     [](const CSCMBranch* a, const CSCMBranch* b) { return a->m_nDBRecordID < b->m_nDBRecordID; });

    // Every event file of a tree, read and dropped: what the replacement
    // would fail to read later is found before anything is written.
    const std::function<bool(const CRepositoryObj&)> eventsReadable = [&](const CRepositoryObj& obj) {
        if (!ChangeEventsOfRepository(obj, [](CSCMEvent&) { return false; }))
            return false;
        for (unsigned int i = 1; i <= obj.m_subRepositories.GetCount(); ++i)
            if (!eventsReadable(*obj.m_subRepositories.FetchRepositoryObjAt(i)))
                return false;
        return true;
    };
    std::vector<std::unique_ptr<CRepositoryObj>> roots;
    CKRReqBuffer buffer;
    for (const CSCMBranch* branch : covered) {
        std::unique_ptr<CRepositoryObj> root = PrepareRoot(*branch);
        if (!ReadRepositoryObj(*root, true, nullptr, 0, true, nullptr, &buffer) ||
            (withEvents && !eventsReadable(*root))) {
            LogNotReplaced(branch->m_strName);
            return false;
        }
        roots.push_back(std::move(root));
    }
    for (const std::unique_ptr<CRepositoryObj>& root : roots)
        if (!replace(*root))
            return false;
    return true;
}
