/*
 * Drives the plug-in the way its two callers do, with script run in a real V8 context and with
 * direct toolkit calls, and checks the effect on real windows and on the log. The fixture keeps
 * its own share of the native side, so a test can inspect it after the plug-in is gone, or release
 * both and call functions the page has kept. Log records pass through an observer that `errors`
 * reads and empties, so each check sees only what happened since the last one. The final test does
 * without the fixture, as it needs a plug-in with no native side.
 */
#include <vusm_hwndplugin.h>

#include <vusm_hwndpluginimp.h>

#include <vibm_comptr.h>

#include <kyrma_sharedptrutil.h>

#include <zu3u_v8testenvironment.h>
#include <zu3u_v8testutil.h>

#include <winuser_position.h>
#include <winuser_window.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>

#include <gtest/gtest.h>

#include <v8-isolate.h>
#include <v8-object.h>
#include <v8-primitive.h>

#include <memory>
#include <string>
#include <vector>

namespace {

LRESULT plainProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcW(window, message, wParam, lParam);
}

HWND makeWindow(DWORD style, HWND parent)
{
    // A static initialiser runs once per process; registering the same class name a second time
    // would fail and upset every test after the first.
    static const bool registered = [] {
        WNDCLASSW wc     = {};
        wc.lpfnWndProc   = &plainProc;
        wc.lpszClassName = u"vusm-plugin-test";
        return RegisterClassW(&wc) != 0;
    }();
    EXPECT_TRUE(registered);
    return CreateWindowExW(0, u"vusm-plugin-test", u"", style, 0, 0, 200, 100, parent, nullptr,
                           nullptr, nullptr);
}

// A plug-in as the web view makes one, over a real context whose global
// "plugin" is the scriptable object, with its log records and its destroy
// callback counted.
class HwndPluginTest : public ::testing::Test {
  protected:
    HwndPluginTest()
    : d_manager(&d_observer, configuration())
    {}

    static kivl_LoggerManagerConfiguration configuration()
    {
        kivl_LoggerManagerConfiguration configuration;
        configuration.setDefaultThresholdLevels(192, 192, 0, 0);
        return configuration;
    }

    void SetUp() override
    {
        d_view = makeWindow(WS_VISIBLE, nullptr);
        d_imp  = std::make_shared<vusm::HwndPluginImp>(d_view);
        // `toManaged` gives the plug-in a share of `d_imp`, not the sole ownership, which is why a
        // test can later expect a use count of 1.
        d_plugin = vibm::ComPtr<vusm::HwndPlugin>(vibm::ComObjectUtil::create<vusm::HwndPlugin>(
            nullptr, d_scope.context(), kyrma::SharedPtrUtil::toManaged(d_imp),
            [this] { ++d_destroyCalls; }));
        // A local handle needs an open handle scope, which `d_scope` provides for the whole test.
        v8::Local<v8::Object> object;
        ASSERT_EQ(S_OK, d_plugin->scriptableObject(&object));
        d_scope.context()
            ->Global()
            ->Set(d_scope.context(), v8::String::NewFromUtf8Literal(d_scope.isolate(), "plugin"),
                  object)
            .Check();
    }

    void TearDown() override
    {
        // The plug-in and then the fixture's share go first, so the native side destroys its own
        // holder. Destroying the view first would take the holder with it, being its child. A test
        // that has already reset either pointer loses nothing by the repeat.
        d_plugin.reset();
        d_imp.reset();
        DestroyWindow(d_view);
    }

    std::string run(const std::string &source)
    {
        return zu3u::V8TestUtil::runToText(d_scope.context(), source);
    }

    std::vector<std::string> errors()
    {
        std::vector<std::string> found;
        for (const kivl_TestObserver::Publication &publication : d_observer.publications()) {
            // The native side logs under a category of its own, so its records are passed over
            // here and cannot disturb the expected lists.
            if (publication.category == "VUSM.HWNDPLUGIN") {
                EXPECT_EQ(kivl_Severity::e_ERROR, publication.severity);
                found.push_back(publication.message);
            }
        }
        // Emptying the observer makes every call report only the errors since the previous one.
        d_observer.clear();
        return found;
    }

    // The member order matters: the observer outlives the manager that publishes to it, and the V8
    // scope outlives the plug-in, whose persistent handles must be dropped while the isolate
    // exists.
    kivl_TestObserver                  d_observer;
    kivl_LoggerManager                 d_manager;
    zu3u::V8TestScope                  d_scope;
    HWND                               d_view = nullptr;
    std::shared_ptr<vusm::HwndPluginImp> d_imp;
    vibm::ComPtr<vusm::HwndPlugin>     d_plugin;
    int                                d_destroyCalls = 0;
};

