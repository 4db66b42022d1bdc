/*
 * Drives a `HwndHost` on a window of its own and watches what reaches the web view behind it. The
 * view comes from the toolkit library kvovyt.dll and records the calls made on it as text lines. A
 * test sends a window message or calls a host method, then compares the lines that `take()`
 * returns, which also empties the record for the next step. The fixture connects window, host and
 * view and sets the clock by hand, so paint pacing does not depend on real time. Teardown order
 * matters: window, view, host, then the library that holds the view's code.
 */
#include <kithelp_hwndhost.h>

#include <kvovyt_control.h>

#include <wingdi_dc.h>
#include <wingdi_print.h>

#include <winuser_defproc.h>
#include <winuser_focus.h>
#include <winuser_inject.h>
#include <winuser_input.h>
#include <winuser_message.h>
#include <winuser_position.h>
#include <winuser_window.h>

#include <winbase_clock.h>
#include <winbase_module.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Adds no behaviour of its own, so whatever a test sees beyond default processing comes from the
// host's subclass.
LRESULT plainProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcW(window, message, wParam, lParam);
}

// The position and size are part of the tests' arithmetic: the corner at 50, 50 and the 400 by 300
// size give a right edge of 450, and a screen point of 70, 80 becomes 20, 30 in the client area.
HWND makeWindow(DWORD style = WS_VISIBLE)
{
    // A class name can be registered only once per module, so the static runs the lambda on the
    // first call and later windows reuse its result.
    static const bool registered = [] {
        WNDCLASSW wc     = {};
        wc.lpfnWndProc   = &plainProc;
        wc.lpszClassName = u"kithelp-host-test";
        return RegisterClassW(&wc) != 0;
    }();
    EXPECT_TRUE(registered);
    return CreateWindowExW(0, u"kithelp-host-test", u"", style, 50, 50, 400, 300, nullptr,
                           nullptr, nullptr, nullptr);
}

// Builds the text the recorder writes for a message: `WM_MOUSEMOVE` is 512, so a mouse move gives
// "IViewInput::mouseEvent 512". Key events carry one more number, the modifiers, which the callers
// append.
std::string line(const std::string &what, UINT message)
{
    return what + " " + std::to_string(message);
}

// A stand-in view made for a host, with its recorder.
class StandInView {
  public:
    // Makes the view for `host` but does not hand it over: the host sends nothing to it until the
    // test passes `input()` to `setWebView`.
    StandInView(HMODULE toolkit, kitcom::IHost *host)
    {
        auto create = reinterpret_cast<kitcom::CreateHostedWebViewFn>(
            GetProcAddress(toolkit, kitcom::k_CREATE_HOSTED_WEB_VIEW));
        create(host, nullptr, &d_view);
        // This is a second reference to the view, beside the one in `d_view`, and the destructor
        // gives back both.
        d_view->QueryInterface(kitcom::IID_IViewInput, reinterpret_cast<void **>(&d_input));
        d_control = kvovyt::ControlUtil::control(d_view);
    }
    // `d_control` is not released here, so it counts as borrowed and is good only while this
    // object lives. The library must still be loaded when this runs.
    ~StandInView()
    {
        d_input->Release();
        d_view->Release();
    }
    kitcom::IViewInput      *input() const { return d_input; }
    kvovyt::IStandInControl *control() const { return d_control; }

    // The calls recorded since the last one, which it forgets.
    std::vector<std::string> take()
    {
        // The copy has to come before the clearing, or the caller would get an empty list.
        std::vector<std::string> calls = kvovyt::ControlUtil::calls(d_control);
        d_control->clearCalls();
        return calls;
    }

  private:
    kitcom::IHostedWebView  *d_view    = nullptr;
    kitcom::IViewInput      *d_input   = nullptr;
    kvovyt::IStandInControl *d_control = nullptr;
};

