/*
 * Runs a `SchemaView` from script over small basic tables and checks what it shows, what it
 * refuses and what it records. `table` builds a base with given columns and rows, `make` builds
 * the view over it at a chosen recording level, and `run` evaluates a source text with `t` bound
 * to one of the two objects. The tests then compare the text a script returns, the events the
 * observer collected and the lines the session logged. A test has to create its base before the
 * view, and the view before it calls the one-argument `run`.
 */
#include <mejx_schemaview.h>

#include <mejx_basictable.h>

#include <mejpi_testcontext.h>

#include <tukpi_testtableobserver.h>
#include <tukp_table.h>

#include <tucp_testsession.h>

#include <zuki_factoryutil.h>
#include <zukp_scriptobject.h>

#include <zu3i_engine.h>
#include <zu3u_v8testutil.h>

#include <kyrma_managedptr.h>

#include <gtest/gtest.h>
#include <v8.h>

#include <memory>
#include <memory_resource>
#include <string>
#include <utility>
#include <vector>

namespace mejx_schemaview_t {
namespace {

using zu3u::V8TestUtil;
typedef kyrma::ManagedPtr<zukp::ScriptObject> ObjectPtr;
typedef std::vector<std::string>              Lines;

class SchemaViewTest : public ::testing::Test {
  public:
    SchemaViewTest()
    : d_isolate(V8TestUtil::isolate())
    , d_scope(d_isolate)
    , d_session(std::make_shared<tucp::TestSession>())
    {
    }
    // The engine still holds tables when `d_observer` is destroyed, so the observer is taken off
    // first. A test that never calls `make` leaves `d_observed` null and has nothing to detach.
    ~SchemaViewTest() override
    {
        if (d_observed) {
            d_observed->removeObserver(&d_observer);
        }
    }

    // A basic table bound to the global `name` with the columns `columns`
    // (comma separated) and `rows` rows.
    ObjectPtr table(const std::string &name, const std::string &columns,
                    int rows)
    {
        auto native = kyrma::ManagedPtrUtil::make<mejx::BasicTable>(
            nullptr, &d_engine, &d_context, nullptr, name);
        native->registerWithContext();
        ObjectPtr object = zuki::FactoryUtil::create(&d_engine, std::move(native));
        // Splitting an empty string gives one empty name, which the filter drops, so "" yields a
        // base without columns. For "x,y" the loop calls insertColumn(0, 'x', 0) and then
        // insertColumn(1, 'y', 0).
        run(object.get(), "globalThis." + name + " = t; '" + columns +
                              "'.split(',').filter(function (n) { return n; })"
                              ".forEach(function (n, i) {"
                              " t.insertColumn(i, n, 0); }); t.insertRows(0, " +
                              std::to_string(rows) + ");");
        return object;
    }

    // A view of class VIEW made at recording level `level` with the
    // class's own arguments, bound to the global `v` and observed.
    template <class VIEW, class... ARGS>
    VIEW *make(int level, ARGS &&...arguments)
    {
        // The level must be set before the view exists, because the constructor writes its own
        // record. Clearing the log here leaves that record as its first content.
        d_context.setRecording(level, d_session);
        d_session->writer().clear();
        auto native = kyrma::ManagedPtrUtil::make<VIEW>(
            nullptr, &d_engine, &d_context, nullptr, "v",
            std::forward<ARGS>(arguments)...);
        native->registerWithContext();
        // The raw pointer is read before the move below empties `native`; the script object owns
        // the view from then on.
        VIEW *view = native.get();
        d_viewObject = zuki::FactoryUtil::create(&d_engine, std::move(native));
        run("globalThis.v = t; 1");
        // Sharing the table keeps it alive until the destructor has removed the observer.
        d_observed = view->table();
        d_observed->appendObserver(&d_observer);
        return view;
    }

    std::string run(zukp::ScriptObject *object, const std::string &source)
    {
        v8::HandleScope scope(d_isolate);
        return V8TestUtil::runToText(d_engine.context(), "t", object, source);
    }
    std::string run(const std::string &source)
    {
        return run(d_viewObject.get(), source);
    }

    static mejgc::Table *native(const ObjectPtr &object)
    {
        // The result is null when the object hosts something other than a table.
        return dynamic_cast<mejgc::Table *>(object->hostedObject());
    }
    static std::string idOf(const ObjectPtr &object)
    {
        return std::to_string(native(object)->nodeId());
    }
    const Lines &log() const { return d_session->writer().log(); }

