// CXbDiskFile: one file of the xBase kit on disk, a CKRFile (so every write,
// sync, rename and open for writing passes the file fault seam) with the
// positional reads and writes, truncation and exclusive lock the kit needs.
// Beside it the path helpers of the kit and its one call of the system's
// replace-a-file routine (XbReplaceFile), through which create, pack, memo
// compress and index rebuild swap finished files in.
#pragma once

#include "KRFile.h"

#include <cstdint>
#include <string>

class CXbDiskFile : public CKRFile
{
public:
    CXbDiskFile();

    // Opens an existing file read-only or read-write (no creation).
    bool OpenExisting(const std::string& path, bool writable);
    // Opens read-write, creating an empty file when there is none; the
    // contents of an existing file are kept.
    bool OpenOrCreate(const std::string& path);
    // Exactly length bytes at offset; false on a short read or an error.
    bool ReadAt(uint64_t offset, void* out, uint32_t length);
    bool WriteAt(uint64_t offset, const void* data, uint32_t length);
    // Cuts or extends the file to length bytes (counted as a write).
    bool Truncate(uint64_t length);
    bool Sync();
    // The file's length from fstat; 0 when closed.
    uint64_t Size() const;
    // A non-blocking exclusive lock over the whole file, held until close.
    bool LockExclusive();
    std::string Path() const { return m_fileName.GetSafeStringPtr(); }
    std::string Error() const { return m_errorText.GetSafeStringPtr(); }
};

namespace xb {

bool PathExists(const std::string& path);
bool IsRegularFile(const std::string& path);
// Everything before the last '/' ("." when there is none).
std::string DirectoryOf(const std::string& path);
std::string BaseName(const std::string& path);
// The path with its extension (after the last '.' of the file name)
// replaced by ext, or ext appended when there is none; ext has no dot.
std::string WithExtension(const std::string& path, const char* ext);
// Makes created and removed directory entries durable.
bool SyncDirectoryOf(const std::string& path);
bool RemoveFile(const std::string& path);
// The kit's one way of replacing a file's whole contents: the system's
// replace-a-file routine (temporary sibling, sync, rename, directory sync,
// mode and owner kept). On failure the old file is untouched and error
// holds the reason.
bool ReplaceFile(const std::string& path, const std::string& bytes, std::string& error);

}  // namespace xb
