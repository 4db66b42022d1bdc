// A live join (tukx::JoinManager: row index table, relational table with a
// simple join column, join selection manager) kept current under updates,
// beside SQLite in memory re-running the same join after the same updates.
//
// The left table a(id, v) has n rows with id = i; the right table b(aid, w)
// has n rows with aid = i / m, so that each of the first n / m left rows
// matches m right rows (m = 1 or 100).  The output selects a.v and b.w.
// - update/<what>/<side>/<k>/<m>/<n>: k scattered cells of the value
//   column (what = value) or the key column (what = key, written to a key
//   with the same number of matches and back on the next iteration) of
//   one side, one announced event; SQLite runs the k UPDATE statements and
//   the inner (or outer) join again, stepping through every row.
// - select/<join>/<m>/<n>: the whole chain built and every output cell
//   read, beside the join query run once.
// Goals: ours/sqlite <= 0.1 for k = 1 at n = 10^5, <= 1.0 for select.  The
// tables after the run give the ratios (each with a goal beside its
// verdict) and the growth.

#include <tukx_joinmanager.h>
#include <tukx_slottabletransformer.h>
#include <tukx_testscriptedtable.h>

#include <tukt_tableevent.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_managedptr.h>

#include <sqlite3.h>

#include <benchsupport_ratioreporter.h>
#include <benchsupport_runner.h>
#include <benchsupport_verdict.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace bench_joinpipeline {
namespace {

using kemd::Datum;

// Times a join kept current through changes, and the same join built from nothing, against SQLite
// on equal data. registerAll gives each combination an ours and a sqlite benchmark; ours works on
// a Chain, sqlite on a database from makeDatabase, both filled with the same rows. spread picks
// the cells for both update runs, and both compute the new values by the same formula, so the two
// must change together. The names from updateName and selectName link registration to printTables,
// which looks up the measured times by name.
const int k_SIZES[]   = {1000, 10000, 100000, 1000000};
const int k_MATCHES[] = {1, 100};
const int k_COUNTS[]  = {1, 1000};

const double k_UPDATE_GOAL      = 0.1;  // for one cell at 10^5 rows
// Compared with n for equality in printTables, so it has to be one of k_SIZES or no update row
// gets a verdict.
const int    k_UPDATE_GOAL_ROWS = 100000;
const double k_SELECT_GOAL      = 1.0;

struct Base : tukx::TestScriptedTable {
    explicit Base(const std::vector<std::string> &names)
    : TestScriptedTable(names)
    {
    }
    // Goes before the first put of a batch, with emit after the last one; runOursUpdate keeps to
    // this order.
    void announce() { announceEventPending(); }
};

// The chain over two fresh tables.
struct Chain {
    // The three plain pointers own nothing. They point at objects handed over to manager in the
    // constructor and are of use only while the chain lives.
    Base                              *left;
    Base                              *right;
    tukx::SlotTableTransformer        *output;
    std::unique_ptr<tukx::JoinManager> manager;

