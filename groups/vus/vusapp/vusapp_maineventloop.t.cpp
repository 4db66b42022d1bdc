/*
 * Drives a real MainEventLoop on a thread of its own and compares its exit codes, reports, log
 * records and hook calls with exact expected values. Test threads post messages to a sink window,
 * whose procedure runs on the loop thread and moves a fake clock, posts quits or blocks. The loop
 * signals the end of its idle step through a hook that counts turns, and tests wait for that count
 * before they look at results. File-level variables carry state between the two threads, so the
 * fixture resets them before a test and joins the thread after it. Two groups of tests at the end
 * work without the fixture.
 */
#include <vusapp_maineventloop.h>

#include <vusapp_performanceutil.h>

#include <vibm_mainthreaddispatcher.h>
#include <vibu_perftools.h>

#include <zu3u_v8testenvironment.h>
#include <zu3u_v8testutil.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>
#include <kyrs_timeinterval.h>

#include <winbase_clock.h>
#include <winuser_atom.h>
#include <winuser_message.h>
#include <winuser_timer.h>
#include <winuser_window.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// The whole file, tests too, in a namespace of its own: the test files
// of this package are compiled in batches (UNITY_TESTS), and its
// file-local names must not meet another file's.
namespace vusapp_maineventloop_test {
namespace {

typedef vusapp::MainEventLoop Loop;

// ---- The loop's clock: moved only by the tests and the sink's handlers.

const std::int64_t        k_SECOND = 1000000000;
// Atomic because both the test thread and handlers on the loop thread move it. It begins at 1000
// s, which is why untouched records in the reports read 1000.00000.
std::atomic<std::int64_t> s_now{1000 * k_SECOND};
std::int64_t fakeClock() { return s_now.load(); }
// Fractions are kept to the nanosecond: 59.5 becomes 59500000000. The loop does not wake when the
// clock moves; it sees the new time at its next turn, so tests post a message afterwards.
void advance(double seconds) { s_now += static_cast<std::int64_t>(seconds * 1e9); }

// ---- Messages the sink window understands.

const UINT k_PLAIN = WM_USER + 10;        // nothing
const UINT k_WORK = WM_USER + 11;         // busy for wParam ms of the fake clock
const UINT k_QUIT = WM_USER + 12;         // PostQuitMessage(wParam)
const UINT k_STOP = WM_USER + 13;         // loop->stop()
const UINT k_EVENTS = WM_USER + 14;       // wParam events into the dispatcher; with
                                          // lParam 1 a k_PLAIN is posted first
const UINT k_BLOCK = WM_USER + 15;        // waits until the test releases it
const UINT k_SET_TIMER = WM_USER + 16;    // a timer due at once
const UINT k_THREAD_POST = WM_USER + 17;  // posts k_PLAIN as a thread message

// What the loop thread saw; read by the test after waiting for a turn.
std::mutex               s_mutex;
// Guarded by s_mutex while a loop runs. The unlocked clears in this file happen when no loop
// thread exists.
std::vector<std::string> s_events;
std::vector<UINT>        s_dispatched;
void note(const std::string &event)
{
    std::lock_guard<std::mutex> guard(s_mutex);
    s_events.push_back(event);
}
// Hands out a copy made under the lock, so a test can compare it while the loop thread goes on
// adding.
std::vector<std::string> events()
{
    std::lock_guard<std::mutex> guard(s_mutex);
    return s_events;
}

// Points, like s_dispatcher, at a local of the loop thread. start() sets both before the first
// message can arrive, and they must not be used once that thread has been joined.
Loop                       *s_loop = nullptr;
vibm::MainThreadDispatcher *s_dispatcher = nullptr;
// Both must be set by the test before it posts k_BLOCK, because the handler uses them unchecked.
std::promise<void>         *s_blockEntered = nullptr;
std::shared_future<void>    s_blockRelease;

// Runs on the thread that created the window, which is the one that pumps it. It also sees the
// messages Windows sends during creation, so s_dispatched is not empty when a test starts.
LRESULT sinkProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    {
        // The lock must end with this block: the WM_TIMER case calls note(), which takes the same
        // non-recursive mutex, and k_BLOCK would otherwise keep the test thread out while it
        // waits.
        std::lock_guard<std::mutex> guard(s_mutex);
        s_dispatched.push_back(message);
    }
    switch (message) {
      case k_WORK:
      // A title-bar press is handled as plain work, so a test can make a drag last a chosen fake
      // time without the modal move loop of the default procedure.
      case WM_NCLBUTTONDOWN:
        advance(static_cast<double>(wParam) / 1000.0);
        return 0;
      case k_QUIT:
        // The cast undoes the one made by the sender: -4 widened to WPARAM narrows back to -4.
        PostQuitMessage(static_cast<int>(wParam));
        return 0;
      case k_STOP:
        s_loop->stop();
        return 0;
      case k_EVENTS:
        if (lParam == 1) {
            // Posted from here, the plain message is queued ahead of the
            // dispatcher's wake-up whatever the threads' timing.
            PostMessageW(hwnd, k_PLAIN, 0, 0);
        }
        // These are dispatched in one go while the loop thread is still inside this handler, so
        // they can be served by a single wake-up; the report test expects one record with 2
        // events.
        for (WPARAM i = 0; i < wParam; ++i) {
            s_dispatcher->dispatch([] {});
        }
        return 0;
      case k_BLOCK:
        // A promise can be set once, so each k_BLOCK needs a fresh one.
        s_blockEntered->set_value();
        s_blockRelease.wait();
        return 0;
      case k_SET_TIMER:
        SetTimer(hwnd, 7, 10, nullptr);
        // The timer has a 10 ms period, so moving the tick clock by 10 makes it due before this
        // handler returns. The test must have switched the tick clock to manual first.
        winbase::TickClock::advance(10);
        return 0;
      case k_THREAD_POST:
        // With a null window the message goes to the calling thread's own queue, so this has to
        // run on the loop thread. No window belongs to it, and the report names it [unknown].
        PostMessageW(nullptr, k_PLAIN, 0, 0);
        return 0;
      case WM_TIMER:
        // A Windows timer repeats until it is killed; this makes it fire once, so "timer" is noted
        // a single time.
        KillTimer(hwnd, wParam);
        note("timer");
        return 0;
      default:
        return DefWindowProcA(hwnd, message, wParam, lParam);
    }
}

// Creates a message-only window owned by the calling thread. That thread must pump its messages
// and also destroy it, since DestroyWindow fails from another thread.
HWND makeSink()
{
    static std::once_flag once;
    // The class name is registered for the whole process, while windows are made anew for every
    // run, so registration must happen once even though different threads get here.
    std::call_once(once, [] {
        WNDCLASSA wc{};
        wc.lpfnWndProc = &sinkProc;
        wc.lpszClassName = "VusappTestSink";
        RegisterClassA(&wc);
    });
    return CreateWindowExA(0, "VusappTestSink", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                           nullptr, nullptr);
}

// ---- The performance tools' hooks.

std::atomic<int> s_turnsWaiting{0};  // SetCurrentState(2): idle step done
// Not locked: the loop thread writes these vectors, and a test may read them after d_exit.get()
// has returned, which orders the two threads.
std::vector<int> s_states;           // loop thread; read after the loop ended
std::vector<int> s_triggerStates;
std::vector<UINT> s_preMessages;
std::vector<UINT> s_postMessages;
void onState(int state)
{
    // The state is stored before the counter moves, so a test that has seen turn n counted knows
    // that the n-th idle step is over.
    s_states.push_back(state);
    if (state == 2) {
        ++s_turnsWaiting;
    }
}
void onTrigger(int state) { s_triggerStates.push_back(state); }
void onPre(const MSG *message) { s_preMessages.push_back(message->message); }
void onPost(const MSG *message) { s_postMessages.push_back(message->message); }

// Lets trace records through to the observer; the idle tests compare those texts and would find
// nothing at a stricter level.
kivl_LoggerManagerConfiguration traceConfiguration()
{
    kivl_LoggerManagerConfiguration configuration;
    configuration.setDefaultThresholdLevels(0, kivl_Severity::e_TRACE, 0, 0);
    return configuration;
}

// Runs a loop on its own thread with a main-thread dispatcher and a sink
// window, both made there.  The loop lives until the fixture ends, so a
// test can read its report after `run` returned.
class MainEventLoopTest : public ::testing::Test {
  protected:
    // googletest builds a new fixture for every test, but the file-level state outlives it, so it
    // is reset here while no loop thread is running.
    MainEventLoopTest()
    : d_manager(&d_observer, traceConfiguration())
    {
        s_now = 1000 * k_SECOND;
        s_turnsWaiting = 0;
        s_states.clear();
        s_triggerStates.clear();
        s_preMessages.clear();
        s_postMessages.clear();
        s_events.clear();
        s_dispatched.clear();
        // Has to be in place before start(), because waitTurns() depends on the very first idle
        // step being counted.
        vibu::PerfTools::SetCurrentState = &onState;
        d_releaseFuture = d_release.get_future().share();
    }

