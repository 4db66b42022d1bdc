/*
 * Checks the table base class through a thin subclass laid over a stored table whose refusals and
 * pending state can be switched on by hand. Two routes lead to the members: script source run in
 * V8 with the table bound as `t`, and direct calls of the registered entries with native
 * arguments, which also show error codes. Most changes to the data are made on the underlying
 * table, and the tests then look at what reached the observers, the recording log or the context's
 * reported errors. The fixture starts each test from a fresh table of five rows and four columns,
 * with recording on and an empty log.
 */
#include <mejpi_tablepartialimp.h>

#include <mejpi_tableadapters.h>
#include <mejpi_testcontext.h>

#include <mejgc_model.h>

#include <tukb_basictable.h>

#include <tukp_columninfo.h>
#include <tukp_tableerror.h>
#include <tukp_testinstrumentor.h>

#include <tucp_testsession.h>

#include <zuki_factoryutil.h>
#include <zuku_datumutil.h>
#include <zukp_scriptobject.h>
#include <zukt_blueprint.h>
#include <zukt_callargs.h>
#include <zukt_callcontext.h>

#include <zu3i_engine.h>
#include <zu3u_v8testutil.h>

#include <kemd_datum.h>
#include <kemd_datummapowningkeysbuilder.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>

#include <gtest/gtest.h>
#include <v8.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using zu3u::V8TestUtil;
typedef kyrma::ManagedPtr<zukp::ScriptObject> ObjectPtr;
typedef std::vector<std::string>              Lines;

// A stored table that can refuse writes as views do and can pretend that a
// table below it is in a transaction.
class UnderlyingTable : public tukb::BasicTable, public tukp::TableObserver {
  public:
    // While `d_refuse` is set the write stops here and the stored cells stay as they were. The
    // error carries the text, this table and the same code, -2, that is returned, so a caller can
    // go by either.
    int setValueChecked(tukp::TableError  *error,
                        int                row,
                        int                column,
                        const kemd::Datum &value) override
    {
        if (d_refuse) {
            error->message = d_refusal;
            error->table   = this;
            error->code    = -2;
            return -2;
        }
        return BasicTable::setValueChecked(error, row, column, value);
    }
    void setEventPending(const tukp::Table *) override {}
    void processEvent(const tukp::Table *, const tukt::TableEvent &) override
    {
    }
    // Raising `d_pending` is enough to make `isAncestorTransactionActive()` of the table on top
    // return true, with no transaction open anywhere. Deriving from `tukp::TableObserver` is what
    // gives this table the question to answer.
    bool isEventPending() const override { return d_pending; }

    bool        d_refuse  = false;
    bool        d_pending = false;
    // May be left empty while `d_refuse` is set: the script's message then ends right after "is:
    // ".
    std::string d_refusal;
};

// The smallest complete view: it adds no members of its own, so what scripts reach on it is what
// the base class registers. The type word "FilterView" shows up again in default names, in
// `typeName` and in the transaction messages.
class TestTable : public mejpi::TablePartialImp {
  public:
    TestTable(zukp::Engine                     *engine,
              mejgc::Context                   *context,
              mejgc::Model                     *model,
              std::string_view                  name,
              std::shared_ptr<UnderlyingTable>  table)
    : TablePartialImp(engine, context, model, name, "FilterView")
    {
        // The underlying table has to be in place before the object reaches scripts, so both
        // set-up steps are done in the constructor, in the order the base class gives for views.
        setTable(std::move(table));
        initRecording();
    }

    static void blueprint(zukt::Blueprint *blueprint)
    {
        // Static, so that a test can fill a blueprint of its own and look up or walk the entries
        // without having a table.
        registerScriptMethods(blueprint);
        blueprint->setName("FilterView");
    }
};

class FakeModel : public mejgc::Model {
  public:
    explicit FakeModel(mejgc::Context *context)
    : d_id(context->createNode())
    {
    }
    void                detach() override {}
    int                 nodeId() const override { return d_id; }
    std::string_view    kindName() const override { return "Model"; }
    std::string_view    name() const override { return "m"; }
    kyrma::Allocator   *allocator() const override { return nullptr; }
    zukp::ScriptObject *scriptObject() const override { return d_script_p; }
    const mejt::ModelOptions &options() const override
    {
        std::abort();  // these tests never ask; the type is not known here
    }
    std::shared_ptr<tuzz::LumoEnvironment> environment() const override
    {
        return nullptr;
    }

    // Borrowed: the test that sets it keeps the object alive. While it is null, the `model` member
    // of a table fails just as it does for a table without a model.
    zukp::ScriptObject *d_script_p = nullptr;

  private:
    int d_id;
};

std::shared_ptr<UnderlyingTable> makeTable(int rows, int columns)
{
    auto table = std::make_shared<UnderlyingTable>();
    std::vector<tukp::ColumnInfo> infos;
    for (int i = 0; i < columns; ++i) {
        // Columns are named by index, so four of them are c0 to c3. Column 0 takes integers, which
        // gives the coercion tests something to fail on; the others take any value, so tests can
        // put strings and error values there.
        infos.emplace_back("c" + std::to_string(i),
                           i == 0 ? tukp::ColumnType::e_INT
                                  : tukp::ColumnType::e_ANY);
    }
    table->insertCols(0, infos.data(), columns);
    table->appendRows(rows);
    return table;
}

