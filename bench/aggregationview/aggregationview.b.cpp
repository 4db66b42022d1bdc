// The script aggregation view ("AggregationView", built from its
// configuration object as a script builds it) beside SQLite running the same
// GROUP BY over an in-memory table, in one run.
//
// The base: n rows (10^3 .. 10^6) of "k1" in [0, 100), "k2" in [0, 10) and
// "v" in [0, 1000) in a basic script table.  The view groups by "k1" (keys
// 1) or by "k1" then "k2" (keys 2); every group template has one footer of
// the sum, the count and the average of "v".
//
//   build/<keys>/<side>/<n>   ours: the view built over the filled base
//                             and every row's footer cells read once (what a
//                             shown view computes); anchor: "SELECT k1[, k2],
//                             SUM(v), COUNT(v), AVG(v) FROM t GROUP BY
//                             k1[, k2]" stepped to the end.  Goal <= 1.5.
//   update/<keys>/<side>/<n>  1% of the rows get a new "v" in one
//                             transaction; ours: an observer of the view
//                             reads every cell its event reports; anchor:
//                             the same UPDATEs in one transaction and the
//                             GROUP BY re-run.  Goal <= 0.05 at 10^6.
// The tables after the run give the ratios and the growth.

#include <mejx_aggregationview.h>
#include <mejx_basictable.h>

#include <mejgc_environmentfactory.h>
#include <mejpi_testcontext.h>

#include <tuzx_aggregationtabletransformer.h>
#include <tuzz_lumoenvironment.h>

#include <tukb_basictable.h>
#include <tukp_columninfo.h>
#include <tukp_tableobserver.h>
#include <tukt_tableevent.h>

#include <zu3i_engine.h>
#include <zu3u_v8testutil.h>
#include <zukp_scriptobject.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_managedptr.h>

#include <benchsupport_cellreader.h>
#include <benchsupport_ratioreporter.h>
#include <benchsupport_runner.h>

