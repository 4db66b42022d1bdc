/*
 * Drives the replay service and the adapter against a real timer service adapter, without waiting
 * for time to pass. The fixture supplies that service with fixed clocks, and the adapter tests put
 * a `TimerReplayAdapter` over it before they register timers or read clocks. Firings are then
 * requested by {instance, ms}, and the tests look at what reached the callbacks, at the error text
 * and at the clock readings.
 */
#include <mejtm_timerreplay.h>

#include <meji_timerserviceadapter.h>
#include <meji_tokenproviderservice.h>

#include <mejp_tokenprovider.h>
#include <mejp_tokenreceiver.h>

#include <kemt_datetime.h>
#include <kyrs_timeinterval.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

struct Receiver : mejp::TokenReceiver {
    std::vector<int> grants;
    int              receiveTokens(int count) override
    {
        grants.push_back(count);
        return 0;
    }
};

struct TimerReplayTest : ::testing::Test {
    // The utc clock starts at -1, so the 1234 read back in the clock test can only come from the
    // replay time.
    std::shared_ptr<meji::TimerServiceAdapter> timers =
        std::make_shared<meji::TimerServiceAdapter>(
            2, nullptr, [] { return std::int64_t(-1); },
            [] { return kemt::Datetime(); },
            [] { return kyrs::TimeInterval(); });
    kemt::Datetime when{2026, 12, 28, 6, 30, 0};
};

TEST_F(TimerReplayTest, ATokenTimerIsFiredOnlyByItsExactKey)
{
    // The adapter comes before the token provider so that the provider's timer goes to the replay
    // service, where numTimers() can see it.
    mejtm::TimerReplayAdapter  replay(timers.get());
    meji::TokenProviderService tokens(3, timers);
    kyrma::ManagedPtr<mejp::TokenProvider> provider = tokens.tokenProvider(500);
    Receiver a, b;
    provider->addReceiver(&a);
    provider->addReceiver(&b);
    // Two receivers of one provider leave a single timer under {3, 500}, and the one firing below
    // still has to reach both.
    ASSERT_EQ(1u, replay.service()->numTimers());

    int         calls = 0;
    std::string error;
    ASSERT_EQ(0, replay.interval(&error, [&calls] { ++calls; }, 3, 500, 1,
                                 when, 0));
    EXPECT_EQ(1u, a.grants.size());
    EXPECT_EQ(1u, b.grants.size());

    EXPECT_NE(0, replay.interval(&error, [] {}, 3, 250, 1, when, 0));
    EXPECT_EQ("matching timer not found", error);
    error.clear();
    EXPECT_NE(0, replay.timeout(&error, [] {}, 4, 500, 1, when, 0));
    EXPECT_EQ("matching timer not found", error);

    // A fired timer stays: it fires again, through "timeout" too.
    ASSERT_EQ(0, replay.timeout(&error, [] {}, 3, 500, 2, when, 0));
    EXPECT_EQ(2u, a.grants.size());
    // `a` and `b` are destroyed before `provider`, which was given their addresses, so they are
    // taken out first.
    provider->removeReceiver(&a);
    provider->removeReceiver(&b);
}

TEST_F(TimerReplayTest, RegistrationsAndCancels)
{
    mejtm::TimerReplayService service;
    int                       first = 0, second = 0;
    // Both registrations use the key {7, 100}, so two ids are issued for one remembered callback.
    const int id1 = service.setInterval(7, [&first] { ++first; }, 100);
    const int id2 = service.setTimeout(7, [&second] { ++second; }, 100);
    EXPECT_NE(id1, id2);
    EXPECT_EQ(1u, service.numTimers());
    std::string error;
    ASSERT_EQ(0, service.fire(&error, 7, 100, nullptr));
    EXPECT_EQ(0, first);  // the later registration replaced it
    EXPECT_EQ(1, second);

    service.cancel(0, 999);  // never issued: ignored
    // An id leads to its key and not to its own callback: cancelling the replaced `id1` empties
    // {7, 100} although the callback stored there came with `id2`.
    service.cancel(0, id1);
    EXPECT_EQ(0u, service.numTimers());
    service.cancel(0, id2);  // its key is gone already: ignored
    service.cancel(0, id1);
    EXPECT_NE(0, service.fire(&error, 7, 100, nullptr));
}

TEST_F(TimerReplayTest, TheClocksShowTheReplayTimeAlsoAfterTheAdapterIsGone)
{
    auto replay = std::make_unique<mejtm::TimerReplayAdapter>(timers.get());
    // 5500001 microseconds are 5 seconds and 500001 microseconds, which is the 500001000
    // nanoseconds expected below.
    replay->timestamp(1234, when, 5500001);
    EXPECT_EQ(1234, timers->utcFunction()());
    EXPECT_EQ(when, timers->currentFunction()());
    EXPECT_EQ(kyrs::TimeInterval(5, 500001000), timers->monotonicFunction()());
    replay.reset();
    EXPECT_EQ(1234, timers->utcFunction()());
    EXPECT_EQ(kyrs::TimeInterval(5, 500001000), timers->monotonicFunction()());
}

TEST_F(TimerReplayTest, MicrosecondsBecomeSecondsAndNanoseconds)
{
    // Negative input rounds towards zero and both parts keep the sign: -1500000 gives -1 second
    // and -500000000 nanoseconds, not -2 seconds and a positive rest.
    struct Case {
        std::int64_t us, seconds, nanoseconds;
    } cases[] = {
        {0, 0, 0}, {1, 0, 1000}, {999999, 0, 999999000}, {1000000, 1, 0},
        {-1, 0, -1000}, {-1500000, -1, -500000000},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(kyrs::TimeInterval(c.seconds, c.nanoseconds),
                  mejtm::TimerReplayAdapter::fromMicroseconds(c.us))
            << c.us;
    }
}

TEST_F(TimerReplayTest, TheDispatchFunctionReachesOnlyTheCurrentReplayCall)
{
    mejtm::TimerReplayAdapter replay(timers.get());
    std::function<void()>     dispatch = replay.dispatchFunction();
    int                       reached  = 0;
    // The timer's own callback calls `dispatch`, so a replayed firing reaches the replay callback
    // by way of the timer.
    timers->setInterval(9, [&dispatch] { dispatch(); }, 250);
    dispatch();  // outside a replay call: nothing
    std::string error;
    ASSERT_EQ(0, replay.interval(&error, [&reached] { ++reached; }, 9, 250, 0,
                                 when, 0));
    EXPECT_EQ(1, reached);
    dispatch();
    EXPECT_EQ(1, reached);
    // A failed call leaves no replay callback behind.
    EXPECT_NE(0, replay.interval(&error, [&reached] { ++reached; }, 9, 1, 0,
                                 when, 0));
    dispatch();
    EXPECT_EQ(1, reached);
}

}  // namespace
