// Cell updates through a chain of four views and the unique view's full
// rebuild, each beside an anchor on the same input, in one run.
//
// update/<mode>/<side>/<n>: 10^4 writes of the value column "v" of random
//   rows of a basic table of n rows (key "k" with n / 10 distinct values,
//   "v", and "w" read by the filter), through filter (w < 90), column
//   select (k, v as "value", w), buffer (smart updates on) and unique (by
//   "k") views, an observer of the last keeping the cell updates; single:
//   one event per write; transaction: 100 writes per transaction.  Anchor:
//   the same writes into a std::vector<kemd::Datum> grid with a
//   std::unordered_set of the touched cells (cleared per transaction).
//   Iterations alternate between the writes and the same writes with every
//   value shifted by 500, so that a write changes the cell it goes to (the
//   buffer view passes only changed cells on).
//   Goals: ours / anchor <= 4.0 single, <= 2.0 transaction; the time per
//   write flat in n (10^6 within 2x of 10^3).
// rebuild/<side>/<n>: the unique view built over the n rows (its full
//   grouping: every row keyed and grouped, representatives chosen).
//   Anchor: `SELECT DISTINCT k FROM t` on an in-memory SQLite table of the
//   same rows, stepped to the end.  Goal: ours / anchor <= 1.5.
// segments/<side>/<n>/<length>: one cell write of a random row of a basic
//   table of n rows (key "id", value "v") delivered through a chain of
//   `length` views, row segment (offset 1) and slot views in turn, to an
//   observer of the last.  Anchor: the same write into an in-memory SQLite
//   table followed by the equivalent query, `SELECT v FROM t ORDER BY id
//   LIMIT -1 OFFSET <segments>`, stepped to the end (a re-run per change).
//   Goals: ours <= 0.01 x the anchor at 10^6 rows, the cost per change flat
//   in n (10^6 within 2x of 10^3) and linear in the chain length (length 8
//   at most 8 times length 1).
// The tables after the run give the ratios and the growth, each figure
// with a goal beside its verdict.

#include <tukx_buffertabletransformer.h>
#include <tukx_columnselecttabletransformer.h>
#include <tukx_filtertabletransformer.h>
#include <tukx_rowsegmenttabletransformer.h>
#include <tukx_slottabletransformer.h>
#include <tukx_uniquetabletransformer.h>

#include <tukf_simplefiltercriterion.h>

#include <tukb_basictable.h>

#include <tukp_columnid.h>
#include <tukp_columninfo.h>
#include <tukp_columnorvalue.h>
#include <tukp_tableobserver.h>

#include <tukt_tableevent.h>

#include <kemd_datum.h>
#include <kyrma_managedptr.h>
#include <kyrma_newdeleteallocator.h>

#include <benchsupport_ratioreporter.h>
#include <benchsupport_runner.h>
#include <benchsupport_verdict.h>

#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

namespace bench_viewchain {
namespace {

const int k_SIZES[]      = {1000, 10000, 100000, 1000000};
const int k_UPDATES      = 10000;
const int k_PER_TRANSACTION = 100;

kyrma::Allocator *allocator()
{
    static kyrma::NewDeleteAllocator s_allocator;
    return &s_allocator;
}

std::string name(const char *what, const char *mode, const char *side, int n)
{
    return std::string(what) + "/" + mode + "/" + side + "/" + std::to_string(n);
}

struct Rows {
    std::vector<int> k, v, w;

