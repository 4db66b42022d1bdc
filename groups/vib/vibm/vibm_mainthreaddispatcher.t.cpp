/*
 * Drives vibm::MainThreadDispatcher with the test's own thread as the script thread: tests
 * dispatch events, then serve the thread's message queue by hand through pump or pumpOne and look
 * at what ran, in which order and how many wake-ups it took. The fixture routes log records to an
 * observer, whose texts are compared with patterns by matchesWhole. The message queue outlives a
 * single test, so the fixture empties it at the end. Failures of window creation and posting are
 * provoked to check that drain still runs the events.
 */
#include <vibm_mainthreaddispatcher.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>
#include <kyrma_testallocator.h>

#include <winuser_message.h>
#include <winuser_window.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <regex.h>

namespace {

typedef vibm::MainThreadDispatcher       Dispatcher;
typedef vibm::MainThreadDispatcherConfig Config;

const std::string k_PREFIX = "vibm::MainThreadDispatcher-";

// Whether `pattern`, a POSIX extended regular expression, matches the whole
// of `text`; on a match `groups` (when given) receives the texts of the
// pattern's groups in order.  The C library's matcher rather than
// std::regex: instantiating that template engine cost seconds of every
// compile of this file.
bool matchesWhole(const std::string        &text,
                  const std::string        &pattern,
                  std::vector<std::string> *groups = nullptr)
{
    regex_t   compiled;
    // The added group keeps both anchors tied to the whole pattern even if it has alternatives at
    // its top level. It also becomes group 1, which is why the caller's own groups start at 2.
    const int rc = ::regcomp(&compiled, ("^(" + pattern + ")$").c_str(), REG_EXTENDED);
    EXPECT_EQ(0, rc) << "not a valid pattern: " << pattern;
    if (0 != rc) {
        return false;
    }
    // Entry 0 is the whole match and entry 1 the wrapping group, so ten entries leave room for
    // eight groups of the caller's.
    regmatch_t  match[10];
    const bool  matched = 0 == ::regexec(&compiled, text.c_str(), 10, match, 0);
    // Read before regfree releases the compiled pattern. A pattern with three groups gives 4 here,
    // and the loop below copies entries 2, 3 and 4.
    std::size_t numGroups = compiled.re_nsub;   // the wrapping group included
    ::regfree(&compiled);
    EXPECT_GT(10u, numGroups) << "too many groups: " << pattern;
    if (matched && groups) {
        groups->clear();
        for (std::size_t i = 2; i <= numGroups && i < 10; ++i) {
            // A group that took no part in the match has offset -1; it yields an empty string so
            // that later groups keep their positions.
            groups->push_back(match[i].rm_so < 0
                                  ? std::string()
                                  : text.substr(match[i].rm_so, match[i].rm_eo - match[i].rm_so));
        }
    }
    return matched;
}

// Whether a posted message waits in the calling thread's queue.
bool messagePending()
{
    // The high word tells what is in the queue now. The low word tells only what arrived since the
    // last query, so it would miss a message that an earlier call had already seen.
    return 0 != (GetQueueStatus(QS_POSTMESSAGE) >> 16);
}

// Serves the calling thread's posted messages until none is left; returns
// how many were wake-ups of `dispatcher`.
int pump(const Dispatcher &dispatcher)
{
    int wakeUps = 0;
    while (messagePending()) {
        MSG msg;
        // GetMessageA blocks on an empty queue; the loop condition has just seen a posted message.
        EXPECT_GT(GetMessageA(&msg, nullptr, 0, 0), 0);
        if (msg.hwnd == dispatcher.window() && Dispatcher::k_WAKE_UP_MESSAGE == msg.message) {
            ++wakeUps;
        }
        // An event run by this call may post another wake-up; the loop then serves and counts that
        // one too.
        DispatchMessageA(&msg);
    }
    return wakeUps;
}

// Takes one message, which must be a wake-up of `dispatcher`, and
// dispatches it.
void pumpOne(const Dispatcher &dispatcher)
{
    // A failed ASSERT returns from this function only, so the calling test goes on after it.
    ASSERT_TRUE(messagePending());
    MSG msg;
    ASSERT_GT(GetMessageA(&msg, nullptr, 0, 0), 0);
    ASSERT_EQ(dispatcher.window(), msg.hwnd);
    // WM_USER is 1024, so the wake-up is 1025; the literal pins the value rather than repeating
    // the constant.
    ASSERT_EQ(1025u, msg.message);
    EXPECT_EQ(reinterpret_cast<WPARAM>(&dispatcher), msg.wParam);
    DispatchMessageA(&msg);
}

class MainThreadDispatcherTest : public ::testing::Test {
  protected:
    MainThreadDispatcherTest() : d_manager(&d_observer, passWarnings()) {}

