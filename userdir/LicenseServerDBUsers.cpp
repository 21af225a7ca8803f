// CLicenseServerDB: users and their child rows.
#include "LicenseServerDB.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <optional>

#include "CodeBaseUtils.h"
#include "KRLogFront.h"
#include "KRStringList.h"
#include "UserChildRecords.h"
#include "UserChildRows.h"
#include "VKUser.h"
#include "VKUserList.h"

namespace
{

// Each prefix ends in "because " and the texts from kNotInitialized on finish the sentence, as in
// "Unable to delete user record because the user record was not found." A changed text must still
// fit behind every prefix it is used with.
const char* const kReadUsersPrefix = "Unable to read the list of users from the database because ";
const char* const kSaveUserPrefix = "Unable to save user record because ";
const char* const kDeleteUserPrefix = "Unable to delete user record because ";
const char* const kLogoutPrefix = "Unable to save the user's last logout data because ";
const char* const kNotInitialized = "CLicenseDatabase is not initialized.";
const char* const kConnectionBroken = "the server database connection has been broken.";
const char* const kNoTransaction = "could not start a transaction.";
const char* const kSeekFailed = "of an error seeking for the record ID.";
const char* const kUserNotFound = "the user record was not found.";

// The texts and the hand-over of one child kind.
template <class Record>
struct ChildKind
{
    const char* createText;                  // after the prefix: no record object
    const char* readText;                    // after the prefix: the row could not be read
    const char* savePrefix;                  // a failed save's reason starts with it
    const char* bulkFunction;                // LogMessageForException of the bulk read
    // A false result means that the user did not take the record, which then still belongs to the
    // caller.
    bool (CVKUser::*add)(Record*);           // hands a read record to its user
};

// The values go by position, so they must follow the order of ChildKind's fields. The first four
// are all plain texts, and the compiler would accept two of them swapped.
const ChildKind<CPhoneNumber> kPhoneKind = {"could not create user phone number object.",
                                            "the phone number could not be read.",
                                            "Unable to save phone number because ",
                                            "CLicenseServerDB::ReadEntirePhoneNumberList", &CVKUser::AddPhoneNumber};
const ChildKind<CEmail> kEmailKind = {"could not create user email object.", "the email could not be read.",
                                      "Unable to save email address because ",
                                      "CLicenseServerDB::ReadEntireEmailList", &CVKUser::AddEmail};
const ChildKind<COldPassword> kOldPasswordKind = {"could not create old password object.",
                                                  "the old password could not be read.",
                                                  "Unable to save old password because ",
                                                  "CLicenseServerDB::ReadEntireOldPasswordList",
                                                  &CVKUser::AddOldPassword};

// The line that says a table could not be read to its end (the table
// reported the damage that stopped it); false.
bool ReportCutScan(const char* prefix, CTblMgr& manager)
{
    CKRString reason("the table ");
    reason += manager.GetTableName();
    reason += " could not be read to its end.";
    // The line carries kXbErrData as its error number, where a single unreadable row is logged
    // with 0.
    CLicenseServerDB::LogMessage(2, prefix, reason.GetSafeStringPtr(), kXbErrData);
    // The constant false lets a caller log and fail in one return expression.
    return false;
}

// One scan of a child table for all users, each row packed into rows by
// pack(record) (false: no memory for it); every row that cannot be read is
// reported and fails the scan, as does a table that cannot be read to its end.
template <class Record, class Pack>
bool PackEntireChildTable(CTblMgr& manager, CUserChildRows& rows, CUserChildRows::Table table,
                          const ChildKind<Record>& kind, const Pack& pack)
{
    try {
        bool ok = true;
        // The count only sizes the storage ahead of the scan. It is held at 0 or above because a
        // negative number cast to size_t would ask for an enormous reserve.
        rows.Reserve(table, static_cast<size_t>(std::max(0L, manager.RecordCount())));
        // One record read into row after row: every column it packs is set
        // by each read, and its text keeps its storage.
        Record record;
        for (manager.Top(); !manager.Eof(); manager.Skip(1)) {
            if (manager.IsDeleted())
                continue;
            // The scan goes on after a bad row so that each one gets its own log line; the table
            // as a whole still fails.
            if (!manager.ReadCurrentRecord(record)) {
                CLicenseServerDB::LogMessage(2, kReadUsersPrefix, kind.readText, 0);
                ok = false;
                continue;
            }
            // Running out of memory ends the scan through the catch below. Going on would drop the
            // row, and its user would seem never to have had it.
            if (!pack(record))
                throw std::bad_alloc();
        }
        // Eof() also ends the loop after a failed move, so the damage is asked about before ok is
        // believed.
        return manager.LastMoveFailed() ? ReportCutScan(kReadUsersPrefix, manager) : ok;
    } catch (...) {
        LogMessageForException(2, kind.bulkFunction, 0, nullptr, nullptr);
    }
    return false;
}

// Phones and emails are packed alike: owner, record id, type, text. Add's false means there was no
// memory for the row, and PackEntireChildTable turns it into an exception.
bool PackPhone(CUserChildRows& rows, const CPhoneNumber& phone)
{
    return rows.Add(CUserChildRows::kPhones, phone.m_nUserID, phone.m_nDBRecordID, phone.m_nType,
                    phone.m_strNumber);
}

bool PackEmail(CUserChildRows& rows, const CEmail& email)
{
    return rows.Add(CUserChildRows::kEmails, email.m_nUserID, email.m_nDBRecordID, email.m_nType,
                    email.m_strAddress);
}

// An old password has no type, so that place in the row takes what AddDate returns for the date of
// last use.
bool PackOldPassword(CUserChildRows& rows, const COldPassword& old)
{
    return rows.Add(CUserChildRows::kOldPasswords, old.m_nUserID, old.m_nDBRecordID, rows.AddDate(old.m_dtLastUsed),
                    old.m_strPassword);
}

// One record written through its manager; a new one receives its id.
template <class Record>
unsigned int SaveChildRecord(CTblMgr& manager, Record& record, const char* prefix, CKRString& reason)
{
    // The id is passed in as the record's present one and holds the row's id after a successful
    // write.
    unsigned int id = record.GetDBRecordID();
    if (!manager.WriteRecordToDatabase(record, &id, 0)) {
        CKRString error;
        manager.GetLastErrorStr(error);
        // The reason is replaced, not extended, so it holds only this record's failure.
        reason = prefix;
        reason += error;
        // The id of an unsaved record doubles as the failure result; SaveChildList tests for
        // exactly this value.
        return kNewDBRecordID;
    }
    if (record.IsNewDBRecordID())
        record.m_nDBRecordID = id;
    return id;
}

// Every entry of a child list, each given the user's id when it has none.
template <class List, class Save>
bool SaveChildList(List* list, unsigned int userId, const Save& save)
{
    // A missing list has nothing to store and counts as saved.
    if (list == nullptr)
        return true;
    for (unsigned int i = 1; i <= list->GetCount(); ++i) {
        auto* entry = list->EntryAt(i);
        if (entry == nullptr)
            continue;
        // Children of a new user were made before the user had an id, so they get it here. An
        // entry that already names a user keeps that one, even if it differs from userId.
        if (entry->m_nUserID == kNewDBRecordID)
            entry->m_nUserID = userId;
        // The first failure ends the list. Entries written before it are taken back only if the
        // caller rolls its transaction back.
        if (save(*entry) == kNewDBRecordID)
            return false;
    }
    return true;
}

} // namespace

