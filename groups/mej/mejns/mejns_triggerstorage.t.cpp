#include <mejns_triggerstorage.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include <sys/mman.h>
#include <sys/resource.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define MEJNS_TRIGGERSTORAGE_T_SANITIZED 1
#endif
#if __has_feature(address_sanitizer)
#define MEJNS_TRIGGERSTORAGE_T_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MEJNS_TRIGGERSTORAGE_T_SANITIZED 1
#endif
#if defined(__SANITIZE_ADDRESS__)
#define MEJNS_TRIGGERSTORAGE_T_ASAN 1
#endif

#if defined(MEJNS_TRIGGERSTORAGE_T_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace {

typedef mejns::TriggerStorage Storage;

const std::size_t k_REGION = Storage::k_REGION_SIZE;

std::uintptr_t at(const void *p)
{
    return reinterpret_cast<std::uintptr_t>(p);
}

std::uintptr_t regionOf(const void *p)
{
    return at(p) & ~(k_REGION - 1);
}

// Writes a pattern of `tag` into the first, middle and last words of a
// slot, which a slot handed out twice or moved would not keep.
void stamp(void *slot, std::size_t size, std::uint64_t tag)
{
    char *const bytes = static_cast<char *>(slot);
    for (std::size_t offset : {std::size_t(0), size / 2 & ~std::size_t(7), size - 8}) {
        const std::uint64_t word = tag ^ offset;
        std::memcpy(bytes + offset, &word, 8);
    }
}

bool hasStamp(const void *slot, std::size_t size, std::uint64_t tag)
{
    const char *const bytes = static_cast<const char *>(slot);
    for (std::size_t offset : {std::size_t(0), size / 2 & ~std::size_t(7), size - 8}) {
        std::uint64_t word;
        std::memcpy(&word, bytes + offset, 8);
        if (word != (tag ^ offset)) {
            return false;
        }
    }
    return true;
}

TEST(TriggerStorage, SlotsAreWholeLinesLaidOutInTurn)
{
    const struct {
        std::size_t asked;
        std::size_t slot;
    } k_CASES[] = {{1, 64}, {64, 64}, {65, 128}, {320, 320}, {330, 384}, {1000, 1024},
                   {300000, 300032}};
    for (const auto &c : k_CASES) {
        Storage storage(c.asked);
        EXPECT_EQ(c.slot, storage.slotSize()) << c.asked;
        EXPECT_EQ((k_REGION - 64) / c.slot, storage.slotsPerRegion()) << c.asked;
        std::vector<void *> slots;
        for (int i = 0; i < 5; ++i) {
            slots.push_back(storage.allocate());
            EXPECT_EQ(0u, at(slots.back()) % 64) << c.asked;
            EXPECT_TRUE(storage.owns(slots.back())) << c.asked;
            stamp(slots.back(), c.slot, std::uint64_t(i));
        }
        // After the region's header line, one slot after the other.
        EXPECT_EQ(regionOf(slots[0]) + 64, at(slots[0])) << c.asked;
        for (std::size_t i = 1; i < slots.size(); ++i) {
            EXPECT_EQ(at(slots[i - 1]) + c.slot, at(slots[i])) << c.asked;
        }
        EXPECT_EQ(5u, storage.numSlotsInUse());
        EXPECT_EQ(1u, storage.numRegions());
        int tag = 0;
        for (void *slot : slots) {
            EXPECT_TRUE(hasStamp(slot, c.slot, std::uint64_t(tag++))) << c.asked;
            storage.deallocate(slot);
        }
        EXPECT_EQ(0u, storage.numSlotsInUse());
        EXPECT_EQ(1u, storage.numRegions()) << "the empty region is kept";
    }
    int local = 0;
    Storage storage(320);
    EXPECT_FALSE(storage.owns(&local));
}

