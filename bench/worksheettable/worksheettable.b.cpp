// Recalculation of a worksheet table beside muparser on the same rows.
//
// The table: n rows (10^3 .. 10^6) of two base columns "c_a" and "c_b" in a
// stored table, and one worksheet column with the column formula
// "c_a[row] * 2 + c_b[row]" (bare letters are column references, hence the
// names).  Every formula cell is read once before timing, so that each is
// reported when its inputs change.  One step writes k = 1 or 1000 cells of
// "c_a" in one base transaction (one base event), runs a compute pass and
// reads the k recomputed cells (the readers of the translated event).
// muparser's step writes the same k inputs into its arrays, evaluates
// "a * 2 + b" for those k rows and stores the results.
//
//   ours/k<k>/<n>, muparser/k<k>/<n>   per step; items = recomputed cells
//   pair/k<k>                          both at n = 10^5, alternately: median
//                                      ratio ours / muparser, goal <= 2
//
// The cost of a step should follow k, not n.

#include <tuzw_worksheettabletransformer.h>

#include <ryhqiv_neighborhood.h>

#include <tukb_basictable.h>
#include <tukp_columninfo.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_managedptr.h>

#include <benchsupport_muparsercolumns.h>
#include <benchsupport_steptable.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace bench_worksheettable {
namespace {

const int k_STRIDE = benchsupport::k_STEP_STRIDE;

struct Ours {
    ryhqiv::Neighborhood                              hood;
    tukb::BasicTable                                  base;
    std::unique_ptr<tuzw::WorksheetTableTransformer> table;
    kemd::ManagedDatum                                cell;
    int                                               rows;
    int                                               next  = 0;
    double                                            value = 0;

    explicit Ours(int n)
    : rows(n)
    {
        benchsupport::makeStepBase(&base, "c_a", "c_b", n);
        table = std::make_unique<tuzw::WorksheetTableTransformer>(
            &hood, hood.rootNamespaceId(), 1, false, nullptr,
            kyrma::ManagedPtr<tukp::Table>(&base, nullptr, nullptr));
        table->setColumnFormula(2, "c_a[row] * 2 + c_b[row]");
        for (int r = 0; r < n; ++r) {
            table->getValue(&cell, r, 2);
        }
    }

    // The sum of the k recomputed cells.
    double step(int k)
    {
        return benchsupport::runStep(
            &base, k, rows, k_STRIDE, &next, &value, [this] { table->compute(nullptr); },
            [this](int r) { return benchsupport::readDouble(*table, &cell, r, 2); });
    }
};

constexpr char k_THEIR_FORMULA[] = "a * 2 + b";

typedef benchsupport::MuparserSide<k_THEIR_FORMULA> Theirs;

}  // namespace
}  // namespace bench_worksheettable

int main(int argc, char **argv)
{
    using namespace bench_worksheettable;
    return benchsupport::runStepBenchmarks<Ours, Theirs>(argc, argv);
}
