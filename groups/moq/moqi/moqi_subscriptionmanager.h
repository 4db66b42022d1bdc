/*
 * Links three kinds of record: a subscription points to its model instance and the instance to its
 * model, while model and instance each hold a set of the records pointing to them. An instance
 * starts on a model of its own that has no id. The first subscribe response naming an id files
 * that model under it, and later ones move their instances over to it. Losing the publisher puts
 * an instance on a fresh unresolved model under a new subscription id. Responses and events must
 * therefore quote the subscription id the instance holds at that moment.
 */
#ifndef INCLUDED_MOQI_SUBSCRIPTIONMANAGER
#define INCLUDED_MOQI_SUBSCRIPTIONMANAGER

// The subscriber-side bookkeeping that lets many local targets share
// subscriptions at the router.  Targets with equal model descriptors fold
// into one model instance (one router subscription, one subscription id);
// a subscribe response attaches the instance to the published model the
// router resolved it to, so that instances resolved to the same model id
// share one model record with its field-group manager.
//
// The manager sends nothing and owns no thread: each operation changes the
// records and answers a result code from which the owner decides which
// requests to send.  It writes no log.
//
// Records are held by shared pointers, so the owner may keep one after the
// manager dropped it; each has a mutex guarding its contents and payload.
// The manager takes them in the order model instance, model, subscription
// record (and, when a response moves an instance, its current model before
// the model found under the model id) and releases them before it
// returns; the owner takes them again in the same order.
//
// Thread safety: the maps and counters have no lock; the owner serialises
// the operations.
//
//   moqi::SubscriptionManager<Table *, SubData, InstData, ModelData> m;
//   Manager::SubscriptionPtr sub;  Manager::InstancePtr inst;
//   std::vector<std::string> newToModel, newNames;
//   int rc = m.addSubscription(&sub, &inst, &newToModel, &newNames,
//                              table, descriptor, {"bid", "ask"});
//   // rc == Manager::e_NEW_INSTANCE: send SUBSCRIBE under
//   // inst->subscriptionId

#include <moqi_countedset.h>
#include <moqi_fieldgroupmanager.h>

#include <moqit_modeldescriptor.h>

#include <kyrma_defaultallocator.h>
#include <kyrma_managedptr.h>
#include <kyrmt_lockguard.h>
#include <kyrmt_mutex.h>
#include <kyrs_assert.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <memory_resource>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace moqi {

// Declared ahead because the records refer to one another through shared pointers, in both
// directions.
template <class TARGET, class SUBSCRIPTION_DATA, class MODEL_INSTANCE_DATA, class MODEL_DATA>
struct SubscriptionManagerModelInstanceInfo;

template <class TARGET, class SUBSCRIPTION_DATA, class MODEL_INSTANCE_DATA, class MODEL_DATA>
struct SubscriptionManagerModelInfo;

// One subscribed target.
template <class TARGET, class SUBSCRIPTION_DATA, class MODEL_INSTANCE_DATA, class MODEL_DATA>
struct SubscriptionManagerSubscriptionInfo {
    typedef SubscriptionManagerModelInstanceInfo<TARGET,
                                                 SUBSCRIPTION_DATA,
                                                 MODEL_INSTANCE_DATA,
                                                 MODEL_DATA>
        Instance;

    SubscriptionManagerSubscriptionInfo(const TARGET                   &target,
                                        std::uint64_t                   sequence,
                                        const std::vector<std::string> &fields)
    : target(target)
    , sequence(sequence)
    , fields(fields)
    {
    }

    // Also the first half of the key under which the manager files the record.
    TARGET                              target;
    std::uint64_t                       sequence;
    // Repeated names are kept here as given; only the counting in requestedFields works on a list
    // without repeats.
    std::vector<std::string>            fields;   // as the target asked
    // Not reset on removal, so an owner that kept the record can still reach the instance it
    // belonged to.
    std::shared_ptr<Instance>           modelInstance;
    // For the owner's use: the manager neither reads nor sets it, and the same holds for the
    // payloads of the other two records.
    kyrma::ManagedPtr<SUBSCRIPTION_DATA> data;
    kyrmt::Mutex                        lock;
};

