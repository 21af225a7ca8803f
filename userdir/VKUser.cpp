/*
 * Holds, stores, copies and compares one directory user together with four child lists: phone
 * numbers, e-mail addresses, old passwords and old login names. The lists are made late:
 * AttachStoredChildren keeps a reference to a store of rows and sets a bit per table in
 * m_nPendingLists, and a list getter calls MakeStoredLists when its bit is set. Clone, CopyFrom,
 * CompareGlobalUsers and SetUserUnfoundOnLS work through the binary form, so
 * WriteMembersToReqBuffer and ReadMembersFromReqBuffer have to name the fields in the same order.
 * While a BulkAllocation lives on a thread, plain users come from a shared slab pool.
 */
#include "VKUser.h"

#include "PrefaultedMemory.h"

#include "LSRights.h"
#include "RecordReadHelpers.h"
#include "UserChildRows.h"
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
    // The id is copied out before the removal starts: entry may itself be in the list and be
    // destroyed on the way, so it must not be read again during the walk.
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

// Appends to list one new entry for each of the user's rows of the table
// in the store: record id and user id from the row, the rest by fill.
template <class Entry, class List, class Fill>
void AppendStoredEntries(List& list, const CUserChildRows& store, CUserChildRows::Table table, uint32_t key,
                         const Fill& fill)
{
    const auto rows = store.RowsOf(table, key);
    list.AdjustAllocation(static_cast<unsigned int>(rows.second - rows.first), 0);
    for (auto row = rows.first; row != rows.second; ++row) {
        auto entry = std::make_unique<Entry>();
        entry->m_nDBRecordID = row->recordID;
        entry->m_nUserID = row->userID;
        fill(*entry, *row, store.TextOf(*row));
        // The list takes the entry over when AppendEntry succeeds; a refused entry stays with the
        // unique_ptr and is destroyed at the end of the round.
        if (list.AppendEntry(entry.get()))
            entry.release();
    }
}

} // namespace

CVKUser::CVKUser()
    : CUserBase(kEntityLSUser), m_bPasswordMustChange(0), m_bNotesLineEndsLF(0), m_nDirectoryServerID(0xFFFFFFFF),
      m_nUserNumber(0)
{
    LSSetCannotLogon(m_strRights);
    m_dtPasswordChanged.SetWithCurrentDateTime();
}

CVKUser::~CVKUser() = default;

namespace
{

// Number of BulkAllocation objects alive on this thread. It is a count and not a flag so that the
// end of an inner scope leaves an outer one in force.
thread_local unsigned int tl_bulkAllocations = 0;

prefaulted::SlabPool& UserSlabs()
{
    // Never destroyed: users may outlive every other static.
    static auto* pool = new prefaulted::SlabPool(sizeof(CVKUser));
    return *pool;
}

}  // namespace

void* CVKUser::operator new(size_t size)
{
    // A derived class inherits this operator but passes its own size, while the slabs are cut for
    // sizeof(CVKUser), so a larger object goes to the heap. The heap also serves when the pool
    // gives null.
    if (size == sizeof(CVKUser) && tl_bulkAllocations != 0)
        if (void* user = UserSlabs().Allocate())
            return user;
    return ::operator new(size);
}

void CVKUser::operator delete(void* user)
{
    // The pool is asked whether the address is one of its own; the counter cannot tell, because a
    // user made inside a BulkAllocation may be deleted after that scope has ended.
    if (!UserSlabs().Release(user))
        ::operator delete(user);
}

CVKUser::BulkAllocation::BulkAllocation()
{
    ++tl_bulkAllocations;
}

// Has to run on the thread that ran the constructor, as the counter is thread_local: on another
// thread with no scope of its own the count would wrap from 0 to the largest unsigned value.
CVKUser::BulkAllocation::~BulkAllocation()
{
    --tl_bulkAllocations;
}

// The four getters share this pattern: make the list from its rows if its bit is set, then return
// it. They are const, yet the first call may fill the mutable members, so it is not a plain read.
// MakeStoredLists calls back into the getter, which ends there because the bit is cleared
// beforehand.
CPhoneNumberList& CVKUser::GetPhoneNumbers() const
{
    if (m_nPendingLists & (1u << CUserChildRows::kPhones))
        MakeStoredLists(1u << CUserChildRows::kPhones);
    return MadeLists().phoneNumbers;
}

CEmailList& CVKUser::GetEmails() const
{
    if (m_nPendingLists & (1u << CUserChildRows::kEmails))
        MakeStoredLists(1u << CUserChildRows::kEmails);
    return MadeLists().emails;
}

COldPasswordList& CVKUser::GetOldPasswords() const
{
    if (m_nPendingLists & (1u << CUserChildRows::kOldPasswords))
        MakeStoredLists(1u << CUserChildRows::kOldPasswords);
    return MadeLists().oldPasswords;
}

