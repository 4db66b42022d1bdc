/*
 * Runs the channel factory end to end over a test network and checks both its return codes and the
 * events its callbacks receive. Each test starts the factory itself, and many take a connected
 * channel pair from the fixture, whose client writes once because the server channel appears only
 * with the first request. Callbacks and data arrive on other threads, so tests poll with waitUntil
 * before reading what the recorders and collectors gathered. Failures are injected through the
 * network wrapper's results, through decorators and through a hand-written peer service. At the
 * end the handles must go first and the factory must stop before the recorders are destroyed.
 */
#include <a_moxhud_channelfactory.h>

#include <a_moxhud_testnetwork.t.h>

#include <moxsc_channeldecorator.h>
#include <moxsc_channelfactoryevent.h>

#include <kyrs_systemtime.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace a_moxhud_channelfactory_test {
namespace {

using namespace a_moxhud_test;

typedef moxsc::ChannelFactoryEvent CFE;

const char k_URL[] = "hv://mbus";

// The handle's pointer value is the request id itself, not an address to follow, so it is cast
// back to a number. An empty handle gives 0.
int idOf(const moxsc::ChannelFactory::Handle &handle)
{
    return static_cast<int>(reinterpret_cast<std::intptr_t>(handle.get()));
}

struct FactoryTest : ::testing::Test {
    // Declared first, so it is destroyed last: the factory keeps plain pointers to its threads,
    // scheduler and interface.
    Network                  net;
    a_moxhud::ChannelFactory factory{&net.threads, &net.scheduler, net.wrapper.get()};
    // server records the callbacks of listen requests, client those of connect requests. Both are
    // destroyed before the factory, so no callback may run once the destructor body has ended.
    Recorder                 server;
    Recorder                 client;
    // Kept in the fixture because dropping a handle ends its listener or connection; a handle
    // local to a helper would undo the request as the helper returns.
    moxsc::ChannelFactory::Handle listenHandle;
    moxsc::ChannelFactory::Handle connectHandle;

    ~FactoryTest() override
    {
        // Releasing a handle waits for its closes to run, and stop then runs whatever is still
        // queued, so nothing calls into the recorders afterwards. Some tests have stopped the
        // factory already, so stop must accept a second call.
        listenHandle.reset();
        connectHandle.reset();
        factory.stop();
    }

    void listen()
    {
        // A failing ASSERT leaves only this helper: the test is marked as failed, but its body
        // goes on.
        ASSERT_EQ(0, factory.listen(&listenHandle, server.callback(), nullptr, k_URL, nullptr));
    }

    // A connected pair: returns {client channel, server channel}.  The
    // server channel comes up at the first client write.
    std::pair<std::shared_ptr<moxsc::Channel>, std::shared_ptr<moxsc::Channel>>
    connectPair(Collector *clientData, Collector *serverData)
    {
        moxsc::ConnectOptions options;
        // EXPECT is used throughout because ASSERT cannot return from a function with a result. A
        // failed connection shows as empty pointers instead, which the caller has to check.
        EXPECT_EQ(0, factory.connect(&connectHandle, client.callback(), nullptr, k_URL,
                                     options, nullptr));
        // Waits for exactly one client event and then reads entry 0, so the client recorder must
        // be empty on entry. Call this once per test, before any other connect recorded there.
        EXPECT_TRUE(waitUntil([&] { return client.size() == 1; }));
        std::shared_ptr<moxsc::Channel> c = client.at(0).channel;
        EXPECT_EQ(CFE::e_CHANNEL_UP, client.at(0).event);
        if (!c) {
            return {};
        }
        clientData->attach(c.get());
        // Earlier server events are counted so that the new one is found behind them: with two
        // already recorded, the wait is for size 3 and the channel is read at index 2.
        const int before = server.size();
        EXPECT_EQ(0, c->write(nullptr, net.blob("hello"), 1));
        EXPECT_TRUE(waitUntil([&] { return server.size() == before + 1; }));
        std::shared_ptr<moxsc::Channel> s = server.at(before).channel;
        if (s) {
            // The server channel comes up because of the request that carries "hello", so those
            // bytes may be there before a reader is. The wait below passes only if the channel
            // keeps them until the collector is attached.
            serverData->attach(s.get());
        }
        EXPECT_TRUE(waitUntil([&] { return serverData->get() == "hello"; }));
        return {c, s};
    }
};

TEST_F(FactoryTest, RefusesListenAndConnectWhileStopped)
{
    moxsc::ConnectOptions options;
    // Round 0 tries a factory that was never started, round 1 one that was started and stopped;
    // both must refuse alike.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round ? "after stop" : "before start");
        EXPECT_EQ(-1, factory.connect(&connectHandle, client.callback(), nullptr, k_URL, options,
                                      nullptr));
        EXPECT_EQ(-1, factory.listen(&listenHandle, server.callback(), nullptr, k_URL, nullptr));
        // A refused request leaves the handle empty, so there is nothing to release later.
        EXPECT_FALSE(connectHandle);
        EXPECT_FALSE(listenHandle);
        EXPECT_EQ(0, factory.numClientSessions());
        EXPECT_EQ(0, factory.numListeners());
        if (0 == round) {
            ASSERT_EQ(0, factory.start());
            factory.stop();
        }
    }
    EXPECT_EQ(0, client.size() + server.size()) << "no callback for a refused request";
}

