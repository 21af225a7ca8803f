/*
 * Stores whole file images by path and compares the file's identity on disk both when an image is
 * kept and when it is looked up.
 */
#include "RepositoryObjFileImages.h"

void CRepositoryObjFileImages::Keep(const CKRString& path, std::vector<unsigned char> image)
{
    RepositoryFileIdentity identity;
    const std::string key(path.GetSafeStringPtr(), path.GetLength());
    if (!RepositoryFileIdentity::Of(path, identity) || identity.size != image.size()) {
        // An image kept earlier for this path goes too.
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
    RepositoryFileIdentity now;
    if (!RepositoryFileIdentity::Of(path, now) || !(now == found->second.identity))
        return nullptr;
    // The pointer leads into the map: it lasts until Keep is called again for this path or Clear
    // runs.
    return &found->second.image;
}
