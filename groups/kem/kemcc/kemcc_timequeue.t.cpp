/*
 * Exercises the time queue through its public calls, with each test building its own queue. Many
 * tests predict handles by arithmetic: in a fresh queue the n-th node created gets `n | k_STEP`,
 * and each release of that node adds another `k_STEP`. Order is checked by giving items distinct
 * int values and comparing the values popped. Where memory is checked, a test allocator is
 * declared outside an inner scope, so the queue is gone before the blocks in use are counted. The
 * last test runs adds, removals and pops from several threads and balances the totals after
 * joining them.
 */
#include <kemcc_timequeue.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <memory_resource>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

typedef kemcc::TimeQueue<int> IntQueue;
typedef IntQueue::Item        IntItem;

kyrs::TimeInterval at(int seconds) { return kyrs::TimeInterval(seconds); }

// Keeps the order of `items`, so one vector comparison checks both which items were taken and in
// what sequence.
std::vector<int> dataOf(const std::vector<IntItem> &items)
{
    std::vector<int> result;
    for (const IntItem &item : items) {
        result.push_back(item.data());
    }
    return result;
}

// Bit 17, the lowest generation bit, written out here rather than taken from the class so that a
// change of the handle layout fails the tests. For example, `5 | 2 * k_STEP` is node index 4 in
// generation 2.
const int k_STEP = 0x20000;

TEST(TimeQueueTest, HandlesCarryIndexPlusOneAndGenerationOne)
{
    IntQueue queue;
    EXPECT_EQ(1 | k_STEP, queue.add(at(5), 50));
    EXPECT_EQ(2 | k_STEP, queue.add(at(6), 60));
    // Handles number the nodes as they are created, not by time: this item joins the ring of time
    // 5 and still gets index part 3.
    EXPECT_EQ(3 | k_STEP, queue.add(at(5), 51));
    EXPECT_EQ(3, queue.length());
}

TEST(TimeQueueTest, PopDueTakesDueItemsEarliestFirstThenInInsertionOrder)
{
    IntQueue queue;
    const int h1 = queue.add(at(7), 1);
    const int h2 = queue.add(at(3), 2);
    queue.add(at(7), 3);
    queue.add(at(3), 4);
    queue.add(at(3), 5);
    queue.add(at(9), 6);

    std::vector<IntItem> items;
    int                  newLength = -1;
    kyrs::TimeInterval   newMin;
    // The bound is inclusive. The ring of time 3 gives 2, 4, 5, then the ring of time 7 gives 1,
    // 3; only the item at 9 stays.
    queue.popDue(at(7), &items, IntQueue::k_NO_MAXIMUM, &newLength, &newMin);
    EXPECT_EQ((std::vector<int>{2, 4, 5, 1, 3}), dataOf(items));
    EXPECT_EQ(1, newLength);
    EXPECT_EQ(at(9), newMin);
    EXPECT_EQ(1, queue.length());
    EXPECT_EQ(at(3), items[0].time());
    // The item records its handle before the node moves to its next generation, so this is the
    // value `add` returned, although the queue now refuses it.
    EXPECT_EQ(h2, items[0].handle());
    EXPECT_EQ(h1, items[3].handle());
    EXPECT_EQ(nullptr, items[0].key());

    // Nothing due: nothing taken, the earliest time reported.
    items.clear();
    queue.popDue(at(8), &items, IntQueue::k_NO_MAXIMUM, &newLength, &newMin);
    EXPECT_TRUE(items.empty());
    EXPECT_EQ(1, newLength);

    // The last one; an empty queue leaves the earliest time alone.
    newMin = at(-1);
    queue.popDue(at(9), &items, IntQueue::k_NO_MAXIMUM, &newLength, &newMin);
    EXPECT_EQ((std::vector<int>{6}), dataOf(items));
    EXPECT_EQ(0, newLength);
    EXPECT_EQ(at(-1), newMin);
}

