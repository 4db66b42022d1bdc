/*
 * Checks a statistic from its updates through its snapshots to the reads and update records built
 * on them. A test sets a value up with `init`, moves it with `setValue`, `adjustValue` or
 * `reportValue`, and then reads either the current statistics directly or, after `snapshot`, the
 * history entries by level and index. The order matters: an update reaches the history, the
 * absolute extremes, totals and update records by way of a snapshot. Expected numbers are worked
 * out by hand from the update sequence, so changing one update or snapshot shifts the expectations
 * after it. The last test alone updates from several threads; the others run on one.
 */
#include <moxst_statvalue.h>

#include <moxst_statvalueupdatemessage.h>

#include <kyrma_testallocator.h>
#include <kyrs_violationrecorder.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace {

using moxst::StatValue;
using moxst::StatValueFunctions;
using moxst::StatValueUpdateMessage;
typedef moxst::StatValue_SnapshotLocation Loc;

// These limits double as the marks of a DISCRETE period without samples: min starts at the largest
// number and max at the smallest, so the first sample replaces both.
const std::int64_t k_MAX = std::numeric_limits<std::int64_t>::max();
const std::int64_t k_MIN = std::numeric_limits<std::int64_t>::min();

// Takes a vector so that callers can write a braced list of sizes. The vector dies when the call
// returns, so the span that `init` receives is valid only during that call. An empty list gives a
// value without levels.
void initValue(StatValue *value, std::vector<int> sizes, int type, std::int64_t time = 0)
{
    value->init(sizes, type, time);
}

TEST(StatValueTest, UpdatesCountDirectionsAndTrackExtremes)
{
    // Types are given as numbers: 0 is CONTINUOUS, 1 is DISCRETE. The last five columns are the
    // expected current statistics, read without a snapshot.
    struct Row {
        const char  *name;
        int          type;
        std::int64_t start;      // level set before the action (CONTINUOUS)
        char         action;     // 's' setValue, 'a' adjustValue, 'r' reportValue
        std::int64_t argument;
        std::int64_t value, min, max, increments, decrements;
    };
    // Starting from init (min = max = 0), `start` is set first with setValue
    // and that first change is counted too.
    const Row rows[] = {
        {"set up",            0, 0, 's', 7,   7, 0, 7, 1, 0},
        {"set down",          0, 5, 's', -2, -2, -2, 5, 1, 1},
        {"set same",          0, 5, 's', 5,   5, 0, 5, 1, 0},
        {"adjust up",         0, 5, 'a', 3,   8, 0, 8, 2, 0},
        {"adjust down",       0, 5, 'a', -9, -4, -4, 5, 1, 1},
        {"adjust zero",       0, 0, 'a', 0,   0, 0, 0, 0, 0},
        {"report",            1, 0, 'r', 11,  0, 11, 11, 1, 11},
        {"report negative",   1, 0, 'r', -3,  0, -3, -3, 1, -3},
    };
    // Traced for "adjust down": the start moves 0 to 5 (max 5, one increment), then -9 moves 5 to
    // -4 (min -4, one decrement). For "report", value stays 0 while 11 becomes both min and max,
    // is counted once and is added to the sum.
    for (const Row &row : rows) {
        StatValue v;
        initValue(&v, {4}, row.type);
        // A start of 0 needs no call, since the level is already 0 after `init`. This also keeps
        // `setValue` away from the DISCRETE rows.
        if (row.start) {
            v.setValue(row.start);
        }
        switch (row.action) {
          case 's': v.setValue(row.argument); break;
          case 'a': v.adjustValue(row.argument); break;
          case 'r': v.reportValue(row.argument); break;
        }
        EXPECT_EQ(row.value, v.value()) << row.name;
        EXPECT_EQ(row.min, v.min()) << row.name;
        EXPECT_EQ(row.max, v.max()) << row.name;
        EXPECT_EQ(row.increments, v.increments()) << row.name;
        EXPECT_EQ(row.decrements, v.decrements()) << row.name;
    }
}

