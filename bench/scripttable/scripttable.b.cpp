// The common members of a script table (mejpi::TablePartialImp) as a
// script calls them, beside the same cell work in V8 callbacks written
// directly against V8, and the content search beside a plain loop.
//   get/binding, get/v8      a script loop of 1000 "getValue"(row, 1) calls
//                            on a 1000 x 4 basic table of integers; the
//                            direct callback reads two ints, the cell
//                            through `getValueChecked` into a holder, and
//                            returns the integer
//   set/binding, set/v8      the same with "setValue"(row, 1, i), the
//                            direct callback writing through
//                            `setValueChecked`
//   .../pair                 both sides back to back, for the ratios
//                            (goal: binding / v8 <= 2)
//   match/ours/<n>,          "hasContentMatch" of a query found nowhere
//   match/strcasestr/<n>     over n string cells (10^3 to 10^6) of the
//                            table, beside strcasestr over a vector of the
//                            same texts (goal <= 1.5, time per cell flat)
// Recording is off (level 0), as in an application that does not record.
// Before the benchmarks, the allocations from the default allocator during
// one loop of each side are counted and printed per call (goal: none for
// the arguments of "getValue").

#include <mejpi_tablepartialimp.h>
#include <mejpi_testcontext.h>

#include <tukb_basictable.h>
#include <tukp_columninfo.h>
#include <tukp_tableerror.h>

#include <zu3i_engine.h>
#include <zuki_factoryutil.h>
#include <zukp_context.h>
#include <zukt_blueprint.h>
#include <zukt_callcontext.h>
#include <zuku_datumutil.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_defaultallocator.h>
#include <kyrma_newdeleteallocator.h>

#include <benchsupport_directcell.h>
#include <benchsupport_ratioreporter.h>
#include <benchsupport_scriptloops.h>

#include <v8.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace bench_scripttable {
namespace {

const int k_CALLS_PER_LOOP = 1000;
const int k_ROWS           = 1000;
const int k_SIZES[]        = {1000, 10000, 100000, 1000000};

class BenchTable : public mejpi::TablePartialImp {
  public:
    BenchTable(zukp::Engine                      *engine,
               mejgc::Context                    *context,
               std::shared_ptr<tukb::BasicTable>  table)
    : TablePartialImp(engine, context, nullptr, "bench", "BasicTable")
    {
        setTable(std::move(table));
        initRecording();
    }

    static void blueprint(zukt::Blueprint *blueprint)
    {
        registerScriptMethods(blueprint);
        blueprint->setName("BasicTable");
    }
};

std::shared_ptr<tukb::BasicTable> makeTable(int rows, int columns)
{
    auto table = std::make_shared<tukb::BasicTable>();
    table->insertCols(tukt::IndexRange{0, columns});
    table->appendRows(rows);
    return table;
}

// The direct callbacks: the table in the receiver's internal field.
void setDirect(const v8::FunctionCallbackInfo<v8::Value> &info)
{
    v8::Local<v8::Context> context = info.GetIsolate()->GetCurrentContext();
    auto *table = static_cast<tukb::BasicTable *>(
        info.This()->GetAlignedPointerFromInternalField(0));
    const int row    = info[0]->Int32Value(context).FromMaybe(0);
    const int column = info[1]->Int32Value(context).FromMaybe(0);
    const int value  = info[2]->Int32Value(context).FromMaybe(0);
    tukp::TableError error;
    table->setValueChecked(&error, row, column,
                           kemd::Datum::createInteger(value));
}

const char k_LOOPS[] =
    "function getLoop(o) {"
    "  return function () {"
    "    var s = 0;"
    "    for (var i = 0; i < 1000; ++i) { s += o.getValue(i, 1); }"
    "    return s;"
    "  };"
    "}"
    "function setLoop(o) {"
    "  return function () {"
    "    for (var i = 0; i < 1000; ++i) { o.setValue(i, 1, i); }"
    "    return 0;"
    "  };"
    "}"
    "var getBinding = getLoop(table), getV8 = getLoop(direct);"
    "var setBinding = setLoop(table), setV8 = setLoop(direct);";

struct Setup : benchsupport::ScriptLoops {
    mejpi::TestContext                    tableContext;
    std::shared_ptr<tukb::BasicTable>     cells;
    kyrma::ManagedPtr<zukp::ScriptObject> table;

