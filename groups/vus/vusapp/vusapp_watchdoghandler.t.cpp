/*
 * Exercises the staged watchdog handler, its configuration and the process watchdog with a fake
 * event loop, fake applications, a fake reporter and recording services. Most tests call a stage
 * or the ping methods directly on the test thread, which plays the script thread, and then compare
 * the published log records, the reports and the recorded service calls. Pings pile up in the fake
 * dispatcher until a test runs them, so a test decides whether the script thread seems silent or
 * alive. Paths that end the process run in child processes and are judged by exit status and
 * echoed log lines; a few tests let real watchdog threads run on intervals of a second or two.
 * Handlers point into the fixture, so they must be gone before it is.
 */
#include <vusapp_watchdoghandler.h>

#include <vusapp_processwatchdog.h>
#include <vusapp_watchdogconfigutil.h>

#include <gaxi_currentapplication.h>
#include <gaxp_application.h>
#include <gaxp_errorreporter.h>
#include <gaxt_appmetadata.h>

#include <mefm_vundtimerservice.h>
#include <mefp_eventdispatcher.h>
#include <mefp_eventloop.h>
#include <moxu_atomicvalidator.h>

#include <zu3u_v8testutil.h>
#include <zukt_scripterror.h>
#include <zukt_stackframe.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kivl_context.h>
#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_observer.h>
#include <kivl_record.h>
#include <kivl_recordattributes.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>

#include <kyrmt_timedsemaphore.h>
#include <winbase_lasterror.h>
#include <winbase_process.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <csignal>

