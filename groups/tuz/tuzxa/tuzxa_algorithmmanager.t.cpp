#include <tuzxa_algorithmmanager.h>

#include <tuzxa_algorithmcomponent.h>
#include <tuzxa_algorithmconfig.h>
#include <tuzxa_bufferstoragetabletransformer.h>
#include <tuzxa_testsupport.t.h>

#include <tukx_eventbuffertabletransformer.h>
#include <tukx_testtableshadow.h>
#include <tukx_slottabletransformer.h>
#include <tukx_storagetabletransformer.h>

#include <tukpi_testtableobserver.h>

#include <tukb_basictable.h>

#include <tukp_tablestatistics.h>
#include <tukp_testinstrumentor.h>

#include <kemd_datum.h>
#include <kyrma_managedptr.h>
#include <kyrma_sharedptrutil.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tuzxa_algorithmmanager_t {
namespace {

using kemd::Datum;
using tuzxa::AlgorithmConfig;
using tuzxa::AlgorithmManager;
using tuzxa_testsupport::cell;
using tuzxa_testsupport::columnNames;
using tuzxa_testsupport::makeTable;
using tuzxa_testsupport::TestAlgorithm;
using tuzxa_testsupport::TestFactory;
using tuzxa_testsupport::TestListener;
using tuzxa_testsupport::TestResolver;
using Lines = std::vector<std::string>;

struct Fixture {
    tukx::SlotTableTransformer         *slot     = nullptr;
    TestResolver                       *resolver = nullptr;
    std::shared_ptr<TestFactory>        factory  = std::make_shared<TestFactory>();
    TestListener                        listener;
    std::unique_ptr<AlgorithmManager>   manager;
    std::shared_ptr<tukb::BasicTable>   prices = makeTable({"bid", "ask"}, 3);
    std::string                         error;

    Fixture()
    {
        kyrma::ManagedPtr<tukx::SlotTableTransformer> s =
            kyrma::ManagedPtrUtil::make<tukx::SlotTableTransformer>(nullptr);
        kyrma::ManagedPtr<TestResolver> r = kyrma::ManagedPtrUtil::make<TestResolver>(nullptr);
        slot                     = s.get();
        resolver                 = r.get();
        resolver->factories["f"] = factory;
        manager = std::make_unique<AlgorithmManager>(std::move(s), std::move(r));
        manager->setListener(&listener);
        EXPECT_EQ(0, manager->addTable("prices", kyrma::SharedPtrUtil::toManaged(prices)));
    }

