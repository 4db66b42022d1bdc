/*
 * Drives the view through real edits of a BasicTable and compares what it shows and emits with
 * expected text. The fixture hands the base over to the view but keeps a raw pointer, through
 * which the tests edit the columns while an observer on the view records events. Longer edit
 * sequences are checked against a shadow table, and the attribute test looks at the log context
 * from inside a callback.
 */
#include <tukx_schematabletransformer.h>

#include <tukx_testtableshadow.h>

#include <tukb_basictable.h>

#include <tukpi_testtableobserver.h>

#include <tukp_columninfo.h>
#include <tukp_tableerror.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kivl_attribute.h>
#include <kivl_attributecontext.h>
#include <kyrma_managedptr.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tukx_schematabletransformer_t {
namespace {

using kemd::Datum;
using tukb::BasicTable;
using tukpi::TestTableObserver;
using tukx::SchemaTableTransformer;
using Lines = std::vector<std::string>;

void appendColumn(BasicTable *table, const char *name)
{
    // Inserting at the current column count puts the new column last.
    const tukp::ColumnInfo info(name, tukp::ColumnType::e_INT);
    table->insertCols(table->numColumns(), &info, 1);
}

struct Fixture {
    // Written by make while the view is being constructed, so it has to be declared before the
    // view. The pointer does not own the table and is valid for as long as the view keeps its
    // base.
    BasicTable            *base;
    SchemaTableTransformer view;
    TestTableObserver      observer;

    static kyrma::ManagedPtr<tukp::Table> make(BasicTable                     **raw,
                                               const std::vector<const char *> &names)
    {
        kyrma::ManagedPtr<BasicTable> table =
            kyrma::ManagedPtrUtil::make<BasicTable>(nullptr, nullptr);
        for (const char *name : names) {
            appendColumn(table.get(), name);
        }
        // Gives the base cells of its own, so that a test can write to (0, 0) and see what the
        // view makes of it.
        table->appendRows(2);
        *raw = table.get();
        // Ownership moves out here, which is why the raw pointer is noted first.
        return kyrma::ManagedPtr<tukp::Table>(std::move(table));
    }

    explicit Fixture(const std::vector<const char *> &names)
    : view("column", nullptr, make(&base, names))
    {
        view.appendObserver(&observer);
    }
    // The observer is declared after the view and so destroyed before it; it is taken off while
    // both still exist.
    ~Fixture() { view.removeObserver(&observer); }

