// Expression sets over records: jatw::ExpressionSet beside muparser on the
// same arithmetic, in one run.  A record has the numeric columns A to D, a
// short text NAME and an ARRAY ITEMS of four numbers; each benchmark sets
// every record of a table in turn and reads every expression's value once,
// as the record models do.
//
// The full set holds ten named expressions: arithmetic, two comparisons,
// two that use other expressions by name, one regular-expression match on
// NAME and one SUM over ITEMS.  The numeric subset holds the eight that
// muparser can compute too; muparser evaluates one parser per expression
// in order, the results of the named ones handed on through its variables
// (what naming does in the set).
//
// Benchmarks:
//   full/ours/<n>, numeric/ours/<n>, numeric/muparser/<n>  n = 10^3 .. 10^6
//       records: the cost per record (items per second) and how it grows
//       (flat per record expected); "allocs/record" counts the upstream
//       blocks the set took per record
//   numeric/pair  the two sides on 10^4 records back to back, for the
//       median ratio ours / muparser printed at the end (goal <= 2)

#include <jatw_expressionhandle.h>
#include <jatw_expressionset.h>

#include <jatx_tuple.h>

#include <kemd_datum.h>
#include <kemd_datumarraybuilder.h>
#include <kyrma_testallocator.h>

#include <benchsupport_pairedratios.h>
#include <benchsupport_runner.h>

#include <benchmark/benchmark.h>

#include <muParser.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace bench_expressionset {
namespace {

using kemd::Datum;

const int k_COLUMNS = 6;  // A, B, C, D, NAME, ITEMS

struct Named {
    const char *name;
    const char *ours;
    const char *theirs;  // null: not in the numeric subset
};

// In order: a name refers only to expressions before it, as muparser's
// variables need.
const Named k_EXPRESSIONS[] = {
    {"E1", "a + b", "a + b"},
    {"E2", "a * b - c", "a * b - c"},
    {"E3", "(a + b) * (c - d) / (a + 1)", "(a + b) * (c - d) / (a + 1)"},
    {"E4", "e1 * 2 + e2", "e1 * 2 + e2"},
    {"E5", "a < b", "a < b"},
    {"E6", "c >= d", "c >= d"},
    {"E7", "e3 - e4 / 3", "e3 - e4 / 3"},
    {"E8", "a * a + b * b - d", "a * a + b * b - d"},
    {"E9", "regexmatch(name, '^k[0-9]+7$')", nullptr},
    {"E10", "SUM(items)", nullptr},
};
const int k_NUM_EXPRESSIONS = sizeof k_EXPRESSIONS / sizeof *k_EXPRESSIONS;
const int k_NUM_NUMERIC     = 8;

// The records: n rows of six datums, and one tuple per row viewing them.
class Table {
  public:
    explicit Table(int n)
    : d_values(std::size_t(n) * k_COLUMNS)
    {
        // A few shared arrays: ITEMS costs no allocation per row.
        for (int k = 0; k < 16; ++k) {
            kemd::DatumArrayBuilder builder(4, &d_arrays);
            for (int j = 0; j < 4; ++j) {
                const Datum item = Datum::createDouble(k + j * 0.5);
                builder.append(&item, 1);
            }
            d_items.push_back(builder.commit());
        }
        d_rows.reserve(std::size_t(n));
        for (int i = 0; i < n; ++i) {
            Datum *row = &d_values[std::size_t(i) * k_COLUMNS];
            row[0] = Datum::createDouble(0.5 + (i & 1023) * 0.001);
            row[1] = Datum::createDouble(1.5 - (i & 511) * 0.002);
            row[2] = Datum::createDouble(i & 255);
            row[3] = Datum::createDouble(0.25 + (i & 7));
            char name[8];
            std::snprintf(name, sizeof name, "k%05d", i % 100000);
            row[4] = Datum::copyString(name, 6, nullptr);  // inline: 6 bytes
            row[5] = d_items[std::size_t(i & 15)];
            d_rows.push_back(std::make_unique<jatx::Tuple>(row, k_COLUMNS));
        }
    }

