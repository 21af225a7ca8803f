/*
 * Holds, copies, stores and searches user records that extend a directory user with an
 * issue-tracker login, security group ids and working directories, plus a longer cached variant
 * that can be cut back to either plainer form. Copies are made by writing the source to a buffer
 * and reading it into the target, so a new member must be added to both the write and read methods
 * to be copied at all. Two lists hold the records by 1-based index and share the helpers for
 * emptying, old-name search and comparison.
 */
#include "SCMUserDetail.h"

#include "RecordReadHelpers.h"
#include "SCMOwnedList.h"
#include "SCMSecurityGroup.h"
#include "UserFormCopy.h"
#include "UserListRead.h"

#include <memory>

namespace
{

// Removes every slot of list, deleting the records only while it owns them.
template <class List>
void EmptyOwnedRecords(List& list)
{
    // The records are deleted while their slots still exist, since they are fetched by index; a
    // list that does not own them only drops the slots.
    const uint32_t count = list.GetCount();
    if (list.m_bOwnsItems != 0)
        for (uint32_t i = 1; i <= count; ++i)
            delete list.FetchRecordAt(i);
    list.RemoveItemsAt(count, 1);
}

bool SameName(const CKRString& a, const CKRString& b)
{
    return a.Compare(b, true) == 0;
}

// The first record of list, from index 1, that lists name among its old
// login names; its index through index when given and found.
template <class List>
auto FindByOldUsername(const List& list, const CKRString& name, unsigned int* index)
{
    // Empty slots are skipped. On a miss the index variable keeps whatever the caller had in it,
    // so the returned pointer must be checked first.
    for (uint32_t i = 1; i <= list.GetCount(); ++i)
    {
        auto* record = list.FetchRecordAt(i);
        if (record != nullptr && record->DoesOldUsernameExist(name))
        {
            if (index != nullptr)
                *index = i;
            return record;
        }
    }
    // The cast gives both return statements the same type; a bare nullptr would stop the auto
    // return type from being deduced.
    return static_cast<decltype(list.FetchRecordAt(1))>(nullptr);
}

// 1 login names by compareNames; any other key record ids (signed).
template <class CompareNames>
int CompareDetailsBy(int key, const CItemToTrack* a, const CItemToTrack* b, CompareNames compareNames)
{
    const auto& first = *static_cast<const CSCMUserDetail*>(a);
    const auto& second = *static_cast<const CSCMUserDetail*>(b);
    if (key == 1)
        return compareNames(first.m_strLoginName, second.m_strLoginName);
    // Ids are compared as signed numbers, so 0xFFFFFFFF counts as -1 and not as the highest id.
    return CompareLongIntegers(static_cast<int>(first.GetDBRecordID()), static_cast<int>(second.GetDBRecordID()));
}

} // namespace

// ---------------------------------------------------------------------------
// CSCMUserDetail

CSCMUserDetail::CSCMUserDetail() : m_aSecurityGroupIDs(4)
{
}

CSCMUserDetail::~CSCMUserDetail() = default;

void CSCMUserDetail::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    CVKUser::WriteMembersToReqBuffer(buffer);
    buffer += m_strKRProUserName;
    buffer += m_strKRProPassword;
    m_aSecurityGroupIDs.WriteToReqBuffer(buffer);
    m_workingDirs.WriteToReqBuffer(buffer);
}

void CSCMUserDetail::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    CVKUser::ReadMembersFromReqBuffer(buffer);
    buffer.GetDetail(m_strKRProUserName);
    buffer.GetDetail(m_strKRProPassword);
    ReadIdArrayFromReqBuffer(buffer, m_aSecurityGroupIDs);
    // Without this, directories held before the read could stay beside the stored ones.
    m_workingDirs.EmptyListAndDeleteContents();
    userdir::ReadUserList(buffer, "CSCMUserDetail::ReadMembersFromReqBuffer", m_strLoginName, "working directories",
                          [this](CKRReqBuffer& b) { return m_workingDirs.ReadFromReqBuffer(b); });
}

const char* CSCMUserDetail::GetDescriptor(CKRString& descriptor) const
{
    descriptor = m_strLoginName;
    return descriptor.GetSafeStringPtr();
}

CSCMUserDetail* CSCMUserDetail::Clone() const
{
    // The smart pointer frees the new record if the copy throws; after release the caller must
    // delete it.
    auto copy = std::make_unique<CSCMUserDetail>();
    copy->CopyFrom(*this);
    return copy.release();
}

void CSCMUserDetail::CopyFrom(const CSCMUserDetail& other)
{
    if (&other == this)
        return;
    // The class-qualified calls switch off virtual dispatch. Given a cached record as other, a
    // virtual write would add its two dates, byte and text, which the detail read does not
    // consume; GenerateCSCMUserDetail depends on this.
    userdir::CopyThroughForm([&other](CKRReqBuffer& b) { other.CSCMUserDetail::WriteMembersToReqBuffer(b); },
                             [this](CKRReqBuffer& b) { CSCMUserDetail::ReadMembersFromReqBuffer(b); });
}

