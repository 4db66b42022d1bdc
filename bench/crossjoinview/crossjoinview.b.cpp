// The cross-join view's cost of being built and of one row inserted into
// either base, beside SQLite running the same CROSS JOIN.
//
// build/<side>/<L>x<R>: left and right stored tables of L and R rows (one
// integer column each); one iteration builds the product and reads every
// cell of it ("ours": a tukx::CrossJoinTableTransformer over the two
// tables; "sqlite": the walk of `SELECT l.v, r.v FROM l CROSS JOIN r`).
// insert/<base>/<side>/<L>x<R>: one row appended to the left or right base
// ("ours": the live view follows the base's event; "sqlite": the INSERT,
// then the CROSS JOIN walked again); the row is removed again untimed.
// Goals: build ours / sqlite <= 1.5; an insert costs in proportion to the
// other side's rows, and <= 0.01 x the SQLite re-run at 10^6 result rows.
// Each figure with a goal prints its verdict; the growth of an insert is
// judged on its time per row of the other side, which may not grow more
// than twofold from the smallest size to the largest.

#include <tukx_crossjointabletransformer.h>

#include <tukb_basictable.h>

#include <tukp_columninfo.h>
#include <tukp_columntype.h>
#include <tukp_tableobserver.h>

#include <tukt_indexrange.h>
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
#include <optional>
#include <string>
#include <utility>

namespace bench_crossjoinview {
namespace {

const std::pair<int, int> k_SIZES[] = {{100, 100}, {100, 1000}, {1000, 1000}};

kyrma::Allocator *allocator()
{
    static kyrma::NewDeleteAllocator s_allocator;
    return &s_allocator;
}

std::string size(int L, int R)
{
    return std::to_string(L) + "x" + std::to_string(R);
}

// Counts the view's events so that their building is not optimised away.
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

std::shared_ptr<tukb::BasicTable> stored(int rows)
{
    auto             table = std::make_shared<tukb::BasicTable>();
    tukp::ColumnInfo info("v", tukp::ColumnType::e_INT);
    table->insertCols(0, &info, 1);
    table->appendRows(rows);
    for (int r = 0; r < rows; ++r) {
        table->setValue(r, 0, kemd::Datum::createInteger(r));
    }
    return table;
}

kyrma::ManagedPtr<tukp::Table> managed(const std::shared_ptr<tukb::BasicTable> &t)
{
    return kyrma::SharedPtrUtil::toManaged(std::shared_ptr<tukp::Table>(t),
                                           allocator());
}

long readAll(const tukp::Table &view)
{
    long               sum = 0;
    kemd::ManagedDatum value;
    const int          rows = view.numRows(), columns = view.numColumns();
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            sum += view.valuePtr(&value, r, c)->theInteger();
        }
    }
    return sum;
}

void buildOurs(benchmark::State &state, int L, int R)
{
    auto left = stored(L), right = stored(R);
    for (auto _ : state) {
        tukx::CrossJoinTableTransformer view(managed(left), managed(right),
                                             allocator());
        benchmark::DoNotOptimize(readAll(view));
    }
}

void insertOurs(benchmark::State &state, bool intoLeft, int L, int R)
{
    auto                            left = stored(L), right = stored(R);
    tukx::CrossJoinTableTransformer view(managed(left), managed(right),
                                         allocator());
    Sink                            sink;
    view.appendObserver(&sink);
    tukb::BasicTable *base = intoLeft ? left.get() : right.get();
    const int         at   = base->numRows();
    for (auto _ : state) {
        base->insertRows(tukt::IndexRange{at, 1});
        state.PauseTiming();
        base->removeRows(tukt::IndexRange{at, 1});
        state.ResumeTiming();
    }
    view.removeObserver(&sink);
    benchmark::DoNotOptimize(sink.events);
}

void exec(sqlite3 *db, const std::string &sql)
{
    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
}

