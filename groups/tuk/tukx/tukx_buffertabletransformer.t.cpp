#include <tukx_buffertabletransformer.h>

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

namespace tukx_buffertabletransformer_t {
namespace {

using kemd::Datum;
using tukb::BasicTable;
using tukpi::TestTableObserver;
using tukx::BufferTableTransformer;
using Lines = std::vector<std::string>;

// A base of columns "a", "b" and "c" and `rows` rows, cell (i, j) = 10 i + j.
struct Fixture {
    BasicTable            *base;
    BufferTableTransformer view;
    std::vector<std::string> log;
    TestTableObserver      first;
    TestTableObserver      second;

    static kyrma::ManagedPtr<tukp::Table> make(BasicTable **raw, int rows)
    {
        kyrma::ManagedPtr<BasicTable> table =
            kyrma::ManagedPtrUtil::make<BasicTable>(nullptr, nullptr);
        const tukp::ColumnInfo infos[] = {
            tukp::ColumnInfo("a", tukp::ColumnType::e_UNKNOWN),
            tukp::ColumnInfo("b", tukp::ColumnType::e_UNKNOWN),
            tukp::ColumnInfo("c", tukp::ColumnType::e_UNKNOWN)};
        table->insertCols(0, infos, 3);
        table->appendRows(rows);
        for (int i = 0; i < rows; ++i) {
            for (int j = 0; j < 3; ++j) {
                table->setValue(i, j, Datum::createInteger(10 * i + j));
            }
        }
        *raw = table.get();
        return kyrma::ManagedPtr<tukp::Table>(std::move(table));
    }

    explicit Fixture(int rows = 3)
    : view(nullptr, make(&base, rows))
    , first("1", &log)
    , second("2", &log)
    {
        view.appendObserver(&first);
        view.appendObserver(&second);
    }
    ~Fixture()
    {
        view.removeObserver(&first);
        view.removeObserver(&second);
    }

