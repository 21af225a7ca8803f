// The window decoder: rebuilds one window's target from its encoding and
// the current source segment. Every size, address and section position is
// checked before use, so no input makes it read or write outside its
// buffers; a window that breaks any rule is malformed (-9112).
#include "Delta.h"
#include "DeltaFormat.h"
#include "DeltaState.h"

#include <cstring>
#include <new>

namespace {

const Deltamethod_t kDeltaUnDiff = {"DeltaUnDiff", undiffFiles, deltaUEvent};

int Malformed(Delta_t* d)
{
    if (d->disc->eventf)
        d->disc->eventf(d, DELTA_EVENT_MALFORMED, d->disc);
    return DELTA_ERR_MALFORMED;
}

// Copies n bytes from an earlier target position t to pos; the ranges may
// overlap, in which case bytes written by this copy are read again.
inline void TargetCopy(uint8_t* out, uint32_t t, uint32_t pos, uint32_t n)
{
    if (t + n <= pos) {
        std::memcpy(out + pos, out + t, n);
        return;
    }
    // Overlap: the result repeats the d = pos - t bytes from t. Copy from t
    // in chunks that double, each ending where the written bytes end.
    const uint32_t d = pos - t;
    uint32_t done = 0;
    while (done < n) {
        const uint32_t chunk = d + done < n - done ? d + done : n - done;
        std::memcpy(out + pos + done, out + t, chunk);
        done += chunk;
    }
}

}  // namespace

const Deltamethod_t* const DeltaUnDiff = &kDeltaUnDiff;

int deltaUEvent(Delta_t* d, int event)
{
    if (event == DELTA_EVENT_OPEN) {
        const _DeltaTable_s* table = _deltaTblInit();
        auto* s = new (std::nothrow) _DeltaDiff_s;
        if (!s)
            return DELTA_ERR_NO_HANDLE;
        if (!table) {
            delete s;
            return DELTA_ERR_DECODER_STATE;
        }
        s->table = table;
        cacheAreaInit(s->cache, table->s_near, table->s_same);
        d->data = s;
    } else if (event == DELTA_EVENT_CLOSE) {
        delete d->data;
        d->data = nullptr;
    }
    return 0;
}

int undiffFiles(Delta_t* d, const uint8_t* enc, uint32_t length, uint8_t** result)
{
    if (!d || !d->data)
        return DELTA_ERR_NO_HANDLE;
    _DeltaDiff_s& s = *d->data;
    const uint8_t* p = enc;
    const uint8_t* const end = enc + length;

    uint32_t tgtLen, dataLen, instLen, addrLen;
    if (!deltaGetInt(p, end, tgtLen) || p >= end)
        return Malformed(d);
    const uint8_t indicator = *p++;
    if (!deltaGetInt(p, end, dataLen) || !deltaGetInt(p, end, instLen) || !deltaGetInt(p, end, addrLen))
        return Malformed(d);
    if (uint64_t(dataLen) + instLen + addrLen != uint64_t(end - p))
        return Malformed(d);
    if (tgtLen == 0)
        return 0;
    const uint8_t* src = d->disc->data;
    const uint32_t srcLen = src ? d->disc->size : 0;
    if (tgtLen > DELTA_MAX_TARGET_WINDOW || indicator != 0 || srcLen > UINT32_MAX - tgtLen)
        return Malformed(d);
    uint8_t* const out = deltaOutBuffer(d, tgtLen);
    if (!out)
        return DELTA_ERR_NO_HANDLE;

    const uint8_t* data = p;
    const uint8_t* const dataEnd = data + dataLen;
    const uint8_t* inst = dataEnd;
    const uint8_t* const instEnd = inst + instLen;
    const uint8_t* addr = instEnd;
    const uint8_t* const addrEnd = addr + addrLen;

    const _DeltaCode_s* codes = s.table->code;
    cacheAreaReset(s.cache);

    uint32_t pos = 0;
    while (pos < tgtLen) {
        if (inst >= instEnd)
            return Malformed(d);
        const _DeltaCode_s& code = codes[*inst++];
        for (int half = 0; half < 2; ++half) {
            const uint8_t type = half ? code.type2 : code.type1;
            if (type == DELTA_NOOP)
                continue;
            uint32_t size = half ? code.size2 : code.size1;
            if (size == 0 && !deltaGetInt(inst, instEnd, size))
                return Malformed(d);
            if (size > tgtLen - pos)
                return Malformed(d);
            switch (type) {
            case DELTA_ADD:
                if (size > uint32_t(dataEnd - data))
                    return Malformed(d);
                std::memcpy(out + pos, data, size);
                data += size;
                break;
            case DELTA_RUN:
                if (data >= dataEnd)
                    return Malformed(d);
                std::memset(out + pos, *data++, size);
                break;
            case DELTA_COPY: {
                const int mode = half ? code.mode2 : code.mode1;
                const int64_t a = cacheAreaGetAddr(s.cache, addr, addrEnd, srcLen + pos, mode);
                if (a < 0)
                    return Malformed(d);
                if (uint64_t(a) < srcLen) {
                    if (uint64_t(a) + size > srcLen)
                        return Malformed(d);
                    std::memcpy(out + pos, src + a, size);
                } else {
                    TargetCopy(out, uint32_t(a - srcLen), pos, size);
                }
                break;
            }
            default:
                return Malformed(d);
            }
            pos += size;
        }
    }
    if (data != dataEnd || inst != instEnd || addr != addrEnd)
        return Malformed(d);
    *result = out;
    return int(tgtLen);
}
