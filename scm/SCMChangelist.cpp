/*
 * Keeps the changelists of a mainline: gives them ids, merges and searches lists, and converts
 * them to and from request buffers. A changelist's form is its base record and plain members
 * followed by three nested lists, and the reader must follow the writer's order exactly. The
 * record list base does the storing and the id search, relying on the counters set in the
 * constructor and on the ordering in CompareItemsBy. A new changelist gets its id before it is
 * appended, while one that is read or merged keeps the id it has.
 */
#include "SCMChangelist.h"

#include "KRPath.h"
#include "SCMListForms.h"

#include <memory>
#include <new>

namespace
{

const CSCMChangelist* AsChangelist(const CItemToTrack* item)
{
    // The cast is unchecked, so the item must really be a changelist.
    return static_cast<const CSCMChangelist*>(item);
}

void StripSeparators(CKRString& text)
{
    // Both kinds of slash go from the two ends while inner ones stay: "/Main/src/" becomes
    // "Main/src".
    text.TrimLeftAscii("/\\");
    text.TrimRightAscii("/\\");
}

} // namespace

// --- CSCMChangelist ---

CSCMChangelist::CSCMChangelist() = default;

CSCMChangelist::~CSCMChangelist() = default;

void CSCMChangelist::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    CItemToTrack::WriteMembersToReqBuffer(buffer);
    buffer += m_strName;
    buffer += m_strBranchName;
    buffer += m_strOwner;
    buffer += m_strGroupingText;
    buffer += static_cast<unsigned char>(m_bPending);
    buffer += m_dtDate;
    m_Events.WriteToReqBuffer(buffer);
    m_FixDefectActions.WriteMembersToReqBuffer(buffer);
    m_AttachActions.WriteMembersToReqBuffer(buffer);
}

void CSCMChangelist::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    // This override has no result to return, so a damaged list goes unreported here. A caller that
    // must know uses ReadChangelistFromReqBuffer.
    ReadChangelistFromReqBuffer(buffer);
}

bool CSCMChangelist::ReadChangelistFromReqBuffer(CKRReqBuffer& buffer)
{
    // The texts, flag and date are replaced before the lists are tried, so after a false result
    // the changelist holds the new texts with incomplete lists.
    CItemToTrack::ReadMembersFromReqBuffer(buffer);
    buffer.GetDetail(m_strName);
    buffer.GetDetail(m_strBranchName);
    buffer.GetDetail(m_strOwner);
    buffer.GetDetail(m_strGroupingText);
    m_bPending = records::ReadU8(buffer);
    buffer.GetDetail(m_dtDate);
    // A list that fails leaves the stream out of step: the lists after it
    // are not read.
    return m_Events.ReadFromReqBuffer(buffer) && m_FixDefectActions.ReadMembersFromReqBuffer(buffer) &&
           m_AttachActions.ReadMembersFromReqBuffer(buffer);
}

void CSCMChangelist::CopyFrom(const CSCMChangelist& other)
{
    SCMRecord::CopyMembers(*this, other);
}

CSCMChangelist* CSCMChangelist::Clone() const
{
    // The copy starts with empty lists, so the appending reader leaves it with exactly the events
    // and actions of this changelist.
    return SCMRecord::CloneMembers(*this);
}

// --- CSCMChangelistList ---

CSCMChangelistList::CSCMChangelistList() : CSCMRecordList(kSCMEntityTypeChangelist)
{
    m_nNextRecordID = 1;
    // The highest id stays one below all ones, the value of kNewDBRecordID, so no changelist is
    // given the number that marks an id as never set.
    m_nMaxRecordID = 0xFFFFFFFE;
    m_bWrapped = 0;
    m_nPrimarySortDirection = 0;
}

bool CSCMChangelistList::AddChangelist(CSCMChangelist* changelist)
{
    return records::AppendItem(*this, changelist);
}

bool CSCMChangelistList::AddChangelistAndSetRecordID(CSCMChangelist* changelist)
{
    if (changelist == nullptr)
        return false;
    // After the highest id was handed out the counter stands at all ones,
    // which would read as "never set": search the gaps instead.
    if (m_nNextRecordID == kNewDBRecordID)
    {
        m_nNextRecordID = 1;
        m_bWrapped = 1;
    }
    uint32_t recordID = 0;
    // Failure comes before the changelist is touched, so the caller gets it back with its old id.
    if (!GetNextAvailableRecordID(recordID))
        return false;
    changelist->m_nDBRecordID = recordID;
    return AddChangelist(changelist);
}

bool CSCMChangelistList::AddChangelistListToList(CSCMChangelistList* other)
{
    if (other == nullptr)
        return false;
    // Without this test the loop below would never end: each changelist taken from the front would
    // return at the back and the count would not reach 0.
    if (other == this)
        return true;
    while (other->GetCount() > 0)
    {
        // The pointer is fetched before its entry is removed, as the entry is the only way to it.
        // Taking position 1 each time keeps the order. The ids are not renumbered, so the two
        // lists should not share any.
        CSCMChangelist* changelist = other->FetchRecordAt(1);
        other->RemoveItemsAt(1, 1);
        // A changelist that cannot be appended belongs to neither list by now and would leak if it
        // were not deleted.
        if (changelist != nullptr && !AddChangelist(changelist))
            delete changelist;
    }
    return true;
}

