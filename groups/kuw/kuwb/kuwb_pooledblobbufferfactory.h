#ifndef INCLUDED_KUWB_POOLEDBLOBBUFFERFACTORY
#define INCLUDED_KUWB_POOLEDBLOBBUFFERFACTORY

// The usual blob buffer factory: buffers of one fixed size, each a single
// block of a lock-free concurrent pool holding the shared-ownership record
// followed by the bytes.  After the pool has grown, making and freeing a
// buffer costs no call to the general allocator.
//
// Requires: the factory outlives every buffer it made (and so every blob
// holding one).
//
// Thread safety: `allocate` from any threads at once; buffers may be freed
// on any thread.
//
//   kuwb::PooledBlobBufferFactory factory(4096);
//   kuwb::Blob blob(&factory);
//   blob.setLength(10000);   // three 4096-byte buffers

#include <kuwb_blobbufferfactory.h>

#include <kemma_concurrentpoolallocator.h>

namespace kyrma { class Allocator; }

namespace kuwb {

class PooledBlobBufferFactory : public BlobBufferFactory {
  public:
    // Buffers of `bufferSize` (> 0) bytes, their pool backed by
    // `basicAllocator` (the default when null).
    explicit PooledBlobBufferFactory(int               bufferSize,
                                     kyrma::Allocator *basicAllocator =
                                                                    nullptr);

    PooledBlobBufferFactory(const PooledBlobBufferFactory &) = delete;
    PooledBlobBufferFactory &operator=(const PooledBlobBufferFactory &) =
                                                                       delete;

    // Releases the pool and all its memory; every buffer must be gone.
    ~PooledBlobBufferFactory() override;

    // Makes `buffer` hold new, uninitialised bytes of `bufferSize()`.
    void allocate(BlobBuffer *buffer) override;

    int bufferSize() const { return d_bufferSize; }

  private:
    int                            d_bufferSize;
    kemma::ConcurrentPoolAllocator d_pool;
};

}  // namespace kuwb

#endif
