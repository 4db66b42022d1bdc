/*
 * Exercises StatContextAdapter mainly as scripts see it: snippets run in a real engine, build
 * contexts, call methods and turn results or caught exceptions into strings for gtest to compare.
 * The fixture publishes a global StatContext function that goes through
 * StatContextAdapter::create, with contexts coming from the manager and adapters from the factory
 * the fixture registers. Globals declared by one snippet stay in the environment, so later
 * snippets of a test build on earlier ones, while gtest makes a new fixture for every test.
 * Updates reach the history at a snapshot, so tests take one before reading new values back.
 */
#include <gaxst_statcontextadapter.h>

#include <gaxst_statcontextmanager.h>

#include <gaxm_scriptenvironmenttestutil.h>

#include <moxst_statcontext.h>

#include <zuki_factoryutil.h>
#include <zuki_objectfactory.h>
#include <zuki_simpledisposablesregistry.h>
#include <zukp_scriptobject.h>
#include <zukt_callargs.h>
#include <zukt_callcontext.h>
#include <zuku_callutil.h>
#include <zuku_typenameutil.h>
#include <zu3u_v8testenvironment.h>

#include <kemd_manageddatum.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using gaxst::StatContextAdapter;

// Reduces script results to plain strings. err returns the exception's message, or 'no error' when
// f returns normally. snap gives text such as "min=0 max=15" and goes through String, since JSON
// would write an infinity as null. level joins the snapshots of one level with " | " in array
// order.
const char k_ADAPTER_HELPERS[] =
    "function err(f) { try { f(); return 'no error'; }"
    "  catch (e) { return e.message; } }"
    // A snapshot record as text: its fields in order, infinities by name.
    "function snap(s) { return Object.keys(s).map(function (k) {"
    "  return k + '=' + String(s[k]); }).join(' '); }"
    "function level(r, l) { return r.levels[l].snapshots.map(snap).join(' | '); }";

// A script environment with the global function "StatContext" and a plain
// factory of adapters (the statistics module pools them).
struct StatContextAdapterTest : ::testing::Test {
    // The adapter factory is registered before the global function is published, because
    // StatContextAdapter::create is handed the object factory to get its adapters from. The
    // helpers stay defined for the whole test.
    StatContextAdapterTest()
    {
        d_env.objectFactory().registerFactory(
            zuku::TypeNameUtil::name<StatContextAdapter>(),
            [this](zukt::CallContext *) {
                ++d_made;
                return zuki::FactoryUtil::create(
                    &d_env.engine(),
                    kyrma::ManagedPtrUtil::make<StatContextAdapter>(
                        nullptr, &d_env.engine(), &d_env.objectFactory(),
                        &d_registry, nullptr));
            });
        d_statContext = d_env.engine().anonymousFunction(
            [this](zukp::ScriptObject *, zukt::CallContext *context,
                   const zukt::CallArgs &arguments) {
                // The inner lambda takes a result to fill and one datum. invokeFunction bridges
                // from the script arguments to that signature, so a bad configuration surfaces as
                // a script exception that err can catch.
                return zuku::CallUtil::invokeFunction(
                    [this](kemd::ManagedDatum *result,
                           const kemd::Datum  &configuration) {
                        return StatContextAdapter::create(
                            result, &d_manager, &d_env.objectFactory(),
                            nullptr, configuration);
                    },
                    context, arguments);
            });
        // The environment gets a bare pointer; d_statContext keeps the ownership and has to live
        // as long as scripts can call the function.
        d_env.setGlobal("StatContext", d_statContext.get());
        d_env.evaluate(k_ADAPTER_HELPERS);
    }

    // A destructor body runs before any member is destroyed, so the function object is released
    // while the registry and the engine are still whole.
    ~StatContextAdapterTest() override { d_statContext.reset(); }

    // Runs source in the shared global scope and returns its final value as text, so a var
    // declared in one call is visible in the next.
    std::string eval(const std::string &source) { return d_env.evaluate(source); }

