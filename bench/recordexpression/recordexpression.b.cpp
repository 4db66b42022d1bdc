// Record expression sets over table rows beside muparser, in one run: for
// each row a stack record over the table, `setRecord`, then the value of
// one expression, as the aggregations, filters and templates do.  muparser
// reads the same two doubles through its bound variables; its ROUND is a
// plain double rounding (ours rounds on decimal digits).
//
// Benchmarks:
//   <expr>/ours/<n>, <expr>/muparser/<n>   n = 10^3 .. 10^6 rows: the cost
//       per row (items per second) and how it grows (flat expected)
//   <expr>/pair   both sides on 10^4 rows back to back, for the median
//       ratio ours / muparser printed at the end (goal <= 2)

#include <tuzr_recordexpressionsetjatimpl.h>
#include <tuzr_tableviewexpressionrecord.h>

#include <tuzz_lumoenvironment.h>

#include <tukb_basictable.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_defaultallocator.h>

#include <benchsupport_pairedratios.h>
#include <benchsupport_runner.h>

#include <benchmark/benchmark.h>

#include <muParser.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace bench_recordexpression {
namespace {

using kemd::Datum;

// One benchmark case: the same formula once in each side's own syntax. The label starts the
// benchmark names and also keys the case's row of paired ratios, so it has to be unique.
struct Expression {
    const char *label;
    const char *ours;
    const char *theirs;
};

const Expression k_EXPRESSIONS[] = {
    {"linear", "A*2+B", "A*2+B"},
    {"round", "ROUND(A/B, 2)", "ROUND(A/B, 2)"},
};

// Holds the same inputs twice, as table cells for Ours and as plain vectors for Theirs, so neither
// side pays for converting the other's storage.
struct Rows {
    tukb::BasicTable    table;
    std::vector<double> a, b;

    explicit Rows(int n)
    {
        table.insertCols(tukt::IndexRange{0, 2});
        table.appendRows(n);
        for (int i = 0; i < n; ++i) {
            // The masks make the values repeat: a runs from 0.5 to 13.799 at i = 1023 and is 0.5
            // again at i = 1024, while b repeats after 512 rows. Since b is at least 1.5, A/B
            // never divides by zero.
            a.push_back(0.5 + (i & 1023) * 0.013);
            b.push_back(1.5 + (i & 511) * 0.007);
            table.setValue(i, 0, Datum::createDouble(a.back()));
            table.setValue(i, 1, Datum::createDouble(b.back()));
        }
    }
};

// Builds the data for a row count on first request and returns the same object afterwards. The
// entries sit behind unique_ptr, so references handed out earlier stay valid when the vector
// grows.
const Rows &rows(int n)
{
    static std::vector<std::pair<int, std::unique_ptr<Rows>>> s_rows;
    for (const auto &entry : s_rows) {
        if (entry.first == n) {
            return *entry.second;
        }
    }
    s_rows.emplace_back(n, std::make_unique<Rows>(n));
    return *s_rows.back().second;
}

kyrma::ManagedPtr<tuzz::LumoEnvironment> makeEnvironment()
{
    kyrma::Allocator *a = kyrma::DefaultAllocator::instance();
    void *memory = a->allocate(sizeof(tuzz::LumoEnvironment));
    // The allocator that supplied the memory goes into the managed pointer too, because the object
    // has to be released through that same allocator.
    return kyrma::ManagedPtr<tuzz::LumoEnvironment>(
        new (memory) tuzz::LumoEnvironment(tuzz::LumoEnvironment::Config()), a);
}

// d_set must stay declared before d_handle, since members are initialised in declaration order and
// the handle comes from the set.
class Ours {
  public:
    explicit Ours(const char *text)
    : d_set(1, makeEnvironment())
    , d_handle(d_set.addExpression(text))
    {
        // The table's columns are inserted by index range, without names, so the names are given
        // here in column order: A for column 0, B for column 1.
        d_set.setColumns({"A", "B"});
    }

    double row(const Rows &rows, int i)
    {
        tuzr::TableViewExpressionRecord record(&rows.table, i);
        d_set.setRecord(&record);
        const Datum &value = d_handle->value();
        // A value that is not a double becomes NaN, which checkSameResults treats as a difference.
        return value.type() == Datum::e_DOUBLE ? value.theDouble() : std::nan("");
    }

