/*
 * Drives the client end to end: scripts evaluated in a script environment call it, its session
 * connects through the channel factory, and a bridge relays the bytes to a test broker on the
 * loopback address. Events come back the same way and land in the script array `events`, which the
 * tests then inspect with further scripts. Delivery needs the script thread to be pumped, so tests
 * wait with `waitForType` and do not simply sleep. Teardown order matters too: clients are
 * disposed before the listener, the factory and the bridge go.
 */
#include <a_zuksqe_mbusclient.h>

#include <a_moxhud_channelfactory.h>
#include <a_moxhud_testnetwork.t.h>

#include <moxsc_channelfactoryevent.h>
#include <zuku_datumutil.h>
#include <zuku_typenameutil.h>
#include <zukt_blueprint.h>

#include <sqei_testbroker.t.h>

#include <sqep_brokermsgenum.h>
#include <sqep_brokermsgservice.h>
#include <sqep_protocolutil.h>
#include <sqep_topicbuffer.h>

#include <gaxa_blob.h>
#include <gaxm_scriptenvironmenttestutil.h>

#include <zuki_factoryutil.h>
#include <zukp_engineguard.h>
#include <zukp_scriptobject.h>

#include <kemd_manageddatum.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace a_zuksqe_mbusclient_test {
namespace {

using a_moxhud_test::waitUntil;

// Joins each channel accepted at "hv://mbus" to a TCP connection to the
// test broker: bytes read from the channel go to the socket, bytes read
// from the socket are written to the channel.
class Bridge {
  public:
    // The callback captures `this`, so the listener must not outlive the bridge; `release` or the
    // destructor drops it. Events other than CHANNEL_UP are ignored.
    Bridge(a_moxhud::ChannelFactory *factory, int port) : d_port(port)
    {
        factory->listen(
            &d_listener,
            [this](int event, const moxsc::Status &, void *,
                   kyrma::ManagedPtr<moxsc::Channel> *channel, void *) {
                if (moxsc::ChannelFactoryEvent::e_CHANNEL_UP == event) {
                    // The channel is shared because the relay thread goes on using it long after
                    // this callback has returned.
                    join(kyrma::SharedPtrUtil::toShared(std::move(*channel)));
                }
            },
            nullptr, "hv://mbus", nullptr);
    }
    ~Bridge()
    {
        // The threads are stopped and joined before any descriptor is closed, since each one polls
        // its socket until it sees this flag or the connection ends. With a 5 ms poll timeout an
        // idle thread notices the flag almost at once.
        d_stop = true;
        for (std::thread &t : d_threads) {
            t.join();
        }
        d_listener.reset();
        for (int fd : d_sockets) {
            ::close(fd);
        }
    }
    // Lets the fixture drop the listener while the factory is still running, ahead of the bridge's
    // own destruction.
    void release() { d_listener.reset(); }

