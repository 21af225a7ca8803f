/*
 * Turns option texts into typed members, carries the record through a request buffer and answers a
 * few questions about its values. VisitForm alone fixes the order of the form; writing and reading
 * both run through it with a different visitor, so the two cannot drift apart, and Clone builds on
 * both. SetFieldText picks a member by its packed code and a setter by how that member takes text.
 * The length check is a separate step that SetFieldText does not run, so callers must ask for it.
 */
#include "ServerDbOptions.h"

#include "KRReqBuffer.h"
#include "RecordReadHelpers.h"
#include "UserFormCopy.h"

#include <algorithm>

namespace
{

// An option code: the four characters, the first most significant.
constexpr uint32_t Code(const char (&c)[5])
{
    // "WTIM" gives 0x5754494D. Each character passes through uint8_t first, since a negative char
    // would otherwise spread its sign over the higher bytes. Being constexpr, the result can be a
    // case label, and a code listed twice does not compile.
    return uint32_t(uint8_t(c[0])) << 24 | uint32_t(uint8_t(c[1])) << 16 | uint32_t(uint8_t(c[2])) << 8 |
           uint32_t(uint8_t(c[3]));
}

// Writes each member in the form's order.
struct FormWriter
{
    // The overload follows from the member's declared type, so changing that type in the class
    // also changes its width in the form.
    CKRReqBuffer& buffer;
    void operator()(const int16_t& v) const { buffer += static_cast<short>(v); }
    void operator()(const uint16_t& v) const { buffer += static_cast<unsigned short>(v); }
    void operator()(const uint8_t& v) const { buffer += static_cast<unsigned char>(v); }
    void operator()(const CKRString& v) const { buffer += v; }
};

// Reads each member in the form's order.
struct FormReader
{
    // Takes the members by non-const reference, so it works only on a record that may change; each
    // overload must take the width that FormWriter put there.
    CKRReqBuffer& buffer;
    void operator()(int16_t& v) const { v = records::ReadI16(buffer); }
    void operator()(uint16_t& v) const { v = records::ReadU16(buffer); }
    void operator()(uint8_t& v) const { v = records::ReadU8(buffer); }
    void operator()(CKRString& v) const { buffer.GetDetail(v); }
};

// Setters of SetFieldText, one per way a member takes its text.
void SetText(CKRString& member, const CKRString& text)
{
    member = text;
}

void SetInteger(int16_t& member, const CKRString& text)
{
    // Without a range check the low 16 bits are kept: 65537 is stored as 1.
    member = static_cast<int16_t>(text.AtoI());
}

void SetClamped(int16_t& member, const CKRString& text, int lowest, int highest)
{
    // The clamp comes before the narrowing, so a large number cannot wrap into the range: with 5
    // to 1440, 70000 gives 1440 and 0 gives 5.
    member = static_cast<int16_t>(std::clamp(text.AtoI(), lowest, highest));
}

template <class Member>
void SetLongAs16Bits(Member& member, const CKRString& text)
{
    // A template because the members differ in sign: the unsigned m_nSPPT keeps 40000 as it is.
    member = static_cast<Member>(text.AtoL());
}

// Set when the text is 1; never cleared here.
void SetFlagOnOne(uint8_t& member, const CKRString& text)
{
    if (text.AtoI() == 1)
        member = 1;
}

void SetFlagOneElseZero(uint8_t& member, const CKRString& text)
{
    // Unlike SetFlagOnOne this also switches off: 0, 2 or any other number stores 0.
    member = text.AtoI() == 1 ? 1 : 0;
}

} // namespace

