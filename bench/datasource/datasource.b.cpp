// The script data source beside RapidJSON, in one run.  Two section tables
// of n/2 rows each (columns A to E) are shaped into records of five cells
// (one level of five named templates, each a cell reading one column)
// through `mejx::DataSource`; the shaped records are read once through a
// cell cursor.  RapidJSON builds the same n records as JSON objects of five
// members.  An update batch writes column A of 1% of the rows of the first
// table inside one data-source transaction; the listener reads the changed
// cells of the merged event.  RapidJSON rebuilds the changed records.
//
// Benchmarks:
//   shape/<n>    n = 10^3 .. 10^5: sections appended and every cell read,
//       against building n JSON objects (goal: ratio <= 2 per record);
//   update/<n>   one batch of n/100 changed rows, against rebuilding them
//       (the per-row time shows the cost follows the changed rows).
// The median ratio ours / RapidJSON per row is printed at the end.

#include <mejx_basictable.h>
#include <mejx_datasource.h>

#include <mejpi_testcontext.h>

#include <tujg_cellfilter.h>
#include <tujg_eventlistener.h>
#include <tujg_recordcellcursor.h>
#include <tujg_recordevent.h>
#include <tujg_recordtemplatetranslator.h>

#include <tujt_propertybag.h>
#include <tuzz_lumoenvironment.h>

#include <tukb_basictable.h>
#include <tukp_columninfo.h>

#include <zukp_scriptobject.h>
#include <zukp_testscriptobject.h>
#include <zuku_datumutil.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_managedptr.h>

#include <benchsupport_pairedratios.h>
#include <benchsupport_runner.h>

#include <benchmark/benchmark.h>