namespace {

using vusapp::ProcessWatchdog;
using vusapp::WatchdogConfigUtil;
using vusapp::WatchdogHandler;
using kyrs::TimeInterval;

TimeInterval ms(std::int64_t milliseconds)
{
    // The whole amount is passed as nanoseconds, so ms(1500) hands over 1500000000, and the
    // expectations count on the interval treating that as one and a half seconds. The
    // multiplication is done in 64 bits because the parameter is; the largest value here, 600000,
    // gives 6e11, which 32 bits could not hold.
    return TimeInterval(0, milliseconds * 1000000);
}

// Waits (bounded) until `condition` holds.
template <class CONDITION>
bool waitUntil(CONDITION condition, int seconds = 10)
{
    // The steady clock keeps the bound right even if the system time is changed during the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // The condition is tried before the deadline is looked at, so it runs at least once, and a
    // condition that already holds succeeds without any sleep. The limit is approximate: a slow
    // condition or the last sleep can overrun it slightly.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The script thread's queue: the test decides when the pings run.
struct FakeDispatcher : mefp::EventDispatcher {
    // Guards the queue, since the heartbeat posts from the timer thread while the test thread
    // counts and runs the events.
    std::mutex         d_mutex;
    std::vector<Event> d_events;

    void dispatch(const Event &event) override
    {
        std::lock_guard<std::mutex> guard(d_mutex);
        d_events.push_back(event);
    }
    std::size_t size()
    {
        std::lock_guard<std::mutex> guard(d_mutex);
        return d_events.size();
    }
    void runAll()
    {
        // The queue is swapped out under the lock and run after the lock is released. An event
        // that dispatches again would otherwise block on this non-recursive mutex; what it adds
        // waits for the next call.
        std::vector<Event> events;
        {
            std::lock_guard<std::mutex> guard(d_mutex);
            events.swap(d_events);
        }
        for (const Event &event : events) {
            event();
        }
    }
};

// Supplies the dispatcher and nothing else: `run` returns at once, so no event is executed unless
// a test calls `runAll`.
struct FakeLoop : mefp::EventLoop {
    FakeDispatcher          d_dispatcher;
    mefp::EventDispatcher *dispatcher() override { return &d_dispatcher; }
    int                    run() override { return 0; }
    void                   stop() override {}
    void                   quit() override {}
};

// Copies what it is given into plain strings and counts, so a test can compare a report after the
// error and the fields it came from are gone.
struct FakeReporter : gaxp::ErrorReporter {
    struct Report {
        std::string                        module, version, entry, message, type;
        int                                frames = 0;
        std::map<std::string, std::string> fields;
    };
    // Needed because a stage started by the real monitor reports from the monitor's thread while
    // the test polls `reports`.
    std::mutex          d_mutex;
    std::vector<Report> d_reports;
    // Returned for each report after it has been recorded, so a non-zero value simulates a failed
    // delivery while the content can still be checked.
    int                 d_result = 0;

    int reportScriptError(const ScriptErrorInfo &info) override
    {
        Report report;
        report.module  = info.module;
        report.version = info.bundleVersion;
        report.entry   = info.entryPoint;
        report.message = info.error->message();
        report.frames  = static_cast<int>(info.error->stack().size());
        report.type    = info.type;
        // The user fields are optional, and values that are not strings are skipped. A test can
        // therefore find "Co-located Applications" missing without the reporter having failed.
        if (info.userFields) {
            for (const auto &[key, value] : *info.userFields) {
                if (value.type() == kemd::Datum::e_STRING) {
                    report.fields[std::string(key)] = std::string(value.theString());
                }
            }
        }
        std::lock_guard<std::mutex> guard(d_mutex);
        d_reports.push_back(report);
        return d_result;
    }
    int reportGenericError(const zuku::Reader &) override { return 0; }

    std::vector<Report> reports()
    {
        // Returns a copy made under the lock, so the caller can go through it while further
        // reports arrive.
        std::lock_guard<std::mutex> guard(d_mutex);
        return d_reports;
    }
};

// Records terminations and observers instead of running anything. Version and entry point are
// fixed to "1.2" and "main", which lets a test tell a report made for this application from one
// that carries the program's name with empty version and entry.
class FakeApplication : public gaxp::Application {
  public:
    FakeApplication(const char *name, FakeReporter *reporter)
    : d_name(name), d_version("1.2"), d_entry("main"), d_reporter(reporter)
    {
    }

    int run(std::string_view, const kemd::Datum &, std::string_view, std::string_view,
            std::string_view, const kemd::Datum &) override
    {
        return 0;
    }
    int terminate(std::int64_t code, std::string_view message) override
    {
        d_terminations.push_back({code, std::string(message)});
        return 0;
    }
    int registerObserver(const Observer &observer) override
    {
        // Ids start at 1 and are not reused after an observer is removed, so an old id cannot
        // remove a newer observer.
        d_observers[++d_lastId] = observer;
        return d_lastId;
    }
    void unregisterObserver(int id) override { d_observers.erase(id); }
    int  status() const override { return d_status; }
    std::int64_t exitCode() const override { return 0; }
    void exitMessage(std::pmr::string *result) const override { result->clear(); }
    gaxt::AppMetadata *metadata() override { return &d_metadata; }
    const std::pmr::string &bundleName() const override { return d_name; }
    const std::pmr::string &bundleVersion() const override { return d_version; }
    const std::pmr::string &entryPoint() const override { return d_entry; }
    zukp::DisposablesRegistry *disposablesRegistry() override { return nullptr; }
    gaxp::ErrorReporter *errorReporter() override { return d_reporter; }
    zukp::ScriptObject *scriptObject() override { return nullptr; }
    std::weak_ptr<gaxp::Application> weakSelf() const override { return d_self; }

    void changeStatus(int status)
    {
        d_status = status;
        // Works on a copy because an observer may unregister itself during its call, as the
        // handler does when the application has terminated. Erasing from the map under iteration
        // would invalidate the loop's position.
        const auto observers = d_observers;
        for (const auto &[id, observer] : observers) {
            observer(this, status);
        }
    }

    std::pmr::string                               d_name, d_version, d_entry;
    // Not owned; the reporter has to outlive the application.
    FakeReporter                                  *d_reporter;
    int                                            d_status = e_CREATED;
    int                                            d_lastId = 0;
    std::map<int, Observer>                        d_observers;
    std::vector<std::pair<std::int64_t, std::string>> d_terminations;
    gaxt::AppMetadata                              d_metadata;
    // Empty until a test assigns it, and `weakSelf` then returns an empty pointer. Tests that
    // install the application as the current one set it first.
    std::weak_ptr<gaxp::Application>               d_self;
};

// Records what is logged and, once `d_echo` is set (in a child process
// that is about to end), also writes every record to standard error at
// once, on one line (line breaks as '|').
struct EchoingObserver : kivl_TestObserver {
    // Atomic because records can be published from threads other than the one that sets it.
    std::atomic<bool> d_echo{false};

    void publish(const kivl_RecordHandle &record, const kivl_Context &context) override
    {
        // The base class stores the record first, so `publications` is filled whether or not the
        // echo is on.
        kivl_TestObserver::publish(record, context);
        if (!d_echo) {
            return;
        }
        // A copy, so the changes below do not reach the record that the base class has stored.
        std::string message(record->fixedFields().messageRef());
        // A terminating null that is part of the message text is dropped, so it does not count as
        // its last character.
        if (!message.empty() && message.back() == '\0') {
            message.pop_back();
        }
        // With one output line per record, a death test can match the text across the message's
        // own line breaks as "|" and use a real line break to mean the next record.
        for (char &c : message) {
            if (c == '\n') {
                c = '|';
            }
        }
        std::fprintf(stderr, "%s %s\n", kivl_Severity::toAscii(record->fixedFields().severity()),
                     message.c_str());
        // Flushed per record because the process may end abruptly right after it, without the
        // normal clean-up that would write out buffered text.
        std::fflush(stderr);
    }
    using kivl_TestObserver::publish;
};

kivl_LoggerManagerConfiguration everything()
{
    kivl_LoggerManagerConfiguration configuration;
    // The level has to reach down to TRACE because the hung-stage test expects the "Canceling
    // script" record at that severity.
    configuration.setDefaultThresholdLevels(0, kivl_Severity::e_TRACE, 0, 0);
    return configuration;
}

// Ignores the time-out and answers at once. An entry such as {"trade", "2", "main"} appears in
// reports and in the abort text as "trade-2:main".
std::shared_ptr<const vusapp::MainEventLoop::AppList> twoPrograms(const TimeInterval &)
{
    auto list = std::make_shared<vusapp::MainEventLoop::AppList>();
    list->push_back({"trade", "2", "main"});
    list->push_back({"news", "7", "feed"});
    return list;
}

// Owns what the handlers point to (loop, timers) and what the fake services write to. A handler is
// a local of a test body, so it is destroyed, and its monitor's thread joined, before these
// members go away.
class WatchdogHandlerTest : public ::testing::Test {
  protected:
    WatchdogHandlerTest() : d_manager(&d_observer, everything()) {}

    ~WatchdogHandlerTest() override
    {
        // The current application is kept outside the fixture, so one left behind would be seen by
        // the next test.
        gaxi::CurrentApplicationUtil::setCurrentApplication(nullptr);
    }

    // Services that touch neither the engine nor the process; the stack
    // loader answers with one frame unless `d_stackTimesOut`.
    WatchdogHandler::Services fakeServices()
    {
        // `d_terminateProcess` is left unset here, and the death tests built on these services
        // still expect the process to end with exit status 9. Sleeping and the crash report are
        // replaced by empty functions, so those tests do not wait or write files.
        WatchdogHandler::Services services;
        services.d_stackLoader = [this](WatchdogHandler::Frames *frames, const TimeInterval &) {
            // Returning false without adding a frame stands for a script thread that does not
            // reach a break in time.
            if (d_stackTimesOut) {
                return false;
            }
            zukt::StackFrame frame;
            frame.setScriptName("app.js");
            frame.setFunctionName("spin");
            frame.setLine(3);
            frame.setColumn(5);
            frames->push_back(frame);
            return true;
        };
        // Only queues the function. The test plays the script thread and decides when, or whether,
        // the break comes. The lock is needed because the hung stage may call this from another
        // thread.
        services.d_breakRunner   = [this](std::function<void()> function) {
            std::lock_guard<std::mutex> guard(d_breakMutex);
            d_onBreak.push_back(std::move(function));
        };
        services.d_stackCapturer = [](WatchdogHandler::Frames *frames) {
            zukt::StackFrame frame;
            frame.setScriptName("app.js");
            frame.setLine(9);
            frame.setColumn(1);
            frames->push_back(frame);
        };
        // The isolate is recorded, not touched, so the test can check which one would have been
        // cancelled.
        services.d_scriptCanceller = [this](v8::Isolate *isolate) {
            d_cancelled.push_back(isolate);
        };
        services.d_reportPathMaker = [](char *path, const char *base, const char *extension) {
            // Writes a fixed directory in place of the crash directory. The path expected by the
            // very slow test, "/crash/quintarloop.log", takes 23 of the 64 bytes with its
            // terminator.
            std::snprintf(path, 64, "/crash/%s%s", base, extension);
        };
        services.d_loopReportWriter = [this](unsigned long threadId, const char *path) {
            // The path is copied into a string because the pointer belongs to the caller and may
            // not stay valid after the call.
            d_loopReports.push_back({threadId, path});
            return d_loopReportResult;
        };
        services.d_crashReportWriter = [](unsigned long) {};
        services.d_sleep             = [](int) {};
        return services;
    }

    // Each call gives a new handler, since a stopped one cannot be started again. It is held by
    // pointer so that a test can choose when it is destroyed.
    std::unique_ptr<WatchdogHandler> makeHandler(
                              const WatchdogHandler::ProgramLister &lister = &twoPrograms)
    {
        return std::make_unique<WatchdogHandler>(&d_loop, &d_timers, lister, "sorvel",
                                                 fakeServices());
    }

    // Messages at `severity`, in order.
    std::vector<std::string> messagesAt(int severity) const
    {
        std::vector<std::string> result;
        for (const auto &publication : d_observer.publications()) {
            // Filters by category as well, because the configuration code logs under another
            // category and its records would upset the exact comparisons.
            if (publication.severity == severity &&
                publication.category == "VUSAPP.WATCHDOGHANDLER") {
                result.push_back(publication.message);
            }
        }
        return result;
    }

    // Declared before the manager, which receives its address. Members are destroyed in reverse
    // order, so the observer outlives the manager that publishes to it.
    EchoingObserver                              d_observer;
    kivl_LoggerManager                           d_manager;
    FakeLoop                                     d_loop;
    mefm::VundTimerService                       d_timers;
    FakeReporter                                 d_reporter;
    bool                                         d_stackTimesOut = false;
    std::mutex                                   d_breakMutex;  // d_onBreak
    std::vector<std::function<void()>>           d_onBreak;

    // The functions queued for the script's next break so far.
    std::vector<std::function<void()>> breaks()
    {
        std::lock_guard<std::mutex> guard(d_breakMutex);
        return d_onBreak;
    }
    // Written without a lock, like the loop reports below. Tests read it after the stage has
    // returned on their own thread or after joining the thread that ran the stage.
    std::vector<v8::Isolate *>                   d_cancelled;
    std::vector<std::pair<unsigned long, std::string>> d_loopReports;
    int                                          d_loopReportResult = 0;
};

TEST(PrintTimeoutTest, LargestUnitWithTwoTruncatedDecimals)
{
    // The values sit at and around the unit limits. 59999 ms shows truncation, since rounding
    // would give 60.00 s, and 8 days are 691200 s / 604800 s = 1.142..., printed as "1.14 w".
    const struct {
        TimeInterval interval;
        const char  *expected;
    } cases[] = {
        {TimeInterval(), "0 ns"},
        {TimeInterval(0, 999), "999 ns"},
        {TimeInterval(0, 1000), "1.00 us"},
        {ms(250), "250.00 ms"},
        {ms(1500), "1.50 s"},
        {ms(59999), "59.99 s"},
        {TimeInterval(5), "5.00 s"},
        {TimeInterval(90), "1.50 m"},
        {TimeInterval(180), "3.00 m"},
        {TimeInterval(300), "5.00 m"},
        {TimeInterval(9000), "2.50 h"},
        {TimeInterval(8 * 86400), "1.14 w"},
    };
    for (const auto &c : cases) {
        std::ostringstream stream;
        vusapp::printTimeout(stream, c.interval);
        EXPECT_EQ(c.expected, stream.str()) << c.expected;
    }
}

// Which stages are on and what the heartbeat is, for thresholds set before
// and after the start.
TEST_F(WatchdogHandlerTest, StagesFromWholeSecondsAndAQuarterHeartbeat)
{
    // The period is a quarter of the smallest non-zero threshold, with the process watchdog's
    // interval included: 5000 / 4 = 1250 in the "configured" case. A threshold too short to switch
    // its stage on still counts, so 500 gives 125 with all four stages off. The time columns run
    // from slow to abort, whereas `on` is indexed by the enumeration, where very slow comes last.
    const struct {
        const char  *name;
        std::int64_t slow, verySlow, hung, abort;  // milliseconds
        std::int64_t process;                      // -1: no process watchdog
        bool         on[4];                        // slow, hung, abort, very slow
        int          period;
    } cases[] = {
        {"all zero", 0, 0, 0, 0, -1, {false, false, false, false}, 0},
        {"only the process watchdog", 0, 0, 0, 0, 480000, {false, false, false, false}, 120000},
        {"half a second is off", 500, 0, 0, 0, -1, {false, false, false, false}, 125},
        {"one second is on", 1000, 0, 0, 0, -1, {true, false, false, false}, 250},
        {"defaults", 0, 0, 0, 180000, 300000, {false, false, true, false}, 45000},
        {"configured", 5000, 30000, 60000, 180000, 480000, {true, true, true, true}, 1250},
        {"smallest is very slow", 0, 4000, 0, 9999, -1, {false, false, true, true}, 1000},
    };
    for (const auto &c : cases) {
        // Both orders must end in the same state: once with the thresholds in place when `start`
        // registers the stages, once with each later call switching a stage on or off and
        // recomputing the heartbeat.
        for (bool before : {true, false}) {
            std::unique_ptr<WatchdogHandler> handler = makeHandler();
            ProcessWatchdog process;
            // The process watchdog is started first because it ignores `setTimeout` unless it is
            // running. Its interval is set before the handler's thresholds are applied, so the
            // heartbeat computed then takes it into account.
            if (c.process >= 0) {
                ASSERT_EQ(0, process.start());
                process.setTimeout(ms(c.process));
                handler->setProcessWatchdog(&process);
            }
            auto apply = [&] {
                handler->setTimeout(WatchdogHandler::e_SLOW, ms(c.slow));
                handler->setTimeout(WatchdogHandler::e_VERY_SLOW, ms(c.verySlow));
                handler->setTimeout(WatchdogHandler::e_HUNG, ms(c.hung));
                handler->setTimeout(WatchdogHandler::e_ABORT, ms(c.abort));
            };
            if (before) {
                apply();
                handler->start();
            }
            else {
                // Starts with the default thresholds, where just the abort stage is on at 180 s.
                // The cases with a zero abort threshold therefore also check that a registered
                // stage is removed.
                handler->start();
                apply();
            }
            const std::string name = std::string(c.name) + (before ? " (before)" : " (after)");
            for (int stage = 0; stage < 4; ++stage) {
                EXPECT_EQ(c.on[stage],
                          handler->stageId(WatchdogHandler::Stage(stage)) != -1)
                    << name << ", stage " << stage;
            }
            EXPECT_EQ(c.period, handler->heartbeatPeriod()) << name;
            EXPECT_EQ(c.period != 0, handler->heartbeatId() != -1) << name;
            // The handler goes first because it pings the process watchdog through a plain
            // pointer. Left to the end of the scope, `process`, declared later, would be destroyed
            // before it.
            handler.reset();
            process.stop();
        }
    }
}

TEST_F(WatchdogHandlerTest, ConfigurationKeysInOrder)
{
    auto number = [](double value) {
        kemd::ManagedDatum datum;
        datum.adopt(kemd::Datum::createDouble(value));
        return datum;
    };
    auto text = [](const char *value) {
        kemd::ManagedDatum datum;
        datum.adopt(kemd::Datum::copyString(value, datum.allocator()));
        return datum;
    };
    // In the cases with a positive "watchdogTimeout" the process interval is that value plus
    // 420000: 60000 gives 480000 and 10000 gives 430000, whatever the abort threshold is. With
    // zero it is 0. In the stopped cases it stays at 300000 and abort at 180000, the values from
    // before configuration.
    const struct {
        const char                                            *name;
        std::vector<std::pair<const char *, kemd::ManagedDatum>> options;
        bool                                                   stopped;
        std::int64_t slow, verySlow, hung, abort, process;     // milliseconds
    } cases[] = {
        {"watchdogTimeout 60000", {{"watchdogTimeout", number(60000)}}, false,
         5000, 30000, 60000, 180000, 480000},
        {"failsafe wins over terminate",
         {{"watchdogTimeout", number(60000)},
          {"terminateTimeout", number(300000)},
          {"failsafeTerminateTimeout", number(600000)}},
         false, 5000, 30000, 60000, 600000, 480000},
        {"keys that are not numbers take their defaults",
         {{"watchdogTimeout", number(10000)},
          {"slowEventTimeout", text("x")},
          {"terminateAppTimeout", text("x")},
          {"terminateTimeout", text("x")}},
         false, 5000, 30000, 180000, 300000, 430000},
        {"zero turns hung, abort and the process watchdog off",
         {{"watchdogTimeout", number(0)}, {"slowEventTimeout", number(500)}},
         false, 500, 30000, 0, 0, 0},
        {"missing: both stop, the rest only stored",
         {{"slowEventTimeout", number(2000)}}, true, 2000, 30000, 0, 180000, 300000},
        {"not a number: both stop",
         {{"watchdogTimeout", text("soon")}}, true, 5000, 30000, 0, 180000, 300000},
    };
    for (const auto &c : cases) {
        d_observer.clear();
        std::unique_ptr<WatchdogHandler> handler = makeHandler();
        ProcessWatchdog process;
        ASSERT_EQ(0, process.start());
        handler->setProcessWatchdog(&process);
        // Started before it is configured, so the options act on running watchdogs and a missing
        // "watchdogTimeout" has something to stop.
        handler->start();
        WatchdogConfigUtil::Options options;
        for (const auto &[key, value] : c.options) {
            options.emplace(key, value);
        }
        WatchdogConfigUtil::configure(handler.get(), &process, options);

        EXPECT_EQ(c.stopped, handler->isStopped()) << c.name;
        EXPECT_EQ(c.stopped ? ProcessWatchdog::e_STOPPED : ProcessWatchdog::e_RUNNING,
                  process.state()) << c.name;
        // Thresholds are checked in the stopped cases too: a stopped handler still stores what it
        // is given, such as the 2000 ms for slow, although no stage runs on it.
        EXPECT_EQ(ms(c.slow), handler->threshold(WatchdogHandler::e_SLOW)) << c.name;
        EXPECT_EQ(ms(c.verySlow), handler->threshold(WatchdogHandler::e_VERY_SLOW)) << c.name;
        EXPECT_EQ(ms(c.hung), handler->threshold(WatchdogHandler::e_HUNG)) << c.name;
        EXPECT_EQ(ms(c.abort), handler->threshold(WatchdogHandler::e_ABORT)) << c.name;
        EXPECT_EQ(ms(c.process), process.interval()) << c.name;
        if (c.stopped) {
            EXPECT_EQ(-1, handler->heartbeatId()) << c.name;
            // `stop` also drops the handler's own reference to the token, so a test that needs the
            // token later has to copy it beforehand.
            EXPECT_FALSE(handler->token()) << c.name;
        }
        handler.reset();
        process.stop();  // joined and freed, not left to end the test
    }
    // The records of the first and the last case.
    d_observer.clear();
    {
        // A separate handler that is not started, configured without a process watchdog. This also
        // covers the null pointer, and it keeps the records of the table's cases out of the
        // comparison.
        std::unique_ptr<WatchdogHandler> handler = makeHandler();
        WatchdogConfigUtil::Options      options;
        options.emplace("watchdogTimeout", number(60000));
        WatchdogConfigUtil::configure(handler.get(), nullptr, options);
        options.clear();
        options.emplace("watchdogTimeout", text("soon"));
        WatchdogConfigUtil::configure(handler.get(), nullptr, options);
    }
    std::vector<std::string> records;
    for (const auto &publication : d_observer.publications()) {
        // These records come from the configuration code under its own category, so `messagesAt`
        // would not find them.
        if (publication.category == "VUSAPP.TERMINALAPPLICATION") {
            records.push_back(publication.message);
        }
    }
    EXPECT_EQ(std::vector<std::string>({"SETTING WATCHDOG TIMEOUT FOR: 60000ms!",
                                        "Could not read watchdogTimeout value \"soon\" as a double"}),
              records);
}

// The heartbeat's ping runs on the script thread and restarts the count,
// unless the handler stopped meanwhile.
TEST_F(WatchdogHandlerTest, PingPairFollowsTheToken)
{
    std::unique_ptr<WatchdogHandler> handler = makeHandler();
    // With slow at 100 s and abort off the real heartbeat comes every 25 s, too rarely to add to
    // the pings counted below. Leaving abort at 180 s would not change that period; turning it off
    // leaves a single stage.
    handler->setTimeout(WatchdogHandler::e_SLOW, TimeInterval(100));  // slices of 6.7 s
    handler->setTimeout(WatchdogHandler::e_ABORT, TimeInterval());
    handler->start();
    // This copy keeps the validator alive after `stop` has cleared the handler's own, just as the
    // queued pings do.
    const WatchdogHandler::Token token = handler->token();
    ASSERT_TRUE(token);

    handler->onPingTimer(token);
    EXPECT_EQ(1u, d_loop.d_dispatcher.size()) << "one ping per tick";
    handler->onPingTimer(token);
    EXPECT_EQ(2u, d_loop.d_dispatcher.size()) << "queued pings are not merged";

    handler->stop();
    EXPECT_EQ(1, token->count()) << "invalidated, nobody inside";
    // Running the two old pings after the stop checks that work queued earlier can still be
    // executed and simply finds its token invalid.
    d_loop.d_dispatcher.runAll();  // the queued pings find the token invalid
    handler->onPingTimer(token);
    EXPECT_EQ(0u, d_loop.d_dispatcher.size()) << "no ping after the stop";
    handler->start();
    EXPECT_FALSE(handler->token()) << "a stopped handler never starts again";
}

TEST_F(WatchdogHandlerTest, SlowStageLogsAndReportsTheStack)
{
    std::unique_ptr<WatchdogHandler> handler = makeHandler();
    handler->setTimeout(WatchdogHandler::e_SLOW, TimeInterval(5));
    auto app  = std::make_shared<FakeApplication>("trade", &d_reporter);
    // Without this the application could not be reached again through `weakSelf`.
    app->d_self = app;
    gaxi::CurrentApplicationUtil::setCurrentApplication(app);

    // The handler has not been started, so there is no token; the stage accepts null and does its
    // full work.
    EXPECT_TRUE(handler->onSlowEvent(nullptr));
    d_stackTimesOut = true;
    EXPECT_TRUE(handler->onSlowEvent(nullptr));

    // The warning is the same both times because it is independent of the stack. The difference is
    // in the INFO records: first the stack, then the time-out message in its place.
    EXPECT_EQ(std::vector<std::string>(
                  2, "[QUINTAR WATCHDOG SLOW] Watchdog detected a slow event (TOVRAL).  "
                     "Timeout: 5.00 s"),
              messagesAt(kivl_Severity::e_WARN));
    const std::string message =
        "Watchdog detected a slow event taking longer than 5.00 s to complete";
    EXPECT_EQ(std::vector<std::string>({"Script error:\n" + message +
                                            "\n    at spin (app.js:3:5)\n",
                                        "Timed out loading script stack"}),
              messagesAt(kivl_Severity::e_INFO));

    const auto reports = d_reporter.reports();
    ASSERT_EQ(2u, reports.size());
    for (const auto &report : reports) {
        EXPECT_EQ("trade", report.module);
        EXPECT_EQ("1.2", report.version);
        EXPECT_EQ("main", report.entry);
        EXPECT_EQ("slowEvent", report.type);
        EXPECT_EQ(message, report.message);
        EXPECT_EQ("trade-2:main\nnews-7:feed\n", report.fields.at("Co-located Applications"));
    }
    EXPECT_EQ(1, reports[0].frames);
    // A missing stack does not hold the report back; it still carries the message and the list of
    // programs.
    EXPECT_EQ(0, reports[1].frames) << "sent without frames after a time-out";
}

TEST_F(WatchdogHandlerTest, ReportGoesToTheCurrentElseTheMainApplication)
{
    FakeReporter mainReporter;
    auto main = std::make_shared<FakeApplication>("main-app", &mainReporter);
    zukt::ScriptError error;
    error.setMessage("slow");

    // Without any application, or a lister that times out.
    std::unique_ptr<WatchdogHandler> handler = makeHandler(
        [](const TimeInterval &) { return std::shared_ptr<const vusapp::MainEventLoop::AppList>(); });
    // With neither a current nor a main application there is nobody to report to, and the call has
    // to return quietly. The WARN comparison at the end of the test also proves that it logged no
    // failure.
    handler->reportSlownessWarning(error, "slowEvent");
    EXPECT_TRUE(mainReporter.reports().empty());

    // The main application's reporter, with the program's name.
    handler->setApplication(main.get());
    handler->reportSlownessWarning(error, "slowEvent");
    auto reports = mainReporter.reports();
    ASSERT_EQ(1u, reports.size());
    // Sent through the main application's reporter but under the handler's program name, with
    // empty version and entry, not as "main-app" "1.2" "main".
    EXPECT_EQ("sorvel", reports[0].module);
    EXPECT_EQ("", reports[0].version);
    EXPECT_EQ("", reports[0].entry);
    // A lister that returns null leaves the field out altogether instead of adding an empty one.
    EXPECT_EQ(0u, reports[0].fields.count("Co-located Applications"));

    // A failed report is only logged.
    mainReporter.d_result = 42;
    handler->reportSlownessWarning(error, "watchdog");
    EXPECT_EQ(std::vector<std::string>({"Failed to report slowness warning, err = 42"}),
              messagesAt(kivl_Severity::e_WARN));
}

TEST_F(WatchdogHandlerTest, VerySlowStageWritesALoopReport)
{
    std::unique_ptr<WatchdogHandler> handler = makeHandler();
    handler->setTimeout(WatchdogHandler::e_VERY_SLOW, TimeInterval(30));
    auto app = std::make_shared<FakeApplication>("trade", &d_reporter);
    handler->setApplication(app.get());
    // Started so that a real token exists. The thresholds of 30 s and 180 s are far beyond the
    // length of the test, so the stage runs just when it is called below.
    handler->start();

    EXPECT_TRUE(handler->onVerySlowEvent(handler->token()));
    // Makes the second native report fail; the stage must still return true and still send its own
    // error report.
    d_loopReportResult = -2;
    EXPECT_TRUE(handler->onVerySlowEvent(handler->token()));

    ASSERT_EQ(2u, d_loopReports.size());
    EXPECT_EQ(static_cast<unsigned long>(GetCurrentThreadId()), d_loopReports[0].first)
        << "the thread that made the handler";
    EXPECT_EQ("/crash/quintarloop.log", d_loopReports[0].second);
    const auto warnings = messagesAt(kivl_Severity::e_WARN);
    ASSERT_EQ(2u, warnings.size());
    EXPECT_EQ("[QUINTAR WATCHDOG VERY SLOW] Watchdog detected a very slow event; generating "
              "report.  Timeout: 30.00 s",
              warnings[0]);
    const auto infos = messagesAt(kivl_Severity::e_INFO);
    ASSERT_EQ(2u, infos.size());
    // Position 0 means that the record starts with this text. The rest is the time taken, which
    // differs between runs.
    EXPECT_EQ(0u, infos[0].find("Report (quintarloop*.log) completed in ")) << infos[0];
    EXPECT_EQ("Report (quintarloop*.log) failed with exit code -2", infos[1]);
    const auto reports = d_reporter.reports();
    ASSERT_EQ(2u, reports.size());
    EXPECT_EQ("Watchdog detected a very slow event taking longer than 30.00 s to complete",
              reports[0].message);
    EXPECT_EQ("slowEvent", reports[0].type);

    // After the stop it does nothing.
    const WatchdogHandler::Token token = handler->token();
    handler->stop();
    d_observer.clear();
    EXPECT_TRUE(handler->onVerySlowEvent(token));
    EXPECT_EQ(2u, d_loopReports.size());
    EXPECT_TRUE(d_observer.publications().empty());
}

// The hung stage terminates the current application at the script's
// break, then cancels the script in the recorded isolate.
TEST_F(WatchdogHandlerTest, HungStageTerminatesAtTheBreakAndCancels)
{
    // Must come before `setApplication`, which records the isolate current on the calling thread.
    // Without one the cancel step would be skipped and `d_cancelled` would stay empty.
    zu3u::V8TestUtil::initialize();  // an isolate current on this thread
    std::unique_ptr<WatchdogHandler> handler = makeHandler();
    handler->setTimeout(WatchdogHandler::e_HUNG, TimeInterval(60));
    auto app = std::make_shared<FakeApplication>("trade", &d_reporter);
    app->d_self = app;
    handler->setApplication(app.get());  // records this thread's isolate
    ASSERT_NE(nullptr, handler->isolate());
    handler->start();
    gaxi::CurrentApplicationUtil::setCurrentApplication(app);

    // The script thread reaches its break while the monitor waits.
    std::atomic<bool> done(false);
    // `onHung` blocks until the termination has run at the script's break, so it needs a thread of
    // its own while this one plays the script thread. The gap it may wait is 180 s - 60 s = 120 s,
    // ample for this test.
    std::thread       monitor([&] {
        EXPECT_TRUE(handler->onHung(handler->token()));
        done = true;
    });
    // Also ends when `onHung` has returned without asking for a break, so that the check below
    // fails at once instead of after the full wait.
    ASSERT_TRUE(waitUntil([&] { return !breaks().empty() || done; }));
    ASSERT_EQ(1u, breaks().size());
    // Runs the termination on this thread. It posts the semaphore on which the monitor thread
    // waits, and that lets `onHung` go on to cancel the script.
    breaks()[0]();
    // The join comes before the checks because `d_cancelled` is filled by that thread without a
    // lock.
    monitor.join();

    ASSERT_EQ(1u, app->d_terminations.size());
    // The code is sign-extended from 32 bits: 0xbbbadd09 arrives as -1145381623, not as
    // 3149585673.
    EXPECT_EQ(std::int64_t(std::int32_t(0xbbbadd09)), app->d_terminations[0].first);
    const std::string message = "Watchdog terminated program unresponsive for 1.00 m";
    // The frame at 9:1 is the capturer's, taken at the break itself; the loader's frame would read
    // 3:5.
    EXPECT_EQ(message + "\n    at app.js:9:1\n", app->d_terminations[0].second);
    const auto reports = d_reporter.reports();
    ASSERT_EQ(1u, reports.size());
    EXPECT_EQ("watchdog", reports[0].type);
    EXPECT_EQ(message, reports[0].message);
    EXPECT_EQ(std::vector<v8::Isolate *>({handler->isolate()}), d_cancelled);
    EXPECT_EQ(std::vector<std::string>({"[QUINTAR WATCHDOG HUNG] Terminating hung app."}),
              messagesAt(kivl_Severity::e_ERROR));
    EXPECT_EQ(std::vector<std::string>({"Canceling script"}), messagesAt(kivl_Severity::e_TRACE));

    // After the stop: the line, nothing else.
    const WatchdogHandler::Token token = handler->token();
    handler->stop();
    EXPECT_TRUE(handler->onHung(token));
    EXPECT_EQ(1u, breaks().size());
    EXPECT_EQ(2u, messagesAt(kivl_Severity::e_ERROR).size());
    // Done here because `app` and the handler are destroyed at the end of this scope, before the
    // fixture's destructor clears the current application.
    gaxi::CurrentApplicationUtil::setCurrentApplication(nullptr);
}

TEST_F(WatchdogHandlerTest, TerminationWithoutApplicationOnlyReleases)
{
    std::unique_ptr<WatchdogHandler> handler = makeHandler();
    handler->start();
    auto semaphore = std::make_shared<kyrmt::TimedSemaphore>();
    handler->terminateUnresponsiveProgram(semaphore, handler->token());
    // Zero means that the semaphore had been posted. It has to be posted even when there is
    // nothing to terminate, or the hung stage would wait out its gap and go on to abort the
    // process.
    EXPECT_EQ(0, semaphore->tryWait());
    EXPECT_TRUE(d_reporter.reports().empty());
}

TEST_F(WatchdogHandlerTest, StatusFollowsTheMainApplication)
{
    std::unique_ptr<WatchdogHandler> handler = makeHandler();
    EXPECT_EQ("LAZ environment was not initialized", handler->processStatus());
    // Any non-null address will do, because the status text depends just on whether an environment
    // is present.
    handler->setEnvironment(reinterpret_cast<lazp::KvoEnv *>(&d_loop));
    EXPECT_EQ("Main application bootstrap failed to load", handler->processStatus())
        << "status 4 before any application";

    auto first  = std::make_shared<FakeApplication>("a", &d_reporter);
    auto second = std::make_shared<FakeApplication>("b", &d_reporter);
    first->d_status = gaxp::Application::e_STARTING;
    handler->setApplication(first.get());
    // Registration waits for `start`, so an application set earlier is not called back by a
    // handler that is not running.
    EXPECT_TRUE(first->d_observers.empty()) << "only stored before the start";
    handler->start();
    EXPECT_EQ(1u, first->d_observers.size());
    EXPECT_EQ("Main application has not yet started", handler->processStatus());

    handler->setApplication(second.get());
    // Setting another application while running moves the observer. The first one must keep no
    // callback into the handler.
    EXPECT_TRUE(first->d_observers.empty());
    EXPECT_EQ(1u, second->d_observers.size());
    second->changeStatus(gaxp::Application::e_RUNNING);
    EXPECT_EQ("", handler->processStatus());
    second->changeStatus(gaxp::Application::e_TERMINATING);
    EXPECT_EQ("Main application is terminating", handler->processStatus());
    // The handler unregisters from within this callback, which works because `changeStatus`
    // iterates over a copy of the observers.
    second->changeStatus(gaxp::Application::e_TERMINATED);
    EXPECT_EQ("Main application has terminated", handler->processStatus());
    // Dropping the pointer matters here: the applications are declared after the handler and so
    // are destroyed before it. The status text survives because the status is stored separately.
    EXPECT_EQ(nullptr, handler->application()) << "forgotten once terminated";
    EXPECT_TRUE(second->d_observers.empty());
}

TEST_F(WatchdogHandlerTest, AbortTextPartsInOrder)
{
    // Not started and not configured, so the text uses the default abort threshold of 180 s,
    // printed as "3.00 m".
    std::unique_ptr<WatchdogHandler> handler = makeHandler();
    const std::string text = handler->abortText();
    const std::string expectedStart =
        "Watchdog detected the process has been hung for 3.00 m, and will be terminated.\n"
        "Process status: LAZ environment was not initialized\n"
        "MainThreadDispatcher has 0 in-flight event(s)\n"
        "Following applications are running in this process:\n"
        "  trade-2:main\n"
        "  news-7:feed\n"
        "Script stack:\n"
        "    at spin (app.js:3:5)\n"
        "\n"
        "V8 Performance: ";
    // Compares just the beginning, because the engine figures after "V8 Performance: " vary from
    // run to run.
    EXPECT_EQ(expectedStart, text.substr(0, expectedStart.size()));

    d_stackTimesOut = true;
    // An empty lister and a lister that returns null are different cases: the first reads as no
    // programs running, the second as a time-out while asking for them.
    std::unique_ptr<WatchdogHandler> unlisted = makeHandler(WatchdogHandler::ProgramLister());
    const std::string other = unlisted->abortText();
    EXPECT_NE(std::string::npos,
              other.find("No programs are running in this process\n"
                         "Timed out loading script stack\n"
                         "No script stack info loaded\n"))
        << other;
    std::unique_ptr<WatchdogHandler> late = makeHandler(
        [](const TimeInterval &) { return std::shared_ptr<const vusapp::MainEventLoop::AppList>(); });
    EXPECT_NE(std::string::npos,
              late->abortText().find(
                  "Timed out while retrieving names of programs running in this process\n"));
}

// The ending paths, each in a child process.
class WatchdogHandlerDeathTest : public WatchdogHandlerTest {
  protected:
    // The child starts the test program afresh instead of continuing a fork of a process that may
    // already have other threads. The test body up to the death check therefore runs again in the
    // child.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(WatchdogHandlerDeathTest, AbortLogsReportsAndEndsWithTheWatchdogCode)
{
    auto run = [this] {
        // Set inside the function that runs in the child, so the parent's output stays quiet.
        d_observer.d_echo = true;
        std::unique_ptr<WatchdogHandler> handler = makeHandler();
        auto app = std::make_shared<FakeApplication>("trade", &d_reporter);
        handler->setApplication(app.get());
        handler->onAbort(nullptr);
    };
    // A parent sees just the low eight bits of an exit status, so 0xbbbadd09 shows up as 0x09,
    // which is 9. The "|" in the pattern is the message's line break as the observer echoes it.
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(9),
                "FATAL \\[QUINTAR WATCHDOG ABORT\\] Watchdog detected the process has been "
                "hung for 3.00 m, and will be terminated.\\|Process status: LAZ environment");
}

TEST_F(WatchdogHandlerDeathTest, AbortCrashesWhenTheProcessSurvives)
{
    auto run = [this] {
        d_observer.d_echo = true;
        WatchdogHandler::Services services = fakeServices();
        // Returns instead of ending the process, with error 5 set, to drive the handler into its
        // last resort. The expected record shows that same number.
        services.d_terminateProcess = [](unsigned) { SetLastError(5); };
        WatchdogHandler handler(&d_loop, &d_timers, &twoPrograms, "sorvel", services);
        handler.onAbort(nullptr);
    };
    // The child must die from a signal, not by a normal exit: the crash is what is left when
    // termination has failed.
    EXPECT_EXIT(run(), ::testing::KilledBySignal(SIGSEGV),
                "ERROR Watchdog failed to cleanly exit the process, and will now crash.  "
                "LastError: 5");
}

TEST_F(WatchdogHandlerDeathTest, HungWithoutGraceAbortsAtOnce)
{
    auto run = [this] {
        d_observer.d_echo = true;
        std::unique_ptr<WatchdogHandler> handler = makeHandler();
        // The hung threshold lies above the 180 s of the abort stage, so the gap 180 - 200 is
        // negative and there is no time to wait for the break.
        handler->setTimeout(WatchdogHandler::e_HUNG, TimeInterval(200));  // abort 180 s
        handler->onHung(nullptr);  // the break never comes
    };
    // The line break between the two records means that the ABORT record directly follows the HUNG
    // record in the echoed output.
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(9),
                "ERROR \\[QUINTAR WATCHDOG HUNG\\] Terminating hung app.\n"
                "FATAL \\[QUINTAR WATCHDOG ABORT\\] Watchdog detected the process has been "
                "hung for 3.00 m");
}

TEST(ProcessWatchdogDeathTest, EndsASilentProcessAfterItsInterval)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto run = [] {
        // The real event; a one-second interval from the start (a new
        // interval is taken only after the slice under way).
        ProcessWatchdog watchdog(&vusapp::terminateHungProcess, TimeInterval(1));
        if (watchdog.start() != 0) {
            // A failed start exits with 1, so it cannot be mistaken for the watchdog's 9.
            std::_Exit(1);
        }
        // Has no way out, so the child ends just when the watchdog's own thread ends the process.
        for (;;) {
            std::this_thread::sleep_for(std::chrono::seconds(1));  // never pinged
        }
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(9), "");
}

