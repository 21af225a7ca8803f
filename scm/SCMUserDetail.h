// Server users of the current format: a user-directory user (CVKUser) plus
// what only the version-control server keeps: the user's security groups,
// the login to the issue-tracking product and the working directories
// (CSCMUserDetail); CSCMCachedUserDetail adds four members the server keeps
// per user. The server database's users file holds a CSCMCachedUserDetailList;
// the analyzer walks it and renumbers duplicates, naming users by login
// name; the conversion of an old server database builds cached details from
// old-format users (SCMUser.h) and user-directory users.
//
// Choices made here:
// - Copies go through a request buffer of 1024 bytes growing by 1024; a
//   copy "from a CVKUser" reads back only the user-directory part, one
//   "from a user detail" the user-directory and user-detail parts.
// - The add operations refuse null (false).
// - EmptyListAndDeleteContents always empties the list and deletes the
//   records only while the list owns them; the destructors do the same.
#pragma once

#include "SCMRecordList.h"
#include "SCMWorkingDir.h"

#include "AdvDynamicArray.h"
#include "VKUser.h"

#include <cstdint>

class CSCMUserDetail : public CVKUser
{
public:
    // A new user-directory user with no groups, no issue-tracker login and
    // no working directories.
    CSCMUserDetail();
    ~CSCMUserDetail() override;

    // The CVKUser form, then issue-tracker login and password, group ids
    // (id array form), working directories (counted form). Reading replaces
    // the group ids and the working directories.
    void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const override;
    void ReadMembersFromReqBuffer(CKRReqBuffer& buffer) override;
    // The login name; returns its text.
    const char* GetDescriptor(CKRString& descriptor) const override;
    using CItemToTrack::GetDescriptor;

    // A new CSCMUserDetail (the caller owns it) with this object's
    // user-directory and user-detail members.
    CSCMUserDetail* Clone() const;
    // Replaces the user-directory and user-detail members by other's.
    void CopyFrom(const CSCMUserDetail& other);
    // Replaces only the user-directory members.
    using CVKUser::CopyFrom;

    // The 1-based position of the group id: where it is, else appended.
    unsigned int AddSecurityGroup(unsigned int groupID);
    // Removes the first occurrence; false when absent.
    bool RemoveSecurityGroup(unsigned int groupID);
    void RemoveAllSecurityGroups();
    // The group ids become ids' ids in order, each once.
    void SetSecurityGroupList(const CAdvDynamicArray& ids);
    // The working directories become a copy of list's.
    void SetWorkingDirList(const CSCMWorkingDirList& list);

    // Smallest stored form: the CVKUser form, two empty texts, an empty id
    // array and an empty working-directory list.
    static constexpr uint32_t kMinFormBytes = CVKUser::kMinFormBytes + 2 * 4 + 8 + 4;

    CKRString m_strKRProUserName;          // login in the issue-tracking product
    CKRString m_strKRProPassword;          // its password; clear in memory only
    CAdvDynamicArray m_aSecurityGroupIDs;  // record ids of the user's security groups
    CSCMWorkingDirList m_workingDirs;      // the user's working directories
};

class CSCMCachedUserDetail : public CSCMUserDetail
{
public:
    CSCMCachedUserDetail();
    ~CSCMCachedUserDetail() override;

    // The user-detail form, then two date-times, a byte and a text.
    void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const override;
    void ReadMembersFromReqBuffer(CKRReqBuffer& buffer) override;
    const char* GetDescriptor(CKRString& descriptor) const override;
    using CItemToTrack::GetDescriptor;

    // A new copy of every member (the caller owns it) / every member of other.
    CSCMCachedUserDetail* Clone() const;
    void CopyFrom(const CSCMCachedUserDetail& other);
    // The user-directory and user-detail members / the user-directory
    // members only; the cached members stay.
    using CSCMUserDetail::CopyFrom;

    // New objects (the caller owns them) holding this object's
    // user-directory and user-detail members / user-directory members.
    CSCMUserDetail* GenerateCSCMUserDetail() const;
    CVKUser* GenerateCVKUser() const;

    static constexpr uint32_t kMinFormBytes = CSCMUserDetail::kMinFormBytes + 2 * 9 + 1 + 4;

    CVKDateTime m_dtFirst;   // carried unchanged
    CVKDateTime m_dtSecond;  // carried unchanged
    uint8_t m_nByte;         // carried unchanged
    CKRString m_strText;     // carried unchanged
};

// The server's user details in the current format, without record-id
// allocation; entity 'lsus', sorted by record id with ties by login name.
class CSCMUserDetailList : public CSCMRecordList<CSCMUserDetailList, CSCMUserDetail, CItemToTrackList>
{
public:
    CSCMUserDetailList();
    ~CSCMUserDetailList() override;

    void EmptyListAndDeleteContents() override;
    // Reads a request-buffer copy of other into this list, which keeps the
    // records it holds.
    void CopyFrom(const CSCMUserDetailList& other);
    // Appends (no sorted insert, no name check); false for null.
    bool AddSCMUserDetailToList(CSCMUserDetail* detail);
    // 1-based; null outside.
    CSCMUserDetail* FetchSCMUserDetailAt(unsigned int index) const;
    // The first record whose login name equals name ignoring case.
    CSCMUserDetail* FetchSCMUserDetailByName(const CKRString& name) const;
    // Its 1-based index; 0 when none.
    unsigned int GetIndexByName(const CKRString& name) const;
    // The first record listing name among its old login names (ignoring
    // case); its 1-based index through index when given and found.
    CSCMUserDetail* FindUserByOldUsername(const CKRString& name, unsigned int* index) const;

    bool WriteToReqBuffer(CKRReqBuffer& buffer) const;
    bool WriteToReqBuffer(CKRReqBuffer& buffer) override;
    // Appends the stored records; false for -1 or a count that cannot fit.
    bool ReadFromReqBuffer(CKRReqBuffer& buffer) override;
    // 1 login names ignoring case; any other key record ids (signed).
    int CompareItemsBy(int key, CItemToTrack* a, CItemToTrack* b) override;
};

// The users file of the current format: cached user details with
// record-id allocation; entity 'lsus', sorted as the user detail list.
class CSCMCachedUserDetailList
    : public CSCMRecordList<CSCMCachedUserDetailList, CSCMCachedUserDetail, CSCMItemToTrackList>
{
public:
    CSCMCachedUserDetailList();
    ~CSCMCachedUserDetailList() override;

    void EmptyListAndDeleteContents() override;
    void CopyFrom(const CSCMCachedUserDetailList& other);
    bool AddSCMCachedUserDetailToList(CSCMCachedUserDetail* detail);
    CSCMCachedUserDetail* FetchSCMCachedUserDetailAt(unsigned int index) const;
    // By halves when the list holds more than 10 records and is sorted by
    // login name alone (primary key 1 ascending, secondary key and
    // direction -1); otherwise the first match of a scan. Ignoring case.
    CSCMCachedUserDetail* FetchSCMCachedUserDetailByName(const CKRString& name) const;
    CSCMCachedUserDetail* FindUserByOldUsername(const CKRString& name, unsigned int* index) const;

    bool WriteToReqBuffer(CKRReqBuffer& buffer) const;
    bool WriteToReqBuffer(CKRReqBuffer& buffer) override;
    bool ReadFromReqBuffer(CKRReqBuffer& buffer) override;
    int CompareItemsBy(int key, CItemToTrack* a, CItemToTrack* b) override;
};
