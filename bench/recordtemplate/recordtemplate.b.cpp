// A basic record template over table rows beside muparser, in one run: a
// 10-cell template (3 expression cells, 7 column cells) rendered per row
// with `initRecord`, then `updateCells` after a change of one column that
// only one column cell reads (so only that node is evaluated again).
// muparser evaluates the same 3 expressions per row through bound
// variables.
//
// Benchmarks:
//   ours/<n>, muparser/<n>   n = 10^3 .. 10^6 rows: cost per row (items per
//       second) and how it grows (flat expected)
//   pair   both sides on 10^4 rows back to back, for the median ratio
//       ours / muparser printed at the end (goal <= 2.5)

#include <tujg_basicrecordtemplatefactory.h>
#include <tujg_recordtemplatecellsink.h>

#include <tuzz_lumoenvironment.h>

#include <tukb_basictable.h>
#include <tukp_columninfo.h>

#include <ryhqiv_neighborhood.h>

#include <kemd_datum.h>

#include <benchsupport_pairedratios.h>
#include <benchsupport_runner.h>

#include <benchmark/benchmark.h>

#include <muParser.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace bench_recordtemplate {
namespace {

using kemd::Datum;
typedef tujg::RecordTemplatePropertyDefinition Prop;
typedef tujg::RecordTemplateCellDefinition     CellDef;

// The position of a text here is also its cell's index in Ours::evaluated and its parser's index
// in Theirs. The count 3 is written out in Theirs and checkSameResults, so a change in length must
// be made there too.
const char *const k_EXPRESSIONS[] = {"A*2+B", "(A+B)*(A-B)", "A/B+1"};
const int         k_COLUMNS       = 9;   // A, B, then C2 .. C8
// Has to be one of the columns 2 to 8: with 0 or 1 the update would touch A or B, which the
// expression cells read.
const int         k_CHANGED       = 5;   // read by one column cell only

// Keeps A and B both in the table and in vectors, so that muparser reads the same doubles without
// going through the table.
struct Rows {
    tukb::BasicTable    table;
    std::vector<double> a, b;

    explicit Rows(int n)
    {
        std::vector<tukp::ColumnInfo> columns;
        columns.emplace_back("A", tukp::ColumnType::e_UNKNOWN);
        columns.emplace_back("B", tukp::ColumnType::e_UNKNOWN);
        for (int c = 2; c < k_COLUMNS; ++c) {
            columns.emplace_back("C" + std::to_string(c), tukp::ColumnType::e_UNKNOWN);
        }
        table.insertCols(0, columns.data(), k_COLUMNS);
        table.appendRows(n);
        for (int i = 0; i < n; ++i) {
            a.push_back(0.5 + (i & 1023) * 0.013);
            b.push_back(1.5 + (i & 511) * 0.007);
            table.setValue(i, 0, Datum::createDouble(a.back()));
            table.setValue(i, 1, Datum::createDouble(b.back()));
            for (int c = 2; c < k_COLUMNS; ++c) {
                // Integers, unlike A and B, so a sink that adds up doubles can tell them apart.
                // Row 10 holds 15 in column 5.
                table.setValue(i, c, Datum::createInteger(i + c));
            }
        }
    }
};

// Keeps one data set per row count for the whole run. Ours gives its template the address of the
// table inside, so the entries must neither move nor be freed while a template is in use;
// unique_ptr keeps them in place as the vector grows.
const Rows &rows(int n)
{
    static std::vector<std::pair<int, std::unique_ptr<Rows>>> s_rows;
    for (const auto &entry : s_rows) {
        if (entry.first == n) {
            return *entry.second;
        }
    }
    s_rows.emplace_back(n, std::make_unique<Rows>(n));
    return *s_rows.back().second;
}

// Receives the cells from both initRecord and updateCells. The sum is never reset, so it runs on
// over all rows rendered with the same sink.
class CountingSink : public tujg::RecordTemplateCellSink {
  public:
    long long calls = 0;
    double    sum   = 0;

    void initCell(int, int, int, tujt::PropertyBag *bag) override { take(bag); }
    void setCellProperties(int, int, tujt::PropertyBag *bag) override { take(bag); }

  private:
    void take(tujt::PropertyBag *bag)
    {
        ++calls;
        // Index 0 is enough because every cell of the template is defined with exactly one
        // property.
        const Datum &v = bag->at(0)->value();
        if (v.type() == Datum::e_DOUBLE) {
            sum += v.theDouble();
        }
    }
};

class Ours {
  public:
    explicit Ours(const Rows &rows)
    : d_environment(std::make_shared<tuzz::LumoEnvironment>(tuzz::LumoEnvironment::Config()))
    {
        tujg::BasicRecordTemplateFactory factory(
            1, d_environment->neighborhood().rootNamespaceId(), nullptr, d_environment);
        // The expression cells are added before the column cells, which lets evaluated() find
        // their values at indexes 0 to 2.
        for (const char *text : k_EXPRESSIONS) {
            factory.addCell(0, CellDef::plain(1, {Prop::expression(4, text)}));
        }
        for (int c = 2; c < k_COLUMNS; ++c) {
            factory.addCell(0, CellDef::plain(2, {Prop::column(4, c)}));
        }
        d_template = factory.createTemplate();
        // Row calls pass only a row index, so the template works on the table set here, and the
        // Rows object has to outlive this one.
        d_template->setTable(&rows.table);
        // Columns count from the top bit of the word: column 5 sets bit 26, which is 0x04000000.
        // One word covers columns 0 to 31.
        d_mask[0] = 1u << (31 - k_CHANGED);
    }