    // Also ends a test that returned early on a failed assertion: it posts the quit the test never
    // sent, so run() returns and the join cannot hang on a loop that waits for messages.
    ~MainEventLoopTest() override
    {
        if (d_thread.joinable()) {
            if (!d_finished) {
                PostMessageW(d_sink, k_QUIT, 0, 0);
            }
            // Must come before the join, since the thread stays parked on this release after run()
            // has returned.
            d_release.set_value();
            d_thread.join();
        }
        // Done after the join, so the hooks are not taken away while the loop may still call them.
        vibu::PerfTools::clear();
        vusapp::PerformanceUtil::setGCTriggerKind(0);
        s_loop = nullptr;
        s_dispatcher = nullptr;
    }

    // Returns when the loop, its window and the settings made by `configure` are ready, but
    // possibly before run() has begun; tests use waitTurns(1) to know that the loop is idle.
    void start(const std::function<void(Loop &)> &configure = {})
    {
        std::promise<void> ready;
        std::future<void>  readyFuture = ready.get_future();
        d_exit = d_exitPromise.get_future();
        d_thread = std::thread([this, configure, &ready] {
            vibm::MainThreadDispatcher dispatcher{vibm::MainThreadDispatcherConfig()};
            // The callback stands for the lookup of running applications. It notes the timeout it
            // was given and returns whatever the test put into d_appList before start(), or null
            // by default.
            Loop loop(&dispatcher, nullptr, "vusapp.t",
                      [this](const kyrs::TimeInterval &timeout) {
                          d_appListTimeouts.push_back(timeout.totalMillisecondsClamped());
                          return d_appList;
                      });
            loop.setClock(&fakeClock);
            // Created on this thread because posted messages go to the queue of the thread that
            // made the window.
            d_sink = makeSink();
            s_loop = &loop;
            s_dispatcher = &dispatcher;
            d_loop = &loop;
            if (configure) {
                // Runs on the loop thread before `ready` is set, so its effects, such as a counter
                // it changed, can be read by the test as soon as start() returns.
                configure(loop);
            }
            // The promise also publishes d_sink, d_loop and the two globals to the test thread,
            // which may read them from here on.
            ready.set_value();
            try {
                d_exitPromise.set_value(loop.run());
            }
            catch (const std::exception &e) {
                // Stored before the promise is set, so a test that has got -999 from d_exit can
                // read the text without a lock.
                d_thrown = e.what();
                d_exitPromise.set_value(-999);
            }
            // Keeps the loop and the dispatcher alive after run() has returned; exitCode(),
            // report() and objects owned by the loop stay usable until d_release is set.
            d_releaseFuture.wait();
            DestroyWindow(d_sink);
        });
        readyFuture.wait();
    }

