// Helpers for the owning pointer lists of this folder: typed access to a
// slot, destroying every element, and the list forms with their counts
// checked against the bytes that remain before anything is allocated: the
// counted list form (i32 count, -1 for an absent list, then each item's own
// form), its unsigned variant (u32 count), and the slotted form (a count of
// slots, then per slot a presence byte and the item). The one reader and
// writer of each form, for this folder and the version-control records
// above it.
//
// Choices made here:
// - One rule for empty slots in the counted forms: a slot that holds no
//   item is left out of the count and of the items, and the writer reports
//   false. The count always matches the items that follow. The slotted form
//   writes an empty slot as its presence byte 0.
// - A list reader refuses a count that cannot fit in the bytes left (each
//   item needs at least its smallest form) before it reserves or loops, and
//   stops with false when the factory cannot build an item for the type
//   code it read; it never reports success with the stream out of step.
#pragma once

#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>

#include "KRReqBuffer.h"
#include "LArray.h"
#include "RecordReadHelpers.h"

namespace records {

// The element at a 1-based index, or null.
template <class T>
T* ItemAt(const LList& list, uint32_t index)
{
    void* item = nullptr;
    if (!list.FetchItemAt(index, &item))
        return nullptr;
    return static_cast<T*>(item);
}

// Appends a pointer at the end; false when the list refused it.
template <class T>
bool AppendItem(LList& list, T* item)
{
    return list.InsertItemsAt(1, 0x7FFFFFFF, &item, 0) != 0;
}

// Destroys every element and removes every slot.
template <class T>
void DeleteAllItems(LList& list)
{
    const uint32_t count = list.GetCount();
    for (uint32_t i = 1; i <= count; ++i)
        delete ItemAt<T>(list, i);
    list.RemoveItemsAt(count, 1);
}

// Removes and destroys, from the last index to the first, every element
// for which match is true.
template <class T, class Match>
void RemoveAndDeleteMatching(LList& list, Match match)
{
    for (uint32_t i = list.GetCount(); i >= 1; --i) {
        T* item = ItemAt<T>(list, i);
        if (item && match(*item)) {
            list.RemoveItemsAt(1, i);
            delete item;
        }
    }
}

// The count of an absent list: i32 -1. Returns true.
inline bool WriteAbsentList(CKRReqBuffer& buffer)
{
    buffer += static_cast<int>(-1);
    return true;
}

// The list's own form, or the count -1 for an absent list.
template <class List>
bool WriteListOrAbsent(List* list, CKRReqBuffer& buffer)
{
    if (!list)
        return WriteAbsentList(buffer);
    return list->WriteToReqBuffer(buffer);
}

// How many of fetch(1..count) yield an item.
template <class Fetch>
int32_t CountFetched(unsigned int count, Fetch& fetch)
{
    int32_t present = 0;
    for (unsigned int i = 1; i <= count; ++i)
        present += fetch(i) != nullptr ? 1 : 0;
    return present;
}

// Nothing between a list's count and its items (the usual form).
struct NoFieldsAfterCount
{
    void operator()(CKRReqBuffer&) const {}
};

// The one counted-list writer. Writes the number of items fetch(1..count)
// yields (i32), then afterCount(buffer) for the fields a form carries
// between its count and its items, then write(item, buffer) for each item.
// A fetch that yields null is left out (so the count always matches the
// items written) and makes the result false.
template <class Fetch, class Write, class AfterCount = NoFieldsAfterCount>
bool WriteCountedList(CKRReqBuffer& buffer, unsigned int count, Fetch&& fetch, Write&& write,
                      AfterCount&& afterCount = AfterCount())
{
    const int32_t present = CountFetched(count, fetch);
    buffer += static_cast<int>(present);
    afterCount(buffer);
    for (unsigned int i = 1; i <= count; ++i)
        if (auto* item = fetch(i))
            write(*item, buffer);
    return present == static_cast<int32_t>(count);
}

// The counted form of an owning list: -1 for no list, else the count and
// every element's WriteMembersToReqBuffer, as the general form above.
template <class T>
bool WriteCountedList(const LList* list, CKRReqBuffer& buffer)
{
    if (!list)
        return WriteAbsentList(buffer);
    return WriteCountedList(
        buffer, list->GetCount(), [list](unsigned int i) { return ItemAt<T>(*list, i); },
        [](const T& item, CKRReqBuffer& b) { item.WriteMembersToReqBuffer(b); });
}

// What a stored list count says.
enum class ListCount
{
    Absent,    // -1: no list
    Negative,  // another negative number: no items
    TooLarge,  // more items than the bytes left can hold: damage
    Records    // 0 or more items that can fit
};

// Classifies a count already read from buffer, checking it against the
// bytes left (each item taking at least minItemBytes); count receives it
// only for Records. A strict buffer throws the int 0 for a count that
// cannot fit, as it does for any read past the end.
inline ListCount ClassifyListCount(const CKRReqBuffer& buffer, int32_t stored, uint32_t minItemBytes, uint32_t& count)
{
    count = 0;
    if (stored == -1)
        return ListCount::Absent;
    if (stored < 0)
        return ListCount::Negative;
    if (!buffer.CheckCountFits(static_cast<uint64_t>(stored), minItemBytes))
        return ListCount::TooLarge;
    count = static_cast<uint32_t>(stored);
    return ListCount::Records;
}

// Reads an i32 count and classifies it as ClassifyListCount does.
inline ListCount ReadListCount(CKRReqBuffer& buffer, uint32_t minItemBytes, uint32_t& count)
{
    return ClassifyListCount(buffer, ReadI32(buffer), minItemBytes, count);
}

// Reads one item with read; false when read answers a bool and it is false.
template <class T, class Read>
bool ReadItem(T& item, CKRReqBuffer& buffer, Read& read)
{
    if constexpr (std::is_same_v<decltype(read(item, buffer)), bool>) {
        return read(item, buffer);
    } else {
        read(item, buffer);
        return true;
    }
}

// Reads count items: make(buffer) builds a default item (a factory may
// read a type code first and yield null for a code it does not know, which
// ends the read with false), read(item, buffer) fills it and add(item)
// offers it to the list, which takes ownership when it returns true; a
// refused item is deleted. A read that answers a bool reports whether the
// item's own nested lists could be read: false ends the read with false,
// and the half-read item is deleted rather than added. An item is owned
// here while it is being read, so nothing leaks when a strict buffer
// throws.
template <class Make, class Read, class Add>
bool ReadRecords(CKRReqBuffer& buffer, uint32_t count, Make&& make, Read&& read, Add&& add)
{
    for (uint32_t i = 0; i < count; ++i) {
        auto item = make(buffer);
        if (!item)
            return false;
        if (!ReadItem(*item, buffer, read))
            return false;
        if (add(item.get()))
            item.release();
    }
    return true;
}

// The counted list reader: count -1 or an impossible count gives false,
// any other negative count true with nothing read; otherwise
// reserve(count) (for a count above 0) and the items as ReadRecords reads
// them. A list that empties itself first does so before calling.
template <class Reserve, class Make, class Read, class Add>
bool ReadCountedList(CKRReqBuffer& buffer, uint32_t minItemBytes, Reserve&& reserve, Make&& make, Read&& read, Add&& add)
{
    uint32_t count = 0;
    switch (ReadListCount(buffer, minItemBytes, count)) {
    case ListCount::Absent:
    case ListCount::TooLarge:
        return false;
    case ListCount::Negative:
        return true;
    case ListCount::Records:
        break;
    }
    if (count > 0)
        reserve(count);
    return ReadRecords(buffer, count, std::forward<Make>(make), std::forward<Read>(read), std::forward<Add>(add));
}

// The unsigned counted form (u32 count, then the items), as
// ReadCountedList reads the signed one: a count the bytes left cannot hold
// gives false before anything is reserved; otherwise reserve(count) (for a
// count above 0) and the items as ReadRecords reads them.
template <class Reserve, class Make, class Read, class Add>
bool ReadUnsignedCountedList(CKRReqBuffer& buffer, uint32_t minItemBytes, Reserve&& reserve, Make&& make,
                             Read&& read, Add&& add)
{
    const uint32_t count = ReadU32(buffer);
    if (!buffer.CheckCountFits(count, minItemBytes))
        return false;
    if (count > 0)
        reserve(count);
    return ReadRecords(buffer, count, std::forward<Make>(make), std::forward<Read>(read), std::forward<Add>(add));
}

// The slotted form of the lists that keep empty slots: the count of slots,
// then per slot a presence byte, 1 followed by the item's own form or 0 for
// an empty slot. count is the number of slots; fetch(i) yields the item of
// slot i or null; the count is written as an i32 (the forms with an
// unsigned count have the same four bytes).
template <class Fetch, class Write>
void WriteSlottedList(CKRReqBuffer& buffer, unsigned int count, Fetch&& fetch, Write&& write)
{
    buffer += static_cast<int>(count);
    for (unsigned int i = 1; i <= count; ++i) {
        auto* item = fetch(i);
        buffer += static_cast<unsigned char>(item != nullptr ? 1 : 0);
        if (item)
            write(*item, buffer);
    }
}

// Reads the slots of the slotted form behind a count already read: each
// slot takes at least its presence byte, so a count the bytes left cannot
// hold gives false before anything is reserved or read. Otherwise
// reserve(count), then per slot: a presence byte other than 0 makes an item
// (make), reads it (read) and offers it to add; 0 offers null to add, which
// keeps an empty slot or skips it. add takes ownership of an item when it
// returns true; a refused item is deleted. A read that answers a bool
// reports whether the item's nested forms could be read: false ends the
// read with false and the half-read item is deleted. An item is owned here
// while it is being read, so nothing leaks when a strict buffer throws.
template <class T, class Reserve, class Read, class Add>
bool ReadSlots(CKRReqBuffer& buffer, uint32_t count, Reserve&& reserve, Read&& read, Add&& add)
{
    if (!buffer.CheckCountFits(count, 1))
        return false;
    reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        if (ReadU8(buffer) == 0) {
            add(static_cast<T*>(nullptr));
            continue;
        }
        auto item = std::make_unique<T>();
        if (!ReadItem(*item, buffer, read))
            return false;
        if (add(item.get()))
            item.release();
    }
    return true;
}

// The counted list of an owning list of T: new elements read with their
// ReadMembersFromReqBuffer and handed to add (which takes ownership when it
// returns true), as the general reader above.
template <class T, class Add>
bool ReadCountedList(CKRReqBuffer& buffer, uint32_t minItemBytes, Add add)
{
    return ReadCountedList(
        buffer, minItemBytes, [](uint32_t) {}, [](CKRReqBuffer&) { return std::make_unique<T>(); },
        [](T& item, CKRReqBuffer& b) { item.ReadMembersFromReqBuffer(b); }, add);
}

}  // namespace records
