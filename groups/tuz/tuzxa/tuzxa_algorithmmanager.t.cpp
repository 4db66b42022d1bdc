#include <tuzxa_algorithmmanager.h>

#include <tuzxa_algorithmcomponent.h>
#include <tuzxa_algorithmconfig.h>
#include <tuzxa_testsupport.t.h>

#include <tukx_slottabletransformer.h>

#include <tukpi_testtableobserver.h>

#include <tukb_basictable.h>

#include <kemd_datum.h>
#include <kyrma_managedptr.h>
#include <kyrma_sharedptrutil.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <memory>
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

}  // namespace
}  // namespace tuzxa_algorithmmanager_t
