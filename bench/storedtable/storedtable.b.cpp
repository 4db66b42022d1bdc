// The stored tables' hot paths beside plain standard containers doing the
// same work, in one run.
//
// set/<mode>/<side>/<n>: n `setValue` calls of integers at scattered cells
//   of a table of max(n / 16, 64) rows x 16 columns with one observer,
//   which keeps each delivered cell update in a vector (what a live view
//   does first).  single: every call is its own event; transaction: the n
//   calls inside one transaction, the observer taking the merged event's
//   cell updates.  Anchor (both modes): a std::vector<kemd::Datum> grid of
//   the same shape owning its cells (clone the new value, destroy the old)
//   and a std::vector of update records, one pushed per write.  Goals:
//   single <= 3.0, transaction <= 1.5, the time per call flat in n.
// getadd/<keys>/<side>/<n>: n `getAddRowNumber` calls on a fresh indexed
//   table (key column and one more) of keys drawn from [0, n) (integers,
//   or strings of 14 bytes and more), so that about 63% of the calls
//   append and the others find.  Anchor: a fresh std::map<kemd::Datum,
//   int> in the same key order, insert-or-find (lower_bound, then a clone
//   of the key inserted at the hint), owning its keys.  Goal: ours /
//   anchor <= 1.3, the time per n log2 n flat.
// The tables after the run give the ratios and the growth.

#include <tukb_indexedtable.h>
#include <tukb_basictable.h>

#include <tukp_columnid.h>
#include <tukp_columninfo.h>
#include <tukp_tableobserver.h>

#include <tukt_datumorderingvisitor.h>
#include <tukt_tableevent.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_newdeleteallocator.h>

#include <benchsupport_ratioreporter.h>
#include <benchsupport_runner.h>
#include <benchsupport_verdict.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace bench_storedtable {
namespace {

using tukt::CellRange;

const int k_SIZES[]  = {1000, 10000, 100000, 1000000};
const int k_COLUMNS  = 16;

kyrma::Allocator *allocator()
{
    static kyrma::NewDeleteAllocator s_allocator;
    return &s_allocator;
}

std::string name(const char *what, const char *mode, const char *side, int n)
{
    return std::string(what) + "/" + mode + "/" + side + "/" + std::to_string(n);
}

int rowsFor(int n)
{
    return std::max(n / k_COLUMNS, 64);
}

struct Write {
    int row;
    int column;
    int value;
};

std::vector<Write> scatteredWrites(int n)
{
    std::mt19937       rng(107 + n);
    std::vector<Write> writes;
    const int          rows = rowsFor(n);
    for (int i = 0; i < n; ++i) {
        writes.push_back(Write{int(rng() % rows), int(rng() % k_COLUMNS), i});
    }
    return writes;
}

// Keeps the cell updates of every delivered event.
class Recorder : public tukp::TableObserver {
  public:
    std::vector<CellRange> updates;

    void setEventPending(const tukp::Table *) override {}
    bool isEventPending() const override { return false; }
    void processEvent(const tukp::Table *, const tukt::TableEvent &event) override
    {
        updates.insert(updates.end(), event.cellUpdates.begin(),
                       event.cellUpdates.end());
    }
};

void makeShape(tukb::BasicTable *table, int n)
{
    table->insertCols(tukt::IndexRange{0, k_COLUMNS});
    table->appendRows(rowsFor(n));
}

// The anchor of the writes: an owning grid and a vector of records.
struct Grid {
    std::vector<kemd::Datum> cells;
    std::vector<CellRange>   updates;

