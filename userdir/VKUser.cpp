#include "VKUser.h"

#include "LSRights.h"
#include "RecordReadHelpers.h"
#include "UserFormCopy.h"
#include "UserListRead.h"

namespace
{

constexpr char kReadWhere[] = "CVKUser::ReadMembersFromReqBuffer";

// Destroys every entry of list whose record id is the given entry's.
template <class List, class T>
void RemoveEntriesWithIdOf(List& list, const T* entry)
{
    if (entry == nullptr)
        return;
    const uint32_t recordID = entry->GetDBRecordID();
    records::RemoveAndDeleteMatching<T>(list, [recordID](const T& e) { return e.GetDBRecordID() == recordID; });
}

// Empties a child list, then reads it, reporting a damaged one.
template <class List>
void ReadChildList(CKRReqBuffer& buffer, List& list, const CKRString& login, const char* what)
{
    list.EmptyListAndDeleteContents();
    userdir::ReadUserList(buffer, kReadWhere, login, what, [&list](CKRReqBuffer& b) { return list.ReadFromReqBuffer(b); });
}

} // namespace

CVKUser::CVKUser()
    : CUserBase(kEntityLSUser), m_bPasswordMustChange(0), m_nDirectoryServerID(0xFFFFFFFF), m_nUserNumber(0),
      m_bNotesLineEndsLF(0), m_pPhoneNumbers(std::make_unique<CPhoneNumberList>()),
      m_pEmails(std::make_unique<CEmailList>()), m_pOldPasswords(std::make_unique<COldPasswordList>())
{
    LSSetCannotLogon(m_strRights);
    m_dtPasswordChanged.SetWithCurrentDateTime();
}

CVKUser::~CVKUser() = default;

void CVKUser::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    CItemToTrack::WriteMembersToReqBuffer(buffer);
    buffer += m_strFirstName;
    buffer += m_strLastName;
    buffer += m_strLoginName;
    buffer += m_strPassword;
    buffer.AddString(m_strNotes, m_bNotesLineEndsLF != 0);
    buffer += static_cast<unsigned char>(m_bCustomer);
    buffer += m_dtLastLogout;
    buffer += m_strCompany;
    buffer += m_strAddress;
    buffer += static_cast<unsigned char>(m_bActive);
    buffer += static_cast<unsigned char>(m_bOutsideChange);
    buffer += m_strRights;
    buffer += m_dtPasswordChanged;
    buffer += static_cast<unsigned char>(m_bPasswordMustChange);
    buffer += static_cast<unsigned int>(m_nDirectoryServerID);
    buffer += static_cast<int>(m_nUserNumber);
    m_pPhoneNumbers->WriteToReqBuffer(buffer);
    m_pEmails->WriteToReqBuffer(buffer);
    m_pOldPasswords->WriteToReqBuffer(buffer);
    m_oldUsernames.WriteToReqBuffer(buffer);
    buffer += m_dtLastModify;
    buffer += static_cast<unsigned char>(m_bCanChangePassword);
    buffer += static_cast<unsigned char>(m_bSingleSignOn);
    buffer += m_strInitials;
}

void CVKUser::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    CItemToTrack::ReadMembersFromReqBuffer(buffer);
    buffer.GetDetail(m_strFirstName);
    buffer.GetDetail(m_strLastName);
    buffer.GetDetail(m_strLoginName);
    buffer.GetDetail(m_strPassword);
    buffer.GetDetail(m_strNotes);
    m_bCustomer = records::ReadU8(buffer);
    buffer.GetDetail(m_dtLastLogout);
    buffer.GetDetail(m_strCompany);
    buffer.GetDetail(m_strAddress);
    m_bActive = records::ReadU8(buffer);
    m_bOutsideChange = records::ReadU8(buffer);
    buffer.GetDetail(m_strRights);
    buffer.GetDetail(m_dtPasswordChanged);
    m_bPasswordMustChange = records::ReadU8(buffer);
    m_nDirectoryServerID = records::ReadU32(buffer);
    m_nUserNumber = records::ReadI32(buffer);
    ReadChildList(buffer, *m_pPhoneNumbers, m_strLoginName, "phone numbers");
    ReadChildList(buffer, *m_pEmails, m_strLoginName, "e-mail addresses");
    ReadChildList(buffer, *m_pOldPasswords, m_strLoginName, "old passwords");
    ReadChildList(buffer, m_oldUsernames, m_strLoginName, "old login names");
    buffer.GetDetail(m_dtLastModify);
    m_bCanChangePassword = records::ReadU8(buffer);
    m_bSingleSignOn = records::ReadU8(buffer);
    buffer.GetDetail(m_strInitials);
}

CItemToTrack* CVKUser::CloneItemToTrack() const
{
    return Clone();
}

bool CVKUser::GetFieldText(int, CKRString&, const CVKLookup&) const
{
    return false;
}

bool CVKUser::GetFieldDataPtr(int, void**, unsigned int*, const CVKLookup&) const
{
    return false;
}

