/*
 * Gathers two sets from each branch tree given to Collect: the versions that a promote made or a
 * rollback undid, and the child versions whose alternate version came from a promote. Findings
 * then joins them by parent branch, archive file and revision. Nothing is judged while collecting,
 * so trees may arrive in any order, but Findings is complete only once both child and parent have
 * been collected.
 */
#include "SCMAnalyzerPromoteMarks.h"

#include "RepositoryFile.h"
#include "RepositoryObj.h"
#include "SCMVersionInfo.h"

namespace {

constexpr unsigned int kRolledBack = 1;
constexpr unsigned int kPromotedHere = 2;

std::string Text(const CKRString& text)
{
    return std::string(text.GetSafeStringPtr(), text.GetLength());
}

std::string VersionKey(uint32_t branchID, const std::string& fileKey, const std::string& revision)
{
    return std::to_string(branchID) + "/" + fileKey + "/" + revision;
}

}  // namespace

void CPromoteMarkCheck::Collect(uint32_t branchID, uint32_t parentID, const CRepositoryObj& root)
{
    CollectRepository(branchID, parentID, root, Text(root.m_name), 0);
}

void CPromoteMarkCheck::CollectRepository(uint32_t branchID, uint32_t parentID, const CRepositoryObj& repository,
                                          const std::string& path, unsigned int depth)
{
    // The root is depth 0, so levels 0 through kMaxTreeDepth are read and deeper ones are silently
    // left out.
    if (depth > CRepositoryObj::kMaxTreeDepth)
        return;
    for (unsigned int i = 1; i <= repository.m_files.GetCount(); ++i) {
        const CRepositoryFile* file = repository.m_files.FetchRepositoryFileAt(i);
        // A link's versions are its base's.
        if (file == nullptr || (file->m_nFlags & CRepositoryFile::kShare) != 0)
            continue;
        // Built from archive names, not the path, so a file still matches its parent's copy when
        // the two branches name or place it differently.
        const std::string fileKey = Text(repository.m_archiveBaseName) + "/" + Text(file->GetArchiveName());
        for (unsigned int v = 1; v <= file->m_versions.GetCount(); ++v) {
            const CSCMVersionInfo* version = file->m_versions.FetchSCMVersionInfoAt(v);
            if (version == nullptr)
                continue;
            if (!version->m_internalVersion.IsEmpty()) {
                unsigned int kind = 0;
                // Rolled back is tested first: a version carrying both flags must not also count
                // as a live promote.
                if (version->HasFlags(CSCMVersionInfo::kRolledBack))
                    kind = kRolledBack;
                else if (version->HasFlags(CSCMVersionInfo::kPromoted))
                    kind = kPromotedHere;
                if (kind != 0)
                    m_versions[VersionKey(branchID, fileKey, Text(version->m_internalVersion))] |= kind;
            }
            // The base branch has no parent to have promoted into.
            if (branchID != parentID && !version->m_altVersion.IsEmpty() &&
                version->HasFlags(CSCMVersionInfo::kAltFromPromote2 | CSCMVersionInfo::kAltFromPromote4))
                m_marks.push_back(Mark{fileKey, Finding{branchID, parentID, path + "/" + Text(file->m_name),
                                                        version->m_nLocalVersion, Text(version->m_altVersion)}});
        }
    }
    for (unsigned int i = 1; i <= repository.m_subRepositories.GetCount(); ++i)
        if (const CRepositoryObj* sub = repository.m_subRepositories.FetchRepositoryObjAt(i))
            CollectRepository(branchID, parentID, *sub, path + "/" + Text(sub->m_name), depth + 1);
}

std::vector<CPromoteMarkCheck::Finding> CPromoteMarkCheck::Findings() const
{
    std::vector<Finding> findings;
    for (const Mark& mark : m_marks) {
        const auto found = m_versions.find(VersionKey(mark.finding.parentID, mark.fileKey, mark.finding.revision));
        // Equality, not a bit test: a revision rolled back in one version and promoted again in
        // another holds 1 | 2 = 3 and is passed over, as is a revision with no entry.
        if (found != m_versions.end() && found->second == kRolledBack)
            findings.push_back(mark.finding);
    }
    return findings;
}
