/*
 * Runs the script cache over a real engine and V8 isolate. The fixture supplies the cache, its
 * allocators and two helpers, one that compiles under a key and one that runs a key and gives the
 * result as text. The tests follow entries through caching, running, replacing and clearing, then
 * through compile errors, thrown errors and missing keys.
 */
#include <gaxi_scriptcache.h>

#include <zu3i_engine.h>
#include <zu3u_v8testenvironment.h>
#include <zu3u_v8testutil.h>
#include <zukp_context.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>
#include <v8.h>

#include <sstream>
#include <string>

namespace {

using gaxi::ScriptCache;

// A real engine and a cache over it.
class ScriptCacheTest : public ::testing::Test {
  protected:
    ScriptCacheTest()
    : d_isolate(zu3u::V8TestUtil::isolate())
    , d_scope(d_isolate)
    , d_engine(&d_engineAllocator)
    , d_cache(&d_engine, &d_ta)
    {
    }

    // What the script of `key` completes with in `context`, as text.
    std::string run(zukp::Context *context, const char *key)
    {
        v8::HandleScope    scope(d_isolate);
        kemd::ManagedDatum result(&d_ta);
        const kemd::Datum &returned = d_cache.executeScript(&result, context,
                                                            key);
        // Compares addresses: the returned reference must be the datum inside `result`, not an
        // equal one elsewhere.
        EXPECT_EQ(&result.datum(), &returned);
        std::ostringstream text;
        text << result.datum();
        return text.str();
    }

    int cache(const char *key, const char *source)
    {
        // Handles made while compiling are released on return; the cached script has to outlive
        // this scope.
        v8::HandleScope scope(d_isolate);
        return d_cache.cacheScript(&d_error, key, source);
    }

    // The order of these members matters. They are built from top to bottom and destroyed in
    // reverse, so the cache goes before its engine, and both go before the allocators they use.
    v8::Isolate         *d_isolate;
    v8::HandleScope      d_scope;
    kyrma::TestAllocator d_engineAllocator;
    kyrma::TestAllocator d_ta;
    zu3i::Engine         d_engine;
    ScriptCache          d_cache;
    std::string          d_error;
};

TEST_F(ScriptCacheTest, CacheRunReplaceClear)
{
    EXPECT_FALSE(d_cache.isCached("b-1:bootstrap.js"));
    // The script counts its own runs in a global variable: the first run in a context finds `n`
    // undefined and gives 1, the next gives 2.
    ASSERT_EQ(0, cache("b-1:bootstrap.js",
                       "var n = typeof n === 'undefined' ? 1 : n + 1; n"));
    EXPECT_TRUE(d_cache.isCached("b-1:bootstrap.js"));
    // Keys match whole; the leading part of a cached key is not a hit.
    EXPECT_FALSE(d_cache.isCached("b-1"));

    // One compiled script runs in any context of the engine, again and
    // again.
    kyrma::ManagedPtr<zukp::Context> first  = d_engine.createContext();
    kyrma::ManagedPtr<zukp::Context> second = d_engine.createContext();
    EXPECT_EQ("1", run(first.get(), "b-1:bootstrap.js"));
    EXPECT_EQ("2", run(first.get(), "b-1:bootstrap.js"));
    // The second context has its own globals, so the count starts again at 1 although the compiled
    // script is the same.
    EXPECT_EQ("1", run(second.get(), "b-1:bootstrap.js"));

    // A second script under the key replaces the first.
    ASSERT_EQ(0, cache("b-1:bootstrap.js", "'replaced'"));
    EXPECT_TRUE(d_cache.isCached("b-1:bootstrap.js"));
    EXPECT_EQ(1u, d_cache.size());
    // Looks for the word inside the text, so the test does not depend on how a datum prints
    // strings.
    EXPECT_NE(std::string::npos,
              run(first.get(), "b-1:bootstrap.js").find("replaced"));

    ASSERT_EQ(0, cache("other", "40 + 2"));
    EXPECT_EQ(2u, d_cache.size());
    d_cache.clear();
    EXPECT_FALSE(d_cache.isCached("b-1:bootstrap.js"));
    EXPECT_FALSE(d_cache.isCached("other"));
}

TEST_F(ScriptCacheTest, Failures)
{
    // A syntax error leaves no entry and gives the engine's message.
    ASSERT_EQ(0, cache("k", "'kept'"));
    // "k" already has a good script and "bad" has none, so the two failures cover both cases. The
    // size stays 1.
    EXPECT_EQ(-1, cache("k", "var = ;"));
    EXPECT_NE(std::string::npos, d_error.find("SyntaxError")) << d_error;
    EXPECT_EQ(-1, cache("bad", "function ("));
    EXPECT_FALSE(d_cache.isCached("bad"));
    EXPECT_EQ(1u, d_cache.size());

    kyrma::ManagedPtr<zukp::Context> context = d_engine.createContext();
    EXPECT_NE(std::string::npos, run(context.get(), "k").find("kept"))
        << "a failed compilation keeps the earlier script";

    // A script that throws completes with an error value.
    ASSERT_EQ(0, cache("throws", "throw new Error('boom')"));
    {
        v8::HandleScope    scope(d_isolate);
        kemd::ManagedDatum result(&d_ta);
        // Calls the cache directly, since `run` gives only text and the type of the value is
        // checked here.
        d_cache.executeScript(&result, context.get(), "throws");
        ASSERT_EQ(kemd::Datum::e_ERROR, result.datum().type());
        EXPECT_NE(std::string::npos,
                  std::string(result.datum().theError().message())
                      .find("boom"));
    }

    // A key that is not cached is an error value, not a crash.
    kemd::ManagedDatum result(&d_ta);
    // The lookup fails before any script runs, so the error value comes from the cache itself,
    // with code -1 and the key in its message.
    d_cache.executeScript(&result, context.get(), "missing");
    ASSERT_EQ(kemd::Datum::e_ERROR, result.datum().type());
    EXPECT_EQ(-1, result.datum().theError().code());
    EXPECT_EQ("No cached script for key: missing",
              result.datum().theError().message());
}

}  // namespace
