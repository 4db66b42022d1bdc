#ifndef INCLUDED_KEMMA_CHUNKARENA
#define INCLUDED_KEMMA_CHUNKARENA

// The chunk source of pools that give their chunks back only all at once
// (the chunk allocator of a `kemma::Multipool` living as long as its
// owner): requests of up to `k_MAX_CARVED` bytes are carved in sequence
// from blocks of the arena's own, taken from the backing allocator at
// doubling sizes (`k_FIRST_BLOCK` up to `k_MAX_BLOCK`) and given back only
// when the arena goes, so giving one back does nothing; larger requests
// (the huge chunks of a pool holding megabytes) go to the backing
// allocator and are given back as they come.  An owner's set-up then takes
// a few blocks instead of a request for every pool's every growth step.
//
// Requires: a block given back is not asked for again (a pool's chunks,
// not its oversized blocks, which come and go one by one), and nothing
// carved is used once the arena goes.  Thread safety: none; one thread at
// a time.
//
//   kemma::ChunkArena         chunks(allocator);
//   kemma::MultipoolAllocator pools(10, 0, &chunks, allocator);  // goes first

#include <kyrma_allocator.h>

#include <cstdint>

namespace kemma {

class ChunkArena : public kyrma::Allocator {
  public:
    static constexpr size_type k_FIRST_BLOCK = 8192;
    static constexpr size_type k_MAX_BLOCK   = 65536;
    static constexpr size_type k_MAX_CARVED  = 32768;

    // Nothing taken yet; `basicAllocator` (null: the default allocator)
    // backs the blocks and the larger requests.
    explicit ChunkArena(kyrma::Allocator *basicAllocator = nullptr);
    ChunkArena(const ChunkArena &)            = delete;
    ChunkArena &operator=(const ChunkArena &) = delete;

    // Gives back every block; larger requests still out are not the
    // arena's to give back.
    ~ChunkArena() override;

    // Null for 0; else at least `size` 16-aligned bytes.
    void *allocate(size_type size) override;

    // Nothing for a carved block; a larger one goes back to the backing
    // allocator.  Null is ignored.
    void deallocate(void *address) override;

    // How many blocks the arena took from the backing allocator.
    int numBlocks() const { return d_numBlocks; }

  private:
    // The head of every block: the one taken before, and the block's end.
    struct Block {
        Block *previous;
        char  *end;
    };

    // Whether `address` lies in one of the arena's blocks.
    bool carved(const void *address) const;

    // Carves `size` (a multiple of 16) from a new block.
    void *carveFromNewBlock(size_type size);

    Block            *d_last_p;     // the newest block, else null
    char             *d_next_p;     // its first free byte
    size_type         d_nextSize;   // the size of the block after it
    int               d_numBlocks;
    kyrma::Allocator *d_allocator_p;
};

}  // namespace kemma

#endif
