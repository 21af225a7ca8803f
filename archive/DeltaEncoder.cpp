// The window encoder: a greedy hash-chain matcher over 4-byte strings that
// emits COPY, ADD and RUN instructions and packs pairs of small ones into
// the double codes of the default code table. Before it searches, it tries
// the bytes where the last COPY goes on; where its bounded walk is cut
// short, it looks the position up among the source's 32-byte strings; and a
// match it takes reaches back over the literal bytes before it that agree.
#include "Delta.h"
#include "DeltaFormat.h"
#include "DeltaState.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

namespace {

constexpr uint32_t kMinMatch = 4;
constexpr uint32_t kMinRun = 16;
constexpr uint32_t kMinPrefix = 128;  // shortest common prefix taken as a whole COPY
constexpr uint32_t kPrefetchAhead = 8;  // positions between a ring head's fetch and its use
constexpr uint32_t kTrustedResume = 32;  // a continuation this long is taken without a search
constexpr uint32_t kLongString = 32;     // bytes hashed by the index of long source strings
constexpr uint32_t kLongWays = 4;        // positions kept per hash value in that index
constexpr uint32_t kLongStep = 8;        // distance of the source positions in that index

const Deltamethod_t kDeltaDiff = {"DeltaDiff", diffFiles, deltaEvent};

inline uint32_t Hash4(const uint8_t* p)
{
    return uint32_t(p[0]) * 35937u + uint32_t(p[1]) * 1089u + uint32_t(p[2]) * 33u + uint32_t(p[3]);
}

// The top `bits` bits of a hash of the kLongString bytes at p.
inline uint32_t HashLong(const uint8_t* p, int bits)
{
    uint64_t h = 0;
    for (uint32_t i = 0; i < kLongString; i += 8) {
        uint64_t x;
        std::memcpy(&x, p + i, 8);
        h = (h ^ x) * 0x9E3779B97F4A7C15ull;
    }
    return uint32_t(h >> (64 - bits));
}

// ---- emitting -------------------------------------------------------------

void PutAddress(_DeltaDiff_s& s, int mode, uint32_t value)
{
    if (mode < 2 + s.cache.s_near)
        s.addr.PutInt(value);
    else
        s.addr.PutByte(uint8_t(value));
}

void FlushPending(_DeltaDiff_s& s)
{
    const _DeltaIndex_s& ix = *s.index;
    if (s.pendType == DELTA_ADD) {
        if (s.pendSize <= s.size->addMax) {
            s.inst.PutByte(uint8_t(ix.add[s.pendSize]));
        } else {
            s.inst.PutByte(uint8_t(ix.add[0]));
            s.inst.PutInt(s.pendSize);
        }
        s.data.PutBytes(s.pendBytes, s.pendSize);
    } else if (s.pendType == DELTA_COPY) {
        if (s.pendSize <= s.size->copyMax[s.pendMode] && ix.copy[s.pendMode][s.pendSize] >= 0) {
            s.inst.PutByte(uint8_t(ix.copy[s.pendMode][s.pendSize]));
        } else {
            s.inst.PutByte(uint8_t(ix.copy[s.pendMode][0]));
            s.inst.PutInt(s.pendSize);
        }
        PutAddress(s, s.pendMode, s.pendValue);
    }
    s.pendType = DELTA_NOOP;
}

// deltaPutCopy: a COPY of n bytes from address a, for the instruction at here.
void deltaPutCopy(_DeltaDiff_s& s, uint32_t n, uint32_t a, uint32_t here)
{
    int mode;
    uint32_t value;
    cacheAreaSetAddr(s.cache, a, here, mode, value);
    const _DeltaSize_s& sz = *s.size;
    if (s.pendType == DELTA_ADD && s.pendSize <= sz.addCopyAddMax[mode] && n <= sz.addCopyCopyMax[mode]
        && s.index->addCopy[mode][s.pendSize][n] >= 0) {
        s.inst.PutByte(uint8_t(s.index->addCopy[mode][s.pendSize][n]));
        s.data.PutBytes(s.pendBytes, s.pendSize);
        PutAddress(s, mode, value);
        s.pendType = DELTA_NOOP;
        return;
    }
    FlushPending(s);
    s.pendType = DELTA_COPY;
    s.pendSize = n;
    s.pendMode = mode;
    s.pendValue = value;
}

// deltaPutAdd: an ADD of the n bytes at p.
void deltaPutAdd(_DeltaDiff_s& s, const uint8_t* p, uint32_t n)
{
    const _DeltaSize_s& sz = *s.size;
    if (s.pendType == DELTA_COPY && s.pendSize <= sz.copyAddCopyMax[s.pendMode]
        && n <= sz.copyAddAddMax[s.pendMode] && s.index->copyAdd[s.pendMode][s.pendSize][n] >= 0) {
        s.inst.PutByte(uint8_t(s.index->copyAdd[s.pendMode][s.pendSize][n]));
        PutAddress(s, s.pendMode, s.pendValue);
        s.data.PutBytes(p, n);
        s.pendType = DELTA_NOOP;
        return;
    }
    FlushPending(s);
    s.pendType = DELTA_ADD;
    s.pendBytes = p;
    s.pendSize = n;
}

// deltaPutRun: n copies of byte b.
void deltaPutRun(_DeltaDiff_s& s, uint8_t b, uint32_t n)
{
    FlushPending(s);
    s.inst.PutByte(uint8_t(s.index->run));
    s.inst.PutInt(n);
    s.data.PutByte(b);
}

// ---- chains ---------------------------------------------------------------

inline uint32_t& Link(_DeltaDiff_s& s, uint32_t u)
{
    return u < s.srcLen ? s.srcLinks[u] : s.tgtLinks[u - s.srcLen];
}

// Puts link u (whose 4 bytes start at p) into its ring as the newest.
inline void Insert(_DeltaDiff_s& s, uint32_t u, const uint8_t* p)
{
    uint32_t& head = s.hash[Hash4(p) & s.mask];
    if (head == 0) {
        Link(s, u) = u + 1;
    } else {
        uint32_t& newest = Link(s, head - 1);
        Link(s, u) = newest;  // names the oldest
        newest = u + 1;
    }
    head = u + 1;
}

// Whether the n bytes at a and b agree, compared from their ends (where a
// candidate that is going to fail mostly fails) eight bytes at a time.
inline bool SameBackwards(const uint8_t* a, const uint8_t* b, uint32_t n)
{
    while (n >= 8) {
        n -= 8;
        uint64_t x, y;
        std::memcpy(&x, a + n, 8);
        std::memcpy(&y, b + n, 8);
        if (x != y)
            return false;
    }
    while (n > 0) {
        --n;
        if (a[n] != b[n])
            return false;
    }
    return true;
}

// How many bytes from a and b agree, at most n, eight bytes at a time.
inline uint32_t Agreement(const uint8_t* a, const uint8_t* b, uint32_t n)
{
    uint32_t k = 0;
    while (n - k >= 8) {
        uint64_t x, y;
        std::memcpy(&x, a + k, 8);
        std::memcpy(&y, b + k, 8);
        if (x != y) {
            const uint64_t d = x ^ y;  // the first differing byte is the lowest in memory order
            return k + uint32_t(std::endian::native == std::endian::little ? std::countr_zero(d)
                                                                            : std::countl_zero(d)) / 8;
        }
        k += 8;
    }
    while (k < n && a[k] == b[k])
        ++k;
    return k;
}

struct Match
{
    uint32_t length = 0;
    uint32_t address = 0;
    bool cut = false;  // the visit bound ended the search that found it
};

// The longest match reachable from cur through the rings: the walk visits
// each ring from its oldest candidate on and takes the first that agrees
// from cur, then looks for a longer one through the 4 bytes that end one
// past the agreement. At most DELTA_MAX_CHAIN_VISITS candidates are visited
// in all; when they are spent, the best match found so far stands. Length 0
// when none.
Match FindMatch(_DeltaDiff_s& s, const uint8_t* buf, uint32_t end, uint32_t cur)
{
    Match best;
    uint32_t p = cur;
    uint32_t visits = 0;
    uint64_t compared = 0;
    for (;;) {
        if (end - p < kMinMatch)
            break;
        uint32_t head = s.hash[Hash4(buf + p) & s.mask];
        if (head == 0)
            break;
        const uint32_t newest = head - 1;
        const uint32_t back = p - cur;
        uint32_t q = Link(s, newest) - 1;  // oldest
        bool accepted = false;
        while (visits < DELTA_MAX_CHAIN_VISITS) {
            ++visits;
            const bool inSource = q < s.srcLen;
            const uint8_t* qbuf = inSource ? s.src : s.tgt;
            const uint32_t qlen = inSource ? s.srcLen : s.tgtLen;
            const uint32_t qoff = inSource ? q : q - s.srcLen;
            if (qoff >= back && qlen - qoff >= kMinMatch) {
                compared += back + 4;
                if (SameBackwards(buf + cur, qbuf + qoff - back, back + 4)) {
                    const uint32_t x = p + 4 + Agreement(buf + p + 4, qbuf + qoff + 4,
                                                         std::min(end - p, qlen - qoff) - 4);
                    compared += x - p - 4;
                    best.length = x - cur;
                    best.address = (inSource ? 0 : s.srcLen) + qoff - back;
                    p = x - 3;
                    accepted = true;
                    break;
                }
            }
            if (q == newest)
                break;
            q = Link(s, q) - 1;
        }
        if (!accepted)
            break;
    }
    s.chainVisits += visits;
    s.bytesCompared += compared;
    best.cut = visits >= DELTA_MAX_CHAIN_VISITS;
    return best;
}

// Indexes every kLongStep-th source position by the kLongString bytes that
// start there: kLongWays positions per hash value, the newest first, in a
// table of at least two entries per indexed position, so that few are lost
// to collisions.
void MakeLongIndex(_DeltaDiff_s& s)
{
    const uint64_t indexed = s.srcLen / kLongStep + 1;
    int bits = 4;
    while ((1u << bits) * uint64_t(kLongWays) < 2 * indexed && bits < 28)
        ++bits;
    s.longBits = bits;
    s.longIndex.assign(size_t(kLongWays) << bits, 0);
    for (uint32_t i = 0; i + kLongString <= s.srcLen; i += kLongStep) {
        uint32_t* ways = &s.longIndex[size_t(HashLong(s.src + i, bits)) * kLongWays];
        for (uint32_t w = kLongWays - 1; w > 0; --w)
            ways[w] = ways[w - 1];
        ways[0] = i + 1;
    }
    s.longIndexMade = true;
}

// A source match for cur through the index of long strings (made on first
// use in the window): the kLongString bytes at each of the next kLongStep
// positions are looked up, one of which lines up with an indexed position
// wherever the source holds them, and the first candidate whose bytes agree
// back to cur and at least kMinMatch bytes from cur on is taken. Where few
// distinct 4-byte strings make the rings too long for the bounded walk,
// strings of that length still tell source positions apart. A lookup that
// finds nothing is not repeated for the positions it looked at: each target
// position is looked at once at most. Length 0 when none.
Match LongMatch(_DeltaDiff_s& s, const uint8_t* buf, uint32_t end, uint32_t cur)
{
    Match m;
    if (s.srcLen < kLongString || end - cur < kLongString || cur < s.longNext)
        return m;
    if (!s.longIndexMade)
        MakeLongIndex(s);
    uint32_t j = 0;
    for (; j < kLongStep && end - cur - j >= kLongString; ++j) {
        const uint32_t* ways = &s.longIndex[size_t(HashLong(buf + cur + j, s.longBits)) * kLongWays];
        for (uint32_t w = 0; w < kLongWays && ways[w] != 0; ++w) {
            const uint32_t q = ways[w] - 1;
            if (q < j)
                continue;
            s.bytesCompared += j + 1;
            if (!SameBackwards(buf + cur, s.src + q - j, j))
                continue;
            const uint32_t n = Agreement(buf + cur + j, s.src + q, std::min(end - cur - j, s.srcLen - q));
            s.bytesCompared += n;
            if (j + n >= kMinMatch) {
                m.length = j + n;
                m.address = q - j;
                return m;
            }
        }
    }
    s.longNext = cur + j;
    return m;
}

// Where the last COPY of the window goes on: the offset, in the buffer it
// copied from, that lines up with the current position. After an edit that
// replaced bytes the target lines up with the source again there, which
// the rings may not show: they hold only the edges of stretches that repeat
// inside the source, and in data with few distinct 4-byte strings the
// bounded walk reaches only their oldest candidates.
struct Resume
{
    bool valid = false;
    bool inSource = false;
    uint32_t offset = 0;
};

// The match that continues the last COPY at cur, when at least kMinMatch
// bytes agree; length 0 else.
Match ContinueMatch(_DeltaDiff_s& s, const uint8_t* buf, uint32_t end, uint32_t cur, const Resume& r)
{
    Match m;
    if (!r.valid)
        return m;
    const uint8_t* qbuf = r.inSource ? s.src : s.tgt;
    const uint32_t qlen = r.inSource ? s.srcLen : cur;  // a target copy starts before cur
    if (r.offset >= qlen || end - cur < kMinMatch)
        return m;
    const uint32_t limit = std::min(end - cur, (r.inSource ? s.srcLen : s.tgtLen) - r.offset);
    const uint32_t n = Agreement(buf + cur, qbuf + r.offset, limit);
    s.bytesCompared += n + 1;
    if (n >= kMinMatch) {
        m.length = n;
        m.address = (r.inSource ? 0 : s.srcLen) + r.offset;
    }
    return m;
}

// Extends match m found at cur backwards over the literal bytes from
// litStart on, as far as they agree with the bytes before its address in
// the same buffer; moves cur back by as much.
void ExtendBackwards(_DeltaDiff_s& s, const uint8_t* buf, uint32_t litStart, uint32_t& cur, Match& m)
{
    const bool inSource = m.address < s.srcLen;
    const uint8_t* qbuf = inSource ? s.src : s.tgt;
    uint32_t q = inSource ? m.address : m.address - s.srcLen;
    uint32_t n = 0;
    while (cur - n > litStart && q > n && buf[cur - n - 1] == qbuf[q - n - 1])
        ++n;
    s.bytesCompared += n + 1;
    cur -= n;
    m.address -= n;
    m.length += n;
}

// The match for the target position cur: the continuation of the last COPY
// when it is long, else the longer of it and the ring search's (the
// search's on a tie), extended backwards over the open literal stretch.
Match TargetMatch(_DeltaDiff_s& s, const uint8_t* buf, uint32_t end, uint32_t& cur, const Resume& r,
                  bool litOpen, uint32_t litStart)
{
    Match m = ContinueMatch(s, buf, end, cur, r);
    if (m.length < kTrustedResume) {
        Match found = FindMatch(s, buf, end, cur);
        if (found.cut && found.length < kLongString) {
            const Match longer = LongMatch(s, buf, end, cur);
            if (longer.length > found.length)
                found = longer;
        }
        if (found.length >= m.length)
            m = found;
    }
    if (m.length && litOpen)
        ExtendBackwards(s, buf, litStart, cur, m);
    return m;
}

// deltaFold: walks buf from start to its end, indexing the positions it
// passes; with Emit it also encodes them (buf is then the target, and r
// where the COPY that ends at start would go on).
template <bool Emit>
void deltaFold(_DeltaDiff_s& s, const uint8_t* buf, uint32_t end, uint32_t start, Resume r = {})
{
    const uint32_t base = Emit ? s.srcLen : 0;  // link index of buf[0]
    uint32_t cur = start;
    uint32_t litStart = 0;
    bool litOpen = false;
    while (cur < end) {
        // Most steps are of one byte: fetch the ring head a few positions on
        // ahead of time, as the table is too large to stay in the cache.
        if (end - cur >= kPrefetchAhead + kMinMatch)
            __builtin_prefetch(&s.hash[Hash4(buf + cur + kPrefetchAhead) & s.mask]);
        uint32_t run = 0;
        Match m;
        if (end - cur >= kMinRun) {
            const uint8_t b = buf[cur];
            uint32_t k = 1;
            while (cur + k < end && buf[cur + k] == b)
                ++k;
            if (k >= kMinRun)
                run = k;
        }
        if (run == 0) {
            if constexpr (Emit)
                m = TargetMatch(s, buf, end, cur, r, litOpen, litStart);
            else
                m = FindMatch(s, buf, end, cur);
        }

        if constexpr (Emit) {
            if (run || m.length) {
                if (litOpen) {
                    if (cur > litStart)
                        deltaPutAdd(s, buf + litStart, cur - litStart);
                    litOpen = false;
                }
                if (run) {
                    deltaPutRun(s, buf[cur], run);
                } else {
                    deltaPutCopy(s, m.length, m.address, s.srcLen + cur);
                    r.valid = true;
                    r.inSource = m.address < s.srcLen;
                    r.offset = (r.inSource ? m.address : m.address - s.srcLen) + m.length;
                }
            } else if (!litOpen) {
                litOpen = true;
                litStart = cur;
            }
        }

        if (run)
            Insert(s, base + cur, buf + cur);
        const uint32_t step = run ? run : m.length ? m.length : 1;
        const uint32_t next = cur + step;
        if (end - next > 3) {
            if (step > 1) {
                for (uint32_t i = next - 3; i < next; ++i)
                    Insert(s, base + i, buf + i);
            } else {
                Insert(s, base + cur, buf + cur);
            }
        }
        if constexpr (Emit) {
            if (run || !m.length)
                r.offset += step;  // a RUN or literal byte keeps the alignment
        }
        cur = next;
    }
    if constexpr (Emit) {
        if (litOpen)
            deltaPutAdd(s, buf + litStart, end - litStart);
        FlushPending(s);
    }
}

void PrepareIndex(_DeltaDiff_s& s)
{
    uint64_t total = uint64_t(s.srcLen) + s.tgtLen;
    uint32_t entries = 64;
    while (uint64_t(entries) * 2 <= total && entries < (1u << 30))
        entries *= 2;
    s.hash.assign(entries, 0);
    s.mask = entries - 1;

    if (!s.srcLinksMade) {
        s.srcLinks.assign(s.srcLen, 0);
        s.srcLinksMade = true;
        s.flags &= ~(DELTA_SRC_INDEXED | DELTA_SRC_PREFIX);
    } else if (s.flags & DELTA_SRC_PREFIX) {
        s.flags &= ~DELTA_SRC_PREFIX;
    } else if (s.flags & DELTA_SRC_INDEXED) {
        // Same discipline as the last window: put the indexed source back.
        for (uint32_t i = 0; i < s.srcLen; ++i)
            if (s.srcLinks[i] != 0)
                Insert(s, i, s.src + i);
    }
    s.tgtLinks.assign(s.tgtLen, 0);
    s.longIndexMade = false;
    s.longNext = 0;
}

}  // namespace