TEST_F(FactoryTest, AFailedPoolStartGivesTenTimesItsResultMinusOne)
{
    ASSERT_EQ(0, factory.start());
    // The pool's result r is recoded as r * 10 - 1, so -11 stands for r = -1.
    EXPECT_EQ(-11, factory.start()) << "the running queue pool refuses a second start";
    moxsc::ConnectOptions options;
    // Nothing listens at the URL, yet connect gives 0: it reports only that the attempt was
    // accepted, and the outcome would come through the callback. A stopped factory would give -1.
    EXPECT_EQ(0, factory.connect(&connectHandle, client.callback(), nullptr, k_URL, options,
                                 nullptr))
        << "the failed start left the factory running";
}

TEST_F(FactoryTest, ARefusedRegistrationIsReturnedAndNothingIsKept)
{
    ASSERT_EQ(0, factory.start());
    // The wrapper answers the registration with this code, which listen must pass on unchanged,
    // unlike start, which recodes the pool's result.
    net.wrapper->registerResult = -42;
    EXPECT_EQ(-42, factory.listen(&listenHandle, server.callback(), nullptr, k_URL, nullptr));
    EXPECT_FALSE(listenHandle);
    EXPECT_EQ(0, factory.numListeners());
    EXPECT_EQ(-1, factory.cancel(12345)) << "an unknown id";
}

TEST_F(FactoryTest, ReadTimeOutsRunOnTheSessionsQueueAtTheirTime)
{
    ASSERT_EQ(0, factory.start());
    listen();
    Collector clientData, serverData;
    auto      pair = connectPair(&clientData, &serverData);
    ASSERT_TRUE(pair.second);
    // Guards seen and called, which are written on the session's queue and polled here. Both are
    // set in one critical section, so once called is observed, seen is complete and can be read
    // without the lock.
    std::mutex    lock;
    moxsc::Status seen;
    bool          called = false;
    // Asks for 100 bytes that nobody sends, so only the deadline can complete the read. The
    // time-out is an absolute realtime, here now plus 20,000,000 ns, or 20 ms.
    ASSERT_EQ(0, pair.second->read(nullptr, 100,
                                   [&](const moxsc::Status &status, int *, kuwb::Blob *,
                                       moxsc::Channel *) {
                                       std::lock_guard<std::mutex> guard(lock);
                                       seen   = status;
                                       called = true;
                                   },
                                   kyrs::SystemTime::nowRealtimeClock() +
                                       kyrs::TimeInterval(0, 20 * 1000 * 1000)));
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard<std::mutex> guard(lock);
        return called;
    }));
    EXPECT_EQ(moxsc::Status::e_TIMEOUT, seen.category);
}

