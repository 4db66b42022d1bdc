// A native algorithm's read of a whole column through the COM table reader
// beside the same read done directly on the table, in one run.
//
// column/<side>/<n>: one column of n DOUBLE cells (of a two-column stored
//   table).  ours: `ITableReader::getColumnValues` of the column (every
//   cell converted to a VARIANT in a new SAFEARRAY, through the reader's
//   own recorded `getValue`, recording off), then the array cleared.
//   anchor: `tukp::Table::getValue` of every cell into a datum, the datums
//   kept in a vector made for the call.  Goal: ours / anchor <= 1.5, the
//   time per cell flat in n (linear cost).
// The table after the run gives the ratios and the growth.

#include <pvud_tableadaptors.h>

#include <pvudp_context.h>

#include <tukb_basictable.h>
#include <tukp_columninfo.h>

#include <wincom_safearray.h>
#include <wincom_variant.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>

#include <vibm_comobject.h>

#include <benchsupport_ratioreporter.h>
#include <benchsupport_runner.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace bench_comcolumn {
namespace {

const int k_SIZES[] = {1000, 10000, 100000, 1000000};

// Recording off, as when no session records.
class Quiet : public pvudp::Context {
  public:
    int createNode() override { return 1; }
    const std::shared_ptr<tucp::Session> &debugSession() override { return d_none; }
    int recordingLevel() override { return 0; }

  private:
    std::shared_ptr<tucp::Session> d_none;
};

std::string name(const char *side, int n)
{
    return std::string("column/") + side + "/" + std::to_string(n);
}

std::unique_ptr<tukb::BasicTable> makeTable(int rows)
{
    auto table = std::make_unique<tukb::BasicTable>();
    const tukp::ColumnInfo columns[] = {{"key", tukp::ColumnType::e_INT},
                                        {"price", tukp::ColumnType::e_DOUBLE}};
    table->insertCols(0, columns, 2);
    table->appendRows(rows);
    for (int r = 0; r < rows; ++r) {
        table->setValue(r, 0, kemd::Datum::createInteger(r));
        table->setValue(r, 1, kemd::Datum::createDouble(r * 0.5));
    }
    return table;
}

void ours(benchmark::State &state, int n)
{
    std::unique_ptr<tukb::BasicTable> table = makeTable(n);
    pvud::TableReaderComAdaptor *reader = vibm::ComObjectUtil::create<pvud::TableReaderComAdaptor>(
          nullptr, table.get(), "AlgorithmReaderTableAdaptor", "ReaderSource",
          std::make_shared<Quiet>());
    reader->AddRef();
    for (auto _ : state) {
        VARIANT values;
        VariantInit(&values);
        reader->getColumnValues(&values, 1, 0, -1);
        benchmark::DoNotOptimize(values.parray);
        VariantClear(&values);
    }
    reader->Release();
}

void anchor(benchmark::State &state, int n)
{
    std::unique_ptr<tukb::BasicTable> table = makeTable(n);
    for (auto _ : state) {
        std::vector<kemd::Datum> values(std::size_t(n), kemd::Datum::createNull());
        kemd::ManagedDatum       cell;
        for (int r = 0; r < n; ++r) {
            table->getValue(&cell, r, 1);
            values[std::size_t(r)] = cell.datum();
        }
        benchmark::DoNotOptimize(values.data());
    }
}

// Both sides read the same values.
bool sidesAgree()
{
    std::unique_ptr<tukb::BasicTable> table = makeTable(100);
    pvud::TableReaderComAdaptor *reader = vibm::ComObjectUtil::create<pvud::TableReaderComAdaptor>(
          nullptr, table.get(), "AlgorithmReaderTableAdaptor", "ReaderSource",
          std::make_shared<Quiet>());
    reader->AddRef();
    VARIANT values;
    VariantInit(&values);
    bool agree = reader->getColumnValues(&values, 1, 0, -1) == S_OK;
    for (int r = 0; agree && r < 100; ++r) {
        const VARIANT &element = static_cast<const VARIANT *>(values.parray->pvData)[r];
        kemd::ManagedDatum cell;
        table->getValue(&cell, r, 1);
        agree = element.vt == VT_R8 && element.dblVal == cell.datum().theDouble();
    }
    VariantClear(&values);
    reader->Release();
    if (!agree) {
        std::fprintf(stderr, "comcolumn: the two reads differ\n");
    }
    return agree;
}

void registerBenchmarks()
{
    for (const int n : k_SIZES) {
        benchmark::RegisterBenchmark(name("ours", n).c_str(),
                                     [n](benchmark::State &s) { ours(s, n); })
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(name("anchor", n).c_str(),
                                     [n](benchmark::State &s) { anchor(s, n); })
            ->Unit(benchmark::kMicrosecond);
    }
}

void printTable(const benchsupport::RatioReporter &reporter)
{
    std::printf("\ngetColumnValues: ours / direct reads (goal <= 1.5, linear),"
                " ours in ns per cell\n");
    std::printf("%9s %12s %12s %8s %10s\n", "n", "ours us", "anchor us", "ratio", "ns/cell");
    for (const int n : k_SIZES) {
        if (const auto pair = reporter.pair(name("ours", n), name("anchor", n))) {
            std::printf("%9d %12.1f %12.1f %8.2f %10.2f\n", n, pair->ours, pair->theirs,
                        pair->ratio(), pair->ours * 1000 / n);
        }
    }
}

}  // namespace
}  // namespace bench_comcolumn

int main(int argc, char **argv)
{
    using namespace bench_comcolumn;
    return benchsupport::Runner::runReported(argc, argv, registerBenchmarks, printTable,
                                             sidesAgree);
}
