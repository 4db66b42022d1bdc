/*
 * Binds three script methods to a lent network interface and remembers what scripts register
 * through them. Arguments are checked first, then the network is called, and only a success
 * reaches the set of recorded pairs. That set holds plain handle pointers, so the collection hook
 * reports their script objects, and dispose walks the same set to undo the registrations.
 * Requesters made here share this object's correlator registry, which the hook purges before it
 * reads it. Bad arguments surface either as conversion exceptions or as errors set on the call
 * context.
 */
#include <gaxhud_interface.h>

#include <gaxhud_messageutil.h>
#include <gaxhud_requester.h>
#include <gaxhud_scriptservice.h>
#include <gaxhud_service.h>

#include <hudp_requester.h>
#include <hudt_event.h>
#include <hudt_registrationoptions.h>

#include <zuki_factoryutil.h>
#include <zukp_engine.h>
#include <zukp_garbagecollectable.h>
#include <zukp_scriptobject.h>
#include <zukt_blueprint.h>
#include <zukt_callcontext.h>
#include <zukt_conversionexception.h>
#include <zukt_errorcode.h>
#include <zuku_datumutil.h>
#include <zuku_reader.h>
#include <zuku_typenameutil.h>

#include <mefma_taggedallocatorutil.h>

#include <kemd_datum.h>
#include <kemd_datumconvertutil.h>
#include <kivl_log.h>
#include <kivl_logstream.h>
#include <kyrma_defaultallocator.h>
#include <kyrma_sharedptrutil.h>

#include <optional>
#include <utility>
#include <vector>

