#ifndef INCLUDED_MOQIP_SUBSCRIBER2
#define INCLUDED_MOQIP_SUBSCRIBER2

// The protocol of everything that receives what publishers send for a
// subscription: subscribe and resubscribe responses, resolve responses,
// subscription events, updates and recaps.  Each record comes in a managed
// pointer: the receiver owns it from the call on, and letting go of it
// returns it to the pool of whoever made it, so a receiver may keep it (or
// wrap it in a shared pointer for another thread) as long as it likes.
//
// Thread safety: implementations take calls from several threads at once
// (the engine's pool threads, sessions, the application's thread).
//
//   void Table::onUpdate(kyrma::ManagedPtr<const moqit::SubscriberData> d) {
//       d_dispatcher->post([d = std::shared_ptr<...>(std::move(d))] { ... }); }

#include <moqit_resolveresponse.h>
#include <moqit_subscriberdata.h>
#include <moqit_subscriberevent.h>
#include <moqit_subscriberresponse.h>

#include <kyrma_managedptr.h>

#include <memory>

namespace moqip {

class Publisher2;

class Subscriber2 {
  public:
    virtual ~Subscriber2();

    virtual void onSubscriberEvent(kyrma::ManagedPtr<const moqit::SubscriberEvent> event) = 0;

    // A response of type SUBSCRIBE_RESPONSE.
    virtual void onSubscribeResponse(
                         kyrma::ManagedPtr<const moqit::SubscriberResponse> response) = 0;

    // A response of type RESUBSCRIBE_RESPONSE.
    virtual void onResubscribeResponse(
                         kyrma::ManagedPtr<const moqit::SubscriberResponse> response) = 0;

    // By default lets go of the response (back to its pool) and does
    // nothing else.
    virtual void onResolveResponse(kyrma::ManagedPtr<const moqit::ResolveResponse> response);

    // Data of type UPDATE.
    virtual void onUpdate(kyrma::ManagedPtr<const moqit::SubscriberData> data) = 0;

    // Data of type RECAP.
    virtual void onRecap(kyrma::ManagedPtr<const moqit::SubscriberData> data) = 0;

    // A text naming the subscriber in log records, valid while it lives.
    virtual const char *name() const = 0;

    // An object the subscriber carries for the router; by default a
    // process-wide empty pointer, another than publishers' (`emptyHandle`).
    virtual const std::shared_ptr<void> &subscriberHandle() const;

    // The publisher half of the same two-way endpoint; null by default.
    virtual Publisher2 *publisher() const;

    // The process-wide empty handle of subscribers that carry none.
    static const std::shared_ptr<void> &emptyHandle();
};

}  // namespace moqip

#endif
