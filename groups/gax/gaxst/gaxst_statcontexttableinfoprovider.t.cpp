/*
 * Runs the provider end to end through scripts: a fixture publishes the C++ factories and printers
 * as global script functions, and each test evaluates script text and compares the string that
 * comes back. Most checks read the table as CSV, so one comparison covers rows, order and cells
 * together. The fixture's manager, registry and log observer are shared by the scripts and the C++
 * side, which lets a test count live contexts, dispose what was registered or look for logged
 * callback errors. Script globals such as `s` and `p` last for the whole test, so the steps of a
 * test build on one another and their order matters.
 */
#include <gaxst_statcontexttableinfoprovider.h>

#include <gaxst_statcontextadapter.h>
#include <gaxst_statcontextmanager.h>
#include <gaxst_tablestockfunctions.h>

#include <gaxm_scriptenvironmenttestutil.h>

#include <zuki_factoryutil.h>
#include <zuki_objectfactory.h>
#include <zuki_simpledisposablesregistry.h>
#include <zukp_scriptobject.h>
#include <zukt_callargs.h>
#include <zukt_callcontext.h>
#include <zuku_callutil.h>
#include <zuku_reader.h>
#include <zuku_typenameutil.h>
#include <zu3u_v8testenvironment.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_testobserver.h>

#include <kemd_manageddatum.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

using gaxst::StatContextAdapter;
typedef gaxst::StatContextTableInfoProvider Provider;

// The pieces join into one line of script without line breaks, so each statement needs its own
// semicolon or brace and a script comment inside would swallow the rest. `err` turns an exception
// into its message, which lets a test compare success and failure alike. `rows` trims the text
// before it drops the title, so a table without rows gives an empty string. `byName` answers
// whether `x` goes before `y`, not a negative or positive number.
const char k_PROVIDER_HELPERS[] =
    "function err(f) { try { f(); return 'no error'; }"
    "  catch (e) { return e.message; } }"
    // The rows of the CSV form, without the title line.
    "function rows(p) { return tableToCsv(p).trim().split('\\n').slice(1)"
    "  .join('|'); }"
    "function byName(x, y) { return String(x.name) < String(y.name); }"
    // A table "sessions" with rows "a" (open 5) and "bb" (open 1234) after
    // two snapshots.
    "function sessions() {"
    "  var t = StatContext({ name: 'sessions', isTable: true,"
    "    storeExpiredSubcontextValues: true, values: ["
    "    { name: 'open', historySize: 3 },"
    "    { name: 'bytes', historySize: 3, type: 1 } ] });"
    "  var a = t.addSubcontext({ name: 'a' }), b = t.addSubcontext({ name: 'bb' });"
    "  t.snapshot(); a.setValue(0, 5); b.setValue(0, 1234); t.snapshot();"
    "  return { t: t, a: a, b: b }; }";

// Makes the C++ body of one printing function, with the format and the refresh choice fixed at
// definition time. The script passes just the provider, which arrives here already converted to a
// `Provider` pointer.
auto printer(Provider::Format format, bool refresh)
{
    return [format, refresh](kemd::ManagedDatum *result,
                             Provider           *provider) {
        std::ostringstream out;
        // On failure `print` has already stored its error in `*result`, so nothing may overwrite
        // it here; the null is a mere placeholder, and the script sees the stored error as an
        // exception.
        if (provider->print(out, format, refresh, result) != 0) {
            return kemd::Datum::createNull();
        }
        // The text must be copied because `out` ends with this call. The copy is made with the
        // allocator of `result`, which takes it over, and the returned datum refers to what
        // `result` now holds.
        result->adopt(kemd::Datum::copyString(out.str(), result->allocator()));
        return result->datum();
    };
}