    // An algorithm the factory makes next, over `dependencies`.
    std::shared_ptr<TestAlgorithm> next(const Lines &dependencies, const Lines &outputs)
    {
        auto algorithm          = std::make_shared<TestAlgorithm>();
        algorithm->dependencies = dependencies;
        algorithm->outputs      = outputs;
        factory->algorithms.push_back(algorithm);
        return algorithm;
    }
    int stage(const std::string &name, bool isLast, const std::string &factoryName = "f")
    {
        AlgorithmConfig config;
        config.d_name    = name;
        config.d_factory = factoryName;
        return manager->addStage(&error, config, isLast);
    }
};

TEST(AlgorithmManagerTest, AddTableKeepsTheFirstTableOfAName)
{
    Fixture f;
    EXPECT_EQ(0, f.manager->addTable("prices", kyrma::SharedPtrUtil::toManaged(f.prices)));
    auto other = makeTable({"x"}, 1);
    EXPECT_EQ(-1, f.manager->addTable("prices", kyrma::SharedPtrUtil::toManaged(other)));
    EXPECT_EQ(f.prices.get(), f.manager->resolveTable("prices").get());
    EXPECT_EQ(1, other.use_count());  // the refused reference was released
    EXPECT_FALSE(f.manager->resolveTable("other"));
    {
        kyrma::ManagedPtr<tukp::Table> shared = f.manager->resolveTable("prices");
        EXPECT_EQ(3, f.prices.use_count());  // the test, the manager, this pointer
    }
    EXPECT_EQ(2, f.prices.use_count());
}

TEST(AlgorithmManagerTest, FactoryFailuresGiveTheirTexts)
{
    Fixture f;
    EXPECT_EQ(64, f.stage("s", true, "unknown"));
    EXPECT_EQ("Failed to create algorithm factory!", f.error);

    f.factory->composite = true;
    f.next({"prices.bid"}, {"m"});
    EXPECT_EQ(64, f.stage("s", true));
    EXPECT_EQ("Sorry. Composite algorithm is not supported yet!", f.error);

    f.factory->composite = false;
    f.factory->algorithms.clear();
    EXPECT_EQ(64, f.stage("s", true));
    EXPECT_EQ("Failed to create algorithm instance!", f.error);
    EXPECT_EQ(0, f.manager->numComponents());
}

TEST(AlgorithmManagerTest, AFailedStageLeavesTheEarlierOnesInPlace)
{
    Fixture f;
    std::shared_ptr<TestAlgorithm> first = f.next({"prices.bid"}, {"m"});
    ASSERT_EQ(0, f.stage("first", false)) << f.error;
    std::shared_ptr<TestAlgorithm> failing = f.next({"prices.bid"}, {"n"});
    failing->failPhase                     = 1;
    EXPECT_EQ(64, f.stage("second", true));
    EXPECT_EQ("AlgorithmComponent::rebind: Fail at BIND phase", f.error);
    EXPECT_EQ((Lines{"bind 0", "bind 1", "unbind"}), failing->take());  // detached
    EXPECT_EQ(1, f.manager->numComponents());
    EXPECT_TRUE(f.manager->resolveTable("first"));
    EXPECT_FALSE(f.manager->resolveTable("second"));

    // The failed stage observes nothing; the first still gets changes.
    first->take();
    f.prices->setValue(0, 0, Datum::createInteger(1));
    EXPECT_EQ(3u, first->take().size());
    EXPECT_EQ(Lines{}, failing->take());
}

TEST(AlgorithmManagerTest, StagesOverOneSourceShareOneStorageOutput)
{
    Fixture f;
    f.next({"prices.bid"}, {"m"});
    ASSERT_EQ(0, f.stage("one", false)) << f.error;
    f.next({"prices.ask"}, {"n"});
    ASSERT_EQ(0, f.stage("two", true)) << f.error;

    std::shared_ptr<tukp::Table> shared = f.manager->output("__OUT_prices");
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared, f.manager->output("one"));
    EXPECT_EQ(shared, f.manager->output("two"));
    EXPECT_EQ("__OUT_prices", std::string(f.manager->component(0)->outputName()));
    EXPECT_TRUE(f.manager->component(1)->outputName().empty());  // only the first registers
    EXPECT_EQ((Lines{"bid", "ask", "m", "n"}), columnNames(*shared));
    EXPECT_EQ(shared.get(), f.manager->resolveTable("two").get());

    // Each stage writes its own column through its own selection.
    tukp::Table *two = f.manager->component(1)->getOutputTable();
    EXPECT_EQ((Lines{"n"}), columnNames(*two));
    two->setValue(1, 0, Datum::createInteger(42));
    EXPECT_EQ(42, cell(*shared, 1, 3));
    EXPECT_EQ(42, cell(*f.slot, 1, 3));

    // The stage that shares the output holds its batch as the first does:
    // one event, at the end.
    Lines                    log;
    tukpi::TestTableObserver observer("o", &log);
    shared->appendObserver(&observer);
    f.manager->component(1)->beginOutputUpdate();
    two->setValue(0, 0, Datum::createInteger(7));
    two->setValue(2, 0, Datum::createInteger(8));
    EXPECT_EQ(Lines{}, observer.events());
    f.manager->component(1)->endOutputUpdate();
    ASSERT_EQ(1u, observer.events().size());
    EXPECT_NE(std::string::npos, observer.events()[0].find("cellUpdates [(0, 1, 3, 1) (2, 1, 3, 1)]"))
        << observer.events()[0];
    shared->removeObserver(&observer);
}

