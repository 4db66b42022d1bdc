/*
 * Drives the service through a listening factory on the test network, with RawClient as the remote
 * side and Recorder as the listener's callback; the last test calls handleRequest directly.
 * Delivery happens on other threads, so checks poll with waitUntil before they look at results.
 * Where a check follows without polling, the preceding call itself is expected to have finished
 * the work.
 */
#include <a_moxhud_channelfactoryservice.h>

#include <a_moxhud_testnetwork.t.h>

#include <moxsc_channelfactoryevent.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace a_moxhud_channelfactoryservice_test {
namespace {

using namespace a_moxhud_test;

typedef moxsc::ChannelFactoryEvent CFE;

// A plain client of the network interface: sessions to the listener and
// what comes back on them.
struct RawClient {
    // One event as the client saw it. The correlator is the number given to send, or -1 if the
    // event carries no integer correlator.
    struct Answer {
        std::int64_t correlator;
        bool         isFinal;
        int          type;
        std::string  bytes;
    };
    std::mutex                          lock;
    std::vector<Answer>                 answers;
    // Declared last and so destroyed first: its event callback uses lock and answers through this,
    // and they must still exist while it can run.
    kyrma::ManagedPtr<hudp::Requester>  requester;

    explicit RawClient(hudp::Interface *network)
    {
        requester = network->createRequester([this](const std::vector<hudt::Event> &events) {
            std::lock_guard<std::mutex> guard(lock);
            for (const hudt::Event &e : events) {
                std::string bytes;
                // Payload elements are joined into one string, so a message without payload is
                // recorded as "".
                for (const hudt::MessageElement &p : e.message.payload()) {
                    bytes += text(p.data());
                }
                answers.push_back({e.correlator.isInteger() ? e.correlator.integer() : -1,
                                   e.isFinal, int(e.type), bytes});
            }
        });
    }
    kyrma::ManagedPtr<hudp::ClientSession> open()
    {
        kyrma::ManagedPtr<hudp::ClientSession> session;
        // EXPECT and not ASSERT, because ASSERT macros cannot be used in a function that returns a
        // value.
        EXPECT_EQ(0, requester->openSession(&session, hudt::Correlator(), "hv://mbus"));
        return session;
    }
    // The number n becomes the request's correlator and comes back in Answer::correlator, which
    // lets a test tell which request was answered.
    static void send(hudp::ClientSession *session, kuwb::BlobBufferFactory *factory,
                     std::int64_t n, const std::string &bytes)
    {
        hudt::Request request;
        request.correlator = hudt::Correlator(n);
        request.message.payload().emplace_back("raw", blobOf(factory, bytes));
        EXPECT_EQ(0, session->sendRequest(request));
    }
    // Returns a copy and clears nothing: later calls contain the earlier answers again, so tests
    // count from the start.
    std::vector<Answer> take()
    {
        std::lock_guard<std::mutex> guard(lock);
        return answers;
    }
};

// Member order matters: net comes first because the factory and the raw client are built from its
// parts, and it is destroyed after both.
struct ServiceTest : ::testing::Test {
    Network                       net;
    a_moxhud::ChannelFactory      factory{&net.threads, &net.scheduler, net.wrapper.get()};
    Recorder                      server;
    moxsc::ChannelFactory::Handle listenHandle;
    RawClient                     raw{net.core.get()};