// A script environment with the module functions these tests need as
// globals: "StatContext", "StatContextTableInfoProvider", and the printers
// "printTable" and "tableToCsv" (with an update first) and "csvAsItIs"
// (without).
struct ProviderTest : ::testing::Test {
    // The logger manager is given the address of the observer, so the observer must exist first.
    // The rest of the body registers the adapter factory, publishes the globals and loads the
    // helpers; the lambdas that capture `this` reach the fixture's manager and registry and must
    // not outlive it.
    ProviderTest()
    : d_logs(&d_observer, kivl_LoggerManagerConfiguration())
    {
        zuki::ObjectFactory *factory = &d_env.objectFactory();
        zukp::Engine        *engine  = &d_env.engine();
        // Filter, order and custom column callbacks receive context views that come from the
        // object factory. It finds the maker under the type name registered here, and the maker
        // builds an adapter that has no context yet.
        factory->registerFactory(
            zuku::TypeNameUtil::name<StatContextAdapter>(),
            [this, engine, factory](zukt::CallContext *) {
                return zuki::FactoryUtil::create(
                    engine, kyrma::ManagedPtrUtil::make<StatContextAdapter>(
                                nullptr, engine, factory, &d_registry, nullptr));
            });
        // Contexts made by scripts belong to `d_manager`, which is why `numLiveContexts` can later
        // tell whether a script still keeps one alive.
        define("StatContext", [this, factory](kemd::ManagedDatum *result,
                                              const kemd::Datum  &config) {
            return StatContextAdapter::create(result, &d_manager, factory,
                                              nullptr, config);
        });
        // Passing `d_registry` puts the providers within reach of the registry's `dispose`, which
        // the last test relies on. The argument stays an unconverted reader, so `create` itself
        // produces the type errors for a wrong one.
        define("StatContextTableInfoProvider",
               [this, engine, factory](kemd::ManagedDatum *result,
                                       const zuku::Reader &context) {
                   return Provider::create(result, engine, nullptr, factory,
                                           &d_registry, context);
               });
        // The printers differ in the refresh flag: with `true` the filter and order callbacks run
        // again on each printing, with `false` the rows of the last update are shown or refused.
        define("printTable", printer(Provider::e_TABLE, true));
        define("tableToCsv", printer(Provider::e_CSV, true));
        define("csvAsItIs", printer(Provider::e_CSV, false));
        define("tableStockFunctions", [](kemd::ManagedDatum *result) {
            gaxst::TableStockFunctions::catalogue(result);
            return result->datum();
        });
        d_env.evaluate(k_PROVIDER_HELPERS);
    }

    // Releases the function handles while the engine that made them still exists. The declaration
    // order, with `d_functions` after `d_env`, has the same effect, so keep it if members are
    // moved.
    ~ProviderTest() override { d_functions.clear(); }

    // Publishes a C++ callable as a global script function. The callable's own parameter types
    // decide how the script arguments are converted, after a leading `kemd::ManagedDatum *` for
    // the result or error; a failed conversion reaches the script as an exception. The callable is
    // copied into a lambda that is not mutable, so its call operator must be const.
    template <class FUNCTION>
    void define(const char *name, FUNCTION function)
    {
        d_functions.push_back(d_env.engine().anonymousFunction(
            [function](zukp::ScriptObject *, zukt::CallContext *context,
                       const zukt::CallArgs &arguments) {
                return zuku::CallUtil::invokeFunction(function, context,
                                                      arguments);
            }));
        // The global is set from a raw pointer, while the owning handle stays in `d_functions`
        // until the fixture ends.
        d_env.setGlobal(name, d_functions.back().get());
    }

    std::string eval(const std::string &source) { return d_env.evaluate(source); }

    // Counts the messages of the provider's own log category that contain `text`. The count runs
    // from the start of the current test and is not reset between cases, since each test has a
    // fixture of its own.
    int countLogged(const std::string &text) const
    {
        int count = 0;
        for (const auto &p : d_observer.publications()) {
            count += p.category == "GAXST.STATCONTEXTTABLEINFOPROVIDER"
                  && p.message.find(text) != std::string::npos;
        }
        return count;
    }

    // Declaration order matters: the observer outlives the logger manager that publishes to it,
    // and the context manager outlives the script environment whose adapters were created with it.
    kivl_TestObserver                                  d_observer;
    kivl_LoggerManager                                 d_logs;
    gaxst::StatContextManager                          d_manager;
    gaxm::ScriptEnvironmentTestUtil                    d_env;
    zuki::SimpleDisposablesRegistry                    d_registry;
    std::vector<kyrma::ManagedPtr<zukp::ScriptObject>> d_functions;
};

// A subcontext of a table passes as a table too. The disposed case uses a context that was a
// table, so its error can come from the disposal alone and not from the table check.
TEST_F(ProviderTest, TheFactoryFunctionTakesLiveTableContexts)
{
    const std::string wanted(zuku::TypeNameUtil::name<StatContextAdapter>());
    // Each row records its own `__LINE__`, so a failure inside the loop names the case and not the
    // shared expectation. The tables of the other tests do the same.
    const struct {
        int         line;
        const char *argument;
        std::string outcome;
    } k_CASES[] = {
        {__LINE__, "s.t", "no error"},
        {__LINE__, "s.t.getSubcontext('a')", "no error"},
        {__LINE__, "5", "Expected: " + wanted + " but received: int from arguments[0]"},
        {__LINE__, "{}", "Expected: " + wanted + " but received: Map from arguments[0]"},
        {__LINE__, "StatContext({ name: 'plain' })", "Context must be a table."},
        {__LINE__, "(function () { var x = StatContext({ name: 'x', isTable: true });"
                   " x.dispose(); return x; })()",
         "Context is disposed."},
    };
    eval("var s = sessions();");
    for (const auto &c : k_CASES) {
        EXPECT_EQ(c.outcome,
                  eval(std::string("err(function () { StatContextTableInfoProvider(")
                       + c.argument + "); })"))
            << "line " << c.line;
    }
    // Scripts may also use the function as a constructor; this checks that the `new` form is
    // accepted as well as the plain call.
    EXPECT_EQ("true", eval("new StatContextTableInfoProvider(s.t) !== undefined"));
}