TEST(StatValueTest, AdjustByZeroStillWidensMinAndMax)
{
    StatValue v;
    initValue(&v, {4}, StatValue::e_CONTINUOUS);
    v.setValue(10);
    // Pretend a mirror put min and max above the level.
    StatValueUpdateMessage record;
    // The values in `fields` follow the order of the mask bits, lowest first, so 20 goes to min
    // and 30 to max.
    record.fieldMask() = (1u << StatValueUpdateMessage::e_MIN)
                       | (1u << StatValueUpdateMessage::e_MAX);
    record.fields() = {20, 30};
    v.applyUpdate(record);
    // Confirms that the record replaced min outright: it was 0 before, because the level began
    // there and setting 10 raised only max.
    ASSERT_EQ(20, v.min());
    const std::int64_t increments = v.increments();
    // A move by zero counts no direction but must still compare the level with the extremes: 10
    // lies below the min of 20 and lowers it, while the max of 30 already covers it.
    v.adjustValue(0);
    EXPECT_EQ(10, v.min());
    EXPECT_EQ(30, v.max());
    EXPECT_EQ(increments, v.increments());
    EXPECT_EQ(0, v.decrements());
}

TEST(StatValueTest, SnapshotRestartsExtremesByType)
{
    StatValue level;
    initValue(&level, {3}, StatValue::e_CONTINUOUS, 100);
    level.setValue(4);
    level.snapshot(200);
    // The first snapshot restarted min and max at the level, 4, so this quiet period reports 4 for
    // both. The 0 of the first period survives in its own entry and in the absolute min.
    level.snapshot(300);  // no update in between
    const StatValue::Entry &second = level.entry(Loc{0, 0});
    EXPECT_EQ(4, second.value);
    EXPECT_EQ(4, second.min);
    EXPECT_EQ(4, second.max);
    EXPECT_EQ(300, second.snapshotTime);
    EXPECT_EQ(0, level.entry(Loc{0, 1}).min) << "first period began at 0";
    EXPECT_EQ(0, level.absoluteMin());
    EXPECT_EQ(4, level.absoluteMax());

    StatValue samples;
    initValue(&samples, {3}, StatValue::e_DISCRETE);
    samples.reportValue(5);
    samples.reportValue(9);
    samples.snapshot(1);
    // The empty period stores the limits as min and max, yet the absolute extremes stay 5 and 9:
    // the largest number cannot lower a min, nor the smallest raise a max. Events and sum carry on
    // at 2 and 5 + 9 = 14.
    samples.snapshot(2);  // no sample in this period
    EXPECT_EQ(5, samples.entry(Loc{0, 1}).min);
    EXPECT_EQ(9, samples.entry(Loc{0, 1}).max);
    EXPECT_EQ(k_MAX, samples.entry(Loc{0, 0}).min);
    EXPECT_EQ(k_MIN, samples.entry(Loc{0, 0}).max);
    EXPECT_EQ(2, samples.entry(Loc{0, 0}).increments) << "counts are cumulative";
    EXPECT_EQ(14, samples.entry(Loc{0, 0}).decrements);
    EXPECT_EQ(5, samples.absoluteMin());
    EXPECT_EQ(9, samples.absoluteMax());

    // A total skips the sentinels of an empty period.
    StatValue total;
    initValue(&total, {3}, StatValue::e_DISCRETE);
    total.reportValue(7);
    // Events become 1 + 2 and the sum 7 + 14, but min and max must stay at 7. Adding the empty
    // period's marks as if they were levels would overflow 64 bits.
    total.addFromLatestSnapshot(samples);
    EXPECT_EQ(7, total.min());
    EXPECT_EQ(7, total.max());
    EXPECT_EQ(3, total.increments());
    EXPECT_EQ(21, total.decrements());

    StatValue empty;
    initValue(&empty, {3}, StatValue::e_DISCRETE);
    // With no sample on either side the limits must remain, so that the total still reads as a
    // period without samples, even though the cumulative counts are taken over.
    empty.addFromLatestSnapshot(samples);
    EXPECT_EQ(k_MAX, empty.min());
    EXPECT_EQ(k_MIN, empty.max());
}

