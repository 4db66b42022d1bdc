#include <tukpi_tablepartialimp.h>

#include <tukpi_cellsource.h>
#include <tukpi_mutabletablepartialimp.h>
#include <tukpi_tableobserverpartialimp.h>
#include <tukpi_tabletransformerpartialimp.h>
#include <tukpi_testtableobserver.h>

#include <tukp_cellwindow.h>
#include <tukp_columninfo.h>
#include <tukp_instrumentorutil.h>
#include <tukp_tablevaluevisitor.h>
#include <tukp_testinstrumentor.h>

#include <tukt_tableevent.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_managedptr.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace tukpi_tablepartialimp_t {
namespace {

using tukpi::TestTableObserver;
using tukt::CellRange;
using tukt::IndexRange;
using tukt::TableEvent;
using Lines = std::vector<std::string>;

// A table of integer cells over the shared part: each edit changes the
// grid and announces itself, as a stored table does.
class GridTable : public tukpi::TablePartialImp<tukp::Table> {
  public:
    GridTable(int rows, int columns, kyrma::Allocator *allocator = nullptr,
              bool offersCells = true)
    : TablePartialImp<tukp::Table>(allocator)
    , d_columns(columns)
    {
        if (offersCells) {
            enableCellOffers();  // as a storage view does
        }
        for (int r = 0; r < rows; ++r) {
            d_cells.emplace_back(columns);
            for (int c = 0; c < columns; ++c) {
                d_cells[r][c] = kemd::Datum::createInteger(r * 10 + c);
            }
        }
    }

    void insertRow(int position)
    {
        d_cells.insert(d_cells.begin() + position,
                       std::vector<kemd::Datum>(d_columns,
                                                kemd::Datum::createNull()));
        const IndexRange inserted{position, 1};
        TableEvent       event;
        event.rowInserts = tukt::Span<IndexRange>(&inserted, 1);
        emitProcessEvent(event);
    }

    void emit(const TableEvent &event) { emitProcessEvent(event); }

    // The one-cell path of storage views.
    void writeCell(int row, int column) { emitOfferedCellUpdate(row, column); }

    // How `setValue` announces its cell: through an event of its own; the
    // stored tables' way (`announceOwnCellUpdate`); or as they did it from
    // the plain parts, only with observers, folded inside a transaction,
    // else an event of its own.
    enum Route { e_EVENT, e_OWN, e_FOLD_OR_EVENT };
    Route route = e_EVENT;

    using TablePartialImp<tukp::Table>::setMovesVersion;
    using TablePartialImp<tukp::Table>::movesVersion;
    using TablePartialImp<tukp::Table>::isInstrumented;
    using TablePartialImp<tukp::Table>::useGeneralTransactions;

    // How the views this grid hands a cell to read it back: through its
    // `visitCellValues`; through a direct read of the grid counted as that
    // visit; or through a direct read that declines, so that the visit is
    // made after all.
    enum Read { e_VISIT, e_DIRECT, e_DECLINED };
    void setRead(Read read)
    {
        d_read = read;
        enableDirectCellReads(read == e_VISIT ? nullptr : &GridTable::readCell);
    }

    void setValue(int row, int column, const kemd::Datum &value) override
    {
        d_cells[row][column] = value;
        if (route == e_OWN) {
            announceOwnCellUpdate(row, column);
            return;
        }
        if (route == e_FOLD_OR_EVENT && (!hasObservers() || foldCellUpdate(row, column))) {
            return;
        }
        const CellRange cell{row, 1, column, 1};
        TableEvent      event;
        event.cellUpdates = tukt::Span<CellRange>(&cell, 1);
        emitProcessEvent(event);
    }
    int setValueChecked(tukp::TableError *, int, int,
                        const kemd::Datum &) override
    {
        return -1;
    }
    int  numRows() const override { return int(d_cells.size()); }
    int  numColumns() const override { return d_columns; }
    void getValue(kemd::ManagedDatum *, int, int) const override {}
    int  getValueChecked(kemd::ManagedDatum *, int, int) const override
    {
        return -1;
    }
    const kemd::Datum *valuePtr(kemd::ManagedDatum *, int row,
                                int column) const override
    {
        return &d_cells[row][column];
    }
    const kemd::Datum *valuePtrChecked(kemd::ManagedDatum *, int,
                                       int) const override
    {
        return nullptr;
    }
    const tukp::ColumnInfo &columnInfo(int) const override { return d_info; }
    int columnIndex(std::string_view) const override { return -1; }

  private:
    static const kemd::Datum *readCell(const tukp::Table *table, int row, int column)
    {
        const GridTable &grid = static_cast<const GridTable &>(*table);
        if (grid.d_read == e_DECLINED) {
            return nullptr;
        }
        grid.beginCellVisit(1);  // what the one window's visit counts
        return &grid.d_cells[row][column];
    }

    std::vector<std::vector<kemd::Datum>> d_cells;
    int                                   d_columns;
    tukp::ColumnInfo                      d_info;
    Read                                  d_read = e_VISIT;
};

class Recorder : public tukp::TableValueVisitor {
  public:
    std::vector<std::string> visits;
    void visitOwned(int, int, const kemd::Datum &) override {}
    void visit(int row, int column, const kemd::Datum &value) override
    {
        visits.push_back(std::to_string(row) + "," + std::to_string(column)
                         + "=" + std::to_string(value.theInteger()));
    }
    kyrma::Allocator *allocator() const override { return nullptr; }
};

TEST(TablePartialImpTest, WithoutObserversATransactionDeliversNothing)
{
    GridTable         table(3, 2);
    TestTableObserver late;
    table.beginTransaction();
    table.setValue(0, 0, kemd::Datum::createInteger(7));
    table.endTransaction();
    EXPECT_EQ(1, table.statistics()->transactionCount);
    // Nothing of the dropped edit is held for a later transaction.
    table.appendObserver(&late);
    table.beginTransaction();
    table.endTransaction();
    EXPECT_EQ(Lines({"pending", "{ version 0 }"}), late.log());
    EXPECT_EQ(2, table.statistics()->transactionCount);
}

TEST(TablePartialImpTest, AnEmptyTransactionDeliversOneEmptyEvent)
{
    GridTable         table(3, 2);
    TestTableObserver observer;
    table.appendObserver(&observer);
    table.beginTransaction();
    EXPECT_TRUE(observer.isEventPending());
    table.endTransaction();
    EXPECT_EQ(Lines({"pending", "{ version 0 }"}), observer.log());
}

TEST(TablePartialImpTest, NestedTransactionsDeliverOnceAtTheLastEnd)
{
    GridTable         table(3, 2);
    TestTableObserver observer;
    table.appendObserver(&observer);
    table.beginTransaction();
    table.beginTransaction();
    table.setValue(1, 1, kemd::Datum::createInteger(5));
    table.endTransaction();
    EXPECT_TRUE(table.isTransactionActive());
    EXPECT_EQ(Lines({"pending"}), observer.log());
    table.endTransaction();
    EXPECT_FALSE(table.isTransactionActive());
    EXPECT_EQ(Lines({"pending", "{ version 0 cellUpdates [(1, 1, 1, 1)] }"}),
              observer.log());
    EXPECT_EQ(1, table.statistics()->transactionCount);
}

TEST(TablePartialImpTest, MergedCellUpdatesFollowARowInsert)
{
    GridTable         table(4, 3);
    TestTableObserver observer;
    table.appendObserver(&observer);
    table.beginTransaction();
    table.setValue(1, 0, kemd::Datum::createInteger(1));
    table.setValue(2, 2, kemd::Datum::createInteger(2));
    table.insertRow(0);
    table.endTransaction();
    EXPECT_EQ(Lines({"pending", "{ version 0 rowInserts [(0, 1)] cellUpdates "
                                "[(2, 1, 0, 1) (3, 1, 2, 1)] }"}),
              observer.log());
}

TEST(TablePartialImpTest, TheMergedEventUsesTheTablesMovesVersion)
{
    GridTable         table(4, 1);
    TestTableObserver observer;
    table.appendObserver(&observer);
    table.setMovesVersion(1);
    table.beginTransaction();
    const tukt::IndexMove move{0, 3, 1};
    TableEvent            event;
    event.rowMoves = tukt::Span<tukt::IndexMove>(&move, 1);
    table.emit(event);
    table.endTransaction();
    EXPECT_EQ(Lines({"pending",
                     "{ version 1 rowMoveRanges [(3, 1) (0, 3)] }"}),
              observer.log());
}

// Notes each event as printed, with whether its cells are marked a band;
// the first event it gets, it answers with a transaction of its own on
// the table (a write of another cell), which must leave the event the
// observers after it get as it was.
class BandNotingObserver : public tukp::TableObserver {
  public:
    BandNotingObserver(GridTable *table, Lines *log, bool writesBack)
    : d_table_p(table)
    , d_log_p(log)
    , d_writesBack(writesBack)
    {}
    void setEventPending(const tukp::Table *) override {}
    void processEvent(const tukp::Table *, const TableEvent &event) override
    {
        std::ostringstream text;
        text << event << (event.isCellBand() ? " band" : "");
        d_log_p->push_back(text.str());
        if (d_writesBack) {
            d_writesBack = false;
            d_table_p->beginTransaction();
            d_table_p->setValue(0, 0, kemd::Datum::createInteger(-1));
            d_table_p->endTransaction();
        }
    }
    bool isEventPending() const override { return false; }

  private:
    GridTable *d_table_p;
    Lines     *d_log_p;
    bool       d_writesBack;
};

// A transaction of one cell or one rectangle is delivered as the merged
// event of any other: the table's moves version, its cells marked a band;
// so are a cell written twice and cells beside a row insert, which take
// the general way (the latter unmarked).
TEST(TablePartialImpTest, OneRectangleTransactionsDeliverTheMergedEvent)
{
    for (const int version : {0, 1}) {
        const std::string v = "{ version " + std::to_string(version);
        const std::string back = v + " cellUpdates [(0, 1, 0, 1)] } band";
        const struct {
            const char *what;
            void (*edit)(GridTable *);
            std::string event;
        } cases[] = {
            {"one cell", [](GridTable *t) { t->setValue(2, 1, kemd::Datum::createInteger(5)); },
             v + " cellUpdates [(2, 1, 1, 1)] } band"},
            {"one cell twice",
             [](GridTable *t) {
                 t->setValue(2, 1, kemd::Datum::createInteger(5));
                 t->setValue(2, 1, kemd::Datum::createInteger(6));
             },
             v + " cellUpdates [(2, 1, 1, 1)] } band"},
            {"a rectangle",
             [](GridTable *t) {
                 const CellRange cells{1, 2, 0, 2};
                 TableEvent      event;
                 event.cellUpdates = tukt::Span<CellRange>(&cells, 1);
                 t->emit(event);
             },
             v + " cellUpdates [(1, 2, 0, 2)] } band"},
            {"a cell and a row",
             [](GridTable *t) {
                 t->setValue(2, 1, kemd::Datum::createInteger(5));
                 t->insertRow(0);
             },
             v + " rowInserts [(0, 1)] cellUpdates [(3, 1, 1, 1)] }"},
        };
        for (const auto &c : cases) {
            GridTable          table(4, 3);
            Lines              first, second;
            BandNotingObserver writer(&table, &first, true), reader(&table, &second, false);
            table.setMovesVersion(version);
            table.appendObserver(&writer);
            table.appendObserver(&reader);
            table.beginTransaction();
            c.edit(&table);
            table.endTransaction();
            // The reader gets the write back first, delivered during the
            // walk, then the transaction's event as the writer got it.
            EXPECT_EQ(Lines({c.event, back}), first) << c.what << ", version " << version;
            EXPECT_EQ(Lines({back, c.event}), second) << c.what << ", version " << version;
            table.removeObserver(&writer);
            table.removeObserver(&reader);
        }
    }
}

// Notes announcements and events (with the band mark) under its name, and
// may act on its table on some of them: a write inside the transaction it
// is told of, or a transaction of its own in a delivery.
class ShortTransactionObserver : public tukp::TableObserver {
  public:
    ShortTransactionObserver(std::string name, GridTable *table, Lines *log)
    : d_name(std::move(name))
    , d_table_p(table)
    , d_log_p(log)
    {}
    int writesOnPending = 0;  // writes left to make when told
    int writesBack      = 0;  // transactions left to make in deliveries

