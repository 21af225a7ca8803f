/*
 * Keeps a list of users in the order of a chosen sort key, and finds, merges, stores and copies
 * them. Compare, SortByPrimaryKey and the binary search of FindUserByLoginName depend on the same
 * sort key and direction, and the search gives right answers just while the list really is in that
 * order. Positions count from 1, and the lookups leave the caller's index untouched when they find
 * nothing. Merging goes by record id and takes users whose sort key changes out of the list until
 * the end, so that insertions meet a list in order.
 */
#include "VKUserList.h"

#include "OwnedListForm.h"

#include <memory>
#include <vector>

namespace
{

// An unchecked cast: the list may hold nothing but CVKUser objects and classes derived from it.
const CVKUser* AsUser(const CItemToTrack* item)
{
    return static_cast<const CVKUser*>(item);
}

CompareResult Reverse(CompareResult r)
{
    if (r == 0)
        return 0;
    return r == 1 ? -1 : 1;
}

bool SameText(const CKRString& a, const CKRString& b)
{
    return a.Compare(b, false) == 0;
}

} // namespace

CVKUserList::CVKUserList() : CItemToTrackList(kEntityLSUser)
{
}

CVKUserList::~CVKUserList()
{
    EmptyListAndDeleteContents();
}

CompareResult CVKUserList::Compare(void* a, void* b)
{
    // CompareItemsBy knows nothing of direction and answers in ascending order; the turn for a
    // descending list happens here, once.
    const CompareResult r =
        CompareItemsBy(m_nPrimarySortKey, static_cast<CItemToTrack*>(a), static_cast<CItemToTrack*>(b));
    return m_nPrimarySortDirection == kSortDescending ? Reverse(r) : r;
}

void CVKUserList::EmptyListAndDeleteContents()
{
    // A list that does not own its users is left as it is, entries included.
    if (m_bOwnsItems != 0)
        records::DeleteAllItems<CVKUser>(*this);
}

int CVKUserList::CompareItemsBy(int key, CItemToTrack* a, CItemToTrack* b)
{
    const CVKUser* first = AsUser(a);
    const CVKUser* second = AsUser(b);
    // With a null on either side no member can be read, so the pair goes to CompareUsers, which
    // takes pointers, whatever the key.
    if (first == nullptr || second == nullptr)
        return CompareUsers(first, second, 0);
    switch (key)
    {
    case kSortFirstName:
        return CompareStrings(first->m_strFirstName, second->m_strFirstName);
    case kSortLastName:
        return CompareStrings(first->m_strLastName, second->m_strLastName);
    case kSortLoginName:
        return CompareLoginNames(first->m_strLoginName, second->m_strLoginName);
    case kSortCompany:
        return CompareStrings(first->m_strCompany, second->m_strCompany);
    default:
        return CompareUsers(first, second, 0);
    }
}

namespace
{

// A user beside the text CompareItemsBy compares it by (folded once).
struct KeyedUser
{
    // The number CFoldedTexts::Add gave for this user's text, not the text itself.
    size_t key;
    CVKUser* user;
};

// Passed through the sort as its untyped argument. keys is borrowed and has to outlive the sort;
// SortByPrimaryKey holds both on its stack.
struct KeyedOrder
{
    const CFoldedTexts* keys;
    bool descending;
};

// The text of user a sort by sortKey orders by, when the user holds it as
// it is; null for the preferred name, which is made. A login holds the
// text, or more: the sort takes it as the table keeps it.
const CKRString* StoredSortKey(const CVKUser& user, int sortKey)
{
    switch (sortKey)
    {
    case CVKUserList::kSortFirstName:
        return &user.m_strFirstName;
    case CVKUserList::kSortLastName:
        return &user.m_strLastName;
    case CVKUserList::kSortLoginName:
        return &user.m_strLoginName;
    case CVKUserList::kSortCompany:
        return &user.m_strCompany;
    default:
        return nullptr;
    }
}

// Returns either the user's own text or name, which is scratch space lent by the caller. The
// result is good until the next call with the same name, so it has to be used at once. Login names
// are handled first because they are compared in the form StoredLoginName gives, not as the member
// holds them.
const CKRString& SortKey(const CVKUser& user, int sortKey, CKRString& name)
{
    if (sortKey == CVKUserList::kSortLoginName)
    {
        name = StoredLoginName(user.m_strLoginName);
        return name;
    }
    if (const CKRString* key = StoredSortKey(user, sortKey))
        return *key;
    // Cleared because the same scratch string still holds the name of the user before.
    name.FreeString();
    user.GetPreferredName(name, 0);
    return name;
}

// At least the bytes of user's sort key, without making it: the preferred
// name is the first name, initials and last name with a blank between.
size_t SortKeyBytesAtMost(const CVKUser& user, int sortKey)
{
    if (const CKRString* key = StoredSortKey(user, sortKey))
        return key->GetLength();
    // The 2 stands for the two blanks: "Ann", "B" and "Lee" give 3 + 1 + 3 + 2 = 9, the length of
    // "Ann B Lee".
    return user.m_strFirstName.GetLength() + user.m_strInitials.GetLength() + user.m_strLastName.GetLength() + 2;
}

CompareResult CompareKeyed(void* a, void* b, void* order)
{
    const auto* how = static_cast<const KeyedOrder*>(order);
    const CompareResult r =
        how->keys->Compare(static_cast<const KeyedUser*>(a)->key, static_cast<const KeyedUser*>(b)->key);
    return how->descending ? Reverse(r) : r;
}

} // namespace

