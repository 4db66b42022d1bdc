#include <tukx_columnselectiontransformer.h>

#include <tukx_testscriptedtable.h>
#include <tukx_testtableshadow.h>

#include <tukpi_testtableobserver.h>

#include <tukp_columninfo.h>
#include <tukp_tableerror.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_managedptr.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tukx_columnselectiontransformer_t {
namespace {

using kemd::Datum;
using tukx::ColumnSelectionTransformer;
using tukx::TestScriptedTable;
using tukx::TestTableShadow;
using Lines = std::vector<std::string>;

// A base of `rows` rows over `columns`, cell (r, c) holding 10 r + c, and
// a selection view over it with a shadow and a recording observer.
struct Fixture {
    TestScriptedTable                          *base;
    std::unique_ptr<ColumnSelectionTransformer> view;
    tukpi::TestTableObserver                    observer;
    std::unique_ptr<TestTableShadow>            shadow;

    Fixture(const std::vector<std::string> &columns,
            int                             rows,
            const std::vector<std::pair<std::string, std::string>> &picks)
    {
        auto table = kyrma::ManagedPtrUtil::make<TestScriptedTable>(nullptr,
                                                                    columns);
        for (int r = 0; r < rows; ++r) {
            std::vector<Datum> values;
            for (std::size_t c = 0; c < columns.size(); ++c) {
                values.push_back(Datum::createInteger(10 * r + int(c)));
            }
            table->appendRow(values);
        }
        base = table.get();
        view = std::make_unique<ColumnSelectionTransformer>(
            kyrma::ManagedPtr<tukp::Table>(std::move(table)));
        for (const auto &pick : picks) {
            view->addColumn(pick.first, pick.second);
        }
        view->appendObserver(&observer);
        shadow = std::make_unique<TestTableShadow>(view.get());
        view->appendObserver(shadow.get());
    }
    ~Fixture() { view->removeObserver(shadow.get()); }

    std::string cell(int row, int column) const
    {
        return TestTableShadow::cellText(*view, row, column);
    }
    std::string base_cell(int row, int column) const
    {
        return TestTableShadow::cellText(*base, row, column);
    }
    Lines take()
    {
        Lines events = observer.events();
        observer.clear();
        return events;
    }
};

TEST(ColumnSelectionTransformerTest, SelectsColumnsByNameInTheGivenOrder)
{
    Fixture f({"a", "b", "c"}, 2, {{"b", "B"}, {"a", "A"}});
    ASSERT_EQ(2, f.view->numColumns());
    EXPECT_EQ(2, f.view->numRows());
    EXPECT_EQ("B", f.view->columnInfo(0).name);
    EXPECT_EQ("A", f.view->columnInfo(1).name);
    EXPECT_EQ(f.base_cell(1, 1), f.cell(1, 0));
    EXPECT_EQ(f.base_cell(1, 0), f.cell(1, 1));
    EXPECT_EQ(0, f.view->columnIndex("B"));
    EXPECT_EQ(1, f.view->columnIndex("A"));
    EXPECT_EQ(-1, f.view->columnIndex("a"));

    // A base update of column a is an update of view column 1; one of c
    // concerns no view column.
    ASSERT_TRUE(f.base->setCells(1, 0, {Datum::createInteger(7)}));
    EXPECT_EQ((Lines{"{ version 0 cellUpdates [(1, 1, 1, 1)] }"}), f.take());
    EXPECT_EQ(f.base_cell(1, 0), f.cell(1, 1));
    ASSERT_TRUE(f.base->setCells(0, 2, {Datum::createInteger(8)}));
    EXPECT_EQ((Lines{"{ version 0 }"}), f.take());
    EXPECT_EQ("", f.shadow->failure());
}

TEST(ColumnSelectionTransformerTest, ColumnShownTwiceGetsBothUpdates)
{
    Fixture f({"a", "b"}, 2, {{"a", "x"}, {"b", "y"}, {"a", "z"}});
    ASSERT_TRUE(f.base->setCells(0, 0, {Datum::createInteger(5)}));
    const Lines events = f.take();
    ASSERT_EQ(1u, events.size());
    EXPECT_NE(std::string::npos, events[0].find("(0, 1, 0, 1)"));
    EXPECT_NE(std::string::npos, events[0].find("(0, 1, 2, 1)"));
    EXPECT_EQ("", f.shadow->failure());
}

TEST(ColumnSelectionTransformerTest, LostColumnReadsNilAndRevivesOnInsert)
{
    Fixture f({"a", "b", "c"}, 3, {{"b", "B"}, {"a", "A"}});
    ASSERT_TRUE(f.base->removeColumns(1, 1));
    EXPECT_EQ((Lines{"{ version 0 cellUpdates [(0, 3, 0, 1)] }"}), f.take());
    EXPECT_TRUE(f.view->entry(0).missing);
    EXPECT_EQ(2, f.view->numColumns());
    for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(TestTableShadow::cellText(*f.view, r, 0), "[nil]") << r;
        EXPECT_EQ(f.base_cell(r, 0), f.cell(r, 1));
    }
    EXPECT_EQ("", f.shadow->failure());

