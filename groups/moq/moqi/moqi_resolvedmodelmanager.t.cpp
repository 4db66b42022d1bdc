#include <moqi_resolvedmodelmanager.h>

#include <moqit_recordpool.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace moqi_resolvedmodelmanager_test {
namespace {

using moqit::PublisherRequest;
using moqit::ResolveResponse;
using moqit::SubscriberResponse;

// Gives the descriptor as one string, so that a check covers its name and its tags together.
std::string printed(const moqit::ModelDescriptor &d)
{
    std::ostringstream s;
    d.print(s);
    return s.str();
}

// The engine side: keeps every request; may answer from inside the call.
struct Engine : moqip::Publisher2 {
    // Holds values copied out of the request, because the request is given up when processRequest
    // returns.
    struct Seen {
        int           type;
        std::string   model;
        std::uint32_t requestId;
        std::uint64_t subscriptionId;
        moqip::Subscriber2 *subscriber;
    };
    std::vector<Seen>                              seen;
    // Empty unless a test sets it; then it runs while the manager's call to the engine is still in
    // progress.
    std::function<void(const PublisherRequest &)> answer;

    void processRequest(kyrma::ManagedPtr<PublisherRequest> r) override
    {
        // Recorded before answering: the answer may make the manager send again from inside this
        // call, and that nested request must come after this one in the list.
        seen.push_back({r->type, printed(r->model), r->requestId, r->subscriptionId, r->subscriber});
        if (answer) {
            answer(*r);
        }
    }
    const char *name() const override { return "engine"; }
    bool        isBroker() const override { return true; }
};

// The endpoint: both faces; keeps the replies it gets.
struct Endpoint : moqip::Publisher2, moqip::Subscriber2 {
    std::vector<SubscriberResponse> subscribeResponses;
    int                             events = 0, resubscribes = 0;

    void processRequest(kyrma::ManagedPtr<PublisherRequest>) override {}
    const char *name() const override { return "endpoint"; }
    bool        isBroker() const override { return false; }
    void onSubscriberEvent(kyrma::ManagedPtr<const moqit::SubscriberEvent>) override { ++events; }
    void onSubscribeResponse(kyrma::ManagedPtr<const SubscriberResponse> r) override
    {
        // Copies the response, since the record behind r is given up at the end of this call.
        subscribeResponses.push_back(*r);
    }
    void onResubscribeResponse(kyrma::ManagedPtr<const SubscriberResponse>) override { ++resubscribes; }
    void onUpdate(kyrma::ManagedPtr<const moqit::SubscriberData>) override {}
    void onRecap(kyrma::ManagedPtr<const moqit::SubscriberData>) override {}
};

struct ManagerTest : ::testing::Test {
    kivl_TestObserver  observer;
    // Declared after observer because it takes the observer's address; it is also destroyed before
    // it.
    kivl_LoggerManager logging{&observer, levels()};
    Engine             engine;
    Endpoint           endpoint;
    // Declared after engine and endpoint, whose addresses it is given. The endpoint is passed
    // twice, once for each of its two faces.
    std::shared_ptr<moqi::ResolvedModelManager> manager =
        moqi::ResolvedModelManager::create(&engine, &endpoint, &endpoint);

    moqit::RecordPool<PublisherRequest>   requests;
    moqit::RecordPool<ResolveResponse>    resolves;
    moqit::RecordPool<SubscriberResponse> responses;

    // The trace thresholds let low-severity lines through to the observer, so an empty result from
    // logged() means that a line was not written rather than filtered out.
    static kivl_LoggerManagerConfiguration levels()
    {
        kivl_LoggerManagerConfiguration c;
        c.setDefaultThresholdLevels(kivl_Severity::e_TRACE, kivl_Severity::e_TRACE, 0, 0);
        return c;
    }

    // Plays a request from the endpoint into the manager. The type is a plain int so that the
    // table of cases further down can hold it; the cast restores the enumerator.
    void send(int type, std::uint64_t subscription, std::uint32_t requestId,
              const char *model = "alias")
    {
        auto r            = requests.getObject();
        r->type           = static_cast<PublisherRequest::Type>(type);
        r->subscriptionId = subscription;
        r->requestId      = requestId;
        r->model.name     = moxu::Symbol(model);
        // On the way in the subscriber is the endpoint. The tests expect the engine to see the
        // manager here instead, because replies must pass through the manager first.
        r->subscriber     = &endpoint;
        manager->processRequest(std::move(r));
    }

