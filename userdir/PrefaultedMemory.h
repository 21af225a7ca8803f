#pragma once

// Large blocks whose pages are made present when the block is mapped.
//
// A read of the whole user directory fills tens of megabytes at once. Left
// to the first touch, each 4 KB page costs its own page fault, and on a
// virtual machine a fault costs far more than filling the page; mapping a
// block with its pages already present makes them in one call. The
// allocator takes arrays below kMinBytes from the ordinary heap.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace prefaulted
{

constexpr size_t kMinBytes = 64 * 1024;

constexpr size_t kHugePage = 2 * 1024 * 1024;

// A block of at least bytes, its pages present (a block of kHugePage or
// more starts on a huge page boundary and asks for huge pages); null when
// none can be had.
void* Map(size_t bytes);
// Gives back a block from Map or Remap; bytes as asked for.
void Unmap(void* block, size_t bytes);
// The block grown (or shrunk) to bytes, maybe moved, its contents kept and
// without copying them; null (the old block kept) when it cannot grow. The
// pages added come at first touch (huge ones for a large block).
void* Remap(void* block, size_t oldBytes, size_t bytes);

// For containers that reserve their size once: the large arrays are mapped
// with their pages present, the small ones come from the heap.
template <class T>
struct Allocator
{
    using value_type = T;

    Allocator() = default;
    template <class U>
    Allocator(const Allocator<U>&) noexcept
    {
    }

    T* allocate(size_t count)
    {
        if (count > static_cast<size_t>(-1) / sizeof(T))
            throw std::bad_alloc();
        const size_t bytes = count * sizeof(T);
        if (bytes < kMinBytes)
            return static_cast<T*>(::operator new(bytes));
        void* block = Map(bytes);
        if (block == nullptr)
            throw std::bad_alloc();
        return static_cast<T*>(block);
    }

    void deallocate(T* block, size_t count) noexcept
    {
        const size_t bytes = count * sizeof(T);
        if (bytes < kMinBytes)
            ::operator delete(block);
        else
            Unmap(block, bytes);
    }

    template <class U>
    bool operator==(const Allocator<U>&) const noexcept
    {
        return true;
    }
    template <class U>
    bool operator!=(const Allocator<U>&) const noexcept
    {
        return false;
    }
};

// Objects of one size handed out one after another from blocks of
// kHugePage, each block given back when its last object is. For many
// objects made together and kept together (the users of a directory read
// whole): their pages are made a huge page at a time, not one by one.
class SlabPool
{
public:
    explicit SlabPool(size_t objectSize) : m_objectSize((objectSize + 15) / 16 * 16) {}
    SlabPool(const SlabPool&) = delete;
    SlabPool& operator=(const SlabPool&) = delete;

    // Room for one object; null when no block can be mapped.
    void* Allocate();
    // Takes back an object from Allocate; false (nothing done) when the
    // address is not in one of the pool's blocks.
    bool Release(void* object);
    size_t Blocks() const { return m_blockCount.load(std::memory_order_relaxed); }

private:
    void DropBlock(size_t at);

    const size_t m_objectSize;
    std::mutex m_lock;
    std::vector<std::pair<uintptr_t, size_t>> m_blocks;  // start, objects still in use
    std::atomic<size_t> m_blockCount{0};
    uintptr_t m_current = 0;  // the block objects come from, 0: none
    size_t m_used = 0;        // bytes of it handed out
};

}  // namespace prefaulted
