// Choice: sums of signatures wrap as unsigned 32-bit values, as the stored
// deltas were made that way; only the segment choice depends on it.
#include "FileWindow.h"

#include "DeltaFormat.h"
#include "KRFile.h"
#include "VKFileStream.h"

#include <algorithm>
#include <new>

namespace {

constexpr double kGoodEnough = 0.01;  // stop searching below this distance
constexpr double kAcceptable = 0.1;   // use the found position up to this distance
constexpr double kNoBound = 2.0;      // above every distance: compare the whole row

// The distance of candidate c's row to the window's n signatures, given
// up as soon as it cannot come below `bound` (the answer is then some value
// at or above the bound). Where the two rows' sums stay below 2^32 nothing
// wraps: the sum of differences is at least the difference of the sums and
// only grows as pairs are added, so either is a floor of the final
// distance. Otherwise the row is compared whole, with the wrapping sums of
// calcWindowDistance. info.signaturePairs counts the pairs compared, and one
// for a candidate given up on its sums alone.
double Distance(winInfo& info, int64_t c, uint32_t n, uint64_t windowSum, double bound)
{
    const uint32_t* a = info.sigs.data() + c;
    const uint32_t* b = info.sigs.data() + info.count;
    const uint64_t rowSum = info.sums[size_t(c) + n] - info.sums[size_t(c)];
    const uint64_t total = rowSum + windowSum;
    if (total > UINT32_MAX) {
        info.signaturePairs += n;
        return calcWindowDistance(a, b, n);
    }
    if (total == 0) {
        info.signaturePairs += 1;
        return 0.0;
    }
    // The least sum of differences whose distance reaches the bound (none
    // above 1, which no distance exceeds).
    const double t = double(total);
    uint64_t limit = UINT64_MAX;
    if (bound <= 1.0) {
        limit = uint64_t(bound * t);
        while (limit > 0 && double(limit - 1) / t >= bound)
            --limit;
        while (double(limit) / t < bound)
            ++limit;
    }
    const uint64_t gap = rowSum > windowSum ? rowSum - windowSum : windowSum - rowSum;
    if (gap >= limit) {
        info.signaturePairs += 1;
        return double(gap) / t;
    }
    // Eight pairs at a time between the checks, so that the loop vectorises.
    uint64_t diff = 0;
    uint32_t i = 0;
    while (i < n && diff < limit) {
        const uint32_t stop = std::min(n, i + 8);
        for (; i < stop; ++i)
            diff += a[i] > b[i] ? a[i] - b[i] : b[i] - a[i];
    }
    info.signaturePairs += i;
    return double(diff) / t;
}

// Compares candidate c; a strictly smaller distance becomes the best.
void Compare(winInfo& info, int64_t c, uint32_t n, uint64_t windowSum)
{
    double d = Distance(info, c, n, windowSum, info.bestDistance);
    if (d < info.bestDistance) {
        info.bestDistance = d;
        info.remembered = c;
    }
}

// Places a segment of at least the segment size around a window of length w
// that would start at s in the base, inside the base.
int64_t PlaceSegment(const winInfo& info, int64_t s, uint32_t w, uint32_t* segmentLength)
{
    int64_t len = std::max<int64_t>(info.segmentSize, w);
    const int64_t baseLen = info.baseLength;
    if (s + len > baseLen)
        s = baseLen - len;
    else if (len > w)
        s -= (len - w) / 2;
    s = std::max<int64_t>(s, 0);
    if (s + len > baseLen)
        len = baseLen - s;
    *segmentLength = uint32_t(len);
    return s;
}

}  // namespace

uint32_t calcWindowSig(const uint8_t* x, uint32_t n)
{
    if (n <= 3)
        return 0;
    const uint32_t terms = n - 3;
    uint32_t sum = 0;
    for (uint32_t a = 0; a < terms; ++a)
        sum += ((uint32_t(x[a]) << 10) ^ (uint32_t(x[a + 1]) << 5) ^ x[a + 2]) & 0x7FFF;
    return sum;
}

double calcWindowDistance(const uint32_t* a, const uint32_t* b, uint32_t count)
{
    uint32_t diff = 0, sumA = 0, sumB = 0;
    for (uint32_t i = 0; i < count; ++i) {
        diff += a[i] > b[i] ? a[i] - b[i] : b[i] - a[i];
        sumA += a[i];
        sumB += b[i];
    }
    double total = double(sumA) + double(sumB);
    return total == 0.0 ? 0.0 : double(diff) / total;
}

