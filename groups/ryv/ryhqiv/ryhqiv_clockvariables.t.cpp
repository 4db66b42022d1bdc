/*
 * Drives the time, date and countdown variables from clocks the tests set by hand, so every
 * expected value can be worked out exactly. The time and date tests replace the process clock and
 * the time zone, while the countdown tests hand the variable a clock function that reads a fixture
 * member. A test sets the time, triggers a pass through `update`, `tick` or `compute`, then
 * compares what its recording listeners heard. One typed suite runs the shared countdown rules
 * against both versions, and separate tests pin down where they differ. Destruction notifies
 * listeners, so a listener must outlive its variable or be removed first.
 */
#include <ryhqiv_clockvariables.h>

#include <ryhqiv_neighborhood.h>

#include <mefma_taggedallocatorutil.h>
#include <mefp_countingtaggedallocatorstore.h>

#include <kemd_datum.h>
#include <kemma_countingallocator.h>
#include <kemd_manageddatum.h>
#include <kemt_calendarutil.h>
#include <kemt_currenttime.h>
#include <kemt_datetimeinterval.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using ryhqiv::Neighborhood;

// The process clock that the tests set: seconds since 1970 UTC.
kyrs::TimeInterval g_clockNow;

// The time lives in a namespace-scope variable because this is installed as a plain function and
// has no object to read it from.
kyrs::TimeInterval testClock()
{
    // Read afresh on every call, so a later `setTime` takes effect without installing the callback
    // again.
    return g_clockNow;
}

// 2024-03-10 22:30:15.750 UTC.
constexpr double k_MARCH_10 = 1710109815.75;

// Installs the test clock at `k_MARCH_10` and a zone three hours east of
// UTC for the life of the fixture.
class ClockFixture : public ::testing::Test {
  protected:
    // Replaces process-wide state, the environment's TZ and the current-time callback, and keeps
    // the old values for the destructor to put back.
    ClockFixture()
    {
        // `getenv` returns a pointer into the environment that a later `setenv` may invalidate, so
        // the text is copied into `d_tz` before TZ is overwritten.
        const char *tz = std::getenv("TZ");
        // Kept apart from the text because an unset TZ and an empty one are different states, and
        // both would leave `d_tz` empty.
        d_hadTz        = tz != nullptr;
        d_tz           = tz ? tz : "";
        // POSIX zone strings count hours west of UTC as positive, so -03 means three hours east:
        // 22:30:15 UTC on March 10 is 01:30:15 local on March 11. The two clocks thus start on
        // different dates, which lets a test tell the local date from the UTC one.
        setenv("TZ", "XYZ-03", 1);
        // `localtime_r` is not required to look at TZ again by itself, so the C library is told of
        // each change here and in the destructor.
        tzset();
        // Set before the callback goes in, so the callback cannot return a time left over from an
        // earlier test.
        setTime(k_MARCH_10);
        d_previous = kemt::CurrentTime::setCurrentTimeCallback(&testClock);
    }

    // Puts back the callback first and then the zone, so that tests outside this fixture see the
    // process as it was.
    ~ClockFixture() override
    {
        kemt::CurrentTime::setCurrentTimeCallback(d_previous);
        if (d_hadTz) {
            setenv("TZ", d_tz.c_str(), 1);
        }
        else {
            // Setting TZ to an empty string instead would leave the variable defined, which is not
            // the state the constructor found.
            unsetenv("TZ");
        }
        tzset();
    }

    static void setTime(double seconds) { g_clockNow.setFromSeconds(seconds); }

    // What `setCurrentTimeCallback` returned when the test clock was installed.
    kemt::CurrentTime::CurrentTimeCallback d_previous;
    bool                                   d_hadTz;
    std::string                            d_tz;
};

// Appends its name to a log on each notification.
struct LoggingListener final : ryhqiv::FunctionImpureVariable_ChangeListener {
    // The log is shared and not owned: several listeners append to one vector, so its order shows
    // the order of notifications across variables.
    LoggingListener(std::vector<std::string> *log, const char *name)
    : d_log_p(log)
    , d_name(name)
    {
    }
    void changed() override { d_log_p->push_back(d_name); }
    // The suffix keeps a farewell apart from a change in the same log.
    void gone() override { d_log_p->push_back(d_name + " gone"); }

