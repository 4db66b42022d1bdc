/*
 * Drives a CountdownState by hand through start, advance and notify, with every time passed in as
 * plain seconds, so no test waits for a real clock. A StateListener added to the state records
 * what notify tells it, while stateRemainingMs reads the remaining time directly. The last tests
 * cover the static helpers, which turn intervals into whole milliseconds and clone, destroy and
 * order keys.
 */
#include <ryhqiv_countdownstate.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kemt_datetimeinterval.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

using ryhqiv::CountdownState;

kyrs::TimeInterval stateTime(double s)
{
    kyrs::TimeInterval t;
    t.setFromSeconds(s);
    return t;
}

// Records the milliseconds of every value it is told; removes a listener
// when told, if given one.
struct StateListener final : ryhqiv::FunctionParametricVariable_ChangeListener {
    // Records before it removes, so the value that triggers the removal is kept too. Clearing the
    // victim limits the removal to one notification.
    void valueChanged(const kemd::Datum &value) override
    {
        d_values.push_back(value.theDatetimeInterval().totalMilliseconds());
        if (d_victim_p) {
            d_state_p->removeListener(d_victim_p);
            d_victim_p = nullptr;
        }
    }
    void gone() override {}

    std::vector<std::int64_t> d_values;
    // Must be set whenever d_victim_p is, since valueChanged calls through it unchecked.
    CountdownState           *d_state_p  = nullptr;
    StateListener                 *d_victim_p = nullptr;
};

std::int64_t stateRemainingMs(const CountdownState &state)
{
    kemd::ManagedDatum value;
    return state.remaining(&value).theDatetimeInterval().totalMilliseconds();
}

TEST(CountdownStateTest, TicksEveryPeriodAndClampsTheLastToTheEnd)
{
    const kyrs::TimeInterval t = stateTime(1000);
    CountdownState           state;
    StateListener                 listener;
    state.start(t, 10000, 3000);
    state.addListener(&listener);
    EXPECT_EQ(10000, stateRemainingMs(state));
    EXPECT_EQ(stateTime(1003), state.next());
    // The countdown ends at 1000 + 10 = 1010 s. Ticks at 1003, 1006 and 1009 leave 7, 4 and 1 s; a
    // full period more would be 1012, so the last tick is held to 1010 and leaves 0. The state
    // must not count as finished before that last advance.
    for (double at : {1003, 1006, 1009, 1010}) {
        ASSERT_FALSE(state.isFinished());
        state.advance(stateTime(at));
        state.notify();
    }
    EXPECT_EQ((std::vector<std::int64_t>{7000, 4000, 1000, 0}), listener.d_values);
    EXPECT_TRUE(state.isFinished());
    state.advance(stateTime(2000));
    EXPECT_EQ(0, stateRemainingMs(state)) << "a finished state stays at 0";
}

TEST(CountdownStateTest, ALateTickFollowsTheClock)
{
    CountdownState state;
    state.start(stateTime(0), 10000, 3000);
    // The first tick was due at 3 s but comes at 5 s: 10 - 5 leaves 5 s, and the next tick is
    // counted from the late one, 5 + 3 = 8, not from the missed 3 + 3 = 6.
    state.advance(stateTime(5));
    EXPECT_EQ(5000, stateRemainingMs(state));
    EXPECT_EQ(stateTime(8), state.next());

    // A tick before the next one is due moves nothing.
    state.advance(stateTime(6));
    // The later of the due time 8 and the given time 6 is taken, so 10 - 8 leaves 2 s.
    EXPECT_EQ(2000, stateRemainingMs(state)) << "current is the later of next and now";
}

TEST(CountdownStateTest, APeriodLongerThanTheDurationTicksOnceAtTheEnd)
{
    CountdownState state;
    state.start(stateTime(0), 2000, 5000);
    // The first tick is the earlier of the period's 5 s and the end at 2 s.
    EXPECT_EQ(stateTime(2), state.next());
    state.advance(stateTime(2));
    EXPECT_TRUE(state.isFinished());
}

