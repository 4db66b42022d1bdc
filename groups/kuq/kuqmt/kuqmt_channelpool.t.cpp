// The channel pool itself: start and stop, operations by id, manager
// choice, servers, connectors, imports and clocks, over real loopback
// connections.

#include <kuqmt_channelpool.h>

#include <kuqmt_channelstatus.h>
#include <kuqmt_testharness.t.h>

#include <kuqso_inetstreamsocketfactory.h>
#include <kuqso_socketoptions.h>
#include <kuqso_streamsocket.h>

#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <kyrs_systemtime.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace kuqmt_testharness;

typedef kuqmt_ChannelPool Pool;

// Gives an absolute time on the realtime clock, the form in which the tests pass first firing
// times to registerClock. An argument of 0 gives a time that is already due when the pool looks at
// it.
kyrs::TimeInterval fromNow(int milliseconds)
{
    kyrs::TimeInterval time = kyrs::SystemTime::nowRealtimeClock();
    time.addMilliseconds(milliseconds);
    return time;
}

// Gives a length of time rather than a point in time, for clock periods, accept timeouts and
// connect intervals. Adding it to nothing matters: fromNow and this function return the same type,
// so mixing them up would still compile.
kyrs::TimeInterval milliseconds(int count)
{
    kyrs::TimeInterval result;
    result.addMilliseconds(count);
    return result;
}

// Deleter for Pool::ManagedSocket, which hands back the object and the factory as untyped pointers
// in that order. The factory must be the one that allocated the socket and must still exist when
// the deleter runs.
void deallocate(void *socket, void *factory)
{
    static_cast<kuqso_StreamSocketFactory *>(factory)->deallocate(
                                     static_cast<kuqso_StreamSocket *>(socket));
}

