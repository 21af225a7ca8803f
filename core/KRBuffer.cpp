/*
 * Owns a malloc block and its size and keeps the two in step through two primitives: Alloc, which
 * swaps in a new block, and ReAlloc, which resizes the present one. Copying, text assignment and
 * GrowTo build on these, while AppendToBuffer makes its own block. New storage is obtained before
 * the old is given up, except in CopyFrom, which frees first. Requests for storage first pass a
 * process-wide hook that can make them fail.
 */
#include "KRBuffer.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<CKRBuffer::AllocationFailureHook> g_failureHook{nullptr};

bool AllocationRefused(size_t bytes)
{
    // Relaxed order makes just the pointer atomic; data that a hook reads gets no ordering from
    // this load.
    CKRBuffer::AllocationFailureHook hook = g_failureHook.load(std::memory_order_relaxed);
    return hook != nullptr && hook(bytes);
}

}  // namespace

void CKRBuffer::SetAllocationFailureHook(AllocationFailureHook hook)
{
    g_failureHook.store(hook, std::memory_order_relaxed);
}

void* CKRBuffer::AllocateStorage(size_t bytes)
{
    return AllocationRefused(bytes) ? nullptr : std::malloc(bytes);
}

void* CKRBuffer::ResizeStorage(void* block, size_t bytes)
{
    return AllocationRefused(bytes) ? nullptr : std::realloc(block, bytes);
}

CKRBuffer::CKRBuffer() : m_pData(nullptr), m_nSize(0) {}

CKRBuffer::CKRBuffer(unsigned int n) : m_pData(nullptr), m_nSize(0)
{
    Alloc(n);
}

CKRBuffer::CKRBuffer(const CKRBuffer& other) : m_pData(nullptr), m_nSize(0)
{
    CopyFrom(&other);
}

CKRBuffer::~CKRBuffer()
{
    std::free(m_pData);
}

void CKRBuffer::ClearBuffer()
{
    if (m_pData)
        std::memset(m_pData, 0, m_nSize);
}

unsigned int CKRBuffer::GetLength() const
{
    return m_nSize;
}

void CKRBuffer::SetBuffer(void* data, unsigned int size)
{
    m_pData = static_cast<unsigned char*>(data);
    m_nSize = data ? size : 0;
}

void CKRBuffer::CopyFrom(const CKRBuffer* other)
{
    // Without this test FreeBuffer would release the very bytes that are to be copied.
    if (other == this)
        return;
    // As the old storage goes first, a failed Alloc leaves this buffer empty, not unchanged.
    FreeBuffer();
    if (other && other->m_pData && other->m_nSize && Alloc(other->m_nSize))
        std::memcpy(m_pData, other->m_pData, m_nSize);
}

CKRBuffer& CKRBuffer::operator=(const CKRBuffer& other)
{
    CopyFrom(&other);
    return *this;
}

void CKRBuffer::FreeBuffer()
{
    std::free(m_pData);
    m_pData = nullptr;
    m_nSize = 0;
}

void CKRBuffer::StealContentsFrom(CKRBuffer& other)
{
    if (&other == this)
        return;
    FreeBuffer();
    m_pData = other.m_pData;
    m_nSize = other.m_nSize;
    other.m_pData = nullptr;
    other.m_nSize = 0;
}

CKRBuffer& CKRBuffer::operator=(const char* text)
{
    if (!text)
        return *this;
    // The terminator counts: "abc" needs 4 bytes. In a 10-byte buffer the size stays 10 and the
    // last 6 bytes keep their old values.
    size_t need = std::strlen(text) + 1;
    if (m_nSize < need && !ReAlloc(static_cast<unsigned int>(need)))
        return *this;
    std::memcpy(m_pData, text, need);
    return *this;
}

CKRBuffer& CKRBuffer::operator+=(const CKRBuffer& other)
{
    // Appending a buffer to itself doubles it, since pointer and size are passed by value before
    // the members change.
    AppendToBuffer(other.m_pData, other.m_nSize);
    return *this;
}

void CKRBuffer::AppendToBuffer(const void* bytes, unsigned int n)
{
    if (!bytes || n == 0)
        return;
    // Copy first: the bytes may lie inside this buffer.
    if (n > UINT32_MAX - m_nSize)
        return;
    // There is no spare capacity: adding 3 bytes to 5 takes a new block of 8 and copies the first
    // 5 again.
    unsigned char* grown = static_cast<unsigned char*>(AllocateStorage(size_t(m_nSize) + n));
    if (!grown)
        return;
    if (m_pData)
        std::memcpy(grown, m_pData, m_nSize);
    std::memcpy(grown + m_nSize, bytes, n);
    std::free(m_pData);
    m_pData = grown;
    m_nSize += n;
}

bool CKRBuffer::GrowTo(unsigned int n, bool keep)
{
    // GrowTo(0) is therefore true on an empty buffer, where Alloc(0) and ReAlloc(0) give false.
    if (m_nSize >= n)
        return true;
    return keep ? ReAlloc(n) : Alloc(n);
}

bool CKRBuffer::ReAlloc(unsigned int n)
{
    if (n == m_nSize)
        return m_pData != nullptr;
    // Kept away from realloc, whose behaviour for size 0 differs between C libraries.
    if (n == 0) {
        FreeBuffer();
        return false;
    }
    // Held in a local so that m_pData still owns the old block on failure. With no storage yet,
    // realloc acts as malloc.
    void* grown = ResizeStorage(m_pData, n);
    if (!grown)
        return false;
    m_pData = static_cast<unsigned char*>(grown);
    m_nSize = n;
    return true;
}

bool CKRBuffer::Alloc(unsigned int n)
{
    // An equal size keeps the present block and its old bytes.
    if (n == m_nSize)
        return m_pData != nullptr;
    if (n == 0) {
        FreeBuffer();
        return false;
    }
    // The new block first: a failed allocation keeps the old storage.
    void* fresh = AllocateStorage(n);
    if (!fresh)
        return false;
    std::free(m_pData);
    m_pData = static_cast<unsigned char*>(fresh);
    m_nSize = n;
    return true;
}