// Orders shared pointers by the address of their record.
struct SubscriptionManager_AddressLess {
    template <class TYPE>
    bool operator()(const std::shared_ptr<TYPE> &a, const std::shared_ptr<TYPE> &b) const
    {
        // std::less gives a total order even for pointers to unrelated objects, which the built-in
        // operator does not promise. Iteration therefore follows addresses and not the order of
        // insertion.
        return std::less<TYPE *>()(a.get(), b.get());
    }
};

// One router subscription: all targets with one descriptor.
template <class TARGET, class SUBSCRIPTION_DATA, class MODEL_INSTANCE_DATA, class MODEL_DATA>
struct SubscriptionManagerModelInstanceInfo {
    typedef SubscriptionManagerSubscriptionInfo<TARGET,
                                                SUBSCRIPTION_DATA,
                                                MODEL_INSTANCE_DATA,
                                                MODEL_DATA>
        Subscription;
    typedef SubscriptionManagerModelInfo<TARGET,
                                         SUBSCRIPTION_DATA,
                                         MODEL_INSTANCE_DATA,
                                         MODEL_DATA>
        Model;
    typedef std::pmr::set<std::shared_ptr<Subscription>, SubscriptionManager_AddressLess>
        Subscriptions;

    SubscriptionManagerModelInstanceInfo(const moqit::ModelDescriptor &descriptor,
                                         std::uint64_t                 subscriptionId,
                                         kyrma::Allocator             *allocator)
    : descriptor(descriptor, allocator)
    , subscriptionId(subscriptionId)
    , requestedFields(allocator)
    , subscriptions(allocator)
    {
    }

    // Has to stay unchanged while the instance is registered, because removeSubscription uses it
    // to find the map entry to erase.
    moqit::ModelDescriptor                 descriptor;
    // Not constant over the instance's life: handlePublisherLost assigns a new one and files the
    // instance again under it.
    std::uint64_t                          subscriptionId;
    // Changes when a response moves the instance to a shared model and when the publisher is lost,
    // so read it only under this record's lock.
    std::shared_ptr<Model>                 model;             // never null
    // Counts each name once per subscription that asks for it. With two subscriptions on "bid",
    // removing one does not lose the name; removing the other does.
    CountedSet<std::string>                requestedFields;   // over the subscriptions
    // Also given to targets that join later. Empty before the first response and again after the
    // publisher is lost.
    std::vector<std::int32_t>              groupIds;          // of the last response
    Subscriptions                          subscriptions;
    kyrma::ManagedPtr<MODEL_INSTANCE_DATA> data;
    kyrmt::Mutex                           lock;
};

// A published model as the router resolved it.
template <class TARGET, class SUBSCRIPTION_DATA, class MODEL_INSTANCE_DATA, class MODEL_DATA>
struct SubscriptionManagerModelInfo {
    typedef SubscriptionManagerModelInstanceInfo<TARGET,
                                                 SUBSCRIPTION_DATA,
                                                 MODEL_INSTANCE_DATA,
                                                 MODEL_DATA>
        Instance;
    typedef std::pmr::set<std::shared_ptr<Instance>, SubscriptionManager_AddressLess>
        Instances;

    static constexpr std::int32_t  k_UNRESOLVED_INDEX = -1;
    // Response ids have 32 bits and are widened to 64, so none can equal this value with all 64
    // bits set.
    static constexpr std::uint64_t k_UNRESOLVED_ID    = ~std::uint64_t(0);

    explicit SubscriptionManagerModelInfo(kyrma::Allocator *allocator)
    : modelManager(std::less<TARGET>(), allocator)
    , instances(allocator)
    {
    }

    // Judged by the index, which handleSubscribeResponse sets together with modelId. Indices are
    // handed out from 1 upwards, so -1 cannot be a real one.
    bool resolved() const { return modelIndex != k_UNRESOLVED_INDEX; }

    std::int32_t                  modelIndex = k_UNRESOLVED_INDEX;
    std::uint64_t                 modelId    = k_UNRESOLVED_ID;
    // Covers the targets of all instances on this model, so fields and groups are worked out
    // across instances.
    ModelManager<TARGET>          modelManager;
    Instances                     instances;
    kyrma::ManagedPtr<MODEL_DATA> data;
    kyrmt::Mutex                  lock;
};