  private:
    // Sets up both directions for one channel: a read callback for channel to socket, and a thread
    // for socket to channel. Bytes are passed on as they come, with no regard to packet
    // boundaries, so one packet may cross in several pieces.
    void join(const std::shared_ptr<moxsc::Channel> &channel)
    {
        const int   fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family      = AF_INET;
        address.sin_port        = htons(std::uint16_t(d_port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            ::close(fd);
            return;
        }
        // Recorded only once connected: the failure path above closes its own descriptor, so each
        // one is closed exactly once.
        d_sockets.push_back(fd);
        channel->read(nullptr, 1,
                      [fd](const moxsc::Status &status, int *needed, kuwb::Blob *data,
                           moxsc::Channel *) {
                          // A failed read means the channel is finished. Shutting the socket down,
                          // not closing it, makes `recv` in the relay thread return, so that
                          // thread ends by itself while the descriptor number stays reserved until
                          // the destructor closes it.
                          if (!status.isSuccess()) {
                              ::shutdown(fd, SHUT_RDWR);
                              return;
                          }
                          // Takes everything that has arrived, empties the blob so that no byte is
                          // sent twice, and asks to be called again as soon as one more byte is
                          // there.
                          const std::string bytes = a_moxhud_test::text(*data);
                          kuwb::BlobUtil::erase(data, 0, data->length());
                          ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
                          *needed = 1;
                      },
                      kyrs::TimeInterval());
        // The thread holds its own reference to the channel, which keeps it alive for the writes
        // until the loop ends.
        d_threads.emplace_back([this, fd, channel] {
            kuwb::PooledBlobBufferFactory factory(256);
            char                          buffer[4096];
            while (!d_stop) {
                pollfd p{fd, POLLIN, 0};
                // A timeout (0) and an error (-1) both go back to the loop condition, which is
                // where a stop request is noticed.
                if (::poll(&p, 1, 5) <= 0) {
                    continue;
                }
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                // Zero means the broker's side closed or the read callback shut the socket down; a
                // negative value is an error. Either way the channel is closed, so the client sees
                // the connection end.
                if (n <= 0) {
                    channel->close();
                    return;
                }
                channel->write(nullptr,
                               a_moxhud_test::blobOf(&factory, std::string(buffer, std::size_t(n))),
                               0);
            }
        });
    }

    int                           d_port;
    std::atomic<bool>             d_stop{false};
    moxsc::ChannelFactory::Handle d_listener;
    std::vector<std::thread>      d_threads;
    std::vector<int>              d_sockets;
};

// Fulfils the `BlobAccessor` contract with `gaxa::Blob`. The result points into the script object,
// so the caller has to keep `*object` for as long as it uses the blob.
kuwb::Blob *testBlobAccessor(zukp::Engine                          *engine,
                             kuwb::BlobBufferFactory               *factory,
                             kyrma::ManagedPtr<zukp::ScriptObject> *object)
{
    if (!*object) {
        *object = gaxa::Blob::create(engine, factory, nullptr);
    }
    gaxa::Blob *blob = gaxa::Blob::fromObject(object->get());
    return blob ? blob->data() : nullptr;
}

struct ClientTest : ::testing::Test {
    // Declaration order counts: `factory` is built from parts of `net`, so `net` must come first,
    // and it is then also destroyed after the factory.
    a_moxhud_test::Network          net;
    sqei_test::TestBroker           broker;
    a_moxhud::ChannelFactory        factory{&net.threads, &net.scheduler, net.core.get()};
    gaxm::ScriptEnvironmentTestUtil env;
    std::unique_ptr<Bridge>         bridge;

    ClientTest()
    {
        // The factory is started before the bridge is created, because the bridge's constructor
        // listens on it at once.
        EXPECT_EQ(0, factory.start());
        bridge = std::make_unique<Bridge>(&factory, broker.port());
        sqep_brokermsg::TagDescription symbol;
        symbol.name() = "symbol";
        symbol.id()   = 1;
        symbol.type() = sqep_brokermsg::TagType::e_STRING;
        sqep_brokermsg::TagDescription size;
        size.name() = "size";
        size.id()   = 2;
        size.type() = sqep_brokermsg::TagType::e_INT;
        // The numbers set here return in the tests: a header for this service is reset with id 5,
        // and "symbol" is written as tag 1. A tag such as "price", which is not listed, is unknown
        // to the service.
        sqei_test::TestBroker::ServiceAnswer quotes;
        quotes.id     = 5;
        quotes.tags   = {symbol, size};
        quotes.schema = "quote schema";
        broker.setService("quotes", quotes);
    }
    ~ClientTest() override
    {
        // Delivery ends before the script environment (and its
        // dispatcher) goes; the sessions stop when the engine frees them.
        for (a_zuksqe::MBUSClient *client : d_clients) {
            client->dispose();
        }
        env.evaluate("client = undefined; events = undefined;");
        env.collectGarbage();
        // New channels are cut off first, then the factory stops, and the bridge goes last. Read
        // callbacks that run until then still find their sockets open, as only the bridge's
        // destructor closes them.
        bridge->release();
        factory.stop();
        bridge.reset();
    }

