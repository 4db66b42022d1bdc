/*
 * Runs the resolver over a test transport that records what is sent and replies with a prepared
 * answer or a refusal. Log records go to an observer and callback arguments into a shared `Calls`,
 * so a test can compare the requests sent, the callbacks run and the errors logged. One test
 * follows successful requests, the other a refused send and then an error answer.
 */
#include <hlzi_corvaneresolver.h>

#include <hlzi_testcorvanetransport.h>

#include <hlzt_resolution.h>
#include <hlzt_resolveroptions.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

// The whole file, tests too, in a namespace of its own: the test files
// of this package are compiled in batches (UNITY_TESTS), and its
// file-local names must not meet another file's.
namespace hlzi_corvaneresolver_test {
namespace {

// Sets the second threshold to TRACE and the other three to 0. The log checks below depend on the
// records reaching the observer.
kivl_LoggerManagerConfiguration everyRecord()
{
    kivl_LoggerManagerConfiguration configuration;
    configuration.setDefaultThresholdLevels(0, kivl_Severity::e_TRACE, 0, 0);
    return configuration;
}

// The same index in both vectors belongs to the same callback run, as `recorder` appends to both
// each time.
struct Calls {
    std::vector<std::string>      errors;
    std::vector<hlzt::Resolution> resolutions;
};

// The returned callback shares ownership of `calls`, so recording stays valid however long a copy
// of the callback is kept. The error text is copied into a string because a view does not keep its
// characters alive.
hlzp::Resolver::ResolveCallback recorder(const std::shared_ptr<Calls> &calls)
{
    return [calls](std::string_view error, const hlzt::Resolution &r) {
        calls->errors.emplace_back(error);
        calls->resolutions.push_back(r);
    };
}

class CorvaneResolverTest : public ::testing::Test {
  protected:
    CorvaneResolverTest()
    : d_manager(&d_observer, everyRecord())
    , d_factory(64)
    {
    }

    // Keeps only the ERROR messages of the resolver's own category, so that records from other
    // components cannot upset the exact comparisons.
    std::vector<std::string> errors()
    {
        std::vector<std::string> result;
        for (const auto &p : d_observer.publications()) {
            if (p.category == "HLZI.CORVANERESOLVER"
                && p.severity == kivl_Severity::e_ERROR) {
                result.push_back(p.message);
            }
        }
        return result;
    }

    // Declared before `d_manager`, which is constructed with the observer's address: the observer
    // is thus built first and destroyed last.
    kivl_TestObserver             d_observer;
    kivl_LoggerManager            d_manager;
    kuwb::PooledBlobBufferFactory d_factory;
    hlzi::TestCorvaneTransport    d_transport;
    kyrma::TestAllocator          d_ta;
};

TEST_F(CorvaneResolverTest, ExtraContentsThenTheBundle)
{
    corvane::Response response;
    // `v` refers to the single version nested inside `response`, so filling it fills the answer;
    // this is done before the transport is given the response.
    corvane::ResolvedContentVersion &v = response.makeResolveContent()
                                             .makeValue()
                                             .resolutions()
                                             .emplace_back()
                                             .versions()
                                             .emplace_back();
    v.contentName() = "app";
    v.version()     = "2.1.4";
    v.typeData()    = "h";
    d_transport.answerWith(response);

    auto calls = std::make_shared<Calls>();
    {
        // The map is written with the worker entry first, but std::map iterates in key order, so
        // "sys-client-bootstrap" is expected first in the request.
        hlzi::CorvaneResolver resolver(&d_factory, &d_transport,
                                       {{"sys-worker-bootstrap", "1"},
                                        {"sys-client-bootstrap", "1"}},
                                       &d_ta);
        EXPECT_EQ(0, resolver.resolve(recorder(calls), "app", "2.1",
                                      hlzt::ResolverOptions()));
        // Independent calls: the extra contents are not changed by one.
        EXPECT_EQ(0, resolver.resolve(recorder(calls), "other", "3",
                                      hlzt::ResolverOptions()));
        EXPECT_EQ(2u, resolver.contents().size());
    }
    // Checked once the resolver is destroyed: nothing taken from `d_ta` may remain, even though
    // `calls` is still alive.
    EXPECT_EQ(0, d_ta.numBlocksInUse());

    const auto sent = d_transport.sent();
    ASSERT_EQ(2u, sent.size());
    ASSERT_EQ(0, sent[0].decoded);
    const auto &contents = sent[0].request.resolveContent().content();
    // Two extra contents and the bundle make three. The assertion ends the test here if the count
    // is wrong, before the loop indexes the list.
    ASSERT_EQ(3u, contents.size());
    const char *const expected[][2] = {{"sys-client-bootstrap", "1"},
                                       {"sys-worker-bootstrap", "1"},
                                       {"app", "2.1"}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(expected[i][0], contents[i].contentName());
        EXPECT_EQ(expected[i][1], contents[i].minVersion());
        EXPECT_EQ(corvane::ContentType::e_BUNDLE, contents[i].contentType());
    }
    EXPECT_EQ("other",
              sent[1].request.resolveContent().content().back().contentName());

    // Both requests receive the same prepared answer, so there are two entries, and an empty error
    // marks success.
    ASSERT_EQ(2u, calls->errors.size());
    EXPECT_EQ("", calls->errors[0]);
    ASSERT_EQ(1u, calls->resolutions[0].versions.size());
    EXPECT_EQ("2.1.4", calls->resolutions[0].versions[0].ratedVersion);
    EXPECT_TRUE(errors().empty());
}

TEST_F(CorvaneResolverTest, Failures)
{
    hlzi::CorvaneResolver resolver(&d_factory, &d_transport,
                                   {{"sys-client-bootstrap", "1"}});
    auto calls = std::make_shared<Calls>();

    // Refused by the transport: -2, logged, no callback.
    d_transport.refuseWith(-4);
    // The transport's own code, -4, does not reach the caller, who sees the resolver's -2 for a
    // failed send.
    EXPECT_EQ(-2, resolver.resolve(recorder(calls), "app", "2.1",
                                   hlzt::ResolverOptions()));
    EXPECT_EQ(std::vector<std::string>{"Unable to resolve bundle 'app' version "
                                       "'2.1' due to: Failed to send "
                                       "resolution request to corvane"},
              errors());
    EXPECT_TRUE(calls->errors.empty());

    // An error answer: the text and a default resolution.
    d_transport.refuseWith(0);
    corvane::Response response;
    response.makeResolveContent().makeError().makeGeneric("unknown bundle");
    d_transport.answerWith(response);
    // Returns 0 although the answer is an error: the request was sent, and the failure arrives
    // through the callback.
    EXPECT_EQ(0, resolver.resolve(recorder(calls), "app", "2.1",
                                  hlzt::ResolverOptions()));
    ASSERT_EQ(1u, calls->errors.size());
    EXPECT_EQ("Got error response from corvane: unknown bundle",
              calls->errors[0]);
    EXPECT_EQ(hlzt::Resolution(), calls->resolutions[0]);
}

}  // close unnamed namespace
}  // close namespace hlzi_corvaneresolver_test
