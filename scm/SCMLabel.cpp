/*
 * Stores labels and keeps them in lists whose add refuses a name already held, whatever its case.
 * A label writes and reads its members in one fixed order, and a list puts a count before its
 * labels. Reading and merging both pass labels through AddSCMLabelToList, so the name check
 * applies on either path. Sorted inserts need the list in name order, which the constructor
 * selects and GetNextLabelID restores after counting ids.
 */
#include "SCMLabel.h"

#include "RecordReadHelpers.h"

namespace
{

const CSCMLabel* AsLabel(const CItemToTrack* item)
{
    return static_cast<const CSCMLabel*>(item);
}

} // namespace

// --- CSCMLabel ---

CSCMLabel::CSCMLabel() : CItemToTrack(kSCMEntityTypeLabel)
{
    m_dtDate.UnsetDateTime();
}

void CSCMLabel::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    CItemToTrack::WriteMembersToReqBuffer(buffer);
    buffer += m_strName;
    buffer += m_strComment;
    buffer += m_dtDate;
}

void CSCMLabel::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    // Members are read in the order WriteMembersToReqBuffer writes them; adding one means changing
    // both methods and kMinStoredBytes.
    CItemToTrack::ReadMembersFromReqBuffer(buffer);
    buffer.GetDetail(m_strName);
    buffer.GetDetail(m_strComment);
    buffer.GetDetail(m_dtDate);
}

CSCMLabel* CSCMLabel::Clone() const
{
    return SCMRecord::CloneMembers(*this);
}

void CSCMLabel::CopyFrom(const CSCMLabel& other)
{
    SCMRecord::CopyMembers(*this, other);
}

CItemToTrack* CSCMLabel::CloneItemToTrack() const
{
    return Clone();
}

const char* CSCMLabel::GetDescriptor(CKRString& descriptor) const
{
    descriptor = m_strName;
    return descriptor.GetSafeStringPtr();
}

// --- CSCMLabelList ---

CSCMLabelList::CSCMLabelList() : CSCMRecordList(kSCMEntityTypeLabel)
{
    m_nPrimarySortDirection = kSortAscending;
    m_nPrimarySortKey = 1;
    m_nSecondarySortKey = -1;
}

bool CSCMLabelList::AddSCMLabelToList(CSCMLabel* label, bool sorted)
{
    return AddKeyedRecord(label, sorted, [this](const CSCMLabel& l) { return FindSCMLabel(l.m_strName) != nullptr; });
}

CSCMLabel* CSCMLabelList::FetchSCMLabelAt(unsigned int index) const
{
    return FetchRecordAt(index);
}

CSCMLabel* CSCMLabelList::FindSCMLabel(const CKRString& name) const
{
    return FindFirstRecord([&](const CSCMLabel& l) { return l.m_strName.Compare(name, true) == 0; });
}

void CSCMLabelList::CopyFrom(const CSCMLabelList& source)
{
    CopyRecordsFrom(source);
}

bool CSCMLabelList::GetNextLabelID(uint32_t& recordID)
{
    if (m_nNextRecordID == kNewDBRecordID) {
        // Counting puts the list in record-id order; its sorted inserts
        // rely on name order, so it goes back.
        const int32_t key = m_nPrimarySortKey;
        const bool counted = InitializeNextAvailableRecID();
        m_nPrimarySortKey = key;
        USortedList::Sort();
        // The order is restored before this test, so a failed count also leaves the list in name
        // order.
        if (!counted)
            return false;
    }
    return GetNextAvailableRecordID(recordID);
}

void CSCMLabelList::MergeFrom(const CSCMLabelList& source, bool sort)
{
    // Clones are appended unsorted, so without the final sort later sorted inserts may find the
    // list out of name order. A name repeated within source is added once, since AddSCMLabelToList
    // checks again.
    MergeRecordsFrom(
        source, sort, [this](const CSCMLabel& l) { return FindSCMLabel(l.m_strName) != nullptr; },
        [this](CSCMLabel* l) { return AddSCMLabelToList(l, false); });
}

bool CSCMLabelList::WriteToReqBuffer(CKRReqBuffer& buffer) const
{
    return WriteRecords(buffer);
}

bool CSCMLabelList::WriteToReqBuffer(CKRReqBuffer& buffer)
{
    return WriteRecords(buffer);
}

bool CSCMLabelList::ReadFromReqBuffer(CKRReqBuffer& buffer)
{
    EmptyListAndDeleteContents();
    // A label takes at least 23 bytes, so a count of 10 needs 230 bytes left and is refused at
    // 229. Of two names differing only in case, the first read stays.
    return ReadRecords(buffer, CSCMLabel::kMinStoredBytes, [this](CSCMLabel* l) { return AddSCMLabelToList(l, true); });
}

int CSCMLabelList::CompareItemsBy(int key, CItemToTrack* a, CItemToTrack* b)
{
    const CSCMLabel& x = *AsLabel(a);
    const CSCMLabel& y = *AsLabel(b);
    switch (key)
    {
    case 1:
        return CompareStrings(x.m_strName, y.m_strName);
    case 2:
        return CompareStrings(x.m_strComment, y.m_strComment);
    case 3:
        return CompareDates(x.m_dtDate, y.m_dtDate, 1);
    case kSortByRecordID:
        // Ids compare as signed numbers, so 0x80000000 and above order before 0.
        return CompareLongIntegers(static_cast<int>(x.GetDBRecordID()), static_cast<int>(y.GetDBRecordID()));
    default:
        return 0;
    }
}

// --- CSCMLabelListList ---

bool CSCMLabelListList::ReadFromReqBuffer(CKRReqBuffer& buffer)
{
    // ReadListsFromReqBuffer appends to what is held, so emptying first makes this a replacement.
    EmptyListAndDeleteContents();
    return ReadListsFromReqBuffer(buffer);
}
