#ifndef INCLUDED_MOQTCP_SESSIONSERVICES
#define INCLUDED_MOQTCP_SESSIONSERVICES

// The optional services a data-model session and its endpoint call through
// their configuration, each a protocol its owner implements:
// - `ModelNameChecker`: whether a model name is registered in the
//   name-registration service (2: it is not);
// - `SessionPolicy`: whether to report an unregistered name with a ticket
//   note, and whether to answer a registration with data-rate limits;
// - `DataRateLimitProvider`: the data-rate limits of a model name;
// - `SessionMonitor`: told of the peer's model names, priority groups and
//   subscriptions;
// - `SessionHandleFactory`: the two objects an endpoint carries for the
//   router (kind 0 as publisher, kind 1 as subscriber);
// - `LookupQueue`: the queue on which name look-ups run in the background
//   (`QvamLookupQueue` puts it on the QVAM queue manager);
// - `ResolvedModelManagerFactory`: makes the resolved-model manager that
//   stands between a peer's subscribers and the engine.
//
// Thread safety: implementations take calls from the session's receiving
// thread, the engine's threads and the look-up queue's thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

namespace kyrma { class Allocator; }
namespace moqip { class Publisher2; class Subscriber2; }
namespace moqit { class ModelDescriptor; }
namespace moqu { class QvamQueueManager; }

namespace moqtcp {

class ModelNameChecker {
  public:
    virtual ~ModelNameChecker();

    // 2 when `modelName` is not registered; any other value ends the
    // look-up silently.
    virtual int check(std::string_view modelName) = 0;
};

class SessionPolicy {
  public:
    virtual ~SessionPolicy();

    // Whether an unregistered model name is also reported with a ticket
    // note on standard error.
    virtual bool shouldCreateTicket() = 0;

    // Whether a registration is answered with the peer's data-rate limits.
    virtual bool sendDataRateLimits() = 0;
};

class DataRateLimitProvider {
  public:
    virtual ~DataRateLimitProvider();

    // Sets the limits of `modelName` (all three start at 0).
    virtual void dataRateLimits(std::int32_t     *maximumMessageRate,
                                std::int32_t     *peakDataRate,
                                std::int32_t     *sustainedDataRate,
                                std::string_view  modelName) = 0;
};

class SessionMonitor {
  public:
    virtual ~SessionMonitor();

    virtual void modelNameRegistered(int              sessionId,
                                     std::string_view modelName,
                                     int              priorityGroup,
                                     int              pid,
                                     int              machineNumber,
                                     std::string_view task) = 0;
    virtual void modelNamePriorityGroupSet(int              sessionId,
                                           std::string_view modelName,
                                           int              priorityGroup) = 0;
    // An empty name when the session stops.
    virtual void modelNameUnregistered(int sessionId, std::string_view modelName) = 0;

    // A subscription of the peer; returns the handle of the later calls.
    virtual std::uint32_t subscriptionAdded(int                           machineNumber,
                                            std::string_view              task,
                                            int                           pid,
                                            const moqit::ModelDescriptor &model,
                                            int                           unused,
                                            moqip::Subscriber2           *subscriber,
                                            std::uint64_t                 subscriptionId) = 0;
    virtual void subscriptionModelIdAssigned(std::uint32_t                 handle,
                                             const moqit::ModelDescriptor &model,
                                             std::uint32_t                 modelId) = 0;
    virtual void subscriptionRemoved(std::uint32_t handle) = 0;

    // The byte counter of the model `modelId`; may be empty.
    virtual std::shared_ptr<std::atomic<std::uint64_t>> modelByteCounter(std::uint32_t modelId) = 0;
};

class SessionHandleFactory {
  public:
    virtual ~SessionHandleFactory();

    // The handle of `kind` (0 publisher, 1 subscriber) for `sessionId`.
    virtual std::shared_ptr<void> createHandle(int kind, int sessionId) = 0;
};

class LookupQueue {
  public:
    virtual ~LookupQueue();

    // Queues `job` for the queue's own thread: 0, or non-zero when it was
    // dropped (the queue logs that itself).
    virtual int enqueue(const std::function<void()> &job) = 0;
};

// The look-up queue over a QVAM queue manager (not owned), which runs the
// jobs on its pool and logs the throttled drops itself.
class QvamLookupQueue : public LookupQueue {
  public:
    explicit QvamLookupQueue(moqu::QvamQueueManager *manager) : d_manager_p(manager) {}

    int enqueue(const std::function<void()> &job) override;

  private:
    moqu::QvamQueueManager *d_manager_p;
};

// The resolved-model manager of an endpoint: its publisher view takes the
// peer's requests in place of the engine, its subscriber view is what the
// endpoint logs on with the engine.
struct ResolvedModelManagerHandle {
    std::shared_ptr<moqip::Publisher2> publisher;
    moqip::Subscriber2                *subscriber = nullptr;
};

// Makes a manager over (the engine's publisher view, the endpoint's
// publisher view, the endpoint's subscriber view, allocator).
typedef std::function<ResolvedModelManagerHandle(moqip::Publisher2 *enginePublisher,
                                                 moqip::Publisher2 *endpointPublisher,
                                                 moqip::Subscriber2 *endpointSubscriber,
                                                 kyrma::Allocator   *allocator)>
    ResolvedModelManagerFactory;

}  // namespace moqtcp

#endif