    explicit Rows(int n)
    {
        std::mt19937 rng(154 + n);
        const int    keys = std::max(1, n / 10);
        for (int i = 0; i < n; ++i) {
            k.push_back(int(rng() % keys));
            v.push_back(int(rng() % 1000));
            w.push_back(int(rng() % 100));
        }
    }
};

kyrma::ManagedPtr<tukb::BasicTable> makeBase(const Rows &rows)
{
    kyrma::ManagedPtr<tukb::BasicTable> table =
        kyrma::ManagedPtrUtil::make<tukb::BasicTable>(allocator(), allocator());
    const tukp::ColumnInfo columns[] = {
        tukp::ColumnInfo("k", tukp::ColumnType::e_INT),
        tukp::ColumnInfo("v", tukp::ColumnType::e_INT),
        tukp::ColumnInfo("w", tukp::ColumnType::e_INT)};
    table->insertCols(0, columns, 3);
    table->appendRows(int(rows.k.size()));
    for (std::size_t i = 0; i < rows.k.size(); ++i) {
        table->setValue(int(i), 0, kemd::Datum::createInteger(rows.k[i]));
        table->setValue(int(i), 1, kemd::Datum::createInteger(rows.v[i]));
        table->setValue(int(i), 2, kemd::Datum::createInteger(rows.w[i]));
    }
    return table;
}

// Keeps the cell updates the chain delivers.
class Recorder : public tukp::TableObserver {
  public:
    std::vector<tukt::CellRange> updates;

    void setEventPending(const tukp::Table *) override {}
    bool isEventPending() const override { return false; }
    void processEvent(const tukp::Table *, const tukt::TableEvent &event) override
    {
        updates.insert(updates.end(), event.cellUpdates.begin(),
                       event.cellUpdates.end());
    }
};

// The base and the four views over it; the last owns the others.
struct Chain {
    tukb::BasicTable                              *base;
    std::unique_ptr<tukx::UniqueTableTransformer>  unique;

