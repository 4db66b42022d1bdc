#include <kemcc_skiplist.h>

namespace kemcc {

int SkipList_RandomLevelGenerator::randomLevel()
{
    int level = 0;
    for (;;) {
        if (d_bits == 1) {
            // 14 random bits below a sentinel at bit 14, so that seven
            // 2-bit groups are used before the next draw.
            d_seed = d_seed * 1103515245u + 12345u;
            d_bits = static_cast<int>(((d_seed & 0x3fff0000u) | 0x40000000u)
                                      >> 16);
        }
        const int group = d_bits & 3;
        d_bits >>= 2;
        if (group != 0) {
            break;
        }
        ++level;
    }
    return level < k_MAX_LEVEL ? level : k_MAX_LEVEL;
}

SkipList_PoolSet::SkipList_PoolSet(std::size_t       baseSize,
                                   std::size_t       linkSize,
                                   kyrma::Allocator *allocator)
{
    for (int level = 0; level < k_NUM_LEVELS; ++level) {
        new (d_pools[level]) kemma::ConcurrentPool(
                            baseSize + (level + 1) * linkSize,
                            kemma::BlockGrowth::e_GEOMETRIC,
                            kemma::ConcurrentPool::k_DEFAULT_MAX_BLOCKS_PER_CHUNK,
                            allocator);
    }
}

SkipList_PoolSet::~SkipList_PoolSet()
{
    for (int level = k_NUM_LEVELS - 1; level >= 0; --level) {
        pool(level)->~ConcurrentPool();
    }
}

// The instance the event scheduler's one-shot list resembles, compiled here
// so that the template is checked once.
template class SkipList<long long, int>;

}  // namespace kemcc