TEST(AlgorithmManagerTest, StagesNamingOneColumnShareOneStorageColumn)
{
    Fixture f;
    f.next({"prices.bid"}, {"m"});
    ASSERT_EQ(0, f.stage("one", false)) << f.error;
    f.next({"prices.ask"}, {"m", "n"});
    ASSERT_EQ(0, f.stage("two", true)) << f.error;

    std::shared_ptr<tukp::Table> shared = f.manager->output("__OUT_prices");
    ASSERT_TRUE(shared);
    EXPECT_EQ((Lines{"bid", "ask", "m", "n"}), columnNames(*shared))
        << "one storage column per name";

    // Both stages' "m" is that one column.
    tukp::Table *one = f.manager->component(0)->getOutputTable();
    tukp::Table *two = f.manager->component(1)->getOutputTable();
    EXPECT_EQ((Lines{"m", "n"}), columnNames(*two));
    two->setValue(2, 0, Datum::createInteger(7));
    EXPECT_EQ(7, cell(*shared, 2, 2));
    EXPECT_EQ(7, cell(*one, 2, 0));
}

TEST(AlgorithmManagerTest, OnlyTheLastStageSetsTheOutputSlot)
{
    Fixture f;
    f.next({"prices.bid"}, {"m"});
    ASSERT_EQ(0, f.stage("one", false)) << f.error;
    EXPECT_EQ(f.slot->nullSlotTable(), f.slot->baseTable());

    // The second stage reads the first one's output by its stage name and
    // manages its rows.
    std::shared_ptr<TestAlgorithm> last = f.next({"one.m"}, {"total"});
    last->features[tuzxa::Algorithm::e_MANAGING_ROWS] = Datum::createBoolean(true);
    ASSERT_EQ(0, f.stage("two", true)) << f.error;
    EXPECT_EQ(f.manager->output("two").get(), f.slot->baseTable());
    EXPECT_EQ((Lines{"total"}), columnNames(*f.slot));
    EXPECT_EQ((Lines{"bid", "ask", "m"}), columnNames(*f.manager->output("one")));
    EXPECT_EQ((Lines{"m"}), columnNames(*last->host->getReaderTable("one")));
}

TEST(AlgorithmManagerTest, RunPendingCarriesOutTheRequests)
{
    Fixture f;
    std::shared_ptr<TestAlgorithm> a = f.next({"prices.bid"}, {"m"});
    std::shared_ptr<TestAlgorithm> b = f.next({"prices.ask"}, {"n"});
    ASSERT_EQ(0, f.stage("a", false)) << f.error;
    ASSERT_EQ(0, f.stage("b", true)) << f.error;
    a->take();
    b->take();

    // a computes and writes its column inside the run; b rebinds (its
    // compute request dropped).
    a->onCompute = [](TestAlgorithm &self) {
        self.host->beginOutputUpdate();
        self.host->getOutputTable()->setValue(0, 0, Datum::createInteger(7));
        self.host->endOutputUpdate();
    };
    Lines                    log;
    tukpi::TestTableObserver observer("o", &log);
    f.slot->appendObserver(&observer);
    a->host->requestCompute();
    b->host->requestCompute();
    b->host->dependenciesChanged();
    EXPECT_EQ(3, f.listener.requests.load());
    EXPECT_EQ(Lines{}, a->log);

    f.manager->processPendingWork();
    EXPECT_EQ((Lines{"compute"}), a->take());
    EXPECT_EQ((Lines{"bind 0", "bind 1", "begin", "update { version 0 rowInserts [(0, 3)] }",
                     "end"}),
              b->take());
    EXPECT_EQ(7, cell(*f.slot, 0, 2));
    EXPECT_EQ(1u, observer.events().size());
    EXPECT_FALSE(f.manager->component(0)->isComputePending());
    EXPECT_FALSE(f.manager->component(1)->isComputePending());
    EXPECT_FALSE(f.manager->component(1)->isRebindPending());

    f.manager->runPending();  // nothing left
    EXPECT_EQ(Lines{}, a->take());
    EXPECT_EQ(Lines{}, b->take());
    f.slot->removeObserver(&observer);
}

