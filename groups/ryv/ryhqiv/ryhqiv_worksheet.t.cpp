#include <ryhqiv_worksheet.h>

#include <ryhqiv_formulacell.h>
#include <ryhqiv_testarraysource.t.h>
#include <ryhqiv_worksheetcolumn.h>
#include <ryhqiv_worksheetrow.h>
#include <ryhqiv_worksheettest.t.h>

#include <ryhzx_valuetodatumutil.h>
#include <ryhzx_worksheetsharedrep.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kemma_hugepageutil.h>
#include <kivl_loggermanager.h>
#include <kivl_testobserver.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using ryhqiv::ChangeRectangle;
using ryhqiv::worksheettest::SheetFixture;
using ryhqiv::worksheettest::firstFunction;
using ryhqiv::worksheettest::firstMessage;

int tagAt(ryhqiv::Worksheet &sheet, std::uint32_t row, std::uint32_t column)
{
    return int(sheet.slot(row, column) & 3);
}

TEST(Worksheet, ShortLiteralTextsAreStaticValuesOthersFormulaCells)
{
    SheetFixture fx;
    fx.sheet->setCellText(0, 1, "42");
    EXPECT_EQ(tagAt(*fx.sheet, 0, 1), 1);
    EXPECT_EQ(fx.number(0, 1), 42);

    fx.sheet->setCellText(1, 1, "1+");   // does not parse: a static error
    EXPECT_EQ(tagAt(*fx.sheet, 1, 1), 1);
    EXPECT_TRUE(fx.value(1, 1).isError());

    // 20 characters or more: a formula cell even for a literal.
    fx.sheet->setCellText(2, 1, "00000000000000000007");
    EXPECT_EQ(tagAt(*fx.sheet, 2, 1), 0);
    EXPECT_NE(fx.sheet->slot(2, 1), 0u);
    EXPECT_EQ(fx.number(2, 1), 7);
    EXPECT_EQ(fx.text(2, 1), "00000000000000000007");

    fx.sheet->setCellText(3, 1, "A0 * 2 + 1");
    EXPECT_EQ(tagAt(*fx.sheet, 3, 1), 0);
    EXPECT_EQ(fx.number(3, 1), 85);
    EXPECT_EQ(fx.text(3, 1), "A0 * 2 + 1");
}

TEST(Worksheet, UnknownNameGivesThePositionedCompileError)
{
    SheetFixture fx;
    fx.sheet->setCellText(0, 1, "foo");
    kemd::ManagedDatum out;
    fx.sheet->cellDatum(&out, 0, 1);
    ASSERT_EQ(out.datum().type(), kemd::Datum::e_ERROR);
    EXPECT_EQ(out.datum().theError().code(), 42);
    EXPECT_EQ(out.datum().theError().message(),
              "line: 0, col: 3: Couldn't resolve: $(foo) in $(foo)");
    EXPECT_EQ(fx.sheet->numUncompiledCells(), 1u);
}

TEST(Worksheet, StaticValuesShareConstantsAndHaveNoPreviousValue)
{
    SheetFixture fx;
    ryhqiv::worksheettest::RecordingListener &heard = fx.listener;
    ryhzx::Value one;
    one.setNumber(1);
    fx.sheet->setCellValue(0, 0, one);
    const auto first = fx.sheet->slot(0, 0);
    fx.sheet->setCellValue(0, 0, one);
    EXPECT_EQ(fx.sheet->slot(0, 0), first);   // nothing changed

    ryhzx::Value five;
    five.setNumber(5);
    fx.sheet->setCellValue(1, 0, five);
    const auto pooled = fx.sheet->slot(1, 0);
    ryhzx::Value zero;
    zero.setNumber(0);
    fx.sheet->setCellValue(1, 0, zero);
    EXPECT_NE(fx.sheet->slot(1, 0), pooled);
    fx.sheet->setCellValue(2, 0, zero);
    EXPECT_EQ(fx.sheet->slot(1, 0), fx.sheet->slot(2, 0));   // the shared 0

    EXPECT_TRUE(fx.value(1, 0, true).isNil());
    EXPECT_EQ(fx.text(1, 0), ryhqiv::worksheettest::printedValue(zero));
    EXPECT_EQ(heard.d_calls, 0);   // the owner set them: nothing reported
}

TEST(Worksheet, EmptyCellsAndNilValues)
{
    SheetFixture fx;
    EXPECT_EQ(fx.text(0, 0), "?");
    EXPECT_TRUE(fx.value(0, 0).isNil());
    fx.sheet->setColumnFormula(2, "row * 10");
    ryhzx::Value five;
    five.setNumber(5);
    fx.sheet->setCellValue(3, 2, five);
    EXPECT_EQ(fx.number(3, 2), 5);
    fx.sheet->setCellValue(3, 2, ryhzx::Value());   // nil empties it
    EXPECT_EQ(fx.number(3, 2), 30);                  // the column formula again
    EXPECT_EQ(fx.text(3, 2), "row * 10");
}

TEST(Worksheet, FormulaCellsFollowTheirInputs)
{
    SheetFixture fx;
    fx.sheet->setCellText(0, 1, "2");
    fx.sheet->setCellText(0, 2, "A0 * 10");
    fx.sheet->setCellText(1, 2, "B0 + A0");
    EXPECT_EQ(fx.number(1, 2), 22);
    fx.listener.clear();

    fx.sheet->setCellText(0, 1, "3");
    // B0 and B1 became dirty and were reported one by one, once each.
    ASSERT_EQ(fx.listener.d_calls, 2);
    const std::vector<ChangeRectangle> &heard = fx.listener.d_all;
    EXPECT_NE(std::find(heard.begin(), heard.end(), ChangeRectangle{0, 1, 2, 1}),
              heard.end());
    EXPECT_NE(std::find(heard.begin(), heard.end(), ChangeRectangle{1, 1, 2, 1}),
              heard.end());
    EXPECT_EQ(fx.number(1, 2), 33);
    EXPECT_EQ(fx.value(1, 2, true).number(), 22);
}

TEST(Worksheet, DimensionsAndColumnNumber)
{
    SheetFixture fx(5, 3);
    fx.sheet->setCellText(0, 1, "rows() * 100 + cols()");
    fx.sheet->setCellText(1, 2, "col()");
    EXPECT_EQ(fx.number(0, 1), 503);
    EXPECT_EQ(fx.number(1, 2), 2);
    fx.listener.clear();
    fx.sheet->insertRows(4, 2);
    EXPECT_EQ(fx.listener.d_all.size(), 1u);   // the cell that read rows()
    EXPECT_EQ(fx.number(0, 1), 703);
    fx.sheet->insertColumns(0, 1);
    EXPECT_EQ(fx.number(1, 3), 3);   // moved right: its column number too
    EXPECT_EQ(fx.number(0, 2), 704);
}

TEST(Worksheet, ColumnAliasesAreCaseless)
{
    SheetFixture fx;
    fx.sheet->setColumnName(1, "Price");
    fx.sheet->setCellText(2, 1, "4");
    fx.sheet->setCellText(0, 2, "sum(price) + 1");
    EXPECT_EQ(fx.number(0, 2), 5);
    EXPECT_EQ(fx.sheet->column(std::string_view("PRICE")), fx.sheet->worksheetColumn(1));
    fx.sheet->setColumnName(2, "price");   // re-points the name
    EXPECT_EQ(fx.sheet->column(std::string_view("Price")), fx.sheet->worksheetColumn(2));
    EXPECT_EQ(fx.sheet->removeAlias("PRICE"), 1);
    EXPECT_EQ(fx.sheet->removeAlias("price"), 0);
    EXPECT_EQ(fx.sheet->column(std::string_view("price")), nullptr);
}

TEST(Worksheet, SettingAColumnFormulaClearsTheColumnsCells)
{
    SheetFixture fx;
    fx.sheet->setCellText(0, 1, "5");
    fx.sheet->setCellText(1, 1, "A0 + 1");
    fx.sheet->setColumnFormula(1, "row + 100");
    EXPECT_EQ(fx.number(0, 1), 100);
    EXPECT_EQ(fx.number(1, 1), 101);
    EXPECT_EQ(tagAt(*fx.sheet, 1, 1), 2);
}

TEST(Worksheet, ColumnFormulaCellsRecomputeWhenTheirSourceChanges)
{
    SheetFixture fx;
    fx.sheet->setColumnFormula(2, "A[row] * 2");
    fx.sheet->setCellText(3, 1, "4");
    EXPECT_EQ(fx.number(3, 2), 8);
    fx.listener.clear();
    fx.sheet->setCellText(3, 1, "5");
    EXPECT_EQ(tagAt(*fx.sheet, 3, 2), 3);
    ASSERT_EQ(fx.listener.d_all.size(), 1u);
    EXPECT_EQ(fx.listener.d_all[0], (ChangeRectangle{3, 1, 2, 1}));
    EXPECT_EQ(fx.number(3, 2), 10);
    EXPECT_EQ(tagAt(*fx.sheet, 3, 2), 2);
    EXPECT_EQ(fx.value(3, 2, true).number(), 8);
}

