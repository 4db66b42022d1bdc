/*
 * Drives the view through real script options, with collaborators that act only when told: timers
 * that wait for `fire` and a dispatcher that queues until `drain`. A test calls `make`, which
 * leaves the view in `d_view`, requests a computation, fires the timeout and drains the queue, so
 * each hop of a request can be checked by itself. Native algorithms are also kept in `d_made`, in
 * order of creation, so their counters stay readable after a release. A test that makes several
 * views disposes the current one and clears `d_view` before the next. The last tests run the same
 * path through a loaded plug-in library, once with the request coming from its own thread.
 */
#include <mejxa_algorithmview.h>

#include <mejxa_algorithmresolveradapter.h>

#include <mejpi_tablepartialimp.h>

#include <pvud_algorithmfactoryadaptor.h>
#include <pvud_ialgorithmfactory.h>

#include <vusm_algorithmlibrary.h>

#include <winbase_module.h>
#include <mejpi_testcontext.h>

#include <mejp_timerservice.h>

#include <mefm_simpleeventdispatcher.h>

#include <tuzxa_algorithm.h>
#include <tuzxa_algorithmfactory.h>
#include <tuzxa_algorithmhost.h>
#include <tuzxa_algorithmmanager.h>
#include <tuzxa_algorithmresolver.h>
#include <tuzxa_propertybag.h>

#include <tukb_basictable.h>
#include <tukp_columninfo.h>
#include <tukpi_testtableobserver.h>
#include <tukp_table.h>
#include <tukt_tableevent.h>

#include <tucp_testsession.h>

#include <zuki_adaptedobject.h>
#include <zuki_factoryutil.h>
#include <zukp_scriptobject.h>
#include <zukt_blueprint.h>
#include <zukt_conversionexception.h>

#include <zu3i_engine.h>
#include <zu3u_v8testutil.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>

#include <kyrma_managedptr.h>

#include <gtest/gtest.h>
#include <v8.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace mejxa_algorithmview_t {
namespace {

using zu3u::V8TestUtil;
typedef kyrma::ManagedPtr<zukp::ScriptObject> ObjectPtr;
typedef std::vector<std::string>              Lines;

// A data-layer table over a basic table with the INT columns `names`, cell
// (r, c) = 10 * r + c + base.
class TestTable : public mejpi::TablePartialImp {
  public:
    // With one column and three rows, base 0 gives 0, 10, 20 and base 100 gives 100, 110, 120, so
    // a test can tell from the values which table was read.
    TestTable(zukp::Engine *engine, mejgc::Context *context,
              const Lines &names, int rows, int base)
    : TablePartialImp(engine, context, nullptr, "t", "BasicTable")
    {
        auto table = std::make_shared<tukb::BasicTable>();
        std::vector<tukp::ColumnInfo> columns;
        for (const std::string &name : names) {
            columns.emplace_back(name, tukp::ColumnType::e_UNKNOWN);
        }
        // Columns first, then rows: the cells must exist before `setValue` fills them.
        table->insertCols(0, columns.data(), int(columns.size()));
        table->appendRows(rows);
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < int(names.size()); ++c) {
                table->setValue(r, c, kemd::Datum::createInteger(10 * r + c + base));
            }
        }
        setTable(std::shared_ptr<tukp::Table>(table));
        initRecording();
    }

    static void blueprint(zukt::Blueprint *blueprint)
    {
        registerScriptMethods(blueprint);
        blueprint->setName("BasicTable");
    }
};

// A native algorithm told its dependencies, outputs and whether it manages
// its rows by its parameters ("deps", "outs": comma-free single names;
// "managing": bool).  It copies each source value + 1 into its first
// output column when computing.
class NativeAlgorithm : public tuzxa::Algorithm {
  public:
    std::string           dependency;
    std::string           output;
    bool                  managing = false;
    // Borrowed from the caller of `bind` and null again after `unbind`; tests send their requests
    // through it.
    tuzxa::AlgorithmHost *host     = nullptr;
    // Counts calls of `compute`, including those that write nothing.
    int                   computes = 0;
    // Column 0 of the source as the last `update` saw it.
    std::vector<int>      values;

