#include <gawm_kernelmodules.h>

#include <gawm_terminalapplication.h>
#include <gawm_testhost.h>

#include <gawa_zoneinfoprovider.h>

#include <gaxa_blob.h>
#include <gaxa_httpclient.h>
#include <gaxa_zoneinfocache.h>
#include <gaxm_scriptapplication.h>

#include <mejm_datamodelcontext.h>

#include <mefm_managedeventdispatcher.h>

#include <zukp_engineguard.h>
#include <zukp_garbagecollectable.h>
#include <zukp_scriptobject.h>
#include <zukt_conversionexception.h>
#include <zuku_reader.h>
#include <zuku_typenameutil.h>

#include <zu3u_v8testenvironment.h>

#include <kemd_manageddatum.h>
#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kemma_sequentialallocator.h>
#include <koftzo_zoneinfocache.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_testobserver.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using gawm::KernelModules;

class KernelModulesTest : public ::testing::Test {
  protected:
    KernelModulesTest()
    : d_manager(&d_observer, kivl_LoggerManagerConfiguration())
    , d_terminal(std::make_unique<gawm::TerminalApplication>(d_setup.d_context))
    {
    }
    ~KernelModulesTest() override { d_terminal.reset(); }

    // The script value of `source`, kept in `d_values`.
    const kemd::Datum &value(const std::string &source)
    {
        d_values.emplace_back();
        EXPECT_EQ(0, d_setup.d_env.run(&d_values.back(), nullptr, source)) << source;
        return d_values.back().datum();
    }

    // The database behind the script cache object `name`.
    koftzo::ZoneinfoCache *database(const std::string &name)
    {
        zuku::Reader reader(&d_arena, value(name));
        return &reader.toNative<gaxa::ZoneinfoCache>()->zoneinfoCache()->cache;
    }

    kyrma::ManagedPtr<zukp::ScriptObject> provider(const std::string &source)
    {
        zuku::Reader reader(&d_arena, value(source));
        return KernelModules::createZoneinfoProvider(
            d_terminal.get(), &d_setup.d_env.engine(), d_setup.d_env.allocator(), reader);
    }

    kivl_TestObserver                          d_observer;
    kivl_LoggerManager                         d_manager;
    gawm::TestTerminalSetup                    d_setup;
    std::unique_ptr<gawm::TerminalApplication> d_terminal;
    std::vector<kemd::ManagedDatum>            d_values;
    kemma::SequentialAllocator                 d_arena;  // readers never free
};

TEST_F(KernelModulesTest, TheFirstZoneinfoCacheBecomesTheTerminals)
{
    gaxm::ScriptEnvironmentTestUtil &env = d_setup.d_env;
    env.setGlobal("ZoneinfoCache",
                  gaxa::ZoneinfoCache::constructor(&env.engine(), env.allocator()));
    env.evaluate("var bundle = { loadBlob: function () { return null; } };"
                 "var first = new ZoneinfoCache(bundle), second = new ZoneinfoCache(bundle);");
    ASSERT_EQ(nullptr, d_terminal->timezoneCache());

    EXPECT_THROW(provider("42"), zukt::ConversionException);
    EXPECT_THROW(provider("({})"), zukt::ConversionException);
    EXPECT_EQ(nullptr, d_terminal->timezoneCache()) << "a refused argument keeps nothing";

    kyrma::ManagedPtr<zukp::ScriptObject> made = provider("first");
    ASSERT_TRUE(made);
    auto *native = dynamic_cast<gawa::ZoneinfoProvider *>(made->hostedObject());
    ASSERT_NE(nullptr, native);
    EXPECT_EQ(database("first"), native->sharedZoneinfoCache().get());
    EXPECT_EQ(database("first"), d_terminal->timezoneCache().get());

    kyrma::ManagedPtr<zukp::ScriptObject> later = provider("second");
    ASSERT_TRUE(later);
    EXPECT_EQ(database("second"),
              dynamic_cast<gawa::ZoneinfoProvider *>(later->hostedObject())
                  ->sharedZoneinfoCache()
                  .get());
    EXPECT_EQ(database("first"), d_terminal->timezoneCache().get())
        << "later calls leave the terminal's database";
}

TEST_F(KernelModulesTest, TheDataLayerRecordsUnderTheHostsTemporaryLogFolder)
{
    gawm::TestEnvInfo info;
    EXPECT_EQ(std::nullopt, KernelModules::dataLayerLogDirectory(nullptr));
    EXPECT_EQ(std::nullopt, KernelModules::dataLayerLogDirectory(&info)) << "no temp folder";
    info.d_tempDirectory = "/tmp/host";
    EXPECT_EQ(std::optional<std::string>("/tmp/host/Log"),
              KernelModules::dataLayerLogDirectory(&info));
}