// After `SetUp` a test has a visible window, a host with a connected view, an empty record and a
// clock that stands at 1000 ms until the test moves it.
class HwndHostTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // Set before the host exists, so that each time the host reads already belongs to the
        // test.
        winbase::TickClock::setManual(1000);
        d_toolkit = LoadLibraryA("kvovyt.dll");
        ASSERT_NE(nullptr, d_toolkit);
        d_window = makeWindow();
        ASSERT_NE(nullptr, d_window);
        d_host = new kithelp::HwndHost(d_window);
        // The count starts at 0, so without this reference a matching `AddRef` and `Release`
        // elsewhere would delete the host. It also keeps the host alive once its window is
        // destroyed, which the destroy test needs.
        d_host->AddRef();
        d_view = std::make_unique<StandInView>(d_toolkit, d_host);
        ASSERT_EQ(S_OK, d_host->setWebView(d_view->input()));
        // Drops the calls made while connecting, so that a test's first list holds only its own.
        d_view->take();
    }
    void TearDown() override
    {
        // Some tests destroy the window themselves. When it still exists it goes first, while host
        // and view are both alive to take the destroy message.
        if (IsWindow(d_window)) {
            DestroyWindow(d_window);
        }
        // The view's code lives in the toolkit library, so the view must be gone before
        // `FreeLibrary`.
        d_view.reset();
        d_host->Release();
        FreeLibrary(d_toolkit);
        winbase::TickClock::useSystem();
    }

    // `SendMessageW` returns only after the window procedure has run, so the list is complete. The
    // message's result is dropped; tests that check it call `SendMessageW` directly. Sent messages
    // also bypass the input queue and leave the key state alone, hence `takeKeys`.
    std::vector<std::string> send(UINT message, WPARAM wParam = 0, LPARAM lParam = 0)
    {
        SendMessageW(d_window, message, wParam, lParam);
        return d_view->take();
    }

    // Injects key presses and releases into the focused window and lets
    // the thread take them, so that its key state (GetKeyState) follows.
    void takeKeys(std::vector<std::pair<UINT, WPARAM>> keys)
    {
        // Injected keys go to the window with the focus. The calls this causes in the view are
        // dropped at the end, together with those of the keys.
        SetFocus(d_window);
        for (const auto &[message, key] : keys) {
            // A failed assertion leaves only this helper; the calling test goes on.
            ASSERT_EQ(d_window, winuser::InjectTestHook::key(key, message == WM_KEYDOWN));
        }
        // Takes one message for each injected key. The thread's key state changes when it takes a
        // key message from the queue, not when the key is injected.
        for (std::size_t i = 0; i < keys.size(); ++i) {
            MSG msg;
            GetMessageW(&msg, nullptr, 0, 0);
            DispatchMessageW(&msg);
        }
        d_view->take();
    }

    HMODULE                      d_toolkit = nullptr;
    HWND                         d_window  = nullptr;
    kithelp::HwndHost           *d_host    = nullptr;
    std::unique_ptr<StandInView> d_view;
};

// Each list is compared whole, so an extra or misplaced call fails as much as a missing one.
// Input, focus and size messages are followed by a tick, while erasing, painting and printing the
// client area are not.
TEST_F(HwndHostTest, WindowMessagesReachTheViewAndTick)
{
    RECT client;
    GetClientRect(d_window, &client);
    const std::string tick = "IViewInput::tick";
    struct Case {
        UINT                     message;
        std::vector<std::string> expected;
    };
    // The order of rows counts, since focus carries over: the first `WM_INPUTLANGCHANGE` only
    // ticks, the one after `WM_SETFOCUS` also reaches the view. The `WM_SIZE` row expects the real
    // client size although `send` passes an `lParam` of 0, so the size must come from the window.
    // The " 0" after key messages means no modifiers.
    const Case cases[] = {
        {WM_KEYDOWN, {line("IViewInput::keyEvent", WM_KEYDOWN) + " 0", tick}},
        {WM_CHAR, {line("IViewInput::keyEvent", WM_CHAR) + " 0", tick}},
        {WM_SYSDEADCHAR, {line("IViewInput::keyEvent", WM_SYSDEADCHAR) + " 0", tick}},
        {WM_UNICHAR, {line("IViewInput::keyEvent", WM_UNICHAR) + " 0", tick}},
        {WM_MOUSEMOVE, {line("IViewInput::mouseEvent", WM_MOUSEMOVE), tick}},
        {WM_LBUTTONDOWN, {line("IViewInput::mouseEvent", WM_LBUTTONDOWN), tick}},
        {WM_MBUTTONDBLCLK, {line("IViewInput::mouseEvent", WM_MBUTTONDBLCLK), tick}},
        {WM_MOUSELEAVE, {line("IViewInput::mouseEvent", WM_MOUSELEAVE), tick}},
        {WM_MOUSEWHEEL, {line("IViewInput::mouseWheelEvent", WM_MOUSEWHEEL), tick}},
        {WM_MOUSEHWHEEL, {line("IViewInput::mouseWheelEvent", WM_MOUSEHWHEEL), tick}},
        {WM_IME_COMPOSITION, {line("IViewInput::imeEvent", WM_IME_COMPOSITION), tick}},
        {WM_IME_SETCONTEXT, {line("IViewInput::imeEvent", WM_IME_SETCONTEXT), tick}},
        {WM_INPUTLANGCHANGE, {tick}},  // not focused
        {WM_SETFOCUS, {"IViewInput::setFocus", tick}},
        {WM_INPUTLANGCHANGE, {line("IViewInput::imeEvent", WM_INPUTLANGCHANGE), tick}},
        {WM_KILLFOCUS, {"IViewInput::killFocus", tick}},
        {WM_TIMER, {tick}},
        {WM_ERASEBKGND, {}},
        {WM_SIZE,
         {"IViewInput::resize " + std::to_string(client.right) + " " + std::to_string(client.bottom),
          tick}},
        {WM_PAINT, {"IViewWindowPainter::paintWindow"}},
        {WM_PRINTCLIENT,
         {"IViewClientPainter::paintClient 0 0 0 0 " + std::to_string(client.right) + " "
          + std::to_string(client.bottom)}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.expected, send(c.message)) << "message " << c.message;
    }
    EXPECT_EQ(0, SendMessageW(d_window, WM_SETCURSOR, 0, 0));
    // The fixture's host has no flags set; the pop-up test shows the other answer, with
    // `e_NO_ACTIVATE`.
    EXPECT_EQ(MA_ACTIVATE, SendMessageW(d_window, WM_MOUSEACTIVATE, 0, 0)) << "activation allowed";
}

