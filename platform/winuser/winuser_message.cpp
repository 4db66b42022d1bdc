/*
 * Runs the per-thread message queues: posting, sending across threads, taking, translating and
 * dispatching messages. One process-wide mutex guards the queues, and calls that sleep or run a
 * window procedure hand their guard on to State. A posted message goes to the queue of the
 * window's thread and wakes it, while a send to another thread leaves a shared record there and
 * waits until that thread has served it. A thread serves such records when it gets or peeks
 * messages and while it waits on a send of its own. The W and A forms share one implementation.
 */
#include <winuser_message.h>
#include <winuser_input.h>

#include <winuser_state.h>

#include <winbase_clock.h>
#include <winbase_lasterror.h>
#include <winbase_process.h>

#include <algorithm>

namespace {

using winuser::State;
using winuser::ThreadQueue;
using Guard = std::unique_lock<std::mutex>;

BOOL post(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    std::lock_guard<std::mutex> guard(winbase::ObjectLock::mutex());
    ThreadQueue *queue;
    if (!hwnd) {
        // With no window the message goes to the caller's own queue; dispatch later has no window
        // procedure to call for it.
        queue = State::currentQueue();
    }
    else {
        std::shared_ptr<winuser::Window> window = State::find(hwnd);
        if (!window) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        queue = window->queue;
    }
    // Testing before the push keeps the list at or below the limit. Only posted messages count,
    // not sends or input.
    if (queue->posted.size() >= winuser::k_QUEUE_LIMIT) {
        SetLastError(ERROR_NOT_ENOUGH_QUOTA);
        return FALSE;
    }
    queue->posted.push_back(State::makeMessage(hwnd, message, wParam, lParam));
    // GetQueueStatus reports these bits as new arrivals until the next look at the queue; the wake
    // lets a sleeping owner thread find the message.
    queue->arrived |= QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
    queue->wake();
    return TRUE;
}

// Under the lock: handles the oldest send waiting for this thread.  The
// sender learns the result even when the procedure throws (then 0).
void serveSend(Guard& guard, ThreadQueue *queue)
{
    // Taken off the queue before the call, so that a nested look at the queue from the procedure
    // does not serve the same record again. The shared pointer keeps the record alive even if the
    // sender leaves early.
    std::shared_ptr<winuser::SendRecord> record = queue->sends.front();
    queue->sends.pop_front();
    // A null sender means that the waiting thread has given up and there is no one to wake.
    struct Finish {
        winuser::SendRecord& r;
        ~Finish()
        {
            r.done = true;
            if (r.sender) {
                r.sender->wake();
            }
        }
    } finish{*record};
    record->result = State::call(guard, record->hwnd, record->message, record->wParam,
                                 record->lParam);
}

// Under the lock: the timer of `queue` due first, or null.
winuser::Timer *earliestTimer(ThreadQueue *queue)
{
    // Of timers due at the same time the first in the list wins. The result points into
    // queue->timers, so do not keep it across changes to that list.
    auto it = std::min_element(queue->timers.begin(), queue->timers.end(),
                               [](const auto& a, const auto& b) { return a.due < b.due; });
    return it == queue->timers.end() ? nullptr : &*it;
}

DWORD queuedKinds(ThreadQueue *queue, ULONGLONG now)
{
    // Built from what the queue holds now, not from the arrival bits, so a kind disappears once
    // its last message is taken.
    DWORD kinds = 0;
    if (!queue->posted.empty()) {
        kinds |= QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
    }
    if (!queue->sends.empty()) {
        kinds |= QS_SENDMESSAGE;
    }
    for (const MSG& m : queue->input) {
        kinds |= State::inputKind(m.message);
    }
    if (State::firstToPaint(queue)) {
        kinds |= QS_PAINT;
    }
    winuser::Timer *timer = earliestTimer(queue);
    if (timer && timer->due <= now) {
        kinds |= QS_TIMER;
    }
    return kinds;
}

// The character a key makes on a US layout under the thread's key state,
// or 0.
WPARAM characterOf(WPARAM vk)
{
    static const char k_DIGIT_SHIFTED[] = ")!@#$%^&*(";
    struct Punctuation {
        WPARAM vk;
        char   plain;
        char   shifted;
    };
    static const Punctuation k_PUNCTUATION[] = {
        {0xBA, ';', ':'}, {0xBB, '=', '+'}, {0xBC, ',', '<'}, {0xBD, '-', '_'},
        {0xBE, '.', '>'}, {0xBF, '/', '?'}, {0xC0, '`', '~'}, {0xDB, '[', '{'},
        {0xDC, '\\', '|'}, {0xDD, ']', '}'}, {0xDE, '\'', '"'},
    };
    // 0x8000 is the bit for a key held down, 0x0001 the toggle bit that tells whether caps lock is
    // on.
    const bool shift   = GetKeyState(0x10) & 0x8000;
    const bool control = GetKeyState(0x11) & 0x8000;
    const bool alt     = GetKeyState(0x12) & 0x8000;
    const bool caps    = GetKeyState(0x14) & 0x0001;
    if (control && alt) {
        return 0;
    }
    if (vk >= 'A' && vk <= 'Z') {
        if (control) {
            // Control with a letter gives the codes 1 to 26: for C, 0x43 - 0x41 + 1 = 3.
            return vk - 'A' + 1;
        }
        // Shift and caps lock cancel each other out: either alone gives 'A', both or neither give
        // 'a'.
        return shift != caps ? vk : vk - 'A' + 'a';
    }
    if (control) {
        return 0;
    }
    if (vk >= '0' && vk <= '9') {
        // The digit is the index into the table: shift with 2 reads entry 2, '@'.
        return shift ? WPARAM(k_DIGIT_SHIFTED[vk - '0']) : vk;
    }
    if (vk >= 0x60 && vk <= 0x69) {   // the number pad's digits
        return vk - 0x60 + '0';
    }
    switch (vk) {
      case 0x08: case 0x09: case 0x0D: case 0x1B: case 0x20:   // back, tab, return, escape, space
        return vk;
      case 0x6A: return '*';
      case 0x6B: return '+';
      case 0x6D: return '-';
      case 0x6E: return '.';
      case 0x6F: return '/';
      default:
        break;
    }
    for (const Punctuation& p : k_PUNCTUATION) {
        if (p.vk == vk) {
            return WPARAM(static_cast<unsigned char>(shift ? p.shifted : p.plain));
        }
    }
    return 0;
}

BOOL getMessage(LPMSG msg)
{
    Guard        guard(winbase::ObjectLock::mutex());
    ThreadQueue *queue = State::currentQueue();
    // The order of the branches is the priority: waiting sends, posted messages, input, quit,
    // paint, timers. After a send is served the round starts again, because the procedure may have
    // changed the queue.
    for (;;) {
        if (queue->failNext) {
            queue->failNext = false;
            SetLastError(queue->failError);
            return -1;
        }
        if (!queue->sends.empty()) {
            serveSend(guard, queue);
            continue;
        }
        const ULONGLONG now = GetTickCount64();
        if (!queue->posted.empty()) {
            *msg = queue->posted.front();
            queue->posted.pop_front();
        }
        else if (!queue->input.empty()) {
            *msg = queue->input.front();
            queue->input.pop_front();
            State::noteKeyTaken(queue, *msg);
        }
        else if (queue->quitPending) {
            // Reached only when posted messages and input have run dry; clearing the flag makes
            // WM_QUIT come once per request.
            queue->quitPending = false;
            *msg = State::makeMessage(nullptr, WM_QUIT, static_cast<WPARAM>(queue->quitCode), 0);
        }
        else if (winuser::Window *toPaint = State::firstToPaint(queue)) {
            // Stays due until the window validates its update rectangle.
            *msg = State::makeMessage(toPaint->handle, WM_PAINT, 0, 0);
        }
        else if (winuser::Timer *timer = earliestTimer(queue); timer && timer->due <= now) {
            // Counted from now and not from the old due time, so missed ticks merge: due at 100
            // with period 50 and taken at 260, the timer gives one message and is next due at 310.
            timer->due = now + timer->period;
            *msg = State::makeMessage(timer->hwnd, WM_TIMER, timer->id,
                               reinterpret_cast<LPARAM>(timer->proc));
        }
        else {
            // Sleeps with the earliest timer's due time as the limit, or 0 when there is no timer.
            // The loop then looks at everything again, since a wake does not say what arrived.
            State::sleep(guard, queue, timer ? timer->due : 0);
            continue;
        }
        queue->arrived  = 0;
        queue->lastLook = now;
        return msg->message == WM_QUIT ? 0 : 1;
    }
}

LRESULT send(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    Guard                            guard(winbase::ObjectLock::mutex());
    std::shared_ptr<winuser::Window> window = State::find(hwnd);
    if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    ThreadQueue *self = State::currentQueue();
    // A window of the calling thread is called directly; queueing the send would leave the thread
    // waiting for itself.
    if (window->queue == self) {
        return State::call(guard, hwnd, message, wParam, lParam);
    }
    // Shared between both threads, because the receiver may still be working on the record after
    // an exception has taken the sender out of this function.
    auto record    = std::make_shared<winuser::SendRecord>(
        winuser::SendRecord{hwnd, message, wParam, lParam});
    record->sender = self;
    window->queue->sends.push_back(record);
    window->queue->arrived |= QS_SENDMESSAGE;
    window->queue->wake();
    struct Abandon {  // a nested send threw: the record must not wake us later
        winuser::SendRecord& r;
        ~Abandon() { r.sender = nullptr; }
    } abandon{*record};
    // Serving incoming sends while waiting keeps two threads that send to each other from blocking
    // for good. The flag is tested again after each wake, as posts and other sends wake this queue
    // too.
    while (!record->done) {
        if (!self->sends.empty()) {
            serveSend(guard, self);
        }
        else {
            State::sleep(guard, self, 0);
        }
    }
    return record->result;
}

LRESULT dispatch(const MSG *msg)
{
    Guard        guard(winbase::ObjectLock::mutex());
    ThreadQueue *queue = State::currentQueue();
    if (msg->message == WM_TIMER && msg->lParam) {
        TIMERPROC proc  = reinterpret_cast<TIMERPROC>(msg->lParam);
        auto&     procs = queue->timerProcs;
        // The address in lParam is called only if this queue lists it among its timer procedures;
        // otherwise the message goes on to the window like any other.
        if (std::find(procs.begin(), procs.end(), proc) != procs.end()) {
            // The callback may post or send, which takes the same mutex, so the lock has to be
            // released first.
            guard.unlock();
            proc(msg->hwnd, WM_TIMER, msg->wParam, GetTickCount());
            return 0;
        }
    }
    if (!msg->hwnd) {
        return 0;
    }
    // A message for a window that is not found on this thread's queue, for instance one destroyed
    // after the post, is dropped with result 0.
    if (!State::findOn(msg->hwnd, queue)) {
        return 0;
    }
    return State::call(guard, msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

}  // close unnamed namespace

BOOL PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    return post(hWnd, Msg, wParam, lParam);
}

BOOL PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    return post(hWnd, Msg, wParam, lParam);
}

