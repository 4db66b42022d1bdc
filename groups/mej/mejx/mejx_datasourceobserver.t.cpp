/*
 * Drives the observer through real script in a V8 engine and compares what the callbacks saw,
 * flattened to text. The base fixture makes a data source, two tables and observers as script
 * globals; `run` evaluates a script and returns its value as text, and `error` returns what it
 * throws. A derived fixture adds seven records in two sections and a logging callback for the
 * range tests. The remaining tests build their own sections, since they change records during a
 * walk, count events or end the life of an observer. `make` has to run before anything else in the
 * base fixture is used.
 */
#include <mejx_datasourceobserver.h>

#include <mejx_datasource.h>

#include <mejx_basictable.h>

#include <mejpi_testcontext.h>

#include <tujg_basicrecordtemplatefactory.h>
#include <tujg_eventlistener.h>
#include <tujg_recordevent.h>
#include <tujg_recordtemplatetranslator.h>

#include <tukb_basictable.h>
#include <tukp_columninfo.h>

#include <tucp_testsession.h>

#include <tuzz_lumoenvironment.h>

#include <zuki_factoryutil.h>
#include <zukp_scriptobject.h>
#include <zukp_testscriptobject.h>
#include <zukt_callargs.h>
#include <zukt_callcontext.h>
#include <zuku_datumutil.h>

#include <zu3i_engine.h>
#include <zu3u_v8testutil.h>

#include <kemd_datum.h>
#include <kyrma_managedptr.h>

#include <gtest/gtest.h>
#include <v8.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace mejx_datasourceobserver_t {
namespace {

using zu3u::V8TestUtil;
typedef kyrma::ManagedPtr<zukp::ScriptObject> ObjectPtr;
typedef std::vector<std::string>              Lines;

struct Listener : tujg::EventListener {
    std::vector<std::string> events;
    void processEvent(const tujg::RecordEvent &event) override
    {
        std::ostringstream out;
        out << event;
        events.push_back(out.str());
    }
};

// A data source "ds" and tables "a" and "b" (columns "X" and "Kind", rows
// given by the test) as script globals.
class ObserverTest : public ::testing::Test {
  protected:
    ObserverTest()
    : d_isolate(V8TestUtil::isolate())
    , d_scope(d_isolate)
    , d_session(std::make_shared<tucp::TestSession>())
    , d_environment(std::make_shared<tuzz::LumoEnvironment>(
                                              tuzz::LumoEnvironment::Config()))
    {
    }

    // Separate from the constructor so that a test can choose the recording level. The level is
    // set before the data source is created, and the source before the tables and observers.
    void make(int level = 0)
    {
        d_context.setRecording(level, d_session);
        auto native = kyrma::ManagedPtrUtil::make<mejx::DataSource>(
            nullptr, &d_engine, &d_context, nullptr, "ds", d_environment);
        native->registerWithContext();
        // The raw pointer is taken before the managed pointer is moved into the script object. It
        // stays good for as long as `d_object` holds that script object.
        d_source = native.get();
        d_object = zuki::FactoryUtil::create(&d_engine, std::move(native));
        run("ds", d_object.get(), "globalThis.ds = ds; 0");
        d_a = makeTable("a", 2);
        d_b = makeTable("b", 3);
    }

    mejx::BasicTable *makeTable(const char *name, int rows)
    {
        auto native = kyrma::ManagedPtrUtil::make<mejx::BasicTable>(
            nullptr, &d_engine, &d_context, nullptr, name);
        native->registerWithContext();
        mejx::BasicTable *table = native.get();
        tukb::BasicTable *basic = table->basicTable();
        // Column 0 is "X", filled with the row number, so an expression's result shows which table
        // row a cell came from. Column 1 is "Kind", which the sections use as their template
        // selector.
        const tukp::ColumnInfo columns[] = {
            tukp::ColumnInfo("X", tukp::ColumnType::e_UNKNOWN),
            tukp::ColumnInfo("Kind", tukp::ColumnType::e_UNKNOWN)};
        basic->insertCols(0, columns, 2);
        basic->appendRows(rows);
        for (int r = 0; r < rows; ++r) {
            basic->setValue(r, 0, kemd::Datum::createInteger(r));
            basic->setValue(r, 1, kemd::Datum::createStringRef("", nullptr));
        }
        d_tables.push_back(zuki::FactoryUtil::create(&d_engine, std::move(native)));
        run(name, d_tables.back().get(), std::string("globalThis.") + name +
                                             " = " + name + "; 0");
        return table;
    }