    // Plays the engine's reply to a model resolution. The resolved name is fixed as "real", so it
    // can always be told apart from the names that send() uses.
    void resolve(int status, std::uint64_t subscription, std::uint32_t requestId,
                 bool withKey = true)
    {
        auto r            = resolves.getObject();
        r->status         = static_cast<ResolveResponse::Status>(status);
        r->subscriptionId = subscription;
        r->requestId      = requestId;
        r->model.name     = moxu::Symbol("real");
        if (withKey) {
            r->model.setTag("@resolutionKey", "k1");
        }
        manager->onResolveResponse(std::move(r));
    }

    // Sets only the request id and no subscription id, so the manager has to find the subscription
    // through the request it forwarded earlier.
    void answerSubscribe(std::uint32_t requestId, int status)
    {
        auto r       = responses.getObject();
        r->type      = SubscriberResponse::e_SUBSCRIBE_RESPONSE;
        r->status    = static_cast<SubscriberResponse::Status>(status);
        r->requestId = requestId;
        manager->onSubscribeResponse(std::move(r));
    }

    // Returns the lines that begin with the prefix, counted from the start of the test or from the
    // last observer.clear().
    std::vector<kivl_TestObserver::Publication> logged(const std::string &prefix) const
    {
        std::vector<kivl_TestObserver::Publication> result;
        for (const auto &p : observer.publications()) {
            // With start position 0, rfind can only match at the very beginning, which makes this
            // a test for a prefix and not for a substring.
            if (p.message.rfind(prefix, 0) == 0) {
                EXPECT_EQ("MOQ.I", p.category);
                result.push_back(p);
            }
        }
        return result;
    }
};

// The printed form of the descriptor that resolve() builds when it includes the key.
const std::string k_RESOLVED = "[real @resolutionKey:k1]";

TEST_F(ManagerTest, ASubscriptionResolvesAndLaterRequestsCarryTheResolvedDescriptor)
{
    send(PublisherRequest::e_SUBSCRIBE, 7, 1);
    // A fatal check, because the lines below index into the list.
    ASSERT_EQ(1u, engine.seen.size());
    EXPECT_EQ("[alias]", engine.seen[0].model);
    // The cast selects the manager's subscriber base, whose address may differ from that of its
    // publisher base.
    EXPECT_EQ(static_cast<moqip::Subscriber2 *>(manager.get()), engine.seen[0].subscriber);
    EXPECT_EQ(1, manager->numPending(7));
    EXPECT_EQ(1u, logged("Received request ").size());

    resolve(ResolveResponse::e_SUCCESS, 7, 1);
    // Resolution alone empties the pending list; no subscribe response has arrived yet. The
    // request goes out again under its old id 1, so the reply can still be matched.
    ASSERT_EQ(2u, engine.seen.size());   // the SUBSCRIBE again, resolved
    EXPECT_EQ(PublisherRequest::e_SUBSCRIBE, engine.seen[1].type);
    EXPECT_EQ(k_RESOLVED, engine.seen[1].model);
    EXPECT_EQ(1u, engine.seen[1].requestId);
    EXPECT_EQ(0, manager->numPending(7));
    const auto info = logged("RESOLVE(");
    ASSERT_EQ(1u, info.size());
    EXPECT_EQ("RESOLVE([alias]) -> (" + k_RESOLVED + ")", info[0].message);
    EXPECT_EQ(kivl_Severity::e_INFO, info[0].severity);
    EXPECT_TRUE(logged("Received ResolveResponse without ").empty());

    // Sent after the resolution, so the descriptor is replaced on the way through and nothing
    // waits for a second resolve.
    send(PublisherRequest::e_RESUBSCRIBE, 7, 2);
    send(PublisherRequest::e_UNSUBSCRIBE, 7, 3);
    ASSERT_EQ(4u, engine.seen.size());
    EXPECT_EQ(k_RESOLVED, engine.seen[2].model);
    EXPECT_EQ("[alias]", engine.seen[3].model);   // UNSUBSCRIBE keeps its own
    // UNSUBSCRIBE forgets the subscription together with request ids 1 to 3, none of which was
    // ever answered.
    EXPECT_EQ(0, manager->numSubscriptions());
    EXPECT_EQ(0, manager->numRequestIds());
}

TEST_F(ManagerTest, AResolutionWithoutTheKeyIsReported)
{
    send(PublisherRequest::e_SUBSCRIBE, 7, 1);
    resolve(ResolveResponse::e_SUCCESS, 7, 1, false);
    // A missing key only causes the warning: the resolution still counts, and the last request
    // carries the new name without a tag.
    const auto warn = logged("Received ResolveResponse without @resolutionKey.  Response = ");
    ASSERT_EQ(1u, warn.size());
    EXPECT_EQ(kivl_Severity::e_WARN, warn[0].severity);
    EXPECT_EQ("[real]", engine.seen.back().model);
}

TEST_F(ManagerTest, RetryableFailuresResendThePendingRequestsEachTime)
{
    send(PublisherRequest::e_SUBSCRIBE, 7, 1);
    send(PublisherRequest::e_RECAP_REQUEST, 7, 2);
    resolve(ResolveResponse::e_ERROR_RETRYABLE, 7, 1);
    resolve(ResolveResponse::e_ERROR_RETRYABLE, 7, 1);
    // Two requests sent first, then both again for each of the two failures: 2 + 2 * 2 = 6.
    ASSERT_EQ(6u, engine.seen.size());
    // The resent pairs start at 2 and 4. Each keeps the order in which the requests were first
    // sent and still has the unresolved name.
    for (int i = 2; i < 6; i += 2) {
        EXPECT_EQ(PublisherRequest::e_SUBSCRIBE, engine.seen[i].type);
        EXPECT_EQ(PublisherRequest::e_RECAP_REQUEST, engine.seen[i + 1].type);
        EXPECT_EQ("[alias]", engine.seen[i].model);
        EXPECT_EQ(static_cast<moqip::Subscriber2 *>(manager.get()), engine.seen[i].subscriber);
    }
    // The requests stay pending after being resent, which is what lets the second failure send
    // them once more.
    EXPECT_EQ(2, manager->numPending(7));
    EXPECT_TRUE(logged("RESOLVE(").empty());
}

TEST_F(ManagerTest, ANonRetryableFailureEndsTheSubscriptionWithAFailedResponse)
{
    send(PublisherRequest::e_SUBSCRIBE, 7, 1);
    resolve(ResolveResponse::e_ERROR_NON_RETRYABLE, 7, 1);
    // The manager makes up this response itself; the engine only reported the failed resolution.
    // It carries request id 1, so the endpoint can match it to its SUBSCRIBE.
    ASSERT_EQ(1u, endpoint.subscribeResponses.size());
    const SubscriberResponse &r = endpoint.subscribeResponses[0];
    EXPECT_EQ(SubscriberResponse::e_SUBSCRIBE_RESPONSE, r.type);
    EXPECT_EQ(SubscriberResponse::e_ERROR_NONRETRYABLE, r.status);
    EXPECT_EQ(1u, r.requestId);
    EXPECT_EQ("ResolveModel failed", std::string(r.errorString));
    EXPECT_EQ(1u, engine.seen.size());
    EXPECT_EQ(0, manager->numSubscriptions());
    EXPECT_EQ(0, manager->numRequestIds());

    // Later replies for it are ignored or passed on unchanged.
    resolve(ResolveResponse::e_SUCCESS, 7, 1);
    EXPECT_EQ(1u, engine.seen.size());
    EXPECT_TRUE(logged("RESOLVE(").empty());
}

TEST_F(ManagerTest, RequestsThatDoNotFitAreDroppedWithAWarning)
{
    struct Case {
        int         type;
        std::uint64_t subscription;
        const char *warning;
    } cases[] = {
        {PublisherRequest::e_RESUBSCRIBE, 9, "Received a request for unknown subscriptionId."},
        {PublisherRequest::e_UNSUBSCRIBE, 9, "Received a request for unknown subscriptionId."},
        {PublisherRequest::e_RECAP_REQUEST, 9, "Received a request for unknown subscriptionId."},
        {PublisherRequest::e_SUBSCRIBE, 7,
         "Received a subscribe request for an already active subscription."},
    };
    // Makes subscription 7 active under the name "first"; the cases use "second", so a request
    // wrongly accepted would show in the name.
    send(PublisherRequest::e_SUBSCRIBE, 7, 1, "first");
    for (const Case &c : cases) {
        // Three cases share one warning text, so without clearing, the second would find two
        // matches and the third three.
        observer.clear();
        send(c.type, c.subscription, 5, "second");
        const auto warn = logged(c.warning);
        ASSERT_EQ(1u, warn.size()) << c.warning;
        EXPECT_EQ(kivl_Severity::e_WARN, warn[0].severity);
        EXPECT_NE(std::string::npos,
                  warn[0].message.find("  SubscriptionId: " + std::to_string(c.subscription) +
                                       ", Request: "))
            << warn[0].message;
    }
    EXPECT_EQ(1u, engine.seen.size());   // none forwarded
    EXPECT_EQ(1, manager->numPending(7));

    resolve(ResolveResponse::e_SUCCESS, 7, 1);   // the first SUBSCRIBE stands
    // The name in this line comes from the pending SUBSCRIBE, which proves that the rejected one
    // did not replace it.
    ASSERT_EQ(1u, logged("RESOLVE(").size());
    EXPECT_EQ("RESOLVE([first]) -> (" + k_RESOLVED + ")", logged("RESOLVE(")[0].message);
}

TEST_F(ManagerTest, AResolutionForAnUnsubscribedSubscriptionIsIgnored)
{
    send(PublisherRequest::e_SUBSCRIBE, 7, 1);
    send(PublisherRequest::e_UNSUBSCRIBE, 7, 2);
    resolve(ResolveResponse::e_SUCCESS, 7, 1);
    resolve(ResolveResponse::e_ERROR_NON_RETRYABLE, 7, 1);
    // Just the SUBSCRIBE and the UNSUBSCRIBE: neither a late success nor a late failure sends
    // anything or reaches the endpoint.
    EXPECT_EQ(2u, engine.seen.size());
    EXPECT_TRUE(endpoint.subscribeResponses.empty());
    EXPECT_TRUE(logged("RESOLVE(").empty());
}

TEST_F(ManagerTest, SubscribeResponsesSettleOrEndTheSubscription)
{
    send(PublisherRequest::e_SUBSCRIBE, 7, 1);
    send(PublisherRequest::e_SUBSCRIBE, 8, 2);
    answerSubscribe(1, SubscriberResponse::e_SUCCESS);
    answerSubscribe(2, SubscriberResponse::e_ERROR_RETRYABLE);
    answerSubscribe(99, SubscriberResponse::e_SUCCESS);   // unknown: passed on
    // All three responses are passed on, including the one for request id 99, which no
    // subscription sent.
    EXPECT_EQ(3u, endpoint.subscribeResponses.size());
    // The success settles 7 although it was never resolved, while the retryable error removes 8. A
    // count of -1 means the subscription is unknown, as opposed to 0 for one with nothing pending.
    EXPECT_EQ(0, manager->numPending(7));
    EXPECT_EQ(-1, manager->numPending(8));
    EXPECT_EQ(1, manager->numSubscriptions());
    EXPECT_EQ(0, manager->numRequestIds());
}

TEST_F(ManagerTest, ALostPublisherEndsTheSubscriptionAndIsPassedOn)
{
    // Only lost is given a type; the other event keeps its default and serves to show that not
    // every event ends a subscription.
    moqit::SubscriberEvent lost, notFound;
    lost.type               = moqit::SubscriberEventType::e_PUBLISHER_LOST;
    lost.subscriptionId     = 7;
    notFound.subscriptionId = 8;
    send(PublisherRequest::e_SUBSCRIBE, 7, 1);
    send(PublisherRequest::e_SUBSCRIBE, 8, 2);
    // The events are locals of this test, so the managed pointers are made without anything that
    // would free them.
    manager->onSubscriberEvent(kyrma::ManagedPtr<const moqit::SubscriberEvent>(&lost, nullptr, nullptr));
    manager->onSubscriberEvent(kyrma::ManagedPtr<const moqit::SubscriberEvent>(&notFound, nullptr, nullptr));
    EXPECT_EQ(2, endpoint.events);
    EXPECT_EQ(-1, manager->numPending(7));
    EXPECT_EQ(1, manager->numPending(8));
    // Request id 1 went away with subscription 7; id 2 still belongs to 8.
    EXPECT_EQ(1, manager->numRequestIds());
}

TEST_F(ManagerTest, RequestsAfterSettlementAreNotKeptPending)
{
    send(PublisherRequest::e_SUBSCRIBE, 7, 1);
    resolve(ResolveResponse::e_SUCCESS, 7, 1);
    answerSubscribe(1, SubscriberResponse::e_SUCCESS);
    // Uses request ids 100 to 1099, clear of 1 and 5000. Each request is forwarded at once, so the
    // pending list must not grow with their number.
    for (std::uint32_t i = 0; i < 1000; ++i) {
        send(PublisherRequest::e_RESUBSCRIBE, 7, 100 + i);
        ASSERT_EQ(0, manager->numPending(7));
    }
    // The SUBSCRIBE, its resolved repeat and 1000 resubscribes.
    EXPECT_EQ(1002u, engine.seen.size());
    EXPECT_EQ(k_RESOLVED, engine.seen.back().model);
    // Unanswered requests keep their ids even though they are not pending; id 1 was released by
    // its response.
    EXPECT_EQ(1000, manager->numRequestIds());
    resolve(ResolveResponse::e_ERROR_RETRYABLE, 7, 1);   // nothing left to send again
    EXPECT_EQ(1002u, engine.seen.size());

    send(PublisherRequest::e_UNSUBSCRIBE, 7, 5000);
    EXPECT_EQ(0, manager->numSubscriptions());
    EXPECT_EQ(0, manager->numRequestIds());
}

TEST_F(ManagerTest, ForwardingHappensOutsideTheLock)
{
    // An engine that resolves from inside the request call must not
    // deadlock; a resolve answered this way re-sends at once.
    engine.answer = [this](const PublisherRequest &r) {
        // The name check ends the recursion: the repeated SUBSCRIBE arrives with the resolved name
        // and is not resolved a second time.
        if (r.type == PublisherRequest::e_SUBSCRIBE && printed(r.model) == "[alias]") {
            resolve(ResolveResponse::e_SUCCESS, r.subscriptionId, r.requestId);
        }
        (void)manager->numSubscriptions();
    };
    send(PublisherRequest::e_SUBSCRIBE, 7, 1);
    // The unresolved request was recorded first and the resolved one from within its call, so the
    // order is fixed.
    ASSERT_EQ(2u, engine.seen.size());
    EXPECT_EQ(k_RESOLVED, engine.seen[1].model);
}

TEST_F(ManagerTest, AnswersForTheEndpointThroughBothFaces)
{
    moqip::Publisher2  *asPublisher  = manager.get();
    moqip::Subscriber2 *asSubscriber = manager.get();
    // The same object gives two names: towards the endpoint it goes by the engine's, towards the
    // engine by the endpoint's.
    EXPECT_STREQ("engine", asPublisher->name());
    EXPECT_STREQ("endpoint", asSubscriber->name());
    EXPECT_TRUE(asPublisher->isBroker());
    EXPECT_EQ(static_cast<moqip::Subscriber2 *>(&endpoint), asPublisher->subscriber());
    EXPECT_EQ(static_cast<moqip::Publisher2 *>(&endpoint), asSubscriber->publisher());
    EXPECT_EQ(&endpoint.subscriberHandle(), &asSubscriber->subscriberHandle());
    // Compares addresses, so each call must return a reference to one and the same object.
    EXPECT_EQ(&moqi::ResolvedModelManager::resolutionKey(), &moqi::ResolvedModelManager::resolutionKey());
    EXPECT_EQ("@resolutionKey", moqi::ResolvedModelManager::resolutionKey().str());
}

}  // namespace
}  // namespace moqi_resolvedmodelmanager_test
