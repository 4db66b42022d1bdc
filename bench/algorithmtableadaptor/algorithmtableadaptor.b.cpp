// What a script algorithm pays to read its tables through the reader
// adaptor it is lent (mejxa::ReaderTableAdaptor "getValue": the binding
// layer's call path, the loan check and the data-layer table's worker)
// beside the same reads made by a V8 callback written directly against the
// table, and by a native loop.  Each side reads every cell of an n-cell
// table of integers (n / 4 rows x 4 columns, n from 10^3 to 10^6):
//   adaptor/<n>   a script loop of "getValue"(row, column) on the adaptor
//   direct/<n>    the same loop on an object whose getValue callback reads
//                 two ints and the cell through `getValueChecked`
//   native/<n>    `getValueChecked` in a C++ loop (the floor: no script)
// The ratio adaptor / direct is the cost of the adaptor over a bare script
// call (goal <= 3); per-cell times show how the cost grows with n.
// Recording is off (level 0).

#include <mejxa_readertableadaptor.h>

#include <mejpi_testcontext.h>

#include <tukb_basictable.h>

#include <zu3i_engine.h>
#include <zuki_factoryutil.h>
#include <zukp_context.h>
#include <zukt_callcontext.h>
#include <zuku_datumutil.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>

#include <benchsupport_directcell.h>
#include <benchsupport_ratioreporter.h>
#include <benchsupport_scriptloops.h>

#include <v8.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace bench_algorithmtableadaptor {
namespace {

const int k_COLUMNS = 4;
const int k_SIZES[] = {1000, 10000, 100000, 1000000};

const char k_LOOP[] =
    "function readAll(o, rows) {"
    "  var s = 0;"
    "  for (var r = 0; r < rows; ++r) {"
    "    for (var c = 0; c < 4; ++c) { s += o.getValue(r, c); }"
    "  }"
    "  return s;"
    "}";

// One table of n cells with its adaptor and its direct object.
struct Tables {
    std::shared_ptr<tukb::BasicTable>     table;
    kyrma::ManagedPtr<zukp::ScriptObject> adaptor;
    v8::Global<v8::Object>                direct;
    int                                   rows = 0;
};

struct Setup : benchsupport::ScriptLoops {
    mejpi::TestContext                   tableContext;
    std::vector<std::unique_ptr<Tables>> tables;
    v8::Global<v8::Function>             readAll;

    Setup()
    : ScriptLoops(1)
    {
        compile(k_LOOP);
        v8::HandleScope        scope(isolate());
        v8::Local<v8::Context> script = this->script();
        v8::Context::Scope     contextScope(script);
        readAll.Reset(isolate(), script->Global()
                                     ->Get(script, name("readAll"))
                                     .ToLocalChecked()
                                     .As<v8::Function>());
        for (const int n : k_SIZES) {
            tables.push_back(make(n));
        }
    }

    ~Setup() override
    {
        readAll.Reset();
        for (auto &entry : tables) {
            entry->direct.Reset();
            entry->adaptor.reset();
        }
    }

    std::unique_ptr<Tables> make(int n)
    {
        auto entry   = std::make_unique<Tables>();
        entry->rows  = n / k_COLUMNS;
        entry->table = std::make_shared<tukb::BasicTable>();
        entry->table->insertCols(tukt::IndexRange{0, k_COLUMNS});
        entry->table->appendRows(entry->rows);
        for (int row = 0; row < entry->rows; ++row) {
            for (int column = 0; column < k_COLUMNS; ++column) {
                entry->table->setValue(row, column,
                                       kemd::Datum::createInteger(row % 7));
            }
        }
        entry->adaptor = zuki::FactoryUtil::create(
            engine(), kyrma::ManagedPtrUtil::make<mejxa::ReaderTableAdaptor>(
                          nullptr, engine(), &tableContext, nullptr,
                          entry->table.get(), "reader"));

        v8::Local<v8::Context>        script = this->script();
        v8::Local<v8::ObjectTemplate> objectTemplate =
                                          v8::ObjectTemplate::New(isolate());
        objectTemplate->SetInternalFieldCount(1);
        v8::Local<v8::Object> direct =
                       objectTemplate->NewInstance(script).ToLocalChecked();
        direct->SetAlignedPointerInInternalField(0, entry->table.get());
        direct->Set(script, name("getValue"),
                    v8::FunctionTemplate::New(isolate(), benchsupport::getDirectCell)
                        ->GetFunction(script).ToLocalChecked())
            .Check();
        entry->direct.Reset(isolate(), direct);
        return entry;
    }

