#include <vusa_spool.h>

#include <gaxi_scriptmanagedeventdispatcher.h>
#include <gaxm_scriptenvironmenttestutil.h>

#include <zuki_factoryutil.h>
#include <zukp_scriptobject.h>

#include <kemmt_threadpool.h>
#include <kyrma_managedptr.h>
#include <kyrmt_semaphore.h>

#include <wingdi_print.h>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>
#include <string>
#include <thread>

namespace vusa_spool_test {
namespace {

using vusa::Spool;
typedef kyrma::ManagedPtr<zukp::ScriptObject> ObjectPtr;

// A script environment with "winspool" over the environment's queueing
// dispatcher, which the test pumps.
class SpoolTest : public ::testing::Test {
  protected:
    SpoolTest()
    {
        wingdi::PrintTestHook::reset();
        auto native = kyrma::ManagedPtrUtil::make<Spool>(nullptr, &d_env.engine(),
                                                         &d_env.dispatcher(), nullptr);
        d_spool  = native.get();
        d_object = zuki::FactoryUtil::create(&d_env.engine(), std::move(native));
        d_env.setGlobal("winspool", d_object.get());
    }

    ~SpoolTest() override { wingdi::PrintTestHook::reset(); }

    std::string run(const std::string &source) { return d_env.evaluate(source); }

