/*
 * Drives the joining view through script calls and checks what the script gets back, what a native
 * observer hears and what the recording session logs. The fixture makes three small tables and
 * publishes them as script globals, so that a test's script can name them `a`, `b` and `c`. A test
 * calls `makeView` before its first script, because scripts run with the view as `t`. Results are
 * compared as text, where a thrown error reads "threw" and then its message. State builds up
 * within a test, so the order of its calls matters.
 */
#include <mejx_joinview.h>

#include <mejx_basictable.h>

#include <mejpi_testcontext.h>

#include <tukx_joinmanager.h>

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

namespace mejx_joinview_t {
namespace {

using zu3u::V8TestUtil;
typedef kyrma::ManagedPtr<zukp::ScriptObject> ObjectPtr;

class JoinViewTest : public ::testing::Test {
  protected:
    JoinViewTest()
    : d_isolate(V8TestUtil::isolate())
    , d_scope(d_isolate)
    , d_session(std::make_shared<tucp::TestSession>())
    {
        // a: id, price; b: aid, qty; c: one column.
        d_a = table("a", "t.insertColumn(0, 'id', 0); t.insertColumn(1, 'price', 0);"
                         " t.insertRows(0, 3); for (var i = 0; i < 3; ++i) {"
                         " t.setValue(i, 0, i); t.setValue(i, 1, 10 * i); }");
        d_b = table("b", "t.insertColumn(0, 'aid', 0); t.insertColumn(1, 'qty', 0);"
                         " t.insertRows(0, 2); t.setValue(0, 0, 2); t.setValue(0, 1, 7);"
                         " t.setValue(1, 0, 5); t.setValue(1, 1, 8);");
        d_c = table("c", "t.insertColumn(0, 'z', 0); t.insertRows(0, 1);");
    }

    // Makes a table, wraps it for the script and runs `fill` with `t` bound to it. The assignment
    // to `globalThis` runs before `fill` and is what lets a script running on the view refer to
    // this table by `name`.
    ObjectPtr table(const std::string &name, const std::string &fill)
    {
        auto native = kyrma::ManagedPtrUtil::make<mejx::BasicTable>(
            nullptr, &d_engine, &d_context, nullptr, name);
        native->registerWithContext();
        ObjectPtr object =
            zuki::FactoryUtil::create(&d_engine, std::move(native));
        run(object.get(), "globalThis." + name + " = t; " + fill);
        return object;
    }

