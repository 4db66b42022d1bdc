/*
 * Drives the endpoint that joins one peer's session to a publish/subscribe engine and checks what
 * comes out at either end. In the first part the fixture's engine, the recording session and the
 * monitor keep what they are given, so a test feeds a message in on one side and reads the records
 * on the other. The monitor's take() hands over its lines and empties it, whereas controls() and
 * the engine's lists keep growing, which is why later checks use higher indexes. The second part
 * puts a moqr::Engine behind the session, with a router and a registry that log into one record
 * guarded by a mutex. Work may reach that record on pool threads, so the test there polls with
 * eventually() instead of reading at once.
 */
#include <moqtcp_pubsub2.h>

#include <moqtcp_testsupport.t.h>

#include <moqmsg_messagewriter.h>
#include <moqmsg_optionswriter.h>
#include <kypc_hvhost.h>
#include <moxu_machinestatemanager.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <unistd.h>

namespace moqtcp_pubsub2_test {
namespace {

using namespace moqtcp_test;
using moqmsg::ControlMessage;

// Members are built in the order they are declared: logging takes the observer's address and
// config is made from fixture, so neither may move above what it uses. A new object is made for
// each test, so the monitor's handles start again at 100. The monitor is not connected until a
// test sets config.monitor, and that has to happen before the session is constructed.
struct EndpointTest : ::testing::Test {
    kivl_TestObserver     observer;
    kivl_LoggerManager    logging{&observer, allLevels()};
    Fixture               fixture;
    RecordingMonitor      monitor;
    moqtcp::SessionConfig config = fixture.config();

    kuwb::Blob control(const ControlMessage &message) { return framed(message, &fixture.factory); }

    // Builds a one-record update that also carries a metadata option, so that option stripping and
    // byte counting have something to work on. The option is finished before its blob is added,
    // and the writer is finished before the message is read.
    kuwb::Blob update(std::uint32_t modelId)
    {
        moqmsg::MessageWriter writer(&fixture.factory, modelId, 0, 1);
        writer.setInt32(writer.addRecord("r"), writer.fieldIndex(3), 42);
        moqmsg::OptionsWriter option(&fixture.factory, moqmsg::OptionType::e_METADATA);
        option.addString("k", "v");
        option.finish();
        writer.addOption(option.blob());
        // EXPECT, not ASSERT: the fatal form returns without a value, which does not compile in a
        // function that returns a blob.
        EXPECT_TRUE(writer.finish());
        return writer.message();
    }

    // The model id is set beside the message and nothing here checks that the two agree, so
    // callers pass the number they gave to update().
    kyrma::ManagedPtr<moqit::SubscriberData> dataOf(const kuwb::Blob &message, std::uint32_t modelId)
    {
        auto data     = fixture.dataPool.getObject();
        data->type    = moqit::SubscriberData::e_UPDATE;
        data->modelId = modelId;
        data->message = message;
        return data;
    }

