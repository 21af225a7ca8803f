/*
 * Maps one table row to a CVKLDAPServer object and back. A static array gives the column layout,
 * and a field object is bound to each column except the record id; reading and writing go through
 * these objects, so binding comes first. The writer and the reader mirror each other, so a new
 * column needs a place in the array, the binding, the writer and the reader. Both work on the row
 * that is current and do not select one.
 */
#include "LSLDAPServerTbl.h"

#include "LSScramblerPairs.h"
#include "LSUserChildTbls.h"
#include "VKLDAPServer.h"

// Names have to match the strings bound in InitializeAllFieldObjects. An 'M' column keeps its text
// in the separate memo file, so its 10 is the width of the reference in the row and no limit on
// the text. The null name ends the array; new columns go before it.
const FIELD4INFO CCbDbTblLSLDAPServer::kColumns[] = {
    {"idRecord", 'N', 10, 0, 0},  {"UOrder", 'N', 10, 0, 0},    {"Disabled", 'L', 1, 0, 0},
    {"Name", 'C', 255, 0, 0},     {"Base", 'M', 10, 0, 0},      {"Host", 'M', 10, 0, 0},
    {"Port", 'N', 10, 0, 0},      {"BkHost", 'M', 10, 0, 0},    {"BkPort", 'N', 10, 0, 0},
    {"AnonLogin", 'L', 1, 0, 0},  {"Username", 'M', 10, 0, 0},  {"UserDN", 'M', 10, 0, 0},
    {"Password", 'M', 10, 0, 0},  {"IsAD", 'L', 1, 0, 0},       {"AttrUName", 'M', 10, 0, 0},
    {"AttrEmail", 'M', 10, 0, 0}, {"Domain", 'C', 255, 0, 0},   {"SSO", 'N', 10, 0, 0},
    {"AuthMeth", 'N', 10, 0, 0},  {nullptr, 0, 0, 0, 0},
};

bool CCbDbTblLSLDAPServer::Initialize(CCurrentDBConnectionMgr* manager)
{
    return InitializeTblGeneric(manager, "LSLDAPSERVER", kColumns, kLSRecordIdTags);
}

bool CCbDbTblLSLDAPServer::MemoFileUsed()
{
    // The layout has 'M' columns, such as Base and Host, which need the memo file.
    return true;
}

bool CCbDbTblLSLDAPServer::InitializeAllFieldObjects()
{
    // Each call stands to the left of "&& ok", so it runs even after an earlier failure. The other
    // way round, one column that fails to bind would leave all later ones unbound.
    bool ok = InitializeFieldObject(m_fieldOrder, "UOrder");
    ok = InitializeFieldObject(m_fieldDisabled, "Disabled") && ok;
    ok = InitializeFieldObject(m_fieldName, "Name") && ok;
    ok = InitializeFieldObject(m_fieldBase, "Base") && ok;
    ok = InitializeFieldObject(m_fieldHost, "Host") && ok;
    ok = InitializeFieldObject(m_fieldPort, "Port") && ok;
    ok = InitializeFieldObject(m_fieldBackupHost, "BkHost") && ok;
    ok = InitializeFieldObject(m_fieldBackupPort, "BkPort") && ok;
    ok = InitializeFieldObject(m_fieldAnonymous, "AnonLogin") && ok;
    ok = InitializeFieldObject(m_fieldBindName, "Username") && ok;
    ok = InitializeFieldObject(m_fieldBindDN, "UserDN") && ok;
    ok = InitializeFieldObject(m_fieldPassword, "Password") && ok;
    ok = InitializeFieldObject(m_fieldIsAD, "IsAD") && ok;
    ok = InitializeFieldObject(m_fieldAttrName, "AttrUName") && ok;
    ok = InitializeFieldObject(m_fieldAttrEmail, "AttrEmail") && ok;
    ok = InitializeFieldObject(m_fieldDomain, "Domain") && ok;
    ok = InitializeFieldObject(m_fieldSingleSignOn, "SSO") && ok;
    return InitializeFieldObject(m_fieldAuthMethod, "AuthMeth") && ok;
}

