#include <tukx_crossjoineventtranslator.h>

#include <tukt_tableevent.h>
#include <tukt_tableeventbuilder.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace tukx_crossjoineventtranslator_t {
namespace {

using tukt::CellRange;
using tukt::IndexMove;
using tukt::IndexRange;
using tukt::TableEvent;
using tukx::CrossJoinEventTranslator;
using Size = CrossJoinEventTranslator::Size;

// The printed view event of `left` and `right` with the bases now of the
// given sizes.
std::string translate(const TableEvent &left,
                      const TableEvent &right,
                      Size              leftSize,
                      Size              rightSize)
{
    tukt::TableEventBuilder out(left.version, nullptr);
    CrossJoinEventTranslator::translate(&out, left, right, leftSize, rightSize);
    TableEvent event;
    out.event(&event);
    std::ostringstream text;
    text << event;
    return text.str();
}

TEST(CrossJoinEventTranslatorTest, RowChangesOfOneSideScaleOrReplicate)
{
    const IndexRange one[]   = {{1, 1}};
    const IndexRange last[]  = {{0, 1}};
    const IndexRange first[] = {{0, 1}};
    TableEvent       rightDelete;
    rightDelete.rowDeletes = tukt::Span<IndexRange>(one, 1);
    TableEvent leftInsert;
    leftInsert.rowInserts = tukt::Span<IndexRange>(one, 1);
    TableEvent rightLosesAll;
    rightLosesAll.rowDeletes = tukt::Span<IndexRange>(last, 1);
    TableEvent rightGainsFirst;
    rightGainsFirst.rowInserts = tukt::Span<IndexRange>(first, 1);
    const TableEvent none;

    struct Case {
        const char *what;
        TableEvent  left, right;
        Size        leftSize, rightSize;
        std::string expected;
    } cases[] = {
        {"right row 1 of 3 goes in both blocks", none, rightDelete, {2, 1},
         {2, 1}, "{ version 0 rowDeletes [(4, 1) (1, 1)] }"},
        {"a left insert is a block of R rows", leftInsert, none, {2, 1},
         {3, 1}, "{ version 0 rowInserts [(3, 3)] }"},
        {"the right's last row takes every row", none, rightLosesAll, {2, 1},
         {0, 1}, "{ version 0 rowDeletes [(0, 2)] }"},
        {"an empty right gaining a row gives L rows", none, rightGainsFirst,
         {2, 1}, {1, 1}, "{ version 0 rowInserts [(0, 2)] }"},
        {"nothing happened", none, none, {2, 1}, {3, 1}, "{ version 0 }"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.expected, translate(c.left, c.right, c.leftSize, c.rightSize))
            << c.what;
    }
}

TEST(CrossJoinEventTranslatorTest, CopiesThatMeetAcrossBlocksAreJoined)
{
    // The last row of block 0 and the first of block 1 go together; an
    // append to block 0 and an insert at the head of block 1 land at the
    // same place.
    const IndexRange ends[] = {{2, 1}, {0, 1}};
    TableEvent       deletes;
    deletes.rowDeletes = tukt::Span<IndexRange>(ends, 2);
    EXPECT_EQ("{ version 0 rowDeletes [(5, 1) (2, 2) (0, 1)] }",
              translate(TableEvent(), deletes, {2, 1}, {1, 1}));
    TableEvent inserts;
    inserts.rowInserts = tukt::Span<IndexRange>(ends, 2);
    EXPECT_EQ("{ version 0 rowInserts [(4, 1) (2, 2) (0, 1)] }",
              translate(TableEvent(), inserts, {2, 1}, {4, 1}));
}

TEST(CrossJoinEventTranslatorTest, RightCellUpdatesReachEveryBlock)
{
    const CellRange cell[] = {{0, 1, 0, 1}};
    TableEvent      right;
    right.cellUpdates = tukt::Span<CellRange>(cell, 1);
    EXPECT_EQ("{ version 0 cellUpdates [(0, 1, 2, 1) (3, 1, 2, 1)] }",
              translate(TableEvent(), right, {2, 2}, {3, 1}));

    // Overlapping rectangles come out disjoint, once per block.
    const CellRange overlapping[] = {{0, 2, 0, 1}, {1, 2, 0, 1}};
    right.cellUpdates = tukt::Span<CellRange>(overlapping, 2);
    EXPECT_EQ("{ version 0 cellUpdates [(0, 3, 2, 1) (3, 3, 2, 1)] }",
              translate(TableEvent(), right, {2, 2}, {3, 1}));

    // A left update covers the whole block of its row.
    TableEvent left;
    left.cellUpdates = tukt::Span<CellRange>(cell, 1);
    EXPECT_EQ("{ version 0 cellUpdates [(0, 3, 0, 1)] }",
              translate(left, TableEvent(), {2, 2}, {3, 1}));
}

TEST(CrossJoinEventTranslatorTest, UpdatesOfInsertedRowsAreNotRepeated)
{
    // The right inserts row 1 and updates rows 0-2: the new row is
    // reported as inserted, the others as updated, in both blocks.
    const IndexRange insert[] = {{1, 1}};
    const CellRange  cells[]  = {{0, 3, 0, 1}};
    TableEvent       right;
    right.rowInserts  = tukt::Span<IndexRange>(insert, 1);
    right.cellUpdates = tukt::Span<CellRange>(cells, 1);
    EXPECT_EQ("{ version 0 rowInserts [(3, 1) (1, 1)] cellUpdates [(0, 1, 1, 1) "
              "(2, 2, 1, 1) (5, 1, 1, 1)] }",
              translate(TableEvent(), right, {2, 1}, {3, 1}));
}

TEST(CrossJoinEventTranslatorTest, RightColumnsSitBehindTheLeftOnes)
{
    const IndexRange atZero[] = {{0, 1}};
    TableEvent       left;
    left.columnInserts = tukt::Span<IndexRange>(atZero, 1);
    TableEvent right;
    right.columnDeletes = tukt::Span<IndexRange>(atZero, 1);
    // Left 1 -> 2 columns, right 2 -> 1: the right's column 0 was view
    // column 1 before.
    EXPECT_EQ("{ version 0 columnDeletes [(1, 1)] columnInserts [(0, 1)] }",
              translate(left, right, {1, 2}, {1, 1}));
}

TEST(CrossJoinEventTranslatorTest, RightMovesRepeatPerBlockInEitherForm)
{
    // The right swaps its two rows; with two left rows both blocks swap.
    const IndexMove  triple[] = {{0, 1, 1}};
    const IndexRange order[]  = {{1, 1}, {0, 1}};
    TableEvent       triples;
    triples.rowMoves = tukt::Span<IndexMove>(triple, 1);
    TableEvent ranges(1);
    ranges.rowMoveRanges = tukt::Span<IndexRange>(order, 2);
    const std::string expected =
        "{ version 0 rowMoves [(0, 1, 1) (2, 3, 1)] }";
    EXPECT_EQ(expected, translate(TableEvent(), triples, {2, 1}, {2, 1}));
    EXPECT_EQ(expected, translate(TableEvent(), ranges, {2, 1}, {2, 1}));
}

}  // namespace
}  // namespace tukx_crossjoineventtranslator_t
