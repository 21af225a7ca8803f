#include "LSUserTbl.h"

#include "KRLogSink.h"
#include "KRScrambler.h"
#include "LSRights.h"
#include "LSScramblerPairs.h"
#include "VKUser.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

const FIELD4INFO CCbDbTblLSUser::kColumns[] = {
    {"idRecord", 'N', 10, 0, 0},   {"FirstName", 'C', 128, 0, 0}, {"LastName", 'C', 128, 0, 0},
    {"LoginName", 'M', 10, 0, 0},  {"Password", 'M', 10, 0, 0},   {"dateLogout", 'T', 8, 0, 0},
    {"Notes", 'M', 10, 0, 0},      {"Company", 'C', 255, 0, 0},   {"Address", 'M', 10, 0, 0},
    {"IsCustomer", 'L', 1, 0, 0},  {"LDAPSrvID", 'N', 10, 0, 0},  {"CommDenied", 'C', 255, 0, 0},
    {"IsDisabled", 'L', 1, 0, 0},  {"dtPwdChg", 'T', 8, 0, 0},    {"PwdMustChg", 'L', 1, 0, 0},
    {"IsDeleted", 'L', 1, 0, 0},   {"dateModify", 'T', 8, 0, 0},  {"CanChngPwd", 'L', 1, 0, 0},
    {"AllowSSO", 'L', 1, 0, 0},    {"Initials", 'C', 32, 0, 0},   {nullptr, 0, 0, 0, 0},
};

const TAG4INFO CCbDbTblLSUser::kTags[] = {
    {"tRecordId", "idRecord", nullptr, static_cast<short>(kXbErrUnique), 0},
    {nullptr, nullptr, nullptr, 0, 0},
};

CLSUserTblGeneric::~CLSUserTblGeneric() = default;

bool CCbDbTblLSUser::Initialize(CCurrentDBConnectionMgr* manager)
{
    return InitializeTblGeneric(manager, "LSUSER", kColumns, kTags);
}

bool CCbDbTblLSUser::MemoFileUsed()
{
    return true;
}

bool CCbDbTblLSUser::InitializeAllFieldObjects()
{
    bool ok = InitializeFieldObject(m_fieldFirstName, "FirstName");
    ok = InitializeFieldObject(m_fieldLastName, "LastName") && ok;
    ok = InitializeFieldObject(m_fieldLoginName, "LoginName") && ok;
    ok = InitializeFieldObject(m_fieldPassword, "Password") && ok;
    ok = InitializeFieldObject(m_fieldNotes, "Notes") && ok;
    ok = InitializeFieldObject(m_fieldCompany, "Company") && ok;
    ok = InitializeFieldObject(m_fieldAddress, "Address") && ok;
    ok = InitializeFieldObject(m_fieldIsCustomer, "IsCustomer") && ok;
    ok = InitializeFieldObject(m_fieldDateLogout, "dateLogout") && ok;
    ok = InitializeFieldObject(m_fieldLDAPServerID, "LDAPSrvID") && ok;
    ok = InitializeFieldObject(m_fieldRights, "CommDenied") && ok;
    ok = InitializeFieldObject(m_fieldIsDisabled, "IsDisabled") && ok;
    ok = InitializeFieldObject(m_fieldPasswordChanged, "dtPwdChg") && ok;
    ok = InitializeFieldObject(m_fieldPasswordMustChg, "PwdMustChg") && ok;
    ok = InitializeFieldObject(m_fieldIsDeleted, "IsDeleted") && ok;
    ok = InitializeFieldObject(m_fieldDateModify, "dateModify") && ok;
    ok = InitializeFieldObject(m_fieldCanChangePwd, "CanChngPwd") && ok;
    ok = InitializeFieldObject(m_fieldAllowSSO, "AllowSSO") && ok;
    return InitializeFieldObject(m_fieldInitials, "Initials") && ok;
}

