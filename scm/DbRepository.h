// CDbRepository: one entry of the server's mainline list (name, where the
// mainline's database directory lies, place in the list, active or not);
// CDbRepositoryList: the whole list, kept in ascending order of the place.
// The server database reads and writes the list as its mainline list file;
// the analyzer walks it to analyze every active mainline; the open-database
// dialog shows the active names.
//
// Choices made here:
// - A null entry is refused by the add (false) rather than dereferenced.
// - The list reader refuses a stored count that cannot fit
//   in the bytes left (22 bytes at least per entry) with false, before
//   anything is read (a strict buffer throws the int 0 there).
#pragma once

#include "ItemWithDBRecordId.h"
#include "KRReqBuffer.h"
#include "KRString.h"
#include "LArray.h"

#include <cstdint>

class CDbRepository : public CItemWithDBRecordId
{
public:
    // A new entry: name and path empty, order 0, active, second flag 0,
    // extra value 0.
    CDbRepository();

    // The record base, then name, path, order, active, second flag, extra.
    void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const override;
    void ReadMembersFromReqBuffer(CKRReqBuffer& buffer) override;
    // A new copy (the caller owns it).
    CDbRepository* Clone() const;
    // Overwrites every member, record id and flags included.
    void CopyFrom(const CDbRepository& other);

    // Smallest stored form: base, two empty strings, order, two flags, extra.
    static constexpr uint32_t kMinStoredBytes = 6 + 4 + 4 + 2 + 1 + 1 + 4;

    CKRString m_strName;     // the mainline's name as shown
    CKRString m_strPath;     // full path when it holds '/', else a folder name below the mainline folder
    int16_t m_nOrder;        // place in the list
    uint8_t m_bActive;       // in service: offered and analyzed
    uint8_t m_bSecondFlag;   // carried unchanged
    uint32_t m_nExtraValue;  // carried unchanged
};

class CDbRepositoryList : public LList
{
public:
    CDbRepositoryList() = default;
    ~CDbRepositoryList() override;
    CDbRepositoryList(const CDbRepositoryList&) = delete;
    CDbRepositoryList& operator=(const CDbRepositoryList&) = delete;

    // Deletes every entry; the list is empty afterwards.
    void EmptyListAndDeleteContents();
    // Takes ownership and inserts the entry after the last entry whose order
    // is at most its own (entries of equal order keep their arrival order).
    // False when the insertion failed: the caller keeps the entry.
    bool AddDbRepositoryToList(CDbRepository* entry);
    // The entry at a 1-based index, null outside 1..count.
    CDbRepository* FetchDbRepositoryAt(unsigned int index) const;

    // i32 count, then each entry; false when an entry cannot be fetched.
    bool WriteToReqBuffer(CKRReqBuffer& buffer) const;
    // Adds the entries read to those present; false for the count -1 or a
    // count that cannot fit in the bytes left.
    bool ReadFromReqBuffer(CKRReqBuffer& buffer);
};