    // The declaration order matters, since members are destroyed in reverse: the function, the
    // registry, the engine and the manager last. The deleters of contexts reach back into the
    // manager, so moving it below the others would leave them a dead object.
    gaxst::StatContextManager                d_manager;  // outlives the contexts
    gaxm::ScriptEnvironmentTestUtil          d_env;
    // Before the engine goes, it disposes the adapters still registered.
    zuki::SimpleDisposablesRegistry          d_registry;
    kyrma::ManagedPtr<zukp::ScriptObject>    d_statContext;
    int                                      d_made = 0;
};

// The table most checks start from. Value 0, 'open', gives no type and is continuous, with one
// level of 3 slots. Value 1, 'bytes', has type 1, which is discrete, and two levels of 2 slots,
// the second from additionalLevels. The statement declares the global t.
const char k_TABLE[] =
    "var t = StatContext({ name: 'sessions', isTable: true,"
    "  storeExpiredSubcontextValues: true, values: ["
    "  { name: 'open', historySize: 3 },"
    "  { name: 'bytes', historySize: 2, type: 1, additionalLevels: [2] } ] });";

// A row passes when StatContext yields the expected name or id, or throws the expected text.
// Errors name the offending field by its path from <root>, so the paths are part of what is
// checked.
TEST_F(StatContextAdapterTest, ConfigurationsAndTheirErrors)
{
    // The first rows succeed. A string name wins, so the bad id 'x' beside it is not reported; a
    // name of 5 is ignored in favour of the id; and 7.0 passes as an integer where a historySize
    // of 2.5 does not. Near the end, 600000 is accepted as historySize while a further 600000 in
    // additionalLevels is refused, at the path of the added level. The stored __LINE__ leads from
    // a failure back to its row.
    const struct {
        int         line;
        const char *configuration;
        const char *outcome;
    } k_CASES[] = {
        {__LINE__, "{ name: 'a', id: 'x' }", "a"},
        {__LINE__, "{ id: 7 }", "7"},
        {__LINE__, "{ id: 7.0, name: 5 }", "7"},
        {__LINE__, "{ name: 'a', values: [{ name: 'v', historySize: 2 }] }",
         "a"},
        {__LINE__, "{ id: 'x' }",
         "Expected: int64 but received: string from <root>.id"},
        {__LINE__, "{}",
         "Expected: int64 but received: undefined from <root>.id"},
        {__LINE__, "5", "Expected: object but received: int from <root>"},
        {__LINE__, "[]", "Expected: object but received: Array from <root>"},
        {__LINE__, "{ name: 'a', values: {} }",
         "Expected: array but received: Map from <root>.values"},
        {__LINE__, "{ name: 'a', values: 'abc' }",
         "Expected: array but received: string from <root>.values"},
        {__LINE__, "{ name: 'a', values: [{ name: 'v', historySize: 2,"
                   " additionalLevels: {} }] }",
         "Expected: array but received: Map from "
         "<root>.values[0].additionalLevels"},
        {__LINE__, "{ name: 'a', values: [5] }",
         "Expected: object but received: int from <root>.values[0]"},
        {__LINE__, "{ name: 'a', values: [{ historySize: 2 }] }",
         "Expected: string but received: undefined from "
         "<root>.values[0].name"},
        {__LINE__, "{ name: 'a', values: [{ name: 'v' }] }",
         "Expected: int but received: undefined from "
         "<root>.values[0].historySize"},
        {__LINE__, "{ name: 'a', values: [{ name: 'v', historySize: 2.5 }] }",
         "Expected: int but received: double from "
         "<root>.values[0].historySize"},
        {__LINE__, "{ name: 'a', values: [{ name: 'v', historySize: 2, type: 2 }] }",
         "Invalid stat value type. from <root>.values[0].type"},
        {__LINE__, "{ name: 'a', values: [{ name: 'v', historySize: 2, type: -1 }] }",
         "Invalid stat value type. from <root>.values[0].type"},
        {__LINE__, "{ name: 'a', values: [{ name: 'v', historySize: 0 }] }",
         "Invalid history size. from <root>.values[0].historySize"},
        {__LINE__, "{ name: 'a', values: [{ name: 'v', historySize: -3 }] }",
         "Invalid history size. from <root>.values[0].historySize"},
        {__LINE__, "{ name: 'a', values: [{ name: 'v', historySize: 2000000 }] }",
         "Invalid history size. from <root>.values[0].historySize"},
        {__LINE__, "{ name: 'a', values: [{ name: 'v', historySize: 2,"
                   " additionalLevels: ['x'] }] }",
         "Expected: int but received: string from "
         "<root>.values[0].additionalLevels[0]"},
        {__LINE__, "{ name: 'a', values: [{ name: 'v', historySize: 2,"
                   " additionalLevels: [3, -1] }] }",
         "Invalid history size. from <root>.values[0].additionalLevels[1]"},
        {__LINE__, "{ name: 'a', values: [{ name: 'v', historySize: 600000,"
                   " additionalLevels: [600000] }] }",
         "Invalid history size. from <root>.values[0].additionalLevels[0]"},
        {__LINE__, "{ name: 'a', isTable: 'yes' }",
         "Expected: bool but received: string from <root>.isTable"},
        {__LINE__, "{ name: 'a', storeExpiredSubcontextValues: 1 }",
         "Expected: bool but received: int from "
         "<root>.storeExpiredSubcontextValues"},
    };
    for (const auto &c : k_CASES) {
        // Contexts of earlier successful rows can stay alive until their adapters are collected,
        // so the count is compared with its value just before the call and not with zero.
        const int before = d_manager.numLiveContexts();
        // The global r keeps its value from an earlier row when the assignment throws, so e is
        // tested first and r is read only after a success.
        const std::string outcome = eval(
            std::string("var r; var e = err(function () { r = StatContext(") +
            c.configuration + "); }); e === 'no error' ? String(r.name === "
            "undefined ? r.id : r.name) : e");
        EXPECT_EQ(c.outcome, outcome) << "line " << c.line;
        // The space tells the two kinds of row apart: the error texts contain one, the successful
        // outcomes "a" and "7" do not. A row that already failed its comparison is skipped as
        // well.
        if (outcome != c.outcome || std::string(c.outcome).find(' ') == std::string::npos) {
            continue;
        }
        EXPECT_EQ(before, d_manager.numLiveContexts())
            << "line " << c.line << ": a failed configuration creates nothing";
    }
}