    ~MainThreadDispatcherTest() override
    {
        // Nothing may be left for the next test on this thread.
        while (messagePending()) {
            // The messages are taken but not dispatched, so no event runs during the clean-up.
            MSG msg;
            GetMessageA(&msg, nullptr, 0, 0);
        }
    }

    // Lets WARN records reach the observer. The tests of failed windows and posts rely on ERROR
    // records arriving as well.
    static kivl_LoggerManagerConfiguration passWarnings()
    {
        kivl_LoggerManagerConfiguration configuration;
        configuration.setDefaultThresholdLevels(0, kivl_Severity::e_WARN, 0, 0);
        return configuration;
    }

    // Copies the matching records in the order they were published, so a test can check both their
    // number and their text.
    std::vector<kivl_TestObserver::Publication> records(int severity) const
    {
        std::vector<kivl_TestObserver::Publication> found;
        for (const auto &p : d_observer.publications()) {
            if (p.severity == severity) {
                found.push_back(p);
            }
        }
        return found;
    }

    // The manager is given the observer's address. Members are destroyed in reverse order, so the
    // observer has to be declared first to outlive it.
    kivl_TestObserver  d_observer;
    kivl_LoggerManager d_manager;
};

TEST_F(MainThreadDispatcherTest, NamesItsClassWithAFreshUuidAndTheConfiguredName)
{
    // The fixed 4 and the [89ab] digit are the version and variant marks of a random UUID. The
    // text has 32 hex digits and 4 hyphens, the 36 characters counted below.
    const std::string uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    Dispatcher       plain{Config()};
    Config           config;
    config.name = "printing";
    Dispatcher named(config);

    const std::string plainName(plain.className());
    const std::string namedName(named.className());
    ASSERT_EQ(k_PREFIX.size() + 36, plainName.size()) << plainName;
    EXPECT_EQ(k_PREFIX, plainName.substr(0, k_PREFIX.size()));
    EXPECT_TRUE(matchesWhole(plainName.substr(k_PREFIX.size()), uuid)) << plainName;
    // The extra 9 characters are "-printing": the hyphen and the eight letters of the name.
    ASSERT_EQ(k_PREFIX.size() + 36 + 9, namedName.size()) << namedName;
    EXPECT_EQ("-printing", namedName.substr(k_PREFIX.size() + 36));
    // Prefix and UUID are compared without the suffix, which would make the names differ even if
    // the UUIDs were the same.
    EXPECT_NE(plainName.substr(0, k_PREFIX.size() + 36),
              namedName.substr(0, k_PREFIX.size() + 36));

    ASSERT_NE(nullptr, plain.window());
    char buffer[128];
    ASSERT_GT(GetClassNameA(plain.window(), buffer, sizeof buffer), 0);
    EXPECT_EQ(plainName, buffer) << "the window is of the dispatcher's own class";
    EXPECT_FALSE(IsWindowVisible(plain.window()));
    EXPECT_EQ(0u, plain.queuedEventCount());
    EXPECT_EQ(0, plain.executedEventCount());
    EXPECT_TRUE(d_observer.publications().empty());
}

TEST_F(MainThreadDispatcherTest, HundredDispatchesFromAWorkerMakeOneMessageAndOneBatch)
{
    std::vector<std::int64_t> sequences;
    Config                    config;
    config.longQueueThreshold = 1;  // every event counts: the callback sees all
    config.delayCallback      = [&](std::int64_t sequence, double queueMs, double execMs) {
        sequences.push_back(sequence);
        EXPECT_GT(queueMs, 0.0);
        EXPECT_GE(execMs, 0.0);
    };
    Dispatcher dispatcher(config);

    // Only events touch this vector while they run, and they all run on the test's thread, so it
    // needs no lock although a worker creates the events.
    std::vector<int>      order;
    const std::thread::id scriptThread = std::this_thread::get_id();
    std::thread           worker([&] {
        for (int i = 0; i < 100; ++i) {
            // The index is captured by value because the worker's loop variable has moved on, and
            // is gone, by the time the event runs.
            dispatcher.dispatch([&, i] {
                EXPECT_EQ(scriptThread, std::this_thread::get_id());
                order.push_back(i);
            });
        }
    });
    // Joining first means all 100 events are queued before any message is served; the counts of
    // one wake-up and one batch depend on that.
    worker.join();
    EXPECT_EQ(100u, dispatcher.queuedEventCount());
    EXPECT_TRUE(order.empty()) << "nothing runs before the script thread serves its queue";

    EXPECT_EQ(1, pump(dispatcher)) << "one wake-up for the whole burst";
    ASSERT_EQ(100u, order.size());
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(i, order[i]) << "dispatch order";
        ASSERT_EQ(std::int64_t(i), sequences[i]) << "consecutive sequence numbers";
    }
    EXPECT_EQ(0u, dispatcher.queuedEventCount());
    EXPECT_EQ(100, dispatcher.executedEventCount());