// A listener that lists the cells of every rectangle it hears, as an
// owner with a changed-cell list does.
struct ListingListener : ryhqiv::Worksheet_Listener {
    void worksheetChanged(ryhqiv::Worksheet *, const ChangeRectangle *rectangles,
                          std::size_t count) override
    {
        ++calls;
        for (std::size_t k = 0; k < count; ++k) {
            const ChangeRectangle &rectangle = rectangles[k];
            for (int r = rectangle.firstRow; r < rectangle.firstRow + rectangle.rowCount; ++r) {
                for (int c = rectangle.firstColumn;
                     c < rectangle.firstColumn + rectangle.columnCount; ++c) {
                    list->push_back(std::uint64_t(c) << 32 | std::uint32_t(r));
                }
            }
        }
    }

    std::pmr::vector<std::uint64_t> *list  = nullptr;
    int                              calls = 0;
};

TEST(Worksheet, AChangedCellListHoldsWhatTheListenerWouldHearInItsOrder)
{
    // Two sheets edited alike: one tells its listener everything, the other
    // lists the cells it marks alone and tells the rest.  Listed in one
    // sequence with what the second's listener hears, the cells are those
    // the first's listener heard, in the same order, and the second's
    // listener is called less.
    for (unsigned seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937                    random(seed);
        ryhqiv::Neighborhood            runtime;
        std::pmr::vector<std::uint64_t> heard;
        std::pmr::vector<std::uint64_t> listed;
        ListingListener                 plain;
        ListingListener                 listing;
        plain.list   = &heard;
        listing.list = &listed;
        const std::uint32_t rows = 12;
        ryhqiv::Worksheet   one(&runtime, runtime.rootNamespaceId(), rows, 4, &plain);
        ryhqiv::Worksheet   two(&runtime, runtime.rootNamespaceId(), rows, 4, &listing);
        two.setChangedCellList(&listed);
        for (ryhqiv::Worksheet *sheet : {&one, &two}) {
            sheet->setColumnFormula(2, "A[row] * 2 + B[row]");
            sheet->setCellText(1, 3, "C0 + A1");
            sheet->setCellText(4, 3, "C3 * 2");
        }
        const auto read = [](ryhqiv::Worksheet &sheet, std::uint32_t row, std::uint32_t column) {
            return ryhqiv::worksheettest::printedValue(sheet.cellValue(nullptr, row, column, false));
        };
        for (int step = 0; step < 300; ++step) {
            const int           what   = int(random() % 10);
            const std::uint32_t row    = std::uint32_t(random() % (one.rowCount()));
            const std::uint32_t column = std::uint32_t(random() % 4);
            const std::string   number = std::to_string(int(random() % 50));
            if (what < 4) {
                // A source cell: its dependants up to date are marked alone.
                const std::uint32_t source = std::uint32_t(random() % 2);
                one.setCellText(row, source, number.c_str());
                two.setCellText(row, source, number.c_str());
            }
            else if (what < 7) {
                ASSERT_EQ(read(one, row, column), read(two, row, column));
            }
            else if (what < 9) {
                // Every formula cell up to date, to be marked again.
                for (std::uint32_t r = 0; r < one.rowCount(); ++r) {
                    ASSERT_EQ(read(one, r, 2), read(two, r, 2));
                    ASSERT_EQ(read(one, r, 3), read(two, r, 3));
                }
            }
            else if (random() % 2 && one.rowCount() > 4) {
                // A removal tells its cells at once, in rectangles.
                const std::pair<std::uint32_t, std::uint32_t> range(row % 4, 1);
                one.removeRowRanges(&range, 1);
                two.removeRowRanges(&range, 1);
            }
            else {
                one.insertRows(row, 1);
                two.insertRows(row, 1);
            }
        }
        for (std::uint32_t r = 0; r < one.rowCount(); ++r) {
            for (std::uint32_t c = 0; c < 4; ++c) {
                ASSERT_EQ(read(one, r, c), read(two, r, c));
            }
        }
        EXPECT_EQ(heard, listed);
        EXPECT_GT(heard.size(), 30u);
        EXPECT_LT(listing.calls, plain.calls);
        two.setChangedCellList(nullptr);
    }
}

TEST(Worksheet, ALargeColumnKeepsItsBlocksOnHugePages)
{
    // 70,000 rows: the column's store of value pairs is far past the size
    // from which it goes on huge pages.
    const std::uint32_t k_ROWS = 70000;
    SheetFixture        fx(k_ROWS, 3);
    fx.sheet->setColumnFormula(2, "A[row] * 2");
    const std::uint32_t rows[] = {0, 1, k_ROWS / 2, k_ROWS - 1};
    for (const std::uint32_t row : rows) {
        fx.sheet->setCellText(row, 1, "4");
        EXPECT_EQ(fx.number(row, 2), 8) << row;
        ASSERT_EQ(tagAt(*fx.sheet, row, 2), 2) << row;
        const auto *block = reinterpret_cast<const char *>(fx.sheet->slot(row, 2) & ~std::uintptr_t(3));
        EXPECT_TRUE(kemma::HugePageUtil::isAdvised(block)) << row;
    }
    // Cells and their inputs move with the rows as before.
    fx.sheet->removeRows(0, 1);
    EXPECT_EQ(fx.number(0, 2), 8);
    EXPECT_EQ(fx.number(k_ROWS - 2, 2), 8);
    EXPECT_TRUE(std::isnan(fx.number(2, 2)) || fx.number(2, 2) != 8);
}

TEST(Worksheet, StackGuardEndsALongChainOfFormulaCells)
{
    const std::uint32_t n = 40000;
    SheetFixture        fx(n, 2);
    fx.sheet->setCellText(0, 1, "1");
    for (std::uint32_t r = 1; r < n; ++r) {
        const std::string text = "A" + std::to_string(r - 1) + " + 1";
        fx.sheet->setCellText(r, 1, text.c_str());
    }
    const ryhzx::Value last = fx.value(n - 1, 1);
    ASSERT_TRUE(last.isError());
    // Somewhere down the chain a cell met the guard; the error travelled up.
    bool found = false;
    for (std::uint32_t r = n - 1; r > 0 && !found; --r) {
        const ryhzx::Value v = fx.sheet->storedCellValue(r, 1);
        if (firstMessage(v) == "stack overflow") {
            EXPECT_EQ(firstFunction(v), "value()");
            found = true;
        }
    }
    EXPECT_TRUE(found);
    // Read bottom-up, every cell computes.
    SheetFixture small(50, 2);
    small.sheet->setCellText(0, 1, "1");
    for (std::uint32_t r = 1; r < 50; ++r) {
        const std::string text = "A" + std::to_string(r - 1) + " + 1";
        small.sheet->setCellText(r, 1, text.c_str());
    }
    EXPECT_EQ(small.number(49, 1), 50);
}

TEST(Worksheet, StackGuardEndsAChainOfColumnFormulaCells)
{
    const std::uint32_t n = 40000;
    SheetFixture        fx(n, 2);
    fx.sheet->setColumnFormula(1, "if(row == 0, 0, A[row - 1] + 1)");
    fx.sheet->setCellText(0, 0, "0");
    const ryhzx::Value last = fx.value(n - 1, 1);
    bool found = false;
    for (std::uint32_t r = n - 1; r > 0 && !found; --r) {
        const ryhzx::Value v = fx.sheet->storedCellValue(r, 1);
        if (firstMessage(v) == "stack overflow") {
            EXPECT_EQ(firstFunction(v), "computeColumnFormulaCell()");
            found = true;
        }
    }
    EXPECT_TRUE(found) << ryhqiv::worksheettest::printedValue(last);
}

TEST(Worksheet, ReleasingALongErrorChainDoesNotRecurse)
{
    SheetFixture fx;
    ryhzx::Value chain;
    ryhzx::ErrorUtil::makeError(&chain, nullptr, true, "f", "innermost");
    for (int i = 0; i < 200000; ++i) {
        ryhzx::Value outer;
        ryhzx::ErrorUtil::raise(&outer, nullptr, true, &chain, 1, "f", "wrap");
        chain = std::move(outer);
    }
    fx.sheet->setCellValue(0, 0, chain);
    chain.reset();
    fx.sheet->clearCell(0, 0);   // would exhaust the stack if recursive
    EXPECT_TRUE(fx.value(0, 0).isNil());
}

TEST(Worksheet, RemovingRowRangesReportsDirtyCellsOnceInTheNewNumbering)
{
    SheetFixture fx(10, 3);
    fx.sheet->setCellText(8, 1, "rows()");
    fx.sheet->setCellText(9, 2, "row()");
    EXPECT_EQ(fx.number(8, 1), 10);
    EXPECT_EQ(fx.number(9, 2), 9);
    fx.listener.clear();
    const std::pair<std::uint32_t, std::uint32_t> ranges[] = {{5, 2}, {2, 2}};
    fx.sheet->removeRowRanges(ranges, 2);
    EXPECT_EQ(fx.sheet->rowCount(), 6u);
    for (std::uint32_t r = 0; r < 6; ++r) {
        EXPECT_EQ(fx.sheet->worksheetRow(r)->index(), r);
    }
    ASSERT_EQ(fx.listener.d_calls, 1);
    // Old rows 8 and 9 are now 4 and 5.
    ASSERT_EQ(fx.listener.d_last.size(), 2u);
    EXPECT_EQ(fx.listener.d_last[0], (ChangeRectangle{4, 1, 1, 1}));
    EXPECT_EQ(fx.listener.d_last[1], (ChangeRectangle{5, 1, 2, 1}));
    EXPECT_EQ(fx.number(4, 1), 6);
    EXPECT_EQ(fx.number(5, 2), 5);
}