class TablePartialImpTest : public ::testing::Test {
  protected:
    TablePartialImpTest()
    : d_isolate(V8TestUtil::isolate())
    , d_scope(d_isolate)
    , d_session(std::make_shared<tucp::TestSession>())
    , d_underlying(makeTable(5, 4))
    {
        // Recording is switched on before the table is made because the table's constructor calls
        // `initRecording()`.
        d_context.setRecording(2, d_session);
        d_object = make("t", d_underlying, nullptr);
        d_table  = native(d_object.get());
        // Drops whatever the set-up itself may have written, so that a test comparing the whole
        // log sees just its own calls.
        d_session->writer().clear();
    }

    ObjectPtr make(std::string_view                  name,
                   std::shared_ptr<UnderlyingTable>  table,
                   mejgc::Model                     *model)
    {
        auto native = kyrma::ManagedPtrUtil::make<TestTable>(
                   nullptr, &d_engine, &d_context, model, name, std::move(table));
        // Registration comes before the hand-over: `findScriptTable` searches the context's nodes,
        // and after the move below the local pointer no longer owns the table. Callers get back to
        // it with the static `native()`, which the local variable hides in here.
        native->registerWithContext();
        return zuki::FactoryUtil::create(&d_engine, std::move(native));
    }

    static TestTable *native(zukp::ScriptObject *object)
    {
        // Gives null when the hosted object is not a `TestTable`, so pass it objects that came
        // from `make`.
        return dynamic_cast<TestTable *>(object->hostedObject());
    }

    // The script's result as text, "threw " and the error otherwise.
    std::string run(const std::string &source)
    {
        // Handles made by one call go when it returns, but the script context stays. A `var`
        // declared in one call, such as `seen` or `token`, can therefore be read by a later one,
        // and many tests depend on that.
        v8::HandleScope scope(d_isolate);
        return V8TestUtil::runToText(d_engine.context(), "t", d_object.get(),
                                     source);
    }

    // Calls the bound member `name` with `arguments` on `self` (default:
    // the table) and returns "code message" of the error, or "ok".
    std::string callError(const char                     *name,
                          std::vector<kemd::Datum>        arguments,
                          zukp::ScriptObject             *self = nullptr)
    {
        // Looks the member up as a binding would and picks the path from the entry's kind. A
        // method gets all the arguments; a property is read when there are none and written with
        // the first otherwise. So "transactionActive" with {} runs the getter, and with {1} the
        // setter. Results are dropped, since the error is what counts here.
        zukt::Blueprint blueprint;
        TestTable::blueprint(&blueprint);
        const zukt::Blueprint::Entry *entry = blueprint.find(name);
        EXPECT_NE(nullptr, entry) << name;
        // Calls run over an arena, as the engine's do.
        kemma::LocalSequentialAllocator<4096> arena;
        zukt::CallContext                     context(&arena);
        const zukt::CallArgs args(arguments.data(), int(arguments.size()));
        zukp::ScriptObject *target = self ? self : d_object.get();
        if (entry->kind() == zukt::Blueprint::Entry::e_METHOD) {
            entry->method()(target, &context, args);
        }
        else if (arguments.empty()) {
            entry->getter()(target, &context);
        }
        else {
            entry->setter()(target, &context, arguments[0]);
        }
        if (!context.hasError()) {
            return "ok";
        }
        const kemd::DatumError error = context.pendingError();
        // The text is copied into a string of its own before the call context and the arena under
        // it go out of scope.
        return std::to_string(error.code()) + " " + std::string(error.message());
    }

    const Lines &log() const { return d_session->writer().log(); }

    // The context outlives the engine, which destroys the tables last.
    mejpi::TestContext                 d_context;
    v8::Isolate                       *d_isolate;
    // Opened before the engine is built and closed after it is destroyed, because members are
    // destroyed in reverse order. Moving this below `d_engine` would change that.
    v8::HandleScope                    d_scope;
    zu3i::Engine                       d_engine;
    std::shared_ptr<tucp::TestSession> d_session;
    std::shared_ptr<UnderlyingTable>   d_underlying;
    ObjectPtr                          d_object;
    // Not owned: it points at the native table behind `d_object`. Disposal releases the table's
    // resources but not the object, so tests may still question it after `dispose()`.
    TestTable                         *d_table;
};

// ---- identity, model and dependencies

TEST_F(TablePartialImpTest, DefaultNameIsTypeAndGuidOfTheNode)
{
    // Uses up node ids until 6 has been given out, so the table below gets 7 whatever the fixture
    // took before. The guid ends in that id, hence the 7 as its last digit.
    while (d_context.createNode() < 6) {
    }
    TestTable table(&d_engine, &d_context, nullptr, "", makeTable(1, 1));
    EXPECT_EQ(7, table.nodeId());
    EXPECT_EQ("[FilterView]00000000-0000-0000-0000-000000000007", table.name());
    EXPECT_EQ("t", d_table->name());
    EXPECT_EQ("Table", d_table->objectType());
    EXPECT_EQ("FilterView", run("t.typeName"));
    EXPECT_EQ("Table,t", run("t.objectType + ',' + t.name"));
    EXPECT_EQ(std::to_string(d_table->nodeId()), run("t.nodeId"));
    // The literal has eleven of the last group's twelve digits, so the comparison holds while the
    // node id is a single digit.
    EXPECT_EQ("00000000-0000-0000-0000-00000000000" +
                  std::to_string(d_table->nodeId()),
              run("t.guid"));
}