// Sorts by texts folded once per user, where the ordinary sort would prepare them anew in each
// comparison. During the sort the list holds pointers to KeyedUser instead of users, so nothing
// may fetch a user from it until the last loop has put them back.
void CVKUserList::SortByPrimaryKey()
{
    std::vector<KeyedUser> keyed(GetCount());
    for (unsigned int i = 1; i <= GetCount(); ++i)
    {
        CVKUser* user = FetchCVKUserAt(i);
        if (user == nullptr)
        {
            // A null entry has no key to fold, so the ordinary sort takes over. Nothing in the
            // list has been changed at this point.
            USortedList::Sort();
            return;
        }
        keyed[i - 1].user = user;
    }
    // The keys' bytes bound their folded codes: room for all at once.
    size_t bytes = 0;
    for (const KeyedUser& entry : keyed)
        bytes += SortKeyBytesAtMost(*entry.user, m_nPrimarySortKey);
    CFoldedTexts keys(m_nPrimarySortKey == kSortLoginName);
    keys.Reserve(keyed.size(), bytes);
    CKRString name;
    // The vector has its final size from the start; the list is about to hold addresses of its
    // elements, which a growing vector would move.
    for (KeyedUser& entry : keyed)
        entry.key = keys.Add(SortKey(*entry.user, m_nPrimarySortKey, name));
    // The same sort over the keyed entries moves them as it would move the
    // users; then each entry gives its place back to its user.
    for (unsigned int i = 1; i <= keyed.size(); ++i)
        AtPut(i, &keyed[i - 1]);
    KeyedOrder order{&keys, m_nPrimarySortDirection == kSortDescending};
    SortBy(CompareKeyed, &order);
    for (unsigned int i = 1; i <= keyed.size(); ++i)
        AtPut(i, static_cast<KeyedUser*>(At(i))->user);
}

bool CVKUserList::WriteToReqBuffer(CKRReqBuffer& buffer)
{
    // The cast picks the const overload; without it this method would call itself without end.
    return static_cast<const CVKUserList*>(this)->WriteToReqBuffer(buffer);
}

bool CVKUserList::WriteToReqBuffer(CKRReqBuffer& buffer) const
{
    return records::WriteCountedList<CVKUser>(this, buffer);
}

bool CVKUserList::ReadFromReqBuffer(CKRReqBuffer& buffer)
{
    // Gives kMinFormBytes (99) as the fewest bytes a user can take, for judging the stored count.
    // Users are added through AddCVKUserToList, that is at the end and not by sort key.
    return records::ReadCountedList(
        buffer, CVKUser::kMinFormBytes, [this](uint32_t count) { AdjustAllocation(count); },
        [](CKRReqBuffer&) { return std::make_unique<CVKUser>(); },
        [](CVKUser& user, CKRReqBuffer& b) { user.ReadMembersFromReqBuffer(b); },
        [this](CVKUser* user) { return AddCVKUserToList(user); });
}