TEST(AlgorithmManagerTest, RequestsFromAnotherThreadAreRunOnTheOwnersThread)
{
    Fixture f;
    std::shared_ptr<TestAlgorithm> a = f.next({"prices.bid"}, {"m"});
    ASSERT_EQ(0, f.stage("a", true)) << f.error;
    a->take();
    tuzxa::AlgorithmHost *host = a->host;
    std::thread           worker([host] {
        host->requestCompute();
        host->requestRebind();
    });
    worker.join();
    EXPECT_EQ(2, f.listener.requests.load());
    EXPECT_EQ(Lines{}, a->log);
    f.manager->runPending();
    EXPECT_EQ((Lines{"bind 0", "bind 1", "begin", "update { version 0 rowInserts [(0, 3)] }",
                     "end"}),
              a->take());  // the rebind wins; the compute is dropped
}

// One pass of a chained stage: the rows it writes (a run down its column,
// or rows anywhere, some twice) and whether it buffers them; whether it
// reads its source in place (`valuePtr`) and what it does between two
// writes (`Interleave`, one per row; none when empty).
struct PassPlan {
    enum Interleave {
        e_NOTHING,
        e_READ_COUNTS,      // reads the counters of one of its tables
        e_STORAGE_WRITE,    // writes the next row through the storage view
        e_OBSERVER_VISITS,  // an observer comes to the storage view and goes
        e_TRANSACTION,      // a write inside a transaction of the storage view
        e_NUM_INTERLEAVES
    };
    bool                    buffered = true;
    bool                    inPlace  = false;
    std::vector<int>        rows;
    std::vector<Interleave> between;
};

// Every counter of `table`, printed.
std::string countsOf(const tukp::Table &table)
{
    const tukp::TableStatistics &s = *table.statistics();
    const std::int64_t counts[] = {
        s.columnDeletesCount, s.columnMovesCount,  s.columnInsertsCount, s.rowDeletesCount,
        s.rowMovesCount,      s.rowInsertsCount,   s.cellUpdatesCount,   s.valuePtrCount,
        s.getValueCount,      s.setValueCount,     s.visitCellValuesCount, s.windowsInCount,
        s.windowsOutCount,    s.eventsCount,       s.transactionCount};
    std::string text;
    for (const std::int64_t count : counts) {
        text += std::to_string(count) + " ";
    }
    return text;
}

// Three chained stages over the prices ("one" reads bid, "two" reads
// one.m, "three" reads two.n), each writing its source value plus its
// offset into rows a plan names; observers on every stage output.
// `perCell` instruments the storage views, which then make an event for
// every cell written, as they did before buffered writes were folded;
// `settled` reads the counters of a stage's tables after each of its
// writes, which hands every write held back over at once: the plain path
// of one write at a time.
struct ChainWorld {
    Fixture                                          f;
    tukp::TestInstrumentor                           instrumentor;
    std::vector<std::shared_ptr<TestAlgorithm>>      stages;
    std::vector<std::string>                         log;
    std::vector<std::unique_ptr<tukpi::TestTableObserver>> observers;
    std::vector<tukp::Table *>                       observed;
    PassPlan                                         plans[3];

    bool                                             settled = false;

