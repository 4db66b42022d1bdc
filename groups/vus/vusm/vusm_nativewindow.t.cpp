/*
 * Tests the native window by sending it real window messages and comparing what its delegate hears
 * as text. A recording delegate turns each event into a line, and its hooks let a test draw during
 * a paint or delete the window object during the destruction notice. The other tests count
 * position changes, read back pixels, and inject mouse input over two stacked windows. Much of
 * this relies on SendMessageW, UpdateWindow and DestroyWindow finishing their work before they
 * return, so the checks can follow directly.
 */
#include <vusm_nativewindow.h>

#include <vibu_perftools.h>

#include <kemd_datum.h>

#include <wingdi_dc.h>
#include <wingdi_surface.h>

#include <winuser_defproc.h>
#include <winuser_focus.h>
#include <winuser_inject.h>
#include <winuser_layered.h>
#include <winuser_message.h>
#include <winuser_paint.h>
#include <winuser_position.h>
#include <winuser_window.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

// The whole file, tests too, in a namespace of its own: the test files
// of this package are compiled in batches (UNITY_TESTS), and its
// file-local names must not meet another file's.
namespace vusm_nativewindow_test {
namespace {

using vusm::NativeWindow;

// Writes a value as text, calling itself for map entries. Doubles get a "d" in front, so the paint
// payload reads "d0" and cannot pass for the integer 0; types not handled here read "?".
void describe(std::ostream &out, const kemd::Datum &value)
{
    switch (value.type()) {
      case kemd::Datum::e_INTEGER: out << value.theInteger(); break;
      case kemd::Datum::e_DOUBLE: out << "d" << value.theDouble(); break;
      case kemd::Datum::e_MAP: {
        out << "{";
        const char *separator = "";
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

// Keeps events as text, not as payloads, because a payload is valid only during the call. It must
// outlive the window that reports to it, so the tests declare it first.
struct Recorder : NativeWindow::Delegate {
    std::vector<std::string> events;
    int                      destroyed = 0;
    std::function<void()>    onPaint;
    std::function<void()>    whenDestroyed;

    void onEvent(bool *, std::string_view name, const kemd::Datum &payload) override
    {
        std::ostringstream line;
        line << name << " ";
        describe(line, payload);
        events.push_back(line.str());
        // The hook runs inside the event, while the window still has its paint DC, and after the
        // event is recorded.
        if (name == "paint" && onPaint) {
            onPaint();
        }
    }
    void onDestroyed() override
    {
        ++destroyed;
        // Runs after the count is raised, as the last step, so the hook may delete the window
        // object that is calling.
        if (whenDestroyed) {
            whenDestroyed();
        }
    }

    // Joins the events with "; " and empties the list, so each check sees only what came since the
    // last one. No events give an empty string.
    std::string take()
    {
        std::string all;
        for (const std::string &event : events) {
            all += (all.empty() ? "" : "; ") + event;
        }
        events.clear();
        return all;
    }
};

// Packs two coordinates as a mouse message does. WORD cuts each to 16 bits, so a negative low half
// does not spill into the high one: pair(12, -3) is 0xFFFD000C.
LPARAM pair(int low, int high)
{
    return LPARAM(std::uint32_t(WORD(low)) | std::uint32_t(WORD(high)) << 16);
}

// Counts the position changes reaching the window's own procedure.
int g_positionChanges = 0;

// SetWindowPos sends WM_WINDOWPOSCHANGING unless told not to, so the count shows how often the
// window was really shown or hidden, including calls that change nothing visible.
LRESULT tail(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_WINDOWPOSCHANGING) {
        ++g_positionChanges;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

TEST(NativeWindowTest, ALayeredHiddenPopupWhoseMessagesBecomeEvents)
{
    Recorder     recorder;
    NativeWindow native(&recorder);
    HWND         hwnd = native.window();
    ASSERT_NE(nullptr, hwnd);
    // The class name has 16 characters, so it fits with its terminator and is not cut short.
    char16_t name[32];
    GetClassNameW(hwnd, name, 32);
    EXPECT_EQ(std::u16string(u"vus-NativeWindow"), std::u16string(name));
    EXPECT_TRUE(GetWindowLongW(hwnd, GWL_EXSTYLE) & LONG(WS_EX_LAYERED));
    EXPECT_TRUE(GetWindowLongW(hwnd, GWL_STYLE) & LONG(WS_POPUP));
    EXPECT_FALSE(IsWindowVisible(hwnd));
    EXPECT_TRUE(native.tangible());
    EXPECT_EQ(1.0, native.alpha());

    struct {
        int         line;
        UINT        message;
        WPARAM      wParam;
        LPARAM      lParam;
        const char *events;
    } cases[] = {
        {__LINE__, WM_KEYDOWN, 0x41, 0, "keydown {keycode: 65}"},
        {__LINE__, WM_KEYUP, 0x0D, 0, "keyup {keycode: 13}"},
        {__LINE__, WM_MOUSEMOVE, 0, pair(12, -3), "mousemove {x: 12, y: -3}"},
        {__LINE__, WM_LBUTTONDOWN, MK_LBUTTON, pair(1, 2), "mousedown {x: 1, y: 2}"},
        {__LINE__, WM_LBUTTONUP, 0, pair(-1, 70), "mouseup {x: -1, y: 70}"},
        {__LINE__, WM_RBUTTONDOWN, MK_RBUTTON, pair(1, 2), ""},
        {__LINE__, WM_RBUTTONUP, 0, pair(1, 2), ""},
        {__LINE__, WM_MOUSEWHEEL, 120 << 16, pair(1, 2), ""},
        {__LINE__, WM_CHAR, 'a', 0, ""},
    };
    // Every case sends one message and empties the recorder. Key codes arrive in decimal (0x41 is
    // 65, 0x0D is 13), negative coordinates keep their sign, and the right button, the wheel and
    // WM_CHAR give no event.
    for (const auto &c : cases) {
        SendMessageW(hwnd, c.message, c.wParam, c.lParam);
        EXPECT_EQ(c.events, recorder.take()) << "line " << c.line;
    }

    // Tangible: the default hit test; not tangible: transparent.
    RECT rect;
    GetWindowRect(hwnd, &rect);
    // WM_NCHITTEST carries screen coordinates, hence the window rectangle. The pop-up has no
    // border, so a point five pixels in lies in the client area.
    const LPARAM inside = pair(rect.left + 5, rect.top + 5);
    EXPECT_EQ(HTCLIENT, SendMessageW(hwnd, WM_NCHITTEST, 0, inside));
    native.setTangible(false);
    EXPECT_EQ(HTTRANSPARENT, SendMessageW(hwnd, WM_NCHITTEST, 0, inside));

    // The window is destroyed from outside the object, which must notice by itself: it tells the
    // delegate once and drops its handle.
    DestroyWindow(hwnd);
    EXPECT_EQ(1, recorder.destroyed);
    EXPECT_EQ(nullptr, native.window());
}

TEST(NativeWindowTest, TheOwnerMayDeleteTheObjectWhenTheWindowGoes)
{
    Recorder recorder;
    auto     native = std::make_unique<NativeWindow>(&recorder);
    HWND     hwnd   = native->window();
    // Deletes the object while its own message handler is still on the stack. This holds only as
    // long as the handler reads no member after onDestroyed.
    recorder.whenDestroyed = [&native] { native.reset(); };
    DestroyWindow(hwnd);
    EXPECT_EQ(nullptr, native);
    EXPECT_EQ(1, recorder.destroyed);

    auto second = std::make_unique<NativeWindow>(&recorder);
    hwnd        = second->window();
    // The other order: the destructor drops the delegate before it destroys the window, so the
    // count stays at 1 from the first half.
    second.reset();
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_EQ(1, recorder.destroyed);
}

TEST(NativeWindowTest, AClearedDelegateHearsNothingMore)
{
    Recorder     first;
    Recorder     second;
    NativeWindow native(&first);
    HWND         hwnd = native.window();
    EXPECT_EQ(&first, native.delegate());
    native.setDelegate(&second);
    SendMessageW(hwnd, WM_KEYDOWN, 0x41, 0);
    EXPECT_EQ("", first.take());
    EXPECT_EQ("keydown {keycode: 65}", second.take());
    // With no delegate, messages are still handled and their payloads still freed; the handle must
    // be cleared too, as the last check shows.
    native.setDelegate(nullptr);
    SendMessageW(hwnd, WM_KEYUP, 0x41, 0);
    DestroyWindow(hwnd);
    EXPECT_EQ("", second.take());
    EXPECT_EQ(0, second.destroyed);
    EXPECT_EQ(nullptr, native.window()) << "the window is gone all the same";
}

TEST(NativeWindowTest, DrawingHappensOnlyDuringPaint)
{
    Recorder     recorder;
    NativeWindow native(&recorder);
    HWND         hwnd = native.window();
    // Gives the window the same 20 by 10 size that the paint hook fills.
    MoveWindow(hwnd, 0, 0, 20, 10, TRUE);

    const RGBQUAD red   = {0, 0, 255, 0};    // blue, green, red
    const RGBQUAD green = {0, 255, 0, 0};
    // No paint is under way, so both calls return -1 and draw nothing.
    EXPECT_EQ(-1, native.fillRect(RECT{0, 0, 5, 5}, red));
    EXPECT_EQ(-1, native.outlineRect(RECT{0, 0, 5, 5}, 1, red));
    EXPECT_EQ(nullptr, native.paintDc());

    std::vector<bool> hadDc;
    recorder.onPaint = [&] {
        hadDc.push_back(native.paintDc() != nullptr);
        EXPECT_EQ(0, native.fillRect(RECT{0, 0, 20, 10}, red));
        EXPECT_EQ(0, native.outlineRect(RECT{10, 2, 16, 8}, 2, green));
    };
    native.setVisible(true);
    // Sends the pending WM_PAINT straight to the window without a message loop, so the event is
    // recorded when this returns.
    UpdateWindow(hwnd);
    EXPECT_EQ("paint d0", recorder.take());
    // One entry means one paint, and true means the DC was there during it.
    EXPECT_EQ(std::vector<bool>{true}, hadDc);
    EXPECT_EQ(nullptr, native.paintDc());

    using wingdi::SurfaceTestHook;
    // The frame of {10, 2, 16, 8} is expected to start at column 10, two pixels wide, and to end
    // at column 15. Columns 9 and 16 lie just outside and keep the red fill, as the right edge is
    // not part of the rectangle.
    EXPECT_EQ(RGB(255, 0, 0), SurfaceTestHook::windowPixel(hwnd, 0, 0));
    EXPECT_EQ(RGB(255, 0, 0), SurfaceTestHook::windowPixel(hwnd, 9, 5));
    EXPECT_EQ(RGB(0, 255, 0), SurfaceTestHook::windowPixel(hwnd, 10, 2));
    EXPECT_EQ(RGB(0, 255, 0), SurfaceTestHook::windowPixel(hwnd, 11, 5));
    EXPECT_EQ(RGB(0, 255, 0), SurfaceTestHook::windowPixel(hwnd, 15, 7));
    // The inside takes the DC's brush (the stock white one), untouched by
    // the frame.
    EXPECT_EQ(RGB(255, 255, 255), SurfaceTestHook::windowPixel(hwnd, 13, 5));
    EXPECT_EQ(RGB(255, 0, 0), SurfaceTestHook::windowPixel(hwnd, 16, 5));
}

TEST(NativeWindowTest, ShowingAndHidingNeverActivateAndAreNotRepeated)
{
    Recorder     recorder;
    NativeWindow native(&recorder);
    HWND         hwnd = native.window();
    SetWindowLongPtrW(hwnd, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(&tail));
    // Taken before the first show, to compare with after showing and after hiding.
    const HWND active = GetActiveWindow();

    g_positionChanges = 0;
    native.setVisible(true);
    native.setVisible(true);
    // The second request finds the window already shown and makes no SetWindowPos call.
    EXPECT_EQ(1, g_positionChanges);
    EXPECT_TRUE(IsWindowVisible(hwnd));
    EXPECT_TRUE(native.shown());
    EXPECT_EQ(active, GetActiveWindow());
    EXPECT_FALSE(GetWindowLongW(hwnd, GWL_EXSTYLE) & LONG(WS_EX_TOPMOST));

    // Topmost while requested: shown again in the topmost band.
    native.setTopmost(true);
    EXPECT_EQ(2, g_positionChanges);
    EXPECT_TRUE(GetWindowLongW(hwnd, GWL_EXSTYLE) & LONG(WS_EX_TOPMOST));
    native.setTopmost(false);
    EXPECT_FALSE(GetWindowLongW(hwnd, GWL_EXSTYLE) & LONG(WS_EX_TOPMOST));

    native.setVisible(false);
    native.setVisible(false);
    // One show, two band changes and one hide make 4; the repeated show and the repeated hide add
    // nothing.
    EXPECT_EQ(4, g_positionChanges);
    EXPECT_FALSE(IsWindowVisible(hwnd));
    EXPECT_FALSE(native.shown());
    EXPECT_EQ(active, GetActiveWindow());

    // Not requested and not shown: the band is only recorded.
    native.setTopmost(true);
    EXPECT_EQ(4, g_positionChanges);
    EXPECT_TRUE(native.topmost());
    // The band recorded while hidden takes effect with this show.
    native.setVisible(true);
    EXPECT_TRUE(GetWindowLongW(hwnd, GWL_EXSTYLE) & LONG(WS_EX_TOPMOST));
}

LRESULT clickSink(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

TEST(NativeWindowTest, AWindowThatIsNotTangibleLetsClicksThrough)
{
    WNDCLASSW wc     = {};
    wc.lpfnWndProc   = &clickSink;
    wc.lpszClassName = u"NativeWindowTestBelow";
    RegisterClassW(&wc);
    HWND below = CreateWindowExW(0, u"NativeWindowTestBelow", u"", WS_POPUP | WS_VISIBLE, 0, 0,
                                 300, 300, nullptr, nullptr, nullptr, nullptr);

    Recorder     recorder;
    NativeWindow native(&recorder);
    // With its corner at (10, 10), the screen point (50, 40) used below is the client point (40,
    // 30).
    MoveWindow(native.window(), 10, 10, 100, 100, TRUE);
    // Set before showing, so the first show already puts the window above the one below.
    native.setTopmost(true);
    native.setVisible(true);

    EXPECT_EQ(native.window(), winuser::InjectTestHook::mouse(WM_MOUSEMOVE, POINT{50, 40}));
    MSG msg;
    // The high word tells which kinds of message are in the queue now. The loop stops when none is
    // left, because GetMessageW would then block.
    while (GetQueueStatus(QS_MOUSEMOVE | QS_MOUSEBUTTON | QS_PAINT) >> 16) {
        GetMessageW(&msg, nullptr, 0, 0);
        DispatchMessageW(&msg);
    }
    // Searched for, not compared whole, because the loop also dispatches paints and those are
    // recorded too.
    EXPECT_NE(std::string::npos, recorder.take().find("mousemove {x: 40, y: 30}"));

    native.setTangible(false);
    // HTTRANSPARENT passes the hit test on to the next window of the same thread under the point.
    EXPECT_EQ(below, winuser::InjectTestHook::mouse(WM_LBUTTONDOWN, POINT{50, 40}, MK_LBUTTON));
    while (GetQueueStatus(QS_MOUSEMOVE | QS_MOUSEBUTTON | QS_PAINT) >> 16) {
        GetMessageW(&msg, nullptr, 0, 0);
        DispatchMessageW(&msg);
    }
    EXPECT_EQ(std::string::npos, recorder.take().find("mouse"));
    DestroyWindow(below);
}

TEST(NativeWindowTest, PerformanceHooksBracketEveryMessage)
{
    // Static, so the lambdas can reach the counters without a capture; only a lambda without
    // captures converts to a plain function pointer.
    static int s_pre  = 0;
    static int s_post = 0;
    Recorder     recorder;
    NativeWindow native(&recorder);
    vibu::PerfTools::PreHandleWndProc  = [](const MSG *) { ++s_pre; };
    vibu::PerfTools::PostHandleWndProc = [](const MSG *) { ++s_post; };
    SendMessageW(native.window(), WM_KEYDOWN, 0x41, 0);
    // The hooks are global: cleared here, they do not count the messages of the window's
    // destruction or stay on for later tests.
    vibu::PerfTools::PreHandleWndProc  = nullptr;
    vibu::PerfTools::PostHandleWndProc = nullptr;
    EXPECT_EQ(1, s_pre);
    EXPECT_EQ(1, s_post);
}

}  // close unnamed namespace
}  // close namespace vusm_nativewindow_test
