// CServerDbOptions: the options record of a user-directory server: fifty
// members, most of them options named by four-character codes (mail
// settings, the AU group, the e-mail tracking group ET.., how often users
// are imported from the user directory, LSUC). Each option is set from text
// by its code (SetFieldText); the record travels in one request-buffer form
// and eight of its text options are limited to 255 bytes. Members are named
// by their option codes; the seven without a code by their number.
//
// Request-buffer form (i16 for every 16-bit member, the SMTP port as u16),
// members in this order: WTIM SDLL NTLL EMLL EMAD SMTP ONEM HOST SPRO SPWD
// MAPI MPWD MPRO WLCM PSMT PMAP EMRT SLOG SWRN EMTP STIM UTEN LSPW LSUC 26
// EMFL 28 29 31 32 33 AUCE AUCI AUPN AUEO AUBN AUSA AUST AURA SPPT ETEN
// ETHO ETPO ETIN ETOT ETAN ETPW ETCK ETAC. Member 30 is not in the form.
//
// Choices made here:
// - ValidateOptionValueLengths cuts a text that is too long at the last
//   character boundary at or before byte 255, never inside a character.
// - The passwords (SPWD, MPWD, LSPW, ETPW) are never written to a log.
#pragma once

#include "KRString.h"

#include <cstdint>

class CKRReqBuffer;

class CServerDbOptions
{
public:
    // SetFieldText's answers.
    static constexpr uint8_t kSetFieldOK = 0;
    static constexpr uint8_t kSetFieldUnknownCode = 1;
    static constexpr uint8_t kSetFieldEmptyText = 3;
    // Longest text the limited options may hold.
    static constexpr unsigned int kMaxOptionValueBytes = 255;

    CServerDbOptions();
    virtual ~CServerDbOptions();

    void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const;
    void ReadMembersFromReqBuffer(CKRReqBuffer& buffer);
    // Copies through the request-buffer form, then member 30 directly.
    void Clone(CServerDbOptions& target) const;

    // Sets the option of the code from text (see the .cpp): 1 for an
    // unknown code (nothing changes), else 3 for an empty text and 0.
    uint8_t SetFieldText(unsigned long code, CKRString& text);
    // LSUC 1: 60, 3: 600, 4: 1800, 5: 3600; any other choice 300.
    int GetImportLSUsersIntervalInSeconds() const;
    // True for 1 to 8.
    static bool IsValidTabSelection(int tab);
    // Cuts each of EMAD, EMRT, AUSA, AURA, ETHO, ETAN, ETAC, ETPW that is
    // longer than 255 bytes; false with the message when any was.
    bool ValidateOptionValueLengths(CKRString& error);
    // A value longer than 255 bytes: the message in error, the value cut,
    // false. Otherwise true and nothing changes.
    bool ProtectedValidateOptionValueLength(CKRString& value, CKRString& error);
    // ETEN on, ETHO, ETAN and ETAC not empty, ETPO, ETIN and ETOT not 0.
    bool AreEmailTrackingOptionsSet() const;

    int16_t m_nWTIM;         // 1: 5..1440 when set from text
    int16_t m_nSDLL;         // 2
    int16_t m_nNTLL;         // 3
    int16_t m_nEMLL;         // 4
    CKRString m_strEMAD;     // 5, limited to 255 bytes
    uint8_t m_bSMTP;         // 6
    CKRString m_strHOST;     // 7
    CKRString m_strSPRO;     // 8
    CKRString m_strSPWD;     // 9, a password
    uint16_t m_nSPPT;        // 10, the SMTP port
    uint8_t m_bMAPI;         // 11
    CKRString m_strMPWD;     // 12, a password
    CKRString m_strMPRO;     // 13
    CKRString m_strWLCM;     // 14
    uint8_t m_bPSMT;         // 15
    uint8_t m_bPMAP;         // 16
    uint8_t m_bONEM;         // 17
    CKRString m_strEMRT;     // 18, limited to 255 bytes
    uint8_t m_bSLOG;         // 19
    uint8_t m_bSWRN;         // 20
    int16_t m_nEMTP;         // 21
    int16_t m_nSTIM;         // 22: 2..1440 when set from text
    uint8_t m_bUTEN;         // 23
    CKRString m_strLSPW;     // 24, a password
    int16_t m_nLSUC;         // 25, the user import interval choice
    CKRString m_strMember26;
    uint8_t m_bEMFL;         // 27
    CKRString m_strMember28;
    CKRString m_strMember29;
    CKRString m_strMember30; // not in the form; copied by Clone
    CKRString m_strMember31;
    uint8_t m_bMember32;
    CKRString m_strMember33;
    uint8_t m_bAUCE;         // 34
    int16_t m_nAUCI;         // 35: 1..52 when set from text
    uint8_t m_bAUPN;         // 36
    int16_t m_nAUEO;         // 37
    uint8_t m_bAUBN;         // 38
    CKRString m_strAUSA;     // 39, limited to 255 bytes
    int16_t m_nAUST;         // 40
    CKRString m_strAURA;     // 41, limited to 255 bytes
    uint8_t m_bETEN;         // 42, e-mail tracking on
    CKRString m_strETHO;     // 43, limited to 255 bytes
    int16_t m_nETPO;         // 44
    int16_t m_nETIN;         // 45
    int16_t m_nETOT;         // 46
    CKRString m_strETAN;     // 47, limited to 255 bytes
    CKRString m_strETAC;     // 48, limited to 255 bytes
    CKRString m_strETPW;     // 49, a password, limited to 255 bytes
    uint8_t m_bETCK;         // 50
};
