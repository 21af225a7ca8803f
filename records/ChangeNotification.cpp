/*
 * Queues record changes in a list that owns its items through raw pointers, and moves them into
 * and out of a request buffer. New entries pass through AddNewNotificationToList, which looks for
 * queued ones with the same record type and id: Decide settles ordinary records from the two
 * action numbers, while folder records use operator== and the queued object's Merge. Bulk adds and
 * the buffer reader take the same path and so coalesce too, whereas MoveNotificationsFromList
 * appends directly. The record type is also the tag from which the reader picks the class to
 * create.
 */
#include "ChangeNotification.h"

#include <initializer_list>
#include <memory>

#include "OwnedListForm.h"

namespace {

// Tag, record id, record type, action, further id.
constexpr uint32_t kNotificationMinBytes = 4 + 4 + 4 + 2 + 4;

bool IsOneOf(int value, std::initializer_list<int> set)
{
    for (int v : set) {
        if (v == value)
            return true;
    }
    return false;
}

// What a new notification with action a does against a queued one of the
// same record with action b.
enum class Coalesce { Neither, DropNew, ReplaceQueued };

// Works from the actions alone, so the caller must have matched record type and id first. The
// table is not symmetric, which makes the outcome independent of arrival order for many pairs: a
// new 1 replaces a queued 2, and a new 2 is dropped against a queued 1, so 1 is left either way.
Coalesce Decide(int a, int b)
{
    switch (a) {
    case 1:
        if (IsOneOf(b, {1, 3}))
            return Coalesce::DropNew;
        return IsOneOf(b, {2, 5, 6, 18}) ? Coalesce::ReplaceQueued : Coalesce::Neither;
    case 2:
        if (IsOneOf(b, {1, 2, 3, 18}))
            return Coalesce::DropNew;
        return IsOneOf(b, {5, 6}) ? Coalesce::ReplaceQueued : Coalesce::Neither;
    // Action 3 overrides: it replaces a queued entry of any other action, and each numbered case
    // here drops its new notification when a 3 is already queued.
    case 3:
        return b == 3 ? Coalesce::DropNew : Coalesce::ReplaceQueued;
    case 4: return IsOneOf(b, {3, 4}) ? Coalesce::DropNew : Coalesce::Neither;
    case 5: return IsOneOf(b, {1, 2, 3, 5, 18}) ? Coalesce::DropNew : Coalesce::Neither;
    case 6: return IsOneOf(b, {1, 2, 3, 6, 18}) ? Coalesce::DropNew : Coalesce::Neither;
    // Having a itself in the set drops exact repeats only: a new 11 is dropped against a queued 11
    // but stays beside a queued 12.
    case 7:
    case 11:
    case 12:
    case 16:
    case 17:
        return IsOneOf(b, {3, a}) ? Coalesce::DropNew : Coalesce::Neither;
    // This case lists its exceptions, and a queued action not named here drops the new 18. A
    // queued 4 therefore absorbs it, while a queued 16 leaves both in the list.
    case 18:
        if (b == 6)
            return Coalesce::ReplaceQueued;
        return IsOneOf(b, {7, 10, 11, 12, 16}) ? Coalesce::Neither : Coalesce::DropNew;
    // Actions without a case are not coalesced here, so two equal notifications with action 10
    // both stay queued.
    default:
        return Coalesce::Neither;
    }
}

}  // namespace

// ---------------------------------------------------------------- notification

CChangeNotification::CChangeNotification(uint32_t recordID, uint32_t recordType, int16_t action, uint32_t furtherID)
{
    SetNotificationInfo(recordID, recordType, action, furtherID);
}

void CChangeNotification::SetNotificationInfo(uint32_t recordID, uint32_t recordType, int16_t action,
                                              uint32_t furtherID)
{
    m_nRecordID = recordID;
    m_nRecordType = recordType;
    m_nAction = action;
    m_nFurtherID = furtherID;
}

bool CChangeNotification::operator==(const CChangeNotification& other) const
{
    return m_nRecordID == other.m_nRecordID && m_nRecordType == other.m_nRecordType &&
           m_nAction == other.m_nAction && m_nFurtherID == other.m_nFurtherID;
}

bool CChangeNotification::DoTypeAndRecordIdMatch(const CChangeNotification& other) const
{
    return m_nRecordID == other.m_nRecordID && m_nRecordType == other.m_nRecordType;
}

// These fields take 4 + 4 + 2 + 4 = 14 bytes, and the list's tag brings an item to the 18 of
// kNotificationMinBytes. A change here has to be matched in ReadMembersFromReqBuffer and in that
// constant.
void CChangeNotification::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    buffer += static_cast<unsigned int>(m_nRecordID);
    buffer += static_cast<unsigned int>(m_nRecordType);
    buffer += static_cast<short>(m_nAction);
    buffer += static_cast<unsigned int>(m_nFurtherID);
}

