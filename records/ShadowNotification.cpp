/*
 * Queues change notifications and moves them through a request buffer. New objects, copies from
 * another list and items read from a buffer all pass through AddNewNotificationToList, so the
 * folding of repeats applies however a notification arrives. The list owns what it accepted and
 * frees it when emptied or destroyed. The write and read methods of the notification must stay in
 * step, since Clone depends on them as well as the stored form.
 */
#include "ShadowNotification.h"

#include <memory>

#include "OwnedListForm.h"

namespace {

// Type, two ids, the flag, two empty strings, the counter.
constexpr uint32_t kShadowNotificationMinBytes = 2 + 4 + 4 + 1 + 4 + 4 + 2;

}  // namespace

CShadowNotification::CShadowNotification(int16_t type, const CKRString& path, uint32_t cacheID, uint32_t branchID,
                                         uint8_t caseSensitive, const CKRString& detail)
    : m_nType(type),
      m_nCacheID(cacheID),
      m_nBranchID(branchID),
      m_bCaseSensitive(caseSensitive),
      m_strPath(path),
      m_strDetail(detail)
{
}

// The fields carry no tags, so order and widths have to match ReadMembersFromReqBuffer exactly.
// The casts pick the operator and with it the width.
void CShadowNotification::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    buffer += static_cast<short>(m_nType);
    buffer += static_cast<unsigned int>(m_nCacheID);
    buffer += static_cast<unsigned int>(m_nBranchID);
    buffer += static_cast<unsigned char>(m_bCaseSensitive);
    buffer += m_strPath;
    buffer += m_strDetail;
    buffer += static_cast<unsigned short>(m_nCounter);
}

void CShadowNotification::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    m_nType = records::ReadI16(buffer);
    m_nCacheID = records::ReadU32(buffer);
    m_nBranchID = records::ReadU32(buffer);
    m_bCaseSensitive = records::ReadU8(buffer);
    buffer.GetDetail(m_strPath);
    buffer.GetDetail(m_strDetail);
    m_nCounter = records::ReadU16(buffer);
}

CShadowNotification* CShadowNotification::Clone() const
{
    // A member left out of the write and read methods would be lost here, though the copy
    // constructor would still carry it.
    return records::CloneThroughBuffer(*this);
}

CShadowNotificationList::~CShadowNotificationList()
{
    EmptyListAndDeleteContents();
}

void CShadowNotificationList::EmptyListAndDeleteContents()
{
    records::DeleteAllItems<CShadowNotification>(*this);
}

CShadowNotification* CShadowNotificationList::GetNotificationAt(uint32_t index) const
{
    return records::ItemAt<CShadowNotification>(*this, index);
}

bool CShadowNotificationList::AddNewNotificationToList(CShadowNotification* notification)
{
    if (!notification)
        return false;
    if (notification->m_nType == kShadowNotificationPathChanged) {
        // The new notification's flag decides, not the queued one's: with flag 0, "/Src/A" folds
        // into a queued "/src/a".
        const bool ignoreCase = notification->m_bCaseSensitive == 0;
        const uint32_t count = GetCount();
        for (uint32_t i = 1; i <= count; ++i) {
            CShadowNotification* queued = GetNotificationAt(i);
            if (queued && queued->m_nType == kShadowNotificationPathChanged &&
                queued->m_nCacheID == notification->m_nCacheID && queued->m_nBranchID == notification->m_nBranchID &&
                queued->m_strPath.Compare(notification->m_strPath, ignoreCase) == 0) {
                // The queued object keeps its place and its detail; the detail of the repeat is
                // dropped. As the repeat is deleted although true is returned, a caller must not
                // touch its pointer after success.
                queued->m_nCounter = 0;
                delete notification;
                return true;
            }
        }
    }
    return records::AppendItem(*this, notification);
}

bool CShadowNotificationList::AddNewNotificationToList(int16_t type, const CKRString& path, uint32_t cacheID,
                                                       uint32_t branchID, uint8_t caseSensitive,
                                                       const CKRString& detail)
{
    auto* notification = new CShadowNotification(type, path, cacheID, branchID, caseSensitive, detail);
    if (AddNewNotificationToList(notification))
        return true;
    // False means the list did not take the object, so it is still owned here. A folded repeat
    // returned true above and is not deleted twice.
    delete notification;
    return false;
}

void CShadowNotificationList::AddNewNotificationsToList(const CShadowNotificationList& other)
{
    const uint32_t count = other.GetCount();
    for (uint32_t i = 1; i <= count; ++i) {
        const CShadowNotification* notification = other.GetNotificationAt(i);
        if (!notification)
            continue;
        // Copied because the other list keeps owning its items. A copy that is refused is freed
        // and the loop goes on with the next.
        auto* copy = new CShadowNotification(*notification);
        if (!AddNewNotificationToList(copy))
            delete copy;
    }
}

bool CShadowNotificationList::WriteToReqBuffer(CKRReqBuffer& buffer) const
{
    return records::WriteCountedList<CShadowNotification>(this, buffer);
}

bool CShadowNotificationList::WriteListToReqBuffer(const CShadowNotificationList* list, CKRReqBuffer& buffer)
{
    return records::WriteCountedList<CShadowNotification>(list, buffer);
}

bool CShadowNotificationList::ReadFromReqBuffer(CKRReqBuffer& buffer)
{
    // The minimum is 21 bytes, with both strings empty: 100 bytes left can hold 4 notifications,
    // so a count of 5 is damage. Repeats are folded while reading, so the list may grow by less
    // than the stored count.
    return records::ReadCountedList<CShadowNotification>(
        buffer, kShadowNotificationMinBytes, [this](CShadowNotification* n) { return AddNewNotificationToList(n); });
}
