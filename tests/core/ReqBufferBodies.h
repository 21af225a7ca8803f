// The body of a request buffer as bytes, for tests that compare stored
// forms with byte tables or feed damaged bodies to a reader.
#pragma once

#include "KRReqBuffer.h"

#include <vector>

using Bytes = std::vector<unsigned char>;

// The bytes behind the header.
inline Bytes Body(const CKRReqBuffer& buffer)
{
    const unsigned char* p = buffer.GetBufferPtr();
    return Bytes(p + CKRReqBuffer::kHeaderSize, p + buffer.GetLength());
}

// Appends body behind the header and sets the position for reading it.
inline void LoadBody(CKRReqBuffer& buffer, const Bytes& body)
{
    if (!body.empty())
        buffer.AddDetail(body.data(), static_cast<unsigned int>(body.size()));
    buffer.m_nPosition = CKRReqBuffer::kHeaderSize;
}
