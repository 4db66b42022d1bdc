#include <vusa_win32windows.h>

#include <vusa_win32apitest.t.h>

#include <vusu_hiddenwindowutil.h>

#include <winbase_lasterror.h>
#include <winbase_process.h>

#include <winuser_focus.h>
#include <winuser_message.h>
#include <winuser_position.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using vusa_win32apitest::Win32ScriptTest;

class Win32WindowsTest : public Win32ScriptTest {
};

// ---- Arguments and results as every method sees them

TEST_F(Win32WindowsTest, ArgumentErrorsNameTheirPlace)
{
    HWND       window = makeWindow(u"w");
    const auto h      = handle(window);
    struct Case {
        const char              *method;
        std::vector<kemd::Datum> arguments;
        const char              *outcome;
    } cases[] = {
        {"showWindow", {h}, "-1 Type Error: expected 'int', but received 'undefined' from arguments[1]"},
        {"showWindow", {h, kemd::Datum::createDouble(2.5)},
         "-1 Type Error: expected 'int', but received 'double' from arguments[1]"},
        {"clientToScreen", {h, json("{\"x\": 1}")},
         "1 Expected: int but received: undefined from arguments[1].y"},
        {"clientToScreen", {h, integer(5)}, "1 Expected: object but received: int from arguments[1]"},
        {"postMessage", {h, integer(1), integer(0), kemd::Datum::createDouble(3.0)},
         "-1 Type Error: expected 'long', but received 'double' from arguments[3]"},
        {"getAncestor", {h, integer(-1)},
         "-1 Type Error: expected 'unsigned int', but received 'integer' from arguments[1]"},
        {"monitorFromWindow", {h, kemd::Datum::createDouble(2.0)},
         "-1 Type Error: expected 'unsigned long', but received 'double' from arguments[1]"},
        {"findWindow", {integer(5), kemd::Datum::createNull()},
         "5 Type Error: expected 'string', but received 'integer' from arguments[0]"},
        {"isWindowVisible", {str("abc")},
         "1 Expected: int64 but received: string from arguments[0]"},
        {"enumWindows", {integer(5)},
         "-1 Type Error: expected 'object', but received 'integer' from arguments[0]"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.outcome, call(c.method, c.arguments)) << c.method;
    }
    EXPECT_EQ("Type Error: expected 'int', but received 'undefined' from arguments[1]",
              thrown("win32.showWindow(" + text(window) + ")"));
}

TEST_F(Win32WindowsTest, NumbersAndHandlesConvertLikeTheSystemsTypes)
{
    HWND window = makeWindow(u"w");
    // 2.0 is an int, a handle may be a string of digits, 3.0 is an unsigned int.
    EXPECT_EQ("true", call("showWindow", {handle(window), kemd::Datum::createDouble(2.0)}));
    EXPECT_EQ("true", call("isWindowVisible", {str(text(window))}));
    EXPECT_EQ("0", call("sendMessage", {handle(window), kemd::Datum::createDouble(3.0), integer(0),
                                       integer(0)}));
    EXPECT_EQ("-1 Type Error: expected 'int', but received 'integer64' from arguments[0]",
              call("isWindowVisible", {kemd::Datum::createInteger64(5000000000LL, nullptr)}));
    // A point property close enough to a whole number is that number.
    EXPECT_EQ("{\"x\":2,\"y\":3}",
              app("JSON.stringify(win32.clientToScreen(0, {x: 2.000001, y: 3}))"));
    EXPECT_EQ("false", call("isWindowVisible", {integer(-1)}));
    // Arguments beyond the signature are ignored.
    EXPECT_EQ("true", call("isWindowVisible", {handle(window), integer(1), integer(2)}));
}

TEST_F(Win32WindowsTest, HandleResultsAreIntegersNeverNull)
{
    EXPECT_EQ("0", call("getParent", {integer(0)}));
    EXPECT_EQ("0", app("String(win32.getCapture())"));
    HWND hidden = vusu::HiddenWindowUtil::getHiddenWindow();
    EXPECT_EQ(text(hidden), app("String(win32.getHiddenTopLevelWindow())"));
    EXPECT_EQ(text(hidden), app("String(win32.getHiddenTopLevelWindow())"));
    EXPECT_EQ("4294967295", app("String(win32.waitForInputIdle(12345, 0))"));
    EXPECT_EQ("0", app("String(win32.waitForInputIdle(-1, 0))"));  // this process
}

// ---- Windows, focus and geometry