TEST_F(FactoryTest, ChannelsCarryBytesBothWaysInOrder)
{
    ASSERT_EQ(0, factory.start());
    listen();
    Collector clientData, serverData;
    auto      pair = connectPair(&clientData, &serverData);
    ASSERT_TRUE(pair.first && pair.second);
    EXPECT_EQ("hv://mbus", pair.first->peerUri());
    // The server side's peer URI is the URL with a number in parentheses, so the two ends of a
    // connection can be told apart in logs.
    EXPECT_EQ("hv://mbus(1)", pair.second->peerUri());
    EXPECT_EQ(0, pair.first->sourceId());

    std::string expectedAtServer = "hello", expectedAtClient;
    // Neither side is waited for inside the loop, so many messages can be under way in both
    // directions at once. The strings match only if each direction keeps its order:
    // "helloc0c1c2..." at the server and "s0s1s2..." at the client.
    for (int i = 0; i < 20; ++i) {
        const std::string up = "c" + std::to_string(i), down = "s" + std::to_string(i);
        EXPECT_EQ(0, pair.first->write(nullptr, net.blob(up), 1));
        EXPECT_EQ(0, pair.second->write(nullptr, net.blob(down), 1));
        expectedAtServer += up;
        expectedAtClient += down;
    }
    EXPECT_TRUE(waitUntil([&] { return serverData.get() == expectedAtServer; }))
        << serverData.get();
    EXPECT_TRUE(waitUntil([&] { return clientData.get() == expectedAtClient; }))
        << clientData.get();
    EXPECT_EQ(idOf(connectHandle), client.at(0).id);
    // A server channel reports the id of the listener that accepted it, not one of its own.
    EXPECT_EQ(idOf(listenHandle), server.at(0).id);
    EXPECT_NE(idOf(connectHandle), idOf(listenHandle)) << "one id counter for both kinds";
}

TEST_F(FactoryTest, SessionsTakeTheQueuesRoundRobinStartingWithOne)
{
    ASSERT_EQ(0, factory.start());
    listen();
    moxsc::ChannelFactory::Handle second;
    moxsc::ConnectOptions         options;
    ASSERT_EQ(0, factory.connect(&connectHandle, client.callback(), nullptr, k_URL, options,
                                 nullptr));
    ASSERT_EQ(0, factory.connect(&second, client.callback(), nullptr, k_URL, options, nullptr));
    // The queue is settled by the time connect returns, so it can be read before the open has
    // finished. With two queues the first session gets 1 and the second wraps round to 0.
    EXPECT_EQ(1, factory.sessionQueue(idOf(connectHandle)));
    EXPECT_EQ(0, factory.sessionQueue(idOf(second)));
    EXPECT_EQ(2, factory.numQueues());
    ASSERT_TRUE(waitUntil([&] { return client.size() == 2; }));
    second.reset();
    EXPECT_EQ(-1, factory.sessionQueue(idOf(second)));
}

TEST_F(FactoryTest, FailedOpensAreRetriedUntilTheAttemptsRunOut)
{
    // numAttempts includes the first open: 3 gives two CONNECT_ATTEMPT_FAILED events and a final
    // CONNECT_FAILED, three opens in all. 0 still opens once, just like 1.
    const struct {
        int              attempts;
        std::vector<int> events;
    } rows[] = {
        {3, {CFE::e_CONNECT_ATTEMPT_FAILED, CFE::e_CONNECT_ATTEMPT_FAILED, CFE::e_CONNECT_FAILED}},
        {1, {CFE::e_CONNECT_FAILED}},
        {0, {CFE::e_CONNECT_FAILED}},
    };
    ASSERT_EQ(0, factory.start());
    // Makes every open fail with -7. The same code is expected inside the reported status, which
    // ties the event to the failed open.
    net.wrapper->openResult = -7;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.attempts);
        Recorder              recorder;
        moxsc::ConnectOptions options;
        options.numAttempts = row.attempts;
        // 5 ms between opens, so the row with three attempts spends about 10 ms waiting.
        options.interval    = kyrs::TimeInterval(0, 5 * 1000 * 1000);
        // Declared after the recorder, so at the end of each row it is released while the recorder
        // its callback writes to still exists.
        moxsc::ChannelFactory::Handle handle;
        auto user = std::make_shared<int>(42);
        ASSERT_EQ(0, factory.connect(&handle, recorder.callback(), nullptr, k_URL, options, user));
        ASSERT_TRUE(waitUntil([&] { return recorder.size() == int(row.events.size()); }));
        // The session may leave the map only after its last callback has run, so this is awaited
        // separately. Once it is gone no further call can come, and the recorded calls can be
        // walked directly.
        ASSERT_TRUE(waitUntil([&] { return factory.numClientSessions() == 0; }));
        EXPECT_EQ(row.events, recorder.events());
        for (const Recorder::Call &call : recorder.calls) {
            EXPECT_EQ(moxsc::Status(0, moxsc::Status::e_CONNECTION, -7, "HUD openSession failed"),
                      call.status);
            EXPECT_EQ(nullptr, call.channel);
            EXPECT_EQ(user.get(), call.userData);
            EXPECT_EQ(idOf(handle), call.id);
        }
        EXPECT_EQ(-1, factory.cancel(idOf(handle))) << "the failed request is gone";
    }
}

