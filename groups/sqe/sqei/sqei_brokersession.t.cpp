/*
 * Exercises a broker session end to end over a recording channel, checking the packets it writes,
 * the events it queues, the codes it returns and the records it logs. A test adjusts the
 * configuration, creates and starts the session, hands it a channel, then feeds it encoded broker
 * packets and looks at those four outputs. Configuration has to be set before the session is
 * created, because it is passed in at construction. Replies are tied to requests by request id,
 * which tests either choose themselves or read back from the recorded packets. Extra threads stand
 * in for the broker where a session call blocks, and waits on them are bounded. The derived
 * fixtures add prepared state and helpers for acknowledgements, voting groups, and services with
 * their subscriptions.
 */
#include <sqei_brokersession.h>

#include <sqei_brokersessiontest.t.h>

#include <sqep_brokermsgconnect.h>
#include <sqep_brokermsgcontrol.h>
#include <sqep_brokermsgenum.h>
#include <sqep_brokermsgservice.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <kofber_berdecoder.h>
#include <kuwb_inblobstreambuf.h>
#include <kyrs_systemtime.h>
#include <sqeu_limiter.h>

#include <sqeat_topicutil.h>
#include <sqep_protocolutil.h>

#include <kofber_berdecoder.h>
#include <kuwb_inblobstreambuf.h>
#include <kyrs_assert.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <thread>
#include <mutex>
#include <string>
#include <vector>

namespace {

namespace msg = sqep_brokermsg;

// Returns a reference to a function-local counter, so that the violation handler can increase it
// and a test can set it back to 0 by assignment. The handler is a plain function without captured
// state, which is why the count has to live somewhere both can reach.
int &serviceTestViolations()
{
    static int count = 0;
    return count;
}

// Counts the violation and returns normally, so the code after the failed check keeps running.
// That is what lets a test see both the single violation and the -3 that the offending call goes
// on to return.
void serviceTestRecord(const char *, const char *, int)
{
    ++serviceTestViolations();
}
using sqei::BrokerSession;
using sqei::BrokerSessionConfig;
using sqei::EventType;
using sqei_test::RecordingChannel;
using sqep::PacketType;

// How the callbacks of one test's requests ended.
class Endings {
  public:
    // The returned callback captures `this`, so this object has to stay alive for as long as a
    // session may still end a request that holds it. Of the response it keeps just whether the
    // pointer was null, so nothing refers to the message once the callback has returned.
    BrokerSession::ResponseCallback callback(int tag)
    {
        return [this, tag](BrokerSession::ResponseCode code,
                           const sqep::PacketHeader   &header,
                           const void                 *response) {
            std::lock_guard<std::mutex> guard(d_lock);
            d_endings.push_back({tag, code, header.type(), response != nullptr});
            d_condition.notify_all();
        };
    }

    // One finished request as its callback saw it. A request that ends without an answer is
    // expected with type 0 and no response: a time-out of request 7 gives {7, TIMEOUT, 0, false},
    // while an answered one carries the response's packet type and true.
    struct Ending {
        int  tag;
        int  code;
        int  type;
        bool hasResponse;
        bool operator==(const Ending &o) const
        {
            return tag == o.tag && code == o.code && type == o.type &&
                   hasResponse == o.hasResponse;
        }
    };

    // Waits (bounded) until `n` endings are known.
    std::vector<Ending> wait(std::size_t n)
    {
        // A unique_lock is needed here because the condition variable releases the mutex while
        // waiting, which lets callbacks on other threads append.
        std::unique_lock<std::mutex> guard(d_lock);
        // The wait also ends after 10 seconds, and then whatever has arrived is returned. A
        // missing ending therefore shows up as a failed comparison in the test instead of a hang.
        // More than `n` endings may come back, and tests rely on this: `wait(1).size()` being 1
        // shows that no second ending has been recorded.
        d_condition.wait_for(guard, std::chrono::seconds(10),
                             [&] { return d_endings.size() >= n; });
        // Copied while the lock is still held, so the caller can inspect the result without racing
        // a later callback.
        return d_endings;
    }

  private:
    // Guards `d_endings`. Endings can be recorded by the test's own thread, as when it feeds a
    // response, or by another thread, as when a request's time-out expires while the test is
    // blocked in `wait`.
    std::mutex              d_lock;
    std::condition_variable d_condition;
    std::vector<Ending>     d_endings;
};

// Lets gtest print an ending as, for example, {7, 1, 0, 0} when a comparison fails. It stands in
// the same namespace as `Endings`, where argument-dependent lookup finds it for the nested type.
std::ostream &operator<<(std::ostream &s, const Endings::Ending &e)
{
    return s << "{" << e.tag << ", " << e.code << ", " << e.type << ", "
             << e.hasResponse << "}";
}

// Common ground of the tests: a session with the objects it depends on, and helpers to connect it,
// feed it and read its log. The order of the data members matters, since they are destroyed in
// reverse: the session goes first, while its channel, callbacks and buffer factory still exist.
class BrokerSessionTest : public ::testing::Test {
  protected:
    BrokerSessionTest()
    : d_factory(128)
    , d_manager(&d_observer, levels())
    {
        // Thirty seconds is long enough that requests do not expire by themselves during an
        // ordinary test. Tests about time-outs shorten this value before `make`, or call
        // `requestTimedOut` directly.
        d_config.requestTimeout = kyrs::TimeInterval(30, 0);
        // This is 50 ms (50,000,000 ns). Several tests stop a connected session whose broker never
        // answers, and each such stop waits for this long before it gives up.
        d_config.stopTimeout    = kyrs::TimeInterval(0, 50000000);
    }

    // Static because it is called from the constructor's initializer list, where it must not touch
    // members. Tests look for records as low as TRACE, so the thresholds are lowered to that
    // level; with higher ones those records would be missing and the checks on them would fail.
    static kivl_LoggerManagerConfiguration levels()
    {
        kivl_LoggerManagerConfiguration result;
        result.setDefaultThresholdLevels(kivl_Severity::e_TRACE,
                                         kivl_Severity::e_TRACE, 0, 0);
        return result;
    }

    // Creates and starts a session from the current `d_config`; later changes to that object are
    // meant for the next `make`. Without a handler, events are collected through `nextEvent`. When
    // a session already exists, the new one is constructed first and the old one is destroyed by
    // the assignment. A failed start ends just this helper, not the calling test, although gtest
    // still marks the test as failed.
    void make(const BrokerSession::EventHandler &handler = {})
    {
        d_session = std::make_unique<BrokerSession>(handler, &d_factory,
                                                    d_config);
        ASSERT_EQ(0, d_session->start());
    }

    // The records of "SQE.I.SESSION" of exactly `severity` since the last
    // call.
    std::vector<std::string> records(kivl_Severity::Level severity)
    {
        std::vector<std::string> result;
        for (const auto &p : d_observer.publications()) {
            // Severity is compared for equality, not as a threshold, so a text expected at ERROR
            // is not found when it was logged at WARN. Tests use this to pin the level as well as
            // the wording.
            if (p.category == "SQE.I.SESSION" && p.severity == severity) {
                result.push_back(p.message);
            }
        }
        return result;
    }

    // Matches the beginning of a record only, which lets tests leave out tails that vary, such as
    // generated request ids or decoder codes. Records of earlier steps count too, so a test that
    // needs a fresh view, or wants to prove that something was not logged, clears the observer
    // first.
    bool logged(kivl_Severity::Level severity, const std::string &prefix)
    {
        for (const std::string &r : records(severity)) {
            if (0 == r.find(prefix)) {
                return true;
            }
        }
        return false;
    }

    // Takes the next event off the queue, waiting at most 1 ms (1,000,000 ns). An empty queue
    // yields an event of type SQEI_TIMEOUT rather than a null pointer, so the result can be
    // dereferenced directly, and expecting SQEI_TIMEOUT is how tests state that nothing more was
    // posted.
    int nextType()
    {
        return d_session->nextEvent(kyrs::TimeInterval(0, 1000000))->type();
    }

    // Hands one complete packet to the session on the calling thread, so its effects can be
    // checked right after the call. No channel is needed for this: some tests feed data without
    // ever connecting. Literals with embedded zero bytes must be passed with an explicit length,
    // or the string would end at the first zero.
    void feed(const std::string &bytes)
    {
        d_session->processPacket(sqei_test::blobOf(&d_factory, bytes));
    }

    // Fills in nothing but the request id, which is what the session uses to find the pending
    // request. The remaining fields keep their defaults, so this suits tests of request
    // bookkeeping and not those that look at the opened service.
    std::string serviceOpenResponse(int requestId)
    {
        msg::ServiceOpenResponse response;
        response.requestId() = requestId;
        return sqei_test::controlPacket(PacketType::e_SERVICEOPEN_RSP,
                                        response);
    }

    // Goes straight to `sendRequest` with an id picked by the test, so that later answers and
    // time-outs can name it. The id is given twice, in the message body for the broker and as an
    // argument for the table of pending requests, and the two must agree. The last argument is the
    // packet type accepted as the answer.
    void sendServiceOpen(int id, const BrokerSession::ResponseCallback &cb,
                         kyrs::TimeInterval timeout = kyrs::TimeInterval(60, 0))
    {
        msg::ServiceOpenRequest request;
        request.requestId() = id;
        d_session->sendRequest(PacketType::e_SERVICEOPEN_REQ, "ServiceOpen",
                               request, id, cb, timeout,
                               kivl_Severity::e_INFO,
                               PacketType::e_SERVICEOPEN_RSP);
    }

    // Brings up the fixture's own channel. The session gets a pointer that does not own it, since
    // `d_channel` is a member and outlives the session. The same channel serves every
    // reconnection, so its recorded packets accumulate across connections; tests compare against
    // an earlier count where that matters.
    void connect(bool persistent = false)
    {
        msg::ConnectResponse response;
        if (persistent) {
            // An empty persistent state is enough: its mere presence makes a first connection
            // count as resumed.
            response.persistentState().emplace();
        }
        d_session->channelUp(sqei_test::unowned(&d_channel), response);
    }

    // Declared first and hence destroyed last, after the session and after any event or packet the
    // session still holds with buffers from it.
    kuwb::PooledBlobBufferFactory  d_factory;
    kivl_TestObserver              d_observer;
    kivl_LoggerManager             d_manager;
    // Passed to the session in `make`. A test that needs persistence, throttling or short
    // time-outs changes it before that call.
    BrokerSessionConfig            d_config;
    RecordingChannel               d_channel;
    Endings                        d_endings;  // outlives the session
    // Declared last so that it is destroyed first. Its destructor may still end requests or use
    // the channel, and the objects it reaches by then must not be gone.
    std::unique_ptr<BrokerSession> d_session;
};

// The first channel yields CONNECTED and a later one RECONNECTED, with CONNECTION_LOST between
// them. The final SQEI_TIMEOUT shows that the reconnection posted a single event.
TEST_F(BrokerSessionTest, ConnectionEvents)
{
    make();
    connect();
    EXPECT_EQ(EventType::SQEI_CONNECTED, nextType());
    EXPECT_TRUE(logged(kivl_Severity::e_INFO,
                       "Channel is SET [wasOnceConnected: no, "
                       "hasPersistentState: no]"));
    d_session->channelDown();
    EXPECT_EQ(EventType::SQEI_CONNECTION_LOST, nextType());
    EXPECT_FALSE(d_session->hasChannel());
    connect();
    EXPECT_EQ(EventType::SQEI_RECONNECTED, nextType());
    EXPECT_EQ(EventType::SQEI_TIMEOUT, nextType());

    // A refused connection is reported through its own entry point and not as a lost channel. The
    // broker's message text reaches the consumer as the event's reason.
    msg::ErrorInfo error;
    error.errorMessage() = "go away";
    d_session->connectionRefused(error);
    std::shared_ptr<sqei::Event> refused =
        d_session->nextEvent(kyrs::TimeInterval(0, 1000000));
    EXPECT_EQ(EventType::SQEI_CONNECTION_REFUSED, refused->type());
    EXPECT_EQ("go away", refused->reason());
}

// Persistent state changes the announcement of the first connection only: RESUMED takes the place
// of CONNECTED. After a loss the same kind of response is announced as RECONNECTED.
TEST_F(BrokerSessionTest, PersistentFirstConnectionResumes)
{
    make();
    connect(true);
    EXPECT_EQ(EventType::SQEI_RESUMED, nextType());
    d_session->channelDown();
    EXPECT_EQ(EventType::SQEI_CONNECTION_LOST, nextType());
    connect(true);
    EXPECT_EQ(EventType::SQEI_RECONNECTED, nextType());
}

// Once the response has removed request 1 from the pending table, a late time-out and a duplicate
// answer both look up the id, find nothing and leave just a DEBUG record. The callback has to run
// exactly once, because its owner may already have let go of what it refers to.
TEST_F(BrokerSessionTest, ResponseEndsTheRequestOnce)
{
    make();
    connect();
    Endings &endings = d_endings;
    sendServiceOpen(1, endings.callback(1));
    EXPECT_EQ(std::vector<int>{PacketType::e_SERVICEOPEN_REQ},
              d_channel.writtenTypes());
    EXPECT_TRUE(logged(kivl_Severity::e_INFO, "Requesting ServiceOpen (1->): "));
    feed(serviceOpenResponse(1));
    EXPECT_EQ((std::vector<Endings::Ending>{
                  {1, BrokerSession::RESPONSE, PacketType::e_SERVICEOPEN_RSP,
                   true}}),
              endings.wait(1));
    EXPECT_TRUE(logged(kivl_Severity::e_INFO, "Received ServiceOpen (1<-): "));
    EXPECT_EQ(0u, d_session->numPendingRequests());

    // Called by hand to make a race repeatable: in real use the timer can expire while the
    // response is being processed, and then this call arrives for an id that is already gone.
    d_session->requestTimedOut(1);  // fires just after the response
    EXPECT_TRUE(logged(kivl_Severity::e_DEBUG,
                       "Request timed out after being processed "
                       "[requestId: 1]"));
    feed(serviceOpenResponse(1));  // a second answer
    EXPECT_TRUE(logged(kivl_Severity::e_DEBUG,
                       "Received a response for a non existent request "
                       "[requestId: 1]"));
    // The two late calls above ran on this thread, so an extra ending would already be recorded
    // and the size would be 2.
    EXPECT_EQ(1u, endings.wait(1).size());
}

// Here the real timer ends the request after 2 ms (2,000,000 ns). The time-out removes it from the
// pending table, so the answer that comes afterwards is treated like any answer to an unknown id.
TEST_F(BrokerSessionTest, TimeOutThenLateResponse)
{
    make();
    connect();
    Endings &endings = d_endings;
    sendServiceOpen(7, endings.callback(7), kyrs::TimeInterval(0, 2000000));
    EXPECT_EQ((std::vector<Endings::Ending>{
                  {7, BrokerSession::TIMEOUT, 0, false}}),
              endings.wait(1));
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "Request has timed out [requestId: 7]"));
    feed(serviceOpenResponse(7));
    EXPECT_TRUE(logged(kivl_Severity::e_DEBUG,
                       "Received a response for a non existent request "
                       "[requestId: 7]"));
    EXPECT_EQ(1u, endings.wait(1).size());
}

// A matching id is not sufficient: the packet type has to fit the request as well. Casting a
// subscribe answer to a service-open response would give the callback an object of the wrong type,
// so the packet is logged and the request stays pending until its proper answer or its time-out.
TEST_F(BrokerSessionTest, AnswerOfAnotherTypeIsNotTakenForTheResponse)
{
    make();
    connect();
    Endings &endings = d_endings;
    sendServiceOpen(3, endings.callback(3));
    msg::SubscribeResponse wrong;
    wrong.requestId() = 3;
    feed(sqei_test::controlPacket(PacketType::e_SUBSCRIBE_RSP, wrong));
    EXPECT_EQ(1u, d_session->numPendingRequests());
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "Received a response of an unexpected type "
                       "[requestId: 3"));
    // The request was sent with a 60 second limit, so the test expires it by hand to show that the
    // wrong answer left it fully usable.
    d_session->requestTimedOut(3);
    EXPECT_EQ((std::vector<Endings::Ending>{
                  {3, BrokerSession::TIMEOUT, 0, false}}),
              endings.wait(1));
}

// Covers the two ways in which pending requests end without an answer or a time-out: the loss of
// the channel gives CHANNEL_DOWN, and stopping the session gives CANCELED.
TEST_F(BrokerSessionTest, ChannelDownAndStopEndPendingRequests)
{
    make();
    connect();
    Endings &endings = d_endings;
    for (int id = 1; id <= 3; ++id) {
        sendServiceOpen(id, endings.callback(id));
    }
    d_session->channelDown();
    std::vector<Endings::Ending> ended = endings.wait(3);
    ASSERT_EQ(3u, ended.size());
    // Checks the code of each ending but not the order of the tags, so the session stays free to
    // end the requests in any order.
    for (const Endings::Ending &e : ended) {
        EXPECT_EQ(BrokerSession::CHANNEL_DOWN, e.code);
        EXPECT_FALSE(e.hasResponse);
    }
    feed(serviceOpenResponse(2));
    EXPECT_TRUE(logged(kivl_Severity::e_DEBUG,
                       "Received a response for a non existent request "
                       "[requestId: 2]"));

    connect();
    sendServiceOpen(4, endings.callback(4));
    // Registering id 4 again replaces the earlier entry, so one request is pending and the
    // callback with tag 4 never runs. The total below is therefore 4 endings, three from the
    // channel loss and one from the stop, with tag 5 as the last.
    sendServiceOpen(4, endings.callback(5));  // replaces the first
    EXPECT_EQ(1u, d_session->numPendingRequests());
    d_session->stop();  // broker silent: bounded wait
    ended = endings.wait(4);
    ASSERT_EQ(4u, ended.size());
    EXPECT_EQ((Endings::Ending{5, BrokerSession::CANCELED, 0, false}),
              ended[3]);
    EXPECT_TRUE(logged(kivl_Severity::e_WARN,
                       "Timeout while waiting for disconnect Response"));
}

// For control packets, a write that reports e_LIMIT counts as accepted: 0 is returned, nothing is
// logged as an error and the channel stays open. A write that reports e_CONNECTION returns -1,
// logs an error and closes the channel. Publishing treats e_LIMIT differently and returns -102.
TEST_F(BrokerSessionTest, WriteResults)
{
    make();
    connect();
    msg::Disconnect disconnect;
    disconnect.makeDisconnectRequest();
    d_channel.d_writeCategory = moxsc::Status::e_LIMIT;
    EXPECT_EQ(0, d_session->sendPacket(PacketType::e_DISCONNECT_REQ,
                                       disconnect, "Disconnect"));
    EXPECT_EQ(0, d_channel.d_numClosed.load());
    EXPECT_TRUE(records(kivl_Severity::e_ERROR).empty());
    EXPECT_TRUE(logged(kivl_Severity::e_INFO, "Sending Disconnect"));

    d_channel.d_writeCategory = moxsc::Status::e_CONNECTION;
    EXPECT_EQ(-1, d_session->sendPacket(PacketType::e_DISCONNECT_REQ,
                                        disconnect));
    EXPECT_EQ(1, d_channel.d_numClosed.load());
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "Failed writting to the channel: [status: CONNECTION]"));

    // A refused request write stays registered.
    Endings &endings = d_endings;
    // Writes are still being refused here, so this one closes the channel a second time and the
    // count goes from 1 to 2. The request is kept nevertheless, because the end of the channel or
    // its time-out is what will run the callback; dropping it at this point would leave the caller
    // without any ending.
    sendServiceOpen(9, endings.callback(9));
    EXPECT_EQ(1u, d_session->numPendingRequests());
    EXPECT_EQ(2, d_channel.d_numClosed.load());
}

