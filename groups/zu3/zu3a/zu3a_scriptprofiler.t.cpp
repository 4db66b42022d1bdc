/*
 * Checks the key and title scheme, the two sources of errors, and the clean-up on destruction of
 * the script profiler. The tests drive it through real engine profiles and look at the results, at
 * the count of running profiles and at the engine's answer for a title used directly. The fixture
 * supplies the V8 scope and a counting allocator, and its destructor drops the profiling data kept
 * for the isolate, so one test does not hand running profiles to the next.
 */
#include <zu3a_scriptprofiler.h>

#include <zu3u_profileutil.h>
#include <zu3u_v8testenvironment.h>
#include <zu3u_v8testutil.h>

#include <zukt_callcontext.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using zu3u::ProfileUtil;

class ScriptProfilerTest : public ::testing::Test {
  protected:
    // The body runs before the members are destroyed, so d_scope is still open here. The profilers
    // are locals of the test bodies and are gone by now.
    ~ScriptProfilerTest() override
    {
        ProfileUtil::releaseIsolateData(zu3u::V8TestUtil::isolate());
    }

    // Flattens a result to one comparable string: code 1 with message "x" gives "1 x", and a
    // result of another type gives "no error".
    static std::string errorOf(const kemd::ManagedDatum &result)
    {
        if (result.datum().type() != kemd::Datum::e_ERROR) {
            return "no error";
        }
        return std::to_string(result.datum().theError().code()) + " " +
               std::string(result.datum().theError().message());
    }

    zu3u::V8TestScope    d_scope;
    kyrma::TestAllocator d_allocator;
};

TEST_F(ScriptProfilerTest, KeysCountUpAndTitlesNameTheInstance)
{
    zu3a::ScriptProfiler first(&d_allocator);
    zu3a::ScriptProfiler second(&d_allocator);
    // Only the difference is fixed, because the process-wide count depends on how many profilers
    // were constructed earlier.
    EXPECT_EQ(first.instanceId() + 1, second.instanceId());
    EXPECT_EQ("zu3a::ScriptProfiler:" + std::to_string(first.instanceId()) +
                  ":0",
              first.profileTitle(0));

    kemd::ManagedDatum result(&d_allocator);
    EXPECT_EQ(0, first.startProfiling(&result).theInteger());
    EXPECT_EQ(1, first.startProfiling(&result).theInteger());
    // Each instance counts its own keys, so 0 is running twice now, under two titles.
    EXPECT_EQ(0, second.startProfiling(&result).theInteger());
    EXPECT_EQ(kemd::Datum::e_NIL, result.datum().type()) << "untouched";

    // Key 0 is stopped while key 1 of the same instance still runs, so profiles need not end in
    // the reverse order of their start.
    kemd::Datum profile = first.stopProfiling(
                  &result, 0, kemd::Datum::copyString("data", &d_allocator));
    ASSERT_EQ(kemd::Datum::e_MAP, profile.type()) << errorOf(result);
    EXPECT_EQ(first.profileTitle(0),
              profile.theMap().find("title")->theString());
    EXPECT_EQ("topDown", profile.theMap().find("rootType")->theString());
    EXPECT_EQ("data", profile.theMap().find("userData")->theString());

    // Key 0 is free again at this point, yet the counter goes on from 2.
    EXPECT_EQ(2, first.startProfiling(&result).theInteger())
        << "keys are never reused";
    first.stopProfiling(&result, 2, kemd::Datum::createNull());
    second.stopProfiling(&result, 0, kemd::Datum::createNull());
    EXPECT_EQ("no error", errorOf(result));
    first.stopProfiling(&result, 1, kemd::Datum::createNull());
    EXPECT_EQ("no error", errorOf(result));
}

TEST_F(ScriptProfilerTest, UnknownKeysAndTheEnginesErrors)
{
    zu3a::ScriptProfiler profiler(&d_allocator);
    zu3a::ScriptProfiler other(&d_allocator);
    kemd::ManagedDatum   result(&d_allocator);
    profiler.startProfiling(&result);  // 0
    other.startProfiling(&result);     // 0
    other.startProfiling(&result);     // 1

    profiler.stopProfiling(&result, 0, kemd::Datum::createNull());
    EXPECT_EQ("no error", errorOf(result));
    // The first stop erased key 0, so the second one fails in the key lookup and does not reach
    // the engine.
    kemd::Datum again = profiler.stopProfiling(&result, 0,
                                               kemd::Datum::createNull());
    EXPECT_EQ(kemd::Datum::e_ERROR, again.type());
    EXPECT_EQ("1 script profile key not found", errorOf(result));
    // Key 1 is running in `other`, but the lookup sees only the profiler's own set.
    profiler.stopProfiling(&result, 1, kemd::Datum::createNull());
    EXPECT_EQ("1 script profile key not found", errorOf(result))
        << "the other instance's key";
    profiler.stopProfiling(&result, 7, kemd::Datum::createNull());
    EXPECT_EQ("1 script profile key not found", errorOf(result));

    // Someone stops the title behind the profiler's back.
    kemd::ManagedDatum stolen(&d_allocator);
    ProfileUtil::stopProfiling(&stolen, other.profileTitle(1),
                               kemd::Datum::createNull(), false);
    // The key is still in the set of `other`, so this call passes the lookup and the error comes
    // from the engine, with a different message from the one above.
    other.stopProfiling(&result, 1, kemd::Datum::createNull());
    EXPECT_EQ("1 JavaScript CPU profiler not running", errorOf(result));
    other.stopProfiling(&result, 1, kemd::Datum::createNull());
    EXPECT_EQ("1 script profile key not found", errorOf(result))
        << "the key went all the same";

    // The call-context forms move errors into the context.
    zukt::CallContext context(&d_allocator);
    other.stopProfiling(&context, 1, kemd::Datum::createNull());
    ASSERT_TRUE(context.hasError());
    EXPECT_EQ("script profile key not found",
              context.pendingError().message());
}

TEST_F(ScriptProfilerTest, DestructionDiscardsWhatRuns)
{
    // Comparing with a starting count keeps the test independent of profiles that may already be
    // running.
    int before = ProfileUtil::numRunningProfiles();
    std::string title;
    {
        zu3a::ScriptProfiler profiler(&d_allocator);
        kemd::ManagedDatum   result(&d_allocator);
        profiler.startProfiling(&result);
        profiler.startProfiling(&result);
        EXPECT_EQ(before + 2, ProfileUtil::numRunningProfiles());
        // The title is saved because it is needed after the profiler has gone.
        title = profiler.profileTitle(1);
    }
    EXPECT_EQ(before, ProfileUtil::numRunningProfiles());
    kemd::ManagedDatum result(&d_allocator);
    // Asking the engine for the title shows that this very profile ended, which the count alone
    // would not tell.
    ProfileUtil::stopProfiling(&result, title, kemd::Datum::createNull(),
                               false);
    EXPECT_EQ("1 JavaScript CPU profiler not running", errorOf(result));
    // The error is released first, so that the block count below covers only what the profiler and
    // the engine might have left behind.
    result.clear();
    EXPECT_EQ(0, d_allocator.numBlocksInUse());
}

}  // close unnamed namespace
