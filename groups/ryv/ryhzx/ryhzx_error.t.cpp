/*
 * Checks how error values are built, extended, copied between allocators and printed. Most tests
 * make an error through ErrorUtil and then read back its single stack frame: function, message and
 * arguments. Two properties recur: an error made with details off has no frame, and an error holds
 * at most one frame, the innermost. The test allocators count allocations and blocks, which shows
 * where the details live and that they are released.
 */
#include <ryhzx_error.h>

#include <ryhzx_stringstore.h>

#include <ryhzx_testvalues.t.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

using ryhzx::Error;
using ryhzx::ErrorUtil;
using ryhzx::Value;

// Goes through the stream operator of Value, so the printing test covers the text a user of that
// operator gets.
std::string printedError(const Value &value)
{
    std::ostringstream out;
    out << value;
    return out.str();
}

TEST(ErrorTest, PushFrameOnceOnly)
{
    kyrma::TestAllocator allocator;
    Error                error;
    EXPECT_FALSE(error.hasDetails());
    EXPECT_TRUE(error.pushFrame(&allocator, "first", "inner"));
    // The second push is refused and changes nothing, so the frame checked below is still "first"
    // with "inner".
    EXPECT_FALSE(error.pushFrame(&allocator, "second", "outer"));
    ASSERT_EQ(1u, error.numFrames());
    EXPECT_EQ("first", error.frame()->function);
    EXPECT_EQ("inner", error.frame()->message);
    EXPECT_LT(0, allocator.numBlocksInUse());
}

TEST(ErrorTest, MakeErrorWithAndWithoutDetails)
{
    kyrma::TestAllocator allocator;
    // The slot starts as a number, which shows that makeError replaces an earlier value.
    Value                result = ryhzx::TestValues::number(1);
    ErrorUtil::makeError(&result, &allocator, false, "f", "m");
    ASSERT_TRUE(result.isError());
    EXPECT_FALSE(result.error().hasDetails());
    EXPECT_EQ(0, allocator.numAllocations()) << "details off builds nothing";

    ErrorUtil::makeError(&result, &allocator, true, "f", "m");
    ASSERT_EQ(1u, result.error().numFrames());
    EXPECT_EQ("f", result.error().frame()->function);
    EXPECT_EQ("m", result.error().frame()->message);
    EXPECT_TRUE(result.error().frame()->arguments.empty());
    // Dropping the value has to return every block the frame took; a count above 0 here would be a
    // leak.
    result.reset();
    EXPECT_EQ(0, allocator.numBlocksInUse());
}

TEST(ErrorTest, RaiseCopiesTheArgumentsEvenWhenTheResultIsOne)
{
    kyrma::TestAllocator allocator;
    Value                args[2] = {ryhzx::TestValues::number(1), ryhzx::TestValues::number(2)};
    // The result slot is also argument 0, so the arguments have to be copied before the error is
    // written. Otherwise the frame would record the error itself in place of the number 1.
    ErrorUtil::raise(&args[0], &allocator, true, args, 2, "plus", "bad");
    ASSERT_TRUE(args[0].isError());
    const Error::StackFrame *frame = args[0].error().frame();
    ASSERT_EQ(2u, frame->arguments.size());
    EXPECT_EQ(1, frame->arguments[0].number());
    EXPECT_EQ(2, frame->arguments[1].number());
}

TEST(ErrorTest, AddFrameKeepsTheInnermostReport)
{
    kyrma::TestAllocator allocator;
    // Each row gives a starting value, the details flag for addFrame and the function name
    // expected afterwards. A new frame appears only when details are on and no frame exists yet.
    struct Case {
        const char *what;
        int         start;   // 0 nil, 1 error without details, 2 with a frame
        bool        details;
        const char *function;   // of the frame afterwards, null: no details
    } cases[] = {
        {"details off changes nothing", 2, false, "inner"},
        {"details off leaves no details", 1, false, nullptr},
        {"a frame is kept", 2, true, "inner"},
        {"no details: a new error", 1, true, "outer"},
        {"not an error: a new error", 0, true, "outer"},
    };
    for (const Case &c : cases) {
        // With start 0 neither branch below runs, and addFrame meets a nil.
        Value v;
        if (c.start == 1) {
            ErrorUtil::makeError(&v, &allocator, false, "inner", "m");
        }
        else if (c.start == 2) {
            ErrorUtil::makeError(&v, &allocator, true, "inner", "m");
        }
        ErrorUtil::addFrame(&allocator, &v, c.details, "outer", "m2");
        if (!c.function) {
            ASSERT_TRUE(v.isError()) << c.what;
            EXPECT_FALSE(v.error().hasDetails()) << c.what;
            continue;
        }
        ASSERT_TRUE(v.isError()) << c.what;
        ASSERT_EQ(1u, v.error().numFrames()) << c.what;
        EXPECT_EQ(c.function, v.error().frame()->function) << c.what;
    }
}

TEST(ErrorTest, AddFrameFillsAnEmptyFrameVector)
{
    kyrma::TestAllocator allocator;
    Value                v;
    // The details exist here but hold zero frames, a state makeError does not produce in these
    // tests.
    v.setError(Error(std::make_shared<Error::Frames>()));
    ErrorUtil::addFrame(&allocator, &v, true, "outer", "m");
    ASSERT_EQ(1u, v.error().numFrames());
    EXPECT_EQ("outer", v.error().frame()->function);
}

TEST(ErrorTest, CopyErrorIntoAnotherAllocator)
{
    // Declared before the store and the values, so the allocators are destroyed after everything
    // that holds their memory.
    kyrma::TestAllocator source, target;
    ryhzx::AllocatorStringStore store(&source);
    Value arg;
    arg.setText(store.createString("argument text"));
    Value original;
    ErrorUtil::raise(&original, &source, true, &arg, 1, "function", "message");

    Value copy;
    ErrorUtil::copyError(&copy, &target, original.error());
    // The original is released first, so the checks below read the copy alone.
    original.reset();
    ASSERT_EQ(1u, copy.error().numFrames());
    const Error::StackFrame *frame = copy.error().frame();
    EXPECT_EQ("function", frame->function);
    EXPECT_EQ("message", frame->message);
    ASSERT_EQ(1u, frame->arguments.size());
    EXPECT_EQ("argument text", frame->arguments[0].textView());
    EXPECT_LT(0, target.numBlocksInUse());

    Value none;
    ErrorUtil::copyError(&none, &target, Error(std::make_shared<Error::Frames>()));
    EXPECT_FALSE(none.error().hasDetails()) << "an empty frame vector";
}

TEST(ErrorTest, Printing)
{
    kyrma::TestAllocator allocator;
    Value                without, plain, withArgs;
    ErrorUtil::makeError(&without, &allocator, false, "f", "m");
    ErrorUtil::makeError(&plain, &allocator, true, "sum", "bad argument");
    Value args[2] = {ryhzx::TestValues::number(3), ryhzx::TestValues::number(2.5)};
    ErrorUtil::raise(&withArgs, &allocator, true, args, 2, "plus", "no");
    // Only the text without details ends in a newline.
    EXPECT_EQ("(No backtrace available)\n", printedError(without));
    EXPECT_EQ("  sum : bad argument", printedError(plain));
    // Arguments come first, in parentheses and separated by a bare comma; 3 prints as a whole
    // number while 2.5 gets twenty decimals.
    EXPECT_EQ("  (3,2.50000000000000000000) plus : no", printedError(withArgs));
}

}  // namespace
