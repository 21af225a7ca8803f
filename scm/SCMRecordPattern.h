// The shape that every record and list of the version-control layer shares,
// written once: copies of a record through a request buffer, the counted
// list form (i32 count, -1 for no list, then the items), and the comparison
// cascade of the sorted record lists. Each record family supplies only its
// members, its keys and its add rule; the helpers here do the rest.
//
// Choices made here:
// - Clone and CopyFrom go through a request buffer, so that a copy can never
//   miss a member that the writer knows.
// - A list writer counts the records it can fetch before it writes the
//   count, so the count always matches the records that follow.
// - A list reader refuses a count that cannot fit in the bytes left (each
//   record needs at least its smallest form) before it reserves or loops,
//   and stops with false when the factory cannot build a record for the
//   type code it read; it never reports success with the stream out of step.
#pragma once

#include "KRReqBuffer.h"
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
// for an empty list. New records (id all ones) are passed over, so that they never make
// the next id wrap to 0.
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

// The count of an absent list: i32 -1. Returns true.
inline bool WriteAbsentList(CKRReqBuffer& buffer)
{
    buffer += static_cast<int>(-1);
    return true;
}

// Writes the counted form of the records fetch(1..count) yields:
// the number of records fetched (i32), then write(record, buffer) for each.
// A fetch that yields null is left out and makes the result false.
template <class Fetch, class Write>
bool WriteCountedList(CKRReqBuffer& buffer, unsigned int count, Fetch&& fetch, Write&& write)
{
    int32_t present = 0;
    for (unsigned int i = 1; i <= count; ++i)
        present += fetch(i) != nullptr ? 1 : 0;
    buffer += static_cast<int>(present);
    for (unsigned int i = 1; i <= count; ++i)
        if (auto* record = fetch(i))
            write(*record, buffer);
    return present == static_cast<int32_t>(count);
}

// What a stored list count says.
enum class ListCount
{
    Absent,    // -1: no list
    Negative,  // another negative number: no records
    TooLarge,  // more records than the bytes left can hold: damage
    Records    // 0 or more records that can fit
};

// Reads an i32 count and checks it against the bytes left, each record
// taking at least minRecordBytes. A strict buffer throws the int 0 for a
// count that cannot fit, as it does for any read past the end.
inline ListCount ReadListCount(CKRReqBuffer& buffer, uint32_t minRecordBytes, uint32_t& count)
{
    int32_t stored = 0;
    buffer.GetDetail(&stored);
    count = 0;
    if (stored == -1)
        return ListCount::Absent;
    if (stored < 0)
        return ListCount::Negative;
    if (!buffer.CheckCountFits(static_cast<uint64_t>(stored), minRecordBytes))
        return ListCount::TooLarge;
    count = static_cast<uint32_t>(stored);
    return ListCount::Records;
}

// Reads count records: make(buffer) builds a default record (a factory may
// read a type code first and yield null for a code it does not know, which
// ends the read with false), read(record, buffer) fills it and add(record)
// offers it to the list, which takes ownership when it returns true; a
// refused record is deleted. A record is owned here while it is being read,
// so nothing leaks when a strict buffer throws.
template <class Make, class Read, class Add>
bool ReadRecords(CKRReqBuffer& buffer, uint32_t count, Make&& make, Read&& read, Add&& add)
{
    for (uint32_t i = 0; i < count; ++i)
    {
        auto record = make(buffer);
        if (!record)
            return false;
        read(*record, buffer);
        if (add(record.get()))
            record.release();
    }
    return true;
}

// The usual list reader: count -1 or an impossible count gives false, any
// other negative count true with nothing read; otherwise reserve(count) and
// the records. A list that empties itself first does so before calling.
template <class Reserve, class Make, class Read, class Add>
bool ReadCountedList(CKRReqBuffer& buffer, uint32_t minRecordBytes, Reserve&& reserve, Make&& make, Read&& read, Add&& add)
{
    uint32_t count = 0;
    switch (ReadListCount(buffer, minRecordBytes, count))
    {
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
