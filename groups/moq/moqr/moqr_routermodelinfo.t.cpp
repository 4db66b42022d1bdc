/*
 * Checks how routing records clear themselves, how pools hand them out again, and how the request
 * maintainer merges and shares outstanding requests. One fixture owns the two request pools and a
 * pool of model records bound to them; its helpers fill a record with non-default values and
 * compare a record with its constructed state, so that tests fill, then reset or release, then
 * look. A second fixture adds a maintainer and three subscriptions that act as waiters. No request
 * goes out to a publisher here: the tests set `sent` by hand and watch which operations clear it.
 */
#include <moqr_routermodelinfo.h>

#include <moqip_publisher2.h>
#include <moqip_publisherdispenserpublisherproperties.h>

#include <kemma_countingallocator.h>
#include <moxu_symbol.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <random>
#include <vector>

namespace moqr_routermodelinfo_test {
namespace {

using moqr::Router_ModelInfo;
using moqr::Router_SubscriptionInfo;

// The least that makes a publisher concrete. The tests use its objects only for their addresses,
// as the current, previous or excluded publisher, so a request handed to it would simply be
// dropped.
struct Pub : moqip::Publisher2 {
    void processRequest(kyrma::ManagedPtr<moqit::PublisherRequest>) override {}
    const char *name() const override { return "p"; }
    bool isBroker() const override { return false; }
};

// Stands for a publisher's answer. The tests check only whether a record still holds such an
// object, not what the object says.
struct Props : moqip::PublisherDispenserPublisherProperties {
    bool addOutstanding() override { return false; }
    bool removeOutstanding() override { return false; }
    const moxu::Symbol &pattern() const override { return d_pattern; }
    std::int32_t distance() const override { return 0; }
    // A member because `pattern()` returns a reference, which must outlive the call.
    moxu::Symbol d_pattern{"a.*"};
};

// The order of the members matters: the model records keep pointers to `infos` and `requests`, so
// both pools are declared before `models` and are destroyed after it.
struct RecordsTest : ::testing::Test {
    moqr::RequestMaintainer_RequestInfoPool      infos;
    moqr::RequestMaintainer_PublisherRequestPool requests{
        kemcc::ObjectPoolFunctors::DefaultConstruct<moqit::PublisherRequest>()};
    moqr::Router_ModelInfoPool models{Router_ModelInfo::creator(&infos, &requests)};
    Pub                        current, previous, other;

    // Compares a record with its constructed state. `when` goes into each failure message and
    // tells a record just built from one that came back through the pool.
    static void expectFresh(const Router_ModelInfo &m, const char *when)
    {
        EXPECT_EQ(Router_ModelInfo::k_NONE, m.subscriptionId) << when;
        EXPECT_EQ(-1, m.distance) << when;
        EXPECT_EQ(-1, m.modelId) << when;
        EXPECT_EQ(0u, m.sequenceId) << when;
        EXPECT_EQ(0, m.subscribedTime) << when;
        EXPECT_EQ(0, m.requestTime) << when;
        EXPECT_TRUE(m.subscriptions.empty()) << when;
        EXPECT_TRUE(m.fieldCounts.empty()) << when;
        EXPECT_TRUE(m.groupIds.empty()) << when;
        EXPECT_TRUE(m.requests.requests().empty()) << when;
        EXPECT_TRUE(m.previousPublishers.empty()) << when;
        EXPECT_TRUE(m.excludedPublishers.empty()) << when;
        EXPECT_EQ(nullptr, m.publisher) << when;
        EXPECT_EQ(nullptr, m.group) << when;
        EXPECT_EQ(nullptr, m.modelObject) << when;
        EXPECT_FALSE(m.fieldMap) << when;
        EXPECT_FALSE(m.publisherProperties) << when;
        EXPECT_FALSE(m.crashed) << when;
        EXPECT_FALSE(m.blacklisted) << when;
        EXPECT_EQ(0, m.crashCount) << when;
        EXPECT_EQ(0, m.crashExpiry) << when;
        EXPECT_EQ(nullptr, m.throttleLevel) << when;
        EXPECT_EQ(nullptr, m.throttleEntry) << when;
        EXPECT_TRUE(m.model.name.str().empty()) << when;
        EXPECT_TRUE(m.publisherModel.name.str().empty()) << when;
    }