    explicit Grid(int n)
    : cells(std::size_t(rowsFor(n)) * k_COLUMNS, kemd::Datum::createNull())
    {}
    ~Grid()
    {
        for (const kemd::Datum &cell : cells) {
            kemd::Datum::destroy(cell, allocator());
        }
    }
    void write(int row, int column, const kemd::Datum &value)
    {
        kemd::Datum &cell = cells[std::size_t(row) * k_COLUMNS + column];
        const kemd::Datum copy = kemd::Datum::clone(value, allocator());
        kemd::Datum::destroy(cell, allocator());
        cell = copy;
        updates.push_back(CellRange{row, 1, column, 1});
    }
};

void registerWrites()
{
    for (const int n : k_SIZES) {
        for (const bool transaction : {false, true}) {
            const char *mode = transaction ? "transaction" : "single";
            benchmark::RegisterBenchmark(
                name("set", mode, "ours", n).c_str(),
                [n, transaction](benchmark::State &state) {
                    const std::vector<Write> writes = scatteredWrites(n);
                    tukb::BasicTable         table(allocator());
                    Recorder                 recorder;
                    makeShape(&table, n);
                    table.appendObserver(&recorder);
                    for (auto _ : state) {
                        recorder.updates.clear();
                        if (transaction) {
                            table.beginTransaction();
                        }
                        for (const Write &w : writes) {
                            table.setValue(w.row, w.column,
                                           kemd::Datum::createInteger(w.value));
                        }
                        if (transaction) {
                            table.endTransaction();
                        }
                        benchmark::DoNotOptimize(recorder.updates.data());
                    }
                })->Unit(benchmark::kMicrosecond);
        }
        benchmark::RegisterBenchmark(
            name("set", "any", "anchor", n).c_str(), [n](benchmark::State &state) {
                const std::vector<Write> writes = scatteredWrites(n);
                Grid                     grid(n);
                for (auto _ : state) {
                    grid.updates.clear();
                    for (const Write &w : writes) {
                        grid.write(w.row, w.column,
                                   kemd::Datum::createInteger(w.value));
                    }
                    benchmark::DoNotOptimize(grid.updates.data());
                }
            })->Unit(benchmark::kMicrosecond);
    }
}

// n keys drawn from [0, n), as integers or as strings, owned here.
struct Keys {
    std::vector<kemd::Datum> keys;

