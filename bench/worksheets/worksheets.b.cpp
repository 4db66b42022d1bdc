// The script worksheet ("Worksheet" over a base table, its formula set by a
// script call) beside muparser evaluating the same expression per row, in
// one run.
//
// The base: n rows (10^3 .. 10^6) of two number columns "c_a" and "c_b" in
// a basic script table; the worksheet adds one column "w" whose column
// formula "c_a[row] * 2 + c_b[row]" a script sets with "setColumnFormula"
// (bare letters are column references, hence the names).
//
//   full/<side>/<n>    ours: the script sets the formula again (the two
//                      spellings alternate, the operands swapped), the
//                      model's compute pass runs and every cell of "w" is
//                      read; muparser: "a * 2 + b" evaluated for every
//                      row.  Per row; goal ours / muparser <= 2.
//   update/<side>/<n>  1% of the rows get a new "c_a" in one base
//                      transaction; ours: the compute pass and the k
//                      recomputed cells read; muparser: the k rows
//                      evaluated.  Goal: the time per changed row flat in
//                      n.
// The tables after the run give the ratios and the growth.

#include <mejx_basictable.h>
#include <mejx_worksheet.h>

#include <mejgc_model.h>
#include <mejpi_testcontext.h>
#include <mejt_modeloptions.h>

#include <tuzw_worksheettabletransformer.h>
#include <tuzz_lumoenvironment.h>

#include <tukb_basictable.h>
#include <tukp_columninfo.h>

#include <zu3i_engine.h>
#include <zu3u_v8testutil.h>
#include <zuki_factoryutil.h>
#include <zukp_scriptobject.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_managedptr.h>

#include <benchsupport_ratioreporter.h>
#include <benchsupport_runner.h>

#include <benchmark/benchmark.h>

#include <muParser.h>

#include <v8.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace bench_worksheets {
namespace {

using zu3u::V8TestUtil;

const int k_SIZES[] = {1000, 10000, 100000, 1000000};
const int k_STRIDE  = 7919;  // spreads the changed rows over the table

const char *const k_FORMULAS[] = {"t.setColumnFormula(2, 'c_a[row] * 2 + c_b[row]')",
                                  "t.setColumnFormula(2, 'c_b[row] + c_a[row] * 2')"};

std::string name(const char *kind, const char *side, int n)
{
    return std::string(kind) + "/" + side + "/" + std::to_string(n);
}

double baseA(int r) { return r % 17; }
double baseB(int r) { return r % 5; }

// The rows of a 1% update (at least one).
std::vector<int> changedRows(int n, int tick)
{
    const int        k = n / 100 > 0 ? n / 100 : 1;
    std::vector<int> rows;
    for (int i = 0; i < k; ++i) {
        rows.push_back(int((std::int64_t(tick) + std::int64_t(i) * k_STRIDE) % n));
    }
    return rows;
}

// A model whose environment every worksheet of it joins.
class Model : public mejgc::Model {
  public:
    explicit Model(mejgc::Context *context)
    : d_environment(std::make_shared<tuzz::LumoEnvironment>(
          tuzz::LumoEnvironment::Config()))
    , d_id(context->createNode())
    {
    }
    void                detach() override {}
    int                 nodeId() const override { return d_id; }
    std::string_view    kindName() const override { return "Model"; }
    std::string_view    name() const override { return "m"; }
    kyrma::Allocator   *allocator() const override { return nullptr; }
    zukp::ScriptObject *scriptObject() const override { return nullptr; }
    const mejt::ModelOptions &options() const override { return d_options; }
    std::shared_ptr<tuzz::LumoEnvironment> environment() const override
    {
        return d_environment;
    }

