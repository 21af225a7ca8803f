// The server-id table "SERVERID": a second lock table, whose exclusive
// open tells whether another server uses the database folder. Its row
// carries the identity columns of that server, written empty.
//
// CServerIDTblGeneric is the table's interface, CCbDbTblServerID the xBase
// table, CServerIDTblMgr its manager.
#pragma once

#include "CbDbTblGeneric.h"
#include "TblMgr.h"

class CServerIDTblGeneric
{
public:
    // ObtainDatabaseLock result: the table could not be opened exclusively.
    static constexpr unsigned int kLockNotObtained = 2;

    virtual ~CServerIDTblGeneric();
    virtual bool ObtainDatabaseLock(CCurrentDBConnectionMgr* manager, const CKRString& identity, int number,
                                    unsigned int* result) = 0;
    virtual bool InsertNewOwnerLockRecord(const CKRString& identity, int number) = 0;
    virtual bool IsUsedByAnotherServer(CCurrentDBConnectionMgr* manager, const CKRString& identity, bool& used) = 0;
};

class CCbDbTblServerID : public CCbDbTblGeneric, public CServerIDTblGeneric
{
public:
    // "idRecord" N10, "ServUUID" C38, "RefID" N10, "ServStart" T; unique
    // "tRecordId".
    static const FIELD4INFO kColumns[];
    static const TAG4INFO kTags[];

    bool Initialize(CCurrentDBConnectionMgr* manager) override;
    bool MemoFileUsed() override;
    bool InitializeAllFieldObjects() override;
    // Initialises and opens the table exclusively; result 2 when that
    // fails. The identity and number are not stored or compared.
    bool ObtainDatabaseLock(CCurrentDBConnectionMgr* manager, const CKRString& identity, int number,
                            unsigned int* result) override;
    // Appends the row (id 1, the identity columns empty).
    bool InsertNewOwnerLockRecord(const CKRString& identity, int number) override;
    // used: the table could not be opened exclusively. True unless the
    // table could not be initialised.
    bool IsUsedByAnotherServer(CCurrentDBConnectionMgr* manager, const CKRString& identity, bool& used) override;

protected:
    CKRField4 m_fieldServerUUID;  // "ServUUID"
    CKRField4 m_fieldRefID;       // "RefID"
    CKRField4 m_fieldServerStart; // "ServStart"
};

class CServerIDTblMgr : public CTblMgr
{
public:
    void DoPostSetTable(CTblGeneric* table) override;
    bool IsTableValid() override;
    bool InsertNewOwnerLockRecord(const char* identity, int number);
    bool ObtainDatabaseLock(CCurrentDBConnectionMgr* manager, const char* identity, int number,
                            unsigned int* result);
    bool IsUsedByAnotherServer(CCurrentDBConnectionMgr* manager, const char* identity, bool& used);

protected:
    CServerIDTblGeneric* m_pServerIDTable = nullptr;  // the table's interface, not owned
};