template <class TARGET, class SUBSCRIPTION_DATA, class MODEL_INSTANCE_DATA, class MODEL_DATA>
class SubscriptionManager {
  public:
    typedef SubscriptionManagerSubscriptionInfo<TARGET,
                                                SUBSCRIPTION_DATA,
                                                MODEL_INSTANCE_DATA,
                                                MODEL_DATA>
        Subscription;
    typedef SubscriptionManagerModelInstanceInfo<TARGET,
                                                 SUBSCRIPTION_DATA,
                                                 MODEL_INSTANCE_DATA,
                                                 MODEL_DATA>
        Instance;
    typedef SubscriptionManagerModelInfo<TARGET,
                                         SUBSCRIPTION_DATA,
                                         MODEL_INSTANCE_DATA,
                                         MODEL_DATA>
        Model;
    typedef std::shared_ptr<Subscription>     SubscriptionPtr;
    typedef std::shared_ptr<Instance>         InstancePtr;
    typedef std::shared_ptr<Model>            ModelPtr;
    typedef std::vector<std::string>          Names;
    typedef std::vector<std::int32_t>         GroupIds;
    typedef ModelManager_FieldIdMap           FieldIdMap;
    // Ordered as a pair, so TARGET needs an operator< and no hash function.
    typedef std::pair<TARGET, std::uint64_t>  Key;

    // Every operation keys a target's subscription on this sequence.
    static constexpr std::uint64_t k_SEQUENCE = 1;

    // `addSubscription`: bits.
    enum {
        // A call returns exactly one of these values. With e_ALREADY_SUBSCRIBED nothing was
        // changed and no output was set.
        e_ALREADY_SUBSCRIBED = 1,
        e_NEW_INSTANCE       = 2,
        e_JOINED_NEW_NAMES   = 4,
        e_JOINED_ALL_KNOWN   = 8,
        e_JOINED_SOME_UNKNOWN = 16
    };
    // `resubscribe`: 3 and 5 alone, else a set of the last three.
    enum {
        // The two failure values use only the low three bits and the flags start at 8, so they
        // cannot be confused. A result of 0 is possible too: nothing gained or lost, and some name
        // not known to the model.
        e_NOT_SUBSCRIBED       = 3,
        e_DESCRIPTOR_DIFFERS   = 5,
        e_GAINED_NAMES         = 8,
        e_LOST_NAMES           = 16,
        e_ALL_NAMES_KNOWN      = 32
    };
    // `removeSubscription`.
    enum {
        // LOST and KEPT tell whether a name is no longer wanted by the remaining subscriptions,
        // which is when the request at the router could shrink.
        e_REMOVE_NOT_SUBSCRIBED = 1,
        e_OTHERS_REMAIN_LOST    = 2,
        e_INSTANCE_GONE         = 4,
        e_OTHERS_REMAIN_KEPT    = 8
    };
    // The three response/event handlers.
    enum {
        // Three names share the value 2, so a code has meaning only together with the handler that
        // returned it.
        e_UNKNOWN_SUBSCRIPTION = 1,
        e_JOINED_MODEL         = 2,   // subscribe response
        e_OTHER_MODEL_ID       = 2,   // resubscribe response
        e_UNRESOLVED           = 2,   // publisher lost
        e_APPLIED              = 4    // first resolution / applied / re-keyed
    };

    // Records are allocated from this allocator as well, so it must outlive not just the manager
    // but also each record the owner still holds.
    explicit SubscriptionManager(kyrma::Allocator *allocator = nullptr)
    : d_allocator_p(kyrma::DefaultAllocator::orDefault(allocator))
    , d_instancesByDescriptor(d_allocator_p)
    , d_instancesBySubscriptionId(d_allocator_p)
    , d_subscriptionsByKey(d_allocator_p)
    , d_modelsById(d_allocator_p)
    {
    }

    SubscriptionManager(const SubscriptionManager &) = delete;
    SubscriptionManager &operator=(const SubscriptionManager &) = delete;

