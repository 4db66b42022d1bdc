/*
 * Checks the filter view at two levels: the computation of spans between two ascending row lists,
 * then whole views driven mostly through script. The span tests apply a change to a plain vector
 * and compare it with a second, simpler merge. The fixture builds a six-row base, puts a view over
 * it directly or through an index provider, and runs script with a table as the global `t`, so
 * that values and script errors alike come back as text. An observer on the view's filter collects
 * row events and a session collects recorded calls; `makeView` must run before `d_view` is used.
 */
#include <mejx_filterview.h>

#include <mejx_basictable.h>
#include <mejx_indexproviderview.h>
#include <mejx_testenvironmentfactory.h>

#include <mejpi_testcontext.h>

#include <tukx_filtertabletransformer.h>

#include <tuzz_lumoenvironment.h>

#include <tukpi_testtableobserver.h>

#include <tucp_testsession.h>

#include <zuki_factoryutil.h>
#include <zukp_scriptobject.h>
#include <zukp_testscriptobject.h>
#include <zuku_reader.h>

#include <zu3i_engine.h>
#include <zu3u_v8testutil.h>

#include <kemd_manageddatum.h>

#include <kyrma_defaultallocator.h>
#include <kyrma_managedptr.h>
#include <kyrma_sequentialallocator.h>

#include <gtest/gtest.h>
#include <v8.h>

