// The index provider's routing of base edits to its children beside a
// hand-kept index of the same rows, in one run.
//
// update/<side>/<n>/<k>: 10^4 single-cell writes to a base of n rows whose
//   key column holds k distinct values (row i holds i mod k), half of them
//   key changes (the row goes to another key among the ten held ones),
//   half writes of the other column of a row of a held child; ten children
//   (keys 0 to 9) are held, each observed, so every write also makes the
//   children build and emit their events.  Anchor: a
//   `std::unordered_map<int, std::vector<int>>` from key to the ascending
//   base rows, kept by hand for the same writes (a key change erases the
//   row from one vector and inserts it into the other; a write of the
//   other column finds the row's position in its key's vector).  Goal:
//   ours / anchor <= 3.0 and the time per write independent of n.
// update/base/<n>/<k>: the same writes on the base table alone with one
//   observer: the floor every view pays (the base's own event, its
//   statistics and timers), printed beside the others.
// The table after the run gives the ratios and the growth, each figure
// with a goal beside its verdict.

#include <tukx_indexprovidertabletransformer.h>

#include <tukb_basictable.h>

#include <tukp_columnid.h>
#include <tukp_columninfo.h>
#include <tukp_tableobserver.h>

#include <tukt_tableevent.h>

#include <kemd_datum.h>
#include <kyrma_managedptr.h>
#include <kyrma_newdeleteallocator.h>

#include <benchsupport_ratioreporter.h>
#include <benchsupport_runner.h>
#include <benchsupport_verdict.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace bench_indexprovider {
namespace {

using tukx::IndexProviderTableTransformer;

const int k_SIZES[]   = {1000, 10000, 100000, 1000000};
const int k_KEYS[]    = {10, 10000};
const int k_UPDATES   = 10000;
const int k_HELD      = 10;

kyrma::Allocator *allocator()
{
    static kyrma::NewDeleteAllocator s_allocator;
    return &s_allocator;
}

std::string name(const char *side, int n, int k)
{
    return std::string("update/") + side + "/" + std::to_string(n) + "/"
           + std::to_string(k);
}

struct Write {
    int row;
    int column;  // 0 the key, 1 the other
    int value;
};

// Writes over rows whose key is held, tracking the keys as they change.
std::vector<Write> writesFor(int n, int k)
{
    std::mt19937       rng(155 + n + k);
    std::vector<int>   keys(n);
    std::vector<int>   heldRows;
    for (int i = 0; i < n; ++i) {
        keys[i] = i % k;
        if (keys[i] < k_HELD) {
            heldRows.push_back(i);
        }
    }
    std::vector<Write> writes;
    for (int i = 0; i < k_UPDATES; ++i) {
        const int row = heldRows[rng() % heldRows.size()];
        if (i % 2 == 0) {
            const int value = int(rng() % k_HELD);
            keys[row]       = value;
            writes.push_back(Write{row, 0, value});
        }
        else {
            writes.push_back(Write{row, 1, int(rng() % 1000)});
        }
    }
    return writes;
}

kyrma::ManagedPtr<tukp::Table> makeBase(int n, int k)
{
    kyrma::ManagedPtr<tukb::BasicTable> table =
        kyrma::ManagedPtrUtil::make<tukb::BasicTable>(allocator(), allocator());
    const tukp::ColumnInfo columns[] = {
        tukp::ColumnInfo("key", tukp::ColumnType::e_INT),
        tukp::ColumnInfo("other", tukp::ColumnType::e_INT)};
    table->insertCols(0, columns, 2);
    table->appendRows(n);
    for (int i = 0; i < n; ++i) {
        table->setValue(i, 0, kemd::Datum::createInteger(i % k));
        table->setValue(i, 1, kemd::Datum::createInteger(i));
    }
    return kyrma::ManagedPtr<tukp::Table>(std::move(table));
}

// Counts what a child delivers.
class Recorder : public tukp::TableObserver {
  public:
    long long parts = 0;

    void setEventPending(const tukp::Table *) override {}
    bool isEventPending() const override { return false; }
    void processEvent(const tukp::Table *, const tukt::TableEvent &event) override
    {
        parts += event.rowDeletes.size() + event.rowInserts.size()
                 + event.cellUpdates.size();
    }
};

struct Anchor {
    std::unordered_map<int, std::vector<int>> rowsOfKey;
    std::vector<int>                          keyOfRow;

    Anchor(int n, int k)
    : keyOfRow(n)
    {
        for (int i = 0; i < n; ++i) {
            keyOfRow[i] = i % k;
            rowsOfKey[i % k].push_back(i);
        }
    }