TEST_F(FactoryTest, ReleasingTheHandleFromItsOwnCallbackDoesNotHang)
{
    // The persistent session pool drops its handle when told CONNECT_FAILED,
    // on the session's own queue.
    ASSERT_EQ(0, factory.start());
    net.wrapper->openResult = -3;
    std::mutex       lock;
    std::atomic<int> released{0};
    client.onCall = [&](const Recorder::Call &call) {
        if (CFE::e_CONNECT_FAILED == call.event) {
            moxsc::ChannelFactory::Handle ended;
            {
                std::lock_guard<std::mutex> guard(lock);
                // The handle is moved out under the lock but released outside it, so the lock is
                // not held while the release does its work.
                ended.swap(connectHandle);
            }
            ended.reset();
            // Reached only if the release came back. Had it waited for the queue this callback
            // occupies, the wait could never end and the count would stay 0.
            ++released;
        }
    };
    moxsc::ConnectOptions options;
    options.numAttempts = 2;
    options.interval    = kyrs::TimeInterval(0, 50 * 1000 * 1000);
    {
        // connect fills the handle on this thread while the session's queue may already be
        // working. Holding the lock until connect returns makes sure that the callback swaps out a
        // filled handle, not an empty one.
        std::lock_guard<std::mutex> guard(lock);
        ASSERT_EQ(0, factory.connect(&connectHandle, client.callback(), nullptr, k_URL, options,
                                     nullptr));
    }
    ASSERT_TRUE(waitUntil([&] { return released.load() == 1; }));
    ASSERT_TRUE(waitUntil([&] { return factory.numClientSessions() == 0; }));
}

TEST_F(FactoryTest, ReleasingAConnectHandleClosesTheChannelBeforeItReturns)
{
    ASSERT_EQ(0, factory.start());
    listen();
    Collector clientData, serverData;
    auto      pair = connectPair(&clientData, &serverData);
    ASSERT_TRUE(pair.first && pair.second);
    DownCounter clientDown, serverDown;
    pair.first->addObserver(&clientDown, nullptr);
    pair.second->addObserver(&serverDown, nullptr);
    connectHandle.reset();
    // Read without polling, because a release from outside the session's queue returns only after
    // the close has run. The server side hears of it through the network, so that one is awaited
    // further down.
    EXPECT_EQ(1, clientDown.downs.load()) << "closed when the release returned";
    EXPECT_EQ(0, factory.numClientSessions());
    moxsc::Status status;
    // The test's shared pointer keeps the channel object alive past its session. A write must then
    // be refused with a filled status instead of reaching the closed session.
    EXPECT_EQ(1, pair.first->write(&status, net.blob("late"), 1));
    EXPECT_EQ("HUD session closed", status.message.value_or(""));
    EXPECT_TRUE(waitUntil([&] { return serverDown.downs.load() == 1; }))
        << "the server learns of the closed session";
    EXPECT_EQ(1, client.size()) << "no callback after the close";
    // Looked at again after the server's close has gone through, so that a second notice to the
    // client would show up.
    EXPECT_EQ(1, clientDown.downs.load());
}