TEST(StatValueTest, AValueWithoutHistoryKeepsItsExtremesAcrossSnapshots)
{
    StatValue samples;
    // With no levels there is no entry to read, but `snapshot` must still fold the period's min
    // and max into the absolute extremes before restarting them: -2 and 7 first, then 11.
    initValue(&samples, {}, StatValue::e_DISCRETE);
    samples.reportValue(7);
    samples.reportValue(-2);
    samples.snapshot(100);
    samples.reportValue(11);
    samples.snapshot(200);
    EXPECT_EQ(-2, samples.absoluteMin());
    EXPECT_EQ(11, samples.absoluteMax());
    EXPECT_EQ(0, samples.numLevels());
}

TEST(StatValueTest, ContinuousTotalsAddLevelsAndExtremes)
{
    StatValue a, b, total;
    initValue(&a, {2}, StatValue::e_CONTINUOUS);
    initValue(&b, {2}, StatValue::e_CONTINUOUS);
    initValue(&total, {2}, StatValue::e_CONTINUOUS);
    a.setValue(3);
    b.setValue(-1);
    a.snapshot(1);
    b.snapshot(1);
    // Totals go into the current statistics, so they are read here without a snapshot of `total`.
    // Min and max are sums of the parts' extremes, hence bounds: the combined level cannot have
    // left -1 to 3, but need not have reached either end.
    total.addFromLatestSnapshot(a);
    total.addFromLatestSnapshot(b);
    EXPECT_EQ(2, total.value());
    EXPECT_EQ(-1, total.min());  // 0 + -1
    EXPECT_EQ(3, total.max());   // 3 + 0
    EXPECT_EQ(1, total.increments());
    EXPECT_EQ(1, total.decrements());
}

TEST(StatValueTest, HigherLevelsRollUpOnEveryTurn)
{
    StatValue v;
    // Three entries of level 0 and two of level 1 lie one after the other in a single history of
    // five. Every third snapshot completes a turn of level 0 and adds one entry to level 1.
    initValue(&v, {3, 2}, StatValue::e_CONTINUOUS, 0);
    ASSERT_EQ(2, v.numLevels());
    ASSERT_EQ(5u, v.history().size());
    const std::int64_t levels[] = {5, 1, 8, 2, 9, 4, 7, 3, 6};
    for (int i = 0; i < 9; ++i) {
        v.setValue(levels[i]);
        v.snapshot(10 * (i + 1));
        if (i == 2) {
            // First aggregated entry: entries 5, 1, 8 (the first began at 0).
            const StatValue::Entry &e = v.entry(Loc{1, 0});
            EXPECT_EQ(8, e.value);
            EXPECT_EQ(0, e.min);
            EXPECT_EQ(8, e.max);
            EXPECT_EQ(30, e.snapshotTime);
            // A position is the slot of the latest entry, not of the next one. It starts at 0 and
            // moves before the write, so the first roll-up lands in slot 1 and the second wraps to
            // slot 0.
            EXPECT_EQ(1, v.position(1));
        }
        if (i == 5) {
            // Covers the levels 2, 9 and 4: the value is the last of them, min and max span all
            // three periods, and the time is that of the last snapshot.
            const StatValue::Entry &e = v.entry(Loc{1, 0});
            EXPECT_EQ(4, e.value);
            EXPECT_EQ(2, e.min);
            EXPECT_EQ(9, e.max);
            EXPECT_EQ(60, e.snapshotTime);
            EXPECT_EQ(0, v.position(1));
        }
    }
    // The 9th snapshot overwrote the oldest level-1 entry (that of the 3rd).
    EXPECT_EQ(90, v.entry(Loc{1, 0}).snapshotTime);
    EXPECT_EQ(6, v.entry(Loc{1, 0}).value);
    EXPECT_EQ(60, v.entry(Loc{1, 1}).snapshotTime);
    EXPECT_EQ(3, v.entry(Loc{0, 1}).value);
    EXPECT_EQ(7, v.entry(Loc{0, 2}).value);

    // Positions, values, times and absolute extremes return to zero, but the rings stay, so the
    // value can be snapshotted again without another `init`.
    v.clear();
    EXPECT_EQ(0, v.position(0));
    EXPECT_EQ(0, v.entry(Loc{0, 0}).value);
    EXPECT_EQ(0, v.entry(Loc{1, 1}).snapshotTime);
    EXPECT_EQ(0, v.absoluteMax());
    EXPECT_EQ(2, v.numLevels()) << "clear keeps the levels";
}