#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace mejx_filterview_t {
namespace {

using zu3u::V8TestUtil;
typedef kyrma::ManagedPtr<zukp::ScriptObject> ObjectPtr;
typedef std::vector<std::string>              Lines;
typedef mejx::FilterView::SubsetChange        Change;

// Writes deletes as d(start,count) and inserts as i(position,newIndex,count) in list order, so a
// comparison of texts also checks the order and the merging of spans.
std::string text(const Change &change)
{
    std::ostringstream out;
    for (const tukt::IndexRange &d : change.d_deletes) {
        out << "d(" << d.position << "," << d.count << ")";
    }
    for (const mejx::FilterView::InsertSpan &i : change.d_inserts) {
        out << "i(" << i.d_position << "," << i.d_newIndex << "," << i.d_count << ")";
    }
    return out.str();
}

Change change(const std::vector<int> &from, const std::vector<int> &to)
{
    Change result;
    mejx::FilterView::computeSubsetChange(
        &result, tukt::Span<int>(from.data(), std::uint32_t(from.size())),
        tukt::Span<int>(to.data(), std::uint32_t(to.size())));
    return result;
}

// `from` after the change, deletes first, in the listed order.
std::vector<int> apply(std::vector<int> rows, const std::vector<int> &to,
                       const Change &c)
{
    // Each list runs from the last span to the first, so an edit never shifts the positions still
    // to come. From {1,2,3} to {0,2,4}: d(2,1) and d(0,1) leave {2}, i(1,2,1) gives {2,4},
    // i(0,0,1) gives {0,2,4}.
    for (const tukt::IndexRange &d : c.d_deletes) {
        rows.erase(rows.begin() + d.position, rows.begin() + d.position + d.count);
    }
    for (const mejx::FilterView::InsertSpan &i : c.d_inserts) {
        // `d_position` counts in the list as it stands after the deletes, while `d_newIndex`
        // counts in `to`, from which the inserted values are taken.
        rows.insert(rows.begin() + i.d_position, to.begin() + i.d_newIndex,
                    to.begin() + i.d_newIndex + i.d_count);
    }
    return rows;
}

// The plain merge the change is checked against: each span appended as it
// is found, grown when it continues the last one's run.
Change plainChange(const std::vector<int> &from, const std::vector<int> &to)
{
    Change     result;
    const auto addInsert = [&](mejx::FilterView::InsertSpan span) {
        // Neighbouring new indexes mean that no kept row lies between the two spans, so they share
        // one position even if a delete was found in between: a delete raises both `i` and `d` and
        // leaves `i - d` alone.
        if (!result.d_inserts.empty()
            && result.d_inserts.back().d_newIndex + result.d_inserts.back().d_count
                   == span.d_newIndex) {
            result.d_inserts.back().d_count += span.d_count;
            return;
        }
        result.d_inserts.push_back(span);
    };
    const auto addDelete = [&](int start, int count) {
        if (!result.d_deletes.empty()
            && result.d_deletes.back().position + result.d_deletes.back().count == start) {
            result.d_deletes.back().count += count;
            return;
        }
        result.d_deletes.push_back(tukt::IndexRange{start, count});
    };
    const int oldCount = int(from.size()), newCount = int(to.size());
    // `i` walks the old list, `j` the new one, and `d` counts the old rows deleted so far. `i - d`
    // is thus the number of kept rows passed, which is the insert position once the deletes are
    // applied.
    int       i = 0, j = 0, d = 0;
    while (j < newCount) {
        // With the old list used up, the rest of the new list enters as one span. For {3} to
        // {0,1,2,3,8,9}, row 3 is kept, so i is 1, d is 0 and j is 4, which gives i(1,4,2).
        if (i >= oldCount) {
            addInsert({i - d, j, newCount - j});
            break;
        }
        if (from[std::size_t(i)] < to[std::size_t(j)]) {
            addDelete(i, 1);
            ++d;
            ++i;
        }
        else if (to[std::size_t(j)] < from[std::size_t(i)]) {
            addInsert({i - d, j, 1});
            ++j;
        }
        else {
            ++i;
            ++j;
        }
    }
    // Old rows left after the new list ends all leave. For {5,7} to {} the loop above never runs
    // and this alone gives d(0,2).
    if (i < oldCount) {
        addDelete(i, oldCount - i);
    }
    // The spans were found first to last; the change lists them last to first.
    std::reverse(result.d_deletes.begin(), result.d_deletes.end());
    std::reverse(result.d_inserts.begin(), result.d_inserts.end());
    return result;
}

TEST(SubsetChange, TurnsTheOldListIntoTheNewOne)
{
    struct Case {
        std::vector<int> from, to;
        const char      *expected;
    };
    const Case cases[] = {
        {{1, 2, 3}, {0, 2, 4}, "d(2,1)d(0,1)i(1,2,1)i(0,0,1)"},
        {{}, {5, 7}, "i(0,0,2)"},
        {{5, 7}, {}, "d(0,2)"},
        {{1, 4, 6}, {1, 4, 6}, ""},
        {{0, 1, 2, 3}, {1, 2}, "d(3,1)d(0,1)"},
        {{3}, {0, 1, 2, 3, 8, 9}, "i(1,4,2)i(0,0,3)"},
    };
    for (const Case &c : cases) {
        const Change result = change(c.from, c.to);
        EXPECT_EQ(c.expected, text(result));
        EXPECT_EQ(c.to, apply(c.from, c.to, result));
    }
    // The fixed seed makes each run see the same 200 pairs. The sets supply the precondition of
    // the computation: ascending rows without duplicates.
    std::mt19937 random(198);
    for (int round = 0; round < 200; ++round) {
        std::set<int> a, b;
        for (int k = 0; k < 20; ++k) {
            if (random() % 2) a.insert(int(random() % 30));
            if (random() % 2) b.insert(int(random() % 30));
        }
        const std::vector<int> from(a.begin(), a.end()), to(b.begin(), b.end());
        const Change           result = change(from, to);
        EXPECT_EQ(to, apply(from, to, result));
        // Applying the change proves only that the result is right; equal texts also prove that
        // adjacent rows were joined into the same spans as in the plain merge.
        EXPECT_EQ(text(plainChange(from, to)), text(result));
    }
}

class FilterViewTest : public ::testing::Test {
  protected:
    FilterViewTest()
    : d_isolate(V8TestUtil::isolate())
    , d_scope(d_isolate)
    , d_session(std::make_shared<tucp::TestSession>())
    {
        // Six rows: a = 1, 2, 3, 2, 4, 0 and b = the row number.
        auto native = kyrma::ManagedPtrUtil::make<mejx::BasicTable>(
            nullptr, &d_engine, &d_context, nullptr, "b");
        // Registration goes through `native`, so it has to come before the next line moves the
        // table into its script object.
        native->registerWithContext();
        d_base = zuki::FactoryUtil::create(&d_engine, std::move(native));
        run(d_base.get(), "t.insertColumn(0, 'a', 0); t.insertColumn(1, 'b', 0);"
                          " t.insertRows(0, 6); var a = [1, 2, 3, 2, 4, 0];"
                          " for (var i = 0; i < 6; ++i) { t.setValue(i, 0, a[i]);"
                          " t.setValue(i, 1, i); }");
    }
    ~FilterViewTest() override
    {
        // The observer is detached while the filter still exists. `d_view` is null in a test that
        // never called `makeView`, and the transformer is null once the view has released its
        // table.
        if (d_view && d_view->transformer()) {
            d_view->transformer()->removeObserver(&d_observer);
        }
    }

