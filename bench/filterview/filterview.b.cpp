// The filter view's full evaluation and its per-update cost beside SQLite
// running the same selection on the same rows, in one run.
//
// full/<op>/<side>/<n>: one `setFilterCriterion` of a single criterion on
//   a view over a basic table of n rows (an integer column "c" of values
//   in [0, 100) and a double column "d" in [0, 1)): EQUALS c = 42, or
//   LESS_THAN d < 0.01, both about 1% of the rows; the clear that follows
//   each set is not timed.  Anchor: `SELECT rowid FROM t WHERE c = ?` (or
//   `d < ?`) on an in-memory SQLite table of the same rows, stepped to the
//   end with every rowid kept.  Goal: ours / anchor <= 1.0.
// update/<side>/<n>: 10^4 single-cell writes through the base of a view
//   filtering c = 42, to rows in and out of view, of the column the
//   criterion reads (values that keep each row on its side) and of the
//   other one; an observer of the view keeps the cell updates.  Anchor:
//   `UPDATE t SET c = ? WHERE rowid = ?` for the same writes.  Goal: the
//   time per write flat in n (10^6 within 2x of 10^3).
// The tables after the run give the ratios and the growth, each figure
// with a goal beside its verdict.

#include <tukx_filtertabletransformer.h>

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

#include <benchsupport_sqlitetable.h>

#include <sqlite3.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace bench_filterview {
namespace {

using tukx::FilterTableTransformer;
using CriterionPtr = FilterTableTransformer::CriterionPtr;

const int k_SIZES[]  = {1000, 10000, 100000, 1000000};
const int k_UPDATES  = 10000;
const int k_KEY      = 42;
const double k_BOUND = 0.01;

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
    std::vector<int>    c;
    std::vector<double> d;

    explicit Rows(int n)
    {
        std::mt19937                           rng(153 + n);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        for (int i = 0; i < n; ++i) {
            c.push_back(int(rng() % 100));
            d.push_back(unit(rng));
        }
    }
};

// A view over a basic table holding `rows`; the table is the view's.
std::unique_ptr<FilterTableTransformer> makeView(const Rows &rows)
{
    kyrma::ManagedPtr<tukb::BasicTable> table =
        kyrma::ManagedPtrUtil::make<tukb::BasicTable>(allocator(), allocator());
    const tukp::ColumnInfo columns[] = {
        tukp::ColumnInfo("c", tukp::ColumnType::e_INT),
        tukp::ColumnInfo("d", tukp::ColumnType::e_DOUBLE)};
    table->insertCols(0, columns, 2);
    table->appendRows(int(rows.c.size()));
    for (std::size_t i = 0; i < rows.c.size(); ++i) {
        table->setValue(int(i), 0, kemd::Datum::createInteger(rows.c[i]));
        table->setValue(int(i), 1, kemd::Datum::createDouble(rows.d[i]));
    }
    return std::make_unique<FilterTableTransformer>(allocator(),
                                                    std::move(table));
}

CriterionPtr criterion(bool equals)
{
    tukp::ColumnOrValue constant;
    constant.setValue(equals ? kemd::Datum::createInteger(k_KEY)
                             : kemd::Datum::createDouble(k_BOUND));
    return std::make_shared<tukf::SimpleFilterCriterion>(
        equals ? tukf::SimpleFilterCriterion::e_EQUALS
               : tukf::SimpleFilterCriterion::e_LESS_THAN,
        tukp::ColumnOrValue(tukp::ColumnId(equals ? "c" : "d")), constant, true);
}

// An in-memory SQLite table t(c INTEGER, d REAL) of `rows`.
// The rowids of `statement`'s selection, in order, with its one parameter
// bound as the filter's constant.
void selectRowids(sqlite3_stmt *statement, bool equals, std::vector<long long> *out)
{
    if (equals) {
        sqlite3_bind_int(statement, 1, k_KEY);
    }
    else {
        sqlite3_bind_double(statement, 1, k_BOUND);
    }
    benchsupport::SqliteTable::rowids(statement, out);
}

