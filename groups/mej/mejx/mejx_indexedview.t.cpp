/*
 * Runs script text against an IndexedView laid over a basic table and checks the ids it gives to
 * rows, the writes it refuses and the calls it records. A test first builds its base with table(),
 * then the view with make(), which also stores the view's script object and puts the observer on
 * the view's table. Script text sees the object it runs on as `t`, so the same expression reads
 * the base or the view depending on what is passed to run(). The one-argument run() works on the
 * view and therefore needs make() first.
 */
#include <mejx_indexedview.h>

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

namespace mejx_indexedview_t {
namespace {

using zu3u::V8TestUtil;
typedef kyrma::ManagedPtr<zukp::ScriptObject> ObjectPtr;
typedef std::vector<std::string>              Lines;

class IndexedViewTest : public ::testing::Test {
  public:
    IndexedViewTest()
    : d_isolate(V8TestUtil::isolate())
    , d_scope(d_isolate)
    , d_session(std::make_shared<tucp::TestSession>())
    {
    }
    ~IndexedViewTest() override
    {
        // Null when the test made no view. The observer is taken off in the destructor body, while
        // it and the table both still exist; the members go only afterwards.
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
        // With "x,id" and 3 this inserts x at column 0, id at column 1 and then three rows. An
        // empty `columns` splits into one empty name, which the filter drops, so the table gets
        // rows but no column.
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
        // Set before the view is made, because its constructor already writes a record.
        d_context.setRecording(level, d_session);
        // Whatever the session logged earlier is dropped, so log() begins with the view's own
        // construction.
        d_session->writer().clear();
        auto native = kyrma::ManagedPtrUtil::make<VIEW>(
            nullptr, &d_engine, &d_context, nullptr, "v",
            std::forward<ARGS>(arguments)...);
        native->registerWithContext();
        // Fetched before the move below, which leaves `native` empty.
        VIEW *view = native.get();
        d_viewObject = zuki::FactoryUtil::create(&d_engine, std::move(native));
        // The trailing 1 makes the text end in a plain number instead of the view object.
        run("globalThis.v = t; 1");
        // Holding a shared handle keeps this table alive until the fixture's destructor has
        // removed the observer.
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

    // The object must host a `mejgc::Table`: any other hosted object gives null here, and idOf()
    // uses the result directly.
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
    // Opened before the engine is built and closed after it is gone, since members are destroyed
    // in reverse order.
    v8::HandleScope                    d_scope;
    zu3i::Engine                       d_engine;
    std::shared_ptr<tucp::TestSession> d_session;
    tukpi::TestTableObserver           d_observer;
    ObjectPtr                          d_viewObject;
    std::shared_ptr<tukp::Table>       d_observed;
};

TEST_F(IndexedViewTest, IdsAreGivenOnceAndFoundByRowIndex)
{
    ObjectPtr base = table("b", "x,id", 3);
    make<mejx::IndexedView>(0, native(base), "id");
    // Rows 0, 1 and 2 received the ids 1, 2 and 3. The ids 0 and 4 were not given to a row, so
    // both answer -1.
    EXPECT_EQ("0,1,2,-1,-1", run("[1, 2, 3, 0, 4].map(function (k) {"
                                 " return t.rowIndex(k); }).join()"));
    EXPECT_EQ("1,2,3", run("[0, 1, 2].map(function (r) {"
                           " return t.getValue(r, 1); }).join()"));
    // Removing row 1 retires id 2. The two rows inserted at the top get the fresh ids 4 and 5,
    // which leaves 4, 5, 1, 3 from top to bottom.
    run(base.get(), "t.removeRows(1, 1); t.insertRows(0, 2);");
    EXPECT_EQ("4,5,1,3", run("[0, 1, 2, 3].map(function (r) {"
                             " return t.getValue(r, 1); }).join()"));
    // The lookup follows the moved rows: id 1 is now in row 2 and id 3 in row 3, while the retired
    // id 2 is no longer found.
    EXPECT_EQ("-1 2 3", run("[t.rowIndex(2), t.rowIndex(1), t.rowIndex(3)]"
                            ".join(' ')"));
}

TEST_F(IndexedViewTest, TheIndexColumnRefusesWrites)
{
    ObjectPtr base = table("b", "x,id", 1);
    make<mejx::IndexedView>(0, native(base), "id");
    EXPECT_EQ("threw Error: Unable to set value at (0, 1) as that cell is not"
              " writable! The specific error given by the table 'v' is:"
              " Unable to set cell at (0, 1) in this IndexedView"
              " since this is the index column!",
              run("t.setValue(0, 1, 7)"));
    // Column 0 is an ordinary column, so the write goes through the view and is read back from the
    // base.
    run("t.setValue(0, 0, 7)");
    EXPECT_EQ("7", run(base.get(), "t.getValue(0, 0)"));
}

TEST_F(IndexedViewTest, TheRecordPutsTheIndexColumnBeforeTheName)
{
    ObjectPtr base = table("b", "x", 1);
    mejx::IndexedView *view = make<mejx::IndexedView>(3, native(base), "id");
    const std::string id = std::to_string(view->nodeId());
    // The view was made with a null model, which is recorded as modelId 0.
    EXPECT_EQ(Lines({"begin " + id + " IndexedView 1", "int 'modelId' 0",
                     "int 'baseId' " + idOf(base), "string 'indexColumn' id",
                     "string 'name' v", "release", "end call"}),
              log());
    d_session->writer().clear();
    run("t.rowIndex(1)");
    // At this level the lookup leaves no argument line, so the id asked for does not appear in the
    // log.
    EXPECT_EQ(Lines({"begin " + id + " rowIndex 5", "end call"}),
              log());
}

}  // namespace
}  // namespace mejx_indexedview_t