    mejgc::Table *table(const ObjectPtr &object)
    {
        return dynamic_cast<mejgc::Table *>(object->hostedObject());
    }

    void makeView(bool overProvider, int level = 0)
    {
        // The recording level is set before the view is constructed; the session is cleared at the
        // end so that a test's log starts after construction.
        d_context.setRecording(level, d_session);
        mejgc::Table *base = table(d_base);
        if (overProvider) {
            auto provider = kyrma::ManagedPtrUtil::make<mejx::IndexProviderView>(
                nullptr, &d_engine, &d_context, nullptr, "ip", base);
            provider->registerWithContext();
            d_provider = zuki::FactoryUtil::create(&d_engine, std::move(provider));
            base       = table(d_provider);
        }
        auto native = kyrma::ManagedPtrUtil::make<mejx::FilterView>(
            nullptr, &d_engine, &d_context, nullptr, "f", base, &d_environments);
        native->registerWithContext();
        // Assigning here lets go of the view of an earlier call, so a caller that builds a second
        // view must first take `d_observer` off the old filter. `d_view` is only a borrowed
        // pointer into this object and is renewed with it.
        d_viewObject = zuki::FactoryUtil::create(&d_engine, std::move(native));
        d_view = dynamic_cast<mejx::FilterView *>(d_viewObject->hostedObject());
        d_view->transformer()->appendObserver(&d_observer);
        d_session->writer().clear();
    }

    std::string run(zukp::ScriptObject *object, const std::string &source)
    {
        // A scope for each run releases the handles made by that script instead of leaving them to
        // the fixture's own scope.
        v8::HandleScope scope(d_isolate);
        return V8TestUtil::runToText(d_engine.context(), "t", object, source);
    }
    std::string run(const std::string &source)
    {
        return run(d_viewObject.get(), source);
    }

    // Column b (the base row) of the view.
    std::string shown()
    {
        return run("var out = []; for (var i = 0; i < t.rows; ++i)"
                   " out.push(t.getValue(i, 1)); out.join(',')");
    }

