/*
 * Implements the branch record and the list that stores, searches, counts and sorts branches.
 * Lookups and name checks share FindFirstRecord, so with several matches the first in list order
 * decides, and the pointer returned still refers to the list's own branch. Stored forms and copies
 * both run through the request buffer, so the write and read methods of a branch must stay in
 * step. Removing destroyed branches deletes them, which ends the use of pointers fetched to them
 * earlier.
 */
#include "SCMBranch.h"

#include "RecordReadHelpers.h"
#include "SCMConstants.h"

namespace
{

// Bytes per branch the copy of a branch list reserves in its buffer.
constexpr unsigned int kCopyBytesPerBranch = 150;

// An unchecked cast: the item must really be a branch, and CompareItemsBy dereferences the result,
// so null is not allowed there.
const CSCMBranch* AsBranch(const CItemToTrack* item)
{
    return static_cast<const CSCMBranch*>(item);
}

bool SameNameIgnoringCase(const CSCMBranch& branch, const CKRString& name)
{
    return branch.m_strName.Compare(name, true) == 0;
}

} // namespace

// --- CSCMBranch ---

CSCMBranch::CSCMBranch() : CItemToTrack(kSCMEntityTypeBranch), m_nType(0), m_nOwner(0), m_nParent(0), m_nFlags(0)
{
    m_dtCreated.UnsetDateTime();
    m_dtModified.UnsetDateTime();
}

// Field order and widths must match ReadMembersFromReqBuffer. A field added to both also changes
// kMinStoredBytes, now 6 + 16 + 2 + 4 + 4 + 18 + 4 = 54, which the list reader relies on.
void CSCMBranch::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    CItemToTrack::WriteMembersToReqBuffer(buffer);
    buffer += m_strName;
    buffer += static_cast<short>(m_nType);
    buffer += static_cast<unsigned int>(m_nOwner);
    buffer += static_cast<unsigned int>(m_nParent);
    buffer += m_strRootPath;
    buffer += m_dtCreated;
    buffer += m_dtModified;
    buffer += m_strNotes;
    buffer += m_strRootArchiveBaseName;
    buffer += static_cast<unsigned int>(m_nFlags);
}

void CSCMBranch::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    CItemToTrack::ReadMembersFromReqBuffer(buffer);
    buffer.GetDetail(m_strName);
    m_nType = records::ReadI16(buffer);
    m_nOwner = records::ReadU32(buffer);
    m_nParent = records::ReadU32(buffer);
    buffer.GetDetail(m_strRootPath);
    buffer.GetDetail(m_dtCreated);
    buffer.GetDetail(m_dtModified);
    buffer.GetDetail(m_strNotes);
    buffer.GetDetail(m_strRootArchiveBaseName);
    m_nFlags = records::ReadU32(buffer);
}

CSCMBranch* CSCMBranch::Clone() const
{
    return SCMRecord::CloneMembers(*this);
}

void CSCMBranch::CopyFrom(const CSCMBranch& other)
{
    SCMRecord::CopyMembers(*this, other);
}

// Lets code that holds only a CItemToTrack pointer get a full branch copy, with the branch's own
// members included.
CItemToTrack* CSCMBranch::CloneItemToTrack() const
{
    return Clone();
}

// The returned text belongs to descriptor, so use it only while that string lives unchanged.
const char* CSCMBranch::GetDescriptor(CKRString& descriptor) const
{
    descriptor = m_strName;
    return descriptor.GetSafeStringPtr();
}

// --- CSCMBranchList ---

CSCMBranchList::CSCMBranchList() : CSCMRecordList(kSCMEntityTypeBranch)
{
    m_nPrimarySortDirection = kSortAscending;
    m_nPrimarySortKey = 1;
    m_nSecondarySortKey = -1;
}

bool CSCMBranchList::AddSCMBranchToList(CSCMBranch* branch)
{
    return AppendRecord(branch);
}

CSCMBranch* CSCMBranchList::FetchSCMBranchAt(unsigned int index) const
{
    return FetchRecordAt(index);
}

// Case counts here, unlike in FindBranch with id 0: a mainline stored as "Main" is not found as
// "main" by this method, but is by that one.
CSCMBranch* CSCMBranchList::GetMainlineBranch(const CKRString& name) const
{
    return FindFirstRecord([&](const CSCMBranch& b) { return b.m_nDBRecordID == 0 && b.m_strName.Compare(name, false) == 0; });
}

CSCMBranch* CSCMBranchList::FindBranch(unsigned int recordID, const CKRString& text) const
{
    return FindFirstRecord([&](const CSCMBranch& b) {
        if (b.m_nDBRecordID != recordID)
            return false;
        // The id 0 case compares whole names, the other case only the start of the path: a root
        // path "Main/src" is found by "Main" and also by "Main/s".
        return recordID == 0 ? SameNameIgnoringCase(b, text) : b.m_strRootPath.BeginsWith(text, true);
    });
}

// 0 is a real answer, meaning that the parent is the mainline, so "no parent known" needs a
// different value, kNewDBRecordID.
unsigned int CSCMBranchList::FindParentBranchIDFromChildBranchID(unsigned int recordID) const
{
    if (recordID == 0 || recordID == kNewDBRecordID)
        return kNewDBRecordID;
    const CSCMBranch* child = FindFirstRecord([&](const CSCMBranch& b) { return b.m_nDBRecordID == recordID; });
    return child != nullptr ? child->m_nParent : kNewDBRecordID;
}

// The exception is recognised by address, so a branch being renamed can keep its own name only if
// except points to the entry in this list, not to a copy. With null, every branch is compared.
bool CSCMBranchList::IsBranchNameUniqueForNonWSBranch(const CKRString& name, const CSCMBranch* except) const
{
    return FindFirstRecord([&](const CSCMBranch& b) { return &b != except && SameNameIgnoringCase(b, name); }) == nullptr;
}

