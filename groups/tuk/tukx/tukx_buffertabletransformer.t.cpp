#include <tukx_buffertabletransformer.h>

#include <tukx_columnselecttabletransformer.h>
#include <tukx_filtertabletransformer.h>
#include <tukx_testtableshadow.h>
#include <tukx_uniquetabletransformer.h>

#include <tukf_simplefiltercriterion.h>

#include <tukb_basictable.h>
#include <tukb_indexedtable.h>

#include <tukpi_testtableobserver.h>

#include <tukp_columnid.h>
#include <tukp_columninfo.h>
#include <tukp_columnorvalue.h>
#include <tukp_instrumentabletable.h>
#include <tukp_instrumentor.h>
#include <tukp_tableerror.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kivl_attribute.h>
#include <kivl_attributecontext.h>
#include <kivl_scopedattribute.h>
#include <kyrma_managedptr.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <utility>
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

// A stored table (TABLE) whose one-cell updates, handed up a chain of
// views, are read back through its `visitCellValues` as any visit, not
// through its direct read: the plain path the direct read must match.
template <class TABLE>
class VisitReadTable : public TABLE {
  public:
    VisitReadTable()
    : TABLE(static_cast<kyrma::Allocator *>(nullptr))
    {
        this->enableDirectCellReads(nullptr);
    }
};

// The bottom of a chain: a basic table, whose direct read the buffer
// makes in line, or a keyed one (no key column), whose direct read it
// calls; read back directly or through its visit.
struct Bottom {
    bool keyed;
    bool visited;
};

kyrma::ManagedPtr<tukp::MutableTable> makeBottom(Bottom bottom)
{
    using Managed = kyrma::ManagedPtr<tukp::MutableTable>;
    if (bottom.keyed) {
        return bottom.visited
                   ? Managed(kyrma::ManagedPtrUtil::make<VisitReadTable<tukb::IndexedTable>>(nullptr))
                   : Managed(kyrma::ManagedPtrUtil::make<tukb::IndexedTable>(
                         nullptr, static_cast<kyrma::Allocator *>(nullptr)));
    }
    return bottom.visited ? Managed(kyrma::ManagedPtrUtil::make<VisitReadTable<BasicTable>>(nullptr))
                          : Managed(kyrma::ManagedPtrUtil::make<BasicTable>(nullptr, nullptr));
}

// A base of columns "k", "v" and "w" under a filter (w < 50), a column
// select (w, v, k) and a buffer with smart updates, whose observer logs
// the events: the chain over which a write's one cell goes up view by view
// and the buffer reads it back.
struct ReadBackChain {
    tukp::MutableTable     *base;
    tukp::Table            *filter;
    tukp::Table            *select;
    BufferTableTransformer *buffer;
    std::unique_ptr<BufferTableTransformer> owner;
    std::vector<std::string> log;
    TestTableObserver        top;