TEST_F(BrokerSessionTest, AChannelThatEndsInsideCloseIsClosedUnlocked)
{
    // The channel reports its end from inside `close`, on the closing
    // thread: `channelDown` then takes the channel lock exclusively, so no
    // close may run while the lock is held.
    struct Case {
        // Shown through SCOPED_TRACE, so a failure names the path that caused it.
        const char           *what;
        // Selects who causes the close. When true, the action's own write fails with e_CONNECTION;
        // when false, writes succeed and the packet that the action feeds makes the session close
        // the channel.
        bool                  refuseWrites;
        // Runs on a thread of its own, so that a deadlock blocks that thread and leaves the test
        // able to report it.
        std::function<void()> action;
    };
    // Four separate routes to a close: two through a refused write and two through a packet from
    // the broker. Any new place in the session that closes the channel needs an entry here, since
    // each route has to let go of the lock by itself.
    const Case cases[] = {
        {"a refused service-open request", true,
         [this] {
             d_session->openServiceAsync(
                 sqeat::CorrelationId(std::int64_t(1)), "//kvo/mbus/quotes",
                 1);
         }},
        {"a refused disconnect request", true,
         [this] { d_session->stop(); }},
        {"a disconnect answer", false,
         [this] {
             feed(std::string("\0\0\0\x08\0\x0d\0\0", 8));
         }},
        {"a slow-consumer shutdown", false,
         [this] {
             msg::ErrorAdvisory shutdown;
             shutdown.notifications()
                 .emplace_back()
                 .makeSlowConsumerShutdown()
                 .reconnectTimeInterval() = 15;
             feed(sqei_test::controlPacket(PacketType::e_ERROR_ADVISORY,
                                           shutdown));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        make();
        connect();
        // The channel is shared by all the cases, so the count starts again for each one and the
        // expected value below is always 1.
        d_channel.d_numClosed = 0;
        // Set after connecting, so that the refusal affects what the action writes.
        d_channel.d_writeCategory = c.refuseWrites
                                        ? moxsc::Status::e_CONNECTION
                                        : moxsc::Status::e_SUCCESS;
        // Reproduces a channel that reports its end synchronously: `channelDown` runs inside
        // `close`, on the thread that called it. If that thread still held the channel lock, it
        // would be waiting for itself.
        d_channel.d_onClose = [this] { d_session->channelDown(); };
        std::promise<void> done;
        std::thread        caller([&] {
            c.action();
            done.set_value();
        });
        // The promise is fulfilled after the action has returned. Thirty seconds is far above what
        // any action needs, including the 50 ms wait of `stop`, so running out of time is taken as
        // a deadlock.
        if (std::future_status::ready !=
            done.get_future().wait_for(std::chrono::seconds(30))) {
            ADD_FAILURE() << "deadlocked: the channel was closed under its lock";
            // The caller waits for ever: leave the session to it.
            caller.detach();
            // Gives up ownership without destroying. The detached thread is still inside a method
            // of this session, so deleting it here, or in the fixture's destructor, would pull the
            // object away from under that thread.
            d_session.release();
            return;
        }
        caller.join();
        // Exactly one close: the nested `channelDown` must not lead to a second.
        EXPECT_EQ(1, d_channel.d_numClosed.load());
        EXPECT_FALSE(d_session->hasChannel());
        // The hook calls through `d_session`, so it is removed before the session is destroyed; a
        // close during destruction would otherwise reach a pointer that has already been reset.
        d_channel.d_onClose = nullptr;
        d_channel.d_writeCategory = moxsc::Status::e_SUCCESS;
        d_session.reset();
    }
}

// Long requests are shortened in the log: of 25 subscriptions the first 20 are listed and the
// remaining 5 are just counted. The packet itself is not affected by this limit.
TEST_F(BrokerSessionTest, RequestRecordsListTwentyItems)
{
    make();
    connect();
    msg::UrlSubscribeRequest request;
    for (int i = 0; i < 25; ++i) {
        msg::TopicSubscription s;
        s.subscriptionId() = i;
        s.topic()          = "//kvo/mbus/#42";
        request.subscriptions().push_back(s);
    }
    Endings &endings = d_endings;
    d_session->sendRequest(PacketType::e_URLSUBSCRIBE_REQ, "Subscription",
                           request, 1, endings.callback(1),
                           d_config.requestTimeout, kivl_Severity::e_INFO,
                           PacketType::e_SUBSCRIBE_RSP);
    std::string text;
    for (const std::string &r : records(kivl_Severity::e_INFO)) {
        // The list begins on a new line, so the record wanted here starts with a line break and
        // item 0. This tells it apart from the other INFO records of the same request.
        if (0 == r.find("\n    [subscriptionId: 0")) {
            text = r;
        }
    }
    std::size_t lines = 0;
    // Counts the items by searching again from one character past the previous match, until
    // nothing is found. An empty `text`, meaning that no such record was logged, gives 0 and fails
    // the check below.
    for (std::size_t at = text.find("[subscriptionId: "); at != std::string::npos;
         at = text.find("[subscriptionId: ", at + 1)) {
        ++lines;
    }
    EXPECT_EQ(20u, lines) << text;
    EXPECT_NE(std::string::npos, text.find("\n    [ ... 5 more items.]"));

    // A resubscribe answer completes a subscription request too.
    msg::SubscribeResponse response;
    response.requestId() = 1;
    feed(sqei_test::controlPacket(PacketType::e_RESUBSCRIBE_RSP, response));
    EXPECT_EQ(BrokerSession::RESPONSE, endings.wait(1).at(0).code);
}

// With persistence on, every received message gets a pending acknowledgement. A packet carries one
// sequence number, that of its first message, and the others follow by counting up.
TEST_F(BrokerSessionTest, PersistentDataRecordsSequenceNumbers)
{
    d_config.usePersistence     = true;
    // A small limit, so that the second packet overflows it.
    d_config.maxUnackedMessages = 4;
    make();
    feed(sqei_test::dataPacket(PacketType::e_PERSISTENT_SUBSCRIPTION_DATA,
                               {"a", "bb", "ccc"},
                               std::string("\0\0\0\1\0\0\0\5", 8)));
    // The eight bytes are read with the most significant first: a 1 in the upper half and a 5 in
    // the lower give 1 * 4294967296 + 5 = 4294967301. A value above 32 bits also shows that the
    // number is not cut short on its way.
    const std::int64_t first = 4294967301LL;
    EXPECT_EQ((std::vector<std::int64_t>{first, first + 1, first + 2}),
              d_session->pendingAcks());
    std::shared_ptr<sqei::Event> event =
        d_session->nextEvent(kyrs::TimeInterval(0, 1000000));
    EXPECT_EQ(EventType::SQEI_SUBSCRIPTION_DATA, event->type());
    EXPECT_EQ(first, event->firstMessageSeqNo());

    // Overflow: logged, the oldest replaced.
    feed(sqei_test::dataPacket(PacketType::e_PERSISTENT_SUBSCRIPTION_DATA,
                               {"d", "e"}, std::string("\0\0\0\0\0\0\0\x10", 8)));
    // Three numbers were pending and two more arrive, one above the limit of 4. The oldest,
    // `first`, makes room, leaving `first + 1`, `first + 2`, 16 and 17. The new packet need not
    // continue the previous numbering.
    EXPECT_EQ((std::vector<std::int64_t>{first + 1, first + 2, 16, 17}),
              d_session->pendingAcks());
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "Too many unacknowledged messages"));

    // Too short for its sequence number.
    feed(std::string("\0\0\0\x0c\0\x1c\0\0\0\0\0\0", 12));
    // The packet header takes 8 of the 12 bytes, which leaves 4, fewer than the 8 that a sequence
    // number needs.
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR, "Invalid packet [blobLength: 12]"));
}

// Without persistence the same packet type is still delivered and its event still shows the
// sequence number, but nothing is kept for acknowledgement. Plain subscription data has no such
// number, and its event reports -1.
TEST_F(BrokerSessionTest, DataWithoutPersistenceRecordsNothing)
{
    make();
    feed(sqei_test::dataPacket(PacketType::e_PERSISTENT_SUBSCRIPTION_DATA,
                               {"a", "b"}, std::string("\0\0\0\0\0\0\0\1", 8)));
    feed(sqei_test::dataPacket(PacketType::e_SUBSCRIPTION_DATA, {"x"}));
    EXPECT_TRUE(d_session->pendingAcks().empty());
    EXPECT_EQ(1, d_session->nextEvent(kyrs::TimeInterval(0, 1000000))
                     ->firstMessageSeqNo());
    std::shared_ptr<sqei::Event> plain =
        d_session->nextEvent(kyrs::TimeInterval(0, 1000000));
    EXPECT_EQ(EventType::SQEI_SUBSCRIPTION_DATA, plain->type());
    EXPECT_EQ(-1, plain->firstMessageSeqNo());
    EXPECT_TRUE(records(kivl_Severity::e_ERROR).empty());
}

// Malformed packets must cost no more than a log record: none ends the session or reaches the
// consumer as an event. The cases cover an unknown type, a packet shorter than its header, and
// bodies that do not decode for several known types.
TEST_F(BrokerSessionTest, BadPacketsAreLoggedAndDropped)
{
    make();
    // The bytes are std::string objects built with explicit lengths because they contain zeros.
    // Where a decoder's return code appears in the record, the prefix stops just before it, so the
    // check does not depend on that value.
    const struct {
        std::string bytes;
        const char *prefix;
    } cases[] = {
        {std::string("\0\0\0\x0c\0\x04\0\0abcd", 12),
         "Received message of *unknown* type [type: 4, length: 12]\n"},
        {std::string("\0\0", 2), "Invalid packet [blobLength: 2]"},
        {std::string("\0\0\0\x0c\0\x21\0\0\x30\x80\x01\x01", 12),
         "ServiceOpen response packet decode error [length: 12, rc: "},
        {std::string("\0\0\0\x0c\0\x06\0\0\xff\xff\xff\xff", 12),
         "(Re)Subscribe response packet decode error [length: 12, rc: "},
        {std::string("\0\0\0\x10\0\x0a\0\0\x30\x80", 10),
         "UnSubscribe response packet decode error [length: 10, rc: "},
        {std::string("\0\0\0\x0c\0\x13\0\0\x05\x05\x05\x05", 12),
         "ErrorAdvisory packet decode error [length: 12]\n"},
        {std::string("\0\0\0\x0c\0\x1f\0\0\x05\x05\x05\x05", 12),
         "AckedPublishResponse packet decode error [length: 12]\n"},
    };
    for (const auto &c : cases) {
        // Clearing before each packet makes sure that the record found was caused by this packet
        // and not by an earlier case.
        d_observer.clear();
        feed(c.bytes);
        EXPECT_TRUE(logged(kivl_Severity::e_ERROR, c.prefix)) << c.prefix;
    }
    // The unknown type's dump stops at 128 bytes.
    d_observer.clear();
    // A 400 byte packet of an unknown type: its first 8 bytes are replaced by a header whose
    // length field, 0x0190, is 400. The dump shows 128 bytes, so the record has to mention 400 -
    // 128 = 272 more.
    std::string big(400, 'x');
    big.replace(0, 8, std::string("\0\0\x01\x90\0\x63\0\0", 8));
    feed(big);
    const std::vector<std::string> errors = records(kivl_Severity::e_ERROR);
    ASSERT_EQ(1u, errors.size());
    EXPECT_NE(std::string::npos, errors[0].find("272 more bytes, total 400"))
        << errors[0];
    // The test never connects, so the queue began empty, and it still is: none of the bad packets
    // posted an event.
    EXPECT_EQ(EventType::SQEI_TIMEOUT, nextType());
}

// One advisory can carry several notifications. They are handled in the order in which they
// appear, each with its own event or record, so the sequence of events expected below follows the
// order of the `emplace_back` calls.
TEST_F(BrokerSessionTest, ErrorAdvisories)
{
    make();
    connect();
    EXPECT_EQ(EventType::SQEI_CONNECTED, nextType());
    msg::ErrorAdvisory advisory;
    // The hard limit blocks publishing and the low watermark allows it again. Both come in one
    // packet, so the session has to end up unblocked while still posting the two events.
    advisory.notifications().emplace_back().makePublishHardLimitReached();
    advisory.notifications().emplace_back().makePublishLowWatermarkReached();
    // The hard-limit text goes to stderr as well as to the session's other outputs, so the stream
    // is captured around the call. The capture has to be ended by fetching the text before another
    // can start.
    testing::internal::CaptureStderr();
    feed(sqei_test::controlPacket(PacketType::e_ERROR_ADVISORY, advisory));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(0u, err.find("RUZIDUVO [PUBLISH::HARD_LIMIT]: MBUS publish "
                           "rateHARD limit reached ["))
        << err;
    EXPECT_NE(std::string::npos,
              err.find("]. MBUS session will NO longer send ANY messages !\n"));
    EXPECT_EQ(EventType::SQEI_PUBLISH_RATE_ERROR, nextType());
    EXPECT_EQ(EventType::SQEI_PUBLISH_RATE_WARN_CLEAR, nextType());
    EXPECT_FALSE(d_session->isPublishingBlocked());

    msg::ErrorAdvisory second;
    msg::PublishError &soft = second.notifications().emplace_back()
                                  .makePublishError();
    // For a soft rate violation the id of the offending request is handed on as the status code of
    // the event, which is why 77 is expected there.
    soft.requestId()          = 77;
    soft.result().errorClass() = msg::ErrorClass::e_SOFT_PUBLISH_RATE_VIOLATION;
    msg::PublishError &hard = second.notifications().emplace_back()
                                  .makePublishError();
    hard.result().errorClass() = msg::ErrorClass::e_HARD_PUBLISH_RATE_VIOLATION;
    second.notifications().emplace_back().makePublishHighWatermarkReached();
    second.notifications().emplace_back().makeSlowConsumerDataLost();
    second.notifications().emplace_back().makeDataLost().msgCount() = 12;
    second.notifications().emplace_back().makeDeprecatedSdk();
    second.errorDescription() = "look here";
    // With this flag set, the description is expected on the captured stream in addition to its
    // WARN record.
    second.dumpToStdOut()     = true;
    testing::internal::CaptureStderr();
    feed(sqei_test::controlPacket(PacketType::e_ERROR_ADVISORY, second));
    EXPECT_NE(std::string::npos,
              testing::internal::GetCapturedStderr().find("look here\n"));
    // Soft violations are a warning. The hard violation and the high watermark that follow it each
    // give a SQEI_PUBLISH_RATE_ERROR, hence two of them in a row.
    std::shared_ptr<sqei::Event> warn =
        d_session->nextEvent(kyrs::TimeInterval(0, 1000000));
    EXPECT_EQ(EventType::SQEI_PUBLISH_RATE_WARN, warn->type());
    EXPECT_EQ(77, warn->statusCode());
    EXPECT_EQ(EventType::SQEI_PUBLISH_RATE_ERROR, nextType());
    EXPECT_EQ(EventType::SQEI_PUBLISH_RATE_ERROR, nextType());
    EXPECT_EQ(EventType::SQEI_SLOWCONSUMER_ERROR, nextType());
    std::shared_ptr<sqei::Event> lost =
        d_session->nextEvent(kyrs::TimeInterval(0, 1000000));
    EXPECT_EQ(EventType::SQEI_DATA_LOST, lost->type());
    EXPECT_EQ(12, lost->messageCount());
    // Unlike the first advisory, this one has no low watermark after its rate errors, so
    // publishing stays blocked.
    EXPECT_TRUE(d_session->isPublishingBlocked());
    EXPECT_TRUE(logged(kivl_Severity::e_WARN, "look here"));
    EXPECT_TRUE(logged(kivl_Severity::e_WARN,
                       "This version of the libsqe has been deprecated, please "
                       "relink and redeploy your task. ["));

    // Slow-consumer shutdown drops waiting data and closes the channel.
    feed(sqei_test::dataPacket(PacketType::e_SUBSCRIPTION_DATA, {"x"}));
    msg::ErrorAdvisory shutdown;
    shutdown.notifications().emplace_back().makeSlowConsumerShutdown()
        .reconnectTimeInterval() = 15;
    // A data event was queued just before. The shutdown removes it, so the consumer does not go on
    // working through data of a connection that is being given up, and the channel is closed.
    feed(sqei_test::controlPacket(PacketType::e_ERROR_ADVISORY, shutdown));
    EXPECT_EQ(0u, d_session->eventQueue().numDataEvents());
    EXPECT_EQ(1, d_channel.d_numClosed.load());
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "The broker failed to send a message to your service"));
}

// ------------------------------------- publishing and acknowledgements

// The body of a control packet written to the channel.
template <class MESSAGE>
MESSAGE writtenBody(const std::string &bytes)
{
    // A local factory is enough, because the blob lives only for the length of this call. The
    // first 8 bytes, the packet header, are cut off since the decoder expects the message body
    // alone.
    kuwb::PooledBlobBufferFactory factory(256);
    MESSAGE                       message;
    kuwb::Blob                    blob = sqei_test::blobOf(&factory, bytes.substr(8));
    kuwb::InBlobStreamBuf           buffer(&blob);
    const kofber::BerDecoderOptions options = sqep::BodyCodec::decoderOptions();
    kofber::BerDecoder              decoder(&options);
    // A non-fatal check, as gtest's ASSERT macros cannot be used in a function that returns a
    // value. After a failed decode the test is marked as failed and the caller gets whatever the
    // message holds by then.
    EXPECT_EQ(0, decoder.decode(&buffer, &message));
    return message;
}

// The topic id decides which service the packet belongs to and thereby which limiter applies. The
// default is the service that the throttling tests open; 43 stands for one that was never opened.
std::string publishPacket(const std::vector<std::string> &data,
                          std::uint32_t topicId = 42)
{
    return sqei_test::dataPacket(PacketType::e_PUBLISH_REQ, data,
                                 std::string(8, '\0'), topicId);
}

// A packet of `size` bytes (a multiple of 4) with one message.
std::string publishPacketOfSize(int size)
{
    // These fixed parts add up to 20 bytes. For a packet of 4096 bytes the single message thus
    // gets 4096 - 20 = 4076 characters. `size` must not be smaller than 20, because the difference
    // is converted to an unsigned length.
    const int header = 8 + 4 + 8;  // packet header, reserved, message header
    return publishPacket({std::string(std::size_t(size - header), 'x')});
}

// The key under which the session files a limiter: the major version from bit 26 upwards and the
// topic id below. The minor version has no part in it, so services that differ just in that share
// a key.
const std::uint32_t k_SERVICE_KEY = (1u << 26) | 42;  // topic 42, version 1