#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <v8.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace bench_aggregationview {
namespace {

using kemd::Datum;
using zu3u::V8TestUtil;

// Both sides work from identical data: the seeded Rows fill either a World, which holds the script
// base table and makes views over it, or a Sqlite, which holds the same rows in a database. Four
// benchmark bodies time either a full build or a small batch of writes on one of the two.
// registerAll gives each body a run per key count and size, and printTables later looks the
// results up by name, so both must go through name().
const int k_SIZES[] = {1000, 10000, 100000, 1000000};
const int k_K1 = 0, k_K2 = 1, k_V = 2;

// Indexed by keys - 1, in step with k_QUERIES. The outer parentheses make the script parser see an
// object literal, as a bare leading brace would open a block. The three aggregates sit under three
// different columns, so columns 0 to 2 of a footer row cover them all. In the two-key entry both
// templates carry footers, so the view totals each k1 group as well as each k1, k2 pair.
const char *const k_CONFIGS[] = {
    // keys 1
    "({rootSelector: {groupByColumn: {name: 'k1', defaultTemplate: 1}},"
    "  groupTemplates: [{id: 1, footers: [[{column: 'v', value: 'sum'},"
    "    {column: 'k2', value: {count: 'v'}}, {column: 'k1', value: {average: 'v'}}]]}]})",
    // keys 2
    "({rootSelector: {groupByColumn: {name: 'k1', defaultTemplate: 1}},"
    "  groupTemplates: [{id: 1, subgroupSelector: {groupByColumn: {name: 'k2',"
    "    defaultTemplate: 2}}, footers: [[{column: 'v', value: 'sum'},"
    "    {column: 'k2', value: {count: 'v'}}, {column: 'k1', value: {average: 'v'}}]]},"
    "   {id: 2, footers: [[{column: 'v', value: 'sum'},"
    "    {column: 'k2', value: {count: 'v'}}, {column: 'k1', value: {average: 'v'}}]]}]})"};

// AVG(v) stands last in both queries, which lets Sqlite::run read it without knowing how many key
// columns come first.
const char *const k_QUERIES[] = {
    "SELECT k1, SUM(v), COUNT(v), AVG(v) FROM t GROUP BY k1",
    "SELECT k1, k2, SUM(v), COUNT(v), AVG(v) FROM t GROUP BY k1, k2"};

// Ties a registered run to its printed row: build, 2, ours and 1000 give build/2/ours/1000.
std::string name(const char *kind, int keys, const char *side, int n)
{
    return std::string(kind) + "/" + std::to_string(keys) + "/" + side + "/" +
           std::to_string(n);
}

struct Rows {
    // Parallel vectors: index i is row i of the script table and rowid i + 1 in SQLite.
    std::vector<int> k1, k2, v;
    explicit Rows(int n)
    {
        // The fixed seed, with a generator whose sequence the C++ standard defines, gives every
        // run of the same n the same rows.
        std::mt19937 random(7);
        for (int i = 0; i < n; ++i) {
            k1.push_back(int(random() % 100));
            k2.push_back(int(random() % 10));
            v.push_back(int(random() % 1000));
        }
    }
};

// 1% of the rows (at least one), and their new values per tick.
struct Writes {
    std::vector<int> rows;
    explicit Writes(int n)
    {
        std::mt19937 random(11);
        // n = 1000 gives 10 rows and n = 1000000 gives 10000; the fallback to 1 covers n below
        // 100, where the division yields 0.
        const int    k = n / 100 > 0 ? n / 100 : 1;
        for (int j = 0; j < k; ++j) {
            // A row may be drawn twice. Both writes then store the same value, because value()
            // depends on the tick and the row alone.
            rows.push_back(int(random() % unsigned(n)));
        }
    }
    // Stays in 0 to 999 like the first data. Row 5 gets 12 at tick 1 and 19 at tick 2; the step of
    // 7 means consecutive ticks never write a row the same value.
    static int value(int tick, int row) { return (tick * 7 + row) % 1000; }
};

class Environments : public mejgc::EnvironmentFactory {
  public:
    void              detach() override {}
    int               nodeId() const override { return 0; }
    std::string_view  kindName() const override { return "EnvironmentFactory"; }
    std::string_view  name() const override { return "env"; }
    kyrma::Allocator *allocator() const override { return nullptr; }
    kyrma::ManagedPtr<tuzz::LumoEnvironment> createEnvironment(
                                        kyrma::Allocator *allocator) override
    {
        return kyrma::ManagedPtrUtil::make<tuzz::LumoEnvironment>(
            allocator, tuzz::LumoEnvironment::Config(), nullptr, allocator);
    }
};

// V8, the engine, a context of the data layer and a base script table of
// the rows: what a script has before it asks for the view.
class World {
  public:
    explicit World(const Rows &rows)
    : d_isolate(V8TestUtil::isolate())
    , d_scope(d_isolate)
    {
        d_base = kyrma::ManagedPtrUtil::make<mejx::BasicTable>(
            nullptr, &d_engine, &d_context, nullptr, "base");
        d_base->registerWithContext();
        tukb::BasicTable *table = d_base->basicTable();
        const tukp::ColumnInfo columns[] = {
            tukp::ColumnInfo("k1", tukp::ColumnType::e_UNKNOWN),
            tukp::ColumnInfo("k2", tukp::ColumnType::e_UNKNOWN),
            tukp::ColumnInfo("v", tukp::ColumnType::e_UNKNOWN)};
        // The column order must match k_K1, k_K2 and k_V, which are used as plain positions.
        table->insertCols(0, columns, 3);
        const int n = int(rows.v.size());
        table->appendRows(n);
        for (int i = 0; i < n; ++i) {
            table->setValue(i, k_K1, Datum::createInteger(rows.k1[i]));
            table->setValue(i, k_K2, Datum::createInteger(rows.k2[i]));
            table->setValue(i, k_V, Datum::createInteger(rows.v[i]));
        }
    }
    // Releases the base while the engine and the context still exist. Views must be gone by then,
    // since they were given a raw pointer to it.
    ~World()
    {
        d_base->dispose();
        d_base.reset();
    }

    tukb::BasicTable *table() { return d_base->basicTable(); }

    // The configuration object of `source` (a script expression).
    zukp::ScriptObject *object(const char *source)
    {
        // The source must evaluate to an object, because the cast that follows converts nothing.
        v8::Local<v8::Value> value = V8TestUtil::run(d_engine.context(), source);
        return d_engine.wrap(value.As<v8::Object>());
    }

    // The view gets bare pointers to this World's engine, context, base and environments, so the
    // caller, who owns the view, must dispose of it before the World ends. One configuration can
    // serve several calls, as in buildOurs.
    kyrma::ManagedPtr<mejx::AggregationView> makeView(zukp::ScriptObject *configuration)
    {
        auto view = kyrma::ManagedPtrUtil::make<mejx::AggregationView>(
            nullptr, &d_engine, &d_context, nullptr, "view", d_base.get(),
            configuration, &d_environments);
        view->registerWithContext();
        return view;
    }

