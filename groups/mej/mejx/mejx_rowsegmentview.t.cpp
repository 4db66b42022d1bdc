/*
 * Drives the row window through scripts run in a V8 engine, so the bindings and error texts are
 * tested along with the row arithmetic. The fixture builds two basic tables whose cells hold their
 * own row numbers, which lets the displayed values name the base rows behind them. A test calls
 * `makeView` first, then runs script text and compares the resulting text. An observer on the
 * transformer shows which changes emit events, and the session's log shows what was recorded.
 */
#include <mejx_rowsegmentview.h>

#include <mejx_basictable.h>

#include <mejpi_testcontext.h>

#include <tukx_rowsegmenttabletransformer.h>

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

namespace mejx_rowsegmentview_t {
namespace {

using zu3u::V8TestUtil;
typedef kyrma::ManagedPtr<zukp::ScriptObject> ObjectPtr;
typedef std::vector<std::string>              Lines;

// Member order matters: members are built in declaration order and destroyed in reverse. The
// handle scope is thus open before the engine is made, and the observer outlives the view object.
class RowSegmentViewTest : public ::testing::Test {
  protected:
    RowSegmentViewTest()
    : d_isolate(V8TestUtil::isolate())
    , d_scope(d_isolate)
    , d_session(std::make_shared<tucp::TestSession>())
    {
        d_base = table("b", 10);
        d_small = table("s", 2);
    }
    ~RowSegmentViewTest() override
    {
        // This body runs before the members are destroyed, so the view is still alive here.
        // `d_view` is null if no view was made, and its transformer is null after a release.
        if (d_view && d_view->transformer()) {
            d_view->transformer()->removeObserver(&d_observer);
        }
    }

    // A basic table bound to the global `name`: one column "r" holding
    // the row number, `rows` rows.
    ObjectPtr table(const std::string &name, int rows)
    {
        auto native = kyrma::ManagedPtrUtil::make<mejx::BasicTable>(
            nullptr, &d_engine, &d_context, nullptr, name);
        native->registerWithContext();
        ObjectPtr object =
            zuki::FactoryUtil::create(&d_engine, std::move(native));
        // The script sees the object as `t` and also binds it to a global, so later scripts on the
        // view can pass it as `b` or `s`.
        run(object.get(), "globalThis." + name + " = t;"
                          " t.insertColumn(0, 'r', 0); t.insertRows(0, " +
                              std::to_string(rows) +
                              "); for (var i = 0; i < t.rows; ++i)"
                              " t.setValue(i, 0, i);");
        return object;
    }

    void makeView(int level)
    {
        // Set before the view is built, because its constructor already sets up recording and
        // opens a frame.
        d_context.setRecording(level, d_session);
        auto native = kyrma::ManagedPtrUtil::make<mejx::RowSegmentView>(
            nullptr, &d_engine, &d_context, nullptr, "seg");
        native->registerWithContext();
        d_viewObject = zuki::FactoryUtil::create(&d_engine, std::move(native));
        // `native` was moved into the script object, so the typed pointer is fetched back from
        // there. It is valid only while `d_viewObject` holds this view.
        d_view =
            dynamic_cast<mejx::RowSegmentView *>(d_viewObject->hostedObject());
        d_view->transformer()->appendObserver(&d_observer);
        // Drops what construction recorded, so log comparisons begin with the test's own calls.
        d_session->writer().clear();
    }

    // A script that throws comes back as text beginning "threw Error:", which lets refusals be
    // compared like ordinary results.
    std::string run(zukp::ScriptObject *object, const std::string &source)
    {
        v8::HandleScope scope(d_isolate);
        return V8TestUtil::runToText(d_engine.context(), "t", object, source);
    }
    std::string run(const std::string &source)
    {
        return run(d_viewObject.get(), source);
    }

    // The view's column 0, padding as "-".
    std::string shown()
    {
        return run("var out = []; for (var i = 0; i < t.rows; ++i) {"
                   " var v = t.getValue(i, 0); out.push(v === null ? '-' : v);"
                   " } out.join(',')");
    }

