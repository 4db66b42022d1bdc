/*
 * Drives an AlgorithmComponent against small in-memory tables and a recording algorithm, then
 * compares the algorithm's text log with the expected calls. A test sets dependencies, outputs or
 * features before initialize(), which binds them and replays the sources; take() then returns and
 * empties the log, so later lines belong to the step under test. Source changes travel through the
 * component's reader tables into begin, update and end lines, while output changes go from the
 * component's output table to an observer. In event text a row range is (first, count) and a cell
 * range is (row, rows, column, columns).
 */
#include <tuzxa_algorithmcomponent.h>

#include <tuzxa_algorithmmanager.h>
#include <tuzxa_bufferstoragetabletransformer.h>
#include <tuzxa_testsupport.t.h>

#include <tukx_columnselectiontransformer.h>
#include <tukx_eventbuffertabletransformer.h>
#include <tukx_slottabletransformer.h>

#include <tukpi_testtableobserver.h>

#include <tukb_basictable.h>

#include <kemd_datum.h>
#include <kyrma_managedptr.h>
#include <kyrma_sharedptrutil.h>

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tuzxa_algorithmcomponent_t {
namespace {

using kemd::Datum;
using tuzxa::AlgorithmComponent;
using tuzxa_testsupport::cell;
using tuzxa_testsupport::columnNames;
using tuzxa_testsupport::makeTable;
using tuzxa_testsupport::TestAlgorithm;
using tuzxa_testsupport::TestListener;
using Lines = std::vector<std::string>;

// A manager used only as the name registry (and output map) of components
// made by the test itself.
struct Fixture {
    // Built with two empty managed pointers, so there is no slot table or resolver behind it: a
    // source has to be put in with add() before a dependency can name it.
    tuzxa::AlgorithmManager             registry{kyrma::ManagedPtr<tukx::SlotTableTransformer>(),
                                     kyrma::ManagedPtr<tuzxa::AlgorithmResolver>()};
    TestListener                        listener;
    // The cells read back below follow row * 10 + column, for example 21 at row 2, column 1 and 11
    // at row 1, column 1.
    std::shared_ptr<tukb::BasicTable>   prices = makeTable({"bid", "ask", "volume"}, 3);
    std::shared_ptr<TestAlgorithm>      algorithm = std::make_shared<TestAlgorithm>();
    // The component is given plain pointers to `registry` and `listener`; both are declared above
    // it and so are destroyed after it.
    std::unique_ptr<AlgorithmComponent> component;
    std::string                         error;

    Fixture()
    {
        add("prices", prices);
        // Two columns of one table must share a single binding, while "nodot" names no table and
        // must be passed over without making the binding fail.
        algorithm->dependencies = {"prices.bid", "prices.ask", "nodot"};
        algorithm->outputs      = {"mean"};
    }
    ~Fixture()
    {
        // This body runs before the members are destroyed, so the component is detached while
        // registry, listener and tables still exist, even when an ASSERT ended the test early.
        if (component) {
            component->detach();
        }
    }
    void add(const std::string &name, std::shared_ptr<tukp::Table> table)
    {
        registry.addTable(name, kyrma::SharedPtrUtil::toManaged(table));
    }
    int initialize()
    {
        // The registry is passed twice, once to look up source names and once as the output map.
        component = std::make_unique<AlgorithmComponent>(&registry, &registry, &listener,
                                                         algorithm);
        return component->initialize(&error);
    }
};

TEST(AlgorithmComponentTest, BindsOneSelectionPerSourceAndReplaysEverySource)
{
    Fixture f;
    ASSERT_EQ(0, f.initialize()) << f.error;
    // Both bind phases come before the replay, and the replay presents the rows already there as
    // an insert: three rows from 0 give (0, 3).
    EXPECT_EQ((Lines{"bind 0", "bind 1", "begin", "update { version 0 rowInserts [(0, 3)] }",
                     "end"}),
              f.algorithm->take());

    tukp::Table *reader = f.component->getReaderTable("prices");
    ASSERT_NE(nullptr, reader);
    EXPECT_NE(f.prices.get(), reader);  // the selection, not the source
    EXPECT_EQ((Lines{"bid", "ask"}), columnNames(*reader));
    EXPECT_EQ(3, reader->numRows());
    EXPECT_EQ(21, cell(*reader, 2, 1));
    EXPECT_EQ(nullptr, f.component->getReaderTable("nodot"));
    // The lookup needs the exact source name; "price" is just a prefix of a bound one and must not
    // match.
    EXPECT_EQ(nullptr, f.component->getReaderTable("price"));
    EXPECT_EQ(f.prices.get(), f.component->getSchemaTable("prices"));
    EXPECT_EQ(nullptr, f.component->getSchemaTable("nothing"));

    // The storage output: the source's columns, then the output columns.
    ASSERT_TRUE(f.component->outputTable());
    EXPECT_TRUE(dynamic_cast<tuzxa::BufferStorageTableTransformer *>(
        f.component->outputTable().get()));
    EXPECT_EQ("__OUT_prices", std::string(f.component->outputName()));
    EXPECT_EQ((Lines{"bid", "ask", "volume", "mean"}), columnNames(*f.component->outputTable()));
    // getOutputTable() is narrower than outputTable(): it shows the added output columns alone,
    // but keeps the source's row count.
    tukp::Table *out = f.component->getOutputTable();
    EXPECT_EQ((Lines{"mean"}), columnNames(*out));
    EXPECT_EQ(3, out->numRows());
}

TEST(AlgorithmComponentTest, FailuresGiveTheirTexts)
{
    // `failPhase` picks the bind call that fails: 0 for pre-bind, 1 for bind. With -1 neither
    // does, which leaves the table lookup as the cause.
    struct Case {
        const char *label;
        int         failPhase;
        Lines       dependencies;
        std::string error;
    } cases[] = {
        {"pre-bind", 0, {"prices.bid"}, "AlgorithmComponent::rebind: Fail at PRE_BIND phase"},
        {"bind", 1, {"prices.bid"}, "AlgorithmComponent::rebind: Fail at BIND phase"},
        {"unknown table", -1, {"prices.bid", "quotes.bid"},
         "AlgorithmComponent::rebind: Failed to resolve table quotes"},
        {"split at the first dot", -1, {"prices.x.y", "a.b.c"},
         "AlgorithmComponent::rebind: Failed to resolve table a"},
    };
    // Splitting at the first dot turns "prices.x.y" into table prices, which is registered, and
    // "a.b.c" into table a, which is not, so the text names a and not a.b.
    for (const Case &c : cases) {
        Fixture f;
        f.algorithm->failPhase    = c.failPhase;
        f.algorithm->dependencies = c.dependencies;
        // The four cases share the code 64, so the text alone tells the causes apart.
        EXPECT_EQ(64, f.initialize()) << c.label;
        EXPECT_EQ(c.error, f.error) << c.label;
        // No replay after a failed binding.
        for (const std::string &line : f.algorithm->log) {
            EXPECT_NE("begin", line) << c.label;
        }
    }

    // The null algorithm must be reported before the other pointers, null as well, are needed.
    // detach() must also cope with a component that was never bound.
    AlgorithmComponent none(nullptr, nullptr, nullptr, nullptr);
    std::string        error;
    EXPECT_EQ(64, none.initialize(&error));
    EXPECT_EQ("AlgorithmComponent::Null algorithm instance.", error);
    none.detach();
}

TEST(AlgorithmComponentTest, ManagingRowsGivesABasicTableOfTheOutputColumns)
{
    Fixture f;
    // Has to be set before initialize(), because the kind of output table is chosen there.
    f.algorithm->features[tuzxa::Algorithm::e_MANAGING_ROWS] = Datum::createBoolean(true);
    f.algorithm->outputs = {"x", "y"};
    ASSERT_EQ(0, f.initialize()) << f.error;
    EXPECT_TRUE(f.component->isManagingRows());
    EXPECT_FALSE(f.component->hasDynamicDependencyColumns());
    auto *basic = dynamic_cast<tukb::BasicTable *>(f.component->outputTable().get());
    ASSERT_NE(nullptr, basic);
    // This output carries no source columns that would have to be hidden, so both accessors give
    // the same table.
    EXPECT_EQ(basic, f.component->getOutputTable());
    EXPECT_EQ((Lines{"x", "y"}), columnNames(*basic));
    EXPECT_EQ(0, basic->numRows());
    EXPECT_TRUE(f.component->outputName().empty());

    // One output batch is one event.
    Lines                    log;
    tukpi::TestTableObserver observer("o", &log);
    basic->appendObserver(&observer);
    // Between begin and end the writes are accepted but the observer hears nothing; end delivers
    // them together. Two rows inserted at 0 read as (0, 2), and the check looks for that part
    // alone, leaving the rest of the event text open.
    f.component->beginOutputUpdate();
    basic->appendRows(2);
    basic->setValue(0, 1, Datum::createInteger(5));
    basic->setValue(1, 0, Datum::createInteger(6));
    EXPECT_EQ(Lines{}, observer.events());
    f.component->endOutputUpdate();
    ASSERT_EQ(1u, observer.events().size());
    EXPECT_NE(std::string::npos, observer.events()[0].find("rowInserts [(0, 2)]"))
        << observer.events()[0];

    // A rebind keeps the table and lays its columns out again.
    f.algorithm->outputs = {"z"};
    f.algorithm->take();
    ASSERT_EQ(0, f.component->rebind(&f.error));
    // A table pointer taken earlier stays valid across the rebind. Its old columns x and y are
    // gone, unlike in the storage output, where a rebind adds to the columns present.
    EXPECT_EQ(basic, f.component->outputTable().get());
    EXPECT_EQ((Lines{"z"}), columnNames(*basic));
    // The observer is destroyed before the fixture that owns the table, so it must be taken off
    // here or the table would keep a dangling pointer.
    basic->removeObserver(&observer);
}

TEST(AlgorithmComponentTest, FeaturesReadAsNonZeroAndUnansweredAsFalse)
{
    Fixture f;
    // A feature need not be a boolean: the integer 0 reads as no, the integer 2 as yes.
    f.algorithm->features[tuzxa::Algorithm::e_MANAGING_ROWS]              = Datum::createInteger(0);
    f.algorithm->features[tuzxa::Algorithm::e_DYNAMIC_DEPENDENCY_COLUMNS] = Datum::createInteger(2);
    ASSERT_EQ(0, f.initialize()) << f.error;
    EXPECT_FALSE(f.component->isManagingRows());
    EXPECT_TRUE(f.component->hasDynamicDependencyColumns());
    // Dynamic columns: the source itself is observed.
    EXPECT_EQ(f.prices.get(), f.component->getReaderTable("prices"));
    f.algorithm->take();
    // Column 2 is volume, which no dependency names. As the reader is the source itself, the event
    // keeps the source's column number: row 1, column 2 gives (1, 1, 2, 1).
    f.prices->setValue(1, 2, Datum::createInteger(77));  // any column reaches it
    EXPECT_EQ((Lines{"begin", "update { version 0 cellUpdates [(1, 1, 2, 1)] }", "end"}),
              f.algorithm->take());
}

TEST(AlgorithmComponentTest, StorageOutputBatchesReachObserversAsOneEvent)
{
    Fixture f;
    ASSERT_EQ(0, f.initialize()) << f.error;
    tukp::Table             *out   = f.component->getOutputTable();
    // `out` and `whole` show the same output cells under different numbers: column 0 of `out` is
    // column 3 of `whole`, after bid, ask and volume.
    tukp::Table             *whole = f.component->outputTable().get();
    Lines                    log;
    tukpi::TestTableObserver observer("o", &log);
    whole->appendObserver(&observer);

    f.component->beginOutputUpdate();
    out->setValue(0, 0, Datum::createInteger(100));
    // Row 1 stays unwritten between the two changed rows, so one event has to carry two separate
    // changes.
    out->setValue(2, 0, Datum::createInteger(102));
    EXPECT_EQ(100, cell(*whole, 0, 3));  // readable at once
    EXPECT_EQ(Lines{}, observer.events());
    f.component->endOutputUpdate();
    ASSERT_EQ(1u, observer.events().size());
    EXPECT_NE(std::string::npos, observer.events()[0].find("cellUpdates")) << observer.events()[0];
    EXPECT_EQ(102, cell(*out, 2, 0));
    // Base cells stay the source's.
    EXPECT_EQ(11, cell(*whole, 1, 1));
    whole->removeObserver(&observer);
}

// Once detached, the component holds and flushes nothing of the storage
// output it had (kept alive here by another owner).
TEST(AlgorithmComponentTest, AfterDetachOutputUpdatesHoldNothing)
{
    Fixture f;
    ASSERT_EQ(0, f.initialize()) << f.error;
    std::shared_ptr<tukp::Table> whole = f.component->outputTable();
    ASSERT_NE(nullptr, dynamic_cast<tuzxa::BufferStorageTableTransformer *>(whole.get()));
    f.component->detach();
    Lines                    log;
    tukpi::TestTableObserver observer("o", &log);
    whole->appendObserver(&observer);
    f.component->beginOutputUpdate();
    // One event straight after the write shows that beginOutputUpdate() held nothing back; the
    // count still being one after endOutputUpdate() shows that nothing was flushed late.
    whole->setValue(1, 0, Datum::createInteger(9));
    EXPECT_EQ(1u, observer.events().size());
    f.component->endOutputUpdate();
    EXPECT_EQ(1u, observer.events().size());
    whole->removeObserver(&observer);
}

// A batch of many scattered cells, larger than the room the handed-over
// copy has on the stack, reaches the algorithm whole, as does the small
// one after it.
TEST(AlgorithmComponentTest, ALargeBatchReachesTheAlgorithmWhole)
{
    Fixture f;
    // A buffering source is needed here, since a plain table would send an event of its own for
    // each write instead of one large one.
    auto a = std::make_shared<tukx::EventBufferTableTransformer>(
        kyrma::SharedPtrUtil::toManaged<tukp::Table>(makeTable({"v"}, 400)));
    f.add("a", a);
    f.algorithm->dependencies = {"a.v"};
    ASSERT_EQ(0, f.initialize()) << f.error;
    f.algorithm->take();

    a->startBuffering();
    std::ostringstream expected;
    expected << "update { version 0 cellUpdates [";
    // Stepping by two leaves a gap between written rows, so the 200 cells cannot be joined into
    // longer ranges: the text runs (0, 1, 0, 1), (2, 1, 0, 1) and so on to (398, 1, 0, 1).
    for (int row = 0; row < 400; row += 2) {
        a->setValue(row, 0, Datum::createInteger(row));
        expected << (row ? " " : "") << "(" << row << ", 1, 0, 1)";
    }
    expected << "] }";
    a->flush();
    EXPECT_EQ((Lines{"begin", expected.str(), "end"}), f.algorithm->take());

    // flush() has ended the buffering, so this write passes straight on and needs no flush of its
    // own.
    a->setValue(3, 0, Datum::createInteger(3));
    EXPECT_EQ((Lines{"begin", "update { version 0 cellUpdates [(3, 1, 0, 1)] }", "end"}),
              f.algorithm->take());
}

TEST(AlgorithmComponentTest, SourceChangesReachTheAlgorithmThroughTheSelection)
{
    Fixture f;
    ASSERT_EQ(0, f.initialize()) << f.error;
    tukp::Table *reader = f.component->getReaderTable("prices");
    f.algorithm->take();

    f.prices->setValue(1, 1, Datum::createInteger(5));  // ask: view column 1
    EXPECT_EQ((Lines{"begin", "update { version 0 cellUpdates [(1, 1, 1, 1)] }", "end"}),
              f.algorithm->take());
    f.prices->setValue(0, 2, Datum::createInteger(5));  // volume: not selected
    EXPECT_EQ(Lines{}, f.algorithm->take());
    // The source had rows 0 to 2, so the new one is reported as (3, 1), and the reader's row count
    // follows it.
    f.prices->appendRows(1);
    EXPECT_EQ((Lines{"begin", "update { version 0 rowInserts [(3, 1)] }", "end"}),
              f.algorithm->take());
    EXPECT_EQ(4, reader->numRows());
}

TEST(AlgorithmComponentTest, ChangesAnnouncedTogetherArriveInOneBatch)
{
    Fixture f;
    auto a = std::make_shared<tukx::EventBufferTableTransformer>(
        kyrma::SharedPtrUtil::toManaged<tukp::Table>(makeTable({"v"}, 2)));
    auto b = std::make_shared<tukx::EventBufferTableTransformer>(
        kyrma::SharedPtrUtil::toManaged<tukp::Table>(makeTable({"w"}, 1)));
    f.add("a", a);
    f.add("b", b);
    f.algorithm->dependencies = {"a.v", "b.w"};
    ASSERT_EQ(0, f.initialize()) << f.error;
    tukp::Table *readerA = f.component->getReaderTable("a");
    tukp::Table *readerB = f.component->getReaderTable("b");
    f.algorithm->take();

    // startBuffering() announces a change that is still to come. Both sources are announced before
    // either delivers, so the component has to wait for the later of the two.
    a->startBuffering();
    b->startBuffering();
    a->setValue(0, 0, Datum::createInteger(1));
    // Rows 0 and 1 of one column are neighbours, so the two writes arrive as the single range (0,
    // 2, 0, 1).
    a->setValue(1, 0, Datum::createInteger(2));
    b->setValue(0, 0, Datum::createInteger(3));
    a->flush();
    EXPECT_EQ(Lines{}, f.algorithm->log);  // b announced and not yet delivered
    b->flush();
    ASSERT_EQ(4u, f.algorithm->log.size());
    EXPECT_EQ("begin", f.algorithm->log[0]);
    EXPECT_EQ("end", f.algorithm->log[3]);
    // Sets are compared because the order of the two sources inside a batch is left open; what is
    // fixed is begin first and end last.
    EXPECT_EQ((std::set<const tukp::Table *>{readerA, readerB}),
              std::set<const tukp::Table *>(f.algorithm->updatedTables.begin(),
                                            f.algorithm->updatedTables.end()));
    const std::set<std::string> updates{f.algorithm->log[1], f.algorithm->log[2]};
    EXPECT_EQ((std::set<std::string>{"update { version 0 cellUpdates [(0, 2, 0, 1)] }",
                                     "update { version 0 cellUpdates [(0, 1, 0, 1)] }"}),
              updates);
}

TEST(AlgorithmComponentTest, TwoEventsOfOneSourceWaitingForAnotherAreMerged)
{
    Fixture f;
    auto a = std::make_shared<tukx::EventBufferTableTransformer>(
        kyrma::SharedPtrUtil::toManaged<tukp::Table>(makeTable({"v"}, 2)));
    f.add("a", a);
    f.algorithm->dependencies = {"a.v", "prices.bid"};
    ASSERT_EQ(0, f.initialize()) << f.error;
    f.algorithm->take();

    // a is announced (buffering) while prices changes twice; the batch
    // waits for a and holds one merged change of prices.
    a->startBuffering();
    // With three rows present, the two new ones are rows 3 and 4, hence (3, 2). The write to row 4
    // is numbered as after that insert, so the merged event holds (4, 1, 0, 1) beside it.
    f.prices->appendRows(2);
    f.prices->setValue(4, 0, Datum::createInteger(9));
    EXPECT_EQ(Lines{}, f.algorithm->log);
    a->flush();  // an empty change of a: only prices has something
    EXPECT_EQ((Lines{"begin",
                     "update { version 0 rowInserts [(3, 2)] cellUpdates [(4, 1, 0, 1)] }",
                     "end"}),
              f.algorithm->take());
}

// Random changes of one source reach an algorithm that observes only that
// source exactly as they reach one that observes a second, quiet source
// too (whose changes are held and merged on the general path); those that
// hold nothing its selection shows (a version's moves in the other
// encoding) reach neither.
TEST(AlgorithmComponentTest, ChangesOfTheOnlySourceArriveAsWithAQuietSecondSource)
{
    Fixture one;
    one.algorithm->dependencies = {"prices.bid"};
    ASSERT_EQ(0, one.initialize()) << one.error;
    Fixture two;
    two.add("other", makeTable({"v"}, 1));
    two.algorithm->dependencies = {"prices.bid", "other.v"};
    ASSERT_EQ(0, two.initialize()) << two.error;
    // Both readers show the single column bid, so one and the same event can be handed to either
    // component.
    tukp::Table *readerOne = one.component->getReaderTable("prices");
    tukp::Table *readerTwo = two.component->getReaderTable("prices");
    one.algorithm->take();
    two.algorithm->take();

    // The seed is constant and the standard fixes this generator's sequence, so a round number
    // printed on failure can be reached again.
    std::mt19937 random(41);
    auto ranges = [&random] {
        std::vector<tukt::IndexRange> list(random() % 3);
        for (tukt::IndexRange &range : list) {
            // Braces evaluate their initializers from left to right, which keeps the order of the
            // draws fixed; call parentheses would not. Starts are 0 to 8, lengths 1 to 3.
            range = tukt::IndexRange{int(random() % 9), 1 + int(random() % 3)};
        }
        return list;
    };
    auto moves = [&random] {
        std::vector<tukt::IndexMove> list(random() % 2);
        for (tukt::IndexMove &move : list) {
            move = tukt::IndexMove{int(random() % 9), int(random() % 9), 1 + int(random() % 2)};
        }
        return list;
    };
    int updates = 0, quiet = 0;
    for (int round = 0; round < 300; ++round) {
        // Any part may be there; most rounds leave most parts out.
        std::vector<tukt::IndexRange> parts[6];
        std::vector<tukt::IndexMove>  moveParts[2];
        std::vector<tukt::CellRange>  cells(random() % 3);
        for (int i = 0; i < 6; ++i) {
            if (random() % 4 == 0) {
                parts[i] = ranges();
            }
        }
        for (auto &part : moveParts) {
            if (random() % 4 == 0) {
                part = moves();
            }
        }
        for (tukt::CellRange &range : cells) {
            // Column 0 with width 1 is the one column the readers show. Rows may lie beyond the
            // three in the table, since no table is changed to match these events.
            range = tukt::CellRange{int(random() % 9), 1 + int(random() % 3), 0, 1};
        }
        // The version is 0 or 1, while both move encodings below may be filled whatever it is.
        // Some events therefore carry moves just in the encoding their version does not use.
        tukt::TableEvent event(int(random() % 2));
        event.columnDeletes    = parts[0];
        event.columnInserts    = parts[1];
        event.columnMoveRanges = parts[2];
        event.rowDeletes       = parts[3];
        event.rowInserts       = parts[4];
        event.rowMoveRanges    = parts[5];
        event.columnMoves      = moveParts[0];
        event.rowMoves         = moveParts[1];
        event.cellUpdates      = cells;
        // The event is handed in directly with the reader as its origin, so the source tables stay
        // as they were. With both logs emptied below, a round starts clean.
        one.component->processEvent(readerOne, event);
        two.component->processEvent(readerTwo, event);
        const Lines got = one.algorithm->take();
        ASSERT_EQ(two.algorithm->take(), got) << round;
        if (got.empty()) {
            ++quiet;
        }
        else {
            ASSERT_EQ(3u, got.size()) << round;
            EXPECT_EQ("begin", got[0]);
            EXPECT_EQ("end", got[2]);
            ++updates;
        }
    }
    // The two counts add up to 300. These bounds guard the test itself: without them it would also
    // pass if both components stayed silent in nearly every round, or if the silent case never
    // came up.
    EXPECT_GT(updates, 150);
    EXPECT_GT(quiet, 5);
}

TEST(AlgorithmComponentTest, ARepeatedRebindAddsNoColumns)
{
    Fixture f;
    ASSERT_EQ(0, f.initialize()) << f.error;
    tukp::Table *reader = f.component->getReaderTable("prices");
    tukp::Table *out    = f.component->getOutputTable();
    // Nothing has changed, so both rebinds must find the columns already bound; adding them again
    // would show as bid, ask, bid, ask.
    ASSERT_EQ(0, f.component->rebind(&f.error)) << f.error;
    ASSERT_EQ(0, f.component->rebind(&f.error)) << f.error;
    EXPECT_EQ(reader, f.component->getReaderTable("prices"));
    EXPECT_EQ((Lines{"bid", "ask"}), columnNames(*reader));
    EXPECT_EQ(out, f.component->getOutputTable());
    EXPECT_EQ((Lines{"mean"}), columnNames(*out));
    EXPECT_EQ((Lines{"bid", "ask", "volume", "mean"}), columnNames(*f.component->outputTable()));

    // New dependencies and outputs are added to what is there.
    f.algorithm->dependencies.push_back("prices.volume");
    f.algorithm->outputs.push_back("spread");
    ASSERT_EQ(0, f.component->rebind(&f.error)) << f.error;
    // `reader` and `out` were fetched before the rebinds and still show the new columns, so
    // holders need not fetch them again.
    EXPECT_EQ((Lines{"bid", "ask", "volume"}), columnNames(*reader));
    EXPECT_EQ((Lines{"mean", "spread"}), columnNames(*out));
}

TEST(AlgorithmComponentTest, RequestsOutsideTheRunOnlyMarkAndTellTheListener)
{
    Fixture f;
    ASSERT_EQ(0, f.initialize()) << f.error;
    f.algorithm->take();
    f.component->requestCompute();
    EXPECT_TRUE(f.component->isComputePending());
    EXPECT_EQ(1, f.listener.requests.load());
    f.component->requestRebind();
    EXPECT_TRUE(f.component->isRebindPending());
    EXPECT_EQ(2, f.listener.requests.load());
    EXPECT_EQ(Lines{}, f.algorithm->take());  // nothing done yet

    // From a thread of the algorithm's own.
    f.component->clearComputePending();
    std::thread worker([&f] { f.component->requestCompute(); });
    // Joining first ensures that the worker's request has finished before the flag and the count
    // are read.
    worker.join();
    EXPECT_TRUE(f.component->isComputePending());
    EXPECT_EQ(3, f.listener.requests.load());
}

TEST(AlgorithmComponentTest, ARebindInsideTheRunHappensAtOnce)
{
    Fixture f;
    ASSERT_EQ(0, f.initialize()) << f.error;
    f.algorithm->take();
    // While the component is marked as running, requestRebind() binds on the spot, so neither the
    // pending flag nor a listener request is left behind.
    f.component->setRunning(true);
    f.algorithm->dependencies.push_back("prices.volume");
    f.component->requestRebind();
    EXPECT_FALSE(f.component->isRebindPending());
    EXPECT_EQ(0, f.listener.requests.load());
    // The replay covers the three rows again, (0, 3), and not just the added column.
    EXPECT_EQ((Lines{"bind 0", "bind 1", "begin", "update { version 0 rowInserts [(0, 3)] }",
                     "end"}),
              f.algorithm->take());
    EXPECT_EQ((Lines{"bid", "ask", "volume"}),
              columnNames(*f.component->getReaderTable("prices")));

    // A failure goes to the listener with 64; the earlier bindings stay.
    f.algorithm->dependencies.push_back("missing.x");
    f.component->requestRebind();
    f.component->setRunning(false);
    EXPECT_EQ((Lines{"64 AlgorithmComponent::rebind: Failed to resolve table missing"}),
              f.listener.errors);
    EXPECT_NE(nullptr, f.component->getReaderTable("prices"));
    // Drops whatever the failed attempt logged, so the three lines counted next (begin, update,
    // end) come from the write alone.
    f.algorithm->take();
    f.prices->setValue(0, 0, Datum::createInteger(1));
    EXPECT_EQ(3u, f.algorithm->take().size());
}

TEST(AlgorithmComponentTest, DetachEndsEverything)
{
    Fixture f;
    ASSERT_EQ(0, f.initialize()) << f.error;
    // Held weakly so that the test does not keep the table alive. Its expiry after detach() shows
    // that neither the component nor the registry still owns it.
    std::weak_ptr<tukp::Table> output = f.component->outputTable();
    f.algorithm->take();
    f.component->detach();
    EXPECT_EQ((Lines{"unbind"}), f.algorithm->take());
    EXPECT_EQ(nullptr, f.component->getReaderTable("prices"));
    EXPECT_EQ(nullptr, f.component->getOutputTable());
    EXPECT_TRUE(output.expired());
    // The source lives on and still changes; an empty log afterwards shows that the component no
    // longer listens to it.
    f.prices->setValue(0, 0, Datum::createInteger(1));
    f.component->requestCompute();  // no listener any more
    f.component->reportError(1, "late");
    EXPECT_EQ(Lines{}, f.algorithm->take());
    EXPECT_EQ(0, f.listener.requests.load());
    EXPECT_TRUE(f.listener.errors.empty());
    // Destroying a detached component must work too, and it leaves the fixture's destructor
    // nothing to detach.
    f.component.reset();
}

}  // namespace
}  // namespace tuzxa_algorithmcomponent_t
