/*
 * Builds the instruction code table and its reverse index in one pass, so that a code number found
 * through the index names the same instruction in the table, and keeps the address cache that
 * shortens COPY addresses. The default pair is built on first use and shared from then on. A cache
 * belongs to its caller, who initialises it and resets it for each window. Encoder and decoder
 * must record the same addresses in the same order, because a stored mode and value only have
 * meaning against equal cache contents.
 */
#include "DeltaCodeTable.h"

#include "DeltaFormat.h"

#include <cstring>
#include <mutex>

const _DeltaTable_s* _DeltaTablePtr = nullptr;

namespace {

// With 4 near slots and 3 same blocks there are 9 modes, and these limits fill the table exactly:
// 1 RUN, 18 ADD, 9 * 16 COPY, ADD+COPY pairs of 6 * 12 and 3 * 4, and 9 COPY+ADD pairs make 256.
// Raising a limit for a mode in use therefore makes deltaTblMake fail.
_DeltaSize_s MakeDefaultSize()
{
    _DeltaSize_s s{};
    s.addMax = 17;
    for (int m = 0; m < DELTA_MODE_SLOTS; ++m) {
        s.copyMax[m] = 18;
        s.addCopyAddMax[m] = 4;
        s.addCopyCopyMax[m] = m <= 5 ? 6 : 4;
        s.copyAddCopyMax[m] = 4;
        s.copyAddAddMax[m] = 1;
    }
    return s;
}

struct DefaultTable
{
    _DeltaTable_s table;
    _DeltaIndex_s index;
};

const DefaultTable& Default()
{
    // The pair is never deleted, so pointers to it stay valid until the process ends, static
    // destructors included.
    static DefaultTable* built = [] {
        auto* t = new DefaultTable;
        deltaTblMake(deltaDefaultSize(), DELTA_S_NEAR, DELTA_S_SAME, t->table, t->index);
        return t;
    }();
    return *built;
}

// Appends one code; false when the table is full.
bool AddCode(_DeltaTable_s& table, int& next, _DeltaCode_s code)
{
    if (next > 255)
        return false;
    table.code[next++] = code;
    return true;
}

}  // namespace

const _DeltaSize_s& deltaDefaultSize()
{
    static const _DeltaSize_s size = MakeDefaultSize();
    return size;
}

int deltaTblMake(const _DeltaSize_s& size, int s_near, int s_same, _DeltaTable_s& table, _DeltaIndex_s& index)
{
    const int modes = s_near + s_same + 2;
    if (s_near < 0 || s_same < 0 || modes > DELTA_MODE_SLOTS || size.addMax > DELTA_MAX_ADD_SIZE)
        return -1;
    // Zero is DELTA_NOOP, so entries that no instruction claims stay no-ops.
    std::memset(&table, 0, sizeof table);
    std::memset(&index, 0xFF, sizeof index);  // every entry -1
    table.s_near = uint8_t(s_near);
    table.s_same = uint8_t(s_same);

    int next = 0;
    index.run = int16_t(next);
    AddCode(table, next, {DELTA_RUN, 0, 0, DELTA_NOOP, 0, 0});

    for (int n = 0; n <= size.addMax; ++n) {
        index.add[n] = int16_t(next);
        if (!AddCode(table, next, {DELTA_ADD, uint8_t(n), 0, DELTA_NOOP, 0, 0}))
            return -1;
    }
    for (int m = 0; m < modes; ++m) {
        if (size.copyMax[m] > DELTA_MAX_COPY_SIZE)
            return -1;
        // Sizes run 0, 4, 5 and up. A COPY of 1 to 3 bytes keeps index -1 and has to use the size
        // 0 code, with its size written after it.
        for (int s = 0; s <= size.copyMax[m]; s = s == 0 ? 4 : s + 1) {
            index.copy[m][s] = int16_t(next);
            if (!AddCode(table, next, {DELTA_COPY, uint8_t(s), uint8_t(m), DELTA_NOOP, 0, 0}))
                return -1;
        }
    }
    for (int m = 0; m < modes; ++m) {
        if (size.addCopyAddMax[m] > DELTA_MAX_PAIR_SIZE || size.addCopyCopyMax[m] > DELTA_MAX_PAIR_SIZE)
            return -1;
        for (int a = 1; a <= size.addCopyAddMax[m]; ++a)
            for (int c = 4; c <= size.addCopyCopyMax[m]; ++c) {
                index.addCopy[m][a][c] = int16_t(next);
                if (!AddCode(table, next, {DELTA_ADD, uint8_t(a), 0, DELTA_COPY, uint8_t(c), uint8_t(m)}))
                    return -1;
            }
    }
    for (int m = 0; m < modes; ++m) {
        if (size.copyAddCopyMax[m] > DELTA_MAX_PAIR_SIZE || size.copyAddAddMax[m] > DELTA_MAX_PAIR_SIZE)
            return -1;
        for (int c = 4; c <= size.copyAddCopyMax[m]; ++c)
            for (int a = 1; a <= size.copyAddAddMax[m]; ++a) {
                index.copyAdd[m][c][a] = int16_t(next);
                if (!AddCode(table, next, {DELTA_COPY, uint8_t(c), uint8_t(m), DELTA_ADD, uint8_t(a), 0}))
                    return -1;
            }
    }
    return 0;
}