    // The two ids play different parts: a response is matched by request id, an unsubscribe by
    // subscription id. Recap request id, distance and tags are left alone, so that a test sees
    // their absence unless it sets them.
    static moqmsg::Subscribe subscribeOf(std::uint32_t requestId, std::uint64_t subscriptionId)
    {
        moqmsg::Subscribe s;
        s.requestId()        = requestId;
        s.subscriptionId()   = subscriptionId;
        s.model().modelName() = "prices.x";
        s.fieldList().fields().emplace_back("bid");
        return s;
    }
};

TEST_F(EndpointTest, StartRegistersTheNameAndThePatternsOfThePeer)
{
    // Named after the process: copies of this program running at once
    // must not rewrite or remove each other's lists.
    const std::string path =
        ::testing::TempDir() + "moqtcp_pubsub2_hosts_" + std::to_string(::getpid()) + ".lst";
    {
        // The stream has to be closed before the database below reads the file; the inner block
        // does that.
        std::ofstream list(path);
        list << "alpha 17 rack\n";
    }
    // The temporary stream is destroyed at the end of the statement, which writes the file out.
    // The 17 ties the files together: alpha has it in the list, and alpha-alt refers to it here.
    std::ofstream(path + ".alias") << "alpha-alt x 17\n";
    kypc::HvHostDatabase database(path, path + ".alias");
    // With names and aliases both asked for, the peer "alpha" gives three patterns below: its
    // name, its alias alpha-alt and its number 17.
    kypc::HvHost         hosts(&database, kypc::HvHost::e_NAME | kypc::HvHost::e_ALIAS);

    config.registerHostPatterns        = true;
    config.registerPidPattern          = true;
    config.hostDatabase                = &hosts;
    config.peerFeatures.isBroker       = true;
    config.peerFeatures.machineName    = "alpha";
    config.peerFeatures.task           = "brk";
    config.peerFeatures.pid            = 12;
    RecordingSession session(config);
    session.start();
    // The name is put together from the peer's features as task(pid)@machine: "brk", 12 and
    // "alpha".
    EXPECT_STREQ("brk(12)@alpha", session.endpoint()->name());
    // Fatal on a mismatch, because the lines below index the list. The pid pattern is switched on
    // as well, yet none is expected: this peer is a broker not marked as a service, unlike the
    // second session below.
    ASSERT_EQ(3u, fixture.engine.registrations.size());
    EXPECT_EQ("@host=alpha.*", fixture.engine.registrations[0].pattern);
    EXPECT_EQ("@host=alpha-alt.*", fixture.engine.registrations[1].pattern);
    EXPECT_EQ("@host=17.*", fixture.engine.registrations[2].pattern);
    EXPECT_EQ(0, *fixture.engine.registrations[0].properties.dataCenter);
    EXPECT_FALSE(fixture.engine.registrations[0].properties.priority.has_value());
    // The list is compared whole, so the order counts too: the endpoint logs on as subscriber
    // first and as publisher second.
    EXPECT_EQ((std::vector<std::string>{"logonSubscriber", "logonPublisher"}), fixture.engine.calls);

    // A machine the database does not know: its name only.  A service
    // with a pid: its process pattern; with pid 0: none.
    Fixture other;
    // A Fixture of its own brings an empty engine, so the counts below do not include the three
    // registrations made above.
    moqtcp::SessionConfig unknown = other.config();
    unknown.registerHostPatterns  = true;
    unknown.registerPidPattern    = true;
    unknown.hostDatabase          = &hosts;
    unknown.peerFeatures.isBroker = true;
    // Being a broker and a service at once gives both kinds of pattern, the host pattern first.
    unknown.peerFeatures.isService = true;
    unknown.peerFeatures.pid       = 33;
    unknown.peerFeatures.machineName = "omega";
    RecordingSession second(unknown);
    second.start();
    ASSERT_EQ(2u, other.engine.registrations.size());
    EXPECT_EQ("@host=omega.*", other.engine.registrations[0].pattern);
    EXPECT_EQ("@pid=33.*", other.engine.registrations[1].pattern);

    Fixture third;
    moqtcp::SessionConfig noPid = third.config();
    noPid.registerPidPattern    = true;
    // Host patterns are not requested and the pid is not set, so neither source yields a pattern
    // and the engine's list stays empty.
    noPid.peerFeatures.isService = true;
    RecordingSession quiet(noPid);
    quiet.start();
    EXPECT_TRUE(third.engine.registrations.empty());
    std::remove(path.c_str());
    std::remove((path + ".alias").c_str());
}

// The distance handed to the engine depends on who the peer is. A broker's own figure is passed
// on, with 1 when it gives none; for a peer that is not a broker the result is 0, even when it
// sends one.
TEST_F(EndpointTest, RegistrationDistances)
{
    struct Case {
        bool               broker;
        std::optional<int> distance;
        int                expected;
    };
    // The second and the last row send the same distance, 3: from a broker it stays 3, from
    // another peer it becomes 0.
    const Case cases[] = {{true, std::nullopt, 1}, {true, 3, 3}, {false, std::nullopt, 0}, {false, 3, 0}};
    for (const Case &c : cases) {
        // Made anew in each pass, so that exactly one registration is expected for each row.
        Fixture               f;
        moqtcp::SessionConfig each   = f.config();
        each.peerFeatures.isBroker   = c.broker;
        RecordingSession session(each);
        moqmsg::ModelNameRegistration registration;
        registration.modelName()         = "prices.x";
        registration.priorityGroup()     = 4;
        registration.publisherDistance() = c.distance;
        // A result other than 0 shows that registerModelName() returns what the engine answered
        // and not a fixed success. It has to be in place before the call.
        f.engine.registerResults["prices.x"] = 5;
        EXPECT_EQ(5, session.endpoint()->registerModelName(registration));
        ASSERT_EQ(1u, f.engine.registrations.size());
        EXPECT_EQ(c.expected, *f.engine.registrations[0].properties.publisherDistance);
        EXPECT_EQ(4, *f.engine.registrations[0].properties.priority);
        // The endpoint is both a Publisher2 and a Subscriber2; the cast names the side under which
        // the engine must know it.
        EXPECT_EQ(static_cast<moqip::Publisher2 *>(session.endpoint()), f.engine.registrations[0].publisher);
    }
}

// A registration can also carry where the peer runs: its data centre, found through the host
// database, and its machine, as known to the machine state manager.
TEST_F(EndpointTest, RegistrationWithDataCentresAndMachines)
{
    const std::string path =
        ::testing::TempDir() + "moqtcp_pubsub2_sites_" + std::to_string(::getpid()) + ".lst";
    std::ofstream(path) << "alpha 17 rack SITE-C\n";
    kypc::HvHostDatabase       database(path, "");
    kypc::HvHost               hosts(&database, kypc::HvHost::e_NAME);
    moxu::MachineStateManager  machines("local", [](std::string_view) { return 0; });
    config.computeDataCenter   = true;
    config.hostDatabase        = &hosts;
    config.machineStateManager = &machines;
    // The machine name in the peer's features is not set by this test; the host comes from the
    // second argument, where "alpha:5000" is cut to "alpha" and then looked up in the list.
    RecordingSession session(config, "alpha:5000");
    moqmsg::ModelNameRegistration registration;
    registration.modelName() = "prices.x";
    EXPECT_EQ(0, session.endpoint()->registerModelName(registration));
    ASSERT_EQ(1u, fixture.engine.registrations.size());
    const moqip::PublisherProperties &properties = fixture.engine.registrations[0].properties;
    EXPECT_EQ(3, *properties.dataCenter);  // the host is the description up to ':'
    // Must hold before the next line dereferences it.
    ASSERT_TRUE(properties.machine);
    EXPECT_EQ("alpha", *properties.machine);
    EXPECT_EQ(1, machines.numMachines());
    std::remove(path.c_str());
}

// Goes in as a framed message through receive(), so framing, decoding and dispatch are covered
// too, where other tests call the endpoint's receive methods directly.
TEST_F(EndpointTest, PriorityGroupsReachTheMonitorAndTheEngine)
{
    config.monitor = &monitor;
    RecordingSession session(config);
    ControlMessage   message;
    // This is a reference into message, so the fields have to be set before control() frames it.
    auto            &set = message.makeSetModelNamePriorityGroup();
    set.modelName()      = "prices.x";
    set.priorityGroup()  = 6;
    session.receive(control(message));
    // The 7 is the number that also appears in the "unregistered 7" line when a session stops; the
    // 6 is the priority group from the message.
    EXPECT_EQ(std::vector<std::string>{"priority 7 prices.x 6"}, monitor.take());
    ASSERT_EQ(1u, fixture.engine.updates.size());
    EXPECT_EQ("prices.x", fixture.engine.updates[0].pattern);
    EXPECT_EQ(6, *fixture.engine.updates[0].properties.priority);
}

// Follows two subscriptions from arrival to the end of the session. Number 40 gets monitor handle
// 100, is answered and unsubscribed; number 41 gets handle 101, is never answered and is left for
// stop() to release.
TEST_F(EndpointTest, SubscribeFromThePeer)
{
    config.monitor                     = &monitor;
    config.peerFeatures.machineNumber  = 9;
    RecordingSession session(config);
    session.start();

    // The ids, the recap id and the distance all differ (3, 40, 8, 2), so a value copied into the
    // wrong field shows up below.
    moqmsg::Subscribe s   = subscribeOf(3, 40);
    s.recapRequestId()    = 8;
    s.distance()          = 2;
    moqmsg::Tag &tag      = s.model().tags().tags().emplace_back();
    tag.name()            = "venue";
    tag.value()           = "v1";
    // No identity is needed here, since the model name has no placeholders to fill.
    EXPECT_EQ(0, session.endpoint()->receiveSubscribe(s, nullptr));
    ASSERT_EQ(1u, fixture.engine.requests.size());
    // This refers to an element of the engine's list and is not used after the next subscribe,
    // which appends to that list.
    const moqit::PublisherRequest &r = fixture.engine.requests[0];
    EXPECT_EQ(moqit::PublisherRequest::e_SUBSCRIBE, r.type);
    EXPECT_EQ(3u, r.requestId);
    EXPECT_EQ(40u, r.subscriptionId);
    EXPECT_EQ(8u, r.recapRequestId);
    EXPECT_EQ(2, *r.distance);
    EXPECT_EQ("v1", r.model.tags.at(moxu::Symbol("venue")).str());
    EXPECT_TRUE(r.fields.contains(moxu::Symbol("bid")));
    EXPECT_EQ(std::vector<std::string>{"added 40 prices.x -> 100"}, monitor.take());

    // A recap request id of all ones means none; no distance stays none.
    moqmsg::Subscribe plain = subscribeOf(4, 41);
    plain.recapRequestId()  = 0xFFFFFFFFu;
    session.endpoint()->receiveSubscribe(plain, nullptr);
    // The 32-bit value 4294967295 must not reach the engine as a real id; it is turned into the
    // constant for no id.
    EXPECT_EQ(moqit::PublisherRequest::k_NO_ID, fixture.engine.requests[1].recapRequestId);
    EXPECT_FALSE(fixture.engine.requests[1].distance.has_value());

    // The peer's answer gets the model id to the monitor and counts bytes.
    auto response       = fixture.responsePool.getObject();
    response->type      = moqit::SubscriberResponse::e_SUBSCRIBE_RESPONSE;
    response->status    = moqit::SubscriberResponse::e_SUCCESS;
    // Answers the subscription with id 40, whose request id is 3. Request 4 gets no answer, which
    // is why one pending subscribe remains further down.
    response->requestId = 3;
    response->modelId   = 77;
    session.endpoint()->onSubscribeResponse(std::move(response));
    // Throws away what the answer made the monitor record, so that the next take() shows the
    // unsubscribe alone.
    monitor.take();
    const kuwb::Blob message = update(77);
    config.peerFeatures.supportsOptions = true;
    session.endpoint()->onUpdate(dataOf(message, 77));
    // The counter is found by model id, 77, and holds the full length of the message as it was
    // handed to onUpdate().
    EXPECT_EQ(std::uint64_t(message.length()), monitor.counters[77]->load());

    // Unsubscribing releases the handle; the bookkeeping stays bounded.
    moqmsg::Unsubscribe unsubscribe;
    unsubscribe.subscriptionId() = 40;
    session.endpoint()->receiveUnsubscribe(unsubscribe);
    EXPECT_EQ(std::vector<std::string>{"removed 100"}, monitor.take());
    // Index 2, as the two subscribes came before it.
    EXPECT_EQ(moqit::PublisherRequest::e_UNSUBSCRIBE, fixture.engine.requests[2].type);
    EXPECT_EQ(40u, fixture.engine.requests[2].subscriptionId);
    EXPECT_EQ(1u, session.endpoint()->numSubscriptions());  // 41 is still there
    // The one still waiting is request 4; request 3 left the list when its response came.
    EXPECT_EQ(1u, session.endpoint()->numPendingSubscribes());

    // Stop releases what is left, once.
    session.stop("end", session.stopState(), true);
    // Handle 100 is absent because the unsubscribe has released it already. Subscriptions are
    // released before the session itself is unregistered.
    EXPECT_EQ((std::vector<std::string>{"removed 101", "unregistered 7 ''"}), monitor.take());
    EXPECT_EQ(0u, session.endpoint()->numSubscriptions());
}

// Repeats subscribe, answer and unsubscribe with new ids in each round. If any table kept an entry
// per round, its size would end near 2000 instead of at the figures checked below.
TEST_F(EndpointTest, APeerThatSubscribesForEverDoesNotGrowTheEndpoint)
{
    config.monitor = &monitor;
    RecordingSession session(config);
    session.start();
    for (std::uint32_t i = 0; i < 2000; ++i) {
        session.endpoint()->receiveSubscribe(subscribeOf(i, 1000 + i), nullptr);
        auto response       = fixture.responsePool.getObject();
        response->type      = moqit::SubscriberResponse::e_SUBSCRIBE_RESPONSE;
        response->status    = moqit::SubscriberResponse::e_SUCCESS;
        // Starts at 0, so a request id of 0 has to be matched like any other.
        response->requestId = i;
        // The same model id in each round: counters belong to models and not to subscriptions, so
        // one counter is left in the end, even after the last unsubscribe.
        response->modelId   = 5;
        session.endpoint()->onSubscribeResponse(std::move(response));
        moqmsg::Unsubscribe unsubscribe;
        unsubscribe.subscriptionId() = 1000 + i;
        session.endpoint()->receiveUnsubscribe(unsubscribe);
    }
    EXPECT_EQ(0u, session.endpoint()->numSubscriptions());
    EXPECT_EQ(0u, session.endpoint()->numPendingSubscribes());
    EXPECT_EQ(1u, session.endpoint()->numModelCounters());
    // Stopping comes before the count on purpose: a handle that was released but not forgotten
    // would be released again here and push the total above 2000.
    session.stop("end", session.stopState(), true);
    int removed = 0;
    for (const std::string &call : monitor.take()) {
        // rfind() from position 0 can match only at the start of the string, which makes it a
        // prefix test; the comparison adds 1 or 0.
        removed += call.rfind("removed", 0) == 0;
    }
    EXPECT_EQ(2000, removed);  // one release per subscription, none twice
}

// A refused subscription must stop at the endpoint: the engine gets no request, the peer gets a
// response with an error, and for an unfilled placeholder the call returns nonzero and a line is
// logged.
TEST_F(EndpointTest, SubscriptionsRefused)
{
    // A placeholder that no identity fills.
    moqtcp::Identity identity;
    identity.uuid = 5;
    RecordingSession session(config);
    moqmsg::Subscribe s   = subscribeOf(6, 60);
    // Tag "@firm" goes with the first placeholder, but $(nothing) has no tag, so at least one
    // placeholder is left whatever the identity holds.
    s.model().modelName() = "user.$(firm).$(nothing)";
    moqmsg::Tag &tag      = s.model().tags().tags().emplace_back();
    tag.name()            = "@firm";
    EXPECT_NE(0, session.endpoint()->receiveSubscribe(s, &identity));
    EXPECT_TRUE(fixture.engine.requests.empty());
    std::vector<ControlMessage> sent = session.controls();
    ASSERT_EQ(1u, sent.size());
    // The type of the message is checked before its content is read, since a control message holds
    // one of several kinds.
    ASSERT_TRUE(sent[0].isSubscribeResponseValue());
    EXPECT_EQ(6u, sent[0].subscribeResponse().requestId());
    ASSERT_TRUE(sent[0].subscribeResponse().error().has_value());
    EXPECT_EQ("Couldn't replace all system value placeholders in modelName",
              sent[0].subscribeResponse().error()->description());
    EXPECT_FALSE(sent[0].subscribeResponse().error()->retryable());
    EXPECT_EQ(1u, logsStartingWith(observer, "Rejecting subscription because not all system value placeholders "
                                             "in modelName could be replaced.  Request: [ subscribe = ")
                      .size());

    moqmsg::Resubscribe again;
    again.requestId()         = 7;
    again.model().modelName() = "user.$(nothing)";
    // The identity does have a uuid, but the name asks for $(nothing), so a usable tag alone does
    // not save the request.
    again.model().tags().tags().emplace_back().name() = "@uuid";
    session.endpoint()->receiveResubscribe(again, &identity);
    sent = session.controls();
    // The list still holds the first refusal, so the new one is at index 1.
    ASSERT_EQ(2u, sent.size());
    ASSERT_TRUE(sent[1].isResubscribeResponseValue());
    EXPECT_EQ(1u, logsStartingWith(observer, "Rejecting resubscription because not all system value "
                                             "placeholders in modelName could be replaced.")
                      .size());

    // The authorizer's refusal, with its text.
    moqtcp::SessionConfig guarded = fixture.config();
    // Set on a separate configuration, so the session above runs without it. Returning false
    // refuses, and the text written through the pointer is what the peer gets, here "not for you:
    // prices.x".
    guarded.subscriptionAuthorizer = [](std::string *error, const moqtcp::Features &, const moqmsg::Model &model) {
        *error = "not for you: " + std::string(model.modelName());
        return false;
    };
    RecordingSession refusing(guarded);
    refusing.endpoint()->receiveSubscribe(subscribeOf(8, 80), nullptr);
    // Both sessions share this engine, so an empty list covers the refusals above as well.
    EXPECT_TRUE(fixture.engine.requests.empty());
    sent = refusing.controls();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ("not for you: prices.x", sent[0].subscribeResponse().error()->description());
}

// Messages coming from the peer in its role as publisher are turned into the engine's own types.
// One message object is changed step by step between calls, so each result shows the effect of the
// last change.
TEST_F(EndpointTest, AnswersEventsAndDataFromThePeer)
{
    RecordingSession session(config);
    moqtcp::PubSub2 &endpoint = *session.endpoint();

    moqmsg::ModelEvent event;
    event.subscriptionId() = 4;
    event.code()           = moqmsg::ModelEventCode::e_PUBLISHER_LOST;
    event.flags()          = 1;
    // Four events go in and two come out: the bad model name and the changed publisher are not
    // passed on. The entry at index 1 is therefore the fourth event.
    endpoint.receiveModelEvent(event);
    event.code() = moqmsg::ModelEventCode::e_BAD_MODELNAME;
    endpoint.receiveModelEvent(event);
    event.code() = moqmsg::ModelEventCode::e_PUBLISHER_CHANGED;
    endpoint.receiveModelEvent(event);
    event.code() = moqmsg::ModelEventCode::e_PUBLISHER_NOT_FOUND;
    event.flags().reset();
    endpoint.receiveModelEvent(event);
    ASSERT_EQ(2u, fixture.engine.events.size());
    EXPECT_EQ(moqit::SubscriberEventType::e_PUBLISHER_LOST, fixture.engine.events[0].type);
    EXPECT_EQ(1u, fixture.engine.events[0].flags);
    EXPECT_EQ(moqit::SubscriberEventType::e_PUBLISHER_NOT_FOUND, fixture.engine.events[1].type);
    EXPECT_EQ(static_cast<moqip::Publisher2 *>(&endpoint), fixture.engine.events[0].publisher);

    moqmsg::SubscribeResponse answer;
    answer.requestId() = 1;
    answer.modelId()   = 2;
    answer.seqId()     = 3;
    endpoint.receiveSubscribeResponse(answer);
    // The first answer was sent without groups; from here on the list is present.
    answer.groups().emplace().groups() = {4, 5};
    endpoint.receiveSubscribeResponse(answer);
    answer.error().emplace().description() = "busy";
    endpoint.receiveSubscribeResponse(answer);
    answer.error()->retryable() = false;
    moqmsg::ResubscribeResponse reanswer;
    reanswer.error().emplace().retryable() = false;
    endpoint.receiveResubscribeResponse(reanswer);
    ASSERT_EQ(4u, fixture.engine.responses.size());
    // A peer that names no groups is treated as having sent the single group 0.
    EXPECT_EQ((std::pmr::vector<int>{0}), fixture.engine.responses[0].groupIds);
    EXPECT_EQ((std::pmr::vector<int>{4, 5}), fixture.engine.responses[1].groupIds);
    // Only the description was set on this error, so an error that does not say whether it can be
    // retried counts as retryable.
    EXPECT_EQ(moqit::SubscriberResponse::e_ERROR_RETRYABLE, fixture.engine.responses[2].status);
    EXPECT_EQ("busy", fixture.engine.responses[2].errorString);
    EXPECT_EQ(moqit::SubscriberResponse::e_RESUBSCRIBE_RESPONSE, fixture.engine.responses[3].type);
    EXPECT_EQ(moqit::SubscriberResponse::e_ERROR_NONRETRYABLE, fixture.engine.responses[3].status);

    moqmsg::ResolveResponse resolve;
    // The largest 32-bit id is an ordinary id here, unlike a recap request id of the same value.
    // It has to widen to 4294967295 in 64 bits, without the sign being extended.
    resolve.subscriptionId() = 0xFFFFFFFFu;
    resolve.status()         = moqmsg::ResolveStatus::e_ERROR_NON_RETRYABLE;
    resolve.resolvedModel().modelName() = "real.name";
    endpoint.receiveResolveResponse(resolve);
    ASSERT_EQ(1u, fixture.engine.resolveResponses.size());
    EXPECT_EQ(0xFFFFFFFFull, fixture.engine.resolveResponses[0].subscriptionId);
    EXPECT_EQ(moqit::ResolveResponse::e_ERROR_NON_RETRYABLE, fixture.engine.resolveResponses[0].status);
    EXPECT_EQ("real.name", fixture.engine.resolveResponses[0].model.name.str());

    // Data: updates reach the engine, unreadable ones are logged.
    EXPECT_EQ(0, endpoint.receiveUpdate(update(31)));
    ASSERT_EQ(1u, fixture.engine.data.size());
    EXPECT_EQ(31u, fixture.engine.data[0].modelId);
    kuwb::Blob junk(&fixture.factory);
    // The length is given because the bytes contain zeros; read as a C string, the data would end
    // at the first one.
    kuwb::BlobUtil::appendBytes(&junk, "\0\0\0\x08\0\x07\x08\0", 8);
    EXPECT_NE(0, endpoint.receiveUpdate(junk));
    EXPECT_NE(0, endpoint.receiveRecap(junk));
    // One line from the update and one from the recap: both refuse the message with the same text.
    EXPECT_EQ(2u, logsStartingWith(observer, "Couldn't load message header.  Ret: ").size());
}

// Settings sent by the peer become property updates at the engine. Priority and load are taken
// from this peer, whereas a publisher distance is accepted from brokers alone.
TEST_F(EndpointTest, PublisherSettingsFromThePeer)
{
    RecordingSession session(config);
    moqmsg::SetModelNamePriorityGroup group;
    group.modelName()     = "m";
    group.priorityGroup() = 2;
    session.endpoint()->receiveSetModelNamePriorityGroup(group);
    moqmsg::SetLoad load;
    load.load() = 0.25;
    session.endpoint()->receiveSetLoad(load);
    moqmsg::SetPublisherDistance distance;
    distance.modelName()         = "m";
    distance.publisherDistance() = 3;
    session.endpoint()->receiveSetPublisherDistance(distance);  // not from a broker: dropped
    // Three messages were received but two updates arrived; the distance is missing.
    ASSERT_EQ(2u, fixture.engine.updates.size());
    EXPECT_EQ(2, *fixture.engine.updates[0].properties.priority);
    EXPECT_EQ("", fixture.engine.updates[1].pattern);  // every pattern
    EXPECT_EQ(0.25, *fixture.engine.updates[1].properties.load);
    EXPECT_EQ(1u, logsStartingWith(observer, "[MOQ WARNING] Received 'SetPublisherDistance' message from "
                                             "non-broker.  Dropping message.  Peer: peer")
                      .size());

    // The same distance message goes to a second session, this time as a broker. The engine is
    // shared, so its update is the third one.
    config.peerFeatures.isBroker = true;
    RecordingSession broker(config);
    broker.endpoint()->receiveSetPublisherDistance(distance);
    ASSERT_EQ(3u, fixture.engine.updates.size());
    EXPECT_EQ(3, *fixture.engine.updates[2].properties.publisherDistance);
}

// Requests from the engine's side go out as control messages, one kind for each request type. The
// order of the table fixes the indexes used on the sent messages.
TEST_F(EndpointTest, RequestsTowardThePeer)
{
    RecordingSession session(config);
    moqtcp::PubSub2 &endpoint = *session.endpoint();
    const moqit::PublisherRequest::Type types[] = {
        moqit::PublisherRequest::e_SUBSCRIBE, moqit::PublisherRequest::e_RESUBSCRIBE,
        moqit::PublisherRequest::e_UNSUBSCRIBE, moqit::PublisherRequest::e_RECAP_REQUEST,
        moqit::PublisherRequest::e_UPDATE_SUBSCRIPTION, moqit::PublisherRequest::e_UNSPECIFIED};
    for (moqit::PublisherRequest::Type type : types) {
        // The same fields are filled whatever the type, so the checks show which of them end up in
        // each kind of message.
        auto r            = fixture.requestPool.getObject();
        r->type           = type;
        r->requestId      = 1;
        r->subscriptionId = 2;
        r->model.name     = moxu::Symbol("m");
        r->fields.insert(moxu::Symbol("f"));
        r->distance   = 3;
        r->beginSeqId = 4;
        r->endSeqId   = 5;
        endpoint.processRequest(std::move(r));
    }
    std::vector<ControlMessage> sent = session.controls();
    ASSERT_EQ(5u, sent.size());  // nothing for a request without a type
    EXPECT_EQ(3, *sent[0].subscribe().distance());
    // The recap request id was never set, and it is left out of the message instead of being sent
    // as a number.
    EXPECT_FALSE(sent[0].subscribe().recapRequestId().has_value());
    EXPECT_EQ("f", sent[0].subscribe().fieldList().fields()[0]);
    EXPECT_EQ("m", sent[1].resubscribe().model().modelName());
    EXPECT_EQ(2u, sent[2].unsubscribe().subscriptionId());
    EXPECT_EQ(4u, sent[3].recapRequest().beginSeqId());
    EXPECT_EQ(5u, sent[3].recapRequest().endSeqId());
    EXPECT_EQ(3, *sent[4].updateSubscription().distance());

    // A subscribe or resubscribe that cannot be written is answered for the
    // peer; other requests are not.
    session.failing = true;
    for (moqit::PublisherRequest::Type type : types) {
        auto r       = fixture.requestPool.getObject();
        r->type      = type;
        r->requestId = 9;
        endpoint.processRequest(std::move(r));
    }
    // Six requests fail to go out and two answers come back, in the order of the table.
    ASSERT_EQ(2u, fixture.engine.responses.size());
    EXPECT_EQ(moqit::SubscriberResponse::e_SUBSCRIBE_RESPONSE, fixture.engine.responses[0].type);
    EXPECT_EQ(moqit::SubscriberResponse::e_RESUBSCRIBE_RESPONSE, fixture.engine.responses[1].type);
    for (const moqit::SubscriberResponse &r : fixture.engine.responses) {
        EXPECT_EQ(moqit::SubscriberResponse::e_ERROR_RETRYABLE, r.status);
        EXPECT_EQ("Send Failed", r.errorString);
        // The answer keeps the request's id, so the failure can be matched to the request that
        // caused it.
        EXPECT_EQ(9u, r.requestId);
    }
}

// Events and responses from the engine go out to the peer, while the monitor is told when a
// subscription ends. Subscription 10 holds handle 100 and subscription 20 holds handle 101.
TEST_F(EndpointTest, DeliveriesTowardThePeer)
{
    config.monitor = &monitor;
    RecordingSession session(config);
    moqtcp::PubSub2 &endpoint = *session.endpoint();
    endpoint.receiveSubscribe(subscribeOf(1, 10), nullptr);
    endpoint.receiveSubscribe(subscribeOf(2, 20), nullptr);
    monitor.take();

    // PUBLISHER_NOT_FOUND keeps the monitor's handle, PUBLISHER_LOST releases it.
    auto event            = fixture.eventPool.getObject();
    event->type           = moqit::SubscriberEventType::e_PUBLISHER_NOT_FOUND;
    event->subscriptionId = 10;
    endpoint.onSubscriberEvent(std::move(event));
    EXPECT_TRUE(monitor.take().empty());
    // The first event was moved away, so another is taken from the pool before it is filled.
    event                 = fixture.eventPool.getObject();
    event->type           = moqit::SubscriberEventType::e_PUBLISHER_LOST;
    event->subscriptionId = 10;
    event->flags          = 1;
    endpoint.onSubscriberEvent(std::move(event));
    EXPECT_EQ(std::vector<std::string>{"removed 100"}, monitor.take());

    // A response without groups goes out without them; with an error.
    auto response         = fixture.responsePool.getObject();
    response->type        = moqit::SubscriberResponse::e_SUBSCRIBE_RESPONSE;
    response->status      = moqit::SubscriberResponse::e_ERROR_NONRETRYABLE;
    response->errorString = "no";
    // Request 2 belongs to subscription 20. No model id is set, and the monitor's line further
    // down shows that as 4294967295 for handle 101.
    response->requestId   = 2;
    endpoint.onSubscribeResponse(std::move(response));

    // A resolve response for a 64-bit subscription id keeps the low bits.
    auto resolve            = fixture.resolvePool.getObject();
    // The id is 4294967316; its low 32 bits are 20, so it finds that subscription and releases
    // handle 101.
    resolve->subscriptionId = 20 + (std::uint64_t(1) << 32);
    resolve->model.name     = moxu::Symbol("r");
    endpoint.onResolveResponse(std::move(resolve));
    resolve                 = fixture.resolvePool.getObject();
    resolve->subscriptionId = 20;
    endpoint.onResolveResponse(std::move(resolve));

    std::vector<ControlMessage> sent = session.controls();
    // Two events, one subscribe response and two resolve responses.
    ASSERT_EQ(5u, sent.size());
    EXPECT_EQ(moqmsg::ModelEventCode::e_PUBLISHER_NOT_FOUND, sent[0].modelEvent().code());
    // This event was sent without flags and the field stays absent; the next one had 1 and carries
    // it.
    EXPECT_FALSE(sent[0].modelEvent().flags().has_value());
    EXPECT_EQ(moqmsg::ModelEventCode::e_PUBLISHER_LOST, sent[1].modelEvent().code());
    EXPECT_EQ(1, *sent[1].modelEvent().flags());
    const moqmsg::SubscribeResponse &answer = sent[2].subscribeResponse();
    EXPECT_FALSE(answer.groups().has_value());
    // The response does not set this, and it goes out as true.
    EXPECT_TRUE(answer.recappable());
    EXPECT_EQ("no", answer.error()->description());
    EXPECT_FALSE(answer.error()->retryable());
    EXPECT_EQ(20u, sent[3].resolveResponse().subscriptionId());
    EXPECT_EQ("r", sent[3].resolveResponse().resolvedModel().modelName());
    // The refused answer still reaches the monitor; the second resolve
    // response finds no entry left to release.
    EXPECT_EQ((std::vector<std::string>{"modelId 101 4294967295", "removed 101"}), monitor.take());

    // A response that cannot be written unsubscribes at the engine.
    session.failing     = true;
    response            = fixture.responsePool.getObject();
    response->type      = moqit::SubscriberResponse::e_SUBSCRIBE_RESPONSE;
    // The response reports success, so without the unsubscribe the engine would go on serving a
    // subscription that the peer never heard was accepted.
    response->status    = moqit::SubscriberResponse::e_SUCCESS;
    response->requestId = 33;
    endpoint.onSubscribeResponse(std::move(response));
    // The peer's two subscribes are at indexes 0 and 1. The unsubscribe carries the request id of
    // the response, 33, which no subscribe in this test used.
    ASSERT_EQ(3u, fixture.engine.requests.size());
    EXPECT_EQ(moqit::PublisherRequest::e_UNSUBSCRIBE, fixture.engine.requests[2].type);
    EXPECT_EQ(33u, fixture.engine.requests[2].requestId);
}

// One message goes to two peers. Without option support the peer gets a shorter message; with it
// the message passes through untouched.
TEST_F(EndpointTest, OptionsAreStrippedForPeersWithoutThem)
{
    RecordingSession plain(config);
    const kuwb::Blob message = update(8);
    plain.endpoint()->onUpdate(dataOf(message, 8));
    ASSERT_EQ(1u, plain.blobs.size());
    moqmsg::CommonHeader header;
    ASSERT_EQ(0, moqmsg::HeaderUtil::loadCommonHeader(&header, plain.blobs[0]));
    EXPECT_EQ(0, header.optionsLength);
    // A header that merely says 0 would not be enough: the bytes of the options have to be gone as
    // well.
    EXPECT_LT(plain.blobs[0].length(), message.length());

    config.peerFeatures.supportsOptions = true;
    config.peerFeatures.protocolVersion = 1;
    RecordingSession rich(config);
    rich.endpoint()->onUpdate(dataOf(message, 8));
    ASSERT_EQ(1u, rich.blobs.size());
    // Equal addresses, not equal contents: the check fails if the message was copied on the way.
    EXPECT_EQ(message.buffer(0).data(), rich.blobs[0].buffer(0).data());  // the very same blob
}

// The failure is logged for the first message of a period and counted for the rest. When the
// period is over, the next failure reports the count and is logged in full again.
TEST_F(EndpointTest, OptionRemovalFailuresAreLoggedOncePerPeriod)
{
    RecordingSession session(config);
    // Version 1, options longer than the message: the removal fails.
    const char bytes[] = {0, 0, 0, 12, 1, 2, 12, 0, 0, 0, 1, 0};
    kuwb::Blob bad(&fixture.factory);
    kuwb::BlobUtil::appendBytes(&bad, bytes, 12);
    for (int i = 0; i < 25; ++i) {
        session.endpoint()->onUpdate(dataOf(bad, 1));
    }
    // A message whose options cannot be removed is dropped; it is not sent with them still in
    // place.
    EXPECT_TRUE(session.blobs.empty());
    const std::string warn = "[MOQ ERROR] Message dropped because removing options failed.  Ret: -1, Message: ";
    // Of the 25 failures one is logged, which leaves 24 held back, the number reported after the
    // clock moves on.
    EXPECT_EQ(1u, logsStartingWith(observer, warn).size());

    fixture.advance(10);
    session.endpoint()->onUpdate(dataOf(bad, 1));
    EXPECT_EQ((std::vector<std::string>{"THROTTLED_ACTION - resetting throttling counter "
                                        "'d_optionRemovalErrorThrottle' (24 actions skiped)."}),
              logsStartingWith(observer, "THROTTLED_ACTION"));
    EXPECT_EQ(2u, logsStartingWith(observer, warn).size());
}

// A resolved-model manager that stands between the peer and the engine.
struct Manager : moqip::Publisher2, moqip::Subscriber2 {
    std::vector<moqit::PublisherRequest> requests;
    // Stores a copy, because the managed pointer gives up its object when the call returns.
    // Nothing is forwarded, so a request that ends here never reaches the engine.
    void processRequest(kyrma::ManagedPtr<moqit::PublisherRequest> r) override { requests.push_back(*r); }
    const char *name() const override { return "manager"; }
    bool        isBroker() const override { return false; }
    void onSubscriberEvent(kyrma::ManagedPtr<const moqit::SubscriberEvent>) override {}
    void onSubscribeResponse(kyrma::ManagedPtr<const moqit::SubscriberResponse>) override {}
    void onResubscribeResponse(kyrma::ManagedPtr<const moqit::SubscriberResponse>) override {}
    void onUpdate(kyrma::ManagedPtr<const moqit::SubscriberData>) override {}
    void onRecap(kyrma::ManagedPtr<const moqit::SubscriberData>) override {}
};

// With a manager in place, requests from the peer go to it, and subscriber() names it instead of
// the endpoint. When the peer and this side both support model resolution, the factory is not
// called at all.
TEST_F(EndpointTest, TheResolvedModelManager)
{
    auto manager = std::make_shared<Manager>();
    int  made    = 0;
    // Captures the locals by reference, so they have to outlive the sessions that are built from
    // this configuration.
    config.resolvedModelManagerFactory = [&](moqip::Publisher2 *engine, moqip::Publisher2 *, moqip::Subscriber2 *,
                                             kyrma::Allocator *) {
        ++made;
        EXPECT_EQ(static_cast<moqip::Publisher2 *>(&fixture.engine), engine);
        // The one object is handed over twice, as a shared pointer that keeps it alive and as a
        // plain pointer.
        return moqtcp::ResolvedModelManagerHandle{manager, manager.get()};
    };
    RecordingSession session(config);
    EXPECT_EQ(1, made);
    EXPECT_EQ(static_cast<moqip::Subscriber2 *>(manager.get()), session.endpoint()->subscriber());
    session.start();
    // One more logon than without a manager, where the list ends after the publisher.
    EXPECT_EQ((std::vector<std::string>{"logonSubscriber", "logonPublisher", "logonSubscriber"}),
              fixture.engine.calls);
    session.endpoint()->receiveSubscribe(subscribeOf(1, 2), nullptr);
    EXPECT_EQ(1u, manager->requests.size());
    EXPECT_TRUE(fixture.engine.requests.empty());

    // Both sides resolving models: no manager.
    config.modelResolution                       = true;
    config.peerFeatures.supportsModelResolution  = true;
    RecordingSession direct(config);
    // The factory is still set in config, so the unchanged count shows that it was passed over for
    // this session.
    EXPECT_EQ(1, made);
    EXPECT_EQ(static_cast<moqip::Subscriber2 *>(direct.endpoint()), direct.endpoint()->subscriber());
}

}  // namespace
}  // namespace moqtcp_pubsub2_test

