/*
 * Tests the token provider service against a fake timer service whose timers fire only when a test
 * calls `tick`. Three logs carry the evidence: timer calls in `d_timers.d_log`, tokens received in
 * `d_tokens`, and recorded calls in the session's writer, where the process-wide scope hook also
 * adds its lines. Most checks compare a whole log, so order and absence of entries count as much
 * as presence. The last test replaces the fake with a real adapter over a small host to check how
 * the two records nest.
 */
#include <meji_tokenproviderservice.h>

#include <meji_timerserviceadapter.h>

#include <mefp_timerservice.h>
#include <mefu_scopehook.h>
#include <mejp_timerservice.h>
#include <mejp_tokenreceiver.h>

#include <tucp_testsession.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

typedef std::vector<std::string> Lines;

// The session that hook lines go to. It is null outside the fixture, and the hook then records
// nothing.
tucp::TestSession *g_tokenSession = nullptr;

void installTokenHook()
{
    // Each fixture installs its own: the hook is process-wide.
    mefu::ScopeHook::defaultHook() = [](int kind, bool enter, bool) {
        if (g_tokenSession) {
            g_tokenSession->writer().record("hook " + std::to_string(kind)
                                       + (enter ? " enter" : " exit"));
        }
    };
    mefu::ScopeHook::setInstalled();
}

// The context's timers as the providers see them.
class Timers : public mejp::TimerService {
  public:
    void cancel(int instance, int id) override
    {
        // Logged even for an unknown id, so a second cancel of the same timer would show up in the
        // comparisons.
        d_log.push_back("cancel " + std::to_string(instance) + " "
                        + std::to_string(id));
        d_live.erase(id);
    }
    int setInterval(int instance, const Callback &callback, int ms) override
    {
        d_log.push_back("interval " + std::to_string(instance) + " "
                        + std::to_string(ms));
        // Ids count up from 1 and are not reused: the first timer of a test is 1, and a restarted
        // one gets a new number.
        d_live[++d_next] = callback;
        return d_next;
    }
    int setTimeout(int, const Callback &, int) override { return -1; }

    // `at` throws for an id that was cancelled or never set, so ticking a dead timer fails the
    // test.
    void tick(int id) { d_live.at(id)(); }

    Lines                   d_log;
    std::map<int, Callback> d_live;
    int                     d_next = 0;
};

// A receiver that logs its tokens and may act during them.
class Receiver : public mejp::TokenReceiver {
  public:
    Receiver(const std::string &name, Lines *log) : d_name(name), d_log(log) {}
    int receiveTokens(int count) override
    {
        d_log->push_back(d_name + " " + std::to_string(count));
        // The action runs after the token is logged, so a receiver that removes itself still shows
        // the token it got.
        if (d_onTokens) {
            d_onTokens();
        }
        return 0;
    }
    std::string           d_name;
    Lines                *d_log;
    std::function<void()> d_onTokens;
};

// Fixture with a service of node 3, which is why 3 appears in the expected timer and session
// lines. `d_timers` is declared before `d_service`, which keeps its address, and so is destroyed
// after it. Handles local to a test body go before both, so their providers can still cancel.
class TokenProviderServiceTest : public ::testing::Test {
  protected:
    TokenProviderServiceTest()
    : d_session(std::make_shared<tucp::TestSession>())
    , d_service(3, &d_timers)
    {
        installTokenHook();
        g_tokenSession = d_session.get();
    }
    // Cleared before the members are destroyed, so a hook firing later does not reach a dead
    // session.
    ~TokenProviderServiceTest() override { g_tokenSession = nullptr; }

    const Lines &log() { return d_session->writer().log(); }

    std::shared_ptr<tucp::TestSession> d_session;
    Timers                             d_timers;
    meji::TokenProviderService         d_service;
    Lines                              d_tokens;
};

TEST_F(TokenProviderServiceTest, OneProviderPerIntervalWhileHeld)
{
    kyrma::ManagedPtr<mejp::TokenProvider> first  = d_service.tokenProvider(500);
    kyrma::ManagedPtr<mejp::TokenProvider> second = d_service.tokenProvider(500);
    EXPECT_EQ(first.get(), second.get());
    kyrma::ManagedPtr<mejp::TokenProvider> other = d_service.tokenProvider(250);
    EXPECT_NE(first.get(), other.get());
    EXPECT_EQ(2, d_service.numEntries());

    // Released by all: the next call makes a new one (stopped, no timer).
    first.reset();
    second.reset();
    // The walk passes the live 250 entry, erases the expired 500 one and inserts a new one, which
    // leaves two entries.
    kyrma::ManagedPtr<mejp::TokenProvider> again = d_service.tokenProvider(500);
    auto *imp =
        dynamic_cast<meji::TokenProviderService::TokenProviderImp *>(again.get());
    ASSERT_TRUE(imp);
    EXPECT_TRUE(imp->isStopped());
    EXPECT_EQ(500, imp->interval());
    EXPECT_TRUE(d_timers.d_log.empty());

    // Gone providers below the interval asked for are dropped on the way.
    other.reset();
    again.reset();
    EXPECT_EQ(2, d_service.numEntries());
    // Both 250 and 500 have expired and lie below 1000, so the walk erases them and only the new
    // entry remains.
    kyrma::ManagedPtr<mejp::TokenProvider> large = d_service.tokenProvider(1000);
    EXPECT_EQ(1, d_service.numEntries());
}

