/*
 * Drives worksheet tables through short scripts and compares what comes back as text. The fixture
 * owns a context, a script engine and a model whose environment computes the sheets; `make` builds
 * a sheet and makes it the target of later one-argument `run` calls. Most formulas that need to go
 * stale read `knob()`: setting it marks their cells dirty, and the tests then check which values
 * stay, and which change after a pass, a forced compute or an immediate one. Other tests count
 * computables and look up names in the root namespace to follow a sheet's registration through
 * release.
 */
#include <mejx_worksheet.h>

#include <mejx_basictable.h>

#include <mejpi_testcontext.h>

#include <mejgc_model.h>
#include <mejt_modeloptions.h>

#include <tuzw_worksheettabletransformer.h>
#include <tuzz_lumoenvironment.h>

#include <ryhqiv_functionvariable.h>
#include <ryhqiv_neighborhood.h>
#include <rywqiv_namespace.h>

#include <tukpi_testtableobserver.h>

#include <tucp_testsession.h>

#include <zuki_factoryutil.h>
#include <zukp_scriptobject.h>

#include <zu3i_engine.h>
#include <zu3u_v8testutil.h>

#include <kyrma_managedptr.h>

#include <gtest/gtest.h>
#include <v8.h>

#include <memory>
#include <string>
#include <vector>

namespace mejx_worksheet_t {
namespace {

using zu3u::V8TestUtil;
typedef kyrma::ManagedPtr<zukp::ScriptObject> ObjectPtr;
typedef std::vector<std::string>              Lines;

// A number formulas read as "knob()": tests change it and tell readers,
// which leaves their cells dirty until a compute.
class Knob : public rywqiv::Variable, public ryhqiv::FunctionImpureVariablePartialImpl {
  public:
    int  arity() const override { return 0; }
    // Ignores the arguments, since the arity is 0, and cannot fail.
    bool evaluate(kemd::ManagedDatum *result, const kemd::Datum *, std::size_t) override
    {
        result->adopt(kemd::Datum::createDouble(d_value));
        return true;
    }
    void set(double value)
    {
        // Stored before the notification, so that a reader which evaluates while being notified
        // gets the new number and not the old one.
        d_value = value;
        notifyChanged();
    }

  private:
    // With the start value 1, `knob() * 2` and `knob() + 1` both read 2 until a test calls `set`.
    double d_value = 1;
};

// A model with options and an environment that the test can take away.
class TestModel : public mejgc::Model {
  public:
    // `context` is used only here, to obtain the node id that the construction record of a sheet
    // reports as 'modelId'.
    explicit TestModel(mejgc::Context *context)
    : d_environment(std::make_shared<tuzz::LumoEnvironment>(
          tuzz::LumoEnvironment::Config()))
    , d_id(context->createNode())
    {
    }
    void                detach() override {}
    int                 nodeId() const override { return d_id; }
    std::string_view    kindName() const override { return "Model"; }
    std::string_view    name() const override { return "m"; }
    kyrma::Allocator   *allocator() const override { return nullptr; }
    zukp::ScriptObject *scriptObject() const override { return nullptr; }
    const mejt::ModelOptions &options() const override { return d_options; }
    // Returns a shared owner, or null once a test has reset `d_environment`; the sheet then sees a
    // model without an environment.
    std::shared_ptr<tuzz::LumoEnvironment> environment() const override
    {
        return d_environment;
    }

    // Public so that a test can switch options on after a sheet has been made.
    mejt::ModelOptions                     d_options;
    std::shared_ptr<tuzz::LumoEnvironment> d_environment;

  private:
    int d_id;
};

// Member order matters here. The model is built from `d_context`, and the handle scope needs the
// isolate, so both sources are declared first. Destruction runs backwards: sheets go before the
// base, the base before the model, and the model before the knob its environment was given.
class WorksheetTest : public ::testing::Test {
  protected:
    WorksheetTest()
    : d_isolate(V8TestUtil::isolate())
    , d_scope(d_isolate)
    , d_session(std::make_shared<tucp::TestSession>())
    , d_model(&d_context)
    {
        ryhqiv::Neighborhood &hood = d_model.d_environment->neighborhood();
        // The namespace gets the address of a fixture member, so the destructor has to take the
        // name out again.
        hood.namespaces().addVariable(hood.rootNamespaceId(), "knob", &d_knob);
    }
    ~WorksheetTest() override
    {
        // Sheets go first, while the knob their formulas may read is still registered.
        d_objects.clear();
        // Null if a test took the environment away and did not put it back.
        if (d_model.d_environment) {
            ryhqiv::Neighborhood &hood = d_model.d_environment->neighborhood();
            hood.namespaces().removeVariable(hood.rootNamespaceId(), "knob");
        }
    }