TEST(StatValueTest, StockFunctionsReadLocations)
{
    StatValue v;
    initValue(&v, {4, 3}, StatValue::e_CONTINUOUS);
    // Levels after each snapshot: 10, 20, 50, 40.
    for (std::int64_t level : {10, 20, 50, 40}) {
        v.setValue(level);
        // The level serves as the time as well. The rates below divide by the number of snapshots
        // between two locations, not by elapsed time, so these stamps do not affect them.
        v.snapshot(level);
    }
    const Loc latest{0, 0}, previous{0, 1}, oldest{0, 3};
    EXPECT_EQ(40, StatValueFunctions::value(v, latest));
    // Newer location first: 40 - 50 = -10. With the arguments swapped the sign would flip.
    EXPECT_EQ(-10, StatValueFunctions::valueDifference(v, latest, previous));
    EXPECT_EQ(3, StatValueFunctions::increments(v, latest));
    EXPECT_EQ(1, StatValueFunctions::decrementsDifference(v, latest, previous));
    EXPECT_EQ(40, StatValueFunctions::min(v, latest));
    EXPECT_EQ(50, StatValueFunctions::max(v, latest));
    EXPECT_DOUBLE_EQ(10.0, StatValueFunctions::rate(v, oldest, latest));  // (40-10)/3
    // Counts are cumulative: 3 ups at the latest entry less 1 at the oldest, over 3 snapshots.
    EXPECT_DOUBLE_EQ(2.0 / 3.0, StatValueFunctions::incrementRate(v, oldest, latest));
    // The average includes both end points: (10 + 20 + 50 + 40) / 4 = 30, whereas the rates above
    // divide by the 3 steps between them.
    EXPECT_DOUBLE_EQ(30.0, StatValueFunctions::average(v, oldest, latest));
    // A level-1 location stands for 4 snapshots each.
    v.setValue(40);
    v.snapshot(60);  // level 1 got its first entry at the 4th snapshot
    // Level 1 holds one rolled-up entry of 40, and the one before it is still fresh with 0. The
    // sum 0 + 40 is divided by 2 entries of 4 snapshots each, hence 8.
    EXPECT_DOUBLE_EQ(40.0 / 8.0, StatValueFunctions::average(v, Loc{1, 1}, Loc{1, 0}));
    // A location compared with itself has zero snapshots in between. The division is in floating
    // point, so it yields a special value instead of trapping as an integer division could.
    EXPECT_TRUE(std::isinf(StatValueFunctions::rate(v, latest, latest)) ||
                std::isnan(StatValueFunctions::rate(v, latest, latest)));

    StatValue samples;
    initValue(&samples, {3}, StatValue::e_DISCRETE);
    samples.snapshot(1);
    EXPECT_EQ(k_MAX, StatValueFunctions::averagePerEvent(samples, latest, previous))
        << "no events between the locations";
    samples.reportValue(10);
    samples.reportValue(-4);
    samples.reportValue(5);
    samples.snapshot(2);
    // The sum 10 - 4 + 5 = 11 over 3 events is 3.67, truncated to 3.
    EXPECT_EQ(3, StatValueFunctions::averagePerEvent(samples, latest, previous));
    EXPECT_EQ(3, StatValueFunctions::findIntFunction("eventsDifference")(samples, latest, previous));
    // Default arguments do not apply through a function pointer, so the unused second location
    // must be passed as `{}`.
    EXPECT_EQ(11, StatValueFunctions::findIntFunction("sum")(samples, latest, {}));
    EXPECT_EQ(-4, StatValueFunctions::findIntFunction("absoluteMin")(samples, {}, {}));
    // Integer and floating-point functions are looked up separately: a name known to one lookup
    // gives null in the other.
    EXPECT_EQ(nullptr, StatValueFunctions::findIntFunction("rate"));
    EXPECT_NE(nullptr, StatValueFunctions::findDoubleFunction("rate"));
    EXPECT_EQ(nullptr, StatValueFunctions::findDoubleFunction("nonsense"));

    // "average" adds in 64 bits: 2^53, 1 and 1 sum to 2^53 + 2, where a
    // running sum of doubles would drop both ones.
    StatValue big;
    initValue(&big, {3}, StatValue::e_CONTINUOUS);
    const std::int64_t p53 = std::int64_t(1) << 53;
    big.setValue(p53);
    big.snapshot(1);
    big.setValue(1);
    big.snapshot(2);
    big.snapshot(3);
    // Compared exactly on purpose: `EXPECT_DOUBLE_EQ` accepts a few units in the last place and
    // would let the lost ones pass.
    EXPECT_EQ(double(p53 + 2) / 3.0,
              StatValueFunctions::average(big, Loc{0, 2}, Loc{0, 0}));
}