    std::vector<std::string> *d_log_p;
    std::string               d_name;
};

// Stands in for a countdown in `tick`, writing to the same log as the listeners so that the
// position of the compute pass can be checked.
struct LoggingComputable final : rywqiv::ComputableVariable {
    explicit LoggingComputable(std::vector<std::string> *log) : d_log_p(log) {}
    void compute() override { d_log_p->push_back("compute"); }
    std::vector<std::string> *d_log_p;
};

// `TEST_F` takes its suite name from the fixture's name, so the typedef gives these tests a name
// of their own.
typedef ClockFixture ClockVariablesTest;

TEST_F(ClockVariablesTest, TimeVariablesReadTheProcessClock)
{
    Neighborhood       neighborhood;
    kemd::ManagedDatum result;

    ASSERT_TRUE(neighborhood.currentTimeVariable()->evaluate(&result, nullptr, 0));
    ASSERT_EQ(kemd::Datum::e_DATETIME, result.datum().type());
    // Copied out because `result` is reused for the UTC reading below.
    const kemt::Datetime local = result.datum().theDatetime();
    EXPECT_EQ(2024, local.year());
    EXPECT_EQ(3, local.month());
    EXPECT_EQ(11, local.day()) << "three hours east: past midnight";
    EXPECT_EQ(1, local.hour());
    EXPECT_EQ(30, local.minute());
    EXPECT_EQ(15, local.second());
    EXPECT_EQ(0, local.millisecond()) << "whole seconds";

    ASSERT_TRUE(neighborhood.utcVariable()->evaluate(&result, nullptr, 0));
    ASSERT_EQ(kemd::Datum::e_DOUBLE, result.datum().type());
    // The clock stands at .75 of a second, so this expects the fraction to be cut off, where
    // rounding would give 1710109816.
    EXPECT_EQ(1710109815.0, result.datum().theDouble());
    EXPECT_EQ(0, neighborhood.currentTimeVariable()->arity());
}

TEST_F(ClockVariablesTest, DatesStartAtOneAndNotifyOnlyWhenTheDateChanges)
{
    Neighborhood               neighborhood;
    std::vector<std::string>   log;
    LoggingListener            localReader(&log, "date"), utcReader(&log, "utc date");
    Neighborhood::CurrentDateVariable *date    = neighborhood.currentDateVariable();
    Neighborhood::UtcDateVariable     *utcDate = neighborhood.utcDateVariable();
    date->addListener(&localReader);
    date->addListener(&localReader);
    utcDate->addListener(&utcReader);

    kemd::ManagedDatum result;
    // Evaluated before the first `update`: the answer is the initial serial day 1 although the
    // clock already stands in 2024, which shows that `evaluate` does not ask the clock.
    ASSERT_TRUE(date->evaluate(&result, nullptr, 0));
    EXPECT_EQ(kemd::Datum::createDate(kemt::Date::fromSerialDate(1)), result.datum());

    // Both dates move from day 1 to a day in 2024, so each counts as a change.
    date->update();
    utcDate->update();
    EXPECT_EQ((std::vector<std::string>{"date", "utc date"}), log)
        << "one notification each, however often a listener was added";
    EXPECT_EQ(kemt::CalendarUtil::ymdToSerial(2024, 3, 11), date->date().serialDate());
    EXPECT_EQ(kemt::CalendarUtil::ymdToSerial(2024, 3, 10),
              utcDate->date().serialDate());

    // Cleared so that the next check sees only what the following updates add.
    log.clear();
    setTime(k_MARCH_10 + 3600);   // 23:30 UTC, 02:30 local: same dates
    date->update();
    utcDate->update();
    EXPECT_TRUE(log.empty());

    // Two hours on is 00:30:15 UTC on March 11 but 03:30:15 local, still March 11, so only the UTC
    // date moves.
    setTime(k_MARCH_10 + 2 * 3600);   // 00:30 UTC: a new UTC date only
    date->update();
    utcDate->update();
    EXPECT_EQ(std::vector<std::string>{"utc date"}, log);
    ASSERT_TRUE(utcDate->evaluate(&result, nullptr, 0));
    EXPECT_EQ(kemd::Datum::createDate(kemt::Date::fromSerialDate(
                  kemt::CalendarUtil::ymdToSerial(2024, 3, 11))),
              result.datum());

    // The listeners are declared after `neighborhood` and so die before it. Left registered, they
    // would be called with `gone` after their destruction.
    date->removeListener(&localReader);
    utcDate->removeListener(&utcReader);
}