bool CCbDbTblLSUser::WriteEachField(const CItemWithDBRecordId& record, unsigned int)
{
    const auto* user = dynamic_cast<const CVKUser*>(&record);
    if (user == nullptr)
        return false;
    bool ok = m_fieldIsCustomer.SetLogicalFieldValue(user->m_bCustomer);
    ok = m_fieldFirstName.SetStringFieldValue(user->m_strFirstName) && ok;
    ok = m_fieldLastName.SetStringFieldValue(user->m_strLastName) && ok;
    ok = m_fieldLoginName.SetEncryptedStringFieldValue(user->m_strLoginName, kLSLoginNameScrambler.padWidth,
                                                       kLSLoginNameScrambler.level) && ok;
    // The index and the memo layout keep up with the row: its login now,
    // its memos once it is written (NoteWrittenRows).
    if (m_loginIndex.IsFilled()) {
        m_loginIndex.Add(user->m_strLoginName, GetRecordID());
        m_writtenIds.insert(GetRecordID());
    }
    ok = m_fieldPassword.SetEncryptedStringFieldValue(user->m_strPassword, kLSPasswordScrambler.padWidth,
                                                      kLSPasswordScrambler.level) && ok;
    ok = m_fieldCompany.SetStringFieldValue(user->m_strCompany) && ok;
    ok = m_fieldAddress.SetStringFieldValue(user->m_strAddress) && ok;
    ok = m_fieldLDAPServerID.SetLongFieldValue(static_cast<long>(user->m_nDirectoryServerID)) && ok;
    ok = m_fieldIsDisabled.SetLogicalFieldValue(user->m_bActive ? 0 : 1) && ok;
    CKRString rights;
    LSConvertCacheValueToDiskValue(user->m_strRights, rights);
    ok = m_fieldRights.SetStringFieldValue(rights) && ok;
    ok = SetDateTimeFieldValue(m_fieldPasswordChanged, user->m_dtPasswordChanged) && ok;
    ok = m_fieldPasswordMustChg.SetLogicalFieldValue(user->m_bPasswordMustChange) && ok;
    ok = SetIsUserDeleted(user->m_bMarkedForDeletion) && ok;
    ok = SetLastModifyDateTime(user->m_dtLastModify) && ok;
    ok = m_fieldCanChangePwd.SetLogicalFieldValue(user->m_bCanChangePassword) && ok;
    CKRString notes(user->m_strNotes);
    notes.TruncateAfterByte(kMaxNotesBytes);
    ok = m_fieldNotes.SetStringFieldValue(notes) && ok;
    // Outside a conversion the last logout is the column's own, set only
    // by SetLastLogoutDateTime.
    if (IsDBConversionMode())
        ok = SetLastLogoutDateTime(user->m_dtLastLogout) && ok;
    ok = m_fieldAllowSSO.SetLogicalFieldValue(user->m_bSingleSignOn) && ok;
    return m_fieldInitials.SetStringFieldValue(user->m_strInitials) && ok;
}

bool CCbDbTblLSUser::ReadCurrentRecord(CItemWithDBRecordId& record)
{
    auto* user = dynamic_cast<CVKUser*>(&record);
    if (user == nullptr)
        return false;
    user->m_nDBRecordID = ReadRecordID();
    user->m_bCustomer = m_fieldIsCustomer.GetLogicalFieldValue() ? 1 : 0;
    m_fieldFirstName.GetStringFieldValue(user->m_strFirstName);
    m_fieldLastName.GetStringFieldValue(user->m_strLastName);
    m_fieldLoginName.GetEncryptedStringFieldValue(user->m_strLoginName, kLSLoginNameScrambler.padWidth,
                                                  kLSLoginNameScrambler.level);
    m_fieldPassword.GetEncryptedStringFieldValue(user->m_strPassword, kLSPasswordScrambler.padWidth,
                                                 kLSPasswordScrambler.level);
    m_fieldCompany.GetStringFieldValue(user->m_strCompany);
    m_fieldAddress.GetStringFieldValue(user->m_strAddress);
    m_fieldNotes.GetStringFieldValue(user->m_strNotes);
    m_fieldDateLogout.GetDateTimeFieldValue(user->m_dtLastLogout);
    // An unsigned 32-bit value (all ones: no directory server), "-1" as
    // the original 32-bit writer stored that.
    user->m_nDirectoryServerID = m_fieldLDAPServerID.GetUInt32FieldValue();
    user->m_bActive = m_fieldIsDisabled.GetLogicalFieldValue() ? 0 : 1;
    // Rights of no stored form are damage: the row gives no right at all.
    CKRString rights;
    m_fieldRights.GetStringFieldValue(rights);
    if (!LSIsStoredRightsValue(rights))
        m_fieldRights.Damaged("\"" + std::string(rights.GetSafeStringPtr()) + "\"",
                              "no administration rights value (blank, \"1,2\", \"2\" or \"3\")");
    LSConvertDiskValueToCacheValue(rights, user->m_strRights);
    m_fieldPasswordChanged.GetDateTimeFieldValue(user->m_dtPasswordChanged);
    user->m_bPasswordMustChange = m_fieldPasswordMustChg.GetLogicalFieldValue() ? 1 : 0;
    user->m_bMarkedForDeletion = GetIsUserDeleted() ? 1 : 0;
    m_fieldDateModify.GetDateTimeFieldValue(user->m_dtLastModify);
    user->m_bCanChangePassword = m_fieldCanChangePwd.GetLogicalFieldValue() ? 1 : 0;
    user->m_bSingleSignOn = m_fieldAllowSSO.GetLogicalFieldValue() ? 1 : 0;
    m_fieldInitials.GetStringFieldValue(user->m_strInitials);
    return true;
}

