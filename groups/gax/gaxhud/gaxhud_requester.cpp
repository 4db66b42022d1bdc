/*
 * Lets script send and cancel requests and open sessions, and brings network events back to one
 * script callback. Outgoing calls convert their script arguments and go straight to d_native.
 * Incoming batches are copied, queued on the managed dispatcher and turned into an array of
 * records on the script thread. d_sessions ties each native session address to its script object;
 * openSession fills it, and a close or dispose empties it. Callback and session objects are held
 * through weak handles, so getReferences is what keeps them alive.
 */
#include <gaxhud_requester.h>

#include <gaxhud_clientsession.h>
#include <gaxhud_correlatorregistry.h>
#include <gaxhud_messageutil.h>

#include <hudp_clientsession.h>
#include <hudt_event.h>
#include <hudt_eventtype.h>
#include <hudt_request.h>

#include <zuki_factoryutil.h>
#include <zukp_engine.h>
#include <zukp_engineguard.h>
#include <zukp_scriptobject.h>
#include <zukt_blueprint.h>
#include <zukt_callcontext.h>
#include <zukt_errorcode.h>
#include <zuku_callutil.h>
#include <zuku_datumutil.h>
#include <zuku_reader.h>

#include <mefm_managedeventdispatcher.h>
#include <mefma_taggedallocatorutil.h>

#include <kemd_datumarraybuilder.h>
#include <kemma_localsequentialallocator.h>
#include <kivl_log.h>
#include <kivl_logstream.h>
#include <kyrma_defaultallocator.h>
#include <kyrma_sharedptrutil.h>

#include <utility>

