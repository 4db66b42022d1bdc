/*
 * Exercises the limiter against a real statistics context and a fake limits source. The cases
 * cover how a handle is set up, the threshold comparison, the situations in which the answer is
 * left untouched, and the return of records to their pools. The tests reach the level through
 * limitsOf, standing in for the statistics side that would set it.
 */
#include <moqr_modellimiter.h>

#include <moqit_modeldescriptor.h>
#include <moxst_statcontext.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace moqr_modellimiter_test {
namespace {

using moqr::ModelLimiter;
using moqr::ModelLimiter_Handle;
using moqr::ModelLimiter_UserData;

// Answers each lookup with fixed limits and keeps the names it was asked for, in order.
struct Limits : moqr::ModelLimiter_LimitsSource {
    int lookup(std::string_view name, std::int32_t *a, std::int32_t *b, std::int32_t *c) override
    {
        asked.emplace_back(name);
        *a = 1;
        *b = 2;
        *c = 3;
        return 0;
    }
    std::vector<std::string> asked;
};

// The handle must have a context, since it is dereferenced unchecked. The result is null when the
// context's user data is of another type.
ModelLimiter_UserData *limitsOf(const ModelLimiter_Handle &handle)
{
    return dynamic_cast<ModelLimiter_UserData *>(handle.context->userData());
}

// Locals of a test body are destroyed before these members, so the root context and the limits
// source outlive each limiter and handle made in a test.
struct ModelLimiterTest : ::testing::Test {
    moxst::StatContext root{moxst::StatContextConfiguration("limits")};
    Limits             limits;
};

TEST_F(ModelLimiterTest, AHandleIsASubcontextNamedAfterTheModelWithTheThreshold)
{
    ModelLimiter limiter(&limits, 5, &root);
    auto handle = limiter.createHandle(moxu::Symbol("prices"));
    ASSERT_TRUE(handle);
    // Comparing the whole vector also proves that the source was asked exactly once.
    EXPECT_EQ(std::vector<std::string>{"prices"}, limits.asked);
    EXPECT_EQ(5, handle->threshold);
    ASSERT_TRUE(handle->context);
    EXPECT_EQ("prices", handle->context->name());
    ASSERT_NE(nullptr, limitsOf(*handle));
    EXPECT_EQ(0, limitsOf(*handle)->level());

    // Each check adds the update's bytes to the first value.
    bool over = true;
    handle->check(&over, 200);
    handle->check(&over, 56);
    EXPECT_EQ(256, handle->context->value(moxst::StatContext::e_DIRECT_VALUE, 0).value());
    EXPECT_FALSE(over);   // level 0 under threshold 5
}

TEST_F(ModelLimiterTest, OverMeansTheLevelReachesTheThreshold)
{
    // One below, equal to and one above the threshold, then the same boundary at 0, where only a
    // negative level is under.
    struct Case { std::int32_t threshold, level; bool over; } cases[] = {
        {5, 4, false}, {5, 5, true}, {5, 6, true}, {0, 0, true}, {0, -1, false}};
    for (const Case &c : cases) {
        ModelLimiter limiter(&limits, c.threshold, &root);
        auto handle = limiter.createHandle(moxu::Symbol("m"));
        limitsOf(*handle)->setLevel(c.level);
        // Starting from the opposite answer makes the case fail if check leaves the flag
        // unwritten.
        bool over = !c.over;
        handle->check(&over, 1);
        EXPECT_EQ(c.over, over) << c.threshold << " " << c.level;
    }
}

TEST_F(ModelLimiterTest, TheAnswerIsLeftAloneWithoutContextOrLimitData)
{
    ModelLimiter_Handle bare;
    bool over = true;
    bare.check(&over, 10);
    EXPECT_TRUE(over);

    ModelLimiter_Handle plain;
    // This context has a value but no user data: the bytes must still be counted while the flag
    // stays as it was.
    plain.context = root.addSubcontext(
        moxst::StatContextConfiguration("plain").value("bytes", moxst::StatValue::e_CONTINUOUS, 0));
    over = true;
    plain.check(&over, 10);
    EXPECT_TRUE(over);
    EXPECT_EQ(10, plain.context->value(moxst::StatContext::e_DIRECT_VALUE, 0).value());
}

TEST_F(ModelLimiterTest, NoLimitsSourceNoHandle)
{
    ModelLimiter limiter(nullptr, 5, &root);
    EXPECT_FALSE(limiter.createHandle(moxu::Symbol("prices")));
    moqit::ModelDescriptor d;
    d.name = moxu::Symbol("prices");
    EXPECT_FALSE(limiter.handleFor(d));
    EXPECT_EQ(0, limiter.numHandlesInUse());
}

TEST_F(ModelLimiterTest, ASnapshotKeepsTheLevelAndReleasedHandlesGoBackToThePools)
{
    ModelLimiter limiter(&limits, 1, &root);
    {
        moqit::ModelDescriptor d;
        d.name      = moxu::Symbol("quotes");
        auto handle = limiter.handleFor(d);
        ASSERT_TRUE(handle);
        EXPECT_EQ(1, limiter.numHandlesInUse());
        EXPECT_EQ(1, limiter.numUserDataInUse());
        limitsOf(*handle)->setLevel(3);
        root.snapshot(1000);
        EXPECT_EQ(3, limitsOf(*handle)->level());
    }
    // The handle returns as soon as its last shared pointer goes. The user data is still held by
    // the sub-context, so its count is checked only after the snapshot and cleanup below.
    EXPECT_EQ(0, limiter.numHandlesInUse());
    root.snapshot(2000);   // the sub-context goes, and with it the user data
    root.cleanup();
    EXPECT_EQ(0, limiter.numUserDataInUse());

    // A reused handle and user data start afresh.
    auto again = limiter.createHandle(moxu::Symbol("quotes"));
    EXPECT_EQ(0, limitsOf(*again)->level());
    EXPECT_EQ(1, again->threshold);
}

}  // namespace
}  // namespace moqr_modellimiter_test
