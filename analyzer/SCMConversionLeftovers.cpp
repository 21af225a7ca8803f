/*
 * Builds each path a conversion may have used below the server directory, tests it and collects
 * the ones that exist. The two journals come first, then the copy in each numbered folder. Nothing
 * is opened, changed or removed.
 */
#include "SCMConversionLeftovers.h"

#include "SCMServerDatabase.h"

#include <sys/stat.h>

#include <utility>

namespace scmconversion {

namespace {

CKRString PathIn(const CKRString& directory, const CKRString& name)
{
    CKRString path;
    CSCMServerDatabase::GetDbFilenameWithPath(path, directory, name);
    return path;
}

bool IsThere(const CKRString& path)
{
    // lstat looks at the name itself, so even a link whose target is gone counts; a path that
    // cannot be examined counts as absent.
    struct stat status {};
    return ::lstat(path.GetSafeStringPtr(), &status) == 0;
}

}  // namespace

std::vector<Leftover> FindConversionLeftovers(const CKRString& serverDir)
{
    std::vector<Leftover> found;
    const std::pair<const char*, const char*> journals[] = {
        {cszInstallJournalFile, "the journal of a conversion's installation of its tables"},
        {cszRunJournalFile, "the journal of a conversion run"},
    };
    for (const auto& [name, what] : journals) {
        CKRString path = PathIn(serverDir, CKRString(name));
        if (IsThere(path))
            found.push_back({path, what});
    }
    // n = 0 gives "temp" and n = 7 gives "temp7"; a missing folder does not end the search.
    for (int n = 0; n <= kMostNumberedFolders; ++n) {
        CKRString folder("temp");
        if (n > 0)
            folder += n;
        CKRString copy = PathIn(PathIn(serverDir, folder), CKRString(cszUserDirectoryCopy));
        if (IsThere(copy))
            found.push_back({copy, "a copy of a user directory's tables, logins and passwords among them, that a "
                                   "conversion kept to undo its changes"});
    }
    return found;
}

}  // namespace scmconversion
