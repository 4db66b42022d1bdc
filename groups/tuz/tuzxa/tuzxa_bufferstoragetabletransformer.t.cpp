/*
 * Tests the transformer over a small scripted base table: what it reads, which events its
 * observers get and when, what the table statistics count, and that destruction gives back its
 * memory. `Fixture` holds one base, one view and a log of observer lines; `CursorWorld` puts two
 * selections on top that log into the same place. Logged lines stay until they are taken, so a
 * test takes them between steps to tell the events apart. The two randomised tests use fixed
 * seeds, which makes a failure repeatable, and the larger one drives two worlds through the same
 * steps and compares them.
 */
#include <tuzxa_bufferstoragetabletransformer.h>

#include <tukx_columnselectiontransformer.h>
#include <tukx_eventbuffertabletransformer.h>
#include <tukx_storagetabletransformer.h>
#include <tukx_testscriptedtable.h>

#include <tukpi_testtableobserver.h>

#include <tukp_columninfo.h>
#include <tukp_tableerror.h>
#include <tukp_tablestatistics.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_managedptr.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace tuzxa_bufferstoragetabletransformer_t {
namespace {

using kemd::Datum;
using tuzxa::BufferStorageTableTransformer;
using Lines = std::vector<std::string>;

// One observer is not told of pending events before they arrive (the
// table protocol announces only to two or more); buffering announces.
struct Fixture {
    // Declared first and so destroyed last, after the view and the base table that allocate from
    // it.
    kyrma::TestAllocator                           ta;
    // Not owned: the view holds the table. The tests change the base through this pointer to raise
    // events, which is valid as long as `view` lives.
    tukx::TestScriptedTable                       *base = nullptr;
    std::unique_ptr<BufferStorageTableTransformer> view;
    std::vector<std::string>                       log;
    tukpi::TestTableObserver                       observer{"o", &log};

    Fixture()
    {
        kyrma::ManagedPtr<tukx::TestScriptedTable> table =
            kyrma::ManagedPtrUtil::make<tukx::TestScriptedTable>(
                &ta, std::vector<std::string>{"bid", "ask"});
        // Row r holds (r, 10 + r), so row 2 reads bid 2 and ask 12.
        for (int r = 0; r < 3; ++r) {
            table->appendRow({Datum::createInteger(r), Datum::createInteger(10 + r)});
        }
        // Has to be fetched before the move below, which leaves `table` empty.
        base = table.get();
        view = std::make_unique<BufferStorageTableTransformer>(
            &ta, kyrma::ManagedPtr<tukp::Table>(std::move(table)));
        view->appendObserver(&observer);
    }
    // Members are destroyed in reverse order, so `observer` would go before `view`. Detaching it
    // in the body, while both still exist, keeps the view from holding a pointer to a dead
    // observer.
    ~Fixture() { view->removeObserver(&observer); }

