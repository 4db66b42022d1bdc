/*
 * Forwards script calls to a wrapped native service. Each of the four script methods takes the
 * native context or session out of its adapter argument, gives the wrapped service a managed
 * pointer to it, and passes back the service's result where there is one. `d_service` keeps the
 * service alive, while `d_scriptService_p` is a second, non-owning view of the same object that is
 * set only for script services and only until dispose.
 */
#include <gaxhud_service.h>

#include <gaxhud_messageutil.h>
#include <gaxhud_requestcontext.h>
#include <gaxhud_scriptservice.h>
#include <gaxhud_serversession.h>

#include <hudp_requestcontext.h>
#include <hudp_serversession.h>
#include <hudp_service.h>
#include <hudt_message.h>

#include <zukt_blueprint.h>
#include <zukt_callcontext.h>
#include <zukt_conversionexception.h>
#include <zukt_errorcode.h>
#include <zuku_reader.h>

#include <mefma_taggedallocatorutil.h>

#include <kemma_localsequentialallocator.h>
#include <kyrma_defaultallocator.h>
#include <kyrma_sharedptrutil.h>

#include <utility>

namespace gaxhud {
namespace {

// The adapter of class ADAPTER behind `reader`'s value; anything else
// raises the reader's mismatch naming the class, with the code of type
// errors.
template <class ADAPTER>
ADAPTER *adapterArgument(const zuku::Reader &reader)
{
    try {
        return reader.toNative<ADAPTER>();
    }
    catch (const zukt::ConversionException &error) {
        // Path and text stay as the reader gave them and the code becomes UNEXPECTED_TYPE; a
        // session given as a request still reads `Expected: gaxhud::RequestContext but received:
        // Map from arguments[0]`.
        zukt::ConversionException::raise(error.path(),
                                         zukt::ErrorCode::e_UNEXPECTED_TYPE,
                                         error.message(), nullptr);
    }
}

}  // namespace

Service::Service(zukp::Engine                    *engine,
                 kyrma::ManagedPtr<hudp::Service> service,
                 zukp::DisposablesRegistry       *registry,
                 kyrma::Allocator                *basicAllocator)
: AdaptedObject(engine, registry, basicAllocator)
, d_scriptService_p(nullptr)
, d_service(kyrma::SharedPtrUtil::toShared(
      std::move(service),
      kyrma::DefaultAllocator::orDefault(
          mefma::TaggedAllocatorUtil::allocatorFor(allocator(), "d_service"))))
{
    // Null for a service of another kind, which makes dispose and getReferences skip the script
    // part. The raw pointer stays valid because `d_service` shares the same object.
    d_scriptService_p = dynamic_cast<ScriptService *>(d_service.get());
}

Service::~Service() = default;

void Service::blueprint(zukt::Blueprint *blueprint)
{
    blueprint->setName("Service");
    blueprint->addMethod("requestCanceled",
                         bindAdapterMethod(&Service::requestCanceled));
    blueprint->addMethod("sessionClosed",
                         bindAdapterMethod(&Service::sessionClosed));
    blueprint->addMethod("openSession", bindAdapterMethod(&Service::openSession));
    blueprint->addMethod("handleRequest",
                         bindAdapterMethod(&Service::handleRequest));
}

void Service::dispose()
{
    if (isDisposed()) {
        return;
    }
    if (d_scriptService_p) {
        d_scriptService_p->dispose();
        // From here getReferences reports nothing more for this handle, and `d_service` is left
        // alone for its other owners.
        d_scriptService_p = nullptr;
    }
    AdaptedObject::dispose();
}

void Service::getReferences(std::pmr::vector<zukp::ScriptObject *> *references)
{
    if (d_scriptService_p) {
        d_scriptService_p->collectReferences(references);
    }
}

void Service::requestCanceled(zukt::CallContext *, const zuku::Reader &request)
{
    RequestContext *adapter = adapterArgument<RequestContext>(request);
    d_service->requestCanceled(
        kyrma::SharedPtrUtil::toManaged(adapter->context(), allocator()));
}

void Service::sessionClosed(zukt::CallContext *, const zuku::Reader &session)
{
    ServerSession *adapter = adapterArgument<ServerSession>(session);
    d_service->sessionClosed(
        kyrma::SharedPtrUtil::toManaged(adapter->session(), allocator()));
}

int Service::openSession(zukt::CallContext  *,
                         std::string_view    url,
                         const zuku::Reader &session)
{
    ServerSession *adapter = adapterArgument<ServerSession>(session);
    return d_service->openSession(
        url, kyrma::SharedPtrUtil::toManaged(adapter->session(), allocator()));
}

int Service::handleRequest(zukt::CallContext  *,
                           const zuku::Reader &request,
                           std::string_view    url,
                           const zuku::Reader &message)
{
    // The request is checked before the message is read, so with both wrong the error names
    // arguments[0].
    RequestContext *adapter = adapterArgument<RequestContext>(request);
    // Declared before `native`, so the memory outlives the message built in it. Both end with this
    // call, and a service that needs the message later must have its own copy.
    kemma::LocalSequentialAllocator<1024> arena(allocator());
    hudt::Message                         native(&arena);
    MessageUtil::readMessage(&native, message);
    return d_service->handleRequest(
        kyrma::SharedPtrUtil::toManaged(adapter->context(), allocator()), url,
        native);
}

}  // namespace gaxhud
