/*
 * Describes the columns and index tags of five small tables and copies the rows of four of them to
 * and from their record objects. Initialize hands name, columns and tags to the generic table
 * code, and InitializeAllFieldObjects binds the fields that the later reads and writes use. Old
 * passwords and old login names pass through the scrambler on both ways, with the same pair of
 * parameters. The old-name table also holds an index of names in memory, which its writes extend,
 * its lookup searches and its closing empties.
 */
#include "LSUserChildTbls.h"

#include "LSScramblerPairs.h"
#include "UserBase.h"
#include "UserChildRecords.h"

// The message log table uses this list as well, so a change here also changes its index. The entry
// with null names ends the list.
const TAG4INFO kLSRecordIdTags[] = {
    {"tRecordId", "idRecord", nullptr, static_cast<short>(kXbErrUnique), 0},
    {nullptr, nullptr, nullptr, 0, 0},
};

// Only the record id must be unique. "tUserRecId" has 0 in that place because one user may own
// several rows, for example two phone numbers with the same "UserID".
const TAG4INFO kLSUserKeyedTags[] = {
    {"tRecordId", "idRecord", nullptr, static_cast<short>(kXbErrUnique), 0},
    {"tUserRecId", "UserID", nullptr, 0, 0},
    {nullptr, nullptr, nullptr, 0, 0},
};

const FIELD4INFO CCbDbTblLSPhoneEmailType::kColumns[] = {
    {"idRecord", 'N', 10, 0, 0}, {"Type", 'N', 10, 0, 0}, {nullptr, 0, 0, 0, 0}};
const FIELD4INFO CCbDbTblLSPhoneNumber::kColumns[] = {{"idRecord", 'N', 10, 0, 0}, {"UserID", 'N', 10, 0, 0},
                                                      {"TypeID", 'N', 10, 0, 0},   {"Number", 'C', 255, 0, 0},
                                                      {nullptr, 0, 0, 0, 0}};
const FIELD4INFO CCbDbTblLSEmail::kColumns[] = {{"idRecord", 'N', 10, 0, 0}, {"UserID", 'N', 10, 0, 0},
                                                {"TypeID", 'N', 10, 0, 0},   {"Address", 'C', 255, 0, 0},
                                                {nullptr, 0, 0, 0, 0}};
// "Password" is a memo column: the 10 is the width of the reference kept in the row, not a limit
// on the text, which lies in the memo file. MemoFileUsed must therefore return true for this
// table.
const FIELD4INFO CCbDbTblLSOldPassword::kColumns[] = {{"idRecord", 'N', 10, 0, 0}, {"UserID", 'N', 10, 0, 0},
                                                      {"Password", 'M', 10, 0, 0}, {"dtLastUsed", 'T', 8, 0, 0},
                                                      {nullptr, 0, 0, 0, 0}};
const FIELD4INFO CCbDbTblLSOldUsername::kColumns[] = {
    {"idRecord", 'N', 10, 0, 0}, {"UserID", 'N', 10, 0, 0}, {"Username", 'M', 10, 0, 0}, {nullptr, 0, 0, 0, 0}};

// ------------------------------------------------------------ PHONEEMAILTYPE

bool CCbDbTblLSPhoneEmailType::Initialize(CCurrentDBConnectionMgr* manager)
{
    return InitializeTblGeneric(manager, "PHONEEMAILTYPE", kColumns, kLSRecordIdTags);
}

bool CCbDbTblLSPhoneEmailType::InitializeAllFieldObjects()
{
    return InitializeFieldObject(m_fieldType, "Type");
}

bool CCbDbTblLSPhoneEmailType::WriteEachField(const CItemWithDBRecordId&, unsigned int)
{
    // Having nothing to write counts as success, so a caller does not take it for a failed save.
    return true;
}

bool CCbDbTblLSPhoneEmailType::MemoFileUsed()
{
    return false;
}

// ------------------------------------------------------------ user-keyed

unsigned int CCbDbTblLSUserKeyed::GetUserID()
{
    return ReadIDColumn(m_fieldUserID);
}

// ------------------------------------------------------------ PHONENUM

bool CCbDbTblLSPhoneNumber::Initialize(CCurrentDBConnectionMgr* manager)
{
    return InitializeTblGeneric(manager, "PHONENUM", kColumns, kLSUserKeyedTags);
}

bool CCbDbTblLSPhoneNumber::InitializeAllFieldObjects()
{
    bool ok = InitializeFieldObject(m_fieldUserID, "UserID");
    // Each call precedes && ok, so a failed field does not keep the later ones from being bound.
    // The writers below use the same order to attempt every column.
    ok = InitializeFieldObject(m_fieldTypeID, "TypeID") && ok;
    return InitializeFieldObject(m_fieldNumber, "Number") && ok;
}