TEST_F(TablePartialImpTest, ModelIsLinkedAndShownToScripts)
{
    EXPECT_EQ("threw Error: Table does not have a model", run("t.model"));
    FakeModel model(&d_context);
    ObjectPtr object = make("withModel", makeTable(1, 1), &model);
    EXPECT_TRUE(d_context.isLinked(model.nodeId(), native(object.get())->nodeId()));
    // Having a model is not enough. What scripts get is the model's script object, and as long as
    // there is none the getter fails with the same text and code 1.
    EXPECT_EQ("1 Table does not have a model", callError("model", {}, object.get()))
        << "a model without a script object";
    ObjectPtr modelObject = d_engine.newObject();
    model.d_script_p      = modelObject.get();
    EXPECT_EQ("ok", callError("model", {}, object.get()));
    // The table holds a bare pointer to `model`, a local of this test. Disposal clears that
    // pointer, so nothing is left aimed at the local should the engine keep the table longer.
    native(object.get())->dispose();  // before the model goes
}

TEST_F(TablePartialImpTest, DependenciesLinkOnFirstUseAndUnlinkOnLast)
{
    FakeModel base(&d_context);
    // The count goes 1, 2, 1, 0: the first add makes the one link, and the second removal makes
    // the one unlink. A third removal finds no entry and changes nothing, so the number of unlinks
    // stays at 1.
    d_table->addDependency(&base);
    d_table->addDependency(&base);
    EXPECT_EQ(1, d_context.numLinks());
    EXPECT_EQ(2, d_table->dependencyCount(&base));
    d_table->removeDependency(&base);
    EXPECT_EQ(0, d_context.numUnlinks());
    d_table->removeDependency(&base);
    d_table->removeDependency(&base);
    EXPECT_EQ(1, d_context.numUnlinks());
    EXPECT_FALSE(d_context.isLinked(base.nodeId(), d_table->nodeId()));
    EXPECT_EQ(0, d_table->dependencyCount(&base));

    // Removing twice after one add unlinks once.
    d_table->addDependency(&base);
    d_table->removeDependency(&base);
    d_table->removeDependency(&base);
    // One unlink from the first round and one from this round. The surplus removal adds none.
    EXPECT_EQ(2, d_context.numUnlinks());
}

TEST_F(TablePartialImpTest, FindScriptTableByItsUnderlyingTable)
{
    EXPECT_EQ(d_table, mejpi::TablePartialImp::findScriptTable(
                           &d_context, d_underlying.get()));
    // This table was never given to a script table, so the search through the context's nodes ends
    // without a match.
    UnderlyingTable other;
    EXPECT_EQ(nullptr,
              mejpi::TablePartialImp::findScriptTable(&d_context, &other));
}

// ---- cells

TEST_F(TablePartialImpTest, GetValueConvertsItsArguments)
{
    d_underlying->setValue(2, 1, kemd::Datum::createInteger(42));
    // A whole number is accepted as an index even when written with a decimal point, and arguments
    // beyond the two expected are ignored.
    EXPECT_EQ("42", run("t.getValue(2.0, 1)"));
    EXPECT_EQ("42", run("t.getValue(2, 1, 'ignored')"));
    EXPECT_EQ("-1 Type Error: expected 'int', but received 'undefined' from "
              "arguments[0]",
              callError("getValue", {}));
    // A fraction is refused rather than cut down to 2. A missing argument, as in the case above,
    // is treated as 'undefined' and fails with the same code, -1.
    EXPECT_EQ("-1 Type Error: expected 'int', but received 'double' from "
              "arguments[0]",
              callError("getValue", {kemd::Datum::createDouble(2.5),
                                     kemd::Datum::createInteger(1)}));
    EXPECT_EQ("threw Error: (7, 1) is out of bounds!  this.numRows === 5 and "
              "this.numColumns === 4",
              run("t.getValue(7, 1)"));
}

TEST_F(TablePartialImpTest, ErrorCellsGoThroughTheErrorTransformer)
{
    kemd::ManagedDatum error;
    // Made with the managed datum's own allocator because `adopt` takes over the memory and will
    // give it back there.
    error.adopt(kemd::Datum::createError(7, "bad cell", error.allocator()));
    d_underlying->setValue(0, 1, error.datum());
    // An error cell read without a transformer is the call's error.
    EXPECT_EQ("threw Error: bad cell", run("t.getValue(0, 1)"));
    // The function gets the message of the error cell, and what it returns becomes the result. The
    // read that threw a moment ago now gives a plain string, while the cell itself still holds the
    // error.
    EXPECT_EQ("fixed: bad cell",
              run("t.setErrorTransformerFunction(function (m) {"
                  "  return 'fixed: ' + m; });"
                  "t.getValue(0, 1)"));
    // finalizeInit shares the field; a non-function is never called.
    EXPECT_EQ("ok", run("t.finalizeInit({}); 'ok'"));
    EXPECT_EQ("-1 Type Error: expected 'object', but received 'nil' from "
              "arguments[0]",
              callError("finalizeInit", {kemd::Datum::createNull()}));
    EXPECT_EQ("-1 Type Error: expected 'object', but received 'nil' from "
              "arguments[0]",
              callError("setErrorTransformerFunction",
                        {kemd::Datum::createNull()}));
}

