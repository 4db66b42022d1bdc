/*
 * Drives `DesktopWindow` objects with window messages and direct calls, then checks what their
 * delegate heard, what the messages returned and what state the window ended in. A `Recorder`
 * stands as the delegate: it turns events into strings, and its canned answers steer the window's
 * choices. The fixture's `make` puts `tail` behind the window's subclass, so a test can tell a
 * message that was answered from one passed on to default processing. What happened is collected
 * in the recorder, in `g_defaults`, in the log observer and in the platform test hooks. These
 * gather until cleared, so tests empty them just before the step they judge. Objects the window
 * uses must be declared before it, so that they outlive it.
 */
#include <vusm_desktopwindow.h>

#include <vusm_desktopwindowdelegate.h>
#include <vusm_dwmapiutil.h>

#include <vibu_perftools.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_testobserver.h>

#include <kemd_datum.h>

#include <wincom_appbar.h>

#include <wingdi_draw.h>
#include <wingdi_object.h>

#include <winuser_defproc.h>
#include <winuser_desktop.h>
#include <winuser_focus.h>
#include <winuser_inject.h>
#include <winuser_input.h>
#include <winuser_layered.h>
#include <winuser_menu.h>
#include <winuser_message.h>
#include <winuser_messagenumbers.h>
#include <winuser_paint.h>
#include <winuser_position.h>
#include <winuser_session.h>
#include <winuser_window.h>

#include <winbase_dwmtypes.h>
#include <winbase_process.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <thread>
#include <map>
#include <sstream>
#include <string>
#include <vector>

// The whole file, tests too, in a namespace of its own: the test files
// of this package are compiled in batches (UNITY_TESTS), and its
// file-local names must not meet another file's.
namespace vusm_desktopwindow_test {
namespace {

using vusm::DesktopWindow;

// ---- A delegate that records what it hears

void describe(std::ostream &out, const kemd::Datum &value)
{
    // The prefixes make the payload's type part of the expected text: integer 7 reads "7", a
    // 64-bit 7 reads "l7" and a double 0 reads "d0". A change of type therefore fails a test even
    // when the number stays equal.
    switch (value.type()) {
      case kemd::Datum::e_INTEGER: out << value.theInteger(); break;
      case kemd::Datum::e_INTEGER64: out << "l" << value.theInteger64(); break;
      case kemd::Datum::e_DOUBLE: out << "d" << value.theDouble(); break;
      case kemd::Datum::e_MAP: {
        out << "{";
        const char *separator = "";
        // Entries are written in the order the map yields them, so the expected strings pin the
        // key order too. Nested maps work through the recursion.
        for (const kemd::DatumMapEntry &entry : value.theMap()) {
            out << separator << entry.key() << ": ";
            describe(out, entry.value());
            separator = ", ";
        }
        out << "}";
      } break;
      default: out << "?"; break;
    }
}

// Its fields are of two kinds: what was heard (events, counts, rectangles, points) and what to
// answer (the `take...` flags, `answers`, `hitTestAnswer` and the two hooks). Tests change the
// second kind between messages to send the window down another branch.
struct Recorder : vusm::DesktopWindowDelegate {
    std::vector<std::string>   events;     // "name payload"
    std::map<std::string, int> answers;    // onEvent's answer by name (else 0)
    int                        destroyed = 0;
    int                        focused   = 0;
    std::vector<std::string>   contentRects;
    bool                       takeMouseActivate = false;
    bool                       takeNcCalcSize    = false;
    bool                       takePosChanging   = false;
    int                        hitTestAnswer     = -100;  // -100: leave it
    // Holds the last hit test alone, as three numbers: the code offered by the window, then x and
    // y.
    std::vector<int>           hitTestPoints;
    // Runs inside the position change, which lets a test look at state that lasts no longer than
    // the change itself.
    std::function<void()>      onPosChanging;
    // May delete the `DesktopWindow` that is calling; the recorder itself must stay alive.
    std::function<void()>      whenDestroyed;

    int onEvent(std::string_view name, const kemd::Datum &payload) override
    {
        std::ostringstream line;
        line << name << " ";
        describe(line, payload);
        events.push_back(line.str());
        // A name without an entry answers 0, which the window takes as "not handled"; for "close"
        // that means the window goes on to destroy itself.
        auto found = answers.find(std::string(name));
        return found == answers.end() ? 0 : found->second;
    }
    // Folds both arguments into one number, so that a single comparison checks them: hit code 2
    // with `WM_LBUTTONDOWN` (513) gives 2 * 1000 + 513 = 2513.
    bool onMouseActivate(int *result, int hitTest, int mouseMessage) override
    {
        *result = hitTest * 1000 + mouseMessage;
        return takeMouseActivate;
    }
    bool onNcHitTest(int *result, int x, int y) override
    {
        // `*result` must be read before the answer below replaces it, since it still carries the
        // window's own proposal here.
        hitTestPoints = {*result, x, y};
        // Hit-test codes are small numbers from -2 upwards, so -100 cannot be mistaken for one.
        if (hitTestAnswer != -100) {
            *result = hitTestAnswer;
        }
        return true;
    }
    // Writes 42 whether or not it takes the message; the return value decides whether the window
    // uses it.
    bool onNcCalcSize(int *result, WPARAM, LPARAM) override
    {
        *result = 42;
        return takeNcCalcSize;
    }
    bool onWindowPosChanging(WINDOWPOS *) override
    {
        // The hook runs before the answer is given, so it sees the window in the middle of the
        // change.
        if (onPosChanging) {
            onPosChanging();
        }
        return takePosChanging;
    }
    void onDestroyed() override
    {
        // Counted before the hook, which may delete the window object. Nothing of that object is
        // touched after the hook returns.
        ++destroyed;
        if (whenDestroyed) {
            whenDestroyed();
        }
    }
    void onFocusContent() override { ++focused; }
    // Kept apart from `events`, so the strings returned by `take` do not depend on how often the
    // content rectangle was announced.
    void onContentRect(int x, int y, int width, int height) override
    {
        std::ostringstream line;
        line << x << "," << y << "," << width << "," << height;
        contentRects.push_back(line.str());
    }

