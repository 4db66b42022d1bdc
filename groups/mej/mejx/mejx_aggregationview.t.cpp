/*
 * Drives the aggregation view through a live script engine, from configuration text to the cells a
 * script reads back. The fixture fills one three-row base table, `make` turns a configuration
 * literal into a view or an error text, and `run` executes a script with an object bound to `t`.
 * `shown` and the one-argument `run` act on the view that `make` stored, so a successful `make`
 * has to come first. An observer attached at the end of `make` counts later changes and is
 * detached at teardown. Memory use and the life of the environment factory are checked separately,
 * through a counting allocator and forced garbage collection.
 */
#include <mejx_aggregationview.h>

#include <mejx_basictable.h>
#include <mejx_testenvironmentfactory.h>

#include <mejpi_testcontext.h>

#include <tuzx_aggregationtabletransformer.h>

#include <tuzz_lumoenvironment.h>

#include <tukpi_testtableobserver.h>

#include <tucp_testsession.h>

#include <zuki_factoryutil.h>
#include <zukp_scriptobject.h>
#include <zukt_conversionexception.h>

#include <zu3i_engine.h>
#include <zu3u_v8testutil.h>

#include <meft_objectpath.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_managedptr.h>

#include <gtest/gtest.h>
#include <v8.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace mejx_aggregationview_t {
namespace {

using zu3u::V8TestUtil;
typedef kyrma::ManagedPtr<zukp::ScriptObject> ObjectPtr;

// Counts the bytes in use and their peak, so a test can tell what the
// parse held only while it ran (the peak) from what the view keeps.
class PeakAllocator : public kyrma::Allocator {
  public:
    void *allocate(size_type size) override
    {
        // A request for zero bytes still takes one byte, so the map gets a distinct, non-null key;
        // it is booked with its requested size, 0, and leaves the totals unchanged.
        void *address = ::operator new(size == 0 ? 1 : size);
        d_sizes[address] = size;
        d_inUse += size;
        // The peak only rises. Allocating 100, freeing it and then allocating 40 leaves 40 in use
        // and a peak of 100.
        d_peak = std::max(d_peak, d_inUse);
        return address;
    }
    void deallocate(void *address) override
    {
        if (!address) {
            return;
        }
        // The size is not passed in, so it comes from the map. The address must be one that
        // `allocate` returned and that has not been freed since, because the lookup result is used
        // unchecked.
        auto found = d_sizes.find(address);
        d_inUse -= found->second;
        d_sizes.erase(found);
        ::operator delete(address);
    }
    std::size_t inUse() const { return d_inUse; }
    std::size_t peak() const { return d_peak; }

  private:
    // Live blocks with the size each was requested with; `d_inUse` is the sum of these sizes.
    std::map<void *, std::size_t> d_sizes;
    std::size_t                   d_inUse = 0;
    std::size_t                   d_peak  = 0;
};

// Groups by "g" with one template: a header of the sum of "x" and the
// group key, a footer of the standard deviation of "x".
const char k_CONFIG[] =
    "({rootSelector: {groupByColumn: {name: 'g', defaultTemplate: 1}},"
    "  groupTemplates: [{id: 1, name: 'T1',"
    "    headers: [[{column: 'x', value: 'sum'}, {column: 'g', value: 'group_id'}]],"
    "    footers: [[{column: 'x', value: 'stddev'}]]}]})";

// Shared setup for the tests. Members are destroyed in reverse order of declaration, so the view
// and base pointers go first, then the observer and the environments, then the engine, and the
// allocator last. Keep that order when adding members.
class AggregationViewTest : public ::testing::Test {
  protected:
    AggregationViewTest()
    : d_isolate(V8TestUtil::isolate())
    , d_scope(d_isolate)
    , d_session(std::make_shared<tucp::TestSession>())
    {
        // Rows (g, x): (A, 1), (A, 3), (B, 5).
        auto native = kyrma::ManagedPtrUtil::make<mejx::BasicTable>(
            nullptr, &d_engine, &d_context, nullptr, "b");
        // Registration needs `native`, which is empty once the next statement moves it into the
        // script object.
        native->registerWithContext();
        d_base = zuki::FactoryUtil::create(&d_engine, std::move(native));
        // The result text is dropped, so a mistake in this script would show up only later, as
        // wrong rows in a test.
        run(d_base.get(), "t.insertColumn(0, 'g', 0); t.insertColumn(1, 'x', 0);"
                          " t.insertRows(0, 3); var g = ['A', 'A', 'B'];"
                          " var x = [1, 3, 5]; for (var i = 0; i < 3; ++i) {"
                          " t.setValue(i, 0, g[i]); t.setValue(i, 1, x[i]); }");
    }
    ~AggregationViewTest() override
    {
        // `d_view` is null when no `make` succeeded, and `transformer()` is null once the view has
        // been disposed. The observer is detached here because dropping `d_viewObject` need not
        // destroy the view at once: the script engine may hold it until a collection, by which
        // time the observer is gone.
        if (d_view && d_view->transformer()) {
            d_view->transformer()->removeObserver(&d_observer);
        }
    }