namespace gaxhud {
namespace {

KIVL_LOG_SET_CATEGORY("GAXHUD.REQUESTER");

// The allocator of the member or use `tag`: the tagged one when tagging is
// on.
kyrma::Allocator *requesterTagged(kyrma::Allocator *allocator, const char *tag)
{
    return kyrma::DefaultAllocator::orDefault(
        mefma::TaggedAllocatorUtil::allocatorFor(allocator, tag));
}

}  // namespace

// Leaves d_native empty: setNative has to run before script calls cancelRequest, openSession or
// sendRequest, which use it unchecked. d_self is a shared cell holding this pointer; sessions keep
// a share of the cell rather than the pointer, and dispose sets it to null.
Requester::Requester(zukp::Engine              *engine,
                     zukp::ScriptObject        *callback,
                     mefp::EventDispatcher     *dispatcher,
                     CorrelatorRegistry        *correlatorRegistry,
                     zuki::ObjectFactory       *objectFactory,
                     zukp::DisposablesRegistry *registry,
                     kyrma::Allocator          *basicAllocator)
: AdaptedObject(engine, registry, basicAllocator)
, d_correlatorRegistry_p(correlatorRegistry)
, d_objectFactory_p(objectFactory)
, d_sessions(requesterTagged(allocator(), "d_sessions"))
, d_self(std::allocate_shared<Requester *>(
      std::pmr::polymorphic_allocator<Requester *>(allocator()), this))
{
    // A handle that does not keep the function alive: the reference hook
    // does, for as long as the requester's script object lives.
    d_callback = engine->makeWeakReference(callback, nullptr);
    kyrma::Allocator *dispatcherAllocator = requesterTagged(allocator(), "d_dispatcher");
    d_dispatcher = mefm::ManagedEventDispatcher::makeShared(
                         dispatcher, dispatcherAllocator, dispatcherAllocator);
}

Requester::~Requester()
{
    // Does nothing if the requester was disposed earlier. Otherwise it detaches the dispatcher, so
    // a batch still queued cannot run on a destroyed object.
    dispose();
}

void Requester::blueprint(zukt::Blueprint *blueprint)
{
    blueprint->setName("Requester");
    blueprint->addMethod("cancelRequest",
                         bindAdapterMethod(&Requester::cancelRequest));
    blueprint->addMethod("openSession",
                         bindAdapterMethod(&Requester::openSession));
    blueprint->addMethod("sendRequest",
                         bindAdapterMethod(&Requester::sendRequest));
}

// Gives out the managed dispatcher, not the one passed to the constructor, so calls queued through
// it stop running once dispose detaches it.
std::shared_ptr<mefp::EventDispatcher> Requester::dispatcher() const
{
    return d_dispatcher;
}

void Requester::setNative(kyrma::ManagedPtr<hudp::Requester> native)
{
    // d_native is the owner. The base class gets a pointer made from an unowned share, so when the
    // base lets go of it the native requester is not destroyed.
    d_native = kyrma::SharedPtrUtil::toShared(std::move(native),
                                              requesterTagged(allocator(), "d_native"));
    AdaptedObject::setNative(kyrma::SharedPtrUtil::toManaged(
        kyrma::SharedPtrUtil::unowned(d_native.get())));
}

// Copies the batch because the queued call runs after the caller's vector may be gone. The
// dispatcher must be the one returned by dispatcher(): on another one, dispose would not stop the
// call and the plain requester pointer could dangle.
void Requester::dispatchRequesterEvents(
                      Requester                                    *requester,
                      kyrma::Allocator                             *allocator,
                      const std::shared_ptr<mefp::EventDispatcher> &dispatcher,
                      const std::vector<hudt::Event>               &events)
{
    // One copy, shared by the queue and the call.
    std::shared_ptr<const std::vector<hudt::Event>> batch =
        std::allocate_shared<const std::vector<hudt::Event>>(
            std::pmr::polymorphic_allocator<std::vector<hudt::Event>>(
                kyrma::DefaultAllocator::orDefault(allocator)),
            events);
    // The plain pointer is safe: the managed dispatcher runs the call only
    // while attached, and dispose (on the script thread, where the call
    // runs) detaches it.
    dispatcher->dispatch(
        [requester, batch] { requester->handleRequesterEvent(*batch); });
}

void Requester::handleRequesterEvent(const std::vector<hudt::Event> &events)
{
    if (isDisposed()) {
        KIVL_LOG_DEBUG << "Disposed requester events to disposed requester.";
        return;
    }
    if (!d_callback) {
        KIVL_LOG_DEBUG << "Dropping requester events; no callback set.";
        return;
    }
    // The Blobs and records made for the callback live until it returns.
    zukp::EngineGuard guard(engine());
    // The callback may let go of every script reference to the requester.
    kyrma::ManagedPtr<zukp::ScriptObject> keepAlive;
    // There may be no script object to hold, in which case the handle stays empty.
    if (scriptObject()) {
        keepAlive = engine()->makeStrongReference(scriptObject());
    }
    // Both call contexts, the records and the array take their memory from this arena, so it is
    // declared ahead of them and outlives them.
    kemma::LocalSequentialAllocator<2048> arena(
        requesterTagged(allocator(), "handleRequesterEvent-events"));
    zukt::CallContext context(&arena);
    const MessageUtil::SessionConverter converter =
        [this](zukt::CallContext *c, hudp::ClientSession *session) {
            return sessionObject(c, session);
        };

    // The batch size is an upper bound: skipped events add no record, and the array gets the
    // number actually appended.
    kemd::DatumArrayBuilder records(static_cast<int>(events.size()), &arena);
    std::vector<hudp::ClientSession *> closed;
    for (const hudt::Event &event : events) {
        // Closed sessions are only noted here. Their map entries must last until the callback
        // returns, because the record for the close event still looks up the session object.
        if (event.type == hudt::EventType::e_SESSION_CLOSED) {
            closed.push_back(event.session);
        }
        // Events without a session pass. Events for an address not in the map are dropped: a batch
        // with one event for an unknown session and a close for a known one gives the callback an
        // array of one record.
        if (event.session && !d_sessions.count(event.session)) {
            continue;
        }
        const kemd::Datum record = MessageUtil::eventToDatum(
            &context, *d_objectFactory_p, &context, converter, event);
        // One event that cannot be converted gives up the whole batch, and the callback is not
        // called.
        if (context.hasError()) {
            KIVL_LOG_ERROR
                << "Could not convert event object while handling HUD event"
                << ": " << context.error();
            return;
        }
        records.append(&record, 1);
    }
    const kemd::Datum  array = records.commit();
    // A separate context keeps errors thrown by the callback apart from those of the conversion.
    zukt::CallContext  callContext(&arena);
    zuku::CallUtil::callFunction(d_callback.get(), 1, &callContext, &array,
                                 &arena);
    // No script caller is waiting for this call, so an error from the callback is logged and goes
    // no further.
    if (callContext.hasError()) {
        KIVL_LOG_ERROR << callContext.pendingError().message();
    }
    // The callback may itself have closed a session or disposed the requester. Erasing by key
    // copes with an entry that is already gone.
    for (hudp::ClientSession *session : closed) {
        d_sessions.erase(session);
    }
}

// Only looks up, never creates: a session that openSession did not record, or that was removed
// since, becomes undefined.
kemd::Datum Requester::sessionObject(zukt::CallContext *,
                                     hudp::ClientSession *session) const
{
    SessionMap::const_iterator found = d_sessions.find(session);
    return found == d_sessions.end()
               ? zuku::DatumUtil::undefined()
               : zuku::DatumUtil::createScriptObject(found->second.d_object.get());
}

// Reached from the function that openSession gives each session, through the d_self cell.
void Requester::removeSession(hudp::ClientSession *session)
{
    d_sessions.erase(session);
}

// Runs its body once; the flag set by the base class at the end makes later calls return at the
// top. Dropping the callback and detaching the dispatcher come first, so no further batch reaches
// script while the sessions are taken down.
void Requester::dispose()
{
    if (isDisposed()) {
        return;
    }
    d_callback.reset();
    mefm::ManagedEventDispatcher::detach(d_dispatcher->data().get());
    for (SessionMap::value_type &entry : d_sessions) {
        static_cast<zukp::Disposable *>(entry.second.d_adapter_p)->dispose();
    }
    // With the map empty and the callback reset, getReferences reports nothing more. Nulling the
    // shared cell then turns the functions held by surviving sessions into no-ops.
    d_sessions.clear();
    *d_self = nullptr;
    AdaptedObject::dispose();  // flag, registry, the lent native pointer
}

// Without these reports the collector could free the callback or an open session that script no
// longer names, although events for it can still arrive.
void Requester::getReferences(
                          std::pmr::vector<zukp::ScriptObject *> *references)
{
    if (d_callback) {
        references->push_back(d_callback.get());
    }
    for (const SessionMap::value_type &entry : d_sessions) {
        references->push_back(entry.second.d_object.get());
    }
}

void Requester::cancelRequest(zukt::CallContext *context,
                              const kemd::Datum &correlator)
{
    hudt::Correlator target;
    MessageUtil::datumToCorrelator(context, &target, allocator(), correlator);
    // A value that is no valid correlator leaves its error in the context, and no cancel is sent.
    if (!context->hasError()) {
        d_native->cancelRequest(target);
    }
}

kyrma::ManagedPtr<zukp::ScriptObject> Requester::openSession(
                                               zukt::CallContext *context,
                                               const kemd::Datum &correlator,
                                               std::string_view   url)
{
    KIVL_LOG_TRACE << "Open session for: " << url;
    hudt::Correlator target;
    MessageUtil::datumToCorrelator(context, &target, allocator(), correlator);
    if (context->hasError()) {
        return kyrma::ManagedPtr<zukp::ScriptObject>();
    }
    kyrma::ManagedPtr<hudp::ClientSession> session;
    // Success needs both a zero status and a session; either one missing raises the script error
    // and records nothing.
    if (d_native->openSession(&session, target, url) != 0 || !session) {
        context->setError(zukt::ErrorCode::e_UNSPECIFIED_ERROR,
                          "Failed to open session.");
        return kyrma::ManagedPtr<zukp::ScriptObject>();
    }
    // The address is taken before session is moved into the adapter, which empties the local. It
    // becomes the map key under which later events find this session.
    hudp::ClientSession *address         = session.get();
    kyrma::Allocator    *sessionAllocator = requesterTagged(allocator(), "openSession");
    kyrma::ManagedPtr<ClientSession> adapter =
        kyrma::ManagedPtrUtil::make<ClientSession>(
            sessionAllocator, engine(), std::move(session),
            d_correlatorRegistry_p,
            [self = d_self](hudp::ClientSession *closed) {
                // The cell is null once the requester is disposed, so a session that closes later
                // does not touch it.
                if (*self) {
                    (*self)->removeSession(closed);
                }
            },
            sessionAllocator);
    // Also saved before a move; dispose needs it to reach the adapter behind the script object.
    ClientSession *adapterAddress = adapter.get();
    // Ends the process when the engine cannot wrap it.
    kyrma::ManagedPtr<zukp::ScriptObject> object =
        zuki::FactoryUtil::create(engine(), std::move(adapter));
    // The map takes a weak handle and the caller gets the owning one. While the entry exists
    // getReferences keeps the object alive; once it is erased, only script's own references do.
    d_sessions.emplace(address,
                       Session{engine()->makeWeakReference(object.get(), nullptr),
                               adapterAddress});
    return object;
}

void Requester::sendRequest(zukt::CallContext  *context,
                            std::string_view    url,
                            const zuku::Reader &request)
{
    kemma::LocalSequentialAllocator<1024> arena(allocator());
    // Starts with an unset correlator and a message in the arena; readRequest fills both from the
    // script value.
    hudt::Request nativeRequest{hudt::Correlator(), hudt::Message(&arena)};
    MessageUtil::readRequest(&nativeRequest, allocator(), request);
    if (d_native->sendRequest(url, nativeRequest) != 0) {
        context->setError(zukt::ErrorCode::e_UNSPECIFIED_ERROR,
                          "Unable to send request");
        return;
    }
    // Registered only after the network accepted the request, so a refused one leaves no entry
    // behind.
    d_correlatorRegistry_p->add(nativeRequest.correlator);
}

}  // namespace gaxhud
