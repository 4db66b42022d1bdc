/*
 * Tests the web view through its real container window and a control object that drives the hosted
 * page and records the calls made on it. The fixture builds a top-level window and a view inside
 * it, then clears the record so that a test sees just its own calls. Tests send window messages or
 * make the control raise page events, then compare the delegate's `events` and the control's
 * `calls` with what they expect. One test at the end does without the fixture, because it needs a
 * view that has no page.
 */
#include <vusm_webview.h>

#include <vusm_hwndplugin.h>
#include <vusm_hwndpluginimp.h>
#include <vusm_urlloaderregistry.h>
#include <vusm_webtoolkit.h>
#include <vusm_webviewdelegate.h>

#include <vusu_hiddenwindowutil.h>

#include <kithelp_hwndhost.h>

#include <kvovyt_control.h>

#include <kitcom_view.h>

#include <vibm_comptr.h>
#include <vibu_perftools.h>

#include <zu3u_v8testenvironment.h>
#include <zu3u_v8testutil.h>

#include <winuser_defproc.h>
#include <winuser_focus.h>
#include <winuser_inject.h>
#include <winuser_message.h>
#include <winuser_position.h>
#include <winuser_window.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

// The whole file, tests too, in a namespace of its own: the test files
// of this package are compiled in batches (UNITY_TESTS), and its
// file-local names must not meet another file's.
namespace vusm_webview_test {
namespace {

// Logs each callback as a line of text, so one vector comparison checks which callbacks came, in
// what order and with what coordinates. `killFocusDefault` is the answer handed back through
// `callDefault`.
class Delegate : public vusm::WebViewDelegate {
  public:
    void onMainFrameDidFinishLoad() override { events.push_back("finish"); }
    void onMainFrameDidFailLoad() override { events.push_back("fail"); }
    void onSetFocus() override { events.push_back("setFocus"); }
    void onKillFocus(HWND, bool *callDefault) override
    {
        events.push_back("killFocus");
        *callDefault = killFocusDefault;
    }
    int onNcHitTest(int x, int y) override
    {
        events.push_back("hitTest " + std::to_string(x) + " " + std::to_string(y));
        // A marker the tests look for, to tell the delegate's answer from that of default
        // processing.
        return 42;
    }

    std::vector<std::string> events;
    bool                     killFocusDefault = true;
};

// A frame that is not the view's main frame.
class ChildFrame : public kitcom::IWebFrame {
  public:
    HRESULT QueryInterface(REFIID, void **object) override
    {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // Fixed counts, because the frame lives on the test's stack and must not delete itself.
    ULONG   AddRef() override { return 1; }
    ULONG   Release() override { return 1; }
    HRESULT reload() override { return S_OK; }
    HRESULT stopLoading() override { return S_OK; }
    HRESULT loadUrl(BSTR) override { return S_OK; }
    HRESULT scriptContext(void *) override { return E_NOTIMPL; }
    HRESULT setPrinting(bool) override { return S_OK; }
};

LRESULT plainProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcW(window, message, wParam, lParam);
}

// Makes a plain window of the test's own class. The static initialiser registers the class on the
// first call alone, as registering the same name twice would fail.
HWND makeWindow(DWORD style, HWND parent, int x, int y, int width, int height)
{
    static const bool registered = [] {
        WNDCLASSW wc     = {};
        wc.lpfnWndProc   = &plainProc;
        wc.lpszClassName = u"vusm-webview-test";
        return RegisterClassW(&wc) != 0;
    }();
    EXPECT_TRUE(registered);
    return CreateWindowExW(0, u"vusm-webview-test", u"", style, x, y, width, height, parent,
                           nullptr, nullptr, nullptr);
}

bool contains(const std::vector<std::string> &lines, const std::string &line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Holds one view in an 800 by 600 top-level window. The registry, toolkit and delegate are
// declared ahead of `d_view`, so they are destroyed after it; the view keeps a bare pointer to the
// delegate.
class WebViewTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        d_top  = makeWindow(WS_VISIBLE, nullptr, 0, 0, 800, 600);
        d_view = make(d_top);
        // Leaves the right half of the top window free, where the wheel test puts a sibling.
        MoveWindow(d_view->containerWindow(), 0, 0, 400, 300, FALSE);
        d_control = kvovyt::ControlUtil::control(d_view->hostedView());
        ASSERT_NE(nullptr, d_control);
        // Drops the calls recorded during construction, such as the settings.
        d_control->clearCalls();
    }
    void TearDown() override
    {
        // The view takes down its own container before the parent goes, since destroying `d_top`
        // first would destroy the child window under it. A test that has already called `destroy`
        // does no harm here.
        d_view->destroy();
        d_view = vibm::ComPtr<vusm::WebView>();
        DestroyWindow(d_top);
    }

