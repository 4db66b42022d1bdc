/*
 * Supplies subscribed tables with model data by turning table calls into engine requests and
 * engine deliveries into table changes. For a slot table, a call updates the registry
 * d_subscriptions under d_lock, passes over to the record locks, places the table in one of the
 * instance's stores and submits a request where one is needed. Deliveries go through deliver(), on
 * the dispatcher if there is one, to a handler that finds the instance and changes its stores.
 * User callbacks are queued meanwhile and run once the locks are released. An indexed table has a
 * subscriber of its own, logged on to the engine.
 */
#include <a_moqme_tablesubscriptionmanagerimp.h>

#include <a_moqme_messagedatumutil.h>

#include <moqip_engine.h>
#include <moqit_subscriberdata.h>
#include <moqit_subscriberevent.h>
#include <moqit_subscriberresponse.h>
#include <moqmsg_headers.h>
#include <moqmsg_headerutil.h>

#include <tukb_indexedtable.h>
#include <tukb_transactionguard.h>
#include <tukt_indexrange.h>
#include <tukx_slottabletransformer.h>

#include <mefp_eventdispatcher.h>
#include <moxu_atomicvalidator.h>

#include <kivl_logstream.h>
#include <kyrma_defaultallocator.h>
#include <kyrma_sharedptrutil.h>
#include <kyrmt_lockguard.h>

#include <array>
#include <memory_resource>
#include <sstream>

namespace a_moqme {
namespace {

KIVL_LOG_SET_CATEGORY("MOQ.C.TABLESUBMANAGERIMP");

typedef TableSubscriptionManagerImp::Subscriptions Subscriptions;
typedef kyrmt::LockGuard<kyrmt::Mutex>              MutexGuard;

std::string printed(const kuwb::Blob &message)
{
    std::ostringstream stream;
    moqmsg::HeaderUtil::printMessage(stream, message, 2);
    return stream.str();
}

std::string printed(const moqit::ModelDescriptor &descriptor)
{
    std::ostringstream stream;
    descriptor.print(stream);
    return stream.str();
}

// Pairs the names by position: {"bid", "ask"} with {"Bid", "Ask"} gives (bid, Bid) and (ask, Ask).
// The loop runs over fieldNames and indexes columnNames unchecked, so both lists must have the
// same length; the slot table overloads compare the sizes before they get here.
ModelManager_FieldList pairsOf(const std::vector<std::string> &fieldNames,
                               const std::vector<std::string> &columnNames)
{
    ModelManager_FieldList pairs;
    pairs.reserve(fieldNames.size());
    for (std::size_t i = 0; i < fieldNames.size(); ++i) {
        pairs.emplace_back(fieldNames[i], columnNames[i]);
    }
    return pairs;
}

// Holds the three record locks of one subscription in the house order and
// lets them go in reverse.
class RecordLocks {
  public:
    // The members are initialized in the order of their declaration, which makes that order the
    // locking order: instance, model, subscription. Reordering the members would change it. A null
    // subscription takes just the first two locks, as the publisher-lost handler does.
    RecordLocks(Subscriptions::Instance *instance, Subscriptions::Subscription *subscription)
    : d_instance(&instance->lock)
    , d_model(instance->model)
    , d_modelGuard(&d_model->lock)
    , d_subscription(subscription ? &subscription->lock : nullptr)
    {
    }

