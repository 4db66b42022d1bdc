/*
 * Checks that moves given as ranges and the triples made from them produce the same order.
 * `expectSameOrder` spells out the order of the ranges, converts them and replays the triples on 0
 * .. n-1; both the fixed and the random cases go through it. The other tests hold the shortcut for
 * one entry against the general conversion, and check the copied parts and the event that the
 * three-argument form hands back.
 */
#include <tukxi_moveformutil.h>

#include <tukxi_permutationutil.h>

#include <tukt_tableevent.h>
#include <tukt_tableeventbuilder.h>

#include <gtest/gtest.h>

#include <memory_resource>
#include <numeric>
#include <random>
#include <vector>

namespace tukxi_moveformutil_t {
namespace {

using tukt::IndexMove;
using tukt::IndexRange;
using tukt::Span;
using tukt::TableEvent;
using tukt::TableEventBuilder;
using tukxi::MoveFormUtil;

// The order `ranges` gives 0 .. n-1, and the order the converted triples
// give it: both must be the same list.
void expectSameOrder(const std::vector<IndexRange> &ranges, int n)
{
    // The ranges {2, 2}, {0, 2}, {4, 1} spell 2 3 0 1 4. They must cover 0 .. n-1 exactly once, or
    // the list would not match the n replayed values.
    std::vector<int> expected;
    for (const IndexRange &range : ranges) {
        for (int i = 0; i < range.count; ++i) {
            expected.push_back(range.position + i);
        }
    }
    TableEvent event(1);
    // The same ranges go to rows and columns, so one conversion tests both lists.
    event.rowMoveRanges    = Span<IndexRange>(ranges.data(), ranges.size());
    event.columnMoveRanges = Span<IndexRange>(ranges.data(), ranges.size());
    // Starts at version 1, so the check for 0 below shows that the conversion set it.
    TableEventBuilder builder(1, nullptr);
    MoveFormUtil::toTripleForm(event, &builder);
    EXPECT_EQ(0, builder.version);
    EXPECT_TRUE(builder.rowMoveRanges.empty());
    for (const auto *moves : {&builder.rowMoves, &builder.columnMoves}) {
        std::vector<int> actual(n);
        std::iota(actual.begin(), actual.end(), 0);
        tukxi::PermutationUtil::applyMoves(
            &actual, Span<IndexMove>(moves->data(), moves->size()));
        EXPECT_EQ(expected, actual);
        // No triple may carry a block towards the back.
        for (const IndexMove &move : *moves) {
            EXPECT_LE(move.destination, move.position);
        }
    }
}

TEST(MoveFormUtilTest, RangeOrdersBecomeTriplesOfTheSameOrder)
{
    // In first to back, the run 1 2 3 gives {0, 1, 3}, after which 0 already stands at 3 and needs
    // no triple. The reversed list needs four: each of 4, 3, 2 and 1 is fetched from position 4,
    // and then 0 is in place.
    const struct {
        std::vector<IndexRange> ranges;
        int                     n;
    } cases[] = {
        {{}, 0},
        {{{0, 4}}, 4},                    // in place: no move
        {{{3, 1}, {0, 3}}, 4},            // last to front
        {{{1, 3}, {0, 1}}, 4},            // first to back
        {{{2, 2}, {0, 2}, {4, 1}}, 5},    // blocks swapped
        {{{4, 1}, {3, 1}, {2, 1}, {1, 1}, {0, 1}}, 5},  // reversed
    };
    for (const auto &c : cases) {
        expectSameOrder(c.ranges, c.n);
    }
}

TEST(MoveFormUtilTest, RandomOrdersKeepTheirOrder)
{
    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        // Between 1 and 40 entries, so a list of one is drawn too.
        const int        n = 1 + int(random() % 40);
        std::vector<int> order(n);
        std::iota(order.begin(), order.end(), 0);
        std::shuffle(order.begin(), order.end(), random);
        std::vector<IndexRange> ranges;
        // Joins neighbours that follow each other into the longest runs, so 2 3 0 becomes {2, 2},
        // {0, 1}.
        for (int value : order) {
            if (!ranges.empty()
                && ranges.back().position + ranges.back().count == value) {
                ++ranges.back().count;
            }
            else {
                ranges.push_back(IndexRange{value, 1});
            }
        }
        expectSameOrder(ranges, n);
    }
}

TEST(MoveFormUtilTest, OneEntryMovedGivesTheTripleOfItsOrder)
{
    // Every move of one entry in lists of up to 12: the triple the order's
    // runs give, and an order that moves nothing gives none.
    for (int n = 1; n <= 12; ++n) {
        for (int from = 0; from < n; ++from) {
            for (int to = 0; to < n; ++to) {
                std::vector<int> order(n);
                std::iota(order.begin(), order.end(), 0);
                // `to` counts in the list without the entry, which is also where the entry ends up
                // in the full list. With n = 4, from = 0 and to = 2 the order is 1 2 0 3, and both
                // ways give {0, 1, 2}.
                order.erase(order.begin() + from);
                order.insert(order.begin() + to, from);
                std::vector<IndexRange> ranges;
                for (int value : order) {
                    if (!ranges.empty()
                        && ranges.back().position + ranges.back().count == value) {
                        ++ranges.back().count;
                    }
                    else {
                        ranges.push_back(IndexRange{value, 1});
                    }
                }
                std::pmr::vector<IndexMove> expected, actual;
                MoveFormUtil::appendMovesOfOrder(&expected, ranges, nullptr);
                actual.push_back(IndexMove{9, 9, 9});  // appended after
                MoveFormUtil::appendMoveOfOne(&actual, from, to);
                // Put in front only after recording, so the recorder worked on an empty vector
                // while the shortcut had to leave an earlier entry alone.
                expected.insert(expected.begin(), IndexMove{9, 9, 9});
                EXPECT_EQ(expected, actual) << n << ": " << from << " -> " << to;
                // Two entries are the marker and one triple.
                EXPECT_EQ(from != to, actual.size() == 2);
            }
        }
    }
}

TEST(MoveFormUtilTest, OtherPartsAreCopiedAndTriplesKept)
{
    const IndexRange      deletes[] = {{5, 1}, {1, 2}};
    const IndexRange      inserts[] = {{0, 1}};
    const IndexMove       moves[]   = {{0, 3, 1}};
    const tukt::CellRange cells[]   = {{1, 2, 0, 1}};
    TableEvent            event(0);
    // Rows get both deletes and columns only the first, so a mix-up of the two would show.
    event.rowDeletes    = Span<IndexRange>(deletes, 2);
    event.columnDeletes = Span<IndexRange>(deletes, 1);
    event.rowInserts    = Span<IndexRange>(inserts, 1);
    event.columnInserts = Span<IndexRange>(inserts, 1);
    event.rowMoves      = Span<IndexMove>(moves, 1);
    event.cellUpdates   = Span<tukt::CellRange>(cells, 1);
    TableEventBuilder builder(nullptr);
    // The builder starts with a move of its own, which must not survive next to the event's.
    builder.rowMoves.push_back(IndexMove{9, 9, 9});  // replaced
    MoveFormUtil::toTripleForm(event, &builder);
    EXPECT_EQ((std::pmr::vector<IndexRange>{{5, 1}, {1, 2}}), builder.rowDeletes);
    EXPECT_EQ((std::pmr::vector<IndexRange>{{5, 1}}), builder.columnDeletes);
    EXPECT_EQ((std::pmr::vector<IndexRange>{{0, 1}}), builder.rowInserts);
    EXPECT_EQ((std::pmr::vector<IndexRange>{{0, 1}}), builder.columnInserts);
    EXPECT_EQ((std::pmr::vector<IndexMove>{{0, 3, 1}}), builder.rowMoves);
    EXPECT_TRUE(builder.columnMoves.empty());
    EXPECT_EQ((std::pmr::vector<tukt::CellRange>{{1, 2, 0, 1}}),
              builder.cellUpdates);
}

TEST(MoveFormUtilTest, TheConvertedEventIsTheBuildersEvent)
{
    // The order is 2 3 0 1 4, which takes the single triple {0, 2, 2}: once 2 3 is in front, the
    // rest is in place.
    const std::vector<IndexRange> ranges = {{2, 2}, {0, 2}, {4, 1}};
    const IndexRange              deletes[] = {{7, 1}};
    const tukt::CellRange         cells[]   = {{0, 1, 0, 2}};
    TableEvent                    event(1);
    event.rowMoveRanges = Span<IndexRange>(ranges.data(), ranges.size());
    event.rowDeletes    = Span<IndexRange>(deletes, 1);
    event.cellUpdates   = Span<tukt::CellRange>(cells, 1);
    TableEventBuilder builder(1, nullptr);
    // Starts as version 1 so that the 0 checked below must come from the conversion.
    TableEvent        converted(1);
    MoveFormUtil::toTripleForm(event, &builder, &converted);
    TableEvent expected;
    builder.event(&expected);
    EXPECT_EQ(0, converted.version);
    EXPECT_TRUE(converted.rowMoveRanges.empty());
    // The sizes are asserted first because the loop indexes both lists.
    ASSERT_EQ(expected.rowMoves.size(), converted.rowMoves.size());
    // Without this the loop below could pass with nothing to compare.
    EXPECT_FALSE(converted.rowMoves.empty());
    for (std::size_t i = 0; i < converted.rowMoves.size(); ++i) {
        EXPECT_EQ(expected.rowMoves[i], converted.rowMoves[i]);
    }
    ASSERT_EQ(1u, converted.rowDeletes.size());
    EXPECT_EQ((IndexRange{7, 1}), converted.rowDeletes[0]);
    ASSERT_EQ(1u, converted.cellUpdates.size());
    EXPECT_EQ((tukt::CellRange{0, 1, 0, 2}), converted.cellUpdates[0]);
}

}  // namespace
}  // namespace tukxi_moveformutil_t