void PostQuitMessage(int nExitCode)
{
    std::lock_guard<std::mutex> guard(winbase::ObjectLock::mutex());
    ThreadQueue *queue = State::currentQueue();
    // Nothing is queued here: getMessage makes the message from this flag. A second call before
    // then only replaces the exit code. The queue is the caller's own, so there is no one to wake.
    queue->quitPending = true;
    queue->quitCode    = nExitCode;
}

BOOL GetMessageW(LPMSG lpMsg, HWND, UINT, UINT)
{
    return getMessage(lpMsg);
}

BOOL GetMessageA(LPMSG lpMsg, HWND, UINT, UINT)
{
    return getMessage(lpMsg);
}

DWORD GetQueueStatus(UINT flags)
{
    std::lock_guard<std::mutex> guard(winbase::ObjectLock::mutex());
    ThreadQueue    *queue = State::currentQueue();
    const ULONGLONG now   = GetTickCount64();
    const DWORD     kinds = queuedKinds(queue, now);
    DWORD           fresh = queue->arrived;
    winuser::Timer *timer = earliestTimer(queue);
    // A timer is new if it fell due after the last look. Last look 100, due 150, now 200: new.
    // Asked again at 210, the last look is 200, so the timer still counts as queued but no longer
    // as new.
    if (timer && timer->due <= now && timer->due > queue->lastLook) {
        fresh |= QS_TIMER;
    }
    // A kind that arrived but has since been taken is not reported as new.
    fresh &= kinds;
    queue->arrived  = 0;
    queue->lastLook = now;
    return ((kinds & flags) << 16) | (fresh & flags);
}

