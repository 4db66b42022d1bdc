#ifndef INCLUDED_ZUKP_ENGINE
#define INCLUDED_ZUKP_ENGINE

// The script engine as the binding layer and every script adapter reach
// it: contexts and compiled scripts, strong and weak references to script
// objects, native functions, arrays and aggregates that scripts see, native
// objects hosted behind script objects of a registered blueprint, and
// guards that keep new objects alive.  Objects the engine makes come back
// as `kyrma::ManagedPtr`s whose deleters the engine supplies.
//
// `compileScript`, `namedFunction` and `anonymousFunction` come in a plain
// form and a call-context form (see zukp_scriptobject.h): here the plain
// forms are abstract and the call-context forms forward to them (the
// native function wrapped in an `Amphibian`); `zukp::EngineNew` gives the
// reverse defaults.  A class that overrides neither form fails a contract
// check and the call when it is used.
//
// Contract of the operations, as callers rely on it:
// - compileScript: a compilation error stores code 1 with the formatted
//   script error and returns an empty pointer.
// - namedFunction: the first function registered under a name wins; later
//   calls with the name return the same script object (owned by the
//   engine) and ignore the function passed.
// - anonymousFunction: a new script function per call, as a strong
//   reference.
// - createObject: a script object of the blueprint registered under the
//   name, hosting the native object, which the engine then owns and deletes
//   when the script object is collected; empty when no object could be
//   made.  registerBlueprint replaces an earlier blueprint of the name;
//   callers ask hasBlueprint first.
// - beginGuard/endGuard nest: while a guard is open every script function
//   or object the engine creates stays alive; closing the outermost guard
//   lets them go.
//
// Thread safety: the script thread only.
//
//   zukp::ScriptObject *print = engine->namedFunction("print", &printImpl);
//   kyrma::ManagedPtr<zukp::ScriptObject> kept =
//                                      engine->makeStrongReference(callback);

#include <zukp_bindinglayercompatibility.h>

#include <zukt_nativefunction.h>

#include <kyrma_managedptr.h>

#include <functional>
#include <string_view>

namespace kemd {
class ManagedDatum;
}
namespace zukt {
class Blueprint;
class CallContext;
}

namespace zukp {

class Context;
class GarbageCollectable;
class NativeAggregate;
class NativeArray;
class Script;
class ScriptObject;

class Engine {
  public:
    // The function argument of the plain `namedFunction` and
    // `anonymousFunction`: a native function callable in the old form.
    typedef BindingLayerCompatibility::Amphibian<zukt::NativeSignature>
        Amphibian;

    virtual ~Engine();

    // A new, empty script context.
    virtual kyrma::ManagedPtr<Context> createContext() = 0;

    // Compiles `source`, naming it `scriptName` in errors and stacks.  The
    // plain form leaves a compilation error in `*error`.
    virtual kyrma::ManagedPtr<Script> compileScript(
                                          kemd::ManagedDatum *error,
                                          std::string_view    source,
                                          std::string_view    scriptName) = 0;
    virtual kyrma::ManagedPtr<Script> compileScript(
                                          zukt::CallContext *context,
                                          std::string_view   source,
                                          std::string_view   scriptName);

    // `object` itself, kept alive until the returned pointer is released.
    virtual kyrma::ManagedPtr<ScriptObject> makeStrongReference(
                                                    ScriptObject *object) = 0;

    // A handle on `object` that does not keep it alive; `onCollected` runs
    // when the collector frees the value, unless the handle was released
    // first.
    virtual kyrma::ManagedPtr<ScriptObject> makeWeakReference(
                                     ScriptObject         *object,
                                     std::function<void()> onCollected) = 0;

    // A script object that scripts see as an array, or as a record, backed
    // by the native object, which the engine takes over.
    virtual kyrma::ManagedPtr<ScriptObject> wrapNativeArray(
                                     kyrma::ManagedPtr<NativeArray> array) = 0;
    virtual kyrma::ManagedPtr<ScriptObject> wrapNativeAggregate(
                             kyrma::ManagedPtr<NativeAggregate> aggregate) = 0;

    // The script function registered under `name`, made from `function`
    // by the first call with that name.  Owned by the engine.
    virtual ScriptObject *namedFunction(std::string_view  name,
                                        const Amphibian  &function) = 0;
    virtual ScriptObject *namedFunction(std::string_view            name,
                                        const zukt::NativeFunction &function);

    // A new script function calling `function`.
    virtual kyrma::ManagedPtr<ScriptObject> anonymousFunction(
                                             const Amphibian &function) = 0;
    virtual kyrma::ManagedPtr<ScriptObject> anonymousFunction(
                                   const zukt::NativeFunction &function);

    // A script object of the blueprint `blueprintName` hosting `object`
    // (taken over), or empty.
    virtual kyrma::ManagedPtr<ScriptObject> createObject(
                             kyrma::ManagedPtr<GarbageCollectable> object,
                             std::string_view                      blueprintName) = 0;

    // Makes the engine's prototype for `name` from `blueprint` (copied).
    virtual void registerBlueprint(std::string_view       name,
                                   const zukt::Blueprint &blueprint) = 0;

    // A new empty script object, and a new empty array.
    virtual kyrma::ManagedPtr<ScriptObject> newObject() = 0;
    virtual kyrma::ManagedPtr<ScriptObject> newArray()  = 0;

    // Opens and closes a guard (they nest).
    virtual void beginGuard() = 0;
    virtual void endGuard()   = 0;

    // Whether a blueprint is registered under `name`.
    virtual bool hasBlueprint(std::string_view name) = 0;
};

}  // namespace zukp

#endif
