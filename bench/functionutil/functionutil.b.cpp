// A script calling a native function that adds two numbers, 10000 calls per
// iteration, in one context:
//   plain             a bare V8 FunctionTemplate callback (the yardstick)
//   named             a function of zu3u::FunctionUtil::makeFunction
//   anonymous         a closure of zu3u::FunctionUtil::makeAnonymousFunction
//   plain/method, named/method   the same called as a method of an object
// The native functions run behind the test adapter (zu3u::TestAdapter),
// which finds wrappers the way the engine does.  Times are per call; the
// ratios to the plain callback are printed at the end.  The goal for a
// named call is 1.5 times the plain callback.

#include <zu3u_functionutil.h>
#include <zu3u_testadapter.h>
#include <zu3u_v8testutil.h>

#include <zukt_callargs.h>
#include <zukt_callcontext.h>

#include <kemd_datum.h>

#include <benchsupport_ratioreporter.h>

#include <benchmark/benchmark.h>
#include <v8.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

const int k_CALLS = 10000;

void plainAdd(const v8::FunctionCallbackInfo<v8::Value> &info)
{
    v8::Local<v8::Context> context = info.GetIsolate()->GetCurrentContext();
    info.GetReturnValue().Set(info[0]->Int32Value(context).FromJust() +
                              info[1]->Int32Value(context).FromJust());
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
        zu3u::V8TestUtil::run(local, "var o = { plain: plain, named: named };");
        for (const char *name : {"plain", "named", "anonymous"}) {
            compile(name, std::string(name) + "(s & 1023, 1)");
        }
        compile("plain/method", "o.plain(s & 1023, 1)");
        compile("named/method", "o.named(s & 1023, 1)");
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

void runCalls(benchmark::State &state, const std::string &name)
{
    Fixture               &f = fixture();
    v8::HandleScope        scope(f.isolate);
    v8::Local<v8::Context> context = f.context.Get(f.isolate);
    v8::Context::Scope     contextScope(context);
    v8::Local<v8::Script>  script  = f.scripts[name].Get(f.isolate);
    for (auto _ : state) {
        benchmark::DoNotOptimize(script->Run(context).ToLocalChecked());
    }
    state.SetItemsProcessed(state.iterations() * k_CALLS);
}

// Prints each of our functions beside the plain callback.
void printRatios(const benchsupport::RatioReporter &reporter)
{
    std::printf("\n%-22s %10s %8s\n", "ns per call", "", "ratio");
    const struct { const char *ours, *plain; } pairs[] = {
        {"named", "plain"},
        {"anonymous", "plain"},
        {"named/method", "plain/method"},
    };
    for (const auto &pair : pairs) {
        const auto times = reporter.pair(pair.ours, pair.plain);
        if (!times) {
            continue;
        }
        std::printf("%-22s %5.1f / %5.1f %6.2f\n", pair.ours, times->ours,
                    times->theirs, times->ratio());
    }
}

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    for (const char *name : {"plain", "named", "anonymous", "plain/method",
                             "named/method"}) {
        benchmark::RegisterBenchmark(name, [name](benchmark::State &state) {
            runCalls(state, name);
        });
    }
    benchsupport::RatioReporter reporter(k_CALLS);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printRatios(reporter);
    benchmark::Shutdown();
    return 0;
}
