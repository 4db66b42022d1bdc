// The sort views' cost of one base event beside re-sorting, in one run.
//
// event/<k>/<side>/<n>: a basic table of n rows with an integer column
//   "key" (random values) under a sort view ordered by it; one iteration is
//   one base event (a transaction) writing k random rows' keys, delivered
//   to the view, translated and delivered to an observer.  Sides:
//   - v1: tukx::SortTableTransformer with tuks::SimpleSortCriterion;
//   - v2: tukx::v2::SortTableTransformer with tuks::v2::SimpleSortCriterion;
//   - sqlite: an in-memory table t(key INTEGER, pad REAL) with an index on
//     key (benchsupport::SqliteTable): the UPDATE of the same k rows in one
//     transaction, then the walk of `SELECT rowid FROM t ORDER BY key` to
//     its end;
//   - stablesort: the same k writes to a vector of keys, then
//     std::stable_sort of the whole row order (the previous order as input).
// The writes cycle through 64 random events, each key shifted by its cycle
// so that every timed write changes the cell (benchsupport_changingvalues.h).
// Goals: v1 / sqlite and v2 / sqlite <= 1.0 at every n; v1 / stablesort and
// v2 / stablesort <= 0.3 for k = 1 at n = 10^5.  The tables after the run
// give the ratios, each with its verdict, and the cost per event as n
// grows.

#include <tukx_sorttabletransformer.h>
#include <tukx_v2sorttabletransformer.h>

#include <tuks_simplesortcriterion.h>
#include <tuks_v2simplesortcriterion.h>

#include <tukb_basictable.h>

#include <tukp_columninfo.h>
#include <tukp_tableobserver.h>

#include <tukt_tableevent.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_managedptr.h>
#include <kyrma_newdeleteallocator.h>

#include <benchsupport_changingvalues.h>
#include <benchsupport_ratioreporter.h>
#include <benchsupport_verdict.h>

#include <benchmark/benchmark.h>

#include <benchsupport_sqlitetable.h>
#include <benchsupport_runner.h>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace bench_sortview {
namespace {

const int k_SIZES[]  = {1000, 10000, 100000, 1000000};
const int k_COUNTS[] = {1, 100};
const int k_ROUNDS   = 64;  // distinct events, cycled

kyrma::Allocator *allocator()
{
    static kyrma::NewDeleteAllocator s_allocator;
    return &s_allocator;
}

std::string name(int k, const char *side, int n)
{
    return "event/" + std::to_string(k) + "/" + side + "/" + std::to_string(n);
}

std::vector<int> keysFor(int n)
{
    std::mt19937     rng(158 + n);
    std::vector<int> keys;
    for (int i = 0; i < n; ++i) {
        keys.push_back(int(rng() % 1000000000));
    }
    return keys;
}

struct Write {
    int row;
    int key;
};

// k_ROUNDS events of k writes each.
std::vector<std::vector<Write>> eventsFor(int n, int k)
{
    std::mt19937                    rng(7 + n + k);
    std::vector<std::vector<Write>> events(k_ROUNDS);
    for (auto &event : events) {
        for (int i = 0; i < k; ++i) {
            event.push_back(Write{int(rng() % n), int(rng() % 1000000000)});
        }
    }
    return events;
}

kyrma::ManagedPtr<tukb::BasicTable> makeBase(const std::vector<int> &keys)
{
    kyrma::ManagedPtr<tukb::BasicTable> table =
        kyrma::ManagedPtrUtil::make<tukb::BasicTable>(allocator(), allocator());
    const tukp::ColumnInfo columns[] = {
        tukp::ColumnInfo("key", tukp::ColumnType::e_INT)};
    table->insertCols(0, columns, 1);
    table->appendRows(int(keys.size()));
    for (std::size_t i = 0; i < keys.size(); ++i) {
        table->setValue(int(i), 0, kemd::Datum::createInteger(keys[i]));
    }
    return table;
}

// Runs one statement without parameters on `table`'s database.
void run(benchsupport::SqliteTable *table, const char *sql)
{
    sqlite3_stmt *statement = table->prepare(sql);
    sqlite3_step(statement);
    sqlite3_finalize(statement);
}

// Takes the view's events as a script view would: counts their entries.
class Sink : public tukp::TableObserver {
  public:
    long entries = 0;
    void setEventPending(const tukp::Table *) override {}
    bool isEventPending() const override { return false; }
    void processEvent(const tukp::Table *, const tukt::TableEvent &event) override
    {
        entries += long(event.rowMoves.size() + event.rowMoveRanges.size()
                      + event.cellUpdates.size());
    }
};

void applyEvent(tukb::BasicTable *base, const std::vector<Write> &event)
{
    base->beginTransaction();
    for (const Write &w : event) {
        base->setValue(w.row, 0, kemd::Datum::createInteger(w.key));
    }
    base->endTransaction();
}

// The timed writes of one side: the events in turn, every key a change.
class ChangingEvents {
  public:
    ChangingEvents(int n, int k)
    : d_events(eventsFor(n, k))
    , d_keys(keysFor(n), 1000000000)
    {
    }

