/*
 * Drives a ModelNameManager from the engine's side and checks what comes out at its other ends.
 * The fixture builds a request and passes it to `processRequest`; the manager asks the scripted
 * publisher to resolve the name, and the script in `resolveWith` decides whether, when and with
 * which groups that succeeds. The tests then compare the publisher calls, the responses and events
 * kept by the two subscribers, the registry calls and the text of the log. With the default
 * publisher this runs synchronously, so results can be read right after the request;
 * `queueExecutes` or a kept context delays parts of it. Contract violations are recorded instead
 * of ending the process, which lets a test go on past one.
 */
#include <moqsdk_modelnamemanager.h>

#include <moqsdk_defaultpublishingcontext.h>
#include <moqsdk_sdkutil.h>
#include <moqsdk_testutil.h>

#include <moqip_publisherregistry.h>
#include <moqit_publisherrequest.h>
#include <moqit_recordpool.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <kyrs_assert.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace moqsdk_modelnamemanager_test {
namespace {

using moqsdk::ModelNameManager;
using moqsdk::TestPublisher;
using moqsdk::TestSubscriber;
typedef std::vector<std::string> Names;

// Same value as `ModelNameManager::k_NO_ID`. A subscribe that carries it asks for no recap, and
// the trace lines print it in decimal, as in S_RECAP_4294967295.
constexpr std::uint32_t k_NO_ID = 0xFFFFFFFFu;

// The registry side of an engine: what was registered and withdrawn.
class TestRegistry : public moqip::PublisherRegistry {
  public:
    // One entry of the record. Registrations and withdrawals share a list so that their relative
    // order can be checked by index.
    struct Call {
        std::string                 what;
        moqip::Publisher2          *publisher;
        std::string                 pattern;
        // Empty in two cases: for a withdrawal, which carries no properties, and for a
        // registration whose settings left the priority unset. An unset priority is thus told
        // apart from a priority of 0.
        std::optional<std::int32_t> priority;
    };

    std::int32_t registerPublisher(moqip::Publisher2                *publisher,
                                   const moxu::Symbol               &pattern,
                                   const moqip::PublisherProperties &properties) override
    {
        calls.push_back({"register", publisher, std::string(pattern.str()), properties.priority});
        return 0;
    }
    // Accepted but not recorded, so an update leaves no entry in `calls` and doesn't shift the
    // indices that the registration test relies on.
    std::int32_t updatePublisher(moqip::Publisher2 *, const moxu::Symbol &,
                                 const moqip::PublisherProperties &) override
    {
        return 0;
    }
    std::int32_t unregisterPublisher(moqip::Publisher2 *publisher, const moxu::Symbol &p) override
    {
        calls.push_back({"unregister", publisher, std::string(p.str()), std::nullopt});
        return 0;
    }
    // Leaves no entry either; a test can't tell from `calls` whether the manager withdrew itself
    // as a whole.
    void unregisterPublisherFromAll(moqip::Publisher2 *) override {}

    std::vector<Call> calls;
};

// Global because the violation handler is a plain function pointer and has no object to write to.
// SetUp empties it, so a test sees its own violations and not those of the test before.
std::vector<std::string> g_violations;

// Returns to the caller, so the code after the violated contract still runs.
// DuplicatePendingRecapIdIsAContractFailure depends on this: it checks that the recap is sent in
// spite of the violation.
void recordViolation(const char *text, const char *, int)
{
    g_violations.push_back(text);
}

// Member order matters here: members are destroyed in reverse, so `manager` goes before the
// subscribers, registry, request pool and buffer factory that it was given or served from.
// TearDown already resets it earlier, while the recording handler is still installed.
struct ModelNameManagerTest : ::testing::Test {
    kivl_TestObserver                          observer;
    // Takes the address of `observer` and must therefore be declared after it, so that the logger
    // manager is gone before the observer it writes to.
    kivl_LoggerManager                         logging{&observer, levels()};
    kuwb::PooledBlobBufferFactory              factory{8192};
    moqit::RecordPool<moqit::PublisherRequest> requests;
    TestRegistry                               registry;
    TestSubscriber                             s{"S"};
    TestSubscriber                             t{"T"};
    std::shared_ptr<TestPublisher>             publisher = std::make_shared<TestPublisher>();
    std::unique_ptr<ModelNameManager>          manager;
    kyrs::Assert::ViolationHandler             previousHandler = nullptr;

    // Static, so that the initializer of `logging` can call it while the fixture is still under
    // construction.
    static kivl_LoggerManagerConfiguration levels()
    {
        kivl_LoggerManagerConfiguration c;
        c.setDefaultThresholdLevels(kivl_Severity::e_INFO, kivl_Severity::e_INFO, 0, 0);
        return c;
    }

    void SetUp() override
    {
        // Raised before the manager exists and lowered after it has been destroyed, because the
        // warning concerned is logged during destruction. It is a count and not a flag, so the
        // raise and the lowering must stay paired.
        ++moqsdk::SdkUtil::warningSuppressionCount;
        g_violations.clear();
        // The handler is shared by the whole process. The old one is kept so that TearDown can put
        // it back for tests outside this fixture.
        previousHandler = kyrs::Assert::setViolationHandler(&recordViolation);
        manager = std::make_unique<ModelNameManager>(1, &registry, &factory);
    }

    void TearDown() override
    {
        // The manager goes first, with the recording handler and the raised count still in force.
        // Tests that have already reset it are fine: resetting an empty pointer does nothing.
        manager.reset();
        publisher.reset();
        kyrs::Assert::setViolationHandler(previousHandler);
        --moqsdk::SdkUtil::warningSuppressionCount;
    }