    // Joins the events with "; " in the order heard and forgets them, so the next call returns
    // just what came since.
    std::string take()
    {
        std::string all;
        for (const std::string &event : events) {
            // An empty `all` marks the first event. This works because an event string holds at
            // least the space after its name.
            all += (all.empty() ? "" : "; ") + event;
        }
        events.clear();
        return all;
    }
};

// The window's own procedure (behind the subclass): records which messages
// reached default processing.
std::vector<UINT> g_defaults;

// Recording comes before the call, so a message that default processing sends back to the window
// is listed after the one that caused it.
LRESULT tail(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    g_defaults.push_back(message);
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

// Searches what has gathered in `g_defaults` since it was last cleared. The list is shared by the
// windows from `make`, so clear it before the message under test; otherwise an earlier one of the
// same number gives a false yes.
bool reachedDefault(UINT message)
{
    return std::find(g_defaults.begin(), g_defaults.end(), message) != g_defaults.end();
}

// Every record passes, INFO included.
kivl_LoggerManagerConfiguration passEverything()
{
    kivl_LoggerManagerConfiguration configuration;
    configuration.setDefaultThresholdLevels(0, 255, 0, 0);
    return configuration;
}

// Packs two signed values as the low and high words of an `LPARAM`, the form mouse and size
// messages use.
LPARAM pair(int low, int high)
{
    // The `WORD` casts cut negatives to 16 bits, so `pair(-5, 300)` is 0x012CFFFB and the receiver
    // must extend the sign to get -5 back. Building the value unsigned keeps the upper half of a
    // 64-bit `LPARAM` zero.
    return LPARAM(std::uint32_t(WORD(low)) | std::uint32_t(WORD(high)) << 16);
}

// Gives a test a log observer, a logger manager that feeds it, and clean toolbar and keyboard
// state.
class DesktopWindowTest : public ::testing::Test {
  protected:
    DesktopWindowTest()
    : d_manager(&d_observer, passEverything())
    {
        // Docked windows and key states live in the hooks, outside the fixture, so they are reset
        // before the test starts.
        wincom::AppBarTestHook::reset();
        BYTE keys[256] = {};
        // An array of zeros means no key is down; without it a held Shift would turn
        // "size_changed" into "scaling_changed".
        winuser::InputTestHook::reset(keys);
    }

    ~DesktopWindowTest() override { wincom::AppBarTestHook::reset(); }

    // A window whose default processing the test can see.
    std::unique_ptr<DesktopWindow> make(Recorder *recorder)
    {
        // The constructor runs with the window's original procedure, so messages sent while it is
        // being created are not recorded by `tail`. The recorder does hear the first content
        // rectangle.
        auto window = std::make_unique<DesktopWindow>(recorder);
        SetWindowLongPtrW(window->window(), GWL_WNDPROC, reinterpret_cast<LONG_PTR>(&tail));
        // Drops what an earlier window left in the shared list.
        g_defaults.clear();
        return window;
    }

    // Must stay before `d_manager`, whose constructor takes its address; in this order it is also
    // destroyed after the manager.
    kivl_TestObserver  d_observer;
    kivl_LoggerManager d_manager;
};

// ---- Construction and destruction

TEST_F(DesktopWindowTest, ConstructionMakesASubclassedWindowRegisteredForSessions)
{
    Recorder recorder;
    auto     window = make(&recorder);
    HWND     hwnd   = window->window();
    ASSERT_NE(nullptr, hwnd);
    char16_t name[64];
    ASSERT_LT(0, GetClassNameW(hwnd, name, 64));
    EXPECT_EQ(std::u16string(u"vus-DesktopWindow"), std::u16string(name));
    // The comparison is masked, so further style bits are allowed while those named here must all
    // be set.
    EXPECT_EQ(WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
              DWORD(GetWindowLongW(hwnd, GWL_STYLE)) & (WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN));
    EXPECT_FALSE(IsWindowVisible(hwnd));
    EXPECT_TRUE(winuser::SessionTestHook::isRegistered(hwnd));
    RECT client;
    GetClientRect(hwnd, &client);
    // Setting the region during construction announces the content once, before any test code
    // could have asked for it.
    ASSERT_EQ(1u, recorder.contentRects.size());
    EXPECT_EQ("0,0," + std::to_string(client.right) + "," + std::to_string(client.bottom),
              recorder.contentRects[0]);
    EXPECT_EQ(DesktopWindow::k_DEFAULT_COLOR_KEY, window->colorKey());
    EXPECT_EQ(5, window->borderWidths()[2]);

    // `WTS_SESSION_LOCK` is 7, the number expected in the event. That it arrives shows the
    // registration is in working use, not merely recorded.
    winuser::SessionTestHook::notify(WTS_SESSION_LOCK);
    EXPECT_EQ("sessionChange 7", recorder.take());

    // Closing unhandled destroys: "destroy", then the delegate is told and
    // the object forgets the window.
    SendMessageW(hwnd, WM_CLOSE, 0, 0);
    EXPECT_EQ("close d0; destroy d0", recorder.take());
    EXPECT_EQ(1, recorder.destroyed);
    EXPECT_EQ(nullptr, window->window());
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_FALSE(winuser::SessionTestHook::isRegistered(hwnd));
}

TEST_F(DesktopWindowTest, CloseWithoutADelegateDestroysAndAFailedRegistrationIsLogged)
{
    // Must come before the constructor, because that is where the window registers for session
    // notifications.
    winuser::SessionTestHook::failNext(true, 5);
    DesktopWindow window(nullptr);
    HWND          hwnd = window.window();
    EXPECT_FALSE(winuser::SessionTestHook::isRegistered(hwnd));
    const std::vector<std::string> messages = d_observer.messages();
    // An exact count, so any other record logged during construction fails the test as well.
    ASSERT_EQ(1u, messages.size());
    EXPECT_EQ("Could not register for session notifications 5", messages[0]);
    EXPECT_EQ("VUSM.DesktopWindow", d_observer.publication(0).category);

    // With no delegate there is no answer, which counts as 0, so the close goes on to destroy the
    // window.
    EXPECT_EQ(0, SendMessageW(hwnd, WM_CLOSE, 0, 0));
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_EQ(nullptr, window.window());
    // The window was never registered: unregistering it fails and says so.
    EXPECT_EQ("Could not unregister from session notifications 87", d_observer.messages().back());
}

TEST_F(DesktopWindowTest, TheOwnerMayDeleteTheObjectWhenTheWindowGoes)
{
    Recorder recorder;
    auto     window = make(&recorder);
    HWND     hwnd   = window->window();
    // Deletes the object from within its own `WM_DESTROY` handling. After calling `onDestroyed`
    // the window's code must therefore touch no member.
    recorder.whenDestroyed = [&window] { window.reset(); };
    // The handle was copied beforehand, as the object is gone by the time this returns.
    SendMessageW(hwnd, WM_CLOSE, 0, 0);
    EXPECT_EQ(nullptr, window);
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_EQ(1, recorder.destroyed);

    // Deleting the object first destroys the window and tells nobody.
    auto second = make(&recorder);
    hwnd        = second->window();
    // Clears the "close" and "destroy" of the first window, which share this recorder, so the
    // empty string below speaks for the second one.
    recorder.take();
    second.reset();
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_EQ("", recorder.take());
    // Still 1 from the first window: destroying through the object's destructor adds no call.
    EXPECT_EQ(1, recorder.destroyed);
    EXPECT_FALSE(winuser::SessionTestHook::isRegistered(hwnd));
}

TEST_F(DesktopWindowTest, HandledCloseKeepsTheWindow)
{
    Recorder recorder;
    // A nonzero answer means the delegate dealt with the close, so neither the window's own
    // destruction nor default processing follows.
    recorder.answers["close"] = 1;
    auto window               = make(&recorder);
    EXPECT_EQ(0, SendMessageW(window->window(), WM_CLOSE, 0, 0));
    EXPECT_TRUE(IsWindow(window->window()));
    EXPECT_EQ("close d0", recorder.take());
    EXPECT_FALSE(reachedDefault(WM_CLOSE));
}

// ---- Messages to events

TEST_F(DesktopWindowTest, MessagesBecomeEventsWithTheirPayloads)
{
    // Marks rows where the message must reach `tail`. It is not compared with the result, which
    // then belongs to the default procedure.
    const int k_DEFAULT = -999;  // the result is default processing's
    // Rows run in order on one window, so a row depends on those before it. The second
    // `SIZE_MAXIMIZED` yields no event because the window already counts as maximized, and the
    // repeated `SIZE_RESTORED` works the same way. Adding or moving a `WM_SIZE` row can therefore
    // change what its neighbours expect.
    struct {
        // Filled from `__LINE__`, so a failure names its row rather than the shared check in the
        // loop.
        int         line;
        UINT        message;
        WPARAM      wParam;
        LPARAM      lParam;
        // Rows that answer nonzero and still expect `k_DEFAULT` show events whose answer has no
        // influence, such as "themeChanged".
        int         answer;  // what the delegate answers
        // For 16-bit halves the strings show which word was read: 0x00020007 splits into low 7 and
        // high 2, and the thumbnail's `pair(100, 200)` gives width 200 from the high word and
        // height 100 from the low.
        const char *events;
        LRESULT     result;  // or k_DEFAULT
    } cases[] = {
        {__LINE__, WM_MOVE, 0, 0, 1, "move d0", 0},
        {__LINE__, WM_MOVE, 0, 0, 0, "move d0", k_DEFAULT},
        {__LINE__, WM_SIZE, SIZE_MAXIMIZED, pair(300, 200), 1, "maximized d0", 0},
        {__LINE__, WM_SIZE, SIZE_MAXIMIZED, pair(300, 200), 1, "", k_DEFAULT},
        {__LINE__, WM_SIZE, SIZE_MINIMIZED, 0, 0, "minimized d0", k_DEFAULT},
        {__LINE__, WM_SIZE, SIZE_RESTORED, pair(300, 200), 1, "restored d0", 0},
        {__LINE__, WM_SIZE, SIZE_RESTORED, pair(300, 200), 1, "", k_DEFAULT},
        {__LINE__, WM_SIZE, SIZE_MAXSHOW, 0, 1, "maxshow d0", 0},
        {__LINE__, WM_SIZE, SIZE_MAXHIDE, 0, 0, "maxhide d0", k_DEFAULT},
        {__LINE__, WM_SIZE, 7, 0, 1, "", k_DEFAULT},
        {__LINE__, WM_ACTIVATE, WA_CLICKACTIVE, 0x10010, 1, "activate 65552", 0},
        {__LINE__, WM_ACTIVATE, 0x10000, 0, 0, "deactivate 0", k_DEFAULT},
        {__LINE__, WM_SETREDRAW, 1, 0, 1, "compositionChanged d0", k_DEFAULT},
        {__LINE__, WM_ERASEBKGND, 0, 0, 1, "", 0},
        {__LINE__, WM_SYSCOLORCHANGE, 0, 0, 1, "sysColorChange d0", k_DEFAULT},
        {__LINE__, WM_NCLBUTTONDOWN, HTCAPTION, pair(-5, 300), 1,
         "ncMouseDown {button: 0, x: -5, y: 300, ncHitTestValue: 2}", k_DEFAULT},
        {__LINE__, WM_NCRBUTTONDOWN, HTCAPTION, pair(5, 6), 0,
         "ncMouseDown {button: 2, x: 5, y: 6, ncHitTestValue: 2}", k_DEFAULT},
        {__LINE__, WM_NCLBUTTONUP, HTLEFT, pair(1, -2), 0,
         "ncMouseUp {button: 0, x: 1, y: -2, ncHitTestValue: 10}", k_DEFAULT},
        {__LINE__, WM_NCRBUTTONUP, HTTOP, pair(1, 2), 0,
         "ncMouseUp {button: 2, x: 1, y: 2, ncHitTestValue: 12}", k_DEFAULT},
        // Unhandled, the double click is swallowed (no maximize).
        {__LINE__, WM_NCLBUTTONDBLCLK, HTCAPTION, 0, 0, "ncDblClick d0", 0},
        {__LINE__, WM_COMMAND, 0x00020007, -1, 1,
         "command {wParamLow: l7, wParamHigh: 2, lParam: l-1}", 0},
        // lParam holds a 32-bit value: its sign bit extends.
        {__LINE__, WM_COMMAND, 0x00020007, LPARAM(0xFFFFFFFEu), 1,
         "command {wParamLow: l7, wParamHigh: 2, lParam: l-2}", 0},
        {__LINE__, WM_SYSCOMMAND, 0x1234, pair(-3, 4), 0, "sysCommand {id: l4660, x: -3, y: 4}",
         k_DEFAULT},
        {__LINE__, WM_SYSCOMMAND, 0x1234, 0, 1, "sysCommand {id: l4660, x: 0, y: 0}", 0},
        {__LINE__, WM_LBUTTONDBLCLK, MK_LBUTTON, pair(10, 20), 1,
         "lbuttonDoubleClick {button: 2, x: 10, y: 20, ncHitTestValue: 1}", 0},
        {__LINE__, WM_NCMOUSEHOVER, 0, 0, 1, "ncMouseHover d0", k_DEFAULT},
        {__LINE__, WM_NCMOUSELEAVE, 0, 0, 1, "ncMouseLeave d0", k_DEFAULT},
        {__LINE__, WM_MOUSELEAVE, 0, 0, 1, "mouseLeave d0", k_DEFAULT},
        {__LINE__, WM_MOUSEMOVE, 0, pair(3, 3), 1, "mouseMove d0", k_DEFAULT},
        {__LINE__, WM_NCMOUSEMOVE, HTCAPTION, pair(3, 3), 1, "ncMouseMove d0", k_DEFAULT},
        {__LINE__, WM_WTSSESSION_CHANGE, WTS_SESSION_UNLOCK, 1, 0, "sessionChange 8", 0},
        {__LINE__, WM_THEMECHANGED, 0, 0, 1, "themeChanged d0", k_DEFAULT},
        {__LINE__, WM_DWMCOMPOSITIONCHANGED, 0, 0, 1, "compositionChanged d0", k_DEFAULT},
        {__LINE__, WM_DWMSENDICONICTHUMBNAIL, 0, pair(100, 200), 1,
         "sendIconicThumbnail {width: 200, height: 100}", k_DEFAULT},
        {__LINE__, WM_DWMSENDICONICLIVEPREVIEWBITMAP, 0, 0, 1, "sendIconicLivePreviewBitmap d0",
         k_DEFAULT},
        {__LINE__, WM_USER + 2, 3, -4, 9, "userMessage {uMsg: 1026, wParam: 3, lParam: -4}", 9},
        {__LINE__, WM_USER, 0, 0, 5, "userMessage {uMsg: 1024, wParam: 0, lParam: 0}", 5},
        {__LINE__, 0x7FFF, 1, 2, 0, "userMessage {uMsg: 32767, wParam: 1, lParam: 2}", 0},
        {__LINE__, 0x8000, 1, 2, 7, "", k_DEFAULT},
        {__LINE__, 0x7FFF, 0, 0, 0, "userMessage {uMsg: 32767, wParam: 0, lParam: 0}", 0},
        {__LINE__, 0x8000, 0, 0, 1, "", k_DEFAULT},
        {__LINE__, 0xC123, 0, 0, 1, "", k_DEFAULT},
    };
    Recorder recorder;
    auto     window = make(&recorder);
    HWND     hwnd   = window->window();
    for (const auto &c : cases) {
        recorder.answers.clear();
        // Gives every listed event the row's answer, so a row need not say which name it expects.
        // An event sent under a wrong name is answered as well and then shows up in the string
        // comparison.
        for (const char *name :
             {"move", "maximized", "minimized", "restored", "maxshow", "maxhide", "activate",
              "deactivate", "compositionChanged", "sysColorChange", "ncMouseDown", "ncMouseUp",
              "ncDblClick", "command", "sysCommand", "lbuttonDoubleClick", "ncMouseHover",
              "ncMouseLeave", "mouseLeave", "mouseMove", "ncMouseMove", "sessionChange",
              "themeChanged", "sendIconicThumbnail", "sendIconicLivePreviewBitmap",
              "userMessage"}) {
            recorder.answers[name] = c.answer;
        }
        // Must directly precede the send, because `reachedDefault` would otherwise see the
        // previous row's messages.
        g_defaults.clear();
        const LRESULT result = SendMessageW(hwnd, c.message, c.wParam, c.lParam);
        // `take` also empties the recorder for the next row.
        EXPECT_EQ(c.events, recorder.take()) << "line " << c.line;
        if (c.result == k_DEFAULT) {
            EXPECT_TRUE(reachedDefault(c.message)) << "line " << c.line;
        }
        else {
            EXPECT_FALSE(reachedDefault(c.message)) << "line " << c.line;
            EXPECT_EQ(c.result, result) << "line " << c.line;
        }
    }
    // The last row to change the state was `SIZE_RESTORED`. The max-show, max-hide and
    // unknown-kind rows after it must have left the state alone.
    EXPECT_EQ(DesktopWindow::e_RESTORED, window->showState());
}

TEST_F(DesktopWindowTest, SizeEventsOnlyDuringASizingLoopButTheSizeIsAlwaysKept)
{
    Recorder recorder;
    auto     window = make(&recorder);
    HWND     hwnd   = window->window();

    // A programmatic resize only stores the size.
    SendMessageW(hwnd, WM_SIZE, SIZE_RESTORED, pair(300, 200));
    EXPECT_EQ("", recorder.take());
    // The size is stored in its packed form, width low and height high, and becomes the "old" size
    // of the next event.
    EXPECT_EQ(DWORD(pair(300, 200)), window->lastClientSize());

    SendMessageW(hwnd, WM_ENTERSIZEMOVE, 0, 0);
    // Two messages for the same edge make one "beginSizing", since the edge is remembered and
    // compared.
    EXPECT_EQ(0, SendMessageW(hwnd, WM_SIZING, 2, 0));
    SendMessageW(hwnd, WM_SIZING, 2, 0);
    EXPECT_EQ(DesktopWindow::e_SIZING, window->sizeMoveState());
    SendMessageW(hwnd, WM_SIZE, SIZE_RESTORED, pair(310, 205));
    BYTE keys[256]    = {};
    // The high bit of a key's byte means the key is down. With Shift held, the next resize is
    // reported as scaling instead of sizing.
    keys[VK_SHIFT]    = 0x80;
    winuser::InputTestHook::reset(keys);
    SendMessageW(hwnd, WM_SIZE, SIZE_RESTORED, pair(320, 210));
    winuser::InputTestHook::reset();
    SendMessageW(hwnd, WM_SIZING, 8, 0);  // another edge: announced again
    SendMessageW(hwnd, WM_EXITSIZEMOVE, 0, 0);
    // The old values chain through the stored size: 300x200 to 310x205, then 310x205 to 320x210.
    // The first pair comes from the resize made before the loop, which sent no event but was kept.
    EXPECT_EQ("beginSizing 2; "
              "size_changed {oldHeight: 200, oldWidth: 300, newHeight: 205, newWidth: 310}; "
              "scaling_changed {oldHeight: 205, oldWidth: 310, newHeight: 210, newWidth: 320}; "
              "beginSizing 8; endSizing d0",
              recorder.take());
    EXPECT_EQ(DesktopWindow::e_NONE, window->sizeMoveState());

    SendMessageW(hwnd, WM_MOVING, 0, 0);
    SendMessageW(hwnd, WM_MOVING, 0, 0);
    // The size does differ from the stored 320x210, but the window is in a moving loop, so no size
    // event may come out.
    SendMessageW(hwnd, WM_SIZE, SIZE_RESTORED, pair(1, 1));
    SendMessageW(hwnd, WM_EXITSIZEMOVE, 0, 0);
    // The first exit already put the state back to none, so this one has no loop to end and stays
    // silent.
    SendMessageW(hwnd, WM_EXITSIZEMOVE, 0, 0);
    EXPECT_EQ("beginMoving d0; endMoving d0", recorder.take());
}

TEST_F(DesktopWindowTest, MinMaxInfoAndPositionChangesFollowTheLimits)
{
    Recorder recorder;
    auto     window = make(&recorder);
    HWND     hwnd   = window->window();
    window->setMinimumSize(200, 100);
    window->setMaximumSize(-1, 300);

    MINMAXINFO info = {};
    // Starts the maximum far above the limits, so the checks can tell a written value from one
    // left alone: the width has no limit and stays 5000, the height drops to 300.
    info.ptMaxTrackSize = {5000, 5000};
    EXPECT_EQ(0, SendMessageW(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info)));
    EXPECT_EQ(200, info.ptMinTrackSize.x);
    EXPECT_EQ(100, info.ptMinTrackSize.y);
    EXPECT_EQ(5000, info.ptMaxTrackSize.x);
    EXPECT_EQ(300, info.ptMaxTrackSize.y);

    // The request is 50 wide and 900 high against a minimum of 200x100 and a maximum height of
    // 300, hence 200 and 300 where limits apply. They do not apply when the delegate takes the
    // change or when the flags exclude either the move or the size.
    struct {
        int       line;
        WINDOWPOS given;
        bool      delegateTakes;
        // A `RECT` used as four plain numbers: right and bottom hold a width and a height here,
        // not coordinates.
        RECT      expected;  // x, y, cx, cy
    } cases[] = {
        {__LINE__, {hwnd, nullptr, 10, 20, 50, 900, 0}, false, {10, 20, 200, 300}},
        {__LINE__, {hwnd, nullptr, 10, 20, 50, 900, 0}, true, {10, 20, 50, 900}},
        {__LINE__, {hwnd, nullptr, 10, 20, 50, 900, SWP_NOMOVE}, false, {10, 20, 50, 900}},
        {__LINE__, {hwnd, nullptr, 10, 20, 50, 900, SWP_NOSIZE}, false, {10, 20, 50, 900}},
    };
    for (const auto &c : cases) {
        recorder.takePosChanging = c.delegateTakes;
        WINDOWPOS position       = c.given;
        g_defaults.clear();
        EXPECT_EQ(0, SendMessageW(hwnd, WM_WINDOWPOSCHANGING, 0,
                                  reinterpret_cast<LPARAM>(&position)));
        // Default processing of this message can apply size limits of its own, so passing it on
        // would blur whose limits produced the result.
        EXPECT_FALSE(reachedDefault(WM_WINDOWPOSCHANGING)) << "line " << c.line;
        EXPECT_EQ(c.expected.left, position.x) << "line " << c.line;
        EXPECT_EQ(c.expected.top, position.y) << "line " << c.line;
        EXPECT_EQ(c.expected.right, position.cx) << "line " << c.line;
        EXPECT_EQ(c.expected.bottom, position.cy) << "line " << c.line;
    }
    recorder.takePosChanging = false;

    // A maximized window stays inside its monitor's work area.
    window->setMaximumSize(-1, -1);
    ShowWindow(hwnd, SW_MAXIMIZE);
    // Without this the work-area checks below would run on a restored window and say nothing about
    // maximized ones.
    ASSERT_TRUE(window->isMaximized());
    WINDOWPOS position = {hwnd, nullptr, -8, -8, 1936, 1200, 0};
    SendMessageW(hwnd, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&position));
    EXPECT_EQ(0, position.x);
    EXPECT_EQ(0, position.y);
    // The request spans -8 to 1928 across and -8 to 1192 down. Cut to the work area it becomes 0
    // to 1920 and 0 to 1040.
    EXPECT_EQ(1920, position.cx);
    EXPECT_EQ(1040, position.cy);
    // While the user moves it, only its size is limited.
    SendMessageW(hwnd, WM_MOVING, 0, 0);
    // Refilled because the window wrote its corrected values into the same structure.
    position = {hwnd, nullptr, -8, -8, 1936, 1200, 0};
    SendMessageW(hwnd, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&position));
    EXPECT_EQ(-8, position.x);
    // Here 1936 is above the minimum width and there is no maximum, so the size passes unchanged
    // too.
    EXPECT_EQ(1936, position.cx);