bool CCbDbTblLSUser::ValidateUserLogin(const CKRString& login, const CKRString& password)
{
    // Login names compare as the table keeps them (CompareLoginNames); the
    // password exactly (one that matches only when letter case is ignored
    // is not the password). Users flagged deleted or disabled may not log
    // in, and nobody logs in without a login name or with one that is no
    // text. A login two live rows hold is nobody's: either row's password
    // would open it.
    if (StoredLoginName(login).IsEmpty() || !IsWellFormedLoginName(login))
        return false;
    bool accepted = false;
    unsigned int holders = 0;
    unsigned long acceptedRow = 0;
    try {
        FillLoginRows();
        NoteWrittenRows();
        // The rows the index of logins names, each read again whole.
        for (uint32_t id : m_loginIndex.Candidates(login)) {
            if (!CLoginNameIndex::SeekNotedRow(*this, id))
                throw kFieldDamagedThrow;  // a noted row the table no longer shows: read it all
            if (CountHolder(login, password, holders)) {
                accepted = true;
                acceptedRow = NotedRowAsItStands();
            }
        }
    } catch (int) {
        // The index cannot be filled, names a row the table does not show
        // as noted, or the layout noted a row otherwise than it stands:
        // every row decides, as they stand, and the next check builds both
        // again.
        DropLoginRows();
        ReportLoginCheckByScan();
        return ValidateUserLoginByScan(login, password);
    }
    return accepted && holders == 1 && !MayBeAnotherRowsMemo(m_memoLayout, acceptedRow);
}

bool CCbDbTblLSUser::ValidateUserLoginByScan(const CKRString& login, const CKRString& password)
{
    bool accepted = false;
    unsigned int holders = 0;
    CUserMemoLayout layout = NewMemoLayout();
    unsigned long acceptedRow = 0;
    for (Top(); !Eof(); Skip(1)) {
        if (IsDeleted())
            continue;
        const unsigned long row = AddRowMemos(layout);
        if (CountHolder(login, password, holders)) {
            accepted = true;
            acceptedRow = row;
        }
    }
    // A scan cut short by damage cannot show that no other row holds it.
    return accepted && holders == 1 && !LastMoveFailed() && !MayBeAnotherRowsMemo(layout, acceptedRow);
}

bool CCbDbTblLSUser::CountHolder(const CKRString& login, const CKRString& password, unsigned int& holders)
{
    try {
        if (!RowHoldsLogin(login))
            return false;
        ++holders;
        return RowAcceptsPassword(password);
    } catch (int) {
        // A column the checked read refuses (reported): the row lets
        // nobody in.
        return false;
    }
}

void CCbDbTblLSUser::ReportLoginCheckByScan()
{
    if (m_bReportedLoginScan)
        return;
    m_bReportedLoginScan = true;
    LogMessage(2,
               "The index of login names of the user table LSUSER could not be built, or names a row the table "
               "does not show as it was noted; login checks read the whole table until it is built again.",
               0, nullptr, nullptr);
}