  private:
    tuzr::RecordExpressionSetJatImpl          d_set;
    tuzr::RecordExpressionSetJatImpl::Handle *d_handle;
};

// Rounds halves away from zero by working on the magnitude and restoring the sign at the end. For
// x = -0.125 and digits = 2, u is 100, floor(12.5 + 0.5) is 13, and the result is -0.13.
double roundTo(double x, double digits)
{
    const double u = std::pow(10.0, std::trunc(digits));
    return std::copysign(std::floor(std::fabs(x) * u + 0.5) / u, x);
}

class Theirs {
  public:
    explicit Theirs(const char *text)
    {
        // The parser keeps the addresses of d_a and d_b, so a copied or moved object would still
        // read the variables of the old one.
        d_parser.DefineVar("A", &d_a);
        d_parser.DefineVar("B", &d_b);
        d_parser.DefineFun("ROUND", &roundTo);
        d_parser.SetExpr(text);
        // muparser parses the text on its first evaluation and reuses the compiled form later.
        // Doing that here keeps parsing out of the timed loops; the result, computed from zeros,
        // is dropped.
        d_parser.Eval();
    }

    double row(const Rows &rows, int i)
    {
        d_a = rows.a[std::size_t(i)];
        d_b = rows.b[std::size_t(i)];
        return d_parser.Eval();
    }

  private:
    mu::Parser d_parser;
    double     d_a = 0, d_b = 0;
};

// Returns the sum so that callers can hand it to DoNotOptimize, which keeps the compiler from
// dropping the evaluations.
template <class SIDE>
double pass(SIDE *side, const Rows &r)
{
    double sum = 0;
    for (int i = 0, n = int(r.a.size()); i < n; ++i) {
        sum += side->row(r, i);
    }
    return sum;
}

void checkSameResults()
{
    const Rows &r = rows(1000);
    for (const Expression &e : k_EXPRESSIONS) {
        Ours   ours(e.ours);
        Theirs theirs(e.theirs);
        for (int i = 0; i < 1000; ++i) {
            const double x = ours.row(r, i), y = theirs.row(r, i);
            // The negated <= also catches NaN on either side, for which a plain > would be false.
            // The absolute term covers results close to zero, where the relative term vanishes.
            if (!(std::fabs(x - y) <= 1e-9 * std::fabs(y) + 1e-12)) {
                std::fprintf(stderr, "recordexpression benchmark: %s differs at %d: %g, %g\n",
                             e.label, i, x, y);
                std::abort();
            }
        }
    }
}

benchsupport::PairedRatios &pairedRatios()
{
    static benchsupport::PairedRatios s_ratios;
    return s_ratios;
}

void registerAll()
{
    // Runs before anything is registered, so sides that disagree abort the program instead of
    // being timed.
    checkSameResults();
    for (const Expression &e : k_EXPRESSIONS) {
        const std::string label = e.label;
        benchmark::RegisterBenchmark((label + "/ours").c_str(), [e](benchmark::State &state) {
            // The data and the compiled expression are made ahead of the state loop and so are not
            // timed.
            const Rows &r = rows(int(state.range(0)));
            Ours        ours(e.ours);
            for (auto _ : state) {
                benchmark::DoNotOptimize(pass(&ours, r));
            }
            state.SetItemsProcessed(state.iterations() * std::int64_t(r.a.size()));
        })->RangeMultiplier(10)->Range(1000, 1000000)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark((label + "/muparser").c_str(), [e](benchmark::State &state) {
            const Rows &r = rows(int(state.range(0)));
            Theirs      theirs(e.theirs);
            for (auto _ : state) {
                benchmark::DoNotOptimize(pass(&theirs, r));
            }
            state.SetItemsProcessed(state.iterations() * std::int64_t(r.a.size()));
        })->RangeMultiplier(10)->Range(1000, 1000000)->Unit(benchmark::kMicrosecond);
        // The benchmark uses this pointer only when it runs, after the rows of later expressions
        // have been requested, so row() must return references that survive further calls.
        std::vector<double> *ratios = &pairedRatios().row(label);
        pairedRatios().setGoal(label, 2.0);
        benchmark::RegisterBenchmark((label + "/pair").c_str(), [e, ratios](benchmark::State &state) {
            const Rows &r = rows(10000);
            Ours        ours(e.ours);
            Theirs      theirs(e.theirs);
            benchsupport::runPairs(
                state, ratios, [&] { benchmark::DoNotOptimize(pass(&ours, r)); },
                [&] { benchmark::DoNotOptimize(pass(&theirs, r)); });
        });
    }
}

}  // close unnamed namespace
}  // namespace bench_recordexpression

int main(int argc, char **argv)
{
    using namespace bench_recordexpression;
    return benchsupport::Runner::runPaired(argc, argv, registerAll, pairedRatios(),
                                           "ours / muparser", 8);
}
