// The unique view's cost of being built and of one key update, beside
// SQLite's SELECT DISTINCT.
//
// build/<side>/<N>: a stored table of N rows whose key column holds N / 10
// distinct values (row i has key i mod N/10); one iteration builds the
// distinct rows and reads the key of each ("ours": a
// tukx::UniqueTableTransformer keeping the first row of each key;
// "sqlite": the walk of `SELECT DISTINCT k FROM t`).
// update/<side>/<N>: the key of one row changed (alternating between two
// values, rows spread over the table) ("ours": the live view follows the
// base's event; "sqlite": the UPDATE, then SELECT DISTINCT walked again).
// Goals: build ours / sqlite <= 1.5; an update costs in proportion to the
// changed rows, not to N (ours at 10^6 within 2x of 10^3).  Each figure
// with a goal is printed beside its verdict.

#include <tukx_uniquetabletransformer.h>

#include <tukb_basictable.h>

#include <tukp_columninfo.h>
#include <tukp_columntype.h>
#include <tukp_tableobserver.h>

#include <tukt_tableevent.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_managedptr.h>
#include <kyrma_newdeleteallocator.h>
#include <kyrma_sharedptrutil.h>

#include <benchsupport_ratioreporter.h>
#include <benchsupport_runner.h>
#include <benchsupport_verdict.h>

