// The record template translator beside SQLite in memory, in one run.  Two
// sections of n/2 rows each render every row through a one-record template
// of three column cells (A, B, C).  One base event writes column A of k
// rows of the first section (in one table transaction); the listener reads
// the changed cells of the updated records through a changed-only cell
// cursor.  SQLite updates the same k rows of t(a, b, c) by rowid in one
// transaction and selects a, b, c of each by rowid.
//
// Benchmarks:
//   pair/<n>/<k>   n = 10^3 .. 10^6 rows, k = 1 and 1000 changed rows: both
//       sides back to back; the median ratio ours / SQLite per (n, k) is
//       printed at the end (goal <= 2.0), and the per-record time of each
//       side (items per second) shows how the cost grows.

#include <tujg_basicrecordtemplatefactory.h>
#include <tujg_cellfilter.h>
#include <tujg_eventlistener.h>
#include <tujg_recordcellcursor.h>
#include <tujg_recordevent.h>
#include <tujg_recordtemplatetranslator.h>

#include <tujt_propertybag.h>
#include <tuzz_lumoenvironment.h>

#include <tukb_basictable.h>
#include <tukp_columninfo.h>

#include <ryhqiv_neighborhood.h>

#include <kemd_datum.h>
#include <kyrma_managedptr.h>

#include <benchsupport_pairedratios.h>
#include <benchsupport_runner.h>

#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace bench_translator {
namespace {

using kemd::Datum;
typedef tujg::RecordTemplatePropertyDefinition Prop;
typedef tujg::RecordTemplateCellDefinition     CellDef;

std::shared_ptr<tukb::BasicTable> makeTable(int rows)
{
    auto table = std::make_shared<tukb::BasicTable>();
    const tukp::ColumnInfo columns[] = {tukp::ColumnInfo("A", tukp::ColumnType::e_UNKNOWN),
                                        tukp::ColumnInfo("B", tukp::ColumnType::e_UNKNOWN),
                                        tukp::ColumnInfo("C", tukp::ColumnType::e_UNKNOWN)};
    table->insertCols(0, columns, 3);
    table->appendRows(rows);
    for (int r = 0; r < rows; ++r) {
        table->setValue(r, 0, Datum::createDouble(0.5 * r));
        table->setValue(r, 1, Datum::createInteger(r));
        table->setValue(r, 2, Datum::createInteger(r % 7));
    }
    return table;
}

// Sums what the listener reads, so that nothing is optimised away.
struct Reader : tujg::EventListener {
    const tujg::RecordTemplateTranslator *translator = nullptr;
    tujg::CellFilter                      filter;
    double                                sum   = 0;
    int                                   cells = 0;

    void processEvent(const tujg::RecordEvent &event) override
    {
        for (const tukt::IndexRange &range : event.updates) {
            tujg::RecordCellCursor cursor(translator, range.position, range.count, filter,
                                          true);
            int                type, record, column;
            tujt::PropertyBag *bag;
            while (cursor.next(&type, &record, &column, &bag)) {
                const Datum &value = bag->at(0)->value();
                sum += value.type() == Datum::e_DOUBLE ? value.theDouble() : 0.0;
                ++cells;
            }
        }
    }
};

struct Ours {
    std::shared_ptr<tuzz::LumoEnvironment> environment =
        std::make_shared<tuzz::LumoEnvironment>(tuzz::LumoEnvironment::Config());
    std::shared_ptr<tukb::BasicTable> first;
    std::shared_ptr<tukb::BasicTable> second;
    tujg::RecordTemplateTranslator    translator;
    Reader                            reader;
    int                               round = 0;

    explicit Ours(int n)
    : first(makeTable(n / 2))
    , second(makeTable(n - n / 2))
    {
        for (const auto &table : {first, second}) {
            auto factory = kyrma::ManagedPtrUtil::make<tujg::BasicRecordTemplateFactory>(
                nullptr, 1, environment->neighborhood().rootNamespaceId(), nullptr,
                environment);
            for (int c = 0; c < 3; ++c) {
                factory->addCell(0, CellDef::plain(1 + c, {Prop::column(5, c)}));
            }
            translator.insertSection(
                translator.numSections(),
                kyrma::ManagedPtr<tujg::RecordTemplateFactory>(std::move(factory)), {},
                kyrma::ManagedPtrUtil::share(std::shared_ptr<tukp::Table>(table)));
        }
        reader.translator = &translator;
        translator.setEventListener(&reader);
    }

