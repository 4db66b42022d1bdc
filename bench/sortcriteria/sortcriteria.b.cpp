// Ordering the rows of a table by sort criteria beside SQLite ordering the
// same rows, in one run; and the prefix criterion's cost per insert and
// removal as paths get deeper.
//
// order/<kind>/<side>/<n>: n rows of a basic table, column "a" integers in
//   [0, n/8) (so keys tie) and column "b" doubles in [0, 1).  Ours: the
//   row records merge-sorted (tuks_mergesort.h) as the first sort view
//   orders its row records: by the criterion's key prefixes where both
//   rows have one and they differ, else by its `compare` over the caches
//   the view keeps per row (made before timing, as the view keeps them and
//   their prefixes between reorders, pooled), ties by row index;
//   kind "simple" is one numerical criterion on a, kind "chain" a chain of
//   numerical a then numerical b.  Anchor: `SELECT rowid FROM t ORDER BY a`
//   (simple) or `... ORDER BY a, b` (chain) on an in-memory SQLite table of
//   the same rows, stepped to the end with every rowid kept.  Below 10^5
//   rows each side cycles through several draws of n rows (the same draws
//   on both sides), so that a sort does not meet the very input it sorted
//   before: a branch predictor learns the answers of one sort of a thousand
//   rows and would make the small sizes look three times cheaper than any
//   new input costs.  Goal: ours / anchor <= 1.0, growth n log n (ns per n
//   log2 n at 10^6 within 2x of 10^3).
// prefix/<op>/<depth>: a prefix criterion holding 10^5 paths of lengths 1
//   to 8 over four letters takes in (initProperties) and lets go
//   (releaseProperties) 10^4 further rows whose paths have that depth.
//   Goal: the time per operation grows with the depth (O(depth)), not
//   with the rows held: per level of depth within 2x of depth 1's.
// The tables after the run give the ratios and the growth, each figure
// with a goal beside its verdict.

#include <tuks_allequalsortcriterion.h>
#include <tuks_chainsortcriterion.h>
#include <tuks_mergesort.h>
#include <tuks_prefixsortcriterion.h>
#include <tuks_simplesortcriterion.h>
#include <tuks_sortkeyprefix.h>

#include <tukb_basictable.h>
#include <tukp_columninfo.h>
#include <tukp_indexrangeset.h>
#include <tukt_comparatorutil.h>

#include <kemd_datum.h>
#include <kemma_multipoolallocator.h>
#include <kyrma_managedptr.h>
#include <kyrma_newdeleteallocator.h>

#include <benchsupport_ratioreporter.h>
#include <benchsupport_runner.h>
#include <benchsupport_verdict.h>

#include <benchmark/benchmark.h>

#include <benchsupport_sqlitetable.h>

#include <sqlite3.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace bench_sortcriteria {
namespace {

const int k_SIZES[]     = {1000, 10000, 100000, 1000000};
const int k_PREFIX_HELD = 100000;
const int k_PREFIX_OPS  = 10000;

kyrma::Allocator *allocator()
{
    static kyrma::NewDeleteAllocator s_allocator;
    return &s_allocator;
}

std::string name(const char *what, const char *kind, const char *side, int n)
{
    return std::string(what) + "/" + kind + "/" + side + "/" + std::to_string(n);
}

// How many draws of n rows the order benchmarks cycle through.
int drawsFor(int n)
{
    return n < 100000 ? 100000 / n : 1;
}

struct Rows {
    std::vector<int>    a;
    std::vector<double> b;