TEST_F(TokenProviderServiceTest, TheTimerRunsOnlyWhileAReceiverIsRegistered)
{
    Receiver a("a", &d_tokens), b("b", &d_tokens);
    kyrma::ManagedPtr<mejp::TokenProvider> provider =
                                                d_service.tokenProvider(500);
    provider->addReceiver(&a);
    provider->addReceiver(&b);
    // The second receiver must not set another timer; "3 500" is the node id and the interval.
    EXPECT_EQ((Lines{"interval 3 500"}), d_timers.d_log);
    provider->removeReceiver(&a);
    EXPECT_EQ(1u, d_timers.d_log.size());
    provider->removeReceiver(&b);
    EXPECT_EQ((Lines{"interval 3 500", "cancel 3 1"}), d_timers.d_log);
    provider->removeReceiver(&b);   // not registered: ignored
    provider->addReceiver(&a);
    EXPECT_EQ((Lines{"interval 3 500", "cancel 3 1", "interval 3 500"}),
              d_timers.d_log);
    auto *imp =
      dynamic_cast<meji::TokenProviderService::TokenProviderImp *>(provider.get());
    // The restart took a new id, and the provider must hold that one to cancel the right timer
    // later.
    EXPECT_EQ(2, imp->timerId());
}

TEST_F(TokenProviderServiceTest, EachTickGivesEveryReceiverOneTokenInOrder)
{
    Receiver a("a", &d_tokens), b("b", &d_tokens), c("c", &d_tokens);
    kyrma::ManagedPtr<mejp::TokenProvider> provider =
                                                d_service.tokenProvider(250);
    // Registered as b, a, c, so that registration order differs from order by name.
    provider->addReceiver(&b);
    provider->addReceiver(&a);
    provider->addReceiver(&c);
    d_timers.tick(1);
    d_timers.tick(1);
    EXPECT_EQ((Lines{"b 1", "a 1", "c 1", "b 1", "a 1", "c 1"}), d_tokens);

    // Receivers that leave during a tick: one takes itself out, one takes
    // out the receiver after it, which then gets nothing.
    d_tokens.clear();
    b.d_onTokens = [&] { provider->removeReceiver(&b); };
    a.d_onTokens = [&] { provider->removeReceiver(&c); };
    // When b removes itself, the walk already points at a. When a then removes c, which is next,
    // the walk moves on to the end, and c gets nothing.
    d_timers.tick(1);
    EXPECT_EQ((Lines{"b 1", "a 1"}), d_tokens);
    d_tokens.clear();
    a.d_onTokens = nullptr;
    d_timers.tick(1);
    EXPECT_EQ((Lines{"a 1"}), d_tokens);
}

TEST_F(TokenProviderServiceTest, ALastHandleReleasedDuringATickIsSafe)
{
    Receiver a("a", &d_tokens);
    kyrma::ManagedPtr<mejp::TokenProvider> provider =
                                                d_service.tokenProvider(250);
    provider->addReceiver(&a);
    a.d_onTokens = [&] {
        provider->removeReceiver(&a);
        provider.reset();
    };
    // Removing a empties the list and cancels the timer, and the reset drops the last handle. The
    // provider lives on until `onTimer` returns, and its destructor finds it stopped, so a single
    // cancel is logged.
    d_timers.tick(1);
    EXPECT_EQ((Lines{"a 1"}), d_tokens);
    EXPECT_EQ((Lines{"interval 3 250", "cancel 3 1"}), d_timers.d_log);
}

TEST_F(TokenProviderServiceTest, AProviderDestroyedWithItsTimerArmedCancelsIt)
{
    Receiver a("a", &d_tokens);
    {
        kyrma::ManagedPtr<mejp::TokenProvider> provider =
                                                d_service.tokenProvider(250);
        // The receiver is left registered, so it is the destructor and not `removeReceiver` that
        // has to cancel.
        provider->addReceiver(&a);
    }
    EXPECT_EQ((Lines{"interval 3 250", "cancel 3 1"}), d_timers.d_log);
    EXPECT_TRUE(d_timers.d_live.empty());
}