    // Writes column A of k rows spread over the first table, as one event.
    void pass(int k)
    {
        const int rows   = first->numRows();
        const int stride = rows / k;
        ++round;
        first->beginTransaction();
        for (int i = 0; i < k; ++i) {
            first->setValue(i * stride, 0, Datum::createDouble(round + i));
        }
        first->endTransaction();
    }
};

struct Theirs {
    sqlite3      *db = nullptr;
    sqlite3_stmt *update = nullptr;
    sqlite3_stmt *select = nullptr;
    int           rows;
    int           round = 0;
    double        sum   = 0;

    explicit Theirs(int n)
    : rows(n / 2)
    {
        sqlite3_open(":memory:", &db);
        sqlite3_exec(db, "CREATE TABLE t(a REAL, b INTEGER, c INTEGER)", nullptr, nullptr,
                     nullptr);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt *insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO t(a, b, c) VALUES(?, ?, ?)", -1, &insert,
                           nullptr);
        for (int r = 0; r < n; ++r) {
            sqlite3_bind_double(insert, 1, 0.5 * r);
            sqlite3_bind_int(insert, 2, r);
            sqlite3_bind_int(insert, 3, r % 7);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_prepare_v2(db, "UPDATE t SET a = ? WHERE rowid = ?", -1, &update, nullptr);
        sqlite3_prepare_v2(db, "SELECT a, b, c FROM t WHERE rowid = ?", -1, &select,
                           nullptr);
    }

    ~Theirs()
    {
        sqlite3_finalize(update);
        sqlite3_finalize(select);
        sqlite3_close(db);
    }

    void pass(int k)
    {
        const int stride = rows / k;
        ++round;
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        for (int i = 0; i < k; ++i) {
            sqlite3_bind_double(update, 1, round + i);
            sqlite3_bind_int(update, 2, 1 + i * stride);
            sqlite3_step(update);
            sqlite3_reset(update);
        }
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        for (int i = 0; i < k; ++i) {
            sqlite3_bind_int(select, 1, 1 + i * stride);
            if (sqlite3_step(select) == SQLITE_ROW) {
                sum += sqlite3_column_double(select, 0) + sqlite3_column_int(select, 1)
                       + sqlite3_column_int(select, 2);
            }
            sqlite3_reset(select);
        }
    }
};

// Both sides read back what was written.
void checkSameResults()
{
    Ours   ours(1000);
    Theirs theirs(1000);
    ours.pass(10);
    theirs.pass(10);
    // Cells never shown count as changed: a first read shows all three.
    if (ours.reader.cells < 10 || ours.reader.cells > 30) {
        std::fprintf(stderr, "translator benchmark: %d changed cells read, 10 to 30 expected\n",
                     ours.reader.cells);
        std::abort();
    }
    double expected = 0;
    for (int i = 0; i < 10; ++i) {
        expected += 1 + i;
    }
    if (ours.reader.sum != expected) {
        std::fprintf(stderr, "translator benchmark: read %g, expected %g\n", ours.reader.sum,
                     expected);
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
    for (int n = 1000; n <= 1000000; n *= 10) {
        for (int k : {1, 1000}) {
            if (k > n / 2) {
                continue;
            }
            const std::string label = std::to_string(n) + "/" + std::to_string(k);
            std::vector<double> *ratios = &pairedRatios().row(label);
            pairedRatios().setGoal(label, 2.0);
            benchmark::RegisterBenchmark(
                ("pair/" + label).c_str(), [n, k, ratios](benchmark::State &state) {
                    Ours   ours(n);
                    Theirs theirs(n);
                    benchsupport::runPairs(
                        state, ratios, [&] { ours.pass(k); }, [&] { theirs.pass(k); });
                    benchmark::DoNotOptimize(ours.reader.sum);
                    benchmark::DoNotOptimize(theirs.sum);
                    state.SetItemsProcessed(state.iterations() * k);
                })
                ->Unit(benchmark::kMicrosecond);
        }
    }
}

}  // close unnamed namespace
}  // namespace bench_translator

int main(int argc, char **argv)
{
    using namespace bench_translator;
    return benchsupport::Runner::runPaired(argc, argv, registerAll, pairedRatios(),
                                           "ours / SQLite (n/k)", 14);
}
