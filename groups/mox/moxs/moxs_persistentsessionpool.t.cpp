// The persistent session pool over an in-process channel factory whose
// connects fail or succeed when the test says so, with short intervals.

#include <moxs_persistentsessionpool.h>

#include <moxs_persistentappsession.h>
#include <moxs_persistentsession.h>
#include <moxs_persistentsessionnegotiator.h>
#include <moxs_testchannel.t.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>
#include <kyrma_sharedptrutil.h>
#include <kyrs_violationrecorder.h>

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace moxs_test;
using moxs::PersistentSessionPool;
// Steady rather than wall time, so the gap between two requests' `when` values stays right when
// the system clock is adjusted during a test.
typedef std::chrono::steady_clock Clock;

kyrs::TimeInterval ms(int count)
{
    kyrs::TimeInterval result;
    result.addMilliseconds(count);
    return result;
}

// One listen or connect request the factory was given.
struct Request {
    // A copy of a request shares `userData` and `closed` with the recorded one. A test that took
    // its copy early still sees the pool's later changes to the connect context and the release of
    // the handle, and the copy keeps the context alive for events sent after the pool is gone.
    bool                            isConnect = false;
    std::string                     endpoint;
    moxsc::ConnectOptions           options;
    moxsc::ChannelFactory::Callback callback;
    moxsc::ChannelDecorator        *decorator = nullptr;
    std::shared_ptr<void>           userData;
    // Set to true by the deleter of the handle given out in `TestFactory::add`, which is how a
    // test sees that the pool let go of a request.
    std::shared_ptr<bool>           closed = std::make_shared<bool>(false);
    // Taken when the request object is built in `add`, just before it is recorded. Copies keep
    // this value, so the difference between two requests measures the pool's reconnect delay.
    Clock::time_point               when = Clock::now();
};

// Records requests; the test decides their outcome.
class TestFactory : public moxsc::ChannelFactory {
  public:
    // Counts the call whatever it returns, so a failed start is included in `d_starts`.
    int start() override
    {
        ++d_starts;
        return d_startResult;
    }
    void stop() override { ++d_stops; }

    int listen(Handle *handle, const Callback &callback,
               moxsc::ChannelDecorator *decorator,
               const std::string &endpoint,
               std::shared_ptr<void> userData) override
    {
        return add(handle, callback, decorator, endpoint,
                   moxsc::ConnectOptions(), std::move(userData), false);
    }

    int connect(Handle *handle, const Callback &callback,
                moxsc::ChannelDecorator *decorator,
                const std::string &endpoint,
                const moxsc::ConnectOptions &options,
                std::shared_ptr<void> userData) override
    {
        return add(handle, callback, decorator, endpoint, options,
                   std::move(userData), true);
    }

    // Waits for the `n`-th request (counting from 1) and returns a copy.
    Request request(std::size_t n)
    {
        // Requests may come from the pool's scheduler thread, hence the wait. On a timeout the
        // test is marked failed but goes on with a default `Request`, whose callback is empty,
        // whose decorator is null and whose endpoint is "". The copy is made before the guard
        // releases the lock.
        std::unique_lock<std::mutex> guard(d_mutex);
        EXPECT_TRUE(d_changed.wait_for(guard, k_WAIT, [&] {
            return d_requests.size() >= n;
        })) << "request " << n << " never came";
        return d_requests.size() >= n ? d_requests[n - 1] : Request();
    }

    std::size_t numRequests()
    {
        std::lock_guard<std::mutex> guard(d_mutex);
        return d_requests.size();
    }

    // Reports the end of a connect request's attempts.
    void failConnect(const Request &request)
    {
        // Plays the factory's part by running the callback on the calling thread, with neither
        // handle nor channel. The user data goes as a raw pointer; `request` holds the owning
        // reference for the length of the call.
        request.callback(moxsc::ChannelFactoryEvent::e_CONNECT_FAILED,
                         moxsc::Status(0, moxsc::Status::e_CONNECTION, -1),
                         nullptr, nullptr, request.userData.get());
    }

    // Makes a channel for `request`, decorates it and, when that works,
    // reports it up.  Returns the channel; `*status` gets the decoration's.
    std::shared_ptr<TestChannel> establish(const Request &request,
                                           moxsc::Status *status = nullptr)
    {
        // Blocks until the decoration reports a status, so it suits a negotiator that answers
        // without further input. With `d_mode` 0 the message would have to be delivered after
        // `decorate` returns, so tests of that mode call `decorate` themselves.
        auto channel = std::make_shared<TestChannel>(request.endpoint);
        // This second reference stays for the factory's lifetime. Use counts for channels made
        // here therefore include it: once the pool has let go, 2 are left, the test's and this
        // one.
        d_channels.push_back(channel);
        kyrma::ManagedPtr<moxsc::Channel> managed =
            kyrma::SharedPtrUtil::toManaged(
                std::shared_ptr<moxsc::Channel>(channel));
        // Shared with the callback, because a negotiation may end on another thread and the
        // promise has to live until then. The callback holds its own copy of `request` for the
        // same reason, which keeps the user data valid.
        auto done = std::make_shared<std::promise<moxsc::Status>>();
        request.decorator->decorate(
            std::move(managed),
            [request, done](const moxsc::Status               &result,
                            kyrma::ManagedPtr<moxsc::Channel> *decorated) {
                // The channel is reported up before the promise is set. When `establish` returns
                // after a success, the pool has already handled the event, so tests may look at
                // its effects straight away.
                if (result.isSuccess()) {
                    EXPECT_NE(nullptr, decorated);
                    request.callback(moxsc::ChannelFactoryEvent::e_CHANNEL_UP,
                                     result, nullptr, decorated,
                                     request.userData.get());
                }
                else {
                    EXPECT_EQ(nullptr, decorated);
                }
                done->set_value(result);
            },
            request.userData.get());
        auto future = done->get_future();
        EXPECT_EQ(std::future_status::ready, future.wait_for(k_WAIT));
        moxsc::Status result = future.get();
        if (status) {
            *status = result;
        }
        return channel;
    }

