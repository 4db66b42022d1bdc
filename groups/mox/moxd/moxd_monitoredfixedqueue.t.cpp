#include <moxd_monitoredfixedqueue.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <iterator>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace {

typedef moxd::MonitoredFixedQueueState State;

// A queue of ints whose reported states are recorded in order.
struct Recorded {
    explicit Recorded(int capacity)
    : queue(capacity)
    {
        queue.stateCallback = [this](State::Value s) {
            std::lock_guard<std::mutex> guard(mutex);
            reports.push_back(s);
        };
    }

    std::vector<int> take()
    {
        std::lock_guard<std::mutex> guard(mutex);
        std::vector<int> result;
        result.swap(reports);
        return result;
    }

    int pop()
    {
        int value = -1;
        EXPECT_EQ(0, queue.queue.tryPopFront(&value));
        queue.popped();
        return value;
    }

    moxd::MonitoredFixedQueue<int> queue;
    std::mutex                     mutex;
    std::vector<int>               reports;
};

TEST(MoxdMonitoredFixedQueue, RisesOnceAndFallsBackOnlyAtTheLowWatermark)
{
    Recorded r(8);
    r.queue.highWatermark = 3;
    EXPECT_EQ(State::LOW_WATERMARK, r.queue.state.load());

    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(0, r.queue.tryPushBack(i));
    }
    EXPECT_TRUE(r.take().empty());
    EXPECT_EQ(0, r.queue.tryPushBack(2));
    EXPECT_EQ(std::vector<int>{State::HIGH_WATERMARK}, r.take());
    EXPECT_EQ(0, r.queue.tryPushBack(3));
    EXPECT_EQ(0, r.queue.tryPushBack(4));
    EXPECT_TRUE(r.take().empty()) << "no second report while high";
    EXPECT_EQ(5, r.queue.size.load());

    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(i, r.pop());
        EXPECT_TRUE(r.take().empty()) << "still above the low watermark at " << i;
    }
    EXPECT_EQ(4, r.pop());
    EXPECT_EQ(std::vector<int>{State::LOW_WATERMARK}, r.take());
    EXPECT_EQ(State::LOW_WATERMARK, r.queue.state.load());

    // A second excursion is reported again, through a blocking push.
    r.queue.lowWatermark = 1;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(0, r.queue.queue.pushBack(i));
        r.queue.pushed();
    }
    EXPECT_EQ(std::vector<int>{State::HIGH_WATERMARK}, r.take());
    r.pop();
    EXPECT_TRUE(r.take().empty());
    r.pop();  // down to 1, the low watermark
    EXPECT_EQ(std::vector<int>{State::LOW_WATERMARK}, r.take());
    r.pop();
    EXPECT_TRUE(r.take().empty());
}

TEST(MoxdMonitoredFixedQueue, CriticalAndFullAreReportedOncePerExcursion)
{
    Recorded r(4);
    r.queue.highWatermark     = 2;
    r.queue.criticalWatermark = 3;

    const struct {
        int              value;
        int              result;
        std::vector<int> reports;
    } pushes[] = {
        {0, 0, {}},
        {1, 0, {State::HIGH_WATERMARK}},
        {2, 0, {State::CRITICAL}},
        {3, 0, {}},
        {4, -1, {State::FULL}},  // refused although already critical
        {5, -1, {}},             // full stays until the drain
    };
    for (const auto &p : pushes) {
        SCOPED_TRACE(p.value);
        EXPECT_EQ(p.result, r.queue.tryPushBack(p.value));
        EXPECT_EQ(p.reports, r.take());
    }
    EXPECT_EQ(4, r.queue.size.load());
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(i, r.pop());
    }
    EXPECT_EQ(std::vector<int>{State::LOW_WATERMARK}, r.take());

    // Straight from 0 to full, with watermarks never reached.
    Recorded plain(1);
    EXPECT_EQ(0, plain.queue.tryPushBack(1));
    EXPECT_EQ(-1, plain.queue.tryPushBack(2));
    EXPECT_EQ(std::vector<int>{State::FULL}, plain.take());
    plain.pop();
    EXPECT_EQ(std::vector<int>{State::LOW_WATERMARK}, plain.take());
}

// A monitor counts only the queue it is the base of.
static_assert(!std::is_default_constructible_v<moxd::MonitoredFixedQueueMonitor>);
static_assert(!std::is_destructible_v<moxd::MonitoredFixedQueueMonitor>);

