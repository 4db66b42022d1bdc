/*
 * Drives the recovery helpers with scripted steps in place of a real view. Each step adds its
 * letter to a string, may set the emitted flag and may then throw, so the string shows which of
 * process, rebuild and drop ran and in what order. One test takes `handle` through a table of such
 * scripts, one calls `recover` directly, and the last checks the replacement event that
 * `RowsReplaced` builds.
 */
#include <tukxi_recoveryutil.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

// Which step throws, and whether the view's event went out before it did.
struct Step {
    bool throws  = false;
    bool emitted = false;
};

struct Case {
    const char *name;
    bool        outOfStep;
    Step        process;
    Step        resynchronize;
    Step        drop;
    const char *calls;     // the steps called, in order
    bool        failure;   // a failure reached the caller
};

// Runs a step as a view would: it may emit its event, then fail.
void run(char name, const Step &step, bool *emitted, std::string *calls)
{
    *calls += name;
    // The flag is set before the throw, so a step with both fields true stands for an observer
    // failing after the event went out.
    if (step.emitted) {
        *emitted = true;
    }
    if (step.throws) {
        throw std::runtime_error(std::string(1, name));
    }
}

TEST(RecoveryUtilTest, RebuildsOrDropsOnlyWhatAFailureBeforeTheEventLeft)
{
    const Step ok, fails{true, false}, failsAfterEvent{true, true}, emits{false, true};
    // In "prd", process throws with the flag false, the rebuild throws with it still false, and so
    // the drop runs. In "a rebuild that emitted and failed keeps", the rebuild sets the flag
    // before it throws; `recover` reads the flag by reference, sees the new value and skips the
    // drop. "rrd" starts with the rebuild because the view is out of step, and `recover` then
    // calls it a second time before dropping.
    const Case cases[] = {
        {"in step, processed", false, ok, ok, ok, "p", false},
        {"in step, processed and emitted", false, emits, ok, ok, "p", false},
        {"out of step, rebuilt instead", true, ok, ok, ok, "r", false},
        {"a failure before the event rebuilds", false, fails, ok, ok, "pr", true},
        {"a failed rebuild drops", false, fails, fails, ok, "prd", true},
        {"a rebuild that emitted and failed keeps", false, fails, failsAfterEvent, ok, "pr", true},
        {"a failure after the event is an observer's", false, failsAfterEvent, ok, ok, "p", true},
        {"out of step, a failed rebuild is tried again", true, ok, fails, ok, "rrd", true},
        {"a failed drop goes instead", false, fails, fails, fails, "prd", true},
    };
    for (const Case &c : cases) {
        // Starting from true makes the restoring visible: `handle` clears the flag on entry, and
        // in cases such as a plain "p" no step sets it again.
        bool        emitted = true;  // an outer event's, given back
        std::string calls;
        bool        failure = false;
        try {
            tukxi::RecoveryUtil::handle(
                &emitted, c.outOfStep,
                [&] { run('p', c.process, &emitted, &calls); },
                [&] { run('r', c.resynchronize, &emitted, &calls); },
                [&] { run('d', c.drop, &emitted, &calls); });
        }
        catch (const std::runtime_error &) {
            // A successful rebuild or drop still ends here, because `handle` rethrows after
            // recovering.
            failure = true;
        }
        EXPECT_EQ(c.calls, calls) << c.name;
        EXPECT_EQ(c.failure, failure) << c.name;
        EXPECT_TRUE(emitted) << c.name << ": the outer event's flag given back";
    }
}

// With the flag false a failed rebuild gives "rd", with it true just "r", and the exception
// reaches the caller both times. A rebuild that succeeds must not be followed by a drop, which the
// last call checks.
TEST(RecoveryUtilTest, RecoverDropsOnlyWhileNothingWentOut)
{
    for (const bool emitted : {false, true}) {
        std::string calls;
        EXPECT_THROW(tukxi::RecoveryUtil::recover(
                         emitted, [&] { calls += 'r'; throw std::runtime_error("r"); },
                         [&] { calls += 'd'; }),
                     std::runtime_error);
        EXPECT_EQ(emitted ? "r" : "rd", calls);
    }
    std::string calls;
    tukxi::RecoveryUtil::recover(false, [&] { calls += 'r'; }, [&] { calls += 'd'; });
    EXPECT_EQ("r", calls);
}

}  // namespace

namespace {

TEST(RecoveryUtilTest, RowsReplacedKeepTheColumnPartsAndReplaceEveryRow)
{
    const tukt::IndexRange columnDeletes[] = {{1, 2}};
    const tukt::IndexRange columnInserts[] = {{0, 1}, {4, 3}};
    // A row delete unlike those expected below: had the constructor copied it, the cases with a
    // `deleted` of 0 would find one range instead of none.
    const tukt::IndexRange rowDeletes[]    = {{5, 5}};
    tukt::TableEvent       event(1);
    event.columnDeletes = tukt::Span<tukt::IndexRange>(columnDeletes, 1);
    event.columnInserts = tukt::Span<tukt::IndexRange>(columnInserts, 2);
    event.rowDeletes    = tukt::Span<tukt::IndexRange>(rowDeletes, 1);
    struct Case {
        int deleted;
        int inserted;
    };
    // The four pairs cover both counts zero, each one alone, and both together, since the two row
    // parts are filled independently.
    for (const Case c : {Case{0, 0}, Case{3, 0}, Case{0, 4}, Case{10, 6}}) {
        const tukxi::RecoveryUtil::RowsReplaced replaced(event, c.deleted, c.inserted);
        const tukt::TableEvent                 &out = replaced.event();
        EXPECT_EQ(1, out.version);
        ASSERT_EQ(1u, out.columnDeletes.size());
        EXPECT_EQ(2, out.columnDeletes[0].count);
        ASSERT_EQ(2u, out.columnInserts.size());
        EXPECT_EQ(4, out.columnInserts[1].position);
        EXPECT_TRUE(out.cellUpdates.empty());
        // An assertion that ends the test on a mismatch, because element 0 is read below.
        ASSERT_EQ(c.deleted > 0 ? 1u : 0u, out.rowDeletes.size()) << c.deleted;
        ASSERT_EQ(c.inserted > 0 ? 1u : 0u, out.rowInserts.size()) << c.inserted;
        if (c.deleted > 0) {
            EXPECT_EQ(0, out.rowDeletes[0].position);
            EXPECT_EQ(c.deleted, out.rowDeletes[0].count);
        }
        if (c.inserted > 0) {
            EXPECT_EQ(0, out.rowInserts[0].position);
            EXPECT_EQ(c.inserted, out.rowInserts[0].count);
        }
    }
}

}  // namespace
