// The session pool over real loopback connections, with test sessions.

#include <kuqmt_sessionpool.h>

#include <kuqmt_asyncchannel.h>
#include <kuqmt_channelpool.h>
#include <kuqmt_channelpoolconfiguration.h>
#include <kuqmt_session.h>
#include <kuqmt_sessionfactory.h>
#include <kuqmt_testharness.t.h>

#include <kuqso_inetstreamsocketfactory.h>
#include <kuqso_socketoptions.h>
#include <kuqso_streamsocket.h>

#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <kyrs_timeinterval.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace kuqmt_testharness;

typedef kuqmt_SessionPool SessionPool;

kyrs::TimeInterval sessionMillis(int count)
{
    kyrs::TimeInterval result;
    result.addMilliseconds(count);
    return result;
}

// Echoes every byte it reads; lets go of its channel when stopped.
class EchoSession : public kuqmt_Session {
  public:
    EchoSession(std::shared_ptr<kuqmt_AsyncChannel> channel, int startResult,
                std::atomic<int> *stops, bool deferRead = false)
    : d_channel(std::move(channel))
    , d_raw(d_channel.get())
    , d_startResult(startResult)
    , d_stops(stops)
    , d_deferRead(deferRead)
    {
    }

    int start() override
    {
        if (0 != d_startResult) {
            return d_startResult;
        }
        if (d_deferRead) {
            return 0;  // the test reads
        }
        kuqmt_AsyncChannel *channel = d_raw;
        return channel->read(1, [channel](int result, int *numNeeded,
                                          kuwb::Blob *data, int) {
            if (kuqmt_AsyncChannel::SUCCESS != result) {
                return;
            }
            channel->write(*data, INT_MAX);
            kuwb::BlobUtil::erase(data, 0, data->length());
            *numNeeded = 1;
        });
    }

    int stop() override
    {
        ++*d_stops;
        d_channel.reset();
        return 0;
    }

    kuqmt_AsyncChannel *channel() const override { return d_raw; }

  private:
    std::shared_ptr<kuqmt_AsyncChannel> d_channel;
    kuqmt_AsyncChannel                 *d_raw;
    int                                 d_startResult;
    std::atomic<int>                   *d_stops;
    bool                                d_deferRead;
};

class EchoFactory : public kuqmt_SessionFactory {
  public:
    using kuqmt_SessionFactory::allocate;

    int              allocResult = 0;
    int              startResult = 0;
    bool             defer       = false;   // keep the callback for later
    bool             deferRead   = false;   // sessions start without reading
    std::atomic<int> allocated{0};
    std::atomic<int> deallocated{0};
    std::atomic<int> stops{0};
    std::mutex                          mutex;
    Callback                            deferred;
    std::shared_ptr<kuqmt_AsyncChannel> deferredChannel;

    void allocate(kuqmt_AsyncChannel *, const Callback &callback) override
    {
        callback(-1, nullptr);   // the pool never calls this form
    }

    void allocate(const std::shared_ptr<kuqmt_AsyncChannel> &channel,
                  const Callback &callback) override
    {
        if (defer) {
            std::lock_guard<std::mutex> guard(mutex);
            deferred        = callback;
            deferredChannel = channel;
            return;
        }
        if (allocResult) {
            callback(allocResult, nullptr);
            return;
        }
        ++allocated;
        callback(0, new EchoSession(channel, startResult, &stops, deferRead));
    }

    void deallocate(kuqmt_Session *session) override
    {
        ++deallocated;
        delete session;
    }
};

// A session pool whose callbacks record: session events as {handle, event,
// 0}, pool events as {source, event, 0}.
class SessionPoolTest : public ::testing::Test {
  protected:
    void make(const kuqmt_ChannelPoolConfiguration &config =
                                                  PoolHarness::config())
    {
        pool = std::make_unique<SessionPool>(
            config, [this](int event, int source, void *userData) {
                EXPECT_TRUE(nullptr == userData || &marker == userData);
                rec.add(&poolEvents, Event{source, event, 0});
            });
    }

    SessionPool::SessionStateCallback recorder()
    {
        return [this](int event, int handle, kuqmt_Session *, void *userData) {
            EXPECT_EQ(&marker, userData);
            rec.add(&sessionEvents, Event{handle, event, 0});
            if (onEvent) {
                onEvent(event, handle);
            }
        };
    }

