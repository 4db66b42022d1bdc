/*
 * Checks the column-selecting view through script, over a real base table. One fixture builds
 * tables and views, binds them to script globals and watches the view's events; the fixture
 * derived from it adds a one-row base and a view over it. Each test assigns `selection` and then
 * compares column names and cells, error texts, events or recorded lines.
 */
#include <mejx_columnselectview.h>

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

namespace mejx_columnselectview_t {
namespace {

using zu3u::V8TestUtil;
typedef kyrma::ManagedPtr<zukp::ScriptObject> ObjectPtr;
typedef std::vector<std::string>              Lines;

// The helpers are public because shown(), a free function, calls run() on the test.
class ColumnSelectViewTest : public ::testing::Test {
  public:
    ColumnSelectViewTest()
    : d_isolate(V8TestUtil::isolate())
    , d_scope(d_isolate)
    , d_session(std::make_shared<tucp::TestSession>())
    {
    }
    // d_observer is destroyed before d_engine, which may still hold the observed table, so it is
    // detached while both exist. d_observed is null when no view was made.
    ~ColumnSelectViewTest() override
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
        // Splitting an empty `columns` gives one empty name, which the filter drops, so no column
        // is made. Filtering before forEach also keeps the insert positions free of gaps: "x,y,z"
        // puts x at 0, y at 1 and z at 2.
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
        d_context.setRecording(level, d_session);
        // Drops the lines of anything built earlier, so that log() starts with this view's
        // construction record.
        d_session->writer().clear();
        auto native = kyrma::ManagedPtrUtil::make<VIEW>(
            nullptr, &d_engine, &d_context, nullptr, "v",
            std::forward<ARGS>(arguments)...);
        native->registerWithContext();
        // Taken before the move below, which empties `native`.
        VIEW *view = native.get();
        d_viewObject = zuki::FactoryUtil::create(&d_engine, std::move(native));
        run("globalThis.v = t; 1");
        // Holding the table itself keeps it alive for the detach in the destructor. A further
        // make() overwrites this pointer, so the caller must first detach the observer from the
        // old table.
        d_observed = view->table();
        d_observed->appendObserver(&d_observer);
        return view;
    }

    // A script error comes back in the returned text as well, which lets tests search it for a
    // message.
    std::string run(zukp::ScriptObject *object, const std::string &source)
    {
        v8::HandleScope scope(d_isolate);
        return V8TestUtil::runToText(d_engine.context(), "t", object, source);
    }
    // Here `t` is the view made last, not a base table.
    std::string run(const std::string &source)
    {
        return run(d_viewObject.get(), source);
    }