TEST_F(TablePartialImpTest, SetValueRefusesScriptValuesAndUndefined)
{
    const struct {
        const char *value;
        const char *expected;
    } cases[] = {
        {"undefined",
         "threw Error: 'undefined' is not a valid type, please use 'null'"},
        {"({})", "threw Error: 'object' is not a valid type"},
        {"[1]", "threw Error: 'array' is not a valid type"},
        {"function () {}", "threw Error: 'function' is not a valid type"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.expected,
                  run(std::string("t.setValue(1, 1, ") + c.value + ")"))
            << c.value;
    }
    // Leaving the value out counts as passing undefined, so the same hint to use null appears.
    EXPECT_EQ("threw Error: 'undefined' is not a valid type, please use 'null'",
              run("t.setValue(1, 1)"));
    // The 'x' is written first so that reading null proves the second write took effect and is not
    // just the state of a fresh cell. `String` turns the result into text that can be compared.
    EXPECT_EQ("null", run("t.setValue(1, 1, 'x'); t.setValue(1, 1, null); "
                          "String(t.getValue(1, 1))"));
}

TEST_F(TablePartialImpTest, FailedWritesSayWhy)
{
    // Row 9 lies outside [0, 5). The bounds have a message of their own, separate from the one for
    // a cell that exists but refuses the write.
    EXPECT_EQ("threw Error: Unable to set value at (9, 2) since the "
              "coordinates are out of bounds! Coordinate bounds are: ( [0, "
              "5), [0, 4) ).",
              run("t.setValue(9, 2, 1)"));
    d_underlying->d_refuse  = true;
    d_underlying->d_refusal = "";
    EXPECT_EQ("threw Error: Unable to set value at (1, 2) as that cell is not "
              "writable! The specific error given by the table 't' is: ",
              run("t.setValue(1, 2, 1)"));
    d_underlying->d_refusal = "read only";
    // Both writing members share one worker, so the coerced form reports a refusal in the same
    // words. Calling it natively shows the code, 1, as well.
    EXPECT_EQ("1 Unable to set value at (1, 2) as that cell is not writable! "
              "The specific error given by the table 't' is: read only",
              callError("setValueCoerced",
                        {kemd::Datum::createInteger(1),
                         kemd::Datum::createInteger(2),
                         kemd::Datum::createInteger(3)}));
}

TEST_F(TablePartialImpTest, CoercedWritesConvertToTheColumnType)
{
    EXPECT_EQ("number 3", run("t.setValueCoerced(0, 0, 3.0); "
                              "var v = t.getValue(0, 0); typeof v + ' ' + v"));
    // Just the start and one phrase are compared, leaving the rest of the wording free. The next
    // read shows that the 3 stored before survives a failed conversion.
    const std::string text = run("t.setValueCoerced(0, 0, 'abc')");
    EXPECT_EQ(0u, text.find("threw Error: ")) << text;
    EXPECT_NE(std::string::npos, text.find("is not convertible to")) << text;
    EXPECT_EQ("3", run("t.getValue(0, 0)")) << "nothing written";
    EXPECT_EQ("abc", run("t.setValue(0, 1, 'abc'); t.getValue(0, 1)"));
}

TEST_F(TablePartialImpTest, SubsetColumnsGivesColumnArrays)
{
    for (int r = 0; r < 5; ++r) {
        for (int c = 0; c < 4; ++c) {
            // Each cell tells its own position: row 2, column 3 holds 23. A result with rows and
            // columns swapped would stand out at once.
            d_underlying->setValue(r, c, kemd::Datum::createInteger(10 * r + c));
        }
    }
    EXPECT_EQ("[]", run("JSON.stringify(t.subsetColumns(0, 0, 0, 0))"));
    // Rows 0 and 1 of columns 1 to 3. The outer array has one entry for each column, so column 1
    // gives [1,11]; by rows it would have been [[1,2,3],[11,12,13]].
    EXPECT_EQ("[[1,11],[2,12],[3,13]]",
              run("JSON.stringify(t.subsetColumns(0, 2, 1, 3))"));
    // A start equal to the row count is valid with length 0, since 5 + 0 does not pass 5. The two
    // columns asked for still appear, each as an empty array.
    EXPECT_EQ("[[],[]]", run("JSON.stringify(t.subsetColumns(5, 0, 2, 2))"));
    // Row 4 exists, but 4 + 2 = 6 goes past the five rows, so the whole request is refused instead
    // of being shortened.
    EXPECT_EQ("threw Error: {Range(4, 2), Range(0, 1)} is out of bounds!  "
              "this.numRows === 5 and this.numColumns === 4",
              run("t.subsetColumns(4, 2, 0, 1)"));
    EXPECT_EQ("threw Error: {Range(0, 1), Range(0, -1)} is out of bounds!  "
              "this.numRows === 5 and this.numColumns === 4",
              run("t.subsetColumns(0, 1, 0, -1)"));
    // The sum of start and length here does not fit a 32-bit int. The range check must not rely on
    // that sum being representable, or this request could pass as a valid one.
    EXPECT_EQ("threw Error: {Range(2147483647, 2147483647), Range(0, 0)} is "
              "out of bounds!  this.numRows === 5 and this.numColumns === 4",
              run("t.subsetColumns(2147483647, 2147483647, 0, 0)"));
}