    // A change announces the frame and, with a new size, the content.
    recorder.take();
    recorder.contentRects.clear();
    ShowWindow(hwnd, SW_RESTORE);
    SetWindowPos(hwnd, nullptr, 30, 40, 500, 400, SWP_NOZORDER | SWP_NOACTIVATE);
    const std::string events = recorder.take();
    // The flags read 20 because `SWP_NOZORDER` is 4 and `SWP_NOACTIVATE` is 16. A search is used
    // since restoring the window adds events of its own.
    EXPECT_NE(std::string::npos,
              events.find("frameChanged {x: 30, y: 40, width: 500, height: 400, flags: 20}"))
        << events;
    ASSERT_FALSE(recorder.contentRects.empty());
    RECT client;
    GetClientRect(hwnd, &client);
    // The last rectangle is the one to compare; the restore may have announced others before it.
    EXPECT_EQ("0,0," + std::to_string(client.right) + "," + std::to_string(client.bottom),
              recorder.contentRects.back());
}

// ---- Frame, hit testing and cursors

BOOL g_dwmHandles     = FALSE;
LRESULT g_dwmResult   = 0;
BOOL g_composition    = TRUE;
int  g_extendCalls    = 0;
MARGINS g_lastMargins = {};

// Plays the window manager's turn at a message: `g_dwmHandles` says whether it took the message,
// `g_dwmResult` what it answered. The result is written in both cases, so callers must go by the
// return value.
BOOL fakeDefWindowProc(HWND, UINT, WPARAM, LPARAM, LRESULT *result)
{
    *result = g_dwmResult;
    return g_dwmHandles;
}