    const auto warnings = records(kivl_Severity::e_WARN);
    ASSERT_EQ(1u, warnings.size()) << "one record for the batch";
    EXPECT_EQ("MainThreadDispatcher", warnings[0].category);
    // The class name can go into the pattern as it is: letters, digits, colons and hyphens have no
    // special meaning there. The number classes allow a minus sign because a very short time may
    // print with a negative exponent, such as 5e-05.
    const std::string text("Delayed event processing\\.  Dispatcher: " +
                           std::string(dispatcher.className()) +
                           ", Events: \\[0,99], NumEvents: 100, MaxQueueTimeMs: [0-9.e+-]+, "
                           "MaxExecTimeMs: [0-9.e+-]+, NumLongQueueEvents: 100, "
                           "NumSlowExecEvents: 0");
    EXPECT_TRUE(matchesWhole(warnings[0].message, text)) << warnings[0].message;
}

TEST_F(MainThreadDispatcherTest, ProducersKeepTheirOrderWhileTheScriptThreadRuns)
{
    const int                     k_PRODUCERS = 4;
    const int                     k_EACH      = 2000;
    Dispatcher                    dispatcher{Config()};
    // Each inner vector is filled by events on this thread, not by its producer, so neither it nor
    // the counter is locked.
    std::vector<std::vector<int>> seen(k_PRODUCERS);
    int                           ran = 0;
    std::vector<std::thread>      producers;
    for (int p = 0; p < k_PRODUCERS; ++p) {
        producers.emplace_back([&, p] {
            for (int i = 0; i < k_EACH; ++i) {
                dispatcher.dispatch([&, p, i] {
                    seen[p].push_back(i);
                    ++ran;
                });
            }
        });
    }
    // Producers are still dispatching while this loop serves messages, so batches of varying size
    // mix with new arrivals. Only the order within one producer is fixed; how the four interleave
    // is not checked.
    while (ran < k_PRODUCERS * k_EACH) {
        // Events are queued only while a wake-up is pending: this never
        // blocks for good.
        MSG msg;
        ASSERT_GT(GetMessageA(&msg, nullptr, 0, 0), 0);
        DispatchMessageA(&msg);
    }
    // The loop ends when all 8000 events have run, so the producers have nothing left to queue and
    // the joins do not wait on this thread.
    for (std::thread &t : producers) {
        t.join();
    }
    for (int p = 0; p < k_PRODUCERS; ++p) {
        ASSERT_EQ(std::size_t(k_EACH), seen[p].size());
        for (int i = 0; i < k_EACH; ++i) {
            ASSERT_EQ(i, seen[p][i]) << "producer " << p;
        }
    }
    // A wake-up is posted only while something is queued, and the batch that ran the last events
    // had already consumed its message.
    EXPECT_EQ(0, pump(dispatcher)) << "no wake-up left once everything ran";
}

