// The channel factory over real 127.0.0.1 connections of the classic
// session pool, and a persistent session pool end to end over it.  Peer
// names come from a fixed lookup, so nothing depends on DNS or the hosts
// file.

#include <moxskuq_channelfactory.h>

#include <moxs_persistentappsession.h>
#include <moxs_persistentsession.h>
#include <moxs_persistentsessionnegotiator.h>
#include <moxs_persistentsessionpool.h>

#include <moxsc_channeldecorator.h>
#include <moxsc_channelfactoryevent.h>
#include <moxsc_channelstateobserver.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>
#include <kuqmt_channelpoolconfiguration.h>
#include <kuqso_ipv4address.h>
#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <kyrma_sharedptrutil.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Shortens the enum's scope, so expectations read `Event::e_CHANNEL_UP`.
typedef moxsc::ChannelFactoryEvent Event;

// Upper bound for the condition-variable waits and polling loops below. They return as soon as
// their condition holds, so a passing run does not spend this time; a missing event costs 30
// seconds and then fails the test.
const std::chrono::seconds k_WAIT(30);

// Every peer is "LOCALHOST", which stands for the local host
// "testhost.corp.example".
moxskuq::HostnameLookup testLookup()
{
    moxskuq::HostnameLookup lookup;
    // The two functions are chained: the factory gets "LOCALHOST" for a peer's address, replaces
    // it with the local host name, and cuts the suffix set in `makeFactory`. For example LOCALHOST
    // becomes testhost.corp.example and then testhost, which is the host expected in `peerUri()`.
    lookup.byAddress = [](std::string *name, const kuqso_IPv4Address &) {
        *name = "LOCALHOST";
        return 0;
    };
    lookup.localHostname = [](std::string *name) {
        *name = "testhost.corp.example";
        return 0;
    };
    return lookup;
}

// Builds an interval from milliseconds, since the `TimeInterval` constructor used elsewhere here
// takes seconds and nanoseconds.
kyrs::TimeInterval ms(int count)
{
    kyrs::TimeInterval result;
    result.addMilliseconds(count);
    return result;
}

// Prefixes `body` with a 4-byte big-endian length that counts itself. "one" gives 3 + 4 = 7, so
// the bytes are 00 00 00 07 followed by "one"; a body of 1000 bytes gives 1004, that is 00 00 03
// EC.
std::string frame(const std::string &body)
{
    const std::uint32_t length = std::uint32_t(body.size() + 4);
    return std::string{char(length >> 24), char(length >> 16),
                       char(length >> 8), char(length)} +
           body;
}

// The events of one request, with the channels taken over.
class Events {
  public:
    // The returned function holds a bare pointer to this object, so the object must outlive every
    // call of it. Calls arrive on session pool threads, hence the lock around all the vectors.
    moxsc::ChannelFactory::Callback callback()
    {
        return [this](int event, const moxsc::Status &status, void *handle,
                      kyrma::ManagedPtr<moxsc::Channel> *channel,
                      void *userData) {
            std::lock_guard<std::mutex> guard(d_mutex);
            // Checked for every event, also for requests made with a null `Handle` pointer: the
            // callback must still receive a handle value.
            EXPECT_NE(nullptr, handle);
            d_events.push_back(event);
            d_statuses.push_back(status);
            d_userData.push_back(userData);
            // Failure events carry no channel, so both the pointer and the managed pointer are
            // tested. Moving the channel out makes this object its owner; without that, the
            // channel would stay with the caller of the callback.
            if (channel && *channel) {
                d_channels.push_back(kyrma::SharedPtrUtil::toShared(
                    std::move(*channel)));
            }
            d_changed.notify_all();
        };
    }

    // Waits until `n` events arrived; their values.
    std::vector<int> waitFor(std::size_t n)
    {
        // The predicate is tested under the lock before the first wait, so events that arrived
        // earlier are not missed. On a timeout the check is non-fatal and the shorter list is
        // returned, so a comparison by the caller fails too.
        std::unique_lock<std::mutex> guard(d_mutex);
        EXPECT_TRUE(d_changed.wait_for(guard, k_WAIT, [&] {
            return d_events.size() >= n;
        })) << "waiting for " << n << " events";
        return d_events;
    }

    // `i` counts delivered channels, not events: after one failure and one CHANNEL_UP the channel
    // is number 0 while its event is number 1. An index out of range yields null, which the tests
    // check before use.
    std::shared_ptr<moxsc::Channel> channel(std::size_t i)
    {
        std::lock_guard<std::mutex> guard(d_mutex);
        return i < d_channels.size() ? d_channels[i] : nullptr;
    }

    // Indexed by event, in step with `d_events`. Unlike `channel`, a missing entry throws
    // `std::out_of_range`, so call `waitFor` first.
    moxsc::Status status(std::size_t i)
    {
        std::lock_guard<std::mutex> guard(d_mutex);
        return d_statuses.at(i);
    }