    // A client over the network-interface factory, as the script global
    // "client"; its events go to the global array "events".
    a_zuksqe::MBUSClient *makeClient(const std::string &suffix = "")
    {
        zukp::EngineGuard guard(&env.engine());
        env.evaluate("var events = []; var onEvent = function (e) { events.push(e); };");
        kemd::ManagedDatum callback;
        EXPECT_EQ(0, env.run(&callback, nullptr, "onEvent"));
        // Borrowed from `callback`, which lives to the end of this function; the script global
        // `onEvent` refers to the same function.
        zukp::ScriptObject *function = zuku::DatumUtil::scriptObject(callback.datum());
        zukp::Engine       *engine   = &env.engine();
        kuwb::BlobBufferFactory *blobs = &env.blobBufferFactory();
        // The accessor lambda copies the two pointers, since the client stores it and calls it
        // after this function has returned.
        auto native = kyrma::ManagedPtrUtil::make<a_zuksqe::MBUSClient>(
            nullptr, engine, &env.dispatcher(), &factory, nullptr,
            [engine, blobs](kyrma::ManagedPtr<zukp::ScriptObject> *o) {
                return testBlobAccessor(engine, blobs, o);
            },
            function, std::optional<std::string>(suffix), blobs, 77u, "hv://mbus", nullptr);
        // Taken before the move below, which hands ownership to the script object and leaves
        // `native` empty.
        a_zuksqe::MBUSClient *raw = native.get();
        d_clients.push_back(raw);
        d_object = zuki::FactoryUtil::create(engine, std::move(native));
        env.setGlobal("client", d_object.get());
        return raw;
    }

    // Runs the script thread until an event of `type` has arrived.
    bool waitForType(int type)
    {
        // Looks through the whole array, so an event that arrived earlier satisfies the wait at
        // once. Tests therefore reset `events` before an action whose answer has a type already
        // seen. Here type 12 answers an open, 7 a subscribe and 24 an unsubscribe, while 1 carries
        // messages.
        const std::string test =
            "events.some(function (e) { return e.type === " + std::to_string(type) + "; })";
        return waitUntil([&] {
            // Events are only dispatched to the script thread, which is this one; without pumping,
            // the array would never grow.
            env.pump();
            return env.evaluate(test) == "true";
        });
    }