    // Builds a request with the parts common to every type. The descriptor gets a name but no
    // tags, and no recap id or sequence range is set; a test that needs those changes the returned
    // request before passing it on.
    kyrma::ManagedPtr<moqit::PublisherRequest> request(moqit::PublisherRequest::Type type,
                                                       moqip::Subscriber2           *subscriber,
                                                       std::uint64_t                 id,
                                                       const std::string            &model,
                                                       const Names                  &fields)
    {
        auto r            = requests.getObject();
        r->type           = type;
        r->subscriber     = subscriber;
        r->subscriptionId = id;
        r->model.name     = moxu::Symbol(model);
        for (const std::string &f : fields) {
            // Inserted into a set-like container, so the order given by the test isn't kept. That
            // is why the tests sort field names before they compare several of them.
            r->fields.insert(moxu::Symbol(f));
        }
        // Derived from the subscription id so that a test can predict the request id of the
        // answer: subscription 42 must be answered with 142, and subscription 1 with 101.
        r->requestId = std::uint32_t(100 + id);
        return r;
    }

    // Ownership of the request moves into the manager. With a publisher that resolves and executes
    // at once, the answer is already in `subscriber` on return.
    void subscribe(moqip::Subscriber2 *subscriber, std::uint64_t id, const std::string &model,
                   const Names &fields, std::uint32_t recapId = k_NO_ID)
    {
        auto r            = request(moqit::PublisherRequest::e_SUBSCRIBE, subscriber, id, model,
                                    fields);
        r->recapRequestId = recapId;
        manager->processRequest(std::move(r));
    }

    // Passes no recap id, since the manager's `resubscribe` has no parameter for one; its trace
    // line shows the no-id value.
    void resubscribe(moqip::Subscriber2 *subscriber, std::uint64_t id, const std::string &model,
                     const Names &fields)
    {
        manager->processRequest(
            request(moqit::PublisherRequest::e_RESUBSCRIBE, subscriber, id, model, fields));
    }

    // Name and fields stay empty because the manager finds the subscription by its id alone.
    void unsubscribe(moqip::Subscriber2 *subscriber, std::uint64_t id)
    {
        manager->processRequest(
            request(moqit::PublisherRequest::e_UNSUBSCRIBE, subscriber, id, "", {}));
    }

    // A null `p` stands for the fixture's `publisher`, which suits the tests that need just one.
    void registerPattern(const std::string &pattern, std::shared_ptr<TestPublisher> p = nullptr)
    {
        manager->registerModelName(pattern, moqsdk::PublisherSettings(), p ? p : publisher);
    }

    static moqit::ModelDescriptor descriptor(const std::string &name)
    {
        moqit::ModelDescriptor d;
        d.name = moxu::Symbol(name);
        return d;
    }

    // Compares whole messages, so a match also pins punctuation and spacing. Messages with a
    // variable tail, such as a stack or a printed request, need `countContaining` instead.
    bool logged(const std::string &text) const
    {
        for (const std::string &m : observer.messages()) {
            if (m == text) {
                return true;
            }
        }
        return false;
    }

    // Counts messages, not occurrences: a message that holds the text twice still adds one.
    int countContaining(const std::string &text) const
    {
        int n = 0;
        for (const std::string &m : observer.messages()) {
            // The comparison yields a bool, which adds 0 or 1.
            n += m.find(text) != std::string::npos;
        }
        return n;
    }