    long long apply(const Write &w)
    {
        std::vector<int> &from = rowsOfKey[keyOfRow[w.row]];
        auto it = std::lower_bound(from.begin(), from.end(), w.row);
        if (w.column == 1) {
            return it - from.begin();  // the child row of the update
        }
        from.erase(it);
        std::vector<int> &to = rowsOfKey[w.value];
        to.insert(std::lower_bound(to.begin(), to.end(), w.row), w.row);
        keyOfRow[w.row] = w.value;
        return 0;
    }
};

void registerUpdates()
{
    for (const int n : k_SIZES) {
        for (const int k : k_KEYS) {
            if (k > n) {
                continue;
            }
            benchmark::RegisterBenchmark(
                name("ours", n, k).c_str(),
                [n, k](benchmark::State &state) {
                    IndexProviderTableTransformer provider(makeBase(n, k),
                                                           allocator());
                    std::vector<std::shared_ptr<tukp::Table>> children(k_HELD);
                    Recorder recorder;
                    for (int key = 0; key < k_HELD; ++key) {
                        provider.childForKey(&children[key], tukp::ColumnId(0),
                                             kemd::Datum::createInteger(key));
                        children[key]->appendObserver(&recorder);
                    }
                    const std::vector<Write> writes = writesFor(n, k);
                    tukp::Table             *base   = provider.baseTable();
                    for (auto _ : state) {
                        state.PauseTiming();
                        // Every round starts from the same keys.
                        for (const Write &w : writes) {
                            if (w.column == 0) {
                                base->setValue(w.row, 0,
                                               kemd::Datum::createInteger(w.row % k));
                            }
                        }
                        state.ResumeTiming();
                        for (const Write &w : writes) {
                            base->setValue(w.row, w.column,
                                           kemd::Datum::createInteger(w.value));
                        }
                        benchmark::DoNotOptimize(recorder.parts);
                    }
                    for (auto &child : children) {
                        child->removeObserver(&recorder);
                    }
                })->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark(
                name("base", n, k).c_str(),
                [n, k](benchmark::State &state) {
                    kyrma::ManagedPtr<tukp::Table> base = makeBase(n, k);
                    Recorder                       recorder;
                    base->appendObserver(&recorder);
                    const std::vector<Write> writes = writesFor(n, k);
                    for (auto _ : state) {
                        for (const Write &w : writes) {
                            base->setValue(w.row, w.column,
                                           kemd::Datum::createInteger(w.value));
                        }
                        benchmark::DoNotOptimize(recorder.parts);
                    }
                    base->removeObserver(&recorder);
                })->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark(
                name("anchor", n, k).c_str(),
                [n, k](benchmark::State &state) {
                    const std::vector<Write> writes = writesFor(n, k);
                    long long                sum    = 0;
                    for (auto _ : state) {
                        state.PauseTiming();
                        Anchor anchor(n, k);
                        state.ResumeTiming();
                        for (const Write &w : writes) {
                            sum += anchor.apply(w);
                        }
                        benchmark::DoNotOptimize(sum);
                        state.PauseTiming();
                        anchor = Anchor(0, 1);
                        state.ResumeTiming();
                    }
                })->Unit(benchmark::kMicrosecond);
        }
    }
}

// Before anything is timed: both sides hold the same rows per key.
bool sidesAgree()
{
    const int                     n = 5000, k = 10;
    IndexProviderTableTransformer provider(makeBase(n, k), allocator());
    std::vector<std::shared_ptr<tukp::Table>> children(k_HELD);
    for (int key = 0; key < k_HELD; ++key) {
        provider.childForKey(&children[key], tukp::ColumnId(0),
                             kemd::Datum::createInteger(key));
    }
    Anchor anchor(n, k);
    for (const Write &w : writesFor(n, k)) {
        provider.baseTable()->setValue(w.row, w.column,
                                       kemd::Datum::createInteger(w.value));
        anchor.apply(w);
    }
    for (int key = 0; key < k_HELD; ++key) {
        const std::vector<int> &rows = anchor.rowsOfKey[key];
        if (int(rows.size()) != children[key]->numRows()) {
            std::fprintf(stderr, "indexprovider: the children differ in size\n");
            return false;
        }
        for (std::size_t p = 0; p < rows.size(); ++p) {
            if (provider.childRowOf(children[key].get(), rows[p]) != int(p)) {
                std::fprintf(stderr, "indexprovider: the children differ\n");
                return false;
            }
        }
    }
    return true;
}

void printTable(const benchsupport::RatioReporter &reporter)
{
    std::printf("\n10^4 single-cell writes routed to ten children: ours / "
                "hand-kept index (goal <= 3.0, flat in n)\n");
    std::printf("%9s %7s %12s %12s %8s %-7s %12s %14s\n", "n", "keys",
                "ours us", "anchor us", "ratio", "", "ns/write",
                "base ns/write");
    for (const int k : k_KEYS) {
        double smallest = 0;
        double largest  = 0;
        for (const int n : k_SIZES) {
            const auto pair = reporter.pair(name("ours", n, k), name("anchor", n, k));
            const auto base = reporter.time(name("base", n, k));
            if (pair && base) {
                const double perWrite = pair->ours * 1000 / k_UPDATES;
                std::printf("%9d %7d %12.1f %12.1f %8.2f %-7s %12.1f %14.1f\n",
                            n, k, pair->ours, pair->theirs, pair->ratio(),
                            benchsupport::verdict(pair->ratio() <= 3.0),
                            perWrite, *base * 1000 / k_UPDATES);
                smallest = smallest == 0 ? perWrite : smallest;
                largest  = perWrite;
            }
        }
        if (smallest > 0) {
            std::printf("%9s %7d ns/write flat in n (largest n within 2x of the "
                        "smallest): %s\n",
                        "", k,
                        benchsupport::verdict(
                            benchsupport::isFlat(smallest, largest)));
        }
    }
}

}  // namespace
}  // namespace bench_indexprovider

int main(int argc, char **argv)
{
    using namespace bench_indexprovider;
    return benchsupport::Runner::runReported(argc, argv, registerUpdates, printTable, sidesAgree);
}
