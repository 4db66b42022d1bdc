/*
 * Checks the buffering view from the outside, by the lines an observer logs and by a shadow table
 * that follows the view's events and reports any mismatch. Fixture puts the view over a scripted
 * table for exact event texts and random merges. FoldWorld stacks it over a storage view and a
 * basic table, so that one sequence of writes can run through the direct cell path and the event
 * path and be compared. The remaining tests cover instrumentation scopes, forwarded calls with
 * their counters, and memory after destruction in the middle of buffering.
 */
#include <tukx_eventbuffertabletransformer.h>

#include <tukx_storagetabletransformer.h>

#include <tukx_testscriptedtable.h>
#include <tukx_testtableshadow.h>

#include <tukpi_testtableobserver.h>

#include <tukb_basictable.h>

#include <tukp_columninfo.h>
#include <tukp_instrumentorutil.h>
#include <tukp_tableerror.h>
#include <tukp_tablestatistics.h>
#include <tukp_testinstrumentor.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_managedptr.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace tukx_eventbuffertabletransformer_t {
namespace {

using kemd::Datum;
using tukx::EventBufferTableTransformer;
using tukx::StorageTableTransformer;
using tukx::TestScriptedTable;
using tukx::TestTableShadow;
using Lines = std::vector<std::string>;

// The view owns the table, and base is a plain pointer into it for making changes behind the
// view's back; it is valid as long as view is. The observer writes to log, which is declared
// before it and so outlives it.
struct Fixture {
    TestScriptedTable                           *base;
    std::unique_ptr<EventBufferTableTransformer> view;
    std::vector<std::string>                     log;
    tukpi::TestTableObserver                     observer{"o", &log};
    std::unique_ptr<TestTableShadow>             shadow;

    explicit Fixture(int rows)
    {
        kyrma::ManagedPtr<TestScriptedTable> table =
            kyrma::ManagedPtrUtil::make<TestScriptedTable>(
                nullptr, std::vector<std::string>{"a", "b"});
        for (int r = 0; r < rows; ++r) {
            // Row r holds r and -r, so rows and columns can be told apart after a move.
            table->appendRow({Datum::createInteger(r), Datum::createInteger(-r)});
        }
        base = table.get();
        view = std::make_unique<EventBufferTableTransformer>(
            kyrma::ManagedPtr<tukp::Table>(std::move(table)));
        view->appendObserver(&observer);
        shadow = std::make_unique<TestTableShadow>(view.get());
        view->appendObserver(shadow.get());
    }
    // Members are destroyed in reverse order, shadow before view, so the view must forget the
    // shadow first.
    ~Fixture() { view->removeObserver(shadow.get()); }

