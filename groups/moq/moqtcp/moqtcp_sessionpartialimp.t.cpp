/*
 * Checks how a session sends, receives, keeps alive and stops, with engines, pools and clocks
 * supplied by the test support. The first test joins two ChannelSession objects through a memory
 * channel and follows a subscribe, its response and an update from end to end. Most of the others
 * drive one RecordingSession, which keeps what it would have written, so a test calls a send or
 * receive() and then compares the recorded bytes, the fixture's engine and the captured log. The
 * pool tests put a ReceivePool between receive() and the processing. Log text is matched by
 * prefix, so a changed message wording breaks these tests.
 */
#include <moqtcp_sessionpartialimp.h>

#include <moqtcp_channelsession.h>
#include <moqtcp_testsupport.t.h>

#include <moqmsg_messagewriter.h>
#include <moqmsg_optionswriter.h>
#include <moqu_threadutil.h>

#include <kyrmt_threadattributes.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

namespace moqtcp_sessionpartialimp_test {
namespace {

using namespace moqtcp_test;
using moqmsg::ControlMessage;

// Keeps the peer of each stop and the selection id of each control message in arrival order, so a
// test can check both the count and the sequence. A message without a selection is recorded as -1.
class CountingObserver : public moqtcp::SessionEventObserver {
  public:
    // The name is copied into a string, so it can be read after the call that passed the view has
    // returned.
    void onSessionStopped(std::string_view peer) override { stopped.emplace_back(peer); }
    void onControlMessage(std::string_view, const ControlMessage &message) override
    {
        selections.push_back(message.selectionId());
    }
    std::vector<std::string> stopped;
    std::vector<int>         selections;
};

// The members are built in this order and destroyed in reverse: the logger manager points at the
// observer, so the observer must come first, and the fixture lives entirely while logging is set
// up.
struct SessionTest : ::testing::Test {
    kivl_TestObserver  observer;
    kivl_LoggerManager logging{&observer, allLevels()};
    Fixture            fixture;

    kuwb::Blob control(const ControlMessage &message) { return framed(message, &fixture.factory); }