// For owner 5 and the name "Dev", a workspace "dev" of owner 7 does not block, but one of owner 5
// does, and so does a baseline "DEV" whoever owns it.
bool CSCMBranchList::IsBranchNameUniqueForNewWSBranchOwner(const CKRString& name, unsigned int owner) const
{
    return FindFirstRecord([&](const CSCMBranch& b) {
               const bool blocks = b.m_nType != eBranchTypeWorkspace || b.m_nOwner == owner;
               return blocks && SameNameIgnoringCase(b, name);
           }) == nullptr;
}

template <class Match>
unsigned int CSCMBranchList::CountBranches(Match&& match) const
{
    unsigned int count = 0;
    // The index is 1-based and unsigned, so the loop stops at 0 without wrapping and an empty list
    // is never entered.
    for (unsigned int i = GetCount(); i >= 1; --i)
        if (const CSCMBranch* branch = FetchSCMBranchAt(i); branch != nullptr && match(*branch))
            ++count;
    return count;
}

unsigned int CSCMBranchList::GetNonDestroyedCount() const
{
    return CountBranches([](const CSCMBranch& b) { return (b.m_nFlags & kSCMBranchFlagDestroyed) == 0; });
}

unsigned int CSCMBranchList::GetDestroyedCount() const
{
    return CountBranches([](const CSCMBranch& b) { return (b.m_nFlags & kSCMBranchFlagDestroyed) != 0; });
}

// The deletion mark is separate from the destroyed flag, so one branch can count as both destroyed
// and not deleted. Each pair of counts adds up to the number of non-null branches.
unsigned int CSCMBranchList::GetNonDeletedCount() const
{
    return CountBranches([](const CSCMBranch& b) { return b.m_bMarkedForDeletion == 0; });
}

unsigned int CSCMBranchList::GetDeletedCount() const
{
    return CountBranches([](const CSCMBranch& b) { return b.m_bMarkedForDeletion != 0; });
}

void CSCMBranchList::GetVariousBranchNumbers(unsigned int& normal, unsigned int& cachedOnDemand,
                                             unsigned int& inactive) const
{
    normal = 0;
    cachedOnDemand = 0;
    inactive = 0;
    for (unsigned int i = 1; i <= GetCount(); ++i)
    {
        const CSCMBranch* branch = FetchSCMBranchAt(i);
        if (branch == nullptr)
            continue;
        // The order of the tests decides when both bits are set: flags 0x14 count as inactive
        // only. Destroyed branches are not left out, so flags 0x2 count as normal.
        if (branch->m_nFlags & kSCMBranchFlagInactive)
            ++inactive;
        else if (branch->m_nFlags & kSCMBranchFlagCachedOnDemand)
            ++cachedOnDemand;
        else
            ++normal;
    }
}

void CSCMBranchList::RemoveAndDeleteDestroyedBranchesFromList()
{
    records::RemoveAndDeleteMatching<CSCMBranch>(
        *this, [](const CSCMBranch& b) { return (b.m_nFlags & kSCMBranchFlagDestroyed) != 0; });
}

// Since the copies are appended, start with an empty list to get an exact copy.
void CSCMBranchList::CopyFrom(const CSCMBranchList& source)
{
    CopyRecordsFrom(source, kCopyBytesPerBranch);
}

bool CSCMBranchList::WriteToReqBuffer(CKRReqBuffer& buffer) const
{
    return WriteRecords(buffer);
}

bool CSCMBranchList::WriteToReqBuffer(CKRReqBuffer& buffer)
{
    return WriteRecords(buffer);
}

// The minimum size bounds the stored count before reading: a count of 10 needs at least 540 more
// bytes.
bool CSCMBranchList::ReadFromReqBuffer(CKRReqBuffer& buffer)
{
    return ReadRecords(buffer, CSCMBranch::kMinStoredBytes, [this](CSCMBranch* b) { return AddSCMBranchToList(b); });
}

int CSCMBranchList::CompareItemsBy(int key, CItemToTrack* a, CItemToTrack* b)
{
    const CSCMBranch& x = *AsBranch(a);
    const CSCMBranch& y = *AsBranch(b);
    switch (key)
    {
    case 1:
        return CompareStrings(x.m_strName, y.m_strName);
    case 2:
        return CompareLongIntegers(x.m_nType, y.m_nType);
    case 3:
        return CompareLongIntegers(static_cast<int>(x.m_nOwner), static_cast<int>(y.m_nOwner));
    case 4:
        return CompareDates(x.m_dtCreated, y.m_dtCreated, 1);
    case 5:
        return CompareDates(x.m_dtModified, y.m_dtModified, 1);
    case 6:
        return CompareStrings(x.m_strNotes, y.m_strNotes);
    case kSortByRecordID:
        // The ids are compared as signed numbers, so 0xFFFFFFFF becomes -1 and sorts before 0.
        return CompareLongIntegers(static_cast<int>(x.GetDBRecordID()), static_cast<int>(y.GetDBRecordID()));
    default:
        return 0;
    }
}

uint16_t CSCMBranchList::GetGrowSize() const
{
    return 20;
}

// --- CSCMBranchListList ---

void CSCMBranchListList::Clone(CSCMBranchListList& target) const
{
    // Reading appends to the target, so without this check a list-list cloned into itself would
    // gain a second copy of its own lists.
    if (&target == this)
        return;
    SCMRecord::RoundTrip([this](CKRReqBuffer& b) { WriteToReqBuffer(b); },
                         [&target](CKRReqBuffer& b) { target.ReadFromReqBuffer(b); });
}
