/*
 * Builds a script service from a script object and returns its handle. `create` works in stages:
 * read the options, check the four handlers, make the ScriptService, wrap it in a Service, and
 * have the engine turn that into a script object. Nothing is built until the checks have passed.
 * Bad options are raised as a conversion error, while a bad handler or a failed construction is
 * set on the call context and gives a null result.
 */
#include <gaxhud_servicefactory.h>

#include <gaxhud_messageutil.h>
#include <gaxhud_scriptservice.h>
#include <gaxhud_service.h>

#include <zuki_factoryutil.h>
#include <zukp_engine.h>
#include <zukp_garbagecollectable.h>
#include <zukp_scriptobject.h>
#include <zukt_blueprint.h>
#include <zukt_callcontext.h>
#include <zukt_errorcode.h>
#include <zuku_datumutil.h>
#include <zuku_reader.h>
#include <zuku_typenameutil.h>

#include <mefma_taggedallocatorutil.h>

#include <kyrma_defaultallocator.h>

#include <string>
#include <utility>

namespace gaxhud {
namespace {

// Falls back to the default allocator when the lookup for `tag` gives none.
kyrma::Allocator *factoryTagged(kyrma::Allocator *allocator, const char *tag)
{
    return kyrma::DefaultAllocator::orDefault(
        mefma::TaggedAllocatorUtil::allocatorFor(allocator, tag));
}

}  // namespace

std::optional<ScriptServiceOptions> ScriptServiceOptions::read(
                                                   const zuku::Reader &reader)
{
    const int type = reader.type();
    if (type == zuku::Reader::e_UNDEFINED || type == zuku::Reader::e_NULL) {
        return std::nullopt;
    }
    // Arrays and functions have types of their own, so `[]` is refused as `Expected: map but
    // received: Array`.
    if (type != zuku::Reader::e_MAP) {
        MessageUtil::raiseExpected(reader, "map");
    }
    ScriptServiceOptions options;
    const zuku::Reader   timeRequests = reader.property("timeRequests");
    // A missing property reads as undefined and keeps the default of false. Null is refused here,
    // although null is fine for the options as a whole, and 1 is not taken for true.
    if (timeRequests.type() != zuku::Reader::e_UNDEFINED) {
        if (timeRequests.type() != zuku::Reader::e_BOOL) {
            MessageUtil::raiseExpected(timeRequests, "bool");
        }
        options.d_timeRequests = timeRequests.asBool();
    }
    return options;
}

ServiceFactory::ServiceFactory(
                      zukp::Engine                                 *engine,
                      zuki::ObjectFactory                          *objectFactory,
                      const std::shared_ptr<mefp::EventDispatcher> &dispatcher,
                      zukp::DisposablesRegistry                    *registry,
                      kyrma::Allocator *basicAllocator)
: AdaptedObject(engine, registry, basicAllocator)
, d_objectFactory_p(objectFactory)
, d_dispatcher(dispatcher)
{
}

ServiceFactory::~ServiceFactory() = default;

void ServiceFactory::blueprint(zukt::Blueprint *blueprint)
{
    blueprint->setName("ServiceFactory");
    blueprint->addMethod("create", bindAdapterMethod(&ServiceFactory::create));
}

kyrma::ManagedPtr<zukp::ScriptObject> ServiceFactory::create(
                                         zukt::CallContext  *context,
                                         zukp::ScriptObject *implementation,
                                         const zuku::Reader &options)
{
    // Options are part of the arguments: their errors come first.
    const std::optional<ScriptServiceOptions> read =
                                             ScriptServiceOptions::read(options);
    static const char *const k_HANDLERS[] = {"requestCanceled", "sessionClosed",
                                             "openSession", "handleRequest"};
    for (const char *name : k_HANDLERS) {
        const kemd::Datum value = implementation->getField(context, name);
        // Reading a field can run a script getter; if that throws, its error is already in the
        // context and must not be replaced by the one below.
        if (context->hasError()) {
            return nullptr;
        }
        // The first test guards `scriptObject`, which needs a datum that holds an object: 1 fails
        // there, while `{}` passes it and fails on its kind.
        if (!zuku::DatumUtil::isScriptObject(value) ||
            zuku::DatumUtil::scriptObject(value)->kind() !=
                zukp::ScriptObject::e_FUNCTION) {
            context->setError(zukt::ErrorCode::e_UNSPECIFIED_ERROR,
                              std::string(name) + " in object is not a function");
            return nullptr;
        }
    }
    const bool timeRequests = read && read->d_timeRequests;

    kyrma::Allocator *serviceAllocator =
                                    factoryTagged(allocator(), "create-ScriptService");
    // The service is not given the registry; the handle made next is, and its dispose detaches the
    // service.
    kyrma::ManagedPtr<ScriptService> service =
        kyrma::ManagedPtrUtil::make<ScriptService>(
            serviceAllocator, engine(), implementation, d_dispatcher.get(),
            d_objectFactory_p, timeRequests, allocator());
    kyrma::Allocator *adapterAllocator = factoryTagged(allocator(), "create-adapter");
    kyrma::ManagedPtr<Service> handle = kyrma::ManagedPtrUtil::make<Service>(
        adapterAllocator, engine(), std::move(service), registry(),
        allocator());

    const std::string_view typeName = zuku::TypeNameUtil::name<Service>();
    // The blueprint has to be known under `typeName` before createObject uses that name.
    zuki::FactoryUtil::ensureBlueprint(engine(), typeName, &Service::blueprint);
    kyrma::ManagedPtr<zukp::ScriptObject> object = engine()->createObject(
        kyrma::ManagedPtr<zukp::GarbageCollectable>(std::move(handle)),
        typeName);
    if (!object) {
        zuki::FactoryUtil::setConstructionError(context, typeName);
    }
    return object;
}

}  // namespace gaxhud
