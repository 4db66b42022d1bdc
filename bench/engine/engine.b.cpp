// The cost of a script's call into native code through the engine, beside
// the same call through a V8 function-template callback written directly
// against V8, in one run.  The call: a function taking two numbers and
// returning their sum, called 1000 times by a script loop (the time of one
// call is the loop's time / 1000).
//   call/engine        the engine's named function (made in the engine's own
//                      context, as every named function is), called from a
//                      script of a context made by createContext
//   call/v8            a plain FunctionTemplate callback, its function made
//                      in the calling script's own context
//   call/v8-engine-ctx the same callback, its function made in the engine's
//                      context (so the call crosses contexts as the engine's
//                      does)
//   call/pair...       two sides run back to back (alternating order), for
//                      the ratios
// The ratios engine / v8 (the median of the paired runs) are printed at the
// end.  The goal: within 1.3x of the direct V8 callback whose function was
// made in the same context as the engine's (the engine-context pair); the
// pair across contexts shows what the crossing adds.
//
// V8 (10.2) compiles a call of a native function of the caller's own context
// into a direct call of the callback, but calls one of another context
// through its generic (C++) path; call/v8-engine-ctx shows what that costs
// a plain callback, and so how much of the engine's ratio is the crossing
// itself.  Profiled (--perf-basic-prof names the builtins): the same-context
// call runs Builtin:CallApiCallback straight from the optimized loop; the
// cross-context one runs Call_ReceiverIsNullOrUndefined,
// CallFunction_ReceiverIsNullOrUndefined (the switch to the callee's
// context), HandleApiCall, AdaptorWithBuiltinExitFrame, a CEntry exit frame,
// then Builtin_HandleApiCall and FunctionCallbackArguments::Call in C++.
// With --no-opt both contexts take the generic path and cost the same.
// V8's own flags given on the command line go to V8.

#include <zu3i_context.h>
#include <zu3i_engine.h>

#include <zukp_context.h>
#include <zukp_script.h>
#include <zuku_datumutil.h>
#include <zukt_callargs.h>
#include <zukt_callcontext.h>

#include <kemd_datum.h>

#include <benchsupport_scriptloops.h>

#include <v8.h>

#include <benchmark/benchmark.h>

namespace bench_engine {
namespace {

const int k_CALLS_PER_LOOP = 1000;

double numberOf(const kemd::Datum &value)
{
    switch (value.type()) {
      case kemd::Datum::e_INTEGER:
        return value.theInteger();
      case kemd::Datum::e_DOUBLE:
        return value.theDouble();
      default:
        return 0;
    }
}

// The native function the engine calls.
kemd::Datum add(zukp::ScriptObject *, zukt::CallContext *,
                const zukt::CallArgs &arguments)
{
    return kemd::Datum::createDouble(numberOf(arguments[0])
                                     + numberOf(arguments[1]));
}

// The same written directly against V8.
void addDirect(const v8::FunctionCallbackInfo<v8::Value> &info)
{
    v8::Local<v8::Context> context = info.GetIsolate()->GetCurrentContext();
    double a = info[0]->NumberValue(context).FromMaybe(0);
    double b = info[1]->NumberValue(context).FromMaybe(0);
    info.GetReturnValue().Set(a + b);
}

const char k_LOOPS[] =
    "function loop(f) {"
    "  return function () {"
    "    var s = 0;"
    "    for (var i = 0; i < 1000; ++i) { s = f(i, 0.5); }"
    "    return s;"
    "  };"
    "}"
    "var engineLoop  = loop(function (a, b) { return add(a, b); });"
    "var directLoop  = loop(function (a, b) { return addDirect(a, b); });"
    "var foreignLoop = loop(function (a, b) { return addForeign(a, b); });";

// V8, the engine, a context with the three functions, and the loops.
struct Setup : benchsupport::ScriptLoops {
    Setup()
    : ScriptLoops(k_CALLS_PER_LOOP)
    {
        v8::HandleScope   scope(isolate());
        zukt::CallContext call;
        context()->setGlobal(&call, "add",
                             zuku::DatumUtil::createScriptObject(
                                    engine()->namedFunction("add", &bench_engine::add)));
        v8::Local<v8::Context> script = this->script();
        v8::Context::Scope     contextScope(script);
        v8::Local<v8::Object>  global = script->Global();
        global->Set(script, name("addDirect"),
                    v8::FunctionTemplate::New(isolate(), addDirect)
                        ->GetFunction(script).ToLocalChecked()).Check();
        v8::Local<v8::Context> engineContext = engine()->context();
        global->Set(script, name("addForeign"),
                    v8::FunctionTemplate::New(isolate(), addDirect)
                        ->GetFunction(engineContext).ToLocalChecked()).Check();
        compile(k_LOOPS);
    }
};

}  // namespace
}  // namespace bench_engine

int main(int argc, char **argv)
{
    using namespace bench_engine;
    // V8's own flags (--no-opt, --perf-basic-prof, ...) go to V8, so that
    // the runs behind the cross-context explanation can be repeated.
    v8::V8::SetFlagsFromCommandLine(&argc, argv, true);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    Setup *setup = new Setup();
    setup->registerSingle("call/engine", "engineLoop");
    setup->registerSingle("call/v8", "directLoop");
    setup->registerSingle("call/v8-engine-ctx", "foreignLoop");
    setup->registerPair("call/pair", "engine / v8", "engineLoop",
                        "directLoop");
    setup->registerPair("call/pair-engine-ctx", "engine / v8 (engine context)",
                        "engineLoop", "foreignLoop");
    setup->setGoal("engine / v8 (engine context)", 1.3);
    benchmark::RunSpecifiedBenchmarks();
    setup->printRatios("ratio", 30);
    benchmark::Shutdown();
    delete setup;
    return 0;
}