TEST(TriggerStorage, AFreedSlotIsTakenFirstThenTheRegionRestartsWhenEmpty)
{
    Storage storage(320);
    void *a = storage.allocate();
    void *b = storage.allocate();
    void *c = storage.allocate();
    storage.deallocate(b);
    EXPECT_EQ(b, storage.allocate());
    storage.deallocate(a);
    storage.deallocate(c);
    // The last one given back first.
    EXPECT_EQ(c, storage.allocate());
    EXPECT_EQ(a, storage.allocate());
    void *d = storage.allocate();
    EXPECT_EQ(at(c) + 320, at(d));
    for (void *slot : {a, b, c, d}) {
        storage.deallocate(slot);
    }
    // Empty again: handed out in address order from its start, not in the
    // order the slots came back.
    EXPECT_EQ(a, storage.allocate());
    EXPECT_EQ(b, storage.allocate());
    EXPECT_EQ(1u, storage.numRegions());
}

TEST(TriggerStorage, RegionsGoBackAsTheirSlotsDoSaveOne)
{
    // Seven slots a region, so that regions fill quickly.
    Storage           storage(256 * 1024);
    const std::size_t per = storage.slotsPerRegion();
    ASSERT_EQ(7u, per);
    std::vector<void *> slots;
    for (std::size_t i = 0; i < 3 * per; ++i) {
        slots.push_back(storage.allocate());
    }
    EXPECT_EQ(3u, storage.numRegions());
    std::set<std::uintptr_t> regions;
    for (void *slot : slots) {
        regions.insert(regionOf(slot));
    }
    EXPECT_EQ(3u, regions.size());

    // A slot freed in a full region is taken again before a new region.
    void *freed = slots[2];
    storage.deallocate(freed);
    EXPECT_EQ(freed, storage.allocate());
    EXPECT_EQ(3u, storage.numRegions());

    // The first region emptied is kept while others hold slots, the next
    // one goes back, and the last one emptied is kept instead.
    for (std::size_t i = 0; i < per; ++i) {
        storage.deallocate(slots[i]);
    }
    EXPECT_EQ(3u, storage.numRegions());
    for (std::size_t i = per; i < 2 * per; ++i) {
        storage.deallocate(slots[i]);
    }
    EXPECT_EQ(2u, storage.numRegions());
    for (std::size_t i = 2 * per; i < 3 * per; ++i) {
        storage.deallocate(slots[i]);
    }
    EXPECT_EQ(1u, storage.numRegions());
    EXPECT_EQ(0u, storage.numSlotsInUse());

    // The kept region fills first, in address order, before a new one.
    std::vector<void *> again;
    for (std::size_t i = 0; i < per; ++i) {
        again.push_back(storage.allocate());
    }
    EXPECT_EQ(1u, storage.numRegions());
    for (std::size_t i = 1; i < per; ++i) {
        EXPECT_EQ(at(again[i - 1]) + storage.slotSize(), at(again[i]));
    }
    again.push_back(storage.allocate());
    EXPECT_EQ(2u, storage.numRegions());
    EXPECT_NE(regionOf(again[0]), regionOf(again.back()));
    for (void *slot : again) {
        storage.deallocate(slot);
    }
    EXPECT_EQ(1u, storage.numRegions());
}

// Takes `count` slots and stamps each with its index.
std::vector<void *> takeStamped(Storage *storage, std::size_t count)
{
    std::vector<void *> slots;
    for (std::size_t i = 0; i < count; ++i) {
        slots.push_back(storage->allocate());
        stamp(slots.back(), storage->slotSize(), i + 1);
    }
    return slots;
}