    // Fills every member of `m`.
    void dirty(Router_ModelInfo &m)
    {
        m.model.name = moxu::Symbol("prices");
        m.model.setTag("ticker", "IBM");
        m.publisherModel       = m.model;
        m.subscriptionId       = 21;
        m.distance             = 2;
        m.sequenceId           = 9;
        m.subscribedTime       = 100;
        // Static, as is `g` below, because the record keeps these addresses after this function
        // returns.
        static Router_SubscriptionInfo s;
        m.subscriptions.insert(&s);
        static moqr::Router_ModelGroupInfo g;
        m.group = &g;
        m.fieldCounts[moxu::Symbol("bid")] = 1;
        // `Model` is only declared in the header, so no object of it can be made here. Some
        // non-null address is enough, since the tests only compare the pointer with null.
        m.modelObject = reinterpret_cast<moqr::Model *>(&g);
        m.fieldMap    = std::make_shared<moqit::FieldMap>();
        m.groupIds    = {1, 2};
        // Marked sent so that a later false can only come from the operation under test. Filling
        // the same record twice also works: `add` gives back the records already held for 40 and
        // 41, and they are marked again.
        m.requests.add(40)->sent = true;
        m.requests.add(41)->sent = true;
        m.publisher           = &current;
        m.requestTime         = 5;
        m.publisherProperties = std::make_shared<Props>();
        m.modelId             = 7;
        m.previousPublishers[&previous] = std::make_shared<Props>();
        m.excludedPublishers.insert(&other);
        m.crashed       = true;
        m.crashExpiry   = 77;
        m.crashCount    = 5;
        m.blacklisted   = true;
        m.throttleLevel = &g;
        m.throttleEntry = &s;
    }