TEST_F(HwndPluginTest, ScriptableObjectIsBuiltOnceAndNamesTheHolder)
{
    v8::Local<v8::Object> again;
    // `SetUp` already asked once, so this is the second request and must yield the object the page
    // holds as "plugin".
    ASSERT_EQ(S_OK, d_plugin->scriptableObject(&again));
    v8::Local<v8::Value> first = zu3u::V8TestUtil::run(d_scope.context(), "plugin");
    EXPECT_TRUE(first->StrictEquals(again));
    // The property is a signed 32-bit number, so the two texts agree for handles below 2^31.
    EXPECT_EQ(std::to_string(reinterpret_cast<std::uintptr_t>(d_imp->holder())),
              run("plugin.windowHandle"));
    // Keys come in insertion order: the functions in table order, then "windowHandle", which is
    // added last.
    EXPECT_EQ("setHwnd,show,hide,enable,disable,windowHandle", run("Object.keys(plugin).join()"));
    EXPECT_EQ(E_POINTER, d_plugin->scriptableObject(nullptr));
}

TEST_F(HwndPluginTest, ScriptFunctionsDriveTheNativeSide)
{
    HWND hosted = makeWindow(WS_CHILD, d_view);
    // The holder shows only while the toolkit wants it visible and the script has not hidden it,
    // so without this `show` would have no visible effect.
    d_plugin->setVisible(true);
    EXPECT_EQ("undefined", run("plugin.setHwnd(" + std::to_string(std::uintptr_t(hosted)) + ")"));
    EXPECT_EQ(hosted, d_imp->hwnd());
    EXPECT_EQ(d_imp->holder(), GetAncestor(hosted, GA_PARENT));

    run("plugin.hide()");
    EXPECT_FALSE(IsWindowVisible(d_imp->holder()));
    run("plugin.show()");
    EXPECT_TRUE(IsWindowVisible(d_imp->holder()));
    run("plugin.disable()");
    EXPECT_FALSE(IsWindowEnabled(d_imp->holder()));
    run("plugin.enable()");
    EXPECT_TRUE(IsWindowEnabled(d_imp->holder()));

    // Zero detaches the hosted window without destroying it, so the test has to destroy it itself.
    run("plugin.setHwnd(0)");
    EXPECT_EQ(nullptr, d_imp->hwnd());
    EXPECT_EQ(nullptr, GetAncestor(hosted, GA_PARENT));
    EXPECT_TRUE(errors().empty());
    DestroyWindow(hosted);
}

TEST_F(HwndPluginTest, WrongArgumentsAreLoggedAndChangeNothing)
{
    HWND hosted = makeWindow(WS_CHILD, d_view);
    const std::string handle = std::to_string(std::uintptr_t(hosted));
    // A window is hosted first, so that each refused call below has something it could wrongly
    // change.
    run("plugin.setHwnd(" + handle + ")");
    const std::string holder = std::to_string(std::uintptr_t(d_imp->holder()));
    const std::string parent = std::to_string(std::uintptr_t(d_view));
    struct Case {
        std::string script;
        std::string error;
    };
    // The `setHwnd` rows fail at different steps. Two arguments, a string and none are refused by
    // count or type, and 2147483648 is 2^31, one more than an Int32 holds. The holder and its
    // parent are real windows but would end up inside themselves. 2147483632 does fit an Int32,
    // yet the row expects it to name no window. The other methods refuse any argument at all, even
    // `null`.
    const Case cases[] = {
        {"plugin.setHwnd(" + handle + ", 1)", "setHwnd: Invalid arguments!"},
        {"plugin.setHwnd('" + handle + "')", "setHwnd: Invalid arguments!"},
        {"plugin.setHwnd(2147483648)", "setHwnd: Invalid arguments!"},
        {"plugin.setHwnd()", "setHwnd: Invalid arguments!"},
        {"plugin.setHwnd(" + holder + ")", "setHwnd: Invalid arguments!"},
        {"plugin.setHwnd(" + parent + ")", "setHwnd: Invalid arguments!"},
        {"plugin.setHwnd(2147483632)", "setHwnd: Invalid arguments!"},
        {"plugin.show(1)", "show: Invalid arguments!"},
        {"plugin.hide(true)", "hide: Invalid arguments!"},
        {"plugin.enable('x')", "enable: Invalid arguments!"},
        {"plugin.disable(null)", "disable: Invalid arguments!"},
    };
    // Drops the records made so far, so that each row can expect exactly one error.
    d_observer.clear();
    for (const Case &c : cases) {
        EXPECT_EQ("undefined", run(c.script)) << c.script;
        EXPECT_EQ(std::vector<std::string>{c.error}, errors()) << c.script;
        EXPECT_EQ(hosted, d_imp->hwnd()) << c.script;
        EXPECT_EQ(d_imp->holder(), GetAncestor(hosted, GA_PARENT)) << c.script;
    }
    DestroyWindow(hosted);
}

