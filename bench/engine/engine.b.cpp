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
// end.  The goal is within 1.5x of the direct V8 callback.
//
// V8 (10.2) compiles a call of a native function of the caller's own context
// into a direct call of the callback, but calls one of another context
// through its generic (C++) path; call/v8-engine-ctx shows what that costs
// a plain callback, and so how much of the engine's ratio is the crossing
// itself.

#include <zu3i_context.h>
#include <zu3i_engine.h>

#include <zukp_context.h>
#include <zukp_script.h>
#include <zuku_datumutil.h>
#include <zukt_callargs.h>
#include <zukt_callcontext.h>

#include <kemd_datum.h>

#include <benchsupport_pairedratios.h>

#include <libplatform/libplatform.h>
#include <v8.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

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
struct Setup {
    std::unique_ptr<v8::Platform>               platform;
    std::unique_ptr<v8::ArrayBuffer::Allocator> arrayBuffers;
    v8::Isolate                                *isolate = nullptr;
    zu3i::Engine                               *engine  = nullptr;
    kyrma::ManagedPtr<zukp::Context>            context;
    v8::Global<v8::Function>                    engineLoop;
    v8::Global<v8::Function>                    directLoop;
    v8::Global<v8::Function>                    foreignLoop;

    Setup()
    {
        platform = v8::platform::NewDefaultPlatform();
        v8::V8::InitializePlatform(platform.get());
        v8::V8::Initialize();
        arrayBuffers.reset(v8::ArrayBuffer::Allocator::NewDefaultAllocator());
        v8::Isolate::CreateParams params;
        params.array_buffer_allocator = arrayBuffers.get();
        isolate = v8::Isolate::New(params);
        isolate->Enter();
        engine  = new zu3i::Engine();
        context = engine->createContext();

        v8::HandleScope scope(isolate);
        zukt::CallContext call;
        context->setGlobal(&call, "add",
                           zuku::DatumUtil::createScriptObject(
                                      engine->namedFunction("add", &::add)));
        v8::Local<v8::Context> script =
            static_cast<zu3i::Context *>(context.get())->v8Context();
        v8::Context::Scope contextScope(script);
        v8::Local<v8::Object> global = script->Global();
        global->Set(script, name("addDirect"),
                    v8::FunctionTemplate::New(isolate, addDirect)
                        ->GetFunction(script).ToLocalChecked()).Check();
        v8::Local<v8::Context> engineContext = engine->context();
        global->Set(script, name("addForeign"),
                    v8::FunctionTemplate::New(isolate, addDirect)
                        ->GetFunction(engineContext).ToLocalChecked()).Check();
        v8::Script::Compile(script, name(k_LOOPS)).ToLocalChecked()
            ->Run(script).ToLocalChecked();
        engineLoop.Reset(isolate, loop(script, "engineLoop"));
        directLoop.Reset(isolate, loop(script, "directLoop"));
        foreignLoop.Reset(isolate, loop(script, "foreignLoop"));
    }

    ~Setup()
    {
        engineLoop.Reset();
        directLoop.Reset();
        foreignLoop.Reset();
        context.reset();
        delete engine;
        isolate->Exit();
        isolate->Dispose();
        v8::V8::Dispose();
        v8::V8::DisposePlatform();
    }

    v8::Local<v8::String> name(const char *text)
    {
        return v8::String::NewFromUtf8(isolate, text).ToLocalChecked();
    }

    v8::Local<v8::Function> loop(v8::Local<v8::Context> script,
                                 const char            *global)
    {
        return script->Global()->Get(script, name(global)).ToLocalChecked()
            .As<v8::Function>();
    }

    // Runs one loop of 1000 calls.
    void run(const v8::Global<v8::Function> &loopFunction)
    {
        v8::HandleScope        scope(isolate);
        v8::Local<v8::Context> script =
            static_cast<zu3i::Context *>(context.get())->v8Context();
        v8::Context::Scope     contextScope(script);
        v8::Local<v8::Value>   result =
            loopFunction.Get(isolate)
                ->Call(script, script->Global(), 0, nullptr)
                .ToLocalChecked();
        benchmark::DoNotOptimize(result);
    }
};

Setup &setup()
{
    static Setup *s_setup = new Setup();
    return *s_setup;
}

// The ratios of the paired runs, by comparison.
benchsupport::PairedRatios &pairedRatios()
{
    static benchsupport::PairedRatios s_ratios;
    return s_ratios;
}

void registerAll()
{
    struct Single {
        const char               *name;
        v8::Global<v8::Function> *loop;
    } singles[] = {
        {"call/engine", &setup().engineLoop},
        {"call/v8", &setup().directLoop},
        {"call/v8-engine-ctx", &setup().foreignLoop},
    };
    for (const Single &single : singles) {
        v8::Global<v8::Function> *loop = single.loop;
        benchmark::RegisterBenchmark(single.name, [loop](benchmark::State &s) {
            for (auto _ : s) {
                setup().run(*loop);
            }
            s.SetItemsProcessed(s.iterations() * k_CALLS_PER_LOOP);
            s.counters["ns/call"] = benchmark::Counter(
                double(s.iterations() * k_CALLS_PER_LOOP),
                benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
        });
    }
    struct Pair {
        const char               *name;
        const char               *label;
        v8::Global<v8::Function> *ours;
        v8::Global<v8::Function> *theirs;
    } pairs[] = {
        {"call/pair", "engine / v8", &setup().engineLoop, &setup().directLoop},
        {"call/pair-engine-ctx", "engine / v8 (engine context)",
         &setup().engineLoop, &setup().foreignLoop},
    };
    for (const Pair &pair : pairs) {
        std::vector<double>      *ratios = &pairedRatios().row(pair.label);
        v8::Global<v8::Function> *ours   = pair.ours;
        v8::Global<v8::Function> *theirs = pair.theirs;
        benchmark::RegisterBenchmark(pair.name, [ratios, ours, theirs](
                                                    benchmark::State &s) {
            // Both sides make the same number of calls: the ratio of their
            // loops' times is the ratio of their times per call.
            benchsupport::runPairs(
                s, ratios, [ours] { setup().run(*ours); },
                [theirs] { setup().run(*theirs); });
        });
    }
}

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    setup();
    registerAll();
    benchmark::RunSpecifiedBenchmarks();
    pairedRatios().print("ratio", 30);
    benchmark::Shutdown();
    delete &setup();
    return 0;
}
