// An aggregation view kept current as data ticks, beside SQLite in memory
// re-running the grouping query after the same updates, in one run.
//
// <kind>/<k>/<side>/<n>: a base of n rows (a, b, c in [0, 10), v), grouped
//   by a, then b, then c, each level's header showing SUM(v) and COUNT(v)
//   (the standard summaries "sum" and "count_all").
//   One iteration writes k cells in one transaction (kind "value": column
//   v; kind "group": column c, which moves the rows between buckets) and an
//   observer reads every cell the view's event reports, so that the dirty
//   summaries are computed.  Anchor: the same k UPDATEs on an in-memory
//   SQLite table, then "SELECT a, b, c, SUM(v), COUNT(v) FROM t GROUP BY
//   a, b, c" stepped to the end.  Goals: ours / SQLite <= 0.1 for k = 1 at
//   10^5 rows; our time grows with the depth and the touched buckets, not
//   with n: the time per event for k = 1 at 10^6 within 2x of 10^3 (both
//   kinds), for k = 1000 within 3x.
// The tables after the run give the ratios and the growth.

#include <tuzx_aggregationtabletransformer.h>

#include <tuzg_aggregaterowdescriptor.h>
#include <tuzg_basicbucketdescriptor.h>
#include <tuzg_bucket.h>
#include <tuzg_bucketrow.h>
#include <tuzg_columnbucketizer.h>
#include <tuzg_standardsummaryoperation.h>
#include <tuzg_summaryoperation.h>

#include <tukb_basictable.h>
#include <tukp_columninfo.h>
#include <tukp_tableobserver.h>
#include <tukt_tableevent.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_managedptr.h>

#include <benchsupport_cellreader.h>
#include <benchsupport_ratioreporter.h>
#include <benchsupport_runner.h>

#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace bench_aggregation {
namespace {

using kemd::Datum;
using tuzg::AggregateRowDescriptor;
using tuzg::BasicBucketDescriptor;
using tuzg::Bucket;
using tuzg::BucketDescriptor;
using tuzg::BucketRow;
using tuzg::Bucketizer;
using tuzg::ColumnBucketizer;
using tuzg::StandardSummaryOperation;
using tuzg::SummaryOperation;

const int k_SIZES[]  = {1000, 10000, 100000, 1000000};
const int k_COUNTS[] = {1, 1000};
const int k_V        = 3;

std::string name(const char *kind, int k, const char *side, int n)
{
    return std::string(kind) + "/" + std::to_string(k) + "/" + side + "/"
           + std::to_string(n);
}

template <class TYPE>
kyrma::ManagedPtr<TYPE> own(TYPE *object)
{
    return kyrma::ManagedPtr<TYPE>(object, nullptr);
}

BasicBucketDescriptor *level(int splitColumn)
{
    auto t = splitColumn >= 0
                 ? new BasicBucketDescriptor(
                       own<Bucketizer>(new ColumnBucketizer(splitColumn,
                                                            Datum::createInteger(
                                                                splitColumn + 1))),
                       0, false, 1, 0, nullptr, nullptr)
                 : new BasicBucketDescriptor(0, false, 1, 0, nullptr, nullptr);
    const int sum   = t->addSummary(own<SummaryOperation>(
        new StandardSummaryOperation(k_V, StandardSummaryOperation::e_SUM)));
    const int count = t->addSummary(own<SummaryOperation>(
        new StandardSummaryOperation(k_V, StandardSummaryOperation::e_COUNT_ALL)));
    AggregateRowDescriptor header;
    header.addCell(k_V, sum);
    header.addCell(0, count);
    t->addHeaderRow(header);
    return t;
}

using Reader = benchsupport::CellReader;

struct Rows {
    std::vector<int> a, b, c, v;
    explicit Rows(int n)
    {
        std::mt19937 random(7);
        for (int i = 0; i < n; ++i) {
            a.push_back(int(random() % 10));
            b.push_back(int(random() % 10));
            c.push_back(int(random() % 10));
            v.push_back(int(random() % 100));
        }
    }
};

struct Ours {
    std::shared_ptr<tukb::BasicTable>                  base;
    std::unique_ptr<tuzx::AggregationTableTransformer> view;
    std::unique_ptr<Reader>                            reader;