TEST_F(MainThreadDispatcherTest, AnEventDispatchedByAnEventRunsInTheNextBatch)
{
    Dispatcher               dispatcher{Config()};
    std::vector<std::string> ran;
    dispatcher.dispatch([&] {
        ran.push_back("first");
        // The batch has already been swapped out of the queue, so this lands behind "third", which
        // was dispatched before the batch began. The posted flag was cleared at the start of the
        // batch, so this dispatch posts its own wake-up.
        dispatcher.dispatch([&] { ran.push_back("second"); });
        ran.push_back("first done");
    });
    dispatcher.dispatch([&] { ran.push_back("third"); });

    pumpOne(dispatcher);
    EXPECT_EQ((std::vector<std::string>{"first", "first done", "third"}), ran);
    EXPECT_EQ(1u, dispatcher.queuedEventCount());
    ASSERT_TRUE(messagePending()) << "the dispatch inside the batch posted a new wake-up";
    pumpOne(dispatcher);
    EXPECT_EQ((std::vector<std::string>{"first", "first done", "third", "second"}), ran);
    EXPECT_FALSE(messagePending()) << "one wake-up per batch, no more";
}

TEST_F(MainThreadDispatcherTest, AModalLoopInsideAnEventRunsNothingNested)
{
    Dispatcher               dispatcher{Config()};
    std::vector<std::string> ran;
    // Starts as true so that the false expected later can only come from the nested call.
    bool                     nestedAnswer = true;
    dispatcher.dispatch([&] {
        ran.push_back("outer");
        // The join inside a running event would never return if the dispatcher held its lock while
        // events run, since the other thread needs that lock to queue. After it, the wake-up is
        // certain to be in this thread's queue.
        std::thread([&] { dispatcher.dispatch([&] { ran.push_back("later"); }); }).join();
        // A modal loop: it receives the wake-up meant for "later".
        MSG msg;
        ASSERT_TRUE(messagePending());
        ASSERT_GT(GetMessageA(&msg, nullptr, 0, 0), 0);
        ASSERT_EQ(Dispatcher::k_WAKE_UP_MESSAGE, msg.message);
        // This consumes the wake-up and clears the posted flag, but runs nothing because a batch
        // is in progress.
        DispatchMessageA(&msg);
        ran.push_back("outer after its modal loop");
        // The direct call shows the return value that the window procedure discards. "later" is
        // still queued, so false here means refused, not empty.
        nestedAnswer = dispatcher.processEvents(true);
        EXPECT_FALSE(messagePending()) << "nothing re-posted while the batch runs";
    });
    dispatcher.dispatch([&] { ran.push_back("second of the batch"); });

    pumpOne(dispatcher);
    EXPECT_FALSE(nestedAnswer) << "a wake-up inside a running event runs nothing";
    EXPECT_EQ((std::vector<std::string>{"outer", "outer after its modal loop",
                                        "second of the batch"}),
              ran);
    // The nested loop used up the message for "later", so only the finish step of the batch can
    // have posted this one.
    ASSERT_TRUE(messagePending()) << "the finished batch posted for the waiting event";
    pumpOne(dispatcher);
    EXPECT_EQ("later", ran.back());
    EXPECT_EQ(0u, dispatcher.queuedEventCount());
}

TEST_F(MainThreadDispatcherTest, AThrowingEventLeavesTheRestOfItsBatchAheadOfNewerEvents)
{
    Dispatcher       dispatcher{Config()};
    std::vector<int> ran;
    dispatcher.dispatch([&] { ran.push_back(1); });
    dispatcher.dispatch([&] {
        // Dispatching before the throw leaves events in both places: 3 and 4 unrun in the batch, 5
        // in the queue. The finish step has to join them as 3, 4, 5.
        dispatcher.dispatch([&] { ran.push_back(5); });
        throw std::runtime_error("event failed");
    });
    dispatcher.dispatch([&] { ran.push_back(3); });
    dispatcher.dispatch([&] { ran.push_back(4); });

    MSG msg;
    // Taken by hand rather than through pumpOne because the exception is expected from
    // DispatchMessageA itself.
    ASSERT_GT(GetMessageA(&msg, nullptr, 0, 0), 0);
    EXPECT_THROW(DispatchMessageA(&msg), std::runtime_error) << "exceptions are not caught";
    EXPECT_EQ(std::vector<int>{1}, ran);
    EXPECT_EQ(3u, dispatcher.queuedEventCount());
    // The dispatch of 5 posted a wake-up during the batch, and the flag it set keeps the finish
    // step from adding a second. One message then serves all three events.
    EXPECT_EQ(1, pump(dispatcher)) << "the finish step re-posted once";
    EXPECT_EQ((std::vector<int>{1, 3, 4, 5}), ran);
    EXPECT_EQ(4, dispatcher.executedEventCount()) << "the throwing event is not counted";

    // An empty event throws the standard exception, with the same recovery.
    dispatcher.dispatch(mefp::EventDispatcher::Event());
    dispatcher.dispatch([&] { ran.push_back(6); });
    // The empty event is removed before it is tested, so it is lost with the exception and cannot
    // block the queue. The next call finds the event that appends 6.
    EXPECT_THROW(dispatcher.processEvents(false), std::bad_function_call);
    EXPECT_TRUE(dispatcher.processEvents(false));
    EXPECT_EQ(6, ran.back());
}

