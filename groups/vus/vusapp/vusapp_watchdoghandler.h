#ifndef INCLUDED_VUSAPP_WATCHDOGHANDLER
#define INCLUDED_VUSAPP_WATCHDOGHANDLER

// Watches the script thread and escalates while it stays silent.  A
// heartbeat on the reliable timer thread posts a ping to the script thread
// through the event loop's dispatcher every quarter of the smallest
// non-zero threshold; the ping restarts the count of the handler's monitor
// (and of the process watchdog's).  While the script thread does not get
// round to the pings, the monitor's thread calls the stages in order of
// their thresholds, each once per silence:
// - slow: WARN "[QUINTAR WATCHDOG SLOW] ", the script stack logged and
//   reported ("slowEvent");
// - very slow: WARN "[QUINTAR WATCHDOG VERY SLOW] ", a native stack report
//   of the script thread ("quintarloop*.log" in the crash directory) and a
//   "slowEvent" report;
// - hung: ERROR "[QUINTAR WATCHDOG HUNG] ", the running script
//   application terminated (code 0xbbbadd09) at the script's next break and
//   its script cancelled; when that does not happen within the gap to the
//   abort threshold, the abort stage at once;
// - abort: FATAL "[QUINTAR WATCHDOG ABORT] " with the process's state, a
//   "watchdog" report, a crash report, and the process ended with
//   0xbbbadd09 (a Linux parent sees 9).
// A stage is on while its threshold has at least one whole second.
//
// Lifetime: constructed (thresholds stored) -> `start` -> `stop` ->
// destroyed (the monitor's thread joined).  A stopped handler never starts
// again.  Callbacks that may outlive the running state (heartbeat, ping,
// very slow, hung, termination) hold a validity token; `stop` invalidates
// it and waits for the holders, so they do nothing afterwards.
//
// The isolate that the hung stage cancels is the script thread's current
// one, recorded on that thread by `setApplication` and by the termination
// (the handler is built before any isolate exists); without one the cancel
// is skipped and logged.  Recording an isolate the first time also enables
// the engine's break-time stack requests for it.
//
// Logs to "VUSAPP.WATCHDOGHANDLER".  Thread safety: construction, `start`,
// `stop`, `setApplication`, `setTimeout`, `setEnvironment` and destruction
// on the script thread; the stages on the monitor's thread.
//
//   vusapp::WatchdogHandler handler(&loop, &timers, lister, "sorvel");
//   handler.setProcessWatchdog(&processWatchdog);
//   handler.start();
//   handler.setTimeout(vusapp::WatchdogHandler::e_SLOW, kyrs::TimeInterval(5));
//   ...  handler.stop();

#include <vusapp_maineventloop.h>

#include <mefm_watchdog.h>

#include <kyrs_timeinterval.h>

#include <atomic>
#include <functional>
#include <iosfwd>
#include <memory>
#include <memory_resource>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace gaxp { class Application; }
namespace kyrma { class Allocator; }
namespace kyrmt { class TimedSemaphore; }
namespace lazp { class KvoEnv; }
namespace mefm { class VundTimerService; }
namespace mefp { class EventLoop; }
namespace moxu { class AtomicValidator; }
namespace v8 { class Isolate; }
namespace zukt {
class ScriptError;
class StackFrame;
}

namespace vusapp {

class ProcessWatchdog;

// Writes `interval` as the statistics printer writes durations: the largest
// of ns, us, ms, s, m, h, d, w it reaches, two truncated decimals except
// for ns ("5.00 s", "3.00 m", "0 ns").
std::ostream &printTimeout(std::ostream &stream, const kyrs::TimeInterval &interval);

class WatchdogHandler {
  public:
    // The stages, in the order of their records.
    enum Stage { e_SLOW = 0, e_HUNG = 1, e_ABORT = 2, e_VERY_SLOW = 3 };

    // Given a time-out, the applications running in the process (bundle
    // name, version, entry point); null when not had within the time-out.
    typedef MainEventLoop::AppListCallback ProgramLister;

    typedef std::shared_ptr<moxu::AtomicValidator> Token;
    typedef std::pmr::vector<zukt::StackFrame>     Frames;

    // The code with which the watchdog ends an application or the process.
    static constexpr unsigned k_EXIT_CODE = 0xbbbadd09;

    // What the stages do to the engine and the process; the defaults are
    // the real ones, tests replace them.
    struct Services {
        // The script thread's stack at its next break, within the time-out.
        std::function<bool(Frames *, const kyrs::TimeInterval &)> d_stackLoader;

        // Runs a function on the script thread at its next break.
        std::function<void(std::function<void()>)> d_breakRunner;

        // The current script stack (script thread).
        std::function<void(Frames *)> d_stackCapturer;

        // Cancels the script running in `isolate` (any thread).
        std::function<void(v8::Isolate *)> d_scriptCanceller;

        // Writes the text-only report of the thread `threadId` to `path`:
        // 0 or a result code.
        std::function<int(unsigned long threadId, const char *path)> d_loopReportWriter;

        // Prepares the report path: `path` receives the crash directory's
        // file `baseName` + `extension` (older ones rotated).
        std::function<void(char *path, const char *baseName, const char *extension)>
            d_reportPathMaker;

        // Writes the full crash report of the thread `threadId`.
        std::function<void(unsigned long threadId)> d_crashReportWriter;

        // The pause before the process ends.
        std::function<void(int milliseconds)> d_sleep;

        // Ends the process with `code`; returns only when that failed.
        std::function<void(unsigned code)> d_terminateProcess;
    };

