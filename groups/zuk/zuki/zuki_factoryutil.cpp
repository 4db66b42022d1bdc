#include <zuki_factoryutil.h>

#include <zukt_callargs.h>
#include <zukt_callcontext.h>
#include <zukt_errorcode.h>
#include <zuku_datumutil.h>

#include <mefs_memoutstream.h>

#include <kivl_logstream.h>

#include <kemma_localsequentialallocator.h>
#include <kyrma_defaultallocator.h>

#include <cstdlib>
#include <string>

namespace zuki {
namespace {

KIVL_LOG_SET_CATEGORY("ZUKI.FACTORYUTIL");

}  // namespace

void FactoryUtil::ensureBlueprint(zukp::Engine              *engine,
                                  std::string_view           typeName,
                                  zukt::Blueprint::Function  blueprint)
{
    if (engine->hasBlueprint(typeName)) {
        return;
    }
    zukt::Blueprint local;
    blueprint(&local);
    engine->registerBlueprint(typeName, local);
}

zukp::ScriptObject *FactoryUtil::createConstructor(
                                     zukp::Engine              *engine,
                                     const Creator             &creator,
                                     zukt::Blueprint::Function  blueprint,
                                     std::string_view           typeName,
                                     kyrma::Allocator          *allocator)
{
    ensureBlueprint(engine, typeName, blueprint);
    // The type name outlives the function: run-time type names live until
    // the process ends, but a caller's text may not, so keep a copy.
    zukt::NativeFunction construct =
        [creator, engine, allocator, name = std::string(typeName)](
            zukp::ScriptObject *,
            zukt::CallContext    *context,
            const zukt::CallArgs &arguments) -> kemd::Datum {
        kyrma::ManagedPtr<zukp::GarbageCollectable> object =
                              creator(context, arguments, engine, allocator);
        if (context->hasError()) {
            return kemd::Datum::createNull();
        }
        kyrma::ManagedPtr<zukp::ScriptObject> scriptObject =
                                   engine->createObject(std::move(object), name);
        if (!scriptObject) {
            setConstructionError(context, name);
            return kemd::Datum::createNull();
        }
        // The engine owns the object; its script object stays alive while
        // the call returns it.
        return zuku::DatumUtil::createScriptObject(scriptObject.get());
    };
    kyrma::ManagedPtr<zukp::ScriptObject> function =
                                          engine->anonymousFunction(construct);
    // The strong reference is given up without being released: a class's
    // constructor must not die between here and the caller installing it,
    // nor later while the engine lives (the engine lets go of it at its
    // end).
    return function.release().first;
}

void FactoryUtil::abortConstructionFailure(std::string_view typeName)
{
    KIVL_LOG_FATAL << "Failed to construct object of type '" << typeName
                   << "'";
    std::abort();
}

void FactoryUtil::setConstructionError(zukt::CallContext *context,
                                       std::string_view   typeName)
{
    kemma::LocalSequentialAllocator<128> arena(context->allocator());
    mefs::MemOutStream                   stream(&arena);
    stream << "Failed to construct object of type '" << typeName << '\'';
    context->setError(zukt::ErrorCode::e_UNSPECIFIED_ERROR, stream.str());
}

std::shared_ptr<zukp::ScriptObject> FactoryUtil::createShared(
                                           const ObjectFactory &factory,
                                           zukt::CallContext   *argument,
                                           std::string_view     typeName)
{
    kyrma::ManagedPtr<zukp::ScriptObject> made;
    factory.create(&made, argument, typeName);
    if (!made) {
        return nullptr;
    }
    std::pair<zukp::ScriptObject *, kyrma::ManagedPtrDeleter> released =
                                                              made.release();
    return std::shared_ptr<zukp::ScriptObject>(
        released.first,
        released.second,
        std::pmr::polymorphic_allocator<zukp::ScriptObject>(
            kyrma::DefaultAllocator::orDefault(factory.allocator())));
}

}  // namespace zuki
