/*
 * Checks the prefixing view against a fake host cache that answers at once and logs what it was
 * asked. The tests set the host's status and found names, call the view, then compare both the
 * answers that came back and the keys that reached the host. One test covers the operations on
 * single items, the other the cutting of queried names.
 */
#include <gaxi_prefixedcache.h>

#include <gaxt_conversionutil.h>

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Records each request and answers as told, inside the call.
class RecordingCache : public gaxp::Cache {
  public:
    struct Request {
        std::string               operation;
        std::string               key;
        // The address of the caller's options, not a copy, so a test can check that the very same
        // object came through. It is good only while those options live.
        const gaxt::CacheOptions *options;
    };

    std::vector<Request>          d_requests;
    // Returned by every operation, whatever the completion was given, so status and answer can be
    // tested apart.
    int                           d_status = 0;
    std::vector<std::string>      d_found;
    std::shared_ptr<std::ostream> d_output =
                                   std::make_shared<std::ostringstream>("out");
    std::shared_ptr<std::istream> d_input =
                                   std::make_shared<std::istringstream>("in");

    int record(const char *op, std::string_view key,
               const gaxt::CacheOptions &options)
    {
        // The key must be copied here: the view passes a temporary string that is gone once the
        // call ends.
        d_requests.push_back({op, std::string(key), &options});
        return d_status;
    }

    int createItem(std::string_view          key,
                   const gaxt::CacheOptions &options,
                   const CreateCompletion   &completion) override
    {
        // The completion runs before the request is logged, so a completion that looked at
        // `d_requests` would not find its own request there yet.
        completion(d_output);
        return record("create", key, options);
    }
    int getItem(std::string_view          key,
                const gaxt::CacheOptions &options,
                const GetCompletion      &completion) override
    {
        completion(d_input);
        return record("get", key, options);
    }
    int queryItems(std::string_view          query,
                   const gaxt::CacheOptions &options,
                   const QueryCompletion    &completion) override
    {
        completion(d_found);
        return record("query", query, options);
    }
    int destroyItem(std::string_view          key,
                    const gaxt::CacheOptions &options,
                    const DestroyCompletion  &completion) override
    {
        completion(false, "gone already");
        return record("destroy", key, options);
    }
};

TEST(PrefixedCacheTest, NamesCarryThePrefix)
{
    RecordingCache           host;
    gaxi::PrefixedCache      cache(&host, "resolutions");
    const gaxt::CacheOptions options;
    std::vector<std::string> answers;

    // A nonzero status does not stop the host from answering, so the get below must deliver both
    // -9 and the stream.
    host.d_status = -9;  // statuses pass through
    EXPECT_EQ(-9, cache.getItem("abc", options,
                                [&](const std::shared_ptr<std::istream> &s) {
                                    // Compares the shared pointers, which shows that the host's
                                    // own stream object arrived and not one with equal content.
                                    answers.push_back(
                                        s == host.d_input ? "in" : "?");
                                }));
    host.d_status = 0;
    EXPECT_EQ(0, cache.createItem("trade-1.2", options,
                                  [&](const std::shared_ptr<std::ostream> &s) {
                                      answers.push_back(
                                          s == host.d_output ? "out" : "?");
                                  }));
    // An empty key is passed on as well; the host then sees the prefix and the dash alone.
    EXPECT_EQ(0, cache.destroyItem("", options,
                                   [&](bool success, const std::string &m) {
                                       answers.push_back(
                                           (success ? "yes " : "no ") + m);
                                   }));
    // The host answers inside each call, so the answers stand in call order, one for each
    // completion.
    EXPECT_EQ((std::vector<std::string>{"in", "out", "no gone already"}),
              answers);

    ASSERT_EQ(3u, host.d_requests.size());
    EXPECT_EQ("get", host.d_requests[0].operation);
    EXPECT_EQ("resolutions-abc", host.d_requests[0].key);
    EXPECT_EQ(&options, host.d_requests[0].options);
    EXPECT_EQ("create", host.d_requests[1].operation);
    EXPECT_EQ("resolutions-trade-1.2", host.d_requests[1].key);
    EXPECT_EQ("destroy", host.d_requests[2].operation);
    EXPECT_EQ("resolutions-", host.d_requests[2].key);
}

TEST(PrefixedCacheTest, QueriedNamesLoseThePrefix)
{
    // `line` names the failing row in messages. For "resolutions" 12 characters are cut, so
    // "other-names-here" loses "other-names-" and leaves "here". For an empty prefix one character
    // is cut: "bc" gives "c" and "x" gives an empty name.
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
        // A new host for each row keeps the request count below at one.
        RecordingCache      host;
        gaxi::PrefixedCache cache(&host, row.prefix);
        host.d_found = row.found;
        // The start value differs from every expected list. Without it, the row that expects no
        // names would pass even if the completion never ran.
        std::vector<std::string> got{"untouched"};
        const gaxt::CacheOptions options;
        EXPECT_EQ(0, cache.queryItems(
                         "*", options,
                         [&](const std::vector<std::string> &keys) {
                             got = keys;
                         }))
            << "line " << row.line;
        EXPECT_EQ(row.expected, got) << "line " << row.line;
        ASSERT_EQ(1u, host.d_requests.size());
        // The query text gets the prefix like a key does, so an empty prefix still sends "-*".
        EXPECT_EQ(std::string(row.prefix) + "-*", host.d_requests[0].key)
            << "line " << row.line;
    }
}

}  // namespace
