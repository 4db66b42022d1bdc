/*
 * Tests the run mapping by its exact runs in small cases and by its expanded base indexes in
 * random ones. `indexes` and `runsOf` turn a map into plain vectors that can be compared, and
 * `expectTiled` checks the rule that holds whatever way the runs are split. The random tests apply
 * the same edit to the map and to a simpler counterpart, a plain vector or a second map, and
 * compare after it. A counting allocator shows where memory is taken and that it is all returned.
 */
#include <tukxi_indexmap.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

namespace tukxi_indexmap_t {
namespace {

using tukt::IndexMove;
using tukt::IndexRange;
using tukxi::IndexMap;
typedef IndexMap::Run MapRun;

std::vector<int> indexes(const IndexMap &map)
{
    // The map fills a `std::pmr::vector`, a different type from the `std::vector<int>` the
    // expectations are written in, hence the copy.
    std::pmr::vector<int> out;
    map.toIndexes(&out);
    return std::vector<int>(out.begin(), out.end());
}

// For expectations about the split itself; two maps can agree in `indexes` and still differ here.
std::vector<MapRun> runsOf(const IndexMap &map)
{
    std::vector<MapRun> out;
    for (int i = 0; i < map.numRuns(); ++i) {
        out.push_back(map.run(i));
    }
    return out;
}

// The runs tile 0 .. totalSize()-1 with no empty run.
void expectTiled(const IndexMap &map, const char *when)
{
    int start = 0;
    for (int i = 0; i < map.numRuns(); ++i) {
        // A fatal assertion returns from this helper alone, so a caller that must stop as well
        // wraps the call in `ASSERT_NO_FATAL_FAILURE`.
        ASSERT_EQ(start, map.run(i).start) << when << ", run " << i;
        ASSERT_LT(0, map.run(i).count) << when << ", run " << i;
        start += map.run(i).count;
    }
    ASSERT_EQ(start, map.totalSize()) << when;
}

TEST(IndexMapTest, EdgeCasesOfTheEdits)
{
    IndexMap map(5, nullptr);
    EXPECT_EQ((std::vector<MapRun>{{0, 5, 0}}), runsOf(map));
    map.remove({1, 2});
    // Base indexes 1 and 2 are gone, so the second run starts at position 1 with base 3; 0 + 1 is
    // not 3, and the two stay apart.
    EXPECT_EQ((std::vector<MapRun>{{0, 1, 0}, {1, 2, 3}}), runsOf(map));
    EXPECT_EQ((std::vector<int>{0, 3, 4}), indexes(map));
    EXPECT_EQ(2, map.splitAt(map.totalSize()));  // the end: nothing changes
    EXPECT_EQ(2, map.numRuns());
    // Removing positions shrinks the derived list, not the base.
    EXPECT_EQ(5, map.baseSize());

    IndexMap inserted(3, nullptr);
    inserted.insertNew(0, 2);
    EXPECT_EQ((std::vector<int>{-1, -1, 0, 1, 2}), indexes(inserted));
    EXPECT_EQ(2, inserted.numRuns());
    // Position 1 lies inside the new run {0, 2, -1}, so that run is cut and then joined again
    // around the insert: 1 + 1 + 1 = 3 new positions in one run.
    inserted.insertNew(1, 1);
    EXPECT_EQ((std::vector<MapRun>{{0, 3, -1}, {3, 3, 0}}), runsOf(inserted));

    IndexMap moved(5, nullptr);
    // The triple is destination, position, count: the two positions from 3 go to the front.
    moved.move({0, 3, 2});
    EXPECT_EQ((std::vector<int>{3, 4, 0, 1, 2}), indexes(moved));
    // Takes the three positions from 2 back to the front, which undoes the first move. The runs
    // {0, 3, 0} and {3, 2, 3} then meet and must join into one.
    moved.move({0, 2, 3});
    EXPECT_EQ((std::vector<MapRun>{{0, 5, 0}}), runsOf(moved));

    IndexMap empty(nullptr);
    empty.assignIdentity(0);
    EXPECT_EQ(0, empty.numRuns());
    EXPECT_EQ(0, empty.totalSize());

    // A run new and a run of base index count - 1 do not continue each
    // other.
    IndexMap seam(nullptr);
    seam.append({0, 3, -1});
    seam.append({3, 1, 2});
    // A return of index + 1 means not joined. Adding count to base without regard to -1 would give
    // -1 + 3 = 2, just the base of the second run.
    EXPECT_EQ(1, seam.mergeWithNext(0));
    // The new run adds nothing to the base size; the other one ends at 2 + 1 = 3.
    EXPECT_EQ(3, seam.baseSize());
}

TEST(IndexMapTest, IdentityNeedsNoRunFromThePool)
{
    kyrma::TestAllocator ta;
    {
        IndexMap           map(1000, &ta);
        const std::int64_t afterIdentity = ta.numAllocations();
        EXPECT_GE(1, afterIdentity);  // at most the run vector
        map.releaseRuns();
        map.assignIdentity(10);
        // The run vector keeps its capacity when it is emptied and the identity run is inside the
        // map, so a second identity allocates nothing.
        EXPECT_EQ(afterIdentity, ta.numAllocations());
        // These edits do need pool runs. The remove leaves 0 1 5 6 7 8 9, the move brings 7 8 to
        // the front, and the four new positions go in after the 7.
        map.remove({2, 3});
        map.move({0, 4, 2});
        map.insertNew(1, 4);
        EXPECT_EQ((std::vector<int>{7, -1, -1, -1, -1, 8, 0, 1, 5, 6, 9}),
                  indexes(map));
        map.clear();
        EXPECT_EQ(0, map.baseSize());
        // Checked while the map still exists, so it is `clear` and not the destructor that
        // returned the memory.
        EXPECT_EQ(0, ta.numBlocksInUse());
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(IndexMapTest, CopyIsIndependent)
{
    kyrma::TestAllocator ta;
    // The source map is on another allocator, so `ta` counts the copy alone.
    IndexMap             map(6, nullptr);
    map.move({0, 4, 2});
    {
        IndexMap copy(map, &ta);
        copy.remove({0, 1});
        EXPECT_EQ((std::vector<int>{5, 0, 1, 2, 3}), indexes(copy));
        EXPECT_EQ(6, copy.baseSize());
    }
    // The copy lost its first position, the 4; it is still here, so the two share no run objects.
    EXPECT_EQ((std::vector<int>{4, 5, 0, 1, 2, 3}), indexes(map));
    EXPECT_EQ(0, ta.numBlocksInUse());
}

// A descending list of ranges within `size` positions: disjoint ones for a
// delete list, positions up to `size` (which appends) for an insert list.
std::vector<IndexRange> descendingRanges(std::mt19937 &rng, int size,
                                         bool inserts)
{
    std::vector<IndexRange> ranges;
    int                     limit = size;  // the end a range may reach
    // The step down is at least 1, so the positions strictly descend. Starting from size + 1 makes
    // `size` itself reachable for an insert, while a delete starts at size - 1 at most.
    for (int position = size + (inserts ? 1 : 0);;) {
        position -= 1 + int(rng() % 6);
        if (position < 0) {
            break;
        }
        // A delete may reach up to the previous range but not into it: with `limit` 10 and
        // position 8 the count is at most 2. An insert covers no old positions, so it has no such
        // bound.
        const int room  = inserts ? 4 : std::min(4, limit - position);
        // Zero is among the counts, so the lists contain empty ranges too.
        const int count = int(rng() % (room + 1));
        ranges.push_back(IndexRange{position, count});
        limit = position;
        if (rng() % 3 == 0) {
            break;
        }
    }
    return ranges;
}

// Random edits of every kind against a plain vector of base indexes; the
// one-pass lists against the same lists edit by edit.
TEST(IndexMapTest, FollowsAPlainVector)
{
    // A fixed seed, so that a failing round and step can be repeated.
    std::mt19937         rng(28126);
    kyrma::TestAllocator ta;
    for (int round = 0; round < 60; ++round) {
        IndexMap         map(20, &ta);
        std::vector<int> model(20);
        std::iota(model.begin(), model.end(), 0);
        for (int step = 0; step < 80; ++step) {
            const int size = int(model.size());
            switch (rng() % 7) {
              case 0: {
                // One more than the size, so that the end of the list is drawn too, and so that an
                // empty list does not divide by zero.
                const int position = int(rng() % (size + 1));
                const int count    = int(rng() % 4);
                map.insertNew(position, count);
                model.insert(model.begin() + position, count, -1);
              } break;
              case 1: {
                const int position = int(rng() % (size + 1));
                const int count    = int(rng() % (size - position + 1));
                map.remove({position, count});
                model.erase(model.begin() + position,
                            model.begin() + position + count);
              } break;
              case 2: {
                const int count    = int(rng() % (size + 1));
                const int position = int(rng() % (size - count + 1));
                // Drawn from the whole list, so it may lie before, inside or after the block.
                const int destination = int(rng() % (size + 1));
                const IndexMove move{destination, position, count};
                map.move(move);
                IndexMove backward = move;
                IndexMove::normalize(&backward);
                // The cases in which `move` returns early. Otherwise the normalised triple is a
                // left rotation of the stretch from the destination to the end of the block.
                if (backward.count && backward.destination != backward.position) {
                    std::rotate(model.begin() + backward.destination,
                                model.begin() + backward.position,
                                model.begin() + backward.position
                                    + backward.count);
                }
              } break;
              case 3: {
                const std::vector<IndexRange> ranges =
                    descendingRanges(rng, size, false);
                // Copied before `map` is edited, so both start from the same runs.
                IndexMap oneByOne(map, &ta);
                for (const IndexRange &range : ranges) {
                    oneByOne.remove(range);
                    // The list descends, so each erase leaves the positions of the ranges still to
                    // come as they were.
                    model.erase(model.begin() + range.position,
                                model.begin() + range.position + range.count);
                }
                map.removeRanges(ranges);
                // Compares the mapping alone, since the one-pass edit may split the runs
                // differently.
                ASSERT_EQ(indexes(oneByOne), indexes(map)) << "round " << round;
              } break;
              case 4: {
                const std::vector<IndexRange> ranges =
                    descendingRanges(rng, size, true);
                IndexMap oneByOne(map, &ta);
                for (const IndexRange &range : ranges) {
                    // Inserting from the highest position down keeps the lower positions valid, so
                    // they can be used as they were drawn.
                    oneByOne.insertNew(range.position, range.count);
                    model.insert(model.begin() + range.position, range.count,
                                 -1);
                }
                map.insertRanges(ranges);
                ASSERT_EQ(indexes(oneByOne), indexes(map)) << "round " << round;
              } break;
              case 5: {
                // A random order as runs of the old positions.
                std::vector<IndexRange> pieces;
                for (int p = 0; p < size;) {
                    const int count = 1 + int(rng() % 5);
                    // The last piece is trimmed to the size. The pieces cover each position once,
                    // so after the shuffle they are a reordering that loses nothing.
                    pieces.push_back(IndexRange{p, std::min(count, size - p)});
                    p += count;
                }
                std::shuffle(pieces.begin(), pieces.end(), rng);
                map.applyRangeOrder(pieces);
                std::vector<int> reordered;
                for (const IndexRange &piece : pieces) {
                    reordered.insert(reordered.end(),
                                     model.begin() + piece.position,
                                     model.begin() + piece.position
                                         + piece.count);
                }
                model = reordered;
              } break;
              case 6: {
                std::vector<IndexMove> moves;
                const int              m = 1 + int(rng() % (size + 2));
                // The size check also keeps the draws below from taking a remainder by 0.
                for (int i = 0; i < m && size > 0; ++i) {
                    const int count    = 1 + int(rng() % size);
                    const int position = int(rng() % (size - count + 1));
                    moves.push_back(
                        IndexMove{int(rng() % (size + 1)), position, count});
                }
                map.applyMoves(moves);
                // Taken by value, as `normalize` changes the triple. Each move counts positions as
                // the moves before it left them.
                for (IndexMove move : moves) {
                    IndexMove::normalize(&move);
                    std::rotate(model.begin() + move.destination,
                                model.begin() + move.position,
                                model.begin() + move.position + move.count);
                }
              } break;
            }
            ASSERT_NO_FATAL_FAILURE(expectTiled(map, "after an edit"));
            ASSERT_EQ(model, indexes(map)) << "round " << round << " step "
                                           << step;
        }
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

// `resetToIdentity` leaves what `releaseRuns` and `assignIdentity` leave,
// whether it finds the identity of that size (kept), of another size, of
// none, or runs of any edit (some that end as one run from 0, not the
// embedded one).
TEST(IndexMapTest, ResetToIdentityIsReleaseAndAssign)
{
    std::mt19937         rng(9001);
    kyrma::TestAllocator ta;
    // Lives through all rounds, so each round begins with the map that the last one left.
    IndexMap             reset(0, &ta);
    for (int round = 0; round < 400; ++round) {
        const int size = int(rng() % 6);
        // A copy has its runs in the pool, so `plain` starts with the same mapping but not on an
        // embedded run.
        IndexMap  plain(reset, &ta);
        // With no edits at all and an unchanged size, the reset below can find its identity
        // already in place.
        for (int k = int(rng() % 3); k > 0; --k) {
            const int total = reset.totalSize();
            switch (rng() % 3) {
              case 0: {
                // The cast keeps the remainder in unsigned arithmetic; `total` + 1 is at least 1,
                // even for an empty map.
                const int position = int(rng() % unsigned(total + 1));
                const int count    = int(rng() % 3);
                reset.insertNew(position, count);
                plain.insertNew(position, count);
              } break;
              case 1: {
                const int position = int(rng() % unsigned(total + 1));
                const int count    = int(rng() % unsigned(total - position + 1));
                reset.remove({position, count});
                plain.remove({position, count});
              } break;
              default: {
                const int count       = int(rng() % unsigned(total + 1));
                const int position    = int(rng() % unsigned(total - count + 1));
                const int destination = int(rng() % unsigned(total + 1));
                reset.move({destination, position, count});
                plain.move({destination, position, count});
              } break;
            }
        }
        reset.resetToIdentity(size);
        // The long way round, which the reset must match in runs, base size and indexes.
        plain.releaseRuns();
        plain.assignIdentity(size);
        ASSERT_EQ(runsOf(plain), runsOf(reset)) << "round " << round;
        ASSERT_EQ(plain.baseSize(), reset.baseSize()) << "round " << round;
        ASSERT_EQ(indexes(plain), indexes(reset)) << "round " << round;
        // Kept as it is, the identity answers every edit as a fresh one.
        IndexMap fresh(size, &ta);
        reset.insertNew(0, 1);
        fresh.insertNew(0, 1);
        ASSERT_EQ(indexes(fresh), indexes(reset)) << "round " << round;
        // Takes out the position just inserted. The embedded run had only been shifted by 1, and
        // renumbering puts it back at 0, so the identity is whole again.
        reset.remove({0, 1});
        if (round % 2) {
            reset.resetToIdentity(size);  // found as it was left: kept
            ASSERT_EQ(runsOf(plain), runsOf(reset)) << "round " << round;
        }
    }
    // `reset` is still alive at the check below, so its memory has to be given back first.
    reset.clear();
    EXPECT_EQ(0, ta.numBlocksInUse());
}

}  // namespace
}  // namespace tukxi_indexmap_t
