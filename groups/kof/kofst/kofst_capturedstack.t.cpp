/*
 * Follows memory ownership through a stack's life, first with its own allocator and then with a
 * counting one.
 */
#include <kofst_capturedstack.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

namespace {

TEST(CapturedStackTest, ResizeRemoveAndAllocators)
{
    kofst::CapturedStack own;
    EXPECT_EQ(0, own.length());
    EXPECT_NE(nullptr, own.allocator());
    own.resize(3);
    ASSERT_EQ(3, own.length());
    own[1].setSymbolName("a name long enough to need memory of its own");
    // The vector builds its frames with its own memory resource, so their strings draw from the
    // stack's allocator.
    EXPECT_EQ(own.allocator(), own[1].resource());
    EXPECT_EQ(-1, own[2].lineNumber());
    own.removeAll();
    EXPECT_EQ(0, own.length());

    kyrma::TestAllocator ta;
    {
        kofst::CapturedStack stack(&ta);
        EXPECT_EQ(&ta, stack.allocator());
        stack.resize(2);
        stack[0].setSourceFileName("/a/source/file/name/long/enough/to/allocate.cpp");
        EXPECT_LT(0, ta.numBlocksInUse());
        stack.resize(1);
        EXPECT_EQ(1, stack.length());
    }
    // The stack is gone by now, so a block still in use would be one it failed to return.
    EXPECT_EQ(0, ta.numBlocksInUse());
}

}  // namespace