    explicit ReadBackChain(Bottom bottom)
    : top("top", &log)
    {
        kyrma::ManagedPtr<tukp::MutableTable> table = makeBottom(bottom);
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
    // a base read back directly (a basic and a keyed table) and into one
    // read back through its visit: the same events, copies and counts
    // after every write.
    static const char *const texts[] = {"a", "a longer text than fits inline"};
    std::mt19937   random(606);
    ReadBackChain  direct(Bottom{false, false});
    ReadBackChain  visited(Bottom{false, true});
    ReadBackChain  keyed(Bottom{true, false});
    ReadBackChain  keyedVisited(Bottom{true, true});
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
        for (ReadBackChain *chain : {&direct, &visited, &keyed, &keyedVisited}) {
            if (transaction) {
                chain->base->beginTransaction();
            }
            chain->base->setValue(row, column, value);
            if (transaction) {
                chain->base->endTransaction();
            }
        }
        const std::pair<const ReadBackChain *, const ReadBackChain *> pairs[] = {
            {&visited, &direct}, {&keyedVisited, &keyed}};
        for (const auto &[plain, chain] : pairs) {
            const std::string where = "step " + std::to_string(step) + " bottom "
                                      + (chain == &direct ? "basic" : "keyed");
            ASSERT_EQ(plain->log, chain->log) << where;
            ASSERT_EQ(plain->counts(), chain->counts()) << where;
            ASSERT_EQ(plain->buffer->numRows(), chain->buffer->numRows()) << where;
            for (int i = 0; i < chain->buffer->numRows(); ++i) {
                for (int j = 0; j < 3; ++j) {
                    ASSERT_EQ(tukx::TestTableShadow::cellText(*plain->buffer, i, j),
                              tukx::TestTableShadow::cellText(*chain->buffer, i, j))
                        << where << " cell " << i << ", " << j;
                }
            }
        }
    }
    // The writes went up the chain cell by cell and changed cells reached
    // the top, on both sides alike.
    EXPECT_GT(direct.base->statistics()->visitCellValuesCount, 500);
    EXPECT_GT(keyed.base->statistics()->visitCellValuesCount, 500);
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
    ReadBackChain chain(Bottom{false, false});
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

// `VIEW` taking nothing from its base: every cell and empty event comes as
// an event, through `processEvent`, as to any observer.
template <class VIEW>
struct EventsOnly : VIEW {
    template <class... ARGS>
    explicit EventsOnly(ARGS &&...args)
    : VIEW(std::forward<ARGS>(args)...)
    {
    }
    bool takeBaseCell(int, int, const tukpi::CellSource &) override { return false; }
    bool takeEmptyEvent() override { return false; }
};

// The log of a chain's observers and instrumentors, each line prefixed by
// the table's name, and what replaces each view's address in the printed
// attribute context.
struct ChainLog {
    std::vector<std::string>                         lines;
    std::vector<std::pair<std::string, std::string>> names;  // printed id, name

    // The thread's attribute context as printed, each view's ObjectId by
    // its name.
    std::string context() const
    {
        std::ostringstream out;
        kivl_AttributeContext::getContext()->print(out, 0, -1);
        std::string text = out.str();
        for (const auto &[id, name] : names) {
            for (std::size_t at = text.find(id); at != std::string::npos;
                 at             = text.find(id, at + name.size())) {
                text.replace(at, id.size(), name);
            }
        }
        return text;
    }
};

// Logs every call as `TestTableObserver` does, and the attribute context
// of every event.
struct ContextRecorder : TestTableObserver {
    ChainLog   *chainLog;
    std::string name;
    ContextRecorder(const std::string &n, ChainLog *log)
    : TestTableObserver(n, &log->lines)
    , chainLog(log)
    , name(n)
    {
    }
    void processEvent(const tukp::Table *table, const tukt::TableEvent &event) override
    {
        chainLog->lines.push_back(name + " in " + chainLog->context());
        TestTableObserver::processEvent(table, event);
    }
};

struct LogInstrumentor : tukp::Instrumentor {
    std::string               name;
    std::vector<std::string> *log = nullptr;
    void beginEvent(const char *operation, const tukt::TableEvent &) override
    {
        log->push_back(name + " begin event " + operation);
    }
    void begin(const char *operation) override { log->push_back(name + " begin " + operation); }
    void end() override { log->push_back(name + " end"); }
};

// base (`Bottom`) -> filter (w < 50) -> column select -> buffer (smart
// updates) -> unique (key k), each view's take of a cell or an empty event
// called in line by the view below (`inLine`), or no view taking any (each
// gets its base's events), with recorders, instrumentors and a meddling
// observer that tests put on and take off any table, and a view over the
// unique view (a filter without criteria, with a recorder of its own) that
// comes and goes.
struct TakenChain {
    static constexpr int k_TABLES    = 5;
    static constexpr int k_RECORDERS = 2;

    ChainLog                        log;
    std::mt19937                    meddling{91};  // the same on both sides
    std::vector<std::unique_ptr<ContextRecorder>> recorders;  // table by table
    std::vector<bool>               attached;
    LogInstrumentor                 instrumentors[k_TABLES];
    bool                            instrumented[k_TABLES] = {};
    std::unique_ptr<tukp::Table>    owner;
    tukp::Table                    *tables[k_TABLES] = {};
    tukp::MutableTable             *base             = nullptr;
    tukx::ColumnSelectTableTransformer *select       = nullptr;
    BufferTableTransformer         *buffer           = nullptr;

