/*
 * Runs functions queued by other threads on the thread that made the dispatcher. An event enters
 * d_queue under d_mutex, a posted message carries the dispatcher's address to windowProc, and
 * processEvents swaps the whole queue into a local batch that runBatch works through without the
 * lock. finishBatch then puts back what an exception left and asks for a further wake-up if
 * anything is queued. d_posted keeps wake-ups from piling up, and d_processing turns away a
 * wake-up served inside a running event.
 */
#include <vibm_mainthreaddispatcher.h>

#include <kemb_uuid.h>
#include <kemb_uuidutil.h>
#include <kivl_logstream.h>
#include <kyrma_defaultallocator.h>
#include <kyrmt_lockguard.h>
#include <kyrs_highresolutiontimer.h>

#include <winuser_message.h>
#include <winuser_window.h>

#include <utility>

namespace vibm {
namespace {

KIVL_LOG_SET_CATEGORY("MainThreadDispatcher");

typedef kyrmt::LockGuard<kyrmt::Mutex> Guard;

const double k_NANOSECONDS_PER_MILLISECOND = 1000000.0;

std::int64_t now()
{
    return kyrs::HighResolutionTimer::nanoseconds();
}

}  // close unnamed namespace

// Times are in nanoseconds. d_haveFirst is separate because 0 is a real sequence number, the first
// one, and so cannot mean "none yet".
struct MainThreadDispatcher::BatchStatistics {
    bool         d_haveFirst = false;
    std::int64_t d_first = 0;
    std::int64_t d_last = 0;
    std::int64_t d_maxQueueTime = 0;
    std::int64_t d_maxExecutionTime = 0;
    int          d_numLongQueue = 0;
    int          d_numSlow = 0;
};

MainThreadDispatcher::MainThreadDispatcher(const MainThreadDispatcherConfig &config,
                                           kyrma::Allocator *basicAllocator)
: d_config(config)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_className(d_allocator_p)
, d_atom(0)
, d_window(nullptr)
, d_executedEvents(0)
, d_queue(d_allocator_p)
, d_posted(false)
, d_processing(false)
{
    // Window classes are registered by name within the process, so each dispatcher needs a name of
    // its own; two with the same configured name still differ in the UUID.
    kemb::Uuid uuid;
    kemb::UuidUtil::generate(&uuid);
    d_className = "vibm::MainThreadDispatcher-";
    d_className += kemb::UuidUtil::toString(uuid, d_allocator_p);
    if (!d_config.name.empty()) {
        d_className += '-';
        d_className += d_config.name;
    }
    createWindow();
}

MainThreadDispatcher::~MainThreadDispatcher()
{
    if (d_window && !DestroyWindow(d_window)) {
        // Another thread's window, or one that ended with its thread: a
        // wake-up that is still posted must no longer reach this object.
        SetWindowLongPtrW(d_window, GWL_USERDATA, 0);
    }
    // This comes after DestroyWindow because Windows does not unregister a class that still has a
    // window.
    if (d_atom) {
        UnregisterClassA(d_className.c_str(), nullptr);
    }
}

void MainThreadDispatcher::createWindow()
{
    WNDCLASSA windowClass = {};
    windowClass.style         = 0;
    windowClass.lpfnWndProc   = &MainThreadDispatcher::windowProc;
    windowClass.lpszClassName = d_className.c_str();
    d_atom = RegisterClassA(&windowClass);
    if (0 == d_atom) {
        const DWORD error = GetLastError();
        KIVL_LOG_ERROR << "Failed to RegisterClass: err = " << error << "\n    Name: \""
                       << d_className << '"';
        return;
    }
    d_window = CreateWindowExA(0, d_className.c_str(), "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                               nullptr, nullptr);
    if (!d_window) {
        const DWORD error = GetLastError();
        KIVL_LOG_ERROR << "Failed to CreateWindow: err = " << error << "\n    Name: \""
                       << d_className << "\", Atom: " << d_atom;
        return;
    }
    // The window procedure acts only on wake-ups that name this window's
    // own dispatcher.
    SetWindowLongPtrW(d_window, GWL_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

void MainThreadDispatcher::dispatch(const Event &event)
{
    Guard guard(&d_mutex);
    d_queue.push_back(QueuedEvent{event, now()});
    postWakeUp();
}

void MainThreadDispatcher::postWakeUp()
{
    // Without a window there is nobody to wake (logged at construction):
    // the events wait for `drain`.  Posting to a null window would put a
    // thread message on the caller's own queue instead.
    if (d_posted || !d_window) {
        return;
    }
    // The flag is set only after a successful post, so after a failure the next dispatch tries
    // again.
    if (PostMessageA(d_window, k_WAKE_UP_MESSAGE, reinterpret_cast<WPARAM>(this), 0)) {
        d_posted = true;
        return;
    }
    const DWORD error = GetLastError();
    KIVL_LOG_ERROR << "PostMessage failed: lastError: " << error;
}

bool MainThreadDispatcher::processEvents(bool fromMessage)
{
    // Swapping pmr deques is defined only for equal allocators, hence the same one as d_queue's.
    Queue batch(d_allocator_p);
    {
        Guard guard(&d_mutex);
        if (fromMessage) {
            const bool nested = d_processing;
            // The wake-up has left the message queue whether or not a batch follows. Were the flag
            // left set for a nested call, finishBatch's postWakeUp would return at once and the
            // waiting event would get no message.
            d_posted = false;
            if (nested) {
                // A message loop inside a running event: the batch's finish
                // step posts again for whatever is queued.
                return false;
            }
        }
        if (d_queue.empty()) {
            return false;
        }
        // Taking the whole queue bounds the batch: events dispatched from here on land in d_queue
        // and wait for the next one.
        batch.swap(d_queue);
    }
    d_processing = true;
    try {
        runBatch(&batch);
    }
    catch (...) {
        finishBatch(&batch);
        throw;
    }
    finishBatch(&batch);
    return true;
}

void MainThreadDispatcher::runBatch(Queue *batch)
{
    BatchStatistics stats;
    std::int64_t    start = now();
    while (!batch->empty()) {
        // The event leaves the batch before it runs, so if it throws, finishBatch puts back only
        // those behind it.
        Event              event(std::move(batch->front().d_event));
        const std::int64_t enqueueTime = batch->front().d_enqueueTime;
        batch->pop_front();
        if (!event) {
            throw std::bad_function_call();
        }
        event();
        const std::int64_t end      = now();
        // Counted after the call returns, so a throwing event takes no number. fetch_add gives the
        // old value: the first event is 0.
        const std::int64_t sequence = d_executedEvents.fetch_add(1);

        // With two events queued at 0 ms, a batch start at 1 ms and a first run of 100 ms, the
        // queue times are 1 and 101 ms.
        const std::int64_t queueTime     = start - enqueueTime;
        const std::int64_t executionTime = end - start;
        if (!stats.d_haveFirst) {
            stats.d_haveFirst = true;
            stats.d_first     = sequence;
        }
        stats.d_last = sequence;
        if (queueTime > stats.d_maxQueueTime) {
            stats.d_maxQueueTime = queueTime;
        }
        if (executionTime > stats.d_maxExecutionTime) {
            stats.d_maxExecutionTime = executionTime;
        }
        const bool longQueue =
            d_config.longQueueThreshold > 0 && queueTime > d_config.longQueueThreshold;
        const bool slow = d_config.slowExecutionThreshold > 0 &&
                          executionTime > d_config.slowExecutionThreshold;
        stats.d_numLongQueue += longQueue;
        stats.d_numSlow += slow;
        if ((longQueue || slow) && d_config.delayCallback) {
            d_config.delayCallback(sequence,
                                   static_cast<double>(queueTime) / k_NANOSECONDS_PER_MILLISECOND,
                                   static_cast<double>(executionTime) /
                                       k_NANOSECONDS_PER_MILLISECOND);
        }
        event = nullptr;
        // The next event's wait runs to the end of this one.
        start = end;
    }
    // The range is inclusive: [0,1] gives 1 - 0 + 1 = 2 events. An exception leaves before this
    // record is written.
    if (stats.d_numLongQueue > 0 || stats.d_numSlow > 0) {
        KIVL_LOG_WARN << "Delayed event processing." << "  Dispatcher: " << d_className
                      << ", Events: [" << stats.d_first << "," << stats.d_last << "]"
                      << ", NumEvents: " << (stats.d_last - stats.d_first + 1)
                      << ", MaxQueueTimeMs: "
                      << static_cast<double>(stats.d_maxQueueTime) / k_NANOSECONDS_PER_MILLISECOND
                      << ", MaxExecTimeMs: "
                      << static_cast<double>(stats.d_maxExecutionTime) /
                             k_NANOSECONDS_PER_MILLISECOND
                      << ", NumLongQueueEvents: " << stats.d_numLongQueue
                      << ", NumSlowExecEvents: " << stats.d_numSlow;
    }
}

void MainThreadDispatcher::finishBatch(Queue *batch)
{
    d_processing = false;
    Guard guard(&d_mutex);
    if (!batch->empty()) {
        // An exception ended the batch: its unrun events go first, then
        // those dispatched meanwhile, each in its own order.
        for (QueuedEvent &queued : d_queue) {
            batch->push_back(std::move(queued));
        }
        // With 3 and 4 unrun and 5 dispatched meanwhile, *batch now holds 3, 4, 5. The swap makes
        // that the queue, and the clear drops the moved-from entries.
        d_queue.swap(*batch);
        batch->clear();
    }
    if (!d_queue.empty()) {
        postWakeUp();
    }
}

// Events that dispatch further events keep this going, batch after batch. An exception from an
// event ends the loop with the rest still queued.
void MainThreadDispatcher::drain()
{
    while (processEvents(false)) {
    }
}

std::size_t MainThreadDispatcher::queuedEventCount() const
{
    Guard guard(&d_mutex);
    return d_queue.size();
}

std::int64_t MainThreadDispatcher::executedEventCount() const
{
    return d_executedEvents.load();
}

LRESULT MainThreadDispatcher::windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // wParam is dereferenced only when it equals the address stored in the window. The destructor
    // zeroes that address if the window stays, so a late wake-up falls through to the default
    // procedure.
    if (k_WAKE_UP_MESSAGE == message && 0 != wParam &&
        GetWindowLongPtrW(hwnd, GWL_USERDATA) == static_cast<LONG_PTR>(wParam)) {
        reinterpret_cast<MainThreadDispatcher *>(wParam)->processEvents(true);
        return 0;
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

}  // namespace vibm
