#ifndef INCLUDED_MOQR_ENGINEEVENT
#define INCLUDED_MOQR_ENGINEEVENT

// The event that carries one call of the engine's faces through its
// subscription and model pools.  Events are pooled by the pools; `reset`
// runs as an event goes back and moves its reuse count on, which is what a
// SYNC event of the model pool watches: the target has been fully handled
// (delivered everywhere and completed) once its reuse count reaches `gen`.
//
// Thread safety: one producer fills it; the workers it is delivered to
// read it, and touch only the atomic counters concurrently.
//
//   event->type    = moqr::Engine_Event::e_UPDATE;
//   event->data    = std::move(data);
//   pool.enqueueEvent(std::move(pooled), data->modelId % numModelQueues);

#include <moqit_publisherrequest.h>
#include <moqit_resolveresponse.h>
#include <moqit_subscriberdata.h>
#include <moqit_subscriberevent.h>
#include <moqit_subscriberresponse.h>

#include <kyrma_managedptr.h>
#include <kyrmt_semaphore.h>
#include <moxu_symbol.h>

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <memory>

namespace moqip {
class Publisher2;
class Subscriber2;
}

namespace moqr {

// Released by the completion of a log-off event: the caller waits until
// every pool it broadcast to has completed the event.
struct Engine_EventWaiter {
    kyrmt::Semaphore semaphore{0};
    std::atomic<int> counter{0};
};

class Engine_Event {
  public:
    enum Type {
        e_PUBLISHER_REQUEST      = 0,
        e_SUBSCRIPTION_EVENT     = 1,
        e_SUBSCRIBE_RESPONSE     = 2,
        e_RESUBSCRIBE_RESPONSE   = 3,
        e_RESOLVE_RESPONSE       = 4,
        e_SYNC                   = 5,
        e_UPDATE                 = 6,
        e_RECAP                  = 7,
        e_PUBLISHER_LOGOFF       = 8,
        e_SUBSCRIBER_LOGOFF      = 9,
        e_NEW_PUBLISHER          = 10,
        e_CANCEL_SUBSCRIPTION    = 11,
        e_STOP_PUBLISHER_MODELS  = 12,
        e_UNBLACKLIST_PUBLISHER  = 13,
        e_SUBSCRIPTION_ISOLATION = 14,
        e_REQUEST_TIMEOUT_MAINTENANCE = 15   // has no printed name
    };

    // The printed name of `type`; "(UNKNOWN)" for 15 and other values.
    static const char *typeName(int type);

    Engine_Event() = default;
    explicit Engine_Event(kyrma::Allocator *) {}
    Engine_Event(const Engine_Event &)            = delete;
    Engine_Event &operator=(const Engine_Event &) = delete;

    // Releases the payloads, restores the defaults and, last, moves the
    // reuse count on (release order: a SYNC that sees it may go on).  One
    // thread at a time: the event's owner as it goes back to its pool.
    void reset();

    // Asks for the record of an update or a recap to be brought into this
    // core's cache, ahead of its delivery (a hint: no effect on the event).
    void prefetch() const
    {
        const moqit::SubscriberData *record = data ? data.get() : sharedData.get();
        if (record) {
            __builtin_prefetch(record, 1);
        }
    }

    // One line: "[ Type = ... ProcessingRouters = n ]".
    std::ostream &print(std::ostream &stream) const;

    // What every event touches comes first, on the line its queue and pool
    // touch anyway; the payloads of the rarer kinds follow.
    int                                         type = 0;
    std::atomic<int>                            processingRouters{0};
    std::atomic<std::uint64_t>                  reuseCount{0};
    kyrma::ManagedPtr<const moqit::SubscriberData>     data;   // an update
    Engine_EventWaiter                         *waiter     = nullptr;
    kyrma::ManagedPtr<moqit::PublisherRequest>  request;   // first of a chain
    kyrma::ManagedPtr<const moqit::SubscriberEvent>    event;
    kyrma::ManagedPtr<const moqit::SubscriberResponse> response;
    kyrma::ManagedPtr<const moqit::ResolveResponse>    resolveResponse;
    // A recap is shared by its router-side and model-side events.
    std::shared_ptr<const moqit::SubscriberData>       sharedData;   // a recap
    moqip::Publisher2                          *publisher  = nullptr;
    moqip::Subscriber2                         *subscriber = nullptr;
    moxu::Symbol                                pattern;
    std::int64_t                                uniqueSubscriptionId = -1;
    Engine_Event                               *syncTarget = nullptr;
    std::uint64_t                               gen        = 0;
    bool                                        gracefulShutdown = true;
};

std::ostream &operator<<(std::ostream &stream, const Engine_Event &event);

}  // namespace moqr

#endif
