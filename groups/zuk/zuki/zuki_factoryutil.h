#ifndef INCLUDED_ZUKI_FACTORYUTIL
#define INCLUDED_ZUKI_FACTORYUTIL

// How native code creates script objects of bound classes, and the errors
// of that.  A native class is known by its run-time type name
// (`zuku::TypeNameUtil`), which is the key of the engine's prototypes and
// of the object factory and is part of the texts below.
// - `create` wraps an existing native object as a script object (the
//   engine owns the native object from then on); an engine that cannot
//   make the wrapper ends the process (FATAL "ZUKI.FACTORYUTIL" record,
//   then abort).
// - `createConstructor` makes a script function that, when called,
//   creates a new native object from the call's arguments and returns it
//   wrapped; failures reach the script through the call context.
// - `createShared` creates a new script object of a registered class
//   through an object factory.
// The class's prototype is made on first use from its blueprint function
// (a class T's own `T::blueprint` unless another is given); later uses
// find it registered and do not call the function again.
//
// Thread safety: the script thread only.
//
//   kyrma::ManagedPtr<zukp::ScriptObject> object =
//       zuki::FactoryUtil::create(engine, std::move(nativeWidget));
//   zukp::ScriptObject *ctor = zuki::FactoryUtil::createConstructor(
//       engine, makeWidget, &Widget::blueprint, typeName, allocator);

#include <zuki_objectfactory.h>

#include <zukp_engine.h>
#include <zukp_garbagecollectable.h>
#include <zukp_scriptobject.h>
#include <zukt_blueprint.h>
#include <zuku_typenameutil.h>

#include <kyrma_managedptr.h>

#include <functional>
#include <memory>
#include <memory_resource>
#include <string_view>
#include <utility>

namespace kyrma {
class Allocator;
}
namespace zukt {
class CallArgs;
class CallContext;
}

namespace zuki {

struct FactoryUtil {
    // (call context, arguments, engine, allocator) -> a new native object,
    // or empty with an error stored in the call context.
    typedef std::function<kyrma::ManagedPtr<zukp::GarbageCollectable>(
        zukt::CallContext *,
        const zukt::CallArgs &,
        zukp::Engine *,
        kyrma::Allocator *)>
        Creator;

    // `object` wrapped as a script object of class T (the prototype made
    // from `blueprint` on first use).  When the engine cannot make the
    // wrapper (it has then disposed of the native object) the process
    // ends through `abortConstructionFailure`.
    template <class T>
    static kyrma::ManagedPtr<zukp::ScriptObject> create(
                        zukp::Engine             *engine,
                        kyrma::ManagedPtr<T>      object,
                        zukt::Blueprint::Function blueprint = &T::blueprint);

    // A script function that calls `creator` with its call context, its arguments, `engine`
    // and `allocator`: a creator that stores an error gives nil (the
    // script sees that error); otherwise the new object is wrapped as
    // `typeName` and returned; when the engine cannot wrap it the call
    // fails with "Failed to construct object of type '<typeName>'" (code
    // 1).  The prototype of `typeName` is made from `blueprint` when the
    // engine has none.  The engine's strong reference to the function is
    // given up without being released, so the function stays alive (as a
    // class's constructor must) until the engine goes.  Null when the
    // engine cannot make the function.
    static zukp::ScriptObject *createConstructor(
                                     zukp::Engine              *engine,
                                     const Creator             &creator,
                                     zukt::Blueprint::Function  blueprint,
                                     std::string_view           typeName,
                                     kyrma::Allocator          *allocator);

    // Logs FATAL "Failed to construct object of type '<typeName>'" under
    // "ZUKI.FACTORYUTIL" and aborts the process.
    [[noreturn]] static void abortConstructionFailure(
                                                   std::string_view typeName);

    // UNSPECIFIED_ERROR: "Failed to construct object of type '<typeName>'"
    // (a constructor function whose object the engine could not wrap).
    static void setConstructionError(zukt::CallContext *context,
                                     std::string_view   typeName);

    // A new script object of class T made by `factory`'s creator for T's
    // type name with `argument`, as a shared pointer whose representation
    // comes from the factory's allocator; empty when the creator made
    // none.  Requires a creator for T.
    template <class T>
    static std::shared_ptr<zukp::ScriptObject> createShared(
                                           const ObjectFactory &factory,
                                           zukt::CallContext   *argument);

    // Registers `typeName`'s prototype with `engine` from `blueprint`
    // unless the engine has one.
    static void ensureBlueprint(zukp::Engine              *engine,
                                std::string_view           typeName,
                                zukt::Blueprint::Function  blueprint);

    // What `createShared` does for a type name.
    static std::shared_ptr<zukp::ScriptObject> createShared(
                                           const ObjectFactory &factory,
                                           zukt::CallContext   *argument,
                                           std::string_view     typeName);
};

// ============================================================================
//                           template definitions
// ============================================================================

template <class T>
kyrma::ManagedPtr<zukp::ScriptObject> FactoryUtil::create(
                                      zukp::Engine             *engine,
                                      kyrma::ManagedPtr<T>      object,
                                      zukt::Blueprint::Function blueprint)
{
    const std::string_view typeName = zuku::TypeNameUtil::name<T>();
    ensureBlueprint(engine, typeName, blueprint);
    kyrma::ManagedPtr<zukp::GarbageCollectable> native(std::move(object));
    kyrma::ManagedPtr<zukp::ScriptObject>       scriptObject =
                           engine->createObject(std::move(native), typeName);
    if (!scriptObject) {
        abortConstructionFailure(typeName);
    }
    return scriptObject;
}

template <class T>
std::shared_ptr<zukp::ScriptObject> FactoryUtil::createShared(
                                           const ObjectFactory &factory,
                                           zukt::CallContext   *argument)
{
    return createShared(factory, argument, zuku::TypeNameUtil::name<T>());
}

}  // namespace zuki

#endif
