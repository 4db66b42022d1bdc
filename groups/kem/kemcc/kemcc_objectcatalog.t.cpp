/*
 * Checks the catalog through its public calls, comparing returned handles bit by bit with ones
 * built by `handleOf`, so the tests depend on the exact handle layout and on the order in which
 * nodes are used. The single-threaded tests follow nodes through adding, freeing, reuse and
 * clearing, with an allocator and shared pointer counts showing what is released. The last test
 * runs writers and readers at once, passing handles between them through atomics.
 */
#include <kemcc_objectcatalog.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <latch>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

const int k_BUSY = 0x800000;

// Builds the handle expected for a node and generation: `handleOf(1, 2)` is 0x02000000 | 0x800000
// | 1 = 0x02800001. The shift is unsigned because a generation of 128 or more reaches the sign
// bit; such handles are negative, yet valid.
int handleOf(int index, int generation)
{
    return static_cast<int>((static_cast<unsigned int>(generation) << 24)
                            | k_BUSY | index);
}

TEST(ObjectCatalogTest, HandlesCarryIndexInUseBitAndGeneration)
{
    kemcc::ObjectCatalog<int> catalog;
    EXPECT_EQ(handleOf(0, 0), catalog.add(10));
    EXPECT_EQ(handleOf(1, 0), catalog.add(11));
    EXPECT_EQ(handleOf(2, 0), catalog.add(12));
    EXPECT_EQ(3, catalog.length());

    int value = 0;
    EXPECT_EQ(0, catalog.find(handleOf(1, 0), &value));
    EXPECT_EQ(11, value);
    EXPECT_EQ(0, catalog.find(handleOf(2, 0)));

    EXPECT_EQ(0, catalog.remove(handleOf(1, 0), &value));
    EXPECT_EQ(11, value);
    EXPECT_EQ(2, catalog.length());
    EXPECT_EQ(-1, catalog.find(handleOf(1, 0), &value));
    EXPECT_EQ(-1, catalog.remove(handleOf(1, 0)));
    EXPECT_EQ(2, catalog.length());
}

TEST(ObjectCatalogTest, InvalidHandlesAreRefused)
{
    kemcc::ObjectCatalog<int> catalog;
    const int handle = catalog.add(5);
    int value = 99;
    // These fail at different checks of `nodeOf`. 0 has no in-use bit; -1 has every bit set, so it
    // passes that check and is refused for its index, 0x7fffff, with one node in the catalog.
    const int invalid[] = {
        handle & ~k_BUSY,          // in-use bit clear
        handleOf(1, 0),            // index beyond the nodes
        handleOf(0x7fffff, 0),
        handleOf(0, 1),            // another generation
        0, -1,
    };
    for (int h : invalid) {
        EXPECT_EQ(-1, catalog.find(h, &value)) << std::hex << h;
        EXPECT_EQ(-1, catalog.remove(h, &value)) << std::hex << h;
    }
    EXPECT_EQ(99, value) << "nothing copied out";
    EXPECT_EQ(1, catalog.length());
}

TEST(ObjectCatalogTest, AStaleHandleIsRefusedAfterItsNodeIsReused)
{
    kemcc::ObjectCatalog<int> catalog;
    const int first = catalog.add(1);
    catalog.add(2);
    catalog.remove(first);
    const int second = catalog.add(3);
    EXPECT_EQ(handleOf(0, 1), second) << "same node, next generation";
    int value = 0;
    EXPECT_EQ(-1, catalog.find(first, &value));
    EXPECT_EQ(-1, catalog.remove(first));
    EXPECT_EQ(0, catalog.find(second, &value));
    EXPECT_EQ(3, value);
}

TEST(ObjectCatalogTest, TheGenerationWrapsAfter256Reuses)
{
    kemcc::ObjectCatalog<int> catalog;
    const int first = catalog.add(0);
    int handle = first;
    // The free at generation 255 adds 0x1000000 to 0xff800000, which wraps to 0x00800000 and
    // becomes 0 once the in-use bit is cleared. The 256th reuse therefore gets the first handle
    // again, and `first` names the newest value.
    for (int i = 1; i <= 256; ++i) {
        ASSERT_EQ(0, catalog.remove(handle));
        handle = catalog.add(i);
        ASSERT_EQ(handleOf(0, i % 256), handle) << i;
    }
    EXPECT_EQ(first, handle);
    int value = -1;
    EXPECT_EQ(0, catalog.find(first, &value));
    EXPECT_EQ(256, value);
}

