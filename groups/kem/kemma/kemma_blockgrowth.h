#ifndef INCLUDED_KEMMA_BLOCKGROWTH
#define INCLUDED_KEMMA_BLOCKGROWTH

// How fixed-size block pools size their chunks.  A geometric pool starts
// with chunks of one block and doubles the count with every new chunk up to
// its maximum, so small pools stay small and busy pools make few backing
// allocations; a constant pool takes chunks of the maximum count from the
// start.
//
//   kemma::ConcurrentPool pool(64, kemma::BlockGrowth::e_CONSTANT, 16);
//   int next = kemma::BlockGrowth::nextBlocksPerChunk(
//                               kemma::BlockGrowth::e_GEOMETRIC, 4, 32);  // 8

namespace kemma {

struct BlockGrowth {
    enum Strategy { e_GEOMETRIC = 0, e_CONSTANT = 1 };

    // The blocks per chunk a pool with `strategy` and at most
    // `maxBlocksPerChunk` starts with: 1 when geometric, else the maximum.
    static int initialBlocksPerChunk(Strategy strategy, int maxBlocksPerChunk)
    {
        return strategy == e_GEOMETRIC ? 1 : maxBlocksPerChunk;
    }

    // The blocks per chunk after a chunk of `current` blocks was taken:
    // doubled up to `maxBlocksPerChunk` when geometric, else unchanged.
    static int nextBlocksPerChunk(Strategy strategy, int current,
                                  int maxBlocksPerChunk)
    {
        if (strategy != e_GEOMETRIC || current >= maxBlocksPerChunk) {
            return current;
        }
        return current * 2 < maxBlocksPerChunk ? current * 2
                                                : maxBlocksPerChunk;
    }
};

}  // namespace kemma

#endif
