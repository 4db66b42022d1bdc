#ifndef INCLUDED_MOQR_ENGINEMODELROUTER
#define INCLUDED_MOQR_ENGINEMODELROUTER

// One model partition of the engine: the user data of one model queue,
// holding the shared models whose model id falls in it.  A new model gets
// the engine's data-limit handle, counters and rate statistic (those the
// configuration provides); its context names the data-rate observer.  Routers obtain and
// release models through `getModel` / `releaseModel` (on subscription
// workers); the partition's model worker finds the model of an update or
// recap with `lockModel`.  Every operation takes the partition's lock; the
// model's own lock is taken while holding it (partition lock, then model
// lock), except when `lockModel` finds the model its thread found last:
// it then takes the model's lock alone and keeps it only if no model has
// left the partition since (a model leaves under its own lock, and the
// partition owns every model it made until it goes, so the model found
// last is always there to lock).
//
// Thread safety: all operations from any thread.
//
//   moqr::Model *m = partition.getModel({publisher, 7}, descriptor, 0);
//   if (moqr::Model *found = partition.lockModel({publisher, 7})) {
//       found->routeUpdate(data);  found->mutex().unlock(); }
//   partition.releaseModel(m);

#include <moqr_model.h>
#include <moqr_modelpool.h>
#include <moqr_routerlogger.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace kyrma { class Allocator; }

namespace moqr {

struct EngineConfig;

class Engine_ModelRouter {
  public:
    // A partition with no models; new models are made by the
    // configuration's `modelFactory` and numbered from `instanceCounter`.
    Engine_ModelRouter(const EngineConfig       *config,
                       const RouterLoggerConfig &loggerConfig,
                       kuwb::BlobBufferFactory  *blobBufferFactory,
                       moqip::Publisher2        *engine,
                       std::atomic<int>         *instanceCounter,
                       kyrma::Allocator         *allocator = nullptr);

    Engine_ModelRouter(const Engine_ModelRouter &)            = delete;
    Engine_ModelRouter &operator=(const Engine_ModelRouter &) = delete;

    // Returns every model still held to the pool.
    ~Engine_ModelRouter();

    // See `moqr::ModelPool`.
    Model *getModel(const ModelKey               &key,
                    const moqit::ModelDescriptor &descriptor,
                    std::int64_t                  initialValue);
    void releaseModel(Model *model);

    // The model of `key` with its own lock taken (the caller unlocks), or
    // null when the partition holds none.
    Model *lockModel(const ModelKey &key);

    // As `lockModel`, for the one thread draining the partition's queue,
    // which keeps the lock until `releaseHeldModel`: a run of updates of
    // one model locks it once.  The model held for another key is let go
    // first.  A held model can leave the partition only through its
    // holder (it leaves under its own lock), which the next call notices.
    Model *holdModel(const ModelKey &key)
    {
        // Only this thread could have made the held model leave (from
        // inside one of its updates, as the lock is recursive): a departure
        // since it was taken sends it through the full find again.
        if (d_held && d_heldKey == key
            && d_departures.load(std::memory_order_acquire) == d_heldDepartures) {
            return d_held;
        }
        return holdAnotherModel(key);
    }

    // Unlocks the model `holdModel` returned last, if it still holds it.
    void releaseHeldModel();

    // Models held now, and models made so far (held or pooled).
    int numModels();
    int numCreated() const { return static_cast<int>(d_all.size()); }

    // The context every model of the partition shares.
    const ModelConfig &modelContext() const { return d_modelConfig; }

  private:
    struct Entry {
        Model *model    = nullptr;
        int    refCount = 0;
    };

    // `holdModel` when the held model is not the one of `key`.
    Model *holdAnotherModel(const ModelKey &key);

    Model *takeFromPool();
    void   giveToPool(Model *model);

    // The model this thread last found in this partition for `key`, its
    // lock taken, or null when it may have left since.
    Model *lockRecentModel(const ModelKey &key);

    // Gives a new `model` the counters and rate statistic of the engine's
    // statistics providers, those configured.
    void installStatistics(Model *model, const moqit::ModelDescriptor &descriptor);

    const EngineConfig                                *d_config_p;
    RouterLogger                                       d_routerLogger;
    // The records every model of the partition shares: before the models,
    // which give theirs back when they go.
    moqit::RecordPool<moqit::SubscriberData>           d_dataPool;
    Model_SubscriberInfoPool                           d_subscriberInfoPool;
    ModelRecapInfoPool                                 d_recapInfoPool;
    ModelConfig                                        d_modelConfig;
    std::atomic<int>                                  *d_instanceCounter_p;
    kyrma::Allocator                                  *d_allocator_p;
    std::vector<std::unique_ptr<Model>>                d_all;    // owns them
    std::vector<Model *>                               d_free;
    std::unordered_map<ModelKey, Entry, ModelKeyHash>  d_map;
    std::mutex                                         d_lock;
    // Models that have left the partition, counted under both their own
    // lock and the partition's: what a thread's recent find is checked by.
    std::atomic<std::uint64_t>                         d_departures{0};
    // This partition's number, never reused: a thread's recent find
    // names the partition by it, not by its address.
    const std::uint64_t                                d_serial;
    // The model whose lock the draining thread holds between updates, and
    // its key; only that thread touches them.
    Model                                             *d_held = nullptr;
    ModelKey                                           d_heldKey;
    std::uint64_t                                      d_heldDepartures = 0;
};

}  // namespace moqr

#endif
