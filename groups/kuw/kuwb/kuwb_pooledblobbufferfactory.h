#ifndef INCLUDED_KUWB_POOLEDBLOBBUFFERFACTORY
#define INCLUDED_KUWB_POOLEDBLOBBUFFERFACTORY

// The usual blob buffer factory: buffers of one fixed size whose
// shared-ownership records are blocks of a lock-free concurrent pool, each
// record bound for good to one buffer's bytes.  The bytes are laid out
// apart from the records, back to back in chunks of their own, so that the
// buffers of a blob made in order follow each other in memory (a reader
// going through them streams as over one contiguous area); a buffer of
// whole pages starts 16 bytes past a page, wherever the chunk lies.  Those
// chunks grow to a few MiB of small buffers, not just the pool's count of
// records: a long blob streamed through a cipher or a codec then runs over
// few separate areas, as fast as over one.  After the pool has grown,
// making and freeing a buffer costs no call to the general allocator.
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

#include <kemma_concurrentpool.h>

#include <kyrma_allocator.h>
#include <kyrmt_mutex.h>

#include <cstddef>

namespace kuwb {

class PooledBlobBufferFactory : public BlobBufferFactory {
  public:
    // Buffers of `bufferSize` (> 0) bytes, their records and bytes backed
    // by `basicAllocator` (the default when null).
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
    // Gives the record chunks of the pool zeroed, so that a record never
    // used yet has no bytes bound to it.
    class ZeroingAllocator : public kyrma::Allocator {
      public:
        explicit ZeroingAllocator(kyrma::Allocator *basic) : d_basic_p(basic) {}
        void *allocate(size_type size) override;
        void  deallocate(void *address) override;

      private:
        kyrma::Allocator *d_basic_p;
    };

    // The bytes for a record used for the first time: the next buffer of
    // the newest bytes chunk, or of a new one.
    char *newBytes();

    int               d_bufferSize;
    std::size_t       d_stride;          // buffer to buffer in a chunk
    kyrma::Allocator *d_allocator_p;
    ZeroingAllocator  d_zeroing;
    kemma::ConcurrentPool d_records;
    kyrmt::Mutex      d_bytesMutex;
    void             *d_bytesChunks_p;   // linked through their first word
    char             *d_nextBytes_p;     // in the newest chunk
    int               d_bytesLeft;       // buffers left in the newest chunk
    int               d_bytesPerChunk;   // buffers in the next chunk
    int               d_maxBytesPerChunk;  // buffers in a chunk at most
};

}  // namespace kuwb

#endif