    // Streamed into assertions as their failure text. GoogleTest evaluates the streamed part just
    // when the assertion fails, so passing tests don't pay for joining the log.
    std::string allLogs() const
    {
        std::string all;
        for (const std::string &m : observer.messages()) {
            all += m + "\n";
        }
        return all;
    }
};


// ---------------------------------------------------------------- Registration

TEST_F(ModelNameManagerTest, RegistrationGoesToTheRegistryWithThePriority)
{
    moqsdk::PublisherSettings settings;
    settings.priority = 7;
    manager->registerModelName("a.*", settings, publisher);
    manager->registerModelName("b", moqsdk::PublisherSettings(), publisher);
    manager->unregisterModelName("b");
    manager->unregisterModelName("never");
    ASSERT_EQ(4u, registry.calls.size());
    EXPECT_EQ("register", registry.calls[0].what);
    // The registry is given the manager, not the `publisher` passed to `registerModelName`;
    // requests for the pattern therefore come back to the manager.
    EXPECT_EQ(manager.get(), registry.calls[0].publisher);
    EXPECT_EQ("a.*", registry.calls[0].pattern);
    EXPECT_EQ(std::optional<std::int32_t>(7), registry.calls[0].priority);
    // "b" was registered with default settings, so the optional must arrive empty, not as 0.
    EXPECT_FALSE(registry.calls[1].priority);
    EXPECT_EQ("unregister", registry.calls[2].what);
    EXPECT_EQ("unregister", registry.calls[3].what);   // also when absent
    EXPECT_EQ("never", registry.calls[3].pattern);
    EXPECT_STREQ("MM", manager->name());
    EXPECT_FALSE(manager->isBroker());
}

TEST_F(ModelNameManagerTest, WithoutARegistryPatternsStillServe)
{
    // A null registry is accepted. Registration then fills just the manager's own pattern table,
    // and that table is enough to serve a request handed in directly.
    ModelNameManager local(1, nullptr, &factory);
    local.registerModelName("x", moqsdk::PublisherSettings(), publisher);
    auto r = request(moqit::PublisherRequest::e_SUBSCRIBE, &s, 1, "x", {"f"});
    local.processRequest(std::move(r));
    EXPECT_EQ(1u, local.numModels());
    local.unregisterModelName("x");
    EXPECT_EQ(1u, local.numModels());   // running models are not touched
}

TEST_F(ModelNameManagerTest, NarrowestPatternResolvesFirst)
{
    auto general  = std::make_shared<TestPublisher>();
    auto narrow = std::make_shared<TestPublisher>();
    general->resolveWith  = nullptr;
    narrow->resolveWith = nullptr;
    TestPublisher *g      = general.get();   // no reference cycle
    TestPublisher *sp     = narrow.get();
    // Keeping the context leaves the resolution pending, so no model is started and no answer is
    // sent. The test can then look at the choice of publisher alone.
    general->resolveWith  = [g](const std::shared_ptr<moqat::ResolveModelContext> &c) {
        g->keptContexts.push_back(c);
    };
    narrow->resolveWith = [sp](const std::shared_ptr<moqat::ResolveModelContext> &c) {
        sp->keptContexts.push_back(c);
    };
    registerPattern("a.*", general);
    registerPattern("a.b.*", narrow);
    // "a.b.c" fits both "a.*" and "a.b.*" and must go to the longer pattern; "a.x" fits just
    // "a.*". Neither publisher may see the other's request.
    subscribe(&s, 1, "a.b.c", {"f"});
    subscribe(&s, 2, "a.x", {"f"});
    ASSERT_EQ(1u, narrow->resolves.size());
    EXPECT_EQ("a.b.c", narrow->resolves[0]->modelName);
    ASSERT_EQ(1u, general->resolves.size());
    EXPECT_EQ("a.x", general->resolves[0]->modelName);
    subscribe(&s, 3, "zzz", {"f"});   // no pattern: dropped, no answer
    EXPECT_TRUE(s.responses().empty());

    auto everything = std::make_shared<TestPublisher>();
    ModelNameManager other(1, nullptr, &factory);
    // The lone star has to match a name with a dot, a colon and an underscore in it, not just a
    // single name part.
    other.registerModelName("*", moqsdk::PublisherSettings(), everything);
    auto r = request(moqit::PublisherRequest::e_SUBSCRIBE, &t, 4, "any.name:at_all", {"f"});
    other.processRequest(std::move(r));
    EXPECT_EQ(1u, everything->resolves.size());
    // Released after the check that `s` got no answer, because a context dropped without `resolve`
    // can be answered as a failed resolution, and while the manager and subscribers still exist.
    general->keptContexts.clear();
    narrow->keptContexts.clear();
}

// ---------------------------------------------------------------- Subscribe

TEST_F(ModelNameManagerTest, NewModelIsStartedAndTheSubscriberAnswered)
{
    // The groups are given out of order on purpose. They are held in a sorted set, so the log line
    // and the start request must list ga before gb.
    publisher->resolveWith = [](const std::shared_ptr<moqat::ResolveModelContext> &c) {
        c->groups() = {"gb", "ga"};
        c->resolve(true);
    };
    // Two lookups work differently. The requested name m.x is matched against patterns and finds
    // "m.*", but the resolved name must itself be registered, so this first attempt resolves and
    // then fails for lack of a publisher.
    registerPattern("m.*");
    subscribe(&s, 42, "m.x", {"f2", "f1"});

    EXPECT_TRUE(logged("RESOLVE([m.x]) -> [[m.x]:[ga, gb]]")) << allLogs();
    EXPECT_TRUE(logged("No publisher for resolved model name.  Canceling subscription."
                       "  ResolvedModel: [m.x]"))
        << allLogs();
    ASSERT_EQ(1u, s.responses().size());
    EXPECT_EQ("No publisher for resolved model.", s.responses()[0].errorString);
    EXPECT_EQ(moqit::SubscriberResponse::e_ERROR_RETRYABLE, s.responses()[0].status);
    EXPECT_EQ(0u, manager->numSubscriptions());

    registerPattern("m.x");   // the resolved name, exactly
    // Subscription id 42 can be used again, because the failed attempt recorded no subscription;
    // otherwise this would be refused as a duplicate.
    subscribe(&s, 42, "m.x", {"f2", "f1"});
    EXPECT_TRUE(logged("SUBSCRIBE(S_SUB_42, S_RECAP_4294967295) -> SUBSCRIBE_RESPONSE(MM_MOD_1, "
                       "MM_SEQ_0)"))
        << allLogs();
    EXPECT_TRUE(logged("SUBSCRIBE(S_SUB_42) -> START_MODEL(Model: [m.x])"));
    const auto responses = s.responses();
    ASSERT_EQ(2u, responses.size());
    const moqit::SubscriberResponse &ok = responses[1];
    EXPECT_EQ(moqit::SubscriberResponse::e_SUBSCRIBE_RESPONSE, ok.type);
    EXPECT_EQ(moqit::SubscriberResponse::e_SUCCESS, ok.status);
    EXPECT_EQ(manager.get(), ok.publisher);
    // The failed attempt used up no model number, so the first model that really starts is number
    // 1.
    EXPECT_EQ(1u, ok.modelId);
    EXPECT_EQ(142u, ok.requestId);
    EXPECT_EQ(0u, ok.sequenceId);
    // Group id 0 is present besides the ids 1 and 2 of the two named groups, although the script
    // never named a group for it.
    EXPECT_EQ((std::vector<int>{0, 1, 2}), std::vector<int>(ok.groupIds.begin(), ok.groupIds.end()));
    ASSERT_TRUE(ok.fieldMap);
    EXPECT_EQ(2u, ok.fieldMap->size());

    ASSERT_EQ(1u, publisher->starts.size());
    EXPECT_EQ("m.x", publisher->starts[0]->modelName);
    EXPECT_TRUE(publisher->starts[0]->tags.empty());
    // Sorted in a copy because the field order of a start isn't fixed. The groups below are
    // compared as they arrive, in name order.
    Names started = publisher->starts[0]->fields;
    std::sort(started.begin(), started.end());
    EXPECT_EQ((Names{"f1", "f2"}), started);
    EXPECT_EQ((Names{"ga", "gb"}), publisher->starts[0]->groups);
    EXPECT_TRUE(publisher->recaps.empty());   // no recap id
    ASSERT_EQ(1u, publisher->models.size());
    EXPECT_EQ(&s, publisher->models[0]->subscriber());
}

TEST_F(ModelNameManagerTest, SharedModelChangesOnlyForNewNamesAndSortsGroupIds)
{
    int round = 0;
    publisher->resolveWith = [&round](const std::shared_ptr<moqat::ResolveModelContext> &c) {
        c->groups() = round++ == 0 ? std::set<std::string>{"a", "b"}
                                   : std::set<std::string>{"0z", "a"};
        c->resolve(true);
    };
    registerPattern("m");
    subscribe(&s, 1, "m", {"f"});
    round = 1;
    publisher->resolveWith = [](const std::shared_ptr<moqat::ResolveModelContext> &c) {
        c->groups() = {"a", "b"};
        c->resolve(true);
    };
    // The new subscription raises the use counts of f, a and b, which all have a user already.
    // With no name newly in use, the publisher isn't told anything.
    subscribe(&t, 2, "m", {"f"});   // same fields and groups: no change
    EXPECT_TRUE(publisher->changes.empty());
    publisher->resolveWith = [](const std::shared_ptr<moqat::ResolveModelContext> &c) {
        c->groups() = {"0z", "a"};
        c->resolve(true);
    };
    // Of the names f, g, 0z and a, the model lacks g and 0z. The change must carry just those two,
    // although the subscription itself asks for four.
    subscribe(&t, 3, "m", {"f", "g"});
    ASSERT_EQ(1u, publisher->changes.size());
    EXPECT_EQ((Names{"g"}), publisher->changes[0]->addedFields);
    EXPECT_EQ((Names{"0z"}), publisher->changes[0]->addedGroups);
    EXPECT_TRUE(publisher->changes[0]->removedFields.empty());
    EXPECT_TRUE(logged("SUBSCRIBE(T_SUB_3) -> CHANGE_MODEL(Model: [m], AddedFields: [g], "
                       "AddedGroups: [0z])"))
        << allLogs();
    EXPECT_EQ(1u, manager->numModels());
    const auto answers = t.responses();
    ASSERT_EQ(2u, answers.size());
    EXPECT_EQ(1u, answers[0].modelId);
    EXPECT_EQ(1u, answers[1].modelId);
    // "0z" got id 3 after a (1) and b (2): ids 3, 1 and 0, ascending.
    EXPECT_EQ((std::vector<int>{0, 1, 3}),
              std::vector<int>(answers[1].groupIds.begin(), answers[1].groupIds.end()));
}

TEST_F(ModelNameManagerTest, FailedOrDroppedResolutionIsAnsweredRetryable)
{
    registerPattern("m");
    publisher->resolveWith = [](const std::shared_ptr<moqat::ResolveModelContext> &c) {
        c->setRetryable(false);   // ignored without respondWithResolution
        c->resolve(false);
    };
    subscribe(&s, 1, "m", {"f"});
    // With no script, the last reference to the context goes away without a `resolve`. That counts
    // as a failed resolution, so the subscriber still gets an answer, and the log names the
    // publisher's mistake.
    publisher->resolveWith = nullptr;   // keeps nothing, resolves nothing
    subscribe(&s, 2, "m", {"f"});
    const auto responses = s.responses();
    ASSERT_EQ(2u, responses.size());
    for (const auto &r : responses) {
        EXPECT_EQ(moqit::SubscriberResponse::e_ERROR_RETRYABLE, r.status);
        EXPECT_EQ("Model resolution failed.", r.errorString);
        EXPECT_EQ(moqit::SubscriberResponse::e_SUBSCRIBE_RESPONSE, r.type);
    }
    EXPECT_TRUE(logged("SUBSCRIBE(S_SUB_1) -| MODEL_RESOLUTION_FAILED"));
    EXPECT_TRUE(logged("'resolveModelAsync' ignored provided context.  'resolveModelAsync' must "
                       "either call 'resolve' on the 'context' or hand it off to another thread "
                       "for asynchronous processing.  Request: [ ModelName = m TagList = [ ] ]"))
        << allLogs();
    EXPECT_EQ(0u, manager->numModels());
}

TEST_F(ModelNameManagerTest, ContextKeptAndResolvedOnAnotherThreadLater)
{
    std::shared_ptr<moqat::ResolveModelContext> kept;
    publisher->resolveWith = [&kept](const std::shared_ptr<moqat::ResolveModelContext> &c) {
        kept = c;
    };
    registerPattern("m");
    moqit::ModelDescriptor tagged = descriptor("m");
    tagged.setTag("t", "v");
    auto r = request(moqit::PublisherRequest::e_SUBSCRIBE, &s, 5, "m", {"f"});
    // The helper sets a name but no tags, so the whole descriptor is replaced before the request
    // is handed in.
    r->model = tagged;
    manager->processRequest(std::move(r));
    ASSERT_TRUE(kept);
    EXPECT_TRUE(s.responses().empty());
    EXPECT_EQ("v", kept->tags().at("t"));
    // The lambda holds its own reference to the context. Resolution does its work on the thread
    // that calls `resolve`, so after the join the response is there and can be read without
    // waiting.
    std::thread([kept] { kept->resolve(true); }).join();
    ASSERT_EQ(1u, s.responses().size());
    EXPECT_EQ(moqit::SubscriberResponse::e_SUCCESS, s.responses()[0].status);
    // The script changed neither name nor tags, so the resolved descriptor equals the requested
    // one, and the model is found under the tagged descriptor.
    EXPECT_TRUE(manager->findModel(tagged));
    EXPECT_EQ("v", publisher->starts[0]->tags.at("t"));
}

TEST_F(ModelNameManagerTest, DuplicateSubscriptionIdIsRefusedWithoutAnswer)
{
    registerPattern("m");
    subscribe(&s, 1, "m", {"f"});
    // The same id from a different subscriber is still a duplicate: the manager keys subscriptions
    // by id alone. Refusal comes before any effect, so g must not reach the model.
    subscribe(&t, 1, "m", {"g"});
    EXPECT_TRUE(logged("SUBSCRIBE(T_SUB_1) -| DUPLICATE_SUBSCRIPTION"));
    EXPECT_TRUE(t.responses().empty());
    EXPECT_EQ(1u, manager->numSubscriptions());
    EXPECT_TRUE(publisher->changes.empty());
}

TEST_F(ModelNameManagerTest, RespondWithResolutionAnswersWithAResolveResponse)
{
    registerPattern("m");
    publisher->resolveWith = [](const std::shared_ptr<moqat::ResolveModelContext> &c) {
        // With a resolution response asked for, the answer carries the resolved descriptor back,
        // and the key travels in it as the tag "@resolutionKey". No model is started and no
        // subscription is recorded, even though the resolution succeeded.
        c->setModelName("m.real");
        c->setRespondWithResolution(true);
        c->setResolutionKey("K1");
        c->resolve(true);
    };
    subscribe(&s, 1, "m", {"f"});
    const auto answers = s.resolveResponses();
    ASSERT_EQ(1u, answers.size());
    EXPECT_EQ(moqit::ResolveResponse::e_SUCCESS, answers[0].status);
    EXPECT_EQ(1u, answers[0].subscriptionId);
    EXPECT_EQ(101u, answers[0].requestId);
    EXPECT_EQ(moxu::Symbol("m.real"), answers[0].model.name);
    EXPECT_EQ(moxu::Symbol("K1"), answers[0].model.tags.at(moxu::Symbol("@resolutionKey")));
    EXPECT_EQ(0u, manager->numSubscriptions());
    EXPECT_TRUE(publisher->starts.empty());

    // Already resolved out of process once: refused.
    auto again = request(moqit::PublisherRequest::e_SUBSCRIBE, &s, 2, "m", {"f"});
    // The script still asks to respond with a resolution, but the request already carries a key
    // from an earlier one. The refusal arrives as an ordinary subscribe response, so it is looked
    // for in `responses()` and not in `resolveResponses()`.
    again->model.setTag("@resolutionKey", "K1");
    manager->processRequest(std::move(again));
    ASSERT_EQ(1u, s.responses().size());
    EXPECT_EQ("Model resolution failed.", s.responses()[0].errorString);

    // Groups with a resolve response: refused.
    publisher->resolveWith = [](const std::shared_ptr<moqat::ResolveModelContext> &c) {
        c->setRespondWithResolution(true);
        c->groups().insert("g");
        c->resolve(true);
    };
    subscribe(&s, 3, "m", {"f"});
    EXPECT_EQ(2u, s.responses().size());
    EXPECT_EQ(1, countContaining("Groups cannot be set if the resolve response"));

    // A failure reports retryable or not as the context says.
    for (const bool retryable : {true, false}) {
        // Captured by value, since each script belongs to one pass of the loop. The answers come
        // in loop order: retryable first, then non-retryable.
        publisher->resolveWith = [retryable](const std::shared_ptr<moqat::ResolveModelContext> &c) {
            c->setRespondWithResolution(true);
            c->setRetryable(retryable);
            c->resolve(false);
        };
        subscribe(&t, retryable ? 4 : 5, "m", {"f"});
    }
    const auto failures = t.resolveResponses();
    ASSERT_EQ(2u, failures.size());
    EXPECT_EQ(moqit::ResolveResponse::e_ERROR_RETRYABLE, failures[0].status);
    EXPECT_EQ(moqit::ResolveResponse::e_ERROR_NON_RETRYABLE, failures[1].status);
}

TEST_F(ModelNameManagerTest, RefusedStartStopsTheModelAndLosesTheSubscription)
{
    registerPattern("m");
    // A nonzero result refuses the start. By then the subscriber has been sent its success
    // response, so the loss has to be told by an event afterwards.
    publisher->startResult = -3;
    // The recap id 9 is there to show that a requested recap is skipped once the start has been
    // refused.
    subscribe(&s, 1, "m", {"f"}, 9);
    ASSERT_EQ(1u, s.responses().size());   // handed to execute before the start
    const auto events = s.events();
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(moqit::SubscriberEventType::e_PUBLISHER_LOST, events[0].type);
    EXPECT_EQ(1u, events[0].subscriptionId);
    EXPECT_EQ(0u, events[0].flags);
    // The publisher is asked to stop the model although it refused to start it, so a publisher
    // must cope with a stop for such a model.
    EXPECT_EQ(1u, publisher->stops.size());
    EXPECT_TRUE(publisher->recaps.empty());   // no recap after a refused start
    EXPECT_EQ(0u, manager->numModels());
    EXPECT_EQ(0u, manager->numSubscriptions());
    EXPECT_TRUE(publisher->models[0]->isStopped());
    EXPECT_FALSE(publisher->models[0]->publisher());
}

TEST_F(ModelNameManagerTest, RecapIdOfASubscribeAsksForAnOpenEndedRecap)
{
    registerPattern("m");
    // Deliveries now wait in the publisher until `runQueued`. This opens a gap between the
    // subscribe and its response in which a record can be published.
    publisher->queueExecutes = true;
    subscribe(&s, 1, "m", {"f"}, 8);
    EXPECT_TRUE(logged("SUBSCRIBE(S_SUB_1, S_RECAP_8) -> RECAP_MODEL(Model: [m])"));
    ASSERT_EQ(1u, publisher->recaps.size());
    const auto &recap = *publisher->recaps[0];
    // Zero to the largest 64-bit value spans the whole range, so the publisher recaps from its
    // first update with no upper end.
    EXPECT_EQ(0u, recap.beginSeqId);
    EXPECT_EQ(~std::uint64_t(0), recap.endSeqId);
    EXPECT_EQ(8u, recap.requestId);
    EXPECT_EQ((Names{"f"}), recap.fields);
    auto model = publisher->models[0];
    EXPECT_TRUE(model->hasRecapRequest(8));

    // The response waits for the publisher's context and is stamped then.
    EXPECT_TRUE(s.responses().empty());
    {
        // The record moves the model's sequence number from 0 to 1 while the response still waits.
        // The response must then say 1, which shows that the number is read at delivery and not
        // when the response was made.
        moqsdk::DefaultPublishingContext context(model);
        context.addRecord(std::int32_t(1));
        context.setInt(context.fieldIndex("f"), 1);
    }
    EXPECT_EQ(1, publisher->runQueued());
    ASSERT_EQ(1u, s.responses().size());
    EXPECT_EQ(1u, s.responses()[0].sequenceId);
    EXPECT_TRUE(model->hasRecapRequest(8));   // kept: there is something to recap

    // A response stamped 0 ends its recap request.
    subscribe(&t, 2, "m2", {"f"}, 4);
    registerPattern("m2");
    subscribe(&t, 3, "m2", {"f"}, 4);
    auto second = publisher->models.back();
    EXPECT_TRUE(second->hasRecapRequest(4));
    // Nothing was published on m2, so its response is stamped 0. There is nothing to recap at that
    // point, and the pending request 4 must be gone.
    publisher->runQueued();
    EXPECT_FALSE(second->hasRecapRequest(4));
}

TEST_F(ModelNameManagerTest, DuplicatePendingRecapIdIsAContractFailure)
{
    registerPattern("m");
    publisher->queueExecutes = true;   // the first request stays pending
    subscribe(&s, 1, "m", {"f"}, 8);
    // Recap id 8 is still pending on the shared model, and a different subscriber doesn't make it
    // distinct: pending ids must be unique per model.
    subscribe(&t, 2, "m", {"f"}, 8);
    // The recorded text is the asserted expression itself, so renaming that variable in the code
    // under test breaks this check.
    EXPECT_EQ(std::vector<std::string>{"recapManagerCreated"}, g_violations);
    EXPECT_EQ(2u, publisher->recaps.size());   // still sent
}

// ---------------------------------------------------------------- Stops

TEST_F(ModelNameManagerTest, ForcedStopLosesEverySubscriptionOfTheModel)
{
    registerPattern("m");
    registerPattern("n");
    subscribe(&s, 1, "m", {"f"});
    subscribe(&t, 2, "m", {"g"});
    subscribe(&t, 3, "n", {"g"});
    // True sets bit 0 of the event flags, which the test compares with `k_FORCED`. A stop after a
    // refused start sends 0 there instead.
    manager->forciblyStopModel(descriptor("m"), true);
    EXPECT_TRUE(logged("Forcibly stopping model. Model: [m]"));
    ASSERT_EQ(1u, s.events().size());
    EXPECT_EQ(moqit::SubscriberEvent::k_FORCED, s.events()[0].flags);
    // `t` has subscriptions on both models but loses just number 2; number 3, on n, keeps running
    // and accounts for the one model and one subscription left.
    ASSERT_EQ(1u, t.events().size());
    EXPECT_EQ(2u, t.events()[0].subscriptionId);
    EXPECT_EQ(manager.get(), t.events()[0].publisher);
    EXPECT_EQ(1u, manager->numModels());
    EXPECT_EQ(1u, manager->numSubscriptions());
    ASSERT_EQ(1u, publisher->stops.size());
    EXPECT_EQ("m", publisher->stops[0]->modelName);

    // The model is already gone, so a second call logs and leaves the publisher alone; the stop
    // count stays at 1.
    manager->forciblyStopModel(descriptor("m"), true);
    EXPECT_TRUE(logged("Tried stopping unknown model. Model: [m].  The model has probably been "
                       "unsubscribed already."));
    EXPECT_EQ(1u, publisher->stops.size());
}

TEST_F(ModelNameManagerTest, StopModelsStopsSilentlyAndNumbersFromOneAgain)
{
    registerPattern("m");
    registerPattern("n");
    subscribe(&s, 1, "m", {"f"});
    subscribe(&s, 2, "n", {"f"});
    EXPECT_EQ(2u, s.responses()[1].modelId);
    manager->stopModels();
    EXPECT_TRUE(logged("Stopping ModelNameManager with running models.  Calling stopModels."
                       "  NumModels: 2"));
    EXPECT_EQ(2u, publisher->stops.size());
    // Unlike a forced stop, stopping everything tells the publisher but sends the subscribers no
    // event.
    EXPECT_TRUE(s.events().empty());
    EXPECT_EQ(0u, manager->numModels());
    EXPECT_EQ(0u, manager->numSubscriptions());
    // The publisher still holds these models, so the objects live on. They must be marked stopped
    // and have let go of their publisher.
    for (const auto &model : publisher->models) {
        EXPECT_TRUE(model->isStopped());
        EXPECT_FALSE(model->publisher());
    }
    registerPattern("m");   // patterns were forgotten
    subscribe(&t, 3, "m", {"f"});
    ASSERT_EQ(1u, t.responses().size());
    EXPECT_EQ(1u, t.responses()[0].modelId);
}

TEST_F(ModelNameManagerTest, LateResolutionAfterShutdownIsDropped)
{
    std::vector<std::shared_ptr<moqat::ResolveModelContext>> kept;
    // Holds both contexts past the point where the manager stops, one across `stopModels` and one
    // across its destruction.
    publisher->resolveWith = [&kept](const std::shared_ptr<moqat::ResolveModelContext> &c) {
        kept.push_back(c);
    };
    registerPattern("m");
    subscribe(&s, 1, "m", {"f"});
    manager->stopModels();
    kept[0]->resolve(true);   // bound before stopModels: cut off
    EXPECT_EQ(0u, manager->numSubscriptions());
    // The manager stays usable after `stopModels`, but the pattern has to be registered again
    // before a new request can reach the publisher.
    registerPattern("m");
    subscribe(&s, 2, "m", {"f"});
    manager.reset();          // the manager goes before the answer
    kept[1]->resolve(true);
    EXPECT_TRUE(s.responses().empty());
    // One message for each of the two late resolutions; neither reaches `s`.
    EXPECT_EQ(2, countContaining("Dropping a model resolution that arrived after its "
                                 "ModelNameManager stopped."));
}

TEST_F(ModelNameManagerTest, ResponseQueuedInThePublisherOutlivesTheManager)
{
    registerPattern("m");
    publisher->queueExecutes = true;
    subscribe(&s, 1, "m", {"f"});
    manager.reset();   // the delivery is still in the publisher's queue
    // The queued delivery still runs, hence the 1, but it must touch nothing of the destroyed
    // manager and hand `s` nothing.
    EXPECT_EQ(1, publisher->runQueued());
    EXPECT_TRUE(s.responses().empty());
}

TEST_F(ModelNameManagerTest, DestructionWithoutAScriptPublisherLogsTheOrderWarning)
{
    // Takes the suppression away just while the manager is destroyed. The saved value is put back
    // before the check, so that the decrement in TearDown brings the count back to where it began.
    const int saved = moqsdk::SdkUtil::warningSuppressionCount.exchange(0);
    manager.reset();
    moqsdk::SdkUtil::warningSuppressionCount = saved;
    // Matched in part because the stack that follows the text differs from run to run.
    EXPECT_EQ(1, countContaining("Destroying ModelHandle after its moqa::Session.  All "
                                 "ModelHandles must be destroyed or cleared before their "
                                 "moqa::Session is destroyed.  Stack:\n"));
}

// ---------------------------------------------------------------- Changes

TEST_F(ModelNameManagerTest, UnsubscribeChangesOrStopsAsNamesLoseUsers)
{
    registerPattern("m");
    subscribe(&s, 1, "m", {"f"});
    subscribe(&t, 2, "m", {"f"});
    subscribe(&t, 3, "m", {"f", "g"});
    // After the three subscriptions f has three users and g has one. Removing 2 leaves f with two,
    // so nothing changes; removing 3 takes g to zero, which drops it; removing 1 ends the last
    // subscription and stops the model.
    EXPECT_EQ(1u, publisher->changes.size());   // g was added
    unsubscribe(&t, 2);
    EXPECT_TRUE(logged("UNSUBSCRIBE(T_SUB_2) -> NO_CHANGE"));
    EXPECT_EQ(1u, publisher->changes.size());
    unsubscribe(&t, 3);
    EXPECT_TRUE(logged("UNSUBSCRIBE(T_SUB_3) -> CHANGE_MODEL(Model: [m], RemovedFields: [g], "
                       "RemovedGroups: [])"))
        << allLogs();
    ASSERT_EQ(2u, publisher->changes.size());
    EXPECT_EQ((Names{"g"}), publisher->changes[1]->removedFields);
    EXPECT_TRUE(publisher->changes[1]->addedFields.empty());
    unsubscribe(&s, 1);
    EXPECT_TRUE(logged("UNSUBSCRIBE(S_SUB_1) -> STOP_MODEL(Model: [m])"));
    EXPECT_EQ(1u, publisher->stops.size());
    EXPECT_EQ(0u, manager->numModels());
    EXPECT_TRUE(publisher->models[0]->isStopped());
    unsubscribe(&s, 1);
    EXPECT_TRUE(logged("UNSUBSCRIBE(S_SUB_1) -| UNKNOWN_SUBSCRIPTION"));
    // A subscriber that leaves by itself gets no PUBLISHER_LOST, even when its leaving stops the
    // model.
    EXPECT_TRUE(s.events().empty());
}

TEST_F(ModelNameManagerTest, ResubscribeAlwaysSendsItsChange)
{
    registerPattern("m");
    subscribe(&s, 1, "m", {"f"});
    subscribe(&t, 2, "m", {"f", "g"});
    // The same fields as before, yet the publisher gets a change with empty lists. A subscribe
    // that brings no new name sends none, so the two paths must not be merged without care.
    resubscribe(&t, 2, "m", {"f", "g"});
    EXPECT_TRUE(logged("RESUBSCRIBE(T_SUB_2, T_RECAP_4294967295) -> RESUBSCRIBE_RESPONSE(MM_MOD_1, "
                       "MM_SEQ_0)"))
        << allLogs();
    EXPECT_TRUE(logged("RESUBSCRIBE(T_SUB_2) -> CHANGE_MODEL(Model: [m], AddedFields: [], "
                       "RemovedFields: [])"));
    ASSERT_EQ(2u, publisher->changes.size());
    EXPECT_TRUE(publisher->changes[1]->addedFields.empty());
    EXPECT_TRUE(publisher->changes[1]->removedFields.empty());

    // Dropping f, which subscription 1 still uses, removes nothing.
    resubscribe(&t, 2, "m", {"g", "h"});
    ASSERT_EQ(3u, publisher->changes.size());
    EXPECT_EQ((Names{"h"}), publisher->changes[2]->addedFields);
    EXPECT_TRUE(publisher->changes[2]->removedFields.empty());
    // Dropping g, used only here, removes it.
    resubscribe(&t, 2, "m", {"h"});
    // Subscription 2 goes from g and h to h alone. No one else uses g, so its count reaches zero
    // and it is removed, while f stays in the model through subscription 1.
    EXPECT_EQ((Names{"g"}), publisher->changes[3]->removedFields);
    std::map<std::string, std::int32_t> fields;
    publisher->models[0]->fieldMap(&fields);
    EXPECT_EQ(2u, fields.size());
    EXPECT_EQ(1u, fields.count("f"));
    EXPECT_EQ(1u, fields.count("h"));

    const auto answers = t.responses();
    // One answer to the subscribe and one to each of the three resubscribes. The unknown id 77
    // below adds none.
    ASSERT_EQ(4u, answers.size());
    EXPECT_EQ(moqit::SubscriberResponse::e_RESUBSCRIBE_RESPONSE, answers[1].type);
    EXPECT_EQ(102u, answers[1].requestId);
    EXPECT_EQ(1u, answers[1].modelId);
    resubscribe(&t, 77, "m", {"x"});
    EXPECT_TRUE(logged("RESUBSCRIBE(T_SUB_77) -| UNKNOWN_SUBSCRIPTION"));
    EXPECT_EQ(4u, t.responses().size());
}

TEST_F(ModelNameManagerTest, ResubscribeGroupIdsMarkUnknownGroupsAndAlwaysHoldZero)
{
    publisher->resolveWith = [](const std::shared_ptr<moqat::ResolveModelContext> &c) {
        c->groups() = {"a", "b"};
        c->resolve(true);
    };
    registerPattern("m");
    subscribe(&s, 1, "m", {"f"});
    // Takes b out of the model directly, past the manager, which still lists b for the
    // subscription. When the resubscribe looks up the ids, b has none.
    publisher->models[0]->modifyGroups({}, {"b"});
    resubscribe(&s, 1, "m", {"f"});
    const auto answer = s.responses().back();
    // In ascending order: -1 marks the unknown b, 0 is present as usual, and 1 is a.
    EXPECT_EQ((std::vector<int>{-1, 0, 1}),
              std::vector<int>(answer.groupIds.begin(), answer.groupIds.end()));
}

TEST_F(ModelNameManagerTest, RefusedResubscribeChangeStopsTheModelAfterItsAnswer)
{
    registerPattern("m");
    subscribe(&s, 1, "m", {"f"});
    // Any nonzero result would do; here it makes the publisher refuse the change that a
    // resubscribe sends. The answer has gone out by then, so `s` sees a success response first and
    // the loss after it.
    publisher->changeResult = 1;
    resubscribe(&s, 1, "m", {"g"});
    ASSERT_EQ(2u, s.responses().size());
    EXPECT_EQ(moqit::SubscriberResponse::e_RESUBSCRIBE_RESPONSE, s.responses()[1].type);
    ASSERT_EQ(1u, s.events().size());
    EXPECT_EQ(moqit::SubscriberEventType::e_PUBLISHER_LOST, s.events()[0].type);
    EXPECT_EQ(0u, manager->numModels());
}

TEST_F(ModelNameManagerTest, RecapRequestUsesItsOwnRequestId)
{
    registerPattern("m");
    subscribe(&s, 1, "m", {"f", "g"}, 3);
    auto r        = request(moqit::PublisherRequest::e_RECAP_REQUEST, &s, 1, "m", {"g"});
    // Replaces the helper's 101, so that the check below can tell the recap's own request id from
    // the 3 given with the subscribe.
    r->requestId  = 55;
    r->beginSeqId = 2;
    r->endSeqId   = 9;
    manager->processRequest(std::move(r));
    EXPECT_TRUE(logged("RECAP(S_SUB_1) -> RECAP_MODEL(Model: [m])"));
    ASSERT_EQ(2u, publisher->recaps.size());
    const auto &recap = *publisher->recaps[1];
    EXPECT_EQ(55u, recap.requestId);
    EXPECT_EQ(2u, recap.beginSeqId);
    EXPECT_EQ(9u, recap.endSeqId);
    // The recap covers the fields named in the recap request, not all the fields of the
    // subscription, which also has f.
    EXPECT_EQ((Names{"g"}), recap.fields);
    EXPECT_TRUE(publisher->models[0]->hasRecapRequest(55));

    auto unknown = request(moqit::PublisherRequest::e_RECAP_REQUEST, &s, 8, "m", {"g"});
    manager->processRequest(std::move(unknown));
    EXPECT_TRUE(logged("RECAP(S_SUB_8) -| UNKNOWN_SUBSCRIPTION"));
    EXPECT_EQ(2u, publisher->recaps.size());
}

TEST_F(ModelNameManagerTest, UpdateSubscriptionIsIgnoredAndUnknownTypesWarn)
{
    registerPattern("m");
    subscribe(&s, 1, "m", {"f"});
    // Passes without a change, an answer or a warning. The single warning counted below belongs to
    // the next request.
    manager->processRequest(
        request(moqit::PublisherRequest::e_UPDATE_SUBSCRIPTION, &s, 1, "m", {"g"}));
    // 42 lies outside the known request types and must end in a logged warning, not in a change to
    // the subscription.
    manager->processRequest(request(moqit::PublisherRequest::Type(42), &s, 1, "m", {}));
    EXPECT_EQ(1, countContaining("Unknown request type.  Request: "));
    EXPECT_TRUE(publisher->changes.empty());
    EXPECT_EQ(1u, s.responses().size());
}

TEST_F(ModelNameManagerTest, UpdatesOfAStartedModelReachTheSubscriber)
{
    registerPattern("m");
    subscribe(&s, 1, "m", {"f"});
    {
        moqsdk::DefaultPublishingContext context(publisher->models[0]);
        context.addRecord(std::string_view("r"));
        context.setInt(context.fieldIndex("f"), 5);
    }
    const auto updates = s.updates();
    ASSERT_EQ(1u, updates.size());
    // The update names the manager as its publisher, the same one the subscribe response gave,
    // along with that response's model id.
    EXPECT_EQ(manager.get(), updates[0].publisher);
    EXPECT_EQ(1u, updates[0].modelId);
}

TEST_F(ModelNameManagerTest, SubscriptionsComeAndGoWhileThePublisherPublishes)
{
    registerPattern("m");
    // This subscription holds the model and its field f through the whole run. Without it the last
    // unsubscribe of a worker could stop the model under the writer.
    subscribe(&s, 1, "m", {"f"});   // stays: the model keeps running
    auto model = publisher->models[0];
    std::atomic<bool> done{false};
    // Publishes without a pause until `done` is set, so records overlap with the subscribing,
    // resubscribing and unsubscribing of the three workers.
    std::thread       writer([&] {
        int i = 0;
        while (!done) {
            moqsdk::DefaultPublishingContext context(model);
            context.addRecord(std::int32_t(i++));
            context.setInt(context.fieldIndex("f"), i);
        }
    });
    std::vector<std::thread> subscribers;
    for (int t = 0; t < 3; ++t) {
        subscribers.emplace_back([this, t] {
            // Lives on the worker's stack while the manager keeps a raw pointer to it. Every pass
            // ends with an unsubscribe, so no subscription refers to it when the thread ends.
            TestSubscriber local("L");
            for (int i = 0; i < 50; ++i) {
                // Gives each worker its own range, 1000 to 1049, 2000 to 2049 and 3000 to 3049, so
                // that no request is refused as a duplicate.
                const std::uint64_t id = 1000 * std::uint64_t(t + 1) + std::uint64_t(i);
                // The workers share the names g0, g1 and g2, so a field one of them drops may
                // still be in use by another, and the use counts are exercised from several
                // threads.
                const std::string   field = "g" + std::to_string(i % 3);
                subscribe(&local, id, "m", {"f", field});
                resubscribe(&local, id, "m", {field});
                unsubscribe(&local, id);
            }
        });
    }
    for (std::thread &thread : subscribers) {
        thread.join();
    }
    // Set after the workers have been joined, so that the writer keeps publishing for as long as
    // they run.
    done = true;
    writer.join();
    EXPECT_EQ(1u, manager->numSubscriptions());
    EXPECT_EQ(1u, manager->numModels());
    EXPECT_FALSE(model->isStopped());
    std::map<std::string, std::int32_t> fields;
    model->fieldMap(&fields);
    // Just the number of fields is compared: one, which is f. A leftover g0, g1 or g2 would mean
    // that a use count had gone wrong.
    EXPECT_EQ((std::map<std::string, std::int32_t>{{"f", 1}}).size(), fields.size());
    // `s` subscribed before the first record, so the number of updates it received must equal the
    // model's sequence number; a lower count would mean an update was lost amid the changes.
    EXPECT_EQ(std::int64_t(model->sequenceId()), s.numUpdates());
}

}  // namespace
}  // namespace moqsdk_modelnamemanager_test