TEST(StatValueTest, UpdateRecordsCarryChangesAndRebuildAMirror)
{
    StatValue source;
    initValue(&source, {3}, StatValue::e_CONTINUOUS);
    source.setValue(6);
    source.snapshot(1);

    StatValueUpdateMessage full;
    source.makeUpdate(&full, StatValueUpdateMessage::k_ALL, true);
    // DISCRETE-only fields (events, sum) are never present for a level.
    EXPECT_EQ(0x1cfu, full.fieldMask());
    EXPECT_EQ((std::vector<std::int64_t>{0, 6, 0, 6, 6, 1, 0}),
              std::vector<std::int64_t>(full.fields().begin(), full.fields().end()));

    StatValue mirror;
    initValue(&mirror, {3}, StatValue::e_CONTINUOUS);
    mirror.applyUpdate(full);
    // `applyUpdate` writes only current statistics and extremes, so the mirror needs its own
    // snapshot before its history shows them.
    mirror.snapshot(1);
    EXPECT_EQ(6, mirror.entry(Loc{0, 0}).value);
    EXPECT_EQ(1, mirror.entry(Loc{0, 0}).increments);
    EXPECT_EQ(6, mirror.absoluteMax());

    source.snapshot(2);  // min restarts at the level: the first period began at 0
    // A partial update compares the latest two entries. After the snapshot before this one, min
    // would still differ (0, then 6); this one makes both entries equal and the record empty.
    source.snapshot(3);  // nothing changed
    StatValueUpdateMessage unchanged;
    source.makeUpdate(&unchanged, StatValueUpdateMessage::k_ALL, false);
    EXPECT_EQ(0u, unchanged.fieldMask());
    EXPECT_TRUE(unchanged.fields().empty());

    source.adjustValue(-2);
    source.snapshot(3);
    StatValueUpdateMessage delta;
    source.makeUpdate(&delta, (1u << StatValueUpdateMessage::e_VALUE)
                                  | (1u << StatValueUpdateMessage::e_DECREMENTS)
                                  | (1u << StatValueUpdateMessage::e_INCREMENTS),
                      false);
    // Increments were asked for but stayed at 1, so bit 7 is absent and the list holds just the
    // value 4 and the decrement count 1. Min fell to 4 too, but the mask did not select it.
    EXPECT_EQ((1u << 6) | (1u << 8), delta.fieldMask());
    EXPECT_EQ((std::vector<std::int64_t>{4, 1}),
              std::vector<std::int64_t>(delta.fields().begin(), delta.fields().end()));

    // A single-entry single-level history has no previous entry: full.
    StatValue single;
    initValue(&single, {1}, StatValue::e_DISCRETE);
    single.snapshot(1);
    StatValueUpdateMessage forced;
    single.makeUpdate(&forced, 1u << StatValueUpdateMessage::e_EVENTS, false);
    EXPECT_EQ(1u << 4, forced.fieldMask());

    // A short list applies only its prefix.
    StatValueUpdateMessage shortRecord;
    shortRecord.fieldMask() = (1u << 6) | (1u << 7);
    // The mask announces two fields but the list holds one: bit 6 takes 42, and increments, left
    // without a value, keeps its 0.
    shortRecord.fields()    = {42};
    StatValue partial;
    initValue(&partial, {2}, StatValue::e_CONTINUOUS);
    partial.applyUpdate(shortRecord);
    EXPECT_EQ(42, partial.value());
    EXPECT_EQ(0, partial.increments());
}

