// CKRBuffer: a byte count plus owned storage (malloc/free). The growable
// byte buffer under CKRString and the request buffer; also used directly
// for raw file blocks, keys and decoded bytes.
//
// Choices made here:
// - Every operation that needs new storage reports a failed allocation by
//   its result and keeps the storage it had: Alloc and ReAlloc answer
//   false and leave size and bytes as they were.
// - All storage of the buffers is taken through AllocateStorage and
//   ResizeStorage, so that a test can make allocations fail
//   (SetAllocationFailureHook) even where the address space cannot be
//   capped (under AddressSanitizer).
#pragma once

#include <cstddef>
#include <cstdint>

class CKRBuffer
{
public:
    // Empty: size 0, no storage.
    CKRBuffer();
    // n bytes allocated, contents undefined.
    explicit CKRBuffer(unsigned int n);
    CKRBuffer(const CKRBuffer& other);
    virtual ~CKRBuffer();

    // Fills all allocated bytes with 0; nothing without storage.
    virtual void ClearBuffer();
    // The allocated size.
    virtual unsigned int GetLength() const;

    // Adopts a storage pointer (from malloc) and its size as they are; the
    // old storage is neither freed nor copied.
    void SetBuffer(void* data, unsigned int size);
    // Frees the storage, then copies all of other's storage (null or
    // storage-less other leaves this buffer empty).
    void CopyFrom(const CKRBuffer* other);
    CKRBuffer& operator=(const CKRBuffer& other);
    // Frees the storage; size 0.
    void FreeBuffer();
    // Takes other's storage and size; other is left empty.
    void StealContentsFrom(CKRBuffer& other);
    // Copies a C text with its terminator to the front, growing (keeping
    // contents) when it does not fit; never shrinks. Null changes nothing.
    CKRBuffer& operator=(const char* text);
    // Appends other's whole storage.
    CKRBuffer& operator+=(const CKRBuffer& other);
    // Appends n bytes; new storage of exactly size + n bytes. When that
    // storage cannot be had, nothing changes.
    void AppendToBuffer(const void* bytes, unsigned int n);

    // True at once when size >= n; else ReAlloc(n) when keep, Alloc(n)
    // otherwise. Never shrinks. False when storage could not be had.
    bool GrowTo(unsigned int n, bool keep);
    // Resizes to exactly n bytes keeping min(old, n) bytes; 0 frees.
    // Returns whether storage exists; false when the allocation failed,
    // and then the old storage is kept unchanged.
    bool ReAlloc(unsigned int n);
    // Replaces the storage by n fresh bytes (contents undefined) when n
    // differs from the size. Returns whether storage exists; false when
    // the allocation failed, and then the old storage is kept unchanged.
    bool Alloc(unsigned int n);

    // The storage (null when there is none) and its allocated size.
    unsigned char* GetBufferPtr() const { return m_pData; }
    unsigned int GetBufferSize() const { return m_nSize; }

    // Test seam: while a hook is set, every storage allocation of a buffer
    // (CKRString and CKRReqBuffer included) asks it first and fails when it
    // answers true. Null removes the hook. Not for use outside tests.
    using AllocationFailureHook = bool (*)(size_t bytes);
    static void SetAllocationFailureHook(AllocationFailureHook hook);

protected:
    // malloc and realloc behind the failure hook; null on failure (a
    // failed resize leaves the old block as it was).
    static void* AllocateStorage(size_t bytes);
    static void* ResizeStorage(void* block, size_t bytes);

    // The size last, so that a derived class's first 4-byte member fills the
    // room after it (CKRString is 32 bytes, not 40).
    unsigned char* m_pData;    // owned storage, null when m_nSize is 0
    unsigned int m_nSize;      // bytes allocated
};