// ---- Against the engine, with test routers

#include <moqr_engine.h>
#include <moqr_engineconfig.h>
#include <moqr_model.h>
#include <moqr_router.h>

#include <kemmt_threadpool.h>
#include <kyrmt_threadattributes.h>

#include <climits>
#include <thread>

namespace moqtcp_pubsub2_engine_test {
namespace {

using namespace moqtcp_test;
using moqmsg::ControlMessage;

// The record shared by the router, the registry and the test. The three lists are touched only
// under the lock. The mutex is not recursive, so code that holds it must not call add() or has(),
// which both take it.
struct Seen {
    std::mutex                                 lock;
    std::vector<std::string>                   calls;
    std::vector<moqip::Subscriber2 *>          subscribers;
    std::vector<std::uint32_t>                 requestIds;
    std::atomic<int>                           registered{0};

    void add(std::string call)
    {
        std::lock_guard<std::mutex> guard(lock);
        calls.push_back(std::move(call));
    }
    bool has(const std::string &call)
    {
        std::lock_guard<std::mutex> guard(lock);
        // Whole strings are compared, so "publisher logoff" does not match an entry that ends in
        // "graceful".
        return std::find(calls.begin(), calls.end(), call) != calls.end();
    }
};

// Writes down the calls the test waits for and does no routing. It does not own the record it
// points to, which therefore has to live longer than the engine and its routers.
struct Router : moqr::Router {
    explicit Router(Seen *seen) : d_seen(seen) {}
    int subscribe(const moqit::PublisherRequest &r) override
    {
        {
            // The block ends before add() is called, as that locks the same mutex. The lists are
            // filled before the call is noted, so once has() finds "subscribe rates.y", the
            // subscriber and the request id are there to be read.
            std::lock_guard<std::mutex> guard(d_seen->lock);
            d_seen->subscribers.push_back(r.subscriber);
            d_seen->requestIds.push_back(r.requestId);
        }
        d_seen->add("subscribe " + std::string(r.model.name.str()));
        return 0;
    }
    int resubscribe(const moqit::PublisherRequest &) override { return 0; }
    int unsubscribe(moqip::Subscriber2 *, std::uint64_t id) override
    {
        d_seen->add("unsubscribe " + std::to_string(id));
        return 0;
    }
    int  requestRecap(const moqit::PublisherRequest &) override { return 0; }
    int  updateSubscription(const moqit::PublisherRequest &) override { return 0; }
    void setBatchMode(bool) override {}
    int  onSubscriptionEvent(const moqit::SubscriberEvent &) override { return 0; }
    int  onSubscribeResponse(const moqit::SubscriberResponse &) override { return 0; }
    int  onResubscribeResponse(const moqit::SubscriberResponse &) override { return 0; }
    int  onResolveResponse(const moqit::ResolveResponse &) override { return 0; }
    int  onRecap(const std::shared_ptr<const moqit::SubscriberData> &) override { return 0; }
    void onPublisherLogoff(moqip::Publisher2 *, bool graceful) override
    {
        // The flag goes into the text, so a test that waits for the graceful form is not satisfied
        // by the other one.
        d_seen->add(graceful ? "publisher logoff graceful" : "publisher logoff");
    }
    int subscriberLogoff(moqip::Subscriber2 *) override
    {
        d_seen->add("subscriber logoff");
        return 0;
    }
    void onNewPublisher(const moxu::Symbol &pattern) override { d_seen->add("new " + std::string(pattern.str())); }
    int  cancelSubscription(std::int64_t) override { return 1; }
    void stopPublisherModels(moqip::Publisher2 *, const moxu::Symbol &) override {}
    void unblacklistPublisher(moqip::Publisher2 *) override { d_seen->add("unblacklist"); }
    int  runIsolationMaintenance() override { return 0; }
    int  checkResponseTimeouts() override { return 0; }

