// What a record or list writes, as a ByteImage, and a string's bytes as
// std::string: the two helpers every stored-form test compares with.
#pragma once

#include "ByteImage.h"

#include "KRReqBuffer.h"
#include "KRString.h"

#include <string>

inline std::string Text(const CKRString& s)
{
    return std::string(s.GetSafeStringPtr(), s.GetLength());
}

// The body item writes: its WriteMembersToReqBuffer where it has one, else
// its WriteToReqBuffer.
template <class T>
ByteImage Written(const T& item)
{
    CKRReqBuffer buffer;
    if constexpr (requires { item.WriteMembersToReqBuffer(buffer); })
        item.WriteMembersToReqBuffer(buffer);
    else
        item.WriteToReqBuffer(buffer);
    return ByteImage::BodyOf(buffer);
}
