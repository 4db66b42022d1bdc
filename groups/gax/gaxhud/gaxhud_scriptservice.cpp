/*
 * Passes what the network reports about a service written in script on to methods of its
 * implementation object: `openSession`, `handleRequest`, `sessionClosed` and `requestCanceled`.
 * Each report has two halves: the network half checks the disposed flag, takes shared ownership
 * and dispatches; the script half, whose name ends in Impl, checks again, updates the maps and
 * calls the method. `d_sessions` and `d_contexts` lead from native objects to their adapters, and
 * `d_contextWeakRefs` leads from a request's script object back to its native key. The maps and
 * URL set belong to the script thread; callbacks that may outlive the service go through `d_self`.
 */
#include <gaxhud_scriptservice.h>

#include <gaxhud_messageutil.h>

#include <gaxa_stopwatch.h>

#include <hudp_requestcontext.h>
#include <hudp_serversession.h>
#include <hudt_correlator.h>
#include <hudt_message.h>

#include <zuki_factoryutil.h>
#include <zukp_engine.h>
#include <zukp_engineguard.h>
#include <zukp_garbagecollectable.h>
#include <zukp_scriptobject.h>
#include <zukt_callargs.h>
#include <zukt_callcontext.h>
#include <zuku_datumutil.h>
#include <zuku_typenameutil.h>

#include <mefma_taggedallocatorutil.h>

#include <kemma_localsequentialallocator.h>
#include <kivl_log.h>
#include <kivl_logstream.h>
#include <kyrma_defaultallocator.h>
#include <kyrma_sharedptrutil.h>

#include <utility>

namespace gaxhud {
namespace {

KIVL_LOG_SET_CATEGORY("GAXHUD.SCRIPTSERVICE");

// `allocatorFor` gives the allocator that accounts for `tag`, and `orDefault` turns a null result
// into the default allocator, so members can be built from the result directly.
kyrma::Allocator *scriptServiceTagged(kyrma::Allocator *allocator, const char *tag)
{
    return kyrma::DefaultAllocator::orDefault(
        mefma::TaggedAllocatorUtil::allocatorFor(allocator, tag));
}

// The script object of `adapter` (made and tracked by the engine), or
// empty after the error text is left in `context`.
template <class ADAPTER>
kyrma::ManagedPtr<zukp::ScriptObject> wrap(zukt::CallContext          *context,
                                           zukp::Engine               *engine,
                                           kyrma::ManagedPtr<ADAPTER>  adapter)
{
    const std::string_view typeName = zuku::TypeNameUtil::name<ADAPTER>();
    // The blueprint has to be known under `typeName` before `createObject` can make an object of
    // that name.
    zuki::FactoryUtil::ensureBlueprint(engine, typeName, &ADAPTER::blueprint);
    // The adapter is moved in here, so a caller may use a raw pointer it took earlier only after
    // it has seen a non-empty result.
    kyrma::ManagedPtr<zukp::ScriptObject> object = engine->createObject(
        kyrma::ManagedPtr<zukp::GarbageCollectable>(std::move(adapter)),
        typeName);
    if (!object) {
        zuki::FactoryUtil::setConstructionError(context, typeName);
    }
    return object;
}

// The keys of a registered-URL set, each after " " (the first) or ", ".
struct RegisteredKeys {
    const std::pmr::set<std::pmr::string, std::less<>> *d_keys_p;
};

std::ostream &operator<<(std::ostream &stream, const RegisteredKeys &keys)
{
    // Keys "a" and "b" print as " a, b". Inside the brackets of `isRegistered` that reads "[ a, b
    // ]", and an empty set reads "[ ]".
    const char *separator = " ";
    for (const std::pmr::string &key : *keys.d_keys_p) {
        stream << separator << key;
        separator = ", ";
    }
    return stream;
}

// A datum printed at level 0 with four spaces per level.
struct Printed {
    const kemd::Datum *d_value_p;
};

std::ostream &operator<<(std::ostream &stream, const Printed &printed)
{
    return printed.d_value_p->print(stream, 0, 4);
}

}  // namespace

// A session or request taken on a network thread.  Until the script thread
// hands it to an adapter, whoever lets go of it last (the script-thread
// half that drops it, or a dispatcher that drops the call) closes it on the
// network side.
struct ScriptService::Pending {
    // One of these two is set, by `handleRequest` or `openSession`, and the other stays null; the
    // destructor therefore tests each.
    std::shared_ptr<hudp::RequestContext> d_context;
    std::shared_ptr<hudp::ServerSession>  d_session;
    // A copy: the view passed to the network half need not outlive that call, while the script
    // half runs later.
    std::pmr::string                      d_url;
    hudt::Message                         d_message;
    // The request timer, started at receipt; its script object is made on
    // the script thread.
    kyrma::ManagedPtr<gaxa::Stopwatch>    d_stopwatch;
    // Set once the script object exists. Every return before that point leaves it false, and the
    // last owner's destructor then closes the request or session.
    bool                                  d_handedOver = false;