#include <rapidjson/document.h>

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace bench_datasource {
namespace {

using kemd::Datum;

const char *const k_COLUMNS[5] = {"A", "B", "C", "D", "E"};

std::shared_ptr<tuzz::LumoEnvironment> &environment()
{
    static std::shared_ptr<tuzz::LumoEnvironment> s_environment =
        std::make_shared<tuzz::LumoEnvironment>(tuzz::LumoEnvironment::Config());
    return s_environment;
}

double cellValue(int row, int column) { return row * 5 + column; }

// Sums the values the listener reads of the changed records.
struct Reader : tujg::EventListener {
    const tujg::RecordTemplateTranslator *translator = nullptr;
    tujg::CellFilter                      filter;
    double                                sum   = 0;
    int                                   cells = 0;

    void read(int start, int length)
    {
        tujg::RecordCellCursor                cursor(translator, start, length, filter, true);
        const tujg::RecordTemplateCellView *shown;
        while (const int count = cursor.nextCells(&shown)) {
            for (int i = 0; i < count; ++i) {
                tujt::PropertyBag::Iterator properties(*shown[i].properties, true);
                while (tujt::Property *property = properties.next()) {
                    const Datum &value = property->value();
                    sum += value.type() == Datum::e_DOUBLE ? value.theDouble() : 0.0;
                }
            }
            cells += count;
        }
    }

    void processEvent(const tujg::RecordEvent &event) override
    {
        for (const tukt::IndexRange &range : event.updates) {
            read(range.position, range.count);
        }
    }
};

struct Ours {
    mejpi::TestContext                                   context;
    std::vector<std::unique_ptr<zukp::TestScriptObject>> keep;
    kyrma::ManagedPtr<mejx::BasicTable>                  tables[2];
    Datum                                                tableValues[2];
    Datum                                                templateValue;
    std::unique_ptr<mejx::DataSource>                    source;
    Reader                                               reader;
    int                                                  round = 0;

    zukp::TestScriptObject *object(int kind)
    {
        keep.push_back(std::make_unique<zukp::TestScriptObject>(kind));
        return keep.back().get();
    }

    explicit Ours(int n)
    {
        for (int t = 0; t < 2; ++t) {
            const int rows = t ? n - n / 2 : n / 2;
            tables[t]      = kyrma::ManagedPtrUtil::make<mejx::BasicTable>(
                nullptr, nullptr, &context, nullptr, t ? "b" : "a");
            tukb::BasicTable *basic = tables[t]->basicTable();
            std::vector<tukp::ColumnInfo> columns;
            for (const char *name : k_COLUMNS) {
                columns.emplace_back(name, tukp::ColumnType::e_UNKNOWN);
            }
            basic->insertCols(0, columns.data(), 5);
            basic->appendRows(rows);
            for (int r = 0; r < rows; ++r) {
                for (int c = 0; c < 5; ++c) {
                    basic->setValue(r, c, Datum::createDouble(cellValue(r, c)));
                }
            }
            zukp::TestScriptObject *host = object(zukp::ScriptObject::e_OBJECT);
            host->setHostedObject(tables[t].get());
            tableValues[t] = zuku::DatumUtil::createScriptObject(host);
        }
        // [[{a: {v: {expr: 'A'}}}, ... {e: {v: {expr: 'E'}}}]]
        zukp::TestScriptObject *level = object(zukp::ScriptObject::e_ARRAY);
        for (int c = 0; c < 5; ++c) {
            zukp::TestScriptObject *expr  = object(zukp::ScriptObject::e_OBJECT);
            zukp::TestScriptObject *cells = object(zukp::ScriptObject::e_OBJECT);
            zukp::TestScriptObject *named = object(zukp::ScriptObject::e_OBJECT);
            expr->putField("expr", Datum::createStringRef(k_COLUMNS[c], nullptr));
            cells->putField("v", zuku::DatumUtil::createScriptObject(expr));
            named->putField(std::string(1, char('a' + c)),
                            zuku::DatumUtil::createScriptObject(cells));
            level->pushElement(zuku::DatumUtil::createScriptObject(named));
        }
        zukp::TestScriptObject *top = object(zukp::ScriptObject::e_ARRAY);
        top->pushElement(zuku::DatumUtil::createScriptObject(level));
        templateValue = zuku::DatumUtil::createScriptObject(top);
    }

    // Appends both sections and reads every cell once.
    void shape()
    {
        source = std::make_unique<mejx::DataSource>(nullptr, &context, nullptr, "ds",
                                                    environment());
        kemd::ManagedDatum result;
        source->appendSection(&result, "A", tableValues[0], "''", templateValue);
        source->appendSection(&result, "B", tableValues[1], "''", templateValue);
        reader.translator = source->translator().get();
        source->translator()->setEventListener(&reader);
        reader.read(0, source->translator()->numRows());
    }

    // Column A of 1% of the first table's rows in one transaction.
    void update(int k)
    {
        tukb::BasicTable *basic  = tables[0]->basicTable();
        const int         stride = basic->numRows() / k;
        ++round;
        source->beginTransaction();
        for (int i = 0; i < k; ++i) {
            basic->setValue(i * stride, 0, Datum::createDouble(round + i));
        }
        source->endTransaction();
    }
};

struct Theirs {
    rapidjson::Document document;
    int                 rows;
    int                 round = 0;

    explicit Theirs(int n)
    : rows(n)
    {
    }

    void shape()
    {
        // The pool emptied each round, as a fresh document's would be: kept,
        // it grew by every round's records (hundreds of megabytes), each
        // build wrote memory never touched before, and the time swung with
        // the heap the earlier rows left.
        document.SetArray();
        document.GetAllocator().Clear();
        rapidjson::Document::AllocatorType &allocator = document.GetAllocator();
        document.Reserve(rapidjson::SizeType(rows), allocator);
        for (int r = 0; r < rows; ++r) {
            const int      row = r < rows / 2 ? r : r - rows / 2;
            rapidjson::Value record(rapidjson::kObjectType);
            for (int c = 0; c < 5; ++c) {
                record.AddMember(rapidjson::StringRef(k_COLUMNS[c]),
                                 rapidjson::Value(cellValue(row, c)), allocator);
            }
            document.PushBack(record, allocator);
        }
    }

    void update(int k)
    {
        rapidjson::Document::AllocatorType &allocator = document.GetAllocator();
        const int                           stride    = (rows / 2) / k;
        ++round;
        for (int i = 0; i < k; ++i) {
            rapidjson::Value record(rapidjson::kObjectType);
            for (int c = 0; c < 5; ++c) {
                record.AddMember(rapidjson::StringRef(k_COLUMNS[c]),
                                 rapidjson::Value(c ? cellValue(i * stride, c)
                                                    : double(round + i)),
                                 allocator);
            }
            document[rapidjson::SizeType(i * stride)] = record;
        }
    }
};

// Both sides give back all they built each round, RapidJSON its pool's
// chunks and ours the last round's source.  Left to its defaults, glibc
// trims the heap's top and maps large blocks afresh whenever the freed
// memory happens to lie there, so a round wrote pages never touched before
// in some processes and not in others (two clusters of timings, set by the
// heap's early layout).  Kept, every round builds in memory already faulted
// in, as a long-running process would.
void keepFreedHeap()
{
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
}

// RapidJSON's pool grows by every update round's records (it keeps what a
// replaced record held), so that side writes fresh memory whatever is
// kept: the heap the benchmarks before left is given back first, and an
// update row reads the same in a full run as alone.
void releaseFreedHeap() { malloc_trim(0); }

void checkSameResults()
{
    Ours ours(1000);
    ours.shape();
    if (ours.reader.cells != 5000) {
        std::fprintf(stderr, "datasource benchmark: %d cells shaped, 5000 expected\n",
                     ours.reader.cells);
        std::abort();
    }
    ours.reader.cells = 0;
    ours.reader.sum   = 0;
    ours.update(5);
    double expected = 0;
    for (int i = 0; i < 5; ++i) {
        expected += 1 + i;
    }
    if (ours.reader.cells != 5 || ours.reader.sum != expected) {
        std::fprintf(stderr, "datasource benchmark: %d cells (sum %g) read, 5 (%g) expected\n",
                     ours.reader.cells, ours.reader.sum, expected);
        std::abort();
    }
}

benchsupport::PairedRatios &pairedRatios()
{
    static benchsupport::PairedRatios s_ratios;
    return s_ratios;
}

void registerAll()
{
    checkSameResults();
    for (int n = 1000; n <= 100000; n *= 10) {
        const std::string shapeLabel = "shape/" + std::to_string(n);
        std::vector<double> *shapeRatios = &pairedRatios().row(shapeLabel);
        pairedRatios().setGoal(shapeLabel, 2.0);
        benchmark::RegisterBenchmark(
            shapeLabel.c_str(), [n, shapeRatios](benchmark::State &state) {
                Ours   ours(n);
                Theirs theirs(n);
                benchsupport::runPairs(
                    state, shapeRatios, [&] { ours.shape(); }, [&] { theirs.shape(); });
                benchmark::DoNotOptimize(ours.reader.sum);
                state.SetItemsProcessed(state.iterations() * n);
            })
            ->Unit(benchmark::kMicrosecond);

        const int           k           = n / 100;
        const std::string   updateLabel = "update/" + std::to_string(n);
        std::vector<double> *updateRatios = &pairedRatios().row(updateLabel);
        benchmark::RegisterBenchmark(
            updateLabel.c_str(), [n, k, updateRatios](benchmark::State &state) {
                releaseFreedHeap();
                Ours   ours(n);
                Theirs theirs(n);
                ours.shape();
                theirs.shape();
                benchsupport::runPairs(
                    state, updateRatios, [&] { ours.update(k); }, [&] { theirs.update(k); });
                benchmark::DoNotOptimize(ours.reader.sum);
                state.SetItemsProcessed(state.iterations() * k);
            })
            ->Unit(benchmark::kMicrosecond);
    }
}

}  // close unnamed namespace
}  // namespace bench_datasource

int main(int argc, char **argv)
{
    using namespace bench_datasource;
    keepFreedHeap();
    return benchsupport::Runner::runPaired(argc, argv, registerAll, pairedRatios(),
                                           "ours / RapidJSON", 16);
}
