#include <vusa_win32monitors.h>

#include <vusa_win32apitest.t.h>

#include <winuser_desktop.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using vusa_win32apitest::Win32ScriptTest;

// Two monitors side by side: the primary one on the left.
class Win32MonitorsTest : public Win32ScriptTest {
  protected:
    void SetUp() override
    {
        Win32ScriptTest::SetUp();
        winuser::DesktopTestHook::setMonitors(
            {winuser::Monitor{RECT{0, 0, 1920, 1080}, RECT{0, 0, 1920, 1040}},
             winuser::Monitor{RECT{1920, 0, 3200, 1024}, RECT{1920, 0, 3200, 1024}}});
    }

    void TearDown() override
    {
        winuser::DesktopTestHook::setMonitors({});
        Win32ScriptTest::TearDown();
    }
};

TEST_F(Win32MonitorsTest, EnumerationVisitsEveryMonitorUntilTold)
{
    EXPECT_EQ("null", app("var ms = []; String(win32.enumDisplayMonitors(function (m) { "
                          "ms.push(m); return true; }))"));
    EXPECT_EQ("2", app("String(ms.length)"));
    EXPECT_EQ("2", app("String(win32.getSystemMetrics(80))"));
    EXPECT_EQ("1", app("var n = 0; win32.enumDisplayMonitors(function () { ++n; }); String(n)"));
    EXPECT_EQ("2", app("n = 0; win32.enumDisplayMonitors(function () { ++n; throw 1; }); String(n)"));
    EXPECT_EQ("Type Error: expected 'function', but received 'array'",
              thrown("win32.enumDisplayMonitors([])"));
    winuser::DesktopTestHook::failEnumeration(true);
    EXPECT_EQ("0", app("n = 0; win32.enumDisplayMonitors(function () { ++n; return true; }); "
                       "String(n)"));
    winuser::DesktopTestHook::failEnumeration(false);
}

TEST_F(Win32MonitorsTest, MonitorInformationInItsKeyOrder)
{
    app("var ms = []; win32.enumDisplayMonitors(function (m) { ms.push(m); return true; })");
    const std::string first = app("JSON.stringify(win32.getMonitorInfo(ms[0]))");
    EXPECT_EQ(0u, first.find("{\"rcMonitor\":{\"left\":0,\"top\":0,\"right\":1920,\"bottom\":1080},"
                             "\"rcWork\":{\"left\":0,\"top\":0,\"right\":1920,\"bottom\":1040},"
                             "\"dwFlags\":1,\"device\":"))
        << first;
    EXPECT_EQ("0", app("String(win32.getMonitorInfo(ms[1]).dwFlags)"));
    // An unknown handle reads as a zeroed structure, not as stale memory.
    EXPECT_EQ("{\"rcMonitor\":{\"left\":0,\"top\":0,\"right\":0,\"bottom\":0},"
              "\"rcWork\":{\"left\":0,\"top\":0,\"right\":0,\"bottom\":0},\"dwFlags\":0,"
              "\"device\":\"\"}",
              app("JSON.stringify(win32.getMonitorInfo(12345))"));
}

TEST_F(Win32MonitorsTest, MonitorsOfPointsRectanglesAndWindows)
{
    app("var ms = []; win32.enumDisplayMonitors(function (m) { ms.push(m); return true; })");
    EXPECT_EQ("true", app("String(win32.monitorFromPoint({x: 2000, y: 10}, 0) === ms[1])"));
    EXPECT_EQ("0", app("String(win32.monitorFromPoint({x: -90000, y: -90000}, 0))"));
    EXPECT_EQ("true", app("String(win32.monitorFromPoint({x: -90000, y: -90000}, 1) === ms[0])"));
    EXPECT_EQ("true", app("String(win32.monitorFromRect({left: 1900, top: 0, right: 2500, "
                          "bottom: 10}, 0) === ms[1])"));
    HWND window = makeWindow(u"w", nullptr, 2000, 100, 50, 50);
    EXPECT_EQ("true", app("String(win32.monitorFromWindow(" + text(window) + ", 2) === ms[1])"));
    EXPECT_EQ("Expected: int but received: undefined from arguments[0].bottom",
              thrown("win32.monitorFromRect({left: 1, top: 2, right: 3}, 0)"));
}

}  // namespace
