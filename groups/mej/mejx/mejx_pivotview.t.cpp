/*
 * Tests the pivot view through a real script engine: that it stays empty while its base grows,
 * that two views on one base do not share a table, and what the construction record contains. The
 * fixture makes base tables and views as script objects, binds them to globals and runs short
 * scripts against them. One observer is attached to the table of the view made last, so a test
 * that makes a second view must detach it from the first by hand.
 */
#include <mejx_pivotview.h>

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

namespace mejx_pivotview_t {
namespace {

using zu3u::V8TestUtil;
typedef kyrma::ManagedPtr<zukp::ScriptObject> ObjectPtr;
typedef std::vector<std::string>              Lines;

class PivotViewTest : public ::testing::Test {
  public:
    PivotViewTest()
    : d_isolate(V8TestUtil::isolate())
    , d_scope(d_isolate)
    , d_session(std::make_shared<tucp::TestSession>())
    {
    }
    ~PivotViewTest() override
    {
        // The observer is a member and is destroyed before the engine, which may still hold the
        // table. Detaching here keeps the table from being left with a pointer to a dead observer.
        // Nothing is attached if no view was made.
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
        // With "x,y" and 4 rows the script inserts x at 0 and y at 1, then four rows. The filter
        // drops the empty name that splitting an empty string yields, so an empty list gives no
        // columns.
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
        // The level must be set before the view exists, because its constructor does the
        // recording. Clearing the writer leaves only lines from this construction in `log()`.
        d_context.setRecording(level, d_session);
        d_session->writer().clear();
        auto native = kyrma::ManagedPtrUtil::make<VIEW>(
            nullptr, &d_engine, &d_context, nullptr, "v",
            std::forward<ARGS>(arguments)...);
        native->registerWithContext();
        // Taken before the move below, after which `native` no longer owns the view. The caller
        // gets a plain pointer and must not delete it.
        VIEW *view = native.get();
        d_viewObject = zuki::FactoryUtil::create(&d_engine, std::move(native));
        run("globalThis.v = t; 1");
        d_observed = view->table();
        d_observed->appendObserver(&d_observer);
        return view;
    }

    std::string run(zukp::ScriptObject *object, const std::string &source)
    {
        // Handles created by the script are released on return; the result is already a plain
        // string, so it is unaffected.
        v8::HandleScope scope(d_isolate);
        return V8TestUtil::runToText(d_engine.context(), "t", object, source);
    }
    std::string run(const std::string &source)
    {
        return run(d_viewObject.get(), source);
    }

    static mejgc::Table *native(const ObjectPtr &object)
    {
        // Gives null if the hosted object is not a table; `idOf` dereferences the result
        // unchecked, so it needs a real table object.
        return dynamic_cast<mejgc::Table *>(object->hostedObject());
    }
    static std::string idOf(const ObjectPtr &object)
    {
        return std::to_string(native(object)->nodeId());
    }
    const Lines &log() const { return d_session->writer().log(); }

    // The context outlives the engine, which destroys the tables last.
    mejpi::TestContext                 d_context;
    // Declared before `d_scope`, which is constructed from it. The scope in turn precedes the
    // engine, so it is open before the engine is built and closes after the engine is gone.
    v8::Isolate                       *d_isolate;
    v8::HandleScope                    d_scope;
    zu3i::Engine                       d_engine;
    std::shared_ptr<tucp::TestSession> d_session;
    tukpi::TestTableObserver           d_observer;
    ObjectPtr                          d_viewObject;
    // Shared ownership keeps the table alive until the destructor has detached the observer, even
    // if the view has released it.
    std::shared_ptr<tukp::Table>       d_observed;
};

TEST_F(PivotViewTest, ThePivotIsAlwaysEmptyAndStillDependsOnItsBase)
{
    ObjectPtr base = table("b", "x,y", 4);
    mejx::PivotView *view = make<mejx::PivotView>(0, native(base), nullptr);
    EXPECT_EQ("0 0 PivotView", run("[t.rows, t.columns, t.typeName].join(' ')"));
    // The base goes from 4 rows and 2 columns to 7 and 3, while the view must still report 0 and 0
    // and its table must send no events.
    run(base.get(), "t.insertRows(0, 3); t.insertColumn(0, 'z', 0);");
    EXPECT_EQ("0 0", run("t.rows + ' ' + t.columns"));
    EXPECT_EQ(Lines{}, d_observer.events());
    EXPECT_EQ(nullptr, view->transformer());
    EXPECT_EQ(1, view->dependencyCount(native(base)));
    EXPECT_TRUE(d_context.isLinked(native(base)->nodeId(), view->nodeId()));
}

mejx::PivotView *view(const ObjectPtr &object)
{
    return dynamic_cast<mejx::PivotView *>(object->hostedObject());
}

TEST_F(PivotViewTest, EachPivotHasItsOwnEmptyTable)
{
    ObjectPtr base = table("b", "x", 1);
    mejx::PivotView *first = make<mejx::PivotView>(0, native(base), nullptr);
    // Holding the first table keeps its address in use, so the second table cannot be allocated
    // there and the pointer comparison means something.
    std::shared_ptr<tukp::Table> table = first->table();
    // The next `make` overwrites `d_viewObject`, so the first view's object is moved out to keep
    // it.
    ObjectPtr firstObject = std::move(d_viewObject);
    // The next `make` also overwrites `d_observed`, and the destructor detaches from that one
    // table only.
    d_observed->removeObserver(&d_observer);
    mejx::PivotView *second = make<mejx::PivotView>(0, native(base), nullptr);
    EXPECT_NE(table.get(), second->table().get());
    // One dependency from each view on the shared base: 1 + 1 = 2.
    EXPECT_EQ(2, view(firstObject)->dependencyCount(native(base)) +
                     second->dependencyCount(native(base)));
}

TEST_F(PivotViewTest, TheConstructionRecordEndsWithTheConfig)
{
    ObjectPtr base = table("b", "x", 1);
    mejx::PivotView *view = make<mejx::PivotView>(3, native(base), nullptr);
    const Lines &lines = log();
    // An assertion that ends the test, since the checks below index up to `lines[3]` and must not
    // run on a shorter log.
    ASSERT_LE(5u, lines.size());
    EXPECT_EQ("begin " + std::to_string(view->nodeId()) + " PivotView 1",
              lines[0]);
    EXPECT_EQ("int 'baseId' " + idOf(base), lines[2]);
    EXPECT_EQ("string 'name' v", lines[3]);
}

}  // namespace
}  // namespace mejx_pivotview_t
