#include "LSRights.h"

#include "KRLogSink.h"
#include "KRString.h"

#include <cstring>

const char* const kNoAccess_CacheValue = "1,2,3";
const char* const kNoAccess_DiskValue = "1,2";
const char* const kManageUsers_CacheValue = "2,3";
const char* const kManageUsers_DiskValue = "2";
const char* const kRetrieveUsers_CacheValue = "1,2";
const char* const kRetrieveUsers_DiskValue = "3";

namespace
{

// Byte for byte, as a case-sensitive Compare would judge it; every value
// asked about is ASCII, so no temporary string is made (a directory read
// asks this for every user).
bool Is(const CKRString& rights, const char* value)
{
    return std::strcmp(rights.GetSafeStringPtr(), value) == 0;
}

// The two forms of each limited level, in one table for both conversions.
struct RightsLevel
{
    const char* cacheValue;
    const char* diskValue;
};

const RightsLevel kLevels[] = {
    {kNoAccess_CacheValue, kNoAccess_DiskValue},
    {kManageUsers_CacheValue, kManageUsers_DiskValue},
    {kRetrieveUsers_CacheValue, kRetrieveUsers_DiskValue},
};

} // namespace

bool LSCannotLogonToLSAdmin(const CKRString& rights)
{
    return Is(rights, kNoAccess_CacheValue);
}

bool LSCanManageUsersOnly(const CKRString& rights)
{
    return Is(rights, kManageUsers_CacheValue);
}

bool LSCanRetrieveGlobalUsers(const CKRString& rights)
{
    return Is(rights, kRetrieveUsers_CacheValue);
}

bool LSCanManageAllFunctions(const CKRString& rights)
{
    return rights.IsEmpty() || Is(rights, " ");
}

void LSSetCannotLogon(CKRString& rights)
{
    rights = kNoAccess_CacheValue;
}

void LSSetCanManageUsersOnly(CKRString& rights)
{
    rights = kManageUsers_CacheValue;
}

void LSSetCanRetrieveGlobalUsers(CKRString& rights)
{
    rights = kRetrieveUsers_CacheValue;
}

void LSSetCanManageAllFunctions(CKRString& rights)
{
    rights.FreeString();
}

namespace
{

// An empty value and a single blank both mean every function.
bool MeansAllFunctions(const CKRString& rights)
{
    return rights.IsEmpty() || Is(rights, " ");
}

// A value of no known form would read as every function; it becomes no
// access instead, and the level-3 line says so.
void UnknownRightsValue(const char* form, CKRString& out, const char* noAccess)
{
    CKRString text("An administration rights value of unknown form was found in the ");
    text += form;
    text += " form; the user is given no access to the administration.";
    LogMessage(3, text.GetSafeStringPtr(), 0, nullptr, nullptr);
    out = noAccess;
}

} // namespace

void LSConvertCacheValueToDiskValue(const CKRString& cacheValue, CKRString& diskValue)
{
    for (const RightsLevel& level : kLevels)
        if (Is(cacheValue, level.cacheValue))
        {
            diskValue = level.diskValue;
            return;
        }
    if (MeansAllFunctions(cacheValue))
        diskValue.FreeString();
    else
        UnknownRightsValue("in-memory", diskValue, kNoAccess_DiskValue);
}

bool LSIsStoredRightsValue(const CKRString& diskValue)
{
    for (const RightsLevel& level : kLevels)
        if (Is(diskValue, level.diskValue))
            return true;
    return diskValue.IsEmpty();
}

void LSConvertDiskValueToCacheValue(const CKRString& diskValue, CKRString& cacheValue)
{
    for (const RightsLevel& level : kLevels)
        if (Is(diskValue, level.diskValue))
        {
            cacheValue = level.cacheValue;
            return;
        }
    if (MeansAllFunctions(diskValue))
        cacheValue.FreeString();
    else
        UnknownRightsValue("stored", cacheValue, kNoAccess_CacheValue);
}