TEST_F(KernelModulesTest, TheDataLayerModuleIsTheApplicationsContext)
{
    kemd::ManagedDatum                       error;
    std::shared_ptr<gaxm::ScriptApplication> app = d_terminal->createApplication(&error, nullptr);
    ASSERT_TRUE(app);
    kyrma::ManagedPtr<zukp::ScriptObject> made =
        KernelModules::createDataLayerModule(d_terminal.get(), app.get());
    ASSERT_TRUE(made);
    auto *context = dynamic_cast<mejm::DatamodelContext *>(made->hostedObject());
    ASSERT_NE(nullptr, context);
    EXPECT_EQ(app->engine(), context->engine());
    EXPECT_EQ(static_cast<mefp::EventDispatcher *>(app->dispatcher().get()),
              context->eventDispatcher());
    EXPECT_TRUE(context->numberFormatter());
    char   text[32] = {};
    double value    = 1234.5;
    ASSERT_TRUE((*context->numberFormatter())(text, "n|d1", &value, int(sizeof text)));
    std::string shown(text);
    shown.erase(0, shown.find_first_not_of(' '));
    shown.erase(shown.find_last_not_of(' ') + 1);
    EXPECT_EQ("1234.5", shown) << "padded with blanks";
    std::string zone;
    d_setup.d_info.d_zone = "Etc/GMT-3";
    context->userTimeZoneFunction()(&zone);
    EXPECT_EQ("Etc/GMT-3", zone);
    context->dispose();
}

TEST_F(KernelModulesTest, HttpClientsAreMadeFromReadableOptionsOnly)
{
    const gaxt::ApplicationContext &config = d_terminal->context().d_applicationContext;
    const auto make = [&](const std::string &source) {
        zuku::Reader reader(&d_arena, value(source));
        return KernelModules::createHttpClient(
            &d_setup.d_env.engine(), d_setup.d_env.allocator(), config.blobBufferFactory,
            config.objectFactory, &d_terminal->httpThreadPool(), &d_terminal->eventScheduler(),
            d_terminal->httpSessionPool(), config.eventDispatcher, reader);
    };
    kyrma::ManagedPtr<zukp::GarbageCollectable> client =
        make("({ name: 'n', maxConnections: 2 })");
    ASSERT_NE(nullptr, dynamic_cast<gaxa::HttpClient *>(client.get()));
    client.reset();

    try {
        make("({ maxConnections: 'many' })");
        ADD_FAILURE() << "made";
    }
    catch (const zukt::ConversionException &exception) {
        const std::string text(exception.message());
        EXPECT_NE(std::string::npos, text.find("maxConnections")) << text;
        EXPECT_NE(std::string::npos, text.find(" from ")) << text;
    }
}

TEST_F(KernelModulesTest, TheMbusBlobAccessorMakesReadsAndRefusesBlobs)
{
    gaxm::ScriptEnvironmentTestUtil &env = d_setup.d_env;
    zukp::EngineGuard                guard(&env.engine());
    KernelModules::BlobAccessor      accessor = KernelModules::mbusBlobAccessor(
        &env.engine(), &env.blobBufferFactory(), env.allocator());

    kyrma::ManagedPtr<zukp::ScriptObject> made;
    kuwb::Blob                           *fresh = accessor(&made);
    ASSERT_TRUE(made) << "an empty pointer receives a new script Blob";
    ASSERT_NE(nullptr, fresh);
    EXPECT_EQ(fresh, gaxa::Blob::fromObject(made.get())->data());
    kuwb::BlobUtil::appendBytes(fresh, "abc", 3);
    kyrma::ManagedPtr<zukp::ScriptObject> lent(made.get(), nullptr, nullptr);
    EXPECT_EQ(fresh, accessor(&lent)) << "a Blob object gives its own blob";
    EXPECT_EQ(3, accessor(&lent)->length());

    zuku::Reader plain(&d_arena, value("({ length: 3 })"));
    kyrma::ManagedPtr<zukp::ScriptObject> other(plain.asScriptObject(), nullptr, nullptr);
    EXPECT_EQ(nullptr, accessor(&other)) << "an object of another kind is no blob";
    EXPECT_TRUE(other) << "and is left as it was";
}

}  // close unnamed namespace