TEST_F(MainThreadDispatcherTest, ASlowEventIsReportedOnceForItsBatch)
{
    // 40 ms in nanoseconds, the unit of both thresholds; the callback's figures are in
    // milliseconds.
    const std::int64_t k_THRESHOLD = 40 * 1000000LL;
    struct Delay {
        std::int64_t sequence;
        double       queueMs;
        double       execMs;
    };
    std::vector<Delay> delays;
    Config             config;
    config.longQueueThreshold     = k_THRESHOLD;
    config.slowExecutionThreshold = k_THRESHOLD;
    config.delayCallback          = [&](std::int64_t sequence, double queueMs, double execMs) {
        delays.push_back(Delay{sequence, queueMs, execMs});
    };
    Dispatcher dispatcher(config);
    // Both events are queued before the batch starts, so the second waits through the whole 100 ms
    // sleep: the first exceeds the execution threshold, the second the queue threshold.
    dispatcher.dispatch([] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); });
    dispatcher.dispatch([] {});
    pumpOne(dispatcher);

    // The slow event, then the next one, whose wait includes the slow run.
    ASSERT_EQ(2u, delays.size());
    EXPECT_EQ(0, delays[0].sequence);
    EXPECT_GE(delays[0].execMs, 100.0);
    EXPECT_EQ(1, delays[1].sequence);
    EXPECT_GE(delays[1].queueMs, 100.0);

    const auto warnings = records(kivl_Severity::e_WARN);
    ASSERT_EQ(1u, warnings.size());
    // The long-queue count may be 2 because on a busy machine the first event, too, can wait more
    // than 40 ms before the batch starts. Both maxima are at least 100, so these number classes
    // need no minus sign.
    const std::string text("Delayed event processing\\.  Dispatcher: " +
                           std::string(dispatcher.className()) +
                           ", Events: \\[0,1], NumEvents: 2, MaxQueueTimeMs: ([0-9.e+]+), "
                           "MaxExecTimeMs: ([0-9.e+]+), NumLongQueueEvents: ([12]), "
                           "NumSlowExecEvents: 1");
    std::vector<std::string> match;
    ASSERT_TRUE(matchesWhole(warnings[0].message, text, &match)) << warnings[0].message;
    ASSERT_EQ(3u, match.size());
    EXPECT_GE(std::strtod(match[0].c_str(), nullptr), 100.0);
    EXPECT_GE(std::strtod(match[1].c_str(), nullptr), 100.0);
    // Six significant digits and a decimal point make seven characters, as in 100.123.
    EXPECT_LE(match[1].size(), 7u) << "the stream's default format: 6 digits";

    // A later quick batch is not reported.
    dispatcher.dispatch([] {});
    pumpOne(dispatcher);
    EXPECT_EQ(1u, records(kivl_Severity::e_WARN).size());
    EXPECT_EQ(2u, delays.size());
}

