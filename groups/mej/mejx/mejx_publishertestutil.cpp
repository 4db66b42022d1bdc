/*
 * Implements fakes that let publisher tests run without a real script engine, broker or clock. The
 * engine owns the test objects it makes and hands out managed pointers that release nothing; a
 * hosted native lives until its object is collected or the engine is destroyed. The broker and
 * observer factory record what they are asked in public members that a test reads. The dispatcher
 * and timers only store callbacks, which run outside the lock on the thread that calls runOne,
 * runAll or fireAll.
 */
#include <mejx_publishertestutil.h>

#include <moqit_modeldescriptor.h>
#include <moxu_symbol.h>

#include <tukp_table.h>

#include <zukp_context.h>
#include <zukp_nativeaggregate.h>
#include <zukp_nativearray.h>
#include <zukt_blueprint.h>

#include <chrono>
#include <utility>

namespace mejx {

namespace {

// The engine owns its objects; handed-out pointers release nothing.
void releaseNothing(void *, void *) {}

// The deleter does nothing, so a caller may drop the pointer at any time while the object stays in
// d_objects until the engine is destroyed.
kyrma::ManagedPtr<zukp::ScriptObject> borrowed(zukp::ScriptObject *object)
{
    return kyrma::ManagedPtr<zukp::ScriptObject>(object, nullptr, &releaseNothing);
}

}  // namespace

PublisherTestEngine::~PublisherTestEngine()
{
    // All natives are released before the vector destroys any script object, so a native that
    // touches script objects in its destructor still finds them.
    for (auto &object : d_objects) {
        object->hosted.reset();
    }
}

PublisherTestEngine::Object *PublisherTestEngine::keep(std::unique_ptr<Object> object)
{
    d_objects.push_back(std::move(object));
    // The vector may reallocate as it grows, but its elements are unique_ptrs, so the returned
    // address stays valid for the engine's lifetime.
    return d_objects.back().get();
}

PublisherTestEngine::Object *PublisherTestEngine::makeObject()
{
    return keep(std::make_unique<Object>(zukp::ScriptObject::e_OBJECT));
}

PublisherTestEngine::Object *PublisherTestEngine::makeArray()
{
    return keep(std::make_unique<Object>(zukp::ScriptObject::e_ARRAY));
}

PublisherTestEngine::Object *PublisherTestEngine::function(zukt::NativeFunction body)
{
    Object *made = keep(std::make_unique<Object>(zukp::ScriptObject::e_FUNCTION));
    made->setFunction(std::move(body));
    return made;
}

void PublisherTestEngine::collect(zukp::ScriptObject *object)
{
    for (auto &candidate : d_objects) {
        // The flag is set before the native is told, so a second call for the same object does
        // nothing. A pointer the engine does not own matches no entry and is ignored.
        if (candidate.get() == object && !candidate->collected) {
            candidate->collected = true;
            if (candidate->hosted) {
                // The native is told while it is still alive and released afterwards. The script
                // object itself stays in d_objects, so its raw link to the native is cleared too.
                candidate->hosted->scriptObjectCollected();
                candidate->hosted.reset();
                candidate->setHostedObject(nullptr);
            }
        }
    }
}

kyrma::ManagedPtr<zukp::Context> PublisherTestEngine::createContext()
{
    return nullptr;
}

kyrma::ManagedPtr<zukp::ScriptObject> PublisherTestEngine::makeStrongReference(
                                                                 zukp::ScriptObject *object)
{
    // Only creations are counted: dropping the returned pointer does not lower the number.
    ++d_strong;
    return borrowed(object);
}

kyrma::ManagedPtr<zukp::ScriptObject> PublisherTestEngine::makeWeakReference(
                                                  zukp::ScriptObject *object, std::function<void()>)
{
    // The function argument is dropped uncalled, and the pointer stays non-null after collect(),
    // so a test cannot notice a collection through a weak reference.
    return borrowed(object);
}

kyrma::ManagedPtr<zukp::ScriptObject> PublisherTestEngine::wrapNativeArray(
                                                       kyrma::ManagedPtr<zukp::NativeArray>)
{
    return nullptr;
}

kyrma::ManagedPtr<zukp::ScriptObject> PublisherTestEngine::wrapNativeAggregate(
                                                   kyrma::ManagedPtr<zukp::NativeAggregate>)
{
    return nullptr;
}

kyrma::ManagedPtr<zukp::ScriptObject> PublisherTestEngine::anonymousFunction(
                                                       const zukt::NativeFunction &function)
{
    return borrowed(this->function(function));
}

kyrma::ManagedPtr<zukp::ScriptObject> PublisherTestEngine::createObject(
                                   kyrma::ManagedPtr<zukp::GarbageCollectable> object,
                                   std::string_view                            blueprintName)
{
    // A refused native goes away with the by-value argument, without having been given a script
    // object, and created() does not list it.
    if (d_refuse) {
        return nullptr;
    }
    Object *made = makeObject();
    const auto found = d_classes.find(blueprintName);
    // An unregistered blueprint name is not an error here; it leaves className empty.
    made->className  = found == d_classes.end() ? std::string() : found->second;
    // Both raw links are made before ownership moves into `hosted`, because the move leaves
    // `object` empty.
    made->setHostedObject(object.get());
    object->setScriptObject(made);
    made->hosted = std::move(object);
    d_created.push_back(made);
    return borrowed(made);
}

void PublisherTestEngine::registerBlueprint(std::string_view name, const zukt::Blueprint &blueprint)
{
    d_classes[std::string(name)] = std::string(blueprint.name());
}

kyrma::ManagedPtr<zukp::ScriptObject> PublisherTestEngine::newObject()
{
    return borrowed(makeObject());
}

kyrma::ManagedPtr<zukp::ScriptObject> PublisherTestEngine::newArray()
{
    return borrowed(makeArray());
}

bool PublisherTestEngine::hasBlueprint(std::string_view name)
{
    return d_classes.find(name) != d_classes.end();
}

// PublisherTestBroker

void PublisherTestBroker::registerPublisher(const std::string                               &name,
                                            const std::shared_ptr<moqsdk::PublisherWrapper> &w,
                                            const moqsdk::PublisherSettings &settings)
{
    calls.push_back("register " + name);
    // One entry is kept per name: registering "a" with priority 3 and then without a priority
    // leaves 0 and the later wrapper, while `calls` holds "register a" twice.
    priorities[name] = settings.priority.value_or(0);
    wrappers[name]   = w;
}

void PublisherTestBroker::unregisterPublisher(const std::string &name,
                                              const std::shared_ptr<moqsdk::PublisherWrapper> &)
{
    calls.push_back("unregister " + name);
    // The wrapper argument is not compared, so the name goes whichever wrapper is passed. An
    // unknown name only adds to `calls`.
    priorities.erase(name);
    wrappers.erase(name);
}

void PublisherTestBroker::removeName(const std::string &name)
{
    calls.push_back("remove " + name);
    priorities.erase(name);
    wrappers.erase(name);
}

void PublisherTestBroker::forciblyStopModel(const moqit::ModelDescriptor &model, bool flag)
{
    stops.push_back(Stop{std::string(model.name.str()), flag});
}

// PublisherTestObserver

PublisherTestObserver::PublisherTestObserver(std::shared_ptr<tukp::Table> observed,
                                             PublisherFieldMap            map)
: table(std::move(observed))
, fieldMap(std::move(map))
{
    table->appendObserver(this);
}

PublisherTestObserver::~PublisherTestObserver()
{
    // Members are destroyed after this body, so the table is still alive here. Without this step
    // it would be left with a pointer to a dead observer.
    table->removeObserver(this);
    if (alive) {
        --*alive;
    }
}

kyrma::ManagedPtr<PublisherTableObserver> PublisherTestObserverFactory::createLive(
                                  const std::shared_ptr<tukp::Table>   &table,
                                  const std::shared_ptr<moqsdk::Model> &,
                                  std::string_view                      recordIdColumn,
                                  const PublisherFieldMap              &fieldMap,
                                  kuwb::BlobBufferFactory              *,
                                  kyrma::Allocator                     *allocator)
{
    kyrma::ManagedPtr<PublisherTestObserver> made =
        kyrma::ManagedPtrUtil::make<PublisherTestObserver>(allocator, table, fieldMap);
    made->recordIdColumn = std::string(recordIdColumn);
    // The observer's destructor lowers the count through this pointer, so the factory must outlive
    // the observers it made.
    made->alive          = &alive;
    ++alive;
    // The local variable hides the member, hence `this->`. The raw pointer is stored before
    // ownership passes to the caller, and the entry stays after the observer dies.
    this->made.push_back(made.get());
    return made;
}

kyrma::ManagedPtr<PublisherTableObserver> PublisherTestObserverFactory::createRecap(
                                  const std::shared_ptr<tukp::Table>   &table,
                                  const std::shared_ptr<moqsdk::Model> &,
                                  const PublisherRecapRange            &range,
                                  std::function<bool()>                 shouldContinue,
                                  std::string_view                      recordIdColumn,
                                  const PublisherFieldMap              &fieldMap,
                                  kuwb::BlobBufferFactory              *,
                                  kyrma::Allocator                     *allocator)
{
    // An empty predicate fails at creation, before an observer is made or counted, with the same
    // exception that calling it would raise.
    if (!shouldContinue) {
        throw std::bad_function_call();
    }
    kyrma::ManagedPtr<PublisherTestObserver> made =
        kyrma::ManagedPtrUtil::make<PublisherTestObserver>(allocator, table, fieldMap);
    made->recordIdColumn = std::string(recordIdColumn);
    made->recap          = true;
    made->range          = range;
    made->shouldContinue = std::move(shouldContinue);
    made->alive          = &alive;
    ++alive;
    this->made.push_back(made.get());
    return made;
}

// PublisherTestDispatcher

void PublisherTestDispatcher::dispatch(const Event &event)
{
    {
        std::lock_guard<std::mutex> guard(d_lock);
        d_queue.push_back(event);
    }
    d_ready.notify_all();
}

bool PublisherTestDispatcher::runOne(int waitMs)
{
    Event event;
    {
        std::unique_lock<std::mutex> guard(d_lock);
        // The condition is tested before any waiting, so a queued event is taken at once even with
        // waitMs 0, and a spurious wake-up does not end the wait. False means the time ran out
        // with the queue empty.
        if (!d_ready.wait_for(guard, std::chrono::milliseconds(waitMs),
                              [this] { return !d_queue.empty(); })) {
            return false;
        }
        event = std::move(d_queue.front());
        d_queue.pop_front();
    }
    // Run without the lock, so the event may itself call dispatch or numQueued.
    event();
    return true;
}

int PublisherTestDispatcher::runAll()
{
    int count = 0;
    // Events queued by a running event belong to the same pass: if A is the only entry and it
    // dispatches B, the result is 2. An event that keeps queueing another keeps this loop going.
    while (runOne()) {
        ++count;
    }
    return count;
}

int PublisherTestDispatcher::numQueued() const
{
    std::lock_guard<std::mutex> guard(d_lock);
    return int(d_queue.size());
}

// PublisherTestTimers

void PublisherTestTimers::cancel(int id)
{
    std::lock_guard<std::mutex> guard(d_lock);
    d_timers.erase(id);
}

int PublisherTestTimers::setInterval(const Callback &callback, int milliseconds)
{
    std::lock_guard<std::mutex> guard(d_lock);
    d_timers[d_next] = Timer{callback, milliseconds};
    // Ids count upwards and are not reused, so a late cancel of an old id cannot hit a newer
    // timer.
    return d_next++;
}

int PublisherTestTimers::setTimeout(const Callback &callback, int milliseconds)
{
    // Stored just like an interval: firing does not remove it, so it stays active until it is
    // cancelled.
    return setInterval(callback, milliseconds);
}

void PublisherTestTimers::fireAll()
{
    std::vector<Callback> due;
    {
        std::lock_guard<std::mutex> guard(d_lock);
        // The callbacks are copied first so that they may set or cancel timers without deadlock.
        // The copy is fixed: a timer set by a callback waits for the next fireAll, and one
        // cancelled by an earlier callback still runs this time.
        for (const auto &timer : d_timers) {
            due.push_back(timer.second.callback);
        }
    }
    for (const Callback &callback : due) {
        callback();
    }
}

int PublisherTestTimers::numActive() const
{
    std::lock_guard<std::mutex> guard(d_lock);
    return int(d_timers.size());
}

int PublisherTestTimers::period(int id) const
{
    std::lock_guard<std::mutex> guard(d_lock);
    const auto found = d_timers.find(id);
    // An id that was never given out or has been cancelled yields -1.
    return found == d_timers.end() ? -1 : found->second.milliseconds;
}

}  // namespace mejx
