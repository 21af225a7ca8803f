// CVKUser: a user of the user directory: names and login name (CUserBase),
// password, contact texts, flags, dates, the administration rights string,
// and the lists it owns (phone numbers, e-mail addresses, old passwords) with
// its earlier login names. The user table and the user directory database
// fill and save users; the version-control server's user details derive from
// it and write their own members after its 25-field form; the conversion of
// an old server database compares, merges and copies users.
//
// Choices made here:
// - A damaged nested list met while reading is reported naming the user by
//   login name only; no password, old password or other member of a user
//   ever goes into a log line.
// - CopyFrom reads only this class's form back, so copying a user into a
//   user detail replaces the user-directory part and leaves the rest.
#pragma once

#include "KRPasswordOptions.h"
#include "KRStringList.h"
#include "UserBase.h"
#include "UserChildRecords.h"
#include "UserChildRows.h"
#include "VKDateTime.h"

#include <cstdint>
#include <memory>

class CVKUser : public CUserBase
{
public:
    // Entity 'lsus'; empty owned lists; rights at "no access"; password
    // changed now (the clock's current GMT time); no directory server.
    CVKUser();
    ~CVKUser() override;
    CVKUser(const CVKUser&) = delete;
    CVKUser& operator=(const CVKUser&) = delete;

    // While a BulkAllocation lives on a thread, the users it makes come one
    // after another from large blocks (a whole directory read at once);
    // otherwise, and for classes made from this one, from the heap.
    static void* operator new(size_t size);
    static void operator delete(void* user);
    class BulkAllocation
    {
    public:
        BulkAllocation();
        ~BulkAllocation();
        BulkAllocation(const BulkAllocation&) = delete;
        BulkAllocation& operator=(const BulkAllocation&) = delete;
    };

    // The 25 fields (see the .cpp); the notes with CR LF folded to LF when
    // the notes line-end flag is set. Reading empties the owned lists and
    // the old login names first; can-receive-e-mail, the base number and
    // base flags 1 and 2 are not in the form and stay.
    void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const override;
    void ReadMembersFromReqBuffer(CKRReqBuffer& buffer) override;
    // A new CVKUser (the caller owns it) holding this user's 25 fields,
    // also when this object is a derived user.
    CItemToTrack* CloneItemToTrack() const override;
    // False; nothing is produced.
    bool GetFieldText(int fieldID, CKRString& text, const CVKLookup& lookup) const override;
    bool GetFieldDataPtr(int fieldID, void** data, unsigned int* size, const CVKLookup& lookup) const override;
    // Names and login name present: true, error untouched. Otherwise false
    // with the reason in error (the login name's reason wins).
    virtual bool Validate(CKRString& error, CVKLookup* lookup, short tab, CFieldSecurityList* security);
    using CItemToTrack::Validate;
    // Judges the password by the rules (names and old passwords
    // included); a refusal's message goes to error. No login name: true
    // without a check.
    bool ValidatePassword(CKRString& error, const CKRPasswordOptions& rules);

    // A new CVKUser with every field of the form equal; the caller owns it.
    CVKUser* Clone() const;
    // Replaces this user's fields of the form by other's (deep copies of
    // the lists); a derived object keeps its own further members.
    void CopyFrom(const CVKUser& other);
    // True when both users' forms are byte for byte equal; false for null.
    bool CompareGlobalUsers(const CVKUser* other) const;
    // Names, login, notes, customer, company and address equal
    // (case-sensitive), first and second phone numbers and first e-mail
    // address equal by their comparisons (a missing entry counts as null).
    bool CompareToLicenseServerVKUser(CVKUser& other);

    // Appends to the owned list, which then owns the entry; null: false.
    bool AddPhoneNumber(CPhoneNumber* entry);
    bool AddEmail(CEmail* entry);
    bool AddOldPassword(COldPassword* entry);
    // Destroys every entry with the given entry's record id; null: nothing.
    void RemovePhoneNumber(CPhoneNumber* entry);
    void RemoveEmail(CEmail* entry);
    void RemoveOldPassword(COldPassword* entry);