    explicit Ours(const Rows &rows)
    : base(std::make_shared<tukb::BasicTable>())
    {
        const tukp::ColumnInfo columns[] = {
            tukp::ColumnInfo("a", tukp::ColumnType::e_UNKNOWN),
            tukp::ColumnInfo("b", tukp::ColumnType::e_UNKNOWN),
            tukp::ColumnInfo("c", tukp::ColumnType::e_UNKNOWN),
            tukp::ColumnInfo("v", tukp::ColumnType::e_UNKNOWN)};
        base->insertCols(0, columns, 4);
        const int n = int(rows.a.size());
        base->appendRows(n);
        for (int i = 0; i < n; ++i) {
            base->setValue(i, 0, Datum::createInteger(rows.a[i]));
            base->setValue(i, 1, Datum::createInteger(rows.b[i]));
            base->setValue(i, 2, Datum::createInteger(rows.c[i]));
            base->setValue(i, 3, Datum::createInteger(rows.v[i]));
        }
        view = std::make_unique<tuzx::AggregationTableTransformer>(
            0, 0, false, nullptr,
            own<Bucketizer>(new ColumnBucketizer(0, Datum::createInteger(1))), nullptr);
        view->addTemplate(1, own<BucketDescriptor>(level(1)));
        view->addTemplate(2, own<BucketDescriptor>(level(2)));
        view->addTemplate(3, own<BucketDescriptor>(level(-1)));
        view->setBaseTable(base);
        reader = std::make_unique<Reader>(view.get());
        view->appendObserver(reader.get());
        // Every summary read once: clean, as a shown view is.
        kemd::ManagedDatum scratch;
        for (int r = 0; r < view->numRows(); ++r) {
            view->valuePtr(&scratch, r, 0);
            view->valuePtr(&scratch, r, k_V);
        }
    }
    ~Ours()
    {
        view->removeObserver(reader.get());
        base->removeObserver(view.get());
    }
};

struct Sqlite {
    sqlite3      *db = nullptr;
    sqlite3_stmt *update[4] = {};
    sqlite3_stmt *query     = nullptr;

