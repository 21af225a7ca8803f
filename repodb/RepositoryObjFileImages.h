// The stored bytes of repository object files as one pass read them, kept
// for a later step of the same pass that reads the same files again (the
// analyzer's cross-check of archive directories), so that each file is
// read from disk once per run.
//
// An image is kept only for a file read whole, in the current version,
// without damage, and is handed out only while the file on disk is still
// the one that was read: same device, inode, size, modification and change
// time. A file rewritten, replaced or removed since is read from disk again.
#pragma once

#include "KRString.h"
#include "RepositoryFileIdentity.h"

#include <string>
#include <unordered_map>
#include <vector>

class CRepositoryObjFileImages
{
public:
    // Keeps image (the whole file's bytes) for path, with the identity the
    // file has now; nothing is kept when the file's size is not the
    // image's.
    void Keep(const CKRString& path, std::vector<unsigned char> image);
    // The image kept for path while the file is unchanged; null otherwise.
    const std::vector<unsigned char>* Find(const CKRString& path) const;
    void Clear() { m_images.clear(); }

private:
    struct Entry
    {
        RepositoryFileIdentity identity;
        std::vector<unsigned char> image;
    };
    std::unordered_map<std::string, Entry> m_images;  // by path as read
};