// The root row shows the total of its subcontexts: 5 + 1234 = 1239, and half of that is 619.50.
// The `*direct*` row carries the root's own values, here 0, and reaches the custom column as level
// 1, kind 2 with the root's name. A custom cell is printed as a script value, which is why its
// strings appear in quotes.
TEST_F(ProviderTest, ColumnsOfEveryKind)
{
    eval("var s = sessions();"
         "var p = StatContextTableInfoProvider(s.t);"
         "p.setComparator(byName);"
         "p.setColumnGroup('Who');"
         "p.addDefaultIdColumn('Name', 0);"
         "p.setColumnGroup('Values');"
         "p.addIntColumn('Open', 0, 0, function (r) {"
         "  return r.levels[0].snapshots[0].value; });"
         "p.addDoubleColumn('Half', 0, 0, function (r) {"
         "  return r.levels[0].snapshots[0].value / 2; });"
         "p.addConstantColumn('K', 5);"
         "p.addConstantColumn('Obj', { x: [1, 'two'] });"
         "p.addCustomColumn('C', function (level, context, kind) {"
         "  return level + ':' + kind + ':' + context.name; });");
    // The separators of thousands are commas in the CSV form too.
    EXPECT_EQ("Name,Open,Half,K,Obj,C\n"
              "sessions,1,239,619.50,5,[ [ x = [ 1 \"two\" ] ] ],\"0:0:sessions\"\n"
              "*direct*,0,0.00,5,[ [ x = [ 1 \"two\" ] ] ],\"1:2:sessions\"\n"
              "a,5,2.50,5,[ [ x = [ 1 \"two\" ] ] ],\"1:0:a\"\n"
              "bb,1,234,617.00,5,[ [ x = [ 1 \"two\" ] ] ],\"1:0:bb\"\n",
              eval("tableToCsv(p)"));
    // Column groups show in this form but not in CSV. A group applies to the columns added after
    // `setColumnGroup`, so "Who" covers the name column and "Values" the other five. Names are
    // indented two blanks a level, and the maximum width 0 given to the name column does not
    // shorten them: `*direct*` with its indent takes the full 10 characters.
    EXPECT_EQ("\n"
              "   Who    |                          Values                          \n"
              "   Name   | Open |  Half | K|           Obj          |       C       \n"
              "----------+------+-------+--+------------------------+---------------\n"
              "sessions  | 1,239| 619.50| 5| [ [ x = [ 1 \"two\" ] ] ]| \"0:0:sessions\"\n"
              "  *direct*|     0|   0.00| 5| [ [ x = [ 1 \"two\" ] ] ]| \"1:2:sessions\"\n"
              "  a       |     5|   2.50| 5| [ [ x = [ 1 \"two\" ] ] ]|        \"1:0:a\"\n"
              "  bb      | 1,234| 617.00| 5| [ [ x = [ 1 \"two\" ] ] ]|       \"1:0:bb\"\n",
              eval("printTable(p)"));
}

