#include <tukx_buffertabletransformer.h>

#include <tukx_columnselecttabletransformer.h>
#include <tukx_filtertabletransformer.h>
#include <tukx_testtableshadow.h>

#include <tukf_simplefiltercriterion.h>

#include <tukb_basictable.h>

#include <tukpi_testtableobserver.h>

#include <tukp_columnid.h>
#include <tukp_columninfo.h>
#include <tukp_columnorvalue.h>
#include <tukp_tableerror.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kivl_attribute.h>
#include <kivl_attributecontext.h>
#include <kivl_scopedattribute.h>
#include <kyrma_managedptr.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <sstream>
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

// A basic table whose one-cell updates, handed up a chain of views, are read
// back through its `visitCellValues` as any visit, not through its direct
// read: the plain path the direct read must match.
class VisitReadTable : public BasicTable {
  public:
    VisitReadTable() { enableDirectCellReads(nullptr); }
};

// A base of columns "k", "v" and "w" under a filter (w < 50), a column
// select (w, v, k) and a buffer with smart updates, whose observer logs
// the events: the chain over which a write's one cell goes up view by view
// and the buffer reads it back.
struct ReadBackChain {
    BasicTable             *base;
    tukp::Table            *filter;
    tukp::Table            *select;
    BufferTableTransformer *buffer;
    std::unique_ptr<BufferTableTransformer> owner;
    std::vector<std::string> log;
    TestTableObserver        top;

    explicit ReadBackChain(bool visitRead)
    : top("top", &log)
    {
        kyrma::ManagedPtr<BasicTable> table =
            visitRead ? kyrma::ManagedPtr<BasicTable>(
                            kyrma::ManagedPtrUtil::make<VisitReadTable>(nullptr))
                      : kyrma::ManagedPtrUtil::make<BasicTable>(nullptr, nullptr);
        const tukp::ColumnInfo infos[] = {
            tukp::ColumnInfo("k", tukp::ColumnType::e_UNKNOWN),
            tukp::ColumnInfo("v", tukp::ColumnType::e_UNKNOWN),
            tukp::ColumnInfo("w", tukp::ColumnType::e_UNKNOWN)};
        table->insertCols(0, infos, 3);
        table->appendRows(12);
        for (int i = 0; i < 12; ++i) {
            table->setValue(i, 0, Datum::createInteger(i % 4));
            table->setValue(i, 1, Datum::createInteger(i));
            table->setValue(i, 2, Datum::createInteger(i * 9 % 100));
        }
        base = table.get();
        auto filtered = kyrma::ManagedPtrUtil::make<tukx::FilterTableTransformer>(
            nullptr, nullptr, kyrma::ManagedPtr<tukp::Table>(std::move(table)));
        tukp::ColumnOrValue limit;
        limit.setValue(Datum::createInteger(50));
        const tukx::FilterTableTransformer::CriterionPtr criteria[] = {
            std::make_shared<tukf::SimpleFilterCriterion>(
                tukf::SimpleFilterCriterion::e_LESS_THAN,
                tukp::ColumnOrValue(tukp::ColumnId("w")), limit, true)};
        filtered->setFilterCriterion(
            tukt::Span<tukx::FilterTableTransformer::CriterionPtr>(criteria, 1));
        filter = filtered.get();
        auto selected = kyrma::ManagedPtrUtil::make<tukx::ColumnSelectTableTransformer>(
            nullptr, nullptr, kyrma::ManagedPtr<tukp::Table>(std::move(filtered)));
        const tukx::ColumnSelectTableTransformer_Selection selections[] = {
            {"w", ""}, {"v", "value"}, {"k", ""}};
        selected->setSelection(selections, 3);
        select = selected.get();
        owner  = std::make_unique<BufferTableTransformer>(
            nullptr, kyrma::ManagedPtr<tukp::Table>(std::move(selected)));
        buffer = owner.get();
        buffer->setSmartUpdates(true);
        buffer->appendObserver(&top);
    }
    ~ReadBackChain() { buffer->removeObserver(&top); }

    // Every counter of every table of the chain, bottom first.
    std::vector<std::int64_t> counts() const
    {
        std::vector<std::int64_t> all;
        const tukp::Table *const  tables[] = {base, filter, select, buffer};
        for (const tukp::Table *table : tables) {
            const tukp::TableStatistics &s = *table->statistics();
            all.insert(all.end(),
                       {s.columnDeletesCount, s.columnMovesCount, s.columnInsertsCount,
                        s.rowDeletesCount, s.rowMovesCount, s.rowInsertsCount,
                        s.cellUpdatesCount, s.valuePtrCount, s.getValueCount,
                        s.setValueCount, s.visitCellValuesCount, s.windowsInCount,
                        s.windowsOutCount, s.eventsCount, s.transactionCount});
        }
        return all;
    }
};

