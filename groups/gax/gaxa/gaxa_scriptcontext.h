#ifndef INCLUDED_GAXA_SCRIPTCONTEXT
#define INCLUDED_GAXA_SCRIPTCONTEXT

// The script class "ScriptContext": a separate global environment of the
// engine (`zukp::Context`) in the hands of scripts, which run source text
// in it and read and write its globals apart from their own.  The adapter
// owns the context (disposing the adapter returns it to the engine) and
// compiles through the engine that made it; it adds no state of its own.
//
// Script methods, in this order:
// - executeScript(name, source): compiles `source` under `name` (what
//   error locations and stacks show) and runs it in the context; the
//   completion value, or nil with code 1 and the formatted script error
//   for a syntax error or an exception.  The compiled script is released
//   before the call returns; nothing is cached.  Source text is UTF-8.
// - executeScriptBlob(name, blob, strict): the same with the Blob's data
//   bytes as the source, as they stand, after "'use strict'; " when
//   `strict` (a script boolean, required).
// - setGlobal(name, value): the context's global `name` becomes `value`
//   (undefined when not passed).
// - global(name): the context's global `name` (undefined when never set).
// - setDynamicCodeCreationEnabled(enabled): no effect.
// - dynamicCodeCreationEnabled(): always true.
// executeScript runs on the adapter; the other four on the held context.
// Strings must be script strings and the flag a script boolean: nothing is
// coerced, and a missing or mistyped argument fails with the binding
// layer's conversion error before anything runs.  A receiver of another
// class gets the bad-'this' error; a disposed one code 2 "The object has
// already been garbage collected.".
//
// Lifecycle: live, then disposed (when its registry is disposed or the
// collector frees the script object); disposing releases the context.
//
// Requires: the engine outlives the adapter.  Thread safety: the script
// thread.
//
//   kyrma::ManagedPtr<zukp::ScriptObject> object =
//       gaxa::ScriptContext::createNew(engine, registry, allocator);
//   // script: object.executeScript("sum.js", "1 + 2") === 3

#include <zuki_adaptedobject.h>

#include <zukp_context.h>

#include <kemd_datum.h>
#include <kyrma_managedptr.h>

#include <string_view>


namespace gaxa {

class Blob;

class ScriptContext
: public zuki::AdaptedObject<ScriptContext, zukp::Context> {
  public:
    // An adapter owning `context` (moved in; the source is left empty) of
    // `engine`, entered into `registry` (null: none); null allocator: the
    // default.
    ScriptContext(zukp::Engine                     *engine,
                  kyrma::ManagedPtr<zukp::Context>  context,
                  zukp::DisposablesRegistry        *registry,
                  kyrma::Allocator                 *basicAllocator = nullptr);

    // A new "ScriptContext" script object owning `context`, its storage
    // from `allocator` (null: the default); the class is registered with
    // `engine` on first use.  An engine that cannot wrap it ends the
    // process (`zuki::FactoryUtil::create`).
    static kyrma::ManagedPtr<zukp::ScriptObject> create(
                                 zukp::Engine                     *engine,
                                 kyrma::Allocator                 *allocator,
                                 kyrma::ManagedPtr<zukp::Context>  context,
                                 zukp::DisposablesRegistry        *registry);

    // What the creators "ScriptContext" and "SharedScriptContext" do per
    // call: a new context of `engine`, then `create`.
    static kyrma::ManagedPtr<zukp::ScriptObject> createNew(
                                      zukp::Engine              *engine,
                                      zukp::DisposablesRegistry *registry,
                                      kyrma::Allocator          *allocator);

    // ---- script methods
    kemd::Datum executeScript(zukt::CallContext *context,
                              std::string_view   name,
                              std::string_view   source);
    kemd::Datum executeScriptBlob(zukt::CallContext *context,
                                  std::string_view   name,
                                  Blob              *blob,
                                  bool               strict);

    static void blueprint(zukt::Blueprint *blueprint);
};

}  // namespace gaxa

#endif