    // The next event, its keys made changes.
    const std::vector<Write> &next()
    {
        const std::size_t cycle = d_round / d_events.size();
        d_current               = d_events[d_round++ % d_events.size()];
        for (Write &w : d_current) {
            w.key = d_keys.next(w.row, w.key, cycle);
        }
        return d_current;
    }

  private:
    std::vector<std::vector<Write>> d_events;
    benchsupport::ChangingValues    d_keys;
    std::vector<Write>              d_current;
    std::size_t                     d_round = 0;
};

template <class VIEW>
void runView(benchmark::State &state, VIEW *view, tukb::BasicTable *base,
             int n, int k)
{
    ChangingEvents events(n, k);
    Sink           sink;
    view->appendObserver(&sink);
    for (auto _ : state) {
        applyEvent(base, events.next());
    }
    benchmark::DoNotOptimize(sink.entries);
    view->removeObserver(&sink);
}

void registerAll()
{
    for (const int k : k_COUNTS) {
        for (const int n : k_SIZES) {
            benchmark::RegisterBenchmark(
                name(k, "v1", n).c_str(), [n, k](benchmark::State &state) {
                    kyrma::ManagedPtr<tukb::BasicTable> table =
                        makeBase(keysFor(n));
                    tukb::BasicTable          *base = table.get();
                    tukx::SortTableTransformer view(
                        kyrma::ManagedPtr<tukp::Table>(std::move(table)),
                        allocator());
                    auto criterion =
                        std::make_shared<tuks::SimpleSortCriterion>(allocator());
                    criterion->setColumn("key");
                    view.setSortCriterion(criterion);
                    runView(state, &view, base, n, k);
                })->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark(
                name(k, "v2", n).c_str(), [n, k](benchmark::State &state) {
                    kyrma::ManagedPtr<tukb::BasicTable> table =
                        makeBase(keysFor(n));
                    tukb::BasicTable              *base = table.get();
                    tukx::v2::SortTableTransformer view(
                        kyrma::ManagedPtr<tukp::Table>(std::move(table)),
                        allocator());
                    kyrma::ManagedPtr<tuks::v2::SimpleSortCriterion> criterion =
                        kyrma::ManagedPtrUtil::make<tuks::v2::SimpleSortCriterion>(
                            allocator(), allocator());
                    criterion->setColumn("key");
                    view.setSortCriterion(
                        kyrma::ManagedPtr<tuks::v2::SortCriterion>(
                            std::move(criterion)));
                    runView(state, &view, base, n, k);
                })->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark(
                name(k, "sqlite", n).c_str(), [n, k](benchmark::State &state) {
                    const std::vector<int> keys = keysFor(n);
                    ChangingEvents         events(n, k);
                    benchsupport::SqliteTable table(
                        "key", keys, "pad",
                        std::vector<double>(keys.size(), 0.0));
                    run(&table, "CREATE INDEX tk ON t(key)");
                    sqlite3_stmt *update =
                        table.prepare("UPDATE t SET key = ? WHERE rowid = ?");
                    sqlite3_stmt *select =
                        table.prepare("SELECT rowid FROM t ORDER BY key");
                    std::vector<long long> rowids;
                    rowids.reserve(std::size_t(n));
                    for (auto _ : state) {
                        run(&table, "BEGIN");
                        for (const Write &w : events.next()) {
                            sqlite3_bind_int(update, 1, w.key);
                            sqlite3_bind_int64(update, 2, w.row + 1);
                            sqlite3_step(update);
                            sqlite3_reset(update);
                        }
                        run(&table, "COMMIT");
                        benchsupport::SqliteTable::rowids(select, &rowids);
                        benchmark::DoNotOptimize(rowids.data());
                    }
                    sqlite3_finalize(update);
                    sqlite3_finalize(select);
                })->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark(
                name(k, "stablesort", n).c_str(),
                [n, k](benchmark::State &state) {
                    std::vector<int> keys = keysFor(n);
                    ChangingEvents   events(n, k);
                    std::vector<int> order(static_cast<std::size_t>(n));
                    std::iota(order.begin(), order.end(), 0);
                    std::stable_sort(order.begin(), order.end(),
                                     [&](int a, int b) { return keys[a] < keys[b]; });
                    for (auto _ : state) {
                        for (const Write &w : events.next()) {
                            keys[std::size_t(w.row)] = w.key;
                        }
                        std::stable_sort(order.begin(), order.end(),
                                         [&](int a, int b) {
                                             return keys[a] < keys[b];
                                         });
                        benchmark::DoNotOptimize(order.data());
                    }
                })->Unit(benchmark::kMicrosecond);
        }
    }
}

// Before anything is timed: both views show the rows in key order, also
// after a few events.
bool sidesAgree()
{
    const int        n    = 3000;
    std::vector<int> keys = keysFor(n);
    kyrma::ManagedPtr<tukb::BasicTable> t1 = makeBase(keys), t2 = makeBase(keys);
    tukb::BasicTable *b1 = t1.get(), *b2 = t2.get();
    tukx::SortTableTransformer v1(kyrma::ManagedPtr<tukp::Table>(std::move(t1)),
                                  allocator());
    tukx::v2::SortTableTransformer v2(
        kyrma::ManagedPtr<tukp::Table>(std::move(t2)), allocator());
    auto c1 = std::make_shared<tuks::SimpleSortCriterion>(allocator());
    c1->setColumn("key");
    v1.setSortCriterion(c1);
    kyrma::ManagedPtr<tuks::v2::SimpleSortCriterion> c2 =
        kyrma::ManagedPtrUtil::make<tuks::v2::SimpleSortCriterion>(allocator(),
                                                                   allocator());
    c2->setColumn("key");
    v2.setSortCriterion(kyrma::ManagedPtr<tuks::v2::SortCriterion>(std::move(c2)));
    for (const auto &event : eventsFor(n, 100)) {
        applyEvent(b1, event);
        applyEvent(b2, event);
        for (const Write &w : event) {
            keys[std::size_t(w.row)] = w.key;
        }
    }
    std::vector<int> order(static_cast<std::size_t>(n));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return keys[a] < keys[b]; });
    for (int r = 0; r < n; ++r) {
        if (v1.baseRow(r) != order[r] || v2.baseRow(r) != order[r]) {
            std::fprintf(stderr, "sortview: the orders differ at row %d\n", r);
            return false;
        }
    }
    return true;
}