    // The context outlives the engine, which destroys the tables last.
    mejpi::TestContext                 d_context;
    v8::Isolate                       *d_isolate;
    v8::HandleScope                    d_scope;
    zu3i::Engine                       d_engine;
    std::shared_ptr<tucp::TestSession> d_session;
    tukpi::TestTableObserver           d_observer;
    ObjectPtr                          d_viewObject;
    std::shared_ptr<tukp::Table>       d_observed;
};

TEST_F(SchemaViewTest, TheBaseColumnsAreTheRowsAndFollowColumnEdits)
{
    ObjectPtr base = table("b", "x,y,z", 2);
    make<mejx::SchemaView>(0, native(base), "column");
    // Three base columns give three rows, and the one view column carries the name passed at
    // construction.
    EXPECT_EQ("3 1 column x,y,z SchemaView",
              run("[t.rows, t.columns, t.columnName(0),"
                  " [0, 1, 2].map(function (r) { return t.getValue(r, 0); }),"
                  " t.typeName].join(' ')"));
    d_observer.clear();
    run(base.get(), "t.insertColumn(1, 'w', 0);");
    EXPECT_EQ("x,w,y,z", run("[0, 1, 2, 3].map(function (r) {"
                             " return t.getValue(r, 0); }).join()"));
    // From x,w,y,z the removal of two columns at 0 leaves y,z, and moving column 1 to 0 gives z,y.
    run(base.get(), "t.removeColumns(0, 2); t.moveColumn(1, 0);");
    EXPECT_EQ("z,y", run("[t.getValue(0, 0), t.getValue(1, 0)].join()"));
    // The insert, the removal and the move arrive as one event each, counted since the clear
    // above.
    EXPECT_EQ(3u, d_observer.events().size());
    // Row edits of the base do not touch the list.
    d_observer.clear();
    // The base grows from 2 to 6 rows while the view keeps its 2, one for each remaining column.
    run(base.get(), "t.insertRows(0, 4);");
    EXPECT_EQ("2", run("t.rows"));
}

TEST_F(SchemaViewTest, ABaseWithoutColumnsGivesNoRowsAndOneColumn)
{
    // The base has 5 rows but no columns, so the expected 0 rows show that base rows play no part.
    ObjectPtr base = table("b", "", 5);
    make<mejx::SchemaView>(0, native(base), "names");
    EXPECT_EQ("0 1 names", run("[t.rows, t.columns, t.columnName(0)].join(' ')"));
}

TEST_F(SchemaViewTest, CellWritesAreRefused)
{
    // The base has no rows at all, yet cell (0, 0) exists in the view because column 'x' is its
    // row 0.
    ObjectPtr base = table("b", "x", 0);
    make<mejx::SchemaView>(0, native(base), "c");
    // The text has two layers: the outer sentence names the table 'v', and the inner one is the
    // reason given for the refusal.
    EXPECT_EQ("threw Error: Unable to set value at (0, 0) as that cell is not"
              " writable! The specific error given by the table 'v' is:"
              " Unable to set cell at (0, 0) in this SchemaView"
              " since this table type is always immutable and does not allow"
              " setting any values!",
              run("t.setValue(0, 0, 'q')"));
    EXPECT_EQ("x", run("t.getValue(0, 0)"));
}

TEST_F(SchemaViewTest, TheConstructionRecordNamesBaseAndColumn)
{
    ObjectPtr base = table("b", "x", 0);
    // Level 3 makes the constructor write its arguments. `make` passes a null model, which is
    // recorded as 'modelId' 0.
    mejx::SchemaView *view = make<mejx::SchemaView>(3, native(base), "c");
    EXPECT_EQ(Lines({"begin " + std::to_string(view->nodeId()) + " SchemaView 1",
                     "int 'modelId' 0", "int 'baseId' " + idOf(base),
                     "string 'name' v", "string 'columnName' c", "release",
                     "end call"}),
              log());
    // The base is counted once as a dependency, and the link in the context runs from the base to
    // the view.
    EXPECT_EQ(1, view->dependencyCount(native(base)));
    EXPECT_TRUE(d_context.isLinked(native(base)->nodeId(), view->nodeId()));
}

}  // namespace
}  // namespace mejx_schemaview_t