TEST_F(MainThreadDispatcherTest, ThresholdsOfZeroOrLessReportNothing)
{
    // Each pair gives a queue and an execution threshold. The 15 ms sleep would exceed all of
    // these values in a plain comparison, so silence shows that the check for a positive threshold
    // comes first.
    const struct {
        std::int64_t longQueue;
        std::int64_t slow;
    } cases[] = {{0, 0}, {-1, -1}, {0, -5000000}};
    for (const auto &c : cases) {
        int    calls = 0;
        Config config;
        config.longQueueThreshold     = c.longQueue;
        config.slowExecutionThreshold = c.slow;
        config.delayCallback          = [&](std::int64_t, double, double) { ++calls; };
        Dispatcher dispatcher(config);
        dispatcher.dispatch([] { std::this_thread::sleep_for(std::chrono::milliseconds(15)); });
        dispatcher.dispatch([] {});
        pumpOne(dispatcher);
        EXPECT_EQ(0, calls) << c.longQueue << "/" << c.slow;
        EXPECT_EQ(2, dispatcher.executedEventCount());
    }
    EXPECT_TRUE(records(kivl_Severity::e_WARN).empty());
}

TEST_F(MainThreadDispatcherTest, DrainRunsEverythingWithoutAMessage)
{
    Dispatcher dispatcher{Config()};
    dispatcher.drain();  // empty: returns at once
    EXPECT_FALSE(dispatcher.processEvents(false));

    std::vector<int> ran;
    dispatcher.dispatch([&] {
        ran.push_back(1);
        dispatcher.dispatch([&] { ran.push_back(2); });
    });
    // The first dispatch posted a wake-up and set the flag. Draining does not clear the flag, so
    // the inner dispatch posts nothing and a single message is left over for both events.
    dispatcher.drain();
    EXPECT_EQ((std::vector<int>{1, 2}), ran) << "batches until nothing is queued";
    EXPECT_EQ(0u, dispatcher.queuedEventCount());

    // The wake-up posted for them still arrives and finds nothing.
    EXPECT_EQ(1, pump(dispatcher));
    EXPECT_EQ(2u, ran.size());
    // If the flag were still set, this dispatch would post no message and the event would stay
    // queued.
    dispatcher.dispatch([&] { ran.push_back(3); });
    EXPECT_EQ(1, pump(dispatcher)) << "the flag was cleared by that wake-up";
    EXPECT_EQ(3, ran.back());
}

TEST_F(MainThreadDispatcherTest, StrayWakeUpsAreLeftToTheDefaultProcedure)
{
    Dispatcher dispatcher{Config()};
    Dispatcher other{Config()};
    int        ran = 0;
    dispatcher.dispatch([&] { ++ran; });
    MSG msg;
    // The posted flag stays set while the message is held, since only its arrival at the window
    // procedure clears it.
    ASSERT_GT(GetMessageA(&msg, nullptr, 0, 0), 0);  // the real wake-up, held back

    // Wake-ups naming another dispatcher, or none, run nothing.
    ASSERT_TRUE(PostMessageA(dispatcher.window(), 1025, reinterpret_cast<WPARAM>(&other), 0));
    ASSERT_TRUE(PostMessageA(dispatcher.window(), 1025, 0, 0));
    // Both strays reach the right window with the right message number; they fail on wParam alone,
    // one holding the other dispatcher's address and one holding 0.
    pump(dispatcher);
    EXPECT_EQ(0, ran);
    // The event is still queued after the strays, and the genuine wake-up, delivered late, runs
    // it.
    EXPECT_EQ(0, DispatchMessageA(&msg));
    EXPECT_EQ(1, ran);
    EXPECT_EQ(0, SendMessageA(dispatcher.window(), WM_USER + 2, 0, 0));
}

TEST_F(MainThreadDispatcherTest, DestructionDropsQueuedEventsUnrun)
{
    // Declared outside the block so that it outlives the dispatcher, whose queue must return its
    // memory to it.
    kyrma::TestAllocator allocator;
    auto                 token = std::make_shared<int>(0);
    bool                 ran   = false;
    {
        Dispatcher dispatcher(Config(), &allocator);
        for (int i = 0; i < 50; ++i) {
            dispatcher.dispatch([token, &ran] { ran = true; });
        }
        // One reference is held by the test and one by each of the 50 queued copies; the
        // temporaries passed to dispatch are already gone.
        EXPECT_EQ(51, token.use_count());
        EXPECT_GT(allocator.numBytesInUse(), 0) << "the queue lives on the given allocator";
        EXPECT_TRUE(messagePending());
    }
    EXPECT_FALSE(ran);
    // Back to the test's own reference: the queued functions were destroyed together with their
    // captures.
    EXPECT_EQ(1, token.use_count());
    EXPECT_EQ(0, allocator.numBlocksInUse());
    EXPECT_FALSE(messagePending()) << "the wake-up went with the window";
}

