// CSCMDatabaseLockFile: the lock file that keeps a second process out of a
// database while it is open: "SCMSRVR.LCK" of the server database and the
// mainline's "_base.lck" of a repository database. The file is created when
// missing and never written, truncated or removed; only its write lock
// matters.
//
// Implementer's choice: the lock is an open-file-description lock
// (F_OFD_SETLK) over the same range a classic record lock would take, so a
// process holding a classic fcntl lock on the file (another server) still
// keeps us out, and closing some other descriptor of the same file in this
// process cannot drop it. Unlike a classic lock it also refuses a second
// open of the same lock file within this process.
#pragma once

#include "KRString.h"

class CSCMDatabaseLockFile
{
public:
    CSCMDatabaseLockFile() = default;
    // Closes the descriptor, which drops the lock.
    virtual ~CSCMDatabaseLockFile();
    CSCMDatabaseLockFile(const CSCMDatabaseLockFile&) = delete;
    CSCMDatabaseLockFile& operator=(const CSCMDatabaseLockFile&) = delete;

    // Creates or opens the file at `path` (0666) and takes the write lock
    // without waiting. False, with the descriptor closed, when the file
    // cannot be opened or another holder has the lock (IsHeldElsewhere
    // tells which; GetOpenError gives the system's reason of the first).
    bool OpenExclusive(const CKRString& path);
    // Closes the descriptor if open; the file stays where it is.
    void Close();
    bool IsOpen() const { return m_fd != -1; }
    // After a failed OpenExclusive: true when the file opened but another
    // holder has the lock, false when the file could not be created or
    // opened (a read-only folder or file system, say).
    bool IsHeldElsewhere() const { return m_bHeldElsewhere; }
    const CKRString& GetOpenError() const { return m_strOpenError; }

private:
    int m_fd = -1;                   // descriptor of the locked file, -1 while closed
    bool m_bHeldElsewhere = false;   // the last open failed at the lock, not at the file
    CKRString m_strOpenError;        // the system's reason the last open failed at the file
};

// The lock file of the proxy server database; it behaves exactly like the
// server's and the mainline's lock files.
class CSCMProxyDatabaseLockFile : public CSCMDatabaseLockFile
{
};
