/*
 * Checks the skip list through its public interface: the fixed level sequence, the order of pairs,
 * the return codes of removal and update, and how long handles keep nodes alive. Tests of order
 * empty the list through one helper that alternates `front` and `remove`, so they see the pairs as
 * a consumer would. Tests of memory put the list in an inner scope and look for leaks after it
 * closes, because the pools free their chunks in the list's destructor. Handles are declared after
 * their list, so that they are destroyed first, as the list requires.
 */
#include <kemcc_skiplist.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <map>
#include <memory_resource>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

typedef kemcc::SkipList<long long, int> IntList;
typedef IntList::PairHandle             IntHandle;

// Empties `list` from the front, returning the data in list order.
std::vector<int> drain(IntList *list)
{
    // Each successful `front` overwrites `handle`, which drops the last reference to the node
    // removed in the previous round unless a caller holds one too. The final call returns 1 and
    // leaves `handle` empty. The check on `remove` expects 0, so no other thread may be removing
    // pairs meanwhile.
    std::vector<int> result;
    IntHandle        handle;
    while (list->front(&handle) == 0) {
        result.push_back(handle.data());
        EXPECT_EQ(0, list->remove(handle));
    }
    return result;
}

TEST(SkipListRandomLevelGeneratorTest, TheSequenceFromTheInitialSeedIsFixed)
{
    // From seed 0x12b9b0a1 the first draw gives 0x4a67 (sentinel 0x4000):
    // its 2-bit groups from the low end are 3, 1, 2, 1, 2, 2, 0, so six
    // levels 0, and the last zero group is counted into the seventh level,
    // which goes on in the next draw.
    const int expected[] = {0, 0, 0, 0, 0, 0, 2, 0, 1, 0, 0, 0, 1, 0,
                            3, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0,
                            0, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0};
    kemcc::SkipList_RandomLevelGenerator generator;
    for (int i = 0; i < static_cast<int>(std::size(expected)); ++i) {
        EXPECT_EQ(expected[i], generator.randomLevel()) << "draw " << i;
    }
}

TEST(SkipListRandomLevelGeneratorTest, EachLevelIsAboutFourTimesRarer)
{
    // A level L needs L zero groups and then a non-zero one, so its share is (1/4)^L * 3/4: 0.75
    // for level 0, 0.1875 for level 1, and a ratio of 4 between neighbours. The seed is fixed, so
    // the counts are the same on every run and the tolerances cannot fail by chance.
    kemcc::SkipList_RandomLevelGenerator generator;
    int counts[32] = {};
    const int k_DRAWS = 100000;
    for (int i = 0; i < k_DRAWS; ++i) {
        const int level = generator.randomLevel();
        // The range is asserted before `level` indexes `counts`, since a value outside 0 to 31
        // would write past the array.
        ASSERT_LE(0, level);
        ASSERT_GE(31, level);
        ++counts[level];
    }
    EXPECT_NEAR(0.75, counts[0] / double(k_DRAWS), 0.01);
    EXPECT_NEAR(0.1875, counts[1] / double(k_DRAWS), 0.01);
    EXPECT_NEAR(4.0, counts[1] / double(counts[2]), 0.4);
}

TEST(SkipListTest, EqualKeysComeOutNewestFirst)
{
    IntList list;
    list.add(5, 1);
    list.add(5, 2);
    list.add(5, 3);
    EXPECT_EQ(3, list.length());
    EXPECT_EQ((std::vector<int>{3, 2, 1}), drain(&list));
    EXPECT_TRUE(list.isEmpty());
}

