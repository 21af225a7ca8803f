// CVKUserList: the sorted, owning list of the user directory's users, with
// lookups by login name, old login name and record id, the name-conflict
// search with which the conversion of an old server database compares the
// server's users with the directory's, and the merge of an edited list.
// The user directory database reads every user into one; the conversion's
// conflict dialogs search and merge it.
//
// Sort keys of CompareItemsBy (all ignoring case): 1 first names, 2 last
// names, 3 login names (as the table keeps them: CompareLoginNames), 4
// companies, any other the preferred names in form 0. Request-buffer form: the counted list form of CVKUser (i32 count, -1
// for no list, then each user's form); the sort settings are not carried.
//
// Choices made here:
// - FindUserByLoginName binary-searches only a list sorted by login name in
//   ascending order; every other order is searched linearly.
// - FindNameConflictsForConversion scans the whole list and prefers kind 1,
//   then 2, then 3 (the first user of the best kind), so a same-name user
//   early in the list no longer hides a user with the same login. Logins
//   compare as the table keeps and finds them (CompareLoginNames): one
//   equal but for letter case is a login conflict (kind 2); one equal but
//   for white space at its ends is the same login. A user flagged deleted
//   collides with nobody.
// - UpdateUsersFromInputUserList moves a user to its new sorted place
//   whenever the copy changes the field the list is sorted by, not only for
//   the login name.
// - The list refuses a null user (false); a stored count that the bytes
//   left cannot hold is damage (false, nothing read).
#pragma once

#include "ItemToTrack.h"
#include "VKUser.h"

#include <cstdint>

// What FindNameConflictsForConversion found.
enum NameConflictKind : int
{
    kNameConflictNone = 0,      // no user of the directory matches
    kNameConflictSameUser = 1,  // same login name, same first and last name
    kNameConflictUsername = 2,  // same login name (ignoring case), other names
    kNameConflictName = 3       // other login name, same first and last name
};

class CVKUserList : public CItemToTrackList
{
public:
    // Sort keys of CompareItemsBy.
    static constexpr int kSortFirstName = 1;
    static constexpr int kSortLastName = 2;
    static constexpr int kSortLoginName = 3;
    static constexpr int kSortCompany = 4;

    CVKUserList();
    // EmptyListAndDeleteContents.
    ~CVKUserList() override;

    // The primary key's comparison, reversed for a descending list; no
    // tie-break.
    CompareResult Compare(void* a, void* b) override;
    // Deletes every user and removes every entry, only when the list owns
    // its users.
    void EmptyListAndDeleteContents() override;
    int CompareItemsBy(int key, CItemToTrack* a, CItemToTrack* b) override;
    // The order Sort gives by the primary key and direction, each user's key
    // (its preferred name, or the name the key picks) taken once rather than
    // at every comparison. Sort when a user is missing.
    void SortByPrimaryKey();
    // The counted form; false when a user could not be fetched.
    bool WriteToReqBuffer(CKRReqBuffer& buffer) override;
    bool WriteToReqBuffer(CKRReqBuffer& buffer) const;
    // Appends the stored users to those held; false for -1 and damage.
    bool ReadFromReqBuffer(CKRReqBuffer& buffer) override;

    // Appends (no sorting); the list owns the user. Null: false.
    bool AddCVKUserToList(CVKUser* user);
    // Destroys and removes the first user whose login name equals the
    // given one in exact case.
    void RemoveCVKUserFromList(const CKRString& loginName);
    // The user at a 1-based index, or null.
    CVKUser* FetchCVKUserAt(unsigned int index) const;

    // The user whose login name is the given one (CompareLoginNames), or
    // null; index receives its 1-based position when given.
    CVKUser* FindUserByLoginName(const CKRString& loginName);
    CVKUser* FindUserByLoginName(const CKRString& loginName, unsigned int* index) const;
    // The first user with the name among its old login names (ignoring case).
    CVKUser* FindUserByOldUsername(const CKRString& name, unsigned int* index) const;
    // The first user with the record id.
    CVKUser* FetchUserByRecordID(unsigned int recordID, unsigned int* index) const;

    // The user of the directory that a server user with these names
    // conflicts with, and the kind (NameConflictKind); null and 0 when none.
    // Names are compared in exact case, login names as CompareLoginNames
    // and SameLoginNameExactly do.
    CVKUser* FindNameConflictsForConversion(const CKRString& loginName, const CKRString& firstName,
                                            const CKRString& lastName, int& kind) const;

    // Merges an edited list: each input user (last to first) replaces the
    // user with its record id, or is added in sorted place when there is
    // none; with a stamp, every copied user's last-modify date-time is set
    // to it. Users not in the input stay as they are.
    void UpdateUsersFromInputUserList(const CVKUserList* input, CVKDateTime* stamp);
    void SetAllUsersLastModifiedDateTime(CVKDateTime& when);
    // A new list of deep copies (default sort settings); the caller owns it.
    CVKUserList* Clone() const;

private:
    // The conflict kind of one user of the directory.
    static int ConflictKindOf(const CVKUser& user, const CKRString& loginName, const CKRString& firstName,
                              const CKRString& lastName);
    // Binary search of a list sorted by ascending login name; false when
    // an entry could not be had (the caller then searches linearly).
    bool SearchSortedByLogin(const CKRString& loginName, CVKUser*& found, unsigned int& index) const;
};
