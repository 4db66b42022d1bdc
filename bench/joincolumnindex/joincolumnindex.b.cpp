// The join column index (tukx::JoinColumnIndex) on its update path beside
// an absl::btree_multimap<std::int64_t, int> from key to row, kept in step
// with the same changes, in one run.
//
// <op>/<g>/<k>/<side>/<n>: a column of n integer keys, g rows per key (1 or
// 1000, scattered), and events of k rows (1 or 1000):
// - update: k scattered rows get another key (the next iteration writes
//   them back); the multimap erases (old key, row) and inserts (new key,
//   row);
// - insdel: k rows inserted at a scattered place, then the same rows
//   deleted (two events per iteration); the multimap inserts and erases
//   the entries and renumbers every row after the place each time;
// - move: a block of k rows (at most n / 4) moved from the middle to a
//   place before it (one triple), and back; the multimap renumbers the
//   rows between the two.
// Goals: ours / btree <= 1.5 for update and insdel; a move at most one
// linear pass, judged against the multimap's own single renumbering pass
// (ours / btree <= 1.5 as well).  The tables after the run give the ratios,
// each with its verdict, and the growth.

#include <tukx_joincolumnindex.h>

#include <tukp_cellwindow.h>
#include <tukp_columninfo.h>
#include <tukp_table.h>
#include <tukp_tablevaluevisitor.h>
#include <tukt_tableevent.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>

#include <absl/container/btree_map.h>

#include <benchsupport_ratioreporter.h>
#include <benchsupport_verdict.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace bench_joincolumnindex {
namespace {

const int k_SIZES[] = {1000, 10000, 100000, 1000000};

// The goal of every ratio (ours / btree) the table prints.
const double k_GOAL = 1.5;

// A one-column table of integers that the benchmark changes itself.
class KeyColumn : public tukp::Table {
  public:
    std::vector<int> keys;
    tukp::ColumnInfo info{"key", tukp::ColumnType::e_UNKNOWN};

    void beginTransaction() override {}
    void endTransaction() override {}
    bool isTransactionActive() const override { return false; }
    void appendObserver(tukp::TableObserver *) override {}
    void removeObserver(tukp::TableObserver *) override {}
    void setValue(int, int, const kemd::Datum &) override {}
    int  setValueChecked(tukp::TableError *, int, int, const kemd::Datum &) override
    {
        return -1;
    }
    int  numRows() const override { return int(keys.size()); }
    int  numColumns() const override { return 1; }
    void getValue(kemd::ManagedDatum *result, int row, int) const override
    {
        result->assign(kemd::Datum::createInteger(keys[row]));
    }
    int getValueChecked(kemd::ManagedDatum *result, int row, int column) const override
    {
        getValue(result, row, column);
        return 0;
    }
    const kemd::Datum *valuePtr(kemd::ManagedDatum *buffer, int row, int) const override
    {
        buffer->assign(kemd::Datum::createInteger(keys[row]));
        return &buffer->datum();
    }
    const kemd::Datum *valuePtrChecked(kemd::ManagedDatum *buffer, int row,
                                       int column) const override
    {
        return valuePtr(buffer, row, column);
    }
    void visitCellValues(tukp::TableValueVisitor *, tukt::Span<tukp::CellWindow>) const override {}
    const tukp::ColumnInfo &columnInfo(int) const override { return info; }
    int columnIndex(std::string_view name) const override
    {
        return name == "key" ? 0 : -1;
    }
    const tukp::TableStatistics *statistics() const override { return nullptr; }
};

using Btree = absl::btree_multimap<std::int64_t, int>;

std::string name(const char *op, int g, int k, const char *side, int n)
{
    return std::string(op) + "/" + std::to_string(g) + "/" + std::to_string(k)
           + "/" + side + "/" + std::to_string(n);
}

void fill(KeyColumn *column, int n, int g)
{
    std::mt19937 rng(214 + n + g);
    const int    keys = std::max(n / g, 1);
    column->keys.resize(n);
    for (int &key : column->keys) {
        key = int(rng() % keys);
    }
}

void fill(Btree *tree, const KeyColumn &column)
{
    for (int r = 0; r < column.numRows(); ++r) {
        tree->emplace(column.keys[r], r);
    }
}

void btreeErase(Btree *tree, std::int64_t key, int row)
{
    auto range = tree->equal_range(key);
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second == row) {
            tree->erase(it);
            return;
        }
    }
}

// Every row at or after `from` (and before `to`) moves by `shift`.
void btreeRenumber(Btree *tree, int from, int to, int shift)
{
    for (auto &entry : *tree) {
        if (entry.second >= from && entry.second < to) {
            entry.second += shift;
        }
    }
}