    void setEventPending(const tukp::Table *) override
    {
        d_log_p->push_back(d_name + " pending");
        if (writesOnPending > 0) {
            --writesOnPending;
            d_table_p->setValue(0, 2, kemd::Datum::createInteger(-2));
        }
    }
    void processEvent(const tukp::Table *, const TableEvent &event) override
    {
        std::ostringstream text;
        text << d_name << " " << event << (event.isCellBand() ? " band" : "");
        d_log_p->push_back(text.str());
        if (writesBack > 0) {
            --writesBack;
            d_table_p->beginTransaction();
            d_table_p->setValue(1, 0, kemd::Datum::createInteger(-1));
            d_table_p->endTransaction();
        }
    }
    bool isEventPending() const override { return false; }

  private:
    std::string d_name;
    GridTable  *d_table_p;
    Lines      *d_log_p;
};

// Short transactions (none to a few edits, most of one cell write, some
// nested) tell the same whichever way a write is announced: as an event of
// its own, which folds into the transaction's mapping at once; as a fold;
// or as the stored tables' own write.  A transaction's first write is held
// apart until something else comes, so random scripts mix it with second
// writes, writes of the same cell, row inserts and rectangles after it,
// observers leaving and joining inside the transaction, writes from inside
// the announcement and transactions from inside the delivery, under both
// moves versions.
TEST(TablePartialImpTest, ShortTransactionsTellTheSameWhicheverWayACellIsAnnounced)
{
    std::mt19937 rng(7741);
    for (int round = 0; round < 400; ++round) {
        const int version = int(rng() % 2);
        struct Side {
            Lines                                                  log;
            GridTable                                              table{5, 3};
            std::vector<std::unique_ptr<ShortTransactionObserver>> pool;
        };
        Side sides[3];
        const GridTable::Route routes[] = {GridTable::e_EVENT, GridTable::e_FOLD_OR_EVENT,
                                           GridTable::e_OWN};
        const int observers = 1 + int(rng() % 3);
        for (int s = 0; s < 3; ++s) {
            sides[s].table.route = routes[s];
            sides[s].table.setMovesVersion(version);
            for (int i = 0; i < observers; ++i) {
                sides[s].pool.push_back(std::make_unique<ShortTransactionObserver>(
                    "o" + std::to_string(i), &sides[s].table, &sides[s].log));
                sides[s].table.appendObserver(sides[s].pool.back().get());
            }
        }
        for (int transaction = 0; transaction < 12; ++transaction) {
            const int  edits  = int(rng() % 4) == 0 ? int(rng() % 4) : 1;
            const bool nested = rng() % 5 == 0;
            const int  acting = int(rng() % 8);
            const bool onPendingToo = rng() % 2 == 0;
            std::vector<std::pair<int, int>> script;  // (kind, value)
            for (int e = 0; e < edits; ++e) {
                script.emplace_back(int(rng() % 10), int(rng() % 1000));
            }
            for (Side &side : sides) {
                GridTable &table = side.table;
                if (acting < observers) {
                    side.pool[std::size_t(acting)]->writesOnPending = onPendingToo;
                    side.pool[std::size_t(acting)]->writesBack      = 1;
                }
                table.beginTransaction();
                for (std::size_t e = 0; e < script.size(); ++e) {
                    const int kind = script[e].first, a = script[e].second;
                    if (nested && e == 1) {
                        table.beginTransaction();
                    }
                    if (kind < 6) {
                        table.setValue(a % table.numRows(), a % 3,
                                       kemd::Datum::createInteger(a));
                    }
                    else if (kind == 6) {
                        table.insertRow(a % (table.numRows() + 1));
                    }
                    else if (kind == 7) {
                        const CellRange cells{a % 3, 2, a % 2, 2};
                        TableEvent      event;
                        event.cellUpdates = tukt::Span<CellRange>(&cells, 1);
                        table.emit(event);
                    }
                    else if (kind == 8) {
                        table.removeObserver(side.pool[std::size_t(a % observers)].get());
                    }
                    else {
                        table.appendObserver(side.pool[std::size_t(a % observers)].get());
                    }
                }
                if (nested && script.size() > 1) {
                    table.endTransaction();
                }
                table.endTransaction();
            }
            ASSERT_EQ(sides[0].log, sides[1].log) << "round " << round << ", " << transaction;
            ASSERT_EQ(sides[0].log, sides[2].log) << "round " << round << ", " << transaction;
        }
        ASSERT_FALSE(sides[0].log.empty()) << "round " << round;
        for (Side &side : sides) {
            for (const auto &o : side.pool) {
                side.table.removeObserver(o.get());
                side.table.removeObserver(o.get());
            }
        }
    }
}

TEST(TablePartialImpTest, AnnouncementsOutsideATransaction)
{
    struct Case {
        int   observers;
        Lines expected;
    };
    const std::string cell = "{ version 0 cellUpdates [(0, 1, 1, 1)] }";
    const Case        cases[] = {
        {1, {"o0 " + cell}},
        {2, {"o0 pending", "o1 pending", "o0 " + cell, "o1 " + cell}},
        {3,
         {"o0 pending", "o1 pending", "o2 pending", "o0 " + cell, "o1 " + cell,
          "o2 " + cell}},
    };
    for (const Case &c : cases) {
        Lines                                           log;
        GridTable                                       table(2, 2);
        std::vector<std::unique_ptr<TestTableObserver>> observers;
        for (int i = 0; i < c.observers; ++i) {
            observers.push_back(std::make_unique<TestTableObserver>(
                "o" + std::to_string(i), &log));
            table.appendObserver(observers.back().get());
        }
        table.setValue(0, 1, kemd::Datum::createInteger(3));
        EXPECT_EQ(c.expected, log) << c.observers << " observers";
        EXPECT_EQ(&table, observers[0]->lastTable());
    }
}

// An observer that says it takes one-cell updates (or not), logs each
// offer and takes it or not.
class TakingObserver : public TestTableObserver {
  public:
    TakingObserver(const std::string &name, Lines *log, bool asks, bool takes)
    : TestTableObserver(name, log), d_name(name), d_log(log), d_takes(takes)
    {
        setTakesCellUpdates(asks);
    }
    bool takeCellUpdate(const tukp::Table *, int row, int column) override
    {
        d_log->push_back(d_name + " offered " + std::to_string(row) + " "
                         + std::to_string(column));
        return d_takes;
    }

  private:
    std::string d_name;
    Lines      *d_log;
    bool        d_takes;
};

// A one-cell update goes to the only observer's offer first, outside a
// transaction and without instrumentation, when that observer says it
// takes them; taken, no event follows; declined, the event is delivered as
// before.  An observer that does not ask, two observers, a transaction or
// an instrumentor make no offer.
TEST(TablePartialImpTest, OneCellUpdatesAreOfferedToTheOnlyObserver)
{
    struct Case {
        const char *what;
        int         observers;
        bool        asks;
        bool        takes;
        bool        inTransaction;
        bool        instrumented;
        Lines       expected;
        bool        offers = true;  // the table enabled its offers
    };
    const std::string cell = "{ version 0 cellUpdates [(0, 1, 1, 1)] }";
    const Case        cases[] = {
        {"taken", 1, true, true, false, false, {"o0 offered 0 1"}},
        {"declined", 1, true, false, false, false, {"o0 offered 0 1", "o0 " + cell}},
        {"not asked", 1, false, true, false, false, {"o0 " + cell}},
        {"two observers", 2, true, true, false, false,
         {"o0 pending", "o1 pending", "o0 " + cell, "o1 " + cell}},
        {"in a transaction", 1, true, true, true, false, {"o0 pending", "o0 " + cell}},
        {"instrumented", 1, true, true, false, true, {"o0 " + cell}},
        {"a table that does not offer", 1, true, true, false, false, {"o0 " + cell}, false},
    };
    for (const Case &c : cases) {
        Lines                                        log;
        GridTable                                    table(2, 2, nullptr, c.offers);
        tukp::TestInstrumentor                       instrumentor;
        std::vector<std::unique_ptr<TakingObserver>> observers;
        for (int i = 0; i < c.observers; ++i) {
            observers.push_back(std::make_unique<TakingObserver>(
                "o" + std::to_string(i), &log, c.asks, c.takes));
            table.appendObserver(observers.back().get());
        }
        if (c.instrumented) {
            table.setInstrumentor(&instrumentor);
        }
        if (c.inTransaction) {
            table.beginTransaction();
        }
        table.writeCell(0, 1);
        if (c.inTransaction) {
            table.endTransaction();
        }
        EXPECT_EQ(c.expected, log) << c.what;
        table.setInstrumentor(nullptr);
    }
}

// An observer that may take one-cell updates and then holds a run open
// below the cell it took, as a buffering view does, and that may act on
// the table from inside a delivery: write a cell, remove or add an
// observer (kept in `*attached`, the list the table has).
class RunObserver : public tukp::TableObserver {
  public:
    typedef std::vector<RunObserver *> List;

    RunObserver(std::string name, Lines *log, GridTable *table, List *attached)
    : d_name(std::move(name)), d_log(log), d_table_p(table), d_attached_p(attached)
    {
    }

    bool                  takes = false;
    tukp::TableStatistics runStatistics;
    // Done at the next announcement or delivery.
    bool                  writeBack = false;
    RunObserver          *toRemove  = nullptr;
    RunObserver          *toAdd     = nullptr;

    const std::string &name() const { return d_name; }
    void               asks(bool asks) { setTakesCellUpdates(asks); }

    // The cell the open run takes next; false when none is open.
    bool runNext(int *row, int *column) const
    {
        *row    = d_next;
        *column = d_column;
        return d_open;
    }
    void extended() { ++d_next; }

    void join()
    {
        if (!isIn(this)) {
            d_table_p->appendObserver(this);
            d_attached_p->push_back(this);
        }
    }
    void leave()
    {
        if (isIn(this)) {
            d_table_p->removeObserver(this);
            d_attached_p->erase(std::find(d_attached_p->begin(), d_attached_p->end(), this));
        }
    }

    void setEventPending(const tukp::Table *) override
    {
        close();
        d_pending = true;
        d_log->push_back(d_name + " pending");
        act();
    }
    void processEvent(const tukp::Table *, const TableEvent &) override
    {
        close();
        d_pending = false;
        d_log->push_back(d_name + " event");
        act();
    }
    bool isEventPending() const override { return d_pending; }
    bool takeCellUpdate(const tukp::Table *table, int row, int column) override
    {
        close();
        d_log->push_back(d_name + " offered " + std::to_string(row) + " "
                         + std::to_string(column));
        if (takes) {
            openCellRun(table, row + 1, column, &runStatistics);
            d_open   = true;
            d_next   = row + 1;
            d_column = column;
        }
        return takes;
    }

  private:
    bool isIn(RunObserver *o) const
    {
        return std::find(d_attached_p->begin(), d_attached_p->end(), o) != d_attached_p->end();
    }
    void close()
    {
        int start, end, column;
        closeCellRun(&start, &end, &column);
        if (d_open) {
            d_log->push_back(d_name + " run " + std::to_string(start) + "-"
                             + std::to_string(end) + " " + std::to_string(column));
        }
        d_open = false;
    }
    void act()
    {
        if (writeBack) {
            writeBack = false;
            d_table_p->writeCell(0, 0);
        }
        if (RunObserver *o = std::exchange(toRemove, nullptr)) {
            o->leave();
        }
        if (RunObserver *o = std::exchange(toAdd, nullptr)) {
            o->join();
        }
    }

