// The owning list behind the field-security list and the pre-version-7
// default lists: a pointer list created with its first slot, stored in the
// slotted form (a count of slots, then per slot a presence byte and the
// item), keeping the empty slots that form can carry. T has a default
// constructor, WriteToReqBuffer(CKRReqBuffer&) const and
// ReadFromReqBuffer(CKRReqBuffer&) answering a bool.
#pragma once

#include <cstdint>

#include "LArray.h"
#include "OwnedListForm.h"

namespace records {

template <class T>
class SlottedList
{
public:
    SlottedList() = default;
    ~SlottedList() { Clear(); }
    SlottedList(const SlottedList&) = delete;
    SlottedList& operator=(const SlottedList&) = delete;

    // Slots, 0 while there is no list.
    uint32_t GetCount() const { return m_pList ? m_pList->GetCount() : 0; }
    // The item of a 1-based slot, or null (an empty slot, a bad index).
    T* At(uint32_t index) const { return m_pList ? ItemAt<T>(*m_pList, index) : nullptr; }
    // Creates the empty list when there is none.
    void Create()
    {
        if (!m_pList)
            m_pList = new LList;
    }
    // Appends an item (null: an empty slot), creating the list; the list
    // owns it. False (the caller keeps it) when it was refused.
    bool Append(T* item)
    {
        Create();
        return AppendItem(*m_pList, item);
    }
    // The slot of the last item for which match(item) is true, 0 when none.
    template <class Match>
    uint32_t FindLast(Match match) const
    {
        for (uint32_t i = GetCount(); i >= 1; --i)
            if (const T* item = At(i); item && match(*item))
                return i;
        return 0;
    }
    // Removes and destroys the item of a 1-based slot.
    void RemoveAt(uint32_t index)
    {
        T* item = At(index);
        m_pList->RemoveItemsAt(1, index);
        delete item;
    }
    // Removes and destroys every item for which match is true; true when
    // one was.
    template <class Match>
    bool RemoveMatching(Match match)
    {
        if (!m_pList)
            return false;
        const uint32_t before = m_pList->GetCount();
        RemoveAndDeleteMatching<T>(*m_pList, match);
        return m_pList->GetCount() != before;
    }
    // Destroys every item, last to first, then the list itself.
    void Clear()
    {
        if (!m_pList)
            return;
        for (uint32_t i = m_pList->GetCount(); i >= 1; --i)
            delete At(i);
        delete m_pList;
        m_pList = nullptr;
    }

    // The count of slots and every slot.
    void Write(CKRReqBuffer& buffer) const
    {
        WriteSlottedList(buffer, GetCount(), [this](uint32_t i) { return At(i); },
                         [](const T& item, CKRReqBuffer& b) { item.WriteToReqBuffer(b); });
    }
    // Appends count stored slots behind a count already read (the list is
    // created first); an empty slot stays one when keepEmpty, else it is
    // left out. False for a count the bytes left cannot hold (nothing
    // changes) or an item that could not be read.
    bool Read(CKRReqBuffer& buffer, uint32_t count, bool keepEmpty)
    {
        return ReadSlots<T>(
            buffer, count,
            [this](uint32_t slots) {
                Create();
                m_pList->AdjustAllocation(slots, 0);
            },
            [](T& item, CKRReqBuffer& b) { return item.ReadFromReqBuffer(b); },
            [this, keepEmpty](T* item) { return item || keepEmpty ? Append(item) : true; });
    }

private:
    LList* m_pList = nullptr;  // owned T*; null until the first slot
};

}  // namespace records