    mejpi::TestContext                 d_context;
    v8::Isolate                       *d_isolate;
    v8::HandleScope                    d_scope;
    zu3i::Engine                       d_engine;
    std::shared_ptr<tucp::TestSession> d_session;
    tukpi::TestTableObserver           d_observer;
    ObjectPtr                          d_base, d_small;
    ObjectPtr                          d_viewObject;
    mejx::RowSegmentView              *d_view = nullptr;
};

TEST_F(RowSegmentViewTest, WindowsOverABaseOfTenRows)
{
    struct Case {
        const char *call;
        const char *expected;
    };
    // Offset -3 starts at 10 - 3 = 7 and leaves 3 rows. Offset -12 starts at -2, so two padding
    // rows precede the ten base rows; with the limit flag the start is 0 and the padding goes. The
    // 2-row base is padded up to minRows 5, and the last case has 8 rows available but is capped
    // at 3.
    const Case cases[] = {
        {"t.setBaseTable(b, -3, 0, 100)", "7,8,9"},
        {"t.setBaseTable(b, -12, 0, 100)", "-,-,0,1,2,3,4,5,6,7,8,9"},
        {"t.limitNegativeOffset(true); t.setBaseTable(b, -12, 0, 100)",
         "0,1,2,3,4,5,6,7,8,9"},
        {"t.resetBaseTable(b, 0, 2, 0, 100)", "0,1,2,3,4,5,6,7"},
        {"t.resetBaseTable(b, 0, -4, 0, 100)", "0,1,2,3"},
        {"t.setBaseTable(s, 0, 5, 100)", "0,1,-,-,-"},
        {"t.setBaseTable(b, 2, 3, 3)", "2,3,4"},
    };
    for (const Case &c : cases) {
        // A fresh view per case keeps the limit flag set in one case from reaching the next.
        makeView(0);
        run(c.call);
        EXPECT_EQ(c.expected, shown()) << c.call;
        EXPECT_EQ("1", run("t.columns")) << c.call;
    }
}

TEST_F(RowSegmentViewTest, RowConversionsAndTheirBounds)
{
    makeView(0);
    EXPECT_EQ("-1", run("t.baseToView(4)")) << "no base yet";
    run("t.setBaseTable(s, 0, 5, 100)");
    // The base has 2 rows and the view 5, so view row 3 is padding and view row 1 is real.
    EXPECT_EQ("false -1 true 1",
              run("[t.isRowInBase(3), t.viewToBase(3), t.isRowInBase(1),"
                  " t.viewToBase(1)].join(' ')"));
    EXPECT_EQ("false false", run("[t.isRowInBase(-1), t.isRowInBase(5)]"
                                 ".join(' ')"));
    // The window covers base rows 7 to 9: base row 2 lies outside it and base row 8 is view row 1.
    run("t.setBaseTable(b, 7, 0, 3)");
    EXPECT_EQ("-1 1", run("t.baseToView(2) + ' ' + t.baseToView(8)"));
    EXPECT_EQ("threw Error: Base row index 10 is out of bounds. Bounds are:  "
              "[0, 10).",
              run("t.baseToView(10)"));
    // Here the bound is the view's 3 rows, not the base's 10.
    EXPECT_EQ("threw Error: View row index 3 is out of bounds.Bounds are:  "
              "[0, 3).",
              run("t.viewToBase(3)"));
    EXPECT_EQ("threw Error: View row index -1 is out of bounds.Bounds are:  "
              "[0, 3).",
              run("t.viewToBase(-1)"));
}

TEST_F(RowSegmentViewTest, RefusedWindowsChangeNothing)
{
    makeView(0);
    run("t.setBaseTable(b, 1, 2, 2)");
    // Clears the events of the valid setup call, so what follows can come only from the refused
    // calls.
    d_observer.clear();
    EXPECT_EQ("threw Error: minRows (5) must be <= maxRows (4)!",
              run("t.setSegment(0, 5, 4)"));
    // Names the other table on purpose: the base comparison below would fail if the base were
    // swapped before the window was checked.
    EXPECT_EQ("threw Error: minRows (-1) must be >= 0!",
              run("t.resetBaseTable(s, 0, 0, -1, 4)"));
    EXPECT_EQ("threw Error: minRows (3) must be <= maxRows (2)!",
              run("t.resetSegment(0, 0, 3, 2)"));
    EXPECT_EQ(Lines{}, d_observer.events());
    EXPECT_EQ("1,2", shown());
    EXPECT_EQ("1 2 2", run("[t.offset, t.minRows, t.maxRows].join(' ')"));
    EXPECT_EQ(d_view->currentBase(),
              dynamic_cast<mejgc::Table *>(d_base->hostedObject()));
    run("t.setSegment(0, 4, 4)");
    EXPECT_EQ("0,1,2,3", shown()) << "minRows == maxRows is accepted";
}

TEST_F(RowSegmentViewTest, TheLimitFlagAloneEmitsNothing)
{
    makeView(0);
    run("t.setBaseTable(b, -12, 0, 100)");
    d_observer.clear();
    run("t.limitNegativeOffset(true)");
    EXPECT_EQ(Lines{}, d_observer.events());
    // The row count is still 12 from the unlimited window, yet view row 0 already maps to base row
    // 0 instead of to padding.
    EXPECT_EQ("12 0", run("t.rows + ' ' + t.viewToBase(0)"))
        << "the count waits, the mapping does not";
    // Repeating the same window forces the recomputation, and the count drops from 12 to 10.
    run("t.setSegment(-12, 0, 100)");
    EXPECT_EQ("0,1,2,3,4,5,6,7,8,9", shown());
}

TEST_F(RowSegmentViewTest, TheBaseIsTheOnlyDependency)
{
    makeView(0);
    const int base  = dynamic_cast<mejgc::Object *>(d_base->hostedObject())->nodeId();
    const int small = dynamic_cast<mejgc::Object *>(d_small->hostedObject())->nodeId();
    run("t.setBaseTable(b, 0, 0, 100)");
    EXPECT_TRUE(d_context.isLinked(base, d_view->nodeId()));
    run("t.setBaseTable(s, 0, 0, 100)");
    // The old link must be gone, or edits to the former base would still reach the view.
    EXPECT_FALSE(d_context.isLinked(base, d_view->nodeId()));
    EXPECT_TRUE(d_context.isLinked(small, d_view->nodeId()));
    // A base edit reaches the view as one event.
    d_observer.clear();
    // Appends after the last of two rows; the window allows up to 100, so the view grows to 3.
    run(d_small.get(), "t.insertRows(2, 1)");
    EXPECT_EQ(1u, d_observer.events().size());
    EXPECT_EQ("3", run("t.rows"));
}

TEST_F(RowSegmentViewTest, SettingTheBaseIsRecordedWithItsArguments)
{
    makeView(3);
    const std::string id   = std::to_string(d_view->nodeId());
    const std::string base = std::to_string(
        dynamic_cast<mejgc::Object *>(d_base->hostedObject())->nodeId());
    run("t.resetBaseTable(b, 1, 2, 0, 9)");
    // The table id comes first, then the window in the order `writeWindow` uses, all within the
    // call.
    EXPECT_EQ(Lines({"begin " + id + " resetBaseTable 0", "int 'tableId' " + base,
                     "int 'offset' 1", "int 'reverseOffset' 2",
                     "int 'minRows' 0", "int 'maxRows' 9", "release",
                     "end call"}),
              d_session->writer().log());
    d_session->writer().clear();
    run("t.setSegment(0, 0, 1)");
    // `setSegment` does not ask for full recording, so at this level its log holds no arguments.
    EXPECT_EQ(Lines({"begin " + id + " setSegment 5", "end call"}),
              d_session->writer().log());
}

}  // namespace
}  // namespace mejx_rowsegmentview_t