    std::string d_name;
    Lines      *d_log;
    GridTable  *d_table_p;
    List       *d_attached_p;
    bool        d_pending = false;
    bool        d_open    = false;
    int         d_next    = 0;
    int         d_column  = -1;
};

// Random observers joining and leaving (also from inside deliveries),
// transactions, instrumentors, deliveries that write back and one-cell
// writes, often down a column: a write is offered, or extends the open run
// without an offer, exactly when the rule says (one observer, which asks;
// no transaction, no instrumentor, no delivery under way).
TEST(TablePartialImpTest, OffersFollowTheRuleThroughRandomChanges)
{
    int offers = 0, extensions = 0;
    for (unsigned seed = 1; seed <= 30; ++seed) {
        unsigned state = seed;
        auto     next  = [&state](int bound) {
            state = state * 1103515245u + 12345u;
            return int((state >> 8) % unsigned(bound));
        };
        Lines                                     log;
        GridTable                                 table(40, 3);
        tukp::TestInstrumentor                    instrumentor;
        RunObserver::List                         attached;
        std::vector<std::unique_ptr<RunObserver>> pool;
        for (int i = 0; i < 3; ++i) {
            pool.push_back(std::make_unique<RunObserver>("o" + std::to_string(i), &log,
                                                         &table, &attached));
        }
        int  depth = 0, lastRow = 0, lastColumn = 0;
        bool instrumented = false;
        for (int step = 0; step < 800; ++step) {
            const int    op   = next(16);
            RunObserver *some = pool[std::size_t(next(3))].get();
            if (op == 0) {
                some->join();
            }
            else if (op == 1) {
                some->leave();
            }
            else if (op == 2) {
                some->asks(next(4) != 0);
                some->takes = next(4) != 0;
            }
            else if (op == 3 && depth < 2) {
                table.beginTransaction();
                ++depth;
            }
            else if ((op == 4 || op == 8) && depth > 0) {
                table.endTransaction();
                --depth;
            }
            else if (op == 5 && (instrumented || next(3) == 0)) {
                instrumented = !instrumented;
                table.setInstrumentor(instrumented ? &instrumentor : nullptr);
            }
            else if (op == 6) {
                // The next delivery to `actor` acts from inside the walk.
                RunObserver *actor = pool[std::size_t(next(3))].get();
                const int    kind  = next(3);
                actor->writeBack   = kind == 0;
                actor->toRemove    = kind == 1 ? some : nullptr;
                actor->toAdd       = kind == 2 ? some : nullptr;
            }
            else if (op == 7) {
                table.insertRow(next(table.numRows() + 1));
            }
            else {
                const bool   down   = next(3) != 0;
                const int    row    = down ? std::min(lastRow + 1, table.numRows() - 1)
                                           : next(table.numRows());
                const int    column = down ? lastColumn : next(3);
                RunObserver *only   = attached.size() == 1 ? attached[0] : nullptr;
                const bool   offered =
                    only && only->takesCellUpdates() && depth == 0 && !instrumented;
                int        runRow, runColumn;
                const bool extends = offered && only->runNext(&runRow, &runColumn)
                                     && runRow == row && runColumn == column;
                const std::int64_t counted = only ? only->runStatistics.cellUpdatesCount : 0;
                log.clear();
                table.writeCell(row, column);
                Lines offerLines;
                for (const std::string &line : log) {
                    if (line.find(" offered ") != std::string::npos) {
                        offerLines.push_back(line);
                    }
                }
                const std::string where = "seed " + std::to_string(seed) + " step "
                                          + std::to_string(step);
                if (extends) {
                    EXPECT_EQ(Lines(), log) << where;
                    EXPECT_EQ(counted + 1, only->runStatistics.cellUpdatesCount) << where;
                    EXPECT_EQ(counted + 1, only->runStatistics.eventsCount) << where;
                    only->extended();
                    ++extensions;
                }
                else if (offered) {
                    EXPECT_EQ(Lines({only->name() + " offered " + std::to_string(row) + " "
                                     + std::to_string(column)}),
                              offerLines)
                        << where;
                    ++offers;
                }
                else {
                    // Nor is a write back from inside the delivery offered.
                    EXPECT_EQ(Lines(), offerLines) << where;
                }
                lastRow    = row;
                lastColumn = column;
            }
        }
        while (depth-- > 0) {
            table.endTransaction();
        }
        table.setInstrumentor(nullptr);
        for (const auto &o : pool) {
            o->toRemove = o->toAdd = nullptr;
            o->writeBack           = false;
        }
        while (!attached.empty()) {
            attached.back()->leave();
        }
    }
    // Both paths were taken often.
    EXPECT_GT(offers, 300);
    EXPECT_GT(extensions, 300);
}

// A run held open while the observer stops asking for cells and maybe
// asks again before the next write: the cell below the run extends it
// only while the observer asks, and is delivered as an event otherwise.
TEST(TablePartialImpTest, AnOpenRunExtendsOnlyWhileTheObserverAsks)
{
    struct Case {
        const char       *what;
        std::vector<bool> asks;  // set in turn after the run opened
        bool              extends;
    };
    const Case cases[] = {
        {"asks throughout", {}, true},
        {"stops asking", {false}, false},
        {"stops and asks again", {false, true}, true},
        {"asks again twice", {true, true}, true},
        {"stops twice", {false, false}, false},
    };
    for (const Case &c : cases) {
        Lines             log;
        GridTable         table(3, 2);
        RunObserver::List attached;
        RunObserver       observer("o0", &log, &table, &attached);
        observer.join();
        observer.asks(true);
        observer.takes = true;
        table.writeCell(0, 1);
        ASSERT_EQ(Lines({"o0 offered 0 1"}), log) << c.what;
        for (const bool asks : c.asks) {
            observer.asks(asks);
        }
        log.clear();
        table.writeCell(1, 1);
        if (c.extends) {
            EXPECT_EQ(Lines(), log) << c.what;
            EXPECT_EQ(1, observer.runStatistics.cellUpdatesCount) << c.what;
            EXPECT_EQ(1, observer.runStatistics.eventsCount) << c.what;
        }
        else {
            EXPECT_EQ(Lines({"o0 run 1-1 1", "o0 event"}), log) << c.what;
            EXPECT_EQ(0, observer.runStatistics.cellUpdatesCount) << c.what;
        }
        observer.leave();
    }
}

TEST(TablePartialImpTest, AnObserverRegisteredTwiceIsToldTwice)
{
    GridTable         table(2, 2);
    TestTableObserver observer, other;
    table.appendObserver(&observer);
    table.appendObserver(&other);
    table.appendObserver(&observer);
    table.setValue(0, 0, kemd::Datum::createInteger(1));
    EXPECT_EQ(2u, observer.events().size());
    // Only the first registration goes; then only the remaining one hears.
    table.removeObserver(&observer);
    table.removeObserver(&other);
    table.removeObserver(&other);  // not registered: ignored
    observer.clear();
    table.setValue(0, 0, kemd::Datum::createInteger(2));
    EXPECT_EQ(1u, observer.events().size());
    EXPECT_EQ(1u, other.events().size());
}

TEST(TablePartialImpTest, AnObserverAddedDuringATransactionGetsTheLaterChanges)
{
    GridTable         table(3, 2);
    TestTableObserver observer;
    table.beginTransaction();
    table.setValue(0, 0, kemd::Datum::createInteger(1));
    table.appendObserver(&observer);
    table.setValue(2, 1, kemd::Datum::createInteger(2));
    table.endTransaction();
    EXPECT_EQ(Lines({"{ version 0 cellUpdates [(2, 1, 1, 1)] }"}),
              observer.log());
}

// An observer that, on an event, removes and destroys another observer
// (as a script that disposes a view does) and may register a new one.
class DisposingObserver : public TestTableObserver {
  public:
    DisposingObserver(const std::string &name, Lines *log, GridTable *table)
    : TestTableObserver(name, log)
    , d_table_p(table)
    {
    }
    std::unique_ptr<TestTableObserver> victim;
    TestTableObserver                 *added = nullptr;
    bool                               onPending = false;

    void setEventPending(const tukp::Table *table) override
    {
        TestTableObserver::setEventPending(table);
        if (onPending) {
            act();
        }
    }
    void processEvent(const tukp::Table *table, const TableEvent &event) override
    {
        TestTableObserver::processEvent(table, event);
        act();
    }

  private:
    void act()
    {
        if (victim) {
            d_table_p->removeObserver(victim.get());
            victim.reset();  // freed: the walk must not touch it again
        }
        if (added) {
            d_table_p->appendObserver(added);
            added = nullptr;
        }
    }
    GridTable *d_table_p;
};

TEST(TablePartialImpTest, ObserversMayLeaveOrJoinDuringDelivery)
{
    const std::string cell = "{ version 0 cellUpdates [(0, 1, 1, 1)] }";
    struct Case {
        const char *what;
        bool        onPending;
        bool        inTransaction;
        Lines       expected;
    };
    const Case cases[] = {
        {"removed on the event", false, false,
         {"a pending", "b pending", "c pending", "a " + cell, "c " + cell}},
        // Added during the announcement: it hears the event itself.
        {"removed on the announcement", true, false,
         {"a pending", "c pending", "a " + cell, "c " + cell,
          "late " + cell}},
        {"removed at a transaction's end", false, true,
         {"a pending", "b pending", "c pending", "a " + cell, "c " + cell}},
    };
    for (const Case &c : cases) {
        Lines             log;
        GridTable         table(2, 2);
        DisposingObserver a("a", &log, &table);
        TestTableObserver c3("c", &log), late("late", &log);
        a.onPending = c.onPending;
        a.victim    = std::make_unique<TestTableObserver>("b", &log);
        a.added     = &late;
        table.appendObserver(&a);
        table.appendObserver(a.victim.get());
        table.appendObserver(&c3);
        if (c.inTransaction) {
            table.beginTransaction();
        }
        table.setValue(0, 1, kemd::Datum::createInteger(3));
        if (c.inTransaction) {
            table.endTransaction();
        }
        EXPECT_EQ(c.expected, log) << c.what;
        // The late observer joins with the next change only; the silenced
        // entry is gone from the list.
        log.clear();
        table.setValue(0, 1, kemd::Datum::createInteger(4));
        EXPECT_EQ(Lines({"a pending", "c pending", "late pending",
                         "a " + cell, "c " + cell, "late " + cell}),
                  log)
            << c.what;
        table.removeObserver(&late);
        table.removeObserver(&c3);
        log.clear();
        table.setValue(0, 1, kemd::Datum::createInteger(5));
        EXPECT_EQ(Lines({"a " + cell}), log) << c.what;
    }
}

// An observer that may act on what it is told: remove itself or another
// observer of its table, register another, or write a cell back, on every
// `every`-th call, a few times.
class ActingObserver : public TestTableObserver {
  public:
    enum Act { e_NOTHING, e_LEAVE, e_REMOVE_OTHER, e_ADD_OTHER, e_WRITE_BACK };

    ActingObserver(const std::string &name, Lines *log, tukp::Table *table)
    : TestTableObserver(name, log)
    , d_table_p(table)
    {
    }
    Act                    act       = e_NOTHING;
    bool                   onPending = false;
    int                    every     = 1;
    int                    acts      = 3;
    tukp::TableObserver   *other     = nullptr;

    void setEventPending(const tukp::Table *table) override
    {
        TestTableObserver::setEventPending(table);
        if (onPending) {
            maybeAct();
        }
    }
    void processEvent(const tukp::Table *table, const TableEvent &event) override
    {
        TestTableObserver::processEvent(table, event);
        if (!onPending && maybeAct()) {
            // Logged again: the event it holds must not change under it.
            TestTableObserver::processEvent(table, event);
        }
    }