TEST(TriggerStorage, RegionsMadeInTurnFollowOneAnotherUpwardsInTheRange)
{
    // Seven slots a region; ranges of none, two and the most regions, and
    // regions given back in turn, backwards and at random.
    struct Case {
        std::size_t span;
        int         order;   // 0 in turn, 1 backwards, 2 at random
    };
    const Case k_CASES[] = {{Storage::k_SPAN_REGIONS, 0}, {Storage::k_SPAN_REGIONS, 1},
                            {Storage::k_SPAN_REGIONS, 2}, {2, 0}, {2, 2}, {0, 0}};
    for (const Case &c : k_CASES) {
        SCOPED_TRACE(::testing::Message() << "span " << c.span << " order " << c.order);
        Storage           storage(256 * 1024, c.span);
        const std::size_t per     = storage.slotsPerRegion();
        const std::size_t regions = 5;
        ASSERT_EQ(c.span, storage.spanRegions());
        std::vector<void *> first = takeStamped(&storage, regions * per);
        EXPECT_EQ(regions, storage.numRegions());
        // In the range, each region lies right above the one before, and
        // the slots go on at one stride in each.
        const std::size_t inRange = std::min(c.span, regions);
        for (std::size_t r = 1; r < inRange; ++r) {
            EXPECT_EQ(regionOf(first[0]) + r * k_REGION, regionOf(first[r * per]))
                << "region " << r;
        }
        for (std::size_t i = 0; i < first.size(); ++i) {
            if (i % per) {
                EXPECT_EQ(at(first[i - 1]) + storage.slotSize(), at(first[i]));
            }
        }
        for (int round = 0; round < 3; ++round) {
            std::vector<std::size_t> order(first.size());
            for (std::size_t i = 0; i < order.size(); ++i) {
                order[i] = c.order == 1 ? order.size() - 1 - i : i;
            }
            if (c.order == 2) {
                std::shuffle(order.begin(), order.end(), std::mt19937(unsigned(round + 7)));
            }
            for (std::size_t i : order) {
                ASSERT_TRUE(hasStamp(first[i], storage.slotSize(), i + 1));
                storage.deallocate(first[i]);
            }
            EXPECT_EQ(0u, storage.numSlotsInUse());
            EXPECT_EQ(1u, storage.numRegions()) << "one empty region kept";
            // The lowest region is the one kept, and the places given back
            // are taken again from the bottom: with a range, the same slots
            // in the same order.
            std::vector<void *> again = takeStamped(&storage, regions * per);
            EXPECT_EQ(regions, storage.numRegions());
            if (c.span >= regions) {
                EXPECT_EQ(first, again) << "round " << round;
            }
            else if (c.span > 0) {
                EXPECT_EQ(regionOf(first[0]), regionOf(again[0])) << "round " << round;
                EXPECT_EQ(regionOf(again[0]) + k_REGION, regionOf(again[per]));
            }
            first = again;
        }
        for (void *slot : first) {
            storage.deallocate(slot);
        }
        EXPECT_EQ(1u, storage.numRegions());
    }
}

// How many pages of the region at `region` are resident.
std::size_t residentPages(std::uintptr_t region)
{
    const std::size_t          pages = k_REGION / 4096;
    std::vector<unsigned char> flags(pages);
    if (::mincore(reinterpret_cast<void *>(region), k_REGION, flags.data()) != 0) {
        return std::size_t(-1);
    }
    std::size_t resident = 0;
    for (unsigned char flag : flags) {
        resident += flag & 1;
    }
    return resident;
}