    explicit Sqlite(const Rows &rows)
    {
        sqlite3_open(":memory:", &db);
        sqlite3_exec(db, "CREATE TABLE t(a INTEGER, b INTEGER, c INTEGER, v INTEGER)",
                     nullptr, nullptr, nullptr);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt *insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO t(a, b, c, v) VALUES(?, ?, ?, ?)", -1,
                           &insert, nullptr);
        for (std::size_t i = 0; i < rows.a.size(); ++i) {
            sqlite3_bind_int(insert, 1, rows.a[i]);
            sqlite3_bind_int(insert, 2, rows.b[i]);
            sqlite3_bind_int(insert, 3, rows.c[i]);
            sqlite3_bind_int(insert, 4, rows.v[i]);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_prepare_v2(db, "UPDATE t SET c = ? WHERE rowid = ?", -1, &update[2],
                           nullptr);
        sqlite3_prepare_v2(db, "UPDATE t SET v = ? WHERE rowid = ?", -1, &update[3],
                           nullptr);
        sqlite3_prepare_v2(db,
                           "SELECT a, b, c, SUM(v), COUNT(v) FROM t GROUP BY a, b, c",
                           -1, &query, nullptr);
    }
    ~Sqlite()
    {
        sqlite3_finalize(update[2]);
        sqlite3_finalize(update[3]);
        sqlite3_finalize(query);
        sqlite3_close(db);
    }
    long long run()
    {
        long long total = 0;
        while (sqlite3_step(query) == SQLITE_ROW) {
            total += sqlite3_column_int64(query, 3);
        }
        sqlite3_reset(query);
        return total;
    }
};

// The rows and values of iteration `i`'s k writes.
struct Writes {
    std::vector<int> rows;
    explicit Writes(int n, int k)
    {
        std::mt19937 random(11);
        for (int j = 0; j < k; ++j) {
            rows.push_back(int(random() % unsigned(n)));
        }
    }
};

void registerAll()
{
    for (const char *kind : {"value", "group"}) {
        const int column = kind[0] == 'v' ? k_V : 2;
        for (const int k : k_COUNTS) {
            for (const int n : k_SIZES) {
                benchmark::RegisterBenchmark(
                    name(kind, k, "ours", n).c_str(),
                    [n, k, column](benchmark::State &state) {
                        const Rows   rows(n);
                        Ours         ours(rows);
                        const Writes writes(n, k);
                        int          tick = 0;
                        for (auto _ : state) {
                            ++tick;
                            ours.base->beginTransaction();
                            for (const int r : writes.rows) {
                                ours.base->setValue(r, column,
                                                    Datum::createInteger((tick + r) % 10));
                            }
                            ours.base->endTransaction();
                        }
                    })
                    ->Unit(benchmark::kMicrosecond);
                benchmark::RegisterBenchmark(
                    name(kind, k, "anchor", n).c_str(),
                    [n, k, column](benchmark::State &state) {
                        const Rows   rows(n);
                        Sqlite       sqlite(rows);
                        const Writes writes(n, k);
                        int          tick = 0;
                        for (auto _ : state) {
                            ++tick;
                            sqlite3_exec(sqlite.db, "BEGIN", nullptr, nullptr, nullptr);
                            for (const int r : writes.rows) {
                                sqlite3_stmt *update = sqlite.update[column];
                                sqlite3_bind_int(update, 1, (tick + r) % 10);
                                sqlite3_bind_int(update, 2, r + 1);
                                sqlite3_step(update);
                                sqlite3_reset(update);
                            }
                            sqlite3_exec(sqlite.db, "COMMIT", nullptr, nullptr, nullptr);
                            benchmark::DoNotOptimize(sqlite.run());
                        }
                    })
                    ->Unit(benchmark::kMicrosecond);
            }
        }
    }
}

const char *verdict(bool met)
{
    return met ? "met" : "missed";
}

void printTables(const benchsupport::RatioReporter &reporter)
{
    std::printf("\nours / SQLite (goal <= 0.1 for value, k = 1, n = 10^5); our us per "
                "event (goal: flat in n)\n");
    std::printf("%-6s %5s %9s %12s %12s %9s\n", "kind", "k", "n", "ours us", "anchor us",
                "ratio");
    for (const char *kind : {"value", "group"}) {
        for (const int k : k_COUNTS) {
            for (const int n : k_SIZES) {
                const auto pair = reporter.pair(name(kind, k, "ours", n),
                                                name(kind, k, "anchor", n));
                if (!pair) {
                    continue;
                }
                std::printf("%-6s %5d %9d %12.2f %12.1f %9.4f", kind, k, n, pair->ours,
                            pair->theirs, pair->ratio());
                if (kind[0] == 'v' && k == 1 && n == 100000) {
                    std::printf("   goal <= 0.1 %s", verdict(pair->ratio() <= 0.1));
                }
                std::printf("\n");
            }
        }
    }
    std::printf("\ngrowth: ours at 10^6 / ours at 10^3\n");
    for (const char *kind : {"value", "group"}) {
        for (const int k : k_COUNTS) {
            const auto small = reporter.time(name(kind, k, "ours", 1000));
            const auto large = reporter.time(name(kind, k, "ours", 1000000));
            if (small && large) {
                const double goal = k == 1 ? 2.0 : 3.0;
                std::printf("%-6s %5d %9.2f   goal <= %.0f %s\n", kind, k, *large / *small,
                            goal, verdict(*large / *small <= goal));
            }
        }
    }
}

}  // namespace
}  // namespace bench_aggregation

int main(int argc, char **argv)
{
    using namespace bench_aggregation;
    return benchsupport::Runner::runReported(argc, argv, registerAll, printTables);
}
