/*
 * Lets a test play the script engine, the broker, the event loop and the clock by hand, and then
 * read back what the publisher did. Script objects belong to the engine, and a hosted native to
 * its script object. Observers belong to whoever asked for them, while the factory keeps raw
 * pointers and a live count. The engine must therefore outlive the pointers taken from it, and the
 * factory its observers.
 */
#ifndef INCLUDED_MEJX_PUBLISHERTESTUTIL
#define INCLUDED_MEJX_PUBLISHERTESTUTIL

// Stand-ins for the script publisher's surroundings, for its tests and its
// fuzz harness: a script engine of plain test objects, a data-layer table
// over a native table, a recording broker and observer factory, a queueing
// event dispatcher and a timer service ticked by hand.
//
// Usage:
//   mejx::PublisherTestEngine engine;
//   zukp::TestScriptObject *callbacks = engine.makeObject();
//   callbacks->putField("startModel", engine.function([](...) {...}));

#include <mejx_publisherseams.h>

#include <mejgc_table.h>

#include <mefp_eventdispatcher.h>
#include <mefp_timerservice.h>

#include <tukp_tableobserver.h>

#include <zukp_enginenew.h>
#include <zukp_garbagecollectable.h>
#include <zukp_testscriptobject.h>
#include <zukt_nativefunction.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace moqsdk { class Model; }

namespace mejx {

// Raw Object pointers stay usable until the engine is destroyed, even after collect(). Nothing
// here is locked, so an engine must not be used from two threads at once.
class PublisherTestEngine : public zukp::EngineNew {
  public:
    // A test object that may host a native object, owned by the engine.
    class Object : public zukp::TestScriptObject {
      public:
        explicit Object(int kind) : zukp::TestScriptObject(kind) {}
        // Owns the native, next to the raw pointer given to setHostedObject. It is empty for
        // objects not made by createObject, and again after collection.
        kyrma::ManagedPtr<zukp::GarbageCollectable> hosted;
        // The blueprint's own name, looked up from the name passed to createObject; empty when
        // that name was not registered.
        std::string                                 className;
        bool                                        collected = false;
    };

    PublisherTestEngine() = default;
    ~PublisherTestEngine() override;

    Object *makeObject();
    Object *makeArray();
    Object *function(zukt::NativeFunction body);

    // Collects `object` as the garbage collector would.
    void collect(zukp::ScriptObject *object);

    // Objects made by `createObject`, in order.
    const std::vector<Object *> &created() const { return d_created; }
    int  numStrongReferences() const { return d_strong; }
    // Affects createObject alone; makeObject, newObject and function objects still work. It can be
    // switched back on the same engine, so a test can fail a single creation.
    void setRefuseObjects(bool refuse) { d_refuse = refuse; }

    using zukp::EngineNew::anonymousFunction;
    using zukp::EngineNew::namedFunction;
    kyrma::ManagedPtr<zukp::Context> createContext() override;
    kyrma::ManagedPtr<zukp::ScriptObject> makeStrongReference(zukp::ScriptObject *o) override;
    kyrma::ManagedPtr<zukp::ScriptObject> makeWeakReference(zukp::ScriptObject   *o,
                                                            std::function<void()> f) override;
    // This engine does not support native arrays, aggregates or contexts: the calls that make them
    // return null.
    kyrma::ManagedPtr<zukp::ScriptObject> wrapNativeArray(
                                      kyrma::ManagedPtr<zukp::NativeArray> array) override;
    kyrma::ManagedPtr<zukp::ScriptObject> wrapNativeAggregate(
                              kyrma::ManagedPtr<zukp::NativeAggregate> aggregate) override;
    kyrma::ManagedPtr<zukp::ScriptObject> anonymousFunction(
                                              const zukt::NativeFunction &function) override;
    kyrma::ManagedPtr<zukp::ScriptObject> createObject(
                       kyrma::ManagedPtr<zukp::GarbageCollectable> object,
                       std::string_view                            blueprintName) override;
    void registerBlueprint(std::string_view name, const zukt::Blueprint &blueprint) override;
    kyrma::ManagedPtr<zukp::ScriptObject> newObject() override;
    kyrma::ManagedPtr<zukp::ScriptObject> newArray() override;
    void beginGuard() override {}
    void endGuard() override {}
    bool hasBlueprint(std::string_view name) override;

