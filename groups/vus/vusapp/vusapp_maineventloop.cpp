/*
 * Runs a Win32 message pump that alternates an idle step with one blocking GetMessageW and its
 * dispatch, and times the dispatches for a report and a load alarm. A turn of run may first lend
 * idle time to V8, then hands the message to dispatchTurn, which offers it to the keyboard queue,
 * records it, dispatches it, fills in the duration and checks the load. The ring of records and
 * the set of window class names are shared with printRecentMessages, so both are used under
 * d_lock. Times come from now, so setClock moves records, idle periods and the alarm together,
 * while the V8 deadline keeps its own clock.
 */
#include <vusapp_maineventloop.h>

#include <vusapp_performanceutil.h>

#include <vibm_mainthreaddispatcher.h>
#include <vibu_perftools.h>

#include <moxst_statvalueprinter.h>

#include <mefma_taggedallocatorutil.h>

#include <kemma_localsequentialallocator.h>
#include <kivl_logstream.h>
#include <kyrma_defaultallocator.h>
#include <kyrmt_lockguard.h>
#include <kyrs_timeinterval.h>

#include <winuser_atom.h>
#include <winuser_message.h>
#include <winuser_window.h>

#include <v8.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ios>
#include <iomanip>
#include <ostream>

namespace vusapp {
namespace {

KIVL_LOG_SET_CATEGORY("VUSAPP.MAINEVENTLOOP");

typedef kyrmt::LockGuard<kyrmt::Mutex> Guard;

const char         k_UNKNOWN[] = "[unknown]";
const std::int64_t k_NANOSECONDS_PER_SECOND = 1000000000;
// The two masks differ only in 0x10, the timer bit. With the first one a due timer does not hold
// back idle work; with the second it does.
const unsigned     k_IDLE_MASK_BEFORE_TIMERS = 0x4AF;  // input, posted, paint
const unsigned     k_IDLE_MASK = 0x4BF;                // the same and timers
const double       k_IDLE_HINT_SECONDS = 1.0;          // the hint 1000 (ms)

struct LoopTimeText {
    std::int64_t nanoseconds;
    int          precision;
};
std::ostream &operator<<(std::ostream &stream, const LoopTimeText &text)
{
    return moxst::StatValuePrinter::printTimeInterval(stream, text.nanoseconds, text.precision);
}

// "hhhh:llll", each half in lower-case hexadecimal of four digits at least.
struct QueueStatusText {
    DWORD status;
};
// A status of 0x00080008 prints as "0008:0008". Both halves are cut to 16 bits, so the text takes
// nine characters and a terminator and fits the buffer.
std::ostream &operator<<(std::ostream &stream, const QueueStatusText &text)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%04x:%04x", static_cast<unsigned>(text.status >> 16),
                  static_cast<unsigned>(text.status & 0xFFFF));
    return stream << buffer;
}

// SetCurrentState is a function pointer that may be null, hence the test. run passes 1 before the
// idle step, 2 before waiting and dispatching, and 3 once the loop has ended.
void setPerfToolsLoopState(int state)
{
    if (vibu::PerfTools::SetCurrentState) {
        vibu::PerfTools::SetCurrentState(state);
    }
}

}  // close unnamed namespace

MainEventLoop::KeyboardQueue::~KeyboardQueue() = default;