  private:
    // Whether it acted.
    bool maybeAct()
    {
        if (++d_calls % every != 0 || acts-- <= 0) {
            return false;
        }
        switch (act) {
          case e_LEAVE: d_table_p->removeObserver(this); break;
          case e_REMOVE_OTHER: d_table_p->removeObserver(other); break;
          case e_ADD_OTHER: d_table_p->appendObserver(other); break;
          case e_WRITE_BACK:
            if (d_table_p->numRows() > 0) {
                d_table_p->setValue(d_calls % d_table_p->numRows(), d_calls % 3,
                                    kemd::Datum::createInteger(-d_calls));
            }
            break;
          case e_NOTHING: break;
        }
        return true;
    }
    tukp::Table *d_table_p;
    int          d_calls = 0;
};

// One cell write announced the stored tables' way tells the observers
// exactly what the plain parts tell them (a fold inside a transaction with
// observers, else an event of its own, delivered through the observer
// walk), in the same order: random scripts of writes, nested transactions,
// row inserts, observers joining and leaving from outside and from inside
// deliveries and announcements, and writes from inside deliveries, give
// the same log on a table of each kind.
TEST(TablePartialImpTest, OwnCellWritesTellWhatTheirEventsTell)
{
    std::mt19937 rng(7719);
    for (int round = 0; round < 600; ++round) {
        const int observers = 1 + int(rng() % 4);
        // The pool of each table: the same configurations.
        struct Setup {
            ActingObserver::Act act;
            bool                onPending;
            int                 every, other;
        };
        std::vector<Setup> setups;
        for (int i = 0; i < observers; ++i) {
            setups.push_back({ActingObserver::Act(rng() % 5), rng() % 4 == 0,
                              1 + int(rng() % 3), int(rng() % observers)});
        }
        struct Side {
            Lines                                        log;
            GridTable                                    table{4, 3};
            std::vector<std::unique_ptr<ActingObserver>> pool;
        };
        Side plain, own;
        plain.table.route = GridTable::e_FOLD_OR_EVENT;
        own.table.route   = GridTable::e_OWN;
        for (Side *side : {&plain, &own}) {
            for (int i = 0; i < observers; ++i) {
                side->pool.push_back(std::make_unique<ActingObserver>(
                    "o" + std::to_string(i), &side->log, &side->table));
            }
            for (int i = 0; i < observers; ++i) {
                ActingObserver &o = *side->pool[std::size_t(i)];
                o.act             = setups[std::size_t(i)].act;
                o.onPending       = setups[std::size_t(i)].onPending;
                o.every           = setups[std::size_t(i)].every;
                o.other           = side->pool[std::size_t(setups[std::size_t(i)].other)].get();
            }
        }
        int depth = 0;
        for (int step = 0; step < 40; ++step) {
            const int kind = int(rng() % 12);
            const int a = int(rng() % 1000), b = int(rng() % 1000);
            for (Side *side : {&plain, &own}) {
                GridTable &table = side->table;
                if (kind < 5) {
                    table.setValue(a % table.numRows(), b % 3,
                                   kemd::Datum::createInteger(step));
                }
                else if (kind == 5) {
                    table.beginTransaction();
                }
                else if (kind == 6 && depth > 0) {
                    table.endTransaction();
                }
                else if (kind == 7 || kind == 8) {
                    table.appendObserver(side->pool[std::size_t(a % observers)].get());
                }
                else if (kind == 9 || kind == 10) {
                    table.removeObserver(side->pool[std::size_t(a % observers)].get());
                }
                else {
                    table.insertRow(a % (table.numRows() + 1));
                }
            }
            depth += kind == 5 ? 1 : kind == 6 && depth > 0 ? -1 : 0;
            ASSERT_EQ(plain.log, own.log) << "round " << round << ", step " << step;
        }
        while (depth-- > 0) {
            plain.table.endTransaction();
            own.table.endTransaction();
        }
        ASSERT_EQ(plain.log, own.log) << "round " << round << ", at the end";
        for (Side *side : {&plain, &own}) {
            for (const auto &o : side->pool) {
                side->table.removeObserver(o.get());
                side->table.removeObserver(o.get());
            }
        }
    }
}

// Long transactions of own cell writes on tables large enough for the
// merged cells to go to a bit map, with row inserts among them (which turn
// the map off until enough cells come again), nested transactions and a
// second observer joining: the observers see what the writes' own events,
// folded, show them.
TEST(TablePartialImpTest, ManyOwnCellWritesTellWhatTheirEventsTell)
{
    std::mt19937 rng(7723);
    for (int round = 0; round < 150; ++round) {
        const int rows = 1 + int(rng() % 40), columns = 1 + int(rng() % 70);
        Lines     plainLog, ownLog;
        GridTable plain(rows, columns), own(rows, columns);
        plain.route = GridTable::e_EVENT;
        own.route   = GridTable::e_OWN;
        TestTableObserver plainFirst("a", &plainLog), plainSecond("b", &plainLog);
        TestTableObserver ownFirst("a", &ownLog), ownSecond("b", &ownLog);
        plain.appendObserver(&plainFirst);
        own.appendObserver(&ownFirst);
        int depth = 0;
        for (int step = 0; step < 700; ++step) {
            const int kind = step == 0 ? 0 : int(rng() % 100);
            const int a = int(rng() % 100000), b = int(rng() % 1000);
            for (GridTable *table : {&plain, &own}) {
                if (kind == 0) {
                    table->beginTransaction();
                }
                else if (kind == 1 && depth > 0) {
                    table->endTransaction();
                }
                else if (kind == 2 || kind == 3) {
                    table->insertRow(a % (table->numRows() + 1));
                }
                else if (kind == 4) {
                    table->appendObserver(table == &plain ? &plainSecond : &ownSecond);
                }
                else {
                    table->setValue(a % table->numRows(), b % columns,
                                    kemd::Datum::createInteger(step));
                }
            }
            depth += kind == 0 ? 1 : kind == 1 && depth > 0 ? -1 : 0;
        }
        while (depth-- > 0) {
            plain.endTransaction();
            own.endTransaction();
        }
        ASSERT_EQ(plainLog, ownLog) << "round " << round;
        ASSERT_LT(std::size_t(1), ownLog.size());
        for (GridTable *table : {&plain, &own}) {
            for (TestTableObserver *o : {&plainFirst, &plainSecond, &ownFirst, &ownSecond}) {
                table->removeObserver(o);
                table->removeObserver(o);
            }
        }
    }
}

// Writes enough to put a transaction's cells in a bit map, while the
// observers leave (all of them at times, when the writes go unfollowed)
// and come back, inside transactions and out: the own writes tell what
// the plain parts' folds tell (an event folds even while no observer is
// there, the writes do not).
TEST(TablePartialImpTest, OwnCellWritesTellWhatTheFoldsTellAsObserversComeAndGo)
{
    std::mt19937 rng(7727);
    for (int round = 0; round < 150; ++round) {
        const int rows = 1 + int(rng() % 30), columns = 1 + int(rng() % 70);
        Lines     plainLog, ownLog;
        GridTable plain(rows, columns), own(rows, columns);
        plain.route = GridTable::e_FOLD_OR_EVENT;
        own.route   = GridTable::e_OWN;
        TestTableObserver plainFirst("a", &plainLog), plainSecond("b", &plainLog);
        TestTableObserver ownFirst("a", &ownLog), ownSecond("b", &ownLog);
        TestTableObserver *const firsts[]  = {&plainFirst, &ownFirst};
        TestTableObserver *const seconds[] = {&plainSecond, &ownSecond};
        bool                     firstIn = true, secondIn = false;
        int                      depth   = 0;
        plain.appendObserver(&plainFirst);
        own.appendObserver(&ownFirst);
        for (int step = 0; step < 900; ++step) {
            const int kind = step == 0 ? 0 : int(rng() % 200);
            const int a = int(rng() % 100000), b = int(rng() % 1000);
            for (int t = 0; t < 2; ++t) {
                GridTable *const table = t == 0 ? &plain : &own;
                if (kind == 0) {
                    table->beginTransaction();
                }
                else if (kind == 1 && depth > 0) {
                    table->endTransaction();
                }
                else if (kind == 2) {
                    table->insertRow(a % (table->numRows() + 1));
                }
                else if (kind == 3 || kind == 4) {
                    TestTableObserver *const o = kind == 3 ? firsts[t] : seconds[t];
                    const bool                in = kind == 3 ? firstIn : secondIn;
                    if (in) {
                        table->removeObserver(o);
                    }
                    else {
                        table->appendObserver(o);
                    }
                }
                else if (kind == 5) {
                    table->removeObserver(firsts[t]);
                    table->removeObserver(seconds[t]);
                }
                else {
                    table->setValue(a % table->numRows(), b % columns,
                                    kemd::Datum::createInteger(step));
                }
            }
            depth += kind == 0 ? 1 : kind == 1 && depth > 0 ? -1 : 0;
            firstIn  = kind == 5 ? false : kind == 3 ? !firstIn : firstIn;
            secondIn = kind == 5 ? false : kind == 4 ? !secondIn : secondIn;
        }
        if (!firstIn) {
            plain.appendObserver(&plainFirst);
            own.appendObserver(&ownFirst);
        }
        while (depth-- > 0) {
            plain.endTransaction();
            own.endTransaction();
        }
        ASSERT_EQ(plainLog, ownLog) << "round " << round;
        ASSERT_FALSE(ownLog.empty()) << "round " << round;
        for (int t = 0; t < 2; ++t) {
            GridTable *const table = t == 0 ? &plain : &own;
            table->removeObserver(firsts[t]);
            table->removeObserver(seconds[t]);
        }
    }
}

TEST(TablePartialImpTest, InstrumentorScopes)
{
    struct Case {
        bool  contextFlag;
        Lines expected;
    };
    const Case cases[] = {
        {false,
         {"begin transaction", "beginEvent emitProcessEvent", "end", "end"}},
        {true,
         {"begin beginTransaction", "end", "begin endTransaction",
          "beginEvent emitProcessEvent", "end", "end"}},
    };
    for (const Case &c : cases) {
        tukp::InstrumentorUtil::setContextInstrumentation(c.contextFlag);
        GridTable              table(2, 2);
        TestTableObserver      observer;
        tukp::TestInstrumentor recorder;
        table.appendObserver(&observer);
        table.setInstrumentor(&recorder);
        table.beginTransaction();
        table.setValue(0, 0, kemd::Datum::createInteger(1));
        table.endTransaction();
        tukp::InstrumentorUtil::setContextInstrumentation(false);
        EXPECT_EQ(c.expected, recorder.log()) << "flag " << c.contextFlag;
        EXPECT_EQ(0, recorder.depth());
    }
    // Outside a transaction each event is one scope with the event.
    GridTable              table(2, 2);
    tukp::TestInstrumentor recorder;
    table.setInstrumentor(&recorder);
    table.setValue(1, 0, kemd::Datum::createInteger(1));
    EXPECT_EQ(Lines({"beginEvent emitProcessEvent", "end"}), recorder.log());
    EXPECT_EQ(Lines({"{ version 0 cellUpdates [(1, 1, 0, 1)] }"}),
              recorder.events());
}

// A grid whose observers may be appended as direct ones, and whose
// deliveries count the calls made through the table's calls for them.
class DirectGrid : public GridTable {
  public:
    DirectGrid()
    : GridTable(3, 2)
    {}

    struct Calls {
        DirectGrid *grid;
        void announce(tukp::TableObserver *observer) const
        {
            ++grid->announces;
            observer->setEventPending(grid);
        }
        void process(tukp::TableObserver *observer, const TableEvent &event) const
        {
            ++grid->processes;
            observer->processEvent(grid, event);
        }
    };

    void add(tukp::TableObserver *observer, bool direct)
    {
        if (direct) {
            appendDirectObserver(observer);
        }
        else {
            appendObserver(observer);
        }
    }
    void emitDirect(const TableEvent &event) { emitProcessEventDirect(event, Calls{this}); }
    void cellDirect(int row, int column) { emitCellUpdateDirect(row, column, Calls{this}); }

