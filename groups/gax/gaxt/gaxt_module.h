#ifndef INCLUDED_GAXT_MODULE
#define INCLUDED_GAXT_MODULE

// A named bundle of script-visible values: a plain script object made by
// the engine, the list of properties defined on it, an object container
// for the native services behind those values, and a disposables registry
// for the native objects handed out through it.  Disposing a module takes
// every value it defined away from scripts again (each property becomes
// undefined) and disposes the native objects registered with it.
//
// States: NEW at construction, STARTED after a successful `start`, STOPPED
// after `stop`, DISPOSED after `dispose` (also reached from `start` when
// the container fails to start).  `start` acts only from NEW, `stop` only
// from STARTED, and nothing leaves DISPOSED.
//
// Definitions report failure by result codes only: -1 from
// `defineProperty`, -12 from the typed definitions, the first failure of
// an import; the module logs nothing.
//
// Requires: the engine outlives the module.  Thread safety: the script
// thread only; no locks.
//
//   gaxt::Module kernel(engine, allocator);
//   kernel.addStringValue("platform", "linux");
//   kernel.container().addObject<Service>("service", std::move(service));
//   if (int rc = kernel.start()) { ... }   // rc is -11: kernel disposed

#include <moxu_objectcontainer.h>
#include <zuki_simpledisposablesregistry.h>
#include <zukp_disposable.h>

#include <zukt_nativefunction.h>

#include <kemd_manageddatum.h>
#include <kyrma_managedptr.h>

#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

namespace kemd {
class Datum;
}
namespace kyrma {
class Allocator;
}
namespace zukp {
class DisposablesRegistry;
class Engine;
class ScriptObject;
}

namespace gaxt {

class Module : public zukp::Disposable {
  public:
    enum State { e_NEW = 0, e_STARTED = 1, e_STOPPED = 2, e_DISPOSED = 3 };

    // A defined property: its value (the module's own copy) and its name.
    struct Interface {
        Interface(const kemd::Datum &value,
                  std::string_view   name,
                  kyrma::Allocator  *allocator);

        kemd::ManagedDatum d_value;
        std::pmr::string   d_name;
    };

    // A module for `engine`, whose script object the engine makes now;
    // memory from `allocator` (null: the default allocator).
    explicit Module(zukp::Engine *engine, kyrma::Allocator *allocator = nullptr);
    Module(const Module &)            = delete;
    Module &operator=(const Module &) = delete;

    // Disposes, then releases the registry, the members and the container.
    ~Module() override;

    // Sets the property `name` of the script object to `value`.  Returns 0
    // and records (name, value), or -1 when the engine answers with an
    // error (or the script object is gone) and records nothing.
    int defineProperty(std::string_view name, const kemd::Datum &value);

    // Defines `object` (null: the null value) under `name`.  0, or the
    // definition's code times 10 minus 2.
    int addObjectValue(std::string_view name, zukp::ScriptObject *object);

    // Defines under `name` a new script function of the engine that calls
    // `function` (its 'this', call context and arguments as the engine
    // passes them); the module's property keeps the function alive.  0, or
    // the definition's code times 10 minus 1 (also -11 when the engine
    // could make no function).
    int addFunction(std::string_view name, const zukt::NativeFunction &function);

    // Defines the text `value` under `name`.  0, or the definition's code
    // times 10 minus 2.
    int addStringValue(std::string_view name, std::string_view value);

    // Defines each property of `other` here, in its order; returns the
    // first failing definition's code, or 0.
    int importModule(const Module &other);

    // From NEW: starts the container; a failure rc disposes the module and
    // returns rc * 10 - 1; else STARTED and 0.  From any other state: 0.
    int start();

    // From STARTED: stops the container; STOPPED.
    void stop();

    // Stops when started, becomes DISPOSED, disposes the registry, sets
    // each recorded property to undefined (once per entry), releases the
    // script object, forgets the properties and lets the container destroy
    // its objects.  Idempotent.
    void dispose() override;

    // The services behind the module's values.
    moxu::ObjectContainer &container() { return d_container; }

    // Where objects register that must be disposed with the module.
    zukp::DisposablesRegistry &disposablesRegistry();

    // The module's script object (null once disposed) and its engine.
    zukp::ScriptObject *scriptObject() const { return d_scriptObject.get(); }
    zukp::Engine       *engine() const { return d_engine_p; }

    int                                 state() const { return d_state; }
    const std::pmr::vector<Interface>  &interfaces() const
    {
        return d_interfaces;
    }
    kyrma::Allocator *allocator() const { return d_allocator_p; }

    // The allocator of the objects the definers make for this module.
    kyrma::Allocator *moduleAllocator() const { return d_moduleAllocator_p; }

  private:
    kyrma::Allocator                     *d_allocator_p;
    moxu::ObjectContainer                 d_container;
    zukp::Engine                         *d_engine_p;  // not owned
    std::pmr::vector<Interface>           d_interfaces;
    kyrma::Allocator                     *d_moduleAllocator_p;
    kyrma::ManagedPtr<zukp::ScriptObject> d_scriptObject;
    zuki::SimpleDisposablesRegistry       d_registry;
    int                                   d_state;
};

}  // namespace gaxt

#endif