    // True when every request record has the given `sent` state. With no records it is true for
    // either argument, so a test that must know the records survived has to count them as well.
    static bool allSent(const Router_ModelInfo &m, bool sent)
    {
        for (const auto &entry : m.requests.requests()) {
            if (entry.second->sent != sent) {
                return false;
            }
        }
        return true;
    }
};

TEST_F(RecordsTest, PooledModelRecordsLookNewEveryTime)
{
    Router_ModelInfo *m = models.getObject();
    expectFresh(*m, "constructed");
    dirty(*m);
    // Built minus free gives the records in use: the two that `dirty` added under ids 40 and 41.
    // Releasing the model record must bring this back to zero, otherwise request records would
    // stay tied to a model that is gone.
    EXPECT_EQ(2, infos.numObjects() - infos.numAvailableObjects());
    models.releaseObject(m);
    EXPECT_EQ(infos.numObjects(), infos.numAvailableObjects()) << "request records returned";
    Router_ModelInfo *again = models.getObject();
    // The same address shows that the checks below look at the record that was filled, not at one
    // newly built.
    EXPECT_EQ(m, again);
    expectFresh(*again, "from the pool");
    models.releaseObject(again);
}

TEST_F(RecordsTest, PartialResetKeepsIdentityExclusionsAndCrashRecord)
{
    Router_ModelInfo *m = models.getObject();
    dirty(*m);
    // The partial reset: the record goes on standing for the same model, so what identifies the
    // model and what is remembered against its publishers must survive.
    m->reset(false);
    EXPECT_EQ(std::string("prices"), std::string(m->model.name.str()));
    EXPECT_EQ(m->model, m->publisherModel);
    EXPECT_EQ(1u, m->excludedPublishers.count(&other));
    EXPECT_TRUE(m->crashed);
    EXPECT_TRUE(m->blacklisted);
    EXPECT_EQ(5, m->crashCount);
    EXPECT_EQ(77, m->crashExpiry);
    EXPECT_NE(nullptr, m->throttleLevel);
    // Everything else is cleared.
    EXPECT_EQ(Router_ModelInfo::k_NONE, m->subscriptionId);
    EXPECT_EQ(-1, m->distance);
    EXPECT_EQ(-1, m->modelId);
    EXPECT_TRUE(m->subscriptions.empty());
    EXPECT_TRUE(m->requests.requests().empty());
    EXPECT_TRUE(m->previousPublishers.empty());
    EXPECT_EQ(nullptr, m->publisher);
    EXPECT_EQ(nullptr, m->group);
    EXPECT_FALSE(m->fieldMap);
    models.releaseObject(m);
}

TEST_F(RecordsTest, ResetPublisherStateKeepsRequestsUnsent)
{
    Router_ModelInfo *m = models.getObject();
    dirty(*m);
    // Makes the two descriptors differ first, so that their equality after the reset shows that
    // `model` was copied over `publisherModel`.
    m->publisherModel.name = moxu::Symbol("prices.v2");
    // With hashes cached in the source, a zero hash in the copy shows that the cached value was
    // not carried along.
    m->model.hashIgnoringHidden();   // caches the hashes
    m->resetPublisherState();
    EXPECT_EQ(m->model, m->publisherModel);
    EXPECT_EQ(0u, m->publisherModel.hash) << "hashes cleared by the copy";
    EXPECT_EQ(2u, m->requests.requests().size()) << "records stay";
    EXPECT_TRUE(allSent(*m, false));
    EXPECT_EQ(nullptr, m->publisher);
    EXPECT_EQ(-1, m->modelId);
    EXPECT_EQ(0u, m->sequenceId);
    EXPECT_TRUE(m->previousPublishers.empty());
    EXPECT_FALSE(m->publisherProperties);
    // The subscription side and the crash record stay.
    EXPECT_EQ(21u, m->subscriptionId);
    EXPECT_EQ(2, m->distance);
    EXPECT_EQ(1u, m->subscriptions.size());
    EXPECT_NE(nullptr, m->modelObject);
    EXPECT_TRUE(m->blacklisted);
    models.releaseObject(m);
}

// Requests count as sent while a current or a previous publisher remains. The test removes the two
// in both orders, and `sent` must fall only with the second removal.
TEST_F(RecordsTest, SentIsClearedOnlyWithoutAnyPublisher)
{
    Router_ModelInfo *m = models.getObject();
    dirty(*m);
    // `other` is in the excluded set, not among the previous publishers, so nothing may change.
    m->removePreviousPublisher(&other);   // not a previous one: no change
    EXPECT_EQ(1u, m->previousPublishers.size());
    m->removePreviousPublisher(&previous);   // the last, but a current one remains
    EXPECT_TRUE(m->previousPublishers.empty());
    EXPECT_TRUE(allSent(*m, true));
    m->clearPublisher();
    EXPECT_EQ(nullptr, m->publisher);
    EXPECT_EQ(0, m->requestTime);
    EXPECT_FALSE(m->publisherProperties);
    EXPECT_TRUE(allSent(*m, false));

    // Brings back both publishers and marks the requests sent again for the opposite order.
    dirty(*m);
    m->clearPublisher();   // a previous publisher remains
    EXPECT_TRUE(allSent(*m, true));
    m->removePreviousPublisher(&previous);   // now none at all
    EXPECT_TRUE(allSent(*m, false));
    models.releaseObject(m);
}

TEST_F(RecordsTest, RequestMaintainerReturnsRecordsToItsPools)
{
    moqr::RequestMaintainer r(&infos, &requests);
    auto *a = r.add(5);
    EXPECT_TRUE(a->request);
    EXPECT_EQ(a, r.add(5)) << "one record per id";
    EXPECT_EQ(a, r.find(5));
    EXPECT_EQ(nullptr, r.find(6));
    a->sent = true;
    // Any element will do, even null: the test only looks at whether the list is empty when the
    // record is used again.
    a->subscriptions.push_back(nullptr);
    EXPECT_TRUE(r.remove(5));
    EXPECT_FALSE(r.remove(5));
    auto *b = r.add(6);
    // The record freed under id 5 serves id 6, so the two checks below see whether the return to
    // the pool cleared it.
    EXPECT_EQ(a, b) << "pooled";
    EXPECT_FALSE(b->sent);
    EXPECT_TRUE(b->subscriptions.empty());
}

TEST_F(RecordsTest, SubscriptionRecordsResetToNone)
{
    moqr::Router_SubscriptionInfoPool pool;
    Router_SubscriptionInfo          *s = pool.getObject();
    EXPECT_EQ(Router_SubscriptionInfo::k_NONE, s->subscriptionId);
    EXPECT_EQ(Router_SubscriptionInfo::k_NONE, s->uniqueId);
    EXPECT_EQ(-1, s->distance);
    s->subscriptionId = 3;
    s->uniqueId       = 4;
    s->distance       = 1;
    s->fields.insert(moxu::Symbol("bid"));
    // The word is kept apart from the field names: `empty()` tells nothing about it, so it is
    // checked separately after the reuse.
    s->fields.setWord(9);
    s->fieldIds       = {1, 2, 3};
    s->answered       = true;
    s->notFoundReported = true;
    // Only a non-null address to be cleared; it is never followed as a model record.
    s->modelInfo      = reinterpret_cast<Router_ModelInfo *>(s);
    pool.releaseObject(s);
    Router_SubscriptionInfo *again = pool.getObject();
    ASSERT_EQ(s, again);
    EXPECT_EQ(Router_SubscriptionInfo::k_NONE, again->subscriptionId);
    EXPECT_EQ(Router_SubscriptionInfo::k_NONE, again->uniqueId);
    EXPECT_EQ(-1, again->distance);
    EXPECT_TRUE(again->fields.empty());
    EXPECT_EQ(0u, again->fields.word());
    EXPECT_TRUE(again->fieldIds.empty());
    EXPECT_GE(again->fieldIds.capacity(), 3u) << "capacity kept";
    EXPECT_FALSE(again->answered);
    EXPECT_FALSE(again->notFoundReported);
    EXPECT_EQ(nullptr, again->modelInfo);
    pool.releaseObject(again);
}

// Random takes and releases against a plain account of the records out:
// a record is never out twice, comes in its constructed state, the last
// one released comes back first, records are built only when none is
// free (over several blocks), and every byte is given back at the end.
TEST_F(RecordsTest, SubscriptionRecordPoolHandsOutEachRecordOnceAndReusesTheLastReleased)
{
    // Declared outside the block so that it outlives the pool and can still be read after the
    // pool's destructor has run.
    kemma::CountingAllocator memory;
    {
        moqr::Router_SubscriptionInfoPool      pool(&memory);
        std::vector<Router_SubscriptionInfo *> out;
        std::vector<Router_SubscriptionInfo *> released;   // newest last
        // The fixed seed gives the same sequence of takes and releases in each run, so a failure
        // can be repeated.
        std::mt19937                           random(7);
        int                                    most = 0;
        for (int step = 0; step < 20000; ++step) {
            // Mostly takes in the first half, mostly releases after.
            const bool take = out.empty() || int(random() % 100) < (step < 10000 ? 70 : 30);
            if (take) {
                Router_SubscriptionInfo *s = pool.getObject();
                ASSERT_EQ(out.end(), std::find(out.begin(), out.end(), s));
                // `released` works as a stack that mirrors the pool's free records. When it is
                // empty, the pool has to build a record and there is no address to predict.
                if (!released.empty()) {
                    ASSERT_EQ(released.back(), s);
                    released.pop_back();
                }
                EXPECT_EQ(Router_SubscriptionInfo::k_NONE, s->subscriptionId);
                EXPECT_EQ(-1, s->distance);
                EXPECT_TRUE(s->fields.empty());
                EXPECT_EQ(nullptr, s->modelInfo);
                // Leaves the record dirty, so that the checks above fail at its next take unless
                // the release has reset it.
                s->subscriptionId = std::uint64_t(step);
                s->distance       = 2;
                s->fields.insert(moxu::Symbol(step % 2 ? "bid" : "ask"));
                s->fieldIds.assign(3, step);
                out.push_back(s);
            }
            else {
                // Picks any record that is out, so the order of releases is unrelated to the order
                // of takes, while `released` still notes which one came back last.
                const std::size_t at = random() % out.size();
                Router_SubscriptionInfo *s = out[at];
                out.erase(out.begin() + std::ptrdiff_t(at));
                pool.releaseObject(s);
                released.push_back(s);
            }
            most = std::max(most, int(out.size()));
            // Since records are built only when none is free, the number built equals the highest
            // number ever out at once. With 3 out, one release and one take leave it at 3; only a
            // fourth record out at the same time raises it.
            ASSERT_EQ(most, pool.numObjects());
            ASSERT_EQ(pool.numObjects() - int(out.size()), pool.numAvailableObjects());
        }
        // Makes sure the run was large enough: more records than the largest block holds must have
        // come from several blocks.
        EXPECT_GT(most, moqr::Router_SubscriptionInfoPool::k_MAX_BLOCK);
        // Records still out are destroyed with the pool.
    }
    EXPECT_EQ(0, memory.numBytesInUse());
}

TEST_F(RecordsTest, ModelGroupsReset)
{
    moqr::Router_ModelGroupInfo g;
    Router_ModelInfo           *m = models.getObject();
    g.members.insert(m);
    g.leader = m;
    // The group only points at its members: `m` is still out of its pool after the reset and is
    // released separately.
    g.reset();
    EXPECT_TRUE(g.members.empty());
    EXPECT_EQ(nullptr, g.leader);
    models.releaseObject(m);
}

// ---- Request maintainer: merging and sharing

moqit::FieldSet fieldsOf(std::initializer_list<const char *> names, std::uint32_t word = 0)
{
    moqit::FieldSet f;
    for (const char *n : names) {
        f.insert(moxu::Symbol(n));
    }
    f.setWord(word);
    return f;
}

struct MaintainerTest : RecordsTest {
    moqr::RequestMaintainer maintainer{&infos, &requests};
    Router_SubscriptionInfo s1, s2, s3;