TEST(Worksheet, InsertingRowsAboveARowFormulaMarksItDirty)
{
    SheetFixture fx;
    fx.sheet->setCellText(2, 1, "row() * 10");
    fx.sheet->setColumnFormula(2, "row + 0.5");
    EXPECT_EQ(fx.number(2, 1), 20);
    EXPECT_EQ(fx.number(2, 2), 2.5);
    fx.listener.clear();
    fx.sheet->insertRows(0, 3);
    EXPECT_EQ(fx.number(5, 1), 50);
    EXPECT_EQ(fx.number(5, 2), 5.5);
    EXPECT_EQ(fx.listener.d_all.size(), 2u);
}

TEST(Worksheet, MovingRows)
{
    SheetFixture fx(8, 2);
    for (std::uint32_t r = 0; r < 8; ++r) {
        ryhzx::Value v;
        v.setNumber(r);
        fx.sheet->setCellValue(r, 0, v);
    }
    fx.sheet->moveRows(0, 5, 2);   // rows 0-1 go to 3 and 4
    EXPECT_EQ(fx.number(3, 0), 0);
    EXPECT_EQ(fx.number(4, 0), 1);
    EXPECT_EQ(fx.number(0, 0), 2);
    fx.sheet->moveRows(4, 1, 2);   // rows 4-5 go to 1 and 2
    EXPECT_EQ(fx.number(1, 0), 1);
    EXPECT_EQ(fx.number(2, 0), 5);
    for (std::uint32_t r = 0; r < 8; ++r) {
        EXPECT_EQ(fx.sheet->worksheetRow(r)->index(), r);
    }
}

TEST(Worksheet, AFormulaFollowsAMovedCell)
{
    SheetFixture fx(8, 3);
    fx.sheet->setCellText(0, 1, "7");
    fx.sheet->setCellText(6, 2, "A0 * 2");
    EXPECT_EQ(fx.number(6, 2), 14);
    fx.sheet->moveRows(0, 5, 2);   // A0 is now A3
    fx.sheet->setCellText(3, 1, "8");
    EXPECT_EQ(fx.number(6, 2), 16);
}

TEST(Worksheet, RemovingAColumnBreaksFormulasThatReadIt)
{
    SheetFixture fx(4, 4);
    fx.sheet->setColumnName(1, "src");
    fx.sheet->setCellText(0, 1, "3");
    fx.sheet->setColumnFormula(3, "src[row] + 1");
    EXPECT_EQ(fx.number(0, 3), 4);
    fx.listener.clear();
    fx.sheet->removeColumns(1, 1);
    EXPECT_EQ(fx.sheet->columnCount(), 3u);
    const ryhzx::Value v = fx.value(0, 2);
    EXPECT_EQ(firstMessage(v), "source dead");
    EXPECT_EQ(fx.listener.d_calls, 1);
    EXPECT_TRUE(fx.sheet->worksheetColumn(2)->formula().isBroken());
    EXPECT_EQ(fx.sheet->column(std::string_view("src")), nullptr);
}

TEST(Worksheet, MovingColumnsRenumbersThem)
{
    SheetFixture fx(2, 4);
    fx.sheet->setCellText(0, 0, "col()");
    EXPECT_EQ(fx.number(0, 0), 0);
    fx.sheet->moveColumns(0, 3, 1);
    EXPECT_EQ(fx.number(0, 2), 2);
    for (std::uint32_t c = 0; c < 4; ++c) {
        EXPECT_EQ(fx.sheet->worksheetColumn(c)->index(), c);
    }
}

TEST(Worksheet, RecompileFailedRetriesAndNotifiesOnce)
{
    SheetFixture fx(3, 3);
    fx.sheet->recompileFailed();
    EXPECT_EQ(fx.listener.d_calls, 1);
    EXPECT_TRUE(fx.listener.d_last.empty());

    fx.sheet->setCellText(1, 1, "sum(late) + 1");
    fx.sheet->setColumnFormula(2, "late[row] * 2");
    EXPECT_TRUE(fx.value(1, 1).isError());
    EXPECT_TRUE(fx.value(0, 2).isError());
    EXPECT_TRUE(fx.sheet->worksheetColumn(2)->formula().isBroken());
    fx.sheet->setColumnName(0, "late");
    fx.sheet->setCellText(0, 0, "20");
    fx.sheet->setCellText(1, 0, "30");
    fx.listener.clear();
    fx.sheet->recompileFailed();
    EXPECT_EQ(fx.listener.d_calls, 1);
    // The column (rows 0-2 of column 2) and the cell (1, 1), merged row by
    // row: the cell joins the column's run in row 1.
    const std::vector<ChangeRectangle> expected = {
        {0, 1, 2, 1}, {1, 1, 1, 2}, {2, 1, 2, 1}};
    EXPECT_EQ(fx.listener.d_last, expected);
    EXPECT_EQ(fx.number(0, 2), 40);
    EXPECT_EQ(fx.number(1, 1), 51);   // sum of the column named late, plus 1
}

// The matrix against a plain row-major model: random row and column
// inserts, removals and rotations with slot writes between them keep every
// slot, every record and every index where the model has them.
TEST(CellMatrix, RandomEditsMatchARowMajorModel)
{
    typedef ryhqiv::CellMatrix::Slot Slot;
    for (unsigned seed = 1; seed <= 40; ++seed) {
        kyrma::TestAllocator ta;
        {
            ryhqiv::CellMatrix matrix(&ta);
            std::vector<std::vector<Slot>>               cells;    // by row
            std::vector<ryhqiv::CellMatrix::RowRecord *> rows;
            std::vector<ryhqiv::CellMatrix::ColumnRecord *> columns;
            std::mt19937 random(seed);
            const auto   below = [&](std::uint32_t n) {
                return n == 0 ? 0u : std::uint32_t(random() % n);
            };
            Slot next = 1;
            for (int step = 0; step < 120; ++step) {
                const std::uint32_t nr = matrix.rowCount();
                const std::uint32_t nc = matrix.columnCount();
                switch (random() % 8) {
                  case 0: {
                    const std::uint32_t at = below(nr + 1), count = below(4);
                    matrix.insertRows(at, count);
                    cells.insert(cells.begin() + at, count, std::vector<Slot>(nc, 0));
                    rows.insert(rows.begin() + at, count, nullptr);
                    for (std::uint32_t i = at; i < at + count; ++i) {
                        rows[i] = &matrix.row(i);
                    }
                  } break;
                  case 1: {
                    const std::uint32_t at = below(nc + 1), count = below(3);
                    matrix.insertColumns(at, count);
                    for (std::vector<Slot> &row : cells) {
                        row.insert(row.begin() + at, count, 0);
                    }
                    columns.insert(columns.begin() + at, count, nullptr);
                    for (std::uint32_t i = at; i < at + count; ++i) {
                        columns[i] = &matrix.column(i);
                    }
                  } break;
                  case 2: {
                    const std::uint32_t at = below(nr + 1), count = below(nr - at + 1);
                    for (std::uint32_t r = at; r < at + count; ++r) {
                        for (std::uint32_t c = 0; c < nc; ++c) {
                            matrix.slot(r, c) = 0;
                        }
                    }
                    matrix.removeRows(at, count);
                    cells.erase(cells.begin() + at, cells.begin() + at + count);
                    rows.erase(rows.begin() + at, rows.begin() + at + count);
                  } break;
                  case 3: {
                    const std::uint32_t at = below(nc + 1), count = below(nc - at + 1);
                    matrix.removeColumns(at, count);
                    for (std::vector<Slot> &row : cells) {
                        row.erase(row.begin() + at, row.begin() + at + count);
                    }
                    columns.erase(columns.begin() + at, columns.begin() + at + count);
                  } break;
                  case 4: {
                    const std::uint32_t first = below(nr + 1), end = first + below(nr - first + 1);
                    const std::uint32_t middle = first + below(end - first + 1);
                    matrix.rotateRows(first, middle, end);
                    std::rotate(cells.begin() + first, cells.begin() + middle,
                                cells.begin() + end);
                    std::rotate(rows.begin() + first, rows.begin() + middle,
                                rows.begin() + end);
                  } break;
                  case 5: {
                    const std::uint32_t first = below(nc + 1), end = first + below(nc - first + 1);
                    const std::uint32_t middle = first + below(end - first + 1);
                    matrix.rotateColumns(first, middle, end);
                    for (std::vector<Slot> &row : cells) {
                        std::rotate(row.begin() + first, row.begin() + middle,
                                    row.begin() + end);
                    }
                    std::rotate(columns.begin() + first, columns.begin() + middle,
                                columns.begin() + end);
                  } break;
                  default:
                    for (int k = 0; k < 4 && nr && nc; ++k) {
                        const std::uint32_t r = below(nr), c = below(nc);
                        matrix.slot(r, c) = cells[r][c] = next++;
                    }
                    break;
                }
                ASSERT_EQ(matrix.rowCount(), rows.size()) << "seed " << seed;
                ASSERT_EQ(matrix.columnCount(), columns.size()) << "seed " << seed;
                for (std::uint32_t r = 0; r < matrix.rowCount(); ++r) {
                    ASSERT_EQ(&matrix.row(r), rows[r]) << "seed " << seed << " row " << r;
                    ASSERT_EQ(matrix.row(r).index, r) << "seed " << seed;
                    for (std::uint32_t c = 0; c < matrix.columnCount(); ++c) {
                        ASSERT_EQ(matrix.slot(r, c), cells[r][c])
                            << "seed " << seed << " step " << step << " cell " << r
                            << "," << c;
                    }
                }
                for (std::uint32_t c = 0; c < matrix.columnCount(); ++c) {
                    ASSERT_EQ(&matrix.column(c), columns[c]) << "seed " << seed;
                    ASSERT_EQ(matrix.column(c).index, c) << "seed " << seed;
                }
            }
            for (std::uint32_t r = 0; r < matrix.rowCount(); ++r) {
                for (std::uint32_t c = 0; c < matrix.columnCount(); ++c) {
                    matrix.slot(r, c) = 0;
                }
            }
        }
        EXPECT_EQ(ta.numBlocksInUse(), 0) << "seed " << seed;
    }
}


