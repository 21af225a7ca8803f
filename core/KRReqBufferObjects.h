// The request-buffer forms shared by the list data that read and write
// themselves (dropdown and list-box data): a null object is written as the
// count -1, and a reader can hand back a new object that it owns only when
// its reader succeeded.
#pragma once

#include "KRReqBuffer.h"

#include <memory>

// The form of object (its WriteToReqBuffer), or the count -1 for null.
template <class T>
bool WriteObjectOrNull(const T* object, CKRReqBuffer& buffer)
{
    if (object == nullptr) {
        buffer += -1;
        return true;
    }
    return object->WriteToReqBuffer(buffer);
}

// With a non-null out, a new T read from buffer, or null (and nothing
// owned) when its reader fails. The caller owns it.
template <class T>
bool ReadNewObject(CKRReqBuffer& buffer, T** out)
{
    if (out == nullptr)
        return false;
    auto object = std::make_unique<T>();
    if (!object->ReadFromReqBuffer(buffer)) {
        *out = nullptr;
        return false;
    }
    *out = object.release();
    return true;
}