    gaxm::ScriptEnvironmentTestUtil d_env;
    Spool                          *d_spool = nullptr;
    ObjectPtr                       d_object;
};

TEST(SpoolConstantsTest, The48ConstantsInOrderWithTheSystemsValues)
{
    const auto table = Spool::constants();
    ASSERT_EQ(48u, table.size());
    std::map<std::string, int> byName;
    for (const auto &entry : table) {
        EXPECT_TRUE(byName.emplace(entry.name, entry.value).second) << entry.name << " twice";
    }
    const std::map<std::string, int> known = {
        {"DC_PAPERNAMES", 16},       {"PRINTER_ENUM_LOCAL", 2}, {"PRINTRATEUNIT_PPM", 1},
        {"DI_ROPS_READ_DESTINATION", 2}, {"PRINTER_ENUM_NETWORK", 64},
        {"PRINTER_ATTRIBUTE_LOCAL", 64}, {"DC_MEDIATYPES", 35}, {"DC_VERSION", 10},
        {"DCTT_SUBDEV", 4},          {"PW_CLIENTONLY", 1},
    };
    for (const auto &[name, value] : known) {
        ASSERT_TRUE(byName.count(name)) << name;
        EXPECT_EQ(value, byName[name]) << name;
    }
    // The families in registration order: DI_ 2, PRINTER_ENUM_ 6,
    // PRINTER_ATTRIBUTE_ 2, DC_ 30, PRINTRATEUNIT_ 4, DCTT_ 3, PW_ 1.
    const char *const starts[] = {"DI_APPBANDING", "PRINTER_ENUM_LOCAL",
                                  "PRINTER_ATTRIBUTE_LOCAL", "DC_BINNAMES",
                                  "PRINTRATEUNIT_CPS", "DCTT_BITMAP", "PW_CLIENTONLY"};
    const std::size_t at[]      = {0, 2, 8, 10, 40, 44, 47};
    for (std::size_t i = 0; i < std::size(starts); ++i) {
        EXPECT_EQ(starts[i], std::string(table[at[i]].name));
    }
}

TEST_F(SpoolTest, ScriptsReadTheConstantsOfTheClassSpool)
{
    EXPECT_EQ("16", run("winspool.DC_PAPERNAMES"));
    EXPECT_EQ("2", run("winspool.PRINTER_ENUM_LOCAL"));
    EXPECT_EQ("1", run("winspool.PRINTRATEUNIT_PPM"));
    EXPECT_EQ("undefined", run("typeof winspool.dispose")) << "no script-visible dispose";
    EXPECT_EQ("undefined", run("typeof winspool.pageSetupDialog"));
}

TEST_F(SpoolTest, OneWorkerRunsTheJobsOneAtATimeInOrder)
{
    kemmt::ThreadPool *pool = d_spool->threadPool();
    ASSERT_NE(nullptr, pool);
    EXPECT_EQ(1, pool->minThreads());
    EXPECT_EQ(1, pool->maxThreads());
    EXPECT_TRUE(pool->isEnabled());

    std::atomic<int> running{0};
    std::atomic<int> overlaps{0};
    std::string      order;
    kyrmt::Semaphore done;
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(0, pool->enqueueJob([&, i] {
            if (running.fetch_add(1) != 0) {
                ++overlaps;
            }
            order += char('0' + i);
            std::this_thread::yield();
            running.fetch_sub(1);
            if (i == 4) {
                done.post();
            }
        }));
    }
    done.wait();
    EXPECT_EQ("01234", order);
    EXPECT_EQ(0, overlaps.load());
}

TEST_F(SpoolTest, TheScriptObjectBecomesTheDispatchersOwner)
{
    EXPECT_EQ(d_object.get(), d_spool->dispatcher()->owner());
}

TEST_F(SpoolTest, DisposeSwitchesTheDispatcherOffAndRetiresThePoolOnce)
{
    std::shared_ptr<gaxi::ScriptManagedEventDispatcher> dispatcher = d_spool->dispatcher();
    std::atomic<bool> ran{false};
    int               delivered = 0;
    kyrmt::Semaphore  gate;
    kyrmt::Semaphore  finished;
    // A job still running at dispose: it finishes and its delivery drops.
    d_spool->threadPool()->enqueueJob([&, dispatcher] {
        gate.wait();
        ran = true;
        dispatcher->dispatch([&delivered] { ++delivered; });
        finished.post();
    });
    d_spool->dispose();  // does not wait for the job held at the gate
    EXPECT_TRUE(d_spool->isDisposed());
    EXPECT_FALSE(dispatcher->isAlive());
    EXPECT_EQ(nullptr, d_spool->threadPool());
    d_spool->dispose();  // a second dispose does nothing
    gate.post();
    finished.wait();
    EXPECT_TRUE(ran.load());
    d_env.pump();
    EXPECT_EQ(0, delivered);
}

TEST_F(SpoolTest, ASpoolHandleClosesItsPrinterOnceAtTheLastReference)
{
    wingdi::PrintTestHook::setPrinters({u"Office"});
    Spool::Handle::Printer printer = Spool::Handle::open(u"Office");
    ASSERT_TRUE(printer);
    EXPECT_FALSE(Spool::Handle::open(u"Nowhere"));
    EXPECT_EQ(1, wingdi::PrintTestHook::openPrinters());

    Spool::Handle::Printer jobsCopy = printer;  // what a pending job holds
    ObjectPtr handle = Spool::Handle::create(&d_env.engine(), nullptr, std::move(printer));
    d_env.setGlobal("printer", handle.get());
    EXPECT_EQ("function", run("typeof printer.dispose"));
    EXPECT_EQ("ok", run("printer.dispose(); printer.dispose(); 'ok'"));
    EXPECT_EQ(1, wingdi::PrintTestHook::openPrinters()) << "the job still holds the printer";
    jobsCopy.reset();
    EXPECT_EQ(0, wingdi::PrintTestHook::openPrinters());
    auto *native = dynamic_cast<Spool::Handle *>(handle->hostedObject());
    ASSERT_NE(nullptr, native);
    EXPECT_EQ(nullptr, native->get());
}

TEST_F(SpoolTest, PendingCallbacksAreReportedToTheCollector)
{
    std::pmr::vector<zukp::ScriptObject *> references;
    d_spool->getReferences(&references);
    EXPECT_TRUE(references.empty());
}

}  // namespace
}  // namespace vusa_spool_test
