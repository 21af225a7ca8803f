// What tells one state of a file on disk from another without reading it:
// device, inode, size, and modification and change times. A file replaced
// (a new inode), rewritten in place or grown shows another identity, so a
// reader may keep what it learnt from a file's bytes (the bytes
// themselves, their CRC) for as long as the identity stays the same. Used
// by the repository database's kept object file images and its writers'
// check that nobody changed a file since it was last read or written.
#pragma once

#include "KRString.h"

#include <cstdint>

struct RepositoryFileIdentity
{
    uint64_t device = 0, inode = 0, size = 0;
    int64_t modifiedSeconds = 0, modifiedNanoseconds = 0, changedSeconds = 0, changedNanoseconds = 0;
    bool operator==(const RepositoryFileIdentity&) const = default;

    // The identity of the regular file at path now (symbolic links
    // followed); false when there is none.
    static bool Of(const CKRString& path, RepositoryFileIdentity& identity);
};