HRESULT fakeIsComposition(BOOL *enabled)
{
    *enabled = g_composition;
    return S_OK;
}

HRESULT fakeExtendFrame(HWND, const MARGINS *margins)
{
    ++g_extendCalls;
    // Copied by value, because the margins belong to the caller and need not outlive the call.
    g_lastMargins = *margins;
    return S_OK;
}

// Swaps the window manager's function pointers for the fakes above while it lives. The pointers
// are shared by the whole program, so the old ones are kept and put back. Declare it before the
// window, so that the window is destroyed while the fakes are still in place.
struct FakeDwm {
    FakeDwm()
    : d_defWindowProc(vusm::DwmApiUtil::DwmDefWindowProc)
    , d_isComposition(vusm::DwmApiUtil::DwmIsCompositionEnabled)
    , d_extend(vusm::DwmApiUtil::DwmExtendFrameIntoClientArea)
    {
        vusm::DwmApiUtil::DwmDefWindowProc             = &fakeDefWindowProc;
        vusm::DwmApiUtil::DwmIsCompositionEnabled      = &fakeIsComposition;
        vusm::DwmApiUtil::DwmExtendFrameIntoClientArea = &fakeExtendFrame;
        // Handling, composition and the call count start afresh. `g_dwmResult` and `g_lastMargins`
        // keep old values, so a test must set or cause them before reading them.
        g_dwmHandles = FALSE;
        g_composition = TRUE;
        g_extendCalls = 0;
    }
    ~FakeDwm()
    {
        vusm::DwmApiUtil::DwmDefWindowProc             = d_defWindowProc;
        vusm::DwmApiUtil::DwmIsCompositionEnabled      = d_isComposition;
        vusm::DwmApiUtil::DwmExtendFrameIntoClientArea = d_extend;
    }
    vusm::DwmApiUtil::DwmDefWindowProcFn             d_defWindowProc;
    vusm::DwmApiUtil::DwmIsCompositionEnabledFn      d_isComposition;
    vusm::DwmApiUtil::DwmExtendFrameIntoClientAreaFn d_extend;
};