    // kind goes to addJoin as it is and means the same as in joinSql: 0 for inner, 1 for outer.
    // With n = 1000 and m = 100, b.aid runs from 0 to 9, so the left rows with id 10 and up start
    // without a match and show only in the outer join.
    Chain(int n, int m, int kind)
    {
        auto a = kyrma::ManagedPtrUtil::make<Base>(
            nullptr, std::vector<std::string>{"id", "v"});
        auto b = kyrma::ManagedPtrUtil::make<Base>(
            nullptr, std::vector<std::string>{"aid", "w"});
        for (int i = 0; i < n; ++i) {
            a->appendRow({Datum::createInteger(i), Datum::createInteger(i)});
            b->appendRow({Datum::createInteger(i / m), Datum::createInteger(i)});
        }
        // Taken before the moves below, which give the tables away and leave a and b unusable
        // here.
        left  = a.get();
        right = b.get();
        auto slot = kyrma::ManagedPtrUtil::make<tukx::SlotTableTransformer>(
            nullptr, nullptr);
        output  = slot.get();
        manager = std::make_unique<tukx::JoinManager>(std::move(slot));
        manager->addTable("a", kyrma::ManagedPtr<tukp::Table>(std::move(a)));
        manager->addTable("b", kyrma::ManagedPtr<tukp::Table>(std::move(b)));
        manager->addJoin("a", "id", "b", "aid", kind);
        manager->select("a", "v");
        manager->select("b", "w");
    }
};

// k rows spread over the first `limit` rows, descending.
std::vector<int> spread(int limit, int k)
{
    // For limit = 10000 and k = 1000 this gives 9990, 9980, down to 0; for k = 1 it gives row 0
    // alone. The rows are distinct as long as k is not above limit, which registerAll ensures by
    // its limit on k.
    std::vector<int> rows;
    for (int i = k - 1; i >= 0; --i) {
        // The product is taken in long long, so that larger sizes or counts do not overflow int
        // before the division.
        rows.push_back(int((long long)(limit) * i / k));
    }
    return rows;
}

// The chain and the event are built before the timed loop, so an iteration costs only the
// announcement, the k writes and the emit, with whatever the chain does in response.
void runOursUpdate(benchmark::State &state, bool key, bool right, int k, int m,
                   int n)
{
    Chain                        chain(n, m, 0);
    Base                        *table = right ? chain.right : chain.left;
    const std::vector<int>       rows  = spread(n, k);
    std::vector<tukt::CellRange> cells;
    // rows is descending, so walking it backwards lists the ranges in ascending row order. Each
    // range covers one cell: one row, and one column that is 0 for the key or 1 for the value.
    for (std::size_t i = rows.size(); i-- > 0;) {
        cells.push_back(tukt::CellRange{rows[i], 1, key ? 0 : 1, 1});
    }
    tukt::TableEvent event;
    event.cellUpdates = cells;
    int flip = 0;
    for (auto _ : state) {
        // The announcement comes while the table still holds its old values; the writes follow,
        // and emit reports them as one event.
        table->announce();
        // Toggled before use, so the first pass already differs from the loaded data and each
        // later pass changes every chosen cell again. For a right key with m = 100, row 5000 holds
        // 50, gets 150 on the first pass and 50 on the second.
        flip ^= 1;
        for (int row : rows) {
            // Keys: the next key group and back; values: any new value.
            const int value = key ? (right ? row / m : row) + (flip ? m : 0)
                                  : row + flip;
            table->put(row, key ? 0 : 1, Datum::createInteger(value));
        }
        table->emit(event);
    }
    benchmark::DoNotOptimize(chain.output->numRows());
}

void exec(sqlite3 *db, const std::string &sql)
{
    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
}

// Holds the same rows as Chain for equal n and m. The caller owns the connection and must finalize
// its statements before closing it.
sqlite3 *makeDatabase(int n, int m)
{
    sqlite3 *db = nullptr;
    sqlite3_open(":memory:", &db);
    exec(db, "CREATE TABLE a(id INTEGER, v INTEGER)");
    exec(db, "CREATE TABLE b(aid INTEGER, w INTEGER)");
    // One transaction around the inserts, which spares a commit for each row.
    exec(db, "BEGIN");
    sqlite3_stmt *ia = nullptr, *ib = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO a VALUES(?, ?)", -1, &ia, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO b VALUES(?, ?)", -1, &ib, nullptr);
    for (int i = 0; i < n; ++i) {
        sqlite3_bind_int(ia, 1, i);
        sqlite3_bind_int(ia, 2, i);
        sqlite3_step(ia);
        // A statement has to be reset before it can be bound and stepped again.
        sqlite3_reset(ia);
        sqlite3_bind_int(ib, 1, i / m);
        sqlite3_bind_int(ib, 2, i);
        sqlite3_step(ib);
        sqlite3_reset(ib);
    }
    sqlite3_finalize(ia);
    sqlite3_finalize(ib);
    exec(db, "COMMIT");
    // Built after the rows are in, which is cheaper than keeping it up to date during the inserts.
    // It lets the join find b rows by aid, and it also means that key updates on the right side
    // pay for index maintenance.
    exec(db, "CREATE INDEX b_aid ON b(aid)");
    return db;
}

