/*
 * Queues script functions on a managed event dispatcher and runs them later, one per event.
 * dispatchEvent records the function in a multiset and posts a lambda; handleEvent calls the
 * function, then takes that record out again. Whether the multiset is empty decides when the
 * strong reference to the object's own script object is taken and released, so the two must change
 * together.
 */
#include <gaxa_eventdispatcher.h>

#include <mefma_taggedallocatorutil.h>

#include <zuki_factoryutil.h>
#include <zukp_engine.h>
#include <zukp_scriptobject.h>
#include <zukt_blueprint.h>
#include <zuku_callutil.h>

#include <kemma_localsequentialallocator.h>

namespace gaxa {

EventDispatcher::EventDispatcher(zukp::Engine              *engine,
                                 mefp::EventDispatcher     *dispatcher,
                                 zukp::DisposablesRegistry *registry,
                                 kyrma::Allocator          *basicAllocator)
: AdaptedObject(engine, registry, basicAllocator)
, d_dispatcher(dispatcher, mefma::TaggedAllocatorUtil::allocatorFor(
                               allocator(), "d_dispatcher"))
, d_outstandingEvents(mefma::TaggedAllocatorUtil::allocatorFor(
      allocator(), "d_outstandingEvents"))
{
}

EventDispatcher::~EventDispatcher()
{
}

kyrma::ManagedPtr<zukp::ScriptObject> EventDispatcher::create(
                                     zukp::Engine              *engine,
                                     kyrma::Allocator          *allocator,
                                     mefp::EventDispatcher     *dispatcher,
                                     zukp::DisposablesRegistry *registry)
{
    return zuki::FactoryUtil::create(
        engine, kyrma::ManagedPtrUtil::make<EventDispatcher>(
                    allocator, engine, dispatcher, registry, allocator));
}

void EventDispatcher::blueprint(zukt::Blueprint *blueprint)
{
    blueprint->setName("EventDispatcher");
    blueprint->addMethod("dispatchEvent",
                         bindMethod(&EventDispatcher::dispatchEvent));
}

void EventDispatcher::dispatchEvent(zukp::ScriptObject *callback)
{
    if (isDisposed()) {
        return;
    }
    // Tested before the insert, so just the event that ends an idle spell takes the reference;
    // later ones find the set filled and leave it alone.
    if (d_outstandingEvents.empty() && scriptObject()) {
        d_selfReference = engine()->makeStrongReference(scriptObject());
    }
    d_outstandingEvents.insert(callback);
    EventDispatcher *self = this;
    // The lambda holds bare pointers: the self reference keeps the object, and the multiset,
    // reported through getReferences, keeps the function until its event has run.
    d_dispatcher.dispatch([self, callback] { self->handleEvent(callback); });
}

void EventDispatcher::handleEvent(zukp::ScriptObject *callback)
{
    {
        // The call's error, if any, lives in the arena and goes with it.
        kemma::LocalSequentialAllocator<512> arena(allocator());
        zuku::CallUtil::callFunction(callback, 0, nullptr, nullptr, &arena);
    }
    if (isDisposed()) {
        return;  // the function disposed this object
    }
    // Erasing by iterator removes one entry. Erasing by value would drop all copies, so a function
    // queued twice would lose both records after its first run.
    auto it = d_outstandingEvents.find(callback);
    if (it != d_outstandingEvents.end()) {
        d_outstandingEvents.erase(it);
    }
    if (d_outstandingEvents.empty()) {
        // Done last, since after this nothing here may be keeping the object.
        d_selfReference.reset();
    }
}

void EventDispatcher::dispose()
{
    if (isDisposed()) {
        return;
    }
    // Detached first, so that queued events can no longer reach the state cleared below.
    mefm::ManagedEventDispatcher::detach(d_dispatcher.data().get());
    d_outstandingEvents.clear();
    d_selfReference.reset();
    AdaptedObject::dispose();
}

void EventDispatcher::getReferences(
                          std::pmr::vector<zukp::ScriptObject *> *references)
{
    for (zukp::ScriptObject *callback : d_outstandingEvents) {
        if (callback) {
            references->push_back(callback);
        }
    }
}

}  // namespace gaxa
