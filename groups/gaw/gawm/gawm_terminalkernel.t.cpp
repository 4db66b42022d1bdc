#include <gawm_terminalkernel.h>

#include <gawm_terminalapplication.h>
#include <gawm_testhost.h>

#include <gawa_marketdata.h>
#include <gawa_terminalclock.h>

#include <gaxa_zoneinfocache.h>
#include <gaxm_scriptapplication.h>
#include <gaxt_module.h>

#include <nirssl_sslutil.h>
#include <nirssl_testcertificates.h>

#include <mefma_taggedallocatorutil.h>
#include <mefp_taggedallocatorstore.h>

#include <zukp_engine.h>
#include <zukp_scriptobject.h>
#include <zukt_blueprint.h>
#include <zuku_typenameutil.h>

#include <zu3u_v8testenvironment.h>

#include <kemd_manageddatum.h>
#include <kemmt_fixedthreadpool.h>
#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>
#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using gawm::TerminalApplication;

kivl_LoggerManagerConfiguration everyKernelRecord()
{
    kivl_LoggerManagerConfiguration configuration;
    configuration.setDefaultThresholdLevels(0, kivl_Severity::e_TRACE, 0, 0);
    return configuration;
}

// The kernel's own names after the shared kernel's, in order.
const char *const k_OWN_NAMES =
    "executable,nativeEnvironment,nativeVersion,createApplication,DataLayer2,MbusClient,terminalEnv,"
    "MoqPublisher,TarnexUtil,fileTransfer,marketData,quit,terminalClock,numFormat,cacheService,cacheManip,"
    "subscriptionEnv,ZoneinfoProvider,userTimezoneId,prepareLoginCredentials,"
    "prepareOvalinkCredentials,getPovaFlasher,refreshUserIdentity,HttpClient";

class TerminalKernelTest : public ::testing::Test {
  protected:
    TerminalKernelTest() : d_manager(&d_observer, everyKernelRecord())
    {
        d_setup.d_info.d_zone = "Etc/GMT-3";
    }
    ~TerminalKernelTest() override
    {
        d_applications.clear();
        d_terminal.reset();
    }

    void create()
    {
        d_terminal = std::make_unique<TerminalApplication>(d_setup.d_context);
    }

    // A new application whose kernel is registered and is the script
    // global `name`.
    gaxm::ScriptApplication *application(const char *name)
    {
        kemd::ManagedDatum error;
        d_applications.push_back(d_terminal->createApplication(&error, nullptr));
        gaxm::ScriptApplication *app = d_applications.back().get();
        d_terminal->registerKernel(app);
        d_setup.d_env.setGlobal(name, app->kernel().scriptObject());
        return app;
    }

    std::string eval(const std::string &source)
    {
        return d_setup.d_env.evaluate(source);
    }

    // The message of the error `source` throws, or "no error".
    std::string thrown(const std::string &source)
    {
        return eval("try { " + source + "; 'no error' } catch (e) { e.message }");
    }

    int count(int severity, const std::string &text) const
    {
        int n = 0;
        for (const auto &p : d_observer.publications()) {
            n += p.severity == severity && p.message == text;
        }
        return n;
    }

    kivl_TestObserver                                      d_observer;
    kivl_LoggerManager                                     d_manager;
    gawm::TestTerminalSetup                                d_setup;
    std::unique_ptr<TerminalApplication>                   d_terminal;
    std::vector<std::shared_ptr<gaxm::ScriptApplication>> d_applications;
};

