#include <vusm_webtoolkit.h>

#include <vusm_hunspell.h>
#include <vusm_urlloader.h>
#include <vusm_urlloaderregistry.h>
#include <vusm_webtoolkitprovider.h>

#include <kithelp_toolkitlibrary.h>

#include <kvovyt_control.h>

#include <kitcom_logger.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>

#include <winbase_module.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// The whole file, tests too, in a namespace of its own: the test files
// of this package are compiled in batches (UNITY_TESTS), and its
// file-local names must not meet another file's.
namespace vusm_webtoolkit_test {
namespace {

std::string besideTheTest(const std::string &relative)
{
    char        path[4096];
    DWORD       length = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string file(path, length);
    return file.substr(0, file.rfind('/') + 1) + relative;
}

// The stand-in toolkit's recorder, through a library reference of its own
// (so that it outlives the toolkit under test) and an object of the
// stand-in: the manager, or a view made by the entry point.
class Recorder {
  public:
    explicit Recorder(const std::string &file)
    : d_module(LoadLibraryA(file.c_str()))
    {
        auto getManager = reinterpret_cast<kitcom::GetSystemManagerFn>(
            GetProcAddress(d_module, kitcom::k_GET_SYSTEM_MANAGER));
        kitcom::ISystemManager *manager = nullptr;
        getManager(0, &manager);
        if (manager) {
            d_object = manager;
        }
        else {
            auto create = reinterpret_cast<kitcom::CreateHostedWebViewFn>(
                GetProcAddress(d_module, kitcom::k_CREATE_HOSTED_WEB_VIEW));
            kitcom::IHostedWebView *view = nullptr;
            create(nullptr, nullptr, &view);
            d_object = view;
        }
        d_control = kvovyt::ControlUtil::control(d_object);
        d_control->clearCalls();
    }
    ~Recorder()
    {
        d_object->Release();
        FreeLibrary(d_module);
    }
    kvovyt::IStandInControl *control() const { return d_control; }
    std::vector<std::string> calls() { return kvovyt::ControlUtil::calls(d_control); }