    int announces = 0;
    int processes = 0;
};

// The direct observers of a delivery to two or more observers are called
// through the table's calls, the others through their virtual functions,
// each in list order, as a plain delivery tells them; one observer, a
// transaction or an instrumented table deliver as before, without them.
TEST(TablePartialImpTest, DirectObserversAreCalledThroughTheTablesCalls)
{
    const std::string cell = "{ version 0 cellUpdates [(2, 1, 1, 1)] }";
    struct Case {
        const char *directs;  // per observer: 'd' direct, 'p' plain
        bool        event;     // emitProcessEventDirect, else the cell's
        bool        transaction;
        bool        instrumented;
        int         announces;
        int         processes;
    };
    const Case cases[] = {
        {"dpd", true, false, false, 2, 2},
        {"dpd", false, false, false, 2, 2},
        {"pdp", false, false, false, 1, 1},
        {"ppp", false, false, false, 0, 0},
        {"dd", true, false, false, 2, 2},
        {"d", true, false, false, 0, 0},
        {"d", false, false, false, 0, 0},
        {"dpd", false, true, false, 0, 0},
        {"dpd", true, true, false, 0, 0},
        {"dpd", false, false, true, 0, 0},
        {"dpd", true, false, true, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.directs) + (c.event ? " event" : " cell")
                     + (c.transaction ? " transaction" : "")
                     + (c.instrumented ? " instrumented" : ""));
        Lines                                           direct, plain;
        DirectGrid                                      table, reference;
        std::vector<std::unique_ptr<TestTableObserver>> observers;
        tukp::TestInstrumentor                          recorder, referenceRecorder;
        const std::string                               names = c.directs;
        for (std::size_t i = 0; i < names.size(); ++i) {
            const std::string name(1, char('a' + i));
            observers.push_back(std::make_unique<TestTableObserver>(name, &direct));
            table.add(observers.back().get(), names[i] == 'd');
            observers.push_back(std::make_unique<TestTableObserver>(name, &plain));
            reference.add(observers.back().get(), false);
        }
        if (c.instrumented) {
            table.setInstrumentor(&recorder);
            reference.setInstrumentor(&referenceRecorder);
        }
        const CellRange range{2, 1, 1, 1};
        TableEvent      event;
        event.cellUpdates = tukt::Span<CellRange>(&range, 1);
        for (DirectGrid *grid : {&table, &reference}) {
            if (c.transaction) {
                grid->beginTransaction();
            }
            if (grid == &reference) {
                grid->emit(event);
            }
            else if (c.event) {
                grid->emitDirect(event);
            }
            else {
                grid->cellDirect(2, 1);
            }
            if (c.transaction) {
                grid->endTransaction();
            }
        }
        EXPECT_EQ(plain, direct);
        // The last observer got the cell's event.
        EXPECT_EQ(std::string(1, char('a' + names.size() - 1)) + " " + cell,
                  direct.back());
        EXPECT_EQ(c.announces, table.announces);
        EXPECT_EQ(c.processes, table.processes);
        for (std::size_t i = 0; i < observers.size(); ++i) {
            (i % 2 ? reference : table).removeObserver(observers[i].get());
        }
    }
}

// An observer unlinked before a direct one, at once or after a walk it
// was removed in, leaves that one direct.
TEST(TablePartialImpTest, DirectObserversStayDirectAsOthersLeave)
{
    Lines             log;
    DirectGrid        table;
    TestTableObserver a("a", &log), b("b", &log), d("d", &log), e("e", &log);
    DisposingObserver remover("r", &log, &table);
    remover.victim = std::make_unique<TestTableObserver>("v", &log);
    remover.onPending = true;
    // r (removes v while announced), v, d (direct), a, e (direct), b
    table.add(&remover, false);
    table.add(remover.victim.get(), false);
    table.add(&d, true);
    table.add(&a, false);
    table.add(&e, true);
    table.add(&b, false);
    const CellRange range{0, 1, 0, 1};
    TableEvent      event;
    event.cellUpdates = tukt::Span<CellRange>(&range, 1);
    table.emitDirect(event);  // v silenced in the walk, unlinked after it
    EXPECT_EQ(2, table.announces);
    EXPECT_EQ(2, table.processes);
    table.removeObserver(&a);  // unlinked at once
    table.removeObserver(&remover);
    table.announces = table.processes = 0;
    log.clear();
    table.cellDirect(0, 0);
    EXPECT_EQ(2, table.announces) << "d and e are still direct";
    EXPECT_EQ(2, table.processes);
    const std::string cell = " { version 0 cellUpdates [(0, 1, 0, 1)] }";
    EXPECT_EQ(Lines({"d pending", "e pending", "b pending", "d" + cell, "e" + cell,
                     "b" + cell}),
              log);
    table.removeObserver(&d);
    table.removeObserver(&e);
    table.removeObserver(&b);
}

TEST(TablePartialImpTest, TheDefaultVisitReadsEveryWindowCell)
{
    GridTable              table(4, 3);
    tukp::TestInstrumentor recorder;
    table.setInstrumentor(&recorder);
    const tukp::CellWindow windows[] = {{10, 1, 2, 20, 1, 2},
                                        {0, 3, 1, 0, 0, 1}};
    Recorder               visitor;
    table.visitCellValues(&visitor, tukt::Span<tukp::CellWindow>(windows, 2));
    EXPECT_EQ(Lines({"10,20=11", "10,21=12", "11,20=21", "11,21=22", "0,0=30"}),
              visitor.visits);
    EXPECT_EQ(Lines({"begin visitCellValues", "end"}), recorder.log());
    EXPECT_EQ(1, table.statistics()->visitCellValuesCount);
    EXPECT_EQ(2, table.statistics()->windowsInCount);
    EXPECT_EQ(2, table.statistics()->windowsOutCount);
}

TEST(TablePartialImpTest, TimesAreAccounted)
{
    GridTable              table(2, 2);
    tukp::TestInstrumentor recorder;
    table.setInstrumentor(&recorder);
    TestTableObserver observer;
    table.appendObserver(&observer);
    table.setValue(0, 0, kemd::Datum::createInteger(1));
    EXPECT_LT(0, table.statistics()->totalProcessingTimeObservers);
    EXPECT_EQ(0, table.statistics()->totalProcessingTimeSelf);
    table.beginTransaction();
    table.endTransaction();
    EXPECT_LT(0, table.statistics()->totalProcessingTimeSelf);
}

TEST(TablePartialImpTest, WithoutAnInstrumentorNothingIsTimed)
{
    // The do-nothing instrumentors, embedded and process-wide, leave the
    // time counters alone (no clock is read) and keep every other count.
    for (const bool processWide : {false, true}) {
        GridTable table(2, 2);
        if (processWide) {
            table.setInstrumentor(tukpi::NullInstrumentorUtil::instance());
        }
        TestTableObserver observer;
        table.appendObserver(&observer);
        table.setValue(0, 0, kemd::Datum::createInteger(1));
        table.beginTransaction();
        table.setValue(1, 1, kemd::Datum::createInteger(2));
        table.endTransaction();
        EXPECT_EQ(0, table.statistics()->totalProcessingTimeObservers)
            << processWide;
        EXPECT_EQ(0, table.statistics()->totalProcessingTimeSelf) << processWide;
        EXPECT_EQ(1, table.statistics()->transactionCount) << processWide;
        EXPECT_EQ(2u, observer.events().size()) << processWide;
        // Instrumented from here on: the next transaction is timed.
        tukp::TestInstrumentor recorder;
        table.setInstrumentor(&recorder);
        table.beginTransaction();
        table.endTransaction();
        EXPECT_LT(0, table.statistics()->totalProcessingTimeSelf) << processWide;
        table.setInstrumentor(nullptr);
    }
}

// Notes announcements, events (with the band mark) and the transaction
// cells it is asked for under its name; enabled, it takes or declines
// them.
class CellTaker : public tukpi::TableObserverPartialImp {
  public:
    CellTaker(const std::string &name, Lines *log, bool enabled, bool takes, bool lists = false)
    : d_name(name)
    , d_log_p(log)
    , d_takes(takes)
    {
        if (enabled && lists) {
            enableTransactionCellLists();
        }
        else if (enabled) {
            enableTransactionCells();
        }
    }
    void setEventPending(const tukp::Table *) override
    {
        setPending(true);
        d_log_p->push_back(d_name + " pending");
    }
    void processEvent(const tukp::Table *, const TableEvent &event) override
    {
        setPending(false);
        std::ostringstream text;
        text << d_name << " " << event << (event.isCellBand() ? " band" : "");
        d_log_p->push_back(text.str());
    }
    bool takeTransactionCell(const tukp::Table *, int row, int column) override
    {
        d_log_p->push_back(d_name + " asked " + std::to_string(row) + " "
                           + std::to_string(column));
        if (d_takes) {
            setPending(false);
        }
        return d_takes;
    }
    bool takeTransactionCells(const tukp::Table *, tukt::Span<tukt::CellRange> cells) override
    {
        std::ostringstream text;
        text << d_name << " asked cells";
        for (const tukt::CellRange &cell : cells) {
            text << " " << cell;
        }
        d_log_p->push_back(text.str());
        if (d_takes) {
            setPending(false);
        }
        return d_takes;
    }

  private:
    std::string d_name;
    Lines      *d_log_p;
    bool        d_takes;
};

// A transaction whose one change was a write of one cell goes to the only
// observer as that cell when it takes such cells, outside a walk and
// instrumentation, at moves version 0: taken, no event follows; declined,
// the merged event is delivered as before.  An observer that did not enable
// it, two observers (also one added during the transaction), a second
// cell, another moves version, an instrumentor or a write outside a
// transaction ask nothing.  An observer that enabled the lists of cells is
// asked for a transaction of more writes, all cells, under the same
// conditions, with the cells in the order they came (a cell written twice
// comes twice); taken, no event follows.
TEST(TablePartialImpTest, ATransactionsOneCellGoesToAnObserverThatTakesIt)
{
    const std::string cell    = " { version 0 cellUpdates [(2, 1, 1, 1)] }";
    const std::string band    = cell + " band";
    const std::string two     = " { version 0 cellUpdates [(2, 1, 0, 2)] }";
    const std::string asked   = "t asked cells (2, 1, 1, 1) (2, 1, 0, 1)";
    const struct Case {
        const char *what;
        bool        enabled;
        bool        takes;
        int         observers;   // the second added inside the transaction when 3
        bool        secondCell;
        int         version;
        bool        instrumented;
        bool        inTransaction;
        bool        nested;
        Lines       expected;
        bool        lists      = false;  // enabled for lists of cells too
        bool        repeated   = false;  // the first cell written again last
        bool        rowInsert  = false;  // a row appended after the writes
    } cases[] = {
        {"taken", true, true, 1, false, 0, false, true, false, {"t pending", "t asked 2 1"}},
        {"taken at the outer end", true, true, 1, false, 0, false, true, true,
         {"t pending", "t asked 2 1"}},
        {"declined", true, false, 1, false, 0, false, true, false,
         {"t pending", "t asked 2 1", "t" + band}},
        {"not enabled", false, true, 1, false, 0, false, true, false, {"t pending", "t" + band}},
        {"two observers", true, true, 2, false, 0, false, true, false,
         {"t pending", "u pending", "t" + band, "u" + band}},
        {"one added meanwhile", true, true, 3, false, 0, false, true, false,
         {"t pending", "t" + band, "u" + band}},
        {"two cells", true, true, 1, true, 0, false, true, false,
         {"t pending", "t { version 0 cellUpdates [(2, 1, 0, 2)] }"}},
        {"moves version 1", true, true, 1, false, 1, false, true, false,
         {"t pending", "t { version 1 cellUpdates [(2, 1, 1, 1)] } band"}},
        {"instrumented", true, true, 1, false, 0, true, true, false, {"t pending", "t" + band}},
        {"outside a transaction", true, true, 1, false, 0, false, false, false, {"t" + cell}},
        {"lists: one cell", true, true, 1, false, 0, false, true, false,
         {"t pending", "t asked 2 1"}, true},
        {"lists: two cells taken", true, true, 1, true, 0, false, true, false,
         {"t pending", asked}, true},
        {"lists: at the outer end", true, true, 1, true, 0, false, true, true,
         {"t pending", asked}, true},
        {"lists: two cells declined", true, false, 1, true, 0, false, true, false,
         {"t pending", asked, "t" + two}, true},
        {"lists: a cell twice", true, true, 1, true, 0, false, true, false,
         {"t pending", asked + " (2, 1, 1, 1)"}, true, true},
        {"lists: two observers", true, true, 2, true, 0, false, true, false,
         {"t pending", "u pending", "t" + two, "u" + two}, true},
        {"lists: one added meanwhile", true, true, 3, true, 0, false, true, false,
         {"t pending", "t" + two, "u" + two}, true},
        {"lists: moves version 1", true, true, 1, true, 1, false, true, false,
         {"t pending", "t { version 1 cellUpdates [(2, 1, 0, 2)] }"}, true},
        {"lists: instrumented", true, true, 1, true, 0, true, true, false,
         {"t pending", "t" + two}, true},
        {"lists: a row insert", true, true, 1, true, 0, false, true, false,
         {"t pending",
          "t { version 0 rowInserts [(4, 1)] cellUpdates [(2, 1, 0, 2)] }"},
         true, false, true},
    };
    for (const Case &c : cases) {
        Lines                  log;
        GridTable              table(4, 3, nullptr, false);
        tukp::TestInstrumentor instrumentor;
        CellTaker              taker("t", &log, c.enabled, c.takes, c.lists);
        CellTaker              second("u", &log, true, true, c.lists);
        table.route = GridTable::e_OWN;
        table.setMovesVersion(c.version);
        table.appendObserver(&taker);
        if (c.observers == 2) {
            table.appendObserver(&second);
        }
        if (c.instrumented) {
            table.setInstrumentor(&instrumentor);
        }
        if (c.inTransaction) {
            table.beginTransaction();
        }
        if (c.nested) {
            table.beginTransaction();
        }
        if (c.observers == 3) {
            table.appendObserver(&second);
        }
        table.setValue(2, 1, kemd::Datum::createInteger(5));
        if (c.secondCell) {
            table.setValue(2, 0, kemd::Datum::createInteger(6));
        }
        if (c.repeated) {
            table.setValue(2, 1, kemd::Datum::createInteger(7));
        }
        if (c.rowInsert) {
            table.insertRow(4);
        }
        if (c.nested) {
            table.endTransaction();
        }
        if (c.inTransaction) {
            table.endTransaction();
        }
        EXPECT_EQ(c.expected, log) << c.what;
        EXPECT_FALSE(taker.isEventPending()) << c.what;
        table.setInstrumentor(nullptr);
        table.removeObserver(&taker);
        table.removeObserver(&second);
    }
}