TEST_F(DesktopWindowTest, GlassFollowsComposition)
{
    FakeDwm  dwm;
    Recorder recorder;
    auto     window = make(&recorder);
    window->setGlassEffect(true);
    EXPECT_TRUE(window->glassEffect());
    EXPECT_EQ(1, g_extendCalls);
    // A margin of -1 is the window manager's way of saying the frame covers the whole window;
    // margins of 0 take it back.
    EXPECT_EQ(-1, g_lastMargins.cyBottomHeight);
    window->setGlassEffect(false);
    EXPECT_EQ(0, g_lastMargins.cxLeftWidth);

    g_composition = FALSE;
    window->setGlassEffect(true);
    EXPECT_FALSE(window->glassEffect());
    // Still the two earlier calls: with composition off the request clears the flag and extends
    // nothing.
    EXPECT_EQ(2, g_extendCalls);
}

TEST_F(DesktopWindowTest, NonClientSizeAndHitTestingByChromeAndGlass)
{
    FakeDwm  dwm;
    Recorder recorder;
    auto     window = make(&recorder);
    HWND     hwnd   = window->window();
    RECT     rect;
    GetWindowRect(hwnd, &rect);
    // The message carries three rectangles that default processing may rewrite in place. The
    // structure is reused below, so the checks look at results and routes, not at the rectangles.
    NCCALCSIZE_PARAMS params = {{rect, rect, rect}, nullptr};
    const LPARAM      p      = reinterpret_cast<LPARAM>(&params);

    // Default chrome, no glass: the default frame.
    g_defaults.clear();
    SendMessageW(hwnd, WM_NCCALCSIZE, TRUE, p);
    EXPECT_TRUE(reachedDefault(WM_NCCALCSIZE));
    EXPECT_EQ(0, SendMessageW(hwnd, WM_NCCALCSIZE, FALSE, p));

    // Glass: the delegate, then the window manager, then the default.
    window->setGlassEffect(true);
    // The delegate comes first: its 42 wins before the window manager or the default procedure is
    // asked.
    recorder.takeNcCalcSize = true;
    EXPECT_EQ(42, SendMessageW(hwnd, WM_NCCALCSIZE, TRUE, p));
    recorder.takeNcCalcSize = false;
    g_dwmHandles            = TRUE;
    g_dwmResult             = 17;
    g_defaults.clear();
    EXPECT_EQ(17, SendMessageW(hwnd, WM_NCCALCSIZE, TRUE, p));
    EXPECT_FALSE(reachedDefault(WM_NCCALCSIZE));
    // The fake still writes 17 but reports the message as not handled, so the window must go on to
    // its default.
    g_dwmHandles = FALSE;
    SendMessageW(hwnd, WM_NCCALCSIZE, TRUE, p);
    EXPECT_TRUE(reachedDefault(WM_NCCALCSIZE));

    // Hit testing with glass: the window manager's answer unless HTCLIENT.
    g_dwmHandles = TRUE;
    g_dwmResult  = HTCAPTION;
    EXPECT_EQ(HTCAPTION, SendMessageW(hwnd, WM_NCHITTEST, 0, pair(rect.left + 5, rect.top + 5)));
    // `HTCLIENT` from the window manager does not end the search. The window goes on, and for a
    // point well inside the client area the answer comes out the same.
    g_dwmResult = HTCLIENT;
    EXPECT_EQ(HTCLIENT, SendMessageW(hwnd, WM_NCHITTEST, 0, pair(rect.left + 50, rect.top + 60)));
    window->setGlassEffect(false);
    g_defaults.clear();
    SendMessageW(hwnd, WM_NCHITTEST, 0, pair(rect.left + 5, rect.top + 5));
    EXPECT_TRUE(reachedDefault(WM_NCHITTEST));

    // Frameless: all client area, and the delegate decides the parts.
    window->setUseDefaultChrome(false);
    g_defaults.clear();
    // Answering 0 while leaving the rectangle alone makes the whole window client area, which the
    // width check below confirms.
    EXPECT_EQ(0, SendMessageW(hwnd, WM_NCCALCSIZE, TRUE, p));
    EXPECT_FALSE(reachedDefault(WM_NCCALCSIZE));
    RECT client;
    GetClientRect(hwnd, &client);
    EXPECT_EQ(rect.right - rect.left, client.right);  // no caption any more
    POINT origin = {0, 0};
    ClientToScreen(hwnd, &origin);
    recorder.hitTestAnswer = HTLEFT;
    EXPECT_EQ(HTLEFT, SendMessageW(hwnd, WM_NCHITTEST, 0, pair(origin.x + 3, origin.y + 4)));
    // The delegate is offered `HTCLIENT` and client coordinates: the screen point (origin + 3,
    // origin + 4) arrives as 3, 4.
    EXPECT_EQ((std::vector<int>{int(HTCLIENT), 3, 4}), recorder.hitTestPoints);
    // Back to leaving the proposal alone, so the `HTCLIENT` seen next is the window's own.
    recorder.hitTestAnswer = -100;
    EXPECT_EQ(HTCLIENT, SendMessageW(hwnd, WM_NCHITTEST, 0, pair(origin.x + 30, origin.y + 4)));

    // Frameless cursors on the edges; others by default.
    SetCursor(nullptr);
    g_defaults.clear();
    // The low word of `lParam` is the hit code and the high word the mouse message. The cursor was
    // set to none beforehand, so the one found next must come from this message.
    EXPECT_EQ(0, SendMessageW(hwnd, WM_SETCURSOR, WPARAM(hwnd), pair(int(HTLEFT), WM_MOUSEMOVE)));
    EXPECT_EQ(LoadCursorW(nullptr, IDC_SIZEWE), GetCursor());
    SendMessageW(hwnd, WM_SETCURSOR, WPARAM(hwnd), pair(int(HTBOTTOMLEFT), WM_MOUSEMOVE));
    EXPECT_EQ(LoadCursorW(nullptr, IDC_SIZENESW), GetCursor());
    EXPECT_FALSE(reachedDefault(WM_SETCURSOR));
    SendMessageW(hwnd, WM_SETCURSOR, WPARAM(hwnd), pair(int(HTCLIENT), WM_MOUSEMOVE));
    // The two edge messages before this one did not reach the default, so the client-area message
    // accounts for the hit.
    EXPECT_TRUE(reachedDefault(WM_SETCURSOR));

    // Frameless activation does not repaint the frame: the default
    // procedure itself answers, not the window's own.
    g_defaults.clear();
    EXPECT_EQ(TRUE, SendMessageW(hwnd, WM_NCACTIVATE, TRUE, 0));
    EXPECT_FALSE(reachedDefault(WM_NCACTIVATE));

    recorder.takeMouseActivate = true;
    // Hit code 2 and the button message come back through the recorder's formula, which shows that
    // both words of `lParam` were split correctly.
    EXPECT_EQ(2 * 1000 + WM_LBUTTONDOWN,
              SendMessageW(hwnd, WM_MOUSEACTIVATE, WPARAM(hwnd), pair(2, WM_LBUTTONDOWN)));
}