    int  setProperties(const tuzxa::PropertyBag *) override { return -1; }
    // Accepts both phases alike and keeps the host of the latest call.
    bool bind(tuzxa::AlgorithmHost *h, int) override
    {
        host = h;
        return true;
    }
    void beginUpdate() override {}
    void update(tukp::Table *table, const tukt::TableEvent &) override
    {
        // The event is ignored and the whole column is read again, so the copy matches the table
        // whatever changed.
        values.clear();
        for (int r = 0; r < table->numRows(); ++r) {
            kemd::ManagedDatum value;
            table->getValue(&value, r, 0);
            // Any cell that is no integer is stored as -1.
            values.push_back(value.datum().type() == kemd::Datum::e_INTEGER
                                 ? value.datum().theInteger()
                                 : -1);
        }
    }
    void endUpdate() override {}
    void unbind() override { host = nullptr; }
    void compute() override
    {
        // Counted before the early return, so a managing algorithm's runs are counted as well.
        ++computes;
        if (!host || managing) {
            return;
        }
        host->beginOutputUpdate();
        tukp::Table *out = host->getOutputTable();
        // Bounded by both row counts, so an output shorter than the source is not overrun. Sources
        // 0, 10, 20 are written as 1, 11, 21.
        for (int r = 0; r < int(values.size()) && r < out->numRows(); ++r) {
            out->setValue(r, 0, kemd::Datum::createInteger(values[r] + 1));
        }
        host->endOutputUpdate();
    }
    int         numDependencies() override { return 1; }
    std::string getDependency(int) override { return dependency; }
    int         numOutputColumns() override { return 1; }
    std::string getOutputColumnName(int) override { return output; }
    bool getAlgorithmFeature(kemd::ManagedDatum *value, int feature) override
    {
        // False means the feature is not answered, and `*value` is left alone.
        if (feature != e_MANAGING_ROWS) {
            return false;
        }
        value->assign(kemd::Datum::createBoolean(managing));
        return true;
    }
};

// A missing property, or one without a datum, gives an empty string. A datum that is present must
// hold a string, as its type is not checked here.
std::string text(const tuzxa::PropertyBag &bag, const char *name)
{
    const tuzxa::Property *property = bag.findProperty(name);
    return property && property->datum() ? std::string(property->datum()->theString())
                                         : std::string();
}

class NativeFactory : public tuzxa::AlgorithmFactory {
  public:
    // Borrowed from the fixture; it must be valid for as long as algorithms are created.
    std::vector<std::shared_ptr<NativeAlgorithm>> *made;

    explicit NativeFactory(std::vector<std::shared_ptr<NativeAlgorithm>> *m) : made(m) {}

    std::shared_ptr<Configs> compositeStages(const tuzxa::PropertyBag &) override
    {
        return nullptr;
    }
    std::shared_ptr<tuzxa::Algorithm> createAlgorithm(const tuzxa::PropertyBag &bag) override
    {
        auto algorithm        = std::make_shared<NativeAlgorithm>();
        algorithm->dependency = text(bag, "deps");
        algorithm->output     = text(bag, "outs");
        const tuzxa::Property *managing = bag.findProperty("managing");
        // An absent "managing" means false, so stage texts name it only to switch it on.
        algorithm->managing = managing && managing->datum() && managing->datum()->theBoolean();
        // A second owner besides the caller: tests can read the algorithm even after the view has
        // let go of it.
        made->push_back(algorithm);
        return algorithm;
    }
};

class NativeResolver : public tuzxa::AlgorithmResolver {
  public:
    std::shared_ptr<NativeFactory> factory;
    std::shared_ptr<tuzxa::AlgorithmFactory> plugIn;  // a plug-in library's, when set
    // "plugin" gives null until a test sets `plugIn`. Names other than the two known ones give
    // null as well, which a configuration reports as "Failed to create algorithm factory!".
    std::shared_ptr<tuzxa::AlgorithmFactory> resolve(std::string_view name) override
    {
        if (name == "plugin") {
            return plugIn;
        }
        return name == "native" ? factory : nullptr;
    }
};

// A resolver adapter of the tests' own over the native resolver.
class NativeResolverAdapter
: public zuki::AdaptedObject<NativeResolverAdapter, NativeResolverAdapter>,
  public mejxa::AlgorithmResolverAdapter {
  public:
    std::shared_ptr<NativeResolver> d_resolver = std::make_shared<NativeResolver>();

    explicit NativeResolverAdapter(zukp::Engine *engine) : AdaptedObject(engine) {}
    static void blueprint(zukt::Blueprint *blueprint)
    {
        blueprint->setName("NativeResolverAdapter");
    }
    // The view gets here by casting the wrapper's hosted object to `AlgorithmResolverAdapter`,
    // which is why this class derives from it besides being a script object.
    std::shared_ptr<tuzxa::AlgorithmResolver> resolver() override { return d_resolver; }
    void setContext(pvudp::Context *) override {}
};

// Timeouts kept until the test fires them.
class TestTimers : public mejp::TimerService {
  public:
    struct Timeout {
        int      instance;
        int      milliseconds;
        Callback callback;
    };
    std::map<int, Timeout>           timeouts;
    // Every cancel call as (instance, timer id), also for an id that has already fired.
    std::vector<std::pair<int, int>> cancelled;
    int                              nextId = 1;

    void cancel(int instance, int timerId) override
    {
        cancelled.emplace_back(instance, timerId);
        // Erasing an id that is no longer in the map does nothing.
        timeouts.erase(timerId);
    }
    int setInterval(int, const Callback &, int) override { return -1; }
    int setTimeout(int instance, const Callback &callback, int milliseconds) override
    {
        // Ids count up from 1 and are not reused, so consecutive ids show that no other timeout
        // was set in between.
        timeouts[nextId] = Timeout{instance, milliseconds, callback};
        return nextId++;
    }
    void fire(int id)
    {
        // The callback is copied and its entry erased before the call, so the callback may set or
        // cancel timeouts, and the map shows only what is still pending. An unknown id makes `at`
        // throw.
        Callback callback = timeouts.at(id).callback;
        timeouts.erase(id);
        callback();
    }
};