    std::atomic<int> d_starts{0};
    std::atomic<int> d_stops{0};
    // Returned by later calls of `start`. A test sets it beforehand to make an owned factory fail,
    // as with 7 in `OwnedFactoryAndNegotiator`.
    int              d_startResult = 0;

  private:
    int add(Handle *handle, const Callback &callback,
            moxsc::ChannelDecorator *decorator, const std::string &endpoint,
            const moxsc::ConnectOptions &options,
            std::shared_ptr<void> userData, bool isConnect)
    {
        if (0 == endpoint.rfind("bad", 0)) {
            return -1;
        }
        Request request;
        request.isConnect = isConnect;
        request.endpoint  = endpoint;
        request.options   = options;
        request.callback  = callback;
        request.decorator = decorator;
        request.userData  = std::move(userData);
        // The deleter captures the flag alone and not the request, so the handle does not keep the
        // callback or the user data alive.
        std::shared_ptr<bool> closed = request.closed;
        // A `shared_ptr` made from a null pointer and a deleter still runs that deleter when its
        // last copy goes. The handle thus needs no object: dropping it sets the flag that the
        // request's copies share.
        if (handle) {
            *handle = std::shared_ptr<void>(
                nullptr, [closed](void *) { *closed = true; });
        }
        // The lock is taken once the request is complete and covers the insertion and the
        // notification, so a waiter in `request` sees either no entry or a finished one.
        std::lock_guard<std::mutex> guard(d_mutex);
        d_requests.push_back(request);
        d_changed.notify_all();
        return 0;
    }

    std::mutex                                d_mutex;
    std::condition_variable                   d_changed;
    std::deque<Request>                       d_requests;
    std::vector<std::shared_ptr<TestChannel>> d_channels;
};

class App : public moxs::PersistentAppSession {
  public:
    explicit App(moxs::PersistentSession *session) : d_session_p(session) {}
    void onMessage(const kuwb::Blob &) override { ++d_messages; }
    moxs::PersistentSession *session() const override { return d_session_p; }

    moxs::PersistentSession *d_session_p;
    // Atomic because messages arrive on a channel's thread while the test thread polls the count.
    std::atomic<int>         d_messages{0};
};

// Negotiates by mode: 1 done at once, -1 refuses, 0 reads one message and
// succeeds when it is "ok", 2 keeps the completion (in `d_kept`) and
// answers later, or never.
class TestNegotiator : public moxs::PersistentSessionNegotiator {
  public:
    // The result tells the pool how things stand: positive is negotiated already, negative is a
    // refusal, and 0 means that `completion` will bring the answer. Modes 1 and -1 are returned as
    // they are and leave `completion` unrun.
    int negotiate(moxs::PersistentSession *session,
                  const Completion        &completion) override
    {
        if (2 == d_mode) {
            // Keeping the completion leaves the negotiation open for as long as the test wants.
            // Clearing `d_kept` is how a test drops a negotiation unanswered.
            d_kept = completion;
            return 0;
        }
        if (0 != d_mode) {
            return d_mode;
        }
        // A nonzero result of the session's own `negotiate` becomes -1. Passed on unchanged, a
        // positive one would read as negotiated at once.
        return 0 == session->negotiate(
                        nullptr, kyrs::TimeInterval(600, 0), 4,
                        [completion](const kuwb::Blob &data) {
                            std::string text = toString(data);
                            // The comparison starts after the first four bytes, which precede the
                            // text given to `frame`. For `frame("ok")` the two bytes at offset 4
                            // are "ok" and the negotiation succeeds; for `frame("no")` it fails.
                            completion(text.substr(4, 2) == "ok");
                            return false;
                        },
                        [completion](const moxsc::Status &) {
                            // An error answers the completion too, so a read that breaks off ends
                            // the negotiation as a failure instead of leaving it open.
                            completion(false);
                        })
                   ? 0
                   : -1;
    }

    void createAppSession(kyrma::ManagedPtr<moxs::PersistentAppSession> *result,
                          moxs::PersistentSession *session,
                          kyrma::Allocator        *allocator) override
    {
        *result = kyrma::ManagedPtrUtil::make<App>(allocator, session);
    }

    int        d_mode = 1;
    Completion d_kept;
};

// The states reported, in order, with their application sessions.
class StateLog {
  public:
    PersistentSessionPool::SessionStateCallback callback()
    {
        // The callback captures the log itself, so the log must outlive the pool using it; here it
        // is a fixture member while the pools are locals of the tests. It runs under the pool's
        // lock and therefore just records and notifies, without calling the pool back.
        return [this](moxs::PersistentAppSession      *app,
                      PersistentSessionPool::SessionState state) {
            std::lock_guard<std::mutex> guard(d_mutex);
            d_entries.emplace_back(app, state);
            d_changed.notify_all();
        };
    }

    // Waits until `n` states were reported.
    bool waitFor(std::size_t n)
    {
        // `n` counts the reports since the log was made, not since the last wait. Entries are not
        // removed, so a test waits for 1, then 2, and so on, and a state that came before the call
        // is counted. The result is false on a timeout.
        std::unique_lock<std::mutex> guard(d_mutex);
        return d_changed.wait_for(guard, k_WAIT,
                                  [&] { return d_entries.size() >= n; });
    }

    std::vector<int> states()
    {
        std::lock_guard<std::mutex> guard(d_mutex);
        // The states go out as plain integers, copied under the lock, so tests can compare the
        // whole sequence with a `std::vector<int>`.
        std::vector<int> result;
        for (const auto &entry : d_entries) {
            result.push_back(entry.second);
        }
        return result;
    }

