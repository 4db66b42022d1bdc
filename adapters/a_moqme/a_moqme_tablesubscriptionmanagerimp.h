#ifndef INCLUDED_A_MOQME_TABLESUBSCRIPTIONMANAGERIMP
#define INCLUDED_A_MOQME_TABLESUBSCRIPTIONMANAGERIMP

// The table subscription manager of a broker.  Slot tables with equal
// model descriptors share one engine subscription (a model instance); the
// records of an instance live in model managers (`a_moqme::ModelManager`)
// whose views the slot tables show.  Tables that ask for a recap share one
// store per clearOnDisconnect value; a table without recap gets a store of
// its own that fills only from what arrives after it joined.  An indexed
// table gets an `a_moqme::IndexedTableSubscriber` of its own, to which the
// calls are forwarded.
//
// The manager sends SUBSCRIBE, RESUBSCRIBE, UNSUBSCRIBE and RECAP REQUEST
// requests to the engine; what the engine sends back arrives on engine
// threads and is handed to the event dispatcher, on whose thread (the
// script thread) every table is written.  Without a dispatcher the
// handlers run on the engine's thread and then hold the reader/writer lock
// for writing, so that they never meet a protocol operation half done.
//
// Lock order: reader/writer lock, model instance, model, subscription
// record.  Request ids come from one atomic counter that starts at 1.
//
// The metadata and subscription-data callbacks run outside every lock of
// the manager, so that they may call it: each call is recorded, with a
// copy of the map it is given, where it arises (under the locks) and run
// once the operation or handler has let its locks go, first in, first
// out, by one thread at a time (see `_CallbackQueue`).
//
// Codes (slot tables): `subscribe` -1 name lists of different lengths, -2
// already subscribed; `resubscribe` -1 lengths, -3 not subscribed;
// `unsubscribe` -1 not subscribed.  Indexed tables: `subscribe` the
// subscriber's own result; `resubscribe` and `unsubscribe` -1 when not
// subscribed, else the subscriber's result r as r * 10 - 1.
//
// Thread safety: protocol operations on the script thread (or, without a
// dispatcher, any thread); the `moqip::Subscriber2` facet from any thread.
//
//   a_moqme::TableSubscriptionManagerImp manager(engine, dispatcher);
//   engine->logonSubscriber(&manager);
//   manager.subscribe(&slot, descriptor, {"bid"}, {"Bid"}, true, true, {}, {});

#include <a_moqme_indexedtablesubscriber.h>
#include <a_moqme_modelmanager.h>
#include <a_moqme_tablesubscriptionmanager.h>

#include <moqi_subscriptionmanager.h>
#include <moqip_subscriber2.h>
#include <moqit_publisherrequest.h>
#include <moqit_recordpool.h>
#include <moqmsg_messagereader.h>

#include <kyrmt_mutex.h>
#include <kyrmt_readerwriterlock.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kuwb { class Blob; }
namespace kyrma { class Allocator; }
namespace mefp { class EventDispatcher; }
namespace moqip { class Engine; }
namespace moxu { class AtomicValidator; }

namespace a_moqme {

// The payload of one slot table's subscription.
struct TableSubscriptionManagerImp_SubscriptionData {
    ModelManager_FieldList fieldMap;   // (field name, column name)
    bool                   recapModel        = true;
    bool                   clearOnDisconnect = true;
};

// The payload of one resolved model: nothing.
struct TableSubscriptionManagerImp_ModelData {
};

// The callback calls of one manager's model instances, in the order they
// arose.  They are recorded where they arise, under the manager's locks,
// and run by `run` outside them: one thread at a time runs every call
// recorded so far, first in, first out; a call recorded meanwhile (by a
// callback, or on another thread) waits for the ones before it and is run
// by the thread already running.  Thread safety: any thread.
class TableSubscriptionManagerImp_CallbackQueue {
  public:
    typedef TableSubscriptionManager::PropertiesCallback Callback;
    typedef std::shared_ptr<const moqmsg::PropertyMap>   Properties;

