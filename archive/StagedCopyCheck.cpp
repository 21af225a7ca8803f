#include "StagedCopyCheck.h"

#include "ArchiveLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>

namespace archivejournal {

namespace {

// The open descriptor of a staged copy, closed with it.
class CStagedDescriptor
{
public:
    explicit CStagedDescriptor(const CKRString& path)
        : m_fd(::open(path.GetSafeStringPtr(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC))
    {
    }
    ~CStagedDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    CStagedDescriptor(const CStagedDescriptor&) = delete;
    CStagedDescriptor& operator=(const CStagedDescriptor&) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;  // -1 when the open failed (errno tells why)
};

// Whether the open copy's names are its own: one, or two when the other is
// live, the file it goes over.
bool NamesAreItsOwn(const struct stat& status, const CKRString& live)
{
    if (status.st_nlink == 1)
        return true;
    struct stat target {};
    return status.st_nlink == 2 && !live.IsEmpty() && ::lstat(live.GetSafeStringPtr(), &target) == 0 &&
           target.st_dev == status.st_dev && target.st_ino == status.st_ino;
}

// Reads the copy at path: its length and CRC-32, and its bytes when keep
// is given. eGone when nothing is there; eFailed (why set) when it is no
// regular file with names of its own (live: NamesAreItsOwn) or cannot be
// read.
ECopyCheck ReadStagedCopy(const CKRString& path, const CKRString& live, SStagedSum& sum, std::string* keep,
                          std::string& why)
{
    const CStagedDescriptor file(path);
    if (file.Get() < 0) {
        if (errno == ENOENT)
            return ECopyCheck::eGone;
        why = errno == ELOOP ? "is a symbolic link" : ArchiveErrorText(errno);
        return ECopyCheck::eFailed;
    }
    // What was opened is judged, not what the name shows now.
    struct stat status {};
    if (::fstat(file.Get(), &status) != 0) {
        why = ArchiveErrorText(errno);
        return ECopyCheck::eFailed;
    }
    if (!S_ISREG(status.st_mode)) {
        why = "is not a regular file";
        return ECopyCheck::eFailed;
    }
    if (!NamesAreItsOwn(status, live)) {
        why = "has another name (a hard link)";
        return ECopyCheck::eFailed;
    }
    if (static_cast<uint64_t>(status.st_size) > UINT32_MAX) {
        why = "is larger than a staged copy can be";
        return ECopyCheck::eFailed;
    }
    if (keep != nullptr)
        keep->clear();
    uLong crc = crc32(0L, Z_NULL, 0);
    uint64_t length = 0;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(file.Get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            why = ArchiveErrorText(errno);
            return ECopyCheck::eFailed;
        }
        if (got == 0)
            break;
        length += static_cast<uint64_t>(got);
        if (length > UINT32_MAX) {
            why = "is larger than a staged copy can be";
            return ECopyCheck::eFailed;
        }
        crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer), static_cast<uInt>(got));
        if (keep != nullptr)
            keep->append(buffer, static_cast<size_t>(got));
    }
    sum.length = static_cast<uint32_t>(length);
    sum.crc = static_cast<uint32_t>(crc);
    return ECopyCheck::eSound;
}

}  // namespace

bool SumStagedCopy(const CKRString& path, SStagedSum& sum, std::string& why)
{
    switch (ReadStagedCopy(path, CKRString(), sum, nullptr, why)) {
    case ECopyCheck::eSound:
        return true;
    case ECopyCheck::eGone:
        why = "is missing";
        break;
    case ECopyCheck::eFailed:
        break;
    }
    return false;
}

ECopyCheck CheckStagedCopy(const SStagedCopy& copy, std::string& why)
{
    SStagedSum found;
    std::string bytes;
    const bool wantBytes = !copy.hasSum && copy.readsWhole;
    const ECopyCheck read = ReadStagedCopy(copy.staged, copy.live, found, wantBytes ? &bytes : nullptr, why);
    if (read != ECopyCheck::eSound)
        return read;
    if (copy.ready && !copy.ready(why))
        return ECopyCheck::eFailed;
    if (copy.hasSum) {
        if (found.length != copy.sum.length) {
            why = "does not hold the length that was staged";
            return ECopyCheck::eFailed;
        }
        if (found.crc != copy.sum.crc) {
            why = "does not hold the bytes that were staged (CRC)";
            return ECopyCheck::eFailed;
        }
        return ECopyCheck::eSound;
    }
    if (wantBytes && !copy.readsWhole(bytes)) {
        why = "does not read whole as the file it replaces";
        return ECopyCheck::eFailed;
    }
    return ECopyCheck::eSound;
}

bool PlaceCheckedCopies(const std::vector<SStagedCopy>& copies, CKRString& failed, std::string& why)
{
    failed.Empty();
    why.clear();
    for (const SStagedCopy& copy : copies) {
        if (CheckStagedCopy(copy, why) == ECopyCheck::eFailed) {
            failed = copy.staged;
            return false;
        }
    }
    bool placed = true;
    for (const SStagedCopy& copy : copies) {
        struct stat status {};
        if (::lstat(copy.staged.GetSafeStringPtr(), &status) != 0 && errno == ENOENT)
            continue;  // put in place already
        placed = copy.place() && placed;
    }
    return placed;
}

}  // namespace archivejournal