    mejpi::TestContext                 d_context;
    v8::Isolate                       *d_isolate;
    // Needs `d_isolate`, so it is declared after it.
    v8::HandleScope                    d_scope;
    zu3i::Engine                       d_engine;
    std::shared_ptr<tucp::TestSession> d_session;
    // Views hold a plain pointer to this factory. Being declared before the script objects, it is
    // destroyed after them.
    mejx::TestEnvironmentFactory       d_environments;
    tukpi::TestTableObserver           d_observer;
    ObjectPtr                          d_base, d_provider;
    ObjectPtr                          d_viewObject;
    mejx::FilterView                  *d_view = nullptr;
};

TEST_F(FilterViewTest, CriteriaOnAnOrdinaryBase)
{
    makeView(false);
    EXPECT_EQ("0,1,2,3,4,5", shown());
    // Both criteria must hold: a > 1 keeps rows 1 to 4 and a < 4 drops row 4, whose a is 4. Each
    // string gets its own environment, hence the count of 2.
    run("t.criteria = ['a > 1', 'a < 4']");
    EXPECT_EQ("1,2,3", shown());
    EXPECT_EQ(2, d_environments.made());
    EXPECT_EQ("-1 0 1 2 -1 -1", run("[0, 1, 2, 3, 4, 5].map(function (r) {"
                                    " return t.baseToView(r); }).join(' ')"));
    EXPECT_EQ("1 2 3", run("[0, 1, 2].map(function (r) {"
                           " return t.viewToBase(r); }).join(' ')"));
    // The bounds are half open, so the row count itself is the first row refused: 6 for the base,
    // 3 for the filtered view.
    EXPECT_EQ("threw Error: Base row index 6 is out of bounds. Bounds are:  [0, 6).",
              run("t.baseToView(6)"));
    EXPECT_EQ("threw Error: View row index 3 is out of bounds. Bounds are:  [0, 3).",
              run("t.viewToBase(3)"));
    run("t.criteria = []");
    EXPECT_EQ("0,1,2,3,4,5", shown());
    EXPECT_EQ("5", run("t.baseToView(5)"));
}

TEST_F(FilterViewTest, TheFilterUtilityDropsATrueConstant)
{
    makeView(false);
    run("t.useFilterUtil(); t.criteria = ['1']");
    EXPECT_EQ("0,1,2,3,4,5", shown());
    EXPECT_TRUE(d_view->transformer()->filterCriteria().empty());
    // Rows 1 and 3 have a equal to 2, and their b is 1 and 3, so the bare column counts as true
    // for both.
    run("t.criteria = ['a == 2', 'b']");
    EXPECT_EQ("1,3", shown());
    EXPECT_EQ(2, d_environments.made());  // one per non-empty list
}

TEST_F(FilterViewTest, AnIndexProviderBaseTakesOneEquality)
{
    makeView(true);
    const std::string refused =
        std::string("threw Error: ") + mejx::FilterView::k_UNSUPPORTED;
    run("t.criteria = ['a == 2']");
    EXPECT_EQ("1,3", shown());
    EXPECT_TRUE(d_view->isSubsetActive());
    // The provider looks the key up, so no expression is compiled and no environment is made.
    EXPECT_EQ(0, d_environments.made());
    // Three refused shapes: two equalities, a comparison other than equality, and an expression
    // that compares nothing. Each must leave the rows as they were and emit no event.
    for (const char *bad : {"['a == 2', 'a == 3']", "['a > 3']", "['a + 1']"}) {
        d_observer.clear();
        EXPECT_EQ(refused, run(std::string("t.criteria = ") + bad)) << bad;
        EXPECT_EQ("1,3", shown());
        EXPECT_EQ(Lines{}, d_observer.events());
    }
    EXPECT_EQ("-1 0 -1 1", run("[0, 1, 2, 3].map(function (r) {"
                               " return t.baseToView(r); }).join(' ')"));
    EXPECT_EQ("3", run("t.viewToBase(1)"));
    // Same key: no event; "3 = a" takes the literal as the key.
    d_observer.clear();
    run("t.criteria = ['a = 2']");
    EXPECT_EQ(Lines{}, d_observer.events());
    run("t.criteria = ['3 = a']");
    EXPECT_EQ("2", shown());
    // Rows 1 and 3 leave and row 2 enters, yet observers of the filter see a single event.
    EXPECT_EQ(1u, d_observer.events().size());
    d_observer.clear();
    run("t.criteria = []");
    EXPECT_EQ("0,1,2,3,4,5", shown());
    EXPECT_EQ(1u, d_observer.events().size());
    EXPECT_FALSE(d_view->isSubsetActive());
    EXPECT_EQ("4", run("t.baseToView(4)"));
}

// Throws `what` from every event it is given.
class ThrowingObserver : public tukpi::TestTableObserver {
  public:
    explicit ThrowingObserver(const char *what)
    : d_what(what)
    {
    }
    void processEvent(const tukp::Table *table, const tukt::TableEvent &event) override
    {
        // The event is recorded before the throw, so it is not lost.
        TestTableObserver::processEvent(table, event);
        throw std::runtime_error(d_what);
    }

