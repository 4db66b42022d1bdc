/*
 * Drives the GC and stack-frame hooks by hand and checks what they leave behind: log records, the
 * heap snapshot, the watermark, the saved script stack and the report texts. The fixture replaces
 * the process-wide inputs with fakes, namely a queue of heap figures, a fixed clock and recording
 * functions for the performance tools, and catches log records in an observer. A test queues
 * figures, fires the hook's four parts in order through `collect`, then reads the newest matching
 * record or the state accessors. Because the state under test and the fakes are static, the
 * fixture resets them around each test. Durations and machine figures are real, so the tests mask
 * them, compare them with a bound or check just their labels.
 */
#include <vusapp_performanceutil.h>

#include <vibu_perftools.h>

#include <zu3u_v8testenvironment.h>
#include <zu3u_v8testutil.h>

#include <zukt_scripterror.h>
#include <zukt_stackframe.h>

#include <kemt_currenttime.h>
#include <kemt_datetime.h>
#include <kemt_epochutil.h>
#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>
#include <kyrs_stopwatch.h>
#include <kyrs_timeinterval.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

typedef vusapp::PerformanceUtil Util;
typedef Util::HeapStatistics    Heap;

const std::uint64_t MiB = 1024 * 1024;

// ---- Fakes: the heap figures each collection step reads, the fixed clock
// and the performance tools' entry points.

std::deque<Heap> s_heaps;
// False makes the fake source report that no engine is there, which is the path that leaves the
// snapshot without data.
bool             s_haveIsolate = true;

// Hands out the queued figures in order, one entry per call. With an empty queue it still returns
// true and leaves `*result` as the caller passed it, so a test that cares about the figures must
// queue one entry for each expected read.
bool fakeHeapSource(Heap *result)
{
    if (!s_haveIsolate) {
        return false;
    }
    if (!s_heaps.empty()) {
        *result = s_heaps.front();
        s_heaps.pop_front();
    }
    return true;
}

// Only the used size varies; the other four figures are fixed and all different, so a mix-up
// between fields shows in the reports and in the recorded heap updates.
Heap heapUsing(std::uint64_t used)
{
    Heap heap;
    heap.totalHeapSize = 400 * MiB;
    heap.totalHeapSizeExecutable = 2 * MiB;
    heap.totalPhysicalSize = 300 * MiB;
    heap.usedHeapSize = used;
    heap.heapSizeLimit = 4096 * MiB;
    return heap;
}

// A constant clock lets the tests compare the collection timestamp exactly, down to the
// milliseconds: 89,000,000 ns is the .089 in the expected report.
kyrs::TimeInterval fixedNow()
{
    // 2026-03-04 05:06:07.089 UTC
    return kyrs::TimeInterval(1772600767, 89000000);
}

std::vector<int>                s_states;
std::vector<std::vector<std::uint64_t>> s_heapUpdates;
void recordState(int state) { s_states.push_back(state); }
// The arguments arrive as used, total, limit, executable, physical, which is not the field order
// of `HeapStatistics`. They are stored as they arrive, so the expected vectors must follow this
// order.
void recordHeap(std::size_t used, std::size_t total, std::size_t limit, std::size_t executable,
                std::size_t physical)
{
    s_heapUpdates.push_back({used, total, limit, executable, physical});
}

// Lets records down to TRACE through to the observer. Quiet collections log at TRACE, and with a
// stricter level `last` would not find them.
kivl_LoggerManagerConfiguration traceConfiguration()
{
    kivl_LoggerManagerConfiguration configuration;
    configuration.setDefaultThresholdLevels(0, kivl_Severity::e_TRACE, 0, 0);
    return configuration;
}

class PerformanceUtilTest : public ::testing::Test {
  protected:
    PerformanceUtilTest()
    : d_manager(&d_observer, traceConfiguration())
    {
        // The snapshot, watermark, trigger kind and saved stack are process-wide and outlive a
        // test, so each test starts by clearing what an earlier one may have left.
        Util::resetForTesting();
        Util::setHeapStatisticsSource(&fakeHeapSource);
        kemt::CurrentTime::setCurrentTimeCallback(&fixedNow);
        s_heaps.clear();
        s_haveIsolate = true;
        s_states.clear();
        s_heapUpdates.clear();
    }

