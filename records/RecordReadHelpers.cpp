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

uint32_t ReadU32(CKRReqBuffer& buffer)
{
    unsigned int v = 0;
    buffer.GetDetail(&v);
    return v;
}

int32_t ReadI32(CKRReqBuffer& buffer)
{
    int v = 0;
    buffer.GetDetail(&v);
    return v;
}

uint16_t ReadU16(CKRReqBuffer& buffer)
{
    unsigned short v = 0;
    buffer.GetDetail(&v);
    return v;
}

int16_t ReadI16(CKRReqBuffer& buffer)
{
    short v = 0;
    buffer.GetDetail(&v);
    return v;
}

uint8_t ReadU8(CKRReqBuffer& buffer)
{
    unsigned char v = 0;
    buffer.GetDetail(&v);
    return v;
}

double ReadDouble(CKRReqBuffer& buffer)
{
    double v = 0;
    buffer.GetDetail(&v);
    return v;
}

}  // namespace records
