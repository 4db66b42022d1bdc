/*
 * Lets a script drive one native network session. Requests and correlators pass through
 * MessageUtil on their way between script values and native ones, and request correlators are also
 * entered in a registry that the session does not own. `close` notifies the creator through a
 * callback but keeps the native session, whereas `dispose` drops both.
 */
#include <gaxhud_clientsession.h>

#include <gaxhud_correlatorregistry.h>
#include <gaxhud_messageutil.h>

#include <hudt_correlator.h>
#include <hudt_request.h>

#include <zukp_scriptobject.h>
#include <zukt_blueprint.h>
#include <zukt_callcontext.h>
#include <zuku_reader.h>

#include <kemma_localsequentialallocator.h>

#include <utility>

namespace gaxhud {

ClientSession::ClientSession(zukp::Engine                          *engine,
                             kyrma::ManagedPtr<hudp::ClientSession> session,
                             CorrelatorRegistry                    *registry,
                             const CloseCallback &closeCallback,
                             kyrma::Allocator    *basicAllocator)
: AdaptedObject(engine, nullptr, basicAllocator)
, d_registry_p(registry)
, d_closeCallback(closeCallback)
{
    setNative(std::move(session));
}

ClientSession::~ClientSession()
{
    // In a destructor this call resolves to this class's own `dispose`, so destroying an unclosed
    // session does not run the close callback.
    dispose();
}

// The members bound here use `native()` without a null test, so each needs the session to be still
// held.
void ClientSession::blueprint(zukt::Blueprint *blueprint)
{
    blueprint->setName("ClientSession");
    blueprint->addMethod("close", bindAdapterMethod(&ClientSession::close));
    blueprint->addMethod("cancelRequest",
                         bindAdapterMethod(&ClientSession::cancelRequest));
    blueprint->addMethod("sendRequest",
                         bindAdapterMethod(&ClientSession::sendRequest));
    blueprint->addAccessorProperty("sessionId",
                                   bindAdapterGetter(&ClientSession::sessionId));
}

void ClientSession::dispose()
{
    d_closeCallback = nullptr;
    AdaptedObject::dispose();
}

void ClientSession::getReferences(
                          std::pmr::vector<zukp::ScriptObject *> *references)
{
    // The collector may ask after `dispose`, hence the test of `native()` first; a correlator that
    // holds no object, or a null one, adds nothing.
    if (native() && native()->correlator().isObject() &&
        native()->correlator().object()) {
        references->push_back(static_cast<zukp::ScriptObject *>(
            native()->correlator().object().get()));
    }
}

void ClientSession::close(zukt::CallContext *)
{
    native()->close();
    if (d_closeCallback) {
        // Cleared first: the requester must hear of the close only once.
        CloseCallback callback = std::move(d_closeCallback);
        // A moved-from std::function has an unspecified value, so only this assignment makes the
        // test above fail on a second `close`.
        d_closeCallback        = nullptr;
        // Runs from the local copy, which stays alive even if the callback leads to `dispose`.
        callback(native());
    }
}

void ClientSession::cancelRequest(zukt::CallContext *context,
                                  const kemd::Datum &correlator)
{
    hudt::Correlator target;
    MessageUtil::datumToCorrelator(context, &target, allocator(), correlator);
    // After a failed conversion `target` may not name the script's request, so nothing is
    // cancelled.
    if (!context->hasError()) {
        native()->cancelRequest(target);
    }
}

void ClientSession::sendRequest(zukt::CallContext  *,
                                const zuku::Reader &request)
{
    // Declared before the request, so the message built on it is destroyed first.
    kemma::LocalSequentialAllocator<1024> arena(allocator());
    hudt::Request nativeRequest{hudt::Correlator(), hudt::Message(&arena)};
    // Object correlators outlive the call: their blocks come from the
    // adapter's allocator, not the arena.
    MessageUtil::readRequest(&nativeRequest, allocator(), request);
    // Has to follow `readRequest`: until then the correlator is the default one.
    d_registry_p->add(nativeRequest.correlator);
    // A refusal (a correlator already in use, say) is logged by the network
    // layer and is not the script's concern.
    native()->sendRequest(nativeRequest);
}

kemd::Datum ClientSession::sessionId(zukt::CallContext *context)
{
    return MessageUtil::correlatorToDatum(context, native()->correlator());
}

}  // namespace gaxhud
