#include <kvovyt_control.h>

#include <wincom_variant.h>

#include <winbase_module.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Builds a path in the folder of the running test, so "/a/b/test" and "noicu/kvovyt.dll" give
// "/a/b/noicu/kvovyt.dll". If the path has no slash, `rfind` returns npos, adding 1 wraps to 0,
// and `relative` is returned alone.
std::string besideTheTest(const std::string &relative)
{
    char  path[4096];
    DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string file(path, length);
    return file.substr(0, file.rfind('/') + 1) + relative;
}

// The cast is unchecked: FUNCTION has to be the signature that belongs to `name`.
template <class FUNCTION>
FUNCTION entry(HMODULE module, const char *name)
{
    return reinterpret_cast<FUNCTION>(GetProcAddress(module, name));
}

// Counts references; the tests' own objects live on the stack.
template <class INTERFACE>
struct Counted : INTERFACE {
    // The 1 stands for the test itself. A count of 1 at the end thus shows that the toolkit gave
    // back each reference it took.
    int     count = 1;
    HRESULT QueryInterface(REFIID riid, void **out) override
    {
        // The null pointer is only there to select the `comInterfaceId` overload by type; it is
        // not followed.
        if (IsEqualIID(riid, IID_IUnknown)
            || IsEqualIID(riid, comInterfaceId(static_cast<INTERFACE *>(nullptr)))) {
            *out = static_cast<INTERFACE *>(this);
            ++count;
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ULONG(++count); }
    // Reaching 0 deletes nothing, because the object is a local variable of the test.
    ULONG Release() override { return ULONG(--count); }
};

// Keeps each message with its level in front, so one comparison covers both: level 2 and "hello"
// become "2 hello".
struct TestLogger : Counted<kitcom::ILogger> {
    std::vector<std::string> lines;
    HRESULT log(const char *message, int level) override
    {
        lines.push_back(std::to_string(level) + " " + message);
        return S_OK;
    }
    HRESULT getLevel(int *level) override
    {
        *level = 4;
        // The fixed level lets a test recognise that the answer came from this logger.
        return S_OK;
    }
};

// A loader that answers a request at once, from inside `loadUrl`. The methods that the tests do
// not need succeed without effect or report E_NOTIMPL.
struct TestLoader : Counted<kitcom::IAsyncUrlLoader3> {
    HRESULT handlesUrl(const char *url, int *handles) override
    {
        *handles = std::string(url).rfind("http://res/", 0) == 0;
        return S_OK;
    }
    HRESULT loadUrl(const char *, kitcom::IAsyncUrlLoaderClient *client, int id, int,
                    int *started) override
    {
        // The header and response live on this stack frame; the client has to copy what it wants
        // to keep before `loadUrl` returns.
        KitUrlHeader   header{"ETag", "x"};
        KitUrlResponse response{};
        response.httpStatusCode = 200;
        response.httpStatusText = "OK";
        response.headerCount    = 1;
        response.headers        = &header;
        // The callbacks follow the order of a real load: response, data, end. All three arrive
        // before the caller learns through `*started` that the load began.
        client->responseStarted(id, "text/css", 0, &response);
        client->dataReceived(id, "abcd", 4);
        client->loadFinished(id);
        *started = 1;
        return S_OK;
    }
    HRESULT cancel(int, int) override { return S_OK; }
    HRESULT forget(int) override { return S_OK; }
    HRESULT loadSynchronously(const char *, void *, int *) override { return E_NOTIMPL; }
    HRESULT loadRequest(const KitUrlRequest *, kitcom::IAsyncUrlLoaderClient *, int, int,
                        int *) override
    {
        return E_NOTIMPL;
    }
};

// A frame client that records the toolkit's calls.
struct TestFrameClient : Counted<kitcom::IWebFrameClient> {
    std::vector<std::string> calls;
    HRESULT didStartLoad(kitcom::IWebFrame *) override { return S_OK; }
    HRESULT didCommitLoad(kitcom::IWebFrame *) override { return S_OK; }
    HRESULT createPlugin(kitcom::IPluginSite *site, const char *mime, int length,
                         kitcom::IPlugin **plugin) override
    {
        // The context is opaque to the toolkit. This client reads it as a C string, so a test that
        // triggers `createPlugin` must pass one.
        void *context = nullptr;
        site->scriptContext(&context);
        // The type is cut by its given length, so no terminator is relied on.
        calls.push_back("createPlugin " + std::string(mime, std::size_t(length)) + " "
                        + static_cast<const char *>(context));
        *plugin = nullptr;
        // S_FALSE with a null plug-in declines without an error, and differs from S_OK so that a
        // test can see the host's own result travel back through the trigger.
        return S_FALSE;
    }
    HRESULT didFinishLoad(kitcom::IWebFrame *frame) override
    {
        // Whether a frame was passed is part of the line, since the trigger promises the main
        // frame.
        calls.push_back(frame ? "didFinishLoad frame" : "didFinishLoad null");
        return S_OK;
    }
    HRESULT didReceiveTitle(kitcom::IWebFrame *, const WCHAR *, int) override { return S_OK; }
    HRESULT didCreateScriptContext(kitcom::IWebFrame *) override { return S_OK; }
    HRESULT willReleaseScriptContext(kitcom::IWebFrame *) override { return S_OK; }
    HRESULT didFailLoad(kitcom::IWebFrame *, int code, const char *, const char *, int) override
    {
        calls.push_back("didFailLoad " + std::to_string(code));
        return S_OK;
    }
    HRESULT didNavigateWithinPage(kitcom::IWebFrame *) override { return S_OK; }
};

// Loads the default form of the toolkit for each test; the tests of the other forms load their
// library by path and do not use this fixture.
class StandInTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        d_module = LoadLibraryA("kvovyt.dll");
        // A fatal failure here skips the test body, which would otherwise use a null module.
        ASSERT_NE(nullptr, d_module) << "libkvovyt.so beside the test";
    }
    void TearDown() override
    {
        // TearDown runs even when SetUp failed, hence the guard.
        if (d_module) {
            FreeLibrary(d_module);
        }
    }
    HMODULE d_module = nullptr;
};