    // Breaks the records' mutual references, which would otherwise keep
    // them alive; records the owner still holds stay valid.
    ~SubscriptionManager()
    {
        // This map holds each registered instance, and through them the loop reaches the models in
        // use. Clearing the two sets leaves only links from subscription to instance to model,
        // which form no cycle.
        for (auto &entry : d_instancesByDescriptor) {
            Instance &instance = *entry.second;
            kyrmt::LockGuard<kyrmt::Mutex> guard(&instance.lock);
            instance.subscriptions.clear();
            if (instance.model) {
                kyrmt::LockGuard<kyrmt::Mutex> modelGuard(&instance.model->lock);
                // Dropping these pointers cannot destroy an instance whose lock is held here,
                // since the map being walked still owns it.
                instance.model->instances.clear();
            }
        }
    }

    // Files the target, finds or creates the instance for the descriptor, then adds the fields to
    // both model and instance. If a first target asks for {"bid", "ask"}, the result is
    // e_NEW_INSTANCE. A second with the same descriptor and {"last"} gives e_JOINED_NEW_NAMES. A
    // third with {"bid"} gains nothing, and its code depends on whether the model knows that name.
    int addSubscription(SubscriptionPtr                 *subscription,
                        InstancePtr                     *modelInstance,
                        Names                           *newToModel,
                        Names                           *newNames,
                        const TARGET                    &target,
                        const moqit::ModelDescriptor    &descriptor,
                        const Names                     &fields)
    {
        const Key key(target, k_SEQUENCE);
        if (d_subscriptionsByKey.find(key) != d_subscriptionsByKey.end()) {
            return e_ALREADY_SUBSCRIBED;
        }
        // allocate_shared puts the record and its reference count into one block from the
        // manager's allocator.
        SubscriptionPtr record = std::allocate_shared<Subscription>(
            alloc<Subscription>(), target, k_SEQUENCE, fields);
        d_subscriptionsByKey.emplace(key, record);

        bool        isNew = false;
        InstancePtr instance;
        auto        found = d_instancesByDescriptor.find(descriptor);
        if (found != d_instancesByDescriptor.end()) {
            instance = found->second;
        }
        else {
            instance = std::allocate_shared<Instance>(
                alloc<Instance>(), descriptor, d_nextSubscriptionId++, d_allocator_p);
            d_instancesByDescriptor.reserve(d_instancesByDescriptor.size() + 1);
            d_instancesByDescriptor.emplace(instance->descriptor, instance);
            d_instancesBySubscriptionId.emplace(instance->subscriptionId, instance);
            // Starts with a model of its own, because only the router's response can tell whether
            // it belongs to a model already present.
            instance->model = newModel();
            isNew           = true;
        }
        // Done without the subscription's lock: the owner has not been given the record yet.
        record->modelInstance = instance;

        kyrmt::LockGuard<kyrmt::Mutex> instanceGuard(&instance->lock);
        Model                         &model = *instance->model;
        kyrmt::LockGuard<kyrmt::Mutex> modelGuard(&model.lock);
        // Changes nothing if the instance is already in the model's set.
        model.instances.insert(instance);
        // An instance that has had its response passes its groups on, so a target joining late is
        // placed in them without waiting for another response.
        model.modelManager.addTarget(newToModel, target, fields, instance->groupIds);
        instance->subscriptions.insert(record);

        Names collected;
        // The names are needed for the result code even when the caller passes null, so a local
        // list takes their place.
        Names *gained = newNames ? newNames : &collected;
        // Emptied first, because names left in the caller's list from an earlier call would read
        // as gained.
        gained->clear();
        instance->requestedFields.add(gained, distinct(fields));
        const bool allKnown = gained->empty() && model.modelManager.knowsAll(fields);

        setOut(subscription, record);
        setOut(modelInstance, instance);
        // Checked before the gained names, since a new instance gains its names too and would
        // otherwise be reported as joined.
        if (isNew) {
            return e_NEW_INSTANCE;
        }
        if (!gained->empty()) {
            return e_JOINED_NEW_NAMES;
        }
        return allKnown ? e_JOINED_ALL_KNOWN : e_JOINED_SOME_UNKNOWN;
    }

