/*
 * Drives the sorted view through scripts run in a real V8 engine and compares the text that comes
 * back, so property conversion, error texts and row order are checked together. A shared fixture
 * holds one base table of five rows; a test must call `makeView` to put a view of either
 * generation over it before using the one-argument `run` or `shown`. Results are read in three
 * ways: the script's text, the events seen by a table observer, and the call log of the session.
 * Most tests run the same steps on both generations, and spell out the places where the two
 * differ.
 */
#include <mejx_sortview.h>

#include <mejx_basictable.h>

#include <mejpi_testcontext.h>

#include <tukx_sorttabletransformer.h>
#include <tukx_v2sorttabletransformer.h>

#include <tuks_chainsortcriterion.h>
#include <tuks_v2chainsortcriterion.h>
#include <tuks_v2simplesortcriterion.h>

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

namespace mejx_sortview_t {
namespace {

using zu3u::V8TestUtil;
typedef kyrma::ManagedPtr<zukp::ScriptObject> ObjectPtr;
typedef std::vector<std::string>              Lines;

// Member order matters here. The isolate is fetched before the handle scope that needs it, and the
// scope is open before the engine is built. The script objects come after the engine, context and
// observer, so they are destroyed before them, the view ahead of its base.
class SortViewTest : public ::testing::Test {
  protected:
    SortViewTest()
    : d_isolate(V8TestUtil::isolate())
    , d_scope(d_isolate)
    , d_session(std::make_shared<tucp::TestSession>())
    {
        // Five rows: v (numbers), s (states), g (grouping paths).
        auto native = kyrma::ManagedPtrUtil::make<mejx::BasicTable>(
            nullptr, &d_engine, &d_context, nullptr, "b");
        // Registration comes before `create`, because the move hands the native object away and
        // leaves `native` empty.
        native->registerWithContext();
        d_base = zuki::FactoryUtil::create(&d_engine, std::move(native));
        // The two-argument `run` is needed, as no view object exists yet. The values are picked so
        // that orders can be told apart by column v alone: they are distinct, and -7 is the
        // smallest number but the largest in magnitude. 'open' occurs twice, which leaves a tie
        // for a second criterion to break.
        run(d_base.get(),
            "globalThis.b = t; t.insertColumn(0, 'v', 0);"
            " t.insertColumn(1, 's', 0); t.insertColumn(2, 'g', 0);"
            " t.insertRows(0, 5); var v = [3, -7, 1, 5, -2];"
            " var s = ['open', 'closed', 'new', 'open', 'held'];"
            " var g = ['x', 'y', 'x', 'y', 'x'];"
            " for (var i = 0; i < 5; ++i) { t.setValue(i, 0, v[i]);"
            " t.setValue(i, 1, s[i]); t.setValue(i, 2, g[i]); }");
    }
    ~SortViewTest() override
    {
        // `d_view` is null if no view was made, and its table can be null once released.
        if (d_view && d_view->table()) {
            d_view->table()->removeObserver(&d_observer);
        }
    }

    // Puts a new, unsorted view over the shared base and makes it the target of `run`. Recording
    // is set before the view is constructed. The log is cleared last, so a test's log starts with
    // its own calls and not with anything written during creation.
    void makeView(bool second, int level = 0)
    {
        d_context.setRecording(level, d_session);
        auto native = kyrma::ManagedPtrUtil::make<mejx::SortView>(
            nullptr, &d_engine, &d_context, nullptr, "sort",
            dynamic_cast<mejgc::Table *>(d_base->hostedObject()), second);
        native->registerWithContext();
        d_viewObject = zuki::FactoryUtil::create(&d_engine, std::move(native));
        d_view = dynamic_cast<mejx::SortView *>(d_viewObject->hostedObject());
        d_view->table()->appendObserver(&d_observer);
        d_session->writer().clear();
    }

    // Runs `source` with `object` bound to the script name `t`. A script exception does not
    // escape: it comes back as text such as "threw Error: ...", which the tests compare exactly.
    std::string run(zukp::ScriptObject *object, const std::string &source)
    {
        v8::HandleScope scope(d_isolate);
        return V8TestUtil::runToText(d_engine.context(), "t", object, source);
    }
    std::string run(const std::string &source)
    {
        return run(d_viewObject.get(), source);
    }

