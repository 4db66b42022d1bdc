/*
 * Checks an IndexProviderView over a small basic table: values pass in both directions, the
 * construction is recorded, and a base inside a transaction is reported. The fixture's constructor
 * builds the base, while each test calls makeView() itself, so it can choose the recording level
 * or change the base's state beforehand. The raw pointers d_baseNative and d_view are borrowed and
 * serve for direct calls that bypass script.
 */
#include <mejx_indexproviderview.h>

#include <mejx_basictable.h>

#include <mejpi_testcontext.h>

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

namespace mejx_indexproviderview_t {
namespace {

using zu3u::V8TestUtil;
typedef kyrma::ManagedPtr<zukp::ScriptObject> ObjectPtr;
typedef std::vector<std::string>              Lines;

class IndexProviderViewTest : public ::testing::Test {
  protected:
    IndexProviderViewTest()
    : d_isolate(V8TestUtil::isolate())
    , d_scope(d_isolate)
    , d_session(std::make_shared<tucp::TestSession>())
    {
        auto native = kyrma::ManagedPtrUtil::make<mejx::BasicTable>(
            nullptr, &d_engine, &d_context, nullptr, "b");
        // Kept because `native` is empty after the move, and makeView() needs the typed pointer as
        // the view's base.
        d_baseNative = native.get();
        native->registerWithContext();
        d_base = zuki::FactoryUtil::create(&d_engine, std::move(native));
        // Leaves one column `k` and three rows, of which only row 1 has been given a value, 5.
        run(d_base.get(), "globalThis.b = t; t.insertColumn(0, 'k', 0);"
                          " t.insertRows(0, 3); t.setValue(1, 0, 5);");
    }

    void makeView(int level)
    {
        d_context.setRecording(level, d_session);
        // Leaves only the view's own construction in the log.
        d_session->writer().clear();
        auto native = kyrma::ManagedPtrUtil::make<mejx::IndexProviderView>(
            nullptr, &d_engine, &d_context, nullptr, "ip", d_baseNative);
        native->registerWithContext();
        d_view = native.get();
        d_viewObject = zuki::FactoryUtil::create(&d_engine, std::move(native));
    }

    std::string run(zukp::ScriptObject *object, const std::string &source)
    {
        v8::HandleScope scope(d_isolate);
        return V8TestUtil::runToText(d_engine.context(), "t", object, source);
    }

    // Declared ahead of the engine and so destroyed after it; the tables were built with a pointer
    // to this context.
    mejpi::TestContext                 d_context;
    v8::Isolate                       *d_isolate;
    v8::HandleScope                    d_scope;
    zu3i::Engine                       d_engine;
    std::shared_ptr<tucp::TestSession> d_session;
    mejx::BasicTable                  *d_baseNative = nullptr;
    ObjectPtr                          d_base;
    mejx::IndexProviderView           *d_view = nullptr;
    ObjectPtr                          d_viewObject;
};

TEST_F(IndexProviderViewTest, TheBaseShowsThroughAndWritesReachIt)
{
    makeView(0);
    // Three rows, one column and the 5 of row 1 come from the base; only the type name is the
    // view's own.
    EXPECT_EQ("3 1 5 IndexProviderView",
              run(d_viewObject.get(),
                  "[t.rows, t.columns, t.getValue(1, 0), t.typeName].join(' ')"));
    run(d_viewObject.get(), "t.setValue(2, 0, 8)");
    EXPECT_EQ("8", run(d_base.get(), "t.getValue(2, 0)"));
    // The base grows from three rows to four after the view was made, and the view shows the new
    // top row without being rebuilt.
    run(d_base.get(), "t.insertRows(0, 1); t.setValue(0, 0, 4)");
    EXPECT_EQ("4 4", run(d_viewObject.get(), "t.rows + ' ' + t.getValue(0, 0)"));
    // The base counts as one dependency, and the context's link leads from the base's id to the
    // view's.
    EXPECT_EQ(1, d_view->dependencyCount(d_baseNative));
    EXPECT_TRUE(d_context.isLinked(d_baseNative->nodeId(), d_view->nodeId()));
}

TEST_F(IndexProviderViewTest, TheConstructionRecordNamesTheBase)
{
    makeView(3);
    EXPECT_EQ(Lines({"begin " + std::to_string(d_view->nodeId()) +
                         " IndexProviderView 1",
                     "int 'modelId' 0",
                     "int 'baseId' " + std::to_string(d_baseNative->nodeId()),
                     "string 'name' ip", "release", "end call"}),
              d_session->writer().log());
}

TEST_F(IndexProviderViewTest, ABaseInATransactionIsReported)
{
    // The transaction must be open before makeView(), because the base is checked while the view
    // is constructed.
    d_baseNative->basicTable()->beginTransaction();
    makeView(0);
    // The open transaction is reported as one error, yet the view is still built.
    EXPECT_EQ(1u, d_context.reportedErrors().size());
    // Ends what the test began, so the base is not torn down in mid-transaction.
    d_baseNative->basicTable()->endTransaction();
}

}  // namespace
}  // namespace mejx_indexproviderview_t