    // Changes the field list of an existing subscription without moving it to another instance.
    // The differences between the old and new lists go to the model and to the instance's counts,
    // and each output pointer that is null is skipped. The result says which follow-up request, if
    // any, the owner has cause to send.
    int resubscribe(SubscriptionPtr              *subscription,
                    InstancePtr                  *instanceOut,
                    Names                        *addedNames,
                    Names                        *removedNames,
                    Names                        *gainedByInstance,
                    Names                        *lostByInstance,
                    Names                        *newToModel,
                    Names                        *goneFromModel,
                    const TARGET                 &target,
                    const moqit::ModelDescriptor &descriptor,
                    const Names                  &fields)
    {
        auto found = d_subscriptionsByKey.find(Key(target, k_SEQUENCE));
        if (found == d_subscriptionsByKey.end()) {
            return e_NOT_SUBSCRIBED;
        }
        // Refers straight into the map entry, which stays in place because nothing in this method
        // alters the map.
        const SubscriptionPtr &record        = found->second;
        const InstancePtr      modelInstance = record->modelInstance;
        setOut(subscription, record);
        setOut(instanceOut, modelInstance);
        KYRS_ASSERT_OPT(modelInstance);
        if (!modelInstance) {
            return e_NOT_SUBSCRIBED;   // a handler that returned
        }
        Instance *const instance = modelInstance.get();
        // Returns before any record is changed, but the outputs set above already show the
        // subscription and its current instance.
        if (instance->descriptor != descriptor) {
            return e_DESCRIPTOR_DIFFERS;
        }

        kyrmt::LockGuard<kyrmt::Mutex> instanceGuard(&instance->lock);
        Model                         &model = *instance->model;
        kyrmt::LockGuard<kyrmt::Mutex> modelGuard(&model.lock);
        kyrmt::LockGuard<kyrmt::Mutex> subscriptionGuard(&record->lock);

        Names added;
        Names removed;
        // If the list goes from {"bid", "ask"} to {"ask", "last"}, added becomes {"last"} and
        // removed {"bid"}.
        missingFrom(&added, fields, record->fields);
        missingFrom(&removed, record->fields, fields);
        // Must follow both comparisons, which still need the old list.
        record->fields = fields;
        model.modelManager.changeTargetFields(newToModel, goneFromModel, target, added, removed);

        Names gained;
        Names lost;
        // Names added by this target may already be wanted by another one, and removed names may
        // still be, so gained and lost can be shorter than added and removed.
        instance->requestedFields.apply(&gained, &lost, distinct(added), distinct(removed), false);

        // Flags are combined: one name gained while the model knows the full new list gives 32 + 8
        // = 40.
        int result = model.modelManager.knowsAll(fields) ? e_ALL_NAMES_KNOWN : 0;
        if (!gained.empty()) {
            result |= e_GAINED_NAMES;
        }
        if (!lost.empty()) {
            result |= e_LOST_NAMES;
        }
        // Moved out last, since the lists are emptied by it and the result above was worked out
        // from them.
        moveOut(addedNames, &added);
        moveOut(removedNames, &removed);
        moveOut(gainedByInstance, &gained);
        moveOut(lostByInstance, &lost);
        return result;
    }

    // Takes the target out of model, instance and key map. When it was the instance's last one,
    // the instance is dropped too, and so is the model if no other instance uses it.
    int removeSubscription(SubscriptionPtr *subscription,
                           InstancePtr     *modelInstance,
                           const TARGET    &target)
    {
        auto found = d_subscriptionsByKey.find(Key(target, k_SEQUENCE));
        if (found == d_subscriptionsByKey.end()) {
            return e_REMOVE_NOT_SUBSCRIBED;
        }
        // Held by value: the erasures below may drop the manager's last pointers, and these copies
        // keep the records and their mutexes alive until the guards, declared later, have been
        // released.
        const SubscriptionPtr record   = found->second;
        const InstancePtr     instance = record->modelInstance;
        const ModelPtr        model    = instance->model;
        kyrmt::LockGuard<kyrmt::Mutex> instanceGuard(&instance->lock);
        kyrmt::LockGuard<kyrmt::Mutex> modelGuard(&model->lock);
        kyrmt::LockGuard<kyrmt::Mutex> subscriptionGuard(&record->lock);

        d_subscriptionsByKey.erase(found);
        setOut(subscription, record);
        setOut(modelInstance, instance);
        // Uses the instance's current groups, the ones the target was placed in when it was added
        // or regrouped.
        model->modelManager.removeTarget(target, record->fields, instance->groupIds);
        instance->subscriptions.erase(record);

        if (!instance->subscriptions.empty()) {
            // The counts need updating only while others remain; otherwise they go away with the
            // instance.
            return instance->requestedFields.remove(nullptr, distinct(record->fields))
                       ? e_OTHERS_REMAIN_LOST
                       : e_OTHERS_REMAIN_KEPT;
        }
        model->instances.erase(instance);
        // An unresolved model was never filed under an id, so there is no entry to erase for it.
        if (model->instances.empty() && model->resolved()) {
            d_modelsById.erase(model->modelId);
        }
        // Both maps have to lose the instance together. The next request for this descriptor then
        // creates a new instance under a new id, and a late response to the old id finds nothing.
        d_instancesByDescriptor.erase(instance->descriptor);
        d_instancesBySubscriptionId.erase(instance->subscriptionId);
        return e_INSTANCE_GONE;
    }

