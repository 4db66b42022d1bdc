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
namespace {

// The adapter itself behind `object` (its own members run, not the
// list's): null for another class, null with the disposed error once
// disposed.
Capabilities *resolveAdapter(zukt::CallContext  *context,
                             zukp::ScriptObject *object)
{
    Capabilities *adapter =
        object ? dynamic_cast<Capabilities *>(object->hostedObject())
               : nullptr;
    if (adapter && adapter->isDisposed()) {
        context->setDisposedError();
        return nullptr;
    }
    return adapter;
}

template <class MEMBER>
zukt::NativeFunction bindAdapterMethod(MEMBER member)
{
    return [member](zukp::ScriptObject   *self,
                    zukt::CallContext    *context,
                    const zukt::CallArgs &arguments) {
        return zuku::CallUtil::invokeMethodMember(
            &resolveAdapter, zuku::TypeNameUtil::name<Capabilities>(), member,
            self, context, arguments);
    };
}

}  // close unnamed namespace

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