TEST(MoxdMonitoredFixedQueue, RemoveAllEmptiesTheCountAndReportsTheFall)
{
    const struct {
        int  lowWatermark;
        int  pushed;
        bool wasHigh;
    } cases[] = {
        {0, 5, true},    // high, emptied to the low watermark
        {2, 5, true},    // high, emptied below it
        {0, 2, false},   // never high: nothing to report
        {0, 0, false},   // already empty
    };
    for (const auto &c : cases) {
        Recorded r(8);
        r.queue.highWatermark = 3;
        r.queue.lowWatermark  = c.lowWatermark;
        for (int i = 0; i < c.pushed; ++i) {
            ASSERT_EQ(0, r.queue.tryPushBack(i));
        }
        EXPECT_EQ(c.wasHigh ? std::vector<int>{State::HIGH_WATERMARK} : std::vector<int>{},
                  r.take());
        r.queue.removeAll();
        EXPECT_EQ(0, r.queue.size.load()) << c.pushed;
        EXPECT_EQ(0, r.queue.queue.length());
        EXPECT_EQ(c.wasHigh ? std::vector<int>{State::LOW_WATERMARK} : std::vector<int>{},
                  r.take())
            << c.pushed;
        EXPECT_EQ(State::LOW_WATERMARK, r.queue.state.load());

        // The queue counts on from there: a new excursion is reported again.
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(0, r.queue.tryPushBack(i));
        }
        EXPECT_EQ(std::vector<int>{State::HIGH_WATERMARK}, r.take());
        EXPECT_EQ(3, r.queue.size.load());
    }
}

TEST(MoxdMonitoredFixedQueue, ADisabledQueueRefusesSilently)
{
    Recorded r(1);
    r.queue.highWatermark = 1;
    r.queue.queue.disable();
    EXPECT_EQ(-1, r.queue.tryPushBack(1));
    EXPECT_TRUE(r.take().empty());
    EXPECT_EQ(State::LOW_WATERMARK, r.queue.state.load());
    EXPECT_EQ(0, r.queue.size.load());

    // Full and then disabled: still no FULL report.
    r.queue.queue.enable();
    EXPECT_EQ(0, r.queue.tryPushBack(1));
    EXPECT_EQ(std::vector<int>{State::HIGH_WATERMARK}, r.take());
    r.queue.queue.disable();
    EXPECT_EQ(-1, r.queue.tryPushBack(2));
    EXPECT_TRUE(r.take().empty());

    // Without a callback the states still move.
    moxd::MonitoredFixedQueue<int> quiet(1);
    EXPECT_EQ(0, quiet.tryPushBack(1));
    EXPECT_EQ(-1, quiet.tryPushBack(2));
    EXPECT_EQ(State::FULL, quiet.state.load());
}

TEST(MoxdMonitoredFixedQueue, ConcurrentTransitionsAreEachReportedOnce)
{
    Recorded r(64);
    r.queue.highWatermark = 16;
    r.queue.lowWatermark  = 4;

    const int                perProducer = 20000;
    const int                producers   = 3;
    std::atomic<int>         popped{0};
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
        threads.emplace_back([&] {
            for (int i = 0; i < perProducer;) {
                if (r.queue.tryPushBack(i) == 0) {
                    ++i;
                }
                else {
                    std::this_thread::yield();
                }
            }
        });
    }
    for (int c = 0; c < 2; ++c) {
        threads.emplace_back([&] {
            while (popped.load() < producers * perProducer) {
                int value;
                if (r.queue.queue.tryPopFront(&value) == 0) {
                    r.queue.popped();
                    ++popped;
                }
                else {
                    std::this_thread::yield();
                }
            }
        });
    }
    for (std::thread &t : threads) {
        t.join();
    }
    EXPECT_EQ(0, r.queue.size.load());

    // Callbacks run after the exchange, so their order may interleave; the
    // counts may not.  Each excursion from 0 has one report leaving 0 (HIGH
    // or FULL), at most one HIGH and one FULL, and ends in one return to 0.
    int count[4] = {0, 0, 0, 0};
    for (int s : r.take()) {
        ASSERT_GE(s, 0);
        ASSERT_LE(s, 3);
        ++count[s];
    }
    SCOPED_TRACE(::testing::Message() << count[0] << " lows, " << count[1] << " highs, "
                                      << count[3] << " fulls");
    EXPECT_GE(count[0], 1) << "16 of 64 is reached with this many pushes";
    EXPECT_EQ(0, count[State::CRITICAL]);
    EXPECT_LE(count[State::HIGH_WATERMARK], count[0]);
    EXPECT_LE(count[State::FULL], count[0]);
    EXPECT_LE(count[0], count[State::HIGH_WATERMARK] + count[State::FULL]);
    EXPECT_EQ(State::LOW_WATERMARK, r.queue.state.load());
}