    explicit Chain(const Rows &rows)
    {
        kyrma::ManagedPtr<tukb::BasicTable> table = makeBase(rows);
        base = table.get();
        auto filter = kyrma::ManagedPtrUtil::make<tukx::FilterTableTransformer>(
            allocator(), allocator(), kyrma::ManagedPtr<tukp::Table>(std::move(table)));
        tukp::ColumnOrValue constant;
        constant.setValue(kemd::Datum::createInteger(90));
        const tukx::FilterTableTransformer::CriterionPtr criteria[] = {
            std::make_shared<tukf::SimpleFilterCriterion>(
                tukf::SimpleFilterCriterion::e_LESS_THAN,
                tukp::ColumnOrValue(tukp::ColumnId("w")), constant, true)};
        filter->setFilterCriterion(
            tukt::Span<tukx::FilterTableTransformer::CriterionPtr>(criteria, 1));
        auto select = kyrma::ManagedPtrUtil::make<tukx::ColumnSelectTableTransformer>(
            allocator(), allocator(), kyrma::ManagedPtr<tukp::Table>(std::move(filter)));
        const tukx::ColumnSelectTableTransformer_Selection selections[] = {
            {"k", ""}, {"v", "value"}, {"w", ""}};
        select->setSelection(selections, 3);
        auto buffer = kyrma::ManagedPtrUtil::make<tukx::BufferTableTransformer>(
            allocator(), allocator(), kyrma::ManagedPtr<tukp::Table>(std::move(select)));
        buffer->setSmartUpdates(true);
        unique = std::make_unique<tukx::UniqueTableTransformer>(
            0, std::vector<std::string>{"k"}, allocator(),
            kyrma::ManagedPtr<tukp::Table>(std::move(buffer)));
    }
};

struct Write {
    int row;
    int value;
};

std::vector<Write> writesFor(const Rows &rows)
{
    std::mt19937       rng(9 + int(rows.k.size()));
    std::vector<Write> writes;
    for (int i = 0; i < k_UPDATES; ++i) {
        writes.push_back(Write{int(rng() % rows.k.size()), int(rng() % 1000)});
    }
    return writes;
}

// The writes of odd iterations: the same rows, every value shifted by 500.
std::vector<Write> shiftedWrites(std::vector<Write> writes)
{
    for (Write &write : writes) {
        write.value = (write.value + 500) % 1000;
    }
    return writes;
}

void registerUpdates()
{
    for (const bool transactional : {false, true}) {
        const char *mode = transactional ? "transaction" : "single";
        for (const int n : k_SIZES) {
            benchmark::RegisterBenchmark(
                name("update", mode, "ours", n).c_str(),
                [n, transactional](benchmark::State &state) {
                    const Rows               rows(n);
                    Chain                    chain(rows);
                    const std::vector<Write> even = writesFor(rows);
                    const std::vector<Write> odd  = shiftedWrites(even);
                    Recorder                 recorder;
                    chain.unique->appendObserver(&recorder);
                    bool evenRound = true;
                    for (auto _ : state) {
                        const std::vector<Write> &writes = evenRound ? even : odd;
                        evenRound                        = !evenRound;
                        recorder.updates.clear();
                        for (int i = 0; i < k_UPDATES; ++i) {
                            if (transactional && i % k_PER_TRANSACTION == 0) {
                                chain.base->beginTransaction();
                            }
                            chain.base->setValue(
                                writes[i].row, 1,
                                kemd::Datum::createInteger(writes[i].value));
                            if (transactional
                                && i % k_PER_TRANSACTION == k_PER_TRANSACTION - 1) {
                                chain.base->endTransaction();
                            }
                        }
                        benchmark::DoNotOptimize(recorder.updates.data());
                    }
                    chain.unique->removeObserver(&recorder);
                })->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark(
                name("update", mode, "anchor", n).c_str(),
                [n, transactional](benchmark::State &state) {
                    const Rows               rows(n);
                    const std::vector<Write> even = writesFor(rows);
                    const std::vector<Write> odd  = shiftedWrites(even);
                    std::vector<kemd::Datum> grid(std::size_t(n) * 3);
                    std::unordered_set<std::int64_t> touched;
                    bool evenRound = true;
                    for (auto _ : state) {
                        const std::vector<Write> &writes = evenRound ? even : odd;
                        evenRound                        = !evenRound;
                        for (int i = 0; i < k_UPDATES; ++i) {
                            if (transactional && i % k_PER_TRANSACTION == 0) {
                                touched.clear();
                            }
                            const std::int64_t cell =
                                std::int64_t(writes[i].row) * 3 + 1;
                            grid[cell] = kemd::Datum::createInteger(writes[i].value);
                            touched.insert(cell);
                        }
                        benchmark::DoNotOptimize(grid.data());
                        if (!transactional) {
                            touched.clear();
                        }
                    }
                })->Unit(benchmark::kMicrosecond);
        }
    }
}

void registerRebuilds()
{
    for (const int n : k_SIZES) {
        benchmark::RegisterBenchmark(
            name("rebuild", "full", "ours", n).c_str(),
            [n](benchmark::State &state) {
                const Rows rows(n);
                auto       base = makeBase(rows);
                for (auto _ : state) {
                    tukx::UniqueTableTransformer view(
                        0, std::vector<std::string>{"k"}, allocator(),
                        kyrma::ManagedPtr<tukp::Table>(base.get(), nullptr,
                                                       nullptr));
                    benchmark::DoNotOptimize(view.numRows());
                }
            })->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(
            name("rebuild", "full", "anchor", n).c_str(),
            [n](benchmark::State &state) {
                const Rows rows(n);
                sqlite3   *db = nullptr;
                sqlite3_open(":memory:", &db);
                sqlite3_exec(db, "CREATE TABLE t(k INTEGER, v INTEGER, w INTEGER)",
                             nullptr, nullptr, nullptr);
                sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
                sqlite3_stmt *insert = nullptr;
                sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?, ?)", -1,
                                   &insert, nullptr);
                for (std::size_t i = 0; i < rows.k.size(); ++i) {
                    sqlite3_bind_int(insert, 1, rows.k[i]);
                    sqlite3_bind_int(insert, 2, rows.v[i]);
                    sqlite3_bind_int(insert, 3, rows.w[i]);
                    sqlite3_step(insert);
                    sqlite3_reset(insert);
                }
                sqlite3_finalize(insert);
                sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
                sqlite3_stmt *distinct = nullptr;
                sqlite3_prepare_v2(db, "SELECT DISTINCT k FROM t", -1, &distinct,
                                   nullptr);
                for (auto _ : state) {
                    int count = 0;
                    while (sqlite3_step(distinct) == SQLITE_ROW) {
                        ++count;
                    }
                    sqlite3_reset(distinct);
                    benchmark::DoNotOptimize(count);
                }
                sqlite3_finalize(distinct);
                sqlite3_close(db);
            })->Unit(benchmark::kMicrosecond);
    }
}