    // Ends the current run (after `finish`) so that the test can start
    // another one.
    void endRun()
    {
        d_release.set_value();
        d_thread.join();
        d_exitPromise = std::promise<int>();
        d_release = std::promise<void>();
        d_releaseFuture = d_release.get_future().share();
        d_finished = false;
        // The next loop counts its turns from one again, and waitTurns(1) would return at once
        // with the old count.
        s_turnsWaiting = 0;
    }

    void post(UINT message, WPARAM wParam = 0, LPARAM lParam = 0)
    {
        // An ASSERT leaves just this function, not the test, and needs a void return type; the
        // same holds for waitTurns().
        ASSERT_TRUE(PostMessageW(d_sink, message, wParam, lParam));
    }

    // Waits until the loop finished `turns` idle steps (it then waits for
    // a message, or is about to).
    void waitTurns(int turns)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (s_turnsWaiting.load() < turns) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "turn " << turns;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // Posts and waits until the loop handled it and finished its turn.
    void handle(UINT message, WPARAM wParam = 0)
    {
        // Read before posting; if the loop were quick enough to finish the turn first, the wait
        // would be for one turn too many. The loop should be idle at this point, otherwise an
        // earlier message could supply the awaited turn.
        const int next = s_turnsWaiting.load() + 1;
        post(message, wParam);
        waitTurns(next);
    }

    // Blocks until run() has returned. The future can be read once, so a run has either one
    // finish() or one direct d_exit.get().
    int finish(WPARAM code = 0)
    {
        post(k_QUIT, code);
        d_finished = true;
        return d_exit.get();
    }

    // Called from the test thread, also while the loop is running or is in the middle of a
    // dispatch.
    std::string report()
    {
        std::ostringstream stream;
        d_loop->printRecentMessages(stream);
        return stream.str();
    }

    // Matches the severity exactly, not as a threshold, and keeps the order of publication.
    std::vector<std::string> messages(int severity) const
    {
        std::vector<std::string> result;
        for (const auto &p : d_observer.publications()) {
            if (p.severity == severity) {
                result.push_back(p.message);
            }
        }
        return result;
    }