// ---- Window operations

TEST_F(DesktopWindowTest, MovesRegionsOpacityAndHitRects)
{
    Recorder recorder;
    auto     window = make(&recorder);
    HWND     hwnd   = window->window();
    std::vector<bool> seen;
    // The flag is set just for the length of the move, so it can be seen only from inside the
    // position change.
    recorder.onPosChanging = [&] { seen.push_back(window->programmaticMove()); };

    window->move(10, 10, 400, 300);  // hidden
    ShowWindow(hwnd, SW_SHOWNORMAL);
    window->move(10, 10, 420, 320);  // keeps its position
    window->move(20, 20, 420, 320);  // keeps its size
    window->move(30, 30, 440, 340);  // both change
    // Compares the last four changes, so extra ones made before them do not matter. The `true`
    // belongs to the visible move where position and size both changed.
    EXPECT_EQ((std::vector<bool>{false, false, false, true}),
              std::vector<bool>(seen.end() - 4, seen.end()));
    EXPECT_FALSE(window->programmaticMove());
    RECT rect;
    GetWindowRect(hwnd, &rect);
    EXPECT_EQ(440, rect.right - rect.left);

    // A corner radius makes a region only without a sizing frame.
    HRGN copy = CreateRectRgn(0, 0, 0, 0);
    window->setCornerRadius(8);
    // `GetWindowRgn` gives `ERROR_REGION` when a window has no region, which is how "no rounding"
    // is recognised here.
    EXPECT_EQ(ERROR_REGION, GetWindowRgn(hwnd, copy));
    SetWindowLongW(hwnd, GWL_STYLE, GetWindowLongW(hwnd, GWL_STYLE) & ~LONG(WS_THICKFRAME));
    // Changing the style directly does not tell the object, so the region has to be recomputed by
    // hand.
    window->updateRegion();
    EXPECT_EQ(COMPLEXREGION, GetWindowRgn(hwnd, copy));
    // The region spans the full 440 of the last move, so rounding takes away corners and not
    // width.
    EXPECT_EQ(440, wingdi::objectOf(copy)->region.right);
    window->setCornerRadius(0);
    EXPECT_EQ(ERROR_REGION, GetWindowRgn(hwnd, copy));
    // The handle belongs to the test: `GetWindowRgn` copies into it and the window keeps its own
    // region.
    DeleteObject(copy);

    // Opacity: layered with the colour key, alpha only below 1.
    window->setAlpha(0.5f);
    window->applyOpacity(false);
    COLORREF key   = 0;
    BYTE     alpha = 0;
    DWORD    flags = 0;
    ASSERT_TRUE(GetLayeredWindowAttributes(hwnd, &key, &alpha, &flags));
    EXPECT_EQ(0x00FEFFFFu, key);
    // 0.5 * 255 is 127.5, and the fraction is dropped.
    EXPECT_EQ(127, alpha);
    EXPECT_EQ(LWA_COLORKEY | LWA_ALPHA, flags);
    window->setAlpha(1.0f);
    // The setter only stores the alpha; the layered attributes change with this call.
    window->applyOpacity(false);
    GetLayeredWindowAttributes(hwnd, &key, &alpha, &flags);
    EXPECT_EQ(255, alpha);
    EXPECT_EQ(LWA_COLORKEY, flags);
    // A layered, transparent window swallows WM_SETREDRAW.
    window->setOpaque(false);
    g_defaults.clear();
    EXPECT_EQ(0, SendMessageW(hwnd, WM_SETREDRAW, 1, 0));
    EXPECT_FALSE(reachedDefault(WM_SETREDRAW));
    window->applyOpacity(true);
    EXPECT_EQ(0, GetWindowLongW(hwnd, GWL_EXSTYLE) & LONG(WS_EX_LAYERED));

    EXPECT_EQ(0, window->addChildHitRect(1, 2, 3, 4));
    EXPECT_EQ(1, window->addChildHitRect(5, 6, 7, 8));
    // The indices -1 and 2 lie just outside the two entries and are ignored. The checks that
    // follow would show a write to the wrong place or a longer list.
    window->updateChildHitRect(-1, 0, 0, 0, 0);
    window->updateChildHitRect(2, 0, 0, 0, 0);
    window->updateChildHitRect(1, 9, 9, 9, 9);
    ASSERT_EQ(2u, window->childHitRects().size());
    EXPECT_EQ(1, window->childHitRects()[0].left);
    EXPECT_EQ(9, window->childHitRects()[1].bottom);

    // A bare window of the same class with no `DesktopWindow` object behind it; the class is
    // already registered because `window` exists.
    HWND owner = CreateWindowExW(0, DesktopWindow::k_CLASS_NAME, u"", 0, 0, 0, 10, 10, nullptr,
                                 nullptr, nullptr, nullptr);
    window->setOwner(owner);
    EXPECT_EQ(owner, GetWindow(hwnd, GW_OWNER));
    // The owner is taken away before the parent is set, so the two relations are tested one at a
    // time.
    window->setOwner(nullptr);
    window->reparent(owner);
    EXPECT_EQ(owner, GetAncestor(hwnd, GA_PARENT));
    EXPECT_TRUE(GetWindowLongW(hwnd, GWL_STYLE) & LONG(WS_CHILD));
    window->reparent(nullptr);
    EXPECT_EQ(nullptr, GetAncestor(hwnd, GA_PARENT));
    EXPECT_FALSE(GetWindowLongW(hwnd, GWL_STYLE) & LONG(WS_CHILD));
    // Destroying a window also destroys its children, so this must wait until `hwnd` has been made
    // top-level again.
    DestroyWindow(owner);
}