// Covers lookups that need no updates: names by index, indexes by name, the state flags and the
// map of value types.
TEST_F(StatContextAdapterTest, ValuesAndTheirDefinitions)
{
    eval(k_TABLE);
    // In order: two values, their names, index 1 for 'bytes', then -1 for 'Bytes' and 'byte',
    // because the lookup respects case and wants the whole name. The flags follow: a table, not
    // deleted, not disposed.
    EXPECT_EQ("2,open,bytes,1,-1,-1,true,false,false",
              eval("[t.numValues(), t.valueName(0), t.valueName(1),"
                   " t.valueIndex('bytes'), t.valueIndex('Bytes'),"
                   " t.valueIndex('byte'), t.isTable(), t.isDeleted(),"
                   " t.isDisposed()].join()"));
    // With two values, 2 is the first index past the end.
    EXPECT_EQ("Value index is out of range.",
              eval("err(function () { t.valueName(2); })"));
    EXPECT_EQ("Value index is out of range.",
              eval("err(function () { t.valueName(-1); })"));
    // These numbers are what scripts pass as the first argument of value(). The text is built in
    // the map's own order, so the order of the entries is checked along with the numbers.
    EXPECT_EQ("TOTAL_VALUE=0 ACTIVE_CHILDREN_TOTAL_VALUE=1 DIRECT_VALUE=2 "
              "EXPIRED_VALUE=3",
              [] {
                  kemd::ManagedDatum types;
                  StatContextAdapter::valueTypes(&types);
                  std::string text;
                  for (const auto &entry : types.datum().theMap()) {
                      // The separator goes before an entry unless the text is still empty, which
                      // leaves no space at either end.
                      text += (text.empty() ? "" : " ")
                            + std::string(entry.key()) + "="
                            + std::to_string(entry.value().theInteger());
                  }
                  return text;
              }());
}