winInfo* createFileWindowFrom(int64_t baseLength, const WinReadFn& read, uint32_t blockSize, uint32_t segmentSize)
{
    if (baseLength < 0 || baseLength > int64_t(UINT32_MAX) || blockSize == 0)
        return nullptr;
    auto* info = new (std::nothrow) winInfo;
    if (!info)
        return nullptr;
    info->baseLength = uint32_t(baseLength);
    info->blockSize = blockSize;
    info->segmentSize = segmentSize;
    info->blocksPerSegment = uint32_t((uint64_t(blockSize) + segmentSize - 1) / blockSize);
    if (baseLength <= int64_t(segmentSize)) {
        info->flags |= WININFO_WHOLE_BASE;
        return info;
    }
    if (blockSize < 3) {
        info->flags |= WININFO_NO_SIGS;
        return info;
    }
    try {
        const uint32_t count = uint32_t(baseLength / blockSize);
        info->sigs.assign(size_t(count) + 2 * size_t(info->blocksPerSegment), 0);
        std::vector<uint8_t> block(blockSize);
        uint32_t made = 0;
        while (made < count) {
            int64_t got = read(block.data(), blockSize);
            if (got < 0) {
                delete info;
                return nullptr;
            }
            if (got == 0)
                break;
            info->sigs[made++] = calcWindowSig(block.data(), uint32_t(got));
        }
        info->count = made;
        info->sums.assign(size_t(made) + 1, 0);
        for (uint32_t i = 0; i < made; ++i)
            info->sums[i + 1] = info->sums[i] + info->sigs[i];
    } catch (const std::bad_alloc&) {
        delete info;
        return nullptr;
    }
    return info;
}

winInfo* createFileWindow(CKRFile& base, uint32_t blockSize, uint32_t segmentSize)
{
    if (!base.SeekToBegin())
        return nullptr;
    winInfo* info = createFileWindowFrom(base.GetLength(), [&](uint8_t* buffer, uint32_t n) {
        return VKReadFull(base, buffer, n);
    }, blockSize, segmentSize);
    if (info && !base.SeekToBegin()) {
        freeFileWindow(info);
        return nullptr;
    }
    return info;
}

int64_t matchWindow(winInfo* info, const uint8_t* window, uint32_t w, uint32_t p, uint32_t* segmentLength)
{
    if (!info)
        return DELTA_ERR_NO_WINDOW_INFO;
    if ((info->flags & WININFO_WHOLE_BASE) || w >= info->baseLength) {
        *segmentLength = info->baseLength;
        return 0;
    }
    if (info->flags & WININFO_NO_SIGS)
        return PlaceSegment(*info, p, w, segmentLength);

    const uint32_t count = info->count;
    uint32_t n = w / info->blockSize;
    if (n == 0 || n >= count)
        return PlaceSegment(*info, p, w, segmentLength);
    n = std::min(n, 2 * info->blocksPerSegment);
    uint64_t windowSum = 0;
    for (uint32_t i = 0; i < n; ++i) {
        info->sigs[count + i] = calcWindowSig(window + size_t(i) * info->blockSize, info->blockSize);
        windowSum += info->sigs[count + i];
    }
    // Candidates run from 0 to last: each row lies inside the base.
    const int64_t last = int64_t(count) - n;

    bool found = false;
    if (info->bestDistance < kGoodEnough) {
        // Follow-on: the next window is most likely just after the last one,
        // so that position is compared first. Where all blocks look alike
        // (text of one kind, random data) every candidate around it is good
        // enough, and taking the first of them would shift each segment
        // against its window.
        const int64_t expected = info->remembered;
        const int64_t start = std::max<int64_t>(0, expected - int64_t(n / 8));
        const int64_t end = std::min<int64_t>(last + 1, start + int64_t(n / 4));
        info->remembered = -1;
        info->bestDistance = 1.0;
        const bool inRange = expected >= start && expected < end;
        if (inRange) {
            Compare(*info, expected, n, windowSum);
            found = info->bestDistance < kGoodEnough;
        }
        for (int64_t c = start; c < end && !found; ++c) {
            if (inRange && c == expected)
                continue;
            Compare(*info, c, n, windowSum);
            found = info->bestDistance < kGoodEnough;
        }
    }
    if (!found) {
        // Full search outwards from where the window lies in the new file,
        // over at most SCM_WINDOW_MAX_CANDIDATES candidates.
        const int64_t centre = std::min<int64_t>(last, p / info->blockSize);
        info->bestDistance = Distance(*info, centre, n, windowSum, kNoBound);
        info->remembered = centre;
        int64_t lower = centre - 1, upper = centre + 1;
        uint32_t compared = 1;
        while ((lower > 0 || upper <= last) && compared < SCM_WINDOW_MAX_CANDIDATES) {
            if (info->bestDistance < kGoodEnough)
                break;
            if (lower >= 0) {
                Compare(*info, lower--, n, windowSum);
                ++compared;
            }
            if (upper <= last && compared < SCM_WINDOW_MAX_CANDIDATES) {
                Compare(*info, upper++, n, windowSum);
                ++compared;
            }
        }
    }
    int64_t start = p;
    if (info->bestDistance <= kAcceptable) {
        start = info->remembered * int64_t(info->blockSize);
        info->remembered += n;
    }
    return PlaceSegment(*info, start, w, segmentLength);
}

void freeFileWindow(winInfo* info)
{
    delete info;
}
