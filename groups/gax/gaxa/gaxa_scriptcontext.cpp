#include <gaxa_scriptcontext.h>

#include <gaxa_blob.h>

#include <zuki_factoryutil.h>
#include <zukp_engine.h>
#include <zukp_script.h>
#include <zukt_blueprint.h>
#include <zukt_callcontext.h>
#include <zuku_callutil.h>
#include <zuku_typenameutil.h>

#include <kuwb_blob.h>
#include <kuwb_blobutil.h>

#include <cstring>
#include <memory_resource>
#include <string>

#include <utility>

namespace gaxa {
namespace {

// What strict blob sources start with (14 bytes, the space included).
const char k_STRICT_PREFIX[] = "'use strict'; ";

}  // close unnamed namespace

ScriptContext::ScriptContext(zukp::Engine                     *engine,
                             kyrma::ManagedPtr<zukp::Context>  context,
                             zukp::DisposablesRegistry        *registry,
                             kyrma::Allocator                 *basicAllocator)
: AdaptedObject(engine, registry, basicAllocator)
{
    setNative(std::move(context));
}

kyrma::ManagedPtr<zukp::ScriptObject> ScriptContext::create(
                                 zukp::Engine                     *engine,
                                 kyrma::Allocator                 *allocator,
                                 kyrma::ManagedPtr<zukp::Context>  context,
                                 zukp::DisposablesRegistry        *registry)
{
    return zuki::FactoryUtil::create(
        engine, kyrma::ManagedPtrUtil::make<ScriptContext>(
                    allocator, engine, std::move(context), registry,
                    allocator));
}

kyrma::ManagedPtr<zukp::ScriptObject> ScriptContext::createNew(
                                      zukp::Engine              *engine,
                                      zukp::DisposablesRegistry *registry,
                                      kyrma::Allocator          *allocator)
{
    return create(engine, allocator, engine->createContext(), registry);
}

kemd::Datum ScriptContext::executeScript(zukt::CallContext *context,
                                         std::string_view   name,
                                         std::string_view   source)
{
    kyrma::ManagedPtr<zukp::Script> script =
        engine()->compileScript(context, source, name);
    if (context->hasError() || !script) {
        return kemd::Datum::createNull();
    }
    return script->run(context, native());
}

kemd::Datum ScriptContext::executeScriptBlob(zukt::CallContext *context,
                                             std::string_view   name,
                                             Blob              *blob,
                                             bool               strict)
{
    const kuwb::Blob &data   = *blob->data();
    const int         length = data.length();
    if (!strict && data.numDataBuffers() == 1) {
        // Already contiguous: compiled in place.
        return executeScript(context, name,
                             std::string_view(data.buffer(0).data(),
                                              std::size_t(length)));
    }
    const std::size_t prefix = strict ? sizeof k_STRICT_PREFIX - 1 : 0;
    std::pmr::string  source(prefix + std::size_t(length), '\0',
                             context->allocator());
    std::memcpy(source.data(), k_STRICT_PREFIX, prefix);
    if (length > 0) {
        kuwb::BlobUtil::copyOut(source.data() + prefix, data, length);
    }
    return executeScript(context, name, source);
}

void ScriptContext::blueprint(zukt::Blueprint *blueprint)
{
    typedef void (zukp::Context::*SetGlobal)(zukt::CallContext *,
                                             std::string_view,
                                             const kemd::Datum &);
    typedef kemd::Datum (zukp::Context::*GetGlobal)(zukt::CallContext *,
                                                    std::string_view) const;

    blueprint->setName("ScriptContext");
    blueprint->addMethod("executeScript", bindAdapterMethod(&ScriptContext::executeScript));
    blueprint->addMethod("executeScriptBlob", bindAdapterMethod(&ScriptContext::executeScriptBlob));
    blueprint->addMethod(
                 "setGlobal",
                 bindMethod(static_cast<SetGlobal>(&zukp::Context::setGlobal)));
    blueprint->addMethod(
                    "global",
                    bindMethod(static_cast<GetGlobal>(&zukp::Context::getGlobal)));
    blueprint->addMethod(
                "setDynamicCodeCreationEnabled",
                bindMethod(&zukp::Context::setDynamicCodeCreationEnabled));
    blueprint->addMethod("dynamicCodeCreationEnabled",
                         bindMethod(&zukp::Context::dynamicCodeCreationEnabled));
}

}  // namespace gaxa