    // Runs before any member is destroyed. The subscriptions are declared after the maintainer and
    // so are destroyed before it; clearing here drops the records that point at them while they
    // still exist.
    ~MaintainerTest() override { maintainer.clear(); }
};

TEST_F(MaintainerTest, UnsentResubscribesCollapseIntoTheFirstWithTheLastFields)
{
    maintainer.addResubscribe(10)->request->fields = fieldsOf({"a"}, 1);
    maintainer.find(10)->addWaiter(&s1, 100);
    maintainer.addResubscribe(14)->request->fields = fieldsOf({"a", "b"}, 2);
    maintainer.find(14)->addWaiter(&s2, 200);
    maintainer.addResubscribe(18)->request->fields = fieldsOf({"c"}, 3);
    maintainer.find(18)->addWaiter(&s3, 300);
    // Id 6 sorts before the others although it is added last. Being sent, it is passed over, and
    // the merge starts from 10, the lowest unsent id.
    maintainer.addSubscribe(6)->sent = true;   // sent records stay as they are

    std::vector<std::uint32_t> removed;
    maintainer.compact(&removed);
    EXPECT_EQ((std::vector<std::uint32_t>{14, 18}), removed);
    ASSERT_EQ(2u, maintainer.requests().size());
    const moqr::RequestMaintainer_RequestInfo *kept = maintainer.find(10);
    ASSERT_NE(nullptr, kept);
    // The first record keeps its id but takes the fields of the last: 10 began with {"a"} and ends
    // with the {"c"} and word 3 of 18.
    EXPECT_EQ(fieldsOf({"c"}, 3), kept->request->fields);
    EXPECT_EQ((std::vector<Router_SubscriptionInfo *>{&s1, &s2, &s3}),
              std::vector<Router_SubscriptionInfo *>(kept->subscriptions.begin(),
                                                     kept->subscriptions.end()));
    // The ids stay in step with the subscriptions, so each waiter can still be answered under its
    // own id: `s2` under 200, for example.
    EXPECT_EQ((std::vector<std::uint32_t>{100, 200, 300}),
              std::vector<std::uint32_t>(kept->waiterRequestIds.begin(),
                                         kept->waiterRequestIds.end()));
    // Records 6 and 10 remain in use; 14 and 18 went back to the pool.
    EXPECT_EQ(2, infos.numObjects() - infos.numAvailableObjects());
}

TEST_F(MaintainerTest, UnsentFullRecapsMergeIntoTheLatestWhichTheSubscribeNames)
{
    maintainer.addSubscribe(2)->request->fields = fieldsOf({"s"}, 9);
    // Full recaps merge the other way from subscribes: the earlier record 6 goes into the later
    // 10, and its waiter `s1` joins `s2` there.
    maintainer.addFullRecap(6, fieldsOf({"a"}, 1), 0)->addWaiter(&s1, 100);
    maintainer.addRangedRecap(8)->addWaiter(&s3, 300);   // never merged
    maintainer.addFullRecap(10, fieldsOf({"b"}, 2), 0)->addWaiter(&s2, 200);

    std::vector<std::uint32_t> removed;
    maintainer.compact(&removed);
    EXPECT_EQ((std::vector<std::uint32_t>{6}), removed);
    const moqr::RequestMaintainer_RequestInfo *recap = maintainer.find(10);
    ASSERT_NE(nullptr, recap);
    EXPECT_EQ(2u, recap->subscriptions.size());
    EXPECT_EQ(10u, maintainer.find(2)->request->recapRequestId);
    // The recap answers the SUBSCRIBE, so it takes the SUBSCRIBE's fields.
    EXPECT_EQ(fieldsOf({"s"}, 9), recap->request->fields);
    EXPECT_NE(nullptr, maintainer.find(8));
}

TEST_F(MaintainerTest, SharableRecapIsTheNewestEqualFullOneAboveAnyOtherRecord)
{
    const moqit::FieldSet a = fieldsOf({"a"});
    maintainer.addFullRecap(2, a, 0);
    maintainer.addSubscribe(4);
    maintainer.addFullRecap(6, a, 0);
    maintainer.addFullRecap(8, fieldsOf({"b"}), 0);
    maintainer.addRangedRecap(10);
    // The walk goes down from 10: that is a ranged recap and is passed, 8 is full but has other
    // fields, and 6 matches.
    EXPECT_EQ(6u, maintainer.findSharableRecap(a).first);

    maintainer.find(6)->registered = true;   // its waiters went to the model
    // With 6 passed over, the walk reaches the SUBSCRIBE at 4 and ends there.
    EXPECT_EQ(nullptr, maintainer.findSharableRecap(a).second);   // 2 lies below the SUBSCRIBE

    maintainer.find(6)->registered = false;
    maintainer.find(8)->old        = true;   // the walk stops at an old one
    // Record 6 would match again, but the old record at 8 ends the walk before it is reached.
    EXPECT_EQ(nullptr, maintainer.findSharableRecap(a).second);
    EXPECT_EQ(nullptr, maintainer.findSharableRecap(fieldsOf({"a"}, 5)).second);   // word differs
    // Recaps 10, 8 and 6 are passed on the way down to 4, and the pooled request carries the same
    // id as its record.
    EXPECT_EQ(4u, maintainer.latestSubscribe()->request->requestId);
}

TEST_F(MaintainerTest, RemoveWaiterLeavesEveryRecord)
{
    // `s1` waits on two records under different ids, so one call has to search them all.
    maintainer.addSubscribe(2)->addWaiter(&s1, 1);
    maintainer.addFullRecap(4, fieldsOf({"a"}), 0)->addWaiter(&s1, 2);
    maintainer.find(4)->addWaiter(&s2, 3);
    maintainer.removeWaiter(&s1);
    // The record itself stays even with no waiters left; only the subscription is taken out.
    EXPECT_TRUE(maintainer.find(2)->subscriptions.empty());
    ASSERT_EQ(1u, maintainer.find(4)->subscriptions.size());
    EXPECT_EQ(&s2, maintainer.find(4)->subscriptions[0]);
}

}  // namespace
}  // namespace moqr_routermodelinfo_test
