/*
 * Drives the view from script over real base tables and checks the pair order, empty sides, one
 * table used twice, and disposal in the middle of a notification. The fixture makes base tables
 * and binds them to globals, builds the view as the global `v` and attaches an observer to its
 * table. Base tables have to exist before make(), which takes the native pointers behind them. In
 * the script snippets `t` is the object handed to run(); without one it is the view last made.
 */
#include <mejx_crossjoinview.h>

#include <mejx_basictable.h>

#include <mejpi_testcontext.h>

#include <tukpi_testtableobserver.h>
#include <tukp_table.h>

#include <tucp_testsession.h>

#include <zuki_factoryutil.h>
#include <zukp_scriptobject.h>
#include <zukt_callargs.h>
#include <zukt_callcontext.h>

#include <zu3i_engine.h>
#include <zu3u_v8testutil.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_managedptr.h>

#include <gtest/gtest.h>
#include <v8.h>

#include <memory>
#include <memory_resource>
#include <string>
#include <utility>
#include <vector>

namespace mejx_crossjoinview_t {
namespace {

using zu3u::V8TestUtil;
typedef kyrma::ManagedPtr<zukp::ScriptObject> ObjectPtr;
typedef std::vector<std::string>              Lines;

class CrossJoinViewTest : public ::testing::Test {
  public:
    CrossJoinViewTest()
    : d_isolate(V8TestUtil::isolate())
    , d_scope(d_isolate)
    , d_session(std::make_shared<tucp::TestSession>())
    {
    }
    ~CrossJoinViewTest() override
    {
        // Empty when no view was made or when the test let go of the table itself. Otherwise the
        // table must forget `d_observer` before that member is destroyed.
        if (d_observed) {
            d_observed->removeObserver(&d_observer);
        }
    }