    moxs::PersistentAppSession *app(std::size_t i)
    {
        std::lock_guard<std::mutex> guard(d_mutex);
        // `at` throws when fewer than `i + 1` states were reported, so call `waitFor` first. The
        // log does not own the application session: tests use the pointer while its session is up,
        // before they close the channel.
        return d_entries.at(i).first;
    }

  private:
    std::mutex              d_mutex;
    std::condition_variable d_changed;
    std::vector<std::pair<moxs::PersistentAppSession *, int>> d_entries;
};

class PersistentSessionPoolTest : public ::testing::Test {
  protected:
    // `d_observer` is declared before `d_manager`, so it exists when its address is passed here
    // and is destroyed after the manager. Keep that order.
    PersistentSessionPoolTest() : d_manager(&d_observer, levels())
    {
        d_options.name     = "pool";
        // The delay before the first endpoint is tried again. Shortened from the default of 30
        // seconds so that tests can wait for it, yet far above the 1 ms that they pass as the
        // request's interval, so that the two can be told apart.
        d_options.interval = ms(300);
    }

    static kivl_LoggerManagerConfiguration levels()
    {
        kivl_LoggerManagerConfiguration result;
        result.setDefaultThresholdLevels(kivl_Severity::e_TRACE,
                                         kivl_Severity::e_TRACE, 0, 0);
        return result;
    }

    // (severity, message) of the pool's records that contain `text`.
    std::vector<std::pair<int, std::string>> logged(const std::string &text)
    {
        // Matches by category and substring and gives an empty vector when nothing fits. Callers
        // include "(pool) " in the text when the prefix itself matters.
        std::vector<std::pair<int, std::string>> result;
        for (const kivl_TestObserver::Publication &p :
             d_observer.publications()) {
            if (p.category == "MOXS.PERSISTENTSESSIONPOOL" &&
                p.message.find(text) != std::string::npos) {
                result.emplace_back(p.severity, p.message);
            }
        }
        return result;
    }

    static const PersistentSessionPool::ConnectContext &
    contextOf(const Request &request)
    {
        // Valid for connect requests only, since the pool gives a listen request null user data.
        // The reference points into the shared context, not into a snapshot: it shows what the
        // pool made of it since, and lasts while some copy of the request does.
        return *static_cast<PersistentSessionPool::ConnectContext *>(
            request.userData.get());
    }

    kivl_TestObserver                  d_observer;
    kivl_LoggerManager                 d_manager;
    TestFactory                        d_factory;
    TestNegotiator                     d_negotiator;
    StateLog                           d_states;
    moxs::PersistentSessionPoolOptions d_options;
};

TEST_F(PersistentSessionPoolTest, OptionDefaults)
{
    moxs::PersistentSessionPoolOptions options;
    EXPECT_EQ("", options.name);
    EXPECT_EQ(2147483647, options.numAttempts);
    EXPECT_EQ(kyrs::TimeInterval(30, 0), options.interval);
    EXPECT_EQ(&moxs::PersistentSession::defaultSplitter, options.splitter);
    EXPECT_TRUE(options.downWarning("tcp://any:1"));
    EXPECT_EQ(kyrs::TimeInterval(), options.idleCheckInterval);
    // Two zero intervals pass the check in `start` and mean that no idle check runs.
    EXPECT_EQ(kyrs::TimeInterval(), options.idleInterval);

    // A single-endpoint connect hands the defaults to the factory.
    PersistentSessionPool pool(&d_factory, &d_negotiator, d_states.callback(),
                               options);
    ASSERT_EQ(0, pool.start());
    ASSERT_EQ(0, pool.connect("tcp://h:1"));
    const Request request = d_factory.request(1);
    EXPECT_TRUE(request.isConnect);
    // With a single endpoint the options' values go straight to the factory. 2147483647 is the
    // largest value of a 32-bit int, so in practice the factory's own attempts do not run out.
    EXPECT_EQ(2147483647, request.options.numAttempts);
    EXPECT_EQ(kyrs::TimeInterval(30, 0), request.options.interval);
    EXPECT_EQ(1, contextOf(request).id);
    EXPECT_EQ(1, pool.numRequests());
    EXPECT_EQ(0, d_factory.d_starts.load()) << "a lent factory is the caller's";
}

// Walks three endpoints with four failures: a, b and c fail, then a again, and the fifth request,
// for b, is left open. The context's index follows as 0, 1, 2, 0, 1.
TEST_F(PersistentSessionPoolTest, FailedConnectsCycleThroughTheEndpoints)
{
    PersistentSessionPool pool(&d_factory, &d_negotiator, d_states.callback(),
                               d_options);
    ASSERT_EQ(0, pool.start());
    ASSERT_EQ(0, pool.connect({"tcp://a:1", "tcp://b:1", "tcp://c:1"}, 2,
                              ms(1)));
    const char *expected[] = {"tcp://a:1", "tcp://b:1", "tcp://c:1",
                              "tcp://a:1", "tcp://b:1"};
    Request previous;
    for (int i = 0; i < 5; ++i) {
        const Request request = d_factory.request(std::size_t(i + 1));
        EXPECT_EQ(expected[i], request.endpoint) << "attempt " << i;
        EXPECT_EQ(2, request.options.numAttempts);
        EXPECT_EQ(ms(1), request.options.interval);
        EXPECT_EQ(i % 3, contextOf(request).index);
        // `previous` is the request for c, recorded before its failure was reported, so the gap
        // covers the whole 300 ms delay. Only the lower bound is checked, because a loaded machine
        // can make the gap longer but not shorter.
        if (3 == i) {
            // Back at the first endpoint: the options' interval.
            EXPECT_GE(request.when - previous.when,
                      std::chrono::milliseconds(300));
        }
        // The fifth request is not failed. It is the one that `numRequests` still counts after the
        // loop.
        if (i < 4) {
            d_factory.failConnect(request);
        }
        previous = request;
    }
    EXPECT_EQ(1, pool.numRequests()) << "failed requests are dropped";
    // Four failures give four records, and 4 - 1 = 3.
    EXPECT_EQ(3u, logged("(pool) Connect failed with 'tcp://").size() - 1);
}