TEST(ProcessWatchdogDeathTest, CrashAndTerminateHungProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(vusapp::terminateHungProcess(), ::testing::ExitedWithCode(9), "");
    EXPECT_EXIT(vusapp::crash(), ::testing::KilledBySignal(SIGSEGV), "");
}

TEST(ProcessWatchdogTest, StatesAndStage)
{
    // Atomic because the callback would run on the watchdog's thread. It is declared outside the
    // scope below, so the count is read after that thread has been joined.
    std::atomic<int> fired(0);
    {
        ProcessWatchdog watchdog([&] { ++fired; return true; }, TimeInterval(300));
        EXPECT_EQ(ProcessWatchdog::e_CONSTRUCTED, watchdog.state());
        EXPECT_EQ(TimeInterval(300), watchdog.interval());
        EXPECT_TRUE(watchdog.hasStage());
        watchdog.setTimeout(TimeInterval(10));
        EXPECT_EQ(TimeInterval(300), watchdog.interval()) << "only while running";
        ASSERT_EQ(0, watchdog.start());
        EXPECT_EQ(ProcessWatchdog::e_RUNNING, watchdog.state());
        // One millisecond short of a whole second removes the stage, and the two seconds set next
        // bring it back.
        watchdog.setTimeout(ms(999));
        EXPECT_FALSE(watchdog.hasStage()) << "under a second is off";
        watchdog.setTimeout(TimeInterval(2));
        EXPECT_TRUE(watchdog.hasStage());
        // Comes long before the two-second interval can run out, so the count must still be zero
        // at the end.
        watchdog.stop();
        EXPECT_EQ(ProcessWatchdog::e_STOPPED, watchdog.state());
        watchdog.setTimeout(TimeInterval(5));
        EXPECT_EQ(TimeInterval(2), watchdog.interval()) << "stopped: nothing";
    }  // joined and freed
    EXPECT_EQ(0, fired.load());
}