    explicit ChainWorld(bool perCell, bool settleEachWrite = false)
    : settled(settleEachWrite)
    {
        const char *const chain[3][3] = {
            {"one", "prices.bid", "m"}, {"two", "one.m", "n"}, {"three", "two.n", "p"}};
        for (int i = 0; i < 3; ++i) {
            std::shared_ptr<TestAlgorithm> stage = f.next({chain[i][1]}, {chain[i][2]});
            const std::string source = std::string(chain[i][1]).substr(
                0, std::string(chain[i][1]).find('.'));
            stage->onCompute = [this, i, source](TestAlgorithm &self) {
                tukp::Table *in  = self.host->getReaderTable(source);
                const PassPlan &plan = plans[i];
                if (plan.buffered) {
                    self.host->beginOutputUpdate();
                }
                tukp::Table *out = self.host->getOutputTable();
                for (std::size_t k = 0; k < plan.rows.size(); ++k) {
                    const int r = plan.rows[k];
                    if (r < out->numRows()) {
                        const int column = in->numColumns() - 1;
                        out->setValue(r, 0, Datum::createInteger(read(*in, r, column, plan) + i + 1));
                        if (k < plan.between.size()) {
                            interleave(i, plan.between[k], r + 1);
                        }
                        if (settled) {
                            readCounts(i);
                        }
                    }
                }
                if (plan.buffered) {
                    self.host->endOutputUpdate();
                }
            };
            EXPECT_EQ(0, f.stage(chain[i][0], i == 2)) << f.error;
            stages.push_back(stage);
        }
        for (int i = 0; i < 3; ++i) {
            auto *output = dynamic_cast<tuzxa::BufferStorageTableTransformer *>(
                f.manager->component(i)->outputTable().get());
            EXPECT_TRUE(output);
            if (perCell && output) {
                output->storage()->setInstrumentor(&instrumentor);
            }
            observers.push_back(std::make_unique<tukpi::TestTableObserver>(
                std::string(chain[i][0]), &log));
            output->appendObserver(observers.back().get());
            observed.push_back(output);
        }
        observers.push_back(std::make_unique<tukpi::TestTableObserver>("view", &log));
        f.slot->appendObserver(observers.back().get());
        observed.push_back(f.slot);
    }
    ~ChainWorld()
    {
        for (std::size_t i = 0; i < observed.size(); ++i) {
            observed[i]->removeObserver(observers[i].get());
        }
        for (int i = 0; i < 3; ++i) {
            auto *output = dynamic_cast<tuzxa::BufferStorageTableTransformer *>(
                f.manager->component(i)->outputTable().get());
            if (output) {
                output->storage()->setInstrumentor(nullptr);
            }
        }
    }

    tuzxa::BufferStorageTableTransformer *output(int stage) const
    {
        return dynamic_cast<tuzxa::BufferStorageTableTransformer *>(
            f.manager->component(stage)->outputTable().get());
    }

    // The source cell of a pass, through `getValue` or in place.
    static int read(const tukp::Table &in, int row, int column, const PassPlan &plan)
    {
        if (!plan.inPlace) {
            return cell(in, row, column);
        }
        kemd::ManagedDatum buffer;
        const Datum       *value = in.valuePtr(&buffer, row, column);
        return value->type() == Datum::e_INTEGER ? value->theInteger() : -999;
    }

    // The tables of stage `i`: its reader and output views, its storage
    // output, the storage view and the buffer in it.
    std::vector<const tukp::Table *> tablesOf(int i) const
    {
        tuzxa::AlgorithmHost *host = stages[i]->host;
        const std::string source = i == 0 ? "prices" : i == 1 ? "one" : "two";
        return {host->getReaderTable(source), host->getOutputTable(), output(i),
                output(i)->storage(), output(i)->buffer()};
    }

    void readCounts(int i)
    {
        for (const tukp::Table *table : tablesOf(i)) {
            table->statistics();
        }
    }