    std::string cell(int row, int column) const
    {
        return tukx::TestTableShadow::cellText(view, row, column);
    }
};

TEST(BufferTableTransformerTest, FollowsTheBaseWhileNotBuffering)
{
    Fixture f;
    EXPECT_EQ(3, f.view.numRows());
    EXPECT_EQ(3, f.view.numColumns());
    EXPECT_EQ("b", f.view.columnInfo(1).name);
    EXPECT_EQ(2, f.view.columnIndex("c"));
    EXPECT_EQ(-1, f.view.columnIndex("d"));
    EXPECT_EQ("21", f.cell(2, 1));
    f.base->setValue(2, 1, Datum::createInteger(5));
    EXPECT_EQ("5", f.cell(2, 1));
    EXPECT_EQ((Lines{"1 pending", "2 pending",
                     "1 { version 0 cellUpdates [(2, 1, 1, 1)] }",
                     "2 { version 0 cellUpdates [(2, 1, 1, 1)] }"}),
              f.log)
        << "the view announces its event to its two observers";
    tukp::TableError error;
    EXPECT_EQ(0, f.view.setValueChecked(&error, 0, 0, Datum::createInteger(9)));
    EXPECT_EQ("9", f.cell(0, 0)) << "written through the base";
    EXPECT_EQ(-1, f.view.setValueChecked(&error, 3, 0, Datum::createInteger(9)));
    kemd::ManagedDatum result;
    EXPECT_EQ(-1, f.view.getValueChecked(&result, 0, 3));
    EXPECT_EQ(nullptr, f.view.valuePtrChecked(&result, -1, 0));
}

TEST(BufferTableTransformerTest, BufferingHoldsEverythingBack)
{
    Fixture f;
    f.view.enableBuffering();
    f.view.enableBuffering();
    EXPECT_TRUE(f.view.isBuffering());
    f.base->beginTransaction();  // the base announces to one observer...
    f.base->setValue(1, 1, Datum::createInteger(-1));
    f.base->endTransaction();
    f.base->setValue(0, 2, Datum::createInteger(-2));
    EXPECT_TRUE(f.log.empty()) << "nothing reaches the observers";
    EXPECT_EQ("11", f.cell(1, 1)) << "reads show the old values";
    EXPECT_TRUE(f.view.changesPending());

    tukp::TableError error;
    EXPECT_EQ(-2, f.view.setValueChecked(&error, 1, 2, Datum::createInteger(7)));
    EXPECT_EQ("Unable to set the value at (1, 2) since this BufferView is "
              "buffering!",
              error.message);
    EXPECT_EQ(&f.view, error.table);
    EXPECT_EQ(-2, error.code);
    f.view.setValue(1, 2, Datum::createInteger(7));
    EXPECT_EQ("12", tukx::TestTableShadow::cellText(*f.base, 1, 2))
        << "ignored while buffering";

    f.view.disableBuffering();
    EXPECT_FALSE(f.view.isBuffering()) << "enabled twice, disabled once";
    EXPECT_EQ((Lines{"1 pending", "2 pending",
                     "1 { version 0 cellUpdates [(0, 1, 2, 1) (1, 1, 1, 1)] }",
                     "2 { version 0 cellUpdates [(0, 1, 2, 1) (1, 1, 1, 1)] }"}),
              f.log);
    EXPECT_EQ("-1", f.cell(1, 1));
    EXPECT_EQ("-2", f.cell(0, 2));
    f.view.disableBuffering();
    EXPECT_EQ(4u, f.log.size()) << "a second disable does nothing";
}

TEST(BufferTableTransformerTest, BufferingWithoutBaseEventsEmitsNothing)
{
    Fixture f;
    f.view.enableBuffering();
    f.view.disableBuffering();
    EXPECT_TRUE(f.log.empty());
}

TEST(BufferTableTransformerTest, SmartUpdatesDropUnchangedCells)
{
    struct Case {
        bool        smart;
        const char *event;
    } cases[] = {
        {false, "{ version 0 cellUpdates [(0, 2, 0, 2)] }"},
        {true, "{ version 0 cellUpdates [(1, 1, 1, 1)] }"},
    };
    for (const Case &c : cases) {
        Fixture f;
        f.view.setSmartUpdates(c.smart);
        f.base->beginTransaction();
        f.base->setValue(0, 0, Datum::createInteger(0));   // the same
        f.base->setValue(1, 1, Datum::createInteger(99));  // changed
        f.base->setValue(1, 0, Datum::createInteger(10));  // the same
        f.base->setValue(0, 1, Datum::createInteger(1));   // the same
        f.base->endTransaction();
        ASSERT_EQ(1u, f.first.events().size()) << c.smart;
        EXPECT_EQ(c.event, f.first.events()[0]) << c.smart;
        EXPECT_EQ("99", f.cell(1, 1));

        // Folded while buffering, the same holds at the flush.
        f.view.enableBuffering();
        f.base->setValue(2, 2, Datum::createInteger(22));
        f.base->setValue(2, 0, Datum::createInteger(-7));
        f.view.disableBuffering();
        EXPECT_EQ(c.smart ? "{ version 0 cellUpdates [(2, 1, 0, 1)] }"
                          : "{ version 0 cellUpdates [(2, 1, 0, 1) (2, 1, 2, 1)] }",
                  f.first.events().back())
            << c.smart;
    }
}

TEST(BufferTableTransformerTest, StructureChangesReachTheCopy)
{
    Fixture f;
    const tukp::ColumnInfo d("d", tukp::ColumnType::e_INT);
    f.base->insertCols(1, &d, 1);
    f.base->setValue(0, 1, Datum::createInteger(4));
    f.base->insertRows(tukt::IndexRange{1, 1});
    f.base->setValue(1, 0, Datum::createInteger(8));
    EXPECT_EQ(4, f.view.numColumns());
    EXPECT_EQ("d", f.view.columnInfo(1).name);
    EXPECT_EQ(tukp::ColumnType::e_INT, f.view.columnInfo(1).type);
    EXPECT_EQ("4", f.cell(0, 1));
    EXPECT_EQ("8", f.cell(1, 0));
    EXPECT_EQ("10", f.cell(2, 0));
    f.base->removeCols(tukt::IndexRange{0, 1});
    f.base->removeRows(tukt::IndexRange{0, 1});
    EXPECT_EQ(3, f.view.numColumns());
    EXPECT_EQ("[nil]", f.cell(0, 0));
    EXPECT_EQ("11", f.cell(1, 1));
}

// Base rows and columns moved with orders and triples, following and
// buffering, checked by replaying the view's events.
TEST(BufferTableTransformerTest, BaseMovesInBothEncodingsAreFollowed)
{
    for (int buffering = 0; buffering < 2; ++buffering) {
        for (int smart = 0; smart < 2; ++smart) {
            Fixture               f(5);
            tukx::TestTableShadow shadow(&f.view);
            f.view.appendObserver(&shadow);
            f.view.setSmartUpdates(smart != 0);
            if (buffering) {
                f.view.enableBuffering();
            }
            const std::vector<tukt::IndexRange> rowOrder = {{3, 2}, {0, 1},
                                                            {1, 2}};
            const std::vector<tukt::IndexRange> columnOrder = {{2, 1}, {0, 2}};
            f.base->moveRows(rowOrder);
            f.base->moveCols(columnOrder);
            f.base->setValue(0, 0, Datum::createInteger(-5));
            f.base->moveRows(tukt::IndexMove{0, 3, 2});
            f.base->beginTransaction();
            f.base->moveCols(tukt::IndexMove{0, 2, 1});
            f.base->moveRows(rowOrder);
            f.base->insertRows(tukt::IndexRange{2, 1});
            f.base->setValue(2, 1, Datum::createInteger(-6));
            f.base->endTransaction();
            f.view.disableBuffering();
            EXPECT_EQ(buffering ? 1 : 5, shadow.events());
            EXPECT_EQ("", shadow.failure()) << buffering << smart;
            for (int i = 0; i < f.view.numRows(); ++i) {
                for (int j = 0; j < f.view.numColumns(); ++j) {
                    EXPECT_EQ(tukx::TestTableShadow::cellText(*f.base, i, j),
                              f.cell(i, j));
                }
            }
            f.view.removeObserver(&shadow);
        }
    }
}

TEST(BufferTableTransformerTest, ProcessingCarriesTheObjectIdAttribute)
{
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
    Fixture f;
    Probe   probe;
    probe.view = &f.view;
    f.view.appendObserver(&probe);
    f.base->setValue(0, 0, Datum::createInteger(3));
    EXPECT_TRUE(probe.seen);
    f.view.removeObserver(&probe);
}

}  // namespace
}  // namespace tukx_buffertabletransformer_t
