// Opening, creating and closing tables of an xBase connection behind the
// lock probe (DbConnection.h).
#include "DbConnection.h"

#include "KRFileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// An open-file-description lock over the probe's range.
bool SetProbeLock(int fd, short type)
{
    // The lock belongs to this open of the file, so closing another descriptor of the same file
    // doesn't drop it. F_OFD_SETLK requires l_pid to be 0 and fails at once instead of waiting.
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = CCbDbConnection::kProbeLockLength;
    lock.l_pid = 0;
    return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

}  // namespace

// Mode 0 takes a shared lock and other modes an exclusive one; mode 2 then downgrades to shared. A
// second mode 2 open still fails, since its first step asks for the exclusive lock.
bool CCbDbConnection::TakeProbeLock(int fd, int accessMode)
{
    if (!SetProbeLock(fd, accessMode == 0 ? F_RDLCK : F_WRLCK)) {
        if (errno == EAGAIN || errno == EACCES)
            m_code4.errorCode = kXbLocked;
        return false;
    }
    // A read-write open keeps other writers out but lets readers in.
    return accessMode != 2 || SetProbeLock(fd, F_RDLCK);
}

int CCbDbConnection::Probe(const CKRString& dataPath, int accessMode)
{
    // A write lock needs a writable descriptor, hence O_RDWR. O_NONBLOCK keeps the open from
    // hanging on a FIFO, which the S_ISREG test then turns away.
    const int flags = (accessMode == 0 ? O_RDONLY : O_RDWR) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    const int fd = open(dataPath.GetSafeStringPtr(), flags);
    if (fd < 0)
        return -1;
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || !TakeProbeLock(fd, accessMode)) {
        close(fd);
        return -1;
    }
    return fd;
}

// Takes the probe before d4open touches the table and keeps its descriptor in m_probes for as long
// as the table is open.
bool CCbDbConnection::OpenDatabaseTable(Data4* table, const CKRString& dataPath, int accessMode)
{
    const int savedMode = m_code4.accessMode;
    bool opened = false;
    try {
        error4set(&m_code4, 0);
        if (accessMode != kConnectionAccessMode)
            m_code4.accessMode = accessMode;
        const int probe = Probe(dataPath, m_code4.accessMode);
        if (probe >= 0) {
            DATA4* data = d4open(&m_code4, dataPath.GetSafeStringPtr());
            if (table != nullptr)
                table->data = data;
            const int error = m_code4.errorCode;
            // A positive code still counts as opened when errOpen is set; a negative one never
            // does, and the table is closed again.
            opened = data != nullptr && (error == 0 || (m_code4.errOpen != 0 && error > 0));
            if (data != nullptr && !opened)
                d4close(data);
            if (data != nullptr && !opened && table != nullptr)
                table->data = nullptr;
            if (opened)
                m_probes[data] = probe;
            else
                close(probe);
            // Puts back the code of d4open, which the closing calls above may have changed.
            m_code4.errorCode = error;
        }
    } catch (...) {
        opened = false;
    }
    // Reached after an exception too, so the borrowed access mode never outlasts the call.
    m_code4.accessMode = savedMode;
    return opened;
}

bool CCbDbConnection::CreateDatabaseTable(Data4* table, const CKRString& dataPath, const FIELD4INFO* columns)
{
    DATA4* data = d4create(&m_code4, dataPath.GetSafeStringPtr(), columns, nullptr);
    if (table != nullptr)
        table->data = data;
    if (data == nullptr)
        return false;
    const int probe = Probe(dataPath, m_code4.accessMode);
    if (probe < 0) {
        // Another process reached the new table first: it is not ours.
        const int error = m_code4.errorCode;
        d4close(data);
        if (table != nullptr)
            table->data = nullptr;
        RemoveCreatedTableFiles(dataPath);
        // A probe can fail without setting a code; the caller then still gets an error.
        m_code4.errorCode = error != 0 ? error : kXbErrOpen;
        return false;
    }
    m_probes[data] = probe;
    return true;
}

// On kXbErrTransaction the table stays open and its probe held, so the call can be repeated once
// the transaction has ended.
int CCbDbConnection::CloseDatabaseTable(Data4* table, INDEX4** index)
{
    if (table == nullptr || table->data == nullptr)
        return 0;
    auto held = m_probes.find(table->data);
    // The pointer serves only as a map key here, so it may be stale.
    if (held == m_probes.end()) {
        // Closed with every other table of the context already.
        table->data = nullptr;
        if (index != nullptr)
            *index = nullptr;
        return 0;
    }
    if (index != nullptr && *index != nullptr) {
        const int result = i4close(*index);
        if (result == kXbErrTransaction)
            return result;
        *index = nullptr;
    }
    const int result = d4close(table->data);
    if (result == kXbErrTransaction)
        return result;
    ReportStrayFiles();
    // Closing the descriptor gives up the lock, so it comes after d4close.
    close(held->second);
    m_probes.erase(held);
    table->data = nullptr;
    return result;
}

void CCbDbConnection::RemoveCreatedTableFiles(const CKRString& dataPath)
{
    kr_remove(dataPath);
    // The kit names the memo file after the data file, extension "FPT".
    const unsigned int dot = dataPath.ReverseFind('.');
    // 0xFFFFFFFF means no dot was found. For "/d/list.DBF" the dot is at 7, and Left(8) keeps
    // "/d/list." for the new extension.
    if (dot == 0xFFFFFFFF)
        return;
    CKRString memoPath = dataPath.Left(static_cast<int>(dot) + 1);
    memoPath += "FPT";
    struct stat status {};
    if (lstat(memoPath.GetSafeStringPtr(), &status) == 0 && S_ISREG(status.st_mode))
        kr_remove(memoPath);
}

// Leaves the tables themselves alone; a later CloseDatabaseTable finds no entry and just clears
// the caller's pointers.
void CCbDbConnection::ReleaseAllProbes()
{
    for (const auto& [data, fd] : m_probes)
        close(fd);
    m_probes.clear();
}
