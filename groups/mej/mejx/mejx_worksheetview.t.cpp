/*
 * Drives a worksheet view from scripts in a V8 engine and checks its columns, its change events
 * and its recorded calls. The fixture's constructor builds and fills the base table, but the view
 * exists only once a test calls make(), which also sets the recording level and attaches the
 * observer. The one-argument run() works on the view, so make() has to come first; edits to the
 * base go through the other run().
 */
#include <mejx_worksheetview.h>

#include <mejx_basictable.h>

#include <mejpi_testcontext.h>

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

namespace mejx_worksheetview_t {
namespace {

using zu3u::V8TestUtil;
typedef kyrma::ManagedPtr<zukp::ScriptObject> ObjectPtr;
typedef std::vector<std::string>              Lines;

class WorksheetViewTest : public ::testing::Test {
  protected:
    WorksheetViewTest()
    : d_isolate(V8TestUtil::isolate())
    , d_scope(d_isolate)
    , d_session(std::make_shared<tucp::TestSession>())
    {
        auto native = kyrma::ManagedPtrUtil::make<mejx::BasicTable>(
            nullptr, &d_engine, &d_context, nullptr, "b");
        native->registerWithContext();
        d_base = zuki::FactoryUtil::create(&d_engine, std::move(native));
        // Leaves three rows: price is 1, 2, 3 and qty is 0, 10, 20. The expected values in the
        // tests follow from these.
        run(d_base.get(), "t.insertColumn(0, 'price', 0); t.insertColumn(1, 'qty', 0);"
                          " t.insertRows(0, 3); for (var r = 0; r < 3; ++r) {"
                          " t.setValue(r, 0, r + 1); t.setValue(r, 1, 10 * r); }");
    }
    ~WorksheetViewTest() override
    {
        // The view is null in a test that never called make(). Detaching here happens while both
        // the view and the observer, which are members, are still alive.
        if (d_view && d_view->table()) {
            d_view->table()->removeObserver(&d_observer);
        }
    }

    void make(int level = 0)
    {
        // Recording is set before the view is made, so that the construction itself appears in the
        // session's log.
        d_context.setRecording(level, d_session);
        auto native = kyrma::ManagedPtrUtil::make<mejx::WorksheetView>(
            nullptr, &d_engine, &d_context, nullptr, "totals",
            dynamic_cast<mejgc::Table *>(d_base->hostedObject()));
        native->registerWithContext();
        d_object = zuki::FactoryUtil::create(&d_engine, std::move(native));
        // A borrowed pointer into the object that d_object owns; it is good only as long as
        // d_object is.
        d_view   = dynamic_cast<mejx::WorksheetView *>(d_object->hostedObject());
        d_view->table()->appendObserver(&d_observer);
    }

    std::string run(zukp::ScriptObject *object, const std::string &source)
    {
        v8::HandleScope scope(d_isolate);
        return V8TestUtil::runToText(d_engine.context(), "t", object, source);
    }
    std::string run(const std::string &source) { return run(d_object.get(), source); }

    mejpi::TestContext                 d_context;
    v8::Isolate                       *d_isolate;
    // Declared before the engine and the script objects, so it is opened before them and closed
    // after them.
    v8::HandleScope                    d_scope;
    zu3i::Engine                       d_engine;
    std::shared_ptr<tucp::TestSession> d_session;
    tukpi::TestTableObserver           d_observer;
    ObjectPtr                          d_base;
    ObjectPtr                          d_object;
    mejx::WorksheetView               *d_view = nullptr;
};

TEST_F(WorksheetViewTest, TheBaseColumnsComeFirstAndAppendedOnesFollowInOrder)
{
    make();
    EXPECT_EQ("WorksheetView 3 2 price,qty",
              run("t.typeName + ' ' + t.rows + ' ' + t.columns + ' ' +"
                  " [t.columnName(0), t.columnName(1)].join(',')"));
    EXPECT_TRUE(d_observer.events().empty());
    // Row 2 holds price 3 and qty 20, hence 23.
    EXPECT_EQ("3 x 23", run("t.appendColumn('x', 'price[row()] + qty[row()]');"
                           " t.columns + ' ' + t.columnName(2) + ' ' + t.getValue(2, 2)"));
    ASSERT_EQ(1u, d_observer.events().size());
    // One column inserted at index 2, just after the two base columns.
    EXPECT_EQ("{ version 0 columnInserts [(2, 1)] }", d_observer.events()[0]);
    // A formula may name an earlier appended column: x is 23 in row 2, so y is 46.
    EXPECT_EQ("4 y 46", run("t.appendColumn('y', 'x[row()] * 2');"
                           " t.columns + ' ' + t.columnName(3) + ' ' + t.getValue(2, 3)"));
    EXPECT_EQ("x y", run("t.columnName(2) + ' ' + t.columnName(3)"));
    // Base edits reach the computed columns.
    run(d_base.get(), "t.setValue(0, 0, 100);");
    // Row 0 has qty 0, so x becomes 100 + 0 and y, computed from x, becomes 200.
    EXPECT_EQ("100 200", run("t.getValue(0, 2) + ' ' + t.getValue(0, 3)"));
}

TEST_F(WorksheetViewTest, ConstructionAndAppendColumnAreRecorded)
{
    make(2);
    const std::string node = std::to_string(d_view->nodeId());
    const std::string base = std::to_string(
        dynamic_cast<mejgc::Table *>(d_base->hostedObject())->nodeId());
    ASSERT_FALSE(d_session->writer().log().empty());
    EXPECT_EQ("begin " + node + " WorksheetView 1", d_session->writer().log()[0]);
    // Drops the construction's lines so that the append's record starts at index 0.
    d_session->writer().clear();
    run("t.appendColumn('x', 'price[row()]');");
    const Lines log = d_session->writer().log();
    // Stops the test here if lines are lacking, since the checks below index up to 2.
    ASSERT_GE(log.size(), 3u);
    EXPECT_NE(std::string::npos, log[0].find("appendColumn"));
    EXPECT_EQ("string 'name' x", log[1]);
    EXPECT_EQ("string 'formula' price[row()]", log[2]);
}

}  // namespace
}  // namespace mejx_worksheetview_t