    // A base of `columns` number columns (price, qty, extra) and `rows` rows whose
    // cell (r, c) holds 10 * r + c.
    void makeBase(int columns, int rows)
    {
        auto native = kyrma::ManagedPtrUtil::make<mejx::BasicTable>(
            nullptr, &d_engine, &d_context, nullptr, "b");
        // Must precede the move below, which leaves `native` empty.
        native->registerWithContext();
        d_base = zuki::FactoryUtil::create(&d_engine, std::move(native));
        // At most three columns, because the names come from a three-element list. With 2 columns
        // and 3 rows the cells are 0, 1 / 10, 11 / 20, 21, so a wrong row or column shows up in
        // the value.
        run(d_base.get(), "for (var c = 0; c < " + std::to_string(columns) +
                              "; ++c) t.insertColumn(c, ['price', 'qty', 'extra'][c], 0);"
                              " t.insertRows(0, " + std::to_string(rows) + ");"
                              " for (var r = 0; r < t.rows; ++r)"
                              " for (var c = 0; c < t.columns; ++c)"
                              " t.setValue(r, c, 10 * r + c);");
    }

    // `withBase` needs an earlier `makeBase`, since `d_base` is dereferenced. The returned pointer
    // is borrowed: the object belongs to `d_objects`, which keeps earlier sheets alive when a
    // further one is made.
    mejx::Worksheet *make(const char *name, bool withBase, int level = 0)
    {
        // Recording is set and the log emptied before construction, so the log starts with the
        // records of this sheet and holds nothing from the base or from earlier sheets.
        d_context.setRecording(level, d_session);
        d_session->writer().clear();
        mejgc::Table *base =
            withBase ? dynamic_cast<mejgc::Table *>(d_base->hostedObject()) : nullptr;
        auto native = kyrma::ManagedPtrUtil::make<mejx::Worksheet>(
            nullptr, &d_engine, &d_context, &d_model, name, base);
        native->registerWithContext();
        d_objects.push_back(zuki::FactoryUtil::create(&d_engine, std::move(native)));
        d_sheet = dynamic_cast<mejx::Worksheet *>(d_objects.back()->hostedObject());
        return d_sheet;
    }

    // Runs `source` with `object` bound to the name `t` and returns the result of the script as
    // text. The inner handle scope frees the handles of each call instead of letting them pile up
    // in the fixture's scope.
    std::string run(zukp::ScriptObject *object, const std::string &source)
    {
        v8::HandleScope scope(d_isolate);
        return V8TestUtil::runToText(d_engine.context(), "t", object, source);
    }
    // Targets the sheet made last, so at least one `make` must have come before.
    std::string run(const std::string &source)
    {
        return run(d_objects.back().get(), source);
    }

    // Null when the root namespace has no such name. The model must still have its environment.
    rywqiv::Variable *registered(std::string_view name)
    {
        ryhqiv::Neighborhood &hood = d_model.d_environment->neighborhood();
        return hood.namespaces().lookupVariable(hood.rootNamespaceId(), {}, name);
    }