// The hot column (what first reads of a column's cells go through) against
// the matrix itself: a column asked for before each random row or column
// insert, removal or rotation or store made, and asked for again after it
// (and another), gives the record, object, slots and store that the matrix
// then has there, and slots read through it are the matrix's.  Rows stay at
// one at least, so that a made store stays.
TEST(CellMatrix, TheHotColumnIsWhatTheMatrixHasAfterEveryEdit)
{
    for (unsigned seed = 1; seed <= 40; ++seed) {
        kyrma::TestAllocator ta;
        {
            ryhqiv::CellMatrix matrix(&ta);
            matrix.insertRows(0, 1);
            matrix.insertColumns(0, 1);
            std::vector<bool> made(1, false);   // by column: store made
            std::mt19937      random(seed);
            const auto        below = [&](std::uint32_t n) {
                return n == 0 ? 0u : std::uint32_t(random() % n);
            };
            const auto check = [&](std::uint32_t c, int step) {
                const ryhqiv::CellMatrix::HotColumn &hot = matrix.hotColumn(c);
                ASSERT_EQ(hot.index, c) << "seed " << seed << " step " << step;
                ASSERT_EQ(hot.record, &matrix.column(c)) << "seed " << seed << " step " << step;
                ASSERT_EQ(hot.object, matrix.column(c).column.get());
                ASSERT_EQ(hot.slots, &matrix.slot(0, c)) << "seed " << seed << " step " << step;
                ASSERT_EQ(static_cast<void *>(hot.store),
                          made[c] ? static_cast<void *>(matrix.storedPair(0, c)) : nullptr)
                    << "seed " << seed << " step " << step << " column " << c;
                // A slot read through it, and one of another column beside it.
                const std::uint32_t r = below(matrix.rowCount());
                for (std::uint32_t k = 0; k < matrix.columnCount(); ++k) {
                    matrix.slot(r, k) = 4 * (k + 1) + 1;
                }
                for (std::uint32_t k = 0; k < matrix.columnCount(); ++k) {
                    ASSERT_EQ(matrix.readSlot(r, k), 4 * (k + 1) + 1)
                        << "seed " << seed << " step " << step << " column " << k;
                    matrix.slot(r, k) = 0;
                }
            };
            for (int step = 0; step < 150; ++step) {
                const std::uint32_t nr = matrix.rowCount();
                const std::uint32_t nc = matrix.columnCount();
                const std::uint32_t asked = below(nc);
                if (nc > 0) {
                    check(asked, step);
                }
                bool same = true;   // whether column `asked` is still the one asked
                switch (random() % 7) {
                  case 0:
                    matrix.insertRows(below(nr + 1), 1 + below(3));
                    break;
                  case 1: {
                    const std::uint32_t at = below(nc + 1), count = 1 + below(2);
                    matrix.insertColumns(at, count);
                    made.insert(made.begin() + at, count, false);
                    same = asked < at;
                  } break;
                  case 2:
                    if (nr > 1) {
                        const std::uint32_t at = below(nr), count = 1 + below(nr - at - (at == 0));
                        matrix.removeRows(at, std::min(count, nr - 1));
                    }
                    break;
                  case 3:
                    if (nc > 0) {
                        const std::uint32_t at = below(nc), count = 1 + below(nc - at);
                        matrix.removeColumns(at, count);
                        made.erase(made.begin() + at, made.begin() + at + count);
                        same = asked < at;
                    }
                    break;
                  case 4:
                    matrix.rotateRows(0, below(nr + 1), nr);
                    break;
                  case 5: {
                    const std::uint32_t middle = below(nc + 1);
                    matrix.rotateColumns(0, middle, nc);
                    std::rotate(made.begin(), made.begin() + middle, made.end());
                    same = middle == 0 || middle == nc;
                  } break;
                  default:
                    if (nc > 0) {   // a store made
                        const std::uint32_t c = below(nc);
                        matrix.storedPair(0, c);
                        made[c] = true;
                    }
                    break;
                }
                const std::uint32_t columns = matrix.columnCount();
                if (same && asked < columns) {
                    check(asked, step);
                }
                if (columns > 0) {
                    check(below(columns), step);
                }
            }
            for (std::uint32_t r = 0; r < matrix.rowCount(); ++r) {
                for (std::uint32_t c = 0; c < matrix.columnCount(); ++c) {
                    matrix.slot(r, c) = 0;
                }
            }
        }
        EXPECT_EQ(ta.numBlocksInUse(), 0) << "seed " << seed;
    }
}

