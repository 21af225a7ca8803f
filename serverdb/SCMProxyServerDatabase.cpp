#include "SCMProxyServerDatabase.h"

#include "KRFileSystem.h"
#include "SCMServerDatabase.h"

void CSCMProxyServerDatabase::GetDbFilenameWithPath(CKRString& out, const CKRString& directory,
                                                    const CKRString& fileName)
{
    CSCMServerDatabase::GetDbFilenameWithPath(out, directory, fileName);
}

signed char CSCMProxyServerDatabase::GetDBFileVersion(const CKRString& path)
{
    return CSCMServerDatabase::GetDBFileVersion(path);
}

bool CSCMProxyServerDatabase::GetServerDBInfoForDirectory(const CKRString& directory, int& format)
{
    CKRString path;
    GetDbFilenameWithPath(path, directory, CKRString(cszProxyOptionsFileName));
    if (!kr_access(path, 'f', nullptr))
        return false;
    const signed char version = GetDBFileVersion(path);
    if (version == kCurrentProxyOptionsVersion)
        format = 0;
    else if (version < 0)
        format = 1;
    else
        format = -1;
    return true;
}
