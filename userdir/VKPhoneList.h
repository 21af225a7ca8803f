// CVKPhoneList: a flat list of phone numbers, each a fixed 40-byte entry
// holding a PhoneNumType and at most 32 bytes of number text. The record
// list columns carry a user's phone numbers in this form and copy it with
// operator=; it has its own request-buffer form (u32 count, then per entry
// the low byte of the type and the number with a u32 length).
//
// Choices made here:
// - A stored number longer than 32 bytes is read whole (its length checked
//   against the bytes left) and cut to its first 32 bytes, as AddPhoneNumber
//   cuts a longer text; the rest of the form stays in step.
// - A stored count that cannot fit in the bytes left (5 bytes per entry at
//   least) is damage: a strict buffer throws the int 0, a lenient read
//   leaves the list empty and answers false.
#pragma once

#include "ItemToTrack.h"
#include "LArray.h"
#include "UserChildRecords.h"

#include <cstdint>

class CKRReqBuffer;

class CVKPhoneList : public LArray
{
public:
    static constexpr unsigned int kMaxNumberBytes = 32;
    // Kind words of GetFieldDataPtr: the list itself, or a new filtered list.
    static constexpr unsigned int kFieldDataThisList = 30;
    static constexpr unsigned int kFieldDataNewList = 32;

    // One entry as held in memory (never stored as such).
    struct Entry
    {
        uint32_t type;        // PhoneNumType
        char number[36];      // at most 32 bytes of text, NUL-terminated, zero-filled
    };
    static_assert(sizeof(Entry) == 40, "a phone list entry is 40 bytes");

    CVKPhoneList();
    CVKPhoneList(const CVKPhoneList&) = delete;
    // Replaces every entry by a copy of other's entries.
    CVKPhoneList& operator=(const CVKPhoneList& other);

    // Inserts an entry (number cut to 32 bytes; null gives an empty number)
    // at index; kLastIndex appends.
    void AddPhoneNumber(PhoneNumType type, const char* number, unsigned int index);
    // Each false for an invalid index; the part not named stays.
    bool UpdateNumberAt(unsigned int index, const char* number);
    bool UpdateTypeAt(unsigned int index, PhoneNumType type);
    bool UpdateTypeAndNumberAt(unsigned int index, PhoneNumType type, const char* number);
    // The first index at or after from whose entry has the type; 0 when none.
    unsigned int GetNextIndexForType(PhoneNumType type, unsigned int from) const;
    unsigned int GetCountForType(PhoneNumType type) const;
    // Appends the entries of other with the type, in order; their number.
    unsigned int CopyItemsOfTypeFrom(PhoneNumType type, const CVKPhoneList& other);
    // True. When every entry has the type, data receives this list and kind
    // 30; otherwise a new list of the entries of the type (the caller owns
    // it) and kind 32.
    bool GetFieldDataPtr(PhoneNumType type, void** data, unsigned int* kind, const CVKLookup& lookup) const;
    // The first entry of the type (any entry for type 0) decides: its index
    // when its number contains text as bytes, else 0. Null text: 0.
    unsigned int FindIndexOfNumberContaining(const char* text, PhoneNumType type) const;

    // The entry at a 1-based index; false for an invalid index.
    bool FetchEntryAt(unsigned int index, Entry& entry) const;

    void WriteToReqBuffer(CKRReqBuffer& buffer) const;
    // Replaces the entries by the stored ones; false when the count cannot fit.
    bool ReadFromReqBuffer(CKRReqBuffer& buffer);

private:
    // A zeroed entry with the type and the number cut to 32 bytes.
    static Entry MakeEntry(uint32_t type, const char* number, unsigned int length);
    static void SetNumber(Entry& entry, const char* number, unsigned int length);
};
