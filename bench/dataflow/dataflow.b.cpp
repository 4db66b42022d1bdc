// Updates per second from a base table through a filter, a sort and an
// aggregation view to a subscriber, beside SQLite answering the same three
// questions again after each batch, in one run.
//
// The base: n rows (10^3 .. 10^6) of "key" (unique, 0 .. n - 1), "grp" in
// [0, 100) and "val" in [0, 1000).  The chain: the filter "val < 500", the
// sort by "val" over it, and the aggregation of the sorted rows by "grp"
// (one collapsed header per group with the sum and the count of "val")
// over that; the subscriber observes the aggregation and reads every cell
// its events report.  One batch writes a new "val" to 100 random rows in
// one transaction: every value differs from the one its row holds (both
// sides follow the same sequence of writes), so that no batch is a
// repetition of an earlier one that leaves the rows as they are.
//
//   batch/<side>/<n>  ours: the batch through the chain to the subscriber;
//                     SQLite (an index on "key"): the 100 UPDATEs by key in
//                     one transaction, then "SELECT key, val FROM t WHERE
//                     val < 500 ORDER BY val" and "SELECT grp, SUM(val),
//                     COUNT(val) FROM t WHERE val < 500 GROUP BY grp"
//                     stepped to the end.
// The table after the run gives the time per batch, ours / SQLite, the
// updates per second of each and how the cost grows with n.  Goals: ours /
// SQLite <= 0.001 at 10^6, and ours at 10^6 within 2x of ours at 10^3.

#include <tuzx_aggregationtabletransformer.h>
#include <tuzx_filterutil.h>

#include <tuzg_basicbucketdescriptor.h>
#include <tuzg_columnbucketizer.h>
#include <tuzg_standardsummaryoperation.h>

#include <tukx_filtertabletransformer.h>
#include <tukx_v2sorttabletransformer.h>

#include <tuks_v2simplesortcriterion.h>

#include <tukb_basictable.h>
#include <tukf_filtercriterion.h>
#include <tukp_columninfo.h>
#include <tukp_tableobserver.h>
#include <tukt_tableevent.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_managedptr.h>
#include <kyrma_newdeleteallocator.h>
#include <kyrma_sharedptrutil.h>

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

namespace bench_dataflow {
namespace {

const int  k_SIZES[] = {1000, 10000, 100000, 1000000};
const int  k_BATCH   = 100;
const int  k_GROUPS  = 100;
const int  k_KEY = 0, k_GRP = 1, k_VAL = 2;
const char k_FILTER[] = "val < 500";
const char k_ORDERED[] = "SELECT key, val FROM t WHERE val < 500 ORDER BY val";
const char k_GROUPED[] =
    "SELECT grp, SUM(val), COUNT(val) FROM t WHERE val < 500 GROUP BY grp";

kyrma::Allocator *allocator()
{
    static kyrma::NewDeleteAllocator s_allocator;
    return &s_allocator;
}

std::string name(const char *side, int n)
{
    return std::string("batch/") + side + "/" + std::to_string(n);
}

struct Rows {
    std::vector<int> grp, val;
    explicit Rows(int n)
    {
        std::mt19937 random(5);
        for (int i = 0; i < n; ++i) {
            grp.push_back(int(random() % k_GROUPS));
            val.push_back(int(random() % 1000));
        }
    }
};

struct Write {
    int row, val;
};

// The writes of the batches, one batch after another: random rows, each
// given a value other than the one it holds.
class Writer {
  public:
    Writer(int n, const Rows &rows)
    : d_random(17u + unsigned(n))
    , d_values(rows.val)
    {
        d_batch.reserve(k_BATCH);
    }

    const std::vector<Write> &next()
    {
        d_batch.clear();
        const unsigned n = unsigned(d_values.size());
        for (int i = 0; i < k_BATCH; ++i) {
            const int row   = int(d_random() % n);
            int       value = int(d_random() % 1000);
            if (value == d_values[std::size_t(row)]) {
                value = (value + 1) % 1000;
            }
            d_values[std::size_t(row)] = value;
            d_batch.push_back(Write{row, value});
        }
        return d_batch;
    }

