// Server users of the old format: before the user directory existed the
// server database kept its users itself, each a CSCMUser with login name,
// password, names, notes, an active flag, security group memberships, the
// login to the issue-tracking product and the user's working directories.
// CSCMUserList holds them. The server database reads and writes an old user
// file as such a list; the conversion of an old server database walks it,
// clones users and finds them by login name.
//
// Choices made here:
// - Reading a user replaces its working directories (every caller reads
//   into a new user, so nothing is lost either way).
// - AddSCMUserToList refuses a null user (false), so the list never holds
//   an empty slot.
// - A damaged working-directory list is reported naming the user by login
//   name only; no password reaches a log line.
#pragma once

#include "SCMRecordList.h"
#include "SCMWorkingDir.h"

#include "AdvDynamicArray.h"
#include "ItemToTrack.h"
#include "KRString.h"

#include <cstdint>

// Entity code of the old-format user list, 'scus' as a u32.
constexpr uint32_t kEntitySCMUser = 0x73637573;

class CSCMUser : public CItemToTrack
{
public:
    // Empty texts, active, no groups, no working directories; entity type 0.
    CSCMUser();
    ~CSCMUser() override;
    CSCMUser(const CSCMUser&) = delete;
    CSCMUser& operator=(const CSCMUser&) = delete;

    // The record base, login, password, notes, first and last name, active
    // u8, the further byte, issue-tracker login and password, group ids (id
    // array form), working directories (counted form).
    void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const override;
    void ReadMembersFromReqBuffer(CKRReqBuffer& buffer) override;
    // Clone().
    CItemToTrack* CloneItemToTrack() const override;
    // The login name; returns its text.
    const char* GetDescriptor(CKRString& descriptor) const override;
    using CItemToTrack::GetDescriptor;

    // A new CSCMUser (the caller owns it) / every member of other, record
    // id and flags included.
    CSCMUser* Clone() const;
    void CopyFrom(const CSCMUser& other);

    // The 1-based position of the group id: where it is, else appended.
    unsigned int AddSecurityGroup(unsigned int groupID);
    // Removes the first occurrence; false when absent.
    bool RemoveSecurityGroup(unsigned int groupID);
    void RemoveAllSecurityGroups();

    // Smallest stored form: base, seven empty texts, two bytes, an empty id
    // array, an empty working-directory list.
    static constexpr uint32_t kMinFormBytes = 6 + 7 * 4 + 2 + 8 + 4;

    CKRString m_strLoginName;             // descriptor and lookup key
    CKRString m_strPassword;              // clear in memory; stored scrambled by the users file
    CKRString m_strNotes;
    CKRString m_strFirstName;
    CKRString m_strLastName;
    uint8_t m_bActive;                    // the user may log in
    uint8_t m_nFurtherByte;               // carried unchanged
    CKRString m_strKRProUserName;         // login in the issue-tracking product
    CKRString m_strKRProPassword;         // its password; clear in memory only
    CAdvDynamicArray m_aSecurityGroupIDs; // record ids of the user's security groups
    CSCMWorkingDirList m_workingDirs;     // the user's working directories
};

class CSCMUserList : public CSCMRecordList<CSCMUserList, CSCMUser>
{
public:
    // Entity 'scus'; primary key 0 (ties fall to the login name), ascending.
    CSCMUserList();

    // Appends (no sorted insert, no name check); the list owns the user
    // when this returns true. False for null.
    bool AddSCMUserToList(CSCMUser* user);
    // 1-based; null for 0 or past the end.
    CSCMUser* FetchSCMUserAt(unsigned int index) const;
    // The first user whose login name equals name ignoring case.
    CSCMUser* FetchSCMUserByName(const CKRString& name) const;
    // Reads a request-buffer copy of other into this list, which keeps the
    // users it holds.
    void CopyFrom(CSCMUserList& other);

    // i32 count, then each user; false when a user could not be fetched.
    bool WriteToReqBuffer(CKRReqBuffer& buffer) const;
    bool WriteToReqBuffer(CKRReqBuffer& buffer) override;
    // Appends the stored users in stored order; false for the count -1 and
    // for a count that cannot fit in the bytes left.
    bool ReadFromReqBuffer(CKRReqBuffer& buffer) override;
    // 1 login names, 3 notes, 7 issue-tracker logins (ignoring case), 5
    // active flags, 23456 record ids (signed); other keys compare equal.
    int CompareItemsBy(int key, CItemToTrack* a, CItemToTrack* b) override;
};
