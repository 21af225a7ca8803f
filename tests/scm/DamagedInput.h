// Feeds damaged copies of a stored form to a reader: every truncation, and
// every single byte with its bits flipped, each through a lenient and a
// strict buffer. The reader may fail, read short or throw the int 0 that a
// strict buffer uses for damage; under the sanitizers it must do nothing
// worse.
#pragma once

#include "ByteImage.h"

#include <cstdint>
#include <vector>

// read(buffer) reads one stored form from buffer into a fresh object.
template <class Read>
void ReadDamaged(const ByteImage& image, Read&& read)
{
    for (bool strict : {false, true})
    {
        CKRReqBuffer buffer;
        image.FillBuffer(buffer);
        buffer.m_bStrict = strict;
        try
        {
            read(buffer);
        }
        catch (int)
        {
        }
    }
}

template <class Read>
void ReadEveryTruncation(const ByteImage& image, Read&& read)
{
    for (size_t n = 0; n < image.size(); ++n)
        ReadDamaged(image.Prefix(n), read);
}

template <class Read>
void ReadEveryFlippedByte(const ByteImage& image, Read&& read)
{
    const std::vector<uint8_t>& bytes = image.Bytes();
    for (size_t at = 0; at < bytes.size(); ++at)
        for (uint8_t mask : {uint8_t(0xFF), uint8_t(0x80)})
        {
            ByteImage flipped;
            for (size_t i = 0; i < bytes.size(); ++i)
                flipped.u8(i == at ? static_cast<uint8_t>(bytes[i] ^ mask) : bytes[i]);
            ReadDamaged(flipped, read);
        }
}