    zukp::ScriptObject *object(const std::string &source)
    {
        // Local handles made here end with the function; the caller gets the engine's wrapper, not
        // a handle.
        v8::HandleScope            scope(d_isolate);
        v8::Local<v8::Value> value = V8TestUtil::run(d_engine.context(), source);
        // The cast is unchecked, so `source` must evaluate to an object. Configurations are
        // therefore written in parentheses: a bare `{...}` would be read as a block statement.
        return d_engine.wrap(value.As<v8::Object>());
    }

    mejgc::Table *base() { return dynamic_cast<mejgc::Table *>(d_base->hostedObject()); }

    // Builds the view (from `allocator`, null: the default); the
    // construction's error text, or "" on success.
    std::string make(const std::string &config,
                     int                level     = 0,
                     kyrma::Allocator  *allocator = nullptr)
    {
        // Recording is set before the view is built because the construction itself is what gets
        // recorded.
        d_context.setRecording(level, d_session);
        // Drops earlier lines, so that the first line of the log belongs to this construction.
        d_session->writer().clear();
        zukp::ScriptObject *configuration = object(config);
        try {
            // The allocator is passed twice: first for the view object itself, then as the
            // constructor's argument for what the view allocates.
            auto native = kyrma::ManagedPtrUtil::make<mejx::AggregationView>(
                allocator, &d_engine, &d_context, nullptr, "a", base(), configuration,
                &d_environments, allocator);
            native->registerWithContext();
            d_viewObject = zuki::FactoryUtil::create(&d_engine, std::move(native));
        }
        catch (const zukt::ConversionException &exception) {
            // The chain runs from the innermost element outwards, so each step is put in front.
            // For a bad cell name, `name` becomes `[1]/name`, then `[0]/[1]/name`, and finally
            // `<root>/groupTemplates/[0]/footers/[0]/[1]/name`.
            std::string path;
            for (const meft::ObjectPath *p = exception.path(); p; p = p->parent()) {
                const std::string element =
                    p->kind() == meft::ObjectPath::e_INDEX
                        ? "[" + std::to_string(p->index()) + "]"
                        : std::string(p->name());
                path = element + (path.empty() ? "" : "/") + path;
            }
            return std::string(exception.message()) + " @" + path;
        }
        // Reached only on success. A failed call leaves `d_view` and `d_viewObject` as they were:
        // null in a fresh test, or still the earlier view, which the destructor then detaches
        // from.
        d_view = dynamic_cast<mejx::AggregationView *>(d_viewObject->hostedObject());
        // Attached after construction, so the event list holds only what later calls cause.
        d_view->transformer()->appendObserver(&d_observer);
        return "";
    }