  private:
    MutexGuard             d_instance;
    // Read after the instance lock is held, and kept as an owning pointer so that the model, and
    // the mutex inside it, outlives d_modelGuard, which is destroyed first.
    Subscriptions::ModelPtr d_model;
    MutexGuard             d_modelGuard;
    MutexGuard             d_subscription;
};

// Builds a default-constructed object in storage from the allocator and hands both to the managed
// pointer, which returns the storage to that same allocator. If the constructor throws, no managed
// pointer exists yet, so the storage is given back here before the exception goes on.
template <class TYPE>
kyrma::ManagedPtr<TYPE> create(kyrma::Allocator *allocator)
{
    std::pmr::polymorphic_allocator<TYPE> alloc(allocator);
    TYPE *object = alloc.allocate(1);
    try {
        new (object) TYPE();
    }
    catch (...) {
        alloc.deallocate(object, 1);
        throw;
    }
    return kyrma::ManagedPtr<TYPE>(object, allocator);
}

// Creates whichever of the three payloads are still missing and leaves existing ones alone, so it
// can be called on each subscribe, resubscribe and lost publisher. The caller must hold the record
// locks, since the null checks and the assignments belong together. A null subscription is
// skipped.
void ensurePayloads(Subscriptions::Instance                   *instance,
                    Subscriptions::Subscription               *subscription,
                    TableSubscriptionManagerImp_CallbackQueue *callbacks,
                    kyrma::Allocator                          *allocator)
{
    if (subscription && !subscription->data) {
        subscription->data = create<TableSubscriptionManagerImp_SubscriptionData>(allocator);
    }
    if (!instance->data) {
        std::pmr::polymorphic_allocator<TableSubscriptionManagerImp_ModelInstanceData> alloc(
            allocator);
        auto *data = alloc.allocate(1);
        new (data) TableSubscriptionManagerImp_ModelInstanceData(allocator);
        // Set before the payload becomes reachable through the instance. Without the queue, call()
        // would run user callbacks directly, while the record locks are held.
        data->setCallbackQueue(callbacks);
        instance->data =
            kyrma::ManagedPtr<TableSubscriptionManagerImp_ModelInstanceData>(data, allocator);
    }
    if (!instance->model->data) {
        instance->model->data = create<TableSubscriptionManagerImp_ModelData>(allocator);
    }
}

}  // close unnamed namespace

// ============================================================================
//                   TableSubscriptionManagerImp_CallbackQueue
// ============================================================================

TableSubscriptionManagerImp_CallbackQueue::TableSubscriptionManagerImp_CallbackQueue(
    kyrma::Allocator *allocator)
: d_calls(kyrma::DefaultAllocator::orDefault(allocator))
{
}

// Records a call without making it, so it may be used under the record locks. The callback must
// not be empty, because run() invokes it unchecked; the maps that feed this queue hold no empty
// function objects.
void TableSubscriptionManagerImp_CallbackQueue::push(const Callback   &callback,
                                                     const Properties &properties)
{
    MutexGuard guard(&d_lock);
    d_calls.push_back(Call{callback, properties});
}

// Makes the queued calls one at a time and in the order they were pushed. Callers must have left
// the record locks, because a callback may subscribe or unsubscribe a table. If callback A leads
// to a push of B and to a nested run(), the nested run() returns at once and the outer loop makes
// call B after A has returned.
void TableSubscriptionManagerImp_CallbackQueue::run()
{
    {
        MutexGuard guard(&d_lock);
        if (d_running) {
            return;   // the running thread takes the new calls too
        }
        d_running = true;
    }
    try {
        for (;;) {
            Call call;
            {
                MutexGuard guard(&d_lock);
                if (d_calls.empty()) {
                    // Cleared under the same lock that found the queue empty. A push that comes
                    // later therefore meets d_running as false, and the run() after it takes the
                    // call; clearing the flag outside the lock could leave that call stranded.
                    d_running = false;
                    return;
                }
                // Moved out and popped before the call, so that d_lock is free while user code
                // runs and the callback can push further calls.
                call = std::move(d_calls.front());
                d_calls.pop_front();
            }
            call.callback(*call.properties);
        }
    }
    catch (...) {
        // The call that threw has already been popped and is not repeated. The calls behind it
        // stay queued, and resetting the flag lets the next run() go on with them.
        MutexGuard guard(&d_lock);
        d_running = false;
        throw;
    }
}

// ============================================================================
//                 TableSubscriptionManagerImp_ModelInstanceData
// ============================================================================

TableSubscriptionManagerImp_ModelInstanceData::TableSubscriptionManagerImp_ModelInstanceData(
    kyrma::Allocator *allocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(allocator))
, d_clearing(d_allocator_p)
, d_keeping(d_allocator_p)
, d_metadata(d_allocator_p)
{
}

TableSubscriptionManagerImp_ModelInstanceData::~TableSubscriptionManagerImp_ModelInstanceData() =
    default;

// Counts the two shared stores, which exist for the life of the object, and the dedicated ones.
// With one clearing and two keeping dedicated stores the result is 5.
int TableSubscriptionManagerImp_ModelInstanceData::numManagers() const
{
    return 2 + int(d_clearingDedicated.size() + d_keepingDedicated.size());
}

int TableSubscriptionManagerImp_ModelInstanceData::numDedicatedManagers() const
{
    return numManagers() - 2;
}

// Maps a running index to a store: 0 is the shared clearing store, 1 the shared keeping one, then
// come the clearing dedicated stores and then the keeping ones. With one clearing and two keeping
// dedicated stores, index 3 gives at = 1, which is past the single clearing entry, becomes 0 and
// selects the first keeping store; index 5 yields null. Indexes shift when a dedicated store is
// added or erased, so don't hold on to them.
ModelManager *TableSubscriptionManagerImp_ModelInstanceData::manager(int index) const
{
    auto *self = const_cast<TableSubscriptionManagerImp_ModelInstanceData *>(this);
    if (index == 0) {
        return &self->d_clearing;
    }
    if (index == 1) {
        return &self->d_keeping;
    }
    std::size_t at = std::size_t(index - 2);
    if (at < d_clearingDedicated.size()) {
        return d_clearingDedicated[at].get();
    }
    at -= d_clearingDedicated.size();
    return at < d_keepingDedicated.size() ? d_keepingDedicated[at].get() : nullptr;
}

// Chooses the store from the two flags. Tables with recapModel share d_clearing or d_keeping, so
// they see what the store already holds; the others get a new store each. The clearOnDisconnect
// flag decides whether clearTables() will empty the store. The callbacks are kept per table, not
// per store, so they stay valid when the table moves.
void TableSubscriptionManagerImp_ModelInstanceData::addTable(Table          *table,
                                                             const GroupIds &groupIds,
                                                             const FieldMap &fieldMap,
                                                             bool            recapModel,
                                                             bool            clearOnDisconnect,
                                                             const Callback &metadataCallback,
                                                             const Callback &subscriptionDataCallback)
{
    ModelManager *store = nullptr;
    if (recapModel) {
        store = clearOnDisconnect ? &d_clearing : &d_keeping;
    }
    else {
        // A store of its own: it sees only what arrives from now on.
        auto dedicated = std::allocate_shared<ModelManager>(
            std::pmr::polymorphic_allocator<ModelManager>(d_allocator_p), d_allocator_p);
        // setAllFieldIds() reaches the stores that exist when a response arrives. One created
        // later has to take over the remembered ids here, or it would lack them until the next
        // response.
        dedicated->setFieldIds(d_fieldIds);
        (clearOnDisconnect ? d_clearingDedicated : d_keepingDedicated).push_back(dedicated);
        store = dedicated.get();
    }
    store->addSubscriber(table, groupIds, fieldMap);

    if (metadataCallback) {
        d_metadataCallbacks[table] = metadataCallback;
        // Metadata that has already arrived is passed to the newcomer straight away, since no
        // further message need repeat it. If there is none yet, the first call comes from
        // applyToTables().
        if (!d_metadata.empty()) {
            call({metadataCallback}, d_metadata);
        }
    }
    else {
        // An empty callback means none, so one left from an earlier registration of this table is
        // dropped instead of being kept.
        d_metadataCallbacks.erase(table);
    }
    if (subscriptionDataCallback) {
        d_dataCallbacks[table] = subscriptionDataCallback;
    }
    else {
        d_dataCallbacks.erase(table);
    }
}

// Moves a table from its old groups, fields and flags to new ones. With equal flags it stays in
// its store and just the registration there changes. With different flags it changes stores: going
// from recapModel true to false with clearOnDisconnect true takes it out of d_clearing into a new
// dedicated clearing store. The old values must be exactly those it was registered with, because
// they are the key under which it is found.
void TableSubscriptionManagerImp_ModelInstanceData::rebindTable(Table          *table,
                                                                const GroupIds &oldGroupIds,
                                                                const FieldMap &oldFieldMap,
                                                                bool            oldRecapModel,
                                                                bool            oldClearOnDisconnect,
                                                                const GroupIds &newGroupIds,
                                                                const FieldMap &newFieldMap,
                                                                bool            newRecapModel,
                                                                bool            newClearOnDisconnect)
{
    if (oldRecapModel == newRecapModel && oldClearOnDisconnect == newClearOnDisconnect) {
        for (int index = 0; index < numManagers(); ++index) {
            ModelManager                *store  = manager(index);
            // The lookup narrows step by step, from groups to fields to the table itself. Several
            // dedicated stores can have the same groups and fields, so the last test is what tells
            // their tables apart. If no store holds the table, nothing changes.
            const ModelManager_GroupSet *groups = store->groupSet(oldGroupIds);
            const ModelManager_FieldSet *fields = groups ? groups->fieldSet(oldFieldMap) : nullptr;
            if (fields && fields->hasSubscriber(table)) {
                store->changeSubscription(table, oldGroupIds, oldFieldMap, newGroupIds,
                                          newFieldMap);
                return;
            }
        }
        return;
    }
    // addTable() writes both callback entries anew and erases them when given empty functions, so
    // the present ones are fetched and passed back in. A table with a metadata callback may thus
    // be called again with the metadata known so far.
    const Callback metadata = metadataCallback(table);
    const Callback data     = subscriptionDataCallback(table);
    addTable(table, newGroupIds, newFieldMap, newRecapModel, newClearOnDisconnect, metadata, data);
    // Only the stores of the old flags: the new store may hold the table
    // under the very same groups and fields.
    removeFromFlags(table, oldGroupIds, oldFieldMap, oldRecapModel, oldClearOnDisconnect);
}

// Takes the table out of one store and returns false if it wasn't registered there under these
// groups and fields, which lets callers go on to the next store. On success it also gives up the
// fields, rebuilding the columns if removeFields() asks for that. Afterwards the store may be
// gone, so callers must not use the pointer again unless they own a share of it.
bool TableSubscriptionManagerImp_ModelInstanceData::removeFrom(ModelManager   *store,
                                                               Table          *table,
                                                               const GroupIds &groupIds,
                                                               const FieldMap &fieldMap,
                                                               bool            detach)
{
    if (store->removeSubscriber(table, groupIds, fieldMap, detach) != 0) {
        return false;
    }
    tukb::TransactionGuard transaction(&store->baseTable());
    if (store->removeFields(fieldMap)) {
        store->rebuildFieldColumns();
    }
    // Ended explicitly because the erase below may destroy the store together with the base table
    // that the transaction refers to.
    transaction.end();
    if (store->hasGroupSets()) {
        return true;
    }
    // An emptied dedicated store goes at once: its table reads another view.
    for (Dedicated *list : {&d_clearingDedicated, &d_keepingDedicated}) {
        for (auto it = list->begin(); it != list->end(); ++it) {
            if (it->get() == store) {
                list->erase(it);
                return true;
            }
        }
    }
    return true;
}

void TableSubscriptionManagerImp_ModelInstanceData::removeFromFlags(Table          *table,
                                                                    const GroupIds &groupIds,
                                                                    const FieldMap &fieldMap,
                                                                    bool            recapModel,
                                                                    bool            clearOnDisconnect)
{
    if (recapModel) {
        // Detach is false in this method because the table has already been added to its new
        // store; detaching it now would act on a table that reads another view.
        removeFrom(clearOnDisconnect ? &d_clearing : &d_keeping, table, groupIds, fieldMap, false);
        return;
    }
    // A copy of the list, because removeFrom() may erase the matching entry from the original
    // during the loop. The copied pointers also keep the store alive until the call has returned.
    const Dedicated candidates = clearOnDisconnect ? d_clearingDedicated : d_keepingDedicated;
    for (const std::shared_ptr<ModelManager> &store : candidates) {
        if (removeFrom(store.get(), table, groupIds, fieldMap, false)) {
            return;
        }
    }
}

// Tries the stores in index order and stops at the first that held the table. The stop matters for
// more than speed: removeFrom() may have erased a dedicated store, which shifts the indexes behind
// it. With dropCallbacks the callbacks go even if no store knew the table.
void TableSubscriptionManagerImp_ModelInstanceData::removeTable(Table          *table,
                                                                const GroupIds &groupIds,
                                                                const FieldMap &fieldMap,
                                                                bool            detach,
                                                                bool            dropCallbacks)
{
    for (int index = 0; index < numManagers(); ++index) {
        if (removeFrom(manager(index), table, groupIds, fieldMap, detach)) {
            break;
        }
    }
    if (dropCallbacks) {
        d_metadataCallbacks.erase(table);
        d_dataCallbacks.erase(table);
    }
}

// Empties the metadata and the stores whose tables asked for clearOnDisconnect; the keeping stores
// retain their rows. Only rows are removed, so the registrations and columns are ready for the
// data that follows a new subscription.
void TableSubscriptionManagerImp_ModelInstanceData::clearTables()
{
    d_metadata.clear();
    auto clear = [](ModelManager *store) {
        tukb::IndexedTable &table = store->baseTable();
        const int           rows  = table.numRows();
        if (rows > 0) {
            table.removeRows(tukt::IndexRange{0, rows});
        }
    };
    clear(&d_clearing);
    for (const std::shared_ptr<ModelManager> &store : d_clearingDedicated) {
        clear(store.get());
    }
}

// The ids are remembered as well as distributed, for the sake of dedicated stores that addTable()
// creates later.
void TableSubscriptionManagerImp_ModelInstanceData::setAllFieldIds(const FieldIds &fieldIds)
{
    d_fieldIds = fieldIds;
    for (int index = 0; index < numManagers(); ++index) {
        manager(index)->setFieldIds(fieldIds);
    }
}

// Applies one message to the stores first and only then hands out metadata and data groups, so a
// callback finds the tables already changed. A store that fails is logged and the others still get
// the message.
void TableSubscriptionManagerImp_ModelInstanceData::applyToTables(const kuwb::Blob &message)
{
    for (int index = 0; index < numManagers(); ++index) {
        ModelManager *store = manager(index);
        // A store without group sets has no subscribed table, the same condition under which
        // removeFrom() treats it as emptied, so no rows are gathered for it.
        if (!store->hasGroupSets()) {
            continue;
        }
        // A failure of the apply propagates, with the transaction ended:
        // the views hear the part applied.
        tukb::IndexedTable    &base = store->baseTable();
        tukb::TransactionGuard transaction(&base);
        const int rc =
            MessageDatumUtil::applyMessage(nullptr, &base, message, store->fieldColumns(), 1);
        transaction.end();
        if (rc != 0) {
            KIVL_LOG_ERROR << "Couldn't apply MOQ message to table." << "  Ret: " << rc
                           << ", Message:\n"
                           << printed(message);
        }
    }

    moqmsg::MessageReader reader(message, d_allocator_p);
    const bool hadMetadata = reader.applyOptions(&d_metadata, true);
    // Unlike d_metadata, which lasts from message to message, this map starts empty each time:
    // data callbacks see the groups of this one message. Both maps are filled before any callback
    // is made or queued.
    moqmsg::PropertyMap data(d_allocator_p);
    const bool          hadData = reader.applyOptions(&data, false);

    // Copies: a callback may subscribe or unsubscribe a table.
    if (hadMetadata && !d_metadataCallbacks.empty()) {
        std::vector<Callback> callbacks;
        for (const auto &entry : d_metadataCallbacks) {
            callbacks.push_back(entry.second);
        }
        call(callbacks, d_metadata);
    }
    if (hadData && !d_dataCallbacks.empty()) {
        std::vector<Callback> callbacks;
        for (const auto &entry : d_dataCallbacks) {
            callbacks.push_back(entry.second);
        }
        call(callbacks, data);
    }
}

// With a queue the calls are just recorded, and whoever holds the locks runs the queue after
// releasing them. Without one they are made right here, in the caller's context.
void TableSubscriptionManagerImp_ModelInstanceData::call(const std::vector<Callback> &callbacks,
                                                         const moqmsg::PropertyMap   &properties)
{
    if (!d_callbacks_p) {
        for (const Callback &callback : callbacks) {
            callback(properties);
        }
        return;
    }
    // One copy for all: a later message must not change what these see.
    const auto snapshot = std::allocate_shared<const moqmsg::PropertyMap>(
        std::pmr::polymorphic_allocator<moqmsg::PropertyMap>(d_allocator_p), properties);
    for (const Callback &callback : callbacks) {
        d_callbacks_p->push(callback, snapshot);
    }
}

TableSubscriptionManagerImp_ModelInstanceData::Callback
TableSubscriptionManagerImp_ModelInstanceData::metadataCallback(Table *table) const
{
    const auto found = d_metadataCallbacks.find(table);
    return found == d_metadataCallbacks.end() ? Callback() : found->second;
}

TableSubscriptionManagerImp_ModelInstanceData::Callback
TableSubscriptionManagerImp_ModelInstanceData::subscriptionDataCallback(Table *table) const
{
    const auto found = d_dataCallbacks.find(table);
    return found == d_dataCallbacks.end() ? Callback() : found->second;
}

// ============================================================================
//                        TableSubscriptionManagerImp
// ============================================================================

TableSubscriptionManagerImp::TableSubscriptionManagerImp(moqip::Engine         *engine,
                                                         mefp::EventDispatcher *dispatcher,
                                                         kyrma::Allocator      *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_dispatcher_p(dispatcher)
, d_engine_p(engine)
, d_requestPool(d_allocator_p)
, d_callbackQueue(d_allocator_p)
, d_subscriptions(d_allocator_p)
, d_validator(std::make_shared<moxu::AtomicValidator>())
{
}

// The destructor body runs before any member is destroyed, so the validator is already invalid by
// the time the registry and the queue go.
TableSubscriptionManagerImp::~TableSubscriptionManagerImp()
{
    d_validator->invalidate();   // queued deliveries are dropped
}

// Counts the subscribe and resubscribe requests that still await a response. Outstanding recaps
// are not included; each instance keeps those in pendingRecaps().
std::size_t TableSubscriptionManagerImp::numPendingRequests() const
{
    MutexGuard guard(&d_pendingLock);
    return d_pendingRequests.size();
}

// The pointer is valid until unsubscribe() for the same table, which erases the entry that owns
// the subscriber. An unknown table yields null.
const IndexedTableSubscriber *
TableSubscriptionManagerImp::indexedSubscriber(tukb::IndexedTable *table) const
{
    const auto found = d_indexedTables.find(table);
    return found == d_indexedTables.end() ? nullptr : &found->second->subscriber;
}

// ---- Slot tables

int TableSubscriptionManagerImp::subscribe(tukx::SlotTableTransformer   *table,
                                           const moqit::ModelDescriptor &descriptor,
                                           const Names                  &fieldNames,
                                           const Names                  &columnNames,
                                           bool                          recapModel,
                                           bool                          clearOnDisconnect,
                                           const PropertiesCallback     &metadataCallback,
                                           const PropertiesCallback     &subscriptionDataCallback)
{
    // Checked before any lock or registry change, so a mismatch leaves no trace. The results here
    // are -1 for unequal lists and -2 for a table that is already subscribed; such a table has to
    // use resubscribe().
    if (fieldNames.size() != columnNames.size()) {
        return -1;
    }
    d_lock.lockWrite();
    Subscriptions::SubscriptionPtr subscription;
    InstancePtr                    instance;
    Names                          newToModel;
    Names                          newNames;
    const int rc = d_subscriptions.addSubscription(&subscription, &instance, &newToModel,
                                                   &newNames, table, descriptor, fieldNames);
    if (rc == Subscriptions::e_ALREADY_SUBSCRIBED) {
        d_lock.unlock();
        return -2;
    }
    KIVL_LOG_INFO << "MOQ subscription." << "  Table: " << static_cast<const void *>(table)
                  << ", Model: " << printed(descriptor);
    {
        // The record locks are taken while d_lock is still held, and d_lock is released right
        // after. Were it released first, another thread could change or remove the records between
        // the registry step and the work on their payloads.
        RecordLocks locks(instance.get(), subscription.get());
        d_lock.unlock();

        ensurePayloads(instance.get(), subscription.get(), &d_callbackQueue, d_allocator_p);
        SubscriptionData &data  = *subscription->data;
        // The names and flags are stored because later calls need them to find the table again:
        // resubscribe(), unsubscribe() and the response handler all pass them on as the old
        // registration.
        data.fieldMap           = pairsOf(fieldNames, columnNames);
        data.recapModel         = recapModel;
        data.clearOnDisconnect  = clearOnDisconnect;
        ModelInstanceData &instanceData = *instance->data;
        instanceData.addTable(table, instanceData.groupIds(), data.fieldMap, recapModel,
                              clearOnDisconnect, metadataCallback, subscriptionDataCallback);

        // The registry's result decides what the engine must hear. A new instance needs a full
        // subscribe, with a recap if names came with it. Joining with new names needs the wider
        // field list and a recap for those names. Any other result here sends nothing.
        if (rc == Subscriptions::e_NEW_INSTANCE) {
            sendSubscribeRequest(instance, !newNames.empty(), true);
        }
        else if (rc == Subscriptions::e_JOINED_NEW_NAMES) {
            // The resubscribe carries the instance's whole field list and asks for no recap; the
            // separate recap is limited to the added names. If an instance with "bid" is joined by
            // a table that adds "ask", the recap names "ask" alone.
            sendSubscribeRequest(instance, false, false);
            sendRecapRequest(instance, newNames);
        }
    }
    d_callbackQueue.run();   // the metadata call, outside the locks
    return 0;
}

int TableSubscriptionManagerImp::resubscribe(tukx::SlotTableTransformer   *table,
                                             const moqit::ModelDescriptor &descriptor,
                                             const Names                  &fieldNames,
                                             const Names                  &columnNames,
                                             bool                          recapModel,
                                             bool                          clearOnDisconnect)
{
    // Returns -1 for unequal lists and -3 for a table that has no subscription. Callbacks aren't
    // parameters of this method; those given to subscribe() carry over.
    if (fieldNames.size() != columnNames.size()) {
        return -1;
    }
    d_lock.lockWrite();
    Subscriptions::SubscriptionPtr subscription;
    InstancePtr                    instance;
    Names                          gained;
    const int rc = d_subscriptions.resubscribe(&subscription, &instance, nullptr, nullptr, &gained,
                                               nullptr, nullptr, nullptr, table, descriptor,
                                               fieldNames);
    if (rc == Subscriptions::e_NOT_SUBSCRIBED) {
        d_lock.unlock();
        return -3;
    }
    // Another model can't be reached by changing fields, so the table leaves its instance and
    // joins a new one. d_lock must be released before that, because unsubscribe() and subscribe()
    // both lock it themselves.
    if (rc == Subscriptions::e_DESCRIPTOR_DIFFERS) {
        d_lock.unlock();
        KIVL_LOG_INFO << "Resubscribe with changed modelName or tags caused unsubscribe/resubscribe"
                      << "  Table: " << static_cast<const void *>(table)
                      << ", Model: " << printed(descriptor);
        PropertiesCallback metadata;
        PropertiesCallback data;
        {
            // The callbacks are copied out before unsubscribe(), which erases them from the
            // instance. The guard covers just the copying, since unsubscribe() takes this same
            // lock.
            MutexGuard guard(&instance->lock);
            if (instance->data) {
                metadata = instance->data->metadataCallback(table);
                data     = instance->data->subscriptionDataCallback(table);
            }
        }
        TableSubscriptionManager &protocol = *this;
        protocol.unsubscribe(table);
        protocol.subscribe(table, descriptor, fieldNames, columnNames, recapModel,
                           clearOnDisconnect, metadata, data);
        return 0;
    }
    KIVL_LOG_INFO << "MOQ resubscription." << "  Table: " << static_cast<const void *>(table)
                  << ", Model: " << printed(descriptor);
    {
        RecordLocks locks(instance.get(), subscription.get());
        d_lock.unlock();

        ensurePayloads(instance.get(), subscription.get(), &d_callbackQueue, d_allocator_p);
        SubscriptionData       &data     = *subscription->data;
        ModelInstanceData      &instanceData = *instance->data;
        ModelManager_FieldList  fieldMap = pairsOf(fieldNames, columnNames);
        // data.fieldMap and the flags must still hold the old values here, because rebindTable()
        // finds the table by them. They are overwritten only after it returns.
        instanceData.rebindTable(table, instanceData.groupIds(), data.fieldMap, data.recapModel,
                                 data.clearOnDisconnect, instanceData.groupIds(), fieldMap,
                                 recapModel, clearOnDisconnect);
        data.fieldMap          = std::move(fieldMap);
        data.recapModel        = recapModel;
        data.clearOnDisconnect = clearOnDisconnect;

        // The result is tested as a set of bits, since a call can both gain and lose names: going
        // from {a, b} to {b, c} gains c and loses a. Either way the engine gets the new field
        // list, while a recap is needed just for what was gained.
        if (rc & (Subscriptions::e_GAINED_NAMES | Subscriptions::e_LOST_NAMES)) {
            sendSubscribeRequest(instance, false, false);
        }
        if (!gained.empty()) {
            sendRecapRequest(instance, gained);
        }
    }
    d_callbackQueue.run();   // a moved table's metadata call, outside the locks
    return 0;
}

// Returns -1 if the table isn't subscribed. Otherwise the registry entry is removed first, and the
// two local pointers keep the records at hand for the rest of the work. They are declared before
// the guards, so they outlast the locks on those records.
int TableSubscriptionManagerImp::unsubscribe(tukx::SlotTableTransformer *table)
{
    d_lock.lockWrite();
    Subscriptions::SubscriptionPtr subscription;
    InstancePtr                    instance;
    const int rc = d_subscriptions.removeSubscription(&subscription, &instance, table);
    if (rc == Subscriptions::e_REMOVE_NOT_SUBSCRIBED) {
        d_lock.unlock();
        return -1;
    }
    MutexGuard instanceGuard(&instance->lock);
    KIVL_LOG_INFO << "MOQ unsubscription." << "  Table: " << static_cast<const void *>(table)
                  << ", Model: " << printed(instance->descriptor);
    MutexGuard subscriptionGuard(&subscription->lock);
    d_lock.unlock();

    // A record can lack its payload, in which case no store holds the table. The first true
    // detaches the table and the second drops its callbacks, as it leaves for good.
    if (instance->data && subscription->data) {
        instance->data->removeTable(table, instance->data->groupIds(), subscription->data->fieldMap,
                                    true, true);
    }
    // If other tables remain but need fewer fields, the engine gets the shorter list; if this was
    // the last table, it gets an unsubscribe. When the others still need the same fields, nothing
    // is sent.
    if (rc == Subscriptions::e_OTHERS_REMAIN_LOST) {
        sendSubscribeRequest(instance, false, false);
    }
    else if (rc == Subscriptions::e_INSTANCE_GONE) {
        sendUnsubscribeRequest(instance->subscriptionId);
    }
    return 0;
}

// ---- Indexed tables

int TableSubscriptionManagerImp::subscribe(tukb::IndexedTable           *table,
                                           const moqit::ModelDescriptor &descriptor,
                                           const Names                  &fieldNames,
                                           const Names                  &columnNames,
                                           bool                          recapModel,
                                           bool                          clearOnDisconnect,
                                           const PropertiesCallback     &metadataCallback,
                                           const PropertiesCallback     &subscriptionDataCallback)
{
    // The reference is to the map's own slot, so assigning to info stores the new subscriber. A
    // later subscribe() for the same table finds it there and uses it again, without another
    // logon; the subscriber itself decides whether a repeated subscription is accepted.
    std::shared_ptr<FreeTableInfo> &info = d_indexedTables[table];
    if (!info) {
        info = std::allocate_shared<FreeTableInfo>(
            std::pmr::polymorphic_allocator<FreeTableInfo>(d_allocator_p), table,
            static_cast<moqip::Publisher2 *>(d_engine_p), d_dispatcher_p, &d_requestPool,
            d_allocator_p);
        // The logon comes before the subscription, so that the engine knows the subscriber when
        // its first request arrives. Without an engine the logon is left out.
        if (d_engine_p) {
            d_engine_p->logonSubscriber(&info->subscriber);
        }
    }
    return info->subscriber.subscribe(descriptor, fieldNames, columnNames, recapModel,
                                      clearOnDisconnect, metadataCallback,
                                      subscriptionDataCallback);
}

int TableSubscriptionManagerImp::resubscribe(tukb::IndexedTable           *table,
                                             const moqit::ModelDescriptor &descriptor,
                                             const Names                  &fieldNames,
                                             const Names                  &columnNames,
                                             bool                          recapModel,
                                             bool                          clearOnDisconnect)
{
    const auto found = d_indexedTables.find(table);
    if (found == d_indexedTables.end()) {
        return -1;
    }
    const int rc = found->second->subscriber.resubscribe(descriptor, fieldNames, columnNames,
                                                         recapModel, clearOnDisconnect);
    // Keeps the subscriber's failures apart from this method's own -1 for an unknown table: a
    // subscriber result of -1 becomes -11 and -2 becomes -21.
    return rc == 0 ? 0 : rc * 10 - 1;
}

int TableSubscriptionManagerImp::unsubscribe(tukb::IndexedTable *table)
{
    const auto found = d_indexedTables.find(table);
    if (found == d_indexedTables.end()) {
        return -1;
    }
    // The order matters: the subscriber gives up its subscription while still logged on, the
    // engine then lets go of it, and only then does erasing the entry release it. The entry goes
    // even if the subscriber reports a failure, which is returned in the form resubscribe() uses.
    const int rc = found->second->subscriber.unsubscribe();
    if (d_engine_p) {
        d_engine_p->logoffSubscriber(&found->second->subscriber);
    }
    d_indexedTables.erase(found);
    return rc == 0 ? 0 : rc * 10 - 1;
}

// ---- Requests

kyrma::ManagedPtr<moqit::PublisherRequest>
TableSubscriptionManagerImp::newRequest(moqit::PublisherRequest::Type type,
                                        std::uint64_t                 subscriptionId)
{
    // Takes a request from the pool and fills in what all kinds share. Naming this object as the
    // subscriber makes the engine send its answers to the on... methods below.
    kyrma::ManagedPtr<moqit::PublisherRequest> request = d_requestPool.getObject();
    request->type           = type;
    request->subscriber     = this;
    request->subscriptionId = subscriptionId;
    return request;
}

// Takes over the request. Without an engine it is dropped and the result is still 0, so the
// registry and the tables work the same way with no publisher behind them.
int TableSubscriptionManagerImp::submit(kyrma::ManagedPtr<moqit::PublisherRequest> request)
{
    if (d_engine_p) {
        static_cast<moqip::Publisher2 *>(d_engine_p)->processRequest(std::move(request));
    }
    return 0;
}

// The caller must hold the instance lock, as the field list is read and the pending recaps may be
// changed. If recap is true, instance->data must exist; with recap false it isn't touched. The
// subscribe flag chooses between a first subscription and a change to one already made.
int TableSubscriptionManagerImp::sendSubscribeRequest(const InstancePtr &instance,
                                                      bool               recap,
                                                      bool               subscribe)
{
    const std::uint32_t requestId = d_nextRequestId.fetch_add(1);
    {
        // Recorded before the request is submitted, because the response may arrive on another
        // thread at once, and processResponse() rejects ids it doesn't find.
        MutexGuard guard(&d_pendingLock);
        d_pendingRequests[requestId] = instance->subscriptionId;
    }
    auto request = newRequest(subscribe ? moqit::PublisherRequest::e_SUBSCRIBE
                                        : moqit::PublisherRequest::e_RESUBSCRIBE,
                              instance->subscriptionId);
    // The recap gets an id of its own from the same counter: if the request takes 7, the recap
    // takes 8. The 7 is awaited in d_pendingRequests by processResponse(), the 8 in
    // pendingRecaps() by processRecap().
    if (recap) {
        request->recapRequestId = d_nextRequestId.fetch_add(1);
        instance->data->pendingRecaps().insert(request->recapRequestId);
    }
    request->requestId = requestId;
    request->model     = instance->descriptor;
    // The complete list of the instance goes out, not the difference from the last request.
    for (const std::string &field : instance->requestedFields.values) {
        request->fields.insert(moxu::Symbol(field));
    }
    return submit(std::move(request));
}

// Enters nothing in d_pendingRequests, so no response is awaited. The id alone suffices, as the
// instance has left the registry by now.
void TableSubscriptionManagerImp::sendUnsubscribeRequest(std::uint64_t subscriptionId)
{
    submit(newRequest(moqit::PublisherRequest::e_UNSUBSCRIBE, subscriptionId));
}

// Asks for the present values of the given names without changing the subscription. The id goes
// into pendingRecaps() ahead of the submission, or a quick answer would be ignored; the caller
// holds the instance lock and has made sure that the payload exists.
void TableSubscriptionManagerImp::sendRecapRequest(const InstancePtr &instance, const Names &names)
{
    const std::uint32_t requestId = d_nextRequestId.fetch_add(1);
    instance->data->pendingRecaps().insert(requestId);
    auto request = newRequest(moqit::PublisherRequest::e_RECAP_REQUEST, instance->subscriptionId);
    request->requestId = requestId;
    for (const std::string &field : names) {
        request->fields.insert(moxu::Symbol(field));
    }
    submit(std::move(request));
}

// ---- Deliveries

template <class RECORD>
void TableSubscriptionManagerImp::deliver(void (TableSubscriptionManagerImp::*handler)(const RECORD &),
                                          kyrma::ManagedPtr<const RECORD> record)
{
    // The common path for all five kinds of delivery. The record is made shared because the
    // dispatched function object must be copyable, which a managed pointer with sole ownership
    // would prevent. An empty record is dropped.
    std::shared_ptr<const RECORD> shared =
        kyrma::SharedPtrUtil::toShared(std::move(record), d_allocator_p);
    if (!shared) {
        return;
    }
    // The handler leaves its locks before the callbacks it recorded run.
    if (!d_dispatcher_p) {
        (this->*handler)(*shared);
        d_callbackQueue.run();
        return;
    }
    // The function object holds its own share of the validator, so the check still works after the
    // manager is destroyed. Only when the guard finds it valid is this used at all; capturing this
    // alone would give no means of telling.
    std::shared_ptr<moxu::AtomicValidator> validator = d_validator;
    d_dispatcher_p->dispatch([this, handler, validator, shared] {
        moxu::AtomicValidatorGuard guard(validator.get());
        if (guard.isValid()) {
            (this->*handler)(*shared);
            d_callbackQueue.run();
        }
    });
}

void TableSubscriptionManagerImp::onSubscriberEvent(
    kyrma::ManagedPtr<const moqit::SubscriberEvent> event)
{
    deliver(&TableSubscriptionManagerImp::processEvent, std::move(event));
}

void TableSubscriptionManagerImp::onSubscribeResponse(
    kyrma::ManagedPtr<const moqit::SubscriberResponse> response)
{
    deliver(&TableSubscriptionManagerImp::processSubscribeResponse, std::move(response));
}

void TableSubscriptionManagerImp::onResubscribeResponse(
    kyrma::ManagedPtr<const moqit::SubscriberResponse> response)
{
    deliver(&TableSubscriptionManagerImp::processResubscribeResponse, std::move(response));
}

void TableSubscriptionManagerImp::onUpdate(kyrma::ManagedPtr<const moqit::SubscriberData> data)
{
    deliver(&TableSubscriptionManagerImp::processUpdate, std::move(data));
}

void TableSubscriptionManagerImp::onRecap(kyrma::ManagedPtr<const moqit::SubscriberData> data)
{
    deliver(&TableSubscriptionManagerImp::processRecap, std::move(data));
}

// ---- Handlers

void TableSubscriptionManagerImp::processEvent(const moqit::SubscriberEvent &event)
{
    // Changes nothing in either case: the subscription stays registered if it is known, and an
    // unknown id is merely logged. Reading the registry is enough for that, so a read lock will
    // do.
    if (event.type == moqit::SubscriberEventType::e_PUBLISHER_NOT_FOUND) {
        kyrmt::ReadLockGuard<kyrmt::ReaderWriterLock> guard(&d_lock);
        if (!d_subscriptions.findModelInstance(event.subscriptionId)) {
            KIVL_LOG_INFO << "Received PUBLISHER_NOT_FOUND with unknown subscriptionId.  "
                             "Subscription might have already been canceled."
                          << "  SubId: " << event.subscriptionId;
        }
        return;
    }
    {
        std::ostringstream type;
        moqit::SubscriberEventType::print(type, event.type);
        KIVL_LOG_INFO << "MOQ subscription event." << "  SubId: " << event.subscriptionId
                      << ", Event: " << type.str();
    }
    if (event.type != moqit::SubscriberEventType::e_PUBLISHER_LOST) {
        return;
    }
    // Held to the end of the handler, with the record locks taken inside it. That is the same
    // order as in subscribe(), where d_lock also comes before the instance.
    kyrmt::WriteLockGuard<kyrmt::ReaderWriterLock> guard(&d_lock);
    InstancePtr instance;
    const int   rc =
        d_subscriptions.handlePublisherLost(&instance, nullptr, nullptr, nullptr,
                                            event.subscriptionId);
    if (rc != Subscriptions::e_APPLIED) {
        return;
    }
    RecordLocks locks(instance.get(), nullptr);
    ensurePayloads(instance.get(), nullptr, &d_callbackQueue, d_allocator_p);
    // Cleared before the new subscribe request goes out, so the recap it asks for fills empty
    // stores and doesn't land on top of rows from the lost publisher.
    instance->data->clearTables();
    // The mask tests a single bit: flags of 0, 1 or 5 lead to a new subscribe request with a
    // recap, while 2 or 3 leave the instance registered without one.
    if (!(event.flags & 2u)) {
        sendSubscribeRequest(instance, true, true);
    }
}

void TableSubscriptionManagerImp::processSubscribeResponse(const moqit::SubscriberResponse &response)
{
    processResponse(response, false);
}

void TableSubscriptionManagerImp::processResubscribeResponse(
    const moqit::SubscriberResponse &response)
{
    processResponse(response, true);
}

// Handles both kinds of response: it matches the answer to its request, lets the registry take in
// the model id, fields and groups, and then moves the instance's tables over to the new groups.
void TableSubscriptionManagerImp::processResponse(const moqit::SubscriberResponse &response,
                                                  bool                             resubscribe)
{
    std::uint64_t subscriptionId = 0;
    {
        MutexGuard guard(&d_pendingLock);
        const auto found = d_pendingRequests.find(response.requestId);
        if (found == d_pendingRequests.end()) {
            // The guard is released and the mutex unlocked by hand so that the warning is logged
            // outside the lock. Both steps are needed, since a released guard no longer unlocks.
            guard.release();
            d_pendingLock.unlock();
            KIVL_LOG_WARN << "Unexpected response received." << "  RequestId: "
                          << response.requestId;
            return;
        }
        subscriptionId = found->second;
        // Each request id is good for one response, whether that reports success or failure; a
        // second one with the same id ends in the warning above.
        d_pendingRequests.erase(found);
    }
    // A failed request leaves the registry and the stores as they are. The pending entry is
    // already gone, and nothing is sent again from here.
    if (response.status != moqit::SubscriberResponse::e_SUCCESS) {
        KIVL_LOG_WARN << (resubscribe ? "Resubscription failed for " : "Subscription failed for ")
                      << "  subscriptionId: " << subscriptionId << ", error: '"
                      << response.errorString << "'";
        return;
    }

    // Without a dispatcher this runs on an engine thread.
    kyrmt::WriteLockGuard<kyrmt::ReaderWriterLock> guard(d_dispatcher_p ? nullptr : &d_lock);

    // The field map lives just for this call, so its nodes come from the stack buffer, with
    // d_allocator_p as the source once 1024 bytes are used up. The buffer and the arena must be
    // declared before the map that uses them. storeIds is separate because the stores and the
    // instance keep those ids.
    std::array<std::byte, 1024>         buffer;
    std::pmr::monotonic_buffer_resource arena(buffer.data(), buffer.size(), d_allocator_p);
    Subscriptions::FieldIdMap           fieldIds(&arena);
    ModelInstanceData::FieldIds         storeIds;
    if (response.fieldMap) {
        for (const auto &[field, id] : *response.fieldMap) {
            fieldIds.emplace(std::string(field.str()), id);
            storeIds.emplace(std::string(field.str()), std::uint32_t(id));
        }
    }
    const Subscriptions::GroupIds groupIds(response.groupIds.begin(), response.groupIds.end());

    InstancePtr instance;
    const int   rc = resubscribe
                         ? d_subscriptions.handleResubscribeResponse(&instance, subscriptionId,
                                                                     response.modelId, fieldIds,
                                                                     groupIds)
                         : d_subscriptions.handleSubscribeResponse(nullptr, &instance,
                                                                   subscriptionId,
                                                                   response.modelId, fieldIds,
                                                                   groupIds);
    if (rc == Subscriptions::e_UNKNOWN_SUBSCRIPTION || !instance) {
        return;
    }
    KIVL_LOG_INFO << (resubscribe ? "MOQ resubscribe response." : "MOQ subscribe response.")
                  << "  SubscriptionId: " << subscriptionId << ", ModelId: " << response.modelId;

    // With a dispatcher both this guard and the one on d_lock get null and lock nothing. Anything
    // that calls this handler from another thread must keep that condition in step.
    MutexGuard instanceGuard(d_dispatcher_p ? nullptr : &instance->lock);
    if (!instance->data) {
        return;   // no table ever reached it
    }
    ModelInstanceData &data = *instance->data;
    for (const Subscriptions::SubscriptionPtr &subscription : instance->subscriptions) {
        if (!subscription->data) {
            continue;
        }
        const SubscriptionData &table = *subscription->data;
        // The names and flags are the same on both sides, so this takes the path that keeps the
        // table in its store. Only the groups change, for example from {1} to {1, 2}.
        data.rebindTable(subscription->target, data.groupIds(), table.fieldMap, table.recapModel,
                         table.clearOnDisconnect, groupIds, table.fieldMap, table.recapModel,
                         table.clearOnDisconnect);
    }
    // Assigned after the loop, because data.groupIds() is the old key for every table in it. Set
    // earlier, it would make the lookups search under the new groups and find no table.
    data.groupIds() = groupIds;
    data.setAllFieldIds(storeIds);
}

void TableSubscriptionManagerImp::processUpdate(const moqit::SubscriberData &data)
{
    moqmsg::UpdateHeader header;
    if (const int rc = moqmsg::HeaderUtil::loadUpdateHeader(&header, data.message)) {
        // The logged number is the header result times ten less one, so a result of -2 appears as
        // -21.
        KIVL_LOG_ERROR << "Couldn't process model update." << "  Ret: " << rc * 10 - 1
                       << ", Message: " << printed(data.message);
        return;
    }
    kyrmt::WriteLockGuard<kyrmt::ReaderWriterLock> guard(d_dispatcher_p ? nullptr : &d_lock);
    // The message names its model, not a subscription, so it goes to each instance of that model.
    // A model that is no longer registered is normal after an unsubscribe, and the message is
    // dropped without a log entry.
    const Subscriptions::ModelPtr model = d_subscriptions.findModel(header.modelId);
    if (!model) {
        return;
    }
    // Copying the pointers keeps each instance, and the mutex in it, alive for the whole loop,
    // independent of the model's own collection. processRecap() does the same.
    const std::vector<InstancePtr> instances(model->instances.begin(), model->instances.end());
    for (const InstancePtr &instance : instances) {
        MutexGuard instanceGuard(d_dispatcher_p ? nullptr : &instance->lock);
        if (instance->data) {
            instance->data->applyToTables(data.message);
        }
    }
}

void TableSubscriptionManagerImp::processRecap(const moqit::SubscriberData &data)
{
    moqmsg::RecapHeader header;
    if (const int rc = moqmsg::HeaderUtil::loadRecapHeader(&header, data.message)) {
        KIVL_LOG_ERROR << "Couldn't process model recap." << "  Ret: " << rc * 10 - 1
                       << ", Message: " << printed(data.message);
        return;
    }
    kyrmt::WriteLockGuard<kyrmt::ReaderWriterLock> guard(d_dispatcher_p ? nullptr : &d_lock);
    const Subscriptions::ModelPtr model = d_subscriptions.findModel(header.modelId);
    if (!model) {
        return;
    }
    const std::vector<InstancePtr> instances(model->instances.begin(), model->instances.end());
    for (const InstancePtr &instance : instances) {
        MutexGuard instanceGuard(d_dispatcher_p ? nullptr : &instance->lock);
        if (!instance->data) {
            continue;
        }
        std::set<std::uint32_t> &pending = instance->data->pendingRecaps();
        // A recap concerns just the instance that asked for it. The other instances of the model
        // see the same message but don't have the id, so their tables aren't changed by it.
        if (pending.count(header.requestId)) {
            instance->data->applyToTables(data.message);
        }
        // A recap may come in several messages with one id. If id 8 arrives in three parts, the
        // first two are applied and leave 8 pending, and the final one is applied and then removes
        // it. Erasing before the check above would lose the last part; erasing an id that isn't
        // there does nothing.
        if (header.final) {
            pending.erase(header.requestId);
        }
    }
}

}  // namespace a_moqme
