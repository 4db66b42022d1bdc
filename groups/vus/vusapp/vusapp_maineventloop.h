#ifndef INCLUDED_VUSAPP_MAINEVENTLOOP
#define INCLUDED_VUSAPP_MAINEVENTLOOP

// The message pump of the script thread.  Everything that reaches that
// thread (the main-thread dispatcher's batches, timers, window and toolkit
// messages) arrives as a window message that `run` takes and dispatches.
// Around take-translate-dispatch the loop
// - gives the engine idle-time collection while the queue is empty, at
//   most once per idle period, stopping at the first waiting message;
// - lets an attached keyboard queue swallow key messages;
// - calls the performance tools' hooks that are present (vibu::PerfTools);
// - records each dispatched message (start, duration, dispatcher backlog,
//   window class) in a ring of the 500 most recent, which the watchdog
//   prints with `printRecentMessages` when it gives up on a hung process;
// - watches the share of wall time spent inside dispatch over a sliding
//   window and logs when it crosses a threshold set by script.
//
// Requires: V8 is initialised before construction (the engine cannot
// tell which isolate is current before that).
//
// Thread safety: `run`, the setters and `stop`/`quit` on the script thread;
// `printRecentMessages` from any thread (lock order: the loop's lock, then
// the dispatcher's); `setDebugMessagesPending` from any thread (atomic).
//
//   vusapp::MainEventLoop loop(&dispatcher, &onFatalError, "sorvel", appList);
//   int exitCode = loop.run();          // until WM_QUIT

#include <mefp_eventloop.h>

#include <vusapp_circularbuffer.h>
#include <vusapp_pumpedmessage.h>

#include <kyrmt_mutex.h>
#include <kyrs_highresolutiontimer.h>

#include <winuser_types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <memory_resource>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kyrma {
class Allocator;
}
namespace kyrs {
class TimeInterval;
}
namespace v8 {
class Isolate;
}
namespace vibm {
class MainThreadDispatcher;
}

namespace vusapp {

class MainEventLoop : public mefp::EventLoop {
  public:
    // The engine's fatal-error callback (location, message).
    typedef void (*FatalErrorHandler)(const char *location, const char *message);

    // One running script application: three texts, printed
    // first "-" second ":" third.
    struct AppListEntry {
        std::string first;
        std::string second;
        std::string third;
    };
    typedef std::vector<AppListEntry> AppList;

    // Given a time-out, the applications running in the process; null when
    // the list could not be had within the time-out.
    typedef std::function<std::shared_ptr<const AppList>(const kyrs::TimeInterval &)>
        AppListCallback;

    // The keyboard queue a script attaches: offered every message before it
    // is translated; a captured message goes no further.
    class KeyboardQueue {
      public:
        virtual ~KeyboardQueue();

        // Sets `*handled` when the queue captured `message`; returns 0, or
        // non-zero when the queue failed (the message then goes on).
        virtual int pushKeyMessage(const MSG &message, bool *handled) = 0;
    };
    typedef std::unique_ptr<KeyboardQueue, std::function<void(KeyboardQueue *)>>
        KeyboardQueuePtr;

    // Gives the engine one idle-time notification; true when it has no
    // more idle work.
    typedef std::function<bool()> IdleNotifier;

    // Called after a dispatched message when debug messages are pending.
    typedef std::function<void()> DebugMessagesHook;

    static constexpr int k_RING_CAPACITY = 500;

    // At most this many notifications, within about one second (the hint),
    // per idle step: the engine does not promise ever to answer "done".
    static constexpr int k_MAX_IDLE_NOTIFICATIONS = 10;

    // The loop of `dispatcher` (not owned; its backlog is read when it is a
    // `vibm::MainThreadDispatcher`).  `fatalErrorHandler` is installed in
    // the isolate current now (if any) before every idle step and dispatch.
    // `reportName` is kept as a view.  A null `basicAllocator` means the
    // default allocator.
    MainEventLoop(mefp::EventDispatcher *dispatcher,
                  FatalErrorHandler      fatalErrorHandler,
                  std::string_view       reportName,
                  const AppListCallback &appListCb,
                  kyrma::Allocator      *basicAllocator = nullptr);

    MainEventLoop(const MainEventLoop &) = delete;
    MainEventLoop &operator=(const MainEventLoop &) = delete;

