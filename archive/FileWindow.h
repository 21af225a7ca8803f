// Source segment selection: before each window of a new file is encoded,
// the delta writer asks matchWindow where in the base that window's source
// segment should lie. The base is described once by one cheap signature per
// 1024-byte block; each window is described the same way and placed where
// the two rows agree best. Any answer gives a valid delta; it only decides
// how small the delta is.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

class CKRFile;

constexpr uint32_t SCM_WINDOW_BLOCK_SIZE = 1024;
constexpr uint32_t SCM_WINDOW_SEGMENT_SIZE = 0x20000;

// The most candidate positions one window's full search compares. Where
// signatures tell blocks apart, a far candidate is given up after a few
// pairs (its partial distance already exceeds the best), or at once on its
// row sum; where all blocks look alike (text of one kind, random data),
// candidates cost up to a whole row each, and without a bound the search
// would cost base size x new file size. 4096 candidates cover 4 MB of base
// around the window's own offset; a window whose content moved further away
// is encoded against the best segment found within them.
constexpr uint32_t SCM_WINDOW_MAX_CANDIDATES = 4096;

constexpr int WININFO_WHOLE_BASE = 0x1;  // the base fits in one segment
constexpr int WININFO_NO_SIGS = 0x2;     // block size below 3: no signatures

// Source-selection data of one base, made once per delta file.
struct winInfo
{
    int flags = 0;
    uint32_t baseLength = 0;
    uint32_t blockSize = 0;
    uint32_t blocksPerSegment = 0;
    uint32_t segmentSize = 0;
    uint32_t count = 0;           // signatures of whole base blocks
    std::vector<uint32_t> sigs;   // count base signatures, then room for 2 x blocksPerSegment
    std::vector<uint64_t> sums;   // sums[i]: sum of the first i base signatures
    int64_t remembered = -1;      // block index where the next window is expected; -1 none
    double bestDistance = 1.0;    // best distance found for the previous window
    uint64_t signaturePairs = 0; // signature pairs compared since the data was made
};

// Reads up to n bytes of the base at its current position: the count read,
// 0 at its end, negative on failure.
using WinReadFn = std::function<int64_t(uint8_t* buffer, uint32_t n)>;

// Makes the data of a base of the given length whose bytes are read from
// its start through read. Returns null when the length is negative or a
// read fails. The caller frees it with freeFileWindow.
winInfo* createFileWindowFrom(int64_t baseLength, const WinReadFn& read, uint32_t blockSize, uint32_t segmentSize);

// Makes the data of an open, seekable base file; the base is left at its
// start. Null when it cannot be rewound or a read fails.
winInfo* createFileWindow(CKRFile& base, uint32_t blockSize, uint32_t segmentSize);

// Chooses the source segment for the window of `length` bytes at `offset`
// of the new file. Returns the segment's offset in the base and its length
// in *segmentLength, or -9111 without data. A candidate position's row of n
// signatures lies wholly inside the base (positions 0 to count - n): a row
// running on into the window's own signatures would match itself.
int64_t matchWindow(winInfo* info, const uint8_t* window, uint32_t length, uint32_t offset,
                    uint32_t* segmentLength);

// Signature of a block: the 32-bit sum of a 15-bit hash of every three
// consecutive bytes that are followed by at least one more byte.
uint32_t calcWindowSig(const uint8_t* bytes, uint32_t count);

// Distance of two rows of signatures: sum |a - b| / (sum a + sum b), 0 when
// both sums are 0.
double calcWindowDistance(const uint32_t* a, const uint32_t* b, uint32_t count);

void freeFileWindow(winInfo* info);
