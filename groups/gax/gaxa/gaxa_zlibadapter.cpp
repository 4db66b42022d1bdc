#include <gaxa_zlibadapter.h>

#include <gaxa_blob.h>
#include <gaxa_zlibutil.h>

#include <mefs_memoutstream.h>
#include <zuki_factoryutil.h>
#include <zuki_objectfactory.h>
#include <zukp_scriptobject.h>
#include <zukt_blueprint.h>
#include <zukt_callcontext.h>
#include <zukt_errorcode.h>
#include <zuku_typenameutil.h>

#include <kemd_datum.h>

#include <string>

#include <zlib.h>

namespace gaxa {

ZlibAdapter::ZlibAdapter(zukp::Engine              *engine,
                         const zuki::ObjectFactory *objectFactory,
                         kyrma::Allocator          *basicAllocator)
: AdaptedObject(engine, nullptr, basicAllocator)
, d_objectFactory_p(objectFactory)
{
}

kyrma::ManagedPtr<zukp::ScriptObject> ZlibAdapter::create(
                                     zukp::Engine              *engine,
                                     const zuki::ObjectFactory *objectFactory,
                                     kyrma::Allocator          *allocator)
{
    return zuki::FactoryUtil::create(
        engine, kyrma::ManagedPtrUtil::make<ZlibAdapter>(
                    allocator, engine, objectFactory, allocator));
}

void ZlibAdapter::blueprint(zukt::Blueprint *blueprint)
{
    blueprint->setName("gaxa::ZlibAdapter");
    blueprint->addMethod("version", bindMethod(&ZlibAdapter::version));
    blueprint->addMethod("deflateFromBlob",
                         bindMethod(&ZlibAdapter::deflateFromBlob));
    blueprint->addMethod("inflateFromBlob",
                         bindMethod(&ZlibAdapter::inflateFromBlob));
}

kemd::Datum ZlibAdapter::version(zukt::CallContext *context)
{
    return kemd::Datum::copyString(::zlibVersion(), context->allocator());
}

kyrma::ManagedPtr<zukp::ScriptObject> ZlibAdapter::deflateFromBlob(
                                          zukt::CallContext  *context,
                                          Blob               *source,
                                          std::optional<int>  level)
{
    if (level && (*level < -1 || *level > 9)) {
        context->setError(zukt::ErrorCode::e_UNSPECIFIED_ERROR,
                          "'level' must be in the range '[-1..9]'");
        return nullptr;
    }
    return transform(context, source, level.value_or(Z_DEFAULT_COMPRESSION));
}

kyrma::ManagedPtr<zukp::ScriptObject> ZlibAdapter::inflateFromBlob(
                                          zukt::CallContext *context,
                                          Blob              *source)
{
    return transform(context, source, std::nullopt);
}

kyrma::ManagedPtr<zukp::ScriptObject> ZlibAdapter::transform(
                                          zukt::CallContext  *context,
                                          Blob               *source,
                                          std::optional<int>  level)
{
    kyrma::ManagedPtr<zukp::ScriptObject> object;
    const std::string_view name = zuku::TypeNameUtil::name<Blob>();
    if (!d_objectFactory_p || !d_objectFactory_p->hasFactory(name)) {
        context->setError(zukt::ErrorCode::e_UNSPECIFIED_ERROR,
                          "No creator is registered for " + std::string(name));
        return object;
    }
    d_objectFactory_p->create(&object, context, name);
    Blob *result = object ? Blob::fromObject(object.get()) : nullptr;
    if (!result) {
        zuki::FactoryUtil::setConstructionError(context, name);
        return nullptr;
    }
    mefs::MemOutStream errors(context->allocator());
    const int rc =
        level ? ZlibUtil::deflateBlob(result->data(), result->factory(),
                                      *source->data(), *level, &errors)
              : ZlibUtil::inflateBlob(result->data(), result->factory(),
                                      *source->data(), &errors);
    if (rc != 0) {
        context->setError(zukt::ErrorCode::e_UNSPECIFIED_ERROR, errors.str());
        return nullptr;  // the partly filled Blob goes with its handle
    }
    return object;
}

}  // namespace gaxa
