/*
 * Takes real CPU profiles on the test isolate and checks the values and counts that come back. The
 * fixture supplies a context, a busy loop for the sampler to see and a lookup helper; `checkNode`
 * walks a returned tree and adds up its samples. The number of running profiles belongs to the
 * whole process, so tests that look at it compare with the value read at their start, not with 0.
 * Whatever a test leaves running is dropped with the isolate's profiler when the fixture ends.
 */
#include <zu3u_profileutil.h>

#include <zu3u_v8testenvironment.h>
#include <zu3u_v8testutil.h>

#include <zukt_callcontext.h>
#include <zuku_jsonutil.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using zu3u::ProfileUtil;
using zu3u::V8TestUtil;

class ProfileUtilTest : public ::testing::Test {
  protected:
    ~ProfileUtilTest() override
    {
        // Runs before `d_scope` is destroyed, so the context is still entered. It also clears up
        // after a test that a failed ASSERT ended before its stop call; otherwise that title would
        // still count as running in the next test.
        ProfileUtil::releaseIsolateData(V8TestUtil::isolate());
    }

    // Keeps the engine busy long enough to be sampled: for a span of the
    // wall clock, not a count of steps, since on a loaded machine the
    // sampling thread may not run at all while a fixed few milliseconds of
    // work go by.
    void work()
    {
        // At one sample per 1000 microseconds, the 200 ms loop leaves room for about 200 samples.
        // `outer` spends its time in calls of `spin`, so `spin` is where samples should land.
        V8TestUtil::run(d_scope.context(),
                        "function spin(n) { let s = 0;"
                        "  for (let i = 0; i < n; ++i) s += Math.sqrt(i);"
                        "  return s; }"
                        "function outer() { let s = 0;"
                        "  const end = Date.now() + 200;"
                        "  do { s += spin(1e5); } while (Date.now() < end);"
                        "  return s; }"
                        "outer();");
    }

    // The member `key` of the MAP `map`.
    static const kemd::Datum &member(const kemd::Datum &map, const char *key)
    {
        // A missing key yields this shared nil instead of a null pointer. A found member is a
        // reference into the map, valid only as long as the map's storage.
        static const kemd::Datum nil   = kemd::Datum::createNull();
        const kemd::Datum       *found = map.theMap().find(key);
        return found ? *found : nil;
    }

    zu3u::V8TestScope d_scope;
};

// Every node's totals and children, checked through the tree.
void checkNode(const kemd::Datum &node, double *sumOfSelf)
{
    // An ASSERT leaves only this call: the callers up the recursion go on, with the test already
    // marked as failed.
    ASSERT_TRUE(node.type() == kemd::Datum::e_MAP);
    kemd::DatumMapRef map = node.theMap();
    ASSERT_EQ(10, map.size());
    const char *keys[] = {"functionName",      "url",           "lineNumber",
                          "totalTime",         "selfTime",      "numberOfSelfCalls",
                          "numberOfCalls",     "visible",       "callUID",
                          "children"};
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(keys[i], map[i].key());
    }
    // Read by position, relying on the key order checked above: 5 holds the node's own samples, 6
    // those of its whole subtree.
    double self  = map[5].value().theDouble();
    double total = map[6].value().theDouble();
    // Times are milliseconds derived from sample counts: at 1000 microseconds a sample, 7 own
    // samples must give 7 * 1000 / 1000.0 = 7.
    EXPECT_DOUBLE_EQ(self * ProfileUtil::k_SAMPLING_INTERVAL_US / 1000.0,
                     map[4].value().theDouble());
    EXPECT_DOUBLE_EQ(total * ProfileUtil::k_SAMPLING_INTERVAL_US / 1000.0,
                     map[3].value().theDouble());
    double children = 0;
    kemd::DatumArrayRef array = map[9].value().theArray();
    for (int i = 0; i < int(array.length()); ++i) {
        checkNode(array[i], sumOfSelf);
        children += array[i].theMap()[6].value().theDouble();
    }
    // A node with 2 own samples and children totalling 3 and 4 must itself total 9.
    EXPECT_DOUBLE_EQ(total, self + children);
    *sumOfSelf += self;
}