    // `*previousModel` is set only when the instance moves to a model
    // already resolved under `modelId`: the model it leaves.
    int handleSubscribeResponse(ModelPtr         *previousModel,
                                InstancePtr      *modelInstance,
                                std::uint64_t     subscriptionId,
                                std::uint32_t     modelId,
                                const FieldIdMap &fieldIds,
                                const GroupIds   &groupIds)
    {
        // An id that was removed, or replaced after the publisher was lost, ends here, so a stale
        // response cannot touch a newer instance.
        const InstancePtr instance = findModelInstance(subscriptionId);
        if (!instance) {
            return e_UNKNOWN_SUBSCRIPTION;
        }
        // Widened to the type under which models are filed.
        const std::uint64_t            id = modelId;
        kyrmt::LockGuard<kyrmt::Mutex> instanceGuard(&instance->lock);
        instance->groupIds = groupIds;
        setOut(modelInstance, instance);

        // Keeps the model being left alive, with its mutex, after instance->model is pointed
        // elsewhere further down.
        const ModelPtr current = instance->model;
        // Decides the outcome. If subscription ids 1 and 2 are both answered with model id 42, the
        // first response finds nothing and files its own model under 42; the second finds that
        // model and moves its instance there.
        const ModelPtr known   = findModel(id);
        if (known) {
            kyrmt::LockGuard<kyrmt::Mutex> currentGuard(&current->lock);
            kyrmt::LockGuard<kyrmt::Mutex> knownGuard(&known->lock);
            // The targets have to be in the shared model before regroup can assign groups to them
            // there.
            known->modelManager.addTargetsFrom(current->modelManager);
            known->modelManager.updateFieldIds(fieldIds);
            regroup(known.get(), *instance, groupIds, GroupIds());
            // The instance leaves one set and enters the other under both locks, so that it is
            // listed by exactly the model it points to.
            current->instances.erase(instance);
            known->instances.insert(instance);
            setOut(previousModel, current);
            instance->model = known;
            return e_JOINED_MODEL;
        }
        kyrmt::LockGuard<kyrmt::Mutex> currentGuard(&current->lock);
        // Turns the instance's own model into the one found under this id, so its targets can stay
        // where they are.
        d_modelsById.emplace(id, current);
        // An index is used up only by a first resolution. Joining an existing model takes none,
        // and numbers are not given out again.
        current->modelIndex = d_nextModelIndex++;
        current->modelId    = id;
        current->modelManager.updateFieldIds(fieldIds);
        regroup(current.get(), *instance, groupIds, GroupIds());
        return e_APPLIED;
    }

    // Updates field ids and groups for an instance whose model is already resolved. It never moves
    // the instance: a reply that names another model id is answered with a code and changes
    // nothing.
    int handleResubscribeResponse(InstancePtr      *modelInstance,
                                  std::uint64_t     subscriptionId,
                                  std::uint32_t     modelId,
                                  const FieldIdMap &fieldIds,
                                  const GroupIds   &groupIds)
    {
        const InstancePtr instance = findModelInstance(subscriptionId);
        if (!instance) {
            return e_UNKNOWN_SUBSCRIPTION;
        }
        setOut(modelInstance, instance);
        kyrmt::LockGuard<kyrmt::Mutex> instanceGuard(&instance->lock);
        Model                         &model = *instance->model;
        kyrmt::LockGuard<kyrmt::Mutex> modelGuard(&model.lock);
        // Catches the unresolved model as well, because its id cannot be matched by a 32-bit
        // value.
        if (model.modelId != std::uint64_t(modelId)) {
            return e_OTHER_MODEL_ID;
        }
        model.modelManager.updateFieldIds(fieldIds);
        // Reads the groups of the previous response as those to take away, so they may be
        // overwritten only afterwards.
        regroup(&model, *instance, groupIds, instance->groupIds);
        instance->groupIds = groupIds;
        return e_APPLIED;
    }

