/*
 * Watches an event loop for stalls and escalates as one lasts longer: slow events are reported,
 * very slow ones also get a thread report, a hung program is terminated at a script break, and a
 * process that still doesn't recover is killed. A timer sends pings through the loop's dispatcher
 * to the monitor, so a blocked loop shows up as missing pings and the stage callbacks run. start
 * creates a token that the timer, ping and stage callbacks copy; stop invalidates it, so callbacks
 * that check it do nothing afterwards. Thresholds and stage ids are guarded by d_stageLock.
 */
#include <vusapp_watchdoghandler.h>

#include <vusapp_performanceutil.h>
#include <vusapp_processwatchdog.h>

#include <vibc_crashutil.h>
#include <vibm_mainthreaddispatcher.h>

#include <gaxi_currentapplication.h>
#include <gaxp_application.h>
#include <gaxp_errorreporter.h>
#include <gaxt_appmetadata.h>

#include <mefm_vundtimerservice.h>
#include <mefp_eventdispatcher.h>
#include <mefp_eventloop.h>
#include <moxst_statvalueprinter.h>
#include <moxu_atomicvalidator.h>

#include <zu3i_debugger.h>
#include <zu3u_functionutil.h>
#include <zukt_scripterror.h>
#include <zukt_stackframe.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kivl_log.h>
#include <kivl_logstream.h>
#include <kyrma_defaultallocator.h>
#include <kyrmt_timedsemaphore.h>
#include <kyrs_stopwatch.h>
#include <kyrs_systemtime.h>

#include <winbase_lasterror.h>
#include <winbase_process.h>

#include <v8.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <sstream>
#include <thread>

