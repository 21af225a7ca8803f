// The delta engine handle shared by the window encoder (method DeltaDiff)
// and the window decoder (method DeltaUnDiff). A handle lives for one delta
// file: the caller opens it, gives it each window's source segment as the
// discipline, calls the method's window function once per window, and
// closes it. The handle owns the output buffer in which every window's
// result is built; a result stays valid until the next window call.
//
// Choices: the handle, discipline and method records are named Delta_t,
// Deltadisc_t and Deltamethod_t; a decoded window may declare at most
// DELTA_MAX_TARGET_WINDOW bytes of target (the writer makes at most 192 KiB),
// a larger one is malformed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

struct Delta_t;
struct _DeltaDiff_s;

// Events given to method and discipline event functions.
enum : int {
    DELTA_EVENT_OPEN = 1,
    DELTA_EVENT_CLOSE = 2,
    DELTA_EVENT_FAILED_OPEN = 3,
    DELTA_EVENT_DISCIPLINE = 4,
    DELTA_EVENT_MALFORMED = 5,
};

constexpr uint32_t DELTA_MAX_TARGET_WINDOW = 1u << 24;

// A source segment: data pointer, length, optional event callback.
struct Deltadisc_t
{
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    int (*eventf)(Delta_t* handle, int event, Deltadisc_t* disc) = nullptr;
};

// A method: its window function and its event function.
struct Deltamethod_t
{
    const char* name;
    int (*windowf)(Delta_t* handle, const uint8_t* bytes, uint32_t length, uint8_t** result);
    int (*eventf)(Delta_t* handle, int event);
};

struct Delta_t
{
    const Deltamethod_t* meth = nullptr;    // DeltaDiff or DeltaUnDiff
    Deltadisc_t* disc = nullptr;            // current source segment, never null
    std::unique_ptr<uint8_t[]> out;         // result of the last window; only grows
    size_t outCapacity = 0;                 // bytes at out
    _DeltaDiff_s* data = nullptr;           // the method's state
};

extern const Deltamethod_t* const DeltaDiff;
extern const Deltamethod_t* const DeltaUnDiff;
extern Deltadisc_t _Nildisc;  // the empty discipline: no source

// Makes a handle for the method with the discipline (the empty one for
// null). Returns null when the method or the discipline refuses the open.
Delta_t* deltaOpen(Deltadisc_t* disc, const Deltamethod_t* meth);

// Frees the handle. Returns 0, or -1 for no handle or when an event callback
// refused (the handle then stays).
int deltaClose(Delta_t* handle);

// Gives the handle a new discipline (null for the empty one); the caller
// keeps it alive while the handle uses it. Returns the previous discipline,
// or null when a callback refused (the handle keeps the old one).
Deltadisc_t* deltaDiscipline(Delta_t* handle, Deltadisc_t* disc);

// The handle's output buffer with room for at least n bytes (contents not
// kept when it grows), or null when memory runs out.
uint8_t* deltaOutBuffer(Delta_t* handle, size_t n);

// Encodes one target window against the current discipline. Returns the
// length of the window encoding (its address in *result, inside the
// handle's buffer), 0 for an empty target, -9108 without handle or state,
// -1 when memory runs out.
int diffFiles(Delta_t* handle, const uint8_t* target, uint32_t length, uint8_t** result);

// Decodes one window encoding against the current discipline. Returns the
// target length (the rebuilt bytes at *result, inside the handle's buffer),
// 0 for an empty target, -9108 without handle or state, -9112 for a
// malformed window.
int undiffFiles(Delta_t* handle, const uint8_t* encoding, uint32_t length, uint8_t** result);

// Event functions of the two methods.
int deltaEvent(Delta_t* handle, int event);
int deltaUEvent(Delta_t* handle, int event);
