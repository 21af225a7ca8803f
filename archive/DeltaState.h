// The state of a delta handle's method (_DeltaDiff_s). The encoder uses all
// of it; the decoder only the address cache and the code table. Private to
// the delta engine's sources.
#pragma once

#include "DeltaCodeTable.h"

#include <cstdint>
#include <vector>

// A growable section of the window encoding under construction. Its storage
// is kept from window to window.
struct DeltaSection
{
    std::vector<uint8_t> bytes;  // capacity, never shrunk
    size_t used = 0;             // bytes written in this window

    void Start(size_t expected)
    {
        used = 0;
        if (bytes.size() < expected)
            bytes.resize(expected);
    }
    uint8_t* Room(size_t n)  // at least n bytes at the fill position
    {
        if (used + n > bytes.size())
            bytes.resize((used + n) * 2);
        return bytes.data() + used;
    }
    void PutByte(uint8_t b) { *Room(1) = b, ++used; }
    void PutInt(uint32_t v);
    void PutBytes(const uint8_t* p, size_t n);
};

struct _DeltaDiff_s
{
    _DeltaCache_s cache;                   // address cache, emptied every window
    const _DeltaTable_s* table = nullptr;  // process-wide code table
    const _DeltaSize_s* size = nullptr;    // its size description
    const _DeltaIndex_s* index = nullptr;  // its reverse index

    const uint8_t* src = nullptr;  // current source segment
    uint32_t srcLen = 0;
    const uint8_t* tgt = nullptr;  // window being encoded
    uint32_t tgtLen = 0;

    DeltaSection data, inst, addr;  // the three sections

    // The one instruction waiting to be emitted (DELTA_NOOP: none).
    uint8_t pendType = DELTA_NOOP;
    const uint8_t* pendBytes = nullptr;  // ADD: its bytes
    uint32_t pendSize = 0;
    int pendMode = 0;          // COPY: address mode
    uint32_t pendValue = 0;    // COPY: value stored for the address

    // Chain links: one per source byte and one per target byte, each naming
    // (as index + 1, 0 for none) the next link of its ring. A link index
    // below srcLen is a source position, above it srcLen + target position.
    std::vector<uint32_t> srcLinks, tgtLinks;
    bool srcLinksMade = false;       // source links exist under this discipline
    std::vector<uint32_t> hash;      // ring heads (newest link index + 1, 0 empty)
    uint32_t mask = 0;               // hash.size() - 1
    int flags = 0;                   // DELTA_SRC_INDEXED, DELTA_SRC_PREFIX
    std::vector<uint32_t> longIndex; // source positions + 1 by hash of the long string there, 0 none
    int longBits = 0;                // log2 of the number of hash values
    bool longIndexMade = false;      // longIndex describes this window's source
    uint32_t longNext = 0;           // target positions below it were looked at in vain

    uint64_t chainVisits = 0;    // candidates visited since the handle was opened
    uint64_t bytesCompared = 0;  // bytes the match search compared since then
};

// The most candidates the match search visits for one position. A ring
// holds every indexed position with the same hash, so on data with few
// distinct 4-byte strings (binary digits, DNA letters, long runs of similar
// lines) it grows with the input; bounding the visits keeps the encoder's
// work linear in its input. Ordinary data meets far fewer per position, and
// there the walk and its result are those of an unbounded one. Where the
// bound cuts a walk short, the encoder also looks the position up among the
// source's long strings, which tell positions apart where 4 bytes do not.
constexpr uint32_t DELTA_MAX_CHAIN_VISITS = 64;

// A bound on the bytes the match search compares per byte it folds (the
// work counted in bytesCompared): a ring walk compares at most its visits
// times the match it finds (plus 4) backwards and as much forwards; the
// continuation of the last COPY, the long-string lookup (8 positions, 4
// candidates each) and the backward extension compare at most 34 times the
// bytes the fold then steps over, plus a few bytes each. The encoder's work
// stays linear in its input by this bound; tests and the fuzz target check it.
constexpr uint64_t DELTA_MAX_COMPARED_PER_BYTE = 12 * DELTA_MAX_CHAIN_VISITS;

constexpr int DELTA_SRC_INDEXED = 0x1;  // the source is indexed from its start
constexpr int DELTA_SRC_PREFIX = 0x2;   // the source equals a long target prefix
