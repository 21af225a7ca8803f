// The user directory's option table "SERVOPTN": one numbered row per
// option (the generic option table), one typed getter and setter per
// option, the default writer, and the two whole-record operations that
// move every option between the table and CLSDbOptions. CLicenseServerDB
// reads and saves the options through CLSDbOptionsTblMgr.
#pragma once

#include "CbDbTblOptionsGeneric.h"
#include "LSDbOptions.h"
#include "TblMgr.h"

class CLSDbOptionsTblGeneric
{
public:
    virtual ~CLSDbOptionsTblGeneric();
    // Fills every member of out (defaults for missing rows); true.
    virtual bool GetOptions(CLSDbOptions& out) = 0;
    // Writes every option; false when any setter failed (all are tried).
    virtual bool SaveOptions(const CLSDbOptions& in) = 0;
};

class CCbDbTblLSDbOptions : public CCbDbTblOptionsGeneric, public CLSDbOptionsTblGeneric
{
public:
    // The option numbers.
    enum : unsigned int
    {
        kLogLevelToServerDb = 1,
        kLogLevelToNtLog = 2,
        kWriteAllInfoToStartupLog = 3,
        kWarnIfNotStartedAsNTService = 4,
        kUseTransactionEncryption = 5,
        kLSPort = 6,
        kCommunicationPassword = 7,
        kMinPasswordLength = 8,
        kMinPasswordAlphaChars = 9,
        kMinPasswordNumericChars = 10,
        kMinPasswordNonAlphaNumericChars = 11,
        kPasswordNotBeUsername = 12,
        kPasswordNoContainUserFirstLastname = 13,
        kPasswordExpiresDays = 18,
        kPasswordReuseOption = 19,
        kPasswordReuseDays = 20,
        kWarnAboutAdministratorPassword = 21,
        kWarnAboutCommunicationPassword = 22,
        kLDAPSupport = 23,
        kLDAPAutoSyncFrequency = 24,
        kLDAPAutoSyncTime = 25,
        kUsernameRenameEnabled = 26,
    };

    // The "OptDesc" text a new row of the option gets; empty for others.
    static const char* GetOptionDescription(unsigned int option);
    // 1980-01-01 02:00:00, the synchronisation time of a missing row.
    static const CVKDateTime& DefaultLDAPAutoSyncTime();

    using CCbDbTblOptionsGeneric::Initialize;
    bool Initialize(CCurrentDBConnectionMgr* manager) override;
    void SetAllDefaults() override;
    bool MemoFileUsed() override;
    bool GetOptions(CLSDbOptions& out) override;
    bool SaveOptions(const CLSDbOptions& in) override;
    // An option row is overwritten or added, never deleted.
    bool WritersMarkRowsDeleted() const override { return false; }

    // The per-option accessors: the value (the default when the row is
    // missing), and the setter that adds the row when missing.
    short GetLogLevelToServerDb();
    bool SetLogLevelToServerDb(short value);
    short GetLogLevelToNtLog();
    bool SetLogLevelToNtLog(short value);
    unsigned char GetWriteAllInfoToStartupLog();
    bool SetWriteAllInfoToStartupLog(unsigned char value);
    unsigned char GetWarnIfNotStartedAsNTService();
    bool SetWarnIfNotStartedAsNTService(unsigned char value);
    unsigned char GetUseTransactionEncryption();
    bool SetUseTransactionEncryption(unsigned char value);
    short GetLSPort();
    bool SetLSPort(short value);
    CKRString& GetCommunicationPassword(CKRString& out);
    bool SetCommunicationPassword(const CKRString& value);
    short GetMinPasswordLength();
    bool SetMinPasswordLength(short value);
    short GetMinPasswordAlphaChars();
    bool SetMinPasswordAlphaChars(short value);
    short GetMinPasswordNumericChars();
    bool SetMinPasswordNumericChars(short value);
    short GetMinPasswordNonAlphaNumericChars();
    bool SetMinPasswordNonAlphaNumericChars(short value);
    unsigned char GetPasswordNotBeUsername();
    bool SetPasswordNotBeUsername(unsigned char value);
    unsigned char GetPasswordNoContainUserFirstLastname();
    bool SetPasswordNoContainUserFirstLastname(unsigned char value);
    short GetPasswordExpiresDays();
    bool SetPasswordExpiresDays(short value);
    short GetPasswordReuseOption();
    bool SetPasswordReuseOption(short value);
    short GetPasswordReuseDays();
    bool SetPasswordReuseDays(short value);
    unsigned char GetWarnAboutAdministratorPassword();
    bool SetWarnAboutAdministratorPassword(unsigned char value);
    unsigned char GetWarnAboutCommunicationPassword();
    bool SetWarnAboutCommunicationPassword(unsigned char value);
    CLSDbOptions::LDAPSupport GetLDAPSupport();
    bool SetLDAPSupport(CLSDbOptions::LDAPSupport value);
    short GetLDAPAutoSyncFrequency();
    bool SetLDAPAutoSyncFrequency(short value);
    CVKDateTime& GetLDAPAutoSyncTime(CVKDateTime& out);
    bool SetLDAPAutoSyncTime(const CVKDateTime& value);
    unsigned char GetUsernameRenameEnabled();
    bool SetUsernameRenameEnabled(unsigned char value);

private:
    bool SetShort(unsigned int option, long value);
    // Every live row holds a known option id and every option the writers
    // always store has its row; each fault is reported (level 5, and the
    // last error). False on any.
    bool CheckOptionRows();
    bool SetBoolean(unsigned int option, unsigned char value);
    // A flag option: "Y" or "N", all its writers store; any other value
    // (one the generic logical read would take, blank among them) is
    // damage, reported, and gives the default (DamageMet).
    unsigned char GetFlag(unsigned int option, unsigned char defaultValue);
};

class CLSDbOptionsTblMgr : public CTblMgr
{
public:
    void DoPostSetTable(CTblGeneric* table) override;
    bool IsTableValid() override;
    // False while no option table is set; else the table's answer.
    virtual unsigned char GetOptions(CLSDbOptions& out);
    virtual unsigned char SaveOptions(const CLSDbOptions& in);

private:
    CLSDbOptionsTblGeneric* m_pOptionsTable = nullptr;  // the table's interface, not owned
};
