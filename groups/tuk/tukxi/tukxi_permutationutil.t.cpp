/*
 * Runs PermutationUtil's ways of applying a list of moves against each other: rotations one move
 * at a time, one pass over the whole list, and compositions that only yield ranges of old
 * positions. Vectors start as 0, 1, 2 and so on, so a result is itself the list of old positions
 * and can be compared with composed ranges directly. The element-by-element replay is the plain
 * reference; once the rotations agree with it, later tests use the rotations as the reference for
 * larger inputs. Random lists come from fixed seeds, and a counting allocator shows at the end of
 * a test whether blocks are still held.
 */
#include <tukxi_permutationutil.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <memory_resource>
#include <numeric>
#include <random>
#include <utility>
#include <vector>

namespace tukxi_permutationutil_t {
namespace {

using tukt::IndexMove;
using tukt::IndexRange;
using tukxi::PermutationUtil;

// Each value equals its own starting position. After the move {0, 3, 2} on five elements the
// vector reads {3, 4, 0, 1, 2}, which says where every element came from.
std::vector<int> iota(int n)
{
    std::vector<int> values(n);
    std::iota(values.begin(), values.end(), 0);
    return values;
}

// A triple applied as a table event defines it, element by element.
std::vector<int> replay(std::vector<int> values, const IndexMove &move)
{
    // The destination is a place counted before the block is taken out, so every value from the
    // block's start to just past its end means "stay". For {3, 1, 2} the block fills places 1 and
    // 2, and going before place 3 changes nothing.
    if (move.destination >= move.position
        && move.destination <= move.position + move.count) {
        return values;
    }
    std::vector<int> block(values.begin() + move.position,
                           values.begin() + move.position + move.count);
    std::vector<int> rest;
    int              restDestination = 0;
    for (int i = 0; i < int(values.size()); ++i) {
        // Turns the destination into an index of `rest`, which lacks the block. The test comes
        // before the push, so the element at the destination ends up behind the block. For {4, 1,
        // 2} on five elements, `rest` holds {0, 3} when i is 4, the index is 2, and the result is
        // {0, 3, 1, 2, 4}.
        if (i == move.destination) {
            restDestination = int(rest.size());
        }
        if (i < move.position || i >= move.position + move.count) {
            rest.push_back(values[i]);
        }
    }
    // A destination at the very end is never met by the loop. For {5, 0, 2} on five elements,
    // `rest` is {2, 3, 4} and the block goes in at index 3.
    if (move.destination == int(values.size())) {
        restDestination = int(rest.size());
    }
    rest.insert(rest.begin() + restDestination, block.begin(), block.end());
    return rest;
}

// Positions in an order count from the offset, not from the start of the vector. With offset 2,
// {{2, 1}, {0, 2}} takes place 4 and then places 2 and 3, giving {0, 1, 4, 2, 3}. Places before
// the offset, or past the order's total length, must keep their elements.
TEST(PermutationUtilTest, ApplyRangeOrderFromAnOffset)
{
    const struct {
        const char             *name;
        std::vector<IndexRange> order;
        int                     offset;
        std::vector<int>        result;
    } cases[] = {
        {"whole order", {{3, 2}, {0, 3}}, 0, {3, 4, 0, 1, 2}},
        {"after an offset", {{2, 1}, {0, 2}}, 2, {0, 1, 4, 2, 3}},
        {"a prefix: the tail stays", {{1, 1}, {0, 1}}, 1, {0, 2, 1, 3, 4}},
        {"empty order", {}, 0, {0, 1, 2, 3, 4}},
    };
    for (const auto &c : cases) {
        std::vector<int> values = iota(5);
        PermutationUtil::applyRangeOrder(&values, c.order, c.offset);
        EXPECT_EQ(c.result, values) << c.name;
    }
}

// The expected results are written out by hand, and the replay is checked against them as well,
// because the random test that follows relies on it as its reference.
TEST(PermutationUtilTest, ApplyMovesTakesTriplesOfEitherDirection)
{
    const struct {
        IndexMove        move;
        std::vector<int> result;
    } cases[] = {
        {{0, 3, 2}, {3, 4, 0, 1, 2}},  // backward
        {{5, 0, 2}, {2, 3, 4, 0, 1}},  // forward to the end
        {{4, 1, 2}, {0, 3, 1, 2, 4}},  // forward: before old 4
        {{3, 1, 2}, {0, 1, 2, 3, 4}},  // destination at the block's end
        {{2, 1, 2}, {0, 1, 2, 3, 4}},  // destination inside the block
        {{1, 1, 3}, {0, 1, 2, 3, 4}},
    };
    for (const auto &c : cases) {
        std::vector<int> values = iota(5);
        PermutationUtil::applyMoves(&values, tukt::Span<IndexMove>(&c.move, 1));
        EXPECT_EQ(c.result, values) << c.move;
        EXPECT_EQ(replay(iota(5), c.move), values) << c.move;
        std::vector<int> onePass = iota(5);
        PermutationUtil::applyMovesInOnePass(&onePass,
                                             tukt::Span<IndexMove>(&c.move, 1));
        EXPECT_EQ(c.result, onePass) << c.move;
    }
}

// Random lists of triples of both directions, no-ops included: one pass,
// the rotations and an element-by-element replay agree, for integers and
// for elements that own memory.
TEST(PermutationUtilTest, OnePassEqualsTheRotations)
{
    // A fixed seed gives the same lists on every run, so the round number in a failure message is
    // enough to find the list again.
    std::mt19937         rng(126);
    kyrma::TestAllocator ta;
    for (int round = 0; round < 300; ++round) {
        const int              n = 1 + int(rng() % 40);
        std::vector<IndexMove> moves;
        // Zero moves is a possible draw; the vector must then come out unchanged.
        const int              m = int(rng() % 12);
        for (int i = 0; i < m; ++i) {
            // The count is drawn first, from 0 to n, and the position is then limited so that the
            // block fits: position + count is at most n. An empty block and a block of the whole
            // vector both occur.
            const int count       = int(rng() % (n + 1));
            const int position    = int(rng() % (n - count + 1));
            // The bound adds up to n + 1, so destinations run from 0 to n. They may fall before,
            // inside or behind the block, which mixes backward moves, forward moves and no-ops.
            const int destination = int(rng() % (n - count + 1 + count));
            moves.push_back(IndexMove{std::min(destination, n), position,
                                      count});
        }
        std::vector<int> expected = iota(n);
        // The moves are applied in turn: the positions in a triple refer to the order left by the
        // triples before it, not to the starting order.
        for (const IndexMove &move : moves) {
            expected = replay(expected, move);
        }
        std::vector<int> rotated = iota(n);
        PermutationUtil::applyMoves(&rotated, moves);
        std::vector<int> onePass = iota(n);
        PermutationUtil::applyMovesInOnePass(&onePass, moves, &ta);
        ASSERT_EQ(expected, rotated) << "round " << round;
        ASSERT_EQ(expected, onePass) << "round " << round;

        // Elements that own memory have to be moved rather than copied bit by bit. Each list holds
        // 40 pairs allocated from `ta`, so an element that is dropped, doubled or leaked shows in
        // its contents or in the block count at the end.
        typedef std::pmr::vector<std::pair<int, int>> Cells;
        std::pmr::vector<Cells> lists(&ta);
        for (int i = 0; i < n; ++i) {
            lists.emplace_back(std::pmr::vector<std::pair<int, int>>(
                40, std::make_pair(i, -i), &ta));
        }
        PermutationUtil::applyMovesInOnePass(&lists, moves, &ta);
        for (int i = 0; i < n; ++i) {
            // The size is asserted before the first pair is read: a list that was lost or left
            // moved-from would not have its 40 pairs, and reading into it would be undefined.
            ASSERT_EQ(40U, lists[i].size());
            ASSERT_EQ(expected[i], lists[i][0].first) << "round " << round;
        }
    }
    // The vectors that use `ta` live inside a round and are gone by now, so a block still in use
    // would have been left behind by the calls under test.
    EXPECT_EQ(0, ta.numBlocksInUse());
}

// More moves than one chunk holds, of both directions, some from or to
// either end of the vector, some no-ops: one pass and the rotations agree.
TEST(PermutationUtilTest, OnePassOfManyMovesEqualsTheRotations)
{
    std::mt19937         rng(129);
    kyrma::TestAllocator ta;
    for (int round = 0; round < 40; ++round) {
        const int              n = 1 + int(rng() % 3000);
        const int              m = int(rng() % 700);
        std::vector<IndexMove> moves;
        for (int i = 0; i < m; ++i) {
            // Two draws in three cap the block at 64 elements, and the third allows up to the
            // whole vector. The inner minimum keeps the count within n when the vector is shorter
            // than 64.
            const int count = int(rng() % (std::min(n, rng() % 3 ? 64 : n) + 1));
            int       position    = int(rng() % (n - count + 1));
            int       destination = int(rng() % (n + 1));
            // Half of the moves are pushed to an edge: the block taken from the end, or sent to
            // the front or to the end. Replacing the position by n - count keeps the block inside,
            // since that is the largest position at which it fits.
            switch (rng() % 6) {
              case 0: position = n - count; break;
              case 1: destination = 0; break;
              case 2: destination = n; break;
              default: break;
            }
            moves.push_back(IndexMove{destination, position, count});
        }
        // The rotations serve as the reference here, without the replay, which copies the whole
        // vector for each move.
        std::vector<int> rotated = iota(n);
        PermutationUtil::applyMoves(&rotated, moves);
        std::vector<int> onePass = iota(n);
        PermutationUtil::applyMovesInOnePass(&onePass, moves, &ta);
        ASSERT_EQ(rotated, onePass) << "round " << round;
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

// Many moves over short vectors, of integers and of elements that own
// memory (which take fewer steps): the one pass, leaving the moves in as
// many steps as it picks, odd and even counts among them, agrees with the
// rotations, and leaves nothing allocated.
TEST(PermutationUtilTest, OnePassInStepsEqualsTheRotations)
{
    std::mt19937         rng(131);
    kyrma::TestAllocator ta;
    typedef std::pmr::vector<std::pair<int, int>> Cells;
    for (int round = 0; round < 40; ++round) {
        const int              n = 1 + int(rng() % 400);
        // At least 65 moves, so that a list never fits in a single chunk of 64, and up to 1564,
        // which is many more moves than the vector has elements.
        const int              m = 65 + int(rng() % 1500);
        std::vector<IndexMove> moves;
        for (int i = 0; i < m; ++i) {
            // Blocks of at most nine elements cut the vector finely, and the minimum with n keeps
            // them valid when the vector is shorter still.
            const int count       = int(rng() % (std::min(n, 9) + 1));
            const int position    = int(rng() % (n - count + 1));
            const int destination = int(rng() % (n + 1));
            moves.push_back(IndexMove{destination, position, count});
        }
        std::vector<int> rotated = iota(n);
        PermutationUtil::applyMoves(&rotated, moves);
        std::vector<int> onePass = iota(n);
        PermutationUtil::applyMovesInOnePass(&onePass, moves, &ta);
        ASSERT_EQ(rotated, onePass) << "round " << round;

        std::pmr::vector<Cells> lists(&ta);
        for (int i = 0; i < n; ++i) {
            lists.emplace_back(Cells(3, std::make_pair(i, -i), &ta));
        }
        // The same moves run again on elements that own memory. The rotated integers tell which
        // list belongs at each place, since list i was filled with pairs starting with i.
        PermutationUtil::applyMovesInOnePass(&lists, moves, &ta);
        for (int i = 0; i < n; ++i) {
            ASSERT_EQ(3U, lists[i].size());
            ASSERT_EQ(rotated[i], lists[i][2].first) << "round " << round;
        }
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

// The steps, each read through the ones before it, rebuild the order the
// rotations leave, for every count of steps from one to more than the chunks;
// there are never more steps than asked for or than chunks.
TEST(PermutationUtilTest, StepsReadInTurnEqualTheWholeComposition)
{
    std::mt19937         rng(132);
    kyrma::TestAllocator ta;
    for (int round = 0; round < 30; ++round) {
        // With n at least 10 and at most four places cut off at each end, the range [first, last)
        // always has at least two places.
        const int              n     = 10 + int(rng() % 2000);
        const int              first = int(rng() % 5);
        const int              last  = n - int(rng() % 5);
        const int              span  = last - first;
        const int              m     = int(rng() % 900);
        std::vector<IndexMove> moves;
        for (int i = 0; i < m; ++i) {
            const int count    = int(rng() % (std::min(span, 40) + 1));
            const int position = first + int(rng() % (span - count + 1));
            // The destination lies between `first` and the position, so these moves go backward or
            // stay. One in six goes to the front of the range.
            const int destination =
                rng() % 6 == 0 ? first
                               : first + int(rng() % (position - first + 1));
            moves.push_back(IndexMove{destination, position, count});
        }
        std::vector<int> rotated = iota(n);
        PermutationUtil::applyMoves(&rotated, moves);
        // The steps describe only the places in [first, last). The values in this slice are still
        // positions in the whole vector, counted from 0.
        const std::vector<int> expected(rotated.begin() + first,
                                        rotated.begin() + last);
        // The number of chunks of 64 moves, rounded up, with one for an empty list: 0 moves give
        // 1, 64 give 1, and 65 give 128 / 64 = 2.
        const std::size_t chunks = std::max<std::size_t>(1, (m + 63) / 64);
        // Going one beyond the number of chunks checks that asking for too many steps is cut down
        // to one per chunk.
        for (std::size_t count = 1; count <= chunks + 1; ++count) {
            std::pmr::vector<std::pmr::vector<IndexRange>> steps(&ta);
            PermutationUtil::composeMovesInSteps(&steps, moves, first, last,
                                                 count);
            ASSERT_FALSE(steps.empty());
            ASSERT_LE(steps.size(), std::min(count, chunks));
            std::vector<int> order;
            // The ranges of the first step hold positions in the original vector, `first`
            // included, so they are expanded as they stand.
            for (const IndexRange &range : steps[0]) {
                for (int k = 0; k < range.count; ++k) {
                    order.push_back(range.position + k);
                }
            }
            // A later step's ranges index the order made by the step before it, and so count from
            // 0 at the start of the range. Using at() turns an index outside that order into a
            // test failure instead of a stray read.
            for (std::size_t p = 1; p < steps.size(); ++p) {
                std::vector<int> next;
                for (const IndexRange &range : steps[p]) {
                    for (int k = 0; k < range.count; ++k) {
                        next.push_back(order.at(range.position + k));
                    }
                }
                order.swap(next);
            }
            ASSERT_EQ(expected, order)
                << "round " << round << " steps " << count;
        }
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

// The rows differ in one input at a time where possible. Over a million elements, ten times the
// moves raise the steps from 4 to 32, and elements eight times as dear bring the 32 back down to
// 4.
TEST(PermutationUtilTest, StepsGrowWithTheMovesPerElement)
{
    const std::size_t most = PermutationUtil::k_MOST_STEPS;
    const struct {
        std::size_t moves;
        int         length;
        std::size_t elementCost;
        std::size_t steps;
    } cases[] = {
        {0, 1000, 1, 2},            // two steps cost what one does
        {1000, 1000000, 1, 2},
        {10000, 1000000, 1, 4},
        {100000, 1000000, 1, 32},
        {100000, 1000000, 8, 4},    // dearer elements, fewer passes
        {100000000, 1000, 1, most}, // never more than the most
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.steps,
                  PermutationUtil::stepsFor(c.moves, c.length, c.elementCost))
            << c.moves << " moves over " << c.length;
    }
    EXPECT_EQ(1U, PermutationUtil::elementCost<int>());
    // The expected 2 suits pointers twice as large as an int. A vector is charged four times its
    // size in ints: where it takes 32 bytes and an int 4, that is 4 * 8 = 32.
    EXPECT_EQ(2U, PermutationUtil::elementCost<void *>());
    EXPECT_EQ(4 * (sizeof(std::pmr::vector<int>) / sizeof(int)),
              PermutationUtil::elementCost<std::pmr::vector<int>>());
}

// Long random lists of moves inside a range of a longer vector: taken in
// chunks of every size (one move at a time up to all at once), the
// segments are those of the moves composed in one order, and they rebuild
// the rotations' result.
TEST(PermutationUtilTest, ChunkedCompositionEqualsTheWholeOne)
{
    std::mt19937         rng(127);
    kyrma::TestAllocator ta;
    for (int round = 0; round < 200; ++round) {
        const int              n     = 8 + int(rng() % 120);
        const int              first = int(rng() % 4);
        const int              last  = n - int(rng() % 4);
        std::vector<IndexMove> moves;
        const int              m = int(rng() % 60);
        for (int i = 0; i < m; ++i) {
            const int span        = last - first;
            const int count       = int(rng() % (std::min(span, 9) + 1));
            const int position    = first + int(rng() % (span - count + 1));
            // Destinations are not limited by the position here, so the list handed to the
            // composition mixes both directions.
            const int destination = first + int(rng() % (span - count + 1));
            moves.push_back(IndexMove{destination, position, count});
        }
        std::vector<int> rotated = iota(n);
        PermutationUtil::applyMoves(&rotated, moves);

        std::pmr::vector<IndexRange> whole(&ta);
        // A chunk size one above the number of moves puts them all in one chunk, and is still 1
        // rather than 0 when the list is empty.
        PermutationUtil::composeMovesInChunks(&whole, moves, first, last,
                                              moves.size() + 1);
        std::vector<int> rebuilt;
        for (const IndexRange &range : whole) {
            for (int k = 0; k < range.count; ++k) {
                rebuilt.push_back(range.position + k);
            }
        }
        ASSERT_EQ(std::vector<int>(rotated.begin() + first,
                                   rotated.begin() + last),
                  rebuilt)
            << "round " << round;
        for (std::size_t chunk = 1; chunk <= moves.size(); ++chunk) {
            std::pmr::vector<IndexRange> chunked(&ta);
            PermutationUtil::composeMovesInChunks(&chunked, moves, first, last,
                                                  chunk);
            // The lists of segments must be equal, not just the orders they spell out. A chunked
            // result that left {0, 2} and {2, 3} apart, where the whole one has {0, 5}, would
            // fail.
            ASSERT_EQ(whole, chunked) << "round " << round << " chunk "
                                      << chunk;
        }
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

// Moves over ranges long enough that the places read through take one,
// two or three digits of the counting sort: chunked and whole compositions
// agree, and the segments cover the range once, in the order of a
// composition that replays the moves on the segments themselves.
TEST(PermutationUtilTest, ChunkedCompositionOverLongRanges)
{
    std::mt19937         rng(128);
    kyrma::TestAllocator ta;
    // The rounds take the three lengths in turn. No vector of that many elements is built; this
    // test handles segments only, so its work depends on the number of moves and not on the nine
    // million places.
    const int            lengths[] = {2000, 3000000, 9000000};
    for (int round = 0; round < 30; ++round) {
        const int              span  = lengths[round % 3];
        const int              first = int(rng() % 5);
        const int              last  = first + span;
        std::vector<IndexMove> moves;
        const int              m = 1 + int(rng() % 300);
        for (int i = 0; i < m; ++i) {
            // Long and short blocks, some at either end of the range.
            const int longest  = rng() % 4 == 0 ? span : 64;
            const int count    = 1 + int(rng() % std::min(span, longest));
            const int position =
                rng() % 8 == 0 ? last - count
                               : first + int(rng() % (span - count + 1));
            // The destination never lies behind the position. The replay below depends on it: it
            // sorts the pieces into head, middle, block and tail in that order.
            const int destination =
                rng() % 8 == 0 ? first
                               : first + int(rng() % (position - first + 1));
            moves.push_back(IndexMove{destination, position, count});
        }
        std::pmr::vector<IndexRange> whole(&ta);
        PermutationUtil::composeMovesInChunks(&whole, moves, first, last,
                                              moves.size() + 1);
        // The moves replayed on the segments: each rotation of places is a
        // rotation of the list of one-place-or-longer pieces.
        std::vector<IndexRange> replayed = {{first, span}};
        // Traced on ten places from 0, the move {2, 5, 3} cuts at 2, 5 and 8 into {0, 2}, {2, 3},
        // {5, 3}, {8, 2}. Putting the block before the middle gives {0, 2}, {5, 3}, {2, 3}, {8,
        // 2}.
        for (const IndexMove &move : moves) {
            std::vector<IndexRange> cut;
            int                     place = first;
            const int cuts[] = {move.destination, move.position,
                                move.position + move.count};
            for (const IndexRange &range : replayed) {
                int position = range.position;
                int count    = range.count;
                // The cuts are in ascending order, so one range can be cut several times as
                // `place` moves along. `place` counts in the current order while `position` counts
                // in the original one, and both advance by the same length. A cut at a range's
                // edge is skipped, which keeps empty pieces out.
                for (const int at : cuts) {
                    if (at > place && at < place + count) {
                        cut.push_back(IndexRange{position, at - place});
                        position += at - place;
                        count -= at - place;
                        place = at;
                    }
                }
                cut.push_back(IndexRange{position, count});
                place += count;
            }
            std::vector<IndexRange> head, middle, block, tail;
            place = first;
            // After the cutting no piece lies across a boundary, so the place where a piece starts
            // decides its group.
            for (const IndexRange &range : cut) {
                std::vector<IndexRange> &to =
                    place < move.destination ? head
                    : place < move.position  ? middle
                    : place < move.position + move.count ? block
                                                         : tail;
                to.push_back(range);
                place += range.count;
            }
            replayed = head;
            replayed.insert(replayed.end(), block.begin(), block.end());
            replayed.insert(replayed.end(), middle.begin(), middle.end());
            replayed.insert(replayed.end(), tail.begin(), tail.end());
        }
        std::vector<IndexRange> joined;
        // Neighbours that continue each other in the original order are joined, which removes cuts
        // that had no lasting effect: {0, 2} followed by {2, 3} becomes {0, 5}. Without this the
        // lists could differ although they describe the same order.
        for (const IndexRange &range : replayed) {
            if (!joined.empty()
                && joined.back().position + joined.back().count
                       == range.position) {
                joined.back().count += range.count;
            }
            else {
                joined.push_back(range);
            }
        }
        ASSERT_EQ(joined, std::vector<IndexRange>(whole.begin(), whole.end()))
            << "round " << round;
        for (const std::size_t chunk : {std::size_t(1), std::size_t(2),
                                        std::size_t(7), std::size_t(64)}) {
            std::pmr::vector<IndexRange> chunked(&ta);
            PermutationUtil::composeMovesInChunks(&chunked, moves, first, last,
                                                  chunk);
            ASSERT_EQ(whole, chunked) << "round " << round << " chunk "
                                      << chunk;
        }
        std::pmr::vector<IndexRange> picked(&ta);
        // This call takes no chunk size, so whatever way it divides the moves, the segments must
        // be the same.
        PermutationUtil::composeMoves(&picked, moves, first, last);
        ASSERT_EQ(whole, picked) << "round " << round;
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(PermutationUtilTest, BackwardMovesCopiesOnlyWhenNeeded)
{
    std::pmr::vector<IndexMove> storage;
    const IndexMove             backward[] = {{0, 3, 1}, {1, 1, 2}};
    // Comparing addresses, not contents: when no move goes forward, the span returned must be the
    // caller's own array, with nothing written to the storage.
    EXPECT_EQ(backward,
              PermutationUtil::backwardMoves(
                  tukt::Span<IndexMove>(backward, 2), &storage)
                  .data());
    EXPECT_TRUE(storage.empty());
    const IndexMove mixed[] = {{0, 3, 1}, {6, 1, 2}};
    const auto      span =
        PermutationUtil::backwardMoves(tukt::Span<IndexMove>(mixed, 2), &storage);
    ASSERT_EQ(2U, span.size());
    EXPECT_EQ((IndexMove{0, 3, 1}), span[0]);
    // Moving places 1 and 2 forward to before 6 is the same as moving the places between, 3 to 5,
    // back to 1. Both turn 0 1 2 3 4 5 into 0 3 4 5 1 2, so {6, 1, 2} becomes {1, 3, 3}.
    EXPECT_EQ((IndexMove{1, 3, 3}), span[1]);
}

}  // namespace
}  // namespace tukxi_permutationutil_t
