/*
 * Carves small requests from a linked list of growing blocks and passes large ones through. Each
 * block starts with a header linking it to the one before; `allocate` carves only from the newest,
 * `deallocate` searches the list to tell carved addresses from passed-through ones, and the
 * destructor walks it to return the blocks.
 */
#include <kemma_chunkarena.h>

#include <kyrma_defaultallocator.h>

#include <algorithm>
#include <new>

namespace kemma {
namespace {

constexpr std::size_t k_ALIGNMENT = 16;

constexpr std::size_t roundUp(std::size_t size)
{
    return (size + k_ALIGNMENT - 1) & ~(k_ALIGNMENT - 1);
}

}  // close unnamed namespace

ChunkArena::ChunkArena(kyrma::Allocator *basicAllocator)
: d_last_p(nullptr)
, d_next_p(nullptr)
, d_nextSize(k_FIRST_BLOCK)
, d_numBlocks(0)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
}

ChunkArena::~ChunkArena()
{
    while (d_last_p) {
        // The link lies inside the block, so it is read before the block is given back.
        Block *previous = d_last_p->previous;
        d_allocator_p->deallocate(d_last_p);
        d_last_p = previous;
    }
}

void *ChunkArena::allocate(size_type size)
{
    if (size == 0) {
        return nullptr;
    }
    if (size > k_MAX_CARVED) {
        return d_allocator_p->allocate(size);
    }
    const size_type rounded = roundUp(size);
    if (d_last_p && size_type(d_last_p->end - d_next_p) >= rounded) {
        void *block = d_next_p;
        d_next_p += rounded;
        return block;
    }
    return carveFromNewBlock(rounded);
}

void *ChunkArena::carveFromNewBlock(size_type size)
{
    // The rest of the newest block is left: chunks are few and come in
    // growing sizes, so what is left is small beside what comes next.
    const size_type header = roundUp(sizeof(Block));
    // A request may outgrow the planned size: with a 16-byte header, 32768 bytes as the first
    // request take a block of 32784, not 8192. The next planned size is still 16384.
    const size_type bytes  = std::max(d_nextSize, header + size);
    char *memory = static_cast<char *>(d_allocator_p->allocate(bytes));
    if (!memory) {
        throw std::bad_alloc();
    }
    Block *block    = new (memory) Block{d_last_p, memory + bytes};
    d_last_p        = block;
    d_next_p        = memory + header + size;
    d_nextSize      = std::min(d_nextSize * 2, k_MAX_BLOCK);
    ++d_numBlocks;
    return memory + header;
}

bool ChunkArena::carved(const void *address) const
{
    const char *at = static_cast<const char *>(address);
    for (const Block *block = d_last_p; block; block = block->previous) {
        // The block's own address holds the header and is never handed out, hence the strict
        // comparison.
        if (at > reinterpret_cast<const char *>(block) && at < block->end) {
            return true;
        }
    }
    return false;
}

void ChunkArena::deallocate(void *address)
{
    if (address && !carved(address)) {
        d_allocator_p->deallocate(address);
    }
}

}  // namespace kemma
