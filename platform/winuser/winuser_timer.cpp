/*
 * Keeps timers as entries in a thread's queue, keyed by window and id, with a null window for
 * timers of the thread itself. Setting one stores its period and absolute due time and wakes the
 * queue; killing one erases the entry. Nothing here fires a timer.
 */
#include <winuser_timer.h>

#include <winuser_state.h>

#include <winbase_clock.h>

#include <algorithm>

namespace {

using winuser::State;
using winuser::ThreadQueue;

UINT clampPeriod(UINT elapse)
{
    return std::clamp(elapse, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);
}

winuser::Timer *findTimer(ThreadQueue *queue, HWND hwnd, UINT_PTR id)
{
    for (winuser::Timer& timer : queue->timers) {
        if (timer.hwnd == hwnd && timer.id == id) {
            return &timer;
        }
    }
    return nullptr;
}

// Skips 0, which `SetTimer` returns on failure, and ids that a thread timer still holds. The
// counter moves past the id it gives out, so a killed timer's id is not reused at once.
UINT_PTR freshThreadTimerId(ThreadQueue *queue)
{
    while (queue->nextThreadTimerId == 0 || findTimer(queue, nullptr, queue->nextThreadTimerId)) {
        ++queue->nextThreadTimerId;
    }
    return queue->nextThreadTimerId++;
}

}  // close unnamed namespace

UINT_PTR SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc)
{
    std::lock_guard<std::mutex> guard(winbase::ObjectLock::mutex());
    ThreadQueue *queue = State::currentQueue();
    if (hWnd) {
        if (!State::findOn(hWnd, queue)) {
            return 0;
        }
    }
    else if (!findTimer(queue, nullptr, nIDEvent)) {
        // An id that names no thread timer is replaced, not adopted.
        nIDEvent = freshThreadTimerId(queue);
    }
    const UINT      period = clampPeriod(uElapse);
    const ULONGLONG due    = GetTickCount64() + period;
    if (winuser::Timer *timer = findTimer(queue, hWnd, nIDEvent)) {
        timer->period = period;
        timer->due    = due;
        timer->proc   = lpTimerFunc;
    }
    else {
        queue->timers.push_back(winuser::Timer{hWnd, nIDEvent, period, due, lpTimerFunc});
    }
    // `KillTimer` leaves this list alone, so a `WM_TIMER` that arrives late can still be matched
    // to a procedure this thread supplied.
    auto& procs = queue->timerProcs;
    if (lpTimerFunc && std::find(procs.begin(), procs.end(), lpTimerFunc) == procs.end()) {
        procs.push_back(lpTimerFunc);
    }
    queue->wake();  // a GetMessage on the system clock re-reads its time-out
    return nIDEvent;
}

BOOL KillTimer(HWND hWnd, UINT_PTR uIDEvent)
{
    std::lock_guard<std::mutex> guard(winbase::ObjectLock::mutex());
    ThreadQueue *queue = State::currentQueue();
    if (hWnd) {
        std::shared_ptr<winuser::Window> window = State::find(hWnd);
        if (!window) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        // The entry sits in the queue of the window's thread, which need not be the caller's.
        queue = window->queue;
    }
    auto& timers = queue->timers;
    auto  it     = std::find_if(timers.begin(), timers.end(), [&](const winuser::Timer& t) {
        return t.hwnd == hWnd && t.id == uIDEvent;
    });
    if (it == timers.end()) {
        return FALSE;
    }
    timers.erase(it);
    return TRUE;
}