TEST_F(ClockVariablesTest, TickRunsThePassInOrderAndDestructionSaysGone)
{
    // The log and the listeners are declared outside the inner scope because the neighbourhood's
    // destructor still calls them when that scope ends.
    std::vector<std::string> log;
    LoggingListener          time(&log, "time"), utc(&log, "utc"),
        date(&log, "date"), utcDate(&log, "utc date");
    LoggingComputable        countdown(&log);
    {
        Neighborhood neighborhood;
        neighborhood.currentTimeVariable()->addListener(&time);
        neighborhood.utcVariable()->addListener(&utc);
        neighborhood.currentDateVariable()->addListener(&date);
        neighborhood.utcDateVariable()->addListener(&utcDate);

        // The first pass takes both dates from day 1 to the current day, so all four variables
        // report. The time variables report on each pass, whether or not the clock moved.
        neighborhood.tick(&countdown);
        EXPECT_EQ((std::vector<std::string>{"time", "utc", "date", "utc date",
                                            "compute"}),
                  log);
        log.clear();
        neighborhood.tick(&countdown);
        EXPECT_EQ((std::vector<std::string>{"time", "utc", "compute"}), log)
            << "the dates did not change";
        log.clear();
        // A null computable is accepted: the variables are still notified and the compute step is
        // left out.
        neighborhood.tick(nullptr);
        EXPECT_EQ((std::vector<std::string>{"time", "utc"}), log);
        // Leaves only the `gone` entries for the check after the scope.
        log.clear();
    }
    EXPECT_EQ((std::vector<std::string>{"utc date gone", "date gone", "utc gone",
                                        "time gone"}),
              log)
        << "destroyed in reverse order of creation";
}

TEST_F(ClockVariablesTest, ClocksHoldTheirYearsAndCanBeReplaced)
{
    Neighborhood neighborhood;
    // About 31.7 million years before 1970, far outside the calendar, so the conversion has to
    // hold the result to year 1.
    setTime(-1e15);   // far before the year 1
    kemt::Datetime early = Neighborhood::CurrentTimeVariable::systemLocalTime();
    EXPECT_EQ(1, early.year());
    setTime(1e15);
    EXPECT_EQ(9999, Neighborhood::CurrentTimeVariable::systemLocalTime().year());
    // The UTC date is held to the same range by its own conversion, ending at the last serial day
    // rather than overflowing.
    neighborhood.utcDateVariable()->update();
    EXPECT_EQ(kemt::CalendarUtil::k_MAX_SERIAL,
              neighborhood.utcDateVariable()->date().serialDate());

    // The date variables follow the clock function of their time variable.
    kemt::Datetime fixed;
    fixed.setDatetime(2030, 1, 2, 3, 4, 5);
    // The date variable keeps a pointer to the time variable's clock function, not a copy, so a
    // clock replaced after construction is still the one `update` calls.
    neighborhood.currentTimeVariable()->setClock([fixed] { return fixed; });
    neighborhood.currentDateVariable()->update();
    EXPECT_EQ(fixed.date(), neighborhood.currentDateVariable()->date());
    // One second before 1970 belongs to 1969-12-31. The division into days must round down, since
    // rounding towards zero would give 1970-01-01.
    neighborhood.utcVariable()->setClock([] { return std::int64_t(-1); });
    neighborhood.utcDateVariable()->update();
    EXPECT_EQ(kemt::CalendarUtil::ymdToSerial(1969, 12, 31),
              neighborhood.utcDateVariable()->date().serialDate());
}

// Countdowns

kyrs::TimeInterval countdownTime(double seconds)
{
    kyrs::TimeInterval t;
    t.setFromSeconds(seconds);
    return t;
}

// Records the milliseconds it is told; counts `gone`.
struct CountdownListener final : ryhqiv::FunctionParametricVariable_ChangeListener {
    // Reads the datum as an interval without checking its type, so it relies on the countdown
    // reporting only intervals.
    void valueChanged(const kemd::Datum &value) override
    {
        d_values.push_back(value.theDatetimeInterval().totalMilliseconds());
    }
    void gone() override { ++d_gone; }