void CCbDbTblLSUser::FillLoginRows()
{
    // A rollback (a failed save undone, or a transaction's) puts rows back
    // as they were before what was noted of them: both are built again.
    const uint64_t rollbacks = dfile4rollbacks(d4dataFile(m_table.data));
    if (rollbacks != m_nRollbacksNoted)
        DropLoginRows();
    if (m_loginIndex.IsFilled())
        return;
    m_nRollbacksNoted = rollbacks;
    m_memoLayout = NewMemoLayout();
    m_writtenIds.clear();
    try {
        // One pass notes each live row's memos and its login.
        m_loginIndex.Fill(*this, [this](CKRString& stored) {
            AddRowMemos(m_memoLayout);
            return ReadRowLogin(stored);
        });
    } catch (int) {
        DropLoginRows();
        throw;
    }
}

void CCbDbTblLSUser::NoteWrittenRows()
{
    // Each row is read as it stands now: a write the kit undid reads as
    // the row before it.
    for (uint32_t id : m_writtenIds) {
        if (!CLoginNameIndex::SeekNotedRow(*this, id))
            throw kFieldDamagedThrow;  // a row written since is gone: a save undone
        AddRowMemos(m_memoLayout);
    }
    m_writtenIds.clear();
    unsigned long blockSize = 0, nextFree = 0;
    if (!m_fieldPassword.GetMemoFile(blockSize, nextFree))
        throw kFieldDamagedThrow;
    m_memoLayout.SetNextFree(nextFree);
}

unsigned long CCbDbTblLSUser::NotedRowAsItStands()
{
    const auto row = static_cast<unsigned long>(d4recNo(m_table.data));
    const CUserMemoLayout::Places* noted = m_memoLayout.RowPlaces(row);
    const CUserMemoLayout::Places places = RowMemoPlaces();
    const auto same = [](const CUserMemoLayout::Place& a, const CUserMemoLayout::Place& b) {
        return a.block == b.block && a.blocks == b.blocks && a.sound == b.sound;
    };
    if (noted == nullptr || !std::equal(places.begin(), places.end(), noted->begin(), same))
        throw kFieldDamagedThrow;
    return row;
}

void CCbDbTblLSUser::DropLoginRows()
{
    m_loginIndex.Clear();
    m_memoLayout = CUserMemoLayout();
    m_writtenIds.clear();
}

namespace
{

// The layout of a memo file of blockSize and nextFree (blockSize 0: none).
CUserMemoLayout MemoLayoutOf(unsigned long blockSize, unsigned long nextFree)
{
    // The shortest login name and password both scramble to the pad width.
    static_assert(kLSLoginNameScrambler.padWidth == kLSPasswordScrambler.padWidth);
    if (blockSize == 0)
        return CUserMemoLayout(0, 0);
    CKRString shortest;
    EncryptString("", shortest, kLSPasswordScrambler.padWidth, kLSPasswordScrambler.level);
    return CUserMemoLayout(nextFree, (8 + shortest.GetLength() + blockSize - 1) / blockSize);
}

} // namespace

CUserMemoLayout CCbDbTblLSUser::NewMemoLayout()
{
    unsigned long blockSize = 0, nextFree = 0;
    if (!m_fieldPassword.GetMemoFile(blockSize, nextFree))
        return CUserMemoLayout(0, 0);
    return MemoLayoutOf(blockSize, nextFree);
}

