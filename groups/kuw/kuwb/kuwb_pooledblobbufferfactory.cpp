#include <kuwb_pooledblobbufferfactory.h>

#include <kuwb_blobbuffer.h>

#include <kyrma_defaultallocator.h>
#include <kyrmt_lockguard.h>
#include <kyrs_assert.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

namespace kuwb {
namespace {

// A record: the shared-ownership control block, then the address of the
// record's bytes (kept while the record is free: the pool links free
// blocks through their first word only).
const std::size_t k_CONTROL_BYTES = 48;
const std::size_t k_RECORD_BYTES  = k_CONTROL_BYTES + sizeof(char *);

// Bytes chunks start with their link, the first buffer a cache line on.
const std::size_t k_CHUNK_HEADER = 64;
const int         k_MAX_BUFFERS_PER_CHUNK =
                          kemma::ConcurrentPool::k_DEFAULT_MAX_BLOCKS_PER_CHUNK;

// Bytes chunks keep doubling until they hold this much (or the records'
// count of buffers, for large buffers): each jump from one chunk to the
// next costs a stream through a long blob about as much as a couple of
// MiB of bytes cost it, so chunks of 128 KiB made a 16 MiB decryption
// some 8% slower than over one area.  A chunk is at most as large as what
// the factory already holds, and a large one's pages not yet written are
// typically only reserved by the system allocator.
const std::size_t k_BYTES_PER_CHUNK_GOAL = std::size_t(2) << 20;

int maxBuffersPerBytesChunk(std::size_t stride)
{
    const std::size_t fit = k_BYTES_PER_CHUNK_GOAL / stride;
    return fit > std::size_t(k_MAX_BUFFERS_PER_CHUNK) ? int(fit)
                                                      : k_MAX_BUFFERS_PER_CHUNK;
}

// Buffers of whole pages start 16 bytes past a page, each with all but its
// last 16 bytes on its own pages.  Placed wherever the allocator's chunk
// began, each held a page boundary at some place inside, and whatever was
// written across it (a small area kept at a buffer's start, say) paid split
// accesses on every write: a message build ran up to 75% slower on some
// heap layouts than on others.  The 16 bytes are where the system
// allocator puts its large blocks past their page: a copy between such a
// block and a buffer then has both sides at one place in their cache lines
// (on the page itself every such load split two lines: 1 MiB appended in
// whole buffers 10% slower).
const std::size_t k_PAGE_BYTES  = 4096;
const std::size_t k_PAGE_OFFSET = 16;

bool startsNearAPage(std::size_t stride)
{
    return stride % k_PAGE_BYTES == 0;
}

// The bytes to ask for a chunk of `count` buffers, with the header, or for
// buffers of whole pages the slack up to the first one.
std::size_t chunkBytes(std::size_t stride, int count)
{
    return (startsNearAPage(stride) ? k_PAGE_BYTES + k_PAGE_OFFSET
                                    : k_CHUNK_HEADER)
           + std::size_t(count) * stride;
}

// The first buffer of `chunk`: a header on, or for buffers of whole pages
// just past the first page past the link (within the slack, the allocator
// aligning to at least 8 bytes).
char *firstBufferOf(void *chunk, std::size_t stride)
{
    char *const start = static_cast<char *>(chunk);
    if (!startsNearAPage(stride)) {
        return start + k_CHUNK_HEADER;
    }
    const std::uintptr_t at   = reinterpret_cast<std::uintptr_t>(start);
    const std::uintptr_t page = (at + sizeof(void *) + k_PAGE_BYTES - 1)
                                & ~std::uintptr_t(k_PAGE_BYTES - 1);
    return start + (page - at) + k_PAGE_OFFSET;
}

char *&bytesOf(void *record)
{
    return *reinterpret_cast<char **>(static_cast<char *>(record)
                                      + k_CONTROL_BYTES);
}

void *&chunkLink(void *chunk)
{
    return *static_cast<void **>(chunk);
}

// The bytes stay bound to their record: nothing to free with the last
// owner but the record itself, which the allocator gives back.
struct KeepBytes {
    void operator()(char *) const {}
};

// Serves the control block from the record taken for it, and gives the
// record back to the pool when the last owner and observer are gone.
template <class TYPE>
struct RecordAllocator {
    typedef TYPE value_type;