    std::vector<std::int64_t> d_values;
    int                       d_gone = 0;
};

// Fixture for either countdown version. The variable gets its memory from a test allocator and its
// time from `d_now`, and each call of the clock is counted.
template <class COUNTDOWN>
class CountdownTest : public ::testing::Test {
  protected:
    // The clock lambda captures `this`, so it sees every later change of `d_now` and the countdown
    // must not outlive the fixture.
    CountdownTest()
    : d_countdown(std::make_unique<COUNTDOWN>(
          Neighborhood::Clock([this] {
              ++d_clockReads;
              return d_now;
          }),
          &d_allocator))
    {
        // Countdown tests start at second 100, so a ten-second countdown begun at once ends at
        // 110.
        d_now = countdownTime(100);
    }

    ~CountdownTest() override
    {
        // Destroyed explicitly so that its memory is back before the blocks are counted. Members
        // would otherwise go only after this body has run.
        d_countdown.reset();
        EXPECT_EQ(0, d_allocator.numBlocksInUse());
    }

    // countdown(duration, interval, keys...) for `listener`: the result's
    // milliseconds, or -1 after a failed evaluation with error code 1.
    std::int64_t call(const std::vector<kemd::Datum> &arguments,
                      CountdownListener              *listener)
    {
        // Uses the same allocator as the countdown, and is released on return, so a leaked result
        // would also show in the destructor's count.
        kemd::ManagedDatum result(&d_allocator);
        if (!d_countdown->evaluate(&result, arguments.data(), arguments.size(),
                                   listener)) {
            EXPECT_EQ(kemd::Datum::e_ERROR, result.datum().type());
            EXPECT_EQ(1, result.datum().theError().code());
            // No successful call in these tests yields a negative time, so -1 cannot be mistaken
            // for a value.
            return -1;
        }
        return result.datum().theDatetimeInterval().totalMilliseconds();
    }

    // Shorthand for the common call with a single key datum.
    std::int64_t start(double duration, double interval, const kemd::Datum &key,
                       CountdownListener *listener)
    {
        return call({kemd::Datum::createDouble(duration),
                     kemd::Datum::createDouble(interval), key},
                    listener);
    }

    // Moves the clock and then runs one compute pass. Tests that want the time to pass without a
    // compute set `d_now` directly.
    void at(double seconds)
    {
        d_now = countdownTime(seconds);
        d_countdown->compute();
    }

    static kemd::Datum text(const char *bytes)
    {
        return kemd::Datum::createStringRef(bytes, int(std::strlen(bytes)),
                                            nullptr);
    }

    // A listener that outlives the countdown (which tells it `gone`).
    CountdownListener &listener() { return d_listeners.emplace_back(); }

    // Declared first so that it is destroyed last, after everything that may hold its memory.
    kyrma::TestAllocator          d_allocator;
    kyrs::TimeInterval            d_now;
    int                           d_clockReads = 0;
    // A deque because `emplace_back` leaves references to existing elements valid, which a growing
    // vector would not. It precedes `d_countdown` so that the listeners are still there when the
    // countdown says `gone`.
    std::deque<CountdownListener> d_listeners;
    std::unique_ptr<COUNTDOWN>    d_countdown;
};

typedef ::testing::Types<ryhqiv::CountdownVariable, ryhqiv::v2::CountdownVariable>
    CountdownTypes;
// Runs each `TYPED_TEST` below once per version, so whatever they check is behaviour the two must
// share.
TYPED_TEST_SUITE(CountdownTest, CountdownTypes);

