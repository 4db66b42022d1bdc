#include <kithelp_toolkitlibrary.h>

#include <kvovyt_control.h>

#include <winbase_module.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

std::string besideTheTest(const std::string &relative)
{
    char        path[4096];
    DWORD       length = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string file(path, length);
    return file.substr(0, file.rfind('/') + 1) + relative;
}

// The stand-in's recorder, reached through a view made by the entry point
// (the full form) or the manager (the manager form).  It holds its own
// reference on the library, so the recorder outlives the objects under test.
class Recorder {
  public:
    explicit Recorder(const std::string &file)
    : d_module(LoadLibraryA(file.c_str()))
    {
        auto create = reinterpret_cast<kitcom::CreateHostedWebViewFn>(
            GetProcAddress(d_module, kitcom::k_CREATE_HOSTED_WEB_VIEW));
        auto getManager = reinterpret_cast<kitcom::GetSystemManagerFn>(
            GetProcAddress(d_module, kitcom::k_GET_SYSTEM_MANAGER));
        kitcom::ISystemManager *manager = nullptr;
        if (getManager) {
            getManager(0, &manager);
        }
        if (manager) {
            d_object = manager;
        }
        else if (create) {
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
    std::vector<std::string> calls() { return kvovyt::ControlUtil::calls(d_control); }
    int count(const std::string &line)
    {
        const std::vector<std::string> all = calls();
        return int(std::count(all.begin(), all.end(), line));
    }

  private:
    HMODULE                   d_module;
    IUnknown                 *d_object  = nullptr;
    kvovyt::IStandInControl  *d_control = nullptr;
};

TEST(ToolkitLibraryTest, LoadsTheWholeToolkitAndCallsPreUnloadWhenTheLastGoes)
{
    Recorder recorder(besideTheTest("kvovyt.dll"));
    const int before = kithelp::ToolkitLibrary::loadCount();
    {
        auto first = std::make_unique<kithelp::ToolkitLibrary>();
        EXPECT_EQ(before + 1, kithelp::ToolkitLibrary::loadCount());
        EXPECT_NE(nullptr, first->icuModule());
        EXPECT_NE(nullptr, first->toolkitModule());
        EXPECT_EQ(nullptr, first->manager()) << "the full library gives no manager";
        const kithelp::ToolkitLibrary::EntryPoints &e = first->entryPoints();
        for (const void *entry :
             {(void *)e.createHostedWebView, (void *)e.createScriptContext, (void *)e.forceGC,
              (void *)e.forceGCEx, (void *)e.getHeapStatistics, (void *)e.getVersionString,
              (void *)e.preUnload, (void *)e.setAsyncUrlLoader,
              (void *)e.evictResourcesFromMemoryCache, (void *)e.setDefaultFontSettings,
              (void *)e.setLogger, (void *)e.setInspectorBaseURL, (void *)e.optionalOneTimeInit,
              (void *)e.isInitialised, (void *)e.getVersionStringBstr,
              (void *)e.setChromePumpMode, (void *)e.getSystemManager}) {
            EXPECT_NE(nullptr, entry);
        }
        EXPECT_EQ(std::vector<std::string>{"Kvowkp_GetSystemManager 0"}, recorder.calls())
            << "resolving calls nothing but the manager's entry point";

        auto second = std::make_unique<kithelp::ToolkitLibrary>();
        EXPECT_EQ(before + 2, kithelp::ToolkitLibrary::loadCount());
        first.reset();
        EXPECT_EQ(0, recorder.count("KVOPreUnload")) << "another library is still alive";
        second.reset();
        EXPECT_EQ(1, recorder.count("KVOPreUnload"));
    }
    EXPECT_EQ(before, kithelp::ToolkitLibrary::loadCount());
}

TEST(ToolkitLibraryTest, ManagerStandsInForEveryEntryPointButPreUnload)
{
    const std::string folder = besideTheTest("manager");
    Recorder          recorder(folder + "/kvovyt.dll");
    {
        kithelp::ToolkitLibrary library(folder.c_str());
        ASSERT_NE(nullptr, library.manager());
        EXPECT_NE(nullptr, library.entryPoints().preUnload);
        EXPECT_NE(nullptr, library.entryPoints().getSystemManager);
        EXPECT_EQ(nullptr, library.entryPoints().createHostedWebView);
        EXPECT_EQ(nullptr, library.entryPoints().setLogger);
        kitcom::IHostedWebView *view = nullptr;
        EXPECT_EQ(S_OK, library.manager()->createHostedWebView(nullptr, nullptr, 0, &view));
        view->Release();
    }
    EXPECT_EQ(1, recorder.count("KVOPreUnload"));
}

TEST(ToolkitLibraryTest, FailuresNameTheirCauseAndLeaveNothingLoaded)
{
    struct Case {
        const char *folder;
        const char *text;
    };
    const Case cases[] = {
        {"missing", "couldn't GetProcAddress() Kvowkp_CreateHostedWebView"},
        {"noicu", "couldn't LoadLibrary() icudt.dll"},
        {"nosuchfolder", "invalid module"},
    };
    const int before = kithelp::ToolkitLibrary::loadCount();
    for (const Case &c : cases) {
        const std::string folder = besideTheTest(c.folder);
        try {
            kithelp::ToolkitLibrary library(folder.c_str());
            ADD_FAILURE() << c.folder << ": loaded";
        }
        catch (const std::runtime_error &error) {
            EXPECT_EQ(std::string(c.text), error.what()) << c.folder;
        }
        EXPECT_EQ(before, kithelp::ToolkitLibrary::loadCount()) << c.folder;
        EXPECT_EQ(nullptr, GetModuleHandleA((folder + "/kvovyt.dll").c_str()))
            << c.folder << ": the toolkit was freed";
        EXPECT_EQ(nullptr, GetModuleHandleA((folder + "/icudt.dll").c_str()))
            << c.folder << ": the ICU library was freed";
    }
}

TEST(ToolkitLibraryTest, ResolvingANullModuleFails)
{
    kithelp::ToolkitLibrary library;
    EXPECT_NE(nullptr, GetModuleHandleA(besideTheTest("kvovyt.dll").c_str()))
        << "a loaded library is found by its path";
    try {
        library.resolveExports(nullptr);
        ADD_FAILURE() << "resolved";
    }
    catch (const std::runtime_error &error) {
        EXPECT_STREQ("invalid module", error.what());
    }
    EXPECT_EQ(nullptr, library.entryPoints().createHostedWebView) << "the table was cleared";
}

}  // close unnamed namespace