TEST(StatValueTest, SyncAlignsRingsAndReportsMismatchedSizes)
{
    StatValue older, newer;
    initValue(&older, {3}, StatValue::e_CONTINUOUS, 0);
    older.snapshot(10);
    older.snapshot(20);
    // Stamps every entry with 99, so that any time left over from before the sync would show.
    initValue(&newer, {3}, StatValue::e_CONTINUOUS, 99);
    newer.syncSnapshotSchedule(older);
    EXPECT_EQ(2, newer.position(0));
    EXPECT_EQ(20, newer.entry(Loc{0, 0}).snapshotTime);
    EXPECT_EQ(0, newer.entry(Loc{0, 2}).snapshotTime);

    StatValue small;
    initValue(&small, {2}, StatValue::e_CONTINUOUS, 5);
    // Must exist before the mismatched call: it records the violation and lets the call return, so
    // the partial copy can be examined afterwards.
    kyrs::ViolationRecorder violations;
    small.syncSnapshotSchedule(older);
    ASSERT_EQ(1, violations.count());
    EXPECT_EQ("d_history.size() == other.d_history.size()", violations.texts()[0]);
    // Slot 1 holds the first snapshot, as slot 0 keeps the entry from `init`. The copy is by slot,
    // so the two entries of `small` get the times 0 and 10, and 20 is left out.
    EXPECT_EQ(10, small.history()[1].snapshotTime) << "the common prefix is copied";
}

TEST(StatValueTest, CopiesCarryHistoryIntoTheirAllocator)
{
    kyrma::TestAllocator allocator;
    StatValue v;
    initValue(&v, {2, 2}, StatValue::e_DISCRETE);
    v.reportValue(3);
    v.snapshot(7);
    {
        // `v` does not use this allocator, so the blocks counted belong to the copy. The inner
        // scope destroys it before the count must be back at 0.
        StatValue copy(v, &allocator);
        EXPECT_EQ(v.history().size(), copy.history().size());
        EXPECT_EQ(3, copy.entry(Loc{0, 0}).max);
        EXPECT_EQ(StatValue::e_DISCRETE, copy.type());
        EXPECT_LT(0, allocator.numBlocksInUse());
    }
    EXPECT_EQ(0, allocator.numBlocksInUse());
    EXPECT_STREQ("DISCRETE", StatValue::typeName(1));
    EXPECT_EQ(nullptr, StatValue::typeName(2));
}

TEST(StatValueTest, ConcurrentUpdatesAreNeverLost)
{
    StatValue level, samples;
    initValue(&level, {8}, StatValue::e_CONTINUOUS);
    initValue(&samples, {8}, StatValue::e_DISCRETE);
    const int k_THREADS = 4, k_ROUNDS = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < k_THREADS; ++t) {
        // `t` is captured by value because the loop changes it while the thread runs; the rest is
        // shared by reference and outlives the joins below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < k_ROUNDS; ++i) {
                level.adjustValue(1);
                level.adjustValue(-1);
                samples.reportValue(t);
            }
        });
    }
    for (int i = 0; i < 100; ++i) {
        level.snapshot(i);  // owner snapshots while producers run
        samples.snapshot(i);
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    // Only a snapshot after the joins is sure to hold every update; those taken during the run may
    // have caught any part of them.
    level.snapshot(1000);
    samples.snapshot(1000);
    const StatValue::Entry &l = level.entry(Loc{0, 0});
    EXPECT_EQ(0, l.value);
    EXPECT_EQ(k_THREADS * k_ROUNDS, l.increments);
    EXPECT_EQ(k_THREADS * k_ROUNDS, l.decrements);
    EXPECT_LE(0, level.absoluteMin());
    // Each thread adds 1 before taking it back, so it contributes 0 or 1 at any moment, and the
    // level stays between 0 and the number of threads.
    EXPECT_GE(k_THREADS, level.absoluteMax());
    const StatValue::Entry &s = samples.entry(Loc{0, 0});
    EXPECT_EQ(k_THREADS * k_ROUNDS, s.increments);
    // Each thread reports its own number 20000 times: 20000 * 6 = 120000.
    EXPECT_EQ(k_ROUNDS * (0 + 1 + 2 + 3), s.decrements);
    EXPECT_EQ(0, samples.absoluteMin());
    EXPECT_EQ(3, samples.absoluteMax());
}

}  // close unnamed namespace
