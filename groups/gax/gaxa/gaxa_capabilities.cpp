#include <gaxa_capabilities.h>

#include <gaxt_capabilities.h>

#include <zuki_factoryutil.h>
#include <zukt_blueprint.h>
#include <zukt_callcontext.h>
#include <zukt_errorcode.h>
#include <zuku_callutil.h>
#include <zuku_typenameutil.h>

#include <kemd_datummapbuilder.h>

#include <string>

namespace gaxa {
Capabilities::Capabilities(zukp::Engine       *engine,
                           gaxt::Capabilities *capabilities,
                           kyrma::Allocator   *basicAllocator)
: AdaptedObject(engine, nullptr, basicAllocator)
{
    // Lent: a deleter that releases nothing.
    setNative(kyrma::ManagedPtr<gaxt::Capabilities>(
                                    capabilities, kyrma::ManagedPtrDeleter()));
}

kyrma::ManagedPtr<zukp::ScriptObject> Capabilities::create(
                                        zukp::Engine       *engine,
                                        kyrma::Allocator   *allocator,
                                        gaxt::Capabilities *capabilities)
{
    return zuki::FactoryUtil::create(
        engine, kyrma::ManagedPtrUtil::make<Capabilities>(
                    allocator, engine, capabilities, allocator));
}

bool Capabilities::exists(std::string_view name) const
{
    return native()->hasCapability(name);
}

kemd::Datum Capabilities::retrieve(zukt::CallContext *context,
                                   std::string_view   name) const
{
    const gaxt::CapabilityRecord *record = native()->findCapability(name);
    if (!record) {
        context->setError(zukt::ErrorCode::e_UNSPECIFIED_ERROR,
                          "Capability '" + std::string(name)
                              + "' does not exist");
        return kemd::Datum::createNull();
    }
    kyrma::Allocator     *allocator = context->allocator();
    kemd::DatumMapBuilder builder(3, allocator);
    builder.pushBack("name", kemd::Datum::copyString(record->name(), allocator));
    builder.pushBack("owner",
                     kemd::Datum::copyString(record->owner(), allocator));
    builder.pushBack("deprecationDate",
                     kemd::Datum::createDate(record->deprecationDate()));
    return builder.commit();
}

void Capabilities::blueprint(zukt::Blueprint *blueprint)
{
    blueprint->setName("Capabilities");
    blueprint->addMethod("exists", bindAdapterMethod(&Capabilities::exists));
    blueprint->addMethod("retrieve",
                         bindAdapterMethod(&Capabilities::retrieve));
}

}  // namespace gaxa