    void interleave(int i, PassPlan::Interleave what, int row)
    {
        tukx::StorageTableTransformer *storage = output(i)->storage();
        const int column = storage->numColumns() - 1;
        switch (what) {
        case PassPlan::e_READ_COUNTS:
            log.push_back("counts " + countsOf(*tablesOf(i)[row % 5]));
            break;
        case PassPlan::e_STORAGE_WRITE:
            if (row < storage->numRows()) {
                storage->setValue(row, column, Datum::createInteger(row));
            }
            break;
        case PassPlan::e_OBSERVER_VISITS: {
            tukpi::TestTableObserver visitor("visitor", &log);
            storage->appendObserver(&visitor);
            storage->removeObserver(&visitor);
        } break;
        case PassPlan::e_TRANSACTION:
            storage->beginTransaction();
            if (row < storage->numRows()) {
                storage->setValue(row, column, Datum::createInteger(-row));
            }
            storage->endTransaction();
            break;
        default:
            break;
        }
    }

    // Every counter of every table of every stage.
    std::vector<std::string> counts() const
    {
        std::vector<std::string> lines;
        for (int i = 0; i < 3; ++i) {
            for (const tukp::Table *table : tablesOf(i)) {
                lines.push_back(countsOf(*table));
            }
        }
        lines.push_back(countsOf(*f.slot));
        return lines;
    }

    // What every stage was told and every observer saw, in order, and the
    // cells of the view.
    std::vector<std::string> record()
    {
        std::vector<std::string> lines = log;
        log.clear();
        for (const std::shared_ptr<TestAlgorithm> &stage : stages) {
            for (const std::string &line : stage->take()) {
                lines.push_back("stage " + line);
            }
        }
        std::string cells;
        for (int r = 0; r < f.slot->numRows(); ++r) {
            for (int c = 0; c < f.slot->numColumns(); ++c) {
                cells += std::to_string(cell(*f.slot, r, c)) + " ";
            }
        }
        lines.push_back(cells);
        return lines;
    }
};

// The writes of chained stages reach every observer of every output, the
// stages that read them and the view exactly as an event per cell did:
// long random sequences of passes (buffered or not, runs down a column,
// scattered and repeated rows) of some or all stages, with row inserts,
// deletes and cell writes of the input between them.
TEST(AlgorithmManagerTest, ChainedStagesShowTheirWritesAsEventsPerCellDid)
{
    std::mt19937 random(5150);
    for (int round = 0; round < 25; ++round) {
        ChainWorld  folded(false), perCell(true);
        ChainWorld *const worlds[] = {&folded, &perCell};
        ASSERT_EQ(perCell.record(), folded.record());
        for (int step = 0; step < 40; ++step) {
            const int rows = folded.f.prices->numRows();
            const unsigned op  = unsigned(random() % 6);
            const int      row = rows > 0 ? int(random() % unsigned(rows)) : 0;
            const int      value = int(random() % 100);
            if (op < 3) {
                PassPlan plans[3];
                bool     asked[3];
                for (int i = 0; i < 3; ++i) {
                    asked[i]          = random() % 3 != 0;
                    plans[i].buffered = random() % 5 != 0;
                    const int  length = int(random() % 40);
                    const bool run    = random() % 2;
                    const int  first  = rows > 0 ? int(random() % unsigned(rows)) : 0;
                    for (int k = 0; k < length && rows > 0; ++k) {
                        plans[i].rows.push_back(run ? std::min(rows - 1, first + k)
                                                    : int(random() % unsigned(rows)));
                    }
                }
                for (ChainWorld *w : worlds) {
                    for (int i = 0; i < 3; ++i) {
                        w->plans[i] = plans[i];
                        if (asked[i]) {
                            w->stages[i]->host->requestCompute();
                        }
                    }
                    w->f.manager->runPending();
                }
            }
            else {
                for (ChainWorld *w : worlds) {
                    if (op == 3) {
                        w->f.prices->insertRows(tukt::IndexRange{row, 1 + value % 3});
                    }
                    else if (op == 4 && rows > 0) {
                        w->f.prices->removeRows(tukt::IndexRange{row, 1});
                    }
                    else if (rows > 0) {
                        w->f.prices->setValue(row, value % 2, Datum::createInteger(value));
                    }
                }
            }
            ASSERT_EQ(perCell.record(), folded.record())
                << "round " << round << " step " << step;
        }
    }
}