class AlgorithmViewTest : public ::testing::Test {
  protected:
    AlgorithmViewTest()
    : d_isolate(V8TestUtil::isolate())
    , d_scope(d_isolate)
    , d_session(std::make_shared<tucp::TestSession>())
    , d_timers(std::make_shared<TestTimers>())
    , d_dispatcher([this](const mefp::EventDispatcher::Event &event) {
        // Nothing runs here: events wait for `drain`, which lets a test look at the state between
        // a dispatch and its run.
        d_queue.push_back(event);
    })
    {
        d_src   = table("src", {"v"}, 3, 0);
        d_other = table("other", {"v"}, 3, 100);
        auto native = kyrma::ManagedPtrUtil::make<NativeResolverAdapter>(nullptr, &d_engine);
        d_native    = native.get();
        // The factory reports each algorithm it makes into the fixture's `d_made`.
        d_native->d_resolver->factory = std::make_shared<NativeFactory>(&d_made);
        d_objects.push_back(zuki::FactoryUtil::create(&d_engine, std::move(native)));
        publish("nativeResolver");
        auto script = kyrma::ManagedPtrUtil::make<mejxa::ScriptAlgorithmResolverAdapter>(
            nullptr, &d_engine, &d_context);
        d_objects.push_back(zuki::FactoryUtil::create(&d_engine, std::move(script)));
        publish("scriptResolver");
    }

    ~AlgorithmViewTest() override
    {
        // Disposes a view that a test left behind while the timers, dispatcher and resolver are
        // still whole. Tests that dispose it themselves set `d_view` to null so that it is not
        // done twice.
        if (d_view) {
            d_view->dispose();
        }
    }

    zukp::ScriptObject *table(const char *name, const Lines &columns, int rows, int base)
    {
        auto native = kyrma::ManagedPtrUtil::make<TestTable>(nullptr, &d_engine, &d_context,
                                                             columns, rows, base);
        native->registerWithContext();
        d_objects.push_back(zuki::FactoryUtil::create(&d_engine, std::move(native)));
        publish(name);
        return d_objects.back().get();
    }

    // Works on the last entry of `d_objects`, so it has to follow the push directly.
    void publish(const char *name)
    {
        v8::HandleScope scope(d_isolate);
        V8TestUtil::runToText(d_engine.context(), "o", d_objects.back().get(),
                              std::string("globalThis.") + name + " = o");
    }

    std::string run(const std::string &source)
    {
        v8::HandleScope scope(d_isolate);
        return V8TestUtil::runToText(d_engine.context(), source);
    }

    zukp::ScriptObject *evaluate(const std::string &source)
    {
        v8::HandleScope      scope(d_isolate);
        // The parentheses make a text such as "{ tables: [] }" parse as an object literal; bare
        // braces would open a block.
        v8::Local<v8::Value> value =
            V8TestUtil::run(d_engine.context(), "(" + source + ")");
        EXPECT_TRUE(!value.IsEmpty() && value->IsObject()) << source;
        // The strong reference keeps the object reachable after the local handle scope ends.
        d_objects.push_back(
            d_engine.makeStrongReference(d_engine.wrap(value.As<v8::Object>())));
        return d_objects.back().get();
    }

    // A view over the resolver `resolver` (a global) configured with
    // `options`: the code, the error text in `d_error`.
    int make(const std::string &resolver, const std::string &options)
    {
        // The resolver is evaluated before the options, so it ends up next to last in `d_objects`.
        // The collector test relies on that position.
        zukp::ScriptObject *resolverObject = evaluate(resolver);
        zukp::ScriptObject *optionsObject  = evaluate(options);
        // The view is made without a model, hence the recorded model id 0.
        auto native = kyrma::ManagedPtrUtil::make<mejxa::AlgorithmView>(
            nullptr, &d_engine, &d_context, nullptr, "view", resolverObject, d_timers,
            &d_dispatcher);
        // Set before `configure` runs: when that throws, the caller still has the view to inspect
        // and dispose.
        d_view = native.get();
        // The wrapper owns the view while `d_view` only points at it. Assigning here lets go of
        // the previous wrapper, so an earlier view should be disposed by then.
        d_viewObject = zuki::FactoryUtil::create(&d_engine, std::move(native));
        kemd::ManagedDatum result;
        const int          rc = d_view->configure(&result, optionsObject);
        // Empty unless the result holds an error, so a test cannot read a message left by an
        // earlier call.
        d_error = result.datum().type() == kemd::Datum::e_ERROR
                      ? std::string(result.datum().theError().message())
                      : std::string();
        return rc;
    }