// The checks run in a fixed order: channel (-4), packet size (-100), rate block (-101) and finally
// the write (-102). When several apply, the earliest decides the code that the publisher sees.
TEST_F(BrokerSessionTest, PublishChecksInOrder)
{
    make();
    kuwb::Blob packet = sqei_test::blobOf(&d_factory, publishPacketOfSize(4096));
    EXPECT_EQ(-4, d_session->publish(packet));  // no channel yet

    msg::ConnectResponse response;
    response.maxPacketSize() = 4096;
    d_session->channelUp(sqei_test::unowned(&d_channel), response);
    // Exactly the maximum is allowed. The refused packet below is 4100 bytes, the next size up,
    // since sizes are multiples of 4.
    EXPECT_EQ(0, d_session->publish(packet));
    EXPECT_EQ(std::vector<int>{PacketType::e_PUBLISH_REQ},
              d_channel.writtenTypes());
    EXPECT_EQ(-100, d_session->publish(sqei_test::blobOf(
                        &d_factory, publishPacketOfSize(4100))));
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "Failed to publish packet: PACKET IS TOO BIG "
                       "[packetSize: 4100, maxPacketSize: 4096]"));

    msg::ErrorAdvisory advisory;
    advisory.notifications().emplace_back().makePublishHardLimitReached();
    testing::internal::CaptureStderr();
    feed(sqei_test::controlPacket(PacketType::e_ERROR_ADVISORY, advisory));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(-101, d_session->publish(packet));
    // Publishing is blocked here and the packet is too big as well. The size wins, so the code is
    // -100 and not -101.
    EXPECT_EQ(-100, d_session->publish(sqei_test::blobOf(
                        &d_factory, publishPacketOfSize(4100))));  // size first
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "Failed to publish packet: HARD LIMIT RATE REACHED!"));
    // The message object is used again, so the old notification is removed first; otherwise the
    // hard limit would be sent once more.
    advisory.notifications().clear();
    advisory.notifications().emplace_back().makePublishLowWatermarkReached();
    feed(sqei_test::controlPacket(PacketType::e_ERROR_ADVISORY, advisory));

    // A data write above the reduced mark fails.
    d_channel.d_writeCategory = moxsc::Status::e_LIMIT;
    EXPECT_EQ(-102, d_session->publish(packet));
    d_channel.d_writeCategory = moxsc::Status::e_SUCCESS;
    // The channel has recorded the write that failed with e_LIMIT too, next to the first one that
    // succeeded. The packets refused with -100 and -101 never got as far as the channel.
    EXPECT_EQ(2u, d_channel.writtenTypes().size());

    // A maximum packet size of 0 refuses no size.
    d_session->channelDown();
    // A default response stands for a broker that states no maximum, so a packet of 65536 bytes
    // passes although the previous connection allowed 4096. The limit belongs to the connection
    // and is replaced when a new one comes up.
    d_session->channelUp(sqei_test::unowned(&d_channel),
                         msg::ConnectResponse());
    EXPECT_EQ(0, d_session->publish(sqei_test::blobOf(
                     &d_factory, publishPacketOfSize(1 << 16))));
}

// A publisher that fails in a loop would flood the log, so repeated records are dropped within a
// period. The return code is not throttled: each of the failing calls still gets its -100.
TEST_F(BrokerSessionTest, FailedPublishRecordsAreThrottled)
{
    // 100 ms (100,000,000 ns), short enough for the test to wait it out.
    d_config.failedPublishRecordPeriod = kyrs::TimeInterval(0, 100000000);
    make();
    msg::ConnectResponse response;
    response.maxPacketSize() = 64;
    d_session->channelUp(sqei_test::unowned(&d_channel), response);
    const kuwb::Blob big =
        sqei_test::blobOf(&d_factory, publishPacketOfSize(128));
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(-100, d_session->publish(big));  // the code never changes
    }
    // Counts the matching records logged so far in the whole test, so the second result includes
    // those of the first. Adding a comparison works because true counts as 1.
    const auto tooBig = [this] {
        int n = 0;
        for (const std::string &r : records(kivl_Severity::e_ERROR)) {
            n += 0 == r.find("Failed to publish packet: PACKET IS TOO BIG");
        }
        return n;
    };
    // Of the five failures two were logged, leaving the three skipped ones that the reset record
    // mentions later.
    EXPECT_EQ(2, tooBig());

    // After the period the first failure reports what was dropped, then
    // its own record.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(-100, d_session->publish(big));
    EXPECT_TRUE(logged(kivl_Severity::e_INFO,
                       "THROTTLED_ACTION - resetting throttling counter "
                       "'d_throttledFailedPublishPackets' (3 actions skiped)."));
    EXPECT_EQ(3, tooBig());
}

// With throttling on, each packet is charged to the limiter of its service before it is written.
// The charge is made in two steps: units are reserved first, and then turn into submitted units
// after a good write or are given back after a failed one.
TEST_F(BrokerSessionTest, ThrottledPublishGoesThroughTheServiceLimiter)
{
    d_config.isThrottled = true;
    make();
    connect();
    const kuwb::Blob packet =
        sqei_test::blobOf(&d_factory, publishPacket({"abcd", "ef"}));
    // The limiter is created when the service opens. Before that there is nothing to charge, so
    // the packet is refused with -3 and does not reach the channel.
    EXPECT_EQ(-3, d_session->publish(packet));  // its service is not open
    EXPECT_TRUE(d_channel.writtenTypes().empty());
    // A packet that ends after 12 bytes holds no message, so there is no topic from which its
    // service could be found.
    EXPECT_EQ(-3, d_session->publish(sqei_test::blobOf(
                      &d_factory, std::string("\0\0\0\x0c\0\x0e\0\0\0\0\0\0", 12))));

    // Service 42 opens with 1000 messages and 1,000,000 bytes a second:
    // its window is 0.1 s, so 100 messages fit before a publisher waits.
    ASSERT_EQ(0, d_session->openServiceAsync(
                     sqeat::CorrelationId(std::int64_t(1)), "//kvo/mbus/svc",
                     1));
    // This is the first request of a new session, so its id is 1. Tests that send more requests
    // read the id from the recorded packet instead.
    msg::ServiceOpenResponse opened;
    opened.requestId()                         = 1;
    opened.service().name()                    = "svc";
    opened.service().id()                      = 42;
    opened.service().major()                   = 1;
    opened.service().minor()                   = 0;
    opened.metadata().rates().maxMessageRate() = 1000;
    opened.metadata().rates().maxDataRate()    = 1000000;
    feed(sqei_test::controlPacket(PacketType::e_SERVICEOPEN_RSP, opened));
    const std::shared_ptr<sqeu::Limiter> limiter =
        d_session->limiter(k_SERVICE_KEY);
    ASSERT_TRUE(limiter);
    // At 1000 messages a second, a window of 0.1 s holds 1000 * 0.1 = 100 messages.
    ASSERT_EQ(100u, limiter->messageBucket().capacity());
    // The service-open request has already been recorded, so the publishes are counted from here.
    const std::size_t before = d_channel.written().size();

    EXPECT_EQ(0, d_session->publish(packet));
    EXPECT_EQ(2u, limiter->messageBucket().submittedUnits());
    // Each message counts with its 8 byte header: two headers and the payloads "abcd" and "ef"
    // make 2 * 8 + 4 + 2 = 22 bytes, the figure that the DEBUG record shows as well.
    EXPECT_EQ(2u * 8 + 6, limiter->byteBucket().submittedUnits());
    // Nothing may stay reserved after a successful write, or the units would be counted twice and
    // later publishers would wait for no reason.
    EXPECT_EQ(0u, limiter->messageBucket().unitsReserved());
    EXPECT_TRUE(logged(kivl_Severity::e_DEBUG,
                       "[Service = 42]: Submitting 2 messages, 22 bytes."));

    // Then 98 and 50 more: the bucket holds about 100 (less what drained
    // meanwhile) and 50 are reserved, so the publisher waits about 50 ms.
    const kuwb::Blob ninetyEight = sqei_test::blobOf(
        &d_factory, publishPacket(std::vector<std::string>(98, "m")));
    EXPECT_EQ(0, d_session->publish(ninetyEight));
    const kuwb::Blob fifty = sqei_test::blobOf(
        &d_factory, publishPacket(std::vector<std::string>(50, "m")));
    EXPECT_EQ(0, d_session->publish(fifty));
    EXPECT_TRUE(logged(kivl_Severity::e_DEBUG,
                       "Putting thread to sleep of serviceId 42:1 for "));
    // All three packets have been submitted by now: 2 + 98 + 50 = 150. The last 50 were sent after
    // a pause, not refused, so `publish` can block its caller when throttling is on.
    EXPECT_EQ(150u, limiter->messageBucket().submittedUnits());

    // A refused write forgets the reservation.
    d_channel.d_writeCategory = moxsc::Status::e_CONNECTION;
    // The two messages of this packet were reserved before the write was attempted. Since it
    // failed, the reservation is cancelled and the submitted total stays at 150; without that
    // step, failed writes would slowly use up the bucket.
    EXPECT_EQ(-102, d_session->publish(packet));
    EXPECT_EQ(0u, limiter->messageBucket().unitsReserved());
    EXPECT_EQ(150u, limiter->messageBucket().submittedUnits());
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR, "Failed to publish packet"));
    // Three accepted packets and the refused one, which the channel records as well.
    EXPECT_EQ(before + 4, d_channel.written().size());

    // Another service's packet finds no limiter.
    d_channel.d_writeCategory = moxsc::Status::e_SUCCESS;
    // The limiters of different services are separate. Service 43 was not opened, so its packet is
    // refused before the write, and the count of recorded packets does not move.
    EXPECT_EQ(-3, d_session->publish(sqei_test::blobOf(
                      &d_factory, publishPacket({"x"}, 43))));
    EXPECT_EQ(before + 4, d_channel.written().size());
}

// An unlimited service still needs a limiter object, because `publish` takes a missing one as a
// service that is not open and returns -3.
TEST_F(BrokerSessionTest, AServiceWithoutRatesIsNeverHeldBack)
{
    // The broker's rates default to -1: the limiter exists (publish finds
    // it) but neither of its buckets delays.
    d_config.isThrottled = true;
    make();
    connect();
    ASSERT_EQ(0, d_session->openServiceAsync(
                     sqeat::CorrelationId(std::int64_t(1)), "//kvo/mbus/svc",
                     1));
    msg::ServiceOpenResponse opened;
    opened.requestId()       = 1;
    opened.service().name()  = "svc";
    opened.service().id()    = 42;
    opened.service().major() = 1;
    opened.service().minor() = 0;
    feed(sqei_test::controlPacket(PacketType::e_SERVICEOPEN_RSP, opened));
    const std::shared_ptr<sqeu::Limiter> limiter =
        d_session->limiter(k_SERVICE_KEY);
    ASSERT_TRUE(limiter);
    EXPECT_FALSE(limiter->limitsMessages());
    EXPECT_FALSE(limiter->limitsBytes());
    const kuwb::Blob many = sqei_test::blobOf(
        &d_factory, publishPacket(std::vector<std::string>(500, "m")));
    // Four packets of 500 messages, 2000 in all and sent at once. A bucket like the one for 1000
    // messages a second would have put the thread to sleep long before the end.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(0, d_session->publish(many));
    }
    EXPECT_FALSE(logged(kivl_Severity::e_DEBUG, "Putting thread to sleep"));
}

// Answers every ACKED_PUBLISH_REQ written to `channel` with its id until
// stopped.
class AckAnswerer {
  public:
    // The thread starts while the object is being constructed, so everything it uses must be ready
    // by then. The three pointers are copied into the lambda and must outlive this object; tests
    // make sure of that by destroying the answerer before the session.
    AckAnswerer(RecordingChannel *channel, BrokerSession *session,
                kuwb::BlobBufferFactory *factory)
    : d_thread([=, this] {
        std::size_t seen = 0;
        while (!d_stop) {
            // Each round takes a copy of everything written so far and goes on from `seen`, which
            // survives between rounds. Every packet is thus looked at once and answered at most
            // once.
            const std::vector<std::string> written = channel->written();
            for (; seen < written.size(); ++seen) {
                const std::string &p = written[seen];
                // The length is checked first because the ack id is read from bytes 8 and 9. The
                // type is in byte 5 of the header, and 30 marks an acknowledged publish; other
                // packets, such as service requests, are passed over.
                if (p.size() >= 12 && 30 == std::uint8_t(p[5])) {
                    msg::AckedPublishResponse response;
                    // The id is stored with its high byte first: bytes 1 and 2 would give 1 * 256
                    // + 2 = 258. The casts matter because char may be signed, and a byte of 128 or
                    // more would then turn into a negative number.
                    response.ackId() =
                        std::uint8_t(p[8]) << 8 | std::uint8_t(p[9]);
                    session->processPacket(sqei_test::blobOf(
                        factory, sqei_test::controlPacket(
                                     PacketType::e_ACKED_PUBLISH_RSP,
                                     response)));
                }
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    })
    {
    }
    ~AckAnswerer()
    {
        // The flag has to be set before the join, since the loop ends on nothing else. After the
        // join no further answer can arrive, so a test may look at the session without
        // interference.
        d_stop = true;
        d_thread.join();
    }

  private:
    // Atomic because the destructor writes it while the thread reads it. It has to be declared
    // before `d_thread`: members are initialized in that order, and the thread reads the flag as
    // soon as it runs.
    std::atomic<bool> d_stop{false};
    std::thread       d_thread;
};

// An acknowledged publish sends a copy of the packet with a changed type and an ack id in its
// head, then blocks until the answer with that id arrives. The caller's packet can therefore be
// sent again, as is done twice below.
TEST_F(BrokerSessionTest, AckedPublishSendsANewHeadAndWaitsForTheAnswer)
{
    make();
    const std::string bytes = publishPacket({"payload"});
    const kuwb::Blob  packet = sqei_test::blobOf(&d_factory, bytes);
    // Ack ids are taken before the checks, so this failed call uses up id 1 and the next one id 2.
    // That is why the first packet on the wire carries id 3.
    EXPECT_EQ(-4, d_session->ackedPublish(packet, kyrs::TimeInterval(1, 0)));
    connect();
    // Cut to 11 bytes, the packet is one short of the 12 that are needed to place an ack id in it.
    EXPECT_EQ(-3, d_session->ackedPublish(
                      sqei_test::blobOf(&d_factory, bytes.substr(0, 11)),
                      kyrs::TimeInterval(1, 0)));
    {
        // The inner scope ends the answering thread before the recorded packets are examined. The
        // calls below block, so the answers have to come from another thread.
        AckAnswerer answerer(&d_channel, d_session.get(), &d_factory);
        EXPECT_EQ(0, d_session->ackedPublish(packet, kyrs::TimeInterval(10, 0)));
        EXPECT_EQ(0, d_session->ackedPublish(packet, kyrs::TimeInterval()));
    }
    const std::vector<std::string> written = d_channel.written();
    ASSERT_EQ(2u, written.size());
    for (int i = 0; i < 2; ++i) {
        // Apart from the type in bytes 4 and 5 and the id in bytes 8 and 9, the packet must match
        // the original byte for byte. The ids are 3 for the first and 4 for the second.
        std::string expected = bytes;
        expected[4] = 0;
        expected[5] = 30;
        expected[8] = 0;
        expected[9] = char(i + 3);  // ids 1 and 2 went to -4 and -3
        EXPECT_EQ(expected, written[std::size_t(i)]);
    }
    EXPECT_EQ(bytes, sqei_test::dataPacket(PacketType::e_PUBLISH_REQ,
                                           {"payload"}));  // left untouched
}

// Without an answer the call returns -2 after its 5 ms. The waiting entry is removed at that
// point, so the late answer for id 1 finds nobody and is just logged.
TEST_F(BrokerSessionTest, AckedPublishTimesOutAndIgnoresTheLateAnswer)
{
    make();
    connect();
    const kuwb::Blob packet =
        sqei_test::blobOf(&d_factory, publishPacket({"x"}));
    EXPECT_EQ(-2, d_session->ackedPublish(packet, kyrs::TimeInterval(0, 5000000)));
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "AckedPublished TimedOut [timeout: (0, 5000000)]"));
    msg::AckedPublishResponse late;
    late.ackId() = 1;
    feed(sqei_test::controlPacket(PacketType::e_ACKED_PUBLISH_RSP, late));
    EXPECT_TRUE(logged(kivl_Severity::e_DEBUG,
                       "No acknowledged publish waits for [ackId: 1]"));

    // A failing publish hands its code back.
    d_channel.d_writeCategory = moxsc::Status::e_LIMIT;
    // When the write itself fails there is nothing to wait for: the code of the inner publish,
    // -102, comes back at once and not after the one second limit.
    EXPECT_EQ(-102, d_session->ackedPublish(packet, kyrs::TimeInterval(1, 0)));
}