    // A new column named b brings view column 0 back, with all its cells.
    ASSERT_TRUE(f.base->insertColumn(0, "b"));
    EXPECT_EQ((Lines{"{ version 0 cellUpdates [(0, 3, 0, 1)] }"}), f.take());
    EXPECT_FALSE(f.view->entry(0).missing);
    EXPECT_EQ(0, f.view->entry(0).baseColumn());
    EXPECT_EQ(1, f.view->entry(1).baseColumn());
    EXPECT_EQ("", f.shadow->failure());
}

TEST(ColumnSelectionTransformerTest, ColumnChangesThatKeepTheCellsAreQuiet)
{
    Fixture f({"a", "b", "c"}, 2, {{"c", "C"}, {"a", "A"}});
    // Inserting and deleting an unselected column, and moving columns,
    // re-binds by name without an update; the view has no column changes.
    ASSERT_TRUE(f.base->insertColumn(1, "n"));
    ASSERT_TRUE(f.base->moveColumns({3, 0, 1, 2}, 1));
    ASSERT_TRUE(f.base->moveColumns({1, 2, 3, 0}, 0));
    ASSERT_TRUE(f.base->removeColumns(1, 1));
    for (const std::string &event : f.take()) {
        EXPECT_EQ("{ version " + std::string(1, event[10]) + " }", event);
    }
    EXPECT_EQ(f.base->columnIndex("c"), f.view->entry(0).baseColumn());
    EXPECT_EQ(f.base->columnIndex("a"), f.view->entry(1).baseColumn());
    EXPECT_EQ("", f.shadow->failure());
}

TEST(ColumnSelectionTransformerTest, MissingColumnReadsNilAndIgnoresWrites)
{
    Fixture f({"a"}, 2, {{"later", "L"}, {"a", "A"}});
    EXPECT_TRUE(f.view->entry(0).missing);
    EXPECT_EQ("[nil]", f.cell(1, 0));
    kemd::ManagedDatum value;
    EXPECT_EQ(0, f.view->getValueChecked(&value, 1, 0));
    EXPECT_EQ(kemd::Datum::e_NIL, int(value.datum().type()));

    tukp::TableError error;
    EXPECT_EQ(0, f.view->setValueChecked(&error, 0, 0, Datum::createInteger(3)));
    f.view->setValue(0, 0, Datum::createInteger(3));
    EXPECT_EQ("[nil]", f.cell(0, 0));
    EXPECT_TRUE(f.take().empty());

    // A write to a present column goes to the base and comes back.
    EXPECT_EQ(0, f.view->setValueChecked(&error, 1, 1, Datum::createInteger(4)));
    EXPECT_EQ("4", f.base_cell(1, 0));
    EXPECT_EQ((Lines{"{ version 0 cellUpdates [(1, 1, 1, 1)] }"}), f.take());
}

TEST(ColumnSelectionTransformerTest, CheckedCallsRefuseCellsOutsideTheView)
{
    Fixture          f({"a"}, 2, {{"a", "A"}, {"none", "N"}});
    tukp::TableError error;
    kemd::ManagedDatum value;
    const int cases[][2] = {{-1, 0}, {2, 0}, {0, -1}, {0, 2}};
    for (const auto &c : cases) {
        EXPECT_EQ(-1, f.view->setValueChecked(&error, c[0], c[1],
                                              Datum::createInteger(1)));
        EXPECT_EQ(-1, f.view->getValueChecked(&value, c[0], c[1]));
        EXPECT_EQ(nullptr, f.view->valuePtrChecked(&value, c[0], c[1]));
    }
}

TEST(ColumnSelectionTransformerTest, RowChangesPassThroughInTheirEncoding)
{
    Fixture f({"a", "b"}, 3, {{"b", "B"}});
    ASSERT_TRUE(f.base->insertRows(1, {{Datum::createInteger(1),
                                        Datum::createInteger(2)}}));
    EXPECT_EQ((Lines{"{ version 0 rowInserts [(1, 1)] }"}), f.take());
    ASSERT_TRUE(f.base->removeRows(0, 2));
    EXPECT_EQ((Lines{"{ version 0 rowDeletes [(0, 2)] }"}), f.take());
    ASSERT_TRUE(f.base->moveRows({1, 0}, 1));
    const Lines moved = f.take();
    ASSERT_EQ(1u, moved.size());
    EXPECT_EQ(0u, moved[0].find("{ version 1 rowMoveRanges"));
    ASSERT_TRUE(f.base->moveRows({1, 0}, 0));
    EXPECT_EQ(4, f.shadow->events());
    EXPECT_EQ("", f.shadow->failure());
}

}  // namespace
}  // namespace tukx_columnselectiontransformer_t