bool CCbDbTblLSPhoneNumber::WriteEachField(const CItemWithDBRecordId& record, unsigned int)
{
    // The generic table code passes records by their base type. One that is no CPhoneNumber is
    // refused before the row is touched.
    const auto* phone = dynamic_cast<const CPhoneNumber*>(&record);
    if (phone == nullptr)
        return false;
    bool ok = m_fieldUserID.SetLongFieldValue(static_cast<long>(phone->m_nUserID));
    ok = m_fieldTypeID.SetLongFieldValue(static_cast<long>(phone->m_nType)) && ok;
    return m_fieldNumber.SetStringFieldValue(phone->m_strNumber) && ok;
}

bool CCbDbTblLSPhoneNumber::ReadCurrentRecord(CItemWithDBRecordId& record)
{
    auto* phone = dynamic_cast<CPhoneNumber*>(&record);
    if (phone == nullptr)
        return false;
    phone->m_nDBRecordID = ReadRecordID();
    // GetUserID throws on a damaged "UserID". The record then already has its new record id but
    // still its former type and number, so it must not be used after the exception.
    phone->m_nUserID = GetUserID();
    phone->m_nType = m_fieldTypeID.GetUInt32FieldValue();
    m_fieldNumber.GetStringFieldValue(phone->m_strNumber);
    return true;
}

bool CCbDbTblLSPhoneNumber::MemoFileUsed()
{
    return false;
}

// ------------------------------------------------------------ EMAIL

bool CCbDbTblLSEmail::Initialize(CCurrentDBConnectionMgr* manager)
{
    return InitializeTblGeneric(manager, "EMAIL", kColumns, kLSUserKeyedTags);
}

bool CCbDbTblLSEmail::InitializeAllFieldObjects()
{
    bool ok = InitializeFieldObject(m_fieldUserID, "UserID");
    ok = InitializeFieldObject(m_fieldTypeID, "TypeID") && ok;
    return InitializeFieldObject(m_fieldAddress, "Address") && ok;
}

bool CCbDbTblLSEmail::WriteEachField(const CItemWithDBRecordId& record, unsigned int)
{
    // Works as the phone table's writer does, with the type check ahead of the first column and
    // "Address" in place of "Number".
    const auto* email = dynamic_cast<const CEmail*>(&record);
    if (email == nullptr)
        return false;
    bool ok = m_fieldUserID.SetLongFieldValue(static_cast<long>(email->m_nUserID));
    ok = m_fieldTypeID.SetLongFieldValue(static_cast<long>(email->m_nType)) && ok;
    return m_fieldAddress.SetStringFieldValue(email->m_strAddress) && ok;
}

bool CCbDbTblLSEmail::ReadCurrentRecord(CItemWithDBRecordId& record)
{
    auto* email = dynamic_cast<CEmail*>(&record);
    if (email == nullptr)
        return false;
    email->m_nDBRecordID = ReadRecordID();
    // As with phones, an exception here leaves the record partly filled.
    email->m_nUserID = GetUserID();
    email->m_nType = m_fieldTypeID.GetUInt32FieldValue();
    m_fieldAddress.GetStringFieldValue(email->m_strAddress);
    return true;
}

bool CCbDbTblLSEmail::MemoFileUsed()
{
    return false;
}

// ------------------------------------------------------------ OLDPASSWORD

bool CCbDbTblLSOldPassword::Initialize(CCurrentDBConnectionMgr* manager)
{
    return InitializeTblGeneric(manager, "OLDPASSWORD", kColumns, kLSUserKeyedTags);
}

bool CCbDbTblLSOldPassword::InitializeAllFieldObjects()
{
    bool ok = InitializeFieldObject(m_fieldUserID, "UserID");
    ok = InitializeFieldObject(m_fieldPassword, "Password") && ok;
    return InitializeFieldObject(m_fieldLastUsed, "dtLastUsed") && ok;
}

bool CCbDbTblLSOldPassword::WriteEachField(const CItemWithDBRecordId& record, unsigned int)
{
    const auto* old = dynamic_cast<const COldPassword*>(&record);
    if (old == nullptr)
        return false;
    bool ok = m_fieldUserID.SetLongFieldValue(static_cast<long>(old->m_nUserID));
    // The padding width and level must be the ones ReadCurrentRecord uses. With a width of 32, a
    // password of 8 characters gets 24 blanks before it is scrambled. The plain string setter
    // would store it readable.
    ok = m_fieldPassword.SetEncryptedStringFieldValue(old->m_strPassword, kLSOldPasswordScrambler.padWidth,
                                                      kLSOldPasswordScrambler.level) && ok;
    return SetDateTimeFieldValue(m_fieldLastUsed, old->m_dtLastUsed) && ok;
}

bool CCbDbTblLSOldPassword::ReadCurrentRecord(CItemWithDBRecordId& record)
{
    auto* old = dynamic_cast<COldPassword*>(&record);
    if (old == nullptr)
        return false;
    old->m_nDBRecordID = ReadRecordID();
    old->m_nUserID = GetUserID();
    // The level has to match the one the row was written with, or the result is not the password.
    m_fieldPassword.GetEncryptedStringFieldValue(old->m_strPassword, kLSOldPasswordScrambler.padWidth,
                                            kLSOldPasswordScrambler.level);
    m_fieldLastUsed.GetDateTimeFieldValue(old->m_dtLastUsed);
    return true;
}

