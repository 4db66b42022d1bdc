/*
 * Swaps three small tables through a `SlotView` from script and checks the rows shown, the events
 * emitted, the calls recorded and the links held in the context. The constructor builds the tables
 * a, b and c, which the scripts reach as globals; `makeView` then builds the view, attaches the
 * observer and clears the log. Because of that clear, a test sees only what its own calls cause.
 * The column orders are chosen so that a and b match exactly while c has the same names reversed.
 */
#include <mejx_slotview.h>

#include <mejx_basictable.h>

#include <mejpi_testcontext.h>

#include <tukx_slottabletransformer.h>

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

namespace mejx_slotview_t {
namespace {

using zu3u::V8TestUtil;
typedef kyrma::ManagedPtr<zukp::ScriptObject> ObjectPtr;
typedef std::vector<std::string>              Lines;

class SlotViewTest : public ::testing::Test {
  protected:
    SlotViewTest()
    : d_isolate(V8TestUtil::isolate())
    , d_scope(d_isolate)
    , d_session(std::make_shared<tucp::TestSession>())
    {
        d_a = table("a", "x, y", 2);
        d_b = table("b", "x, y", 3);
        d_c = table("c", "y, x", 1);
    }
    // The engine destroys the tables after `d_observer` is gone, so the observer must be detached
    // here. `d_view` stays null in a test that makes no view.
    ~SlotViewTest() override
    {
        if (d_view) {
            d_view->transformer()->removeObserver(&d_observer);
        }
    }

    // A basic table bound to the global `name` with the columns `columns`
    // (a script list) and `rows` rows.
    ObjectPtr table(const std::string &name, const std::string &columns,
                    int rows)
    {
        auto native = kyrma::ManagedPtrUtil::make<mejx::BasicTable>(
            nullptr, &d_engine, &d_context, nullptr, name);
        native->registerWithContext();
        ObjectPtr object = zuki::FactoryUtil::create(&d_engine, std::move(native));
        // The text 'x, y' becomes a list of one string, is joined back to the same text and is
        // split at ', ' into x and y. The names must therefore be separated by a comma and one
        // blank.
        run(object.get(), "globalThis." + name + " = t; ['" + columns +
                              "'].join().split(', ').forEach(function (n, i) {"
                              " t.insertColumn(i, n, 0); }); t.insertRows(0, " +
                              std::to_string(rows) + ");");
        return object;
    }