  private:
    mejt::ModelOptions                     d_options;
    std::shared_ptr<tuzz::LumoEnvironment> d_environment;
    int                                    d_id;
};

typedef kyrma::ManagedPtr<zukp::ScriptObject> ObjectPtr;

// V8, the engine, a data-layer context and model, the base script table
// and the worksheet over it with its formula column.
class Ours {
  public:
    explicit Ours(int n)
    : d_isolate(V8TestUtil::isolate())
    , d_scope(d_isolate)
    , d_model(&d_context)
    , d_rows(n)
    {
        auto base = kyrma::ManagedPtrUtil::make<mejx::BasicTable>(
            nullptr, &d_engine, &d_context, nullptr, "b");
        base->registerWithContext();
        d_table = base->basicTable();
        const tukp::ColumnInfo columns[] = {
            tukp::ColumnInfo("c_a", tukp::ColumnType::e_UNKNOWN),
            tukp::ColumnInfo("c_b", tukp::ColumnType::e_UNKNOWN)};
        d_table->insertCols(0, columns, 2);
        d_table->appendRows(n);
        for (int r = 0; r < n; ++r) {
            d_table->setValue(r, 0, kemd::Datum::createDouble(baseA(r)));
            d_table->setValue(r, 1, kemd::Datum::createDouble(baseB(r)));
        }
        mejgc::Table *baseTable = base.get();
        d_base = zuki::FactoryUtil::create(&d_engine, std::move(base));
        auto sheet = kyrma::ManagedPtrUtil::make<mejx::Worksheet>(
            nullptr, &d_engine, &d_context, &d_model, "calc", baseTable);
        sheet->registerWithContext();
        d_sheet_p = sheet.get();
        d_sheet   = zuki::FactoryUtil::create(&d_engine, std::move(sheet));
        run("t.insertColumn(2, 'w', 0)");
        setFormula(0);
        computeAll();
    }
    ~Ours()
    {
        d_sheet.reset();
        d_base.reset();
        V8TestUtil::collectGarbage(d_isolate);
    }

    // The script call that sets the formula in spelling `which`.
    void setFormula(int which) { run(k_FORMULAS[which]); }

    // The compute pass and every cell of the formula column: their sum.
    double computeAll()
    {
        d_model.environment()->compute();
        const tukp::Table &table = *d_sheet_p->table();
        double             sum   = 0;
        for (int r = 0; r < d_rows; ++r) {
            sum += table.valuePtr(&d_cell, r, 2)->theDouble();
        }
        return sum;
    }

    // 1% of "c_a" written in one transaction, the compute pass and the
    // changed cells: their sum.
    double update(int tick)
    {
        const std::vector<int> rows = changedRows(d_rows, tick);
        d_table->beginTransaction();
        for (const int r : rows) {
            d_table->setValue(r, 0, kemd::Datum::createDouble(tick % 100 + r % 3));
        }
        d_table->endTransaction();
        d_model.environment()->compute();
        const tukp::Table &table = *d_sheet_p->table();
        double             sum   = 0;
        for (const int r : rows) {
            sum += table.valuePtr(&d_cell, r, 2)->theDouble();
        }
        return sum;
    }

  private:
    void run(const char *source)
    {
        v8::HandleScope scope(d_isolate);
        V8TestUtil::runToText(d_engine.context(), "t", d_sheet.get(), source);
    }

    mejpi::TestContext  d_context;
    v8::Isolate        *d_isolate;
    v8::HandleScope     d_scope;
    zu3i::Engine        d_engine;
    Model               d_model;
    int                 d_rows;
    tukb::BasicTable   *d_table = nullptr;
    ObjectPtr           d_base;
    ObjectPtr           d_sheet;
    mejx::Worksheet    *d_sheet_p = nullptr;
    kemd::ManagedDatum  d_cell;
};

struct Theirs {
    mu::Parser          parser;
    std::vector<double> a, b, results;
    double              va = 0, vb = 0;
    int                 rows;