TEST_F(DesktopWindowTest, DesktopToolbarsDockRepositionAndUndock)
{
    Recorder recorder;
    auto     window = make(&recorder);
    HWND     hwnd   = window->window();
    // The height of 60 set here is the thickness the docked bar keeps on the top and bottom edges.
    window->move(100, 100, 300, 60);
    ShowWindow(hwnd, SW_SHOWNORMAL);

    EXPECT_EQ(0, window->installAsDesktopToolbar(ABE_BOTTOM, 0, 0));
    EXPECT_TRUE(window->isDesktopToolbar());
    EXPECT_TRUE(GetWindowLongW(hwnd, GWL_EXSTYLE) & LONG(WS_EX_TOOLWINDOW));
    EXPECT_TRUE(IsWindowVisible(hwnd));
    EXPECT_TRUE(wincom::AppBarTestHook::isRegistered(hwnd));
    RECT rect;
    GetWindowRect(hwnd, &rect);
    // The whole width of the monitor, above the task bar, 60 high.
    EXPECT_EQ(0, rect.left);
    EXPECT_EQ(1920, rect.right);
    EXPECT_EQ(1040, rect.bottom);
    // The bottom is the top of the task bar, 1040, and 1040 - 60 = 980.
    EXPECT_EQ(980, rect.top);

    // A second install only repositions, now on the top edge.
    wincom::AppBarTestHook::takeCalls();
    window->installAsDesktopToolbar(ABE_TOP, 0, 7);  // no monitor 7: the screen
    std::vector<DWORD> messages;
    for (const auto &call : wincom::AppBarTestHook::takeCalls()) {
        messages.push_back(call.message);
    }
    // The order matters: the shell first adjusts the proposed rectangle, then the adjusted one is
    // reserved.
    EXPECT_EQ(ABM_QUERYPOS, messages.at(0));
    EXPECT_EQ(ABM_SETPOS, messages.at(1));
    EXPECT_EQ(messages.end(), std::find(messages.begin(), messages.end(), ABM_NEW));
    GetWindowRect(hwnd, &rect);
    EXPECT_EQ(0, rect.top);
    EXPECT_EQ(60, rect.bottom);

    // The shell's notifications.
    SendMessageW(hwnd, WM_USER + 1, ABN_STATECHANGE, 0);
    EXPECT_TRUE(GetWindowLongW(hwnd, GWL_EXSTYLE) & LONG(WS_EX_TOPMOST));
    // An `lParam` of 1 says a full-screen program has opened, so the docked window must give up
    // its topmost place.
    SendMessageW(hwnd, WM_USER + 1, ABN_FULLSCREENAPP, 1);
    EXPECT_FALSE(GetWindowLongW(hwnd, GWL_EXSTYLE) & LONG(WS_EX_TOPMOST));
    // State 0 has neither the auto-hide nor the always-on-top flag, so the end of the full-screen
    // program does not bring the topmost style back.
    wincom::AppBarTestHook::setState(0);
    SendMessageW(hwnd, WM_USER + 1, ABN_FULLSCREENAPP, 0);
    EXPECT_FALSE(GetWindowLongW(hwnd, GWL_EXSTYLE) & LONG(WS_EX_TOPMOST));

    // Empties the hook's list, so that the first entry below is caused by the activation.
    wincom::AppBarTestHook::takeCalls();
    SendMessageW(hwnd, WM_ACTIVATE, WA_ACTIVE, 0);
    const auto calls = wincom::AppBarTestHook::takeCalls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(ABM_WINDOWPOSCHANGED, calls[0].message);

    window->uninstallAsDesktopToolbar();
    EXPECT_FALSE(window->isDesktopToolbar());
    EXPECT_FALSE(wincom::AppBarTestHook::isRegistered(hwnd));
    EXPECT_FALSE(GetWindowLongW(hwnd, GWL_EXSTYLE) & LONG(WS_EX_TOOLWINDOW));
    // Taking the tool-window style off must leave a window that was visible still visible.
    EXPECT_TRUE(IsWindowVisible(hwnd));
}

// ---- Activation

TEST_F(DesktopWindowTest, ActivationRequestsGoToADesktopWindowInFront)
{
    Recorder recorder;
    auto     front = make(&recorder);
    Recorder otherRecorder;
    auto     other = make(&otherRecorder);
    ShowWindow(front->window(), SW_SHOWNORMAL);
    ShowWindow(other->window(), SW_SHOWNOACTIVATE);
    ASSERT_EQ(front->window(), GetForegroundWindow());
    GetQueueStatus(QS_POSTMESSAGE);

    // The request is posted, not sent: a true result means it was queued, and the foreground
    // changes only when the message is dispatched.
    EXPECT_TRUE(DesktopWindow::requestActivation(other->window()));
    MSG msg;
    // The high word tells which kinds of message are in the queue now. Asserting it first keeps
    // `GetMessageW` from waiting for ever on an empty queue.
    ASSERT_NE(0u, (GetQueueStatus(QS_POSTMESSAGE) >> 16));
    GetMessageW(&msg, nullptr, 0, 0);
    EXPECT_EQ(UINT(WM_USER + 5), msg.message);
    // The message goes to the window in front, not to the one that wants to be, because the front
    // window is the one that hands the foreground over.
    EXPECT_EQ(front->window(), msg.hwnd);
    DispatchMessageW(&msg);
    EXPECT_EQ(other->window(), GetForegroundWindow());

    // Another program in front: nothing to ask.
    winuser::setOtherProgramInFront(true);
    EXPECT_FALSE(DesktopWindow::requestActivation(front->window()));
    EXPECT_EQ(0u, (GetQueueStatus(QS_POSTMESSAGE) >> 16));
    // Error 1400 means an invalid window handle, which is what asking a null foreground window for
    // its class name leads to.
    EXPECT_EQ("Unable to determine current FG window class name 1400",
              d_observer.messages().back());
    winuser::setOtherProgramInFront(false);

    // A foreground window of another class: false, nothing posted.
    HWND plain = CreateWindowExW(0, u"vus-DesktopWindow-FocusCatcher", u"", 0, 0, 0, 10, 10,
                                 nullptr, nullptr, nullptr, nullptr);
    // Creation gives null if this class is not registered, and the part is then skipped without a
    // failure. The class name begins with the desktop window's own, so a comparison of the first
    // characters alone would wrongly accept it.
    if (plain) {
        ShowWindow(plain, SW_SHOWNORMAL);
        EXPECT_FALSE(DesktopWindow::requestActivation(front->window()));
        EXPECT_EQ(0u, (GetQueueStatus(QS_POSTMESSAGE) >> 16));
        DestroyWindow(plain);
    }
}