TEST_F(TablePartialImpTest, ColumnsByNameAndIndex)
{
    // An unknown name gives -1 and no error. Names are compared with case, so 'C3' does not find
    // c3, unlike the content search, which ignores case.
    EXPECT_EQ("c2,2,-1,true,false",
              run("[t.columnName(2), t.columnIndex('c2'), t.columnIndex('zz'),"
                  " t.columnExists('c3'), t.columnExists('C3')].join()"));
    EXPECT_EQ("threw Error: Column 4 is out of bounds!  this.numColumns === 4",
              run("t.columnName(4)"));
    EXPECT_EQ("5 Type Error: expected 'string', but received 'integer' from "
              "arguments[0]",
              callError("columnIndex", {kemd::Datum::createInteger(5)}));
    EXPECT_EQ("4,5", run("t.columns + ',' + t.rows"));
}

TEST_F(TablePartialImpTest, HasContentMatchIgnoresCaseAndPrintsValues)
{
    d_underlying->setValue(3, 2, kemd::Datum::copyString("xABy", nullptr));
    // An empty query matches nothing, although an empty string is part of every text. 'ab' is
    // found inside "xABy" whatever the case, and 'abc' is not.
    EXPECT_EQ("false,true,false",
              run("[t.hasContentMatch(''), t.hasContentMatch('ab'), "
                  "t.hasContentMatch('abc')].join()"));
    // Numbers are searched in their printed form: 12345 contains "234".
    d_underlying->setValue(4, 0, kemd::Datum::createInteger(12345));
    EXPECT_EQ("true", run("t.hasContentMatch('234')"));
}

// ---- observers

TEST_F(TablePartialImpTest, ObservingFollowsTheObservers)
{
    EXPECT_FALSE(d_table->isObservingTable());
    // The function is kept in a variable because removal goes by identity: a second function with
    // the same body would not be recognised.
    run("var f = function () {};"
        "t.appendObserver({rowChanges: true}, f)");
    EXPECT_TRUE(d_table->isObservingTable());
    run("var token = t.appendObserverRaw(function () {}, function () {})");
    run("t.removeObserver(f)");
    EXPECT_TRUE(d_table->isObservingTable()) << "the raw observer is left";
    run("t.removeObserverRaw(token)");
    EXPECT_FALSE(d_table->isObservingTable());
}

TEST_F(TablePartialImpTest, ObserversGetTheKindsTheyAskedFor)
{
    run("var seen = [];"
        "t.appendObserver({columnChanges: true}, function (e) {"
        "  seen.push('columns ' + Object.keys(e)); });"
        "t.appendObserver({rowChanges: true, cellChanges: true},"
        "  function (e) { seen.push('rows ' + Object.keys(e) + ' ' +"
        "    JSON.stringify(e.rowChanges)); });");
    // The event holds row changes alone. The first observer asked for columns and is not called at
    // all; the second also asked for cells, but its object has no such key. The arrays stay empty:
    // the entry tells that rows changed, not which ones.
    d_underlying->appendRows(2);
    EXPECT_EQ("rows rowChanges {\"deletes\":[],\"moves\":[],\"inserts\":[]}",
              run("seen.join('|')"));
}

TEST_F(TablePartialImpTest, MovesAndCellsInOneEventGiveTwoEntries)
{
    run("var keys = '';"
        "t.appendObserver({columnChanges: true, rowChanges: true,"
        "  cellChanges: true}, function (e) {"
        "  keys = Object.keys(e).join(); });");
    // The transaction gathers the move and the write into a single event. Without it each change
    // could arrive as an event of its own and `keys` would show just the last.
    d_underlying->beginTransaction();
    d_underlying->moveCols(tukt::IndexMove{0, 2, 1});
    d_underlying->setValue(1, 1, kemd::Datum::createInteger(1));
    d_underlying->endTransaction();
    // `rowChanges` was asked for but is absent, because nothing in this event touched the rows.
    EXPECT_EQ("columnChanges,cellChanges", run("keys"));
}

TEST_F(TablePartialImpTest, RawObserversGetTheEventDatumOnlyWithoutObservers)
{
    run("var raw = [];"
        "var token = t.appendObserverRaw("
        "  function () { raw.push('pending'); },"
        "  function (e) { raw.push(Object.keys(e).join()); });");
    d_underlying->beginTransaction();
    d_underlying->appendRows(1);
    d_underlying->endTransaction();
    // The pending function runs when the change is announced, ahead of the event function. The
    // event function gets the full datum, with all seven keys present even though rows were merely
    // added.
    EXPECT_EQ("pending|columnDeletes,columnMoves,columnInserts,rowDeletes,"
              "rowMoves,rowInserts,cellUpdates",
              run("raw.join('|')"));
    run("raw = []; var calls = 0;"
        "t.appendObserver({rowChanges: true}, function () { ++calls; });");
    d_underlying->beginTransaction();
    d_underlying->appendRows(1);
    d_underlying->endTransaction();
    // Once an ordinary observer exists the raw event function goes quiet, while the pending
    // function is still called. That leaves one 'pending' in `raw` and one call counted by the
    // observer.
    EXPECT_EQ("pending 1", run("raw.join('|') + ' ' + calls"));
}