TEST_F(StandInTest, ExportsEveryEntryPointAndNothingElse)
{
    for (const char *name : kitcom::k_REQUIRED_ENTRY_POINTS) {
        EXPECT_NE(nullptr, GetProcAddress(d_module, name)) << name;
    }
    for (const char *name : kitcom::k_OPTIONAL_ENTRY_POINTS) {
        EXPECT_NE(nullptr, GetProcAddress(d_module, name)) << name;
    }
    EXPECT_NE(nullptr, GetProcAddress(d_module, kitcom::k_GET_SYSTEM_MANAGER));
    // Lookups that have to fail; they catch a symbol that becomes visible without being meant as
    // an entry point.
    for (const char *hidden : {"createHostedWebView", "preUnload", "SysAllocStringLen",
                               "Kvowkp_Unknown"}) {
        EXPECT_EQ(nullptr, GetProcAddress(d_module, hidden)) << hidden;
    }
    // The pointer starts out non-null on purpose: only a call that really writes null can pass the
    // check below.
    kitcom::ISystemManager *manager = reinterpret_cast<kitcom::ISystemManager *>(1);
    EXPECT_EQ(S_OK, entry<kitcom::GetSystemManagerFn>(d_module, kitcom::k_GET_SYSTEM_MANAGER)(
                        0, &manager));
    EXPECT_EQ(nullptr, manager) << "the whole library has no manager";
    // An ICU library that is already in the process is accepted; it is loaded here only when there
    // is none.
    EXPECT_NE(nullptr, GetModuleHandleA("icudt.dll") ? GetModuleHandleA("icudt.dll")
                                                     : LoadLibraryA("icudt.dll"))
        << "the ICU library is beside it";
}

TEST_F(StandInTest, CarriesResources)
{
    // The sizes are exact byte counts, so editing one of these resources means changing its number
    // here as well.
    struct Case {
        const char *name;
        DWORD       size;
    } cases[] = {{kvovyt::k_RESOURCE_INSPECTOR, 50}, {kvovyt::k_RESOURCE_STYLE, 19},
                 {kvovyt::k_RESOURCE_BINARY, 5}};
    for (const Case &c : cases) {
        HRSRC found = FindResourceA(d_module, c.name, RT_RCDATA);
        // Fatal, because the next two checks use `found`.
        ASSERT_NE(nullptr, found) << c.name;
        EXPECT_EQ(c.size, SizeofResource(d_module, found)) << c.name;
        EXPECT_NE(nullptr, LockResource(LoadResource(d_module, found))) << c.name;
    }
    EXPECT_EQ(nullptr, FindResourceA(d_module, "missing.html", RT_RCDATA));
}