unsigned int CSCMUserDetail::AddSecurityGroup(unsigned int groupID)
{
    return AddIdOnce(m_aSecurityGroupIDs, groupID);
}

bool CSCMUserDetail::RemoveSecurityGroup(unsigned int groupID)
{
    return RemoveFirstId(m_aSecurityGroupIDs, groupID);
}

void CSCMUserDetail::RemoveAllSecurityGroups()
{
    m_aSecurityGroupIDs.Clear();
}

void CSCMUserDetail::SetSecurityGroupList(const CAdvDynamicArray& ids)
{
    // Clearing comes before copying, so the user's own list passed in would be emptied before it
    // was read.
    if (&ids == &m_aSecurityGroupIDs)
        return;
    RemoveAllSecurityGroups();
    for (unsigned int i = 1; i <= ids.GetCount(); ++i)
        AddSecurityGroup(FetchIdAt(ids, i));
}

void CSCMUserDetail::SetWorkingDirList(const CSCMWorkingDirList& list)
{
    if (&list == &m_workingDirs)
        return;
    m_workingDirs.EmptyListAndDeleteContents();
    // The directories are rebuilt from bytes, so the two lists share no records. The source must
    // still be whole here, hence the early return for the user's own list.
    userdir::CopyThroughForm([&list](CKRReqBuffer& b) { list.WriteToReqBuffer(b); },
                             [this](CKRReqBuffer& b) { m_workingDirs.ReadFromReqBuffer(b); });
}

// ---------------------------------------------------------------------------
// CSCMCachedUserDetail

CSCMCachedUserDetail::CSCMCachedUserDetail() : m_nByte(0)
{
}

CSCMCachedUserDetail::~CSCMCachedUserDetail() = default;

void CSCMCachedUserDetail::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    CSCMUserDetail::WriteMembersToReqBuffer(buffer);
    buffer += m_dtFirst;
    buffer += m_dtSecond;
    buffer += static_cast<unsigned char>(m_nByte);
    buffer += m_strText;
}

void CSCMCachedUserDetail::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    CSCMUserDetail::ReadMembersFromReqBuffer(buffer);
    buffer.GetDetail(m_dtFirst);
    buffer.GetDetail(m_dtSecond);
    m_nByte = records::ReadU8(buffer);
    buffer.GetDetail(m_strText);
}

const char* CSCMCachedUserDetail::GetDescriptor(CKRString& descriptor) const
{
    return CSCMUserDetail::GetDescriptor(descriptor);
}

CSCMCachedUserDetail* CSCMCachedUserDetail::Clone() const
{
    auto copy = std::make_unique<CSCMCachedUserDetail>();
    copy->CopyFrom(*this);
    return copy.release();
}

void CSCMCachedUserDetail::CopyFrom(const CSCMCachedUserDetail& other)
{
    if (&other == this)
        return;
    userdir::CopyThroughForm([&other](CKRReqBuffer& b) { other.CSCMCachedUserDetail::WriteMembersToReqBuffer(b); },
                             [this](CKRReqBuffer& b) { CSCMCachedUserDetail::ReadMembersFromReqBuffer(b); });
}

CSCMUserDetail* CSCMCachedUserDetail::GenerateCSCMUserDetail() const
{
    auto detail = std::make_unique<CSCMUserDetail>();
    // Only the detail part is written and read, so the two dates, the byte and the text stay
    // behind. The caller owns the result.
    detail->CopyFrom(static_cast<const CSCMUserDetail&>(*this));
    return detail.release();
}

CVKUser* CSCMCachedUserDetail::GenerateCVKUser() const
{
    auto user = std::make_unique<CVKUser>();
    // A CVKUser has no place for the issue-tracker login, group ids and working directories, so
    // these are dropped as well.
    user->CopyFrom(static_cast<const CVKUser&>(*this));
    return user.release();
}

// ---------------------------------------------------------------------------
// CSCMUserDetailList

CSCMUserDetailList::CSCMUserDetailList() : CSCMRecordList(kEntityLSUser)
{
}

CSCMUserDetailList::~CSCMUserDetailList()
{
    // Deleting has to happen here: once this destructor ends, the object is only its base class,
    // and this class's version can no longer be reached.
    CSCMUserDetailList::EmptyListAndDeleteContents();
}

void CSCMUserDetailList::EmptyListAndDeleteContents()
{
    EmptyOwnedRecords(*this);
}

void CSCMUserDetailList::CopyFrom(const CSCMUserDetailList& other)
{
    CopyRecordsFrom(other);
}

bool CSCMUserDetailList::AddSCMUserDetailToList(CSCMUserDetail* detail)
{
    return AppendRecord(detail);
}

CSCMUserDetail* CSCMUserDetailList::FetchSCMUserDetailAt(unsigned int index) const
{
    return FetchRecordAt(index);
}

CSCMUserDetail* CSCMUserDetailList::FetchSCMUserDetailByName(const CKRString& name) const
{
    const unsigned int index = GetIndexByName(name);
    return index == 0 ? nullptr : FetchRecordAt(index);
}