    vibm::ComPtr<vusm::WebView> make(HWND parent)
    {
        return vibm::ComPtr<vusm::WebView>(vibm::ComObjectUtil::create<vusm::WebView>(
            nullptr, &d_toolkit, &d_delegate, parent, nullptr));
    }

    std::vector<std::string> calls() { return kvovyt::ControlUtil::calls(d_control); }

    // Asks the toolkit for a plug-in of `mimeType` in `context`.
    vibm::ComPtr<kitcom::IPlugin> createPlugin(const char            *mimeType,
                                               v8::Local<v8::Context> context,
                                               vusm::WebView         *view = nullptr)
    {
        // Without a `view` the request goes to the fixture's page.
        kvovyt::IStandInControl *control =
            view ? kvovyt::ControlUtil::control(view->hostedView()) : d_control;
        kitcom::IPlugin *plugin = nullptr;
        // The control takes the context as an untyped pointer, so the handle's single
        // pointer-sized slot is passed as it is.
        EXPECT_EQ(S_OK, control->createPlugin(mimeType, *reinterpret_cast<void **>(&context),
                                              &plugin));
        vibm::ComPtr<kitcom::IPlugin> held(plugin);
        if (plugin) {
            plugin->Release();  // the reference the web view added is now the holder's
        }
        return held;
    }