// Checks the counting of updates first, then that calls refused at any stage leave the recorded
// values alone.
TEST_F(StatContextAdapterTest, UpdatesAndTheOrderOfTheirChecks)
{
    eval(k_TABLE);
    // The continuous value runs 0, 10, 15, 15, 15, 12. The two steps up give increments=2 and the
    // step down gives decrements=1.
    eval("t.setValue(0, 10); t.adjustValue(0, 5); t.adjustValue(0, 0);"
         " t.setValue(0, 15); t.adjustValue(0, -3); t.reportValue(1, 4);"
         " t.reportValue(1, '6'); t.snapshot();");
    // The minimum is 0 and not 10, because the interval began with the value at 0.
    EXPECT_EQ("min=0 max=15 value=12 increments=2 decrements=1",
              eval("snap(t.value(2, 0).levels[0].snapshots[0])"))
        << "adjusting by 0 and setting the same value count nothing";
    // The string '6' is converted to a number and counts as a sample, so there are 2 events with
    // the sum 4 + 6 = 10.
    EXPECT_EQ("min=4 max=6 events=2 sum=10",
              eval("snap(t.value(2, 1).levels[0].snapshots[0])"));

    // The rows fix the order of the checks: index, then kind of value, then conversion of the
    // value. So adjustValue(-1, 'x') complains about the index and reportValue(0, 'x') about the
    // kind, although 'x' is wrong too. An index that is not a number fails earlier, with a message
    // of another form.
    const struct {
        int         line;
        const char *call;
        const char *error;
    } k_CASES[] = {
        {__LINE__, "t.setValue(2, 1)", "Value index is out of range."},
        {__LINE__, "t.adjustValue(-1, 'x')", "Value index is out of range."},
        {__LINE__, "t.reportValue(0, 1)", "Value must be discrete."},
        {__LINE__, "t.reportValue(0, 'x')", "Value must be discrete."},
        {__LINE__, "t.setValue(1, 1)", "Value must be continuous."},
        {__LINE__, "t.adjustValue(1, {})", "Value must be continuous."},
        {__LINE__, "t.setValue(0, 'x')",
         "Expected: int64 but received: string from arguments[1]"},
        {__LINE__, "t.setValue(0, 1.5)",
         "Expected: int64 but received: double from arguments[1]"},
        {__LINE__, "t.setValue(0)",
         "Expected: int64 but received: undefined from arguments[1]"},
        {__LINE__, "t.setValue('a', 1)",
         "Type Error: expected 'int', but received 'string' from arguments[0]"},
    };
    for (const auto &c : k_CASES) {
        EXPECT_EQ(c.error, eval(std::string("err(function () { ") + c.call + "; })"))
            << "line " << c.line;
    }
    eval("t.snapshot();");
    // The new interval starts from the value 12 and sees no change, so min and max are both 12.
    // The increments and decrements carry on from the earlier snapshot and do not restart at 0.
    EXPECT_EQ("min=12 max=12 value=12 increments=2 decrements=1",
              eval("snap(t.value(2, 0).levels[0].snapshots[0])"))
        << "failed calls changed nothing";
}

