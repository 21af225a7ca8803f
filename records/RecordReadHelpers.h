// Small read helpers shared by the record readers of this folder. They put
// the typed reads of the request buffer behind one narrow interface and
// give every list reader the same test of a stored count against the bytes
// that remain, so that no reader allocates or loops on a damaged count.
#pragma once

#include <cstdint>

#include "KRReqBuffer.h"

namespace records {

// Bytes between the buffer's read position and its used length; 0 when the
// position already lies at or beyond the end.
uint32_t RemainingBytes(const CKRReqBuffer& buffer);

// True when count items of at least minItemSize bytes each can still be in
// the buffer. The product is formed in 64 bits, so a huge count never wraps.
bool CountFits(const CKRReqBuffer& buffer, uint32_t count, uint32_t minItemSize);

// Treats an impossible stored count like a short buffer: a strict buffer
// throws the int 0 (its readers' signal for damage), a lenient one returns
// and the caller reports failure.
void SignalDamagedCount(const CKRReqBuffer& buffer);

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

// A new copy of source through its stored form; the caller owns it.
template <class T>
T* CloneThroughBuffer(const T& source)
{
    auto* copy = new T;
    CopyThroughBuffer(source, *copy);
    return copy;
}

}  // namespace records
