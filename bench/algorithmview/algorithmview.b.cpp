// An algorithm view's recomputation beside the same stages called
// directly, in one run.
//
// recompute/<side>/<n>: three chained stages over a source of n rows (one
// INT column): stage k reads the column its predecessor wrote and writes
// its value + 1 into a column of its own.
//   view: a `mejxa::AlgorithmView` over the three stages; one iteration
//     asks each stage's host for a computation, fires the single coalesced
//     timeout, which dispatches the run, which computes the three stages
//     in order (their writes travel through the view's output tables).
//   direct: the same three algorithm objects, bound to a plain host over
//     four basic tables, their `compute` called in order.
// Goal: view / direct <= 1.2, the time per row flat in n.

#include <mejxa_algorithmresolveradapter.h>
#include <mejxa_algorithmview.h>

#include <mejpi_testcontext.h>

#include <mejp_timerservice.h>

#include <mefm_simpleeventdispatcher.h>

#include <tuzxa_algorithm.h>
#include <tuzxa_algorithmconfig.h>
#include <tuzxa_algorithmfactory.h>
#include <tuzxa_algorithmhost.h>
#include <tuzxa_algorithmmanager.h>
#include <tuzxa_algorithmresolver.h>
#include <tuzxa_propertybag.h>

#include <tukb_basictable.h>
#include <tukp_columninfo.h>
#include <tukp_table.h>
#include <tukt_tableevent.h>

#include <zuki_adaptedobject.h>
#include <zukp_testscriptobject.h>
#include <zukt_blueprint.h>

#include <kemd_datum.h>
#include <kemd_datummapowningkeysbuilder.h>
#include <kemd_manageddatum.h>

#include <kyrma_managedptr.h>

#include <benchsupport_ratioreporter.h>
#include <benchsupport_verdict.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace bench_algorithmview {
namespace {

// Times one three-stage chain on two sides that share the same algorithm class. ViewSide adds the
// stages to a view's manager, requests computation through each algorithm's host and fires the
// pending timeouts by hand; DirectSide binds the algorithms to simple hosts and calls them in
// order. The small resolver, factory, adapter and timer classes let the benchmark drive the view
// without a real event loop. A check on 100 rows must pass before any run is registered.
const int k_SIZES[] = {1000, 10000, 100000, 1000000};

// Reads column 0 of its source ("table.column") and writes value + 1 into
// its output column 0.
class IncrementAlgorithm : public tuzxa::Algorithm {
  public:
    // The table name is cut from the member because the parameter has been moved from by then, so
    // d_dependency must stay declared before d_table. "src.v" gives "src"; a text without a dot is
    // taken whole.
    IncrementAlgorithm(std::string dependency, std::string output)
    : d_dependency(std::move(dependency))
    , d_table(d_dependency.substr(0, d_dependency.find('.')))
    , d_output(std::move(output))
    {
    }

    int  setProperties(const tuzxa::PropertyBag *) override { return -1; }
    bool bind(tuzxa::AlgorithmHost *host, int) override
    {
        // A borrowed pointer: the host must stay alive until unbind clears it.
        d_host_p = host;
        return true;
    }
    void beginUpdate() override {}
    void update(tukp::Table *, const tukt::TableEvent &) override {}
    void endUpdate() override {}
    void unbind() override { d_host_p = nullptr; }
    void compute() override
    {
        // Needs a bound host that knows the name in d_table.
        tukp::Table *source = d_host_p->getReaderTable(d_table);
        // The output table is fetched and written between the begin and end calls, so a host can
        // treat all row writes as one update.
        d_host_p->beginOutputUpdate();
        tukp::Table       *out  = d_host_p->getOutputTable();
        const int          rows = source->numRows();
        kemd::ManagedDatum buffer;
        for (int r = 0; r < rows; ++r) {
            const kemd::Datum *value = source->valuePtr(&buffer, r, 0);
            // A cell that is not an integer counts as 0 and so yields 1, which also keeps
            // theInteger away from other types. A cell of 99 yields 100.
            const int          v = value->type() == kemd::Datum::e_INTEGER ? value->theInteger() : 0;
            out->setValue(r, 0, kemd::Datum::createInteger(v + 1));
        }
        d_host_p->endOutputUpdate();
    }
    // These answers must agree with compute, which reads one source column and writes one output
    // column.
    int         numDependencies() override { return 1; }
    std::string getDependency(int) override { return d_dependency; }
    int         numOutputColumns() override { return 1; }
    std::string getOutputColumnName(int) override { return d_output; }
    bool        getAlgorithmFeature(kemd::ManagedDatum *, int) override { return false; }

