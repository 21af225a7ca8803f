// CAdvDynamicArray: an array of 16- or 32-bit numbers, in practice record
// identifiers and codes. Records store it in its request-buffer form (item
// size u32, count u32, then the items: shorts for size 2, ints for size 4,
// raw bytes otherwise); list-type field values and id columns carry it as
// comma-separated text. Items are kept in the machine's little-endian
// order and looked up by their bytes.
//
// Choices made here:
// - ReadFromReqBuffer checks count x item size (and a zero item size with
//   items) against the bytes that remain before taking storage; a form that
//   cannot fit is damage: a strict buffer throws the int 0, otherwise the
//   array is left empty.
// - Numbers in text are read as a 32-bit system's strtol/strtoul did:
//   out-of-range values saturate ("4294967296" gives 0xFFFFFFFF).
#pragma once

#include "LArray.h"

class CKRString;
class CKRReqBuffer;

class CAdvDynamicArray : public LList
{
public:
    // Empty array of itemSize-byte numbers; lookups scan linearly.
    explicit CAdvDynamicArray(int itemSize);
    // Item size 0, then (when the buffer has storage) ReadFromReqBuffer.
    explicit CAdvDynamicArray(CKRReqBuffer& buffer);
    // A copy made as operator= makes it.
    CAdvDynamicArray(const CAdvDynamicArray& other);

    void WriteToReqBuffer(CKRReqBuffer& buffer) const;
    // Replaces the items (and the item size) by the stored form.
    void ReadFromReqBuffer(CKRReqBuffer& buffer);
    // Same item size, count and items in the same order.
    bool operator==(const CAdvDynamicArray& other) const;
    // Copies items and item size through a request buffer.
    CAdvDynamicArray& operator=(const CAdvDynamicArray& other);

    // Replaces the items by those of other, in order.
    void CopyListFromList(const LList* other);
    void AppendListFromList(const LList* other);
    // Appends unless an equal item exists; true when appended.
    bool AddItemIfUnique(const void* item);
    // Returns how many were appended; 0 for null.
    unsigned int AddListItemsIfUnique(const LList* other);
    // Holds exactly other's items, keeping the order of those already held
    // and appending the new ones in other's order; true when it changed.
    bool SetListItemsPreserveOrder(const LList* other);
    // Appends each number of a comma-separated text (empty fields vanish).
    void CopyListFromCommaSepString(const CKRString& text);
    // Switches keep-sorted on, then inserts each number of text (split at
    // any delimiter) that is not already present.
    void CopyUniqueListItemsFromStringUsingStrTokDelimsAndSort(const CKRString& text, const char* delimiters);
    // Appends the items as signed decimal text separated by ','.
    void CopyListToCommaSepString(CKRString& out) const;

private:
    // Appends the numbers of text split at delimiters; unique ones only when
    // uniqueOnly.
    void AddNumbersFromText(const CKRString& text, const char* delimiters, bool uniqueOnly);
    // Appends each fetchable item of other.
    void AppendItemsOf(const LList& other);
};
