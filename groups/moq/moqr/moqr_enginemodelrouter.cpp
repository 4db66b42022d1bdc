/*
 * Lends models to routers by key, counting references, and finds and locks the model of an update
 * for the thread that routes it. getModel takes a model from the free list or the factory and sets
 * it up; releaseModel takes it out of the map with the last reference and puts it back on the free
 * list. lockModel first tries the calling thread's recent find and falls back to the map.
 * d_departures ties the two sides together: it grows whenever releaseModel removes a model, and a
 * remembered pointer is used only while the count has not moved.
 */
#include <moqr_enginemodelrouter.h>

#include <moqr_engineconfig.h>

#include <moqr_modellimiter.h>

#include <moqip_publisher2.h>
#include <kyrma_defaultallocator.h>
#include <kyrs_statictls.h>

namespace moqr {
namespace {

// Relaxed order is enough, as the numbers only have to differ. The constructor adds one to the old
// value, so the first partition gets 1 and 0 stays free to mean "none".
std::atomic<std::uint64_t> s_partitionSerials{0};

// One thread's recent finds: a model worker usually drains a run of one
// model's updates, and a thread serving several partitions keeps one
// find for each of a few of them.
struct RecentFind {
    std::uint64_t partition  = 0;   // 0: none (serials start at 1)
    ModelKey      key;
    Model        *model      = nullptr;
    std::uint64_t departures = 0;
};

constexpr std::size_t k_RECENT_FINDS = 4;

// Partitions whose serials differ by a multiple of four share a slot: 1 and 5 both use slot 1, and
// the later find overwrites the earlier. A caller must therefore compare the serial before using
// the slot.
RecentFind &recentFindFor(std::uint64_t partition)
{
    static KYRS_STATIC_TLS RecentFind finds[k_RECENT_FINDS];
    return finds[partition % k_RECENT_FINDS];
}

}  // close unnamed namespace

Engine_ModelRouter::Engine_ModelRouter(const EngineConfig       *config,
                                       const RouterLoggerConfig &loggerConfig,
                                       kuwb::BlobBufferFactory  *blobBufferFactory,
                                       moqip::Publisher2        *engine,
                                       std::atomic<int>         *instanceCounter,
                                       kyrma::Allocator         *allocator)
: d_config_p(config)
, d_routerLogger(loggerConfig, allocator)
, d_dataPool(allocator)
, d_subscriberInfoPool(-1, allocator)
, d_recapInfoPool(-1, allocator)
, d_instanceCounter_p(instanceCounter)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(allocator))
, d_serial(s_partitionSerials.fetch_add(1, std::memory_order_relaxed) + 1)
{
    // The shared context points at this partition's own members; copying is deleted, so the
    // addresses hold for its lifetime. The configuration is read here and again for each new
    // model, so it must outlive the partition.
    d_modelConfig.subscriberDataPool = &d_dataPool;
    d_modelConfig.subscriberInfoPool = &d_subscriberInfoPool;
    d_modelConfig.recapInfoPool      = &d_recapInfoPool;
    d_modelConfig.engine            = engine;
    d_modelConfig.routerLogger      = &d_routerLogger;
    d_modelConfig.blobBufferFactory = blobBufferFactory;
    d_modelConfig.modelExtension    = config->modelExtension;
    d_modelConfig.dataRateObserver  = config->dataRateObserver;
}

Engine_ModelRouter::~Engine_ModelRouter()
{
    std::lock_guard<std::mutex> lock(d_lock);
    for (auto &entry : d_map) {
        if (entry.second.model) {
            giveToPool(entry.second.model);
        }
    }
    d_map.clear();
}

// Reuses the model returned last, and calls the factory only when none is free. d_all only grows,
// and its unique_ptrs keep each Model at a fixed address when the vector reallocates. The caller
// holds d_lock.
Model *Engine_ModelRouter::takeFromPool()
{
    if (!d_free.empty()) {
        Model *model = d_free.back();
        d_free.pop_back();
        return model;
    }
    d_all.push_back(d_config_p->modelFactory(d_modelConfig, d_allocator_p));
    return d_all.back().get();
}

// Both counters go in with one call, so a missing provider is passed as null beside the other's
// counter.
void Engine_ModelRouter::installStatistics(Model                        *model,
                                           const moqit::ModelDescriptor &descriptor)
{
    EngineModelCounterProvider *bytes    = d_config_p->byteCounterProvider;
    EngineModelCounterProvider *messages = d_config_p->messageCounterProvider;
    if (bytes || messages) {
        model->setCounters(bytes ? bytes->counterFor(descriptor) : nullptr,
                           messages ? messages->counterFor(descriptor) : nullptr);
    }
    if (EngineRateStatisticProvider *rates = d_config_p->rateStatisticProvider) {
        model->setRateStatistic(rates->statisticFor(descriptor));
    }
}

// The model is reset before it joins the free list, so takeFromPool hands it out without another
// reset. The caller holds d_lock.
void Engine_ModelRouter::giveToPool(Model *model)
{
    model->reset();
    d_free.push_back(model);
}