    Setup()
    : ScriptLoops(k_CALLS_PER_LOOP)
    , cells(makeTable(k_ROWS, 4))
    {
        for (int row = 0; row < k_ROWS; ++row) {
            cells->setValue(row, 1, kemd::Datum::createInteger(row));
        }
        v8::HandleScope scope(isolate());
        table = zuki::FactoryUtil::create(
            engine(), kyrma::ManagedPtrUtil::make<BenchTable>(
                          nullptr, engine(), &tableContext, cells));
        zukt::CallContext call;
        context()->setGlobal(&call, "table",
                             zuku::DatumUtil::createScriptObject(table.get()));

        v8::Local<v8::Context> script = this->script();
        v8::Context::Scope     contextScope(script);
        v8::Local<v8::ObjectTemplate> objectTemplate =
                                          v8::ObjectTemplate::New(isolate());
        objectTemplate->SetInternalFieldCount(1);
        v8::Local<v8::Object> direct =
                       objectTemplate->NewInstance(script).ToLocalChecked();
        direct->SetAlignedPointerInInternalField(0, cells.get());
        direct->Set(script, name("getValue"),
                    v8::FunctionTemplate::New(isolate(), benchsupport::getDirectCell)
                        ->GetFunction(script).ToLocalChecked())
            .Check();
        direct->Set(script, name("setValue"),
                    v8::FunctionTemplate::New(isolate(), setDirect)
                        ->GetFunction(script).ToLocalChecked())
            .Check();
        script->Global()->Set(script, name("direct"), direct).Check();
        compile(k_LOOPS);
    }
};

// Counts the blocks asked of the default allocator while installed.
class CountingAllocator : public kyrma::Allocator {
  public:
    void *allocate(size_type size) override
    {
        ++d_count;
        return kyrma::DefaultAllocator::singleton()->allocate(size);
    }
    void deallocate(void *address) override
    {
        kyrma::DefaultAllocator::singleton()->deallocate(address);
    }
    long d_count = 0;
};

// The default-allocator blocks per call of one run of the loop `global`.
double allocationsPerCall(Setup *setup, const char *global)
{
    v8::HandleScope        scope(setup->isolate());
    v8::Local<v8::Context> script = setup->script();
    v8::Context::Scope     contextScope(script);
    v8::Local<v8::Function> loop = script->Global()
                                       ->Get(script, setup->name(global))
                                       .ToLocalChecked()
                                       .As<v8::Function>();
    loop->Call(script, script->Global(), 0, nullptr).ToLocalChecked();
    CountingAllocator  counting;
    kyrma::Allocator  *previous =
                  kyrma::DefaultAllocator::exchangeDefaultAllocatorRaw(&counting);
    loop->Call(script, script->Global(), 0, nullptr).ToLocalChecked();
    kyrma::DefaultAllocator::exchangeDefaultAllocatorRaw(previous);
    return double(counting.d_count) / k_CALLS_PER_LOOP;
}

// ---- content search

std::string cellText(int i)
{
    // Texts of 12 to 27 characters, none holding the query.
    std::string text = "Cell-" + std::to_string(i * 7919 % 100003) + "-";
    text.append(std::size_t(i % 16), char('a' + i % 26));
    return text;
}

struct MatchData {
    std::shared_ptr<tukb::BasicTable> table;
    std::vector<std::string>          texts;
    mejpi::TestContext                context;
    std::unique_ptr<BenchTable>       script;
};

MatchData *matchData(int n)
{
    static std::vector<std::unique_ptr<MatchData>> s_data;
    for (const auto &data : s_data) {
        if (int(data->texts.size()) == n) {
            return data.get();
        }
    }
    auto data   = std::make_unique<MatchData>();
    data->table = makeTable(n / 4, 4);
    for (int i = 0; i < n; ++i) {
        data->texts.push_back(cellText(i));
    }
    // Column by column, as the search reads them.
    for (int i = 0; i < n; ++i) {
        const int column = i / (n / 4), row = i % (n / 4);
        // The table keeps a copy: the text made here is released at once.
        kemd::ManagedDatum text;
        text.adopt(kemd::Datum::copyString(data->texts[i], nullptr));
        data->table->setValue(row, column, text.datum());
    }
    data->script = std::make_unique<BenchTable>(nullptr, &data->context,
                                                data->table);
    s_data.push_back(std::move(data));
    return s_data.back().get();
}

const char k_QUERY[] = "zQx";

void matchOurs(benchmark::State &state, int n)
{
    MatchData *data = matchData(n);
    for (auto _ : state) {
        benchmark::DoNotOptimize(data->script->hasContentMatch(k_QUERY));
    }
}

void matchStrcasestr(benchmark::State &state, int n)
{
    MatchData *data = matchData(n);
    for (auto _ : state) {
        bool found = false;
        for (const std::string &text : data->texts) {
            if (strcasestr(text.c_str(), k_QUERY)) {
                found = true;
                break;
            }
        }
        benchmark::DoNotOptimize(found);
    }
}

std::string matchName(const char *side, int n)
{
    return std::string("match/") + side + "/" + std::to_string(n);
}

void printMatch(const benchsupport::RatioReporter &reporter)
{
    std::printf("\nhasContentMatch: ours / strcasestr (goal <= 1.5), ns per "
                "cell\n%9s %12s %12s %8s %10s\n",
                "cells", "ours us", "anchor us", "ratio", "ns/cell");
    for (const int n : k_SIZES) {
        const auto pair = reporter.pair(matchName("ours", n),
                                        matchName("strcasestr", n));
        if (pair) {
            std::printf("%9d %12.1f %12.1f %8.2f %10.2f\n", n, pair->ours,
                        pair->theirs, pair->ratio(), pair->ours * 1000 / n);
        }
    }
}

}  // namespace
}  // namespace bench_scripttable