    Lines take()
    {
        // Emptying the log on each call makes every expectation cover only what happened since the
        // last one.
        Lines events = log;
        log.clear();
        return events;
    }
    int cell(int row, int column) const
    {
        kemd::ManagedDatum d;
        view->getValue(&d, row, column);
        return d.datum().theInteger();
    }
};

TEST(EventBufferTableTransformerTest, PassesEventsWhileNotBuffering)
{
    Fixture f(3);
    f.view->flush();  // not buffering: nothing
    EXPECT_EQ(Lines{}, f.take());
    // Row 2 comes first, then rows 0 and 1, which the event writes as start and length: (2, 1) and
    // (0, 2). The version 1 must also pass through unchanged.
    f.base->moveRows({2, 0, 1}, 1);
    EXPECT_EQ((Lines{"o pending", "o { version 1 rowMoveRanges [(2, 1) (0, 2)] }"}),
              f.take());
    f.base->setCells(0, 1, {Datum::createInteger(9)});
    EXPECT_EQ((Lines{"o pending", "o { version 0 cellUpdates [(0, 1, 1, 1)] }"}),
              f.take());
    EXPECT_EQ("", f.shadow->failure());
}

TEST(EventBufferTableTransformerTest, BufferingMergesIntoOneEventAtFlush)
{
    Fixture f(3);
    f.view->startBuffering();
    EXPECT_EQ((Lines{"o pending"}), f.take());
    EXPECT_TRUE(f.observer.isEventPending());
    f.view->startBuffering();  // already: nothing
    // Two writes to one cell must merge into a single update, and the later value, 6, is the one
    // read back.
    f.base->setCells(1, 0, {Datum::createInteger(5)});
    f.base->setCells(1, 0, {Datum::createInteger(6)});
    // Row 3 is appended to the three rows and then removed, so the two changes cancel and leave no
    // trace in the merged event.
    f.base->insertRows(3, {{Datum::createInteger(7)}});
    f.base->removeRows(3, 1);
    EXPECT_EQ(Lines{}, f.take());  // the base's announcements stop here
    // Reads show the base now.
    EXPECT_EQ(6, f.cell(1, 0));
    EXPECT_EQ(3, f.view->numRows());
    f.view->flush();
    EXPECT_EQ((Lines{"o { version 0 cellUpdates [(1, 1, 0, 1)] }"}), f.take());
    EXPECT_FALSE(f.view->isBuffering());
    EXPECT_EQ("", f.shadow->failure());

    f.view->startBuffering();
    f.take();
    f.view->flush();  // nothing happened: an empty event
    EXPECT_EQ((Lines{"o { version 0 }"}), f.take());
}

TEST(EventBufferTableTransformerTest, MixedChangesReplayOnTheMirror)
{
    // A fixed seed makes a failing round repeatable.
    std::mt19937 random(3);
    Fixture      f(6);
    for (int round = 0; round < 30; ++round) {
        f.view->startBuffering();
        for (int step = 0; step < 6; ++step) {
            // Read again at each step because the earlier steps change it. It bounds the random
            // positions, and the rows > 0 checks keep the modulo away from zero.
            const int rows = f.base->numRows();
            switch (random() % 5) {
              case 0:
                f.base->insertRows(int(random() % (rows + 1)),
                                   {{Datum::createInteger(int(random() % 99))}});
                break;
              case 1:
                if (rows > 0) {
                    f.base->removeRows(int(random() % rows), 1);
                }
                break;
              case 2: {
                // Filled with 0 to rows - 1 before the shuffle, so the order is always a
                // permutation of the present rows.
                std::vector<int> order(static_cast<std::size_t>(rows));
                for (int i = 0; i < rows; ++i) {
                    order[std::size_t(i)] = i;
                }
                std::shuffle(order.begin(), order.end(), random);
                f.base->moveRows(order, int(random() % 2));
                break;
              }
              case 3:
                if (rows > 0) {
                    f.base->setCells(int(random() % rows), int(random() % 2),
                                     {Datum::createInteger(int(random() % 99))});
                }
                break;
              default:
                // The base starts with two columns and grows to four, after which a removal brings
                // it back to three. There are never fewer than two, so the column picks of
                // random() % 2 stay valid.
                if (f.base->numColumns() < 4) {
                    f.base->insertColumn(int(random() % 2), "x");
                }
                else {
                    f.base->removeColumns(0, 1);
                }
            }
        }
        f.view->flush();
        // The shadow has seen only the merged event of the round, so a wrong merge shows up here
        // as a difference from the view.
        ASSERT_EQ("", f.shadow->failure()) << round;
    }
}

// A buffer over a storage view over a basic table, and what the buffer's
// observer saw.  `perCell` instruments the storage, which then makes an
// event for every write instead of handing its one-cell writes to the
// buffer.
struct FoldWorld {
    std::vector<std::string>                     log;
    tukpi::TestTableObserver                     observer{"o", &log};
    tukp::TestInstrumentor                       instrumentor;
    // table and storage are borrowed: the view owns the storage view, which owns the table.
    tukb::BasicTable                            *table;
    StorageTableTransformer                     *storage;
    std::unique_ptr<EventBufferTableTransformer> view;
    std::unique_ptr<TestTableShadow>             shadow;

    FoldWorld(int rows, bool perCell)
    {
        auto basic = kyrma::ManagedPtrUtil::make<tukb::BasicTable>(nullptr);
        table      = basic.get();
        const tukp::ColumnInfo columns[] = {{"a", tukp::ColumnType::e_UNKNOWN},
                                            {"b", tukp::ColumnType::e_UNKNOWN}};
        table->insertCols(0, columns, 2);
        table->appendRows(rows);
        auto made = kyrma::ManagedPtrUtil::make<StorageTableTransformer>(
            nullptr, nullptr, kyrma::ManagedPtr<tukp::Table>(std::move(basic)));
        storage = made.get();
        // The storage view's own column, placed after the two base columns at index 2. Writes to
        // such columns are what the tests below send down the direct path.
        storage->appendColumn(tukp::ColumnInfo("x", tukp::ColumnType::e_UNKNOWN));
        if (perCell) {
            storage->setInstrumentor(&instrumentor);
        }
        view = std::make_unique<EventBufferTableTransformer>(
            kyrma::ManagedPtr<tukp::Table>(std::move(made)));
        view->appendObserver(&observer);
        shadow = std::make_unique<TestTableShadow>(view.get());
        view->appendObserver(shadow.get());
    }
    ~FoldWorld()
    {
        view->removeObserver(shadow.get());
        view->removeObserver(&observer);
        // The storage is still alive here, since view is destroyed only after this body. It must
        // let go of the instrumentor, which is a member of this struct.
        storage->setInstrumentor(nullptr);
    }