    // Calls back into the chain from inside deliveries: a write of the
    // base, a recorder put on or taken off, an instrumentor set or
    // cleared, as the shared random sequence says.
    struct Meddler : tukp::TableObserver {
        TakenChain *chain = nullptr;
        int         table = -1;  // where it observes, -1: nowhere
        int         depth = 0;
        void setEventPending(const tukp::Table *) override {}
        bool isEventPending() const override { return false; }
        void processEvent(const tukp::Table *, const tukt::TableEvent &) override
        {
            if (depth > 0) {
                return;
            }
            ++depth;
            chain->log.lines.push_back("meddler in " + chain->log.context());
            chain->meddle();
            --depth;
        }
    } meddler;

    const bool                      inLine;
    std::unique_ptr<tukp::Table>    top;  // over the unique view, or none
    ContextRecorder                 topRecorder{"T", &log};

    template <class FILTER, class SELECT, class BUFFER, class UNIQUE>
    void build(Bottom bottom)
    {
        kyrma::ManagedPtr<tukp::MutableTable> table = makeBottom(bottom);
        const tukp::ColumnInfo infos[] = {tukp::ColumnInfo("k", tukp::ColumnType::e_INT),
                                          tukp::ColumnInfo("v", tukp::ColumnType::e_INT),
                                          tukp::ColumnInfo("w", tukp::ColumnType::e_INT),
                                          tukp::ColumnInfo("x", tukp::ColumnType::e_INT)};
        table->insertCols(0, infos, 4);
        table->appendRows(8);
        for (int i = 0; i < 8; ++i) {
            for (int j = 0; j < 4; ++j) {
                table->setValue(i, j, Datum::createInteger(j == 2 ? 13 * i % 100 : i % 3));
            }
        }
        base = table.get();
        auto filtered = kyrma::ManagedPtrUtil::make<FILTER>(
            nullptr, nullptr, kyrma::ManagedPtr<tukp::Table>(std::move(table)));
        tukp::ColumnOrValue limit;
        limit.setValue(Datum::createInteger(50));
        const tukx::FilterTableTransformer::CriterionPtr criteria[] = {
            std::make_shared<tukf::SimpleFilterCriterion>(
                tukf::SimpleFilterCriterion::e_LESS_THAN,
                tukp::ColumnOrValue(tukp::ColumnId("w")), limit, true)};
        filtered->setFilterCriterion(
            tukt::Span<tukx::FilterTableTransformer::CriterionPtr>(criteria, 1));
        tables[1]     = filtered.get();
        auto selected = kyrma::ManagedPtrUtil::make<SELECT>(
            nullptr, nullptr, kyrma::ManagedPtr<tukp::Table>(std::move(filtered)));
        select    = selected.get();
        auto copy = kyrma::ManagedPtrUtil::make<BUFFER>(
            nullptr, nullptr, kyrma::ManagedPtr<tukp::Table>(std::move(selected)));
        buffer = copy.get();
        buffer->setSmartUpdates(true);
        owner = std::make_unique<UNIQUE>(0, std::vector<std::string>{"k"}, nullptr,
                                         kyrma::ManagedPtr<tukp::Table>(std::move(copy)));
        tables[0] = base;
        tables[2] = select;
        tables[3] = buffer;
        tables[4] = owner.get();
    }

    explicit TakenChain(bool takesInLine, Bottom bottom = Bottom{false, false})
    : inLine(takesInLine)
    {
        if (inLine) {
            build<tukx::FilterTableTransformer, tukx::ColumnSelectTableTransformer,
                  BufferTableTransformer, tukx::UniqueTableTransformer>(bottom);
        }
        else {
            build<EventsOnly<tukx::FilterTableTransformer>,
                  EventsOnly<tukx::ColumnSelectTableTransformer>,
                  EventsOnly<BufferTableTransformer>,
                  EventsOnly<tukx::UniqueTableTransformer>>(bottom);
        }
        static const char *const names[k_TABLES] = {"B", "F", "C", "S", "U"};
        for (int t = 0; t < k_TABLES; ++t) {
            if (t > 0) {
                const kivl_ScopedAttribute id(
                    "ObjectId", std::int64_t(reinterpret_cast<std::intptr_t>(tables[t])));
                std::ostringstream out;
                id.print(out, 0, -1);
                log.names.emplace_back(out.str(), names[t]);
            }
            for (int r = 0; r < k_RECORDERS; ++r) {
                recorders.push_back(std::make_unique<ContextRecorder>(
                    names[t] + std::to_string(r), &log));
                attached.push_back(false);
            }
            instrumentors[t].name = std::string("I") + names[t];
            instrumentors[t].log  = &log.lines;
        }
        meddler.chain = this;
    }