// The members of the request-buffer form, in its order (member 30 is not
// part of it).
template <class Self, class Visit>
static void VisitForm(Self& o, Visit&& visit)
{
    // The form carries values without names, so the position alone says which member a value
    // belongs to. Swapping the first two visits would make a reader take a stored WTIM of 15 as
    // SDLL, with no error.
    visit(o.m_nWTIM);
    visit(o.m_nSDLL);
    visit(o.m_nNTLL);
    visit(o.m_nEMLL);
    visit(o.m_strEMAD);
    visit(o.m_bSMTP);
    visit(o.m_bONEM);
    visit(o.m_strHOST);
    visit(o.m_strSPRO);
    visit(o.m_strSPWD);
    visit(o.m_bMAPI);
    visit(o.m_strMPWD);
    visit(o.m_strMPRO);
    visit(o.m_strWLCM);
    visit(o.m_bPSMT);
    visit(o.m_bPMAP);
    visit(o.m_strEMRT);
    visit(o.m_bSLOG);
    visit(o.m_bSWRN);
    visit(o.m_nEMTP);
    visit(o.m_nSTIM);
    visit(o.m_bUTEN);
    visit(o.m_strLSPW);
    visit(o.m_nLSUC);
    visit(o.m_strMember26);
    visit(o.m_bEMFL);
    visit(o.m_strMember28);
    visit(o.m_strMember29);
    visit(o.m_strMember31);
    visit(o.m_bMember32);
    visit(o.m_strMember33);
    visit(o.m_bAUCE);
    visit(o.m_nAUCI);
    visit(o.m_bAUPN);
    visit(o.m_nAUEO);
    visit(o.m_bAUBN);
    visit(o.m_strAUSA);
    visit(o.m_nAUST);
    visit(o.m_strAURA);
    // SPPT travels here, far from the other SMTP options, although it is member 10; moving it up
    // would shift the values in between.
    visit(o.m_nSPPT);
    visit(o.m_bETEN);
    visit(o.m_strETHO);
    visit(o.m_nETPO);
    visit(o.m_nETIN);
    visit(o.m_nETOT);
    visit(o.m_strETAN);
    visit(o.m_strETPW);
    visit(o.m_bETCK);
    visit(o.m_strETAC);
}

// The texts start empty. These values need not meet the limits for text input: AUCI starts at 0,
// though SetFieldText never stores less than 1. LSUC 2 means an import interval of 300 seconds.
CServerDbOptions::CServerDbOptions()
    : m_nWTIM(15), m_nSDLL(0), m_nNTLL(0), m_nEMLL(0), m_bSMTP(0), m_nSPPT(25), m_bMAPI(0), m_bPSMT(0), m_bPMAP(0),
      m_bONEM(0), m_bSLOG(0), m_bSWRN(1), m_nEMTP(1), m_nSTIM(10), m_bUTEN(0), m_nLSUC(2), m_bEMFL(0),
      m_bMember32(0), m_bAUCE(0), m_nAUCI(0), m_bAUPN(0), m_nAUEO(0), m_bAUBN(0), m_nAUST(1), m_bETEN(0),
      m_nETPO(110), m_nETIN(1), m_nETOT(20), m_bETCK(0)
{
}

CServerDbOptions::~CServerDbOptions() = default;

void CServerDbOptions::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    VisitForm(*this, FormWriter{buffer});
}

void CServerDbOptions::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    // Members are overwritten one by one, so an exception part way leaves a mix of new and old
    // values.
    VisitForm(*this, FormReader{buffer});
}

void CServerDbOptions::Clone(CServerDbOptions& target) const
{
    // A member added to VisitForm is copied here without further work; one kept out of the form
    // needs its own line, as member 30 has.
    userdir::CopyThroughForm([this](CKRReqBuffer& b) { WriteMembersToReqBuffer(b); },
                             [&target](CKRReqBuffer& b) { target.ReadMembersFromReqBuffer(b); });
    target.m_strMember30 = m_strMember30;
}