TEST(TriggerStorage, ARegionGivenBackInTheRangeHoldsNoMemoryAndItsPlaceIsTakenAgain)
{
    Storage           storage(256 * 1024);
    const std::size_t per   = storage.slotsPerRegion();
    std::vector<void *> slots = takeStamped(&storage, 3 * per);
    const std::uintptr_t middle = regionOf(slots[per]);
    EXPECT_GT(residentPages(middle), 0u);
    // The middle region empties first and is kept; the lowest empties
    // next and is kept instead, so the middle one goes back.
    for (std::size_t i = per; i < 2 * per; ++i) {
        storage.deallocate(slots[i]);
    }
    for (std::size_t i = 0; i < per; ++i) {
        storage.deallocate(slots[i]);
    }
    EXPECT_EQ(2u, storage.numRegions());
    EXPECT_EQ(0u, residentPages(middle)) << "its place stays, its memory goes";
    for (std::size_t i = 2 * per; i < 3 * per; ++i) {
        ASSERT_TRUE(hasStamp(slots[i], storage.slotSize(), i + 1));
    }
    // Refilled from the bottom: the kept lowest region, then the middle
    // place again, fresh.
    std::vector<void *> again = takeStamped(&storage, 2 * per);
    EXPECT_EQ(regionOf(slots[0]), regionOf(again[0]));
    EXPECT_EQ(middle, regionOf(again[per]));
    EXPECT_EQ(3u, storage.numRegions());
    for (std::size_t i = 0; i < again.size(); ++i) {
        ASSERT_TRUE(hasStamp(again[i], storage.slotSize(), i + 1));
        storage.deallocate(again[i]);
    }
    for (std::size_t i = 2 * per; i < 3 * per; ++i) {
        storage.deallocate(slots[i]);
    }
    EXPECT_EQ(1u, storage.numRegions());
}

// A seeded walk of takes and gives back, in phases that fill, drain and
// churn, against a record of the live slots: no two live slots overlap,
// each keeps what was written into it, and every mapped region holds a
// live slot, save at most one.
void walk(std::size_t slotSize,
          unsigned    seed,
          int         steps,
          std::size_t span = Storage::k_SPAN_REGIONS)
{
    struct Live {
        void         *slot;
        std::uint64_t tag;
    };
    Storage           storage(slotSize, span);
    const std::size_t size = storage.slotSize();
    std::mt19937_64   random(seed);
    std::vector<Live> live;
    std::uint64_t     next = 1;
    for (int step = 0; step < steps; ++step) {
        // Phases of 500 steps: mostly takes, mostly gives back, even.
        const int  phase = (step / 500) % 3;
        const int  odds  = phase == 0 ? 75 : phase == 1 ? 20 : 50;
        const bool take  = live.empty() || int(random() % 100) < odds;
        if (take) {
            void *slot = storage.allocate();
            ASSERT_EQ(0u, at(slot) % 64);
            ASSERT_TRUE(storage.owns(slot));
            stamp(slot, size, next);
            live.push_back({slot, next++});
        }
        else {
            const std::size_t i = std::size_t(random() % live.size());
            ASSERT_TRUE(hasStamp(live[i].slot, size, live[i].tag))
                << "seed " << seed << " step " << step;
            storage.deallocate(live[i].slot);
            live[i] = live.back();
            live.pop_back();
        }
        ASSERT_EQ(live.size(), storage.numSlotsInUse());
        if (step % 50 == 0 || live.size() < 3) {
            std::vector<std::uintptr_t> starts;
            std::set<std::uintptr_t>    regions;
            for (const Live &l : live) {
                starts.push_back(at(l.slot));
                regions.insert(regionOf(l.slot));
            }
            std::sort(starts.begin(), starts.end());
            for (std::size_t i = 1; i < starts.size(); ++i) {
                ASSERT_GE(starts[i] - starts[i - 1], size) << "seed " << seed;
            }
            ASSERT_LE(storage.numRegions(), regions.size() + 1)
                << "seed " << seed << " step " << step;
        }
    }
    for (const Live &l : live) {
        ASSERT_TRUE(hasStamp(l.slot, size, l.tag)) << "seed " << seed;
        storage.deallocate(l.slot);
    }
    EXPECT_EQ(0u, storage.numSlotsInUse());
    EXPECT_LE(storage.numRegions(), 1u);
}