// Reading both columns of every row forces SQLite to produce the full result. A NULL w from the
// outer join reads as 0 and leaves the sum unchanged.
long runQuery(sqlite3_stmt *select)
{
    long sum = 0;
    while (sqlite3_step(select) == SQLITE_ROW) {
        sum += sqlite3_column_int64(select, 0) + sqlite3_column_int64(select, 1);
    }
    // Makes the statement ready for the next iteration and ends its read, so that it does not stay
    // open across the next batch of updates.
    sqlite3_reset(select);
    return sum;
}

const char *joinSql(int kind)
{
    return kind == 0 ? "SELECT a.v, b.w FROM a JOIN b ON a.id = b.aid"
                     : "SELECT a.v, b.w FROM a LEFT JOIN b ON a.id = b.aid";
}

void runSqliteUpdate(benchmark::State &state, bool key, bool right, int k,
                     int m, int n)
{
    sqlite3     *db = makeDatabase(n, m);
    sqlite3_stmt *update = nullptr, *select = nullptr;
    const std::string sql = std::string("UPDATE ") + (right ? "b" : "a")
                            + " SET " + (key ? (right ? "aid" : "id")
                                             : (right ? "w" : "v"))
                            + " = ? WHERE rowid = ?";
    sqlite3_prepare_v2(db, sql.c_str(), -1, &update, nullptr);
    // Only the inner join is used for updates, matching the kind 0 that runOursUpdate gives its
    // chain.
    sqlite3_prepare_v2(db, joinSql(0), -1, &select, nullptr);
    const std::vector<int> rows = spread(n, k);
    int  flip = 0;
    long sum  = 0;
    for (auto _ : state) {
        flip ^= 1;
        // The k updates share one transaction, the counterpart of the single event on the other
        // side.
        exec(db, "BEGIN");
        for (int row : rows) {
            // Same formula as in runOursUpdate; a change to one alone would make the two sides do
            // different work.
            const int value = key ? (right ? row / m : row) + (flip ? m : 0)
                                  : row + flip;
            sqlite3_bind_int(update, 1, value);
            // Rows were inserted in order into fresh tables, so rowids start at 1 and row i has
            // rowid i + 1.
            sqlite3_bind_int(update, 2, row + 1);
            sqlite3_step(update);
            sqlite3_reset(update);
        }
        exec(db, "COMMIT");
        sum += runQuery(select);
    }
    benchmark::DoNotOptimize(sum);
    sqlite3_finalize(update);
    sqlite3_finalize(select);
    sqlite3_close(db);
}

void runOursSelect(benchmark::State &state, int kind, int m, int n)
{
    long sum = 0;
    for (auto _ : state) {
        // Built and destroyed inside the timed loop, so filling the tables counts as well, as
        // makeDatabase does in runSqliteSelect.
        Chain chain(n, m, kind);
        const tukp::Table &out = *chain.output;
        kemd::ManagedDatum value;
        for (int r = 0; r < out.numRows(); ++r) {
            for (int c = 0; c < 2; ++c) {
                out.getValue(&value, r, c);
                // Cells that hold no integer, as on unmatched rows of the outer join, are left out
                // of the sum; the type is tested before theInteger is called.
                if (value.datum().type() == Datum::e_INTEGER) {
                    sum += value.datum().theInteger();
                }
            }
        }
    }
    benchmark::DoNotOptimize(sum);
}

void runSqliteSelect(benchmark::State &state, int kind, int m, int n)
{
    long sum = 0;
    for (auto _ : state) {
        sqlite3      *db     = makeDatabase(n, m);
        sqlite3_stmt *select = nullptr;
        sqlite3_prepare_v2(db, joinSql(kind), -1, &select, nullptr);
        sum += runQuery(select);
        sqlite3_finalize(select);
        sqlite3_close(db);
    }
    benchmark::DoNotOptimize(sum);
}

// Yields names such as update/value/left/1/100/1000/ours. An empty who leaves a trailing slash,
// which printTables accepts in its row labels.
std::string updateName(const char *what, const char *side, int k, int m, int n,
                       const char *who)
{
    return std::string("update/") + what + "/" + side + "/" + std::to_string(k)
           + "/" + std::to_string(m) + "/" + std::to_string(n) + "/" + who;
}