const CKRStringList& CVKUser::GetOldUsernames() const
{
    if (m_nPendingLists & (1u << CUserChildRows::kOldUsernames))
        MakeStoredLists(1u << CUserChildRows::kOldUsernames);
    return MadeLists().oldUsernames;
}

// Makes the four lists in one allocation on first use, so a user whose lists are not asked for
// carries just a null pointer. m_pLists is not replaced later, so references given out by the
// getters last as long as the user.
CVKUser::Lists& CVKUser::MadeLists() const
{
    if (!m_pLists)
        m_pLists = std::make_unique<Lists>();
    return *m_pLists;
}

void CVKUser::AttachStoredChildren(CUserChildRows::Ref rows, uint32_t key)
{
    // Worked out in a statement of its own: inside the call below, the move of rows into the
    // parameter could come first and leave rows empty when it is asked for its tables.
    const unsigned int tables = rows ? rows->TablesWithRowsOf(key) : 0;
    AttachStoredChildren(std::move(rows), key, tables);
}

void CVKUser::AttachStoredChildren(CUserChildRows::Ref rows, uint32_t key, unsigned int tables)
{
    // There is room for one store and one key, so rows still waiting under the old key are made
    // into lists before both are replaced; otherwise they would be lost.
    if (m_nPendingLists != 0)
        MakeStoredLists(m_nPendingLists);
    const unsigned int pending = rows ? tables : 0;
    // With no rows in any table the store is not kept, so this user does not hold it without need.
    if (pending == 0)
        return;
    m_pStoredChildren = std::move(rows);
    m_nStoredChildrenKey = key;
    m_nPendingLists = static_cast<uint8_t>(pending);
}

unsigned int CVKUser::CountChildEntries() const
{
    // Called just for tables whose pending bit is set; a set bit implies that m_pStoredChildren is
    // not null, which is why there is no test here.
    const auto stored = [this](CUserChildRows::Table table) {
        const auto rows = m_pStoredChildren->RowsOf(table, m_nStoredChildrenKey);
        return static_cast<unsigned int>(rows.second - rows.first);
    };
    const auto pending = [this](CUserChildRows::Table table) { return (m_nPendingLists & (1u << table)) != 0; };
    unsigned int count = 0;
    const Lists* lists = m_pLists.get();
    count += pending(CUserChildRows::kPhones) ? stored(CUserChildRows::kPhones)
                                              : (lists ? lists->phoneNumbers.GetCount() : 0);
    count += pending(CUserChildRows::kEmails) ? stored(CUserChildRows::kEmails) : (lists ? lists->emails.GetCount() : 0);
    count += pending(CUserChildRows::kOldPasswords) ? stored(CUserChildRows::kOldPasswords)
                                                    : (lists ? lists->oldPasswords.GetCount() : 0);
    if (!pending(CUserChildRows::kOldUsernames))
        return count + (lists ? lists->oldUsernames.GetCount() : 0);
    // Old login names empty or equal but for letter case are kept once or
    // not at all: counted as the list would take them, in a list let go.
    const auto rows = m_pStoredChildren->RowsOf(CUserChildRows::kOldUsernames, m_nStoredChildrenKey);
    // One row (the usual case) needs no list: it counts when not empty.
    if (rows.second - rows.first == 1)
        return count + (rows.first->textLength != 0 ? 1 : 0);
    // Applies the same test as MakeStoredLists, so that the count agrees with the list made later:
    // rows "Ann", "ANN" and "" count as 1.
    CKRStringList names;
    for (auto row = rows.first; row != rows.second; ++row) {
        const CKRString name = m_pStoredChildren->TextOf(*row);
        if (!name.IsEmpty() && !names.IsStringInList(name, true))
            names.AddStringToList(name);
    }
    return count + names.GetCount();
}