TEST_F(TokenProviderServiceTest, RecordsConstructionTicksAndShutdown)
{
    Receiver a("a", &d_tokens);
    kyrma::ManagedPtr<mejp::TokenProvider> before =
                                                d_service.tokenProvider(100);
    // Starts timer 1 for the 100 ms provider, which was made at level 0 and keeps that level after
    // the attach.
    before->addReceiver(&a);
    d_service.attachDebugSession(d_session, 2);
    EXPECT_EQ((Lines{"hook 0 enter", "begin 3 TokenService 1", "hook 0 exit",
                     "end call"}),
              log());

    d_session->writer().clear();
    d_timers.tick(1);   // made before the session: hook only
    EXPECT_EQ((Lines{"hook 0 enter", "hook 0 exit"}), log());

    kyrma::ManagedPtr<mejp::TokenProvider> after = d_service.tokenProvider(500);
    after->addReceiver(&a);
    d_session->writer().clear();
    d_timers.tick(2);
    // At level 2 the tick is recorded with type 0 and its interval as an argument.
    EXPECT_EQ((Lines{"hook 0 enter", "begin 3 onTimer 0", "int 'interval' 500",
                     "release", "hook 0 exit", "end call"}),
              log());

    d_session->writer().clear();
    d_service.shutdown();
    // The closing "end call" is expected although `shutdown` drops the service's session before
    // its scope ends.
    EXPECT_EQ((Lines{"hook 0 enter", "begin 3 shutdown 2", "hook 0 exit",
                     "end call"}),
              log());
    // Cancels come in order of interval, as `shutdown` walks the map: 100 before 500.
    EXPECT_EQ((Lines{"interval 3 100", "interval 3 500", "cancel 3 1",
                     "cancel 3 2"}),
              d_timers.d_log);
    EXPECT_TRUE(d_timers.d_live.empty());
    EXPECT_EQ(0, d_service.numEntries());

    // Starts again from an empty map, no longer recording.
    kyrma::ManagedPtr<mejp::TokenProvider> fresh = d_service.tokenProvider(500);
    // `after` is still held, so its address cannot be reused and the comparison shows a new
    // provider.
    EXPECT_NE(after.get(), fresh.get());
    d_session->writer().clear();
    d_service.shutdown();
    EXPECT_EQ((Lines{"hook 0 enter", "hook 0 exit"}), log());
}

TEST_F(TokenProviderServiceTest, ProfilingTicksAreBareRecords)
{
    Receiver a("a", &d_tokens);
    d_service.attachDebugSession(d_session, 3);
    kyrma::ManagedPtr<mejp::TokenProvider> provider =
                                                d_service.tokenProvider(500);
    provider->addReceiver(&a);
    d_session->writer().clear();
    d_timers.tick(1);
    // Level 3 gives type 5 instead of 0, and no "interval" or "release" line.
    EXPECT_EQ((Lines{"hook 0 enter", "begin 3 onTimer 5", "hook 0 exit",
                     "end call"}),
              log());
}

TEST(TokenProviderServiceAdapterTest, TicksAreRecordedInsideTheAdapterFiring)
{
    // No fixture runs here and `g_tokenSession` is null, so the expected log has no hook lines.
    installTokenHook();
    struct Host : mefp::TimerService {
        void cancel(int) override {}
        int  setInterval(const Callback &callback, int) override
        {
            d_callback = callback;
            return 1;
        }
        int setTimeout(const Callback &, int) override { return 2; }
        Callback d_callback;
    } host;
    auto session = std::make_shared<tucp::TestSession>();
    auto adapter = std::make_shared<meji::TimerServiceAdapter>(
        2, &host, [] { return std::int64_t(0); },
        [] { return kemt::Datetime(); }, [] { return kyrs::TimeInterval(); });
    meji::TokenProviderService service(3, adapter);
    adapter->attachDebugSession(session, 3);
    service.attachDebugSession(session, 3);
    Lines    tokens;
    Receiver a("a", &tokens);
    kyrma::ManagedPtr<mejp::TokenProvider> provider = service.tokenProvider(40);
    provider->addReceiver(&a);
    session->writer().clear();
    // Fires the callback the adapter gave the host, so the call passes through the adapter (node
    // 2) before it reaches the provider (node 3). The provider's record must open and close within
    // the adapter's.
    host.d_callback();
    EXPECT_EQ((Lines{"begin 2 interval 5", "begin 3 onTimer 5", "end call",
                     "end call"}),
              session->writer().log());
    EXPECT_EQ((Lines{"a 1"}), tokens);
}

}  // close unnamed namespace
