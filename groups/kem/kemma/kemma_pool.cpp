/*
 * Supplies a pool of equal-sized blocks with memory, taken in chunks that each begin with a link
 * chaining them for release. Unused blocks lie either in the carve range from d_begin_p to d_end_p
 * or on the free list. Replenishing replaces the range, so it must be empty by then or its blocks
 * are lost until release. Chunks grow by the chosen strategy and may switch to a larger fixed
 * count once enough bytes have been carved.
 */
#include <kemma_pool.h>

#include <kemma_hugepageutil.h>

#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>
#include <kyrs_assert.h>

#include <algorithm>
#include <new>

namespace kemma {
namespace {

Pool::size_type roundUpTo8(Pool::size_type size)
{
    return (size + 7) & ~Pool::size_type(7);
}

}  // close unnamed namespace

Pool::Pool(size_type blockSize, kyrma::Allocator *basicAllocator)
: Pool(blockSize, BlockGrowth::e_GEOMETRIC, k_DEFAULT_MAX_BLOCKS_PER_CHUNK,
       basicAllocator)
{
}

Pool::Pool(size_type             blockSize,
           BlockGrowth::Strategy growthStrategy,
           int                   maxBlocksPerChunk,
           kyrma::Allocator     *basicAllocator)
: d_blockSize(blockSize)
, d_internalBlockSize(roundUpTo8(blockSize ? blockSize : 1))
, d_blocksPerChunk(BlockGrowth::initialBlocksPerChunk(growthStrategy,
                                                       maxBlocksPerChunk))
, d_maxBlocksPerChunk(maxBlocksPerChunk)
, d_largeBlocksPerChunk(0)
, d_carvedBytes(0)
, d_growthStrategy(growthStrategy)
, d_freeList_p(nullptr)
, d_chunkList_p(nullptr)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_begin_p(nullptr)
, d_end_p(nullptr)
{
    KYRS_ASSERT(0 < blockSize);
    KYRS_ASSERT(0 < maxBlocksPerChunk);
}

Pool::Pool(size_type         blockSize,
           size_type         largeChunkSize,
           kyrma::Allocator *basicAllocator)
: Pool(blockSize, BlockGrowth::e_GEOMETRIC, k_DEFAULT_MAX_BLOCKS_PER_CHUNK,
       basicAllocator)
{
    // Division rounds down: 34951 bytes over blocks of 136 give 256. A result within the default
    // maximum stores 0, which turns large chunks off, and the cap at 2^30 keeps the cast to int in
    // range.
    const size_type blocks = largeChunkSize / d_internalBlockSize;
    d_largeBlocksPerChunk =
        blocks > size_type(k_DEFAULT_MAX_BLOCKS_PER_CHUNK) ? int(std::min(blocks, size_type(1) << 30))
                                                           : 0;
}

Pool::~Pool()
{
    release();
}

char *Pool::newChunk(int numBlocks)
{
    // Block bytes are a multiple of 8, so the small case adds exactly 8 for the link: one 24-byte
    // block asks for 32.
    const size_type blockBytes = size_type(numBlocks) * d_internalBlockSize;
    const bool      huge       = blockBytes >= k_HUGE_CHUNK_SIZE;
    // A huge chunk's blocks start at the first huge-page boundary after
    // its header and end on one: all of them can go on huge pages, and the
    // room skipped is never touched.
    const size_type bytes =
        huge ? k_CHUNK_HEADER_SIZE + HugePageUtil::k_HUGE_PAGE
                   + HugePageUtil::roundUp(blockBytes)
             : (blockBytes + 15) & ~size_type(7);
    Link *chunk = static_cast<Link *>(d_allocator_p->allocate(bytes));
    if (!chunk) {
        throw std::bad_alloc();
    }
    chunk->d_next_p = d_chunkList_p;
    d_chunkList_p = chunk;
    char *first = reinterpret_cast<char *>(chunk) + k_CHUNK_HEADER_SIZE;
    if (huge) {
        first = HugePageUtil::alignUp(first);
        HugePageUtil::advise(first, bytes - size_type(first - reinterpret_cast<char *>(chunk)));
    }
    return first;
}

void Pool::replenish()
{
    // This comes first because it may throw, and then the range and counters are still as they
    // were.
    d_begin_p = newChunk(d_blocksPerChunk);
    d_end_p = d_begin_p + d_blocksPerChunk * d_internalBlockSize;
    d_carvedBytes += d_blocksPerChunk * d_internalBlockSize;
    d_blocksPerChunk = BlockGrowth::nextBlocksPerChunk(
                       d_growthStrategy, d_blocksPerChunk, d_maxBlocksPerChunk);
    // For 136-byte blocks with a large count of 256, chunks of 1, 2, 4 up to 32 and then 32 each
    // pass the mark at 287 blocks, and the next chunk holds 256.
    if (d_largeBlocksPerChunk
        && d_carvedBytes >= size_type(d_largeBlocksPerChunk) * d_internalBlockSize) {
        d_blocksPerChunk = d_largeBlocksPerChunk;
    }
}

void Pool::reserveCapacity(int numBlocks)
{
    int available = static_cast<int>((d_end_p - d_begin_p)
                                     / d_internalBlockSize);
    // The walk stops as soon as enough blocks are counted, so a long free list costs no more than
    // the request.
    for (Link *block = d_freeList_p; block && available < numBlocks;
         block = block->d_next_p) {
        ++available;
    }
    if (available >= numBlocks) {
        return;
    }
    const int missing = numBlocks - available;
    char *first = newChunk(missing);
    // There is only one carve range: an empty one can take the new chunk, otherwise its blocks are
    // handed to deallocate one by one so that the old range survives.
    if (d_begin_p == d_end_p) {
        d_begin_p = first;
        d_end_p = first + missing * d_internalBlockSize;
        return;
    }
    for (int i = missing - 1; i >= 0; --i) {
        deallocate(first + i * d_internalBlockSize);
    }
}

void Pool::release()
{
    d_carvedBytes = 0;
    while (d_chunkList_p) {
        // The link lives inside the chunk, so it is read before the chunk is freed.
        Link *next = d_chunkList_p->d_next_p;
        d_allocator_p->deallocate(d_chunkList_p);
        d_chunkList_p = next;
    }
    // Free blocks and the carve range lay in the freed chunks, so both are dropped.
    d_freeList_p = nullptr;
    d_begin_p = d_end_p = nullptr;
}

}  // namespace kemma
