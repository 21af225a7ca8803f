// The instruction code table of the window encoding, its reverse index for
// the encoder, the size description that both are built from, and the
// address cache. The process-wide default table equals the default code
// table of RFC 3284 (section 5.6); it is built once, on first use, by
// _deltaTblInit. Used by the window encoder and decoder.
#pragma once

#include <cstdint>

// Instruction types.
enum : uint8_t { DELTA_NOOP = 0, DELTA_ADD = 1, DELTA_RUN = 2, DELTA_COPY = 3 };

constexpr int DELTA_S_NEAR = 4;          // near slots of the default cache
constexpr int DELTA_S_SAME = 3;          // same blocks of the default cache
constexpr int DELTA_MODE_SLOTS = 16;     // per-mode slots of a size description
constexpr int DELTA_MAX_ADD_SIZE = 17;   // largest own-code ADD size the index covers
constexpr int DELTA_MAX_COPY_SIZE = 18;  // largest own-code COPY size the index covers
constexpr int DELTA_MAX_PAIR_SIZE = 18;  // largest size of either half of a double code

// One code: first and second instruction (type, size, mode); size 0 means the
// size follows the code in the instruction section.
struct _DeltaCode_s
{
    uint8_t type1, size1, mode1;
    uint8_t type2, size2, mode2;
};

struct _DeltaTable_s
{
    uint8_t s_near;
    uint8_t s_same;
    _DeltaCode_s code[256];
};

// Limits from which a table is built: row 0 is one number, the other rows
// have one entry per address mode.
struct _DeltaSize_s
{
    uint8_t addMax;                            // row 0: largest ADD size with its own code
    uint8_t copyMax[DELTA_MODE_SLOTS];         // row 1: largest COPY size with its own code
    uint8_t addCopyAddMax[DELTA_MODE_SLOTS];   // row 2: ADD+COPY, largest ADD size
    uint8_t addCopyCopyMax[DELTA_MODE_SLOTS];  // row 3: ADD+COPY, largest COPY size
    uint8_t copyAddCopyMax[DELTA_MODE_SLOTS];  // row 4: COPY+ADD, largest COPY size
    uint8_t copyAddAddMax[DELTA_MODE_SLOTS];   // row 5: COPY+ADD, largest ADD size
};

// Reverse of a table: the code of each instruction or pair, -1 for none.
struct _DeltaIndex_s
{
    int16_t run;                                                               // RUN, size follows
    int16_t add[DELTA_MAX_ADD_SIZE + 1];                                       // by size (0: size follows)
    int16_t copy[DELTA_MODE_SLOTS][DELTA_MAX_COPY_SIZE + 1];                   // by mode, size
    int16_t addCopy[DELTA_MODE_SLOTS][DELTA_MAX_PAIR_SIZE + 1][DELTA_MAX_PAIR_SIZE + 1];  // mode, add, copy
    int16_t copyAdd[DELTA_MODE_SLOTS][DELTA_MAX_PAIR_SIZE + 1][DELTA_MAX_PAIR_SIZE + 1];  // mode, copy, add
};

// The size description of the default table.
const _DeltaSize_s& deltaDefaultSize();

// Builds a table and its index from a size description with s_near near
// slots and s_same same blocks. Returns 0, or -1 when the description asks
// for more than 256 codes or for sizes the index cannot hold.
int deltaTblMake(const _DeltaSize_s& size, int s_near, int s_same, _DeltaTable_s& table, _DeltaIndex_s& index);

// Builds the process-wide default table once (thread-safe) and returns it.
const _DeltaTable_s* _deltaTblInit();
const _DeltaIndex_s* _deltaIdxInit();
extern const _DeltaTable_s* _DeltaTablePtr;  // null until _deltaTblInit has run

// The address cache: s_near near slots filled in turn and s_same blocks of
// 256 slots indexed by address modulo (s_same * 256).
struct _DeltaCache_s
{
    int s_near = DELTA_S_NEAR;
    int s_same = DELTA_S_SAME;
    int nextNear = 0;
    uint32_t near[256];
    uint32_t same[256 * 256];
};

// Sets the slot counts (each at most 255) and empties the cache.
void cacheAreaInit(_DeltaCache_s& cache, int s_near, int s_same);
// Empties the cache (every slot 0), as at the start of every window.
void cacheAreaReset(_DeltaCache_s& cache);

// Encoder side: chooses the address mode for address a of the instruction at
// address `here`, gives the value to store, and records a in the cache.
// Modes below 2 + s_near store the value as an integer, the others as one byte.
void cacheAreaSetAddr(_DeltaCache_s& cache, uint32_t a, uint32_t here, int& mode, uint32_t& value);

// Decoder side: reads the address of the given mode from [pos, end) of the
// address section and records it in the cache. Returns the address (0 or
// more), -9107 for a mode the cache does not have, or -9112 when the section
// ends early or the value does not lie below `here`.
int64_t cacheAreaGetAddr(_DeltaCache_s& cache, const uint8_t*& pos, const uint8_t* end, uint32_t here, int mode);
