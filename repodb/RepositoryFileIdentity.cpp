/*
 * Takes every field of a file's identity from one stat call, without opening the file.
 */
#include "RepositoryFileIdentity.h"

#include <sys/stat.h>

bool RepositoryFileIdentity::Of(const CKRString& path, RepositoryFileIdentity& identity)
{
    struct stat status {};
    // On false, identity keeps what the caller had in it.
    if (::stat(path.GetSafeStringPtr(), &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    identity.device = static_cast<uint64_t>(status.st_dev);
    identity.inode = static_cast<uint64_t>(status.st_ino);
    identity.size = static_cast<uint64_t>(status.st_size);
    identity.modifiedSeconds = status.st_mtim.tv_sec;
    identity.modifiedNanoseconds = status.st_mtim.tv_nsec;
    // Setting the modification time back after a same-size rewrite still moves the change time.
    identity.changedSeconds = status.st_ctim.tv_sec;
    identity.changedNanoseconds = status.st_ctim.tv_nsec;
    return true;
}
