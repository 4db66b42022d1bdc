// Worksheets beside libixion's document on the same sheet, and the cost of
// structure changes.
//
// The sheet: n rows of four columns A..D (4n cells; n = 25000 is 100k):
//   A  static numbers
//   B  formula cells "A<r> * 2"
//   C  ours: the column formula "B[row] + 1"; libixion: "B<r>+1" per cell
//   D  chains of 100 rows: "C<r>" at a chain's start, else "D<r-1> + C<r>"
// One step changes one input A<r> and reads the end of its chain in D (B,
// C and up to 100 cells of D recompute); r walks the rows with a stride.
//
//   change/<pools|nopools>/<n>   ours, with the size-class pools on and
//                                with RYH_MEMORY_POOLS=disable
//   ixion/<n>                    libixion: set the number, calculate, read
//   pair                         both at n = 25000, alternately: median
//                                ratio ours / ixion, goal <= 2
//   rows/<pools|nopools>/<n>     insert one row in the middle, then remove
//                                it, in a sheet of n rows of A and B (B's
//                                formulas follow A's cells): per pair of
//                                operations for n = 10^3 .. 10^5
//
// RYH_MEMORY_POOLS is read when a runtime is built, so each benchmark
// builds its own under the setting it names.

#include <ryhqiv_neighborhood.h>
#include <ryhqiv_worksheet.h>

#include <ryhzx_value.h>

#include <benchsupport_pairedratios.h>
#include <benchsupport_runner.h>

#include <benchmark/benchmark.h>

#include <ixion/address.hpp>
#include <ixion/document.hpp>
#include <ixion/formula_name_resolver.hpp>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace bench_worksheet {
namespace {

const int k_CHAIN = 100;

void usePools(bool on)
{
    if (on) {
        ::unsetenv("RYH_MEMORY_POOLS");
    }
    else {
        ::setenv("RYH_MEMORY_POOLS", "disable", 1);
    }
}

std::string cell(char column, int row) { return column + std::to_string(row); }

struct Ours {
    std::unique_ptr<ryhqiv::Neighborhood> runtime;
    std::unique_ptr<ryhqiv::Worksheet>    sheet;
    int                                   rows;
    int                                   next = 0;

    Ours(int n, bool pools) : rows(n)
    {
        usePools(pools);
        runtime = std::make_unique<ryhqiv::Neighborhood>();
        usePools(true);
        sheet = std::make_unique<ryhqiv::Worksheet>(runtime.get(),
                                                    runtime->rootNamespaceId(),
                                                    std::uint32_t(n), 5);
        sheet->setColumnFormula(3, "B[row] + 1");
        ryhzx::Value v;
        for (int r = 0; r < n; ++r) {
            v.setNumber(r % 17);
            sheet->setCellValue(r, 1, v);
            const std::string b = cell('A', r) + " * 2                    ";
            sheet->setCellText(r, 2, b.c_str());
            const std::string d = r % k_CHAIN == 0
                                      ? cell('C', r) + "                    "
                                      : cell('D', r - 1) + " + " + cell('C', r) +
                                            "          ";
            sheet->setCellText(r, 4, d.c_str());
        }
        for (int r = k_CHAIN - 1; r < n; r += k_CHAIN) {
            sheet->cellValue(nullptr, r, 4, false);   // compile and compute all
        }
    }

    double step()
    {
        const int r = next;
        next        = (next + 7919) % rows;
        ryhzx::Value v;
        v.setNumber(double(r % 13 + 100));
        sheet->setCellValue(r, 1, v);
        const int end = std::min(rows - 1, (r / k_CHAIN + 1) * k_CHAIN - 1);
        return sheet->cellValue(nullptr, end, 4, false).number();
    }
};

struct Ixion {
    ixion::document document;
    int             rows;
    int             next = 0;

    explicit Ixion(int n) : document(ixion::formula_name_resolver_t::excel_a1), rows(n)
    {
        document.append_sheet("s");
        for (int r = 0; r < n; ++r) {
            const int row = r + 1;   // A1 is the first row
            document.set_numeric_cell(cell('A', row), r % 17);
            document.set_formula_cell(cell('B', row), cell('A', row) + "*2");
            document.set_formula_cell(cell('C', row), cell('B', row) + "+1");
            document.set_formula_cell(
                cell('D', row), r % k_CHAIN == 0 ? cell('C', row)
                                                 : cell('D', row - 1) + "+" + cell('C', row));
        }
        document.calculate(0);
    }

