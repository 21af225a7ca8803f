// Locks held by user sessions on single records (CRecordLock) and their
// owning list (CRecordLockList). The repository cache owns one list for
// its lifetime. The session is stored after the fourth id, although it
// precedes it in the record.
#pragma once

#include <cstdint>

#include "KRReqBuffer.h"
#include "LArray.h"
#include "VKDateTime.h"

class CRecordLock
{
public:
    CRecordLock() = default;
    CRecordLock(const CRecordLock& other) = default;
    CRecordLock& operator=(const CRecordLock& other) = default;
    // Stores the ids and stamps the current GMT time.
    CRecordLock(uint32_t firstID, uint32_t secondID, uint32_t fourthID, uint32_t userSession);
    virtual ~CRecordLock() = default;

    void SetLockInfo(uint32_t firstID, uint32_t secondID, uint32_t fourthID, uint32_t userSession);
    // first, second, fourth id, session (u32 each), then the lock time.
    void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const;
    void ReadMembersFromReqBuffer(CKRReqBuffer& buffer);
    // A copy through the stored form; the caller owns it.
    CRecordLock* Clone() const;

    uint32_t m_nFirstID = 0xFFFFFFFF;    // first half of the record's key
    uint32_t m_nSecondID = 0xFFFFFFFF;   // second half; alone it also finds a lock
    uint32_t m_nUserSession = 0;         // holder of the lock
    uint32_t m_nFourthID = 0xFFFFFFFF;   // carried
    CVKDateTime m_dtLockTime;            // GMT time the lock was taken
};

class CRecordLockList : public LList
{
public:
    CRecordLockList() = default;
    ~CRecordLockList() override;
    CRecordLockList(const CRecordLockList&) = delete;
    CRecordLockList& operator=(const CRecordLockList&) = delete;

    // The first lock with both ids; *index gets its 1-based index or 0.
    CRecordLock* FindLockInList(uint32_t firstID, uint32_t secondID, uint32_t* index = nullptr) const;
    // The first lock with this second id.
    CRecordLock* FindLockInList(uint32_t secondID, uint32_t* index = nullptr) const;
    // Appends and takes ownership.
    bool AddNewLockToList(CRecordLock* lock);
    bool DoesUserSessionHaveLock(uint32_t firstID, uint32_t secondID, uint32_t userSession) const;
    void RemoveLockFromList(uint32_t firstID, uint32_t secondID, uint32_t userSession);
    void RemoveAllLocksForUserSession(uint32_t userSession);
    // u32 count, then each lock (no -1 form).
    void WriteToReqBuffer(CKRReqBuffer& buffer) const;
    // Appends the locks read; a count that cannot fit in the remaining
    // bytes adds nothing and gives false.
    bool ReadFromReqBuffer(CKRReqBuffer& buffer);

    CRecordLock* GetLockAt(uint32_t index) const;
};