TEST(SkipListTest, PairsAreOrderedByKeyWithTiesNewestFirst)
{
    // A reference model: an ordered multimap with ties kept newest first.
    std::mt19937                         random(7);
    // The multimap puts a new entry as close as possible before the hint, and `lower_bound` is the
    // first entry with an equal key, so ties end up newest first as in the list. With 3000 pairs
    // on 500 keys there are about six pairs per key, so ties are common.
    std::multimap<long long, int>        model;
    IntList                              list;
    for (int i = 0; i < 3000; ++i) {
        const long long key = random() % 500;
        list.add(key, i);
        model.emplace_hint(model.lower_bound(key), key, i);
    }
    std::vector<int> expected;
    for (const auto &entry : model) {
        expected.push_back(entry.second);
    }
    EXPECT_EQ(expected, drain(&list));
}

TEST(SkipListTest, NewFrontFlagAndFront)
{
    IntList   list;
    IntHandle front;
    EXPECT_EQ(1, list.front(&front));
    EXPECT_FALSE(front.isValid());

    bool newFront = false;
    list.add(10, 1, nullptr, &newFront);
    EXPECT_TRUE(newFront);
    list.add(20, 2, nullptr, &newFront);
    EXPECT_FALSE(newFront);
    // The search from the back also steps over nodes with an equal key, so this pair lands before
    // the first 10 and directly after the head sentinel.
    list.add(10, 3, nullptr, &newFront);
    EXPECT_TRUE(newFront) << "equal key goes before";
    list.add(5, 4, nullptr, &newFront);
    EXPECT_TRUE(newFront);

    ASSERT_EQ(0, list.front(&front));
    EXPECT_EQ(5, front.key());
    EXPECT_EQ(4, front.data());
}

TEST(SkipListTest, RemoveAndRemoveAll)
{
    IntList   list;
    IntHandle a, b, c;
    list.add(1, 1, &a);
    list.add(2, 2, &b);
    list.add(3, 3, &c);

    EXPECT_EQ(0, list.remove(b));
    EXPECT_EQ(1, list.remove(b)) << "no longer in the list";
    EXPECT_EQ(2, list.length());
    // `add` with a result starts the node at two references, one for the list and one for `b`;
    // `remove` dropped just the list's.
    EXPECT_EQ(2, b.data()) << "the handle keeps the node";

    EXPECT_EQ(2, list.removeAll());
    EXPECT_EQ(0, list.length());
    // `removeAll` clears the level-0 links of each node, and a null level-0 next link is how
    // `remove` and `update` recognise a node that has left the list.
    EXPECT_EQ(1, list.remove(a)) << "removeAll unlinked it";
    EXPECT_EQ(1, list.update(c, 0));
    EXPECT_EQ(1, list.remove(IntHandle())) << "empty handle";
    EXPECT_EQ(0, list.removeAll());

    // The list is usable afterwards.
    list.add(7, 7);
    // `removeAll` joins the two sentinels again on all 32 levels but leaves the list level as it
    // was, so these adds may search from a level that holds no nodes.
    list.add(6, 6);
    EXPECT_EQ((std::vector<int>{6, 7}), drain(&list));
}

TEST(SkipListTest, UpdateMovesThePairToItsNewKey)
{
    std::mt19937                  random(11);
    IntList                       list;
    std::vector<IntHandle>        handles(400);
    std::vector<long long>        keys(400);
    for (int i = 0; i < 400; ++i) {
        keys[i] = random() % 1000;
        list.add(keys[i], i, &handles[i]);
    }
    // The data of each pair is its index in `keys`, so `keys` stays a model of the list's current
    // keys and can later be looked up with the drained data.
    for (int round = 0; round < 2000; ++round) {
        const int i = random() % 400;
        keys[i] = random() % 1000;
        ASSERT_EQ(0, list.update(handles[i], keys[i]));
        ASSERT_EQ(keys[i], handles[i].key());
    }
    std::vector<int> order = drain(&list);
    ASSERT_EQ(400u, order.size());
    // Neighbours may have equal keys, since 400 pairs share 1000 possible values, hence the check
    // for less or equal.
    for (std::size_t j = 1; j < order.size(); ++j) {
        EXPECT_LE(keys[order[j - 1]], keys[order[j]]) << "position " << j;
    }
    EXPECT_EQ(1, list.update(handles[0], 5)) << "not in the list";
}