// The endpoint that worked moves to the front of the list. After a fails and b connects, a, b, c
// becomes b, c, a with index 0, so a later loss goes on to index 1, which is c, instead of
// returning to b.
TEST_F(PersistentSessionPoolTest, SuccessRotatesTheListAndDownReconnects)
{
    PersistentSessionPool pool(&d_factory, &d_negotiator, d_states.callback(),
                               d_options);
    ASSERT_EQ(0, pool.start());
    ASSERT_EQ(0, pool.connect({"tcp://a:1", "tcp://b:1", "tcp://c:1"}, 1,
                              ms(1)));
    d_factory.failConnect(d_factory.request(1));
    const Request onB = d_factory.request(2);
    ASSERT_EQ("tcp://b:1", onB.endpoint);

    moxsc::Status                status;
    std::shared_ptr<TestChannel> channel = d_factory.establish(onB, &status);
    EXPECT_TRUE(status.isSuccess());
    ASSERT_TRUE(d_states.waitFor(1));
    EXPECT_EQ(std::vector<int>{PersistentSessionPool::SESSION_UP},
              d_states.states());
    // `onB` was copied before the channel came up, yet shows the rotated list, because the pool
    // changes the context that the copy shares.
    EXPECT_EQ((std::vector<std::string>{"tcp://b:1", "tcp://c:1",
                                        "tcp://a:1"}),
              contextOf(onB).endpoints);
    EXPECT_EQ(0, contextOf(onB).index);
    EXPECT_EQ(1u, logged("(pool) Session UP with peer: tcp://b:1").size());

    // Messages reach the application session.
    App *app = static_cast<App *>(d_states.app(0));
    channel->deliver(frame("hello"));
    ASSERT_TRUE(eventually([&] { return 1 == app->d_messages.load(); }));

    channel->close();
    ASSERT_TRUE(d_states.waitFor(2));
    EXPECT_EQ((std::vector<int>{PersistentSessionPool::SESSION_UP,
                                PersistentSessionPool::SESSION_DOWN}),
              d_states.states());
    const auto down = logged("(pool) Session DOWN with peer: tcp://b:1");
    ASSERT_EQ(1u, down.size());
    // The default `downWarning` returns true for this peer, which makes the record a warning. The
    // next test has the opposite case.
    EXPECT_EQ(kivl_Severity::e_WARN, down[0].first);

    // The next endpoint after b is c, after the request's own interval.
    const Request next = d_factory.request(3);
    EXPECT_EQ("tcp://c:1", next.endpoint);
    EXPECT_EQ(1, contextOf(next).index);
}

// Given as `downWarning`, it makes the pool log a lost session as information instead of a
// warning.
bool neverWarn(const std::string &) { return false; }

// Covers two separate reasons for not reconnecting. The first session goes down while reconnects
// are disabled; they are then enabled again, so that for the second request only the stopped pool
// can account for the silence.
TEST_F(PersistentSessionPoolTest, NoReconnectWhenDisabledOrStopped)
{
    d_options.downWarning = &neverWarn;
    PersistentSessionPool pool(&d_factory, &d_negotiator, d_states.callback(),
                               d_options);
    ASSERT_EQ(0, pool.start());
    ASSERT_EQ(0, pool.connect({"tcp://a:1"}, 1, ms(1)));
    std::shared_ptr<TestChannel> channel =
        d_factory.establish(d_factory.request(1));
    ASSERT_TRUE(d_states.waitFor(1));

    pool.setReconnectDisabled(true);
    EXPECT_TRUE(pool.isReconnectDisabled());
    channel->close();
    ASSERT_TRUE(d_states.waitFor(2));
    EXPECT_EQ(PersistentSessionPool::SESSION_DOWN, d_states.states()[1]);
    const auto down = logged("(pool) Session DOWN with peer: tcp://a:1 [RTCPU]");
    ASSERT_EQ(1u, down.size());
    EXPECT_EQ(kivl_Severity::e_INFO, down[0].first);

    pool.setReconnectDisabled(false);
    ASSERT_EQ(0, pool.connect("tcp://z:1"));
    const Request second = d_factory.request(2);
    pool.stop();
    EXPECT_TRUE(*second.closed) << "stop releases the open requests";
    // The callback can still be called after `stop`. The failure must then schedule nothing,
    // although the request's user data still carries a full connect context.
    d_factory.failConnect(second);

    // Both reconnect delays (1 ms and 300 ms) pass: nothing comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    // The two requests are the connects to a and z. The 600 ms waited are twice the longer delay,
    // so a reconnect that had been scheduled would have shown up as a third.
    EXPECT_EQ(2u, d_factory.numRequests());
}