const Deltamethod_t* const DeltaDiff = &kDeltaDiff;

int deltaEvent(Delta_t* d, int event)
{
    switch (event) {
    case DELTA_EVENT_OPEN: {
        const _DeltaTable_s* table = _deltaTblInit();
        auto* s = new (std::nothrow) _DeltaDiff_s;
        if (!table || !s) {
            delete s;
            return DELTA_ERR_NO_HANDLE;
        }
        s->table = table;
        s->size = &deltaDefaultSize();
        s->index = _deltaIdxInit();
        cacheAreaInit(s->cache, table->s_near, table->s_same);
        d->data = s;
        return 0;
    }
    case DELTA_EVENT_DISCIPLINE:
        if (d->data) {
            d->data->srcLinksMade = false;
            d->data->flags &= ~(DELTA_SRC_INDEXED | DELTA_SRC_PREFIX);
        }
        return 0;
    case DELTA_EVENT_CLOSE:
        delete d->data;
        d->data = nullptr;
        return 0;
    default:
        return 0;
    }
}

int diffFiles(Delta_t* d, const uint8_t* target, uint32_t length, uint8_t** result)
{
    if (!d || !d->data)
        return DELTA_ERR_NO_HANDLE;
    if (length == 0)
        return 0;
    _DeltaDiff_s& s = *d->data;
    try {
        s.src = d->disc->data;
        s.srcLen = s.src ? d->disc->size : 0;
        s.tgt = target;
        s.tgtLen = length;
        PrepareIndex(s);

        s.data.Start(length);
        s.inst.Start(size_t(length) + 64);
        s.addr.Start(size_t(length) + 64);
        cacheAreaReset(s.cache);
        s.pendType = DELTA_NOOP;

        uint32_t k = 0;
        if (s.srcLen > 0 && !(s.flags & DELTA_SRC_INDEXED)) {
            const uint32_t n = std::min(s.srcLen, length);
            if (n >= kMinPrefix) {
                while (k < n && s.src[k] == target[k])
                    ++k;
                if (k < kMinPrefix)
                    k = 0;
            }
            if (k == 0) {
                s.flags |= DELTA_SRC_INDEXED;
                std::fill(s.srcLinks.begin(), s.srcLinks.end(), 0);
            } else {
                s.flags |= DELTA_SRC_PREFIX;
            }
            deltaFold<false>(s, s.src, s.srcLen, k);
            if (k > 0)
                deltaPutCopy(s, k, 0, s.srcLen);
        }
        Resume resume;
        if (k > 0)
            resume = {true, true, k};
        deltaFold<true>(s, target, length, k, resume);

        const size_t header = 1 + 1 + 5 * 4;
        const size_t total = s.data.used + s.inst.used + s.addr.used;
        uint8_t* const start = deltaOutBuffer(d, std::max<size_t>(total + header, 3 * size_t(length) + 192));
        if (!start)
            return -1;
        uint8_t* p = start;
        p = deltaPutInt(p, length);
        *p++ = 0;  // delta indicator: no secondary compression
        p = deltaPutInt(p, uint32_t(s.data.used));
        p = deltaPutInt(p, uint32_t(s.inst.used));
        p = deltaPutInt(p, uint32_t(s.addr.used));
        for (const DeltaSection* sec : {&s.data, &s.inst, &s.addr}) {
            if (sec->used)
                std::memcpy(p, sec->bytes.data(), sec->used);
            p += sec->used;
        }
        *result = start;
        return int(p - start);
    } catch (const std::bad_alloc&) {
        return -1;
    }
}