    ~TakenChain()
    {
        if (top) {
            toggleTop();
        }
        for (std::size_t i = 0; i < recorders.size(); ++i) {
            if (attached[i]) {
                tables[i / k_RECORDERS]->removeObserver(recorders[i].get());
            }
        }
        if (meddler.table >= 0) {
            tables[meddler.table]->removeObserver(&meddler);
        }
    }

    void toggleRecorder(int index)
    {
        tukp::Table *table = tables[index / k_RECORDERS];
        if (attached[index]) {
            table->removeObserver(recorders[index].get());
        }
        else {
            table->appendObserver(recorders[index].get());
        }
        attached[index] = !attached[index];
    }

    // Every recorder, the meddler and every instrumentor off: each view the
    // only observer of the table below it, as in most chains.
    void clearObservers()
    {
        for (std::size_t i = 0; i < recorders.size(); ++i) {
            if (attached[i]) {
                toggleRecorder(int(i));
            }
        }
        moveMeddler(-1);
        for (int t = 0; t < k_TABLES; ++t) {
            if (instrumented[t]) {
                toggleInstrumentor(t);
            }
        }
    }

    void moveMeddler(int table)
    {
        if (meddler.table >= 0) {
            tables[meddler.table]->removeObserver(&meddler);
        }
        meddler.table = table;
        if (table >= 0) {
            tables[table]->appendObserver(&meddler);
        }
    }

    // The view over the unique view made (its recorder on, its ObjectId
    // printed as "T") or destroyed.
    void toggleTop()
    {
        if (top) {
            top->removeObserver(&topRecorder);
            top.reset();
            log.names.pop_back();
            return;
        }
        kyrma::ManagedPtr<tukp::Table> unique(tables[4], nullptr, nullptr);
        if (inLine) {
            top = std::make_unique<tukx::FilterTableTransformer>(nullptr, std::move(unique));
        }
        else {
            top = std::make_unique<EventsOnly<tukx::FilterTableTransformer>>(nullptr,
                                                                             std::move(unique));
        }
        const kivl_ScopedAttribute id("ObjectId",
                                      std::int64_t(reinterpret_cast<std::intptr_t>(top.get())));
        std::ostringstream out;
        id.print(out, 0, -1);
        log.names.emplace_back(out.str(), "T");
        top->appendObserver(&topRecorder);
    }

    void toggleInstrumentor(int table)
    {
        auto      *target = dynamic_cast<tukp::InstrumentableTable *>(tables[table]);
        const bool on     = instrumented[table];
        target->setInstrumentor(on ? nullptr : &instrumentors[table]);
        instrumented[table] = !on;
    }

    void meddle()
    {
        switch (meddling() % 6) {
          case 0:
          case 1:
            base->setValue(int(meddling() % 8), int(meddling() % 4),
                           Datum::createInteger(int(meddling() % 3)));
            break;
          case 2:
            toggleRecorder(int(meddling() % recorders.size()));
            break;
          case 3:
            toggleInstrumentor(int(meddling() % k_TABLES));
            break;
          default:
            break;
        }
    }