    explicit Theirs(int n)
    : a(std::size_t(n))
    , b(std::size_t(n))
    , results(std::size_t(n))
    , rows(n)
    {
        for (int r = 0; r < n; ++r) {
            a[std::size_t(r)] = baseA(r);
            b[std::size_t(r)] = baseB(r);
        }
        parser.DefineVar("a", &va);
        parser.DefineVar("b", &vb);
        parser.SetExpr("a * 2 + b");
        parser.Eval();  // compiles to its bytecode
    }
    double evaluate(std::size_t r)
    {
        va         = a[r];
        vb         = b[r];
        results[r] = parser.Eval();
        return results[r];
    }
    double computeAll()
    {
        double sum = 0;
        for (int r = 0; r < rows; ++r) {
            sum += evaluate(std::size_t(r));
        }
        return sum;
    }
    double update(int tick)
    {
        const std::vector<int> changed = changedRows(rows, tick);
        for (const int r : changed) {
            a[std::size_t(r)] = tick % 100 + r % 3;
        }
        double sum = 0;
        for (const int r : changed) {
            sum += evaluate(std::size_t(r));
        }
        return sum;
    }
};

// Both sides compute the same cells, or the figures mean nothing.
void checkAgreement()
{
    Ours   ours(1000);
    Theirs theirs(1000);
    const double full[] = {ours.computeAll(), theirs.computeAll()};
    const double step[] = {ours.update(3), theirs.update(3)};
    if (full[0] != full[1] || step[0] != step[1]) {
        std::fprintf(stderr, "results differ: %g/%g and %g/%g\n", full[0], full[1],
                     step[0], step[1]);
        std::exit(1);
    }
}

void registerAll()
{
    for (const int n : k_SIZES) {
        benchmark::RegisterBenchmark(name("full", "ours", n).c_str(),
                                     [n](benchmark::State &state) {
                                         Ours ours(n);
                                         int  which = 0;
                                         for (auto _ : state) {
                                             ours.setFormula(which ^= 1);
                                             benchmark::DoNotOptimize(ours.computeAll());
                                         }
                                         state.SetItemsProcessed(state.iterations() * n);
                                     })
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(name("full", "muparser", n).c_str(),
                                     [n](benchmark::State &state) {
                                         Theirs theirs(n);
                                         for (auto _ : state) {
                                             benchmark::DoNotOptimize(theirs.computeAll());
                                         }
                                         state.SetItemsProcessed(state.iterations() * n);
                                     })
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(name("update", "ours", n).c_str(),
                                     [n](benchmark::State &state) {
                                         Ours ours(n);
                                         int  tick = 0;
                                         for (auto _ : state) {
                                             benchmark::DoNotOptimize(ours.update(++tick));
                                         }
                                         state.SetItemsProcessed(
                                             state.iterations() * (n / 100 > 0 ? n / 100 : 1));
                                     })
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(name("update", "muparser", n).c_str(),
                                     [n](benchmark::State &state) {
                                         Theirs theirs(n);
                                         int    tick = 0;
                                         for (auto _ : state) {
                                             benchmark::DoNotOptimize(theirs.update(++tick));
                                         }
                                         state.SetItemsProcessed(
                                             state.iterations() * (n / 100 > 0 ? n / 100 : 1));
                                     })
            ->Unit(benchmark::kMicrosecond);
    }
}

void printTables(const benchsupport::RatioReporter &reporter)
{
    // Flat: the cost per changed row at n within 1.5 times its cost at the
    // smallest n.
    std::printf("\nours / muparser (goal: full <= 2 per row; update: per changed row flat "
                "in n, within 1.5x of n = %d)\n", k_SIZES[0]);
    std::printf("%-7s %9s %14s %14s %9s %16s  %s\n", "kind", "n", "ours us", "muparser us",
                "ratio", "ours ns per row", "verdict");
    for (const char *kind : {"full", "update"}) {
        const bool full  = kind[0] == 'f';
        double     first = 0;
        for (const int n : k_SIZES) {
            const auto pair =
                reporter.pair(name(kind, "ours", n), name(kind, "muparser", n));
            if (pair) {
                const int    rows   = full ? n : (n / 100 > 0 ? n / 100 : 1);
                const double perRow = pair->ours * 1000.0 / rows;
                if (first == 0) {
                    first = perRow;
                }
                const bool met = full ? pair->ratio() <= 2 : perRow <= 1.5 * first;
                std::printf("%-7s %9d %14.1f %14.1f %9.3f %16.1f  %s %s\n", kind, n,
                            pair->ours, pair->theirs, pair->ratio(), perRow,
                            full ? "goal <= 2.00" : "flat", met ? "met" : "missed");
            }
        }
    }
}

}  // namespace
}  // namespace bench_worksheets

int main(int argc, char **argv)
{
    using namespace bench_worksheets;
    return benchsupport::Runner::runReported(
        argc, argv,
        [] {
            checkAgreement();
            registerAll();
        },
        printTables);
}
