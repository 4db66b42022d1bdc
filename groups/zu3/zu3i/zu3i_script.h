#ifndef INCLUDED_ZU3I_SCRIPT
#define INCLUDED_ZU3I_SCRIPT

// A compiled script of the V8 engine.  It is compiled once, unbound to any
// context (`zu3i::Engine::compileScript`), and bound to the context it is
// run in on each run, so one compiled script runs in any context of the
// engine and sees that context's globals.  A script exception stores code
// 1 with the formatted script error (message, position, stack frames) in
// the call context and gives nil.
//
// Requires: script thread; made by the engine and released through the
// managed pointer it returns, before the engine goes.  `run` takes a
// context made by an engine of the same isolate (`zu3i::Context`).
//
//   kyrma::ManagedPtr<zukp::Script> script =
//                          engine.compileScript(&callContext, "1+1", "a.js");
//   kemd::Datum two = script->run(&callContext, context.get());

#include <zukp_scriptnew.h>

#include <v8-persistent-handle.h>

namespace v8 {
class UnboundScript;
}

namespace zu3i {

class Script : public zukp::ScriptNew {
  public:
    // Keeps `script`, compiled in `isolate`.
    Script(v8::Isolate *isolate, v8::Local<v8::UnboundScript> script);

    Script(const Script &)            = delete;
    Script &operator=(const Script &) = delete;

    // Disposes the handle.
    ~Script() override;

    using zukp::ScriptNew::run;

    // Runs the script in `context` and returns its completion value as a
    // datum in `callContext`'s allocator; nil after a failure: a script
    // exception (code 1, the formatted script error), or a context that is
    // not one of this isolate's engines (code 1).
    kemd::Datum run(zukt::CallContext *callContext,
                    zukp::Context     *context) override;

  private:
    v8::Global<v8::UnboundScript> d_script;
    v8::Isolate                  *d_isolate_p;
};

}  // namespace zu3i

#endif