    double step()
    {
        const int r = next;
        next        = (next + 7919) % rows;
        document.set_numeric_cell(cell('A', r + 1), double(r % 13 + 100));
        document.calculate(0);
        const int end = std::min(rows - 1, (r / k_CHAIN + 1) * k_CHAIN - 1);
        return document.get_numeric_value(cell('D', end + 1));
    }
};

// The same step on both gives the same chain sum.
void checkAgreement()
{
    Ours  ours(2000, true);
    Ixion ixion(2000);
    for (int i = 0; i < 50; ++i) {
        const double a = ours.step();
        const double b = ixion.step();
        if (a != b) {
            std::fprintf(stderr, "ours %g, ixion %g at step %d\n", a, b, i);
            std::abort();
        }
    }
}

struct RowSheet {
    std::unique_ptr<ryhqiv::Neighborhood> runtime;
    std::unique_ptr<ryhqiv::Worksheet>    sheet;

    RowSheet(int n, bool pools)
    {
        usePools(pools);
        runtime = std::make_unique<ryhqiv::Neighborhood>();
        usePools(true);
        sheet = std::make_unique<ryhqiv::Worksheet>(runtime.get(),
                                                    runtime->rootNamespaceId(),
                                                    std::uint32_t(n), 3);
        ryhzx::Value v;
        for (int r = 0; r < n; ++r) {
            v.setNumber(r);
            sheet->setCellValue(r, 1, v);
            const std::string b = cell('A', r) + " + 1                    ";
            sheet->setCellText(r, 2, b.c_str());
            sheet->cellValue(nullptr, r, 2, false);
        }
    }
};

benchsupport::PairedRatios &pairedRatios()
{
    static benchsupport::PairedRatios s_ratios;
    return s_ratios;
}

void registerAll()
{
    for (bool pools : {true, false}) {
        const std::string setting = pools ? "pools/" : "nopools/";
        for (int n : {2500, 25000, 250000}) {
            benchmark::RegisterBenchmark(
                ("change/" + setting + std::to_string(n)).c_str(),
                [n, pools](benchmark::State &state) {
                    Ours ours(n, pools);
                    for (auto _ : state) {
                        benchmark::DoNotOptimize(ours.step());
                    }
                    state.SetItemsProcessed(state.iterations());
                })
                ->Unit(benchmark::kMicrosecond);
        }
        for (int n : {1000, 10000, 100000}) {
            benchmark::RegisterBenchmark(
                ("rows/" + setting + std::to_string(n)).c_str(),
                [n, pools](benchmark::State &state) {
                    RowSheet rows(n, pools);
                    for (auto _ : state) {
                        rows.sheet->insertRows(std::uint32_t(n / 2), 1);
                        rows.sheet->removeRows(std::uint32_t(n / 2), 1);
                    }
                    state.SetItemsProcessed(state.iterations());
                })
                ->Unit(benchmark::kMicrosecond);
        }
    }
    for (int n : {2500, 25000, 250000}) {
        benchmark::RegisterBenchmark(("ixion/" + std::to_string(n)).c_str(),
                                     [n](benchmark::State &state) {
                                         Ixion ixion(n);
                                         for (auto _ : state) {
                                             benchmark::DoNotOptimize(ixion.step());
                                         }
                                         state.SetItemsProcessed(state.iterations());
                                     })
            ->Unit(benchmark::kMicrosecond);
    }
    benchsupport::registerPaired(
        &pairedRatios(), "pair", 2,
        [](benchmark::State &state, std::vector<double> *ratios) {
            Ours  ours(25000, true);
            Ixion ixion(25000);
            benchsupport::runPairs(
                state, ratios, [&] { benchmark::DoNotOptimize(ours.step()); },
                [&] { benchmark::DoNotOptimize(ixion.step()); });
        });
}

}  // namespace
}  // namespace bench_worksheet

int main(int argc, char **argv)
{
    using namespace bench_worksheet;
    return benchsupport::Runner::runPaired(
        argc, argv,
        [] {
            checkAgreement();
            registerAll();
        },
        pairedRatios(), "ours / ixion (median of pairs)", 20);
}
