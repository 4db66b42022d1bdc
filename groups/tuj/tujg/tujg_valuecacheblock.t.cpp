/*
 * Checks how value caches are laid out and given back, by passing in allocators that count their
 * blocks. The tests fall into two kinds: some compare block counts, byte totals and slot positions
 * for chosen sizes, while others run seeded random steps on a cache and on a plain vector side by
 * side and compare the two. Caches and pools live in inner scopes and their counting allocators
 * outside them, so the counts can still be read once everything has been destroyed. A live count
 * of zero after such a scope shows that each block taken was returned.
 */
#include <tujg_valuecacheblock.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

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
        // A request for nothing yields null and is not counted, which matches `deallocate`
        // ignoring null: `live` stays balanced either way.
        if (size == 0) {
            return nullptr;
        }
        ++allocations;
        ++live;
        bytes += size;
        return std::malloc(size);
    }
    void deallocate(void *address) override
    {
        if (address) {
            --live;
            std::free(address);
        }
    }

    // Only rises, so the difference between two readings is the number of blocks taken in between.
    int         allocations = 0;
    int         live        = 0;
    std::size_t bytes       = 0;  // every block's size, given back or not
};

// Walks the sizes on both sides of the two block layouts (room for 8 and for 32 slots) and of the
// limit past which the slots get a buffer of their own.
TEST(ValueCacheBlock, SmallCachesTakeOneBlockAndLargeOnesTheirOwnSlots)
{
    // `inline_` is the expected answer of `holdsSlotsInline`, `blocks` the number of allocations
    // that making the cache may take.
    struct Case {
        std::size_t size;
        bool        inline_;
        int         blocks;
    };
    // Size 0 still takes one block, for the count and the vector, but its vector asks for no
    // buffer, so no slots lie in the room. From 33 on, the vector and its count are one block and
    // the slots a second.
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
            // The pointer returned is an alias into the block's own shared pointer, which was
            // moved into it, so no second holder is left behind.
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
    // A fixed seed gives the same steps on each run, so a failing round can be repeated.
    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        TallyAllocator allocator;
        {
            // Sizes 0 to 39 give starts in the 8-slot room, in the 32-slot room and with a
            // separate buffer.
            const std::size_t            size  = random() % 40;
            std::shared_ptr<ValueCache>  cache = ValueCacheBlock::make(size, &allocator);
            std::vector<std::string>     plain(size);
            std::shared_ptr<ValueCache>  other = cache;  // a second holder
            for (int step = 0; step < 30; ++step) {
                // Out of five equally likely draws, two store a text, one clears, one resizes and
                // one renews the second holder.
                switch (random() % 5) {
                  case 0:
                  case 1:
                    if (!plain.empty()) {
                        const std::size_t at   = random() % plain.size();
                        // `text` ends with this block while the slot is read back later, so the
                        // comparison below holds only if `assign` keeps characters of its own.
                        const std::string text = "value " + std::to_string(random() % 1000)
                                                 + " long enough to own a block";
                        (*cache)[at].assign(
                            Datum::createStringRef(text.data(), int(text.size()), nullptr));
                        plain[at] = text;
                    }
                    break;
                  case 2:
                    // Clearing a vector keeps its capacity, so a later resize may fill the same
                    // buffer again, in the room or outside it.
                    cache->clear();
                    plain.clear();
                    break;
                  case 3: {
                    // Up to 69 slots, so a cache that began in its room is often pushed out of it,
                    // and one already outside may shrink and grow there.
                    const std::size_t grown = random() % 70;
                    cache->resize(grown);
                    plain.resize(grown);
                  } break;
                  default:
                    // `cache` still holds the block here, so dropping `other` must not end it.
                    other.reset();
                    other = cache;
                    break;
                }
                ASSERT_EQ(plain.size(), cache->size());
                for (std::size_t i = 0; i < plain.size(); ++i) {
                    const Datum &value = (*cache)[i].datum();
                    // A stored text is never empty, so an empty string in `plain` marks a slot
                    // that has not been written since it was made, which must be nil.
                    if (plain[i].empty()) {
                        EXPECT_EQ(Datum::e_NIL, value.type());
                    }
                    else {
                        ASSERT_EQ(Datum::e_STRING, value.type());
                        EXPECT_EQ(plain[i], value.theString());
                    }
                }
            }
            // Copying a pmr vector does not carry its memory resource over: the copy uses the
            // default resource, so it neither touches the room of `cache` nor shows up in
            // `allocator`.
            const ValueCache copy(*cache);
            EXPECT_EQ(cache->size(), copy.size());
        }
        EXPECT_EQ(0, allocator.live) << round;
    }
}