TEST_F(FactoryTest, AnInvalidMessageIsLoggedAndItsDataDeliveredAllTheSame)
{
    factory.setMessageConverter([](kuwb::Blob *blob, const hudt::Message &message) {
        // The blob is filled completely before the message is called invalid. The return code
        // alone decides that, and it must not cost the receiver the data.
        a_moxhud::ChannelFactory::defaultMessageToBlob(blob, message);
        return 5;
    });
    ASSERT_EQ(0, factory.start());
    listen();
    Collector clientData, serverData;
    auto      pair = connectPair(&clientData, &serverData);
    ASSERT_TRUE(pair.first && pair.second);
    ASSERT_EQ(0, pair.second->write(nullptr, net.blob("down"), 1));
    EXPECT_TRUE(waitUntil([&] { return clientData.get() == "down"; }));
    // Compared as whole lines: the client's URI is the beginning of the server's, so a search by
    // prefix would mix up the two messages.
    EXPECT_EQ(1, net.exact("Peer sent an invalid HUD message.  Ret: 5, Peer: hv://mbus(1)"))
        << "at the server, for the first request";
    EXPECT_EQ(1, net.exact("Peer sent an invalid HUD message.  Ret: 5, Peer: hv://mbus"))
        << "at the client, for the response";
}

// A peer service that keeps the first request of its session and answers
// on it, and closes its server session on demand.
struct PeerService : hudp::Service {
    // Guards first and session, which are set while a request is handled and used from the test's
    // thread.
    std::mutex                                lock;
    std::shared_ptr<hudp::RequestContext>     first;
    std::shared_ptr<hudp::ServerSession>      session;

    void requestCanceled(kyrma::ManagedPtr<hudp::RequestContext>) override {}
    void sessionClosed(kyrma::ManagedPtr<hudp::ServerSession>) override {}
    int  openSession(std::string_view, kyrma::ManagedPtr<hudp::ServerSession>) override
    {
        return 0;
    }
    int handleRequest(kyrma::ManagedPtr<hudp::RequestContext> context, std::string_view,
                      const hudt::Message &) override
    {
        std::lock_guard<std::mutex> guard(lock);
        if (!first) {
            // The session has to be fetched before the context is moved into first; after the move
            // context is empty.
            session = context->serverSession();
            first   = kyrma::SharedPtrUtil::toShared(std::move(context));
        }
        return 0;
    }
    // Answers on the stored context, so call it only once ready() has returned true. Before that
    // first is null.
    void send(kuwb::BlobBufferFactory *factory, const std::string &bytes)
    {
        hudt::Message message;
        message.payload().emplace_back("raw", blobOf(factory, bytes));
        std::lock_guard<std::mutex> guard(lock);
        first->sendResponse(message, false);
    }
    bool ready()
    {
        std::lock_guard<std::mutex> guard(lock);
        return bool(first);
    }
};

TEST_F(FactoryTest, APeerCloseDropsDataStillQueuedThenClosesTheChannelOnce)
{
    auto peer = std::make_shared<PeerService>();
    // Registered at the network directly and not through the factory, so stopping the factory does
    // not remove it; the test unregisters it itself at the end.
    ASSERT_EQ(0, net.core->registerService("hv://peer", kyrma::ManagedPtrUtil::share(peer)));
    ASSERT_EQ(0, factory.start());
    moxsc::ConnectOptions options;
    ASSERT_EQ(0, factory.connect(&connectHandle, client.callback(), nullptr, "hv://peer",
                                 options, nullptr));
    ASSERT_TRUE(waitUntil([&] { return client.size() == 1; }));
    std::shared_ptr<moxsc::Channel> channel = client.at(0).channel;
    ASSERT_TRUE(channel);
    DownCounter down;
    channel->addObserver(&down, nullptr);
    Collector data;
    // The gate makes the collector block in its callback for "a" until release(). As that callback
    // occupies the session's queue, whatever comes next is sure to pile up behind it.
    data.gated = true;
    data.attach(channel.get());
    // The peer can send only as an answer to a request, so the client has to write first.
    ASSERT_EQ(0, channel->write(nullptr, net.blob("open"), 1));
    ASSERT_TRUE(waitUntil([&] { return peer->ready(); }));

    peer->send(&net.factory, "a");
    ASSERT_TRUE(waitUntil([&] { return data.numCalls() == 1; })) << "the queue is held in 'a'";
    peer->send(&net.factory, "b");
    {
        std::lock_guard<std::mutex> guard(peer->lock);
        peer->session->close();
    }
    // The close must have arrived before the gate opens, or "b" might still be delivered and the
    // result would depend on timing. "b" was sent ahead of the close, but it is still waiting
    // behind "a" when the close becomes known, and so it is dropped.
    ASSERT_TRUE(waitUntil([&] { return net.wrapper->sessionClosedEvents.load() == 1; }));
    data.release();
    ASSERT_TRUE(waitUntil([&] { return down.downs.load() == 1; }));
    EXPECT_EQ("a", data.get()) << "'b' was queued behind the close";
    EXPECT_EQ(1, down.downs.load());
    EXPECT_EQ(0, factory.numClientSessions());
    net.core->unregisterService(peer.get(), "hv://peer");
}