bool CCbDbTblLSLDAPServer::WriteEachField(const CItemWithDBRecordId& record, unsigned int)
{
    // Casting the address gives null for a record of another type, so false comes back before any
    // column is touched.
    const auto* server = dynamic_cast<const CVKLDAPServer*>(&record);
    if (server == nullptr)
        return false;
    // A failed column does not stop the rest: if Name fails, Base to AuthMeth are still tried and
    // the result is false. False can therefore mean a partly written row.
    bool ok = m_fieldOrder.SetLongFieldValue(static_cast<long>(server->m_nOrder));
    ok = m_fieldDisabled.SetLogicalFieldValue(server->m_bDisabled) && ok;
    ok = m_fieldName.SetStringFieldValue(server->m_strName) && ok;
    ok = m_fieldBase.SetStringFieldValue(server->m_strBase) && ok;
    ok = m_fieldHost.SetStringFieldValue(server->m_strHost) && ok;
    ok = m_fieldPort.SetLongFieldValue(server->m_nPort) && ok;
    ok = m_fieldBackupHost.SetStringFieldValue(server->m_strBackupHost) && ok;
    ok = m_fieldBackupPort.SetLongFieldValue(server->m_nBackupPort) && ok;
    ok = m_fieldAnonymous.SetLogicalFieldValue(server->m_bAnonymousLogin) && ok;
    // ReadCurrentRecord has to use the same pad width and level for this column, or the text will
    // not come back. The bind name and the password each have their own pair.
    ok = m_fieldBindName.SetEncryptedStringFieldValue(server->m_strBindName, kLSLDAPUsernameScrambler.padWidth,
                                                      kLSLDAPUsernameScrambler.level) && ok;
    ok = SetUserDN(server->m_strBindDN) && ok;
    ok = m_fieldPassword.SetEncryptedStringFieldValue(server->m_strBindPassword, kLSPasswordScrambler.padWidth,
                                                      kLSPasswordScrambler.level) && ok;
    ok = m_fieldIsAD.SetLogicalFieldValue(server->m_bIsActiveDirectory) && ok;
    ok = m_fieldAttrName.SetStringFieldValue(server->m_strAttrUsername) && ok;
    ok = m_fieldAttrEmail.SetStringFieldValue(server->m_strAttrEmail) && ok;
    ok = m_fieldDomain.SetStringFieldValue(server->m_strDomain) && ok;
    ok = m_fieldSingleSignOn.SetLongFieldValue(static_cast<long>(server->m_nSingleSignOn)) && ok;
    return m_fieldAuthMethod.SetLongFieldValue(static_cast<long>(server->m_nAuthMethod)) && ok;
}

bool CCbDbTblLSLDAPServer::ReadCurrentRecord(CItemWithDBRecordId& record)
{
    auto* server = dynamic_cast<CVKLDAPServer*>(&record);
    if (server == nullptr)
        return false;
    // No field object is bound to idRecord, so the id comes from ReadRecordID. The column reads
    // below are not checked; false means only a record of the wrong type.
    server->m_nDBRecordID = ReadRecordID();
    server->m_nOrder = m_fieldOrder.GetUInt32FieldValue();
    server->m_bDisabled = m_fieldDisabled.GetLogicalFieldValue() ? 1 : 0;
    m_fieldName.GetStringFieldValue(server->m_strName);
    m_fieldBase.GetStringFieldValue(server->m_strBase);
    m_fieldHost.GetStringFieldValue(server->m_strHost);
    server->m_nPort = m_fieldPort.GetShortFieldValue();
    m_fieldBackupHost.GetStringFieldValue(server->m_strBackupHost);
    server->m_nBackupPort = m_fieldBackupPort.GetShortFieldValue();
    server->m_bAnonymousLogin = m_fieldAnonymous.GetLogicalFieldValue() ? 1 : 0;
    m_fieldBindName.GetEncryptedStringFieldValue(server->m_strBindName, kLSLDAPUsernameScrambler.padWidth,
                                                kLSLDAPUsernameScrambler.level);
    GetUserDN(server->m_strBindDN);
    m_fieldPassword.GetEncryptedStringFieldValue(server->m_strBindPassword, kLSPasswordScrambler.padWidth,
                                                kLSPasswordScrambler.level);
    server->m_bIsActiveDirectory = m_fieldIsAD.GetLogicalFieldValue() ? 1 : 0;
    m_fieldAttrName.GetStringFieldValue(server->m_strAttrUsername);
    m_fieldAttrEmail.GetStringFieldValue(server->m_strAttrEmail);
    m_fieldDomain.GetStringFieldValue(server->m_strDomain);
    server->m_nSingleSignOn = m_fieldSingleSignOn.GetUInt32FieldValue();
    // Goes through the record's setter, while the other members are filled directly.
    server->SetAuthMethod(m_fieldAuthMethod.GetUInt32FieldValue());
    return true;
}

CKRString& CCbDbTblLSLDAPServer::GetUserDN(CKRString& out)
{
    m_fieldBindDN.GetStringFieldValue(out);
    return out;
}

bool CCbDbTblLSLDAPServer::SetUserDN(const CKRString& dn)
{
    // The column receives a temporary string built from dn's character pointer, not dn itself.
    return m_fieldBindDN.SetStringFieldValue(CKRString(dn.GetSafeStringPtr()));
}
