// The bulk insert of writable script tables beside SQLite, in one run.
//
// insert/<side>/<cells>: one "insertRowsWithValues" of cells / 10 rows of
// 10 integers into an empty basic table of 10 columns:
// - window: the window-writer path (the default of script tables);
// - transaction: the transaction path (after "disableWindowWriter");
// - direct: the same cells written straight through the table's own
//   window writer (no script values, no checks);
// - sqlite: the same rows inserted into an in-memory SQLite table of 10
//   INTEGER columns through one prepared statement in one transaction.
// The script values are engine-free script arrays (`zukp::TestScriptObject`),
// made once before the timing; each iteration starts from a fresh, empty
// table (set-up and teardown outside the timing).  Goals: window <= 1.5 x
// sqlite and <= 1.2 x direct, the time per cell flat in the cell count.

#include <mejpi_mutabletableutil.h>

#include <tukb_basictable.h>

#include <tukp_columninfo.h>
#include <tukp_columntype.h>
#include <tukp_windowwriter.h>

#include <tukt_indexrange.h>

#include <zuku_datumutil.h>
#include <zukp_testscriptobject.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>

#include <kyrma_managedptr.h>

#include <benchsupport_ratioreporter.h>
#include <benchsupport_runner.h>
#include <benchsupport_verdict.h>

#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace bench_bulkwriters {
namespace {

// Counts of cells, not rows: registerAll divides them by k_COLUMNS, so 1000 cells become 100 rows.
// Keep them multiples of 10, or the figures per cell are off, and in ascending order, since
// printTable takes the first and last as smallest and largest.
const int k_SIZES[] = {1000, 10000, 100000, 1000000};
// emptyTable lists its column names by hand, so the two change together: a smaller count does not
// compile, a larger one leaves null names.
const int k_COLUMNS = 10;

// Gives every side the same cells. Row 2, column 3 holds 65; a row step of 31 exceeds the column
// span of 9, so no two cells are equal and a misplaced one shows up in sidesAgree.
int valueOf(int row, int column)
{
    return row * 31 + column;
}

// The rows as script arrays of arrays.
struct ScriptRows {
    // Owns the inner arrays. outer refers to them by raw pointer, which stays good while the
    // vector grows because only the unique_ptr objects move.
    std::vector<std::unique_ptr<zukp::TestScriptObject>> rows;
    zukp::TestScriptObject                               outer{
                                                 zukp::ScriptObject::e_ARRAY};

    explicit ScriptRows(int numRows)
    {
        for (int r = 0; r < numRows; ++r) {
            rows.push_back(std::make_unique<zukp::TestScriptObject>(
                                               zukp::ScriptObject::e_ARRAY));
            for (int c = 0; c < k_COLUMNS; ++c) {
                rows.back()->pushElement(
                                 kemd::Datum::createInteger(valueOf(r, c)));
            }
            outer.pushElement(
                       zuku::DatumUtil::createScriptObject(rows.back().get()));
        }
    }
    // Wraps the address of outer, so this object has to stay alive and in place while the datum is
    // in use.
    kemd::Datum datum() { return zuku::DatumUtil::createScriptObject(&outer); }
};

std::unique_ptr<tukb::BasicTable> emptyTable()
{
    auto                          table = std::make_unique<tukb::BasicTable>();
    std::vector<tukp::ColumnInfo> infos;
    const char *names[k_COLUMNS] = {"c0", "c1", "c2", "c3", "c4",
                                    "c5", "c6", "c7", "c8", "c9"};
    for (const char *name : names) {
        infos.emplace_back(name, tukp::ColumnType::e_INT);
    }
    table->insertCols(0, infos.data(), k_COLUMNS);
    return table;
}

void insertScript(tukb::BasicTable *table, const kemd::Datum &rows, bool window)
{
    kemd::ManagedDatum result;
    mejpi::MutableTableUtil::insertRowsWithValues(&result, table, 0, rows,
                                                  window, nullptr);
    // A result other than nil counts as a failure; it is reported on stderr and does not stop the
    // run.
    if (result.datum().type() != kemd::Datum::e_NIL) {
        std::fprintf(stderr, "bulkwriters: the insert failed\n");
    }
}

void insertDirect(tukb::BasicTable *table, int numRows)
{
    // The writer lives until the function returns, so its release is timed together with the
    // writes.
    kyrma::ManagedPtr<tukp::WindowWriter> writer;
    table->insertRows(&writer, tukt::IndexRange{0, numRows});
    for (int r = 0; r < numRows; ++r) {
        for (int c = 0; c < k_COLUMNS; ++c) {
            writer->setValue(r, c, kemd::Datum::createInteger(valueOf(r, c)));
        }
    }
}

// Owns one connection and one statement. Both are made in the constructor, which runs while the
// timing is paused, so parsing the SQL is not measured.
struct Sqlite {
    sqlite3      *db     = nullptr;
    sqlite3_stmt *insert = nullptr;