    std::string conversionError(const std::string &resolver, const std::string &options)
    {
        try {
            make(resolver, options);
        }
        catch (const zukt::ConversionException &error) {
            return std::string(error.message());
        }
        // A text that no expected message contains, so a missing exception fails the comparison
        // instead of passing unseen.
        return "no conversion error";
    }

    std::vector<int> column(int c) const
    {
        std::vector<int> values;
        const tukp::Table &table = *d_view->table();
        for (int r = 0; r < table.numRows(); ++r) {
            kemd::ManagedDatum value;
            table.getValue(&value, r, c);
            const kemd::Datum &datum = value.datum();
            // Numbers written by scripts or plug-ins may arrive as doubles and are cut to
            // integers. Anything else, such as a cell not yet written, reads as -1.
            values.push_back(datum.type() == kemd::Datum::e_INTEGER  ? datum.theInteger()
                             : datum.type() == kemd::Datum::e_DOUBLE ? int(datum.theDouble())
                                                                     : -1);
        }
        return values;
    }

    Lines columnNames() const
    {
        Lines names;
        const tukp::Table &table = *d_view->table();
        for (int c = 0; c < table.numColumns(); ++c) {
            names.emplace_back(table.columnInfo(c).name);
        }
        return names;
    }

    // Runs the queued dispatches.
    int drain()
    {
        std::vector<mefp::EventDispatcher::Event> queue;
        // The queue is swapped out first, so events dispatched by a running event wait for the
        // next `drain`. The count returned includes events that a detached dispatcher turns into
        // nothing.
        queue.swap(d_queue);
        for (const auto &event : queue) {
            event();
        }
        return int(queue.size());
    }

    mejpi::TestContext                            d_context;
    v8::Isolate                                  *d_isolate;
    v8::HandleScope                               d_scope;
    zu3i::Engine                                  d_engine;
    std::shared_ptr<tucp::TestSession>            d_session;
    std::shared_ptr<TestTimers>                   d_timers;
    // Declared before the dispatcher whose callback fills it, so it is destroyed after it.
    std::vector<mefp::EventDispatcher::Event>     d_queue;
    mefm::SimpleEventDispatcher                   d_dispatcher;
    std::vector<ObjectPtr>                        d_objects;
    zukp::ScriptObject                           *d_src   = nullptr;
    zukp::ScriptObject                           *d_other = nullptr;
    // Borrowed: the wrapper in `d_objects` owns the adapter.
    NativeResolverAdapter                        *d_native = nullptr;
    std::vector<std::shared_ptr<NativeAlgorithm>> d_made;
    mejxa::AlgorithmView                         *d_view = nullptr;
    // Declared after the tables and the resolver object, so the view's wrapper is destroyed before
    // the objects it refers to.
    ObjectPtr                                     d_viewObject;
    std::string                                   d_error;
};

// Stage 'one' reads `src.v` and writes 'm'; stage 'two' reads that as `one.m`, manages its own
// rows and writes 'total'. In `d_made`, 'one' is entry 0 and 'two' entry 1.
const char k_TWO_STAGES[] =
    "{ tables: [{ tableRep: src, as: 'src' }],"
    "  stages: [{ name: 'one', factory: 'native',"
    "             parameters: { deps: 'src.v', outs: 'm' } },"
    "           { name: 'two', factory: 'native',"
    "             parameters: { deps: 'one.m', outs: 'total', managing: true } }] }";

TEST_F(AlgorithmViewTest, AViewStartsEmptyAndShowsTheLastStage)
{
    ASSERT_EQ(0, make("nativeResolver", "{ tables: [], stages: [] }")) << d_error;
    EXPECT_EQ(0, d_view->table()->numRows());
    EXPECT_EQ(0, d_view->table()->numColumns());
    EXPECT_EQ(0, d_view->manager()->numComponents());
    d_view->dispose();
    d_view = nullptr;

    ASSERT_EQ(0, make("nativeResolver", k_TWO_STAGES)) << d_error;
    EXPECT_EQ(2, d_view->manager()->numComponents());
    // The last stage manages its rows, so its table has just its own column, with neither 'v' nor
    // 'm' carried over.
    EXPECT_EQ(Lines({"total"}), columnNames());
    EXPECT_EQ("AlgorithmView", run("nativeResolver && 'AlgorithmView'"));
}

