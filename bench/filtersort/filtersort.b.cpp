// The script filter and sort views' chain (a filter transformer with the
// native criterion of "key < H", a second-generation sort view ordered by
// "val" over it) beside SQLite, in one run.
//
// build/<side>/<n>: n base rows (key and val random); one iteration builds
//   the whole chain and sorts it:
//   - chain: the filter transformer with its criterion and the sort view
//     with its criterion over a ready basic table;
//   - sqlite: `SELECT rowid FROM t WHERE key < H ORDER BY val` walked to its
//     end on a ready in-memory table (no index);
//   - stablesort: the rows passing the filter std::stable_sort-ed by val.
// event/<k>/<side>/<n>: one transaction writing k random rows' key and val,
//   delivered through the chain to an observer (chain), or the same UPDATEs
//   in one SQLite transaction followed by the query re-run (sqlite).  The
//   writes cycle through 16 random events, each value shifted by its cycle
//   so that every timed write changes the cell (benchsupport_changingvalues.h).
// subset/<side>/<n>: the filter view's subset change between two ascending
//   row lists of about n / 2 rows each (change) beside
//   std::set_symmetric_difference of the same lists (symdiff).  Both sides
//   cycle through the same random pairs of lists, at least 8 and 2^17 rows
//   in all, so that neither is timed on lists whose every branch the
//   processor has learnt from the iterations before (one repeated pair of
//   10^4 rows is learnt whole).
// Goals: build chain / sqlite <= 1.5; event chain / sqlite <= 0.01 for k = 1
// at 10^6; one transaction of 100 edits flat in n (10^6 within 2x of 10^3);
// subset change / symdiff <= 1.5.  Every figure with a goal is printed with
// its verdict.

#include <mejx_filterview.h>

#include <tuzx_filterutil.h>

#include <tukx_filtertabletransformer.h>
#include <tukx_v2sorttabletransformer.h>

#include <tuks_v2simplesortcriterion.h>

#include <tukb_basictable.h>

#include <tukf_filtercriterion.h>
#include <tukp_columninfo.h>
#include <tukp_tableobserver.h>

#include <tukt_tableevent.h>

#include <kemd_datum.h>
#include <kyrma_managedptr.h>
#include <kyrma_newdeleteallocator.h>
#include <kyrma_sharedptrutil.h>

#include <benchsupport_changingvalues.h>
#include <benchsupport_ratioreporter.h>
#include <benchsupport_runner.h>
#include <benchsupport_sqlitetable.h>
#include <benchsupport_verdict.h>

