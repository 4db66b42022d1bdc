#ifndef INCLUDED_MOQTCP_SESSIONCONFIG
#define INCLUDED_MOQTCP_SESSIONCONFIG

// What a data-model session is made from: its services, its own and its
// peer's features, the blob buffers it writes with, the engine and the
// record pools of its endpoint, and the switches of its optional
// behaviours.  A field left at its default switches its behaviour off:
// heartbeats need `heartbeatInterval` and `inactivityTimeout` above 0 and
// a peer that announced KeepAliveHeartbeats; received messages are
// processed on the receiving thread unless `queuePool` is set; name
// look-ups need `lookupQueue`; data-rate limits need a policy and a
// provider; identity prefixes need `acceptIdentityPrefix`.
//
// `QueueEvent` is the unit of work of the receive pool (`ReceivePool`):
// a received message (kind 0) or a stop (kind 1) of one session, processed
// by calling its `callback` with it.  The pool's processing callback is
// `ReceivePoolUtil::process`.
//
// Thread safety: a value; the session keeps its own copy, read-only.

#include <moqtcp_features.h>
#include <moqtcp_sessionservices.h>

#include <moqmsg_controlmessage.h>
#include <moqmsg_headers.h>
#include <moqit_publisherrequest.h>
#include <moqit_recordpool.h>
#include <moqit_resolveresponse.h>
#include <moqit_subscriberdata.h>
#include <moqit_subscriberevent.h>
#include <moqit_subscriberresponse.h>
#include <moxd_monitoredfixedqueue.h>
#include <moxd_multifixedqueuethreadpool.h>

#include <kuwb_blob.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kuwb { class BlobBufferFactory; }
namespace kypc { class HvHost; }
namespace moqip { class Engine; }
namespace moqu { class ThreadUtil; }
namespace moxu { class AtomicValidator; class MachineStateManager; }

namespace moqtcp {

struct QueueEvent {
    enum Kind { e_MESSAGE = 0, e_STOP = 1 };

    int                                    kind = e_MESSAGE;
    moqmsg::CommonHeader                   header;
    kuwb::Blob                             blob;
    std::shared_ptr<moxu::AtomicValidator> validator;
    std::shared_ptr<std::atomic<int>>      stopState;
    std::string                            reason;
    bool                                   graceful = false;
    std::function<void(QueueEvent &)>      callback;

    void reset() { *this = QueueEvent(); }
};

typedef moxd::MultiFixedQueueThreadPool<moxd::MonitoredFixedQueue, QueueEvent> ReceivePool;

struct ReceivePoolUtil {
    // The processing callback of a receive pool: calls the event's
    // callback with it.
    static void process(int queueIndex, void *userData, ReceivePool::Event *event,
                        std::int64_t enqueueTime);
};

// Whether a peer's subscription to a model is allowed; false with the
// reason in `*error`.
typedef std::function<bool(std::string                  *error,
                           const Features               &peerFeatures,
                           const moqmsg::Model          &model)>
    SubscriptionAuthorizer;

struct SessionConfig {
    explicit SessionConfig(kyrma::Allocator *allocator = nullptr);

    ModelNameChecker            *modelNameChecker      = nullptr;
    SessionPolicy               *policy                = nullptr;
    DataRateLimitProvider       *dataRateLimitProvider = nullptr;
    SessionMonitor              *monitor               = nullptr;
    SessionHandleFactory        *handleFactory         = nullptr;
    moqu::ThreadUtil            *threadUtil            = nullptr;
    kypc::HvHost                *hostDatabase          = nullptr;
    int                          sessionId             = -1;
    bool                         computeDataCenter     = false;
    int                          heartbeatInterval     = 0;   // seconds
    int                          inactivityTimeout     = 0;   // seconds
    Features                     ownFeatures;
    Features                     peerFeatures;
    kuwb::BlobBufferFactory     *blobBufferFactory       = nullptr;
    kuwb::BlobBufferFactory     *optionBlobBufferFactory = nullptr;
    ReceivePool                 *queuePool               = nullptr;
    int                          queueId                 = 0;
    moxu::MachineStateManager   *machineStateManager     = nullptr;
    moqip::Engine               *engine                  = nullptr;
    moqit::RecordPool<moqit::PublisherRequest>   *publisherRequestPool   = nullptr;
    moqit::RecordPool<moqit::SubscriberEvent>    *subscriberEventPool    = nullptr;
    moqit::RecordPool<moqit::SubscriberResponse> *subscriberResponsePool = nullptr;
    moqit::RecordPool<moqit::ResolveResponse>    *resolveResponsePool    = nullptr;
    moqit::RecordPool<moqit::SubscriberData>     *subscriberDataPool     = nullptr;
    std::optional<Identity>      identity;
    bool                         modelResolution = false;
    SubscriptionAuthorizer       subscriptionAuthorizer;
    LookupQueue                 *lookupQueue          = nullptr;
    bool                         registerHostPatterns = false;
    bool                         registerPidPattern   = false;
    bool                         acceptIdentityPrefix = false;

    // The monotonic clock in nanoseconds that the session's heartbeats and
    // the throttles of the session and its endpoint read; empty: the
    // high-resolution timer.  Tests set it to drive time.
    std::function<std::int64_t()> clock;

    // Makes the endpoint's resolved-model manager; empty: the endpoint has
    // none (as when both sides support model resolution).
    ResolvedModelManagerFactory  resolvedModelManagerFactory;
};

}  // namespace moqtcp

#endif