    // Takes the fakes out again, including the recording functions that a test may have put into
    // the performance tools, so that code run later in this process does not call them.
    ~PerformanceUtilTest() override
    {
        Util::setHeapStatisticsSource(nullptr);
        kemt::CurrentTime::setCurrentTimeCallback(nullptr);
        vibu::PerfTools::clear();
        Util::resetForTesting();
    }

    // One collection: parts 1 to 4, the heap used `before` and `after`,
    // with `pause` between parts 1 and 2 and between 3 and 4.
    void collect(std::uint64_t before, std::uint64_t after,
                 zu3i::Engine::GCHookType type = zu3i::Engine::e_SCAVENGE,
                 std::chrono::milliseconds pause = std::chrono::milliseconds(0))
    {
        // Both figures are queued before the first part runs, since the hook reads the source
        // twice per collection: the first read gets `before`, the second `after`. An entry left
        // unread would shift the figures of the next collection.
        s_heaps.push_back(heapUsing(before));
        s_heaps.push_back(heapUsing(after));
        // The same stopwatch goes to all four calls because the durations span several of them.
        // The two middle parts follow each other without a pause, so the whole cycle lasts at
        // least twice `pause`.
        Util::onGcEvent(&d_stopwatch, type, zu3i::Engine::e_PROLOGUE_BEGINS);
        std::this_thread::sleep_for(pause);
        Util::onGcEvent(&d_stopwatch, type, zu3i::Engine::e_PROLOGUE_ENDS);
        Util::onGcEvent(&d_stopwatch, type, zu3i::Engine::e_EPILOGUE_BEGINS);
        std::this_thread::sleep_for(pause);
        Util::onGcEvent(&d_stopwatch, type, zu3i::Engine::e_EPILOGUE_ENDS);
    }

    // The last record whose message starts with `prefix`.
    kivl_TestObserver::Publication last(const std::string &prefix) const
    {
        // The search runs backwards over a local copy of the records, so after several collections
        // the newest match wins. `rfind(prefix, 0) == 0` tests for a match at position 0 only.
        const auto all = d_observer.publications();
        for (auto it = all.rbegin(); it != all.rend(); ++it) {
            if (it->message.rfind(prefix, 0) == 0) {
                return *it;
            }
        }
        // A missing record fails the test without stopping it; the caller goes on with a default
        // record.
        ADD_FAILURE() << "no record starting with " << prefix;
        return kivl_TestObserver::Publication();
    }

    // The order of these members matters: the manager is given the observer's address, so the
    // observer must be built before it and destroyed after it.
    kivl_TestObserver  d_observer;
    kivl_LoggerManager d_manager;
    kyrs::Stopwatch    d_stopwatch;
};

// The text after " took <time>" of a cycle record.
std::string afterTook(const std::string &message)
{
    // Replaces the measured time by `<t>` and keeps the rest, so "GC cycle (x) took 1.2 ms,
    // freeing 0 B" becomes "GC cycle (x) took <t>, freeing 0 B". The 7 added below is the length
    // of ") took ".
    const std::size_t took = message.find(") took ");
    const std::size_t comma = message.find(", freeing ");
    // A message of another shape comes back unchanged, so the failed comparison shows it in full.
    if (took == std::string::npos || comma == std::string::npos) {
        return message;
    }
    return message.substr(0, took + 7) + "<t>" + message.substr(comma);
}

TEST_F(PerformanceUtilTest, TriggerKindsAndTheirNames)
{
    EXPECT_EQ(0, Util::gcTriggerKind());
    const struct {
        int         kind;
        const char *name;
    } cases[] = {{0, "V8Engine"}, {1, "MessagePumpIdle"}, {2, "JSIdle"},
                 {3, "ForceGC"},  {4, "Unknown"},         {-1, "Unknown"}};
    // The values 4 and -1 have no name of their own, yet they are stored and read back as given:
    // the setter neither clamps nor rejects them.
    for (const auto &c : cases) {
        EXPECT_STREQ(c.name, Util::gcTriggerName(c.kind));
        Util::setGCTriggerKind(c.kind);
        EXPECT_EQ(c.kind, Util::gcTriggerKind());
    }
}