TEST(BufferTableTransformerTest, CellsReadBackDirectlyMatchTheirVisitThroughTheBase)
{
    // Random one-cell writes of numbers (often the value already there),
    // texts, nulls and the filtered column, alone and in transactions, into
    // a base read back directly and into one read back through its visit:
    // the same events, copies and counts after every write.
    static const char *const texts[] = {"a", "a longer text than fits inline"};
    std::mt19937   random(606);
    ReadBackChain  direct(false);
    ReadBackChain  visited(true);
    for (int step = 0; step < 3000; ++step) {
        const int row    = int(random() % 12);
        const int column = random() % 5 == 0 ? 2 : int(random() % 2);
        Datum     value;
        switch (random() % 6) {
          case 0: value = Datum::createNull(); break;
          case 1: value = Datum::createStringRef(texts[random() % 2], nullptr); break;
          case 2: value = Datum::createDouble(0.5 * (random() % 4)); break;
          default: value = Datum::createInteger(int(random() % (column == 2 ? 100 : 4)));
        }
        const bool transaction = random() % 8 == 0;
        for (ReadBackChain *chain : {&direct, &visited}) {
            if (transaction) {
                chain->base->beginTransaction();
            }
            chain->base->setValue(row, column, value);
            if (transaction) {
                chain->base->endTransaction();
            }
        }
        const std::string where = "step " + std::to_string(step);
        ASSERT_EQ(visited.log, direct.log) << where;
        ASSERT_EQ(visited.counts(), direct.counts()) << where;
        ASSERT_EQ(visited.buffer->numRows(), direct.buffer->numRows()) << where;
        for (int i = 0; i < direct.buffer->numRows(); ++i) {
            for (int j = 0; j < 3; ++j) {
                ASSERT_EQ(tukx::TestTableShadow::cellText(*visited.buffer, i, j),
                          tukx::TestTableShadow::cellText(*direct.buffer, i, j))
                    << where << " cell " << i << ", " << j;
            }
        }
    }
    // The writes went up the chain cell by cell and changed cells reached
    // the top, on both sides alike.
    EXPECT_GT(direct.base->statistics()->visitCellValuesCount, 500);
    EXPECT_GT(direct.log.size(), 500u);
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

TEST(BufferTableTransformerTest, AnObserverAtTheTopSeesEveryViewsObjectIdInOrder)
{
    // Through filter, column select and buffer, a cell handed up view by
    // view, a transaction's merged event and a row append reach the top
    // observer with the thread's context holding the ObjectId of each view
    // of the chain, the nearest first, as scoped attributes of their
    // addresses print.
    struct Probe : tukp::TableObserver {
        std::vector<std::string> contexts;
        void setEventPending(const tukp::Table *) override {}
        bool isEventPending() const override { return false; }
        void processEvent(const tukp::Table *, const tukt::TableEvent &) override
        {
            std::ostringstream out;
            kivl_AttributeContext::getContext()->print(out, 0, -1);
            contexts.push_back(out.str());
        }
    };
    ReadBackChain chain(false);
    Probe         probe;
    chain.buffer->appendObserver(&probe);
    std::string expected;
    for (const void *view : {static_cast<const void *>(chain.buffer),
                             static_cast<const void *>(chain.select),
                             static_cast<const void *>(chain.filter)}) {
        const kivl_ScopedAttribute id("ObjectId",
                                      std::int64_t(reinterpret_cast<std::intptr_t>(view)));
        std::ostringstream out;
        id.print(out, 0, -1);
        expected += out.str();
    }
    std::ostringstream before;
    kivl_AttributeContext::getContext()->print(before, 0, -1);
    ASSERT_EQ("", before.str());

    chain.base->setValue(1, 1, Datum::createInteger(77));  // row 1 shown (w 9)
    ASSERT_EQ(1u, probe.contexts.size()) << "the cell went up";
    chain.base->beginTransaction();
    chain.base->setValue(2, 1, Datum::createInteger(78));
    chain.base->endTransaction();
    chain.base->appendRows(1);
    ASSERT_EQ(3u, probe.contexts.size());
    for (std::size_t i = 0; i < probe.contexts.size(); ++i) {
        EXPECT_EQ(expected, probe.contexts[i]) << "delivery " << i;
    }
    chain.buffer->removeObserver(&probe);
}

}  // namespace
}  // namespace tukx_buffertabletransformer_t