unsigned int CSCMUserDetailList::GetIndexByName(const CKRString& name) const
{
    // The callback answers just match or no match, which gives no direction to search in, so
    // searching by halves is turned off with false. An empty slot counts as no match.
    return SCMOwnedList::FindIndexOfName(GetCount(), false, [this, &name](unsigned int i) {
        const CSCMUserDetail* detail = FetchRecordAt(i);
        return detail != nullptr && SameName(detail->m_strLoginName, name) ? 0 : 1;
    });
}

CSCMUserDetail* CSCMUserDetailList::FindUserByOldUsername(const CKRString& name, unsigned int* index) const
{
    return FindByOldUsername(*this, name, index);
}

bool CSCMUserDetailList::WriteToReqBuffer(CKRReqBuffer& buffer) const
{
    return WriteRecords(buffer);
}

bool CSCMUserDetailList::WriteToReqBuffer(CKRReqBuffer& buffer)
{
    return WriteRecords(buffer);
}

bool CSCMUserDetailList::ReadFromReqBuffer(CKRReqBuffer& buffer)
{
    return ReadRecords(buffer, CSCMUserDetail::kMinFormBytes,
                       [this](CSCMUserDetail* detail) { return AddSCMUserDetailToList(detail); });
}

int CSCMUserDetailList::CompareItemsBy(int key, CItemToTrack* a, CItemToTrack* b)
{
    return CompareDetailsBy(key, a, b, [](const CKRString& x, const CKRString& y) { return CompareStrings(x, y); });
}

// ---------------------------------------------------------------------------
// CSCMCachedUserDetailList

CSCMCachedUserDetailList::CSCMCachedUserDetailList() : CSCMRecordList(kEntityLSUser)
{
}

CSCMCachedUserDetailList::~CSCMCachedUserDetailList()
{
    CSCMCachedUserDetailList::EmptyListAndDeleteContents();
}

void CSCMCachedUserDetailList::EmptyListAndDeleteContents()
{
    EmptyOwnedRecords(*this);
}

void CSCMCachedUserDetailList::CopyFrom(const CSCMCachedUserDetailList& other)
{
    CopyRecordsFrom(other);
}

bool CSCMCachedUserDetailList::AddSCMCachedUserDetailToList(CSCMCachedUserDetail* detail)
{
    return AppendRecord(detail);
}

CSCMCachedUserDetail* CSCMCachedUserDetailList::FetchSCMCachedUserDetailAt(unsigned int index) const
{
    return FetchRecordAt(index);
}

CSCMCachedUserDetail* CSCMCachedUserDetailList::FetchSCMCachedUserDetailByName(const CKRString& name) const
{
    // Halving works only on records standing in login-name order, which these settings stand for:
    // login name as first key, direction 1, no second key. Whoever sets them or adds records must
    // keep that order true, or an existing user may be missed.
    const bool byHalves = m_nPrimarySortKey == 1 && m_nPrimarySortDirection == 1 && m_nSecondarySortKey == -1 &&
                          m_nSecondarySortDirection == -1;
    const unsigned int index = SCMOwnedList::FindIndexOfName(GetCount(), byHalves, [this, &name](unsigned int i) {
        const CSCMCachedUserDetail* detail = FetchRecordAt(i);
        // 2 lies outside the three order results, so an empty slot is neither a match nor a
        // direction.
        if (detail == nullptr)
            return 2;
        const int r = detail->m_strLoginName.Compare(name, true);
        // The sign tells where the slot stands against the wanted name: slot bob against wanted
        // dave gives -1, so the match must lie further on.
        return r < 0 ? -1 : (r > 0 ? 1 : 0);
    });
    return index == 0 ? nullptr : FetchRecordAt(index);
}

CSCMCachedUserDetail* CSCMCachedUserDetailList::FindUserByOldUsername(const CKRString& name,
                                                                     unsigned int* index) const
{
    // Login-name order says nothing about old names, so this search walks the list even when it is
    // sorted.
    return FindByOldUsername(*this, name, index);
}

bool CSCMCachedUserDetailList::WriteToReqBuffer(CKRReqBuffer& buffer) const
{
    return WriteRecords(buffer);
}

bool CSCMCachedUserDetailList::WriteToReqBuffer(CKRReqBuffer& buffer)
{
    return WriteRecords(buffer);
}

bool CSCMCachedUserDetailList::ReadFromReqBuffer(CKRReqBuffer& buffer)
{
    return ReadRecords(buffer, CSCMCachedUserDetail::kMinFormBytes,
                       [this](CSCMCachedUserDetail* detail) { return AddSCMCachedUserDetailToList(detail); });
}

int CSCMCachedUserDetailList::CompareItemsBy(int key, CItemToTrack* a, CItemToTrack* b)
{
    // This makes the same Compare call as FetchSCMCachedUserDetailByName. If sorting and searching
    // ordered names differently, the search by halves could pass over a user who is in the list.
    return CompareDetailsBy(key, a, b, [](const CKRString& x, const CKRString& y) {
        const int r = x.Compare(y, true);
        return r < 0 ? -1 : (r > 0 ? 1 : 0);
    });
}