std::string CCbDbTblLSUser::MemoLayoutDamage()
{
    // The table is open for the pack only: the columns are the kit's.
    const char* const names[] = {"LoginName", "Password", "Notes", "Address"};
    FIELD4* columns[CUserMemoLayout::kColumns];
    for (int c = 0; c < CUserMemoLayout::kColumns; ++c)
        if ((columns[c] = d4field(m_table.data, names[c])) == nullptr)
            return std::string();
    unsigned long blockSize = 0, nextFree = 0;
    if (f4memoFile(columns[CUserMemoLayout::kPassword], &blockSize, &nextFree) != kXbSuccess)
        return std::string();
    CUserMemoLayout layout = MemoLayoutOf(blockSize, nextFree);
    d4tagSelect(m_table.data, nullptr);
    for (int result = d4top(m_table.data); result == kXbSuccess; result = d4skip(m_table.data, 1)) {
        if (d4deleted(m_table.data))
            continue;
        CUserMemoLayout::Places places;
        for (int c = 0; c < CUserMemoLayout::kColumns; ++c)
            places[c].sound = f4memoPlace(columns[c], &places[c].block, &places[c].blocks) == kXbSuccess;
        layout.SetRow(static_cast<unsigned long>(d4recNo(m_table.data)), places);
    }
    // The first rows are named, then how many more there are.
    constexpr size_t kNamed = 5;
    std::string named;
    size_t rows = 0;
    for (const unsigned long row : layout.Rows()) {
        const std::string why = layout.WhyMayBeAnothers(row);
        if (!why.empty() && ++rows <= kNamed)
            named += (named.empty() ? "" : "; ") + why;
    }
    if (rows == 0)
        return std::string();
    if (rows > kNamed)
        named += "; and " + std::to_string(rows - kNamed) + " more rows";
    return "login names or passwords the layout of its memo file shows may be other rows' (" + named + ")";
}

CUserMemoLayout::Places CCbDbTblLSUser::RowMemoPlaces()
{
    CUserMemoLayout::Places places;
    CKRField4Memo* const columns[] = {&m_fieldLoginName, &m_fieldPassword, &m_fieldNotes, &m_fieldAddress};
    for (int c = 0; c < CUserMemoLayout::kColumns; ++c)
        places[c].sound = columns[c]->GetMemoPlace(places[c].block, places[c].blocks);
    return places;
}

unsigned long CCbDbTblLSUser::AddRowMemos(CUserMemoLayout& layout)
{
    const auto row = static_cast<unsigned long>(d4recNo(m_table.data));
    layout.SetRow(row, RowMemoPlaces());
    return row;
}

bool CCbDbTblLSUser::MayBeAnotherRowsMemo(const CUserMemoLayout& layout, unsigned long row)
{
    const std::string why = layout.WhyMayBeAnothers(row);
    if (why.empty())
        return false;
    const std::string line = "CCbDbTblLSUser::ValidateUserLogin - The table " +
                             std::string(m_strTableName.GetSafeStringPtr()) + " is damaged: " + why + ".";
    LogMessage(5, line.c_str(), kXbErrData, nullptr, nullptr);
    return true;
}

void CCbDbTblLSUser::CloseTable()
{
    DropLoginRows();
    m_bReportedLoginScan = false;
    CCbDbTblGeneric::CloseTable();
}

bool CCbDbTblLSUser::DeleteCurrentRecordFromDatabase(unsigned int id)
{
    DropLoginRows();
    return CCbDbTblGeneric::DeleteCurrentRecordFromDatabase(id);
}

bool CCbDbTblLSUser::DeleteRecordFromDatabase(unsigned int id)
{
    DropLoginRows();
    return CCbDbTblGeneric::DeleteRecordFromDatabase(id);
}

bool CCbDbTblLSUser::DeleteAllRecords()
{
    DropLoginRows();
    return CCbDbTblGeneric::DeleteAllRecords();
}

void CCbDbTblLSUser::RecallCurrentRecord()
{
    DropLoginRows();
    CCbDbTblGeneric::RecallCurrentRecord();
}

bool CCbDbTblLSUser::ReadRowLogin(CKRString& stored)
{
    try {
        m_fieldLoginName.GetEncryptedStringFieldValue(stored, kLSLoginNameScrambler.padWidth,
                                                      kLSLoginNameScrambler.level);
        return true;
    } catch (int) {
        return false;  // the row's login cannot be read: it holds none
    }
}

unsigned int CCbDbTblLSUser::FindOtherLoginHolder(const CKRString& login, unsigned int ownId)
{
    const auto readLogin = [this](CKRString& stored) { return ReadRowLogin(stored); };
    const auto holds = [this, &login] {
        try {
            return RowHoldsLogin(login);
        } catch (int) {
            // The row's login cannot be read: it holds none (its read and
            // the login check refuse it).
            return false;
        }
    };
    // Filled with the memo layout, in the one pass both need.
    FillLoginRows();
    return m_loginIndex.FindHolder(*this, login, ownId, readLogin, holds);
}