LRESULT SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    return send(hWnd, Msg, wParam, lParam);
}

LRESULT SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    return send(hWnd, Msg, wParam, lParam);
}

BOOL TranslateMessage(const MSG *lpMsg)
{
    if (!lpMsg) {
        return FALSE;
    }
    switch (lpMsg->message) {
      case WM_KEYDOWN:
      case WM_SYSKEYDOWN: {
        const WPARAM character = characterOf(lpMsg->wParam);
        if (character) {
            // The character joins the end of the posted messages, so those already waiting are
            // taken before it.
            PostMessageW(lpMsg->hwnd, lpMsg->message == WM_KEYDOWN ? WM_CHAR : WM_SYSCHAR,
                         character, lpMsg->lParam);
        }
        return TRUE;
      }
      case WM_KEYUP:
      case WM_SYSKEYUP:
        return TRUE;
      default:
        return FALSE;
    }
}

LRESULT DispatchMessageW(const MSG *lpMsg)
{
    return dispatch(lpMsg);
}

LRESULT DispatchMessageA(const MSG *lpMsg)
{
    return dispatch(lpMsg);
}

namespace winuser {

void failNextGetMessage(DWORD error)
{
    std::lock_guard<std::mutex> guard(winbase::ObjectLock::mutex());
    ThreadQueue *queue = State::currentQueue();
    // Works once and for the calling thread only: its next getMessage returns -1 with this error,
    // ahead even of waiting sends, and leaves the queued messages in place.
    queue->failNext  = true;
    queue->failError = error;
}

}  // namespace winuser