  private:
    Seen *d_seen;
};

// Takes data and drops it, reporting success; the test looks at requests and registrations, not at
// data.
struct Model : moqr::Model {
    int routeUpdate(const moqit::SubscriberData &) override { return 0; }
    int routeRecap(const moqit::SubscriberData &) override { return 0; }
};

// Notes registrations by pattern and accepts them. The result 0 counts as success, which is what
// puts the name into the answer sent to the peer.
struct Registry : moqip::PublisherRegistry {
    explicit Registry(Seen *seen) : d_seen(seen) {}
    std::int32_t registerPublisher(moqip::Publisher2 *, const moxu::Symbol &pattern,
                                   const moqip::PublisherProperties &) override
    {
        d_seen->add("register " + std::string(pattern.str()));
        return 0;
    }
    std::int32_t updatePublisher(moqip::Publisher2 *, const moxu::Symbol &,
                                 const moqip::PublisherProperties &) override
    {
        return 0;
    }
    std::int32_t unregisterPublisher(moqip::Publisher2 *, const moxu::Symbol &pattern) override
    {
        d_seen->add("unregister " + std::string(pattern.str()));
        return 0;
    }
    void unregisterPublisherFromAll(moqip::Publisher2 *) override {}

  private:
    Seen *d_seen;
};

// Runs a peer's whole visit against the engine: it announces a name, subscribes to another one and
// leaves. The record, the registry and the thread pool are declared outside the inner block, so
// they outlive the engine and the session that use them.
TEST(EndpointAndEngine, APeerPublishesAndSubscribesThroughTheEngine)
{
    kivl_TestObserver  observer;
    kivl_LoggerManager logging{&observer, allLevels()};
    Seen               seen;
    Registry           registry(&seen);
    kemmt::ThreadPool  threads(kyrmt::ThreadAttributes(), 0, 4, INT_MAX);
    // The pool is running before the engine that is configured with it starts.
    threads.start();
    {
        moqr::EngineConfig engineConfig;
        engineConfig.threadPool        = &threads;
        engineConfig.publisherRegistry = &registry;
        engineConfig.routerFactory     = [&](const moqr::RouterConfig &, kyrma::Allocator *) {
            return std::unique_ptr<moqr::Router>(new Router(&seen));
        };
        engineConfig.modelFactory = [](const moqr::ModelConfig &, kyrma::Allocator *) {
            return std::unique_ptr<moqr::Model>(new Model());
        };
        moqr::Engine engine(engineConfig);
        ASSERT_EQ(0, engine.start());

        Fixture               fixture;
        moqtcp::SessionConfig config = fixture.config();
        // Replaces the fixture's recording engine; the rest of the configuration still comes from
        // the fixture, which is declared before the session and so outlives it.
        config.engine                = &engine;
        RecordingSession session(config);
        session.start();

        // The peer announces a model name it publishes.
        ControlMessage message;
        message.makeRegisterModelNames().modelNames().emplace_back().modelName() = "prices.x";
        session.receive(framed(message, &fixture.factory));
        // Polls, because the registry may be called on a pool thread some time after receive() has
        // returned.
        EXPECT_TRUE(eventually([&] { return seen.has("register prices.x"); }));
        const std::vector<ControlMessage> answers = session.controls();
        ASSERT_EQ(1u, answers.size());
        EXPECT_EQ(1u, answers[0].registerModelNamesResponse().registeredModelNames().size());

        // The peer subscribes: the engine's router gets the request, from
        // the endpoint as subscriber.
        moqmsg::Subscribe &subscribe  = message.makeSubscribe();
        // Two different ids, so the check for 21 below fails if the subscription id was passed in
        // its place.
        subscribe.requestId()         = 21;
        subscribe.subscriptionId()    = 22;
        subscribe.model().modelName() = "rates.y";
        session.receive(framed(message, &fixture.factory));
        // Fatal, since the elements read below exist only once the router has been called.
        ASSERT_TRUE(eventually([&] { return seen.has("subscribe rates.y"); }));
        {
            // The lists are read directly, so the lock is taken here, and the block releases it
            // before the next has().
            std::lock_guard<std::mutex> guard(seen.lock);
            EXPECT_EQ(static_cast<moqip::Subscriber2 *>(session.endpoint()), seen.subscribers[0]);
            EXPECT_EQ(21u, seen.requestIds[0]);
        }

        // The peer leaves: the endpoint logs off both ways.
        session.stop("Connection terminated", session.stopState(), true);
        // The two logoffs are waited for one by one, and the test does not depend on which comes
        // first.
        EXPECT_TRUE(eventually([&] { return seen.has("subscriber logoff"); }));
        EXPECT_TRUE(eventually([&] { return seen.has("publisher logoff graceful"); }));
    }
    // Comes after the block, by which time the session, the fixture and the engine have been
    // destroyed in that order and nothing there uses the pool any more.
    threads.stop();
}

}  // namespace
}  // namespace moqtcp_pubsub2_engine_test