TEST(MoxdMonitoredFixedQueue, TheStandardLoggerWritesTheFourTexts)
{
    kivl_TestObserver                observer;
    kivl_LoggerManagerConfiguration  config;
    config.setDefaultThresholdLevels(kivl_Severity::e_TRACE, kivl_Severity::e_TRACE, 0, 0);
    kivl_LoggerManager manager(&observer, config);

    const struct {
        State::Value value;
        int          severity;
        const char  *text;
    } rows[] = {
        {State::LOW_WATERMARK, kivl_Severity::e_INFO,
         "Router 0 with capacity 51200 reached its low-watermark of 0"},
        {State::HIGH_WATERMARK, kivl_Severity::e_WARN,
         "[WYB WARNING] Router 0 with capacity 51200 reached its high-watermark of 20480"},
        {State::CRITICAL, kivl_Severity::e_WARN,
         "[WYB WARNING] Router 0 with capacity 51200 reached a high-watermark"},
        {State::FULL, kivl_Severity::e_WARN,
         "[WYB WARNING] Router 0 is full with 51200 elements"},
    };

    // Bound the way an owner installs it.
    moxd::MonitoredFixedQueue<int> queue(4);
    const std::string              name = "Router 0";
    queue.stateCallback                 = [&name](State::Value s) {
        moxd::MonitoredFixedQueueUtil::logStateChange(name, "[WYB WARNING] ", 0, 20480,
                                                      51200, s);
    };
    for (const auto &row : rows) {
        queue.stateCallback(row.value);
    }

    std::vector<kivl_TestObserver::Publication> mine;
    for (const auto &p : observer.publications()) {
        if (p.category == "MOXD.MONITOREDFIXEDQUEUE") {
            mine.push_back(p);
        }
    }
    ASSERT_EQ(4u, mine.size());
    for (std::size_t i = 0; i < mine.size(); ++i) {
        EXPECT_EQ(rows[i].text, mine[i].message);
        EXPECT_EQ(rows[i].severity, mine[i].severity);
    }
}

TEST(MoxdMonitoredFixedQueue, TheCountKeepsALineApartFromTheQueueFields)
{
    // Pushers and poppers write the count on every operation and read the
    // queue's own fields on every operation: sharing a cache line would make
    // each side take it back twice.  Owners build queues in allocator blocks
    // aligned to 16 bytes only, so the count must lie a whole line before
    // the queue, which keeps them apart wherever the block starts.
    moxd::MonitoredFixedQueue<int> queue(4);
    const auto count  = reinterpret_cast<std::uintptr_t>(&queue.size);
    const auto fields = reinterpret_cast<std::uintptr_t>(&queue.queue);
    ASSERT_LT(count, fields);
    EXPECT_GE(fields - count, 64u);
    for (std::uintptr_t start = 0; start < 64; start += 16) {
        // Where the line boundaries would fall for a block starting `start`
        // bytes past a line.
        EXPECT_NE((count - reinterpret_cast<std::uintptr_t>(&queue) + start) / 64,
                  (fields - reinterpret_cast<std::uintptr_t>(&queue) + start) / 64)
            << "a block " << start << " bytes past a line";
    }
}

TEST(MoxdMonitoredFixedQueue, EachSideWritesItsTotalOnALineOfItsOwn)
{
    // The fields every operation reads, the producers' seen pops and own
    // ceiling, the drain's own count and seen pushes, and the queue: four
    // groups, no two on one line wherever a block aligned to 16 bytes
    // starts.
    moxd::MonitoredFixedQueue<int> queue(4);
    const auto base  = reinterpret_cast<std::uintptr_t>(&queue);
    const auto at    = [base](const void *p) { return reinterpret_cast<std::uintptr_t>(p) - base; };
    const struct {
        std::uintptr_t first, last;
    } groups[] = {
        {0, at(&queue.state) + sizeof queue.state - 1},
        {at(&queue.size.popsSeen), at(&queue.size.ownCeiling) + sizeof queue.size.ownCeiling - 1},
        {at(&queue.size.own), at(&queue.size.pushesSeen) + sizeof queue.size.pushesSeen - 1},
        {at(&queue.queue), at(&queue.queue)},
    };
    for (std::uintptr_t start = 0; start < 64; start += 16) {
        for (std::size_t i = 0; i < std::size(groups); ++i) {
            for (std::size_t j = i + 1; j < std::size(groups); ++j) {
                EXPECT_LT((groups[i].last + start) / 64, (groups[j].first + start) / 64)
                    << "groups " << i << " and " << j << ", a block " << start
                    << " bytes past a line";
            }
        }
    }
}

