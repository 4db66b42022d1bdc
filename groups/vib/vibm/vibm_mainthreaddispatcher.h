#ifndef INCLUDED_VIBM_MAINTHREADDISPATCHER
#define INCLUDED_VIBM_MAINTHREADDISPATCHER

// The dispatcher through which any thread gets a function run on the script
// thread (the thread that owns the engine, the windows and the main loop).
// `dispatch` queues the event under a lock and wakes the script thread with
// one posted message (WM_USER + 1) to the dispatcher's message-only window;
// the script thread's message loop hands that message to `windowProc`, which
// runs every queued event in one batch and measures how long each waited
// and ran.
//
// Requires: construction, destruction, `processEvents`, `drain` and the
// message loop that serves the window run on one thread, the script thread
// (the window belongs to the thread that made it).  Guarantees: events run
// on that thread in the order of their `dispatch` calls, one at a time, and
// never nested: an event dispatched while a batch runs (even by an event of
// that batch, or reaching the thread through a message loop nested in an
// event) runs in a later batch.  At most one wake-up message is outstanding
// however many events are queued.  The lock is never held while an event
// runs, so events may dispatch further events.  An exception from an event
// leaves `processEvents` (and so `DispatchMessage`) unchanged; the events of
// its batch that had not run yet stay queued ahead of newer ones.
//
// Thread safety: `dispatch` and `queuedEventCount` from any thread; the
// rest on the script thread only.
//
//   vibm::MainThreadDispatcher dispatcher(vibm::MainThreadDispatcherConfig());
//   worker = std::thread([&] { dispatcher.dispatch([] { onScriptThread(); }); });
//   while (GetMessageA(&msg, NULL, 0, 0) > 0) DispatchMessageA(&msg);

#include <mefp_eventdispatcher.h>

#include <kyrmt_mutex.h>

#include <winuser_types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory_resource>
#include <string>

namespace kyrma {
class Allocator;
}

namespace vibm {

// What a `MainThreadDispatcher` is built with; copied by the dispatcher.
struct MainThreadDispatcherConfig {
    // Called on the script thread for every event that waited or ran longer
    // than its threshold, with (sequence number, queue time in
    // milliseconds, execution time in milliseconds).
    typedef std::function<void(std::int64_t, double, double)> DelayCallback;

    // Suffix of the window-class name; empty: none.
    std::string name;

    // An event that waited longer than this many nanoseconds before it ran
    // counts as a long-queue event; 0 or less switches the check off.
    std::int64_t longQueueThreshold = 0;

    // An event that ran longer than this many nanoseconds counts as a slow
    // event; 0 or less switches the check off.
    std::int64_t slowExecutionThreshold = 0;

    // Empty: not called.
    DelayCallback delayCallback;
};

class MainThreadDispatcher : public mefp::EventDispatcher {
  public:
    // The message that wakes the script thread (WM_USER + 1).
    static constexpr UINT k_WAKE_UP_MESSAGE = WM_USER + 1;

    // Copies `config`, names the dispatcher "vibm::MainThreadDispatcher-" +
    // a fresh random UUID (+ "-" + the configured name when it is not
    // empty) and creates its message-only window on the calling thread,
    // which becomes the script thread.  Never fails: when the window class
    // or the window cannot be made, that is logged and the events then run
    // only through `drain`.  A null `basicAllocator` means the default
    // allocator; the queue's memory comes from it.
    explicit MainThreadDispatcher(const MainThreadDispatcherConfig &config,
                                  kyrma::Allocator *basicAllocator = nullptr);

    MainThreadDispatcher(const MainThreadDispatcher &) = delete;
    MainThreadDispatcher &operator=(const MainThreadDispatcher &) = delete;

    // Destroys the window and its class; events still queued are destroyed
    // without running.
    ~MainThreadDispatcher() override;

    // Queues a copy of `event` to run on the script thread and makes sure a
    // wake-up message is pending.  Any thread.
    void dispatch(const Event &event) override;

    // Runs the queued events as one batch on the calling (script) thread.
    // `fromMessage` is true when the call answers the wake-up message.
    // Returns true when a batch ran; false when nothing was queued, or when
    // the wake-up arrived in a message loop nested inside a running event
    // (the running batch re-posts when it ends).  An empty event throws
    // `std::bad_function_call`; every exception of an event passes out
    // after the batch's unrun events were put back.
    bool processEvents(bool fromMessage);

    // Runs batches (`processEvents(false)`) until nothing is queued; needs
    // no pending message.  Used at shutdown.
    void drain();

    // The number of events waiting, read under the lock.  Any thread.
    std::size_t queuedEventCount() const;

    // The number of events run so far (the next event's sequence number).
    std::int64_t executedEventCount() const;

    // The window-class name, which also names the dispatcher in its log
    // records.
    const std::pmr::string &className() const { return d_className; }

    // The message-only window; null when it could not be created.
    HWND window() const { return d_window; }

    // The configuration given at construction.
    const MainThreadDispatcherConfig &config() const { return d_config; }

    // The window procedure of every dispatcher's window: WM_USER + 1 runs
    // `processEvents(true)` of the dispatcher whose address is the
    // message's wParam and returns 0; everything else goes to the default
    // procedure.
    static LRESULT windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

  private:
    // One queued event and the high-resolution time (ns) of its dispatch.
    struct QueuedEvent {
        Event        d_event;
        std::int64_t d_enqueueTime;
    };
    typedef std::pmr::deque<QueuedEvent> Queue;

    // What a batch measured, for its one WARN record.
    struct BatchStatistics;

    void createWindow();

    // Posts the wake-up message unless one is pending.  Under the lock.
    void postWakeUp();

    // Runs `*batch` front to back, removing each event before it runs.
    void runBatch(Queue *batch);

    // Ends a batch, also after an exception: puts the unrun events of
    // `*batch` back ahead of those queued meanwhile and re-posts when
    // anything is queued.
    void finishBatch(Queue *batch);

    MainThreadDispatcherConfig d_config;
    kyrma::Allocator          *d_allocator_p;
    std::pmr::string           d_className;
    ATOM                       d_atom;
    HWND                       d_window;
    mutable kyrmt::Mutex       d_mutex;             // guards queue, posted flag
    std::atomic<std::int64_t>  d_executedEvents;
    Queue                      d_queue;
    bool                       d_posted;
    bool                       d_processing;        // script thread only
};

}  // namespace vibm

#endif