TEST_F(PersistentSessionPoolTest, DecorationFailures)
{
    PersistentSessionPool pool(&d_factory, &d_negotiator, d_states.callback(),
                               d_options);
    // Listening does not need a started pool. The request reaches the factory, and it is the
    // decoration of an accepted channel that is refused until `start`.
    ASSERT_EQ(0, pool.listen("tcp://:5"));
    const Request listening = d_factory.request(1);
    EXPECT_FALSE(listening.isConnect);
    // A listen request carries no connect context, so a failed decoration of an accepted channel
    // leads to no reconnect.
    EXPECT_EQ(nullptr, listening.userData);

    // Accepted while stopped.
    moxsc::Status                status;
    std::shared_ptr<TestChannel> refused =
        d_factory.establish(listening, &status);
    EXPECT_EQ(moxsc::Status(1, moxsc::Status::e_GENERIC_ERROR, -1,
                            "Pool is stopped"),
              status);
    EXPECT_EQ(2, refused.use_count()) << "released: the test and the factory";
    EXPECT_EQ(1u, logged("(pool) Pool is stopped, refusing connection with "
                         "peer: tcp://:5").size());

    ASSERT_EQ(0, pool.start());
    d_negotiator.d_mode = 0;   // negotiate over the channel
    std::shared_ptr<TestChannel> pending;
    {
        auto channel = std::make_shared<TestChannel>("tcp://peer:9");
        std::promise<moxsc::Status> done;
        // Calls the decorator directly because the negotiator now waits for a message, which this
        // same thread delivers once `decorate` has returned.
        listening.decorator->decorate(
            kyrma::SharedPtrUtil::toManaged(
                std::shared_ptr<moxsc::Channel>(channel)),
            [&done](const moxsc::Status &result,
                    kyrma::ManagedPtr<moxsc::Channel> *) {
                done.set_value(result);
            },
            nullptr);
        // The negotiator reads "no" and completes with false. The status code is then -2, unlike
        // the -1 below for a negotiation that did not start.
        channel->deliver(frame("no"));
        auto future = done.get_future();
        ASSERT_EQ(std::future_status::ready, future.wait_for(k_WAIT));
        EXPECT_EQ(moxsc::Status(1, moxsc::Status::e_AUTHENTICATION, -2,
                                "Failed to negotiate"),
                  future.get());
        EXPECT_EQ(1u,
                  logged("(pool) Negotiation failed with peer: tcp://peer:9")
                      .size());
        pending = channel;
    }

    // A negotiator that cannot start: the connect context is tried again.
    d_negotiator.d_mode = -1;
    // The factory has recorded one request so far, the listen, so x is number 2. Its refused
    // negotiation counts as a failed attempt, and after 1 ms the pool asks for y, which is number
    // 3.
    ASSERT_EQ(0, pool.connect({"tcp://x:1", "tcp://y:1"}, 1, ms(1)));
    d_factory.establish(d_factory.request(2), &status);
    EXPECT_EQ(moxsc::Status(1, moxsc::Status::e_AUTHENTICATION, -1,
                            "Failed to start negotiation"),
              status);
    EXPECT_EQ("tcp://y:1", d_factory.request(3).endpoint);
    EXPECT_EQ(1u, logged("(pool) Failed to start negotiation with peer: "
                         "tcp://x:1").size());

    // A negotiation that succeeds over the channel.
    d_negotiator.d_mode = 0;
    const Request third = d_factory.request(3);
    auto channel = std::make_shared<TestChannel>("tcp://y:1");
    std::promise<moxsc::Status> done;
    third.decorator->decorate(
        kyrma::SharedPtrUtil::toManaged(
            std::shared_ptr<moxsc::Channel>(channel)),
        [&](const moxsc::Status &result,
            kyrma::ManagedPtr<moxsc::Channel> *decorated) {
            // `decorated` is null after a failure. On success the channel is reported up before
            // the promise is set, as in `establish`, so the pool has handled it by the time the
            // future is ready.
            if (decorated) {
                third.callback(moxsc::ChannelFactoryEvent::e_CHANNEL_UP,
                               result, nullptr, decorated,
                               third.userData.get());
            }
            done.set_value(result);
        },
        third.userData.get());
    // Both messages go out in one delivery, so bytes are left over when the negotiation ends. They
    // must be handed to the application session: its count becomes 1 for "first", while "ok" was
    // used up by the negotiator.
    channel->deliver(frame("ok") + frame("first"));
    auto future = done.get_future();
    ASSERT_EQ(std::future_status::ready, future.wait_for(k_WAIT));
    EXPECT_TRUE(future.get().isSuccess());
    // The earlier decorations in this test failed and reported no state, so entry 0 belongs to
    // this channel.
    ASSERT_TRUE(d_states.waitFor(1));
    App *app = static_cast<App *>(d_states.app(0));
    ASSERT_TRUE(eventually([&] { return 1 == app->d_messages.load(); }))
        << "the message after the negotiation reaches the application";
}

// With a check every 20 ms and an idle interval of 400 ms, the expected reports are up, idle,
// nothing while the silence lasts, nothing for the message that ends it, idle again, then down.
TEST_F(PersistentSessionPoolTest, IdleReportedOncePerSilence)
{
    // The check must run within the idle interval after a message for the
    // wake-up to be seen: generous for a loaded machine.
    d_options.idleCheckInterval = ms(20);
    d_options.idleInterval      = ms(400);
    PersistentSessionPool pool(&d_factory, &d_negotiator, d_states.callback(),
                               d_options);
    ASSERT_EQ(0, pool.start());
    ASSERT_EQ(0, pool.connect("tcp://i:1"));
    std::shared_ptr<TestChannel> channel =
        d_factory.establish(d_factory.request(1));
    ASSERT_TRUE(d_states.waitFor(2)) << "up, then idle";
    EXPECT_EQ(1, pool.numTracked());

    // Many checks later: still one report.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ((std::vector<int>{PersistentSessionPool::SESSION_UP,
                                PersistentSessionPool::SESSION_IDLE}),
              d_states.states());

    channel->deliver(frame("wake"));
    // Waking up shows in the log alone. The pool notices it at a check that runs after the message
    // and before another 400 ms of silence, which leaves room for about 20 checks.
    ASSERT_TRUE(eventually([&] {
        return !logged("Session is not idle anymore: tcp://i:1").empty();
    }));
    EXPECT_EQ(2u, d_states.states().size()) << "no callback for waking up";
    ASSERT_TRUE(d_states.waitFor(3)) << "idle again after a new silence";
    EXPECT_EQ(PersistentSessionPool::SESSION_IDLE, d_states.states()[2]);
    // The idle check's messages carry no name.
    EXPECT_TRUE(logged("(pool) Looking for idle").empty());
    EXPECT_FALSE(logged("Looking for idle sessions...").empty());

    channel->close();
    ASSERT_TRUE(d_states.waitFor(4));
    EXPECT_EQ(0, pool.numTracked());
}

