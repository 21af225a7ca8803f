#include "RepositoryObjFileImages.h"

#include <sys/stat.h>

bool CRepositoryObjFileImages::IdentityOf(const CKRString& path, Identity& identity)
{
    struct stat status {};
    if (::stat(path.GetSafeStringPtr(), &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    identity.device = static_cast<uint64_t>(status.st_dev);
    identity.inode = static_cast<uint64_t>(status.st_ino);
    identity.size = static_cast<uint64_t>(status.st_size);
    identity.modifiedSeconds = status.st_mtim.tv_sec;
    identity.modifiedNanoseconds = status.st_mtim.tv_nsec;
    identity.changedSeconds = status.st_ctim.tv_sec;
    identity.changedNanoseconds = status.st_ctim.tv_nsec;
    return true;
}

void CRepositoryObjFileImages::Keep(const CKRString& path, std::vector<unsigned char> image)
{
    Identity identity;
    const std::string key(path.GetSafeStringPtr(), path.GetLength());
    if (!IdentityOf(path, identity) || identity.size != image.size()) {
        m_images.erase(key);
        return;
    }
    m_images[key] = Entry{identity, std::move(image)};
}

const std::vector<unsigned char>* CRepositoryObjFileImages::Find(const CKRString& path) const
{
    const auto found = m_images.find(std::string(path.GetSafeStringPtr(), path.GetLength()));
    if (found == m_images.end())
        return nullptr;
    Identity now;
    if (!IdentityOf(path, now) || !(now == found->second.identity))
        return nullptr;
    return &found->second.image;
}