// A row goes away just when the filter returns the value `false` itself. Other falsy results and
// exceptions keep it, so a broken filter shows too much and not too little.
TEST_F(ProviderTest, FiltersKeepEverythingButFalse)
{
    eval("var s = sessions(); var calls = [];"
         "var p = StatContextTableInfoProvider(s.t);"
         "p.setComparator(byName); p.addDefaultIdColumn('Name', 0);");
    const struct {
        int         line;
        const char *body;
        const char *rows;
    } k_CASES[] = {
        {__LINE__, "return 0;", "sessions|*direct*|a|bb"},
        {__LINE__, "return '';", "sessions|*direct*|a|bb"},
        {__LINE__, "return undefined;", "sessions|*direct*|a|bb"},
        {__LINE__, "return null;", "sessions|*direct*|a|bb"},
        {__LINE__, "throw new Error('bad filter');", "sessions|*direct*|a|bb"},
        {__LINE__, "return false;", ""},
        {__LINE__, "return c.name !== 'a';", "sessions|*direct*|bb"},
        {__LINE__, "return k !== 2;", "sessions|a|bb"},
        {__LINE__, "return c.name === 'sessions' && k === 0;", "sessions"},
    };
    for (const auto &c : k_CASES) {
        // Replaces the filter of the previous case on the same provider, whose order and name
        // column stay in place.
        eval(std::string("p.setFilter(function (c, k, l) { ") + c.body + " });");
        EXPECT_EQ(c.rows, eval("rows(p)")) << "line " << c.line;
    }
    // One update asks the filter about four rows: the root, its `*direct*` row, "a" and "bb". Each
    // call throws and is logged once.
    EXPECT_EQ(4, countLogged("bad filter")) << "once a call, four calls";

    // The arguments: a view, the kind, and the level of the context's row.
    eval("p.setFilter(function (c, k, l) { calls.push(c.name + ':' + k + ':' + l); });"
         "rows(p);");
    // The direct row is asked about as kind 2 with level 0, the level of the context it belongs
    // to, although a custom column sees the same row at level 1. The calls are sorted because
    // their order is not part of the check.
    EXPECT_EQ("a:0:1,bb:0:1,sessions:0:0,sessions:2:0",
              eval("calls.sort().join()"));

    // Filtered contexts hide their subcontexts unless asked otherwise.
    eval("p.setFilter(function (c, k, l) { return l > 0; });");
    // Both root calls have level 0 and are refused, so "a" and "bb" vanish with their parent even
    // though the filter would accept them at level 1.
    EXPECT_EQ("", eval("rows(p)"));
    eval("p.considerChildrenOfFilteredContexts(true);");
    EXPECT_EQ("a|bb", eval("rows(p)"));

    // Only the latest function runs; null removes the filter.
    eval("var first = 0, second = 0;"
         "p.setFilter(function () { ++first; return false; });"
         "p.setFilter(function () { ++second; return true; }); rows(p);");
    // A single update with four rows gives four calls of the second function and none of the
    // replaced one.
    EXPECT_EQ("0,4", eval("[first, second].join()"));
    eval("p.setFilter(null);");
    EXPECT_EQ("sessions|*direct*|a|bb", eval("rows(p)"));
    eval("p.setFilter(function () { return false; }); p.setFilter(undefined);");
    EXPECT_EQ("sessions|*direct*|a|bb", eval("rows(p)"));

    // Two checks apply in turn: the value must be an object, which 3 is not, and then a function,
    // which `{}` is not. Null and undefined pass as requests to remove the function.
    EXPECT_EQ("function from arguments[0]",
              eval("err(function () { p.setFilter({}); })"));
    EXPECT_EQ("Expected: object but received: int from arguments[0]",
              eval("err(function () { p.setComparator(3); })"));
    EXPECT_EQ("sessions|*direct*|a|bb", eval("rows(p)"))
        << "a failed call changes nothing";
}

// A true result puts `x` before `y`. The root and its `*direct*` row stay in front whatever the
// comparator says, since it ranks subcontexts only.
TEST_F(ProviderTest, ComparatorsOrderSubcontexts)
{
    eval("var s = sessions(); s.t.addSubcontext({ name: 'c' }); s.t.snapshot();"
         "var p = StatContextTableInfoProvider(s.t); p.addDefaultIdColumn('id', 0);");
    // The third comparator ranks "bb" first and gives false or undefined for "a" against "c", so
    // those two have no fixed order and the expected text stops after "bb|". A comparator that
    // throws fixes no order at all, hence its empty expectation.
    const struct {
        int         line;
        const char *comparator;
        const char *rows;
    } k_CASES[] = {
        {__LINE__, "byName", "a|bb|c"},
        {__LINE__, "function (x, y) { return String(x.name) > String(y.name); }",
         "c|bb|a"},
        {__LINE__, "function (x, y) { return x.name === 'bb' ||"
                   " (y.name !== 'bb' && undefined); }",
         "bb|"},
        {__LINE__, "function () { throw new Error('bad order'); }", ""},
    };
    for (const auto &c : k_CASES) {
        eval(std::string("p.setComparator(") + c.comparator + ");");
        const std::string rows = eval("rows(p)");
        // Compares a prefix, so that a case can leave the unspecified tail of the order open.
        EXPECT_EQ(0u, rows.find(std::string("sessions|*direct*|") + c.rows))
            << "line " << c.line << ": " << rows;
    }
    // How often the comparator runs depends on the sorting, so the test asks for at least one
    // logged error and no exact number.
    EXPECT_LT(0, countLogged("bad order"));
}

