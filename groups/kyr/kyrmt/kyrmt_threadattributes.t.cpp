/*
 * Checks the default values, then that copying and assigning carry every field while each object's
 * name stays on its own allocator. A test allocator counts allocations and blocks, which shows
 * where a name was placed.
 */
#include <kyrmt_threadattributes.h>

#include <kyrma_defaultallocator.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <climits>

namespace {

TEST(ThreadAttributesTest, DefaultsAreJoinableDefaultStackAndNoName)
{
    kyrmt::ThreadAttributes attributes;
    EXPECT_EQ(0, attributes.detachedState());
    EXPECT_EQ(-1, attributes.guardSize());
    EXPECT_EQ(1, attributes.inheritSchedule());
    EXPECT_EQ(3, attributes.schedulingPolicy());
    EXPECT_EQ(INT_MIN, attributes.schedulingPriority());
    EXPECT_EQ(-1, attributes.stackSize());
    EXPECT_TRUE(attributes.threadName().empty());
    EXPECT_EQ(kyrma::DefaultAllocator::instance(), attributes.allocator());
}

TEST(ThreadAttributesTest, CopyTakesEveryFieldAndTheDefaultAllocator)
{
    kyrma::TestAllocator ta;
    {
        kyrmt::ThreadAttributes original(&ta);
        original.setDetachedState(kyrmt::ThreadAttributes::e_CREATE_DETACHED);
        // Each value differs from its default (4096 against -1, 0 against 1), so a field missed by
        // the copy would break the equality below.
        original.setGuardSize(4096);
        original.setInheritSchedule(0);
        original.setSchedulingPolicy(1);
        original.setSchedulingPriority(7);
        original.setStackSize(1 << 20);
        // At 38 characters the name needs a block from `ta`; a short one could stay inside the
        // string object and prove nothing.
        original.setThreadName("a name long enough to leave the buffer");
        EXPECT_LT(0, ta.numBlocksInUse());

        const std::int64_t before = ta.numAllocations();
        kyrmt::ThreadAttributes copy(original);
        EXPECT_EQ(original, copy);
        EXPECT_EQ(kyrma::DefaultAllocator::instance(), copy.allocator());
        EXPECT_EQ(before, ta.numAllocations());  // the copy's name is not here

        // Source and target use different allocators here, so the assignment must copy the
        // characters, not take over the block.
        kyrmt::ThreadAttributes assigned(&ta);
        assigned = copy;
        EXPECT_EQ(original, assigned);
        EXPECT_EQ(&ta, assigned.allocator());

        assigned.setStackSize(5);
        EXPECT_FALSE(original == assigned);
    }
    // Checked after the inner scope, once the objects using `ta` are destroyed.
    EXPECT_EQ(0, ta.numBlocksInUse());
    EXPECT_EQ(0, ta.numMismatches());
}

}  // close unnamed namespace
