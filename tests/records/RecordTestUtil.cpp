/*
 * Moves bytes between plain vectors and request buffers, so tests can compare written forms and
 * feed in handmade or shortened ones. Both directions rest on the 11-byte header: BodyBytes skips
 * it, and LoadBody leaves the position just behind it.
 */
#include "RecordTestUtil.h"

#include <gtest/gtest.h>

namespace records_test {

Bytes BodyBytes(const CKRReqBuffer& buffer)
{
    const auto* data = static_cast<const uint8_t*>(buffer.GetBufferPtr());
    const uint32_t used = buffer.GetLength();
    // A buffer with no data, or with nothing behind the header, gives an empty result before any
    // pointer arithmetic.
    if (!data || used <= 11)
        return {};
    return Bytes(data + 11, data + used);
}

void LoadBody(CKRReqBuffer& buffer, const Bytes& body)
{
    buffer.ClearBuffer();
    if (!body.empty())
        buffer.AddDetail(body.data(), static_cast<unsigned int>(body.size()));
    buffer.m_nPosition = 11;
}

void PutU32(Bytes& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void PutU16(Bytes& out, uint16_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void PutU8(Bytes& out, uint8_t v)
{
    out.push_back(v);
}

void ForEachTruncation(const Bytes& body, const std::function<void(CKRReqBuffer&)>& read)
{
    // The full length is left out: a 25-byte body gives lengths 0 to 24, each read twice, from a
    // new buffer every time.
    for (size_t len = 0; len < body.size(); ++len) {
        const Bytes prefix(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(len));
        for (bool strict : {true, false}) {
            CKRReqBuffer buffer;
            LoadBody(buffer, prefix);
            buffer.m_bStrict = strict;
            try {
                read(buffer);
            } catch (int signal) {
                EXPECT_TRUE(strict) << "lenient read threw at length " << len;
                EXPECT_EQ(signal, 0);
            }
        }
    }
}

}  // namespace records_test
