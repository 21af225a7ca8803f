// The archive's history of a file's revisions, read through an archive
// object manager, for the file histories of the cache.
#include "RepositoryCache.h"

#include "RepositoryFile.h"
#include "SCMEventList.h"

bool CRepositoryCache::HandleArchiveMgrInheritedEvents(CRepositoryFile* file, const CKRString&, CSCMEventList&)
{
    return file != nullptr;
}

void CRepositoryCache::AppendArchiveHistoryOfEveryVersion(const CRepositoryFile&, CSCMEventList&) {}