sqlite3 *database(int L, int R)
{
    sqlite3 *db = nullptr;
    sqlite3_open(":memory:", &db);
    for (const auto &[name, rows] : {std::pair<const char *, int>{"l", L},
                                     std::pair<const char *, int>{"r", R}}) {
        exec(db, std::string("CREATE TABLE ") + name + "(v INTEGER)");
        exec(db, "BEGIN");
        sqlite3_stmt *insert = nullptr;
        sqlite3_prepare_v2(db, (std::string("INSERT INTO ") + name +
                                "(rowid, v) VALUES(?, ?)").c_str(),
                           -1, &insert, nullptr);
        for (int i = 0; i < rows; ++i) {
            sqlite3_bind_int(insert, 1, i + 1);
            sqlite3_bind_int(insert, 2, i);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        exec(db, "COMMIT");
    }
    return db;
}

long walk(sqlite3_stmt *select)
{
    long sum = 0;
    while (sqlite3_step(select) == SQLITE_ROW) {
        sum += sqlite3_column_int(select, 0) + sqlite3_column_int(select, 1);
    }
    sqlite3_reset(select);
    return sum;
}

const char k_JOIN[] = "SELECT l.v, r.v FROM l CROSS JOIN r";

void buildSqlite(benchmark::State &state, int L, int R)
{
    sqlite3      *db     = database(L, R);
    sqlite3_stmt *select = nullptr;
    sqlite3_prepare_v2(db, k_JOIN, -1, &select, nullptr);
    for (auto _ : state) {
        benchmark::DoNotOptimize(walk(select));
    }
    sqlite3_finalize(select);
    sqlite3_close(db);
}

void insertSqlite(benchmark::State &state, bool intoLeft, int L, int R)
{
    sqlite3      *db     = database(L, R);
    sqlite3_stmt *select = nullptr;
    sqlite3_prepare_v2(db, k_JOIN, -1, &select, nullptr);
    const std::string table = intoLeft ? "l" : "r";
    const std::string id    = std::to_string((intoLeft ? L : R) + 1);
    for (auto _ : state) {
        exec(db, "INSERT INTO " + table + "(rowid, v) VALUES(" + id + ", 0)");
        benchmark::DoNotOptimize(walk(select));
        state.PauseTiming();
        exec(db, "DELETE FROM " + table + " WHERE rowid = " + id);
        state.ResumeTiming();
    }
    sqlite3_finalize(select);
    sqlite3_close(db);
}

void registerAll()
{
    for (const auto &[L, R] : k_SIZES) {
        const int l = L, r = R;
        benchmark::RegisterBenchmark(("build/ours/" + size(L, R)).c_str(),
                                     [=](benchmark::State &s) {
                                         buildOurs(s, l, r);
                                     })->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("build/sqlite/" + size(L, R)).c_str(),
                                     [=](benchmark::State &s) {
                                         buildSqlite(s, l, r);
                                     })->Unit(benchmark::kMicrosecond);
        for (const bool intoLeft : {true, false}) {
            const std::string base = intoLeft ? "left" : "right";
            benchmark::RegisterBenchmark(
                ("insert/" + base + "/ours/" + size(L, R)).c_str(),
                [=](benchmark::State &s) { insertOurs(s, intoLeft, l, r); })
                ->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark(
                ("insert/" + base + "/sqlite/" + size(L, R)).c_str(),
                [=](benchmark::State &s) { insertSqlite(s, intoLeft, l, r); })
                ->Unit(benchmark::kMicrosecond);
        }
    }
}

const double k_BUILD_GOAL  = 1.5;
const double k_INSERT_GOAL = 0.01;
const int    k_INSERT_GOAL_RESULT_ROWS = 1000000;

// A ratio and, where a goal applies, its verdict.
void printRatio(const std::optional<benchsupport::RatioReporter::Pair> &pair,
                bool hasGoal, double goal)
{
    const double ratio = pair ? pair->ratio() : -1;
    std::printf(" %12.5f %-7s", ratio,
                hasGoal && pair ? benchsupport::verdict(ratio <= goal) : "");
}

// ns per row of the other side for inserts into `base`, the growth
// verdict on the last line.
void printGrowth(const benchsupport::RatioReporter &reporter, const char *base)
{
    std::printf("\ninsert into %s, ours in ns per row of the other side "
                "(goal: at most twofold growth)\n", base);
    std::optional<double> first;
    std::optional<double> last;
    for (const auto &[L, R] : k_SIZES) {
        const int  other = std::string(base) == "left" ? R : L;
        const auto time  = reporter.time("insert/" + std::string(base)
                                         + "/ours/" + size(L, R));
        if (!time) {
            continue;
        }
        const double perRow = *time * 1000 / other;
        first = first ? first : perRow;
        last  = perRow;
        std::printf("%-12s %12.4f\n", size(L, R).c_str(), perRow);
    }
    if (first && last) {
        std::printf("growth %.2f %s\n", *last / *first,
                    benchsupport::verdict(benchsupport::isFlat(*first, *last)));
    }
}

void printRatios(const benchsupport::RatioReporter &reporter)
{
    std::printf("\nours / sqlite (goals: build <= %.1f, insert <= %.2f at %d "
                "result rows)\n%-12s %12s %-7s %12s %-7s %12s %-7s\n",
                k_BUILD_GOAL, k_INSERT_GOAL, k_INSERT_GOAL_RESULT_ROWS, "LxR",
                "build", "", "insert left", "", "insert right", "");
    for (const auto &[L, R] : k_SIZES) {
        const std::string s = size(L, R);
        const auto build = reporter.pair("build/ours/" + s, "build/sqlite/" + s);
        const auto left  = reporter.pair("insert/left/ours/" + s,
                                         "insert/left/sqlite/" + s);
        const auto right = reporter.pair("insert/right/ours/" + s,
                                         "insert/right/sqlite/" + s);
        const bool insertGoal = L * R == k_INSERT_GOAL_RESULT_ROWS;
        std::printf("%-12s", s.c_str());
        printRatio(build, true, k_BUILD_GOAL);
        printRatio(left, insertGoal, k_INSERT_GOAL);
        printRatio(right, insertGoal, k_INSERT_GOAL);
        std::printf("\n");
    }
    printGrowth(reporter, "left");
    printGrowth(reporter, "right");
}

// Before anything is timed: the view pairs left-major.
bool viewIsRight()
{
    auto                            left = stored(3), right = stored(4);
    tukx::CrossJoinTableTransformer view(managed(left), managed(right),
                                         allocator());
    kemd::ManagedDatum              value;
    if (view.numRows() != 12 || view.numColumns() != 2) {
        return false;
    }
    for (int r = 0; r < 12; ++r) {
        if (view.valuePtr(&value, r, 0)->theInteger() != r / 4 ||
            view.valuePtr(&value, r, 1)->theInteger() != r % 4) {
            return false;
        }
    }
    return true;
}

}  // namespace
}  // namespace bench_crossjoinview

int main(int argc, char **argv)
{
    using namespace bench_crossjoinview;
    return benchsupport::Runner::runReported(argc, argv, registerAll, printRatios, viewIsRight,
                                             "the cross-join view pairs the rows wrongly");
}
