// The composite-row view's changes of its segment list: appending s
// segments of m rows each, one after the other, and removing them again
// from the front (with header correction, through the list difference,
// and without it, in place), for s of 10 and 100 and m of 10^3 to 10^5;
// an observer of the view keeps every event.  The segments are ten basic
// tables, each appended s / 10 times.  Goal: the time per operation linear
// in the segment count and independent of the rows per segment.
// Anchor: a `std::vector<std::shared_ptr<tukp::Table>>` with a vector of
// row offsets kept by hand for the same appends and removals.
// The table after the run gives the time per operation and the ratios.

#include <tukx_compositerowtabletransformer.h>

#include <tukb_basictable.h>

#include <tukp_columninfo.h>
#include <tukp_tableobserver.h>

#include <tukt_tableevent.h>

#include <kemd_datum.h>
#include <kyrma_newdeleteallocator.h>

#include <benchsupport_ratioreporter.h>
#include <benchsupport_runner.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace bench_composite {
namespace {

using tukx::CompositeRowTableTransformer;
using TablePtr = std::shared_ptr<tukp::Table>;

// Rows per segment. The last anchor offset at the largest sizes is 99 * 100000 = 9900000, well
// within an int.
const int k_ROWS[]     = {1000, 10000, 100000};
const int k_SEGMENTS[] = {10, 100};
// Segment i uses table i % 10, so with 100 segments number 37 is table 7 and each table appears
// ten times.
const int k_TABLES     = 10;

// One allocator for all tables and views; being static, it outlives the benchmarks that use it.
kyrma::Allocator *allocator()
{
    static kyrma::NewDeleteAllocator s_allocator;
    return &s_allocator;
}

// Key shared by registration and printTable, for example "corrected/ours/10/1000".
std::string name(const char *mode, const char *side, int s, int m)
{
    return std::string(mode) + "/" + side + "/" + std::to_string(s) + "/"
           + std::to_string(m);
}

std::vector<TablePtr> makeTables(int m)
{
    std::vector<TablePtr> tables;
    for (int t = 0; t < k_TABLES; ++t) {
        auto table = std::make_shared<tukb::BasicTable>(allocator());
        // Every table gets the same two columns, so the segments differ in identity but not in
        // header.
        const tukp::ColumnInfo columns[] = {
            tukp::ColumnInfo("a", tukp::ColumnType::e_INT),
            tukp::ColumnInfo("b", tukp::ColumnType::e_INT)};
        table->insertCols(0, columns, 2);
        table->appendRows(m);
        tables.push_back(table);
    }
    return tables;
}

// Adds up the sizes of each event's change lists instead of storing the events, which gives the
// benchmark a result that depends on them.
class Recorder : public tukp::TableObserver {
  public:
    long long parts = 0;