    ~Table()
    {
        for (Datum &items : d_items) {
            Datum::destroy(items, &d_arrays);
        }
    }

    int                   size() const { return int(d_rows.size()); }
    const jatx::Sequence *row(int i) const { return d_rows[std::size_t(i)].get(); }
    const Datum          *values(int i) const { return &d_values[std::size_t(i) * k_COLUMNS]; }

  private:
    kyrma::TestAllocator                      d_arrays;
    std::vector<Datum>                        d_items;
    std::vector<Datum>                        d_values;
    std::vector<std::unique_ptr<jatx::Tuple>> d_rows;
};

const Table &table(int n)
{
    static std::vector<std::pair<int, std::unique_ptr<Table>>> s_tables;
    for (const auto &entry : s_tables) {
        if (entry.first == n) {
            return *entry.second;
        }
    }
    s_tables.emplace_back(n, std::make_unique<Table>(n));
    return *s_tables.back().second;
}

double numberOf(const Datum &value)
{
    switch (value.type()) {
      case Datum::e_BOOLEAN: return value.theBoolean();
      case Datum::e_DOUBLE: return value.theDouble();
      default: return std::nan("");
    }
}

class Ours {
  public:
    explicit Ours(int count)
    : d_set(nullptr, &d_upstream)
    {
        const std::string_view columns[k_COLUMNS] = {"A", "B", "C", "D", "NAME", "ITEMS"};
        d_set.setColumns(columns);
        for (int i = 0; i < count; ++i) {
            d_set.registerName(k_EXPRESSIONS[i].name, jatw::ExpressionSet::e_EXPRESSION, i);
            d_handles.push_back(d_set.addExpression(k_EXPRESSIONS[i].ours));
        }
        d_set.bind();
        for (int i = 0; i < count; ++i) {
            if (d_handles[std::size_t(i)]->evaluator().state() != 0) {
                std::fprintf(stderr, "expressionset benchmark: cannot bind %s\n",
                             k_EXPRESSIONS[i].ours);
                std::abort();
            }
        }
    }

    // Sets record `i` and reads every value once; their sum.
    double record(const Table &rows, int i)
    {
        d_set.setRecord(rows.row(i));
        double sum = 0;
        for (jatw::ExpressionHandle *handle : d_handles) {
            sum += numberOf(handle->value().datum());
        }
        return sum;
    }

    double value(int k) { return numberOf(d_handles[std::size_t(k)]->value().datum()); }

    std::int64_t allocations() const { return d_upstream.numAllocations(); }

  private:
    kyrma::TestAllocator                   d_upstream;
    jatw::ExpressionSet                    d_set;
    std::vector<jatw::ExpressionHandle *>  d_handles;
};

class Theirs {
  public:
    Theirs()
    : d_parsers(k_NUM_NUMERIC)
    {
        for (int k = 0; k < k_NUM_NUMERIC; ++k) {
            mu::Parser &p = d_parsers[std::size_t(k)];
            p.DefineVar("a", &d_a);
            p.DefineVar("b", &d_b);
            p.DefineVar("c", &d_c);
            p.DefineVar("d", &d_d);
            for (int j = 0; j < k; ++j) {
                std::string name = k_EXPRESSIONS[j].name;
                name[0]          = 'e';
                p.DefineVar(name, &d_results[j]);
            }
            p.SetExpr(k_EXPRESSIONS[k].theirs);
            p.Eval();  // compiles to its bytecode
        }
    }

    double record(const Table &rows, int i)
    {
        const Datum *row = rows.values(i);
        d_a              = row[0].theDouble();
        d_b              = row[1].theDouble();
        d_c              = row[2].theDouble();
        d_d              = row[3].theDouble();
        double sum       = 0;
        for (int k = 0; k < k_NUM_NUMERIC; ++k) {
            d_results[k] = d_parsers[std::size_t(k)].Eval();
            sum += d_results[k];
        }
        return sum;
    }

