/*
 * Drives the composite view through a real script engine: tables and views are built natively,
 * hosted as script objects, and exercised by short scripts whose results come back as text. The
 * base fixture owns the context, engine and observer, and its `make` builds a view at a chosen
 * recording level and observes its table. A derived fixture adds two source tables, `a` and `b`,
 * and an empty view. The tests compare script results with the native side: observer events,
 * dependency counts, context links and the call log.
 */
#include <mejx_rowcompositeview.h>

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

namespace mejx_rowcompositeview_t {
namespace {

using zu3u::V8TestUtil;
typedef kyrma::ManagedPtr<zukp::ScriptObject> ObjectPtr;
typedef std::vector<std::string>              Lines;

// Members are declared in dependency order, since C++ destroys them in reverse: the hosted view
// goes before the engine, and the engine before the context. `d_scope` is built from `d_isolate`,
// which must stay ahead of it.
class RowCompositeViewTest : public ::testing::Test {
  public:
    RowCompositeViewTest()
    : d_isolate(V8TestUtil::isolate())
    , d_scope(d_isolate)
    , d_session(std::make_shared<tucp::TestSession>())
    {
    }
    ~RowCompositeViewTest() override
    {
        // Others may keep the observed table alive longer than `d_observer`, so the observer is
        // taken off first. The pointer is null when no view was made or a test has already
        // detached and reset it.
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
        // `''.split(',')` yields one empty name, which the filter drops, so an empty `columns`
        // gives a table without columns. Column `i` goes in at position `i`, which keeps the
        // listed order, and the rows follow once the columns exist.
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
        // The level is set before the view is built and the log emptied right after, so the log
        // begins with this view's construction.
        d_context.setRecording(level, d_session);
        d_session->writer().clear();
        auto native = kyrma::ManagedPtrUtil::make<VIEW>(
            nullptr, &d_engine, &d_context, nullptr, "v",
            std::forward<ARGS>(arguments)...);
        native->registerWithContext();
        // Read before the move empties `native`; the pointer stays good while `d_viewObject` hosts
        // the view.
        VIEW *view = native.get();
        d_viewObject = zuki::FactoryUtil::create(&d_engine, std::move(native));
        run("globalThis.v = t; 1");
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

// The view's first column, row by row.
std::string firstColumn(RowCompositeViewTest *test)
{
    return test->run("var out = []; for (var r = 0; r < t.rows; ++r)"
                     " out.push(t.getValue(r, 0)); out.join()");
}

class RowCompositeFixture : public RowCompositeViewTest {
  public:
    RowCompositeFixture()
    {
        d_a = table("a", "x", 2);
        d_b = table("b", "x,y", 1);
        run(d_a.get(), "t.setValue(0, 0, 1); t.setValue(1, 0, 2);");
        run(d_b.get(), "t.setValue(0, 0, 3);");
        d_view = make<mejx::RowCompositeView>(0);
    }

    ObjectPtr               d_a, d_b;
    // Points at the view hosted by `d_viewObject`. A second `make` replaces that object but not
    // this pointer, so a test that makes its own view uses the returned one.
    mejx::RowCompositeView *d_view = nullptr;
};

// The three appends stack 2 + 1 + 2 = 5 rows, as wide as `b` with its 2 columns. `a` stands at
// both ends, so the later insertion into it has to show up twice.
TEST_F(RowCompositeFixture, SegmentsStackInOrder)
{
    EXPECT_EQ("0 0 0", run("[t.segments, t.rows, t.columns].join(' ')"));
    run("t.appendSegment(a); t.appendSegment(b); t.appendSegment(a);");
    EXPECT_EQ("3 5 2", run("[t.segments, t.rows, t.columns].join(' ')"));
    EXPECT_EQ("1,2,3,1,2", firstColumn(this));
    EXPECT_EQ(3u, d_observer.events().size()) << "one event per append";
    // A base edit moves the stacked rows.
    run(d_a.get(), "t.insertRows(0, 1); t.setValue(0, 0, 0);");
    EXPECT_EQ("0,1,2,3,0,1,2", firstColumn(this));
    // After the insertion `a` has three rows, so row 2 of the view still lies in segment 0. Column
    // 1 exists in the view because of `b` but not in `a`, so there is no cell to write.
    const std::string refusal = run("t.setValue(2, 1, 5)");
    EXPECT_NE(std::string::npos,
              refusal.find("Unable to set value at (2, 1) in this"
                           " RowCompositeView, since this row corresponds to"
                           " segment[0] and that table has 1 column!"))
        << refusal;
}

// With two segments the valid indexes are 0 and 1, so -1 and 2 are the nearest misses on either
// side.
TEST_F(RowCompositeFixture, RemovingOutsideTheSegmentsChangesNothing)
{
    run("t.appendSegment(a); t.appendSegment(b);");
    d_observer.clear();
    EXPECT_EQ("2 3", run("t.removeSegment(-1); t.removeSegment(2);"
                         " t.segments + ' ' + t.rows"));
    EXPECT_EQ(Lines{}, d_observer.events());
    run("t.removeSegment(0);");
    EXPECT_EQ("1 3", run("t.segments + ' ' + t.getValue(0, 0)"));
    EXPECT_EQ(0, d_view->dependencyCount(native(d_a)));
    EXPECT_FALSE(d_context.isLinked(native(d_a)->nodeId(), d_view->nodeId()));
}

TEST_F(RowCompositeFixture, TheSameTableTwiceIsOneLink)
{
    run("t.appendSegment(a); t.appendSegment(a);");
    EXPECT_EQ(2, d_view->dependencyCount(native(d_a)));
    // One of two uses goes: the count drops from 2 to 1, and the link has to stay because segment
    // 0 still stacks `a`.
    run("t.removeSegment(1);");
    EXPECT_EQ(1, d_view->dependencyCount(native(d_a)));
    EXPECT_TRUE(d_context.isLinked(native(d_a)->nodeId(), d_view->nodeId()));
    EXPECT_EQ("1 2", run("t.segments + ' ' + t.rows"));
}

TEST_F(RowCompositeFixture, SetBasesReplacesEverySegment)
{
    run("t.appendSegment(a);");
    d_observer.clear();
    run("t.setBases([b, a]);");
    // `b` now comes first and names the columns. The inner array turns into `x,y` because the
    // outer join converts it with its own commas.
    EXPECT_EQ("2 3 x,y", run("[t.segments, t.rows,"
                             " [t.columnName(0), t.columnName(1)]].join(' ')"));
    EXPECT_EQ("3,1,2", firstColumn(this));
    EXPECT_EQ(1u, d_observer.events().size());
    run("t.setBases([]);");
    EXPECT_EQ("0 0", run("t.segments + ' ' + t.rows"));
    EXPECT_EQ(0, d_view->dependencyCount(native(d_a)));
    EXPECT_EQ(0, d_view->dependencyCount(native(d_b)));
    EXPECT_FALSE(d_context.isLinked(native(d_b)->nodeId(), d_view->nodeId()));
    // A bad element leaves the segments as they were.
    run("t.setBases([a]);");
    // `b` is a good table and 4 is not, so the failure comes at the second element. Finding the
    // single old segment with its 2 rows afterwards rules out that elements are applied one by
    // one.
    EXPECT_EQ("threw", run("try { t.setBases([b, 4]); 'no' } catch (e) {"
                           " 'threw' }"));
    EXPECT_EQ("1 2", run("t.segments + ' ' + t.rows"));
}

TEST_F(RowCompositeFixture, ClearDropsSegmentsAndDependencies)
{
    run("t.appendSegment(a); t.appendSegment(b); t.appendSegment(a);");
    run("t.clear();");
    EXPECT_EQ("0 0", run("t.segments + ' ' + t.rows"));
    EXPECT_TRUE(d_view->segmentList().empty());
    EXPECT_EQ(0, d_view->dependencyCount(native(d_a)));
}

TEST_F(RowCompositeFixture, WithoutHeaderCorrectionOnlyTheRowsGo)
{
    run("t.appendSegment(a); t.appendSegment(b);");
    run("t.disableHeaderCorrection();");
    d_observer.clear();
    // This makes `b` the first segment. The expected event holds the deletion of the two rows of
    // `a` and no column change.
    run("t.removeSegment(0);");
    ASSERT_EQ(1u, d_observer.events().size());
    EXPECT_EQ("{ version 0 rowDeletes [(0, 2)] }", d_observer.events()[0]);
    EXPECT_EQ("3", firstColumn(this));
}

TEST_F(RowCompositeFixture, CallsAreRecordedWithTheirArguments)
{
    d_context.setRecording(3, d_session);
    // Recording level is the one at construction: make a new view.
    d_observed->removeObserver(&d_observer);
    // The observer has to be off the old table by now: `make` overwrites `d_observed`, and the
    // destructor detaches from the new table alone.
    mejx::RowCompositeView *view = make<mejx::RowCompositeView>(3);
    const std::string       id   = std::to_string(view->nodeId());
    EXPECT_EQ(Lines({"begin " + id + " RowCompositeView 1", "int 'modelId' 0",
                     "string 'name' v", "release", "end call"}),
              log());
    d_session->writer().clear();
    // Index 7 changes nothing with two segments, yet the call and its argument are logged. The
    // property read is logged under its label, and the array's elements appear as nameless ids
    // between `array` and `end`.
    run("t.appendSegment(a); t.setBases([a, b]); t.removeSegment(7);"
        " t.segments;");
    EXPECT_EQ(Lines({"begin " + id + " appendSegment 0",
                     "int 'tableId' " + idOf(d_a), "release", "end call",
                     "begin " + id + " setBases 0", "array 'tableIds'",
                     "int '' " + idOf(d_a), "int '' " + idOf(d_b), "end",
                     "release", "end call", "begin " + id + " removeSegment 0",
                     "int 'index' 7", "release", "end call",
                     "begin " + id + " numSegments 5", "end call"}),
              log());
}

TEST_F(RowCompositeFixture, AnObserverMayDisposeTheViewDuringDelivery)
{
    run("t.appendSegment(a); t.appendSegment(b);");
    // The test gives up its own share of the table, so that it does not keep the table alive when
    // the callback disposes the view in mid-delivery. The reset also tells the destructor that
    // nothing is left to detach.
    d_observed->removeObserver(&d_observer);
    d_observed.reset();
    int       calls    = 0;
    ObjectPtr disposer = d_engine.anonymousFunction(
        [&](zukp::ScriptObject *, zukt::CallContext *, const zukt::CallArgs &) {
            ++calls;
            d_view->dispose();
            return kemd::Datum::createNull();
        });
    kemd::ManagedDatum result;
    d_view->appendObserverRaw(&result, nullptr, disposer.get());
    run(d_b.get(), "t.insertRows(0, 1);");
    EXPECT_EQ(1, calls);
    EXPECT_TRUE(d_view->isObjectDisposed());
    // Both bases change again after the disposal; a count still at 1 shows that neither edit
    // reaches the callback.
    run(d_a.get(), "t.insertRows(0, 1);");
    run(d_b.get(), "t.insertRows(0, 1);");
    EXPECT_EQ(1, calls);
    EXPECT_EQ(0, d_view->dependencyCount(native(d_b)));
}

}  // namespace
}  // namespace mejx_rowcompositeview_t
