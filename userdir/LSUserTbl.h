// The user table "LSUSER": one row per user of the user directory, mapped
// to CVKUser in both directions, with the row setters and the login check
// the user directory database (CLicenseServerDB) runs through the manager
// CLSUserTblMgr. The login name and password are stored scrambled; the
// rights string is stored in its disk form. A user's phone numbers, e-mail
// addresses, old passwords and old names live in the child tables.
#pragma once

#include "CbDbTblGeneric.h"
#include "LoginNameIndex.h"
#include "TblMgr.h"
#include "UserMemoLayout.h"

#include <cstdint>
#include <set>

class CVKDateTime;

class CLSUserTblGeneric
{
public:
    virtual ~CLSUserTblGeneric();
    // Each changes the current row's buffer only; the kit writes it when
    // the table moves or is flushed.
    virtual bool SetLastLogoutDateTime(const CVKDateTime& when) = 0;
    virtual bool SetLastModifyDateTime(const CVKDateTime& when) = 0;
    virtual bool SetIsUserDeleted(unsigned char deleted) = 0;
    // The "IsDeleted" column of the current row.
    virtual bool GetIsUserDeleted() = 0;
    // True when a live row holds this login name (CompareLoginNames) and
    // exactly this password and is flagged neither deleted nor disabled,
    // and no other live row holds the login; never for an empty login or
    // one that is not well-formed UTF-8. Where the table stands afterwards
    // is not defined.
    virtual bool ValidateUserLogin(const CKRString& login, const CKRString& password) = 0;
    // The record id of a live row (no kit deletion mark, "IsDeleted" false)
    // other than ownId whose login name equals login (CompareLoginNames);
    // 0xFFFFFFFF when there is none. A row whose login name cannot be read
    // holds none. Throws kFieldDamagedThrow when the table cannot be read
    // to its end, rather than answer that no row holds it.
    virtual unsigned int FindOtherLoginHolder(const CKRString& login, unsigned int ownId) = 0;
    // A layout of the memo file to note the rows of one scan in (the
    // memos of every live row, for CUserMemoLayout's rules), and the
    // current row's memos noted in it, in place of any noted for the row
    // before: returns the row's number.
    virtual CUserMemoLayout NewMemoLayout() = 0;
    virtual unsigned long AddRowMemos(CUserMemoLayout& layout) = 0;
};

class CCbDbTblLSUser : public CCbDbTblGeneric, public CLSUserTblGeneric
{
public:
    static const FIELD4INFO kColumns[];
    static const TAG4INFO kTags[];
    // Longest notes text stored; longer notes are cut at a character start.
    static constexpr unsigned int kMaxNotesBytes = 4000;

    bool Initialize(CCurrentDBConnectionMgr* manager) override;
    bool ReadCurrentRecord(CItemWithDBRecordId& record) override;
    using CCbDbTblGeneric::WriteEachField;
    bool WriteEachField(const CItemWithDBRecordId& record, unsigned int a) override;
    bool MemoFileUsed() override;
    bool InitializeAllFieldObjects() override;
    // Empties the index of logins and the memo layout before the table
    // closes.
    void CloseTable() override;
    // No writer of the table marks or recalls a row; one that does drops
    // the index of logins and the memo layout, which the next check builds
    // again.
    bool DeleteCurrentRecordFromDatabase(unsigned int id) override;
    bool DeleteRecordFromDatabase(unsigned int id) override;
    bool DeleteAllRecords() override;
    void RecallCurrentRecord() override;
    // Users are deleted through "IsDeleted"; no row is ever marked.
    bool WritersMarkRowsDeleted() const override { return false; }
    // Every row has a login name and a password.
    std::vector<const char*> MemoColumnsEveryRowFills() const override { return {"LoginName", "Password"}; }
    // The rows whose login name or password the memo layout shows may be
    // another row's (CUserMemoLayout): a compaction would lay them out as
    // their rows' own.
    std::string MemoLayoutDamage() override;