TEST_F(PerformanceUtilTest, CollectionRecordsFollowTheWatermarkRule)
{
    vibu::PerfTools::SetCurrentState = &recordState;
    vibu::PerfTools::UpdateHeapStatistics = &recordHeap;

    collect(60 * MiB, 55 * MiB);
    // One state per hook call, in the order of the four parts.
    EXPECT_EQ(std::vector<int>({4, 5, 6, 7}), s_states);
    ASSERT_EQ(2u, s_heapUpdates.size());
    EXPECT_EQ(std::vector<std::uint64_t>({60 * MiB, 400 * MiB, 4096 * MiB, 2 * MiB, 300 * MiB}),
              s_heapUpdates[0]);
    EXPECT_EQ(55 * MiB, s_heapUpdates[1][0]);
    auto scan = last("GC native scan");
    EXPECT_EQ(kivl_Severity::e_TRACE, scan.severity);
    EXPECT_EQ(0u, scan.message.find("GC native scan (scavenge) took "));

    // The rows form a chain: each starts from the watermark the row before it left, so they can't
    // be reordered or dropped singly. In the fourth row, 300 MiB is above the old mark plus 50
    // MiB, and the 5 MiB left at the end is more than 100 MiB below it, so the mark ends at 5 MiB.
    // A null text means that only severity and watermark are checked.
    const struct {
        std::uint64_t before, after;
        int           severity;
        std::uint64_t watermark;
        const char   *text;
    } cycles[] = {
        // Above 0 + 50 MiB: raises the watermark.
        {60 * MiB, 55 * MiB, kivl_Severity::e_INFO, 60 * MiB,
         "GC cycle (scavenge triggered by V8Engine) took <t>, freeing 5.0 MB of V8 heap memory "
         "[before: 60.0 MB, after: 55.0 MB]"},
        // Not above 60 + 50 MiB, not 100 MiB below: TRACE.
        {110 * MiB, 100 * MiB, kivl_Severity::e_TRACE, 60 * MiB, nullptr},
        {110 * MiB + 1, 100 * MiB, kivl_Severity::e_INFO, 110 * MiB + 1, nullptr},
        // Ends more than 100 MiB below the watermark: lowers it.
        {300 * MiB, 5 * MiB, kivl_Severity::e_INFO, 5 * MiB, nullptr},
        // Frees nothing (the heap grew): 0 B, never negative.
        {5 * MiB, 6 * MiB, kivl_Severity::e_TRACE, 5 * MiB,
         "GC cycle (scavenge triggered by V8Engine) took <t>, freeing 0 B of V8 heap memory "
         "[before: 5.0 MB, after: 6.0 MB]"},
    };
    // The collection above already raised the watermark to 60 MiB. Without this reset the first
    // row, also at 60 MiB, would not exceed 60 + 50 MiB and would log at TRACE.
    Util::resetForTesting();
    for (const auto &c : cycles) {
        SCOPED_TRACE(c.before);
        collect(c.before, c.after);
        const auto record = last("GC cycle");
        EXPECT_EQ(c.severity, record.severity);
        EXPECT_EQ(c.watermark, Util::reportedHeapWatermark());
        if (c.text) {
            EXPECT_EQ(c.text, afterTook(record.message));
        }
    }

    // Changes the trigger kind and the collection type together, to show that both names in the
    // record follow the current values.
    Util::setGCTriggerKind(1);
    collect(5 * MiB, 4 * MiB, zu3i::Engine::e_MARK_SWEEP);
    EXPECT_EQ(0u, last("GC cycle").message.find(
                      "GC cycle (mark/sweep/compact triggered by MessagePumpIdle) took "));
    EXPECT_EQ(0u, last("GC native scan").message.find("GC native scan (mark/sweep/compact)"));
}