// A publisher that waits for its answer has to be woken when the channel goes, with -5. If it were
// not, the call would sit out its 20 seconds and return -2, which fails the check.
TEST_F(BrokerSessionTest, AckedPublishEndsWithTheChannel)
{
    make();
    connect();
    const kuwb::Blob packet =
        sqei_test::blobOf(&d_factory, publishPacket({"x"}));
    std::thread dropper([this] {
        // Waits until the packet is on the channel, so that the loss hits a call already under
        // way; dropping the channel earlier would test the -4 path instead. The loop is bounded,
        // so the thread ends even when nothing is ever written.
        for (int i = 0; i < 10000 && d_channel.written().empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        d_session->channelDown();
    });
    EXPECT_EQ(-5, d_session->ackedPublish(packet, kyrs::TimeInterval(20, 0)));
    dropper.join();
}

// The counter for ack ids has 16 bits. The 65535 failing calls use up ids 1 to 65535, so the next
// one wraps around to 0, which has to work like any other id.
TEST_F(BrokerSessionTest, AckIdsAreSixteenBitsAndWrap)
{
    make();
    connect();
    const kuwb::Blob tooShort =
        sqei_test::blobOf(&d_factory, std::string(8, '\0'));
    for (int i = 0; i < 65535; ++i) {
        // An 8 byte packet is refused before anything is written. This makes the many calls cheap
        // and leaves the later, valid packet as the first one recorded.
        ASSERT_EQ(-3, d_session->ackedPublish(tooShort, kyrs::TimeInterval()));
    }
    AckAnswerer answerer(&d_channel, d_session.get(), &d_factory);
    EXPECT_EQ(0, d_session->ackedPublish(
                     sqei_test::blobOf(&d_factory, publishPacket({"x"})),
                     kyrs::TimeInterval(10, 0)));
    const std::string sent = d_channel.written().at(0);
    EXPECT_EQ(0, sent[8]);
    EXPECT_EQ(0, sent[9]);
}

// Pending [3, 4, 5, 6].
class AcknowledgeTest : public BrokerSessionTest {
  protected:
    // Feeds one packet of four messages that starts at sequence number 3, which leaves 3, 4, 5 and
    // 6 pending. The limit of 16 keeps overflow out of these tests. If the final check fails,
    // gtest does not run the test body.
    void SetUp() override
    {
        d_config.usePersistence     = true;
        d_config.maxUnackedMessages = 16;
        make();
        connect();
        feed(sqei_test::dataPacket(PacketType::e_PERSISTENT_SUBSCRIPTION_DATA,
                                   {"a", "b", "c", "d"},
                                   std::string("\0\0\0\0\0\0\0\3", 8)));
        ASSERT_EQ((std::vector<std::int64_t>{3, 4, 5, 6}),
                  d_session->pendingAcks());
    }

    // The MESSAGE_ACK packets written, as (seqNo, msgCount).
    std::vector<std::pair<std::int64_t, int>> acks() const
    {
        // Decodes everything on the channel as an acknowledgement. This holds as long as the tests
        // of this fixture write nothing else: they open no service, and connecting alone sends no
        // packet. A request of another kind would make the decode check fail.
        std::vector<std::pair<std::int64_t, int>> result;
        for (const std::string &p : d_channel.written()) {
            msg::MessageAck ack = writtenBody<msg::MessageAck>(p);
            result.emplace_back(ack.seqNo(), ack.msgCount());
        }
        return result;
    }
};

typedef std::vector<std::pair<std::int64_t, int>> AckList;

TEST_F(AcknowledgeTest, InclusiveAcknowledgementCoversEarlierMessages)
{
    // An inclusive acknowledgement of 5 also covers 3 and 4, so a single packet is sent with the
    // number 5 and the count 3. Only 6 remains pending.
    EXPECT_EQ(0, d_session->acknowledge(5, false));
    EXPECT_EQ((AckList{{5, 3}}), acks());
    EXPECT_EQ((std::vector<std::int64_t>{6}), d_session->pendingAcks());
    EXPECT_EQ(5, d_session->lastAckSent());

    // At or below the last one: already covered.
    EXPECT_EQ(0, d_session->acknowledge(4, false));
    EXPECT_EQ(0, d_session->acknowledge(5, true));
    EXPECT_EQ(1u, acks().size());
    // A number that was never received is an error, unlike one that has already been covered: 9
    // gives -3, whereas 4 and 5 give 0 without a packet. Zero and negative numbers are refused as
    // well, which keeps the negative values free as markers in the pending list.
    EXPECT_EQ(-3, d_session->acknowledge(9, false));  // never received
    EXPECT_EQ(-3, d_session->acknowledge(0, false));
    EXPECT_EQ(-3, d_session->acknowledge(-6, true));
}

// An exclusive acknowledgement speaks for one message only, while the packet to the broker covers
// everything up to its number. The session therefore holds it back until all earlier messages have
// been acknowledged too.
TEST_F(AcknowledgeTest, ExclusiveAcknowledgementWaitsForEarlierMessages)
{
    EXPECT_EQ(0, d_session->acknowledge(5, true));
    EXPECT_TRUE(acks().empty());
    // The negative sign marks 5 as acknowledged by the consumer but not yet sent, since 3 and 4
    // are still open before it.
    EXPECT_EQ((std::vector<std::int64_t>{3, 4, -5, 6}),
              d_session->pendingAcks());
    EXPECT_EQ(0, d_session->acknowledge(3, true));
    EXPECT_EQ((AckList{{3, 1}}), acks());
    EXPECT_EQ(0, d_session->acknowledge(4, true));
    // Acknowledging 4 closes the gap. The run at the front is now 4 and the marked 5, so one
    // packet goes out for both, with the number 5 and the count 2.
    EXPECT_EQ((AckList{{3, 1}, {5, 2}}), acks());
    EXPECT_EQ((std::vector<std::int64_t>{6}), d_session->pendingAcks());
    EXPECT_EQ(0, d_session->acknowledge(5, false));  // covered now
}

// Offline, the call returns -4 and changes nothing, so the consumer can repeat it. The pending
// list outlives the channel, and after the reconnection a single packet (6, 4) covers all four
// messages.
TEST_F(AcknowledgeTest, WithoutChannelNothingIsAcknowledged)
{
    d_session->channelDown();
    EXPECT_EQ(-4, d_session->acknowledge(3, false));
    EXPECT_EQ((std::vector<std::int64_t>{3, 4, 5, 6}),
              d_session->pendingAcks());  // kept across the loss
    connect();
    EXPECT_EQ(0, d_session->acknowledge(6, false));
    EXPECT_EQ((AckList{{6, 4}}), acks());
    EXPECT_TRUE(d_session->pendingAcks().empty());
}

// ------------------------------------------ client commands and dumps

std::string debugCommand(msg::DumpMessageType::Value which,
                         msg::DumpActionType::Value  action,
                         int                         value)
{
    // Builds the packet with which the broker switches dumping on or off. The meaning of `value`
    // depends on the action: a number of packets for e_MESSAGE_COUNT and a duration for
    // e_TIME_IN_SECONDS. For e_ON and e_OFF the tests pass 0.
    msg::ClientCommand   command;
    msg::DebugMessage   &m = command.makeDebugMessage();
    m.msgTypeToDump()      = which;
    m.dumpActionType()     = action;
    m.dumpActionValue()    = value;
    return sqei_test::controlPacket(PacketType::e_CLIENT_COMMAND, command);
}

// The count refers to packets and not to the messages in them. The first packet carries three
// messages but uses up one of the two dumps, the second uses the other, and the mode then returns
// to e_OFF, so the packet with "five" is not dumped.
TEST_F(BrokerSessionTest, MessageCountDumpsThatManyPackets)
{
    make();
    connect();
    feed(debugCommand(msg::DumpMessageType::e_SUBSCRIBED_MESSAGES,
                      msg::DumpActionType::e_MESSAGE_COUNT, 2));
    EXPECT_TRUE(logged(kivl_Severity::e_INFO, "Received ClientCommand (<-): "));
    EXPECT_EQ(msg::DumpActionType::e_MESSAGE_COUNT,
              d_session->receivedDumpMode());
    // The two directions have separate modes: a command for received messages leaves the dumping
    // of published ones alone.
    EXPECT_EQ(msg::DumpActionType::e_OFF, d_session->publishedDumpMode());
    feed(sqei_test::dataPacket(PacketType::e_SUBSCRIPTION_DATA,
                               {"one", "two", "three"}));
    feed(sqei_test::dataPacket(PacketType::e_SUBSCRIPTION_DATA, {"four"}));
    EXPECT_EQ(msg::DumpActionType::e_OFF, d_session->receivedDumpMode());
    feed(sqei_test::dataPacket(PacketType::e_SUBSCRIPTION_DATA, {"five"}));

    std::vector<std::string> dumps;
    for (const std::string &r : records(kivl_Severity::e_INFO)) {
        if (0 == r.find("Dumping a received message event.\n")) {
            dumps.push_back(r);
        }
    }
    ASSERT_EQ(2u, dumps.size());
    const std::string &first = dumps[0];
    const std::size_t  m1    = first.find("Message #1 : Topic 42:1.0");
    const std::size_t  m2    = first.find("Message #2 : ");
    // Comparing the positions shows that all three messages appear in one record and in their
    // order in the packet. The list of correlation ids is empty because nothing subscribed to the
    // topic.
    const std::size_t  m3    = first.find("Message #3 : ");
    EXPECT_NE(std::string::npos, m1) << first;
    EXPECT_LT(m1, m2);
    EXPECT_LT(m2, m3);
    EXPECT_EQ(std::string::npos, first.find("Message #4"));
    EXPECT_NE(std::string::npos,
              first.find(", CorrelationIDs: [  ], First 256-byte hex dump "
                         "of the payload: [\n"))
        << first;
    EXPECT_EQ(std::string::npos, dumps[1].find("Message #2"));
}

TEST_F(BrokerSessionTest, PublishedDumpsForAWhileOrUntilSwitchedOff)
{
    make();
    connect();
    const kuwb::Blob packet =
        sqei_test::blobOf(&d_factory, publishPacket({"abc"}));
    // Counts every published-message dump since the start of the test, so an unchanged number
    // means that the last publish was not dumped.
    const auto dumped = [this] {
        int n = 0;
        for (const std::string &r : records(kivl_Severity::e_INFO)) {
            n += 0 == r.find("Dumping a published message event.\n");
        }
        return n;
    };
    EXPECT_EQ(0, d_session->publish(packet));
    EXPECT_EQ(0, dumped());

    feed(debugCommand(msg::DumpMessageType::e_PUBLISHED_MESSAGES,
                      msg::DumpActionType::e_TIME_IN_SECONDS, 5));
    EXPECT_EQ(0, d_session->publish(packet));
    EXPECT_EQ(0, d_session->publish(packet));
    EXPECT_EQ(2, dumped());
    EXPECT_EQ(msg::DumpActionType::e_TIME_IN_SECONDS,
              d_session->publishedDumpMode());

    // A time already over turns the mode off at the next packet.
    feed(debugCommand(msg::DumpMessageType::e_PUBLISHED_MESSAGES,
                      msg::DumpActionType::e_TIME_IN_SECONDS, 0));
    EXPECT_EQ(0, d_session->publish(packet));
    EXPECT_EQ(2, dumped());
    // The expiry is noticed while a packet is handled, not by a timer. The mode is therefore read
    // after a publish, which was itself no longer dumped.
    EXPECT_EQ(msg::DumpActionType::e_OFF, d_session->publishedDumpMode());

    feed(debugCommand(msg::DumpMessageType::e_PUBLISHED_MESSAGES,
                      msg::DumpActionType::e_ON, 0));
    EXPECT_EQ(0, d_session->publish(packet));
    EXPECT_EQ(3, dumped());
    feed(debugCommand(msg::DumpMessageType::e_PUBLISHED_MESSAGES,
                      msg::DumpActionType::e_OFF, 0));
    EXPECT_EQ(0, d_session->publish(packet));
    EXPECT_EQ(3, dumped());

    // A new run starts with both dumps off.
    feed(debugCommand(msg::DumpMessageType::e_SUBSCRIBED_MESSAGES,
                      msg::DumpActionType::e_ON, 0));
    // The modes belong to one run of the session. Stopping with a silent broker takes the 50 ms
    // stop time-out, after which the same object can be started again.
    d_session->stop();
    ASSERT_EQ(0, d_session->start());
    EXPECT_EQ(msg::DumpActionType::e_OFF, d_session->receivedDumpMode());
}

// A command that cannot be decoded, or that selects nothing known, is logged as an error and
// leaves both dump modes as they were.
TEST_F(BrokerSessionTest, BadClientCommandsChangeNothing)
{
    make();
    connect();
    std::string bad = debugCommand(msg::DumpMessageType::e_SUBSCRIBED_MESSAGES,
                                   msg::DumpActionType::e_ON, 0);
    // msgTypeToDump 7: the enumeration refuses it.
    const std::size_t at = bad.find(std::string("\x81\x01\x01", 3));
    ASSERT_NE(std::string::npos, at) << "encoding changed";
    // Overwrites one byte of a correctly encoded packet. All lengths stay right, so the decoder
    // fails on the value of the enumeration and not on the structure. The search before it guards
    // against patching some other byte if the encoding should ever differ.
    bad[at + 2] = 7;
    feed(bad);
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "ClientCommand packet decode error [length: "));
    EXPECT_EQ(msg::DumpActionType::e_OFF, d_session->receivedDumpMode());

    // A command of no known selection.
    feed(sqei_test::controlPacket(PacketType::e_CLIENT_COMMAND,
                                  msg::ClientCommand()));
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "Received an unknown ClientCommand: "));
    EXPECT_EQ(msg::DumpActionType::e_OFF, d_session->publishedDumpMode());
}

// ------------------------------------------------------- voting groups

sqep_brokermsg::ServiceIdentity groupService(const char *name = "quotes",
                                             int major = 1, int minor = 0)
{
    // The numeric id is not set. Voting groups refer to a service by name and version, so the
    // tests need not know which id the broker assigned.
    sqep_brokermsg::ServiceIdentity service;
    service.name()  = name;
    service.major() = major;
    service.minor() = minor;
    return service;
}

// The arguments are checked before anything is sent: first the group name, then the priority, and
// at last the service. Each failure returns -3 with its own record, and the channel stays
// untouched.
TEST_F(BrokerSessionTest, JoinGroupRefusesBadArguments)
{
    make();
    connect();
    const auto service = groupService();
    EXPECT_EQ(-3, d_session->joinGroup("", service, 1));
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "Voting group name cannot be empty"));
    EXPECT_EQ(-3, d_session->joinGroup("a@b", service, 1));
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "Voting group name cannot contain the '@' character "
                       "[groupName: a@b]"));
    // Priorities run from 0 to 100 inclusive, so 101 and -1 lie just outside. The next call uses
    // 100, passes this check and fails on the service instead.
    EXPECT_EQ(-3, d_session->joinGroup("g", service, 101));
    EXPECT_EQ(-3, d_session->joinGroup("g", service, -1));
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "Invalid priority: must be >= 0 and <= 100 [group: g, "
                       "service: quotes:1, priority: 101]"));
    EXPECT_EQ(-3, d_session->joinGroup("g", service, 100));  // not open
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "Unable to join group 'g' [reason: service "
                       "'quotes:1.0' not found]"));
    EXPECT_TRUE(d_channel.written().empty());
    // The key joins the group, the service name and the major version. The minor version is left
    // out, so 1.0 and 1.1 of a service share their groups.
    EXPECT_EQ(BrokerSession::groupKey("g", service), "g:quotes.1");
}

// For an unknown group each query has its own code: -101 for the status, -1 for the priority and
// -100 for the peers. The output argument keeps its old value on failure. Leaving such a group
// gives a warning but counts as success, since the caller already has the state it wants.
TEST_F(BrokerSessionTest, GroupQueriesOfAGroupNotJoined)
{
    make();
    connect();
    const auto service = groupService();
    EXPECT_EQ(-101, d_session->groupStatus("g", service));
    EXPECT_EQ(-1, d_session->groupPriority("g", service));
    int count = 7;
    EXPECT_EQ(-100, d_session->knownPeers(&count, "g", service,
                                          kyrs::TimeInterval()));
    EXPECT_EQ(7, count);
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "Unable to query knownPeers for group g [reason: "
                       "group has not been joined]"));
    EXPECT_EQ(0, d_session->leaveGroup("g", service));
    EXPECT_TRUE(logged(kivl_Severity::e_WARN,
                       "Attempting to leave non existing group [group: g, "
                       "service: quotes: 1]"));
    // Options may be stored for a group before it is joined; the join then sends them along.
    EXPECT_EQ(0, d_session->setElectorOptions("g", service,
                                              BrokerSession::ElectorOptions()));
    EXPECT_TRUE(d_channel.written().empty());
}

// Runs through the alternatives that an election response can hold, with groups and requests
// unknown to the session. Active and inactive still post their events, so the consumer learns of
// them even without a matching group; the other alternatives are only logged.
TEST_F(BrokerSessionTest, ElectResponsesOfEveryAlternative)
{
    make();
    connect();
    EXPECT_EQ(EventType::SQEI_CONNECTED, nextType());
    msg::ElectResponse active;
    active.makeActive().groupName()   = "g";
    active.active().serviceName()     = "quotes";
    active.active().serviceMajor()    = 1;
    feed(sqei_test::controlPacket(PacketType::e_ELECT_RSP, active));
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "Received ElectResponse (active) for a non existent "
                       "group 'g:quotes.1' !"));
    std::shared_ptr<sqei::Event> event =
        d_session->nextEvent(kyrs::TimeInterval(0, 1000000));
    EXPECT_EQ(EventType::SQEI_ELECTACTIVE, event->type());
    EXPECT_EQ("g", event->groupName());

    msg::ElectResponse inactive;
    // The service is left out here. Its name is then empty and its major version prints as 1,
    // which gives the key 'h:.1'.
    inactive.makeInactive().groupName() = "h";
    feed(sqei_test::controlPacket(PacketType::e_ELECT_RSP, inactive));
    EXPECT_TRUE(logged(kivl_Severity::e_INFO,
                       "Received ElectResponse (inactive) for a non existent "
                       "group 'h:.1' !"));
    event = d_session->nextEvent(kyrs::TimeInterval(0, 1000000));
    EXPECT_EQ(EventType::SQEI_ELECTINACTIVE, event->type());
    EXPECT_EQ("h", event->groupName());

    msg::ElectResponse error;
    error.makeError().errorMessage() = "no";
    feed(sqei_test::controlPacket(PacketType::e_ELECT_RSP, error));
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "Processing ElectResponse (error): "));

    // Answers without a request: logged, nothing posted.
    msg::ElectResponse available;
    available.makeAvailable().requestId() = 77;
    feed(sqei_test::controlPacket(PacketType::e_ELECT_RSP, available));
    EXPECT_TRUE(logged(kivl_Severity::e_INFO,
                       "Processing ElectResponse - Available [requestId: 77] -"));
    msg::ElectResponse peers;
    peers.makeKnownPeers().requestId() = 78;
    feed(sqei_test::controlPacket(PacketType::e_ELECT_RSP, peers));
    EXPECT_TRUE(logged(kivl_Severity::e_DEBUG,
                       "Processing ElectResponse - KnownPeers [requestId: 78] -"));
    EXPECT_TRUE(logged(kivl_Severity::e_DEBUG,
                       "Received a response for a non existent request "
                       "[requestId: 78]"));
    // The error and the two answers with unknown request ids came after the last event was taken,
    // so the empty queue shows that none of them posted anything.
    EXPECT_EQ(EventType::SQEI_TIMEOUT, nextType());

    feed(std::string("\0\0\0\x0c\0\x17\0\0\xff\xff\xff\xff", 12));
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "ElectResponse packet decode error [length: 12]\n"));
}

// Voting groups of service "quotes" 1.0 (id 7), opened with `flags`.
class GroupTest : public BrokerSessionTest {
  protected:
    // Opens the service with the given intents and answers as the broker would. Of the flags used
    // in these tests, 1 asks to publish, 2 to subscribe and 4 to vote. A channel must be up,
    // because the answer takes its request id from the packet just written.
    void openQuotes(int flags)
    {
        ASSERT_EQ(0, d_session->openServiceAsync(
                         sqeat::CorrelationId(std::int64_t(flags)),
                         "//kvo/mbus/quotes", flags));
        msg::ServiceOpenResponse opened;
        opened.requestId()       = lastRequestId();
        opened.service().name()  = "quotes";
        opened.service().id()    = 7;
        opened.service().major() = 1;
        opened.service().minor() = 0;
        feed(sqei_test::controlPacket(PacketType::e_SERVICEOPEN_RSP, opened));
    }

    // The id of the last request written.
    int lastRequestId()
    {
        // At least one packet must have been written, and the last one has to be a service-open or
        // an election request. The packet header tells the two apart.
        const std::string last = d_channel.written().back();
        sqep::PacketHeader header;
        last.copy(header.data(), 8);
        if (PacketType::e_SERVICEOPEN_REQ == header.type()) {
            return writtenBody<msg::ServiceOpenRequest>(last).requestId();
        }
        const msg::ElectRequest r = writtenBody<msg::ElectRequest>(last);
        // An election request carries its id inside the selected alternative, so that one has to
        // be found first. Known-peers is taken when it is neither of the other two.
        return r.isAvailableValue()     ? r.available().requestId()
               : r.isUnavailableValue() ? r.unavailable().requestId()
                                        : r.knownPeers().requestId();
    }

