/*
 * Checks a visitor that compares each incoming value with the cell a row store holds, keeps the
 * cell when they are equal, and otherwise stores the value and reports the cell. The first tests
 * use a small shared fixture and hand-picked values; the later ones send random values from fixed
 * seeds down two paths and demand the same outcome after each step. The reference path is a plain
 * compare and clone, the visitor itself, or one window per call. Outcomes cover the cells, the
 * equal flag, the reports where there are any, and the allocator's count of blocks, which shows a
 * leaked or needlessly copied string.
 */
#include <tukxi_tablestoragesmartvisitor.h>

#include <tukxi_cellupdateset.h>

#include <tukb_basictable.h>
#include <tukb_rowstore.h>

#include <tukp_cellwindow.h>
#include <tukp_columninfo.h>

#include <tukt_datumequalityvisitor.h>

#include <kemd_datum.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory_resource>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace tukxi_tablestoragesmartvisitor_t {
namespace {

using kemd::Datum;
using tukt::CellRange;
typedef tukxi::TableStorageSmartVisitor<tukb::RowStore> Visitor;

// Copies the collected rectangles into a plain `std::vector`, since a `std::pmr::vector` has
// another type and does not compare with the expected lists. Collecting must leave the set filled:
// the batched test collects after each step and still expects a set that is not empty at the end.
std::vector<CellRange> collected(tukxi::CellUpdateSet *cells)
{
    std::pmr::vector<CellRange> out;
    cells->collectUpdates(&out);
    return std::vector<CellRange>(out.begin(), out.end());
}

// The order of the members matters: the store takes its blocks from `allocator`, and the visitor
// points at `store` and `cells`, so each is built after what it uses and destroyed before it.
struct Fixture {
    kyrma::TestAllocator allocator;
    tukb::RowStore       store{&allocator};
    tukxi::CellUpdateSet cells;
    Visitor              visitor{&store, &cells};