    explicit TableSubscriptionManagerImp_CallbackQueue(kyrma::Allocator *allocator = nullptr);
    TableSubscriptionManagerImp_CallbackQueue(const TableSubscriptionManagerImp_CallbackQueue &) =
        delete;
    TableSubscriptionManagerImp_CallbackQueue &operator=(
        const TableSubscriptionManagerImp_CallbackQueue &) = delete;

    // Records a call of `callback` (not empty) with `properties`.
    void push(const Callback &callback, const Properties &properties);

    // Runs the recorded calls until none is left, unless a call of `run`
    // is running them already (then returns at once).  A callback's
    // exception leaves the later calls recorded for the next `run`.
    void run();

  private:
    struct Call {
        Callback   callback;
        Properties properties;
    };

    kyrmt::Mutex          d_lock;
    std::pmr::deque<Call> d_calls;
    bool                  d_running = false;
};

// The stores, metadata, callbacks, group ids and pending recaps of one
// model instance.  Stores are addressed by one index: 0 (recap, clearing)
// and 1 (recap, keeping) are shared, then the dedicated clearing stores,
// then the dedicated keeping ones.  A dedicated store lives while a table
// uses it.  No lock of its own: the owner serialises the calls.
class TableSubscriptionManagerImp_ModelInstanceData {
  public:
    typedef tukx::SlotTableTransformer                       Table;
    typedef ModelManager_FieldList                           FieldMap;
    typedef ModelManager_GroupList                           GroupIds;
    typedef TableSubscriptionManager::PropertiesCallback     Callback;
    typedef std::map<std::string, std::uint32_t>             FieldIds;

    explicit TableSubscriptionManagerImp_ModelInstanceData(kyrma::Allocator *allocator = nullptr);
    TableSubscriptionManagerImp_ModelInstanceData(
        const TableSubscriptionManagerImp_ModelInstanceData &) = delete;
    TableSubscriptionManagerImp_ModelInstanceData &operator=(
        const TableSubscriptionManagerImp_ModelInstanceData &) = delete;
    ~TableSubscriptionManagerImp_ModelInstanceData();

    // Callback calls go to `queue` (not owned; null, the default: they are
    // made at once, under whatever lock the caller holds).
    void setCallbackQueue(TableSubscriptionManagerImp_CallbackQueue *queue)
    {
        d_callbacks_p = queue;
    }

    // Attaches `table` to the store of its flags (a new one without recap)
    // and records its non-empty callbacks; a metadata callback is called
    // (or its call recorded) at once when metadata is known.
    void addTable(Table           *table,
                  const GroupIds  &groupIds,
                  const FieldMap  &fieldMap,
                  bool             recapModel,
                  bool             clearOnDisconnect,
                  const Callback  &metadataCallback,
                  const Callback  &subscriptionDataCallback);

    // Moves `table` to new groups, fields or flags; a change of flags
    // attaches it to its new store before it leaves the old one.
    void rebindTable(Table          *table,
                     const GroupIds &oldGroupIds,
                     const FieldMap &oldFieldMap,
                     bool            oldRecapModel,
                     bool            oldClearOnDisconnect,
                     const GroupIds &newGroupIds,
                     const FieldMap &newFieldMap,
                     bool            newRecapModel,
                     bool            newClearOnDisconnect);

    // Detaches `table` from the first store that holds it; with `detach`
    // the table is shown the shared empty table.
    void removeTable(Table          *table,
                     const GroupIds &groupIds,
                     const FieldMap &fieldMap,
                     bool            detach,
                     bool            dropCallbacks);

    // Empties the clearing stores and the metadata.
    void clearTables();

    // Gives every store (and every store made later) these field ids.
    void setAllFieldIds(const FieldIds &fieldIds);

    // Writes `message` into every store in use and runs (or records) the
    // callbacks.
    void applyToTables(const kuwb::Blob &message);

    Callback metadataCallback(Table *table) const;
    Callback subscriptionDataCallback(Table *table) const;

