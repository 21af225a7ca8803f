// What the file lists of the repository cache share with the operations
// built on them (the filtered list, labels): the error text, the command
// that lets a user list a repository, path trimming, and the walk of the
// long listing, which the label call also runs under its own write lock.
#pragma once

#include "KRString.h"

#include <cstdint>

class CKRStringList;
class CRepositoryCache;
class CRepositoryCacheLock;
class CRepositoryObj;
class CSCMFileList;
class CSCMFileListObj;
class CSCMNewSecurity;
class CVKDateTime;

inline constexpr char GetSCMFileList_cszErrorText[] = "Unable to get file list from repository because ";

namespace filelists
{
// "View Repository List": the user may see the repository in lists.
constexpr unsigned int kViewRepositoryList = 43;

// path without the '/' and '\' characters at its start (when asked) and end.
CKRString TrimSeparators(const CKRString& path, bool leading);
// parent + "/" + name.
CKRString JoinPath(const CKRString& parent, const CKRString& name);

// What the long listing is asked for (the arguments of GetSCMFileList).
struct CFileListRequest
{
    const CKRString* fileName;
    bool recursive;
    const CKRStringList* users;
    bool checkedOutOnly;
    bool keepRepositoryEntries;
    bool repositoriesOnly;
    const CKRString* label;
    const CVKDateTime* date;
    unsigned int stateID;
    bool historicalRemoved;
    const CKRStringList* fallbackUsers;
    bool removedFilesOnly;
    bool removedItemsToo;
};

// A new repository entry (the caller owns it) for path: flag 0x4 when
// recursive, else without flag 0x2 when the user may see none of its
// sub-repositories.
CSCMFileListObj* NewRepositoryEntry(CRepositoryCache& cache, const CRepositoryObj& repository, const CKRString& path,
                                    uint32_t branchID, const CSCMNewSecurity& security, bool recursive);

// The long listing's walk over repository at path into list. With
// pauseLock it gives that holder's locks up for a second after every 5
// seconds held and takes the branch read lock again; without one it never
// lets go of what the caller holds.
int WalkFileList(CRepositoryCache& cache, const CRepositoryObj* repository, const CKRString& path,
                 const CFileListRequest& request, CSCMFileList& list, uint32_t branchID,
                 const CSCMNewSecurity& security, CRepositoryCacheLock* pauseLock);
}  // namespace filelists
