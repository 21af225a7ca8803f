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

// The length and CRC-32 of what the open descriptor fd reads from its
// start; false with the reason in why when it cannot be read or is longer
// than a recorded length can say.
bool SumOpenFile(int fd, SStagedSum& sum, std::string& why)
{
    uLong crc = crc32(0L, Z_NULL, 0);
    uint64_t length = 0;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            why = ArchiveErrorText(errno);
            return false;
        }
        if (got == 0)
            break;
        length += static_cast<uint64_t>(got);
        if (length > UINT32_MAX) {
            why = "is larger than a staged copy can be";
            return false;
        }
        crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer), static_cast<uInt>(got));
    }
    sum.length = static_cast<uint32_t>(length);
    sum.crc = static_cast<uint32_t>(crc);
    return true;
}

// What ReadStagedCopy found at a copy's path.
enum class ERead
{
    eRead,     // a regular file of its own, measured
    eMissing,  // nothing there
    eFailed,   // something else (why says what)
};

// Reads the copy at path: its length and CRC-32. eFailed (why set) when it
// is no regular file with names of its own (live: NamesAreItsOwn) or
// cannot be read.
ERead ReadStagedCopy(const CKRString& path, const CKRString& live, SStagedSum& sum, std::string& why)
{
    const CStagedDescriptor file(path);
    if (file.Get() < 0) {
        if (errno == ENOENT)
            return ERead::eMissing;
        why = errno == ELOOP ? "is a symbolic link" : ArchiveErrorText(errno);
        return ERead::eFailed;
    }
    // What was opened is judged, not what the name shows now.
    struct stat status {};
    if (::fstat(file.Get(), &status) != 0) {
        why = ArchiveErrorText(errno);
        return ERead::eFailed;
    }
    if (!S_ISREG(status.st_mode)) {
        why = "is not a regular file";
        return ERead::eFailed;
    }
    if (!NamesAreItsOwn(status, live)) {
        why = "has another name (a hard link)";
        return ERead::eFailed;
    }
    if (static_cast<uint64_t>(status.st_size) > UINT32_MAX) {
        why = "is larger than a staged copy can be";
        return ERead::eFailed;
    }
    return SumOpenFile(file.Get(), sum, why) ? ERead::eRead : ERead::eFailed;
}

}  // namespace

bool SumStagedCopy(const CKRString& path, SStagedSum& sum, std::string& why)
{
    switch (ReadStagedCopy(path, CKRString(), sum, why)) {
    case ERead::eRead:
        return true;
    case ERead::eMissing:
        why = "is missing";
        break;
    case ERead::eFailed:
        break;
    }
    return false;
}

bool LiveFileHoldsSum(const CKRString& path, const SStagedSum& sum)
{
    // The live file's other names (a savepoint, a backup) do not matter
    // here: only what it holds.
    const CStagedDescriptor file(path);
    struct stat status {};
    if (file.Get() < 0 || ::fstat(file.Get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        static_cast<uint64_t>(status.st_size) != sum.length)
        return false;
    SStagedSum found;
    std::string why;
    return SumOpenFile(file.Get(), found, why) && found.length == sum.length && found.crc == sum.crc;
}

ECopyCheck CheckStagedCopy(const SStagedCopy& copy, std::string& why)
{
    SStagedSum found;
    switch (ReadStagedCopy(copy.staged, copy.live, found, why)) {
    case ERead::eRead:
        break;
    case ERead::eMissing:
        // Put in place by an earlier roll forward only when the live file
        // shows it: a copy removed by hand or lost is not taken for placed.
        if (copy.placedInLive ? copy.placedInLive() : LiveFileHoldsSum(copy.live, copy.sum))
            return ECopyCheck::ePlaced;
        why = "is gone, and the file it goes over does not hold what was staged";
        return ECopyCheck::eFailed;
    case ERead::eFailed:
        return ECopyCheck::eFailed;
    }
    if (copy.ready && !copy.ready(why))
        return ECopyCheck::eFailed;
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

bool PlaceCheckedCopies(const std::vector<SStagedCopy>& copies, CKRString& failed, std::string& why)
{
    failed.Empty();
    why.clear();
    std::vector<bool> staged;
    staged.reserve(copies.size());
    for (const SStagedCopy& copy : copies) {
        const ECopyCheck check = CheckStagedCopy(copy, why);
        if (check == ECopyCheck::eFailed) {
            failed = copy.staged;
            return false;
        }
        staged.push_back(check == ECopyCheck::eSound);
    }
    bool placed = true;
    for (size_t i = 0; i < copies.size(); ++i) {
        if (staged[i])
            placed = copies[i].place() && placed;
    }
    return placed;
}

}  // namespace archivejournal