    // `previousGroupIds` may be null.
    int handlePublisherLost(InstancePtr                  *modelInstance,
                            ModelPtr                     *previousModel,
                            std::vector<SubscriptionPtr> *subscriptions,
                            GroupIds                     *previousGroupIds,
                            std::uint64_t                 subscriptionId)
    {
        const InstancePtr instance = findModelInstance(subscriptionId);
        if (!instance) {
            return e_UNKNOWN_SUBSCRIPTION;
        }
        // Taken before model is read, because that pointer is guarded by the instance's lock.
        kyrmt::LockGuard<kyrmt::Mutex> instanceGuard(&instance->lock);
        const ModelPtr                 old = instance->model;
        kyrmt::LockGuard<kyrmt::Mutex> oldGuard(&old->lock);
        // Without a first response there is nothing to undo: the instance keeps its subscription
        // id, its model and its targets, and the outputs stay unset.
        if (!old->resolved()) {
            return e_UNRESOLVED;
        }
        // A copy of the set that serves three purposes: taking the targets off the old model,
        // adding them to the new one and reporting them to the caller.
        std::vector<SubscriptionPtr> collected(instance->subscriptions.begin(),
                                               instance->subscriptions.end());
        // Removes only this instance's targets. Other instances on the model stay and are handled
        // by events for their own subscription ids.
        for (const SubscriptionPtr &record : collected) {
            old->modelManager.removeTarget(record->target, record->fields, instance->groupIds);
        }
        old->instances.erase(instance);
        if (old->instances.empty()) {
            d_modelsById.erase(old->modelId);
        }
        if (previousGroupIds) {
            *previousGroupIds = instance->groupIds;
        }
        // Comes after the removal and after the copy for the caller, as both need the old groups.
        instance->groupIds.clear();

        // The old entry must go before the id is overwritten, since the id is the key. From then
        // on, responses to the old id are reported as unknown.
        d_instancesBySubscriptionId.erase(instance->subscriptionId);
        instance->subscriptionId = d_nextSubscriptionId++;
        d_instancesBySubscriptionId.emplace(instance->subscriptionId, instance);

        // The new model has no id or index until the next subscribe response. The instance's
        // requestedFields stay as they are, because the same subscriptions are still there.
        const ModelPtr fresh = newModel();
        {
            kyrmt::LockGuard<kyrmt::Mutex> freshGuard(&fresh->lock);
            for (const SubscriptionPtr &record : collected) {
                // Added without groups, because those of the old publisher no longer apply.
                fresh->modelManager.addTarget(nullptr, record->target, record->fields, GroupIds());
            }
            instance->model = fresh;
            fresh->instances.insert(instance);
        }
        setOut(modelInstance, instance);
        setOut(previousModel, old);
        if (subscriptions) {
            *subscriptions = std::move(collected);
        }
        return e_APPLIED;
    }

    // Gives null when no instance currently holds the id.
    InstancePtr findModelInstance(std::uint64_t subscriptionId) const
    {
        auto found = d_instancesBySubscriptionId.find(subscriptionId);
        return found == d_instancesBySubscriptionId.end() ? InstancePtr() : found->second;
    }

    // Finds resolved models only; one still waiting for its response is reachable just through its
    // instance.
    ModelPtr findModel(std::uint64_t modelId) const
    {
        auto found = d_modelsById.find(modelId);
        return found == d_modelsById.end() ? ModelPtr() : found->second;
    }

    // The record of `target`, null when it is not subscribed.
    SubscriptionPtr findSubscription(const TARGET &target) const
    {
        auto found = d_subscriptionsByKey.find(Key(target, k_SEQUENCE));
        return found == d_subscriptionsByKey.end() ? SubscriptionPtr() : found->second;
    }

