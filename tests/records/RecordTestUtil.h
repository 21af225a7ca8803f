// Helpers of the record tests: the body bytes of a request buffer, a
// buffer built from body bytes, and a loop that reads every truncation of
// a serialised form.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "KRReqBuffer.h"

namespace records_test {

using Bytes = std::vector<uint8_t>;

// The bytes behind the 11-byte header, up to the used length.
Bytes BodyBytes(const CKRReqBuffer& buffer);

// Fills buffer with the given body behind a fresh header, ready to read.
void LoadBody(CKRReqBuffer& buffer, const Bytes& body);

// Little-endian encodings for building expected byte images.
void PutU32(Bytes& out, uint32_t v);
void PutU16(Bytes& out, uint16_t v);
void PutU8(Bytes& out, uint8_t v);

// Calls read on a buffer holding each proper prefix of body (lengths 0 to
// size - 1), once strict and once lenient. A strict read may throw the
// int 0; any other exception fails the test. read returns nothing; the
// caller's object is built fresh inside read.
void ForEachTruncation(const Bytes& body, const std::function<void(CKRReqBuffer&)>& read);

}  // namespace records_test