TEST_F(HwndHostTest, KeysCarryTheModifiersOfTheKeyState)
{
    // Pressing and releasing CAPS LOCK leaves it switched on with the key up, while SHIFT stays
    // down: 0x200 + 0x1 = 513.
    takeKeys({{WM_KEYDOWN, VK_CAPITAL}, {WM_KEYUP, VK_CAPITAL}, {WM_KEYDOWN, VK_SHIFT}});
    EXPECT_EQ(line("IViewInput::keyEvent", WM_KEYDOWN) + " 513", send(WM_KEYDOWN, 'A').at(0))
        << "CAPS LOCK on with SHIFT held: 0x201";

    // SHIFT goes up, but CAPS LOCK is still on from the step before. With NUM LOCK switched on and
    // CONTROL and ALT held the sum is 0x400 + 0x200 + 0x6 = 1542.
    takeKeys({{WM_KEYUP, VK_SHIFT}, {WM_KEYDOWN, VK_CONTROL}, {WM_KEYDOWN, VK_MENU},
              {WM_KEYDOWN, VK_NUMLOCK}, {WM_KEYUP, VK_NUMLOCK}});
    EXPECT_EQ(line("IViewInput::keyEvent", WM_KEYDOWN) + " 1542", send(WM_KEYDOWN, 'A').at(0))
        << "CONTROL, ALT, CAPS LOCK and NUM LOCK: 0x606";

    // Back to no keys down and nothing toggled.
    takeKeys({{WM_KEYUP, VK_CONTROL}, {WM_KEYUP, VK_MENU}, {WM_KEYDOWN, VK_CAPITAL},
              {WM_KEYUP, VK_CAPITAL}, {WM_KEYDOWN, VK_NUMLOCK}, {WM_KEYUP, VK_NUMLOCK}});
    EXPECT_EQ(line("IViewInput::keyEvent", WM_KEYDOWN) + " 0", send(WM_KEYDOWN, 'A').at(0));
    // The key state is not part of the fixture, so it is reset here for the tests that follow.
    winuser::InputTestHook::reset();
}

// A request only marks the paint as due; a later timer tick carries it out. The clock runs 1000
// (request), 1010 (second request), 1016 (16 ms, short of 16.67) and 1017 (paint). Had the second
// request restarted the wait, nothing would be painted before 1027.
TEST_F(HwndHostTest, RepaintRequestsArePacedToOnePaintPerSixtiethOfASecond)
{
    const std::vector<std::string> tickOnly  = {"IViewInput::tick"};
    // The view is ticked before it is painted.
    const std::vector<std::string> tickPaint = {"IViewInput::tick", "IViewWindowPainter::paintWindow"};

    EXPECT_EQ(S_OK, d_host->requestRepaint(0));
    EXPECT_EQ(tickOnly, send(WM_TIMER));
    winbase::TickClock::advance(10);
    EXPECT_EQ(S_OK, d_host->requestRepaint(0)) << "within the interval: the first time holds";
    EXPECT_EQ(tickOnly, send(WM_TIMER));
    winbase::TickClock::advance(6);  // 16 ms: not yet 1/60 s
    EXPECT_EQ(tickOnly, send(WM_TIMER));
    winbase::TickClock::advance(1);
    EXPECT_EQ(tickPaint, send(WM_TIMER)) << "one paint for both requests";
    winbase::TickClock::advance(100);
    // The paint used up the request, so time alone does not bring another.
    EXPECT_EQ(tickOnly, send(WM_TIMER)) << "nothing pending";

    // A request at clock value 0 still counts.
    winbase::TickClock::setManual(0);
    // Zero is a valid request time, so it cannot stand for "no request"; the host keeps a separate
    // pending flag. Treating 0 as none would lose this paint.
    EXPECT_EQ(S_OK, d_host->requestRepaint(0));
    EXPECT_TRUE(d_host->repaintPending());
    winbase::TickClock::advance(17);
    EXPECT_EQ(tickPaint, send(WM_TIMER));
}

