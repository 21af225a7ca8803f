/*
 * Keeps the check-outs of one file and carries them through a request buffer. IndexOfUser is the
 * shared lookup behind adding, finding and removing by a single user name; its 1-based result uses
 * 0 for "none". Records read from a buffer enter through the same add method as new ones, so the
 * limit of one record per user holds for them too. The list owns its records: removing one,
 * emptying the list or destroying it deletes them.
 */
#include "SCMCheckoutInfo.h"

#include "KRStringList.h"
#include "SCMOwnedList.h"
#include "SCMRecordPattern.h"

#include <memory>

CSCMCheckoutInfo::~CSCMCheckoutInfo() = default;

// The order here is the stored form, and ReadMembersFromReqBuffer must take the fields in the same
// order. A changed field also changes kMinFormBytes, now 6 + 24 + 9 + 1 + 4 = 44 bytes.
void CSCMCheckoutInfo::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    CItemWithDBRecordId::WriteMembersToReqBuffer(buffer);
    buffer += m_userName;
    buffer += m_checkoutDate;
    buffer += m_requestText;
    buffer += m_location;
    buffer += m_computer;
    buffer += m_version;
    buffer += static_cast<unsigned char>(m_nFlags);
    buffer += static_cast<unsigned int>(m_nRelatedBranchID);
    buffer += m_relatedVersion;
}

void CSCMCheckoutInfo::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    CItemWithDBRecordId::ReadMembersFromReqBuffer(buffer);
    buffer.GetDetail(m_userName);
    buffer.GetDetail(m_checkoutDate);
    buffer.GetDetail(m_requestText);
    buffer.GetDetail(m_location);
    buffer.GetDetail(m_computer);
    buffer.GetDetail(m_version);
    // The local starts at 0, so the flags are defined even if the call stores nothing.
    unsigned char flags = 0;
    buffer.GetDetail(&flags);
    m_nFlags = flags;
    unsigned int branch = 0;
    buffer.GetDetail(&branch);
    m_nRelatedBranchID = branch;
    buffer.GetDetail(m_relatedVersion);
}

CSCMCheckoutInfo* CSCMCheckoutInfo::Clone() const
{
    return SCMRecord::CloneMembers(*this);
}

void CSCMCheckoutInfo::CopyFrom(const CSCMCheckoutInfo& other)
{
    SCMRecord::CopyMembers(*this, other);
}

CSCMCheckoutInfoList::~CSCMCheckoutInfoList()
{
    EmptyListAndDeleteContents();
}

unsigned int CSCMCheckoutInfoList::IndexOfUser(const CKRString& userName) const
{
    const unsigned int count = GetCount();
    for (unsigned int i = 1; i <= count; ++i)
    {
        const CSCMCheckoutInfo* info = FetchSCMCheckoutInfoAt(i);
        if (info != nullptr && info->m_userName.Compare(userName, true) == 0)
            return i;
    }
    return 0;
}

bool CSCMCheckoutInfoList::AddSCMCheckoutInfoToList(CSCMCheckoutInfo* info)
{
    // The null test must come first, as the lookup uses the name. On false the caller still owns
    // info. The user is checked only on adding, so do not rename a stored record to a user who
    // already has one.
    if (info == nullptr || IndexOfUser(info->m_userName) != 0)
        return false;
    return SCMOwnedList::Append(*this, info);
}

CSCMCheckoutInfo* CSCMCheckoutInfoList::FetchSCMCheckoutInfoAt(unsigned int index) const
{
    return SCMOwnedList::At<CSCMCheckoutInfo>(*this, index);
}

CSCMCheckoutInfo* CSCMCheckoutInfoList::FindSCMCheckoutInfoFor(const CKRString& userName) const
{
    // For an unknown user this fetches index 0, which lies outside the list and so gives null.
    return FetchSCMCheckoutInfoAt(IndexOfUser(userName));
}

CSCMCheckoutInfo* CSCMCheckoutInfoList::FindSCMCheckoutInfoFor(const CKRString& userName,
                                                               const CKRStringList& otherNames) const
{
    const unsigned int count = GetCount();
    // List order decides, not the order of the names: with records for "bob" and "ann", asking for
    // "ann" with "bob" among the other names returns the record of "bob".
    for (unsigned int i = 1; i <= count; ++i)
    {
        CSCMCheckoutInfo* info = FetchSCMCheckoutInfoAt(i);
        if (info != nullptr && (info->m_userName.Compare(userName, true) == 0 ||
                                otherNames.IsStringInList(info->m_userName, true)))
            return info;
    }
    return nullptr;
}

bool CSCMCheckoutInfoList::RemoveSCMCheckoutInfoFor(const CKRString& userName)
{
    const unsigned int index = IndexOfUser(userName);
    if (index == 0)
        return false;
    // The pointer is taken before the slot goes, since afterwards the index would mean the next
    // record or none.
    CSCMCheckoutInfo* info = FetchSCMCheckoutInfoAt(index);
    RemoveItemsAt(1, index);
    delete info;
    return true;
}

void CSCMCheckoutInfoList::EmptyListAndDeleteContents()
{
    SCMOwnedList::DeleteAll<CSCMCheckoutInfo>(*this);
}

bool CSCMCheckoutInfoList::WriteToReqBuffer(CKRReqBuffer& buffer) const
{
    return records::WriteCountedList(buffer, GetCount(),
                                     [this](unsigned int i) { return FetchSCMCheckoutInfoAt(i); },
                                     [](const CSCMCheckoutInfo& info, CKRReqBuffer& b) {
                                         info.WriteMembersToReqBuffer(b);
                                     });
}

bool CSCMCheckoutInfoList::WriteToReqBuffer(const CSCMCheckoutInfoList* list, CKRReqBuffer& buffer)
{
    return list != nullptr ? list->WriteToReqBuffer(buffer) : records::WriteAbsentList(buffer);
}

bool CSCMCheckoutInfoList::ReadFromReqBuffer(CKRReqBuffer& buffer)
{
    // Done before the count is read, so the old records are gone even when the result is false.
    EmptyListAndDeleteContents();
    // The 44-byte minimum lets a count be rejected before space is reserved: a count of 3 needs at
    // least 132 bytes left in the buffer.
    return records::ReadCountedList(
        buffer, CSCMCheckoutInfo::kMinFormBytes, [this](uint32_t count) { AdjustAllocation(count); },
        [](CKRReqBuffer&) { return std::make_unique<CSCMCheckoutInfo>(); },
        [](CSCMCheckoutInfo& info, CKRReqBuffer& b) { info.ReadMembersFromReqBuffer(b); },
        [this](CSCMCheckoutInfo* info) { return AddSCMCheckoutInfoToList(info); });
}