    ServiceTest()
    {
        EXPECT_EQ(0, factory.start());
        EXPECT_EQ(0, factory.listen(&listenHandle, server.callback(), nullptr, "hv://mbus",
                                    nullptr));
    }
    ~ServiceTest() override
    {
        // The listener and then the factory are stopped in the destructor body, while server and
        // raw still exist to receive the last events.
        listenHandle.reset();
        factory.stop();
    }
};

// Sessions are opened in the order quiet, first, second, but second sends first and so gets "(1)".
// The number follows first requests, not opens, and quiet uses up none.
TEST_F(ServiceTest, FirstRequestsMakeChannelsNumberedInTheirOrder)
{
    auto quiet = raw.open();   // opened, never used
    auto first = raw.open();
    auto second = raw.open();
    EXPECT_EQ(0, server.size()) << "opening a session creates nothing";

    RawClient::send(second.get(), &net.factory, 1, "from second");
    // Waiting between the two sends fixes which session is accepted first; server.at(0) then
    // belongs to second.
    ASSERT_TRUE(waitUntil([&] { return server.size() == 1; }));
    RawClient::send(first.get(), &net.factory, 1, "from first");
    ASSERT_TRUE(waitUntil([&] { return server.size() == 2; }));
    EXPECT_EQ("hv://mbus(1)", server.at(0).channel->peerUri());
    EXPECT_EQ("hv://mbus(2)", server.at(1).channel->peerUri());
    EXPECT_EQ(CFE::e_CHANNEL_UP, server.at(0).event);
    EXPECT_TRUE(server.at(0).status.isSuccess());

    Collector data;
    // The payload may be queued before this reader is attached, and must still reach it.
    data.attach(server.at(0).channel.get());
    EXPECT_TRUE(waitUntil([&] { return data.get() == "from second"; }))
        << "the first request's payload is the channel's first data";
    RawClient::send(second.get(), &net.factory, 2, " and more");
    EXPECT_TRUE(waitUntil([&] { return data.get() == "from second and more"; }));
    EXPECT_EQ(2, server.size()) << "a second request makes no channel";
    // Passes when userData is null, as the expression then yields 0.
    EXPECT_EQ(0, server.at(0).userData == nullptr ? 0 : 1);
}

// The channel owns the context of request 1, so writes and the closing response carry correlator
// 1. Request 2 adds data "b" but its context ends with its call, unanswered.
TEST_F(ServiceTest, OnlyWritesAnswerTheFirstRequestAndCloseEndsIt)
{
    auto session = raw.open();
    RawClient::send(session.get(), &net.factory, 1, "a");
    RawClient::send(session.get(), &net.factory, 2, "b");
    ASSERT_TRUE(waitUntil([&] { return server.size() == 1; }));
    std::shared_ptr<moxsc::Channel> channel = server.at(0).channel;
    Collector data;
    data.attach(channel.get());
    ASSERT_TRUE(waitUntil([&] { return data.get() == "ab"; }));
    ASSERT_EQ(0, channel->write(nullptr, net.blob("x"), 1));
    ASSERT_EQ(0, channel->write(nullptr, net.blob("y"), 1));
    channel->close();
    // Waits for the final answer before counting, so a missing or extra answer ahead of it shows
    // up in the size check: "x", "y" and the final one make 3.
    ASSERT_TRUE(waitUntil([&] {
        auto answers = raw.take();
        return !answers.empty() && answers.back().isFinal;
    }));
    std::vector<RawClient::Answer> answers = raw.take();
    ASSERT_EQ(3u, answers.size());
    for (const auto &a : answers) {
        EXPECT_EQ(1, a.correlator) << "nothing answers request 2";
        EXPECT_EQ(hudt::EventType::e_RESPONSE_MESSAGE, a.type);
    }
    EXPECT_EQ("x", answers[0].bytes);
    EXPECT_FALSE(answers[0].isFinal);
    EXPECT_EQ("y", answers[1].bytes);
    EXPECT_EQ("", answers[2].bytes) << "an empty final response";
    // Closing a channel leaves the listener in place.
    ASSERT_TRUE(waitUntil([&] { return factory.numListeners() == 1; }));
}

TEST_F(ServiceTest, AfterTheClientClosesQueuedDataIsDeliveredThenTheChannelCloses)
{
    auto session = raw.open();
    RawClient::send(session.get(), &net.factory, 1, "a");
    ASSERT_TRUE(waitUntil([&] { return server.size() == 1; }));
    std::shared_ptr<moxsc::Channel> channel = server.at(0).channel;
    DownCounter down;
    channel->addObserver(&down, nullptr);
    Collector data;
    // Set before attaching, so that the very first data call blocks the queue and everything sent
    // later lines up behind it.
    data.gated = true;
    data.attach(channel.get());
    ASSERT_TRUE(waitUntil([&] { return data.numCalls() == 1; })) << "the queue is held in 'a'";
    RawClient::send(session.get(), &net.factory, 2, "b");
    RawClient::send(session.get(), &net.factory, 3, "c");
    session->close();
    // The gate opens after the close has reached the service; releasing earlier could let "b" and
    // "c" through before the close and prove nothing about their order.
    ASSERT_TRUE(waitUntil([&] { return net.wrapper->sessionsClosedAtServices.load() == 1; }));
    data.release();
    ASSERT_TRUE(waitUntil([&] { return down.downs.load() == 1; }));
    EXPECT_EQ("abc", data.get()) << "data queued before the close still arrives";
    // Checked again after the data, to catch a second down notice for the same close.
    EXPECT_EQ(1, down.downs.load());
}

TEST_F(ServiceTest, CancellingTheListenHandleClosesEveryChannelBeforeItReturns)
{
    auto one = raw.open();
    auto two = raw.open();
    RawClient::send(one.get(), &net.factory, 1, "1");
    RawClient::send(two.get(), &net.factory, 1, "2");
    ASSERT_TRUE(waitUntil([&] { return server.size() == 2; }));
    DownCounter downs[2];
    server.at(0).channel->addObserver(&downs[0], nullptr);
    server.at(1).channel->addObserver(&downs[1], nullptr);
    listenHandle.reset();
    // No polling here: releasing the handle must wait for the close jobs, so both observers have
    // been told by the time reset returns.
    EXPECT_EQ(1, downs[0].downs.load());
    EXPECT_EQ(1, downs[1].downs.load());
    EXPECT_EQ(0, factory.numListeners());
    // The clients' final answers arrive on their own path and may lag behind the reset, so these
    // are polled. Each final answer adds 1, and two sessions make 2.
    const bool ended = waitUntil([&] {
        int finals = 0;
        for (const auto &a : raw.take()) {
            finals += a.isFinal;
        }
        return finals == 2;
    });
    std::string seen;
    // Builds the failure text: the type number of each answer, with F marking a final one.
    for (const auto &a : raw.take()) {
        seen += std::to_string(a.type) + (a.isFinal ? "F " : " ");
    }
    EXPECT_TRUE(ended) << "each client sees its stream end: " << seen;
    moxsc::Status status;
    // The test still holds the closed channel; a write on it must fail with 1 and fill in the
    // status instead of reaching the client.
    EXPECT_EQ(1, server.at(0).channel->write(&status, net.blob("late"), 1));
    EXPECT_EQ(moxsc::Status(0, moxsc::Status::e_CONNECTION, 0, "HUD session closed"), status);
}

// Uses no fixture, as no listener is needed: the request is refused before accept is reached.
TEST(ChannelFactoryService, ARequestWithoutSessionIsRefused)
{
    Network                  net;
    a_moxhud::ChannelFactory factory(&net.threads, &net.scheduler, net.wrapper.get());
    ASSERT_EQ(0, factory.start());
    // A default handle is enough, because its callback and decorator are read in accept and later,
    // which this request does not get to.
    auto handle  = std::make_shared<a_moxhud::ChannelFactory_Handle>();
    auto service = std::make_shared<a_moxhud::ChannelFactory_Service>(&factory, handle,
                                                                      "hv://mbus");
    // The null serverSession is what the test is about; the other overrides just make the type
    // concrete.
    struct Sessionless : hudp::RequestContext {
        void setCorrelator(const hudt::Correlator &) override {}
        void sendResponse(const hudt::Message &, bool) override {}
        void close() override {}
        hudt::Correlator correlator() override { return hudt::Correlator(); }
        bool isCanceled() override { return false; }
        std::shared_ptr<hudp::ServerSession> serverSession() override { return nullptr; }
    };
    EXPECT_EQ(-1, service->handleRequest(kyrma::ManagedPtrUtil::make<Sessionless>(nullptr),
                                         "hv://mbus", hudt::Message()));
    EXPECT_EQ(0, service->numConnections());
    factory.stop();
}

}  // namespace
}  // namespace a_moxhud_channelfactoryservice_test