TEST(TriggerStorage, ARandomWalkKeepsSlotsApartAndRegionsBounded)
{
    for (unsigned seed = 1; seed <= 6; ++seed) {
        // Small slots (one region), and large ones (ten to a region, so
        // regions come and go).
        walk(320, seed, 3000);
        walk(200 * 1024, seed, 3000);
        // Regions in a range of three and beyond it, and none in a range.
        walk(200 * 1024, seed, 3000, 3);
        walk(200 * 1024, seed, 1500, 0);
    }
}

TEST(TriggerStorage, ThreadsTakeAndGiveBackAtOnce)
{
    Storage                  storage(200 * 1024);
    std::vector<std::thread> threads;
    std::vector<int>         failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&storage, &failures, t] {
            std::mt19937        random(unsigned(t + 1));
            std::vector<void *> mine;
            const std::uint64_t base = std::uint64_t(t + 1) << 32;
            for (int step = 0; step < 2000; ++step) {
                if (mine.empty() || random() % 100 < 55) {
                    mine.push_back(storage.allocate());
                    stamp(mine.back(), storage.slotSize(), base + mine.size());
                }
                else {
                    void *slot = mine.back();
                    if (!hasStamp(slot, storage.slotSize(), base + mine.size())) {
                        ++failures[std::size_t(t)];
                    }
                    mine.pop_back();
                    storage.deallocate(slot);
                }
            }
            for (; !mine.empty(); mine.pop_back()) {
                if (!hasStamp(mine.back(), storage.slotSize(), base + mine.size())) {
                    ++failures[std::size_t(t)];
                }
                storage.deallocate(mine.back());
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(std::vector<int>(4, 0), failures);
    EXPECT_EQ(0u, storage.numSlotsInUse());
    EXPECT_LE(storage.numRegions(), 1u);
}

TEST(TriggerStorage, AFreeSlotIsPoisonedUnderTheAddressChecker)
{
#if defined(MEJNS_TRIGGERSTORAGE_T_ASAN)
    Storage storage(320);
    void   *a = storage.allocate();
    void   *b = storage.allocate();
    EXPECT_FALSE(__asan_region_is_poisoned(a, 320));
    EXPECT_TRUE(__asan_address_is_poisoned(static_cast<char *>(b) + 320))
        << "never handed out";
    storage.deallocate(a);
    EXPECT_TRUE(__asan_address_is_poisoned(a));
    EXPECT_TRUE(__asan_address_is_poisoned(static_cast<char *>(a) + 319));
    EXPECT_EQ(a, storage.allocate());
    EXPECT_FALSE(__asan_region_is_poisoned(a, 320));
    storage.deallocate(a);
    storage.deallocate(b);
#else
    GTEST_SKIP() << "the address checker is not built in";
#endif
}

TEST(TriggerStorageDeathTest, ARefusedRegionIsAnErrorWithARecord)
{
#if defined(MEJNS_TRIGGERSTORAGE_T_SANITIZED)
    GTEST_SKIP() << "the sanitizers map more than the limit allows";
#else
    // With no address space to spare the system refuses the region: the
    // caller gets `std::bad_alloc` and the log says why.
    EXPECT_EXIT(
        {
            Storage       storage(320);
            unsigned long pages = 0;
            if (std::FILE *statm = std::fopen("/proc/self/statm", "r")) {
                if (std::fscanf(statm, "%lu", &pages) != 1) {
                    pages = 0;
                }
                std::fclose(statm);
            }
            // Room for the log record's small blocks, none for a region.
            rlimit limit;
            ::getrlimit(RLIMIT_AS, &limit);
            limit.rlim_cur = rlim_t(pages) * 4096 + (1 << 20);
            ::setrlimit(RLIMIT_AS, &limit);
            try {
                storage.allocate();
            }
            catch (const std::bad_alloc &) {
                std::_Exit(3);
            }
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(3), "the system refused");
#endif
}

}  // close unnamed namespace

#undef MEJNS_TRIGGERSTORAGE_T_ASAN
#undef MEJNS_TRIGGERSTORAGE_T_SANITIZED