TEST(TimeQueueTest, MaximumCountLeavesTheRestQueuedEvenInsideOneRing)
{
    IntQueue queue;
    for (int i = 0; i < 100; ++i) {
        queue.add(at(i < 50 ? 1 : 2), i);   // two rings of 50
    }
    std::vector<IntItem> items;
    int                  newLength = -1;
    kyrs::TimeInterval   newMin;
    // The budget of 64 covers all 50 items of time 1 and 14 of time 2, so values 0 to 63 come out
    // and 36 stay. The ring of time 2 keeps its map entry, now pointing at the node of value 64.
    queue.popDue(at(10), &items, 64, &newLength, &newMin);
    ASSERT_EQ(64u, items.size());
    EXPECT_EQ(36, newLength);
    EXPECT_EQ(at(2), newMin) << "the second ring was entered, not emptied";
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(i, items[i].data());
    }
    items.clear();
    queue.popDue(at(10), &items, 64, &newLength, &newMin);
    ASSERT_EQ(36u, items.size());
    EXPECT_EQ(64, items[0].data()) << "the ring resumes where it stopped";
    EXPECT_EQ(99, items[35].data());
    EXPECT_EQ(0, newLength);

    IntQueue other;
    for (int i = 0; i < 100; ++i) {
        other.add(at(i), i);
    }
    items.clear();
    other.popDue(at(100), &items);
    EXPECT_EQ(100u, items.size()) << "no maximum takes every due item";

    // A maximum of 0 takes nothing; without an output the data is dropped.
    other.add(at(1), 1);
    // A budget of 0 ends the loop before the first item, yet the length is still reported. The
    // literal `nullptr` selects the `std::nullptr_t` overload; without it the call would be
    // ambiguous between the two vector types.
    other.popDue(at(100), nullptr, 0, &newLength);
    EXPECT_EQ(1, newLength);
    other.popDue(at(100), nullptr);
    EXPECT_EQ(0, other.length());
}

TEST(TimeQueueTest, RemoveAndUpdateNeedTheHandleAndTheKey)
{
    int      keyObject = 0;
    const void *key = &keyObject;
    IntQueue queue;
    // The key is the address of a local object; it is compared and never dereferenced, so any
    // distinct address serves as a foreign key below.
    const int handle = queue.add(at(5), 1, key);

    EXPECT_EQ(1, queue.remove(handle)) << "null key differs";
    EXPECT_EQ(1, queue.remove(handle, &queue));
    EXPECT_EQ(1, queue.update(handle, nullptr, at(1)));
    EXPECT_EQ(1, queue.length());

    EXPECT_EQ(0, queue.update(handle, key, at(2)));
    EXPECT_EQ(0, queue.remove(handle, key));
    EXPECT_EQ(0, queue.length());
    EXPECT_EQ(1, queue.remove(handle, key)) << "not queued any more";
    EXPECT_EQ(1, queue.update(handle, key, at(3)));

    // Each value fails a different way: 0 gives index -1; -1 and `0x1ffff | k_STEP` give index
    // 131,070, past the single node; 1 names that node with generation 0; `2 | k_STEP` names a
    // second node that was never created. The item queued next has a null key, so the handle alone
    // causes the refusal.
    const int invalid[] = {0, -1, 1, 2 | k_STEP, 0x1ffff | k_STEP};
    queue.add(at(1), 2);
    for (int h : invalid) {
        EXPECT_EQ(1, queue.remove(h)) << std::hex << h;
        EXPECT_EQ(1, queue.update(h, nullptr, at(1))) << std::hex << h;
    }
    EXPECT_EQ(1, queue.length());
}

TEST(TimeQueueTest, AStaleHandleIsRefusedWhenItsNodeIsReused)
{
    IntQueue  queue;
    const int first = queue.add(at(1), 1);
    ASSERT_EQ(0, queue.remove(first));
    const int second = queue.add(at(1), 2);
    EXPECT_EQ(1 | 2 * k_STEP, second) << "same node, next generation";
    EXPECT_EQ(1, queue.remove(first));
    EXPECT_EQ(1, queue.update(first, nullptr, at(0)));

    // Popped items free their nodes the same way.
    std::vector<IntItem> items;
    queue.popDue(at(1), &items);
    EXPECT_EQ(1, queue.remove(second));
    // Each departure moves the generation on once, whether by `remove` or `popDue`: the first
    // removal led to generation 2, the pop to 3.
    EXPECT_EQ(1 | 3 * k_STEP, queue.add(at(1), 3));
}

TEST(TimeQueueTest, TheGenerationWrapsAndSkipsZero)
{
    IntQueue  queue;
    const int first = queue.add(at(1), 0);
    queue.remove(first);
    int handle = first;
    // The queue holds one node, so every round reuses it and sees the next generation, 2 up to
    // 0x7fff. Removing the last one steps the generation to 0, which is replaced by 1, and the
    // very first handle comes back.
    for (int generation = 2; generation < 0x8000; ++generation) {
        handle = queue.add(at(1), generation);
        // The shift is done unsigned because from generation 0x4000 on it reaches bit 31, the sign
        // bit of an int.
        ASSERT_EQ(static_cast<int>(static_cast<unsigned>(generation) << 17
                                   | 1u),
                  handle);
        queue.remove(handle);
    }
    EXPECT_LT(handle, 0) << "generation 0x7fff uses the top bit";
    EXPECT_EQ(first, queue.add(at(1), 0)) << "generation 0 is skipped";
}

