#ifndef INCLUDED_KEMMA_BUFFEREDSEQUENTIALALLOCATOR
#define INCLUDED_KEMMA_BUFFEREDSEQUENTIALALLOCATOR

// A sequential allocator that first consumes a caller-supplied buffer and
// then continues with blocks from a backing allocator, starting at the
// buffer's size and growing geometrically.  `deallocate` does nothing;
// `release`, `rewind` and destruction work as for
// `kemma::SequentialAllocator` and start the buffer over.
//
// Thread safety: none; one thread at a time.
//
//   char buffer[512];
//   kemma::BufferedSequentialAllocator a(buffer, sizeof buffer);
//   std::pmr::string s("no heap traffic for this text", &a);

#include <kemma_buffermanager.h>
#include <kemma_managedallocator.h>
#include <kemma_sequentialpool.h>

namespace kemma {

class BufferedSequentialAllocator : public ManagedAllocator {
  public:
    // `buffer` must outlive this allocator.
    BufferedSequentialAllocator(char             *buffer,
                                size_type         size,
                                kyrma::Allocator *basicAllocator = nullptr);
    BufferedSequentialAllocator(const BufferedSequentialAllocator &) = delete;
    BufferedSequentialAllocator &
    operator=(const BufferedSequentialAllocator &) = delete;
    ~BufferedSequentialAllocator() override;

    void *allocate(size_type size) override
    {
        if (void *result = d_bufferManager.allocate(size)) {
            return result;
        }
        return d_pool.allocate(size);
    }

    // Does nothing.
    void deallocate(void *address) override;

    // Starts the buffer over and releases (or rewinds) the pool.
    void release() override;
    void rewind();

  private:
    BufferManager  d_bufferManager;
    SequentialPool d_pool;
};

}  // namespace kemma

#endif