void CChangeNotification::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    m_nRecordID = records::ReadU32(buffer);
    m_nRecordType = records::ReadU32(buffer);
    m_nAction = records::ReadI16(buffer);
    m_nFurtherID = records::ReadU32(buffer);
}

CChangeNotification* CChangeNotification::Clone() const
{
    return records::CloneThroughBuffer(*this);
}

bool CChangeNotification::Merge(const CChangeNotification&)
{
    return false;
}

// ---------------------------------------------------------------- folder

CFolderChangeNotification::CFolderChangeNotification(uint32_t recordID, uint32_t recordType, int16_t action,
                                                     uint32_t value1, uint32_t value2, uint32_t value3,
                                                     uint32_t value4)
    : CChangeNotification(recordID, recordType, action, 0xFFFFFFFF), m_nValue{value1, value2, value3, value4}
{
}

bool CFolderChangeNotification::operator==(const CChangeNotification& other) const
{
    if (!CChangeNotification::operator==(other))
        return false;
    const auto* folder = dynamic_cast<const CFolderChangeNotification*>(&other);
    if (!folder)
        return false;
    for (int i = 0; i < 4; ++i) {
        if (m_nValue[i] != folder->m_nValue[i])
            return false;
    }
    return true;
}

void CFolderChangeNotification::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    CChangeNotification::WriteMembersToReqBuffer(buffer);
    for (uint32_t value : m_nValue)
        buffer += static_cast<unsigned int>(value);
}

void CFolderChangeNotification::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    CChangeNotification::ReadMembersFromReqBuffer(buffer);
    for (uint32_t& value : m_nValue)
        value = records::ReadU32(buffer);
}

// The override is needed although its body equals the base one: *this has the static type of the
// class whose code runs, so the base version would work on a plain notification and lose the four
// values.
CChangeNotification* CFolderChangeNotification::Clone() const
{
    return records::CloneThroughBuffer(*this);
}

// Called on the queued object with the new one as other. True means this object now stands for
// both and the caller may discard other; each false return leaves this object unchanged.
bool CFolderChangeNotification::Merge(const CChangeNotification& other)
{
    const auto* folder = dynamic_cast<const CFolderChangeNotification*>(&other);
    if (!folder)
        return false;
    const int a = m_nAction;
    const int b = folder->m_nAction;
    auto copyValues = [&] {
        for (int i = 0; i < 4; ++i)
            m_nValue[i] = folder->m_nValue[i];
    };
    if (!IsOneOf(a, {1, 2, 5, 6, 18, 19}))
        return false;
    // Only the action changes; the four values stay those of the queued notification.
    if (b == 3) {
        m_nAction = 3;
        return true;
    }
    // An incoming 19 brings values that matter. A queued 1 keeps its action and takes them over, a
    // queued 2, 5 or 18 turns into a 19 with them, and a queued 6 stays separate.
    if (b == 19) {
        switch (a) {
        case 1:
            copyValues();
            return true;
        case 6:
            return false;
        case 19:
            // Two 19s combine only when their third values agree, and then just the fourth is
            // updated. With queued values (1, 2, 7, 8) and new ones (3, 4, 7, 9) the result is (1,
            // 2, 7, 9).
            if (m_nValue[2] != folder->m_nValue[2])
                return false;
            m_nValue[3] = folder->m_nValue[3];
            return true;
        default:
            m_nAction = 19;
            copyValues();
            return true;
        }
    }
    // Here b is neither 3 nor 19. A queued 1, 2, 18 or 19 absorbs the listed actions without
    // changing, while a queued 5 takes on the incoming action, so 5 followed by 18 leaves 18.
    switch (a) {
    case 1:
    case 2:
        return IsOneOf(b, {2, 5, 6, 18});
    case 5:
        if (!IsOneOf(b, {2, 5, 18}))
            return false;
        m_nAction = static_cast<int16_t>(b);
        return true;
    case 6:
        if (b != 6)
            return false;
        m_nAction = static_cast<int16_t>(b);
        return true;
    default:  // 18 and 19
        return IsOneOf(b, {2, 5, 18});
    }
}

// ---------------------------------------------------------------- list

CChangeNotificationList::~CChangeNotificationList()
{
    EmptyListAndDeleteContents();
}

CChangeNotification* CChangeNotificationList::GetNotificationAt(uint32_t index) const
{
    return records::ItemAt<CChangeNotification>(*this, index);
}

void CChangeNotificationList::EmptyListAndDeleteContents()
{
    records::DeleteAllItems<CChangeNotification>(*this);
}

