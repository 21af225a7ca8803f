// The code-table codec: a code table's 1536-byte string form encoded as one
// window against the default table's string, preceded by s_near and s_same.
// Kept for completeness of the format; no operation of the system calls it.
#pragma once

#include "DeltaCodeTable.h"

#include <cstdint>

// Writes the 1536-byte string form of a table (first types, second types,
// first sizes, second sizes, first modes, second modes; 256 bytes each).
void deltaTblString(const _DeltaTable_s& table, uint8_t out[1536]);

// Encodes the table into output. Returns the bytes written, or -9105 when
// the encoder cannot be opened or the result does not fit the capacity.
int codeTableEncode(const _DeltaTable_s& table, uint8_t* output, uint32_t capacity);

// Decodes an encoded table into table. Returns 0, or -9106 when the input is
// shorter than 3 bytes or does not decode to exactly 1536 bytes.
int codeTableDecode(_DeltaTable_s& table, const uint8_t* input, uint32_t length);
