/*
 * Records which user session holds which record, and since when, in a list that owns its locks.
 * Locks are found by linear search over 1-based slots, by both ids, by the second id alone, or by
 * ids and session together. Adding does not look for an existing lock on the same record, so a
 * caller that wants one holder must search first. The stored form serves both for the list and for
 * cloning a single lock.
 */
#include "RecordLock.h"

#include <memory>

#include "OwnedListForm.h"
#include "RecordReadHelpers.h"

namespace {

// Four ids and the date-time form.
constexpr uint32_t kLockBytes = 4 * 4 + 1 + 8;

}  // namespace

CRecordLock::CRecordLock(uint32_t firstID, uint32_t secondID, uint32_t fourthID, uint32_t userSession)
{
    SetLockInfo(firstID, secondID, fourthID, userSession);
}

void CRecordLock::SetLockInfo(uint32_t firstID, uint32_t secondID, uint32_t fourthID, uint32_t userSession)
{
    m_nFirstID = firstID;
    m_nSecondID = secondID;
    m_nFourthID = fourthID;
    m_nUserSession = userSession;
    // Each call stamps the time afresh, so changing the ids of an existing lock also restarts its
    // lock time.
    m_dtLockTime.SetWithCurrentDateTime();
}

void CRecordLock::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    buffer += static_cast<unsigned int>(m_nFirstID);
    buffer += static_cast<unsigned int>(m_nSecondID);
    buffer += static_cast<unsigned int>(m_nFourthID);
    buffer += static_cast<unsigned int>(m_nUserSession);
    buffer += m_dtLockTime;
}

void CRecordLock::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    // Same order as the write, with the fourth id ahead of the session; swapping them would
    // exchange the two values without any error.
    m_nFirstID = records::ReadU32(buffer);
    m_nSecondID = records::ReadU32(buffer);
    m_nFourthID = records::ReadU32(buffer);
    m_nUserSession = records::ReadU32(buffer);
    buffer.GetDetail(m_dtLockTime);
}

CRecordLock* CRecordLock::Clone() const
{
    // The stored form includes the lock time, so the copy keeps the original's time instead of
    // getting a new stamp.
    return records::CloneThroughBuffer(*this);
}

CRecordLockList::~CRecordLockList()
{
    records::DeleteAllItems<CRecordLock>(*this);
}

CRecordLock* CRecordLockList::GetLockAt(uint32_t index) const
{
    return records::ItemAt<CRecordLock>(*this, index);
}

CRecordLock* CRecordLockList::FindLockInList(uint32_t firstID, uint32_t secondID, uint32_t* index) const
{
    // Cleared before the search so that a miss leaves 0, which is no valid index in a 1-based
    // list.
    if (index)
        *index = 0;
    const uint32_t count = GetCount();
    for (uint32_t i = 1; i <= count; ++i) {
        CRecordLock* lock = GetLockAt(i);
        if (lock && lock->m_nFirstID == firstID && lock->m_nSecondID == secondID) {
            if (index)
                *index = i;
            return lock;
        }
    }
    return nullptr;
}

CRecordLock* CRecordLockList::FindLockInList(uint32_t secondID, uint32_t* index) const
{
    if (index)
        *index = 0;
    const uint32_t count = GetCount();
    for (uint32_t i = 1; i <= count; ++i) {
        CRecordLock* lock = GetLockAt(i);
        // The first id is ignored: if locks (5, 8) and (6, 8) are listed in that order, asking for
        // 8 gives (5, 8).
        if (lock && lock->m_nSecondID == secondID) {
            if (index)
                *index = i;
            return lock;
        }
    }
    return nullptr;
}

bool CRecordLockList::AddNewLockToList(CRecordLock* lock)
{
    // The list stores the pointer itself, hence the address of the parameter; the very large index
    // places it at the end. On false the caller still owns the lock.
    return InsertItemsAt(1, 0x7FFFFFFF, &lock, 0) != 0;
}

bool CRecordLockList::DoesUserSessionHaveLock(uint32_t firstID, uint32_t secondID, uint32_t userSession) const
{
    const uint32_t count = GetCount();
    for (uint32_t i = 1; i <= count; ++i) {
        const CRecordLock* lock = GetLockAt(i);
        // The session is part of the match, so the search goes on past another session's lock.
        // With sessions 7 and 9 both listed for one record, FindLockInList returns 7's lock, yet
        // asking here for 9 gives true.
        if (lock && lock->m_nFirstID == firstID && lock->m_nSecondID == secondID &&
            lock->m_nUserSession == userSession)
            return true;
    }
    return false;
}

void CRecordLockList::RemoveLockFromList(uint32_t firstID, uint32_t secondID, uint32_t userSession)
{
    records::RemoveAndDeleteMatching<CRecordLock>(*this, [&](const CRecordLock& lock) {
        return lock.m_nFirstID == firstID && lock.m_nSecondID == secondID && lock.m_nUserSession == userSession;
    });
}

void CRecordLockList::RemoveAllLocksForUserSession(uint32_t userSession)
{
    records::RemoveAndDeleteMatching<CRecordLock>(*this, [&](const CRecordLock& lock) { return lock.m_nUserSession == userSession; });
}

void CRecordLockList::WriteToReqBuffer(CKRReqBuffer& buffer) const
{
    // The count is unsigned in this form; the number of locks written is
    // never negative, so its four bytes are those of the counted form.
    records::WriteCountedList(buffer, GetCount(), [this](uint32_t i) { return GetLockAt(i); },
                              [](const CRecordLock& lock, CKRReqBuffer& b) { lock.WriteMembersToReqBuffer(b); });
}

bool CRecordLockList::ReadFromReqBuffer(CKRReqBuffer& buffer)
{
    const uint32_t count = records::ReadU32(buffer);
    // Checked before anything is allocated, so a damaged count cannot size the list. At 4 * 4 + 1
    // + 8 = 25 bytes a lock, a count of 3 needs 75 bytes.
    if (!buffer.CheckCountFits(count, kLockBytes))
        return false;
    AdjustAllocation(count, 0);
    for (uint32_t i = 0; i < count; ++i) {
        auto lock = std::make_unique<CRecordLock>();
        lock->ReadMembersFromReqBuffer(buffer);
        // The unique_ptr gives up the lock only once the list has taken it; a refused lock is
        // destroyed here.
        if (AddNewLockToList(lock.get()))
            lock.release();
    }
    return true;
}
