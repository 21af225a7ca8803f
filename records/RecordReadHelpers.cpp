#include "RecordReadHelpers.h"

namespace records {

uint32_t RemainingBytes(const CKRReqBuffer& buffer)
{
    const uint32_t used = buffer.GetLength();
    return buffer.m_nPosition < used ? used - buffer.m_nPosition : 0;
}

bool CountFits(const CKRReqBuffer& buffer, uint32_t count, uint32_t minItemSize)
{
    return static_cast<uint64_t>(count) * minItemSize <= RemainingBytes(buffer);
}

void SignalDamagedCount(const CKRReqBuffer& buffer)
{
    if (buffer.m_bStrict)
        throw 0;
}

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
