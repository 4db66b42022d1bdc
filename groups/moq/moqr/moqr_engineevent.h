#ifndef INCLUDED_MOQR_ENGINEEVENT
#define INCLUDED_MOQR_ENGINEEVENT

// The event that carries one call of the engine's faces through its
// subscription and model pools.  Events are pooled by the pools; `reset`
// runs as an event goes back and moves its reuse count on, which is what a
// SYNC event of the model pool watches: the target has been fully handled
// (delivered everywhere and completed) once its reuse count reaches `gen`.
//
// An event carries at most one owned payload (an update, a request chain,
// a subscription event, a response or a resolve response), held in one
// slot: setting one releases the one held before.  So an event fills two
// cache lines, and a queue that runs far behind its producers holds
// thousands of them.
//
// Thread safety: one producer fills it; the workers it is delivered to
// read it, and touch only the atomic counters concurrently.
//
//   event->type = moqr::Engine_Event::e_UPDATE;
//   event->setData(std::move(data));
//   pool.enqueueEvent(std::move(pooled), modelId % numModelQueues);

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
        const moqit::SubscriberData *record = data();
        if (!record) {
            record = sharedData.get();
        }
        if (record) {
            __builtin_prefetch(record, 1);
        }
    }

    // The payload of each kind: null unless it is the one held.
    const moqit::SubscriberData *data() const
    {
        return static_cast<const moqit::SubscriberData *>(held(e_DATA_PAYLOAD));
    }
    moqit::PublisherRequest *request() const
    {
        return static_cast<moqit::PublisherRequest *>(held(e_REQUEST_PAYLOAD));
    }
    const moqit::SubscriberEvent *subscriberEvent() const
    {
        return static_cast<const moqit::SubscriberEvent *>(held(e_EVENT_PAYLOAD));
    }
    const moqit::SubscriberResponse *response() const
    {
        return static_cast<const moqit::SubscriberResponse *>(held(e_RESPONSE_PAYLOAD));
    }
    const moqit::ResolveResponse *resolveResponse() const
    {
        return static_cast<const moqit::ResolveResponse *>(held(e_RESOLVE_PAYLOAD));
    }

    // Holds `payload` (null: none) in place of the payload held before,
    // which is released first.
    void setData(kyrma::ManagedPtr<const moqit::SubscriberData> payload)
    {
        hold(std::move(payload), e_DATA_PAYLOAD);
    }
    void setRequest(kyrma::ManagedPtr<moqit::PublisherRequest> payload)
    {
        hold(std::move(payload), e_REQUEST_PAYLOAD);
    }
    void setSubscriberEvent(kyrma::ManagedPtr<const moqit::SubscriberEvent> payload)
    {
        hold(std::move(payload), e_EVENT_PAYLOAD);
    }
    void setResponse(kyrma::ManagedPtr<const moqit::SubscriberResponse> payload)
    {
        hold(std::move(payload), e_RESPONSE_PAYLOAD);
    }
    void setResolveResponse(kyrma::ManagedPtr<const moqit::ResolveResponse> payload)
    {
        hold(std::move(payload), e_RESOLVE_PAYLOAD);
    }

    // One line: "[ Type = ... ProcessingRouters = n ]".
    std::ostream &print(std::ostream &stream) const;

  private:
    enum Payload : unsigned char {
        e_NO_PAYLOAD,
        e_DATA_PAYLOAD,               // an update
        e_REQUEST_PAYLOAD,            // the first of a chain
        e_EVENT_PAYLOAD,
        e_RESPONSE_PAYLOAD,
        e_RESOLVE_PAYLOAD
    };

    void *held(Payload kind) const
    {
        return d_payloadKind == kind ? d_payload.get() : nullptr;
    }

    template <class PAYLOAD>
    void hold(kyrma::ManagedPtr<PAYLOAD> &&payload, Payload kind)
    {
        auto released = payload.release();
        d_payload     = kyrma::ManagedPtr<void>(
            const_cast<void *>(static_cast<const void *>(released.first)), released.second);
        d_payloadKind = released.first ? kind : e_NO_PAYLOAD;
    }

  public:
    // What every event touches comes first, on the line its queue and pool
    // touch anyway; the fields of the rarer kinds fill the second line.
    int                                          type = 0;
    std::atomic<int>                             processingRouters{0};
    std::atomic<std::uint64_t>                   reuseCount{0};

  private:
    kyrma::ManagedPtr<void>                      d_payload;
    Payload                                      d_payloadKind = e_NO_PAYLOAD;

  public:
    bool                                         gracefulShutdown = true;
    Engine_EventWaiter                          *waiter     = nullptr;
    // A recap is shared by its router-side and model-side events.
    std::shared_ptr<const moqit::SubscriberData> sharedData;   // a recap
    moqip::Publisher2                           *publisher  = nullptr;
    moqip::Subscriber2                          *subscriber = nullptr;
    moxu::Symbol                                 pattern;
    std::int64_t                                 uniqueSubscriptionId = -1;
    Engine_Event                                *syncTarget = nullptr;
    std::uint64_t                                gen        = 0;
};

std::ostream &operator<<(std::ostream &stream, const Engine_Event &event);

}  // namespace moqr

#endif
