/*
 * Scripts a history view over a small base table and reads column 0 of the view after each edit.
 * The fixture gives the base `price` 1, 2 and `qty` 5, 6 and hosts a view of it; a script sees the
 * object it runs on as `t`. Edits go to the base, results are read from the view, and the
 * snapshots of a row stand above its live copy. The last test hosts a factory of its own and
 * follows its lifetime through garbage collection.
 */
#include <mejx_rowhistoryview.h>

#include <mejx_basictable.h>
#include <mejx_testenvironmentfactory.h>

#include <mejpi_testcontext.h>

#include <tukx_rowhistorytabletransformer.h>

#include <tuzz_lumoenvironment.h>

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

namespace mejx_rowhistoryview_t {
namespace {

using zu3u::V8TestUtil;
typedef kyrma::ManagedPtr<zukp::ScriptObject> ObjectPtr;

// The view receives `d_environments` by address, so the factory is declared before `d_object` and
// destroyed after it. The context outlives the engine in the same way.
class RowHistoryViewTest : public ::testing::Test {
  protected:
    RowHistoryViewTest()
    : d_isolate(V8TestUtil::isolate())
    , d_scope(d_isolate)
    , d_session(std::make_shared<tucp::TestSession>())
    {
        auto native = kyrma::ManagedPtrUtil::make<mejx::BasicTable>(
            nullptr, &d_engine, &d_context, nullptr, "b");
        native->registerWithContext();
        d_base = zuki::FactoryUtil::create(&d_engine, std::move(native));
        run(d_base.get(), "globalThis.b = t; t.insertColumn(0, 'price', 0);"
                          " t.insertColumn(1, 'qty', 0); t.insertRows(0, 2);"
                          " t.setValue(0, 0, 1); t.setValue(0, 1, 5);"
                          " t.setValue(1, 0, 2); t.setValue(1, 1, 6);");
        auto view = kyrma::ManagedPtrUtil::make<mejx::RowHistoryView>(
            nullptr, &d_engine, &d_context, nullptr, "hist",
            dynamic_cast<mejgc::Table *>(d_base->hostedObject()), &d_environments);
        view->registerWithContext();
        d_object = zuki::FactoryUtil::create(&d_engine, std::move(view));
        d_view   = dynamic_cast<mejx::RowHistoryView *>(d_object->hostedObject());
    }

    std::string run(zukp::ScriptObject *object, const std::string &source)
    {
        v8::HandleScope scope(d_isolate);
        return V8TestUtil::runToText(d_engine.context(), "t", object, source);
    }
    std::string run(const std::string &source) { return run(d_object.get(), source); }
    // `call` is spliced into `String(...)`, so it must be an expression. Null comes back as `null`
    // and an exception as `threw Error: ...`, which lets one table of cases hold successes and
    // failures.
    std::string caught(const std::string &call)
    {
        return run("try { String(" + call + ") } catch (e) { 'threw ' + String(e) }");
    }
    // Column 0 of the view, top to bottom.
    std::string shown()
    {
        return run("var out = []; for (var i = 0; i < t.rows; ++i)"
                   " out.push(t.getValue(i, 0)); out.join(',')");
    }