    double value(int k) const { return d_results[k]; }

  private:
    std::vector<mu::Parser> d_parsers;
    double                  d_a = 0, d_b = 0, d_c = 0, d_d = 0;
    double                  d_results[k_NUM_NUMERIC] = {};
};

template <class SIDE>
double pass(SIDE *side, const Table &rows)
{
    double sum = 0;
    for (int i = 0, n = rows.size(); i < n; ++i) {
        sum += side->record(rows, i);
    }
    return sum;
}

void checkSameResults()
{
    const Table &rows = table(1000);
    Ours         ours(k_NUM_NUMERIC);
    Theirs       theirs;
    for (int i = 0; i < rows.size(); ++i) {
        ours.record(rows, i);
        theirs.record(rows, i);
        for (int k = 0; k < k_NUM_NUMERIC; ++k) {
            const double x = ours.value(k), y = theirs.value(k);
            if (x != y && !(std::fabs(x - y) <= 1e-12 * std::fabs(y))) {
                std::fprintf(stderr, "expressionset benchmark: %s differs at %d: %g, %g\n",
                             k_EXPRESSIONS[k].name, i, x, y);
                std::abort();
            }
        }
    }
    Ours full(k_NUM_EXPRESSIONS);
    full.record(rows, 7);  // "k00007": the pattern matches
    if (full.value(8) != 1 || full.value(9) != 4 * 7 + 3) {
        std::fprintf(stderr, "expressionset benchmark: the regex or SUM is wrong\n");
        std::abort();
    }
}

benchsupport::PairedRatios &pairedRatios()
{
    static benchsupport::PairedRatios s_ratios;
    return s_ratios;
}

void registerAll()
{
    checkSameResults();
    for (const int count : {k_NUM_EXPRESSIONS, k_NUM_NUMERIC}) {
        const std::string label = count == k_NUM_EXPRESSIONS ? "full" : "numeric";
        benchmark::RegisterBenchmark((label + "/ours").c_str(), [count](benchmark::State &state) {
            const Table &rows = table(int(state.range(0)));
            Ours         ours(count);
            pass(&ours, rows);  // warm
            const std::int64_t before = ours.allocations();
            for (auto _ : state) {
                benchmark::DoNotOptimize(pass(&ours, rows));
            }
            state.SetItemsProcessed(state.iterations() * rows.size());
            state.counters["allocs/record"] =
                double(ours.allocations() - before) / double(state.iterations() * rows.size());
        })->RangeMultiplier(10)->Range(1000, 1000000)->Unit(benchmark::kMicrosecond);
    }
    benchmark::RegisterBenchmark("numeric/muparser", [](benchmark::State &state) {
        const Table &rows = table(int(state.range(0)));
        Theirs       theirs;
        for (auto _ : state) {
            benchmark::DoNotOptimize(pass(&theirs, rows));
        }
        state.SetItemsProcessed(state.iterations() * rows.size());
    })->RangeMultiplier(10)->Range(1000, 1000000)->Unit(benchmark::kMicrosecond);
    std::vector<double> *ratios = &pairedRatios().row("numeric");
    pairedRatios().setGoal("numeric", 2.0);
    benchmark::RegisterBenchmark("numeric/pair", [ratios](benchmark::State &state) {
        const Table &rows = table(10000);
        Ours         ours(k_NUM_NUMERIC);
        Theirs       theirs;
        benchsupport::runPairs(
            state, ratios, [&] { benchmark::DoNotOptimize(pass(&ours, rows)); },
            [&] { benchmark::DoNotOptimize(pass(&theirs, rows)); });
    });
}

}  // close unnamed namespace
}  // namespace bench_expressionset

int main(int argc, char **argv)
{
    using namespace bench_expressionset;
    return benchsupport::Runner::runPaired(argc, argv, registerAll, pairedRatios(),
                                           "ours / muparser", 8);
}