TEST_F(FactoryTest, RequesterEventsWithoutSessionOrOfUnexpectedTypesAreIgnored)
{
    ASSERT_EQ(0, factory.start());
    listen();
    Collector clientData, serverData;
    auto      pair = connectPair(&clientData, &serverData);
    ASSERT_TRUE(pair.first);
    hudp::Interface::EventCallback callback;
    hudp::ClientSession           *session = nullptr;
    {
        // The callback and session are copied out under the wrapper's lock, and the callback is
        // then run without it.
        std::lock_guard<std::mutex> guard(net.wrapper->lock);
        callback = net.wrapper->requesterCallback;
        session  = net.wrapper->lastSession;
    }
    ASSERT_TRUE(callback && session);
    // One batch holds an event without a session, followed by two of unexpected types on a live
    // session. The expected counts, 1 and 2, show that the first event does not end the handling
    // of the rest.
    std::vector<hudt::Event> events(3);
    events[0].session = nullptr;
    events[1].session = session;
    events[1].type    = hudt::EventType::e_RECEIVED;
    events[2].session = session;
    events[2].type    = hudt::EventType::e_RECEIVED_FAILURE;
    callback(events);
    EXPECT_EQ(1, net.exact("Received event without session.  Ignoring."));
    EXPECT_EQ(2, net.count("Received unexpected hud event.  Event: ", kivl_Severity::e_WARN));
    EXPECT_EQ(1, client.size());
    EXPECT_EQ(0, pair.first->write(nullptr, net.blob("still"), 1)) << "the channel is unharmed";
    EXPECT_TRUE(waitUntil([&] { return serverData.get() == "hellostill"; }));
}

// Decorates every channel at once with the given status; a success hands
// the channel back unchanged.
struct Decorator : moxsc::ChannelDecorator {
    // A default status counts as success, so a decorator left as it is passes channels on.
    moxsc::Status    result;
    std::atomic<int> calls{0};
    void             decorate(kyrma::ManagedPtr<moxsc::Channel> channel,
                              const Callback                   &callback,
                              void *) override
    {
        // The callback is invoked inside this call, so the factory must cope with an answer that
        // arrives before decorate has returned.
        ++calls;
        if (result.isSuccess()) {
            callback(result, &channel);
        }
        else {
            // The decorator owns the channel it was given and lets go of it before reporting the
            // failure, so the refused channel is not kept alive here.
            channel.reset();
            callback(result, nullptr);
        }
    }
};