bool CVKUserList::AddCVKUserToList(CVKUser* user)
{
    return user != nullptr && records::AppendItem(*this, user);
}

void CVKUserList::RemoveCVKUserFromList(const CKRString& loginName)
{
    for (unsigned int i = 1; i <= GetCount(); ++i)
    {
        CVKUser* user = FetchCVKUserAt(i);
        // Letter case counts here, unlike in a comparison that ignores it, and the first match
        // alone is removed. It leaves the list before it is deleted, so the list at no time holds
        // a pointer to a destroyed user.
        if (user != nullptr && SameText(user->m_strLoginName, loginName))
        {
            RemoveItemsAt(1, i);
            delete user;
            return;
        }
    }
}

CVKUser* CVKUserList::FetchCVKUserAt(unsigned int index) const
{
    return records::ItemAt<CVKUser>(*this, index);
}

CVKUser* CVKUserList::FindUserByLoginName(const CKRString& loginName)
{
    return FindUserByLoginName(loginName, nullptr);
}

// Binary search that needs the list in ascending order of login name. The answer tells whether the
// search could be carried out, not whether it found something: false means a null entry was met,
// while true with found null means the name is absent. Among equal login names it may return one
// that is not the first.
bool CVKUserList::SearchSortedByLogin(const CKRString& loginName, CVKUser*& found, unsigned int& index) const
{
    found = nullptr;
    unsigned int lo = 0;
    // Both bounds lie outside the range still in question. With 5 users and a name after all of
    // them, lo and hi run 0/6, 3/6, 4/6, 5/6 and the loop ends. An empty list starts at 0/1 and is
    // not searched.
    unsigned int hi = GetCount() + 1;
    while (lo < hi - 1)
    {
        const unsigned int mid = lo + (hi - lo) / 2;
        CVKUser* user = FetchCVKUserAt(mid);
        if (user == nullptr)
            return false;
        const CompareResult r = CompareLoginNames(loginName, user->m_strLoginName);
        if (r == 0)
        {
            found = user;
            index = mid;
            return true;
        }
        if (r == -1)
            hi = mid;
        else
            lo = mid;
    }
    return true;
}

CVKUser* CVKUserList::FindUserByLoginName(const CKRString& loginName, unsigned int* index) const
{
    CVKUser* found = nullptr;
    unsigned int at = 0;
    const bool ascendingByLogin =
        m_nPrimarySortKey == kSortLoginName && m_nPrimarySortDirection != kSortDescending;
    // The plain walk serves for other sort orders and when the binary search met a null entry. A
    // completed binary search without a match is final and is not repeated by the walk.
    if (!ascendingByLogin || !SearchSortedByLogin(loginName, found, at))
    {
        for (unsigned int i = 1; i <= GetCount() && found == nullptr; ++i)
        {
            CVKUser* user = FetchCVKUserAt(i);
            if (user != nullptr && CompareLoginNames(user->m_strLoginName, loginName) == 0)
            {
                found = user;
                at = i;
            }
        }
    }
    if (found != nullptr && index != nullptr)
        *index = at;
    return found;
}

CVKUser* CVKUserList::FindUserByOldUsername(const CKRString& name, unsigned int* index) const
{
    for (unsigned int i = 1; i <= GetCount(); ++i)
    {
        CVKUser* user = FetchCVKUserAt(i);
        // Asking a user for old login names makes them from the store if they still wait there, so
        // this walk builds the lists of the users it passes.
        if (user != nullptr && user->DoesOldUsernameExist(name))
        {
            if (index != nullptr)
                *index = i;
            return user;
        }
    }
    return nullptr;
}

CVKUser* CVKUserList::FetchUserByRecordID(unsigned int recordID, unsigned int* index) const
{
    for (unsigned int i = 1; i <= GetCount(); ++i)
    {
        CVKUser* user = FetchCVKUserAt(i);
        if (user != nullptr && user->GetRecordID() == recordID)
        {
            if (index != nullptr)
                *index = i;
            return user;
        }
    }
    return nullptr;
}