// `hide` both hides the window and sets the `e_HIDDEN` bit. While the bit is set `show` still
// answers S_OK but leaves the window hidden, so a caller cannot tell from the result.
TEST_F(HwndHostTest, HiddenStaysHiddenUntilTheToolkitClearsTheBit)
{
    ASSERT_TRUE(IsWindowVisible(d_window));
    EXPECT_EQ(S_OK, d_host->hide());
    EXPECT_FALSE(IsWindowVisible(d_window));
    EXPECT_EQ(kithelp::HwndHost::e_HIDDEN, d_host->popupFlags());
    EXPECT_EQ(S_OK, d_host->show());
    EXPECT_FALSE(IsWindowVisible(d_window)) << "the hidden bit holds it";

    kitcom::IPopupProps *props = nullptr;
    ASSERT_EQ(S_OK, d_host->QueryInterface(kitcom::IID_IPopupProps, reinterpret_cast<void **>(&props)));
    // Starts at a value the host would not report, so the 1 below must have been written by the
    // call.
    int flags = -1;
    EXPECT_EQ(S_OK, props->flags(&flags));
    EXPECT_EQ(1, flags);
    EXPECT_EQ(E_POINTER, props->flags(nullptr));
    // Clears the bit; it takes another `show` to bring the window back.
    EXPECT_EQ(S_OK, props->setFlags(0));
    props->Release();
    EXPECT_EQ(S_OK, d_host->show());
    EXPECT_TRUE(IsWindowVisible(d_window));
}

TEST_F(HwndHostTest, GeometryAndScreenOperations)
{
    RECT rect;
    EXPECT_EQ(E_POINTER, d_host->windowRect(nullptr));
    EXPECT_EQ(E_POINTER, d_host->rootWindowRect(nullptr));
    EXPECT_EQ(S_OK, d_host->windowRect(&rect));
    EXPECT_EQ(50, rect.left);
    EXPECT_EQ(450, rect.right);

    EXPECT_EQ(E_POINTER, d_host->setWindowRect(nullptr));
    // The rectangle gives edges, not a size: 210 - 10 by 170 - 20 makes the 200 by 150 that the
    // view is told.
    const RECT moved = {10, 20, 210, 170};
    EXPECT_EQ(S_OK, d_host->setWindowRect(&moved));
    GetWindowRect(d_window, &rect);
    EXPECT_EQ(10, rect.left);
    EXPECT_EQ(20, rect.top);
    EXPECT_EQ(210, rect.right);
    EXPECT_EQ(170, rect.bottom);
    const std::vector<std::string> moves = d_view->take();
    // Searched for rather than compared as a whole list, because moving the window may cause other
    // calls too.
    EXPECT_NE(moves.end(), std::find(moves.begin(), moves.end(), "IViewInput::resize 200 150"));

    int  bits = 0, colour = 0;
    bool mono = true;
    RECT monitor, work;
    // One null pointer among the five is enough to refuse the call.
    EXPECT_EQ(E_POINTER, d_host->screenInfo(&bits, &colour, &mono, &monitor, nullptr));
    EXPECT_EQ(S_OK, d_host->screenInfo(&bits, &colour, &mono, &monitor, &work));
    EXPECT_EQ(32, bits);
    EXPECT_EQ(10, colour);
    EXPECT_FALSE(mono);
    EXPECT_EQ(1920, monitor.right);
    EXPECT_EQ(1080, monitor.bottom);
    EXPECT_EQ(1040, work.bottom);

    int x = 0, y = 0;
    EXPECT_EQ(E_POINTER, d_host->cursorPosition(&x, nullptr));
    EXPECT_EQ(S_OK, d_host->cursorPosition(&x, &y));
    POINT cursor;
    GetCursorPos(&cursor);
    // The window's left edge is at 10 since the move above, and its client area starts there.
    EXPECT_EQ(cursor.x - 10, x) << "client coordinates";

    HWND window = nullptr;
    EXPECT_EQ(E_POINTER, d_host->window(nullptr));
    EXPECT_EQ(S_OK, d_host->window(&window));
    EXPECT_EQ(d_window, window);

    EXPECT_EQ(S_OK, d_host->setInactive(true));
    // The host turns the meaning round: inactive true reaches the view as active 0.
    EXPECT_EQ(std::vector<std::string>{"IViewInput::setActive 0 0"}, d_view->take());
    // These three are refused outright, while `setCursor` and `beep` below report success.
    EXPECT_EQ(E_NOTIMPL, d_host->startDrag());
    EXPECT_EQ(E_NOTIMPL, d_host->endDrag());
    EXPECT_EQ(E_NOTIMPL, d_host->setToolTip(u"tip"));
    EXPECT_EQ(S_OK, d_host->setCursor(1, 2));
    EXPECT_EQ(S_OK, d_host->beep());
    EXPECT_EQ(E_INVALIDARG, d_host->setWebView(nullptr));

    EXPECT_EQ(S_OK, d_host->setCapture());
    EXPECT_EQ(d_window, GetCapture());
    EXPECT_EQ(S_OK, d_host->releaseCapture());
    EXPECT_EQ(nullptr, GetCapture());
    EXPECT_EQ(S_OK, d_host->setFocus());
    EXPECT_EQ(d_window, GetFocus());
}