    // Null while unbound. ViewSide uses it to reach the host that each stage was given.
    tuzxa::AlgorithmHost *host() const { return d_host_p; }

  private:
    std::string           d_dependency;
    std::string           d_table;
    std::string           d_output;
    tuzxa::AlgorithmHost *d_host_p = nullptr;
};

std::string text(const tuzxa::PropertyBag &bag, const char *name)
{
    const tuzxa::Property *property = bag.findProperty(name);
    // A missing property or one without a datum gives an empty string; a datum that is present
    // must hold a string.
    return property && property->datum() ? std::string(property->datum()->theString())
                                         : std::string();
}

class IncrementFactory : public tuzxa::AlgorithmFactory {
  public:
    // Keeps every created algorithm in creation order, so the benchmark can reach objects that are
    // made on the manager's behalf.
    std::vector<std::shared_ptr<IncrementAlgorithm>> made;

    std::shared_ptr<Configs> compositeStages(const tuzxa::PropertyBag &) override
    {
        return nullptr;
    }
    std::shared_ptr<tuzxa::Algorithm> createAlgorithm(const tuzxa::PropertyBag &bag) override
    {
        // The names "deps" and "out" must equal those set in ViewSide's constructor, or text()
        // returns empty strings.
        made.push_back(std::make_shared<IncrementAlgorithm>(text(bag, "deps"), text(bag, "out")));
        return made.back();
    }
};

class IncrementResolver : public tuzxa::AlgorithmResolver {
  public:
    std::shared_ptr<IncrementFactory> factory = std::make_shared<IncrementFactory>();
    std::shared_ptr<tuzxa::AlgorithmFactory> resolve(std::string_view) override
    {
        // The requested name is ignored, so all stages come from one factory and its list covers
        // the whole chain.
        return factory;
    }
};

class ResolverAdapter : public zuki::AdaptedObject<ResolverAdapter, ResolverAdapter>,
                        public mejxa::AlgorithmResolverAdapter {
  public:
    std::shared_ptr<IncrementResolver> d_resolver = std::make_shared<IncrementResolver>();

    ResolverAdapter() : AdaptedObject(nullptr) {}
    static void blueprint(zukt::Blueprint *blueprint) { blueprint->setName("Resolver"); }
    std::shared_ptr<tuzxa::AlgorithmResolver> resolver() override { return d_resolver; }
    void setContext(pvudp::Context *) override {}
};

// Timeouts fired by hand.
class Timers : public mejp::TimerService {
  public:
    // Ids only rise, so walking the map visits the oldest timeout first.
    std::map<int, Callback> pending;
    int                     next = 1;

    void cancel(int, int id) override { pending.erase(id); }
    int  setInterval(int, const Callback &, int) override { return -1; }
    int  setTimeout(int, const Callback &callback, int) override
    {
        // The delay is ignored: nothing fires until fireAll is called, which keeps real waiting
        // out of the measurement.
        pending[next] = callback;
        return next++;
    }
    int fireAll()
    {
        std::map<int, Callback> due;
        // Emptying pending first means that a timeout set by a callback lands in pending and not
        // in the map being walked. It then waits for the next fireAll.
        due.swap(pending);
        for (auto &entry : due) {
            entry.second();
        }
        return int(due.size());
    }
};

std::shared_ptr<tukb::BasicTable> makeTable(const char *column, int rows, bool filled)
{
    auto               table = std::make_shared<tukb::BasicTable>();
    tukp::ColumnInfo   info(column, tukp::ColumnType::e_UNKNOWN);
    table->insertCols(0, &info, 1);
    table->appendRows(rows);
    // A filled row holds its own index, so the last of 100 rows holds 99. Output tables get no
    // values but still need their rows, because compute writes by row index.
    if (filled) {
        for (int r = 0; r < rows; ++r) {
            table->setValue(r, 0, kemd::Datum::createInteger(r));
        }
    }
    return table;
}

// A script object datum for a string: what the options hold.
kemd::Datum stringDatum(const char *text)
{
    // The datum refers to the characters without copying them, so they must outlive it; the string
    // literals in the stage list do.
    return kemd::Datum::createStringRef(text, nullptr);
}

// The view with its three stages over a source of `rows` rows.
struct ViewSide {
    mejpi::TestContext                context;
    std::shared_ptr<Timers>           timers = std::make_shared<Timers>();
    // Runs each event on the spot, so work dispatched while a timeout fires is finished when that
    // call returns and is timed with it.
    mefm::SimpleEventDispatcher       dispatcher{[](const mefp::EventDispatcher::Event &e) { e(); }};
    ResolverAdapter                   adapter;
    zukp::TestScriptObject            resolverObject;
    std::shared_ptr<tukb::BasicTable> source;
    // Declared last and so destroyed first, ahead of the timers, dispatcher, adapter and source it
    // was given.
    std::unique_ptr<mejxa::AlgorithmView> view;