TEST_F(PersistentSessionPoolTest, IdleDetectionOffWithoutACheckInterval)
{
    // An idle interval without a check interval is accepted by `start` and turns detection off.
    // The 100 ms below are a hundred times this interval, so a running check would have reported
    // the session idle.
    d_options.idleInterval = ms(1);
    PersistentSessionPool pool(&d_factory, &d_negotiator, d_states.callback(),
                               d_options);
    ASSERT_EQ(0, pool.start());
    ASSERT_EQ(0, pool.connect("tcp://i:1"));
    std::shared_ptr<TestChannel> channel =
        d_factory.establish(d_factory.request(1));
    ASSERT_TRUE(d_states.waitFor(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(1u, d_states.states().size());
    EXPECT_EQ(0, pool.numTracked());
}

// The endpoints start with "bad", so the factory refuses them at once with -1, which the pool
// hands back to the caller. A refused connect is logged as a warning, a refused listen as an
// error.
TEST_F(PersistentSessionPoolTest, RefusalsAndLogTexts)
{
    PersistentSessionPool pool(&d_factory, &d_negotiator, d_states.callback(),
                               d_options);
    ASSERT_EQ(0, pool.start());
    EXPECT_EQ(-1, pool.connect("bad://x"));
    const auto warned = logged("Connection to 'bad://x' failed");
    ASSERT_EQ(1u, warned.size());
    EXPECT_EQ(kivl_Severity::e_WARN, warned[0].first);
    EXPECT_EQ("(pool) Connection to 'bad://x' failed  (res: -1)",
              warned[0].second);
    EXPECT_EQ(-1, pool.listen("bad://y"));
    const auto failed = logged("(pool) Failed to listen to 'bad://y'");
    ASSERT_EQ(1u, failed.size());
    EXPECT_EQ(kivl_Severity::e_ERROR, failed[0].first);
    // The factory turns refused endpoints away before recording them, so a count of 0 also shows
    // that the pool did not try either one again.
    EXPECT_EQ(0u, d_factory.numRequests());
    EXPECT_EQ(1u, logged("(pool) Started.").size());
    pool.stop();
    EXPECT_EQ(1u, logged("(pool) Stopping.").size());
    pool.stop();   // no effect when stopped
    EXPECT_EQ(1u, logged("(pool) Stopping.").size());
}

TEST_F(PersistentSessionPoolTest, OwnedFactoryAndNegotiator)
{
    auto factory    = kyrma::ManagedPtrUtil::make<TestFactory>(nullptr);
    auto negotiator = kyrma::ManagedPtrUtil::make<TestNegotiator>(nullptr);
    // Taken before the factory is moved into the pool. The pointer stays usable afterwards because
    // the pool owns the same object.
    TestFactory *raw = factory.get();
    raw->d_startResult = 7;
    PersistentSessionPool pool(d_states.callback(), d_options, nullptr,
                               std::move(factory), std::move(negotiator));
    EXPECT_EQ(7, pool.start());
    // A failed start leaves the pool not started, so the next `start` is an ordinary first one and
    // not an "Already started" violation.
    EXPECT_FALSE(pool.isStarted());
    EXPECT_EQ(1u,
              logged("(pool) Failed to start session pool. Res: 7").size());
    raw->d_startResult = 0;
    EXPECT_EQ(0, pool.start());
    pool.stop();
    // The starts are the failed one and the one that worked. The single stop comes from
    // `pool.stop()`; the failed start did not stop the factory.
    EXPECT_EQ(2, raw->d_starts.load());
    EXPECT_EQ(1, raw->d_stops.load());
    EXPECT_EQ(0, pool.start()) << "a stopped pool starts again";
}

TEST_F(PersistentSessionPoolTest, DestroyedPoolLetsGoOfLiveChannels)
{
    // Declared outside the block so that the channel outlives the pool and can be examined and
    // closed afterwards.
    std::shared_ptr<TestChannel> channel;
    {
        PersistentSessionPool pool(&d_factory, &d_negotiator,
                                   d_states.callback(), d_options);
        ASSERT_EQ(0, pool.start());
        ASSERT_EQ(0, pool.connect("tcp://live:1"));
        channel = d_factory.establish(d_factory.request(1));
        ASSERT_TRUE(d_states.waitFor(1));
        EXPECT_EQ(1, channel->numObservers());
        EXPECT_NE(nullptr, channel->userData());
        EXPECT_EQ(3, channel.use_count()) << "the test, the factory, the session";
    }
    // The pool is gone: it no longer watches the channel, and the session
    // it made (which held the channel) is gone too.
    EXPECT_EQ(0, channel->numObservers());
    EXPECT_EQ(2, channel.use_count()) << "the test and the factory";
    channel->close();
    channel->sync();
    // The one state is the earlier up. Destroying the pool reports no down for a session that was
    // still up, and neither does closing the channel afterwards.
    EXPECT_EQ(1u, d_states.states().size()) << "no state after the pool";
}

TEST_F(PersistentSessionPoolTest, DestructionWaitsForAChannelGoingDown)
{
    // The channel goes down on its own thread while the pool is destroyed
    // on this one: the destructor waits until the pool's part of the
    // notification (state report, session release, reconnect) is over.
    std::promise<void> downReported;
    std::atomic<bool>  destroying{false};
    std::atomic<bool>  reportReturned{false};
    auto pool = std::make_unique<PersistentSessionPool>(
        &d_factory, &d_negotiator,
        [&](moxs::PersistentAppSession *, PersistentSessionPool::SessionState
                                              state) {
            // The report that the session is up passes through here as well and must not wait,
            // since `establish` is what triggers it.
            if (PersistentSessionPool::SESSION_DOWN != state) {
                return;
            }
            downReported.set_value();
            // Holds the notification open until the main thread is about to destroy the pool. This
            // runs under the pool's lock, so it waits on the flag alone and does not touch the
            // pool.
            EXPECT_TRUE(eventually([&] { return destroying.load(); }));
            reportReturned = true;
        },
        d_options);
    ASSERT_EQ(0, pool->start());
    ASSERT_EQ(0, pool->connect("tcp://down:1"));
    std::shared_ptr<TestChannel> channel =
        d_factory.establish(d_factory.request(1));
    channel->close();
    ASSERT_EQ(std::future_status::ready,
              downReported.get_future().wait_for(k_WAIT));
    // Must be set before `reset`. Otherwise the destructor would wait for the report while the
    // report waited for this flag, until `eventually` gave up.
    destroying = true;
    pool.reset();
    EXPECT_TRUE(reportReturned) << "the pool went while its report ran";
    channel->sync();
    EXPECT_EQ(0, channel->numObservers());
    EXPECT_EQ(1u, d_factory.numRequests()) << "no reconnect after the pool";
}

TEST_F(PersistentSessionPoolTest, LateFactoryEventsTouchNothingOfAGonePool)
{
    d_negotiator.d_mode = 0;   // negotiate over the channel
    // Held by pointer so that the test chooses the moment of destruction, between the negotiation
    // and the factory's events.
    auto pool = std::make_unique<PersistentSessionPool>(
        &d_factory, &d_negotiator, d_states.callback(), d_options);
    ASSERT_EQ(0, pool->start());
    ASSERT_EQ(0, pool->connect("tcp://late:1"));
    const Request request = d_factory.request(1);
    const auto decorate = [&](const std::shared_ptr<TestChannel> &channel,
                              std::promise<moxsc::Status>       *done,
                              kyrma::ManagedPtr<moxsc::Channel> *kept) {
        request.decorator->decorate(
            kyrma::SharedPtrUtil::toManaged(
                std::shared_ptr<moxsc::Channel>(channel)),
            [done, kept](const moxsc::Status               &result,
                         kyrma::ManagedPtr<moxsc::Channel> *decorated) {
                if (decorated) {
                    // The managed pointer belongs to the caller of the callback, so the channel is
                    // swapped out to survive it. The test can then report it up later, as a
                    // factory with a queue would.
                    kept->swap(*decorated);
                }
                done->set_value(result);
            },
            request.userData.get());
    };

    // Negotiated, but reported up by the factory only after the pool.
    auto                              early = std::make_shared<TestChannel>("a");
    std::promise<moxsc::Status>       earlyDone;
    kyrma::ManagedPtr<moxsc::Channel> earlyChannel;
    decorate(early, &earlyDone, &earlyChannel);
    early->deliver(frame("ok"));
    auto earlyResult = earlyDone.get_future();
    ASSERT_EQ(std::future_status::ready, earlyResult.wait_for(k_WAIT));
    ASSERT_TRUE(earlyResult.get().isSuccess());

    // Still negotiating when the pool goes.
    auto                              late = std::make_shared<TestChannel>("b");
    std::promise<moxsc::Status>       lateDone;
    kyrma::ManagedPtr<moxsc::Channel> lateChannel;
    decorate(late, &lateDone, &lateChannel);
    late->sync();

    pool.reset();
    // The negotiator accepts "ok", but the pool that would have created the application session is
    // gone. The outcome is therefore the negotiation failure, -2, and no channel is handed over.
    late->deliver(frame("ok"));
    auto lateResult = lateDone.get_future();
    ASSERT_EQ(std::future_status::ready, lateResult.wait_for(k_WAIT));
    EXPECT_EQ(moxsc::Status(1, moxsc::Status::e_AUTHENTICATION, -2,
                            "Failed to negotiate"),
              lateResult.get());
    EXPECT_EQ(nullptr, lateChannel.get());
    // The copied callback outlives the pool. Run now, it closes the channel and releases the
    // session; the failure sent after it leads to no new connect.
    request.callback(moxsc::ChannelFactoryEvent::e_CHANNEL_UP,
                     moxsc::Status(), nullptr, &earlyChannel,
                     request.userData.get());
    request.callback(moxsc::ChannelFactoryEvent::e_CONNECT_FAILED,
                     moxsc::Status(0, moxsc::Status::e_CONNECTION, -1),
                     nullptr, nullptr, request.userData.get());
    earlyChannel.reset();
    early->sync();
    late->sync();

    EXPECT_TRUE(early->isClosed()) << "nobody serves it any more";
    EXPECT_EQ(0, early->numObservers());
    // These channels were made by the test and not by `establish`, so the factory holds no
    // reference and 1 is the count once the session has let go.
    EXPECT_EQ(1, early.use_count()) << "its session let go of it";
    EXPECT_EQ(1, late.use_count()) << "its session let go of it";
    EXPECT_TRUE(d_states.states().empty());
    EXPECT_EQ(1u, d_factory.numRequests()) << "no reconnect after the pool";
}

// Decorates `channel` for `request`; the outcome goes to `*result` and a
// negotiated channel to `*kept`.
void decorateFor(const Request                      &request,
                 const std::shared_ptr<TestChannel> &channel,
                 moxsc::Status                      *result,
                 kyrma::ManagedPtr<moxsc::Channel>  *kept)
{
    // Does not wait for the outcome. With `d_mode` 1 `*result` is set when this returns; with
    // `d_mode` 2 it keeps its old value until the completion runs. Both pointers are captured as
    // they are, so their targets must outlive the callback.
    request.decorator->decorate(
        kyrma::SharedPtrUtil::toManaged(std::shared_ptr<moxsc::Channel>(channel)),
        [result, kept](const moxsc::Status               &status,
                       kyrma::ManagedPtr<moxsc::Channel> *decorated) {
            if (decorated) {
                kept->swap(*decorated);
            }
            *result = status;
        },
        request.userData.get());
}

TEST_F(PersistentSessionPoolTest, ANegotiationDroppedUnansweredLetsGoOfItsChannel)
{
    // The completion goes unrun (its read went with the closed channel):
    // the session must not keep the channel, nor the channel the session.
    d_negotiator.d_mode = 2;
    PersistentSessionPool pool(&d_factory, &d_negotiator, d_states.callback(),
                               d_options);
    ASSERT_EQ(0, pool.start());
    ASSERT_EQ(0, pool.connect("tcp://dropped:1"));
    auto                              channel = std::make_shared<TestChannel>("a");
    // A value that the pool does not report. Finding it unchanged at the end proves that the
    // callback did not run, which a default status could not show.
    moxsc::Status                     result(5, moxsc::Status::e_GENERIC_ERROR, 5);
    kyrma::ManagedPtr<moxsc::Channel> kept;
    decorateFor(d_factory.request(1), channel, &result, &kept);
    ASSERT_TRUE(d_negotiator.d_kept);
    EXPECT_LT(1, channel.use_count()) << "negotiating: the session holds it";

    // Destroys the last copy of the completion, and with it what kept the session alive. The count
    // falls from above 1 to 1, the test's own reference.
    d_negotiator.d_kept = nullptr;
    EXPECT_EQ(1, channel.use_count()) << "the session let go of it";
    EXPECT_EQ(moxsc::Status(5, moxsc::Status::e_GENERIC_ERROR, 5), result)
        << "no outcome was reported";
    EXPECT_EQ(nullptr, kept.get());
    EXPECT_TRUE(d_states.states().empty());
}

TEST_F(PersistentSessionPoolTest, ANegotiatedChannelTheFactoryDropsUnreportedLetsGoOfIt)
{
    // The factory closed the session before its report of the negotiated
    // channel ran, or its queue stopped with the report in it.
    PersistentSessionPool pool(&d_factory, &d_negotiator, d_states.callback(),
                               d_options);
    ASSERT_EQ(0, pool.start());
    ASSERT_EQ(0, pool.connect("tcp://unreported:1"));
    const Request                     request = d_factory.request(1);
    auto                              channel = std::make_shared<TestChannel>("a");
    moxsc::Status                     result(5, moxsc::Status::e_GENERIC_ERROR, 5);
    kyrma::ManagedPtr<moxsc::Channel> kept;
    decorateFor(request, channel, &result, &kept);
    ASSERT_TRUE(result.isSuccess());
    ASSERT_NE(nullptr, kept.get());
    // Stands for the factory dropping the channel unreported. Negotiation alone does not make the
    // session up, so it has to go with the channel and no state is reported.
    kept.reset();
    EXPECT_EQ(1, channel.use_count()) << "the session let go of it";
    EXPECT_TRUE(d_states.states().empty());

    // Reported up, the same channel stays with its session.
    auto second = std::make_shared<TestChannel>("b");
    decorateFor(request, second, &result, &kept);
    ASSERT_TRUE(result.isSuccess());
    request.callback(moxsc::ChannelFactoryEvent::e_CHANNEL_UP, moxsc::Status(),
                     nullptr, &kept, request.userData.get());
    // Clears whatever the callback left in `kept`, so that the count of 2 below can come only from
    // the test and the session.
    kept.reset();
    ASSERT_TRUE(d_states.waitFor(1));
    EXPECT_EQ(2, second.use_count()) << "the test and the session";
    EXPECT_NE(nullptr, second->userData());
}

TEST_F(PersistentSessionPoolTest, ContractChecks)
{
    // Records violations instead of ending the program, so the test can go on after each one. The
    // count adds up over the whole test, which is why the text of the n-th violation is at index n
    // - 1.
    kyrs::ViolationRecorder violations;
    {
        PersistentSessionPool pool(&d_factory, nullptr, d_states.callback(),
                                   d_options);
    }
    ASSERT_EQ(1, violations.count());
    EXPECT_EQ("d_negotiator_p", violations.texts()[0]);

    // A check interval of one second with the idle interval still zero is the refused combination.
    // The reverse, an idle interval alone, is accepted, as `IdleDetectionOffWithoutACheckInterval`
    // shows.
    d_options.idleCheckInterval = kyrs::TimeInterval(1, 0);
    PersistentSessionPool pool(&d_factory, &d_negotiator, d_states.callback(),
                               d_options);
    EXPECT_EQ(-1, pool.start());
    ASSERT_EQ(2, violations.count());
    EXPECT_NE(std::string::npos,
              violations.texts()[1].find(
                  "idle check interval and idle interval not in sync"));

    PersistentSessionPool plain(&d_factory, &d_negotiator,
                                d_states.callback(),
                                moxs::PersistentSessionPoolOptions());
    ASSERT_EQ(0, plain.start());
    // The second call is refused with -1 and a violation.
    EXPECT_EQ(-1, plain.start());
    ASSERT_EQ(3, violations.count());
    EXPECT_NE(std::string::npos, violations.texts()[2].find("Already started"));
}

}  // namespace