// The fixture's reference keeps the host usable after its window has gone, so each operation can
// be called on the empty host. The order in which the host checks its arguments shows here and is
// part of what callers see.
TEST_F(HwndHostTest, DestroyForgetsTheWindowAndEveryFacet)
{
    DestroyWindow(d_window);
    EXPECT_EQ(std::vector<std::string>{"IViewInput::destroy"}, d_view->take());
    EXPECT_TRUE(d_host->destroyed());
    // Starts as the old handle to show that the host overwrites it with null. Asking for the
    // window still succeeds, unlike the operations that need one.
    HWND window = d_window;
    EXPECT_EQ(S_OK, d_host->window(&window));
    EXPECT_EQ(nullptr, window);

    RECT rect;
    int  bits;
    bool mono;
    // The same null pointer gave E_POINTER while the window existed; now the missing window is
    // found first. `setWindowRect` below checks in the opposite order.
    EXPECT_EQ(E_FAIL, d_host->windowRect(nullptr)) << "no window comes first";
    EXPECT_EQ(E_FAIL, d_host->rootWindowRect(&rect));
    EXPECT_EQ(E_POINTER, d_host->setWindowRect(nullptr)) << "a null rectangle comes first";
    EXPECT_EQ(E_FAIL, d_host->setWindowRect(&rect));
    EXPECT_EQ(E_FAIL, d_host->screenInfo(&bits, nullptr, &mono, nullptr, nullptr));
    EXPECT_EQ(E_FAIL, d_host->show());
    EXPECT_EQ(E_FAIL, d_host->hide());
    EXPECT_EQ(E_FAIL, d_host->requestRepaint(0));
    EXPECT_EQ(E_FAIL, d_host->print(0)) << "no printer facet any more";
    // Focus and activation report success and do nothing, as the empty record below confirms.
    EXPECT_EQ(S_OK, d_host->setFocus());
    EXPECT_EQ(S_OK, d_host->setInactive(false));
    EXPECT_TRUE(d_view->take().empty()) << "no view any more";
    // The count must be exactly 2, so the host has kept no reference to itself for the window or
    // the drop target.
    EXPECT_EQ(1, d_host->refCount() - 1) << "the test's and the view's references remain";
}