TEST_F(ProfileUtilTest, AProfileValueHasItsMembersInOrder)
{
    kyrma::TestAllocator ta;
    zukt::CallContext    context(&ta);
    int                  before = ProfileUtil::numRunningProfiles();
    ProfileUtil::startProfiling("first");
    EXPECT_EQ(before + 1, ProfileUtil::numRunningProfiles());
    work();
    // `user` stays the test's own and `profile` holds a copy, so both are destroyed below; only
    // then can `ta` be back at 0 blocks.
    kemd::Datum user    = kemd::Datum::copyString("some user data", &ta);
    kemd::Datum profile = ProfileUtil::stopProfiling(&context, "first", user,
                                                     false);
    ASSERT_FALSE(context.hasError());
    EXPECT_EQ(before, ProfileUtil::numRunningProfiles());
    ASSERT_TRUE(profile.type() == kemd::Datum::e_MAP);
    kemd::DatumMapRef map = profile.theMap();
    ASSERT_EQ(7, map.size());
    const char *keys[] = {"majorVersion", "minorVersion", "rootType",
                          "userData",     "title",        "uid", "head"};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(keys[i], map[i].key());
    }
    EXPECT_EQ(3, map[0].value().theInteger());
    EXPECT_EQ(16, map[1].value().theInteger());
    EXPECT_EQ("topDown", map[2].value().theString());
    EXPECT_EQ("some user data", map[3].value().theString());
    EXPECT_NE(user.theString().data(), map[3].value().theString().data())
        << "a deep copy";
    EXPECT_EQ("first", map[4].value().theString());
    EXPECT_TRUE(map[5].value().type() == kemd::Datum::e_INTEGER);

    kemd::Datum head = map[6].value();
    EXPECT_EQ("(root)", member(head, "functionName").theString());
    double self = 0;
    checkNode(head, &self);
    // Follows from the check at each node: own counts summed over the whole tree equal the root's
    // total.
    EXPECT_DOUBLE_EQ(self, member(head, "numberOfCalls").theDouble());
    EXPECT_LT(0, self) << "the busy loop was sampled";

    std::pmr::string json;
    ASSERT_EQ(0, zuku::JsonUtil::toJsonString(&json, profile));
    EXPECT_NE(std::string::npos, json.find("\"functionName\":\"spin\""))
        << json.substr(0, 400);
    // Position 0 means that the text starts this way, which fixes the member order in the output
    // too. The uid's value is left out, as it depends on profiles taken earlier in the process.
    EXPECT_EQ(0u, json.find("{\"majorVersion\":3,\"minorVersion\":16,"
                            "\"rootType\":\"topDown\",\"userData\":\"some user "
                            "data\",\"title\":\"first\",\"uid\":"));
    kemd::Datum::destroy(user, &ta);
    kemd::Datum::destroy(profile, &ta);
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST_F(ProfileUtilTest, BottomUpPutsTheSampledFunctionsFirst)
{
    // Owns the profile; `profile` below is only a view of what it holds, so nothing is destroyed
    // by hand.
    kemd::ManagedDatum result;
    ProfileUtil::startProfiling("bottom");
    work();
    kemd::Datum profile = ProfileUtil::stopProfiling(
        &result, "bottom", kemd::Datum::createNull(), true);
    ASSERT_TRUE(profile.type() == kemd::Datum::e_MAP) << result;
    EXPECT_EQ("bottomUp", member(profile, "rootType").theString());
    kemd::Datum head = member(profile, "head");
    double      self = 0;
    checkNode(head, &self);
    // Inverted: every sample is held by an outermost caller, so the
    // top-level functions' totals add up to all samples.
    double               topLevel = 0;
    kemd::DatumArrayRef  children = member(head, "children").theArray();
    bool                 spinTop  = false;
    for (int i = 0; i < int(children.length()); ++i) {
        topLevel += member(children[i], "numberOfCalls").theDouble();
        spinTop |= member(children[i], "functionName").theString() == "spin";
    }
    // With the rule total = self + children from `checkNode`, this also means that the root has no
    // samples of its own.
    EXPECT_DOUBLE_EQ(member(head, "numberOfCalls").theDouble(), topLevel);
    EXPECT_TRUE(spinTop) << "the sampled function is at the top";
}