TEST(ObjectCatalogTest, FreedNodesAreReusedLastFreedFirst)
{
    kemcc::ObjectCatalog<int> catalog;
    for (int i = 0; i < 4; ++i) {
        catalog.add(i);
    }
    // The free list is a stack: after these removes it runs 3, then 1. The third add below finds
    // it empty and makes node 4.
    catalog.remove(handleOf(1, 0));
    catalog.remove(handleOf(3, 0));
    EXPECT_EQ(handleOf(3, 1), catalog.add(30));
    EXPECT_EQ(handleOf(1, 1), catalog.add(10));
    EXPECT_EQ(handleOf(4, 0), catalog.add(40));
}

TEST(ObjectCatalogTest, ReplaceChangesTheValueOfAValidHandleOnly)
{
    kemcc::ObjectCatalog<int> catalog;
    const int handle = catalog.add(1);
    EXPECT_EQ(0, catalog.replace(handle, 2));
    int value = 0;
    catalog.find(handle, &value);
    EXPECT_EQ(2, value);
    catalog.remove(handle);
    const int reused = catalog.add(3);
    EXPECT_EQ(-1, catalog.replace(handle, 4)) << "stale handle";
    EXPECT_EQ(-1, catalog.replace(reused & ~k_BUSY, 4));
    catalog.find(reused, &value);
    EXPECT_EQ(3, value);
}

TEST(ObjectCatalogTest, RemoveAllCanHandTheValuesOut)
{
    kemcc::ObjectCatalog<int> catalog;
    for (int i = 0; i < 5; ++i) {
        catalog.add(i);
    }
    catalog.remove(handleOf(2, 0));
    std::vector<int> values{-1};
    catalog.removeAll(&values);
    EXPECT_EQ((std::vector<int>{-1, 0, 1, 3, 4}), values);
    EXPECT_EQ(0, catalog.length());
}