    // Picks the election requests out of everything written, in order of sending. Service-open
    // requests are skipped, so the size of the result is the number of joins, leaves and peer
    // queries so far.
    std::vector<msg::ElectRequest> electRequests()
    {
        std::vector<msg::ElectRequest> result;
        for (const std::string &p : d_channel.written()) {
            sqep::PacketHeader header;
            p.copy(header.data(), 8);
            if (PacketType::e_ELECT_REQ == header.type()) {
                result.push_back(writtenBody<msg::ElectRequest>(p));
            }
        }
        return result;
    }

    // Answers the last ElectAvailable or ElectUnAvailable with `code`.
    void answerAvailability(int code, const std::string &text = "")
    {
        msg::ElectResponse response;
        // The broker answers joining and leaving with the same alternative; the session tells the
        // two apart by the request to which the id belongs. A non-zero `code` is a refusal.
        msg::ElectAvailableResponse &a = response.makeAvailable();
        a.requestId()                  = lastRequestId();
        a.groupName()                  = "g";
        a.status().errorCode()         = code;
        a.status().errorMessage()      = text;
        feed(sqei_test::controlPacket(PacketType::e_ELECT_RSP, response));
    }

    // The next event of `type` (others skipped), or null.
    std::shared_ptr<sqei::Event> next(int type)
    {
        // Stops at the first time-out event, which means that the queue is empty, or after 16
        // events. The skipped events are gone afterwards, so a test cannot come back for them.
        for (int i = 0; i < 16; ++i) {
            std::shared_ptr<sqei::Event> e =
                d_session->nextEvent(kyrs::TimeInterval(0, 1000000));
            if (e->type() == type) {
                return e;
            }
            if (EventType::SQEI_TIMEOUT == e->type()) {
                break;
            }
        }
        return nullptr;
    }

    const msg::ServiceIdentity d_quotes = groupService();
};

// Follows a group through its life: options are stored, the join sends them with the priority, the
// answer is announced as SQEI_VOTINGSTATUS, and later responses switch the group between joined
// (status 100) and active (status 101).
TEST_F(GroupTest, JoinSendsAvailabilityAndTheAnswerIsAnnounced)
{
    make();
    connect();
    openQuotes(4);
    BrokerSession::ElectorOptions options;
    options.maxFailoverTimems = 1;
    options.publishPeriodms   = 2;
    options.initialDelayms    = 3;
    // Has to come before the join. Once the group is joined the same call returns -3, because the
    // values have already been sent to the broker.
    EXPECT_EQ(0, d_session->setElectorOptions("g", d_quotes, options));
    EXPECT_EQ(0, d_session->joinGroup("g", d_quotes, 100));
    std::vector<msg::ElectRequest> sent = electRequests();
    ASSERT_EQ(1u, sent.size());
    ASSERT_TRUE(sent[0].isAvailableValue());
    const msg::ElectAvailableRequest &a = sent[0].available();
    EXPECT_EQ("g", a.groupName());
    EXPECT_EQ(100, a.priority());
    EXPECT_EQ("quotes", a.serviceName());
    EXPECT_EQ(1, a.serviceMajor());
    EXPECT_EQ(1, a.maxFailoverTimems());
    EXPECT_EQ(2, a.publishPeriodms());
    EXPECT_EQ(3, a.initialDelayms());
    EXPECT_TRUE(logged(kivl_Severity::e_INFO, "Requesting ElectAvailable ("));

    answerAvailability(0);
    std::shared_ptr<sqei::Event> status = next(EventType::SQEI_VOTINGSTATUS);
    ASSERT_TRUE(status);
    EXPECT_EQ(0, status->statusCode());
    EXPECT_EQ("g", status->groupName());
    EXPECT_TRUE(logged(kivl_Severity::e_INFO,
                       "Completed Group Availability [requestId: "));
    EXPECT_EQ(100, d_session->groupStatus("g", d_quotes));
    EXPECT_EQ(100, d_session->groupPriority("g", d_quotes));

    // Options cannot change once joined; the same priority again is a
    // no-op, another one is sent again.
    EXPECT_EQ(-3, d_session->setElectorOptions("g", d_quotes, options));
    EXPECT_EQ(0, d_session->joinGroup("g", d_quotes, 100));
    EXPECT_TRUE(logged(kivl_Severity::e_INFO,
                       "Attempt to join same voting group with same priority "
                       "(ignored) [group: g, service: quotes:1, priority: "
                       "100]"));
    EXPECT_EQ(1u, electRequests().size());
    // A different priority is sent as a second availability request, and the new value can be read
    // at once, before the broker has answered.
    EXPECT_EQ(0, d_session->joinGroup("g", d_quotes, 5));
    sent = electRequests();
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ(5, sent[1].available().priority());
    EXPECT_EQ(5, d_session->groupPriority("g", d_quotes));

    // Activity.
    msg::ElectResponse active;
    active.makeActive().groupName() = "g";
    active.active().serviceName()   = "quotes";
    // The major version was not set in this response. Its default matches the joined group, so the
    // status changes from 100 to 101.
    feed(sqei_test::controlPacket(PacketType::e_ELECT_RSP, active));
    EXPECT_EQ(101, d_session->groupStatus("g", d_quotes));
    EXPECT_TRUE(next(EventType::SQEI_ELECTACTIVE));
    msg::ElectResponse inactive;
    inactive.makeInactive().groupName() = "g";
    inactive.inactive().serviceName()   = "quotes";
    feed(sqei_test::controlPacket(PacketType::e_ELECT_RSP, inactive));
    EXPECT_EQ(100, d_session->groupStatus("g", d_quotes));
}

// A failed join must leave no trace, whether the broker refuses it or never answers. In both cases
// the status is -101 again, and joining anew sends a new request.
TEST_F(GroupTest, RefusedOrUnansweredAvailabilityForgetsTheGroup)
{
    make();
    connect();
    openQuotes(4);
    ASSERT_EQ(0, d_session->joinGroup("g", d_quotes, 1));
    answerAvailability(-9, "refused");
    std::shared_ptr<sqei::Event> status = next(EventType::SQEI_VOTINGSTATUS);
    ASSERT_TRUE(status);
    // The broker's own code is passed on in the event, here -9. A time-out has no such code and is
    // reported as -1 further down.
    EXPECT_EQ(-9, status->statusCode());
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "Failed joining group [group: g, service: quotes:1, "
                       "priority: 1, rc: -9, reason: refused]"));
    EXPECT_EQ(-101, d_session->groupStatus("g", d_quotes));

    ASSERT_EQ(0, d_session->joinGroup("g", d_quotes, 1));
    // Expires the request by hand, since the configured time-out is 30 seconds.
    d_session->requestTimedOut(lastRequestId());
    status = next(EventType::SQEI_VOTINGSTATUS);
    ASSERT_TRUE(status);
    EXPECT_EQ(-1, status->statusCode());
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "Failed joining group [group: g, service: quotes:1, "
                       "priority: 1, reason: TIMEOUT]"));
    EXPECT_EQ(-101, d_session->groupStatus("g", d_quotes));
}

// The service is open, but with flag 1 and not 4. The join is refused locally with -101, and no
// election request is written.
TEST_F(GroupTest, OnlyAServiceOpenedToVoteJoins)
{
    make();
    connect();
    openQuotes(1);
    EXPECT_EQ(-101, d_session->joinGroup("g", d_quotes, 1));
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "Unable to join group 'g' [reason: service "
                       "'quotes:1.0' was not opened with vote intent]"));
    EXPECT_TRUE(electRequests().empty());
}

// The group is forgotten as soon as the request is sent, not when the answer arrives: the status
// is already -101 before the broker has replied.
TEST_F(GroupTest, LeaveSendsUnavailabilityAndForgetsAtOnce)
{
    make();
    connect();
    openQuotes(4);
    ASSERT_EQ(0, d_session->joinGroup("g", d_quotes, 1));
    answerAvailability(0);
    EXPECT_EQ(0, d_session->leaveGroup("g", d_quotes));
    EXPECT_EQ(-101, d_session->groupStatus("g", d_quotes));
    std::vector<msg::ElectRequest> sent = electRequests();
    ASSERT_EQ(2u, sent.size());
    ASSERT_TRUE(sent[1].isUnavailableValue());
    EXPECT_EQ(msg::Urgency::e_IMMEDIATE, sent[1].unavailable().urgency());
    EXPECT_EQ("g", sent[1].unavailable().groupName());
    answerAvailability(0);
    EXPECT_TRUE(logged(kivl_Severity::e_INFO,
                       "Completed Group UnAvailability [requestId: "));
    // The first status event belongs to the join and is still in the queue; the second is the one
    // for leaving.
    ASSERT_TRUE(next(EventType::SQEI_VOTINGSTATUS));
    std::shared_ptr<sqei::Event> left = next(EventType::SQEI_VOTINGSTATUS);
    ASSERT_TRUE(left);
    EXPECT_EQ(0, left->statusCode());

    // Its options outlive it: they may change now.
    EXPECT_EQ(0, d_session->setElectorOptions("g", d_quotes,
                                              BrokerSession::ElectorOptions()));
}

// A lost channel does not end membership. Groups fall back to inactive, since nobody can vouch for
// their activity, and are joined again once the next connection has reopened their service.
TEST_F(GroupTest, ChannelLossMakesGroupsInactiveAndReconnectionRejoins)
{
    make();
    connect();
    openQuotes(4);
    ASSERT_EQ(0, d_session->joinGroup("g", d_quotes, 1));
    answerAvailability(0);
    msg::ElectResponse active;
    active.makeActive().groupName() = "g";
    active.active().serviceName()   = "quotes";
    feed(sqei_test::controlPacket(PacketType::e_ELECT_RSP, active));
    // Empties the queue, so that the events read below are those caused by the loss.
    while (d_session->nextEvent(kyrs::TimeInterval(0, 1000000))->type() !=
           EventType::SQEI_TIMEOUT) {
    }

    d_session->channelDown();
    EXPECT_EQ(EventType::SQEI_CONNECTION_LOST, nextType());
    std::shared_ptr<sqei::Event> inactive =
        d_session->nextEvent(kyrs::TimeInterval(0, 1000000));
    // Posted for "g" because it was active when the channel went. The status goes from 101 to 100,
    // still joined, and not to -101.
    EXPECT_EQ(EventType::SQEI_ELECTINACTIVE, inactive->type());
    EXPECT_EQ("g", inactive->groupName());
    EXPECT_EQ(100, d_session->groupStatus("g", d_quotes));

    // A group joined while down is joined after the next connection.
    const msg::ServiceIdentity other = groupService("quotes", 1, 0);
    EXPECT_EQ(0, d_session->joinGroup("h", other, 2));
    EXPECT_TRUE(logged(kivl_Severity::e_DEBUG,
                       "Channel is not up. Group will be joined once "
                       "connection is up."));
    const std::size_t before = electRequests().size();
    // The order matters: a group needs its service, so connecting writes a service-open request
    // and no election request. The joins follow when that request is answered, one for "g" and one
    // for "h", hence `before + 2`.
    connect();  // reopens the service first
    EXPECT_EQ(before, electRequests().size());
    msg::ServiceOpenResponse reopened;
    reopened.requestId()       = lastRequestId();
    reopened.service().name()  = "quotes";
    reopened.service().id()    = 7;
    reopened.service().major() = 1;
    reopened.service().minor() = 0;
    feed(sqei_test::controlPacket(PacketType::e_SERVICEOPEN_RSP, reopened));
    EXPECT_TRUE(logged(kivl_Severity::e_INFO, "Rejoining Group 'g:quotes.1'"));
    EXPECT_TRUE(logged(kivl_Severity::e_INFO, "Rejoining Group 'h:quotes.1'"));
    EXPECT_EQ(before + 2, electRequests().size());
    EXPECT_TRUE(next(EventType::SQEI_RECONNECTED));
}

// `knownPeers` blocks until its answer arrives, so the broker's part is played by a second thread.
// The calls below go through its results in turn: answered (0), refused (-1), timed out (-2), cut
// off (-5) and not connected (-4).
TEST_F(GroupTest, KnownPeersAnswersAndFailures)
{
    d_config.requestTimeout = kyrs::TimeInterval(0, 20000000);
    make();
    connect();
    openQuotes(4);
    ASSERT_EQ(0, d_session->joinGroup("g", d_quotes, 1));

    // Answered from another thread while the caller waits, once the
    // `n`-th election request (the query) was written.
    const auto answerPeers = [this](int code, int count, std::size_t n) {
        return std::thread([this, code, count, n] {
            for (int i = 0; i < 10000; ++i) {
                std::vector<msg::ElectRequest> sent = electRequests();
                if (sent.size() >= n && sent.back().isKnownPeersValue()) {
                    msg::ElectResponse response;
                    msg::ElectKnownPeersResponse &p = response.makeKnownPeers();
                    p.requestId()            = sent.back().knownPeers().requestId();
                    p.count()                = count;
                    p.status().errorCode()   = code;
                    p.status().errorMessage() = "busy";
                    feed(sqei_test::controlPacket(PacketType::e_ELECT_RSP,
                                                  response));
                    return;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    };
    // Starts with a value that no answer contains, so the 3 checked later must come from the
    // response.
    int         count    = -7;
    std::thread answerer = answerPeers(0, 3, 2);
    EXPECT_EQ(0, d_session->knownPeers(&count, "g", d_quotes,
                                       kyrs::TimeInterval(10, 0)));
    answerer.join();
    EXPECT_EQ(3, count);
    const msg::ElectKnownPeersRequest q = electRequests().back().knownPeers();
    EXPECT_EQ("g", q.groupName());
    EXPECT_EQ("quotes", q.serviceName());

    answerer = answerPeers(5, 9, 3);
    EXPECT_EQ(-1, d_session->knownPeers(&count, "g", d_quotes,
                                        kyrs::TimeInterval(10, 0)));
    answerer.join();
    // The refused answer carried a count of 9, yet the output keeps the 3 from the earlier
    // success: it is written on success alone.
    EXPECT_EQ(3, count);
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "Error while querying knownPeers for group g [status: "
                       "INTERNAL_ERROR, reason: busy]"));

    // A zero time-out is the session's request time-out (20 ms here).
    EXPECT_EQ(-2, d_session->knownPeers(&count, "g", d_quotes,
                                        kyrs::TimeInterval()));
    EXPECT_TRUE(logged(kivl_Severity::e_WARN, "KnownPeers request timedout"));
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "Error while querying knownPeers for group g [status: "
                       "TIMEOUT, reason: TIMEOUT]"));

    std::thread dropper([this] {
        for (int i = 0; i < 10000; ++i) {
            std::vector<msg::ElectRequest> sent = electRequests();
            // The election requests so far are the join and three queries, the last of which timed
            // out. The fifth is the query that is now waiting, so the channel drops while it is in
            // progress.
            if (sent.size() >= 5) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        d_session->channelDown();
    });
    EXPECT_EQ(-5, d_session->knownPeers(&count, "g", d_quotes,
                                        kyrs::TimeInterval(10, 0)));
    dropper.join();
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "Error while querying knownPeers for group g [status: "
                       "DISCONNECTED, reason: DISCONNECTED]"));
    // With the channel gone the call fails at once with -4. This differs from the -5 above, where
    // the query had already been sent.
    EXPECT_EQ(-4, d_session->knownPeers(&count, "g", d_quotes,
                                        kyrs::TimeInterval(10, 0)));
    EXPECT_TRUE(logged(kivl_Severity::e_WARN,
                       "KnownPeers: Connection lost when about to query "
                       "known peers."));
}

// A correlation id is the consumer's name for a subscription; the broker knows it by its
// subscription id. Changing the name is therefore a local matter, and the number of written
// packets stays the same.
TEST_F(GroupTest, RecorrelateAndTheIdsStillSubscribed)
{
    make();
    connect();
    openQuotes(2);
    sqep::TopicBuffer topic;
    topic.reset(7);
    const sqeat::CorrelationId  ids[] = {sqeat::CorrelationId(std::int64_t(11)),
                                         sqeat::CorrelationId(std::int64_t(12))};
    const sqeat::CorrelationId *idList[]    = {&ids[0], &ids[1]};
    const sqep::TopicBuffer    *topicList[] = {&topic, &topic};
    ASSERT_EQ(0, d_session->subscribe(idList, topicList, 2));

    const sqeat::CorrelationId fresh(std::int64_t(13));
    // `fresh` names no subscription yet, so there is nothing to rename (-100). In the next check
    // the old id exists but the new one is taken (-101).
    EXPECT_EQ(-100, d_session->recorrelate(fresh, ids[0]));
    EXPECT_TRUE(logged(kivl_Severity::e_WARN,
                       "Unable to recorrelate from 'Handle: 13' to 'Handle: "
                       "11' [oldCorrelation not found]"));
    EXPECT_EQ(-101, d_session->recorrelate(ids[0], ids[1]));
    EXPECT_TRUE(logged(kivl_Severity::e_WARN,
                       "Unable to recorrelate from 'Handle: 11' to 'Handle: "
                       "12' [newCorrelation already in use]"));
    const std::size_t written = d_channel.written().size();
    EXPECT_EQ(0, d_session->recorrelate(ids[0], fresh));
    EXPECT_EQ(written, d_channel.written().size());  // nothing sent

    // Received data of the topic now names the new id.
    std::vector<sqeat::CorrelationId> matched;
    d_session->correlationIds(&matched, topic);
    // Sorted because the test does not count on the order in which matching subscriptions are
    // found.
    std::sort(matched.begin(), matched.end(),
              [](const sqeat::CorrelationId &a, const sqeat::CorrelationId &b) {
                  return a.asInt64() < b.asInt64();
              });
    EXPECT_EQ((std::vector<sqeat::CorrelationId>{ids[1], fresh}), matched);
    sqep::TopicBuffer found;
    EXPECT_TRUE(d_session->topic(&found, fresh));
    EXPECT_FALSE(d_session->topic(&found, ids[0]));

    std::vector<sqeat::CorrelationId> active;
    d_session->activeCorrelationIds(&active);
    EXPECT_EQ(2u, active.size());
    const sqeat::CorrelationId *one[] = {&ids[1]};
    // The broker has not confirmed this yet, but the id already stops counting as active, so just
    // the renamed one is left.
    ASSERT_EQ(0, d_session->unsubscribe(one, 1));  // now being unsubscribed
    active.clear();
    d_session->activeCorrelationIds(&active);
    EXPECT_EQ((std::vector<sqeat::CorrelationId>{fresh}), active);
}

// Without a channel there is no broker to say goodbye to, so the stop does not wait and logs no
// warning. The second call finds the session stopped and posts nothing.
TEST_F(BrokerSessionTest, StopWithoutChannel)
{
    make();
    d_session->stop();
    EXPECT_EQ(EventType::SQEI_SESSION_SHUTDOWN, nextType());
    EXPECT_TRUE(records(kivl_Severity::e_WARN).empty());
    d_session->stop();  // does nothing
    EXPECT_FALSE(d_session->isStarted());
}