    // The initial rendering fills d_values and d_selection, and the update then works from them,
    // so the order matters. The table itself is not modified; the mask alone marks the column as
    // changed. The result is the sink's running total, not this row's sum.
    double row(int i)
    {
        int records;
        d_template->initRecord(&records, &d_sink, 0, i, &d_values, d_selection, i, true,
                               true);
        d_template->updateCells(&records, &d_sink, 0, i, d_mask, 1, &d_values,
                                d_selection, i, true, true);
        return d_sink.sum;
    }

    // Reads what the last row() call left in the value cache, so row() must have run first: until
    // then d_values is an empty pointer. A value that is not a double gives NaN.
    double evaluated(int index) const
    {
        const Datum &v = (*d_values)[std::size_t(index)].datum();
        return v.type() == Datum::e_DOUBLE ? v.theDouble() : std::nan("");
    }

  private:
    // Declared first and therefore destroyed last, after the template that was built with it.
    std::shared_ptr<tuzz::LumoEnvironment>                d_environment;
    kyrma::ManagedPtr<tujg::RecordTemplate>               d_template;
    std::shared_ptr<tujg::RecordTemplate::ValueCache>     d_values;
    std::shared_ptr<tujg::RecordTemplate::SelectionCache> d_selection;
    CountingSink                                          d_sink;
    std::uint32_t                                         d_mask[1];
};

// The three parsers share one pair of bound variables, so setting d_a and d_b once per row serves
// all of them. The bound addresses also mean that an object must stay where it was constructed.
class Theirs {
  public:
    Theirs()
    {
        for (int e = 0; e < 3; ++e) {
            d_parsers[e].DefineVar("A", &d_a);
            d_parsers[e].DefineVar("B", &d_b);
            d_parsers[e].SetExpr(k_EXPRESSIONS[e]);
            // The first evaluation parses the text, which keeps that cost out of the timed passes.
            d_parsers[e].Eval();
        }
    }

    double row(const Rows &rows, int i)
    {
        d_a = rows.a[std::size_t(i)];
        d_b = rows.b[std::size_t(i)];
        double sum = 0;
        for (auto &parser : d_parsers) {
            sum += parser.Eval();
        }
        return sum;
    }

    // Uses the A and B of the latest row() call.
    double evaluate(int e) { return d_parsers[e].Eval(); }

  private:
    mu::Parser d_parsers[3];
    double     d_a = 0, d_b = 0;
};

// Here r supplies only the row count, so it must be the same Rows that was given to the
// constructor of Ours. The result adds up running totals and serves just to keep the work from
// being optimised away.
double passOurs(Ours *ours, const Rows &r)
{
    double sum = 0;
    for (int i = 0, n = int(r.a.size()); i < n; ++i) {
        sum += ours->row(i);
    }
    return sum;
}

double passTheirs(Theirs *theirs, const Rows &r)
{
    double sum = 0;
    for (int i = 0, n = int(r.a.size()); i < n; ++i) {
        sum += theirs->row(r, i);
    }
    return sum;
}

void checkSameResults()
{
    const Rows &r = rows(1000);
    Ours        ours(r);
    Theirs      theirs;
    for (int i = 0; i < 1000; ++i) {
        // Both sides must render row i before the comparison, since evaluated() and evaluate()
        // refer to the latest row.
        ours.row(i);
        theirs.row(r, i);
        for (int e = 0; e < 3; ++e) {
            const double x = ours.evaluated(e), y = theirs.evaluate(e);
            // Written as a negated <= so that NaN counts as a difference. The absolute term
            // matters for (A+B)*(A-B), which nears zero where A and B cross: at i = 167 they are
            // 2.671 and 2.669, and the product is about 0.0107.
            if (!(std::fabs(x - y) <= 1e-9 * std::fabs(y) + 1e-12)) {
                std::fprintf(stderr, "recordtemplate benchmark: %s differs at %d: %g, %g\n",
                             k_EXPRESSIONS[e], i, x, y);
                std::abort();
            }
        }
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
    benchmark::RegisterBenchmark("ours", [](benchmark::State &state) {
        const Rows &r = rows(int(state.range(0)));
        // Building the template happens outside the state loop, so only rendering is timed.
        Ours        ours(r);
        for (auto _ : state) {
            benchmark::DoNotOptimize(passOurs(&ours, r));
        }
        state.SetItemsProcessed(state.iterations() * std::int64_t(r.a.size()));
    })->RangeMultiplier(10)->Range(1000, 1000000)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("muparser", [](benchmark::State &state) {
        const Rows &r = rows(int(state.range(0)));
        Theirs      theirs;
        for (auto _ : state) {
            benchmark::DoNotOptimize(passTheirs(&theirs, r));
        }
        state.SetItemsProcessed(state.iterations() * std::int64_t(r.a.size()));
    })->RangeMultiplier(10)->Range(1000, 1000000)->Unit(benchmark::kMicrosecond);
    // Fetched at registration and captured by the benchmark, which adds its ratios to this row
    // when it runs.
    std::vector<double> *ratios = &pairedRatios().row("template");
    pairedRatios().setGoal("template", 2.5);
    benchmark::RegisterBenchmark("pair", [ratios](benchmark::State &state) {
        const Rows &r = rows(10000);
        Ours        ours(r);
        Theirs      theirs;
        benchsupport::runPairs(
            state, ratios, [&] { benchmark::DoNotOptimize(passOurs(&ours, r)); },
            [&] { benchmark::DoNotOptimize(passTheirs(&theirs, r)); });
    });
}

}  // close unnamed namespace
}  // namespace bench_recordtemplate

int main(int argc, char **argv)
{
    using namespace bench_recordtemplate;
    return benchsupport::Runner::runPaired(argc, argv, registerAll, pairedRatios(),
                                           "ours / muparser", 8);
}