TEST_F(TerminalKernelTest, TheBootstrapSeesEveryEntryInOrder)
{
    create();
    gaxm::ScriptApplication *app = application("kernel");
    const std::string shared = eval("Object.keys(kernel.sharedKernel).join()");
    ASSERT_NE("", shared) << "the shared kernel holds the script environment's table";
    EXPECT_EQ("sharedKernel," + shared + "," + k_OWN_NAMES, eval("Object.keys(kernel).join()"));
    // Objects and functions are the same; plain data ("platform") is the
    // same value in a copy of its own.
    EXPECT_EQ("", eval("Object.keys(kernel.sharedKernel).filter(function (k) {"
                       " return kernel[k] !== kernel.sharedKernel[k] && JSON.stringify(kernel[k])"
                       " !== JSON.stringify(kernel.sharedKernel[k]); }).join()"))
        << "copied value for value";
    ASSERT_NE(nullptr, app);

    // Kinds: strings, objects, functions, classes.
    EXPECT_EQ("sorvel.exe|client|1.6.0",
              eval("[kernel.executable, kernel.nativeEnvironment, kernel.nativeVersion].join('|')"));
    EXPECT_EQ("Native$TerminalEnv,Native$FileTransfer,Native$MarketData,Native$TerminalClock,"
              "Native$CacheService,Native$CacheManip,Native$SubscriptionEnv",
              eval("['terminalEnv', 'fileTransfer', 'marketData', 'terminalClock',"
                   " 'cacheService', 'cacheManip', 'subscriptionEnv'].map(function (k) {"
                   " return kernel[k].constructor.name; }).join()"));
    EXPECT_EQ("function,function,function,function,function,function,function,function,function",
              eval("[kernel.createApplication, kernel.quit, kernel.numFormat,"
                   " kernel.ZoneinfoProvider, kernel.userTimezoneId, kernel.prepareLoginCredentials,"
                   " kernel.prepareOvalinkCredentials, kernel.getPovaFlasher,"
                   " kernel.refreshUserIdentity].map(function (f) { return typeof f; }).join()"));

    // The application's data-layer context.
    EXPECT_EQ("Native$DatamodelContext 1.0.0 1",
              eval("[kernel.DataLayer2.constructor.name, kernel.DataLayer2.getVersion(),"
                   " kernel.DataLayer2.getServiceId('DataLayer')].join(' ')"));

    // The services behind the objects.
    d_setup.d_clock.d_milliseconds = 1765970000123LL;
    EXPECT_EQ("1765970000123", eval("String(kernel.terminalClock.time())"));
    EXPECT_EQ("Etc/GMT-3", eval("kernel.userTimezoneId(1, 2)")) << "extra arguments ignored";
    d_setup.d_info.d_zone.clear();
    EXPECT_EQ("time zone is not set in Kvo Environment", thrown("kernel.userTimezoneId()"));

    EXPECT_EQ("null", eval("String(kernel.refreshUserIdentity())"));
    EXPECT_EQ(1, count(kivl_Severity::e_INFO,
                       "Refreshed user identity: [ terminalSerialNumber = 12 "
                       "connectedMachine = 3 uuid = 456 ]") - 1)
        << "one at the terminal's construction, one for the call";
    d_setup.d_info.d_failing.insert("uuid");
    EXPECT_EQ("Failed to refresh user identity", thrown("kernel.refreshUserIdentity()"));
    d_setup.d_info.d_failing.clear();

    // The HTTP class makes clients; unreadable options make none.
    EXPECT_EQ("Native$HttpClient", eval("new kernel.HttpClient({ name: 'n' }).constructor.name"));
    EXPECT_NE(std::string::npos,
              thrown("new kernel.HttpClient({ maxConnections: 'many' })").find("maxConnections"));

    // The data-model publisher class: callbacks must be objects.
    EXPECT_EQ("function", eval("typeof kernel.MoqPublisher"));
    EXPECT_EQ("Native$MoqPublisher null",
              eval("(function () { var p = new kernel.MoqPublisher({ startModel: function () {} },"
                   " { zoneId: 'z' }); return p.constructor.name + ' ' +"
                   " p.unregisterAsPublisher('never'); })()"));
    EXPECT_NE(std::string::npos,
              thrown("new kernel.MoqPublisher({ startModel: 3 }, {})").find("object"));
    EXPECT_NE(std::string::npos,
              thrown("new kernel.MoqPublisher({}, {}).registerAsPublisher('x', 2.5)")
                  .find("expected 'int'"));

    // The formula parse adapter.
    EXPECT_EQ("Native$TarnexAdapter data,position Error",
              eval("[kernel.TarnexUtil.constructor.name,"
                   " Object.keys(kernel.TarnexUtil.parse('1 + 2')).join(),"
                   " kernel.TarnexUtil.parse('1 +').data.typeID].join(' ')"));
}