TEST_F(AlgorithmViewTest, AScriptFactoryComputesTheRows)
{
    // This algorithm writes its rows in `update`, so they are there once `configure` returns, with
    // no timeout fired. The output table is remembered in `bind`, which has to come first.
    run("scriptResolver.registerFactory('scale', { getAlgorithm: function (p) {"
        "  return { numDependencies: function () { return 1 },"
        "    getDependency: function () { return p.source + '.v' },"
        "    numOutputColumns: function () { return 1 },"
        "    getOutputColumnName: function () { return p.out },"
        "    bind: function (host) { this.out = host.getOutputTable(); return true },"
        "    beginUpdate: function () {}, endUpdate: function () {},"
        "    compute: function () {},"
        "    update: function (reader) {"
        "      for (var r = 0; r < reader.rows; ++r)"
        "        this.out.setValue(r, 0, reader.getValue(r, 0) * p.factor['']) } } } })");
    // "src" names two tables: the first stays.  The list [3] reaches the
    // script as a map with one empty key.
    ASSERT_EQ(0, make("scriptResolver",
                      "{ tables: [{ tableRep: src, as: 'src' }, { tableRep: other, as: 'src' }],"
                      "  stages: [{ name: 's', factory: 'scale',"
                      "             parameters: { source: 'src', out: 'w', factor: [3] } }] }"))
        << d_error;
    // The stage does not manage its rows, so the source column 'v' stands in front of its own 'w'.
    EXPECT_EQ(Lines({"v", "w"}), columnNames());
    // The values of `src`; had the second table replaced the first, they would be 100, 110, 120.
    EXPECT_EQ(std::vector<int>({0, 10, 20}), column(0));
    // Each source value times 3, the one element of the list.
    EXPECT_EQ(std::vector<int>({0, 30, 60}), column(1));
}

TEST_F(AlgorithmViewTest, ConfigurationErrorsReachTheCaller)
{
    // In the second case stage 'a' is already in when the null parameter of 'b' is refused, so one
    // component stays. In the others the first stage itself fails and none does.
    struct Case {
        const char *options;
        const char *error;
        int         components;  // the stages that stay
    } cases[] = {
        {"{ tables: [], stages: [{ name: 'a', factory: 'nothing', parameters: {} }] }",
         "Failed to create algorithm factory!", 0},
        {"{ tables: [{ tableRep: src, as: 'src' }], stages: ["
         "  { name: 'a', factory: 'native', parameters: { deps: 'src.v', outs: 'm' } },"
         "  { name: 'b', factory: 'native', parameters: { deps: 'src.v', n: null } }] }",
         "invalid property value type supplied! Name: n", 1},
        {"{ tables: [], stages: [{ name: 'a', factory: 'native',"
         "  parameters: { when: new Date(0) } }] }",
         "invalid property value type supplied! Name: when", 0},
    };
    for (const Case &c : cases) {
        EXPECT_NE(0, make("nativeResolver", c.options)) << c.options;
        EXPECT_EQ(c.error, d_error) << c.options;
        EXPECT_EQ(c.components, d_view->manager()->numComponents()) << c.options;
        d_view->dispose();
        d_view = nullptr;
    }
}

TEST_F(AlgorithmViewTest, WronglyTypedOptionsThrowWithTheirPath)
{
    // Each case has one fault, and the path leads to it from the root, with array positions
    // counted from 0.
    struct Case {
        const char *options;
        const char *path;  // the end of the message
    } cases[] = {
        {"{ stages: [] }", "<root>.tables"},
        {"{ tables: [] }", "<root>.stages"},
        {"{ tables: [{ tableRep: {}, as: 'x' }], stages: [] }", "<root>.tables[0].tableRep"},
        {"{ tables: [{ tableRep: src, as: 4 }], stages: [] }", "<root>.tables[0].as"},
        {"{ tables: [], stages: [{ name: 1, factory: 'native', parameters: {} }] }",
         "<root>.stages[0].name"},
        {"{ tables: [], stages: [{ name: 'a', factory: 'native', parameters: 5 }] }",
         "<root>.stages[0].parameters"},
    };
    for (const Case &c : cases) {
        const std::string message = conversionError("nativeResolver", c.options);
        EXPECT_NE(std::string::npos, message.find(std::string(" from ") + c.path))
            << c.options << ": " << message;
        // `make` had stored the view before the exception, so it must be released like one that
        // was configured.
        d_view->dispose();
        d_view = nullptr;
    }
    EXPECT_NE(std::string::npos,
              conversionError("nativeResolver",
                              "{ tables: [], stages: [{ name: 'a', factory: 'native',"
                              " parameters: 5 }] }")
                  .find("map"));
}

TEST_F(AlgorithmViewTest, AResolverThatIsNoAdapterFailsTheConfiguration)
{
    // A plain object hosts no adapter. The view is still constructed; only `configure` fails,
    // before it reads the options.
    EXPECT_NE(0, make("{}", "{ tables: [], stages: [] }"));
    EXPECT_EQ("Type \"mejxa::AlgorithmResolverAdapter\" does not support this operation.",
              d_error);
}

