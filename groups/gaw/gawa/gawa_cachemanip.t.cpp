/*
 * Drives a cache adapter from script against test caches, and checks both the requests the caches
 * record and the values the script gets back. A fixture builds the engine, the caches and the
 * adapter. A test calls a method through script, finishes the recorded request by its index, on
 * this thread or another, then pumps the queued steps and reads the script array `got`. Indexes
 * run on per cache, so loops count from the number already recorded. The last two tests use the
 * class directly, without a script object.
 */
#include <gawa_cachemanip.h>

#include <gawa_testcaches.h>

#include <gaxm_scriptenvironmenttestutil.h>

#include <zukp_scriptobject.h>
#include <zuku_reader.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>
#include <kemt_datetime.h>

#include <zu3u_v8testenvironment.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

// The whole file, tests too, in a namespace of its own: the test files
// of this package are compiled in batches (UNITY_TESTS), and its
// file-local names must not meet another file's.
namespace gawa_cachemanip_test {
namespace {

// Members are destroyed in reverse order: the cache pointers first, then the adapter's object, the
// engine and at last the manager. `terminal` and `user` call `manager` in their initializers, so
// it must be declared above them.
struct Fixture {
    gawa::TestCacheManager                manager;   // outlives the engine
    gaxm::ScriptEnvironmentTestUtil       env;
    kyrma::ManagedPtr<zukp::ScriptObject> object;
    std::shared_ptr<gawa::TestAsyncCache> terminal = manager.addCache("hv2.terminal");
    std::shared_ptr<gawa::TestAsyncCache> user     = manager.addCache("hv2.user");