// A view that passes its base's events on unchanged.  Made to take its
// base's one-cell updates, it logs each it is asked for into `*log` and
// takes it (passing nothing on) or declines it.
class PassView : public tukpi::TableTransformerPartialImp {
  public:
    explicit PassView(GridTable *base, Lines *log = nullptr, bool takes = false,
                      bool enabled = true)
    : d_base_p(base)
    , d_log_p(log)
    , d_takes(takes)
    {
        if (log && enabled) {
            enableBaseCells();
        }
        base->appendObserver(this);
    }
    ~PassView() override { d_base_p->removeObserver(this); }

    bool takeBaseCell(int row, int column, const tukpi::CellSource &source) override
    {
        d_log_p->push_back("view asked " + std::to_string(row) + " "
                           + std::to_string(column));
        lastSource = source;
        return d_takes;
    }

    // The source of the last cell asked for.
    tukpi::CellSource lastSource{};

    void processEvent(const tukp::Table *, const TableEvent &event) override
    {
        setPending(false);
        emitProcessEvent(event);
    }

    void setValue(int, int, const kemd::Datum &) override {}
    int  setValueChecked(tukp::TableError *, int, int,
                         const kemd::Datum &) override
    {
        return -1;
    }
    int  numRows() const override { return d_base_p->numRows(); }
    int  numColumns() const override { return d_base_p->numColumns(); }
    void getValue(kemd::ManagedDatum *, int, int) const override {}
    int  getValueChecked(kemd::ManagedDatum *, int, int) const override
    {
        return -1;
    }
    const kemd::Datum *valuePtr(kemd::ManagedDatum *buffer, int row,
                                int column) const override
    {
        return d_base_p->valuePtr(buffer, row, column);
    }
    const kemd::Datum *valuePtrChecked(kemd::ManagedDatum *, int,
                                       int) const override
    {
        return nullptr;
    }
    const tukp::ColumnInfo &columnInfo(int column) const override
    {
        return d_base_p->columnInfo(column);
    }
    int columnIndex(std::string_view) const override { return -1; }

  private:
    GridTable *d_base_p;
    Lines     *d_log_p;
    bool       d_takes;
};

// A table asks a view for its one-cell updates only when the view enabled
// it and is the table's only observer, outside a transaction and without
// an instrumentor of the table's; taken, no event follows, declined, the
// event does.  Both ways of the stored and the storage tables' writes ask;
// a general event does not.
TEST(TablePartialImpTest, OneCellUpdatesGoToAViewThatTakesThem)
{
    const std::string cell = "{ version 0 cellUpdates [(0, 1, 1, 1)] }";
    enum Write { e_OWN, e_OFFERED, e_EVENT };
    struct Case {
        const char *what;
        bool        enabled;
        bool        takes;
        bool        second;  // another observer of the table beside the view
        bool        leaves;  // which leaves again before the write
        bool        inTransaction;
        bool        instrumented;
        Write       write;
        Lines       expected;
    };
    const Case cases[] = {
        {"taken", true, true, false, false, false, false, e_OWN, {"view asked 0 1"}},
        {"taken, offered", true, true, false, false, false, false, e_OFFERED,
         {"view asked 0 1"}},
        {"declined", true, false, false, false, false, false, e_OWN,
         {"view asked 0 1", "below " + cell}},
        {"not enabled", false, true, false, false, false, false, e_OWN, {"below " + cell}},
        {"a general event", true, true, false, false, false, false, e_EVENT,
         {"below " + cell}},
        {"beside another", true, true, true, false, false, false, e_OWN,
         {"below pending", "other pending", "below " + cell, "other " + cell}},
        {"alone again", true, true, true, true, false, false, e_OWN, {"view asked 0 1"}},
        {"in a transaction", true, true, false, false, true, false, e_OWN,
         {"below pending", "below " + cell}},
        {"instrumented", true, true, false, false, false, true, e_OWN, {"below " + cell}},
    };
    for (const Case &c : cases) {
        Lines                  log;
        GridTable              table(2, 2);
        tukp::TestInstrumentor instrumentor;
        PassView               view(&table, &log, c.takes, c.enabled);
        TestTableObserver      below("below", &log), other("other", &log);
        view.appendObserver(&below);
        if (c.second) {
            table.appendObserver(&other);
        }
        if (c.leaves) {
            table.removeObserver(&other);
        }
        if (c.instrumented) {
            table.setInstrumentor(&instrumentor);
        }
        table.route = GridTable::e_OWN;
        if (c.inTransaction) {
            table.beginTransaction();
        }
        if (c.write == e_OFFERED) {
            table.writeCell(0, 1);
        }
        else {
            table.route = c.write == e_OWN ? GridTable::e_OWN : GridTable::e_EVENT;
            table.setValue(0, 1, kemd::Datum::createInteger(5));
        }
        if (c.inTransaction) {
            table.endTransaction();
        }
        EXPECT_EQ(c.expected, log) << c.what;
        if (!log.empty() && log[0] == "view asked 0 1") {
            // Asked for the table's own cell, read where it is.
            EXPECT_EQ(&table, view.lastSource.table) << c.what;
            EXPECT_EQ(0, view.lastSource.row) << c.what;
            EXPECT_EQ(1, view.lastSource.column) << c.what;
            EXPECT_EQ(nullptr, view.lastSource.statistics) << c.what;
            EXPECT_EQ(nullptr, view.lastSource.below) << c.what;
        }
        table.setInstrumentor(nullptr);
        table.removeObserver(&other);
        view.removeObserver(&below);
    }
}

// A view of its base without the base's first row: it takes the base's
// one-cell updates and passes each on as its own, with the base's source
// (`CellSource::passedOn`), and visits a window as the one window of the
// base's rows one down.
class DropFirstRowView : public tukpi::TableTransformerPartialImp {
  public:
    explicit DropFirstRowView(tukp::Table *base)
    : d_base_p(base)
    {
        enableBaseCells();
        base->appendObserver(this);
    }
    ~DropFirstRowView() override { d_base_p->removeObserver(this); }

    bool takeBaseCell(int row, int column, const tukpi::CellSource &source) override
    {
        setPending(false);
        if (row == 0) {
            emitEmptyEvent();
            return true;
        }
        emitTakenCell(row - 1, column, source.passedOn(&tableStatistics()));
        return true;
    }

    void processEvent(const tukp::Table *, const TableEvent &) override
    {
        setPending(false);
        emitEmptyEvent();
    }

    void visitCellValues(tukp::TableValueVisitor     *visitor,
                         tukt::Span<tukp::CellWindow> windows) const override
    {
        beginTranslatedCellVisit(windows.size());
        std::vector<tukp::CellWindow> base(windows.begin(), windows.end());
        for (tukp::CellWindow &window : base) {
            ++window.row;
        }
        tukp::TableStatistics::add(&tableStatistics().windowsOutCount, base.size());
        d_base_p->visitCellValues(visitor, tukt::Span<tukp::CellWindow>(
                                               base.data(), std::uint32_t(base.size())));
    }

    void setValue(int, int, const kemd::Datum &) override {}
    int  setValueChecked(tukp::TableError *, int, int, const kemd::Datum &) override
    {
        return -1;
    }
    int  numRows() const override { return d_base_p->numRows() - 1; }
    int  numColumns() const override { return d_base_p->numColumns(); }
    void getValue(kemd::ManagedDatum *, int, int) const override {}
    int  getValueChecked(kemd::ManagedDatum *, int, int) const override { return -1; }
    const kemd::Datum *valuePtr(kemd::ManagedDatum *buffer, int row,
                                int column) const override
    {
        return d_base_p->valuePtr(buffer, row + 1, column);
    }
    const tukp::ColumnInfo &columnInfo(int column) const override
    {
        return d_base_p->columnInfo(column);
    }
    int columnIndex(std::string_view) const override { return -1; }

  private:
    tukp::Table *d_base_p;
};

// Takes its base's one-cell updates and reads each back: from the source
// it is handed, or through its base's `visitCellValues`, into `visits`.
class ReadBackView : public DropFirstRowView {
  public:
    ReadBackView(tukp::Table *base, bool fromSource)
    : DropFirstRowView(base)
    , d_base_p(base)
    , d_fromSource(fromSource)
    {
    }

    bool takeBaseCell(int row, int column, const tukpi::CellSource &source) override
    {
        setPending(false);
        if (d_fromSource) {
            source.visit(&visits, row, column);
        }
        else {
            const tukp::CellWindow window{row, row, 1, column, column, 1};
            d_base_p->visitCellValues(&visits, tukt::Span<tukp::CellWindow>(&window, 1));
        }
        return true;
    }

    Recorder visits;

  private:
    tukp::Table *d_base_p;
    bool         d_fromSource;
};

// Every counter of `table` but the processing times.
std::vector<std::int64_t> allCounts(const tukp::Table &table)
{
    const tukp::TableStatistics &s = *table.statistics();
    return {s.cellUpdatesCount, s.valuePtrCount,  s.getValueCount,
            s.setValueCount,    s.visitCellValuesCount, s.windowsInCount,
            s.windowsOutCount,  s.eventsCount,    s.transactionCount};
}

