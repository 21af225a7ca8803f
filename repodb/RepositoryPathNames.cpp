/*
 * Joins and checks path text for the mainline files, building each result on a copy so the
 * arguments stay unchanged.
 */
#include "RepositoryPathNames.h"

namespace repodbpaths
{
CKRString JoinPath(const CKRString& dir, const CKRString& name)
{
    if (dir.IsEmpty())
        return name;  // a name in the current directory, never one at the root
    CKRString path(dir);
    if (path[path.GetLength() - 1] != '/')
        path += '/';
    path += name;
    return path;
}

bool IsPlainPathComponent(const CKRString& name)
{
    if (name.IsEmpty() || name.Compare(".") == 0 || name.Compare("..") == 0)
        return false;
    const char* bytes = name.GetSafeStringPtr();
    // Goes by the length rather than stopping at the first zero byte, so a name with a zero byte
    // inside is refused too.
    for (unsigned int i = 0; i < name.GetLength(); ++i)
        if (bytes[i] == '/' || bytes[i] == '\0')
            return false;
    return true;
}

CKRString Concat(const CKRString& text, const char* suffix)
{
    CKRString out(text);
    out += suffix;
    return out;
}
}  // namespace repodbpaths
