#include <kemma_chunkarena.h>

#include <kemma_multipool.h>
#include <kemma_multipoolallocator.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

using kemma::ChunkArena;

// Requests up to the carving limit share a few blocks; larger ones go to
// the backing allocator and back as they are given back; every address is
// 16-aligned and the arena gives back all its blocks as it goes.
TEST(ChunkArena, CarvesSmallRequestsFromFewBlocksAndPassesLargeOnesThrough)
{
    kyrma::TestAllocator backing;
    {
        ChunkArena          arena(&backing);
        std::vector<void *> small;
        for (int i = 0; i < 200; ++i) {
            void *p = arena.allocate(std::size_t(1 + i * 37 % 1500));
            ASSERT_NE(nullptr, p);
            EXPECT_EQ(0u, reinterpret_cast<std::uintptr_t>(p) % 16) << i;
            small.push_back(p);
        }
        // 200 requests of about 750 bytes: blocks of 8, 16, 32, 64 and 64 KiB.
        EXPECT_LE(arena.numBlocks(), 6);
        EXPECT_EQ(arena.numBlocks(), backing.numBlocksInUse());
        for (void *p : small) {
            arena.deallocate(p);  // nothing given back one by one
        }
        EXPECT_EQ(arena.numBlocks(), backing.numBlocksInUse());

        void *large = arena.allocate(ChunkArena::k_MAX_CARVED + 1);
        ASSERT_NE(nullptr, large);
        EXPECT_EQ(arena.numBlocks() + 1, backing.numBlocksInUse());
        arena.deallocate(large);
        EXPECT_EQ(arena.numBlocks(), backing.numBlocksInUse());

        // The largest carved request fits a block of its own when needed.
        void *widest = arena.allocate(ChunkArena::k_MAX_CARVED);
        ASSERT_NE(nullptr, widest);
        std::memset(widest, 1, ChunkArena::k_MAX_CARVED);
        EXPECT_EQ(nullptr, arena.allocate(0));
        arena.deallocate(nullptr);
    }
    EXPECT_EQ(0, backing.numBlocksInUse());
    EXPECT_EQ(0, backing.numMismatches());
}

// A multipool whose chunks come from an arena against one over the heap,
// driven alike by random requests of every size (pooled and oversized) and
// releases: each
// live block keeps the bytes written into it until it is given back (no
// two blocks overlap), oversized blocks leave the backing allocator when
// given back, and nothing is left once both are gone.
TEST(ChunkArena, AMultipoolOverItKeepsEveryBlockAsOneOverTheHeap)
{
    for (unsigned seed = 1; seed <= 8; ++seed) {
        std::mt19937         random(seed);
        kyrma::TestAllocator backing;
        {
            ChunkArena                arena(&backing);
            kemma::MultipoolAllocator pooled(kemma::Multipool::k_DEFAULT_NUM_POOLS, 0, &arena,
                                             &backing);
            kemma::MultipoolAllocator plain;
            struct Live {
                unsigned char *mine;
                unsigned char *theirs;
                std::size_t    size;
                unsigned char  fill;
            };
            std::vector<Live> live;
            const auto check = [&](const Live &block) {
                for (std::size_t i = 0; i < block.size; ++i) {
                    ASSERT_EQ(block.fill, block.mine[i]) << seed;
                    ASSERT_EQ(block.fill, block.theirs[i]) << seed;
                }
            };
            for (int step = 0; step < 3000; ++step) {
                if (!live.empty() && random() % 5 < 2) {
                    const std::size_t at = random() % live.size();
                    check(live[at]);
                    const std::int64_t before = backing.numBlocksInUse();
                    const bool         large  = live[at].size > 4096;  // oversized
                    pooled.deallocate(live[at].mine);
                    plain.deallocate(live[at].theirs);
                    if (large) {
                        EXPECT_EQ(before - 1, backing.numBlocksInUse()) << seed;
                    }
                    live[at] = live.back();
                    live.pop_back();
                    continue;
                }
                const std::size_t size = random() % 8 == 0 ? 4000 + random() % 60000
                                                           : 1 + random() % 600;
                Live block{static_cast<unsigned char *>(pooled.allocate(size)),
                           static_cast<unsigned char *>(plain.allocate(size)), size,
                           static_cast<unsigned char>(step)};
                ASSERT_NE(nullptr, block.mine);
                std::memset(block.mine, block.fill, size);
                std::memset(block.theirs, block.fill, size);
                live.push_back(block);
            }
            for (const Live &block : live) {
                check(block);
            }
            // The pools' chunks took a few blocks, not one request each.
            EXPECT_LT(arena.numBlocks(), 40) << seed;
        }
        EXPECT_EQ(0, backing.numBlocksInUse()) << seed;
        EXPECT_EQ(0, backing.numMismatches()) << seed;
    }
}

}  // close unnamed namespace