#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace bench_uniqueview {
namespace {

// Times a tukx::UniqueTableTransformer and SQLite on the same rows, once for building the distinct
// rows and once for following a changed key. Each benchmark body fills its own table through
// stored() or database() before its loop starts, so the filling is not timed. The two fillers and
// the two update loops repeat the same key and row formulas, and must change together or the
// ratios compare different work. registerAll() and printRatios() are linked only by the benchmark
// names, which both spell out. main() hands these two and the check viewIsRight() to the runner.
const int k_SIZES[] = {1000, 10000, 100000, 1000000};

kyrma::Allocator *allocator()
{
    // Static, so that it outlives the views and managed pointers that the benchmark bodies create
    // from it.
    static kyrma::NewDeleteAllocator s_allocator;
    return &s_allocator;
}

// Counts the events that reach it and never reports one as pending. It gives the view in
// updateOurs() an observer to deliver to.
class Sink : public tukp::TableObserver {
  public:
    long events = 0;
    void setEventPending(const tukp::Table *) override {}
    void processEvent(const tukp::Table *, const tukt::TableEvent &) override
    {
        ++events;
    }
    bool isEventPending() const override { return false; }
};

// Never returns 0, because callers use the result as a divisor: 50 rows give 5 keys, and 5 rows
// give 1 rather than 0.
int distinctOf(int rows)
{
    return rows / 10 > 0 ? rows / 10 : 1;
}

// Keys cycle through 0 to keys - 1, so the first row of key i is row i, and its "v" is i as well.
// With 50 rows, rows 0 to 4 are the first of keys 0 to 4, and row 5 starts again at key 0.
// viewIsRight() depends on this.
std::shared_ptr<tukb::BasicTable> stored(int rows)
{
    auto             table = std::make_shared<tukb::BasicTable>();
    tukp::ColumnInfo info[] = {{"k", tukp::ColumnType::e_INT},
                               {"v", tukp::ColumnType::e_INT}};
    table->insertCols(0, info, 2);
    table->appendRows(rows);
    const int keys = distinctOf(rows);
    for (int r = 0; r < rows; ++r) {
        table->setValue(r, 0, kemd::Datum::createInteger(r % keys));
        table->setValue(r, 1, kemd::Datum::createInteger(r));
    }
    return table;
}

// Copies the shared pointer while converting it to the interface type, so the caller keeps its own
// handle to the table and can go on writing through it.
kyrma::ManagedPtr<tukp::Table> managed(const std::shared_ptr<tukb::BasicTable> &t)
{
    return kyrma::SharedPtrUtil::toManaged(std::shared_ptr<tukp::Table>(t),
                                           allocator());
}

// Built once and returned by reference, so buildOurs() does not make a new vector in its timed
// loop. The name must match the first column made by stored().
const std::vector<std::string> &keyColumns()
{
    static const std::vector<std::string> s_keys{"k"};
    return s_keys;
}

// Adding up the keys gives a result that depends on each read, which the caller passes to
// DoNotOptimize so that the reads are not dropped. With 10^6 rows the keys 0 to 99999 add up to
// 4999950000, more than a 32-bit int holds.
long readKeys(const tukp::Table &view)
{
    long               sum = 0;
    kemd::ManagedDatum value;
    for (int r = 0; r < view.numRows(); ++r) {
        sum += view.valuePtr(&value, r, 0)->theInteger();
    }
    return sum;
}

void buildOurs(benchmark::State &state, int rows)
{
    auto base = stored(rows);
    for (auto _ : state) {
        // Declared inside the loop, so every iteration starts with a new view; the time includes
        // destroying it as well as building it.
        tukx::UniqueTableTransformer view(0, keyColumns(), allocator(),
                                          managed(base));
        benchmark::DoNotOptimize(readKeys(view));
    }
}

void updateOurs(benchmark::State &state, int rows)
{
    auto                         base = stored(rows);
    tukx::UniqueTableTransformer view(0, keyColumns(), allocator(),
                                      managed(base));
    Sink                         sink;
    view.appendObserver(&sink);
    const int keys = distinctOf(rows);
    long      step = 0;
    for (auto _ : state) {
        // The stride 7919 shares no factor with the powers of ten in k_SIZES, so each row is
        // visited once before any repeats. With 1000 rows, steps 0, 1 and 2 pick rows 0, 919 and
        // 838. The product is taken as a long and reduced before the cast to int.
        const int row = int((step * 7919) % rows);
        base->setValue(row, 0,
                       kemd::Datum::createInteger((step & 1) ? row % keys
                                                             : keys + 1));
        ++step;
    }
    // The view holds the address of a local that is destroyed before it, so the observer is taken
    // off first.
    view.removeObserver(&sink);
    benchmark::DoNotOptimize(sink.events);
}

void exec(sqlite3 *db, const char *sql)
{
    sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

// Makes the counterpart of stored() in a private in-memory database. Row r of the table has rowid
// r + 1 here, which updateSqlite() relies on. The caller must close the handle.
sqlite3 *database(int rows)
{
    sqlite3 *db = nullptr;
    sqlite3_open(":memory:", &db);
    exec(db, "CREATE TABLE t(k INTEGER, v INTEGER)");
    // One transaction around all inserts avoids a commit per row.
    exec(db, "BEGIN");
    sqlite3_stmt *insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t(rowid, k, v) VALUES(?, ?, ?)", -1,
                       &insert, nullptr);
    const int keys = distinctOf(rows);
    for (int i = 0; i < rows; ++i) {
        sqlite3_bind_int(insert, 1, i + 1);
        sqlite3_bind_int(insert, 2, i % keys);
        sqlite3_bind_int(insert, 3, i);
        sqlite3_step(insert);
        // A stepped statement has to be reset before new values can be bound to it.
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    exec(db, "COMMIT");
    return db;
}

// Reads every key, as readKeys() does for the view, then resets the statement so that the next
// call runs the query from its start.
long walk(sqlite3_stmt *select)
{
    long sum = 0;
    while (sqlite3_step(select) == SQLITE_ROW) {
        sum += sqlite3_column_int(select, 0);
    }
    sqlite3_reset(select);
    return sum;
}

// The table has no index on k, so each run scans all N rows and removes the duplicates itself.
const char k_DISTINCT[] = "SELECT DISTINCT k FROM t";

void buildSqlite(benchmark::State &state, int rows)
{
    sqlite3      *db     = database(rows);
    sqlite3_stmt *select = nullptr;
    // Prepared once, so the loop times running the query and not parsing it.
    sqlite3_prepare_v2(db, k_DISTINCT, -1, &select, nullptr);
    for (auto _ : state) {
        benchmark::DoNotOptimize(walk(select));
    }
    // Statements are finalized first, since sqlite3_close() refuses to close a connection that
    // still has any.
    sqlite3_finalize(select);
    sqlite3_close(db);
}

void updateSqlite(benchmark::State &state, int rows)
{
    sqlite3      *db     = database(rows);
    sqlite3_stmt *select = nullptr, *update = nullptr;
    sqlite3_prepare_v2(db, k_DISTINCT, -1, &select, nullptr);
    sqlite3_prepare_v2(db, "UPDATE t SET k = ? WHERE rowid = ?", -1, &update,
                       nullptr);
    const int keys = distinctOf(rows);
    long      step = 0;
    for (auto _ : state) {
        // Same row sequence as in updateOurs().
        const int row = int((step * 7919) % rows);
        sqlite3_bind_int(update, 1, (step & 1) ? row % keys : keys + 1);
        // Rowids start at 1, so row 0 is rowid 1.
        sqlite3_bind_int(update, 2, row + 1);
        sqlite3_step(update);
        sqlite3_reset(update);
        benchmark::DoNotOptimize(walk(select));
        ++step;
    }
    sqlite3_finalize(update);
    sqlite3_finalize(select);
    sqlite3_close(db);
}

void registerAll()
{
    for (const int n : k_SIZES) {
        const std::string size = std::to_string(n);
        // The lambda captures n by value because it runs after this loop has ended.
        benchmark::RegisterBenchmark(("build/ours/" + size).c_str(),
                                     [=](benchmark::State &s) { buildOurs(s, n); })
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("build/sqlite/" + size).c_str(),
                                     [=](benchmark::State &s) {
                                         buildSqlite(s, n);
                                     })->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("update/ours/" + size).c_str(),
                                     [=](benchmark::State &s) {
                                         updateOurs(s, n);
                                     })->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("update/sqlite/" + size).c_str(),
                                     [=](benchmark::State &s) {
                                         updateSqlite(s, n);
                                     })->Unit(benchmark::kMicrosecond);
    }
}