const char *selectSql(bool equals)
{
    return equals ? "SELECT rowid FROM t WHERE c = ?"
                  : "SELECT rowid FROM t WHERE d < ?";
}

// Keeps the cell updates the view delivers.
class Recorder : public tukp::TableObserver {
  public:
    std::vector<tukt::CellRange> updates;
    int                          events = 0;

    void setEventPending(const tukp::Table *) override {}
    bool isEventPending() const override { return false; }
    void processEvent(const tukp::Table *, const tukt::TableEvent &event) override
    {
        ++events;
        updates.insert(updates.end(), event.cellUpdates.begin(),
                       event.cellUpdates.end());
    }
};

struct Write {
    int row;
    int column;
    int value;
};

// Writes that keep every row on its side of c = 42: the criterion column
// gets values other than 42 where it held none, 42 where it held 42.
std::vector<Write> writesFor(const Rows &rows)
{
    std::mt19937       rng(7 + int(rows.c.size()));
    std::vector<Write> writes;
    const int          n = int(rows.c.size());
    for (int i = 0; i < k_UPDATES; ++i) {
        const int row    = int(rng() % n);
        const int column = int(rng() % 2);
        int       value  = int(rng() % 100);
        if (column == 0) {
            value = rows.c[row] == k_KEY ? k_KEY : (value == k_KEY ? 43 : value);
        }
        writes.push_back(Write{row, column, value});
    }
    return writes;
}

void registerFull()
{
    for (const int n : k_SIZES) {
        for (const bool equals : {true, false}) {
            const char *op = equals ? "equals" : "less";
            benchmark::RegisterBenchmark(
                name("full", op, "ours", n).c_str(),
                [n, equals](benchmark::State &state) {
                    const Rows                 rows(n);
                    const auto                 view = makeView(rows);
                    const CriterionPtr         set[] = {criterion(equals)};
                    for (auto _ : state) {
                        view->setFilterCriterion(tukt::Span<CriterionPtr>(set, 1));
                        benchmark::DoNotOptimize(view->numRows());
                        state.PauseTiming();
                        view->setFilterCriterion(tukt::Span<CriterionPtr>());
                        state.ResumeTiming();
                    }
                })->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark(
                name("full", op, "anchor", n).c_str(),
                [n, equals](benchmark::State &state) {
                    const Rows             rows(n);
                    benchsupport::SqliteTable database("c", rows.c, "d", rows.d);
                    sqlite3_stmt          *select = database.prepare(selectSql(equals));
                    std::vector<long long> rowids;
                    for (auto _ : state) {
                        selectRowids(select, equals, &rowids);
                        benchmark::DoNotOptimize(rowids.data());
                    }
                    sqlite3_finalize(select);
                })->Unit(benchmark::kMicrosecond);
        }
    }
}

void registerUpdates()
{
    for (const int n : k_SIZES) {
        benchmark::RegisterBenchmark(
            name("update", "single", "ours", n).c_str(),
            [n](benchmark::State &state) {
                const Rows               rows(n);
                const auto               view = makeView(rows);
                const CriterionPtr       set[] = {criterion(true)};
                const std::vector<Write> writes = writesFor(rows);
                Recorder                 recorder;
                view->setFilterCriterion(tukt::Span<CriterionPtr>(set, 1));
                view->appendObserver(&recorder);
                tukp::Table *base = view->baseTable();
                for (auto _ : state) {
                    recorder.updates.clear();
                    for (const Write &w : writes) {
                        base->setValue(w.row, w.column,
                                       w.column == 0
                                           ? kemd::Datum::createInteger(w.value)
                                           : kemd::Datum::createDouble(w.value));
                    }
                    benchmark::DoNotOptimize(recorder.updates.data());
                }
                view->removeObserver(&recorder);
            })->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(
            name("update", "single", "anchor", n).c_str(),
            [n](benchmark::State &state) {
                const Rows               rows(n);
                benchsupport::SqliteTable database("c", rows.c, "d", rows.d);
                const std::vector<Write> writes = writesFor(rows);
                sqlite3_stmt *updateC =
                    database.prepare("UPDATE t SET c = ? WHERE rowid = ?");
                sqlite3_stmt *updateD =
                    database.prepare("UPDATE t SET d = ? WHERE rowid = ?");
                for (auto _ : state) {
                    for (const Write &w : writes) {
                        sqlite3_stmt *statement = w.column == 0 ? updateC : updateD;
                        if (w.column == 0) {
                            sqlite3_bind_int(statement, 1, w.value);
                        }
                        else {
                            sqlite3_bind_double(statement, 1, w.value);
                        }
                        sqlite3_bind_int64(statement, 2, w.row + 1);
                        sqlite3_step(statement);
                        sqlite3_reset(statement);
                    }
                }
                sqlite3_finalize(updateC);
                sqlite3_finalize(updateD);
            })->Unit(benchmark::kMicrosecond);
    }
}

