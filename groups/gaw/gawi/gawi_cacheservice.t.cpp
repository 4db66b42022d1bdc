/*
 * Runs the cache service against in-memory test caches and checks what reaches the host side and
 * what comes back. A fixture registers one cache under each of the two names and puts a service
 * over their manager. The tests send requests through the service, read the records the caches
 * keep of them, and finish requests by index to make the completions run. Between them they cover
 * the choice of cache, the translation of the create options, the delivery of results, and the
 * cases in which nothing is sent.
 */
#include <gawi_cacheservice.h>

#include <gawa_testcaches.h>

#include <gaxt_conversionutil.h>

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The defaults describe a plain request: no overwriting and an expiration of 0, which the service
// does not pass on. Tests that care only about the choice of cache therefore give just the first
// argument.
gaxt::CacheOptions options(bool user, bool overwrite = false, std::int64_t expiration = 0)
{
    gaxt::CacheOptions o;
    o.useUserCache = user;
    o.overwrite    = overwrite;
    o.expiration   = expiration;
    return o;
}

// Members are initialized in declaration order, so the manager must stay first: both `addCache`
// calls and the service's constructor use it. Destruction runs the other way, so the service goes
// before the manager it points to.
struct Fixture {
    gawa::TestCacheManager                manager;
    std::shared_ptr<gawa::TestAsyncCache> terminal = manager.addCache("hv2.terminal");
    std::shared_ptr<gawa::TestAsyncCache> user     = manager.addCache("hv2.user");
    gawi::CacheService                    service{&manager};
};

// The operation names differ between the two sides: `queryItems` arrives at the cache as "getInfo"
// and `destroyItem` as "removeItem".
TEST(CacheServiceTest, EachOperationGoesToTheChosenCache)
{
    Fixture f;
    for (const bool useUser : {false, true}) {
        const gaxt::CacheOptions o = options(useUser);
        EXPECT_EQ(0, f.service.createItem("c", o, [](const std::shared_ptr<std::ostream> &) {}));
        EXPECT_EQ(0, f.service.getItem("g", o, [](const std::shared_ptr<std::istream> &) {}));
        EXPECT_EQ(0, f.service.queryItems("q", o, [](const std::vector<std::string> &) {}));
        EXPECT_EQ(0, f.service.destroyItem("d", o, [](bool, const std::string &) {}));
        // The fixture is shared by both passes, so the exact count matters: had the first pass
        // also reached the user cache, the second would find more than 4 requests there.
        const auto requests = (useUser ? f.user : f.terminal)->requests();
        // An assertion rather than an expectation, because the loop below indexes four entries.
        ASSERT_EQ(4u, requests.size()) << useUser;
        const char *expected[4][2] = {{"createItem", "c"}, {"getItem", "g"}, {"getInfo", "q"}, {"removeItem", "d"}};
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(expected[i][0], requests[i].d_operation);
            EXPECT_EQ(expected[i][1], requests[i].d_key);
        }
    }
    // Two passes of four operations make 8 lookups: the service asks the manager by name for each
    // operation and keeps no cache between them.
    EXPECT_EQ(8u, f.manager.asked().size());
}

TEST(CacheServiceTest, CreateItemOptions)
{
    Fixture f;
    struct Case {
        bool         overwrite;
        std::int64_t expiration;
        // What the cache should have received; -1 stands for an absent expiration. Both 0 and -5
        // must arrive as absent, 1 is the smallest value passed on, and INT64_MAX shows that the
        // value is not narrowed on the way.
        long long    stored;   // -1: none
    } cases[] = {{true, 3600, 3600}, {true, 0, -1}, {false, -5, -1}, {false, 1, 1}, {true, INT64_MAX, INT64_MAX}};
    for (const Case &c : cases) {
        EXPECT_EQ(0, f.service.createItem("k", options(false, c.overwrite, c.expiration),
                                          [](const std::shared_ptr<std::ostream> &) {}));
        // The cases share one cache, so the newest record is the one that belongs to this case.
        const auto request = f.terminal->requests().back();
        EXPECT_EQ(c.overwrite, request.d_options.overwrite) << c.expiration;
        // `value_or(-1)` folds an absent expiration into the table's -1. The two cannot be
        // confused, since a negative expiration is not passed on.
        EXPECT_EQ(c.stored, request.d_options.expiration.value_or(-1)) << c.expiration;
    }
}

