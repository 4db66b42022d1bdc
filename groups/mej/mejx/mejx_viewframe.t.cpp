/*
 * Tests the view frames by building a small view over a one-column base table and comparing the
 * lines a test session logs. The fixture sets the recording level on the context before each view
 * is built, because a view keeps the level it was constructed with. Other tests look at the
 * context instead, for links and reported errors, and the bounds text is tested without the
 * fixture.
 */
#include <mejx_viewframe.h>

#include <mejpi_tablepartialimp.h>
#include <mejpi_testcontext.h>

#include <tukb_basictable.h>

#include <tukp_columninfo.h>

#include <tucp_argumentwriter.h>
#include <tucp_testsession.h>

#include <zu3i_engine.h>
#include <zu3u_v8testutil.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_managedptr.h>

#include <gtest/gtest.h>
#include <v8.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace mejx_viewframe_t {
namespace {

using mejx::ViewFrame;
using zu3u::V8TestUtil;
// One logged event per string, in the order written, so comparing two of these also checks the
// order of events.
typedef std::vector<std::string> Lines;

// A table without a base, the base of the test views.
class BaseTable : public mejpi::TablePartialImp {
  public:
    BaseTable(zukp::Engine *engine, mejgc::Context *context)
    : TablePartialImp(engine, context, nullptr, "b", "BasicTable")
    , d_stored(std::make_shared<tukb::BasicTable>())
    {
        tukp::ColumnInfo info("c", tukp::ColumnType::e_INT);
        // One integer column and three rows are enough, since the tests look at records and links
        // and not at cell values.
        d_stored->insertCols(0, &info, 1);
        d_stored->appendRows(3);
        setTable(d_stored);
        initRecording();
    }
    // Kept apart from the installed table so that a test can open a transaction on the stored
    // table directly.
    std::shared_ptr<tukb::BasicTable> d_stored;
};

// A view put together with the frames as every view class is.
class TestView : public mejpi::TablePartialImp {
  public:
    static constexpr const char k_TYPE[] = "TestView";

    // Follows the order expected of every view: recording, frame, checks, table, dependencies.
    // `second` may be null or the same table as `base`, which is how the double use of one base is
    // tested.
    TestView(zukp::Engine   *engine,
             mejgc::Context *context,
             BaseTable      *base,
             BaseTable      *second = nullptr)
    : TablePartialImp(engine, context, nullptr, "v", k_TYPE)
    {
        initRecording();
        mejx::ViewConstructionFrame frame(*this, k_TYPE, base);
        if (tukp::InstrumentorArguments *arguments = frame.arguments()) {
            // Written after the frame's constructor has finished, so "own" must show up behind
            // "name" in the log.
            arguments->writer()->writeInt("own", 7);
        }
        ViewFrame::checkBases(*this, {base, second});
        // Shares the base's table as it is. No transformer is needed to exercise the frames.
        setTable(base->table());
        ViewFrame::addBases(this, {base, second});
    }

    // A member with one argument that answers `row + 1`, or throws.
    int member(int row, ViewFrame::Recording recording, bool fail)
    {
        mejpi::CallFrame frame = ViewFrame::call(*this, "member", recording);
        if (tukp::InstrumentorArguments *arguments = frame.arguments()) {
            arguments->writer()->writeInt("row", row);
        }
        if (fail) {
            throw std::runtime_error("work failed");
        }
        // Placed after the throw, so a failing call logs "row" but no "value".
        ViewFrame::writeResult(&frame, row + 1);
        return row + 1;
    }
};

// Members are destroyed in reverse order of declaration, so the base table goes first, while the
// session, engine, handle scope and context it was built with still exist. Keep `d_base` last, and
// `d_isolate` ahead of `d_scope`, which is initialized from it.
class ViewFrameTest : public ::testing::Test {
  protected:
    ViewFrameTest()
    : d_isolate(V8TestUtil::isolate())
    , d_scope(d_isolate)
    , d_session(std::make_shared<tucp::TestSession>())
    {
        // Must come before the base is built, since a table picks up its level and session during
        // its own construction.
        d_context.setRecording(2, d_session);
        d_base = std::make_unique<BaseTable>(&d_engine, &d_context);
    }