// A plain column formula's blocks live in the column's value store.  Random
// formulas, writes to the column it reads, row and column changes and
// reads (current and previous values, current datums as a table reads
// them) against a model of the cells' states whose fresh values come from
// a second worksheet, its formula set again before each, in two mixes of
// steps: every value, previous value, slot tag and stale notice agrees.
TEST(Worksheet, StoredBlocksFollowEveryEditLikeAModel)
{
    enum State { e_NONE, e_UP, e_STALE };
    struct Cell {
        State        state = e_NONE;
        ryhzx::Value current;
        ryhzx::Value previous;
    };
    const auto same = [](const ryhzx::Value &a, const ryhzx::Value &b) {
        return a.kind() == b.kind()
               && ryhqiv::worksheettest::printedValue(a)
                      == ryhqiv::worksheettest::printedValue(b);
    };
    const char *const formulas[] = {"price[row] * 2 + 1", "price[row] - 3",
                                    "price[row] * price[row]", "price[row] / 2"};
    // The steps' kinds by weight: every kind alike, then mostly writes and
    // reads, so that recomputed cells (with previous values) go stale and
    // are given back by a formula set again.
    const std::vector<std::vector<int>> mixes = {
        {0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
        {0, 1, 1, 1, 1, 1, 1, 2, 3, 4, 5, 6, 6, 6, 6, 6, 6, 6, 6, 6}};
    std::mt19937 random(20270101);
    std::mt19937 viaTable(7);   // apart: the steps stay as they were
    for (int round = 0; round < 24; ++round) {
        const std::vector<int> &mix = mixes[round / 12];
        std::uint32_t rows = 1 + random() % 12;
        SheetFixture  fx(rows, 3);
        SheetFixture  fresh(rows, 2);   // price at 0, the formula at 1
        std::uint32_t priceColumn = 0;
        std::uint32_t formulaColumn = 1;
        fx.sheet->setColumnName(0, "price");
        fresh.sheet->setColumnName(0, "price");
        std::vector<Cell> model(rows);
        const char       *formula = formulas[0];
        fx.sheet->setColumnFormula(formulaColumn, formula);
        const auto compute = [&](std::uint32_t r) {
            fresh.sheet->setColumnFormula(1, formula);
            return fresh.value(r, 1);
        };
        for (int step = 0; step < 150; ++step) {
            const std::string where =
                "round " + std::to_string(round) + " step " + std::to_string(step);
            const int op = mix[random() % mix.size()];
            if (op == 0) {   // a formula set again
                formula = formulas[random() % 4];
                fx.sheet->setColumnFormula(formulaColumn, formula);
                model.assign(rows, Cell());
            }
            else if (op == 1 && rows > 0) {   // a write to what the formula reads
                const std::uint32_t r = random() % rows;
                ryhzx::Value        price;
                if (random() % 6 == 0) {
                    price.setText(ryhzx::WorksheetSharedRep::empty());   // an error to hold
                }
                else {
                    price.setNumber(double(int(random() % 7) - 2));
                }
                const ryhzx::Value before = fx.value(r, priceColumn);
                fx.listener.clear();
                fx.sheet->setCellValue(r, priceColumn, price);
                fresh.sheet->setCellValue(r, 0, price);
                const bool changed =
                    !(before.kind() == price.kind() && before == price);
                int notices = 0;
                for (const ChangeRectangle &rectangle : fx.listener.d_all) {
                    notices += rectangle.firstColumn == std::int32_t(formulaColumn)
                               && rectangle.firstRow == std::int32_t(r);
                }
                const bool marked = changed && model[r].state == e_UP;
                EXPECT_EQ(notices, marked ? 1 : 0) << where;
                if (marked) {
                    model[r].state = e_STALE;
                }
            }
            else if (op == 2) {   // rows inserted
                const std::uint32_t at    = random() % (rows + 1);
                const std::uint32_t count = 1 + random() % 3;
                fx.sheet->insertRows(at, count);
                fresh.sheet->insertRows(at, count);
                model.insert(model.begin() + at, count, Cell());
                rows += count;
            }
            else if (op == 3 && rows > 0) {   // rows removed
                const std::uint32_t at    = random() % rows;
                const std::uint32_t count = 1 + random() % std::min(3u, rows - at);
                fx.sheet->removeRows(at, count);
                fresh.sheet->removeRows(at, count);
                model.erase(model.begin() + at, model.begin() + at + count);
                rows -= count;
            }
            else if (op == 4 && rows > 1) {   // rows moved
                const std::uint32_t source      = random() % rows;
                const std::uint32_t count       = 1 + random() % (rows - source);
                const std::uint32_t destination = random() % (rows - count + 1);
                fx.sheet->moveRows(source, destination, count);
                fresh.sheet->moveRows(source, destination, count);
                const auto at = [&](std::uint32_t i) { return model.begin() + i; };
                if (destination < source) {
                    std::rotate(at(destination), at(source), at(source + count));
                }
                else if (destination > source) {
                    std::uint32_t end = destination;
                    if (destination < source + count) {
                        end += count;
                    }
                    std::rotate(at(source), at(source + count), at(end));
                }
            }
            else if (op == 5) {   // a column before both, or one taken away
                if (fx.sheet->columnCount() < 5 && random() % 2 == 0) {
                    fx.sheet->insertColumns(0, 1);
                    ++priceColumn;
                    ++formulaColumn;
                }
                else if (priceColumn > 0) {
                    fx.sheet->removeColumns(0, 1);
                    --priceColumn;
                    --formulaColumn;
                }
                else {   // a column after the formula's to the front, or a new one
                    if (fx.sheet->columnCount() > formulaColumn + 1) {
                        fx.sheet->moveColumns(fx.sheet->columnCount() - 1, 0, 1);
                    }
                    else {
                        fx.sheet->insertColumns(0, 1);
                    }
                    ++priceColumn;
                    ++formulaColumn;
                }
            }
            else if (rows > 0) {   // a read, of the current or the previous value
                const std::uint32_t r        = random() % rows;
                const bool          previous = random() % 3 == 0;
                Cell               &cell     = model[r];
                if (cell.state == e_NONE) {
                    cell.current  = compute(r);
                    cell.previous = ryhzx::Value();
                }
                else if (cell.state == e_STALE) {
                    cell.previous = cell.current;
                    cell.current  = compute(r);
                }
                cell.state = e_UP;
                if (!previous && viaTable() % 2 == 0) {   // as a table reads it
                    kemd::ManagedDatum read, expected;
                    fx.sheet->cellDatum(&read, r, formulaColumn);
                    ryhzx::ValueToDatumUtil::toDatum(cell.current, &expected, false);
                    EXPECT_TRUE(read.datum() == expected.datum()) << where << " row " << r;
                }
                else {
                    const ryhzx::Value read = fx.value(r, formulaColumn, previous);
                    EXPECT_TRUE(same(read, previous ? cell.previous : cell.current))
                        << where << " row " << r << ": "
                        << ryhqiv::worksheettest::printedValue(read);
                }
            }
            ASSERT_EQ(fx.sheet->rowCount(), rows) << where;
            std::set<std::uintptr_t> blocks;
            for (std::uint32_t r = 0; r < rows; ++r) {
                const std::uintptr_t slot = fx.sheet->slot(r, formulaColumn);
                const int expected[] = {0, 2, 3};
                EXPECT_EQ(int(slot & 3), expected[model[r].state]) << where << " row " << r;
                EXPECT_EQ(slot == 0, model[r].state == e_NONE) << where << " row " << r;
                if (slot) {
                    EXPECT_TRUE(blocks.insert(slot & ~std::uintptr_t(3)).second)
                        << where << " row " << r;
                    // The block's values, read without computing.
                    const auto *block = reinterpret_cast<const ryhzx::Value *>(
                        slot & ~std::uintptr_t(3));
                    EXPECT_TRUE(same(block[0], model[r].current)) << where << " row " << r;
                    EXPECT_TRUE(same(block[1], model[r].previous)) << where << " row " << r;
                }
            }
        }
    }
}

TEST(Worksheet, DestructionFreesEverything)
{
    kyrma::TestAllocator ta;
    {
        ryhqiv::Neighborhood runtime(&ta);
        {
            ryhqiv::Worksheet sheet(&runtime, runtime.rootNamespaceId(), 5, 3);
            sheet.setCellText(0, 0, "1");
            sheet.setCellText(1, 0, "A0 + row()");
            sheet.setColumnFormula(1, "@[row] * 2");
            sheet.setColumnFormula(2, "row");
            sheet.setCellText(3, 0, "a long text that is not a formula at all");
            ryhzx::Value text;
            text.setText(ryhzx::string(runtime.createString("hello")));
            sheet.setCellValue(4, 0, text);
            kemd::ManagedDatum out(&ta);
            for (std::uint32_t r = 0; r < 5; ++r) {
                for (std::uint32_t c = 0; c < 3; ++c) {
                    sheet.cellDatum(&out, r, c);
                }
            }
            sheet.removeRows(0, 1);
            sheet.insertColumns(1, 1);
        }
    }
    EXPECT_EQ(ta.numBlocksInUse(), 0);
}

TEST(Worksheet, StoresOfTextsAndNumbersGiveBackWhatTheyHoldAcrossEdits)
{
    // A column formula whose cells are numbers, texts or errors, set again
    // and again among edits that move its store, some of its cells holding
    // values or formulas of their own: every value read is the value of a
    // sheet built afresh (or the cell's own), and nothing stays allocated.
    const char *const formulas[] = {"price[row]", "price[row] * 2", "price[row] + 1"};
    kyrma::TestAllocator ta;
    {
        ryhqiv::Neighborhood runtime(&ta);
        std::mt19937         random(20270102);
        for (int round = 0; round < 16; ++round) {
            std::uint32_t     rows = 1 + random() % 10;
            ryhqiv::Worksheet sheet(&runtime, runtime.rootNamespaceId(), rows, 2);
            ryhqiv::Worksheet fresh(&runtime, runtime.rootNamespaceId(), rows, 2);
            sheet.setColumnName(0, "price");
            fresh.setColumnName(0, "price");
            std::uint32_t priceColumn   = 0;
            std::uint32_t formulaColumn = 1;
            const char   *formula       = formulas[0];
            sheet.setColumnFormula(formulaColumn, formula);
            std::vector<std::optional<ryhzx::Value>> own(rows);   // a cell's own
            for (int step = 0; step < 120; ++step) {
                const std::string where =
                    "round " + std::to_string(round) + " step " + std::to_string(step);
                const int op = int(random() % 9);
                if (op == 0) {
                    formula = formulas[random() % 3];
                    sheet.setColumnFormula(formulaColumn, formula);
                    own.assign(rows, std::nullopt);
                }
                else if (op == 8 && rows > 0) {   // a value or a formula cell of its own
                    const std::uint32_t r = random() % rows;
                    ryhzx::Value        value;
                    if (random() % 2) {
                        sheet.setCellText(r, formulaColumn, "00000000000000000007");
                        value.setNumber(7);
                    }
                    else {
                        // Longer than 255: its bytes an allocation of their own.
                        const std::string text(300, char('a' + random() % 26));
                        value.setText(ryhzx::string(runtime.createString(text.c_str())));
                        sheet.setCellValue(r, formulaColumn, value);
                    }
                    own[r] = value;
                }
                else if (op == 1 && rows > 0) {   // a number, a text or nothing
                    const std::uint32_t r = random() % rows;
                    ryhzx::Value        price;
                    const int           kind = int(random() % 3);
                    if (kind == 0) {
                        price.setNumber(double(random() % 9));
                    }
                    else if (kind == 1) {
                        const std::string text(random() % 2 ? 5 : 300,
                                               char('a' + random() % 26));
                        price.setText(ryhzx::string(runtime.createString(text.c_str())));
                    }
                    sheet.setCellValue(r, priceColumn, price);
                    fresh.setCellValue(r, 0, price);
                }
                else if (op == 2) {
                    const std::uint32_t at    = random() % (rows + 1);
                    const std::uint32_t count = 1 + random() % 2;
                    sheet.insertRows(at, count);
                    fresh.insertRows(at, count);
                    own.insert(own.begin() + at, count, std::nullopt);
                    rows += count;
                }
                else if (op == 3 && rows > 1) {
                    const std::uint32_t at = random() % rows;
                    sheet.removeRows(at, 1);
                    fresh.removeRows(at, 1);
                    own.erase(own.begin() + at);
                    --rows;
                }
                else if (op == 4) {   // columns before the two: the stores move
                    const int change = int(random() % 3);
                    if (change == 0 && sheet.columnCount() < 5) {
                        sheet.insertColumns(0, 1);
                        ++priceColumn;
                        ++formulaColumn;
                    }
                    else if (change == 0) {   // one after the two
                        sheet.insertColumns(formulaColumn + 1, 1);
                    }
                    else if (change == 1 && priceColumn > 0) {
                        sheet.removeColumns(0, 1);
                        --priceColumn;
                        --formulaColumn;
                    }
                    else if (priceColumn > 0) {   // the two to the front
                        sheet.moveColumns(priceColumn, 0, 2);
                        priceColumn   = 0;
                        formulaColumn = 1;
                    }
                    else if (sheet.columnCount() > 2) {   // and to the back
                        sheet.moveColumns(0, sheet.columnCount(), 2);
                        priceColumn   = sheet.columnCount() - 2;
                        formulaColumn = priceColumn + 1;
                    }
                }
                else if (rows > 0) {   // a read, the cell computed if it was not
                    const std::uint32_t r = random() % rows;
                    fresh.setColumnFormula(1, formula);
                    const ryhzx::Value expected =
                        own[r] ? *own[r] : fresh.cellValue(nullptr, r, 1, false);
                    kemd::ManagedDatum read(&ta), wanted(&ta);
                    sheet.cellDatum(&read, r, formulaColumn);
                    ryhzx::ValueToDatumUtil::toDatum(expected, &wanted, false);
                    EXPECT_TRUE(read.datum() == wanted.datum()) << where << " row " << r;
                    const ryhzx::Value current =
                        sheet.cellValue(nullptr, r, formulaColumn, false);
                    EXPECT_EQ(current.kind(), expected.kind()) << where << " row " << r;
                    EXPECT_TRUE(current == expected || current.isError())
                        << where << " row " << r;
                }
            }
        }
    }
    EXPECT_EQ(ta.numBlocksInUse(), 0);
}

}  // namespace

