// Helpers for the owning pointer lists of this folder: typed access to a
// slot, destroying every element, and the counted list form (i32 count,
// -1 for an absent list, then each item's own form) with the count checked
// against the bytes that remain before anything is allocated.
#pragma once

#include <cstdint>
#include <memory>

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

// The list's own form, or the count -1 for an absent list.
template <class List>
bool WriteListOrAbsent(List* list, CKRReqBuffer& buffer)
{
    if (!list) {
        buffer += static_cast<int>(-1);
        return true;
    }
    return list->WriteToReqBuffer(buffer);
}

// The count and every element's WriteMembersToReqBuffer; an empty slot is
// skipped and makes the result false.
template <class T>
bool WriteCountedList(const LList* list, CKRReqBuffer& buffer)
{
    if (!list) {
        buffer += static_cast<int>(-1);
        return true;
    }
    const uint32_t count = list->GetCount();
    buffer += static_cast<int>(count);
    bool ok = true;
    for (uint32_t i = 1; i <= count; ++i) {
        const T* item = ItemAt<T>(*list, i);
        if (item)
            item->WriteMembersToReqBuffer(buffer);
        else
            ok = false;
    }
    return ok;
}

// Reads the count and then that many new elements, each handed to add
// (which takes ownership when it returns true). -1 gives false; a count
// below 1 gives true; a count that cannot fit in the remaining bytes is
// damage (a strict buffer throws, else false).
template <class T, class Add>
bool ReadCountedList(CKRReqBuffer& buffer, uint32_t minItemBytes, Add add)
{
    const int32_t count = ReadI32(buffer);
    if (count == -1)
        return false;
    if (count < 1)
        return true;
    if (!CountFits(buffer, static_cast<uint32_t>(count), minItemBytes)) {
        SignalDamagedCount(buffer);
        return false;
    }
    for (int32_t i = 0; i < count; ++i) {
        auto item = std::make_unique<T>();
        item->ReadMembersFromReqBuffer(buffer);
        if (add(item.get()))
            item.release();
    }
    return true;
}

}  // namespace records