    // Declared ahead of d_manager, which gets its address: members are built in this order and
    // destroyed in reverse, so the observer outlives the manager.
    kivl_TestObserver                         d_observer;
    kivl_LoggerManager                        d_manager;
    std::thread                               d_thread;
    std::promise<int>                         d_exitPromise;
    std::future<int>                          d_exit;
    std::promise<void>                        d_release;
    std::shared_future<void>                  d_releaseFuture;
    // Tells the destructor that no quit needs to be posted. finish() sets it; tests whose loop
    // ends by other means, such as stop(), a failure or an exception, set it by hand.
    bool                                      d_finished = false;
    HWND                                      d_sink = nullptr;
    Loop                                     *d_loop = nullptr;
    std::string                               d_thrown;
    std::shared_ptr<const Loop::AppList>      d_appList;
    std::vector<std::int64_t>                 d_appListTimeouts;  // loop thread
};

// The records of a report, newest first, without the leading "\n| ".
std::vector<std::string> recordLines(const std::string &report)
{
    std::vector<std::string> lines;
    std::size_t at = 0;
    // In "\n| a\n| b\n" the first match is at 0 and the next newline at 4, which gives substr(3,
    // 1), "a". The search resumes at 4, not 5, because that newline also opens the next record.
    while ((at = report.find("\n| ", at)) != std::string::npos) {
        const std::size_t end = report.find('\n', at + 1);
        const std::string line = report.substr(at + 3, end - at - 3);
        // The column header has the same leading bar as a record and is dropped here.
        if (line.rfind("time", 0) != 0) {
            lines.push_back(line);
        }
        at = end;
    }
    return lines;
}

// ---- Exit codes and the turn's order

TEST_F(MainEventLoopTest, ExitCodesComeFromTheQuitMessage)
{
    for (int code : {-4, 0, 7}) {
        SCOPED_TRACE(code);
        start();
        EXPECT_EQ(code, finish(static_cast<WPARAM>(code)));
        // Must precede endRun(), which lets the thread destroy the loop.
        EXPECT_EQ(code, d_loop->exitCode());
        endRun();
    }
    start();
    post(k_STOP);
    d_finished = true;
    EXPECT_EQ(0, d_exit.get()) << "stop posts a quit with 0";
}

TEST_F(MainEventLoopTest, AFailingGetMessageEndsWithOneAndAnError)
{
    // Armed before run() starts, so the first wait for a message already fails.
    start([](Loop &) { winuser::failNextGetMessage(1234); });
    d_finished = true;
    EXPECT_EQ(1, d_exit.get());
    EXPECT_EQ(std::vector<std::string>({"::GetMessage() failed, reason: 1234"}),
              messages(kivl_Severity::e_ERROR));
    // One whole turn ran, 1 and then 2, before the wait failed, and the closing 3 is reported on
    // this path as well.
    EXPECT_EQ(std::vector<int>({1, 2, 3}), s_states);
}

TEST_F(MainEventLoopTest, HooksAndDebugMessagesRunInTheirPlaceOfTheTurn)
{
    vibu::PerfTools::PreHandleMessage = &onPre;
    vibu::PerfTools::PostHandleMessage = &onPost;
    std::atomic<int> debugRuns{0};
    start([&](Loop &loop) { loop.setDebugMessagesHook([&] { ++debugRuns; }); });
    waitTurns(1);
    d_loop->setDebugMessagesPending();  // from this thread, as the debugger does
    // Time for a wrongly woken loop to run the hook; the loop stays asleep until the next message
    // gives it a turn.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(0, debugRuns.load()) << "setting the flag does not wake the loop";
    handle(k_PLAIN);
    EXPECT_EQ(1, debugRuns.load());
    handle(k_WORK);
    EXPECT_EQ(1, debugRuns.load()) << "processed once";
    EXPECT_EQ(0, finish());
    // Four pairs: the initial turn and one after each of the three messages. The turn after k_QUIT
    // still runs its idle step, then the wait returns the quit and 3 follows.
    EXPECT_EQ(std::vector<int>({1, 2, 1, 2, 1, 2, 1, 2, 3}), s_states);
    // k_QUIT is an ordinary window message and passes the hooks; the WM_QUIT it causes does not.
    EXPECT_EQ(std::vector<UINT>({k_PLAIN, k_WORK, k_QUIT}), s_preMessages);
    EXPECT_EQ(s_preMessages, s_postMessages);
}

// ---- The ring and the report

TEST_F(MainEventLoopTest, TheReportListsTheNewest500RecordsNewestFirst)
{
    start();
    waitTurns(1);
    // Safe to set here because the loop has finished turn 1 and is waiting, so no record is being
    // timed.
    s_now = 12500000000;  // 12.5 s
    handle(k_WORK, 250);
    handle(k_THREAD_POST);  // and the thread message it posts
    // Turn 2 was the work and turn 3 the k_THREAD_POST; the message it posted takes turn 4. Below,
    // k_EVENTS, the plain message and the wake-up take turns 5 to 7.
    waitTurns(4);
    post(k_EVENTS, 2, 1);   // a plain message, then a wake-up of the dispatcher
    waitTurns(7);

    const std::string text = report();
    const std::vector<std::string> first = recordLines(text);
    ASSERT_EQ(6u, first.size()) << text;
    // A record's time is the start of its dispatch: the work began at 12.50 and lasted 0.25, so
    // the rest start at 12.75. The events column shows what was waiting in the dispatcher at that
    // moment: 0 for k_EVENTS itself, then 2 for the plain message and 2 for the wake-up.
    const std::vector<std::string> expected = {
        "12.75000 |      1025 |  0.00000 |        2 | vibm::MainThreadDispatcher-",
        "12.75000 |      1034 |  0.00000 |        2 | VusappTestSink",
        "12.75000 |      1038 |  0.00000 |        0 | VusappTestSink",
        "12.75000 |      1034 |  0.00000 |        0 | [unknown]",
        "12.75000 |      1041 |  0.00000 |        0 | VusappTestSink",
        "12.50000 |      1035 |  0.25000 |        0 | VusappTestSink",
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // Compared as prefixes, because the dispatcher's window name goes on after the dash.
        EXPECT_EQ(expected[i], first[i].substr(0, expected[i].size()));
    }
    EXPECT_EQ(0u, text.find("Messages (now 12.75000)\n"
                            "--------------------------------------------------------\n"
                            "| time     | message   | duration | events   | name     \n"
                            "--------------------------------------------------------\n| "))
        << text;
    const std::string tail = "| VusappTestSink\nRecent registered window messages (0)\n";
    EXPECT_EQ(tail, text.substr(text.size() - tail.size())) << text;

    // The works start at 12.750, 12.751 and so on up to 13.250. With room for 500 records the
    // first of the 501 drops out along with everything older, which leaves 12.751 as the oldest.
    for (int i = 0; i < 501; ++i) {
        handle(k_WORK, 1);
    }
    const std::vector<std::string> lines = recordLines(report());
    ASSERT_EQ(500u, lines.size());
    EXPECT_EQ(0u, lines[499].find("12.75100 |      1035 |  0.00100 |")) << lines[499];
    EXPECT_EQ(0u, lines[0].find("13.25000 |      1035 |  0.00100 |")) << lines[0];
    EXPECT_EQ(0, finish());
}

TEST_F(MainEventLoopTest, RegisteredMessagesAreNamedOnceInAscendingOrder)
{
    const UINT second = RegisterWindowMessageA("VusappTestRegisteredB");
    const UINT first = RegisterWindowMessageA("VusappTestRegisteredA");
    ASSERT_GE(first, 0xC000u);
    // Windows chooses the numbers, so the order of registration says nothing about which is lower.
    const UINT low = std::min(first, second);
    const UINT high = std::max(first, second);
    start();
    waitTurns(1);
    // Five messages, three names: the repeated one is listed once, and 0xBFFF lies just below the
    // registered range, which begins at 0xC000. 0xFFFE is inside the range but has no name, so its
    // line shows the error.
    for (UINT message : {high, low, 0xFFFEu, high, 0xBFFFu}) {
        handle(message);
    }
    const std::string text = report();
    auto line = [](UINT number) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "  0x%x/%u: ", number, number);
        return std::string(buffer);
    };
    char lowName[64];
    char highName[64];
    // Registered window messages and clipboard formats share one name table, so this call turns a
    // message number back into its name.
    GetClipboardFormatNameA(low, lowName, sizeof lowName);
    GetClipboardFormatNameA(high, highName, sizeof highName);
    const std::string expected = "Recent registered window messages (3)\n" + line(low) + "'" +
                                 lowName + "'\n" + line(high) + "'" + highName + "'\n" +
                                 line(0xFFFE) + "[error = 87]\n";
    ASSERT_GE(text.size(), expected.size());
    EXPECT_EQ(expected, text.substr(text.size() - expected.size())) << text;
    EXPECT_EQ(0, finish());
}

