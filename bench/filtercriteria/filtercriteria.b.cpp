// The cost of testing every row of a table against the filter equation
// "price < 5 && qty >= 10", as the native criterion the translation makes
// of it (an and-criterion of two comparisons) and as the equation
// criterion (the expression language, row by row), beside SQLite running
// the same selection on the same rows, in one run.
//
// <side>/<n>: every row of a basic table of n rows (a REAL column "price"
//   in [0, 10) and an INTEGER column "qty" in [0, 20), about a quarter of
//   the rows selected) tested once, the passing row indexes kept.  Anchor:
//   `SELECT rowid FROM t WHERE price < 5 AND qty >= 10` on an in-memory
//   SQLite table of the same rows, stepped to the end with every rowid
//   kept.  Goals: native / SQLite <= 1.0, equation / SQLite <= 3.0, both
//   linear in n.
// The table after the run gives the ratios and the cost per row.

#include <tuzx_equationfiltercriterion.h>
#include <tuzx_filterutil.h>

#include <tukf_filtercriterion.h>

#include <tukb_basictable.h>

#include <tukp_columninfo.h>
#include <tukp_rowref.h>

#include <kemd_datum.h>
#include <kyrma_managedptr.h>
#include <kyrma_newdeleteallocator.h>

#include <benchsupport_ratioreporter.h>

#include <benchmark/benchmark.h>

#include <benchsupport_sqlitetable.h>
#include <benchsupport_runner.h>

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace bench_filtercriteria {
namespace {

const int   k_SIZES[]  = {1000, 10000, 100000, 1000000};
const char *k_EQUATION = "price < 5 && qty >= 10";
const char *k_SQL      = "SELECT rowid FROM t WHERE price < 5 AND qty >= 10";

kyrma::Allocator *allocator()
{
    static kyrma::NewDeleteAllocator s_allocator;
    return &s_allocator;
}

std::string name(const char *side, int n)
{
    return std::string(side) + "/" + std::to_string(n);
}

struct Rows {
    std::vector<double> price;
    std::vector<int>    qty;

    explicit Rows(int n)
    {
        std::mt19937                           rng(181 + n);
        std::uniform_real_distribution<double> prices(0.0, 10.0);
        for (int i = 0; i < n; ++i) {
            price.push_back(prices(rng));
            qty.push_back(int(rng() % 20));
        }
    }
};

std::unique_ptr<tukb::BasicTable> makeTable(const Rows &rows)
{
    auto table = std::make_unique<tukb::BasicTable>(allocator());
    const tukp::ColumnInfo columns[] = {
        tukp::ColumnInfo("price", tukp::ColumnType::e_DOUBLE),
        tukp::ColumnInfo("qty", tukp::ColumnType::e_INT)};
    table->insertCols(0, columns, 2);
    table->appendRows(int(rows.price.size()));
    for (std::size_t i = 0; i < rows.price.size(); ++i) {
        table->setValue(int(i), 0, kemd::Datum::createDouble(rows.price[i]));
        table->setValue(int(i), 1, kemd::Datum::createInteger(rows.qty[i]));
    }
    return table;
}

// The criterion of the equation, bound to `table`: native or not.
kyrma::ManagedPtr<tukf::FilterCriterion> criterion(bool native, const tukp::Table &table)
{
    kyrma::ManagedPtr<tukf::FilterCriterion> result;
    if (native) {
        bool isNative = false;
        result = tuzx::FilterUtil::createCriterion(allocator(), k_EQUATION, nullptr,
                                                   0, &isNative);
        if (!isNative) {
            std::fprintf(stderr, "filtercriteria: the equation is not native\n");
            std::abort();
        }
    }
    else {
        result = kyrma::ManagedPtrUtil::make<tuzx::EquationFilterCriterion>(
            allocator(), k_EQUATION, nullptr, 0, allocator());
    }
    result->bind(table);
    return result;
}

void select(const tukf::FilterCriterion &criterion, const tukp::Table &table,
            std::vector<int> *out)
{
    out->clear();
    const int n = table.numRows();
    for (int row = 0; row < n; ++row) {
        if (criterion.evaluate(tukp::RowRef{&table, row})) {
            out->push_back(row);
        }
    }
}

void registerAll()
{
    for (const int n : k_SIZES) {
        for (const bool native : {true, false}) {
            benchmark::RegisterBenchmark(
                name(native ? "native" : "equation", n).c_str(),
                [n, native](benchmark::State &state) {
                    const Rows       rows(n);
                    const auto       table = makeTable(rows);
                    const auto       test  = criterion(native, *table);
                    std::vector<int> selected;
                    for (auto _ : state) {
                        select(*test, *table, &selected);
                        benchmark::DoNotOptimize(selected.data());
                    }
                })->Unit(benchmark::kMicrosecond);
        }
        benchmark::RegisterBenchmark(
            name("anchor", n).c_str(),
            [n](benchmark::State &state) {
                const Rows                rows(n);
                benchsupport::SqliteTable database("qty", rows.qty, "price", rows.price);
                sqlite3_stmt             *statement = database.prepare(k_SQL);
                std::vector<long long>    rowids;
                for (auto _ : state) {
                    benchsupport::SqliteTable::rowids(statement, &rowids);
                    benchmark::DoNotOptimize(rowids.data());
                }
                sqlite3_finalize(statement);
            })->Unit(benchmark::kMicrosecond);
    }
}

// Before anything is timed: the three sides select the same rows.
bool sidesAgree()
{
    const Rows                rows(5000);
    const auto                table = makeTable(rows);
    benchsupport::SqliteTable database("qty", rows.qty, "price", rows.price);
    sqlite3_stmt             *statement = database.prepare(k_SQL);
    std::vector<long long>    rowids;
    benchsupport::SqliteTable::rowids(statement, &rowids);
    sqlite3_finalize(statement);
    for (const bool native : {true, false}) {
        std::vector<int> selected;
        select(*criterion(native, *table), *table, &selected);
        bool same = selected.size() == rowids.size() && !selected.empty();
        for (std::size_t i = 0; same && i < selected.size(); ++i) {
            same = selected[i] + 1 == rowids[i];
        }
        if (!same) {
            std::fprintf(stderr, "filtercriteria: the %s selection differs\n",
                         native ? "native" : "equation");
            return false;
        }
    }
    return true;
}

void printTable(const benchsupport::RatioReporter &reporter)
{
    std::printf("\nevery row tested: ours / SQLite (goals: native <= 1.0, "
                "equation <= 3.0), ours in ns per row\n");
    std::printf("%-9s %9s %12s %12s %8s %9s\n", "side", "n", "ours us",
                "anchor us", "ratio", "ns/row");
    for (const char *side : {"native", "equation"}) {
        for (const int n : k_SIZES) {
            const auto pair = reporter.pair(name(side, n), name("anchor", n));
            if (pair) {
                std::printf("%-9s %9d %12.1f %12.1f %8.2f %9.2f\n", side, n,
                            pair->ours, pair->theirs, pair->ratio(),
                            pair->ours * 1000 / n);
            }
        }
    }
}

}  // namespace
}  // namespace bench_filtercriteria

int main(int argc, char **argv)
{
    using namespace bench_filtercriteria;
    return benchsupport::Runner::runReported(argc, argv, registerAll, printTable, sidesAgree);
}