    std::string run(const char *name, zukp::ScriptObject *object,
                    const std::string &source)
    {
        v8::HandleScope scope(d_isolate);
        return V8TestUtil::runToText(d_engine.context(), name, object, source);
    }

    std::string run(const std::string &source)
    {
        return run("ds", d_object.get(), source);
    }

    // The text of the exception `source` throws, or "ok".
    std::string error(const std::string &source)
    {
        // A script that does not throw yields 'ok', so success and failure are both compared as
        // text.
        const std::string text =
            run("try { " + source + "; 'ok' } catch (e) { String(e) }");
        const std::string prefix = "Error: ";
        // Only a leading "Error: " is cut off. Text that starts otherwise, "TypeError: " for
        // instance, is returned whole, which is why the tests for wrong types search for a part of
        // the message and do not compare all of it.
        return text.rfind(prefix, 0) == 0 ? text.substr(prefix.size()) : text;
    }

    tujg::RecordTemplateTranslator &translator() { return *d_source->translator(); }

    // A new observer of "ds" as the global `name`.
    mejx::DataSourceObserver *observe(const char *name)
    {
        // Each call makes a further observer over the same data source, and so over the same
        // translator. The returned pointer is good while `d_observers` keeps the script object.
        auto native = kyrma::ManagedPtrUtil::make<mejx::DataSourceObserver>(
            nullptr, &d_engine, &d_context, d_source);
        native->registerWithContext();
        mejx::DataSourceObserver *observer = native.get();
        d_observers.push_back(zuki::FactoryUtil::create(&d_engine, std::move(native)));
        run(name, d_observers.back().get(),
            std::string("globalThis.") + name + " = " + name + "; 0");
        return observer;
    }

    // The id of `name`, -1 when unknown.
    int idOf(std::string_view name)
    {
        const std::pair<int, bool> id = translator().propertyId(name);
        return id.second ? -1 : id.first;
    }

    // The context outlives the engine, which destroys the objects last.
    mejpi::TestContext                     d_context;
    v8::Isolate                           *d_isolate;
    // Members are built in the order of their declaration, and this scope needs `d_isolate`, so
    // the two must not change places.
    v8::HandleScope                        d_scope;
    zu3i::Engine                           d_engine;
    std::shared_ptr<tucp::TestSession>     d_session;
    std::shared_ptr<tuzz::LumoEnvironment> d_environment;
    // The script objects are declared after the engine and therefore released before it is
    // destroyed.
    ObjectPtr                              d_object;
    std::vector<ObjectPtr>                 d_tables;
    std::vector<ObjectPtr>                 d_observers;
    mejx::DataSource                      *d_source = nullptr;
    mejx::BasicTable                      *d_a      = nullptr;
    mejx::BasicTable                      *d_b      = nullptr;
};


// Section "A" over table a (2 rows) with two records a row, and "B" over
// table b (3 rows) with one; an observer "o" whose calls go to "log".
class ObserverRangeTest : public ObserverTest {
  protected:
    void SetUp() override
    {
        make();
        // The outer array lists records and the inner ones their cells, so section A gives two
        // records for each row of a. Records 0 to 3 are head, tail, head, tail, and records 4 to 6
        // are the rows of b, whose x is ten times X.
        run("ds.appendSection('A', a, 'Kind', [[{head:{x:{expr:'X'}, k:1}}], [{tail:{y:2}}]]);"
            " ds.appendSection('B', b, 'Kind', [[{head:{x:{expr:'X * 10'}}}]]); 0");
        d_observer = observe("o");
        // One entry reads record:index:type:ids=values. The entry is logged before `steer` is
        // asked, so a cell whose callback then throws is in the log all the same.
        run("globalThis.log = [];"
            " globalThis.collect = function (r, i, t, ids, values) {"
            "   log.push(r + ':' + i + ':' + t + ':' + ids.join(',') + '=' + values.join(','));"
            "   return globalThis.steer ? globalThis.steer(r) : 0; }; 0");
    }