// Writes held back by the storage views (a pass down a column of a stage
// that buffers) give every observer, every stage and every counter of the
// stages' tables exactly what one write at a time gives: random chains of
// passes (buffered or not, runs and scattered rows, reads in place or not,
// counters read, storage writes, visiting observers and transactions
// between two writes), with input changes between them, beside the same
// chain whose counters are read after every write.
TEST(AlgorithmManagerTest, HeldWritesShowAndCountAsOneWriteAtATime)
{
    std::mt19937 random(8086);
    for (int round = 0; round < 25; ++round) {
        ChainWorld  held(false), settled(false, true);
        ChainWorld *const worlds[] = {&held, &settled};
        for (int step = 0; step < 40; ++step) {
            const int      rows  = held.f.prices->numRows();
            const unsigned op    = unsigned(random() % 6);
            const int      row   = rows > 0 ? int(random() % unsigned(rows)) : 0;
            const int      value = int(random() % 100);
            if (op < 3) {
                PassPlan plans[3];
                bool     asked[3];
                for (int i = 0; i < 3; ++i) {
                    asked[i]          = random() % 4 != 0;
                    plans[i].buffered = random() % 5 != 0;
                    plans[i].inPlace  = random() % 2;
                    const int  length = int(random() % 40);
                    const bool run    = random() % 4 != 0;
                    const bool busy   = random() % 3 == 0;
                    const int  first  = rows > 0 ? int(random() % unsigned(rows)) : 0;
                    for (int k = 0; k < length && rows > 0; ++k) {
                        plans[i].rows.push_back(run ? std::min(rows - 1, first + k)
                                                    : int(random() % unsigned(rows)));
                        plans[i].between.push_back(
                            busy && random() % 4 == 0
                                ? PassPlan::Interleave(random() % PassPlan::e_NUM_INTERLEAVES)
                                : PassPlan::e_NOTHING);
                    }
                }
                for (ChainWorld *w : worlds) {
                    for (int i = 0; i < 3; ++i) {
                        w->plans[i] = plans[i];
                        if (asked[i]) {
                            w->stages[i]->host->requestCompute();
                        }
                    }
                    w->f.manager->runPending();
                }
            }
            else {
                for (ChainWorld *w : worlds) {
                    if (op == 3) {
                        w->f.prices->insertRows(tukt::IndexRange{row, 1 + value % 3});
                    }
                    else if (op == 4 && rows > 0) {
                        w->f.prices->removeRows(tukt::IndexRange{row, 1});
                    }
                    else if (rows > 0) {
                        w->f.prices->setValue(row, value % 2, Datum::createInteger(value));
                    }
                }
            }
            ASSERT_EQ(settled.record(), held.record()) << "round " << round << " step " << step;
            if (random() % 3 == 0) {
                ASSERT_EQ(settled.counts(), held.counts())
                    << "round " << round << " step " << step;
            }
        }
        ASSERT_EQ(settled.counts(), held.counts()) << "round " << round;
    }
}

TEST(AlgorithmManagerTest, ResetEmptiesTheSlotAndDetachesEveryComponent)
{
    Fixture f;
    std::shared_ptr<TestAlgorithm> a = f.next({"prices.bid"}, {"m"});
    std::shared_ptr<TestAlgorithm> b = f.next({"a.m"}, {"n"});
    ASSERT_EQ(0, f.stage("a", false)) << f.error;
    ASSERT_EQ(0, f.stage("b", true)) << f.error;
    ASSERT_EQ(4, f.slot->numColumns());
    a->take();
    b->take();

    f.manager->reset();
    EXPECT_EQ(f.slot->nullSlotTable(), f.slot->baseTable());
    EXPECT_EQ(0, f.slot->numRows());
    EXPECT_EQ(0, f.slot->numColumns());
    EXPECT_EQ(0, f.manager->numComponents());
    EXPECT_FALSE(f.manager->output("a"));
    EXPECT_FALSE(f.manager->output("__OUT_prices"));
    EXPECT_EQ((Lines{"unbind"}), a->take());
    EXPECT_EQ((Lines{"unbind"}), b->take());
    f.prices->setValue(0, 0, Datum::createInteger(5));
    EXPECT_EQ(Lines{}, a->take());
    EXPECT_EQ(Lines{}, b->take());
    // The input tables stay (the stage outputs registered as tables too).
    EXPECT_EQ(f.prices.get(), f.manager->resolveTable("prices").get());
}