    Fixture()
    {
        store.insertColumns(tukt::IndexRange{0, 2});
        store.insertRows(tukt::IndexRange{0, 2});
        // Written straight to the store, past the visitor, so `cells` stays empty and a test sees
        // just the reports of its own visits. The other three cells are left null.
        store.set(0, 0, Datum::createInteger(1));
    }
};

TEST(TableStorageSmartVisitorTest, AnEqualValueChangesNothing)
{
    Fixture f;
    f.visitor.visit(0, 0, Datum::createInteger(1));
    EXPECT_TRUE(f.visitor.sawEqual());
    EXPECT_TRUE(f.cells.isEmpty());
    EXPECT_EQ(Datum::createInteger(1), f.store.cell(0, 0));
    // The flag is sticky: a later visit that differs does not reset it, so a caller who wants a
    // fresh answer has to clear it.
    f.visitor.clearSawEqual();
    EXPECT_FALSE(f.visitor.sawEqual());
}

TEST(TableStorageSmartVisitorTest, ADifferentValueIsStoredAndReported)
{
    Fixture           f;
    const std::string longText(40, 'x');
    f.visitor.visit(1, 1, Datum::createStringRef(longText, nullptr));
    EXPECT_FALSE(f.visitor.sawEqual());
    EXPECT_EQ(longText, f.store.cell(1, 1).theString());
    // Equal text at another address shows that the store has its own copy; the visited datum
    // merely refers to `longText`, which a caller may change or free after the visit.
    EXPECT_NE(longText.data(), f.store.cell(1, 1).theString().data())
        << "a clone is stored";
    // The cell now holds a string, so 5 differs and the cell is reported a second time. The set
    // merges both reports into {1, 1, 1, 1}: from row 1 one row, from column 1 one column.
    f.visitor.visit(1, 1, Datum::createInteger(5));
    EXPECT_EQ((std::vector<CellRange>{{1, 1, 1, 1}}), collected(&f.cells))
        << "two visits of one cell, one rectangle";
}

TEST(TableStorageSmartVisitorTest, OwnedValuesAreFreedOrKept)
{
    Fixture           f;
    const std::string longText(40, 'y');
    f.store.set(0, 1, Datum::createStringRef(longText, nullptr));
    // The baseline is taken once the store has its clone of the text, so that clone is part of the
    // count.
    const std::int64_t inUse = f.allocator.numBlocksInUse();

    // The value is built with the visitor's allocator because `visitOwned` takes it over, and
    // either frees it or leaves it to the store. After the next call `equal` refers to freed
    // memory and must not be read.
    const Datum equal = Datum::copyString(longText, f.visitor.allocator());
    f.visitor.visitOwned(0, 1, equal);
    EXPECT_TRUE(f.visitor.sawEqual());
    EXPECT_EQ(inUse, f.allocator.numBlocksInUse()) << "the equal value freed";
    EXPECT_TRUE(f.cells.isEmpty());

    const Datum other =
        Datum::copyString(std::string(50, 'z'), f.visitor.allocator());
    f.visitor.visitOwned(0, 1, other);
    // `other` may still be read here because the store now holds that very block. Its block came
    // in and the old cell's went out, which brings the count back to `inUse`.
    EXPECT_EQ(other.pointer(), f.store.cell(0, 1).pointer())
        << "kept without copying";
    EXPECT_EQ(inUse, f.allocator.numBlocksInUse()) << "the old cell freed";
    EXPECT_EQ((std::vector<CellRange>{{0, 1, 1, 1}}), collected(&f.cells));
}

TEST(TableStorageSmartVisitorTest, CopiesOnlyTheChangedCellsOfATable)
{
    Fixture          f;
    tukb::BasicTable table;
    table.insertCols(tukt::IndexRange{0, 2});
    table.appendRows(2);
    table.setValue(0, 0, Datum::createInteger(1));   // as stored
    table.setValue(1, 0, Datum::createInteger(9));
    // The window covers both rows and both columns in place. Cell (0, 0) is 1 on both sides, (1,
    // 0) is 9 against null, and column 1 is null on both sides, so one cell is stored and reported
    // while the equal flag is set as well.
    const tukp::CellWindow window{0, 0, 2, 0, 0, 2};
    table.visitCellValues(&f.visitor, tukt::Span<tukp::CellWindow>(&window, 1));
    EXPECT_TRUE(f.visitor.sawEqual());
    EXPECT_EQ((std::vector<CellRange>{{1, 1, 0, 1}}), collected(&f.cells))
        << "null cells equal null cells";
    EXPECT_EQ(Datum::createInteger(9), f.store.cell(1, 0));
}


// What a visit does, plainly: the cell compared with the value, and a
// clone of the value stored and the cell reported when they differ.
struct PlainCopy {
    kyrma::TestAllocator         allocator;
    tukb::RowStore               store{&allocator};
    // One entry for each stored visit, in visit order and with repeats, which is what a visitor
    // that reports to a list is expected to append.
    std::vector<CellRange>       reported;
    bool                         sawEqual = false;