uint8_t CServerDbOptions::SetFieldText(unsigned long code, CKRString& text)
{
    // The codes are 32 bits wide; where unsigned long has 64, the upper half is ignored.
    switch (static_cast<uint32_t>(code))
    {
    case Code("WTIM"): SetClamped(m_nWTIM, text, 5, 1440); break;
    case Code("SDLL"): SetInteger(m_nSDLL, text); break;
    case Code("NTLL"): SetInteger(m_nNTLL, text); break;
    case Code("EMLL"): SetInteger(m_nEMLL, text); break;
    case Code("EMAD"): SetText(m_strEMAD, text); break;
    case Code("SMTP"): SetFlagOnOne(m_bSMTP, text); break;
    case Code("HOST"): SetText(m_strHOST, text); break;
    case Code("SPRO"): SetText(m_strSPRO, text); break;
    case Code("SPWD"): SetText(m_strSPWD, text); break;
    case Code("SPPT"): SetLongAs16Bits(m_nSPPT, text); break;
    case Code("MAPI"): SetFlagOnOne(m_bMAPI, text); break;
    case Code("MPWD"): SetText(m_strMPWD, text); break;
    case Code("MPRO"): SetText(m_strMPRO, text); break;
    case Code("WLCM"): SetText(m_strWLCM, text); break;
    case Code("PSMT"): SetFlagOnOne(m_bPSMT, text); break;
    case Code("PMAP"): SetFlagOnOne(m_bPMAP, text); break;
    case Code("ONEM"): SetFlagOnOne(m_bONEM, text); break;
    case Code("EMRT"): SetText(m_strEMRT, text); break;
    case Code("SLOG"): SetFlagOnOne(m_bSLOG, text); break;
    case Code("SWRN"): SetFlagOnOne(m_bSWRN, text); break;
    case Code("EMTP"): SetInteger(m_nEMTP, text); break;
    case Code("STIM"): SetClamped(m_nSTIM, text, 2, 1440); break;
    case Code("UTEN"): SetFlagOneElseZero(m_bUTEN, text); break;
    case Code("LSPW"): SetText(m_strLSPW, text); break;
    case Code("LSUC"): SetInteger(m_nLSUC, text); break;
    case Code("EMFL"): SetFlagOnOne(m_bEMFL, text); break;
    case Code("AUCE"): SetFlagOnOne(m_bAUCE, text); break;
    case Code("AUCI"): SetClamped(m_nAUCI, text, 1, 52); break;
    case Code("AUPN"): SetFlagOnOne(m_bAUPN, text); break;
    case Code("AUEO"): SetInteger(m_nAUEO, text); break;
    case Code("AUBN"): SetFlagOnOne(m_bAUBN, text); break;
    case Code("AUSA"): SetText(m_strAUSA, text); break;
    case Code("AUST"): SetInteger(m_nAUST, text); break;
    case Code("AURA"): SetText(m_strAURA, text); break;
    case Code("ETEN"): SetFlagOneElseZero(m_bETEN, text); break;
    case Code("ETHO"): SetText(m_strETHO, text); break;
    case Code("ETPO"): SetLongAs16Bits(m_nETPO, text); break;
    case Code("ETIN"): SetLongAs16Bits(m_nETIN, text); break;
    case Code("ETOT"): SetLongAs16Bits(m_nETOT, text); break;
    case Code("ETAN"): SetText(m_strETAN, text); break;
    case Code("ETAC"): SetText(m_strETAC, text); break;
    case Code("ETPW"): SetText(m_strETPW, text); break;
    case Code("ETCK"): SetFlagOneElseZero(m_bETCK, text); break;
    // A known code without a member: nothing is stored, but the answer is that of a known code.
    case Code("SUPW"): break;
    default:
        return kSetFieldUnknownCode;
    }
    // Reached after the setter has run, so the empty-text answer does not mean that nothing
    // changed: an empty HOST clears m_strHOST and still answers 3.
    return text.IsEmpty() ? kSetFieldEmptyText : kSetFieldOK;
}

int CServerDbOptions::GetImportLSUsersIntervalInSeconds() const
{
    switch (m_nLSUC)
    {
    case 1:
        return 60;
    case 3:
        return 600;
    case 4:
        return 1800;
    case 5:
        return 3600;
    default:
        // Takes in 2, the starting value, and any number outside 1 to 5, as LSUC is stored without
        // a range check.
        return 300;
    }
}

bool CServerDbOptions::IsValidTabSelection(int tab)
{
    return tab >= 1 && tab <= 8;
}

bool CServerDbOptions::ValidateOptionValueLengths(CKRString& error)
{
    bool valid = true;
    // The call stands before "&& valid" so that it runs for each value; the other way round, the
    // first long text would end the cutting and leave later ones at full length.
    for (CKRString* value : {&m_strEMAD, &m_strEMRT, &m_strAUSA, &m_strAURA, &m_strETHO, &m_strETAN, &m_strETAC,
                             &m_strETPW})
        valid = ProtectedValidateOptionValueLength(*value, error) && valid;
    return valid;
}

bool CServerDbOptions::ProtectedValidateOptionValueLength(CKRString& value, CKRString& error)
{
    // Exactly 255 bytes still pass. The error text is then left as it was, so callers must go by
    // the result and not by the text.
    if (value.GetLength() <= kMaxOptionValueBytes)
        return true;
    error = "All server options values are limited to 255 bytes.  Values that exceed this will be truncated.";
    // A two-byte character at bytes 255 and 256 goes as a whole, which leaves 254 bytes.
    value.TruncateAfterByte(kMaxOptionValueBytes);
    return false;
}

bool CServerDbOptions::AreEmailTrackingOptionsSet() const
{
    // ETPW and ETCK do not count here. The starting port, interval and timeout values are not 0,
    // so a new record lacks only the flag and the three texts.
    return m_bETEN != 0 && !m_strETHO.IsEmpty() && !m_strETAN.IsEmpty() && !m_strETAC.IsEmpty() && m_nETPO != 0 &&
           m_nETIN != 0 && m_nETOT != 0;
}