TEST_F(ProfileUtilTest, StoppingWhatDoesNotRunFailsAndCountsNothing)
{
    kyrma::TestAllocator ta;
    zukt::CallContext    context(&ta);
    int                  before = ProfileUtil::numRunningProfiles();
    ProfileUtil::startProfiling("twice");
    ProfileUtil::startProfiling("twice");  // already running: not counted
    EXPECT_EQ(before + 1, ProfileUtil::numRunningProfiles());
    kemd::Datum profile = ProfileUtil::stopProfiling(
        &context, "twice", kemd::Datum::createNull(), false);
    ASSERT_FALSE(context.hasError());
    kemd::Datum::destroy(profile, &ta);
    EXPECT_EQ(before, ProfileUtil::numRunningProfiles())
        << "the count returns to where it was";

    // The first stop used up the title, so this one must take the error path and leave the count
    // alone.
    kemd::Datum again = ProfileUtil::stopProfiling(
        &context, "twice", kemd::Datum::createNull(), false);
    EXPECT_TRUE(again.type() == kemd::Datum::e_NIL);
    ASSERT_TRUE(context.hasError());
    EXPECT_EQ(1, context.pendingError().code());
    EXPECT_EQ("JavaScript CPU profiler not running",
              context.pendingError().message());
    EXPECT_EQ(before, ProfileUtil::numRunningProfiles()) << "never below";

    // This overload has no call context, so the same failure arrives as an ERROR datum inside
    // `result`.
    kemd::ManagedDatum result(&ta);
    ProfileUtil::stopProfiling(&result, "never", kemd::Datum::createNull(),
                               false);
    ASSERT_TRUE(result.datum().type() == kemd::Datum::e_ERROR);
    EXPECT_EQ(1, result.datum().theError().code());
    EXPECT_EQ("JavaScript CPU profiler not running",
              result.datum().theError().message());
}

TEST_F(ProfileUtilTest, TwoTitlesAndDiscarding)
{
    kemd::ManagedDatum result;
    int                before = ProfileUtil::numRunningProfiles();
    ProfileUtil::startProfiling("one");
    ProfileUtil::startProfiling("two");
    EXPECT_EQ(before + 2, ProfileUtil::numRunningProfiles());
    ProfileUtil::stopProfiling(&result, "one", kemd::Datum::createNull(),
                               false);
    EXPECT_EQ("one", member(result.datum(), "title").theString());
    // Copied out now, because the later stop into `result` destroys this profile.
    int firstUid = member(result.datum(), "uid").theInteger();
    EXPECT_EQ(before + 1, ProfileUtil::numRunningProfiles());
    ProfileUtil::discardProfiling("two");
    EXPECT_EQ(before, ProfileUtil::numRunningProfiles());
    ProfileUtil::discardProfiling("two");  // nothing left: nothing happens
    EXPECT_EQ(before, ProfileUtil::numRunningProfiles());

    ProfileUtil::startProfiling("one");
    ProfileUtil::stopProfiling(&result, "one", kemd::Datum::createNull(),
                               false);
    EXPECT_LT(firstUid, member(result.datum(), "uid").theInteger())
        << "uids keep counting";
}

TEST_F(ProfileUtilTest, ReleasingTheIsolateEndsItsProfiles)
{
    int before = ProfileUtil::numRunningProfiles();
    ProfileUtil::startProfiling("left running");
    // Releasing must also take the running profile out of the process-wide count, since no later
    // stop can find it.
    ProfileUtil::releaseIsolateData(V8TestUtil::isolate());
    EXPECT_EQ(before, ProfileUtil::numRunningProfiles());
    kemd::ManagedDatum result;
    ProfileUtil::stopProfiling(&result, "left running",
                               kemd::Datum::createNull(), false);
    EXPECT_TRUE(result.datum().type() == kemd::Datum::e_ERROR) << "a fresh profiler knows nothing";
}

}  // close unnamed namespace
