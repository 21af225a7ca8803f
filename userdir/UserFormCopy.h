// The copy step of the user records: one form written into a fresh request
// buffer and read back from its body, with the writer and the reader chosen
// by the caller (a user detail copies only the user-directory part of
// another user, a user base only its own form).
#pragma once

#include "KRReqBuffer.h"

namespace userdir
{

// write(buffer) into a fresh buffer, rewind to the body, read(buffer).
template <class Write, class Read>
void CopyThroughForm(Write&& write, Read&& read)
{
    CKRReqBuffer buffer(1024, 1024);
    write(buffer);
    buffer.m_nPosition = CKRReqBuffer::kHeaderSize;
    read(buffer);
}

} // namespace userdir