TEST_F(FactoryTest, DecoratorsSeeEveryNewChannelAndTheirFailuresAreReported)
{
    ASSERT_EQ(0, factory.start());
    Decorator serverDecorator, clientDecorator;
    ASSERT_EQ(0, factory.listen(&listenHandle, server.callback(), &serverDecorator, k_URL,
                                nullptr));
    moxsc::ConnectOptions options;
    ASSERT_EQ(0, factory.connect(&connectHandle, client.callback(), &clientDecorator, k_URL,
                                 options, nullptr));
    ASSERT_TRUE(waitUntil([&] { return client.size() == 1; }));
    EXPECT_EQ(CFE::e_CHANNEL_UP, client.at(0).event);
    EXPECT_EQ(1, clientDecorator.calls.load());
    std::shared_ptr<moxsc::Channel> channel = client.at(0).channel;
    ASSERT_TRUE(channel);

    // It is early enough to set this now: connecting alone does not create the server channel, so
    // its decorator is first asked when the client writes below.
    serverDecorator.result = moxsc::Status(9, moxsc::Status::e_AUTHENTICATION, -2, "no");
    DownCounter down;
    channel->addObserver(&down, nullptr);
    ASSERT_EQ(0, channel->write(nullptr, net.blob("hi"), 1));
    ASSERT_TRUE(waitUntil([&] { return server.size() == 1; }));
    EXPECT_EQ(CFE::e_ACCEPT_FAILED, server.at(0).event);
    EXPECT_EQ(serverDecorator.result, server.at(0).status);
    EXPECT_EQ(nullptr, server.at(0).channel);
    EXPECT_TRUE(waitUntil([&] { return down.downs.load() == 1; }))
        << "the refused connection is closed, and the client learns of it";

    Recorder refused;
    // Affects only the second connect, since the first channel has already been through the
    // decorator.
    clientDecorator.result = moxsc::Status(3, moxsc::Status::e_GENERIC_ERROR, -1, "bad");
    moxsc::ChannelFactory::Handle second;
    ASSERT_EQ(0, factory.connect(&second, refused.callback(), &clientDecorator, k_URL, options,
                                 nullptr));
    ASSERT_TRUE(waitUntil([&] { return refused.size() == 1; }));
    EXPECT_EQ(CFE::e_CONNECT_FAILED, refused.at(0).event);
    EXPECT_EQ(clientDecorator.result, refused.at(0).status);
    EXPECT_TRUE(waitUntil([&] { return factory.numClientSessions() == 0; }))
        << "the refused request is removed, and so is the session the server closed";
}

TEST_F(FactoryTest, StopClosesEveryChannelAndListener)
{
    ASSERT_EQ(0, factory.start());
    listen();
    Collector clientData, serverData;
    auto      pair = connectPair(&clientData, &serverData);
    ASSERT_TRUE(pair.first && pair.second);
    DownCounter clientDown, serverDown;
    pair.first->addObserver(&clientDown, nullptr);
    pair.second->addObserver(&serverDown, nullptr);
    factory.stop();
    // Neither count is polled, not even the server's: stop ends both the session and the listener
    // and runs what is queued before it returns.
    EXPECT_EQ(1, clientDown.downs.load());
    EXPECT_EQ(1, serverDown.downs.load());
    EXPECT_EQ(0, factory.numClientSessions());
    EXPECT_EQ(0, factory.numListeners());
    moxsc::ConnectOptions options;
    moxsc::ChannelFactory::Handle again;
    EXPECT_EQ(-1, factory.connect(&again, client.callback(), nullptr, k_URL, options, nullptr));
    // The handle is still held, but its request ended with the stop, so there is nothing left to
    // cancel.
    EXPECT_EQ(-1, factory.cancel(idOf(connectHandle)));

    ASSERT_EQ(0, factory.start()) << "a stopped factory starts again";
    Recorder second;
    Collector more, moreServer;
    // This handle belongs to a listener that stop has already ended. Releasing it must do no harm,
    // and it empties the member for the new registration.
    listenHandle.reset();
    listen();
    ASSERT_EQ(0, factory.connect(&again, second.callback(), nullptr, k_URL, options, nullptr));
    ASSERT_TRUE(waitUntil([&] { return second.size() == 1; }));
    EXPECT_EQ(CFE::e_CHANNEL_UP, second.at(0).event);
}

TEST_F(FactoryTest, TheUserDataHookMakesTheUserDataOfServerChannels)
{
    factory.setUserDataHook([](kyrma::ManagedPtr<void> *result, const hudt::Message &first) {
        std::string bytes;
        // A message can hold several payload elements, so they are joined. Here they give "hello",
        // the first write made by connectPair.
        for (const hudt::MessageElement &e : first.payload()) {
            bytes += text(e.data());
        }
        *result = kyrma::ManagedPtrUtil::make<std::string>(nullptr, bytes);
    });
    ASSERT_EQ(0, factory.start());
    listen();
    Collector clientData, serverData;
    auto      pair = connectPair(&clientData, &serverData);
    ASSERT_TRUE(pair.second);
    // The string was made inside the hook and is read long after the hook returned, so the channel
    // has to keep it alive. The cast must name the type the hook created.
    ASSERT_NE(nullptr, pair.second->userData());
    EXPECT_EQ("hello", *static_cast<std::string *>(pair.second->userData()));
    EXPECT_EQ(nullptr, pair.first->userData()) << "client channels get none";
}

}  // namespace
}  // namespace a_moxhud_channelfactory_test
