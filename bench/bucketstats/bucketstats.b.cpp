// The standard summaries "sum", "count", "median" and "count_unique" of the
// ten level-1 buckets of a two-level tree over n base rows (n / 10 rows
// each, integers of n / 2 distinct values), beside SQLite in memory
// answering the same question with one GROUP BY query over the same rows
// (the median as the mean of the middle one or two by window functions),
// as pairs in one run.
//
// After the run: the paired median ratio ours / SQLite per case (goals
// <= 1.0 for sum and count, <= 1.5 for median) and ours in ns per row,
// which stays flat when the cost grows linearly with the rows (median:
// grows with log n).

#include <tuzg_aggregator.h>
#include <tuzg_basicbucketdescriptor.h>
#include <tuzg_bucket.h>
#include <tuzg_bucketrow.h>
#include <tuzg_standardsummaryoperation.h>

#include <tukb_basictable.h>
#include <tukp_columninfo.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>

#include <benchsupport_pairedratios.h>
#include <benchsupport_runner.h>

#include <sqlite3.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace bench_bucketstats {
namespace {

const int k_SIZES[]  = {1000, 10000, 100000, 1000000};
const int k_GROUPS   = 10;

struct Kind {
    const char *name;
    int         code;
    double      goal;
    const char *query;
};

const Kind k_KINDS[] = {
    {"sum", tuzg::StandardSummaryOperation::e_SUM, 1.0,
     "SELECT g, SUM(v) FROM t GROUP BY g"},
    {"count", tuzg::StandardSummaryOperation::e_COUNT, 1.0,
     "SELECT g, COUNT(v) FROM t GROUP BY g"},
    {"median", tuzg::StandardSummaryOperation::e_MEDIAN, 1.5,
     "SELECT g, AVG(v) FROM (SELECT g, v, ROW_NUMBER() OVER (PARTITION BY g ORDER BY v) "
     "AS r, COUNT(*) OVER (PARTITION BY g) AS c FROM t) "
     "WHERE r = (c + 1) / 2 OR r = (c + 2) / 2 GROUP BY g"},
    {"count_unique", tuzg::StandardSummaryOperation::e_COUNT_UNIQUE, 0.0,
     "SELECT g, COUNT(DISTINCT v) FROM t GROUP BY g"},
};

class Owner : public tuzg::Aggregator {
  public:
    explicit Owner(const tukp::Table *table)
    : d_table_p(table)
    {}
    void expandNode(int, bool) override {}
    void collapseNode(int, bool) override {}
    tuzg::ColumnDependencyTracker *
    acquireDependencyTracker(const std::vector<tuzg::BucketDescriptor *> &) override
    {
        return nullptr;
    }
    void releaseDependencyTracker(tuzg::ColumnDependencyTracker *) override {}
    int  nextBucketId() override { return ++d_next; }
    tuzg::BucketDescriptor *templateByName(std::string_view) override { return nullptr; }
    tuzg::BucketDescriptor *templateById(int) override { return nullptr; }
    const tukp::Table      &baseTable() const override { return *d_table_p; }

  private:
    const tukp::Table *d_table_p;
    int                d_next = 0;
};

// n rows (group, value): a root with ten buckets of n / 10 rows each, and
// the same rows in an SQLite table t(g, v).
struct Case {
    tukb::BasicTable                              table;
    Owner                                         owner{&table};
    tuzg::BasicBucketDescriptor                   descriptor{0, false, 0, 0, nullptr, nullptr};
    std::vector<std::unique_ptr<tuzg::BucketRow>> rows;
    std::unique_ptr<tuzg::Bucket>                 root;
    sqlite3                                      *db = nullptr;
    std::map<int, sqlite3_stmt *>                 queries;