// A pool's small caches come from a few chunks of its backing allocator,
// which get every chunk back when the last cache goes, the pool's owner
// gone or not; larger caches are made as without a pool.
TEST(ValueCacheBlock, PooledCachesShareChunksAndGiveThemBackWithTheLast)
{
    // With `ownerGoesFirst` the caches outlive their pool; otherwise they are dropped while it
    // still exists.
    struct Case {
        int  caches;
        bool ownerGoesFirst;
    };
    const Case cases[] = {{1, false}, {1, true}, {300, false}, {300, true}};
    for (const Case &c : cases) {
        TallyAllocator backing;
        TallyAllocator own;
        {
            // Declared outside the pool's scope so that the caches can outlive the pool.
            std::vector<std::shared_ptr<ValueCache>> caches;
            {
                ValueCacheBlock::Pool pool(&backing, &own);
                EXPECT_EQ(&backing, pool.backing());
                for (int i = 0; i < c.caches; ++i) {
                    // Sizes cycle from 1 to 8. The first, 1, becomes the pool's exact size, so of
                    // 300 caches 38 come from the one-slot blocks and the other 262 from the
                    // 8-slot blocks. The bound below then allows 300 / 20 = 15 chunks.
                    caches.push_back(ValueCacheBlock::make(std::size_t(1 + i % 8), &pool));
                    ASSERT_EQ(std::size_t(1 + i % 8), caches.back()->size());
                    EXPECT_TRUE(ValueCacheBlock::holdsSlotsInline(*caches.back()));
                }
                // Far fewer chunks than caches once there are many.
                EXPECT_LE(backing.allocations, c.caches == 1 ? 1 : c.caches / 20);
                if (!c.ownerGoesFirst) {
                    // Dropping the last cache returns the chunks at once, but the store, the one
                    // block of `own`, stays as long as the pool holds it.
                    caches.clear();
                    EXPECT_EQ(0, backing.live) << c.caches;
                    EXPECT_EQ(1, own.live) << c.caches;
                }
            }
            // A pool destroyed with caches still out leaves its store to them, so one block of
            // `own` remains; with none out the store ends together with the pool.
            EXPECT_EQ(c.ownerGoesFirst ? 1 : 0, own.live) << c.caches;
            // Reads the slots after the pool is gone, which needs the chunks to be still there.
            // Where the caches were cleared earlier, the loop has nothing to visit.
            for (const std::shared_ptr<ValueCache> &cache : caches) {
                for (const kemd::ManagedDatum &slot : *cache) {
                    EXPECT_EQ(Datum::e_NIL, slot.datum().type());
                }
            }
        }
        EXPECT_EQ(0, backing.live) << c.caches;
        EXPECT_EQ(0, own.live) << c.caches;
    }

    TallyAllocator backing;
    {
        ValueCacheBlock::Pool pool(&backing);
        // These are all above the 8 slots a pooled cache may have, so each goes straight to the
        // backing allocator with the block counts of an unpooled one: 1, 1 and 2.
        for (std::size_t size : {std::size_t(9), std::size_t(32), std::size_t(33)}) {
            const int                   before = backing.allocations;
            std::shared_ptr<ValueCache> cache  = ValueCacheBlock::make(size, &pool);
            EXPECT_EQ(size, cache->size());
            EXPECT_EQ(size <= 32, ValueCacheBlock::holdsSlotsInline(*cache)) << size;
            EXPECT_EQ(size <= 32 ? 1 : 2, backing.allocations - before) << size;
        }
        EXPECT_EQ(0, backing.live);
    }
}

