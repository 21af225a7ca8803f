// Helpers for the records and lists whose own form is written by
// WriteToReqBuffer and read by ReadFromReqBuffer (changelist events, commit
// results and their lists; the history event list): copies through that
// form, the counted list reader for lists whose items can tell that their
// nested form is damaged, and the reader of a list nested in a record
// (rules and actions of triggers, filters and reports).
#pragma once

#include "OwnedListForm.h"
#include "SCMRecordPattern.h"

#include "KRReqBuffer.h"

#include <cstdint>
#include <new>

namespace SCMRecord
{

// Makes target read what source writes; nothing when both are one object.
template <class T, class U>
void CopyByForm(T& target, const U& source)
{
    if (static_cast<const void*>(&target) == static_cast<const void*>(&source))
        return;
    RoundTrip([&source](CKRReqBuffer& b) { source.WriteToReqBuffer(b); },
              [&target](CKRReqBuffer& b) { target.ReadFromReqBuffer(b); });
}

// Empties target (deleting its items), then fills it with a copy of source
// through the list form; nothing when both are one list.
template <class List>
void ReplaceByForm(List& target, const List& source)
{
    if (&target == &source)
        return;
    target.EmptyListAndDeleteContents();
    CopyByForm(target, source);
}

// A new default T filled by its CopyFrom(source); the caller owns it. Null
// only when no object can be made.
template <class T>
T* NewCopyOf(const T& source)
{
    T* copy = new (std::nothrow) T;
    if (copy != nullptr)
        copy->CopyFrom(source);
    return copy;
}

// The counted list reader for lists whose items can tell that their own
// nested form is damaged: as records::ReadCountedList, but
// read(item, buffer) returns false for such damage, and the read then
// stops with false. The damaged item is dropped, the items read before it
// stay in the list.
//
// Count -1 or a count that cannot fit (count x minItemBytes beyond the
// bytes left) gives false, any other negative count true with nothing read.
// Otherwise reserve(count), then count times: make(buffer) builds an item
// (null ends the read with false; a factory may read a type code first),
// read(item, buffer) fills it, add(item) takes it over when it returns true
// (a refused item is deleted).
template <class Reserve, class Make, class Read, class Add>
bool ReadCheckedList(CKRReqBuffer& buffer, uint32_t minItemBytes, Reserve&& reserve, Make&& make, Read&& read,
                     Add&& add)
{
    uint32_t count = 0;
    switch (records::ReadListCount(buffer, minItemBytes, count))
    {
    case records::ListCount::Absent:
    case records::ListCount::TooLarge:
        return false;
    case records::ListCount::Negative:
        return true;
    case records::ListCount::Records:
        break;
    }
    if (count > 0)
        reserve(count);
    for (uint32_t i = 0; i < count; ++i)
    {
        auto item = make(buffer);
        if (!item || !read(*item, buffer))
            return false;
        if (add(item.get()))
            item.release();
    }
    return true;
}

// Reads a list nested in a record whose count -1 (no list) is a valid
// stored form rather than damage: a stored -1 is consumed and gives true
// with nothing read; otherwise read(buffer) reads the whole list form and
// its answer (false for damage) is returned. A strict buffer too short for
// the count throws the int 0, as any read past the end does.
template <class Read>
bool ReadNestedList(CKRReqBuffer& buffer, Read&& read)
{
    const unsigned int start = buffer.m_nPosition;
    if (records::ReadI32(buffer) == -1)
        return true;
    buffer.m_nPosition = start;
    return read(buffer);
}

} // namespace SCMRecord
