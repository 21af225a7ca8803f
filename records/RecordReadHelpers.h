// Small read helpers shared by the record readers of this folder: the typed
// reads of the request buffer behind one narrow interface, and copies
// through the stored form. A stored count is checked against the bytes
// that remain with CKRReqBuffer::CheckCountFits.
#pragma once

#include <cstdint>

#include "KRReqBuffer.h"

namespace records {

// Fixed-width reads in the buffer's little-endian encoding; a short buffer
// yields 0 (or throws when strict), as every read of the buffer does.
uint32_t ReadU32(CKRReqBuffer& buffer);
int32_t ReadI32(CKRReqBuffer& buffer);
uint16_t ReadU16(CKRReqBuffer& buffer);
int16_t ReadI16(CKRReqBuffer& buffer);
uint8_t ReadU8(CKRReqBuffer& buffer);
double ReadDouble(CKRReqBuffer& buffer);

// Copies source into target by writing it into a fresh buffer and reading
// it back, so a copy holds exactly what the stored form carries.
template <class T>
void CopyThroughBuffer(const T& source, T& target)
{
    CKRReqBuffer buffer;
    source.WriteMembersToReqBuffer(buffer);
    buffer.m_nPosition = CKRReqBuffer::kHeaderSize;
    target.ReadMembersFromReqBuffer(buffer);
}

// The same for the lists whose stored form is written by WriteToReqBuffer
// and read by ReadFromReqBuffer.
template <class T>
void CopyListThroughBuffer(const T& source, T& target)
{
    CKRReqBuffer buffer;
    source.WriteToReqBuffer(buffer);
    buffer.m_nPosition = CKRReqBuffer::kHeaderSize;
    target.ReadFromReqBuffer(buffer);
}

// A new copy of source through its stored form; the caller owns it.
template <class T>
T* CloneThroughBuffer(const T& source)
{
    auto* copy = new T;
    CopyThroughBuffer(source, *copy);
    return copy;
}

}  // namespace records
