/*
 * Implements proxy server records at three levels: a block of settings, a tracked item that adds
 * its own fields and default users to that block, and a list of such items. Reading and writing go
 * through request buffers in a fixed field order, and both kinds of copy are made by writing one
 * object to a buffer and reading it into the other. The item places the settings block between its
 * tracking part and its own fields. The list leaves storage to its record list base and adds id
 * assignment, lookup by default user, removal of users from other proxies and the sort order.
 */
#include "SCMProxyServerItem.h"

#include "RecordReadHelpers.h"
#include "SCMRecordPattern.h"

#include <memory>

// ---------------------------------------------------------------------------
// CSCMProxyServerSettings

CSCMProxyServerSettings::CSCMProxyServerSettings()
    : m_nPort(4901), m_fRealSetting1(0.5f), m_dRealSetting2(0.0), m_fRealSetting3(0.0f), m_nByteSetting1(0),
      m_nShortSetting(0), m_nByteSetting2(0), m_nByteSetting3(0), m_nByteSetting4(1)
{
}

CSCMProxyServerSettings::~CSCMProxyServerSettings() = default;

void CSCMProxyServerSettings::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    // Settings on their own have the same form as the block inside an item, since both go through
    // this pair of methods.
    ReadSettingsFromReqBuffer(buffer);
}

void CSCMProxyServerSettings::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    WriteSettingsToReqBuffer(buffer);
}

// The order and widths must match WriteSettingsToReqBuffer field for field, because the form has
// no names to find a field by. A field added to one belongs at the same place in the other, and in
// IsSettingsChanged if a change to it should count.
void CSCMProxyServerSettings::ReadSettingsFromReqBuffer(CKRReqBuffer& buffer)
{
    buffer.GetDetail(m_strName);
    m_nPort = records::ReadU16(buffer);
    // The float settings travel as doubles. Widening a float is exact, so narrowing it here gives
    // back the value written, for example 0.5.
    m_fRealSetting1 = static_cast<float>(records::ReadDouble(buffer));
    m_dRealSetting2 = records::ReadDouble(buffer);
    m_fRealSetting3 = static_cast<float>(records::ReadDouble(buffer));
    m_nByteSetting1 = records::ReadU8(buffer);
    m_nShortSetting = records::ReadU16(buffer);
    buffer.GetDetail(m_dtSetting);
    m_nByteSetting2 = records::ReadU8(buffer);
    m_nByteSetting3 = records::ReadU8(buffer);
    m_nByteSetting4 = records::ReadU8(buffer);
}

void CSCMProxyServerSettings::WriteSettingsToReqBuffer(CKRReqBuffer& buffer) const
{
    buffer += m_strName;
    buffer += static_cast<unsigned short>(m_nPort);
    buffer += static_cast<double>(m_fRealSetting1);
    buffer += m_dRealSetting2;
    buffer += static_cast<double>(m_fRealSetting3);
    buffer += static_cast<unsigned char>(m_nByteSetting1);
    buffer += static_cast<unsigned short>(m_nShortSetting);
    buffer += m_dtSetting;
    buffer += static_cast<unsigned char>(m_nByteSetting2);
    buffer += static_cast<unsigned char>(m_nByteSetting3);
    buffer += static_cast<unsigned char>(m_nByteSetting4);
}

void CSCMProxyServerSettings::Clone(CSCMProxyServerSettings& target) const
{
    // Copying onto itself would change nothing, so the trip through a buffer is skipped.
    if (&target == this)
        return;
    // Only the settings block is carried, so when target is part of a CSCMProxyServerItem, its
    // texts, default users and other item fields stay as they are.
    SCMRecord::RoundTrip([this](CKRReqBuffer& b) { WriteSettingsToReqBuffer(b); },
                         [&target](CKRReqBuffer& b) { target.ReadSettingsFromReqBuffer(b); });
}

bool CSCMProxyServerSettings::IsSettingsChanged(const CSCMProxyServerSettings& other) const
{
    // A NaN compares unequal to everything, itself included: always a change.
    return m_strName.Compare(other.m_strName, false) != 0 || m_nPort != other.m_nPort ||
           m_fRealSetting1 != other.m_fRealSetting1 || m_dRealSetting2 != other.m_dRealSetting2 ||
           m_fRealSetting3 != other.m_fRealSetting3 || m_nByteSetting1 != other.m_nByteSetting1 ||
           m_nShortSetting != other.m_nShortSetting || !(m_dtSetting == other.m_dtSetting) ||
           m_nByteSetting2 != other.m_nByteSetting2 || m_nByteSetting3 != other.m_nByteSetting3 ||
           m_nByteSetting4 != other.m_nByteSetting4;
}

