// The directory-server table "LSLDAPSERVER": one row per LDAP or Active
// Directory server the user directory authenticates against, mapped to
// CVKLDAPServer in both directions; the bind name and password are stored
// scrambled. Its manager is the plain CTblMgr; CLicenseServerDB reads,
// saves and deletes whole server lists through it.
#pragma once

#include "CbDbTblGeneric.h"

class CCbDbTblLSLDAPServer : public CCbDbTblGeneric
{
public:
    static const FIELD4INFO kColumns[];

    bool Initialize(CCurrentDBConnectionMgr* manager) override;
    bool ReadCurrentRecord(CItemWithDBRecordId& record) override;
    using CCbDbTblGeneric::WriteEachField;
    bool WriteEachField(const CItemWithDBRecordId& record, unsigned int a) override;
    bool MemoFileUsed() override;
    bool InitializeAllFieldObjects() override;

    // "UserDN" of the current row into out; returns out.
    CKRString& GetUserDN(CKRString& out);
    // Writes "UserDN" of the current row; the column write's result.
    bool SetUserDN(const CKRString& dn);

private:
    CKRField4 m_fieldOrder;          // "UOrder"
    CKRField4 m_fieldDisabled;       // "Disabled"
    CKRField4 m_fieldName;           // "Name"
    CKRField4Memo m_fieldBase;       // "Base"
    CKRField4Memo m_fieldHost;       // "Host"
    CKRField4 m_fieldPort;           // "Port"
    CKRField4Memo m_fieldBackupHost; // "BkHost"
    CKRField4 m_fieldBackupPort;     // "BkPort"
    CKRField4 m_fieldAnonymous;      // "AnonLogin"
    CKRField4Memo m_fieldBindName;   // "Username", scrambled
    CKRField4Memo m_fieldBindDN;     // "UserDN"
    CKRField4Memo m_fieldPassword;   // "Password", scrambled
    CKRField4 m_fieldIsAD;           // "IsAD"
    CKRField4Memo m_fieldAttrName;   // "AttrUName"
    CKRField4Memo m_fieldAttrEmail;  // "AttrEmail"
    CKRField4Memo m_fieldDomain;     // "Domain" (C 255, cut at byte 255)
    CKRField4 m_fieldSingleSignOn;   // "SSO"
    CKRField4 m_fieldAuthMethod;     // "AuthMeth"
};
