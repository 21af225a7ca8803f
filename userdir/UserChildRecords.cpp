/*
 * Stores, copies and compares the small records a user has several of: phone numbers, e-mail
 * addresses, old passwords and old login names. Each record writes its base part first and then
 * its own members, and reads them back in that same order. Cloning goes through the stored form as
 * well, so whatever that form leaves out is missing from a clone too. The lists search their
 * entries from index 1 upwards and stop at the first match; comparing and finding phone numbers
 * and e-mail addresses share two templates that take the text member as a function.
 */
#include "UserChildRecords.h"

#include "RecordReadHelpers.h"

namespace
{

// The rule both contact comparisons share: both absent are equal; one
// absent equals an entry without text; otherwise type and text must match
// (text case-sensitively).
template <class T, class Text>
bool CompareTypedEntries(const T* a, const T* b, Text text)
{
    if (a == nullptr && b == nullptr)
        return true;
    // Exactly one side is null here, so the dereference picks the one that exists. Its type plays
    // no part: null equals a fax entry with an empty number, but not one holding 555.
    if (a == nullptr || b == nullptr)
        return text(a != nullptr ? *a : *b).IsEmpty();
    return a->m_nType == b->m_nType && text(*a).Compare(text(*b), false) == 0;
}

// The first entry of list with this type whose text equals the given one
// case-sensitively.
template <class List, class Entry, class Text>
Entry* FindTyped(const List& list, uint32_t type, const CKRString& wanted, Text text)
{
    for (unsigned int i = 1; i <= list.GetCount(); ++i)
    {
        Entry* entry = list.EntryAt(i);
        // The type must match as well as the text, so the same number stored as work and as fax is
        // two different entries to this search.
        if (entry != nullptr && entry->m_nType == type && text(*entry).Compare(wanted, false) == 0)
            return entry;
    }
    return nullptr;
}

} // namespace

// ---------------------------------------------------------------------------
// CPhoneNumber

CPhoneNumber::CPhoneNumber() : m_nUserID(kUnknownUserID), m_nType(kPhoneNumTypeWork)
{
}

void CPhoneNumber::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    CItemWithDBRecordId::WriteMembersToReqBuffer(buffer);
    buffer += static_cast<unsigned int>(m_nUserID);
    buffer += static_cast<unsigned int>(m_nType);
    buffer += m_strNumber;
}

// The reads must keep the order of WriteMembersToReqBuffer. User id and type are both plain u32
// values, so swapping their two reads would put each into the other's member with nothing here to
// notice it.
void CPhoneNumber::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    CItemWithDBRecordId::ReadMembersFromReqBuffer(buffer);
    m_nUserID = records::ReadU32(buffer);
    m_nType = records::ReadU32(buffer);
    buffer.GetDetail(m_strNumber);
}

CPhoneNumber* CPhoneNumber::Clone() const
{
    return records::CloneThroughBuffer(*this);
}

CKRString CPhoneNumber::GetPhoneNumberTypeString() const
{
    switch (m_nType)
    {
    case kPhoneNumTypeWork:
        return "Work";
    case kPhoneNumTypeFax:
        return "Fax";
    case kPhoneNumTypeHome:
        return "Home";
    case kPhoneNumTypePager:
        return "Pager";
    case kPhoneNumTypeMobile:
        return "Mobile";
    // ReadMembersFromReqBuffer takes any u32 as the type, so 0 or 9 can arrive here; the number
    // itself stays in m_nType and is written back unchanged.
    default:
        return "Other";
    }
}

bool CPhoneNumber::ComparePhoneNumbers(CPhoneNumber* a, CPhoneNumber* b)
{
    return CompareTypedEntries(a, b, [](const CPhoneNumber& p) -> const CKRString& { return p.m_strNumber; });
}

// ---------------------------------------------------------------------------
// CEmail

CEmail::CEmail() : m_nUserID(kUnknownUserID), m_nType(1)
{
}

void CEmail::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    CItemWithDBRecordId::WriteMembersToReqBuffer(buffer);
    buffer += static_cast<unsigned int>(m_nUserID);
    buffer += static_cast<unsigned int>(m_nType);
    buffer += m_strAddress;
}

void CEmail::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    CItemWithDBRecordId::ReadMembersFromReqBuffer(buffer);
    m_nUserID = records::ReadU32(buffer);
    m_nType = records::ReadU32(buffer);
    buffer.GetDetail(m_strAddress);
}

