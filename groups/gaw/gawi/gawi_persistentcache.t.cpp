#include <gawi_persistentcache.h>

#include <gawi_cacheservice.h>

#include <gawa_testcaches.h>

#include <kemd_datum.h>
#include <kemd_datummapbuilder.h>
#include <kemma_localsequentialallocator.h>

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Fixture {
    gawa::TestCacheManager                manager;
    std::shared_ptr<gawa::TestAsyncCache> terminal = manager.addCache("hv2.terminal");
    std::shared_ptr<gawa::TestAsyncCache> user     = manager.addCache("hv2.user");
    gawi::CacheService                    service{&manager};
    gawi::PersistentCache                 cache{&service};

    kemma::LocalSequentialAllocator<512> arena;
    std::vector<std::string>             results;  // printed, one a completion

    gaxp::Cache::Completion record()
    {
        return [this](const kemd::Datum &result) {
            switch (result.type()) {
              case kemd::Datum::e_NIL:
                results.push_back("nil");
                break;
              case kemd::Datum::e_ERROR:
                results.push_back(
                    "error " + std::to_string(result.theError().code()) + ": "
                    + std::string(result.theError().message()));
                break;
              case kemd::Datum::e_BINARY: {
                const kemd::DatumBinaryRef bytes = result.theBinary();
                results.push_back(
                    "binary " + std::string(static_cast<const char *>(
                                                bytes.data()),
                                            std::size_t(bytes.size())));
              } break;
              default:
                results.push_back("other");
            }
        };
    }

    // {"useUserCache": user, "overwrite": true, "data": data (when given)}.
    kemd::Datum options(bool user, const char *data = nullptr)
    {
        kemd::DatumMapBuilder map(3, &arena);
        map.pushBack("useUserCache", kemd::Datum::createBoolean(user));
        map.pushBack("overwrite", kemd::Datum::createBoolean(true));
        if (data) {
            map.pushBack("data", kemd::Datum::copyString(data, &arena));
        }
        return map.commit();
    }
};

TEST(PersistentCacheTest, CreateWritesTheDataIntoTheItemOfTheChosenCache)
{
    Fixture f;
    ASSERT_EQ(0, f.cache.createItem("prefs", f.options(true, "bytes"), f.record()));
    ASSERT_EQ(1u, f.user->numRequests());
    EXPECT_EQ(0u, f.terminal->numRequests());
    const auto request = f.user->requests()[0];
    EXPECT_EQ("createItem", request.d_operation);
    EXPECT_EQ("prefs", request.d_key);
    EXPECT_TRUE(request.d_options.overwrite);

    auto item = std::make_shared<std::ostringstream>();
    f.user->completeWrite(0, item, true);
    EXPECT_EQ("bytes", item->str());
    ASSERT_EQ(1u, f.results.size());
    EXPECT_EQ("nil", f.results[0]);

    // No item to write into.
    ASSERT_EQ(0, f.cache.createItem("prefs", f.options(false), f.record()));
    f.terminal->completeWrite(0, nullptr, false);
    ASSERT_EQ(2u, f.results.size());
    EXPECT_EQ("error 1: Failed to create item", f.results[1]);
}

TEST(PersistentCacheTest, GetGivesTheItemsBytesOrAnError)
{
    Fixture f;
    ASSERT_EQ(0, f.cache.getItem("prefs", f.options(false), f.record()));
    f.terminal->completeRead(
        0, std::make_shared<std::istringstream>("item bytes"), true);
    ASSERT_EQ(1u, f.results.size());
    EXPECT_EQ("binary item bytes", f.results[0]);

    ASSERT_EQ(0, f.cache.getItem("absent", kemd::Datum::createNull(), f.record()));
    f.terminal->completeRead(1, nullptr, false);
    ASSERT_EQ(2u, f.results.size());
    EXPECT_EQ("error 1: Failed to get item", f.results[1]);
}

TEST(PersistentCacheTest, QueryAndDestroyPassTheHostsAnswerOn)
{
    Fixture                  f;
    std::vector<std::string> keys;
    ASSERT_EQ(0, f.cache.queryItems("p", f.options(false),
                                    [&](const kemd::Datum &status,
                                        const std::vector<std::string> &k) {
                                        EXPECT_EQ(kemd::Datum::e_NIL,
                                                  status.type());
                                        keys = k;
                                    }));
    f.terminal->completeInfo(0, {{"a", 1, 0}, {"b", 2, 0}}, true);
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), keys);

    ASSERT_EQ(0, f.cache.destroyItem("a", f.options(false), f.record()));
    ASSERT_EQ(0, f.cache.destroyItem("b", f.options(false), f.record()));
    f.terminal->completeStatus(1, true, "", false);
    f.terminal->completeStatus(2, false, "no such item", false);
    ASSERT_EQ(2u, f.results.size());
    EXPECT_EQ("nil", f.results[0]);
    EXPECT_EQ("error 1: no such item", f.results[1]);
}

TEST(PersistentCacheTest, RefusalsCallNothing)
{
    Fixture f;
    // No completion, options of the wrong types, a cache that refuses.
    EXPECT_EQ(-1, f.cache.getItem("x", f.options(false), gaxp::Cache::Completion()));
    kemd::DatumMapBuilder bad(1, &f.arena);
    bad.pushBack("overwrite", kemd::Datum::copyString("yes", &f.arena));
    EXPECT_EQ(-1, f.cache.createItem("x", bad.commit(), f.record()));
    f.terminal->setAnswer(-54);
    EXPECT_EQ(-54, f.cache.destroyItem("x", f.options(false), f.record()));
    f.terminal->forgetCompletions();
    EXPECT_TRUE(f.results.empty());
}

}  // close unnamed namespace
