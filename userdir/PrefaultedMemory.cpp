#include "PrefaultedMemory.h"

#include <sys/mman.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define QSCM_LSAN_ROOTS 1
#endif

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace prefaulted
{

namespace
{

constexpr size_t kPage = 4096;

size_t PageRounded(size_t bytes)
{
    return (bytes + kPage - 1) / kPage * kPage;
}

// A mapping of bytes (page rounded) starting on a kHugePage boundary, its
// pages asked to be huge ones; the kernel may give small pages instead.
void* MapAligned(size_t bytes)
{
    const size_t length = PageRounded(bytes);
    if (length > static_cast<size_t>(-1) - kHugePage)
        return nullptr;
    void* wide = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (wide == MAP_FAILED)
        return nullptr;
    const auto start = reinterpret_cast<uintptr_t>(wide);
    const uintptr_t aligned = (start + kHugePage - 1) & ~static_cast<uintptr_t>(kHugePage - 1);
    if (aligned > start)
        munmap(wide, aligned - start);
    const uintptr_t end = start + length + kHugePage;
    if (end > aligned + length)
        munmap(reinterpret_cast<void*>(aligned + length), end - (aligned + length));
    madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
}

}  // namespace

void* Map(size_t bytes)
{
    if (bytes == 0)
        return nullptr;
    if (bytes >= kHugePage) {
        void* block = MapAligned(bytes);
        // Without the advice (an older kernel) the pages come at first touch.
        if (block != nullptr)
            madvise(block, PageRounded(bytes), MADV_POPULATE_WRITE);
        return block;
    }
    void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    return block == MAP_FAILED ? nullptr : block;
}

void Unmap(void* block, size_t bytes)
{
    if (block != nullptr)
        munmap(block, PageRounded(bytes));
}

void* Remap(void* block, size_t oldBytes, size_t bytes)
{
    if (block == nullptr)
        return Map(bytes);
    void* moved = mremap(block, PageRounded(oldBytes), PageRounded(bytes), MREMAP_MAYMOVE);
    if (moved == MAP_FAILED)
        return nullptr;
    // The room added is left to be touched as it fills (a block that grows
    // by doubling would hold up to twice what it is used for), but in huge
    // pages once it is large.
    if (bytes >= kHugePage)
        madvise(moved, PageRounded(bytes), MADV_HUGEPAGE);
    return moved;
}

void* SlabPool::Allocate()
{
    if (m_objectSize == 0 || m_objectSize > kHugePage)
        return nullptr;
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_current == 0 || m_used + m_objectSize > kHugePage) {
        void* fresh = MapAligned(kHugePage);
        if (fresh == nullptr)
            return nullptr;
#ifdef QSCM_LSAN_ROOTS
        // The objects hold the only pointers to their own heap blocks.
        __lsan_register_root_region(fresh, kHugePage);
#endif
        m_blocks.emplace_back(reinterpret_cast<uintptr_t>(fresh), 0);
        m_blockCount.store(m_blocks.size(), std::memory_order_relaxed);
        m_current = reinterpret_cast<uintptr_t>(fresh);
        m_used = 0;
    }
    void* object = reinterpret_cast<void*>(m_current + m_used);
    m_used += m_objectSize;
    ++m_blocks.back().second;  // the block objects come from is the newest
    return object;
}

bool SlabPool::Release(void* object)
{
    if (object == nullptr || m_blockCount.load(std::memory_order_relaxed) == 0)
        return false;
    const uintptr_t start = reinterpret_cast<uintptr_t>(object) & ~static_cast<uintptr_t>(kHugePage - 1);
    std::lock_guard<std::mutex> hold(m_lock);
    for (size_t i = 0; i < m_blocks.size(); ++i) {
        if (m_blocks[i].first != start)
            continue;
        // A block goes back with its last object (the one objects come
        // from too: the next object starts a new block).
        if (--m_blocks[i].second == 0)
            DropBlock(i);
        return true;
    }
    return false;
}

void SlabPool::DropBlock(size_t at)
{
    void* block = reinterpret_cast<void*>(m_blocks[at].first);
#ifdef QSCM_LSAN_ROOTS
    __lsan_unregister_root_region(block, kHugePage);
#endif
    munmap(block, kHugePage);
    if (m_blocks[at].first == m_current)
        m_current = 0;
    m_blocks.erase(m_blocks.begin() + static_cast<std::ptrdiff_t>(at));
    m_blockCount.store(m_blocks.size(), std::memory_order_relaxed);
}

}  // namespace prefaulted