// An algorithm that throws while its output update is open, in a
// computation or in a batch of source changes: the exception reaches the
// caller as before, the output's update is closed (its observers hear of
// the writes made), the component's run is over (a rebind request is only
// marked), and later runs work.
TEST(AlgorithmManagerTest, AnAlgorithmThatThrowsLeavesNoOutputUpdateOpenAndNoRunGoing)
{
    struct Case {
        const char *name;
        bool        managingRows;
        bool        inUpdate;  // the throw comes from a batch, else a computation
    };
    const Case cases[] = {
        {"storage output, compute", false, false},
        {"row output, compute", true, false},
        {"row output, update", true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture                        f;
        std::shared_ptr<TestAlgorithm> a = f.next({"prices.bid"}, {"m"});
        if (c.managingRows) {
            a->features[tuzxa::Algorithm::e_MANAGING_ROWS] = Datum::createBoolean(true);
        }
        ASSERT_EQ(0, f.stage("a", true)) << f.error;
        tuzxa::AlgorithmComponent *component = f.manager->component(0).get();
        tukp::Table               *output    = component->outputTable().get();
        tukx::TestTableShadow      shadow(output);
        output->appendObserver(&shadow);
        int written = 0;
        // Opens two updates (nested), writes and throws; `good` closes them.
        const auto write = [&written](TestAlgorithm &self, bool good) {
            tukp::Table *out = self.host->getOutputTable();
            self.host->beginOutputUpdate();
            self.host->beginOutputUpdate();
            if (auto *rows = dynamic_cast<tukb::BasicTable *>(out); rows && rows->numRows() == 0) {
                rows->appendRows(2);
            }
            out->setValue(1, 0, Datum::createInteger(++written));
            if (!good) {
                throw std::runtime_error("the algorithm failed");
            }
            self.host->endOutputUpdate();
            self.host->endOutputUpdate();
        };
        auto failing = [&write](TestAlgorithm &self) { write(self, false); };
        if (c.inUpdate) {
            a->onUpdate = failing;
            EXPECT_THROW(f.prices->setValue(0, 0, Datum::createInteger(5)), std::runtime_error);
        }
        else {
            a->onCompute = failing;
            a->host->requestCompute();
            EXPECT_THROW(f.manager->runPending(), std::runtime_error);
        }
        a->onUpdate  = nullptr;
        a->onCompute = nullptr;
        EXPECT_FALSE(output->isTransactionActive());
        if (auto *storage = dynamic_cast<tuzxa::BufferStorageTableTransformer *>(output)) {
            EXPECT_FALSE(storage->buffer()->isBuffering());
        }
        EXPECT_TRUE(shadow.check("after the throw")) << shadow.failure();
        EXPECT_EQ(1, cell(*output, 1, output->columnIndex("m")));

        a->host->requestRebind();
        EXPECT_TRUE(component->isRebindPending());
        f.manager->runPending();
        EXPECT_FALSE(component->isRebindPending());

        a->onCompute = [&write](TestAlgorithm &self) { write(self, true); };
        a->host->requestCompute();
        const int events = shadow.events();
        f.manager->runPending();
        EXPECT_EQ(events + 1, shadow.events());
        EXPECT_EQ("", shadow.failure());
        EXPECT_EQ(2, cell(*output, 1, output->columnIndex("m")));
        output->removeObserver(&shadow);
    }
}

}  // namespace
}  // namespace tuzxa_algorithmmanager_t