// Each result is delivered once on the calling thread and once from another. The captured
// variables are read without a lock right after each `complete...` call, so that call must not
// return before the completion has run.
TEST(CacheServiceTest, CompletionsReceiveWhatTheCacheGives)
{
    for (const bool fromThread : {false, true}) {
        // A new fixture for each pass restarts the request indexes at 0, which the `complete...`
        // calls below count on.
        Fixture                               f;
        std::vector<std::vector<std::string>> listed;
        EXPECT_EQ(0, f.service.queryItems("p", options(false),
                                          [&](const std::vector<std::string> &keys) { listed.push_back(keys); }));
        EXPECT_EQ(0, f.service.queryItems("", options(false),
                                          [&](const std::vector<std::string> &keys) { listed.push_back(keys); }));
        // The first argument is the request's index within its own cache: the two queries are 0
        // and 1 in the terminal cache. The names are deliberately out of alphabetical order, so a
        // service that sorted them would fail.
        f.terminal->completeInfo(0, {{"second", 1, 0}, {"first", 2, 0}}, fromThread);
        // An empty listing still has to call the completion, with an empty vector; the size check
        // below counts that second call.
        f.terminal->completeInfo(1, {}, fromThread);
        ASSERT_EQ(2u, listed.size());
        EXPECT_EQ((std::vector<std::string>{"second", "first"}), listed[0]) << "in the listed order";
        EXPECT_TRUE(listed[1].empty());

        std::shared_ptr<std::istream> got;
        auto                          stream = std::make_shared<std::istringstream>("x");
        EXPECT_EQ(0, f.service.getItem("g", options(true), [&](const std::shared_ptr<std::istream> &s) { got = s; }));
        f.user->completeRead(0, stream, fromThread);
        // Compares the pointers, not the text: the completion must get the very stream the cache
        // gave.
        EXPECT_EQ(stream, got);

        std::string removal;
        EXPECT_EQ(0, f.service.destroyItem("d", options(true), [&](bool ok, const std::string &message) {
            removal = (ok ? "ok " : "failed ") + message;
        }));
        // Index 1, because the `getItem` above was request 0 in the user cache.
        f.user->completeStatus(1, false, "no such item", fromThread);
        EXPECT_EQ("failed no such item", removal);
    }
}

// Covers three ways for a request to fail: no cache of the name, a cache that answers non-zero,
// and an empty completion. One counter is shared by the first two, and it must stay at 0.
TEST(CacheServiceTest, RequestsNotSent)
{
    gawa::TestCacheManager none;
    gawi::CacheService     service(&none);
    int                    calls = 0;
    for (const bool useUser : {false, true}) {
        EXPECT_EQ(-1, service.createItem("k", options(useUser), [&](const auto &) { ++calls; }));
        EXPECT_EQ(-1, service.getItem("k", options(useUser), [&](const auto &) { ++calls; }));
        EXPECT_EQ(-1, service.queryItems("k", options(useUser), [&](const auto &) { ++calls; }));
        EXPECT_EQ(-1, service.destroyItem("k", options(useUser), [&](bool, const auto &) { ++calls; }));
    }
    // The lookup is made even though it fails, and only for the chosen name: four times the
    // terminal cache, then four times the user cache, with no attempt to fall back on the other.
    EXPECT_EQ((std::vector<std::string>{"hv2.terminal", "hv2.terminal", "hv2.terminal", "hv2.terminal",
                                        "hv2.user", "hv2.user", "hv2.user", "hv2.user"}),
              none.asked());

    Fixture f;
    // A value other than -1, so that the cache's own answer can be told apart from the service's
    // refusal.
    f.terminal->setAnswer(-54);
    EXPECT_EQ(-54, f.service.queryItems("k", options(false), [&](const auto &) { ++calls; }));
    EXPECT_EQ(-54, f.service.getItem("k", options(false), [&](const auto &) { ++calls; }));
    EXPECT_FALSE(f.terminal->requests()[0].d_sent);
    EXPECT_EQ(0, calls);

    // Empty completions are refused before anything is sent.
    EXPECT_EQ(-1, f.service.createItem("k", options(true), gawi::CacheService::CreateCompletion()));
    EXPECT_EQ(-1, f.service.getItem("k", options(true), gawi::CacheService::GetCompletion()));
    EXPECT_EQ(-1, f.service.queryItems("k", options(true), gawi::CacheService::QueryCompletion()));
    EXPECT_EQ(-1, f.service.destroyItem("k", options(true), gawi::CacheService::DestroyCompletion()));
    // The refused calls chose the user cache, so that is the one that must have seen nothing.
    EXPECT_EQ(0u, f.user->numRequests());
}

}  // close unnamed namespace