TEST_F(MainEventLoopTest, AReportTakenDuringADispatchShowsItUnfinished)
{
    std::promise<void> entered;
    std::promise<void> release;
    // Set before the post, and the promises live in this test, so the handler must be released
    // before the test returns.
    s_blockEntered = &entered;
    s_blockRelease = release.get_future().share();
    start();
    waitTurns(1);
    handle(k_PLAIN);
    post(k_BLOCK);
    // From here on the loop thread is known to be inside the handler, so the report below is taken
    // in the middle of a dispatch.
    entered.get_future().wait();
    const std::vector<std::string> during = recordLines(report());
    ASSERT_EQ(2u, during.size());
    // A duration of -1 marks a dispatch that has not returned. Once released it becomes 0, as the
    // fake clock did not move meanwhile.
    EXPECT_EQ(0u, during[0].find("1000.00000 |      1039 | -1.00000 |")) << during[0];
    EXPECT_EQ(0u, during[1].find("1000.00000 |      1034 |  0.00000 |")) << during[1];
    release.set_value();
    waitTurns(3);
    EXPECT_EQ(0u, recordLines(report())[0].find("1000.00000 |      1039 |  0.00000 |"));
    EXPECT_EQ(0, finish());
}

// ---- Keyboard queue

struct FakeQueue : Loop::KeyboardQueue {
    // Runs on the loop thread. It claims key presses other than Escape and leaves `handled`
    // untouched for the rest; for 'F' it sets the flag and still returns an error, to show which
    // of the two the loop obeys.
    int pushKeyMessage(const MSG &message, bool *handled) override
    {
        offered.push_back(message.message);
        if (message.message != WM_KEYDOWN || message.wParam == VK_ESCAPE) {
            return 0;
        }
        *handled = true;
        return message.wParam == 'F' ? -1 : 0;  // 'F' fails after claiming it
    }
    std::vector<UINT> offered;
};

