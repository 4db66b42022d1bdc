// Lazy computed columns of a worksheet view beside muparser on the same
// rows.
//
// The view: n rows (10^3 .. 10^6) of two base columns "A" and "B" in a
// stored table, and one computed column "=A[row()]*2+B[row()]".  Every
// computed cell is read once before timing, so that each is observed and
// reported when its inputs change.  One step writes k = 1 or 1000 cells of
// "A" in one base transaction (one base event, which recomputes the
// observed dependants) and reads the k changed computed cells.  muparser's
// step writes the same k inputs into its arrays, evaluates "a*2+b" for
// those k rows and stores the results.
//
//   ours/k<k>/<n>, muparser/k<k>/<n>   per step; items = evaluated cells
//   pair/k<k>                          both at n = 10^5, alternately: median
//                                      ratio ours / muparser, goal <= 2
//   build/<n>                          appending the column over n rows
//                                      (every cell evaluated once)
//   muparser/build/<n>                 muparser evaluating every row once
//   base/k<k>/<n>                      the floor of a step: the same base
//                                      writes and one event to an observer
//                                      that does nothing, and k base reads
//
// The cost of a step should follow k, not n.

#include <tuzw_worksheetviewtabletransformer.h>

#include <tukb_basictable.h>
#include <tukp_columninfo.h>
#include <tukp_tableobserver.h>

#include <tukt_tableevent.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_managedptr.h>

#include <benchsupport_muparsercolumns.h>
#include <benchsupport_steptable.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace bench_worksheetview {
namespace {

const int k_STRIDE = benchsupport::k_STEP_STRIDE;

const char k_FORMULA[] = "=A[row()]*2+B[row()]";

struct Ours {
    tukb::BasicTable                                     base;
    std::unique_ptr<tuzw::WorksheetViewTableTransformer> view;
    kemd::ManagedDatum                                   cell;
    int                                                  rows;
    int                                                  next  = 0;
    double                                               value = 0;

    explicit Ours(int n, bool readAll = true)
    : rows(n)
    {
        benchsupport::makeStepBase(&base, "A", "B", n);
        view = std::make_unique<tuzw::WorksheetViewTableTransformer>(
            kyrma::ManagedPtr<tukp::Table>(&base, nullptr, nullptr));
        if (readAll) {
            append();
            for (int r = 0; r < n; ++r) {
                view->getValue(&cell, r, 2);
            }
        }
    }

    void append() { view->appendColumn("C", k_FORMULA); }

    // The sum of the k recomputed cells.
    double step(int k)
    {
        return benchsupport::runStep(
            &base, k, rows, k_STRIDE, &next, &value, [] {},
            [this](int r) { return benchsupport::readDouble(*view, &cell, r, 2); });
    }
};

// The base's share of a step: its writes, its event and k reads.
struct BaseOnly : tukp::TableObserver {
    tukb::BasicTable   base;
    kemd::ManagedDatum cell;
    int                rows;
    int                next    = 0;
    double             value   = 0;
    bool               pending = false;

    explicit BaseOnly(int n)
    : rows(n)
    {
        benchsupport::makeStepBase(&base, "A", "B", n, false);
        base.appendObserver(this);
    }
    ~BaseOnly() override { base.removeObserver(this); }

    void setEventPending(const tukp::Table *) override { pending = true; }
    void processEvent(const tukp::Table *, const tukt::TableEvent &) override
    {
        pending = false;
    }
    bool isEventPending() const override { return pending; }

    double step(int k)
    {
        return benchsupport::runStep(
            &base, k, rows, k_STRIDE, &next, &value, [] {},
            [this](int r) { return benchsupport::readDouble(base, &cell, r, 0); });
    }
};

constexpr char k_THEIR_FORMULA[] = "a*2+b";

typedef benchsupport::MuparserSide<k_THEIR_FORMULA> Theirs;

// After each couple of step rows, the floor of their step.
void registerBaseStep(int k, int n)
{
    benchsupport::registerStep<BaseOnly>("base", k, n);
}

void registerBuilds()
{
    for (int n : {1000, 10000, 100000, 1000000}) {
        benchmark::RegisterBenchmark(("build/" + std::to_string(n)).c_str(),
                                     [n](benchmark::State &state) {
                                         for (auto _ : state) {
                                             state.PauseTiming();
                                             auto ours = std::make_unique<Ours>(n, false);
                                             state.ResumeTiming();
                                             ours->append();
                                             state.PauseTiming();
                                             ours.reset();
                                             state.ResumeTiming();
                                         }
                                         state.SetItemsProcessed(state.iterations() * n);
                                     })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
        benchmark::RegisterBenchmark(("muparser/build/" + std::to_string(n)).c_str(),
                                     [n](benchmark::State &state) {
                                         Theirs theirs(n);
                                         for (auto _ : state) {
                                             benchmark::DoNotOptimize(theirs.evaluateAll());
                                         }
                                         state.SetItemsProcessed(state.iterations() * n);
                                     })
            ->Unit(benchmark::kMillisecond);
    }
}

}  // namespace
}  // namespace bench_worksheetview

int main(int argc, char **argv)
{
    using namespace bench_worksheetview;
    return benchsupport::runStepBenchmarks<Ours, Theirs, registerBaseStep, registerBuilds>(argc,
                                                                                         argv);
}
