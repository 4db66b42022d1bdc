/*
 * Exercises the window layer through its public calls and checks return values, last errors and
 * the exact order of messages. Traced windows come from `make`, which registers a shared class and
 * leaves the window's name where `traceProc` picks it up; the procedure then appends each message
 * to one process-wide trace that the tests compare whole. Further globals steer how that procedure
 * answers creation, so a test that changes one puts it back before the next runs. A second, narrow
 * procedure with per-thread state covers window text and its conversion. The shared globals carry
 * no lock: two threads must not run traced windows at the same time.
 */
#include <winuser_window.h>
#include <winuser_defproc.h>
#include <winuser_message.h>

#include <winuser_freshthread.t.h>

#include <gtest/gtest.h>

#include <functional>
#include <latch>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

// The whole file, tests too, in a namespace of its own: the test files
// of this package are compiled in batches (UNITY_TESTS), and its
// file-local names must not meet another file's.
namespace winuser_window_test {
namespace {

using winuser_test::onFreshThread;

// Each window's messages, as "name:MESSAGE".
std::vector<std::string> s_trace;
// Names by handle; the null key holds the name of the window about to be created. Entries are not
// removed, so a handle that came back for a new window would keep its old name in the trace.
std::map<HWND, std::string> s_names;
// What `traceProc` answers to `WM_NCCREATE` and `WM_CREATE`. TRUE and 0 let creation go on; these
// values outlive a test, so one that changes them must restore them.
LRESULT s_ncCreateAnswer = TRUE;
LRESULT s_createAnswer   = 0;
// The creation parameter as seen in `WM_NCCREATE` (index 0) and in `WM_CREATE` (index 1).
LPVOID  s_seenParams[2]  = {};
bool    s_throwOnCreate  = false;

// Messages without a case appear as decimal numbers, so `WM_ENABLE` (0x000A) shows up in a trace
// as "10".
std::string messageName(UINT message)
{
    switch (message) {
      case WM_NCCREATE:   return "NCCREATE";
      case WM_NCCALCSIZE: return "NCCALCSIZE";
      case WM_CREATE:     return "CREATE";
      case WM_SIZE:       return "SIZE";
      case WM_MOVE:       return "MOVE";
      case WM_DESTROY:    return "DESTROY";
      case WM_NCDESTROY:  return "NCDESTROY";
      case WM_CLOSE:      return "CLOSE";
      default:            return std::to_string(message);
    }
}

// Records the message first and acts on it afterwards, so messages caused by the handling, such as
// the `WM_DESTROY` that follows a `WM_CLOSE`, come later in the trace. The two creation messages
// are answered from the globals and do not reach `DefWindowProcW`; everything else does.
LRESULT traceProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // `WM_NCCREATE` arrives before `CreateWindowExW` has returned the handle, so the first message
    // of an unknown handle claims the pending name.
    if (!s_names.count(hwnd)) {
        s_names[hwnd] = s_names[nullptr];  // the window being made
    }
    const std::string name = s_names[hwnd];
    s_trace.push_back(name + ":" + messageName(message));
    if (message == WM_NCCREATE) {
        s_seenParams[0] = reinterpret_cast<CREATESTRUCTW *>(lParam)->lpCreateParams;
        // Retitles in the middle of creation, before `WM_CREATE` is sent. If `lpszName` pointed
        // into the window's own stored text, the replacement would leave it dangling or changed,
        // and the check in the `WM_CREATE` branch would see that.
        if (name == "retitle") {
            SetWindowTextW(hwnd, u"a much longer title that needs a fresh buffer to hold it");
        }
        return s_ncCreateAnswer;
    }
    if (message == WM_CREATE) {
        s_seenParams[1] = reinterpret_cast<CREATESTRUCTW *>(lParam)->lpCreateParams;
        // Holds for every window of this class because `make` passes the same title each time; a
        // window of this class created with another title would fail here.
        EXPECT_EQ(std::u16string(u"title"), reinterpret_cast<CREATESTRUCTW *>(lParam)->lpszName)
            << "the creation title stays valid when a procedure retitles the window";
        if (s_throwOnCreate) {
            throw std::runtime_error("create");
        }
        return s_createAnswer;
    }
    // Calls `DestroyWindow` again from inside the destruction. The nested call must return TRUE
    // and send nothing more: the destruction test expects just one DESTROY and one NCDESTROY for
    // this window.
    if (message == WM_DESTROY && name == "self") {
        EXPECT_TRUE(DestroyWindow(hwnd)) << "destroying itself again is harmless";
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

// Can be called repeatedly. The class is process-wide and stays registered from one test to the
// next, so finding it already there is fine and any other error is not. The ASSERT returns from
// this function only; the caller carries on.
void registerTraceClass()
{
    WNDCLASSEXW wc{};
    wc.cbSize        = sizeof wc;
    wc.style         = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc   = &traceProc;
    wc.lpszClassName = u"TraceWindow";
    if (!RegisterClassExW(&wc)) {
        ASSERT_EQ(ERROR_CLASS_ALREADY_EXISTS, GetLastError());
    }
}

// Creates a traced window on the calling thread. `parent` becomes the parent with `WS_CHILD` in
// `style` and the owner without it; `HWND_MESSAGE` gives a message-only window. Returns NULL when
// creation fails, and an exception from the procedure passes through.
HWND make(const std::string& name, HWND parent = nullptr, DWORD style = 0, LPVOID param = nullptr)
{
    registerTraceClass();
    s_names[nullptr] = name;  // the handle is not known before WM_NCCREATE
    // Spelled in lower case on purpose of the lookup: the class is registered as "TraceWindow", so
    // each call also relies on caseless names.
    HWND hwnd = CreateWindowExW(0, u"tracewindow", u"title", style, 10, 20, 300, 200, parent,
                                nullptr, nullptr, param);
    return hwnd;
}


TEST(WinuserWindow, ClassesAreCaselessProcessWideAndGuarded)
{
    WNDCLASSA wc{};
    wc.lpfnWndProc   = &DefWindowProcA;
    wc.lpszClassName = "Probe";
    const ATOM atom  = RegisterClassA(&wc);
    EXPECT_NE(0, atom);
    wc.lpszClassName = "PROBE";
    // Cleared first, so that an error left by an earlier call cannot satisfy the check below.
    SetLastError(0);
    EXPECT_EQ(0, RegisterClassA(&wc)) << "twice, another case";
    EXPECT_EQ(ERROR_CLASS_ALREADY_EXISTS, GetLastError());

    HWND hwnd = CreateWindowExA(0, "pRoBe", "", 0, 0, 0, 1, 1, HWND_MESSAGE, nullptr, nullptr,
                                nullptr);
    ASSERT_NE(nullptr, hwnd);
    EXPECT_FALSE(UnregisterClassW(u"probe", nullptr)) << "a class with windows";
    EXPECT_EQ(ERROR_CLASS_HAS_WINDOWS, GetLastError());
    // An atom takes the place of the name as a small integer cast to the string pointer. The class
    // was registered through the narrow form and is found here through the wide one.
    HWND byAtom = CreateWindowExW(0, reinterpret_cast<LPCWSTR>(static_cast<std::uintptr_t>(atom)),
                                  u"", 0, 0, 0, 1, 1, HWND_MESSAGE, nullptr, nullptr, nullptr);
    EXPECT_NE(nullptr, byAtom) << "a class named by its atom";
    // Both windows must go before the class can be unregistered.
    DestroyWindow(byAtom);
    DestroyWindow(hwnd);
    EXPECT_TRUE(UnregisterClassA("Probe", nullptr));
    EXPECT_FALSE(UnregisterClassA("Probe", nullptr));
    EXPECT_EQ(ERROR_CLASS_DOES_NOT_EXIST, GetLastError());

    SetLastError(0);
    EXPECT_EQ(nullptr, CreateWindowExA(0, "Probe", "", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr,
                                       nullptr));
    EXPECT_EQ(ERROR_CANNOT_FIND_WND_CLASS, GetLastError());
}

TEST(WinuserWindow, CreationSendsItsSequenceAndHandsOverTheParameter)
{
    onFreshThread([] {
        // The trace still holds whatever earlier tests recorded.
        s_trace.clear();
        int  service = 0;
        HWND hwnd    = make("w", HWND_MESSAGE, 0, &service);
        ASSERT_NE(nullptr, hwnd);
        EXPECT_EQ((std::vector<std::string>{"w:NCCREATE", "w:NCCALCSIZE", "w:CREATE", "w:SIZE",
                                            "w:MOVE"}),
                  s_trace);
        EXPECT_EQ(&service, s_seenParams[0]);
        EXPECT_EQ(&service, s_seenParams[1]);
        EXPECT_TRUE(IsWindow(hwnd));
        const std::uintptr_t number = reinterpret_cast<std::uintptr_t>(hwnd);
        EXPECT_NE(0u, number);
        // A value below 0x80000000 has bit 31 clear, so a handle survives being stored in a signed
        // 32-bit integer and widened again.
        EXPECT_LT(number, 0x80000000u) << "fits 31 bits";
        // The name selects the retitling branch of `traceProc`; the actual check is made there,
        // during `WM_CREATE`.
        HWND retitled = make("retitle", HWND_MESSAGE);
        ASSERT_NE(nullptr, retitled);
        DestroyWindow(retitled);
        DWORD pid = 0;
        EXPECT_NE(0u, GetWindowThreadProcessId(hwnd, &pid));
        EXPECT_EQ(static_cast<DWORD>(getpid()), pid);
        DestroyWindow(hwnd);
    });
}

TEST(WinuserWindow, CreationThatAProcedureRefusesFails)
{
    struct Row { LRESULT ncCreate; LRESULT create; std::vector<std::string> trace; };
    // A refusal at `WM_NCCREATE` is followed by `WM_NCDESTROY` alone, since the window never saw
    // `WM_CREATE`. A -1 from `WM_CREATE` brings the full pair, `WM_DESTROY` and then
    // `WM_NCDESTROY`.
    const Row rows[] = {
        {FALSE, 0, {"w:NCCREATE", "w:NCDESTROY"}},
        {TRUE, -1,
         {"w:NCCREATE", "w:NCCALCSIZE", "w:CREATE", "w:DESTROY", "w:NCDESTROY"}},
    };
    for (const Row& row : rows) {
        onFreshThread([&] {
            s_trace.clear();
            s_ncCreateAnswer = row.ncCreate;
            s_createAnswer   = row.create;
            EXPECT_EQ(nullptr, make("w", HWND_MESSAGE));
            EXPECT_EQ(row.trace, s_trace);
            s_ncCreateAnswer = TRUE;
            s_createAnswer   = 0;
            // Unregistering fails while any window of the class lives, so success shows that the
            // refused one is gone. The next `make` registers the class again.
            EXPECT_TRUE(UnregisterClassW(u"TraceWindow", nullptr))
                << "no window of the class is left";
        });
    }
}

TEST(WinuserWindow, AnExceptionFromCreationLeavesNoWindow)
{
    onFreshThread([] {
        s_throwOnCreate = true;
        // The exception is thrown inside the window procedure and has to travel through
        // `CreateWindowExW` and `make` to arrive here.
        EXPECT_THROW(make("w", HWND_MESSAGE), std::runtime_error);
        // Must be reset before the next `make`, which would otherwise throw as well.
        s_throwOnCreate = false;
        HWND ok = make("w", HWND_MESSAGE);
        EXPECT_NE(nullptr, ok) << "the layer is consistent after the exception";
        DestroyWindow(ok);
    });
}

TEST(WinuserWindow, DestructionOrderOwnedThenParentsFirstThenChildrenFirst)
{
    onFreshThread([] {
        // The tree is top > child > grand and top > self; "owned" lacks `WS_CHILD`, so top is its
        // owner and not its parent.
        HWND top   = make("top");
        HWND child = make("child", top, WS_CHILD);
        HWND grand = make("grand", child, WS_CHILD);
        HWND owned = make("owned", top);
        HWND self  = make("self", top, WS_CHILD);
        ASSERT_TRUE(top && child && grand && owned && self);
        // Never retrieved, so it is still queued when its window is destroyed.
        PostMessageW(child, WM_USER, 0, 0);
        // Drops the creation messages of the five windows, leaving only the destruction to
        // compare.
        s_trace.clear();
        EXPECT_TRUE(DestroyWindow(top));
        // "owned" goes first and completely, although it was made after child and grand. Each
        // child's subtree then finishes before its sibling starts: child and grand are through
        // before "self" gets its `WM_DESTROY`.
        EXPECT_EQ((std::vector<std::string>{"owned:DESTROY", "owned:NCDESTROY", "top:DESTROY",
                                            "child:DESTROY", "grand:DESTROY", "grand:NCDESTROY",
                                            "child:NCDESTROY", "self:DESTROY", "self:NCDESTROY",
                                            "top:NCDESTROY"}),
                  s_trace);
        for (HWND hwnd : {top, child, grand, owned, self}) {
            EXPECT_FALSE(IsWindow(hwnd));
        }
        EXPECT_EQ(0u, GetQueueStatus(QS_POSTMESSAGE)) << "its posted messages went with it";
        SetLastError(0);
        EXPECT_FALSE(DestroyWindow(top));
        EXPECT_EQ(ERROR_INVALID_WINDOW_HANDLE, GetLastError());
    });
}

TEST(WinuserWindow, CloseDestroysByDefault)
{
    onFreshThread([] {
        HWND hwnd = make("w");
        s_trace.clear();
        // `traceProc` passes `WM_CLOSE` on to `DefWindowProcW`, which destroys the window before
        // the send returns.
        SendMessageW(hwnd, WM_CLOSE, 0, 0);
        EXPECT_EQ((std::vector<std::string>{"w:CLOSE", "w:DESTROY", "w:NCDESTROY"}), s_trace);
        EXPECT_FALSE(IsWindow(hwnd));
    });
}

TEST(WinuserWindow, WindowsBelongToTheirThread)
{
    // A plain thread with two latches, because the window has to be used from here while its owner
    // is still alive. `made` publishes `hwnd` to this thread; `checked` keeps the owner from
    // ending until the cross-thread calls are done.
    HWND       hwnd = nullptr;
    std::latch made(1);
    std::latch checked(1);
    std::thread owner([&] {
        hwnd = make("owner", HWND_MESSAGE);
        made.count_down();
        checked.wait();
        // Removes the creation messages, so anything found after the join was recorded while the
        // thread was ending.
        s_trace.clear();
        // Ends without destroying: the window goes, its procedure unasked.
    });
    // From here to the join the checks are EXPECTs: an early return would leave the owner waiting
    // and destroy a joinable `std::thread`, which terminates the process.
    made.wait();
    SetLastError(0);
    EXPECT_FALSE(DestroyWindow(hwnd));
    EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
    EXPECT_TRUE(PostMessageW(hwnd, WM_USER, 0, 0)) << "posting works from any thread";
    checked.count_down();
    owner.join();
    EXPECT_TRUE(s_trace.empty()) << "no procedure ran at thread end";
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_FALSE(PostMessageW(hwnd, WM_USER, 0, 0));
    EXPECT_EQ(ERROR_INVALID_WINDOW_HANDLE, GetLastError());
}

TEST(WinuserWindow, HandlesAreNotReusedSoon)
{
    // Each of the 50 handles is compared with all those before it, every one already destroyed.
    // `traceProc` leans on this too, as it names a handle only on first sight.
    onFreshThread([] {
        std::vector<HWND> seen;
        for (int i = 0; i < 50; ++i) {
            HWND hwnd = make("w", HWND_MESSAGE);
            for (HWND old : seen) {
                ASSERT_NE(old, hwnd) << i;
            }
            seen.push_back(hwnd);
            DestroyWindow(hwnd);
        }
    });
}

TEST(WinuserWindow, SlotsOfTheWindow)
{
    onFreshThread([] {
        HWND top   = make("top", nullptr, WS_VISIBLE);
        // The low bits 0x5 stand in for a control's own style bits and must come back unchanged
        // from `GWL_STYLE`.
        HWND child = make("child", top, WS_CHILD | WS_VISIBLE | 0x5);
        HWND owned = make("owned", top);
        HWND sink  = make("sink", HWND_MESSAGE, WS_VISIBLE);
        int  data  = 0;

        struct Row { int index; LONG_PTR value; };
        const Row rows[] = {
            {GWL_USERDATA, reinterpret_cast<LONG_PTR>(&data)},
            {GWL_WNDPROC, reinterpret_cast<LONG_PTR>(&DefWindowProcW)},
            {GWL_HWNDPARENT, reinterpret_cast<LONG_PTR>(owned)},
            {GWL_STYLE, static_cast<LONG>(WS_CHILD | 0x7)},
            {GWL_EXSTYLE, 0x80000},
            {GWL_ID, 42},
        };
        // Set must return what Get just reported, and Get must then report the new value.
        // Restoring the old value keeps the rows independent and gives the later checks the
        // original procedure, style and parent.
        for (const Row& row : rows) {
            const LONG_PTR before = GetWindowLongPtrW(child, row.index);
            EXPECT_EQ(before, SetWindowLongPtrW(child, row.index, row.value)) << row.index;
            EXPECT_EQ(row.value, GetWindowLongPtrW(child, row.index)) << row.index;
            SetWindowLongPtrW(child, row.index, before);
        }
        EXPECT_EQ(&traceProc, reinterpret_cast<WNDPROC>(GetWindowLongPtrW(child, GWL_WNDPROC)));
        EXPECT_EQ(static_cast<LONG>(WS_CHILD | WS_VISIBLE | 0x5), GetWindowLongW(child, GWL_STYLE));
        // This 0 is the previous id, not a failure: `make` passes a null menu.
        EXPECT_EQ(0, SetWindowLongW(child, GWL_ID, 9));
        EXPECT_EQ(9, GetWindowLongW(child, GWL_ID));
        // Three pointer-sized slots and one index that does not exist; the 32-bit calls refuse all
        // four alike. Zero is also a legitimate slot value, so the last error is what tells a
        // refusal.
        for (int pointerSlot : {GWL_USERDATA, GWL_WNDPROC, GWL_HWNDPARENT, 7}) {
            SetLastError(0);
            EXPECT_EQ(0, GetWindowLongW(child, pointerSlot)) << pointerSlot;
            EXPECT_EQ(ERROR_INVALID_INDEX, GetLastError()) << pointerSlot;
            SetLastError(0);
            EXPECT_EQ(0, SetWindowLongW(child, pointerSlot, 1)) << pointerSlot;
            EXPECT_EQ(ERROR_INVALID_INDEX, GetLastError()) << pointerSlot;
        }
        SetLastError(0);
        EXPECT_EQ(0, GetWindowLongPtrW(child, 7));
        EXPECT_EQ(ERROR_INVALID_INDEX, GetLastError());

        EXPECT_EQ(top, GetParent(child));
        EXPECT_EQ(top, GetParent(owned)) << "the owner of a top-level window";
        EXPECT_EQ(nullptr, GetParent(sink));
        EXPECT_TRUE(IsWindowVisible(child));
        EXPECT_FALSE(IsWindowVisible(owned));
        // The window was created with `WS_VISIBLE`, so the style bit alone does not decide.
        EXPECT_FALSE(IsWindowVisible(sink)) << "message-only windows are never visible";

        WCHAR wide[64];
        EXPECT_EQ(11, GetClassNameW(child, wide, 64));
        EXPECT_EQ(std::u16string(u"TraceWindow"), wide) << "the name as registered";
        EXPECT_EQ(5, GetWindowTextW(child, wide, 64));
        EXPECT_EQ(std::u16string(u"title"), wide);
        // Ten ASCII characters and one that takes two bytes in UTF-8, 12 bytes in all. The class
        // is wide, so the text is converted on the way in and again on the way out.
        EXPECT_TRUE(SetWindowTextA(child, "No focus! \xc3\xa9"));
        char narrow[64];
        EXPECT_EQ(12, GetWindowTextA(child, narrow, 64));
        EXPECT_EQ(std::string("No focus! \xc3\xa9"), narrow);
        // Room for 11 bytes beside the terminator would split the two-byte character, so the copy
        // stops after 10.
        EXPECT_EQ(10, GetWindowTextA(child, narrow, 12)) << "never half a character";
        EXPECT_EQ(std::string("No focus! "), narrow);
        EXPECT_EQ(2, GetWindowTextW(child, wide, 3));
        EXPECT_EQ(std::u16string(u"No"), wide);
        EXPECT_EQ(5, GetClassNameA(child, narrow, 6));
        EXPECT_EQ(std::string("Trace"), narrow);
        DestroyWindow(sink);
        // Takes child and owned along, which is why child is an unknown window below.
        DestroyWindow(top);
        SetLastError(0);
        EXPECT_EQ(0, GetWindowTextW(child, wide, 64));
        EXPECT_EQ(ERROR_INVALID_WINDOW_HANDLE, GetLastError());
    });
}

// A narrow window that sees its text messages: it stores what it is given
// with a mark, and answers WM_GETTEXT from its own field, as a control does.
thread_local std::vector<std::string> t_textSeen;
// While this is non-empty, `textProc` answers text queries from it; once cleared, they fall
// through to the stored text. Being per thread, it starts as "own" on each new thread.
thread_local std::string              t_ownText = "own";

// Registered through `RegisterClassA`, so `lParam` carries narrow text whichever form the caller
// used. Its changes to the text let the test tell the procedure's result from the caller's input.
LRESULT textProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_SETTEXT) {
        const std::string given = reinterpret_cast<const char *>(lParam);
        t_textSeen.push_back("SETTEXT " + given);
        // Returns before the default procedure runs, so the text stored earlier stays.
        if (given == "refuse") {
            return FALSE;
        }
        // A local buffer, gone once this function returns; it only has to last through the default
        // procedure's call.
        const std::string marked = "[" + given + "]";
        return DefWindowProcA(hwnd, message, wParam, reinterpret_cast<LPARAM>(marked.c_str()));
    }
    if (message == WM_GETTEXT && t_ownText.size()) {
        t_textSeen.push_back("GETTEXT " + std::to_string(wParam));
        char *out = reinterpret_cast<char *>(lParam);
        // `wParam` counts the terminator: with 6, at most 5 characters are copied and `out[5]`
        // gets the NUL.
        const std::size_t n = std::min(t_ownText.size(), std::size_t(wParam) - 1);
        t_ownText.copy(out, n);
        out[n] = 0;
        return LRESULT(n);
    }
    // Must agree with the `WM_GETTEXT` branch; the default would report the length of the stored
    // text instead.
    if (message == WM_GETTEXTLENGTH && t_ownText.size()) {
        return LRESULT(t_ownText.size());
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

TEST(WinuserWindow, TextGoesThroughTheProcedureInItsCharacterSet)
{
    onFreshThread([] {
        WNDCLASSA wc{};
        wc.lpfnWndProc   = &textProc;
        wc.lpszClassName = "NarrowTextWindow";
        ASSERT_NE(0, RegisterClassA(&wc));
        HWND w = CreateWindowExA(0, "NarrowTextWindow", "", 0, 0, 0, 10, 10, nullptr, nullptr,
                                 nullptr, nullptr);
        ASSERT_NE(nullptr, w);
        // Forget text messages from creation and empty the own text, so that the first half of the
        // test reads what the default procedure stored.
        t_textSeen.clear();
        t_ownText.clear();
        // A wide caller reaches the narrow procedure in UTF-8.
        EXPECT_TRUE(SetWindowTextW(w, u"caf\u00e9"));
        EXPECT_EQ(std::vector<std::string>{"SETTEXT caf\xc3\xa9"}, t_textSeen);
        WCHAR wide[16];
        // Six UTF-16 units, brackets included; the same text is seven bytes in UTF-8, the length
        // expected from the narrow call below.
        EXPECT_EQ(6, GetWindowTextW(w, wide, 16));
        EXPECT_EQ(std::u16string(u"[caf\u00e9]"), wide) << "the procedure's choice was stored";
        EXPECT_FALSE(SetWindowTextA(w, "refuse"));
        char narrow[16];
        // Still the earlier "[café]": the refused text was not stored.
        EXPECT_EQ(7, GetWindowTextA(w, narrow, 16));

        // The procedure answers WM_GETTEXT itself: callers get its text.
        t_ownText = "from the control";
        t_textSeen.clear();
        // The procedure sees the caller's capacity of 6 as it is and returns "from ", 5 characters
        // with the trailing space.
        EXPECT_EQ(5, GetWindowTextA(w, narrow, 6));
        EXPECT_EQ(std::string("from "), narrow);
        EXPECT_EQ(std::vector<std::string>{"GETTEXT 6"}, t_textSeen);
        WCHAR roomy[32];
        EXPECT_EQ(16, GetWindowTextW(w, roomy, 32));
        EXPECT_EQ(std::u16string(u"from the control"), roomy);
        t_ownText.clear();
        DestroyWindow(w);
        UnregisterClassA("NarrowTextWindow", nullptr);
    });
}

TEST(WinuserWindow, EnablingAncestorsAndReparenting)
{
    onFreshThread([] {
        HWND top   = make("top");
        HWND child = make("child", top, WS_CHILD);
        HWND grand = make("grand", child, WS_CHILD);
        HWND owned = make("owned", top);
        HWND other = make("other");

        s_trace.clear();
        // The return value tells the state before the call, not success, so FALSE is right for a
        // window that was enabled.
        EXPECT_FALSE(EnableWindow(child, FALSE)) << "was enabled";
        EXPECT_FALSE(IsWindowEnabled(child));
        EXPECT_TRUE(EnableWindow(child, FALSE)) << "was disabled; no change, no message";
        EXPECT_TRUE(EnableWindow(child, TRUE));
        EXPECT_TRUE(IsWindowEnabled(child));
        EXPECT_EQ((std::vector<std::string>{"child:10", "child:10"}), s_trace)
            << "WM_ENABLE on each change only";

        // Ownership is not a link in the window tree: for "owned", `GA_ROOT` stops at the window
        // itself and only `GA_ROOTOWNER` goes on to top. The last row uses an unknown flag.
        struct Row { HWND hwnd; UINT flag; HWND expected; };
        const Row rows[] = {
            {grand, GA_PARENT, child},   {grand, GA_ROOT, top},   {grand, GA_ROOTOWNER, top},
            {top, GA_PARENT, nullptr},   {top, GA_ROOT, top},     {owned, GA_ROOT, owned},
            {owned, GA_ROOTOWNER, top},  {grand, 9, nullptr},
        };
        for (const Row& row : rows) {
            EXPECT_EQ(row.expected, GetAncestor(row.hwnd, row.flag))
                << s_names[row.hwnd] << " " << row.flag;
        }

        EXPECT_EQ(child, SetParent(grand, other));
        EXPECT_EQ(other, GetAncestor(grand, GA_ROOT));
        SetLastError(0);
        // NULL would also be the normal answer for a top-level window, which has no previous
        // parent; the last error is what shows the refusal.
        EXPECT_EQ(nullptr, SetParent(other, grand)) << "not below itself";
        EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
        EXPECT_EQ(other, SetParent(grand, HWND_MESSAGE));
        EXPECT_FALSE(IsWindowVisible(grand));
        EXPECT_EQ(nullptr, GetAncestor(grand, GA_PARENT));

        // The parent and owner slots refuse cycles and unknown windows.
        HWND inner = make("inner", other, WS_CHILD);
        SetLastError(0);
        // The 0 is the previous owner, of which there was none. From here other is owned by owned,
        // which is owned by top.
        EXPECT_EQ(0, SetWindowLongPtrW(other, GWL_HWNDPARENT, reinterpret_cast<LONG_PTR>(owned)))
            << "other now owned by owned";
        SetLastError(0);
        // Accepting this would close the loop top, other, owned, top, and a walk along the owners
        // would never end.
        EXPECT_EQ(0, SetWindowLongPtrW(top, GWL_HWNDPARENT, reinterpret_cast<LONG_PTR>(other)));
        EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError()) << "top owns owned owns other";
        EXPECT_EQ(0, SetWindowLongPtrW(inner, GWL_HWNDPARENT, reinterpret_cast<LONG_PTR>(inner)));
        EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError()) << "its own parent";
        // Climbs from inner to its root, other, then along the owners: owned, then top.
        EXPECT_EQ(top, GetAncestor(inner, GA_ROOTOWNER));
        // Cuts other loose before top is destroyed. Destruction takes owned windows along, so top
        // would otherwise take owned, and owned would take other and inner.
        SetWindowLongPtrW(other, GWL_HWNDPARENT, 0);

        DestroyWindow(top);
        EXPECT_TRUE(IsWindow(grand)) << "moved out from under the destroyed tree";
        DestroyWindow(grand);
        DestroyWindow(other);
    });
}

TEST(WinuserWindow, TestHooksFailTheNextCallOfTheirThreadOnce)
{
    WNDCLASSA wc{};
    wc.lpfnWndProc   = &DefWindowProcA;
    wc.lpszClassName = "HookProbe";
    // Armed on this thread and still pending while the other thread registers and unregisters the
    // same class, which shows that the hook is per thread.
    winuser::failNextRegisterClass(ERROR_NOT_ENOUGH_MEMORY);
    onFreshThread([&] {
        EXPECT_NE(0, RegisterClassA(&wc)) << "another thread is not affected";
        EXPECT_TRUE(UnregisterClassA("HookProbe", nullptr));
    });
    SetLastError(0);
    EXPECT_EQ(0, RegisterClassA(&wc));
    EXPECT_EQ(ERROR_NOT_ENOUGH_MEMORY, GetLastError());
    // The creation hook is not armed yet; this fails because the class does not exist.
    EXPECT_EQ(nullptr, CreateWindowExA(0, "HookProbe", "", 0, 0, 0, 1, 1, HWND_MESSAGE, nullptr,
                                       nullptr, nullptr))
        << "the failed registration left no class";
    ASSERT_NE(0, RegisterClassA(&wc)) << "the hook acts once";

    winuser::failNextCreateWindow(ERROR_INVALID_PARAMETER);
    SetLastError(0);
    EXPECT_EQ(nullptr, CreateWindowExA(0, "HookProbe", "", 0, 0, 0, 1, 1, HWND_MESSAGE, nullptr,
                                       nullptr, nullptr));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
    EXPECT_TRUE(UnregisterClassA("HookProbe", nullptr)) << "the failed creation left no window";
    // The check above removed the class, so it has to be registered again for the last creation.
    ASSERT_NE(0, RegisterClassA(&wc));
    HWND hwnd = CreateWindowExA(0, "HookProbe", "", 0, 0, 0, 1, 1, HWND_MESSAGE, nullptr, nullptr,
                                nullptr);
    EXPECT_NE(nullptr, hwnd) << "the hook acts once";
    DestroyWindow(hwnd);
    EXPECT_TRUE(UnregisterClassA("HookProbe", nullptr));
}

}  // close unnamed namespace
}  // close namespace winuser_window_test