    Keys(int n, bool strings)
    {
        std::mt19937 rng(108 + n);
        for (int i = 0; i < n; ++i) {
            const int value = int(rng() % n);
            keys.push_back(strings ? kemd::Datum::copyString(
                                         "subscription-" + std::to_string(value),
                                         allocator())
                                   : kemd::Datum::createInteger(value));
        }
    }
    ~Keys()
    {
        for (const kemd::Datum &key : keys) {
            kemd::Datum::destroy(key, allocator());
        }
    }
};

typedef std::map<kemd::Datum, int, tukt::DatumOrderingVisitor::KeyLess> KeyMap;

// Insert-or-find in the anchor; the map owns clones of its keys.
int anchorGetAdd(KeyMap *map, const kemd::Datum &key)
{
    const KeyMap::iterator it = map->lower_bound(key);
    if (it != map->end() && !map->key_comp()(key, it->first)) {
        return it->second;
    }
    const int row = int(map->size());
    map->emplace_hint(it, kemd::Datum::clone(key, allocator()), row);
    return row;
}

void destroyKeys(KeyMap *map)
{
    for (const auto &entry : *map) {
        kemd::Datum::destroy(entry.first, allocator());
    }
}

void makeKeyed(tukb::IndexedTable *table)
{
    const tukp::ColumnInfo columns[] = {
        tukp::ColumnInfo("id", tukp::ColumnType::e_ANY),
        tukp::ColumnInfo("value", tukp::ColumnType::e_ANY)};
    table->insertCols(0, columns, 2);
}

void registerGetAdd()
{
    for (const int n : k_SIZES) {
        for (const bool strings : {false, true}) {
            const char *keys = strings ? "string" : "int";
            benchmark::RegisterBenchmark(
                name("getadd", keys, "ours", n).c_str(),
                [n, strings](benchmark::State &state) {
                    const Keys keys(n, strings);
                    for (auto _ : state) {
                        tukb::IndexedTable table(tukp::ColumnId("id"),
                                                 allocator());
                        makeKeyed(&table);
                        bool added;
                        for (const kemd::Datum &key : keys.keys) {
                            benchmark::DoNotOptimize(
                                table.getAddRowNumber(key, &added));
                        }
                    }
                })->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark(
                name("getadd", keys, "anchor", n).c_str(),
                [n, strings](benchmark::State &state) {
                    const Keys keys(n, strings);
                    for (auto _ : state) {
                        KeyMap map;
                        for (const kemd::Datum &key : keys.keys) {
                            benchmark::DoNotOptimize(anchorGetAdd(&map, key));
                        }
                        destroyKeys(&map);
                    }
                })->Unit(benchmark::kMicrosecond);
        }
    }
}

// Before anything is timed: both sides of each pair give the same result.
bool sidesAgree()
{
    const int                n      = 2000;
    const std::vector<Write> writes = scatteredWrites(n);
    tukb::BasicTable         table(allocator());
    Recorder                 recorder;
    Grid                     grid(n);
    makeShape(&table, n);
    table.appendObserver(&recorder);
    for (const Write &w : writes) {
        const kemd::Datum value = kemd::Datum::createInteger(w.value);
        table.setValue(w.row, w.column, value);
        grid.write(w.row, w.column, value);
    }
    kemd::ManagedDatum buffer;
    for (int r = 0; r < table.numRows(); ++r) {
        for (int c = 0; c < k_COLUMNS; ++c) {
            if (!(*table.valuePtr(&buffer, r, c)
                  == grid.cells[std::size_t(r) * k_COLUMNS + c])) {
                std::fprintf(stderr, "storedtable: the cells differ\n");
                return false;
            }
        }
    }
    if (recorder.updates != grid.updates) {
        std::fprintf(stderr, "storedtable: the update records differ\n");
        return false;
    }
    for (const bool strings : {false, true}) {
        const Keys         keys(n, strings);
        tukb::IndexedTable keyed(tukp::ColumnId("id"), allocator());
        KeyMap             map;
        makeKeyed(&keyed);
        for (const kemd::Datum &key : keys.keys) {
            if (keyed.getAddRowNumber(key) != anchorGetAdd(&map, key)) {
                std::fprintf(stderr, "storedtable: the rows of a key differ\n");
                destroyKeys(&map);
                return false;
            }
        }
        destroyKeys(&map);
    }
    return true;
}

void printTables(const benchsupport::RatioReporter &reporter)
{
    std::printf("\nset: ours / anchor (goals: single <= 3.0, transaction <= 1.5),"
                " ours in ns per call\n");
    std::printf("%-12s %9s %12s %12s %8s %-7s %10s\n", "mode", "n", "ours us",
                "anchor us", "ratio", "goal", "ns/call");
    for (const char *mode : {"single", "transaction"}) {
        const double goal = std::string(mode) == "single" ? 3.0 : 1.5;
        double       first = 0, last = 0;
        for (const int n : k_SIZES) {
            const auto ours   = reporter.time(name("set", mode, "ours", n));
            const auto anchor = reporter.time(name("set", "any", "anchor", n));
            if (ours && anchor) {
                const double ratio = *ours / *anchor;
                std::printf("%-12s %9d %12.1f %12.1f %8.2f %-7s %10.1f\n", mode, n,
                            *ours, *anchor, ratio,
                            benchsupport::verdict(ratio <= goal), *ours * 1000 / n);
                last  = *ours * 1000 / n;
                first = first == 0 ? last : first;
            }
        }
        if (first > 0) {
            std::printf("%-12s ns/call flat in n (largest <= 2 x smallest): %s\n", mode,
                        benchsupport::verdict(benchsupport::isFlat(first, last)));
        }
    }
    std::printf("\ngetAddRowNumber: ours / std::map (goal <= 1.3), ours in ns "
                "per n log2 n\n");
    std::printf("%-7s %9s %12s %12s %8s %-7s %11s\n", "keys", "n", "ours us",
                "anchor us", "ratio", "goal", "ns/nlog2n");
    for (const char *keys : {"int", "string"}) {
        double first = 0, last = 0;
        for (const int n : k_SIZES) {
            const auto pair = reporter.pair(name("getadd", keys, "ours", n),
                                            name("getadd", keys, "anchor", n));
            if (pair) {
                last  = pair->ours * 1000 / (n * std::log2(double(n)));
                first = first == 0 ? last : first;
                std::printf("%-7s %9d %12.1f %12.1f %8.2f %-7s %11.2f\n", keys, n,
                            pair->ours, pair->theirs, pair->ratio(),
                            benchsupport::verdict(pair->ratio() <= 1.3), last);
            }
        }
        if (first > 0) {
            std::printf("%-7s ns per n log2 n flat (largest <= 2 x smallest): %s\n", keys,
                        benchsupport::verdict(benchsupport::isFlat(first, last)));
        }
    }
}

}  // namespace
}  // namespace bench_storedtable

int main(int argc, char **argv)
{
    using namespace bench_storedtable;
    return benchsupport::Runner::runReported(
        argc, argv,
        [] {
            registerWrites();
            registerGetAdd();
        },
        printTables,
        sidesAgree);
}