    kyrma::ManagedPtr<zukp::ScriptObject> d_object;
    std::vector<a_zuksqe::MBUSClient *>   d_clients;
};

TEST_F(ClientTest, TheSessionGoesToHvMbusWithTheClientsOptions)
{
    const struct {
        const char *suffix;
        const char *uri;
    } rows[] = {{"", "hv://mbus"}, {"beta", "hv://mbus.beta"}};
    for (const auto &row : rows) {
        a_zuksqe::MBUSClient *client = makeClient(row.suffix);
        // The options can be read right after construction, with no service opened and no session
        // started.
        const sqea::SessionOptions &options = client->sessionOptions();
        ASSERT_EQ(1u, options.brokerURIs().size());
        EXPECT_EQ(row.uri, options.brokerURIs()[0]);
        EXPECT_EQ(5, options.reconnectInterval());
        EXPECT_EQ(kyrs::TimeInterval(50, 0), options.asyncRequestTimeout());
        EXPECT_EQ(77u, options.serialNumber());
        EXPECT_EQ(&factory, options.channelFactory());
        EXPECT_FALSE(client->isSessionStarted()) << "started by the first open only";
    }
}

TEST(MBUSClientService, TheServiceObjectsClassIsNamedAfterTheDemangledType)
{
    // Needs neither network nor script engine, hence no fixture: filling a blueprint is enough to
    // read the class name.
    zukt::Blueprint blueprint;
    a_zuksqe::MBUSClient::ServiceObject::blueprint(&blueprint);
    EXPECT_EQ("ObjectWrapper<sqea::Service>", std::string(blueprint.name()));
    EXPECT_EQ("sqea::Service", std::string(zuku::TypeNameUtil::name<sqea::Service>()));
}

TEST_F(ClientTest, MethodsNeedingAnOpenServiceAndBadCorrelatorsFail)
{
    makeClient();
    const struct {
        const char *call;
        const char *message;
    } rows[] = {
        {"client.subscribe({}, 1)", "Can't subscribe before service is opened."},
        {"client.resubscribe({}, 1)", "Can't resubscribe before service is opened."},
        {"client.unsubscribe(1)", "Can't unsubscribe before service is opened."},
        {"client.publish({topic: {}, payload: {}})", "Can't publish before service is opened."},
        {"client.openServiceWithCorrelationId(7.5, '//kvo/mbus/quotes', 0)",
         "correlator must be an integer or an object"},
        {"client.openServiceWithCorrelationId('x', '//kvo/mbus/quotes', 0)",
         "correlator must be an integer or an object"},
    };
    // The publish row also has a payload that is no Blob, yet the message is about the service:
    // that check comes first. If a call does not throw, the script returns 'no error' and the
    // comparison fails.
    for (const auto &row : rows) {
        SCOPED_TRACE(row.call);
        EXPECT_EQ(row.message,
                  env.evaluate(std::string("(function () { try { ") + row.call
                               + "; return 'no error'; } catch (e) { return e.message; } })()"));
    }
}

TEST_F(ClientTest, OpenSubscribeReceiveAndPublishOverTheNetworkInterface)
{
    a_zuksqe::MBUSClient *client = makeClient();
    env.evaluate("client.openService('//kvo/mbus/quotes', 3)");  // publish and subscribe
    // Holds without any pumping: the session is started within the `openService` call itself, and
    // only the answer arrives later.
    EXPECT_TRUE(client->isSessionStarted());
    ASSERT_TRUE(waitForType(12)) << env.evaluate("JSON.stringify(events)");
    ASSERT_TRUE(waitForType(3)) << "CONNECTED";
    EXPECT_EQ("type", env.evaluate("Object.keys(events.filter(function (e) {"
                                   " return e.type === 3; })[0]).join()"))
        << "a connection event carries its type alone";
    env.evaluate("var opened = events.filter(function (e) { return e.type === 12; })[0];");
    EXPECT_EQ("correlator,errorCode,errorDescription,schema,service,type",
              env.evaluate("Object.keys(opened).sort().join()"));
    // The script passed no correlator, and the event still carries one, with the value 1.
    EXPECT_EQ("1", env.evaluate("opened.correlator"));
    EXPECT_EQ("0", env.evaluate("opened.errorCode"));
    EXPECT_EQ("quote schema", env.evaluate("opened.schema"));
    EXPECT_EQ("object", env.evaluate("typeof opened.service"));
    EXPECT_EQ("string", env.evaluate("typeof opened.errorDescription"));
    EXPECT_EQ("quote schema", env.evaluate("client.schema"));
    EXPECT_TRUE(client->isServiceOpened());

    // The trailing 'done' proves that `subscribe` returned without throwing.
    EXPECT_EQ("done", env.evaluate("var key = {name: 'mine'}; events = [];"
                                   "client.subscribe({symbol: 'IBM'}, key); 'done'"));
    EXPECT_EQ(1, client->numOutstandingCorrelators());
    ASSERT_TRUE(waitForType(7)) << env.evaluate("JSON.stringify(events)");
    // Identity, not equality: the script gets back the very object it passed in.
    EXPECT_EQ("true", env.evaluate("events.filter(function (e) { return e.type === 7; })[0]"
                                   ".correlator === key"));

    // Built to match the subscription: service id 5, and the three bytes of "IBM" under tag id 1,
    // which is "symbol" in the fixture's service.
    sqep::TopicBuffer header;
    header.reset(5);
    ASSERT_EQ(0, sqep::ProtocolUtil::addTag(header.data(), "IBM", 3, 1));
    // Repeated until the broker reports one, so the test does not depend on when the subscription
    // takes effect there.
    ASSERT_TRUE(waitUntil([&] { return broker.publish(header, "tick") == 1; }));
    ASSERT_TRUE(waitForType(1)) << env.evaluate("JSON.stringify(events)");
    env.evaluate("var data = events.filter(function (e) { return e.type === 1; })[0];"
                 "var m = data.messages[0];");
    EXPECT_EQ("true", env.evaluate("m.correlators[0] === key"));
    // The wire header holds only the tag's number; the client turns 1 back into the name "symbol"
    // using the opened service's tags.
    EXPECT_EQ("IBM", env.evaluate("m.topic.symbol"));
    EXPECT_EQ("tick", env.evaluate("m.payload.peekAllText()"));

    // Counted before publishing, so that the wait below ends on a new packet and not on those sent
    // for connecting, opening or subscribing.
    const std::size_t before = broker.received().size();
    env.evaluate("var b = data.messages[0].payload;"
                 "client.publish({topic: {symbol: 'MSFT', size: 3}, payload: b});");
    ASSERT_TRUE(broker.waitForPackets(before + 1, std::chrono::seconds(10)));
    EXPECT_EQ(sqep::PacketType::e_PUBLISH_REQ, broker.receivedTypes().back());
    // "price" is no tag of this service, and an unknown tag is reported with this same "bad value
    // type" text.
    EXPECT_EQ("bad value type for tag 'price'",
              env.evaluate("(function () { try { client.publish({topic: {price: 1}, payload: b});"
                           " } catch (e) { return e.message; } })()"));
    EXPECT_EQ("value for tag 'symbol' must be an integer or string",
              env.evaluate("(function () { try { client.subscribe({symbol: true}, 3);"
                           " } catch (e) { return e.message; } })()"));
    EXPECT_NE(std::string::npos,
              env.evaluate("(function () { try { client.publish({topic: {}, payload: {}});"
                           " } catch (e) { return e.message; } })()")
                  .find("Blob"))
        << "an object that is no Blob is refused";
}

TEST_F(ClientTest, ObjectCorrelatorsAreHeldUntilTheirIdsGoAndUnsubscribeForgetsTheService)
{
    a_zuksqe::MBUSClient *client = makeClient();
    env.evaluate("client.openService('//kvo/mbus/quotes', 3); client.openService('//kvo/mbus/quotes', 3)");
    ASSERT_TRUE(waitForType(12));
    EXPECT_TRUE(client->isSessionStarted()) << "started once, by the first open";
    env.evaluate("var key = {}; events = [];"
                 "client.subscribe({symbol: 'A'}, key); client.resubscribe({symbol: 'B'}, key);");
    // The same object was converted twice, and the multiset keeps both entries; the map of
    // services is keyed by correlator, so it has just one.
    EXPECT_EQ(2, client->numOutstandingCorrelators()) << "one entry per conversion";
    EXPECT_EQ(1, client->numSubscriptionServices());
    ASSERT_TRUE(waitForType(7));
    env.evaluate("events = []; client.unsubscribe(key);");
    // The entry is gone as soon as the call returns, before the answering event has been waited
    // for.
    EXPECT_EQ(0, client->numSubscriptionServices());
    ASSERT_TRUE(waitForType(24)) << env.evaluate("JSON.stringify(events)");
    env.evaluate("var u = events.filter(function (e) { return e.type === 24; })[0];");
    EXPECT_EQ("true", env.evaluate("u.correlator === key"));
    EXPECT_EQ("false", env.evaluate("'errorCode' in u"));

    // A correlator converted before a later step failed is let go on the
    // script thread like any other.
    const int before = client->numOutstandingCorrelators();
    EXPECT_EQ("bad value type for tag 'price'",
              env.evaluate("(function () { try { client.subscribe({price: 1}, key); }"
                           " catch (e) { return e.message; } })()"));
    // The id has already gone, but its release is queued for the script thread even when it
    // happens on that thread. The extra entry therefore stays until the next pump.
    EXPECT_EQ(before + 1, client->numOutstandingCorrelators());
    env.pump();
    EXPECT_EQ(before, client->numOutstandingCorrelators());
    EXPECT_EQ(0, client->numSubscriptionServices()) << "the failed call recorded nothing";
}

TEST_F(ClientTest, ASecondSubscriptionOfOneCorrelatorIsRefused)
{
    a_zuksqe::MBUSClient *client = makeClient();
    env.evaluate("client.openService('//kvo/mbus/quotes', 3)");
    ASSERT_TRUE(waitForType(12));
    env.evaluate("events = []; client.subscribe({symbol: 'A'}, 5);");
    ASSERT_TRUE(waitForType(7));
    EXPECT_EQ("subscribe failed with result: -3",
              env.evaluate("(function () { try { client.subscribe({symbol: 'B'}, 5); }"
                           " catch (e) { return e.message; } })()"));
    // The refused call must leave the first subscription's entry in place, otherwise the
    // unsubscribe below would have no service to work with.
    EXPECT_EQ(1, client->numSubscriptionServices());
    env.evaluate("events = []; client.unsubscribe(5);");
    ASSERT_TRUE(waitForType(24));
    EXPECT_EQ("done", env.evaluate("client.subscribe({symbol: 'B'}, 5); 'done'"))
        << "the correlator is free again once unsubscribed";
}

TEST_F(ClientTest, ARefusedOpenCarriesNoServiceAndDisposeEndsDelivery)
{
    sqei_test::TestBroker::ServiceAnswer refused;
    refused.errorCode    = 9;
    refused.errorMessage = "closed";
    broker.setService("shut", refused);
    a_zuksqe::MBUSClient *client = makeClient();
    env.evaluate("client.openService('//kvo/mbus/shut', 3)");
    ASSERT_TRUE(waitForType(12));
    env.evaluate("var opened = events.filter(function (e) { return e.type === 12; })[0];");
    // Only checked to be non-zero: the test does not require the broker's own code, 9, to reach
    // the script unchanged.
    EXPECT_NE("0", env.evaluate("opened.errorCode"));
    EXPECT_EQ("false", env.evaluate("'service' in opened || 'schema' in opened"));
    EXPECT_EQ("string", env.evaluate("typeof opened.errorDescription"));
    EXPECT_FALSE(client->isServiceOpened());
    EXPECT_EQ("Can't subscribe before service is opened.",
              env.evaluate("(function () { try { client.subscribe({}, 1); }"
                           " catch (e) { return e.message; } })()"));

    // Disposes while the answer to this open may still be on its way, and does it twice to show
    // that a repeated call does no harm. The fixture's destructor adds a third.
    env.evaluate("client.openService('//kvo/mbus/quotes', 3)");
    client->dispose();
    client->dispose();
    env.evaluate("events = [];");
    // Gives anything already queued for the script thread the chance to run, so that a late
    // delivery would show up in `events`.
    for (int i = 0; i < 20; ++i) {
        env.pump();
    }
    EXPECT_EQ("0", env.evaluate("events.length")) << "nothing is delivered after dispose";
}

TEST_F(ClientTest, ABrokerThatRefusesTheConnectionLeavesNoHang)
{
    // Set before the client exists, because the first open starts the session and with it the
    // connection attempt.
    broker.setConnectResult(sqep_brokermsg::ErrorClass::e_NOT_SUPPORTED, "go away");
    a_zuksqe::MBUSClient *client = makeClient();
    env.evaluate("client.openService('//kvo/mbus/quotes', 3)");
    ASSERT_TRUE(broker.waitForPackets(1, std::chrono::seconds(10))) << "the CONNECT_REQ";
    for (int i = 0; i < 20; ++i) {
        env.pump();
    }
    EXPECT_FALSE(client->isServiceOpened()) << "nothing opens over a refused connection";
    client->dispose();
    // The fixture then destroys the client and stops the factory: both
    // return.
}

}  // namespace
}  // namespace a_zuksqe_mbusclient_test