TEST(SkipListTest, UpdateToTheFrontAndToTheBack)
{
    IntList   list;
    IntHandle a, b, c;
    list.add(10, 1, &a);
    list.add(20, 2, &b);
    list.add(30, 3, &c);
    // The keys go from 10, 20, 30 to 5, 10, 20 when `c` moves, then to 5, 20, 40 when `a` moves.
    // The last update finds `b` itself as the position for 20 and leaves the links alone, so the
    // data comes out as 3, 2, 1.
    EXPECT_EQ(0, list.update(c, 5));
    EXPECT_EQ(0, list.update(a, 40));
    EXPECT_EQ(0, list.update(b, 20)) << "same key";
    EXPECT_EQ((std::vector<int>{3, 2, 1}), drain(&list));
}

TEST(SkipListTest, NodeLevelsFollowTheGeneratorCappedAtOneAboveTheList)
{
    IntList                              list;
    // A second generator starts from the same seed and stays in step, because each `add` draws
    // exactly one level. The cap shows early: the seventh draw is 2, but the list level is still
    // 0, so that node gets level 1.
    kemcc::SkipList_RandomLevelGenerator generator;
    int                                  listLevel = 0;
    for (int i = 0; i < 500; ++i) {
        IntHandle handle;
        list.add(i, i, &handle);
        const int expected = std::min(generator.randomLevel(), listLevel + 1);
        listLevel = std::max(listLevel, expected);
        ASSERT_EQ(expected, handle.level()) << "node " << i;
    }
    EXPECT_GE(listLevel, 3);
}

// Counts live instances to check when the data is destroyed.
struct Tracked {
    static int s_live;
    int        d_value;
    explicit Tracked(int value) : d_value(value) { ++s_live; }
    // Declaring the copy constructor suppresses the implicit move constructor, so adding a
    // temporary copies it, and both the temporary and the copy are counted. The temporary is gone
    // by the end of the statement, which leaves one instance per node.
    Tracked(const Tracked &other) : d_value(other.d_value) { ++s_live; }
    ~Tracked() { --s_live; }
};
int Tracked::s_live = 0;

TEST(SkipListTest, AHandleKeepsTheDataUntilItsReferenceIsDropped)
{
    kyrma::TestAllocator ta;
    {
        typedef kemcc::SkipList<long long, Tracked> List;
        List             list(&ta);
        List::PairHandle handle;
        list.add(1, Tracked(1), &handle);
        list.add(2, Tracked(2));
        EXPECT_EQ(2, Tracked::s_live);

        // The first node's count goes from 2 to 3 here, to 2 on `remove`, to 1 on
        // `handle.release()`, and to 0 when `copy` is overwritten with an empty handle, which
        // destroys the data.
        List::PairHandle copy(handle);
        EXPECT_EQ(0, list.remove(handle));
        handle.release();
        EXPECT_EQ(2, Tracked::s_live) << "the copy still refers to it";
        EXPECT_EQ(1, copy.data().d_value);
        copy = List::PairHandle();
        EXPECT_EQ(1, Tracked::s_live) << "last reference dropped";

        List::PairHandle front;
        ASSERT_EQ(0, list.front(&front));
        EXPECT_EQ(1, list.removeAll());
        EXPECT_EQ(1, Tracked::s_live);
        // Moving hands over the reference without touching the count, so releasing `moved` drops
        // the last one.
        List::PairHandle moved(std::move(front));
        EXPECT_FALSE(front.isValid());
        moved.release();
        EXPECT_EQ(0, Tracked::s_live);

        // This pair is left linked on purpose, so that the list's destructor has data to destroy.
        list.add(3, Tracked(3));
    }
    EXPECT_EQ(0, Tracked::s_live) << "the destructor destroys linked data";
    EXPECT_EQ(0, ta.numBlocksInUse());
    EXPECT_EQ(0, ta.numMismatches());
}