    explicit ViewSide(int rows)
    : source(makeTable("v", rows, true))
    {
        resolverObject.setHostedObject(&adapter);
        view = std::make_unique<mejxa::AlgorithmView>(nullptr, &context, nullptr, "bench",
                                                      &resolverObject, timers, &dispatcher);
        // The shared pointer member keeps ownership of the source, so no deleter is passed here.
        // The name must match the start of the first stage's dependency.
        view->manager()->addTable("src", kyrma::ManagedPtr<tukp::Table>(source.get(), nullptr,
                                                                       nullptr));
        // Stage name, dependency, output column. Each dependency names the row before it: s2 reads
        // "s1.a", the column that s1 writes, so a rename has to be made in both rows.
        const char *const stages[3][3] = {
            {"s1", "src.v", "a"}, {"s2", "s1.a", "b"}, {"s3", "s2.b", "c"}};
        for (int i = 0; i < 3; ++i) {
            tuzxa::AlgorithmConfig config;
            config.d_name    = stages[i][0];
            config.d_factory = "increment";
            tuzxa::Property *deps = config.d_parameters.addProperty();
            deps->setName("deps");
            deps->setDatum(stringDatum(stages[i][1]));
            tuzxa::Property *out = config.d_parameters.addProperty();
            out->setName("out");
            out->setDatum(stringDatum(stages[i][2]));
            std::string error;
            // Stages are added in chain order, so the one a stage depends on is already there. The
            // last argument is true for s3 alone.
            if (view->manager()->addStage(&error, config, i == 2) != 0) {
                std::fprintf(stderr, "algorithmview: stage %d: %s\n", i, error.c_str());
            }
        }
    }
    // Disposes of the view while all the objects it was given still exist.
    ~ViewSide() { view->dispose(); }

    void recompute()
    {
        // Every algorithm in the list must be bound at this point, since its host is used at once.
        for (const auto &algorithm : adapter.d_resolver->factory->made) {
            algorithm->host()->requestCompute();
        }
        timers->fireAll();
    }

    int lastValue() const
    {
        const tukp::Table &out = *view->table();
        kemd::ManagedDatum value;
        // Reads the last row of the last column, where the value of s3 is expected: 102 for 100
        // rows. A cell that is not an integer gives -1.
        out.getValue(&value, out.numRows() - 1, out.numColumns() - 1);
        return value.datum().type() == kemd::Datum::e_INTEGER ? value.datum().theInteger() : -1;
    }
};

// The same algorithms over plain tables.
class DirectHost : public tuzxa::AlgorithmHost {
  public:
    DirectHost(tukp::Table *source, std::string name, tukp::Table *output)
    : d_source_p(source), d_name(std::move(name)), d_output_p(output)
    {
    }
    tukp::Table *getSchemaTable(std::string_view name) override { return getReaderTable(name); }
    tukp::Table *getReaderTable(std::string_view name) override
    {
        // Answers to one name, the part before the dot in its algorithm's dependency; any other
        // name gets null.
        return name == d_name ? d_source_p : nullptr;
    }
    tukp::Table *getOutputTable() override { return d_output_p; }
    // Nothing is scheduled on this side, because DirectSide::recompute calls compute itself.
    // Requests and update brackets therefore do nothing.
    void         requestCompute() override {}
    void         requestRebind() override {}
    void         reportError(int, std::string_view) override {}
    void         beginOutputUpdate() override {}
    void         endOutputUpdate() override {}

  private:
    tukp::Table *d_source_p;
    std::string  d_name;
    tukp::Table *d_output_p;
};

struct DirectSide {
    // tables[i] is the input of stage i and tables[i + 1] its output, so neighbouring stages share
    // a table. The tables and hosts are declared before the algorithms, so they outlive the raw
    // pointers to them.
    std::shared_ptr<tukb::BasicTable> tables[4];
    std::unique_ptr<DirectHost>       hosts[3];
    std::unique_ptr<IncrementAlgorithm> algorithms[3];

