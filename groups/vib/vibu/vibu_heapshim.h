#ifndef INCLUDED_VIBU_HEAPSHIM
#define INCLUDED_VIBU_HEAPSHIM

// The process heap shim.  Linked into a program (as objects, never through a
// static library), it replaces malloc, calloc, realloc, free, the aligned
// allocation functions and every form of the global operator new and delete
// by a thin layer over the C library's own allocator that
//  - counts the live bytes in one process-wide 64-bit counter (block sizes
//    as the allocator reports them, i.e. malloc_usable_size),
//  - refuses requests above `k_MAX_REQUEST` bytes,
//  - calls an optional allocation hook on every allocation and release,
//  - retries failed allocations through an installable new-handler.
//
// Thread safety: every entry point may be called from any thread; the
// counter changes atomically.  The hook, the handler and the new-mode are
// meant to be set once, early, before other threads exist.
//
//   vibu::HeapShim::setAllocationHook(&trackAllocation);
//   std::printf("%lld KB\n", vibu::HeapShim::allocatedBytes() / 1024);

#include <cstddef>
#include <cstdint>

namespace vibu {

struct HeapShim {
    // (isAllocation: 1 allocation, 0 release; block; block size; low 32 bits
    // of the counter after the change).
    typedef void (*AllocationHook)(int, void *, std::size_t, std::uint32_t);

    // Called with the size of a failed request; non-zero asks for a retry,
    // 0 gives up.
    typedef int (*NewHandler)(std::size_t);

    // Requests above this many bytes fail with null.
    static const std::size_t k_MAX_REQUEST = 2147479550;

    // Prepares the process heap; returns 1 on success, 0 when there is no
    // heap to use.
    static int initialize();

    // The three primitives under every entry point.  `allocate` and
    // `reallocate` return null on failure (the old block then stays valid);
    // `reallocate` of a null block allocates and to size 0 frees.
    static void *allocate(std::size_t size);
    static void free(void *block);
    static void *reallocate(void *block, std::size_t size);

    // An aligned allocation (`alignment` a power of two), counted and
    // hooked like `allocate`.
    static void *allocateAligned(std::size_t alignment, std::size_t size);

    // Reallocates to count * size bytes (the added bytes are not cleared);
    // without a block, a zero-filled allocation.  Null on overflow.
    static void *recalloc(void *block, std::size_t count, std::size_t size);

    // Live bytes allocated through the shim.
    static std::int64_t allocatedBytes();

    static void setAllocationHook(AllocationHook hook);
    static AllocationHook allocationHook();

    // The handler tried by operator new, and by malloc, calloc and realloc
    // when the new-mode is on.  Without one, operator new falls back to the
    // standard `std::new_handler`.  Each setter returns the previous value.
    static NewHandler setNewHandler(NewHandler handler);
    static int setNewMode(int mode);
};

}  // namespace vibu

#endif