// The state machine over one count, as the queue's states are defined.
struct PlainMonitor {
    int criticalWatermark = INT_MAX;
    int highWatermark     = INT_MAX;
    int lowWatermark      = 0;
    int count = 0;
    int state = State::LOW_WATERMARK;
    std::vector<int> reports;

    void pushed()
    {
        ++count;
        if (count >= criticalWatermark && state < State::CRITICAL) {
            state = State::CRITICAL;
            reports.push_back(state);
        }
        else if (count >= highWatermark && state < State::HIGH_WATERMARK) {
            state = State::HIGH_WATERMARK;
            reports.push_back(state);
        }
    }
    void popped()
    {
        --count;
        if (state > 0 && count <= lowWatermark) {
            state = State::LOW_WATERMARK;
            reports.push_back(state);
        }
    }
    void refused()
    {
        if (state < State::FULL) {
            state = State::FULL;
            reports.push_back(state);
        }
    }
};

TEST(MoxdMonitoredFixedQueue, OneThreadSeesTheStatesOfAPlainCount)
{
    // Random pushes, blocking-style pushes, pops and a drain's own elements
    // (kept, handed out, or counted in and dropped) against the plain state
    // machine, with watermarks anywhere (also out of order or beyond the
    // capacity) and the queue's indexes starting anywhere, also about to
    // wrap.
    std::mt19937 random(20261231);
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        const int capacity = 1 + static_cast<int>(random() % 12);
        const auto pick    = [&] {
            const int v = static_cast<int>(random() % (capacity + 3)) - 1;
            return random() % 5 == 0 ? INT_MAX : v;
        };
        Recorded     r(capacity);
        PlainMonitor plain;
        plain.criticalWatermark = pick();
        plain.highWatermark     = pick();
        plain.lowWatermark      = pick();
        r.queue.criticalWatermark = plain.criticalWatermark;
        r.queue.highWatermark     = plain.highWatermark;
        r.queue.lowWatermark      = plain.lowWatermark;
        const unsigned int last     = r.queue.queue.indexManager().maxCombinedIndex();
        const unsigned int starts[] = {0u, 7u, last - 15u, last / 2u - 7u};
        r.queue.resetToPosition(starts[round % std::size(starts)]);

        int next = 0, front = 0, own = 0;
        for (int step = 0; step < 160; ++step) {
            const unsigned int what = random() % 10;
            if (what < 3) {
                const int rc = r.queue.tryPushBack(next);
                if (plain.count - own < capacity) {
                    ASSERT_EQ(0, rc);
                    ++next;
                    plain.pushed();
                }
                else {
                    ASSERT_EQ(-1, rc);
                    plain.refused();
                }
            }
            else if (what == 3 && plain.count - own < capacity) {
                ASSERT_EQ(0, r.queue.queue.pushBack(next++));
                r.queue.pushed();
                plain.pushed();
            }
            else if (what == 7) {
                // Placed as the pool's drain places its own: counted in,
                // then the length read.
                r.queue.addOwn();
                const int length = r.queue.queue.lengthWhenEnabled();
                if (random() % 4 == 0) {
                    r.queue.dropOwn();
                }
                else {
                    r.queue.ownPushed(length);
                    ++own;
                    plain.pushed();
                }
            }
            else if (what == 8 && own > 0) {
                r.queue.ownPopped();
                --own;
                plain.popped();
            }
            else if (plain.count - own > 0) {
                ASSERT_EQ(front++, r.pop());
                plain.popped();
            }
            ASSERT_EQ(plain.reports, r.take()) << "step " << step;
            plain.reports.clear();
            ASSERT_EQ(plain.state, r.queue.state.load());
            ASSERT_EQ(plain.count, r.queue.size.load());
        }
    }
}

}  // namespace