TEST_F(TablePartialImpTest, AppendObserverChecksItsArguments)
{
    EXPECT_EQ("threw Error: one option must be specified: 'columnChanges', "
              "'rowChanges', 'cellChanges'",
              run("t.appendObserver({}, function () {})"));
    const std::string wrong = run("t.appendObserver({rowChanges: 1}, "
                                  "function () {})");
    EXPECT_EQ(0u, wrong.find("threw Error: Expected: bool but received: "))
        << wrong;
    EXPECT_NE(std::string::npos, wrong.find("arguments[0].rowChanges"))
        << wrong;
    // The options are null here as well, yet the complaint is about the missing second argument:
    // that check comes first.
    EXPECT_EQ("-1 Type Error: expected 'object', but received 'undefined' "
              "from arguments[1]",
              callError("appendObserver", {kemd::Datum::createNull()}));
    const std::string notFunction = run("t.appendObserver({rowChanges: true},"
                                        " {})");
    EXPECT_EQ(0u, notFunction.find("threw Error: Type Error: expected "
                                   "'<Function>(<Object> eventDelegate)'"))
        << notFunction;
    // None of the refused calls may leave an entry behind or start the observing of the underlying
    // table.
    EXPECT_EQ(0, d_table->numObservers());
    EXPECT_FALSE(d_table->isObservingTable());
}

TEST_F(TablePartialImpTest, ReaddedObserverKeepsItsPlaceWithNewOptions)
{
    run("var order = [];"
        "var a = function () { order.push('a'); };"
        "var b = function () { order.push('b'); };"
        "t.appendObserver({columnChanges: true}, a);"
        "t.appendObserver({rowChanges: true}, b);"
        "t.appendObserver({rowChanges: true}, a);");
    EXPECT_EQ(2, d_table->numObservers());
    d_underlying->appendRows(1);
    // Had `a` kept its first options, a row change would not have reached it. Had it been added
    // anew, the order would be b,a.
    EXPECT_EQ("a,b", run("order.join()"));
    EXPECT_EQ("threw Error: observer never added via appendObserver()",
              run("t.removeObserver(function () {})"));
}

TEST_F(TablePartialImpTest, RawTokensAreProcessWideAndChecked)
{
    ObjectPtr other = make("u", makeTable(1, 1), nullptr);
    const std::string first =
        run("String(t.appendObserverRaw(function () {}, function () {}))");
    const int token = std::stoi(first);
    kemd::ManagedDatum result;
    // Null functions are accepted on the native side and still use up a token. The counter is
    // shared by all tables, so this one on 'u' follows the one just taken on 't'. The first token
    // is read rather than assumed, as earlier tests may have taken some.
    const int second = native(other.get())->appendObserverRaw(
                                                   &result, nullptr, nullptr);
    EXPECT_EQ(token + 1, second);
    // The token is in use, but by the other table; each table accepts just the tokens of its own
    // entries.
    EXPECT_EQ("threw Error: invalid token",
              run("t.removeObserverRaw(" + std::to_string(second) + ")"));
    EXPECT_EQ("-1 Type Error: expected 'int', but received 'string' from "
              "arguments[0]",
              callError("removeObserverRaw",
                        {kemd::Datum::copyString("x", nullptr)}));
}

TEST_F(TablePartialImpTest, CallbacksMayRemoveOtherObservers)
{
    // The first observer removes the second, which is then not called.
    run("var calls = [];"
        "var second = function () { calls.push('second'); };"
        "t.appendObserver({rowChanges: true}, function () {"
        "  calls.push('first'); t.removeObserver(second); });"
        "t.appendObserver({rowChanges: true}, second);"
        "t.appendObserver({rowChanges: true}, function () {"
        "  calls.push('third'); });");
    // Delivery walks a snapshot of three entries. The first callback takes the second out of the
    // live list, and the walk then skips it but still reaches the third, which a walk by index
    // over the shrunken list could miss.
    d_underlying->appendRows(1);
    EXPECT_EQ("first,third", run("calls.join()"));

    // A disposed table refuses further calls.
    d_table->dispose();
    EXPECT_EQ("threw Error: The object has already been garbage collected.",
              run("t.getValue(0, 0)"));
}

TEST_F(TablePartialImpTest, ObserverDisposingItsTableDuringDelivery)
{
    auto underlying = makeTable(2, 2);
    ObjectPtr object = make("victim", underlying, nullptr);
    TestTable *victim = native(object.get());
    int        calls  = 0;
    // A native observer function disposes the table from inside the
    // underlying table's emission.
    ObjectPtr disposer = d_engine.anonymousFunction(
        [&](zukp::ScriptObject *, zukt::CallContext *,
            const zukt::CallArgs &) {
            ++calls;
            victim->dispose();
            return kemd::Datum::createNull();
        });
    ObjectPtr late = d_engine.anonymousFunction(
        [&](zukp::ScriptObject *, zukt::CallContext *,
            const zukt::CallArgs &) {
            ++calls;
            return kemd::Datum::createNull();
        });
    kemd::ManagedDatum result;
    victim->appendObserverRaw(&result, nullptr, disposer.get());
    // Raw observers are kept in a map ordered by token, so `disposer`, added first, runs before
    // `late`. With the order reversed both would run and the count would be 2.
    victim->appendObserverRaw(&result, nullptr, late.get());
    underlying->appendRows(1);
    EXPECT_EQ(1, calls) << "the second raw observer was removed by disposal";
    EXPECT_TRUE(victim->isObjectDisposed());
    EXPECT_EQ(nullptr, victim->table());
    // The underlying table is still usable by its other owners.
    underlying->appendRows(1);
    // Two rows at the start, one added while the victim was being disposed and one after. The
    // test's own shared pointer keeps this table alive once the victim has let go of it.
    EXPECT_EQ(4, underlying->numRows());
}

