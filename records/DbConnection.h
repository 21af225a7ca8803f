// The connections of the table layer. CDbConnection is the abstract handle
// on one database: transactions, initialisation, flushing, the log to
// recover, validity. CCbDbConnection is the one concrete connection: a
// directory of xBase tables served by the kit of platform/xbase, with one
// kit context, the kit's transaction log in the subfolder "Log/", the file
// paths of tables, and the lock probe that every table open and create
// passes: an open-file-description lock (F_OFD_SETLK) over bytes 0 to
// 1,000,000,000 of the data file, held until the table is closed. Such a
// lock is seen by classic fcntl locks of other processes, and closing
// another descriptor of the same file (the kit's own) does not drop it.
//
// The generic xBase table (CbDbTblGeneric.h) reaches its connection through
// the current-connection manager and opens, creates and closes its files
// through it; the user directory database creates and initialises the
// connection and owns it.
#pragma once

#include <cstdint>
#include <map>

#include "KRString.h"
#include "VKDateTime.h"
#include "XBase.h"

class CDbConnection
{
public:
    CDbConnection();
    virtual ~CDbConnection();
    CDbConnection(const CDbConnection&) = delete;
    CDbConnection& operator=(const CDbConnection&) = delete;

    virtual bool StartTransaction() = 0;
    virtual bool CommitTransaction() = 0;
    virtual bool RollbackTransaction() = 0;
    virtual bool Initialize() = 0;
    virtual void Uninitialize() = 0;
    virtual void SaveLogFileOnSuccessfulStartup() = 0;
    virtual int FlushAllFiles() = 0;
    // The path of the log a recovery would read; nothing for a null out.
    virtual void GetLogFilePathToRecover(CKRString* out) const = 0;
    // True (a connection is valid until told otherwise).
    virtual bool IsValid();
    virtual void SetLastQueryFailed(bool failed);
    virtual bool TestConnection() = 0;

    bool GetLastQueryFailed() const { return m_bLastQueryFailed != 0; }
    const CKRString& GetDatabaseDirectory() const { return m_strDatabaseDirectory; }

protected:
    CKRString m_strDatabaseDirectory;  // ends with "/" once initialised
    int32_t m_nRelationalDefinitionID; // -1 for an xBase connection
    CVKDateTime m_dtLastUse;           // when the connection was made or last renewed
    uint8_t m_bLastQueryFailed;        // set through SetLastQueryFailed
};

class CCbDbConnection : public CDbConnection
{
public:
    // Access mode argument of OpenDatabaseTable meaning "the connection's".
    static constexpr int kConnectionAccessMode = -7;
    // The probe's range: bytes 0 to 1,000,000,000 of the data file.
    static constexpr off_t kProbeLockLength = 1000000000;

    // Sets up the kit context; not initialised.
    CCbDbConnection();
    // Uninitialises an initialised connection.
    ~CCbDbConnection() override;

    // Opens the directory: read-only (no log) or read-write (the kit's
    // transaction log in "Log/", made when missing). False, with a level-2
    // line, when already initialised, for an empty directory, or when the
    // kit or the log cannot be set up.
    bool Initialize(const CKRString& directory, bool readOnly);
    // Initialize(own directory, false).
    bool Initialize() override;
    // Rolls back an open transaction, flushes and closes every table, and
    // releases the kit context.
    void Uninitialize() override;

    bool StartTransaction() override;
    // False with no active transaction.
    bool CommitTransaction() override;
    // True, also with no active transaction.
    bool RollbackTransaction() override;
    bool IsTransactionActive();

    // Turns "SCMLAST.LOG" into "SCMLASTOK.LOG" (renamed over it, so that a
    // last good log exists at every moment).
    void SaveLogFileOnSuccessfulStartup() override;
    int FlushAllFiles() override;
    void GetLogFilePathToRecover(CKRString* out) const override;
    bool TestConnection() override;
    // True once a commit or a table's close left a file behind (each is
    // named in a level-3 line as it happens).
    bool LeftFilesBehind() const { return m_bLeftFilesBehind; }

    // Directory + name + ".KRT" / ".KRI"; log directory + name. Nothing for
    // a null out.
    void GetTablePathFromName(CKRString* out, const CKRString& name) const;
    void GetIndexPathFromName(CKRString* out, const CKRString& name) const;
    void GetLogPathFromName(CKRString* out, const CKRString& name) const;

    // Opens the data file with the kit after the lock probe (access mode 0
    // read lock, 1 write lock, 2 write lock turned into a read lock; -7 the
    // connection's mode). The handle goes into table whatever the outcome.
    // The kit's errorCode is 50 when another holder's lock stood in the
    // way, and stays 0 when the file could not be opened. The probe is held
    // until CloseDatabaseTable.
    bool OpenDatabaseTable(Data4* table, const CKRString& dataPath, int accessMode);
    // Creates the table's data (and memo) file with the kit and takes the
    // probe on it in the connection's mode; false with the kit's errorCode
    // (50 when the probe was refused: the new table is closed again).
    bool CreateDatabaseTable(Data4* table, const CKRString& dataPath, const FIELD4INFO* columns);
    // Closes the index (when given) and the table, and drops its probe.
    // A table the connection no longer holds (closed by Uninitialize) is
    // only forgotten. The kit's result: kXbErrTransaction when the table
    // takes part in the active transaction (nothing is closed then).
    int CloseDatabaseTable(Data4* table, INDEX4** index);

    // Removes a table's data file and the memo file the kit names after it
    // (undoing a create that failed part-way).
    static void RemoveCreatedTableFiles(const CKRString& dataPath);

    // The kit context; valid while the connection lives.
    CODE4* GetCode4() { return &m_code4; }
    bool IsInitialized() const { return m_bInitialized != 0; }
    bool IsReadOnly() const { return m_code4.readOnly != 0; }

private:
    // Creates the log subfolder when missing, keeps the previous active log
    // as "SCMLAST.LOG" unless one is waiting, and creates the active log.
    bool OpenCodebaseLogFile();
    // Takes the probe on an open data file; false (fd closed) when the lock
    // is held elsewhere or the mode cannot be had.
    bool TakeProbeLock(int fd, int accessMode);
    // Opens dataPath (never through a link, never a non-regular file) and
    // takes the probe; the descriptor, or -1 (errorCode 50 when locked).
    int Probe(const CKRString& dataPath, int accessMode);
    void ReleaseAllProbes();
    void SetUpKitContext();
    // Names, in a level-3 line each, what the kit left behind outside a
    // commit that succeeded (a spent journal a close could not remove, the
    // master journal of a failed commit) and marks LeftFilesBehind.
    void ReportStrayFiles();

    CODE4 m_code4;                 // the kit context
    int16_t m_bCode4SetUp;         // code4initLow succeeded and was not undone
    uint8_t m_bInitialized;        // between Initialize and Uninitialize
    std::map<DATA4*, int> m_probes;  // open tables and their probe descriptors
    bool m_bLeftFilesBehind = false;   // a commit that succeeded, or a close, left a file behind
};
