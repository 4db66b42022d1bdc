// A subscription router over fake publishers, subscribers, dispenser and
// model pool, driven by an event sequence the input chooses: subscribe,
// resubscribe, update, unsubscribe, cancel, subscriber logoff, batches,
// publisher answers, new publishers, models going live and time advancing
// past the response time-out; publisher answers of every status, events of
// every type and flag, resolve responses, recap requests and fuzzed recap
// blobs, clean and unclean logoffs, stops and unblacklisting, the
// isolation maintenance and clock jumps across its 0.5 s, 10 s and 3600 s
// boundaries.  Checks after every event: the result is one the router
// promises (0 to 3, or a negative error code for a recap), every id the
// router issued is congruent to its index modulo the number of routers,
// every subscription's model holds it and is indexed, a blacklisted model
// has no publisher, no isolation run gives more than one throttled model a
// publisher, and once every subscription is gone only crash histories hold
// model records; at the end, after the histories are forgiven and the
// publishers log off, the record pools are balanced and no model is held.

#include <moqr_model.h>
#include <moqr_modelpool.h>
#include <moqr_router.h>

#include <moqip_publisher2.h>
#include <moqip_publisherdispenser.h>
#include <moqip_publisherdispenserpublisherproperties.h>
#include <moqip_subscriber2.h>

#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <fuzz_input.h>
#include <fuzz_quietlogging.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace fuzz_routerevents {