// A pair the reporter cannot supply is printed as -1 with no verdict. The update ratio has no
// verdict in its row, because the goal for updates is the growth printed last.
void printRatios(const benchsupport::RatioReporter &reporter)
{
    std::printf("\nours / sqlite (goals: build <= 1.5; update us ours flat in n, "
                "10^6 within 2x of 10^3)\n%-10s %8s %7s %10s %14s\n", "rows", "build",
                "", "update", "update us ours");
    for (const int n : k_SIZES) {
        const std::string s      = std::to_string(n);
        const auto        build  = reporter.pair("build/ours/" + s,
                                                 "build/sqlite/" + s);
        const auto        update = reporter.pair("update/ours/" + s,
                                                 "update/sqlite/" + s);
        std::printf("%-10s %8.3f %7s %10.5f %14.3f\n", s.c_str(),
                    build ? build->ratio() : -1,
                    build ? benchsupport::verdict(build->ratio() <= 1.5) : "",
                    update ? update->ratio() : -1, update ? update->ours : -1);
    }
    // The growth line needs both ends: the first entry of k_SIZES and the size 1000000, which is
    // spelled out here and so must stay in the array.
    const auto small = reporter.time("update/ours/" + std::to_string(k_SIZES[0]));
    const auto large = reporter.time("update/ours/1000000");
    if (small && large) {
        std::printf("%-10s %8.2f (update 10^6 / 10^3) %s\n", "growth", *large / *small,
                    benchsupport::verdict(benchsupport::isFlat(*small, *large)));
    }
}

// Before anything is timed: one row per key, the first of each.
bool viewIsRight()
{
    auto                         base = stored(50);
    tukx::UniqueTableTransformer view(0, keyColumns(), allocator(),
                                      managed(base));
    kemd::ManagedDatum           value;
    if (view.numRows() != 5) {
        return false;
    }
    // The view's row order is not assumed. Five keys, all in range and none seen twice, must be
    // exactly 0 to 4.
    std::vector<bool> seen(5, false);
    for (int r = 0; r < 5; ++r) {
        const int key = view.valuePtr(&value, r, 0)->theInteger();
        // The range tests come before seen[key], which they keep within bounds. The "v" test
        // proves that the first row was kept: row 5 also has key 0, but its "v" is 5.
        if (key < 0 || key >= 5 || seen[key] ||
            view.valuePtr(&value, r, 1)->theInteger() != key) {
            return false;
        }
        seen[key] = true;
    }
    return true;
}

}  // namespace
}  // namespace bench_uniqueview

int main(int argc, char **argv)
{
    using namespace bench_uniqueview;
    return benchsupport::Runner::runReported(argc, argv, registerAll, printRatios, viewIsRight,
                                             "the unique view shows the wrong rows");
}
