#ifndef INCLUDED_KEMMA_BUFFEREDSEQUENTIALALLOCATOR
#define INCLUDED_KEMMA_BUFFEREDSEQUENTIALALLOCATOR

// A sequential allocator that first consumes a caller-supplied buffer and
// then continues with blocks from a backing allocator, starting at the
// buffer's size and growing geometrically.  `deallocate` does nothing;
// `release`, `rewind` and destruction work as for
// `kemma::SequentialAllocator` and start the buffer over.  The pool behind
// the buffer is made on the first request the buffer cannot serve, so an
// allocator whose buffer suffices (a call arena on the stack) costs next
// to nothing to make and destroy.
//
// Thread safety: none; one thread at a time.
//
//   char buffer[512];
//   kemma::BufferedSequentialAllocator a(buffer, sizeof buffer);
//   std::pmr::string s("no heap traffic for this text", &a);

#include <kemma_buffermanager.h>
#include <kemma_managedallocator.h>
#include <kemma_sequentialpool.h>

#include <optional>

namespace kemma {

class BufferedSequentialAllocator : public ManagedAllocator {
  public:
    // `buffer` must outlive this allocator.
    BufferedSequentialAllocator(char             *buffer,
                                size_type         size,
                                kyrma::Allocator *basicAllocator = nullptr)
    : d_bufferManager(buffer, size)
    , d_basicAllocator_p(basicAllocator)
    {}
    BufferedSequentialAllocator(const BufferedSequentialAllocator &) = delete;
    BufferedSequentialAllocator &
    operator=(const BufferedSequentialAllocator &) = delete;
    ~BufferedSequentialAllocator() override;

    void *allocate(size_type size) override
    {
        if (void *result = d_bufferManager.allocate(size)) {
            return result;
        }
        return allocateFromPool(size);
    }

    // Does nothing.
    void deallocate(void *address) override;

    // Starts the buffer over and releases (or rewinds) the pool.
    void release() override;
    void rewind();

    // Starts the buffer over and destroys the pool, returning its blocks:
    // the allocator is as when made, and a later request the buffer cannot
    // serve makes a new pool from the basic allocator (with none given, the
    // default of that moment).  Inline, and next to free when no pool was
    // made, for an allocator kept from use to use (a thread's call arena).
    void reset()
    {
        d_bufferManager.rewind();
        if (d_pool) {
            d_pool.reset();
        }
    }

  private:
    // Serves `size` bytes from the pool, made first when needed.
    void *allocateFromPool(size_type size);

    BufferManager                 d_bufferManager;
    kyrma::Allocator             *d_basicAllocator_p;
    std::optional<SequentialPool> d_pool;  // made on first use
};

}  // namespace kemma

#endif