TYPED_TEST(CountdownTest, CountsDownOnceAndThenAnswersZero)
{
    // Members of the fixture need `this->` in typed tests because the base class depends on the
    // type parameter.
    CountdownListener &listener = this->listener();
    EXPECT_EQ(10000, this->start(10, 1, this->text("k"), &listener));
    this->at(100.5);
    EXPECT_TRUE(listener.d_values.empty()) << "the first tick is not due";
    // The last round lands exactly on the end at 110 and reports 0, so reaching the end is itself
    // a notification.
    for (int s = 1; s <= 10; ++s) {
        this->at(100 + s);
    }
    EXPECT_EQ((std::vector<std::int64_t>{9000, 8000, 7000, 6000, 5000, 4000,
                                         3000, 2000, 1000, 0}),
              listener.d_values);
    this->at(130);
    EXPECT_EQ(10u, listener.d_values.size()) << "an ended countdown is quiet";

    CountdownListener &later = this->listener();
    // Asking again for a finished key ignores the new duration and starts nothing, so the later
    // caller hears nothing at 200 either.
    EXPECT_EQ(0, this->start(10, 1, this->text("k"), &later))
        << "a key counts down once";
    this->at(200);
    EXPECT_TRUE(later.d_values.empty());
}

TYPED_TEST(CountdownTest, KeysNameCountdownsByValue)
{
    CountdownListener &a = this->listener();
    CountdownListener &b = this->listener();
    CountdownListener &c = this->listener();
    CountdownListener &upper = this->listener();
    CountdownListener &lower = this->listener();
    CountdownListener &longer = this->listener();
    CountdownListener &two = this->listener();
    CountdownListener &twoD = this->listener();
    EXPECT_EQ(10000, this->start(10, 1, this->text("shared"), &a));
    // Only the clock moves here, with no compute pass, so the shared countdown still holds its
    // starting value when `b` joins.
    this->d_now = countdownTime(102.5);
    EXPECT_EQ(10000, this->start(10, 1, this->text("shared"), &b))
        << "not yet computed: the value of the last pass";
    // A new key starts from the clock, not from the last pass: this one runs from 102.5 to 107.5.
    EXPECT_EQ(5000, this->start(5, 1, this->text("own"), &c));
    this->at(103);
    EXPECT_EQ(std::vector<std::int64_t>{7000}, a.d_values);
    EXPECT_EQ(std::vector<std::int64_t>{7000}, b.d_values) << "one countdown";
    EXPECT_TRUE(c.d_values.empty()) << "its first tick is due at 103.5";
    // At 104 there are 107.5 - 104 = 3.5 seconds left. The value comes from the actual time, not
    // from counting one-second ticks down from 5000.
    this->at(104);
    EXPECT_EQ(std::vector<std::int64_t>{3500}, c.d_values);

    // Letter case and a longer key make other countdowns; 2 and 2.0 one.
    EXPECT_EQ(4000, this->start(4, 1, this->text("K"), &upper));
    EXPECT_EQ(3000, this->start(3, 1, this->text("k"), &lower));
    EXPECT_EQ(2000, this->call({kemd::Datum::createDouble(2),
                                kemd::Datum::createDouble(1), this->text("K"),
                                kemd::Datum::createInteger(1)},
                               &longer));
    EXPECT_EQ(6000, this->start(6, 1, kemd::Datum::createInteger(2), &two));
    // The integer 2 and the double 2.0 compare equal as keys, so the duration of 9 is ignored and
    // the running six-second countdown answers.
    EXPECT_EQ(6000, this->start(9, 1, kemd::Datum::createDouble(2.0), &twoD));
    this->at(105);
    EXPECT_EQ(std::vector<std::int64_t>{3000}, upper.d_values);
    EXPECT_EQ(std::vector<std::int64_t>{2000}, lower.d_values);
    EXPECT_EQ(std::vector<std::int64_t>{1000}, longer.d_values);
    EXPECT_EQ(std::vector<std::int64_t>{5000}, two.d_values);
    EXPECT_EQ(std::vector<std::int64_t>{5000}, twoD.d_values);
}