    Tables *find(int n)
    {
        for (auto &entry : tables) {
            if (entry->rows * k_COLUMNS == n) {
                return entry.get();
            }
        }
        return nullptr;
    }

    // Runs readAll over the adaptor (or the direct object) of n cells.
    double read(int n, bool adaptor)
    {
        Tables                *entry = find(n);
        v8::HandleScope        scope(isolate());
        v8::Local<v8::Context> script = this->script();
        v8::Context::Scope     contextScope(script);
        v8::Local<v8::Value>   object;
        if (adaptor) {
            zukt::CallContext call;
            context()->setGlobal(
                &call, "reader",
                zuku::DatumUtil::createScriptObject(entry->adaptor.get()));
            object = script->Global()->Get(script, name("reader"))
                         .ToLocalChecked();
        }
        else {
            object = entry->direct.Get(isolate());
        }
        v8::Local<v8::Value> arguments[] = {
            object, v8::Integer::New(isolate(), entry->rows)};
        return readAll.Get(isolate())
            ->Call(script, script->Global(), 2, arguments)
            .ToLocalChecked()
            ->NumberValue(script)
            .FromMaybe(-1);
    }
};

Setup *g_setup = nullptr;

void readScript(benchmark::State &state, int n, bool adaptor)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(g_setup->read(n, adaptor));
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void readNative(benchmark::State &state, int n)
{
    Tables *entry = g_setup->find(n);
    for (auto _ : state) {
        long               sum = 0;
        kemd::ManagedDatum cell;
        for (int row = 0; row < entry->rows; ++row) {
            for (int column = 0; column < k_COLUMNS; ++column) {
                entry->table->getValueChecked(&cell, row, column);
                sum += cell.datum().theInteger();
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * n);
}

std::string benchName(const char *side, int n)
{
    return std::string(side) + "/" + std::to_string(n);
}

}  // namespace
}  // namespace bench_algorithmtableadaptor

int main(int argc, char **argv)
{
    using namespace bench_algorithmtableadaptor;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    g_setup = new Setup();
    // The two script sides must read the same sums.
    if (g_setup->read(1000, true) != g_setup->read(1000, false)) {
        std::fprintf(stderr, "algorithmtableadaptor: the sides disagree\n");
        return 1;
    }
    for (const int n : k_SIZES) {
        benchmark::RegisterBenchmark(benchName("adaptor", n).c_str(),
                                     readScript, n, true)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(benchName("direct", n).c_str(),
                                     readScript, n, false)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(benchName("native", n).c_str(),
                                     readNative, n)
            ->Unit(benchmark::kMicrosecond);
    }
    benchsupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\ngetValue per cell: adaptor / direct (goal <= 3)\n"
                "%9s %12s %12s %12s %8s %14s\n",
                "cells", "adaptor ns", "direct ns", "native ns", "ratio",
                "adaptor/native");
    for (const int n : k_SIZES) {
        const auto pair = reporter.pair(benchName("adaptor", n),
                                        benchName("direct", n));
        const auto floor = reporter.pair(benchName("adaptor", n),
                                         benchName("native", n));
        if (pair && floor) {
            std::printf("%9d %12.1f %12.1f %12.1f %8.2f %14.1f\n", n,
                        pair->ours * 1000 / n, pair->theirs * 1000 / n,
                        floor->theirs * 1000 / n, pair->ratio(),
                        floor->ratio());
        }
    }
    benchmark::Shutdown();
    delete g_setup;
    return 0;
}