bool CChangeNotificationList::AddNewNotificationToList(CChangeNotification* notification)
{
    if (!notification)
        return false;
    // Holding the object here deletes it on each return that does not hand it to the list, which
    // keeps the ownership promise for dropped, merged and unappendable notifications alike.
    std::unique_ptr<CChangeNotification> incoming(notification);
    const bool isFolder = incoming->m_nRecordType == kFolderRecordType;
    const uint32_t count = GetCount();
    for (uint32_t i = 1; i <= count; ++i) {
        CChangeNotification* queued = GetNotificationAt(i);
        if (!queued || !queued->DoTypeAndRecordIdMatch(*incoming))
            continue;
        if (isFolder) {
            // Equality is tested first because Merge refuses some identical pairs, such as two
            // with action 3. When neither applies, the search goes on to later entries of the same
            // folder.
            if (*incoming == *queued || queued->Merge(*incoming))
                return true;
            continue;
        }
        switch (Decide(incoming->m_nAction, queued->m_nAction)) {
        case Coalesce::DropNew:
            return true;
        case Coalesce::ReplaceQueued: {
            // Ownership passes to the list slot, and the old object is deleted only after its
            // pointer has been overwritten. The replacement keeps the queue position of the entry
            // it supersedes.
            CChangeNotification* replacement = incoming.release();
            AssignItemsAt(1, i, &replacement, 0);
            delete queued;
            return true;
        }
        case Coalesce::Neither:
            break;
        }
    }
    // Release comes only after a successful append; on failure incoming still owns the object and
    // deletes it.
    if (!records::AppendItem(*this, incoming.get()))
        return false;
    incoming.release();
    return true;
}

bool CChangeNotificationList::AddNewNotificationToList(uint32_t recordID, uint32_t recordType, int16_t action,
                                                       uint32_t furtherID)
{
    return AddNewNotificationToList(new CChangeNotification(recordID, recordType, action, furtherID));
}

void CChangeNotificationList::AddNewNotificationsToList(const CChangeNotificationList& other)
{
    const uint32_t count = other.GetCount();
    for (uint32_t i = 1; i <= count; ++i) {
        const CChangeNotification* notification = other.GetNotificationAt(i);
        // The clone gives each list its own object, since both delete their contents.
        if (notification)
            AddNewNotificationToList(notification->Clone());
    }
}

void CChangeNotificationList::AddNewNotificationsToList(const LArray& recordIDs, uint32_t recordType, int16_t action)
{
    const uint32_t count = recordIDs.GetCount();
    for (uint32_t i = 1; i <= count; ++i) {
        uint32_t recordID = 0;
        unsigned int size = sizeof recordID;
        if (recordIDs.FetchItemAt(i, &recordID, size))
            AddNewNotificationToList(recordID, recordType, action, 0xFFFFFFFF);
    }
}

void CChangeNotificationList::MoveNotificationsFromList(CChangeNotificationList& other)
{
    if (&other == this || other.GetCount() == 0)
        return;
    const uint32_t count = other.GetCount();
    AdjustAllocation(count, 0);
    for (uint32_t i = 1; i <= count; ++i) {
        CChangeNotification* notification = other.GetNotificationAt(i);
        // An entry that cannot be appended is deleted here, because its slot in other is removed
        // below and nothing else would own it.
        if (!notification || !records::AppendItem(*this, notification))
            delete notification;
    }
    // Drops the slots but not the objects, which now belong to this list; left in place, they
    // would be deleted a second time by other's destructor.
    other.RemoveItemsAt(count, 1);
}

bool CChangeNotificationList::WriteListToReqBuffer(const CChangeNotificationList* list, CKRReqBuffer& buffer)
{
    return records::WriteListOrAbsent(list, buffer);
}

bool CChangeNotificationList::WriteToReqBuffer(CKRReqBuffer& buffer) const
{
    return records::WriteCountedList(
        buffer, GetCount(), [this](uint32_t i) { return GetNotificationAt(i); },
        [](const CChangeNotification& notification, CKRReqBuffer& b) {
            b += static_cast<unsigned int>(notification.m_nRecordType);
            notification.WriteMembersToReqBuffer(b);
        });
}

bool CChangeNotificationList::ReadFromReqBuffer(CKRReqBuffer& buffer)
{
    const int32_t count = records::ReadI32(buffer);
    if (count == -1)
        return false;
    if (count < 1)
        return true;
    // Checks the stored count against the smallest possible item before any object is created: a
    // count of 1000 needs at least 18000 bytes.
    if (!buffer.CheckCountFits(static_cast<uint32_t>(count), kNotificationMinBytes))
        return false;
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t tag = records::ReadU32(buffer);
        std::unique_ptr<CChangeNotification> notification;
        if (tag == kFolderRecordType)
            notification = std::make_unique<CFolderChangeNotification>();
        else
            notification = std::make_unique<CChangeNotification>();
        notification->ReadMembersFromReqBuffer(buffer);
        // Items join whatever the list already holds and may coalesce, so the list can grow by
        // fewer than count entries.
        AddNewNotificationToList(notification.release());
    }
    return true;
}
