/*
 * Tests the script class TaskbarList by evaluating script source against it. The fixture creates a
 * window, and `publish` makes the list and binds it to a script global. A test that checks
 * construction must therefore arrange its failure before it publishes. Outcomes are read from
 * three sides: the text the script returns, the hook's journal of list calls, and the log records
 * caught by the observer.
 */
#include <vusa_taskbarlist.h>

#include <gaxm_scriptenvironmenttestutil.h>

#include <zuki_factoryutil.h>
#include <zukp_scriptobject.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>
#include <kyrma_managedptr.h>

#include <wincom_classregistry.h>
#include <wincom_taskbarlist.h>
#include <winuser_window.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

kivl_LoggerManagerConfiguration taskbarLogEverything()
{
    kivl_LoggerManagerConfiguration c;
    c.setDefaultThresholdLevels(0, 255, 0, 0);
    return c;
}

// A window, and a list made by `publish` as the script global "taskbar".
class TaskbarListTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        wincom::TaskbarListTestHook::reset();
        WNDCLASSW wc     = {};
        wc.lpfnWndProc   = &DefWindowProcW;
        wc.lpszClassName = u"vusa-TaskbarListTest";
        RegisterClassW(&wc);
        d_window = CreateWindowExW(0, u"vusa-TaskbarListTest", u"", 0, 0, 0, 1, 1, nullptr,
                                   nullptr, nullptr, nullptr);
    }

    void TearDown() override
    {
        // Both holds on the object, the script global and the managed pointer, go before the
        // collection, which could not free the object otherwise. The hook is reset last, so calls
        // made during teardown do not reach the next test.
        d_env.setGlobal("taskbar", nullptr);
        d_taskbar.reset();
        d_env.collectGarbage();
        DestroyWindow(d_window);
        UnregisterClassW(u"vusa-TaskbarListTest", nullptr);
        // One test takes the class out of the registry; putting it back here lets the following
        // tests create a list again.
        wincom::ClassRegistry::registerClass(CLSID_TaskbarList, &wincom::createTaskbarList);
        wincom::TaskbarListTestHook::reset();
    }

    void publish()
    {
        d_taskbar = zuki::FactoryUtil::create(
            &d_env.engine(), kyrma::ManagedPtrUtil::make<vusa::TaskbarList>(nullptr,
                                                                            &d_env.engine()));
        d_env.setGlobal("taskbar", d_taskbar.get());
    }

    std::string run(const std::string &source)
    {
        // Only the first line is kept. Without a newline `find` gives npos, and `substr` then
        // returns the whole text.
        const std::string text = d_env.evaluate("String(" + source + ")");
        return text.substr(0, text.find('\n'));
    }

    std::string handle() const
    {
        // Decimal, so that the handle can be pasted into script source as a number and compared
        // with the journal's text.
        return std::to_string(reinterpret_cast<std::intptr_t>(d_window));
    }

    std::vector<std::string> records(int severity) const
    {
        std::vector<std::string> found;
        for (int i = 0; i < d_observer.numPublications(); ++i) {
            const auto p = d_observer.publication(i);
            if (p.category == "VUSA.TaskbarList" && p.severity == severity) {
                found.push_back(p.message);
            }
        }
        return found;
    }

    kivl_TestObserver                     d_observer;
    // Declared after the observer it points to and before the script environment: members are
    // destroyed in reverse, so the observer outlives the manager, and the manager outlives the
    // environment.
    kivl_LoggerManager                    d_manager{&d_observer, taskbarLogEverything()};
    gaxm::ScriptEnvironmentTestUtil       d_env;
    HWND                                  d_window = nullptr;
    kyrma::ManagedPtr<zukp::ScriptObject> d_taskbar;
};

TEST_F(TaskbarListTest, EachMethodIsOneListCall)
{
    publish();
    EXPECT_EQ("true", run("taskbar.isValid()"));
    EXPECT_EQ("null", run("taskbar.addWindow(" + handle() + ")"));
    EXPECT_TRUE(wincom::TaskbarListTestHook::hasTab(d_window));
    EXPECT_EQ("null", run("taskbar.activateWindow(" + handle() + ")"));
    EXPECT_EQ("null", run("taskbar.removeWindow(" + handle() + ")"));
    EXPECT_FALSE(wincom::TaskbarListTestHook::hasTab(d_window));
    // "HrInit" comes from the constructor; `isValid` leaves no entry because it only tests the
    // pointer.
    EXPECT_EQ((std::vector<std::string>{"HrInit", "AddTab " + handle(), "ActivateTab " + handle(),
                                        "DeleteTab " + handle()}),
              wincom::TaskbarListTestHook::journal());
    EXPECT_EQ(0, int(records(kivl_Severity::e_WARN).size() + records(kivl_Severity::e_ERROR).size()));
}

TEST_F(TaskbarListTest, TheListsAnswersAreIgnored)
{
    publish();
    // The failed AddTab leaves the window without a button, so the removal below asks for a tab
    // that is not there.
    wincom::TaskbarListTestHook::failNext("AddTab", E_FAIL);
    EXPECT_EQ("null", run("taskbar.addWindow(" + handle() + ")"));
    EXPECT_EQ("null", run("taskbar.removeWindow(" + handle() + ")")) << "no button: no error";
    EXPECT_EQ("null", run("taskbar.activateWindow(12345)"));
    // A string is no window handle: this error comes from converting the argument, not from the
    // list.
    EXPECT_EQ("error", run("taskbar.addWindow('w')").substr(0, 5));
}

TEST_F(TaskbarListTest, AFailedHrInitIsLoggedAndKeepsTheList)
{
    // Must precede `publish`, since HrInit is called only by the constructor.
    wincom::TaskbarListTestHook::failNext("HrInit", E_OUTOFMEMORY);
    publish();
    EXPECT_EQ(std::vector<std::string>{"Failed to HrInit() the ITaskbarList; result: 8007000e\n"},
              records(kivl_Severity::e_ERROR));
    EXPECT_EQ("true", run("taskbar.isValid()"));
}

TEST_F(TaskbarListTest, WithoutTheClassTheMethodsDoNothing)
{
    ASSERT_TRUE(wincom::ClassRegistry::unregisterClass(CLSID_TaskbarList));
    publish();
    EXPECT_EQ(std::vector<std::string>{"Failed to obtain the ITaskbarList; possibly not supported "
                                       "by this version of Windows\n"},
              records(kivl_Severity::e_WARN));
    EXPECT_EQ("false", run("taskbar.isValid()"));
    EXPECT_EQ("null", run("taskbar.addWindow(" + handle() + ")"));
    // Not even "HrInit" is recorded, as the constructor returns right after its warning.
    EXPECT_TRUE(wincom::TaskbarListTestHook::journal().empty());
}

}  // namespace
