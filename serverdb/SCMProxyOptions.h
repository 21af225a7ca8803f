// CSCMProxyOptions: the settings a proxy server keeps in its own database
// ("SCMPROXYOPTNS.SDB", SCMProxyServerDatabase.h): two 16-bit values and
// two bytes, which only the proxy server interprets. A new record holds 0
// in each.
#pragma once

#include <cstdint>

class CSCMProxyOptions
{
public:
    int16_t m_nValue1 = 0;  // first 16-bit setting
    int16_t m_nValue2 = 0;  // second 16-bit setting
    uint8_t m_nByte1 = 0;   // first byte setting
    uint8_t m_nByte2 = 0;   // second byte setting (stored before the first)
};