namespace vusapp {
namespace {

KIVL_LOG_SET_CATEGORY("VUSAPP.WATCHDOGHANDLER");

constexpr int  k_LISTER_TIMEOUT_SECONDS = 1;
constexpr char k_LOOP_REPORT_NAME[]     = "quintarloop";
constexpr char k_LOOP_REPORT_EXTENSION[] = ".log";

// Anything below one whole second counts as off: 0.999 s has seconds() equal to 0, and negative
// values fail the test too.
bool isThresholdOn(const kyrs::TimeInterval &threshold)
{
    return threshold.seconds() >= 1;
}

std::int64_t wholeMilliseconds(const kyrs::TimeInterval &interval)
{
    return interval.seconds() * 1000 + interval.nanoseconds() / 1000000;
}

std::string durationText(const kyrs::TimeInterval &interval)
{
    std::ostringstream stream;
    printTimeout(stream, interval);
    return stream.str();
}

// Null for the statuses not listed, which processStatus turns into an empty string.
const char *statusText(int status)
{
    switch (status) {
      case gaxp::Application::e_TERMINATED:  return "Main application has terminated";
      case gaxp::Application::e_TERMINATING: return "Main application is terminating";
      case gaxp::Application::e_STARTING:    return "Main application has not yet started";
      case gaxp::Application::e_CREATED:     return "Main application bootstrap failed to load";
      default:                               return nullptr;
    }
}

std::string printed(const zukt::ScriptError &error)
{
    std::ostringstream stream;
    error.print(stream);
    return stream.str();
}

WatchdogHandler::Services defaultServices()
{
    WatchdogHandler::Services services;
    services.d_stackLoader = [](WatchdogHandler::Frames *frames,
                                const kyrs::TimeInterval &timeout) {
        return zu3i::Debugger::loadBreakStackFrames(frames, timeout);
    };
    services.d_breakRunner = [](std::function<void()> function) {
        zu3i::Debugger::runOnBreak(std::move(function));
    };
    services.d_stackCapturer = [](WatchdogHandler::Frames *frames) {
        zu3u::FunctionUtil::captureStackFrames(frames);
    };
    services.d_scriptCanceller = [](v8::Isolate *isolate) {
        isolate->TerminateExecution();
    };
    services.d_loopReportWriter = [](unsigned long threadId, const char *path) {
        return vibc::CrashUtil::writeThreadReport(threadId, path, true);
    };
    services.d_reportPathMaker = [](char *path, const char *baseName, const char *extension) {
        char name[vibc::CrashUtil::k_MAX_PATH + 1];
        vibc::CrashUtil::makeFileName(name, path, baseName, extension);
    };
    services.d_crashReportWriter = [](unsigned long threadId) {
        const char *errorLog = vibc::CrashUtil::errorLogPath();
        if (errorLog && *errorLog) {
            vibc::CrashUtil::writeThreadReport(threadId, errorLog, false);
        }
    };
    services.d_sleep = [](int milliseconds) {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    };
    services.d_terminateProcess = [](unsigned code) {
        // TerminateProcess ends all threads at once, without destructors or exit handlers, so
        // whatever has to be written must be written before this.
        TerminateProcess(GetCurrentProcess(), code);
    };
    return services;
}

// The defaults for what `services` leaves empty.
WatchdogHandler::Services completed(const WatchdogHandler::Services &services)
{
    // Lets a caller replace single services: the empty ones are filled in here, so the methods
    // below call them without checking.
    WatchdogHandler::Services result   = services;
    const WatchdogHandler::Services real = defaultServices();
    if (!result.d_stackLoader)       result.d_stackLoader       = real.d_stackLoader;
    if (!result.d_breakRunner)       result.d_breakRunner       = real.d_breakRunner;
    if (!result.d_stackCapturer)     result.d_stackCapturer     = real.d_stackCapturer;
    if (!result.d_scriptCanceller)   result.d_scriptCanceller   = real.d_scriptCanceller;
    if (!result.d_loopReportWriter)  result.d_loopReportWriter  = real.d_loopReportWriter;
    if (!result.d_reportPathMaker)   result.d_reportPathMaker   = real.d_reportPathMaker;
    if (!result.d_crashReportWriter) result.d_crashReportWriter = real.d_crashReportWriter;
    if (!result.d_sleep)             result.d_sleep             = real.d_sleep;
    if (!result.d_terminateProcess)  result.d_terminateProcess  = real.d_terminateProcess;
    return result;
}

}  // namespace

std::ostream &printTimeout(std::ostream &stream, const kyrs::TimeInterval &interval)
{
    const std::int64_t nanoseconds = interval.seconds() * 1000000000LL + interval.nanoseconds();
    return moxst::StatValuePrinter::printTimeInterval(stream, nanoseconds, 2);
}

// Until configured otherwise, only the abort stage is on, at three minutes.
kyrs::TimeInterval WatchdogHandler::defaultThreshold(Stage stage)
{
    return stage == e_ABORT ? kyrs::TimeInterval(180) : kyrs::TimeInterval();
}

WatchdogHandler::WatchdogHandler(mefp::EventLoop        *eventLoop,
                                 mefm::VundTimerService *timerService,
                                 const ProgramLister    &lister,
                                 std::string_view        programName,
                                 kyrma::Allocator       *allocator)
: WatchdogHandler(eventLoop, timerService, lister, programName, Services(), allocator)
{
}

// Must run on the thread that drives the event loop: its id is kept as d_mainThreadId, and the
// very slow and crash reports are written for that thread. Nothing is monitored until start.
WatchdogHandler::WatchdogHandler(mefp::EventLoop        *eventLoop,
                                 mefm::VundTimerService *timerService,
                                 const ProgramLister    &lister,
                                 std::string_view        programName,
                                 const Services         &services,
                                 kyrma::Allocator       *allocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(allocator))
, d_lister(lister)
, d_heartbeatId(-1)
, d_heartbeatPeriod(0)
, d_timerService_p(timerService)
, d_environment(nullptr)
, d_eventLoop_p(eventLoop)
, d_programName(programName)
, d_processWatchdog_p(nullptr)
, d_isolate(nullptr)
, d_application(nullptr)
, d_observerId(-1)
, d_status(gaxp::Application::e_CREATED)
, d_mainThreadId(GetCurrentThreadId())
, d_started(false)
, d_stopped(false)
, d_services(completed(services))
, d_monitor(d_allocator_p)
{
    for (Stage stage : {e_SLOW, e_HUNG, e_ABORT, e_VERY_SLOW}) {
        d_stages[stage].threshold = defaultThreshold(stage);
    }
}

WatchdogHandler::~WatchdogHandler()
{
    stop();
    d_monitor.stop();  // joins the thread before the members it uses go
}

mefm::Watchdog::Callback WatchdogHandler::callbackFor(Stage stage)
{
    // The lambda holds its own share of the token, since stop resets d_token while a callback may
    // still be pending. `this` is captured bare and relies on the destructor joining the monitor
    // thread.
    Token token = d_token;
    switch (stage) {
      case e_SLOW:      return [this, token] { return onSlowEvent(token); };
      case e_VERY_SLOW: return [this, token] { return onVerySlowEvent(token); };
      case e_HUNG:      return [this, token] { return onHung(token); };
      case e_ABORT:     return [this, token] { return onAbort(token); };
    }
    return [] { return true; };
}

void WatchdogHandler::start()
{
    if (d_started || d_stopped) {
        return;
    }
    // Must exist before the stages and the heartbeat are set up, because their callbacks copy it.
    d_token = std::allocate_shared<moxu::AtomicValidator>(
        std::pmr::polymorphic_allocator<char>(d_allocator_p));
    {
        // The lock ends with this block because updateHeartbeat below calls threshold, which takes
        // the same non-recursive mutex; still holding it there would deadlock.
        std::lock_guard<std::mutex> guard(d_stageLock);
        for (Stage stage : {e_SLOW, e_HUNG, e_ABORT, e_VERY_SLOW}) {
            StageRecord &record = d_stages[stage];
            if (isThresholdOn(record.threshold)) {
                record.id = d_monitor.addStage(callbackFor(stage), record.threshold);
            }
        }
    }
    d_started = true;
    updateHeartbeat();
    if (gaxp::Application *application = d_application.load()) {
        observe(application);
    }
    // Comes last, so that stages, heartbeat and observer are in place before monitoring begins. A
    // failure is only logged, and d_started stays set.
    if (d_monitor.start() != 0) {
        KIVL_LOG_STREAM(kivl_Severity::e_ERROR) << "Watchdog monitor failed to start";
    }
}

void WatchdogHandler::stop()
{
    if (!d_started || d_stopped) {
        return;
    }
    // Final: this flag is never cleared, so neither start nor setTimeout registers a stage
    // afterwards.
    d_stopped = true;
    // A ping already queued on the dispatcher can no longer be cancelled through the timer; it
    // finds the token invalid and returns without touching the monitor.
    d_token->invalidate();
    d_token.reset();
    if (d_heartbeatId != -1) {
        d_timerService_p->cancel(d_heartbeatId);
        d_heartbeatId     = -1;
        d_heartbeatPeriod = 0;
    }
    d_monitor.requestStop();
    gaxp::Application *application = d_application.load();
    // The observer lambda holds a bare `this`, so it has to be removed before this object goes.
    if (application && d_observerId != -1) {
        application->unregisterObserver(d_observerId);
    }
    d_observerId = -1;
}

void WatchdogHandler::recordIsolate()
{
    // TryGetCurrent sees only the isolate entered on the calling thread and gives null elsewhere,
    // so this has an effect only on a thread that runs script. The early return keeps the recorded
    // isolate and avoids enabling break frames again for the same one.
    v8::Isolate *current = v8::Isolate::TryGetCurrent();
    if (!current || current == d_isolate.load()) {
        return;
    }
    d_isolate = current;
    // The stages read the stack and terminate at the script's breaks.
    zu3i::Debugger::enableBreakStackFrames();
}

void WatchdogHandler::observe(gaxp::Application *application)
{
    d_observerId = application->registerObserver(
        [this](gaxp::Application *source, int status) { onApplicationStatus(source, status); });
    // Read after registering, so a change that came before the observer was in place is not
    // missed.
    d_status = application->status();
}

void WatchdogHandler::setApplication(gaxp::Application *application)
{
    recordIsolate();
    if (!d_started || d_stopped) {
        d_application = application;
        return;
    }
    gaxp::Application *previous = d_application.load();
    if (application == previous) {
        return;
    }
    if (previous && d_observerId != -1) {
        previous->unregisterObserver(d_observerId);
        d_observerId = -1;
    }
    if (application) {
        observe(application);
    }
    d_application = application;
}

void WatchdogHandler::onApplicationStatus(gaxp::Application *, int status)
{
    d_status = status;
    if (status != gaxp::Application::e_TERMINATED) {
        return;
    }
    // reportSlownessWarning falls back on d_application, so a terminated application must not stay
    // there. The exchange hands the old pointer to one caller only, which then unregisters the
    // observer.
    if (gaxp::Application *application = d_application.exchange(nullptr)) {
        if (d_observerId != -1) {
            application->unregisterObserver(d_observerId);
        }
    }
    d_observerId = -1;
}

void WatchdogHandler::setTimeout(Stage stage, const kyrs::TimeInterval &threshold)
{
    {
        std::lock_guard<std::mutex> guard(d_stageLock);
        StageRecord &record = d_stages[stage];
        record.threshold    = threshold;
        // Before start the value waits in the record for start to pick up; after stop it is only
        // remembered.
        if (!d_started || d_stopped) {
            return;
        }
        // A registered stage gets its new interval or is removed; an unregistered one is added if
        // the threshold is on. Going from 5 s to 0.5 s removes the stage, and going back to 5 s
        // adds it again under the id that addStage returns.
        if (record.id != -1) {
            if (isThresholdOn(threshold)) {
                d_monitor.setStageInterval(record.id, threshold);
            }
            else {
                d_monitor.removeStage(record.id);
                record.id = -1;
            }
        }
        else if (isThresholdOn(threshold)) {
            record.id = d_monitor.addStage(callbackFor(stage), threshold);
        }
    }
    // Called outside the lock, as threshold takes it again. A shorter threshold needs faster
    // pings.
    updateHeartbeat();
}

void WatchdogHandler::setProcessWatchdog(ProcessWatchdog *processWatchdog)
{
    // The heartbeat isn't recomputed here: the process watchdog's interval counts from the next
    // start or effective setTimeout, so attach it before those.
    d_processWatchdog_p = processWatchdog;
}

void WatchdogHandler::setEnvironment(lazp::KvoEnv *environment)
{
    d_environment = environment;
}

kyrs::TimeInterval WatchdogHandler::threshold(Stage stage) const
{
    std::lock_guard<std::mutex> guard(d_stageLock);
    return d_stages[stage].threshold;
}

int WatchdogHandler::stageId(Stage stage) const
{
    std::lock_guard<std::mutex> guard(d_stageLock);
    return d_stages[stage].id;
}

// Pings at a quarter of the smallest threshold that isn't zero, so several pings fall within the
// tightest limit and one late ping doesn't trip it. With slow 5000 ms, very slow 30000 ms and
// abort 180000 ms the period is 1250 ms; with only the default abort it is 45000 ms. The old timer
// is cancelled first, so two never run side by side. The caller must not hold d_stageLock.
void WatchdogHandler::updateHeartbeat()
{
    if (d_heartbeatId != -1) {
        d_timerService_p->cancel(d_heartbeatId);
        d_heartbeatId = -1;
    }
    d_heartbeatPeriod = 0;
    std::int64_t smallest = 0;
    auto consider = [&smallest](const kyrs::TimeInterval &interval) {
        const std::int64_t ms = wholeMilliseconds(interval);
        if (ms != 0 && (smallest == 0 || ms < smallest)) {
            smallest = ms;
        }
    };
    for (Stage stage : {e_SLOW, e_VERY_SLOW, e_HUNG, e_ABORT}) {
        consider(threshold(stage));
    }
    if (d_processWatchdog_p) {
        consider(d_processWatchdog_p->interval());
    }
    if (smallest == 0 || !d_timerService_p) {
        return;
    }
    const int period = static_cast<int>(std::min<std::int64_t>(smallest / 4, INT32_MAX));
    Token     token  = d_token;
    d_heartbeatId    = d_timerService_p->setInterval([this, token] { onPingTimer(token); },
                                                     period);
    if (d_heartbeatId < 0) {
        KIVL_LOG_STREAM(kivl_Severity::e_ERROR)
            << "Watchdog heartbeat could not be scheduled, rc = " << d_heartbeatId;
        d_heartbeatId = -1;
        return;
    }
    d_heartbeatPeriod = period;
}

void WatchdogHandler::onPingTimer(const Token &token)
{
    moxu::AtomicValidatorGuard guard(token.get());
    if (token && !guard.isValid()) {
        return;
    }
    Token copy = token;
    // The ping takes the route of an ordinary event: if the loop is stuck it stays queued, and the
    // monitor hears nothing. The token is copied because the event may run after stop.
    d_eventLoop_p->dispatcher()->dispatch([this, copy] { pingWatchdogs(copy); });
}

void WatchdogHandler::pingWatchdogs(const Token &token)
{
    // Checked again, since stop may have run between the dispatch and this call. A null token
    // skips the check.
    moxu::AtomicValidatorGuard guard(token.get());
    if (token && !guard.isValid()) {
        return;
    }
    d_monitor.ping();
    if (d_processWatchdog_p) {
        d_processWatchdog_p->ping();
    }
}

void WatchdogHandler::loadScriptStack(zukt::ScriptError *error, bool *timedOut)
{
    // The loader is given a one-second limit, because a stuck script may never reach a break and
    // the calling stage has to go on.
    const bool loaded = d_services.d_stackLoader(&error->stack(),
                                                 kyrs::TimeInterval(k_LISTER_TIMEOUT_SECONDS));
    if (timedOut) {
        *timedOut = !loaded;
    }
}

bool WatchdogHandler::onSlowEvent(const Token &)
{
    const std::string timeout = durationText(threshold(e_SLOW));
    KIVL_LOG_STREAM(kivl_Severity::e_WARN)
        << "[QUINTAR WATCHDOG SLOW] " << "Watchdog detected a slow event (TOVRAL)."
        << "  Timeout: " << timeout;
    zukt::ScriptError error(d_allocator_p);
    error.setMessage("Watchdog detected a slow event taking longer than " + timeout +
                     " to complete");
    bool timedOut = false;
    loadScriptStack(&error, &timedOut);
    if (timedOut) {
        KIVL_LOG_STREAM(kivl_Severity::e_INFO) << "Timed out loading script stack";
    }
    else {
        KIVL_LOG_STREAM(kivl_Severity::e_INFO) << "Script error:\n" << printed(error);
    }
    // Nothing is stopped at this stage. The warning is sent even when loading the stack timed out.
    reportSlownessWarning(error, "slowEvent");
    return true;
}

bool WatchdogHandler::onVerySlowEvent(const Token &token)
{
    moxu::AtomicValidatorGuard guard(token.get());
    if (token && !guard.isValid()) {
        return true;
    }
    const std::string timeout = durationText(threshold(e_VERY_SLOW));
    KIVL_LOG_STREAM(kivl_Severity::e_WARN)
        << "[QUINTAR WATCHDOG VERY SLOW] "
        << "Watchdog detected a very slow event; generating report."
        << "  Timeout: " << timeout;

    kyrs::Stopwatch stopwatch;
    stopwatch.start();
    char path[vibc::CrashUtil::k_MAX_PATH + 1] = {};
    d_services.d_reportPathMaker(path, k_LOOP_REPORT_NAME, k_LOOP_REPORT_EXTENSION);
    // Written for the loop's thread, not the one running this callback, and before the script
    // stack is loaded, so a script that never breaks doesn't delay it.
    const int rc = d_services.d_loopReportWriter(d_mainThreadId, path);
    stopwatch.stop();
    if (rc != 0) {
        KIVL_LOG_STREAM(kivl_Severity::e_INFO)
            << "Report (" << k_LOOP_REPORT_NAME << "*.log) failed with " << "exit code " << rc;
    }
    else {
        KIVL_LOG_STREAM(kivl_Severity::e_INFO)
            << "Report (" << k_LOOP_REPORT_NAME << "*.log) completed in "
            << durationText(kyrs::TimeInterval(
                   0, static_cast<std::int64_t>(stopwatch.elapsedTime() * 1e9)));
    }

    zukt::ScriptError error(d_allocator_p);
    error.setMessage("Watchdog detected a very slow event taking longer than " + timeout +
                     " to complete");
    loadScriptStack(&error, nullptr);
    reportSlownessWarning(error, "slowEvent");
    return true;
}

// Tries to end the program at a script break and waits for the time between the hung and abort
// thresholds. With hung 60 s and abort 180 s the program gets 120 s; if the semaphore isn't posted
// by then, this method calls onAbort itself, having blocked its own thread in the meantime.
bool WatchdogHandler::onHung(const Token &token)
{
    KIVL_LOG_STREAM(kivl_Severity::e_ERROR) << "[QUINTAR WATCHDOG HUNG] " << "Terminating hung app.";
    {
        // The guard is confined to this block so that it isn't held during the wait below, which
        // can last minutes.
        moxu::AtomicValidatorGuard guard(token.get());
        if (token && !guard.isValid()) {
            return true;
        }
    }
    const kyrs::TimeInterval grace = threshold(e_ABORT) - threshold(e_HUNG);

    // Shared with the termination, which may still come after a time-out.
    auto semaphore = std::make_shared<kyrmt::TimedSemaphore>(kyrs::SystemClockType::e_MONOTONIC);
    Token copy = token;
    d_services.d_breakRunner([this, semaphore, copy] {
        terminateUnresponsiveProgram(semaphore, copy);
    });
    kyrs::TimeInterval deadline = kyrs::SystemTime::nowMonotonicClock();
    // If abort isn't above hung there is no grace: the deadline stays at the present moment, and
    // the wait times out unless the post has already come.
    if (grace > kyrs::TimeInterval()) {
        deadline += grace;
    }
    if (semaphore->timedWait(deadline) != 0) {
        onAbort(token);
    }

    KIVL_LOG_STREAM(kivl_Severity::e_TRACE) << "Canceling script";
    // Terminating the program isn't relied on to end the script that is running, so its execution
    // is cancelled as well. stop may have come during the wait, hence the new check. V8 allows
    // TerminateExecution from a thread other than the isolate's.
    moxu::AtomicValidatorGuard guard(token.get());
    if (!token || guard.isValid()) {
        if (v8::Isolate *isolate = d_isolate.load()) {
            d_services.d_scriptCanceller(isolate);
        }
        else {
            KIVL_LOG_STREAM(kivl_Severity::e_WARN)
                << "No script isolate recorded yet; nothing to cancel";
        }
    }
    return true;
}

void WatchdogHandler::terminateUnresponsiveProgram(
                         const std::shared_ptr<kyrmt::TimedSemaphore> &semaphore,
                         const Token                                  &token)
{
    // Catches an isolate that wasn't current when setApplication ran, so that onHung can cancel
    // its script afterwards.
    recordIsolate();
    std::shared_ptr<gaxp::Application> current =
        gaxi::CurrentApplicationUtil::currentApplication();
    {
        moxu::AtomicValidatorGuard guard(token.get());
        if (current && (!token || guard.isValid())) {
            zukt::ScriptError error(d_allocator_p);
            error.setMessage("Watchdog terminated program unresponsive for " +
                             durationText(threshold(e_HUNG)));
            // This runs at the break itself, so the stack is captured directly instead of through
            // the timed loader.
            d_services.d_stackCapturer(&error.stack());
            // Reported before terminating, while the program is still the current application that
            // reportSlownessWarning looks up.
            reportSlownessWarning(error, "watchdog");
            current->terminate(static_cast<std::int32_t>(k_EXIT_CODE), printed(error));
        }
    }
    // Posted even when there was nothing to terminate or the token was invalid; otherwise onHung
    // would wait out the grace and abort the process.
    semaphore->post();
}

// The first match wins. An empty result means there is nothing to remark on, and abortText then
// leaves out the status line.
std::string WatchdogHandler::processStatus() const
{
    auto *dispatcher = dynamic_cast<vibm::MainThreadDispatcher *>(
        d_eventLoop_p ? d_eventLoop_p->dispatcher() : nullptr);
    if (dispatcher && !dispatcher->window()) {
        return "MainThreadDispatcher failed to initialize";
    }
    if (!d_environment.load()) {
        return "LAZ environment was not initialized";
    }
    const char *text = statusText(d_status.load());
    return text ? text : "";
}

void WatchdogHandler::appendProgramList(std::ostream &stream)
{
    if (!d_lister) {
        stream << "No programs are running in this process\n";
        return;
    }
    std::shared_ptr<const MainEventLoop::AppList> list =
        d_lister(kyrs::TimeInterval(k_LISTER_TIMEOUT_SECONDS));
    // A null list means that the lister gave no answer in time, which is reported differently from
    // having no lister at all.
    if (!list) {
        stream << "Timed out while retrieving names of programs running in this process\n";
        return;
    }
    stream << "Following applications are running in this process:\n";
    for (const MainEventLoop::AppListEntry &entry : *list) {
        stream << "  " << entry.first << "-" << entry.second << ":" << entry.third << "\n";
    }
}

std::string WatchdogHandler::abortText()
{
    std::ostringstream stream;
    stream << "Watchdog detected the process has been hung for "
           << durationText(threshold(e_ABORT)) << ", and will be terminated.\n";
    const std::string status = processStatus();
    if (!status.empty()) {
        stream << "Process status: " << status << "\n";
    }
    auto *dispatcher = dynamic_cast<vibm::MainThreadDispatcher *>(
        d_eventLoop_p ? d_eventLoop_p->dispatcher() : nullptr);
    stream << "MainThreadDispatcher has " << (dispatcher ? dispatcher->queuedEventCount() : 0)
           << " in-flight event(s)\n";
    appendProgramList(stream);

    zukt::ScriptError error(d_allocator_p);
    bool              timedOut = false;
    loadScriptStack(&error, &timedOut);
    if (timedOut) {
        stream << "Timed out loading script stack\n";
    }
    if (!error.stack().empty()) {
        stream << "Script stack:\n" << printed(error) << "\n";
    }
    else {
        stream << "No script stack info loaded\n";
    }
    PerformanceUtil::formatV8Statistics(stream);
    if (auto *loop = dynamic_cast<MainEventLoop *>(d_eventLoop_p)) {
        loop->printRecentMessages(stream);
    }
    return stream.str();
}

bool WatchdogHandler::onAbort(const Token &)
{
    const std::string text = abortText();
    KIVL_LOG_STREAM(kivl_Severity::e_FATAL) << "[QUINTAR WATCHDOG ABORT] " << text;

    zukt::ScriptError error(d_allocator_p);
    error.setMessage(text);
    reportSlownessWarning(error, "watchdog");

    // Work that the logger or reporter may have passed to other threads gets a second to finish
    // before the process goes.
    d_services.d_sleep(1000);
    d_services.d_crashReportWriter(d_mainThreadId);
    d_services.d_terminateProcess(k_EXIT_CODE);

    // Reached only if the terminate call returned, which leaves the process alive; crash is the
    // last resort.
    KIVL_LOG_STREAM(kivl_Severity::e_ERROR)
        << "Watchdog failed to cleanly exit the " << "process, and will now crash.  LastError: "
        << GetLastError();
    crash();
}

void WatchdogHandler::reportSlownessWarning(const zukt::ScriptError &error,
                                            std::string_view          type)
{
    std::shared_ptr<gaxp::Application> current =
        gaxi::CurrentApplicationUtil::currentApplication();
    // Prefers the program running now; without one, the report goes through the stored application
    // and carries d_programName in place of the bundle details. With neither, or with no reporter,
    // the warning is dropped silently.
    gaxp::Application *application = current ? current.get() : d_application.load();
    gaxp::ErrorReporter *reporter  = application ? application->errorReporter() : nullptr;
    if (!reporter) {
        return;
    }

    gaxp::ErrorReporter::ScriptErrorInfo info;
    if (current) {
        info.module        = current->bundleName();
        info.bundleVersion = current->bundleVersion();
        info.entryPoint    = current->entryPoint();
    }
    else {
        info.module = d_programName;
    }
    // `info` only points at `error` and, below, at `fields`, so both must live until
    // reportScriptError returns.
    info.error = &error;
    info.type  = type;

    gaxt::AppMetadata metadata(d_allocator_p);
    metadata.loadCurrent();
    std::string colocated;
    if (d_lister) {
        if (std::shared_ptr<const MainEventLoop::AppList> list =
                d_lister(kyrs::TimeInterval(k_LISTER_TIMEOUT_SECONDS))) {
            for (const MainEventLoop::AppListEntry &entry : *list) {
                colocated += entry.first + "-" + entry.second + ":" + entry.third + "\n";
            }
            kemd::ManagedDatum text(d_allocator_p);
            // adopt takes over the copied string, so the copy has to come from the allocator that
            // `text` was given.
            text.adopt(kemd::Datum::copyString(colocated, d_allocator_p));
            metadata.set("Co-located Applications", text.datum());
        }
    }
    // The entries are taken from values held by `metadata`, which therefore has to outlive the
    // reporter call.
    gaxp::ErrorReporter::UserFields fields(d_allocator_p);
    for (const auto &[key, value] : metadata.values()) {
        fields.emplace(key, value.datum());
    }
    info.userFields = &fields;

    const int rc = reporter->reportScriptError(info);
    if (rc != 0) {
        KIVL_LOG_STREAM(kivl_Severity::e_WARN) << "Failed to report slowness warning, err = " << rc;
    }
}

}  // namespace vusapp