    mejpi::TestContext                 d_context;
    v8::Isolate                       *d_isolate;
    v8::HandleScope                    d_scope;
    zu3i::Engine                       d_engine;
    std::shared_ptr<tucp::TestSession> d_session;
    Knob                               d_knob;
    TestModel                          d_model;
    ObjectPtr                          d_base;
    std::vector<ObjectPtr>             d_objects;
    mejx::Worksheet                   *d_sheet = nullptr;
};

TEST_F(WorksheetTest, TheTwoFormsAndTheirConstructionRecords)
{
    make("plain", false, 2);
    EXPECT_EQ(Lines({"begin " + std::to_string(d_sheet->nodeId()) + " Worksheet 1",
                     "int 'modelId' " + std::to_string(d_model.nodeId()),
                     "string 'name' plain", "release", "end call"}),
              d_session->writer().log());
    EXPECT_EQ("Worksheet 0 0", run("t.typeName + ' ' + t.rows + ' ' + t.columns"));
    makeBase(3, 2);
    make("based", true, 2);
    EXPECT_EQ("WorksheetView 2 3", run("t.typeName + ' ' + t.rows + ' ' + t.columns"));
    ASSERT_FALSE(d_session->writer().log().empty());
    EXPECT_EQ("begin " + std::to_string(d_sheet->nodeId()) + " WorksheetView 1",
              d_session->writer().log()[0]);
    // Accepts the link between sheet and base in either direction.
    EXPECT_TRUE(d_context.isLinked(d_sheet->nodeId(),
                                   dynamic_cast<mejgc::Table *>(d_base->hostedObject())
                                       ->nodeId()) ||
                d_context.isLinked(dynamic_cast<mejgc::Table *>(d_base->hostedObject())
                                       ->nodeId(),
                                   d_sheet->nodeId()));
}

TEST_F(WorksheetTest, ColumnFormulasCellFormulasAndTheirTexts)
{
    makeBase(2, 3);
    make("calc", true);
    EXPECT_EQ("3", run("t.insertColumn(2, 'w', 0); t.columns"));
    EXPECT_EQ("false false true false false",
              run("[t.isWorksheetColumn(-1), t.isWorksheetColumn(1),"
                  " t.isWorksheetColumn(2), t.isWorksheetColumn(3),"
                  " t.isWorksheetColumn(99)].join(' ')"));
    // Without any formula, a cell of a worksheet column reports "?", while the column formula is
    // null, the same as for a base column.
    EXPECT_EQ("? null null", run("t.getCellFormula(0, 2) + ' ' + t.getColumnFormula(1)"
                                 " + ' ' + t.getColumnFormula(2)"));
    // Row 1 of the base holds 10 and 11, so the formula gives 10 + 11 * 2 = 32.
    EXPECT_EQ("32 price[row] + qty[row] * 2",
              run("t.setColumnFormula(2, 'price[row] + qty[row] * 2');"
                  " t.getValue(1, 2) + ' ' + t.getColumnFormula(2)"));
    // A cell formula overrides the column formula in its own row only; row 0 still reports the
    // column's text.
    EXPECT_EQ("7 7 price[row] + qty[row] * 2",
              run("t.setCellFormula(1, 2, '7'); t.getValue(1, 2) + ' ' +"
                  " t.getCellFormula(1, 2) + ' ' + t.getCellFormula(0, 2)"));
    EXPECT_EQ("32", run("t.clearCell(1, 2); t.getValue(1, 2)"));
    run("t.setCellFormula(2, 2, '100');");
    // Setting the column formula, even to the same text, drops the cell formula in row 2: the
    // value is 20 + 21 * 2 = 62 and not 100.
    EXPECT_EQ("price[row] + qty[row] * 2 62",
              run("t.setColumnFormula(2, 'price[row] + qty[row] * 2');"
                  " t.getCellFormula(2, 2) + ' ' + t.getValue(2, 2)"));
}

TEST_F(WorksheetTest, ChecksFailWithTheirTextsAndChangeNothing)
{
    makeBase(2, 3);
    make("calc", true);
    run("t.insertColumn(2, 'w', 0); t.setColumnFormula(2, '1');");
    struct Case {
        const char *call;
        const char *text;
    };
    // Columns 0 and 1 are base columns and 2 is the worksheet column. An edit is refused when
    // either end touches the base: `moveColumns(1, 2, 1)` takes a worksheet column but would put
    // it at 1.
    const Case cases[] = {
        {"t.setCellFormula(3, 2, '5')",
         "coordinate (3, 2) is out of bounds!   this.numRows === 3 and  "
         "this.numColumns === 3"},
        {"t.clearCell(0, -1)",
         "coordinate (0, -1) is out of bounds!   this.numRows === 3 and  "
         "this.numColumns === 3"},
        {"t.getCellFormula(0, 1)", "'column', 1 is not a worksheet column!"},
        {"t.setColumnFormula(0, '5')", "'column', 0 is not a worksheet column!"},
        {"t.setColumnFormula(-1, '5')", "'column', -1 is not a worksheet column!"},
        {"t.getColumnFormula(-1)", "column -1 is out of bounds!   this.numColumns === 3"},
        {"t.getColumnFormula(3)", "column 3 is out of bounds!   this.numColumns === 3"},
        {"t.getVariableValue('x')", "variable name, 'x' does not exist"},
        {"t.insertColumn(1, 'z', 0)",
         "'column' is out of bounds!  column === 1, this.numColumns === 3"},
        {"t.moveColumn(0, 2)",
         "'column'/'destination' is out of bounds!  column == 0, destination == 2,"
         " this.numColumns === 3"},
        {"t.moveColumns(1, 2, 1)",
         "'source'/'destination' is out of bounds!  destination == 1, source == 2,"
         " count == 1, this.numColumns === 3"},
        {"t.removeColumns(0, 1)",
         "'column'/'count' is out of bounds!  column === 0, count === 1,"
         " this.numColumns === 3"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(std::string("Error: ") + c.text,
                  run(std::string("try { ") + c.call + "; 'none' } catch (e) { String(e) }"))
            << c.call;
        // Repeated after each refused call, so a partial change is pinned to the call that made
        // it: sizes, the formula's value 1, then four base cells.
        EXPECT_EQ("3 3 1 0,1,10,11", run("t.columns + ' ' + t.rows + ' ' + t.getValue(0, 2)"
                                         " + ' ' + [t.getValue(0, 0), t.getValue(0, 1),"
                                         " t.getValue(1, 0), t.getValue(1, 1)].join(',')"))
            << c.call;
    }
    // Edits of worksheet columns still pass.
    EXPECT_EQ("4", run("t.insertColumn(3, 'v', 0); t.columns"));
    EXPECT_EQ("3", run("t.removeColumns(3, 1); t.columns"));
}

TEST_F(WorksheetTest, VariablesAreNamedFormulasKnownToThisObject)
{
    make("calc", false);
    run("t.insertColumn(0, 'w', 0); t.insertRows(0, 2);");
    EXPECT_EQ("{}", run("JSON.stringify(t.getVariables())"));
    // `getVariables` maps names to formula texts, not to values: `k` is listed as "3 * 4" while
    // its value reads 12.
    EXPECT_EQ("12 {\"k\":\"3 * 4\",\"limit\":\"7\"}",
              run("t.setVariable('limit', '7'); t.setVariable('k', '3 * 4');"
                  " t.getVariableValue('k') + ' ' + JSON.stringify(t.getVariables())"));
    // In row 1, `limit + row` is 7 + 1.
    EXPECT_EQ("8", run("t.setColumnFormula(0, 'limit + row'); t.getValue(1, 0)"));
    // An error value of a variable is raised.
    EXPECT_NE("none", run("t.setVariable('bad', '1 +');"
                          " try { t.getVariableValue('bad'); 'none' }"
                          " catch (e) { String(e) }"));
}

TEST_F(WorksheetTest, EveryPassComputesTheWorksheetsInListOrder)
{
    make("first", false);
    // Kept because `run` without an object moves on to the second sheet.
    zukp::ScriptObject *first = d_objects.back().get();
    run("t.insertColumn(0, 'w', 0); t.insertRows(0, 2); t.setColumnFormula(0, 'knob() * 2');");
    make("second", false);
    run("t.insertColumn(0, 'w', 0); t.insertRows(0, 1); t.setColumnFormula(0, 'knob() + 1');");
    // Both sheets are read before the observers are attached, so the events counted below come
    // from the pass alone.
    EXPECT_EQ("2 2", run(first, "t.getValue(0, 0) + ' ' + t.getValue(1, 0)"));
    EXPECT_EQ("2", run("t.getValue(0, 0)"));
    tukpi::TestTableObserver firstEvents;
    tukpi::TestTableObserver secondEvents;
    std::shared_ptr<tukp::Table> firstTable =
        dynamic_cast<mejx::Worksheet *>(first->hostedObject())->table();
    firstTable->appendObserver(&firstEvents);
    d_sheet->table()->appendObserver(&secondEvents);
    d_knob.set(5);
    // Shown values stay until a pass computes the cells.
    EXPECT_EQ("2", run(first, "t.getValue(0, 0)"));
    EXPECT_TRUE(firstEvents.events().empty());
    d_model.d_environment->compute();
    EXPECT_EQ("10 10", run(first, "t.getValue(0, 0) + ' ' + t.getValue(1, 0)"));
    EXPECT_EQ("6", run("t.getValue(0, 0)"));
    // One event per sheet, although two cells changed in the first.
    EXPECT_EQ(1u, firstEvents.events().size());
    EXPECT_EQ(1u, secondEvents.events().size());
    // The pass adds one count per cell here: two rows give 2, where the one-row sheet of the last
    // test gives 1.
    EXPECT_EQ("[2] [2] true",
              run(first, "var s = t.statistics(); JSON.stringify(s.numColumnComputes)"
                               " + ' ' + JSON.stringify(s.numColumnEmits) + ' ' +"
                               " (s.columnComputeTime[0] >= 0)"));
    // The observers are locals and the tables outlive them, so they must be detached before the
    // test ends.
    firstTable->removeObserver(&firstEvents);
    d_sheet->table()->removeObserver(&secondEvents);
}

TEST_F(WorksheetTest, ForceComputeRunsAtOnceAndNotWithoutAnEnvironment)
{
    make("calc", false);
    run("t.insertColumn(0, 'w', 0); t.insertRows(0, 1); t.setColumnFormula(0, 'knob() + 1');");
    EXPECT_EQ("2", run("t.getValue(0, 0)"));
    d_knob.set(4);
    // The first read still shows 1 + 1; the forced compute brings 4 + 1.
    EXPECT_EQ("2 5", run("var before = t.getValue(0, 0); t.forceCompute();"
                         " before + ' ' + t.getValue(0, 0)"));
    d_knob.set(9);
    // Keeps the environment alive while the model reports none, so the same one can be put back.
    std::shared_ptr<tuzz::LumoEnvironment> held = d_model.d_environment;
    d_model.d_environment.reset();
    // Without an environment the call returns normally and computes nothing: the cell stays at 5
    // although the knob is at 9.
    EXPECT_EQ("5 null", run("var r = t.forceCompute(); t.getValue(0, 0) + ' ' + r"));
    d_model.d_environment = held;
    EXPECT_EQ("10", run("t.forceCompute(); t.getValue(0, 0)"));
}

TEST_F(WorksheetTest, ImmediateComputeNeedsTheModelOption)
{
    makeBase(1, 2);
    make("calc", true);
    run("t.insertColumn(1, 'w', 0); t.setVariable('rate', '1');"
        " t.setColumnFormula(1, 'price[row] + rate');");
    const std::string refused =
        "Error: `hasImmediateCompute` wasn'tspecified at create time of thistable's model";
    EXPECT_EQ(refused, run("try { t.setColumnImmediateCompute(1, true); 'none' }"
                           " catch (e) { String(e) }"));
    // The sheet already exists, so the option is evidently looked up at the call and not fixed at
    // construction.
    d_model.d_options.immediateCompute = true;
    EXPECT_EQ("Error: 'column', 0 is not a worksheet column!",
              run("try { t.setColumnImmediateCompute(0, true); 'none' }"
                  " catch (e) { String(e) }"));
    // The refused calls must not have switched the transformer over.
    EXPECT_FALSE(d_sheet->transformer()->immediateCompute());
    run("t.setColumnImmediateCompute(1, true); t.setColumnFormula(1, 'price[row] + knob()');");
    EXPECT_TRUE(d_sheet->transformer()->immediateCompute());
    // Row 1 has price 10, so the cell becomes 10 + 3 with no pass in between.
    d_knob.set(3);
    EXPECT_EQ("13", run("t.getValue(1, 1)"));  // computed at once
    run("t.setColumnImmediateCompute(1, false);");
    EXPECT_TRUE(d_sheet->transformer()->immediateCompute());  // sticky
    d_knob.set(4);
    EXPECT_EQ("13", run("t.getValue(1, 1)"));  // waits for the next pass
    d_model.d_environment->compute();
    EXPECT_EQ("14", run("t.getValue(1, 1)"));
}

TEST_F(WorksheetTest, StatisticsHaveOneElementPerColumnNullForBaseColumns)
{
    makeBase(2, 2);
    make("calc", true);
    run("t.insertColumn(2, 'w', 0); t.setColumnFormula(2, 'price[row] + qty[row]');"
        " t.forceCompute();");
    // Base columns keep their places as nulls, so an index into these arrays is a table column.
    // The formula reads only base cells, which do not change here, and its count stays 0.
    EXPECT_EQ("[null,null,0] [null,null,0] 3",
              run("var s = t.statistics(); JSON.stringify(s.numColumnComputes) + ' ' +"
                  " JSON.stringify(s.numColumnEmits) + ' ' + s.columnComputeTime.length"));
    EXPECT_EQ("null", run("t.statistics().columnComputeTime[1] + ''"));
}

TEST_F(WorksheetTest, RegistrationInTheNamespaceAndTheComputableList)
{
    tuzz::LumoEnvironment &environment = *d_model.d_environment;
    // Counts are compared with this baseline, so entries the environment may have of its own do
    // not matter.
    const std::size_t listed = environment.numComputables();
    mejx::Worksheet *first = make("shared", false);
    EXPECT_EQ(static_cast<rywqiv::Variable *>(first->transformer()), registered("shared"));
    EXPECT_EQ(listed + 1, environment.numComputables());
    // A taken name does not stop the second sheet from being listed; it is merely not registered.
    mejx::Worksheet *second = make("shared", false);
    EXPECT_EQ(listed + 2, environment.numComputables());
    // The name stays with the first; the second's release leaves it there.
    EXPECT_EQ(static_cast<rywqiv::Variable *>(first->transformer()), registered("shared"));
    // Nothing else holds this sheet's table, so its entry leaves the list at once.
    second->dispose();
    EXPECT_EQ(static_cast<rywqiv::Variable *>(first->transformer()), registered("shared"));
    EXPECT_EQ(listed + 1, environment.numComputables());
    // A holder of the table keeps the worksheet registered and listed.
    std::shared_ptr<tukp::Table> held = first->table();
    first->dispose();
    EXPECT_NE(nullptr, registered("shared"));
    EXPECT_EQ(listed + 1, environment.numComputables());
    // Dropping the last owner of the table undoes both the name and the list entry.
    held.reset();
    EXPECT_EQ(nullptr, registered("shared"));
    EXPECT_EQ(listed, environment.numComputables());
    // A sheet with an empty name is still listed, so passes compute it.
    make("", false);
    EXPECT_EQ(listed + 1, environment.numComputables());
}

TEST_F(WorksheetTest, PassesSkipWorksheetsMadeOrReleasedDuringThem)
{
    tuzz::LumoEnvironment &environment = *d_model.d_environment;
    make("early", false);
    run("t.insertColumn(0, 'w', 0); t.insertRows(0, 1); t.setColumnFormula(0, 'knob()');"
        " t.getValue(0, 0);");
    // With the sheet disposed, this is the last owner of its table, which lets the callback end
    // the table's life in the middle of a pass.
    std::shared_ptr<tukp::Table> early = d_sheet->table();
    d_sheet->dispose();
    mejx::Worksheet *late = nullptr;
    int              step = 0;
    environment.setEndOfComputeCallback([&] {
        // The callback stays installed for the second pass, so the counter restricts its work to
        // the first call.
        if (step++ != 0) {
            return;
        }
        // Made during the pass with a dirty cell; the early one released.
        late = make("late", false);
        run("t.insertColumn(0, 'w', 0); t.insertRows(0, 1);"
            " t.setColumnFormula(0, 'knob() * 10'); t.getValue(0, 0);");
        // Turns the cell of the late sheet dirty after it was read as 1 * 10.
        d_knob.set(2);
        early.reset();
    });
    const std::size_t listed = environment.numComputables();
    environment.compute();
    ASSERT_NE(nullptr, late);
    // Still the old value and no compute: the running pass did not pick up the new sheet.
    EXPECT_EQ("10 0", run("t.getValue(0, 0) + ' ' + t.statistics().numColumnComputes[0]"));
    EXPECT_EQ(listed, environment.numComputables());  // one in, one out
    environment.compute();
    // The next pass computes it once, giving 2 * 10.
    EXPECT_EQ("20 1", run("t.getValue(0, 0) + ' ' + t.statistics().numColumnComputes[0]"));
    // The callback refers to locals of this test, while the environment belongs to the fixture and
    // outlives them.
    environment.setEndOfComputeCallback(nullptr);
}

}  // namespace
}  // namespace mejx_worksheet_t