    Sqlite()
    {
        // Each ":memory:" connection has its own private database, so every iteration starts
        // without rows.
        sqlite3_open(":memory:", &db);
        std::string create = "CREATE TABLE t(", values = "VALUES(";
        for (int c = 0; c < k_COLUMNS; ++c) {
            // The parentheses matter, as + binds tighter than ?:. Column 0 adds "c0 INTEGER",
            // column 1 adds ", c1 INTEGER".
            create += (c ? ", c" : "c") + std::to_string(c) + " INTEGER";
            values += c ? ", ?" : "?";
        }
        sqlite3_exec(db, (create + ")").c_str(), nullptr, nullptr, nullptr);
        // Comes after the CREATE has run, because preparing looks up table t and its columns.
        sqlite3_prepare_v2(db, ("INSERT INTO t " + values + ")").c_str(), -1,
                           &insert, nullptr);
    }
    ~Sqlite()
    {
        // The statement goes first: sqlite3_close refuses to close a connection that still has
        // unfinalized statements.
        sqlite3_finalize(insert);
        sqlite3_close(db);
    }
    void insertRows(int numRows)
    {
        // Without an explicit transaction, SQLite would commit after each row.
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        for (int r = 0; r < numRows; ++r) {
            for (int c = 0; c < k_COLUMNS; ++c) {
                // SQLite numbers parameters from 1, so column 0 goes to parameter 1.
                sqlite3_bind_int(insert, c + 1, valueOf(r, c));
            }
            sqlite3_step(insert);
            // A statement that has been stepped must be reset before new values can be bound for
            // the next row.
            sqlite3_reset(insert);
        }
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
};

// The key under which a benchmark is registered and later looked up by printTable, such as
// "insert/window/1000"; both places must pass the same side.
std::string name(const char *side, int cells)
{
    return std::string("insert/") + side + "/" + std::to_string(cells);
}

void registerAll()
{
    for (const int cells : k_SIZES) {
        const int numRows = cells / k_COLUMNS;
        for (const bool window : {true, false}) {
            // The lambdas capture by value because they run after registerAll has returned and its
            // loop variables are gone.
            benchmark::RegisterBenchmark(
                name(window ? "window" : "transaction", cells).c_str(),
                [numRows, window](benchmark::State &state) {
                    // Built ahead of the loop and reused by every iteration. The library may call
                    // this function several times while it settles the iteration count, and each
                    // call builds the rows anew.
                    ScriptRows rows(numRows);
                    for (auto _ : state) {
                        state.PauseTiming();
                        auto table = emptyTable();
                        state.ResumeTiming();
                        insertScript(table.get(), rows.datum(), window);
                        state.PauseTiming();
                        // Destroyed by hand while paused; left to the end of the scope, the
                        // destructor would run after ResumeTiming and be measured.
                        table.reset();
                        state.ResumeTiming();
                    }
                })->Unit(benchmark::kMicrosecond);
        }
        benchmark::RegisterBenchmark(
            name("direct", cells).c_str(),
            [numRows](benchmark::State &state) {
                for (auto _ : state) {
                    state.PauseTiming();
                    auto table = emptyTable();
                    state.ResumeTiming();
                    insertDirect(table.get(), numRows);
                    state.PauseTiming();
                    table.reset();
                    state.ResumeTiming();
                }
            })->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(
            name("sqlite", cells).c_str(),
            [numRows](benchmark::State &state) {
                for (auto _ : state) {
                    state.PauseTiming();
                    // Held by pointer so that reset below can close the database inside the paused
                    // stretch.
                    auto database = std::make_unique<Sqlite>();
                    state.ResumeTiming();
                    database->insertRows(numRows);
                    state.PauseTiming();
                    database.reset();
                    state.ResumeTiming();
                }
            })->Unit(benchmark::kMicrosecond);
    }
}

// Both sides hold the same cells.
bool sidesAgree()
{
    // Compares the window path with the direct writer on 100 rows; the transaction and SQLite
    // sides are not read back here.
    ScriptRows rows(100);
    auto       window = emptyTable();
    auto       direct = emptyTable();
    insertScript(window.get(), rows.datum(), true);
    insertDirect(direct.get(), 100);
    for (int r = 0; r < 100; ++r) {
        for (int c = 0; c < k_COLUMNS; ++c) {
            kemd::ManagedDatum a, b;
            window->getValue(&a, r, c);
            direct->getValue(&b, r, c);
            if (a.datum().theInteger() != b.datum().theInteger()) {
                std::fprintf(stderr, "bulkwriters: the sides differ\n");
                return false;
            }
        }
    }
    return true;
}

void printTable(const benchsupport::RatioReporter &reporter)
{
    std::printf("\nwindow / sqlite (goal <= 1.5), window / direct (goal <= "
                "1.2), ns per cell\n");
    std::printf("%9s %10s %10s %10s %10s %8s %-7s %8s %-7s %8s\n", "cells", "window",
                "transact", "direct", "sqlite", "w/sql", "goal", "w/dir", "goal",
                "t/sql");
    double first = 0, last = 0;
    for (const int cells : k_SIZES) {
        const auto w = reporter.time(name("window", cells));
        const auto t = reporter.time(name("transaction", cells));
        const auto d = reporter.time(name("direct", cells));
        const auto s = reporter.time(name("sqlite", cells));
        // A size with a side missing, as when a filter leaves it out, is skipped and does not
        // enter the flatness check either.
        if (!w || !t || !d || !s) {
            continue;
        }
        // Relies on the benchmarks being registered in microseconds. For 100000 cells k is 0.01,
        // so a run of 2500 us is 25 ns per cell.
        const double k = 1000.0 / cells;  // us per run -> ns per cell
        std::printf("%9d %10.1f %10.1f %10.1f %10.1f %8.2f %-7s %8.2f %-7s %8.2f\n",
                    cells, *w * k, *t * k, *d * k, *s * k, *w / *s,
                    benchsupport::verdict(*w / *s <= 1.5), *w / *d,
                    benchsupport::verdict(*w / *d <= 1.2), *t / *s);
        last  = *w * k;
        // Zero means no size has been seen yet, so first keeps the smallest complete size while
        // last moves on to the largest.
        first = first == 0 ? last : first;
    }
    if (first > 0) {
        std::printf("window ns per cell flat in the cell count (largest <= 2 x "
                    "smallest): %s\n",
                    benchsupport::verdict(benchsupport::isFlat(first, last)));
    }
}

}  // close unnamed namespace
}  // close namespace bench_bulkwriters

int main(int argc, char **argv)
{
    using namespace bench_bulkwriters;
    return benchsupport::Runner::runReported(argc, argv, registerAll, printTable, sidesAgree);
}