TEST_F(Win32WindowsTest, FocusActivationAndTheForeground)
{
    HWND top   = makeWindow(u"top");
    HWND child = makeWindow(u"child", top, 1, 1, 10, 10);
    HWND other = makeWindow(u"other");
    const std::string t = text(top), c = text(child);
    EXPECT_EQ("null", app("String(win32.forceForegroundWindow(" + t + "))"));
    EXPECT_EQ(t, app("String(win32.getForegroundWindow())"));
    app("win32.setFocus(" + c + ")");
    EXPECT_EQ(c, app("String(win32.getFocus())"));
    EXPECT_EQ("true", app("String(win32.windowOrDescendantHasFocus(" + t + "))"));
    EXPECT_EQ("false", app("String(win32.windowOrDescendantHasFocus(" + text(other) + "))"));
    const int before = winuser::allowSetForegroundCalls();
    EXPECT_EQ("null", app("String(win32.unlockForegroundWindow())"));
    EXPECT_EQ(before + 1, winuser::allowSetForegroundCalls());
    EXPECT_EQ("true", app("String(win32.flashWindowEx(" + t + ", 3, 2, 100))"));
    EXPECT_EQ(3u, winuser::lastFlash().dwFlags);
    EXPECT_EQ(2u, winuser::lastFlash().uCount);
}

TEST_F(Win32WindowsTest, RectanglesPlacementAndHitTests)
{
    HWND top = makeWindow(u"top", nullptr, 10, 20, 300, 200);
    const std::string t = text(top);
    EXPECT_EQ("{\"left\":10,\"top\":20,\"right\":310,\"bottom\":220}",
              app("JSON.stringify(win32.getWindowRect(" + t + "))"));
    EXPECT_EQ("'GetClientRect' failed with error: 1400", thrown("win32.getClientRect(999999)"));
    EXPECT_EQ("'GetWindowRect' failed with error: 1400", thrown("win32.getWindowRect(999999)"));
    EXPECT_EQ("[\"flags\",\"showCmd\",\"minPosX\",\"minPosY\",\"maxPosX\",\"maxPosY\","
              "\"normalPosTop\",\"normalPosLeft\",\"normalPosRight\",\"normalPosBottom\"]",
              app("JSON.stringify(Object.keys(win32.getWindowPlacement(" + t + ")))"));
    EXPECT_EQ("{\"flags\":0,\"showCmd\":0,\"minPosX\":0,\"minPosY\":0,\"maxPosX\":0,\"maxPosY\":0,"
              "\"normalPosTop\":0,\"normalPosLeft\":0,\"normalPosRight\":0,\"normalPosBottom\":0}",
              app("JSON.stringify(win32.getWindowPlacement(999999))"));
    EXPECT_EQ("true", app("String(win32.setWindowPlacement(" + t + ", {length: 44, flags: 0, "
                          "showCmd: 1, ptMinPosition: {x: 0, y: 0}, ptMaxPosition: {x: 0, y: 0}, "
                          "rcNormalPosition: {left: 5, top: 6, right: 105, bottom: 56}}))"));
    EXPECT_EQ("5,6", app("var r = win32.getWindowRect(" + t + "); r.left + ',' + r.top"));
    EXPECT_EQ("{\"x\":1,\"y\":2}", app("JSON.stringify(win32.clientToScreen(999999, {x: 1, y: 2}))"))
        << "the point comes back whether or not the call succeeded";
    EXPECT_EQ("[\"ptReserved\",\"ptMaxSize\",\"ptMaxPosition\",\"ptMinTrackSize\",\"ptMaxTrackSize\"]",
              app("JSON.stringify(Object.keys(win32.getMinMaxInfo(" + t + ")))"));
    EXPECT_EQ("6,6", app("var i = win32.getTitleBarInfoEx(" + t + "); i.rgstate.length + ',' + "
                         "i.rgrect.length"));
}

TEST_F(Win32WindowsTest, WindowsFromPoints)
{
    HWND top = makeWindow(u"top", nullptr, 10, 20, 300, 200);
    const std::string t = text(top);
    EXPECT_EQ(t, app("String(win32.windowFromPoint(50, 100))"));
    HWND child = makeWindow(u"c", top, 10, 10, 20, 20);
    EXPECT_EQ(text(child), app("String(win32.childWindowFromPointEx(" + t + ", 15, 15, 0))"));
    EXPECT_EQ(text(child), app("String(win32.realChildWindowFromPoint(" + t + ", 15, 15))"));
    EXPECT_EQ(t, app("String(win32.childWindowFromPointEx(" + t + ", 100, 100, 0))"));
    EXPECT_EQ("0", app("String(win32.childWindowFromPointEx(" + t + ", 5000, 5000, 0))"));
    ShowWindow(child, SW_HIDE);
    EXPECT_EQ(t, app("String(win32.childWindowFromPointEx(" + t + ", 15, 15, 1))"))
        << "CWP_SKIPINVISIBLE";
}

TEST_F(Win32WindowsTest, ClassNamesAndTexts)
{
    HWND window = makeWindow(u"Title");
    EXPECT_EQ("Win32ScriptTestWindow", app("win32.getClassName(" + text(window) + ")"));
    EXPECT_EQ("Title", app("win32.getWindowText(" + text(window) + ")"));
    EXPECT_EQ("Couldn't get text", thrown("win32.getWindowText(" + text(makeWindow(u"")) + ")"));
    EXPECT_EQ("Couldn't get classname", thrown("win32.getClassName(999999)"));
    const std::u16string longTitle(300, u'x');
    EXPECT_EQ("255", app("String(win32.getWindowText(" + text(makeWindow(longTitle.c_str())) +
                         ").length)"));
}