TEST_F(HwndHostTest, QueryInterfaceAnswersItsOwnInterfaces)
{
    // Filled with a non-null value so that a null found later was put there by the host.
    void *out = &out;
    EXPECT_EQ(E_POINTER, d_host->QueryInterface(kitcom::IID_IHost, nullptr));
    EXPECT_EQ(S_OK, d_host->QueryInterface(IID_IUnknown, &out));
    void *host = nullptr;
    EXPECT_EQ(S_OK, d_host->QueryInterface(kitcom::IID_IHost, &host));
    // The host inherits `IUnknown` through several bases, each at its own address. COM callers
    // compare `IUnknown` pointers to tell objects apart, so the query must give the same one each
    // time.
    EXPECT_EQ(out, host) << "one identity";
    // Each successful query adds a reference; one left over would keep the host from being deleted
    // in `TearDown`.
    static_cast<IUnknown *>(out)->Release();
    static_cast<IUnknown *>(host)->Release();
    for (const IID *iid : {&kitcom::IID_IPopupProps, &kitcom::IID_IPrinterHost}) {
        EXPECT_EQ(S_OK, d_host->QueryInterface(*iid, &out));
        static_cast<IUnknown *>(out)->Release();
    }
    // The host derives from both spell-check interfaces but denies them while it holds no such
    // host, and it does not pass off the view's input facet as its own.
    for (const IID *iid : {&kitcom::IID_ISpellCheckClientHost,
                           &kitcom::IID_ISpellCheckClientHost_deprecated, &kitcom::IID_IViewInput}) {
        out = &out;
        EXPECT_EQ(E_NOINTERFACE, d_host->QueryInterface(*iid, &out));
        EXPECT_EQ(nullptr, out);
    }
}