    // Shared stores, then dedicated clearing, then dedicated keeping.
    int           numManagers() const;
    ModelManager *manager(int index) const;
    int           numDedicatedManagers() const;

    const moqmsg::PropertyMap &metadata() const { return d_metadata; }

    GroupIds                      &groupIds() { return d_groupIds; }
    std::set<std::uint32_t>       &pendingRecaps() { return d_pendingRecaps; }
    const std::set<std::uint32_t> &pendingRecaps() const { return d_pendingRecaps; }

  private:
    typedef std::vector<std::shared_ptr<ModelManager>> Dedicated;

    bool removeFrom(ModelManager   *manager,
                    Table          *table,
                    const GroupIds &groupIds,
                    const FieldMap &fieldMap,
                    bool            detach);
    void removeFromFlags(Table          *table,
                         const GroupIds &groupIds,
                         const FieldMap &fieldMap,
                         bool            recapModel,
                         bool            clearOnDisconnect);

    // Calls `callbacks` with `properties`, or records the calls with one
    // copy of it.
    void call(const std::vector<Callback> &callbacks, const moqmsg::PropertyMap &properties);

    kyrma::Allocator                            *d_allocator_p;
    ModelManager                                 d_clearing;   // index 0
    ModelManager                                 d_keeping;    // index 1
    Dedicated                                    d_clearingDedicated;
    Dedicated                                    d_keepingDedicated;
    moqmsg::PropertyMap                          d_metadata;
    std::unordered_map<Table *, Callback>        d_metadataCallbacks;
    std::unordered_map<Table *, Callback>        d_dataCallbacks;
    FieldIds                                     d_fieldIds;
    GroupIds                                     d_groupIds;
    std::set<std::uint32_t>                      d_pendingRecaps;
    TableSubscriptionManagerImp_CallbackQueue   *d_callbacks_p = nullptr;
};

// One subscribed indexed table and its subscriber.
struct TableSubscriptionManagerImp_FreeTableInfo {
    TableSubscriptionManagerImp_FreeTableInfo(tukb::IndexedTable                 *table,
                                              moqip::Publisher2                  *requestSink,
                                              mefp::EventDispatcher              *dispatcher,
                                              IndexedTableSubscriber::RequestPool *pool,
                                              kyrma::Allocator                   *allocator)
    : subscriber(table, requestSink, dispatcher, pool, allocator)
    , allocator(allocator)
    {
    }

    IndexedTableSubscriber subscriber;
    kyrma::Allocator      *allocator;
};

class TableSubscriptionManagerImp : public TableSubscriptionManager, public moqip::Subscriber2 {
  public:
    typedef TableSubscriptionManagerImp_SubscriptionData  SubscriptionData;
    typedef TableSubscriptionManagerImp_ModelInstanceData ModelInstanceData;
    typedef TableSubscriptionManagerImp_ModelData         ModelData;
    typedef TableSubscriptionManagerImp_FreeTableInfo     FreeTableInfo;
    typedef TableSubscriptionManagerImp_CallbackQueue     CallbackQueue;
    typedef moqi::SubscriptionManager<tukx::SlotTableTransformer *,
                                      SubscriptionData,
                                      ModelInstanceData,
                                      ModelData>
        Subscriptions;
    typedef IndexedTableSubscriber::RequestPool RequestPool;

    // `engine` (not owned, may be null: requests are then dropped) takes
    // the requests; `dispatcher` (may be null) runs the handlers.
    TableSubscriptionManagerImp(moqip::Engine         *engine,
                                mefp::EventDispatcher *dispatcher,
                                kyrma::Allocator      *basicAllocator = nullptr);

    // Sends nothing; deliveries still queued are dropped.
    ~TableSubscriptionManagerImp() override;