// A pool whose caches have one size, as a template's have, gives each no
// more room than its slots need: fewer bytes for fewer slots, from 1 to 8,
// every cache nil, inline and its own; caches of other sizes beside them
// still come from the pool's chunks.
TEST(ValueCacheBlock, APoolsOneSizeTakesRoomForItsSlotsAlone)
{
    // Byte total of the size before; the same number of caches is made for each size, so the
    // totals can be compared directly.
    std::size_t previous = 0;
    for (std::size_t size = 1; size <= 8; ++size) {
        TallyAllocator backing;
        {
            // A new pool for each size, since a pool keeps the first exact size it is given. Size
            // 8 is never recorded as one: it uses the shared 8-slot blocks.
            ValueCacheBlock::Pool                    pool(&backing);
            std::vector<std::shared_ptr<ValueCache>> caches;
            for (int i = 0; i < 255; ++i) {
                caches.push_back(ValueCacheBlock::make(size, &pool));
                ASSERT_EQ(size, caches.back()->size());
                EXPECT_TRUE(ValueCacheBlock::holdsSlotsInline(*caches.back())) << size;
                for (const kemd::ManagedDatum &slot : *caches.back()) {
                    EXPECT_EQ(Datum::e_NIL, slot.datum().type()) << size;
                }
            }
            // All caches are written before any is read back, so two that overlapped would show
            // the later number in the earlier one. The last slot is used because it lies nearest
            // the end of the block.
            for (std::size_t i = 0; i < caches.size(); ++i) {
                (*caches[i])[size - 1].adopt(Datum::createInteger(int(i)));
            }
            for (std::size_t i = 0; i < caches.size(); ++i) {
                EXPECT_EQ(int(i), (*caches[i])[size - 1].datum().theInteger()) << size;
            }
            // Read before the other sizes are added, so it covers the 255 equal caches alone.
            EXPECT_GT(backing.bytes, previous) << size;
            previous = backing.bytes;
            const int chunks = backing.allocations;
            // For sizes 1 to 7 the seven others open the pool of 8-slot blocks. For size 8 that
            // pool is already in use, and the first other size, 1, becomes the exact size and
            // opens a pool of its own.
            for (std::size_t other = 1; other <= 8; ++other) {
                if (other != size) {
                    caches.push_back(ValueCacheBlock::make(other, &pool));
                    EXPECT_TRUE(ValueCacheBlock::holdsSlotsInline(*caches.back())) << other;
                }
            }
            EXPECT_LE(backing.allocations - chunks, 3) << size;
        }
        EXPECT_EQ(0, backing.live) << size;
    }
}

// Pooled caches made, used and dropped in a random order hold what plain
// vectors would: no two of them share a block, and the pool reuses the
// blocks given back.
TEST(ValueCacheBlock, PooledCachesBehaveAsPlainOnesUnderRandomUse)
{
    std::mt19937   random(11);
    TallyAllocator backing;
    {
        ValueCacheBlock::Pool                    pool(&backing);
        std::vector<std::shared_ptr<ValueCache>> caches;
        std::vector<std::vector<std::string>>    plain;
        for (int step = 0; step < 4000; ++step) {
            switch (random() % 6) {
              case 0:
              case 1: {
                // Sizes 0 to 11: up to 8 the block is pooled, from 9 to 11 it comes from the
                // backing allocator, so both kinds are alive together.
                const std::size_t size = random() % 12;
                caches.push_back(ValueCacheBlock::make(size, &pool));
                plain.emplace_back(size);
              } break;
              case 2:
                if (!caches.empty()) {
                    const std::size_t at = random() % caches.size();
                    // Erasing moves the later pointers down, not the caches, so their slots stay
                    // where they are; `plain` must lose the same index to stay in step.
                    caches.erase(caches.begin() + long(at));
                    plain.erase(plain.begin() + long(at));
                }
                break;
              case 3:
                if (!caches.empty()) {
                    const std::size_t at    = random() % caches.size();
                    // Up to 19 slots, more than a pooled block has room for: the slots then move
                    // to a buffer of the backing allocator while the vector itself stays in its
                    // pooled block.
                    const std::size_t grown = random() % 20;
                    caches[at]->resize(grown);
                    plain[at].resize(grown);
                }
                break;
              default:
                if (!caches.empty()) {
                    const std::size_t at = random() % caches.size();
                    if (!plain[at].empty()) {
                        const std::size_t slot = random() % plain[at].size();
                        // The step number makes each text unique, so a value that strayed into
                        // another cache's slot could not pass for the right one.
                        const std::string text = "value " + std::to_string(step)
                                                 + " long enough to own a block";
                        (*caches[at])[slot].assign(
                            Datum::createStringRef(text.data(), int(text.size()), nullptr));
                        plain[at][slot] = text;
                    }
                }
                break;
            }
        }
        // Compared only after all steps, so damage done to a cache by later work on its neighbours
        // is seen too.
        for (std::size_t c = 0; c < caches.size(); ++c) {
            ASSERT_EQ(plain[c].size(), caches[c]->size());
            for (std::size_t i = 0; i < plain[c].size(); ++i) {
                const Datum &value = (*caches[c])[i].datum();
                if (plain[c][i].empty()) {
                    EXPECT_EQ(Datum::e_NIL, value.type());
                }
                else {
                    ASSERT_EQ(Datum::e_STRING, value.type());
                    EXPECT_EQ(plain[c][i], value.theString());
                }
            }
        }
        caches.clear();
        // The pool still exists here: its chunks must go back with the last cache, not with the
        // pool.
        EXPECT_EQ(0, backing.live);
    }
    EXPECT_EQ(0, backing.live);
}

}  // namespace