TYPED_TEST(CountdownTest, BadArgumentsFailWithCodeOne)
{
    CountdownListener &listener = this->listener();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const kemd::Datum ten = kemd::Datum::createDouble(10);
    const kemd::Datum one = kemd::Datum::createDouble(1);
    const kemd::Datum key = this->text("k");
    EXPECT_EQ(-1, this->call({ten, one}, &listener)) << "no key";
    EXPECT_EQ(-1, this->call({this->text("10"), one, key}, &listener));
    // An integer datum is refused even though its value would be usable, since the duration and
    // interval must be DOUBLE datums.
    EXPECT_EQ(-1, this->call({ten, kemd::Datum::createInteger(1), key}, &listener));
    // 1e300 and 2e14 are finite but too long: 2e14 seconds is 2e17 milliseconds, against a largest
    // interval of 185542587187199. Each bad value is tried as duration and as interval.
    for (double bad : {nan, inf, -inf, 1e300, 2e14}) {
        EXPECT_EQ(-1, this->call({kemd::Datum::createDouble(bad), one, key},
                                 &listener))
            << bad;
        EXPECT_EQ(-1, this->call({ten, kemd::Datum::createDouble(bad), key},
                                 &listener))
            << bad;
    }
    // Arguments are checked before a key is recorded, so a failed call does not use up its key,
    // and the valid call that follows can start "k".
    EXPECT_EQ(0u, this->d_countdown->numKeys()) << "nothing started";
    // The longest countdown an interval holds still works.
    EXPECT_EQ(185542587187199, this->start(185542587187.199, 1, key, &listener));
}

TYPED_TEST(CountdownTest, ReEvaluationMovesTheSubscription)
{
    CountdownListener &listener = this->listener();
    CountdownListener &stranger = this->listener();
    EXPECT_EQ(10000, this->start(10, 1, this->text("first"), &listener));
    // One listener holds one subscription at a time, so this call takes it off "first", which goes
    // on running without it.
    EXPECT_EQ(20000, this->start(20, 1, this->text("second"), &listener));
    this->at(101);
    EXPECT_EQ(std::vector<std::int64_t>{19000}, listener.d_values)
        << "only the second subscription";

    this->d_countdown->removeListener(&listener);
    this->d_countdown->removeListener(&stranger);   // never seen: ignored
    this->at(102);
    EXPECT_EQ(1u, listener.d_values.size());

    // A failed evaluation drops the old subscription too.
    EXPECT_EQ(20000 - 2000, this->start(20, 1, this->text("second"), &listener));
    // One argument is too few. The listener is nevertheless unsubscribed, because its old value no
    // longer answers its latest call.
    EXPECT_EQ(-1, this->call({kemd::Datum::createDouble(1)}, &listener));
    this->at(103);
    EXPECT_EQ(1u, listener.d_values.size());
}

TYPED_TEST(CountdownTest, ComputeReadsTheClockOnce)
{
    std::vector<CountdownListener *> listeners;
    for (const char *key : {"a", "b", "c"}) {
        listeners.push_back(&this->listener());
        this->start(10, 1, this->text(key), listeners.back());
    }
    // Starting the countdowns reads the clock too, so the count is reset to cover the compute pass
    // alone.
    this->d_clockReads = 0;
    this->at(101);
    EXPECT_EQ(1, this->d_clockReads);
    for (const CountdownListener *listener : listeners) {
        EXPECT_EQ(std::vector<std::int64_t>{9000}, listener->d_values);
    }
}

TYPED_TEST(CountdownTest, DestructionTellsTheListenersGone)
{
    CountdownListener &subscribed = this->listener();
    CountdownListener &known = this->listener();
    CountdownListener &ended = this->listener();
    this->start(10, 1, this->text("k"), &subscribed);
    // Registered without arguments, so it follows no countdown but still has to be told when the
    // variable dies.
    this->d_countdown->addListener(&known);
    this->start(1, 1, this->text("short"), &ended);
    // The one-second countdown has run down by now. Its listener stays known to the variable
    // although no more values will come.
    this->at(102);
    this->d_countdown.reset();
    EXPECT_EQ(1, subscribed.d_gone);
    EXPECT_EQ(1, known.d_gone);
    EXPECT_EQ(1, ended.d_gone);
}

// Where the versions differ.

typedef CountdownTest<ryhqiv::CountdownVariable>     CountdownV0Test;
// `TEST_F` needs a plain identifier for the fixture, which a template instance is not.
typedef CountdownTest<ryhqiv::v2::CountdownVariable> CountdownV1Test;

