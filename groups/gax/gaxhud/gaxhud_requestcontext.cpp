/*
 * Presents one network request to script and funnels each way it can end through a shared hudp
 * context. Script calls arrive through the table built in blueprint, are read into native messages
 * and passed to d_context, after which the listener is told. d_finished records a final answer, so
 * that neither a later close nor the collection hook ends the request again. The correlator lives
 * on the network context, while the session value is fetched on demand and cached here. Both can
 * refer to script objects, so getReferences has to report them.
 */
#include <gaxhud_requestcontext.h>

#include <gaxhud_messageutil.h>

#include <hudp_requestcontext.h>
#include <hudp_serversession.h>
#include <hudt_correlator.h>
#include <hudt_message.h>

#include <zu3u_valueutil.h>
#include <zukp_scriptobject.h>
#include <zukt_blueprint.h>
#include <zukt_callcontext.h>
#include <zuku_callutil.h>
#include <zuku_reader.h>
#include <zuku_typenameutil.h>

#include <mefma_taggedallocatorutil.h>

#include <kemma_localsequentialallocator.h>
#include <kyrma_defaultallocator.h>
#include <kyrma_sharedptrutil.h>

#include <utility>

namespace gaxhud {
namespace {

kyrma::Allocator *contextTagged(kyrma::Allocator *allocator, const char *tag)
{
    return kyrma::DefaultAllocator::orDefault(
        mefma::TaggedAllocatorUtil::allocatorFor(allocator, tag));
}

}  // namespace

RequestContextListener::~RequestContextListener() = default;

// The base class is built first, which is why allocator() can already be used for d_context. The
// managed pointer becomes a shared one because context() hands out shares that may outlive this
// adapter.
RequestContext::RequestContext(zukp::Engine                           *engine,
                               kyrma::ManagedPtr<hudp::RequestContext> context,
                               const SessionFactory &sessionFactory,
                               RequestContextListener *listener,
                               kyrma::Allocator       *basicAllocator)
: AdaptedObject(engine, nullptr, basicAllocator)
, d_context(kyrma::SharedPtrUtil::toShared(std::move(context),
                                           contextTagged(allocator(), "d_context")))
, d_finished(false)
, d_listener_p(listener)
, d_session(kemd::Datum::createNull())
, d_sessionFactory(sessionFactory)
{
}

// Makes no close call of its own: for a dropped request that happens earlier, in
// scriptObjectCollected.
RequestContext::~RequestContext() = default;

void RequestContext::blueprint(zukt::Blueprint *blueprint)
{
    blueprint->setName("RequestContext");
    blueprint->addMethod("sendResponse",
                         bindAdapterMethod(&RequestContext::sendResponse));
    blueprint->addMethod("close", bindAdapterMethod(&RequestContext::close));
    blueprint->addMethod("isCanceled",
                         bindAdapterMethod(&RequestContext::isCanceled));
    blueprint->addMethod("session", bindAdapterMethod(&RequestContext::session));
    blueprint->addAccessorProperty(
        "correlator", bindAdapterGetter(&RequestContext::correlator),
        [](zukp::ScriptObject *self, zukt::CallContext *context,
           const kemd::Datum &value) {
            RequestContext *adapter = resolveAdapter(context, self);
            // A null adapter means the setter ran on some other object. An error already in the
            // context is kept, and the bad-this error is added only when there is none.
            if (!adapter) {
                if (!context->hasError()) {
                    zuku::CallUtil::setBadThisError(
                        context, zuku::TypeNameUtil::name<RequestContext>());
                }
                return;
            }
            adapter->setCorrelator(context, value);
        });
}

void RequestContext::getReferences(
                          std::pmr::vector<zukp::ScriptObject *> *references)
{
    if (d_context) {
        const hudt::Correlator correlator = d_context->correlator();
        // An unset or integer correlator has no object to report.
        if (correlator.isObject() && correlator.object()) {
            references->push_back(
                static_cast<zukp::ScriptObject *>(correlator.object().get()));
        }
    }
    zu3u::ValueUtil::collectScriptObjects(references, d_session);
}

void RequestContext::scriptObjectCollected()
{
    // A request the script let go of unanswered would otherwise keep its
    // client waiting.
    if (d_context && !d_finished && !d_context->isCanceled()) {
        d_context->close();
    }
    // The cached value refers to a script object without owning it, so it is forgotten before the
    // base class finishes the teardown.
    d_session = kemd::Datum::createNull();
    AdaptedObject::scriptObjectCollected();
}

void RequestContext::sendResponse(zukt::CallContext  *,
                                  const zuku::Reader &message,
                                  bool                isFinal)
{
    // The message borrows memory from the arena, so the arena is declared first and destroyed
    // last. The same order is used in close.
    kemma::LocalSequentialAllocator<1024> arena(allocator());
    hudt::Message                         response(&arena);
    MessageUtil::readMessage(&response, message);
    d_context->sendResponse(response, isFinal);
    // A partial response never reaches the listener. The flag is set before the call, so a
    // listener that asks isFinished() sees true.
    if (isFinal && d_listener_p) {
        d_finished = true;
        d_listener_p->finalResponseSent(this);
    }
}

void RequestContext::close(zukt::CallContext *, const zuku::Reader &message)
{
    if (!d_finished && !d_context->isCanceled()) {
        // Only undefined, which is also what a missing argument gives, means a close without a
        // message. Null goes to readMessage and is refused there, before anything is sent or the
        // listener is told.
        if (message.type() == zuku::Reader::e_UNDEFINED) {
            d_context->close();
        }
        else {
            kemma::LocalSequentialAllocator<1024> arena(allocator());
            hudt::Message                         last(&arena);
            MessageUtil::readMessage(&last, message);
            d_context->close(last);
        }
    }
    // Outside the check above on purpose of the contract: two closes in a row send one close but
    // notify an attached listener twice.
    if (d_listener_p) {
        d_listener_p->contextClosed(this);
    }
}

bool RequestContext::isCanceled(zukt::CallContext *)
{
    return d_context->isCanceled();
}

kemd::Datum RequestContext::session(zukt::CallContext *)
{
    // Nil doubles as the "not cached" mark, so a factory that answers null is asked again on each
    // call.
    if (d_session.type() != kemd::Datum::e_NIL) {
        return d_session;
    }
    // Holding the share in a local keeps the raw pointer given to the factory valid during the
    // call.
    const std::shared_ptr<hudp::ServerSession> native =
                                                    d_context->serverSession();
    const kemd::Datum value = d_sessionFactory
                                  ? d_sessionFactory(native.get())
                                  : zuku::DatumUtil::undefined();
    // Only script values (an object or undefined) are kept: they own no
    // storage, so the cache never dangles.
    if (value.type() == kemd::Datum::e_USERDEFINED) {
        d_session = value;
    }
    return value;
}

kemd::Datum RequestContext::correlator(zukt::CallContext *context)
{
    return MessageUtil::correlatorToDatum(context, d_context->correlator());
}

void RequestContext::setCorrelator(zukt::CallContext *context,
                                   const kemd::Datum &value)
{
    hudt::Correlator target;
    MessageUtil::datumToCorrelator(context, &target, allocator(), value);
    // A failed conversion leaves the old correlator in place: after 7, assigning 'abc' raises an
    // error and the property still reads 7.
    if (!context->hasError()) {
        d_context->setCorrelator(target);
    }
}

}  // namespace gaxhud