namespace {

// Rounds of threads that only push (producers and a drain placing own
// elements) and then only pop, so that each phase's outcome under a plain
// count is fixed whatever the interleaving: the count at its end, and one
// report leaving 0 (or none) and one returning to it.
struct PhaseRun {
    int  producers;      // threads pushing into the queue
    int  pushes;         // by each producer
    int  ownPushes;      // by the drain, kept outside the queue
    bool ownFirst;       // the drain's pushes before the producers start
    int  highWatermark;
    int  lowWatermark;
};

void pushPhase(Recorded &r, const PhaseRun &run, std::atomic<int> *plain, unsigned seed)
{
    std::vector<std::thread> threads;
    const auto drain = [&] {
        for (int i = 0; i < run.ownPushes; ++i) {
            r.queue.addOwn();
            r.queue.ownPushed(r.queue.queue.lengthWhenEnabled());
            plain->fetch_add(1);
        }
    };
    if (run.ownFirst) {
        drain();
    }
    else {
        threads.emplace_back(drain);
    }
    for (int p = 0; p < run.producers; ++p) {
        threads.emplace_back([&, p] {
            std::mt19937 random(seed + p);
            for (int i = 0; i < run.pushes; ++i) {
                if (random() % 3 == 0) {
                    ASSERT_EQ(0, r.queue.queue.pushBack(i));
                    r.queue.pushed();
                }
                else {
                    ASSERT_EQ(0, r.queue.tryPushBack(i));
                }
                plain->fetch_add(1);
            }
        });
    }
    for (std::thread &t : threads) {
        t.join();
    }
}

void popPhase(Recorded &r, const PhaseRun &run, std::atomic<int> *plain)
{
    std::atomic<int>         shared{run.producers * run.pushes};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (int i = 0; i < run.ownPushes; ++i) {
            r.queue.ownPopped();
            plain->fetch_sub(1);
        }
    });
    for (int c = 0; c < 2; ++c) {
        threads.emplace_back([&] {
            while (shared.fetch_sub(1) > 0) {
                int value;
                ASSERT_EQ(0, r.queue.queue.tryPopFront(&value));
                r.queue.popped();
                plain->fetch_sub(1);
            }
        });
    }
    for (std::thread &t : threads) {
        t.join();
    }
}

TEST(MoxdMonitoredFixedQueue, ManyThreadsSeeTheStatesOfAPlainCount)
{
    // The queue holds every push of a round, so none waits; watermarks are
    // picked about the round's peak, also just at it and just past it, and
    // the drain's own elements also outgrow the producers' ceiling for them.
    std::mt19937 random(20270103);
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        PhaseRun run;
        run.producers = 1 + static_cast<int>(random() % 3);
        run.pushes    = static_cast<int>(random() % 300);
        run.ownPushes = static_cast<int>(random() % 3 == 0 ? random() % 400 : random() % 8);
        run.ownFirst  = random() % 2 == 0;
        const int peak = run.producers * run.pushes + run.ownPushes;
        run.highWatermark = std::max(1, peak + static_cast<int>(random() % 5) - 3);
        run.lowWatermark  = static_cast<int>(random() % static_cast<unsigned>(run.highWatermark));
        SCOPED_TRACE(::testing::Message() << run.producers << " x " << run.pushes << " + "
                                          << run.ownPushes << " own, high "
                                          << run.highWatermark << ", low " << run.lowWatermark);

        Recorded r(1024);
        r.queue.highWatermark = run.highWatermark;
        r.queue.lowWatermark  = run.lowWatermark;
        if (round % 2) {
            const unsigned int last = r.queue.queue.indexManager().maxCombinedIndex();
            r.queue.resetToPosition(last - static_cast<unsigned int>(random() % 600));
        }
        std::atomic<int> plain{0};

        pushPhase(r, run, &plain, static_cast<unsigned int>(random()));
        ASSERT_EQ(peak, plain.load());
        ASSERT_EQ(peak, r.queue.size.load());
        const bool high = peak >= run.highWatermark;
        EXPECT_EQ(high ? std::vector<int>{State::HIGH_WATERMARK} : std::vector<int>{},
                  r.take())
            << "a rise exactly when the peak reaches the watermark";

        popPhase(r, run, &plain);
        ASSERT_EQ(0, plain.load());
        ASSERT_EQ(0, r.queue.size.load());
        EXPECT_EQ(high ? std::vector<int>{State::LOW_WATERMARK} : std::vector<int>{}, r.take())
            << "one return to 0 after a rise, none without";
        EXPECT_EQ(State::LOW_WATERMARK, r.queue.state.load());
    }
}

}  // namespace
