/*
 * Drives the view through scripts, as its users do, and checks what its observers and the
 * recording session receive. Each test builds a base with `table`, places the view over it with
 * `make`, and then runs script text against either object. The fixture shares one engine, one
 * context, one session and one observer among these steps, and its destructor detaches the
 * observer. Script results come back as text, so the expectations compare strings.
 */
#include <mejx_suspendpermutationview.h>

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

namespace mejx_suspendpermutationview_t {
namespace {

using zu3u::V8TestUtil;
typedef kyrma::ManagedPtr<zukp::ScriptObject> ObjectPtr;
typedef std::vector<std::string>              Lines;

class SuspendPermutationViewTest : public ::testing::Test {
  public:
    SuspendPermutationViewTest()
    : d_isolate(V8TestUtil::isolate())
    , d_scope(d_isolate)
    , d_session(std::make_shared<tucp::TestSession>())
    {
    }
    ~SuspendPermutationViewTest() override
    {
        // A test may end before `make` has run, and then there is no observed table to detach
        // from.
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
        // Registration goes through `native`, so it has to come before the move below empties that
        // pointer.
        native->registerWithContext();
        ObjectPtr object = zuki::FactoryUtil::create(&d_engine, std::move(native));
        // Columns go in before rows, each at its own index: "a,b" gives a at 0 and b at 1.
        // Splitting an empty string yields one empty name, which the filter drops, so empty
        // `columns` adds no column.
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
        // Recording is set before the view exists, so its construction is already recorded at
        // `level`. A test that wants only later calls has to clear the writer again.
        d_context.setRecording(level, d_session);
        d_session->writer().clear();
        auto native = kyrma::ManagedPtrUtil::make<VIEW>(
            nullptr, &d_engine, &d_context, nullptr, "v",
            std::forward<ARGS>(arguments)...);
        native->registerWithContext();
        // Taken before the move; the script object owns the view afterwards, and `d_viewObject`
        // keeps that object referenced while the test uses the raw pointer.
        VIEW *view = native.get();
        d_viewObject = zuki::FactoryUtil::create(&d_engine, std::move(native));
        run("globalThis.v = t; 1");
        // Holds the one table the destructor detaches from, so call `make` once per test; a second
        // call would leave the observer on the first view's table.
        d_observed = view->table();
        d_observed->appendObserver(&d_observer);
        return view;
    }

    std::string run(zukp::ScriptObject *object, const std::string &source)
    {
        // The local handles of a run end with this scope; only the text leaves it.
        v8::HandleScope scope(d_isolate);
        // The script sees `object` as `t`, so the same name means the base in one run and the view
        // in another.
        return V8TestUtil::runToText(d_engine.context(), "t", object, source);
    }
    std::string run(const std::string &source)
    {
        // Needs `make` first, which sets the view object.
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
    // Declared ahead of `d_scope`, which is initialized from it.
    v8::Isolate                       *d_isolate;
    v8::HandleScope                    d_scope;
    zu3i::Engine                       d_engine;
    std::shared_ptr<tucp::TestSession> d_session;
    tukpi::TestTableObserver           d_observer;
    ObjectPtr                          d_viewObject;
    std::shared_ptr<tukp::Table>       d_observed;
};

// The number of events with any change among those `observer` saw.
int changes(const tukpi::TestTableObserver &observer)
{
    int count = 0;
    for (const std::string &event : observer.events()) {
        // An event that carries nothing but its version adds 0, any other adds 1.
        count += event != "{ version 0 }";
    }
    return count;
}

TEST_F(SuspendPermutationViewTest, HeldRowChangesAreReleasedAsOneEvent)
{
    ObjectPtr base = table("b", "x", 3);
    run(base.get(), "[5, 6, 7].forEach(function (x, i) { t.setValue(i, 0, x); });");
    make<mejx::SuspendPermutationView>(0, native(base));
    EXPECT_EQ("false", run("t.suspending"));
    // The second assignment checks that suspending twice is harmless: one release further down
    // still ends it.
    run("t.suspending = true; t.suspending = true;");
    EXPECT_EQ("true", run("t.suspending"));
    // One insert and one removal leave the base at three rows again, so the row count alone could
    // not show that the view is frozen. The values do: 7 has left the base but still shows in the
    // view.
    run(base.get(), "t.insertRows(0, 1); t.removeRows(3, 1); t.moveRow(1, 2);");
    EXPECT_EQ("3 5,6,7", run("t.rows + ' ' + [0, 1, 2].map(function (r) {"
                             " return t.getValue(r, 0); }).join()"));
    EXPECT_EQ(0, changes(d_observer));
    // A cell update of a row still in the base reaches its frozen place.
    run(base.get(), "for (var r = 0; r < t.rows; ++r) {"
                    " if (t.getValue(r, 0) === 5) { t.setValue(r, 0, 50); } }");
    EXPECT_EQ("50", run("t.getValue(0, 0)"));
    ASSERT_EQ(1, changes(d_observer));
    EXPECT_EQ("{ version 0 cellUpdates [(0, 1, 0, 1)] }",
              d_observer.events().back());
    // Drops the cell update, so the count after the release covers the release alone.
    d_observer.clear();
    run("t.suspending = false;");
    EXPECT_EQ("false", run("t.suspending"));
    EXPECT_EQ(1, changes(d_observer));
    // The view is compared with the base itself rather than with literals: after the release both
    // must agree on row count, order and values, the inserted row included.
    EXPECT_EQ(run(base.get(), "[t.rows].concat([0, 1, 2].map(function (r) {"
                              " return t.getValue(r, 0); })).join()"),
              run("[t.rows].concat([0, 1, 2].map(function (r) {"
                  " return t.getValue(r, 0); })).join()"));
}

TEST_F(SuspendPermutationViewTest, ReleasingWithoutSuspensionOrChangesEmitsNothing)
{
    ObjectPtr base = table("b", "x", 2);
    make<mejx::SuspendPermutationView>(0, native(base));
    // Covers a release with nothing suspended, then a suspension that is released without a base
    // change in between.
    run("t.suspending = false; t.suspending = true; t.suspending = false;");
    EXPECT_EQ(0, changes(d_observer));
    // An object is not converted to a boolean: the assignment has to throw. Were it accepted, the
    // script would yield 'no' and the comparison would fail.
    EXPECT_EQ("threw", run("try { t.suspending = {}; 'no' } catch (e) {"
                           " 'threw' }").substr(0, 5));
}

TEST_F(SuspendPermutationViewTest, TheStateIsRecordedUnderItsTwoLabels)
{
    ObjectPtr base = table("b", "x", 2);
    mejx::SuspendPermutationView *view =
        make<mejx::SuspendPermutationView>(2, native(base));
    const std::string id = std::to_string(view->nodeId());
    // Removes what building the view recorded, so the log starts with the assignment.
    d_session->writer().clear();
    run("t.suspending = true; t.suspending;");
    // The write logs its argument between the begin and end lines, while the read has none and
    // logs only those two. Both carry the view's node id.
    EXPECT_EQ(Lines({"begin " + id + " setSuspending 0", "bool 'value' true",
                     "release", "end call", "begin " + id + " getSuspending 0",
                     "end call"}),
              log());
}

}  // namespace
}  // namespace mejx_suspendpermutationview_t