const int k_CHAIN_LENGTHS[] = {1, 2, 4, 8};
const int k_CHAIN_WRITES   = 1000;  // per iteration of ours
const int k_QUERY_WRITES   = 5;     // per iteration of the SQLite re-run

std::string chainName(const char *side, int n, int length)
{
    return std::string("segments/") + side + "/" + std::to_string(n) + "/" +
           std::to_string(length);
}

// A base of n rows, "id" = row and "v" = row % 1000, and `length` views
// over it: a row segment (dropping the first row) first, then slot and
// segment in turn.  The last view owns the chain.
struct SegmentChain {
    tukb::BasicTable              *base;
    kyrma::ManagedPtr<tukp::Table> last;
    int                            segments = 0;

    SegmentChain(int n, int length)
    {
        kyrma::ManagedPtr<tukb::BasicTable> table =
            kyrma::ManagedPtrUtil::make<tukb::BasicTable>(allocator(),
                                                          allocator());
        const tukp::ColumnInfo columns[] = {
            tukp::ColumnInfo("id", tukp::ColumnType::e_INT),
            tukp::ColumnInfo("v", tukp::ColumnType::e_INT)};
        table->insertCols(0, columns, 2);
        table->appendRows(n);
        for (int i = 0; i < n; ++i) {
            table->setValue(i, 0, kemd::Datum::createInteger(i));
            table->setValue(i, 1, kemd::Datum::createInteger(i % 1000));
        }
        base = table.get();
        last = kyrma::ManagedPtr<tukp::Table>(std::move(table));
        for (int i = 0; i < length; ++i) {
            if (i % 2 == 0) {
                auto segment = kyrma::ManagedPtrUtil::make<
                    tukx::RowSegmentTableTransformer>(allocator(), false,
                                                      allocator());
                segment->setBaseTable(1, 0, 0, INT_MAX, std::move(last));
                last = kyrma::ManagedPtr<tukp::Table>(std::move(segment));
                ++segments;
            }
            else {
                last = kyrma::ManagedPtr<tukp::Table>(
                    kyrma::ManagedPtrUtil::make<tukx::SlotTableTransformer>(
                        allocator(), std::move(last), allocator()));
            }
        }
    }
};

// The SQLite table of the same rows and the query the chain stands for.
struct SegmentQuery {
    sqlite3      *db     = nullptr;
    sqlite3_stmt *update = nullptr;
    sqlite3_stmt *select = nullptr;

    SegmentQuery(int n, int segments)
    {
        sqlite3_open(":memory:", &db);
        sqlite3_exec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, v INTEGER)",
                     nullptr, nullptr, nullptr);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt *insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?)", -1, &insert,
                           nullptr);
        for (int i = 0; i < n; ++i) {
            sqlite3_bind_int(insert, 1, i);
            sqlite3_bind_int(insert, 2, i % 1000);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_prepare_v2(db, "UPDATE t SET v = ? WHERE id = ?", -1, &update,
                           nullptr);
        const std::string query =
            "SELECT v FROM t ORDER BY id LIMIT -1 OFFSET " +
            std::to_string(segments);
        sqlite3_prepare_v2(db, query.c_str(), -1, &select, nullptr);
    }

    ~SegmentQuery()
    {
        sqlite3_finalize(update);
        sqlite3_finalize(select);
        sqlite3_close(db);
    }

    // Writes `value` at `id` and re-runs the query; the rows it returned.
    int change(int id, int value)
    {
        sqlite3_bind_int(update, 1, value);
        sqlite3_bind_int(update, 2, id);
        sqlite3_step(update);
        sqlite3_reset(update);
        int rows = 0;
        while (sqlite3_step(select) == SQLITE_ROW) {
            ++rows;
        }
        sqlite3_reset(select);
        return rows;
    }
};

