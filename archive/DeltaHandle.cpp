/*
 * Manages the life of a delta handle and the growth of its buffers. Discipline and method can each
 * veto an event by returning a negative value; the discipline is asked first on open and close,
 * the method first on a discipline change.
 */
#include "Delta.h"
#include "DeltaFormat.h"
#include "DeltaState.h"

#include <cstring>
#include <new>

Deltadisc_t _Nildisc;

void DeltaSection::PutInt(uint32_t v)
{
    // Five bytes is the longest encoding, but used advances only by what was written: 300 becomes
    // 82 2C, two bytes.
    uint8_t* p = Room(5);
    used += size_t(deltaPutInt(p, v) - p);
}

void DeltaSection::PutBytes(const uint8_t* p, size_t n)
{
    if (n == 0)
        return;
    std::memcpy(Room(n), p, n);
    used += n;
}

uint8_t* deltaOutBuffer(Delta_t* d, size_t n)
{
    if (d->outCapacity < n) {
        // Old contents are not carried over. A failed allocation leaves capacity 0, so null is
        // returned and a later call tries again.
        d->out.reset(new (std::nothrow) uint8_t[n]);
        d->outCapacity = d->out ? n : 0;
    }
    return d->out.get();
}

Delta_t* deltaOpen(Deltadisc_t* disc, const Deltamethod_t* meth)
{
    if (!meth)
        return nullptr;
    Delta_t* d = new (std::nothrow) Delta_t;
    if (!d)
        return nullptr;
    d->meth = meth;
    d->disc = disc ? disc : &_Nildisc;
    if (d->disc->eventf && d->disc->eventf(d, DELTA_EVENT_OPEN, d->disc) < 0) {
        delete d;
        return nullptr;
    }
    if (meth->eventf && meth->eventf(d, DELTA_EVENT_OPEN) < 0) {
        if (d->disc->eventf)
            d->disc->eventf(d, DELTA_EVENT_FAILED_OPEN, d->disc);
        delete d;
        return nullptr;
    }
    return d;
}

int deltaClose(Delta_t* d)
{
    if (!d)
        return -1;
    // A veto here or below leaves the handle allocated.
    if (d->disc->eventf && d->disc->eventf(d, DELTA_EVENT_CLOSE, d->disc) < 0)
        return -1;
    if (d->meth->eventf && d->meth->eventf(d, DELTA_EVENT_CLOSE) < 0)
        return -1;
    delete d;
    return 0;
}

Deltadisc_t* deltaDiscipline(Delta_t* d, Deltadisc_t* disc)
{
    if (!d)
        return nullptr;
    if (!disc)
        disc = &_Nildisc;
    Deltadisc_t* old = d->disc;
    // The method still finds the old discipline in d->disc.
    if (d->meth->eventf && d->meth->eventf(d, DELTA_EVENT_DISCIPLINE) < 0) {
        if (old->eventf)
            old->eventf(d, DELTA_EVENT_FAILED_OPEN, old);
        return nullptr;
    }
    if (old->eventf && old->eventf(d, DELTA_EVENT_DISCIPLINE, disc) < 0)
        return nullptr;
    d->disc = disc;
    return old;
}