    // A version-1 update of model `modelId` with one option.
    kuwb::Blob update(std::uint32_t modelId)
    {
        moqmsg::MessageWriter writer(&fixture.factory, modelId, 0, 1);
        // The 3 is the number the response in the first test maps "bid" to. The writer works with
        // its own index for a field, so the number is translated once here and the index passed to
        // setInt32().
        const int             field = writer.fieldIndex(3);
        writer.setInt32(writer.addRecord("r"), field, 42);
        moqmsg::OptionsWriter option(&fixture.factory, moqmsg::OptionType::e_METADATA);
        option.addString("k", "v");
        // The option is finished before its blob is taken, and the sequence id is set before the
        // writer itself is finished, since finish() completes the message that message() returns.
        option.finish();
        writer.addOption(option.blob());
        writer.updateHeader().sequenceId = 5;
        // An ASSERT would not compile here, because it returns without a value and this method
        // returns a blob. A failure is therefore recorded and the blob is returned anyway.
        EXPECT_TRUE(writer.finish());
        return writer.message();
    }
};

TEST_F(SessionTest, TwoPeersSubscribeAndReceiveUpdatesOverAChannel)
{
    // Two processes, each with an engine, joined by one channel.
    Fixture                   other;
    // Declared before the sessions because each holds a pointer to its end of the channel, which
    // must outlive it.
    moqtcp::MemoryChannelPair channel;
    moqtcp::SessionConfig     subscriberSide = fixture.config();
    moqtcp::SessionConfig     publisherSide  = other.config();
    // Both sides need options and version 1 for the update to arrive byte for byte. For a version
    // 0 peer the session would send a version 0 message instead, and the comparison at the end
    // would fail.
    subscriberSide.peerFeatures.supportsOptions = true;
    publisherSide.peerFeatures.supportsOptions  = true;
    subscriberSide.peerFeatures.protocolVersion = 1;
    publisherSide.peerFeatures.protocolVersion  = 1;
    moqtcp::ChannelSession a(subscriberSide, &channel.first(), "B");
    moqtcp::ChannelSession b(publisherSide, &channel.second(), "A");
    // The receivers capture the sessions by reference and are set before start(), so nothing is
    // pumped into an end that has no reader. No pumping may happen after the sessions are gone.
    channel.first().setReceiver([&](const char *d, int n) { a.onBytes(d, n); }, [&] { a.onChannelClosed(); });
    channel.second().setReceiver([&](const char *d, int n) { b.onBytes(d, n); }, [&] { b.onChannelClosed(); });
    a.start();
    b.start();

    // A local subscriber of A's engine subscribes to a model B's side serves.
    auto request            = fixture.requestPool.getObject();
    request->type           = moqit::PublisherRequest::e_SUBSCRIBE;
    request->requestId      = 11;
    request->subscriptionId = 12;
    request->model.name     = moxu::Symbol("prices.x");
    request->model.setTag("venue", "v1");
    request->fields.insert(moxu::Symbol("bid"));
    a.endpoint()->processRequest(std::move(request));
    // Chunks this small split a message over several onBytes() calls, so the session has to keep
    // partial input until a message is complete.
    channel.pump(3);  // three bytes at a time

    // A fatal check, since the next line indexes the vector.
    ASSERT_EQ(1u, other.engine.requests.size());
    const moqit::PublisherRequest &seen = other.engine.requests[0];
    EXPECT_EQ(moqit::PublisherRequest::e_SUBSCRIBE, seen.type);
    EXPECT_EQ(11u, seen.requestId);
    EXPECT_EQ(12u, seen.subscriptionId);
    EXPECT_EQ("prices.x", seen.model.name.str());
    ASSERT_EQ(1u, seen.model.tags.size());
    EXPECT_EQ("v1", seen.model.tags.begin()->second.str());
    EXPECT_TRUE(seen.fields.contains(moxu::Symbol("bid")));
    // B's engine sees B's own endpoint as the subscriber, not A's local one, so whatever it
    // answers goes back through the session. The cast selects the base subobject whose address the
    // request holds.
    EXPECT_EQ(static_cast<moqip::Subscriber2 *>(b.endpoint()), seen.subscriber);

    // B's engine answers and publishes; A's engine gets both.
    auto response        = other.responsePool.getObject();
    response->type       = moqit::SubscriberResponse::e_SUBSCRIBE_RESPONSE;
    response->status     = moqit::SubscriberResponse::e_SUCCESS;
    // The response repeats request id 11 from the subscribe, and its model id 99 is the one the
    // update below carries.
    response->requestId  = 11;
    response->modelId    = 99;
    response->sequenceId = 4;
    response->fieldMap   = std::make_shared<moqit::FieldMap>();
    response->fieldMap->emplace(moxu::Symbol("bid"), 3);
    b.endpoint()->onSubscribeResponse(std::move(response));
    const kuwb::Blob message = update(99);
    auto             data    = other.dataPool.getObject();
    data->type               = moqit::SubscriberData::e_UPDATE;
    data->modelId            = 99;
    data->message            = message;
    b.endpoint()->onUpdate(std::move(data));
    channel.pump(5);

    ASSERT_EQ(1u, fixture.engine.responses.size());
    const moqit::SubscriberResponse &answer = fixture.engine.responses[0];
    EXPECT_EQ(moqit::SubscriberResponse::e_SUCCESS, answer.status);
    EXPECT_EQ(99u, answer.modelId);
    EXPECT_EQ(4u, answer.sequenceId);
    ASSERT_TRUE(answer.fieldMap);
    EXPECT_EQ(3, answer.fieldMap->at(moxu::Symbol("bid")));
    // The response above sets no group ids, yet A's engine reads the single group 0.
    EXPECT_EQ(std::vector<int>{0}, std::vector<int>(answer.groupIds.begin(), answer.groupIds.end()));
    ASSERT_EQ(1u, fixture.engine.data.size());
    std::string sent, received;
    // The blobs are flattened before comparing, as the same bytes may be spread over different
    // buffers after the trip.
    kuwb::BlobUtil::copyToString(&sent, message);
    kuwb::BlobUtil::copyToString(&received, fixture.engine.data[0].message);
    EXPECT_EQ(sent, received);
    EXPECT_EQ(99u, fixture.engine.data[0].modelId);

    // B closes: both sides stop, and their endpoints leave their engines.
    b.close();
    // A learns of the end through its channel receiver, so the pump is needed before its state is
    // checked.
    channel.pump();
    EXPECT_EQ(moqtcp::SessionPartialImp::e_STOPPED, a.stopState()->load());
    EXPECT_EQ(moqtcp::SessionPartialImp::e_STOPPED, b.stopState()->load());
    // The subscriber side comes before the publisher side both at logon and at logoff.
    EXPECT_EQ((std::vector<std::string>{"logonSubscriber", "logonPublisher", "logoffSubscriber",
                                        "logoffPublisher graceful"}),
              fixture.engine.calls);
}

TEST_F(SessionTest, SendingOperations)
{
    RecordingSession session(fixture.config());
    session.start();
    // An empty list gives 1 and writes nothing, which sets it apart from 0 for a message that was
    // sent and from the channel's own error codes.
    EXPECT_EQ(1, session.registerModelNames({}));
    EXPECT_EQ(1, session.unregisterModelNames({}));
    EXPECT_TRUE(session.written.empty());

    moqmsg::ModelNameRegistration entry;
    entry.modelName()         = "prices.x";
    entry.publisherDistance() = 2;
    EXPECT_EQ(0, session.registerModelNames({entry}));
    EXPECT_EQ(0, session.unregisterModelNames({"a", "b"}));
    EXPECT_EQ(0, session.unblacklistPublisher());
    EXPECT_EQ(0, session.setModelNamePriorityGroup("m", 3));
    EXPECT_EQ(0, session.setPublisherDistance("m", 2));
    EXPECT_EQ(0, session.setLoad(0.5));
    EXPECT_EQ(0, session.sendError(moqmsg::ErrorCode::e_UNKNOWN_SUBSCRIBER, "who"));

    std::vector<ControlMessage> sent = session.controls();
    // One message per successful call, in call order, so the index below is the position of the
    // call: 0 is the registration and 6 the error.
    ASSERT_EQ(7u, sent.size());
    ASSERT_TRUE(sent[0].isRegisterModelNamesValue());
    EXPECT_EQ("prices.x", sent[0].registerModelNames().modelNames()[0].modelName());
    EXPECT_EQ(2, *sent[0].registerModelNames().modelNames()[0].publisherDistance());
    // The entry never set a watermark, and -1 is what it reads as after encoding and decoding.
    EXPECT_EQ(-1, sent[0].registerModelNames().modelNames()[0].throttleLowWatermark());
    ASSERT_EQ(2u, sent[1].unregisterModelNames().modelNames().size());
    EXPECT_TRUE(sent[2].isUnblacklistPublisherValue());
    EXPECT_EQ(3, sent[3].setModelNamePriorityGroup().priorityGroup());
    EXPECT_EQ(2, sent[4].setPublisherDistance().publisherDistance());
    EXPECT_EQ(0.5, sent[5].setLoad().load());
    EXPECT_EQ(moqmsg::ErrorCode::e_UNKNOWN_SUBSCRIBER, sent[6].error().code());
    // Only a code and a text were passed to sendError(), so the retryable flag is filled in by the
    // session.
    EXPECT_TRUE(sent[6].error().retryable());
    EXPECT_EQ(1u, logsStartingWith(observer, "Sent message to peer.  Peer: peer, Message: [ registerModelNames")
                      .size());

    // A failing channel: the result comes back, and the message is logged.
    session.failing = true;
    // The -9 comes from the failing RecordingSession and is passed through unchanged, both to the
    // caller and into the log line as the reason.
    EXPECT_EQ(-9, session.setLoad(1.5));
    const auto failures = logsStartingWith(observer, "Could not send message to peer.  Peer: peer, Reason: -9, "
                                                     "Message: [ setLoad = [ load = 1.5 ] ]");
    EXPECT_EQ(1u, failures.size());

    // Nothing is sent once stopped, and every send says 0.
    session.failing = false;
    // Drops the messages recorded so far, so that the empty check below speaks only of sends made
    // after the stop.
    session.clear();
    session.stop("done", session.stopState(), true);
    // Callers cannot tell from the result that the session has stopped: 0 here does not mean that
    // anything was written.
    EXPECT_EQ(0, session.registerModelNames({entry}));
    EXPECT_EQ(0, session.setLoad(1));
    EXPECT_EQ(0, session.sendMessage(update(1)));
    EXPECT_TRUE(session.written.empty());
}

TEST_F(SessionTest, VersionZeroPeersGetVersionZeroData)
{
    moqtcp::SessionConfig config = fixture.config();
    config.peerFeatures.protocolVersion = 0;
    // Not started: sending works without start(), which the version check relies on.
    RecordingSession old(config);
    ASSERT_EQ(0, old.sendMessage(update(5)));
    ASSERT_EQ(1u, old.blobs.size());
    moqmsg::CommonHeader header;
    ASSERT_EQ(0, moqmsg::HeaderUtil::loadCommonHeader(&header, old.blobs[0]));
    // update() built a version 1 message, so a 0 here shows that the session converted it for this
    // peer while the type stayed the same.
    EXPECT_EQ(0, header.version);
    EXPECT_EQ(moqmsg::MessageType::e_UPDATE, header.type);

    // Control messages go out as they are.
    ASSERT_EQ(0, old.setLoad(2));
    // Index 1, because the update sent before takes entry 0 of the recorded messages.
    ASSERT_TRUE(old.controls()[1].isSetLoadValue());

    config.peerFeatures.protocolVersion = 1;
    RecordingSession current(config);
    const kuwb::Blob message = update(5);
    ASSERT_EQ(0, current.sendMessage(message));
    std::string in, out;
    kuwb::BlobUtil::copyToString(&in, message);
    kuwb::BlobUtil::copyToString(&out, current.blobs[0]);
    // With a version 1 peer the blob passes through with no byte changed.
    EXPECT_EQ(in, out);
}

TEST_F(SessionTest, ReceivedMessages)
{
    moqtcp::SessionConfig config = fixture.config();
    RecordingSession      session(config);
    CountingObserver      watcher;
    session.addObserver(&watcher);
    session.addObserver(&watcher);  // once only
    session.start();

    // A control message reaches the endpoint, and the observers.
    ControlMessage message;
    message.makeUnsubscribe().subscriptionId() = 5;
    session.receive(control(message));
    ASSERT_EQ(1u, fixture.engine.requests.size());
    EXPECT_EQ(moqit::PublisherRequest::e_UNSUBSCRIBE, fixture.engine.requests[0].type);
    EXPECT_EQ((std::vector<int>{ControlMessage::e_SELECTION_ID_UNSUBSCRIBE}), watcher.selections);
    EXPECT_EQ(1u, logsStartingWith(observer, "Received message from peer.  Peer: peer, Message: "
                                             "[ unsubscribe = [ subscriptionId = 5 ] ]")
                      .size());

    // Kinds nobody handles are logged, and still observed.
    message.makeFeatureList().features().emplace_back("x");
    session.receive(control(message));
    EXPECT_EQ(1u, logsStartingWith(observer, "Received unknown message from peer: peer. Message: "
                                             "[ featureList = [ features = [ \"x\" ] ] ]")
                      .size());
    // A message with no selection at all still goes to the observers, with -1 as its id.
    message.reset();
    session.receive(control(message));
    // The three entries are the unsubscribe, the feature list and the empty message. Had the
    // second addObserver() call counted, there would be twice as many.
    EXPECT_EQ(3u, watcher.selections.size());
    EXPECT_EQ(-1, watcher.selections[2]);

    message.makeUnblacklistPublisher();
    session.receive(control(message));
    EXPECT_EQ(1, fixture.engine.unblacklists);

    // Heartbeats, an unknown type, a size that disagrees, a broken body.
    const char heartbeat[] = {0, 0, 0, 8, 1, 4, 8, 0};
    kuwb::Blob bytes(&fixture.factory);
    kuwb::BlobUtil::appendBytes(&bytes, heartbeat, 8);
    // Clears the log so that the count below is that of the heartbeat alone: it must be handled
    // without logging anything.
    observer.clear();
    session.receive(bytes);
    EXPECT_EQ(0, observer.numPublications());

    const char unknown[] = {0, 0, 0, 8, 1, 6, 8, 0};
    kuwb::Blob other(&fixture.factory);
    kuwb::BlobUtil::appendBytes(&other, unknown, 8);
    session.receive(other);
    EXPECT_EQ(1u, logsStartingWith(observer, "Received message with unknown type from peer: peer").size());

    const char shortOne[] = {0, 0, 0, 20, 1, 4, 8, 0};
    kuwb::Blob cut(&fixture.factory);
    kuwb::BlobUtil::appendBytes(&cut, shortOne, 8);
    observer.clear();
    session.receive(cut);
    // Exactly one record, at error severity, is expected for a message whose stated size and real
    // size differ.
    ASSERT_EQ(1, observer.numPublications());
    EXPECT_EQ(kivl_Severity::e_ERROR, observer.publication(0).severity);

    const char broken[] = {0, 0, 0, 12, 0, 1, 8, 0, 0x30, char(0x80), char(0xA0), char(0x80)};
    kuwb::Blob bad(&fixture.factory);
    kuwb::BlobUtil::appendBytes(&bad, broken, 12);
    observer.clear();
    session.receive(bad);
    EXPECT_EQ(1u, logsStartingWith(observer, "Couldn't decode schema message.  Peer: peer, Ret: ").size());
    // Four entries in total: the three counted before plus the unblacklist. The raw byte messages,
    // whether heartbeat, unknown type, cut or broken, reached no observer.
    EXPECT_EQ(3u, watcher.selections.size() - 1);  // the unblacklist only
}

TEST_F(SessionTest, IdentityPrefixes)
{
    // A subscribe behind an identity prefix whose model name uses it.
    ControlMessage message;
    moqmsg::Subscribe &subscribe  = message.makeSubscribe();
    subscribe.model().modelName() = "user.$(uuid)";
    moqmsg::Tag &tag              = subscribe.model().tags().tags().emplace_back();
    tag.name()                    = "@uuid";
    // This is a complete message with its own header, and it is put whole behind the prefix. It
    // also serves later as the case without a prefix.
    const kuwb::Blob body         = control(message);
    std::string      inner;
    kuwb::BlobUtil::copyToString(&inner, body);
    // The explicit lengths here and in the loop are needed because the literals contain zero
    // bytes, at which the string would otherwise end.
    std::string prefixed = std::string("\0\0\0\0\0\5\x08\0", 8);
    for (int i = 0; i < 7; ++i) {
        // Appends seven groups of four bytes, 28 in all, of which only the first is non-zero. Its
        // 42 is what the model name "user.42" below is built from.
        prefixed += std::string("\0\0\0", 3) + char(i == 0 ? 42 : 0);
    }
    prefixed += '\1';  // no session id text
    prefixed += inner;
    // The size is known only now, so the first four bytes, left at zero until here, are
    // overwritten with the most significant byte first. It covers 8 + 28 + 1 = 37 bytes of prefix
    // plus the inner message.
    const std::uint32_t total = std::uint32_t(prefixed.size());
    prefixed[0] = char(total >> 24);
    prefixed[1] = char(total >> 16);
    prefixed[2] = char(total >> 8);
    prefixed[3] = char(total);
    kuwb::Blob blob(&fixture.factory);
    kuwb::BlobUtil::appendBytes(&blob, prefixed.data(), int(prefixed.size()));

    // Without acceptIdentityPrefix, the default in this configuration, the prefixed message fails
    // to decode with -3 and nothing reaches the engine.
    RecordingSession refusing(fixture.config());
    refusing.receive(blob);
    EXPECT_TRUE(fixture.engine.requests.empty());
    EXPECT_EQ(1u, logsStartingWith(observer, "Couldn't decode schema message.  Peer: peer, Ret: -3").size());

    moqtcp::SessionConfig config = fixture.config();
    config.acceptIdentityPrefix  = true;
    RecordingSession accepting(config);
    accepting.receive(blob);
    ASSERT_EQ(1u, fixture.engine.requests.size());
    EXPECT_EQ("user.42", fixture.engine.requests[0].model.name.str());

    // Without a prefix and without a configured identity the name is kept.
    accepting.receive(body);
    ASSERT_EQ(2u, fixture.engine.requests.size());
    EXPECT_EQ("user.$(uuid)", fixture.engine.requests[1].model.name.str());
}

TEST_F(SessionTest, HeartbeatCheck)
{
    moqtcp::SessionConfig config = fixture.config();
    config.heartbeatInterval     = 4;
    config.inactivityTimeout     = 30;
    RecordingSession session(config);

    // Elapsed time is cut to whole seconds: 3.9 counts as 3, below the interval of 4, so no
    // heartbeat goes out yet.
    fixture.advance(3.9);
    session.checkHeartbeat();
    EXPECT_TRUE(session.written.empty());
    fixture.advance(0.1);  // 4 whole seconds since anything was sent
    session.checkHeartbeat();
    ASSERT_EQ(1u, session.written.size());
    EXPECT_EQ(std::string("\0\0\0\x08\x01\x04\x08\0", 8), session.written[0]);

    // Sending anything postpones the next heartbeat.
    fixture.advance(2);
    session.setLoad(1);
    fixture.advance(3);
    session.checkHeartbeat();
    // The two are the first heartbeat and the load message. The load went out at 6 s, so at 9 s
    // only 3 s have passed, and the next heartbeat is due at 10 s.
    EXPECT_EQ(2u, session.written.size());
    fixture.advance(1);
    session.checkHeartbeat();
    EXPECT_EQ(3u, session.written.size());

    // 30.9 s of silence is 30 whole seconds: kept.  31 s: closed.
    fixture.advance(30.9 - 10);
    session.checkHeartbeat();
    EXPECT_EQ(0, session.closes.load());
    fixture.advance(0.1);
    session.checkHeartbeat();
    EXPECT_EQ(1, session.closes.load());
    EXPECT_EQ(1u, logsStartingWith(observer, "Stopping session with peer [UNKNOWN] because we haven't received "
                                             "any messages from it in 31s.")
                      .size());

    // Anything received counts as life, heartbeats too.
    RecordingSession lively(config);
    const char heartbeat[] = {0, 0, 0, 8, 1, 4, 8, 0};
    kuwb::Blob bytes(&fixture.factory);
    kuwb::BlobUtil::appendBytes(&bytes, heartbeat, 8);
    fixture.advance(29);
    lively.receive(bytes);
    fixture.advance(29);
    // 58 s have passed since this session was made but only 29 s since the heartbeat came in, so
    // it stays open only because the heartbeat was counted.
    lively.checkHeartbeat();
    EXPECT_EQ(0, lively.closes.load());

    // A failed heartbeat is logged and tried again at the next check.
    lively.failing = true;
    fixture.advance(5);
    lively.checkHeartbeat();
    EXPECT_EQ(1u, logsStartingWith(observer, "Failed sending heartbeat to peer.  Peer: peer, Ret: -9").size());
}

TEST_F(SessionTest, HeartbeatsAreScheduledOnlyWhenNegotiated)
{
    moqu::ThreadUtil      threads(kyrmt::ThreadAttributes(), 1, 1, 1000);
    moqtcp::SessionConfig config = fixture.config();
    config.threadUtil            = &threads;
    config.heartbeatInterval     = 5;
    config.inactivityTimeout     = 30;

    // One row per condition: keep-alive negotiated, a non-zero interval and a non-zero timeout.
    // Each of the last three rows breaks one of them, and that alone must prevent scheduling.
    struct Case {
        bool keepAlive;
        int  interval;
        int  timeout;
        bool scheduled;
    };
    const Case cases[] = {{true, 5, 30, true}, {false, 5, 30, false}, {true, 0, 30, false}, {true, 5, 0, false}};
    for (const Case &c : cases) {
        moqtcp::SessionConfig each             = config;
        each.peerFeatures.keepAliveHeartbeats  = c.keepAlive;
        each.heartbeatInterval                 = c.interval;
        each.inactivityTimeout                 = c.timeout;
        RecordingSession session(each);
        session.start();
        EXPECT_EQ(c.scheduled, session.heartbeatScheduled()) << c.keepAlive << c.interval << c.timeout;
        session.stop("test", session.stopState(), true);
        // stop() also takes the check off the scheduler, so it does not run for a stopped session.
        EXPECT_FALSE(session.heartbeatScheduled());
    }
}

TEST_F(SessionTest, AHeartbeatCloseThatStopsTheSessionOnTheSchedulerThread)
{
    // The channel reports its end at once, so the stop runs inside the
    // heartbeat check on the scheduler's thread: it must not wait for
    // itself.
    moqu::ThreadUtil      threads(kyrmt::ThreadAttributes(), 1, 1, 1000);
    moqtcp::SessionConfig config = fixture.config();
    config.threadUtil            = &threads;
    config.heartbeatInterval     = 1;   // checks every 0.5 s
    config.inactivityTimeout     = 1;
    config.peerFeatures.keepAliveHeartbeats = true;
    RecordingSession session(config);
    // Makes closeChannel() lead straight to a stop, which puts that stop on the thread running the
    // check.
    session.stopOnClose = true;
    std::mutex              lock;
    std::condition_variable done;
    struct Stopped : moqtcp::SessionEventObserver {
        std::mutex              *lock;
        std::condition_variable *done;
        bool                     stopped = false;
        void onSessionStopped(std::string_view) override
        {
            // The flag is set under the mutex the test waits with, so a stop that happens before
            // the wait begins is still seen by the predicate.
            std::lock_guard<std::mutex> guard(*lock);
            stopped = true;
            done->notify_all();
        }
    } stopped;
    stopped.lock = &lock;
    stopped.done = &done;
    session.addObserver(&stopped);
    session.start();
    fixture.advance(100);  // silent for long
    std::unique_lock<std::mutex> guard(lock);
    // This limit is real time, unlike advance(), which only moves the clock the session reads. It
    // turns a deadlock into a failed test instead of a hang.
    ASSERT_TRUE(done.wait_for(guard, std::chrono::seconds(30), [&] { return stopped.stopped; }));
    EXPECT_EQ(moqtcp::SessionPartialImp::e_STOPPED, session.stopState()->load());
}

TEST_F(SessionTest, AHeartbeatCloseDuringAStopElsewhereDoesNotWaitForThatStop)
{
    // Another thread's stop is under way (it waits for this heartbeat
    // check) when the check's channel close makes the channel report its
    // end: the stop that follows on the check's thread must return at once.
    struct Racing : RecordingSession {
        using RecordingSession::RecordingSession;
        bool simulate = true;
        void closeChannel() override
        {
            ++closes;
            if (simulate) {
                // Cleared first, so that the real stop at the end of the test only counts its
                // close and does not enter the simulation again.
                simulate = false;
                stopState()->store(e_STOPPING);
                // No other thread will ever finish the pretended stop, so if this call waited for
                // e_STOPPED the test would never return.
                stop("Connection terminated", stopState(), true);
                // Puts the state back so that the final stop() finds a running session and goes
                // through its whole sequence.
                stopState()->store(e_RUNNING);
            }
        }
    };
    moqtcp::SessionConfig config = fixture.config();
    config.heartbeatInterval     = 1;
    config.inactivityTimeout     = 1;
    Racing session(config);
    fixture.advance(5);
    session.checkHeartbeat();  // returns: the inner stop did not spin
    EXPECT_EQ(1, session.closes.load());
    EXPECT_EQ(moqtcp::SessionPartialImp::e_RUNNING, session.stopState()->load());
    session.stop("end", session.stopState(), true);
    EXPECT_EQ(moqtcp::SessionPartialImp::e_STOPPED, session.stopState()->load());
}

TEST_F(SessionTest, Stop)
{
    moqtcp::SessionConfig config = fixture.config();
    RecordingMonitor      monitor;
    config.monitor = &monitor;
    RecordingSession session(config);
    CountingObserver first, second;
    session.addObserver(&first);
    session.addObserver(&second);
    session.start();

    // StopSession from the peer stops the session with its reason.
    ControlMessage message;
    message.makeStopSession() = "bye";
    session.receive(control(message));
    EXPECT_EQ(moqtcp::SessionPartialImp::e_STOPPED, session.stopState()->load());
    EXPECT_EQ(moqtcp::SessionPartialImp::e_STOPPED, session.stateAtClose.load());  // stopped before the close
    EXPECT_EQ(1, session.closes.load());
    EXPECT_EQ(1u, logsStartingWith(observer, "Stopping session with peer: peer, reason: bye").size());
    EXPECT_EQ(std::vector<std::string>{"peer"}, first.stopped);
    EXPECT_EQ(std::vector<std::string>{"peer"}, second.stopped);
    // The monitor gets an empty model name, its sign that the session has stopped rather than that
    // one name was withdrawn.
    EXPECT_EQ(std::vector<std::string>{"unregistered 7 ''"}, monitor.take());

    // A second stop returns at once; nothing more happens.
    session.stop("again", session.stopState(), true);
    EXPECT_EQ(1, session.closes.load());
    EXPECT_EQ(1u, first.stopped.size());

    // Once stopped: no observers change, nothing is received.
    CountingObserver late;
    // Neither call has an effect on a stopped session, and the message received next is dropped
    // before it reaches the engine or an observer.
    session.addObserver(&late);
    session.removeObserver(&first);
    message.makeUnsubscribe().subscriptionId() = 1;
    session.receive(control(message));
    EXPECT_TRUE(fixture.engine.requests.empty());
    EXPECT_TRUE(late.selections.empty());
}

TEST_F(SessionTest, ConcurrentStopsRunTheSequenceOnce)
{
    RecordingSession session(fixture.config());
    session.start();
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] { session.stop("race", session.stopState(), true); });
    }
    for (std::thread &t : threads) {
        // All four calls must return before the checks, whichever of them ran the sequence. The
        // threads use the session by reference, so they must also end before it does.
        t.join();
    }
    EXPECT_EQ(1, session.closes.load());
    EXPECT_EQ(moqtcp::SessionPartialImp::e_STOPPED, session.stopState()->load());
}

