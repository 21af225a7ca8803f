// The counted list reader for lists whose items can tell that their own
// nested form is damaged (changelists, changelist events): as
// records::ReadCountedList, but read(item, buffer) returns false for such
// damage, and the read then stops with false. The damaged item is dropped,
// the items read before it stay in the list.
#pragma once

#include "OwnedListForm.h"

#include "KRReqBuffer.h"

#include <cstdint>

namespace SCMRecord
{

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

} // namespace SCMRecord