// A cache is made at its size in one step: it must be the cache a resize
// of an empty one gives (size, capacity, nil slots with the default
// allocator, where its slots lie) and grow past its room as that one does.
TEST(ValueCacheBlock, MadeCachesAreTheOnesAResizeFromEmptyGives)
{
    kyrma::Allocator *defaultAllocator = kyrma::DefaultAllocator::orDefault(nullptr);
    for (int pooled = 0; pooled < 2; ++pooled) {
        for (std::size_t size = 0; size <= 40; ++size) {
            TallyAllocator allocator;
            {
                ValueCacheBlock::Pool       pool(&allocator);
                std::shared_ptr<ValueCache> cache =
                    pooled ? ValueCacheBlock::make(size, &pool)
                           : ValueCacheBlock::make(size, &allocator);
                // The reference: an ordinary vector that takes its buffers straight from
                // `allocator`, without a room.
                ValueCache resized(&allocator);
                resized.resize(size);
                const std::string where = (pooled ? "pooled, size " : "size ")
                                          + std::to_string(size);
                ASSERT_TRUE(cache) << where;
                EXPECT_EQ(resized.size(), cache->size()) << where;
                EXPECT_EQ(resized.capacity(), cache->capacity()) << where;
                EXPECT_EQ(size >= 1 && size <= 32, ValueCacheBlock::holdsSlotsInline(*cache))
                    << where;
                for (const kemd::ManagedDatum &slot : *cache) {
                    EXPECT_EQ(Datum::e_NIL, slot.datum().type()) << where;
                    // The slots are expected to carry the default allocator, not the one the
                    // cache's block came from.
                    EXPECT_EQ(defaultAllocator, slot.allocator()) << where;
                }
                // Past the room the slots move to the backing allocator,
                // values and all.
                for (std::size_t i = 0; i < size; ++i) {
                    (*cache)[i].adopt(Datum::createInteger(int(i)));
                }
                // Nine more slots always exceed the current capacity. Even where the larger buffer
                // would fit the room, as from 9 to 18 slots, the old one still occupies it while
                // the vector moves, so the new one comes from the backing allocator.
                const std::size_t grown = size + 9;
                cache->resize(grown);
                resized.resize(grown);
                EXPECT_EQ(resized.capacity(), cache->capacity()) << where;
                // Tests only grown sizes above 32, that is, starts of 24 slots or more.
                EXPECT_FALSE(ValueCacheBlock::holdsSlotsInline(*cache) && grown > 32) << where;
                for (std::size_t i = 0; i < grown; ++i) {
                    const Datum &value = (*cache)[i].datum();
                    if (i < size) {
                        ASSERT_EQ(Datum::e_INTEGER, value.type()) << where << ", slot " << i;
                        EXPECT_EQ(int(i), value.theInteger()) << where << ", slot " << i;
                    }
                    else {
                        EXPECT_EQ(Datum::e_NIL, value.type()) << where << ", slot " << i;
                    }
                }
            }
            EXPECT_EQ(0, allocator.live) << size;
        }
    }
}