// ---- transactions and guards

TEST_F(TablePartialImpTest, TransactionActiveTakesOnlyBooleans)
{
    // An integer is not taken as a truth value: 1 is refused and, as the next check shows, no
    // transaction is begun.
    EXPECT_EQ("-1 Type Error: expected 'bool', but received 'integer' from "
              "arguments[0]",
              callError("transactionActive", {kemd::Datum::createInteger(1)}));
    EXPECT_FALSE(d_underlying->isTransactionActive());
    EXPECT_EQ("true,true", run("t.transactionActive = true;"
                               "[t.transactionActive, t.isTransactionActive()]"
                               ".join()"));
    EXPECT_EQ("false", run("t.endTransaction(); t.isTransactionActive()"));
    EXPECT_EQ("false", run("t.endTransaction(); t.isTransactionActive()"))
        << "an unpaired end is ignored";
    // Transactions nest, so two begins need two ends and one end leaves the table active. The
    // surplus end before this must not have been counted, or later begins would come out wrong.
    EXPECT_EQ("true", run("t.beginTransaction(); t.beginTransaction();"
                          "t.endTransaction(); t.isTransactionActive()"));
    run("t.endTransaction()");
}

TEST_F(TablePartialImpTest, GuardReportsAncestorTransactionsToTheContext)
{
    d_underlying->d_pending = true;
    EXPECT_TRUE(d_table->isAncestorTransactionActive());
    // By default the test context just notes the error, so the guarded read carries on and returns
    // the null of an unset cell. With raising switched on further down, the same guard makes the
    // call throw.
    EXPECT_EQ("0", run("t.getValue(0, 0) === null ? '0' : 'x'"));
    ASSERT_EQ(1u, d_context.reportedErrors().size());
    EXPECT_EQ("Unable to call methods on 't' (FilterView) while ancestor "
              "tables are in a transaction!",
              d_context.reportedErrors()[0]);
    d_context.setRaiseErrors(true);
    EXPECT_EQ("threw Error: Unable to call methods on 't' (FilterView) while "
              "ancestor tables are in a transaction!",
              run("t.columnName(0)"));
    // finalizeInit does not check.
    EXPECT_EQ("ok", run("t.finalizeInit({}); 'ok'"));
}

TEST_F(TablePartialImpTest, BaseGuardReportsABaseInTransaction)
{
    ObjectPtr  object = make("view", makeTable(1, 1), nullptr);
    TestTable *view   = native(object.get());
    view->checkNotInTransaction(*d_table);
    EXPECT_TRUE(d_context.reportedErrors().empty());
    // Begun on the stored table, not through the script table: the guard has to see the state of
    // the base's underlying table.
    d_underlying->beginTransaction();
    view->checkNotInTransaction(*d_table);
    ASSERT_EQ(1u, d_context.reportedErrors().size());
    EXPECT_EQ("Unable to set 't' (FilterView) as a base to 'view' "
              "(FilterView) as it is in a transaction!",
              d_context.reportedErrors()[0]);
    d_underlying->endTransaction();
}

// ---- this, disposal, recording, statistics, instrumentors

TEST_F(TablePartialImpTest, WrongThisNamesTheMembersClass)
{
    zukt::Blueprint blueprint;
    TestTable::blueprint(&blueprint);
    // Four members of the common object base and 23 of the table. A member added to the
    // registration must be counted here too.
    EXPECT_EQ(27u, blueprint.entries().size());
    ObjectPtr plain = d_engine.newObject();
    const std::string table = "5 Type Error: expected 'mejpi::TablePartialImp',"
                              " but received 'bad 'this' argument' from "
                              "thisArgument";
    for (const auto &entry : blueprint.entries()) {
        const std::string name(entry.first);
        const bool        objectMember = name == "statistics"
                                  || name == "objectType"
                                  || name == "nodeId" || name == "name";
        // No arguments are passed, so members that need some have two things to complain about.
        // The expected text shows that `this` is checked before the arguments.
        const std::string text = callError(name.c_str(), {}, plain.get());
        if (objectMember) {
            // The class name is a template with its arguments spelled out, so the start and the
            // end of the message are compared and the middle is left open.
            EXPECT_EQ(0u, text.find("5 Type Error: expected "
                                    "'mejpi::ObjectPartialImp<"))
                << name << ": " << text;
            EXPECT_NE(std::string::npos,
                      text.find("', but received 'bad 'this' argument' from "
                                "thisArgument"))
                << name << ": " << text;
        }
        else {
            EXPECT_EQ(table, text) << name;
        }
    }
    // The loop passes no arguments and so reaches just the getter of this property. The setter
    // does its own check of `this` and needs a separate call.
    EXPECT_EQ(table, callError("transactionActive",
                               {kemd::Datum::createBoolean(true)},
                               plain.get()));
}

