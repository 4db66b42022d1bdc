// The view mapping's hot path (tukxi::ViewMapping) beside plain standard
// containers on the same edits, in one run.
//
// cells/<side>/<n>: n single-cell update events at scattered cells of a
//   table of n rows x 16 columns, folded and built into one event.  Ours:
//   `reset`, then per event `applyColumnChanges`, `applyRowChanges`,
//   `addCellUpdates`, and one `buildEvent`.  Anchor: a std::vector<int>
//   index vector made the identity of n, a std::set of (row, column) pairs
//   fed each cell, and the set written out as one-cell rectangles.  Goal:
//   ours / anchor <= 1.5, the time per n log2 n flat.
// rows/<side>/<n>: n events on a table of n rows, each inserting or
//   deleting one row at a random place, folded and built into one event.
//   Anchor: the index vector with each insert (-1) and erase applied, then
//   the net deletes and inserts read out of it.  Goal: ours / anchor <= 1.0.
//   Sizes 10^3 to 10^5: at 10^6 the anchor alone (10^6 shifts of a
//   4-megabyte vector) takes minutes.
// window/<side>/<n>: the same with the edits of a rolling window (one row
//   appended at the end, then the first row deleted, n times), where the
//   runs stay few.
// moves/<side>/<m>: m random backward block moves (1 to 64 elements) on a
//   vector of 10^6 integers, both sides starting from the same copy.  Ours:
//   tukxi::PermutationUtil::applyMovesInOnePass; rotate: one std::rotate
//   per move.  Goal: ours wins by a factor that grows with m.
// The tables after the run give the ratios and the growth, each figure
// with a goal beside its verdict.

#include <tukxi_permutationutil.h>
#include <tukxi_viewmapping.h>

#include <tukt_cellrange.h>
#include <tukt_indexmove.h>
#include <tukt_indexrange.h>
#include <tukt_tableevent.h>
#include <tukt_tableeventbuilder.h>

#include <kyrma_newdeleteallocator.h>