    // Every counter but the times of every table, bottom first, the view
    // over the unique view last.
    std::vector<std::int64_t> counts() const
    {
        std::vector<std::int64_t> all;
        std::vector<const tukp::Table *> viewed(tables, tables + k_TABLES);
        if (top) {
            viewed.push_back(top.get());
        }
        for (const tukp::Table *table : viewed) {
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

    // Whether each view has an event pending, bottom first, the view over
    // the unique view last.
    std::vector<bool> pendings() const
    {
        std::vector<bool> all;
        for (int t = 1; t < k_TABLES; ++t) {
            all.push_back(dynamic_cast<const tukp::TableObserver &>(*tables[t]).isEventPending());
        }
        if (top) {
            all.push_back(dynamic_cast<const tukp::TableObserver &>(*top).isEventPending());
        }
        return all;
    }

    // Every cell of every view, row by row, the view over the unique view
    // last.
    std::vector<std::string> cells() const
    {
        std::vector<std::string> all;
        std::vector<const tukp::Table *> viewed(tables, tables + k_TABLES);
        if (top) {
            viewed.push_back(top.get());
        }
        for (const tukp::Table *table : viewed) {
            all.push_back(std::to_string(table->numRows()) + "x"
                          + std::to_string(table->numColumns()));
            for (int i = 0; i < table->numRows(); ++i) {
                for (int j = 0; j < table->numColumns(); ++j) {
                    all.push_back(tukx::TestTableShadow::cellText(*table, i, j));
                }
            }
        }
        return all;
    }
};

TEST(BufferTableTransformerTest, AFilterTwoViewsBelowFetchesOnlyALiveBuffersCopy)
{
    // The filter under a column select is pointed at the copy of the buffer
    // built over the select, and at nothing once that buffer is gone (a
    // later write would read freed memory), nor by a buffer over any other
    // base; writes then go through as before.
    BasicTable *base = nullptr;
    kyrma::ManagedPtr<tukp::Table> owned = Fixture::make(&base, 4);
    tukx::FilterTableTransformer filter(nullptr, kyrma::ManagedPtr<tukp::Table>(owned.get(), nullptr, nullptr));
    tukp::ColumnOrValue limit;
    limit.setValue(Datum::createInteger(30));
    const tukx::FilterTableTransformer::CriterionPtr criteria[] = {
        std::make_shared<tukf::SimpleFilterCriterion>(
            tukf::SimpleFilterCriterion::e_LESS_THAN,
            tukp::ColumnOrValue(tukp::ColumnId("a")), limit, true)};
    filter.setFilterCriterion(tukt::Span<tukx::FilterTableTransformer::CriterionPtr>(criteria, 1));
    tukx::ColumnSelectTableTransformer select(
        nullptr, kyrma::ManagedPtr<tukp::Table>(&filter, nullptr, nullptr));
    EXPECT_EQ(filter.copyAbove(), nullptr);
    {
        BufferTableTransformer overFilter(nullptr, kyrma::ManagedPtr<tukp::Table>(&filter, nullptr, nullptr));
        EXPECT_EQ(filter.copyAbove(), nullptr);
    }
    {
        BufferTableTransformer buffer(nullptr, kyrma::ManagedPtr<tukp::Table>(&select, nullptr, nullptr));
        buffer.setSmartUpdates(true);
        EXPECT_NE(filter.copyAbove(), nullptr);
        base->setValue(1, 1, Datum::createInteger(7));
        EXPECT_EQ(tukx::TestTableShadow::cellText(buffer, 1, 1),
                  tukx::TestTableShadow::cellText(select, 1, 1));
        const tukb::RowStore *first = filter.copyAbove();
        {
            // A second buffer takes the filter over and leaves it pointed
            // at nothing when it goes: the fetch is a hint, not kept up.
            BufferTableTransformer second(nullptr, kyrma::ManagedPtr<tukp::Table>(&select, nullptr, nullptr));
            EXPECT_NE(filter.copyAbove(), first);
            EXPECT_NE(filter.copyAbove(), nullptr);
        }
        EXPECT_EQ(filter.copyAbove(), nullptr);
    }
    EXPECT_EQ(filter.copyAbove(), nullptr);
    base->setValue(2, 1, Datum::createInteger(8));
    EXPECT_EQ(tukx::TestTableShadow::cellText(select, 2, 1), tukx::TestTableShadow::cellText(*base, 2, 1));
}

// The random steps of `CellsTakenInLineUpTheChainDoWhatTheirEventsDo`
// over `bottom`.
void compareTakenChains(Bottom bottom)
{
    using Selection = tukx::ColumnSelectTableTransformer_Selection;
    static const Selection everyColumn[]  = {{"k", ""}, {"v", "value"}, {"w", ""}, {"x", ""}};
    static const Selection twice[]        = {{"k", ""}, {"v", ""}, {"v", "again"}, {"w", ""}};
    static const Selection fewer[]        = {{"w", ""}, {"k", ""}};
    static const std::pair<const Selection *, int> selections[] = {
        {everyColumn, 4}, {twice, 4}, {fewer, 2}, {nullptr, 0}};
    std::mt19937 random(4711);
    TakenChain   inLine(true, bottom);
    TakenChain   byEvents(false, bottom);
    for (int step = 0; step < 6000; ++step) {
        const unsigned what  = random() % 100;
        const int      row   = int(random() % 8);
        const int      col   = int(random() % 4);
        const int      value = col == 2 ? int(random() % 100) : int(random() % 3);
        const int      other = int(random() % 1000000);
        for (TakenChain *chain : {&inLine, &byEvents}) {
            if (what < 62) {
                chain->base->setValue(row, col, Datum::createInteger(value));
            }
            else if (what < 70) {
                chain->base->beginTransaction();
                chain->base->setValue(row, col, Datum::createInteger(value));
                if (other % 2) {
                    chain->base->setValue(other % 8, 1, Datum::createInteger(other % 3));
                }
                chain->base->endTransaction();
            }
            else if (what < 75) {
                chain->toggleRecorder(other % int(chain->recorders.size()));
            }
            else if (what < 77) {
                chain->clearObservers();
            }
            else if (what < 79) {
                chain->moveMeddler(other % (TakenChain::k_TABLES + 1) - 1);
            }
            else if (what < 82) {
                chain->toggleInstrumentor(other % TakenChain::k_TABLES);
            }
            else if (what < 86) {
                const auto &[picked, count] = selections[other % 4];
                chain->select->setSelection(picked, count);
            }
            else if (what < 91) {
                if (other % 4 == 0) {
                    chain->buffer->enableBuffering();
                }
                else {
                    chain->buffer->disableBuffering();
                }
            }
            else if (what < 96) {
                chain->buffer->setSmartUpdates(other % 4 != 0);
            }
            else {
                chain->toggleTop();
            }
        }
        const std::string where = "step " + std::to_string(step);
        ASSERT_EQ(byEvents.log.lines, inLine.log.lines) << where;
        ASSERT_EQ(byEvents.counts(), inLine.counts()) << where;
        ASSERT_EQ(byEvents.pendings(), inLine.pendings()) << where;
        ASSERT_EQ(byEvents.cells(), inLine.cells()) << where;
    }
    // The writes reached every view of the chain.
    EXPECT_GT(inLine.log.lines.size(), 2000u);
    for (int t = 1; t < TakenChain::k_TABLES; ++t) {
        EXPECT_GT(inLine.tables[t]->statistics()->cellUpdatesCount, 200) << "table " << t;
    }
}

TEST(BufferTableTransformerTest, CellsTakenInLineUpTheChainDoWhatTheirEventsDo)
{
    // Random writes, alone and in transactions, through filter, column
    // select, buffer and unique view, each view's takes of cells and empty
    // events called in line by the view below on one side, every hop an
    // event on the other, while recorders come and go on every table,
    // tables are instrumented and not, selections show a column once,
    // twice or not, the buffer buffers or not and compares or not, and an
    // observer calls back into the chain from inside deliveries: the same
    // calls of every observer and instrumentor in the same order with the
    // same attribute context, the same counts, pending flags and cells
    // after every step.  Over a basic table a write of a column the unique
    // view does not key, shown once, under a buffer that compares and does
    // not buffer, is taken by the filter through the whole chain in one
    // routine, and every other write falls back to the takes view by view;
    // the attachments change between writes, so each write finds either.
    // A view over the unique view comes and goes, and the bottom is also a
    // keyed table and a basic one read through its visit: neither is taken
    // in the one routine.
    for (const Bottom bottom : {Bottom{false, false}, Bottom{true, false}, Bottom{false, true}}) {
        SCOPED_TRACE(std::string(bottom.keyed ? "keyed" : "basic")
                     + (bottom.visited ? ", read through its visit" : ""));
        compareTakenChains(bottom);
    }
}

}  // namespace
}  // namespace tukx_buffertabletransformer_t

namespace tukx_buffertabletransformer_t {
namespace {

// An allocator that fails the `k`-th allocation (counting from 0) and,
// with `failFrom`, every one after it; it counts blocks in use through a
// test allocator.
class FailingAllocator : public kyrma::Allocator {
  public:
    void failAt(int k) { d_countdown = k; d_persistent = false; }
    void failFrom(int k) { d_countdown = k; d_persistent = true; }
    void succeed() { d_countdown = -1; }