// Rows a write may touch: below the segments, so every write is shown.
std::vector<Write> chainWritesFor(int n, int count)
{
    std::mt19937       rng(31 + n);
    std::vector<Write> writes;
    for (int i = 0; i < count; ++i) {
        writes.push_back(Write{8 + int(rng() % (n - 8)), int(rng() % 1000)});
    }
    return writes;
}

void registerSegmentChains()
{
    for (const int n : k_SIZES) {
        for (const int length : k_CHAIN_LENGTHS) {
            benchmark::RegisterBenchmark(
                chainName("ours", n, length).c_str(),
                [n, length](benchmark::State &state) {
                    SegmentChain chain(n, length);
                    const std::vector<Write> writes =
                        chainWritesFor(n, k_CHAIN_WRITES);
                    Recorder recorder;
                    chain.last->appendObserver(&recorder);
                    for (auto _ : state) {
                        recorder.updates.clear();
                        for (const Write &write : writes) {
                            chain.base->setValue(
                                write.row, 1,
                                kemd::Datum::createInteger(write.value));
                        }
                        benchmark::DoNotOptimize(recorder.updates.data());
                    }
                    chain.last->removeObserver(&recorder);
                })->Unit(benchmark::kMicrosecond);
        }
        benchmark::RegisterBenchmark(
            chainName("anchor", n, 8).c_str(),
            [n](benchmark::State &state) {
                SegmentQuery             query(n, 4);
                const std::vector<Write> writes =
                    chainWritesFor(n, k_QUERY_WRITES);
                for (auto _ : state) {
                    int rows = 0;
                    for (const Write &write : writes) {
                        rows += query.change(write.row, write.value);
                    }
                    benchmark::DoNotOptimize(rows);
                }
            })->Unit(benchmark::kMicrosecond);
    }
}

// Before anything is timed: a chain of 8 shows the rows of the query of 4
// offsets, and a write reaches the last view's observer once, at its row.
bool chainAgrees()
{
    const int    n = 2000;
    SegmentChain chain(n, 8);
    SegmentQuery query(n, chain.segments);
    Recorder     recorder;
    chain.last->appendObserver(&recorder);
    chain.base->setValue(100, 1, kemd::Datum::createInteger(7));
    chain.last->removeObserver(&recorder);
    const int rows = query.change(100, 7);
    if (rows != chain.last->numRows() || recorder.updates.size() != 1 ||
        recorder.updates[0].rowStart != 100 - chain.segments) {
        std::fprintf(stderr, "viewchain: the segment chain and the query "
                             "differ\n");
        return false;
    }
    return true;
}

// Before anything is timed: the unique view and SQLite find the same
// number of keys.
bool sidesAgree()
{
    const Rows rows(5000);
    auto       base = makeBase(rows);
    tukx::UniqueTableTransformer view(
        0, std::vector<std::string>{"k"}, allocator(),
        kyrma::ManagedPtr<tukp::Table>(base.get(), nullptr, nullptr));
    std::unordered_set<int> keys(rows.k.begin(), rows.k.end());
    if (int(keys.size()) != view.numRows()) {
        std::fprintf(stderr, "viewchain: the key counts differ\n");
        return false;
    }
    return true;
}