// A spell-check client host that counts the connections it is given.
class FakeSpellHost : public kitcom::ISpellCheckClientHost {
  public:
    HRESULT QueryInterface(REFIID, void **out) override
    {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The counts are only numbers to check: the object lives on the test's stack, so reaching 0
    // deletes nothing.
    ULONG   AddRef() override { return ULONG(++d_count); }
    ULONG   Release() override { return ULONG(--d_count); }
    HRESULT connectClient(kitcom::ISpellCheckClient *client) override
    {
        // Uses `client` unchecked, so connections must come from a real client, as they do through
        // the view's control.
        client->setSpellChecker(nullptr);
        ++d_connects;
        return S_OK;
    }
    // S_FALSE differs from the usual S_OK, so the test can see that the host returns this answer
    // and not one of its own.
    HRESULT disconnectClient(kitcom::ISpellCheckClient *) override { return S_FALSE; }

    int d_count    = 0;
    int d_connects = 0;
};

// The view looks for the spell-check host through the window host, so its result follows what is
// held at that moment: refused, connected, then refused again.
TEST_F(HwndHostTest, SpellCheckClientHostIsAnsweredOnlyWhileHeld)
{
    EXPECT_EQ(E_NOINTERFACE, d_view->control()->connectSpellCheck());
    // `connectClient` has two overloads, and a bare `nullptr` would fit both; the cast picks the
    // one meant.
    EXPECT_EQ(E_FAIL, d_host->connectClient(static_cast<kitcom::ISpellCheckClient *>(nullptr)));

    FakeSpellHost spellHost;
    d_host->setSpellCheckClientHost(&spellHost);
    EXPECT_EQ(1, spellHost.d_count);
    EXPECT_EQ(S_OK, d_view->control()->connectSpellCheck());
    EXPECT_EQ(1, spellHost.d_connects);
    EXPECT_EQ(S_FALSE, d_host->disconnectClient(static_cast<kitcom::ISpellCheckClient *>(nullptr)))
        << "passed on unchanged";

    // Replacing the held object with null releases it. This must happen before the test ends,
    // because `spellHost` leaves the stack before the fixture releases the host.
    d_host->setSpellCheckClientHost(nullptr);
    EXPECT_EQ(0, spellHost.d_count);
    EXPECT_EQ(E_NOINTERFACE, d_view->control()->connectSpellCheck());
    EXPECT_EQ(E_FAIL, d_host->connectClient(static_cast<IUnknown *>(nullptr))) << "deprecated";
}

TEST_F(HwndHostTest, PopupsAreToolWindowsOfTheirOwnClass)
{
    EXPECT_EQ(MA_ACTIVATE, SendMessageW(d_window, WM_MOUSEACTIVATE, 0, 0));
    // Gives another window the activation, so that the later check can show the pop-up did not
    // take it.
    SetActiveWindow(d_window);

    kitcom::IHost *popup  = nullptr;
    void          *second = &second;
    // Flags 6 are `e_TOPMOST` (2) plus `e_NO_ACTIVATE` (4). The caller owns the returned reference
    // and must release it.
    ASSERT_EQ(S_OK, d_host->createPopup(6, 0, 0, 0, "menu", 0, &popup, &second));
    EXPECT_EQ(nullptr, second);
    auto *popupHost = static_cast<kithelp::HwndHost *>(popup);
    EXPECT_EQ(6, popupHost->popupFlags());
    EXPECT_EQ("menu", popupHost->popupName());
    HWND window = nullptr;
    popup->window(&window);
    ASSERT_NE(nullptr, window);
    char name[64] = {};
    GetClassNameA(window, name, sizeof name);
    EXPECT_STREQ("kithelp::PopupClass", name);
    EXPECT_TRUE(GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
    EXPECT_TRUE(GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_TOPMOST) << "flag bit 1";
    // `WS_POPUP` is the highest bit, which makes the signed result of `GetWindowLongW` negative;
    // the cast compares both sides as unsigned.
    EXPECT_EQ(WS_POPUP, DWORD(GetWindowLongW(window, GWL_STYLE)) & WS_POPUP);

    void *out = &out;
    EXPECT_EQ(E_NOINTERFACE, popup->QueryInterface(kitcom::IID_ISpellCheckClientHost, &out));

    {
        // The inner scope ends the view, and with it the view's hold on the pop-up, before the
        // test gives up its own reference.
        StandInView view(d_toolkit, popup);
        popup->setWebView(view.input());
        view.take();
        // `e_NO_ACTIVATE` is set and a view is connected, so a click leaves the activation where
        // it is.
        EXPECT_EQ(MA_NOACTIVATE, SendMessageW(window, WM_MOUSEACTIVATE, 0, 0));
        EXPECT_EQ(S_OK, popup->show());
        EXPECT_TRUE(IsWindowVisible(window));
        EXPECT_NE(window, GetActiveWindow()) << "shown without activation";
        DestroyWindow(window);
        const std::vector<std::string> calls = view.take();
        ASSERT_FALSE(calls.empty());
        // Showing the window may record calls of its own, so only the last one is fixed: nothing
        // may reach the view after its destroy.
        EXPECT_EQ("IViewInput::destroy", calls.back());
    }
    popup->Release();

    // A null name is accepted, and without the `e_TOPMOST` bit the window is an ordinary tool
    // window.
    ASSERT_EQ(S_OK, d_host->createPopup(0, 0, 0, 0, nullptr, 0, &popup, &second));
    popup->window(&window);
    EXPECT_FALSE(GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_TOPMOST);
    DestroyWindow(window);
    popup->Release();
    EXPECT_EQ(E_POINTER, d_host->createPopup(0, 0, 0, 0, nullptr, 0, nullptr, &second));
}

// Drag points arrive in screen coordinates, and the view gets both forms: 70, 80 less the window
// corner 50, 50 gives 20, 30, followed by the original 70, 80.
TEST_F(HwndHostTest, DragAndDropGoToTheViewInClientCoordinates)
{
    kitwin::IDropTarget *target = d_host;
    // A move is offered but copy comes back, so the answer is the view's and not an echo of the
    // offer.
    EXPECT_EQ(DROPEFFECT_COPY, target->dragEnter(nullptr, 0, 70, 80, DROPEFFECT_MOVE));
    EXPECT_EQ(DROPEFFECT_COPY, target->dragOver(nullptr, 0, 71, 81, DROPEFFECT_MOVE));
    target->dragLeave(nullptr);
    EXPECT_EQ(DROPEFFECT_COPY, target->drop(nullptr, 0, 72, 82, DROPEFFECT_MOVE));
    EXPECT_EQ((std::vector<std::string>{"IViewInput::dragEnter 20 30 70 80",
                                        "IViewInput::dragOver 21 31 71 81", "IViewInput::dragLeave",
                                        "IViewInput::drop 22 32 72 82"}),
              d_view->take());

    HWND               other = makeWindow();
    kithelp::HwndHost *bare  = new kithelp::HwndHost(other);
    bare->AddRef();
    // With no view to ask, the host answers 0, no drop, although the source offers effect 1.
    EXPECT_EQ(0u, static_cast<kitwin::IDropTarget *>(bare)->dragEnter(nullptr, 0, 1, 2, 1))
        << "no view";
    EXPECT_EQ(MA_ACTIVATE, SendMessageW(other, WM_MOUSEACTIVATE, 0, 0)) << "no view: default";
    // The window goes first, while the host that subclasses it still exists; the release after it
    // gives up the test's only reference.
    DestroyWindow(other);
    bare->Release();
}

// Adds a spool directory of its own for each test, so the jobs found there are only that test's.
class HwndHostPrintTest : public HwndHostTest {
  protected:
    void SetUp() override
    {
        HwndHostTest::SetUp();
        wingdi::PrintTestHook::reset();
        // `mkdtemp` writes the chosen name over the X's, so this must be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/kithelp-spool-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        d_spool = pattern;
        wingdi::PrintTestHook::setSpoolDirectory(d_spool);
    }
    void TearDown() override
    {
        wingdi::PrintTestHook::reset();
        std::filesystem::remove_all(d_spool);
        HwndHostTest::TearDown();
    }
    // Answers the print dialog as a user who picks a printer of 4800 by 6400 dots at 600 dpi. The
    // answer holds for later prints too, until the hook is reset.
    void choosePrinter()
    {
        wingdi::PrintTestHook::Answer answer;
        answer.chosen = true;
        answer.width  = 4800;
        answer.height = 6400;
        answer.dpi    = 600;
        wingdi::PrintTestHook::setAnswer(answer);
    }
    // Directory order is not defined, so callers may rely only on a single job or on a property
    // shared by all of them.
    std::vector<std::string> jobs()
    {
        std::vector<std::string> texts;
        for (const auto &entry : std::filesystem::directory_iterator(d_spool)) {
            std::ifstream     file(entry.path());
            std::stringstream text;
            text << file.rdbuf();
            texts.push_back(text.str());
        }
        return texts;
    }

    std::string d_spool;
};

TEST_F(HwndHostPrintTest, PrintsEveryPageAndAnswersNotImplemented)
{
    // A starting count to compare with, rather than 0, since other device contexts may be alive.
    const int dcs = wingdi::DcTestHook::liveCount();
    // No answer has been set yet, so the dialog counts as cancelled and the view hears nothing.
    EXPECT_EQ(E_FAIL, d_host->print(3)) << "cancelled";
    EXPECT_EQ(PD_RETURNDC | PD_NOSELECTION | PD_HIDEPRINTTOFILE | PD_DISABLEPRINTTOFILE,
              wingdi::PrintTestHook::lastFlags());
    EXPECT_EQ(1, wingdi::PrintTestHook::lastCopies());
    EXPECT_EQ(nullptr, wingdi::PrintTestHook::lastOwner());
    EXPECT_TRUE(d_view->take().empty());

    choosePrinter();
    // E_NOTIMPL is the answer to a print that went through completely; failure and cancelling give
    // E_FAIL.
    EXPECT_EQ(E_NOTIMPL, d_host->print(3));
    std::vector<std::string> expected = {"IViewPrinter::beginPrint 3 4800 6400 600"};
    std::string              job      = "document KVO Full-Page Print\n";
    // The view counts pages from 0 and the spooled text from 1, so page 0 for the view is "page 1"
    // in the job.
    for (int page = 0; page < 7; ++page) {
        expected.push_back("IViewPrinter::printPage " + std::to_string(page));
        job += "page " + std::to_string(page + 1) + "\n";
    }
    expected.push_back("IViewPrinter::endPrint");
    EXPECT_EQ(expected, d_view->take());
    EXPECT_EQ(std::vector<std::string>{job}, jobs());
    EXPECT_EQ(dcs, wingdi::DcTestHook::liveCount()) << "the printer DC was deleted";
}

TEST_F(HwndHostPrintTest, AFailingStepEndsThePrintAndDeletesTheDc)
{
    choosePrinter();
    const int dcs = wingdi::DcTestHook::liveCount();
    struct Case {
        wingdi::PrintTestHook::Step step;
        int                         pagesPrinted;
    };
    // `pagesPrinted` counts the `printPage` calls before the failure. With `beginPrint` and
    // `endPrint` the totals are 2, 2, 3 and 9: the view is told of the end even if the document
    // never started.
    const Case cases[] = {
        {wingdi::PrintTestHook::e_START_DOC, 0},
        {wingdi::PrintTestHook::e_START_PAGE, 0},
        {wingdi::PrintTestHook::e_END_PAGE, 1},
        {wingdi::PrintTestHook::e_END_DOC, 7},
    };
    for (const Case &c : cases) {
        // Set again in each round, as it makes only the next such step fail.
        wingdi::PrintTestHook::failNext(c.step);
        EXPECT_EQ(E_FAIL, d_host->print(0)) << "step " << c.step;
        const std::vector<std::string> calls = d_view->take();
        ASSERT_EQ(std::size_t(c.pagesPrinted + 2), calls.size()) << "step " << c.step;
        EXPECT_EQ("IViewPrinter::endPrint", calls.back()) << "step " << c.step;
        EXPECT_EQ(dcs, wingdi::DcTestHook::liveCount()) << "step " << c.step;
    }
    // A document whose page failed was still ended, without that page.
    for (const std::string &job : jobs()) {
        // Holds for each job found, although the view was asked for page 0 in the `e_END_PAGE`
        // case.
        EXPECT_EQ("document KVO Full-Page Print\n", job);
    }
}

}  // close unnamed namespace
