/*
 * Tests the statistics module through scripts and the adapter pool through its counters. Most
 * tests use a fixture that owns an engine, an object factory, a context manager and any number of
 * modules, each filled by define and set as a script global. Scripts are evaluated as text and
 * their results compared as strings; variables declared in one evaluation remain for the next, so
 * later steps of a test build on earlier ones. Tests with metrics install a manager as the process
 * default, and whether this happens before or after define decides which manager "Metric" records
 * into.
 */
#include <gaxst_statsmoduleutil.h>

#include <gaxst_statcontextadapter.h>
#include <gaxst_statcontextmanager.h>

#include <gaxm_scriptenvironmenttestutil.h>
#include <gaxt_module.h>

#include <kofm_collector.h>
#include <kofm_collectorrepository.h>
#include <kofm_metricdescription.h>
#include <kofm_metricrecord.h>
#include <kofm_metricsmanager.h>
#include <kofm_metricsnapshot.h>
#include <kofm_publisher.h>

#include <zuki_objectfactory.h>
#include <zuku_typenameutil.h>
#include <zu3u_v8testenvironment.h>

#include <kemd_datummapbuilder.h>
#include <kemd_manageddatum.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace {

using gaxst::StatContextAdapter;
using gaxst::StatsModuleUtil;

// Turns a thrown error into its message, so that a test can search it for the argument at fault;
// 'no error' means that the call returned.
const char k_MODULE_HELPERS[] =
    "function err(f) { try { f(); return 'no error'; }"
    "  catch (e) { return e.message; } }";

// Installs `manager` as the process's default metrics manager for its
// scope.
struct DefaultManagerGuard {
    // Remembers the current default before replacing it. Tests declare the guard after the
    // manager, so the default is put back before the manager is destroyed.
    explicit DefaultManagerGuard(kofm::MetricsManager *manager)
    : d_previous(kofm::MetricsManager::defaultManager())
    {
        kofm::MetricsManager::setDefaultManager(manager);
    }
    ~DefaultManagerGuard() { kofm::MetricsManager::setDefaultManager(d_previous); }

    kofm::MetricsManager *d_previous;
};

// Counts the publications of a manager and their records.
struct RecordingPublisher : kofm::Publisher {
    // Called once for a publication, so the two totals tell one publication of two records from
    // two publications of one.
    void publish(const kofm::MetricSnapshot &snapshot) override
    {
        ++d_publications;
        d_records += snapshot.numRecords();
    }
    int d_publications = 0;
    int d_records      = 0;
};

// A script environment with statistics modules defined on modules of its
// engine, each the global of the name given.
struct StatsModuleTest : ::testing::Test {
    StatsModuleTest() { d_env.evaluate(k_MODULE_HELPERS); }

    // The modules refer to the engine inside d_env and must go before it. As the last member,
    // d_modules would also be destroyed first.
    ~StatsModuleTest() override { d_modules.clear(); }

    // Start-up options {"kivmMetricsPrefix": value}, or plain `value`
    // when `asMap` is false; kept as long as the fixture.
    const kemd::Datum &options(const kemd::Datum &value, bool asMap = true)
    {
        d_options.emplace_back(d_env.allocator());
        if (asMap) {
            // Built on the allocator of the datum that adopts it, so that the map is freed by the
            // allocator it came from.
            kemd::DatumMapBuilder map(1, d_options.back().allocator());
            map.pushBack("kivmMetricsPrefix", value);
            d_options.back().adopt(map.commit());
        }
        else {
            d_options.back().adopt(value);
        }
        return d_options.back().datum();
    }

    const kemd::Datum &prefixOptions(const char *prefix)
    {
        // The copy is made on the same allocator that options gives its managed datum, which takes
        // over the string.
        return options(kemd::Datum::copyString(prefix, d_env.allocator()));
    }