    explicit Rows(int n, int draw = 0)
    {
        std::mt19937                           rng(157 + n + 7919 * draw);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        const int                              keys = n / 8 > 0 ? n / 8 : 1;
        for (int i = 0; i < n; ++i) {
            a.push_back(int(rng() % unsigned(keys)));
            b.push_back(unit(rng));
        }
    }
};

std::unique_ptr<tukb::BasicTable> makeTable(const Rows &rows)
{
    auto table = std::make_unique<tukb::BasicTable>(allocator());
    const tukp::ColumnInfo columns[] = {
        tukp::ColumnInfo("a", tukp::ColumnType::e_INT),
        tukp::ColumnInfo("b", tukp::ColumnType::e_DOUBLE)};
    table->insertCols(0, columns, 2);
    table->appendRows(int(rows.a.size()));
    for (std::size_t i = 0; i < rows.a.size(); ++i) {
        table->setValue(int(i), 0, kemd::Datum::createInteger(rows.a[i]));
        table->setValue(int(i), 1, kemd::Datum::createDouble(rows.b[i]));
    }
    return table;
}

kyrma::ManagedPtr<tuks::SortCriterion> numerical(const char *column)
{
    auto criterion = kyrma::ManagedPtrUtil::make<tuks::SimpleSortCriterion>(
        allocator(), allocator());
    criterion->setColumn(column);
    criterion->setComparatorType(tukt::e_NUMERICAL);
    return criterion;
}

kyrma::ManagedPtr<tuks::SortCriterion> makeCriterion(bool chained)
{
    if (!chained) {
        return numerical("a");
    }
    auto chain = kyrma::ManagedPtrUtil::make<tuks::ChainSortCriterion>(
        allocator(), allocator());
    chain->addCriterion(numerical("a"));
    chain->addCriterion(numerical("b"));
    return chain;
}

// A criterion installed on a table with a cache per row, as the sort view
// holds them.
struct Installed {
    kemma::MultipoolAllocator                pool{allocator()};  // the caches
    std::unique_ptr<tukb::BasicTable>        table;
    kyrma::ManagedPtr<tuks::SortCriterion>   criterion;
    std::vector<tuks::SortCriterionCache *>  caches;
    std::vector<tuks::SortKeyPrefix>         prefixes;

    Installed(const Rows &rows, bool chained)
    : table(makeTable(rows))
    , criterion(makeCriterion(chained))
    {
        criterion->resolve(*table);
        caches.assign(rows.a.size(), nullptr);
        prefixes.assign(rows.a.size(), tuks::SortKeyPrefix());
        for (std::size_t i = 0; i < caches.size(); ++i) {
            criterion->updateCache(caches[i], nullptr,
                                   tukp::RowRef{table.get(), int(i)},
                                   &pool);
            prefixes[i].assign(criterion.get(), caches[i]);
        }
    }

    ~Installed()
    {
        for (tuks::SortCriterionCache *cache : caches) {
            tuks::SortCriterionCache::destroy(cache, &pool);
        }
    }

    // The view sorts its row records, each holding the row's index, its
    // cache and the cache's prefix.
    struct Record {
        tuks::SortKeyPrefix       prefix;
        int                       row;
        tuks::SortCriterionCache *cache;
    };

    void order(std::vector<Record> *records) const
    {
        records->resize(caches.size());
        for (std::size_t i = 0; i < caches.size(); ++i) {
            (*records)[i] = Record{prefixes[i], int(i), caches[i]};
        }
        const tukp::Table *base = table.get();
        tuks::MergeSort::sort(records, [&](const Record &x, const Record &y) {
            int c = tuks::SortKeyPrefix::decide(x.prefix, y.prefix);
            if (c == tuks::SortKeyPrefix::k_UNDECIDED) {
                c = criterion->compare(tukp::RowRef{base, x.row}, tukp::RowRef{base, y.row},
                                       x.cache, y.cache);
            }
            return c != 0 ? c < 0 : x.row < y.row;
        });
    }
};

const char *orderSql(bool chained)
{
    return chained ? "SELECT rowid FROM t ORDER BY a, b"
                   : "SELECT rowid FROM t ORDER BY a";
}

void registerOrder()
{
    for (const int n : k_SIZES) {
        for (const bool chained : {false, true}) {
            const char *kind = chained ? "chain" : "simple";
            benchmark::RegisterBenchmark(
                name("order", kind, "ours", n).c_str(),
                [n, chained](benchmark::State &state) {
                    std::vector<std::unique_ptr<Installed>> draws;
                    for (int d = 0; d < drawsFor(n); ++d) {
                        draws.push_back(
                            std::make_unique<Installed>(Rows(n, d), chained));
                    }
                    std::vector<Installed::Record> order;
                    std::size_t                    draw = 0;
                    for (auto _ : state) {
                        draws[draw]->order(&order);
                        benchmark::DoNotOptimize(order.data());
                        draw = (draw + 1) % draws.size();
                    }
                })->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark(
                name("order", kind, "anchor", n).c_str(),
                [n, chained](benchmark::State &state) {
                    std::vector<std::unique_ptr<benchsupport::SqliteTable>> databases;
                    std::vector<sqlite3_stmt *>                             selects;
                    for (int d = 0; d < drawsFor(n); ++d) {
                        const Rows rows(n, d);
                        databases.push_back(std::make_unique<benchsupport::SqliteTable>(
                            "a", rows.a, "b", rows.b));
                        selects.push_back(databases.back()->prepare(orderSql(chained)));
                    }
                    std::vector<long long> rowids;
                    std::size_t            draw = 0;
                    for (auto _ : state) {
                        benchsupport::SqliteTable::rowids(selects[draw], &rowids);
                        benchmark::DoNotOptimize(rowids.data());
                        draw = (draw + 1) % selects.size();
                    }
                    for (sqlite3_stmt *select : selects) {
                        sqlite3_finalize(select);
                    }
                })->Unit(benchmark::kMicrosecond);
        }
    }
}

// ---- the prefix criterion

struct PrefixRows {
    std::vector<std::string>              texts;
    std::vector<std::vector<kemd::Datum>> values;      // path, tie-break
    std::vector<std::vector<kemd::Datum>> properties;  // 2 each