#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace bench_filtersort {
namespace {

const int  k_SIZES[]  = {1000, 10000, 100000, 1000000};
const int  k_COUNTS[] = {1, 100, 10000};
const int  k_ROUNDS   = 16;
const int  k_RANGE    = 1000000000;
const char k_FILTER[] = "key < 500000000";
const char k_QUERY[]  = "SELECT rowid FROM t WHERE key < 500000000 ORDER BY val";

kyrma::Allocator *allocator()
{
    static kyrma::NewDeleteAllocator s_allocator;
    return &s_allocator;
}

std::string name(const std::string &what, const char *side, int n)
{
    return what + "/" + side + "/" + std::to_string(n);
}

std::vector<int> randomValues(int n, unsigned seed)
{
    std::mt19937     rng(seed);
    std::vector<int> values(static_cast<std::size_t>(n));
    for (int &v : values) {
        v = int(rng() % k_RANGE);
    }
    return values;
}

struct Write {
    int row, key, val;
};

std::vector<std::vector<Write>> eventsFor(int n, int k)
{
    std::mt19937                    rng(11 + n + k);
    std::vector<std::vector<Write>> events(k_ROUNDS);
    for (auto &event : events) {
        for (int i = 0; i < k; ++i) {
            event.push_back(Write{int(rng() % n), int(rng() % k_RANGE),
                                  int(rng() % k_RANGE)});
        }
    }
    return events;
}

kyrma::ManagedPtr<tukb::BasicTable> makeBase(const std::vector<int> &keys,
                                             const std::vector<int> &vals)
{
    kyrma::ManagedPtr<tukb::BasicTable> table =
        kyrma::ManagedPtrUtil::make<tukb::BasicTable>(allocator(), allocator());
    const tukp::ColumnInfo columns[] = {tukp::ColumnInfo("key", tukp::ColumnType::e_INT),
                                        tukp::ColumnInfo("val", tukp::ColumnType::e_INT)};
    table->insertCols(0, columns, 2);
    table->appendRows(int(keys.size()));
    for (std::size_t i = 0; i < keys.size(); ++i) {
        table->setValue(int(i), 0, kemd::Datum::createInteger(keys[i]));
        table->setValue(int(i), 1, kemd::Datum::createInteger(vals[i]));
    }
    return table;
}

// The chain over a base it shares: filter, then sort.
struct Chain {
    explicit Chain(tukb::BasicTable *base)
    {
        filter = kyrma::ManagedPtrUtil::make<tukx::FilterTableTransformer>(
            allocator(), allocator(), kyrma::ManagedPtr<tukp::Table>(base, nullptr, nullptr));
        tukx::FilterTableTransformer::CriterionPtr criterion =
            kyrma::SharedPtrUtil::toShared(
                tuzx::FilterUtil::createCriterion(allocator(), k_FILTER, nullptr, 0),
                allocator());
        filter->setFilterCriterion(
            tukt::Span<tukx::FilterTableTransformer::CriterionPtr>(&criterion, 1));
        filterTable = filter.get();
        sort = kyrma::ManagedPtrUtil::make<tukx::v2::SortTableTransformer>(
            allocator(), kyrma::ManagedPtr<tukp::Table>(std::move(filter)), allocator());
        kyrma::ManagedPtr<tuks::v2::SimpleSortCriterion> order =
            kyrma::ManagedPtrUtil::make<tuks::v2::SimpleSortCriterion>(allocator(),
                                                                       allocator());
        order->setColumn("val");
        sort->setSortCriterion(kyrma::ManagedPtr<tuks::v2::SortCriterion>(std::move(order)));
    }
    kyrma::ManagedPtr<tukx::FilterTableTransformer>   filter;
    tukx::FilterTableTransformer                     *filterTable = nullptr;
    kyrma::ManagedPtr<tukx::v2::SortTableTransformer> sort;
};

class Sink : public tukp::TableObserver {
  public:
    long entries = 0;
    void setEventPending(const tukp::Table *) override {}
    bool isEventPending() const override { return false; }
    void processEvent(const tukp::Table *, const tukt::TableEvent &event) override
    {
        entries += long(event.rowMoves.size() + event.rowInserts.size()
                        + event.rowDeletes.size() + event.cellUpdates.size());
    }
};

void applyEvent(tukb::BasicTable *base, const std::vector<Write> &event)
{
    base->beginTransaction();
    for (const Write &w : event) {
        base->setValue(w.row, 0, kemd::Datum::createInteger(w.key));
        base->setValue(w.row, 1, kemd::Datum::createInteger(w.val));
    }
    base->endTransaction();
}

// The timed writes of one side: the events in turn, every value a change.
class ChangingEvents {
  public:
    ChangingEvents(int n, int k)
    : d_events(eventsFor(n, k))
    , d_keys(randomValues(n, 1), k_RANGE)
    , d_vals(randomValues(n, 2), k_RANGE)
    {
    }

    // The next event, its values made changes.
    const std::vector<Write> &next()
    {
        const std::size_t cycle = d_round / d_events.size();
        d_current               = d_events[d_round++ % d_events.size()];
        for (Write &w : d_current) {
            w.key = d_keys.next(w.row, w.key, cycle);
            w.val = d_vals.next(w.row, w.val, cycle);
        }
        return d_current;
    }

