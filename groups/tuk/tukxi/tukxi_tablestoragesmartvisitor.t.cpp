#include <tukxi_tablestoragesmartvisitor.h>

#include <tukxi_cellupdateset.h>

#include <tukb_basictable.h>
#include <tukb_rowstore.h>

#include <tukp_cellwindow.h>
#include <tukp_columninfo.h>

#include <kemd_datum.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <memory_resource>
#include <string_view>
#include <vector>

namespace tukxi_tablestoragesmartvisitor_t {
namespace {

using kemd::Datum;
using tukt::CellRange;
typedef tukxi::TableStorageSmartVisitor<tukb::RowStore> Visitor;

std::vector<CellRange> collected(tukxi::CellUpdateSet *cells)
{
    std::pmr::vector<CellRange> out;
    cells->collectUpdates(&out);
    return std::vector<CellRange>(out.begin(), out.end());
}

struct Fixture {
    kyrma::TestAllocator allocator;
    tukb::RowStore       store{&allocator};
    tukxi::CellUpdateSet cells;
    Visitor              visitor{&store, &cells};

    Fixture()
    {
        store.insertColumns(tukt::IndexRange{0, 2});
        store.insertRows(tukt::IndexRange{0, 2});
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
    EXPECT_NE(longText.data(), f.store.cell(1, 1).theString().data())
        << "a clone is stored";
    f.visitor.visit(1, 1, Datum::createInteger(5));
    EXPECT_EQ((std::vector<CellRange>{{1, 1, 1, 1}}), collected(&f.cells))
        << "two visits of one cell, one rectangle";
}

TEST(TableStorageSmartVisitorTest, OwnedValuesAreFreedOrKept)
{
    Fixture           f;
    const std::string longText(40, 'y');
    f.store.set(0, 1, Datum::createStringRef(longText, nullptr));
    const std::int64_t inUse = f.allocator.numBlocksInUse();

    const Datum equal = Datum::copyString(longText, f.visitor.allocator());
    f.visitor.visitOwned(0, 1, equal);
    EXPECT_TRUE(f.visitor.sawEqual());
    EXPECT_EQ(inUse, f.allocator.numBlocksInUse()) << "the equal value freed";
    EXPECT_TRUE(f.cells.isEmpty());

    const Datum other =
        Datum::copyString(std::string(50, 'z'), f.visitor.allocator());
    f.visitor.visitOwned(0, 1, other);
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
    const tukp::CellWindow window{0, 0, 2, 0, 0, 2};
    table.visitCellValues(&f.visitor, tukt::Span<tukp::CellWindow>(&window, 1));
    EXPECT_TRUE(f.visitor.sawEqual());
    EXPECT_EQ((std::vector<CellRange>{{1, 1, 0, 1}}), collected(&f.cells))
        << "null cells equal null cells";
    EXPECT_EQ(Datum::createInteger(9), f.store.cell(1, 0));
}

}  // namespace
}  // namespace tukxi_tablestoragesmartvisitor_t
