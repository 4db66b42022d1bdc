#ifndef INCLUDED_WINUSER_STATE
#define INCLUDED_WINUSER_STATE

// The window layer's shared state: each thread's message queue, the table
// of windows, and the one lock over both.  Internal to the layer; callers
// use the functions of winuser_message.h, winuser_window.h and
// winuser_timer.h.
//
// The lock is winbase's object lock, so that moving winbase's manual clock
// wakes a thread blocked in `GetMessage` (its queue's waiter is a clock
// waiter while it sleeps).  No lock is held while a procedure runs.
//
// Thread safety: everything marked "under the lock" requires the caller to
// hold `winbase::ObjectLock::mutex()`.
//
//   std::unique_lock<std::mutex> guard(winbase::ObjectLock::mutex());
//   winuser::ThreadQueue *queue = winuser::State::currentQueue();
//   std::shared_ptr<winuser::Window> window = winuser::State::find(hwnd);

#include <winuser_types.h>

#include <winbase_object.h>

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace winuser {

struct ThreadQueue;
}  // namespace winuser

struct HRGN__;

namespace winuser {

// A registered window class.
struct WindowClass {
    std::u16string name;      // as registered
    ATOM           atom    = 0;
    UINT           style   = 0;
    WNDPROC        proc    = nullptr;
    HINSTANCE      instance = nullptr;
    HCURSOR        cursor  = nullptr;
    HBRUSH         background = nullptr;
    bool           unicode = true;
    int            windows = 0;   // live windows of the class
};

typedef LRESULT (*SubclassProc)(HWND, UINT, WPARAM, LPARAM, UINT_PTR, DWORD_PTR);

// One link of a window's subclass chain.
struct Subclass {
    SubclassProc proc;
    UINT_PTR     id;
    DWORD_PTR    data;
    bool         removed = false;
};

// A window: an object of its creating thread.
struct Window {
    HWND                         handle  = nullptr;
    DWORD                        tid     = 0;
    ThreadQueue                 *queue   = nullptr;
    std::shared_ptr<WindowClass> windowClass;
    WNDPROC                      proc    = nullptr;
    DWORD                        style   = 0;
    DWORD                        exStyle = 0;
    HWND                         parent  = nullptr;
    HWND                         owner   = nullptr;
    bool                         messageOnly = false;
    bool                         unicode = true;
    bool                         destroying = false;
    bool                         visible = false;
    LONG_PTR                     userData = 0;
    LONG_PTR                     id      = 0;
    RECT                         rect{};     // screen coordinates
    RECT                         client{};   // screen coordinates
    RECT                         update{};   // client coordinates; empty: none
    bool                         updateErase = false;
    ULONGLONG                    zStamp  = 0;  // higher: nearer the front
    UINT                         showCmd = 1;  // SW_SHOWNORMAL, SW_SHOWMINIMIZED, SW_SHOWMAXIMIZED
    RECT                         normalRect{}; // screen rectangle when restored
    bool                         layeredSet = false;
    DWORD                        layeredKey = 0;
    BYTE                         layeredAlpha = 0;
    DWORD                        layeredFlags = 0;
    HRGN__                      *region  = nullptr;  // owned (see winuser_layered.h)
    std::u16string               text;
    // Newest first; runs before `proc` (the GWL_WNDPROC slot).
    std::vector<std::shared_ptr<Subclass>> subclasses;
};

// A message sent to another thread's window, waiting in that thread's
// queue; lives on the sender's stack until `done`.
struct SendRecord {
    // Shared by the sender and the queue: a sender that leaves early (an
    // exception from a nested send it served) drops its share safely.
    HWND         hwnd;
    UINT         message;
    WPARAM       wParam;
    LPARAM       lParam;
    LRESULT      result  = 0;
    bool         done    = false;
    ThreadQueue *sender  = nullptr;
};

// A timer of a window (or of the thread, `hwnd` NULL).
struct Timer {
    HWND      hwnd;
    UINT_PTR  id;
    UINT      period;
    ULONGLONG due;
    TIMERPROC proc;
};

// A thread's message queue.  All members under the lock.
struct ThreadQueue {
    DWORD                    tid = 0;
    std::deque<MSG>          posted;
    std::deque<MSG>          input;         // keyboard and mouse, after posted
    int                      paintWindows = 0;  // windows with an update rectangle
    HWND                     active  = nullptr;
    HWND                     focus   = nullptr;
    HWND                     capture = nullptr;
    std::deque<std::shared_ptr<SendRecord>> sends;
    std::vector<Timer>       timers;
    std::vector<TIMERPROC>   timerProcs;    // every procedure given SetTimer
    bool                     quitPending = false;
    int                      quitCode    = 0;
    bool                     sleeping    = false;
    bool                     dead        = false;
    DWORD                    arrived     = 0;  // QS_ bits since last look
    BYTE                     keyState[256] = {};  // as of the key messages taken
    ULONGLONG                lastLook    = 0;  // tick of that look
    bool                     failNext    = false;
    DWORD                    failError   = 0;
    UINT_PTR                 nextThreadTimerId = 1;
    winbase::Waiter          waiter;

