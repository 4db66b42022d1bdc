/*
 * Tests the one-shot behaviour of ResolveModelContext, the text it logs and prints, and the member
 * order of the request records. The fixture sends log records to an in-memory observer, so a test
 * can count them and compare category, severity and message. Completions capture locals of the
 * test by reference, so they have to run, or be destroyed, before the test returns.
 */
#include <moqat_resolvemodelcontext.h>

#include <moqat_modelrequests.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <thread>
#include <vector>

namespace moqat_resolvemodelcontext_test {
namespace {

using moqat::ResolveModelContext;

struct ResolveModelContextTest : ::testing::Test {
    // Declared before `logging`, which receives its address: members are destroyed in reverse
    // order, so the observer outlives the manager.
    kivl_TestObserver  observer;
    kivl_LoggerManager logging{&observer, levels()};

    static kivl_LoggerManagerConfiguration levels()
    {
        kivl_LoggerManagerConfiguration c;
        c.setDefaultThresholdLevels(kivl_Severity::e_TRACE, kivl_Severity::e_TRACE, 0, 0);
        return c;
    }
};

TEST_F(ResolveModelContextTest, DefaultsAreEmptyAndRetryable)
{
    ResolveModelContext context;
    EXPECT_EQ("", context.modelName());
    EXPECT_TRUE(context.tags().empty());
    EXPECT_TRUE(context.groups().empty());
    EXPECT_FALSE(context.respondWithResolution());
    EXPECT_TRUE(context.retryable());
    EXPECT_EQ("", context.resolutionKey());
    EXPECT_FALSE(context.hasCompletion());
}

TEST_F(ResolveModelContextTest, ResolveTwiceRunsOnceAndLogsOneError)
{
    ResolveModelContext context;
    context.setModelName("a.b");
    context.tags()["k"] = "v";
    std::vector<bool> calls;
    // Comparing addresses shows that the completion receives the context itself and not a copy.
    context.setCompletion([&](ResolveModelContext &c, bool resolved) {
        EXPECT_EQ(&context, &c);
        calls.push_back(resolved);
    });
    context.resolve(true);
    EXPECT_FALSE(context.hasCompletion());
    // The first call took the completion, so this one only logs; its `false` must not appear in
    // `calls`.
    context.resolve(false);
    ASSERT_EQ(1u, calls.size());
    EXPECT_TRUE(calls[0]);
    ASSERT_EQ(1, observer.numPublications());
    const auto record = observer.publication(0);
    EXPECT_EQ("MOQAT.RESOLVEMODELCONTEXT", record.category);
    EXPECT_EQ(kivl_Severity::e_ERROR, record.severity);
    // "Tags: " comes from the log statement and "Tags = " from the attribute streamed after it,
    // hence both words.
    EXPECT_EQ("Calling 'resolve' on an already-resolved ResolveModelContext."
              "  ModelName: a.b, Tags: Tags = [ [ k v ] ]",
              record.message);
}

TEST_F(ResolveModelContextTest, FailedResolutionKeepsTheMembers)
{
    ResolveModelContext context;
    context.setModelName("m");
    context.groups().insert("g");
    context.setRetryable(false);
    // Starts as true so that the false checked below can only come from the completion having run.
    bool seen = true;
    context.setCompletion([&](ResolveModelContext &c, bool resolved) {
        seen = resolved;
        EXPECT_EQ("m", c.modelName());
        EXPECT_EQ(1u, c.groups().size());
        EXPECT_FALSE(c.retryable());
    });
    context.resolve(false);
    EXPECT_FALSE(seen);
    EXPECT_EQ("m", context.modelName());
}

TEST_F(ResolveModelContextTest, RacingResolvesRunTheCompletionOnce)
{
    // One round may let either thread finish before the other begins; repeating makes a real
    // overlap likelier.
    for (int round = 0; round < 50; ++round) {
        auto             context = std::make_shared<ResolveModelContext>();
        std::atomic<int> runs{0};
        context->setCompletion([&](ResolveModelContext &, bool) { ++runs; });
        // The thread holds its own shared pointer to the context, captured by value.
        std::thread other([context] { context->resolve(true); });
        context->resolve(true);
        // Joined before the check, so both calls are over when `runs` is read and before it goes
        // out of scope.
        other.join();
        EXPECT_EQ(1, runs.load());
    }
}

TEST_F(ResolveModelContextTest, UnresolvedContextDestroysItsCompletionUnrun)
{
    auto marker = std::make_shared<int>(0);
    bool ran    = false;
    {
        auto context = std::make_shared<ResolveModelContext>();
        context->setCompletion([marker, &ran](ResolveModelContext &, bool) { ran = true; });
        // One reference is `marker`, the other the copy captured by the stored completion.
        EXPECT_EQ(2, marker.use_count());
        EXPECT_EQ(1, context.use_count());   // the completion holds no reference
    }
    EXPECT_FALSE(ran);
    // Back to one: the captured copy went with the context, so the completion was destroyed and
    // not merely skipped.
    EXPECT_EQ(1, marker.use_count());
}

TEST_F(ResolveModelContextTest, RequestPrintsNameAndTagList)
{
    std::ostringstream one;
    one << moqat::ResolveModelRequest("x.y", {{"a", "1"}, {"b", "2"}});
    EXPECT_EQ("[ ModelName = x.y TagList = [ [ a 1 ] [ b 2 ] ] ]", one.str());
    std::ostringstream none;
    none << moqat::ResolveModelRequest("m", {});
    // An empty tag map still prints its brackets, with a single space between them.
    EXPECT_EQ("[ ModelName = m TagList = [ ] ]", none.str());
}

TEST_F(ResolveModelContextTest, RequestsKeepTheirMembersInOrder)
{
    // Neighbouring arguments of the same type get different values, so two swapped members would
    // show up below.
    const moqat::RecapModelRequest recap("m", {{"t", "v"}}, {"f"}, {"g"}, 0,
                                         moqat::RecapModelRequest::k_OPEN_END, 9);
    EXPECT_EQ("m", recap.modelName);
    EXPECT_EQ("v", recap.tags.at("t"));
    EXPECT_EQ(std::vector<std::string>{"f"}, recap.fields);
    EXPECT_EQ(std::vector<std::string>{"g"}, recap.groups);
    EXPECT_EQ(0u, recap.beginSeqId);
    EXPECT_EQ(~std::uint64_t(0), recap.endSeqId);
    EXPECT_EQ(9u, recap.requestId);
    // The four lists have the same type, so only their distinct contents can reveal a mix-up in
    // the constructor.
    const moqat::ChangeModelRequest change("m", {}, {"a"}, {"r"}, {"ga"}, {"gr"});
    EXPECT_EQ(std::vector<std::string>{"a"}, change.addedFields);
    EXPECT_EQ(std::vector<std::string>{"r"}, change.removedFields);
    EXPECT_EQ(std::vector<std::string>{"ga"}, change.addedGroups);
    EXPECT_EQ(std::vector<std::string>{"gr"}, change.removedGroups);
    EXPECT_TRUE(change.tags.empty());
}

}  // namespace
}  // namespace moqat_resolvemodelcontext_test