    // Listens on 127.0.0.1 (any port); returns the port.
    int listen(int *handle, const kuqso_SocketOptions *options = nullptr)
    {
        EXPECT_EQ(0, pool->listen(handle, recorder(), loopback(0), &factory,
                                  &marker, options));
        kuqso_IPv4Address address;
        EXPECT_EQ(0, pool->channelPool()->getServerAddress(&address, *handle));
        return address.portNumber();
    }

    // The handle of the first session event `event` not from `exclude`.
    int waitForSessionEvent(int event, int times = 1)
    {
        int found = -1;
        rec.waitUntil([&] {
            int n = 0;
            for (const Event &e : sessionEvents) {
                if (e.d_event == event && ++n == times) {
                    found = e.d_id;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    std::vector<int> eventsOf(int handle)
    {
        return rec.eventsOf(sessionEvents, handle);
    }

    int                          marker = 0;   // the user data
    EchoFactory                  factory;      // outlives the pool
    Recorder                     rec;
    std::vector<Event>           sessionEvents;
    std::vector<Event>           poolEvents;
    std::function<void(int, int)> onEvent;
    std::unique_ptr<SessionPool> pool;
};

TEST_F(SessionPoolTest, AnAcceptedConnectionRunsASessionUntilThePeerLeaves)
{
    make();
    ASSERT_EQ(0, pool->start());
    int listener = 0;
    Peer peer(listen(&listener));
    const int session = waitForSessionEvent(SessionPool::SESSION_UP);
    ASSERT_NE(-1, session);
    EXPECT_NE(listener, session) << "an accepted connection has its handle";
    peer.send("echo me");
    EXPECT_EQ("echo me", peer.receive(7));
    peer.close();
    ASSERT_EQ(session, waitForSessionEvent(SessionPool::SESSION_DOWN));
    EXPECT_EQ(std::vector<int>({SessionPool::SESSION_UP,
                                SessionPool::SESSION_DOWN}),
              eventsOf(session));
    ASSERT_TRUE(eventually([&] { return 1 == pool->numHandles(); }))
        << "only the listener is left";
    EXPECT_EQ(-1, pool->closeHandle(session));
    ASSERT_TRUE(eventually([&] { return 1 == factory.deallocated; }));
    EXPECT_EQ(1, factory.stops.load());
    EXPECT_EQ(0, pool->closeHandle(listener));
    EXPECT_EQ(-1, pool->closeHandle(listener));
}

TEST_F(SessionPoolTest, ConnectedAndImportedSessionsTalkToEachOther)
{
    make();
    ASSERT_EQ(0, pool->start());
    int       listener = 0;
    const int port     = listen(&listener);
    int       client   = 0;
    ASSERT_EQ(0, pool->connect(&client, recorder(), loopback(port), 1,
                               kyrs::TimeInterval(20), &factory, &marker));
    ASSERT_NE(-1, waitForSessionEvent(SessionPool::SESSION_UP, 2));

    int fds[2];
    ASSERT_TRUE(socketPair(fds));
    Peer                          far(fds[0], Peer::Adopt());
    kuqso_InetStreamSocketFactory sockets;
    int                           imported = 0;
    ASSERT_EQ(0, pool->import(&imported, recorder(),
                              sockets.allocate(fds[1]), &sockets, &factory,
                              &marker));
    ASSERT_NE(-1, waitForSessionEvent(SessionPool::SESSION_UP, 3));
    far.send("through an import");
    EXPECT_EQ("through an import", far.receive(17));
    EXPECT_EQ(std::vector<int>({SessionPool::SESSION_UP}), eventsOf(client));
    EXPECT_EQ(std::vector<int>({SessionPool::SESSION_UP}), eventsOf(imported));
    EXPECT_EQ(0, pool->closeHandle(imported));
    EXPECT_TRUE(far.endsStream());
    ASSERT_TRUE(rec.waitUntil([&] {
        int n = 0;
        for (const Event &e : sessionEvents) {
            n += e.d_id == imported;
        }
        return 2 == n;
    }));
    EXPECT_EQ(std::vector<int>({SessionPool::SESSION_UP,
                                SessionPool::SESSION_DOWN}),
              eventsOf(imported));
    pool.reset();   // stop: the other two sessions go down once each
}

TEST_F(SessionPoolTest, FailedAttemptsAreCountedAndOnlyTheLastFails)
{
    make();
    ASSERT_EQ(0, pool->start());
    const int port = [] {   // a port where nothing listens
        int fds[2];
        socketPair(fds);
        sockaddr_in address;
        socklen_t   length = sizeof address;
        ::getsockname(fds[1], reinterpret_cast<sockaddr *>(&address), &length);
        ::close(fds[0]);
        ::close(fds[1]);
        return static_cast<int>(ntohs(address.sin_port));
    }();
    int handle = 0;
    ASSERT_EQ(0, pool->connect(&handle, recorder(), loopback(port), 3,
                               sessionMillis(20), &factory, &marker));
    ASSERT_NE(-1, waitForSessionEvent(SessionPool::CONNECT_FAILED));
    ASSERT_TRUE(rec.waitUntil([&] { return poolEvents.size() >= 3; }));
    ASSERT_TRUE(eventually([&] { return 0 == pool->numHandles(); }));
    EXPECT_EQ(std::vector<int>({SessionPool::CONNECT_ATTEMPT_FAILED,
                                SessionPool::CONNECT_ATTEMPT_FAILED,
                                SessionPool::CONNECT_FAILED}),
              eventsOf(handle));
    EXPECT_EQ(std::vector<Event>({{handle, 8, 0}, {handle, 8, 0},
                                  {handle, 9, 0}}),
              rec.snapshot(poolEvents));
    EXPECT_EQ(-1, pool->closeHandle(handle));
}

TEST_F(SessionPoolTest, OptionsTheKernelRefusesEndTheRequestAtOnce)
{
    make();
    ASSERT_EQ(0, pool->start());
    int                 listener = 0;
    const int           port     = listen(&listener);
    kuqso_SocketOptions refused;
    refused.setSendLowWatermark(1);   // Linux cannot set it
    pool->setResolver([](kuqso_IPv4Address *result, const char *, int *) {
        result->setIpAddress(loopback(0).ipAddress());
        return 0;
    });
    int handle = 0;
    ASSERT_EQ(0, pool->connect(&handle, recorder(), "server.test", port, 5,
                               sessionMillis(20), &factory, &marker, &refused));
    ASSERT_NE(-1, waitForSessionEvent(SessionPool::CONNECT_FAILED));
    EXPECT_EQ(std::vector<int>({SessionPool::CONNECT_FAILED}),
              eventsOf(handle))
        << "attempts were left, but none could ever come";
    ASSERT_TRUE(rec.waitUntil([&] { return !poolEvents.empty(); }));
    EXPECT_EQ(std::vector<Event>({{handle, 9, 0}}), rec.snapshot(poolEvents));
    ASSERT_TRUE(eventually([&] { return 1 == pool->numHandles(); }));
    EXPECT_EQ(-1, pool->closeHandle(handle));
}

TEST_F(SessionPoolTest, ClosingAConnectionInProgressAbortsItOnce)
{
    make();
    ASSERT_EQ(0, pool->start());
    pool->channelPool()->setResolver(
        [](kuqso_IPv4Address *, const char *, int *error) {
            *error = 1;
            return -1;
        });
    int handle = 0;
    ASSERT_EQ(0, pool->connect(&handle, recorder(), "nowhere.test", 80, 3,
                               kyrs::TimeInterval(30), &factory, &marker));
    ASSERT_NE(-1, waitForSessionEvent(SessionPool::CONNECT_ATTEMPT_FAILED));
    EXPECT_EQ(0, pool->closeHandle(handle));
    EXPECT_EQ(-1, pool->closeHandle(handle));
    ASSERT_NE(-1, waitForSessionEvent(SessionPool::CONNECT_ABORTED));
    ASSERT_TRUE(rec.waitUntil([&] { return poolEvents.size() >= 2; }));
    EXPECT_EQ(std::vector<int>({SessionPool::CONNECT_ATTEMPT_FAILED,
                                SessionPool::CONNECT_ABORTED}),
              eventsOf(handle));
    EXPECT_EQ(std::vector<Event>({{handle, 8, 0}, {0, 10, 0}}),
              rec.snapshot(poolEvents));
}

TEST_F(SessionPoolTest, ChannelPoolRefusalsAreReturnedAndNeverReported)
{
    make();
    int handle = 7;
    EXPECT_EQ(-1, pool->connect(&handle, recorder(), loopback(1), 1,
                                sessionMillis(1), &factory, &marker))
        << "not started";
    ASSERT_EQ(0, pool->start());
    pool->setResolver([](kuqso_IPv4Address *, const char *, int *) {
        return -1;
    });
    int listener = 0;
    const int port = listen(&listener);
    kuqso_SocketOptions noReuse;
    noReuse.setReuseAddress(false);
    EXPECT_EQ(-11, pool->listen(&handle, recorder(), loopback(0), &factory,
                                &marker, &noReuse));
    EXPECT_EQ(-4, pool->listen(&handle, recorder(), loopback(port), &factory,
                               &marker))
        << "the port is taken";
    EXPECT_EQ(-1, pool->closeHandle(handle)) << "withdrawn";
    EXPECT_EQ(1, pool->numHandles());
    pool->closeHandle(listener);
    EXPECT_TRUE(rec.snapshot(sessionEvents).empty());
    EXPECT_TRUE(rec.snapshot(poolEvents).empty());
}

// The SO_REUSEADDR value of the listening socket bound to `port`, or -1.
int reuseAddressOfListener(int port)
{
    for (int fd = 0; fd < 4096; ++fd) {
        sockaddr_in address;
        socklen_t   length    = sizeof address;
        int         listening = 0;
        socklen_t   size      = sizeof listening;
        if (0 == ::getsockname(fd, reinterpret_cast<sockaddr *>(&address),
                               &length) &&
            AF_INET == address.sin_family && port == ntohs(address.sin_port) &&
            0 == ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening,
                              &size) &&
            listening) {
            int value = 0;
            size      = sizeof value;
            ::getsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &value, &size);
            return value;
        }
    }
    return -1;
}

TEST_F(SessionPoolTest, ListenersGetReuseAddressOnlyWhenOptionsAreGiven)
{
    make();
    ASSERT_EQ(0, pool->start());
    int                 plain = 0, withOptions = 0;
    kuqso_SocketOptions keepAlive;   // reuseAddress unset
    keepAlive.setKeepAlive(true);
    EXPECT_EQ(0, reuseAddressOfListener(listen(&plain)));
    EXPECT_EQ(1, reuseAddressOfListener(listen(&withOptions, &keepAlive)));
}

TEST_F(SessionPoolTest, TheDefaultReadTimeoutMeansNone)
{
    const struct {
        double d_given;
        double d_used;
    } cases[] = {{30.0, 0.0}, {30.5, 30.5}, {0.0, 0.0}, {5.0, 5.0}};
    for (const auto &c : cases) {
        kuqmt_ChannelPoolConfiguration config;
        config.setReadTimeout(c.d_given);
        SessionPool pool(config, [](int, int, void *) {});
        EXPECT_EQ(c.d_used, pool.config().readTimeout()) << c.d_given;
    }
}

TEST_F(SessionPoolTest, ASessionThatFailsToStartIsReportedAndDeallocated)
{
    make();
    factory.startResult = 1;
    ASSERT_EQ(0, pool->start());
    int  listener = 0;
    Peer peer(listen(&listener));
    const int handle = waitForSessionEvent(SessionPool::SESSION_STARTUP_FAILED);
    ASSERT_NE(-1, handle);
    EXPECT_TRUE(peer.endsStream()) << "its channel is closed";
    EXPECT_EQ(1, factory.deallocated.load());
    ASSERT_TRUE(eventually([&] { return 1 == pool->numHandles(); }));
    EXPECT_EQ(-1, pool->closeHandle(handle));
    EXPECT_EQ(std::vector<int>({SessionPool::SESSION_STARTUP_FAILED}),
              eventsOf(handle));
}

TEST_F(SessionPoolTest, AFactoryFailureIsReportedAndTheChannelClosed)
{
    make();
    factory.allocResult = 5;
    ASSERT_EQ(0, pool->start());
    int  listener = 0;
    Peer peer(listen(&listener));
    ASSERT_NE(-1, waitForSessionEvent(SessionPool::SESSION_ALLOC_FAILED));
    EXPECT_TRUE(peer.endsStream());
}

TEST_F(SessionPoolTest, ALateAllocationIsGivenBackToItsFactory)
{
    make();
    factory.defer = true;
    ASSERT_EQ(0, pool->start());
    int  listener = 0;
    Peer peer(listen(&listener));
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> guard(factory.mutex);
        return bool(factory.deferred);
    }));
    pool->stopAndRemoveAllSessions();
    kuqmt_SessionFactory::Callback callback;
    {
        std::lock_guard<std::mutex> guard(factory.mutex);
        callback = factory.deferred;
        factory.deferredChannel.reset();
    }
    callback(0, new EchoSession(nullptr, 0, &factory.stops));
    EXPECT_EQ(1, factory.deallocated.load()) << "not leaked";
    EXPECT_TRUE(rec.snapshot(sessionEvents).empty());
}