// One real run with a one-second slow stage: it fires once per silence,
// and again only after a ping.
TEST_F(WatchdogHandlerTest, RealRunSlowStageOncePerSilence)
{
    std::unique_ptr<WatchdogHandler> handler = makeHandler();
    handler->setTimeout(WatchdogHandler::e_SLOW, TimeInterval(1));
    handler->setTimeout(WatchdogHandler::e_ABORT, TimeInterval());
    auto app = std::make_shared<FakeApplication>("trade", &d_reporter);
    // Reports need a receiver. No current application is set here, so they go through this main
    // application's reporter.
    handler->setApplication(app.get());
    handler->start();
    EXPECT_EQ(250, handler->heartbeatPeriod());

    // The heartbeat is running all the while, but its pings stay in the fake queue. The monitor is
    // not restarted and sees a silent script thread.
    ASSERT_TRUE(waitUntil([&] { return d_reporter.reports().size() == 1; }));
    // One more step of the monitor past the last stage calls nothing.
    ASSERT_TRUE(waitUntil([&] { return handler->monitor().ticks() >= 17; }));
    EXPECT_EQ(1u, d_reporter.reports().size());
    EXPECT_GT(d_loop.d_dispatcher.size(), 0u) << "the heartbeat kept posting pings";

    d_loop.d_dispatcher.runAll();  // the script thread answers
    // The pings have restarted the count from 17 or more. A bound is used instead of zero because
    // the monitor may already have stepped on again.
    EXPECT_LT(handler->monitor().ticks(), 16);
    // No further pings are run, so a second silence begins and the stage, armed again by the
    // restart, reports once more.
    ASSERT_TRUE(waitUntil([&] { return d_reporter.reports().size() == 2; }));
    // Stopped explicitly because `app` is declared after the handler and is destroyed first, while
    // stopping has to take the observer off it.
    handler->stop();
}

}  // namespace