    mejpi::TestContext                 d_context;
    v8::Isolate                       *d_isolate;
    v8::HandleScope                    d_scope;
    zu3i::Engine                       d_engine;
    std::shared_ptr<tucp::TestSession> d_session;
    mejx::TestEnvironmentFactory       d_environments;
    ObjectPtr                          d_base;
    ObjectPtr                          d_object;
    mejx::RowHistoryView              *d_view = nullptr;
};

TEST_F(RowHistoryViewTest, ANewViewShowsTheBaseAndItsDefaults)
{
    // 2147483647 is the largest 32-bit `int`, in effect no limit. Recording starts off, so the
    // tests below switch it on before they expect snapshots.
    EXPECT_EQ("RowHistoryView 2 2147483647 false false",
              run("[t.typeName, t.rows, t.maxRowSnapshots, t.recording,"
                  " t.showOnlyHistoryRows].join(' ')"));
    EXPECT_EQ("1,2", shown());
}

TEST_F(RowHistoryViewTest, AppendTriggerChecksItsArgumentsAndAddsNothingOnFailure)
{
    struct Case {
        const char *call;
        const char *expected;
    };
    // The cases share one view and run in order: the last reads the limit back after -1 was
    // refused and finds the default. The column form returns the number of names, 0 for an empty
    // array, and the expression form null.
    const Case cases[] = {
        {"t.appendTrigger(['price', 'qty'], 1)", "2"},
        {"t.appendTrigger([], 0)", "0"},
        {"t.appendTrigger('price > 0')", "null"},
        {"t.appendTrigger(['price'], 2)", "threw Error: triggerMode is not a valid value"},
        {"t.appendTrigger(['price'], -1)", "threw Error: triggerMode is not a valid value"},
        {"t.appendTrigger()",
         "threw Error: appendTrigger(<String> expr | <Array> columns, <Integer> triggerMode"},
        {"t.appendTrigger(['price'], 1, 2)",
         "threw Error: appendTrigger(<String> expr | <Array> columns, <Integer> triggerMode"},
        {"t.appendTrigger(['price', 5], 1)",
         "threw Error: trigger column name must be a <String>"},
        {"t.appendTrigger([undefined], 0)",
         "threw Error: trigger column name must be a <String>"},
        {"t.appendExpressionTrigger(5)", "threw Error: 'expr' must be a <String>!"},
        {"t.appendTrigger(7)", "threw Error: 'expr' must be a <String>!"},
        {"t.setDefaultRowType(2)", "threw Error: recordRowType is not a valid value"},
        {"(t.maxRowSnapshots = -1)", "threw Error: 'maxSnapshots' must be >= 0!"},
        {"t.maxRowSnapshots", "2147483647"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.expected, caught(c.call)) << c.call;
    }
    EXPECT_NE(std::string::npos, caught("t.appendTrigger(['price'], '1')")
                                     .find("2: <Integer> triggerMode"));
    EXPECT_NE(std::string::npos, caught("t.appendTrigger('price', 1)")
                                     .find("1: <Array> columns"));
}

// In mode 1, writing 1 over 1 takes nothing, while 10 leaves a snapshot above the live 10. In mode
// 0, rewriting 2 in row 1 is enough, and the unknown column `missing` is accepted. With recording
// off, row 1 shows its old snapshot 2 above the live 3.
TEST_F(RowHistoryViewTest, ColumnTriggersTakeSnapshotsByMode)
{
    // Mode 1: only a changed value; mode 0: any update of the column.
    run("t.appendTrigger(['price'], 1); t.recording = true;");
    run(d_base.get(), "t.setValue(0, 0, 1);");
    EXPECT_EQ("1,2", shown());
    run(d_base.get(), "t.setValue(0, 0, 10);");
    EXPECT_EQ("10,10,2", shown());
    run(d_base.get(), "t.setValue(1, 1, 60);");  // not a trigger column
    EXPECT_EQ("10,10,2", shown());
    run("t.clearTriggers(); t.appendTrigger(['price', 'missing'], 0);");
    run(d_base.get(), "t.setValue(1, 0, 2);");
    EXPECT_EQ("10,10,2,2", shown());
    run("t.recording = false;");
    run(d_base.get(), "t.setValue(1, 0, 3);");
    EXPECT_EQ("10,10,2,3", shown());
    run("t.clearHistory();");
    EXPECT_EQ("10,3", shown());
}

// The later entries are all 2, so the length of the list carries the result: three after the
// column trigger, four after the expression trigger. Had the expression also been tested at the
// second edit, it would have kept 2, and the third edit would have found no difference.
TEST_F(RowHistoryViewTest, TheFirstFiringTriggerEndsTheTestingOfARow)
{
    run("t.appendTrigger(['price'], 0); t.appendExpressionTrigger('price');"
        " t.recording = true;");
    run(d_base.get(), "t.setValue(0, 1, 60);");  // the expression's first value: 1
    EXPECT_EQ("1,2", shown());
    run(d_base.get(), "t.setValue(0, 0, 2);");  // the column trigger fires first
    EXPECT_EQ("2,2,2", shown());
    // The expression kept 1, so its 2 now differs and fires.
    run(d_base.get(), "t.setValue(0, 1, 70);");
    EXPECT_EQ("2,2,2,2", shown());
}

TEST_F(RowHistoryViewTest, LimitsRowTypesAndSnapshotExpressions)
{
    run("t.appendTrigger(['price'], 1); t.recording = true; t.setDefaultRowType(1);");
    run(d_base.get(), "t.setValue(0, 0, 7);");
    EXPECT_EQ("1,7,2", shown());  // the values before the update
    run("t.setDefaultRowType(0); t.addSnapshotExpression('price', 'price * 100');");
    // 8 * 100 = 800 appears in the new snapshot alone; the earlier 1 and the live 8 are untouched.
    run(d_base.get(), "t.setValue(0, 0, 8);");
    EXPECT_EQ("1,800,8,2", shown());
    // The limit applies at once and drops the oldest snapshot, the 1.
    run("t.maxRowSnapshots = 1;");
    EXPECT_EQ("800,8,2", shown());
    // Row 1 has no snapshot, so hiding the live rows removes it from the view altogether.
    run("t.showOnlyHistoryRows = true;");
    EXPECT_EQ("800", shown());
    // A limit of 0 drops the remaining 800 and keeps nothing for the change to 9.
    run("t.maxRowSnapshots = 0; t.showOnlyHistoryRows = false;");
    run(d_base.get(), "t.setValue(0, 0, 9);");
    EXPECT_EQ("9,2", shown());
}

// A script that keeps the view and drops the factory: the view keeps the
// factory alive and makes the environments of its later expressions in it.
TEST_F(RowHistoryViewTest, TheViewKeepsItsEnvironmentFactoryAlive)
{
    bool                          destroyed = false;
    mejx::TestEnvironmentFactory *factory   = nullptr;
    ObjectPtr                     view;
    {
        // This scope and `held` end together, so neither a local handle nor the owning pointer
        // keeps the factory; the view's reference is what remains.
        v8::HandleScope scope(d_isolate);
        ObjectPtr held = mejx::TestEnvironmentFactory::host(&d_engine, &factory, &destroyed);
        auto native    = kyrma::ManagedPtrUtil::make<mejx::RowHistoryView>(
            nullptr, &d_engine, &d_context, nullptr, "kept",
            dynamic_cast<mejgc::Table *>(d_base->hostedObject()), factory);
        native->registerWithContext();
        view = zuki::FactoryUtil::create(&d_engine, std::move(native));
    }  // the factory's last reference goes
    V8TestUtil::collectGarbage(d_isolate);
    // Fatal on failure, because the lines below dereference `factory`, a raw pointer that would
    // then dangle.
    ASSERT_FALSE(destroyed) << "collected while the view lives";
    EXPECT_EQ(1, factory->made());  // the snapshot row's
    EXPECT_EQ("null", run(view.get(), "String(t.appendExpressionTrigger('price > 1'))"));
    EXPECT_EQ(2, factory->made());

    // With the view gone nothing keeps the factory.
    run("1");  // the global "t" names the fixture's view again
    view.reset();
    // V8 frees unreachable objects only when it collects, so the flag cannot be relied on before
    // this call.
    V8TestUtil::collectGarbage(d_isolate);
    EXPECT_TRUE(destroyed);
}

}  // namespace
}  // namespace mejx_rowhistoryview_t