  private:
    HMODULE                  d_module;
    IUnknown                *d_object  = nullptr;
    kvovyt::IStandInControl *d_control = nullptr;
};

TEST(WebToolkitTest, BindsTheHostsObjectsThroughTheEntryPointsAndUnloadsLast)
{
    Recorder                recorder(besideTheTest("kvovyt.dll"));
    vusm::UrlLoaderRegistry registry;
    {
        vusm::WebToolkit toolkit(nullptr, nullptr, &registry, nullptr);
        EXPECT_EQ((std::vector<std::string>{
                      "Kvowkp_GetSystemManager 0",
                      "Kvowkp_SetInspectorBaseURL http://vyt.sorvel.local/inspector/",
                      "Kvowkp_SetAsyncUrlLoader", "Kvowkp_SetLogger"}),
                  recorder.calls());
        EXPECT_EQ(nullptr, toolkit.library().manager());
        EXPECT_NE(nullptr, toolkit.urlLoader());
        EXPECT_EQ(2, toolkit.urlLoader()->refCount()) << "the host's and the toolkit's";
        recorder.control()->clearCalls();
    }
    EXPECT_EQ(std::vector<std::string>{"KVOPreUnload"}, recorder.calls());
}

TEST(WebToolkitTest, BindsThroughTheManagerWhenTheToolkitGivesOne)
{
    const std::string       folder = besideTheTest("manager");
    Recorder                recorder(folder + "/kvovyt.dll");
    vusm::UrlLoaderRegistry registry;
    {
        vusm::WebToolkit toolkit(folder.c_str(), nullptr, nullptr, &registry, nullptr);
        EXPECT_NE(nullptr, toolkit.library().manager());
        EXPECT_EQ((std::vector<std::string>{
                      "Kvowkp_GetSystemManager 0",
                      "ISystemManager::setInspectorBaseURL http://vyt.sorvel.local/inspector/",
                      "ISystemManager::setAsyncUrlLoader", "ISystemManager::setLogger"}),
                  recorder.calls());
        recorder.control()->clearCalls();
    }
    EXPECT_EQ(std::vector<std::string>{"KVOPreUnload"}, recorder.calls());
}

TEST(WebToolkitTest, ALoadFailureLeavesNothingLoaded)
{
    vusm::UrlLoaderRegistry registry;
    const int               before = kithelp::ToolkitLibrary::loadCount();
    try {
        vusm::WebToolkit toolkit(besideTheTest("nosuchfolder").c_str(), nullptr, nullptr,
                                 &registry, nullptr);
        ADD_FAILURE() << "loaded";
    }
    catch (const std::runtime_error &error) {
        EXPECT_STREQ("invalid module", error.what());
    }
    EXPECT_EQ(before, kithelp::ToolkitLibrary::loadCount());
}

TEST(WebToolkitTest, LoggerMapsToolkitLevelsToSeveritiesOfItsCategory)
{
    kivl_TestObserver               observer;
    kivl_LoggerManagerConfiguration configuration;
    configuration.setDefaultThresholdLevels(192, 192, 0, 0);
    kivl_LoggerManager manager(&observer, configuration);

    Recorder                recorder(besideTheTest("kvovyt.dll"));
    vusm::UrlLoaderRegistry registry;
    vusm::WebToolkit        toolkit(nullptr, nullptr, &registry, nullptr);

    struct Case {
        int level;
        int severity;
    };
    const Case cases[] = {
        {0, 0},
        {1, kivl_Severity::e_FATAL},
        {2, kivl_Severity::e_ERROR},
        {3, kivl_Severity::e_WARN},
        {4, kivl_Severity::e_INFO},
        {5, kivl_Severity::e_DEBUG},
        {6, kivl_Severity::e_TRACE},
        {7, kivl_Severity::e_FATAL},
        {-1, kivl_Severity::e_FATAL},
    };
    for (const Case &c : cases) {
        observer.clear();
        const std::string message = "toolkit says " + std::to_string(c.level);
        EXPECT_EQ(S_OK, recorder.control()->log(message.c_str(), c.level));
        // A record at level 0 also triggers the buffered ones: find ours.
        int found = 0;
        for (const kivl_TestObserver::Publication &publication : observer.publications()) {
            if (publication.message == message) {
                ++found;
                EXPECT_EQ(c.severity, publication.severity) << "level " << c.level;
                EXPECT_EQ("VUSM.VYTLOG", publication.category);
            }
        }
        EXPECT_LE(1, found) << "level " << c.level;
    }
}

TEST(WebToolkitTest, LoggerReportsTheDefaultPassLevelAsAToolkitLevel)
{
    kivl_TestObserver               observer;
    kivl_LoggerManagerConfiguration configuration;
    kivl_LoggerManager              manager(&observer, configuration);

    Recorder                recorder(besideTheTest("kvovyt.dll"));
    vusm::UrlLoaderRegistry registry;
    vusm::WebToolkit        toolkit(nullptr, nullptr, &registry, nullptr);

    struct Case {
        int pass;
        int level;
    };
    const Case cases[] = {{0, 0}, {32, 1}, {64, 2}, {96, 3}, {128, 4}, {160, 5}, {192, 6}, {100, 1}};
    for (const Case &c : cases) {
        manager.setDefaultThresholdLevels(192, c.pass, 0, 0);
        int level = -7;
        EXPECT_EQ(S_OK, recorder.control()->logLevel(&level));
        EXPECT_EQ(c.level, level) << "pass level " << c.pass;
    }
}

TEST(WebToolkitTest, LoggerWithoutALoggerManagerAsksForWarningsAndAbove)
{
    Recorder                recorder(besideTheTest("kvovyt.dll"));
    vusm::UrlLoaderRegistry registry;
    vusm::WebToolkit        toolkit(nullptr, nullptr, &registry, nullptr);
    ASSERT_EQ(nullptr, kivl_LoggerManager::singleton());
    int level = -7;
    EXPECT_EQ(S_OK, recorder.control()->logLevel(&level));
    EXPECT_EQ(3, level);
}

TEST(WebToolkitTest, LanguageTagsMatchTheTableExactlyAndEndInTheSpecialIds)
{
    struct Case {
        std::vector<std::string> tags;
        std::vector<int>         ids;
    };
    const Case cases[] = {
        {{"EN-US", "xx-XX", "en-GBx"}, {1033, 65535, 65534, 65533}},
        {{}, {65535, 65534, 65533}},
        {{"de-de", "Pt-Br", "ru-RU", "fr-FR"}, {1031, 1046, 1049, 1036, 65535, 65534, 65533}},
        {{"en-G", "it-IT", "es-ES", "pt-PT", "en-gb"}, {1040, 1034, 2070, 2057, 65535, 65534, 65533}},
        {{"en_US", "enUS"}, {65535, 65534, 65533}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.ids, vusm::WebToolkit::languageIds(c.tags)) << c.tags.size() << " tags";
    }
}

// Records the languages set.
class LanguageService : public kitcom::IKVOSpellCheckService {
  public:
    HRESULT QueryInterface(REFIID, void **out) override
    {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG   AddRef() override { return 2; }
    ULONG   Release() override { return 1; }
    HRESULT check(BSTR) override { return S_OK; }
    HRESULT suggestions(BSTR, kitcom::IKVOSuggestionList **list) override
    {
        *list = nullptr;
        return E_FAIL;
    }
    HRESULT setLanguages(const std::uint16_t *ids, int count) override
    {
        d_sets.emplace_back(ids, ids + count);
        return S_OK;
    }
    HRESULT addToDictionary(BSTR) override { return S_OK; }

    std::vector<std::vector<std::uint16_t>> d_sets;
};

TEST(WebToolkitTest, TheEngineIsMadeOnceAndGetsTheLanguagesSet)
{
    Recorder                recorder(besideTheTest("kvovyt.dll"));
    vusm::UrlLoaderRegistry registry;
    vusm::WebToolkit        toolkit(nullptr, nullptr, &registry, nullptr);
    vusm::Hunspell         *engine = toolkit.spellCheckEngine();
    ASSERT_NE(nullptr, engine);
    EXPECT_EQ(engine, toolkit.spellCheckEngine());
    EXPECT_TRUE(engine->hasSpellCheckService());
    EXPECT_TRUE(engine->isCorrect("colour")) << "the default list has both Englishes";
    EXPECT_TRUE(engine->isCorrect("color"));

    LanguageService service;
    engine->setSpellCheckService(&service);
    toolkit.setSpellCheckLanguages({"en-GB", "xx-YY"});
    ASSERT_EQ(1u, service.d_sets.size());
    EXPECT_EQ((std::vector<std::uint16_t>{0x0809, 0xFFFF, 0xFFFE, 0xFFFD}), service.d_sets[0]);
    engine->setSpellCheckService(nullptr);
}

// A provider as the terminal application keeps one.
class Provider : public vusm::WebToolkitProvider {
  public:
    vusm::WebToolkit *webToolkit() override
    {
        if (!d_toolkit) {
            d_toolkit = std::make_unique<vusm::WebToolkit>(nullptr, nullptr, &d_registry, nullptr);
        }
        return d_toolkit.get();
    }

  private:
    vusm::UrlLoaderRegistry           d_registry;
    std::unique_ptr<vusm::WebToolkit> d_toolkit;
};

TEST(WebToolkitTest, AProviderGivesOneToolkitMadeOnDemand)
{
    const int                                 before   = kithelp::ToolkitLibrary::loadCount();
    std::unique_ptr<vusm::WebToolkitProvider> provider = std::make_unique<Provider>();
    EXPECT_EQ(before, kithelp::ToolkitLibrary::loadCount()) << "nothing loaded before the request";
    vusm::WebToolkit *toolkit = provider->webToolkit();
    EXPECT_EQ(toolkit, provider->webToolkit());
    EXPECT_EQ(before + 1, kithelp::ToolkitLibrary::loadCount());
    provider.reset();
    EXPECT_EQ(before, kithelp::ToolkitLibrary::loadCount());
}

}  // close unnamed namespace
}  // close namespace vusm_webtoolkit_test
