/*
 * Ties a write lock to one open descriptor: m_fd is set only once the lock is held, and closing it
 * gives the lock up.
 */
#include "SCMDatabaseLockFile.h"

#include "KRFileSystem.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {
constexpr off_t kLockedLength = 1000000000;
}

CSCMDatabaseLockFile::~CSCMDatabaseLockFile()
{
    Close();
}

bool CSCMDatabaseLockFile::OpenExclusive(const CKRString& path)
{
    Close();
    m_bHeldElsewhere = false;
    m_strOpenError.Empty();
    const int fd = kr_open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        m_strOpenError = CKRString(strerror(errno));
        return false;
    }
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = kLockedLength;
    // Open-file-description locks require 0 here; otherwise fcntl fails with EINVAL.
    lock.l_pid = 0;
    if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
        // errno is read before the descriptor is closed, since close may change it. These two
        // values mean a conflicting lock; others are kept as error text.
        m_bHeldElsewhere = errno == EAGAIN || errno == EACCES;
        if (!m_bHeldElsewhere)
            m_strOpenError = CKRString(strerror(errno));
        ::close(fd);
        return false;
    }
    m_fd = fd;
    return true;
}

void CSCMDatabaseLockFile::Close()
{
    if (m_fd != -1)
        ::close(m_fd);
    m_fd = -1;
}