// With a handler, events are delivered on a thread of the session. `stop` waits for that thread,
// so afterwards no call can reach the handler, which refers to the local variables of this test.
TEST_F(BrokerSessionTest, StopWithTheEventHandlerThread)
{
    std::mutex       lock;
    std::vector<int> delivered;
    make([&](const std::shared_ptr<sqei::Event> &event) {
        std::lock_guard<std::mutex> guard(lock);
        delivered.push_back(event->type());
    });
    connect();
    d_session->stop();  // the broker never answers: bounded, joined
    EXPECT_TRUE(logged(kivl_Severity::e_WARN,
                       "Timeout while waiting for disconnect Response"));
    std::lock_guard<std::mutex> guard(lock);
    // Even though the broker never answered, the shutdown event is delivered, and it is the last
    // one.
    EXPECT_EQ((std::vector<int>{EventType::SQEI_CONNECTED,
                                EventType::SQEI_SESSION_SHUTDOWN}),
              delivered);
    EXPECT_EQ((std::vector<int>{PacketType::e_DISCONNECT_REQ}),
              d_channel.writtenTypes());
}

// `disconnect` sends its request and returns, unlike `stop`, which waits. The run ends when the
// broker's answer arrives: the shutdown event is posted and the channel closed. Persistence is on
// so that the subscriptions still open at that point are reported.
TEST_F(BrokerSessionTest, DisconnectResponseEndsTheRun)
{
    d_config.usePersistence     = true;
    d_config.maxUnackedMessages = 10;
    std::mutex              lock;
    std::condition_variable condition;
    std::vector<int>        delivered;
    make([&](const std::shared_ptr<sqei::Event> &event) {
        std::lock_guard<std::mutex> guard(lock);
        delivered.push_back(event->type());
        condition.notify_all();
    });
    connect();
    {
        // Shutdown overtakes whatever is still queued: let CONNECTED out.
        std::unique_lock<std::mutex> guard(lock);
        condition.wait_for(guard, std::chrono::seconds(10),
                           [&] { return delivered.size() >= 1; });
    }
    // Three subscriptions of an open service, never answered.
    ASSERT_EQ(0, d_session->openServiceAsync(
                     sqeat::CorrelationId(std::int64_t(1)), "//kvo/mbus/svc",
                     2));
    msg::ServiceOpenResponse opened;
    opened.requestId()        = 1;
    opened.service().name()   = "svc";
    opened.service().id()     = 5;
    opened.service().major()  = 1;
    feed(sqei_test::controlPacket(PacketType::e_SERVICEOPEN_RSP, opened));
    sqep::TopicBuffer topic;
    topic.reset(5);
    const sqeat::CorrelationId  ids[] = {sqeat::CorrelationId(std::int64_t(1)),
                                         sqeat::CorrelationId(std::int64_t(2)),
                                         sqeat::CorrelationId(std::int64_t(3))};
    const sqeat::CorrelationId *idList[]    = {&ids[0], &ids[1], &ids[2]};
    const sqep::TopicBuffer    *topicList[] = {&topic, &topic, &topic};
    ASSERT_EQ(0, d_session->subscribe(idList, topicList, 3));
    {
        // Waits for the result of the open to be delivered before disconnecting, for the same
        // reason as with CONNECTED above.
        std::unique_lock<std::mutex> guard(lock);
        condition.wait_for(guard, std::chrono::seconds(10),
                           [&] { return delivered.size() >= 2; });
    }
    d_session->disconnect();
    EXPECT_EQ((std::vector<int>{PacketType::e_SERVICEOPEN_REQ,
                                PacketType::e_URLSUBSCRIBE_REQ,
                                PacketType::e_DISCONNECT_REQ}),
              d_channel.writtenTypes());
    // A packet of 8 bytes, which is a header without a body. The record checked below names it as
    // DISCONNECT_RSP.
    feed(std::string("\0\0\0\x08\0\x0d\0\0", 8));
    {
        std::unique_lock<std::mutex> guard(lock);
        condition.wait_for(guard, std::chrono::seconds(10),
                           [&] { return delivered.size() >= 3; });
        EXPECT_EQ((std::vector<int>{EventType::SQEI_CONNECTED,
                                    EventType::SQEI_SERVICEOPEN_RESULT,
                                    EventType::SQEI_SESSION_SHUTDOWN}),
                  delivered);
    }
    EXPECT_EQ(1, d_channel.d_numClosed.load());
    EXPECT_TRUE(logged(kivl_Severity::e_INFO, "Received a DISCONNECT_RSP packet"));
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "This session is using persistence, but there are "
                       "still active subscriptions (3) during its clean "
                       "shutdown. Please make sure to call "
                       "session::unsubscribeAll() before stopping the "
                       "session !"));
    d_session->channelDown();
    // Done here and not left to the fixture, because the handler refers to `lock`, `condition` and
    // `delivered`. These locals are gone by the time the fixture is torn down.
    d_session.reset();  // joins the thread that `disconnect` left running
}


// ------------------------------------------------ services and subscriptions

class BrokerSessionServicesTest : public BrokerSessionTest {
  protected:
    typedef sqeat::CorrelationId Id;

    // The body of the `index`th packet written (negative: from the end).
    template <class MESSAGE>
    MESSAGE written(int index)
    {
        // A negative index counts from the end: with five packets, -1 gives 5 - 1 = 4, the last
        // one. An index outside the recorded packets makes `at` throw, which fails the test
        // instead of reading past the end.
        const std::vector<std::string> all = d_channel.written();
        const std::string &bytes =
            all.at(index < 0 ? all.size() + index : std::size_t(index));
        MESSAGE    message;
        kuwb::Blob blob = sqei_test::blobOf(&d_factory, bytes.substr(8));
        kuwb::InBlobStreamBuf           buffer(&blob);
        const kofber::BerDecoderOptions options =
            sqep::BodyCodec::decoderOptions();
        kofber::BerDecoder decoder(&options);
        EXPECT_EQ(0, decoder.decode(&buffer, &message));
        return message;
    }

    // Counts the packets of one type over the life of the channel. Tests take the number before a
    // step and compare it afterwards.
    int numWritten(int type)
    {
        int n = 0;
        for (int t : d_channel.writtenTypes()) {
            n += t == type;
        }
        return n;
    }

    // Repeats the identity from the request and adds the id that a broker would assign. The result
    // is left at its default, which means success, and the rates default to -1, which means no
    // limit. One string tag, "symbol" with id 1, is included so that topics with tags can be
    // built.
    static msg::ServiceOpenResponse openResponse(
        const msg::ServiceOpenRequest &request, int id,
        std::int64_t messageRate = -1, std::int64_t dataRate = -1)
    {
        msg::ServiceOpenResponse response;
        response.requestId()       = request.requestId();
        response.service()         = request.service();
        response.service().id()    = id;
        response.metadata().rates().maxMessageRate() = messageRate;
        response.metadata().rates().maxDataRate()    = dataRate;
        msg::TagDescription &tag =
            response.metadata().tagsDescription().tags().emplace_back();
        tag.name() = "symbol";
        tag.id()   = 1;
        tag.type() = msg::TagType::e_STRING;
        return response;
    }

    // Answers the last ServiceOpen request written with service id `id`.
    void answerLastOpen(int id, std::int64_t messageRate = -1,
                        std::int64_t dataRate = -1)
    {
        // Works on the last packet written, so it must be called right after the open, before
        // anything else is sent.
        feed(sqei_test::controlPacket(
            PacketType::e_SERVICEOPEN_RSP,
            openResponse(written<msg::ServiceOpenRequest>(-1), id,
                         messageRate, dataRate)));
    }

    std::shared_ptr<sqei::Event> next()
    {
        return d_session->nextEvent(kyrs::TimeInterval(0, 1000000));
    }

    // Connects and opens "//kvo/mbus/<name>" as service `id` with `flags`;
    // the events of both are taken.
    void openOnline(const std::string &name, int id, int flags)
    {
        // Connects just for the first service; further calls reuse the channel. The events of
        // connecting and opening are consumed here, so a test starts with an empty queue. The
        // correlation id is 1000 plus the service id, which keeps it clear of the small ids that
        // tests use for subscriptions.
        if (!d_session->hasChannel()) {
            connect();
            EXPECT_EQ(EventType::SQEI_CONNECTED, nextType());
        }
        ASSERT_EQ(0, d_session->openServiceAsync(Id(std::int64_t(1000 + id)),
                                                 "//kvo/mbus/" + name, flags));
        answerLastOpen(id);
        EXPECT_EQ(EventType::SQEI_SERVICEOPEN_RESULT, nextType());
    }

    // Gives a topic of service `id`, by default without tags. A non-empty `tag` becomes the value
    // of tag 1, which makes topics of the same service distinct.
    static sqep::TopicBuffer topicOf(int id, const std::string &tag = "")
    {
        sqep::TopicBuffer topic;
        topic.reset(std::uint32_t(id));
        if (!tag.empty()) {
            sqep::ProtocolUtil::addTag(topic.data(), tag.data(),
                                       int(tag.size()), 1);
        }
        return topic;
    }

    int subscribe(const std::vector<std::pair<Id, sqep::TopicBuffer>> &list)
    {
        // The session takes two parallel arrays of pointers. They point into `list`, so they are
        // good for the duration of this call, and entry i of one array belongs to entry i of the
        // other.
        std::vector<const Id *>                ids;
        std::vector<const sqep::TopicBuffer *> topics;
        for (const auto &entry : list) {
            ids.push_back(&entry.first);
            topics.push_back(&entry.second);
        }
        return d_session->subscribe(ids.data(), topics.data(),
                                    int(list.size()));
    }

    int unsubscribe(const std::vector<Id> &list)
    {
        std::vector<const Id *> ids;
        for (const Id &id : list) {
            ids.push_back(&id);
        }
        return d_session->unsubscribe(ids.data(), int(list.size()));
    }

    std::vector<int> subscriptionIds()
    {
        std::vector<int> result;
        // The iterator starts before the first subscription, so `next` has to be called before
        // anything is read, and it returns false at the end.
        auto             it = d_session->subscriptions();
        while (it->next()) {
            result.push_back(it->subscription().subscriptionId());
        }
        return result;
    }

    // Compares whole messages, unlike `logged`, which accepts a prefix. That allows exact counts
    // of how often a record was written.
    int count(kivl_Severity::Level severity, const std::string &text)
    {
        int n = 0;
        for (const std::string &r : records(severity)) {
            n += r == text;
        }
        return n;
    }
};

// Codes without a name of their own share one fallback text, so a log line can be built from any
// value. The last two entries check this with -4 and 1.
TEST_F(BrokerSessionServicesTest, ResultNames)
{
    const struct {
        int         value;
        const char *name;
    } names[] = {{0, "SUCCESS"},          {100, "ALREADY_OPEN"},
                 {-1, "INTERNAL_ERROR"},  {-2, "TIMEOUT"},
                 {-3, "INVALID_ARGUMENT"}, {-5, "DISCONNECTED"},
                 {-100, "INVALID_URL"},   {-101, "SERVICE_NOT_OPEN"},
                 {-4, "(* UNKNOWN *)"},   {1, "(* UNKNOWN *)"}};
    for (const auto &n : names) {
        EXPECT_STREQ(n.name, sqei::ServiceResult::toAscii(n.value)) << n.value;
    }
}

// An open requested while offline is stored together with its flags and sent when the channel
// comes up. CONNECTED is held back until the stored services have been answered, so a consumer
// that reacts to it finds them open.
TEST_F(BrokerSessionServicesTest, AsyncOpenWhileOfflineOpensOnConnection)
{
    make();
    EXPECT_EQ(0, d_session->openServiceAsync(Id(std::int64_t(7)),
                                             "//kvo/mbus/quotes", 3));
    EXPECT_TRUE(logged(kivl_Severity::e_INFO,
                       "Opening Service (ASYNC) [serviceURL: "
                       "//kvo/mbus/quotes, flags: 3, sessionConnected: no]"));
    EXPECT_TRUE(logged(kivl_Severity::e_DEBUG,
                       "Channel is not up. Service 'quotes:1.0' will be "
                       "opened once connection is up."));
    EXPECT_TRUE(d_channel.written().empty());
    EXPECT_EQ(3, d_session->serviceFlags("quotes:1.0"));

    connect();
    EXPECT_TRUE(logged(kivl_Severity::e_INFO, "Reopening Service 'quotes:1.0'"));
    const msg::ServiceOpenRequest request =
        written<msg::ServiceOpenRequest>(0);
    EXPECT_EQ("quotes", request.service().name());
    EXPECT_EQ(-1, request.service().id());
    EXPECT_EQ(1, request.service().major());
    EXPECT_EQ(0, request.service().minor());
    // Flags 3 are 1 (publish) plus 2 (subscribe), so these two intents are set and the elector
    // intent is not.
    EXPECT_TRUE(request.publishIntent());
    EXPECT_TRUE(request.subscribeIntent());
    EXPECT_FALSE(request.electorIntent());
    EXPECT_EQ(EventType::SQEI_TIMEOUT, nextType());  // not yet connected

    answerLastOpen(42);
    std::shared_ptr<sqei::Event> result = next();
    EXPECT_EQ(EventType::SQEI_SERVICEOPEN_RESULT, result->type());
    EXPECT_EQ(0, result->statusCode());
    // The correlation id given at the time of the offline call comes back with the result,
    // although the request was sent much later.
    EXPECT_EQ(Id(std::int64_t(7)), result->correlationId());
    EXPECT_EQ(EventType::SQEI_CONNECTED, nextType());
    EXPECT_TRUE(logged(kivl_Severity::e_INFO,
                       "Service 'quotes:1.0' is now fully opened."));

    sqei::Service service;
    ASSERT_EQ(0, d_session->getService(&service, "//kvo/mbus/quotes"));
    EXPECT_EQ(42, service.impl()->topicId());
    EXPECT_EQ(3, service.impl()->openFlags());
    EXPECT_EQ(1, service.impl()->tagId("symbol"));
    sqei::Service byId;
    ASSERT_EQ(0, d_session->getService(&byId, 42, 1, 0));
    EXPECT_EQ(service, byId);
    // Both spellings lead to the same service: a URL without a version means 1.0.
    EXPECT_EQ(0, d_session->getServiceIfOpen(&byId, "//kvo/mbus/quotes:1.0"));
}

// Opening again with intents already granted sends nothing. The asynchronous call says so with
// 100, as no event will follow; the synchronous one returns 0, because its caller just wants the
// service to be open.
TEST_F(BrokerSessionServicesTest, OpeningAnOpenService)
{
    make();
    openOnline("quotes", 42, 1);
    const std::size_t before = d_channel.written().size();
    EXPECT_EQ(100, d_session->openServiceAsync(Id(std::int64_t(2)),
                                               "//kvo/mbus/quotes", 1));
    EXPECT_EQ(0, d_session->openService("//kvo/mbus/quotes:1.0", 1,
                                        kyrs::TimeInterval(1, 0)));
    EXPECT_TRUE(logged(kivl_Severity::e_INFO,
                       "OpenService (skipped): Service '//kvo/mbus/quotes' is "
                       "already open/being opened with compatible flags "
                       "[flags: 1, newFlags: 1]"));
    EXPECT_EQ(before, d_channel.written().size());
    EXPECT_EQ(EventType::SQEI_TIMEOUT, nextType());  // no event

    // A new intent: asked for alone, merged on the answer.
    EXPECT_EQ(0, d_session->openServiceAsync(Id(std::int64_t(3)),
                                             "//kvo/mbus/quotes", 2));
    const msg::ServiceOpenRequest request =
        written<msg::ServiceOpenRequest>(-1);
    EXPECT_FALSE(request.publishIntent());
    EXPECT_TRUE(request.subscribeIntent());
    // Still the old flags: the new intent counts once the broker has granted it. After the answer
    // the two are merged, 1 | 2 = 3.
    EXPECT_EQ(1, d_session->serviceFlags("quotes:1.0"));
    answerLastOpen(43);
    EXPECT_EQ(3, d_session->serviceFlags("quotes:1.0"));
    std::shared_ptr<sqei::Event> result = next();
    EXPECT_EQ(EventType::SQEI_SERVICEOPEN_RESULT, result->type());
    EXPECT_EQ(0, result->statusCode());
    sqei::Service service;
    // The answer carried a different id, 43 in place of 42, and the service can now be looked up
    // under the new one.
    ASSERT_EQ(0, d_session->getService(&service, 43, 1, 0));
    EXPECT_EQ(43, service.impl()->topicId());
    EXPECT_EQ(3, service.impl()->openFlags());
    EXPECT_EQ(EventType::SQEI_TIMEOUT, nextType());  // no connection event
}

// A service that could not be opened is dropped, which is visible from its flags being -1. The
// event tells a refusal (-1, with the broker's text and code) from a missing answer (-2).
TEST_F(BrokerSessionServicesTest, RefusedAndTimedOutOpens)
{
    make();
    connect();
    EXPECT_EQ(EventType::SQEI_CONNECTED, nextType());
    ASSERT_EQ(0, d_session->openServiceAsync(Id(std::int64_t(1)),
                                             "//kvo/mbus/a", 1));
    msg::ServiceOpenResponse refused =
        openResponse(written<msg::ServiceOpenRequest>(-1), 5);
    refused.result().errorCode()    = 17;
    refused.result().errorMessage() = "refused";
    feed(sqei_test::controlPacket(PacketType::e_SERVICEOPEN_RSP, refused));
    std::shared_ptr<sqei::Event> result = next();
    EXPECT_EQ(EventType::SQEI_SERVICEOPEN_RESULT, result->type());
    EXPECT_EQ(-1, result->statusCode());
    EXPECT_EQ("refused [17]", result->reason());
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "Failed opening service [service: a:1.0, status: "
                       "INTERNAL_ERROR, reason: refused [17]]"));
    EXPECT_EQ(-1, d_session->serviceFlags("a:1.0"));  // dropped

    // No answer in time (a session whose opens time out at once; the one
    // above could not be sure to see its answer first).  Its events go
    // before it.
    result.reset();
    d_config.serviceOpenTimeout = kyrs::TimeInterval(0, 5000000);
    make();
    connect();
    EXPECT_EQ(EventType::SQEI_CONNECTED, nextType());
    ASSERT_EQ(0, d_session->openServiceAsync(Id(std::int64_t(2)),
                                             "//kvo/mbus/b:2.1", 1));
    // Waits up to 5 seconds for an event that is due after 5 ms, so a slow machine does not make
    // the test fail.
    std::shared_ptr<sqei::Event> timedOut =
        d_session->nextEvent(kyrs::TimeInterval(5, 0));
    EXPECT_EQ(EventType::SQEI_SERVICEOPEN_RESULT, timedOut->type());
    EXPECT_EQ(-2, timedOut->statusCode());
    EXPECT_EQ("TIMEOUT", timedOut->reason());
    EXPECT_EQ(Id(std::int64_t(2)), timedOut->correlationId());
    EXPECT_EQ(-1, d_session->serviceFlags("b:2.1"));
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "Failed opening service [service: b:2.1, status: "
                       "TIMEOUT, reason: TIMEOUT]"));

    // An invalid URL stores nothing.
    EXPECT_EQ(-100, d_session->openServiceAsync(Id(std::int64_t(3)),
                                                "//other/place/x", 1));
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "OpenService failed [reason: Invalid serviceURL "
                       "(//other/place/x)]"));
    EXPECT_EQ(-100, d_session->openService("nonsense", 1,
                                           kyrs::TimeInterval(1, 0)));
}