TEST(SkipListTest, DataIsBuiltOnTheListsAllocatorAndNodesAreRecycled)
{
    kyrma::TestAllocator ta;
    {
        kemcc::SkipList<long long, std::pmr::string> list(&ta);
        const std::string text(100, 'y');
        kemcc::SkipList<long long, std::pmr::string>::PairHandle handle;
        list.add(1, std::pmr::string(text), &handle);
        // The argument was built on the default memory resource, so this shows that the list
        // constructs its own string on `ta` instead of taking over the argument's resource.
        EXPECT_EQ(&ta, handle.data().get_allocator().resource());
        list.remove(handle);
        handle.release();

        // Warm up the pools with many nodes; then steady add/remove cycles
        // of fewer nodes allocate nothing (empty strings allocate nothing).
        for (int i = 0; i < 1000; ++i) {
            list.add(i, std::pmr::string());
        }
        list.removeAll();
        // The baseline is taken after `removeAll`, when the warm-up nodes are back in their
        // per-level pools. Each round likewise returns its 100 nodes before the next begins, so
        // the rounds can reuse blocks.
        const auto allocations = ta.numAllocations();
        for (int round = 0; round < 10; ++round) {
            for (int i = 0; i < 100; ++i) {
                list.add(i, std::pmr::string());
            }
            EXPECT_EQ(100, list.removeAll());
        }
        EXPECT_EQ(allocations, ta.numAllocations());
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(SkipListTest, ConcurrentAddUpdateRemoveKeepTheListConsistent)
{
    const int k_THREADS = 4;
    const int k_ITEMS   = 1000;
    kyrma::TestAllocator ta;
    {
        IntList          list(&ta);
        // The barrier holds the threads until all four are running, so that their operations
        // overlap.
        std::barrier<>   start(k_THREADS);
        std::atomic<int> removed{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < k_THREADS; ++t) {
            threads.emplace_back([&, t] {
                std::mt19937 random(t);
                std::vector<IntHandle> mine;
                start.arrive_and_wait();
                for (int i = 0; i < k_ITEMS; ++i) {
                    IntHandle handle;
                    list.add(random() % 100, t * k_ITEMS + i, &handle);
                    if (i % 2) {
                        // The result is ignored because another thread may already have removed
                        // this node through `front`, in which case `update` returns 1 and changes
                        // nothing.
                        list.update(handle, random() % 100);
                    }
                    // Just a `remove` that returned 0 is counted. When two threads try to remove
                    // the same node, the list's mutex lets one of them succeed, so no removal is
                    // counted twice.
                    if (i % 5 == 0 && list.remove(handle) == 0) {
                        ++removed;
                    }
                    IntHandle front;
                    // `front` runs on every pass, while the removal happens on each seventh. The
                    // two calls lock separately, so the node may be taken in between; the handle
                    // still keeps it valid.
                    if (list.front(&front) == 0 && i % 7 == 0
                        && list.remove(front) == 0) {
                        ++removed;
                    }
                    if (i % 3 == 0) {
                        // Keeping a third of the handles until the thread function ends makes some
                        // nodes outlive their removal, and their last references are dropped while
                        // other threads may still be working.
                        mine.push_back(handle);
                    }
                }
            });
        }
        for (std::thread &thread : threads) {
            thread.join();
        }
        EXPECT_EQ(k_THREADS * k_ITEMS - removed.load(), list.length());
        // Keys are 0 to 99, so -1 lies below the first one. The walk checks the order after
        // concurrent moves, and its count checks the links against the stored length.
        long long previous = -1;
        IntHandle handle;
        int       count = 0;
        while (list.front(&handle) == 0) {
            EXPECT_LE(previous, handle.key());
            previous = handle.key();
            ASSERT_EQ(0, list.remove(handle));
            ++count;
        }
        EXPECT_EQ(k_THREADS * k_ITEMS - removed.load(), count);
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

}  // close unnamed namespace
