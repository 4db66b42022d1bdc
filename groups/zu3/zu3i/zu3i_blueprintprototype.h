#ifndef INCLUDED_ZU3I_BLUEPRINTPROTOTYPE
#define INCLUDED_ZU3I_BLUEPRINTPROTOTYPE

// The engine's script class of one native class: a V8 function template
// made from the class's `zukt::Blueprint`, whose prototype carries the
// blueprint's constants, accessors and methods, and whose instances have
// one internal field for the wrapper of the native object they host
// (`zu3i::Engine::createObject` hosts it after `newInstance`).  The
// constructor is named "Native$" + class name ("Native$Unknown" for an
// empty name).
//
// Property attributes: constants None, accessors DontDelete, methods
// ReadOnly | DontDelete.  A method becomes a V8 function (made by
// `zu3u::FunctionUtil::makeFunction`) on its first read, shared by every
// instance while it lives, and made again after the collector took it.
// Constants that convert to objects (arrays, maps, dates) are set on the
// prototype object itself, as a template takes only primitives.
//
// Failures inside V8 callbacks become script exceptions: Error objects for
// "No This", the wrong-'this' texts and native errors (the call context's
// pending message), plain strings for "Cannot get native object property
// after engine is disposed", "Cannot set native object property after
// engine is disposed" and "Cannot get native object method after engine is
// disposed".
//
// The blueprint is copied once (callback data points into the copy, which
// never changes); the template and its function are held strongly for the
// prototype's whole life, so the class instantiates after any number of
// collections; the engine context is held weakly.
//
// Requires: script thread of `isolate`; construction and destruction with
// the isolate entered; the adapter outlives the prototype, and the
// prototype outlives every instance that scripts can still reach (the
// engine keeps replaced prototypes until shutdown).  Thread safety: none.
//
//   zu3i::BlueprintPrototype prototype(engine, isolate, context, blueprint,
//                                      allocator);
//   v8::Local<v8::Object> instance = prototype.newInstance();

#include <zukt_blueprint.h>

#include <v8-forward.h>
#include <v8-persistent-handle.h>

#include <memory_resource>
#include <vector>

namespace kyrma {
class Allocator;
}
namespace zu3p {
class JSObjectAdapter;
}

namespace zu3i {

class BlueprintPrototype {
  public:
    // Builds the prototype of `blueprint` (copied) in `context` for
    // `adapter`, with memory from the allocator tagged
    // "zu3i::BlueprintPrototype" of `basicAllocator` (null: the default).
    // A constant that cannot be converted is left out and logged.
    BlueprintPrototype(zu3p::JSObjectAdapter  *adapter,
                       v8::Isolate            *isolate,
                       v8::Local<v8::Context>  context,
                       const zukt::Blueprint  &blueprint,
                       kyrma::Allocator       *basicAllocator = nullptr);

    BlueprintPrototype(const BlueprintPrototype &)            = delete;
    BlueprintPrototype &operator=(const BlueprintPrototype &) = delete;

    // Releases the native data of the method functions made so far (they
    // refuse calls from then on) and every handle.
    ~BlueprintPrototype();

    // A new instance in the caller's handle scope, made in the prototype's
    // context; empty when V8 could not make it or the context is gone.
    v8::Local<v8::Object> newInstance();

    // The prototype's copy of the blueprint.
    const zukt::Blueprint &blueprint() const { return d_blueprint; }

    // The number of methods whose V8 function is made and alive.
    int numCachedMethods() const;

    kyrma::Allocator *allocator() const { return d_allocator_p; }

  private:
    struct Callbacks;
    struct MethodBinding;

    kyrma::Allocator                 *d_allocator_p;
    zukt::Blueprint                   d_blueprint;
    v8::Isolate                      *d_isolate_p;
    zu3p::JSObjectAdapter            *d_adapter_p;
    v8::Global<v8::Context>           d_context;      // weak
    v8::Global<v8::FunctionTemplate>  d_template;     // strong
    v8::Global<v8::Function>          d_constructor;  // strong
    std::pmr::vector<MethodBinding *> d_methods;
};

}  // namespace zu3i

#endif