TEST(ObjectCatalogTest, RemoveAllDestroysValuesAndStartsAgainAtIndexZero)
{
    kyrma::TestAllocator ta;
    std::shared_ptr<int> shared = std::make_shared<int>(1);
    {
        kemcc::ObjectCatalog<std::shared_ptr<int> > catalog(&ta);
        for (int i = 0; i < 50; ++i) {
            catalog.add(shared);
        }
        catalog.remove(handleOf(7, 0));
        EXPECT_EQ(50, shared.use_count());
        catalog.removeAll();
        EXPECT_EQ(1, shared.use_count());
        EXPECT_EQ(0, catalog.length());
        // Needs the node vector's storage gone too, which is why `destroyAll` swaps in an empty
        // vector: clearing it would keep the capacity.
        EXPECT_EQ(0, ta.numBlocksInUse()) << "node memory released";
        // Generations restart as well, so a handle from before `removeAll` can be valid again for
        // a new value.
        EXPECT_EQ(handleOf(0, 0), catalog.add(shared));
        catalog.add(shared);
        EXPECT_EQ(3, shared.use_count());
    }
    EXPECT_EQ(1, shared.use_count()) << "the destructor destroys values";
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(ObjectCatalogTest, IterationVisitsTheStoredValuesInNodeOrder)
{
    kemcc::ObjectCatalog<int> catalog;
    for (int i = 0; i < 6; ++i) {
        catalog.add(100 + i);
    }
    catalog.remove(handleOf(0, 0));
    catalog.remove(handleOf(2, 0));
    catalog.remove(handleOf(5, 0));
    std::vector<std::pair<int, int> > seen;
    for (kemcc::ObjectCatalogIter<int> it(catalog); it; ++it) {
        seen.push_back(it());
        EXPECT_EQ(it.handle(), it().first);
    }
    EXPECT_EQ((std::vector<std::pair<int, int> >{{handleOf(1, 0), 101},
                                                 {handleOf(3, 0), 103},
                                                 {handleOf(4, 0), 104}}),
              seen);

    // With no nodes the constructor's `advance` moves the index from -1 to 0, which equals the
    // size, so the iterator starts out false.
    kemcc::ObjectCatalog<int> empty;
    kemcc::ObjectCatalogIter<int> none(empty);
    EXPECT_FALSE(none);
}

// A value whose copy constructor throws while `s_throw` is set. The flag is static because the
// copy is made inside the catalog. Assignment is unaffected, so `find` can still copy out.
struct Fussy {
    static bool s_throw;
    int         d_value;
    explicit Fussy(int value) : d_value(value) {}
    Fussy(const Fussy &other) : d_value(other.d_value)
    {
        if (s_throw) {
            throw std::runtime_error("copy");
        }
    }
    Fussy &operator=(const Fussy &) = default;
};
bool Fussy::s_throw = false;

TEST(ObjectCatalogTest, AFailedAddLeavesTheCatalogUnchanged)
{
    kyrma::TestAllocator ta;
    kemcc::ObjectCatalog<Fussy> catalog(&ta);
    const int kept = catalog.add(Fussy(1));
    const int freed = catalog.add(Fussy(2));
    catalog.remove(freed);
    Fussy::s_throw = true;
    // Both adds fail in node 1: `add` moves the head of the free list only after the copy
    // succeeds, and its handler writes back the link whose storage the value shares.
    EXPECT_THROW(catalog.add(Fussy(3)), std::runtime_error);   // reused node
    EXPECT_THROW(catalog.add(Fussy(4)), std::runtime_error);
    Fussy::s_throw = false;
    EXPECT_EQ(1, catalog.length());
    EXPECT_EQ(handleOf(1, 1), catalog.add(Fussy(5))) << "the free node";
    EXPECT_EQ(handleOf(2, 0), catalog.add(Fussy(6))) << "no node leaked";
    Fussy out(0);
    EXPECT_EQ(0, catalog.find(kept, &out));
    EXPECT_EQ(1, out.d_value);
}

// Writers add and remove values while readers look them up: a value found
// under a handle is always the one stored under it.  Once the writers are
// done, every reader finds every handle still published.
TEST(ObjectCatalogTest, ReadersSeeOnlyTheValuesTheirHandlesName)
{
    // A slot belongs to one writer and one remainder of the round: writer 2 in round 13 uses slot
    // 2 * 8 + 13 % 8 = 21, from which `check` recovers 21 / 8 = 2 and 21 % 8 = 5.
    const int k_WRITERS = 3, k_READERS = 5, k_ROUNDS = 3000, k_SLOTS = 8;
    kemcc::ObjectCatalog<std::pair<int, int> > catalog;   // (writer, round)
    std::vector<std::atomic<int> > published(k_WRITERS * k_SLOTS);
    for (std::atomic<int> &handle : published) {
        handle = 0;
    }
    std::atomic<int> wrong(0), foundAtEnd(0);
    std::barrier     start(k_WRITERS + k_READERS);
    std::latch       writersDone(k_WRITERS);
    // Generations count modulo 256, so a handle may name a later value once
    // its node was freed 256 times while a reader slept between reading the
    // handle and looking it up: such a look-up proves nothing and is not
    // judged.  Every remove counts (after it happened), so fewer than 200
    // removes in a look-up's window rule the wrap out.
    std::atomic<long> removes(0);
    // Returns whether the handle was found, judged or not. `removesBefore` must be read before the
    // handle is loaded, or removes in between would escape the count. Up to three removes, one per
    // writer, may have happened uncounted; the gap between 200 and 256 leaves room for them.
    auto check = [&](int index, int handle, long removesBefore) {
        std::pair<int, int> value;
        if (catalog.find(handle, &value) != 0) {
            return false;
        }
        if (removes.load() - removesBefore < 200
            && (value.first != index / k_SLOTS
                || value.second % k_SLOTS != index % k_SLOTS)) {
            ++wrong;
        }
        return true;
    };
    std::vector<std::thread> threads;
    for (int w = 0; w < k_WRITERS; ++w) {
        threads.emplace_back([&, w] {
            start.arrive_and_wait();
            for (int i = 0; i < k_ROUNDS; ++i) {
                std::atomic<int> &slot = published[w * k_SLOTS + i % k_SLOTS];
                // Withdrawn before the remove, so readers loading now see 0. One that loaded the
                // handle earlier may have its look-up refused, which `check` does not count as
                // wrong.
                const int old = slot.exchange(0);
                if (old) {
                    catalog.remove(old);
                    ++removes;
                }
                slot = catalog.add({w, i});
            }
            writersDone.count_down();
        });
    }
    for (int r = 0; r < k_READERS; ++r) {
        threads.emplace_back([&, r] {
            start.arrive_and_wait();
            for (int i = 0; i < k_ROUNDS; ++i) {
                // 7 and 24 share no factor, so 24 consecutive rounds visit every slot.
                const int  index  = (i * 7 + r) % published.size();
                const long before = removes.load();
                if (const int handle = published[index].load()) {
                    check(index, handle, before);
                }
            }
            // From here no handle changes and every slot must be found: its writer has filled it
            // 3000 / 8 = 375 times. A 0 would be refused and leave the total short.
            writersDone.wait();
            for (int index = 0; index < int(published.size()); ++index) {
                if (check(index, published[index].load(), removes.load())) {
                    ++foundAtEnd;
                }
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(0, wrong.load());
    EXPECT_EQ(k_READERS * k_WRITERS * k_SLOTS, foundAtEnd.load());
    EXPECT_EQ(k_WRITERS * k_SLOTS, catalog.length());
}

}  // close unnamed namespace