// Looks at the shape of value records, at how snapshots fill them and at what clearValues leaves
// behind.
TEST_F(StatContextAdapterTest, ValueRecordsAndHistory)
{
    eval(k_TABLE);
    // Three slots on the first level from the start, most recent first.
    EXPECT_EQ("3,2,2",
              eval("var r = t.value(2, 0); [r.levels[0].snapshots.length,"
                   " t.value(2, 1).levels.length,"
                   " t.value(2, 1).levels[1].snapshots.length].join()"));
    // Two snapshots fill two of the three slots, so the newest-first list reads 2, 1 and then the
    // initial 0.
    eval("t.setValue(0, 1); t.snapshot(); t.setValue(0, 2); t.snapshot();");
    EXPECT_EQ("2,1,0", eval("t.value(2, 0).levels[0].snapshots.map("
                            "function (s) { return s.value; }).join()"));
    // A discrete value without samples in an interval shows infinities.
    EXPECT_EQ("min=Infinity max=-Infinity events=0 sum=0",
              eval("snap(t.value(2, 1).levels[0].snapshots[0])"));
    // Here min and max belong to the whole record and not to one interval: 0 is the starting value
    // and 2 the highest one set.
    EXPECT_EQ("0,0,2",
              eval("var r = t.value(0, 0); [r.type, r.min, r.max].join()"))
        << "TOTAL_VALUE reads the direct values while there are no totals";
    // Comparing the JSON text covers the whole record at once, levels and snapshots included.
    EXPECT_EQ(eval("JSON.stringify(t.value(2, 0))"),
              eval("JSON.stringify(t.value(0, 0))"));
    // Clearing empties the history slots and also puts the record's own min and max back.
    eval("t.clearValues();");
    EXPECT_EQ("min=0 max=0 value=0 increments=0 decrements=0 | "
              "min=0 max=0 value=0 increments=0 decrements=0 | "
              "min=0 max=0 value=0 increments=0 decrements=0 0 0",
              eval("var r = t.value(2, 0); level(r, 0) + ' ' + r.min + ' ' + r.max"));
    // With no samples, the snapshots show infinities while the record's own min and max show the
    // 64-bit extremes. These come out with all their digits, which a double could not hold.
    EXPECT_EQ("min=Infinity max=-Infinity events=0 sum=0 | "
              "min=Infinity max=-Infinity events=0 sum=0 "
              "9223372036854775807 -9223372036854775808",
              eval("var r = t.value(2, 1); level(r, 0) + ' ' + r.min + ' ' + r.max"));

    // value(-1, 99) shows that the type is checked before the index. Types 1 and 3 are valid but
    // have nothing to show yet: this table has neither rows nor a cleanup behind it.
    const struct {
        int         line;
        const char *call;
        const char *outcome;
    } k_CASES[] = {
        {__LINE__, "t.value(4, 0)", "integer is not a StatContext::ValueType"},
        {__LINE__, "t.value(-1, 99)", "integer is not a StatContext::ValueType"},
        {__LINE__, "t.value(2, 2)", "Value index is out of range."},
        {__LINE__, "t.value(1, 0)", "The context keeps no values of this kind."},
        {__LINE__, "t.value(3, 0)", "The context keeps no values of this kind."},
    };
    for (const auto &c : k_CASES) {
        EXPECT_EQ(c.outcome, eval(std::string("err(function () { ") + c.call + "; })"))
            << "line " << c.line;
    }
}

