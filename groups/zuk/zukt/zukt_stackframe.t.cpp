/*
 * Checks that a stack frame's names and numbers have their defaults, can be set and reset, and
 * that the names take their memory from the frame's own allocator. The block counts of the test
 * allocators are the measure. They work because the names are too long to fit inside the string
 * object, so each one costs a block. The later tests follow the same rule through copying,
 * assignment and storage in a vector.
 */
#include <zukt_stackframe.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

using zukt::StackFrame;

TEST(StackFrameTest, DefaultsAndSetters)
{
    kyrma::TestAllocator ta;
    StackFrame           frame(&ta);
    EXPECT_FALSE(frame.scriptName());
    EXPECT_FALSE(frame.functionName());
    EXPECT_EQ(0, frame.line());
    EXPECT_EQ(-1, frame.column());
    EXPECT_EQ(0, frame.frameIndex());

    frame.setScriptName("a script name that is rather long.js");
    frame.setFunctionName("a function name that is long too");
    frame.setLine(3);
    frame.setColumn(7);
    frame.setFrameIndex(2);
    EXPECT_EQ("a script name that is rather long.js", *frame.scriptName());
    EXPECT_EQ("a function name that is long too", *frame.functionName());
    EXPECT_EQ(&ta, frame.scriptName()->get_allocator().resource());
    EXPECT_EQ(2, ta.numBlocksInUse());

    frame.resetScriptName();
    frame.resetFunctionName();
    EXPECT_FALSE(frame.scriptName());
    EXPECT_FALSE(frame.functionName());
    // Resetting a name returns its block at once; the frame is still alive here.
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(StackFrameTest, CopiesUseTheirOwnAllocator)
{
    kyrma::TestAllocator a, b;
    StackFrame           frame(&a);
    frame.setFunctionName("a function name that is long enough");
    frame.setLine(4);
    const StackFrame copy(frame, &b);
    EXPECT_TRUE(copy == frame);
    EXPECT_EQ(1, b.numBlocksInUse());

    StackFrame assigned(&b);
    assigned = frame;
    EXPECT_TRUE(assigned == frame);
    EXPECT_EQ(2, b.numBlocksInUse());
    assigned = std::move(frame);  // other allocator: a copy
    // A block that came from `a` cannot pass to a frame on `b`, so `b` still holds two: one for
    // `copy` and one for `assigned`.
    EXPECT_EQ(2, b.numBlocksInUse());
}

TEST(StackFrameTest, VectorElementsTakeTheVectorsAllocator)
{
    kyrma::TestAllocator         ta;
    std::pmr::vector<StackFrame> frames(&ta);
    frames.resize(2);
    frames[1].setScriptName("a script name with a block of its own");
    EXPECT_EQ(&ta, frames[1].scriptName()->get_allocator().resource());
    // No allocator is passed: the vector's polymorphic allocator hands its own resource to the
    // element it constructs.
    frames.emplace_back();
    EXPECT_EQ(&ta, frames[2].get_allocator().resource());
    // The moved elements kept their strings on reallocation.
    EXPECT_EQ("a script name with a block of its own",
              *frames[1].scriptName());
}

}  // namespace