    std::vector<std::string> cells() const
    {
        std::vector<std::string> out;
        for (int r = 0; r < view->numRows(); ++r) {
            std::string line;
            for (int c = 0; c < view->numColumns(); ++c) {
                kemd::ManagedDatum d;
                view->getValue(&d, r, c);
                // Cells that hold no integer are shown as a dash, because theInteger is only read
                // from an integer datum.
                line += d.datum().type() == Datum::e_INTEGER
                            ? std::to_string(d.datum().theInteger()) + " "
                            : "- ";
            }
            out.push_back(line);
        }
        return out;
    }
};

std::vector<std::int64_t> countsOf(const tukp::TableStatistics &s)
{
    // Only the counters of changes are compared; reads and writes made through the view are left
    // out.
    return {s.columnDeletesCount, s.columnMovesCount, s.columnInsertsCount,
            s.rowDeletesCount,    s.rowMovesCount,    s.rowInsertsCount,
            s.cellUpdatesCount,   s.eventsCount,      s.transactionCount};
}

// The one-cell writes a buffering buffer takes from its base without an
// event give its observers exactly what the base's event per write gives:
// long random sequences of buffered and passing writes (runs down a column,
// scattered cells, base cells, whole-column constants), row inserts,
// deletes and moves, column inserts, on both paths side by side; the same
// lines in the same order, the same counts and the same cells.
TEST(EventBufferTableTransformerTest, TakenCellWritesShowAsTheirEvents)
{
    std::mt19937 random(77);
    for (int round = 0; round < 40; ++round) {
        const int rows = int(random() % 40);
        FoldWorld folded(rows, false), perCell(rows, true);
        FoldWorld *const worlds[] = {&folded, &perCell};
        for (int step = 0; step < 120; ++step) {
            // The shape and all random picks are taken once, before the loop over the worlds, so
            // both get the same operation. Reading the shape from folded is enough because the two
            // worlds are kept alike.
            const int n       = folded.view->numRows();
            const int columns = folded.view->numColumns();
            const unsigned op = unsigned(random() % 13);
            const int row = n > 0 ? int(random() % unsigned(n)) : 0;
            const int length = 1 + int(random() % 30);
            // Picks one of the storage's own columns, which start at 2. With five columns that is
            // 2 plus 0 to 2, and since "x" is never removed the modulo is at least 1.
            const int column = 2 + int(random() % unsigned(columns - 2));
            const int value  = int(random() % 5);
            for (FoldWorld *w : worlds) {
                switch (op) {
                  case 0:
                    w->view->startBuffering();
                    break;
                  case 1:
                    w->view->flush();
                    break;
                  case 2:
                    w->table->insertRows(tukt::IndexRange{row, 1 + value % 3});
                    break;
                  case 3:
                    if (n > 0) {
                        w->table->removeRows(tukt::IndexRange{row, 1});
                    }
                    break;
                  case 4:
                    if (n > 1) {
                        w->table->moveRows(tukt::IndexMove{0, row, 1});
                    }
                    break;
                  case 5:
                    if (columns < 6) {
                        w->storage->appendColumn(
                            tukp::ColumnInfo("y", tukp::ColumnType::e_UNKNOWN));
                    }
                    break;
                  case 6:
                    w->storage->setColumnValue("x", Datum::createInteger(value));
                    break;
                  case 7:
                    if (n > 0) {
                        // Columns 0 and 1 belong to the basic table, so this write goes through
                        // the storage view to the table below.
                        w->view->setValue(row, value % 2, Datum::createInteger(value));
                    }
                    break;
                  case 8:
                  case 9:
                    // A run down an own column, as an algorithm's pass writes.
                    for (int r = row; r < std::min(n, row + length); ++r) {
                        w->view->setValue(r, column, Datum::createInteger(r + value));
                    }
                    break;
                  case 12:
                    // A run that the base's transaction cuts twice: its
                    // announcement, and its (empty) event after more cells.
                    for (int r = row; r < std::min(n, row + length); ++r) {
                        w->view->setValue(r, column, Datum::createInteger(r + value));
                        // With row 4 and length 5 the transaction begins after row 6 is written,
                        // and rows 7 and 8 follow inside it.
                        if (r == row + length / 2) {
                            w->table->beginTransaction();
                        }
                    }
                    // Logged so that the comparison below also covers the view's pending flag in
                    // the middle of the transaction.
                    w->log.push_back(w->view->isEventPending() ? "view pending" : "view not pending");
                    // A run clipped early never begins the transaction: row 4, length 5 and n 6
                    // write only rows 4 and 5, short of row 6.
                    if (w->table->isTransactionActive()) {
                        w->table->endTransaction();
                    }
                    break;
                  default: {
                    // Scattered own cells, some written twice.
                    std::mt19937 cellRandom(unsigned(step * 131 + round));
                    for (int k = 0; k < length && n > 0; ++k) {
                        const int r = int(cellRandom() % unsigned(n));
                        const int c = 2 + int(cellRandom() % unsigned(columns - 2));
                        w->view->setValue(r, c, Datum::createInteger(k % 3));
                    }
                    break;
                  }
                }
            }
            ASSERT_EQ(perCell.log, folded.log) << "round " << round << " step " << step;
        }
        // A round may end while buffering. The flush brings the shadows up to date before they are
        // checked, and does nothing in a world that is not buffering.
        for (FoldWorld *w : worlds) {
            w->view->flush();
        }
        ASSERT_EQ(perCell.log, folded.log) << "round " << round;
        ASSERT_EQ(countsOf(*perCell.view->statistics()), countsOf(*folded.view->statistics()))
            << "round " << round;
        ASSERT_EQ(perCell.cells(), folded.cells()) << "round " << round;
        ASSERT_EQ("", folded.shadow->failure()) << "round " << round;
        ASSERT_EQ("", perCell.shadow->failure()) << "round " << round;
    }
}

TEST(EventBufferTableTransformerTest, ScopesFollowTheInstrumentationFlag)
{
    Fixture                f(1);
    tukp::TestInstrumentor recorder;
    f.view->setInstrumentor(&recorder);
    f.view->startBuffering();
    f.base->setCells(0, 0, {Datum::createInteger(1)});
    // The "buffering" scope is still open, and the write to the base adds no scope of its own to
    // the recorder.
    EXPECT_EQ(1, recorder.depth());
    f.view->flush();
    EXPECT_EQ((Lines{"begin buffering", "beginEvent emitProcessEvent", "end",
                     "end"}),
              recorder.log());
    recorder.clear();
    tukp::InstrumentorUtil::setContextInstrumentation(true);
    f.view->startBuffering();
    EXPECT_EQ(0, recorder.depth());
    f.view->flush();
    // Cleared before the expectations, so that the flag does not carry over into other tests.
    tukp::InstrumentorUtil::setContextInstrumentation(false);
    EXPECT_EQ((Lines{"begin startBuffering", "end", "begin flush",
                     "beginEvent emitProcessEvent", "end", "end"}),
              recorder.log());
    // The recorder is declared after the fixture and so destroyed first; the view must not keep a
    // pointer to it.
    f.view->setInstrumentor(nullptr);
}

TEST(EventBufferTableTransformerTest, WritesAndStatisticsGoToTheBase)
{
    Fixture          f(2);
    tukp::TableError error;
    EXPECT_EQ(0, f.view->setValueChecked(&error, 1, 1, Datum::createInteger(4)));
    // Row 5 does not exist in a table of two rows. The refused write still counts, which makes
    // three with the two that succeed.
    EXPECT_EQ(-1, f.view->setValueChecked(&error, 5, 1, Datum::createInteger(4)));
    f.view->setValue(0, 0, Datum::createInteger(8));
    EXPECT_EQ(8, f.cell(0, 0));
    EXPECT_EQ(4, f.cell(1, 1));
    EXPECT_EQ(3u, f.view->statistics()->setValueCount);
    EXPECT_EQ(0, f.view->columnIndex("a"));
    EXPECT_EQ("b", f.view->columnInfo(1).name);
    EXPECT_EQ("", f.shadow->failure());
}

TEST(EventBufferTableTransformerTest, EverythingGoesBackToTheAllocator)
{
    kyrma::TestAllocator allocator;
    {
        kyrma::ManagedPtr<TestScriptedTable> table =
            kyrma::ManagedPtrUtil::make<TestScriptedTable>(
                &allocator, std::vector<std::string>{"a"}, &allocator);
        TestScriptedTable          *base = table.get();
        EventBufferTableTransformer view(
            kyrma::ManagedPtr<tukp::Table>(std::move(table)), &allocator);
        tukpi::TestTableObserver observer;
        view.appendObserver(&observer);
        view.startBuffering();
        base->insertRows(0, {{Datum::createInteger(1)}});
        // The observer is destroyed before the view, so it is removed first. The view then goes
        // while it still holds a merged row insert, whose memory must come back as well.
        view.removeObserver(&observer);
        // Destroyed while buffering.
    }
    EXPECT_EQ(0, allocator.numBytesInUse());
}

}  // namespace
}  // namespace tukx_eventbuffertabletransformer_t