// A synchronous open reports through its return value alone and posts no event. The caller blocks,
// so a second thread has to act as the broker.
TEST_F(BrokerSessionServicesTest, SynchronousOpen)
{
    make();
    connect();
    EXPECT_EQ(EventType::SQEI_CONNECTED, nextType());
    std::thread broker([this] {
        // Answers the request once it is written.
        for (int i = 0; i < 1000 && d_channel.written().empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        answerLastOpen(9);
    });
    EXPECT_EQ(0, d_session->openService("//kvo/mbus/sync", 2,
                                        kyrs::TimeInterval(10, 0)));
    broker.join();
    EXPECT_TRUE(logged(kivl_Severity::e_INFO,
                       "Opening Service (SYNC) [serviceURL: //kvo/mbus/sync, "
                       "flags: 2, sessionConnected: yes]"));
    EXPECT_EQ(EventType::SQEI_TIMEOUT, nextType());  // no event for it

    // Giving up: -2; the late answer reaches nobody and is harmless.
    EXPECT_EQ(-2, d_session->openService("//kvo/mbus/slow", 1,
                                         kyrs::TimeInterval(0, 2000000)));
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "OpenService timed out [service: //kvo/mbus/slow, "
                       "flags: 1, timeout: "));
    // The caller has given up, yet the request was still pending, and the late answer completes
    // the opening. The service can be used from then on, as the next lookup shows.
    answerLastOpen(10);
    sqei::Service service;
    EXPECT_EQ(0, d_session->getService(&service, "//kvo/mbus/slow"));
}

// Both lookups return the same codes for a service that is missing or still opening, but
// `getServiceIfOpen` treats this as an ordinary answer and logs nothing. A malformed URL is a
// mistake of the caller and is logged by both.
TEST_F(BrokerSessionServicesTest, GetServiceFailures)
{
    make();
    connect();
    sqei::Service service;
    EXPECT_EQ(-3, d_session->getService(&service, 77, 1, 0));
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "GetService failed [reason: Invalid serviceId (77)]"));
    EXPECT_EQ(-101, d_session->getService(&service, "//kvo/mbus/none"));
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "GetService failed: service: 'none:1.0' has not been "
                       "opened in this session."));
    ASSERT_EQ(0, d_session->openServiceAsync(Id(std::int64_t(1)),
                                             "//kvo/mbus/opening", 1));
    EXPECT_EQ(-101, d_session->getService(&service, "//kvo/mbus/opening"));
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "GetService failed: service: 'opening:1.0' is not "
                       "yet fully opened."));
    EXPECT_EQ(-100, d_session->getService(&service, "bad"));
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "GetService failed [reason: Invalid serviceURL (bad)]"));

    // Cleared because the calls above logged errors of their own, which would spoil the check that
    // nothing was logged.
    d_observer.clear();
    EXPECT_EQ(-3, d_session->getServiceIfOpen(&service, 77, 1, 0));
    EXPECT_EQ(-101, d_session->getServiceIfOpen(&service, "//kvo/mbus/none"));
    EXPECT_EQ(-101,
              d_session->getServiceIfOpen(&service, "//kvo/mbus/opening"));
    EXPECT_TRUE(records(kivl_Severity::e_ERROR).empty());
    EXPECT_EQ(-100, d_session->getServiceIfOpen(&service, "bad"));
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "GetServiceIfOpen failed [reason: Invalid serviceURL "
                       "(bad)]"));
    EXPECT_FALSE(service.isValid());
}

// After a reconnection every known service is opened again, and RECONNECTED is held back until the
// last of them has been answered. Consumers can therefore rely on their services when the event
// arrives.
TEST_F(BrokerSessionServicesTest, ReconnectionReopensBeforeAnnouncing)
{
    make();
    openOnline("a", 1, 1);
    openOnline("b", 2, 2);
    ASSERT_EQ(0, d_session->openServiceAsync(Id(std::int64_t(5)),
                                             "//kvo/mbus/c", 1));
    const std::size_t opens = numWritten(PacketType::e_SERVICEOPEN_REQ);
    d_session->channelDown();
    EXPECT_EQ(EventType::SQEI_CONNECTION_LOST, nextType());
    std::shared_ptr<sqei::Event> cut = next();  // the open in flight
    EXPECT_EQ(EventType::SQEI_SERVICEOPEN_RESULT, cut->type());
    // The open that was under way ends with -5, but the service is kept. It is the third one to be
    // reopened below.
    EXPECT_EQ(-5, cut->statusCode());
    EXPECT_TRUE(logged(kivl_Severity::e_DEBUG,
                       "Disconnected while opening service 'c:1.0'"));
    sqei::Service a;
    ASSERT_EQ(0, d_session->getService(&a, "//kvo/mbus/a"));
    // While the channel is down the service object remains valid but has no id, since the broker
    // assigns a new one with each opening.
    EXPECT_EQ(-1, a.impl()->topicId());

    connect();
    EXPECT_EQ(opens + 3, std::size_t(numWritten(PacketType::e_SERVICEOPEN_REQ)));
    EXPECT_EQ(EventType::SQEI_TIMEOUT, nextType());
    const std::vector<std::string> all = d_channel.written();
    // Goes through the three reopening requests, which are the last packets written. After each
    // answer but the last the queue must still be empty.
    for (std::size_t i = all.size() - 3; i < all.size(); ++i) {
        const msg::ServiceOpenRequest request =
            written<msg::ServiceOpenRequest>(int(i));
        feed(sqei_test::controlPacket(
            PacketType::e_SERVICEOPEN_RSP,
            openResponse(request, 10 + int(i))));
        if (i + 1 < all.size()) {
            EXPECT_EQ(EventType::SQEI_TIMEOUT, nextType()) << i;
        }
    }
    EXPECT_EQ(EventType::SQEI_RECONNECTED, nextType());
    EXPECT_NE(-1, a.impl()->topicId());  // the same object, a fresh id
    EXPECT_EQ(1, count(kivl_Severity::e_INFO, "Reopening Service 'a:1.0'"));
}

// When a reopening is refused, the service and everything subscribed under it go. Each lost
// subscription gets its own failure event, so the consumer learns that no more data will come for
// it.
TEST_F(BrokerSessionServicesTest, FailedReopenDropsTheServiceAndItsSubscriptions)
{
    make();
    openOnline("a", 4, 2);
    ASSERT_EQ(0, subscribe({{Id(std::int64_t(1)), topicOf(4)}}));
    d_session->channelDown();
    connect();
    msg::ServiceOpenResponse refused =
        openResponse(written<msg::ServiceOpenRequest>(-1), 4);
    refused.result().errorCode()    = 3;
    refused.result().errorMessage() = "gone";
    // Removes the events up to this point. RECONNECTED is not among them, because the reopening
    // has not been answered yet.
    while (next()->type() != EventType::SQEI_TIMEOUT) {
    }
    feed(sqei_test::controlPacket(PacketType::e_SERVICEOPEN_RSP, refused));
    EXPECT_EQ(EventType::SQEI_RECONNECTED, nextType());  // control first
    std::shared_ptr<sqei::Event> failed = next();
    EXPECT_EQ(EventType::SQEI_SUBSCRIPTION_RESULT, failed->type());
    EXPECT_EQ(-1, failed->statusCode());
    EXPECT_EQ(Id(std::int64_t(1)), failed->correlationId());
    EXPECT_EQ(-1, d_session->serviceFlags("a:1.0"));
    EXPECT_TRUE(subscriptionIds().empty());
    EXPECT_EQ(0u, d_session->subscriptionManager().numSubscribers());
}

// The capacity of a bucket is its rate times the window. The first case has a window of 0.5 s:
// 1000 * 0.5 = 500 messages and 25600 * 0.5 = 12800 bytes. The second has 0.1 s: 5500 * 0.1 = 550
// and 1000000 * 0.1 = 100000.
TEST_F(BrokerSessionServicesTest, Limiters)
{
    d_config.isThrottled = true;
    make();
    connect();
    const struct {
        std::int64_t  m;
        std::int64_t  b;
        const char   *window;
        std::uint64_t messages;
        std::uint64_t bytes;
    } cases[] = {
        {1000, 25600, "0.5", 500, 12800},
        {5500, 1000000, "0.1", 550, 100000},
    };
    int id = 20;
    for (const auto &c : cases) {
        ++id;
        const std::string name = "t" + std::to_string(id);
        ASSERT_EQ(0, d_session->openServiceAsync(Id(std::int64_t(id)),
                                                 "//kvo/mbus/" + name + ":3",
                                                 1));
        answerLastOpen(id, c.m, c.b);
        // The URL asks for version 3, so the key has 3 above bit 26, joined with the id that the
        // broker assigned.
        std::shared_ptr<sqeu::Limiter> limiter =
            d_session->limiter(3u << 26 | std::uint32_t(id));
        ASSERT_TRUE(limiter) << name;
        EXPECT_EQ(std::uint64_t(c.m), limiter->messageBucket().drainRate());
        EXPECT_EQ(c.messages, limiter->messageBucket().capacity()) << name;
        EXPECT_EQ(std::uint64_t(c.b), limiter->byteBucket().drainRate());
        EXPECT_EQ(c.bytes, limiter->byteBucket().capacity()) << name;
        bool created = false;
        for (const std::string &r : records(kivl_Severity::e_INFO)) {
            created = created ||
                      (0 == r.find("Creating limiter for service '") &&
                       r.find(name) != std::string::npos &&
                       r.find("' with bytes soft limit: '" +
                              std::to_string(c.b) +
                              "', and messages soft limit: '" +
                              std::to_string(c.m) + "', with window size: '" +
                              c.window + "'") != std::string::npos);
        }
        EXPECT_TRUE(created) << name;
    }

    // The broker's default rates (-1): a limiter that never delays.
    ASSERT_EQ(0, d_session->openServiceAsync(Id(std::int64_t(1)),
                                             "//kvo/mbus/free", 1));
    answerLastOpen(30);
    std::shared_ptr<sqeu::Limiter> free = d_session->limiter(1u << 26 | 30);
    ASSERT_TRUE(free);
    EXPECT_FALSE(free->limitsMessages());
    EXPECT_FALSE(free->limitsBytes());

    // A reopening resets the same limiter.
    d_session->channelDown();
    connect();
    const std::vector<std::string> all = d_channel.written();
    // All three services are reopened but only "t21" is answered, now with 2000 messages a second.
    // Its limiter takes over the new rate.
    for (std::size_t i = all.size() - 3; i < all.size(); ++i) {
        const msg::ServiceOpenRequest request =
            written<msg::ServiceOpenRequest>(int(i));
        if (request.service().name() == "t21") {
            feed(sqei_test::controlPacket(
                PacketType::e_SERVICEOPEN_RSP,
                openResponse(request, 21, 2000, 25600)));
        }
    }
    std::shared_ptr<sqeu::Limiter> again = d_session->limiter(3u << 26 | 21);
    EXPECT_EQ(again, d_session->limiter(3u << 26 | 21));
    EXPECT_EQ(2000u, again->messageBucket().drainRate());
    int created = 0;
    for (const std::string &r : records(kivl_Severity::e_INFO)) {
        created += 0 == r.find("Creating limiter for service '") &&
                   r.find("t21") != std::string::npos;
    }
    // One creation record in spite of two openings: the limiter is kept and adjusted, not built
    // again.
    EXPECT_EQ(1, created);
}

// A limiter is created on request of the configuration only. Without it the lookup gives a null
// pointer, and publishing does not depend on one.
TEST_F(BrokerSessionServicesTest, NoLimiterUnlessThrottled)
{
    make();
    openOnline("quiet", 3, 1);
    EXPECT_FALSE(d_session->limiter(1u << 26 | 3));
}

// Subscriptions made offline get their ids at once but cannot be sent until their service has been
// reopened, because the broker would not know its id. Connecting alone therefore sends no
// subscription, and the answer to the open then releases all three in one request.
TEST_F(BrokerSessionServicesTest, SubscriptionsWaitForTheirService)
{
    make();
    openOnline("q", 5, 2);
    d_session->channelDown();
    ASSERT_EQ(0, subscribe({{Id(std::int64_t(1)), topicOf(5, "a")},
                            {Id(std::int64_t(2)), topicOf(5, "b")},
                            {Id(std::int64_t(3)), topicOf(5, "c")}}));
    EXPECT_EQ((std::vector<int>{1, 2, 3}), subscriptionIds());
    EXPECT_EQ(3, count(kivl_Severity::e_TRACE,
                       "Channel is not up: will subscribe once connection is "
                       "up."));
    const int before = numWritten(PacketType::e_URLSUBSCRIBE_REQ);
    connect();
    EXPECT_EQ(before, numWritten(PacketType::e_URLSUBSCRIBE_REQ));
    answerLastOpen(5);
    EXPECT_EQ(before + 1, numWritten(PacketType::e_URLSUBSCRIBE_REQ));
    const msg::UrlSubscribeRequest request =
        written<msg::UrlSubscribeRequest>(-1);
    ASSERT_EQ(3u, request.subscriptions().size());
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(i + 1, request.subscriptions()[i].subscriptionId());
    }
    std::string text;
    sqeat::TopicUtil::toString(&text, topicOf(5, "b"));
    EXPECT_EQ(text, std::string(request.subscriptions()[1].topic()));
}

// A long list of subscriptions is split over several requests, going by the text length of the
// topics. A batch is closed when it passes half the packet limit, here 50 of 100.
TEST_F(BrokerSessionServicesTest, BatchesStayUnderHalfThePacketLimit)
{
    make();
    msg::ConnectResponse response;
    response.maxPacketSize() = 100;
    d_session->channelUp(sqei_test::unowned(&d_channel), response);
    EXPECT_EQ(EventType::SQEI_CONNECTED, nextType());
    ASSERT_EQ(0, d_session->openServiceAsync(Id(std::int64_t(1)),
                                             "//kvo/mbus/q", 2));
    answerLastOpen(5);
    std::vector<std::pair<Id, sqep::TopicBuffer>> list;
    for (int i = 0; i < 5; ++i) {
        list.emplace_back(Id(std::int64_t(i + 1)),
                          topicOf(5, std::string(2, char('a' + i))));
    }
    std::string text;
    sqeat::TopicUtil::toString(&text, list[0].second);
    ASSERT_LT(25u, text.size());  // two topics pass half of 100
    ASSERT_GE(50u, text.size());
    ASSERT_EQ(0, subscribe(list));
    std::vector<std::size_t> sizes;
    const std::vector<int>   types = d_channel.writtenTypes();
    for (std::size_t i = 0; i < types.size(); ++i) {
        if (PacketType::e_URLSUBSCRIBE_REQ == types[i]) {
            sizes.push_back(written<msg::UrlSubscribeRequest>(int(i))
                                .subscriptions()
                                .size());
        }
    }
    // Each topic text is longer than 25 and at most 50 characters. One therefore does not pass 50
    // while two do, so a batch is closed after its second topic, and five topics go out as 2, 2
    // and 1.
    EXPECT_EQ((std::vector<std::size_t>{2, 2, 1}), sizes);
}

// One answer can hold a success, a failure and an id that nobody knows. Each subscription gets its
// own event with its own status, and the unknown id 99 leaves just a DEBUG record.
TEST_F(BrokerSessionServicesTest, SubscribeResults)
{
    make();
    openOnline("q", 5, 2);
    ASSERT_EQ(0, subscribe({{Id(std::int64_t(1)), topicOf(5, "a")},
                            {Id(std::int64_t(2)), topicOf(5, "b")}}));
    const msg::UrlSubscribeRequest request =
        written<msg::UrlSubscribeRequest>(-1);
    msg::SubscribeResponse response;
    response.requestId() = request.requestId();
    response.results().emplace_back().subscriptionId() = 1;
    msg::SubscriptionResult &bad = response.results().emplace_back();
    bad.subscriptionId()         = 2;
    bad.error().emplace().errorCode() = 4;
    response.results().emplace_back().subscriptionId() = 99;  // unknown
    feed(sqei_test::controlPacket(PacketType::e_SUBSCRIBE_RSP, response));
    std::shared_ptr<sqei::Event> first = next();
    EXPECT_EQ(EventType::SQEI_SUBSCRIPTION_RESULT, first->type());
    EXPECT_EQ(0, first->statusCode());
    EXPECT_EQ(Id(std::int64_t(1)), first->correlationId());
    std::shared_ptr<sqei::Event> second = next();
    EXPECT_EQ(4, second->statusCode());
    EXPECT_EQ(Id(std::int64_t(2)), second->correlationId());
    // The refused subscription has been removed. Data for its topic no longer finds a correlation
    // id, and the id itself no longer leads to a topic.
    EXPECT_EQ((std::vector<int>{1}), subscriptionIds());
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "Failed to Subscribe [requestId: " +
                           std::to_string(request.requestId()) +
                           ", subscriptionId: 2]"));
    EXPECT_TRUE(logged(kivl_Severity::e_DEBUG,
                       "Failed to find Subscription [requestId: " +
                           std::to_string(request.requestId()) +
                           ", subscriptionId 99]"));

    // Received data finds the correlation ids of matching subscriptions.
    std::vector<sqeat::CorrelationId> found;
    sqep::TopicBuffer                 data = topicOf(5, "a");
    d_session->correlationIds(&found, data);
    EXPECT_EQ((std::vector<sqeat::CorrelationId>{Id(std::int64_t(1))}), found);
    found.clear();
    d_session->correlationIds(&found, topicOf(5, "b"));
    EXPECT_TRUE(found.empty());
    sqep::TopicBuffer copy;
    EXPECT_TRUE(d_session->topic(&copy, Id(std::int64_t(1))));
    EXPECT_TRUE(copy == topicOf(5, "a"));
    EXPECT_FALSE(d_session->topic(&copy, Id(std::int64_t(2))));
}