    void makeView(int level)
    {
        d_context.setRecording(level, d_session);
        auto native = kyrma::ManagedPtrUtil::make<mejx::SlotView>(
            nullptr, &d_engine, &d_context, nullptr, "slot");
        native->registerWithContext();
        d_viewObject = zuki::FactoryUtil::create(&d_engine, std::move(native));
        // The script object owns the view, so this pointer is valid only as long as `d_viewObject`
        // holds it.
        d_view = dynamic_cast<mejx::SlotView *>(d_viewObject->hostedObject());
        d_view->transformer()->appendObserver(&d_observer);
        // This drops the construction record, which levels above 0 may have logged by now.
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

    int nodeOf(const ObjectPtr &object) const
    {
        // The cast is not checked, so the object must host a `mejgc::Object`.
        return dynamic_cast<mejgc::Object *>(object->hostedObject())->nodeId();
    }
    const Lines &log() const { return d_session->writer().log(); }

    // The context outlives the engine, which destroys the tables last.
    mejpi::TestContext                 d_context;
    v8::Isolate                       *d_isolate;
    v8::HandleScope                    d_scope;
    zu3i::Engine                       d_engine;
    std::shared_ptr<tucp::TestSession> d_session;
    tukpi::TestTableObserver           d_observer;
    ObjectPtr                          d_a, d_b, d_c;
    ObjectPtr                          d_viewObject;
    mejx::SlotView                    *d_view = nullptr;
};

TEST_F(SlotViewTest, EmptyingANewSlotRecordsTheBareCallAndEmitsNothing)
{
    for (int level : {2, 3}) {
        makeView(level);
        const std::string id = std::to_string(d_view->nodeId());
        run("t.setBase(null);");
        // Neither an argument nor a "release" line appears, because `setBase` asks the frame for
        // its arguments only when it was given a table.
        EXPECT_EQ(Lines({"begin " + id + " setBase 0", "end call"}), log())
            << level;
        EXPECT_EQ("0 0", run("t.rows + ' ' + t.columns"));
        // The slot was empty already, so emptying it again gives the observer nothing to report.
        EXPECT_EQ(Lines{}, d_observer.events());
    }
}

TEST_F(SlotViewTest, SwapsAreOneEventEach)
{
    makeView(3);
    const std::string id = std::to_string(d_view->nodeId());
    run("t.setBase(a);");
    // With a table the id is written as 'baseId', and the "release" line follows it before the
    // call ends.
    EXPECT_EQ(Lines({"begin " + id + " setBase 0",
                     "int 'baseId' " + std::to_string(nodeOf(d_a)), "release",
                     "end call"}),
              log());
    EXPECT_EQ("2 2", run("t.rows + ' ' + t.columns"));
    d_observer.clear();
    // Same columns in the same order: rows only.
    EXPECT_EQ("3", run("t.setBase(b); t.rows"));
    ASSERT_EQ(1u, d_observer.events().size());
    // Table a had 2 rows and b has 3, so rows 0 to 1 go and rows 0 to 2 come; the equal columns
    // are not mentioned.
    EXPECT_EQ("{ version 0 rowDeletes [(0, 2)] rowInserts [(0, 3)] }",
              d_observer.events()[0]);
    // The columns reordered: a move, no column deletes or inserts.
    d_observer.clear();
    // This swap goes through the property to cover the second way in. Going from x,y to y,x needs
    // no column to be created or dropped.
    run("t.base = c;");
    ASSERT_EQ(1u, d_observer.events().size());
    const std::string event = d_observer.events()[0];
    EXPECT_NE(std::string::npos, event.find("columnMoves")) << event;
    EXPECT_EQ(std::string::npos, event.find("columnDeletes")) << event;
    EXPECT_EQ(std::string::npos, event.find("columnInserts")) << event;
    EXPECT_EQ("y", run("t.columnName(0)"));
}

TEST_F(SlotViewTest, TheSameTableAgainEmitsNothingButRelinks)
{
    makeView(0);
    run("t.base = a; t.base = a;");
    // The first write swaps a in; the second finds it in place and skips the transformer.
    EXPECT_EQ(1u, d_observer.events().size());
    const int a = nodeOf(d_a);
    EXPECT_EQ(1, d_view->dependencyCount(
                     dynamic_cast<mejgc::Object *>(d_a->hostedObject())));
    EXPECT_TRUE(d_context.isLinked(a, d_view->nodeId()));
    // The first write had no base to drop, so the one unlink comes from the second, which drops a
    // and links it again at once.
    EXPECT_EQ(1, d_context.numUnlinks());
    // Only the current base is a dependency.
    run("t.setBase(b);");
    EXPECT_FALSE(d_context.isLinked(a, d_view->nodeId()));
    EXPECT_TRUE(d_context.isLinked(nodeOf(d_b), d_view->nodeId()));
    run("t.setBase(null);");
    EXPECT_FALSE(d_context.isLinked(nodeOf(d_b), d_view->nodeId()));
    EXPECT_EQ(nullptr, d_view->currentBase());
    EXPECT_EQ("0 0", run("t.rows + ' ' + t.columns"));
}

TEST_F(SlotViewTest, AValueThatIsNoTableChangesNothing)
{
    makeView(2);
    run("t.setBase(a);");
    d_session->writer().clear();
    d_observer.clear();
    // `undefined` is refused like the other values; only null empties the slot.
    for (const char *value : {"3", "'a'", "{}", "undefined"}) {
        const std::string text =
            run(std::string("try { t.setBase(") + value + "); 'no error' }"
                " catch (e) { e.message }");
        EXPECT_NE(std::string::npos, text.find("mejgc::Table")) << text;
    }
    // The refusal comes before the call frame is opened, so even level 2 logs nothing, and the 2
    // rows of a stay visible.
    EXPECT_EQ(Lines{}, log());
    EXPECT_EQ(Lines{}, d_observer.events());
    EXPECT_EQ("2", run("t.rows"));
}

TEST_F(SlotViewTest, DisablingTheOptimisationChangesNoRows)
{
    makeView(3);
    run("t.setBase(a);");
    d_session->writer().clear();
    d_observer.clear();
    EXPECT_TRUE(d_view->transformer()->optimisation());
    run("t.disableOptimisation();");
    EXPECT_FALSE(d_view->transformer()->optimisation());
    // The switch concerns later swaps only, so the table now shown causes no event.
    EXPECT_EQ(Lines{}, d_observer.events());
    EXPECT_EQ(Lines({"begin " + std::to_string(d_view->nodeId()) +
                         " disableOptimisation 0",
                     "end call"}),
              log());
    // Swaps still match columns by name.
    run("t.setBase(c);");
    // Table c has one row and y as its first column, which shows that its own column order is
    // taken over.
    EXPECT_EQ("y 1", run("t.columnName(0) + ' ' + t.rows"));
}

}  // namespace
}  // namespace mejx_slotview_t