// The table has no subcontexts and so prints a single row, with one cell for each column. The
// functions read the global `ret` when a cell is printed, which lets all cases share one provider.
TEST_F(ProviderTest, IntegerCellsFromScriptFunctions)
{
    eval("var u = StatContext({ name: 'u', isTable: true,"
         "  values: [{ name: 'v', historySize: 2 }] });"
         "var ret; var p = StatContextTableInfoProvider(u);"
         "p.printIntsWithSeparator(false);"
         "p.addIntColumn('I', 0, 0, function () { if (ret === 'throw')"
         "  throw new Error('column broke'); return ret; });"
         "p.addIntColumn('T', 0, 1, function () { return ret; });"
         "p.addDoubleColumn('D', 0, 1, function () { return ret; });");
    // Integer columns cut towards zero (2.9 gives 2, -2.9 gives -2) and show N/A for infinities,
    // NaN and 1e30, which no integer can hold; the double column prints those as they are. A
    // result that is not a number, or a failed call, gives -1. In the 'throw' case just column "I"
    // throws: the other two return the string itself and reach -1 that way. Print type 1 turns
    // 1500 into "1.50 us" in an integer column but leaves the double column a plain number.
    const struct {
        int         line;
        const char *value;
        const char *cells;
    } k_CASES[] = {
        {__LINE__, "2.9", "2,2 ns,2.90"},
        {__LINE__, "-2.9", "-2,-2 ns,-2.90"},
        {__LINE__, "1500", "1500,1.50 us,1500.00"},
        {__LINE__, "Infinity", "N/A,N/A,inf"},
        {__LINE__, "-Infinity", "N/A,N/A,-inf"},
        {__LINE__, "NaN", "N/A,N/A,nan"},
        {__LINE__, "1e30", "N/A,N/A,1000000000000000019884624838656.00"},
        {__LINE__, "'x'", "-1,-1 ns,-1.00"},
        {__LINE__, "'throw'", "-1,-1 ns,-1.00"},
        {__LINE__, "undefined", "-1,-1 ns,-1.00"},
    };
    for (const auto &c : k_CASES) {
        eval(std::string("ret = ") + c.value + ";");
        EXPECT_EQ(std::string("I,T,D\n") + c.cells + "\n", eval("tableToCsv(p)"))
            << "line " << c.line;
    }
    EXPECT_LE(1, countLogged(
                    "Uncaught application error: error(1,'Uncaught Error: column broke"))
        << "the failed call is logged";
}

// Several calls break more than one rule, and the error they report fixes the order of the checks:
// print type first, then that the argument is a function, then the value index. For example `(9,
// 0, {})` has a bad index and a bad function and reports the function. The table has two values,
// so 2 is the first index out of range.
TEST_F(ProviderTest, ColumnChecksInOrder)
{
    eval("var s = sessions(); var p = StatContextTableInfoProvider(s.t);"
         "function f() { return 1; }");
    const struct {
        int         line;
        const char *call;
        const char *error;
    } k_CASES[] = {
        {__LINE__, "p.addIntColumn('x', 0, 2, {})",
         "integer is not a StatContextTableInfoProvider::PrintType"},
        {__LINE__, "p.addDoubleColumn('x', 9, -1, f)",
         "integer is not a StatContextTableInfoProvider::PrintType"},
        {__LINE__, "p.addIntColumn('x', 9, 0, {})",
         "expected 'function', but received 'aggregate'"},
        {__LINE__, "p.addIntColumn('x', 2, 0, f)", "Invalid value index."},
        {__LINE__, "p.addDoubleColumn('x', -1, 1, f)", "Invalid value index."},
        {__LINE__, "p.addIntColumn('x', 0, 0, 5)", "expected 'object'"},
        {__LINE__, "p.addCustomColumn('x', {})",
         "Expected: function but received: Map from arguments[1]"},
        {__LINE__, "p.addCustomColumn('x', 5)",
         "Expected: function but received: int from arguments[1]"},
        {__LINE__, "p.setStockFilter(4)", "Index is out of range."},
        {__LINE__, "p.setStockFilter(-1)", "Index is out of range."},
        {__LINE__, "p.setStockComparator(1)", "Index is out of range."},
    };
    for (const auto &c : k_CASES) {
        const std::string error =
            eval(std::string("err(function () { ") + c.call + "; })");
        // Looks for a part of the message, because some of these errors come from argument
        // conversion and carry more text around it.
        EXPECT_NE(std::string::npos, error.find(c.error))
            << "line " << c.line << ": " << error;
    }
    // The title line of a provider without columns is empty, so any column added by a failed call
    // would show here.
    EXPECT_EQ("\n", eval("tableToCsv(p).split('\\n')[0] + '\\n'"))
        << "no column was added";
}

