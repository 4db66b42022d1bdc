#include <tujg_valuecacheblock.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_allocator.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

using kemd::Datum;
using tujg::ValueCacheBlock;
typedef tujg::RecordTemplate::ValueCache ValueCache;

// Counts the blocks handed out and those still out.
class TallyAllocator : public kyrma::Allocator {
  public:
    void *allocate(size_type size) override
    {
        if (size == 0) {
            return nullptr;
        }
        ++allocations;
        ++live;
        return std::malloc(size);
    }
    void deallocate(void *address) override
    {
        if (address) {
            --live;
            std::free(address);
        }
    }

    int allocations = 0;
    int live        = 0;
};

TEST(ValueCacheBlock, SmallCachesTakeOneBlockAndLargeOnesTheirOwnSlots)
{
    struct Case {
        std::size_t size;
        bool        inline_;
        int         blocks;
    };
    const Case cases[] = {{0, false, 1},  {1, true, 1},  {5, true, 1},   {8, true, 1},
                          {9, true, 1},   {32, true, 1}, {33, false, 2}, {100, false, 2}};
    for (const Case &c : cases) {
        TallyAllocator allocator;
        {
            std::shared_ptr<ValueCache> cache = ValueCacheBlock::make(c.size, &allocator);
            ASSERT_TRUE(cache);
            EXPECT_EQ(c.size, cache->size()) << c.size;
            EXPECT_EQ(c.inline_, ValueCacheBlock::holdsSlotsInline(*cache)) << c.size;
            EXPECT_EQ(c.blocks, allocator.allocations) << c.size;
            EXPECT_EQ(cache.use_count(), 1);
            for (const kemd::ManagedDatum &slot : *cache) {
                EXPECT_EQ(Datum::e_NIL, slot.datum().type()) << c.size;
            }
        }
        EXPECT_EQ(0, allocator.live) << c.size;
    }
}

// A cache used as the templates use theirs (stores, clears, regrowth,
// copies out) holds what a plain vector would, and gives every block back.
TEST(ValueCacheBlock, BehavesAsAPlainCacheUnderRandomUse)
{
    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        TallyAllocator allocator;
        {
            const std::size_t            size  = random() % 40;
            std::shared_ptr<ValueCache>  cache = ValueCacheBlock::make(size, &allocator);
            std::vector<std::string>     plain(size);
            std::shared_ptr<ValueCache>  other = cache;  // a second holder
            for (int step = 0; step < 30; ++step) {
                switch (random() % 5) {
                  case 0:
                  case 1:
                    if (!plain.empty()) {
                        const std::size_t at   = random() % plain.size();
                        const std::string text = "value " + std::to_string(random() % 1000)
                                                 + " long enough to own a block";
                        (*cache)[at].assign(
                            Datum::createStringRef(text.data(), int(text.size()), nullptr));
                        plain[at] = text;
                    }
                    break;
                  case 2:
                    cache->clear();
                    plain.clear();
                    break;
                  case 3: {
                    const std::size_t grown = random() % 70;
                    cache->resize(grown);
                    plain.resize(grown);
                  } break;
                  default:
                    other.reset();
                    other = cache;
                    break;
                }
                ASSERT_EQ(plain.size(), cache->size());
                for (std::size_t i = 0; i < plain.size(); ++i) {
                    const Datum &value = (*cache)[i].datum();
                    if (plain[i].empty()) {
                        EXPECT_EQ(Datum::e_NIL, value.type());
                    }
                    else {
                        ASSERT_EQ(Datum::e_STRING, value.type());
                        EXPECT_EQ(plain[i], value.theString());
                    }
                }
            }
            const ValueCache copy(*cache);
            EXPECT_EQ(cache->size(), copy.size());
        }
        EXPECT_EQ(0, allocator.live) << round;
    }
}

}  // namespace