// ------------------------------------------------------------ reading all users

CLicenseServerDB::UserIndex::UserIndex(const CVKUserList& list)
{
    // Holds pairs of id and user, sorted by id, so that Find can search by halving and
    // ForEachFirst can go through the ids in rising order. The pointers are borrowed: list must
    // keep its users for as long as the index is used.
    m_users.reserve(list.GetCount());
    for (unsigned int i = 1; i <= list.GetCount(); ++i)
        if (CVKUser* user = list.FetchCVKUserAt(i))
            m_users.emplace_back(user->GetRecordID(), user);
    // The sort has to be stable: among users with the same id, the one that comes first in the
    // list stays first, and that is the one both lookups give.
    std::stable_sort(m_users.begin(), m_users.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
}

// Visits one user per id, in rising order. For the ids 3, 3 and 7 it visits the first 3 and then
// the 7, because the second 3 equals its neighbour on the left.
void CLicenseServerDB::UserIndex::ForEachFirst(const std::function<void(uint32_t, CVKUser&)>& visit) const
{
    for (size_t i = 0; i < m_users.size(); ++i)
        if (i == 0 || m_users[i].first != m_users[i - 1].first)
            visit(m_users[i].first, *m_users[i].second);
}

CVKUser* CLicenseServerDB::UserIndex::Find(uint32_t id) const
{
    // The search stops at the first entry whose id is not below the wanted one. That entry may be
    // a higher id or the end of the vector, hence the test before its user is returned.
    const auto at = std::lower_bound(m_users.begin(), m_users.end(), id,
                                     [](const auto& entry, uint32_t key) { return entry.first < key; });
    return at != m_users.end() && at->first == id ? at->second : nullptr;
}

// Makes room for the larger of minimum and the number of live rows. The count may scan the table
// and move its position, so a caller must start its own scan with Top().
void CLicenseServerDB::AllocateSpaceInListForDbRecords(CTblMgr* manager, LList* list, long minimum, int)
{
    if (manager == nullptr || list == nullptr)
        return;
    long count = manager->RecordCount();
    // On a CodeBase table the record count is not taken as the number of live rows, so large
    // tables are counted row by row. With a minimum of 50, a count of 80 is used as it is, while
    // 5000 records of which 4000 are deleted give 1000. Up to 100 records the extra scan is not
    // made.
    if (CCodeBaseUtils::IsCodeBaseDatabaseType(m_nDBType) && count > 100 && count > minimum) {
        count = 0;
        for (manager->Top(); !manager->Eof(); manager->Skip(1))
            if (!manager->IsDeleted())
                ++count;
    }
    const long wanted = count > minimum ? count : minimum;
    // The list is grown by the difference only. The test before it keeps the unsigned subtraction
    // from wrapping when the list already has more entries than wanted.
    if (wanted > 0 && static_cast<unsigned long>(wanted) > list->GetCount())
        list->AdjustAllocation(static_cast<unsigned int>(wanted) - list->GetCount(), 0);
}

// From this many users up a whole read fills more than half a block of
// the users' own.
constexpr long kUsersReadTogether = 2048;

// Reads the user rows, sorts the list, reports shared login names and doubtful memos, and only
// then reads the child tables. On false the list may still hold the users that could be read,
// without children from this call.
bool CLicenseServerDB::ReadAllUsersIntoUserList(CVKUserList& list)
{
    try {
        // Users already in the list would be joined by second copies of themselves, so a list that
        // is not empty is refused.
        if (list.GetCount() != 0) {
            LogMessage(2, kReadUsersPrefix, "no users records were found.", 0);
            return false;
        }
        AllocateSpaceInListForDbRecords(&m_userTblMgr, &list, 50, 10);
        // Thousands of users read together are kept together, in blocks of
        // their own; a few come from the heap as any other.
        std::optional<CVKUser::BulkAllocation> together;
        // The object lives until the try block is left, so it also spans the reading of the child
        // tables.
        if (m_userTblMgr.RecordCount() >= kUsersReadTogether)
            together.emplace();
        // Taken once before the scan, so that all rows are measured against the same moment.
        CVKDateTime now(kDateTimeNowGMT);
        bool allRead = true;
        // Every live row's memos, as the login check lays them out.
        CUserMemoLayout layout = m_userTblMgr.NewMemoLayout();
        for (m_userTblMgr.Top(); !m_userTblMgr.Eof(); m_userTblMgr.Skip(1)) {
            if (m_userTblMgr.IsDeleted())
                continue;
            // Comes before the row is read, so that a row whose read then fails still has its
            // memos in the layout that is checked after the scan.
            m_userTblMgr.AddRowMemos(layout);
            auto user = std::make_unique<CVKUser>();
            if (!m_userTblMgr.ReadCurrentRecord(*user)) {
                LogMessage(2, kReadUsersPrefix, "reading the user object failed", 0);
                allRead = false;
                continue;
            }
            if (user->m_dtLastModify > now)
                ReportFutureModifyTime(*user, now);
            // The list owns the user only if it accepts it; otherwise the unique_ptr deletes the
            // user at the end of this pass.
            if (list.AddCVKUserToList(user.get()))
                user.release();
        }
        // A table that cannot be read whole is not read at all: the users
        // past the damage would be missing without a word.
        if (m_userTblMgr.LastMoveFailed())
            allRead = ReportCutScan(kReadUsersPrefix, m_userTblMgr);
        // Sorting and the two reports below also run after a failed scan, so one attempt logs all
        // that can be said about the table.
        list.m_nPrimarySortDirection = 1;
        list.SetLookupObject(nullptr);
        list.SortByPrimaryKey();
        list.SetLookupObject(nullptr);
        ReportSharedLoginNames(list);
        ReportMemosOfAnotherRow(layout);
        if (!allRead)
            return false;
        // The index is a temporary that lives until this call has returned, which is long enough
        // because it is only used to attach the rows.
        return ReadAllChildLists(list, IndexUsers(list));
    } catch (...) {
        LogMessageForException(2, "CLicenseServerDB::ReadAllUsersIntoUserList", 0, nullptr, nullptr);
    }
    return false;
}

void CLicenseServerDB::ReportFutureModifyTime(CVKUser& user, const CVKDateTime& now)
{
    // A read writes nothing: the user is read as changed now, and the next
    // save of the user stores that.
    CKRString text;
    text.SafeFormat("The user \"%s\" (record id %u) was last changed at a time still to come; it is read as "
                    "changed now, and the row keeps its time until the user is saved.",
                    StoredLoginName(user.m_strLoginName).GetSafeStringPtr(), user.GetRecordID());
    // Logged at level 3, where failures here use 2, because the user is still read and the load
    // goes on.
    LogMessage(3, text.GetSafeStringPtr(), 0);
    user.m_dtLastModify = now;
}

// Sorts pointers to the users by login name, so that equal names stand side by side and a single
// pass finds each group. The list itself keeps its order.
void CLicenseServerDB::ReportSharedLoginNames(const CVKUserList& list)
{
    std::vector<const CVKUser*> holders;
    for (unsigned int i = 1; i <= list.GetCount(); ++i) {
        const CVKUser* user = list.FetchCVKUserAt(i);
        // A user marked for deletion holds no login name, so sharing one with a live user is no
        // clash.
        if (user != nullptr && !user->m_bMarkedForDeletion)
            holders.push_back(user);
    }
    const auto before = [](const CVKUser* a, const CVKUser* b) {
        return CompareLoginNames(a->m_strLoginName, b->m_strLoginName) < 0;
    };
    std::sort(holders.begin(), holders.end(), before);
    // Each pass handles one group of equal names, from first up to but not including end. For ann,
    // bob, bob, cy the groups are 0 to 1, 1 to 3 and 3 to 4, and only the middle one is reported.
    for (size_t first = 0; first < holders.size();) {
        size_t end = first + 1;
        // After the sort no later name comes before holders[first], so "not before" can only mean
        // equal. The same comparison must serve the sort and this test.
        while (end < holders.size() && !before(holders[first], holders[end]))
            ++end;
        if (end - first > 1) {
            CKRString line("The login name \"");
            line += StoredLoginName(holders[first]->m_strLoginName);
            line += "\" is held by more than one user (record ids";
            for (size_t i = first; i < end; ++i) {
                CKRString id;
                // The space is part of the format, so the ids follow the opening words without a
                // separator of their own.
                id.SafeFormat(" %u", holders[i]->GetRecordID());
                line += id;
            }
            line += "); none of them can log in until each has a login name of its own.";
            LogMessage(2, line.GetSafeStringPtr(), 0);
        }
        first = end;
    }
}

void CLicenseServerDB::ReportMemosOfAnotherRow(const CUserMemoLayout& layout)
{
    for (const unsigned long row : layout.Rows()) {
        // An empty text means there is nothing to report for the row. Any other is worded to fit
        // between "is damaged: " and the full stop.
        const std::string why = layout.WhyMayBeAnothers(row);
        if (why.empty())
            continue;
        const std::string line =
            "The table " + std::string(m_userTblMgr.GetTableName().GetSafeStringPtr()) + " is damaged: " + why + ".";
        LogMessage(2, line.c_str(), 0);
    }
}

// Packs all four child tables first and attaches them only if every one succeeded, so no user is
// left with some kinds of children present and others silently missing.
bool CLicenseServerDB::ReadAllChildLists(CVKUserList&, const UserIndex& users)
{
    // The rows stay packed; each user makes its lists from them when first
    // asked (most users of a conversion or a count never are).
    CUserChildRows::Ref rows = CUserChildRows::Make();
    // The pack call has already logged the cause; this line adds which list was lost by it.
    if (!PackEntirePhoneNumberList(*rows)) {
        LogMessage(2, kReadUsersPrefix, "the user phone number list could not be read.", 0);
        return false;
    }
    if (!PackEntireEmailList(*rows)) {
        LogMessage(2, kReadUsersPrefix, "the user email list could not be read.", 0);
        return false;
    }
    if (!PackEntireOldPasswordList(*rows)) {
        LogMessage(2, kReadUsersPrefix, "the old password list could not be read.", 0);
        return false;
    }
    if (!PackEntireOldUsernameList(*rows)) {
        LogMessage(2, kReadUsersPrefix, "the old username list could not be read.", 0);
        return false;
    }
    AttachChildRows(rows, users);
    return true;
}

void CLicenseServerDB::AttachChildRows(const CUserChildRows::Ref& shared, const UserIndex& users)
{
    // Must come before the rows are looked up by user, since the walk below relies on their sorted
    // order.
    shared->Finish();
    // The users come in rising order of id, as the rows are sorted.
    CUserChildRows::Walk walk;
    // The walk is shared by all the calls and keeps its place between them, so users and rows are
    // matched in one pass together. That holds only while the ids rise, which ForEachFirst
    // ensures.
    users.ForEachFirst([&shared, &walk](uint32_t id, CVKUser& user) {
        // Users with the same id do not each get the children: ForEachFirst passes only the first
        // of them. The table set is worked out per user from the rows held under its id.
        user.AttachStoredChildren(shared, id, shared->TablesWithRowsOf(id, walk));
    });
}

// PackEntireChildTable passes its callback nothing but the record, so the lambda brings the target
// rows along. The email and old password versions below work the same way.
bool CLicenseServerDB::PackEntirePhoneNumberList(CUserChildRows& rows)
{
    return PackEntireChildTable(m_phoneTblMgr, rows, CUserChildRows::kPhones, kPhoneKind,
                                [&rows](const CPhoneNumber& phone) { return PackPhone(rows, phone); });
}

bool CLicenseServerDB::PackEntireEmailList(CUserChildRows& rows)
{
    return PackEntireChildTable(m_emailTblMgr, rows, CUserChildRows::kEmails, kEmailKind,
                                [&rows](const CEmail& email) { return PackEmail(rows, email); });
}

bool CLicenseServerDB::PackEntireOldPasswordList(CUserChildRows& rows)
{
    return PackEntireChildTable(m_oldPasswordTblMgr, rows, CUserChildRows::kOldPasswords, kOldPasswordKind,
                                [&rows](const COldPassword& old) { return PackOldPassword(rows, old); });
}

// Has a loop of its own because it reads two columns of the row directly and not a whole record.
// There is thus no report for a single unreadable row, only for a table cut short.
bool CLicenseServerDB::PackEntireOldUsernameList(CUserChildRows& rows)
{
    try {
        rows.Reserve(CUserChildRows::kOldUsernames,
                     static_cast<size_t>(std::max(0L, m_oldUsernameTblMgr.RecordCount())));
        CKRString name;
        for (m_oldUsernameTblMgr.Top(); !m_oldUsernameTblMgr.Eof(); m_oldUsernameTblMgr.Skip(1)) {
            if (m_oldUsernameTblMgr.IsDeleted())
                continue;
            // One string serves all rows and is emptied each time, so text of the row before
            // cannot remain in it.
            name.Empty();
            m_oldUsernameTblMgr.GetOldUsername(name);
            // Only the owner and the name are kept. The places for record id and number are filled
            // with 0, so a list made from these rows cannot lead back to the row in the table.
            if (!rows.Add(CUserChildRows::kOldUsernames, m_oldUsernameTblMgr.GetUserID(), 0, 0, name))
                throw std::bad_alloc();
        }
        // A scan that reached the end gives true at once; otherwise the right side logs the damage
        // and gives false.
        return !m_oldUsernameTblMgr.LastMoveFailed() || ReportCutScan(kReadUsersPrefix, m_oldUsernameTblMgr);
    } catch (...) {
        LogMessageForException(2, "CLicenseServerDB::ReadEntireOldUsernameList", 0, nullptr, nullptr);
    }
    return false;
}

// Each of these reads one child table whole and hands every user of list
// its rows at once.
bool CLicenseServerDB::ReadEntirePhoneNumberList(CVKUserList& list)
{
    // The getter is called for its effect, not its result: asking a user for the list makes it
    // from the rows just attached. The three methods below differ only in the table packed and the
    // getter called.
    return ReadEntireChildList(list, &CLicenseServerDB::PackEntirePhoneNumberList,
                               [](CVKUser& user) { user.GetPhoneNumbers(); });
}

bool CLicenseServerDB::ReadEntireEmailList(CVKUserList& list)
{
    return ReadEntireChildList(list, &CLicenseServerDB::PackEntireEmailList, [](CVKUser& user) { user.GetEmails(); });
}

bool CLicenseServerDB::ReadEntireOldPasswordList(CVKUserList& list)
{
    return ReadEntireChildList(list, &CLicenseServerDB::PackEntireOldPasswordList,
                               [](CVKUser& user) { user.GetOldPasswords(); });
}

bool CLicenseServerDB::ReadEntireOldUsernameList(CVKUserList& list)
{
    return ReadEntireChildList(list, &CLicenseServerDB::PackEntireOldUsernameList,
                               [](CVKUser& user) { user.GetOldUsernames(); });
}

// The member pointer pack chooses the table, and make asks a user for the matching list. Rows have
// to be attached before make runs, or there would be nothing to build from.
bool CLicenseServerDB::ReadEntireChildList(CVKUserList& list, bool (CLicenseServerDB::*pack)(CUserChildRows&),
                                           const std::function<void(CVKUser&)>& make)
{
    CUserChildRows::Ref rows = CUserChildRows::Make();
    // A table that fails to pack leaves the users untouched, as nothing has been attached yet. The
    // pack method has logged the reason.
    if (!(this->*pack)(*rows))
        return false;
    const UserIndex users = IndexUsers(list);
    AttachChildRows(rows, users);
    // Goes to the same users that AttachChildRows served, the first of each id.
    users.ForEachFirst([&make](uint32_t, CVKUser& user) { make(user); });
    return true;
}

// ------------------------------------------------------------ one user's children

namespace
{

// One scan of a child table for the rows of one user.
template <class Record>
bool ReadOneUsersChildren(CTblWUserIDTblMgr& manager, CVKUser& user, const char* prefix,
                          const ChildKind<Record>& kind)
{
    // Goes through the whole table for a single user, so its cost grows with all users' rows. To
    // load many users, the packed reading above needs just one scan per table.
    bool ok = true;
    for (manager.Top(); !manager.Eof(); manager.Skip(1)) {
        // Rows of other users are passed over before they are read, so damage in one of them does
        // not fail this user.
        if (manager.IsDeleted() || manager.GetUserID() != user.GetRecordID())
            continue;
        auto record = std::make_unique<Record>();
        if (!manager.ReadCurrentRecord(*record)) {
            CLicenseServerDB::LogMessage(2, prefix, kind.readText, 0);
            ok = false;
            continue;
        }
        // As with the lists, the user owns the record only after accepting it; a refused one is
        // deleted here.
        if ((user.*kind.add)(record.get()))
            record.release();
    }
    // A cut table fails even if every row met so far was read, since more rows of this user may
    // lie past the damage.
    return manager.LastMoveFailed() ? ReportCutScan(prefix, manager) : ok;
}

} // namespace

bool CLicenseServerDB::ReadPhoneNumberList(CVKUser* user)
{
    const char* prefix = "Unable to read the phone number because ";
    if (user == nullptr)
        return false;
    try {
        // Cleared before the mutex is asked for, so after a failed lock the user has an empty
        // list, not an outdated one.
        user->GetPhoneNumbers().EmptyListAndDeleteContents();
        CKRMutexMgr lock(&m_dbMutex, false);
        // The && keeps the scan from starting without the mutex, and lock is declared before the
        // return so that it lasts through the scan.
        return ObtainTheDbMutex(lock) && ReadOneUsersChildren(m_phoneTblMgr, *user, prefix, kPhoneKind);
    } catch (...) {
        LogMessage(2, prefix, "CLicenseServerDB::ReadPhoneNumberList", 0);
    }
    return false;
}

bool CLicenseServerDB::ReadEmailList(CVKUser* user)
{
    const char* prefix = "Unable to read the email list because ";
    if (user == nullptr)
        return false;
    try {
        // Getting the list first and emptying it means the scan adds to nothing left from an
        // earlier read.
        user->GetEmails().EmptyListAndDeleteContents();
        CKRMutexMgr lock(&m_dbMutex, false);
        return ObtainTheDbMutex(lock) && ReadOneUsersChildren(m_emailTblMgr, *user, prefix, kEmailKind);
    } catch (...) {
        LogMessage(2, prefix, "CLicenseServerDB::ReadEmailList", 0);
    }
    return false;
}

bool CLicenseServerDB::ReadOldPasswordList(CVKUser* user)
{
    const char* prefix = "Unable to read the old password list because ";
    if (user == nullptr)
        return false;
    try {
        // The same order as for phones and emails: empty the list, take the mutex, then scan.
        user->GetOldPasswords().EmptyListAndDeleteContents();
        CKRMutexMgr lock(&m_dbMutex, false);
        return ObtainTheDbMutex(lock) &&
               ReadOneUsersChildren(m_oldPasswordTblMgr, *user, prefix, kOldPasswordKind);
    } catch (...) {
        LogMessage(2, prefix, "CLicenseServerDB::ReadOldPasswordList", 0);
    }
    return false;
}

bool CLicenseServerDB::ReadOldUsernameList(CVKUser* user)
{
    if (user == nullptr)
        return false;
    try {
        // Old usernames are plain strings and not records, so they are cleared by setting an empty
        // list.
        user->SetOldUsernames(CKRStringList());
        CKRMutexMgr lock(&m_dbMutex, false);
        if (!ObtainTheDbMutex(lock))
            return false;
        for (m_oldUsernameTblMgr.Top(); !m_oldUsernameTblMgr.Eof(); m_oldUsernameTblMgr.Skip(1)) {
            if (m_oldUsernameTblMgr.IsDeleted() || m_oldUsernameTblMgr.GetUserID() != user->GetRecordID())
                continue;
            // Declared inside the loop, so each row starts with an empty name.
            CKRString name;
            user->AddOldUsername(m_oldUsernameTblMgr.GetOldUsername(name));
        }
        return !m_oldUsernameTblMgr.LastMoveFailed() ||
               ReportCutScan("Unable to read the old username because ", m_oldUsernameTblMgr);
    } catch (...) {
        LogMessage(2, "Unable to read the old username because ", "CLicenseServerDB::ReadOldUsernameList", 0);
    }
    return false;
}

// ------------------------------------------------------------ saving

unsigned int CLicenseServerDB::SavePhoneNumberRecord(CPhoneNumber& record, CKRString& reason)
{
    // The three record savers differ only in table manager and prefix. The result is the row's id,
    // or kNewDBRecordID with the cause in reason.
    return SaveChildRecord(m_phoneTblMgr, record, kPhoneKind.savePrefix, reason);
}

unsigned int CLicenseServerDB::SaveEmailRecord(CEmail& record, CKRString& reason)
{
    return SaveChildRecord(m_emailTblMgr, record, kEmailKind.savePrefix, reason);
}

unsigned int CLicenseServerDB::SaveOldPasswordRecord(COldPassword& record, CKRString& reason)
{
    return SaveChildRecord(m_oldPasswordTblMgr, record, kOldPasswordKind.savePrefix, reason);
}

// The lambda captures reason by reference, so after a failure it holds the text of the entry that
// stopped the list.
bool CLicenseServerDB::SavePhoneNumberList(CPhoneNumberList* list, unsigned int userId, CKRString& reason)
{
    return SaveChildList(list, userId, [&](CPhoneNumber& entry) { return SavePhoneNumberRecord(entry, reason); });
}

bool CLicenseServerDB::SaveEmailList(CEmailList* list, unsigned int userId, CKRString& reason)
{
    return SaveChildList(list, userId, [&](CEmail& entry) { return SaveEmailRecord(entry, reason); });
}

bool CLicenseServerDB::SaveOldPasswordList(COldPasswordList* list, unsigned int userId, CKRString& reason)
{
    return SaveChildList(list, userId, [&](COldPassword& entry) { return SaveOldPasswordRecord(entry, reason); });
}

// Deletes or stores one old username, depending on the record's mark. The result is the row's id,
// 0 for a marked record whose row is not there, or kNewDBRecordID on failure.
unsigned int CLicenseServerDB::SaveOldUsernameRecord(CVKOldUsername& record, CKRString& reason)
{
    unsigned int id = record.GetDBRecordID();
    if (record.m_bMarkedForDeletion) {
        bool found = false;
        // A seek that fails is an error, while one that works and finds no row is not; found tells
        // the two apart. Neither case fills reason.
        if (!m_oldUsernameTblMgr.SeekByRecordID(id, &found))
            return kNewDBRecordID;
        if (!found)
            return 0;
        return m_oldUsernameTblMgr.DeleteRecordFromDatabase(id) ? id : kNewDBRecordID;
    }
    unsigned int storedId = kNewDBRecordID;
    // The lookup goes by name alone. A name already in the table keeps its row as it is and lends
    // its id to the result, so saving the same list again adds no second row.
    if (m_oldUsernameTblMgr.DoesOldUsernameExist(record.m_strName, storedId)) {
        id = storedId;
    } else if (!m_oldUsernameTblMgr.WriteRecordToDatabase(record, &id, 0)) {
        CKRString error;
        m_oldUsernameTblMgr.GetLastErrorStr(error);
        reason = "Unable to save the old username because ";
        reason += error;
        return kNewDBRecordID;
    }
    if (record.IsNewDBRecordID())
        record.m_nDBRecordID = id;
    return id;
}

// Stores names for a user whose row must already exist, as userId is written into each record. It
// stops at the first name that fails.
bool CLicenseServerDB::SaveOldUsernameList(const CKRStringList& names, unsigned int userId,
                                           const CKRString& loginName, CKRString& reason)
{
    // The present login name is first taken out of the old usernames, because a name in use again
    // is no longer an old one.
    if (!DeleteOldUsername(loginName))
        return false;
    for (unsigned int i = 1; i <= names.GetCount(); ++i) {
        const CKRString* name = names.GetStringAt(i);
        if (name == nullptr)
            continue;
        CVKOldUsername record;
        record.m_nUserID = userId;
        record.m_strName = *name;
        if (SaveOldUsernameRecord(record, reason) == kNewDBRecordID)
            return false;
    }
    return true;
}

// Success means that the name is gone, so a name that was never stored also gives true. A failure
// is logged here, as there is no reason text to hand back.
bool CLicenseServerDB::DeleteOldUsername(const CKRString& name)
{
    try {
        unsigned int id = kNewDBRecordID;
        if (!m_oldUsernameTblMgr.DoesOldUsernameExist(name, id))
            return true;
        if (m_oldUsernameTblMgr.DeleteRecordFromDatabase(id))
            return true;
        LogMessage(2, "Unable to delete old username: ", name.GetSafeStringPtr(), 0);
    } catch (...) {
        LogMessageForException(2, "CLicenseServerDB::DeleteOldUsername", 0, nullptr, nullptr);
    }
    return false;
}

// On failure reason is extended with the list that failed, and extra gets the cause from the
// record. The first failure ends the method, and lists saved before it are undone only by a
// rollback in the caller.
bool CLicenseServerDB::SaveUserChildren(CVKUser& user, CKRString& reason, CKRString& extra)
{
    // The user's own row has to be written first: a new user has no id for its children to refer
    // to until then.
    const unsigned int id = user.GetRecordID();
    if (!SavePhoneNumberList(&user.GetPhoneNumbers(), id, extra)) {
        reason += "the user phone number list could not be saved.";
        return false;
    }
    if (!SaveEmailList(&user.GetEmails(), id, extra)) {
        reason += "the user email list could not be saved.";
        return false;
    }
    if (!SaveOldPasswordList(&user.GetOldPasswords(), id, extra)) {
        reason += "the old password list could not be saved.";
        return false;
    }
    // The login name goes along so that it can be removed from the old usernames before the user's
    // list is written.
    if (!SaveOldUsernameList(user.GetOldUsernames(), id, user.m_strLoginName, extra)) {
        reason += "the old username list could not be saved.";
        return false;
    }
    return true;
}

namespace
{

// Searches by the stored length, as strlen would end at the very byte looked for. In a text of the
// four bytes a, b, NUL, c the search finds the third.
bool HoldsNul(const CKRString& text)
{
    return std::memchr(text.GetSafeStringPtr(), '\0', text.GetLength()) != nullptr;
}

} // namespace

// Returns null if every text can be stored as given, or else the words for the first problem
// found, ready to follow the save prefix. It touches no table, so it can run before any
// transaction.
const char* CLicenseServerDB::UserTextNotStorable(const CVKUser& user)
{
    // A text is stored up to a NUL byte (a scrambled one) or refused by its
    // column: either way not as given.
    const struct
    {
        // A reference to the user's own string, so the array copies no texts and is only good
        // while user exists.
        const CKRString& text;
        const char* problem;
    } texts[] = {
        {user.m_strLoginName, "the login name holds a NUL byte, which a login name cannot hold (it would be stored "
                              "cut there); choose a login name without it."},
        {user.m_strPassword, "the password holds a NUL byte, which a password cannot hold (it would be stored cut "
                             "there); choose a password without it."},
        {user.m_strFirstName, "the first name holds a NUL byte, which the table cannot store."},
        {user.m_strLastName, "the last name holds a NUL byte, which the table cannot store."},
        {user.m_strCompany, "the company holds a NUL byte, which the table cannot store."},
        {user.m_strAddress, "the address holds a NUL byte, which the table cannot store."},
        {user.m_strNotes, "the notes hold a NUL byte, which the table cannot store."},
        {user.m_strInitials, "the initials hold a NUL byte, which the table cannot store."},
    };
    // The first match wins, so the order of the array decides which problem is named when several
    // texts have one.
    for (const auto& t : texts)
        if (HoldsNul(t.text))
            return t.problem;
    // The table would keep the login without its white space: a login of
    // white space only would be stored as no login at all.
    if (StoredLoginName(user.m_strLoginName).IsEmpty())
        return "the user has no login name.";
    // Comes after the test for an empty name, so a missing login is reported as missing and not as
    // badly encoded.
    if (!IsWellFormedLoginName(user.m_strLoginName))
        return "the login name is not valid UTF-8 text.";
    // The scrambled form keeps no white space at the ends of a text: such
    // a password would be stored as another one than the user was given.
    CKRString stripped(user.m_strPassword);
    // Works on a copy and compares lengths: stripping can only shorten a text, so an equal length
    // means nothing was removed. A password of three letters with a space on each side goes from 5
    // to 3 and is refused.
    stripped.StripWhiteSpace();
    if (stripped.GetLength() != user.m_strPassword.GetLength())
        return "the password begins or ends with white space, which is not stored; choose a password "
               "without white space at either end.";
    return nullptr;
}

bool CLicenseServerDB::LoginNameFreeFor(const CVKUser& user, CKRString& reason)
{
    // A user flagged deleted holds no login; any other may not share one,
    // or either password would open both.
    if (user.m_bMarkedForDeletion)
        return true;
    unsigned int holder = kNewDBRecordID;
    try {
        // The user's own id is passed so that its own row is left out; otherwise saving a user
        // with an unchanged login name would clash with itself.
        holder = m_userTblMgr.FindOtherLoginHolder(user.m_strLoginName, user.GetDBRecordID());
    } catch (int) {
        // The unread part of the table could hold the same name, so a check that could not finish
        // counts as "not free".
        reason += "the table LSUSER could not be read to its end, so the login name could not be checked.";
        return false;
    }
    if (holder == kNewDBRecordID)
        return true;
    // Added to the text already in reason, which SaveUserRecord starts with its prefix, so the two
    // make one sentence.
    reason += "the login name \"";
    reason += StoredLoginName(user.m_strLoginName);
    CKRString id;
    id.SafeFormat("%u", holder);
    reason += "\" is already the login name of another user (record id ";
    reason += id;
    reason += ").";
    return false;
}

// Checks the texts, opens the save, checks the login name, writes the user row, then the children.
// Returns the row's id, or kNewDBRecordID on failure. With useTransaction false the caller owns
// the transaction and must roll it back itself when the save fails, since rows may already have
// been written.
unsigned int CLicenseServerDB::SaveUserRecord(CVKUser& user, bool useTransaction)
{
    CKRString reason(kSaveUserPrefix);
    CKRString extra;
    CDBConnectionSmartPtr holder;
    try {
        // Done before the transaction starts, so a refusal here leaves nothing to roll back.
        if (const char* problem = UserTextNotStorable(user)) {
            LogMessage(2, kSaveUserPrefix, problem, 0);
            return kNewDBRecordID;
        }
        if (const char* problem = BeginSave(holder, useTransaction)) {
            LogMessage(2, kSaveUserPrefix, problem, 0);
            return kNewDBRecordID;
        }
        unsigned int result = kNewDBRecordID;
        unsigned int id = user.GetDBRecordID();
        // Runs after BeginSave, so the tables are known to be open and, with useTransaction, the
        // check and the write fall in the same transaction.
        if (!LoginNameFreeFor(user, reason)) {
            // Said whether or not the caller's transaction is the save's.
            if (useTransaction)
                holder.RollbackTransaction();
            LogMessage(2, reason.GetSafeStringPtr(), 0);
            return kNewDBRecordID;
        }
        if (!m_userTblMgr.WriteRecordToDatabase(user, &id, 0)) {
            CKRString error;
            m_userTblMgr.GetLastErrorStr(error);
            reason += error;
        } else {
            // Must be set before the children are saved, as SaveUserChildren takes the id for
            // their rows from the user.
            if (user.IsNewDBRecordID())
                user.m_nDBRecordID = id;
            if (SaveUserChildren(user, reason, extra)) {
                // The result becomes a real id only when the row and all four child lists are
                // written; until then it stands for failure.
                result = id;
                user.m_bRequiresDbSave = 0;
            }
        }
        // The caller's transaction is neither committed nor rolled back here. A failed write of
        // the row or the children is not logged on this path either; the result alone tells of it.
        if (!useTransaction)
            return result;
        if (result == kNewDBRecordID) {
            // The rollback comes first, then the log lines: reason names the step that failed, and
            // extra, if any, the cause behind a child list.
            holder.RollbackTransaction();
            LogMessage(2, reason.GetSafeStringPtr(), 0);
            if (!extra.IsEmpty())
                LogMessage(2, extra.GetSafeStringPtr(), 0);
            return kNewDBRecordID;
        }
        if (CommitTransactionWithFileFlushing(holder))
            return result;
        // Nothing was stored: say so rather than only the kit's own line.
        LogMessage(2, kSaveUserPrefix, "the transaction could not be committed.", 0);
        return kNewDBRecordID;
    } catch (...) {
        if (useTransaction)
            holder.RollbackTransaction();
        LogMessageForException(2, "CLicenseServerDatabase::SaveUserRecord", 0, nullptr, nullptr);
    }
    return kNewDBRecordID;
}

// ------------------------------------------------------------ delete, logout, login

bool CLicenseServerDB::DeleteUserRecord(unsigned int recordId, const CVKDateTime& when)
{
    // The row is not removed: it is flagged deleted and given a new time of change, and its child
    // rows are not touched here.
    CDBConnectionSmartPtr holder;
    // Tells the catch block whether there is a transaction to roll back, since an exception may
    // come before one is started.
    bool started = false;
    try {
        const char* problem = nullptr;
        bool found = false;
        // The chain stops at the first failing check, so each step can rely on those before it.
        // The row is looked for before the transaction starts, so an unknown id never opens one.
        if (!m_bTablesOpen)
            problem = kNotInitialized;
        else if (recordId == kNewDBRecordID)
            problem = "reading the user object failed";
        else if (!m_userTblMgr.SeekByRecordID(recordId, &found))
            problem = kSeekFailed;
        else if (!found)
            problem = kUserNotFound;
        else if (!GetCurrentDBConnectionSmartPtr(holder))
            problem = kConnectionBroken;
        else if (!(started = holder.StartTransaction()))
            problem = kNoTransaction;
        if (problem != nullptr) {
            LogMessage(2, kDeleteUserPrefix, problem, 0);
            return false;
        }
        // The transaction may have moved the table: find the row again.
        if (!m_userTblMgr.SeekByRecordID(recordId, &found) || !found) {
            holder.RollbackTransaction();
            return false;
        }
        // A user already flagged keeps the earlier time of change; the call still commits and
        // reports success.
        if (!m_userTblMgr.GetIsUserDeleted()) {
            // The steps are joined by &&, so a failed one skips the rest and the rollback below
            // undoes a flag set without its time.
            const bool set = m_userTblMgr.SetIsUserDeleted(1) && m_userTblMgr.SetLastModifyDateTime(when) &&
                             m_userTblMgr.FlushIfWrittenTo();
            if (!set) {
                holder.RollbackTransaction();
                return false;
            }
        }
        return CommitTransactionWithFileFlushing(holder);
    } catch (...) {
        if (started)
            holder.RollbackTransaction();
        LogMessageForException(2, "CLicenseServerDatabase::DeleteUserRecord", 0, nullptr, nullptr);
    }
    return false;
}

bool CLicenseServerDB::SetUserLastLogoutDate(unsigned int recordId, CVKDateTime when)
{
    try {
        bool found = false;
        const char* problem = nullptr;
        // The same kind of chain as in DeleteUserRecord. The seek also puts the table on the row
        // that the setter below writes to, so nothing may move the table in between.
        if (!m_bTablesOpen)
            problem = kNotInitialized;
        else if (!m_userTblMgr.SeekByRecordID(recordId, &found))
            problem = kSeekFailed;
        else if (!found)
            problem = kUserNotFound;
        if (problem != nullptr) {
            LogMessage(2, kLogoutPrefix, problem, 0);
            return false;
        }
        // Only one field changes, so no transaction is opened. The call succeeds only if the flush
        // does too.
        return m_userTblMgr.SetLastLogoutDateTime(when) && m_userTblMgr.FlushIfWrittenTo();
    } catch (...) {
        LogMessageForException(2, "CLicenseServerDatabase::SetUserLastLogoutDate", 0, nullptr, nullptr);
    }
    return false;
}

// Gives 0 for an accepted login, 3 for a refused one and 255 when no answer could be had, because
// the mutex was not obtained or an exception came up. Callers should not read 255 as a wrong
// password.
unsigned char CLicenseServerDB::ValidateUserLogin(const char* login, const char* password)
{
    try {
        CKRMutexMgr lock(&m_dbMutex, false);
        if (!ObtainTheDbMutex(lock))
            return 255;
        // A login that is no UTF-8 is refused as given: read as Latin-1, it
        // would be taken for another login.
        if (login != nullptr && !CKRString::IsLegalUTF8String(reinterpret_cast<const unsigned char*>(login)))
            return 3;
        // A false from the table manager becomes 3 whatever its cause, so the caller cannot tell
        // an unknown login from a wrong password.
        return m_userTblMgr.ValidateUserLogin(CKRString(login), CKRString(password)) ? 0 : 3;
    } catch (...) {
        LogMessageForException(2, "CLicenseServerDB::ValidateUserLogin", 0, nullptr, nullptr);
    }
    return 255;
}