    RecordAllocator(kemma::ConcurrentPool *pool, void *record)
    : d_pool_p(pool), d_record_p(record)
    {
    }

    template <class OTHER>
    RecordAllocator(const RecordAllocator<OTHER> &other)
    : d_pool_p(other.d_pool_p), d_record_p(other.d_record_p)
    {
    }

    TYPE *allocate(std::size_t n)
    {
        static_assert(sizeof(TYPE) <= k_CONTROL_BYTES,
                      "the control block must fit its record");
        KYRS_ASSERT(n == 1);
        (void)n;
        return static_cast<TYPE *>(d_record_p);
    }

    void deallocate(TYPE *address, std::size_t) { d_pool_p->deallocate(address); }

    template <class OTHER>
    bool operator==(const RecordAllocator<OTHER> &other) const
    {
        return d_pool_p == other.d_pool_p;
    }

    kemma::ConcurrentPool *d_pool_p;
    void                  *d_record_p;
};

}  // close unnamed namespace

void *PooledBlobBufferFactory::ZeroingAllocator::allocate(size_type size)
{
    void *chunk = d_basic_p->allocate(size);
    if (chunk) {
        std::memset(chunk, 0, size);
    }
    return chunk;
}

void PooledBlobBufferFactory::ZeroingAllocator::deallocate(void *address)
{
    d_basic_p->deallocate(address);
}

PooledBlobBufferFactory::PooledBlobBufferFactory(
                                           int               bufferSize,
                                           kyrma::Allocator *basicAllocator)
: d_bufferSize(bufferSize)
, d_stride((std::size_t(bufferSize > 0 ? bufferSize : 1) + 7) & ~std::size_t(7))
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_zeroing(d_allocator_p)
, d_records(k_RECORD_BYTES, kemma::BlockGrowth::e_GEOMETRIC,
            k_MAX_BUFFERS_PER_CHUNK, &d_zeroing)
, d_bytesChunks_p(nullptr)
, d_nextBytes_p(nullptr)
, d_bytesLeft(0)
, d_bytesPerChunk(1)
, d_maxBytesPerChunk(maxBuffersPerBytesChunk(d_stride))
{
    KYRS_ASSERT(0 < bufferSize);
}

PooledBlobBufferFactory::~PooledBlobBufferFactory()
{
    d_records.release();
    while (d_bytesChunks_p) {
        void *next = chunkLink(d_bytesChunks_p);
        d_allocator_p->deallocate(d_bytesChunks_p);
        d_bytesChunks_p = next;
    }
}

char *PooledBlobBufferFactory::newBytes()
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_bytesMutex);
    if (d_bytesLeft == 0) {
        const int count = d_bytesPerChunk;
        void *chunk = d_allocator_p->allocate(chunkBytes(d_stride, count));
        if (!chunk) {
            throw std::bad_alloc();
        }
        chunkLink(chunk) = d_bytesChunks_p;
        d_bytesChunks_p  = chunk;
        d_nextBytes_p    = firstBufferOf(chunk, d_stride);
        d_bytesLeft      = count;
        if (d_bytesPerChunk < d_maxBytesPerChunk) {
            d_bytesPerChunk = std::min(2 * d_bytesPerChunk, d_maxBytesPerChunk);
        }
    }
    char *bytes = d_nextBytes_p;
    d_nextBytes_p += d_stride;
    --d_bytesLeft;
    return bytes;
}

void PooledBlobBufferFactory::allocate(BlobBuffer *buffer)
{
    void *record = d_records.allocate();
    char *bytes  = bytesOf(record);
    if (!bytes) {
        try {
            bytes = newBytes();
        }
        catch (...) {
            d_records.deallocate(record);
            throw;
        }
        bytesOf(record) = bytes;
    }
    buffer->reset(std::shared_ptr<char>(bytes, KeepBytes(),
                                        RecordAllocator<char>(&d_records,
                                                              record)),
                  d_bufferSize);
}

}  // namespace kuwb