// ---- Finding and enumerating

TEST_F(Win32WindowsTest, FindWindowAndFindWindowEx)
{
    HWND window = makeWindow(u"Findable");
    EXPECT_EQ(text(window), app("String(win32.findWindow('win32scripttestwindow', 'Findable'))"));
    EXPECT_EQ(text(window), app("String(win32.findWindow(null, 'Findable'))"));
    SetLastError(0);
    EXPECT_EQ("user-defined(0x1,2)",  // undefined
              call("findWindow", {str("NoSuchClass")}));
    SetLastError(5);
    EXPECT_EQ("1 'FindWindow' failed with error: 5",
              call("findWindow", {str("NoSuchClass")}));
    EXPECT_EQ("[nil]", call("findWindowEx", {integer(0), integer(0),
                                          str("NoSuchClass")}));
    EXPECT_EQ(text(window), app("String(win32.findWindowEx(0, 0, null, 'Findable'))"));
}

TEST_F(Win32WindowsTest, EnumerationsFollowTheCallbacksAnswers)
{
    HWND a = makeWindow(u"a");
    HWND b = makeWindow(u"b");
    HWND c = makeWindow(u"c", a, 1, 1, 5, 5);
    EXPECT_EQ("null", app("var seen = []; String(win32.enumWindows(function (h) { "
                          "seen.push(h); return true; }))"));
    EXPECT_EQ("true,true", app("[seen.indexOf(" + text(a) + ") >= 0, seen.indexOf(" + text(b) +
                               ") >= 0].join()"));
    EXPECT_EQ("1", app("var n = 0; win32.enumWindows(function () { ++n; }); String(n)"));
    EXPECT_EQ("1", app("n = 0; win32.enumWindows(function () { ++n; return null; }); String(n)"));
    EXPECT_EQ("true", app("n = 0; win32.enumWindows(function () { ++n; return 0; }); "
                          "String(n === seen.length)"));
    EXPECT_EQ("true", app("n = 0; win32.enumWindows(function () { ++n; return ''; }); "
                          "String(n === seen.length)"));
    EXPECT_EQ("true", app("n = 0; win32.enumWindows(function () { ++n; throw new Error('x'); }); "
                          "String(n === seen.length)"))
        << "a throwing callback goes on";
    EXPECT_EQ(text(c), app("var kids = []; win32.enumChildWindows(" + text(a) +
                           ", function (h) { kids.push(h); return true; }); kids.join()"));
    EXPECT_EQ("5 Type Error: expected 'function', but received 'aggregate'",
              call("enumWindows", {zuku::DatumUtil::createScriptObject(d_object.get())}));
    EXPECT_EQ("Type Error: expected 'function', but received 'aggregate'",
              thrown("win32.enumChildWindows(" + text(a) + ", {})"));
}

// ---- Messages and errors

TEST_F(Win32WindowsTest, PeekMessageLooksWithoutWaiting)
{
    HWND window = makeWindow(u"m");
    EXPECT_EQ("null", app("String(win32.peekMessage(0, 0, 0, win32.PM_REMOVE))"));
    ASSERT_EQ("true", app("String(win32.postMessage(" + text(window) + ", 1025, 7, -3))"));
    EXPECT_EQ("[\"hwnd\",\"message\",\"wParam\",\"lParam\",\"time\",\"pt\"]",
              app("JSON.stringify(Object.keys(win32.peekMessage(0, 0, 0, win32.PM_NOREMOVE)))"));
    EXPECT_EQ("1025,7,-3", app("var m = win32.peekMessage(0, 0, 0, win32.PM_REMOVE); "
                               "[m.message, m.wParam, m.lParam].join()"));
    EXPECT_EQ("null", app("String(win32.peekMessage(0, 0, 0, win32.PM_REMOVE))"));
    EXPECT_EQ("0", app("String(win32.sendMessage(" + text(window) + ", 0, 0, 0))"));
    EXPECT_EQ("false", app("String(win32.getInputState())"));
    EXPECT_EQ("0", app("String(win32.getMessageExtraInfo())"));
}

TEST_F(Win32WindowsTest, LastErrorAndItsText)
{
    SetLastError(ERROR_ACCESS_DENIED);
    EXPECT_EQ("5", app("String(win32.getLastError())"));
    SetLastError(ERROR_FILE_NOT_FOUND);
    const std::string message = app("win32.getLastErrorString()");
    EXPECT_FALSE(message.empty());
    EXPECT_EQ('\n', message.back()) << "system texts end with their line break";
    SetLastError(0x12345678);
    EXPECT_EQ("FormatMessage error, rc=0, lastError=317", app("win32.getLastErrorString()"));
    SetLastError(0);
    EXPECT_NE(std::string::npos, app("typeof win32.getLastErrorString()").find("string"));
}

}  // namespace