namespace gaxhud {
namespace {

KIVL_LOG_SET_CATEGORY("GAXHUD.INTERFACE");

kyrma::Allocator *tagged(kyrma::Allocator *allocator, const char *tag)
{
    // A null result from the tagged lookup falls back to the default allocator, so callers can use
    // the returned pointer directly.
    return kyrma::DefaultAllocator::orDefault(
        mefma::TaggedAllocatorUtil::allocatorFor(allocator, tag));
}

bool isScriptObjectType(int type)
{
    // Functions and arrays count as objects here, so they pass this test and are turned down, if
    // at all, by a later and more specific one.
    return type == zuku::Reader::e_MAP || type == zuku::Reader::e_ARRAY ||
           type == zuku::Reader::e_FUNCTION;
}

// The Service handle behind `reader`: "object" for a value that is no
// script object, the Service class for one of another class.
Service *serviceArgument(const zuku::Reader &reader)
{
    // Both tests are needed for the right message: 5 fails here as "object", while {} passes and
    // fails in `toNative`, which names the Service class instead.
    if (!isScriptObjectType(reader.type()) ||
        !zuku::DatumUtil::isScriptObject(reader.value())) {
        MessageUtil::raiseExpected(reader, "object");
    }
    try {
        return reader.toNative<Service>();
    }
    catch (const zukt::ConversionException &error) {
        // Raised again with the path and message unchanged, so that the error code is the same
        // UNEXPECTED_TYPE that `MessageUtil::raiseExpected` gives.
        zukt::ConversionException::raise(error.path(),
                                         zukt::ErrorCode::e_UNEXPECTED_TYPE,
                                         error.message(), nullptr);
    }
}

// The registration options of `reader`: empty for undefined or null.
std::optional<hudt::RegistrationOptions> readOptions(const zuku::Reader &reader)
{
    const int type = reader.type();
    if (type == zuku::Reader::e_UNDEFINED || type == zuku::Reader::e_NULL) {
        return std::nullopt;
    }
    if (!isScriptObjectType(type)) {
        MessageUtil::raiseExpected(reader, "object");
    }
    hudt::RegistrationOptions options;
    const zuku::Reader        priority = reader.property("priority");
    // An absent priority keeps the default of `RegistrationOptions`, so {} yields options that are
    // present but unchanged. This differs from undefined or null, which yield no options at all.
    if (priority.type() != zuku::Reader::e_UNDEFINED) {
        int value = 0;
        // The conversion refuses values that are not whole: 2.0 becomes 2, while 2.5 raises "int"
        // with the path of the priority property.
        if (kemd::DatumConvertUtil::toInt(&value, priority.value()) != 0) {
            MessageUtil::raiseExpected(priority, "int");
        }
        options.priority = value;
    }
    return options;
}

}  // namespace

Interface::Interface(zukp::Engine                                 *engine,
                     hudp::Interface                              *network,
                     zuki::ObjectFactory                          *objectFactory,
                     const std::shared_ptr<mefp::EventDispatcher> &dispatcher,
                     zukp::DisposablesRegistry                    *registry,
                     kyrma::Allocator *basicAllocator)
: AdaptedObject(engine, registry, basicAllocator)
, d_correlatorRegistry(tagged(allocator(), "d_correlatorRegistry"))
, d_objectFactory_p(objectFactory)
, d_registeredServices(tagged(allocator(), "d_registeredServices"))
, d_dispatcher(dispatcher)
{
    setNative(kyrma::ManagedPtr<hudp::Interface>(network,
                                                 kyrma::ManagedPtrDeleter()));
}

Interface::~Interface() = default;

void Interface::blueprint(zukt::Blueprint *blueprint)
{
    blueprint->setName("Interface");
    blueprint->addMethod("createRequester",
                         bindAdapterMethod(&Interface::createRequester));
    blueprint->addMethod("registerService",
                         bindAdapterMethod(&Interface::registerService));
    blueprint->addMethod("unregisterService",
                         bindAdapterMethod(&Interface::unregisterService));
}

void Interface::dispose()
{
    if (isDisposed()) {
        return;
    }
    // The registrations made through a disposed interface must not
    // outlive it.
    for (const Registration &entry : d_registeredServices) {
        // Needs `native()`, so the loop runs before the base's dispose. A pair recorded twice is
        // unregistered twice, because the set keeps duplicates.
        native()->unregisterService(entry.second->service().get(), entry.first);
    }
    d_registeredServices.clear();
    AdaptedObject::dispose();
}

void Interface::getReferences(
                          std::pmr::vector<zukp::ScriptObject *> *references)
{
    // Purging first keeps the registry from growing with dead entries, since this hook is where
    // they are dropped.
    d_correlatorRegistry.purge();
    d_correlatorRegistry.collect(references);
    references->reserve(references->size() + d_registeredServices.size());
    for (const Registration &entry : d_registeredServices) {
        // A handle without a script object adds nothing. For the others this report is what keeps
        // the handle pointers in the set usable after the script has dropped its own reference.
        if (zukp::ScriptObject *object = entry.second->scriptObject()) {
            references->push_back(object);
        }
    }
}

kyrma::ManagedPtr<zukp::ScriptObject> Interface::createRequester(
                                             zukt::CallContext *context,
                                             const kemd::Datum &callback)
{
    // Two tests give two messages: 42 is no script object and fails as "object", while {} is one
    // but has the wrong kind and fails as "function".
    if (!zuku::DatumUtil::isScriptObject(callback)) {
        context->setTypeError("object", callback);
        return nullptr;
    }
    zukp::ScriptObject *function = zuku::DatumUtil::scriptObject(callback);
    if (function->kind() != zukp::ScriptObject::e_FUNCTION) {
        context->setTypeError("function", callback);
        return nullptr;
    }
    kyrma::Allocator *requesterAllocator = tagged(allocator(), "createRequester");
    kyrma::ManagedPtr<Requester> requester =
        kyrma::ManagedPtrUtil::make<Requester>(
            requesterAllocator, engine(), function, d_dispatcher.get(),
            &d_correlatorRegistry, d_objectFactory_p, registry(),
            requesterAllocator);
    // Taken before the move below, which empties `requester`. The script object then owns the
    // adapter, so `raw` is usable only as long as that object lives.
    Requester *raw = requester.get();
    const std::string_view typeName = zuku::TypeNameUtil::name<Requester>();
    zuki::FactoryUtil::ensureBlueprint(engine(), typeName, &Requester::blueprint);
    kyrma::ManagedPtr<zukp::ScriptObject> object = engine()->createObject(
        kyrma::ManagedPtr<zukp::GarbageCollectable>(std::move(requester)),
        typeName);
    if (!object) {
        zuki::FactoryUtil::setConstructionError(context, typeName);
        return nullptr;
    }
    std::shared_ptr<mefp::EventDispatcher> dispatcher = raw->dispatcher();
    // The script object must exist before this call, because the callback needs `raw`. The
    // callback holds its own share of the dispatcher, copied into the capture.
    kyrma::ManagedPtr<hudp::Requester>     made = native()->createRequester(
        [raw, requesterAllocator,
         dispatcher](const std::vector<hudt::Event> &events) {
            Requester::dispatchRequesterEvents(raw, requesterAllocator,
                                               dispatcher, events);
        });
    if (!made) {
        // The half-made requester leaves the registry now; its script
        // object goes with the next collection.
        static_cast<zukp::Disposable *>(raw)->dispose();
        context->setError(zukt::ErrorCode::e_UNSPECIFIED_ERROR,
                          "Unable to create requester");
        return nullptr;
    }
    // Until this point the requester has no native side, which is why the object is returned to
    // the script only after it.
    raw->setNative(std::move(made));
    return object;
}

void Interface::registerService(zukt::CallContext  *context,
                                std::string_view    domain,
                                const zuku::Reader &service,
                                const zuku::Reader &options)
{
    KIVL_LOG_TRACE << "Register service on domain: " << domain;
    // Handle and options are both read before the network is called, so a conversion exception
    // from either leaves the network and the recorded pairs as they were.
    Service *handle = serviceArgument(service);
    const std::optional<hudt::RegistrationOptions> registration =
                                                        readOptions(options);
    // The network gets a managed pointer made from the handle's shared one. The handle keeps its
    // service, which `unregisterService` and `dispose` later pass to the network by address.
    kyrma::ManagedPtr<hudp::Service> shared =
        kyrma::SharedPtrUtil::toManaged(handle->service(), allocator());
    // The presence of options picks the overload, not their content: {} takes the longer one with
    // priority 0.
    const int rc = registration
                       ? native()->registerService(domain, std::move(shared),
                                                   *registration)
                       : native()->registerService(domain, std::move(shared));
    if (rc != 0) {
        context->setError(zukt::ErrorCode::e_UNSPECIFIED_ERROR,
                          "Unable to register service");
        return;
    }
    // Done only after the network has accepted, so a refused domain never becomes a URL of the
    // script service. Handles without a script service skip the step.
    if (ScriptService *scriptService = handle->scriptService()) {
        scriptService->addUrl(domain);
    }
    // The set accepts equal pairs, so registering the same service twice on one domain leaves two
    // entries.
    d_registeredServices.emplace(
        std::pmr::string(domain, d_registeredServices.get_allocator()), handle);
}

void Interface::unregisterService(zukt::CallContext  *context,
                                  const zuku::Reader &service,
                                  std::string_view    domain)
{
    Service *handle = serviceArgument(service);
    if (native()->unregisterService(handle->service().get(), domain) != 0) {
        context->setError(zukt::ErrorCode::e_UNSPECIFIED_ERROR,
                          "Unable to unregister service");
        return;
    }
    if (ScriptService *scriptService = handle->scriptService()) {
        scriptService->removeUrl(domain);
    }
    const Registration key(
        std::pmr::string(domain, d_registeredServices.get_allocator()), handle);
    // Erasing by key removes all equal pairs after a single network call: with ('d', a) recorded
    // twice and ('d', b) once, unregistering a from 'd' leaves only ('d', b).
    d_registeredServices.erase(key);
}

}  // namespace gaxhud
