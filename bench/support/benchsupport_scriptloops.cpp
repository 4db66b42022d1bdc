/*
 * Hosts V8 for benchmarks whose timed bodies are script functions. Scripts leave functions in the
 * context's globals; registration looks each one up once and keeps a persistent handle, and the
 * benchmark bodies call through that handle. The bodies hold pointers into this object, so it must
 * outlive the run.
 */
#include <benchsupport_scriptloops.h>

#include <zu3i_context.h>
#include <zu3i_engine.h>

#include <zukp_context.h>

#include <libplatform/libplatform.h>

#include <benchmark/benchmark.h>

#include <vector>

namespace benchsupport {

ScriptLoops::ScriptLoops(int callsPerLoop)
: d_callsPerLoop(callsPerLoop)
{
    // The platform must be in place before V8 is initialized, and the isolate keeps a raw pointer
    // to the allocator, which therefore stays a member.
    d_platform = v8::platform::NewDefaultPlatform();
    v8::V8::InitializePlatform(d_platform.get());
    v8::V8::Initialize();
    d_arrayBuffers.reset(v8::ArrayBuffer::Allocator::NewDefaultAllocator());
    v8::Isolate::CreateParams params;
    params.array_buffer_allocator = d_arrayBuffers.get();
    d_isolate_p = v8::Isolate::New(params);
    d_isolate_p->Enter();
    d_engine_p = new zu3i::Engine();
    d_context  = d_engine_p->createContext();
}

ScriptLoops::~ScriptLoops()
{
    // The handles go while their isolate still exists; left to the member destructors, they would
    // be released after Dispose. An isolate must also be exited before it is disposed. The
    // allocator and the platform are freed after this body, once V8 is done with them.
    d_loops.clear();
    d_context.reset();
    delete d_engine_p;
    d_isolate_p->Exit();
    d_isolate_p->Dispose();
    v8::V8::Dispose();
    v8::V8::DisposePlatform();
}

v8::Local<v8::Context> ScriptLoops::script() const
{
    // The downcast holds because the context was created by a `zu3i::Engine`.
    return static_cast<zu3i::Context *>(d_context.get())->v8Context();
}

v8::Local<v8::String> ScriptLoops::name(const char *text) const
{
    return v8::String::NewFromUtf8(d_isolate_p, text).ToLocalChecked();
}

void ScriptLoops::compile(const char *source)
{
    v8::HandleScope        scope(d_isolate_p);
    v8::Local<v8::Context> context = script();
    v8::Context::Scope     contextScope(context);
    // A syntax error or an uncaught exception ends the process in ToLocalChecked. Loops must be
    // declared with var or function, since let and const make no property on the global object.
    v8::Script::Compile(context, name(source)).ToLocalChecked()
        ->Run(context).ToLocalChecked();
}

v8::Global<v8::Function> *ScriptLoops::loop(const char *global)
{
    // Map nodes do not move, so the returned pointer stays valid as more loops are added. A name
    // already looked up keeps its first function, even if a later script reassigns the global.
    v8::Global<v8::Function> &function = d_loops[global];
    if (function.IsEmpty()) {
        v8::HandleScope        scope(d_isolate_p);
        v8::Local<v8::Context> context = script();
        v8::Context::Scope     contextScope(context);
        function.Reset(d_isolate_p,
                       context->Global()->Get(context, name(global))
                           .ToLocalChecked().As<v8::Function>());
    }
    return &function;
}

void ScriptLoops::run(const v8::Global<v8::Function> &loop)
{
    // A scope per call frees its handles, which would otherwise pile up over the iterations.
    v8::HandleScope        scope(d_isolate_p);
    v8::Local<v8::Context> context = script();
    v8::Context::Scope     contextScope(context);
    v8::Local<v8::Value>   result =
        loop.Get(d_isolate_p)
            ->Call(context, context->Global(), 0, nullptr)
            .ToLocalChecked();
    benchmark::DoNotOptimize(result);
}

void ScriptLoops::registerSingle(const char *benchmarkName, const char *global)
{
    v8::Global<v8::Function> *function     = loop(global);
    const int                 callsPerLoop = d_callsPerLoop;
    benchmark::RegisterBenchmark(
        benchmarkName, [this, function, callsPerLoop](benchmark::State &s) {
            for (auto _ : s) {
                run(*function);
            }
            s.SetItemsProcessed(s.iterations() * callsPerLoop);
            // Rate and invert together give time per call: 1,000,000 calls in 0.05 s are 2e7 per
            // second, inverted 5e-8 s, or 50 ns.
            s.counters["ns/call"] = benchmark::Counter(
                double(s.iterations() * callsPerLoop),
                benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
        });
}

void ScriptLoops::registerPair(const char *benchmarkName,
                               const char *label,
                               const char *ours,
                               const char *theirs)
{
    std::vector<double>      *ratios         = &d_ratios.row(label);
    // Both lookups happen at registration, which keeps them out of the timed bodies.
    v8::Global<v8::Function> *oursFunction   = loop(ours);
    v8::Global<v8::Function> *theirsFunction = loop(theirs);
    benchmark::RegisterBenchmark(
        benchmarkName,
        [this, ratios, oursFunction, theirsFunction](benchmark::State &s) {
            // Both sides make the same number of calls: the ratio of their
            // loops' times is the ratio of their times per call.
            runPairs(
                s, ratios, [this, oursFunction] { run(*oursFunction); },
                [this, theirsFunction] { run(*theirsFunction); });
        });
}

void ScriptLoops::printRatios(const char *heading, int labelWidth) const
{
    // Only paired benchmarks add ratios here; single ones report through their counters.
    d_ratios.print(heading, labelWidth);
}

}  // namespace benchsupport