namespace {

// The router under test is number 1 of 4. Its ids start at 1 + 20 * 4 = 81 and go 81, 85, 89, each
// leaving 1 when divided by 4.
constexpr int k_INDEX = 1;
constexpr int k_N     = 4;

// Checks what the router sends upstream. The subscription id must be one the router issued: the
// subscribers' own ids run from 0 to 5, and a forwarded 2 would fail, since 2 % 4 is not 1.
struct Publisher : moqip::Publisher2 {
    void processRequest(kyrma::ManagedPtr<moqit::PublisherRequest> r) override
    {
        FUZZ_CHECK(r->type >= 1 && r->type <= 5);
        FUZZ_CHECK(r->subscriptionId % k_N == k_INDEX);
    }
    const char *name() const override { return "publisher"; }
    bool        isBroker() const override { return broker; }
    // Changed during a run by action 23, so the router may see a different answer from `isBroker`
    // at each call.
    bool        broker = false;
};

// Counts outstanding requests. `addOutstanding` gives false for the first and true from the second
// on, while `removeOutstanding` gives true only when the count is back at zero. The dispenser
// makes a new object for each grant, so the count is not shared between grants.
struct Properties : moqip::PublisherDispenserPublisherProperties {
    bool addOutstanding() override { return ++pending >= 2; }
    bool removeOutstanding() override { return --pending == 0; }
    const moxu::Symbol &pattern() const override { return key; }
    std::int32_t        distance() const override { return 0; }
    int                 pending = 0;
    moxu::Symbol        key{"m*"};
};

// Offers the first publisher that is available and not excluded, and returns 1 when there is none.
// With two available and the first excluded, the second is given. The model name is passed through
// unchanged.
struct Dispenser : moqip::PublisherDispenser {
    std::int32_t dispensePublisher(moqip::PublisherDispenserRequest &r) override
    {
        for (int i = 0; i < available; ++i) {
            if (!r.excludedPublishers.count(&publishers[i])) {
                r.publisher  = &publishers[i];
                r.properties = std::make_shared<Properties>();
                r.modelName  = r.requestedModelName;
                return 0;
            }
        }
        return 1;
    }
    Publisher publishers[3];
    // Bounds the search in `dispensePublisher`, so it must not exceed the three publishers. The
    // third is handed out only when action 9 sets this to 3.
    int       available = 2;
};

// Ignores everything it is sent. It serves as an identity for subscriptions, and the checks look
// at the router's state instead of the answers.
struct Subscriber : moqip::Subscriber2 {
    void onSubscriberEvent(kyrma::ManagedPtr<const moqit::SubscriberEvent>) override {}
    void onSubscribeResponse(kyrma::ManagedPtr<const moqit::SubscriberResponse>) override {}
    void onResubscribeResponse(kyrma::ManagedPtr<const moqit::SubscriberResponse>) override {}
    void onUpdate(kyrma::ManagedPtr<const moqit::SubscriberData>) override {}
    void onRecap(kyrma::ManagedPtr<const moqit::SubscriberData>) override {}
    const char *name() const override { return "subscriber"; }
};

// Creates and deletes the models and counts those alive. `context` points at the two info pools
// beside it, so a `Pool` must not be copied or moved, and it must outlive its models.
struct Pool : moqr::ModelPool {
    Pool()
    {
        context.subscriberInfoPool = &infos;
        context.recapInfoPool      = &recaps;
    }
    moqr::Model *getModel(const moqr::ModelKey &, const moqit::ModelDescriptor &,
                          std::int64_t initial) override
    {
        auto *m         = new moqr::Model(&context);
        // `numbers` only grows, so each model gets a new instance number even after earlier ones
        // are deleted; the first is 1.
        m->instance     = ++numbers;
        m->initialValue = initial;
        ++live;
        return m;
    }
    void releaseModel(moqr::Model *model) override
    {
        // A model released twice or never released would show in this count, which the checks want
        // at zero.
        --live;
        delete model;
    }
    moqr::Model_SubscriberInfoPool infos;
    moqr::ModelRecapInfoPool       recaps;
    moqr::ModelConfig              context;
    int                            numbers = 0;
    int                            live    = 0;
};

// Stands in for a publisher's successful answer: the model goes live and
// every waiter is answered.
struct FuzzRouter : moqr::Router {
    using moqr::Router::Router;
    // The router's response handlers are not involved: the method changes the model record itself
    // and answers through `answerSubscription`. A model without a publisher is left alone.
    void goLive(moqr::Router_ModelInfo *model, Pool *pool)
    {
        if (!model->publisher) {
            return;
        }
        // A model that is already live keeps its object, so calling this again does not take a
        // second one from the pool.
        if (!model->modelObject) {
            model->modelObject = pool->getModel({model->publisher, 1}, model->model, 5);
        }
        model->fieldMap = std::make_shared<moqit::FieldMap>();
        (*model->fieldMap)[moxu::Symbol("a")] = 1;
        (*model->fieldMap)[moxu::Symbol("b")] = 2;
        // The ids are gathered first and removed in a second loop, because removing an entry while
        // the map is being walked would invalidate the loop's position.
        std::vector<std::uint32_t> done;
        for (const auto &entry : model->requests.requests()) {
            moqr::RequestMaintainer_RequestInfo *info = entry.second;
            // `subscriptions` and `waiterRequestIds` run in parallel: entry i of one belongs to
            // entry i of the other. A request with two waiters gives two answers, but its id is
            // removed once.
            for (std::size_t i = 0; i < info->subscriptions.size(); ++i) {
                answerSubscription(info->subscriptions[i], info->waiterRequestIds[i], true);
            }
            done.push_back(entry.first);
        }
        for (std::uint32_t id : done) {
            model->requests.remove(id);
        }
    }
};

// Maps an index from 0 to 7 to a model. Indices 2 and 5 are named "other", the rest "m.x"; odd
// ones carry "#tag" with their number, and 4 to 7 carry "v". So 1 is "m.x" with "#tag" 1, 5 is
// "other" with both tags, and 4 and 6 give the same descriptor.
moqit::ModelDescriptor descriptorOf(int index)
{
    moqit::ModelDescriptor d;
    d.name = moxu::Symbol(index % 3 == 2 ? "other" : "m.x");
    if (index & 1) {
        d.setTag("#tag", std::to_string(index));
    }
    if (index & 4) {
        d.setTag("v", "1");
    }
    return d;
}

// Runs after every event and inspects the router through its lookups. The first two parts hold at
// all times; the last applies only when no subscription is left and no batch is open.
void checkInvariants(FuzzRouter &router, Subscriber *subscribers, bool batch, Pool &pool)
{
    // Eight indices cover every descriptor the events can name, so no model escapes this check.
    for (int i = 0; i < 8; ++i) {
        const moqr::Router_ModelInfo *m = router.findModel(descriptorOf(i));
        FUZZ_CHECK(!m || !m->blacklisted || !m->publisher);
    }
    // Three subscribers with ids 0 to 5 are all the pairs the events use, so these 18 lookups find
    // every subscription. If the id range in the event loop grows, this one must grow too.
    for (int s = 0; s < 3; ++s) {
        for (std::uint64_t id = 0; id < 6; ++id) {
            moqr::Router_SubscriptionInfo *sub = router.findSubscription(&subscribers[s], id);
            if (!sub) {
                continue;
            }
            FUZZ_CHECK(std::int64_t(sub->uniqueId) % k_N == k_INDEX);
            // The record found by subscriber and id must be the very one found by the router's own
            // id, so the two indexes cannot drift apart.
            FUZZ_CHECK(router.findSubscription(std::int64_t(sub->uniqueId)) == sub);
            FUZZ_CHECK(sub->modelInfo != nullptr);
            // The link must hold both ways: the subscription names its model, and the model lists
            // the subscription.
            FUZZ_CHECK(sub->modelInfo->subscriptions.count(sub) == 1);
            // The model must be found by its descriptor here, and by its own subscription id two
            // lines further on.
            FUZZ_CHECK(router.findModel(sub->modelInfo->model) == sub->modelInfo);
            FUZZ_CHECK(sub->modelInfo->subscriptionId % k_N == k_INDEX);
            FUZZ_CHECK(router.findModel(sub->modelInfo->subscriptionId) == sub->modelInfo);
        }
    }
    // The caller passes its own note of the batch mode, and the counts below are not demanded
    // while a batch is open.
    if (router.numSubscriptions() == 0 && !batch) {
        // Only crash histories and refusing publishers hold model records.
        for (int i = 0; i < 8; ++i) {
            const moqr::Router_ModelInfo *m = router.findModel(descriptorOf(i));
            FUZZ_CHECK(!m || m->crashed || !m->excludedPublishers.empty());
            // A model record that is kept as history holds no current publisher and no earlier
            // ones.
            FUZZ_CHECK(!m || (!m->publisher && m->previousPublishers.empty()));
        }
        // Every model record in use must still be indexed; a larger number in use would mean a
        // record that no lookup can reach.
        FUZZ_CHECK(router.numModelRecordsInUse() == router.numModels());
        FUZZ_CHECK(router.numSubscriptionRecordsInUse() == 0);
        FUZZ_CHECK(router.numSubscriberRecordsInUse() == 0);
        FUZZ_CHECK(router.numGroupRecordsInUse() == 0);
        FUZZ_CHECK(router.numRequestRecordsInUse() == 0);
        FUZZ_CHECK(pool.live == 0);
    }
}

// Stricter than the last part of `checkInvariants`: crash histories must be gone too. It holds
// only after they have been forgiven and all publishers have logged off, so call it last.
void checkBalanced(FuzzRouter &router, Pool &pool)
{
    {
        FUZZ_CHECK(router.numModels() == 0);
        FUZZ_CHECK(router.numSubscribers() == 0);
        FUZZ_CHECK(router.numModelRecordsInUse() == 0);
        FUZZ_CHECK(router.numSubscriptionRecordsInUse() == 0);
        FUZZ_CHECK(router.numSubscriberRecordsInUse() == 0);
        FUZZ_CHECK(router.numGroupRecordsInUse() == 0);
        FUZZ_CHECK(router.numRequestRecordsInUse() == 0);
        FUZZ_CHECK(pool.live == 0);
    }
}

// A request id the router holds for the model (or any id at all).
std::uint32_t requestIdFor(FuzzRouter &router, const moqit::ModelDescriptor &d, FuzzInput *in)
{
    const moqr::Router_ModelInfo *m = router.findModel(d);
    // The bool is drawn only when the model has open requests, because the test stops at the first
    // true part. A random id from 0 to 200 can also hit a real one, since issued ids start at 81
    // and rise by 4.
    if (!m || m->requests.requests().empty() || in->takeBool()) {
        return std::uint32_t(in->takeInRange(0, 200));
    }
    const auto &requests = m->requests.requests();
    // Takes the first or the last open request; with a single request both are the same. The test
    // above makes sure that there is one.
    return in->takeBool() ? requests.begin()->first : requests.rbegin()->first;
}

std::uint64_t modelIdFor(FuzzRouter &router, const moqit::ModelDescriptor &d, FuzzInput *in)
{
    const moqr::Router_ModelInfo *m = router.findModel(d);
    // Gives the router's own id for the model, or a number from 0 to 200 that may belong to
    // another model or to none. Without a model no bool is drawn.
    return m && in->takeBool() ? m->subscriptionId : std::uint64_t(in->takeInRange(0, 200));
}

// Gives the model's present publisher, or any of the three. The second way lets answers arrive
// from a publisher that does not serve the model, or that was never dispensed.
moqip::Publisher2 *publisherFor(FuzzRouter &router, const moqit::ModelDescriptor &d,
                                Dispenser &dispenser, FuzzInput *in)
{
    const moqr::Router_ModelInfo *m = router.findModel(d);
    if (m && m->publisher && in->takeBool()) {
        return m->publisher;
    }
    return &dispenser.publishers[in->takeInRange(0, 2)];
}

// Clock steps on both sides of the isolation's boundaries.
std::int64_t jump(FuzzInput *in)
{
    // Steps in nanoseconds. Each boundary has the value one below it and the exact value, as with
    // 499,999,999 and 500,000,000; the one at 3600 s also has the value one above.
    static const std::int64_t k_STEPS[] = {
        0, 1, 499'999'999, 500'000'000, 1'000'000'000, 9'999'999'999, 10'000'000'000,
        12'000'000'000, 3'599'999'999'999, 3'600'000'000'000, 3'600'000'000'001};
    // The upper bound comes from the table size: eleven entries give 0 to 10. Entries can be added
    // without changing this line.
    return k_STEPS[in->takeInRange(0, int(sizeof k_STEPS / sizeof k_STEPS[0]) - 1)];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz_quietlogging::start();

    FuzzInput    in(data, size);
    Dispenser    dispenser;
    Pool         pool;
    Subscriber   subscribers[3];
    std::int64_t now = 0;
    bool         covered = true;
    kuwb::PooledBlobBufferFactory factory(64);

    // The settings point to the pool and the dispenser, and the lambdas refer to `now` and
    // `covered`. All of these are declared outside the inner block, so they outlive the router.
    moqr::RouterConfig config;
    config.modelPool            = &pool;
    config.publisherDispenser   = &dispenser;
    // 1 + 20 * 4 = 81, with a stride of 4. Request ids get the same start and stride, so a
    // subscription id and a request id may have the same value.
    config.firstSubscriptionId  = k_INDEX + 20 * k_N;
    config.subscriptionIdStride = k_N;
    config.firstRequestId       = k_INDEX + 20 * k_N;
    config.requestIdStride      = k_N;
    // The router sees time only through this variable, so a run does not depend on real time and
    // an input always replays the same way.
    config.clock                = [&now] { return now; };
    config.patternCallback      = [](const moxu::Symbol &) { return 0; };
    // Read at each call, so flipping `covered` in action 22 affects a router that already exists.
    config.patternQuestion      = [&covered](const moxu::Symbol &) { return covered; };
    {
        // The inner block destroys the router before the last check on the pool, and before the
        // pool and dispenser it uses.
        FuzzRouter router(config);
        bool       batch = false;
        for (int step = 0; step < 200 && in.remaining() > 0; ++step) {
            // The fields from here down to the distance are drawn for every event, even when the
            // action does not use them. Adding, removing or reordering a draw changes the meaning
            // of saved inputs.
            const int         action = in.takeInRange(0, 24);
            Subscriber       *who    = &subscribers[in.takeInRange(0, 2)];
            const std::uint64_t id   = std::uint64_t(in.takeInRange(0, 5));
            moqit::PublisherRequest request;
            request.subscriber     = who;
            request.subscriptionId = id;
            request.model          = descriptorOf(in.takeInRange(0, 7));
            request.requestId      = std::uint32_t(in.takeInRange(0, 1000));
            const int fields       = in.takeInRange(0, 3);
            // The two low bits choose the fields: 0 gives none, 1 gives "a", 2 gives "b" and 3
            // gives both.
            if (fields & 1) {
                request.fields.insert(moxu::Symbol("a"));
            }
            if (fields & 2) {
                request.fields.insert(moxu::Symbol("b"));
            }
            if (in.takeBool()) {
                request.distance = in.takeInRange(-1, 6);
            }
            // Actions that call a function without a result leave this at 0, which passes the
            // common check after the switch.
            int result = 0;
            switch (action) {
            case 0:
            case 1: result = router.subscribe(request); break;
            case 2: result = router.resubscribe(request); break;
            case 3: result = router.updateSubscription(request); break;
            case 4: result = router.unsubscribe(who, id); break;
            case 5: {
                // Cancelling goes by the router's own id, so the subscription is looked up first.
                // When it does not exist, or the bool is false, a number from 0 to 200 is used,
                // which may still hit a live subscription.
                moqr::Router_SubscriptionInfo *s = router.findSubscription(who, id);
                result = router.cancelSubscription(
                    s && in.takeBool() ? std::int64_t(s->uniqueId) : in.takeInRange(0, 200));
            } break;
            case 6: result = router.subscriberLogoff(who); break;
            case 7:
                // The local flag must follow the router's mode, because `checkInvariants` and the
                // clean-up after the loop rely on it.
                batch = !batch;
                router.setBatchMode(batch);
                break;
            case 8: {
                // Names no publisher and takes a plain number as its request id, unlike cases 13
                // and 14, which aim at a request the model really has.
                moqit::SubscriberResponse response;
                response.requestId = std::uint32_t(in.takeInRange(0, 200));
                result             = router.onSubscribeResponse(response);
            } break;
            case 9:
                // Changes the supply before announcing the pattern, so the router may ask again
                // and get more publishers, fewer or none.
                dispenser.available = in.takeInRange(0, 3);
                router.onNewPublisher(moxu::Symbol(in.takeBool() ? "m*" : "other"));
                break;
            case 10:
                now += std::int64_t(in.takeInRange(0, 12)) * 1'000'000'000LL;
                result = router.checkResponseTimeouts();
                break;
            case 11:
                // Does nothing when the router has no record of the model; `goLive` in turn does
                // nothing without a publisher.
                if (moqr::Router_ModelInfo *m = router.findModel(request.model)) {
                    router.goLive(m, &pool);
                }
                break;
            case 12: {
                moqit::SubscriberEvent event;
                event.publisher      = publisherFor(router, request.model, dispenser, &in);
                event.subscriptionId = modelIdFor(router, request.model, &in);
                event.type  = moqit::SubscriberEventType::Value(in.takeInRange(0, 4));
                event.flags = std::uint32_t(in.takeInRange(0, 7));
                result      = router.onSubscriptionEvent(event);
            } break;
            case 13:
            // Cases 13 and 14 build the same answer and differ only in which handler receives it,
            // so both handlers face every status with matching and foreign publishers and ids.
            case 14: {
                moqit::SubscriberResponse response;
                response.publisher  = publisherFor(router, request.model, dispenser, &in);
                response.requestId  = requestIdFor(router, request.model, &in);
                response.status     = moqit::SubscriberResponse::Status(in.takeInRange(0, 2));
                response.modelId    = std::uint32_t(in.takeInRange(0, 3));
                response.sequenceId = std::uint64_t(in.takeInRange(0, 2));
                response.errorString = "refused";
                response.fieldMap   = std::make_shared<moqit::FieldMap>();
                (*response.fieldMap)[moxu::Symbol("a")] = 1;
                response.groupIds = {2, 1};
                result = action == 13 ? router.onSubscribeResponse(response)
                                      : router.onResubscribeResponse(response);
            } break;
            case 15: {
                moqit::ResolveResponse response;
                response.publisher = publisherFor(router, request.model, dispenser, &in);
                response.requestId = requestIdFor(router, request.model, &in);
                response.status    = moqit::ResolveResponse::Status(in.takeInRange(0, 2));
                response.model     = descriptorOf(in.takeInRange(0, 7));
                result             = router.onResolveResponse(response);
            } break;
            case 16: {
                // Reuses the request built for this event. The range starts at 0 or 5 and ends at
                // 9 or at `k_NO_ID64`, which gives four combinations.
                request.type       = moqit::PublisherRequest::e_RECAP_REQUEST;
                request.beginSeqId = in.takeBool() ? 0 : 5;
                request.endSeqId   = in.takeBool() ? moqit::PublisherRequest::k_NO_ID64 : 9;
                result             = router.requestRecap(request);
            } break;
            case 17: {
                auto recap            = std::make_shared<moqit::SubscriberData>();
                recap->type           = moqit::SubscriberData::e_RECAP;
                recap->publisher      = publisherFor(router, request.model, dispenser, &in);
                recap->recapRequestId = requestIdFor(router, request.model, &in);
                // Filled with a factory of its own: the message's
                // assignment shares the buffers and keeps no factory.
                kuwb::Blob        blob(&factory);
                const std::string bytes = in.takeBytes(std::size_t(in.takeInRange(0, 64)));
                kuwb::BlobUtil::appendBytes(&blob, bytes.data(), int(bytes.size()));
                recap->message = blob;
                result = router.onRecap(recap);
                // The upper limit is checked here, before a negative code is turned into 0. A
                // recap may fail with such a code, but the common check after the switch would
                // reject it: -7 becomes 0, while 2 stays 2.
                FUZZ_CHECK(result <= 3);
                result = result < 0 ? 0 : result;
            } break;
            case 18:
                router.onPublisherLogoff(&dispenser.publishers[in.takeInRange(0, 2)], in.takeBool());
                break;
            case 19:
                router.stopPublisherModels(&dispenser.publishers[in.takeInRange(0, 2)],
                                           moxu::Symbol(in.takeBool() ? "m*" : "other"));
                break;
            case 20:
                router.unblacklistPublisher(&dispenser.publishers[in.takeInRange(0, 2)]);
                break;
            case 21: {
                // The clock moves before the run, so the maintenance sees the new time; a step of
                // 0 repeats it at the same instant.
                now += jump(&in);
                // Throttled models before the run: at most one of those the
                // predicate still covers may have a publisher after it.
                // A set: two of the eight indices name one descriptor, so
                // a model must count once however many indices find it.
                std::set<const moqr::Router_ModelInfo *> queued;
                for (int i = 0; i < 8; ++i) {
                    const moqr::Router_ModelInfo *m = router.findModel(descriptorOf(i));
                    // Only throttled models without a publisher are noted, so a model that already
                    // had one is not counted as released.
                    if (m && m->throttleLevel && !m->publisher) {
                        queued.insert(m);
                    }
                }
                result = router.runIsolationMaintenance();
                std::set<const moqr::Router_ModelInfo *> released;
                for (int i = 0; i < 8; ++i) {
                    // Each model is looked up again after the run. The pointers in `queued` are
                    // only compared, never followed, because the run may have dropped those
                    // records.
                    const moqr::Router_ModelInfo *m = router.findModel(descriptorOf(i));
                    if (m && queued.count(m) && m->publisher && covered) {
                        released.insert(m);
                    }
                }
                // When `covered` is false the set stays empty and this passes, so the limit of one
                // applies only to models that are still covered.
                FUZZ_CHECK(released.size() <= 1);
            } break;
            case 22: covered = !covered; break;
            case 23:
                dispenser.publishers[in.takeInRange(0, 2)].broker = in.takeBool();
                break;
            default: {
                if (moqr::Router_ModelInfo *m = router.findModel(request.model)) {
                    // Writes the router's record directly, adding 0 to 3 crashes without any
                    // publisher having to log off. A model the router does not know is skipped.
                    m->crashCount += in.takeInRange(0, 3);   // a history to isolate
                }
            } break;
            }
            // Applies to every action; recap errors were already turned into 0 above.
            FUZZ_CHECK(result >= 0 && result <= 3);
            checkInvariants(router, subscribers, batch, pool);
        }
        // Ends an open batch first, because the check after the logoffs is called as if no batch
        // were open and then wants all record counts settled.
        if (batch) {
            router.setBatchMode(false);
        }
        // Subscribers with nothing left log off too, and the result is not looked at here.
        for (Subscriber &s : subscribers) {
            router.subscriberLogoff(&s);
        }
        checkInvariants(router, subscribers, false, pool);
        // Forgiven histories and departed publishers leave nothing behind.
        covered = false;
        // Moves on by 7200 s, twice the longest boundary, so any history is old enough. Together
        // with `covered` being false, this lets the maintenance run drop the remaining crash
        // records, and it must come before the balance check.
        now += 7200'000'000'000LL;
        router.runIsolationMaintenance();
        // All three log off, including any that were never dispensed or had logged off earlier, so
        // the router must accept a logoff from a publisher it does not hold.
        for (Publisher &p : dispenser.publishers) {
            router.onPublisherLogoff(&p, true);
        }
        checkBalanced(router, pool);
    }
    // Checked again now that the router is destroyed: its destructor must neither leave a model
    // behind nor release one twice, which would make the count negative.
    FUZZ_CHECK(pool.live == 0);
    return 0;
}

}  // namespace fuzz_routerevents