    // Gives the script's last value as text. An exception in the script also comes back as text,
    // starting with "threw ", so tests compare failures like ordinary results.
    std::string run(zukp::ScriptObject *object, const std::string &source)
    {
        v8::HandleScope scope(d_isolate);
        return V8TestUtil::runToText(d_engine.context(), "t", object, source);
    }
    std::string run(const std::string &source) { return run(d_viewObject.get(), source); }

    // Every row of the view as "g:x", joined by blanks.
    std::string shown()
    {
        // A cell without a value prints as `null`, and a view without rows gives the empty string.
        return run("var out = []; for (var i = 0; i < t.rows; ++i)"
                   " out.push(t.getValue(i, 0) + ':' + t.getValue(i, 1));"
                   " out.join(' ')");
    }

    PeakAllocator                      d_peakAllocator;  // outlives the engine
    mejpi::TestContext                 d_context;
    v8::Isolate                       *d_isolate;
    v8::HandleScope                    d_scope;
    zu3i::Engine                       d_engine;
    std::shared_ptr<tucp::TestSession> d_session;
    mejx::TestEnvironmentFactory       d_environments;
    tukpi::TestTableObserver           d_observer;
    ObjectPtr                          d_base;
    ObjectPtr                          d_viewObject;
    mejx::AggregationView             *d_view = nullptr;
};

// The footer has no cell for `g`, hence `null`. The deviation divides by the number of values: for
// 1 and 3 the mean is 2 and the squares sum to 2, so the root of 2/2 is 1. Group B has the single
// value 5 and gives 0.
TEST_F(AggregationViewTest, GroupsWithHeaderAndFooterSummaries)
{
    ASSERT_EQ("", make(k_CONFIG));
    // Header (key, sum), own rows, footer (stddev of 1 and 3 is 1).
    EXPECT_EQ("A:4 A:1 A:3 null:1 B:5 B:5 null:0", shown());
    // The root and one environment per template.
    EXPECT_EQ(2, d_environments.made());
}

// The summaries of `x` in group A all differ (sum 4, count 2, maximum 3), so one that read
// another's slot would show. The override changes `g` in the group's own rows but not in its
// header or footer rows.
TEST_F(AggregationViewTest, SummaryNumbersRunAcrossHeadersThenFooters)
{
    ASSERT_EQ("", make(
        "({rootSelector: {groupByColumn: {name: 'g', defaultTemplate: 1}},"
        "  groupTemplates: [{id: 1,"
        "    headers: [[{column: 'x', value: 'sum'}, {column: 'g', value: 'group_id'}],"
        "              [{column: 'x', value: {count_all: 1}},"
        "               {column: 'g', value: {constant: 'h2'}}]],"
        "    footers: [[{column: 'x', value: 'max'}]],"
        "    columnOverrides: [{column: 'g', value: {constant: 'own'}}]}]})"));
    EXPECT_EQ("A:4 h2:2 own:1 own:3 null:3 B:5 h2:1 own:5 null:5", shown());
}

// Asking for three header rows on collapse is accepted with no headers defined; there is simply
// nothing to show. The footer is hidden along with the rows until the groups open.
TEST_F(AggregationViewTest, ATemplateWithoutHeadersHidesAllOnCollapse)
{
    ASSERT_EQ("", make(
        "({rootSelector: {groupByColumn: {index: 0, defaultTemplate: 1}},"
        "  groupTemplates: [{id: 1, expandByDefault: false, numHeaderRowsOnCollapse: 3,"
        "    footers: [[{column: 'x', value: 'sum'}]]}]})"));
    EXPECT_EQ("", shown());
    // Node 0 is the root. Expanding it opens both groups here, even with `allChildren` false.
    run("t.setNodeExpanded(0, true, false)");
    EXPECT_EQ("A:1 A:3 null:4 B:5 null:5", shown());
}

// Without `groupTemplates` the groups add no rows of their own, so the view shows exactly the
// three base rows.
TEST_F(AggregationViewTest, OnlyARootSelectorGivesBareGroups)
{
    ASSERT_EQ("", make("({rootSelector: {groupByColumn: {index: 0}}})"));
    EXPECT_EQ("A:1 A:3 B:5", shown());
}

TEST_F(AggregationViewTest, ConfigurationErrorsStopTheConstruction)
{
    // `expected` is the whole text `make` returns: the message, then " @" and the path.
    struct Case {
        const char *config;
        const char *expected;
    };
    // Semantic faults, each ending in `<root>` however deep the faulty element lies. Values the
    // reader itself rejects carry a full path and are tested separately: `subgroupOrder: 2` is an
    // integer outside the accepted values and belongs here, while the string `'1'` does not.
    const Case cases[] = {
        {"({})", "'rootSelector' must be specified! @<root>"},
        {"({rootSelector: 3})", "rootSelector must be an <Object>! @<root>"},
        {"({rootSelector: {groupByColumn: {}}})",
         "Either 'name' or 'index' for column is required @<root>"},
        {"({rootSelector: {groupByColumn: {index: 0}}, subgroupOrder: 2})",
         "subgroupOrder is not a valid value @<root>"},
        {"({rootSelector: {groupByColumn: {index: 0}}, groupTemplates: 1})",
         "'groupTemplates' must be an <Array>! @<root>"},
        {"({rootSelector: {groupByColumn: {index: 0}},"
         " groupTemplates: [{id: 1, numHeaderRowsOnCollapse: 0}]})",
         "'numHeaderRowsOnCollapse' must be >= 1 @<root>"},
        {"({rootSelector: {groupByColumn: {index: 0}},"
         " groupTemplates: [{id: 1, headers: [[{column: 'x', value: 'expr'}]]}]})",
         "expr for 'cell.value' is not supported! @<root>"},
        {"({rootSelector: {groupByColumn: {index: 0}},"
         " groupTemplates: [{id: 1, headers: [[{column: 'x', value: {sum: 'a', max: 'b'}}]]}]})",
         "cell.value: must have only 1 property! @<root>"},
        {"({rootSelector: {groupByColumn: {index: 0}},"
         " groupTemplates: [{id: 1, headers: [[{column: 'x', value: 5}]]}]})",
         "cell.value: must be either an <Object> or <String>! @<root>"},
        {"({rootSelector: {groupByColumn: {index: 0}},"
         " groupTemplates: [{id: 1, headers: [[{column: 'x', value: {sum: true}}]]}]})",
         "cell.value.sum: must be a <String> or <Integer>! @<root>"},
        {"({rootSelector: {groupByColumn: {index: 0}},"
         " groupTemplates: [{id: 1, headers: [[{column: 'x',"
         " value: {weighted_average: {data: 'x', weight: 1}}}]]}]})",
         "cell.value.weighted_average.weight & cell.value.weighted_average.data "
         "must both be a <String> or <Integer>! @<root>"},
        {"({rootSelector: {groupByColumn: {index: 0}},"
         " groupTemplates: [{id: 1, columnOverrides: [{column: 'x', value: {depth: 1}}]}]})",
         "depth for 'cell.value' is not supported! @<root>"},
        {"({rootSelector: {groupByColumn: {index: 0}}, columns: ['a', 1]})",
         "array 'columns' must contain strings only! @<root>"},
        {"({rootSelector: {groupByColumn: {index: 0}}, columns: 'a'})",
         "'columns' must be an array of strings! @<root>"},
        {"({rootSelector: {groupByColumn: {index: 0}},"
         " groupTemplates: [{id: 1, headers: [[{column: true, value: 'sum'}]]}]})",
         "'cell.column': must be an <Integer> or <String>! @<root>"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.expected, make(c.config)) << c.config;
        // `make` sets `d_view` only on success, so a single configuration wrongly accepted fails
        // this check for its own case and for the ones after it.
        EXPECT_EQ(nullptr, d_view);
    }
}

// Each cell and each override is read into scratch storage released
// before the next, so what a long configuration needs beyond what the view
// keeps does not grow with its length.
TEST_F(AggregationViewTest, TheParseHoldsItsReadsOnlyForOneCellAtATime)
{
    // Four hundred cells for the same column `x` in one footer row. The names differ, so every
    // cell carries its own text to read.
    std::string cells;
    for (int i = 0; i < 400; ++i) {
        // The first element gets no comma; the later ones start with one.
        cells += std::string(i ? "," : "") +
                 "{column: 'x', name: 'cell_with_a_long_name_" + std::to_string(i) +
                 "', value: 'sum'}";
    }
    // A hundred overrides of `g`, each with its own constant, so the text shown tells which one
    // took effect.
    std::string overrides;
    for (int i = 0; i < 100; ++i) {
        overrides += std::string(i ? "," : "") +
                     "{column: 'g', value: {constant: 'an override text " +
                     std::to_string(i) + "'}}";
    }
    const std::string config =
        "({rootSelector: {groupByColumn: {name: 'g', defaultTemplate: 1}},"
        "  groupTemplates: [{id: 1, footers: [[" + cells + "]],"
        "    columnOverrides: [" + overrides + "]}]})";
    PeakAllocator &allocator = d_peakAllocator;
    ASSERT_EQ("", make(config, 0, &allocator));
    // The last cell and the last override of a column win.
    EXPECT_EQ("an override text 99:1 an override text 99:3 null:4"
              " an override text 99:5 null:5",
              shown());
    // Whatever is still allocated belongs to the view, and the rest of the peak was temporary. The
    // limit of 16384 bytes spread over 500 cells and overrides is about 32 bytes each, too little
    // for a parse that kept its reads until the end.
    const std::size_t transient = allocator.peak() - allocator.inUse();
    EXPECT_GT(16u * 1024, transient) << "peak " << allocator.peak()
                                     << ", kept " << allocator.inUse();

    // A reader error inside a cell still leaves with its path.
    EXPECT_EQ("Expected: string but received: int @<root>/groupTemplates/[0]/"
              "footers/[0]/[1]/name",
              make("({rootSelector: {groupByColumn: {name: 'g', defaultTemplate: 1}},"
                   "  groupTemplates: [{id: 1, footers: [[{column: 'x', value: 'sum'},"
                   " {column: 'x', name: 7, value: 'sum'}]]}]})",
                   0, &allocator));
}

// Faults in the type of a value come from the reader and name the place where they occurred. Most
// checks look for fragments of the text, so the full wording is not fixed here.
TEST_F(AggregationViewTest, ReaderTypeErrorsLeaveWithTheirPath)
{
    const std::string missingId = make(
        "({rootSelector: {groupByColumn: {index: 0}},"
        " groupTemplates: [{headers: [[{column: 'x', value: 'sum'}]]}]})");
    EXPECT_NE(std::string::npos, missingId.find("Expected: ")) << missingId;
    EXPECT_NE(std::string::npos, missingId.find("id")) << missingId;
    // A row fault is found before the missing id: the id is read last.
    EXPECT_EQ("cell.value: must be specified! @<root>",
              make("({rootSelector: {groupByColumn: {index: 0}},"
                   " groupTemplates: [{headers: [[{column: 'x'}]]}]})"));
    // A number where an object is needed. One level higher, `rootSelector: 3` is caught by the
    // view's own check instead and reported at `<root>`.
    const std::string column = make("({rootSelector: {groupByColumn: 3}})");
    EXPECT_NE(std::string::npos, column.find("Expected: Map but received: int"))
        << column;
    const std::string order = make(
        "({rootSelector: {groupByColumn: {index: 0}}, subgroupOrder: '1'})");
    EXPECT_NE(std::string::npos, order.find("Expected: ")) << order;
    EXPECT_NE(std::string::npos, order.find("subgroupOrder")) << order;
}

// The template is chosen by its name `T1` here rather than by its id. The `node_id` cells show
// that the groups have ids 1 and 2, below the root's 0.
TEST_F(AggregationViewTest, ExpansionByNodeIdAndByPath)
{
    ASSERT_EQ("", make(
        "({rootSelector: {groupByColumn: {name: 'g', defaultTemplate: 'T1'}},"
        "  groupTemplates: [{id: 1, name: 'T1', expandByDefault: false,"
        "    headers: [[{column: 'x', value: 'sum'}, {column: 'g', value: 'node_id'}]]}]})"));
    // Collapsed groups still show their header row. The columns are printed in reverse, so `4:1`
    // is the sum 4 of node 1.
    EXPECT_EQ("4:1 5:2", run("var out = []; for (var i = 0; i < t.rows; ++i)"
                             " out.push(t.getValue(i, 1) + ':' + t.getValue(i, 0));"
                             " out.join(' ')"));
    run("t.setNodeExpanded(0, true, false)");
    EXPECT_EQ("1:4 A:1 A:3 2:5 B:5", shown());
    // The next five calls must cause no event: toggling the root with `allChildren` false,
    // expanding a node already open, an unknown node id, an unknown key, and a known key whose
    // template name does not match.
    const int events = int(d_observer.events().size());
    run("t.toggleNodeExpanded(0, false)");
    run("t.setNodeExpanded(1, true, true)");
    run("t.setNodeExpanded(99, false, false)");
    run("t.setPathExpanded(['Z'], undefined, false, false)");
    run("t.setPathExpanded(['A'], ['Nope'], false, false)");
    EXPECT_EQ(events, int(d_observer.events().size()));
    // The same key with the right template name does collapse group A.
    run("t.setPathExpanded(['A'], ['T1'], false, false)");
    EXPECT_EQ("1:4 2:5 B:5", shown());
    run("t.togglePathExpanded(['B'], undefined, false)");
    EXPECT_EQ("1:4 2:5", shown());
    // A null type path counts as not given, just like undefined.
    run("t.togglePathExpanded(['A'], null, false)");
    EXPECT_EQ("1:4 A:1 A:3 2:5", shown());
    // An empty key path addresses the root.
    run("t.setPathExpanded([], undefined, false, false)");
    EXPECT_TRUE(d_view->transformer()->root().isCollapsed());
}

// Each call breaks one rule only, so the order of the checks does not decide which message
// appears. In the first, both arrays are well formed but two keys face one name; `[1]` has the
// right length but is not a string.
TEST_F(AggregationViewTest, PathArgumentsAreChecked)
{
    ASSERT_EQ("", make(k_CONFIG));
    const std::string before = shown();
    EXPECT_EQ(std::string("threw Error: ") + mejx::AggregationView::k_PATH_MISMATCH,
              run("t.setPathExpanded(['A', 3], ['T1'], true, false)"));
    EXPECT_EQ(std::string("threw Error: ") + mejx::AggregationView::k_TYPE_PATH_ERROR,
              run("t.setPathExpanded(['A'], [1], true, false)"));
    EXPECT_EQ(std::string("threw Error: ") + mejx::AggregationView::k_KEY_PATH_ERROR,
              run("t.setPathExpanded([{}], undefined, true, false)"));
    EXPECT_EQ(std::string("threw Error: ") + mejx::AggregationView::k_KEY_PATH_ERROR,
              run("t.togglePathExpanded(5, undefined, false)"));
    EXPECT_EQ(before, shown());
}

TEST_F(AggregationViewTest, StorageColumnsAndTheConstructionRecord)
{
    // Level 2 turns recording on; the other tests build their views at level 0.
    ASSERT_EQ("", make("({rootSelector: {groupByColumn: {index: 0}}, columns: ['c']})", 2));
    // The storage column follows the base's `g` and `x`, which makes three columns and gives `c`
    // index 2.
    EXPECT_EQ("3", run("t.columns"));
    EXPECT_EQ("c", run("t.columnName(2)"));
    const std::vector<std::string> &lines = d_session->writer().log();
    // Must stop the test when it fails, since `lines[0]` is read next.
    ASSERT_LE(4u, lines.size());
    EXPECT_EQ("begin " + std::to_string(d_view->nodeId()) + " AggregationView 1",
              lines[0]);
    // Joined into one text because the position of the remaining records is not part of the check.
    std::string all;
    for (const std::string &line : lines) {
        all += line + "\n";
    }
    EXPECT_NE(std::string::npos, all.find("'tableId' " + std::to_string(base()->nodeId())))
        << all;
    EXPECT_NE(std::string::npos, all.find("'configuration'")) << all;
}

TEST_F(AggregationViewTest, ExpansionAfterDisposalFailsAndChangesNothing)
{
    ASSERT_EQ("", make(k_CONFIG));
    // Has to come before `dispose`: afterwards `transformer()` is null, and the fixture's
    // destructor could no longer detach the observer.
    d_view->transformer()->removeObserver(&d_observer);
    d_view->dispose();
    EXPECT_EQ(nullptr, d_view->transformer());
    const std::string disposed =
        "threw Error: The object has already been garbage collected.";
    EXPECT_EQ(disposed, run("t.setNodeExpanded(0, true, false)"));
    EXPECT_EQ(disposed, run("t.toggleNodeExpanded(1, false)"));
    // The empty path would be valid on a live view, so the disposed state alone causes the error.
    EXPECT_EQ(disposed, run("t.setPathExpanded([], undefined, true, false)"));
    EXPECT_EQ(disposed, run("t.togglePathExpanded(['A'], undefined, false)"));
    // Called directly, the members leave the error and touch nothing.
    kemd::ManagedDatum result;
    // Two default values stand for paths that were not given, so the error in `result` again comes
    // from the disposal.
    d_view->setPathExpanded(&result, kemd::Datum(), kemd::Datum(), true, false);
    EXPECT_EQ(kemd::Datum::e_ERROR, result.datum().type());
    // There is no result argument to inspect; the check is that the call returns without touching
    // the missing transformer.
    d_view->setNodeExpanded(0, true, false);
}

// A script that keeps the view and drops the factory: the view keeps it.
TEST_F(AggregationViewTest, TheViewKeepsItsEnvironmentFactoryAlive)
{
    // Declared outside the inner block, since the factory reports its destruction through it after
    // that block has ended.
    bool                          destroyed = false;
    mejx::TestEnvironmentFactory *factory   = nullptr;
    ObjectPtr                     view;
    {
        // Without this inner scope, handles made here would live in the fixture's scope until the
        // end of the test and could keep the factory from being collected.
        v8::HandleScope scope(d_isolate);
        // `held` is the test's one owning reference; `factory` is a plain pointer that is usable
        // only while something else keeps the object alive.
        ObjectPtr held = mejx::TestEnvironmentFactory::host(&d_engine, &factory, &destroyed);
        auto native    = kyrma::ManagedPtrUtil::make<mejx::AggregationView>(
            nullptr, &d_engine, &d_context, nullptr, "kept", base(), object(k_CONFIG),
            factory);
        native->registerWithContext();
        view = zuki::FactoryUtil::create(&d_engine, std::move(native));
    }  // the factory's last reference goes
    EXPECT_EQ(2, factory->made());  // the root's and the template's
    // From here on only the view can keep the factory, by naming its script object in
    // `getReferences`.
    V8TestUtil::collectGarbage(d_isolate);
    EXPECT_FALSE(destroyed) << "collected while the view lives";

    // The counterpart check: once the view is dropped the factory does go, so its survival above
    // was due to the view and not to a stray reference.
    view.reset();
    V8TestUtil::collectGarbage(d_isolate);
    EXPECT_TRUE(destroyed);
}

}  // namespace
}  // namespace mejx_aggregationview_t