std::vector<int> scatteredRows(int n, int k, int seed)
{
    std::mt19937     rng(seed);
    std::vector<int> rows;
    for (int i = 0; i < k; ++i) {
        rows.push_back(int(rng() % n));
    }
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

void registerUpdates(int n, int g, int k)
{
    benchmark::RegisterBenchmark(
        name("update", g, k, "ours", n).c_str(), [=](benchmark::State &state) {
            KeyColumn column;
            fill(&column, n, g);
            tukx::JoinColumnIndex index(&column, "key");
            index.build();
            const std::vector<int> rows = scatteredRows(n, k, 5);
            std::vector<tukt::CellRange> cells;
            for (int r : rows) {
                cells.push_back(tukt::CellRange{r, 1, 0, 1});
            }
            tukt::TableEvent event;
            event.cellUpdates = tukt::Span<tukt::CellRange>(cells);
            int flip = 1;
            for (auto _ : state) {
                for (int r : rows) {
                    column.keys[r] += flip;
                }
                index.processEvent(event);
                flip = -flip;
            }
        })->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(
        name("update", g, k, "btree", n).c_str(), [=](benchmark::State &state) {
            KeyColumn column;
            fill(&column, n, g);
            Btree tree;
            fill(&tree, column);
            const std::vector<int> rows = scatteredRows(n, k, 5);
            int flip = 1;
            for (auto _ : state) {
                for (int r : rows) {
                    btreeErase(&tree, column.keys[r], r);
                    column.keys[r] += flip;
                    tree.emplace(column.keys[r], r);
                }
                flip = -flip;
            }
        })->Unit(benchmark::kMicrosecond);
}

void registerInsertDelete(int n, int g, int k)
{
    const int at = n / 3;
    benchmark::RegisterBenchmark(
        name("insdel", g, k, "ours", n).c_str(), [=](benchmark::State &state) {
            KeyColumn column;
            fill(&column, n, g);
            tukx::JoinColumnIndex index(&column, "key");
            index.build();
            const tukt::IndexRange range{at, k};
            tukt::TableEvent       inserted, deleted;
            inserted.rowInserts = tukt::Span<tukt::IndexRange>(&range, 1);
            deleted.rowDeletes  = tukt::Span<tukt::IndexRange>(&range, 1);
            for (auto _ : state) {
                column.keys.insert(column.keys.begin() + at, k, 7);
                index.processEvent(inserted);
                column.keys.erase(column.keys.begin() + at,
                                  column.keys.begin() + at + k);
                index.processEvent(deleted);
            }
        })->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(
        name("insdel", g, k, "btree", n).c_str(), [=](benchmark::State &state) {
            KeyColumn column;
            fill(&column, n, g);
            Btree tree;
            fill(&tree, column);
            for (auto _ : state) {
                column.keys.insert(column.keys.begin() + at, k, 7);
                btreeRenumber(&tree, at, n + k, k);
                for (int i = 0; i < k; ++i) {
                    tree.emplace(7, at + i);
                }
                for (int i = 0; i < k; ++i) {
                    btreeErase(&tree, 7, at + i);
                }
                column.keys.erase(column.keys.begin() + at,
                                  column.keys.begin() + at + k);
                btreeRenumber(&tree, at + k, n + 2 * k, -k);
            }
        })->Unit(benchmark::kMicrosecond);
}

void registerMoves(int n, int g, int requested)
{
    // A block of at most a quarter of the rows, so that it fits.
    const int k = std::min(requested, n / 4);
    const int from = n / 2, to = n / 5;
    benchmark::RegisterBenchmark(
        name("move", g, requested, "ours", n).c_str(),
        [=](benchmark::State &state) {
            KeyColumn column;
            fill(&column, n, g);
            tukx::JoinColumnIndex index(&column, "key");
            index.build();
            // The block [from, from + k) to `to`, then back.
            const tukt::IndexMove there{to, from, k};
            const tukt::IndexMove back{to, to + k, from - to};
            tukt::TableEvent      forth, again;
            forth.rowMoves = tukt::Span<tukt::IndexMove>(&there, 1);
            again.rowMoves = tukt::Span<tukt::IndexMove>(&back, 1);
            for (auto _ : state) {
                std::rotate(column.keys.begin() + to, column.keys.begin() + from,
                            column.keys.begin() + from + k);
                index.processEvent(forth);
                std::rotate(column.keys.begin() + to,
                            column.keys.begin() + to + k,
                            column.keys.begin() + from + k);
                index.processEvent(again);
            }
        })->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(
        name("move", g, requested, "btree", n).c_str(),
        [=](benchmark::State &state) {
            KeyColumn column;
            fill(&column, n, g);
            Btree tree;
            fill(&tree, column);
            auto renumber = [&](int first, int middle, int end) {
                for (auto &entry : tree) {
                    int &row = entry.second;
                    if (row >= middle && row < end) {
                        row -= middle - first;
                    }
                    else if (row >= first && row < middle) {
                        row += end - middle;
                    }
                }
            };
            for (auto _ : state) {
                renumber(to, from, from + k);
                renumber(to, to + k, from + k);
            }
        })->Unit(benchmark::kMicrosecond);
}

void printTable(const benchsupport::RatioReporter &reporter)
{
    std::printf("\nours / btree_multimap (goal <= %.1f; a move's one linear "
                "pass against the multimap's), ours in ns per row of the table\n",
                k_GOAL);
    std::printf("%-7s %5s %5s %9s %12s %12s %8s %-7s %9s\n", "op", "g", "k",
                "n", "ours us", "btree us", "ratio", "verdict", "ns/row");
    for (const char *op : {"update", "insdel", "move"}) {
        for (const int g : {1, 1000}) {
            for (const int k : {1, 1000}) {
                for (const int n : k_SIZES) {
                    const auto pair = reporter.pair(name(op, g, k, "ours", n),
                                                    name(op, g, k, "btree", n));
                    if (pair) {
                        std::printf(
                            "%-7s %5d %5d %9d %12.2f %12.2f %8.2f %-7s %9.3f\n",
                            op, g, k, n, pair->ours, pair->theirs, pair->ratio(),
                            benchsupport::verdict(pair->ratio() <= k_GOAL),
                            pair->ours * 1000 / n);
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace bench_joincolumnindex

int main(int argc, char **argv)
{
    using namespace bench_joincolumnindex;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    for (const int n : k_SIZES) {
        for (const int g : {1, 1000}) {
            for (const int k : {1, 1000}) {
                registerUpdates(n, g, k);
                registerInsertDelete(n, g, k);
                registerMoves(n, g, k);
            }
        }
    }
    benchsupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printTable(reporter);
    benchmark::Shutdown();
    return 0;
}