    // ---- TableSubscriptionManager
    int subscribe(tukx::SlotTableTransformer   *table,
                  const moqit::ModelDescriptor &descriptor,
                  const Names                  &fieldNames,
                  const Names                  &columnNames,
                  bool                          recapModel,
                  bool                          clearOnDisconnect,
                  const PropertiesCallback     &metadataCallback,
                  const PropertiesCallback     &subscriptionDataCallback) override;
    int subscribe(tukb::IndexedTable           *table,
                  const moqit::ModelDescriptor &descriptor,
                  const Names                  &fieldNames,
                  const Names                  &columnNames,
                  bool                          recapModel,
                  bool                          clearOnDisconnect,
                  const PropertiesCallback     &metadataCallback,
                  const PropertiesCallback     &subscriptionDataCallback) override;
    int resubscribe(tukx::SlotTableTransformer   *table,
                    const moqit::ModelDescriptor &descriptor,
                    const Names                  &fieldNames,
                    const Names                  &columnNames,
                    bool                          recapModel,
                    bool                          clearOnDisconnect) override;
    int resubscribe(tukb::IndexedTable           *table,
                    const moqit::ModelDescriptor &descriptor,
                    const Names                  &fieldNames,
                    const Names                  &columnNames,
                    bool                          recapModel,
                    bool                          clearOnDisconnect) override;
    int unsubscribe(tukx::SlotTableTransformer *table) override;
    int unsubscribe(tukb::IndexedTable *table) override;

    // ---- moqip::Subscriber2
    void onSubscriberEvent(kyrma::ManagedPtr<const moqit::SubscriberEvent> event) override;
    void onSubscribeResponse(kyrma::ManagedPtr<const moqit::SubscriberResponse> response) override;
    void onResubscribeResponse(kyrma::ManagedPtr<const moqit::SubscriberResponse> response) override;
    void onUpdate(kyrma::ManagedPtr<const moqit::SubscriberData> data) override;
    void onRecap(kyrma::ManagedPtr<const moqit::SubscriberData> data) override;
    const char *name() const override { return "TableManager"; }

    // ---- Accessors (script thread)
    const Subscriptions &subscriptions() const { return d_subscriptions; }
    std::size_t          numPendingRequests() const;
    const IndexedTableSubscriber *indexedSubscriber(tukb::IndexedTable *table) const;

  private:
    typedef Subscriptions::InstancePtr InstancePtr;

    template <class RECORD>
    void deliver(void (TableSubscriptionManagerImp::*handler)(const RECORD &),
                 kyrma::ManagedPtr<const RECORD> record);

    void processEvent(const moqit::SubscriberEvent &event);
    void processSubscribeResponse(const moqit::SubscriberResponse &response);
    void processResubscribeResponse(const moqit::SubscriberResponse &response);
    void processResponse(const moqit::SubscriberResponse &response, bool resubscribe);
    void processUpdate(const moqit::SubscriberData &data);
    void processRecap(const moqit::SubscriberData &data);

    int  sendSubscribeRequest(const InstancePtr &instance, bool recap, bool subscribe);
    void sendUnsubscribeRequest(std::uint64_t subscriptionId);
    void sendRecapRequest(const InstancePtr &instance, const Names &names);
    kyrma::ManagedPtr<moqit::PublisherRequest> newRequest(moqit::PublisherRequest::Type type,
                                                          std::uint64_t subscriptionId);
    int submit(kyrma::ManagedPtr<moqit::PublisherRequest> request);

    kyrma::Allocator                                       *d_allocator_p;
    mefp::EventDispatcher                                  *d_dispatcher_p;
    moqip::Engine                                          *d_engine_p;
    RequestPool                                             d_requestPool;
    CallbackQueue                                           d_callbackQueue;
    Subscriptions                                           d_subscriptions;
    std::unordered_map<tukb::IndexedTable *, std::shared_ptr<FreeTableInfo>> d_indexedTables;
    std::atomic<std::uint32_t>                              d_nextRequestId{1};
    std::unordered_map<std::uint32_t, std::uint64_t>        d_pendingRequests;
    mutable kyrmt::Mutex                                    d_pendingLock;
    kyrmt::ReaderWriterLock                                 d_lock;
    std::shared_ptr<moxu::AtomicValidator>                  d_validator;
};

}  // namespace a_moqme

#endif
