#include "XbDiskFile.h"

#include "XbBytes.h"

#include "KRFileFaults.h"
#include "KRFileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

CKRString ToKRString(const std::string& text)
{
    return CKRString(CKRString::kConstructUTF8, text.data(), static_cast<unsigned int>(text.size()));
}

}  // namespace

CXbDiskFile::CXbDiskFile() : CKRFile(CKRString()) {}

bool CXbDiskFile::OpenExisting(const std::string& path, bool writable)
{
    Close();
    m_fileName = ToKRString(path);
    return writable ? OpenReadWrite() : OpenReadOnly();
}

bool CXbDiskFile::OpenOrCreate(const std::string& path)
{
    Close();
    m_fileName = ToKRString(path);
    return OpenWithFlags(O_RDWR | O_CREAT);
}

bool CXbDiskFile::ReadAt(uint64_t offset, void* out, uint32_t length)
{
    if (offset + length > xb::kMaxFileLength + 1 || !SeekTo(static_cast<unsigned int>(offset)))
        return false;
    auto* bytes = static_cast<char*>(out);
    uint32_t done = 0;
    while (done < length) {
        const int got = Read(bytes + done, length - done);
        if (got <= 0)
            return false;
        done += static_cast<uint32_t>(got);
    }
    return true;
}

bool CXbDiskFile::WriteAt(uint64_t offset, const void* data, uint32_t length)
{
    if (offset + length > xb::kMaxFileLength || !SeekTo(static_cast<unsigned int>(offset)))
        return false;
    return Write(data, length) == static_cast<int>(length);
}

bool CXbDiskFile::Truncate(uint64_t length)
{
    return length <= xb::kMaxFileLength && SetLength(static_cast<unsigned int>(length));
}

bool CXbDiskFile::Sync()
{
    return Flush() == 0;
}

uint64_t CXbDiskFile::Size() const
{
    struct stat st {};
    if (m_fd == kClosed || ::fstat(m_fd, &st) != 0)
        return 0;
    return static_cast<uint64_t>(st.st_size);
}

bool CXbDiskFile::LockExclusive()
{
    if (!IsOpen())
        return false;
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    lock.l_pid = 0;
    return ::fcntl(m_fd, F_OFD_SETLK, &lock) == 0;
}

namespace xb {

bool PathExists(const std::string& path)
{
    struct stat st {};
    return kr_stat(ToKRString(path), &st) == 0;
}

bool IsRegularFile(const std::string& path)
{
    struct stat st {};
    return kr_stat(ToKRString(path), &st) == 0 && S_ISREG(st.st_mode);
}

std::string DirectoryOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string BaseName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string WithExtension(const std::string& path, const char* ext)
{
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return (hasExtension ? path.substr(0, dot) : path) + "." + ext;
}

bool SyncDirectoryOf(const std::string& path)
{
    // CKRFile opens regular files only; a directory is synced through its
    // own descriptor, past the same fault seam.
    const std::string directory = DirectoryOf(path);
    if (CKRFileFaults::ShouldFail(CKRFileFaults::kSync, directory.c_str()))
        return false;
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

bool RemoveFile(const std::string& path)
{
    CKRFile file(ToKRString(path));
    return file.Remove() || errno == ENOENT;
}

bool ReplaceFile(const std::string& path, const std::string& bytes, std::string& error)
{
    CKRString reason;
    const bool ok = CKRFile::ReplaceContentsSafely(ToKRString(path), bytes.data(),
                                                   static_cast<unsigned int>(bytes.size()), reason);
    if (!ok)
        error = reason.GetSafeStringPtr();
    return ok;
}

}  // namespace xb