    void add(const std::string &text)
    {
        texts.push_back(text);
    }

    // Makes the row values once every text is in (the strings stay put).
    void freeze()
    {
        values.resize(texts.size());
        properties.resize(texts.size());
        for (std::size_t i = 0; i < texts.size(); ++i) {
            values[i] = {kemd::Datum::createStringRef(texts[i], nullptr),
                         kemd::Datum::createInteger(int(i))};
            properties[i].assign(2, kemd::Datum::createNull());
        }
    }

    tuks::v2::RowView view(std::size_t i) const
    {
        return tuks::v2::RowView{values[i].data(), nullptr, nullptr, 1};
    }

    tuks::PropertySpan span(std::size_t i)
    {
        return tuks::PropertySpan{allocator(), properties[i].data(), 2};
    }
};

std::string randomPath(std::mt19937 &rng, int length)
{
    std::string text;
    for (int i = 0; i < length; ++i) {
        text += char('a' + rng() % 4);
    }
    return text;
}

struct PrefixSetup {
    PrefixRows                                   rows;
    std::unique_ptr<tukb::BasicTable>            table;
    std::unique_ptr<tuks::PrefixSortCriterion>   criterion;

    explicit PrefixSetup(int depth)
    {
        std::mt19937 rng(11 + depth);
        for (int i = 0; i < k_PREFIX_HELD; ++i) {
            rows.add(randomPath(rng, 1 + int(rng() % 8)));
        }
        for (int i = 0; i < k_PREFIX_OPS; ++i) {
            rows.add(randomPath(rng, depth));
        }
        rows.freeze();
        table = std::make_unique<tukb::BasicTable>(allocator());
        const tukp::ColumnInfo columns[] = {
            tukp::ColumnInfo("path", tukp::ColumnType::e_STRING)};
        table->insertCols(0, columns, 1);
        criterion = std::make_unique<tuks::PrefixSortCriterion>(
            allocator(), tuks::AllEqualSortCriterion::instance());
        criterion->setColumn("path");
        std::pmr::set<int> used(allocator());
        criterion->resolve(*table, &used);
        for (int i = 0; i < k_PREFIX_HELD; ++i) {
            criterion->initProperties(rows.view(std::size_t(i)),
                                      rows.span(std::size_t(i)));
        }
    }
};

void registerPrefix()
{
    for (int depth = 1; depth <= 8; ++depth) {
        benchmark::RegisterBenchmark(
            ("prefix/insertremove/" + std::to_string(depth)).c_str(),
            [depth](benchmark::State &state) {
                PrefixSetup setup(depth);
                for (auto _ : state) {
                    for (int i = k_PREFIX_HELD; i < k_PREFIX_HELD + k_PREFIX_OPS;
                         ++i) {
                        setup.criterion->initProperties(
                            setup.rows.view(std::size_t(i)),
                            setup.rows.span(std::size_t(i)));
                    }
                    for (int i = k_PREFIX_HELD; i < k_PREFIX_HELD + k_PREFIX_OPS;
                         ++i) {
                        setup.criterion->releaseProperties(
                            setup.rows.span(std::size_t(i)));
                    }
                }
                tukp::IndexRangeSet affected(allocator());
                setup.criterion->collectAffectedRows(&affected);
                for (int i = 0; i < k_PREFIX_HELD; ++i) {
                    setup.criterion->releaseProperties(
                        setup.rows.span(std::size_t(i)));
                }
            })->Unit(benchmark::kMicrosecond);
    }
}

// Before anything is timed: the chain orders the rows as SQLite does (b
// holds distinct doubles, so the order is unique).
bool sidesAgree()
{
    const Rows             rows(5000);
    const Installed        installed(rows, true);
    benchsupport::SqliteTable database("a", rows.a, "b", rows.b);
    std::vector<Installed::Record> order;
    std::vector<long long>         rowids;
    installed.order(&order);
    sqlite3_stmt *select = database.prepare(orderSql(true));
    benchsupport::SqliteTable::rowids(select, &rowids);
    sqlite3_finalize(select);
    if (rowids.size() != order.size()) {
        std::fprintf(stderr, "sortcriteria: the orders differ in size\n");
        return false;
    }
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (order[i].row + 1 != rowids[i]) {
            std::fprintf(stderr, "sortcriteria: the orders differ at %zu\n", i);
            return false;
        }
    }
    return true;
}