    void *allocate(size_type size) override
    {
        if (d_countdown == 0) {
            d_countdown = d_persistent ? 0 : -1;
            throw std::bad_alloc();
        }
        if (d_countdown > 0) {
            --d_countdown;
        }
        return d_counted.allocate(size);
    }

    void deallocate(void *address) override { d_counted.deallocate(address); }

    std::int64_t numBlocksInUse() const { return d_counted.numBlocksInUse(); }
    std::int64_t numMismatches() const { return d_counted.numMismatches(); }

  private:
    kyrma::TestAllocator d_counted;
    int                  d_countdown  = -1;
    bool                 d_persistent = false;
};

// A text too long to sit in a datum's word (the copy clones it), kept
// alive for the table's writes of it.
Datum longText(int k)
{
    static std::list<std::string> texts;
    texts.push_back("text number " + std::to_string(k));
    texts.back().resize(200, '.');
    return Datum::createStringRef(texts.back(), nullptr);
}

// Every cell of `table`, printed, and its column names.
Lines printed(const tukp::Table &table)
{
    Lines lines;
    for (int c = 0; c < table.numColumns(); ++c) {
        lines.push_back("column " + std::string(table.columnInfo(c).name));
    }
    for (int r = 0; r < table.numRows(); ++r) {
        std::string line;
        for (int c = 0; c < table.numColumns(); ++c) {
            line += tukx::TestTableShadow::cellText(table, r, c) + " | ";
        }
        lines.push_back(line);
    }
    return lines;
}

// What a buffer view built over `base` now shows.
Lines rebuilt(BasicTable *base)
{
    BufferTableTransformer fresh(nullptr, kyrma::ManagedPtr<tukp::Table>(base, nullptr, nullptr));
    return printed(fresh);
}

// An allocation failure while the view applies a base event (or the
// buffered change at its flush) to its copy reaches the writer, and leaves
// the view in step with its base and its observers in step with the view:
// failing once, the copy is made again at once and the view shows what a
// view built afresh shows; with memory still short, it shows no row until
// the next base event makes the copy again.  A failure while a buffering
// view folds a base event into its change leaves the copy as observers saw
// it, and the flush makes the copy again.  Later events, the removal of
// every row and the view's end then free each block once.  Each edit runs
// on a fresh view whose allocator fails at the k-th allocation, for every k
// up to the first that lets the event through, with smart updates on and
// off and with the edit not buffered, buffered (the flush failing) or
// folded (its folding failing).
TEST(BufferTableTransformerTest, AFailedCopyOfABaseEventMakesTheCopyAgain)
{
    struct Edit {
        const char                       *name;
        std::function<void(BasicTable *)> apply;
        int                               failures = 0;  // over every run
    };
    Edit edits[] = {
        {"one long text", [](BasicTable *b) { b->setValue(2, 1, longText(500)); }},
        {"long texts in one transaction", [](BasicTable *b) {
             b->beginTransaction();
             for (int r = 0; r < 12; ++r) {
                 b->setValue(r, r % 3, longText(100 + r));
             }
             b->endTransaction();
         }},
        {"texts written again and anew", [](BasicTable *b) {
             b->beginTransaction();
             for (int r = 0; r < b->numRows(); r += 2) {
                 b->setValue(r, 0, longText(r));  // an equal text
                 b->setValue(r + 1, 0, longText(700 + r));
             }
             b->endTransaction();
         }},
        {"rows inserted with texts", [](BasicTable *b) {
             b->beginTransaction();
             b->insertRows(tukt::IndexRange{3, 10});
             for (int r = 3; r < 13; ++r) {
                 b->setValue(r, 2, longText(200 + r));
             }
             b->setValue(0, 0, longText(299));
             b->endTransaction();
         }},
        {"rows removed and texts written", [](BasicTable *b) {
             b->beginTransaction();
             b->removeRows(tukt::IndexRange{1, 4});
             for (int r = 0; r < 8; ++r) {
                 b->setValue(r, 1, longText(400 + r));
             }
             b->endTransaction();
         }},
        {"a column inserted with texts", [](BasicTable *b) {
             b->beginTransaction();
             const tukp::ColumnInfo info("x", tukp::ColumnType::e_UNKNOWN);
             b->insertCols(1, &info, 1);
             for (int r = 0; r < b->numRows(); r += 2) {
                 b->setValue(r, 1, longText(600 + r));
             }
             b->endTransaction();
         }},
    };
    int dropped = 0;  // cases left showing no row
    for (const bool persistent : {false, true}) {
      for (const bool smart : {false, true}) {
        for (const int mode : {0, 1, 2}) {
          const bool buffered = mode == 1;
          const bool folded   = mode == 2;
          for (Edit &edit : edits) {
            for (int k = 0;; ++k) {
                const std::string what = std::string(edit.name) + (persistent ? ", from " : ", at ")
                                         + std::to_string(k) + (smart ? ", smart" : "")
                                         + (buffered ? ", buffered" : "")
                                         + (folded ? ", folded" : "");
                ASSERT_LT(k, 5000) << what << ": never got through";
                FailingAllocator allocator;
                bool             threw = false;
                {
                    BasicTable                    *base;
                    kyrma::ManagedPtr<tukp::Table> table = Fixture::make(&base, 20);
                    for (int r = 0; r < 20; ++r) {
                        base->setValue(r, r % 3, longText(r));
                    }
                    BufferTableTransformer view(&allocator, std::move(table));
                    view.setSmartUpdates(smart);
                    tukx::TestTableShadow shadow(&view);
                    view.appendObserver(&shadow);
                    const Lines before = printed(view);
                    if (buffered) {
                        view.enableBuffering();
                        edit.apply(base);
                        ASSERT_EQ(before, printed(view)) << what << ": the view kept its copy";
                    }
                    if (folded) {
                        view.enableBuffering();
                    }
                    if (persistent) {
                        allocator.failFrom(k);
                    }
                    else {
                        allocator.failAt(k);
                    }
                    try {
                        if (buffered) {
                            view.disableBuffering();
                        }
                        else {
                            edit.apply(base);
                        }
                    }
                    catch (const std::bad_alloc &) {
                        threw = true;
                    }
                    allocator.succeed();
                    if (folded) {
                        ASSERT_EQ(before, printed(view)) << what << ": the view kept its copy";
                        ASSERT_EQ("", shadow.failure()) << what;
                        view.disableBuffering();
                        ASSERT_EQ(rebuilt(base), printed(view)) << what << ": the flush";
                        // The mapping serves the next buffering again.
                        view.enableBuffering();
                        base->setValue(3, 2, longText(950));
                        view.disableBuffering();
                    }
                    ASSERT_EQ("", shadow.failure()) << what;
                    if (threw && persistent && view.numRows() == 0) {
                        ++dropped;
                        EXPECT_EQ(0, view.numColumns()) << what;
                    }
                    else {
                        ASSERT_EQ(rebuilt(base), printed(view)) << what;
                    }
                    // Later events find the view in step.
                    base->setValue(0, 0, longText(900));
                    ASSERT_EQ(rebuilt(base), printed(view)) << what;
                    base->beginTransaction();
                    for (int r = 0; r < base->numRows(); r += 3) {
                        base->setValue(r, 2, longText(910 + r));
                    }
                    base->endTransaction();
                    base->insertRows(tukt::IndexRange{0, 2});
                    base->setValue(1, 1, longText(999));
                    ASSERT_EQ(rebuilt(base), printed(view)) << what;
                    ASSERT_EQ("", shadow.failure()) << what;
                    base->removeRows(tukt::IndexRange{0, base->numRows()});
                    ASSERT_EQ("", shadow.failure()) << what;
                    EXPECT_EQ(0, view.numRows()) << what;
                    view.removeObserver(&shadow);
                }
                ASSERT_EQ(0, allocator.numBlocksInUse()) << what;
                ASSERT_EQ(0, allocator.numMismatches()) << what;
                if (!threw) {
                    break;
                }
                ++edit.failures;
            }
          }
        }
      }
    }
    for (const Edit &edit : edits) {
        EXPECT_LT(0, edit.failures) << edit.name << ": never reached the allocator";
    }
    EXPECT_LT(0, dropped) << "no case left the view without rows";
}

}  // namespace
}  // namespace tukx_buffertabletransformer_t