    void *userData(std::size_t i)
    {
        std::lock_guard<std::mutex> guard(d_mutex);
        return d_userData.at(i);
    }

    // Drops the references held here. A channel that a test has also copied into its own
    // `shared_ptr` stays alive.
    void clearChannels()
    {
        std::lock_guard<std::mutex> guard(d_mutex);
        d_channels.clear();
    }

  private:
    std::mutex                                   d_mutex;
    std::condition_variable                      d_changed;
    std::vector<int>                             d_events;
    std::vector<moxsc::Status>                   d_statuses;
    std::vector<void *>                          d_userData;
    std::vector<std::shared_ptr<moxsc::Channel>> d_channels;
};

// Collects what a channel reads.
class Reader {
  public:
    // Starts a read that asks for 1 byte, so data is collected as soon as it arrives, however TCP
    // splits it. The callback refers to this object, which must outlive the read. A fatal
    // assertion here leaves just this method, not the calling test.
    void start(moxsc::Channel *channel)
    {
        moxsc::Status status;
        ASSERT_EQ(0, channel->read(
                         &status, 1,
                         [this](const moxsc::Status &result, int *numNeeded,
                                kuwb::Blob *data, moxsc::Channel *) {
                             std::lock_guard<std::mutex> guard(d_mutex);
                             // A failed read is recorded and left at once, without touching `data`
                             // or `numNeeded`.
                             if (!result.isSuccess()) {
                                 d_failures.push_back(result);
                                 d_changed.notify_all();
                                 return;
                             }
                             std::string bytes;
                             kuwb::BlobUtil::copyToString(&bytes, *data);
                             d_bytes += bytes;
                             // Erasing the blob marks its bytes as consumed. If they were left in
                             // place, the next callback could see them again and `d_bytes` would
                             // hold duplicates.
                             kuwb::BlobUtil::erase(data, 0, data->length());
                             *numNeeded = 1;
                             d_changed.notify_all();
                         },
                         kyrs::TimeInterval()));
    }

    // Waits for a total of at least `n` bytes since `start`, across several callbacks if need be;
    // false on a timeout.
    bool waitBytes(std::size_t n)
    {
        std::unique_lock<std::mutex> guard(d_mutex);
        return d_changed.wait_for(guard, k_WAIT,
                                  [&] { return d_bytes.size() >= n; });
    }

    std::string bytes()
    {
        std::lock_guard<std::mutex> guard(d_mutex);
        return d_bytes;
    }

  private:
    std::mutex                 d_mutex;
    std::condition_variable    d_changed;
    std::string                d_bytes;
    std::vector<moxsc::Status> d_failures;
};

// Counts channel-down notifications.
struct DownWatch : moxsc::ChannelStateObserver {
    // Runs on a thread other than the test's, so the count and the owner are stored under the lock
    // before waking `waitDown`. The owner is kept as a bare pointer, for an identity comparison.
    void onChannelDown(moxsc::Channel *, void *owner) override
    {
        std::lock_guard<std::mutex> guard(d_mutex);
        ++d_downs;
        d_owner = owner;
        d_changed.notify_all();
    }
    // Also returns true when the notification came before the call, because it tests the count and
    // not the wake-up.
    bool waitDown()
    {
        std::unique_lock<std::mutex> guard(d_mutex);
        return d_changed.wait_for(guard, k_WAIT, [&] { return d_downs > 0; });
    }
    std::mutex              d_mutex;
    std::condition_variable d_changed;
    int                     d_downs = 0;
    void                   *d_owner = nullptr;
};

// Fails every decoration.
struct FailingDecorator : moxsc::ChannelDecorator {
    // Answers synchronously, before returning, with a failed status and no channel. The channel
    // comes in by value and is not kept, so nothing here prolongs its life.
    void decorate(kyrma::ManagedPtr<moxsc::Channel>, const Callback &callback,
                  void *) override
    {
        ++d_calls;
        callback(moxsc::Status(0, moxsc::Status::e_AUTHENTICATION, -9),
                 nullptr);
    }
    // Atomic because decorations run on session pool threads while the test thread reads the
    // count.
    std::atomic<int> d_calls{0};
};

// Shared setup: captured logging, a buffer factory and a configuration. The member order matters,
// as `d_manager` is given the address of `d_observer` and so must be built after it and destroyed
// before it. Factories are locals of the tests, so they are gone before these members.
class ChannelFactoryTest : public ::testing::Test {
  protected:
    ChannelFactoryTest()
    : d_manager(&d_observer, levels())
    , d_buffers(256)
    {
        // A limit of 2 lets two connections reach every capacity mark, and it is the number that
        // appears in the "maxConnections: 2" and "limit: 2" messages. It must be set before
        // `makeFactory` passes the configuration on.
        d_config.setMaxConnections(2);
    }