TEST_F(SessionTest, ObserversKeepTheirOrder)
{
    RecordingSession session(fixture.config());
    CountingObserver a, b, c;
    session.addObserver(&a);
    session.addObserver(&b);
    session.addObserver(&c);
    // Takes out the middle observer: the ones before and after it must each still get the message
    // exactly once.
    session.removeObserver(&b);
    ControlMessage message;
    message.makeSetLoad();
    session.receive(control(message));
    EXPECT_EQ(1u, a.selections.size());
    EXPECT_TRUE(b.selections.empty());
    EXPECT_EQ(1u, c.selections.size());
}

// ---- The receive pool

struct PoolTest : SessionTest {
    std::unique_ptr<moqtcp::ReceivePool> pool;

    std::unique_ptr<moqu::ThreadUtil> threads;

    void makePool(int capacity, bool withThreads = false)
    {
        moqtcp::ReceivePool::Config config(
            1, &moqtcp::ReceivePoolUtil::process,
            [capacity](moxd::MultiFixedQueueThreadPool_QueueCreatorRet *, int, kyrma::Allocator *allocator) {
                return moqtcp::ReceivePool::newQueue(allocator, capacity, allocator);
            });
        if (withThreads) {
            threads           = std::make_unique<moqu::ThreadUtil>(kyrmt::ThreadAttributes(), 2, 2, 1000);
            config.threadPool = &threads->parallelPool();
        }
        pool = std::make_unique<moqtcp::ReceivePool>(config);
        // A fatal failure here leaves only makePool(), and the calling test goes on.
        ASSERT_EQ(0, pool->start());
    }
};