CSCMChangelist* CSCMChangelistList::FetchChangelistByIDCheckingForDuplicateNames(unsigned int id,
                                                                                 const CKRString& name,
                                                                                 bool& duplicate)
{
    duplicate = false;
    CSCMChangelist* result = nullptr;
    const unsigned int count = GetCount();
    for (unsigned int i = 1; i <= count; ++i)
    {
        CSCMChangelist* changelist = FetchRecordAt(i);
        if (changelist == nullptr)
            continue;
        // The changelist with the given id is left out of the name test, so it is not its own
        // duplicate. The walk goes on after finding it, to catch a later one of that name. A
        // duplicate met first ends the walk with null: with 5 "A" before 7 "B", asking for id 7
        // and name "A" gives null and duplicate true. Null therefore means an unknown id only when
        // duplicate is false.
        if (changelist->GetDBRecordID() == id)
            result = changelist;
        else if (changelist->m_strName.Compare(name, false) == 0)
        {
            duplicate = true;
            break;
        }
    }
    return result;
}

bool CSCMChangelistList::IsFileInChangelistList(const CKRString& fullPath, bool caseSensitive) const
{
    CKRString directory;
    CKRString name;
    GetDirectoryFromFullFilePathname(fullPath, directory, '/');
    GetFilenameFromFullFilePathname(fullPath, name);
    // Events are looked up by paths without outer separators, so an item at the root, "/a.c", is
    // sought with an empty directory.
    StripSeparators(directory);
    StripSeparators(name);
    return IsFileInChangelistList(directory, name, caseSensitive);
}

bool CSCMChangelistList::IsFileInChangelistList(const CKRString& directory, const CKRString& name,
                                                bool caseSensitive) const
{
    return FindChangelistHolding(directory, name, caseSensitive) != nullptr;
}

CSCMChangelist* CSCMChangelistList::IsFileInChangelistList(const CKRString& directory, const CKRString& name,
                                                           bool caseSensitive)
{
    return FindChangelistHolding(directory, name, caseSensitive);
}

CSCMChangelist* CSCMChangelistList::FindChangelistHolding(const CKRString& directory, const CKRString& name,
                                                          bool caseSensitive) const
{
    // Both overloads taking a directory and a name end here. The changelists are asked in list
    // order and the search stops at the first that holds the item.
    return FindFirstRecord([&](const CSCMChangelist& changelist) {
        return changelist.m_Events.IsFileInChangelistEventList(directory, name, caseSensitive);
    });
}

bool CSCMChangelistList::WriteToReqBuffer(CKRReqBuffer& buffer) const
{
    return WriteRecords(buffer);
}

bool CSCMChangelistList::WriteToReqBuffer(CKRReqBuffer& buffer)
{
    return WriteRecords(buffer);
}

bool CSCMChangelistList::WriteToReqBuffer(const CSCMChangelistList* list, CKRReqBuffer& buffer)
{
    // The count -1 keeps a missing list apart from an empty one, whose count is 0.
    return list != nullptr ? list->WriteRecords(buffer) : records::WriteAbsentList(buffer);
}

bool CSCMChangelistList::ReadFromReqBuffer(CKRReqBuffer& buffer)
{
    EmptyListAndDeleteContents();
    // Appending without sorting keeps the stored order. The id counter is not in this form and has
    // to be restored through SetNextAvailableRecordId.
    return SCMRecord::ReadCheckedList(
        buffer, CSCMChangelist::kMinFormBytes, [this](uint32_t count) { AdjustAllocation(count); },
        [](CKRReqBuffer&) { return std::unique_ptr<CSCMChangelist>(new (std::nothrow) CSCMChangelist); },
        [](CSCMChangelist& changelist, CKRReqBuffer& b) { return changelist.ReadChangelistFromReqBuffer(b); },
        [this](CSCMChangelist* changelist) { return AddChangelist(changelist); });
}

void CSCMChangelistList::CopyFrom(const CSCMChangelistList& other)
{
    // Emptying the list would delete the source's changelists too if both were the same list.
    if (&other == this)
        return;
    EmptyListAndDeleteContents();
    CopyRecordsFrom(other);
}

CSCMChangelistList* CSCMChangelistList::Clone() const
{
    return SCMRecord::NewCopyOf(*this);
}

int CSCMChangelistList::CompareItemsBy(int key, CItemToTrack* a, CItemToTrack* b)
{
    // Both items are dereferenced at once, so neither may be null.
    const CSCMChangelist& x = *AsChangelist(a);
    const CSCMChangelist& y = *AsChangelist(b);
    switch (key)
    {
    case 1:
        return CompareStrings(x.m_strName, y.m_strName);
    case 2:
        return CompareDates(x.m_dtDate, y.m_dtDate, 1);
    case kSortByRecordID:
        // Changelist ids run up to 0xFFFFFFFE: compared as signed numbers
        // the upper half would sort first, and the free-id search, which
        // walks the list in this order, would hand out an id in use.
        return x.GetDBRecordID() < y.GetDBRecordID() ? -1 : (x.GetDBRecordID() > y.GetDBRecordID() ? 1 : 0);
    default:
        return 0;
    }
}
