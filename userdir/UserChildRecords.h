// What a user of the user directory has several of, each a small record
// pointing at its user by the user's record id: phone numbers (CPhoneNumber),
// e-mail addresses (CEmail), earlier passwords (COldPassword) and earlier
// login names (CVKOldUsername, the row form of one old name; the user keeps
// the names themselves as plain texts). CVKUser owns one list of each of the
// first three kinds; the old-password list answers whether a password was
// used before, for the password rules.
//
// Choices made here:
// - The list adds refuse a null entry (false), so a list never holds an
//   empty slot that its writer would have to leave out.
// - A stored list count is checked against the bytes left before anything
//   is read (a strict buffer throws the int 0, a lenient read gives false).
#pragma once

#include "ItemWithDBRecordId.h"
#include "KRString.h"
#include "LArray.h"
#include "OwnedListForm.h"
#include "VKDateTime.h"

#include <cstdint>

// Kinds of phone number; any other value is shown as "Other".
enum PhoneNumType : uint32_t
{
    kPhoneNumTypeWork = 1,
    kPhoneNumTypeFax = 2,
    kPhoneNumTypeHome = 3,
    kPhoneNumTypePager = 4,
    kPhoneNumTypeMobile = 5
};

// Kinds of e-mail address; stored and compared, never named.
using EMailType = uint32_t;

// Owner id of an entry whose user is not stored yet.
constexpr uint32_t kUnknownUserID = 0xFFFFFFFF;

class CPhoneNumber : public CItemWithDBRecordId
{
public:
    CPhoneNumber();

    // The record base, user id u32, type u32, number.
    void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const override;
    void ReadMembersFromReqBuffer(CKRReqBuffer& buffer) override;
    // A new copy through the stored form; the caller owns it.
    CPhoneNumber* Clone() const;

    // "Work", "Fax", "Home", "Pager", "Mobile", else "Other".
    CKRString GetPhoneNumberTypeString() const;
    // Both null: true; one null: true when the other's number is empty;
    // otherwise equal types and case-sensitively equal numbers.
    static bool ComparePhoneNumbers(CPhoneNumber* a, CPhoneNumber* b);

    static constexpr uint32_t kMinFormBytes = 6 + 4 + 4 + 4;

    uint32_t m_nUserID;     // record id of the owning user
    uint32_t m_nType;       // PhoneNumType
    CKRString m_strNumber;  // the number as entered
};

class CEmail : public CItemWithDBRecordId
{
public:
    CEmail();

    // The record base, user id u32, type u32, address.
    void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const override;
    void ReadMembersFromReqBuffer(CKRReqBuffer& buffer) override;
    CEmail* Clone() const;

    // The rule of ComparePhoneNumbers with the type and the address.
    static bool CompareEmails(CEmail* a, CEmail* b);

    static constexpr uint32_t kMinFormBytes = 6 + 4 + 4 + 4;

    uint32_t m_nUserID;      // record id of the owning user
    EMailType m_nType;       // kind of address
    CKRString m_strAddress;  // the address
};

class COldPassword : public CItemWithDBRecordId
{
public:
    COldPassword();

    // The record base, user id u32, password, last-used date-time.
    void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const override;
    void ReadMembersFromReqBuffer(CKRReqBuffer& buffer) override;
    COldPassword* Clone() const;

    static constexpr uint32_t kMinFormBytes = 6 + 4 + 4 + 9;

    uint32_t m_nUserID;         // record id of the owning user
    CKRString m_strPassword;    // an earlier password (clear text in memory only)
    CVKDateTime m_dtLastUsed;   // kept with the earlier password
};

class CVKOldUsername : public CItemWithDBRecordId
{
public:
    CVKOldUsername();

    // The record base, user id u32, name.
    void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const override;
    void ReadMembersFromReqBuffer(CKRReqBuffer& buffer) override;
    CVKOldUsername* Clone() const;

    static constexpr uint32_t kMinFormBytes = 6 + 4 + 4;

    uint32_t m_nUserID;  // record id of the owning user
    CKRString m_strName; // an earlier login name
};

// The common body of the three owning child lists: 1-based fetches,
// appends, emptying and the counted list form.
template <class T>
class CUserChildList : public LList
{
public:
    CUserChildList() = default;
    ~CUserChildList() override { EmptyListAndDeleteContents(); }
    CUserChildList(const CUserChildList&) = delete;
    CUserChildList& operator=(const CUserChildList&) = delete;

    // Destroys every entry and removes every slot.
    void EmptyListAndDeleteContents() { records::DeleteAllItems<T>(*this); }
    // Appends; the list owns the entry when this returns true. Null: false.
    bool AppendEntry(T* entry) { return entry != nullptr && records::AppendItem(*this, entry); }
    // The entry at a 1-based index, or null.
    T* EntryAt(unsigned int index) const { return records::ItemAt<T>(*this, index); }

    // i32 count, then each entry; false when an entry could not be fetched.
    bool WriteToReqBuffer(CKRReqBuffer& buffer) const { return records::WriteCountedList<T>(this, buffer); }
    // Appends the stored entries to those held; false for the count -1 and
    // for a count that cannot fit in the bytes left.
    bool ReadFromReqBuffer(CKRReqBuffer& buffer)
    {
        return records::ReadCountedList(
            buffer, T::kMinFormBytes, [this](uint32_t count) { AdjustAllocation(count); },
            [](CKRReqBuffer&) { return std::make_unique<T>(); },
            [](T& entry, CKRReqBuffer& b) { entry.ReadMembersFromReqBuffer(b); },
            [this](T* entry) { return AppendEntry(entry); });
    }
};

class CPhoneNumberList : public CUserChildList<CPhoneNumber>
{
public:
    bool AddPhoneNumberToList(CPhoneNumber* entry) { return AppendEntry(entry); }
    CPhoneNumber* FetchPhoneNumberAt(unsigned int index) const { return EntryAt(index); }
    // The first entry of the type whose number equals text case-sensitively.
    CPhoneNumber* FindPhoneNumber(PhoneNumType type, CKRString& text) const;
};

class CEmailList : public CUserChildList<CEmail>
{
public:
    bool AddEmailToList(CEmail* entry) { return AppendEntry(entry); }
    CEmail* FetchEmailAt(unsigned int index) const { return EntryAt(index); }
    // The first entry of the type whose address equals text case-sensitively.
    CEmail* FindEmailAddress(EMailType type, CKRString& text) const;
    // Some entry's address equals text case-sensitively (any type).
    bool HasEmailAddress(const CKRString& text) const;
    // True when both lists are empty, or some address of other is here.
    bool HasAnyEmailAddressesInCommon(CEmailList* other) const;
};

class COldPasswordList : public CUserChildList<COldPassword>
{
public:
    bool AddOldPasswordToList(COldPassword* entry) { return AppendEntry(entry); }
    COldPassword* FetchOldPasswordAt(unsigned int index) const { return EntryAt(index); }
    // True when an entry holds the password ignoring letter case; the first
    // such entry gives the whole days since its last use (0 when unset).
    // "Now" is the current GMT date-time of the clock.
    bool PasswordPreviouslyUsed(const CKRString& password, int& days) const;
};