#include <benchsupport_ratioreporter.h>
#include <benchsupport_runner.h>
#include <benchsupport_verdict.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace bench_viewmapping {
namespace {

using tukt::CellRange;
using tukt::IndexMove;
using tukt::IndexRange;
using tukt::TableEvent;

const int k_CELL_SIZES[] = {1000, 10000, 100000, 1000000};
const int k_ROW_SIZES[]  = {1000, 10000, 100000};
const int k_MOVE_COUNTS[] = {1000, 10000, 100000};
const int k_MOVE_ELEMENTS = 1000000;
const int k_COLUMNS       = 16;

kyrma::Allocator *allocator()
{
    static kyrma::NewDeleteAllocator s_allocator;
    return &s_allocator;
}

std::string name(const char *what, const char *side, int n)
{
    return std::string(what) + "/" + side + "/" + std::to_string(n);
}

std::vector<CellRange> scatteredCells(int n)
{
    std::mt19937           rng(151 + n);
    std::vector<CellRange> cells;
    for (int i = 0; i < n; ++i) {
        cells.push_back(CellRange{int(rng() % n), 1, int(rng() % k_COLUMNS), 1});
    }
    return cells;
}

// Single-row inserts (count 1) and deletes (count -1) at positions valid
// for the table as the edits before left it.
std::vector<IndexRange> rowEdits(int n)
{
    std::mt19937            rng(129 + n);
    std::vector<IndexRange> edits;
    int                     size = n;
    for (int i = 0; i < n; ++i) {
        if (rng() % 2 || size == 0) {
            edits.push_back(IndexRange{int(rng() % (size + 1)), 1});
            ++size;
        }
        else {
            edits.push_back(IndexRange{int(rng() % size), -1});
            --size;
        }
    }
    return edits;
}

// A rolling window: appends at the end and deletes of the first row.
std::vector<IndexRange> windowEdits(int n)
{
    std::vector<IndexRange> edits;
    for (int i = 0; i < n; ++i) {
        edits.push_back(i % 2 ? IndexRange{0, -1} : IndexRange{n, 1});
    }
    return edits;
}

std::vector<IndexMove> randomMoves(int m)
{
    std::mt19937           rng(126 + m);
    std::vector<IndexMove> moves;
    for (int i = 0; i < m; ++i) {
        const int count    = 1 + int(rng() % 64);
        const int position = int(rng() % (k_MOVE_ELEMENTS - count + 1));
        moves.push_back(IndexMove{int(rng() % (position + 1)), position, count});
    }
    return moves;
}

void absorb(tukxi::ViewMapping *mapping, const TableEvent &event)
{
    mapping->applyColumnChanges(event);
    mapping->applyRowChanges(event);
    mapping->addCellUpdates(event);
}

void registerCells()
{
    for (const int n : k_CELL_SIZES) {
        benchmark::RegisterBenchmark(
            name("cells", "ours", n).c_str(), [n](benchmark::State &state) {
                const std::vector<CellRange> cells = scatteredCells(n);
                tukxi::ViewMapping           mapping(allocator());
                tukt::TableEventBuilder      builder(0, allocator());
                for (auto _ : state) {
                    mapping.reset(n, k_COLUMNS);
                    for (const CellRange &cell : cells) {
                        TableEvent event;
                        event.cellUpdates = tukt::Span<CellRange>(&cell, 1);
                        absorb(&mapping, event);
                    }
                    builder.clear();
                    mapping.buildEvent(&builder);
                    benchmark::DoNotOptimize(builder.cellUpdates.data());
                }
            })->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(
            name("cells", "anchor", n).c_str(), [n](benchmark::State &state) {
                const std::vector<CellRange> cells = scatteredCells(n);
                std::vector<int>             rows;
                std::vector<CellRange>       out;
                for (auto _ : state) {
                    rows.resize(std::size_t(n));
                    std::iota(rows.begin(), rows.end(), 0);
                    std::set<std::pair<int, int>> updated;
                    for (const CellRange &cell : cells) {
                        updated.emplace(cell.rowStart, cell.columnStart);
                    }
                    out.clear();
                    for (const auto &cell : updated) {
                        out.push_back(CellRange{cell.first, 1, cell.second, 1});
                    }
                    benchmark::DoNotOptimize(out.data());
                    benchmark::DoNotOptimize(rows.data());
                }
            })->Unit(benchmark::kMicrosecond);
    }
}

void registerRows(const char *what, std::vector<IndexRange> (*make)(int))
{
    for (const int n : k_ROW_SIZES) {
        benchmark::RegisterBenchmark(
            name(what, "ours", n).c_str(), [n, make](benchmark::State &state) {
                const std::vector<IndexRange> edits = make(n);
                tukxi::ViewMapping            mapping(allocator());
                tukt::TableEventBuilder       builder(0, allocator());
                // The two events are the table's, made once: the mapping's
                // work is timed, not the zeroing of an event per edit.
                IndexRange row{0, 1};
                TableEvent insert, remove;
                insert.rowInserts = tukt::Span<IndexRange>(&row, 1);
                remove.rowDeletes = tukt::Span<IndexRange>(&row, 1);
                for (auto _ : state) {
                    mapping.reset(n, k_COLUMNS);
                    for (const IndexRange &edit : edits) {
                        row.position = edit.position;
                        absorb(&mapping, edit.count > 0 ? insert : remove);
                    }
                    builder.clear();
                    mapping.buildEvent(&builder);
                    benchmark::DoNotOptimize(builder.rowDeletes.data());
                }
            })->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(
            name(what, "anchor", n).c_str(), [n, make](benchmark::State &state) {
                const std::vector<IndexRange> edits = make(n);
                std::vector<int>              rows;
                std::vector<char>             kept;
                std::vector<IndexRange>       deletes, inserts;
                for (auto _ : state) {
                    rows.resize(std::size_t(n));
                    std::iota(rows.begin(), rows.end(), 0);
                    std::set<std::pair<int, int>> updated;  // stays empty
                    for (const IndexRange &edit : edits) {
                        if (edit.count > 0) {
                            rows.insert(rows.begin() + edit.position, -1);
                        }
                        else {
                            rows.erase(rows.begin() + edit.position);
                        }
                    }
                    // The net change: old rows missing, new rows present.
                    kept.assign(std::size_t(n), 0);
                    deletes.clear();
                    inserts.clear();
                    int survivors = 0;
                    for (const int row : rows) {
                        if (row < 0) {
                            if (!inserts.empty()
                                && inserts.back().position == survivors) {
                                ++inserts.back().count;
                            }
                            else {
                                inserts.push_back(IndexRange{survivors, 1});
                            }
                        }
                        else {
                            kept[row] = 1;
                            ++survivors;
                        }
                    }
                    for (int row = n - 1; row >= 0; --row) {
                        if (!kept[row]) {
                            if (!deletes.empty()
                                && deletes.back().position == row + 1) {
                                deletes.back() = IndexRange{row, deletes.back().count + 1};
                            }
                            else {
                                deletes.push_back(IndexRange{row, 1});
                            }
                        }
                    }
                    std::reverse(inserts.begin(), inserts.end());
                    benchmark::DoNotOptimize(deletes.data());
                    benchmark::DoNotOptimize(inserts.data());
                    benchmark::DoNotOptimize(updated.size());
                }
            })->Unit(benchmark::kMicrosecond);
    }
}

void registerMoves()
{
    static const std::vector<int> s_base = [] {
        std::vector<int> base(k_MOVE_ELEMENTS);
        std::iota(base.begin(), base.end(), 0);
        return base;
    }();
    for (const int m : k_MOVE_COUNTS) {
        benchmark::RegisterBenchmark(
            name("moves", "ours", m).c_str(), [m](benchmark::State &state) {
                const std::vector<IndexMove> moves = randomMoves(m);
                std::vector<int>             values;
                for (auto _ : state) {
                    values = s_base;
                    tukxi::PermutationUtil::applyMovesInOnePass(&values, moves,
                                                                allocator());
                    benchmark::DoNotOptimize(values.data());
                }
            })->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(
            name("moves", "rotate", m).c_str(), [m](benchmark::State &state) {
                const std::vector<IndexMove> moves = randomMoves(m);
                std::vector<int>             values;
                for (auto _ : state) {
                    values = s_base;
                    for (const IndexMove &move : moves) {
                        std::rotate(values.begin() + move.destination,
                                    values.begin() + move.position,
                                    values.begin() + move.position + move.count);
                    }
                    benchmark::DoNotOptimize(values.data());
                }
            })->Unit(benchmark::kMillisecond);
    }
}

// Before anything is timed: both sides of each pair give the same result.
bool sidesAgree()
{
    const std::vector<IndexMove> moves = randomMoves(200);
    std::vector<int>             ours(10000), rotated(10000);
    std::iota(ours.begin(), ours.end(), 0);
    std::iota(rotated.begin(), rotated.end(), 0);
    std::vector<IndexMove> small;
    for (IndexMove move : moves) {
        move.position %= 9000;
        move.destination %= (move.position + 1);
        small.push_back(move);
        std::rotate(rotated.begin() + move.destination,
                    rotated.begin() + move.position,
                    rotated.begin() + move.position + move.count);
    }
    tukxi::PermutationUtil::applyMovesInOnePass(&ours, small, allocator());
    if (ours != rotated) {
        std::fprintf(stderr, "viewmapping: one pass and rotations differ\n");
        return false;
    }
    // The folded row edits, replayed, give the anchor's net change.
    const int                     n     = 500;
    const std::vector<IndexRange> edits = rowEdits(n);
    std::vector<int>              rows(n);
    std::iota(rows.begin(), rows.end(), 0);
    tukxi::ViewMapping mapping(allocator());
    mapping.reset(n, 1);
    for (const IndexRange &edit : edits) {
        const IndexRange row{edit.position, 1};
        TableEvent       event;
        if (edit.count > 0) {
            event.rowInserts = tukt::Span<IndexRange>(&row, 1);
            rows.insert(rows.begin() + edit.position, -1);
        }
        else {
            event.rowDeletes = tukt::Span<IndexRange>(&row, 1);
            rows.erase(rows.begin() + edit.position);
        }
        absorb(&mapping, event);
    }
    tukt::TableEventBuilder builder(0, allocator());
    mapping.buildEvent(&builder);
    std::vector<int> replayed(n);
    std::iota(replayed.begin(), replayed.end(), 0);
    for (const IndexRange &d : builder.rowDeletes) {
        replayed.erase(replayed.begin() + d.position,
                       replayed.begin() + d.position + d.count);
    }
    for (const IndexRange &i : builder.rowInserts) {
        replayed.insert(replayed.begin() + i.position, i.count, -1);
    }
    if (replayed != rows || !builder.rowMoves.empty()) {
        std::fprintf(stderr, "viewmapping: the built event differs\n");
        return false;
    }
    return true;
}

double ratioGoal(const std::string &what)
{
    return what == "cells" ? 1.5 : 1.0;
}

void printTables(const benchsupport::RatioReporter &reporter)
{
    std::printf("\nours / anchor (goals: cells <= 1.5, rows and window <= 1.0),"
                " ours in ns per n log2 n (goal for cells: flat)\n");
    std::printf("%-6s %9s %12s %12s %8s %-7s %11s\n", "what", "n", "ours us",
                "anchor us", "ratio", "", "ns/nlog2n");
    for (const char *what : {"cells", "rows", "window"}) {
        double smallest = 0;
        double largest  = 0;
        for (const int n : k_CELL_SIZES) {
            const auto pair =
                reporter.pair(name(what, "ours", n), name(what, "anchor", n));
            if (!pair) {
                continue;
            }
            const double perStep = pair->ours * 1000 / (n * std::log2(double(n)));
            std::printf("%-6s %9d %12.1f %12.1f %8.2f %-7s %11.2f\n", what, n,
                        pair->ours, pair->theirs, pair->ratio(),
                        benchsupport::verdict(pair->ratio() <= ratioGoal(what)),
                        perStep);
            smallest = smallest == 0 ? perStep : smallest;
            largest  = perStep;
        }
        if (std::string(what) == "cells" && smallest > 0) {
            std::printf("%-6s ns per n log2 n flat (largest n within 2x of the "
                        "smallest): %s\n",
                        what,
                        benchsupport::verdict(benchsupport::isFlat(smallest, largest)));
        }
    }
    std::printf("\nmoves on %d elements: rotate / ours (goal: growing with m)\n",
                k_MOVE_ELEMENTS);
    std::printf("%9s %12s %12s %10s\n", "m", "ours ms", "rotate ms", "factor");
    double previous = 1.0;
    for (const int m : k_MOVE_COUNTS) {
        const auto pair =
            reporter.pair(name("moves", "ours", m), name("moves", "rotate", m));
        if (pair) {
            const double factor = pair->theirs / pair->ours;
            std::printf("%9d %12.2f %12.2f %10.1f %s\n", m, pair->ours,
                        pair->theirs, factor, benchsupport::verdict(factor > previous));
            previous = factor;
        }
    }
}

}  // namespace
}  // namespace bench_viewmapping

int main(int argc, char **argv)
{
    using namespace bench_viewmapping;
    return benchsupport::Runner::runReported(
        argc, argv,
        [] {
            registerCells();
            registerRows("rows", &rowEdits);
            registerRows("window", &windowEdits);
            registerMoves();
        },
        printTables,
        sidesAgree);
}