TEST_F(MainThreadDispatcherTest, AClassThatCannotBeRegisteredIsLoggedAndLeavesDrain)
{
    // Makes the next registration, the one in the constructor below, fail with the given code,
    // which is the 8 expected in the log text.
    winuser::failNextRegisterClass(ERROR_NOT_ENOUGH_MEMORY);
    Dispatcher dispatcher{Config()};
    EXPECT_EQ(nullptr, dispatcher.window());
    const auto errors = records(kivl_Severity::e_ERROR);
    ASSERT_EQ(1u, errors.size());
    EXPECT_EQ("MainThreadDispatcher", errors[0].category);
    EXPECT_EQ("Failed to RegisterClass: err = 8\n    Name: \"" +
                  std::string(dispatcher.className()) + "\"",
              errors[0].message);

    int ran = 0;
    dispatcher.dispatch([&] { ++ran; });
    dispatcher.dispatch([&] { ++ran; });
    EXPECT_FALSE(messagePending()) << "nothing posted to this thread's queue instead";
    // The count is still one, from construction: without a window a dispatch returns before it
    // tries to post, so it logs nothing.
    EXPECT_EQ(1u, records(kivl_Severity::e_ERROR).size());
    dispatcher.drain();
    EXPECT_EQ(2, ran);
}

TEST_F(MainThreadDispatcherTest, AWindowThatCannotBeCreatedIsLoggedWithTheAtom)
{
    std::string className;
    {
        // The class is registered before the window is made, so this failure leaves a real atom
        // for the record and a class for the destructor to remove. The inner block ends the
        // dispatcher's life before the name is tried again.
        winuser::failNextCreateWindow(ERROR_INVALID_PARAMETER);
        Dispatcher dispatcher{Config()};
        className = dispatcher.className();
        EXPECT_EQ(nullptr, dispatcher.window());
        const auto errors = records(kivl_Severity::e_ERROR);
        ASSERT_EQ(1u, errors.size());
        const std::string text("Failed to CreateWindow: err = 87\n    Name: \"" + className +
                               "\", Atom: ([0-9]+)");
        std::vector<std::string> match;
        ASSERT_TRUE(matchesWhole(errors[0].message, text, &match)) << errors[0].message;
        ASSERT_EQ(1u, match.size());
        EXPECT_NE(0, std::atoi(match[0].c_str()));
    }
    // The destructor unregistered the class.
    WNDCLASSA wc{};
    wc.lpfnWndProc   = &DefWindowProcA;
    wc.lpszClassName = className.c_str();
    // Registering a name that is still taken fails, so success here shows that the name was free.
    EXPECT_NE(0, RegisterClassA(&wc));
    EXPECT_TRUE(UnregisterClassA(className.c_str(), nullptr));
}

TEST_F(MainThreadDispatcherTest, AFailedPostIsLoggedAndTriedAgainByTheNextDispatch)
{
    // The window belonged to a thread that has ended, so it is gone.
    std::unique_ptr<Dispatcher> dispatcher;
    // Windows destroys a thread's windows when the thread ends, but the dispatcher keeps the old
    // handle. It is not null, so each dispatch really tries to post.
    std::thread([&] { dispatcher = std::make_unique<Dispatcher>(Config()); }).join();
    int ran = 0;
    dispatcher->dispatch([&] { ++ran; });
    dispatcher->dispatch([&] { ++ran; });

    const auto errors = records(kivl_Severity::e_ERROR);
    // A flag set despite the failure would silence the second dispatch and leave one record
    // instead of two.
    ASSERT_EQ(2u, errors.size()) << "the posted flag stayed clear";
    for (const auto &e : errors) {
        EXPECT_EQ("MainThreadDispatcher", e.category);
        EXPECT_EQ("PostMessage failed: lastError: 1400", e.message);
    }
    dispatcher->drain();
    EXPECT_EQ(2, ran);
    // Here DestroyWindow fails on the stale handle, so the destructor takes its other branch
    // before it unregisters the class.
    dispatcher.reset();
}

}  // close unnamed namespace