    ~MainEventLoop() override;

    // ---- mefp::EventLoop

    mefp::EventDispatcher *dispatcher() override;

    // Pumps until WM_QUIT (its wParam is the exit code) or a failure of
    // `GetMessageW` (exit code 1); returns the exit code.
    int run() override;

    // Both post WM_QUIT with exit code 0.
    void stop() override;
    void quit() override;

    // ---- Settings (script thread)

    int exitCode() const { return d_exitCode; }

    // Window in seconds, load in percent (capped at 100); either <= 0
    // disables the alarm.  Resets the alarm to off.
    void setMessagePumpLoadAlarm(int windowSeconds, int loadPercent, bool reporting);

    void setEnableIdleGCBeforeTimer(bool enable);

    // Replaces the attached queue (the previous one goes through its
    // deleter); an empty pointer detaches.
    void setKeyboardQueue(KeyboardQueuePtr queue);

    // The attached queue, or null.
    KeyboardQueue *keyboardQueue() const { return d_keyboardQueue.get(); }

    // Whole seconds between idle notifications; 0 or less disables them.
    void setIdleNotifyPeriod(int seconds);

    // Any thread: debug messages wait; they are processed after the next
    // dispatched message.
    void setDebugMessagesPending();

    // What processes pending debug messages (the debugger sets it); empty:
    // nothing.
    void setDebugMessagesHook(const DebugMessagesHook &hook);

    // Replaces the engine's idle call (tests, other engines); empty: the
    // isolate's `IdleNotificationDeadline` one second ahead.
    void setIdleNotifier(const IdleNotifier &notifier);

    // Replaces the clock of records, idle periods and the alarm (tests);
    // null: the high-resolution timer.
    void setClock(kyrs::HighResolutionTimer::NanosecondsFunction clock);

    // ---- Reports (any thread)

    // The recent messages, newest first, then the registered messages
    // among them by name; flushes `stream`.
    void printRecentMessages(std::ostream &stream);

    int         idleNotifyPeriod() const { return d_idlePeriod; }
    bool        isIdleGCBeforeTimerEnabled() const { return d_idleGCBeforeTimer; }
    bool        isAlarmEnabled() const { return d_alarmEnabled; }
    bool        isAlarmReporting() const { return d_alarmReporting; }
    double      alarmWindow() const { return d_alarmWindow; }
    double      alarmThreshold() const { return d_alarmThreshold; }
    std::string_view reportName() const { return d_reportName; }

  private:
    typedef std::pmr::set<std::pmr::string, std::less<>> NameSet;

    std::int64_t now() const;
    double       nowSeconds() const;

    void idleStep();
    void notifyIdle(std::int64_t elapsed, unsigned mask);
    bool notifyEngine();
    bool dispatchTurn(MSG *message);
    int  record(const MSG &message, double start);
    const char *className(HWND window);
    void checkPumpLoad();
    void installFatalErrorHandler();

    kyrma::Allocator           *d_allocator_p;
    AppListCallback             d_appListCb;
    mefp::EventDispatcher      *d_dispatcher_p;
    vibm::MainThreadDispatcher *d_mainThreadDispatcher_p;
    std::string_view            d_reportName;
    int                         d_exitCode;
    FatalErrorHandler           d_fatalErrorHandler;
    int                         d_idlePeriod;
    std::int64_t                d_lastIdleAttempt;
    bool                        d_idleGCBeforeTimer;
    v8::Isolate                *d_isolate_p;
    KeyboardQueuePtr            d_keyboardQueue;
    NameSet                     d_knownWindowNames;
    std::atomic<bool>           d_debugMessagesPending;
    CircularBuffer<PumpedMessage> d_pumpedMessages;
    mutable kyrmt::Mutex        d_lock;  // the ring and the names
    bool                        d_alarmEnabled;
    bool                        d_alarmReporting;
    double                      d_alarmOnSince;
    double                      d_alarmWindow;
    double                      d_alarmThreshold;

    DebugMessagesHook                              d_debugMessagesHook;
    IdleNotifier                                   d_idleNotifier;
    kyrs::HighResolutionTimer::NanosecondsFunction d_clock;
};

}  // namespace vusapp

#endif