    // Static, because it runs in the constructor's initializer list while the fixture's members
    // are still being built. The TRACE thresholds let records of low severity through to the
    // observer; the tests look for INFO messages as well as warnings and errors.
    static kivl_LoggerManagerConfiguration levels()
    {
        kivl_LoggerManagerConfiguration result;
        result.setDefaultThresholdLevels(kivl_Severity::e_TRACE,
                                         kivl_Severity::e_TRACE, 0, 0);
        return result;
    }

    // Returns a factory that is configured but not started, since the settings have to be made
    // before `start`. Some tests use it unstarted on purpose.
    std::unique_ptr<moxskuq::ChannelFactory> makeFactory(const char *name,
                                                         int sourceId = 0)
    {
        auto factory = std::make_unique<moxskuq::ChannelFactory>(
            name, &d_buffers, d_config, kuqso_SocketOptions(), sourceId);
        factory->setHostnameLookup(testLookup());
        factory->setDomainSuffix(".corp.example");
        return factory;
    }

    // (severity, message) of the factory's records containing `text`.
    std::vector<std::pair<int, std::string>> logged(const std::string &text)
    {
        // Scans everything published so far on each call and matches `text` anywhere in the
        // message, so results accumulate over a test. An empty `text` matches every record of the
        // category.
        std::vector<std::pair<int, std::string>> result;
        for (const kivl_TestObserver::Publication &p :
             d_observer.publications()) {
            if (p.category == "MOXSKUQ.CHANNELFACTORY" &&
                p.message.find(text) != std::string::npos) {
                result.emplace_back(p.severity, p.message);
            }
        }
        return result;
    }