TEST_F(SessionPoolTest, StopReportsEachSessionDownOnce)
{
    make();
    ASSERT_EQ(0, pool->start());
    int  listener = 0;
    Peer peer(listen(&listener));
    const int handle = waitForSessionEvent(SessionPool::SESSION_UP);
    ASSERT_NE(-1, handle);
    EXPECT_EQ(0, pool->stop());
    EXPECT_EQ(std::vector<int>({SessionPool::SESSION_UP,
                                SessionPool::SESSION_DOWN}),
              eventsOf(handle));
    EXPECT_EQ(1, factory.stops.load());
    EXPECT_EQ(1, factory.deallocated.load());
    EXPECT_EQ(0, pool->numHandles());
    ASSERT_EQ(0, pool->start());   // restartable
    pool.reset();
    EXPECT_EQ(1, factory.stops.load()) << "no second stop";
    EXPECT_EQ(2u, eventsOf(handle).size());
}

TEST_F(SessionPoolTest, StopAndRemoveAllSessionsLetsTheHandlesReportTheirEnd)
{
    make();
    ASSERT_EQ(0, pool->start());
    int  listener = 0;
    Peer peer(listen(&listener));
    const int handle = waitForSessionEvent(SessionPool::SESSION_UP);
    ASSERT_NE(-1, handle);
    EXPECT_EQ(0, pool->stopAndRemoveAllSessions());
    EXPECT_EQ(std::vector<int>({SessionPool::SESSION_UP,
                                SessionPool::SESSION_DOWN}),
              eventsOf(handle));
    EXPECT_TRUE(peer.endsStream());
    EXPECT_EQ(1, factory.deallocated.load());
}