TEST_F(PerformanceUtilTest, SlowCollectionsLogAtWarn)
{
    // Real sleeps: a loaded machine may oversleep, so the first check holds
    // only when part 2 really came before the threshold, and the cycle's
    // figure is read as a number, at least the 300 ms slept.
    const auto started = std::chrono::steady_clock::now();
    collect(5 * MiB, 4 * MiB, zu3i::Engine::e_SCAVENGE, std::chrono::milliseconds(150));
    const auto elapsed = std::chrono::steady_clock::now() - started;
    const auto scan = last("GC native scan");
    const auto cycle = last("GC cycle");
    if (elapsed < std::chrono::milliseconds(240)) {
        EXPECT_EQ(kivl_Severity::e_TRACE, scan.severity) << "150 ms to part 2";
    }
    // The heap figures, 5 and 4 MiB, stay far below the 50 MiB step, so the severity here comes
    // from the duration alone.
    EXPECT_EQ(kivl_Severity::e_WARN, cycle.severity) << "300 ms to part 4: " << cycle.message;
    const std::size_t took = cycle.message.find(") took ");
    ASSERT_NE(std::string::npos, took) << cycle.message;
    // `atof` stops at the blank after the number and so ignores the unit; the next check makes
    // sure that the unit is ms.
    EXPECT_GE(std::atof(cycle.message.c_str() + took + 7), 300.0) << cycle.message;
    EXPECT_NE(std::string::npos, cycle.message.find(" ms, freeing ")) << cycle.message;

    // Here the pause before part 2 is itself long enough to raise the scan record to WARN.
    collect(5 * MiB, 4 * MiB, zu3i::Engine::e_SCAVENGE, std::chrono::milliseconds(260));
    EXPECT_EQ(kivl_Severity::e_WARN, last("GC native scan").severity);
}

TEST_F(PerformanceUtilTest, ReportsWithoutDataSayNoDataCollected)
{
    s_haveIsolate = false;
    Util::collectV8HeapStatistics();
    // The clock is fixed at a date in 2026, so a default timestamp proves that the failed read
    // stamped nothing.
    EXPECT_TRUE(Util::collectionTimestamp() == kemt::Datetime());

    std::ostringstream report;
    Util::formatV8Statistics(report);
    // Only the start is compared, because the system figures that follow differ between machines.
    EXPECT_EQ(0u, report.str().find("V8 Performance: no data collected\nSystem Performance:\n"))
        << report.str();

    char buffer[256];
    const int length = Util::printV8Performance(buffer, sizeof buffer);
    EXPECT_EQ("V8 Performance: no data collected\nLatest ZU3 call stack:\n"
              "(JS stack frame logging not enabled)\n",
              std::string(buffer));
    EXPECT_EQ(static_cast<int>(std::strlen(buffer)), length);

    // The default source on a thread where no isolate is current.
    Util::setHeapStatisticsSource(nullptr);
    // V8 keeps the current isolate per thread, so a new thread has none, even if another test has
    // entered one on this thread. Joining first means the values are read after the thread has
    // finished with them.
    std::thread([] { Util::collectV8HeapStatistics(); }).join();
    EXPECT_TRUE(Util::collectionTimestamp() == kemt::Datetime());
}

TEST_F(PerformanceUtilTest, TheCurrentIsolatesFiguresAreCollected)
{
    zu3u::V8TestUtil::initialize();  // the shared isolate, entered here
    Util::setHeapStatisticsSource(nullptr);
    Util::collectV8HeapStatistics();
    // Equality holds because the fixture's clock stands still between the collection and this
    // line.
    EXPECT_TRUE(Util::collectionTimestamp() == kemt::CurrentTime::utc());
    const Heap heap = Util::heapStatistics();
    // Real heap figures vary from run to run, so only their relations are checked.
    EXPECT_GT(heap.usedHeapSize, 0u);
    EXPECT_GE(heap.totalHeapSize, heap.usedHeapSize);
    EXPECT_GT(heap.heapSizeLimit, heap.totalHeapSize);
    EXPECT_GT(heap.totalPhysicalSize, 0u);
}