// The catalogue gives scripts the indexes that the stock methods expect. The first check pairs
// sample indexes with the sizes of the four groups: 15 integer functions make 14 the last valid
// index, and a single order makes 0 the only one.
TEST_F(ProviderTest, StockCatalogueAndColumnChecks)
{
    EXPECT_EQ("14,3,3,0,15,4,4,1",
              eval("var c = tableStockFunctions();"
                   "[c.integer.averagePerEvent, c.double.rate,"
                   " c.filter.filterNonDeletedNonPositiveSum,"
                   " c.sort.sortTotalValueDescending,"
                   " Object.keys(c.integer).length, Object.keys(c.double).length,"
                   " Object.keys(c.filter).length, Object.keys(c.sort).length].join()"));
    EXPECT_EQ("value,valueDifference,increments,incrementsDifference,decrements,"
              "decrementsDifference,min,absoluteMin,max,absoluteMax,events,"
              "eventsDifference,sum,sumDifference,averagePerEvent",
              eval("Object.keys(c.integer).join()"));

    eval("var s = sessions(); var p = StatContextTableInfoProvider(s.t);");
    // The function index is checked before the value index, and the value type before the
    // locations: events (10) on "open" fails on its type, so 'a' and 'b' are never read. Each
    // function reads as many locations as it needs, so increments (2) ignores its second argument
    // and absoluteMin (7) both. With a history size of 3, snapshot indexes 0 to 2 are valid and 3
    // is not; level 1 does not exist because the values have no additional levels.
    const struct {
        int         line;
        const char *call;
        const char *error;
    } k_CASES[] = {
        {__LINE__, "p.addStockIntColumn('x', 9, 15, 0, 0)", "Invalid function index."},
        {__LINE__, "p.addStockIntColumn('x', 9, -1, 0, 0)", "Invalid function index."},
        {__LINE__, "p.addStockDoubleColumn('x', 0, 4, 0, 0)", "Invalid function index."},
        {__LINE__, "p.addStockIntColumn('x', 2, 0, 0, 0)", "Invalid value index."},
        {__LINE__, "p.addStockIntColumn('x', 0, 10, 0, 0)", "Invalid value type."},
        {__LINE__, "p.addStockIntColumn('x', 0, 14, 'a', 'b')", "Invalid value type."},
        {__LINE__, "p.addStockIntColumn('x', 0, 2, 0, 'never read')", "no error"},
        {__LINE__, "p.addStockIntColumn('x', 0, 7, 'a', {})", "no error"},
        {__LINE__, "p.addStockDoubleColumn('x', 0, 3, { level: 1, index: 1 }, 0)",
         "The locations must have the same level."},
        {__LINE__, "p.addStockIntColumn('x', 0, 0, { index: 2 })",
         "Expected: int but received: undefined from arguments[3].level"},
        {__LINE__, "p.addStockIntColumn('x', 0, 0, 2.5)",
         "Expected: int but received: double from arguments[3]"},
        {__LINE__, "p.addStockIntColumn('x', 1, 11, 0, 'b')",
         "Expected: int but received: string from arguments[4]"},
        {__LINE__, "p.addStockIntColumn('x', 0, 0, 3)",
         "The location is outside the value's history."},
        {__LINE__, "p.addStockIntColumn('x', 0, 0, { level: 1, index: 0 })",
         "The location is outside the value's history."},
        {__LINE__, "p.addStockIntColumn('x', 0, 1, 0, -1)",
         "The location is outside the value's history."},
        {__LINE__, "p.addStockIntColumn('x', 0, 0, 2)", "no error"},
    };
    for (const auto &c : k_CASES) {
        EXPECT_EQ(c.error, eval(std::string("err(function () { ") + c.call + "; })"))
            << "line " << c.line;
    }
    EXPECT_EQ("x,x,x", eval("tableToCsv(p).split('\\n')[0]"))
        << "only the three successful calls added columns";
}