    // Hands over the lines logged since the last call and empties the log, so that the next
    // expectation sees only the events of the steps in between.
    Lines take()
    {
        Lines lines = log;
        log.clear();
        return lines;
    }
    // Only for cells known to hold integers; the datum's type is not checked.
    int cell(int row, int column) const
    {
        kemd::ManagedDatum d;
        view->getValue(&d, row, column);
        return d.datum().theInteger();
    }
};

TEST(BufferStorageTableTransformerTest, ShowsTheBaseAndPassesItsEvents)
{
    Fixture f;
    EXPECT_EQ(3, f.view->numRows());
    EXPECT_EQ(2, f.view->numColumns());
    EXPECT_EQ(1, f.view->columnIndex("ask"));
    EXPECT_EQ("bid", std::string(f.view->columnInfo(0).name));
    EXPECT_EQ(12, f.cell(2, 1));
    kemd::ManagedDatum d;
    // Rows run from 0 to 2 and columns from 0 to 1, so (3, 0) and (0, 2) each lie one past the
    // end. The checked reads answer with -1 and with null.
    EXPECT_EQ(-1, f.view->getValueChecked(&d, 3, 0));
    EXPECT_EQ(nullptr, f.view->valuePtrChecked(&d, 0, 2));

    f.base->setCells(1, 0, {Datum::createInteger(7)});
    // The four numbers are first row, row count, first column and column count: here row 1, one
    // row, column 0, one column.
    EXPECT_EQ((Lines{"o { version 0 cellUpdates [(1, 1, 0, 1)] }"}), f.take());
    EXPECT_EQ(7, f.cell(1, 0));
    f.base->removeRows(0, 1);
    EXPECT_EQ((Lines{"o { version 0 rowDeletes [(0, 1)] }"}), f.take());
    EXPECT_EQ(2, f.view->numRows());
    EXPECT_FALSE(f.view->isEventPending());
}

TEST(BufferStorageTableTransformerTest, AnAppendedColumnFollowsTheBaseColumns)
{
    Fixture f;
    f.view->storage()->appendColumn(tukp::ColumnInfo("mean", tukp::ColumnType::e_UNKNOWN));
    EXPECT_EQ((Lines{"o { version 0 columnInserts [(2, 1)] }"}), f.take());
    ASSERT_EQ(3, f.view->numColumns());
    EXPECT_EQ(2, f.view->columnIndex("mean"));

    // A base column insert goes before the own column.
    f.base->insertColumn(2, "last");
    f.take();
    // The base grew from two columns to three, which moved "mean" from index 2 to 3. An index of
    // an own column is thus good only until the base's columns change; the name stays.
    EXPECT_EQ(3, f.view->columnIndex("mean"));
    EXPECT_EQ(2, f.view->columnIndex("last"));
}

TEST(BufferStorageTableTransformerTest, WritesWhileBufferingAreAnnouncedAtFlush)
{
    Fixture f;
    f.view->storage()->appendColumn(tukp::ColumnInfo("mean", tukp::ColumnType::e_UNKNOWN));
    f.take();

    f.view->buffer()->startBuffering();
    EXPECT_EQ((Lines{"o pending"}), f.take());
    f.view->setValue(0, 2, Datum::createInteger(100));
    EXPECT_EQ(0, f.view->setValueChecked(nullptr, 2, 2, Datum::createInteger(102)));
    // A change of the base is held back too, not only the writes made through the view.
    f.base->setCells(1, 1, {Datum::createInteger(55)});
    // Readable at once, announced later.
    EXPECT_EQ(100, f.cell(0, 2));
    EXPECT_EQ(102, f.cell(2, 2));
    EXPECT_EQ(55, f.cell(1, 1));
    EXPECT_EQ(Lines{}, f.take());
    EXPECT_TRUE(f.observer.isEventPending());

    f.view->buffer()->flush();
    Lines lines = f.take();
    ASSERT_EQ(1u, lines.size());  // one event for the whole batch
    // Checks the kind of event but not its ranges, so the test does not depend on how the buffer
    // merges the three separate cells (0, 2), (2, 2) and (1, 1).
    EXPECT_NE(std::string::npos, lines[0].find("cellUpdates")) << lines[0];
    EXPECT_FALSE(f.observer.isEventPending());

    // Outside buffering a write is its own event.
    f.view->setValue(1, 2, Datum::createInteger(101));
    EXPECT_EQ((Lines{"o { version 0 cellUpdates [(1, 1, 2, 1)] }"}), f.take());
}

// Reads and writes of an appended column through selections in place
// count once for the selection and once for the storage, as the calls
// through the chain did, whether the writes were held back or not and
// whichever table's counters are read when: random reads, runs and
// scattered writes through two selections (sharing the column), writes of
// the storage itself, buffered or not, against the calls made.
TEST(BufferStorageTableTransformerTest, CallsInPlaceCountForTheSelectionAndTheStorage)
{
    std::mt19937 random(1234);
    for (int round = 0; round < 20; ++round) {
        Fixture f;
        f.view->storage()->appendColumn(tukp::ColumnInfo("x", tukp::ColumnType::e_UNKNOWN));
        // Lends the view without giving it away: the deleter is null and the fixture's
        // `unique_ptr` stays the owner. The selections must therefore go before `f`, which
        // declaring them after it ensures.
        auto share = [&f] { return kyrma::ManagedPtr<tukp::Table>(f.view.get(), nullptr, nullptr); };
        tukx::ColumnSelectionTransformer first(share()), second(share());
        first.addColumn("x", "x");
        second.addColumn("x", "x");
        tukx::ColumnSelectionTransformer *const selections[] = {&first, &second};
        tukx::StorageTableTransformer    *const storage      = f.view->storage();
        // The expected counts, kept by hand. `reads` and `writes` hold the calls through each
        // selection, `storageWrites` the direct ones, and `cells` counts both kinds of write
        // together, since each call changes one cell.
        std::int64_t reads[2] = {0, 0}, writes[2] = {0, 0}, storageWrites = 0, cells = 0;
        int          next[2] = {0, 0};
        for (int step = 0; step < 200; ++step) {
            const int which = int(random() % 2);
            const int rows  = f.view->numRows();
            // Two times in three this goes on after the selection's last written row, which makes
            // runs; otherwise the row is random. The remainder wraps a run around: after a write
            // to row 2 of 3, `next` is 3 and 3 % 3 gives row 0.
            const int row   = random() % 3 ? next[which] % rows : int(random() % unsigned(rows));
            // Half of the steps write through a selection (3, 4 and 5 reach the default), a sixth
            // read and a sixth write to the storage directly.
            switch (random() % 6) {
              case 0: {
                kemd::ManagedDatum buffer;
                selections[which]->valuePtr(&buffer, row, 0);
                ++reads[which];
              } break;
              case 1:
                // Index 2 is "x": it follows the two base columns, and the base does not change in
                // this test.
                storage->setValue(row, 2, Datum::createInteger(step));
                ++storageWrites;
                ++cells;
                break;
              case 2:
                // Switches buffering in about one step of 24 (a sixth times a quarter), some eight
                // times in the 200 steps of a round, so that runs of writes can grow long between
                // two switches.
                if (random() % 4 == 0) {
                    f.view->buffer()->isBuffering() ? f.view->buffer()->flush()
                                                    : f.view->buffer()->startBuffering();
                }
                break;
              default:
                selections[which]->setValue(row, 0, Datum::createInteger(step));
                next[which] = row + 1;
                ++writes[which];
                ++cells;
            }
            // Counters are read after about one step in four, and for one table at a time. Writes
            // can pile up between two readings, and whichever table is asked first has to give the
            // full count.
            if (random() % 4 == 0) {
                const std::string where = "round " + std::to_string(round) + " step "
                                        + std::to_string(step);
                switch (random() % 4) {
                  case 0:
                    ASSERT_EQ(reads[0], first.statistics()->valuePtrCount) << where;
                    ASSERT_EQ(writes[0], first.statistics()->setValueCount) << where;
                    break;
                  case 1:
                    ASSERT_EQ(reads[1], second.statistics()->valuePtrCount) << where;
                    ASSERT_EQ(writes[1], second.statistics()->setValueCount) << where;
                    break;
                  case 2:
                    // The test makes no `valuePtr` call on the storage itself, so the storage's
                    // count is just the sum of those through the two selections.
                    ASSERT_EQ(reads[0] + reads[1], storage->statistics()->valuePtrCount)
                        << where;
                    ASSERT_EQ(writes[0] + writes[1] + storageWrites,
                              storage->statistics()->setValueCount)
                        << where;
                    break;
                  default:
                    // Every cell written is one update of the buffer.
                    ASSERT_EQ(cells, f.view->buffer()->statistics()->cellUpdatesCount) << where;
                }
            }
        }
        EXPECT_EQ(reads[0] + reads[1], storage->statistics()->valuePtrCount);
        EXPECT_EQ(writes[0] + writes[1] + storageWrites, storage->statistics()->setValueCount);
        EXPECT_EQ(writes[0], first.statistics()->setValueCount);
        EXPECT_EQ(reads[1], second.statistics()->valuePtrCount);
        EXPECT_EQ(cells, f.view->buffer()->statistics()->cellUpdatesCount);
        // The last switch may have left the buffer holding events; they go out while the
        // selections and the fixture still exist.
        f.view->buffer()->flush();
    }
}

// The storage output with the own columns "x" and "y", a selection that
// writes and reads them and one that reads them, each logging its events.
struct CursorWorld {
    // Has to stay the first member: `share()` reads `f.view` while the selections are being
    // initialised, and the observers below log into `f.log`. Being first also makes it the last to
    // be destroyed.
    Fixture                          f;
    tukx::ColumnSelectionTransformer writer, reader;
    tukpi::TestTableObserver         writerEvents{"w", &f.log}, readerEvents{"r", &f.log};
    std::int64_t                     reads[2] = {0, 0};  // through each selection