TEST(CountdownStateTest, ValuesAreWholeMillisecondsOfAnInterval)
{
    // One day plus 1500000 ns, which is 1.5 ms; the half millisecond is dropped, leaving 1 day and
    // 1000 microseconds.
    kyrs::TimeInterval dayAndAHalfMs(86400, 1500000);
    kemd::ManagedDatum value;
    value.adopt(CountdownState::intervalDatum(dayAndAHalfMs, nullptr));
    ASSERT_EQ(kemd::Datum::e_DATETIME_INTERVAL, value.datum().type());
    EXPECT_EQ(1, value.datum().theDatetimeInterval().days());
    EXPECT_EQ(1000, value.datum().theDatetimeInterval().microseconds());

    // Just under -2 ms gives -1: the conversion cuts toward zero and does not round down.
    EXPECT_EQ(-1, CountdownState::toMilliseconds(kyrs::TimeInterval(0, -1999999)));
    // This many seconds times 1000 does not fit 64 bits, so the result has to stop at the limit
    // instead of wrapping.
    EXPECT_EQ(CountdownState::k_MAX_MILLISECONDS,
              CountdownState::toMilliseconds(kyrs::TimeInterval(INT64_MAX, 0)));
    value.adopt(CountdownState::intervalDatum(kyrs::TimeInterval(INT64_MIN, 0),
                                              nullptr));
    EXPECT_EQ(-CountdownState::k_MAX_MILLISECONDS,
              value.datum().theDatetimeInterval().totalMilliseconds())
        << "held to what an interval datum carries";
}

TEST(CountdownStateTest, NotifiesInOrderAndSkipsListenersRemovedMeanwhile)
{
    CountdownState state;
    StateListener       first, second, third;
    state.start(stateTime(0), 3000, 1000);
    state.addListener(&first);
    state.addListener(&second);
    state.addListener(&third);
    // The first listener removes the second while notify is still going through the list. The
    // second must not be told any more, and the third must not be skipped because the list got
    // shorter.
    first.d_state_p  = &state;
    first.d_victim_p = &second;
    state.advance(stateTime(1));
    state.notify();
    EXPECT_EQ(std::vector<std::int64_t>{2000}, first.d_values);
    EXPECT_TRUE(second.d_values.empty());
    EXPECT_EQ(std::vector<std::int64_t>{2000}, third.d_values);
    EXPECT_EQ(2u, state.numListeners());
    state.removeListener(&first);
    EXPECT_FALSE(state.hasListener(&first));
    EXPECT_TRUE(state.hasListener(&third));
}

TEST(CountdownStateTest, KeysCloneDeepAndOrderLikeTheTableFoundation)
{
    kyrma::TestAllocator allocator;
    const std::string    text(40, 'k');   // a block, not inline
    // The string datum only refers to the bytes of `text`, so a different data pointer in the
    // clone shows that the characters were copied as well as the array.
    const kemd::Datum    key[] = {kemd::Datum::createStringRef(text, nullptr),
                                  kemd::Datum::createInteger(7)};

    const std::int64_t before = allocator.numAllocations();
    const CountdownState::Key none =
        CountdownState::cloneKey(CountdownState::Key{key, 0}, &allocator);
    EXPECT_EQ(0u, none.size);
    EXPECT_EQ(before, allocator.numAllocations()) << "an empty key allocates nothing";

    const CountdownState::Key copy =
        CountdownState::cloneKey(CountdownState::Key{key, 2}, &allocator);
    ASSERT_EQ(2u, copy.size);
    EXPECT_NE(text.data(), copy.data[0].theString().data());
    EXPECT_EQ(text, copy.data[0].theString());
    // Neither key sorting below the other is how an ordering says that two keys are equal.
    EXPECT_FALSE(CountdownState::keyLess(copy, CountdownState::Key{key, 2}));
    EXPECT_FALSE(CountdownState::keyLess(CountdownState::Key{key, 2}, copy));
    // Takes the allocator that made the clone; no block left in use means the array and the string
    // bytes were both given back.
    CountdownState::destroyKey(copy, &allocator);
    EXPECT_EQ(0, allocator.numBlocksInUse());

    const kemd::Datum one    = kemd::Datum::createInteger(1);
    const kemd::Datum oneD   = kemd::Datum::createDouble(1.0);
    const kemd::Datum upper  = kemd::Datum::createStringRef("A", 1, nullptr);
    const kemd::Datum lower  = kemd::Datum::createStringRef("a", 1, nullptr);
    const kemd::Datum pair[] = {one, upper};
    auto less = [](const kemd::Datum *l, std::size_t ln, const kemd::Datum *r,
                   std::size_t rn) {
        return CountdownState::keyLess(CountdownState::Key{l, ln},
                                       CountdownState::Key{r, rn});
    };
    EXPECT_FALSE(less(&one, 1, &oneD, 1) || less(&oneD, 1, &one, 1))
        << "1 and 1.0 name one countdown";
    // Only asks that the two differ, not which case comes first.
    EXPECT_TRUE(less(&upper, 1, &lower, 1) || less(&lower, 1, &upper, 1))
        << "letter case counts";
    // With length 1, `pair` is the key {1}, the beginning of {1, "A"}.
    EXPECT_TRUE(less(pair, 1, pair, 2)) << "a proper prefix first";
    EXPECT_FALSE(less(pair, 2, pair, 1));
    EXPECT_TRUE(less(&one, 1, &upper, 1)) << "numbers before texts";
}

}  // close unnamed namespace