    // A module filled by `define` for `startupOptions`, as the global
    // `name`.
    gaxt::Module *defineModule(const char *name, const kemd::Datum &startupOptions)
    {
        // Held by pointer so that the module keeps its address when the vector grows: define
        // stores a pointer to its disposables registry in a closure.
        d_modules.push_back(std::make_unique<gaxt::Module>(&d_env.engine()));
        // The struct itself may be local, because define copies the pointers out of it; the
        // objects they point to belong to the fixture.
        const StatsModuleUtil::Application application{&d_env.objectFactory(),
                                                       &d_manager, &startupOptions};
        EXPECT_EQ(0, StatsModuleUtil::define(d_modules.back().get(), nullptr, application));
        d_env.setGlobal(name, d_modules.back()->scriptObject());
        return d_modules.back().get();
    }

    // The options are a plain null and not a map, so this module has no metrics prefix.
    gaxt::Module *defineModule() { return defineModule("stats", options(kemd::Datum::createNull(), false)); }

    std::string eval(const std::string &source) { return d_env.evaluate(source); }

    // What `source` prints, descriptor 1 on a pipe; its completion in
    // `*completion`.  Standard output is not flushed here: what shows was
    // flushed by the code under test.
    std::string captureStandardOutput(const std::string &source, std::string *completion)
    {
        // Sends text already waiting in the C buffer to the real output, so that it does not end
        // up in the pipe.
        std::fflush(stdout);
        int pipeEnds[2];
        EXPECT_EQ(0, ::pipe(pipeEnds));
        // Keeps the real output for later. Once the write end has been moved to descriptor 1 and
        // its first descriptor closed, putting the saved one back closes the last writer, and the
        // reads below can reach the end.
        const int saved = ::dup(1);
        ::dup2(pipeEnds[1], 1);
        ::close(pipeEnds[1]);
        *completion = d_env.evaluate(source);
        ::dup2(saved, 1);
        ::close(saved);
        // Reading starts after the script has finished, so what it prints must fit into the pipe's
        // own buffer; more would block the script.
        std::string text;
        char        buffer[256];
        ssize_t     n;
        // Read gives 0 once no writer is left, and a negative value on an error; both end the
        // loop.
        while ((n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0) {
            text.append(buffer, std::size_t(n));
        }
        ::close(pipeEnds[0]);
        return text;
    }

    gaxst::StatContextManager                  d_manager;  // outlives the contexts
    gaxm::ScriptEnvironmentTestUtil            d_env;
    // A deque, because modules keep referring to earlier options while new ones are added at the
    // back, and emplace_back there does not move existing elements.
    std::deque<kemd::ManagedDatum>             d_options;
    std::vector<std::unique_ptr<gaxt::Module>> d_modules;
};

TEST_F(StatsModuleTest, PropertiesAndConstantsInTheirOrder)
{
    defineModule();
    // Object.keys lists string names in the order they were added, so this fixes the order of the
    // calls in define as well as the set of names.
    EXPECT_EQ("printTable,tableToString,tableToCsv,StatContext,statContextValueType,"
              "StatContextTableInfoProvider,tableStockFunctions,"
              "statContextTableInfoProviderPrintType,statValueType,Metric,"
              "PerformanceMonitorMeasure,PerformanceMonitor,publishKivmMetrics,"
              "KivmPublicationType,KivmConfigurationUtil,orvs",
              eval("Object.keys(stats).join(',')"));
    // Comparing JSON text checks names, numbers and order of the constants in one go. The stock
    // functions are only checked to be there.
    const struct {
        // Printed on failure, to point at the entry of the table rather than at the loop.
        int         line;
        const char *expression;
        const char *json;
    } k_CASES[] = {
        {__LINE__, "stats.statContextValueType",
         R"({"TOTAL_VALUE":0,"ACTIVE_CHILDREN_TOTAL_VALUE":1,"DIRECT_VALUE":2,)"
         R"("EXPIRED_VALUE":3})"},
        {__LINE__, "stats.statContextTableInfoProviderPrintType",
         R"({"INT_VALUE":0,"NS_INTERVAL_VALUE":1})"},
        {__LINE__, "stats.statValueType", R"({"CONTINUOUS":0,"DISCRETE":1})"},
        {__LINE__, "stats.PerformanceMonitorMeasure",
         R"({"CPU_TIME":0,"CPU_TIME_USER":1,"CPU_TIME_SYSTEM":2,"CPU_UTIL":3,)"
         R"("CPU_UTIL_USER":4,"CPU_UTIL_SYSTEM":5,"RESIDENT_SIZE":6,)"
         R"("NUM_THREADS":7,"NUM_PAGEFAULTS":8,"VIRTUAL_SIZE":9})"},
        {__LINE__, "stats.KivmPublicationType",
         R"({"UNSPECIFIED":0,"TOTAL":1,"COUNT":2,"MIN":3,"MAX":4,"AVG":5,)"
         R"("RATE":6,"RATE_COUNT":7})"},
        {__LINE__, "Object.keys(stats.orvs).map(function (k) {"
                   "  return k + ':' + typeof stats.orvs[k]; })",
         R"(["cleanupOldFiles:function","printStats:function",)"
         R"("loadUlvaroStatsRequest:function"])"},
        {__LINE__, "[typeof stats.StatContext, typeof stats.Metric,"
                   " typeof stats.PerformanceMonitor, typeof stats.KivmConfigurationUtil,"
                   " typeof stats.KivmConfigurationUtil.setPreferredPublicationType,"
                   " stats.tableStockFunctions === undefined]",
         R"(["function","function","function","object","function",false])"},
    };
    for (const auto &c : k_CASES) {
        EXPECT_EQ(c.json, eval(std::string("JSON.stringify(") + c.expression + ")"))
            << "line " << c.line;
    }
}

// A table context t with one subcontext a of value 1234, and a provider p with a name and a value
// column. The value is set before the snapshot, because the column reads snapshots[0] and would
// otherwise miss it.
const char k_MODULE_TABLE[] =
    "(function () {"
    "  var t = stats.StatContext({ name: 't', isTable: true,"
    "                              values: [{ name: 'v', historySize: 1 }] });"
    "  var a = t.addSubcontext({ name: 'a' });"  // kept: not shown as deleted
    "  a.setValue(0, 1234);"
    "  t.snapshot();"
    "  var p = stats.StatContextTableInfoProvider(t);"
    "  p.setComparator(function (x, y) { return x.name < y.name; });"
    "  p.addDefaultIdColumn('Name', 0);"
    "  p.addIntColumn('V', 0, 0, function (r) {"
    "    return r.levels[0].snapshots[0].value; });"
    "  return { t: t, p: p, a: a };"
    "})()";

TEST_F(StatsModuleTest, TableTextsAreThePrintersAfterAnUpdate)
{
    defineModule();
    eval(std::string("var s = ") + k_MODULE_TABLE + ";");
    // The row t is the total, 1234 from a plus 0 of its own; *direct* is the part set on t itself,
    // which is nothing here.
    const std::string csv = "Name,V\n"
                            "t,1,234\n"
                            "*direct*,0\n"
                            "a,1,234\n";
    // The script has not updated the provider itself: the text function has to rebuild the rows.
    EXPECT_EQ(csv, eval("stats.tableToCsv(s.p)"));
    const std::string table = eval("stats.tableToString(s.p)");
    // Names are indented by two spaces a level. The first column is ten characters wide, which is
    // the indented *direct*, eight characters and two spaces.
    EXPECT_EQ("\n"
              "   Name   |   V  \n"
              "----------+------\n"
              "t         | 1,234\n"
              "  *direct*|     0\n"
              "  a       | 1,234\n",
              table);

    // A new row shows without an update of the script's own.
    eval("s.b = s.t.addSubcontext({ name: 'b' }); s.b.setValue(0, 7); s.t.snapshot();");
    // The total grows by the new row, 1234 + 7 = 1241, and the comparator puts b after a.
    EXPECT_EQ("Name,V\nt,1,241\n*direct*,0\na,1,234\nb,7\n", eval("stats.tableToCsv(s.p)"));

    std::string completion;
    // The printed text must equal the string form exactly. As the capture does not flush, this
    // also shows that printTable flushes std::cout.
    EXPECT_EQ(eval("stats.tableToString(s.p)"),
              captureStandardOutput("String(stats.printTable(s.p))", &completion));
    // A function without a result gives scripts null, not undefined.
    EXPECT_EQ("null", completion);

    // Not a provider: the binding layer's error, nothing printed.
    for (const char *function : {"printTable", "tableToString", "tableToCsv"}) {
        // The script goes through err, so the message arrives as the completion while the captured
        // output must stay empty.
        EXPECT_EQ("", captureStandardOutput(std::string("err(function () { stats.")
                                                + function + "({}); })",
                                            &completion));
        EXPECT_NE(std::string::npos, completion.find("arguments[0]")) << completion;
    }
}

TEST_F(StatsModuleTest, TableTextsLongerThanTheStackBuffer)
{
    defineModule();
    eval(std::string("var s = ") + k_MODULE_TABLE + ";"
         "var rows = [];"  // kept: a collected row would show as deleted
         "for (var i = 0; i < 600; ++i) {"
         "  rows.push(s.t.addSubcontext({ name: 'row' + (1000 + i) }));"
         "  rows[i].setValue(0, i); }"
         "s.t.snapshot();");
    // The shortest row, "row1000,0" with its newline, has 10 characters, so 600 rows give at least
    // 6000, well over the 4096 of the buffer.
    const std::string csv = eval("stats.tableToCsv(s.p)");
    EXPECT_LT(std::size_t(StatsModuleUtil::k_TABLE_TEXT_BUFFER_SIZE), csv.size());
    EXPECT_EQ(0u, csv.find("Name,V\nt,"));
    // Numbering from 1000 gives the names equal length, so they sort by text as by number; the
    // last one, for i = 599, is row1599.
    EXPECT_NE(std::string::npos, csv.find("\nrow1599,599\n"));
    EXPECT_EQ('\n', csv.back());
}

TEST_F(StatsModuleTest, MetricsWithoutAManagerDoNothing)
{
    defineModule();
    // No guard here, so the module is defined without a default manager. The object can still be
    // made and its methods return null; it just stays inactive, before and after the calls.
    EXPECT_EQ("[false,null,null,null,null,false]",
              eval("var m = new stats.Metric('a', 'b');"
                   "JSON.stringify([m.isActive(), m.increment(), m.update(5),"
                   " m.accumulateCountTotalMinMax(1, 2, 3, 4),"
                   " m.setCountTotalMinMax(1, 2, 3, 4), m.isActive()])"));
    // Arguments are checked even without a manager. Indexes start at 0, so the missing name is
    // arguments[1].
    EXPECT_NE(std::string::npos,
              eval("err(function () { new stats.Metric('a'); })").find("arguments[1]"));
    EXPECT_NE(std::string::npos,
              eval("err(function () { m.update('x'); })").find("arguments[0]"));
}

TEST_F(StatsModuleTest, MetricCategoriesFromThePrefix)
{
    // Manager and guard come before the modules, because "Metric" takes the default manager at the
    // time of define.
    kofm::MetricsManager manager;
    DefaultManagerGuard  guard(&manager);
    defineModule("none", options(kemd::Datum::createNull(), false));
    // A prefix that is not a string counts as none: the category below stays "a".
    defineModule("number", options(kemd::Datum::createInteger(5)));
    defineModule("app", prefixOptions("app."));

    // Each case has a category and name pair of its own, so a count of 1 can come from that case
    // alone. A third argument replaces the module's prefix, 'x.' giving "x.cpu" and not
    // "app.x.cpu", while undefined counts as left out.
    const struct {
        int         line;
        const char *script;
        const char *category;
        const char *name;
    } k_CASES[] = {
        {__LINE__, "new none.Metric('a', 'b')", "a", "b"},
        {__LINE__, "new number.Metric('a', 'c')", "a", "c"},
        {__LINE__, "new app.Metric('cpu', 'load')", "app.cpu", "load"},
        {__LINE__, "new app.Metric('cpu', 'load', 'x.')", "x.cpu", "load"},
        {__LINE__, "new app.Metric('cpu', 'idle', undefined)", "app.cpu", "idle"},
    };
    for (const auto &c : k_CASES) {
        EXPECT_EQ("true", eval(std::string("var m = ") + c.script + ";"
                               "m.update(3); m.isActive()"))
            << "line " << c.line;
        kofm::MetricRecord record;
        manager.collectorRepository()
            .defaultCollector(manager.metricRegistry().getId(c.category, c.name))
            .defaultCollector()
            .load(&record);
        EXPECT_EQ(1, record.count) << "line " << c.line;
        EXPECT_EQ(3.0, record.total) << "line " << c.line;
    }
}

TEST_F(StatsModuleTest, MetricUpdatesReachTheCollector)
{
    kofm::MetricsManager manager;
    DefaultManagerGuard  guard(&manager);
    defineModule("stats", prefixOptions("app."));
    // The collector that the script's Metric('cpu', 'load') writes to once the prefix is added, so
    // the C++ side can watch each call.
    kofm::Collector &collector = manager.collectorRepository()
                                     .defaultCollector(manager.metricRegistry().getId(
                                         "app.cpu", "load"))
                                     .defaultCollector();
    // Gives count, total, minimum and maximum in this order. Loading does not reset the collector:
    // the counts below go on from 2 to 3 to 6.
    auto values = [&collector] {
        kofm::MetricRecord r;
        collector.load(&r);
        return std::to_string(r.count) + " " + std::to_string(r.total) + " "
               + std::to_string(r.min) + " " + std::to_string(r.max);
    };
    // Two updates, 5 + 2 = 7 in total, with 2 as minimum and 5 as maximum.
    eval("var m = new stats.Metric('cpu', 'load'); m.update(5); m.update(2);");
    EXPECT_EQ("2 7.000000 2.000000 5.000000", values());
    // An increment is an update by 1: the total goes from 7 to 8, and 1 becomes the new minimum.
    eval("m.increment();");
    EXPECT_EQ("3 8.000000 1.000000 5.000000", values());
    // Count and total are added, 3 + 3 = 6 and 8 + 10 = 18, while the extremes are merged: 0.5 is
    // below 1 and 9 is above 5.
    eval("m.accumulateCountTotalMinMax(3, 10, 0.5, 9);");
    EXPECT_EQ("6 18.000000 0.500000 9.000000", values());
    // Setting replaces all four values without merging or ordering them, so the minimum 3 stays
    // above the maximum 2.
    eval("m.setCountTotalMinMax(1, 4, 3, 2);");  // a larger minimum too
    EXPECT_EQ("1 4.000000 3.000000 2.000000", values());
    // Updating with NaN counts as one update and turns the total into NaN, but leaves minimum and
    // maximum as they were set.
    eval("m.setCountTotalMinMax(0, 0, 2, 3); m.update(NaN);");
    kofm::MetricRecord r;
    collector.load(&r);
    EXPECT_EQ(1, r.count);
    // NaN is not equal even to itself, so the total needs isnan instead of a comparison.
    EXPECT_TRUE(std::isnan(r.total));
    EXPECT_EQ(2.0, r.min);
    EXPECT_EQ(3.0, r.max);

    // A disabled category records nothing.
    manager.metricRegistry().getCategory("app.cpu")->setEnabled(false);
    // The metric object was made while the category was enabled, so the state is looked at on
    // every call and not fixed at construction.
    EXPECT_EQ("false", eval("m.update(100); m.setCountTotalMinMax(9, 9, 9, 9);"
                            " m.isActive()"));
    collector.load(&r);
    EXPECT_EQ(1, r.count);
    EXPECT_EQ(2.0, r.min);
}

TEST_F(StatsModuleTest, MetricsKeepTheManagerOfTheDefinition)
{
    kofm::MetricsManager first;
    kofm::MetricsManager second;
    DefaultManagerGuard  guard(&first);
    defineModule();
    // The change comes after define on purpose. The guard still restores the default it found at
    // its own construction, not `first`.
    kofm::MetricsManager::setDefaultManager(&second);
    // "Metric" records into the manager of the definition; the publication
    // settings read the default manager at every call.
    eval("new stats.Metric('a', 'b').update(4);"
         "stats.KivmConfigurationUtil.setPreferredPublicationType('a', 'b', 3)");
    kofm::MetricRecord record;
    first.collectorRepository()
        .defaultCollector(first.metricRegistry().getId("a", "b"))
        .defaultCollector()
        .load(&record);
    EXPECT_EQ(1, record.count);
    // The same metric in both managers: the update of 4 went to `first`, whose publication type is
    // still 0, and the type 3 went to `second`.
    EXPECT_EQ(0, first.metricRegistry().getId("a", "b")->preferredPublicationType());
    EXPECT_EQ(3, second.metricRegistry().getId("a", "b")->preferredPublicationType());
    EXPECT_EQ(nullptr, second.metricRegistry().findCategory("x"));
}

TEST_F(StatsModuleTest, PublicationSettings)
{
    // Defined before there is a manager. Settings and publication look it up on each call, so the
    // one installed further down takes effect without a new module.
    defineModule("stats", prefixOptions("app."));
    const char k_SET[] = "stats.KivmConfigurationUtil.setPreferredPublicationType";

    // Without a manager: arguments checked, nothing else.
    EXPECT_EQ("null", eval(std::string("String(") + k_SET + "('cpu', 'load', 2))"));
    EXPECT_EQ("null", eval("String(stats.publishKivmMetrics())"));

    kofm::MetricsManager manager;
    auto                 publisher = std::make_shared<RecordingPublisher>();
    manager.addGeneralPublisher(publisher);
    DefaultManagerGuard guard(&manager);
    // The cases run in order on one metric. A rejected call must leave the type unchanged, so the
    // error cases expect the 7 of the last accepted one. The values 8 and -1 lie just outside the
    // range of 0 to 7, and 2.0 is the same script number as 2.
    const struct {
        int         line;
        const char *arguments;
        int         type;     // of app.cpu/load afterwards
        const char *outcome;  // "null" or a part of the error
    } k_CASES[] = {
        {__LINE__, "'cpu', 'load', 2", 2, "null"},
        {__LINE__, "'cpu', 'load', 2.0", 2, "null"},
        {__LINE__, "'cpu', 'load', 0", 0, "null"},
        {__LINE__, "'cpu', 'load', 7", 7, "null"},
        {__LINE__, "'cpu', 'load', 8", 7, "integer is not a kivm_PublicationType::Value"},
        {__LINE__, "'cpu', 'load', -1", 7, "integer is not a kivm_PublicationType::Value"},
        {__LINE__, "'cpu', 'load', 2.5", 7, "arguments[2]"},
        {__LINE__, "'cpu', 5, 1", 7, "arguments[1]"},
        {__LINE__, "'cpu', 'load'", 7, "arguments[2]"},
    };
    for (const auto &c : k_CASES) {
        const std::string outcome = eval(std::string("err(function () { return ") + k_SET
                                         + "(" + c.arguments + "); })");
        // "null" in the table only marks an accepted call; what err returns for it is 'no error'.
        if (std::string(c.outcome) == "null") {
            EXPECT_EQ("no error", outcome) << "line " << c.line;
        }
        else {
            EXPECT_NE(std::string::npos, outcome.find(c.outcome))
                << "line " << c.line << ": " << outcome;
        }
        EXPECT_EQ(c.type,
                  manager.metricRegistry().getId("app.cpu", "load")->preferredPublicationType())
            << "line " << c.line;
    }
    // The calls named 'cpu', but the prefix sent them all to "app.cpu", so no category without the
    // prefix came into being.
    EXPECT_EQ(nullptr, manager.metricRegistry().findCategory("cpu"));

    eval("new stats.Metric('cpu', 'load').update(1)");  // a collector to publish
    // Surplus arguments are ignored, whereas a missing one is an error in the cases above.
    EXPECT_EQ("null", eval("String(stats.publishKivmMetrics(1, 2))"));
    // Just one: the earlier publishKivmMetrics call ran while no manager was installed.
    EXPECT_EQ(1, publisher->d_publications);
    EXPECT_EQ(1, publisher->d_records);  // the one metric, app.cpu/load
}

TEST_F(StatsModuleTest, PerformanceMonitor)
{
    defineModule();
    // Two running processes with known ids, so the test need not start any itself.
    const std::string self   = std::to_string(getpid());
    const std::string parent = std::to_string(getppid());
    EXPECT_EQ("0,[]", eval("var m = new stats.PerformanceMonitor();"
                           "[m.numRegisteredPids(), JSON.stringify(m.statistics())].join()"));
    // Unregistering gives 0 on success and -1 for a process that is not registered.
    EXPECT_EQ("-1", eval("m.unregisterPid(" + parent + ")"));
    // Process id 0 means the calling process, whose record is then found under its real id.
    EXPECT_EQ("0", eval("m.registerPid(0, 'me')"));

    // Right after registration: the reset values, no average.
    EXPECT_EQ(self + ",me,number,object,pid,description,elapsedTime,startupTime,measures,"
                     "10,latestValue,minValue,maxValue,avgValue",
              eval("var r = m.find(" + self + ");"
                   "[r.pid, r.description, typeof r.elapsedTime,"
                   " typeof r.startupTime, Object.keys(r), r.measures.length,"
                   " Object.keys(r.measures[9])].join()"));
    // Before the first sample the minimum holds the largest double and the maximum the smallest
    // positive normal one, not 0. The average is NaN, as there is nothing yet to average.
    EXPECT_EQ("true", eval("r.measures.every(function (x) {"
                           "  return x.latestValue === 0 && x.minValue === Number.MAX_VALUE"
                           "    && x.maxValue === 2.2250738585072014e-308"
                           "    && isNaN(x.avgValue); })"));

    // Samples: threads counted, averages defined; records in ascending pid.
    EXPECT_EQ("0", eval("m.registerPid(" + parent + ", 'parent')"));
    EXPECT_EQ("[null,2]", eval("JSON.stringify([m.collect(), m.numRegisteredPids()])"));
    // After a single collect the average is that one sample, so it equals the latest value
    // exactly.
    EXPECT_EQ("true,true",
              eval("var t = m.find(" + self + ").measures[stats.PerformanceMonitorMeasure"
                   ".NUM_THREADS]; [t.latestValue >= 1, t.avgValue === t.latestValue].join()"));
    // Either process may have the smaller id, so the expected order is worked out at run time. The
    // registration order was self, then parent, which need not be ascending.
    const std::string ascending = getpid() < getppid() ? self + "," + parent
                                                       : parent + "," + self;
    EXPECT_EQ(ascending, eval("m.statistics().map(function (r) { return r.pid; }).join()"));
    // The index picks this process's record out of the two, to compare it with what find returns
    // for the same id.
    EXPECT_EQ("true", eval("var all = m.statistics(), i = all[0].pid == " + self
                           + " ? 0 : 1;"
                           "JSON.stringify(all[i]) === JSON.stringify(m.find(" + self + "))"));
    // An id that is not registered gives undefined, not null and not an error.
    EXPECT_EQ("undefined", eval("typeof m.find(1 << 30)"));
    EXPECT_EQ("null", eval("String(m.resetStatistics())"));
    // Here too 0 is the calling process: the first call removes it, the second finds nothing, and
    // the parent is the one left.
    EXPECT_EQ("0,-1,1", eval("[m.unregisterPid(0), m.unregisterPid(0),"
                             " m.numRegisteredPids()].join()"));
    EXPECT_NE(std::string::npos,
              eval("err(function () { m.registerPid('x', 'y'); })").find("arguments[0]"));
    // Calling the method on a plain object must fail with an error that names the expected type.
    EXPECT_NE(std::string::npos,
              eval("err(function () { m.find.call({}, 1); })").find("PerformanceMonitorAdapter"));
}

TEST(StatsModuleUtilPoolTest, BatchesGrowToThirtyTwo)
{
    int built = 0;
    // Engine and factory may be null because these adapters are only built and counted, not given
    // a context.
    StatsModuleUtil::ContextPool pool([&built](void *address, kyrma::Allocator *allocator) {
        ++built;
        StatsModuleUtil::constructStatContextAdapter(nullptr, nullptr, address, allocator);
    });
    std::vector<int>                                 batches;
    std::vector<std::shared_ptr<StatContextAdapter>> held;
    // The pool builds a batch when no adapter is free, so a jump in `built` marks a new batch and
    // the difference is its size.
    for (int i = 0, last = 0; i < 64; ++i) {
        held.push_back(pool.getObject());
        if (built != last) {
            batches.push_back(built - last);
            last = built;
        }
    }
    EXPECT_EQ((std::vector<int>{1, 2, 4, 8, 16, 32, 32}), batches);
    // The first six batches make 63 adapters, so the 64th request needs a seventh batch of 32: 63
    // + 32 = 95 built, of which 95 - 64 = 31 are free.
    EXPECT_EQ(95, pool.numObjects());
    EXPECT_EQ(31, pool.numAvailableObjects());
    held.clear();
    EXPECT_EQ(95, pool.numAvailableObjects());
    EXPECT_EQ(95, built);  // returned, not rebuilt
}

TEST_F(StatsModuleTest, PooledAdaptersKeepThePoolAlive)
{
    std::shared_ptr<StatsModuleUtil::ContextPool> pool = StatsModuleUtil::installContextPool(
        &d_env.engine(), &d_env.objectFactory(), nullptr);
    kyrma::ManagedPtr<StatContextAdapter> adapter =
        StatsModuleUtil::createStatContextAdapter(pool, nullptr);
    const std::weak_ptr<StatsModuleUtil::ContextPool> watch = pool;
    // The first batch is a single adapter, and it has been handed out.
    EXPECT_EQ(0, pool->numAvailableObjects());
    pool.reset();
    // Only the factory's creator and the adapter hold it now.
    d_env.objectFactory().registerFactory(zuku::TypeNameUtil::name<StatContextAdapter>(),
                                          [](zukt::CallContext *) {
                                              return kyrma::ManagedPtr<zukp::ScriptObject>();
                                          });
    // The variable and the factory's creator have let go of the pool, so the holder behind
    // `adapter` is its one remaining owner.
    ASSERT_FALSE(watch.expired());
    EXPECT_EQ(0, watch.lock()->numAvailableObjects());
    // Gives the adapter back and then drops the last reference to the pool, which is destroyed
    // within this call.
    adapter.reset();
    EXPECT_TRUE(watch.expired());
}

TEST_F(StatsModuleTest, AdaptersComeFromOnePoolAndGoBack)
{
    // Installed before the modules are defined, so that define finds a creator and keeps this
    // pool, whose counters the test reads.
    std::shared_ptr<StatsModuleUtil::ContextPool> pool = StatsModuleUtil::installContextPool(
        &d_env.engine(), &d_env.objectFactory(), nullptr);
    defineModule();
    defineModule("second", options(kemd::Datum::createNull(), false));  // shares it
    // Defining modules builds no adapters; the first batch waits for the first request.
    EXPECT_EQ(0, pool->numObjects());

    // Eight contexts no script keeps: batches of 1, 2, 4 and 8.
    eval("(function () { for (var i = 0; i < 8; ++i) {"
         "  stats.StatContext({ name: 'c' + i }); } })()");
    // Three batches hold 1 + 2 + 4 = 7, so the eighth context needs the batch of 8, which makes
    // 15.
    EXPECT_EQ(15, pool->numObjects());
    // An adapter returns to the pool when its script object is collected, so a collection is
    // forced before counting.
    d_env.collectGarbage();
    EXPECT_EQ(15, pool->numAvailableObjects());

    // Handed out again, reset for their new contexts.
    EXPECT_EQ("again,false,0,kept,true",
              eval("var kept = second.StatContext({ name: 'kept', isTable: true,"
                   "  values: [{ name: 'v', historySize: 1 }] });"
                   "var c = stats.StatContext({ name: 'again' });"
                   "[c.name, c.isDisposed(), c.numSubcontexts(), kept.name,"
                   " kept.isTable()].join()"));
    EXPECT_EQ(15, pool->numObjects());
    // The contexts 'kept' and 'again' hold one adapter each, 15 - 2 = 13, both taken from the
    // returned ones.
    EXPECT_EQ(13, pool->numAvailableObjects());

    // Subcontexts and views come from the grown pool too.
    EXPECT_EQ("a,a,1", eval("var sub = kept.addSubcontext({ name: 'a' }); kept.snapshot();"
                            "var view = kept.getSubcontext('a');"
                            "[sub.name, view.name, kept.numSubcontexts()].join()"));
    EXPECT_EQ(15, pool->numObjects());
    // The subcontext and the view of it are two script objects with an adapter each, so 13 - 2 =
    // 11 remain although there is one subcontext.
    EXPECT_EQ(11, pool->numAvailableObjects());
}

}  // namespace