// The isolate is captured here once and not looked up again, so it must be current on the
// constructing thread and outlive its use by the loop. The cast leaves d_mainThreadDispatcher_p
// null for another kind of dispatcher, and record then logs a backlog of 0.
MainEventLoop::MainEventLoop(mefp::EventDispatcher *dispatcher,
                             FatalErrorHandler      fatalErrorHandler,
                             std::string_view       reportName,
                             const AppListCallback &appListCb,
                             kyrma::Allocator      *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_appListCb(appListCb)
, d_dispatcher_p(dispatcher)
, d_mainThreadDispatcher_p(dynamic_cast<vibm::MainThreadDispatcher *>(dispatcher))
, d_reportName(reportName)
, d_exitCode(0)
, d_fatalErrorHandler(fatalErrorHandler)
, d_idlePeriod(60)
, d_lastIdleAttempt(0)
, d_idleGCBeforeTimer(true)
, d_isolate_p(v8::Isolate::TryGetCurrent())
, d_knownWindowNames(mefma::TaggedAllocatorUtil::allocatorFor(d_allocator_p,
                                                              "d_knownWindowNames", 1))
, d_debugMessagesPending(false)
, d_pumpedMessages(k_RING_CAPACITY,
                   mefma::TaggedAllocatorUtil::allocatorFor(d_allocator_p, "d_pumpedMessages", 1))
, d_alarmEnabled(false)
, d_alarmReporting(false)
, d_alarmOnSince(0.0)
, d_alarmWindow(0.0)
, d_alarmThreshold(0.0)
, d_clock(nullptr)
{
}

MainEventLoop::~MainEventLoop() = default;

mefp::EventDispatcher *MainEventLoop::dispatcher()
{
    return d_dispatcher_p;
}

// PostQuitMessage posts to the calling thread's own queue, so a call from another thread would not
// end this loop.
void MainEventLoop::stop()
{
    PostQuitMessage(0);
}

void MainEventLoop::quit()
{
    PostQuitMessage(0);
}

std::int64_t MainEventLoop::now() const
{
    return d_clock ? d_clock() : kyrs::HighResolutionTimer::nanoseconds();
}

double MainEventLoop::nowSeconds() const
{
    return static_cast<double>(now()) / 1e9;
}

// Called again before idle work and before each message, so a handler that other code set on the
// isolate in between is replaced.
void MainEventLoop::installFatalErrorHandler()
{
    if (d_isolate_p && d_fatalErrorHandler) {
        d_isolate_p->SetFatalErrorHandler(d_fatalErrorHandler);
    }
}

int MainEventLoop::run()
{
    for (;;) {
        setPerfToolsLoopState(1);
        // Runs before the blocking wait, so idle work is considered only when the loop turns.
        // While GetMessageW blocks on an empty queue, no idle step happens, even if the period
        // runs out.
        idleStep();
        setPerfToolsLoopState(2);

        MSG message = {};
        // BOOL is an int with three outcomes here: 0 for WM_QUIT, -1 for failure, and other values
        // for a message. Testing it as a plain truth value would dispatch after a failure.
        const BOOL result = GetMessageW(&message, nullptr, 0, 0);
        if (result == 0) {
            d_exitCode = static_cast<int>(message.wParam);
            break;
        }
        if (result == -1) {
            KIVL_LOG_ERROR << "::GetMessage() failed, reason: " << GetLastError();
            d_exitCode = 1;
            break;
        }
        dispatchTurn(&message);
    }
    setPerfToolsLoopState(3);
    return d_exitCode;
}

// Returns false when the keyboard queue captured the message. Such a message is not translated, so
// it yields no WM_CHAR, and it is neither recorded nor counted in the load.
bool MainEventLoop::dispatchTurn(MSG *message)
{
    installFatalErrorHandler();

    if (d_keyboardQueue) {
        bool handled = false;
        if (0 != d_keyboardQueue->pushKeyMessage(*message, &handled)) {
            KIVL_LOG_ERROR << "Queue failed to handle message";
            // A failed queue may have set the flag already; clearing it lets the message go on to
            // normal dispatch.
            handled = false;
        }
        if (handled) {
            return false;
        }
    }

    TranslateMessage(message);
    if (vibu::PerfTools::PreHandleMessage) {
        vibu::PerfTools::PreHandleMessage(message);
    }
    const double start = nowSeconds();
    // Recorded before the dispatch, so that a handler that hangs is already visible to
    // printRecentMessages from another thread. The lock is released again before DispatchMessageW,
    // otherwise that report would block on the hang.
    const int    slot = record(*message, start);
    DispatchMessageW(message);
    // Read before the PostHandleMessage hook, which keeps the hook's own time out of the duration.
    const double end = nowSeconds();
    if (vibu::PerfTools::PostHandleMessage) {
        vibu::PerfTools::PostHandleMessage(message);
    }
    {
        // Under the lock: the watchdog may be reading the ring right now.
        Guard guard(&d_lock);
        d_pumpedMessages.slot(slot).d_duration = end - start;
    }
    checkPumpLoad();

    // The exchange clears the flag before the hook runs, so a request that arrives during the hook
    // stays pending for the next dispatched message.
    if (d_debugMessagesPending.exchange(false) && d_debugMessagesHook) {
        d_debugMessagesHook();
    }
    return true;
}

// Returns the ring slot, which dispatchTurn uses to fill in the duration after the dispatch.
int MainEventLoop::record(const MSG &message, double start)
{
    Guard guard(&d_lock);
    // Lock order: the loop's, then the dispatcher's (inside the count).
    const int events =
        d_mainThreadDispatcher_p
            ? static_cast<int>(d_mainThreadDispatcher_p->queuedEventCount())
            : 0;
    PumpedMessage pumped;
    pumped.d_start = start;
    // Marks a dispatch still in progress; the report shows it as -1.00000 until dispatchTurn
    // stores the real value.
    pumped.d_duration = -1.0;
    pumped.d_message = message.message;
    pumped.d_events = events;
    pumped.d_name_p = className(message.hwnd);
    return d_pumpedMessages.push(pumped);
}

// The caller must hold d_lock, since the name set is changed here. The returned pointer stays
// valid for the life of the loop: a std::set does not move its nodes, and names are not erased.
// Names longer than 127 characters are cut to fit the buffer.
const char *MainEventLoop::className(HWND window)
{
    if (!window) {
        return k_UNKNOWN;
    }
    char      name[128];
    const int length = GetClassNameA(window, name, sizeof name);
    if (length <= 0) {
        return k_UNKNOWN;
    }
    const std::string_view text(name, static_cast<std::size_t>(length));
    // The set's transparent comparison accepts the view directly, so a string is built only for a
    // class name not seen before.
    NameSet::iterator it = d_knownWindowNames.find(text);
    if (it == d_knownWindowNames.end()) {
        it = d_knownWindowNames.emplace(text).first;
    }
    return it->c_str();
}

// ---- Idle notification

void MainEventLoop::idleStep()
{
    if (d_idlePeriod <= 0) {
        return;
    }
    const std::int64_t current = now();
    // Zero means no attempt yet: the first turn only starts the period, so no idle work is done at
    // start-up.
    if (d_lastIdleAttempt == 0) {
        d_lastIdleAttempt = current;
    }
    const std::int64_t elapsed = current - d_lastIdleAttempt;
    // Integer division drops the fraction: with a period of 60, an elapsed 59.9 seconds counts as
    // 59 and waits, and 60.0 goes ahead.
    if (elapsed / k_NANOSECONDS_PER_SECOND < d_idlePeriod) {
        return;
    }
    const unsigned mask = d_idleGCBeforeTimer ? k_IDLE_MASK_BEFORE_TIMERS : k_IDLE_MASK;
    if (GetQueueStatus(mask) != 0) {
        return;  // the last attempt stays: tried again next turn
    }
    notifyIdle(elapsed, mask);
}

// Repeats notifications until a message waits, the engine reports done, or a limit is reached. The
// limits are tested after a notification, so the last one can overrun: at 0.4 seconds each, the
// third ends at 1.2 seconds and stops the loop.
void MainEventLoop::notifyIdle(std::int64_t elapsed, unsigned mask)
{
    KIVL_LOG_TRACE << "Start V8 idle notification: " << LoopTimeText{elapsed, 3}
                   << " since the last attempt";
    installFatalErrorHandler();
    {
        PerformanceUtil::GCTriggerKindScope trigger(1);  // "MessagePumpIdle"
        const std::int64_t first = now();
        for (int count = 1;; ++count) {
            const std::int64_t t0 = now();
            const bool         done = d_idleNotifier ? d_idleNotifier() : notifyEngine();
            const std::int64_t t1 = now();
            KIVL_LOG_TRACE << "* V8 Idle notification: " << LoopTimeText{t1 - t0, 3};
            // Uses the same mask as idleStep, so a message kind that does not prevent the step
            // does not cut it short either.
            const DWORD status = GetQueueStatus(mask);
            if (status != 0) {
                KIVL_LOG_TRACE << "Stopping V8 idle notification due to Win32 message"
                               << " [queue status = " << QueueStatusText{status} << "]";
                break;
            }
            if (done) {
                KIVL_LOG_TRACE << "Stopping V8 idle notification (done)";
                break;
            }
            const std::int64_t spent = t1 - first;
            if (count >= k_MAX_IDLE_NOTIFICATIONS ||
                spent >= static_cast<std::int64_t>(k_IDLE_HINT_SECONDS * 1e9)) {
                KIVL_LOG_TRACE << "Stopping V8 idle notification (limit: " << count
                               << " notifications in " << LoopTimeText{spent, 3} << ")";
                break;
            }
        }
    }
    // Taken after the work, so the next period counts from the end of this step, whichever
    // condition stopped it.
    d_lastIdleAttempt = now();
}

// The local variable hides the member function now, so a clock given to setClock does not affect
// this deadline.
bool MainEventLoop::notifyEngine()
{
    if (!d_isolate_p) {
        return true;  // no engine, no idle work
    }
    // The deadline is on the default platform's monotonic clock.
    const double now =
        std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    return d_isolate_p->IdleNotificationDeadline(now + k_IDLE_HINT_SECONDS);
}

// ---- Load alarm

void MainEventLoop::setMessagePumpLoadAlarm(int windowSeconds, int loadPercent, bool reporting)
{
    const int load = std::min(loadPercent, 100);
    // Zero is the "alarm is off" mark that checkPumpLoad tests, so a change of settings lets a
    // still high load fire and log again.
    d_alarmOnSince = 0.0;
    // Turning down a window of zero or less also keeps checkPumpLoad from dividing by zero, as it
    // returns early while the alarm is disabled.
    if (windowSeconds <= 0 || load <= 0) {
        d_alarmEnabled = false;
        d_alarmReporting = false;
        d_alarmWindow = 0.0;
        d_alarmThreshold = 0.0;
        KIVL_LOG_INFO << "Disabling message pump alarm";
        return;
    }
    d_alarmEnabled = true;
    d_alarmReporting = reporting;
    d_alarmWindow = static_cast<double>(windowSeconds);
    d_alarmThreshold = static_cast<double>(load);
    KIVL_LOG_INFO << "Setting message pump alarm: " << d_alarmThreshold << "% load for "
                  << d_alarmWindow << " seconds, reporting is " << (reporting ? "on" : "off");
}

// Sums the dispatch time that falls inside the window ending now, from the newest record back.
// With a 10 second window at time 100 the cut is 90: a message from 95 to 98 adds 3, one from 88
// to 92 adds only 2, and the load is 50%. The sum reaches no further back than the ring does.
void MainEventLoop::checkPumpLoad()
{
    if (!d_alarmEnabled) {
        return;
    }
    const double current = nowSeconds();
    const bool   wasOn = d_alarmOnSince != 0.0;
    double       busy = 0.0;
    {
        Guard        guard(&d_lock);
        const double cut = current - d_alarmWindow;
        for (int i = 0; i < d_pumpedMessages.size(); ++i) {
            const PumpedMessage &pumped = d_pumpedMessages.recent(i);
            if (pumped.d_message == WM_NCLBUTTONDOWN) {
                continue;  // its dispatch holds the modal move/size loop
            }
            const double end = pumped.d_start + pumped.d_duration;
            // Records run from newest to oldest, so once one ended before the cut, the older ones
            // need no look.
            if (cut >= end) {
                break;
            }
            if (pumped.d_start <= cut) {
                busy += end - cut;
                break;
            }
            busy += pumped.d_duration;
        }
    }
    const double load = busy / d_alarmWindow * 100.0;
    if (load >= d_alarmThreshold) {
        // Already on: the warning and the application list are logged once per alarm, not after
        // each message.
        if (wasOn) {
            return;
        }
        d_alarmOnSince = current;
        KIVL_LOG_WARN << "Message pump load alarm fired: " << load << " >= " << d_alarmThreshold
                      << "% for " << d_alarmWindow << " seconds";
        std::shared_ptr<const AppList> apps;
        if (d_appListCb) {
            // Allows one second. The ring's lock is already released, so a slow answer does not
            // hold up a report from another thread.
            apps = d_appListCb(kyrs::TimeInterval(1, 0));
        }
        if (!apps) {
            KIVL_LOG_WARN << "Could not fetch application names  running in this process: "
                             "Timed out waiting on lock for "
                          << LoopTimeText{k_NANOSECONDS_PER_SECOND, 2};
            return;
        }
        for (std::size_t i = 0; i < apps->size(); ++i) {
            const AppListEntry &app = (*apps)[i];
            KIVL_LOG_WARN << " [" << i << "] " << app.first << "-" << app.second << ":"
                          << app.third;
        }
        return;
    }
    if (wasOn) {
        KIVL_LOG_WARN << "Message pump load alarm off after " << current - d_alarmOnSince
                      << " seconds";
        d_alarmOnSince = 0.0;
    }
}

// ---- Setters

void MainEventLoop::setEnableIdleGCBeforeTimer(bool enable)
{
    d_idleGCBeforeTimer = enable;
}

void MainEventLoop::setKeyboardQueue(KeyboardQueuePtr queue)
{
    d_keyboardQueue = std::move(queue);
}

// The last attempt is kept, so a new period counts from it: 45 seconds after an attempt, going
// from 60 to 30 makes idle work due on the next turn.
void MainEventLoop::setIdleNotifyPeriod(int seconds)
{
    d_idlePeriod = seconds;
}

// Only sets the flag and posts nothing, so it does not wake a loop blocked in GetMessageW.
void MainEventLoop::setDebugMessagesPending()
{
    d_debugMessagesPending.store(true);
}

void MainEventLoop::setDebugMessagesHook(const DebugMessagesHook &hook)
{
    d_debugMessagesHook = hook;
}

void MainEventLoop::setIdleNotifier(const IdleNotifier &notifier)
{
    d_idleNotifier = notifier;
}

// Stored times are not converted, so swap the clock before the first turn; otherwise old and new
// readings are subtracted from each other.
void MainEventLoop::setClock(kyrs::HighResolutionTimer::NanosecondsFunction clock)
{
    d_clock = clock;
}

// ---- Report

void MainEventLoop::printRecentMessages(std::ostream &stream)
{
    // The caller's stream format is saved here and put back at the end, because the table changes
    // the notation, precision and fill.
    const std::ios_base::fmtflags flags = stream.flags();
    const std::streamsize         precision = stream.precision();
    const char                    fill = stream.fill(' ');
    stream << std::fixed << std::setprecision(5);
    stream << "Messages (now " << std::setw(8) << nowSeconds() << ")";
    stream << "\n--------------------------------------------------------\n"
              "| time     | message   | duration | events   | name     \n"
              "--------------------------------------------------------";

    kemma::LocalSequentialAllocator<1024> arena;
    // Declared after the arena so that it is destroyed first, while its memory still exists. As a
    // set it lists a repeated message once, in numeric order.
    std::pmr::set<unsigned>               registered(&arena);
    {
        // Held while the rows are written, so the script thread waits in record if the stream is
        // slow. The name lookups below run without it.
        Guard guard(&d_lock);
        for (int i = 0; i < d_pumpedMessages.size(); ++i) {
            const PumpedMessage &pumped = d_pumpedMessages.recent(i);
            stream << "\n| " << std::setw(8) << pumped.d_start << " |  " << std::setw(8)
                   << pumped.d_message << " | " << std::setw(8) << pumped.d_duration << " | "
                   << std::setw(8) << pumped.d_events << " | " << pumped.d_name_p;
            // The range that RegisterWindowMessage hands out; numbers outside it have no
            // registered name to look up.
            if (pumped.d_message >= 0xC000 && pumped.d_message <= 0xFFFF) {
                registered.insert(pumped.d_message);
            }
        }
        stream << "\n";
    }
    stream << "Recent registered window messages (" << registered.size() << ")\n";
    for (unsigned number : registered) {
        char      name[124];
        // Registered messages and clipboard formats share one atom table in Windows, which is why
        // a clipboard call can name a message. For 0xC123 the line starts with "0xc123/49443: ".
        const int length = GetClipboardFormatNameA(number, name, sizeof name);
        name[sizeof name - 1] = '\0';
        stream << "  0x" << std::hex << number << std::dec << "/" << number << ": ";
        if (length == 0) {
            stream << "[error = " << GetLastError() << "]";
        }
        else {
            stream << "'" << name << "'";
        }
        stream << "\n";
    }
    stream.flush();
    stream.flags(flags);
    stream.precision(precision);
    stream.fill(fill);
}

}  // namespace vusapp