namespace {

// Whether `msg` passes the filters of `PeekMessageW`.
bool passes(const MSG& msg, HWND hwnd, UINT low, UINT high)
{
    if (hwnd && msg.hwnd != hwnd) {
        return false;
    }
    // Both bounds 0 means no range; otherwise both ends are included, so low 0x100 with high 0x101
    // passes just those two messages.
    return (low == 0 && high == 0) || (msg.message >= low && msg.message <= high);
}

// Under the lock: the first message of `list` that passes, copied into
// `*out` and taken out with `remove`.
bool peekIn(std::deque<MSG>& list, MSG *out, HWND hwnd, UINT low, UINT high, bool remove)
{
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (passes(*it, hwnd, low, high)) {
            *out = *it;
            if (remove) {
                // Erasing makes the iterator invalid, so the message is copied before and the loop
                // is left at once.
                list.erase(it);
            }
            return true;
        }
    }
    return false;
}

}  // close unnamed namespace

BOOL PeekMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg)
{
    if (!lpMsg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Guard        guard(winbase::ObjectLock::mutex());
    ThreadQueue *queue = State::currentQueue();
    // Senders in other threads are blocked until served, so their calls run even when no message
    // is found for the caller.
    while (!queue->sends.empty()) {
        serveSend(guard, queue);
    }
    const bool remove = (wRemoveMsg & PM_REMOVE) != 0;
    if (peekIn(queue->posted, lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, remove)) {
        return TRUE;
    }
    if (peekIn(queue->input, lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, remove)) {
        if (remove) {
            // Noted only when the message is really taken, so peeking at the same key several
            // times does not count it more than once.
            State::noteKeyTaken(queue, *lpMsg);
        }
        return TRUE;
    }
    return FALSE;
}

BOOL GetInputState()
{
    std::lock_guard<std::mutex> guard(winbase::ObjectLock::mutex());
    ThreadQueue *queue = State::currentQueue();
    for (const MSG& msg : queue->input) {
        // Input of other kinds, such as mouse moves, does not count.
        if (State::inputKind(msg.message) & (QS_KEY | QS_MOUSEBUTTON)) {
            return TRUE;
        }
    }
    return FALSE;
}

LPARAM GetMessageExtraInfo()
{
    return 0;
}

DWORD WaitForInputIdle(HANDLE hProcess, DWORD)
{
    DWORD code = 0;
    // Does not wait: the answer is 0 at once if GetExitCodeProcess accepts the handle, and all
    // bits set if it fails.
    return GetExitCodeProcess(hProcess, &code) ? 0 : 0xFFFFFFFFu;
}
