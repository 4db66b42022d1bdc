#ifndef INCLUDED_BENCHSUPPORT_SCRIPTLOOPS
#define INCLUDED_BENCHSUPPORT_SCRIPTLOOPS

// The frame of the benchmarks that time script loops calling native code:
// V8 with one isolate entered, a `zu3i::Engine` and one context of it (made
// by createContext), the loop functions a script of that context leaves in
// its globals, and the single and paired benchmarks that run those loops.
// A loop makes `callsPerLoop` calls, so its time / `callsPerLoop` is the
// time of one call.
//
// Requires: one object per program, made and destroyed on the main thread
// (it initializes and disposes V8); the benchmarks run on that thread.
// Globals are installed and `compile` is called before the benchmarks are
// registered.
//
//   benchsupport::ScriptLoops loops(1000);
//   loops.compile("var fast = ...; var slow = ...;");
//   loops.registerPair("call/pair", "fast / slow", "fast", "slow");

#include <benchsupport_pairedratios.h>

#include <kyrma_managedptr.h>

#include <v8.h>

#include <map>
#include <memory>
#include <string>

namespace zu3i {
class Engine;
}
namespace zukp {
class Context;
}

namespace benchsupport {

class ScriptLoops {
  public:
    // Brings up V8, an isolate (entered), the engine and its context.
    explicit ScriptLoops(int callsPerLoop);
    ScriptLoops(const ScriptLoops &)            = delete;
    ScriptLoops &operator=(const ScriptLoops &) = delete;

    // Drops the loops, the context and the engine, and disposes V8.
    virtual ~ScriptLoops();

    v8::Isolate   *isolate() const { return d_isolate_p; }
    zu3i::Engine  *engine() const { return d_engine_p; }
    zukp::Context *context() const { return d_context.get(); }

    // The V8 context of `context()` (in the caller's handle scope).
    v8::Local<v8::Context> script() const;

    // `text` as a V8 string (in the caller's handle scope).
    v8::Local<v8::String> name(const char *text) const;

    // Runs `source` in `script()` and keeps every global function it names
    // later in `registerSingle` and `registerPair`.
    void compile(const char *source);

    // Registers `benchmarkName`: the loop of the global `loop`, with its
    // items and the counter "ns/call".
    void registerSingle(const char *benchmarkName, const char *loop);

    // Registers `benchmarkName`: the loops of the globals `ours` and
    // `theirs` run in pairs, their ratios kept under `label`.
    void registerPair(const char *benchmarkName,
                      const char *label,
                      const char *ours,
                      const char *theirs);

    // Sets the goal printed beside the ratios of `label`.
    void setGoal(const char *label, double goal)
    {
        d_ratios.setGoal(label, goal);
    }

    // Prints the paired ratios (see `PairedRatios::print`).
    void printRatios(const char *heading, int labelWidth) const;

  private:
    // Runs one loop.
    void run(const v8::Global<v8::Function> &loop);

    // The function of the global `global` of the compiled script.
    v8::Global<v8::Function> *loop(const char *global);

    int                                             d_callsPerLoop;
    std::unique_ptr<v8::Platform>                   d_platform;
    std::unique_ptr<v8::ArrayBuffer::Allocator>     d_arrayBuffers;
    v8::Isolate                                    *d_isolate_p = nullptr;
    zu3i::Engine                                   *d_engine_p  = nullptr;
    kyrma::ManagedPtr<zukp::Context>                d_context;
    std::map<std::string, v8::Global<v8::Function>> d_loops;
    PairedRatios                                    d_ratios;
};

}  // namespace benchsupport

#endif
