// Helpers shared by the owning pointer lists of the history and repository
// tree records (events, versions, check-outs, files, repositories): the
// checked 1-based fetch, deleting every element, appending, the name lookup
// of the sorted name lists (a scan, or a binary search from 11 entries on)
// and the counted form with a case-sensitive byte after the count that the
// file and repository lists share.
#pragma once

#include "OwnedListForm.h"
#include "SCMRecordPattern.h"

#include "KRReqBuffer.h"
#include "KRString.h"
#include "LArray.h"

#include <cstdint>
#include <utility>

namespace SCMOwnedList
{

// Sorted name lists search by halves from this many entries on.
inline constexpr unsigned int kBinarySearchThreshold = 11;

// The order of two names of the file and repository lists: -1, 0 or 1,
// byte for byte when caseSensitive, else ignoring case.
inline int CompareNames(const CKRString& a, const CKRString& b, uint8_t caseSensitive)
{
    const int r = a.Compare(b, caseSensitive == 0);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

// The element at a 1-based index; null for 0 and beyond the count.
template <class T>
T* At(const LList& list, unsigned int index)
{
    if (index == 0 || index > list.GetCount())
        return nullptr;
    return records::ItemAt<T>(list, index);
}

// Deletes every element and removes every slot.
template <class T>
void DeleteAll(LList& list)
{
    records::DeleteAllItems<T>(list);
}

// Appends item after the last element; false for null or a refused insert.
template <class T>
bool Append(LList& list, T* item)
{
    return item != nullptr && records::AppendItem(list, item);
}

// The 1-based index of the entry whose name compares equal to the key, 0
// when none. compare(i) gives the order of entry i against the key (-1, 0,
// 1, or 2 for an empty slot). With binary set and 11 or more entries the
// search goes by halves: low 0, high count + 1, probe in the middle; an
// entry after the key moves high, one before it moves low.
template <class CompareAt>
unsigned int FindIndexOfName(unsigned int count, bool binary, CompareAt&& compare)
{
    if (binary && count >= kBinarySearchThreshold)
    {
        unsigned int low = 0, high = count + 1;
        while (high - low > 1)
        {
            const unsigned int probe = low + (high - low) / 2;
            const int r = compare(probe);
            if (r == 0)
                return probe;
            if (r == 2)
                return 0;
            if (r > 0)
                high = probe;
            else
                low = probe;
        }
        return 0;
    }
    for (unsigned int i = 1; i <= count; ++i)
        if (compare(i) == 0)
            return i;
    return 0;
}

// The counted form with a case byte: the number of elements fetched (i32),
// the case-sensitive byte, then write(element, buffer) for each. A slot
// without an element is left out and makes the result false.
template <class T, class Write>
bool WriteWithCaseByte(const LList& list, uint8_t caseSensitive, CKRReqBuffer& buffer, Write&& write)
{
    return records::WriteCountedList(
        buffer, list.GetCount(), [&list](unsigned int i) { return At<T>(list, i); }, std::forward<Write>(write),
        [caseSensitive](CKRReqBuffer& b) { b += static_cast<unsigned char>(caseSensitive != 0 ? 1 : 0); });
}

// Reads the count and, unless the list is absent, the case byte. The count
// is checked against the bytes left (minBytes per element) before anything
// is reserved: Absent and TooLarge mean false to the caller, Negative an
// empty list.
inline records::ListCount ReadCountWithCaseByte(CKRReqBuffer& buffer, uint32_t minBytes, uint8_t& caseSensitive,
                                                  uint32_t& count)
{
    int32_t stored = 0;
    buffer.GetDetail(&stored);
    count = 0;
    if (stored == -1)
        return records::ListCount::Absent;
    unsigned char byte = 0;
    buffer.GetDetail(&byte);
    caseSensitive = byte != 0 ? 1 : 0;
    return records::ClassifyListCount(buffer, stored, minBytes, count);
}

} // namespace SCMOwnedList
