#include "PrefaultedMemory.h"

#include <sys/mman.h>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace prefaulted
{

void* Map(size_t bytes)
{
    if (bytes == 0)
        return nullptr;
    void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    return block == MAP_FAILED ? nullptr : block;
}

void Unmap(void* block, size_t bytes)
{
    if (block != nullptr)
        munmap(block, bytes);
}

void* Remap(void* block, size_t oldBytes, size_t bytes)
{
    if (block == nullptr)
        return Map(bytes);
    void* moved = mremap(block, oldBytes, bytes, MREMAP_MAYMOVE);
    if (moved == MAP_FAILED)
        return nullptr;
    // The pages added at the end are made present as the first ones were;
    // a kernel without the advice leaves them to their first touch.
    const size_t page = 4096;
    const size_t keptEnd = (oldBytes + page - 1) / page * page;
    if (bytes > keptEnd)
        madvise(static_cast<char*>(moved) + keptEnd, bytes - keptEnd, MADV_POPULATE_WRITE);
    return moved;
}

}  // namespace prefaulted