TEST_F(PoolTest, AServiceDropsWhatDoesNotFitAndReportsOncePerPeriod)
{
    makePool(1);  // no threads: events wait in the queue until the pool stops
    moqtcp::SessionConfig config  = fixture.config();
    config.queuePool              = pool.get();
    // Being a service is what makes the session drop messages when the queue is full.
    config.ownFeatures.isService  = true;
    RecordingSession session(config);
    ControlMessage   message;
    message.makeSetLoad();
    const kuwb::Blob blob = control(message);

    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 6; ++i) {  // one fits, five drop
        session.receive(blob);
    }
    const std::string stderrText = ::testing::internal::GetCapturedStderr();
    const std::string warning = "[MOQ_SDK_WARNING] [SLOW_CONSUMER] The maximum number of unprocessed MOQ "
                                "messages allowed has been exceeded and will cause further messages to be dropped.";
    // Of the five drops the first is logged at once, and the other four are only counted until the
    // period is over.
    EXPECT_EQ(1u, logsStartingWith(observer, warning).size());
    EXPECT_EQ(warning + "\n", stderrText);

    fixture.advance(10);
    ::testing::internal::CaptureStderr();
    session.receive(blob);
    ::testing::internal::GetCapturedStderr();
    // The seventh message is dropped too and, 10 s later, ends the period: it reports the 4 silent
    // drops and then repeats the warning, which makes two in all.
    EXPECT_EQ(1u, logsStartingWith(observer, "4 MOQ messages dropped since the last time this message was logged.")
                      .size());
    EXPECT_EQ(2u, logsStartingWith(observer, warning).size());

    // Stopping the pool delivers the one queued message.
    pool->stop();
    EXPECT_EQ(1u, fixture.engine.updates.size());
}

TEST_F(PoolTest, StopSessionThroughThePool)
{
    makePool(8, true);
    moqtcp::SessionConfig config = fixture.config();
    config.queuePool             = pool.get();
    RecordingSession session(config);
    ControlMessage   message;
    message.makeStopSession() = "later";
    session.receive(control(message));  // the message, then the stop, run on the pool
    // receive() returns before the stop has run on the pool's threads, so the state is polled.
    EXPECT_TRUE(eventually([&] {
        return session.stopState()->load() == moqtcp::SessionPartialImp::e_STOPPED;
    }));
    EXPECT_EQ(moqtcp::SessionPartialImp::e_STOPPED, session.stopState()->load());
    EXPECT_EQ(1u, logsStartingWith(observer, "Stopping session with peer: peer, reason: later").size());
    // Must come before the fixture goes: members are destroyed in reverse order, so the threads
    // the pool runs on would end before the pool.
    pool->stop();
}

}  // namespace
}  // namespace moqtcp_sessionpartialimp_test