    vusm::UrlLoaderRegistry      d_registry;
    vusm::WebToolkit             d_toolkit{nullptr, nullptr, &d_registry, nullptr};
    Delegate                     d_delegate;
    HWND                         d_top = nullptr;
    vibm::ComPtr<vusm::WebView>  d_view;
    kvovyt::IStandInControl     *d_control = nullptr;
};

TEST_F(WebViewTest, ContainerIsAChildOfTheParentOrOfTheHiddenWindowAndGetsSettings)
{
    HWND  container = d_view->containerWindow();
    WCHAR name[64]  = {};
    GetClassNameW(container, name, 64);
    EXPECT_EQ(std::u16string(u"vus-IWebViewContainer"), std::u16string(name));
    EXPECT_EQ(d_top, GetAncestor(container, GA_PARENT));
    // Masked to the three requested bits, so that other style bits the window may carry do not
    // matter.
    EXPECT_EQ(WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN,
              DWORD(GetWindowLongW(container, GWL_STYLE)) & (WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN));
    EXPECT_EQ(container, d_view->host()->hwnd());

    // A null parent must put the container under the hidden window and still give it a page.
    vibm::ComPtr<vusm::WebView> parked = make(nullptr);
    EXPECT_EQ(vusu::HiddenWindowUtil::getHiddenWindow(),
              GetAncestor(parked->containerWindow(), GA_PARENT));
    EXPECT_NE(nullptr, parked->hostedView());
    // Read from this second view, since the fixture has already cleared the record of the first.
    const std::vector<std::string> made =
        kvovyt::ControlUtil::calls(kvovyt::ControlUtil::control(parked->hostedView()));
    // The recorded names are in alphabetical order, not in the order `applySettings` sets them.
    EXPECT_TRUE(contains(made, "IViewSettingsTarget::applySettings"
                               " AsynchronousSpellCheckingEnabled=true"
                               " DisableKvovytDomImageUtil=true UnifiedTextCheckerEnabled=true"));
    parked->destroy();
}

TEST_F(WebViewTest, OnlyMainFrameLoadEventsReachTheDelegate)
{
    // Raised by the control for the main frame, so both must arrive at the delegate.
    EXPECT_EQ(S_OK, d_control->finishLoad());
    EXPECT_EQ(S_OK, d_control->failLoad(-3));
    ChildFrame child;
    // Calls the view directly with a foreign frame: the answer is still S_OK, but no event may
    // follow.
    EXPECT_EQ(S_OK, d_view->didFinishLoad(&child));
    EXPECT_EQ(S_OK, d_view->didFailLoad(&child, 1, "x", "y", 0));
    EXPECT_EQ((std::vector<std::string>{"finish", "fail"}), d_delegate.events);
    const std::vector<std::string> lines = calls();
    // Two calls for the main frame and two for the child, with one fetch for each.
    EXPECT_EQ(4, int(std::count(lines.begin(), lines.end(), "IHostedWebView::mainFrame")))
        << "the main frame is fetched afresh for each call";
}

TEST_F(WebViewTest, PluginTypesAreMatchedCaselesslyAndOneNativeSidePerIdPerView)
{
    zu3u::V8TestScope scope;
    struct Case {
        const char *mimeType;
        bool        plugin;
        int         id;
    };
    // The first entry is the bare prefix, which has no id and so makes no plug-in. "ID=12xyz"
    // matches without regard to case and reads as 12, while "abc" has no digits and reads as 0.
    const Case cases[] = {
        {"application/x-halvorn-ostrelhwnd&id=", false, 0},
        {"application/x-halvorn-ostrelhwnd&i", false, 0},
        {"text/html", false, 0},
        {"application/x-halvorn-ostrelhwnd&id=7", true, 7},
        {"APPLICATION/X-Halvorn-OstrelHwnd&ID=12xyz", true, 12},
        {"application/x-halvorn-ostrelhwnd&id=abc", true, 0},
    };
    for (const Case &c : cases) {
        vibm::ComPtr<kitcom::IPlugin> plugin = createPlugin(c.mimeType, scope.context());
        EXPECT_EQ(c.plugin, plugin.get() != nullptr) << c.mimeType;
        if (c.plugin) {
            EXPECT_EQ(static_cast<vusm::HwndPlugin *>(plugin.get())->imp(),
                      d_view->plugin(c.id).get())
                << c.mimeType;
        }
    }
    // Ids 7, 12 and 0. The plug-ins themselves were released at the end of each pass, which shows
    // that the map keeps the native sides until `destroy` is called on a plug-in.
    EXPECT_EQ(3, d_view->numPlugins());

    vibm::ComPtr<kitcom::IPlugin> first  = createPlugin("application/x-halvorn-ostrelhwnd&id=7",
                                                        scope.context());
    vibm::ComPtr<kitcom::IPlugin> second = createPlugin("application/x-halvorn-ostrelhwnd&id=7",
                                                        scope.context());
    // A bare pointer, valid while a plug-in or the map holds the native side.
    vusm::HwndPluginImp *shared = static_cast<vusm::HwndPlugin *>(first.get())->imp();
    EXPECT_EQ(shared, static_cast<vusm::HwndPlugin *>(second.get())->imp());
    EXPECT_EQ(d_view->containerWindow(), GetAncestor(shared->holder(), GA_PARENT));

    // The same id in another view must get a native side of its own, since each view has its own
    // map.
    vibm::ComPtr<vusm::WebView>   other = make(d_top);
    vibm::ComPtr<kitcom::IPlugin> elsewhere =
        createPlugin("application/x-halvorn-ostrelhwnd&id=7", scope.context(), other.get());
    EXPECT_NE(shared, static_cast<vusm::HwndPlugin *>(elsewhere.get())->imp());

    // The toolkit's destroy drops the id; the native side lives while a
    // plug-in still holds it.
    const HWND holder = shared->holder();
    first->destroy();
    // `destroy` on one plug-in removes the id from the map although `second` still uses the native
    // side.
    EXPECT_EQ(nullptr, d_view->plugin(7));
    first  = vibm::ComPtr<kitcom::IPlugin>();
    EXPECT_TRUE(IsWindow(holder));
    // The last holder goes, and the native side's window with it. The handle was read beforehand
    // because `shared` is no longer valid at this point.
    second = vibm::ComPtr<kitcom::IPlugin>();
    EXPECT_FALSE(IsWindow(holder));
    elsewhere = vibm::ComPtr<kitcom::IPlugin>();
    other->destroy();
}

TEST_F(WebViewTest, FocusHitTestAndCloseGoThroughTheDelegate)
{
    HWND container = d_view->containerWindow();
    SendMessageW(container, WM_SETFOCUS, 0, 0);
    // The delegate now refuses default processing, so the message must end in `handle` with 0 and
    // the page's input must not hear of it.
    d_delegate.killFocusDefault = false;
    d_control->clearCalls();
    EXPECT_EQ(0, SendMessageW(container, WM_KILLFOCUS, 0, 0));
    EXPECT_FALSE(contains(calls(), "IViewInput::killFocus")) << "no default processing";
    d_delegate.killFocusDefault = true;
    SendMessageW(container, WM_KILLFOCUS, 0, 0);
    EXPECT_TRUE(contains(calls(), "IViewInput::killFocus"));

    // The low word 0xFFFB is -5 as a signed 16-bit number and the high word is 7, hence "hitTest
    // -5 7" in the log below.
    EXPECT_EQ(42, SendMessageW(container, WM_NCHITTEST, 0, LPARAM(std::uint32_t(0x0007FFFB))));
    d_view->setHitTestDelegation(false);
    // With delegation off the delegate is not asked, so the log gains no second hit-test line.
    EXPECT_NE(42, SendMessageW(container, WM_NCHITTEST, 0, 0));

    EXPECT_EQ(0, SendMessageW(container, WM_CLOSE, 0, 0));
    // The close message was swallowed, so the window must still exist.
    EXPECT_TRUE(IsWindow(container));
    EXPECT_EQ((std::vector<std::string>{"setFocus", "killFocus", "killFocus", "hitTest -5 7"}),
              d_delegate.events);
}

// The sibling shares the container's root owner through `d_top`; the stranger is an unowned
// top-level window and so is its own root owner.
TEST_F(WebViewTest, WheelMessagesArePostedOnlyToAnotherWindowOfTheSameRootOwner)
{
    HWND container = d_view->containerWindow();
    HWND sibling   = makeWindow(WS_CHILD | WS_VISIBLE, d_top, 500, 0, 100, 100);
    HWND stranger  = makeWindow(WS_VISIBLE, nullptr, 1000, 700, 100, 100);
    RECT siblingRect, strangerRect;
    GetWindowRect(sibling, &siblingRect);
    GetWindowRect(stranger, &strangerRect);
    // Packs a screen point 5 pixels inside the rectangle the way wheel messages carry it, x in the
    // low word and y in the high one. A left of 1000 and a top of 700 give 1005 and 705, or
    // 0x02C103ED.
    const auto at = [](const RECT &r) {
        return LPARAM(std::uint32_t((r.left + 5) & 0xFFFF) | (std::uint32_t(r.top + 5) << 16));
    };

    d_control->clearCalls();
    EXPECT_EQ(0, SendMessageW(container, WM_MOUSEWHEEL, 0x00780000, at(siblingRect)));
    MSG posted = {};
    // Checked before GetMessageW, which would block forever if nothing had been posted.
    ASSERT_NE(0u, GetQueueStatus(QS_POSTMESSAGE));
    ASSERT_TRUE(GetMessageW(&posted, sibling, 0, 0));
    EXPECT_EQ(UINT(WM_MOUSEWHEEL), posted.message);
    EXPECT_EQ(at(siblingRect), posted.lParam);
    // 522 is WM_MOUSEWHEEL; a forwarded message must not scroll the container's own page as well.
    EXPECT_FALSE(contains(calls(), "IViewInput::mouseWheelEvent 522"));

    SendMessageW(container, WM_MOUSEHWHEEL, 0, at(strangerRect));
    // The low word tells what has been added to the queue since it was last examined, so this
    // covers the message sent just above.
    EXPECT_EQ(0u, GetQueueStatus(QS_POSTMESSAGE) & 0xFFFF) << "nothing posted to another program part";
    DestroyWindow(stranger);
    DestroyWindow(sibling);
}

TEST_F(WebViewTest, FacetsAnswerAndDestroyIsSafeTwice)
{
    EXPECT_TRUE(d_view->showInspector());
    EXPECT_EQ(0, d_view->paintScaledToDc(nullptr, 1, 2, 3, 4, 5));
    d_view->setViewTransparent(true);
    EXPECT_TRUE(d_view->isViewTransparent());
    const std::vector<std::string> lines = calls();
    EXPECT_TRUE(contains(lines, "IViewInspector::showInspector"));
    // The rectangle and the flags arrive unchanged and in order.
    EXPECT_TRUE(contains(lines, "IViewDcPainter::paintToDc 1 2 3 4 5"));

    const HWND container = d_view->containerWindow();
    d_view->destroy();
    EXPECT_FALSE(IsWindow(container));
    EXPECT_EQ(nullptr, d_view->hostedView());
    EXPECT_EQ(nullptr, d_view->containerWindow());
    // The second call finds every member null and does nothing.
    d_view->destroy();
    // With the hosted view gone, each method must give its answer for a missing facet: false, -1
    // and false.
    EXPECT_FALSE(d_view->showInspector());
    EXPECT_EQ(-1, d_view->paintScaledToDc(nullptr, 0, 0, 1, 1, 0));
    EXPECT_FALSE(d_view->isViewTransparent());
}

// The hooks are plain function pointers and carry no data, so their log has to be global.
std::vector<std::string> g_hooks;
void onPre(const MSG *message) { g_hooks.push_back("pre " + std::to_string(message->message)); }
void onPost(const MSG *message) { g_hooks.push_back("post " + std::to_string(message->message)); }

TEST_F(WebViewTest, PerformanceToolsHooksBracketEachMessage)
{
    g_hooks.clear();
    vibu::PerfTools::PreHandleWndProc  = &onPre;
    vibu::PerfTools::PostHandleWndProc = &onPost;
    // WM_CLOSE is message 16 and makes `handle` return early, which also shows that the post hook
    // runs on that path.
    SendMessageW(d_view->containerWindow(), WM_CLOSE, 0, 0);
    // Unhooks before the next message, which must then add nothing to the log; it also keeps the
    // hooks from reaching into other tests.
    vibu::PerfTools::clear();
    SendMessageW(d_view->containerWindow(), WM_CLOSE, 0, 0);
    EXPECT_EQ((std::vector<std::string>{"pre 16", "post 16"}), g_hooks);
}

// Avoids the fixture, whose set-up demands a control and therefore a page.
TEST(WebViewWithoutToolkitTest, HasNoPageAndNoFacets)
{
    Delegate                    delegate;
    vibm::ComPtr<vusm::WebView> view(
        vibm::ComObjectUtil::create<vusm::WebView>(nullptr, nullptr, &delegate, nullptr, nullptr));
    EXPECT_EQ(nullptr, view->hostedView());
    // The container is made before the toolkit is asked, so it exists even without a page.
    EXPECT_TRUE(IsWindow(view->containerWindow()));
    EXPECT_FALSE(view->showInspector());
    EXPECT_EQ(-1, view->paintScaledToDc(nullptr, 0, 0, 1, 1, 0));
    // A null frame must not be taken for the main frame of a view that has none.
    EXPECT_EQ(S_OK, view->didFinishLoad(nullptr));
    EXPECT_TRUE(delegate.events.empty());
    view->destroy();
}

}  // close unnamed namespace
}  // namespace vusm_webview_test