    // A basic table bound to the global `name` with the columns `columns`
    // (comma separated) and `rows` rows.
    ObjectPtr table(const std::string &name, const std::string &columns,
                    int rows)
    {
        // The second null is the model, so tables and views made here belong to none; that is why
        // the recording test expects 'modelId' 0.
        auto native = kyrma::ManagedPtrUtil::make<mejx::BasicTable>(
            nullptr, &d_engine, &d_context, nullptr, name);
        native->registerWithContext();
        ObjectPtr object = zuki::FactoryUtil::create(&d_engine, std::move(native));
        // The filter drops the empty piece that ''.split(',') yields, so an empty `columns`
        // inserts no column. With "b,c" and 3 rows the script inserts b at 0, c at 1 and then
        // three rows.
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
        // Recording is set before the view is made because the constructor writes its own record;
        // clearing the log leaves out whatever the base tables wrote earlier.
        d_context.setRecording(level, d_session);
        d_session->writer().clear();
        auto native = kyrma::ManagedPtrUtil::make<VIEW>(
            nullptr, &d_engine, &d_context, nullptr, "v",
            std::forward<ARGS>(arguments)...);
        native->registerWithContext();
        // Taken before `native` is moved into the script object, which hosts the view from then
        // on.
        VIEW *view = native.get();
        d_viewObject = zuki::FactoryUtil::create(&d_engine, std::move(native));
        run("globalThis.v = t; 1");
        // A shared reference, so the table stays alive for the destructor even if the view gives
        // it up first.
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

// The view's cells, row by row ("l0r0|l0r1|...").
std::string cells(CrossJoinViewTest *test)
{
    // Cells are joined with no separator, so the text is unambiguous only while each value has one
    // character.
    return test->run("var out = []; for (var r = 0; r < t.rows; ++r) {"
                     " var row = []; for (var c = 0; c < t.columns; ++c)"
                     " row.push(t.getValue(r, c)); out.push(row.join(''));"
                     " } out.join('|')");
}

TEST_F(CrossJoinViewTest, RowsPairLeftMajor)
{
    ObjectPtr left  = table("l", "a", 2);
    ObjectPtr right = table("r", "b,c", 3);
    run(left.get(), "t.setValue(0, 0, 0); t.setValue(1, 0, 1);");
    run(right.get(), "[0, 1, 2].forEach(function (i) { t.setValue(i, 0, i);"
                     " t.setValue(i, 1, 5); });");
    make<mejx::CrossJoinView>(0, native(left), native(right));
    EXPECT_EQ("6 3", run("t.rows + ' ' + t.columns"));
    // The left rows hold 0 and 1, the right rows (0,5), (1,5) and (2,5). View row 4 pairs left row
    // 4 / 3 = 1 with right row 4 % 3 = 1, which reads 115.
    EXPECT_EQ("005|015|025|105|115|125", cells(this));
    // A write reaches the mapped base cell.
    run("t.setValue(4, 1, 8);");
    // View column 1 is the first right column, after the single left one, so the write to view row
    // 4 lands in right row 1, column 0.
    EXPECT_EQ("8", run(right.get(), "t.getValue(1, 0)"));
    // One more left row adds one more block of pairs.
    run(left.get(), "t.insertRows(2, 1); t.setValue(2, 0, 2);");
    EXPECT_EQ("9", run("t.rows"));
}

TEST_F(CrossJoinViewTest, AnEmptySideGivesAnEmptyView)
{
    ObjectPtr left  = table("l", "a", 4);
    ObjectPtr right = table("r", "b", 0);
    make<mejx::CrossJoinView>(0, native(left), native(right));
    // The columns of both sides are there even with no rows: 4 * 0 = 0 rows, 1 + 1 = 2 columns.
    EXPECT_EQ("0 2", run("t.rows + ' ' + t.columns"));
    run(right.get(), "t.insertRows(0, 1);");
    EXPECT_EQ("4", run("t.rows"));
}

TEST_F(CrossJoinViewTest, TheSameTableOnBothSidesIsOneLinkAndTwoUses)
{
    ObjectPtr base = table("b", "x", 2);
    run(base.get(), "t.setValue(0, 0, 1); t.setValue(1, 0, 2);");
    mejx::CrossJoinView *view =
        make<mejx::CrossJoinView>(3, native(base), native(base));
    EXPECT_EQ(2, view->dependencyCount(native(base)));
    EXPECT_TRUE(d_context.isLinked(native(base)->nodeId(), view->nodeId()));
    // Both ids are the same here, yet each side is recorded as an argument of its own.
    EXPECT_EQ(Lines({"begin " + std::to_string(view->nodeId()) +
                         " CrossJoinView 1",
                     "int 'modelId' 0", "int 'leftId' " + idOf(base),
                     "int 'rightId' " + idOf(base), "string 'name' v", "release",
                     "end call"}),
              log());
    EXPECT_EQ("11|12|21|22", cells(this));
}

TEST_F(CrossJoinViewTest, AnObserverMayDisposeTheViewDuringDelivery)
{
    ObjectPtr            left  = table("l", "a", 1);
    ObjectPtr            right = table("r", "b", 1);
    mejx::CrossJoinView *view  =
        make<mejx::CrossJoinView>(0, native(left), native(right));
    // Only the view holds its transformer from here on.
    d_observed->removeObserver(&d_observer);
    d_observed.reset();
    int       calls    = 0;
    ObjectPtr disposer = d_engine.anonymousFunction(
        [&](zukp::ScriptObject *, zukt::CallContext *, const zukt::CallArgs &) {
            ++calls;
            view->dispose();
            return kemd::Datum::createNull();
        });
    ObjectPtr late = d_engine.anonymousFunction(
        [&](zukp::ScriptObject *, zukt::CallContext *, const zukt::CallArgs &) {
            ++calls;
            return kemd::Datum::createNull();
        });
    kemd::ManagedDatum result;
    view->appendObserverRaw(&result, nullptr, disposer.get());
    view->appendObserverRaw(&result, nullptr, late.get());
    // `disposer` was added first, so it disposes the view while the change is still being
    // delivered; `late` must then not be called, which keeps `calls` at 1.
    run(left.get(), "t.insertRows(0, 1);");
    EXPECT_EQ(1, calls);
    EXPECT_TRUE(view->isObjectDisposed());
    EXPECT_EQ(0, view->dependencyCount(native(left)));
    // Both bases go on without the view.
    run(left.get(), "t.insertRows(0, 1);");
    run(right.get(), "t.insertRows(0, 1);");
    // The left table had 1 row and took two insertions, the right one had 1 and took one.
    EXPECT_EQ("3 2", run(left.get(), "t.rows") + " " + run(right.get(), "t.rows"));
    EXPECT_EQ(1, calls);
}

}  // namespace
}  // namespace mejx_crossjoinview_t