namespace {

kivl_LoggerManagerConfiguration passEverythingToTheLog()
{
    kivl_LoggerManagerConfiguration c;
    c.setDefaultThresholdLevels(0, 255, 0, 0);
    return c;
}

TEST(WorksheetLog, FailuresAreDebugRecordsInTheirCategories)
{
    kivl_TestObserver  observer;
    kivl_LoggerManager manager(&observer, passEverythingToTheLog());
    SheetFixture       fx(3, 4);
    fx.sheet->setCellText(0, 1, "unknown + 1");
    fx.value(0, 1);
    fx.sheet->setCellText(0, 2, "1 / 0 + 100000000000000");
    fx.value(0, 2);
    fx.sheet->setColumnFormula(3, "alsounknown + row");
    fx.value(0, 3);
    fx.sheet->setColumnFormula(0, "row / 0");
    fx.value(1, 0);

    struct Expected {
        const char *category;
        const char *file;
    };
    const Expected expected[] = {
        {"FormulaCell.CompileExpressionError", "groups/ryv/ryhqiv/ryhqiv_formulacell"},
        {"FormulaCell.EvalError", "groups/ryv/ryhqiv/ryhqiv_formulacell"},
        {"WORKSHEET.CompileExpressionError", "groups/ryv/ryhqiv/ryhqiv_worksheetcolumn"},
        {"WORKSHEET.EvalError", "groups/ryv/ryhqiv/ryhqiv_worksheet"},
    };
    std::vector<kivl_TestObserver::Publication> ours;
    for (const kivl_TestObserver::Publication &p : observer.publications()) {
        for (const Expected &e : expected) {
            if (p.category == e.category) {
                ours.push_back(p);
            }
        }
    }
    ASSERT_GE(ours.size(), 4u);
    for (const Expected &e : expected) {
        const auto found = std::find_if(ours.begin(), ours.end(), [&](const auto &p) {
            return p.category == e.category;
        });
        ASSERT_NE(found, ours.end()) << e.category;
        EXPECT_EQ(found->severity, 160);
        EXPECT_EQ(found->fileName, e.file);
        EXPECT_FALSE(found->message.empty());
    }
    const auto eval = std::find_if(ours.begin(), ours.end(), [](const auto &p) {
        return p.category == "WORKSHEET.EvalError";
    });
    EXPECT_EQ(eval->lineNumber, 886);
}

// The value of every cell of `sheet`, printed, by row.
std::vector<std::string> allValues(ryhqiv::Worksheet &sheet)
{
    std::vector<std::string> values;
    for (std::uint32_t r = 0; r < sheet.rowCount(); ++r) {
        for (std::uint32_t c = 0; c < sheet.columnCount(); ++c) {
            values.push_back(ryhqiv::worksheettest::printedValue(
                sheet.cellValue(nullptr, r, c, false)));
        }
    }
    return values;
}

// Edit `step` of a sheet of 8 rows and 4 columns: numbers in A, a column
// formula in B, formula cells in C and D reading A, B and each other,
// long texts that own their memory, errors that keep their arguments.
void editSheet(ryhqiv::Worksheet &sheet, int step)
{
    static const std::string k_LONG(300, 'x');
    switch (step) {
      case 0:
        for (std::uint32_t r = 0; r < 8; ++r) {
            const std::string n = std::to_string(r);
            sheet.setCellText(r, 0, std::to_string(r + 1).c_str());
            sheet.setCellText(r, 2, ("A" + n + " + row() * 3").c_str());
            sheet.setCellText(r, 3, ("C" + n + " * 2 + A0").c_str());
        }
        sheet.setColumnFormula(1, "@[row] * 2");
        break;
      case 1:
        sheet.setCellText(5, 2, ("len(\"" + k_LONG + "\") + A5").c_str());
        break;
      case 2:
        sheet.setColumnFormula(1, "@[row] / 0");
        break;
      case 3:
        sheet.setCellText(0, 0, ("\"" + k_LONG + "\"").c_str());
        break;
      case 4:
        sheet.setCellText(2, 3, "D1 + C2");
        break;
      case 5:
        sheet.clearCell(4, 2);
        break;
      case 6:
        sheet.setColumnFormula(1, "@[row] + A0");
        break;
      case 7:
        sheet.setColumnFormula(1, "@[row] + A1");
        break;
      case 8:
        sheet.setCellText(1, 0, ("\"" + k_LONG + "\"").c_str());
        break;
      case 9:
        sheet.setColumnFormula(1, "@[row] * 3");
        break;
    }
}

// The reads of every cell after an edit, whose allocations fail from the
// k-th on, for every k until they get through (compilations, connections
// to columns and cells, evaluations, values that own memory): the sheet
// then reads as one that made its edits without a failure, and so it does
// after the edits that follow; nothing is lost or freed twice.  A cell
// whose computation threw is computed again at its next read.
TEST(Worksheet, AReadWhoseAllocationFailsLeavesEveryValueAsASheetWithout)
{
    const int            k_STEPS = 10;
    kyrma::TestAllocator ta;
    for (int failing = 0; failing < k_STEPS; ++failing) {
        bool through = false;
        for (int limit = 0; !through; ++limit) {
            {
                ryhqiv::Neighborhood runtime(&ta);
                ryhqiv::Worksheet    sheet(&runtime, runtime.rootNamespaceId(), 8, 4);
                ryhqiv::Worksheet    plain(&runtime, runtime.rootNamespaceId(), 8, 4);
                for (int step = 0; step < failing; ++step) {
                    editSheet(sheet, step);
                    allValues(sheet);
                }
                editSheet(sheet, failing);
                ta.setAllocationLimit(limit);
                try {
                    allValues(sheet);
                    through = true;
                }
                catch (const std::bad_alloc &) {
                }
                ta.setAllocationLimit(-1);
                for (int step = 0; step <= failing; ++step) {
                    editSheet(plain, step);
                }
                // Half the time the next edit comes first: a column formula
                // set again gives back blocks whose evaluation threw.
                if (limit % 2 == 0) {
                    ASSERT_EQ(allValues(plain), allValues(sheet)) << failing << " " << limit;
                }
                for (int step = failing + 1; step < k_STEPS; ++step) {
                    editSheet(sheet, step);
                    editSheet(plain, step);
                }
                ASSERT_EQ(allValues(plain), allValues(sheet)) << failing << " " << limit;
            }
            ASSERT_EQ(0, ta.numBlocksInUse()) << failing << " " << limit;
            ASSERT_EQ(0, ta.numMismatches()) << failing << " " << limit;
        }
    }
}


// Makes `fresh` (as large as `sheet`, empty) hold what `sheet` holds: its
// column formulas, its static values and its formula cells' texts.
void rebuildSheet(ryhqiv::Worksheet *fresh, ryhqiv::Worksheet &sheet)
{
    for (std::uint32_t c = 0; c < sheet.columnCount(); ++c) {
        const std::string &formula = sheet.worksheetColumn(c)->formulaText();
        if (!formula.empty()) {
            fresh->setColumnFormula(c, formula.c_str());
        }
    }
    for (std::uint32_t r = 0; r < sheet.rowCount(); ++r) {
        for (std::uint32_t c = 0; c < sheet.columnCount(); ++c) {
            const ryhqiv::Worksheet::Slot slot = sheet.slot(r, c);
            if (slot && (slot & 3) == 1) {
                fresh->setCellValue(r, c, sheet.storedCellValue(r, c));
            }
            else if (slot && (slot & 3) == 0) {
                std::string text;
                sheet.cellText(&text, r, c);
                fresh->setCellText(r, c, text.c_str());
            }
        }
    }
}

// An edit whose allocations fail from the k-th on, for every k until it
// gets through (the cell's value or formula made, its readers told): the
// sheet then reads as one built anew from what it holds, and so it does
// after the edits that follow, made on both; nothing is lost or freed
// twice.  A reader left untold by the failure stayed stale for good.
TEST(Worksheet, AnEditWhoseAllocationFailsLeavesEveryValueAsASheetBuiltAnew)
{
    const int            k_STEPS = 10;
    kyrma::TestAllocator ta;
    for (int failing = 0; failing < k_STEPS; ++failing) {
        bool through = false;
        for (int limit = 0; !through; ++limit) {
            {
                ryhqiv::Neighborhood runtime(&ta);
                ryhqiv::Worksheet    sheet(&runtime, runtime.rootNamespaceId(), 8, 4);
                for (int step = 0; step < failing; ++step) {
                    editSheet(sheet, step);
                    allValues(sheet);
                }
                ta.setAllocationLimit(limit);
                try {
                    editSheet(sheet, failing);
                    through = true;
                }
                catch (const std::bad_alloc &) {
                }
                ta.setAllocationLimit(-1);
                ryhqiv::Worksheet fresh(&runtime, runtime.rootNamespaceId(), 8, 4);
                rebuildSheet(&fresh, sheet);
                ASSERT_EQ(allValues(fresh), allValues(sheet)) << failing << " " << limit;
                for (int step = failing + 1; step < k_STEPS; ++step) {
                    editSheet(sheet, step);
                    editSheet(fresh, step);
                }
                ASSERT_EQ(allValues(fresh), allValues(sheet)) << failing << " " << limit;
            }
            ASSERT_EQ(0, ta.numBlocksInUse()) << failing << " " << limit;
            ASSERT_EQ(0, ta.numMismatches()) << failing << " " << limit;
        }
    }
}

// The owner of a sheet whose telling throws at its `throwAt`-th call (from
// 1; 0: never), after it recorded what it was told.
class ThrowingListener : public ryhqiv::Worksheet_Listener {
  public:
    void worksheetChanged(ryhqiv::Worksheet             *,
                          const ryhqiv::ChangeRectangle *rectangles,
                          std::size_t                    count) override
    {
        told.insert(told.end(), rectangles, rectangles + count);
        if (++calls == throwAt) {
            throw std::runtime_error("listener");
        }
    }