bool CVKUser::Validate(CKRString& error, CVKLookup*, short, CFieldSecurityList*)
{
    bool valid = true;
    if (m_strFirstName.IsEmpty() || m_strLastName.IsEmpty())
    {
        error = "Please enter a unique name for this user to distinguish her or him from other users.";
        valid = false;
    }
    if (m_strLoginName.IsEmpty())
    {
        error = "Please enter a unique login name for this user.";
        valid = false;
    }
    return valid;
}

bool CVKUser::ValidatePassword(CKRString& error, const CKRPasswordOptions& rules)
{
    if (m_strLoginName.IsEmpty())
        return true;
    const int code = rules.Validate(m_strPassword, m_strLoginName, m_strFirstName, m_strLastName,
                                    m_pOldPasswords.get(), true);
    if (code != CKRPasswordOptions::kPasswordOK)
        rules.GetErrorStr(code, error);
    return code == CKRPasswordOptions::kPasswordOK;
}

CVKUser* CVKUser::Clone() const
{
    auto copy = std::make_unique<CVKUser>();
    copy->CopyFrom(*this);
    return copy.release();
}

void CVKUser::CopyFrom(const CVKUser& other)
{
    if (&other == this)
        return;
    userdir::CopyThroughForm([&other](CKRReqBuffer& b) { other.CVKUser::WriteMembersToReqBuffer(b); },
                             [this](CKRReqBuffer& b) { CVKUser::ReadMembersFromReqBuffer(b); });
}

bool CVKUser::CompareGlobalUsers(const CVKUser* other) const
{
    if (other == nullptr)
        return false;
    CKRReqBuffer mine, theirs;
    WriteMembersToReqBuffer(mine);
    other->WriteMembersToReqBuffer(theirs);
    return mine.BufferCompare(theirs);
}

bool CVKUser::CompareToLicenseServerVKUser(CVKUser& other)
{
    const auto same = [](const CKRString& a, const CKRString& b) { return a.Compare(b, false) == 0; };
    return same(m_strFirstName, other.m_strFirstName) && same(m_strLastName, other.m_strLastName) &&
           same(m_strLoginName, other.m_strLoginName) && same(m_strNotes, other.m_strNotes) &&
           m_bCustomer == other.m_bCustomer && same(m_strCompany, other.m_strCompany) &&
           same(m_strAddress, other.m_strAddress) &&
           CPhoneNumber::ComparePhoneNumbers(other.m_pPhoneNumbers->FetchPhoneNumberAt(1),
                                             m_pPhoneNumbers->FetchPhoneNumberAt(1)) &&
           CPhoneNumber::ComparePhoneNumbers(other.m_pPhoneNumbers->FetchPhoneNumberAt(2),
                                             m_pPhoneNumbers->FetchPhoneNumberAt(2)) &&
           CEmail::CompareEmails(other.m_pEmails->FetchEmailAt(1), m_pEmails->FetchEmailAt(1));
}

bool CVKUser::AddPhoneNumber(CPhoneNumber* entry)
{
    return m_pPhoneNumbers->AddPhoneNumberToList(entry);
}

bool CVKUser::AddEmail(CEmail* entry)
{
    return m_pEmails->AddEmailToList(entry);
}

bool CVKUser::AddOldPassword(COldPassword* entry)
{
    return m_pOldPasswords->AddOldPasswordToList(entry);
}

void CVKUser::RemovePhoneNumber(CPhoneNumber* entry)
{
    RemoveEntriesWithIdOf(*m_pPhoneNumbers, entry);
}

void CVKUser::RemoveEmail(CEmail* entry)
{
    RemoveEntriesWithIdOf(*m_pEmails, entry);
}

void CVKUser::RemoveOldPassword(COldPassword* entry)
{
    RemoveEntriesWithIdOf(*m_pOldPasswords, entry);
}

bool CVKUser::AddOldUsername(const CKRString& name)
{
    if (DoesOldUsernameExist(name))
        return true;
    if (name.IsEmpty())
        return false;
    return m_oldUsernames.AddStringToList(name);
}

bool CVKUser::RemoveOldUsername(const CKRString& name, bool ignoreCase)
{
    return m_oldUsernames.DeleteString(&name, ignoreCase);
}

bool CVKUser::DoesOldUsernameExist(const CKRString& name) const
{
    return m_oldUsernames.IsStringInList(name, true);
}

void CVKUser::ReserveOldUsernames(unsigned int count)
{
    m_oldUsernames.AdjustAllocation(count, 0);
}

void CVKUser::SetOldUsernames(const CKRStringList& list)
{
    if (&list == &m_oldUsernames)
        return;
    m_oldUsernames.EmptyListAndDeleteContents();
    for (unsigned int i = 1; i <= list.GetCount(); ++i)
        if (const CKRString* name = list.GetStringAt(i))
            m_oldUsernames.AddStringToList(*name);
}

void CVKUser::SetUserUnfoundOnLS()
{
    const CKRString login = m_strLoginName;
    const CVKUser fresh;
    CopyFrom(fresh);
    m_strLoginName = login;
    m_strFirstName = "Not found";
    m_bActive = 0;
    m_bOutsideChange = 1;
}
