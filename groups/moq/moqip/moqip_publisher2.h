#ifndef INCLUDED_MOQIP_PUBLISHER2
#define INCLUDED_MOQIP_PUBLISHER2

// The protocol of everything that takes subscribers' requests: the engine,
// the publishing SDK's model name manager, an endpoint towards a peer.
// `processRequest` may be called from any thread; the answer goes
// asynchronously to the request's `subscriber` (`moqip::Subscriber2`), on
// any thread:
//   - a SUBSCRIBE is answered at most once, with a SUBSCRIBE_RESPONSE
//     carrying its `requestId` or, when the publisher resolves the model
//     under another name, with a `moqit::ResolveResponse`;
//   - a RESUBSCRIBE with at most one RESUBSCRIBE_RESPONSE;
//   - UNSUBSCRIBE and UPDATE_SUBSCRIPTION get no answer;
//   - a request the publisher cannot place may be dropped unanswered;
//   - recaps asked for arrive through `onRecap` with the asking id as their
//     `recapRequestId`, updates through `onUpdate`;
//   - when the publisher goes, each of its subscriptions gets a
//     PUBLISHER_LOST event; one nobody serves gets PUBLISHER_NOT_FOUND.
//
// Thread safety: implementations take calls from several threads at once.
// Records arrive owned by the receiver.
//
//   class Echo : public moqip::Publisher2 {
//       void processRequest(kyrma::ManagedPtr<moqit::PublisherRequest> r) override;
//       const char *name() const override { return "Echo"; }
//       bool isBroker() const override { return false; } };

#include <moqit_publisherrequest.h>

#include <kyrma_managedptr.h>

#include <cstdint>
#include <memory>

namespace moqip {

class Subscriber2;

class Publisher2 {
  public:
    virtual ~Publisher2();

    // Takes a subscriber's request (see above).
    virtual void processRequest(kyrma::ManagedPtr<moqit::PublisherRequest> request) = 0;

    // A text naming the publisher in log records, valid while it lives.
    virtual const char *name() const = 0;

    // True when the publisher is itself a broker that routes on.
    virtual bool isBroker() const = 0;

    // The session behind the publisher; -1 (the default): none.
    virtual std::int32_t sessionId() const;

    // An object the publisher carries for the router; by default a
    // process-wide empty pointer (`emptyHandle`).
    virtual const std::shared_ptr<void> &publisherHandle() const;

    // The subscriber half of the same two-way endpoint; null by default.
    virtual Subscriber2 *subscriber() const;

    // The process-wide empty handle of publishers that carry none.
    static const std::shared_ptr<void> &emptyHandle();
};

}  // namespace moqip

#endif
