/*
 * Holds user records and their list: storing and reading them, copying, security group ids, lookup
 * by login name and sort comparison. A user writes its base part first, then its own members, and
 * the read method must follow the same order. The list passes most work to the shared record list
 * base and supplies what is particular to users: the smallest stored size, the append step, the
 * name match and the sort keys.
 */
#include "SCMUser.h"

#include "RecordReadHelpers.h"
#include "SCMSecurityGroup.h"
#include "UserListRead.h"

namespace
{

// The cast is unchecked, so item must be non-null and really a CSCMUser, as the items of a user
// list are.
const CSCMUser& AsUser(const CItemToTrack* item)
{
    return *static_cast<const CSCMUser*>(item);
}

} // namespace

CSCMUser::CSCMUser() : CItemToTrack(0), m_bActive(1), m_nFurtherByte(0), m_aSecurityGroupIDs(4)
{
}

CSCMUser::~CSCMUser() = default;

void CSCMUser::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    CItemToTrack::WriteMembersToReqBuffer(buffer);
    buffer += m_strLoginName;
    buffer += m_strPassword;
    buffer += m_strNotes;
    buffer += m_strFirstName;
    buffer += m_strLastName;
    buffer += static_cast<unsigned char>(m_bActive);
    buffer += static_cast<unsigned char>(m_nFurtherByte);
    buffer += m_strKRProUserName;
    buffer += m_strKRProPassword;
    m_aSecurityGroupIDs.WriteToReqBuffer(buffer);
    m_workingDirs.WriteToReqBuffer(buffer);
}

// Replaces the members with stored ones. The strings and single bytes must be taken in the order
// written, or the fields after a mismatch are read from the wrong place.
void CSCMUser::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    CItemToTrack::ReadMembersFromReqBuffer(buffer);
    buffer.GetDetail(m_strLoginName);
    buffer.GetDetail(m_strPassword);
    buffer.GetDetail(m_strNotes);
    buffer.GetDetail(m_strFirstName);
    buffer.GetDetail(m_strLastName);
    m_bActive = records::ReadU8(buffer);
    m_nFurtherByte = records::ReadU8(buffer);
    buffer.GetDetail(m_strKRProUserName);
    buffer.GetDetail(m_strKRProPassword);
    ReadIdArrayFromReqBuffer(buffer, m_aSecurityGroupIDs);
    // Directories held from before are destroyed first, so reading into a used object does not mix
    // old and stored entries.
    m_workingDirs.EmptyListAndDeleteContents();
    // The login name passed along is the one read above, so this call has to stay after that read.
    userdir::ReadUserList(buffer, "CSCMUser::ReadMembersFromReqBuffer", m_strLoginName, "working directories",
                          [this](CKRReqBuffer& b) { return m_workingDirs.ReadFromReqBuffer(b); });
}

CItemToTrack* CSCMUser::CloneItemToTrack() const
{
    return Clone();
}

// The returned pointer refers to the caller's descriptor string, so it is good only while that
// string lives unchanged.
const char* CSCMUser::GetDescriptor(CKRString& descriptor) const
{
    descriptor = m_strLoginName;
    return descriptor.GetSafeStringPtr();
}

CSCMUser* CSCMUser::Clone() const
{
    return SCMRecord::CloneMembers(*this);
}

void CSCMUser::CopyFrom(const CSCMUser& other)
{
    SCMRecord::CopyMembers(*this, other);
}

unsigned int CSCMUser::AddSecurityGroup(unsigned int groupID)
{
    return AddIdOnce(m_aSecurityGroupIDs, groupID);
}

bool CSCMUser::RemoveSecurityGroup(unsigned int groupID)
{
    return RemoveFirstId(m_aSecurityGroupIDs, groupID);
}

void CSCMUser::RemoveAllSecurityGroups()
{
    m_aSecurityGroupIDs.Clear();
}

// ---------------------------------------------------------------------------
// CSCMUserList

CSCMUserList::CSCMUserList() : CSCMRecordList(kEntitySCMUser)
{
}

bool CSCMUserList::AddSCMUserToList(CSCMUser* user)
{
    return AppendRecord(user);
}

CSCMUser* CSCMUserList::FetchSCMUserAt(unsigned int index) const
{
    return FetchRecordAt(index);
}

// Letter case is ignored, so "Admin" finds "ADMIN"; when several names match, the first in list
// order wins.
CSCMUser* CSCMUserList::FetchSCMUserByName(const CKRString& name) const
{
    return FindFirstRecord([&name](const CSCMUser& user) { return user.m_strLoginName.Compare(name, true) == 0; });
}

void CSCMUserList::CopyFrom(CSCMUserList& other)
{
    CopyRecordsFrom(other);
}

bool CSCMUserList::WriteToReqBuffer(CKRReqBuffer& buffer) const
{
    return WriteRecords(buffer);
}

bool CSCMUserList::WriteToReqBuffer(CKRReqBuffer& buffer)
{
    return WriteRecords(buffer);
}

bool CSCMUserList::ReadFromReqBuffer(CKRReqBuffer& buffer)
{
    // Records go through AddSCMUserToList, so a stored user enters the list the same way as one
    // added by a caller.
    return ReadRecords(buffer, CSCMUser::kMinFormBytes, [this](CSCMUser* user) { return AddSCMUserToList(user); });
}

// Key numbers select the column to compare: 1 login name, 3 notes, 5 active flag, 7 the KRPro user
// name. Any key without a case gives 0, which makes all users equal under it.
int CSCMUserList::CompareItemsBy(int key, CItemToTrack* a, CItemToTrack* b)
{
    const CSCMUser& first = AsUser(a);
    const CSCMUser& second = AsUser(b);
    switch (key)
    {
    case 1:
        return CompareStrings(first.m_strLoginName, second.m_strLoginName);
    case 3:
        return CompareStrings(first.m_strNotes, second.m_strNotes);
    case 5:
        return CompareBooleans(first.m_bActive, second.m_bActive);
    case 7:
        return CompareStrings(first.m_strKRProUserName, second.m_strKRProUserName);
    case kSortByRecordID:
        return CompareLongIntegers(static_cast<int>(first.GetDBRecordID()), static_cast<int>(second.GetDBRecordID()));
    default:
        return 0;
    }
}