TEST_F(DesktopWindowTest, ForcingTheForegroundFromItsOwnThreadLogsBothSteps)
{
    Recorder recorder;
    auto     first  = make(&recorder);
    auto     second = make(&recorder);
    ShowWindow(first->window(), SW_SHOWNORMAL);
    ShowWindow(second->window(), SW_SHOWNOACTIVATE);
    // Drops earlier records, so that the count of two covers this one call.
    d_observer.clear();

    DesktopWindow::forceForegroundWindow(second->window());
    EXPECT_EQ(second->window(), GetForegroundWindow());
    const std::vector<std::string> messages = d_observer.messages();
    ASSERT_EQ(2u, messages.size());
    char handle[20];
    // The log writes the handle as 16 upper-case hexadecimal digits with leading zeros, and 20
    // characters hold that with its terminator.
    std::snprintf(handle, sizeof handle, "%016llX",
                  static_cast<unsigned long long>(
                      reinterpret_cast<std::uintptr_t>(second->window())));
    const std::string tid = std::to_string(GetCurrentThreadId());
    EXPECT_EQ("Starting forceForegroundWindow(" + std::string(handle) + ") to TID " + tid
                  + " from TID " + tid,
              messages[0]);
    // Finding the text at 0 means the message starts with it; the duration that follows varies and
    // is left unchecked.
    EXPECT_EQ(0u, messages[1].find("Finished forceForegroundWindow(" + std::string(handle)
                                   + ") taking "))
        << messages[1];

    // Nobody in front: nothing happens.
    winuser::setOtherProgramInFront(true);
    d_observer.clear();
    DesktopWindow::forceForegroundWindow(first->window());
    EXPECT_EQ(0, d_observer.numPublications());
    winuser::setOtherProgramInFront(false);
}

// A window of another thread in front for the life of the object.
class OtherThreadInFront {
  public:
    // Returns after the other thread has shown its window and put it in front, so a test can rely
    // on that right away.
    OtherThreadInFront()
    {
        std::promise<HWND> made;
        std::future<HWND>  window = made.get_future();
        // The thread starts in the body, after the members below have their initial values;
        // started earlier, its write to `d_threadId` could be overwritten. It uses the local
        // `made` by reference, which is sound because the constructor waits for the value before
        // returning.
        d_thread = std::thread([this, &made] {
            d_threadId       = GetCurrentThreadId();
            WNDCLASSW wc     = {};
            wc.lpfnWndProc   = &DefWindowProcW;
            wc.lpszClassName = u"DesktopWindowTestOtherThread";
            // Registering fails when an earlier test already did so. The result is ignored because
            // the class still exists and serves just as well.
            RegisterClassW(&wc);
            HWND front = CreateWindowExW(0, u"DesktopWindowTestOtherThread", u"", 0, 0, 0, 10,
                                         10, nullptr, nullptr, nullptr, nullptr);
            ShowWindow(front, SW_SHOWNORMAL);
            SetForegroundWindow(front);
            // Comes last, so that whoever receives the handle also sees the thread id and the
            // window in front.
            made.set_value(front);
            // Keeps the window alive until the destructor signals, or for 30 seconds at most. The
            // thread handles no messages while it waits, so do not send any to its window.
            d_done.get_future().wait_for(std::chrono::seconds(30));
            // A window can be destroyed only by the thread that created it, which is why this is
            // not left to the destructor.
            DestroyWindow(front);
        });
        EXPECT_EQ(std::future_status::ready, window.wait_for(std::chrono::seconds(30)));
        d_window = window.get();
    }
    ~OtherThreadInFront()
    {
        // Signal first, then join; the other way round the join would wait out the 30 seconds.
        d_done.set_value();
        d_thread.join();
    }
    HWND  window() const { return d_window; }
    DWORD threadId() const { return d_threadId; }

  private:
    std::promise<void> d_done;
    std::thread        d_thread;
    HWND               d_window   = nullptr;
    DWORD              d_threadId = 0;
};

TEST_F(DesktopWindowTest, ForcingTheForegroundFromAnotherThreadJoinsTheInputsForTheCall)
{
    Recorder recorder;
    auto     window = make(&recorder);
    ShowWindow(window->window(), SW_SHOWNORMAL);
    OtherThreadInFront other;
    ASSERT_EQ(other.window(), GetForegroundWindow());
    d_observer.clear();
    // The counter runs for the whole program, so the test compares differences and not absolute
    // values.
    const int attaches = winuser::attachThreadInputCalls();
    DesktopWindow::forceForegroundWindow(window->window());
    EXPECT_EQ(attaches + 2, winuser::attachThreadInputCalls());  // attach, detach
    EXPECT_EQ(window->window(), GetForegroundWindow());
    ASSERT_EQ(2, d_observer.numPublications());
    const std::string text = d_observer.messages()[0];
    // The first number is the thread of the window being raised, the second that of the window in
    // front until then.
    EXPECT_NE(std::string::npos,
              text.find(") to TID " + std::to_string(GetCurrentThreadId()) + " from TID "
                        + std::to_string(other.threadId())))
        << text;

    // From the foreground's own thread no input is joined.
    const int before = winuser::attachThreadInputCalls();
    // The window is in front already and belongs to this thread, so there are no two inputs to
    // join.
    DesktopWindow::forceForegroundWindow(window->window());
    EXPECT_EQ(before, winuser::attachThreadInputCalls());
}

TEST_F(DesktopWindowTest, FocusGoesToTheContentOnlyWhileTheThreadIsInFront)
{
    Recorder recorder;
    auto     window = make(&recorder);
    ShowWindow(window->window(), SW_SHOWNORMAL);
    // Showing the window may already have passed the focus on, so counting starts here.
    recorder.focused = 0;
    EXPECT_EQ(0, SendMessageW(window->window(), WM_SETFOCUS, 0, 0));
    EXPECT_EQ(1, recorder.focused);

    // Another thread's window in front: WM_USER + 5 hands over nothing...
    OtherThreadInFront other;
    // The active window is this thread's own while the foreground window belongs to the whole
    // desktop; the difference shows that this thread is not in front.
    ASSERT_NE(GetActiveWindow(), GetForegroundWindow());
    SendMessageW(window->window(), WM_USER + 5, WPARAM(window->window()), 0);
    EXPECT_EQ(other.window(), GetForegroundWindow());

    // ...and the focus catcher takes the focus.
    EXPECT_EQ(0, SendMessageW(window->window(), WM_SETFOCUS, 0, 0));
    // Unchanged, so the second focus message did not reach the content.
    EXPECT_EQ(1, recorder.focused);
    HWND catcher = GetFocus();
    ASSERT_NE(nullptr, catcher);
    char16_t name[64];
    GetClassNameW(catcher, name, 64);
    EXPECT_EQ(std::u16string(u"vus-DesktopWindow-FocusCatcher"), std::u16string(name));
    EXPECT_FALSE(IsWindowVisible(catcher));
}

TEST_F(DesktopWindowTest, PerformanceHooksBracketEveryMessage)
{
    // Static because the hooks are plain function pointers: their lambdas cannot capture locals.
    static int s_pre  = 0;
    static int s_post = 0;
    static UINT s_last = 0;
    s_pre = s_post = 0;
    vibu::PerfTools::PreHandleWndProc  = [](const MSG *m) { ++s_pre; s_last = m->message; };
    vibu::PerfTools::PostHandleWndProc = [](const MSG *) { ++s_post; };
    Recorder recorder;
    auto     window = make(&recorder);
    // Creating the window already went through the hooks, so the counters are zeroed again right
    // before the one message that is measured.
    s_pre = s_post = 0;
    SendMessageW(window->window(), WM_USER + 9, 0, 0);
    EXPECT_EQ(1, s_pre);
    EXPECT_EQ(1, s_post);
    EXPECT_EQ(UINT(WM_USER + 9), s_last);
    // The hooks are shared by the whole program and are cleared while the window still exists, so
    // its destruction runs without them.
    vibu::PerfTools::PreHandleWndProc  = nullptr;
    vibu::PerfTools::PostHandleWndProc = nullptr;
}

}  // close unnamed namespace
}  // close namespace vusm_desktopwindow_test
