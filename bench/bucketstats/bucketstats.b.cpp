// The standard summaries "sum", "count", "median" and "count_unique" of the
// ten level-1 buckets of a two-level tree over n base rows (n / 10 rows
// each, integers of n / 2 distinct values), beside SQLite in memory
// answering the same question with one GROUP BY query over the same rows
// (the median as the mean of the middle one or two by window functions),
// as pairs in one run.  Both sides group the whole table for every answer:
// ours places every row into its bucket as the aggregation view does (the
// bucketizer of column "g", the running statistics its summaries keep),
// then reads the ten buckets' summaries, and drops the tree.
//
// After the run: the paired median ratio ours / SQLite per case (goals
// <= 1.0 for sum and count, <= 1.5 for median) and ours in ns per row,
// which stays flat when the cost grows linearly with the rows (median:
// grows with log n).

#include <tuzg_aggregator.h>
#include <tuzg_aggregaterowdescriptor.h>
#include <tuzg_basicbucketdescriptor.h>
#include <tuzg_bucket.h>
#include <tuzg_bucketrow.h>
#include <tuzg_columnbucketizer.h>
#include <tuzg_standardsummaryoperation.h>
#include <tuzg_summarystatistics.h>

#include <tukt_tableevent.h>

#include <tukb_basictable.h>
#include <tukp_columninfo.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>

#include <benchsupport_bucketowner.h>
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

template <class TYPE>
kyrma::ManagedPtr<TYPE> own(TYPE *object)
{
    return kyrma::ManagedPtr<TYPE>(object, nullptr);
}

// n rows (group, value) in a table and in an SQLite table t(g, v); the
// templates of our tree (a root split by "g" into group buckets whose header
// shows the summary of "v", one template per kind).
struct Case {
    tukb::BasicTable                                           table;
    std::map<int, std::unique_ptr<tuzg::BasicBucketDescriptor>> groups;
    std::map<int, std::unique_ptr<tuzg::BasicBucketDescriptor>> roots;
    std::vector<tuzg::BucketRow>                               rows;
    sqlite3                                                   *db = nullptr;
    std::map<int, sqlite3_stmt *>                              queries;

    explicit Case(int n)
    {
        const tukp::ColumnInfo columns[] = {
            tukp::ColumnInfo("g", tukp::ColumnType::e_UNKNOWN),
            tukp::ColumnInfo("v", tukp::ColumnType::e_UNKNOWN)};
        table.insertCols(0, columns, 2);
        table.appendRows(n);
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
            sqlite3_bind_int(insert, 1, g);
            sqlite3_bind_int(insert, 2, v);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        for (const Kind &kind : k_KINDS) {
            sqlite3_prepare_v2(db, kind.query, -1, &queries[kind.code], nullptr);
            auto group = std::make_unique<tuzg::BasicBucketDescriptor>(0, false, 1, 0,
                                                                       nullptr, nullptr);
            tuzg::AggregateRowDescriptor header;
            header.addCell(1, group->addSummary(own<tuzg::SummaryOperation>(
                                  new tuzg::StandardSummaryOperation(1, kind.code))));
            group->addHeaderRow(header);
            auto root = std::make_unique<tuzg::BasicBucketDescriptor>(
                own<tuzg::Bucketizer>(
                    new tuzg::ColumnBucketizer(0, kemd::Datum::createInteger(1))),
                0, false, 1, 0, nullptr, nullptr);
            for (tuzg::BasicBucketDescriptor *t : {group.get(), root.get()}) {
                if (tuzg::Bucketizer *bucketizer = t->subgroupBucketizer()) {
                    bucketizer->bind(table);
                }
                t->bind(table, tukt::TableEvent());
            }
            group->setOrdinal(2);
            groups[kind.code] = std::move(group);
            roots[kind.code]  = std::move(root);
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

// The ten buckets' values of `code`, as the header cells would show them,
// from a tree built over the whole table for this answer.
std::vector<double> ours(Case &c, int code)
{
    tuzg::BasicBucketDescriptor &group = *c.groups[code];
    tuzg::BasicBucketDescriptor &root  = *c.roots[code];
    const int                     n    = c.table.numRows();
    std::vector<tuzg::BucketRow> &rows = c.rows;  // its memory kept between answers
    rows.clear();
    rows.resize(std::size_t(n));
    benchsupport::BucketOwner    owner(&c.table, &group);
    tuzg::SummaryStatistics      statistics;
    statistics.plan({&root, &group}, false);
    tuzg::Bucket bucket(kemd::Datum::createInteger(0), &root, nullptr, 0, &owner, 0, false);
    bucket.attachStatistics(&statistics);
    for (int r = 0; r < n; ++r) {
        rows[std::size_t(r)].d_baseRow = r;
        int visible                    = 0;
        bucket.placeRow(&rows[std::size_t(r)], &visible);
    }
    std::vector<double>            values;
    kemd::ManagedDatum             result;
    tuzg::StandardSummaryOperation operation(1, code);
    for (const auto &child : bucket.d_children) {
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

// The ratios, and our times by case.
benchsupport::TimedRounds<std::string> &rounds()
{
    static benchsupport::TimedRounds<std::string> s_rounds;
    return s_rounds;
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
            rounds().add(name, kind.goal, name, n, [n]() -> Case & { return inputs(n); },
                         [code](Case &c) { return ours(c, code); },
                         [code](Case &c) { return theirs(c, code); });
        }
    }
}

void printTables()
{
    rounds().printRatios("bucket statistics / SQLite GROUP BY, paired", 24);
    std::printf("\n%-24s %12s %10s\n", "case", "ours ms", "ns/row");
    for (const Kind &kind : k_KINDS) {
        for (const int n : k_SIZES) {
            benchsupport::printMedianPerRow(rounds().oursTimes[label(kind, n)], label(kind, n), 24,
                                            n);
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
    return benchsupport::Runner::runChecked(argc, argv, "bucketstats", sidesAgree, registerBenchmarks,
                                            printTables);
}