    CursorWorld()
    : writer(share())
    , reader(share())
    {
        f.view->storage()->appendColumn(tukp::ColumnInfo("x", tukp::ColumnType::e_UNKNOWN));
        f.view->storage()->appendColumn(tukp::ColumnInfo("y", tukp::ColumnType::e_UNKNOWN));
        for (tukx::ColumnSelectionTransformer *selection : {&writer, &reader}) {
            selection->addColumn("x", "x");
            selection->addColumn("y", "y");
        }
        // Attached after the columns are set up, so "w" and "r" log nothing of that. The fixture's
        // own observer does log the two column inserts, alike in every world.
        writer.appendObserver(&writerEvents);
        reader.appendObserver(&readerEvents);
    }
    ~CursorWorld()
    {
        // The observers are declared after the selections and would be destroyed before them, so
        // they are detached here first.
        writer.removeObserver(&writerEvents);
        reader.removeObserver(&readerEvents);
    }

    kyrma::ManagedPtr<tukp::Table> share()
    {
        return kyrma::ManagedPtr<tukp::Table>(f.view.get(), nullptr, nullptr);
    }

    // The storage's index of own column `k` ("x", "y").
    int storageColumn(int k) const
    {
        // Looked up afresh on each call, because columns inserted into the base shift the own
        // ones: "x" starts at 2 and stands at 4 after two inserts at the front. The selections
        // keep calling it 0.
        return f.view->storage()->columnIndex(k == 0 ? "x" : "y");
    }