// Follows one view through its life: creation, its facets, calls into it, triggers out of it, and
// release. The host is null throughout, and just the frame client is given.
TEST_F(StandInTest, TheHostedViewRecordsCallsAndAnswersItsFacets)
{
    TestFrameClient client;
    kitcom::IHostedWebView *view = nullptr;
    ASSERT_EQ(S_OK, entry<kitcom::CreateHostedWebViewFn>(d_module, kitcom::k_CREATE_HOSTED_WEB_VIEW)(
                        nullptr, &client, &view));
    ASSERT_NE(nullptr, view);
    // One reference is the test's and one is the view's.
    EXPECT_EQ(2, client.count) << "the view holds the frame client";
    // `control` carries no reference of its own and may be used only while the view is alive.
    kvovyt::IStandInControl *control = kvovyt::ControlUtil::control(view);
    ASSERT_NE(nullptr, control);
    // Drops what creating the view recorded, so that the expected lines start with the resize.
    control->clearCalls();

    const IID *facets[] = {&kitcom::IID_IViewInput,         &kitcom::IID_IViewSettingsTarget,
                           &kitcom::IID_IViewInspector,     &kitcom::IID_IViewDcPainter,
                           &kitcom::IID_IViewTransparency,  &kitcom::IID_IViewWindowPainter,
                           &kitcom::IID_IViewClientPainter, &kitcom::IID_IViewPrinter,
                           &kitcom::IID_IHostedWebView,     &IID_IUnknown};
    // Every facet must be reachable from the view. Each reference is released again, or the final
    // count of 0 would not be reached.
    for (const IID *iid : facets) {
        IUnknown *facet = nullptr;
        EXPECT_EQ(S_OK, view->QueryInterface(*iid, reinterpret_cast<void **>(&facet)))
            << "facet " << (iid - *facets);
        if (facet) {
            facet->Release();
        }
    }
    // The host's interface belongs to the other side, so the view must refuse it.
    void *none = nullptr;
    EXPECT_EQ(E_NOINTERFACE, view->QueryInterface(kitcom::IID_IHost, &none));

    kitcom::IViewInput *input = nullptr;
    view->QueryInterface(kitcom::IID_IViewInput, reinterpret_cast<void **>(&input));
    input->resize(300, 200);
    input->setActive(true, 0);
    kitcom::IWebFrame *frame = nullptr;
    view->mainFrame(&frame);
    BSTR url = SysAllocString(u"http://a/b.html");
    frame->loadUrl(url);
    SysFreeString(url);
    frame->Release();
    input->Release();

    EXPECT_EQ(S_OK, control->finishLoad());
    EXPECT_EQ(S_OK, control->failLoad(-3));
    // Another non-null start value: the null stored by the frame client has to arrive here.
    kitcom::IPlugin *plugin = reinterpret_cast<kitcom::IPlugin *>(1);
    // The text "ctx" passes from the control to the plug-in site, and the client asks the site for
    // it while the trigger is still running.
    EXPECT_EQ(S_FALSE, control->createPlugin("application/x-test", const_cast<char *>("ctx"), &plugin));
    EXPECT_EQ(nullptr, plugin);
    // A trigger's line is written after the host has answered. That is why the client's question
    // to the plug-in site stands before the "createPlugin" line, whose 0x00000001 is the S_FALSE
    // from `TestFrameClient`. The facet queries leave no line.
    const std::vector<std::string> expected = {
        "IViewInput::resize 300 200", "IViewInput::setActive 1 0", "IHostedWebView::mainFrame",
        "IWebFrame::loadUrl http://a/b.html", "trigger didFinishLoad -> 0x00000000",
        "trigger didFailLoad -> 0x00000000", "IPluginSite::scriptContext",
        "trigger createPlugin -> 0x00000001"};
    EXPECT_EQ(expected, kvovyt::ControlUtil::calls(control));
    const std::vector<std::string> seen = {"didFinishLoad frame", "didFailLoad -3",
                                           "createPlugin application/x-test ctx"};
    EXPECT_EQ(seen, client.calls);
    // Made after the recorder has been compared, so it cannot disturb the expected lines.
    EXPECT_EQ(E_UNEXPECTED, control->callHost(3)) << "no host was given";
    // A result of 0 proves that no facet, frame or control reference was left over.
    EXPECT_EQ(0u, view->Release());
    EXPECT_EQ(1, client.count) << "the frame client is released with the view";
}

