/*
 * Drives the token buffer view from scripts against a one-cell base table, with token providers
 * that tick only when a test says so. A change goes in through the base's script object, and the
 * result is read back through the view as the cell value plus the buffering flag. The fake service
 * keeps its providers in a map, so tests can tick them, count their receivers and see whether one
 * was ever asked for. Recording goes to a test session whose log some tests read.
 */
#include <mejx_tokenbufferview.h>

#include <mejx_basictable.h>
#include <mejx_tokenbuffertabletransformer.h>

#include <mejp_tokenprovider.h>
#include <mejp_tokenproviderservice.h>
#include <mejp_tokenreceiver.h>

#include <mejpi_testcontext.h>

#include <tucp_testsession.h>

#include <zuki_factoryutil.h>
#include <zukp_scriptobject.h>

#include <zu3i_engine.h>
#include <zu3u_v8testutil.h>

#include <kyrma_managedptr.h>

#include <gtest/gtest.h>
#include <v8.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace mejx_tokenbufferview_t {
namespace {

using zu3u::V8TestUtil;
typedef kyrma::ManagedPtr<zukp::ScriptObject> ObjectPtr;
typedef std::vector<std::string>              Lines;

// A provider whose ticks the test makes.
class TestProvider : public mejp::TokenProvider {
  public:
    // Receivers are kept as plain pointers, so one that goes away has to remove itself first or
    // the next tick would call a dead object.
    void addReceiver(mejp::TokenReceiver *receiver) override
    {
        receivers.push_back(receiver);
    }
    void removeReceiver(mejp::TokenReceiver *receiver) override
    {
        std::erase(receivers, receiver);
    }
    void tick()
    {
        // The loop runs over a copy, so a receiver may add or remove itself during its call
        // without upsetting the iteration.
        for (mejp::TokenReceiver *receiver : std::vector(receivers)) {
            receiver->receiveTokens(1);
        }
    }
    std::vector<mejp::TokenReceiver *> receivers;
};

// One shared provider per interval, lent out.
class TestService : public mejp::TokenProviderService {
  public:
    kyrma::ManagedPtr<mejp::TokenProvider> tokenProvider(int interval) override
    {
        // Indexing creates the provider on first request and returns the same one afterwards,
        // which is how two views come to share it. Map elements do not move when others are added,
        // so the lent pointer stays valid while the service lives.
        return kyrma::ManagedPtr<mejp::TokenProvider>(&providers[interval],
                                                      nullptr, nullptr);
    }
    std::map<int, TestProvider> providers;
};

// Members are destroyed in reverse order, so the base object goes before the engine, and the
// engine before the context and the service. Keep that order when adding members.
class TokenBufferViewTest : public ::testing::Test {
  protected:
    TokenBufferViewTest()
    : d_isolate(V8TestUtil::isolate())
    , d_scope(d_isolate)
    , d_session(std::make_shared<tucp::TestSession>())
    {
        auto native = kyrma::ManagedPtrUtil::make<mejx::BasicTable>(
            nullptr, &d_engine, &d_context, nullptr, "b");
        // The raw pointer is taken before ownership moves into the script object; makeView passes
        // it to each view as the base.
        d_baseNative = native.get();
        native->registerWithContext();
        d_base = zuki::FactoryUtil::create(&d_engine, std::move(native));
        // Gives the base a single column and row holding 0, so a view that shows 0 has not yet let
        // any change through.
        run(d_base.get(), "t.insertColumn(0, 'k', 0); t.insertRows(0, 1);"
                          " t.setValue(0, 0, 0);");
    }

    // Builds a view over the shared base and returns the script object that owns it. `view`, if
    // given, receives the native pointer, which is usable only while that object keeps it alive. A
    // null `service` makes a deprecated-mode view.
    ObjectPtr makeView(int                         level,
                       int                         capacity,
                       mejp::TokenProviderService *service,
                       mejx::TokenBufferView     **view = nullptr)
    {
        d_context.setRecording(level, d_session);
        // Recording is set and the log emptied before the view is made, so the first log line
        // belongs to the construction.
        d_session->writer().clear();
        auto native = kyrma::ManagedPtrUtil::make<mejx::TokenBufferView>(
            nullptr, &d_engine, &d_context, nullptr, "tb", d_baseNative,
            capacity, service);
        native->registerWithContext();
        if (view) {
            *view = native.get();
        }
        return zuki::FactoryUtil::create(&d_engine, std::move(native));
    }

    std::string run(zukp::ScriptObject *object, const std::string &source)
    {
        v8::HandleScope scope(d_isolate);
        return V8TestUtil::runToText(d_engine.context(), "t", object, source);
    }

    // The base's cell takes `value`.
    void change(int value)
    {
        run(d_base.get(), "t.setValue(0, 0, " + std::to_string(value) + ")");
    }

    // Joins value and flag into one text, so \"1 true\" means that the view shows 1 and the next
    // change would wait.
    std::string shown(zukp::ScriptObject *view)
    {
        return run(view, "t.getValue(0, 0) + ' ' + t.buffering");
    }