TEST_F(SessionPoolTest, AChannelWhoseHandleIsGoneIsShutDown)
{
    make();
    ASSERT_EQ(0, pool->start());
    ASSERT_EQ(0, pool->stop());   // the channel is made after the close
    int fds[2];
    ASSERT_TRUE(socketPair(fds));
    Peer                          far(fds[0], Peer::Adopt());
    kuqso_InetStreamSocketFactory sockets;
    int                           handle = 0;
    ASSERT_EQ(0, pool->import(&handle, recorder(), sockets.allocate(fds[1]),
                              &sockets, &factory, &marker));
    EXPECT_EQ(0, pool->closeHandle(handle));
    ASSERT_EQ(0, pool->start());
    EXPECT_TRUE(far.endsStream());
    EXPECT_EQ(0, factory.allocated.load());
    pool.reset();
    EXPECT_TRUE(rec.snapshot(sessionEvents).empty());
}

TEST_F(SessionPoolTest, AtTheLimitThePoolReportsSessionLimitReached)
{
    kuqmt_ChannelPoolConfiguration config = PoolHarness::config();
    config.setMaxConnections(1);
    make(config);
    ASSERT_EQ(0, pool->start());
    int  listener = 0;
    Peer peer(listen(&listener));
    ASSERT_TRUE(rec.waitUntil([&] {
        for (const Event &e : poolEvents) {
            if (Event{0, SessionPool::SESSION_LIMIT_REACHED, 0} == e) {
                return true;
            }
        }
        return false;
    }));
}