    std::string walk(const std::string &arguments)
    {
        // The log is emptied first, so each walk is judged alone. The text starts with the call's
        // own result, and a walk that reports nothing therefore reads "null " with a trailing
        // space.
        return run("log = []; var r = o.dataForRange(" + arguments +
                   "); String(r) + ' ' + log.join(' ')");
    }

    mejx::DataSourceObserver *d_observer = nullptr;
};

TEST_F(ObserverRangeTest, RowsAndIdsCoverEveryRecord)
{
    // Two rows of a with two records each plus three rows of b with one: 2 * 2 + 3 = 7.
    EXPECT_EQ("7", run("o.rows"));
    const int head = idOf("head");
    const int tail = idOf("tail");
    EXPECT_EQ(std::to_string(head) + "," + std::to_string(tail) + "," +
                  std::to_string(head) + "," + std::to_string(tail) + "," +
                  std::to_string(head) + "," + std::to_string(head) + "," +
                  std::to_string(head),
              run("o.idsForRange(0, 7).join(',')"));
    // A start equal to the count is allowed when the length is 0, and the result is an empty
    // array.
    EXPECT_EQ("0", run("o.idsForRange(7, 0).length"));
    EXPECT_EQ("head", run("o.propertyName(" + std::to_string(head) + ")"));
    EXPECT_EQ("null", run("o.propertyName(999)"));
}

TEST_F(ObserverRangeTest, RangesAreChecked)
{
    const struct {
        const char *call;
        const char *message;
    } cases[] = {
        {"o.idsForRange(-1, 0)", "'start' must be >= 0"},
        {"o.idsForRange(0, -1)", "'start' + 'length' must be <= DataSource.numRows"},
        {"o.idsForRange(0, 8)", "'start' + 'length' must be <= DataSource.numRows"},
        {"o.idsForRange(1, 2147483647)", "'start' + 'length' must be <= DataSource.numRows"},
        {"o.dataForRange(-1, 0, collect)", "'start' must be >= 0"},
        {"o.dataForRange(2147483647, 2147483647, collect)",
         "'start' + 'length' must be <= DataSource.numRows"},
        {"o.dataForRange(0, 1)", "Function expecting 3 arguments called with 2."},
    };
    // The large numbers guard the width of the sum: 1 + 2147483647 does not fit a 32-bit integer,
    // and a wrapped negative sum would pass the comparison with 7. The two-argument call fails on
    // its count before its range is looked at.
    for (const auto &c : cases) {
        EXPECT_EQ(c.message, error(c.call)) << c.call;
    }
    // With three arguments the 5 stands in the callback's place, so the message shows the
    // callback's form. As the third of four arguments the same 5 would be taken for the options.
    EXPECT_NE(std::string::npos,
              error("o.dataForRange(0, 1, 5)")
                  .find("<Function>(<Integer> record, <Integer> index, <Integer> type,"
                        " <Object>  propBag)"));
    // A numeric string is refused, not converted.
    EXPECT_NE(std::string::npos,
              error("o.dataForRange('0', 1, collect)").find("Expected: integer"));
    EXPECT_EQ("null ", walk("7, 0, collect"));
}

TEST_F(ObserverRangeTest, CellsReachTheCallbackWithTheirProperties)
{
    // The ids are looked up by name, so the expected text does not depend on the order in which
    // the translator numbers the names.
    const std::string x = std::to_string(idOf("x"));
    const std::string k = std::to_string(idOf("k"));
    const std::string head = std::to_string(idOf("head"));
    // Record 0: the head cell of a's row 0, properties x (= X) and k.
    const std::string all = walk("0, 1, collect");
    EXPECT_EQ("null 0:0:" + head + ":" + x + "," + k + "=0,1", all);
    // The order of the walks matters from here on: the first one used up the changes of record 0,
    // so a second plain walk has nothing to report.
    EXPECT_EQ("null ", walk("0, 1, collect")) << "nothing changed since";
    // The cell is reported because unchanged cells were asked for, but with nothing between ':'
    // and '=' and nothing after, since its properties are still limited to changed ones. The 0
    // ahead of the callback is an extra argument that has no effect.
    EXPECT_EQ("null 0:0:" + head + ":=",
              walk("0, 1, {dirtyCells: false}, 0, collect"))
        << "an unchanged cell shows no unchanged properties";
    EXPECT_EQ("null 0:0:" + head + ":" + x + "," + k + "=0,1",
              walk("0, 1, {dirtyCells: false, dirtyProperties: false}, 0, collect"));
    // Record 5 is row 1 of b, where X is 1, so x is 1 * 10.
    EXPECT_EQ("null 5:0:" + head + ":" + x + "=10",
              walk("5, 1, {dirtyCells: false, dirtyProperties: false}, collect"));
    EXPECT_NE(std::string::npos,
              error("o.dataForRange(0, 1, 5, collect)").find("Expected: object"));
    // A number is not taken as a boolean, so 1 is refused where true is meant.
    EXPECT_NE(std::string::npos,
              error("o.dataForRange(0, 1, {dirtyCells: 1}, collect)").find("Expected: bool"));
}

TEST_F(ObserverRangeTest, TheCallbackSteersTheWalk)
{
    run("globalThis.steer = function (r) { return 2; }; 0");
    const std::string stopped = walk("0, 7, {dirtyCells: false}, collect");
    // "null 0:0:" has nine characters: the result, a space, then record 0 and cell 0.
    EXPECT_EQ("null 0:0:", stopped.substr(0, 9)) << stopped;
    // Entries are separated by spaces, so " 1:" can only be the start of an entry for record 1.
    EXPECT_EQ(std::string::npos, stopped.find(" 1:")) << "called once";
    run("globalThis.steer = function (r) { throw new Error('boom'); }; 0");
    const std::string thrown = walk("0, 7, {dirtyCells: false}, collect");
    // The last record is reached although the callback threw for each cell, as a throw yields
    // neither of the steering numbers.
    EXPECT_NE(std::string::npos, thrown.find(" 6:")) << "exceptions do not stop it";
}

// Sections under one named template share its cells' bags; a callback that
// reads the other section before the walk goes on (as a listener may) gets
// that section's values, and the walk's later cells are still its own.
TEST_F(ObserverTest, ACallbackReadingAnotherSectionOfTheTemplateLeavesEachCellItsValues)
{
    make();
    for (int r = 0; r < 2; ++r) {
        // Rows of both tables pick the one template 'big', those of b by writing it "BIG", so both
        // sections use the same cells with different values.
        d_a->basicTable()->setValue(r, 1, kemd::Datum::createStringRef("big", nullptr));
    }
    for (int r = 0; r < 3; ++r) {
        d_b->basicTable()->setValue(r, 0, kemd::Datum::createInteger(100 + r));
        d_b->basicTable()->setValue(r, 1, kemd::Datum::createStringRef("BIG", nullptr));
    }
    run("ds.addTemplate('big', [[{head:{x:{expr:'X'}}}, {tail:{y:{expr:'X * 2'}, k:7}}]]);"
        " ds.appendSection('A', a, 'Kind', [[{other:{z:1}}]]);"
        " ds.appendSection('B', b, 'Kind', [[{other:{z:2}}]]); 0");
    observe("o");
    run("globalThis.plain = {dirtyCells: false, dirtyProperties: false};"
        " globalThis.into = function (log) { return function (r, i, t, ids, values) {"
        "   log.push(r + ':' + i + '=' + values.join(',')); return 0; }; };"
        " globalThis.read = function (start, length) { var log = [];"
        "   o.dataForRange(start, length, plain, into(log)); return log.join(' '); }; 0");
    // Each row gives one record with two cells, head with X and tail with X * 2 and 7. Table b
    // holds 100 to 102, so its records 2 to 4 show 100/200, 101/202 and 102/204, and a value from
    // the wrong section stands out at once.
    const std::string a = "0:0=0 0:1=0,7 1:0=1 1:1=2,7";
    const std::string b = "2:0=100 2:1=200,7 3:0=101 3:1=202,7 4:0=102 4:1=204,7";
    EXPECT_EQ(a + " " + b, run("read(0, 5)"));
    // The sections are read in turn, B, A and B again, to show that reading one does not leave its
    // values behind in the other.
    EXPECT_EQ(b + " " + a + " " + b, run("[read(2, 3), read(0, 2), read(2, 3)].join(' ')"));
    // After every cell, the other section read from inside the callback.
    EXPECT_EQ(a + " " + b + " | 4 " + b + " | 6 " + a,
              run("var outer = [], inner = {};"
                  " o.dataForRange(0, 5, plain, function (r, i, t, ids, values) {"
                  "   outer.push(r + ':' + i + '=' + values.join(','));"
                  "   var other = r < 2 ? read(2, 3) : read(0, 2);"
                  "   inner[other] = (inner[other] || 0) + 1; return 0; });"
                  " outer.join(' ') + Object.keys(inner).map(function (k) {"
                  "   return ' | ' + inner[k] + ' ' + k; }).join('')"));
}

TEST_F(ObserverTest, ACallbackResultOfOneSkipsTheRestOfTheRecord)
{
    make();
    // One record a row with two cells.
    run("ds.appendSection('A', a, 'Kind', [[{h:{v:1}}, {s:{w:2}}]]); 0");
    observe("o");
    run("globalThis.seen = [];"
        " o.dataForRange(0, 2, {dirtyCells: false}, 0,"
        "   function (r, i) { seen.push(r + ':' + i); return r === 0 ? 1 : 0; }); 0");
    // Record 0 stops after its first cell because the callback returned 1 there, while record 1,
    // for which it returned 0, shows both of its cells.
    EXPECT_EQ("0:0,1:0,1:1", run("seen.join(',')"));
}

// A callback skipping the rest of its record may also change what is
// walked: the records after it are shown in their new numbers, lower or
// higher, and only the rest of the record it skipped is left out.  (Rows
// and sections inserted before the walk's place are not walked, and the
// range of a section is taken in the numbering as the walk enters it.)
TEST_F(ObserverTest, ACallbackSkippingTheRestOfARecordAndRenumberingSkipsOnlyThatRecord)
{
    // A has records 0 and 1, B has 2 to 4, each with two cells. Removing A at 2:0 turns that
    // record into 0, so its second cell is left out and B goes on as 1 and 2. Two rows put in
    // front of A at 1:0 move B to 4, and the range that ends before 5 then takes in just its first
    // record.
    const struct {
        const char *at;       // the cell ("record:index") whose callback skips
        const char *change;   // and changes this
        const char *expected;
    } cases[] = {
        {"2:0", "0", "0:0 0:1 1:0 1:1 2:0 3:0 3:1 4:0 4:1"},
        {"2:0", "ds.removeSection('A')", "0:0 0:1 1:0 1:1 2:0 1:0 1:1 2:0 2:1"},
        {"3:0", "b.removeRows(0, 1)", "0:0 0:1 1:0 1:1 2:0 2:1 3:0 3:0 3:1"},
        {"3:0", "a.removeRows(0, 2)", "0:0 0:1 1:0 1:1 2:0 2:1 3:0 2:0 2:1"},
        {"2:0", "b.insertRows(0, 1)", "0:0 0:1 1:0 1:1 2:0 4:0 4:1 5:0 5:1"},
        {"1:0", "a.insertRows(0, 2)", "0:0 0:1 1:0 4:0 4:1"},
    };
    make();
    observe("o");
    for (const auto &c : cases) {
        // Either section may be absent, on the first pass or after a case that removed it, and the
        // exception for that is of no interest here.
        run("try { ds.removeSection('A'); } catch (e) {}"
            " try { ds.removeSection('B'); } catch (e) {} 0");
        for (auto [table, rows] : {std::pair(d_a, 2), std::pair(d_b, 3)}) {
            tukb::BasicTable *basic = table->basicTable();
            // The cases add and remove rows, so both tables are brought back to their 2 and 3 rows
            // before the sections are appended.
            basic->removeRows(tukt::IndexRange{0, basic->numRows()});
            basic->appendRows(rows);
            for (int r = 0; r < rows; ++r) {
                basic->setValue(r, 1, kemd::Datum::createStringRef("", nullptr));
            }
        }
        run("ds.appendSection('A', a, 'Kind', [[{h:{v:1}}, {s:{w:2}}]]);"
            " ds.appendSection('B', b, 'Kind', [[{h:{v:3}}, {s:{w:4}}]]); 0");
        // `done` makes the change happen once. A cell name can come up twice after renumbering: in
        // the case that removes b's first row, 3:0 is seen as the old record 3 and again as the
        // old record 4, and without the flag a second row would be removed.
        EXPECT_EQ("null",
                  run("globalThis.seen = []; globalThis.done = false;"
                      " String(o.dataForRange(0, 5, {dirtyCells: false}, 0,"
                      "   function (r, i) {"
                      "     seen.push(r + ':' + i);"
                      "     if (done || r + ':' + i !== '" + std::string(c.at) + "') {"
                      "       return 0; }"
                      "     done = true; " + c.change + "; return 1; }))"))
            << c.change;
        EXPECT_EQ(c.expected, run("seen.join(' ')")) << c.at << ' ' << c.change;
    }
}

TEST_F(ObserverTest, AnErrorValueReachesTheCallbackAsItsText)
{
    make();
    // The expression names a column that table a does not have, so the property's value is an
    // error. The type is logged next to the value to show that the script receives a string.
    run("ds.appendSection('A', a, 'Kind', [[{h:{bad:{expr:'nothere + 1'}}}]]); 0");
    observe("o");
    const std::string seen = run(
        "globalThis.seen = [];"
        " o.dataForRange(0, 1, {dirtyCells: false, dirtyProperties: false}, 0,"
        "   function (r, i, t, ids, values) { seen.push(typeof values[0], values[0]); });"
        " seen.join(' ')");
    EXPECT_EQ(0u, seen.rfind("string #error(", 0)) << seen;
    EXPECT_EQ(')', seen.back()) << "an error without text: the code alone, " << seen;
}

// The types (third field) of the cells a walk reported.
std::vector<std::string> typesOf(const std::string &walked)
{
    std::vector<std::string> types;
    std::istringstream       in(walked);
    std::string              entry;
    in >> entry;  // the result
    // For the entry "5:0:12:3=10" the colons are at 1, 3 and 6, so the field starts at 4 and has 6
    // - 3 - 1 = 2 characters: "12". The first word of the walk is the call's result and is skipped
    // before the loop.
    while (in >> entry) {
        const std::size_t first  = entry.find(':');
        const std::size_t second = entry.find(':', first + 1);
        const std::size_t third  = entry.find(':', second + 1);
        types.push_back(entry.substr(second + 1, third - second - 1));
    }
    return types;
}

TEST_F(ObserverRangeTest, UnknownFilterNamesFilterNothing)
{
    // The unfiltered walk is the yardstick, with both flags false so that repeated walks give
    // equal text. An unknown name, an element that is no string, a plain string in place of the
    // array and an empty array must each leave it as it is.
    const std::string all =
        walk("0, 7, {dirtyCells: false, dirtyProperties: false}, collect");
    EXPECT_EQ(7u, typesOf(all).size()) << all;
    EXPECT_EQ(all, walk("0, 7, {dirtyCells: false, dirtyProperties: false,"
                        " filterCells: ['nope', 5]}, collect"));
    EXPECT_EQ(all, walk("0, 7, {dirtyCells: false, dirtyProperties: false,"
                        " filterCells: 'head'}, collect"));
    EXPECT_EQ(all, walk("0, 7, {dirtyCells: false, dirtyProperties: false,"
                        " filterCells: []}, collect"));
    // One known name is enough to make the filter take effect, and the unknown one beside it is
    // ignored. Only the tail cells are left, one for each of the two rows of a.
    const std::string tails =
        walk("0, 7, {dirtyCells: false, filterCells: ['tail', 'nope']}, collect");
    const std::string tail = std::to_string(idOf("tail"));
    EXPECT_EQ(std::vector<std::string>({tail, tail}), typesOf(tails)) << tails;
}

TEST_F(ObserverTest, RecordEventsReachTheInstalledFunction)
{
    make();
    observe("o");
    run("globalThis.events = [];"
        " o.eventListener = function (e) { events.push(JSON.stringify(e)); }; 0");
    run("ds.appendSection('A', a, 'Kind', [[{c:{v:1}}]]); 0");
    // The two rows of a arrive as a single insert range. The other three fields are there as empty
    // arrays, and the order of the keys is part of what is compared.
    EXPECT_EQ("{\"deletes\":[],\"moves\":[],\"inserts\":[{\"start\":0,\"length\":2}],"
              "\"updates\":[]}",
              run("events.join('|')"));
    EXPECT_EQ("ok", error("o.eventListener = null"));
    EXPECT_EQ(nullptr, translator().eventListener());
    EXPECT_EQ("ok", error("o.eventListener = null")) << "nothing installed";
    // Undefined is refused with the form of the listener, unlike null, which uninstalls it.
    EXPECT_NE(std::string::npos,
              error("o.eventListener = undefined")
                  .find("<Function>(<Object> event, <Object> dataSource)"));
}

TEST_F(ObserverTest, DeliveriesAreRecordedWithTheirMoveForm)
{
    make(2);
    mejx::DataSourceObserver *o = observe("o");
    run("o.eventListener = function () {}; 0");
    // The log is cleared after the function is installed, so that what is searched below comes
    // from the delivery alone.
    d_session->writer().clear();
    run("ds.appendSection('A', a, 'Kind', [[]]); 0");
    std::string log;
    for (const std::string &line : d_session->writer().log()) {
        log += line + "\n";
    }
    EXPECT_NE(std::string::npos,
              log.find("begin " + std::to_string(o->nodeId()) + " processEventCallback 0"))
        << log;
    // The event has no moves, yet "rowMoves" is written as an empty list, which shows that the
    // form is chosen by the event's flag and not by its content.
    EXPECT_NE(std::string::npos, log.find("rowMoves")) << log;
    EXPECT_EQ(std::string::npos, log.find("rowPermutation")) << log;
    EXPECT_NE(std::string::npos, log.find("rowInserts")) << log;
}

TEST_F(ObserverTest, AnObserverClearsOnlyItsOwnListening)
{
    make();
    mejx::DataSourceObserver *a = observe("oa");
    observe("ob");
    run("globalThis.fa = 0; globalThis.gb = 0;"
        " oa.eventListener = function () { ++fa; };"
        " ob.eventListener = function () { ++gb; }; 0");
    run("ds.appendSection('A', a, 'Kind', [[]]); 0");
    EXPECT_EQ("0 1", run("fa + ' ' + gb")) << "the translator has one listener";
    // The observer "oa" still holds its function though "ob" took its place at the translator, so
    // this runs the full uninstall and must find that the listener is another's.
    run("oa.eventListener = null; 0");
    run("ds.removeSection('A'); 0");
    EXPECT_EQ("0 2", run("fa + ' ' + gb")) << "a replaced observer does not silence B";
    // Disposing takes the same path as the null above and must also leave "ob" in place, as the
    // third event shows.
    a->dispose();
    run("ds.appendSection('A', a, 'Kind', [[]]); 0");
    EXPECT_EQ("0 3", run("fa + ' ' + gb"));
}

// A callback that removes a section while the walk is in it: no cell of
// the removed section after, whichever template its rows have, and the
// sections after it go on in their new numbering; a section removed
// elsewhere, or one added again under the removed name, is walked as any.
TEST_F(ObserverTest, ACallbackMayRemoveTheSectionBeingWalked)
{
    // With X + 1 the first cell of A shows 1, and with X + 5 from the template 'big' it shows 5.
    // Once A is gone, B's rows are records 0 to 2 with 0, 10 and 20. In the last case A comes back
    // behind B, so its two rows are walked as records 3 and 4 with 100 and 101.
    const struct {
        const char *selector;  // of section A
        const char *change;    // what the first callback does
        const char *expected;
    } cases[] = {
        {"Kind", "ds.removeSection('A')", "0:0:1 0:0:0 1:0:10 2:0:20"},
        {"\"big\"", "ds.removeSection('A')", "0:0:5 0:0:0 1:0:10 2:0:20"},
        {"Kind", "ds.removeSection('B')", "0:0:1 1:0:2"},
        {"\"big\"", "ds.removeSection('A');"
                    " ds.appendSection('A', a, 'Kind', [[{h:{x:{expr:'X + 100'}}}]])",
         "0:0:5 0:0:0 1:0:10 2:0:20 3:0:100 4:0:101"},
    };
    make();
    observe("o");
    run("ds.addTemplate('big', [[{n:{x:{expr:'X + 5'}}}]]); 0");
    for (const auto &c : cases) {
        run("try { ds.removeSection('A'); } catch (e) {}"
            " try { ds.removeSection('B'); } catch (e) {}"
            " ds.appendSection('A', a, '" + std::string(c.selector) +
            "', [[{h:{x:{expr:'X + 1'}}}]]);"
            " ds.appendSection('B', b, 'Kind', [[{g:{x:{expr:'X * 10'}}}]]); 0");
        // The flag is set before the change is made, so only the first callback changes anything.
        // The callback returns nothing, which lets the walk go on.
        EXPECT_EQ("null",
                  run("globalThis.seen = []; globalThis.changed = false;"
                      " String(o.dataForRange(0, 5, {dirtyCells: false}, 0,"
                      "   function (r, i, t, ids, values) {"
                      "     seen.push(r + ':' + i + ':' + values.join(','));"
                      "     if (!changed) { changed = true; " + std::string(c.change) + "; }"
                      "   }))"))
            << c.change;
        EXPECT_EQ(c.expected, run("seen.join(' ')")) << c.selector << ' ' << c.change;
    }
}

TEST_F(ObserverTest, ADestroyedObserverIsNoLongerTheListener)
{
    make();
    // Declared ahead of the observers, which keep only a pointer to it, so it is still there when
    // they are destroyed.
    zukp::TestScriptObject function(zukp::ScriptObject::e_FUNCTION);
    int                    calls = 0;
    function.setFunction([&calls](zukp::ScriptObject *, zukt::CallContext *,
                                  const zukt::CallArgs &) {
        ++calls;
        return kemd::Datum::createNull();
    });
    const kemd::Datum value = zuku::DatumUtil::createScriptObject(&function);
    // This local `make` hides the fixture's method, which has already been called above. The
    // observers it returns are neither registered nor handed to the engine, so leaving the scope
    // runs their destructor with no release before it.
    auto make = [this] {
        return kyrma::ManagedPtrUtil::make<mejx::DataSourceObserver>(
            nullptr, &d_engine, &d_context, d_source);
    };
    kemd::ManagedDatum result;
    {
        auto first = make();
        first->setEventListener(&result, value);
        EXPECT_EQ(static_cast<tujg::EventListener *>(first.get()),
                  translator().eventListener());
    }
    EXPECT_EQ(nullptr, translator().eventListener()) << "never released";
    run("ds.appendSection('A', a, 'Kind', [[]]); 0");  // ASan: no call into it
    EXPECT_EQ(0, calls);

    auto kept = make();
    kept->setEventListener(&result, value);
    {
        auto later = make();
        later->setEventListener(&result, value);
        // The translator now has `later` as its listener, so destroying `kept` must not clear it.
        // Both observers share one function, hence a count of exactly 1 after the next event means
        // one delivery and not two.
        kept.reset();  // replaced: leaves the listener alone
        EXPECT_EQ(static_cast<tujg::EventListener *>(later.get()),
                  translator().eventListener());
        run("ds.removeSection('A'); 0");
        EXPECT_EQ(1, calls);
    }
    EXPECT_EQ(nullptr, translator().eventListener());
    run("ds.appendSection('A', a, 'Kind', [[]]); 0");
    // The count stays at 1, as `later` took itself off the translator when its scope ended.
    EXPECT_EQ(1, calls);
}

TEST_F(ObserverTest, TheObserverLinksAndOutlivesItsDataSource)
{
    make();
    mejx::DataSourceObserver *o = observe("o");
    EXPECT_TRUE(d_context.isLinked(d_source->nodeId(), o->nodeId()));
    run("ds.appendSection('A', a, 'Kind', [[]]); 0");
    // The observer drops its own pointers only at its own release, so after this the translator is
    // kept by the observer's share and still counts the two rows of a.
    d_source->dispose();
    EXPECT_EQ("2", run("o.rows")) << "the translator lives on with the observer";
    o->dispose();
    // The object can still be asked after its disposal because its script object in `d_observers`
    // holds it. The null shows that the release gave up the share of the translator.
    EXPECT_EQ(nullptr, o->translator());
}

}  // namespace
}  // namespace mejx_datasourceobserver_t