TEST_F(PerformanceUtilTest, ReportsWithDataPrintTheSnapshot)
{
    Heap heap = heapUsing(123456789);
    s_heaps.push_back(heap);
    Util::collectV8HeapStatistics();
    EXPECT_EQ(123456789u, Util::heapStatistics().usedHeapSize);

    std::ostringstream report;
    Util::formatV8Statistics(report);
    // The stream report scales the figures: 123456789 / 1048576 is 117.7376 and appears as
    // 117.737, with the third decimal cut rather than rounded, while 4096 MB moves up to 4.000 GB.
    // The blanks before some line ends are part of the text; the buffer variant further down has
    // none and prints plain byte counts.
    const std::string expectedV8 = "V8 Performance: \n"
                                   "  Collection Timestamp:       2026/03/04 05:06:07.089 \n"
                                   "  Total heap size:            400.000 MB\n"
                                   "  Total executable heap size: 2.000 MB\n"
                                   "  Total physical size:        300.000 MB\n"
                                   "  Used heap size:             117.737 MB\n"
                                   "  Heap size limit:            4.000 GB\n"
                                   "System Performance:\n";
    EXPECT_EQ(expectedV8, report.str().substr(0, expectedV8.size()));
    const std::string pageLine =
        "  Page Size in Bytes:                   " + std::to_string(sysconf(_SC_PAGESIZE)) + "\n";
    // The leading line break ties each label to the start of a line. The values are left open
    // except for the two pool lines, which are expected to read 0 B.
    for (const std::string &label :
         {std::string("\n  Commit Bytes (Free/Total/Limit/Peak): "),
          std::string("\n  Physical Bytes (Total/Available):     "),
          std::string("\n  System Cache Bytes:                   "),
          std::string("\n  Kernel Bytes (Total/Paged/Non-paged): "), pageLine,
          std::string("\nProcess Performance:\n  Working Set Size Bytes (Total / Peak):     "),
          std::string("\n  Pagefile Usage Bytes (Total / Peak):       "),
          std::string("\n  Paged Pool Usage Bytes (Total / Peak):     0 B / 0 B\n"),
          std::string("\n  Non-paged Pool Usage Bytes (Total / Peak): 0 B / 0 B\n"),
          std::string("\n  Page Faults:                               ")}) {
        EXPECT_NE(std::string::npos, report.str().find(label)) << label << "\n" << report.str();
    }

    const std::string expected = "V8 Performance:\n"
                                 "  Collection Timestamp:       2026/03/04 05:06:07.089\n"
                                 "  Total heap size:            419430400\n"
                                 "  Total executable heap size: 2097152\n"
                                 "  Total physical size:        314572800\n"
                                 "  Used heap size:             123456789\n"
                                 "  Heap size limit:            4294967296\n"
                                 "Latest ZU3 call stack:\n"
                                 "(JS stack frame logging not enabled)\n";
    // Every capacity keeps inside the buffer and writes a prefix.
    for (int capacity : {1, 2, 17, 64, static_cast<int>(expected.size()),
                         static_cast<int>(expected.size()) + 1, 1000}) {
        SCOPED_TRACE(capacity);
        // The 16 extra characters are a guard zone: any write beyond `capacity` replaces a '#'
        // there.
        std::vector<char> buffer(capacity + 16, '#');
        const int length = Util::printV8Performance(buffer.data(), capacity);
        // One place goes to the NUL. Capacity 1 therefore yields an empty string, a capacity equal
        // to the text's length loses the last character, and one more than that holds the whole
        // text.
        const int fits = std::min<int>(capacity - 1, expected.size());
        EXPECT_EQ(fits, length);
        EXPECT_EQ(expected.substr(0, fits), std::string(buffer.data()));
        for (int i = capacity; i < capacity + 16; ++i) {
            ASSERT_EQ('#', buffer[i]) << "written past the capacity at " << i;
        }
    }
    // With capacity 0 there is no room even for the NUL, so the buffer must stay as it was.
    char untouched = '#';
    EXPECT_EQ(0, Util::printV8Performance(&untouched, 0));
    EXPECT_EQ('#', untouched);
}