TEST_F(StandInTest, TheMainFrameHandsOutTheContextItWasGiven)
{
    TestFrameClient         client;
    kitcom::IHostedWebView *view = nullptr;
    ASSERT_EQ(S_OK, entry<kitcom::CreateHostedWebViewFn>(d_module, kitcom::k_CREATE_HOSTED_WEB_VIEW)(
                        nullptr, &client, &view));
    kvovyt::IStandInControl *control = kvovyt::ControlUtil::control(view);
    ASSERT_NE(nullptr, control);
    kitcom::IWebFrame *frame = nullptr;
    view->mainFrame(&frame);
    ASSERT_NE(nullptr, frame);
    control->clearCalls();

    // Preset to non-null, so the failing call is seen to clear it.
    void *context = reinterpret_cast<void *>(1);
    EXPECT_EQ(E_UNEXPECTED, frame->scriptContext(&context)) << "no page context yet";
    EXPECT_EQ(nullptr, context);
    // Only the address matters: it serves as a unique context, and its content is not read.
    char page = 0;
    EXPECT_EQ(S_OK, control->setFrameContext(&page));
    EXPECT_EQ(S_OK, frame->scriptContext(&context));
    EXPECT_EQ(&page, context);
    EXPECT_EQ(S_OK, frame->setPrinting(true));
    EXPECT_EQ(S_OK, frame->setPrinting(false));
    // The failed first request is recorded just like the successful second one, while
    // `setFrameContext`, a control call, leaves no line.
    const std::vector<std::string> expected = {"IWebFrame::scriptContext",
                                               "IWebFrame::scriptContext",
                                               "IWebFrame::setPrinting true",
                                               "IWebFrame::setPrinting false"};
    EXPECT_EQ(expected, kvovyt::ControlUtil::calls(control));
    // The frame goes first, so that the view's release can be checked for 0.
    frame->Release();
    EXPECT_EQ(0u, view->Release());
}

// The logger and loader are given to the library, not to a view. The view is made without host or
// client and serves only to reach the control.
TEST_F(StandInTest, CallsTheLoggerAndTheUrlLoaderItWasGiven)
{
    TestLogger logger;
    TestLoader loader;
    ASSERT_EQ(S_OK, entry<kitcom::SetLoggerFn>(d_module, kitcom::k_SET_LOGGER)(&logger));
    ASSERT_EQ(S_OK, entry<kitcom::SetAsyncUrlLoaderFn>(d_module, kitcom::k_SET_ASYNC_URL_LOADER)(
                        &loader));
    kitcom::IHostedWebView *view = nullptr;
    entry<kitcom::CreateHostedWebViewFn>(d_module, kitcom::k_CREATE_HOSTED_WEB_VIEW)(nullptr, nullptr,
                                                                                  &view);
    kvovyt::IStandInControl *control = kvovyt::ControlUtil::control(view);
    control->clearCalls();

    EXPECT_EQ(S_OK, control->log("hello", 2));
    int level = 0;
    EXPECT_EQ(S_OK, control->logLevel(&level));
    EXPECT_EQ(4, level);
    EXPECT_EQ(std::vector<std::string>{"2 hello"}, logger.lines);

    // Starting at -1, which neither answer can be, shows that both values were written.
    int handles = -1, started = -1;
    EXPECT_EQ(S_OK, control->requestUrl("http://res/a.css", 7, &handles, &started));
    EXPECT_EQ(1, handles);
    EXPECT_EQ(1, started);
    // Only what the loader's client receives is recorded here; the log triggers add nothing. The
    // fields are the request id 7, then the type, status and header, and for the data its size of
    // 4 rather than the bytes "abcd".
    const std::vector<std::string> expected = {
        "client::responseStarted 7 text/css 0 200 OK [ETag: x]", "client::dataReceived 7 4",
        "client::loadFinished 7"};
    EXPECT_EQ(expected, kvovyt::ControlUtil::calls(control));
    view->Release();

    // Must run before `logger` and `loader` leave scope, as the library still holds pointers to
    // these stack objects.
    entry<kitcom::PreUnloadFn>(d_module, kitcom::k_PRE_UNLOAD)();
    EXPECT_EQ(1, logger.count) << "pre-unload gives the host's objects back";
    EXPECT_EQ(1, loader.count);
}