    bool ValidateUserLogin(const CKRString& login, const CKRString& password) override;
    unsigned int FindOtherLoginHolder(const CKRString& login, unsigned int ownId) override;
    bool GetIsUserDeleted() override;
    bool SetLastLogoutDateTime(const CVKDateTime& when) override;
    bool SetIsUserDeleted(unsigned char deleted) override;
    bool SetLastModifyDateTime(const CVKDateTime& when) override;
    CUserMemoLayout NewMemoLayout() override;
    unsigned long AddRowMemos(CUserMemoLayout& layout) override;

private:
    // ValidateUserLogin over every live row, with a layout of its own, for
    // when the index of logins cannot be used.
    bool ValidateUserLoginByScan(const CKRString& login, const CKRString& password);
    // Counts the current row in holders when it holds the login; true when
    // it also takes the password (RowAcceptsPassword). A row a column of
    // which the checked read refuses lets nobody in.
    bool CountHolder(const CKRString& login, const CKRString& password, unsigned int& holders);
    // Says once per opening that login checks read the whole table.
    void ReportLoginCheckByScan();
    // Fills the index of logins and the memo layout, when they are not or
    // when the table's changes were rolled back since, in one pass over the
    // live rows. Throws kFieldDamagedThrow when the pass
    // is cut short by damage (both stay empty then).
    void FillLoginRows();
    // Notes in the memo layout each row written since it was filled, as it
    // stands now, and the memo file's next free block. Throws
    // kFieldDamagedThrow when such a row is gone or the memo file cannot
    // tell its next free block.
    void NoteWrittenRows();
    // The number of the current row, when the memo layout noted its memos
    // where the row points now; else throws kFieldDamagedThrow.
    unsigned long NotedRowAsItStands();
    // Empties the index of logins and the memo layout.
    void DropLoginRows();
    // The current row's login into stored; false when it cannot be read
    // (the row holds none).
    bool ReadRowLogin(CKRString& stored);
    // The current row's memo places.
    CUserMemoLayout::Places RowMemoPlaces();
    // Whether the login name or password of the row with the number may be
    // another row's, as the layout tells (CUserMemoLayout); reported at
    // level 5, then true.
    bool MayBeAnotherRowsMemo(const CUserMemoLayout& layout, unsigned long row);

    // The current row is not flagged deleted and its login name equals
    // login (CompareLoginNames). Throws the wrapper's signal when the login
    // memo or the flag cannot be read.
    bool RowHoldsLogin(const CKRString& login);
    // The current row, which holds the login, has exactly this password
    // and is flagged neither deleted nor disabled, as ReadCurrentRecord reads
    // the row (a column that read refuses refuses the login). Throws as
    // RowHoldsLogin.
    bool RowAcceptsPassword(const CKRString& password);
    // A login flag ("IsDisabled", "IsDeleted") of the current row lets the
    // user in only when it holds 'N', the writers' "no"; 'Y' refuses. Any
    // other byte, which the generic logical read takes for "no" or for a
    // value, is reported and throws kFieldDamagedThrow.
    bool FlagLetsIn(CKRField4& flag);

    CKRField4 m_fieldFirstName;       // "FirstName"
    CKRField4 m_fieldLastName;        // "LastName"
    CKRField4Memo m_fieldLoginName;   // "LoginName", scrambled
    CLoginNameIndex m_loginIndex;     // rows by login, for the save and the login check
    CUserMemoLayout m_memoLayout;     // the rows' memo places, filled with m_loginIndex
    std::set<uint32_t> m_writtenIds;  // rows written since, for NoteWrittenRows
    uint64_t m_nRollbacksNoted = 0;   // the table's rollbacks when both were filled
    bool m_bReportedLoginScan = false; // ReportLoginCheckByScan has spoken since the opening
    CKRField4Memo m_fieldPassword;    // "Password", scrambled
    CKRField4Memo m_fieldNotes;       // "Notes"
    CKRField4 m_fieldCompany;         // "Company"
    CKRField4Memo m_fieldAddress;     // "Address"
    CKRField4 m_fieldIsCustomer;      // "IsCustomer"
    CKRField4 m_fieldDateLogout;      // "dateLogout"
    CKRField4 m_fieldLDAPServerID;    // "LDAPSrvID"
    CKRField4 m_fieldRights;          // "CommDenied", disk form
    CKRField4 m_fieldIsDisabled;      // "IsDisabled"
    CKRField4 m_fieldPasswordChanged; // "dtPwdChg"
    CKRField4 m_fieldPasswordMustChg; // "PwdMustChg"
    CKRField4 m_fieldIsDeleted;       // "IsDeleted"
    CKRField4 m_fieldDateModify;      // "dateModify"
    CKRField4 m_fieldCanChangePwd;    // "CanChngPwd"
    CKRField4 m_fieldAllowSSO;        // "AllowSSO"
    CKRField4 m_fieldInitials;        // "Initials"
};

class CLSUserTblMgr : public CTblMgr
{
public:
    void DoPostSetTable(CTblGeneric* table) override;
    bool IsTableValid() override;
    // Each false (0) while no user table is set; else the table's answer.
    unsigned char SetLastLogoutDateTime(const CVKDateTime& when);
    unsigned char SetLastModifyDateTime(const CVKDateTime& when);
    unsigned char SetIsUserDeleted(unsigned char deleted);
    unsigned char GetIsUserDeleted();
    unsigned char ValidateUserLogin(const CKRString& login, const CKRString& password);
    // 0xFFFFFFFF while no user table is set; else the table's answer.
    unsigned int FindOtherLoginHolder(const CKRString& login, unsigned int ownId);
    // An empty layout (no rows, nothing it tells) while no user table is
    // set; else the table's.
    CUserMemoLayout NewMemoLayout();
    // The current row's memos added to layout; nothing while no user
    // table is set.
    void AddRowMemos(CUserMemoLayout& layout);

private:
    CLSUserTblGeneric* m_pUserTable = nullptr;  // the table's interface, not owned
};
