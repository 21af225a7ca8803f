// CXbDiskFile: one file of the xBase kit on disk, a CKRFile (so every write,
// sync, rename and open for writing passes the file fault seam) with the
// positional reads and writes, truncation and locks the kit needs. The kit
// never opens a file through a symbolic link: every open refuses one.
// Beside it the path helpers of the kit and its one call of the system's
// replace-a-file routine (xb::ReplaceFile), through which create and index
// rebuild swap finished files in.
#pragma once

#include "KRFile.h"

#include <cstdint>
#include <string>
#include <vector>

class CXbDiskFile : public CKRFile
{
public:
    CXbDiskFile();

    // Opens an existing regular file read-only or read-write (no creation).
    bool OpenExisting(const std::string& path, bool writable);
    // Opens read-write, creating an empty file when there is none; the
    // contents of an existing file are kept.
    bool OpenOrCreate(const std::string& path);
    // Creates a new file read-write; false when the name is taken.
    bool CreateNew(const std::string& path);
    // Exactly length bytes at offset; false on a short read or an error.
    bool ReadAt(uint64_t offset, void* out, uint32_t length);
    bool WriteAt(uint64_t offset, const void* data, uint32_t length);
    // Cuts or extends the file to length bytes (counted as a write).
    bool Truncate(uint64_t length);
    // fdatasync: the bytes and the length reach the disk.
    bool Sync();
    // The file's length from fstat; 0 when closed.
    uint64_t Size() const;
    // A non-blocking exclusive lock over the whole file, held until close.
    bool LockExclusive();
    // The open file's permission bits; 0 when closed.
    unsigned int Mode() const;
    // Gives the open file these permission bits.
    bool SetMode(unsigned int mode);
    // False once the file has no name left (it was removed while open).
    bool IsLinked() const;
    std::string Path() const { return m_fileName.GetSafeStringPtr(); }
    std::string Error() const { return m_errorText.GetSafeStringPtr(); }
};

namespace xb {

// Both look at the name itself: a symbolic link exists, and is no regular
// file whatever it points at.
bool PathExists(const std::string& path);
bool IsRegularFile(const std::string& path);
bool IsSymbolicLink(const std::string& path);
// The names in a directory (without "." and ".."); empty when it cannot be
// read.
std::vector<std::string> NamesIn(const std::string& directory);
// Everything before the last '/' ("." when there is none).
std::string DirectoryOf(const std::string& path);
std::string BaseName(const std::string& path);
// The file name without its extension.
std::string Stem(const std::string& path);
// The path with its extension (after the last '.' of the file name)
// replaced by ext, or ext appended when there is none; ext has no dot.
std::string WithExtension(const std::string& path, const char* ext);
// The way from an absolute directory to an absolute path ("name",
// "../other/name"), so that files naming each other stay found when their
// folder moves; ResolvePath takes such a way (or an absolute path) from a
// directory back to a path.
std::string RelativePath(const std::string& fromDirectory, const std::string& path);
std::string ResolvePath(const std::string& directory, const std::string& way);
// Both names lead to the same file (not through a symbolic link).
bool SameFile(const std::string& a, const std::string& b);
// Makes created and removed directory entries durable.
bool SyncDirectoryOf(const std::string& path);
bool RemoveFile(const std::string& path);
// The kit's one way of replacing a file's whole contents: the system's
// replace-a-file routine (temporary sibling, sync, rename, directory sync,
// mode and owner kept; a new file is made 0600). With setAside, the old file first gets that second
// name (a hard link, or a synced copy where none can be made), so it stays
// whole beside the new one; an older file of that name is replaced only
// once the new content stands. On failure the old file and the older
// set-aside one are untouched and error holds the reason.
bool ReplaceFile(const std::string& path, const std::string& bytes, std::string& error,
                 const std::string& setAside = std::string());
// The temporaries the replace routine names after path ("path.~XXXXXX");
// a crash between its steps can leave one behind.
bool IsReplaceTemporaryOf(const std::string& name, const std::string& fileName);
// Finishes what a replacement of path with setAside that a crash cut short
// left of the set-aside file (CKRFile::FinishCutSavepoint); false when
// something is left that could not be finished.
bool FinishCutSetAside(const std::string& path, const std::string& setAside);

}  // namespace xb