TEST_F(CountdownV0Test, TellsOnlyChangedMillisecondsInKeyOrder)
{
    CountdownListener &heard = listener();
    // An interval of 0 makes the countdown due on every pass, so what is heard depends only on
    // whether the value changed.
    EXPECT_EQ(10000, start(10, 0, text("k"), &heard));
    at(100);
    at(100);
    EXPECT_TRUE(heard.d_values.empty()) << "due, but still 10000 milliseconds";
    // 9.9989 seconds remain, and cutting to whole milliseconds gives 9998. Rounding to nearest
    // would give 9999.
    at(100.0011);
    EXPECT_EQ(std::vector<std::int64_t>{9998}, heard.d_values);
    EXPECT_EQ(1u, d_countdown->numActive());
    at(111);
    // A finished countdown leaves the active map, but its key stays in the finished set and keeps
    // answering 0.
    EXPECT_EQ(0u, d_countdown->numActive());
    EXPECT_EQ(1u, d_countdown->numFinished());

    // Timers are visited in key order: a listener subscribed to two keys
    // in turn sees "a" before "b".
    std::vector<std::string> order;
    struct Ordered final : ryhqiv::FunctionParametricVariable_ChangeListener {
        Ordered(std::vector<std::string> *log, const char *name)
        : d_log_p(log)
        , d_name(name)
        {
        }
        void valueChanged(const kemd::Datum &) override
        {
            d_log_p->push_back(d_name);
        }
        void gone() override {}
        std::vector<std::string> *d_log_p;
        const char               *d_name;
    } b(&order, "b"), a(&order, "a");
    ryhqiv::CountdownVariable &countdown = *d_countdown;
    kemd::ManagedDatum         result(&d_allocator);
    const kemd::Datum bArgs[] = {kemd::Datum::createDouble(5),
                                 kemd::Datum::createDouble(1), text("b")};
    const kemd::Datum aArgs[] = {kemd::Datum::createDouble(5),
                                 kemd::Datum::createDouble(1), text("a")};
    // "b" is subscribed first on purpose: the expected order then shows that the pass follows the
    // keys and not the order of subscription.
    ASSERT_TRUE(countdown.evaluate(&result, bArgs, 3, &b));
    ASSERT_TRUE(countdown.evaluate(&result, aArgs, 3, &a));
    at(112);
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), order);
    d_countdown.reset();   // before its listeners here go
}

TEST_F(CountdownV1Test, TellsEveryDueTick)
{
    CountdownListener &heard = listener();
    // The same zero interval as in the version 0 test, where the two passes at 100 are silent.
    // Here each repeats the unchanged 10000.
    EXPECT_EQ(10000, start(10, 0, text("k"), &heard));
    at(100);
    at(100);
    EXPECT_EQ((std::vector<std::int64_t>{10000, 10000}), heard.d_values);
    EXPECT_EQ(1u, d_countdown->numScheduled());
    at(110);
    // The ended countdown leaves the schedule, so later passes do not visit it, while its key
    // remains in the map to stop a restart.
    EXPECT_EQ(0u, d_countdown->numScheduled());
    EXPECT_EQ(1u, d_countdown->numKeys());
}

TEST(CountdownTaggedTest, VersionOneTagsItsMemory)
{
    // Switches tagging on before any tagged allocator is made for the countdown.
    mefma::TaggedAllocatorUtil::enableTagging();
    mefp::CountingTaggedAllocatorStore tags;
    // Outlives the countdown in the inner scope, whose destructor calls `gone` on it.
    CountdownListener                  listener;
    {
        ryhqiv::v2::CountdownVariable countdown(
            [] { return kyrs::TimeInterval(); }, &tags);
        // Forty characters, more than the usual string implementations store inside the object, so
        // a string copy of it has to allocate.
        const std::string key(40, 'k');
        const kemd::Datum args[] = {
            kemd::Datum::createDouble(5), kemd::Datum::createDouble(1),
            kemd::Datum::createStringRef(key.data(), int(key.size()), nullptr)};
        kemd::ManagedDatum result;
        ASSERT_TRUE(countdown.evaluate(&result, args, 3, &listener));
        for (const char *tag : {"eternalKeys", "timerData", "listeners"}) {
            // Checked while the countdown lives: one evaluation of a new key must already have
            // drawn on all three tags.
            EXPECT_LT(0, tags.numRequests(tag)) << tag;
        }
    }
    // Runs after the countdown is destroyed and goes over every tag the store has seen, so memory
    // left under an unexpected tag fails as well.
    for (const std::string &tag : tags.tags()) {
        EXPECT_EQ(0, tags.countingAllocator(tag.c_str())->numBytesInUse()) << tag;
    }
}

}  // close unnamed namespace
