/*
 * Gives scripts one-shot and repeating timers on top of a native timer service. A timer that fires
 * on the service's thread only posts an event to the dispatcher, and the event then calls the
 * script function through `timerCallback`. A map from function to timer id and serial is the
 * shared state: scheduling fills it, while cancelling, disposal and the firing of a one-shot timer
 * remove entries. An event with no matching entry is dropped, so one already queued when its timer
 * is cancelled does no harm.
 */
#include <gaxa_timerserviceadapter.h>

#include <mefm_managedeventdispatcher.h>
#include <mefma_taggedallocatorutil.h>
#include <mefp_eventdispatcher.h>
#include <mefp_timerservice.h>

#include <zuki_factoryutil.h>
#include <zukp_scriptobject.h>
#include <zukt_blueprint.h>
#include <zukt_callcontext.h>
#include <zukt_errorcode.h>
#include <zuku_callutil.h>
#include <zuku_datumutil.h>
#include <zuku_reader.h>
#include <zuku_typenameutil.h>

#include <kivl_log.h>
#include <kivl_logstream.h>

#include <kemma_localsequentialallocator.h>
#include <kyrma_defaultallocator.h>

namespace gaxa {
namespace {

KIVL_LOG_SET_CATEGORY("GAXA.TIMERSERVICEADAPTER");

}  // close unnamed namespace

// The empty deleter means that `timerService` is never destroyed here, so it must outlive the
// adapter's use of it. The dispatcher wrapper is shared, because timer functors keep their own
// reference to it.
TimerServiceAdapter::TimerServiceAdapter(
                                     zukp::Engine              *engine,
                                     mefp::TimerService        *timerService,
                                     mefp::EventDispatcher     *dispatcher,
                                     zukp::DisposablesRegistry *registry,
                                     kyrma::Allocator          *basicAllocator)
: AdaptedObject(engine, registry, basicAllocator)
, d_dispatcher(mefm::ManagedEventDispatcher::makeShared(
      dispatcher, allocator(),
      mefma::TaggedAllocatorUtil::allocatorFor(allocator(), "d_dispatcher")))
, d_objectsToIds(
      mefma::TaggedAllocatorUtil::allocatorFor(allocator(), "d_objectsToIds"))
, d_lastSerial(0)
{
    // Lent: the application owns its timer services.
    setNative(kyrma::ManagedPtr<mefp::TimerService>(
                                    timerService, kyrma::ManagedPtrDeleter()));
}

TimerServiceAdapter::~TimerServiceAdapter()
{
    // Timer functors may still hold the dispatcher: none of their events
    // may reach this object once it is gone.
    mefm::ManagedEventDispatcher::detach(d_dispatcher->data().get());
}

kyrma::ManagedPtr<zukp::ScriptObject> TimerServiceAdapter::create(
                                     zukp::Engine              *engine,
                                     kyrma::Allocator          *allocator,
                                     mefp::TimerService        *timerService,
                                     mefp::EventDispatcher     *dispatcher,
                                     zukp::DisposablesRegistry *registry)
{
    return zuki::FactoryUtil::create(
        engine, kyrma::ManagedPtrUtil::make<TimerServiceAdapter>(
                    allocator, engine, timerService, dispatcher, registry,
                    allocator));
}

void TimerServiceAdapter::blueprint(zukt::Blueprint *blueprint)
{
    blueprint->setName("TimerServiceAdapter");
    blueprint->addMethod("setTimeout",
                         bindAdapterMethod(&TimerServiceAdapter::setTimeout));
    blueprint->addMethod("setInterval",
                         bindAdapterMethod(&TimerServiceAdapter::setInterval));
    blueprint->addMethod("cancel",
                         bindAdapterMethod(&TimerServiceAdapter::cancel));
}

void TimerServiceAdapter::setTimeout(zukt::CallContext  *context,
                                     const zuku::Reader &callback,
                                     int                 milliseconds)
{
    schedule(context, callback, milliseconds, true);
}

void TimerServiceAdapter::setInterval(zukt::CallContext  *context,
                                      const zuku::Reader &callback,
                                      int                 milliseconds)
{
    schedule(context, callback, milliseconds, false);
}

// A function can have one timer at a time, since the function itself is the key by which `cancel`
// finds it. A second request for it is refused with an error and leaves the running timer
// unchanged.
void TimerServiceAdapter::schedule(zukt::CallContext  *context,
                                   const zuku::Reader &callback,
                                   int                 milliseconds,
                                   bool                oneShot)
{
    if (callback.type() != zuku::Reader::e_FUNCTION) {
        callback.throwExpected("function");
    }
    zukp::ScriptObject *function =
                               zuku::DatumUtil::scriptObject(callback.value());
    if (d_objectsToIds.count(function)) {
        context->setError(zukt::ErrorCode::e_UNSPECIFIED_ERROR,
                          "callback already in use");
        return;
    }
    // Tells apart successive timers of the same function. If it is scheduled with serial 1,
    // cancelled, and scheduled again with serial 2, an event still queued from the first timer
    // carries 1 and is dropped.
    const unsigned serial = ++d_lastSerial;

    // Runs on the timer service's thread: it only hands the event on.
    std::shared_ptr<mefm::ManagedEventDispatcher> dispatcher = d_dispatcher;
    // The functor holds a plain pointer to the adapter and merely passes it along. What keeps a
    // late event from using it after destruction is the detaching of the dispatcher, not the
    // pointer.
    TimerServiceAdapter *adapter = this;
    mefp::TimerService::Callback fire = [adapter, dispatcher, function,
                                         serial, oneShot] {
        dispatcher->dispatch([adapter, function, serial, oneShot] {
            adapter->timerCallback(function, serial, oneShot);
        });
    };
    const int id = oneShot ? native()->setTimeout(fire, milliseconds)
                           : native()->setInterval(fire, milliseconds);
    // Stored after the timer is set, because the id is known only then. An event handled before
    // this line would find no entry and be dropped, so `timerCallback` must not run from within
    // the calls above.
    d_objectsToIds[function] = Timer{id, serial};
}

// A function without an entry, such as a one-shot callback that has already run, is only logged
// and gives the script no error.
void TimerServiceAdapter::cancel(zukp::ScriptObject *callback)
{
    auto it = d_objectsToIds.find(callback);
    if (it == d_objectsToIds.end()) {
        KIVL_LOG_INFO << "Cancel with invalid callback";
        return;
    }
    // Copied first, because erasing the entry invalidates `it`.
    const int id = it->second.d_id;
    d_objectsToIds.erase(it);
    native()->cancel(id);
}

void TimerServiceAdapter::timerCallback(zukp::ScriptObject *callback,
                                        unsigned            serial,
                                        bool                oneShot)
{
    auto it = d_objectsToIds.find(callback);
    // Finding the function is not enough: it may have been cancelled and scheduled again since
    // this event was posted, and the serial shows whether the entry is still the same timer.
    if (it == d_objectsToIds.end() || it->second.d_serial != serial) {
        KIVL_LOG_DEBUG << "Dropping canceled timer event.";
        return;
    }
    // A repeating timer keeps its entry until it is cancelled or the adapter is disposed.
    if (oneShot) {
        d_objectsToIds.erase(it);  // the function may schedule itself again
    }
    // The call's error, if any, lives in the arena and goes with it.
    kemma::LocalSequentialAllocator<512> arena(allocator());
    zuku::CallUtil::callFunction(callback, 0, nullptr, nullptr, &arena);
}

void TimerServiceAdapter::dispose()
{
    if (isDisposed()) {
        return;
    }
    // Comes first, so that events already on their way cannot reach the adapter while its timers
    // are being taken down.
    mefm::ManagedEventDispatcher::detach(d_dispatcher->data().get());
    for (const auto &entry : d_objectsToIds) {
        // Needs the native service, so this loop has to run before the base class's `dispose`.
        native()->cancel(entry.second.d_id);
    }
    d_objectsToIds.clear();
    AdaptedObject::dispose();
}

// Reports the functions that have an entry. The map holds them as plain pointers, which do not
// keep them alive by themselves, so a function has to be listed here for as long as its timer may
// still call it.
void TimerServiceAdapter::getReferences(
                          std::pmr::vector<zukp::ScriptObject *> *references)
{
    for (const auto &entry : d_objectsToIds) {
        if (entry.first) {
            references->push_back(entry.first);
        }
    }
}

}  // namespace gaxa