TEST_F(AlgorithmViewTest, RequestsAreCoalescedIntoOneTimeoutAndOneRun)
{
    d_context.setRecording(0, nullptr);
    ASSERT_EQ(0, make("nativeResolver", k_TWO_STAGES)) << d_error;
    NativeAlgorithm &one = *d_made[0];
    // Configuring may already have computed, so runs are counted from here and not from zero.
    const int        before = one.computes;
    for (int i = 0; i < 5; ++i) {
        one.host->requestCompute();
    }
    // The first request set the timeout, and the other four found the view no longer idle.
    ASSERT_EQ(1u, d_timers->timeouts.size());
    const int id = d_timers->timeouts.begin()->first;
    EXPECT_EQ(d_view->nodeId(), d_timers->timeouts.at(id).instance);
    EXPECT_EQ(1000, d_timers->timeouts.at(id).milliseconds);
    EXPECT_FALSE(d_view->isIdle());

    d_timers->fire(id);
    EXPECT_EQ(before, one.computes);  // the run is dispatched, not done
    EXPECT_EQ(1, drain());
    // Five requests, one run.
    EXPECT_EQ(before + 1, one.computes);
    EXPECT_TRUE(d_view->isIdle());

    // Idle again: the next request starts a new timeout.
    one.host->requestCompute();
    // The fired timeout has left the map, so the single entry is the new one.
    EXPECT_EQ(1u, d_timers->timeouts.size());
    // The normal round ends by firing; only a release cancels.
    EXPECT_TRUE(d_timers->cancelled.empty());
}

// Round after round the requests start one timeout and its firing one
// run; a timeout's callback kept from an earlier round and fired after
// the release runs nothing.
TEST_F(AlgorithmViewTest, EveryRoundOfRequestsGetsItsTimeoutAndItsRun)
{
    d_context.setRecording(0, nullptr);
    ASSERT_EQ(0, make("nativeResolver", k_TWO_STAGES)) << d_error;
    NativeAlgorithm    &one    = *d_made[0];
    const int           before = one.computes;
    std::vector<int>    ids;
    TestTimers::Callback kept;
    for (int round = 0; round < 4; ++round) {
        // The rounds make 1, 2, 3 and 4 requests, and each must still end in one timeout and one
        // run.
        for (int i = 0; i <= round; ++i) {
            one.host->requestCompute();
        }
        ASSERT_EQ(1u, d_timers->timeouts.size()) << "round " << round;
        const int id = d_timers->timeouts.begin()->first;
        ids.push_back(id);
        if (round == 0) {
            // A copy, because firing erases the entry that holds the callback.
            kept = d_timers->timeouts.at(id).callback;
        }
        d_timers->fire(id);
        EXPECT_EQ(1, drain()) << "round " << round;
        // One run is added per round: `before` + 1 after the first, `before` + 4 after the last.
        EXPECT_EQ(before + round + 1, one.computes) << "round " << round;
        EXPECT_TRUE(d_view->isIdle()) << "round " << round;
    }
    // The ids follow each other without a gap, so each round called `setTimeout` just once.
    EXPECT_EQ((std::vector<int>{ids[0], ids[0] + 1, ids[0] + 2, ids[0] + 3}), ids);

    // Leaves a timeout pending, so the release below has something to cancel.
    one.host->requestCompute();
    const int computes = one.computes;
    d_view->dispose();
    // The old callback still dispatches an event, but through the detached dispatcher, so draining
    // it computes nothing.
    kept();
    drain();
    EXPECT_EQ(computes, one.computes);
    EXPECT_TRUE(d_timers->timeouts.empty());
    d_view = nullptr;
}

TEST_F(AlgorithmViewTest, ReleaseCancelsTheTimeoutAndDropsQueuedRuns)
{
    ASSERT_EQ(0, make("nativeResolver", k_TWO_STAGES)) << d_error;
    // A share of its own, so the counter can be read after the view has released its stages.
    std::shared_ptr<NativeAlgorithm> one = d_made[0];
    one->host->requestCompute();
    ASSERT_EQ(1u, d_timers->timeouts.size());
    const int id = d_timers->timeouts.begin()->first;
    d_timers->fire(id);  // queued, not run: the view is not idle yet
    // The fired run is still in the queue and the view not idle, so this request sets no second
    // timeout.
    one->host->requestCompute();
    EXPECT_TRUE(d_timers->timeouts.empty());
    const int node = d_view->nodeId();

    // A dependent observing the view's former table.
    tukp::Table *former = d_view->table().get();
    // Keeps the slot alive past the release. The view's table pointer owns the manager and through
    // it the slot, so without this share `former` and `slot` would dangle after `dispose`.
    std::shared_ptr<tukp::Table> keep = d_view->table();  // held like a dependent view
    Lines                        events;
    tukpi::TestTableObserver     observer("dependent", &events);
    former->appendObserver(&observer);
    auto *slot = dynamic_cast<mejxa::AlgorithmSlotTableTransformer *>(former);
    ASSERT_NE(nullptr, slot);
    EXPECT_EQ(1, slot->numObservers());

    const int computes = one->computes;
    d_view->dispose();
    const std::vector<std::pair<int, int>> expected{{node, id}};
    // The timeout had already fired, yet the view was not idle, so the release still cancels that
    // id for the view's node.
    EXPECT_EQ(expected, d_timers->cancelled);
    EXPECT_TRUE(d_view->isIdle());
    EXPECT_EQ(nullptr, d_view->manager());
    // The event is still taken from the queue and counted; the unchanged counter below shows that
    // it did nothing.
    EXPECT_EQ(1, drain());                // the queued run is dropped
    EXPECT_EQ(computes, one->computes);
    EXPECT_TRUE(slot->observersDropped());
    EXPECT_EQ(0, slot->numObservers());
    former->removeObserver(&observer);    // does nothing
    d_view = nullptr;
}

