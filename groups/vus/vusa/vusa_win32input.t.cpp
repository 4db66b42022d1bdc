#include <vusa_win32input.h>

#include <vusa_win32apitest.t.h>

#include <winuser_focus.h>
#include <winuser_inject.h>
#include <winuser_input.h>
#include <winuser_keyboard.h>
#include <winuser_message.h>

#include <winbase_clock.h>

#include <gtest/gtest.h>

#include <string>

namespace vusa_win32input_test {
namespace {

using vusa_win32apitest::Win32ScriptTest;

class Win32InputTest : public Win32ScriptTest {
  protected:
    void SetUp() override
    {
        Win32ScriptTest::SetUp();
        winuser::InputTestHook::reset();
        winuser::KeyboardInput::reset();
    }

    void TearDown() override
    {
        if (d_second) {
            d_second->dispose();
        }
        d_secondObject.reset();
        Win32ScriptTest::TearDown();
        winuser::InputTestHook::reset();
        winuser::KeyboardInput::reset();
    }

    // A second adapter as the script global "other".
    void makeSecond()
    {
        d_secondObject = zuki::FactoryUtil::create(
            &d_env.engine(), kyrma::ManagedPtrUtil::make<vusa::Win32ApiAdapter>(
                                 nullptr, &d_env.engine(), &d_dispatcher, nullptr));
        ASSERT_TRUE(d_secondObject);
        d_env.setGlobal("other", d_secondObject.get());
        d_second = dynamic_cast<vusa::Win32ApiAdapter *>(d_secondObject->hostedObject());
        ASSERT_NE(nullptr, d_second);
    }

    vusa::Win32ApiAdapter *first()
    {
        return dynamic_cast<vusa::Win32ApiAdapter *>(d_object->hostedObject());
    }