  private:
    Object *keep(std::unique_ptr<Object> object);

    // Only grows: collected objects stay, so that tests can still inspect them.
    std::vector<std::unique_ptr<Object>> d_objects;
    std::vector<Object *>                d_created;
    // Registered name to the blueprint's own name. The transparent comparison lets find() take a
    // string_view without building a string.
    std::map<std::string, std::string, std::less<>> d_classes;
    int                                  d_strong = 0;
    bool                                 d_refuse = false;
};

// A data-layer table over a native one.
class PublisherTestTable : public zukp::GarbageCollectable, public mejgc::Table {
  public:
    // A null table is accepted and handed back by table(), which is the case a view such as
    // RowCompositeView reports as a disposed base.
    explicit PublisherTestTable(std::shared_ptr<tukp::Table> table) : d_table(std::move(table)) {}

    // The table keeps no script objects, so it has no references to report and nothing to let go
    // when its own object is collected.
    void getReferences(std::pmr::vector<zukp::ScriptObject *> *) override {}
    void setScriptObject(zukp::ScriptObject *) override {}
    void scriptObjectCollected() override {}

    void              detach() override {}
    // All instances share this id, so recorded ids do not tell two test tables apart.
    int               nodeId() const override { return 1; }
    std::string_view  kindName() const override { return "Table"; }
    std::string_view  name() const override { return "test"; }
    kyrma::Allocator *allocator() const override { return nullptr; }

    std::string_view             typeName() const override { return "Table"; }
    std::shared_ptr<tukp::Table> table() const override { return d_table; }
    // No transaction is ever reported, so code that refuses to work during one is not stopped by
    // this table.
    bool isTransactionActive() const override { return false; }
    bool isAncestorTransactionActive() const override { return false; }

  private:
    std::shared_ptr<tukp::Table> d_table;
};

// Records in plain containers without a lock, so calls and a test's reads must not overlap on
// different threads.
class PublisherTestBroker : public PublisherBroker {
  public:
    // Holds a copy of the name, so the entry does not depend on the descriptor's lifetime.
    struct Stop {
        std::string modelName;
        bool        flag;
    };
    void registerPublisher(const std::string                               &modelName,
                           const std::shared_ptr<moqsdk::PublisherWrapper> &wrapper,
                           const moqsdk::PublisherSettings                 &settings) override;
    void unregisterPublisher(const std::string                               &modelName,
                             const std::shared_ptr<moqsdk::PublisherWrapper> &wrapper) override;
    void removeName(const std::string &modelName) override;
    void forciblyStopModel(const moqit::ModelDescriptor &model, bool flag) override;

    // Has the same keys as `wrappers`: registering fills both maps, and unregistering or removing
    // a name erases it from both.
    std::map<std::string, int>                                     priorities;
    // Shares ownership, so a registered wrapper lives at least until its name is erased or
    // replaced.
    std::map<std::string, std::shared_ptr<moqsdk::PublisherWrapper>> wrappers;
    // Operation and name in call order, such as "register a", "remove a". Forced stops go to
    // `stops` instead, so their order relative to these entries is not kept.
    std::vector<std::string>                                       calls;
    std::vector<Stop>                                              stops;
};

// A recorded observer; counts the events of the table it was made on.
class PublisherTestObserver : public PublisherTableObserver, public tukp::TableObserver {
  public:
    // The table must not be null, as the constructor attaches the observer to it at once.
    PublisherTestObserver(std::shared_ptr<tukp::Table> table, PublisherFieldMap fieldMap);
    ~PublisherTestObserver() override;