// Turns the waiting rows of the asked tables into list entries, appending them to what the lists
// hold. Rows of other tables keep their bits and go on waiting.
void CVKUser::MakeStoredLists(unsigned int pending) const
{
    // Drops the bits of tables that are not waiting, so a table's rows cannot be appended a second
    // time.
    pending &= m_nPendingLists;
    // Cleared first: the accessors below see nothing pending.
    m_nPendingLists = static_cast<uint8_t>(m_nPendingLists & ~pending);
    // This reference needs m_pStoredChildren to stay set until the lists are filled, so the store
    // is let go in the last step and not when the bits are cleared.
    const CUserChildRows& store = *m_pStoredChildren;
    const uint32_t key = m_nStoredChildrenKey;
    if (pending & (1u << CUserChildRows::kPhones))
        AppendStoredEntries<CPhoneNumber>(GetPhoneNumbers(), store, CUserChildRows::kPhones, key,
                                          [](CPhoneNumber& entry, const CUserChildRows::Row& row, CKRString text) {
                                              entry.m_nType = row.value;
                                              entry.m_strNumber = std::move(text);
                                          });
    if (pending & (1u << CUserChildRows::kEmails))
        AppendStoredEntries<CEmail>(GetEmails(), store, CUserChildRows::kEmails, key,
                                    [](CEmail& entry, const CUserChildRows::Row& row, CKRString text) {
                                        entry.m_nType = row.value;
                                        entry.m_strAddress = std::move(text);
                                    });
    if (pending & (1u << CUserChildRows::kOldPasswords))
        AppendStoredEntries<COldPassword>(GetOldPasswords(), store, CUserChildRows::kOldPasswords, key,
                                          [&store](COldPassword& entry, const CUserChildRows::Row& row, CKRString text) {
                                              entry.m_strPassword = std::move(text);
                                              entry.m_dtLastUsed = store.DateOf(row);
                                          });
    if (pending & (1u << CUserChildRows::kOldUsernames)) {
        CKRStringList& names = const_cast<CKRStringList&>(GetOldUsernames());
        const auto rows = store.RowsOf(CUserChildRows::kOldUsernames, key);
        // Most users have one old name or none: room for exactly those.
        if (names.GetCount() == 0)
            names.AdjustAllocation(static_cast<unsigned int>(rows.second - rows.first), 0);
        // An old login name is kept in the letter case of its first row: after "Ann", a row "ANN"
        // is found in the list and skipped.
        for (auto row = rows.first; row != rows.second; ++row) {
            const CKRString name = store.TextOf(*row);
            if (!name.IsEmpty() && !names.IsStringInList(name, true))
                names.AddStringToList(name);
        }
    }
    if (m_nPendingLists == 0)
        m_pStoredChildren.reset();
}

// Bits and store go together, since a bit left set without a store would make the next getter use
// a null pointer.
void CVKUser::DropStoredChildren()
{
    m_nPendingLists = 0;
    m_pStoredChildren.reset();
}

// The order and width of these fields are the stored format, and the reader below follows them
// step by step. kMinFormBytes counts the same layout: 6 bytes of base form, 9 texts of 4, 6 flags
// of 1, 3 dates of 9, two 4-byte numbers and 4 lists of 4 give 99. A change to the fields concerns
// all three places.
void CVKUser::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    CItemToTrack::WriteMembersToReqBuffer(buffer);
    buffer += m_strFirstName;
    buffer += m_strLastName;
    buffer += m_strLoginName;
    buffer += m_strPassword;
    // The line-end flag shapes the written notes but is not written itself. A copy made through
    // the form therefore gets the folded notes while keeping its own flag.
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
    // Writing asks for the four lists, so any rows still waiting in the store are made into
    // entries here.
    GetPhoneNumbers().WriteToReqBuffer(buffer);
    GetEmails().WriteToReqBuffer(buffer);
    GetOldPasswords().WriteToReqBuffer(buffer);
    GetOldUsernames().WriteToReqBuffer(buffer);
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
    // Has to come before the getters below: with bits still set they would first build lists from
    // the old rows, only for ReadChildList to empty them again.
    DropStoredChildren();
    // The login name has been read by now, so a report of a damaged list names the user being read
    // and not the one this object held before.
    ReadChildList(buffer, GetPhoneNumbers(), m_strLoginName, "phone numbers");
    ReadChildList(buffer, GetEmails(), m_strLoginName, "e-mail addresses");
    ReadChildList(buffer, GetOldPasswords(), m_strLoginName, "old passwords");
    ReadChildList(buffer, OldUsernames(), m_strLoginName, "old login names");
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
    // The two tests run one after the other without an early return, so when both fail the second
    // message replaces the first. Only presence is tested here; whether the names are unique is
    // not looked up.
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
    // Takes the old passwords by pointer, so a list still waiting in the store is made first. The
    // error text is left alone when the password passes.
    const int code = rules.Validate(m_strPassword, m_strLoginName, m_strFirstName, m_strLastName,
                                    &GetOldPasswords(), true);
    if (code != CKRPasswordOptions::kPasswordOK)
        rules.GetErrorStr(code, error);
    return code == CKRPasswordOptions::kPasswordOK;
}

CVKUser* CVKUser::Clone() const
{
    // The unique_ptr destroys the half-made copy should CopyFrom throw; the caller becomes the
    // owner at release.
    auto copy = std::make_unique<CVKUser>();
    copy->CopyFrom(*this);
    return copy.release();
}

void CVKUser::CopyFrom(const CVKUser& other)
{
    if (&other == this)
        return;
    // Both calls name CVKUser explicitly to bypass virtual dispatch. A derived user would
    // otherwise write or read its longer form, and the two sides would no longer match when the
    // classes differ.
    userdir::CopyThroughForm([&other](CKRReqBuffer& b) { other.CVKUser::WriteMembersToReqBuffer(b); },
                             [this](CKRReqBuffer& b) { CVKUser::ReadMembersFromReqBuffer(b); });
}