std::string selectName(int kind, int m, int n, const char *who)
{
    return std::string("select/") + (kind ? "outer" : "inner") + "/"
           + std::to_string(m) + "/" + std::to_string(n) + "/" + who;
}

void registerAll()
{
    for (const char *what : {"value", "key"}) {
        for (const char *side : {"left", "right"}) {
            for (int k : k_COUNTS) {
                for (int m : k_MATCHES) {
                    for (int n : k_SIZES) {
                        // Keeps the changed share at a tenth of the table or less: with n = 1000
                        // the limit is 100, so k = 1000 is left out, while n = 10000 just admits
                        // it.
                        if (k > n / 10) {
                            continue;
                        }
                        const bool key   = std::string(what) == "key";
                        const bool right = std::string(side) == "right";
                        // The callback captures by value because it runs after these loops have
                        // ended.
                        benchmark::RegisterBenchmark(
                            updateName(what, side, k, m, n, "ours").c_str(),
                            [=](benchmark::State &state) {
                                runOursUpdate(state, key, right, k, m, n);
                            })->Unit(benchmark::kMicrosecond);
                        benchmark::RegisterBenchmark(
                            updateName(what, side, k, m, n, "sqlite").c_str(),
                            [=](benchmark::State &state) {
                                runSqliteUpdate(state, key, right, k, m, n);
                            })->Unit(benchmark::kMicrosecond);
                    }
                }
            }
        }
    }
    for (int kind : {0, 1}) {
        for (int m : k_MATCHES) {
            for (int n : k_SIZES) {
                benchmark::RegisterBenchmark(
                    selectName(kind, m, n, "ours").c_str(),
                    [=](benchmark::State &state) {
                        runOursSelect(state, kind, m, n);
                    })->Unit(benchmark::kMillisecond);
                benchmark::RegisterBenchmark(
                    selectName(kind, m, n, "sqlite").c_str(),
                    [=](benchmark::State &state) {
                        runSqliteSelect(state, kind, m, n);
                    })->Unit(benchmark::kMillisecond);
            }
        }
    }
}

void printTables(const benchsupport::RatioReporter &reporter)
{
    std::printf("\n%-40s %12s %12s %10s %-7s\n", "case", "ours", "sqlite",
                "ratio", "verdict");
    // A goal of 0 means none.
    auto line = [&reporter](const std::string &ours, const std::string &theirs,
                            const std::string &label, double goal) {
        const auto a = reporter.time(ours);
        const auto b = reporter.time(theirs);
        if (a && b) {
            std::printf("%-40s %12.2f %12.2f %10.4f %-7s\n", label.c_str(), *a,
                        *b, *a / *b,
                        goal > 0 ? benchsupport::verdict(*a / *b <= goal) : "");
        }
    };
    for (const char *what : {"value", "key"}) {
        for (const char *side : {"left", "right"}) {
            for (int k : k_COUNTS) {
                for (int m : k_MATCHES) {
                    for (int n : k_SIZES) {
                        // substr(7) drops the leading "update/", giving a label such as
                        // value/left/1/100/1000/.
                        line(updateName(what, side, k, m, n, "ours"),
                             updateName(what, side, k, m, n, "sqlite"),
                             updateName(what, side, k, m, n, "").substr(7),
                             k == 1 && n == k_UPDATE_GOAL_ROWS ? k_UPDATE_GOAL
                                                               : 0);
                    }
                }
            }
        }
    }
    for (int kind : {0, 1}) {
        for (int m : k_MATCHES) {
            for (int n : k_SIZES) {
                line(selectName(kind, m, n, "ours"),
                     selectName(kind, m, n, "sqlite"),
                     selectName(kind, m, n, ""), k_SELECT_GOAL);
            }
        }
    }
}

}  // namespace
}  // namespace bench_joinpipeline

int main(int argc, char **argv)
{
    using namespace bench_joinpipeline;
    return benchsupport::Runner::runReported(argc, argv, registerAll, printTables);
}