TEST(TimeQueueTest, FullAt131070QueuedItems)
{
    kyrma::TestAllocator ta;
    {
        IntQueue queue(&ta);
        for (int i = 0; i < IntQueue::k_MAX_NODES; ++i) {
            ASSERT_NE(-1, queue.add(at(1), i));
        }
        EXPECT_EQ(131070, queue.length());
        EXPECT_EQ(-1, queue.add(at(1), -1));
        // A new time is refused just like an existing one: the node count is checked before any
        // map entry is made, so no empty ring is left behind at time 0.
        EXPECT_EQ(-1, queue.add(at(0), -1));
        EXPECT_EQ(131070, queue.length());

        // A freed node makes room again.
        ASSERT_EQ(0, queue.remove(5 | k_STEP));
        // The fifth node is the only free one, so the add must take it, in its second generation.
        EXPECT_EQ(5 | 2 * k_STEP, queue.add(at(1), 5));
        EXPECT_EQ(-1, queue.add(at(1), -1));
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
    EXPECT_EQ(0, ta.numMismatches());
}

// One row of the table below. `line` is the source line of the row, printed on failure to tell
// which row it was.
struct NewTopCase {
    int line;
    // Since 0 marks an unused slot, a row cannot queue an item at time 0.
    int existing[3];    // times already queued (0: none)
    int time;
    int expected;
};

TEST(TimeQueueTest, NewTopFlagOnAdd)
{
    const NewTopCase cases[] = {
        {__LINE__, {0, 0, 0}, 5, 1},   // first item
        {__LINE__, {5, 0, 0}, 7, 0},   // later than the earliest
        {__LINE__, {5, 0, 0}, 3, 1},   // earlier
        {__LINE__, {5, 0, 0}, 5, 0},   // same time as the earliest
        {__LINE__, {5, 3, 9}, 4, 0},   // between
        {__LINE__, {5, 3, 9}, 2, 1},
    };
    for (const NewTopCase &c : cases) {
        IntQueue queue;
        for (int t : c.existing) {
            if (t) {
                queue.add(at(t), t);
            }
        }
        // Starts at a value `add` never stores, so a flag left unwritten fails the comparison.
        int isNewTop = -1;
        queue.add(at(c.time), 0, nullptr, &isNewTop);
        EXPECT_EQ(c.expected, isNewTop) << "line " << c.line;
    }
}

TEST(TimeQueueTest, UpdateMovesTheItemToTheEndOfItsNewRing)
{
    IntQueue  queue;
    const int a = queue.add(at(5), 1);
    queue.add(at(3), 2);
    queue.add(at(3), 3);
    const int d = queue.add(at(8), 4);

    int isNewTop = -1;
    // Time 5 held just this item, so its map entry goes away and the item is linked behind values
    // 2 and 3 at time 3.
    EXPECT_EQ(0, queue.update(a, nullptr, at(3), &isNewTop));
    EXPECT_EQ(0, isNewTop) << "joins a ring of three";
    EXPECT_EQ(0, queue.update(d, nullptr, at(1), &isNewTop));
    EXPECT_EQ(1, isNewTop) << "alone and earliest";
    // An update to the same time leaves a ring of one untouched, but the flag is still worked out
    // and written.
    EXPECT_EQ(0, queue.update(d, nullptr, at(1), &isNewTop));
    EXPECT_EQ(1, isNewTop) << "same time, still alone";

    kyrs::TimeInterval earliest;
    ASSERT_EQ(0, queue.minTime(&earliest));
    EXPECT_EQ(at(1), earliest);

    std::vector<IntItem> items;
    queue.popDue(at(10), &items);
    EXPECT_EQ((std::vector<int>{4, 2, 3, 1}), dataOf(items));
    EXPECT_EQ(1, queue.minTime(&earliest));

    // Within one ring an update to the same time moves the item last.
    const int x = queue.add(at(2), 10);
    queue.add(at(2), 11);
    queue.add(at(2), 12);
    // `x` is the node the map entry points at. Unlinking it moves the entry on to value 11, and
    // linking it again puts it behind 12.
    EXPECT_EQ(0, queue.update(x, nullptr, at(2)));
    items.clear();
    queue.popDue(at(2), &items);
    EXPECT_EQ((std::vector<int>{11, 12, 10}), dataOf(items));
}

// Counts live copies, to check the queue destroys every data it holds.
struct TrackedItem {
    // Moved-from objects count too until their destructor runs, so the total also shows whether
    // the queue destroys the data left in a node after moving it out.
    static int s_live;
    int        d_value;
    explicit TrackedItem(int value) : d_value(value) { ++s_live; }
    TrackedItem(const TrackedItem &other) : d_value(other.d_value) { ++s_live; }
    TrackedItem(TrackedItem &&other) noexcept : d_value(other.d_value) { ++s_live; }
    ~TrackedItem() { --s_live; }
};
int TrackedItem::s_live = 0;

TEST(TimeQueueTest, DataIsDestroyedOnceAndMemoryReturned)
{
    kyrma::TestAllocator ta;
    {
        kemcc::TimeQueue<TrackedItem> queue(&ta);
        for (int i = 0; i < 10; ++i) {
            queue.add(at(i), TrackedItem(i));
        }
        EXPECT_EQ(10, TrackedItem::s_live);
        queue.popDue(at(2), nullptr);            // 0, 1, 2 dropped
        EXPECT_EQ(7, TrackedItem::s_live);
        // Nothing was freed before the ten adds, so value i sits in node i + 1 at generation 1,
        // and value 3 has index part 4.
        queue.remove(4 | k_STEP);                // item 3
        EXPECT_EQ(6, TrackedItem::s_live);

        std::vector<kemcc::TimeQueue<TrackedItem>::Item> items;
        queue.removeAll(&items);
        ASSERT_EQ(6u, items.size());
        EXPECT_EQ(4, items[0].data().d_value) << "removeAll in time order";
        EXPECT_EQ(9, items[5].data().d_value);
        EXPECT_EQ(6, TrackedItem::s_live) << "only the copies handed out live";
        items.clear();
        EXPECT_EQ(0, queue.length());
        EXPECT_EQ(1, queue.remove(5 | k_STEP)) << "removed by removeAll";

        queue.add(at(1), TrackedItem(1));
        queue.add(at(2), TrackedItem(2));
        queue.removeAll();
        EXPECT_EQ(0, TrackedItem::s_live);

        // Two items in one ring are left for the destructor, which must destroy their data but
        // skip the data of the free nodes left by the earlier removals.
        queue.add(at(1), TrackedItem(1));
        queue.add(at(1), TrackedItem(2));
    }
    EXPECT_EQ(0, TrackedItem::s_live) << "the destructor destroys queued data";
    EXPECT_EQ(0, ta.numBlocksInUse());
    EXPECT_EQ(0, ta.numMismatches());
}

TEST(TimeQueueTest, AllocatorAwareDataUsesTheQueuesAllocator)
{
    kyrma::TestAllocator ta;
    {
        kemcc::TimeQueue<std::pmr::string> queue(&ta);
        // 100 characters do not fit in the string object itself, so the text needs a buffer from
        // an allocator.
        const std::string text(100, 'x');
        // The temporary uses the default memory resource. As the queue's allocator differs, the
        // move into the node cannot take over the buffer and copies the text into one from `ta`.
        queue.add(at(1), std::pmr::string(text));
        const auto blocks = ta.numBlocksInUse();
        EXPECT_GE(blocks, 3) << "node, map entry and the string's buffer";

        std::pmr::vector<kemcc::TimeQueue<std::pmr::string>::Item> items(&ta);
        queue.popDue(at(1), &items);
        ASSERT_EQ(1u, items.size());
        EXPECT_EQ(text, std::string(items[0].data()));
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(TimeQueueTest, NodesAreRecycledWithoutAllocating)
{
    kyrma::TestAllocator ta;
    IntQueue             queue(&ta);
    queue.add(at(1), 0);   // keeps the map entry of time 1 alive
    for (int i = 0; i < 4; ++i) {
        queue.add(at(1), i);
    }
    const int firstHandle = 2 | k_STEP;
    ASSERT_EQ(0, queue.remove(firstHandle));
    // Counted after the removal, when one node is free. Each round takes that node and gives it
    // back, and the ring of time 1 never empties, so neither a node nor a map entry has to be
    // allocated.
    const auto allocations = ta.numAllocations();
    for (int round = 0; round < 100; ++round) {
        const int h = queue.add(at(1), round);
        ASSERT_EQ(0, queue.remove(h));
    }
    EXPECT_EQ(allocations, ta.numAllocations());
}

struct ThrowOnCopy {
    static bool s_throw;
    ThrowOnCopy() = default;
    // Declaring the copy constructor suppresses the implicit move constructor, so rvalues are
    // copied as well and can throw.
    ThrowOnCopy(const ThrowOnCopy &)
    {
        if (s_throw) {
            throw std::runtime_error("copy");
        }
    }
};
bool ThrowOnCopy::s_throw = false;

TEST(TimeQueueTest, AFailedAddLeavesTheQueueUnchanged)
{
    kyrma::TestAllocator ta;
    {
        kemcc::TimeQueue<ThrowOnCopy> queue(&ta);
        ThrowOnCopy                   value;
        queue.add(at(1), value);
        ThrowOnCopy::s_throw = true;
        // A second node is created before the copy throws; it goes to the free list, and the map
        // and the length are not touched.
        EXPECT_THROW(queue.add(at(2), value), std::runtime_error);
        ThrowOnCopy::s_throw = false;
        EXPECT_EQ(1, queue.length());

        // The map entry of a new time cannot be made.
        ta.setAllocationLimit(0);
        // The free node left by the failed copy is reused, so the map entry is the first
        // allocation needed. When it fails, the data already built is destroyed and the node is
        // freed again.
        EXPECT_THROW(queue.add(at(3), value), std::bad_alloc);
        ta.setAllocationLimit(-1);
        EXPECT_EQ(1, queue.length());
        kyrs::TimeInterval earliest;
        queue.minTime(&earliest);
        EXPECT_EQ(at(1), earliest);
        // Neither failed add moved the generation on, since no handle had been given out, so the
        // second node still carries generation 1.
        EXPECT_EQ(2 | k_STEP, queue.add(at(3), value))
                                          << "the node of the failed add";
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(TimeQueueTest, ConcurrentAddRemoveAndPopAccountForEveryItemOnce)
{
    const int k_PRODUCERS = 4;
    const int k_ITEMS     = 2000;
    kyrma::TestAllocator ta;
    {
        IntQueue          queue(&ta);
        // Counts the popper as well as the producers, so all five threads start together.
        std::barrier<>    start(k_PRODUCERS + 1);
        std::atomic<int>  removed{0};
        std::atomic<int>  producing{k_PRODUCERS};
        std::vector<int>  popped;
        std::vector<std::thread> producers;
        for (int t = 0; t < k_PRODUCERS; ++t) {
            producers.emplace_back([&, t] {
                start.arrive_and_wait();
                for (int i = 0; i < k_ITEMS; ++i) {
                    const int value = t * k_ITEMS + i;
                    // Values are unique across producers, and their times run from 0 to 16; those
                    // from 0 to 8 are due for the popper, the others stay queued.
                    const int h = queue.add(at(value % 17), value);
                    EXPECT_GT(h & 0x1ffff, 0);
                    // The popper may take the item first, and then `remove` returns 1. Counting
                    // successes alone puts each item in exactly one of the two totals.
                    if (i % 3 == 0 && queue.remove(h) == 0) {
                        ++removed;
                    }
                }
                // Comes after the producer's last add, so once the popper reads 0 no further item
                // can appear.
                --producing;
            });
        }
        std::thread popper([&] {
            start.arrive_and_wait();
            std::vector<IntItem> items;
            while (producing.load() > 0) {
                queue.popDue(at(8), &items, 64);
            }
            // The producers are done: take what is still due.
            std::size_t before;
            // Each call takes at most 64 items, so the loop repeats until a call adds nothing.
            do {
                before = items.size();
                queue.popDue(at(8), &items, 64);
            } while (items.size() != before);
            for (const IntItem &item : items) {
                popped.push_back(item.data());
            }
        });
        for (std::thread &thread : producers) {
            thread.join();
        }
        // `popped` is a plain vector filled by the popper; the main thread may use it only after
        // this join.
        popper.join();

        std::vector<IntItem> rest;
        queue.removeAll(&rest);
        for (const IntItem &item : rest) {
            popped.push_back(item.data());
            EXPECT_GT(item.time(), at(8)) << "due items were all popped";
        }
        std::set<int> unique(popped.begin(), popped.end());
        EXPECT_EQ(popped.size(), unique.size()) << "nothing handed out twice";
        // 4 * 2000 = 8000 items: each was popped, taken by `removeAll`, or removed by its
        // producer.
        EXPECT_EQ(k_PRODUCERS * k_ITEMS,
                  static_cast<int>(popped.size()) + removed.load());
        EXPECT_EQ(0, queue.length());
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

}  // close unnamed namespace