// Before anything is timed: both sides select the same rows.
bool sidesAgree()
{
    const Rows rows(5000);
    const auto view = makeView(rows);
    benchsupport::SqliteTable database("c", rows.c, "d", rows.d);
    for (const bool equals : {true, false}) {
        const CriterionPtr set[] = {criterion(equals)};
        view->setFilterCriterion(tukt::Span<CriterionPtr>(set, 1));
        sqlite3_stmt          *select = database.prepare(selectSql(equals));
        std::vector<long long> rowids;
        selectRowids(select, equals, &rowids);
        sqlite3_finalize(select);
        if (int(rowids.size()) != view->numRows()) {
            std::fprintf(stderr, "filterview: the selections differ in size\n");
            return false;
        }
        for (int r = 0; r < view->numRows(); ++r) {
            if (view->baseRow(r) + 1 != rowids[r]) {
                std::fprintf(stderr, "filterview: the selections differ\n");
                return false;
            }
        }
        view->setFilterCriterion(tukt::Span<CriterionPtr>());
    }
    return true;
}

void printTables(const benchsupport::RatioReporter &reporter)
{
    std::printf("\nfull evaluation: ours / SQLite (goal <= 1.0), ours in ns per row\n");
    std::printf("%-7s %9s %12s %12s %8s %9s\n", "op", "n", "ours us",
                "anchor us", "ratio", "ns/row");
    for (const char *op : {"equals", "less"}) {
        for (const int n : k_SIZES) {
            const auto pair = reporter.pair(name("full", op, "ours", n),
                                            name("full", op, "anchor", n));
            if (pair) {
                std::printf("%-7s %9d %12.1f %12.1f %8.2f %9.2f %s\n", op, n,
                            pair->ours, pair->theirs, pair->ratio(),
                            pair->ours * 1000 / n,
                            benchsupport::verdict(pair->ratio() <= 1.0));
            }
        }
    }
    std::printf("\n10^4 single-cell updates: ours / SQLite, ns per update "
                "(goal: flat in n, 10^6 within 2x of 10^3)\n");
    std::printf("%9s %12s %12s %8s %12s\n", "n", "ours us", "anchor us",
                "ratio", "ns/update");
    for (const int n : k_SIZES) {
        const auto pair = reporter.pair(name("update", "single", "ours", n),
                                        name("update", "single", "anchor", n));
        if (pair) {
            std::printf("%9d %12.1f %12.1f %8.2f %12.1f\n", n, pair->ours,
                        pair->theirs, pair->ratio(),
                        pair->ours * 1000 / k_UPDATES);
        }
    }
    const auto small = reporter.time(name("update", "single", "ours", k_SIZES[0]));
    const auto large = reporter.time(name("update", "single", "ours", 1000000));
    if (small && large) {
        std::printf("%9s %12.2f (10^6 / 10^3) %s\n", "growth", *large / *small,
                    benchsupport::verdict(benchsupport::isFlat(*small, *large)));
    }
}

}  // namespace
}  // namespace bench_filterview

int main(int argc, char **argv)
{
    using namespace bench_filterview;
    return benchsupport::Runner::runReported(
        argc, argv,
        [] {
            registerFull();
            registerUpdates();
        },
        printTables,
        sidesAgree);
}