    std::unique_ptr<TestView> makeView(int level, BaseTable *second = nullptr)
    {
        d_context.setRecording(level, d_session);
        // Drops whatever was logged earlier, so that the log holds the new view's construction
        // alone.
        d_session->writer().clear();
        return std::make_unique<TestView>(&d_engine, &d_context, d_base.get(),
                                          second);
    }

    const Lines &log() const { return d_session->writer().log(); }

    mejpi::TestContext                 d_context;
    v8::Isolate                       *d_isolate;
    v8::HandleScope                    d_scope;
    zu3i::Engine                       d_engine;
    std::shared_ptr<tucp::TestSession> d_session;
    std::unique_ptr<BaseTable>         d_base;
};

// Only levels 2 and 3 give a record, and the same one, because construction treats 3 as 2.
// "modelId" is 0 as the views have no model, and "release" before "end call" shows that the scope
// hook is left before the record ends.
TEST_F(ViewFrameTest, TheConstructionRecordByLevel)
{
    for (int level : {0, 1, 2, 3, 4}) {
        std::unique_ptr<TestView> view = makeView(level);
        const std::string         id   = std::to_string(view->nodeId());
        const std::string         base = std::to_string(d_base->nodeId());
        const Lines recorded{"begin " + id + " TestView 1", "int 'modelId' 0",
                             "int 'baseId' " + base, "string 'name' v",
                             "int 'own' 7", "release", "end call"};
        EXPECT_EQ(level == 2 || level == 3 ? recorded : Lines{}, log())
            << "level " << level;
    }
}

TEST_F(ViewFrameTest, CallsAreRecordedByLevelAndChoice)
{
    struct Case {
        int                  level;
        ViewFrame::Recording recording;
        // The first character is the kind in the "begin" line. Anything after it only says that
        // arguments are expected; the words themselves are not compared.
        const char          *expected;  // kind and arguments
    };
    const Case cases[] = {
        {0, ViewFrame::e_STANDARD, ""},
        {1, ViewFrame::e_FULL, ""},
        {2, ViewFrame::e_STANDARD, "0 row value"},
        {2, ViewFrame::e_FULL, "0 row value"},
        {3, ViewFrame::e_STANDARD, "5"},
        {3, ViewFrame::e_FULL, "0 row value"},
    };
    for (const Case &c : cases) {
        std::unique_ptr<TestView> view = makeView(c.level);
        const std::string         id   = std::to_string(view->nodeId());
        d_session->writer().clear();
        EXPECT_EQ(5, view->member(4, c.recording, false));
        Lines expected;
        const std::string what = c.expected;
        if (!what.empty()) {
            expected.push_back("begin " + id + " member " + what.substr(0, 1));
            // A record of the label alone has no "release" line either, so at level 3 with
            // standard recording only "begin" and "end call" are expected.
            if (what.size() > 1) {
                expected.push_back("int 'row' 4");
                expected.push_back("datum 'value' 5");
                expected.push_back("release");
            }
            expected.push_back("end call");
        }
        EXPECT_EQ(expected, log()) << c.level << " " << c.recording;
    }
}

// The exception leaves `member` while its frame is open, so the last two lines can only come from
// unwinding.
TEST_F(ViewFrameTest, AFailingCallStillEndsItsRecord)
{
    std::unique_ptr<TestView> view = makeView(2);
    const std::string         id   = std::to_string(view->nodeId());
    d_session->writer().clear();
    EXPECT_THROW(view->member(1, ViewFrame::e_STANDARD, true),
                 std::runtime_error);
    EXPECT_EQ(Lines({"begin " + id + " member 0", "int 'row' 1", "release",
                     "end call"}),
              log());
}

TEST_F(ViewFrameTest, TheLevelIsTheOneAtConstruction)
{
    std::unique_ptr<TestView> view = makeView(0);
    // Raising the level on the context must not reach a view that already exists, even for a
    // member with full recording.
    d_context.setRecording(2, d_session);
    d_session->writer().clear();
    view->member(1, ViewFrame::e_FULL, false);
    EXPECT_EQ(Lines{}, log());
}

TEST_F(ViewFrameTest, ABaseUsedTwiceIsLinkedOnce)
{
    // The fixture's base is passed as `second` too, so `addBases` sees it twice and the count is 2
    // with a single link.
    std::unique_ptr<TestView> view = makeView(0, d_base.get());
    EXPECT_EQ(2, view->dependencyCount(d_base.get()));
    EXPECT_TRUE(d_context.isLinked(d_base->nodeId(), view->nodeId()));
    // Compared again after both removals. The test expects the same number although the link is
    // gone by then, so a change would mean that another link had been made.
    const int links = d_context.numLinks();
    view->removeDependency(d_base.get());
    EXPECT_TRUE(d_context.isLinked(d_base->nodeId(), view->nodeId()));
    view->removeDependency(d_base.get());
    EXPECT_FALSE(d_context.isLinked(d_base->nodeId(), view->nodeId()));
    EXPECT_EQ(0, view->dependencyCount(d_base.get()));
    EXPECT_EQ(links, d_context.numLinks());
}

// The check reports to the context and does not stop construction: `makeView` still returns a
// view. Once the transaction has ended, a second view must add no further error.
TEST_F(ViewFrameTest, ABaseInATransactionIsReported)
{
    d_base->d_stored->beginTransaction();
    std::unique_ptr<TestView> view = makeView(0);
    // An assertion and not an expectation, because the next statement reads element 0.
    ASSERT_EQ(1u, d_context.reportedErrors().size());
    EXPECT_NE(std::string::npos,
              d_context.reportedErrors()[0].find("as a base to"));
    d_base->d_stored->endTransaction();
    std::unique_ptr<TestView> other = makeView(0);
    EXPECT_EQ(1u, d_context.reportedErrors().size());
}

TEST(ViewFrameBoundsTest, TheBoundsText)
{
    struct Case {
        const char  *prefix;
        std::int64_t index;
        std::int64_t count;
        bool         blank;
        const char  *expected;
    };
    // Covers an index equal to the count, a negative index over an empty range, the text without
    // the blank, and values at the ends of the 32-bit range.
    const Case cases[] = {
        {ViewFrame::k_BASE_ROW_PREFIX, 5, 3, true,
         "Base row index 5 is out of bounds. Bounds are:  [0, 3)."},
        {ViewFrame::k_VIEW_ROW_PREFIX, 3, 3, false,
         "View row index 3 is out of bounds.Bounds are:  [0, 3)."},
        {ViewFrame::k_VIEW_ROW_PREFIX, -1, 0, true,
         "View row index -1 is out of bounds. Bounds are:  [0, 0)."},
        {"Row ", -2147483648LL, 2147483647LL, true,
         "Row -2147483648 is out of bounds. Bounds are:  [0, 2147483647)."},
    };
    for (const Case &c : cases) {
        kemd::ManagedDatum result;
        ViewFrame::setBoundsError(&result, c.prefix, c.index, c.count, c.blank);
        // Stops here on another type, since `theError` is only meaningful for an error datum.
        ASSERT_EQ(kemd::Datum::e_ERROR, result.datum().type());
        EXPECT_EQ(1, result.datum().theError().code());
        EXPECT_EQ(c.expected, std::string(result.datum().theError().message()));
    }
}

}  // namespace
}  // namespace mejx_viewframe_t
