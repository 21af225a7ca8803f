// The five child tables of the user directory: "PHONEEMAILTYPE" (created
// and opened with the others, never read or written), and the user-keyed
// "PHONENUM", "EMAIL", "OLDPASSWORD" and "OLDUSERNAME", whose rows point
// at their user's record id in "LSUSER". CLicenseServerDB reads and saves
// CPhoneNumber, CEmail, COldPassword and CVKOldUsername through them; the
// old-name table adds a lookup over all users' old names.
#pragma once

#include "CbDbTblGeneric.h"
#include "LoginNameIndex.h"
#include "TblGeneric.h"
#include "TblMgr.h"

// The tag list of every user-keyed table: "tRecordId" and "tUserRecId".
extern const TAG4INFO kLSUserKeyedTags[];
// The tag list of a table keyed by record id only.
extern const TAG4INFO kLSRecordIdTags[];

class CCbDbTblLSPhoneEmailType : public CCbDbTblGeneric
{
public:
    static const FIELD4INFO kColumns[];

    bool Initialize(CCurrentDBConnectionMgr* manager) override;
    bool InitializeAllFieldObjects() override;
    using CCbDbTblGeneric::WriteEachField;
    // Writes nothing: the system keeps no rows here.
    bool WriteEachField(const CItemWithDBRecordId& record, unsigned int a) override;
    bool MemoFileUsed() override;
    // No writer deletes a row here.
    bool WritersMarkRowsDeleted() const override { return false; }

private:
    CKRField4 m_fieldType;  // "Type"
};

// What the three simple user-keyed tables share: the "UserID" column.
class CCbDbTblLSUserKeyed : public CCbDbTblGeneric, public CTblWUserIDTblGeneric
{
public:
    // The row's "UserID"; one that is no record id is damage (ReadIDColumn
    // reports it and throws), never a user id 0 that drops the row.
    unsigned int GetUserID() override;
    // A user's phones, addresses and old passwords are written again with
    // the user, never deleted row by row.
    bool WritersMarkRowsDeleted() const override { return false; }

protected:
    CKRField4 m_fieldUserID;  // "UserID"
};

class CCbDbTblLSPhoneNumber : public CCbDbTblLSUserKeyed
{
public:
    static const FIELD4INFO kColumns[];

    bool Initialize(CCurrentDBConnectionMgr* manager) override;
    bool InitializeAllFieldObjects() override;
    using CCbDbTblGeneric::WriteEachField;
    bool WriteEachField(const CItemWithDBRecordId& record, unsigned int a) override;
    bool ReadCurrentRecord(CItemWithDBRecordId& record) override;
    bool MemoFileUsed() override;

private:
    CKRField4 m_fieldTypeID;  // "TypeID"
    CKRField4 m_fieldNumber;  // "Number"
};

class CCbDbTblLSEmail : public CCbDbTblLSUserKeyed
{
public:
    static const FIELD4INFO kColumns[];

    bool Initialize(CCurrentDBConnectionMgr* manager) override;
    bool InitializeAllFieldObjects() override;
    using CCbDbTblGeneric::WriteEachField;
    bool WriteEachField(const CItemWithDBRecordId& record, unsigned int a) override;
    bool ReadCurrentRecord(CItemWithDBRecordId& record) override;
    bool MemoFileUsed() override;

private:
    CKRField4 m_fieldTypeID;   // "TypeID"
    CKRField4 m_fieldAddress;  // "Address"
};

class CCbDbTblLSOldPassword : public CCbDbTblLSUserKeyed
{
public:
    static const FIELD4INFO kColumns[];

    bool Initialize(CCurrentDBConnectionMgr* manager) override;
    bool InitializeAllFieldObjects() override;
    using CCbDbTblGeneric::WriteEachField;
    bool WriteEachField(const CItemWithDBRecordId& record, unsigned int a) override;
    bool ReadCurrentRecord(CItemWithDBRecordId& record) override;
    bool MemoFileUsed() override;
    // Every old password is a memo of its own.
    std::vector<const char*> MemoColumnsEveryRowFills() const override { return {"Password"}; }

private:
    CKRField4Memo m_fieldPassword;  // "Password", scrambled
    CKRField4 m_fieldLastUsed;      // "dtLastUsed"
};

class CLSOldUsernameTblGeneric : public CTblWUserIDTblGeneric
{
public:
    // Over all users' old names, compared as logins (CompareLoginNames): true with recordId
    // the matching row's id (the table left on it), else false with
    // recordId 0xFFFFFFFF.
    virtual bool DoesOldUsernameExist(const CKRString& name, unsigned int& recordId) = 0;
    // The current row's old name, descrambled, into out; returns out.
    virtual CKRString& GetOldUsername(CKRString& out) = 0;
};

class CCbDbTblLSOldUsername : public CCbDbTblGeneric, public CLSOldUsernameTblGeneric
{
public:
    static const FIELD4INFO kColumns[];

    bool Initialize(CCurrentDBConnectionMgr* manager) override;
    bool InitializeAllFieldObjects() override;
    using CCbDbTblGeneric::WriteEachField;
    bool WriteEachField(const CItemWithDBRecordId& record, unsigned int a) override;
    bool ReadCurrentRecord(CItemWithDBRecordId& record) override;
    bool MemoFileUsed() override;
    // As CCbDbTblLSUserKeyed's.
    unsigned int GetUserID() override;
    CKRString& GetOldUsername(CKRString& out) override;
    // Reads only the rows an index of the names (filled by one scan, kept
    // up by the writes) names. A scan stopped by damage throws
    // kFieldDamagedThrow rather than answer that the name is not stored.
    bool DoesOldUsernameExist(const CKRString& name, unsigned int& recordId) override;
    // Empties the index of names before the table closes.
    void CloseTable() override;
    // Every old name is a memo of its own.
    std::vector<const char*> MemoColumnsEveryRowFills() const override { return {"Username"}; }

private:
    CKRField4 m_fieldUserID;        // "UserID"
    CKRField4Memo m_fieldUsername;  // "Username", scrambled
    CLoginNameIndex m_nameIndex;    // rows by old name
};

class CLSOldUsernameTblMgr : public CTblWUserIDTblMgr
{
public:
    void DoPostSetTable(CTblGeneric* table) override;
    bool IsTableValid() override;
    // False while no old-name table is set; else the table's answer.
    bool DoesOldUsernameExist(const CKRString& name, unsigned int& recordId);
    // Fills out from the current row when valid; returns out either way.
    CKRString& GetOldUsername(CKRString& out);

private:
    CLSOldUsernameTblGeneric* m_pOldUsernameTable = nullptr;  // the table's interface, not owned
};