// A port on 127.0.0.1 where nothing listens (bound, never listening, so no
// one else takes it while the test runs).
class ClosedPort {
  public:
    // Binding to port 0 lets the kernel pick a free port, and getsockname then reads back which
    // one it picked. Since listen is never called, a connect to this port is refused.
    ClosedPort() : d_fd(::socket(AF_INET, SOCK_STREAM, 0))
    {
        sockaddr_in address;
        loopback(0).toSockaddr(&address);
        // getsockname reads this as the buffer size and overwrites it with the size of the
        // address, so it has to be a variable set beforehand.
        socklen_t length = sizeof address;
        ::bind(d_fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
        ::getsockname(d_fd, reinterpret_cast<sockaddr *>(&address), &length);
        // The kernel stores the port in network byte order, while port() has to give it in host
        // order for loopback().
        d_port = ntohs(address.sin_port);
    }
    // Closing gives the port back to the system, so the object has to live as long as attempts
    // against the port are being made.
    ~ClosedPort() { ::close(d_fd); }
    int port() const { return d_port; }

  private:
    int d_fd;
    int d_port;
};

// ---------------------------------------------------------------------------
// Start, stop, ids

TEST(ChannelPoolTest, UnknownIdsGetTheirOwnCodes)
{
    // The pool is made but not started, so these answers come from the id lookup and do not depend
    // on running managers.
    PoolHarness h;
    h.makeBlobPool();
    kuwb::Blob        blob;
    kuqso_IPv4Address address;
    EXPECT_EQ(kuqmt_ChannelStatus::UNKNOWN_ID, h.pool->write(12345, blob));
    EXPECT_EQ(kuqmt_ChannelStatus::UNKNOWN_ID,
              h.pool->write(12345, kuqmt_DataMsg()));
    EXPECT_EQ(-1, h.pool->shutdown(12345, 2));
    EXPECT_EQ(-1, h.pool->enableRead(12345));
    EXPECT_EQ(-1, h.pool->disableRead(12345));
    // The missing-id codes differ between calls: the peer address and the socket option give 1,
    // the local address gives -1. Callers that compare with one value depend on this, so the codes
    // are pinned one by one.
    EXPECT_EQ(1, h.pool->getPeerAddress(&address, 12345));
    EXPECT_EQ(-1, h.pool->getLocalAddress(&address, 12345));
    EXPECT_EQ(1, h.pool->setSocketOption(SO_KEEPALIVE, SOL_SOCKET, 1, 12345));
    h.pool->setChannelContext(12345, &address);   // ignored
    EXPECT_EQ(-1, h.pool->closeServer(12345));
    h.pool->deregisterClock(12345);                // ignored
}

TEST(ChannelPoolTest, StartAndStopAreIdempotentAndChannelsSurviveARestart)
{
    PoolHarness h;
    h.makeBlobPool();
    EXPECT_EQ(0, h.pool->stop()) << "stopped already";
    ASSERT_EQ(0, h.pool->start());
    EXPECT_EQ(0, h.pool->start()) << "running already";
    EXPECT_TRUE(h.pool->isRunning());
    // The listen id is the source id under which the accepted channel is reported, so waitForUp(1)
    // finds the channel that this connection creates on server 1.
    Peer peer(h.listen(1));
    const int id = h.waitForUp(1);
    ASSERT_NE(-1, id);
    ASSERT_TRUE(h.waitForEvent(id, Pool::READ_ENABLED));

    kuqso_IPv4Address local, remote;
    EXPECT_EQ(0, h.pool->getLocalAddress(&local, id));
    EXPECT_EQ(0, h.pool->getPeerAddress(&remote, id));
    EXPECT_EQ(loopback(0).ipAddress(), remote.ipAddress());
    // The peer's own port is chosen by the kernel when it connects, so the test can check that it
    // is set but not which number it is.
    EXPECT_NE(0, remote.portNumber());

    ASSERT_EQ(0, h.pool->stop());
    EXPECT_FALSE(h.pool->isRunning());
    EXPECT_EQ(1, h.pool->numChannels());
    // Sent while no manager is running. The bytes wait in the kernel's socket buffer, and the
    // restarted pool has to pick them up on the same channel: "after" is 5 bytes, hence the 5
    // below.
    peer.send("after");
    ASSERT_EQ(0, h.pool->start());
    EXPECT_EQ("after", h.waitReceived(id, 5));
}

TEST(ChannelPoolTest, StopOnAManagerThreadFailsAndTheCallersPoolKeepsRunning)
{
    PoolHarness h;
    h.makeBlobPool();
    ASSERT_EQ(0, h.pool->start());
    std::promise<int> result;
    // A clock callback runs on a manager thread, which makes stop() call itself from a thread it
    // would have to wait for. It must return -1 instead of blocking.
    ASSERT_EQ(0, h.pool->registerClock([&] { result.set_value(h.pool->stop()); },
                                       fromNow(0), kyrs::TimeInterval(), 1));
    std::future<int> done = result.get_future();
    ASSERT_EQ(std::future_status::ready, done.wait_for(k_WAIT));
    EXPECT_EQ(-1, done.get());
    EXPECT_TRUE(h.pool->isRunning());
    std::promise<void> ran;
    // isRunning() alone would not show that the managers still work. A second clock that fires
    // proves that the failed stop left the dispatching in place.
    ASSERT_EQ(0, h.pool->registerClock([&] { ran.set_value(); }, fromNow(0),
                                       kyrs::TimeInterval(), 2));
    EXPECT_EQ(std::future_status::ready, ran.get_future().wait_for(k_WAIT));
}

TEST(ChannelPoolDeathTest, ADestructorWhoseStopFailsLogsAndAborts)
{
    // The threadsafe style runs the test binary anew for the child instead of continuing from a
    // bare fork, which matters because the statement starts manager threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The clock destroys the pool on the pool's own manager thread, so the stop inside the
    // destructor fails with -1 and the process aborts. The promise is never fulfilled: waiting on
    // it holds the main thread until the abort. If no abort came, the wait would run out, the
    // statement would finish and the death test would fail.
    EXPECT_DEATH(
        {
            PoolHarness h;
            h.makeBlobPool();
            h.pool->start();
            std::promise<void> never;
            h.pool->registerClock([&] { h.pool.reset(); }, fromNow(0),
                                  kyrs::TimeInterval(), 1);
            never.get_future().wait_for(k_WAIT);
        },
        "\\(PID: [0-9]+\\) 'stop' failed in kuqmt_ChannelPool's  destructor\\., "
        "rc = -1\\.");
}

TEST(ChannelPoolTest, StopAndRemoveAllChannelsDropsEverythingWithoutReports)
{
    PoolHarness h;
    h.makeBlobPool();
    ASSERT_EQ(0, h.pool->start());
    Peer      peer(h.listen(1));
    const int id = h.waitForUp(1);
    ASSERT_NE(-1, id);
    std::atomic<int> fired(0);
    // Due a minute ahead, so it is still pending when everything is removed. The same id 9 is
    // registered again after the restart: a 0 there, rather than the 1 for an id in use, shows
    // that the old clock is gone.
    ASSERT_EQ(0, h.pool->registerClock([&] { ++fired; }, fromNow(60 * 1000),
                                       kyrs::TimeInterval(), 9));

    EXPECT_EQ(0, h.pool->stopAndRemoveAllChannels());
    EXPECT_FALSE(h.pool->isRunning());
    EXPECT_EQ(0, h.pool->numChannels());
    EXPECT_TRUE(peer.endsStream()) << "the channel's socket is closed";
    // The peer sees its stream end, yet the pool reports no CHANNEL_DOWN. A user of
    // stopAndRemoveAllChannels cannot rely on that event to release what belongs to a channel.
    EXPECT_EQ(0, h.rec.count(h.channelEvents, Pool::CHANNEL_DOWN));
    EXPECT_EQ(-1, h.pool->closeServer(1)) << "servers are removed";

    ASSERT_EQ(0, h.pool->start());
    EXPECT_EQ(0, h.pool->registerClock([] {}, fromNow(60 * 1000),
                                       kyrs::TimeInterval(), 9))
        << "clocks are removed";
    Peer again(h.listen(1));
    // Source 1 already had one channel come up earlier in this test, and the second argument of 1
    // asks for the next one, not for that old record.
    EXPECT_NE(-1, h.waitForUp(1, 1));
    EXPECT_EQ(0, fired.load());
}

// ---------------------------------------------------------------------------
// Manager choice

TEST(ChannelPoolTest, OneManagerTakesEverything)
{
    PoolHarness                    h;
    kuqmt_ChannelPoolConfiguration config = PoolHarness::config();
    // Metrics are switched on to show that the load measurement does not change the answer when
    // there is a single manager to choose from.
    config.setCollectTimeMetrics(true);
    h.makeBlobPool(config);
    ASSERT_EQ(0, h.pool->start());
    EXPECT_EQ(1, h.pool->numManagers());
    Peer a(h.listen(1));
    const int first = h.waitForUp(1);
    ASSERT_NE(-1, first);
    EXPECT_EQ(0, h.pool->managerIndexOf(first));
    EXPECT_EQ(0, h.pool->chooseManagerIndex());
}

TEST(ChannelPoolTest, WithoutMetricsTheManagerWithFewestSocketEventsWins)
{
    PoolHarness                    h;
    kuqmt_ChannelPoolConfiguration config = PoolHarness::config();
    config.setMaxThreads(3);
    h.makeBlobPool(config);
    // Stopped managers register at once, so the counts are exact.
    EXPECT_EQ(0, h.pool->chooseManagerIndex()) << "a tie: the smallest index";
    // Socket events per manager go from 0,0,0 to 1,0,0, then 1,1,0, then 1,1,1. The smallest count
    // wins and a tie goes to the lowest index, which gives the choices 0, 1, 2 and 0 again.
    h.listen(1);                                   // manager 0
    EXPECT_EQ(1, h.pool->chooseManagerIndex());
    h.listen(2);                                   // manager 1
    EXPECT_EQ(2, h.pool->chooseManagerIndex());
    h.listen(3);                                   // manager 2
    EXPECT_EQ(0, h.pool->chooseManagerIndex());
    // If timers counted, manager 0 would now stand at 2 against 1 and 1, and the next choice would
    // be 1 instead of 0.
    EXPECT_EQ(0, h.pool->registerClock([] {}, fromNow(60 * 1000),
                                       kyrs::TimeInterval(), 1));
    EXPECT_EQ(0, h.pool->chooseManagerIndex()) << "timers do not count";
}

TEST(ChannelPoolTest, WithMetricsTimersCountAndTheFirstManagerMeasures)
{
    PoolHarness                    h;
    kuqmt_ChannelPoolConfiguration config = PoolHarness::config();
    config.setMaxThreads(2);
    config.setCollectTimeMetrics(true);
    h.makeBlobPool(config);
    // With metrics on, timers weigh in as well. The measurement timer makes the counts 1,0, so
    // manager 1 is chosen; the clock registered next lands there and makes them 1,1, and the tie
    // goes back to 0.
    EXPECT_EQ(1, h.pool->chooseManagerIndex())
        << "manager 0 carries the load-measurement timer";
    EXPECT_EQ(0, h.pool->registerClock([] {}, fromNow(60 * 1000),
                                       kyrs::TimeInterval(), 1));  // on 1
    EXPECT_EQ(0, h.pool->chooseManagerIndex()) << "a tie again";
}

// ---------------------------------------------------------------------------
// Servers

TEST(ChannelPoolTest, ListenTwiceWithOneIdGivesOneAndKeepsTheFirstServer)
{
    PoolHarness h;
    h.makeBlobPool();
    ASSERT_EQ(0, h.pool->start());
    const int           port = h.listen(4);
    kuqmt_ListenOptions options;
    options.setEndpoint(loopback(0));
    // Starts at -1 so that the 0 checked below shows that listen writes the error even when it
    // refuses a duplicate id. No system call failed, hence no system error.
    int error = -1;
    EXPECT_EQ(1, h.pool->listen(4, options, &error));
    EXPECT_EQ(0, error);
    // The port is that of the first listen call, so a channel coming up here proves that the
    // refused second call left the first server accepting.
    Peer peer(port);
    EXPECT_NE(-1, h.waitForUp(4));
    EXPECT_EQ(0, h.pool->closeServer(4));
    EXPECT_EQ(-1, h.pool->closeServer(4));
}

TEST(ChannelPoolTest, ListenFailuresReturnTheirCodesAndTheError)
{
    PoolHarness h;
    h.makeBlobPool();
    // The pool is not started in this test. Binding and listening happen inside the call, which is
    // why their failures can come back as return codes and not as pool events.
    const int           port = h.listen(1);
    kuqmt_ListenOptions options;
    options.setEndpoint(loopback(port));           // taken
    int error = 0;
    EXPECT_EQ(-4, h.pool->listen(2, options, &error));
    EXPECT_EQ(EADDRINUSE, error);

    kuqso_SocketOptions lowWatermark;                // Linux refuses it
    lowWatermark.setSendLowWatermark(1);
    // A free port again, so that the address is no longer a reason to fail and the refused option
    // is what produces -10.
    options.setEndpoint(loopback(0));
    options.setSocketOptions(lowWatermark);
    EXPECT_EQ(-10, h.pool->listen(2, options, &error));
    EXPECT_NE(0, error);
    // The id must be unused after a failed listen, otherwise a caller could not try again with the
    // same one.
    EXPECT_EQ(-1, h.pool->closeServer(2)) << "nothing stays";
}

TEST(ChannelPoolTest, AcceptTimeoutRepeatsWhileNoConnectionComes)
{
    PoolHarness h;
    h.makeBlobPool();
    ASSERT_EQ(0, h.pool->start());
    kuqmt_ListenOptions options;
    options.setTimeout(milliseconds(30));
    h.listen(6, options);
    // Three events are awaited, since a single one would not tell a repeating timeout from a timer
    // that runs once.
    ASSERT_TRUE(h.waitForPoolEvent(6, Pool::ACCEPT_TIMEOUT, 3));
    for (const Event &event : h.rec.snapshot(h.poolEvents)) {
        EXPECT_EQ(Event({6, Pool::ACCEPT_TIMEOUT, 0}), event);
    }
    EXPECT_EQ(0, h.pool->closeServer(6));
}

TEST(ChannelPoolTest, AcceptRetriesBackOffOneThreeSevenUpToOneTwentySeven)
{
    // Each value is twice the one before plus one, starting from 0: 0 gives 1, 1 gives 3, 63 gives
    // 127. At 127 the series stays put, which the repeated entries check.
    const int expected[] = {1, 3, 7, 15, 31, 63, 127, 127, 127};
    int       retries    = 0;
    for (int delay : expected) {
        retries = Pool::nextAcceptRetryCount(retries);
        EXPECT_EQ(delay, retries);
    }
}

TEST(ChannelPoolTest, AtTheLimitAcceptedConnectionsAreClosedAndReported)
{
    PoolHarness                    h;
    kuqmt_ChannelPoolConfiguration config = PoolHarness::config();
    config.setMaxConnections(1);
    h.makeBlobPool(config);
    ASSERT_EQ(0, h.pool->start());
    const int port = h.listen(8);
    Peer      first(port);
    ASSERT_NE(-1, h.waitForUp(8));
    // The accept that fills the pool reports the limit with id 0, while a later connection that
    // finds the pool full reports it with the server's id, 8. The two cases are told apart by that
    // id.
    ASSERT_TRUE(h.waitForPoolEvent(0, Pool::CHANNEL_LIMIT))
        << "the accept that reaches the limit";
    Peer second(port);
    ASSERT_TRUE(h.waitForPoolEvent(8, Pool::CHANNEL_LIMIT));
    EXPECT_TRUE(second.endsStream()) << "accepted and closed at once";
    EXPECT_EQ(1, h.pool->numChannels());

    int fds[2];
    ASSERT_TRUE(socketPair(fds));
    kuqso_InetStreamSocketFactory factory;
    // Declared after the factory, so it is destroyed first and its deleter still finds the factory
    // alive. It owns fds[1]; fds[0] remains a plain descriptor that the test closes itself.
    Pool::ManagedSocket socket(factory.allocate(fds[1]), &factory,
                               &deallocate);
    // A refused import must not consume the socket. The caller can tell from the pointer, still
    // set, that it has to dispose of it.
    EXPECT_EQ(-1, h.pool->import(&socket, 3));
    EXPECT_TRUE(socket) << "the socket stays with the caller";
    ::close(fds[0]);
}

// ---------------------------------------------------------------------------
// Connectors and imports

TEST(ChannelPoolTest, ConnectMakesAChannelWithTheConnectorAsSource)
{
    PoolHarness h;
    h.makeBlobPool();
    const int            port = h.listen(1);
    kuqmt_ConnectOptions options;
    options.setServerEndpoint(loopback(port));
    // The plain constructor argument is in seconds, unlike the helper above. A generous wait keeps
    // a slow machine from causing a timeout in a test where the connection should succeed.
    options.setInterval(kyrs::TimeInterval(20));   // one attempt's wait
    // Stopped, the connector cannot finish before the second call.
    ASSERT_EQ(0, h.pool->connect(50, options));
    EXPECT_EQ(1, h.pool->connect(50, options)) << "in use";
    ASSERT_EQ(0, h.pool->start());
    // Both ends live in this one pool: the connecting end is reported with source 50, the accepted
    // end with source 1.
    const int client = h.waitForUp(50);
    const int server = h.waitForUp(1);
    ASSERT_NE(-1, client);
    ASSERT_NE(-1, server);
    ASSERT_TRUE(h.waitForEvent(client, Pool::READ_ENABLED));
    // Buffers of 16 bytes split the 18-byte message into 16 and 2, so the write has to send a blob
    // made of more than one buffer.
    static kuwb::PooledBlobBufferFactory factory(16);   // outlives the pool
    kuwb::Blob                           blob(&factory);
    kuwb::BlobUtil::appendBytes(&blob, "ping over the pool", 18);
    EXPECT_EQ(0, h.pool->write(client, blob));
    EXPECT_EQ("ping over the pool", h.waitReceived(server, 18));
    EXPECT_EQ(0, h.pool->connect(50, options)) << "free again";
    EXPECT_NE(-1, h.waitForUp(50, 1));
}

TEST(ChannelPoolTest, ConnectToAClosedPortReportsEachAttemptThenEnds)
{
    PoolHarness h;
    h.makeBlobPool();
    ASSERT_EQ(0, h.pool->start());
    // Stays in scope to the end of the test, so the port remains closed to connections through
    // both rounds of attempts.
    ClosedPort           closed;
    kuqmt_ConnectOptions options;
    options.setServerEndpoint(loopback(closed.port()));
    options.setNumAttempts(3);
    options.setInterval(milliseconds(20));
    ASSERT_EQ(0, h.pool->connect(60, options));
    ASSERT_TRUE(h.waitForPoolEvent(60, Pool::CONNECT_ERROR, 3));
    int rc = 1;
    // The last CONNECT_ERROR can reach the test before the connector has given up its id, and
    // connect returns 1 until then. The loop retries on that code alone; any other result ends it
    // and is checked below.
    for (int i = 0; i < 1000 && 1 == rc; ++i) {
        rc = h.pool->connect(60, options);
        std::this_thread::yield();
    }
    EXPECT_EQ(0, rc);
    // The recorder keeps the first round's events, so the count to wait for is 3 + 3 = 6.
    ASSERT_TRUE(h.waitForPoolEvent(60, Pool::CONNECT_ERROR, 6));
    EXPECT_EQ(0, h.pool->numChannels());
    for (const Event &event : h.rec.snapshot(h.poolEvents)) {
        EXPECT_EQ(Pool::CONNECT_ERROR, event.d_event);
    }
}

TEST(ChannelPoolTest, NamesAreResolvedOnceOrAtEveryAttempt)
{
    PoolHarness h;
    h.makeBlobPool();
    ASSERT_EQ(0, h.pool->start());
    std::atomic<int> lookups(0);
    // The counter is atomic because the resolver can be called both from the thread that calls
    // connect and, when attempts resolve the name themselves, from a manager thread.
    h.pool->setResolver([&](kuqso_IPv4Address *, const char *name, int *error) {
        ++lookups;
        EXPECT_STREQ("nowhere.invalid", name);
        *error = 99;
        // A nonzero return marks the lookup as failed, and the 99 stored in the error reappears as
        // the last field of the CONNECT_ERROR event.
        return -1;
    });
    kuqmt_ConnectOptions options;
    options.setServerEndpoint("nowhere.invalid", 80);
    options.setNumAttempts(2);
    options.setInterval(milliseconds(10));
    // With immediate resolution the failure is the return value of connect and no event is
    // recorded. The id stays free, so the next call can use 70 again, and the first recorded event
    // belongs to the second connector.
    EXPECT_EQ(-2, h.pool->connect(70, options)) << "mode 0: now";
    EXPECT_EQ(1, lookups.load());
    options.setResolutionMode(1);
    EXPECT_EQ(0, h.pool->connect(70, options)) << "mode 1: at each attempt";
    ASSERT_TRUE(h.waitForPoolEvent(70, Pool::CONNECT_ERROR, 2));
    // One lookup from the immediate call plus one for each of the two attempts in mode 1.
    EXPECT_EQ(3, lookups.load());
    EXPECT_EQ(Event({70, Pool::CONNECT_ERROR, 99}),
              h.rec.snapshot(h.poolEvents)[0]);
}

TEST(ChannelPoolTest, AResolvedNameConnects)
{
    PoolHarness h;
    h.makeBlobPool();
    ASSERT_EQ(0, h.pool->start());
    const int port = h.listen(1);
    // The resolver fills in the address and leaves the port alone. The connection succeeding shows
    // that the port comes from the endpoint given in the options.
    h.pool->setResolver([](kuqso_IPv4Address *result, const char *, int *) {
        result->setIpAddress(loopback(0).ipAddress());
        return 0;
    });
    kuqmt_ConnectOptions options;
    options.setServerEndpoint("server.test", port);
    options.setInterval(kyrs::TimeInterval(20));
    ASSERT_EQ(0, h.pool->connect(71, options));
    EXPECT_NE(-1, h.waitForUp(71));
}

TEST(ChannelPoolTest, ConnectOptionsThatFailEndTheConnectorAtOnce)
{
    PoolHarness h;
    h.makeBlobPool();
    ASSERT_EQ(0, h.pool->start());
    const int            port = h.listen(1);
    kuqmt_ConnectOptions options;
    options.setServerEndpoint(loopback(port));
    // Leaves attempts to spare. A single OPTIONS_ERROR at the end of the test then shows that a
    // refused option ends the connector instead of being tried again.
    options.setNumAttempts(5);
    options.setInterval(milliseconds(10));
    kuqso_SocketOptions refused;
    refused.setSendLowWatermark(1);
    options.setSocketOptions(refused);
    ASSERT_EQ(0, h.pool->connect(80, options));
    ASSERT_TRUE(h.waitForPoolEvent(80, Pool::OPTIONS_ERROR));

    kuqmt_ConnectOptions bound;
    bound.setServerEndpoint(loopback(port));
    bound.setNumAttempts(5);
    // Binding the local end to the port the server is listening on fails, which reaches the
    // BIND_ERROR path without involving the remote side.
    bound.setLocalAddress(loopback(port));       // the server holds it
    ASSERT_EQ(0, h.pool->connect(81, bound));
    ASSERT_TRUE(h.waitForPoolEvent(81, Pool::BIND_ERROR));

    // Both connectors are gone: their ids are free again.
    options.setSocketOptions(kuqso_SocketOptions());
    options.setInterval(kyrs::TimeInterval(20));
    int rc = 1;
    // As with other finished connectors, the event may arrive shortly before the id is released,
    // so a result of 1 is tried again for a while.
    for (int i = 0; i < 1000 && 1 == rc; ++i) {
        rc = h.pool->connect(80, options);
        std::this_thread::yield();
    }
    EXPECT_EQ(0, rc);
    EXPECT_NE(-1, h.waitForUp(80));
    EXPECT_EQ(1, h.rec.count(h.poolEvents, Pool::OPTIONS_ERROR));
    EXPECT_EQ(1, h.rec.count(h.poolEvents, Pool::BIND_ERROR));
}

TEST(ChannelPoolTest, ASuppliedSocketIsUsedAndTakenFromTheCaller)
{
    // Locals are destroyed in reverse order. Declared before the harness, the factory outlasts the
    // pool, which by then owns a socket that has to go back to this factory.
    kuqso_InetStreamSocketFactory factory;   // outlives the pool
    PoolHarness                   h;
    h.makeBlobPool();
    ASSERT_EQ(0, h.pool->start());
    const int           port = h.listen(1);
    Pool::ManagedSocket socket(factory.allocate(), &factory, &deallocate);
    ASSERT_TRUE(socket);
    // Binding beforehand gives the socket a local address that can be recognised later. If the
    // pool opened a socket of its own, the channel's address would not match.
    ASSERT_EQ(0, socket->bind(loopback(0)));
    kuqso_IPv4Address local;
    ASSERT_EQ(0, socket->localAddress(&local));
    kuqmt_ConnectOptions options;
    options.setServerEndpoint(loopback(port));
    options.setInterval(kyrs::TimeInterval(20));
    // The option holds a pointer to the managed pointer, not the socket itself. connect moves the
    // ownership out through it, which is why the variable has to stay alive until that call and is
    // empty afterwards.
    options.setSocket(&socket);
    ASSERT_EQ(0, h.pool->connect(90, options));
    EXPECT_FALSE(socket);
    const int client = h.waitForUp(90);
    ASSERT_NE(-1, client);
    kuqso_IPv4Address used;
    EXPECT_EQ(0, h.pool->getLocalAddress(&used, client));
    EXPECT_EQ(local, used);
}

TEST(ChannelPoolTest, AtTheLimitAConnectAttemptFailsWithSeverityZero)
{
    kuqso_InetStreamSocketFactory  factory;   // outlives the pool
    PoolHarness                    h;
    kuqmt_ChannelPoolConfiguration config = PoolHarness::config();
    config.setMaxConnections(1);
    h.makeBlobPool(config);
    ASSERT_EQ(0, h.pool->start());
    int fds[2];
    ASSERT_TRUE(socketPair(fds));
    // Takes the other end of the pair and keeps it open, so the imported channel stays up and goes
    // on filling the single place in the pool.
    Peer                far(fds[0], Peer::Adopt());
    Pool::ManagedSocket socket(factory.allocate(fds[1]), &factory,
                               &deallocate);
    ASSERT_EQ(0, h.pool->import(&socket, 33));
    ASSERT_NE(-1, h.waitForUp(33));
    // An import that fills the pool reports the limit with its own source id, 33, whereas an
    // accept that does so reports id 0.
    ASSERT_TRUE(h.waitForPoolEvent(33, Pool::CHANNEL_LIMIT))
        << "the import that reaches the limit";

    kuqmt_ListenOptions listenOptions;
    listenOptions.setEndpoint(loopback(0));
    // Being full limits channels, not servers: listening still works, and the connector gets a
    // real endpoint to attempt.
    ASSERT_EQ(0, h.pool->listen(1, listenOptions));
    kuqso_IPv4Address server;
    ASSERT_EQ(0, h.pool->getServerAddress(&server, 1));
    kuqmt_ConnectOptions options;
    options.setServerEndpoint(server);
    options.setInterval(kyrs::TimeInterval(20));
    ASSERT_EQ(0, h.pool->connect(91, options));
    ASSERT_TRUE(h.waitForPoolEvent(91, Pool::CONNECT_ERROR));
    const std::vector<Event> events = h.rec.snapshot(h.poolEvents);
    // Searches the list instead of checking a fixed position, since the import's limit event is in
    // it too and the server may add its own. Severity 0 tells this failure from one that carries a
    // system error.
    EXPECT_NE(events.end(), std::find(events.begin(), events.end(),
                                      Event({91, Pool::CONNECT_ERROR, 0})));
    EXPECT_EQ(1, h.pool->numChannels());
}

// ---------------------------------------------------------------------------
// Clocks

TEST(ChannelPoolTest, OneShotClocksFireOnceAndIdsAreRefusedWhileInUse)
{
    PoolHarness h;
    h.makeBlobPool();
    ASSERT_EQ(0, h.pool->start());
    std::promise<bool> fired;
    // Setting a promise a second time throws, so a one-shot clock that fired twice would not pass
    // unnoticed.
    ASSERT_EQ(0, h.pool->registerClock(
                     [&] {
                         fired.set_value(true);
                     },
                     fromNow(20), kyrs::TimeInterval(), 5));
    EXPECT_EQ(1, h.pool->registerClock([] {}, fromNow(20),
                                       kyrs::TimeInterval(), 5));
    // The extra argument ties the clock to a channel. An unknown channel gives 2, distinct from
    // the 1 for a clock id in use.
    EXPECT_EQ(2, h.pool->registerClock([] {}, fromNow(20),
                                       kyrs::TimeInterval(), 6, 4242))
        << "no such channel";
    EXPECT_EQ(std::future_status::ready, fired.get_future().wait_for(k_WAIT));
    int rc = 1;
    // The promise is set inside the callback, so the test can wake while the clock is still
    // registered. Retrying on 1 bridges that moment.
    for (int i = 0; i < 1000 && 1 == rc; ++i) {
        rc = h.pool->registerClock([] {}, fromNow(60 * 1000),
                                   kyrs::TimeInterval(), 5);
        std::this_thread::yield();
    }
    EXPECT_EQ(0, rc) << "a one-shot clock leaves when it fires";
    h.pool->deregisterClock(5);
    // Unlike after a firing, no retry is needed: deregisterClock frees the id before it returns.
    EXPECT_EQ(0, h.pool->registerClock([] {}, fromNow(60 * 1000),
                                       kyrs::TimeInterval(), 5));
}

TEST(ChannelPoolTest, ADeregisteredClockNeverFires)
{
    PoolHarness h;
    h.makeBlobPool();
    ASSERT_EQ(0, h.pool->start());
    std::atomic<int> fired(0);
    ASSERT_EQ(0, h.pool->registerClock([&] { ++fired; }, fromNow(50),
                                       milliseconds(10), 7));
    h.pool->deregisterClock(7);
    std::promise<void> later;
    // Left alone, clock 7 would have been due at 50 ms and every 10 ms after that. By the time
    // this later clock fires at 150 ms, any surviving run would have shown up in the counter.
    ASSERT_EQ(0, h.pool->registerClock([&] { later.set_value(); },
                                       fromNow(150), kyrs::TimeInterval(), 8));
    ASSERT_EQ(std::future_status::ready, later.get_future().wait_for(k_WAIT));
    EXPECT_EQ(0, fired.load());
}

TEST(ChannelPoolTest, APeriodicClockAdvancesFromItsScheduleNotFromNow)
{
    // The first run is held until a one-shot sentinel due at T + 3.5P is
    // due as well.  Counting from the schedule, the second run (T + P) is
    // then due before the sentinel; counting from now, it would follow it.
    PoolHarness h;
    kuqmt_ChannelPoolConfiguration config = PoolHarness::config();
    h.makeBlobPool(config);
    ASSERT_EQ(0, h.pool->start());
    const int                period = 40;
    const kyrs::TimeInterval start  = fromNow(20);
    kyrs::TimeInterval       sentinelTime = start;
    // The product is formed first: 40 * 7 = 280, halved to 140. Written as 7 / 2 * period, the
    // integer division would give 3 and place the sentinel on the 120 ms tick.
    sentinelTime.addMilliseconds(period * 7 / 2);
    std::vector<std::string> order;
    std::promise<void>       done;
    ASSERT_EQ(0, h.pool->registerClock(
                     [&] {
                         // Holds the first run alone, until just past T + 140. The second run is
                         // then due at T + 40 by the schedule, ahead of the sentinel, but would be
                         // due after T + 180 if counted from now.
                         if (order.empty()) {
                             while (kyrs::SystemTime::nowRealtimeClock() <=
                                    sentinelTime) {
                                 std::this_thread::yield();
                             }
                         }
                         order.push_back("tick");
                         if (order.size() == 5) {
                             done.set_value();
                         }
                     },
                     start, milliseconds(period), 1));
    ASSERT_EQ(0, h.pool->registerClock([&] { order.push_back("sentinel"); },
                                       sentinelTime, kyrs::TimeInterval(), 2));
    ASSERT_EQ(std::future_status::ready, done.get_future().wait_for(k_WAIT));
    h.pool->deregisterClock(1);
    // The callbacks append to order without a lock. Stopping the pool first ensures that no
    // callback is still writing when the test reads it.
    ASSERT_EQ(0, h.pool->stop());
    // Guards the indexing below: without enough entries the test ends here instead of reading past
    // the end.
    ASSERT_GE(order.size(), 3u);
    EXPECT_EQ("tick", order[0]);
    EXPECT_EQ("tick", order[1]) << "T + P was due before the sentinel";
}

}  // namespace