    explicit DirectSide(int rows)
    {
        tables[0] = makeTable("v", rows, true);
        tables[1] = makeTable("a", rows, false);
        tables[2] = makeTable("b", rows, false);
        tables[3] = makeTable("c", rows, false);
        // Source name known to the host, dependency, output column. The first must equal the
        // second up to its dot, or the lookup in compute yields null.
        const char *const names[3][3] = {
            {"src", "src.v", "a"}, {"s1", "s1.a", "b"}, {"s2", "s2.b", "c"}};
        for (int i = 0; i < 3; ++i) {
            hosts[i] = std::make_unique<DirectHost>(tables[i].get(), names[i][0],
                                                    tables[i + 1].get());
            algorithms[i] = std::make_unique<IncrementAlgorithm>(names[i][1], names[i][2]);
            algorithms[i]->bind(hosts[i].get(), tuzxa::Algorithm::e_BIND);
        }
    }

    void recompute()
    {
        // Array order is chain order. Run out of order, a stage would read what the previous pass
        // left, or empty cells on the first pass.
        for (auto &algorithm : algorithms) {
            algorithm->compute();
        }
    }

    int lastValue() const
    {
        kemd::ManagedDatum value;
        tables[3]->getValue(&value, tables[3]->numRows() - 1, 0);
        return value.datum().type() == kemd::Datum::e_INTEGER ? value.datum().theInteger() : -1;
    }
};

std::string name(const char *side, int n)
{
    return std::string("recompute/") + side + "/" + std::to_string(n);
}

void registerBenchmarks()
{
    for (const int n : k_SIZES) {
        benchmark::RegisterBenchmark(name("view", n).c_str(), [n](benchmark::State &state) {
            // Setup stays outside the timed loop. The library may call this function several times
            // with growing iteration counts, and each call builds a fresh side. The source never
            // changes, so every iteration writes the same values.
            ViewSide side(n);
            for (auto _ : state) {
                side.recompute();
            }
            state.SetItemsProcessed(state.iterations() * n);
        })->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(name("direct", n).c_str(), [n](benchmark::State &state) {
            DirectSide side(n);
            for (auto _ : state) {
                side.recompute();
            }
            state.SetItemsProcessed(state.iterations() * n);
        })->Unit(benchmark::kMillisecond);
    }
}

// Before anything is timed: both sides compute the same last value.
bool sidesAgree()
{
    ViewSide   view(100);
    DirectSide direct(100);
    view.recompute();
    direct.recompute();
    // Row 99 starts at 99 and gains 1 in each of three stages, so both sides must end at 102. The
    // fixed number also catches both being wrong alike, for instance both returning -1.
    if (view.lastValue() != direct.lastValue() || direct.lastValue() != 99 + 3) {
        std::fprintf(stderr, "algorithmview: the sides differ (%d, %d)\n", view.lastValue(),
                     direct.lastValue());
        return false;
    }
    return true;
}

void printTable(const benchsupport::RatioReporter &reporter)
{
    std::printf("\nrecompute: view / direct (goal <= 1.2), and ns per row\n");
    double first = 0, last = 0;
    for (const int n : k_SIZES) {
        const auto pair = reporter.pair(name("view", n), name("direct", n));
        // A size without results for both sides, as after a command-line filter, is left out.
        if (!pair) {
            continue;
        }
        // One millisecond is 1e6 ns, so 2 ms for 1000 rows gives 2000 ns per row.
        last  = pair->ours * 1e6 / n;  // times in ms
        // Zero means no size seen yet. As k_SIZES ascends, first keeps the value of the smallest
        // size that ran and last ends at that of the largest.
        first = first == 0 ? last : first;
        std::printf("  n=%-8d ratio %.3f %-7s view %.1f ns/row   direct %.1f ns/row\n", n,
                    pair->ratio(), benchsupport::verdict(pair->ratio() <= 1.2), last,
                    pair->theirs * 1e6 / n);
    }
    // Still 0 when no pair was found, and then there is nothing to judge.
    if (first > 0) {
        std::printf("  view ns/row flat in n (largest <= 2 x smallest): %s\n",
                    benchsupport::verdict(benchsupport::isFlat(first, last)));
    }
}

}  // namespace
}  // namespace bench_algorithmview

int main(int argc, char **argv)
{
    using namespace bench_algorithmview;
    benchmark::Initialize(&argc, argv);
    // Ends with status 1 before anything is registered, since a ratio between sides that compute
    // different results would mean nothing.
    if (!sidesAgree()) {
        return 1;
    }
    registerBenchmarks();
    benchsupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printTable(reporter);
    return 0;
}
