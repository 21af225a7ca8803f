// The ownership lock of a database folder: the table "OWNERLCK" holds one
// row with the version of the folder's tables. Taking the lock opens the
// table exclusively (the lock probe then keeps every other read-write or
// exclusive open out until the table is closed) and compares the stored
// version with the expected one. The user directory database takes it
// with the version "4.0a" when it opens its folder.
//
// COwnershipLockTblGeneric is the table's interface, CCbDbTblOwnershipLock
// the xBase table, COwnershipLockTblMgr its manager.
#pragma once

#include "CbDbTblGeneric.h"
#include "TblMgr.h"

class COwnershipLockTblGeneric
{
public:
    // ObtainDatabaseLock results: the table could not be opened
    // exclusively / the stored version differs.
    static constexpr unsigned int kLockNotObtained = 2;
    static constexpr unsigned int kVersionMismatch = 4;

    virtual ~COwnershipLockTblGeneric();
    virtual bool ObtainDatabaseLock(CCurrentDBConnectionMgr* manager, const CKRString& version, unsigned int* result,
                                    CKRString* foundVersion = nullptr) = 0;
    virtual bool InsertNewOwnerLockRecord(const CKRString& version) = 0;
};

class CCbDbTblOwnershipLock : public CCbDbTblGeneric, public COwnershipLockTblGeneric
{
public:
    // "idRecord" N10, "DbVersion" C10; "tRecordId" unique.
    static const FIELD4INFO kColumns[];
    static const TAG4INFO kTags[];

    bool Initialize(CCurrentDBConnectionMgr* manager) override;
    bool MemoFileUsed() override;
    bool InitializeAllFieldObjects() override;
    // Appends the row (id 1, the version cut at 10 bytes) to the open table.
    bool InsertNewOwnerLockRecord(const CKRString& version) override;
    // Initialises and opens the table exclusively and compares the version
    // of its first row (foundVersion gets it). On failure the table's last
    // error says why and result is 2 (not exclusive) or 4 (another
    // version). On success the table stays open: the lock lasts until it
    // is closed.
    bool ObtainDatabaseLock(CCurrentDBConnectionMgr* manager, const CKRString& version, unsigned int* result,
                            CKRString* foundVersion = nullptr) override;

protected:
    CKRField4 m_fieldDbVersion;  // "DbVersion"
};

class COwnershipLockTblMgr : public CTblMgr
{
public:
    void DoPostSetTable(CTblGeneric* table) override;
    bool IsTableValid() override;
    bool ObtainDatabaseLock(CCurrentDBConnectionMgr* manager, const char* version, unsigned int* result,
                            CKRString* foundVersion = nullptr);
    bool InsertNewOwnerLockRecord(const char* version);

protected:
    COwnershipLockTblGeneric* m_pOwnershipTable = nullptr;  // the table's interface, not owned
};
