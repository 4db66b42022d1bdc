// A script calling a native function that adds two numbers, 10000 calls per
// iteration, in one context:
//   plain             a bare V8 FunctionTemplate callback (the yardstick)
//   named             a function of zu3u::FunctionUtil::makeFunction
//   anonymous         a closure of zu3u::FunctionUtil::makeAnonymousFunction
//   plain/method, named/method   the same called as a method of an object
//   wrapped           the bare callback behind the anonymous functions'
//                     wrapper script (its data as argument 0, as there): what
//                     the wrapper alone costs, the floor of an anonymous call
// The native functions run behind the test adapter (zu3u::TestAdapter),
// which finds wrappers the way the engine does.  Times are per call.  The
// ratios to the plain callback come from paired runs (<name>/pair: ours and
// the plain loop one right after the other, in alternating order), printed
// at the end as medians beside the goals: a named call within 1.3 times
// the plain callback, an anonymous one within 2 times.

#include <zu3u_functionutil.h>
#include <zu3u_testadapter.h>
#include <zu3u_v8testutil.h>

#include <zukt_callargs.h>
#include <zukt_callcontext.h>

#include <kemd_datum.h>

#include <benchsupport_pairedratios.h>

#include <benchmark/benchmark.h>
#include <v8.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace bench_functionutil {
namespace {

const int k_CALLS = 10000;

void plainAdd(const v8::FunctionCallbackInfo<v8::Value> &info)
{
    v8::Local<v8::Context> context = info.GetIsolate()->GetCurrentContext();
    info.GetReturnValue().Set(info[0]->Int32Value(context).FromJust() +
                              info[1]->Int32Value(context).FromJust());
}

// `plainAdd` behind the wrapper script: its arguments start at 1.
void wrappedAdd(const v8::FunctionCallbackInfo<v8::Value> &info)
{
    v8::Local<v8::Context> context = info.GetIsolate()->GetCurrentContext();
    info.GetReturnValue().Set(info[1]->Int32Value(context).FromJust() +
                              info[2]->Int32Value(context).FromJust());
}

kemd::Datum nativeAdd(zukp::ScriptObject *,
                      zukt::CallContext *,
                      const zukt::CallArgs &args)
{
    return kemd::Datum::createInteger(args[0].theInteger() +
                                      args[1].theInteger());
}

// One context with the three functions and a script per benchmark.
struct Fixture {
    v8::Isolate                *isolate;
    v8::Global<v8::Context>     context;
    zu3u::TestAdapter          *adapter;
    std::map<std::string, v8::Global<v8::Script>> scripts;

    Fixture()
    : isolate(zu3u::V8TestUtil::initialize())
    {
        v8::HandleScope        scope(isolate);
        v8::Local<v8::Context> local = v8::Context::New(isolate);
        v8::Context::Scope     contextScope(local);
        context.Reset(isolate, local);
        adapter = new zu3u::TestAdapter(isolate);
        define("plain", v8::FunctionTemplate::New(isolate, plainAdd)
                            ->GetFunction(local)
                            .ToLocalChecked());
        define("named", zu3u::FunctionUtil::makeFunction(
                            isolate, local, nativeAdd, nullptr, adapter));
        define("anonymous", zu3u::FunctionUtil::makeAnonymousFunction(
                                isolate, local, nativeAdd, nullptr, adapter));
        define("wrapped", wrap(v8::FunctionTemplate::New(isolate, wrappedAdd)
                                   ->GetFunction(local)
                                   .ToLocalChecked()));
        zu3u::V8TestUtil::run(local, "var o = { plain: plain, named: named };");
        for (const char *name : {"plain", "named", "anonymous", "wrapped"}) {
            compile(name, std::string(name) + "(s & 1023, 1)");
        }
        compile("plain/method", "o.plain(s & 1023, 1)");
        compile("named/method", "o.named(s & 1023, 1)");
    }

    // The closure the wrapper script makes of `target` (data: undefined).
    v8::Local<v8::Function> wrap(v8::Local<v8::Function> target)
    {
        v8::Local<v8::Context> local   = context.Get(isolate);
        v8::Local<v8::Value>   wrapper = zu3u::V8TestUtil::run(
            local, zu3u::FunctionUtil::k_WRAPPER_SCRIPT);
        v8::Local<v8::Value> data = v8::Undefined(isolate);
        return wrapper.As<v8::Function>()
            ->Call(local, target, 1, &data)
            .ToLocalChecked()
            .As<v8::Function>();
    }