  private:
    std::vector<std::vector<Write>> d_events;
    benchsupport::ChangingValues    d_keys;
    benchsupport::ChangingValues    d_vals;
    std::vector<Write>              d_current;
    std::size_t                     d_round = 0;
};

// A table t(key, val) filled with the values (SqliteTable's second column
// is REAL: val goes in as an integer-valued double).
std::unique_ptr<benchsupport::SqliteTable> sqliteTable(const std::vector<int> &keys,
                                                       const std::vector<int> &vals)
{
    return std::make_unique<benchsupport::SqliteTable>(
        "key", keys, "val", std::vector<double>(vals.begin(), vals.end()));
}

void exec(benchsupport::SqliteTable *table, const char *sql)
{
    sqlite3_stmt *statement = table->prepare(sql);
    sqlite3_step(statement);
    sqlite3_finalize(statement);
}

void registerBuild(int n)
{
    benchmark::RegisterBenchmark(name("build", "chain", n).c_str(), [n](benchmark::State &state) {
        kyrma::ManagedPtr<tukb::BasicTable> base =
            makeBase(randomValues(n, 1), randomValues(n, 2));
        for (auto _ : state) {
            Chain chain(base.get());
            benchmark::DoNotOptimize(chain.sort->numRows());
        }
    })->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(name("build", "sqlite", n).c_str(), [n](benchmark::State &state) {
        auto table = sqliteTable(randomValues(n, 1), randomValues(n, 2));
        sqlite3_stmt          *select = table->prepare(k_QUERY);
        std::vector<long long> rowids;
        for (auto _ : state) {
            benchsupport::SqliteTable::rowids(select, &rowids);
            benchmark::DoNotOptimize(rowids.data());
        }
        sqlite3_finalize(select);
    })->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(
        name("build", "stablesort", n).c_str(), [n](benchmark::State &state) {
            const std::vector<int> keys = randomValues(n, 1), vals = randomValues(n, 2);
            std::vector<int>       rows;
            for (auto _ : state) {
                rows.clear();
                for (int i = 0; i < n; ++i) {
                    if (keys[std::size_t(i)] < k_RANGE / 2) {
                        rows.push_back(i);
                    }
                }
                std::stable_sort(rows.begin(), rows.end(),
                                 [&](int a, int b) { return vals[a] < vals[b]; });
                benchmark::DoNotOptimize(rows.data());
            }
        })->Unit(benchmark::kMicrosecond);
}

void registerEvents(int n, int k)
{
    const std::string what = "event/" + std::to_string(k);
    benchmark::RegisterBenchmark(name(what, "chain", n).c_str(), [n, k](benchmark::State &state) {
        kyrma::ManagedPtr<tukb::BasicTable> base =
            makeBase(randomValues(n, 1), randomValues(n, 2));
        ChangingEvents events(n, k);
        Chain          chain(base.get());
        Sink           sink;
        chain.sort->appendObserver(&sink);
        for (auto _ : state) {
            applyEvent(base.get(), events.next());
        }
        benchmark::DoNotOptimize(sink.entries);
        chain.sort->removeObserver(&sink);
    })->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(name(what, "sqlite", n).c_str(), [n, k](benchmark::State &state) {
        auto           table = sqliteTable(randomValues(n, 1), randomValues(n, 2));
        ChangingEvents events(n, k);
        sqlite3_stmt  *update = table->prepare("UPDATE t SET key = ?, val = ? WHERE rowid = ?");
        sqlite3_stmt  *select = table->prepare(k_QUERY);
        std::vector<long long> rowids;
        for (auto _ : state) {
            exec(table.get(), "BEGIN");
            for (const Write &w : events.next()) {
                sqlite3_bind_int(update, 1, w.key);
                sqlite3_bind_int(update, 2, w.val);
                sqlite3_bind_int64(update, 3, w.row + 1);
                sqlite3_step(update);
                sqlite3_reset(update);
            }
            exec(table.get(), "COMMIT");
            benchsupport::SqliteTable::rowids(select, &rowids);
            benchmark::DoNotOptimize(rowids.data());
        }
        sqlite3_finalize(update);
        sqlite3_finalize(select);
    })->Unit(benchmark::kMicrosecond);
}

// Two ascending lists of about n / 2 of the rows 0 .. n - 1.
std::pair<std::vector<int>, std::vector<int>> subsetLists(int n, unsigned seed)
{
    std::mt19937     rng(5 + n + seed);
    std::vector<int> a, b;
    for (int i = 0; i < n; ++i) {
        if (rng() % 2) a.push_back(i);
        if (rng() % 2) b.push_back(i);
    }
    return {a, b};
}

// The pairs both sides cycle through: at least 8, and together at least
// 2^17 rows, more than a branch predictor learns.
std::vector<std::pair<std::vector<int>, std::vector<int>>> subsetPairs(int n)
{
    const int count = std::max(8, (1 << 17) / n);
    std::vector<std::pair<std::vector<int>, std::vector<int>>> pairs;
    for (int k = 0; k < count; ++k) {
        pairs.push_back(subsetLists(n, unsigned(k)));
    }
    return pairs;
}

tukt::Span<int> spanOf(const std::vector<int> &list)
{
    return tukt::Span<int>(list.data(), std::uint32_t(list.size()));
}

void registerSubset(int n)
{
    benchmark::RegisterBenchmark(name("subset", "change", n).c_str(), [n](benchmark::State &state) {
        const auto                     pairs = subsetPairs(n);
        mejx::FilterView::SubsetChange change(allocator());
        std::size_t                    next = 0;
        for (auto _ : state) {
            const auto &lists = pairs[next++ % pairs.size()];
            mejx::FilterView::computeSubsetChange(&change, spanOf(lists.first),
                                                  spanOf(lists.second));
            benchmark::DoNotOptimize(change.d_deletes.data());
        }
    })->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(name("subset", "symdiff", n).c_str(), [n](benchmark::State &state) {
        const auto       pairs = subsetPairs(n);
        std::vector<int> out;
        out.reserve(std::size_t(n));
        std::size_t next = 0;
        for (auto _ : state) {
            const auto &lists = pairs[next++ % pairs.size()];
            out.clear();
            std::set_symmetric_difference(lists.first.begin(), lists.first.end(),
                                          lists.second.begin(), lists.second.end(),
                                          std::back_inserter(out));
            benchmark::DoNotOptimize(out.data());
        }
    })->Unit(benchmark::kMicrosecond);
}

void registerAll()
{
    for (const int n : k_SIZES) {
        registerBuild(n);
        registerSubset(n);
        for (const int k : k_COUNTS) {
            registerEvents(n, k);
        }
    }
}

// Before anything is timed: the chain shows the filtered rows in val order
// after a few events, as the stable sort does.
bool sidesAgree()
{
    const int        n = 3000;
    std::vector<int> keys = randomValues(n, 1), vals = randomValues(n, 2);
    kyrma::ManagedPtr<tukb::BasicTable> base = makeBase(keys, vals);
    Chain                               chain(base.get());
    for (const auto &event : eventsFor(n, 100)) {
        applyEvent(base.get(), event);
        for (const Write &w : event) {
            keys[std::size_t(w.row)] = w.key;
            vals[std::size_t(w.row)] = w.val;
        }
    }
    std::vector<int> rows;
    for (int i = 0; i < n; ++i) {
        if (keys[std::size_t(i)] < k_RANGE / 2) {
            rows.push_back(i);
        }
    }
    std::stable_sort(rows.begin(), rows.end(), [&](int a, int b) { return vals[a] < vals[b]; });
    if (int(rows.size()) != chain.sort->numRows()) {
        std::fprintf(stderr, "filtersort: %d rows shown, %d expected\n",
                     chain.sort->numRows(), int(rows.size()));
        return false;
    }
    for (int r = 0; r < int(rows.size()); ++r) {
        if (chain.filterTable->baseRow(chain.sort->baseRow(r)) != rows[std::size_t(r)]) {
            std::fprintf(stderr, "filtersort: the orders differ at row %d\n", r);
            return false;
        }
    }
    return true;
}

void printTables(const benchsupport::RatioReporter &reporter)
{
    using benchsupport::verdict;
    std::printf("\nbuild: us (goal chain/sqlite <= 1.5)\n%9s %10s %10s %10s %9s %9s\n", "n",
                "chain", "sqlite", "stblsort", "ch/sql", "ch/sort");
    for (const int n : k_SIZES) {
        const auto c = reporter.time(name("build", "chain", n));
        const auto q = reporter.time(name("build", "sqlite", n));
        const auto s = reporter.time(name("build", "stablesort", n));
        if (c && q && s) {
            std::printf("%9d %10.1f %10.1f %10.1f %9.3f %9.3f %s\n", n, *c, *q, *s, *c / *q,
                        *c / *s, verdict(*c / *q <= 1.5));
        }
    }
    for (const int k : k_COUNTS) {
        const std::string what = "event/" + std::to_string(k);
        std::printf("\none transaction of %d edits: us%s\n%9s %10s %10s %9s\n", k,
                    k == 1     ? " (goal chain/sqlite <= 0.01 at 10^6)"
                    : k == 100 ? " (goal: flat in n, chain at 10^6 within 2x of 10^3)"
                               : "",
                    "n", "chain", "sqlite", "ch/sql");
        for (const int n : k_SIZES) {
            const auto c = reporter.time(name(what, "chain", n));
            const auto q = reporter.time(name(what, "sqlite", n));
            if (c && q) {
                const bool judged = k == 1 && n == 1000000;
                std::printf("%9d %10.1f %10.1f %9.4f %s\n", n, *c, *q, *c / *q,
                            judged ? verdict(*c / *q <= 0.01) : "");
            }
        }
        const auto small = reporter.time(name(what, "chain", k_SIZES[0]));
        const auto large = reporter.time(name(what, "chain", 1000000));
        if (k == 100 && small && large) {
            std::printf("%9s %10.2f (10^6 / 10^3, goal <= 2.0) %s\n", "growth", *large / *small,
                        verdict(benchsupport::isFlat(*small, *large)));
        }
    }
    std::printf("\nsubset change: us (goal change/symdiff <= 1.5)\n%9s %10s %10s %9s\n", "n",
                "change", "symdiff", "ratio");
    for (const int n : k_SIZES) {
        const auto c = reporter.time(name("subset", "change", n));
        const auto s = reporter.time(name("subset", "symdiff", n));
        if (c && s) {
            std::printf("%9d %10.1f %10.1f %9.3f %s\n", n, *c, *s, *c / *s,
                        verdict(*c / *s <= 1.5));
        }
    }
}

}  // namespace
}  // namespace bench_filtersort

int main(int argc, char **argv)
{
    using namespace bench_filtersort;
    return benchsupport::Runner::runReported(argc, argv, registerAll, printTables, sidesAgree);
}