    void setFieldMap(const PublisherFieldMap &fieldMap) override { this->fieldMap = fieldMap; }
    bool isFinished() const override { return finished; }

    // Pending events are not tracked; only processEvent leaves a trace, in numEvents.
    void setEventPending(const tukp::Table *) override {}
    void processEvent(const tukp::Table *, const tukt::TableEvent &) override { ++numEvents; }
    bool isEventPending() const override { return false; }

    // Keeps the table alive for as long as it is observed, so the destructor can detach from it.
    std::shared_ptr<tukp::Table> table;
    PublisherFieldMap            fieldMap;
    std::string                  recordIdColumn;
    // Filled in for recap observers; a live one keeps the defaults, from 0 to the largest 64-bit
    // value.
    PublisherRecapRange          range;
    // Kept but not called by the observer, so a test calls it to learn the publisher's answer.
    // Empty for a live observer.
    std::function<bool()>        shouldContinue;
    bool                         recap     = false;
    // Set by the test, to make isFinished() report that a recap has ended.
    bool                         finished  = false;
    int                          numEvents = 0;
    // The factory's counter, lowered on destruction; null for an observer made directly, which is
    // then not counted.
    std::atomic<int>            *alive     = nullptr;
};

class PublisherTestObserverFactory : public PublisherObserverFactory {
  public:
    kyrma::ManagedPtr<PublisherTableObserver> createLive(
                                  const std::shared_ptr<tukp::Table>   &table,
                                  const std::shared_ptr<moqsdk::Model> &model,
                                  std::string_view                      recordIdColumn,
                                  const PublisherFieldMap              &fieldMap,
                                  kuwb::BlobBufferFactory              *blobBufferFactory,
                                  kyrma::Allocator                     *allocator) override;
    kyrma::ManagedPtr<PublisherTableObserver> createRecap(
                                  const std::shared_ptr<tukp::Table>   &table,
                                  const std::shared_ptr<moqsdk::Model> &model,
                                  const PublisherRecapRange            &range,
                                  std::function<bool()>                 shouldContinue,
                                  std::string_view                      recordIdColumn,
                                  const PublisherFieldMap              &fieldMap,
                                  kuwb::BlobBufferFactory              *blobBufferFactory,
                                  kyrma::Allocator                     *allocator) override;

    std::vector<PublisherTestObserver *> made;   // valid while `alive` counts them
    // Atomic, so observers may be destroyed on another thread; `made` has no such protection.
    std::atomic<int>                     alive{0};
};

// Queues events; the script thread runs them.
class PublisherTestDispatcher : public mefp::EventDispatcher {
  public:
    // May be called from any thread: the event is only copied into the queue.
    void dispatch(const Event &event) override;
    int  runAll();                 // runs until the queue is empty
    bool runOne(int waitMs = 0);   // waits up to `waitMs` for an event
    int  numQueued() const;

  private:
    mutable std::mutex       d_lock;
    std::condition_variable  d_ready;
    std::deque<Event>        d_queue;
};

// Timers fire only when the test says so.
class PublisherTestTimers : public mefp::TimerService {
  public:
    void cancel(int id) override;
    int  setInterval(const Callback &callback, int milliseconds) override;
    int  setTimeout(const Callback &callback, int milliseconds) override;

    void fireAll();
    int  numActive() const;
    int  period(int id) const;

  private:
    // The milliseconds are kept for period() alone; no clock acts on them.
    struct Timer {
        Callback callback;
        int      milliseconds;
    };
    mutable std::mutex   d_lock;
    // Ordered by id, so fireAll runs callbacks in the order in which they were set.
    std::map<int, Timer> d_timers;
    // Starts at 1, so 0 is not handed out as an id.
    int                  d_next = 1;
};

}  // namespace mejx

#endif
