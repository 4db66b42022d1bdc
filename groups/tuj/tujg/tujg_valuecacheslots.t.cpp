#include <tujg_valuecacheslots.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kemma_countingallocator.h>
#include <kyrma_defaultallocator.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <random>
#include <vector>

namespace {

using kemd::Datum;
using tujg::ValueCacheSlots;
typedef tujg::RecordTemplate::ValueCache ValueCache;

// Caches of random lengths (pooled and longer) lent from one owner's slots,
// sized, written, grown, shrunk and unsized at random, against plain
// vectors of the same values: each cache holds exactly its model's values,
// is unsized exactly when never sized since made or unsized, reuses the
// runs given back, and every byte goes back once the slots go.
TEST(ValueCacheSlots, LentCachesHoldWhatPlainVectorsHoldAndGiveEverythingBack)
{
    for (unsigned seed = 1; seed <= 40; ++seed) {
        kemma::CountingAllocator counting;
        {
            ValueCacheSlots                          slots(&counting);
            std::mt19937                             random(seed);
            std::vector<std::unique_ptr<ValueCache>> caches;
            std::vector<std::vector<int>>            models(8);
            std::vector<bool>                        sized(8, false);
            for (int i = 0; i < 8; ++i) {
                caches.push_back(std::make_unique<ValueCache>(&slots));
            }
            for (int step = 0; step < 400; ++step) {
                const std::size_t k     = random() % caches.size();
                ValueCache       &cache = *caches[k];
                std::vector<int> &model = models[k];
                switch (random() % 4) {
                  case 0: {
                    const std::size_t n = 1 + random() % (random() % 4 ? 16 : 40);
                    // An unsized cache is sized either way.
                    if (!sized[k] && random() % 2) {
                        ValueCacheSlots::size(&cache, n);
                    }
                    else {
                        cache.resize(n);
                    }
                    model.resize(n, -1);
                    sized[k] = true;
                    break;
                  }
                  case 1:
                    if (!model.empty()) {
                        const std::size_t at = random() % model.size();
                        model[at]            = int(random() % 1000);
                        cache[at].assign(Datum::createInteger(model[at]));
                    }
                    break;
                  case 2:
                    cache.clear();
                    model.clear();
                    break;
                  default:
                    cache.clear();
                    ValueCacheSlots::unsize(&cache);
                    model.clear();
                    sized[k] = false;
                    break;
                }
                ASSERT_EQ(!sized[k], ValueCacheSlots::isUnsized(cache)) << seed << " " << step;
                ASSERT_EQ(model.size(), cache.size());
                for (std::size_t i = 0; i < model.size(); ++i) {
                    const Datum &v = cache[i].datum();
                    if (model[i] < 0) {
                        ASSERT_EQ(Datum::e_NIL, v.type());
                    }
                    else {
                        ASSERT_EQ(Datum::e_INTEGER, v.type());
                        ASSERT_EQ(model[i], v.theInteger());
                    }
                }
            }
            // A run given back is taken again: the same lengths over and
            // over take no more memory.
            for (auto &cache : caches) {
                ValueCacheSlots::unsize(cache.get());
                cache->resize(5);
            }
            const std::int64_t held = counting.numBytesInUse();
            for (int round = 0; round < 50; ++round) {
                for (auto &cache : caches) {
                    ValueCacheSlots::unsize(cache.get());
                    cache->resize(5);
                }
            }
            EXPECT_EQ(held, counting.numBytesInUse());
        }
        EXPECT_EQ(0, counting.numBytesInUse()) << seed;
    }
}

// An unsized cache sized in place holds what a resize of it holds: as many
// nil slots, the same capacity, as many bytes taken from its resource; it
// is sized from then on and grows, clears and gives back as any.
TEST(ValueCacheSlots, SizedInPlaceAsAResizeSizesIt)
{
    kemma::CountingAllocator values;
    // Put back however the test ends.
    struct Restore {
        kyrma::Allocator *saved;
        ~Restore() { kyrma::DefaultAllocator::exchangeDefaultAllocatorRaw(saved); }
    } restore{kyrma::DefaultAllocator::exchangeDefaultAllocatorRaw(&values)};
    for (std::size_t n = 1; n <= 40; ++n) {
        kemma::CountingAllocator placedBytes;
        kemma::CountingAllocator resizedBytes;
        {
            ValueCacheSlots placedSlots(&placedBytes);
            ValueCacheSlots resizedSlots(&resizedBytes);
            ValueCache      placed(&placedSlots);
            ValueCache      resized(&resizedSlots);
            ValueCacheSlots::size(&placed, n);
            resized.resize(n);
            ASSERT_EQ(resized.size(), placed.size()) << n;
            ASSERT_EQ(resized.capacity(), placed.capacity()) << n;
            ASSERT_EQ(resizedBytes.numBytesInUse(), placedBytes.numBytesInUse()) << n;
            EXPECT_FALSE(ValueCacheSlots::isUnsized(placed)) << n;
            EXPECT_EQ(&placedSlots, placed.get_allocator().resource()) << n;
            for (const kemd::ManagedDatum &slot : placed) {
                ASSERT_EQ(Datum::e_NIL, slot.datum().type()) << n;
            }
            // Each slot takes the allocator a slot of the resize takes: the
            // default of the moment, here one of the test's.
            for (std::size_t i = 0; i < n; ++i) {
                ASSERT_EQ(&values, placed[i].allocator()) << n << " " << i;
                ASSERT_EQ(resized[i].allocator(), placed[i].allocator()) << n << " " << i;
            }
            placed.back().assign(Datum::createInteger(int(n)));
            placed.resize(n + 3);
            ASSERT_EQ(int(n), placed[n - 1].datum().theInteger()) << n;
            placed.clear();
            ValueCacheSlots::unsize(&placed);
            EXPECT_TRUE(ValueCacheSlots::isUnsized(placed)) << n;
        }
        EXPECT_EQ(0, placedBytes.numBytesInUse()) << n;
    }
}

// A cache of another resource is never taken as unsized, empty or not, and
// a lent pointer owns nothing.
TEST(ValueCacheSlots, OnlyTheirOwnEmptyCachesAreUnsized)
{
    ValueCacheSlots slots;
    ValueCache      other(std::pmr::new_delete_resource());
    EXPECT_FALSE(ValueCacheSlots::isUnsized(other));
    ValueCache own(&slots);
    EXPECT_TRUE(ValueCacheSlots::isUnsized(own));
    std::shared_ptr<ValueCache> lent = ValueCacheSlots::lend(&own);
    EXPECT_EQ(&own, lent.get());
    EXPECT_EQ(0, lent.use_count());
    own.reserve(1);
    EXPECT_FALSE(ValueCacheSlots::isUnsized(own));
}

// Caches ended after their owner says it goes (their runs not given back
// one by one) still leave every byte returned as the slots go.
TEST(ValueCacheSlots, CachesEndedAsTheOwnerGoesLeaveTheirRunsToTheChunks)
{
    kemma::CountingAllocator counting;
    {
        ValueCacheSlots                          slots(&counting);
        std::vector<std::unique_ptr<ValueCache>> caches;
        for (std::size_t n = 1; n <= 40; ++n) {
            caches.push_back(std::make_unique<ValueCache>(&slots));
            caches.back()->resize(n);
            (*caches.back())[n - 1].assign(Datum::createInteger(int(n)));
        }
        slots.willGo();
        caches.clear();
    }
    EXPECT_EQ(0, counting.numBytesInUse());
}

// A cache is dropped only once its owner goes, only for its own slots and
// only for a pooled run: dropped, it is unsized and its run stays with the
// chunks; refused, it is as it was, and every byte still goes back once the
// caches and the slots go.
TEST(ValueCacheSlots, OnlyPooledCachesOfAGoingOwnerAreDropped)
{
    kemma::CountingAllocator counting;
    kemma::CountingAllocator otherBytes;
    {
        ValueCacheSlots slots(&counting);
        ValueCacheSlots otherSlots(&otherBytes);
        std::vector<std::unique_ptr<ValueCache>> caches;
        for (std::size_t n = 1; n <= 20; ++n) {
            caches.push_back(std::make_unique<ValueCache>(&slots));
            caches.back()->resize(n);
            (*caches.back())[n - 1].assign(Datum::createInteger(int(n)));
        }
        ValueCache other(&otherSlots);
        other.resize(3);
        EXPECT_FALSE(slots.drop(caches[0].get()));  // not going yet
        EXPECT_EQ(std::size_t(1), caches[0]->size());
        slots.willGo();
        EXPECT_FALSE(slots.drop(&other));  // another owner's slots
        EXPECT_EQ(std::size_t(3), other.size());
        for (std::size_t n = 1; n <= 20; ++n) {
            ValueCache &cache   = *caches[n - 1];
            const bool  pooled  = cache.capacity() <= std::size_t(ValueCacheSlots::k_MAX_POOLED_SLOTS);
            const bool  dropped = slots.drop(&cache);
            ASSERT_EQ(pooled, dropped) << n;
            ASSERT_EQ(dropped, ValueCacheSlots::isUnsized(cache)) << n;
            ASSERT_EQ(dropped ? 0 : n, cache.size()) << n;
            ASSERT_EQ(&slots, cache.get_allocator().resource()) << n;
        }
        caches.clear();
    }
    EXPECT_EQ(0, counting.numBytesInUse());
    EXPECT_EQ(0, otherBytes.numBytesInUse());
}

// Counts the calls a backing allocator gets, the chunks of the pools among
// them.
class CallCounting : public kyrma::Allocator {
  public:
    void *allocate(size_type size) override
    {
        ++d_calls;
        return d_counting.allocate(size);
    }
    void deallocate(void *address) override { d_counting.deallocate(address); }