    static mejgc::Table *native(const ObjectPtr &object)
    {
        // Gives null for an object that hosts no table, so idOf() is only for objects that do.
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

// The view's column names and first-row cells ("name=value,...").
std::string shown(ColumnSelectViewTest *test)
{
    // Reads row 0, so the base needs at least one row.
    return test->run("var out = []; for (var c = 0; c < t.columns; ++c)"
                     " out.push(t.columnName(c) + '=' + t.getValue(0, c));"
                     " out.join()");
}

// Each base column holds a different value (x=1, y=2, z=3), so output such as "z=3,first=1" shows
// which source stands behind a renamed column.
class ColumnSelectFixture : public ColumnSelectViewTest {
  public:
    ColumnSelectFixture()
    {
        d_base = table("b", "x,y,z", 1);
        // Filled before the view exists, so these writes never reach d_observer.
        run(d_base.get(), "t.setValue(0, 0, 1); t.setValue(0, 1, 2);"
                          " t.setValue(0, 2, 3);");
        d_view = make<mejx::ColumnSelectView>(0, native(d_base));
    }

    ObjectPtr               d_base;
    mejx::ColumnSelectView *d_view = nullptr;
};

TEST_F(ColumnSelectFixture, TheSelectionPicksOrdersAndRenames)
{
    EXPECT_EQ("x=1,y=2,z=3", shown(this));
    // The cases run in order on one view, so each also shows that an assignment replaces the
    // previous selection instead of adding to it: the empty array follows "x=1,again=1" and brings
    // back all three columns.
    const struct {
        const char *selection;
        const char *columns;
    } k_CASES[] = {
        {"[{source: 'z'}, {source: 'x', alias: 'first'}]", "z=3,first=1"},
        {"[{source: 'y', alias: undefined}, {source: 'x', alias: ''}]",
         "y=2,x=1"},
        {"[{source: 'x'}, {source: 'x', alias: 'again'}]", "x=1,again=1"},
        {"[]", "x=1,y=2,z=3"},
    };
    for (const auto &c : k_CASES) {
        run("t.selection = " + std::string(c.selection) + ";");
        EXPECT_EQ(c.columns, shown(this)) << c.selection;
    }
}

TEST_F(ColumnSelectFixture, AFailingElementKeepsThePreviousSelection)
{
    run("t.selection = [{source: 'y'}];");
    // Forgets the events of the valid assignment above, so that only the failing ones could leave
    // any.
    d_observer.clear();
    // Each case starts with a readable source 'x'. A setter that applied entries while reading
    // them would therefore show x, not the y selected above.
    const struct {
        const char *selection;
        const char *error;
    } k_CASES[] = {
        {"[{source: 'x'}, {alias: 'a'}]", "'source' must be specified!"},
        {"[{source: 'x'}, {source: 4}]", "Expected: string"},
        {"[{source: 'x', alias: 7}]", "Expected: string"},
        {"[{source: 'x'}, 5]", "Expected: map"},
    };
    for (const auto &c : k_CASES) {
        const std::string error =
            run("t.selection = " + std::string(c.selection) + ";");
        EXPECT_NE(std::string::npos, error.find(c.error))
            << c.selection << ": " << error;
        EXPECT_EQ("y=2", shown(this)) << c.selection;
    }
    EXPECT_EQ(Lines{}, d_observer.events());
}

TEST_F(ColumnSelectFixture, AMissingSourceGivesAColumnThatRefusesWrites)
{
    run("t.selection = [{source: 'x'}, {source: 'nope'}];");
    EXPECT_EQ("2 nope", run("t.columns + ' ' + t.columnName(1)"));
    // The refusal names the cell by its place in the view, row 0 and column 1, where 'nope'
    // stands.
    const std::string refusal = run("t.setValue(0, 1, 9)");
    EXPECT_NE(std::string::npos,
              refusal.find("Unable to set cell at (0, 1) in this"
                           " ColumnSelectView since this column is mapped to a"
                           " non-existent column in the base table!"))
        << refusal;
    // Column 0 still maps to x, so this write passes through the view and is read back from the
    // base.
    run("t.setValue(0, 0, 9)");
    EXPECT_EQ("9", run(d_base.get(), "t.getValue(0, 0)"));
}

TEST_F(ColumnSelectFixture, TheSelectionHasNoGetterAndIsRecordedAsSet)
{
    // The make() below overwrites d_observed, after which the destructor could no longer detach
    // the observer from the fixture's first view.
    d_observed->removeObserver(&d_observer);
    mejx::ColumnSelectView *view =
        make<mejx::ColumnSelectView>(2, native(d_base));
    const std::string id = std::to_string(view->nodeId());
    EXPECT_EQ(Lines({"begin " + id + " ColumnSelectView 1", "int 'modelId' 0",
                     "int 'baseId' " + idOf(d_base), "string 'name' v",
                     "release", "end call"}),
              log());
    // Removes the construction record, leaving only the assignment to compare.
    d_session->writer().clear();
    run("t.selection = [];");
    // An empty array puts no element lines between its opening and its "end".
    EXPECT_EQ(Lines({"begin " + id + " setSelection 0", "array 'selection'",
                     "end", "release", "end call"}),
              log());
    EXPECT_EQ("undefined", run("String(t.selection)"));
}

}  // namespace
}  // namespace mejx_columnselectview_t
