/*
 * Drives the set through add and remove, reads it back through its iterators, and compares the
 * result with lists worked out by hand or, in the last test, with a plain vector of membership
 * flags. The hand-worked cases cover joining, cutting, empty ranges and the return of memory to
 * the allocator.
 */
#include <tukp_indexrangeset.h>

#include <tukt_indexrange.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace tukp_indexrangeset_t {
namespace {

using tukp::IndexRangeSet;
using tukt::IndexRange;

// Copies in iteration order, so each comparison also checks that the ranges come out sorted by
// position.
std::vector<IndexRange> contents(const IndexRangeSet &set)
{
    std::vector<IndexRange> out;
    for (IndexRange range : set) {
        out.push_back(range);
    }
    return out;
}

TEST(IndexRangeSetTest, AddJoinsWhatItOverlapsOrTouches)
{
    kyrma::TestAllocator ta;
    {
        IndexRangeSet set(&ta);
        set.add({0, 2});
        set.add({5, 2});
        EXPECT_EQ((std::vector<IndexRange>{{0, 2}, {5, 2}}), contents(set));
        // Positions 2 to 4 touch both neighbours, so three ranges become one covering 0 to 6.
        EXPECT_EQ((IndexRange{0, 7}), *set.add({2, 3}));
        EXPECT_EQ((std::vector<IndexRange>{{0, 7}}), contents(set));

        set.remove({3, 2});
        EXPECT_EQ((std::vector<IndexRange>{{0, 3}, {5, 2}}), contents(set));

        EXPECT_EQ(set.end(), set.add({10, 0}));  // meets nothing: not kept
        EXPECT_EQ((IndexRange{5, 2}), *set.add({7, 0}));  // touches (5, 2)
        EXPECT_EQ(2U, set.size());
        EXPECT_LT(0, ta.numBlocksInUse());
    }
    // The set is destroyed by now, so its pooled nodes must be back with the allocator.
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(IndexRangeSetTest, RemoveLeavesTouchingRangesWhole)
{
    IndexRangeSet set;
    set.add({0, 2});
    set.add({5, 1});
    // Takes out 2 to 4, which borders both stored ranges without entering either.
    set.remove({2, 3});
    EXPECT_EQ((std::vector<IndexRange>{{0, 2}, {5, 1}}), contents(set));
    set.remove({1, 0});  // an empty range removes nothing and splits nothing
    EXPECT_EQ((std::vector<IndexRange>{{0, 2}, {5, 1}}), contents(set));
    // Covers 1 to 10: trims (0, 2) to (0, 1) and drops (5, 1).
    set.remove({1, 10});
    EXPECT_EQ((std::vector<IndexRange>{{0, 1}}), contents(set));
}

// Random adds and removes against a plain membership vector: the set holds
// exactly the member positions, as disjoint ranges that never touch.
TEST(IndexRangeSetTest, FollowsAMembershipModel)
{
    std::mt19937      rng(151);
    IndexRangeSet     set;
    std::vector<bool> member(64, false);
    for (int step = 0; step < 4000; ++step) {
        // The highest position touched is 59 + 4 - 1 = 62, inside the 64 flags.
        const int position = int(rng() % 60);
        const int count    = int(rng() % 5);
        const bool adding  = rng() % 2;
        if (adding) {
            set.add({position, count});
        }
        else {
            set.remove({position, count});
        }
        for (int i = position; i < position + count; ++i) {
            member[i] = adding;
        }
        std::vector<bool> seen(64, false);
        // Below 0, so that a first range at position 0 passes the strict comparison, which rejects
        // later ranges that touch.
        int               previousEnd = -2;
        for (IndexRange range : set) {
            ASSERT_LT(0, range.count) << "step " << step;
            ASSERT_LT(previousEnd, range.position) << "step " << step;
            for (int i = range.position; i < range.position + range.count; ++i) {
                seen[i] = true;
            }
            previousEnd = range.position + range.count;
        }
        ASSERT_EQ(member, seen) << "step " << step;
    }
}

}  // namespace
}  // namespace tukp_indexrangeset_t