TEST_F(TerminalKernelTest, FunctionsConvertTheirArgumentsAndReportTheirErrors)
{
    nirssl::SslUtil::initialize();
    create();
    application("kernel");
    d_setup.d_env.setGlobal("ZoneinfoCache", gaxa::ZoneinfoCache::constructor(
                                                 &d_setup.d_env.engine(), d_setup.d_env.allocator()));

    EXPECT_EQ("1,234.5", eval("kernel.numFormat(1234.5, 'nc|d1', 'ignored').trim()"));
    const std::string missing = thrown("kernel.numFormat(1)");
    EXPECT_EQ("Type Error: expected 'string', but received 'undefined' from arguments[1]", missing);
    EXPECT_EQ(missing, thrown("kernel.numFormat(1, undefined)"));
    EXPECT_EQ("numFormat: Invalid number or format string", thrown("kernel.numFormat(1, 'n|d0|x')"));
    EXPECT_EQ("null", eval("try { kernel.numFormat(1, 'n|d0|x') } catch (e) { String(null) }"));

    // ZoneinfoProvider: a number and a foreign object alike name the cache
    // class as the wanted type; a cache object gives a provider.
    const std::string wanted =
        "Expected: " + std::string(zuku::TypeNameUtil::name<gaxa::ZoneinfoCache>());
    for (const char *bad : {"kernel.ZoneinfoProvider(42)", "kernel.ZoneinfoProvider({})",
                            "kernel.ZoneinfoProvider(kernel.terminalClock)"}) {
        const std::string text = thrown(bad);
        EXPECT_EQ(0u, text.find(wanted)) << text;
        EXPECT_NE(std::string::npos, text.find(" from arguments[0]")) << text;
    }
    EXPECT_EQ(nullptr, d_terminal->timezoneCache());
    EXPECT_EQ("Native$ZoneinfoProvider",
              eval("kernel.ZoneinfoProvider(new ZoneinfoCache({ loadBlob: function () {"
                   " return null; } })).constructor.name"));
    EXPECT_NE(nullptr, d_terminal->timezoneCache()) << "the first cache is the terminal's";

    // The login helpers: conversions first, then the native results.
    const std::string certificate =
                     nirssl::TestCertificates::shared().server().certificate;
    EXPECT_EQ("Type Error: expected 'array', but received 'integer' from arguments[2]",
              thrown("kernel.prepareLoginCredentials('a', 'b', 5, 'c')"));
    EXPECT_EQ("Type Error: expected 'int', but received 'string' from arguments[2][1]",
              thrown("kernel.prepareLoginCredentials('a', 'b', [1, 'x'], 'c')"));
    EXPECT_EQ("Error in preparing credentials",
              thrown("kernel.prepareLoginCredentials('a', 'b', [65, 322, -1], 'not PEM')"));
    EXPECT_EQ("Error in preparing credentials",
              thrown("kernel.prepareOvalinkCredentials('a', 'b', 'c', 'd', [], '')"));
    const std::string pem = "'" + [&] {
        std::string escaped;
        for (char c : certificate) {
            escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
        }
        return escaped;
    }() + "'";
    EXPECT_EQ("344", eval("kernel.prepareLoginCredentials('user', 'pw', [65, 322, -1], " + pem
                          + ").length"))
        << "Base64 of one 2048-bit modulus, on one line";
    EXPECT_EQ("344", eval("kernel.prepareOvalinkCredentials('a', 'b', 'c', 'd', [1], " + pem
                          + ").length"));
    EXPECT_EQ("96|true", eval("var f = kernel.getPovaFlasher('4\\x12');"
                              "f.length + '|' + f.every(function (v, i) {"
                              " return (v === 0 || v === 3 || v === 6) && v !== (i ? f[i - 1] : 0); })"));
}