// Only the first call for a key uses the descriptor and initial value; later ones raise the count
// and return the same model. Two calls for one key need two calls of releaseModel before the model
// leaves.
Model *Engine_ModelRouter::getModel(const ModelKey               &key,
                                    const moqit::ModelDescriptor &descriptor,
                                    std::int64_t                  initialValue)
{
    std::lock_guard<std::mutex> lock(d_lock);
    Entry &entry = d_map[key];
    if (entry.model) {
        ++entry.refCount;
        return entry.model;
    }
    Model *model = takeFromPool();
    model->publisher = key.publisher;
    model->modelId   = key.modelId;
    // A model gets a new number each time it comes out of the pool, so an instance number stands
    // for one stay in the map and not for the object.
    model->instance  = ++*d_instanceCounter_p;
    model->initialValue.store(initialValue);
    if (d_config_p->modelLimiter && key.publisher && !key.publisher->isBroker()) {
        model->setLimiterHandle(d_config_p->modelLimiter->handleFor(descriptor));
    }
    installStatistics(model, descriptor);
    const std::int32_t sessionId = key.publisher ? key.publisher->sessionId() : -1;
    // The observer runs with d_lock held. That mutex is not recursive, so the observer must not
    // call back into an operation that takes it.
    if (d_config_p->modelObserver) {
        d_config_p->modelObserver->modelCreated(model->instance, sessionId,
                                                &model->observerObjects[0],
                                                &model->observerObjects[1]);
    }
    model->name       = descriptor.name;
    model->parameters = descriptor.tags;
    if (d_config_p->modelExtension) {
        model->extensionObject = d_config_p->modelExtension->objectFor(
            model->instance, sessionId,
            key.publisher ? key.publisher->publisherHandle() : moqip::Publisher2::emptyHandle());
    }
    // Filled in last, but still under d_lock, so lockModel cannot find a model that is only partly
    // set up.
    entry.model    = model;
    entry.refCount = 1;
    return model;
}

void Engine_ModelRouter::releaseModel(Model *model)
{
    std::lock_guard<std::mutex> lock(d_lock);
    auto found = d_map.find(ModelKey{model->publisher, model->modelId});
    // A model that the map does not hold under its own key is ignored, and no other entry's count
    // is touched.
    if (found == d_map.end() || found->second.model != model) {
        return;
    }
    if (--found->second.refCount > 0) {
        return;
    }
    const int instance = model->instance;
    {
        // No update may be inside the model while it goes.
        std::lock_guard<std::recursive_mutex> modelLock(model->mutex());
        // The erase and the count happen under both locks, so holding either one is enough to know
        // that a given model stays and its departure is not yet counted.
        d_map.erase(found);
        d_departures.fetch_add(1, std::memory_order_release);
    }
    if (d_config_p->modelObserver) {
        d_config_p->modelObserver->modelReleased(instance);
    }
    giveToPool(model);
}

Model *Engine_ModelRouter::lockRecentModel(const ModelKey &key)
{
    const RecentFind &recent = recentFindFor(d_serial);
    // The serial is checked before the model is touched: a slot filled by another partition may
    // point at a model that went with it.
    if (recent.partition != d_serial || !(recent.key == key)) {
        return nullptr;
    }
    recent.model->mutex().lock();
    // Under the model's lock nobody can make it leave, so an unchanged
    // count says it is still the partition's model of `key`.
    if (d_departures.load(std::memory_order_acquire) != recent.departures) {
        // Unlocked before the caller turns to the map, because that path takes the partition's
        // lock first. Keeping the model's lock would reverse the order and could deadlock with
        // releaseModel. The departure of any model leads here, and the full find then refreshes
        // the slot.
        recent.model->mutex().unlock();
        return nullptr;
    }
    return recent.model;
}

Model *Engine_ModelRouter::lockModel(const ModelKey &key)
{
    if (Model *model = lockRecentModel(key)) {
        return model;
    }
    std::lock_guard<std::mutex> lock(d_lock);
    auto found = d_map.find(key);
    if (found == d_map.end() || !found->second.model) {
        return nullptr;
    }
    Model *model = found->second.model;
    model->mutex().lock();
    RecentFind &recent = recentFindFor(d_serial);
    recent.partition   = d_serial;
    recent.key         = key;
    recent.model       = model;
    // No model leaves while the partition's lock is held.
    recent.departures  = d_departures.load(std::memory_order_relaxed);
    return model;
}

Model *Engine_ModelRouter::holdAnotherModel(const ModelKey &key)
{
    // The old model's lock must go before lockModel may wait for the partition's lock, for the
    // same reason of lock order.
    releaseHeldModel();
    d_held = lockModel(key);
    if (d_held) {
        d_heldKey        = key;
        // Reading the count after the find is sound: the model is locked, so other threads'
        // departures since then concern other models.
        d_heldDepartures = d_departures.load(std::memory_order_acquire);
    }
    return d_held;
}

// Does nothing when no model is held, so it can be called twice. It must run on the thread that
// took the lock.
void Engine_ModelRouter::releaseHeldModel()
{
    if (d_held) {
        d_held->mutex().unlock();
        d_held = nullptr;
    }
}

int Engine_ModelRouter::numModels()
{
    std::lock_guard<std::mutex> lock(d_lock);
    return static_cast<int>(d_map.size());
}

}  // namespace moqr