    // The four thresholds before configuration: slow, hung and very slow
    // off, abort 180 s.
    static kyrs::TimeInterval defaultThreshold(Stage stage);

    // Stores the loop (its dispatcher carries the pings), the reliable
    // timers (the heartbeat), `lister` (may be empty) and `programName`,
    // and records the calling thread as the script thread.  Nothing runs.
    WatchdogHandler(mefp::EventLoop         *eventLoop,
                    mefm::VundTimerService  *timerService,
                    const ProgramLister     &lister,
                    std::string_view         programName,
                    kyrma::Allocator        *allocator = nullptr);
    WatchdogHandler(mefp::EventLoop         *eventLoop,
                    mefm::VundTimerService  *timerService,
                    const ProgramLister     &lister,
                    std::string_view         programName,
                    const Services          &services,
                    kyrma::Allocator        *allocator = nullptr);
    WatchdogHandler(const WatchdogHandler &)            = delete;
    WatchdogHandler &operator=(const WatchdogHandler &) = delete;

    // `stop`, then joins the monitor's thread.
    ~WatchdogHandler();

    // Creates the token, registers the stages that are on, starts the
    // heartbeat, observes the main application (if set) and starts the
    // monitor's thread.  Only the first call on a handler never stopped.
    void start();

    // Invalidates the token (waiting for its holders), cancels the
    // heartbeat, tells the monitor to end and stops observing; only once.
    void stop();

    // Records the calling (script) thread's isolate; observes
    // `application` (null: none) as the main application while running,
    // else only stores it.
    void setApplication(gaxp::Application *application);

    // Stores `threshold` for `stage`; while running, the stage follows it
    // (on, off or new threshold) and the heartbeat is recomputed.
    void setTimeout(Stage stage, const kyrs::TimeInterval &threshold);

    // The process watchdog pinged with the handler's monitor (may be null).
    void setProcessWatchdog(ProcessWatchdog *processWatchdog);

    // The host environment; only its presence shows in the status text.
    void setEnvironment(lazp::KvoEnv *environment);

    // The main application's observer: stores `status`; on 1 (terminated)
    // stops observing and forgets the application.
    void onApplicationStatus(gaxp::Application *application, int status);

    // ---- The heartbeat and the ping (with the token they were bound to)

    // Reliable timer thread: dispatches `pingWatchdogs` to the script
    // thread unless the token was invalidated.
    void onPingTimer(const Token &token);

    // Script thread: restarts the handler's and the process watchdog's
    // counts unless the token was invalidated.
    void pingWatchdogs(const Token &token);

    // ---- The stages (monitor thread; each returns true)

    bool onSlowEvent(const Token &token);
    bool onVerySlowEvent(const Token &token);
    bool onHung(const Token &token);

    // Never returns.
    bool onAbort(const Token &token);

    // Script thread, at a break: reports and terminates the current script
    // application, then posts `semaphore`.
    void terminateUnresponsiveProgram(const std::shared_ptr<kyrmt::TimedSemaphore> &semaphore,
                                      const Token                                  &token);

    // ---- Reports

    // The first of: "MainThreadDispatcher failed to initialize" (its window
    // is missing), "LAZ environment was not initialized", the main
    // application's status text; empty when none applies.
    std::string processStatus() const;

    // The abort text (see the class comment of the stages).
    std::string abortText();

    // Sends `error` with `type` to the error reporter of the current (else
    // the main) application; a failure is logged at WARN.
    void reportSlownessWarning(const zukt::ScriptError &error, std::string_view type);

    // ---- Accessors

    kyrs::TimeInterval threshold(Stage stage) const;
    int                stageId(Stage stage) const;
    int                heartbeatId() const { return d_heartbeatId; }

    // The heartbeat period in milliseconds, 0 when there is none.
    int  heartbeatPeriod() const { return d_heartbeatPeriod; }
    bool isStarted() const { return d_started; }
    bool isStopped() const { return d_stopped; }
    int  applicationStatus() const { return d_status.load(); }
    gaxp::Application *application() const { return d_application.load(); }
    v8::Isolate       *isolate() const { return d_isolate.load(); }
    mefm::Watchdog    &monitor() { return d_monitor; }
    const Token       &token() const { return d_token; }

  private:
    struct StageRecord {
        kyrs::TimeInterval threshold;
        int                id = -1;
    };

    mefm::Watchdog::Callback callbackFor(Stage stage);
    void                     updateHeartbeat();
    void                     recordIsolate();
    void                     observe(gaxp::Application *application);
    void                     loadScriptStack(zukt::ScriptError *error, bool *timedOut);
    void                     appendProgramList(std::ostream &stream);

    kyrma::Allocator                  *d_allocator_p;
    ProgramLister                      d_lister;
    int                                d_heartbeatId;
    int                                d_heartbeatPeriod;
    mefm::VundTimerService            *d_timerService_p;
    std::atomic<lazp::KvoEnv *>        d_environment;
    mefp::EventLoop                   *d_eventLoop_p;
    std::string                        d_programName;
    ProcessWatchdog                   *d_processWatchdog_p;
    std::atomic<v8::Isolate *>         d_isolate;
    std::atomic<gaxp::Application *>   d_application;
    int                                d_observerId;
    std::atomic<int>                   d_status;
    unsigned long                      d_mainThreadId;
    mutable std::mutex                 d_stageLock;  // the thresholds
    StageRecord                        d_stages[4];
    Token                              d_token;
    bool                               d_started;
    bool                               d_stopped;
    Services                           d_services;
    mefm::Watchdog                     d_monitor;
};

}  // namespace vusapp

#endif