TEST_F(ProviderTest, StockColumnValues)
{
    // One row per case: value "g" (gauge, 10 slots then 2) and "d"
    // (samples, 3 slots).
    eval("var u = StatContext({ name: 'u', isTable: true, values: ["
         "  { name: 'g', historySize: 10, additionalLevels: [2] },"
         "  { name: 'd', historySize: 3, type: 1 } ] });"
         "var p = StatContextTableInfoProvider(u); p.printIntsWithSeparator(false);");
    // The gauge goes 100 -> 160 over the last snapshot; the samples get 3
    // events summing to 10 in the last interval and none in the one before.
    // Level 1 receives a snapshot each tenth snapshot: 100, then 160.
    eval("u.setValue(0, 100); u.reportValue(1, 1);"
         "for (var i = 0; i < 19; ++i) u.snapshot();"
         "u.setValue(0, 160); u.reportValue(1, 2); u.reportValue(1, 3);"
         "u.reportValue(1, 5); u.snapshot();");
    // The gauge was set twice, giving 2 increments, and its absolute minimum is its starting 0.
    // The samples count 1 + 3 = 4 events and sum to 1 + 10 = 11. The average over the last
    // interval is 10 / 3, cut to 3; an interval without events has no average or minimum and shows
    // N/A. The rate is 60 over one snapshot at level 0, and 60 over ten, 6.00, at level 1. The
    // last cell equals (100 + 160) / 2.
    const struct {
        int         line;
        const char *column;
        const char *cell;
    } k_CASES[] = {
        {__LINE__, "Int('x', 0, 0, 0)", "160"},
        {__LINE__, "Int('x', 0, 1, 0, 1)", "60"},
        {__LINE__, "Int('x', 0, 2, 0)", "2"},
        {__LINE__, "Int('x', 0, 7)", "0"},
        {__LINE__, "Int('x', 0, 9)", "160"},
        {__LINE__, "Int('x', 1, 10, 0)", "4"},
        {__LINE__, "Int('x', 1, 11, 0, 1)", "3"},
        {__LINE__, "Int('x', 1, 12, 0)", "11"},
        {__LINE__, "Int('x', 1, 13, 0, 1)", "10"},
        {__LINE__, "Int('x', 1, 14, 0, 1)", "3"},
        {__LINE__, "Int('x', 1, 14, 1, 2)", "N/A"},
        {__LINE__, "Int('x', 1, 6, 1)", "N/A"},
        {__LINE__, "Double('x', 0, 3, 1, 0)", "60.00"},
        {__LINE__, "Double('x', 0, 3, { level: 1, index: 1 }, { level: 1, index: 0 })",
         "6.00"},
        {__LINE__, "Double('x', 0, 0, 1, 0)", "1.00"},
        {__LINE__, "Double('x', 0, 2, 1, 0)", "130.00"},
    };
    for (const auto &c : k_CASES) {
        // Builds the method name by inserting "Column" before the first parenthesis, so "Int('x',
        // 0, 0, 0)" becomes "q.addStockIntColumn('x', 0, 0, 0)". A fresh provider for each case
        // keeps the output to one column.
        eval(std::string("var q = StatContextTableInfoProvider(u);"
                         "q.printIntsWithSeparator(false); q.addStock")
             + std::string(c.column).insert(std::string(c.column).find('('),
                                            "Column") + ";");
        EXPECT_EQ(std::string("x\n") + c.cell + "\n", eval("tableToCsv(q)"))
            << "line " << c.line;
    }
}

TEST_F(ProviderTest, StockFiltersAndOrder)
{
    // Prepares two kinds of ended subcontexts. "zero" is disposed and cleaned up, so it survives
    // just in the `*expired*` row; "gone" is disposed without a cleanup, so it keeps a row of its
    // own, shown in parentheses.
    eval("var s = sessions(); var z = s.t.addSubcontext({ name: 'zero' });"
         "s.t.snapshot(); z.dispose(); s.t.snapshot(); s.t.cleanup();"
         "var gone = s.t.addSubcontext({ name: 'gone' }); s.t.snapshot();"
         "gone.dispose(); s.t.snapshot();"
         "var p = StatContextTableInfoProvider(s.t); p.addDefaultIdColumn('id', 0);"
         "p.setComparator(byName);");
    const struct {
        int         line;
        int         filter;
        const char *rows;
    } k_CASES[] = {
        {__LINE__, 0, "sessions|*expired*|a|bb|(gone)"},
        {__LINE__, 1, ""},
        {__LINE__, 2, "sessions|a|bb|(gone)"},  // direct and expired are 0
        {__LINE__, 3, ""},
    };
    for (const auto &c : k_CASES) {
        eval("p.setStockFilter(" + std::to_string(c.filter) + ");");
        EXPECT_EQ(c.rows, eval("rows(p)")) << "line " << c.line;
    }
    // The root fails "filterParents" and "filterNonDeletedNonPositiveSum"
    // (no decrements): its subcontexts show only when asked for.
    eval("p.considerChildrenOfFilteredContexts(true); p.setStockFilter(1);");
    EXPECT_EQ("a|bb|(gone)", eval("rows(p)"));
    eval("p.setStockFilter(3);");
    EXPECT_EQ("(gone)", eval("rows(p)"));
    eval("p.considerChildrenOfFilteredContexts(false);");
    eval("p.setStockFilter(0); p.setStockComparator(0);");
    // The stock order puts the larger total first: 1234, 5, then 0 for "gone". The `*expired*` row
    // keeps its place ahead of the subcontexts.
    EXPECT_EQ("sessions|*expired*|bb|a|(gone)", eval("rows(p)"));
}

