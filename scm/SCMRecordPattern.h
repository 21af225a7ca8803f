// The shape that every record and list of the version-control layer shares,
// written once: copies of a record through a request buffer, the names of
// the counted list form of the records layer, and the comparison cascade
// of the sorted record lists. Each record family supplies only its members,
// its keys and its add rule; the helpers here do the rest.
//
// Choices made here:
// - Clone and CopyFrom go through a request buffer, so that a copy can never
//   miss a member that the writer knows.
// - The counted list reader and writer are records::ReadCountedList and
//   records::WriteCountedList (OwnedListForm.h), named here as well.
#pragma once

#include "KRReqBuffer.h"
#include "OwnedListForm.h"
#include "RecordReadHelpers.h"

#include <cstdint>
#include <memory>
#include <new>
#include <utility>

namespace SCMRecord
{

// Offset of the first body byte, just behind the request-buffer header.
inline constexpr unsigned int kBodyStart = CKRReqBuffer::kHeaderSize;

// Writes with write(buffer) into a fresh buffer, rewinds it to the body and
// reads it back with read(buffer). A writer that knows the size it needs
// passes it as initialBytes (0: the buffer's default size).
template <class Write, class Read>
void RoundTrip(Write&& write, Read&& read, unsigned int initialBytes = 0)
{
    CKRReqBuffer buffer(initialBytes, 1024);
    write(buffer);
    buffer.m_nPosition = kBodyStart;
    read(buffer);
}

// Overwrites every member of target (record id and flags included) with
// those of source; nothing for self-copy.
template <class T>
void CopyMembers(T& target, const T& source)
{
    if (&target != &source)
        records::CopyThroughBuffer(source, target);
}

// A new default T (the caller owns it) holding a copy of every member of
// source; null only when no object can be made.
template <class T>
T* CloneMembers(const T& source)
{
    T* copy = new (std::nothrow) T;
    if (copy != nullptr)
        CopyMembers(*copy, source);
    return copy;
}

// The record id for the next record of a list that numbers its records:
// one more than the highest record id among fetch(1..count) (unsigned), 1
// for an empty list. New records (id all ones) are passed over, so that
// they never make the next id wrap to 0. When the highest id is the last
// below all ones the answer is all ones, the id of a new record: there is
// no next id, and the caller must refuse the record.
template <class Fetch>
uint32_t NextRecordIDAfterHighest(unsigned int count, Fetch&& fetch)
{
    uint32_t highest = 0;
    for (unsigned int i = 1; i <= count; ++i)
    {
        const auto* record = fetch(i);
        if (record != nullptr && !record->IsNewDBRecordID() && record->GetDBRecordID() > highest)
            highest = record->GetDBRecordID();
    }
    return highest + 1;
}

// The counted list form (i32 count, -1 for no list, then the records) is
// the one of the records layer; these names forward to it.
using records::ReadCountedList;
using records::WriteAbsentList;
using records::WriteCountedList;

// Turns a comparison result round: 1 becomes -1, any other non-zero 1.
inline int Reverse(int r)
{
    return r == 0 ? 0 : (r == 1 ? -1 : 1);
}

// The order of the sorted record lists: compareBy(primaryKey); on a tie the
// secondary key, or, when there is none, key 1 unless the primary key is
// already 1; a primary direction of 2 turns a non-zero result round.
template <class CompareBy>
int CompareByKeys(int primaryKey, int secondaryKey, short primaryDirection, CompareBy&& compareBy)
{
    int r = compareBy(primaryKey);
    if (r == 0)
    {
        if (secondaryKey != -1)
            r = compareBy(secondaryKey);
        else if (primaryKey != 1)
            r = compareBy(1);
    }
    return primaryDirection == 2 ? Reverse(r) : r;
}

} // namespace SCMRecord