    void setEventPending(const tukp::Table *) override {}
    bool isEventPending() const override { return false; }
    void processEvent(const tukp::Table *, const tukt::TableEvent &event) override
    {
        parts += event.rowDeletes.size() + event.rowInserts.size()
                 + event.rowMoves.size() + event.columnDeletes.size()
                 + event.columnInserts.size();
    }
};

void registerAll()
{
    for (const int s : k_SEGMENTS) {
        for (const int m : k_ROWS) {
            for (const bool corrected : {true, false}) {
                benchmark::RegisterBenchmark(
                    name(corrected ? "corrected" : "direct", "ours", s, m).c_str(),
                    [s, m, corrected](benchmark::State &state) {
                        // Made once before the loop, so filling the tables is not timed; the view,
                        // by contrast, is built and destroyed inside the timing.
                        const std::vector<TablePtr> tables = makeTables(m);
                        Recorder                    recorder;
                        for (auto _ : state) {
                            CompositeRowTableTransformer view(allocator());
                            if (!corrected) {
                                // Chosen while the view is still empty, so every append and
                                // removal of the iteration runs in the same mode.
                                view.disableHeaderCorrection();
                            }
                            // Attached before the first append, so the recorder is in place for
                            // the whole sequence of changes.
                            view.appendObserver(&recorder);
                            for (int i = 0; i < s; ++i) {
                                view.appendSegment(tables[i % k_TABLES]);
                            }
                            while (view.numSegments() > 0) {
                                // Always the front segment, so all the remaining ones change
                                // position at each removal.
                                view.removeSegment(0);
                            }
                            // The recorder outlives this view and serves the next iteration's, so
                            // it is detached before the view is destroyed.
                            view.removeObserver(&recorder);
                        }
                        benchmark::DoNotOptimize(recorder.parts);
                        // One iteration is s appends and s removals, so s = 10 counts as 20 items.
                        state.SetItemsProcessed(state.iterations() * 2 * s);
                    })->Unit(benchmark::kMicrosecond);
            }
            // The anchor has no header correction to switch, so it is registered once per size,
            // under "corrected"; printTable looks it up by that same name.
            benchmark::RegisterBenchmark(
                name("corrected", "anchor", s, m).c_str(),
                [s, m](benchmark::State &state) {
                    const std::vector<TablePtr> tables = makeTables(m);
                    long long                   sum    = 0;
                    for (auto _ : state) {
                        std::vector<TablePtr> segments;
                        std::vector<int>      offsets;
                        for (int i = 0; i < s; ++i) {
                            const TablePtr &table = tables[i % k_TABLES];
                            // Has to precede the push of the segment, since segments.back() must
                            // still be the predecessor. With 1000 rows each, the offsets become 0,
                            // 1000, 2000.
                            offsets.push_back(offsets.empty()
                                                  ? 0
                                                  : offsets.back()
                                                        + segments.back()->numRows());
                            segments.push_back(table);
                        }
                        while (!segments.empty()) {
                            // Read before the erase, after which front() is the next segment.
                            const int rows = segments.front()->numRows();
                            segments.erase(segments.begin());
                            offsets.erase(offsets.begin());
                            // Moves the rest up by the removed rows: 1000, 2000 become 0, 1000, so
                            // the first offset is 0 again. Emptying 100 segments takes 99 + 98 +
                            // ... + 0 = 4950 such steps.
                            for (int &offset : offsets) {
                                offset -= rows;
                            }
                            sum += offsets.size();
                        }
                        benchmark::DoNotOptimize(sum);
                    }
                    state.SetItemsProcessed(state.iterations() * 2 * s);
                })->Unit(benchmark::kMicrosecond);
        }
    }
}

void printTable(const benchsupport::RatioReporter &reporter)
{
    std::printf("\nappending s segments of m rows and removing them again: us "
                "per operation (goal: linear in s, flat in m)\n");
    std::printf("%5s %8s %14s %14s %12s %10s\n", "s", "m", "corrected us/op",
                "direct us/op", "anchor us/op", "ratio");
    for (const int s : k_SEGMENTS) {
        for (const int m : k_ROWS) {
            const auto c = reporter.time(name("corrected", "ours", s, m));
            const auto d = reporter.time(name("direct", "ours", s, m));
            const auto a = reporter.time(name("corrected", "anchor", s, m));
            // A line is printed only when all three times exist.
            if (c && d && a) {
                // Times are per iteration, so they are divided by its 2 * s operations: 400 us at
                // s = 10 is 20 us each. The ratio needs no division, as both sides do the same
                // number, and it covers the corrected mode only.
                std::printf("%5d %8d %14.3f %14.3f %12.3f %10.1f\n", s, m,
                            *c / (2 * s), *d / (2 * s), *a / (2 * s), *c / *a);
            }
        }
    }
}

}  // namespace
}  // namespace bench_composite

int main(int argc, char **argv)
{
    using namespace bench_composite;
    return benchsupport::Runner::runReported(argc, argv, registerAll, printTable);
}