// ---------------------------------------------------------------------------
// CSCMProxyServerItem

CSCMProxyServerItem::CSCMProxyServerItem()
    : CItemToTrack(0), m_nItemShort(0), m_nItemLong(0), m_dItemDouble1(0.0), m_dItemDouble2(0.0)
{
    // A new item starts with the current time here; reading or copying into the item replaces it
    // with the stored one.
    m_dtItem3.SetWithCurrentDateTime();
}

CSCMProxyServerItem::~CSCMProxyServerItem() = default;

void CSCMProxyServerItem::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    // The tracking part comes first, then the settings, then the item's own fields.
    // ReadMembersFromReqBuffer repeats exactly this order, and CopyFrom depends on the two
    // agreeing.
    CItemToTrack::WriteMembersToReqBuffer(buffer);
    WriteSettingsToReqBuffer(buffer);
    buffer += m_strItemText1;
    buffer += m_strItemText2;
    buffer += static_cast<unsigned short>(m_nItemShort);
    buffer += m_dtItem1;
    buffer += static_cast<unsigned int>(m_nItemLong);
    buffer += m_dItemDouble1;
    buffer += m_dItemDouble2;
    m_defaultUsers.WriteToReqBuffer(buffer);
    buffer += m_dtItem2;
    buffer += m_dtItem3;
}

void CSCMProxyServerItem::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    CItemToTrack::ReadMembersFromReqBuffer(buffer);
    ReadSettingsFromReqBuffer(buffer);
    buffer.GetDetail(m_strItemText1);
    buffer.GetDetail(m_strItemText2);
    m_nItemShort = records::ReadU16(buffer);
    buffer.GetDetail(m_dtItem1);
    m_nItemLong = records::ReadU32(buffer);
    m_dItemDouble1 = records::ReadDouble(buffer);
    m_dItemDouble2 = records::ReadDouble(buffer);
    m_defaultUsers.ReadFromReqBuffer(buffer);
    buffer.GetDetail(m_dtItem2);
    buffer.GetDetail(m_dtItem3);
}

const char* CSCMProxyServerItem::GetDescriptor(CKRString& descriptor) const
{
    descriptor = m_strName;
    // The pointer comes from the caller's string and not from m_strName, so it is usable only
    // while descriptor lives and is not changed.
    return descriptor.GetSafeStringPtr();
}

// The lookup is ignored because the name alone describes a proxy server.
const char* CSCMProxyServerItem::GetDescriptor(CKRString& descriptor, const CVKLookup*) const
{
    return GetDescriptor(descriptor);
}

CKRString* CSCMProxyServerItem::GetDescriptorPtr() const
{
    // Gives out the member itself despite the const method: writing through the pointer renames
    // the item, and the pointer ends with the item.
    return const_cast<CKRString*>(&m_strName);
}

CSCMProxyServerItem* CSCMProxyServerItem::Clone() const
{
    // The unique_ptr frees the copy if CopyFrom throws; after release the caller owns it.
    auto copy = std::make_unique<CSCMProxyServerItem>();
    copy->CopyFrom(*this);
    return copy.release();
}

void CSCMProxyServerItem::CopyFrom(const CSCMProxyServerItem& other)
{
    if (&other == this)
        return;
    // Unlike the Clone of the settings, this carries the tracking part and the item's own fields
    // as well, and overwrites what this item held in them.
    SCMRecord::RoundTrip([&other](CKRReqBuffer& b) { other.WriteMembersToReqBuffer(b); },
                         [this](CKRReqBuffer& b) { ReadMembersFromReqBuffer(b); });
}

// ---------------------------------------------------------------------------
// CSCMProxyServerItemList

CSCMProxyServerItemList::CSCMProxyServerItemList() : CSCMRecordList(kEntityProxyServer)
{
    // Until another key is chosen, the list is to be ordered by record id, the second key
    // CompareItemsBy knows.
    m_nPrimarySortKey = kSortByRecordID;
}

void CSCMProxyServerItemList::CopyFrom(const CSCMProxyServerItemList& other)
{
    CopyRecordsFrom(other);
}

