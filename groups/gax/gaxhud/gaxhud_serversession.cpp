/*
 * Wraps a network session as a script object, turning script values into hudt messages and
 * correlators on the way in and correlators back into script values on the way out. The correlator
 * is stored only in the session, so the script property and the reference hook both read it from
 * there. Closing also runs a callback to the listener, which can be replaced or cleared at any
 * time through the setter.
 */
#include <gaxhud_serversession.h>

#include <gaxhud_messageutil.h>

#include <hudt_correlator.h>
#include <hudt_message.h>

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

ServerSessionListener::~ServerSessionListener() = default;

ServerSession::ServerSession(zukp::Engine                          *engine,
                             kyrma::ManagedPtr<hudp::ServerSession> session,
                             ServerSessionListener                 *listener,
                             kyrma::Allocator *basicAllocator)
: AdaptedObject(engine, nullptr, basicAllocator)
, d_listener_p(listener)
, d_session(kyrma::SharedPtrUtil::toShared(
      std::move(session),
      kyrma::DefaultAllocator::orDefault(
          mefma::TaggedAllocatorUtil::allocatorFor(allocator(), "d_session"))))
{
    // The base holds the session lent: the share above owns it.
    setNative(kyrma::ManagedPtr<hudp::ServerSession>(d_session.get(),
                                                     kyrma::ManagedPtrDeleter()));
}

ServerSession::~ServerSession() = default;

void ServerSession::blueprint(zukt::Blueprint *blueprint)
{
    blueprint->setName("ServerSession");
    blueprint->addMethod("close", bindAdapterMethod(&ServerSession::close));
    blueprint->addMethod("isClosed",
                         bindAdapterMethod(&ServerSession::isClosed));
    blueprint->addMethod("sendMessage",
                         bindAdapterMethod(&ServerSession::sendMessage));
    // The setter is a hand-written lambda, so it must resolve the adapter from `this` itself.
    blueprint->addAccessorProperty(
        "correlator", bindAdapterGetter(&ServerSession::correlator),
        [](zukp::ScriptObject *self, zukt::CallContext *context,
           const kemd::Datum &value) {
            ServerSession *adapter = resolveAdapter(context, self);
            if (!adapter) {
                // An error already set while resolving is kept; the bad-this error is added only
                // when there is none.
                if (!context->hasError()) {
                    zuku::CallUtil::setBadThisError(
                        context, zuku::TypeNameUtil::name<ServerSession>());
                }
                return;
            }
            adapter->setCorrelator(context, value);
        });
}

void ServerSession::getReferences(
                          std::pmr::vector<zukp::ScriptObject *> *references)
{
    // Read afresh on each call, so an object that has been replaced as correlator is no longer
    // reported.
    const hudt::Correlator correlator = d_session->correlator();
    if (correlator.isObject() && correlator.object()) {
        // The downcast is unchecked: an object correlator on this session must hold a
        // zukp::ScriptObject.
        references->push_back(
            static_cast<zukp::ScriptObject *>(correlator.object().get()));
    }
}

void ServerSession::close(zukt::CallContext *, const zuku::Reader &message)
{
    // Only undefined means no last message; null, like other values, goes through readMessage.
    if (message.type() == zuku::Reader::e_UNDEFINED) {
        d_session->close();
    }
    else {
        // Declared before the message so that it outlives it; needs beyond the 1024-byte buffer
        // fall back to the adapter's allocator.
        kemma::LocalSequentialAllocator<1024> arena(allocator());
        hudt::Message                         last(&arena);
        MessageUtil::readMessage(&last, message);
        d_session->close(last);
    }
    // Runs after the session's close, so the listener is told last. A listener that calls
    // setListener(nullptr) here is not told of a second close.
    if (d_listener_p) {
        d_listener_p->serverSessionClosed(this);
    }
}

bool ServerSession::isClosed(zukt::CallContext *)
{
    return d_session->isClosed();
}

void ServerSession::sendMessage(zukt::CallContext *, const zuku::Reader &message)
{
    kemma::LocalSequentialAllocator<1024> arena(allocator());
    hudt::Message                         pushed(&arena);
    MessageUtil::readMessage(&pushed, message);
    d_session->sendMessage(pushed);
}

kemd::Datum ServerSession::correlator(zukt::CallContext *context)
{
    return MessageUtil::correlatorToDatum(context, d_session->correlator());
}

void ServerSession::setCorrelator(zukt::CallContext *context,
                                  const kemd::Datum &value)
{
    hudt::Correlator target;
    MessageUtil::datumToCorrelator(context, &target, allocator(), value);
    // A failed conversion leaves the previous correlator in place and the error in the context for
    // the script.
    if (!context->hasError()) {
        d_session->setCorrelator(target);
    }
}

}  // namespace gaxhud