    // Under the lock: wakes the owning thread if it sleeps.
    void wake();
};

// The most messages a queue holds waiting.
inline constexpr std::size_t k_QUEUE_LIMIT = 10000;

struct State {
    // Under the lock: the calling thread's queue, made on first use.
    static ThreadQueue *currentQueue();

    // Under the lock: the live window `hwnd`, or null.
    static std::shared_ptr<Window> find(HWND hwnd);

    // Under the lock: the live window `hwnd` of `queue`'s thread; null, with
    // ERROR_INVALID_WINDOW_HANDLE for no live window and ERROR_ACCESS_DENIED
    // for another thread's.
    static std::shared_ptr<Window> findOn(HWND hwnd, ThreadQueue *queue);

    // A message for `hwnd` stamped with the tick count; no cursor point.
    static MSG makeMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

    // Under the lock: enters `window` into the table under a fresh handle.
    static HWND add(const std::shared_ptr<Window>& window);

    // Under the lock: removes `hwnd` from the table.
    static void remove(HWND hwnd);

    // Under the lock: the live windows of thread `tid`, in creation order.
    static std::vector<std::shared_ptr<Window>> windowsOf(DWORD tid);

    // Under the lock: the live windows whose parent (or, with `owned`,
    // owner) is `hwnd`, in creation order.
    static std::vector<std::shared_ptr<Window>> childrenOf(HWND hwnd, bool owned);

    // Under the lock: drops what the queue of window `hwnd` holds for it
    // (posted messages, timers) and ends its pending sends with 0.
    static void dropWindowTraffic(Window *window);

    // Calls the procedure of window `hwnd` on the calling thread with the
    // lock released (`guard` is unlocked during the call and locked again
    // after it, even when the procedure throws).  A window gone: 0.
    static LRESULT call(std::unique_lock<std::mutex>& guard,
                        HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

    // Calls the link after the one running on this thread for `hwnd` (the
    // slot's procedure after the last link), like `State::call`.  No chain
    // running for `hwnd`: the slot's procedure.
    static LRESULT callNext(std::unique_lock<std::mutex>& guard,
                            HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

    // Under the lock: blocks the calling thread on `queue` until woken, a
    // move of the manual clock, or (system clock) `dueTick` if non-zero.
    static void sleep(std::unique_lock<std::mutex>& guard,
                      ThreadQueue *queue, ULONGLONG dueTick);

    // The caseless key of a name (classes, registered messages): ASCII
    // letters folded to lower case.
    static std::u16string foldName(std::u16string_view name);

    // `text` (UTF-8, may be null) in UTF-16.
    static std::u16string fromUtf8(const char *text);

    // Under the lock: the first window of `queue` that is shown (with its
    // parents) and has an update rectangle, or null.  Allocates nothing.
    static Window *firstToPaint(ThreadQueue *queue);

    // Under the lock: a z-order stamp above every one given before.
    static ULONGLONG nextZ();

    // Under the lock: the `QS_` kind of an input message.
    static DWORD inputKind(UINT message);

    // Moves one key of a 256-byte key state: bit 7 while down, bit 0
    // flipped by each press (not by the repeats of a key held down).
    static void applyKey(BYTE *state, WPARAM vk, bool down);

    // Under the lock: moves the thread's key state for a key message it
    // took (`WM_KEYDOWN`, `WM_KEYUP`, `WM_SYSKEYDOWN`, `WM_SYSKEYUP`).
    static void noteKeyTaken(ThreadQueue *queue, const MSG& msg);

    // Set by the drawing layer: releases a window's region (called when a
    // window with one goes, lock held; may be null).
    static void (*s_regionRelease)(HRGN__ *);

    // Set by the window component: tears down the windows of an ending
    // thread without calling their procedures (under the lock).
    static void (*s_threadWindowsTeardown)(DWORD tid);
};

}  // namespace winuser

#endif