int CVKUserList::ConflictKindOf(const CVKUser& user, const CKRString& loginName, const CKRString& firstName,
                                const CKRString& lastName)
{
    // A user flagged deleted keeps its row but no longer holds its names.
    if (user.m_bMarkedForDeletion)
        return kNameConflictNone;
    // The login name is judged before these names are used alone. A login that CompareLoginNames
    // finds equal without being exactly the same gives kNameConflictUsername, even if first and
    // last name agree too.
    const bool sameNames = SameText(user.m_strFirstName, firstName) && SameText(user.m_strLastName, lastName);
    if (SameLoginNameExactly(user.m_strLoginName, loginName) && sameNames)
        return kNameConflictSameUser;
    if (CompareLoginNames(user.m_strLoginName, loginName) == 0)
        return kNameConflictUsername;
    return sameNames ? kNameConflictName : kNameConflictNone;
}

CVKUser* CVKUserList::FindNameConflictsForConversion(const CKRString& loginName, const CKRString& firstName,
                                                     const CKRString& lastName, int& kind) const
{
    CVKUser* best = nullptr;
    kind = kNameConflictNone;
    for (unsigned int i = 1; i <= GetCount() && kind != kNameConflictSameUser; ++i)
    {
        CVKUser* user = FetchCVKUserAt(i);
        if (user == nullptr)
            continue;
        const int userKind = ConflictKindOf(*user, loginName, firstName, lastName);
        // Kinds are ranked by their numeric value, the lower one winning, so the order of the
        // constants matters. The strict comparison keeps the earlier user when two have the same
        // kind.
        if (userKind != kNameConflictNone && (kind == kNameConflictNone || userKind < kind))
        {
            best = user;
            kind = userKind;
        }
    }
    return best;
}

// Brings in the users of input by record id: known ones are overwritten, unknown ones are added as
// copies, and users absent from input stay. Input keeps its own users. A stamp, if given, replaces
// the last-modified time that CopyFrom brought along.
void CVKUserList::UpdateUsersFromInputUserList(const CVKUserList* input, CVKDateTime* stamp)
{
    if (input == nullptr || input == this)
        return;
    std::vector<CVKUser*> moved;  // taken out to be put back in sorted place
    // The unsigned index stops safely at 0, since the test is i >= 1; an empty input starts at 0
    // and does nothing.
    for (unsigned int i = input->GetCount(); i >= 1; --i)
    {
        const CVKUser* source = input->FetchCVKUserAt(i);
        if (source == nullptr)
            continue;
        unsigned int at = 0;
        CVKUser* user = FetchUserByRecordID(source->GetRecordID(), &at);
        if (user == nullptr)
        {
            auto copy = std::make_unique<CVKUser>();
            copy->CopyFrom(*source);
            if (stamp != nullptr)
                copy->m_dtLastModify = *stamp;
            // Insert answers 0 when it fails; the copy then stays with the unique_ptr and is
            // destroyed.
            if (Insert(copy.get()) != 0)
                copy.release();
            continue;
        }
        // Has to be asked before CopyFrom, after which both users would have the same key. A user
        // whose key changes is taken out first, because one standing at a place that no longer
        // fits its key would mislead later insertions.
        if (CompareItemsBy(m_nPrimarySortKey, user, const_cast<CVKUser*>(source)) != 0)
        {
            RemoveItemsAt(1, at);
            moved.push_back(user);
        }
        user->CopyFrom(*source);
        if (stamp != nullptr)
            user->m_dtLastModify = *stamp;
    }
    // Put back after the loop, when the users carry their new keys. One that cannot be inserted
    // belongs to nobody any more and is deleted.
    for (CVKUser* user : moved)
        if (Insert(user) == 0)
            delete user;
}

void CVKUserList::SetAllUsersLastModifiedDateTime(CVKDateTime& when)
{
    for (unsigned int i = 1; i <= GetCount(); ++i)
        if (CVKUser* user = FetchCVKUserAt(i))
            user->m_dtLastModify = when;
}

CVKUserList* CVKUserList::Clone() const
{
    auto copy = std::make_unique<CVKUserList>();
    CKRReqBuffer buffer;
    WriteToReqBuffer(buffer);
    // Writing left the position elsewhere in the buffer; reading has to start at the first byte
    // after the header. The copy receives what the form carries, and its sort key and direction
    // are not set here.
    buffer.m_nPosition = CKRReqBuffer::kHeaderSize;
    copy->ReadFromReqBuffer(buffer);
    return copy.release();
}