bool CVKUser::CompareGlobalUsers(const CVKUser* other) const
{
    if (other == nullptr)
        return false;
    CKRReqBuffer mine, theirs;
    // These calls are virtual, unlike those in CopyFrom, so a derived user is compared by its own
    // full form. Because the form holds the last-modified time, two users differing in nothing
    // else are unequal.
    WriteMembersToReqBuffer(mine);
    other->WriteMembersToReqBuffer(theirs);
    return mine.BufferCompare(theirs);
}

bool CVKUser::CompareToLicenseServerVKUser(CVKUser& other)
{
    const auto same = [](const CKRString& a, const CKRString& b) { return a.Compare(b, false) == 0; };
    // The texts are compared first, and the && chain stops at the first difference, so child lists
    // are made from the store just for users whose texts agree. Password, rights, initials and the
    // active flag play no part.
    return same(m_strFirstName, other.m_strFirstName) && same(m_strLastName, other.m_strLastName) &&
           same(m_strLoginName, other.m_strLoginName) && same(m_strNotes, other.m_strNotes) &&
           m_bCustomer == other.m_bCustomer && same(m_strCompany, other.m_strCompany) &&
           same(m_strAddress, other.m_strAddress) &&
           CPhoneNumber::ComparePhoneNumbers(other.GetPhoneNumbers().FetchPhoneNumberAt(1),
                                             GetPhoneNumbers().FetchPhoneNumberAt(1)) &&
           CPhoneNumber::ComparePhoneNumbers(other.GetPhoneNumbers().FetchPhoneNumberAt(2),
                                             GetPhoneNumbers().FetchPhoneNumberAt(2)) &&
           CEmail::CompareEmails(other.GetEmails().FetchEmailAt(1), GetEmails().FetchEmailAt(1));
}

bool CVKUser::AddPhoneNumber(CPhoneNumber* entry)
{
    // The getter makes any waiting rows into entries first, so the new entry follows the stored
    // ones. The same holds for the two methods below.
    return GetPhoneNumbers().AddPhoneNumberToList(entry);
}

bool CVKUser::AddEmail(CEmail* entry)
{
    return GetEmails().AddEmailToList(entry);
}

bool CVKUser::AddOldPassword(COldPassword* entry)
{
    return GetOldPasswords().AddOldPasswordToList(entry);
}

void CVKUser::RemovePhoneNumber(CPhoneNumber* entry)
{
    RemoveEntriesWithIdOf(GetPhoneNumbers(), entry);
}

void CVKUser::RemoveEmail(CEmail* entry)
{
    RemoveEntriesWithIdOf(GetEmails(), entry);
}

void CVKUser::RemoveOldPassword(COldPassword* entry)
{
    RemoveEntriesWithIdOf(GetOldPasswords(), entry);
}

bool CVKUser::AddOldUsername(const CKRString& name)
{
    // Ignores letter case: with "Ann" in the list, adding "ANN" answers true and the list keeps
    // "Ann".
    if (DoesOldUsernameExist(name))
        return true;
    if (name.IsEmpty())
        return false;
    return OldUsernames().AddStringToList(name);
}

bool CVKUser::RemoveOldUsername(const CKRString& name, bool ignoreCase)
{
    return OldUsernames().DeleteString(&name, ignoreCase);
}

bool CVKUser::DoesOldUsernameExist(const CKRString& name) const
{
    return GetOldUsernames().IsStringInList(name, true);
}

void CVKUser::ReserveOldUsernames(unsigned int count)
{
    OldUsernames().AdjustAllocation(count, 0);
}

void CVKUser::SetOldUsernames(const CKRStringList& list)
{
    // Emptying the list would destroy the source when it is this user's own. m_pLists is tested
    // directly so that the check does not make the lists.
    if (m_pLists && &list == &m_pLists->oldUsernames)
        return;
    // Going through OldUsernames also clears the pending bit. Rows left waiting would otherwise be
    // appended to the new names at the next request.
    CKRStringList& names = OldUsernames();
    names.EmptyListAndDeleteContents();
    for (unsigned int i = 1; i <= list.GetCount(); ++i)
        if (const CKRString* name = list.GetStringAt(i))
            names.AddStringToList(*name);
}

void CVKUser::SetUserUnfoundOnLS()
{
    // Copied before CopyFrom, which overwrites the login name with the new user's empty one. The
    // remaining assignments have to follow CopyFrom for the same reason.
    const CKRString login = m_strLoginName;
    const CVKUser fresh;
    CopyFrom(fresh);
    m_strLoginName = login;
    m_strFirstName = "Not found";
    m_bActive = 0;
    m_bOutsideChange = 1;
}