    // Every cell as the storage reads it (the same calls in either world).
    std::string cells() const
    {
        const tukx::StorageTableTransformer &storage = *f.view->storage();
        std::ostringstream                   out;
        for (int r = 0; r < storage.numRows(); ++r) {
            for (int c = 0; c < storage.numColumns(); ++c) {
                kemd::ManagedDatum value;
                // These calls show in the storage's `getValueCount`, which `counters()` prints, so
                // two worlds under comparison must call `cells()` equally often.
                storage.getValue(&value, r, c);
                value.datum().print(out, 0, -1);
                out << (c + 1 < storage.numColumns() ? " " : "\n");
            }
        }
        return out.str();
    }

    // The counters of every table, one line each; a selection's reads
    // apart (`reads`).
    std::string counters() const
    {
        std::ostringstream out;
        const tukp::Table *const tables[] = {f.view->storage(), f.view->buffer(), &writer,
                                             &reader};
        for (const tukp::Table *table : tables) {
            const tukp::TableStatistics &s = *table->statistics();
            // `valuePtrCount` is left out for the selections because the plain world reads the
            // storage directly: its selections stay at 0 while those of the fast world count up.
            if (table == f.view->storage() || table == f.view->buffer()) {
                out << s.valuePtrCount << " ";
            }
            out << s.setValueCount << " " << s.getValueCount << " " << s.eventsCount << " "
                << s.cellUpdatesCount << "\n";
        }
        return out.str();
    }
};

// Three rows give 2, 1, 0, and no rows give an empty order. `r` has to be signed, as the loop ends
// when it drops to -1.
std::vector<int> reversed(int rows)
{
    std::vector<int> order;
    for (int r = rows - 1; r >= 0; --r) {
        order.push_back(r);
    }
    return order;
}

// Makes a copy as text, which stays valid after the buffer behind the datum is gone and lets
// integers, doubles and strings be compared in one way.
std::string textOf(const Datum &value)
{
    std::ostringstream out;
    value.print(out, 0, -1);
    return out.str();
}

// Selections over a storage output read a column's cells from their array
// and write a held pass's next cells themselves, and the storage writes a
// pass held for its own writes the same way.  Random reads, writes (runs
// and scattered, numbers and strings), column constants, base row and
// column changes, buffering and counter reads, made once that way and
// once through the plain path (the storage's own reads; each write handed
// over alone, so that none is taken by a held pass): every value read,
// every event, every cell and, the selections' reads aside, every counter
// are the same.
TEST(BufferStorageTableTransformerTest, CellsReachedInPlaceReadAndWriteAsThePlainPath)
{
    // String literals live as long as the program, so it does not matter how long a table keeps a
    // value that refers to one.
    const char *const texts[] = {"a", "bb", "ccc"};
    std::mt19937      random(4321);
    for (int round = 0; round < 40; ++round) {
        // All choices below are drawn once and applied to both worlds. The row count comes from
        // `fast`, which is enough because the worlds are checked to be equal after each step.
        CursorWorld fast, plain;
        int         next = 0, columnsAdded = 0;
        for (int step = 0; step < 300; ++step) {
            const std::string where =
                "round " + std::to_string(round) + " step " + std::to_string(step);
            const int rows  = fast.f.view->numRows();
            const int k     = random() % 4 ? int(random() % 2) : 1 - int(random() % 2);
            // With no rows the remainder would divide by zero, so `row` is set to 0. It is not
            // used then: the actions that need it, those below 12, insert a row instead.
            const int row   = rows == 0 ? 0
                              : random() % 4 ? next % rows
                                             : int(random() % unsigned(rows));
            const int pick  = int(random() % 8);
            // At step 7, pick 3 gives the integer 73, pick 5 the double 7.5, and picks 6 and 7 the
            // string "bb". Types thus change within one column, and the step in the number tells
            // one write from another.
            const Datum value =
                pick < 5   ? Datum::createInteger(step * 10 + pick)
                : pick < 6 ? Datum::createDouble(step + 0.5)
                           : Datum::createStringRef(texts[step % 3], nullptr);
            // The branches compare upper bounds in turn, so an action whose guard fails falls to a
            // later branch. With 8 rows, action 15 removes or reorders rows instead of inserting
            // one; once two columns were added, action 18 compares the counters.
            const int action = int(random() % 20);
            if (rows == 0 && action < 12) {
                fast.f.base->insertRows(0, {{Datum::createInteger(1), Datum::createInteger(2)}});
                plain.f.base->insertRows(0, {{Datum::createInteger(1), Datum::createInteger(2)}});
            }
            else if (action < 5) {
                // A read through either selection; the plain world asks the storage.
                const int which = int(random() % 2);
                tukx::ColumnSelectionTransformer &selection =
                    which == 0 ? fast.writer : fast.reader;
                kemd::ManagedDatum buffer;
                const std::string  read = textOf(*selection.valuePtr(&buffer, row, k));
                ++fast.reads[which];
                kemd::ManagedDatum plainBuffer;
                // The selection numbers only its own two columns while the storage counts the
                // base's as well, so `k` is translated on this side alone.
                ASSERT_EQ(textOf(*plain.f.view->storage()->valuePtr(&plainBuffer, row,
                                                                    plain.storageColumn(k))),
                          read)
                    << where;
            }
            else if (action < 10) {
                // The plain world's counters read hand each write over alone.
                fast.writer.setValue(row, k, value);
                plain.writer.setValue(row, k, value);
                plain.writer.statistics();
                // May point past the end, or be left there when rows are removed later; the
                // remainder taken where `row` is chosen brings it back into range.
                next = row + 1;
            }
            else if (action < 12) {
                tukx::StorageTableTransformer &storage = *fast.f.view->storage();
                if (random() % 4) {
                    storage.setValue(row, fast.storageColumn(k), value);
                    plain.f.view->storage()->setValue(row, plain.storageColumn(k), value);
                    plain.f.view->storage()->statistics();
                }
                else {
                    // One direct write in four uses the checked setter, which both worlds call
                    // alike, with no reading of the counters afterwards.
                    for (CursorWorld *w : {&fast, &plain}) {
                        tukp::TableError error;
                        ASSERT_EQ(0, w->f.view->storage()->setValueChecked(
                                         &error, row, w->storageColumn(k), value))
                            << where;
                    }
                }
                next = row + 1;
            }
            else if (action < 14) {
                for (CursorWorld *w : {&fast, &plain}) {
                    tukx::EventBufferTableTransformer &buffer = *w->f.view->buffer();
                    // Both buffers are switched at the same steps, so they are on or off together
                    // and the logs can be compared line by line.
                    buffer.isBuffering() ? buffer.flush() : buffer.startBuffering();
                }
            }
            else if (action < 15) {
                // Drawn before the loop over the worlds, as are the random choices in the branches
                // below. Drawn inside it, each world would get a different value and the
                // comparison would mean nothing.
                const Datum constant = random() % 2 ? Datum::createInteger(step)
                                                    : Datum::createStringRef("z", nullptr);
                for (CursorWorld *w : {&fast, &plain}) {
                    w->f.view->storage()->setColumnValue(k == 0 ? "x" : "y", constant);
                }
            }
            else if (action < 17 && rows < 8) {
                // There is one more place than there are rows: `at` equal to `rows` inserts behind
                // the last one. The guard above keeps the table at 8 rows or fewer, so rows are
                // revisited often.
                const int at = int(random() % unsigned(rows + 1));
                for (CursorWorld *w : {&fast, &plain}) {
                    w->f.base->insertRows(at, {{Datum::createInteger(step), Datum::createInteger(0)}});
                }
            }
            else if (action < 18 && rows > 0) {
                const int  at     = int(random() % unsigned(rows));
                // Two times in three one row is removed; otherwise all rows are passed to
                // `moveRows` in reverse order.
                const bool remove = random() % 3 != 0;
                for (CursorWorld *w : {&fast, &plain}) {
                    remove ? w->f.base->removeRows(at, 1)
                           : w->f.base->moveRows(reversed(rows), int(step % 2));
                }
            }
            else if (action < 19 && columnsAdded < 2) {
                ++columnsAdded;
                // The step number makes the name new within the round, so looking up "x" or "y" by
                // name stays unambiguous. Inserting at 0 shifts each column behind it, the hardest
                // case for an index kept from before.
                const std::string name = "b" + std::to_string(step);
                for (CursorWorld *w : {&fast, &plain}) {
                    w->f.base->insertColumn(0, name);
                }
            }
            else {
                ASSERT_EQ(plain.counters(), fast.counters()) << where;
                ASSERT_EQ(fast.reads[0], fast.writer.statistics()->valuePtrCount) << where;
                ASSERT_EQ(fast.reads[1], fast.reader.statistics()->valuePtrCount) << where;
            }
            // Taken after each step, so a mismatch names the step that caused it, and an event
            // that one world sends later than the other fails here even if it does arrive.
            ASSERT_EQ(plain.f.take(), fast.f.take()) << where;
            // Compared while events may still be held: a written cell has to be readable from the
            // storage at once, whatever the buffer is doing.
            ASSERT_EQ(plain.cells(), fast.cells()) << where;
        }
        // Events held at the end of the round would otherwise never be compared; the flush brings
        // them into the logs taken next.
        for (CursorWorld *w : {&fast, &plain}) {
            w->f.view->buffer()->flush();
        }
        EXPECT_EQ(plain.f.take(), fast.f.take());
        EXPECT_EQ(plain.counters(), fast.counters());
        // The selections' own reads: only the fast world made them.
        EXPECT_EQ(fast.reads[0], fast.writer.statistics()->valuePtrCount);
        EXPECT_EQ(fast.reads[1], fast.reader.statistics()->valuePtrCount);
        EXPECT_EQ(0, plain.writer.statistics()->valuePtrCount);
    }
}

TEST(BufferStorageTableTransformerTest, DestructionReleasesBufferStorageAndBase)
{
    kyrma::TestAllocator ta;
    {
        kyrma::ManagedPtr<tukx::TestScriptedTable> table =
            kyrma::ManagedPtrUtil::make<tukx::TestScriptedTable>(
                &ta, std::vector<std::string>{"a"});
        table->appendRow({Datum::createInteger(1)});
        BufferStorageTableTransformer view(&ta, kyrma::ManagedPtr<tukp::Table>(std::move(table)));
        view.storage()->appendColumn(tukp::ColumnInfo("x", tukp::ColumnType::e_UNKNOWN));
        view.setValue(0, 1, Datum::createInteger(3));
        // Proves that the memory really comes from `ta`. Without this, the final check for zero
        // would also pass if everything had been allocated elsewhere.
        EXPECT_GT(ta.numBytesInUse(), 0);
    }
    // The view went at the end of the block, and with it the base table moved into it. A share of
    // the storage or the buffer that was not given up would show here as bytes in use.
    EXPECT_EQ(0, ta.numBytesInUse());
}

}  // namespace
}  // namespace tuzxa_bufferstoragetabletransformer_t
