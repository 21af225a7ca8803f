// The fixed settings of the time-sliced listing through a saved filter
// (CRepositoryCache::GetFilteredSCMFileList), filled once per call and
// handed unchanged down its walk (FilterOnRepository).
#pragma once

#include <cstdint>

class CKRString;
class CSCMNewSecurity;

struct StructFilterOnRepository
{
    uint32_t branchID = 0;
    bool noFiles = false;                        // no file entries
    bool recursive = false;                      // walk the sub-repositories
    const CKRString* user = nullptr;             // whose check-out file entries show
    bool repositoryEntries = false;              // list sub-repository entries
    const CSCMNewSecurity* security = nullptr;   // the caller's
    bool flush = false;                          // hand entries on at each heartbeat
    uint32_t timeBudget = 0;                     // seconds a slice may take; 0 none
    uint32_t heartbeatInterval = 0;              // seconds between heartbeats; 0 none
};