const _DeltaTable_s* _deltaTblInit()
{
    static std::once_flag once;
    std::call_once(once, [] { _DeltaTablePtr = &Default().table; });
    return _DeltaTablePtr;
}

const _DeltaIndex_s* _deltaIdxInit()
{
    _deltaTblInit();
    return &Default().index;
}

void cacheAreaInit(_DeltaCache_s& cache, int s_near, int s_same)
{
    cache.s_near = s_near;
    cache.s_same = s_same;
    cacheAreaReset(cache);
}

void cacheAreaReset(_DeltaCache_s& cache)
{
    cache.nextNear = 0;
    std::memset(cache.near, 0, sizeof(uint32_t) * size_t(cache.s_near));
    std::memset(cache.same, 0, sizeof(uint32_t) * size_t(cache.s_same) * 256);
}

namespace {

// Bytes a stored address value takes, in the steps the mode choice uses.
int AddrValueSize(uint32_t v)
{
    return v <= 127 ? 1 : v <= 16383 ? 2 : v <= 2097151 ? 3 : 4;
}

// The near slots form a ring that overwrites its oldest entry, while a same slot is overwritten by
// any address with the same remainder.
void CacheUpdate(_DeltaCache_s& cache, uint32_t a)
{
    if (cache.s_near > 0) {
        cache.near[cache.nextNear] = a;
        cache.nextNear = (cache.nextNear + 1) % cache.s_near;
    }
    if (cache.s_same > 0)
        cache.same[a % uint32_t(cache.s_same * 256)] = a;
}

}  // namespace

// Mode 0 is the baseline, and a here or near mode replaces it only when its value takes fewer
// bytes; a one-byte value ends the search. For a = 1000 and here = 1050, mode 1 wins with value
// 50.
void cacheAreaSetAddr(_DeltaCache_s& cache, uint32_t a, uint32_t here, int& mode, uint32_t& value)
{
    mode = 0;
    value = a;
    if (a > 127) {
        int best = AddrValueSize(a);
        bool done = false;
        if (a <= here && AddrValueSize(here - a) < best) {
            mode = 1;
            value = here - a;
            best = AddrValueSize(value);
            done = best == 1;
        }
        for (int i = 0; i < cache.s_near && !done; ++i) {
            if (a >= cache.near[i] && AddrValueSize(a - cache.near[i]) < best) {
                mode = 2 + i;
                value = a - cache.near[i];
                best = AddrValueSize(value);
                done = best == 1;
            }
        }
        if (!done && cache.s_same > 0) {
            uint32_t slot = a % uint32_t(cache.s_same * 256);
            // A hit costs one byte, and the best so far takes at least two. An empty slot holds 0,
            // which cannot equal an address above 127. With the default counts, address 300 lies
            // in block 1 and gives mode 7, value 44.
            if (cache.same[slot] == a) {
                mode = 2 + cache.s_near + int(slot / 256);
                value = slot % 256;
            }
        }
    }
    CacheUpdate(cache, a);
}

int64_t cacheAreaGetAddr(_DeltaCache_s& cache, const uint8_t*& pos, const uint8_t* end, uint32_t here, int mode)
{
    // 64 bits wide, so that a near slot plus a large value cannot wrap round and pass the check
    // against here.
    uint64_t a;
    uint32_t v;
    if (mode < 2 + cache.s_near) {
        if (!deltaGetInt(pos, end, v))
            return DELTA_ERR_MALFORMED;
        if (mode == 0)
            a = v;
        else if (mode == 1) {
            if (v > here)
                return DELTA_ERR_MALFORMED;
            a = here - v;
        } else
            a = uint64_t(cache.near[mode - 2]) + v;
    } else if (mode < 2 + cache.s_near + cache.s_same) {
        if (pos >= end)
            return DELTA_ERR_MALFORMED;
        a = cache.same[(mode - 2 - cache.s_near) * 256 + *pos++];
    } else {
        return DELTA_ERR_BAD_SAME_ADDR;
    }
    // This also rejects mode 1 with value 0, which would point at here itself. It comes before the
    // update, so a refused address never enters the cache.
    if (a >= here)
        return DELTA_ERR_MALFORMED;
    CacheUpdate(cache, uint32_t(a));
    return int64_t(a);
}