TEST(TablePartialImpTest, AHandedCellReadsAsAVisitThroughTheViews)
{
    // Random writes of a grid under zero to three views that drop its first
    // row, and a view on top that reads each cell it takes back: from the
    // source it is handed in one chain (the grid read through its visit, a
    // direct read, or a direct read that declines), through the views'
    // visits in the other.  The values read, and every table's counters,
    // agree.
    for (const GridTable::Read read :
         {GridTable::e_VISIT, GridTable::e_DIRECT, GridTable::e_DECLINED})
    for (const unsigned seed : {1u, 2u, 3u}) {
        std::mt19937 random(seed);
        for (int depth = 0; depth < 4; ++depth) {
            struct Chain {
                std::unique_ptr<GridTable>                      grid;
                std::vector<std::unique_ptr<DropFirstRowView>> views;
                std::unique_ptr<ReadBackView>                  top;
            } chains[2];
            for (int k = 0; k < 2; ++k) {
                Chain &chain = chains[k];
                chain.grid   = std::make_unique<GridTable>(6, 3);
                chain.grid->route = GridTable::e_OWN;
                if (k == 0) {
                    chain.grid->setRead(read);
                }
                tukp::Table *below = chain.grid.get();
                for (int d = 0; d < depth; ++d) {
                    chain.views.push_back(std::make_unique<DropFirstRowView>(below));
                    below = chain.views.back().get();
                }
                chain.top = std::make_unique<ReadBackView>(below, k == 0);
            }
            for (int step = 0; step < 40; ++step) {
                const int row    = int(random() % 6);
                const int column = int(random() % 3);
                const int value  = int(random() % 100);
                for (Chain &chain : chains) {
                    chain.grid->setValue(row, column, kemd::Datum::createInteger(value));
                }
                const std::string where = "read " + std::to_string(read) + " seed "
                                          + std::to_string(seed) + " depth "
                                          + std::to_string(depth) + " step "
                                          + std::to_string(step);
                ASSERT_EQ(chains[1].top->visits.visits, chains[0].top->visits.visits) << where;
                ASSERT_EQ(allCounts(*chains[1].grid), allCounts(*chains[0].grid)) << where;
                for (int d = 0; d < depth; ++d) {
                    ASSERT_EQ(allCounts(*chains[1].views[d]), allCounts(*chains[0].views[d]))
                        << where << " view " << d;
                }
            }
            // Cells below the dropped rows were read, at the top's rows.
            EXPECT_LT(10u, chains[0].top->visits.visits.size());
            for (Chain &chain : chains) {
                chain.top.reset();
                while (!chain.views.empty()) {
                    chain.views.pop_back();
                }
            }
        }
    }
}

// The only observer of a table or of a view is called as the walk of a
// longer list would call it: one that leaves, joins another or writes back
// from inside the call, on an event or on a view's announcement, leaves
// the same log (the joined one hears the next announcement or event, or
// the event itself when it joined during the announcement).
TEST(TablePartialImpTest, TheOnlyObserverMayActDuringDelivery)
{
    const std::string cell  = "{ version 0 cellUpdates [(0, 1, 1, 1)] }";
    const std::string other = "{ version 0 cellUpdates [(1, 1, 1, 1)] }";
    struct Case {
        const char         *what;
        bool                throughView;
        ActingObserver::Act act;
        bool                onPending;
        Lines               first, second;
    };
    const Case cases[] = {
        {"leaves on the event", false, ActingObserver::e_LEAVE, false,
         {"o " + cell, "o " + cell}, {}},
        {"joins another on the event", false, ActingObserver::e_ADD_OTHER,
         false, {"o " + cell, "o " + cell},
         {"o pending", "late pending", "o " + cell, "late " + cell}},
        {"writes back on the event", false, ActingObserver::e_WRITE_BACK,
         false, {"o " + cell, "o " + other, "o " + cell}, {"o " + cell}},
        {"leaves a view on its announcement", true, ActingObserver::e_LEAVE,
         true, {"o pending", "base pending", "base " + cell},
         {"base pending", "base " + cell}},
        {"joins another to a view on its announcement", true,
         ActingObserver::e_ADD_OTHER, true,
         {"o pending", "base pending", "o " + cell, "late " + cell,
          "base " + cell},
         {"o pending", "late pending", "base pending", "o " + cell,
          "late " + cell, "base " + cell}},
        {"leaves a view on its event", true, ActingObserver::e_LEAVE, false,
         {"o pending", "base pending", "o " + cell, "o " + cell,
          "base " + cell},
         {"base pending", "base " + cell}},
        {"joins another to a view on its event", true,
         ActingObserver::e_ADD_OTHER, false,
         {"o pending", "base pending", "o " + cell, "o " + cell,
          "base " + cell},
         {"o pending", "late pending", "base pending", "o " + cell,
          "late " + cell, "base " + cell}},
    };
    for (const Case &c : cases) {
        Lines             log;
        GridTable         table(2, 2);
        PassView          view(&table);
        TestTableObserver late("late", &log), beside("base", &log);
        tukp::Table      *observed = &table;
        if (c.throughView) {
            // The base's second observer makes it announce to the view.
            observed = &view;
            table.appendObserver(&beside);
        }
        else {
            table.removeObserver(&view);
        }
        ActingObserver o("o", &log, observed);
        o.act       = c.act;
        o.onPending = c.onPending;
        o.acts      = 1;
        o.other     = &late;
        observed->appendObserver(&o);
        table.setValue(0, 1, kemd::Datum::createInteger(3));
        EXPECT_EQ(c.first, log) << c.what;
        log.clear();
        table.setValue(0, 1, kemd::Datum::createInteger(4));
        EXPECT_EQ(c.second, log) << c.what;
        observed->removeObserver(&o);
        observed->removeObserver(&late);
        table.removeObserver(&beside);
    }
}

TEST(TablePartialImpTest, AViewPassesTheAnnouncementDownTheChain)
{
    Lines             log;
    GridTable         base(2, 2);
    PassView          view(&base);
    TestTableObserver other("other", &log), below("below", &log);
    base.appendObserver(&other);
    view.appendObserver(&below);
    base.setValue(1, 1, kemd::Datum::createInteger(4));
    const std::string cell = "{ version 0 cellUpdates [(1, 1, 1, 1)] }";
    // The base has two observers, so both hear of the event first; the
    // view's single observer is told through the view's announcement.
    EXPECT_EQ(Lines({"below pending", "other pending", "below " + cell,
                     "other " + cell}),
              log);
    EXPECT_FALSE(view.isEventPending());
    EXPECT_EQ(&view, below.lastTable());
}

// A `PassView` that offers cells: such a table always takes the general
// one-observer path, the reference for the others.
class OfferingPassView : public PassView {
  public:
    explicit OfferingPassView(GridTable *base)
    : PassView(base)
    {
        enableCellOffers();
    }
};

// An observer of a script: on its next call it may leave, remove or add
// another observer (of its table or the other), or write a base cell back.
class ScriptObserver : public TestTableObserver {
  public:
    enum Act { e_NOTHING, e_LEAVE, e_REMOVE_OTHER, e_ADD_OTHER, e_WRITE_BACK };
    typedef std::vector<ScriptObserver *> Pool;

    ScriptObserver(const std::string &name, Lines *log, Pool *pool,
                   std::vector<tukp::Table *> tables, GridTable *base)
    : TestTableObserver(name, log)
    , d_pool_p(pool)
    , d_tables(std::move(tables))
    , d_base_p(base)
    {
    }

    Act                act     = e_NOTHING;
    std::size_t        other   = 0;  // the observer acted on
    std::size_t        target  = 0;  // the table it joins
    tukp::Table       *table   = nullptr;  // observed, or null

    void join(std::size_t t)
    {
        if (!table) {
            table = d_tables[t];
            table->appendObserver(this);
        }
    }
    void leave()
    {
        if (table) {
            table->removeObserver(this);
            table = nullptr;
        }
    }

    void setEventPending(const tukp::Table *t) override
    {
        TestTableObserver::setEventPending(t);
        perform();
    }
    void processEvent(const tukp::Table *t, const TableEvent &event) override
    {
        TestTableObserver::processEvent(t, event);
        perform();
    }

  private:
    void perform()
    {
        ScriptObserver *o = (*d_pool_p)[other];
        switch (std::exchange(act, e_NOTHING)) {
          case e_LEAVE:        leave(); break;
          case e_REMOVE_OTHER: o->leave(); break;
          case e_ADD_OTHER:    o->join(target); break;
          case e_WRITE_BACK:
            d_base_p->setValue(0, 0, kemd::Datum::createInteger(7));
            break;
          case e_NOTHING:      break;
        }
    }

    Pool                      *d_pool_p;
    std::vector<tukp::Table *> d_tables;
    GridTable                 *d_base_p;
};

// The same random script run twice, a base with a view over it: once on
// tables that take the one-observer path without its checks, once on
// tables that offer cells and so always take the general path.  Observers
// join and leave both tables (also from inside their calls), transactions
// open and close on both, instrumentors come and go, and the base's edits
// go out: every observer is told the same, in the same order.
TEST(TablePartialImpTest, TheOnlyObserverIsToldAsTheGeneralPathTellsIt)
{
    for (unsigned seed = 1; seed <= 40; ++seed) {
        Lines logs[2];
        for (int side = 0; side < 2; ++side) {
            const bool general = side == 1;
            std::mt19937 rng(seed);
            auto next = [&rng](int bound) { return int(rng() % unsigned(bound)); };
            Lines                     &log = logs[side];
            GridTable                  base(6, 2, nullptr, general);
            std::unique_ptr<PassView>  view =
                general ? std::make_unique<OfferingPassView>(&base)
                        : std::make_unique<PassView>(&base);
            tukp::TestInstrumentor     instrumentor;
            ScriptObserver::Pool       pool;
            std::vector<std::unique_ptr<ScriptObserver>> owned;
            for (int i = 0; i < 4; ++i) {
                owned.push_back(std::make_unique<ScriptObserver>(
                    "o" + std::to_string(i), &log, &pool,
                    std::vector<tukp::Table *>{&base, view.get()}, &base));
                pool.push_back(owned.back().get());
            }
            tukp::Table *tables[]   = {&base, view.get()};
            tukp::InstrumentableTable *timed[] = {&base, view.get()};
            int          depths[2]  = {0, 0};
            for (int step = 0; step < 300; ++step) {
                ScriptObserver *o = pool[std::size_t(next(4))];
                const int       t = next(2);
                switch (next(12)) {
                  case 0: o->join(std::size_t(t)); break;
                  case 1: o->leave(); break;
                  case 2:
                    o->act    = ScriptObserver::Act(1 + next(4));
                    o->other  = std::size_t(next(4));
                    o->target = std::size_t(next(2));
                    break;
                  case 3:
                    if (depths[t] < 2) {
                        ++depths[t];
                        tables[t]->beginTransaction();
                    }
                    break;
                  case 4:
                    if (depths[t] > 0) {
                        --depths[t];
                        tables[t]->endTransaction();
                    }
                    break;
                  case 5:
                    timed[t]->setInstrumentor(next(2) ? &instrumentor : nullptr);
                    break;
                  case 6: base.emit(TableEvent()); break;
                  case 7: base.insertRow(next(base.numRows() + 1)); break;
                  default:
                    base.setValue(next(base.numRows()), next(2),
                                  kemd::Datum::createInteger(step));
                    break;
                }
            }
            for (int u = 0; u < 2; ++u) {
                while (depths[u]-- > 0) {
                    tables[u]->endTransaction();
                }
                timed[u]->setInstrumentor(nullptr);
            }
            for (ScriptObserver *o : pool) {
                o->act = ScriptObserver::e_NOTHING;
                o->leave();
            }
        }
        ASSERT_FALSE(logs[0].empty()) << "seed " << seed;
        ASSERT_EQ(logs[1], logs[0]) << "seed " << seed;
    }
}

// An observer that takes a transaction's cells or declines them, and on
// its next call may leave, add another observer, write a base cell back,
// open or close a transaction of the base, or change the base's
// instrumentor or moves version.
class ActingTaker : public tukpi::TableObserverPartialImp {
  public:
    enum Act {
        e_NOTHING,
        e_LEAVE,
        e_ADD_OTHER,
        e_WRITE_BACK,
        e_OPEN,
        e_CLOSE,
        e_INSTRUMENT,
        e_VERSION,
        e_ACTS
    };
    typedef std::vector<ActingTaker *> Pool;