bool CCbDbTblLSUser::RowHoldsLogin(const CKRString& login)
{
    CKRString storedLogin;
    m_fieldLoginName.GetEncryptedStringFieldValue(storedLogin, kLSLoginNameScrambler.padWidth,
                                                  kLSLoginNameScrambler.level);
    return !storedLogin.IsEmpty() && CompareLoginNames(storedLogin, login) == 0 && !GetIsUserDeleted();
}

bool CCbDbTblLSUser::RowAcceptsPassword(const CKRString& password)
{
    // The row decides only as the whole read reads it: any column that
    // read refuses refuses the login too.
    CVKUser user;
    if (!ReadCurrentRecord(user))
        return false;
    const bool enabled = FlagLetsIn(m_fieldIsDisabled);
    const bool live = FlagLetsIn(m_fieldIsDeleted);
    return user.m_strPassword.Compare(password, false) == 0 && enabled && live;
}

bool CCbDbTblLSUser::FlagLetsIn(CKRField4& flag)
{
    // The read takes a blank, 'n' or 'F' for "no" as well; a login is let
    // in only on the byte the writers store for it.
    const unsigned char byte = static_cast<unsigned char>(flag.GetRawStringFieldValue()[0]);
    if (byte == 'N')
        return true;
    if (byte == 'Y')
        return false;
    char holds[24];
    std::snprintf(holds, sizeof holds, "the byte 0x%02X", byte);
    flag.Damaged(holds, "not the N or Y the writers store, so nobody logs in through the row");
}

bool CCbDbTblLSUser::GetIsUserDeleted()
{
    return m_fieldIsDeleted.GetLogicalFieldValue();
}

bool CCbDbTblLSUser::SetLastLogoutDateTime(const CVKDateTime& when)
{
    return SetDateTimeFieldValue(m_fieldDateLogout, when);
}

bool CCbDbTblLSUser::SetIsUserDeleted(unsigned char deleted)
{
    return m_fieldIsDeleted.SetLogicalFieldValue(deleted);
}

bool CCbDbTblLSUser::SetLastModifyDateTime(const CVKDateTime& when)
{
    return SetDateTimeFieldValue(m_fieldDateModify, when);
}

void CLSUserTblMgr::DoPostSetTable(CTblGeneric* table)
{
    m_pUserTable = dynamic_cast<CLSUserTblGeneric*>(table);
}

bool CLSUserTblMgr::IsTableValid()
{
    return m_pUserTable != nullptr && CTblMgr::IsTableValid();
}

unsigned char CLSUserTblMgr::SetLastLogoutDateTime(const CVKDateTime& when)
{
    return IsTableValid() && m_pUserTable->SetLastLogoutDateTime(when) ? 1 : 0;
}

unsigned char CLSUserTblMgr::SetLastModifyDateTime(const CVKDateTime& when)
{
    return IsTableValid() && m_pUserTable->SetLastModifyDateTime(when) ? 1 : 0;
}

unsigned char CLSUserTblMgr::SetIsUserDeleted(unsigned char deleted)
{
    return IsTableValid() && m_pUserTable->SetIsUserDeleted(deleted) ? 1 : 0;
}

unsigned char CLSUserTblMgr::GetIsUserDeleted()
{
    return IsTableValid() && m_pUserTable->GetIsUserDeleted() ? 1 : 0;
}

unsigned char CLSUserTblMgr::ValidateUserLogin(const CKRString& login, const CKRString& password)
{
    return IsTableValid() && m_pUserTable->ValidateUserLogin(login, password) ? 1 : 0;
}

unsigned int CLSUserTblMgr::FindOtherLoginHolder(const CKRString& login, unsigned int ownId)
{
    return IsTableValid() ? m_pUserTable->FindOtherLoginHolder(login, ownId) : kNewDBRecordID;
}

CUserMemoLayout CLSUserTblMgr::NewMemoLayout()
{
    return IsTableValid() ? m_pUserTable->NewMemoLayout() : CUserMemoLayout(0, 0);
}

void CLSUserTblMgr::AddRowMemos(CUserMemoLayout& layout)
{
    if (IsTableValid())
        m_pUserTable->AddRowMemos(layout);
}