// Follows rows through their life: queued, taken in by the parent's snapshot, read through views,
// deleted with their owner and dropped by cleanup.
TEST_F(StatContextAdapterTest, SubcontextsViewsAndDeletion)
{
    eval(k_TABLE);
    // The number 5 and the string '5' are different keys, so both rows can exist and each is found
    // by its own kind of key.
    eval("var a = t.addSubcontext({ name: 'a' });"
         "var n = t.addSubcontext({ id: 5 });"
         "var s = t.addSubcontext({ name: '5' });");
    EXPECT_EQ("0,true", eval("[t.numSubcontexts(),"
                             " t.getSubcontext('a') === undefined].join()"))
        << "queued until the parent's next snapshot";
    // The parent's snapshot takes in the queued rows and snapshots them too, so the 4 set on a
    // becomes readable without a call of a.snapshot().
    eval("a.setValue(0, 4); t.snapshot();");
    // join() writes undefined as an empty string, so the fields expected to be absent go through
    // String first. v is a view of row a, used again below.
    EXPECT_EQ("3,a,5,undefined,5,undefined,2,4",
              eval("var v = t.getSubcontext('a'), i = t.getSubcontext(5),"
                   "  w = t.getSubcontext('5');"
                   "[t.numSubcontexts(), v.name, i.id, String(i.name), w.name,"
                   " String(w.id),"
                   " v.numValues(), v.value(2, 0).levels[0].snapshots[0].value]"
                   ".join()"));
    // A key that matches no row gives undefined and not an exception; a key of the wrong type
    // throws, as the next check shows.
    EXPECT_EQ("true,true", eval("[t.getSubcontext(6) === undefined,"
                                " t.getSubcontext('b') === undefined].join()"));
    EXPECT_EQ("Expected: int64 but received: Map from arguments[0]",
              eval("err(function () { t.getSubcontext({}); })"));
    EXPECT_EQ("4", eval("t.value(1, 0).levels[0].snapshots[0].value"))
        << "the table sums its rows";

    // Views read but never change.
    const char *changes[] = {"setValue(0, 1)", "adjustValue(0, 1)",
                             "reportValue(1, 1)", "snapshot()", "cleanup()",
                             "clearValues()", "addSubcontext({ name: 'x' })",
                             "setValue(99, 'x')"};
    // The last call, setValue(99, 'x'), has a bad index and a bad value and still reports that the
    // context is not modifiable, so that check comes before the others.
    for (const char *change : changes) {
        EXPECT_EQ("Context is not modifiable.",
                  eval(std::string("err(function () { v.") + change + "; })"))
            << change;
    }

    // Disposing the owner of a row deletes it; the parent keeps it until
    // its cleanup, and views then fail instead of reading freed memory.
    EXPECT_EQ("false", eval("v.isDeleted()"));
    eval("a.dispose();");
    EXPECT_EQ("true,3", eval("[v.isDeleted(), t.numSubcontexts()].join()"));
    // A further snapshot does not drop a deleted row; the count stays at 3 until cleanup.
    eval("t.snapshot();");
    EXPECT_EQ("true,3", eval("[v.isDeleted(), t.numSubcontexts()].join()"));
    EXPECT_EQ("false", eval("t.hasExpiredValues()"));
    // Cleanup removes the row and brings the expired values into being, which hasExpiredValues
    // reported as absent just before.
    eval("t.cleanup();");
    EXPECT_EQ("2,true", eval("[t.numSubcontexts(), t.hasExpiredValues()].join()"));
    // isDeleted() is in the list although it answered true a moment ago: once the row is gone, the
    // view has nothing left to ask.
    const char *reads[] = {"isDeleted()", "numValues()", "value(2, 0)",
                           "valueName(0)", "valueIndex('open')", "name",
                           "getSubcontext('x')", "numSubcontexts()",
                           "isTable()", "hasExpiredValues()"};
    for (const char *read : reads) {
        EXPECT_EQ("The context no longer exists.",
                  eval(std::string("err(function () { v.") + read + "; })"))
            << read;
    }
    // The left operand is evaluated first, so it reads before the snapshot and the right one after
    // it. The two readings are numbers and add up to 4.
    EXPECT_EQ("4", eval("t.value(3, 0).levels[0].snapshots[0].value + "
                        "(t.snapshot(), t.value(3, 0).levels[0].snapshots[0].value)"))
        << "the row's values went into the expired values";
}