  private:
    mejpi::TestContext                     d_context;
    v8::Isolate                           *d_isolate;
    // Declared ahead of the engine and the base, so the scope closes only after they are
    // destroyed.
    v8::HandleScope                        d_scope;
    zu3i::Engine                           d_engine;
    Environments                           d_environments;
    kyrma::ManagedPtr<mejx::BasicTable>    d_base;
};

// Every row's cells of the footer's columns, read once.
long long readAll(const tukp::Table &view)
{
    kemd::ManagedDatum scratch;
    long long          cells = 0;
    for (int r = 0; r < view.numRows(); ++r) {
        for (int c = 0; c < 3; ++c) {
            // Keeps the compiler from dropping a read whose result nobody uses.
            benchmark::DoNotOptimize(view.valuePtr(&scratch, r, c));
            ++cells;
        }
    }
    return cells;
}

// The update and the query are prepared once, so the timed loops pay for running SQL and not for
// parsing it.
struct Sqlite {
    sqlite3      *db     = nullptr;
    sqlite3_stmt *update = nullptr;
    sqlite3_stmt *query  = nullptr;

    Sqlite(const Rows &rows, const char *sql)
    {
        sqlite3_open(":memory:", &db);
        sqlite3_exec(db, "CREATE TABLE t(k1 INTEGER, k2 INTEGER, v INTEGER)", nullptr,
                     nullptr, nullptr);
        // One transaction around all inserts saves a commit per row.
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt *insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO t(k1, k2, v) VALUES(?, ?, ?)", -1, &insert,
                           nullptr);
        for (std::size_t i = 0; i < rows.v.size(); ++i) {
            sqlite3_bind_int(insert, 1, rows.k1[i]);
            sqlite3_bind_int(insert, 2, rows.k2[i]);
            sqlite3_bind_int(insert, 3, rows.v[i]);
            sqlite3_step(insert);
            // A stepped statement must be reset before it accepts new bindings.
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        // rowid is SQLite's built-in key, so each update is a direct lookup and not a table scan.
        sqlite3_prepare_v2(db, "UPDATE t SET v = ? WHERE rowid = ?", -1, &update,
                           nullptr);
        sqlite3_prepare_v2(db, sql, -1, &query, nullptr);
    }
    ~Sqlite()
    {
        // Statements go first: sqlite3_close refuses to close a connection that still has
        // unfinalized ones.
        sqlite3_finalize(update);
        sqlite3_finalize(query);
        sqlite3_close(db);
    }
    double run()
    {
        double total = 0;
        // Steps through every group and adds up the averages. The total only gives the caller one
        // value that depends on all groups.
        while (sqlite3_step(query) == SQLITE_ROW) {
            total += sqlite3_column_double(query, sqlite3_column_count(query) - 1);
        }
        sqlite3_reset(query);
        return total;
    }
};

void buildOurs(benchmark::State &state, int keys, int n)
{
    const Rows          rows(n);
    World               world(rows);
    // Evaluated once, outside the loop, so parsing the configuration is not timed.
    zukp::ScriptObject *configuration = world.object(k_CONFIGS[keys - 1]);
    for (auto _ : state) {
        kyrma::ManagedPtr<mejx::AggregationView> view = world.makeView(configuration);
        benchmark::DoNotOptimize(readAll(*view->transformer()));
        // Teardown is kept off the clock, so construction and the first read are all that counts.
        // Each view still has to go before the next is made, or live views would pile up on the
        // base.
        state.PauseTiming();
        view->dispose();
        view.reset();
        state.ResumeTiming();
    }
    // Counts base rows, not groups, so rates compare across sizes.
    state.SetItemsProcessed(state.iterations() * n);
}

void buildAnchor(benchmark::State &state, int keys, int n)
{
    const Rows rows(n);
    Sqlite     sqlite(rows, k_QUERIES[keys - 1]);
    for (auto _ : state) {
        benchmark::DoNotOptimize(sqlite.run());
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void updateOurs(benchmark::State &state, int keys, int n)
{
    const Rows          rows(n);
    World               world(rows);
    const Writes        writes(n);
    auto                view = world.makeView(world.object(k_CONFIGS[keys - 1]));
    // Reading everything before the observer is attached keeps the first full computation out of
    // the timed loop.
    readAll(*view->transformer());
    benchsupport::CellReader reader(view->transformer());
    view->transformer()->appendObserver(&reader);
    tukb::BasicTable *table = world.table();
    int               tick  = 0;
    for (auto _ : state) {
        ++tick;
        // The loop has no explicit read of the view: the attached reader does that work when the
        // view reports its changes.
        table->beginTransaction();
        for (const int r : writes.rows) {
            table->setValue(r, k_V, Datum::createInteger(Writes::value(tick, r)));
        }
        table->endTransaction();
    }
    // The reader is declared after the view and so destroyed before it; left registered, it would
    // be a dangling observer.
    view->transformer()->removeObserver(&reader);
    view->dispose();
    state.SetItemsProcessed(state.iterations() * long(writes.rows.size()));
}

void updateAnchor(benchmark::State &state, int keys, int n)
{
    const Rows   rows(n);
    Sqlite       sqlite(rows, k_QUERIES[keys - 1]);
    const Writes writes(n);
    int          tick = 0;
    for (auto _ : state) {
        ++tick;
        sqlite3_exec(sqlite.db, "BEGIN", nullptr, nullptr, nullptr);
        for (const int r : writes.rows) {
            sqlite3_bind_int(sqlite.update, 1, Writes::value(tick, r));
            // Script rows count from 0 and rowids from 1, so row 0 is rowid 1.
            sqlite3_bind_int(sqlite.update, 2, r + 1);
            sqlite3_step(sqlite.update);
            sqlite3_reset(sqlite.update);
        }
        sqlite3_exec(sqlite.db, "COMMIT", nullptr, nullptr, nullptr);
        // SQLite keeps no grouped result to patch, so each iteration pays for the batch plus a
        // whole aggregation.
        benchmark::DoNotOptimize(sqlite.run());
    }
    state.SetItemsProcessed(state.iterations() * long(writes.rows.size()));
}

void registerAll()
{
    typedef void (*Body)(benchmark::State &, int, int);
    const struct {
        const char *kind;
        const char *side;
        Body        body;
    } k_RUNS[] = {{"build", "ours", buildOurs},
                  {"build", "anchor", buildAnchor},
                  {"update", "ours", updateOurs},
                  {"update", "anchor", updateAnchor}};
    for (const auto &run : k_RUNS) {
        for (const int keys : {1, 2}) {
            for (const int n : k_SIZES) {
                // Copied out because the lambda runs after this function has returned, when the
                // local k_RUNS is gone. keys and n are captured by value for the same reason.
                const Body body = run.body;
                benchmark::RegisterBenchmark(
                    name(run.kind, keys, run.side, n).c_str(),
                    [body, keys, n](benchmark::State &state) { body(state, keys, n); })
                    ->Unit(benchmark::kMicrosecond);
            }
        }
    }
}

void printTables(const benchsupport::RatioReporter &reporter)
{
    std::printf("\nours / SQLite (goal: build <= 1.5 at every size; update <= 0.05 at "
                "10^6)\n");
    std::printf("%-7s %4s %9s %14s %14s %9s\n", "kind", "keys", "n", "ours us",
                "anchor us", "ratio");
    for (const char *kind : {"build", "update"}) {
        for (const int keys : {1, 2}) {
            for (const int n : k_SIZES) {
                const auto pair = reporter.pair(name(kind, keys, "ours", n),
                                                name(kind, keys, "anchor", n));
                // A size missing on either side, for example through a command-line filter, gets
                // no row.
                if (!pair) {
                    continue;
                }
                std::printf("%-7s %4d %9d %14.1f %14.1f %9.3f", kind, keys, n,
                            pair->ours, pair->theirs, pair->ratio());
                const bool   build = kind[0] == 'b';
                const double goal  = build ? 1.5 : 0.05;
                // Builds are judged at every size, updates at 1000000 alone. There an update ratio
                // of 0.04 prints "met" and 0.06 "missed"; smaller updates show just the ratio.
                if (build || n == 1000000) {
                    std::printf("   goal <= %.2f %s", goal,
                                pair->ratio() <= goal ? "met" : "missed");
                }
                std::printf("\n");
            }
        }
    }
}

}  // namespace
}  // namespace bench_aggregationview

int main(int argc, char **argv)
{
    using namespace bench_aggregationview;
    return benchsupport::Runner::runReported(argc, argv, registerAll, printTables);
}