TEST(StandInFormsTest, TheManagerStandsInForTheEntryPoints)
{
    // Loading by path picks this form instead of the one beside the test.
    HMODULE module = LoadLibraryA(besideTheTest("manager/kvovyt.dll").c_str());
    ASSERT_NE(nullptr, module);
    for (const char *name : kitcom::k_REQUIRED_ENTRY_POINTS) {
        // The comparison works in both directions: pre-unload has to be exported, and each other
        // required name has to be absent.
        const bool preUnload = std::string(name) == kitcom::k_PRE_UNLOAD;
        EXPECT_EQ(preUnload, GetProcAddress(module, name) != nullptr) << name;
    }
    kitcom::ISystemManager *manager = nullptr;
    ASSERT_EQ(S_OK, entry<kitcom::GetSystemManagerFn>(module, kitcom::k_GET_SYSTEM_MANAGER)(
                        0, &manager));
    ASSERT_NE(nullptr, manager);
    TestLogger logger;
    manager->setInspectorBaseURL(u"http://kvovyt/inspector/");
    manager->setLogger(&logger);
    kitcom::IHostedWebView *view = nullptr;
    EXPECT_EQ(S_OK, manager->createHostedWebView(nullptr, nullptr, 0, &view));
    ASSERT_NE(nullptr, view);
    kvovyt::IStandInControl *control = kvovyt::ControlUtil::control(manager);
    ASSERT_NE(nullptr, control);
    // The list begins with the call that fetched the manager, made before any control was at hand,
    // so nothing may be cleared in this test.
    const std::vector<std::string> expected = {
        "Kvowkp_GetSystemManager 0", "ISystemManager::setInspectorBaseURL http://kvovyt/inspector/",
        "ISystemManager::setLogger", "ISystemManager::createHostedWebView 0"};
    EXPECT_EQ(expected, kvovyt::ControlUtil::calls(control));
    view->Release();
    manager->Release();
    // Comes after the view and manager are released and before the unload, and makes the library
    // drop the logger checked next.
    entry<kitcom::PreUnloadFn>(module, kitcom::k_PRE_UNLOAD)();
    EXPECT_EQ(1, logger.count);
    FreeLibrary(module);
}

TEST(StandInFormsTest, TheOtherFormsLackWhatTheyShould)
{
    HMODULE missing = LoadLibraryA(besideTheTest("missing/kvovyt.dll").c_str());
    ASSERT_NE(nullptr, missing);
    for (const char *name : kitcom::k_REQUIRED_ENTRY_POINTS) {
        // Exactly these two names must be absent; an extra gap fails the test just as a missing
        // one does.
        const bool absent = std::string(name) == kitcom::k_CREATE_HOSTED_WEB_VIEW
                            || std::string(name) == kitcom::k_SET_LOGGER;
        EXPECT_EQ(absent, GetProcAddress(missing, name) == nullptr) << name;
    }
    FreeLibrary(missing);

    // The toolkit loads although no ICU library lies in its folder. The lookup under "manager" is
    // the counter-check: it shows that loading ICU by path works where the file exists.
    HMODULE noIcu = LoadLibraryA(besideTheTest("noicu/kvovyt.dll").c_str());
    EXPECT_NE(nullptr, noIcu) << "the toolkit itself is there";
    EXPECT_EQ(nullptr, LoadLibraryA(besideTheTest("noicu/icudt.dll").c_str()));
    EXPECT_NE(nullptr, LoadLibraryA(besideTheTest("manager/icudt.dll").c_str()));
    if (noIcu) {
        FreeLibrary(noIcu);
    }
}

}  // close unnamed namespace