// Topics are checked one at a time before anything is sent: -100 for an invalid topic, -101 for a
// service that is not open, and -102 for a service opened without subscribe intent. A refused
// topic does not hold back the valid ones of the same call.
TEST_F(BrokerSessionServicesTest, RefusedTopics)
{
    make();
    openOnline("pub", 6, 1);
    openOnline("sub", 7, 2);
    const int before = int(d_channel.written().size());
    sqep::TopicBuffer invalid;
    EXPECT_EQ(-100, subscribe({{Id(std::int64_t(1)), invalid}}));
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "Can't subscribe to topic 'Topic (INVALID)' [reason: "
                       "INVALID TOPIC]"));
    EXPECT_EQ(-102, subscribe({{Id(std::int64_t(1)), topicOf(6)}}));
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "Can't subscribe to topic 'Topic 6:1.0, no tags' "
                       "[reason: Service: pub:1.0 was not opened with "
                       "subscribe intent]"));
    EXPECT_EQ(-101, subscribe({{Id(std::int64_t(1)), topicOf(8)}}));
    EXPECT_EQ(before, int(d_channel.written().size()));
    EXPECT_TRUE(subscriptionIds().empty());

    // The other topics of the call go on; the last refusal is returned.
    EXPECT_EQ(-102, subscribe({{Id(std::int64_t(1)), topicOf(7)},
                               {Id(std::int64_t(2)), topicOf(6)}}));
    EXPECT_EQ(1u, subscriptionIds().size());

    // A correlation id in use: the contract, and nothing more.
    serviceTestViolations() = 0;
    // Reusing a correlation id breaks the contract of the call. The counting handler takes the
    // place of the previous one, so the violation can be observed and the call goes on to return
    // -3.
    const auto previous =
        kyrs::Assert::setViolationHandler(&serviceTestRecord);
    EXPECT_EQ(-3, subscribe({{Id(std::int64_t(1)), topicOf(7, "x")}}));
    // Put back before the results are checked, so that a later violation is handled in the usual
    // way again.
    kyrs::Assert::setViolationHandler(previous);
    EXPECT_EQ(1, serviceTestViolations());
    EXPECT_EQ(1u, subscriptionIds().size());
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "Can't subscribe to topic 'Topic 7:1.0, tags: [id: 1, "
                       "length: 1, data: 78]' [reason: CORRELATION ID MUST "
                       "BE UNIQUE]"));
}

// After a subscribe time-out the session cannot know whether the broker accepted the request. It
// drops the subscriptions, reports each as failed, and sends an unsubscribe request for the same
// ids.
TEST_F(BrokerSessionServicesTest, SubscribeTimeOutUnsubscribes)
{
    d_config.requestTimeout = kyrs::TimeInterval(0, 2000000);
    make();
    openOnline("q", 5, 2);
    ASSERT_EQ(0, subscribe({{Id(std::int64_t(1)), topicOf(5, "a")},
                            {Id(std::int64_t(2)), topicOf(5, "b")}}));
    std::shared_ptr<sqei::Event> first =
        d_session->nextEvent(kyrs::TimeInterval(5, 0));
    EXPECT_EQ(EventType::SQEI_SUBSCRIPTION_RESULT, first->type());
    EXPECT_EQ(-1, first->statusCode());
    EXPECT_EQ(-1, next()->statusCode());
    EXPECT_TRUE(subscriptionIds().empty());
    // Written by the time-out's thread after the events.
    for (int i = 0; i < 5000 && 0 == numWritten(PacketType::e_UNSUBSCRIBE_REQ);
         ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(1, numWritten(PacketType::e_UNSUBSCRIBE_REQ));
    const msg::UnsubscribeRequest request =
        written<msg::UnsubscribeRequest>(-1);
    EXPECT_EQ((std::vector<int>{1, 2}),
              std::vector<int>(request.subscriptions().begin(),
                               request.subscriptions().end()));
}

// Unsubscribing has three stages: the request marks the subscription, the broker's answer posts
// the result event, and the release of that event removes the record.
TEST_F(BrokerSessionServicesTest, Unsubscribing)
{
    make();
    openOnline("q", 5, 2);
    ASSERT_EQ(0, subscribe({{Id(std::int64_t(1)), topicOf(5, "a")},
                            {Id(std::int64_t(2)), topicOf(5, "b")}}));
    EXPECT_EQ(-101, unsubscribe({Id(std::int64_t(9))}));
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "Trying to UnSubscribe from a subscription I am not "
                       "subscribed to  [CorrelationId: Handle: 9]"));
    // The same id twice in one call: the first occurrence marks the subscription and the second
    // finds it marked and is skipped. The request thus names subscription 1 once, and the call
    // still returns 0.
    EXPECT_EQ(0, unsubscribe({Id(std::int64_t(1)), Id(std::int64_t(1))}));
    bool skipped = false;
    for (const std::string &r : records(kivl_Severity::e_DEBUG)) {
        skipped = skipped ||
                  (0 == r.find("Trying to unsubscribe a subscription = [ "
                               "Subscription [Handle: 1: ") &&
                   r.find(" that is already in the process of "
                          "unsubscription.Skipping it.") != std::string::npos);
    }
    EXPECT_TRUE(skipped);
    const msg::UnsubscribeRequest request =
        written<msg::UnsubscribeRequest>(-1);
    EXPECT_EQ((std::vector<int>{1}),
              std::vector<int>(request.subscriptions().begin(),
                               request.subscriptions().end()));
    EXPECT_TRUE(logged(kivl_Severity::e_INFO,
                       "UnSubscribing from 1 subscriptions [requestId: " +
                           std::to_string(request.requestId()) +
                           "]:\n    [subscriptionId: 1]"));

    // Answered: the event's end removes the subscription.
    msg::UnsubscribeResponse response;
    response.requestId() = request.requestId();
    response.results().emplace_back().subscriptionId() = 1;
    feed(sqei_test::controlPacket(PacketType::e_UNSUBSCRIBE_RSP, response));
    // The broker has confirmed, but the result event is still in the queue, so the record is still
    // listed.
    EXPECT_EQ((std::vector<int>{1, 2}), subscriptionIds());
    {
        // The inner block matters: when `done` goes out of scope the last reference to the event
        // is gone, and its completion removes the subscription. The ids are checked again after
        // the block.
        std::shared_ptr<sqei::Event> done = next();
        EXPECT_EQ(EventType::SQEI_UNSUBSCRIPTION_RESULT, done->type());
        EXPECT_EQ(0, done->statusCode());
        EXPECT_EQ(Id(std::int64_t(1)), done->correlationId());
    }
    EXPECT_EQ((std::vector<int>{2}), subscriptionIds());
    EXPECT_TRUE(logged(kivl_Severity::e_TRACE,
                       "Succesfully Unsubscribed [requestId: " +
                           std::to_string(request.requestId()) +
                           ", subscriptionId: 1]"));
    std::vector<sqeat::CorrelationId> found;
    d_session->correlationIds(&found, topicOf(5, "a"));
    EXPECT_TRUE(found.empty());

    // Refused by the broker: marked, no event, later calls skipped.
    EXPECT_EQ(0, unsubscribe({Id(std::int64_t(2))}));
    const msg::UnsubscribeRequest second =
        written<msg::UnsubscribeRequest>(-1);
    msg::UnsubscribeResponse refused;
    refused.requestId()                = second.requestId();
    msg::SubscriptionResult &r         = refused.results().emplace_back();
    r.subscriptionId()                 = 2;
    r.error().emplace().errorMessage() = "no";
    feed(sqei_test::controlPacket(PacketType::e_UNSUBSCRIBE_RSP, refused));
    EXPECT_EQ(EventType::SQEI_TIMEOUT, nextType());
    EXPECT_TRUE(logged(kivl_Severity::e_WARN,
                       "Failed to UnSubscribe [requestId: " +
                           std::to_string(second.requestId()) +
                           ", subscriptionId: 2, reason: "));
    EXPECT_EQ((std::vector<int>{2}), subscriptionIds());
    const std::size_t writes = d_channel.written().size();
    // The refused subscription stays listed and keeps its mark, so another attempt is skipped like
    // one in progress and writes nothing.
    EXPECT_EQ(0, unsubscribe({Id(std::int64_t(2))}));
    EXPECT_EQ(writes, d_channel.written().size());
}

TEST_F(BrokerSessionServicesTest, AConfirmedUnsubscriptionFreesItsCorrelator)
{
    // The result event may still be held (by the session's own thread or a
    // dispatcher) when the consumer subscribes again with its correlator:
    // the new subscription must not depend on who lets go last.
    make();
    openOnline("q", 5, 2);
    const Id key(std::int64_t(1));
    ASSERT_EQ(0, subscribe({{key, topicOf(5, "a")}}));
    EXPECT_EQ(0, unsubscribe({key}));
    const msg::UnsubscribeRequest request =
        written<msg::UnsubscribeRequest>(-1);
    sqep::TopicBuffer subscribed;
    EXPECT_TRUE(d_session->topic(&subscribed, key))
        << "still subscribed while the broker has not confirmed";

    msg::UnsubscribeResponse response;
    response.requestId() = request.requestId();
    response.results().emplace_back().subscriptionId() = 1;
    feed(sqei_test::controlPacket(PacketType::e_UNSUBSCRIBE_RSP, response));
    std::shared_ptr<sqei::Event> held = next();
    ASSERT_EQ(EventType::SQEI_UNSUBSCRIPTION_RESULT, held->type());
    // The event is still held, yet the id no longer leads to a topic: the answer itself freed the
    // correlator, not the release of the event.
    EXPECT_FALSE(d_session->topic(&subscribed, key));
    std::vector<sqeat::CorrelationId> active;
    d_session->activeCorrelationIds(&active);
    EXPECT_TRUE(active.empty()) << "an unsubscribed correlator is not active";
    EXPECT_EQ(0, unsubscribe({key})) << "skipped, as while in progress";

    ASSERT_EQ(0, subscribe({{key, topicOf(5, "b")}}));
    const std::vector<int> ids = subscriptionIds();
    ASSERT_EQ(1u, ids.size());
    // The new subscription uses the same correlator but gets an id of its own. This is how the
    // completion of the old event can tell the two apart and leaves the new one alone.
    EXPECT_NE(1, ids[0]);
    held.reset();  // the old event's completion finds its record gone
    EXPECT_EQ(ids, subscriptionIds());
    EXPECT_TRUE(logged(kivl_Severity::e_TRACE,
                       "Already Unsubscribed [requestId: " +
                           std::to_string(request.requestId()) +
                           ", subscriptionId: 1]"));
    std::vector<sqeat::CorrelationId> found;
    // The old topic must find nothing, as its subscription is gone even though the correlator is
    // in use again for another topic.
    d_session->correlationIds(&found, topicOf(5, "a"));
    EXPECT_TRUE(found.empty());
    d_session->correlationIds(&found, topicOf(5, "b"));
    EXPECT_EQ((std::vector<sqeat::CorrelationId>{key}), found);
    active.clear();
    d_session->activeCorrelationIds(&active);
    EXPECT_EQ((std::vector<sqeat::CorrelationId>{key}), active);
    ASSERT_TRUE(d_session->topic(&subscribed, key));
    EXPECT_EQ(topicOf(5, "b"), subscribed);
}

// An unsubscription without an answer is undone: the event reports -1 and the subscription is back
// in its ordinary state, so the consumer can try again. Offline there is nobody to ask, so the
// subscription is removed at once and the event reports 0.
TEST_F(BrokerSessionServicesTest, UnsubscribeOfflineAndCutOff)
{
    make();
    openOnline("q", 5, 2);
    ASSERT_EQ(0, subscribe({{Id(std::int64_t(1)), topicOf(5, "a")},
                            {Id(std::int64_t(2)), topicOf(5, "b")}}));
    // The subscribe answer, so that only the unsubscription times out.
    msg::SubscribeResponse ok;
    ok.requestId() = written<msg::UrlSubscribeRequest>(-1).requestId();
    feed(sqei_test::controlPacket(PacketType::e_SUBSCRIBE_RSP, ok));

    EXPECT_EQ(0, unsubscribe({Id(std::int64_t(1))}));
    // Expires the unsubscribe request by hand, with the id taken from the packet just written.
    d_session->requestTimedOut(
        written<msg::UnsubscribeRequest>(-1).requestId());
    std::shared_ptr<sqei::Event> back = next();
    EXPECT_EQ(EventType::SQEI_UNSUBSCRIPTION_RESULT, back->type());
    EXPECT_EQ(-1, back->statusCode());
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "Failed UnSubscribing  [reason: TIMEOUT]"));
    EXPECT_EQ((std::vector<int>{1, 2}), subscriptionIds());
    auto it = d_session->subscriptions();
    ASSERT_TRUE(it->next());
    EXPECT_EQ(0, it->subscription().state());

    d_session->channelDown();
    EXPECT_EQ(EventType::SQEI_CONNECTION_LOST, nextType());
    const std::size_t writes = d_channel.written().size();
    EXPECT_EQ(0, unsubscribe({Id(std::int64_t(2))}));
    std::shared_ptr<sqei::Event> now = next();
    EXPECT_EQ(EventType::SQEI_UNSUBSCRIPTION_RESULT, now->type());
    EXPECT_EQ(0, now->statusCode());
    EXPECT_EQ(Id(std::int64_t(2)), now->correlationId());
    EXPECT_EQ((std::vector<int>{1}), subscriptionIds());
    EXPECT_EQ(writes, d_channel.written().size());
}

// The record for unsubscribing is shortened in the same way as the one for subscribing: 25 ids
// give 20 lines and a note about the other 5, while the request itself is sent for all of them.
TEST_F(BrokerSessionServicesTest, TwentyFiveIdsLogTwentyLines)
{
    make();
    openOnline("q", 5, 2);
    std::vector<std::pair<Id, sqep::TopicBuffer>> list;
    std::vector<Id>                               ids;
    for (int i = 0; i < 25; ++i) {
        list.emplace_back(Id(std::int64_t(i + 1)),
                          topicOf(5, std::to_string(i)));
        ids.push_back(Id(std::int64_t(i + 1)));
    }
    ASSERT_EQ(0, subscribe(list));
    ASSERT_EQ(0, unsubscribe(ids));
    std::string text;
    for (const std::string &r : records(kivl_Severity::e_INFO)) {
        if (0 == r.find("UnSubscribing from 25 subscriptions")) {
            text = r;
        }
    }
    std::size_t lines = 0;
    for (std::size_t at = text.find("\n    [subscriptionId: ");
         at != std::string::npos;
         at = text.find("\n    [subscriptionId: ", at + 1)) {
        ++lines;
    }
    EXPECT_EQ(20u, lines) << text;
    EXPECT_NE(std::string::npos,
              text.find("[subscriptionId: 20]    [ ... 5 more items.]"))
        << text;
}

// Moves an existing subscription to another topic. The subscription keeps its id, so the broker
// can match the two, and from then on data is matched against the new topic and no longer against
// the old one.
TEST_F(BrokerSessionServicesTest, Resubscribe)
{
    make();
    openOnline("q", 5, 2);
    ASSERT_EQ(0, subscribe({{Id(std::int64_t(1)), topicOf(5, "a")}}));
    const Id                 id(std::int64_t(1));
    const Id                 unknown(std::int64_t(2));
    const Id                *ids[]    = {&unknown, &id};
    const sqep::TopicBuffer  moved    = topicOf(5, "z");
    const sqep::TopicBuffer *topics[] = {&moved, &moved};
    // The first id is unknown and makes the call return -101, but the second is still processed.
    // The request therefore contains one subscription.
    EXPECT_EQ(-101, d_session->resubscribe(ids, topics, 2));
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "Can't ReSubscribe to topic 'Topic 5:1.0, tags: [id: "
                       "1, length: 1, data: 7A]' [reason: CorrelationId "
                       "'Handle: 2' not found]"));
    EXPECT_EQ(PacketType::e_URLRESUBSCRIBE_REQ,
              d_channel.writtenTypes().back());
    const msg::UrlSubscribeRequest request =
        written<msg::UrlSubscribeRequest>(-1);
    ASSERT_EQ(1u, request.subscriptions().size());
    EXPECT_EQ(1, request.subscriptions()[0].subscriptionId());
    std::vector<sqeat::CorrelationId> found;
    d_session->correlationIds(&found, topicOf(5, "z"));
    EXPECT_EQ(1u, found.size());
    found.clear();
    d_session->correlationIds(&found, topicOf(5, "a"));
    EXPECT_TRUE(found.empty());
    const sqep::TopicBuffer  invalid;
    const sqep::TopicBuffer *bad[] = {&invalid};
    // `ids + 1` starts at the known id, so the failure comes from the invalid topic and not from
    // the correlation id.
    EXPECT_EQ(-100, d_session->resubscribe(ids + 1, bad, 1));
}

// A persistent broker can hand back the services and subscriptions of an earlier run with the
// connect response. They are taken over as they are: nothing is reopened, and RESUMED is announced
// at once.
TEST_F(BrokerSessionServicesTest, PersistedStateIsRestored)
{
    make();
    msg::ConnectResponse response;
    msg::PersistentState &state = response.persistentState().emplace();
    msg::PersistentService &p   = state.services().emplace_back();
    p.serviceDescription().serviceHeader().name()         = "kept";
    p.serviceDescription().serviceHeader().id()           = 12;
    p.serviceDescription().serviceHeader().majorVersion() = 2;
    p.serviceDescription().serviceHeader().minorVersion() = 1;
    p.subscribeIntent()                                   = true;
    p.isElectorOnly()                                     = true;
    const struct {
        const char *topic;
        int         id;
    } persisted[] = {
        {"//kvo/mbus/#12:2.1", 7},
        {"not a topic", 8},            // skipped
        {"//kvo/mbus/#13:2.1", 9},     // unknown service: skipped
        {"//kvo/mbus/#12:2.1?#1=%41", 3},
    };
    // Entries that cannot be used are logged and skipped, each for a reason of its own: 8 is not a
    // topic, and 9 belongs to a service that is not in the restored state. The others are kept, so
    // {3, 7} remains.
    for (const auto &t : persisted) {
        msg::TopicSubscription &s = state.subscriptions().emplace_back();
        s.topic()          = t.topic;
        s.subscriptionId() = t.id;
    }
    d_session->channelUp(sqei_test::unowned(&d_channel), response);
    EXPECT_EQ(EventType::SQEI_RESUMED, nextType());
    EXPECT_TRUE(d_channel.written().empty());  // nothing reopened
    EXPECT_EQ(2, d_session->serviceFlags("kept:2.1"));
    sqei::Service service;
    ASSERT_EQ(0, d_session->getService(&service, "//kvo/mbus/kept:2.1"));
    EXPECT_EQ(12, service.impl()->topicId());
    EXPECT_EQ((std::vector<int>{3, 7}), subscriptionIds());
    auto it = d_session->subscriptions();
    ASSERT_TRUE(it->next());
    // The consumer of this run never chose correlation ids for these subscriptions, so the session
    // generates them.
    EXPECT_EQ(sqeat::CorrelationId::e_AUTO_VALUE,
              it->subscription().correlationId().kind());
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "Can't restore subscription [subscriptionId: 8, "
                       "topic: not a topic, reason: INVALID TOPIC (-1)]"));
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR,
                       "Can't restore subscription [subscriptionId: 9, "
                       "topic: //kvo/mbus/#13:2.1, reason: UNKNOWN SERVICE]"));

    // New subscriptions continue after the highest restored id.
    sqep::TopicBuffer topic;
    ASSERT_EQ(0, sqeat::TopicUtil::fromString(&topic, "//kvo/mbus/#12:2.1"));
    ASSERT_EQ(0, subscribe({{Id(std::int64_t(1)), topic}}));
    // The highest restored id is 7, so the next one is 8. The skipped entry that carried 8 does
    // not count, because it was never taken over.
    EXPECT_EQ((std::vector<int>{3, 7, 8}), subscriptionIds());
}

}  // namespace
