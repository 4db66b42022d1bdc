#include <gaxi_prefixedcache.h>

#include <kemd_datum.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Records each request and answers as told.
class RecordingCache : public gaxp::Cache {
  public:
    struct Request {
        std::string        operation;
        std::string        name;
        const kemd::Datum *argument;
    };

    std::vector<Request>     d_requests;
    int                      d_status = 0;
    std::vector<std::string> d_found;
    kemd::Datum              d_result = kemd::Datum::createInteger(7);

    int record(const char *op, std::string_view name, const kemd::Datum &arg)
    {
        d_requests.push_back({op, std::string(name), &arg});
        return d_status;
    }

    int createItem(std::string_view   name,
                   const kemd::Datum &argument,
                   const Completion  &completion) override
    {
        completion(d_result);
        return record("create", name, argument);
    }
    int getItem(std::string_view   name,
                const kemd::Datum &argument,
                const Completion  &completion) override
    {
        completion(d_result);
        return record("get", name, argument);
    }
    int queryItems(std::string_view       pattern,
                   const kemd::Datum     &argument,
                   const QueryCompletion &completion) override
    {
        completion(d_result, d_found);
        return record("query", pattern, argument);
    }
    int destroyItem(std::string_view   name,
                    const kemd::Datum &argument,
                    const Completion  &completion) override
    {
        completion(d_result);
        return record("destroy", name, argument);
    }
};

TEST(PrefixedCacheTest, NamesCarryThePrefix)
{
    RecordingCache      host;
    gaxi::PrefixedCache cache(&host, "resolutions");
    const kemd::Datum   argument = kemd::Datum::createInteger(3);
    int                 completions = 0;
    auto done = [&](const kemd::Datum &result) {
        EXPECT_EQ(7, result.theInteger());
        ++completions;
    };

    host.d_status = -9;  // statuses pass through
    EXPECT_EQ(-9, cache.getItem("abc", argument, done));
    host.d_status = 0;
    EXPECT_EQ(0, cache.createItem("trade-1.2", argument, done));
    EXPECT_EQ(0, cache.destroyItem("", argument, done));
    EXPECT_EQ(3, completions);

    ASSERT_EQ(3u, host.d_requests.size());
    EXPECT_EQ("get", host.d_requests[0].operation);
    EXPECT_EQ("resolutions-abc", host.d_requests[0].name);
    EXPECT_EQ(&argument, host.d_requests[0].argument);
    EXPECT_EQ("create", host.d_requests[1].operation);
    EXPECT_EQ("resolutions-trade-1.2", host.d_requests[1].name);
    EXPECT_EQ("destroy", host.d_requests[2].operation);
    EXPECT_EQ("resolutions-", host.d_requests[2].name);
}

TEST(PrefixedCacheTest, QueriedNamesLoseThePrefix)
{
    static const struct {
        int                      line;
        const char              *prefix;
        std::vector<std::string> found;
        std::vector<std::string> expected;
    } DATA[] = {
        {__LINE__, "resolutions", {"resolutions-abc", "resolutions-x"},
         {"abc", "x"}},
        // Not tested for the prefix: the same count is cut from any name.
        {__LINE__, "resolutions", {"other-names-here", "short", ""},
         {"here", "", ""}},
        {__LINE__, "", {"-a", "bc", "x"}, {"a", "c", ""}},
        {__LINE__, "p", {}, {}},
    };
    for (const auto &row : DATA) {
        RecordingCache      host;
        gaxi::PrefixedCache cache(&host, row.prefix);
        host.d_found = row.found;
        std::vector<std::string> got{"untouched"};
        const kemd::Datum        argument = kemd::Datum::createNull();
        EXPECT_EQ(0, cache.queryItems(
                         "*", argument,
                         [&](const kemd::Datum              &status,
                             const std::vector<std::string> &names) {
                             EXPECT_EQ(7, status.theInteger());
                             got = names;
                         }))
            << "line " << row.line;
        EXPECT_EQ(row.expected, got) << "line " << row.line;
        ASSERT_EQ(1u, host.d_requests.size());
        EXPECT_EQ(std::string(row.prefix) + "-*", host.d_requests[0].name)
            << "line " << row.line;
    }
}

}  // namespace
