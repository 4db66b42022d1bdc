/*
 * Checks the forwarding cache from end to end: calls enter at the cache, pass through a real
 * service, and are recorded by test caches, which then finish them. The tests therefore also
 * depend on the service's choice of cache and on its answers. Requests are finished by their index
 * in the cache that received them, so the order of the calls within a test matters.
 */
#include <gawi_persistentcache.h>

#include <gawi_cacheservice.h>

#include <gawa_testcaches.h>

#include <gaxt_conversionutil.h>

#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The declaration order is the order of dependence: the service points to the manager and the
// cache to the service, so each is built after, and destroyed before, what it uses.
struct CacheFixture {
    gawa::TestCacheManager                manager;
    std::shared_ptr<gawa::TestAsyncCache> terminal = manager.addCache("hv2.terminal");
    std::shared_ptr<gawa::TestAsyncCache> user     = manager.addCache("hv2.user");
    gawi::CacheService                    service{&manager};
    gawi::PersistentCache                 cache{&service};

    static gaxt::CacheOptions options(bool user)
    {
        gaxt::CacheOptions result;
        result.useUserCache = user;
        // Set for all requests, though only the create test looks at it on the far side.
        result.overwrite    = true;
        return result;
    }
};

TEST(PersistentCacheTest, CreateHandsTheItemsStreamFromTheChosenCache)
{
    CacheFixture                       f;
    std::shared_ptr<std::ostream> given;
    int                           calls = 0;
    ASSERT_EQ(0, f.cache.createItem(
                     "prefs", CacheFixture::options(true),
                     [&](const std::shared_ptr<std::ostream> &stream) {
                         given = stream;
                         ++calls;
                     }));
    ASSERT_EQ(1u, f.user->numRequests());
    // The other cache must stay untouched, which shows that the options survive the extra layer.
    EXPECT_EQ(0u, f.terminal->numRequests());
    const auto request = f.user->requests()[0];
    EXPECT_EQ("createItem", request.d_operation);
    EXPECT_EQ("prefs", request.d_key);
    EXPECT_TRUE(request.d_options.overwrite);

    auto item = std::make_shared<std::ostringstream>();
    f.user->completeWrite(0, item, true);
    ASSERT_EQ(1, calls);
    ASSERT_TRUE(given);
    *given << "bytes";
    // Flushed before the text is compared, so the check does not depend on buffering. The bytes
    // turn up in `item` because the completion received that same stream.
    given->flush();
    EXPECT_EQ("bytes", item->str());
}

TEST(PersistentCacheTest, GetQueryAndDestroyPassTheHostsAnswersOn)
{
    CacheFixture     f;
    // Three outcomes stay distinct: "unset" when the completion never ran, "none" when it got an
    // empty stream pointer, otherwise the bytes read.
    std::string read = "unset";
    ASSERT_EQ(0, f.cache.getItem(
                     "prefs", CacheFixture::options(false),
                     [&](const std::shared_ptr<std::istream> &stream) {
                         read = stream ? std::string(
                                             std::istreambuf_iterator<char>(*stream),
                                             std::istreambuf_iterator<char>())
                                       : "none";
                     }));
    f.terminal->completeRead(
        0, std::make_shared<std::istringstream>("item bytes"), true);
    EXPECT_EQ("item bytes", read);

    std::vector<std::string> keys;
    ASSERT_EQ(0, f.cache.queryItems("p", CacheFixture::options(false),
                                    [&](const std::vector<std::string> &k) {
                                        keys = k;
                                    }));
    // Index 1: the `getItem` above took index 0 in the same cache.
    f.terminal->completeInfo(1, {{"a", 1, 0}, {"b", 2, 0}}, true);
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), keys);

    std::vector<std::string> statuses;
    auto destroyed = [&](bool success, const std::string &message) {
        // `std::to_string` turns the flag into "1" or "0", so success with an empty message gives
        // "1 ", with the trailing space.
        statuses.push_back(std::to_string(success) + " " + message);
    };
    ASSERT_EQ(0, f.cache.destroyItem("a", CacheFixture::options(false), destroyed));
    ASSERT_EQ(0, f.cache.destroyItem("b", CacheFixture::options(false), destroyed));
    // The read and the listing were requests 0 and 1, so the two removals are 2 and 3.
    f.terminal->completeStatus(2, true, "", false);
    f.terminal->completeStatus(3, false, "no such item", false);
    EXPECT_EQ((std::vector<std::string>{"1 ", "0 no such item"}), statuses);
}

TEST(PersistentCacheTest, RefusalsOfTheServiceAreTheCaches)
{
    CacheFixture f;
    f.terminal->setAnswer(-54);
    bool called = false;
    EXPECT_EQ(-54, f.cache.destroyItem(
                       "x", CacheFixture::options(false),
                       [&](bool, const std::string &) { called = true; }));
    // The flag is checked only after the test cache has been told to drop its completions, so
    // neither the refusal nor the drop may call one.
    f.terminal->forgetCompletions();
    EXPECT_FALSE(called);
}

}  // close unnamed namespace