    // Present already (ignoring case): true, nothing added; empty: false;
    // otherwise appends a copy and answers whether that worked.
    bool AddOldUsername(const CKRString& name);
    // Deletes the first equal old login name.
    bool RemoveOldUsername(const CKRString& name, bool ignoreCase);
    bool DoesOldUsernameExist(const CKRString& name) const;
    // Room for count more old login names without growing the list.
    void ReserveOldUsernames(unsigned int count);
    // The old login names become copies of list's strings, in order.
    void SetOldUsernames(const CKRStringList& list);
    // Keeps the login name; every other field of the form as a new user
    // has it (record id new, lists empty, password changed now); first name
    // "Not found", not active, changed outside the directory.
    void SetUserUnfoundOnLS();

    // The lists; a list whose rows wait in a store of child rows is made
    // from them when first asked for.
    CPhoneNumberList& GetPhoneNumbers() const;
    CEmailList& GetEmails() const;
    COldPasswordList& GetOldPasswords() const;
    const CKRStringList& GetOldUsernames() const;

    // The user's rows of a read of all child tables, kept in rows under the
    // user's record id key: each list is made from them (appended to what
    // the list holds) when first asked for. A store attached before is
    // made into lists first.
    void AttachStoredChildren(CUserChildRows::Ref rows, uint32_t key);
    // The same with the tables in which the user has rows found already
    // (CUserChildRows::TablesWithRowsOf).
    void AttachStoredChildren(CUserChildRows::Ref rows, uint32_t key, unsigned int tables);
    // Phone numbers, e-mail addresses, old passwords and old login names
    // together, counted without making the lists still in the store.
    unsigned int CountChildEntries() const;

    // Smallest stored form (every text empty, every list empty).
    static constexpr uint32_t kMinFormBytes = 6 + 9 * 4 + 6 * 1 + 3 * 9 + 4 + 4 + 4 * 4;

    CKRString m_strPassword;            // current password (clear text in memory only)
    CKRString m_strNotes;               // multi-line text
    CVKDateTime m_dtLastLogout;
    CKRString m_strAddress;             // multi-line text
    CKRString m_strRights;              // administration rights, in-memory form
    CVKDateTime m_dtPasswordChanged;
    uint8_t m_bPasswordMustChange;
    uint8_t m_bNotesLineEndsLF;         // write the notes with CR LF folded to LF

private:
    // The small private members sit in the room the public ones leave
    // before the next 8-byte member: a read of a whole directory holds a
    // hundred thousand users.
    mutable uint8_t m_nPendingLists = 0;  // bits: CUserChildRows::Table still in the store

public:
    uint32_t m_nDirectoryServerID;      // directory server that authenticates; all ones = none
    int32_t m_nUserNumber;              // carried by the form only

private:
    uint32_t m_nStoredChildrenKey = 0;  // the user's id in the store

public:
    CVKDateTime m_dtLastModify;

private:
    // Makes the lists still waiting in the store (bits of pending), then
    // lets the store go when none waits any more.
    void MakeStoredLists(unsigned int pending) const;
    // Forgets the stored rows without making lists of them.
    void DropStoredChildren();
    // The old login names made (from the store too) for a change.
    CKRStringList& OldUsernames() { return const_cast<CKRStringList&>(GetOldUsernames()); }

    struct Lists
    {
        CPhoneNumberList phoneNumbers;
        CEmailList emails;
        COldPasswordList oldPasswords;
        CKRStringList oldUsernames;  // earlier login names
    };
    // The lists, made together on first use (or from the store).
    Lists& MadeLists() const;

    mutable std::unique_ptr<Lists> m_pLists;
    mutable CUserChildRows::Ref m_pStoredChildren;
};