void printTables(const benchsupport::RatioReporter &reporter)
{
    using benchsupport::verdict;
    for (const int k : k_COUNTS) {
        std::printf("\none event of %d key writes: us per event and ratios "
                    "(goals: /sqlite <= 1.0; /stablesort <= 0.3 for k = 1 at "
                    "10^5)\n",
                    k);
        std::printf("%9s %10s %10s %10s %10s %8s %6s %8s %6s %8s %8s %s\n", "n", "v1",
                    "v2", "sqlite", "stblsort", "v1/sql", "", "v2/sql", "", "v1/sort",
                    "v2/sort", k == 1 ? "(/sort verdict at 10^5)" : "");
        for (const int n : k_SIZES) {
            const auto v1 = reporter.time(name(k, "v1", n));
            const auto v2 = reporter.time(name(k, "v2", n));
            const auto sq = reporter.time(name(k, "sqlite", n));
            const auto ss = reporter.time(name(k, "stablesort", n));
            if (v1 && v2 && sq && ss) {
                const bool judged = k == 1 && n == 100000;
                std::printf("%9d %10.1f %10.1f %10.1f %10.1f %8.3f %6s %8.3f %6s %8.3f "
                            "%8.3f %s\n",
                            n, *v1, *v2, *sq, *ss, *v1 / *sq, verdict(*v1 / *sq <= 1.0),
                            *v2 / *sq, verdict(*v2 / *sq <= 1.0), *v1 / *ss, *v2 / *ss,
                            judged ? verdict(*v1 / *ss <= 0.3 && *v2 / *ss <= 0.3) : "");
            }
        }
    }
}

}  // namespace
}  // namespace bench_sortview

int main(int argc, char **argv)
{
    using namespace bench_sortview;
    return benchsupport::Runner::runReported(argc, argv, registerAll, printTables, sidesAgree);
}
