#ifndef INCLUDED_VUSAPP_PROCESSWATCHDOG
#define INCLUDED_VUSAPP_PROCESSWATCHDOG

// The last line of defence against a script thread that stops answering:
// a monitor with one stage that ends the process with the watchdog exit
// code 0xbbbadd09 (a Linux parent sees 9) once the script thread has been
// silent for the interval (300 s until configured).  The program entry
// makes and starts it before anything else can hang; the watchdog
// handler's pings keep it quiet.  It runs on through shutdown, so a
// shutdown that stalls after the last ping is ended too.
//
// The stage is on only while the interval has at least one whole second;
// a shorter one removes it.  A running watchdog left at the end of the
// program is left running (its thread may still fire while the process
// ends); only a stopped one is joined and freed.
//
// Thread safety: construction, `start`, `setTimeout`, `stop` and
// destruction on the script thread; `ping` from any thread.  The event
// runs on the monitor's thread.
//
//   vusapp::ProcessWatchdog watchdog(allocator);
//   watchdog.start();                    // state 1, or 2 when it failed
//   watchdog.setTimeout(kyrs::TimeInterval(480));
//   ...  watchdog.ping();                // from the script thread's pings

#include <kyrs_timeinterval.h>

#include <functional>

namespace kyrma { class Allocator; }
namespace mefm { class Watchdog; }

namespace vusapp {

// Ends the process with the watchdog exit code (`TerminateProcess` of the
// current process); when that fails, crashes as `crash` does.  Returns
// false (ending the monitor thread) only if the process survives both.
bool terminateHungProcess();

// Ends the process abnormally on the calling thread (a write to address
// zero), so that the unhandled-exception filter reports it as a crash.
// The script function "crash".
[[noreturn]] void crash();

class ProcessWatchdog {
  public:
    enum State { e_CONSTRUCTED = 0, e_RUNNING = 1, e_STOPPED = 2 };

    // The exit code of a process the watchdogs end.
    static constexpr unsigned k_EXIT_CODE = 0xbbbadd09;

    // The stage's event (tests replace `terminateHungProcess`).
    typedef std::function<bool()> Event;

    // Interval 300 s; makes the monitor from `allocator` (null: the
    // default) and registers the one stage, `terminateHungProcess`.
    explicit ProcessWatchdog(kyrma::Allocator *allocator = nullptr);

    // The same with `event` as the stage at `interval` (tests).
    ProcessWatchdog(const Event              &event,
                    const kyrs::TimeInterval &interval,
                    kyrma::Allocator         *allocator = nullptr);

    ProcessWatchdog(const ProcessWatchdog &)            = delete;
    ProcessWatchdog &operator=(const ProcessWatchdog &) = delete;

    // Stopped: joins and frees the monitor.  Otherwise leaves it running
    // (and allocated) until the process ends.
    ~ProcessWatchdog();

    // Starts the monitor's thread: state 1 and 0, or state 2 and the
    // monitor's non-zero result.
    int start();

    // In state 1, a new `interval`: the stage takes it, is removed (under
    // one whole second) or is added again; otherwise nothing.
    void setTimeout(const kyrs::TimeInterval &interval);

    // Unless stopped: state 2 and the monitor told to end (not joined).
    void stop();

    // Restarts the silence count.
    void ping();

    int                       state() const { return d_state; }
    const kyrs::TimeInterval &interval() const { return d_interval; }
    bool                      hasStage() const { return d_stageId != -1; }

  private:
    kyrma::Allocator  *d_allocator_p;
    int                d_state;
    kyrs::TimeInterval d_interval;
    int                d_stageId;
    Event              d_event;
    mefm::Watchdog    *d_monitor_p;  // owned; leaked while still running
};

}  // namespace vusapp

#endif