// Disposing a subcontext marks it deleted, and the later `cleanup` frees it; the steps here follow
// that order because a disposed row that has not been cleaned up could still be shown.
TEST_F(ProviderTest, ContextsThatGoAndCallbacksThatMeddle)
{
    eval("var s = sessions(); var p = StatContextTableInfoProvider(s.t);"
         "p.addDefaultIdColumn('id', 0); p.setComparator(byName); var kept;");
    // A kept view fails once its context is gone.
    eval("p.setFilter(function (c) { if (c.name === 'a') kept = c; });"
         "rows(p); s.a.dispose(); s.t.snapshot(); s.t.cleanup();");
    EXPECT_EQ("The context no longer exists.",
              eval("err(function () { kept.numValues(); })"));
    // Rows of a cleaned-up context are not printed without an update.
    EXPECT_EQ("Context is disposed.", eval("err(function () { csvAsItIs(p); })"))
        << "a row's context went after the last update";
    eval("p.update();");
    EXPECT_EQ("no error", eval("err(function () { csvAsItIs(p); })"));
    // The adapter `b` is a second one for the same context and stays reachable, yet it does not
    // keep the context: the rows of the last update are refused all the same.
    eval("p.update(); var b = s.t.getSubcontext('bb'); s.b.dispose();"
         "s.t.snapshot(); s.t.cleanup();");
    EXPECT_EQ("Context is disposed.", eval("err(function () { csvAsItIs(p); })"));
    EXPECT_EQ("sessions|*expired*", eval("rows(p)"));

    // Cleaning up, or changing the table, from inside its printing fails.
    eval("var c = s.t.addSubcontext({ name: 'c' }); s.t.snapshot(); c.dispose();"
         "s.t.snapshot();"
         "p.addCustomColumn('X', function (l, v, k) {"
         "  return err(function () { s.t.cleanup(); }) + '/' +"
         "    err(function () { p.addConstantColumn('no', 1); }) + '/' +"
         "    err(function () { p.update(); }); });");
    EXPECT_EQ("id,X\n"
              "sessions,\"Contexts cannot be cleaned up while a table is updated or "
              "printed./The table cannot change while it is updated or printed./"
              "The table cannot change while it is updated or printed.\"",
              eval("tableToCsv(p).split('\\n').slice(0, 2).join('\\n')"));
    EXPECT_EQ("1", eval("s.t.numSubcontexts()")) << "c was not cleaned up";

    // A callback that disposes the owner of the root during an update:
    // the walk ends on a live context, later updates fail.
    eval("var q = StatContextTableInfoProvider(s.t); q.addDefaultIdColumn('id', 0);"
         "q.setFilter(function () { s.t.dispose(); });");
    EXPECT_EQ("no error", eval("err(function () { q.update(); })"));
    EXPECT_EQ(0, d_manager.numLiveContexts());
    EXPECT_EQ("Context is disposed.", eval("err(function () { q.update(); })"));
    EXPECT_EQ("Context is disposed.", eval("err(function () { printTable(q); })"));
    EXPECT_EQ("Context is disposed.", eval("err(function () { csvAsItIs(q); })"));
}

// After the inner function returns, the global `p` is the one way to reach the context's adapter
// and the four callbacks. They survive a collection because the provider reports them to the
// collector as its references.
TEST_F(ProviderTest, TheProviderKeepsItsContextAndFunctionsAlive)
{
    // The provider's script object is the only reference to the context's
    // adapter and to its functions.
    eval("var p = (function () { var s = sessions();"
         "  var q = StatContextTableInfoProvider(s.t);"
         "  q.addDefaultIdColumn('id', 0);"
         "  q.setFilter(function (c, k) { return k !== 2; });"
         "  q.setComparator(function (x, y) { return x.name > y.name; });"
         "  q.addIntColumn('v', 0, 0, function (r) {"
         "    return r.levels[0].snapshots[0].value; });"
         "  q.addCustomColumn('c', function (l, c) { return c.name.length; });"
         "  return q; })();");
    d_env.collectGarbage();
    EXPECT_EQ(1, d_manager.numLiveContexts());
    // The rows' adapters were collected with the function's locals: their
    // contexts are deleted, but the table still shows them.
    EXPECT_EQ("sessions,1,239,8|(bb),1,234,2|(a),5,1", eval("rows(p)"));
    eval("p = null;");
    d_env.collectGarbage();
    // With the provider collected, nothing else refers to the context, so a second collection must
    // free it.
    EXPECT_EQ(0, d_manager.numLiveContexts());
}

// The script variable `p` still exists after the disposal, but the native object behind it is
// gone.
TEST_F(ProviderTest, DisposalByTheRegistry)
{
    eval("var s = sessions(); var p = StatContextTableInfoProvider(s.t);");
    // The registry disposes what it holds: afterwards every method fails.
    EXPECT_LT(0, d_registry.numRegistered());
    d_registry.dispose();
    const char *calls[] = {"update()", "setFilter(null)", "setPrecision(3)",
                           "addDefaultIdColumn('x', 0)", "setStockFilter(0)"};
    // The arguments are valid ones, so the error can come from the disposal alone, and it is the
    // same for each method whatever it takes.
    for (const char *call : calls) {
        EXPECT_EQ("The object has already been garbage collected.",
                  eval(std::string("err(function () { p.") + call + "; })"))
            << call;
    }
    // A printer receives the provider as an argument and not as the object of a method call; that
    // conversion fails with the same message.
    EXPECT_EQ("The object has already been garbage collected.",
              eval("err(function () { tableToCsv(p); })"));
}

}  // close unnamed namespace