TEST_F(TablePartialImpTest, NonFunctionObserverIsAnUnexpectedType)
{
    kemd::ManagedDatum              options;
    kemd::DatumMapOwningKeysBuilder map(1, 16, options.allocator());
    map.pushBack("rowChanges", kemd::Datum::createBoolean(true));
    options.adopt(map.commit());
    ObjectPtr         plain = d_engine.newObject();
    const std::string text  = callError(
        "appendObserver",
        {options.datum(), zuku::DatumUtil::createScriptObject(plain.get())});
    // A plain object gets past the check for 'object' that a missing argument fails with -1. It is
    // turned down later, with code 5, for not being a function.
    EXPECT_EQ(0u, text.find("5 Type Error: expected '<Function>(<Object> "
                            "eventDelegate)', but received 'aggregate'"))
        << text;
    EXPECT_EQ(0, d_table->numObservers());
}

TEST_F(TablePartialImpTest, DisposedTablesRefuseEveryMember)
{
    run("t.appendObserver({rowChanges: true}, function () {})");
    d_table->dispose();
    EXPECT_FALSE(d_table->isObservingTable());
    EXPECT_EQ(0, d_table->numObservers());
    EXPECT_EQ(nullptr, d_table->table());
    // A method, two plain properties and a member of the object base. `getValue` gets no
    // arguments, yet reports the disposal, so that check precedes the conversion of arguments.
    for (const char *member : {"getValue", "rows", "name", "statistics"}) {
        EXPECT_EQ("2 The object has already been garbage collected.",
                  callError(member, {})) << member;
    }
}

TEST_F(TablePartialImpTest, CallsAreRecordedWithTheirArguments)
{
    // The log holds a call's arguments first and its result after them, as `getValue` shows with
    // its 'value' line. The option `n` means nothing to an observer, but it is recorded all the
    // same, because the options are written out as given.
    run("t.setValue(1, 2, 'v'); t.getValue(1, 2);"
        "t.appendObserver({rowChanges: true, n: [1]}, function () {});"
        "t.beginTransaction(); t.endTransaction()");
    const std::string id = std::to_string(d_table->nodeId());
    EXPECT_EQ(Lines({"begin " + id + " setValue 0", "int 'row' 1",
                     "int 'column' 2", "datum 'value' \"v\"", "release",
                     "end call",
                     "begin " + id + " getValue 0", "int 'row' 1",
                     "int 'column' 2", "datum 'value' \"v\"", "release",
                     "end call",
                     "begin " + id + " appendObserver 0", "object 'options'",
                     "bool 'rowChanges' true", "array 'n'", "int '' 1", "end",
                     "end", "release", "end call",
                     "begin " + id + " beginTransaction 3", "end call",
                     "begin " + id + " endTransaction 4", "end call"}),
              log());
}

TEST_F(TablePartialImpTest, StatisticsAddTheTableCounters)
{
    // The order of the keys is compared too, so a counter inserted in the middle shows up here.
    // The native call below must give the same fourteen entries.
    EXPECT_EQ("eventsCount,columnDeletesCount,columnMovesCount,"
              "columnInsertsCount,rowDeletesCount,rowMovesCount,"
              "rowInsertsCount,cellUpdatesCount,totalProcessingTimeSelf,"
              "totalProcessingTimeObservers,transactionCount,"
              "visitCellValuesCount,windowsInCount,windowsOutCount",
              run("Object.keys(t.statistics()).join()"));
    kemd::ManagedDatum statistics;
    d_table->getStatistics(&statistics);
    EXPECT_EQ(14, statistics.datum().theMap().size());
}

TEST_F(TablePartialImpTest, InstrumentorReachesTheUnderlyingTable)
{
    auto instrumentor = std::make_shared<tukp::TestInstrumentor>();
    EXPECT_EQ("t", d_table->setInstrumentor(instrumentor));
    d_underlying->appendRows(1);
    EXPECT_FALSE(instrumentor->log().empty());
    const std::size_t seen = instrumentor->log().size();
    d_table->clearInstrumentor();
    d_underlying->appendRows(1);
    // The log length is noted before the instrumentor is taken away. An equal length after another
    // change proves that the underlying table was told as well, not just the script table.
    EXPECT_EQ(seen, instrumentor->log().size());
}

TEST_F(TablePartialImpTest, ReferencesKeepEveryHeldScriptObject)
{
    FakeModel model(&d_context);
    ObjectPtr modelObject = d_engine.newObject();
    model.d_script_p      = modelObject.get();
    ObjectPtr object = make("refs", makeTable(1, 1), &model);
    TestTable *table  = native(object.get());
    ObjectPtr f = d_engine.newObject();
    ObjectPtr g = d_engine.newObject();
    kemd::ManagedDatum result;
    table->appendObserverRaw(&result, f.get(), g.get());
    table->finalizeInit(f.get());
    std::pmr::vector<zukp::ScriptObject *> references;
    table->getReferences(&references);
    // `f` is held twice, by the raw observer and by `finalizeInit`, and is listed once for each;
    // repeats are not merged. The comparison also fixes the order, with the model's script object
    // at the front.
    EXPECT_EQ(std::pmr::vector<zukp::ScriptObject *>(
                  {modelObject.get(), f.get(), f.get(), g.get()}),
              references);
    table->dispose();  // before the model goes
}

}  // close unnamed namespace
