/*
 * Drives formula cells through a fixture sheet: cells are set as text, read back, and checked for
 * how often they compute, what they report and what they leave behind when destroyed. Most tests
 * reach into the sheet's slot for the cell object itself, so they can see its state without
 * causing a computation. The last test builds a static cell by hand and reads it through the same
 * calls.
 */
#include <ryhqiv_formulacell.h>

#include <ryhqiv_worksheetcell.h>
#include <ryhqiv_worksheetcolumn.h>
#include <ryhqiv_worksheetrow.h>
#include <ryhqiv_worksheettest.t.h>

#include <kemma_pool.h>

#include <gtest/gtest.h>

#include <new>
#include <string>

namespace {

using ryhqiv::ChangeRectangle;
using ryhqiv::FormulaCell;
using ryhqiv::worksheettest::SheetFixture;

FormulaCell *cellAt(SheetFixture &fx, std::uint32_t row, std::uint32_t column)
{
    // A slot is a cell pointer only when its low two bits are zero. The downcast is unchecked, so
    // the position must hold a formula.
    const std::uintptr_t slot = fx.sheet->slot(row, column);
    EXPECT_EQ(slot & 3, 0u);
    return static_cast<FormulaCell *>(reinterpret_cast<ryhqiv::WorksheetCell *>(slot));
}

TEST(FormulaCell, EvaluatesOnceUntilAnInputChanges)
{
    SheetFixture fx;
    fx.sheet->setCellText(0, 1, "10");
    fx.sheet->setCellText(1, 1, "A0 + 1");
    FormulaCell *cell = cellAt(fx, 1, 1);
    EXPECT_TRUE(cell->isDirty());
    EXPECT_FALSE(cell->isCompiled());
    EXPECT_EQ(cell->value(nullptr, false)->number(), 11);
    EXPECT_FALSE(cell->isDirty());
    EXPECT_EQ(cell->value(nullptr, false)->number(), 11);
    // A second evaluation would have swapped 11 into the previous value.
    EXPECT_TRUE(cell->value(nullptr, true)->isNil());   // still the first

    fx.listener.clear();
    fx.sheet->setCellText(0, 1, "20");
    fx.sheet->setCellText(0, 1, "30");   // the cell is dirty already
    EXPECT_EQ(fx.listener.d_all, (std::vector<ChangeRectangle>{{1, 1, 1, 1}}));
    EXPECT_EQ(cell->storedValue()->number(), 11);   // nothing computed
    // Asking for the previous value computes first: 30 + 1 becomes current and 11 moves back. The
    // input 20 was never read, so no 21 appears.
    EXPECT_EQ(cell->value(nullptr, true)->number(), 11);
    EXPECT_EQ(cell->value(nullptr, false)->number(), 31);
    std::string text;
    cell->text(&text);
    EXPECT_EQ(text, "A0 + 1");
}

TEST(FormulaCell, ACompileErrorIsTheValueAndIsReported)
{
    SheetFixture fx;
    fx.sheet->setCellText(0, 0, "missing(1) + 2");
    FormulaCell *cell = cellAt(fx, 0, 0);
    const ryhzx::Value *v = cell->value(nullptr, false);
    EXPECT_TRUE(v->isError());
    EXPECT_TRUE(cell->isCompiled());   // an evaluator of the error
    EXPECT_EQ(fx.sheet->numUncompiledCells(), 1u);
    fx.sheet->clearCell(0, 0);
    EXPECT_EQ(fx.sheet->numUncompiledCells(), 0u);   // left the books
}

TEST(FormulaCell, RowNumberAndStickyRowSubscript)
{
    SheetFixture fx;
    fx.sheet->setCellText(2, 1, "7");
    fx.sheet->setCellText(2, 2, "A[row()] * 3 + ROW()");
    // 7 * 3 + 2, with A being column 1.
    EXPECT_EQ(fx.number(2, 2), 23);
    EXPECT_EQ(fx.sheet->worksheetRow(2)->numCells(), 1u);
    fx.sheet->insertRows(0, 1);
    // The cell and what it reads moved to row 3 together.
    EXPECT_EQ(fx.number(3, 2), 24);
    fx.sheet->setCellText(3, 1, "8");
    // 8 * 3 + 3: the subscript reads the element at the cell's new row.
    EXPECT_EQ(fx.number(3, 2), 27);
    fx.sheet->clearCell(3, 2);
    EXPECT_EQ(fx.sheet->worksheetRow(3)->numCells(), 0u);
}

TEST(FormulaCell, WeakReferenceIsMadeOnceAndClearedOnDestruction)
{
    SheetFixture fx;
    fx.sheet->setCellText(0, 0, "1 + 1");
    FormulaCell *cell = cellAt(fx, 0, 0);
    auto weak = cell->weakReference();
    EXPECT_EQ(weak, cell->weakReference());
    EXPECT_EQ(weak->get(), static_cast<ryhzx::Global *>(cell));
    // From here on `cell` dangles; only `weak` may be used.
    fx.sheet->setCellText(0, 0, "2 + 2");   // replaces the cell
    EXPECT_EQ(weak->get(), nullptr);
}

TEST(FormulaCell, StaticCellAnswersTheProtocol)
{
    SheetFixture fx;
    kemma::Pool *pool = fx.sheet->staticCellPool();
    // Built in the sheet's pool, so it is ended with `dispose` on that same sheet, not with
    // delete.
    auto *cell        = new (pool->allocate()) ryhqiv::StaticCellWithPrev();
    cell->current().setNumber(5);
    cell->previous().setNumber(4);
    std::string text;
    cell->text(&text);
    EXPECT_EQ(text, ryhqiv::worksheettest::printedValue(cell->current()));
    EXPECT_FALSE(cell->isDirty());
    EXPECT_EQ(cell->value(nullptr, true)->number(), 4);
    EXPECT_EQ(cell->storedValue()->number(), 5);
    cell->dispose(fx.sheet.get());
}

}  // namespace
