// Wildcard expansion of the chosen paths of a rebase or a promote.
#include "RepositoryCacheRebasePromotePaths.h"

#include "RepositoryCacheFileLists.h"
#include "RepositoryCacheFrame.h"

#include "KRStringList.h"
#include "RepositoryCache.h"
#include "RepositoryObj.h"
#include "SCMFileList.h"
#include "VKDateTime.h"

#include <string>

using namespace filelists;

// Appends to what paths already holds, so a caller can expand several paths into one vector. A
// literal path gives one entry, and a pattern gives one per matched file.
int ExpandRebasePromotePaths(CRepositoryCache& cache, uint32_t branchID, const CKRString& path, bool recursive,
                             const CSCMNewSecurity& security, std::vector<CKRString>& paths)
{
    const std::string text(path.GetSafeStringPtr());
    const size_t slash = text.find_last_of('/');
    const CKRString name(slash == std::string::npos ? text.c_str() : text.c_str() + slash + 1);
    // Wildcards count in the last component alone. A path without them is passed on unchecked, so
    // one that does not exist also returns kOK.
    if (name.Find(CKRString("*")) < 0 && name.Find(CKRString("?")) < 0) {
        paths.push_back(path);
        return cachestatus::kOK;
    }
    const CKRString directory(slash == std::string::npos ? "" : text.substr(0, slash).c_str());
    const CRepositoryObj* repository = cache.FindRepositoryObj(TrimSeparators(directory, true), branchID);
    if (repository == nullptr || repository->m_bMarkedForDeletion != 0)
        return cachestatus::kInvalidRepository;
    CKRString canonical;
    repository->BuildRepositoryPathString(canonical, false);
    const CKRStringList none;
    const CKRString noLabel;
    const CVKDateTime noDate;
    // The request holds the addresses of the locals above, which must stay alive until the walk
    // has returned.
    const CFileListRequest request{&name,    recursive, &none, false, false, false, &noLabel,
                                   &noDate, 0,         false, &none, false, false};
    CSCMFileList list;
    list.m_bCaseSensitive = cache.m_bCaseSensitiveNames;
    // A failed walk returns before anything is appended, so paths then stays as the caller gave
    // it.
    if (const int status = WalkFileList(cache, repository, canonical, request, list, branchID, security, nullptr))
        return status;
    bool matched = false;
    for (unsigned int i = 1; i <= list.GetCount(); ++i)
        if (const CSCMFileListObj* entry = list.FetchSCMFileListObjAt(i); entry != nullptr && entry->IsFile()) {
            paths.push_back(JoinPath(entry->m_strPath, entry->m_strName));
            matched = true;
        }
    return matched ? cachestatus::kOK : cachestatus::kNotFound;
}