TEST_F(SessionPoolTest, WriteQueueWatermarksReachTheSessionCallback)
{
    make();
    ASSERT_EQ(0, pool->start());
    std::atomic<kuqmt_Session *> up(nullptr);
    onEvent = nullptr;
    int listener = 0;
    ASSERT_EQ(0, pool->listen(&listener,
                              [&](int event, int handle, kuqmt_Session *session,
                                  void *userData) {
                                  if (SessionPool::SESSION_UP == event) {
                                      up = session;
                                  }
                                  recorder()(event, handle, session, userData);
                              },
                              loopback(0), &factory, &marker));
    kuqso_IPv4Address address;
    ASSERT_EQ(0, pool->channelPool()->getServerAddress(&address, listener));
    Peer peer(address.portNumber());
    const int handle = waitForSessionEvent(SessionPool::SESSION_UP);
    ASSERT_NE(-1, handle);
    kuqmt_AsyncChannel *channel = up.load()->channel();
    channel->setSocketOption(SO_SNDBUF, SOL_SOCKET, 4096);
    static kuwb::PooledBlobBufferFactory buffers(64 * 1024);   // outlives
    kuwb::Blob big(&buffers);
    const std::string bytes(2 * 1024 * 1024, 'w');
    kuwb::BlobUtil::appendBytes(&big, bytes.data(), int(bytes.size()));
    ASSERT_EQ(0, channel->write(big, INT_MAX));
    EXPECT_EQ(-4, channel->write(big, 1)) << "more than 1 byte is pending";
    ASSERT_NE(-1, waitForSessionEvent(SessionPool::WRITE_CACHE_HIWAT));
    EXPECT_EQ(bytes, peer.receive(bytes.size()));
    ASSERT_NE(-1, waitForSessionEvent(SessionPool::WRITE_CACHE_LOWWAT));
    EXPECT_EQ(std::vector<int>({SessionPool::SESSION_UP,
                                SessionPool::WRITE_CACHE_HIWAT,
                                SessionPool::WRITE_CACHE_LOWWAT}),
              eventsOf(handle));
    pool.reset();   // its callback refers to this test's locals
}

