#include <tuzz_slotset.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <set>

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

}  // namespace