    void define(const char *name, v8::Local<v8::Function> function)
    {
        v8::Local<v8::Context> local = context.Get(isolate);
        local->Global()
            ->Set(local, v8::String::NewFromUtf8(isolate, name).ToLocalChecked(),
                  function)
            .Check();
    }

    void compile(const std::string &name, const std::string &call)
    {
        v8::Local<v8::Context> local = context.Get(isolate);
        std::string source = "(function() { var s = 0; for (var i = 0; i < "
                             + std::to_string(k_CALLS) + "; ++i) { s = "
                             + call + "; } return s; })()";
        scripts[name].Reset(
            isolate,
            v8::Script::Compile(local, v8::String::NewFromUtf8(
                                           isolate, source.c_str())
                                           .ToLocalChecked())
                .ToLocalChecked());
    }
};

Fixture &fixture()
{
    static Fixture *s_fixture = new Fixture;
    return *s_fixture;
}

// One run of the script `name` (10000 calls), in the fixture's context.
struct Loop {
    v8::Local<v8::Context> context;
    v8::Local<v8::Script>  script;

    void operator()()
    {
        benchmark::DoNotOptimize(script->Run(context).ToLocalChecked());
    }
};

void runCalls(benchmark::State &state, const std::string &name)
{
    Fixture               &f = fixture();
    v8::HandleScope        scope(f.isolate);
    v8::Local<v8::Context> context = f.context.Get(f.isolate);
    v8::Context::Scope     contextScope(context);
    Loop loop{context, f.scripts[name].Get(f.isolate)};
    for (auto _ : state) {
        loop();
    }
    state.SetItemsProcessed(state.iterations() * k_CALLS);
}

void runPaired(benchmark::State    &state,
               std::vector<double> *ratios,
               const std::string   &ours,
               const std::string   &plain)
{
    Fixture               &f = fixture();
    v8::HandleScope        scope(f.isolate);
    v8::Local<v8::Context> context = f.context.Get(f.isolate);
    v8::Context::Scope     contextScope(context);
    benchsupport::runPairs(state, ratios,
                           Loop{context, f.scripts[ours].Get(f.isolate)},
                           Loop{context, f.scripts[plain].Get(f.isolate)});
}

benchsupport::PairedRatios &pairedRatios()
{
    static benchsupport::PairedRatios s_ratios;
    return s_ratios;
}

}  // namespace
}  // namespace bench_functionutil

int main(int argc, char **argv)
{
    using namespace bench_functionutil;
    // V8's own flags (--no-opt, --perf-basic-prof, ...) go to V8.
    v8::V8::SetFlagsFromCommandLine(&argc, argv, true);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    for (const char *name : {"plain", "named", "anonymous", "wrapped",
                             "plain/method", "named/method"}) {
        benchmark::RegisterBenchmark(name, [name](benchmark::State &state) {
            runCalls(state, name);
        })->Unit(benchmark::kMicrosecond);
    }
    const struct {
        const char *ours, *plain;
        double      goal;
    } pairs[] = {
        {"named", "plain", 1.3},
        {"anonymous", "plain", 2.0},
        {"named/method", "plain/method", 1.3},
        // No goals: where the anonymous call's time goes (the wrapper
        // script's, and ours on top of it).
        {"wrapped", "plain", 0},
        {"anonymous", "wrapped", 0},
    };
    for (const auto &pair : pairs) {
        const std::string label = std::string(pair.ours) + " / " + pair.plain;
        std::vector<double> *ratios = &pairedRatios().row(label);
        if (pair.goal > 0) {
            pairedRatios().setGoal(label, pair.goal);
        }
        const std::string ours  = pair.ours;
        const std::string plain = pair.plain;
        // The rows without a goal name their yardstick too ("anonymous"
        // is paired twice).
        const std::string name =
            ours + "/pair" + (pair.goal > 0 ? "" : "/" + plain);
        benchmark::RegisterBenchmark(
            name.c_str(),
            [ratios, ours, plain](benchmark::State &state) {
                runPaired(state, ratios, ours, plain);
            })->Unit(benchmark::kMicrosecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    pairedRatios().print("ratio (median of pairs)", 28);
    benchmark::Shutdown();
    return 0;
}