TEST_F(MainEventLoopTest, TheKeyboardQueueSwallowsWhatItCaptures)
{
    // The loop owns this object through its deleter. The raw pointer stays good after finish(),
    // because the loop is kept until the fixture ends.
    FakeQueue *queue = new FakeQueue;
    int        deleted = 0;
    start([&](Loop &loop) {
        loop.setKeyboardQueue(Loop::KeyboardQueuePtr(new FakeQueue, [&](Loop::KeyboardQueue *q) {
            ++deleted;
            delete q;
        }));
        loop.setKeyboardQueue(Loop::KeyboardQueuePtr(queue, [](Loop::KeyboardQueue *q) {
            delete q;
        }));
    });
    EXPECT_EQ(1, deleted) << "the replaced queue went through its deleter";
    waitTurns(1);
    {
        std::lock_guard<std::mutex> guard(s_mutex);
        s_dispatched.clear();  // the window's creation
    }
    // A captured press still completes a turn, so handle() works for it, but it leaves no record
    // and never reaches the window.
    handle(WM_KEYDOWN, 'A');        // captured
    handle(WM_KEYDOWN, VK_ESCAPE);  // not captured
    handle(WM_KEYDOWN, 'F');        // the queue fails
    handle(k_PLAIN);
    const std::vector<std::string> lines = recordLines(report());
    // The two presses that were not captured were translated: each made a
    // character message, handled in its turn (newest line first).
    ASSERT_EQ(5u, lines.size());
    EXPECT_EQ(0u, lines[0].find("1000.00000 |      1034 |"));
    EXPECT_EQ(0u, lines[1].find("1000.00000 |       258 |"));
    EXPECT_EQ(0u, lines[2].find("1000.00000 |       256 |"));
    EXPECT_EQ(0u, lines[3].find("1000.00000 |       258 |"));
    EXPECT_EQ(0u, lines[4].find("1000.00000 |       256 |"));
    {
        std::lock_guard<std::mutex> guard(s_mutex);
        EXPECT_EQ(std::vector<UINT>({WM_KEYDOWN, WM_CHAR, WM_KEYDOWN, WM_CHAR, k_PLAIN}),
                  s_dispatched);
    }
    // The one error belongs to 'F'. Its claim did not count, so that press was translated and
    // dispatched like Escape.
    EXPECT_EQ(std::vector<std::string>({"Queue failed to handle message"}),
              messages(kivl_Severity::e_ERROR));
    EXPECT_EQ(0, finish());
    // The queue is offered all posted messages, not just keys; the captured 'A' therefore appears
    // here although the window never saw it.
    EXPECT_EQ(std::vector<UINT>(
                  {WM_KEYDOWN, WM_KEYDOWN, WM_CHAR, WM_KEYDOWN, WM_CHAR, k_PLAIN, k_QUIT}),
              queue->offered);
}

// ---- Idle notification

TEST_F(MainEventLoopTest, IdleNotificationOncePerPeriodWithTheTriggerKindSet)
{
    vibu::PerfTools::SetGCTriggerState = &onTrigger;
    vusapp::PerformanceUtil::setGCTriggerKind(3);
    std::vector<int> kindsSeen;
    start([&](Loop &loop) {
        loop.setIdleNotifier([&] {
            kindsSeen.push_back(vusapp::PerformanceUtil::gcTriggerKind());
            return true;
        });
    });
    waitTurns(1);
    // The first turn started the period, and 61 s puts the next turn past its 60 s. The log gives
    // this as 1.016 m: 61/60 is 1.01666, cut and not rounded.
    advance(61);
    handle(k_PLAIN);
    EXPECT_EQ(std::vector<int>({1}), kindsSeen);
    EXPECT_EQ(3, vusapp::PerformanceUtil::gcTriggerKind()) << "restored";
    handle(k_PLAIN);
    // The period runs from the last attempt: 59.5 s is too short, and another 0.5 s makes exactly
    // 60, which is enough.
    advance(59.5);
    handle(k_PLAIN);
    EXPECT_EQ(1u, kindsSeen.size()) << "less than a period since the last attempt";
    advance(0.5);
    handle(k_PLAIN);
    EXPECT_EQ(2u, kindsSeen.size());
    EXPECT_EQ(0, finish());
    // Both notifications switch the kind to 1 for their duration and then put back the 3 that was
    // set before.
    EXPECT_EQ(std::vector<int>({1, 3, 1, 3}), s_triggerStates);
    EXPECT_EQ(std::vector<std::string>({"Start V8 idle notification: 1.016 m since the last attempt",
                                        "* V8 Idle notification: 0 ns",
                                        "Stopping V8 idle notification (done)",
                                        "Start V8 idle notification: 1.000 m since the last attempt",
                                        "* V8 Idle notification: 0 ns",
                                        "Stopping V8 idle notification (done)"}),
              messages(kivl_Severity::e_TRACE));
}

TEST_F(MainEventLoopTest, IdlePeriodZeroNeverNotifies)
{
    int notifications = 0;
    start([&](Loop &loop) {
        loop.setIdleNotifyPeriod(0);
        // The comma expression counts the call and returns true, meaning that no idle work is
        // left.
        loop.setIdleNotifier([&] { return ++notifications, true; });
    });
    waitTurns(1);
    advance(100000);
    handle(k_PLAIN);
    handle(k_PLAIN);
    EXPECT_EQ(0, finish());
    EXPECT_EQ(0, notifications);
}