    // Column v of the view, in view order.
    std::string shown()
    {
        return run("var out = []; for (var i = 0; i < t.rows; ++i)"
                   " out.push(t.getValue(i, 0)); out.join(',')");
    }

    mejpi::TestContext                 d_context;
    v8::Isolate                       *d_isolate;
    v8::HandleScope                    d_scope;
    zu3i::Engine                       d_engine;
    std::shared_ptr<tucp::TestSession> d_session;
    tukpi::TestTableObserver           d_observer;
    ObjectPtr                          d_base;
    ObjectPtr                          d_viewObject;
    // Not owned: points into the object held by `d_viewObject`, and is set again by each
    // `makeView`.
    mejx::SortView                    *d_view = nullptr;
};

TEST_F(SortViewTest, CriteriaOrderTheRowsInBothGenerations)
{
    struct Case {
        const char *criteria;
        const char *expected;
    };
    // The second case expects falling magnitude: 7, 5, 3, 2, 1. With 'open' leading and 'closed'
    // trailing, 3 and 5 come first and -7 last, while the unlisted 1 and -2 stay between them in
    // base order. In the fifth case the unlisted states count as equal, so the second criterion
    // puts -2 before -7. A column that does not exist is accepted and leaves base order.
    const Case cases[] = {
        {"[{column: 'v'}]", "-7,-2,1,3,5"},
        {"[{column: 0, direction: 1, type: 3}]", "-7,5,3,-2,1"},
        {"[{column: 'v', direction: 1}]", "5,3,1,-2,-7"},
        {"[{partition: 's', leading: ['open'], trailing: ['closed']}]",
         "3,5,1,-2,-7"},
        {"[{partition: 1, leading: ['new', 'open']}, {column: 'v', direction: 1}]",
         "1,5,3,-2,-7"},
        {"[{column: 'missing'}]", "3,-7,1,5,-2"},
        {"[{column: 9}]", "3,-7,1,5,-2"},
    };
    for (bool second : {false, true}) {
        makeView(second);
        EXPECT_EQ(second, d_view->isSecondGeneration());
        for (const Case &c : cases) {
            // The closing `null` gives a successful assignment a fixed result, so a throw shows up
            // as different text.
            EXPECT_EQ("null", run(std::string("t.criteria = ") + c.criteria + "; null"));
            EXPECT_EQ(c.expected, shown()) << c.criteria << " second " << second;
        }
    }
}

TEST_F(SortViewTest, RefusedDescriptionsNameTheirFaultAndChangeNothing)
{
    struct Case {
        const char *criteria;
        const char *first;   // message of the first generation
        const char *second;  // of the second, when it differs
    };
    // Type 3 is accepted by the ordering test, so 4 and -1 probe just outside the range. A
    // `trailing` of null is refused and not treated as absent. An element with both keys is read
    // as a column criterion, which makes 'partition' the invalid property.
    const Case cases[] = {
        {"[{column: -1}]", "criteria[0]: 'column' cannot be negative!", nullptr},
        {"[{column: 'v', dir: 1, way: 2}]", "criteria[0]: 'way' is not a valid property!",
         nullptr},
        {"[{column: 'v', direction: 2}]", "criteria[0]: 'direction' has an invalid value!",
         nullptr},
        {"[{column: 'v', direction: '1'}]",
         "criteria[0]: 'direction' is not an <Integer>!", nullptr},
        {"[{column: 'v', type: 4}]", "criteria[0]: 'type' has an invalid value!", nullptr},
        {"[{column: 'v', type: -1}]", "criteria[0]: 'type' has an invalid value!", nullptr},
        {"[{column: 'v', type: 1.5}]", "criteria[0]: 'type' is not an <Integer>!", nullptr},
        {"[{column: true}]", "criteria[0]: 'column' must be either a name or an index!",
         "criteria[0]: 'column' must be either a name or index!"},
        {"[{partition: 's', leading: 'open'}]",
         "criteria[0]: 'partition.leading': must be an <Array>!", nullptr},
        {"[{partition: 's', trailing: null}]",
         "criteria[0]: 'partition.trailing': must be an <Array>!", nullptr},
        {"[{direction: 1}]", "criteria[0]: must have either 'column' or 'partition'!",
         nullptr},
        {"[{column: 'v'}, 5]", "criteria[1]: must be an <Object>!", nullptr},
        {"[{column: 'v'}, {column: 's', partition: 's'}]",
         "criteria[1]: 'partition' is not a valid property!", nullptr},
    };
    for (bool second : {false, true}) {
        makeView(second);
        // Descending order differs both from base order and from the ascending order that the
        // valid first element of `[{column: 'v'}, 5]` would give, so a partly applied list would
        // be noticed.
        run("t.criteria = [{column: 'v', direction: 1}]");
        for (const Case &c : cases) {
            const std::string message = second && c.second ? c.second : c.first;
            // Cleared after the valid order was installed, so an event seen below can only stem
            // from the refused setter or from reading the rows.
            d_observer.clear();
            EXPECT_EQ("threw Error: " + message,
                      run(std::string("t.criteria = ") + c.criteria))
                << c.criteria << " second " << second;
            EXPECT_EQ("5,3,1,-2,-7", shown()) << c.criteria;
            EXPECT_EQ(Lines{}, d_observer.events()) << c.criteria;
        }
    }
}

TEST_F(SortViewTest, GroupingPathsInBothGenerations)
{
    struct Case {
        const char *path;
        const char *expected;
    };
    // `undefined` is refused although null is accepted as "no grouping".
    const Case refusals[] = {
        {"undefined", "threw Error: groupingPath: must be an <Integer> or <String>!"},
        {"true", "threw Error: groupingPath: must be an <Integer> or <String>!"},
        {"-1", "threw Error: groupingPath: column cannot be negative!"},
    };
    for (bool second : {false, true}) {
        makeView(second);
        run("t.criteria = [{column: 'v'}]");
        EXPECT_EQ("null", run("t.groupingPath = 'g'; null"));
        // Group x holds 3, 1, -2 and group y holds -7, 5. Which group comes first is left open, so
        // both orders pass; the ungrouped order -7,-2,1,3,5 matches neither.
        const std::string grouped = shown();
        // Rows stay grouped by path, sorted within the group.
        EXPECT_TRUE(grouped == "-2,1,3,-7,5" || grouped == "-7,5,-2,1,3")
            << grouped << " second " << second;
        for (const Case &c : refusals) {
            EXPECT_EQ(c.expected, run(std::string("t.groupingPath = ") + c.path));
            EXPECT_EQ(grouped, shown());
        }
        // Index 2 is column 'g', so the order must equal the one obtained by name.
        EXPECT_EQ("null", run("t.groupingPath = 2; null"));
        EXPECT_EQ(grouped, shown());
        run("t.groupingPath = null");
        EXPECT_EQ("-7,-2,1,3,5", shown()) << "second " << second;
    }
}

TEST_F(SortViewTest, EmptyCriteriaDifferBetweenTheGenerations)
{
    makeView(false);
    run("t.criteria = [{column: 'v'}]; t.criteria = []");
    EXPECT_EQ("3,-7,1,5,-2", shown());
    // An empty array still installs a criterion in the first generation: a chain without elements,
    // which keeps base order.
    ASSERT_NE(nullptr, d_view->firstTransformer()->sortCriterion());
    EXPECT_NE(nullptr, dynamic_cast<tuks::ChainSortCriterion *>(
                           d_view->firstTransformer()->sortCriterion().get()));
    // Without a grouping, a null path asks nothing of the transformer.
    d_observer.clear();
    run("t.groupingPath = null");
    EXPECT_EQ(Lines{}, d_observer.events());

    makeView(true);
    run("t.criteria = [{column: 'v'}]");
    EXPECT_NE(nullptr,
              dynamic_cast<tuks::v2::SimpleSortCriterion *>(d_view->criteria().get()));
    run("t.criteria = [{column: 'v'}, {column: 's'}]");
    EXPECT_NE(nullptr,
              dynamic_cast<tuks::v2::ChainSortCriterion *>(d_view->criteria().get()));
    run("t.criteria = []");
    EXPECT_FALSE(d_view->secondTransformer()->isSorted());
    EXPECT_EQ(nullptr, d_view->criteria());
    // A grouping alone is enough to sort the second-generation transformer, while `criteria()`
    // stays null: it reports what the script set, not the effective criterion with the path folded
    // in.
    run("t.groupingPath = 'g'");
    EXPECT_TRUE(d_view->secondTransformer()->isSorted());
    EXPECT_EQ(nullptr, d_view->criteria());
    ASSERT_TRUE(d_view->groupingPath().has_value());
    EXPECT_EQ("g", d_view->groupingPath()->name());
}

TEST_F(SortViewTest, SetCriteriaAndGroupingIsAllOrNothing)
{
    for (bool second : {false, true}) {
        makeView(second);
        run("t.criteria = [{column: 'v', direction: 1}]");
        // The first call fails in the criteria, the next one in the path after its criteria
        // converted well. Had those been installed early, the rows would read -7,-2,1,3,5.
        EXPECT_EQ("threw Error: criteria[1]: must be an <Object>!",
                  run("t.setCriteriaAndGrouping([{column: 'v'}, 1], 'g')"));
        EXPECT_EQ("5,3,1,-2,-7", shown());
        EXPECT_EQ("threw Error: groupingPath: must be an <Integer> or <String>!",
                  run("t.setCriteriaAndGrouping([{column: 'v'}], undefined)"));
        EXPECT_EQ("5,3,1,-2,-7", shown());
        EXPECT_EQ("null", run("t.setCriteriaAndGrouping([{column: 'v'}], null)"));
        EXPECT_EQ("-7,-2,1,3,5", shown()) << "second " << second;
        if (second) {
            EXPECT_FALSE(d_view->groupingPath().has_value());
            EXPECT_NE(nullptr, d_view->criteria());
        }
    }
}

TEST_F(SortViewTest, RowConversionsAndTheirBounds)
{
    for (bool second : {false, true}) {
        makeView(second);
        EXPECT_EQ("0 1 2 3 4", run("[0, 1, 2, 3, 4].map(function (r) {"
                                   " return t.baseToView(r); }).join(' ')"));
        run("t.criteria = [{column: 'v'}]");
        // base rows 0..4 hold 3, -7, 1, 5, -2: view -7, -2, 1, 3, 5.
        EXPECT_EQ("3 0 2 4 1", run("[0, 1, 2, 3, 4].map(function (r) {"
                                   " return t.baseToView(r); }).join(' ')"));
        // The inverse of the list above: base row 0 holds 3 and sits at view row 3, and view row 3
        // leads back to base row 0.
        EXPECT_EQ("1 4 2 0 3", run("[0, 1, 2, 3, 4].map(function (r) {"
                                   " return t.viewToBase(r); }).join(' ')"));
        // -1 and 5 lie just outside the half-open range of five rows. The two messages differ in
        // wording and spacing, and both are compared to the letter.
        EXPECT_EQ("threw Error: Base row index -1 is out of bounds. Bounds are:  [0, 5).",
                  run("t.baseToView(-1)"));
        EXPECT_EQ("threw Error: View row index 5 is out of bounds.Bounds are:  [0, 5).",
                  run("t.viewToBase(5)"));
        d_observer.clear();
        run("t.useEmitMoves2()");
        EXPECT_EQ(Lines{}, d_observer.events());
        EXPECT_EQ("-7,-2,1,3,5", shown());
    }
}

TEST_F(SortViewTest, CallsAreRecordedWithTheirArguments)
{
    // Recording is on at level 2 here; the other tests keep the default 0. The view has no
    // criteria, so base row 1 maps to view row 1.
    makeView(true, 2);
    const std::string id = std::to_string(d_view->nodeId());
    run("t.baseToView(1)");
    EXPECT_EQ(Lines({"begin " + id + " baseToView 0", "int 'baseRow' 1",
                     "datum 'value' 1", "release", "end call"}),
              d_session->writer().log());
    d_session->writer().clear();
    run("t.viewToBase(7)");
    // A failing call is logged in full: the error takes the place of the value, and the release
    // and end lines still follow.
    EXPECT_EQ(Lines({"begin " + id + " viewToBase 0", "int 'viewRow' 7",
                     "datum 'value' error(1,'View row index 7 is out of bounds.Bounds are:  [0, 5).')",
                     "release", "end call"}),
              d_session->writer().log());
    d_session->writer().clear();
    run("t.useEmitMoves2()");
    // With no argument and no result, only the begin and end lines remain.
    EXPECT_EQ(Lines({"begin " + id + " useEmitMoves2 0", "end call"}),
              d_session->writer().log());
}

}  // namespace
}  // namespace mejx_sortview_t