TEST_F(SessionPoolTest, BytesThatCameBeforeTheFirstReadAreDeliveredToIt)
{
    // The peer talks first; the session asks for bytes only later.  The
    // read gets them without the peer sending more.
    factory.deferRead = true;
    make();
    ASSERT_EQ(0, pool->start());
    std::atomic<kuqmt_Session *> up(nullptr);
    onEvent = nullptr;
    int listener = 0;
    ASSERT_EQ(0, pool->listen(&listener,
                              [&](int event, int handle, kuqmt_Session *session,
                                  void *userData) {
                                  if (SessionPool::SESSION_UP == event) {
                                      up = session;
                                  }
                                  recorder()(event, handle, session, userData);
                              },
                              loopback(0), &factory, &marker));
    kuqso_IPv4Address address;
    ASSERT_EQ(0, pool->channelPool()->getServerAddress(&address, listener));
    Peer peer(address.portNumber());
    ASSERT_NE(-1, waitForSessionEvent(SessionPool::SESSION_UP));
    peer.send("early");
    // Time for the bytes to reach the pool before the read is queued (a
    // read queued first would pass without showing anything).
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::mutex  mutex;
    std::string received;
    kuqmt_AsyncChannel *channel = up.load()->channel();
    ASSERT_EQ(0, channel->read(5, [&](int result, int *numNeeded,
                                      kuwb::Blob *data, int) {
        if (kuqmt_AsyncChannel::SUCCESS != result) {
            return;
        }
        std::string text;
        kuwb::BlobUtil::copyToString(&text, *data);
        kuwb::BlobUtil::erase(data, 0, data->length());
        std::lock_guard<std::mutex> guard(mutex);
        received += text;
        *numNeeded = 0;
    }));
    EXPECT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> guard(mutex);
        return "early" == received;
    }));
    pool.reset();   // its callback refers to this test's locals
}

TEST(SessionPoolDeathTest, ADestructorWhoseStopFailsLogsAndAborts)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            EchoFactory                  factory;
            std::unique_ptr<SessionPool> pool = std::make_unique<SessionPool>(
                              PoolHarness::config(), [](int, int, void *) {});
            pool->start();
            int handle = 0;
            pool->listen(&handle,
                         [&](int event, int, kuqmt_Session *, void *) {
                             if (SessionPool::SESSION_UP == event) {
                                 pool.reset();   // on a pool thread
                             }
                         },
                         loopback(0), &factory, nullptr);
            kuqso_IPv4Address address;
            pool->channelPool()->getServerAddress(&address, handle);
            Peer peer(address.portNumber());
            std::promise<void> never;
            never.get_future().wait_for(k_WAIT);
        },
        "\\(PID: [0-9]+\\) 'stop' failed in kuqmt_SessionPool's  "
        "destructor\\., rc = -1\\.");
}

}  // namespace
