// The cost of cloning script values into detached datums
// (meft::ScriptValueUtil::clone), beside V8's own structured clone of the
// same values (v8::ValueSerializer then v8::ValueDeserializer), in one run.
// The values are made by a script of a context of the engine:
//   args     an application-arguments object of 36 mixed members (numbers,
//            strings, booleans, nested option objects and short arrays)
//   objects  an array of 1000 small objects {id, name, price, active}
// Each side starts from the value as native code receives it (a wrapped
// script object for the clone, the V8 value for the structured clone) and
// ends with a detached copy.  `<value>/pair` runs both back to back
// (alternating order); the ratios clone / structured clone (the median of
// the paired runs) are printed at the end.  The goal is within 2x.

#include <meft_scriptvalueutil.h>

#include <zu3i_engine.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>

#include <benchsupport_pairedratios.h>
#include <benchsupport_scriptloops.h>

#include <v8.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

namespace bench_scriptvalue {
namespace {

const char k_SOURCE[] = R"(
var args = {
  bundle: 'com.example.terminal', version: '4.12.0', entry: 'main.js',
  mode: 2, debug: false, locale: 'en-GB', timeout: 30000, retries: 3,
  scale: 1.25, theme: 'dark', user: 'jdoe', region: 'EMEA',
  window: {x: 10, y: 20, width: 1280, height: 800, maximized: false},
  panels: ['quotes', 'news', 'chart', 'orders'],
  limits: {maxRows: 5000, maxColumns: 64, pageSize: 100},
  colors: {up: '#00ff00', down: '#ff0000', flat: '#cccccc'},
  recent: [1, 2, 3, 5, 8, 13, 21],
  flags: {beta: true, trace: false, audit: true},
  session: 'a1b2c3d4e5f6', started: 1700000000000, zone: 'Europe/London',
  currency: 'USD', precision: 4, ratio: 0.618, enabled: true,
  tags: ['fx', 'rates', 'equity'], owner: {name: 'desk 7', id: 77},
  note: 'a short free-text note about this session', level: 3,
  sort: 'desc', filter: '', count: 42, visible: true,
  margins: [4, 8, 4, 8]
};
var objects = [];
for (var i = 0; i < 1000; ++i) {
  objects.push({id: i, name: 'item' + i, price: i * 0.5, active: i % 2 == 0});
}
)";

struct Values {
    benchsupport::ScriptLoops *d_loops;
    v8::Global<v8::Value>      d_v8[2];
    kemd::Datum                d_wrapped[2];
};

Values *g_values = nullptr;

// Made on first use, not at start-up: a program holding several
// benchmarks would make it for every one of them.
benchsupport::PairedRatios &ratios()
{
    static benchsupport::PairedRatios s_ratios;
    return s_ratios;
}

const char *const k_NAMES[] = {"args", "objects"};

void cloneOurs(int which)
{
    kemd::ManagedDatum result;
    meft::ScriptValueUtil::clone(&result, nullptr, g_values->d_wrapped[which]);
    benchmark::DoNotOptimize(result.datum());
}

void cloneV8(int which)
{
    v8::Isolate           *isolate = g_values->d_loops->isolate();
    v8::HandleScope        scope(isolate);
    v8::Local<v8::Context> context = g_values->d_loops->script();
    v8::ValueSerializer    serializer(isolate);
    serializer.WriteHeader();
    serializer.WriteValue(context, g_values->d_v8[which].Get(isolate))
        .Check();
    const std::pair<std::uint8_t *, std::size_t> buffer = serializer.Release();
    {
        v8::ValueDeserializer deserializer(isolate, buffer.first,
                                           buffer.second);
        deserializer.ReadHeader(context).Check();
        v8::Local<v8::Value> copy =
            deserializer.ReadValue(context).ToLocalChecked();
        benchmark::DoNotOptimize(copy);
    }
    std::free(buffer.first);
}

void clonePair(benchmark::State &state, int which, std::vector<double> *row)
{
    v8::HandleScope scope(g_values->d_loops->isolate());
    benchsupport::runPairs(
        state, row, [which] { cloneOurs(which); },
        [which] { cloneV8(which); });
}

}  // close unnamed namespace
}  // namespace bench_scriptvalue

int main(int argc, char **argv)
{
    using namespace bench_scriptvalue;
    benchsupport::ScriptLoops loops(1);
    loops.compile(k_SOURCE);
    Values values;
    values.d_loops = &loops;
    {
        v8::HandleScope        scope(loops.isolate());
        v8::Local<v8::Context> context = loops.script();
        v8::Context::Scope     contextScope(context);
        for (int i = 0; i < 2; ++i) {
            v8::Local<v8::Value> value =
                context->Global()->Get(context, loops.name(k_NAMES[i]))
                    .ToLocalChecked();
            values.d_v8[i].Reset(loops.isolate(), value);
            values.d_wrapped[i] = kemd::Datum::createUdt(
                loops.engine()->wrap(value.As<v8::Object>()), 1);
        }
    }
    g_values = &values;

    v8::HandleScope        scope(loops.isolate());
    v8::Context::Scope     contextScope(loops.script());
    for (int i = 0; i < 2; ++i) {
        const std::string name = k_NAMES[i];
        benchmark::RegisterBenchmark((name + "/clone").c_str(),
                                     [i](benchmark::State &state) {
                                         for (auto _ : state) {
                                             cloneOurs(i);
                                         }
                                     });
        benchmark::RegisterBenchmark((name + "/v8").c_str(),
                                     [i](benchmark::State &state) {
                                         for (auto _ : state) {
                                             cloneV8(i);
                                         }
                                     });
        std::vector<double> *row = &ratios().row(name);
        benchmark::RegisterBenchmark(
            (name + "/pair").c_str(),
            [i, row](benchmark::State &state) { clonePair(state, i, row); });
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    ratios().print("clone / structured clone", 26);
    for (v8::Global<v8::Value> &value : values.d_v8) {
        value.Reset();
    }
    return 0;
}