CSCMProxyServerItemList* CSCMProxyServerItemList::Clone() const
{
    auto copy = std::make_unique<CSCMProxyServerItemList>();
    copy->CopyFrom(*this);
    return copy.release();
}

bool CSCMProxyServerItemList::AddProxyServerItem(CSCMProxyServerItem* item)
{
    return AppendRecord(item);
}

bool CSCMProxyServerItemList::AddProxyServerItemAndSetRecordID(CSCMProxyServerItem* item)
{
    const uint32_t next = GetNextFieldID();
    // An id of 0 means that no number is left, so the item is refused without being changed. On
    // this path the list has not taken it.
    if (item == nullptr || next == 0)
        return false;
    // The id has to be in place before the item joins the list, and it is worked out from the
    // records already there. If the append fails, the item keeps the new id.
    item->m_nDBRecordID = next;
    return AddProxyServerItem(item);
}

uint32_t CSCMProxyServerItemList::GetNextFieldID() const
{
    // With a highest id of 7 the result is 8. Nothing is reserved by asking: a second call before
    // an item is added gives the same number.
    const uint32_t next =
        SCMRecord::NextRecordIDAfterHighest(GetCount(), [this](uint32_t i) { return FetchRecordAt(i); });
    // Above 0xFFFFFFFE there is only the new-record id and then 0.
    return next == kNewDBRecordID ? 0 : next;
}

CSCMProxyServerItem* CSCMProxyServerItemList::FetchProxyServerItemAt(unsigned int index) const
{
    return FetchRecordAt(index);
}

CSCMProxyServerItem* CSCMProxyServerItemList::FindProxyServerItemByDefaultUser(const CKRString& name) const
{
    // Returns the first item whose default users include the name, ignoring case. If several
    // proxies list the same user, list order decides, which is why MakeUniqueProxyDefaultUsers
    // matters.
    return FindFirstRecord(
        [&name](const CSCMProxyServerItem& item) { return item.m_defaultUsers.IsStringInList(name, true); });
}

void CSCMProxyServerItemList::MakeUniqueProxyDefaultUsers(const CKRStringList& users, const CKRString& proxyName)
{
    for (uint32_t i = 1; i <= GetCount(); ++i)
    {
        CSCMProxyServerItem* item = FetchRecordAt(i);
        // The proxy called proxyName, matched with case, keeps its users. With users ann and bob
        // and the name P1, both are taken from P2 and P3 while P1 is left alone; nothing is added
        // to P1 here.
        if (item == nullptr || item->m_strName.Compare(proxyName, false) == 0)
            continue;
        for (unsigned int u = 1; u <= users.GetCount(); ++u)
            item->m_defaultUsers.DeleteString(users.GetStringAt(u), false);
    }
}

bool CSCMProxyServerItemList::WriteToReqBuffer(CKRReqBuffer& buffer) const
{
    return WriteRecords(buffer);
}

bool CSCMProxyServerItemList::WriteToReqBuffer(CKRReqBuffer& buffer)
{
    // Same work as the const form, so a const and a non-const list produce the same bytes.
    return WriteRecords(buffer);
}

bool CSCMProxyServerItemList::ReadFromReqBuffer(CKRReqBuffer& buffer)
{
    // Items read from the buffer enter through AddProxyServerItem, which keeps the ids they were
    // read with and assigns no new ones.
    return ReadRecords(buffer, CSCMProxyServerItem::kMinFormBytes,
                       [this](CSCMProxyServerItem* item) { return AddProxyServerItem(item); });
}

int CSCMProxyServerItemList::CompareItemsBy(int key, CItemToTrack* a, CItemToTrack* b)
{
    // The casts are unchecked and rely on the list holding only CSCMProxyServerItem records.
    const auto& first = *static_cast<const CSCMProxyServerItem*>(a);
    const auto& second = *static_cast<const CSCMProxyServerItem*>(b);
    if (key == 1)
    {
        // Names are ordered ignoring case, and the result is reduced to -1, 0 or 1.
        const int r = first.m_strName.Compare(second.m_strName, true);
        return r < 0 ? -1 : (r > 0 ? 1 : 0);
    }
    if (key == kSortByRecordID)
        return CompareLongIntegers(static_cast<int>(first.GetDBRecordID()), static_cast<int>(second.GetDBRecordID()));
    // An unknown key makes all items equal, so it sets no order among them.
    return 0;
}