TEST_F(PerformanceUtilTest, SystemBufferIsBoundedAndLabelled)
{
    char full[512];
    const int length = Util::printSystemPerformance(full, sizeof full);
    const std::string text(full);
    EXPECT_EQ(static_cast<int>(text.size()), length);
    EXPECT_EQ(0u, text.find("VM Commit Bytes (Free/Total/Limit/Peak):  ")) << text;
    EXPECT_NE(std::string::npos, text.find("\nPhysical Bytes (Total/Available):         "));
    EXPECT_EQ('\n', text.back());
    // The first label is 42 characters long and at most 39 are compared here, so no live figure
    // takes part and the two calls may see different memory values.
    for (int capacity : {1, 5, 40}) {
        std::vector<char> buffer(capacity + 8, '#');
        const int n = Util::printSystemPerformance(buffer.data(), capacity);
        EXPECT_EQ(capacity - 1, n);
        EXPECT_EQ(text.substr(0, capacity - 1), std::string(buffer.data()));
        EXPECT_EQ(std::string(8, '#'), std::string(buffer.data() + capacity, 8));
    }
}

// Counts each frame as 30 characters, which is less than its printed line, so the text is sure to
// reach `atLeast`: 2000 gives 67 frames, 100 gives 4.
std::vector<zukt::StackFrame> framesOfLength(int atLeast)
{
    std::vector<zukt::StackFrame> frames;
    int total = 0;
    for (int i = 0; total < atLeast; ++i) {
        zukt::StackFrame frame;
        frame.setFunctionName("function" + std::to_string(i));
        frame.setScriptName("script.js");
        frame.setLine(i + 1);
        frame.setColumn(7);
        frames.push_back(frame);
        total += 30;  // a frame line is at least 30 characters
    }
    return frames;
}

// Builds the expected text with `ScriptError::print`, so the saved stack is held to the same frame
// format as a printed script error.
std::string printed(const std::vector<zukt::StackFrame> &frames)
{
    zukt::ScriptError error;
    for (const auto &frame : frames) {
        error.stack().push_back(frame);
    }
    std::ostringstream stream;
    error.print(stream);
    return stream.str();
}

TEST_F(PerformanceUtilTest, LatestStackIsCutAndLeavesNoStaleTail)
{
    const auto longFrames = framesOfLength(2000);
    const std::string longText = printed(longFrames);
    ASSERT_GT(longText.size(), 2000u);
    Util::recordScriptStack(longFrames.data(), static_cast<int>(longFrames.size()));
    // The cut falls at a character count, not at a line end, so the last frame may be incomplete.
    EXPECT_EQ(longText.substr(0, 1023), std::string(Util::latestScriptStack()));

    const auto shortFrames = framesOfLength(100);
    const std::string shortText = printed(shortFrames);
    ASSERT_LT(shortText.size(), 200u);
    // Checks one line literally, so the comparisons do not rest on `printed` alone.
    EXPECT_EQ("    at function0 (script.js:1:7)\n", shortText.substr(0, 33));
    // The long stack was saved just before. If the shorter text were not properly ended, the rest
    // of the long one would follow it.
    Util::recordScriptStack(shortFrames.data(), static_cast<int>(shortFrames.size()));
    EXPECT_EQ(shortText, std::string(Util::latestScriptStack()));

    // No frames is valid input and empties the saved stack instead of keeping the previous one.
    Util::recordScriptStack(nullptr, 0);
    EXPECT_EQ("", std::string(Util::latestScriptStack()));

    // Large enough for the heading and all 1,023 saved characters, so the only cut seen here is
    // the one made when the stack was saved.
    char buffer[2048];
    Util::recordScriptStack(longFrames.data(), static_cast<int>(longFrames.size()));
    Util::printV8Performance(buffer, sizeof buffer);
    EXPECT_EQ("V8 Performance: no data collected\nLatest ZU3 call stack:\n" +
                  longText.substr(0, 1023),
              std::string(buffer));
}

}  // namespace