// Expired values need three things together: a table, storeExpiredSubcontextValues and a cleanup.
TEST_F(StatContextAdapterTest, ExpiredValuesOnlyForTablesThatStoreThem)
{
    eval(k_TABLE);
    // plain is no table, and keeps is a table that does not ask for expired values, so each misses
    // one of the conditions t meets.
    eval("var plain = StatContext({ name: 'p', values: [{ name: 'v', historySize: 1 }] });"
         "var keeps = StatContext({ name: 'k', isTable: true, values: [] });");
    EXPECT_EQ("false,false,false",
              eval("[t.hasExpiredValues(), plain.hasExpiredValues(),"
                   " keeps.hasExpiredValues()].join()"));
    // No rows are needed: a cleanup of the empty table t is enough to make its expired values
    // available.
    eval("t.cleanup(); plain.cleanup(); keeps.cleanup();");
    EXPECT_EQ("true,false,false",
              eval("[t.hasExpiredValues(), plain.hasExpiredValues(),"
                   " keeps.hasExpiredValues()].join()"));
}

// After dispose() a script can no longer use the object at all; even a second dispose() and
// isDisposed() throw.
TEST_F(StatContextAdapterTest, DisposalEndsEveryCall)
{
    eval(k_TABLE);
    EXPECT_EQ(1, d_manager.numLiveContexts());
    EXPECT_EQ("false", eval("t.isDisposed()"));
    eval("t.dispose();");
    EXPECT_EQ(0, d_manager.numLiveContexts()) << "the root context is gone";
    // Methods and the plain properties name and id are both listed, so reading a property is shown
    // to fail like a call.
    const char *calls[] = {"dispose()", "isDisposed()", "isTable()",
                           "numValues()", "setValue(0, 1)", "snapshot()",
                           "value(2, 0)", "name", "id",
                           "addSubcontext({ name: 'x' })"};
    for (const char *call : calls) {
        EXPECT_EQ("The object has already been garbage collected.",
                  eval(std::string("err(function () { t.") + call + "; })"))
            << call;
    }
}

// Uses the C++ interface directly, because setContext and setView are calls a script does not
// make.
TEST_F(StatContextAdapterTest, HandedOutAgainAnAdapterStartsAfresh)
{
    // What the module's pool does: an adapter disposed by its last user is
    // given a new context and is live and registered again.
    StatContextAdapter adapter(&d_env.engine(), &d_env.objectFactory(),
                               &d_registry);
    // Construction alone registers the adapter, before it has any context.
    EXPECT_EQ(1, d_registry.numRegistered());
    adapter.setContext(d_manager.createContext(
                                 moxst::StatContextConfiguration("first")));
    EXPECT_EQ(1, d_manager.numLiveContexts());
    // One call undoes both sides: the adapter leaves the registry and its owned context leaves the
    // manager's live set.
    adapter.dispose();
    EXPECT_TRUE(adapter.isDisposed());
    EXPECT_EQ(0, d_registry.numRegistered());
    EXPECT_EQ(0, d_manager.numLiveContexts());

    // This context lives on the stack and was not made by the manager, so it never counts as live
    // there and the adapter must not free it.
    moxst::StatContext other(moxst::StatContextConfiguration("view"));
    adapter.setView(&other);
    EXPECT_FALSE(adapter.isDisposed());
    EXPECT_EQ(1, d_registry.numRegistered());
    EXPECT_EQ(&other, adapter.liveContext());
    // A view has no owned context, which is how callers tell it from an adapter that keeps its
    // context alive.
    EXPECT_FALSE(adapter.ownedContext());

    // Going from a view straight to an owned context needs no dispose() between, and the adapter
    // is still registered once, not twice.
    adapter.setContext(d_manager.createContext(
                                 moxst::StatContextConfiguration("second")));
    EXPECT_EQ(1, d_manager.numLiveContexts());
    EXPECT_EQ("second", std::string(adapter.liveContext()->name()));
    EXPECT_EQ(1, d_registry.numRegistered());
    adapter.dispose();
}

}  // close unnamed namespace