void printTables(const benchsupport::RatioReporter &reporter)
{
    using benchsupport::verdict;
    std::printf("\norder: ours / SQLite (goal <= 1.0); ns per n log2 n "
                "(goal: flat, 10^6 within 2x of 10^3)\n");
    std::printf("%-7s %9s %12s %12s %8s %7s %10s\n", "kind", "n", "ours us",
                "anchor us", "ratio", "", "ns/nlogn");
    for (const char *kind : {"simple", "chain"}) {
        const auto perNLogN = [&](int n) -> std::optional<double> {
            const auto ours = reporter.time(name("order", kind, "ours", n));
            if (!ours) {
                return std::nullopt;
            }
            return *ours * 1000 / (n * std::log2(double(n)));
        };
        for (const int n : k_SIZES) {
            const auto pair = reporter.pair(name("order", kind, "ours", n),
                                            name("order", kind, "anchor", n));
            if (pair) {
                std::printf("%-7s %9d %12.1f %12.1f %8.2f %7s %10.3f\n", kind, n,
                            pair->ours, pair->theirs, pair->ratio(),
                            verdict(pair->ratio() <= 1.0), *perNLogN(n));
            }
        }
        const auto small = perNLogN(k_SIZES[0]);
        const auto large = perNLogN(1000000);
        if (small && large) {
            std::printf("%-7s %9s %12.2f (ns/nlogn 10^6 / 10^3) %s\n", kind, "growth",
                        *large / *small, verdict(benchsupport::isFlat(*small, *large)));
        }
    }
    std::printf("\nprefix criterion holding 10^5 paths: ns per insert + "
                "removal of a path of each depth (goal: grows with depth, per "
                "level within 2x of depth 1)\n");
    std::printf("%6s %12s %10s\n", "depth", "ns/op pair", "per level");
    const auto depthOne = reporter.time("prefix/insertremove/1");
    for (int depth = 1; depth <= 8; ++depth) {
        const auto time =
            reporter.time("prefix/insertremove/" + std::to_string(depth));
        if (time) {
            const double perLevel = *time * 1000 / k_PREFIX_OPS / depth;
            std::printf("%6d %12.1f %10.1f %s\n", depth, *time * 1000 / k_PREFIX_OPS,
                        perLevel,
                        depthOne ? verdict(perLevel <= 2 * *depthOne * 1000 / k_PREFIX_OPS)
                                 : "");
        }
    }
}

}  // namespace
}  // namespace bench_sortcriteria

int main(int argc, char **argv)
{
    using namespace bench_sortcriteria;
    return benchsupport::Runner::runReported(
        argc, argv,
        [] {
            registerOrder();
            registerPrefix();
        },
        printTables,
        sidesAgree);
}
