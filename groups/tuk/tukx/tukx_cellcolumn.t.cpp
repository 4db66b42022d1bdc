/*
 * Checks the column in three ways: random row events against a row store used as the model, direct
 * calls for filling, adopting and moving, and the two-word store of plain numbers. The random test
 * builds each event from helpers that return ranges in the descending order the column relies on,
 * then gives the same event to both containers. Where a test allocator is used, the containers
 * live in an inner scope, so their destructors have run before the block counts are read.
 */
#include <tukx_cellcolumn.h>

#include <tukb_rowstore.h>

#include <tukt_datumequalityvisitor.h>
#include <tukt_indexmove.h>
#include <tukt_indexrange.h>
#include <tukt_tableevent.h>

#include <kemd_datum.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace tukx_cellcolumn_t {
namespace {

using kemd::Datum;
using tukt::IndexMove;
using tukt::IndexRange;

// `count` disjoint ranges inside [0, size), in descending positions.
std::vector<IndexRange> disjointRanges(std::mt19937 *random, int size, int count)
{
    // For size 10, a gap of 2 and a length of 3 give {5,3} and leave `end` at 4; a gap of 1 and a
    // length of 2 then give {1,2}.
    std::vector<IndexRange> ranges;
    int                     end = size;
    for (int i = 0; i < count && end > 0; ++i) {
        const int gap    = int((*random)() % unsigned(std::min(end, 4)));
        const int last   = end - gap;
        const int length = last > 0 ? 1 + int((*random)() % unsigned(std::min(last, 3))) : 0;
        if (length == 0) {
            break;
        }
        ranges.push_back(IndexRange{last - length, length});
        // The extra one keeps at least one row between neighbouring ranges, so two deletes never
        // touch. It may take `end` below zero, which ends the loop.
        end = last - length - 1;
    }
    return ranges;
}

// Inserts at distinct positions of [0, size], descending.
std::vector<IndexRange> insertRanges(std::mt19937 *random, int size, int count)
{
    // Starting at `size` allows an insert after the last row, and for size 0 an insert at 0, so an
    // emptied column can grow again.
    std::vector<IndexRange> ranges;
    int                     position = size;
    for (int i = 0; i < count && position >= 0; ++i) {
        position -= int((*random)() % 3u);
        if (position < 0) {
            break;
        }
        ranges.push_back(IndexRange{position, 1 + int((*random)() % 3u)});
        // Stepping down before the next draw keeps positions distinct even when that draw is 0.
        --position;
    }
    return ranges;
}

// A new order of [0, size) as a shuffle of its cut pieces.
std::vector<IndexRange> rangeOrder(std::mt19937 *random, int size)
{
    // Size 6 may be cut into {0,4} and {4,2}. The shuffle changes only the order of the pieces, so
    // each row is still covered exactly once.
    std::vector<IndexRange> order;
    for (int at = 0; at < size;) {
        const int length = 1 + int((*random)() % unsigned(std::min(size - at, 4)));
        order.push_back(IndexRange{at, length});
        at += length;
    }
    std::shuffle(order.begin(), order.end(), *random);
    return order;
}

TEST(CellColumnTest, RowChangesMoveTheCellsAsARowStoreMovesItsRows)
{
    // Against the store that held these cells before (one column of a row
    // store, which follows the same events), cell by cell after every
    // event: deletes, either moves encoding and inserts, several ranges.
    kyrma::TestAllocator ta;
    {
        // The fixed seed makes a failing step come back on the next run.
        std::mt19937       random(5);
        tukx::CellColumn   column(&ta);
        tukb::RowStore     plain(&ta);
        const Datum        filler = Datum::createNull();
        const std::string  text(40, 'w');
        int                next = 0;
        plain.insertColumns(IndexRange{0, 1});
        plain.insertRows(IndexRange{0, 20});
        column.fill(20, filler);
        for (int step = 0; step < 3000; ++step) {
            // Comparing at the top of a step checks both the event of the step before and the
            // cells written just ahead of it.
            const int size = plain.numRows();
            ASSERT_EQ(size, column.numRows());
            for (int i = 0; i < size; ++i) {
                ASSERT_TRUE(tukt::DatumEqualityVisitor::areEqual(plain.cell(i, 0), column.cell(i)))
                    << "step " << step << " row " << i;
            }
            // Mark a few cells, numbers and strings, so that moves show.
            for (int k = 0; k < 3 && size > 0; ++k) {
                // Rows may repeat among the three draws, so a string can be overwritten by a
                // number and the reverse. Each number is new, so a number that lands in the wrong
                // row does not match by chance.
                const int  row   = int(random() % unsigned(size));
                const Datum value = random() % 4 == 0
                                        ? Datum::createStringRef(text.c_str(), nullptr)
                                        : Datum::createInteger(++next);
                plain.set(row, 0, value);
                column.set(row, value);
            }
            // Larger columns get more deletes, which keeps the size from drifting upwards over the
            // many steps; small ones may get none.
            const int               cut     = size > 40 ? 6 : size > 10 ? 2 : 0;
            std::vector<IndexRange> deletes = disjointRanges(&random, size, int(random() % 4u) + cut);
            int                     kept    = size;
            for (const IndexRange &range : deletes) {
                // Moves and inserts are drawn against this count, because they apply to the rows
                // left after the deletes.
                kept -= range.count;
            }
            std::vector<IndexMove>  moves;
            std::vector<IndexRange> order;
            tukt::TableEvent        event(int(random() % 2u));
            // Fewer than two rows leave nothing to reorder, so the range order stays empty.
            if (event.version == 1 && kept > 1) {
                order = rangeOrder(&random, kept);
            }
            // The bound is drawn again before each pass: the first move happens for a draw of 1 or
            // 2, the second only for 2, and a third never.
            for (int k = 0; event.version == 0 && kept > 1 && k < int(random() % 3u); ++k) {
                // The block is at least one row shorter than the column, and both positions stay
                // within `kept - count`, so it fits before and after the move. With 5 rows and a
                // count of 2 they range from 0 to 3.
                const int count = 1 + int(random() % unsigned(kept - 1));
                moves.push_back(IndexMove{int(random() % unsigned(kept - count + 1)),
                                          int(random() % unsigned(kept - count + 1)), count});
            }
            std::vector<IndexRange> inserts = insertRanges(&random, kept, int(random() % 4u));
            event.rowDeletes    = tukt::Span<IndexRange>(deletes.data(), unsigned(deletes.size()));
            event.rowMoveRanges = tukt::Span<IndexRange>(order.data(), unsigned(order.size()));
            event.rowMoves      = tukt::Span<IndexMove>(moves.data(), unsigned(moves.size()));
            event.rowInserts    = tukt::Span<IndexRange>(inserts.data(), unsigned(inserts.size()));
            plain.applyRowChanges(event);
            column.applyRowChanges(event, filler);
        }
    }
    EXPECT_EQ(0, ta.numBlocksInUse()) << "every cell's block given back";
    EXPECT_EQ(0, ta.numMismatches());
}

TEST(CellColumnTest, FillAdoptAndSetOfItsOwnCell)
{
    kyrma::TestAllocator ta;
    {
        tukx::CellColumn  column(&ta);
        const std::string text(30, 'k');
        column.fill(3, Datum::createInteger(4));
        // The column clones the text with its own allocator, so the block counts at the end cover
        // this cell.
        column.set(1, Datum::createStringRef(text.c_str(), nullptr));
        column.set(2, column.cell(1));  // a cell of the column itself
        // Overwriting the source row shows that row 2 holds a clone of its own, as its text is
        // still read below.
        column.set(1, Datum::createInteger(8));
        EXPECT_EQ(4, column.cell(0).theInteger());
        EXPECT_EQ(8, column.cell(1).theInteger());
        EXPECT_EQ(text, std::string(column.cell(2).theString()));
        // An integer needs no allocator, so it can be stored without a clone.
        column.adopt(0, Datum::createInteger(6));
        EXPECT_EQ(6, column.cell(0).theInteger());
        tukx::CellColumn moved(std::move(column));
        // The moved-from column must be empty, because its destructor still runs at the end of the
        // scope.
        EXPECT_EQ(0, column.numRows());
        EXPECT_EQ(text, std::string(moved.cell(2).theString()));
        // Refilling with fewer rows has to destroy the string in row 2 first, or its block would
        // show in the counts.
        moved.fill(2, Datum::createNull());
        EXPECT_EQ(2, moved.numRows());
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
    EXPECT_EQ(0, ta.numMismatches());
}

// The plain set takes a number over a cell without a pointer, as the
// number with no pointer; anything else it leaves to the full set.
TEST(CellColumnTest, ThePlainSetTakesANumberOverACellWithoutAPointer)
{
    const std::string text(30, 'k');
    int               anchor = 0;
    // Negative zero equals zero as a number, so only the comparison of words below would notice a
    // lost sign.
    const Datum       numbers[] = {Datum::createInteger(-7), Datum::createInteger(0),
                                   Datum::createDouble(3.25), Datum::createDouble(-0.0)};
    for (const Datum &value : numbers) {
        Datum cell = Datum::createNull();
        ASSERT_TRUE(tukx::CellColumn::setPlainCell(&cell, value));
        EXPECT_EQ(value.word(), cell.word());
        EXPECT_EQ(nullptr, cell.pointer());
        EXPECT_TRUE(tukt::DatumEqualityVisitor::areEqual(value, cell));
        // A cell carrying a pointer (a marker here) is left as it is.
        const Datum marker = Datum::createUdt(&anchor, 0);
        Datum       held   = marker;
        EXPECT_FALSE(tukx::CellColumn::setPlainCell(&held, value));
        // Both words are compared, since a refused store must not have written even half of the
        // cell.
        EXPECT_EQ(marker.word(), held.word());
        EXPECT_EQ(marker.pointer(), held.pointer());
    }
    // The opposite case: the cell would accept a number, but a string reference is refused because
    // of the value, and the old integer stays.
    Datum cell = Datum::createInteger(1);
    EXPECT_FALSE(tukx::CellColumn::setPlainCell(
        &cell, Datum::createStringRef(text.c_str(), nullptr)));
    EXPECT_EQ(1, cell.theInteger());
}

}  // namespace
}  // namespace tukx_cellcolumn_t
