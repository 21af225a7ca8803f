// The administration rights string of a user-directory user: how far the
// user may use the directory's administration (not at all, users only, the
// global user list only, or everything). CVKUser holds the in-memory form,
// which lists what is denied (1 managing users, 2 the other administration
// functions, 3 retrieving the global user list); the user table stores a
// different encoding in its "CommDenied" column. These functions test, set
// and convert the two forms; every comparison is exact.
#pragma once

class CKRString;

// In-memory ("cache") and stored ("disk") forms of the three limited levels.
extern const char* const kNoAccess_CacheValue;       // "1,2,3"
extern const char* const kNoAccess_DiskValue;        // "1,2"
extern const char* const kManageUsers_CacheValue;    // "2,3"
extern const char* const kManageUsers_DiskValue;     // "2"
extern const char* const kRetrieveUsers_CacheValue;  // "1,2"
extern const char* const kRetrieveUsers_DiskValue;   // "3"

// Tests of the in-memory form.
bool LSCannotLogonToLSAdmin(const CKRString& rights);
bool LSCanManageUsersOnly(const CKRString& rights);
bool LSCanRetrieveGlobalUsers(const CKRString& rights);
// True for the empty string and for a single blank.
bool LSCanManageAllFunctions(const CKRString& rights);

// Set the in-memory form of a level; the last one empties the string.
void LSSetCannotLogon(CKRString& rights);
void LSSetCanManageUsersOnly(CKRString& rights);
void LSSetCanRetrieveGlobalUsers(CKRString& rights);
void LSSetCanManageAllFunctions(CKRString& rights);

// Whether a stored ("disk") value is one the writer stores: empty (all
// functions) or the stored form of one of the three limited levels.
bool LSIsStoredRightsValue(const CKRString& diskValue);

// Convert between the two forms. Empty or a single blank converts to empty
// (all functions); any other value that is none of the three known ones
// converts to no access, with a level-3 log line.
void LSConvertCacheValueToDiskValue(const CKRString& cacheValue, CKRString& diskValue);
void LSConvertDiskValueToCacheValue(const CKRString& diskValue, CKRString& cacheValue);