    Fixture()
    {
        object = gawa::CacheManip::create(&env.engine(), env.allocator(), &manager, &env.dispatcher(), nullptr);
        env.setGlobal("cm", object.get());
        env.evaluate("var got = []; function cb(x) { got.push(x) }");
    }
    // A destructor's body runs before its members are destroyed, so this call still finds the
    // engine and the adapter alive.
    ~Fixture() { manager.forgetCompletions(); }
    gawa::CacheManip *adapter() { return dynamic_cast<gawa::CacheManip *>(object->hostedObject()); }
    // Turns a result or an exception into one string to compare: a returned 0 gives "0", an
    // exception gives "threw " and its message. `source` must be an expression, since it becomes
    // the argument of String().
    std::string       run(const std::string &source)
    {
        return env.evaluate("try { String(" + source + ") } catch (e) { 'threw ' + e.message }");
    }
    // Asks the adapter for its references directly; a function that waits for two requests is
    // listed twice.
    std::vector<zukp::ScriptObject *> references()
    {
        std::pmr::vector<zukp::ScriptObject *> refs;
        adapter()->getReferences(&refs);
        return {refs.begin(), refs.end()};
    }
};

TEST(CacheManipTest, CacheNamesAndKeysFromTheOptions)
{
    Fixture f;
    // Without a string `cache` the name is "hv2.terminal". A name that lacks the prefix gets it:
    // 'apps' becomes "hv2.apps", '' becomes "hv2." and 'a.hv2.b' becomes "hv2.a.hv2.b", as only
    // the start counts. A key that is no string, such as 7, reads as empty. A Map keeps its
    // entries apart from its properties, so it names no cache.
    struct Case {
        const char *options;
        const char *cache;
        const char *key;   // listItems and removeAllItems
    } cases[] = {
        {"", "hv2.terminal", ""},
        {"undefined", "hv2.terminal", ""},
        {"'cache'", "hv2.terminal", ""},
        {"{cache: 'apps', key: 'k1'}", "hv2.apps", "k1"},
        {"{cache: 'hv2.user'}", "hv2.user", ""},
        {"{cache: ''}", "hv2.", ""},
        {"{cache: 'a.hv2.b', key: 7}", "hv2.a.hv2.b", ""},
        {"{cache: 5, key: ''}", "hv2.terminal", ""},
        {"new Map([['cache', 'x']])", "hv2.terminal", ""},
    };
    for (const Case &c : cases) {
        std::shared_ptr<gawa::TestAsyncCache> cache = f.manager.addCache(c.cache);
        // Several cases end at "hv2.terminal", so the count is read before the calls and
        // requests[n] is the first of this case's three.
        const std::size_t                     n     = cache->numRequests();
        const std::string comma = *c.options ? ", " : "";
        EXPECT_EQ("0", f.run(std::string("cm.listItems(cb") + comma + c.options + ")")) << c.options;
        EXPECT_EQ("0", f.run(std::string("cm.removeAllItems(cb") + comma + c.options + ")")) << c.options;
        EXPECT_EQ("0", f.run(std::string("cm.removeItem('one', cb") + comma + c.options + ")")) << c.options;
        const std::vector<gawa::TestAsyncCache::Request> requests = cache->requests();
        ASSERT_EQ(n + 3, requests.size()) << c.options;
        EXPECT_EQ("getInfo", requests[n].d_operation);
        EXPECT_EQ(c.key, requests[n].d_key) << c.options;
        EXPECT_EQ("removeAllItems", requests[n + 1].d_operation);
        EXPECT_EQ(c.key, requests[n + 1].d_key) << c.options;
        EXPECT_EQ("removeItem", requests[n + 2].d_operation);
        EXPECT_EQ("one", requests[n + 2].d_key) << "the options' key is not read";
    }
    // Nothing is completed here, so nine cases of three calls leave 27 entries although each call
    // passes the same `cb`.
    EXPECT_EQ(3 * std::size(cases), f.references().size()) << "one entry per pending callback";
}

TEST(CacheManipTest, ListingsReachTheCallbackAsArraysOfMaps)
{
    Fixture f;
    for (const bool fromThread : {false, true}) {
        EXPECT_EQ("0", f.run("cm.listItems(cb, {key: 'p'})"));
        EXPECT_EQ("0", f.run("cm.listItems(cb)"));
        // The second round finds two older requests on this cache: 4 - 2 = 2 is its first index.
        const std::size_t first = f.terminal->numRequests() - 2;
        // An entry is name, size and expiration in milliseconds since 1970: 86400000 is one day
        // and reads back as 1970-01-02, 1500 is a second and a half. The size 5000000000 does not
        // fit 32 bits and must still come back exactly.
        f.terminal->completeInfo(first,
                                 {{"alpha", 12, 86400000}, {"beta", 5000000000LL, 1500}},
                                 fromThread);
        f.terminal->completeInfo(first + 1, {}, fromThread);
        EXPECT_EQ("0", f.run("got.length")) << "nothing before the script thread runs it";
        EXPECT_EQ(2, f.env.pump());
        EXPECT_EQ("2", f.run("got.length"));
        EXPECT_EQ("key,expiration,filesize|key,expiration,filesize",
                  f.run("got[0].map(m => Object.keys(m).join()).join('|')"));
        EXPECT_EQ("alpha 1970-01-02T00:00:00.000Z 12|beta 1970-01-01T00:00:01.500Z 5000000000",
                  f.run("got[0].map(m => m.key + ' ' + m.expiration.toISOString() + ' ' + m.filesize).join('|')"));
        // An empty listing must arrive as an empty array, not as undefined.
        EXPECT_EQ("true 0", f.run("Array.isArray(got[1]) + ' ' + got[1].length"));
        EXPECT_TRUE(f.references().empty());
        // Emptied so that got[0] is the first listing of the next round too.
        f.env.evaluate("got = []");
    }
}

TEST(CacheManipTest, RemovalsReportErrorMaps)
{
    Fixture f;
    EXPECT_EQ("0", f.run("cm.removeAllItems(cb)"));
    EXPECT_EQ("0", f.run("cm.removeItem('k', cb, {cache: 'user'})"));
    EXPECT_EQ("0", f.run("cm.removeItem('k', undefined, {cache: 'hv2.user'})"));
    EXPECT_EQ("0", f.run("cm.removeItem('k', 'not a function')"));
    // Four requests are pending, but undefined and a string count as having no callback, so two
    // entries remain.
    EXPECT_EQ(2u, f.references().size()) << "only script objects are kept";
    // Indexes count per cache: terminal 0 is removeAllItems and terminal 1 the call with a string
    // for a callback; user 0 is the call with cache 'user' and user 1 the one with undefined.
    f.terminal->completeStatus(0, true, "ignored", true);
    f.user->completeStatus(0, false, "no such item", false);
    f.user->completeStatus(1, true, "", true);
    f.terminal->completeStatus(1, false, "lost", true);
    // The two requests without a callback run a step as well, yet `got` receives just two maps.
    // The text "ignored" that came with a success is not passed on as `msg`.
    EXPECT_EQ(4, f.env.pump());
    EXPECT_EQ("[{\"error\":false},{\"error\":true,\"msg\":\"no such item\"}]", f.run("JSON.stringify(got)"));
    EXPECT_TRUE(f.references().empty());
}

TEST(CacheManipTest, RequestsNotSentKeepNothing)
{
    Fixture f;
    EXPECT_EQ("-1", f.run("cm.listItems(cb, {cache: 'none'})"));
    EXPECT_EQ("-1", f.run("cm.removeItem('k', cb, {cache: 'none'})"));
    EXPECT_EQ("-1", f.run("cm.removeAllItems(cb, {cache: 'none'})"));
    // From here the cache is found but refuses the request. Its answer must reach the script
    // unchanged, and the count of three requests below shows that the cache was really asked.
    f.terminal->setAnswer(-54);
    EXPECT_EQ("-54", f.run("cm.listItems(cb)"));
    EXPECT_EQ("-54", f.run("cm.removeItem('k', cb)"));
    EXPECT_EQ("-54", f.run("cm.removeAllItems(cb)"));
    EXPECT_TRUE(f.references().empty()) << "a request that never completes holds no callback";
    EXPECT_EQ(3u, f.terminal->numRequests());
    EXPECT_EQ(0, f.env.pump());
    EXPECT_EQ("0", f.run("got.length"));
}

TEST(CacheManipTest, ArgumentsOfTheWrongKindFailTheCall)
{
    Fixture f;
    const std::string list = f.run("cm.listItems(5)");
    EXPECT_EQ(0u, list.find("threw ")) << list;
    EXPECT_NE(std::string::npos, list.find("object")) << list;
    EXPECT_EQ(0u, f.run("cm.listItems()").find("threw "));
    const std::string remove = f.run("cm.removeItem(5, cb)");
    EXPECT_EQ(0u, remove.find("threw ")) << remove;
    EXPECT_NE(std::string::npos, remove.find("string")) << remove;
    EXPECT_EQ(0u, f.terminal->numRequests()) << "the method did not run";
    // No cache was even looked up, so the failure comes before the method's body.
    EXPECT_TRUE(f.manager.asked().empty());
}

TEST(CacheManipTest, DisposalDropsPendingAndQueuedSteps)
{
    Fixture f;
    EXPECT_EQ("0", f.run("cm.listItems(cb)"));
    EXPECT_EQ("0", f.run("cm.removeItem('k', cb)"));
    f.terminal->completeInfo(0, {{"a", 1, 0}}, true);   // queued before the disposal
    f.adapter()->dispose();
    EXPECT_TRUE(f.references().empty());
    f.terminal->completeStatus(1, true, "", true);      // arrives afterwards
    // The number of steps run is left open; what counts is that none of them reaches `cb`.
    f.env.pump();
    EXPECT_EQ("0", f.run("got.length"));
    EXPECT_EQ("threw The object has already been garbage collected.", f.run("cm.listItems(cb)"));
    f.adapter()->dispose();   // nothing more
}

TEST(CacheManipTest, CompletionsAfterDestructionDoNothing)
{
    gawa::TestCacheManager                manager;
    std::shared_ptr<gawa::TestAsyncCache> cache = manager.addCache("hv2.terminal");
    gaxm::ScriptEnvironmentTestUtil       env;
    kemd::ManagedDatum                    result;
    {
        // A local object, so that leaving the scope destroys the adapter without a call of
        // dispose().
        gawa::CacheManip adapter(&env.engine(), &manager, &env.dispatcher(), nullptr, env.allocator());
        kemma::LocalSequentialAllocator<256> arena;   // readers never free
        const zuku::Reader                   none(&arena, kemd::Datum::createNull());
        EXPECT_EQ(0, adapter.listItems(&result, nullptr, none));
        // Null serves as callback and as options: there is no function to call, and the default
        // cache is used.
        EXPECT_EQ(0, adapter.removeAllItems(&result, none, none));
        cache->completeInfo(0, {}, true);
        EXPECT_EQ(1, env.dispatcher().numQueued());
    }
    cache->completeStatus(1, true, "", true);
    EXPECT_EQ(1, env.dispatcher().numQueued()) << "nothing dispatched once the adapter is gone";
    EXPECT_EQ(1, env.pump()) << "the step queued before runs as a dropped event";
}

TEST(CacheManipTest, ExpirationsOutsideTheCalendarAreClamped)
{
    // The argument counts milliseconds from the start of 1970, so -1000 is one second before it.
    // INT64_MAX milliseconds are some 292 million years, far past year 9999, and give the
    // calendar's last millisecond; INT64_MIN gives its first day.
    EXPECT_EQ(kemt::Datetime(1970, 1, 2), gawa::CacheManip::expirationTime(86400000));
    EXPECT_EQ(kemt::Datetime(1969, 12, 31, 23, 59, 59), gawa::CacheManip::expirationTime(-1000));
    EXPECT_EQ(kemt::Datetime(9999, 12, 31, 23, 59, 59, 999),
              gawa::CacheManip::expirationTime(INT64_MAX));
    EXPECT_EQ(kemt::Datetime(1, 1, 1), gawa::CacheManip::expirationTime(INT64_MIN));
}

}  // close unnamed namespace
}  // close namespace gawa_cachemanip_test