TEST_F(AlgorithmViewTest, ConstructionAndConfigurationAreRecorded)
{
    d_context.setRecording(2, d_session);
    ASSERT_EQ(0, make("nativeResolver",
                      "{ tables: [{ tableRep: src, as: 'a' }, { tableRep: other, as: 'b' }],"
                      "  stages: [] }"))
        << d_error;
    const Lines &log = d_session->writer().log();
    const std::string id = std::to_string(d_view->nodeId());
    // Gives the position of the first equal line, or the size of the log when there is none. A
    // comparison with the size therefore tests that the line is present.
    auto at = [&log](const std::string &line) {
        return std::find(log.begin(), log.end(), line) - log.begin();
    };
    // The log as one text, for searches that need only part of a line, and as the message of a
    // failed check.
    std::string all;
    for (const std::string &line : log) {
        all += line + "\n";
    }
    ASSERT_LT(at("begin " + id + " AlgorithmView 1"), long(log.size())) << all;
    EXPECT_LT(at("begin " + id + " AlgorithmView 1"), at("string 'name' view")) << all;
    // The constructor's arguments come before the record of `configure` begins.
    EXPECT_LT(at("int 'modelId' 0"), at("begin " + id + " configure 0")) << all;
    EXPECT_LT(at("begin " + id + " configure 0"), long(log.size())) << all;
    EXPECT_NE(std::string::npos, all.find("'tableNodeIds'")) << all;
    EXPECT_NE(std::string::npos, all.find("'tableNames'")) << all;
    EXPECT_NE(std::string::npos, all.find("string '' b")) << all;
}

TEST_F(AlgorithmViewTest, TheResolverIsKeptForTheCollector)
{
    ASSERT_EQ(0, make("nativeResolver", "{ tables: [], stages: [] }")) << d_error;
    std::pmr::vector<zukp::ScriptObject *> references;
    d_view->getReferences(&references);
    ASSERT_FALSE(references.empty());
    // `make` pushed the resolver and then the options, so the resolver is the last entry but one.
    EXPECT_EQ(d_objects[d_objects.size() - 2].get(), references[0]);
}

// The factory of "ScaleColumn" of the stand-in plug-in library
// ("scalealgorithm.dll", loaded into `*module`), as the resolver walks to
// it; one reference for the caller, null when the walk fails.
IAlgorithmFactory *scaleColumnFactory(HMODULE *module)
{
    *module = LoadLibraryA("scalealgorithm.dll");
    // The export is looked up only when the library was loaded; otherwise the pointer stays null
    // and the walk ends at the test below.
    auto getLibrary = reinterpret_cast<vusm::GetLibraryFunction>(
                                   *module ? GetProcAddress(*module, "GetLibrary") : nullptr);
    vusm::AlgorithmLibrary *library = nullptr;
    // The comma runs `getLibrary` first and then tests the pointer it filled in, so a missing
    // export and a missing library object leave by the same return.
    if (!getLibrary || (getLibrary(&library), !library)) {
        return nullptr;
    }
    BSTR                        name   = SysAllocString(u"ScaleColumn");
    vusm::AlgorithmClassObject *object = nullptr;
    library->findObject(name, &object);
    // The string belongs to the caller and is needed only for the lookup.
    SysFreeString(name);
    IAlgorithmFactory *factory = nullptr;
    if (object) {
        IUnknown *instance = nullptr;
        object->createInstance(nullptr, nullptr, &instance);
        if (instance) {
            // A successful query adds a reference for `factory`, so the factory outlives the
            // release of `instance`. On failure the pointer stays null.
            instance->QueryInterface(IID_IAlgorithmFactory, reinterpret_cast<void **>(&factory));
            instance->Release();
        }
        object->Release();
    }
    library->Release();
    return factory;
}

const char k_PLUGIN_STAGE[] =
    "{ tables: [{ tableRep: src, as: 'src' }],"
    "  stages: [{ name: 's', factory: 'plugin',"
    "             parameters: { source: 'src.v', output: 'w', factor: 3 } }] }";