    // Needs an equal descriptor. Which model the instance has been resolved to plays no part.
    InstancePtr findModelInstance(const moqit::ModelDescriptor &descriptor) const
    {
        auto found = d_instancesByDescriptor.find(descriptor);
        return found == d_instancesByDescriptor.end() ? InstancePtr() : found->second;
    }

    std::size_t numSubscriptions() const { return d_subscriptionsByKey.size(); }
    std::size_t numModelInstances() const { return d_instancesBySubscriptionId.size(); }
    // Counts resolved models, so it is still 0 after a first addSubscription and becomes 1 with
    // the response.
    std::size_t numModels() const { return d_modelsById.size(); }

  private:
    template <class TYPE>
    std::pmr::polymorphic_allocator<TYPE> alloc() const
    {
        return std::pmr::polymorphic_allocator<TYPE>(d_allocator_p);
    }

    // The result is unresolved and not filed in any map; the caller links it to an instance.
    ModelPtr newModel() const
    {
        return std::allocate_shared<Model>(alloc<Model>(), d_allocator_p);
    }

    // Gives every target of `instance` the response's group ids.
    static void regroup(Model          *model,
                        const Instance &instance,
                        const GroupIds &adds,
                        const GroupIds &removes)
    {
        // The caller holds the locks of both the instance and the model, and the targets must
        // already be in the model.
        for (const SubscriptionPtr &record : instance.subscriptions) {
            model->modelManager.changeTargetGroups(record->target, adds, removes);
        }
    }

    // `names` without repeats, first occurrences in order.  The requested
    // set counts subscriptions: a name listed twice by one subscription
    // would otherwise count once when it fills an empty set and twice when
    // that subscription goes, and a name another subscription still asks
    // for would be reported lost.
    static Names distinct(const Names &names)
    {
        // For {"bid", "ask", "bid"} the result is {"bid", "ask"}. The linear search keeps the
        // order without a second container, at a cost that grows with the square of the list's
        // length.
        Names result;
        result.reserve(names.size());
        for (const std::string &name : names) {
            if (std::find(result.begin(), result.end(), name) == result.end()) {
                result.push_back(name);
            }
        }
        return result;
    }

    // The names of `from` not in `other`, in `from`'s order.
    static void missingFrom(Names *result, const Names &from, const Names &other)
    {
        // Appends without clearing, so the caller passes an empty list. A name repeated in the
        // first list is repeated in the result too.
        for (const std::string &name : from) {
            if (std::find(other.begin(), other.end(), name) == other.end()) {
                result->push_back(name);
            }
        }
    }

    // Makes an output optional: a null pointer means that the caller does not want the value.
    template <class TYPE>
    static void setOut(TYPE *out, const TYPE &value)
    {
        if (out) {
            *out = value;
        }
    }

    // As setOut, but takes over the contents, so the source list must not be read afterwards.
    static void moveOut(Names *out, Names *value)
    {
        if (out) {
            *out = std::move(*value);
        }
    }

    typedef std::pmr::unordered_map<moqit::ModelDescriptor,
                                    InstancePtr,
                                    moqit::ModelDescriptor::Hash>
        InstancesByDescriptor;

    // Declared first so that it is initialised before the maps, which are constructed from it.
    kyrma::Allocator                                       *d_allocator_p;
    // Only counts upwards, so an id is not reused after its instance has gone.
    std::uint64_t                                           d_nextSubscriptionId = 1;
    std::int32_t                                            d_nextModelIndex     = 1;
    // Has the same instances as the map by subscription id; the methods that add or drop an
    // instance change both.
    InstancesByDescriptor                                   d_instancesByDescriptor;
    std::pmr::unordered_map<std::uint64_t, InstancePtr>     d_instancesBySubscriptionId;
    // One entry per target, since the sequence in the key is the same constant everywhere.
    std::pmr::map<Key, SubscriptionPtr>                     d_subscriptionsByKey;
    // A model enters with its first response and leaves when its last instance does.
    std::pmr::unordered_map<std::uint64_t, ModelPtr>        d_modelsById;
};

}  // namespace moqi

#endif