  private:
    // Not copied: the text has to outlive the observer, as the literals in the case table do.
    const char *d_what;
};

// Turning the subset of an index-provider base on or off swaps the slot's
// table in a transaction of the filter.  When the swap's event or the
// filter's end throws (an observer's failure), the failure reaches the
// caller, the transaction is over and the view knows which table the slot
// holds: the next criteria change shows the right rows.
TEST_F(FilterViewTest, ASwapThatThrowsEndsTheTransactionAndKeepsTheSubsetKnown)
{
    enum Thrower { e_SWAP_EVENT, e_FILTER_END };
    // The subset state expected afterwards is that of the requested change, not of the old one:
    // the slot already holds the new table when the failure comes.
    const struct {
        const char *label;
        bool        subsetBefore;
        Thrower     thrower;
        const char *thrown;
        bool        subsetAfter;
        const char *shownAfter;
    } cases[] = {
        {"on, the swap's event throws", false, e_SWAP_EVENT, "swap", true, "1,3"},
        {"on, the end throws", false, e_FILTER_END, "end", true, "1,3"},
        {"off, the swap's event throws", true, e_SWAP_EVENT, "swap", false, "0,1,2,3,4,5"},
        {"off, the end throws", true, e_FILTER_END, "end", false, "0,1,2,3,4,5"},
    };
    kyrma::Allocator *allocator = kyrma::DefaultAllocator::orDefault(nullptr);
    // Calls `setCriteria` directly, not through script, so that an observer's exception reaches
    // the test as a C++ exception and can be caught by its text.
    const auto criteria = [&](std::initializer_list<const char *> texts) {
        zukp::TestScriptObject array(zukp::ScriptObject::e_ARRAY);
        for (const char *text : texts) {
            kemd::ManagedDatum element;
            element.adopt(kemd::Datum::copyString(text, element.allocator()));
            array.pushElement(element.datum());
        }
        // The reader's paths live on an arena, as a script call's do.
        kyrma::SequentialAllocator arena(allocator);
        kemd::ManagedDatum         result;
        d_view->setCriteria(&result, zuku::Reader(&arena, &array));
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        if (d_view) {
            d_view->transformer()->removeObserver(&d_observer);
        }
        makeView(true);
        if (c.subsetBefore) {
            criteria({"a == 2"});
        }
        ThrowingObserver observer(c.thrown);
        // The slot emits the swap's event itself, and the filter above it emits at the end of its
        // transaction; the choice of table decides which step fails.
        tukp::Table     *observed = c.thrower == e_SWAP_EVENT
                                        ? static_cast<tukp::Table *>(d_view->subset())
                                        : d_view->transformer();
        // Attached only after the starting state is set up, since that change would throw as well.
        observed->appendObserver(&observer);
        // Stays in place if no exception comes, so the comparison below then fails with a readable
        // text.
        std::string thrown = "nothing";
        try {
            if (c.subsetBefore) {
                criteria({});
            }
            else {
                criteria({"a == 2"});
            }
        }
        catch (const std::exception &e) {
            thrown = e.what();
        }
        // Detached before the further changes below, which would otherwise throw again.
        observed->removeObserver(&observer);
        EXPECT_EQ(c.thrown, thrown);
        EXPECT_FALSE(d_view->transformer()->isTransactionActive());
        EXPECT_EQ(c.subsetAfter, d_view->isSubsetActive());
        EXPECT_EQ(c.shownAfter, shown());
        // The other way again, and back.
        criteria({"a == 3"});
        EXPECT_EQ("2", shown());
        criteria({});
        EXPECT_EQ("0,1,2,3,4,5", shown());
        criteria({"a == 2"});
        EXPECT_EQ("1,3", shown());
    }
}

TEST_F(FilterViewTest, KeyChangesEmitOnlyTheRowsThatLeaveOrEnter)
{
    makeView(true);
    run(d_base.get(), "t.setValue(0, 0, 6); t.setValue(1, 0, 5);"
                      " t.setValue(2, 0, 5); t.setValue(3, 0, 5);"
                      " t.setValue(4, 0, 6); t.setValue(5, 0, 7);");
    run("t.criteria = ['a == 5']");
    EXPECT_EQ("1,2,3", shown());
    // Row 2 is in both subsets: it is neither deleted nor inserted.
    d_observer.clear();
    run("t.criteria = ['b == 2']");
    EXPECT_EQ("2", shown());
    // Rows 1, 2 and 3 stand at positions 0, 1 and 2; rows 3 and 1 leave, the higher position
    // first.
    EXPECT_EQ(Lines({"{ version 0 rowDeletes [(2, 1) (0, 1)] }"}),
              d_observer.events());
    d_observer.clear();
    run("t.criteria = ['a == 6']");
    EXPECT_EQ("0,4", shown());
    // From {2} to {0,4}: row 0 goes in at 0, row 2 is deleted, and row 4 goes in at 1 - 1 = 0. New
    // indexes 0 and 1 adjoin, so one insert (0, 2) remains.
    EXPECT_EQ(Lines({"{ version 0 rowDeletes [(0, 1)] rowInserts [(0, 2)] }"}),
              d_observer.events());
    // The subset follows the base.
    d_observer.clear();
    run(d_base.get(), "t.setValue(2, 0, 6)");
    EXPECT_EQ("0,2,4", shown());
    EXPECT_EQ(1u, d_observer.events().size());
}

TEST_F(FilterViewTest, CallsAreRecordedWithTheirArguments)
{
    makeView(false, 2);
    const std::string id = std::to_string(d_view->nodeId());
    run("t.criteria = ['a > 1']");
    EXPECT_EQ(Lines({"begin " + id + " setCriteria 0", "array 'criteria'",
                     "string '' a > 1", "end", "release", "end call"}),
              d_session->writer().log());
    d_session->writer().clear();
    run("t.viewToBase(0)");
    // The result is recorded as well as the argument: view row 0 is base row 1, the first with a
    // above 1.
    EXPECT_EQ(Lines({"begin " + id + " viewToBase 0", "int 'viewRow' 0",
                     "datum 'value' 1", "release", "end call"}),
              d_session->writer().log());
}

// A script that keeps the view and drops the factory: the view keeps the
// factory alive and makes the environments of its later criteria in it.
TEST_F(FilterViewTest, TheViewKeepsItsEnvironmentFactoryAlive)
{
    bool                          destroyed = false;
    mejx::TestEnvironmentFactory *factory   = nullptr;
    ObjectPtr                     view;
    {
        // Handles made in this block end with it; in the fixture's scope they would keep the
        // factory reachable.
        v8::HandleScope scope(d_isolate);
        ObjectPtr held = mejx::TestEnvironmentFactory::host(&d_engine, &factory, &destroyed);
        auto native    = kyrma::ManagedPtrUtil::make<mejx::FilterView>(
            nullptr, &d_engine, &d_context, nullptr, "kept", table(d_base), factory);
        native->registerWithContext();
        view = zuki::FactoryUtil::create(&d_engine, std::move(native));
    }  // the factory's last reference goes
    V8TestUtil::collectGarbage(d_isolate);
    // Fatal on failure, because the lines below use the factory through the view and through the
    // plain pointer.
    ASSERT_FALSE(destroyed) << "collected while the view lives";
    EXPECT_EQ("1,3", run(view.get(), "t.criteria = ['a == 2']; var out = [];"
                                     " for (var i = 0; i < t.rows; ++i)"
                                     " out.push(t.getValue(i, 1)); out.join(',')"));
    EXPECT_EQ(1, factory->made());

    // With the view gone nothing keeps the factory.
    run(d_base.get(), "1");  // the global "t" no longer names the view
    view.reset();
    V8TestUtil::collectGarbage(d_isolate);
    EXPECT_TRUE(destroyed);
}

}  // namespace
}  // namespace mejx_filterview_t