    TestService                        d_service;  // outlives the engine
    mejpi::TestContext                 d_context;
    v8::Isolate                       *d_isolate;
    v8::HandleScope                    d_scope;
    zu3i::Engine                       d_engine;
    std::shared_ptr<tucp::TestSession> d_session;
    mejx::BasicTable                  *d_baseNative = nullptr;
    ObjectPtr                          d_base;
};

TEST_F(TokenBufferViewTest, ConstructionIsRecordedAsABufferView)
{
    ObjectPtr view = makeView(2, 4, &d_service);
    const Lines &log = d_session->writer().log();
    ASSERT_FALSE(log.empty());
    EXPECT_NE(std::string::npos, log[0].find(" BufferView 1")) << log[0];
    EXPECT_NE(log.end(), std::find(log.begin(), log.end(),
                                   "int 'tokenCapacity' 4"));
    EXPECT_EQ("BufferView", run(view.get(), "t.typeName"));
}

TEST_F(TokenBufferViewTest, EnableBufferingHoldsUntilDisabled)
{
    ObjectPtr view = makeView(0, 2, &d_service);
    change(1);
    EXPECT_EQ("1 false", shown(view.get()));
    run(view.get(), "t.enableBuffering()");
    // Three changes pile up behind the closed gate. The view goes on showing 1, then jumps to 4
    // once buffering is disabled.
    change(2);
    change(3);
    change(4);
    EXPECT_EQ("1 true", shown(view.get()));
    run(view.get(), "t.disableBuffering()");
    EXPECT_EQ("4 false", shown(view.get()));
}

// With a capacity of 1, each tick either releases the held change or is kept as a token for the
// next one. The flag is false only while that token is unspent.
TEST_F(TokenBufferViewTest, IntervalBufferingPassesOneChangePerTick)
{
    ObjectPtr view = makeView(0, 1, &d_service);
    run(view.get(), "t.enableIntervalBuffering(1000)");
    TestProvider &provider = d_service.providers[1000];
    ASSERT_EQ(1u, provider.receivers.size());
    change(1);  // held before any tick
    EXPECT_EQ("0 true", shown(view.get()));
    provider.tick();  // released; holding again
    EXPECT_EQ("1 true", shown(view.get()));
    provider.tick();  // nothing held: open
    EXPECT_EQ("1 false", shown(view.get()));
    // Spends the token kept from the second tick, so the change to 3 right after it has to wait.
    change(2);  // passes at once
    change(3);  // held
    EXPECT_EQ("2 true", shown(view.get()));
    run(view.get(), "t.enableBuffering()");  // changes nothing
    // The held 3 still comes out on a tick, which shows that the enableBuffering call before it
    // did not detach the view from its provider.
    provider.tick();
    EXPECT_EQ("3 true", shown(view.get()));
}

TEST_F(TokenBufferViewTest, ANewIntervalSwapsTheProviderAndKeepsTokens)
{
    mejx::TokenBufferView *native = nullptr;
    ObjectPtr view  = makeView(0, 3, &d_service, &native);
    ObjectPtr other = makeView(0, 3, &d_service);
    run(view.get(), "t.enableIntervalBuffering(100)");
    run(other.get(), "t.enableIntervalBuffering(100)");
    EXPECT_EQ(2u, d_service.providers[100].receivers.size());  // shared
    d_service.providers[100].tick();
    d_service.providers[100].tick();
    // The view already has 2 tokens from the two ticks, and its capacity of 3 leaves room for
    // both. Moving to interval 200 takes it off the old provider, where only the other view
    // remains, and must not reset the count.
    run(view.get(), "t.enableIntervalBuffering(200)");
    EXPECT_EQ(1u, d_service.providers[100].receivers.size());
    EXPECT_EQ(1u, d_service.providers[200].receivers.size());
    EXPECT_EQ(2, native->transformer()->tokens());
}

TEST_F(TokenBufferViewTest, RefusalsAreReportedAfterTheRecord)
{
    ObjectPtr deprecated = makeView(0, 1, nullptr);
    for (const char *call : {"t.enableBuffering()", "t.disableBuffering()",
                             "t.enableIntervalBuffering(10)"}) {
        // The script yields the caught message, or 'no error' if the call went through, so a
        // missing refusal shows up as a text mismatch.
        EXPECT_EQ("initialized in deprecated mode",
                  run(deprecated.get(), std::string("try { ") + call +
                                            "; 'no error' } catch (e) { e.message }"));
    }
    change(5);
    EXPECT_EQ("5 false", shown(deprecated.get()));

    ObjectPtr view = makeView(2, 1, &d_service);
    d_session->writer().clear();
    for (const char *interval : {"0", "-3"}) {
        EXPECT_EQ(std::string("interval (") + interval + ") must be >= 1!",
                  run(view.get(), std::string("try { t.enableIntervalBuffering(") +
                                      interval + "); 'no error' }"
                                      " catch (e) { e.message }"));
    }
    // The fake service makes an entry on any request, so an empty map proves that the interval was
    // refused before a provider was sought.
    EXPECT_TRUE(d_service.providers.empty());
    EXPECT_EQ("5 false", shown(view.get()));
    const Lines &log = d_session->writer().log();
    EXPECT_NE(log.end(), std::find(log.begin(), log.end(), "int 'interval' 0"));
}

// A change is still held when the view is disposed. The empty receiver list shows that disposal
// took the view off its provider, which would otherwise keep a pointer to it.
TEST_F(TokenBufferViewTest, DisposingAHoldingViewLeavesItsProviderSilently)
{
    mejx::TokenBufferView *native = nullptr;
    ObjectPtr view = makeView(0, 1, &d_service, &native);
    run(view.get(), "t.enableIntervalBuffering(50)");
    change(1);
    native->dispose();
    EXPECT_TRUE(d_service.providers[50].receivers.empty());
}

}  // close unnamed namespace
}  // namespace mejx_tokenbufferview_t