    int                                  calls   = 0;
    int                                  throwAt = 0;
    std::vector<ryhqiv::ChangeRectangle> told;
};

// A sheet of 8 rows and 5 columns: numbers in the first column, a column
// formula reading them in A, formula cells in B reading A's cells, in C
// reading B's and one of A's, in D reading C's and each other; every cell
// read.
void setUpToldSheet(ryhqiv::Worksheet &sheet)
{
    for (std::uint32_t r = 0; r < 8; ++r) {
        const std::string n = std::to_string(r);
        sheet.setCellText(r, 0, std::to_string(r + 2).c_str());
        sheet.setCellText(r, 2, ("A" + n + " + row() * 3").c_str());
        sheet.setCellText(r, 3, ("B" + n + " * 2 + A0").c_str());
        sheet.setCellText(r, 4, ("C" + n + " + C0").c_str());
    }
    sheet.setColumnFormula(1, "@[row] * 2");
    sheet.setCellText(6, 3, "B2 + B3 + A2");
    sheet.setCellText(7, 4, "D6 * 2 + D0");
    allValues(sheet);
}

// Edit `step` (below 9) of a sheet set up by `setUpToldSheet`: numbers
// written in place, one written twice, a shared constant, formula cells
// and the column formula set again.
void editToldSheet(ryhqiv::Worksheet &sheet, int step)
{
    switch (step) {
      case 0: sheet.setCellText(3, 0, "40"); break;
      case 1: sheet.setCellText(3, 0, "40"); break;
      case 2: sheet.setCellText(0, 0, "7"); break;
      case 3: sheet.setCellText(2, 0, "1"); break;
      case 4: sheet.setCellText(2, 2, "A2 * 10 + C0"); break;
      case 5: sheet.setCellText(0, 0, "8"); break;
      case 6: sheet.setColumnFormula(1, "@[row] + 1"); break;
      case 7: sheet.setCellText(1, 0, "-3"); break;
      case 8: sheet.clearCell(0, 0); break;
    }
}

// An owner whose telling of a change throws, at its k-th call for every
// k: the exception reaches the edit's caller, and every reader of the
// change is marked all the same, so that the sheet reads as one whose
// owner never threw, right after the edit or only after the later edits,
// and the owner hears of the same cells in the same order (the call that
// threw included).  Left half told, a reader stayed stale for good: the
// same value written again changes nothing, and a later change finds the
// cell it reads dirty already and stops there.
TEST(Worksheet, AnOwnerThatThrowsLeavesNoReaderOfTheChangeStale)
{
    const int k_EDITS = 9;
    for (const bool readEach : {true, false}) {
        bool through = false;
        for (int k = 1; !through; ++k) {
            ryhqiv::Neighborhood runtime;
            ThrowingListener     owner;
            ThrowingListener     plainOwner;
            ryhqiv::Worksheet    sheet(&runtime, runtime.rootNamespaceId(), 8, 5, &owner);
            ryhqiv::Worksheet    plain(&runtime, runtime.rootNamespaceId(), 8, 5, &plainOwner);
            setUpToldSheet(sheet);
            setUpToldSheet(plain);
            owner.told.clear();
            plainOwner.told.clear();
            owner.throwAt = owner.calls + k;
            int thrown    = 0;
            for (int step = 0; step < k_EDITS; ++step) {
                try {
                    editToldSheet(sheet, step);
                }
                catch (const std::runtime_error &) {
                    ++thrown;
                }
                editToldSheet(plain, step);
                ASSERT_EQ(plainOwner.told, owner.told) << readEach << " " << k << " " << step;
                if (readEach) {
                    ASSERT_EQ(allValues(plain), allValues(sheet))
                        << k << " " << step;
                }
            }
            ASSERT_EQ(allValues(plain), allValues(sheet)) << readEach << " " << k;
            ASSERT_LE(thrown, 1);
            through = thrown == 0;
        }
    }
}


// A source that formulas of a sheet name "x_in".
class NamedSource : public rywqiv::Variable,
                    public ryhqiv::TestArraySource,
                    public ryhqiv::WorksheetResolutionOverride {
  public:
    rywqiv::Variable *resolveName(std::uint32_t, std::string_view name) override
    {
        return resolveName(name);
    }
    rywqiv::Variable *resolveColumn(std::uint32_t) override { return nullptr; }
    rywqiv::Variable *resolveName(std::string_view name) override
    {
        return name == "x_in" ? static_cast<rywqiv::Variable *>(this) : nullptr;
    }
};

// The runs of a source's change told together to the one column formula
// that reads it, whose cells are read by formula cells, while the owner
// throws at its k-th call, for every k: every run is marked and passed on
// all the same, so that the sheet reads as one whose owner never threw,
// and the owner hears of the same cells in the same order.
TEST(Worksheet, AnOwnerThatThrowsAmidRunsToldTogetherLeavesNoReaderStale)
{
    const std::uint32_t              k_ROWS = 8;
    const ryhqiv::ArraySourceRows    k_RUNS[] = {{0, 2}, {3, 1}, {5, 3}};
    bool                             through = false;
    for (int k = 1; !through; ++k) {
        ryhqiv::Neighborhood runtime;
        ThrowingListener     owner;
        ThrowingListener     plainOwner;
        NamedSource          source;
        NamedSource          plainSource;
        ryhqiv::Worksheet    sheet(&runtime, runtime.rootNamespaceId(), k_ROWS, 3, &owner);
        ryhqiv::Worksheet    plain(&runtime, runtime.rootNamespaceId(), k_ROWS, 3, &plainOwner);
        int                  thrown = 0;
        for (auto [s, x] : {std::pair{&sheet, &source}, std::pair{&plain, &plainSource}}) {
            s->setResolutionOverride(x);
            x->insert(0, k_ROWS);
            for (std::uint32_t r = 0; r < k_ROWS; ++r) {
                x->setNumber(r, r);
                s->setCellText(r, 2, ("A" + std::to_string(r) + " + 1").c_str());
            }
            s->setColumnFormula(1, "x_in[row] * 2");
            allValues(*s);
        }
        owner.told.clear();
        plainOwner.told.clear();
        owner.throwAt = owner.calls + k;
        for (int round = 1; round <= 3; ++round) {
            std::vector<ryhzx::Value> values(6);
            for (std::size_t i = 0; i < values.size(); ++i) {
                values[i].setNumber(double(round * 10 + i));
            }
            try {
                source.setRuns(k_RUNS, 3, values.data());
            }
            catch (const std::runtime_error &) {
                ++thrown;
            }
            plainSource.setRuns(k_RUNS, 3, values.data());
            ASSERT_EQ(plainOwner.told, owner.told) << k << " " << round;
            ASSERT_EQ(allValues(plain), allValues(sheet)) << k << " " << round;
        }
        ASSERT_LE(thrown, 1);
        through = thrown == 0;
        sheet.setResolutionOverride(nullptr);
        plain.setResolutionOverride(nullptr);
    }
}

// A column formula whose cells the owner lists as they are marked
// (`setChangedCellList`), while every allocation of the list from the k-th
// on fails, for each k until the changes get through: runs told together,
// several rows told at once and a row told alone; the column read by nobody
// else (its cells marked in one sweep) or by formula cells as well (each
// cell marked and passed on in turn).  Every cell of the changes is marked
// all the same, so that the sheet reads as one whose list never failed, and
// so it does after the changes that follow; the list holds the cells it
// could, in their order, and nothing else.  Left unmarked, a cell kept its
// old value for good.
TEST(Worksheet, AChangedCellListThatCannotGrowLeavesNoCellStale)
{
    const std::uint32_t           k_ROWS   = 12;
    const ryhqiv::ArraySourceRows k_RUNS[] = {{0, 2}, {3, 1}, {5, 4}, {10, 1}};
    enum { e_RUNS, e_ROWS, e_ONE, e_EDITS };
    for (const bool read : {false, true})
    for (const std::size_t before : {std::size_t(0), std::size_t(3)}) {
        for (int edit = 0; edit < e_EDITS; ++edit) {
            bool through = false;
            for (int limit = 0; !through; ++limit) {
                SCOPED_TRACE("read " + std::to_string(read) + ", before "
                             + std::to_string(before) + ", edit " + std::to_string(edit)
                             + ", limit " + std::to_string(limit));
                kyrma::TestAllocator            ta;
                ryhqiv::Neighborhood            runtime;
                ThrowingListener                owner;
                ThrowingListener                plainOwner;
                NamedSource                     source;
                NamedSource                     plainSource;
                std::pmr::vector<std::uint64_t> listed(&ta);
                std::pmr::vector<std::uint64_t> plainListed;
                ryhqiv::Worksheet sheet(&runtime, runtime.rootNamespaceId(), k_ROWS, 2, &owner);
                ryhqiv::Worksheet plain(&runtime, runtime.rootNamespaceId(), k_ROWS, 2,
                                        &plainOwner);
                for (auto [s, x] : {std::pair{&sheet, &source}, std::pair{&plain, &plainSource}}) {
                    s->setResolutionOverride(x);
                    x->insert(0, k_ROWS);
                    for (std::uint32_t r = 0; r < k_ROWS; ++r) {
                        x->setNumber(r, r);
                    }
                    s->setColumnFormula(1, "x_in[row] * 2");
                    for (std::uint32_t r = 0; read && r < k_ROWS; r += 2) {
                        s->setCellText(r, 0, ("B" + std::to_string(r + 1) + " + 1").c_str());
                    }
                }
                sheet.setChangedCellList(&listed);
                plain.setChangedCellList(&plainListed);
                int thrown = 0;
                for (int round = 1; round <= 3; ++round) {
                    allValues(sheet);
                    allValues(plain);
                    // Cells listed before, the list's room exactly theirs.
                    listed.assign(before, std::uint64_t(7));
                    listed.shrink_to_fit();
                    plainListed.assign(before, std::uint64_t(7));
                    std::vector<ryhzx::Value> values(8);
                    for (std::size_t i = 0; i < values.size(); ++i) {
                        values[i].setNumber(double(round * 100 + i));
                    }
                    const auto change = [&](NamedSource &x) {
                        switch (edit) {
                          case e_RUNS: x.setRuns(k_RUNS, 4, values.data()); break;
                          case e_ROWS: x.setRuns(k_RUNS + 2, 1, values.data()); break;
                          case e_ONE: x.set(6, values[0]); break;
                        }
                    };
                    ta.setAllocationLimit(round == 1 ? limit : -1);
                    try {
                        change(source);
                    }
                    catch (const std::bad_alloc &) {
                        ++thrown;
                    }
                    ta.setAllocationLimit(-1);
                    change(plainSource);
                    ASSERT_LE(listed.size(), plainListed.size()) << round;
                    ASSERT_TRUE(std::equal(listed.begin(), listed.end(), plainListed.begin()))
                        << round;
                    if (round > 1) {
                        ASSERT_EQ(plainListed, listed) << round;
                    }
                    ASSERT_EQ(allValues(plain), allValues(sheet)) << round;
                }
                ASSERT_EQ(plainOwner.told, owner.told);
                ASSERT_LE(thrown, 1);
                through = thrown == 0;
                sheet.setChangedCellList(nullptr);
                plain.setChangedCellList(nullptr);
                sheet.setResolutionOverride(nullptr);
                plain.setResolutionOverride(nullptr);
            }
        }
    }
}

// A sheet of 6 rows and 5 columns whose formula cells read the row and
// column numbers and the dimensions (the structure's listeners), each
// other, and a column formula; every cell read.
void setUpStructureSheet(ryhqiv::Worksheet &sheet)
{
    for (std::uint32_t r = 0; r < 6; ++r) {
        const std::string n = std::to_string(r);
        sheet.setCellText(r, 0, std::to_string(r + 1).c_str());
        sheet.setCellText(r, 1, ("row() * 10 + rows() + A" + n).c_str());
        sheet.setCellText(r, 2, ("col() * 100 + cols() + B" + n).c_str());
        sheet.setCellText(r, 3, ("C" + n + " + rows() * cols()").c_str());
    }
    sheet.setColumnFormula(4, "A[row] * 2 + rows() + row * 1000");
    allValues(sheet);
}

// Edit `step` (below 7) of a sheet set up by `setUpStructureSheet`.
void editStructureSheet(ryhqiv::Worksheet &sheet, int step)
{
    const std::pair<std::uint32_t, std::uint32_t> two(1, 2);
    switch (step) {
      case 0: sheet.insertRows(2, 1); break;
      case 1: sheet.moveRows(0, 4, 2); break;
      case 2: sheet.removeRowRanges(&two, 1); break;
      case 3: sheet.insertColumns(1, 1); break;
      case 4: sheet.moveColumns(0, 3, 1); break;
      case 5: sheet.removeColumns(1, 1); break;
      case 6: sheet.insertRows(0, 2); break;
    }
}

// The rectangles `told` sorted: the cells reading one row or dimension are
// told in the order of their addresses, which differ from sheet to sheet.
std::vector<std::tuple<int, int, int, int>> inOrder(
                                        const std::vector<ryhqiv::ChangeRectangle> &told)
{
    std::vector<std::tuple<int, int, int, int>> sorted;
    for (const ryhqiv::ChangeRectangle &r : told) {
        sorted.emplace_back(r.firstRow, r.rowCount, r.firstColumn, r.columnCount);
    }
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

// An owner that throws at its k-th call, for every k, while the structure
// changes (rows and columns inserted, moved, removed): the renumbered rows
// and columns and the dimensions tell every reader all the same, so that
// the sheet reads as one whose owner never threw and the owner hears of the
// same cells.  Left untold, a cell reading its row
// number or the dimensions kept the old one until the next such change.
TEST(Worksheet, AnOwnerThatThrowsAmidAStructureChangeLeavesNoReaderStale)
{
    const int k_EDITS = 7;
    bool      through = false;
    for (int k = 1; !through; ++k) {
        ryhqiv::Neighborhood runtime;
        ThrowingListener     owner;
        ThrowingListener     plainOwner;
        ryhqiv::Worksheet    sheet(&runtime, runtime.rootNamespaceId(), 6, 5, &owner);
        ryhqiv::Worksheet    plain(&runtime, runtime.rootNamespaceId(), 6, 5, &plainOwner);
        setUpStructureSheet(sheet);
        setUpStructureSheet(plain);
        owner.told.clear();
        plainOwner.told.clear();
        owner.throwAt = owner.calls + k;
        int thrown    = 0;
        for (int step = 0; step < k_EDITS; ++step) {
            try {
                editStructureSheet(sheet, step);
            }
            catch (const std::runtime_error &) {
                ++thrown;
            }
            editStructureSheet(plain, step);
            ASSERT_EQ(plain.rowCount(), sheet.rowCount()) << k << " " << step;
            ASSERT_EQ(plain.columnCount(), sheet.columnCount()) << k << " " << step;
            ASSERT_EQ(inOrder(plainOwner.told), inOrder(owner.told)) << k << " " << step;
            ASSERT_EQ(allValues(plain), allValues(sheet)) << k << " " << step;
        }
        ASSERT_LE(thrown, 1);
        through = thrown == 0;
    }
}

}  // namespace