TEST_F(TerminalKernelTest, EachApplicationHasItsOwnModulesAndTheSameSharedKernel)
{
    create();
    application("first");
    application("second");
    EXPECT_EQ("true", eval("first.sharedKernel === second.sharedKernel"));
    EXPECT_EQ("false|false|false",
              eval("[first.terminalClock === second.terminalClock,"
                   " first.marketData === second.marketData,"
                   " first.HttpClient === second.HttpClient].join('|')"));
    EXPECT_EQ("true", eval("Object.getPrototypeOf(first.terminalClock)"
                           " === Object.getPrototypeOf(second.terminalClock)"))
        << "one blueprint per engine, reused";
    EXPECT_EQ(d_terminal->httpThreadPool().numThreads(),
              d_terminal->httpThreadPool().numThreadsStarted())
        << "registration starts the HTTP pool";
}

TEST_F(TerminalKernelTest, AnEngineClassRegisteredEarlierIsReused)
{
    create();
    zukt::Blueprint other;
    other.setName("OtherMarketData");
    d_setup.d_env.engine().registerBlueprint(zuku::TypeNameUtil::name<gawa::MarketData>(), other);
    application("kernel");
    EXPECT_EQ("Native$OtherMarketData", eval("kernel.marketData.constructor.name"));
}

TEST_F(TerminalKernelTest, EnvironmentInformationOfRegistrationTimeServesForGood)
{
    create();
    d_setup.d_host.setEnvInfo(nullptr);
    application("kernel");
    d_setup.d_host.setEnvInfo(&d_setup.d_info);
    EXPECT_EQ("envInfo is not set in Kvo Environment", thrown("kernel.userTimezoneId()"));
    EXPECT_EQ("Failed to refresh user identity", thrown("kernel.refreshUserIdentity()"));
}

TEST_F(TerminalKernelTest, QuitEndsCreationAndTheConfigurerComesLast)
{
    create();
    std::vector<std::string> lastNames;
    d_terminal->setConfigurer([&](gaxm::ScriptApplication *app) {
        lastNames.push_back(std::string(app->kernel().interfaces().back().d_name));
    });
    gaxm::ScriptApplication *app = application("kernel");
    EXPECT_EQ((std::vector<std::string>{"HttpClient"}), lastNames);
    ASSERT_NE(nullptr, app);

    EXPECT_EQ("Native$ApplicationAdapter", eval("kernel.createApplication().constructor.name"));
    // Quitting terminates the applications, whose kernels then lose their
    // names: the script keeps the function.
    EXPECT_EQ("null", eval("var create = kernel.createApplication; String(kernel.quit())"));
    EXPECT_TRUE(d_terminal->isQuitting());
    EXPECT_EQ("cannot call 'createApplication' after 'quit'", thrown("create()"));
}

// A tagged-allocator store whose tag allocators are stores again, counting
// the allocations under every tag path ("a/b").
class NestedCountingStore : public kyrma::Allocator, public mefp::TaggedAllocatorStore {
  public:
    NestedCountingStore(std::string path, std::map<std::string, int> *counts, std::mutex *mutex)
    : d_path(std::move(path)), d_counts(counts), d_mutex(mutex)
    {
    }
    void *allocate(size_type size) override
    {
        {
            std::lock_guard<std::mutex> lock(*d_mutex);
            ++(*d_counts)[d_path];
        }
        return kyrma::DefaultAllocator::instance()->allocate(size);
    }
    void deallocate(void *address) override
    {
        kyrma::DefaultAllocator::instance()->deallocate(address);
    }
    kyrma::Allocator *allocator(const char *tag) override
    {
        std::lock_guard<std::mutex> lock(*d_mutex);
        std::unique_ptr<NestedCountingStore> &child = d_children[tag];
        if (!child) {
            child = std::make_unique<NestedCountingStore>(d_path + "/" + tag, d_counts, d_mutex);
            (*d_counts)[child->d_path] += 0;
        }
        return child.get();
    }

