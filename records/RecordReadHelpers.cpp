#include "RecordReadHelpers.h"

namespace records {

namespace {

// One typed read; the value stays 0 when the buffer runs short.
template <class T>
T ReadAs(CKRReqBuffer& buffer)
{
    T v = 0;
    buffer.GetDetail(&v);
    return v;
}

}  // namespace

uint32_t ReadU32(CKRReqBuffer& buffer) { return ReadAs<unsigned int>(buffer); }
int32_t ReadI32(CKRReqBuffer& buffer) { return ReadAs<int>(buffer); }
uint16_t ReadU16(CKRReqBuffer& buffer) { return ReadAs<unsigned short>(buffer); }
int16_t ReadI16(CKRReqBuffer& buffer) { return ReadAs<short>(buffer); }
uint8_t ReadU8(CKRReqBuffer& buffer) { return ReadAs<unsigned char>(buffer); }
double ReadDouble(CKRReqBuffer& buffer) { return ReadAs<double>(buffer); }

}  // namespace records