// The stand-in plug-in library in a view: its algorithm reaches the view's
// tables through the COM adaptors, asks for a computation, which the
// view's timeout runs, and writes its column.
TEST_F(AlgorithmViewTest, APlugInAlgorithmComputesTheRows)
{
    HMODULE            module  = nullptr;
    IAlgorithmFactory *factory = scaleColumnFactory(&module);
    ASSERT_NE(nullptr, factory) << "libscalealgorithm.so beside the test";
    // Points into the loaded module, so it may be called only before `FreeLibrary`.
    auto liveObjects = reinterpret_cast<int (*)()>(
                                     GetProcAddress(module, "scaleAlgorithmLiveObjects"));
    d_native->d_resolver->plugIn = std::make_shared<pvud::AlgorithmFactoryAdaptor>(
        factory, std::make_shared<mejxa::AlgorithmResolverContext>(&d_context), nullptr);
    // Gives back the reference from `scaleColumnFactory`; from here the adaptor is what leads to
    // the factory.
    factory->Release();

    d_context.setRecording(2, d_session);
    ASSERT_EQ(0, make("nativeResolver", k_PLUGIN_STAGE)) << d_error;
    EXPECT_EQ(Lines({"v", "w"}), columnNames());
    // Column 1 exists since the configuration, but its cells hold no number yet and read as -1.
    EXPECT_EQ(std::vector<int>({-1, -1, -1}), column(1)) << "nothing computed yet";
    ASSERT_EQ(1u, d_timers->timeouts.size()) << "the plug-in asked for a computation";
    d_timers->fire(d_timers->timeouts.begin()->first);
    EXPECT_EQ(1, drain());
    EXPECT_EQ(std::vector<int>({0, 10, 20}), column(0));
    // Each source value times the factor 3 of the stage's parameters.
    EXPECT_EQ(std::vector<int>({0, 30, 60}), column(1));

    // The adaptors recorded themselves as the script adaptors do (the
    // output the algorithm writes holds only its own columns).
    std::string all;
    for (const std::string &line : d_session->writer().log()) {
        all += line + "\n";
    }
    EXPECT_NE(std::string::npos, all.find(" AlgorithmAdaptor 1\n")) << all;
    EXPECT_NE(std::string::npos, all.find(" AlgorithmReaderTableAdaptor 1\nstring 'name' ReaderSource"))
        << all;
    EXPECT_NE(std::string::npos, all.find("string 'name' nonManagedOutputTable")) << all;
    EXPECT_NE(std::string::npos, all.find("string 'value' src.v")) << all;
    // Row 2 of the source holds 20, and 20 * 3 = 60. The algorithm's own output counts 'w' as
    // column 0, while the view shows it as column 1 behind 'v'.
    EXPECT_NE(std::string::npos, all.find(" setValue 0\nint 'row' 2\nint 'column' 0\ndouble 'value' 60"))
        << all;

    // The view's release unbinds and releases the algorithm: every object
    // of the library comes back before it is unloaded.
    d_view->dispose();
    // The remaining holders go one after the other: the wrapper, then the factory adaptor. Only
    // then can the count of live objects be zero, and only then may the module be unloaded, since
    // releasing an object runs the module's code.
    d_view = nullptr;
    d_viewObject.reset();
    d_native->d_resolver->plugIn.reset();
    EXPECT_EQ(0, liveObjects());
    FreeLibrary(module);
}

// A request from the plug-in's own thread reaches the view through the
// view's dispatcher: the timeout is set on the script thread.
TEST_F(AlgorithmViewTest, APlugInThreadsRequestIsMarshalledToTheScriptThread)
{
    HMODULE            module  = nullptr;
    IAlgorithmFactory *factory = scaleColumnFactory(&module);
    ASSERT_NE(nullptr, factory);
    d_native->d_resolver->plugIn = std::make_shared<pvud::AlgorithmFactoryAdaptor>(
        factory, std::make_shared<mejxa::AlgorithmResolverContext>(&d_context), nullptr);
    factory->Release();

    d_context.setRecording(0, nullptr);
    // Set just around `make`. The result is asserted only after `unsetenv`, so a failed
    // configuration does not leave the variable set for other tests.
    setenv("SCALEALGORITHM_REQUEST_FROM_THREAD", "1", 1);
    const int rc = make("nativeResolver", k_PLUGIN_STAGE);
    unsetenv("SCALEALGORITHM_REQUEST_FROM_THREAD");
    ASSERT_EQ(0, rc) << d_error;
    EXPECT_TRUE(d_timers->timeouts.empty()) << "no timer is set from the plug-in's thread";
    // The first drain brings the request to this thread, where it sets the timeout; the drain
    // after firing does the computing. A request from a foreign thread thus takes two dispatches
    // instead of one.
    EXPECT_EQ(1, drain()) << "the request, on the script thread";
    ASSERT_EQ(1u, d_timers->timeouts.size());
    d_timers->fire(d_timers->timeouts.begin()->first);
    EXPECT_EQ(1, drain());
    EXPECT_EQ(std::vector<int>({0, 30, 60}), column(1));

    d_view->dispose();
    d_view = nullptr;
    // The same order as in the test before: the objects of the library are let go before the
    // module is unloaded.
    d_viewObject.reset();
    d_native->d_resolver->plugIn.reset();
    FreeLibrary(module);
}

}  // namespace
}  // namespace mejxa_algorithmview_t