    std::string name(int row) const
    {
        kemd::ManagedDatum result;
        view.getValue(&result, row, 0);
        return std::string(result.datum().theString());
    }
};

TEST(SchemaTableTransformerTest, BaseColumnsAreRows)
{
    Fixture f({"a", "b"});
    EXPECT_EQ(2, f.view.numRows());
    EXPECT_EQ(1, f.view.numColumns());
    EXPECT_EQ(tukp::ColumnType::e_STRING, f.view.columnInfo(0).type);
    EXPECT_EQ("column", f.view.columnInfo(7).name) << "whatever the index";
    EXPECT_EQ("b", f.name(1));
    kemd::ManagedDatum buffer;
    EXPECT_EQ("a", std::string(f.view.valuePtr(&buffer, 0, 0)->theString()));
    EXPECT_EQ(0, f.view.columnIndex("column"));
    EXPECT_EQ(-1, f.view.columnIndex("colum"));
    EXPECT_EQ(-1, f.view.columnIndex("a"));

    // Checked reads take column 0 only.
    EXPECT_EQ(-1, f.view.getValueChecked(&buffer, 0, 1));
    // The view has rows 0 and 1, so row 2 is the first one past the end.
    EXPECT_EQ(-1, f.view.getValueChecked(&buffer, 2, 0));
    EXPECT_EQ(nullptr, f.view.valuePtrChecked(&buffer, -1, 0));
    EXPECT_EQ(nullptr, f.view.valuePtrChecked(&buffer, 0, 1));
    EXPECT_EQ(0, f.view.getValueChecked(&buffer, 1, 0));
    EXPECT_EQ("b", std::string(buffer.datum().theString()));
}

TEST(SchemaTableTransformerTest, ColumnChangesBecomeRowChanges)
{
    Fixture f({"a", "b"});
    appendColumn(f.base, "c");
    EXPECT_EQ(3, f.view.numRows());
    EXPECT_EQ("c", f.name(2));
    f.base->removeCols(tukt::IndexRange{0, 1});
    f.base->moveCols(tukt::IndexMove{0, 1, 1});
    // After the delete the columns are b, c, and the first move makes them c, b. This order takes
    // column 1 and then column 0, giving b, c again. Swapping two neighbours back is the same
    // triple, which is why (0, 1, 1) is expected twice.
    const std::vector<tukt::IndexRange> order = {{1, 1}, {0, 1}};
    f.base->moveCols(order);
    EXPECT_EQ((Lines{"{ version 0 rowInserts [(2, 1)] }",
                     "{ version 0 rowDeletes [(0, 1)] }",
                     "{ version 0 rowMoves [(0, 1, 1)] }",
                     "{ version 0 rowMoves [(0, 1, 1)] }"}),
              f.observer.events());
    EXPECT_EQ("b", f.name(0));
    EXPECT_EQ("c", f.name(1));

    // Rows and cells of the base are none of the view's business.
    f.observer.clear();
    // Both edits still reach the observer as events, but as empty ones: no row of the view
    // changed.
    f.base->setValue(0, 0, Datum::createInteger(1));
    f.base->appendRows(3);
    EXPECT_EQ((Lines{"{ version 0 }", "{ version 0 }"}), f.observer.events());
}

TEST(SchemaTableTransformerTest, WritesAreAlwaysRefused)
{
    Fixture f({"a"});
    struct Case {
        int row, column;
        const char *message;
    } cases[] = {
        {0, 0, "Unable to set cell at (0, 0) in this SchemaView since this "
               "table type is always immutable and does not allow setting any "
               "values!"},
        {-1, 5, "Unable to set cell at (-1, 5) in this SchemaView since this "
                "table type is always immutable and does not allow setting any "
                "values!"},
    };
    // The second case lies outside the view on both axes and must be refused in the same way, with
    // its position quoted unchanged.
    for (const Case &c : cases) {
        tukp::TableError error;
        EXPECT_EQ(-2, f.view.setValueChecked(&error, c.row, c.column,
                                             Datum::createInteger(1)));
        EXPECT_EQ(c.message, error.message);
        EXPECT_EQ(&f.view, error.table);
        EXPECT_EQ(-2, error.code);
    }
    f.view.setValue(0, 0, Datum::createInteger(1));
    EXPECT_EQ("a", f.name(0));
    EXPECT_TRUE(f.observer.events().empty());
}

TEST(SchemaTableTransformerTest, ColumnEditsAgainstAShadow)
{
    Fixture               f({"a", "b", "c", "d"});
    tukx::TestTableShadow shadow(&f.view);
    f.view.appendObserver(&shadow);
    const std::vector<tukt::IndexRange> order = {{2, 2}, {1, 1}, {0, 1}};
    f.base->moveCols(order);
    // The three edits inside the transaction are expected to arrive as one event. With one move
    // before and one after, the shadow counts three.
    f.base->beginTransaction();
    appendColumn(f.base, "e");
    f.base->moveCols(tukt::IndexMove{1, 3, 2});
    f.base->removeCols(tukt::IndexRange{0, 1});
    f.base->endTransaction();
    f.base->moveCols(tukt::IndexMove{4, 0, 2});
    EXPECT_EQ(3, shadow.events());
    EXPECT_EQ("", shadow.failure());
    f.view.removeObserver(&shadow);
}

TEST(SchemaTableTransformerTest, ProcessingCarriesTheObjectIdAttribute)
{
    // The attribute is looked up during the callback, since the view sets it for the time it
    // processes a base event. The base class call keeps the usual recording going.
    struct Probe : TestTableObserver {
        const void *view = nullptr;
        bool        seen = false;
        void processEvent(const tukp::Table *table,
                          const tukt::TableEvent &event) override
        {
            seen = kivl_AttributeContext::getContext()->hasAttribute(kivl_Attribute(
                "ObjectId", std::int64_t(reinterpret_cast<std::intptr_t>(view))));
            TestTableObserver::processEvent(table, event);
        }
    };
    Fixture f({"a"});
    Probe   probe;
    // The address must be known before the column is appended, because the lookup compares the
    // attribute's value too.
    probe.view = &f.view;
    f.view.appendObserver(&probe);
    appendColumn(f.base, "b");
    EXPECT_TRUE(probe.seen);
    f.view.removeObserver(&probe);
}

}  // namespace
}  // namespace tukx_schematabletransformer_t