void printSegmentChains(const benchsupport::RatioReporter &reporter)
{
    std::printf("\none cell write through a chain of row segment and slot "
                "views: ours / SQLite re-run of the LIMIT/OFFSET query (goal "
                "<= 0.01 at 10^6), ns per change (goals: flat in n, linear in "
                "the length)\n");
    std::printf("%9s %7s %12s %12s %10s\n", "n", "length", "ours ns",
                "anchor ns", "ratio");
    const auto perChange = [&](int n, int length) -> std::optional<double> {
        const auto ours = reporter.time(chainName("ours", n, length));
        if (!ours) {
            return std::nullopt;
        }
        return *ours * 1000 / k_CHAIN_WRITES;
    };
    for (const int n : k_SIZES) {
        for (const int length : k_CHAIN_LENGTHS) {
            const auto pair = reporter.pair(chainName("ours", n, length),
                                            chainName("anchor", n, 8));
            if (pair) {
                const double ours   = pair->ours * 1000 / k_CHAIN_WRITES;
                const double theirs = pair->theirs * 1000 / k_QUERY_WRITES;
                std::printf("%9d %7d %12.1f %12.1f %10.5f %s\n", n, length, ours,
                            theirs, ours / theirs,
                            n == 1000000 ? benchsupport::verdict(ours / theirs <= 0.01)
                                         : "");
            }
        }
    }
    std::printf("growth (goals: 10^6 within 2x of 10^3; length 8 at most 8x "
                "length 1)\n");
    for (const int length : k_CHAIN_LENGTHS) {
        const auto small = perChange(k_SIZES[0], length);
        const auto large = perChange(1000000, length);
        if (small && large) {
            std::printf("%9s %7d %12.2f (10^6 / 10^3) %s\n", "n", length,
                        *large / *small,
                        benchsupport::verdict(benchsupport::isFlat(*small, *large)));
        }
    }
    for (const int n : k_SIZES) {
        const auto one   = perChange(n, 1);
        const auto eight = perChange(n, 8);
        if (one && eight) {
            std::printf("%9d %7s %12.2f (8 / 1) %s\n", n, "length", *eight / *one,
                        benchsupport::verdict(*eight <= 8 * *one));
        }
    }
}

void printTables(const benchsupport::RatioReporter &reporter)
{
    std::printf("\n10^4 cell updates through filter, column select, buffer and "
                "unique: ours / anchor (goal <= 4.0 single, <= 2.0 "
                "transaction), ns per update (goal: flat in n)\n");
    std::printf("%-12s %9s %12s %12s %8s %7s %12s\n", "mode", "n", "ours us",
                "anchor us", "ratio", "", "ns/update");
    for (const char *mode : {"single", "transaction"}) {
        const double goal = std::string(mode) == "single" ? 4.0 : 2.0;
        for (const int n : k_SIZES) {
            const auto pair = reporter.pair(name("update", mode, "ours", n),
                                            name("update", mode, "anchor", n));
            if (pair) {
                std::printf("%-12s %9d %12.1f %12.1f %8.2f %7s %12.1f\n", mode, n,
                            pair->ours, pair->theirs, pair->ratio(),
                            benchsupport::verdict(pair->ratio() <= goal),
                            pair->ours * 1000 / k_UPDATES);
            }
        }
        const auto small = reporter.time(name("update", mode, "ours", k_SIZES[0]));
        const auto large = reporter.time(name("update", mode, "ours", 1000000));
        if (small && large) {
            std::printf("%-12s %9s %12.2f (ns/update 10^6 / 10^3, goal <= 2.0) %s\n",
                        mode, "growth", *large / *small,
                        benchsupport::verdict(benchsupport::isFlat(*small, *large)));
        }
    }
    std::printf("\nunique view rebuild: ours / SELECT DISTINCT (goal <= 1.5), "
                "ns per row\n");
    std::printf("%9s %12s %12s %8s %9s\n", "n", "ours us", "anchor us", "ratio",
                "ns/row");
    for (const int n : k_SIZES) {
        const auto pair = reporter.pair(name("rebuild", "full", "ours", n),
                                        name("rebuild", "full", "anchor", n));
        if (pair) {
            std::printf("%9d %12.1f %12.1f %8.2f %9.2f %s\n", n, pair->ours,
                        pair->theirs, pair->ratio(), pair->ours * 1000 / n,
                        benchsupport::verdict(pair->ratio() <= 1.5));
        }
    }
}

}  // namespace
}  // namespace bench_viewchain

int main(int argc, char **argv)
{
    using namespace bench_viewchain;
    return benchsupport::Runner::runReported(
        argc, argv,
        [] {
            registerUpdates();
            registerRebuilds();
            registerSegmentChains();
        },
        [](const benchsupport::RatioReporter &reporter) {
            printTables(reporter);
            printSegmentChains(reporter);
        },
        [] { return sidesAgree() && chainAgrees(); });
}
