/*
 * Injects key and mouse events into windows made for the purpose and checks where they go, the
 * order they are taken in, how key state moves, which characters come of them and when leave
 * messages appear. The test windows live on a new thread, so the queue, focus and recorded data of
 * one run do not reach the next. Their shared window procedure logs what a click sends and can be
 * told what to answer. A test injects, then takes the message or reads the queue status; an event
 * left untaken would turn up in a later check.
 */
#include <winuser_inject.h>
#include <winuser_input.h>
#include <winuser_defproc.h>
#include <winuser_focus.h>
#include <winuser_message.h>
#include <winuser_paint.h>
#include <winuser_position.h>
#include <winuser_timer.h>
#include <winuser_window.h>

#include <winbase_clock.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The whole file, tests too, in a namespace of its own: the test files
// of this package are compiled in batches (UNITY_TESTS), and its
// file-local names must not meet another file's.
namespace winuser_inject_test {
namespace {

// Runs `body` on a thread of its own, which starts with an empty input queue and empty
// `thread_local` records. The join comes before the clock is given back, so `body` sees manual
// time throughout and may capture the caller's locals by reference. An `ASSERT_` that fails inside
// `body` leaves only `body`, not the test.
void onFreshThread(const std::function<void()>& body)
{
    // Manual time stands still until a test advances it, so a timer falls due only when the test
    // says so.
    winbase::TickClock::setManual(9000);
    std::thread(body).join();
    winbase::TickClock::useSystem();
}

// What `inputProc` saw, as "name:MESSAGE value", in order of arrival.
thread_local std::vector<std::string>    t_seen;
thread_local std::map<HWND, std::string> t_inputNames;
thread_local std::map<HWND, LRESULT>     t_hitAnswer;     // WM_NCHITTEST overrides
// The answer to `WM_MOUSEACTIVATE`; 0 means no override, and the default procedure answers.
thread_local LRESULT                     t_mouseActivate = 0;

std::string inputName(HWND h)
{
    // `count` comes first because `operator[]` alone would add an empty name for an unknown
    // window.
    return t_inputNames.count(h) ? t_inputNames[h] : "?";
}

// Records the messages a click sends and lets a test override two answers. Recording does not
// replace handling: without an override each message still goes on to `DefWindowProcW`, so
// activation and hit testing behave as for an ordinary window.
LRESULT inputProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
      case WM_NCHITTEST:
        if (t_hitAnswer.count(hwnd)) {
            return t_hitAnswer[hwnd];
        }
        break;
      case WM_SETCURSOR:
        // The low word of `lParam` is the hit-test code, so a point in the client area
        // (`HTCLIENT`) logs as "SETCURSOR 1".
        t_seen.push_back(inputName(hwnd) + ":SETCURSOR " + std::to_string(lParam & 0xFFFF));
        break;
      case WM_MOUSEACTIVATE:
        t_seen.push_back(inputName(hwnd) + ":MOUSEACTIVATE");
        if (t_mouseActivate) {
            return t_mouseActivate;
        }
        break;
      case WM_ACTIVATE:
        // `wParam` is 0 for losing activation, 1 for gaining it and 2 for gaining it by a click.
        t_seen.push_back(inputName(hwnd) + ":ACTIVATE " + std::to_string(wParam));
        break;
      default:
        break;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

// Creates a window from its edges, not its size: `RECT{10, 10, 50, 50}` gives a 40 by 40 window,
// placed in the parent's client coordinates for a child. The caller destroys it; destroying a
// parent takes its children along.
HWND makeTarget(const char *name, RECT r, DWORD style = WS_VISIBLE, HWND parent = nullptr)
{
    static std::once_flag once;
    // The class belongs to the process while the tests use many threads, so it is registered once
    // only. The lambda returns void, as `ASSERT_NE` requires.
    std::call_once(once, [] {
        WNDCLASSW wc{};
        wc.lpfnWndProc   = &inputProc;
        wc.lpszClassName = u"InjectTestWindow";
        ASSERT_NE(0, RegisterClassW(&wc));
    });
    HWND h = CreateWindowExW(0, u"InjectTestWindow", u"", style, r.left, r.top, r.right - r.left,
                             r.bottom - r.top, parent, nullptr, nullptr, nullptr);
    EXPECT_NE(nullptr, h);
    // The name is known only after creation, so messages sent during `CreateWindowExW` are logged
    // under "?". A test that compares `t_seen` clears it first.
    t_inputNames[h] = name;
    // A new visible window would otherwise have a paint pending, which would show up as `QS_PAINT`
    // and as an extra `WM_PAINT`.
    ValidateRect(h, nullptr);
    return h;
}

// Takes the next message without dispatching it. `GetMessageW` returns 0 for `WM_QUIT`, so that
// message fails the check here.
MSG next()
{
    MSG msg{};
    EXPECT_EQ(1, GetMessageW(&msg, nullptr, 0, 0));
    return msg;
}

// The two masks differ only in bit 0x10, `QS_TIMER`, so the due timer is the one case whose result
// depends on the mask.
TEST(WinuserInject, QueueStatusUnderTheMainLoopsMasks)
{
    struct Case {
        const char          *what;
        std::function<void(HWND)> make;
        DWORD                under4AF;
        DWORD                under4BF;
    };
    const Case cases[] = {
        {"key", [](HWND) { winuser::InjectTestHook::key('A', true); }, QS_KEY, QS_KEY},
        {"mouse move", [](HWND) { winuser::InjectTestHook::mouse(WM_MOUSEMOVE, {50, 50}); },
         QS_MOUSEMOVE, QS_MOUSEMOVE},
        {"button", [](HWND) { winuser::InjectTestHook::mouse(WM_LBUTTONUP, {50, 50}); },
         QS_MOUSEBUTTON, QS_MOUSEBUTTON},
        {"posted", [](HWND h) { PostMessageW(h, WM_USER, 0, 0); },
         QS_POSTMESSAGE | QS_ALLPOSTMESSAGE, QS_POSTMESSAGE | QS_ALLPOSTMESSAGE},
        {"paint", [](HWND h) { InvalidateRect(h, nullptr, TRUE); }, QS_PAINT, QS_PAINT},
        {"due timer", [](HWND h) {
             SetTimer(h, 1, 10, nullptr);
             // The timer's period is 10 ms; moving the manual clock by 20 makes it due without
             // waiting.
             winbase::TickClock::advance(20);
         }, 0, QS_TIMER},
    };
    for (const Case& c : cases) {
        for (const UINT mask : {0x4AFu, 0x4BFu}) {
            SCOPED_TRACE(std::string(c.what) + (mask == 0x4AF ? " under 0x4AF" : " under 0x4BF"));
            // `GetQueueStatus` reports only the kinds asked for. `QS_ALLPOSTMESSAGE` (0x100) is in
            // neither mask, so the posted case comes down to `QS_POSTMESSAGE`, 0x08.
            const DWORD kinds = (mask == 0x4AF ? c.under4AF : c.under4BF) & mask;
            onFreshThread([&] {
                HWND h = makeTarget("w", RECT{0, 0, 100, 100});
                GetQueueStatus(QS_ALLPOSTMESSAGE);  // forget what creation left
                c.make(h);
                // The high word tells what is in the queue, the low word what arrived since the
                // last call. For a posted message that is 0x00080008, then 0x00080000 on the
                // second call, as the message is still there but no longer new.
                EXPECT_EQ((kinds << 16) | kinds, GetQueueStatus(mask));
                EXPECT_EQ(kinds << 16, GetQueueStatus(mask)) << "seen: only the high word";
                KillTimer(h, 1);
                DestroyWindow(h);
            });
        }
    }
}

// The five are made in exactly the reverse of the expected order, so a queue that simply kept the
// order of arrival would fail.
TEST(WinuserInject, InputComesAfterPostedAndBeforeQuitPaintAndTimers)
{
    onFreshThread([] {
        HWND h = makeTarget("w", RECT{0, 0, 100, 100});
        SetTimer(h, 1, 10, nullptr);
        winbase::TickClock::advance(20);
        InvalidateRect(h, nullptr, FALSE);
        PostQuitMessage(0);
        winuser::InjectTestHook::key('K', true);
        PostMessageW(h, WM_USER, 0, 0);
        std::vector<UINT> order;
        MSG               msg{};
        for (int i = 0; i < 5; ++i) {
            // Not `next`, which expects 1: `WM_QUIT` makes `GetMessageW` return 0, and the loop
            // has to go on past it to reach the paint and the timer.
            GetMessageW(&msg, nullptr, 0, 0);
            order.push_back(msg.message);
            // Dispatching matters for the paint: the default procedure validates the window, and
            // until then `WM_PAINT` would keep coming ahead of the timer.
            DispatchMessageW(&msg);
        }
        EXPECT_EQ((std::vector<UINT>{WM_USER, WM_KEYDOWN, WM_QUIT, WM_PAINT, WM_TIMER}), order);
        DestroyWindow(h);
    });
}

// One set of windows serves the whole test, and each step relies on the activation and stacking
// left by the one before, so the steps cannot be reordered freely.
TEST(WinuserInject, MouseRouting)
{
    onFreshThread([] {
        HWND back  = makeTarget("back", RECT{0, 0, 300, 300}, WS_VISIBLE | WS_CAPTION);
        HWND front = makeTarget("front", RECT{100, 100, 200, 200});
        HWND child = makeTarget("child", RECT{10, 10, 50, 50}, WS_CHILD | WS_VISIBLE, front);
        // The window created last is active, which makes `back` the inactive one for the presses
        // below.
        ASSERT_EQ(front, GetActiveWindow());
        t_seen.clear();

        struct Case {
            const char *what;
            UINT        message;
            POINT       at;
            HWND        expected;
            UINT        expectedMessage;
            LPARAM      expectedLParam;
        };
        // The child's client origin is (100 + 10, 100 + 10) on the screen, so (115, 120) becomes x
        // 5, y 10, packed with y in the high word. The caption case keeps its screen coordinates.
        const Case cases[] = {
            {"child, client coordinates", WM_MOUSEMOVE, {115, 120}, child, WM_MOUSEMOVE,
             (10 << 16) | 5},
            {"front", WM_LBUTTONUP, {190, 190}, front, WM_LBUTTONUP, (90 << 16) | 90},
            {"caption of the back window", WM_MOUSEMOVE, {50, 10}, back, WM_NCMOUSEMOVE,
             (10 << 16) | 50},
            {"nothing there", WM_MOUSEMOVE, {1000, 1000}, nullptr, 0, 0},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            EXPECT_EQ(c.expected, winuser::InjectTestHook::mouse(c.message, c.at, MK_SHIFT));
            if (c.expected) {
                MSG msg = next();
                EXPECT_EQ(c.expected, msg.hwnd);
                EXPECT_EQ(c.expectedMessage, msg.message);
                EXPECT_EQ(c.expectedLParam, msg.lParam);
                // A non-client message carries the hit-test code in `wParam`, so the `MK_SHIFT`
                // passed in is not there.
                EXPECT_EQ(c.expectedMessage == WM_NCMOUSEMOVE ? static_cast<WPARAM>(HTCAPTION)
                                                              : MK_SHIFT,
                          msg.wParam);
            }
            POINT cursor{};
            GetCursorPos(&cursor);
            // Checked for the empty spot as well: the cursor moves even when no window gets the
            // event.
            EXPECT_EQ(c.at.x, cursor.x);
        }

        // A transparent window passes the event below.
        t_hitAnswer[front] = HTTRANSPARENT;
        EXPECT_EQ(back, winuser::InjectTestHook::mouse(WM_MOUSEMOVE, {190, 190}));
        t_hitAnswer.clear();
        next();

        // A press on an inactive window: SETCURSOR, MOUSEACTIVATE, then the
        // click activation; MA_NOACTIVATE keeps the active window.
        t_seen.clear();
        t_mouseActivate = MA_NOACTIVATE;
        // (250, 250) lies in `back` alone, as `front` ends at 200. `MA_NOACTIVATE` stops the
        // activation but not the press, which `next` then removes.
        EXPECT_EQ(back, winuser::InjectTestHook::mouse(WM_LBUTTONDOWN, {250, 250}, MK_LBUTTON));
        EXPECT_EQ(front, GetActiveWindow());
        next();
        t_mouseActivate = 0;
        t_seen.clear();
        winuser::setOtherProgramInFront(true);
        EXPECT_EQ(back, winuser::InjectTestHook::mouse(WM_LBUTTONDOWN, {250, 250}, MK_LBUTTON));
        // `front` loses activation before `back` gains it, and the 2 is `WA_CLICKACTIVE`.
        EXPECT_EQ((std::vector<std::string>{"back:SETCURSOR 1", "back:MOUSEACTIVATE",
                                            "front:ACTIVATE 0", "back:ACTIVATE 2"}),
                  t_seen);
        EXPECT_EQ(back, GetForegroundWindow()) << "the click took the foreground back";
        next();
        t_seen.clear();
        // Puts `front` above `back`, which also covers (150, 150), while `back` stays active. The
        // press below thus meets an inactive window. The child covers 110 to 149, so the point is
        // just outside it.
        SetWindowPos(front, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        t_mouseActivate = MA_ACTIVATEANDEAT;
        EXPECT_EQ(nullptr, winuser::InjectTestHook::mouse(WM_LBUTTONDOWN, {150, 150}));
        EXPECT_EQ(front, GetActiveWindow());
        EXPECT_EQ(0u, GetQueueStatus(QS_MOUSEBUTTON) >> 16) << "the press was eaten";
        t_mouseActivate = 0;

        // The capture window gets everything; the wheel goes to the focus.
        SetCapture(child);
        EXPECT_EQ(child, winuser::InjectTestHook::mouse(WM_MOUSEMOVE, {5, 5}));
        MSG msg = next();
        // (5, 5) lies left of and above the child's origin (110, 110), giving -105 for both
        // coordinates, 0xFF97 as 16 bits. Readers of `lParam` must sign-extend each half.
        EXPECT_EQ((static_cast<LPARAM>(-105 & 0xFFFF) << 16) | (-105 & 0xFFFF), msg.lParam);
        ReleaseCapture();
        SetFocus(child);
        EXPECT_EQ(child, winuser::InjectTestHook::mouse(WM_MOUSEWHEEL, {5, 5}, MK_CONTROL, -120));
        msg = next();
        EXPECT_EQ(WM_MOUSEWHEEL, msg.message);
        // The wheel delta is the signed high word of `wParam`: -120 is 0xFF88, next to the key
        // flags in the low word. The point is over `back`, yet the child gets the event because it
        // has the focus.
        EXPECT_EQ(static_cast<WPARAM>((0xFF88u << 16) | MK_CONTROL), msg.wParam);
        for (HWND h : {back, front}) {
            DestroyWindow(h);
        }
    });
}

// Walks down the choice of target: the focus window, then the active window, then none once
// another program is in front.
TEST(WinuserInject, KeysGoToTheFocusWindowOfTheForeground)
{
    onFreshThread([] {
        HWND top  = makeTarget("top", RECT{0, 0, 100, 100});
        HWND edit = makeTarget("edit", RECT{0, 0, 10, 10}, WS_CHILD | WS_VISIBLE, top);
        SetFocus(edit);
        EXPECT_EQ(edit, winuser::InjectTestHook::key(VK_ESCAPE, true));
        EXPECT_EQ(edit, winuser::InjectTestHook::key(VK_ESCAPE, false, true));
        MSG msg = next();
        EXPECT_EQ(WM_KEYDOWN, msg.message);
        EXPECT_EQ(VK_ESCAPE, msg.wParam);
        // A repeat count of 1 and no other bits: the key was up before.
        EXPECT_EQ(1, msg.lParam);
        msg = next();
        EXPECT_EQ(WM_SYSKEYUP, msg.message);
        // Bit 31 marks a release and bit 30 that the key was down before; the low 1 is the repeat
        // count.
        EXPECT_EQ(static_cast<LPARAM>(0xC0000001u), msg.lParam);

        SetFocus(nullptr);
        EXPECT_EQ(top, winuser::InjectTestHook::key('A', true)) << "no focus: the active window";
        next();
        winuser::setOtherProgramInFront(true);
        // Nothing was queued for this key, so no `next` follows.
        EXPECT_EQ(nullptr, winuser::InjectTestHook::key('A', true));
        winuser::setOtherProgramInFront(false);
        DestroyWindow(top);
    });
}

// Follows both key tables: the process-wide one changes on injection, the thread's one on taking
// the message. In each byte 0x80 means down and 0x01 is the toggle.
TEST(WinuserInject, KeyStateMovesAtOnceAndForTheThreadWhenTaken)
{
    // The process-wide table outlives the test's thread, so it is cleared before and after.
    winuser::InputTestHook::reset();
    onFreshThread([] {
        HWND top = makeTarget("top", RECT{0, 0, 100, 100});
        SetFocus(top);
        winuser::InjectTestHook::key(VK_SHIFT, true);
        EXPECT_EQ(SHORT(0x8000), SHORT(GetAsyncKeyState(VK_SHIFT) & 0x8000));
        EXPECT_EQ(0, GetKeyState(VK_SHIFT)) << "not taken yet";
        next();
        EXPECT_EQ(SHORT(0x8001), GetKeyState(VK_SHIFT)) << "down, toggled by the press";
        winuser::InjectTestHook::key(VK_SHIFT, false);
        EXPECT_EQ(0, GetAsyncKeyState(VK_SHIFT));
        EXPECT_EQ(SHORT(0x8001), GetKeyState(VK_SHIFT));
        next();
        // The release clears the down bit and leaves the toggle, so 0x8001 becomes 1.
        EXPECT_EQ(1, GetKeyState(VK_SHIFT));
        // A second press flips the toggle back; a repeat while down does not.
        winuser::InjectTestHook::key(VK_CAPITAL, true);
        winuser::InjectTestHook::key(VK_CAPITAL, true);
        winuser::InjectTestHook::key(VK_CAPITAL, false);
        winuser::InjectTestHook::key(VK_CAPITAL, true);
        for (int i = 0; i < 4; ++i) {
            next();
        }
        // The toggle goes 1 on the first press, stays 1 through the repeat and the release, and
        // goes back to 0 on the last press, which leaves only the down bit.
        EXPECT_EQ(SHORT(0x8000), GetKeyState(VK_CAPITAL));
        BYTE state[256];
        ASSERT_TRUE(GetKeyboardState(state));
        EXPECT_EQ(0x80, state[VK_CAPITAL]);
        DestroyWindow(top);
    });
    // Another thread's state has not moved.
    std::thread([] { EXPECT_EQ(0, GetKeyState(VK_CAPITAL)); }).join();
    winuser::InputTestHook::reset();
}

TEST(WinuserInject, TranslateMakesTheCharactersOfAUsLayout)
{
    struct Case {
        std::vector<WPARAM> held;      // pressed (and taken) first
        bool                capsLock;
        WPARAM              vk;
        bool                system;
        WPARAM              character; // 0: none
    } cases[] = {
        {{}, false, 'A', false, 'a'},
        {{VK_SHIFT}, false, 'A', false, 'A'},
        {{}, true, 'Q', false, 'Q'},
        {{VK_SHIFT}, true, 'Q', false, 'q'},
        {{}, false, '1', false, '1'},
        {{VK_SHIFT}, false, '1', false, '!'},
        {{VK_SHIFT}, false, '0', false, ')'},
        {{}, true, '5', false, '5'},             // caps lock moves letters only
        {{}, false, 0xBA, false, ';'},
        {{VK_SHIFT}, false, 0xDE, false, '"'},
        {{}, false, 0xDC, false, '\\'},
        {{}, false, 0x20, false, ' '},
        {{}, false, VK_RETURN, false, '\r'},
        {{}, false, 0x65, false, '5'},           // the number pad
        {{}, false, 0x6B, false, '+'},
        {{VK_CONTROL}, false, 'C', false, 3},
        {{VK_CONTROL}, false, '1', false, 0},
        {{VK_CONTROL, VK_MENU}, false, 'E', false, 0},
        {{VK_MENU}, false, 'F', true, 'f'},      // WM_SYSCHAR
        {{}, false, VK_SHIFT, false, 0},
        {{}, false, 0x70, false, 0},             // F1
        {{}, false, 0x25, false, 0},             // left arrow
    };
    for (const Case& c : cases) {
        // Held keys are never released, so the process-wide table must be cleared between cases;
        // the thread's own table goes with its thread.
        winuser::InputTestHook::reset();
        onFreshThread([&c] {
            HWND top = makeTarget("top", RECT{0, 0, 100, 100});
            SetFocus(top);
            std::vector<WPARAM> press = c.held;
            // A press and a release leave caps lock toggled on but not down. Both must be taken
            // for the thread's state to follow.
            if (c.capsLock) {
                winuser::InjectTestHook::key(VK_CAPITAL, true);
                winuser::InjectTestHook::key(VK_CAPITAL, false);
                next();
                next();
            }
            for (WPARAM vk : press) {
                winuser::InjectTestHook::key(vk, true);
                next();
            }
            winuser::InjectTestHook::key(c.vk, true, c.system);
            MSG key = next();
            // TRUE is expected for F1 and the arrow too: the result says that this was a key
            // message, not that a character was made.
            EXPECT_EQ(TRUE, TranslateMessage(&key));
            if (c.character) {
                MSG made = next();
                EXPECT_EQ(c.system ? WM_SYSCHAR : WM_CHAR, made.message) << c.vk;
                EXPECT_EQ(c.character, made.wParam) << c.vk;
                EXPECT_EQ(top, made.hwnd);
                // The character inherits the key's repeat count and flags.
                EXPECT_EQ(key.lParam, made.lParam);
            }
            // For cases with character 0 this is the check that no character was posted; for the
            // others, that there was just one.
            EXPECT_EQ(0u, GetQueueStatus(0x04FF) >> 16) << c.vk << ": nothing else posted";
            DestroyWindow(top);
        });
    }
    winuser::InputTestHook::reset();
}

// `a` has a caption, so its frame and client area can be left separately; `b` stands clear of it.
TEST(WinuserInject, TrackingGivesOneLeaveMessage)
{
    onFreshThread([] {
        HWND a = makeTarget("a", RECT{0, 0, 100, 100}, WS_VISIBLE | WS_CAPTION);
        HWND b = makeTarget("b", RECT{200, 0, 300, 100});
        winuser::InjectTestHook::mouse(WM_MOUSEMOVE, {50, 50});
        next();
        auto track = [](HWND h, DWORD flags) {
            TRACKMOUSEEVENT tme{sizeof tme, flags, h, 0};
            return TrackMouseEvent(&tme);
        };
        auto leaves = [] {
            std::vector<std::string> got;
            // Drains posted messages only. The mouse move that caused a leave message is input,
            // comes after posted messages and stays queued for the caller.
            while (GetQueueStatus(QS_POSTMESSAGE) >> 16) {
                MSG msg = next();
                got.push_back(inputName(msg.hwnd) + (msg.message == WM_MOUSELEAVE ? ":LEAVE"
                                                     : msg.message == WM_NCMOUSELEAVE ? ":NCLEAVE"
                                                                                     : ":other"));
            }
            return got;
        };

        struct Case {
            const char              *what;
            DWORD                    flags;
            POINT                    start;
            POINT                    then;
            std::vector<std::string> expected;
        };
        const Case cases[] = {
            {"client to another window", TME_LEAVE, {50, 50}, {250, 50}, {"a:LEAVE"}},
            {"client to its own frame", TME_LEAVE, {50, 50}, {50, 10}, {"a:LEAVE"}},
            {"staying in the client", TME_LEAVE, {50, 50}, {60, 60}, {}},
            {"frame to the client", TME_LEAVE | TME_NONCLIENT, {50, 10}, {60, 60}, {"a:NCLEAVE"}},
            {"nonclient alone tracks nothing", TME_NONCLIENT, {50, 10}, {250, 50}, {}},
            {"cancelled", TME_LEAVE | TME_CANCEL, {50, 50}, {250, 50}, {}},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            winuser::InjectTestHook::mouse(WM_MOUSEMOVE, c.start);
            next();
            // Starts a plain request first, so that the cancel has something to stop.
            if (c.flags & TME_CANCEL) {
                EXPECT_TRUE(track(a, TME_LEAVE));
            }
            EXPECT_TRUE(track(a, c.flags));
            EXPECT_TRUE(leaves().empty());
            winuser::InjectTestHook::mouse(WM_MOUSEMOVE, c.then);
            EXPECT_EQ(c.expected, leaves()) << "posted, so ahead of the move itself";
            next();
            // No window is there, so the move queues nothing itself. Only the case that stayed in
            // the client area still has a request open, and its leave message comes now; for the
            // others this shows that nothing is left.
            winuser::InjectTestHook::mouse(WM_MOUSEMOVE, {1000, 1000});
            EXPECT_EQ(c.expected.empty() && c.flags == TME_LEAVE ? std::vector<std::string>{"a:LEAVE"}
                                                                 : std::vector<std::string>{},
                      leaves()) << "one leave message only";
        }

        // Asked while the cursor is elsewhere: at once.
        EXPECT_TRUE(track(b, TME_LEAVE));
        EXPECT_EQ(std::vector<std::string>{"b:LEAVE"}, leaves());
        TRACKMOUSEEVENT bad{3, TME_LEAVE, a, 0};
        EXPECT_FALSE(TrackMouseEvent(&bad));
        DestroyWindow(a);
        DestroyWindow(b);
    });
}

}  // close unnamed namespace
}  // close namespace winuser_inject_test
