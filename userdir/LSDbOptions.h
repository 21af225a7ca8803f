// CLSDbOptions: the options of the user directory as one record: log
// levels, start-up warnings, transaction encryption, the port, the password
// rules, the communication password, the directory-server settings and the
// login-name rename switch. The option table of the user directory stores
// it row by row; the record is copied and carried in request buffers and
// validates its password rules.
//
// Request-buffer form: log level to the message log, log level to the
// system log (i16 each), the three start-up bytes, port (u16 written, read
// as i16), communication password (string, clear: it is scrambled only in
// the table), the two warning bytes, directory-server support (u32
// written, read as i32), synchronisation frequency (i16), synchronisation
// time (date-time), rename byte, then the password rules' own form.
//
// The communication password is never written to a log.
#pragma once

#include "KRPasswordOptions.h"
#include "KRString.h"
#include "VKDateTime.h"

#include <cstdint>

class CKRReqBuffer;

class CLSDbOptions
{
public:
    // How the directory uses directory servers; carried, not interpreted.
    using LDAPSupport = int32_t;

    CLSDbOptions();
    virtual ~CLSDbOptions();

    void ReadMembersFromReqBuffer(CKRReqBuffer& buffer);
    void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const;
    // Copies every member into target through the request-buffer form.
    void Clone(CLSDbOptions& target) const;

    // ValidatePasswordOptions(error).
    bool Validate(CKRString& error);
    // Checks the record's own password rules.
    bool ValidatePasswordOptions(CKRString& error);
    // Each minimum 0..32 and the three character minimums together at most
    // 32; false with the first failure's message in error (emptied first).
    static bool ValidatePasswordOptions(CKRPasswordOptions& rules, CKRString& error);

    int16_t m_nMessageLogLevel;       // levels written to the directory's message log
    int16_t m_nSystemLogLevel;        // levels written to the system log
    uint8_t m_bFullStartupLog;        // write all information to the start-up log
    uint8_t m_bWarnIfNotService;      // warn when not started as a service
    uint8_t m_bTransactionEncryption;
    int16_t m_nPort;
    CKRPasswordOptions m_passwordRules;
    CKRString m_strCommPassword;      // clear in memory only
    uint8_t m_bWarnEmptyAdminPassword;
    uint8_t m_bWarnEmptyCommPassword;
    LDAPSupport m_nLDAPSupport;
    int16_t m_nLDAPSyncFrequency;
    CVKDateTime m_dtLDAPSyncTime;
    uint8_t m_bLoginRenameEnabled;
};