    void visit(int row, int column, const Datum &value)
    {
        // Whatever `areEqual` decides for +0 against -0, or for a NaN against a NaN, becomes the
        // expected answer, so the visitor's own comparison has to agree with it in those cases
        // too.
        if (tukt::DatumEqualityVisitor::areEqual(store.cell(row, column), value)) {
            sawEqual = true;
            return;
        }
        reported.push_back(CellRange{row, 1, column, 1});
        store.set(row, column, value);
    }
};

// The word of `datum`, and its text when it holds a string.
std::string printed(const Datum &datum)
{
    // Returned as text so that a failed assertion prints both cells in readable form.
    std::string text = std::to_string(datum.word());
    if (datum.type() == kemd::Datum::e_STRING) {
        text += " '" + std::string(datum.theString()) + "'";
    }
    return text;
}

TEST(TableStorageSmartVisitorTest, RandomVisitsDoWhatAPlainCompareAndCloneDoes)
{
    // Numbers (+0 and -0, a NaN, the same integer again), strings short
    // and long, null and booleans over cells of all of them: the cells,
    // the report, whether an equal value was seen and the blocks in use
    // are those of a plain compare and clone.
    const std::string longText(40, 'q'), otherText(48, 'r');
    // The string entries only refer to `longText` and `otherText`, so those are declared first and
    // must stay unchanged while the pool is in use.
    const std::vector<Datum> pool = {
        Datum::createInteger(1), Datum::createInteger(2), Datum::createInteger(-7),
        Datum::createDouble(0.0), Datum::createDouble(-0.0), Datum::createDouble(2.5),
        Datum::createDouble(std::numeric_limits<double>::quiet_NaN()),
        Datum::createStringRef("ab", nullptr), Datum::createStringRef(longText, nullptr),
        Datum::createStringRef(otherText, nullptr), Datum::createNull(),
        Datum::createBoolean(true)};
    for (const unsigned seed : {1u, 2u, 3u}) {
        std::mt19937                 random(seed);
        kyrma::TestAllocator         allocator;
        tukb::RowStore               store(&allocator);
        std::pmr::vector<CellRange>  list;
        Visitor                      visitor(&store, &list);
        PlainCopy                    plain;
        for (tukb::RowStore *each : {&store, &plain.store}) {
            each->insertColumns(tukt::IndexRange{0, 3});
            each->insertRows(tukt::IndexRange{0, 4});
        }
        for (int step = 0; step < 400; ++step) {
            const int    row    = int(random() % 4);
            const int    column = int(random() % 3);
            // Each value is drawn once and given to both sides. Row, column and value are drawn in
            // separate statements, which fixes the order of the draws for a seed.
            const Datum &value  = pool[random() % pool.size()];
            visitor.visit(row, column, value);
            plain.visit(row, column, value);
            ASSERT_EQ(plain.sawEqual, visitor.sawEqual()) << seed << " " << step;
            ASSERT_EQ(plain.reported,
                      std::vector<CellRange>(list.begin(), list.end()))
                << seed << " " << step;
            for (int r = 0; r < 4; ++r) {
                for (int c = 0; c < 3; ++c) {
                    ASSERT_EQ(printed(plain.store.cell(r, c)), printed(store.cell(r, c)))
                        << seed << " " << step << " (" << r << ", " << c << ")";
                }
            }
            // Each side has its own allocator, so the counts can be compared: an old string not
            // freed, or a clone made for an equal value, would set them apart at this step.
            ASSERT_EQ(plain.allocator.numBlocksInUse(), allocator.numBlocksInUse())
                << seed << " " << step;
            // Without a clear now and then, the sticky flag would be true from the first equal
            // value on, and comparing it would show nothing for the remaining steps.
            if (random() % 8 == 0) {
                visitor.clearSawEqual();
                plain.sawEqual = false;
            }
        }
        // Guards against a run that stores next to nothing. With 12 values in the pool about one
        // visit in 12 meets its own value, so some 367 of the 400 should be listed.
        EXPECT_LT(100u, list.size()) << seed;
    }
}

TEST(TableStorageSmartVisitorTest, StoringOneCellDoesWhatAVisitThatReportsNothingDoes)
{
    // `storeUnlessEqual` against a visitor with no report over random
    // cells of numbers, strings, null and booleans (the direct branch and
    // the other): the same answer each time, the same cells and the same
    // blocks in use.
    const std::string longText(40, 'q'), otherText(48, 'r');
    const std::vector<Datum> pool = {
        Datum::createInteger(1), Datum::createInteger(2), Datum::createInteger(-7),
        Datum::createDouble(0.0), Datum::createDouble(-0.0), Datum::createDouble(2.5),
        Datum::createDouble(std::numeric_limits<double>::quiet_NaN()),
        Datum::createStringRef("ab", nullptr), Datum::createStringRef(longText, nullptr),
        Datum::createStringRef(otherText, nullptr), Datum::createNull(),
        Datum::createBoolean(true)};
    for (const unsigned seed : {4u, 5u, 6u}) {
        std::mt19937         random(seed);
        kyrma::TestAllocator visitedAllocator, storedAllocator;
        tukb::RowStore       visited(&visitedAllocator), stored(&storedAllocator);
        for (tukb::RowStore *each : {&visited, &stored}) {
            each->insertColumns(tukt::IndexRange{0, 3});
            each->insertRows(tukt::IndexRange{0, 4});
        }
        int equal = 0;
        for (int step = 0; step < 400; ++step) {
            const int    row    = int(random() % 4);
            const int    column = int(random() % 3);
            const Datum &value  = pool[random() % pool.size()];
            // A new visitor for each step starts with the flag unset, so `sawEqual` speaks of this
            // visit alone and can be held against the returned value. The cast picks a
            // constructor, since a bare `nullptr` would fit the list as well as the set.
            Visitor visitor(&visited, static_cast<tukxi::CellUpdateSet *>(nullptr));
            visitor.visit(row, column, value);
            const bool sawEqual = Visitor::storeUnlessEqual(&stored, row, column, value);
            ASSERT_EQ(visitor.sawEqual(), sawEqual) << seed << " " << step;
            equal += sawEqual;
            for (int r = 0; r < 4; ++r) {
                for (int c = 0; c < 3; ++c) {
                    ASSERT_EQ(printed(visited.cell(r, c)), printed(stored.cell(r, c)))
                        << seed << " " << step << " (" << r << ", " << c << ")";
                }
            }
            ASSERT_EQ(visitedAllocator.numBlocksInUse(), storedAllocator.numBlocksInUse())
                << seed << " " << step;
        }
        // About 400 / 12, or 33, equal visits are to be expected, so both bounds leave room and
        // together show that both outcomes were exercised.
        EXPECT_LT(20, equal) << seed << ": equal values were seen";
        EXPECT_GT(380, equal) << seed << ": different values were stored";
    }
}

TEST(TableStorageSmartVisitorTest, ATablesBatchedReadsDoWhatOneWindowAtATimeDoes)
{
    // A table reads a batch of windows for this visitor in a loop of its
    // own; the same windows read one call each take the common way.  Both
    // copies, their reports (listed and as a set), whether an equal value
    // was seen and the blocks in use come out the same, over writes of
    // numbers, strings and null, one-cell windows and wider ones, in and
    // out of place.
    const std::string longText(40, 'q'), otherText(48, 'r');
    const std::vector<Datum> pool = {
        Datum::createInteger(1), Datum::createInteger(2), Datum::createDouble(-0.0),
        Datum::createDouble(0.0), Datum::createStringRef("ab", nullptr),
        Datum::createStringRef(longText, nullptr),
        Datum::createStringRef(otherText, nullptr), Datum::createNull()};
    const int k_ROWS = 6, k_COLUMNS = 3;
    for (const unsigned seed : {1u, 2u, 3u, 4u}) {
        std::mt19937     random(seed);
        tukb::BasicTable table;
        table.insertCols(tukt::IndexRange{0, k_COLUMNS});
        table.appendRows(k_ROWS);
        kyrma::TestAllocator        batchAllocator, oneAllocator;
        tukb::RowStore              batchStore(&batchAllocator), oneStore(&oneAllocator);
        // Lists and sets outlive the visitors, which are made anew at each step, so reports pile
        // up over the steps while the equal flag starts afresh.
        std::pmr::vector<CellRange> batchList, oneList;
        tukxi::CellUpdateSet        batchSet, oneSet;
        for (tukb::RowStore *each : {&batchStore, &oneStore}) {
            each->insertColumns(tukt::IndexRange{0, k_COLUMNS});
            each->insertRows(tukt::IndexRange{0, k_ROWS});
        }
        int grew = 0, equalSeen = 0;  // steps that stored cells, that kept some
        for (int step = 0; step < 300; ++step) {
            const std::size_t listedBefore = batchList.size();
            for (int w = int(random() % 6); w > 0; --w) {
                // The draws are arguments of one call, whose evaluation order the language leaves
                // open, so a seed may give other writes with another compiler. Both copies read
                // this same table, so the comparison holds either way.
                table.setValue(int(random() % k_ROWS), int(random() % k_COLUMNS),
                               pool[random() % pool.size()]);
            }
            // From 2 to 7 windows, so the batched call has more than one window to read each time.
            std::vector<tukp::CellWindow> windows(2 + random() % 6);
            for (tukp::CellWindow &window : windows) {
                const bool wide  = random() % 4 == 0;
                window.rowCount    = wide ? 1 + int(random() % 2) : 1;
                window.columnCount = wide ? 1 + int(random() % 2) : 1;
                // The bound keeps the window inside the table: with 2 rows the start is drawn from
                // 0 to 4, and the last row touched is at most 5. The targets below are bounded
                // alike.
                window.row         = int(random() % (k_ROWS - window.rowCount + 1));
                window.column      = int(random() % (k_COLUMNS - window.columnCount + 1));
                // Moved windows can share target cells with others, so a later window may
                // overwrite what an earlier one stored, and the batch has to keep the order of the
                // windows.
                const bool moved   = random() % 3 == 0;
                window.targetRow =
                    moved ? int(random() % (k_ROWS - window.rowCount + 1)) : window.row;
                window.targetColumn =
                    moved ? int(random() % (k_COLUMNS - window.columnCount + 1))
                          : window.column;
            }
            // Both visitors must report to the same kind of place in a step. The kind not chosen
            // keeps its earlier contents and is compared all the same.
            const bool toList = random() % 2 == 0;
            Visitor    batch = toList ? Visitor(&batchStore, &batchList)
                                      : Visitor(&batchStore, &batchSet);
            Visitor    one   = toList ? Visitor(&oneStore, &oneList)
                                      : Visitor(&oneStore, &oneSet);
            table.visitCellValues(&batch, tukt::Span<tukp::CellWindow>(windows.data(),
                                                                       windows.size()));
            for (const tukp::CellWindow &window : windows) {
                table.visitCellValues(&one, tukt::Span<tukp::CellWindow>(&window, 1));
            }
            ASSERT_EQ(one.sawEqual(), batch.sawEqual()) << seed << " " << step;
            ASSERT_EQ(std::vector<CellRange>(oneList.begin(), oneList.end()),
                      std::vector<CellRange>(batchList.begin(), batchList.end()))
                << seed << " " << step;
            ASSERT_EQ(collected(&oneSet), collected(&batchSet)) << seed << " " << step;
            for (int r = 0; r < k_ROWS; ++r) {
                for (int c = 0; c < k_COLUMNS; ++c) {
                    ASSERT_EQ(printed(oneStore.cell(r, c)), printed(batchStore.cell(r, c)))
                        << seed << " " << step << " (" << r << ", " << c << ")";
                }
            }
            ASSERT_EQ(oneAllocator.numBlocksInUse(), batchAllocator.numBlocksInUse())
                << seed << " " << step;
            // Only steps that report to the list can count here, about half of the 300, which is
            // why the bound below is as low as 50.
            grew += batchList.size() > listedBefore ? 1 : 0;
            equalSeen += batch.sawEqual() ? 1 : 0;
            // Both lists are cleared together, or the next comparison would fail, and only after
            // `grew` has used the size. The sets are left to grow over the whole run.
            if (random() % 16 == 0) {
                batchList.clear();
                oneList.clear();
            }
        }
        EXPECT_LT(50, grew) << seed;
        EXPECT_LT(50, equalSeen) << seed;
        EXPECT_FALSE(batchSet.isEmpty()) << seed;
    }
}

}  // namespace
}  // namespace tukxi_tablestoragesmartvisitor_t