    void makeView(int level = 0)
    {
        // Recording is switched on before the view exists, so making and registering it may write
        // to the session. The writer is cleared at the end, and a test's log therefore begins with
        // its own first call.
        d_context.setRecording(level, d_session);
        auto native = kyrma::ManagedPtrUtil::make<mejx::JoinView>(
            nullptr, &d_engine, &d_context, nullptr, "join");
        native->registerWithContext();
        d_viewObject = zuki::FactoryUtil::create(&d_engine, std::move(native));
        d_view = dynamic_cast<mejx::JoinView *>(d_viewObject->hostedObject());
        d_session->writer().clear();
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

    // The order of these members matters. The isolate is needed to open the handle scope, and both
    // come before the engine. Destruction runs backwards: the view object goes first, then the
    // tables it was given, then the engine and the context.
    mejpi::TestContext                 d_context;
    v8::Isolate                       *d_isolate;
    v8::HandleScope                    d_scope;
    zu3i::Engine                       d_engine;
    std::shared_ptr<tucp::TestSession> d_session;
    ObjectPtr                          d_a, d_b, d_c;
    ObjectPtr                          d_viewObject;
    // Not owned: it points into the object held by `d_viewObject` and is null until `makeView` has
    // run.
    mejx::JoinView                    *d_view = nullptr;
};

TEST_F(JoinViewTest, ANewViewIsEmptyAndTheFirstSelectionShowsTheJoin)
{
    makeView();
    EXPECT_EQ("0 0", run("t.rows + ' ' + t.columns"));
    EXPECT_EQ("null", run("t.addTable('a', a); t.addTable('b', b);"
                               " t.addJoin('a', 'id', 'b', 'aid', 'INNER_EQUALITY')"));
    // Declaring tables and a join shows nothing yet; the first selection does.
    EXPECT_EQ("0 0", run("t.rows + ' ' + t.columns"));
    // Table `a` holds ids 0, 1, 2 with prices 0, 10, 20, and `b` holds (2, 7) and (5, 8). The one
    // common key is 2, so the inner join has a single row, price 20 and quantity 7.
    EXPECT_EQ("1 2 20 7",
              run("t.select('a', 'price'); t.selectAs('b', 'qty', 'q');"
                  "[t.rows, t.columns, t.getValue(0, 0), t.getValue(0, 1)].join(' ')"));
    EXPECT_EQ("q", run("t.columnName(1)"));
    EXPECT_EQ(1, d_view->dependencyCount(
                     dynamic_cast<mejgc::Table *>(d_a->hostedObject())));
}

TEST_F(JoinViewTest, RefusalsNameTheirCause)
{
    struct Case {
        const char *call;
        const char *expected;
    };
    // The cases share one view and run in this order. The refused self-join leaves the view
    // without a join, so the outer join after it is accepted; that join makes the next one a
    // second join, and the successful selection makes the last one too late.
    const Case cases[] = {
        {"t.addTable('a', b)", "threw Error: The given name is not unique."},
        {"t.addJoin('a', 'id', 'b', 'aid', 'inner_equality')",
         "threw Error: 'inner_equality' is not a valid join type."},
        {"t.addJoin('x', 'id', 'y', 'aid', 'INNER_EQUALITY')",
         "threw Error: Error: left table is unknown."},
        {"t.addJoin('a', 'id', 'y', 'aid', 'OUTER_EQUALITY')",
         "threw Error: Error: right table is unknown."},
        {"t.addJoin('a', 'id', 'a', 'id', 'INNER_EQUALITY')",
         "threw Error: Error: a table cannot be joined with itself."},
        {"t.addJoin('a', 'id', 'b', 'aid', 'OUTER_EQUALITY')", "null"},
        {"t.addJoin('a', 'id', 'c', 'z', 'INNER_EQUALITY')",
         "threw Error: Error: multiple joins are not supported."},
        {"t.select('nope', 'id')", "threw Error: Error: the specified table is unknown."},
        {"t.select('c', 'z')",
         "threw Error: Error: the specified table has not yet been joined."},
        {"t.select('a', 'id')", "null"},
        {"t.addJoin('a', 'id', 'b', 'aid', 'INNER_EQUALITY')",
         "threw Error: Error: join is already selected."},
    };
    makeView();
    run("t.addTable('a', a); t.addTable('b', b); t.addTable('c', c)");
    for (const Case &c : cases) {
        EXPECT_EQ(c.expected, run(c.call)) << c.call;
    }
    // The refused calls add no dependency: `a` still counts once, and so does `b`, although `b`
    // was also offered under the name already taken.
    EXPECT_EQ(1, d_view->dependencyCount(
                     dynamic_cast<mejgc::Table *>(d_a->hostedObject())));
    EXPECT_EQ(0, d_view->dependencyCount(
                     dynamic_cast<mejgc::Table *>(d_b->hostedObject())) - 1);
}

TEST_F(JoinViewTest, WithoutAJoinTheFirstSelectionIsTheWholeRelation)
{
    makeView();
    run("t.addTable('a', a); t.addTable('b', b)");
    // With no join declared, all three rows of `a` appear, under the one selected column.
    EXPECT_EQ("3 1", run("t.select('a', 'price'); t.rows + ' ' + t.columns"));
    EXPECT_EQ("threw Error: Error: the specified table has not yet been joined.",
              run("t.select('b', 'qty')"));
}

TEST_F(JoinViewTest, ObserversHearTheSelectionAndAreDroppedSilentlyAtRelease)
{
    makeView();
    std::vector<std::string> log;
    tukpi::TestTableObserver observer("o", &log);
    mejx::JoinSlotTableTransformer *slot =
        dynamic_cast<mejx::JoinSlotTableTransformer *>(d_view->table().get());
    ASSERT_NE(nullptr, slot);
    slot->appendObserver(&observer);
    run("t.addTable('a', a); t.select('a', 'id')");
    EXPECT_FALSE(log.empty());
    // This second handle keeps the slot alive across the release, so that dropping the last handle
    // can be observed separately below.
    std::shared_ptr<tukp::Table> held = d_view->table();
    d_view->releaseTable();
    EXPECT_EQ(nullptr, d_view->manager());
    EXPECT_TRUE(slot->observersDropped());
    log.clear();
    slot->removeObserver(&observer);  // does nothing once dropped
    held.reset();                     // destroys the manager, empties the slot
    EXPECT_TRUE(log.empty());
}

TEST_F(JoinViewTest, CallsAreRecordedWithTheirArguments)
{
    typedef std::vector<std::string> Lines;
    makeView(2);
    const std::string id = std::to_string(d_view->nodeId());
    const std::string a  = std::to_string(
        dynamic_cast<mejgc::Object *>(d_a->hostedObject())->nodeId());
    run("t.addTable('a', a)");
    EXPECT_EQ(Lines({"begin " + id + " addTable 0", "string 'name' a",
                     "int 'tableId' " + a, "release", "end call"}),
              d_session->writer().log());
    d_session->writer().clear();
    // The join type is refused, yet the call is still recorded with its five arguments and closed
    // like a successful one.
    run("t.addJoin('a', 'id', 'b', 'aid', 'BAD')");
    EXPECT_EQ(Lines({"begin " + id + " addJoin 0", "string 'leftTable' a",
                     "string 'leftColumn' id", "string 'rightTable' b",
                     "string 'rightColumn' aid", "string 'joinType' BAD",
                     "release", "end call"}),
              d_session->writer().log());
}

}  // namespace
}  // namespace mejx_joinview_t
