/*
 * Drives the script-facing session-notification object from real script source against a live
 * window, then tests the holder of the looked-up functions on its own. Fixture tests call
 * `publish`, which constructs the object and binds it as a global, then `run`, which hands back
 * the script's result or error as text to compare. They share the process-wide holder returned by
 * `vusa::WTS::api()`, so it is reset before and after each one. A faked system version affects the
 * lookup only if it is set before the first `publish`, because the lookup happens then and is not
 * repeated.
 */
#include <vusa_wts.h>

#include <vusa_wtsapi.h>

#include <gaxm_scriptenvironmenttestutil.h>

#include <zuki_factoryutil.h>
#include <zukp_scriptobject.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_testobserver.h>
#include <kyrma_managedptr.h>

#include <winbase_lasterror.h>
#include <winbase_system.h>
#include <winuser_session.h>
#include <winuser_window.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// Opens the threshold wide, since a zero from `wtsRecords` would prove little if records could be
// filtered out by severity first.
kivl_LoggerManagerConfiguration wtsLogEverything()
{
    kivl_LoggerManagerConfiguration c;
    c.setDefaultThresholdLevels(0, 255, 0, 0);
    return c;
}

// A live window and a fresh "WTS" object as the script global "wts"; the
// process-wide load runs again for each test.
class WtsTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        vusa::WTS::api().reset();
        WNDCLASSW wc     = {};
        wc.lpfnWndProc   = &DefWindowProcW;
        wc.lpszClassName = u"vusa-WtsTest";
        RegisterClassW(&wc);
        d_window = CreateWindowExW(0, u"vusa-WtsTest", u"", 0, 0, 0, 10, 10, nullptr, nullptr,
                                   nullptr, nullptr);
        ASSERT_NE(nullptr, d_window);
    }

    void TearDown() override
    {
        d_env.setGlobal("wts", nullptr);
        d_wts.reset();
        // The global and `d_wts` have both let go by now, so the collection can reclaim the object
        // while the window still exists.
        d_env.collectGarbage();
        // The window goes before its class: Windows refuses to unregister a class that still has
        // windows.
        DestroyWindow(d_window);
        UnregisterClassW(u"vusa-WtsTest", nullptr);
        winbase::SystemTestUtil::resetReportedVersion();
        vusa::WTS::api().reset();
    }

    void publish()
    {
        d_wts = zuki::FactoryUtil::create(&d_env.engine(),
                                          kyrma::ManagedPtrUtil::make<vusa::WTS>(nullptr,
                                                                                 &d_env.engine()));
        d_env.setGlobal("wts", d_wts.get());
    }

    std::string window() const
    {
        // Window handles carry 32 significant bits, so the narrowing loses nothing; a handle with
        // its top bit set prints as a negative number.
        return std::to_string(static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(d_window)));
    }

    // The first line of what `source` gives.
    std::string run(const std::string &source)
    {
        // `String(...)` turns a numeric 1 into "1", while a throw comes back as text that starts
        // with "error". Without a newline `find` gives `npos` and the whole text is kept.
        const std::string text = d_env.evaluate("String(" + source + ")");
        return text.substr(0, text.find('\n'));
    }

    // The records of the adapter's category.
    int wtsRecords() const
    {
        int count = 0;
        for (int i = 0; i < d_observer.numPublications(); ++i) {
            count += d_observer.publication(i).category == "VUSA.WTS";
        }
        return count;
    }

    // Declared before the manager, which holds its address, and therefore destroyed after it.
    kivl_TestObserver                     d_observer;
    kivl_LoggerManager                    d_manager{&d_observer, wtsLogEverything()};
    gaxm::ScriptEnvironmentTestUtil       d_env;
    HWND                                  d_window = nullptr;
    kyrma::ManagedPtr<zukp::ScriptObject> d_wts;
};

TEST_F(WtsTest, RegistersAndWithdrawsAWindow)
{
    publish();
    EXPECT_EQ("1", run("wts.registerSessionNotification(" + window() + ", 0)"));
    EXPECT_TRUE(winuser::SessionTestHook::isRegistered(d_window));
    EXPECT_EQ("1", run("wts.unRegisterSessionNotification(" + window() + ")"));
    EXPECT_FALSE(winuser::SessionTestHook::isRegistered(d_window));
    EXPECT_EQ(0, wtsRecords()) << "the entry points were found";
}

