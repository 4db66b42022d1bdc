// The cross join's cost of one base event beside recomputing the product.
//
// <kind>/<k>/<side>/<L>x<R>: a left base of L rows and a right base of R
// rows; one iteration is one event of the right base that deletes (kind
// "delete"), inserts ("insert") or updates a cell of ("update") k right
// rows spread over the table.
// Sides:
// - ours: tukx::CrossJoinEventTranslator turning the right event into the
//   view's event (L x R rows before), delivered to a sink that counts its
//   entries;
// - sqlite: in-memory tables l(a) and r(b): the DELETE or INSERT of the k
//   rows (or the UPDATE of their cells), then the walk of
//   `SELECT l.rowid, r.rowid FROM l CROSS JOIN r` to its end (a delete or
//   insert undone untimed afterwards).
// Goal: ours / sqlite <= 0.1 at every size; ours grows with L x k, not
// L x R.

#include <tukx_crossjoineventtranslator.h>

#include <tukt_tableevent.h>
#include <tukt_tableeventbuilder.h>

#include <kyrma_newdeleteallocator.h>

#include <benchsupport_ratioreporter.h>
#include <benchsupport_runner.h>

#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace bench_crossjoin {
namespace {

const std::pair<int, int> k_SIZES[]  = {{10, 100}, {100, 100}, {100, 1000},
                                        {1000, 1000}};
const int                 k_COUNTS[] = {1, 100};
const char               *k_KINDS[]  = {"delete", "insert", "update"};

kyrma::Allocator *allocator()
{
    static kyrma::NewDeleteAllocator s_allocator;
    return &s_allocator;
}

std::string name(const char *kind, int k, const char *side, int L, int R)
{
    return std::string(kind) + "/" + std::to_string(k) + "/" + side + "/"
           + std::to_string(L) + "x" + std::to_string(R);
}

// k single-row ranges spread over R rows, from the highest position down.
std::vector<tukt::IndexRange> spread(int R, int k)
{
    std::vector<tukt::IndexRange> ranges;
    for (int i = k - 1; i >= 0; --i) {
        ranges.push_back(tukt::IndexRange{int((long long)(R) * i / k), 1});
    }
    return ranges;
}

enum Kind { e_DELETE, e_INSERT, e_UPDATE };

void runOurs(benchmark::State &state, Kind kind, int L, int R, int k)
{
    const bool                          deleting = kind == e_DELETE;
    const std::vector<tukt::IndexRange> ranges   = spread(R, k);
    std::vector<tukt::CellRange>        cells;
    for (std::size_t i = ranges.size(); i-- > 0;) {
        cells.push_back(tukt::CellRange{ranges[i].position, 1, 0, 1});
    }
    tukt::TableEvent right;
    if (kind == e_DELETE) {
        right.rowDeletes = ranges;
    }
    else if (kind == e_INSERT) {
        right.rowInserts = ranges;
    }
    else {
        right.cellUpdates = cells;
    }
    const tukt::TableEvent                  left;
    const tukx::CrossJoinEventTranslator::Size leftSize{L, 1};
    const tukx::CrossJoinEventTranslator::Size rightSize{
        kind == e_UPDATE ? R : deleting ? R - k : R + k, 1};
    tukt::TableEventBuilder out(0, allocator());
    long                    entries = 0;
    for (auto _ : state) {
        out.clear();
        tukx::CrossJoinEventTranslator::translate(&out, left, right, leftSize,
                                                  rightSize, allocator());
        entries += long(out.rowDeletes.size() + out.rowInserts.size()
                        + out.cellUpdates.size());
    }
    benchmark::DoNotOptimize(entries);
}

void exec(sqlite3 *db, const std::string &sql)
{
    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
}

void fill(sqlite3 *db, const char *table, int rows)
{
    exec(db, std::string("CREATE TABLE ") + table + "(v INTEGER)");
    exec(db, "BEGIN");
    sqlite3_stmt *insert = nullptr;
    sqlite3_prepare_v2(db, (std::string("INSERT INTO ") + table
                            + "(rowid, v) VALUES(?, ?)").c_str(),
                       -1, &insert, nullptr);
    for (int i = 0; i < rows; ++i) {
        sqlite3_bind_int(insert, 1, i + 1);
        sqlite3_bind_int(insert, 2, i);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    exec(db, "COMMIT");
}

void runSqlite(benchmark::State &state, Kind kind, int L, int R, int k)
{
    const bool deleting = kind == e_DELETE;
    sqlite3 *db = nullptr;
    sqlite3_open(":memory:", &db);
    fill(db, "l", L);
    fill(db, "r", R);
    // The k right rows: existing ones to delete, new rowids to insert.
    std::string ids;
    for (const tukt::IndexRange &range : spread(R, k)) {
        ids += (ids.empty() ? "" : ",")
               + std::to_string(deleting ? range.position + 1
                                         : R + 1 + range.position);
    }
    const std::string change =
        kind == e_UPDATE ? "UPDATE r SET v = v + 1 WHERE rowid IN (" + ids + ")"
        : deleting ? "DELETE FROM r WHERE rowid IN (" + ids + ")"
                 : "INSERT INTO r(rowid, v) SELECT value, 0 FROM json_each('["
                       + ids + "]')";
    const std::string undo =
        deleting ? "INSERT INTO r(rowid, v) SELECT value, 0 FROM json_each('["
                       + ids + "]')"
                 : "DELETE FROM r WHERE rowid IN (" + ids + ")";
    sqlite3_stmt *select = nullptr;
    sqlite3_prepare_v2(db, "SELECT l.rowid, r.rowid FROM l CROSS JOIN r", -1,
                       &select, nullptr);
    std::vector<std::pair<long long, long long>> rows;
    rows.reserve(std::size_t(L) * std::size_t(R + k));
    for (auto _ : state) {
        exec(db, change);
        rows.clear();
        while (sqlite3_step(select) == SQLITE_ROW) {
            rows.emplace_back(sqlite3_column_int64(select, 0),
                              sqlite3_column_int64(select, 1));
        }
        sqlite3_reset(select);
        benchmark::DoNotOptimize(rows.data());
        if (kind != e_UPDATE) {
            state.PauseTiming();
            exec(db, undo);
            state.ResumeTiming();
        }
    }
    sqlite3_finalize(select);
    sqlite3_close(db);
}

void registerAll()
{
    for (const char *kind : k_KINDS) {
        const std::string text(kind);
        const Kind        which = text == "delete"   ? e_DELETE
                                  : text == "insert" ? e_INSERT
                                                     : e_UPDATE;
        for (const int k : k_COUNTS) {
            for (const auto &[L, R] : k_SIZES) {
                const int l = L, r = R;
                benchmark::RegisterBenchmark(
                    name(kind, k, "ours", L, R).c_str(),
                    [=](benchmark::State &state) {
                        runOurs(state, which, l, r, k);
                    })->Unit(benchmark::kMicrosecond);
                benchmark::RegisterBenchmark(
                    name(kind, k, "sqlite", L, R).c_str(),
                    [=](benchmark::State &state) {
                        runSqlite(state, which, l, r, k);
                    })->Unit(benchmark::kMicrosecond);
            }
        }
    }
}

// Before anything is timed: the translated delete names exactly the view
// rows of the deleted right rows.
bool sidesAgree()
{
    const int L = 7, R = 50, k = 5;
    const std::vector<tukt::IndexRange> ranges = spread(R, k);
    tukt::TableEvent                    right;
    right.rowDeletes = ranges;
    tukt::TableEventBuilder out(0, allocator());
    tukx::CrossJoinEventTranslator::translate(&out, tukt::TableEvent(), right,
                                              {L, 1}, {R - k, 1}, allocator());
    std::vector<bool> gone(std::size_t(L * R), false);
    for (const tukt::IndexRange &range : out.rowDeletes) {
        for (int i = 0; i < range.count; ++i) {
            gone[std::size_t(range.position + i)] = true;
        }
    }
    for (int row = 0; row < L * R; ++row) {
        bool deleted = false;
        for (const tukt::IndexRange &range : ranges) {
            deleted = deleted || row % R == range.position;
        }
        if (gone[std::size_t(row)] != deleted) {
            std::fprintf(stderr, "crossjoin: row %d deleted wrongly\n", row);
            return false;
        }
    }
    return true;
}

void printTables(const benchsupport::RatioReporter &reporter)
{
    for (const char *kind : k_KINDS) {
        for (const int k : k_COUNTS) {
            std::printf("\none right event, %s of %d rows: us per event "
                        "(goal ours/sqlite <= 0.1)\n",
                        kind, k);
            std::printf("%12s %12s %12s %10s\n", "L x R", "ours", "sqlite",
                        "ratio");
            for (const auto &[L, R] : k_SIZES) {
                const auto ours = reporter.time(name(kind, k, "ours", L, R));
                const auto sq   = reporter.time(name(kind, k, "sqlite", L, R));
                if (ours && sq) {
                    std::printf("%12s %12.2f %12.2f %10.4f\n",
                                (std::to_string(L) + "x" + std::to_string(R))
                                    .c_str(),
                                *ours, *sq, *ours / *sq);
                }
            }
        }
    }
}

}  // namespace
}  // namespace bench_crossjoin

int main(int argc, char **argv)
{
    using namespace bench_crossjoin;
    return benchsupport::Runner::runReported(argc, argv, registerAll, printTables, sidesAgree);
}