    // Waits until `count` records contain `text` (the counters are updated
    // after the events that the test waits for).
    bool eventuallyLogged(const std::string &text, std::size_t count = 1)
    {
        // Polls `logged` every 2 ms against a steady clock, which a change of the system time does
        // not disturb. It is satisfied by `count` or more records, so a test that needs an exact
        // number must check the size afterwards.
        const auto deadline = std::chrono::steady_clock::now() + k_WAIT;
        while (logged(text).size() < count) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    // Reads back the port that the system chose for a listener opened on port 0. `address`, when
    // given, receives the IPv4 address in network byte order, which is why it is compared with an
    // `htonl` value.
    int portOf(const moxskuq::ChannelFactory       &factory,
               const moxsc::ChannelFactory::Handle &handle,
               std::uint32_t                       *address = nullptr)
    {
        kuqso_IPv4Address bound;
        EXPECT_EQ(0, factory.getServerAddress(&bound, handle));
        if (address) {
            *address = bound.ipAddress();
        }
        return bound.portNumber();
    }

    kivl_TestObserver              d_observer;
    kivl_LoggerManager             d_manager;
    kuwb::PooledBlobBufferFactory  d_buffers;
    kuqmt_ChannelPoolConfiguration d_config;
};

// Follows one connection through its whole life: listen, connect, one message, close, and the end
// of both requests. The source ids 4 and 5 differ so that channels and statuses can be traced to
// the factory that made them.
TEST_F(ChannelFactoryTest, ListenConnectExchangeAndDown)
{
    auto server = makeFactory("S", 4);
    auto client = makeFactory("C", 5);
    ASSERT_EQ(0, server->start());
    ASSERT_EQ(0, client->start());

    Events                        accepted, connected;
    // Declared after the factories, so the handles are destroyed before them on every way out of
    // the test, including a failed assertion. The factory requires that order.
    moxsc::ChannelFactory::Handle listener, connector;
    auto userData = std::make_shared<int>(17);
    ASSERT_EQ(0, server->listen(&listener, accepted.callback(), nullptr,
                                "tcp://127.0.0.1:0", userData));
    ASSERT_NE(nullptr, listener);
    std::uint32_t address = 0;
    const int     port    = portOf(*server, listener, &address);
    EXPECT_EQ(htonl(INADDR_LOOPBACK), address)
        << "the listener is bound to the URI's host only";

    moxsc::ConnectOptions options;
    options.numAttempts = 3;
    // Three attempts of 5 seconds add up to 15 seconds, which stays within the 30 seconds that
    // `waitFor` allows.
    options.interval    = kyrs::TimeInterval(5, 0);   // each attempt's wait
    ASSERT_EQ(0, client->connect(&connector, connected.callback(), nullptr,
                                 "tcp://127.0.0.1:" + std::to_string(port),
                                 options, nullptr));
    EXPECT_EQ(std::vector<int>{Event::e_CHANNEL_UP}, connected.waitFor(1));
    EXPECT_EQ(std::vector<int>{Event::e_CHANNEL_UP}, accepted.waitFor(1));
    EXPECT_EQ(moxsc::Status(), accepted.status(0));
    EXPECT_EQ(userData.get(), accepted.userData(0));
    // One listen request on the server plus one connect request on the client. Accepting a
    // connection adds no request of its own.
    EXPECT_EQ(2, server->numRequests() + client->numRequests());

    std::shared_ptr<moxsc::Channel> near = connected.channel(0);
    std::shared_ptr<moxsc::Channel> far  = accepted.channel(0);
    ASSERT_TRUE(near && far);
    EXPECT_EQ("tcp://testhost:" + std::to_string(port), near->peerUri());
    // Only the prefix is compared: seen from the server, the peer's port is the one the system
    // gave to the client's socket, which the test does not know.
    EXPECT_EQ(0u, far->peerUri().find("tcp://testhost:"));
    EXPECT_EQ(4, far->sourceId());
    EXPECT_EQ(5, near->sourceId());

    Reader reader;
    reader.start(far.get());
    kuwb::Blob message(&d_buffers);
    kuwb::BlobUtil::appendBytes(&message, "ping-pong", 9);
    moxsc::Status status;
    ASSERT_EQ(0, near->write(&status, message, 1 << 20));
    ASSERT_TRUE(reader.waitBytes(9));
    EXPECT_EQ("ping-pong", reader.bytes());

    // Closing one end takes the other down, for its observers.
    DownWatch watch;
    auto      owner = std::make_shared<int>(3);
    // Added before the close, so the notification cannot slip by. The observer sits on the
    // server's end while the client's end is closed, which shows that the shutdown travels over
    // the connection.
    far->addObserver(&watch, owner);
    near->close();
    ASSERT_TRUE(watch.waitDown());
    EXPECT_EQ(owner.get(), watch.d_owner);
    // `watch` is a local declared after the channels, so it is destroyed before they are; removing
    // it keeps the channel from holding a pointer to a dead observer.
    far->removeObserver(&watch);
    EXPECT_EQ(1, near->write(&status, message, 1 << 20)) << "closed";
    // The status carries the source id of the client's factory, 5, and not the 4 of the server's.
    EXPECT_EQ(moxsc::Status(5, moxsc::Status::e_CONNECTION, -1), status);
    ASSERT_TRUE(eventuallyLogged("(S) Destroying session with peer: "));

    // The connect request ended with its session.
    ASSERT_TRUE(eventuallyLogged("(C) Destroying session with peer: "));
    const auto deadline = std::chrono::steady_clock::now() + k_WAIT;
    // The request is dropped some time after the log record appears, hence the polling. The loop
    // ends silently on a timeout; the expectation after it reports the failure.
    while (0 != client->numRequests() &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(0, client->numRequests());

    // A listen request does not end with its sessions as a connect request does. It stays open
    // until its handle is released, so the count is read after the reset.
    listener.reset();
    EXPECT_EQ(0, server->numRequests()) << "closing a listener ends it";
    // The request behind this handle has already ended; releasing the handle afterwards must still
    // be accepted.
    connector.reset();
}

// Releasing a listener's handle ends the request but must not cut its accepted sessions. The
// factory keeps the ended request's session factory in `d_retired` for as long as the session pool
// holds sessions of it.
TEST_F(ChannelFactoryTest, ClosingAListenerKeepsItsSessions)
{
    auto server = makeFactory("S");
    auto client = makeFactory("C");
    ASSERT_EQ(0, server->start());
    ASSERT_EQ(0, client->start());
    Events                        accepted, connected;
    moxsc::ChannelFactory::Handle listener;
    ASSERT_EQ(0, server->listen(&listener, accepted.callback(), nullptr,
                                "tcp://127.0.0.1:0", nullptr));
    moxsc::ConnectOptions options;
    options.interval = kyrs::TimeInterval(5, 0);   // each attempt's wait
    // A null handle pointer is allowed: the request runs without one, and the callback gets its
    // user data and channel as usual.
    ASSERT_EQ(0, client->connect(nullptr, connected.callback(), nullptr,
                                 "tcp://127.0.0.1:" +
                                     std::to_string(portOf(*server, listener)),
                                 options, nullptr));
    connected.waitFor(1);
    accepted.waitFor(1);
    std::shared_ptr<moxsc::Channel> near = connected.channel(0);
    std::shared_ptr<moxsc::Channel> far  = accepted.channel(0);
    ASSERT_TRUE(near && far);

    // The request ends; the session pool still holds the accepted session
    // and deallocates it later through the request's session factory.
    listener.reset();
    EXPECT_EQ(0, server->numRequests());
    Reader reader;
    reader.start(far.get());
    kuwb::Blob message(&d_buffers);
    kuwb::BlobUtil::appendBytes(&message, "still", 5);
    ASSERT_EQ(0, near->write(nullptr, message, 1 << 20));
    ASSERT_TRUE(reader.waitBytes(5));
    EXPECT_EQ("still", reader.bytes());

    // Closing the client's end makes the server's pool deallocate its session. The log record
    // awaited next shows that the call still reached the session factory of the ended request.
    near->close();
    ASSERT_TRUE(eventuallyLogged("(S) Destroying session with peer: "));
}

// Connections are counted for each request and compared with the limit of 2: the first connection
// of a request brings a warning, the second an error. The client factory has an empty name, to
// check messages without the "(name) " prefix.
TEST_F(ChannelFactoryTest, CapacityWarningsPerRequest)
{
    auto server = makeFactory("F");
    auto client = makeFactory("");
    ASSERT_EQ(0, server->start());
    ASSERT_EQ(0, client->start());
    Events                        accepted, connected;
    moxsc::ChannelFactory::Handle listener;
    ASSERT_EQ(0, server->listen(&listener, accepted.callback(), nullptr,
                                "tcp://:0", nullptr));
    // Starts at 1 so that the check for 0, the wildcard address, cannot pass on a variable that
    // was left untouched.
    std::uint32_t address = 1;
    const int     port    = portOf(*server, listener, &address);
    EXPECT_EQ(0u, address) << "an empty host listens on every interface";

    // maxConnections 2: marks high 1 and full 2.
    moxsc::ConnectOptions options;
    options.interval = kyrs::TimeInterval(5, 0);   // each attempt's wait
    // Each connection is awaited on both sides before the next begins, so the listener's count
    // goes from 1 to 2 in a fixed order.
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(0, client->connect(nullptr, connected.callback(), nullptr,
                                     "tcp://127.0.0.1:" +
                                         std::to_string(port),
                                     options, nullptr));
        connected.waitFor(std::size_t(i + 1));
        accepted.waitFor(std::size_t(i + 1));
    }
    ASSERT_TRUE(eventuallyLogged("has reached full capacity"));
    // Three warnings: one from each of the two connect requests, which stand at 1 of 2, and one
    // from the listen request on its first connection. The exact size is asserted below because
    // this wait accepts more than three.
    ASSERT_TRUE(eventuallyLogged("is nearing capacity limit", 3));
    const auto nearing = logged("is nearing capacity limit");
    // Counted per request: each connect request reaches 1 of 2, the listen
    // request 1 and then 2.
    ASSERT_EQ(3u, nearing.size());
    for (const auto &entry : nearing) {
        EXPECT_EQ(kivl_Severity::e_WARN, entry.first);
    }
    // The two spaces are intended: one ends the "(F) " prefix and one begins the literal text.
    EXPECT_EQ(1u, logged("(F)  is nearing capacity limit "
                         "[currentActiveConnections: 1, maxConnections: 2]")
                      .size());
    // This text also matches the record of "F", which the subtraction takes out: 3 - 1 = 2, the
    // warnings of the unnamed client. With no match at all the unsigned result wraps to a huge
    // value, so the check still fails.
    EXPECT_EQ(2u, logged(" is nearing capacity limit "
                         "[currentActiveConnections: 1, maxConnections: 2]")
                      .size() - 1)
        << "the unnamed factory's messages start with the literal";
    const auto full = logged("(F)  has reached full capacity "
                             "[currentActiveConnections: 2, "
                             "maxConnections: 2]");
    ASSERT_EQ(1u, full.size());
    EXPECT_EQ(kivl_Severity::e_ERROR, full[0].first);
    // Releases the channels of both sides while both factories are still running.
    accepted.clearChannels();
    connected.clearChannels();
}

// The decorator is given to the listen request alone. The client's connection therefore comes up
// normally, and the refusal shows on the server as a failed session allocation.
TEST_F(ChannelFactoryTest, FailedDecorationIsAnAllocationFailure)
{
    auto server = makeFactory("S");
    auto client = makeFactory("C");
    ASSERT_EQ(0, server->start());
    ASSERT_EQ(0, client->start());
    FailingDecorator              decorator;
    Events                        accepted, connected;
    moxsc::ChannelFactory::Handle listener;
    ASSERT_EQ(0, server->listen(&listener, accepted.callback(), &decorator,
                                "tcp://127.0.0.1:0", nullptr));
    moxsc::ConnectOptions options;
    options.interval = kyrs::TimeInterval(5, 0);   // each attempt's wait
    ASSERT_EQ(0, client->connect(nullptr, connected.callback(), nullptr,
                                 "tcp://127.0.0.1:" +
                                     std::to_string(portOf(*server, listener)),
                                 options, nullptr));
    connected.waitFor(1);
    std::shared_ptr<moxsc::Channel> near = connected.channel(0);
    ASSERT_TRUE(near) << connected.status(0);
    ASSERT_TRUE(eventuallyLogged("(S) session alloc failed"));
    EXPECT_EQ(1, decorator.d_calls.load());
    // The refused channel is closed: the client's end goes down (perhaps
    // before an observer could be added, so look at its writes).
    kuwb::Blob byte(&d_buffers);
    kuwb::BlobUtil::appendBytes(&byte, "x", 1);
    const auto deadline = std::chrono::steady_clock::now() + k_WAIT;
    // Early writes may succeed, because the server's close takes time to reach the client. The
    // loop writes until the channel reports 1, the result for a closed channel, and the
    // expectation after it catches a timeout.
    while (1 != near->write(nullptr, byte, 1 << 20) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(1, near->write(nullptr, byte, 1 << 20));
    // With a limit of 2, a single counted connection would already have logged this warning, so
    // its absence shows that the refused channel was not counted.
    EXPECT_TRUE(logged("(S)  is nearing").empty()) << "nothing counted";
}

// With two attempts the first failure is reported as CONNECT_ATTEMPT_FAILED and the last one as
// CONNECT_FAILED, which ends the request. The 10 ms interval keeps the retry short.
TEST_F(ChannelFactoryTest, ConnectAttemptsThenFailure)
{
    auto factory = makeFactory("C", 6);
    ASSERT_EQ(0, factory->start());
    // A port that nobody listens on: one that was listened on and closed.
    int port;
    {
        Events                        ignored;
        moxsc::ChannelFactory::Handle listener;
        ASSERT_EQ(0, factory->listen(&listener, ignored.callback(), nullptr,
                                     "tcp://127.0.0.1:0", nullptr));
        // The handle goes out of scope with this block, which ends the listener and leaves the
        // port number without a listening socket.
        port = portOf(*factory, listener);
    }
    Events                events;
    moxsc::ConnectOptions options;
    options.numAttempts = 2;
    options.interval    = ms(10);
    auto context = std::make_shared<std::string>("ctx");
    ASSERT_EQ(0, factory->connect(nullptr, events.callback(), nullptr,
                                  "tcp://127.0.0.1:" + std::to_string(port),
                                  options, context));
    EXPECT_EQ((std::vector<int>{Event::e_CONNECT_ATTEMPT_FAILED,
                                Event::e_CONNECT_FAILED}),
              events.waitFor(2));
    // The final status names the source id of this factory, 6, and the user data arrives with
    // failures as it does with channels.
    EXPECT_EQ(moxsc::Status(6, moxsc::Status::e_CONNECTION, -1),
              events.status(1));
    EXPECT_EQ(context.get(), events.userData(1));
    // Read without polling, so the test depends on the request being dropped before CONNECT_FAILED
    // is delivered.
    EXPECT_EQ(0, factory->numRequests()) << "a failed connect is forgotten";
}

// A refused request must leave nothing behind: no record in the factory and no value in the
// handle. Both `listen` and `connect` are tried, before and after `start` where it matters.
TEST_F(ChannelFactoryTest, RefusedRequests)
{
    auto   factory = makeFactory("R");
    Events events;
    moxsc::ChannelFactory::Handle handle;
    // Before start the session pool refuses.
    EXPECT_EQ(-1, factory->listen(&handle, events.callback(), nullptr,
                                  "tcp://127.0.0.1:0", nullptr));
    // The request fails in the session pool, after the URI was accepted, so any record made for it
    // has to be taken back.
    EXPECT_EQ(0, factory->numRequests());
    ASSERT_EQ(0, factory->start());
    // In order: no port, a scheme other than tcp, one slash in place of two, and a port above
    // 65535.
    const char *invalid[] = {"tcp://h", "udp://h:1", "tcp:/h:1",
                             "tcp://h:70000"};
    for (const char *uri : invalid) {
        EXPECT_EQ(-1, factory->listen(&handle, events.callback(), nullptr,
                                      uri, nullptr))
            << uri;
        EXPECT_EQ(-1, factory->connect(&handle, events.callback(), nullptr,
                                       uri, moxsc::ConnectOptions(), nullptr))
            << uri;
    }
    EXPECT_EQ(nullptr, handle);
    EXPECT_EQ(0, factory->numRequests());
    EXPECT_TRUE(logged("").empty() ||
                logged("Cannot resolve").empty())
        << "invalid URIs are refused without a log";
}

// Calls the pool callback directly, with a clock set by hand and no started pool, so the 5-second
// window is tested without waiting.
TEST_F(ChannelFactoryTest, SessionLimitErrorIsThrottled)
{
    auto         factory = makeFactory("T");
    std::int64_t now     = 1000000000000LL;
    // The clock reads `now` by reference, so advancing the variable moves the factory's time. The
    // values are nanoseconds.
    factory->setClock([&now] { return now; });
    for (int i = 0; i < 10; ++i) {
        factory->poolStateCallback(1, 0, nullptr);
        now += 100000000;   // 0.1 s
    }
    factory->poolStateCallback(2, 0, nullptr);   // not a limit: ignored
    // The ten calls span 0.9 seconds, inside one window: the first is logged and the other nine
    // are counted as skipped.
    auto errors = logged("(T) : Session Limit Reached (limit: 2)");
    ASSERT_EQ(1u, errors.size());
    EXPECT_EQ(kivl_Severity::e_ERROR, errors[0].first);
    EXPECT_TRUE(logged("THROTTLED_ACTION").empty());

    // The clock stands 1 second after the first error; adding 5 makes 6 seconds, past the window.
    // The next call then reports the nine skipped errors, starts a new window and logs the error
    // again, 2 in all.
    now += 5000000000LL;
    factory->poolStateCallback(1, 0, nullptr);
    const auto reset = logged("THROTTLED_ACTION");
    ASSERT_EQ(1u, reset.size());
    EXPECT_EQ(kivl_Severity::e_INFO, reset[0].first);
    EXPECT_EQ("THROTTLED_ACTION - resetting throttling counter "
              "'d_throttledSessionLimit' (9 actions skiped).",
              reset[0].second);
    EXPECT_EQ(2u, logged("(T) : Session Limit Reached (limit: 2)").size());
    // The throttle covers the limit error alone. The general record is written for each of the 10
    // + 1 + 1 = 12 calls, also for the state that is not a limit.
    EXPECT_EQ(12u, logged("(T) poolStateCb [state: ").size());
}

TEST_F(ChannelFactoryTest, SessionStateNamesAndUnknownEvents)
{
    // The index is the state value. The entries 0 and 11 lie just outside the known range 1 to 10
    // and print as unknown.
    const char *names[] = {
        "(* UNKNOWN: 0 *)",
        "SessionPool: SESSION_UP",
        "SessionPool: SESSION_DOWN",
        "SessionPool: SESSION_ALLOC_FAILED",
        "SessionPool: SESSION_STARTUP_FAILED",
        "SessionPool: WRITE_CACHE_LOWWAT",
        "SessionPool: WRITE_CACHE_HIWAT",
        "SessionPool: ACCEPT_FAILED",
        "SessionPool: CONNECT_ATTEMPT_FAILED",
        "SessionPool: CONNECT_FAILED",
        "SessionPool: CONNECT_ABORTED",
        "(* UNKNOWN: 11 *)",
    };
    for (int i = 0; i <= 11; ++i) {
        EXPECT_EQ(names[i], moxskuq::ChannelFactory::sessionStateName(i));
    }

    auto   factory = makeFactory("U");
    Events events;
    // The factory has no requests, so id 42 cannot be found. These states must be logged and
    // dropped without using the null session passed here.
    for (int state : {1, 7, 8, 9, 10}) {
        factory->sessionStateCallback(42, events.callback(), state, 3,
                                      nullptr, nullptr);
    }
    // A state outside the known range is reported as such and not as an unknown handle, so the
    // count below stays at 5 and does not become 6.
    factory->sessionStateCallback(42, events.callback(), 11, 3, nullptr,
                                  nullptr);
    EXPECT_EQ(5u, logged("for unknown handleId (42)").size());
    EXPECT_EQ(1u, logged("(U) received event (SessionPool: SESSION_UP) for "
                         "unknown handleId (42)").size());
    const auto unknown = logged("(U) Unknown state for channel. State: 11");
    ASSERT_EQ(1u, unknown.size());
    EXPECT_EQ(kivl_Severity::e_WARN, unknown[0].first);
}

// ---------------------------------------------------------------------------
// A persistent session pool on each side of real connections.

// A loopback port that nothing uses: bound, read back and closed, never
// connected (so nothing lingers on it).
int freePort()
{
    const int   fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family      = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port at the bind; `getsockname` then reads back which one
    // it was.
    address.sin_port        = 0;
    socklen_t size          = sizeof address;
    EXPECT_EQ(0, ::bind(fd, reinterpret_cast<sockaddr *>(&address), size));
    EXPECT_EQ(0, ::getsockname(fd, reinterpret_cast<sockaddr *>(&address),
                               &size));
    ::close(fd);
    // The socket address holds the port in network byte order, while the URI needs the host's
    // order.
    return ntohs(address.sin_port);
}

// Records each message with its 4-byte length still in front, as the session hands it over, so an
// echo can send the blob back unchanged.
class EchoApp : public moxs::PersistentAppSession {
  public:
    explicit EchoApp(moxs::PersistentSession *session) : d_session_p(session)
    {
    }
    void onMessage(const kuwb::Blob &message) override
    {
        std::string text;
        kuwb::BlobUtil::copyToString(&text, message);
        {
            // The lock covers the list alone. The echo is written after it is released, so no call
            // into the session is made while holding the mutex.
            std::lock_guard<std::mutex> guard(d_mutex);
            d_received.push_back(text);
            d_changed.notify_all();
        }
        if (d_echo) {
            d_session_p->write(nullptr, message);
        }
    }
    moxs::PersistentSession *session() const override { return d_session_p; }

    bool waitFor(std::size_t n)
    {
        std::unique_lock<std::mutex> guard(d_mutex);
        return d_changed.wait_for(guard, k_WAIT,
                                  [&] { return d_received.size() >= n; });
    }
    std::vector<std::string> received()
    {
        std::lock_guard<std::mutex> guard(d_mutex);
        return d_received;
    }

    // Set by the negotiator right after construction, before the pool receives the object, so it
    // needs no lock.
    bool d_echo = false;

  private:
    moxs::PersistentSession *d_session_p;
    std::mutex               d_mutex;
    std::condition_variable  d_changed;
    std::vector<std::string> d_received;
};

struct EchoNegotiator : moxs::PersistentSessionNegotiator {
    explicit EchoNegotiator(bool echo) : d_echo(echo) {}
    // The completion callback is not called, yet the test expects the sessions to come up, so a
    // result of 1 must let the pool go on without it.
    int negotiate(moxs::PersistentSession *, const Completion &) override
    {
        return 1;
    }
    // Creates an `EchoApp` for every session; the cast in the end-to-end test relies on that. The
    // flag is set before ownership passes to `result`.
    void createAppSession(kyrma::ManagedPtr<moxs::PersistentAppSession> *result,
                          moxs::PersistentSession                       *session,
                          kyrma::Allocator *allocator) override
    {
        auto app = kyrma::ManagedPtrUtil::make<EchoApp>(allocator, session);
        app->d_echo = d_echo;
        *result     = std::move(app);
    }
    bool d_echo;
};

struct States {
    moxs::PersistentSessionPool::SessionStateCallback callback()
    {
        // States and application sessions are appended together, so the same index in both vectors
        // describes one event. The session pointers are not owned here.
        return [this](moxs::PersistentAppSession *app,
                      moxs::PersistentSessionPool::SessionState state) {
            std::lock_guard<std::mutex> guard(d_mutex);
            d_states.push_back(state);
            d_apps.push_back(app);
            d_changed.notify_all();
        };
    }
    bool waitFor(std::size_t n)
    {
        std::unique_lock<std::mutex> guard(d_mutex);
        return d_changed.wait_for(guard, k_WAIT,
                                  [&] { return d_states.size() >= n; });
    }
    std::mutex                                d_mutex;
    std::condition_variable                   d_changed;
    std::vector<int>                          d_states;
    std::vector<moxs::PersistentAppSession *> d_apps;
};

TEST_F(ChannelFactoryTest, PersistentSessionPoolsEndToEnd)
{
    auto serverFactory = makeFactory("S");
    auto clientFactory = makeFactory("C");
    ASSERT_EQ(0, serverFactory->start());
    ASSERT_EQ(0, clientFactory->start());
    // Only the server's side echoes. If both did, a message would bounce between them without end.
    // The negotiators and `States` objects are declared before the pools that point to them, so
    // they outlive those pools.
    EchoNegotiator                     echo(true), plain(false);
    States                             serverStates, clientStates;
    moxs::PersistentSessionPoolOptions options;
    options.name     = "server";
    options.interval = ms(50);
    // The pool holds a bare pointer to the factory. Declared after it, the pool is destroyed
    // first.
    moxs::PersistentSessionPool server(serverFactory.get(), &echo,
                                       serverStates.callback(), options);
    options.name = "client";
    moxs::PersistentSessionPool client(clientFactory.get(), &plain,
                                       clientStates.callback(), options);
    ASSERT_EQ(0, server.start());
    ASSERT_EQ(0, client.start());

    // The port is chosen beforehand, not as port 0, because both pools are given the same endpoint
    // string and the client has to know the number.
    const std::string endpoint =
        "tcp://127.0.0.1:" + std::to_string(freePort());
    ASSERT_EQ(0, server.listen(endpoint));
    ASSERT_EQ(0, client.connect({endpoint}, 100, kyrs::TimeInterval(5, 0)));

    ASSERT_TRUE(serverStates.waitFor(1));
    ASSERT_TRUE(clientStates.waitFor(1));
    EXPECT_EQ(moxs::PersistentSessionPool::SESSION_UP,
              clientStates.d_states[0]);
    // Valid because `plain` creates its application sessions as `EchoApp`.
    auto *clientApp = static_cast<EchoApp *>(clientStates.d_apps[0]);

    // Two messages in one write come back whole and in order.
    kuwb::Blob    out(&d_buffers);
    // 7 + 1004 = 1011 bytes in one write. The receiving session has to split them at the length
    // prefixes, and each echo is written back on its own.
    const std::string bytes = frame("one") + frame(std::string(1000, 'x'));
    kuwb::BlobUtil::appendBytes(&out, bytes.data(), int(bytes.size()));
    ASSERT_EQ(0, clientApp->session()->write(nullptr, out));
    ASSERT_TRUE(clientApp->waitFor(2));
    EXPECT_EQ((std::vector<std::string>{frame("one"),
                                        frame(std::string(1000, 'x'))}),
              clientApp->received());

    // The server going away takes the client's session down; it then
    // reconnects on its own when a server listens again.
    server.stop();
    // Stopping the session pool and then the factory beneath it closes the server's end, which the
    // client sees as its second state.
    serverFactory->stop();
    ASSERT_TRUE(clientStates.waitFor(2));
    EXPECT_EQ(moxs::PersistentSessionPool::SESSION_DOWN,
              clientStates.d_states[1]);
    client.stop();
}

}  // namespace