  private:
    std::string                                                  d_path;
    std::map<std::string, int>                                  *d_counts;
    std::mutex                                                  *d_mutex;
    std::map<std::string, std::unique_ptr<NestedCountingStore>> d_children;
};

// With tagged accounting on (for the rest of the process: a child), the
// kernel's modules count under their tags; the failures are printed.
bool modulesCountUnderTheirTags()
{
    mefma::TaggedAllocatorUtil::enableTagging();
    // The store outlives the script objects, which the setup collects.
    std::map<std::string, int> counts;
    std::mutex                 mutex;
    NestedCountingStore        store("app", &counts, &mutex);
    gawm::TestTerminalSetup    setup;
    bool                       ok = true;
    // Allocations under `path` and the tags below it.
    const auto under = [&counts](const std::string &path) {
        int n = 0;
        for (const auto &entry : counts) {
            if (entry.first == path || entry.first.rfind(path + "/", 0) == 0) {
                n += entry.second;
            }
        }
        return n;
    };
    {
        TerminalApplication terminal(setup.d_context);
        kemd::ManagedDatum  error;
        std::shared_ptr<gaxm::ScriptApplication> app = terminal.createApplication(&error, &store);
        terminal.registerKernel(app.get());
        setup.d_env.setGlobal("kernel", app->kernel().scriptObject());
        setup.d_env.evaluate("new kernel.HttpClient({})");
        setup.d_env.evaluate("new kernel.MoqPublisher({}, {}).registerAsPublisher('m')");
        const std::string kernel = "app/kernel(gawm::TerminalApplication)/";
        for (const char *tag : {"terminalEnv", "FileTransfer", "marketData", "terminalClock",
                                "cacheService", "cacheManip", "subscriptionEnv", "HttpClient",
                                "MoqPublisher", "TarnexUtil"}) {
            if (under(kernel + tag) == 0) {
                std::cerr << "nothing under " << kernel << tag << "\n";
                ok = false;
            }
        }
        for (const char *tag : {"createApplication", "ZoneinfoProvider"}) {
            if (!counts.count(kernel + tag)) {
                std::cerr << "no allocator for " << kernel << tag << "\n";
                ok = false;
            }
        }
        if (counts.count(kernel + "fileTransfer")) {
            std::cerr << "the property name was used as a tag\n";
            ok = false;
        }
        setup.d_env.setGlobal("kernel", nullptr);
        app.reset();
    }
    std::cerr << (ok ? "all tags counted" : "tags missing") << std::endl;
    return ok;
}

TEST(TerminalKernelTaggingTest, ModulesCountUnderTheirTags)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const bool ok = modulesCountUnderTheirTags();
            std::fflush(stderr);
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "all tags counted");
}

TEST_F(TerminalKernelTest, MbusClientIsTheMessageBusClassAndStartsTheFactoryOnce)
{
    // The test host has no network interface: the factory cannot start,
    // which is logged, and the class is defined all the same.
    d_setup.d_info.d_failing.insert("serialNumber");
    create();
    application("kernel");
    EXPECT_EQ(1, count(kivl_Severity::e_ERROR, "Failed to get serial number"));
    EXPECT_EQ(1, count(kivl_Severity::e_ERROR,
                       "Failed to start HUD channel factory for MBUS.  Ret: -1"));
    EXPECT_EQ("function", eval("typeof kernel.MbusClient"));
    EXPECT_EQ("object", eval("typeof new kernel.MbusClient(function (e) {}, '')"));
    EXPECT_EQ("", eval("new kernel.MbusClient(function (e) {}, 'beta').schema"))
        << "no service is open yet";
    EXPECT_NE("no error", thrown("new kernel.MbusClient(function (e) {})"))
        << "both arguments are needed";
    EXPECT_NE("no error", thrown("new kernel.MbusClient(1, '')"));
    application("second");
    EXPECT_EQ(2, count(kivl_Severity::e_ERROR,
                       "Failed to start HUD channel factory for MBUS.  Ret: -1"))
        << "a failed start is tried again by the next definition";
    EXPECT_FALSE(d_terminal->isHudChannelFactoryStarted());
}

}  // close unnamed namespace