  private:
    std::mt19937       d_random;
    std::vector<int>   d_values;
    std::vector<Write> d_batch;
};

using Subscriber = benchsupport::CellReader;

template <class TYPE>
kyrma::ManagedPtr<TYPE> own(TYPE *object)
{
    return kyrma::ManagedPtr<TYPE>(object, nullptr);
}

// The base, the chain over it and the subscriber at its end.
struct Ours {
    std::shared_ptr<tukb::BasicTable>                  base;
    std::unique_ptr<tuzx::AggregationTableTransformer> groups;
    std::unique_ptr<Subscriber>                        subscriber;

    explicit Ours(const Rows &rows)
    : base(std::make_shared<tukb::BasicTable>())
    {
        const tukp::ColumnInfo columns[] = {
            tukp::ColumnInfo("key", tukp::ColumnType::e_INT),
            tukp::ColumnInfo("grp", tukp::ColumnType::e_INT),
            tukp::ColumnInfo("val", tukp::ColumnType::e_INT)};
        base->insertCols(0, columns, 3);
        const int n = int(rows.val.size());
        base->appendRows(n);
        for (int i = 0; i < n; ++i) {
            base->setValue(i, k_KEY, kemd::Datum::createInteger(i));
            base->setValue(i, k_GRP, kemd::Datum::createInteger(rows.grp[i]));
            base->setValue(i, k_VAL, kemd::Datum::createInteger(rows.val[i]));
        }

        auto filter = kyrma::ManagedPtrUtil::make<tukx::FilterTableTransformer>(
            allocator(), allocator(),
            kyrma::ManagedPtr<tukp::Table>(base.get(), nullptr, nullptr));
        tukx::FilterTableTransformer::CriterionPtr criterion =
            kyrma::SharedPtrUtil::toShared(
                tuzx::FilterUtil::createCriterion(allocator(), k_FILTER, nullptr, 0),
                allocator());
        filter->setFilterCriterion(
            tukt::Span<tukx::FilterTableTransformer::CriterionPtr>(&criterion, 1));
        auto sort = kyrma::ManagedPtrUtil::make<tukx::v2::SortTableTransformer>(
            allocator(), kyrma::ManagedPtr<tukp::Table>(std::move(filter)), allocator());
        auto order = kyrma::ManagedPtrUtil::make<tuks::v2::SimpleSortCriterion>(
            allocator(), allocator());
        order->setColumn("val");
        sort->setSortCriterion(kyrma::ManagedPtr<tuks::v2::SortCriterion>(std::move(order)));

        groups = std::make_unique<tuzx::AggregationTableTransformer>(
            0, 0, false, nullptr,
            own<tuzg::Bucketizer>(new tuzg::ColumnBucketizer(
                k_GRP, kemd::Datum::createInteger(1))),
            nullptr);
        auto *group = new tuzg::BasicBucketDescriptor(0, true, 1, 0, nullptr, nullptr);
        const int sum = group->addSummary(own<tuzg::SummaryOperation>(
            new tuzg::StandardSummaryOperation(
                k_VAL, tuzg::StandardSummaryOperation::codeOf("sum"))));
        const int count = group->addSummary(own<tuzg::SummaryOperation>(
            new tuzg::StandardSummaryOperation(
                k_VAL, tuzg::StandardSummaryOperation::codeOf("count"))));
        tuzg::AggregateRowDescriptor header;
        header.addCell(k_VAL, sum);
        header.addCell(k_KEY, count);
        group->addHeaderRow(header);
        groups->addTemplate(1, own<tuzg::BucketDescriptor>(group));
        groups->setBaseTable(kyrma::SharedPtrUtil::toShared(
            kyrma::ManagedPtr<tukp::Table>(std::move(sort)), allocator()));

        subscriber = std::make_unique<Subscriber>(groups.get());
        groups->appendObserver(subscriber.get());
        kemd::ManagedDatum scratch;  // every shown cell read once
        for (int r = 0; r < groups->numRows(); ++r) {
            for (int c = 0; c < 3; ++c) {
                groups->valuePtr(&scratch, r, c);
            }
        }
    }
    ~Ours() { groups->removeObserver(subscriber.get()); }

    void apply(const std::vector<Write> &batch)
    {
        base->beginTransaction();
        for (const Write &w : batch) {
            base->setValue(w.row, k_VAL, kemd::Datum::createInteger(w.val));
        }
        base->endTransaction();
    }
};

struct Sqlite {
    sqlite3      *db = nullptr;
    sqlite3_stmt *update = nullptr, *ordered = nullptr, *grouped = nullptr;