    explicit Case(int n)
    {
        const tukp::ColumnInfo columns[] = {
            tukp::ColumnInfo("g", tukp::ColumnType::e_UNKNOWN),
            tukp::ColumnInfo("v", tukp::ColumnType::e_UNKNOWN)};
        table.insertCols(0, columns, 2);
        table.appendRows(n);
        root = std::make_unique<tuzg::Bucket>(kemd::Datum::createInteger(0), &descriptor,
                                              nullptr, 0, &owner, 0, false);
        for (int g = 0; g < k_GROUPS; ++g) {
            root->d_children.push_back(std::make_shared<tuzg::Bucket>(
                kemd::Datum::createInteger(g), &descriptor, root.get(), 0, &owner, g + 1,
                false));
        }
        sqlite3_open(":memory:", &db);
        sqlite3_exec(db, "CREATE TABLE t(g INTEGER, v INTEGER)", nullptr, nullptr, nullptr);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt *insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO t(g, v) VALUES(?, ?)", -1, &insert, nullptr);
        std::mt19937 random(unsigned(n) * 17u + 1u);
        const int    distinct = std::max(1, n / 2);
        for (int r = 0; r < n; ++r) {
            const int g = r * k_GROUPS / n;
            const int v = int(random() % unsigned(distinct));
            table.setValue(r, 0, kemd::Datum::createInteger(g));
            table.setValue(r, 1, kemd::Datum::createInteger(v));
            rows.push_back(std::make_unique<tuzg::BucketRow>());
            rows.back()->d_baseRow = r;
            tuzg::Bucket *bucket   = root->d_children[std::size_t(g)].get();
            rows.back()->d_bucket_p = bucket;
            rows.back()->d_position = int(bucket->d_rows.size());
            bucket->d_rows.push_back(rows.back().get());
            ++bucket->d_fixedAndOwnRows;
            sqlite3_bind_int(insert, 1, g);
            sqlite3_bind_int(insert, 2, v);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        for (const Kind &kind : k_KINDS) {
            sqlite3_prepare_v2(db, kind.query, -1, &queries[kind.code], nullptr);
        }
    }

    ~Case()
    {
        for (auto &entry : queries) {
            sqlite3_finalize(entry.second);
        }
        sqlite3_close(db);
    }
};

Case &inputs(int n)
{
    static std::map<int, std::unique_ptr<Case>> s_cases;
    auto &entry = s_cases[n];
    if (!entry) {
        entry = std::make_unique<Case>(n);
    }
    return *entry;
}

// The ten buckets' values of `code`, as the header cells would show them.
std::vector<double> ours(Case &c, int code)
{
    std::vector<double>            values;
    kemd::ManagedDatum             result;
    tuzg::StandardSummaryOperation operation(1, code);
    for (const auto &child : c.root->d_children) {
        operation.evaluate(&result, child.get());
        const kemd::Datum &value = result.datum();
        values.push_back(value.type() == kemd::Datum::e_INTEGER ? value.theInteger()
                                                                : value.theDouble());
    }
    return values;
}

std::vector<double> theirs(Case &c, int code)
{
    std::vector<double> values;
    sqlite3_stmt       *query = c.queries[code];
    while (sqlite3_step(query) == SQLITE_ROW) {
        values.push_back(sqlite3_column_double(query, 1));
    }
    sqlite3_reset(query);
    return values;
}

benchsupport::PairedRatios &pairedRatios()
{
    static benchsupport::PairedRatios s_ratios;
    return s_ratios;
}

std::map<std::string, std::vector<double>> &oursTimes()
{
    static std::map<std::string, std::vector<double>> s_times;
    return s_times;
}

std::string label(const Kind &kind, int n)
{
    return std::string(kind.name) + "/" + std::to_string(n);
}

void registerBenchmarks()
{
    for (const Kind &kind : k_KINDS) {
        for (const int n : k_SIZES) {
            const std::string name = label(kind, n);
            const int         code = kind.code;
            benchsupport::registerPaired(
                &pairedRatios(), name, kind.goal,
                [n, code, name](benchmark::State &state, std::vector<double> *ratios) {
                    Case                &c    = inputs(n);
                    std::vector<double> &mine = oursTimes()[name];
                    benchsupport::runPairs(
                        state, ratios,
                        [&] {
                            const auto start = std::chrono::steady_clock::now();
                            benchmark::DoNotOptimize(ours(c, code));
                            mine.push_back(std::chrono::duration<double, std::nano>(
                                               std::chrono::steady_clock::now() - start)
                                               .count());
                        },
                        [&] { benchmark::DoNotOptimize(theirs(c, code)); });
                    state.SetItemsProcessed(state.iterations() * std::int64_t(n));
                });
        }
    }
}

void printTables()
{
    std::printf("\n");
    pairedRatios().print("bucket statistics / SQLite GROUP BY, paired", 24);
    std::printf("\n%-24s %12s %10s\n", "case", "ours ms", "ns/row");
    for (const Kind &kind : k_KINDS) {
        for (const int n : k_SIZES) {
            std::vector<double> times = oursTimes()[label(kind, n)];
            if (times.empty()) {
                continue;
            }
            std::sort(times.begin(), times.end());
            const double median = times[times.size() / 2];
            std::printf("%-24s %12.3f %10.2f\n", label(kind, n).c_str(), median / 1e6,
                        median / n);
        }
    }
}

bool sidesAgree()
{
    Case &c = inputs(1000);
    for (const Kind &kind : k_KINDS) {
        const std::vector<double> a = ours(c, kind.code);
        const std::vector<double> b = theirs(c, kind.code);
        if (a.size() != b.size()) {
            return false;
        }
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (std::abs(a[i] - b[i]) > 1e-9 * std::max(1.0, std::abs(b[i]))) {
                std::fprintf(stderr, "%s: group %zu: %g against %g\n", kind.name, i, a[i],
                             b[i]);
                return false;
            }
        }
    }
    return true;
}

}  // namespace
}  // namespace bench_bucketstats

int main(int argc, char **argv)
{
    using namespace bench_bucketstats;
    if (!sidesAgree()) {
        std::fprintf(stderr, "bucketstats: the two sides disagree\n");
        return 1;
    }
    const int rc = benchsupport::Runner::run(argc, argv, registerBenchmarks);
    if (rc == 0) {
        printTables();
    }
    return rc;
}
