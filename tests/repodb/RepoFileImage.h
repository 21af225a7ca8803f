// Whole repository database files built byte by byte for the tests: the
// version byte, the type letter, the 11-byte request-buffer header and a
// body written field by field with ByteImage.
#pragma once

#include "../scm/ByteImage.h"

#include <string>

namespace repotest {

inline std::string FileOf(unsigned char version, char letter, const ByteImage& body)
{
    std::string bytes{static_cast<char>(version), letter};
    const ByteImage header{0x67, 0, 0, 0, 0, 0, 0, 0x00, 0x04, 0, 0};
    bytes.append(header.Bytes().begin(), header.Bytes().end());
    bytes.append(body.Bytes().begin(), body.Bytes().end());
    return bytes;
}

}  // namespace repotest