    Pending(std::string_view url, kyrma::Allocator *allocator)
    : d_url(url, allocator)
    , d_message(allocator)
    {
    }

    ~Pending()
    {
        if (d_handedOver) {
            return;
        }
        if (d_context) {
            d_context->close();
        }
        if (d_session) {
            d_session->close();
        }
    }
};

// `d_self` is a shared cell holding this service's address. Callbacks given to the engine and to
// request contexts keep the cell, not the service, and find null in it once the service is
// disposed or destroyed.
ScriptService::ScriptService(zukp::Engine          *engine,
                             zukp::ScriptObject    *implementation,
                             mefp::EventDispatcher *dispatcher,
                             zuki::ObjectFactory   *objectFactory,
                             bool                   timeRequests,
                             kyrma::Allocator      *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_contexts(scriptServiceTagged(d_allocator_p, "d_contexts"))
, d_contextWeakRefs(scriptServiceTagged(d_allocator_p, "d_contextWeakRefs"))
, d_dispatcher(dispatcher, scriptServiceTagged(d_allocator_p, "d_dispatcher"))
, d_engine_p(engine)
, d_objectFactory_p(objectFactory)
, d_timeRequests(timeRequests)
, d_disposed(false)
, d_sessions(scriptServiceTagged(d_allocator_p, "d_sessions"))
, d_urls(scriptServiceTagged(d_allocator_p, "d_urls"))
, d_self(std::allocate_shared<ScriptService *>(
      std::pmr::polymorphic_allocator<ScriptService *>(d_allocator_p), this))
{
    // A handle that does not keep the object alive: the Service handle's
    // collection hook does (`collectReferences`).
    d_implementation = engine->makeWeakReference(implementation, nullptr);
}

ScriptService::~ScriptService()
{
    *d_self = nullptr;
    // Stops calls that are still queued, since their lambdas hold a plain `this`.
    mefm::ManagedEventDispatcher::detach(d_dispatcher.data().get());
}

std::string_view ScriptService::serviceKey(std::string_view url)
{
    const std::size_t slash = url.find('/');
    if (slash == std::string_view::npos || slash + 1 >= url.size() ||
        url[slash + 1] != '/' || slash + 2 >= url.size()) {
        return url;
    }
    // At least one character of authority belongs to the key.
    const std::size_t end = url.find('/', slash + 3);
    // No slash after the authority means that the URL is already a key. Hence applying this
    // function to a key gives the same key.
    return end == std::string_view::npos ? url : url.substr(0, end);
}

// ---- network-thread halves

void ScriptService::requestCanceled(
                             kyrma::ManagedPtr<hudp::RequestContext> context)
{
    KIVL_LOG_TRACE << "Request canceled.";
    // Read on a network thread, so the flag is atomic. Dispose may still run between this test and
    // the dispatched call, which is why the script half tests again.
    if (d_disposed.load()) {
        KIVL_LOG_WARN << "Ignoring event for disposed object.";
        return;
    }
    // The dispatched call shares ownership, so the address stays valid until `requestCanceledImpl`
    // has used it as the key into `d_contexts`.
    std::shared_ptr<hudp::RequestContext> shared =
        kyrma::SharedPtrUtil::toShared(std::move(context), d_allocator_p);
    d_dispatcher.dispatch(
        [this, shared] { requestCanceledImpl(shared); });
}

void ScriptService::sessionClosed(kyrma::ManagedPtr<hudp::ServerSession> session)
{
    KIVL_LOG_TRACE << "Session closed.";
    if (d_disposed.load()) {
        KIVL_LOG_WARN << "Ignoring event for disposed object.";
        return;
    }
    std::shared_ptr<hudp::ServerSession> shared =
        kyrma::SharedPtrUtil::toShared(std::move(session), d_allocator_p);
    d_dispatcher.dispatch([this, shared] { sessionClosedImpl(shared); });
}

int ScriptService::openSession(std::string_view                       url,
                               kyrma::ManagedPtr<hudp::ServerSession> session)
{
    KIVL_LOG_TRACE << "Open session for url: " << url;
    if (d_disposed.load()) {
        KIVL_LOG_WARN << "Ignoring session for disposed object.";
        // Nothing has been wrapped in a `Pending` yet, so no close is made here; the nonzero
        // result tells the caller that the session was not taken.
        return -1;
    }
    std::shared_ptr<Pending> pending = std::allocate_shared<Pending>(
        std::pmr::polymorphic_allocator<Pending>(d_allocator_p), url,
        d_allocator_p);
    pending->d_session =
        kyrma::SharedPtrUtil::toShared(std::move(session), d_allocator_p);
    // The call owns `pending`. If the dispatcher throws the call away, the last reference goes
    // with it and the session is closed.
    d_dispatcher.dispatch([this, pending] { openSessionImpl(pending); });
    // Means queued, not accepted: whether the URL is registered and the script has a handler is
    // found out later, on the script thread.
    return 0;
}

int ScriptService::handleRequest(kyrma::ManagedPtr<hudp::RequestContext> context,
                                 std::string_view                        url,
                                 const hudt::Message &message)
{
    KIVL_LOG_TRACE << "Handle request for url: " << url;
    if (d_disposed.load()) {
        KIVL_LOG_WARN << "Ignoring request for disposed object.";
        return -1;
    }
    std::shared_ptr<Pending> pending = std::allocate_shared<Pending>(
        std::pmr::polymorphic_allocator<Pending>(d_allocator_p), url,
        d_allocator_p);
    pending->d_context =
        kyrma::SharedPtrUtil::toShared(std::move(context), d_allocator_p);
    // The correlator of a received request is this service's to use: `handleRequestImpl` may put
    // the timer's holder object there. One that is already set is cleared with a warning, and the
    // request goes on.
    if (!pending->d_context->correlator().isUnset()) {
        KIVL_LOG_WARN
            << "Did not expect a set correlator on received request from URL: "
            << url;
        pending->d_context->setCorrelator(hudt::Correlator());
    }
    if (d_timeRequests) {
        // Only the native stopwatch here: script objects are made on the
        // script thread alone.
        pending->d_stopwatch = kyrma::ManagedPtrUtil::make<gaxa::Stopwatch>(
            d_allocator_p, d_engine_p, nullptr, d_allocator_p);
        // Started before the dispatch, so the measured time includes the wait for the script
        // thread.
        pending->d_stopwatch->stopwatch()->start();
    }
    // Copied, because the caller's message is a reference and the script half runs after this
    // method has returned.
    pending->d_message = message;
    d_dispatcher.dispatch([this, pending] { handleRequestImpl(pending); });
    return 0;
}

// ---- script-thread halves

bool ScriptService::isRegistered(std::string_view url, const char *what) const
{
    if (d_urls.find(serviceKey(url)) != d_urls.end()) {
        return true;
    }
    // `what` ends in "not ", which makes the text read "Dropping session for URL this service is
    // not registered for."
    KIVL_LOG_DEBUG << what << "registered for."
                   << "  URL: " << url << "  Registered: ["
                   << RegisteredKeys{&d_urls} << " ]";
    return false;
}

// Reads the method anew for each event, so a script may set or replace it after registering. Gives
// null after logging when reading the field fails or its value is no script object. The result is
// not owned; callers hold an `EngineGuard` while they use it.
zukp::ScriptObject *ScriptService::lookUp(zukt::CallContext *context,
                                          std::string_view   name) const
{
    const kemd::Datum value = d_implementation->getField(context, name);
    if (context->hasError()) {
        KIVL_LOG_ERROR << "Could not get '" << name
                       << "' method: " << context->pendingError().message();
        return nullptr;
    }
    if (!zuku::DatumUtil::isScriptObject(value)) {
        KIVL_LOG_ERROR << "'" << name << "' method is not valid: "
                       << Printed{&value};
        return nullptr;
    }
    return zuku::DatumUtil::scriptObject(value);
}

// Calls `method` with the implementation as its `this`. The call gets a context of its own, and an
// error thrown by the script ends in the log, so it does not reach the dispatcher or the network
// side.
void ScriptService::call(zukp::ScriptObject *method,
                         const kemd::Datum  *arguments,
                         int                 numArguments)
{
    kemma::LocalSequentialAllocator<256> arena(d_allocator_p);
    zukt::CallContext                    context(&arena);
    method->call(d_implementation.get(), &context,
                 zukt::CallArgs(arguments, numArguments));
    if (context.hasError()) {
        KIVL_LOG_ERROR << context.pendingError().message();
    }
}

void ScriptService::openSessionImpl(const std::shared_ptr<Pending> &pending)
{
    if (isDisposed()) {
        KIVL_LOG_DEBUG << "Dropping event for disposed script service.";
        return;
    }
    // A URL may have been removed while the call was queued. Returning here drops `pending`, which
    // closes the session.
    if (!isRegistered(pending->d_url,
                      "Dropping session for URL this service is not ")) {
        return;
    }
    // What the engine makes here lives until the handler has returned.
    zukp::EngineGuard                     guard(d_engine_p);
    kemma::LocalSequentialAllocator<256>  arena(d_allocator_p);
    zukt::CallContext                     context(&arena);
    // Looked up before the adapter is made: with no handler to give the session to, it stays with
    // `pending` and is closed there.
    zukp::ScriptObject *method = lookUp(&context, "openSession");
    if (!method) {
        return;
    }
    kyrma::Allocator *adapterAllocator = scriptServiceTagged(d_allocator_p, "serverSession");
    // The adapter shares the native session with `pending`, so `pending->d_session` is still good
    // as the map key below.
    kyrma::ManagedPtr<ServerSession> adapter =
        kyrma::ManagedPtrUtil::make<ServerSession>(
            adapterAllocator, d_engine_p,
            kyrma::SharedPtrUtil::toManaged(pending->d_session,
                                            adapterAllocator),
            this, adapterAllocator);
    ServerSession *raw = adapter.get();
    kyrma::ManagedPtr<zukp::ScriptObject> object =
        wrap(&context, d_engine_p, std::move(adapter));
    if (!object) {
        KIVL_LOG_ERROR << "Failed to create ServerSession: "
                       << context.pendingError().message();
        return;
    }
    // From here on the adapter answers for the session, and the destructor of `pending` must leave
    // it open.
    pending->d_handedOver = true;
    // Entered before the handler runs, because the script may close the session inside
    // `openSession`, and `serverSessionClosed` then has to find the entry.
    d_sessions[pending->d_session.get()] = raw;
    const kemd::Datum arguments[] = {
        kemd::Datum::createStringRef(pending->d_url.data(),
                                     int(pending->d_url.size()), &arena),
        zuku::DatumUtil::createScriptObject(object.get())};
    call(method, arguments, 2);
}

void ScriptService::handleRequestImpl(const std::shared_ptr<Pending> &pending)
{
    if (isDisposed()) {
        KIVL_LOG_DEBUG << "Dropping event for disposed script service.";
        return;
    }
    if (!isRegistered(pending->d_url,
                      "Dropping request for URL this service is not ")) {
        return;
    }
    // What the engine makes here lives until the handler has returned.
    zukp::EngineGuard                     guard(d_engine_p);
    kemma::LocalSequentialAllocator<256>  arena(d_allocator_p);
    zukt::CallContext                     context(&arena);
    zukp::ScriptObject *method = lookUp(&context, "handleRequest");
    if (!method) {
        return;
    }
    // Present when requests are timed. The script finds the running stopwatch as the field
    // `requestTimer` of an object that serves as the request's correlator.
    if (pending->d_stopwatch) {
        // Ends the process when the engine cannot wrap it, as every
        // construction of a built-in class does.
        kyrma::ManagedPtr<zukp::ScriptObject> timer =
            zuki::FactoryUtil::create(d_engine_p,
                                      std::move(pending->d_stopwatch));
        kyrma::ManagedPtr<zukp::ScriptObject> holder = d_engine_p->newObject();
        if (holder) {
            holder->setField(&context, "requestTimer",
                             zuku::DatumUtil::createScriptObject(timer.get()));
        }
        // The request is not handed over yet, so giving up here closes it instead of leaving its
        // sender without an end.
        if (!holder || context.hasError()) {
            KIVL_LOG_WARN << "Failed to set 'requestTimer' on correlator object.";
            return;
        }
        hudt::Correlator correlator;
        MessageUtil::datumToCorrelator(
            &context, &correlator, d_allocator_p,
            zuku::DatumUtil::createScriptObject(holder.get()));
        pending->d_context->setCorrelator(correlator);
    }
    kyrma::Allocator *adapterAllocator = scriptServiceTagged(d_allocator_p, "requestContext");
    // The adapter may ask for a session's object after this service is gone. The lookup below then
    // finds null in the cell and answers undefined.
    std::shared_ptr<ScriptService *> self = d_self;
    kyrma::ManagedPtr<RequestContext> adapter =
        kyrma::ManagedPtrUtil::make<RequestContext>(
            adapterAllocator, d_engine_p,
            kyrma::SharedPtrUtil::toManaged(pending->d_context,
                                            adapterAllocator),
            [self](hudp::ServerSession *session) {
                return *self ? (*self)->sessionObject(session)
                             : zuku::DatumUtil::undefined();
            },
            this, adapterAllocator);
    RequestContext *raw = adapter.get();
    kyrma::ManagedPtr<zukp::ScriptObject> object =
        wrap(&context, d_engine_p, std::move(adapter));
    if (!object) {
        KIVL_LOG_ERROR << "Failed to create RequestContext: "
                       << context.pendingError().message();
        return;
    }
    pending->d_handedOver = true;
    hudp::RequestContext *key = pending->d_context.get();
    // Both records are made before the handler is called, so that a reply or close made inside it
    // can remove them through `forgetContext`.
    d_contexts[key]           = raw;
    zukp::ScriptObject *address = object.get();
    // `collectReferences` does not report request contexts, so a script that drops one lets it be
    // collected. The weak reference reports that, and the entry keeps the native key because the
    // adapter can no longer be asked for it then.
    d_contextWeakRefs[address] = WeakEntry{
        d_engine_p->makeWeakReference(
            address, [self, address] {
                if (*self) {
                    (*self)->contextCollected(address);
                }
            }),
        key};

    kemma::LocalSequentialAllocator<1024> messageArena(
        scriptServiceTagged(d_allocator_p, "handleRequestImpl-message"));
    // A context apart from the one used for the adapter, so the error test below sees conversion
    // errors alone.
    zukt::CallContext conversion(&messageArena);
    kemd::Datum       message = MessageUtil::toDatum(
        &conversion, *d_objectFactory_p, &conversion, pending->d_message);
    if (conversion.hasError()) {
        KIVL_LOG_ERROR << "MessageUtil::toDatum failed: "
                       << conversion.pendingError().message();
        // The handler is still called, with null as its third argument, so the script can answer a
        // request whose message could not be converted.
        message = kemd::Datum::createNull();
    }
    KIVL_LOG_TRACE << "In dispatched request for: " << pending->d_url;
    const kemd::Datum arguments[] = {
        zuku::DatumUtil::createScriptObject(address),
        kemd::Datum::createStringRef(pending->d_url.data(),
                                     int(pending->d_url.size()), &arena),
        message};
    call(method, arguments, 3);
}

void ScriptService::sessionClosedImpl(
                          const std::shared_ptr<hudp::ServerSession> &session)
{
    if (isDisposed()) {
        KIVL_LOG_DEBUG << "Dropping event for disposed script service.";
        return;
    }
    // No entry is left when the script closed the session itself, or when `openSessionImpl`
    // dropped it; the handler is then not called.
    SessionMap::iterator found = d_sessions.find(session.get());
    if (found == d_sessions.end()) {
        KIVL_LOG_WARN << "Dropping session closed event for expired session.";
        return;
    }
    zukp::EngineGuard guard(d_engine_p);
    ServerSession *adapter = found->second;
    // The handler may be the last to see the object: keep it until then.
    kyrma::ManagedPtr<zukp::ScriptObject> object =
        d_engine_p->makeStrongReference(adapter->scriptObject());
    // A later `close` by the script on this object must not report back to a service that no
    // longer has an entry for it.
    adapter->setListener(nullptr);
    // Done before the method lookup, so the map is right even when the script has no
    // `sessionClosed`. The entry also was what made `collectReferences` report the object, so the
    // strong reference has to exist first.
    d_sessions.erase(found);
    kemma::LocalSequentialAllocator<256> arena(d_allocator_p);
    zukt::CallContext                    context(&arena);
    zukp::ScriptObject *method = lookUp(&context, "sessionClosed");
    if (!method) {
        return;
    }
    const kemd::Datum argument = zuku::DatumUtil::createScriptObject(object.get());
    call(method, &argument, 1);
}

void ScriptService::requestCanceledImpl(
                         const std::shared_ptr<hudp::RequestContext> &context)
{
    if (isDisposed()) {
        KIVL_LOG_DEBUG << "Dropping event for disposed script service.";
        return;
    }
    ContextMap::iterator found = d_contexts.find(context.get());
    if (found == d_contexts.end()) {
        KIVL_LOG_WARN << "Dropping request canceled event for expired context.";
        return;
    }
    zukp::EngineGuard guard(d_engine_p);
    RequestContext *adapter = found->second;
    // Contexts are held weakly, so without this reference the engine could free the object, and
    // the adapter with it, before the handler has seen it.
    kyrma::ManagedPtr<zukp::ScriptObject> object =
        d_engine_p->makeStrongReference(adapter->scriptObject());
    adapter->setListener(nullptr);
    d_contexts.erase(found);
    // Dropping the weak reference here means that a later collection of this object no longer
    // leads to `contextCollected`.
    d_contextWeakRefs.erase(adapter->scriptObject());
    kemma::LocalSequentialAllocator<256> arena(d_allocator_p);
    zukt::CallContext                    callContext(&arena);
    zukp::ScriptObject *method = lookUp(&callContext, "requestCanceled");
    if (!method) {
        return;
    }
    const kemd::Datum argument = zuku::DatumUtil::createScriptObject(object.get());
    call(method, &argument, 1);
}

// ---- script thread

void ScriptService::addUrl(std::string_view domain)
{
    const std::string_view key = serviceKey(domain);
    if (d_urls.find(key) == d_urls.end()) {
        d_urls.emplace(key);
    }
}

void ScriptService::removeUrl(std::string_view domain)
{
    UrlSet::iterator found = d_urls.find(serviceKey(domain));
    if (found != d_urls.end()) {
        d_urls.erase(found);
    }
}

void ScriptService::collectReferences(
                          std::pmr::vector<zukp::ScriptObject *> *references)
{
    // Empty after `dispose`, which also clears the sessions, so a disposed service reports
    // nothing.
    if (d_implementation) {
        references->push_back(d_implementation.get());
    }
    // Open sessions stay alive even when the script keeps no reference, since the network may
    // still close them and `sessionClosed` needs the object.
    for (const SessionMap::value_type &entry : d_sessions) {
        if (zukp::ScriptObject *object = entry.second->scriptObject()) {
            references->push_back(object);
        }
    }
}

void ScriptService::dispose()
{
    // The exchange makes a second call return at once, and from this moment the network halves
    // turn new events away.
    if (d_disposed.exchange(true)) {
        return;
    }
    // Detached before the maps are emptied, so no queued call works on a half-cleared service.
    mefm::ManagedEventDispatcher::detach(d_dispatcher.data().get());
    for (ContextMap::value_type &entry : d_contexts) {
        entry.first->close();
        entry.second->setListener(nullptr);
    }
    // Cleared after the loop, not entry by entry, so that the map does not change while it is
    // walked.
    d_contexts.clear();
    for (SessionMap::value_type &entry : d_sessions) {
        entry.first->close();
        entry.second->setListener(nullptr);
    }
    d_sessions.clear();
    d_implementation.reset();
    *d_self = nullptr;
    // Last, after the cell was set to null: a collection callback that still arrives does nothing.
    d_contextWeakRefs.clear();
}

// Gives undefined for null, for a session that was closed or dropped, and for an adapter without a
// script object. Request contexts reach this through `d_self`.
kemd::Datum ScriptService::sessionObject(hudp::ServerSession *session) const
{
    SessionMap::const_iterator found = d_sessions.find(session);
    if (found == d_sessions.end() || !found->second->scriptObject()) {
        return zuku::DatumUtil::undefined();
    }
    return zuku::DatumUtil::createScriptObject(found->second->scriptObject());
}

void ScriptService::contextCollected(zukp::ScriptObject *object)
{
    WeakMap::iterator found = d_contextWeakRefs.find(object);
    // The request was answered, closed or canceled before its object was collected, and its
    // records went then.
    if (found == d_contextWeakRefs.end()) {
        return;
    }
    // The adapter goes with its object (and closes an unanswered request
    // itself): only the records are dropped here.
    d_contexts.erase(found->second.d_context_p);
    // Erased last, because the key for `d_contexts` is read from this entry.
    d_contextWeakRefs.erase(found);
}

void ScriptService::forgetContext(RequestContext *adapter)
{
    ContextMap::iterator found = d_contexts.find(adapter->context().get());
    // Comparing the adapter as well makes sure that the entry is this one's own and not that of a
    // later request whose native object has the same address.
    if (found != d_contexts.end() && found->second == adapter) {
        d_contextWeakRefs.erase(adapter->scriptObject());
        d_contexts.erase(found);
    }
    // Outside the test, so the listener is cleared even when no entry was found, and the adapter
    // reports nothing more.
    adapter->setListener(nullptr);
}

void ScriptService::contextClosed(RequestContext *context)
{
    forgetContext(context);
}

// A final response ends a request just as a close does: cancellations that arrive later find no
// entry and are dropped with a warning.
void ScriptService::finalResponseSent(RequestContext *context)
{
    forgetContext(context);
}

void ScriptService::serverSessionClosed(ServerSession *session)
{
    // Called when the script closes the session. With the entry gone, a close event from the
    // network for the same session is logged as expired and does not reach the script's
    // `sessionClosed`.
    SessionMap::iterator found = d_sessions.find(session->session().get());
    if (found != d_sessions.end() && found->second == session) {
        d_sessions.erase(found);
    }
    session->setListener(nullptr);
}

}  // namespace gaxhud