    kyrma::ManagedPtr<zukp::ScriptObject> d_secondObject;
    vusa::Win32ApiAdapter                *d_second = nullptr;
};

TEST_F(Win32InputTest, HookIdsAreSharedAndTheHookFollowsTheTable)
{
    makeSecond();
    const int before = vusa::Win32MouseHooks::count();
    ASSERT_EQ(0, before) << "another test left callbacks behind";
    EXPECT_FALSE(vusa::Win32MouseHooks::hookInstalled());
    const int a = std::stoi(app("var a = win32.setWindowsMouseHookEx(function () {}); String(a)"));
    EXPECT_TRUE(vusa::Win32MouseHooks::hookInstalled());
    EXPECT_EQ(1, winuser::MouseHooks::count());
    EXPECT_EQ(std::to_string(a + 1),
              app("var b = other.setWindowsMouseHookEx(function () {}); String(b)"));
    EXPECT_EQ(1, winuser::MouseHooks::count()) << "the second registration installs nothing";

    // An id of another adapter, or one already removed, is not found.
    const std::string k_NOT_FOUND = "Failed to find the mouse callback to unhook";
    EXPECT_EQ(k_NOT_FOUND, thrown("win32.unhookWindowsMouseHookEx(b)"));
    EXPECT_EQ("null", app("String(win32.unhookWindowsMouseHookEx(a))"));
    EXPECT_TRUE(vusa::Win32MouseHooks::hookInstalled());
    EXPECT_EQ(k_NOT_FOUND, thrown("win32.unhookWindowsMouseHookEx(a)"));
    EXPECT_EQ("1 " + k_NOT_FOUND, call("unhookWindowsMouseHookEx", {integer(a)}));
    EXPECT_EQ("null", app("String(other.unhookWindowsMouseHookEx(b))"));
    EXPECT_FALSE(vusa::Win32MouseHooks::hookInstalled());
    EXPECT_EQ(0, winuser::MouseHooks::count());

    // Ids are never reused.
    EXPECT_EQ(std::to_string(a + 2), app("var c = win32.setWindowsMouseHookEx(function () {}); "
                                         "String(c)"));
    app("win32.unhookWindowsMouseHookEx(c)");
    EXPECT_EQ("Type Error: expected 'function', but received 'aggregate'",
              thrown("win32.setWindowsMouseHookEx({})"));
    EXPECT_EQ(0, vusa::Win32MouseHooks::count());
}

TEST_F(Win32InputTest, CallbacksSeeEveryMouseEventAndMayUnhookDuringIt)
{
    makeSecond();
    winbase::TickClock::setManual(777);
    app("var seen = []; var ids = {};"
        "ids.plain = win32.setWindowsMouseHookEx(function (m, e) {"
        "  seen.push('plain ' + m + ' ' + JSON.stringify(e)); });"
        "ids.once = win32.setWindowsMouseHookEx(function (m) {"
        "  seen.push('once ' + m); win32.unhookWindowsMouseHookEx(ids.once);"
        "  win32.unhookWindowsMouseHookEx(ids.later); });"
        "ids.later = win32.setWindowsMouseHookEx(function (m) { seen.push('later ' + m); });"
        "ids.thrower = other.setWindowsMouseHookEx(function (m) { seen.push('thrower ' + m);"
        "  throw new Error('no'); });");
    winuser::InjectTestHook::mouse(WM_LBUTTONDOWN, POINT{40, -5});
    winuser::InjectTestHook::mouse(WM_MOUSEMOVE, POINT{41, 6});
    winbase::TickClock::useSystem();
    // The walk is in (adapter address, id) order.
    const bool firstIsLower = static_cast<const void *>(first()) < static_cast<const void *>(d_second);
    const std::string ours =
        "plain 513 {\"pt\":{\"x\":40,\"y\":-5},\"mouseData\":0,\"flags\":0,\"time\":777,"
        "\"dwExtraInfo\":0},once 513";
    const std::string theirs = "thrower 513";
    EXPECT_EQ((firstIsLower ? ours + "," + theirs : theirs + "," + ours)
                  + (firstIsLower
                         ? ",plain 512 {\"pt\":{\"x\":41,\"y\":6},\"mouseData\":0,\"flags\":0,"
                           "\"time\":777,\"dwExtraInfo\":0},thrower 512"
                         : ",thrower 512,plain 512 {\"pt\":{\"x\":41,\"y\":6},\"mouseData\":0,"
                           "\"flags\":0,\"time\":777,\"dwExtraInfo\":0}"),
              app("seen.join()"));
    EXPECT_EQ(2, vusa::Win32MouseHooks::count());

    // Disposing an adapter drops its own callbacks only; the last one
    // removes the hook.
    d_second->dispose();
    EXPECT_EQ(1, vusa::Win32MouseHooks::count());
    EXPECT_TRUE(vusa::Win32MouseHooks::hookInstalled());
    app("win32.unhookWindowsMouseHookEx(ids.plain)");
    EXPECT_FALSE(vusa::Win32MouseHooks::hookInstalled());
}

TEST_F(Win32InputTest, RegisteredCallbacksAreReportedToTheCollector)
{
    makeSecond();
    app("var id = other.setWindowsMouseHookEx(function () {})");
    std::pmr::vector<zukp::ScriptObject *> references;
    first()->getReferences(&references);
    EXPECT_EQ(1u, references.size()) << "whichever adapter registered it";
    app("other.unhookWindowsMouseHookEx(id)");
    references.clear();
    first()->getReferences(&references);
    EXPECT_TRUE(references.empty());
}

TEST_F(Win32InputTest, KeyStatesPlainAndReal)
{
    HWND window = makeWindow(u"keys");
    SetFocus(window);
    for (const bool down : {true, false}) {
        winuser::InjectTestHook::key(VK_CAPITAL, down);  // toggled on, released
    }
    winuser::InjectTestHook::key('A', true);  // held
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
    EXPECT_EQ("1", app("String(win32.getKeyStateReal(win32.VK_CAPITAL))"));
    EXPECT_EQ("false", app("String(win32.getKeyState(win32.VK_CAPITAL))"));
    EXPECT_EQ("true", app("String(win32.getKeyStateReal(65) < 0)"));
    EXPECT_EQ("true", app("String(win32.getKeyState(65))"));
    EXPECT_EQ("true", app("String(win32.getAsyncKeyState(65))"));
    EXPECT_EQ("-32768", app("String(win32.getAsyncKeyStateReal(65))"));
    EXPECT_EQ("false", app("String(win32.getAsyncKeyState(66))"));
    EXPECT_EQ("0", app("String(win32.getAsyncKeyStateReal(66))"));
    winuser::InjectTestHook::key('A', false);
}

TEST_F(Win32InputTest, OneUsKeyboardLayout)
{
    EXPECT_EQ("\"00000409\" 8", app("var n = win32.getKeyboardLayoutName(); "
                                    "JSON.stringify(n) + ' ' + n.length"));
    EXPECT_EQ("true", app("String(win32.loadKeyboardLayout('00000409', 1) === "
                          "win32.getKeyboardLayout(0) && win32.getKeyboardLayout(0) !== 0)"));
    EXPECT_EQ("0", app("String(win32.loadKeyboardLayout('00000407', 1))"));
    EXPECT_EQ("true", app("String(win32.activateKeyboardLayout(win32.getKeyboardLayout(0), 0) "
                          "=== win32.getKeyboardLayout(0))"));
    EXPECT_EQ("0", app("String(win32.activateKeyboardLayout(5, 0))"));
    EXPECT_EQ("4 0 12", app("[0, 1, 2].map(function (f) { return win32.getKeyboardType(f); })"
                            ".join(' ')"));
    EXPECT_EQ("Type Error: expected 'string', but received 'integer' from arguments[0]",
              thrown("win32.loadKeyboardLayout(409, 0)"));
}

TEST_F(Win32InputTest, SendInputConvertsTheWholeArrayFirst)
{
    EXPECT_EQ("0", app("String(win32.sendInput([]))"));
    EXPECT_EQ(0, winuser::InputTestHook::sendCalls());
    winbase::TickClock::setManual(31337);
    EXPECT_EQ("2", app("String(win32.sendInput(["
                       "{type: 'keyboard', wVk: 66, wScan: 0, dwFlags: 0, time: 0, dwExtraInfo: 0},"
                       "{type: 'keyboard', wVk: 66, wScan: 0, dwFlags: 2, time: 0, dwExtraInfo: 9}"
                       "]))"));
    EXPECT_EQ("31337", app("String(win32.getLastInputInfo())"));
    winbase::TickClock::useSystem();
    const auto sent = winuser::InputTestHook::takeInjected();
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ(66, sent[0].wVk);
    EXPECT_EQ(KEYEVENTF_KEYUP, sent[1].dwFlags);
    EXPECT_EQ(9u, sent[1].dwExtraInfo);

    struct Case {
        const char *records;
        const char *error;
    };
    const Case cases[] = {
        {"{type: 'pen'}", "Unknown 'type'"},
        {"{type: 7}", "string"},
        {"{wVk: 1}", "string"},
        {"5", "object"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.records);
        const std::string error = thrown(std::string("win32.sendInput([{type: 'keyboard', wVk: 67, "
                                                     "wScan: 0, dwFlags: 0, time: 0, "
                                                     "dwExtraInfo: 0}, ")
                                         + c.records + "])");
        EXPECT_NE(std::string::npos, error.find(c.error)) << error;
        EXPECT_TRUE(winuser::InputTestHook::takeInjected().empty()) << "nothing was sent";
    }
    // Mouse and hardware records convert; this build injects keys only.
    EXPECT_EQ("0", app("String(win32.sendInput([{type: 'mouse', dx: 1, dy: 2, mouseData: 0, "
                       "dwFlags: 1, time: 0, dwExtraInfo: 0}]))"));
}

TEST_F(Win32InputTest, HotKeysAndTheCursor)
{
    HWND window = makeWindow(u"hot");
    const std::string w = text(window);
    EXPECT_EQ("true", app("String(win32.registerHotKey(" + w + ", 3, win32.MOD_CONTROL, 75))"));
    EXPECT_EQ("false", app("String(win32.registerHotKey(" + w + ", 3, win32.MOD_ALT, 76))"));
    EXPECT_EQ("true", app("String(win32.unregisterHotKey(" + w + ", 3))"));
    EXPECT_EQ("false", app("String(win32.unregisterHotKey(" + w + ", 3))"));

    EXPECT_EQ("true", app("String(win32.setCursorPos(-12, 300))"));
    EXPECT_EQ("{\"x\":-12,\"y\":300}", app("JSON.stringify(win32.getCursorPosition())"));
    EXPECT_EQ("-1 0", app("win32.showCursor(false) + ' ' + win32.showCursor(true)"));
}

}  // namespace
}  // namespace vusa_win32input_test
