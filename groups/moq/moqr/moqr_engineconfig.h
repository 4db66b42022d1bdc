#ifndef INCLUDED_MOQR_ENGINECONFIG
#define INCLUDED_MOQR_ENGINECONFIG

// The configuration of a `moqr::Engine`, copied into it at construction,
// and the optional hooks it names.  The router and model factories are the
// seams through which the router package plugs its `moqr::Router` and
// `moqr::Model` in; the engine itself never knows their concrete types.
//
// Thread safety: a value; the hooks are called from the engine's workers.
//
//   moqr::EngineConfig c;
//   c.blobBufferFactory = &buffers;  c.threadPool = &threads;
//   c.publisherRegistry = &manager;  c.publisherDispenser = &manager;
//   c.routerFactory = makeRouter;    c.modelFactory = makeModel;
//   c.byteCounterProvider = &bytes;  c.dataRateObserver = &rates;  // optional

#include <moqr_model.h>
#include <moqr_router.h>

#include <kyrs_timeinterval.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace kemmt {
class EventScheduler;
class ThreadPool;
}
namespace kuwb { class BlobBufferFactory; }
namespace moqip {
class PublisherDispenser;
class PublisherRegistry;
}
namespace moqit { class ModelDescriptor; }
namespace moxst { class StatContext; }
namespace moxu { class MachineStateManager; }

namespace moqr {

class ModelLimiter_Handle;

// Attaches a data-limit checker to every new model of a non-broker
// publisher.
// `moqr::ModelLimiter` is the one of this system.
class EngineModelLimiter {
  public:
    virtual ~EngineModelLimiter();
    virtual std::shared_ptr<ModelLimiter_Handle> handleFor(const moqit::ModelDescriptor &descriptor) = 0;
};

// Hands every new model a shared counter (its bytes or its messages),
// which the model adds to for every update and recap it routes; readers
// of the statistics keep their own reference.  An empty pointer leaves the
// model without that counter.
class EngineModelCounterProvider {
  public:
    virtual ~EngineModelCounterProvider();
    virtual Model::Counter counterFor(const moqit::ModelDescriptor &descriptor) = 0;
};

// Hands every new model the statistic that the data-rate observer is told
// of with each of the model's updates and recaps (empty: none).
class EngineRateStatisticProvider {
  public:
    virtual ~EngineRateStatisticProvider();
    virtual std::shared_ptr<void> statisticFor(const moqit::ModelDescriptor &descriptor) = 0;
};

// Told of every model created and released.
class EngineModelObserver {
  public:
    virtual ~EngineModelObserver();
    // A new model: fills the two objects the model keeps for `instance`.
    virtual void modelCreated(int                    instance,
                              std::int32_t           sessionId,
                              std::shared_ptr<void> *first,
                              std::shared_ptr<void> *second) = 0;
    virtual void modelReleased(int instance) = 0;
};

// Gives every new model an extension object.
class EngineModelExtension {
  public:
    virtual ~EngineModelExtension();
    virtual std::shared_ptr<void> objectFor(int                          instance,
                                            std::int32_t                 sessionId,
                                            const std::shared_ptr<void> &publisherHandle) = 0;
};

// Decides what a machine that went down means for a pattern.
class EngineInactiveMachinePolicy {
  public:
    enum { e_KEEP = 1, e_STOP_MODELS = 2 };
    virtual ~EngineInactiveMachinePolicy();
    // Sets `*action` (preset to `e_KEEP`) for `pattern`; 0 on success.
    virtual int actionFor(int *action, std::string_view pattern) = 0;
    // Sets `*result` (preset to false) for `pattern`; 0 on success.
    virtual int question(bool *result, std::string_view pattern) = 0;
};

struct EngineConfig {
    kuwb::BlobBufferFactory     *blobBufferFactory = nullptr;
    kemmt::ThreadPool           *threadPool        = nullptr;
    kemmt::EventScheduler       *scheduler         = nullptr;
    int                          numSubscriptionQueues          = 1;
    int                          numModelQueues                 = 1;
    int                          numExtraSubscriptionPartitions = 0;
    moqip::PublisherRegistry    *publisherRegistry  = nullptr;
    moqip::PublisherDispenser   *publisherDispenser = nullptr;
    std::string                  name;
    EngineModelObserver         *modelObserver  = nullptr;
    EngineModelExtension        *modelExtension = nullptr;
    moxst::StatContext          *statContext    = nullptr;
    EngineInactiveMachinePolicy *inactiveMachinePolicy = nullptr;
    int                          machineStateObserverPriority = -1;
    std::string                  queueMonitorPrefix;
    kyrs::TimeInterval           queueMonitorInterval;
    EngineModelLimiter          *modelLimiter = nullptr;
    // Each optional: the statistics every new model gets, and the observer
    // of its data rate (shared by every model through its context).
    EngineModelCounterProvider  *byteCounterProvider    = nullptr;
    EngineModelCounterProvider  *messageCounterProvider = nullptr;
    EngineRateStatisticProvider *rateStatisticProvider  = nullptr;
    ModelDataRateObserver       *dataRateObserver       = nullptr;
    kyrs::TimeInterval           oldRecapAge{10, 0};
    std::int64_t                 throttleIntervalMs         = 500;
    std::int64_t                 blacklistSeconds           = 3600;
    int                          maxCrashesBeforeThrottling = 2;
    int                          maxCrashesBeforeBlacklist  = 5;
    int                          crashWindowSeconds         = 10;
    bool                         longRunningQueueJobs = true;
    bool                         useThreadPool        = true;
    // An update goes to its model queue in the queue's slot itself, not in
    // a pooled event, when the engine keeps no statistics: the same
    // deliveries in the same order, without an event taken, filled, read
    // on another core and reset for each.  False: every update in an event.
    bool                         updatesInQueueSlots  = true;

    // Seams of this system.  The routers and models (required by `start`).
    RouterFactory                routerFactory;
    ModelFactory                 modelFactory;
    // Where registrations that name a machine find its state; null: no
    // machine-state observation.
    moxu::MachineStateManager   *machineStateManager = nullptr;
    // Nanoseconds of the high-resolution timer; empty: that timer.  Tests
    // step it to open throttle windows.
    std::function<std::int64_t()> clock;
};

}  // namespace moqr

#endif