TEST_F(MainEventLoopTest, AWaitingTimerStopsIdleWorkOnlyWhenTimersCount)
{
    // With a manual tick clock the timer becomes due when the handler says so, not when real time
    // passes.
    winbase::TickClock::setManual(5000);
    for (bool beforeTimers : {true, false}) {
        SCOPED_TRACE(beforeTimers);
        s_events.clear();
        start([&](Loop &loop) {
            loop.setEnableIdleGCBeforeTimer(beforeTimers);
            loop.setIdleNotifier([] {
                note("idle");
                return true;
            });
        });
        waitTurns(1);
        // Moved before the post, so that when the handler returns both the idle work and the timer
        // are due, and the order of the two notes shows which one the loop lets go first.
        advance(61);
        post(k_SET_TIMER);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // No assertion on the deadline: if an event is missing, the comparison below fails and
        // prints what did arrive.
        while (events().size() < 2 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(beforeTimers ? std::vector<std::string>({"idle", "timer"})
                               : std::vector<std::string>({"timer", "idle"}),
                  events());
        EXPECT_EQ(0, finish());
        endRun();
    }
    // The tick clock is shared by the whole process, so later tests would otherwise run with a
    // frozen one.
    winbase::TickClock::useSystem();
}

TEST_F(MainEventLoopTest, IdleNotificationStopsAtAMessageAtDoneOrAtItsBound)
{
    // All three notifiers ask to be called again. The first is stopped by the message it posts;
    // the second has used 0.9 s after three calls and 1.2 s after the fourth, which ends it; the
    // third takes no time at all and meets the limit of 10 calls.
    const struct {
        const char *name;
        double      secondsPerCall;
        bool        postMessage;
        int         calls;
        const char *stopText;
    } cases[] = {
        {"message", 0, true, 1,
         "Stopping V8 idle notification due to Win32 message [queue status = 0008:0008]"},
        {"slow", 0.3, false, 4, "Stopping V8 idle notification (limit: 4 notifications in 1.200 s)"},
        {"fast", 0, false, 10,
         "Stopping V8 idle notification (limit: 10 notifications in 0 ns)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The observer belongs to the fixture and still holds the records of the previous case.
        d_observer.clear();
        int calls = 0;
        start([&](Loop &loop) {
            loop.setIdleNotifier([&] {
                ++calls;
                advance(c.secondsPerCall);
                if (c.postMessage) {
                    PostMessageW(d_sink, k_PLAIN, 0, 0);
                }
                return false;
            });
        });
        waitTurns(1);
        advance(61);
        handle(k_PLAIN);
        EXPECT_EQ(0, finish());
        EXPECT_EQ(c.calls, calls);
        const std::vector<std::string> trace = messages(kivl_Severity::e_TRACE);
        ASSERT_FALSE(trace.empty());
        EXPECT_EQ(c.stopText, trace.back());
        endRun();
    }
}

TEST_F(MainEventLoopTest, AnExceptionFromIdleWorkRestoresTheTriggerKind)
{
    vibu::PerfTools::SetGCTriggerState = &onTrigger;
    vusapp::PerformanceUtil::setGCTriggerKind(2);
    start([](Loop &loop) {
        loop.setIdleNotifier([]() -> bool { throw std::runtime_error("idle failed"); });
    });
    waitTurns(1);
    advance(61);
    // Not handle(): the exception leaves run() before the idle step is counted, so waiting for
    // that turn would run into the deadline.
    post(k_PLAIN);
    d_finished = true;
    EXPECT_EQ(-999, d_exit.get());
    EXPECT_EQ("idle failed", d_thrown);
    EXPECT_EQ(2, vusapp::PerformanceUtil::gcTriggerKind());
    // The kind went to 1 and back to 2 although the notifier threw.
    EXPECT_EQ(std::vector<int>({1, 2}), s_triggerStates);
}

// ---- Load alarm

TEST(MainEventLoopAlarm, SettingTheAlarmCapsAndDisables)
{
    kivl_TestObserver  observer;
    kivl_LoggerManager manager(&observer, traceConfiguration());
    // This loop is never run, so it needs no dispatcher, window or application list.
    Loop loop(nullptr, nullptr, "vusapp.t", Loop::AppListCallback());
    EXPECT_FALSE(loop.isAlarmEnabled());
    // A load above 100 is capped at 100. A window of zero or less, or a negative load, disables
    // the alarm, which also zeroes threshold and window and turns reporting off even if it was
    // asked for.
    const struct {
        int         window, load;
        bool        reporting, enabled;
        double      threshold;
        const char *text;
    } cases[] = {
        {10, 150, true, true, 100, "Setting message pump alarm: 100% load for 10 seconds, reporting is on"},
        {0, 50, true, false, 0, "Disabling message pump alarm"},
        {3, 25, false, true, 25, "Setting message pump alarm: 25% load for 3 seconds, reporting is off"},
        {5, -1, true, false, 0, "Disabling message pump alarm"},
        {-5, 10, true, false, 0, "Disabling message pump alarm"},
    };
    for (const auto &c : cases) {
        observer.clear();
        loop.setMessagePumpLoadAlarm(c.window, c.load, c.reporting);
        EXPECT_EQ(c.enabled, loop.isAlarmEnabled()) << c.text;
        EXPECT_EQ(c.enabled && c.reporting, loop.isAlarmReporting()) << c.text;
        EXPECT_EQ(c.threshold, loop.alarmThreshold()) << c.text;
        EXPECT_EQ(c.enabled ? c.window : 0.0, loop.alarmWindow()) << c.text;
        EXPECT_EQ(std::vector<std::string>({c.text}), observer.messages());
    }
}

TEST_F(MainEventLoopTest, TheAlarmFiresOnceForBusyDispatchNotForADrag)
{
    d_appList = std::make_shared<Loop::AppList>(
        Loop::AppList{{"app", "1.0", "main"}, {"other", "2", "x"}});
    start([](Loop &loop) { loop.setMessagePumpLoadAlarm(5, 50, true); });
    waitTurns(1);
    // Drops what was logged so far, such as the record about setting the alarm.
    d_observer.clear();
    // Ten seconds in this dispatch would fill the 5 s window, yet no warning comes: time in a
    // title-bar press does not count as load.
    handle(WM_NCLBUTTONDOWN, 10000);  // a ten-second window drag
    EXPECT_TRUE(messages(kivl_Severity::e_WARN).empty());
    // The handler covers the whole 5 s window, hence the 100 in the record.
    handle(k_WORK, 10000);            // a ten-second handler
    handle(k_WORK, 1000);             // still loaded: no second record
    advance(100);
    handle(k_PLAIN);                  // the load dropped
    EXPECT_EQ(0, finish());
    // The alarm fired when the ten-second handler ended; the further work of 1 s and the 100 s
    // jump make the 101 seconds.
    EXPECT_EQ(std::vector<std::string>({"Message pump load alarm fired: 100 >= 50% for 5 seconds",
                                        " [0] app-1.0:main", " [1] other-2:x",
                                        "Message pump load alarm off after 101 seconds"}),
              messages(kivl_Severity::e_WARN));
    // The list was fetched once, when the alarm fired, with a limit of 1000 ms.
    EXPECT_EQ(std::vector<std::int64_t>({1000}), d_appListTimeouts);
}

TEST_F(MainEventLoopTest, TheAlarmCountsOnlyTheOverlapAtTheWindowsCut)
{
    start([](Loop &loop) { loop.setMessagePumpLoadAlarm(10, 35, false); });
    waitTurns(1);
    d_observer.clear();
    handle(k_WORK, 2000);  // 20% alone
    advance(7);
    // Taking the start as 0, the works cover 0 to 2 and 9 to 11. At 11 the window reaches back to
    // 1, so 1 + 2 s are busy: 30%, below the 35% limit.
    handle(k_WORK, 2000);  // the first ends 1 s past the cut: 1 + 2 of 10 s
    EXPECT_TRUE(messages(kivl_Severity::e_WARN).empty()) << "the whole first one would be 40%";
    handle(k_WORK, 2000);  // the first is out: 2 + 2 = 40%
    EXPECT_EQ(0, finish());
    // The test left d_appList null, so the firing is followed by the record that the names could
    // not be fetched.
    const std::vector<std::string> warn = messages(kivl_Severity::e_WARN);
    ASSERT_EQ(2u, warn.size());
    EXPECT_EQ("Message pump load alarm fired: 40 >= 35% for 10 seconds", warn[0]);
    EXPECT_EQ("Could not fetch application names  running in this process: Timed out waiting on "
              "lock for 1.00 s",
              warn[1]);
}

TEST(MainEventLoopV8, IdleTimeGoesToTheIsolateCurrentAtConstruction)
{
    kivl_TestObserver  observer;
    kivl_LoggerManager manager(&observer, traceConfiguration());
    // Must come before the loop is constructed, since the loop takes the isolate that is current
    // at that moment. No notifier is set here, so idle time goes to V8 itself.
    zu3u::V8TestUtil::initialize();  // the shared isolate, entered here
    s_now = 1000 * k_SECOND;
    {
        Loop loop(nullptr, nullptr, "vusapp.t", Loop::AppListCallback());
        loop.setClock(&fakeClock);
        HWND sink = makeSink();
        // Turn 1 starts the idle period; the work moves the clock past it;
        // turn 2 gives the idle time; the quit comes after.
        PostMessageW(sink, k_WORK, 61000, 0);
        // Windows delivers a posted quit after the other posted messages are gone, so k_WORK is
        // handled first and moves the clock by 61 s, past the idle period.
        PostQuitMessage(5);
        EXPECT_EQ(5, loop.run());
        DestroyWindow(sink);
    }
    std::vector<std::string> trace;
    for (const auto &p : observer.publications()) {
        if (p.severity == kivl_Severity::e_TRACE) {
            trace.push_back(p.message);
        }
    }
    ASSERT_GE(trace.size(), 3u);
    EXPECT_EQ("Start V8 idle notification: 1.016 m since the last attempt", trace[0]);
    // Compared by prefix, as how V8 spends the time and how many calls it wants are not fixed; the
    // count below is merely bounded.
    EXPECT_EQ(0u, trace[1].find("* V8 Idle notification: "));
    EXPECT_EQ(0u, trace.back().find("Stopping V8 idle notification ")) << trace.back();
    EXPECT_LE(trace.size(), 1u + 2u * Loop::k_MAX_IDLE_NOTIFICATIONS);
}

}  // namespace
}  // close namespace vusapp_maineventloop_test
