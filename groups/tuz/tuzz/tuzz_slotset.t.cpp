#include <tuzz_slotset.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <random>
#include <set>
#include <vector>

namespace {

using tuzz::SlotSet;

// The least member of `model` not below `from`, or k_NONE.
std::size_t modelNext(const std::set<std::size_t> &model, std::size_t from)
{
    auto found = model.lower_bound(from);
    return found == model.end() ? SlotSet::k_NONE : *found;
}

TEST(SlotSet, EmptyAndBounds)
{
    SlotSet set;
    EXPECT_EQ(SlotSet::k_NONE, set.next(0));
    set.resize(130);
    EXPECT_EQ(130u, set.size());
    EXPECT_EQ(SlotSet::k_NONE, set.next(0));
    set.insert(129);
    EXPECT_EQ(129u, set.next(0));
    EXPECT_EQ(129u, set.next(129));
    EXPECT_EQ(SlotSet::k_NONE, set.next(130));
    EXPECT_FALSE(set.contains(130));
    set.resize(10);                        // never shrinks
    EXPECT_EQ(130u, set.size());
    set.clear();
    EXPECT_EQ(0u, set.size());
    EXPECT_EQ(SlotSet::k_NONE, set.next(0));
}

// Random inserts, erases and growth against std::set: every `next` and
// `contains` answers alike, across word and summary-word boundaries.
TEST(SlotSet, RandomAgainstOrderedSet)
{
    std::mt19937 random(12345);
    for (int round = 0; round < 40; ++round) {
        SlotSet               set;
        std::set<std::size_t> model;
        std::size_t           size = 1 + random() % 300;
        set.resize(size);
        const int density = 1 + int(random() % 20);    // of 1000 slots
        for (int step = 0; step < 3000; ++step) {
            const int what = int(random() % 100);
            if (what < 2) {
                size += random() % 9000;
                set.resize(size);
            }
            else if (what < 50) {
                const std::size_t slot = random() % size;
                if (int(random() % 1000) < density * 50) {
                    set.insert(slot);
                    model.insert(slot);
                }
                else {
                    set.erase(slot);
                    model.erase(slot);
                }
            }
            else {
                const std::size_t from = random() % (size + 70);
                ASSERT_EQ(modelNext(model, from), set.next(from)) << from;
                const std::size_t slot = random() % (size + 3);
                ASSERT_EQ(model.count(slot) != 0, set.contains(slot)) << slot;
            }
        }
        // A full walk visits exactly the members, in order.
        std::set<std::size_t> walked;
        for (std::size_t s = set.next(0); s != SlotSet::k_NONE; s = set.next(s + 1)) {
            walked.insert(s);
        }
        EXPECT_EQ(model, walked);
    }
}


// `collect` hands over the members from a slot on in order, as many as
// there is room for, across word and summary-word boundaries; `additions`
// moves at every insert and clear, and never at an erase or a resize.
TEST(SlotSet, CollectAndAdditionsAgainstOrderedSet)
{
    std::mt19937 random(777);
    for (int round = 0; round < 40; ++round) {
        SlotSet               set;
        std::set<std::size_t> model;
        std::size_t           size = 1 + random() % 20000;
        set.resize(size);
        const int density = 1 + int(random() % 300);    // of 1000 slots
        for (std::size_t slot = 0; slot < size; ++slot) {
            if (int(random() % 1000) < density) {
                set.insert(slot);
                model.insert(slot);
            }
        }
        for (int step = 0; step < 300; ++step) {
            const std::size_t from     = random() % (size + 70);
            const std::size_t capacity = random() % 90;
            std::vector<std::size_t> got(capacity + 1, 12345);
            const std::size_t count = set.collect(from, got.data(), capacity);
            std::vector<std::size_t> expected;
            for (auto it = model.lower_bound(from);
                 it != model.end() && expected.size() < capacity; ++it) {
                expected.push_back(*it);
            }
            got.resize(count);
            ASSERT_EQ(expected, got) << from << " " << capacity;

            const std::uint64_t before = set.additions();
            const std::size_t   slot   = random() % size;
            if (random() % 2 == 0) {
                set.insert(slot);
                model.insert(slot);
                ASSERT_NE(before, set.additions());
            }
            else {
                set.erase(slot);
                model.erase(slot);
                set.resize(size + random() % 3);
                ASSERT_EQ(before, set.additions());
            }
        }
        const std::uint64_t before = set.additions();
        set.clear();
        EXPECT_NE(before, set.additions());
        std::size_t none[4];
        EXPECT_EQ(0u, set.collect(0, none, 4));
    }
}

}  // namespace

// A resize whose allocation fails leaves a set that a later resize makes
// whole: every slot below the size it then reaches can be added, found and
// taken out.  Every allocation of growing to 4097 slots (a second summary
// word) fails in turn, each after the set reached sizes of its own.
TEST(SlotSet, AFailedResizeLeavesASetTheNextResizeCompletes)
{
    kyrma::TestAllocator allocator;
    bool                 grew = false;
    for (int limit = 0; !grew; ++limit) {
        for (const std::size_t before : {std::size_t(0), std::size_t(1), std::size_t(64)}) {
            tuzz::SlotSet set(&allocator);
            set.resize(before);
            allocator.setAllocationLimit(limit);
            try {
                set.resize(4097);
                grew = true;
            }
            catch (const std::bad_alloc &) {
            }
            allocator.setAllocationLimit(-1);
            set.resize(4097);
            for (const std::size_t slot : {std::size_t(0), std::size_t(63), std::size_t(64),
                                           std::size_t(4095), std::size_t(4096)}) {
                set.insert(slot);
                EXPECT_EQ(slot, set.next(0)) << limit << " " << before;
                EXPECT_TRUE(set.contains(slot)) << limit << " " << before;
                set.erase(slot);
                EXPECT_EQ(tuzz::SlotSet::k_NONE, set.next(0)) << limit << " " << before;
            }
        }
    }
    EXPECT_EQ(0, allocator.numBlocksInUse());
}