TEST_F(HwndPluginTest, ToolkitCallsReachTheNativeSideAndDestroyHidesAndCallsBack)
{
    // The visible part starts at (5, 6) inside the plug-in, so the holder goes to (10 + 5, 20 + 6)
    // = (15, 26) with size 100 by 50. The hosted window keeps its full 300 by 200 and is shifted
    // to (-5, -6) within it.
    EXPECT_EQ(S_OK, d_plugin->setGeometry(10, 20, 300, 200, 5, 6, 100, 50));
    EXPECT_EQ(15, d_imp->holderRect().x);
    EXPECT_EQ(26, d_imp->holderRect().y);
    EXPECT_EQ(-5, d_imp->hwndRect().x);
    EXPECT_EQ(300, d_imp->hwndRect().width);
    // Made visible first, so that the hiding done by `destroy` can be observed.
    EXPECT_EQ(S_OK, d_plugin->setVisible(true));
    EXPECT_TRUE(IsWindowVisible(d_imp->holder()));
    EXPECT_EQ(S_OK, d_plugin->initialize(1, 2));
    EXPECT_EQ(S_OK, d_plugin->paint(nullptr, 1, 2, 3, 4, 5, 6, 7));

    EXPECT_EQ(S_OK, d_plugin->destroy());
    EXPECT_FALSE(IsWindowVisible(d_imp->holder()));
    EXPECT_EQ(1, d_destroyCalls);
    d_plugin.reset();
    EXPECT_EQ(1, d_destroyCalls) << "the destructor does not call back";
    EXPECT_EQ(1, d_imp.use_count()) << "the plug-in's share is released";
}

TEST_F(HwndPluginTest, FunctionsKeptAfterTheNativeSideIsGoneDoNothing)
{
    // The page keeps both a single function and the whole object, and these outlive the plug-in.
    run("var kept = plugin.show; var object = plugin;");
    d_plugin.reset();
    // The handle is read before the last share goes, to check afterwards that the window was
    // destroyed with it.
    const HWND holder = d_imp->holder();
    d_imp.reset();
    EXPECT_FALSE(IsWindow(holder));
    d_observer.clear();
    // Three calls with valid arguments get as far as the serial lookup, find nothing and log one
    // message each.
    EXPECT_EQ("undefined", run("kept.call(object); object.setHwnd(0); object.disable()"));
    EXPECT_EQ((std::vector<std::string>(3, "Method called on invalid 'plugin' object!")),
              errors());
    // The wrong argument is reported although the native side is gone too, and only that one
    // message appears.
    EXPECT_EQ("undefined", run("object.hide(5)"));
    EXPECT_EQ(std::vector<std::string>{"hide: Invalid arguments!"}, errors())
        << "arguments are checked first";
}

TEST(HwndPluginWithoutImpTest, HasNoHandleAndEveryFunctionReportsTheMissingNativeSide)
{
    kivl_TestObserver               observer;
    kivl_LoggerManagerConfiguration configuration;
    configuration.setDefaultThresholdLevels(192, 192, 0, 0);
    kivl_LoggerManager manager(&observer, configuration);
    zu3u::V8TestScope  scope;

    // The null native side makes the functions carry serial 0 and "windowHandle" read 0; the empty
    // callback is never stored.
    vibm::ComPtr<vusm::HwndPlugin> plugin(vibm::ComObjectUtil::create<vusm::HwndPlugin>(
        nullptr, scope.context(), nullptr, std::function<void()>()));
    EXPECT_EQ(S_OK, plugin->destroy()) << "no callback, no holder";
    EXPECT_EQ(S_OK, plugin->setGeometry(1, 2, 3, 4, 0, 0, 3, 4));
    v8::Local<v8::Object> object;
    ASSERT_EQ(S_OK, plugin->scriptableObject(&object));
    scope.context()
        ->Global()
        ->Set(scope.context(), v8::String::NewFromUtf8Literal(scope.isolate(), "p"), object)
        .Check();
    EXPECT_EQ("0", zu3u::V8TestUtil::runToText(scope.context(), "p.windowHandle"));
    zu3u::V8TestUtil::runToText(scope.context(), "p.show()");
    // Exactly one record also shows that the toolkit calls above logged nothing.
    ASSERT_EQ(1, observer.numPublications());
    EXPECT_EQ("Method called on invalid 'plugin' object!", observer.publication(0).message);
}

}  // close unnamed namespace
