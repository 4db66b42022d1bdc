#include <moqi_subscriptionmanager.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace moqi_subscriptionmanager_test {
namespace {

typedef moqi::SubscriptionManager<int, int, int, int> Manager;
typedef std::vector<std::string>                      Names;
typedef std::vector<std::int32_t>                     Ids;

moqit::ModelDescriptor descriptor(const char *name, const char *ticker = nullptr)
{
    moqit::ModelDescriptor d;
    d.name = moxu::Symbol(name);
    if (ticker) {
        d.setTag("ticker", ticker);
    }
    return d;
}

int add(Manager &m, int target, const moqit::ModelDescriptor &d, const Names &fields,
        Names *newNames = nullptr)
{
    Manager::SubscriptionPtr sub;
    Manager::InstancePtr     instance;
    Names                    newToModel;
    Names                    names;
    const int rc = m.addSubscription(&sub, &instance, &newToModel, &names, target, d, fields);
    if (newNames) {
        *newNames = names;
    }
    return rc;
}

int subscribeResponse(Manager &m, std::uint64_t subscriptionId, std::uint32_t modelId,
                      const Manager::FieldIdMap &ids, const Ids &groups = Ids())
{
    Manager::ModelPtr    previous;
    Manager::InstancePtr instance;
    return m.handleSubscribeResponse(&previous, &instance, subscriptionId, modelId, ids, groups);
}

int resubscribe(Manager &m, int target, const moqit::ModelDescriptor &d, const Names &fields,
                Names *gained = nullptr, Names *lost = nullptr)
{
    Manager::SubscriptionPtr sub;
    Manager::InstancePtr     instance;
    Names added, removed, g, l, newToModel, goneFromModel;
    const int rc = m.resubscribe(&sub, &instance, &added, &removed, &g, &l, &newToModel,
                                 &goneFromModel, target, d, fields);
    if (gained) {
        *gained = g;
    }
    if (lost) {
        *lost = l;
    }
    return rc;
}

int remove(Manager &m, int target)
{
    Manager::SubscriptionPtr sub;
    Manager::InstancePtr     instance;
    return m.removeSubscription(&sub, &instance, target);
}

// The invariants that tie the records together, checked after a sequence.
void checkInvariants(const Manager &m, const std::vector<int> &targets)
{
    for (int target : targets) {
        const Manager::SubscriptionPtr sub = m.findSubscription(target);
        if (!sub) {
            continue;
        }
        const Manager::InstancePtr &instance = sub->modelInstance;
        ASSERT_TRUE(instance);
        EXPECT_EQ(1u, instance->subscriptions.count(sub));
        EXPECT_EQ(instance, m.findModelInstance(instance->subscriptionId));
        EXPECT_EQ(instance, m.findModelInstance(instance->descriptor));
        EXPECT_EQ(1u, instance->model->instances.count(instance));
        // Counts agree where no list repeats a name (a repeat counts once
        // when it fills an empty set); the names always agree.
        std::map<std::string, int> counts;
        bool                       repeats = false;
        for (const auto &s : instance->subscriptions) {
            for (const std::string &f : s->fields) {
                repeats |= std::count(s->fields.begin(), s->fields.end(), f) > 1;
                ++counts[f];
            }
        }
        for (const auto &c : counts) {
            EXPECT_LE(1, instance->requestedFields.count(c.first)) << c.first;
            if (!repeats) {
                EXPECT_EQ(c.second, instance->requestedFields.count(c.first)) << c.first;
            }
        }
        EXPECT_EQ(counts.size(), instance->requestedFields.values.size());
        if (instance->model->resolved()) {
            EXPECT_EQ(instance->model, m.findModel(instance->model->modelId));
        }
    }
}

TEST(SubscriptionManagerTest, AddSubscriptionResultsFollowTheInstanceAndTheModel)
{
    struct Step {
        int         target;
        const char *model;
        Names       fields;
        int         result;
        Names       newNames;
    };
    const moqit::ModelDescriptor a = descriptor("prices", "IBM");
    const moqit::ModelDescriptor b = descriptor("prices", "XYZ");
    const Step steps[] = {
        {1, "a", {"bid", "ask", "bid"}, Manager::e_NEW_INSTANCE, {"ask", "bid"}},
        {1, "a", {"other"}, Manager::e_ALREADY_SUBSCRIBED, {}},
        {2, "a", {"bid"}, Manager::e_JOINED_SOME_UNKNOWN, {}},
        {3, "a", {"bid", "last"}, Manager::e_JOINED_NEW_NAMES, {"last"}},
        {4, "b", {}, Manager::e_NEW_INSTANCE, {}},
    };
    Manager m;
    for (const Step &s : steps) {
        Names newNames{"stale"};
        const moqit::ModelDescriptor &d = s.model[0] == 'a' ? a : b;
        if (s.result == Manager::e_ALREADY_SUBSCRIBED) {
            newNames.clear();
        }
        EXPECT_EQ(s.result, add(m, s.target, d, s.fields, &newNames)) << s.target;
        EXPECT_EQ(s.newNames, newNames) << s.target;
    }
    EXPECT_EQ(4u, m.numSubscriptions());
    EXPECT_EQ(2u, m.numModelInstances());
    EXPECT_EQ(1u, m.findModelInstance(a)->subscriptionId);
    EXPECT_EQ(2u, m.findModelInstance(b)->subscriptionId);
    EXPECT_EQ((Names{"bid", "ask", "bid"}), m.findSubscription(1)->fields);   // unchanged
    EXPECT_EQ(3, m.findModelInstance(a)->requestedFields.count("bid"));

    // Once the model knows every name, a joiner asking for nothing new gets 8.
    EXPECT_EQ(4, subscribeResponse(m, 1, 77, {{"ask", 1}, {"bid", 2}, {"last", -1}}));
    EXPECT_EQ(Manager::e_JOINED_ALL_KNOWN, add(m, 5, a, {"bid", "last"}));
    Names newNames;
    EXPECT_EQ(Manager::e_JOINED_NEW_NAMES, add(m, 6, a, {"bid", "open"}, &newNames));
    EXPECT_EQ((Names{"open"}), newNames);
    checkInvariants(m, {1, 2, 3, 4, 5, 6});
}

TEST(SubscriptionManagerTest, RemoveSubscriptionResults)
{
    const moqit::ModelDescriptor a = descriptor("prices");
    Manager m;
    add(m, 1, a, {"bid", "ask"});
    add(m, 2, a, {"bid"});
    add(m, 3, a, {"bid", "only"});
    EXPECT_EQ(Manager::e_REMOVE_NOT_SUBSCRIBED, remove(m, 9));
    EXPECT_EQ(Manager::e_OTHERS_REMAIN_KEPT, remove(m, 2));   // bid still wanted
    EXPECT_EQ(Manager::e_OTHERS_REMAIN_LOST, remove(m, 3));   // "only" gone
    EXPECT_EQ(Manager::e_REMOVE_NOT_SUBSCRIBED, remove(m, 3));
    checkInvariants(m, {1});

    EXPECT_EQ(4, subscribeResponse(m, 1, 5, {{"bid", 1}}));
    Manager::SubscriptionPtr sub;
    Manager::InstancePtr     instance;
    EXPECT_EQ(Manager::e_INSTANCE_GONE, m.removeSubscription(&sub, &instance, 1));
    EXPECT_EQ(1, sub->target);   // out pointers stay usable
    EXPECT_FALSE(m.findModelInstance(1));
    EXPECT_FALSE(m.findModelInstance(a));
    EXPECT_FALSE(m.findModel(5));
    EXPECT_EQ(0u, m.numSubscriptions());

    // Subscription ids are never reused.
    add(m, 1, a, {"bid"});
    EXPECT_EQ(2u, m.findModelInstance(a)->subscriptionId);
}

TEST(SubscriptionManagerTest, ANameListedTwiceCountsOncePerSubscription)
{
    const moqit::ModelDescriptor a = descriptor("prices");
    Manager m;
    add(m, 1, a, {"bid", "bid"});
    add(m, 2, a, {"bid"});
    EXPECT_EQ(2, m.findModelInstance(a)->requestedFields.count("bid"));
    EXPECT_EQ(Manager::e_OTHERS_REMAIN_KEPT, remove(m, 1));   // 2 still asks
    EXPECT_EQ(1, m.findModelInstance(a)->requestedFields.count("bid"));

    add(m, 3, a, {"ask"});
    Names gained, lost;
    EXPECT_EQ(Manager::e_LOST_NAMES, resubscribe(m, 3, a, {"bid", "bid"}, &gained, &lost));
    EXPECT_TRUE(gained.empty());
    EXPECT_EQ((Names{"ask"}), lost);
    EXPECT_EQ(2, m.findModelInstance(a)->requestedFields.count("bid"));
}

TEST(SubscriptionManagerTest, ResubscribeResults)
{
    const moqit::ModelDescriptor a = descriptor("prices");
    Manager m;
    add(m, 1, a, {"bid", "ask"});
    add(m, 2, a, {"bid"});
    EXPECT_EQ(Manager::e_NOT_SUBSCRIBED, resubscribe(m, 9, a, {"x"}));

    Manager::SubscriptionPtr sub;
    Manager::InstancePtr     instance;
    EXPECT_EQ(Manager::e_DESCRIPTOR_DIFFERS,
              m.resubscribe(&sub, &instance, nullptr, nullptr, nullptr, nullptr, nullptr,
                            nullptr, 1, descriptor("other"), {"x"}));
    EXPECT_TRUE(sub);   // set before the descriptors are compared
    EXPECT_TRUE(instance);
    EXPECT_EQ((Names{"bid", "ask"}), sub->fields);

    Names gained, lost;
    EXPECT_EQ(0, resubscribe(m, 1, a, {"ask", "bid"}, &gained, &lost));   // unresolved
    EXPECT_TRUE(gained.empty());
    EXPECT_TRUE(lost.empty());

    EXPECT_EQ(4, subscribeResponse(m, 1, 3, {{"ask", 1}, {"bid", 2}}));
    EXPECT_EQ(Manager::e_ALL_NAMES_KNOWN, resubscribe(m, 1, a, {"bid", "ask"}));

    struct Step {
        int   target;
        Names fields;
        int   result;
        Names gained;
        Names lost;
    };
    const Step steps[] = {
        {1, {"bid", "last"}, Manager::e_GAINED_NAMES | Manager::e_LOST_NAMES, {"last"}, {"ask"}},
        {2, {}, Manager::e_ALL_NAMES_KNOWN, {}, {}},   // 1 still holds bid
        {1, {"bid"}, Manager::e_LOST_NAMES | Manager::e_ALL_NAMES_KNOWN, {}, {"last"}},
        {2, {"ask"}, Manager::e_GAINED_NAMES | Manager::e_ALL_NAMES_KNOWN, {"ask"}, {}},
    };
    for (const Step &s : steps) {
        Names g, l;
        const int rc = resubscribe(m, s.target, a, s.fields, &g, &l);
        EXPECT_EQ(s.result, rc) << s.target;
        EXPECT_EQ(s.gained, g);
        std::sort(l.begin(), l.end());
        Names expectedLost = s.lost;
        std::sort(expectedLost.begin(), expectedLost.end());
        EXPECT_EQ(expectedLost, l);
        checkInvariants(m, {1, 2});
    }
}

TEST(SubscriptionManagerTest, SubscribeResponsesResolveAndMergeModels)
{
    const moqit::ModelDescriptor a = descriptor("prices", "A");
    const moqit::ModelDescriptor b = descriptor("prices", "B");
    Manager m;
    add(m, 1, a, {"bid"});
    add(m, 2, b, {"ask"});
    EXPECT_EQ(Manager::e_UNKNOWN_SUBSCRIPTION, subscribeResponse(m, 99, 1, {}));

    const Manager::InstancePtr ia = m.findModelInstance(a);
    const Manager::InstancePtr ib = m.findModelInstance(b);
    EXPECT_EQ(-1, ia->model->modelIndex);
    EXPECT_EQ(~std::uint64_t(0), ia->model->modelId);

    EXPECT_EQ(Manager::e_APPLIED, subscribeResponse(m, 1, 0xFFFFFFFFu, {{"bid", 4}}, {3, 1}));
    EXPECT_EQ(1, ia->model->modelIndex);
    EXPECT_EQ(0xFFFFFFFFull, ia->model->modelId);   // zero-extended
    EXPECT_EQ((Ids{3, 1}), ia->groupIds);
    EXPECT_EQ(1, ia->model->modelManager.targets().at(1).groups.count(3));

    Manager::ModelPtr    previous;
    Manager::InstancePtr instance;
    const Manager::ModelPtr own = ib->model;
    EXPECT_EQ(Manager::e_JOINED_MODEL,
              m.handleSubscribeResponse(&previous, &instance, 2, 0xFFFFFFFFu, {{"ask", 5}}, {2}));
    EXPECT_EQ(own, previous);
    EXPECT_EQ(ia->model, ib->model);
    EXPECT_EQ(2u, ia->model->instances.size());
    EXPECT_TRUE(own->instances.empty());
    EXPECT_EQ(1, ia->model->modelIndex);   // the found model keeps its index
    const auto &targets = ia->model->modelManager.targets();
    EXPECT_EQ(2u, targets.size());
    EXPECT_EQ(1, targets.at(2).groups.count(2));
    EXPECT_EQ(5, ia->model->modelManager.fieldIds().at("ask"));
    EXPECT_EQ(1u, m.numModels());

    // A third instance resolved elsewhere takes the next model index.
    add(m, 3, descriptor("other"), {});
    EXPECT_EQ(Manager::e_APPLIED, subscribeResponse(m, 3, 8, {}));
    EXPECT_EQ(2, m.findModel(8)->modelIndex);
    checkInvariants(m, {1, 2, 3});

    // The merged model outlives one of its instances, not both.
    remove(m, 1);
    EXPECT_TRUE(m.findModel(0xFFFFFFFFu));
    remove(m, 2);
    EXPECT_FALSE(m.findModel(0xFFFFFFFFu));
}

TEST(SubscriptionManagerTest, ResubscribeResponseAppliesOnlyToTheSameModel)
{
    const moqit::ModelDescriptor a = descriptor("prices");
    Manager m;
    add(m, 1, a, {"bid", "ask"});
    Manager::InstancePtr instance;
    EXPECT_EQ(Manager::e_UNKNOWN_SUBSCRIPTION,
              m.handleResubscribeResponse(&instance, 7, 1, {}, {}));
    EXPECT_FALSE(instance);
    subscribeResponse(m, 1, 10, {{"bid", 1}}, {1, 2});

    EXPECT_EQ(Manager::e_OTHER_MODEL_ID,
              m.handleResubscribeResponse(&instance, 1, 11, {{"ask", 2}}, {5}));
    EXPECT_TRUE(instance);
    EXPECT_EQ((Ids{1, 2}), instance->groupIds);
    EXPECT_EQ(0u, instance->model->modelManager.fieldIds().count("ask"));

    EXPECT_EQ(Manager::e_APPLIED,
              m.handleResubscribeResponse(&instance, 1, 10, {{"ask", 2}}, {2, 5}));
    EXPECT_EQ((Ids{2, 5}), instance->groupIds);
    const auto &groups = instance->model->modelManager.targets().at(1).groups;
    EXPECT_EQ((Ids{2, 5}), Ids(groups.values.begin(), groups.values.end()));
    EXPECT_EQ(2, instance->model->modelManager.fieldIds().at("ask"));
}

TEST(SubscriptionManagerTest, PublisherLostReKeysTheInstanceOnAFreshModel)
{
    const moqit::ModelDescriptor a = descriptor("prices");
    Manager m;
    add(m, 1, a, {"bid"});
    add(m, 2, a, {"ask"});

    Manager::InstancePtr                  instance;
    Manager::ModelPtr                     previous;
    std::vector<Manager::SubscriptionPtr> subs;
    Ids                                   groups{42};
    EXPECT_EQ(Manager::e_UNKNOWN_SUBSCRIPTION,
              m.handlePublisherLost(&instance, &previous, &subs, &groups, 5));
    EXPECT_EQ(Manager::e_UNRESOLVED,
              m.handlePublisherLost(&instance, &previous, &subs, &groups, 1));
    EXPECT_TRUE(subs.empty());
    EXPECT_EQ((Ids{42}), groups);
    EXPECT_TRUE(m.findModelInstance(1));

    subscribeResponse(m, 1, 20, {{"bid", 1}, {"ask", 2}}, {7});
    const Manager::ModelPtr resolved = m.findModel(20);
    EXPECT_EQ(Manager::e_APPLIED,
              m.handlePublisherLost(&instance, &previous, &subs, &groups, 1));
    EXPECT_EQ(resolved, previous);
    EXPECT_EQ((Ids{7}), groups);
    EXPECT_TRUE(instance->groupIds.empty());
    EXPECT_EQ(2u, subs.size());
    EXPECT_EQ(2u, instance->subscriptionId);
    EXPECT_FALSE(m.findModelInstance(1));
    EXPECT_EQ(instance, m.findModelInstance(2));
    EXPECT_FALSE(m.findModel(20));
    EXPECT_TRUE(resolved->instances.empty());
    EXPECT_TRUE(resolved->modelManager.targets().empty());
    EXPECT_FALSE(instance->model->resolved());
    const auto &targets = instance->model->modelManager.targets();
    ASSERT_EQ(2u, targets.size());
    EXPECT_TRUE(targets.at(1).groups.empty());

    // The old id is forgotten; the new one resolves again.
    EXPECT_EQ(Manager::e_UNKNOWN_SUBSCRIPTION, subscribeResponse(m, 1, 20, {}));
    EXPECT_EQ(Manager::e_APPLIED, subscribeResponse(m, 2, 21, {}));
    EXPECT_EQ(2, instance->model->modelIndex);
    checkInvariants(m, {1, 2});

    // The previous group ids are optional.
    EXPECT_EQ(Manager::e_APPLIED,
              m.handlePublisherLost(&instance, &previous, nullptr, nullptr, 2));
}

TEST(SubscriptionManagerTest, RecordLocksAreFreeAfterEveryOperation)
{
    const moqit::ModelDescriptor a = descriptor("prices");
    Manager m;
    add(m, 1, a, {"bid"});
    add(m, 2, descriptor("other"), {"bid"});
    subscribeResponse(m, 1, 4, {});
    subscribeResponse(m, 2, 4, {});
    resubscribe(m, 1, a, {"ask"});
    Manager::InstancePtr instance;
    Manager::ModelPtr    previous;
    m.handlePublisherLost(&instance, &previous, nullptr, nullptr, 1);
    const Manager::SubscriptionPtr sub = m.findSubscription(1);
    bool                           free = false;
    std::thread([&] {
        free = sub->lock.tryLock() == 0 && instance->lock.tryLock() == 0
               && instance->model->lock.tryLock() == 0 && previous->lock.tryLock() == 0;
        sub->lock.unlock();
        instance->lock.unlock();
        instance->model->lock.unlock();
        previous->lock.unlock();
    }).join();
    EXPECT_TRUE(free);
}

TEST(SubscriptionManagerTest, RecordsOutliveTheManagerAndMemoryIsReturned)
{
    kyrma::TestAllocator     ta;
    Manager::SubscriptionPtr kept;
    {
        Manager m(&ta);
        add(m, 1, descriptor("prices"), {"bid"});
        add(m, 2, descriptor("prices"), {"ask"});
        subscribeResponse(m, 1, 3, {{"bid", 1}});
        kept = m.findSubscription(1);
    }
    EXPECT_EQ(1, kept->target);
    EXPECT_EQ((Names{"bid"}), kept->fields);
    kept.reset();
    EXPECT_EQ(0, ta.numBlocksInUse());
}

}  // namespace
}  // namespace moqi_subscriptionmanager_test
