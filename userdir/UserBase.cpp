/*
 * Carries the shared part of a user through a request buffer, builds the names by which users are
 * shown and sorted, and decides when two login names are the same. User order comes from comparing
 * preferred names, so it follows the chosen form. Login comparisons first bring both names to the
 * form without white space at the ends and copy a name only when it may need that.
 */
#include "UserBase.h"

#include "RecordReadHelpers.h"
#include "USortedList.h"
#include "UserFormCopy.h"

#include <memory>

CUserBase::CUserBase(uint32_t entityType)
    : CItemToTrack(entityType), m_nBaseNumber(0), m_bCustomer(0), m_bActive(1), m_bOutsideChange(0), m_bBaseFlag1(0),
      m_bCanChangePassword(1), m_bBaseFlag2(1), m_bCanReceiveEmail(0), m_bSingleSignOn(0)
{
}

void CUserBase::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    // The record base goes first, and the reader takes everything in this same order; a change
    // here needs the same change there.
    CItemToTrack::WriteMembersToReqBuffer(buffer);
    buffer += m_strFirstName;
    buffer += m_strLastName;
    buffer += m_strLoginName;
    buffer += static_cast<unsigned char>(m_bCustomer);
    buffer += m_strCompany;
    buffer += static_cast<unsigned char>(m_bActive);
    buffer += static_cast<unsigned char>(m_bOutsideChange);
    buffer += static_cast<unsigned int>(m_nBaseNumber);
    buffer += static_cast<unsigned char>(m_bBaseFlag1);
    buffer += static_cast<unsigned char>(m_bBaseFlag2);
    // Asks the virtual method, not the flag, so a derived class that overrides it decides what is
    // written; the reader puts that answer into the plain flag.
    buffer += static_cast<unsigned char>(CanUserReceiveEmail(false) ? 1 : 0);
    buffer += static_cast<unsigned char>(m_bCanChangePassword);
    buffer += static_cast<unsigned char>(m_bSingleSignOn);
    buffer += m_strInitials;
}

void CUserBase::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    CItemToTrack::ReadMembersFromReqBuffer(buffer);
    buffer.GetDetail(m_strFirstName);
    buffer.GetDetail(m_strLastName);
    buffer.GetDetail(m_strLoginName);
    m_bCustomer = records::ReadU8(buffer);
    buffer.GetDetail(m_strCompany);
    m_bActive = records::ReadU8(buffer);
    m_bOutsideChange = records::ReadU8(buffer);
    m_nBaseNumber = records::ReadU32(buffer);
    m_bBaseFlag1 = records::ReadU8(buffer);
    m_bBaseFlag2 = records::ReadU8(buffer);
    m_bCanReceiveEmail = records::ReadU8(buffer);
    m_bCanChangePassword = records::ReadU8(buffer);
    m_bSingleSignOn = records::ReadU8(buffer);
    buffer.GetDetail(m_strInitials);
}

const char* CUserBase::GetPreferredName(CKRString& out, short form) const
{
    // With only a last name both forms give "Lee", without a stray blank or comma.
    const bool bothNames = !m_strFirstName.IsEmpty() && !m_strLastName.IsEmpty();
    if (form == 0)
    {
        out = m_strFirstName;
        if (!m_strInitials.IsEmpty())
        {
            out += " ";
            out += m_strInitials;
        }
        if (bothNames)
            out += " ";
        out += m_strLastName;
    }
    else
    {
        out = m_strLastName;
        if (bothNames)
            out += ", ";
        out += m_strFirstName;
        if (!m_strInitials.IsEmpty())
        {
            out += " ";
            out += m_strInitials;
        }
    }
    // The pointer belongs to out and is good only until out changes or goes away.
    return out.GetSafeStringPtr();
}

bool CUserBase::CanUserReceiveEmail(bool) const
{
    return m_bCanReceiveEmail != 0;
}

CUserBase* CUserBase::Clone() const
{
    auto copy = std::make_unique<CUserBase>();
    // The qualified calls keep to the base's form even when this is a derived user whose own form
    // differs; the copy is a plain CUserBase in that case too.
    userdir::CopyThroughForm([this](CKRReqBuffer& b) { CUserBase::WriteMembersToReqBuffer(b); },
                             [&copy](CKRReqBuffer& b) { copy->CUserBase::ReadMembersFromReqBuffer(b); });
    return copy.release();
}

int CompareUsers(const CUserBase* a, const CUserBase* b, short form)
{
    CKRString nameA, nameB;
    return CompareUsers(a, b, form, nameA, nameB);
}

int CompareUsers(const CUserBase* a, const CUserBase* b, short form, CKRString& nameA, CKRString& nameB)
{
    // Null users are settled before any name is built, so nameA and nameB then keep what they
    // held.
    if (a == nullptr)
        return b == nullptr ? 0 : -1;
    if (b == nullptr)
        return 1;
    a->GetPreferredName(nameA, form);
    b->GetPreferredName(nameB, form);
    return CompareStrings(nameA, nameB);
}

namespace
{

// Whether the login may have white space at an end; false when its first
// and last bytes are printable ASCII, which no white space is.
bool MayHaveWhiteSpaceAtAnEnd(const CKRString& login)
{
    const unsigned int length = login.GetLength();
    if (length == 0)
        return false;
    // Bytes from 0x80 up are not plain, because white space outside ASCII is made of them. "José"
    // ends in such a byte and takes the slower way, though nothing is stripped from it.
    auto plain = [](unsigned char byte) { return byte > 0x20 && byte < 0x7F; };
    const char* bytes = login.GetSafeStringPtr();
    return !plain(static_cast<unsigned char>(bytes[0])) || !plain(static_cast<unsigned char>(bytes[length - 1]));
}

// The login as the table keeps it, made only when it differs from login;
// scratch holds it then.
const CKRString& AsStored(const CKRString& login, CKRString& scratch)
{
    // The result refers to login or to scratch, so both must outlive its use.
    if (!MayHaveWhiteSpaceAtAnEnd(login))
        return login;
    scratch = login;
    scratch.StripWhiteSpace();
    return scratch;
}

} // namespace

CKRString StoredLoginName(const CKRString& login)
{
    CKRString stored(login);
    stored.StripWhiteSpace();
    return stored;
}

int CompareLoginNames(const CKRString& a, const CKRString& b)
{
    // Two scratch strings, as both results are in use at once and a shared one would be
    // overwritten.
    CKRString scratchA, scratchB;
    return CompareStringsDistinct(AsStored(a, scratchA), AsStored(b, scratchB));
}

bool IsWellFormedLoginName(const CKRString& login)
{
    return CKRString::IsLegalUTF8String(reinterpret_cast<const unsigned char*>(login.GetSafeStringPtr()),
                                        login.GetLength());
}

bool SameLoginNameExactly(const CKRString& a, const CKRString& b)
{
    CKRString scratchA, scratchB;
    // "Alice " and "Alice" are equal here; "alice" and "Alice" are not, although CompareLoginNames
    // answers 0 for them.
    return AsStored(a, scratchA).Compare(AsStored(b, scratchB), false) == 0;
}
