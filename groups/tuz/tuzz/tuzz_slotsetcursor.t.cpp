#include <tuzz_slotsetcursor.h>

#include <tuzz_slotset.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <random>
#include <set>
#include <vector>

namespace {

using tuzz::SlotSet;
using tuzz::SlotSetCursor;

// The least member of `model` not below `from`, or k_NONE.
std::size_t plainNext(const std::set<std::size_t> &model, std::size_t from)
{
    auto found = model.lower_bound(from);
    return found == model.end() ? SlotSet::k_NONE : *found;
}

TEST(SlotSetCursor, WalksTheMembersInOrder)
{
    SlotSet set;
    set.resize(9000);
    const std::size_t members[] = {0, 1, 63, 64, 200, 4095, 4096, 4100, 8999};
    for (const std::size_t slot : members) {
        set.insert(slot);
    }
    SlotSetCursor walk(&set);
    for (const std::size_t slot : members) {
        EXPECT_EQ(slot, walk.next());
    }
    EXPECT_EQ(SlotSet::k_NONE, walk.next());
    EXPECT_EQ(SlotSet::k_NONE, walk.next());

    SlotSetCursor fromMiddle(&set, 4096);
    EXPECT_EQ(4096u, fromMiddle.next());
    EXPECT_EQ(4100u, fromMiddle.ahead(1));
    EXPECT_EQ(8999u, fromMiddle.ahead(2));
    EXPECT_EQ(SlotSet::k_NONE, fromMiddle.ahead(3));

    SlotSet       empty;
    SlotSetCursor none(&empty);
    EXPECT_EQ(SlotSet::k_NONE, none.next());
}

// A member added behind the walk is not given; one added ahead of it,
// even between members already collected, is; one removed ahead is not.
TEST(SlotSetCursor, FollowsChangesMadeDuringTheWalk)
{
    SlotSet set;
    set.resize(1000);
    for (std::size_t slot = 0; slot < 1000; slot += 10) {
        set.insert(slot);
    }
    SlotSetCursor walk(&set);
    EXPECT_EQ(0u, walk.next());
    EXPECT_EQ(10u, walk.next());
    set.insert(5);       // behind
    set.insert(11);      // ahead, between collected members
    set.erase(20);
    EXPECT_EQ(11u, walk.next());
    EXPECT_EQ(30u, walk.next());
    set.erase(30);       // the one just given
    set.insert(30);      // back again: behind the walk
    EXPECT_EQ(40u, walk.next());
    for (std::size_t slot = 50; slot < 1000; slot += 10) {
        ASSERT_EQ(slot, walk.next());
    }
    EXPECT_EQ(SlotSet::k_NONE, walk.next());
    set.insert(999);     // after the end was reached
    EXPECT_EQ(999u, walk.next());
    EXPECT_EQ(SlotSet::k_NONE, walk.next());
}

// The cursor against the plain search: random walks over sets of random
// size and density, with random inserts, erases, growth and clears between
// the steps, each `next` answering what `next(last + 1)` of the set says
// at that moment; while nothing changed since a step, `ahead` holds the
// members that follow, as many as there are up to `k_AHEAD`.
TEST(SlotSetCursor, RandomAgainstThePlainSearch)
{
    std::mt19937 random(4242);
    for (int round = 0; round < 300; ++round) {
        SlotSet               set;
        std::set<std::size_t> model;
        std::size_t           size = 1 + random() % (round % 3 == 0 ? 20000 : 700);
        set.resize(size);
        const int density = 1 + int(random() % 400);    // of 1000 slots
        for (std::size_t slot = 0; slot < size; ++slot) {
            if (int(random() % 1000) < density) {
                set.insert(slot);
                model.insert(slot);
            }
        }
        const int   changes = round % 5 == 0 ? 0 : int(random() % 60);  // of 100
        std::size_t from    = random() % 4 == 0 ? random() % size : 0;
        SlotSetCursor walk(&set, from);
        for (int step = 0; step < 5000; ++step) {
            while (int(random() % 100) < changes) {
                const int         what = int(random() % 100);
                const std::size_t slot = random() % size;
                if (what < 45) {
                    set.insert(slot);
                    model.insert(slot);
                }
                else if (what < 90) {
                    set.erase(slot);
                    model.erase(slot);
                }
                else if (what < 92 && from > 0) {
                    set.erase(from - 1);    // the one just given
                    model.erase(from - 1);
                }
                else if (what < 98) {
                    size += random() % 200;
                    set.resize(size);
                }
                else if (what == 98) {
                    set.clear();
                    model.clear();
                    set.resize(size);
                }
                else if (from > 0 && from <= size) {
                    set.insert(from - 1);   // behind the walk
                    model.insert(from - 1);
                }
            }
            const std::size_t expected = plainNext(model, from);
            const std::size_t got      = walk.next();
            ASSERT_EQ(expected, got) << "round " << round << " step " << step;
            if (got == SlotSet::k_NONE) {
                if (random() % 2 == 0) {
                    break;
                }
                continue;
            }
            from = got + 1;
            // What is held ahead: in increasing order after the one given,
            // with every member up to the last one held (removed ones may
            // linger), and every member to the end when fewer are held;
            // exactly the members that follow in a walk over a set that
            // never changes.
            std::vector<std::size_t> held;
            for (std::size_t n = 1; n <= SlotSetCursor::k_AHEAD; ++n) {
                const std::size_t slot = walk.ahead(n);
                if (slot == SlotSet::k_NONE) {
                    break;
                }
                ASSERT_LT(held.empty() ? got : held.back(), slot);
                held.push_back(slot);
            }
            for (auto it = model.upper_bound(got); it != model.end(); ++it) {
                if (held.size() == SlotSetCursor::k_AHEAD && *it > held.back()) {
                    break;
                }
                ASSERT_TRUE(std::binary_search(held.begin(), held.end(), *it))
                    << "round " << round << " member " << *it;
            }
            if (changes == 0) {
                std::vector<std::size_t> following;
                for (auto it = model.upper_bound(got);
                     it != model.end() && following.size() < SlotSetCursor::k_AHEAD;
                     ++it) {
                    following.push_back(*it);
                }
                ASSERT_EQ(following, held) << "round " << round;
            }
        }
    }
}

}  // namespace