    int          calls() const { return d_calls; }
    std::int64_t bytesInUse() const { return d_counting.numBytesInUse(); }

  private:
    kemma::CountingAllocator d_counting;
    int                      d_calls = 0;
};

// An owner that expects its rows' caches takes nothing until the first is
// sized, then room for the expected runs (up to the most) in one chunk:
// the calls to the backing allocator of each case, the caches as sized
// without the expectation, and every byte back as the slots go.
TEST(ValueCacheSlots, ExpectedRunsAreTakenInOneChunkAtTheFirstSizing)
{
    const int most = ValueCacheSlots::k_MAX_EXPECTED_RUNS;
    struct Case {
        int expected;  // 0: none told
        int sized;
        int calls;     // -1: more than 2 (chunks grown one by one)
    };
    const Case cases[] = {
        {0, 300, -1},          {1, 1, 2},         {1, 2, 3},
        {300, 300, 2},         {300, 301, 3},     {most + 500, most, 2},
        {most + 500, most + 1, 3},
    };
    for (const Case &c : cases) {
        CallCounting backing;
        {
            ValueCacheSlots slots(&backing);
            slots.expect(c.expected);
            std::vector<std::unique_ptr<ValueCache>> caches;
            for (int i = 0; i < c.sized; ++i) {
                caches.push_back(std::make_unique<ValueCache>(&slots));
            }
            ASSERT_EQ(0, backing.calls()) << c.expected;
            for (int i = 0; i < c.sized; ++i) {
                ValueCacheSlots::size(caches[std::size_t(i)].get(), 5);
                if (i == 0) {
                    // The pool and its one chunk, of the expected runs at most.
                    EXPECT_EQ(2, backing.calls()) << c.expected;
                    EXPECT_LE(backing.bytesInUse(),
                              std::int64_t(std::min(std::max(c.expected, 1), most)) * 5
                                      * std::int64_t(sizeof(kemd::ManagedDatum))
                                  + 1024)
                        << c.expected;
                }
            }
            if (c.calls < 0) {
                EXPECT_GT(backing.calls(), 2) << c.expected << " " << c.sized;
            }
            else {
                EXPECT_EQ(c.calls, backing.calls()) << c.expected << " " << c.sized;
            }
            std::vector<const kemd::ManagedDatum *> seen;
            for (const auto &cache : caches) {
                ASSERT_EQ(5u, cache->size());
                ASSERT_EQ(5u, cache->capacity());
                for (const kemd::ManagedDatum &slot : *cache) {
                    ASSERT_EQ(Datum::e_NIL, slot.datum().type());
                    seen.push_back(&slot);
                }
            }
            std::sort(seen.begin(), seen.end());
            EXPECT_EQ(seen.end(), std::adjacent_find(seen.begin(), seen.end()));
        }
        EXPECT_EQ(0, backing.bytesInUse()) << c.expected;
    }
}

}  // namespace