    explicit Sqlite(const Rows &rows)
    {
        sqlite3_open(":memory:", &db);
        sqlite3_exec(db, "CREATE TABLE t(key INTEGER, grp INTEGER, val INTEGER)", nullptr,
                     nullptr, nullptr);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt *insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO t(key, grp, val) VALUES(?, ?, ?)", -1,
                           &insert, nullptr);
        for (std::size_t i = 0; i < rows.val.size(); ++i) {
            sqlite3_bind_int(insert, 1, int(i));
            sqlite3_bind_int(insert, 2, rows.grp[i]);
            sqlite3_bind_int(insert, 3, rows.val[i]);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_exec(db, "CREATE INDEX t_key ON t(key)", nullptr, nullptr, nullptr);
        sqlite3_prepare_v2(db, "UPDATE t SET val = ? WHERE key = ?", -1, &update, nullptr);
        sqlite3_prepare_v2(db, k_ORDERED, -1, &ordered, nullptr);
        sqlite3_prepare_v2(db, k_GROUPED, -1, &grouped, nullptr);
    }
    ~Sqlite()
    {
        sqlite3_finalize(update);
        sqlite3_finalize(ordered);
        sqlite3_finalize(grouped);
        sqlite3_close(db);
    }
    static long long drain(sqlite3_stmt *statement)
    {
        long long total = 0;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            total += sqlite3_column_int64(statement, 1);
        }
        sqlite3_reset(statement);
        return total;
    }
    long long apply(const std::vector<Write> &batch)
    {
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        for (const Write &w : batch) {
            sqlite3_bind_int(update, 1, w.val);
            sqlite3_bind_int(update, 2, w.row);
            sqlite3_step(update);
            sqlite3_reset(update);
        }
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        return drain(ordered) + drain(grouped);
    }
};

void registerAll()
{
    for (const int n : k_SIZES) {
        benchmark::RegisterBenchmark(name("ours", n).c_str(), [n](benchmark::State &state) {
            const Rows rows(n);
            Ours       ours(rows);
            Writer     writer(n, rows);
            for (auto _ : state) {
                ours.apply(writer.next());
            }
            state.SetItemsProcessed(state.iterations() * k_BATCH);
        })->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(name("sqlite", n).c_str(), [n](benchmark::State &state) {
            const Rows rows(n);
            Sqlite     sqlite(rows);
            Writer     writer(n, rows);
            for (auto _ : state) {
                benchmark::DoNotOptimize(sqlite.apply(writer.next()));
            }
            state.SetItemsProcessed(state.iterations() * k_BATCH);
        })->Unit(benchmark::kMicrosecond);
    }
}

const char *verdict(bool met)
{
    return met ? "met" : "missed";
}

void printTable(const benchsupport::RatioReporter &reporter)
{
    std::printf("\nbatches of %d updates: ours / SQLite per batch, updates per second\n",
                k_BATCH);
    std::printf("%9s %14s %14s %9s %14s %14s\n", "n", "ours us", "sqlite us", "ratio",
                "ours upd/s", "sqlite upd/s");
    for (const int n : k_SIZES) {
        const auto pair = reporter.pair(name("ours", n), name("sqlite", n));
        if (pair) {
            std::printf("%9d %14.1f %14.1f %9.4f %14.0f %14.0f", n, pair->ours,
                        pair->theirs, pair->ratio(), k_BATCH * 1e6 / pair->ours,
                        k_BATCH * 1e6 / pair->theirs);
            if (n == 1000000) {
                std::printf("   goal ours / SQLite <= 0.001 %s",
                            verdict(pair->ratio() <= 0.001));
            }
            std::printf("\n");
        }
    }
    const auto small = reporter.time(name("ours", 1000));
    const auto large = reporter.time(name("ours", 1000000));
    if (small && large) {
        std::printf("ours at 10^6 / ours at 10^3: %.1f   goal <= 2 %s\n", *large / *small,
                    verdict(*large / *small <= 2.0));
    }
}

}  // namespace
}  // namespace bench_dataflow

int main(int argc, char **argv)
{
    using namespace bench_dataflow;
    return benchsupport::Runner::runReported(argc, argv, registerAll, printTable);
}