int main(int argc, char **argv)
{
    using namespace bench_scripttable;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    if (matchData(1000)->script->hasContentMatch(k_QUERY)
        || !matchData(1000)->script->hasContentMatch("cell-")) {
        std::fprintf(stderr, "scripttable: the search is wrong\n");
        return 1;
    }
    Setup *setup = new Setup();
    std::printf("default-allocator blocks per call: getValue binding %.2f, "
                "v8 %.2f; setValue binding %.2f, v8 %.2f\n",
                allocationsPerCall(setup, "getBinding"),
                allocationsPerCall(setup, "getV8"),
                allocationsPerCall(setup, "setBinding"),
                allocationsPerCall(setup, "setV8"));
    setup->registerSingle("get/binding", "getBinding");
    setup->registerSingle("get/v8", "getV8");
    setup->registerPair("get/pair", "getValue binding / v8", "getBinding",
                        "getV8");
    setup->registerSingle("set/binding", "setBinding");
    setup->registerSingle("set/v8", "setV8");
    setup->registerPair("set/pair", "setValue binding / v8", "setBinding",
                        "setV8");
    setup->setGoal("getValue binding / v8", 2);
    setup->setGoal("setValue binding / v8", 2);
    for (const int n : k_SIZES) {
        benchmark::RegisterBenchmark(matchName("ours", n).c_str(), matchOurs,
                                     n)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(matchName("strcasestr", n).c_str(),
                                     matchStrcasestr, n)
            ->Unit(benchmark::kMicrosecond);
    }
    benchsupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    setup->printRatios("ratio", 32);
    printMatch(reporter);
    benchmark::Shutdown();
    delete setup;
    return 0;
}