    struct Scene {
        GridTable              *base;
        Pool                   *pool;
        int                    *depth;  // transactions opened on the base
        tukp::TestInstrumentor *instrumentor;
        Lines                  *log;
    };

    // `kind` 0 to 11: whether it takes what it is asked for (even), and
    // for what it is asked: nothing, a transaction's one cell, also its
    // lists of cells, or the cells a base offers.
    ActingTaker(const std::string &name, const Scene &scene, int kind)
    : d_name(name)
    , d_scene(scene)
    , d_takes(kind % 2 == 0)
    {
        if (kind / 2 % 3 == 1) {
            enableTransactionCells();
        }
        else if (kind / 2 % 3 == 2) {
            enableTransactionCellLists();
        }
        setTakesCellUpdates(kind >= 6);
    }

    Act         act   = e_NOTHING;
    std::size_t other = 0;
    bool        joined = false;

    void join()
    {
        if (!joined) {
            joined = true;
            d_scene.base->appendObserver(this);
        }
    }
    void leave()
    {
        if (joined) {
            joined = false;
            d_scene.base->removeObserver(this);
        }
    }

    void setEventPending(const tukp::Table *) override
    {
        setPending(true);
        note(" pending");
    }
    void processEvent(const tukp::Table *, const TableEvent &event) override
    {
        setPending(false);
        std::ostringstream text;
        text << " " << event << (event.isCellBand() ? " band" : "");
        note(text.str());
    }
    bool takeTransactionCell(const tukp::Table *, int row, int column) override
    {
        note(" asked " + std::to_string(row) + " " + std::to_string(column));
        if (d_takes) {
            setPending(false);
        }
        return d_takes;
    }
    bool takeCellUpdate(const tukp::Table *, int row, int column) override
    {
        note(" offered " + std::to_string(row) + " " + std::to_string(column));
        if (d_takes) {
            setPending(false);
        }
        return d_takes;
    }
    bool takeTransactionCells(const tukp::Table *, tukt::Span<tukt::CellRange> cells) override
    {
        std::ostringstream text;
        text << " asked cells";
        for (const tukt::CellRange &cell : cells) {
            text << " " << cell;
        }
        note(text.str());
        if (d_takes) {
            setPending(false);
        }
        return d_takes;
    }

  private:
    // Logs `what` with the base's state an observer may see, then acts.
    void note(const std::string &what)
    {
        d_scene.log->push_back(d_name + what
                               + (d_scene.base->isTransactionActive() ? " [open]" : ""));
        GridTable &base = *d_scene.base;
        switch (std::exchange(act, e_NOTHING)) {
          case e_LEAVE: leave(); break;
          case e_ADD_OTHER: (*d_scene.pool)[other]->join(); break;
          case e_WRITE_BACK:
            base.setValue(int(other) % base.numRows(), 0, kemd::Datum::createInteger(7));
            break;
          case e_OPEN:
            ++*d_scene.depth;
            base.beginTransaction();
            break;
          case e_CLOSE:
            if (*d_scene.depth > 0) {
                --*d_scene.depth;
                base.endTransaction();
            }
            break;
          case e_INSTRUMENT:
            base.setInstrumentor(base.isInstrumented() ? nullptr : d_scene.instrumentor);
            break;
          case e_VERSION: base.setMovesVersion(1 - base.movesVersion()); break;
          default: break;
        }
    }

    std::string d_name;
    Scene       d_scene;
    bool        d_takes;
};

// The same random script run on two bases, one of which takes every
// transaction on the general path: transactions of one cell or more (also
// nested, also opened and closed from inside an observer's calls) for one
// observer or more, observers that take a transaction's cells or decline
// them, that join and leave (also during the calls), writes back, row
// inserts, a base that offers cells, an instrumentor and the moves version
// coming and going.  Every observer is told the same in the same order,
// the instrumentor records the same, and the counts (but for the times)
// end the same.
TEST(TablePartialImpTest, OneCellTransactionsTellWhatTheGeneralPathTells)
{
    for (unsigned seed = 1; seed <= 100; ++seed) {
        Lines                 logs[2], records[2];
        tukp::TableStatistics counts[2];
        for (int side = 0; side < 2; ++side) {
            std::mt19937 rng(seed);
            auto next = [&rng](int bound) { return int(rng() % unsigned(bound)); };
            GridTable              base(5, 2, nullptr, seed % 3 == 0);
            tukp::TestInstrumentor instrumentor;
            int                    depth = 0;
            ActingTaker::Pool      pool;
            if (side == 1) {
                base.useGeneralTransactions();
            }
            base.route = next(2) ? GridTable::e_OWN : GridTable::e_FOLD_OR_EVENT;
            const ActingTaker::Scene scene{&base, &pool, &depth, &instrumentor, &logs[side]};
            std::vector<std::unique_ptr<ActingTaker>> owned;
            for (int i = 0; i < 3; ++i) {
                owned.push_back(
                    std::make_unique<ActingTaker>("o" + std::to_string(i), scene, next(12)));
                pool.push_back(owned.back().get());
            }
            pool[0]->join();
            for (int step = 0; step < 400; ++step) {
                ActingTaker *o = pool[std::size_t(next(3))];
                switch (next(17)) {
                  case 0: o->join(); break;
                  case 1: o->leave(); break;
                  case 2:
                  case 3:
                  case 16:
                    o->act   = ActingTaker::Act(1 + next(ActingTaker::e_ACTS - 1));
                    o->other = std::size_t(next(3));
                    break;
                  case 4:
                  case 5:
                    if (depth < 2) {
                        ++depth;
                        base.beginTransaction();
                    }
                    break;
                  case 6:
                  case 7:
                    if (depth > 0) {
                        --depth;
                        base.endTransaction();
                    }
                    break;
                  case 8:
                    base.setInstrumentor(next(4) == 0 ? &instrumentor : nullptr);
                    break;
                  case 9: base.setMovesVersion(next(4) == 0 ? 1 : 0); break;
                  case 10: base.insertRow(next(base.numRows() + 1)); break;
                  case 11: base.writeCell(next(base.numRows()), next(2)); break;
                  default:
                    base.setValue(next(base.numRows()), next(2),
                                  kemd::Datum::createInteger(step));
                    break;
                }
            }
            while (depth > 0) {
                --depth;
                base.endTransaction();
            }
            base.setInstrumentor(nullptr);
            for (ActingTaker *o : pool) {
                o->act = ActingTaker::e_NOTHING;
                o->leave();
            }
            records[side] = instrumentor.log();
            counts[side]  = *base.statistics();
        }
        ASSERT_FALSE(logs[0].empty()) << "seed " << seed;
        ASSERT_EQ(logs[1], logs[0]) << "seed " << seed;
        ASSERT_EQ(records[1], records[0]) << "seed " << seed;
        const tukp::TableStatistics &fast = counts[0], &general = counts[1];
        EXPECT_GT(general.transactionCount, 0) << "seed " << seed;
        for (auto field : {&tukp::TableStatistics::transactionCount,
                           &tukp::TableStatistics::eventsCount,
                           &tukp::TableStatistics::cellUpdatesCount,
                           &tukp::TableStatistics::rowInsertsCount,
                           &tukp::TableStatistics::visitCellValuesCount,
                           &tukp::TableStatistics::windowsInCount}) {
            EXPECT_EQ(general.*field, fast.*field) << "seed " << seed;
        }
    }
}

// What the only observer does when handed a transaction's one cell, each
// act once, then a write and the end of what it opened: told the same as
// on the general path (a transaction it opens and leaves open follows
// nothing, its writes go nowhere).
TEST(TablePartialImpTest, TheHandedCellsObserverMayActAsOnTheGeneralPath)
{
    for (int act = ActingTaker::e_LEAVE; act < ActingTaker::e_ACTS; ++act) {
        Lines logs[2];
        for (int side = 0; side < 2; ++side) {
            GridTable              base(5, 2, nullptr, false);
            tukp::TestInstrumentor instrumentor;
            int                    depth = 0;
            ActingTaker::Pool      pool;
            if (side == 1) {
                base.useGeneralTransactions();
            }
            base.route = GridTable::e_OWN;
            const ActingTaker::Scene scene{&base, &pool, &depth, &instrumentor, &logs[side]};
            ActingTaker taker("t", scene, 2), other("u", scene, 2);
            pool = {&taker, &other};
            taker.join();
            base.beginTransaction();
            taker.act   = ActingTaker::Act(act);
            taker.other = act == ActingTaker::e_ADD_OTHER ? 1 : 0;
            base.setValue(1, 1, kemd::Datum::createInteger(1));
            base.endTransaction();
            base.setValue(2, 1, kemd::Datum::createInteger(2));
            while (depth > 0) {
                --depth;
                base.endTransaction();
            }
            base.beginTransaction();
            base.setValue(3, 1, kemd::Datum::createInteger(3));
            base.endTransaction();
            base.setInstrumentor(nullptr);
            taker.leave();
            other.leave();
        }
        EXPECT_EQ(logs[1], logs[0]) << "act " << act;
        EXPECT_LE(2u, logs[0].size()) << "act " << act;
    }
}

class PoolTable : public tukpi::MutableTablePartialImp {
  public:
    explicit PoolTable(kyrma::Allocator *allocator)
    : MutableTablePartialImp(allocator)
    {}
    using MutableTablePartialImp::allocator;
    using MutableTablePartialImp::cellAllocator;
    void appendRows(int) override {}
    void insertRows(kyrma::ManagedPtr<tukp::WindowWriter> *,
                    const IndexRange &) override {}
    void insertRows(const IndexRange &) override {}
    void moveRows(const tukt::IndexMove &) override {}
    void moveRows(tukt::Span<IndexRange>) override {}
    void removeRows(const IndexRange &) override {}
    void insertCols(int, const tukp::ColumnInfo *, int) override {}
    void insertCols(const IndexRange &) override {}
    void moveCols(const tukt::IndexMove &) override {}
    void moveCols(tukt::Span<IndexRange>) override {}
    void removeCols(const IndexRange &) override {}
    void windowWriter(kyrma::ManagedPtr<tukp::WindowWriter> *,
                      const CellRange &) override {}
    void setValue(int, int, const kemd::Datum &) override {}
    int  setValueChecked(tukp::TableError *, int, int,
                         const kemd::Datum &) override
    {
        return -1;
    }
    int  numRows() const override { return 0; }
    int  numColumns() const override { return 0; }
    void getValue(kemd::ManagedDatum *, int, int) const override {}
    int  getValueChecked(kemd::ManagedDatum *, int, int) const override
    {
        return -1;
    }
    const kemd::Datum *valuePtr(kemd::ManagedDatum *buffer, int,
                                int) const override
    {
        return &buffer->datum();
    }
    const kemd::Datum *valuePtrChecked(kemd::ManagedDatum *, int,
                                       int) const override
    {
        return nullptr;
    }
    const tukp::ColumnInfo &columnInfo(int) const override { return d_info; }
    int columnIndex(std::string_view) const override { return -1; }

  private:
    tukp::ColumnInfo d_info;
};

TEST(MutableTablePartialImpTest, TheBookkeepingComesFromTheTablesPools)
{
    kyrma::TestAllocator given;
    {
        PoolTable         table(&given);
        TestTableObserver a, b;
        EXPECT_EQ(&given, table.cellAllocator());
        EXPECT_NE(&given, table.allocator());
        table.appendObserver(&a);
        const std::int64_t afterFirst = given.numAllocations();
        table.removeObserver(&a);
        table.appendObserver(&b);  // reuses the freed node
        EXPECT_EQ(afterFirst, given.numAllocations());
        table.beginTransaction();
        table.endTransaction();
        EXPECT_EQ(1u, b.events().size());
    }
    EXPECT_EQ(0, given.numBlocksInUse());
    EXPECT_EQ(0, given.numMismatches());
}

}  // namespace
}  // namespace tukpi_tablepartialimp_t