CEmail* CEmail::Clone() const
{
    return records::CloneThroughBuffer(*this);
}

bool CEmail::CompareEmails(CEmail* a, CEmail* b)
{
    return CompareTypedEntries(a, b, [](const CEmail& e) -> const CKRString& { return e.m_strAddress; });
}

// ---------------------------------------------------------------------------
// COldPassword

COldPassword::COldPassword() : m_nUserID(kUnknownUserID)
{
}

void COldPassword::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    CItemWithDBRecordId::WriteMembersToReqBuffer(buffer);
    buffer += static_cast<unsigned int>(m_nUserID);
    buffer += m_strPassword;
    buffer += m_dtLastUsed;
}

void COldPassword::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    CItemWithDBRecordId::ReadMembersFromReqBuffer(buffer);
    m_nUserID = records::ReadU32(buffer);
    buffer.GetDetail(m_strPassword);
    buffer.GetDetail(m_dtLastUsed);
}

COldPassword* COldPassword::Clone() const
{
    return records::CloneThroughBuffer(*this);
}

// ---------------------------------------------------------------------------
// CVKOldUsername

CVKOldUsername::CVKOldUsername() : m_nUserID(kUnknownUserID)
{
}

void CVKOldUsername::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    CItemWithDBRecordId::WriteMembersToReqBuffer(buffer);
    buffer += static_cast<unsigned int>(m_nUserID);
    buffer += m_strName;
}

void CVKOldUsername::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    CItemWithDBRecordId::ReadMembersFromReqBuffer(buffer);
    m_nUserID = records::ReadU32(buffer);
    buffer.GetDetail(m_strName);
}

CVKOldUsername* CVKOldUsername::Clone() const
{
    return records::CloneThroughBuffer(*this);
}

// ---------------------------------------------------------------------------
// Lists

CPhoneNumber* CPhoneNumberList::FindPhoneNumber(PhoneNumType type, CKRString& text) const
{
    return FindTyped<CPhoneNumberList, CPhoneNumber>(*this, type, text,
                                                     [](const CPhoneNumber& p) -> const CKRString& { return p.m_strNumber; });
}

CEmail* CEmailList::FindEmailAddress(EMailType type, CKRString& text) const
{
    return FindTyped<CEmailList, CEmail>(*this, type, text,
                                         [](const CEmail& e) -> const CKRString& { return e.m_strAddress; });
}

bool CEmailList::HasEmailAddress(const CKRString& text) const
{
    for (unsigned int i = 1; i <= GetCount(); ++i)
    {
        const CEmail* entry = EntryAt(i);
        if (entry != nullptr && entry->m_strAddress.Compare(text, false) == 0)
            return true;
    }
    return false;
}

bool CEmailList::HasAnyEmailAddressesInCommon(CEmailList* other) const
{
    // A null list counts as empty, which also keeps the loop below from touching it: with
    // otherCount 0 its body does not run.
    const unsigned int otherCount = other != nullptr ? other->GetCount() : 0;
    // Two empty lists count as having something in common, while an empty list against a filled
    // one finds no match and ends in false.
    if (GetCount() == 0 && otherCount == 0)
        return true;
    for (unsigned int i = 1; i <= otherCount; ++i)
    {
        const CEmail* entry = other->EntryAt(i);
        if (entry != nullptr && HasEmailAddress(entry->m_strAddress))
            return true;
    }
    return false;
}

bool COldPasswordList::PasswordPreviouslyUsed(const CKRString& password, int& days) const
{
    // Set before the search, so the caller gets 0 and not a stale value when nothing matches; only
    // the return value tells that from a password last used today.
    days = 0;
    CVKDateTime now;
    now.SetWithCurrentDateTime();
    for (unsigned int i = 1; i <= GetCount(); ++i)
    {
        const COldPassword* entry = EntryAt(i);
        // The search ends at the first match in list order, not at the latest use: with the
        // password held twice, last used 300 and then 10 days ago, days becomes 300.
        if (entry != nullptr && entry->m_strPassword.Compare(password, true) == 0)
        {
            days = now.GetDifferenceInDaysSince(entry->m_dtLastUsed);
            return true;
        }
    }
    return false;
}