bool CCbDbTblLSOldPassword::MemoFileUsed()
{
    return true;
}

// ------------------------------------------------------------ OLDUSERNAME

bool CCbDbTblLSOldUsername::Initialize(CCurrentDBConnectionMgr* manager)
{
    return InitializeTblGeneric(manager, "OLDUSERNAME", kColumns, kLSUserKeyedTags);
}

bool CCbDbTblLSOldUsername::InitializeAllFieldObjects()
{
    bool ok = InitializeFieldObject(m_fieldUserID, "UserID");
    return InitializeFieldObject(m_fieldUsername, "Username") && ok;
}

bool CCbDbTblLSOldUsername::WriteEachField(const CItemWithDBRecordId& record, unsigned int)
{
    const auto* old = dynamic_cast<const CVKOldUsername*>(&record);
    if (old == nullptr)
        return false;
    bool ok = m_fieldUserID.SetLongFieldValue(static_cast<long>(old->m_nUserID));
    // Once the index is filled, no new scan would find this name, so it is added here. While the
    // index is unfilled nothing is needed, because the scan that fills it reads the stored rows.
    // GetRecordID must already give this row's id at this point.
    if (m_nameIndex.IsFilled())
        m_nameIndex.Add(old->m_strName, GetRecordID());
    return m_fieldUsername.SetEncryptedStringFieldValue(old->m_strName, kLSLoginNameScrambler.padWidth,
                                                        kLSLoginNameScrambler.level) && ok;
}

bool CCbDbTblLSOldUsername::ReadCurrentRecord(CItemWithDBRecordId& record)
{
    auto* old = dynamic_cast<CVKOldUsername*>(&record);
    if (old == nullptr)
        return false;
    old->m_nDBRecordID = ReadRecordID();
    old->m_nUserID = GetUserID();
    GetOldUsername(old->m_strName);
    return true;
}

bool CCbDbTblLSOldUsername::MemoFileUsed()
{
    // "Username" is a memo column, so the table needs its memo file.
    return true;
}

// Repeats the method of CCbDbTblLSUserKeyed because this class does not derive from it:
// CLSOldUsernameTblGeneric already brings in CTblWUserIDTblGeneric, and a second path to that base
// would give the object two copies of it.
unsigned int CCbDbTblLSOldUsername::GetUserID()
{
    return ReadIDColumn(m_fieldUserID);
}

CKRString& CCbDbTblLSOldUsername::GetOldUsername(CKRString& out)
{
    // This pair also serves the login names in "LSUSER", so changing it affects both tables.
    m_fieldUsername.GetEncryptedStringFieldValue(out, kLSLoginNameScrambler.padWidth, kLSLoginNameScrambler.level);
    return out;
}

void CCbDbTblLSOldUsername::CloseTable()
{
    // The index holds record ids of the open table. Kept past the close, it could name rows that
    // have changed by the time the table is opened again.
    m_nameIndex.Clear();
    CCbDbTblGeneric::CloseTable();
}

bool CCbDbTblLSOldUsername::DoesOldUsernameExist(const CKRString& name, unsigned int& recordId)
{
    // Supplies the current row's name in clear text while the index is being filled, since the
    // column itself holds only the scrambled form.
    const auto readName = [this](CKRString& stored) {
        GetOldUsername(stored);
        return true;
    };
    // Checks the name really stored in the current row against the wanted one, so an index entry
    // can be confirmed by its row. CompareLoginNames decides, not a plain string comparison, so
    // that old names match by the same rule as logins.
    const auto holds = [this, &name] {
        CKRString stored;
        return CompareLoginNames(GetOldUsername(stored), name) == 0;
    };
    recordId = m_nameIndex.FindHolder(*this, name, kNewDBRecordID, readName, holds);
    // kNewDBRecordID is the id of no stored row, so it serves as the "not found" answer.
    return recordId != kNewDBRecordID;
}

void CLSOldUsernameTblMgr::DoPostSetTable(CTblGeneric* table)
{
    // The base class keeps its own view of the table for the user id calls, so it must be given
    // every table set here, null included.
    CTblWUserIDTblMgr::DoPostSetTable(table);
    m_pOldUsernameTable = dynamic_cast<CLSOldUsernameTblGeneric*>(table);
}

bool CLSOldUsernameTblMgr::IsTableValid()
{
    // Both views must be present: a table that has user ids but no old names passes the base test
    // and fails this one.
    return m_pOldUsernameTable != nullptr && CTblWUserIDTblMgr::IsTableValid();
}

bool CLSOldUsernameTblMgr::DoesOldUsernameExist(const CKRString& name, unsigned int& recordId)
{
    // Without a valid table recordId keeps the caller's value, so it means something only after
    // the result has been checked.
    return IsTableValid() && m_pOldUsernameTable->DoesOldUsernameExist(name, recordId);
}

CKRString& CLSOldUsernameTblMgr::GetOldUsername(CKRString& out)
{
    // Without a valid table out keeps what it held before, and the returned reference does not
    // show the difference.
    if (IsTableValid())
        m_pOldUsernameTable->GetOldUsername(out);
    return out;
}
