#ifndef INCLUDED_KEMMA_HEAPBYPASSALLOCATOR
#define INCLUDED_KEMMA_HEAPBYPASSALLOCATOR

// A bump-pointer allocator that takes its memory straight from the
// operating system (mmap) in chunks of a multiple of 65536 bytes, bypassing
// the process heap entirely.  Meant for diagnostics that must not disturb or
// depend on the heap (memory reports, crash handling).  Individual
// deallocation does nothing; destruction returns every chunk.
//
// Thread safety: none; one thread at a time.
//
//   kemma::HeapBypassAllocator scratch;
//   char *line = static_cast<char *>(scratch.allocate(256));

#include <kyrma_allocator.h>

namespace kemma {

class HeapBypassAllocator : public kyrma::Allocator {
  public:
    static const size_type k_CHUNK_UNIT  = 65536;
    static const size_type k_ALIGNMENT   = 8;
    static const size_type k_HEADER_SIZE = 16;  // {next chunk, chunk size}

    HeapBypassAllocator();
    HeapBypassAllocator(const HeapBypassAllocator &) = delete;
    HeapBypassAllocator &operator=(const HeapBypassAllocator &) = delete;

    // Returns every chunk to the operating system, first to last.
    ~HeapBypassAllocator() override;

    // Null for 0 or when the system refuses a chunk; else `size` bytes,
    // 8-aligned.
    void *allocate(size_type size) override;

    // Does nothing.
    void deallocate(void *address) override;

    // Size of the most recent chunk (0 before the first), for tests.
    size_type lastChunkSize() const;

  private:
    struct Chunk {
        Chunk     *d_next_p;
        size_type  d_size;
    };

    bool replenish(size_type size);

    Chunk *d_firstChunk_p;
    Chunk *d_lastChunk_p;
    char  *d_cursor_p;
    char  *d_end_p;
};

}  // namespace kemma

#endif
