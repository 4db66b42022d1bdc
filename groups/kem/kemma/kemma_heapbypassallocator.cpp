/*
 * Carves requests off the front of mapped chunks by advancing a cursor, and maps another chunk
 * when the current one cannot hold the request. The chunks form a linked list through headers at
 * their own start, which the destructor walks to unmap them.
 */
#include <kemma_heapbypassallocator.h>

#include <cstdint>
#include <sys/mman.h>

namespace kemma {
namespace {

// The outer remainder leaves an aligned address in place: with alignment 8, address 13 moves by 3
// to 16, while 16 moves by 0.
char *alignUp(char *address, std::size_t alignment)
{
    const std::uintptr_t value = reinterpret_cast<std::uintptr_t>(address);
    return address + ((alignment - value % alignment) % alignment);
}

}  // close unnamed namespace

HeapBypassAllocator::HeapBypassAllocator()
: d_firstChunk_p(nullptr)
, d_lastChunk_p(nullptr)
, d_cursor_p(nullptr)
, d_end_p(nullptr)
{
}

HeapBypassAllocator::~HeapBypassAllocator()
{
    Chunk *chunk = d_firstChunk_p;
    while (chunk) {
        // Read before the unmapping, because the header lies inside the chunk.
        Chunk *next = chunk->d_next_p;
        ::munmap(chunk, chunk->d_size);
        chunk = next;
    }
}

bool HeapBypassAllocator::replenish(size_type size)
{
    size = (size + k_CHUNK_UNIT - 1) & ~(k_CHUNK_UNIT - 1);
    void *memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // The members are still untouched here, so the current chunk can go on serving smaller
    // requests.
    if (memory == MAP_FAILED) {
        return false;
    }
    Chunk *chunk    = static_cast<Chunk *>(memory);
    chunk->d_next_p = nullptr;
    chunk->d_size   = size;
    if (d_lastChunk_p) {
        d_lastChunk_p->d_next_p = chunk;
    }
    else {
        d_firstChunk_p = chunk;
    }
    d_lastChunk_p = chunk;
    d_end_p       = static_cast<char *>(memory) + size;
    d_cursor_p    = static_cast<char *>(memory) + k_HEADER_SIZE;
    return true;
}

void *HeapBypassAllocator::allocate(size_type size)
{
    if (!size) {
        return nullptr;
    }
    char *result = d_cursor_p ? alignUp(d_cursor_p, k_ALIGNMENT) : nullptr;
    if (!result || size > static_cast<size_type>(d_end_p - result)) {
        // Header and alignment room are added before rounding: 65536 becomes 65560, hence a chunk
        // of 131072 bytes. The former chunk's tail stays unused.
        if (!replenish(size + k_ALIGNMENT + k_HEADER_SIZE)) {
            return nullptr;
        }
        result = alignUp(d_cursor_p, k_ALIGNMENT);
    }
    d_cursor_p = result + size;
    return result;
}

void HeapBypassAllocator::deallocate(void *)
{
}

HeapBypassAllocator::size_type HeapBypassAllocator::lastChunkSize() const
{
    return d_lastChunk_p ? d_lastChunk_p->d_size : 0;
}

}  // namespace kemma
