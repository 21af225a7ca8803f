#pragma once

// Large blocks whose pages are made present when the block is mapped.
//
// A read of the whole user directory fills tens of megabytes at once. Left
// to the first touch, each 4 KB page costs its own page fault, and on a
// virtual machine a fault costs far more than filling the page; mapping a
// block with its pages already present makes them in one call. The
// allocator takes arrays below kMinBytes from the ordinary heap.

#include <cstddef>
#include <new>

namespace prefaulted
{

constexpr size_t kMinBytes = 64 * 1024;

// A block of at least bytes, its pages present; null when none can be had.
void* Map(size_t bytes);
// Gives back a block from Map or Remap; bytes as asked for.
void Unmap(void* block, size_t bytes);
// The block grown (or shrunk) to bytes, maybe moved, its contents kept and
// without copying them; null (the old block kept) when it cannot grow.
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

}  // namespace prefaulted