TEST_F(WtsTest, RefusalsRaiseTheSystemsErrorInDecimal)
{
    publish();
    // The order matters: the third case finds the window unregistered only because the second was
    // refused.
    struct Case {
        std::string call;
        std::string error;
    } cases[] = {
        {"wts.registerSessionNotification(12345, 0)",
         "error 1: Uncaught Error: 'WTSRegisterSessionNotification' failed with error 1400"},
        {"wts.registerSessionNotification(" + window() + ", 7)",
         "error 1: Uncaught Error: 'WTSRegisterSessionNotification' failed with error 87"},
        {"wts.unRegisterSessionNotification(" + window() + ")",
         "error 1: Uncaught Error: 'WTSUnRegisterSessionNotification' failed with error 87"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.error, run(c.call)) << c.call;
    }
    // Whatever the system says passes through.
    winuser::SessionTestHook::failNext(true, 5);
    // The window is real and the failure is injected, so the 5 shows that the message carries the
    // last error and not a fixed set of codes.
    EXPECT_EQ("error 1: Uncaught Error: 'WTSRegisterSessionNotification' failed with error 5",
              run("wts.registerSessionNotification(" + window() + ", 1)"));
    EXPECT_FALSE(winuser::SessionTestHook::isRegistered(d_window));
}

TEST_F(WtsTest, ArgumentsAreChecked)
{
    publish();
    // A string for the handle, a negative flag value and a missing argument. Only the "error"
    // prefix is compared, which leaves the wording free.
    for (const char *call : {"wts.registerSessionNotification('w', 0)",
                             "wts.registerSessionNotification(1, -1)",
                             "wts.unRegisterSessionNotification()"}) {
        EXPECT_EQ("error", run(call).substr(0, 5)) << call;
    }
}

TEST_F(WtsTest, OlderSystemsHaveNoSessionFunctionsAndLogNothing)
{
    // Set before `publish`: major version 5 makes `load` return 0 with both pointers null, hence
    // an "unavailable" error for the script but no failure to log.
    winbase::SystemTestUtil::setReportedVersion(5, 1, 2600);
    publish();
    EXPECT_EQ("error 1: Uncaught Error: 'WTSRegisterSessionNotification' is unavailable",
              run("wts.registerSessionNotification(" + window() + ", 0)"));
    EXPECT_EQ("error 1: Uncaught Error: 'WTSUnRegisterSessionNotification' is unavailable",
              run("wts.unRegisterSessionNotification(" + window() + ")"));
    EXPECT_EQ(0, wtsRecords());
}

TEST_F(WtsTest, TheEntryPointsAreLookedUpOnce)
{
    publish();
    const vusa::WtsApi::RegisterFn found = vusa::WTS::api().registerFn;
    ASSERT_NE(nullptr, found);
    // A fresh lookup under this version would leave the pointer null, so finding it unchanged
    // shows that the second construction did not load again.
    winbase::SystemTestUtil::setReportedVersion(5, 1, 2600);
    publish();  // a second construction changes nothing
    EXPECT_EQ(found, vusa::WTS::api().registerFn);
}

TEST(WtsApiTest, AMissingLibraryOrEntryPointIsReportedAndLeavesNone)
{
    vusa::WtsApi api;
    std::string  failure;
    EXPECT_EQ(-1, api.load(&failure, "sorvelnosuchlibrary.dll"));
    EXPECT_EQ("Unable to load wtsapi32.dll on a Vista or higher OS "
                  + std::to_string(ERROR_MOD_NOT_FOUND),
              failure);
    // The attempt is spent even though it failed, so the right name no longer helps: 0 here means
    // nothing to report, not that the functions are there.
    EXPECT_EQ(0, api.load(&failure, "wtsapi32.dll")) << "once only";
    EXPECT_EQ(nullptr, api.registerFn);

    vusa::WtsApi partial;
    // This library loads but exports neither name, which reaches the second failure text. It takes
    // a new holder, as `api` will not load again.
    EXPECT_EQ(-1, partial.load(&failure, "dwmapi.dll"));
    EXPECT_EQ("Could not find the correct entry points in wtsapi32.dll "
                  + std::to_string(ERROR_PROC_NOT_FOUND),
              failure);
    EXPECT_EQ(nullptr, partial.registerFn);
    EXPECT_EQ(nullptr, partial.unregisterFn);
}

}  // namespace
