/*
 * Exercises how a call context stores, replaces and reports its one pending error. The storage
 * tests run it over a counting allocator, whose block counts show when an error's text takes
 * memory and when that memory is given back. The tests of fixed and formatted texts use a stack
 * arena instead, where leftover errors need no freeing.
 */
#include <zukt_callcontext.h>

#include <zukt_scriptvalue.h>

#include <meft_objectpath.h>

#include <kemma_localsequentialallocator.h>
#include <kyrma_defaultallocator.h>
#include <kyrma_testallocator.h>
#include <kyrs_violationrecorder.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using zukt::CallContext;
using zukt::ErrorCode;

// Returns an owned string because the pending message refers to the stored error, which the next
// stored error frees. An error must be pending, or the contract check in pendingError() fails.
std::string messageOf(const CallContext &context)
{
    return std::string(context.pendingError().message());
}

TEST(CallContextTest, StartsWithoutAnErrorOverItsAllocator)
{
    kyrma::TestAllocator ta;
    CallContext          context(&ta);
    EXPECT_EQ(&ta, context.allocator());
    EXPECT_FALSE(context.hasError());
    EXPECT_EQ(kemd::Datum::e_NIL, context.error().type());
    // A null allocator is replaced in the constructor, so allocator() can be used without a null
    // test.
    EXPECT_EQ(kyrma::DefaultAllocator::instance(), CallContext().allocator());
}

TEST(CallContextTest, AnEmptyMessageStoresTheCodeOnlyForm)
{
    kyrma::TestAllocator ta;
    CallContext          context(&ta);
    context.setError(ErrorCode::e_UNEXPECTED_TYPE, "");
    ASSERT_TRUE(context.hasError());
    EXPECT_EQ(kemd::Datum::e_EXT_ERROR_CODE, context.error().extendedKind());
    // With an empty message the code fits in the datum itself, so nothing is allocated and nothing
    // needs freeing later.
    EXPECT_EQ(0, ta.numAllocations());
    EXPECT_EQ(5, context.pendingError().code());
    EXPECT_TRUE(context.pendingError().message().empty());
}

TEST(CallContextTest, AMessageIsCopiedIntoABlockOfTheContextsAllocator)
{
    kyrma::TestAllocator ta;
    CallContext          context(&ta);
    std::string          text = "a message that the context copies";
    context.setError(7, text);
    // Overwrites the characters in place, at the same length, so a context that merely referred to
    // the caller's text would now read back a row of x.
    text.assign(text.size(), 'x');
    EXPECT_EQ(kemd::Datum::e_EXT_ERROR_BLOCK, context.error().extendedKind());
    // The text has 33 characters, which pad to 36; with 4 bytes each for code and length the block
    // is 44 bytes.
    EXPECT_EQ(1, ta.numAllocations());
    // Block: code, length, the bytes padded to a multiple of 4.
    EXPECT_EQ(8u + 36u, ta.lastAllocatedSize());
    EXPECT_EQ(7, context.pendingError().code());
    EXPECT_EQ("a message that the context copies", messageOf(context));
}

TEST(CallContextTest, ASecondErrorReplacesAndFreesTheFirst)
{
    kyrma::TestAllocator ta;
    {
        CallContext context(&ta);
        context.setError(1, "the first error message");
        context.setError(2, "the second error message");
        EXPECT_EQ(2, context.pendingError().code());
        EXPECT_EQ("the second error message", messageOf(context));
        EXPECT_EQ(1, ta.numBlocksInUse()) << "the first one is freed";

        // A message may be the pending error's own.
        context.setError(3, context.pendingError().message());
        // The text survives because setError() builds the new datum from the old block before it
        // frees that block; the opposite order would read freed memory.
        EXPECT_EQ(3, context.pendingError().code());
        EXPECT_EQ("the second error message", messageOf(context));
        EXPECT_EQ(1, ta.numBlocksInUse());

        // Replacing a block by the code-only form still frees the block, so the count drops from 1
        // to 0.
        context.copyError(kemd::DatumError(6, ""));
        EXPECT_EQ(6, context.pendingError().code());
        EXPECT_EQ(kemd::Datum::e_EXT_ERROR_CODE,
                  context.error().extendedKind());
        EXPECT_EQ(0, ta.numBlocksInUse());

        // This block outlives the context, which has no destructor that frees it; over a heap
        // allocator the last error is left to whoever owns the allocator.
        context.setError(7, "the last error stays with the allocator");
    }
    EXPECT_EQ(1, ta.numBlocksInUse()) << "the context does not free its last";

    // On an arena nothing changes: the arena takes its errors along.
    kemma::LocalSequentialAllocator<256> arena(&ta);
    {
        CallContext context(&arena);
        // Each message has 29 characters, padded to 32, so the four blocks ask for 4 * 40 = 160
        // bytes of the 256 in the arena.
        for (int i = 0; i < 4; ++i) {
            context.setError(i, "an error message in the arena");
        }
        EXPECT_EQ("an error message in the arena", messageOf(context));
    }
}

TEST(CallContextTest, PendingErrorWithoutAnErrorIsAContractViolation)
{
    // The recorder has to exist before the call: it counts the failed check and lets execution go
    // on to the fallback value that pendingError() returns.
    kyrs::ViolationRecorder violations;
    CallContext             context;
    const kemd::DatumError  error = context.pendingError();
    EXPECT_EQ(1, violations.count());
    EXPECT_EQ(ErrorCode::e_UNSPECIFIED_ERROR, error.code());
    EXPECT_TRUE(error.message().empty());
}

TEST(CallContextTest, TheFixedTexts)
{
    kemma::LocalSequentialAllocator<1024> arena;
    CallContext                           context(&arena);

    context.setDisposedError();
    EXPECT_EQ(ErrorCode::e_DISPOSED_OBJECT, context.pendingError().code());
    EXPECT_EQ("The object has already been garbage collected.",
              messageOf(context));
    // The length of 46 shows that the terminating NUL of the message array is not taken into the
    // stored text.
    EXPECT_EQ(46u, context.pendingError().message().size());

    context.setUnsupportedOperationError("array");
    EXPECT_EQ(ErrorCode::e_WRONG_OBJECT_TYPE, context.pendingError().code());
    EXPECT_EQ("Type \"array\" does not support this operation.",
              messageOf(context));
}

TEST(CallContextTest, TypeErrorsCarryCodeFiveAndTheConversionText)
{
    kemma::LocalSequentialAllocator<1024> arena;
    const meft::ObjectPath argument(1, meft::ObjectPath::argumentsRoot());
    // Each path element points to its parent, so this one prints as arguments[1].name and needs
    // the element above it to stay alive.
    const meft::ObjectPath name("name", &argument);
    const meft::UserTypeNamer namer = [](std::pmr::string *text,
                                         const kemd::Datum &) {
        *text = "a named thing";
    };
    const struct {
        int                     line;
        kemd::Datum             value;
        const meft::ObjectPath *path;
        bool                    useNamer;
        const char             *expected;
    } k_CASES[] = {
        {__LINE__, kemd::Datum::createDouble(1.5), nullptr, false,
         "Type Error: expected 'int', but received 'double'"},
        {__LINE__, kemd::Datum::createBoolean(true), &name, false,
         "Type Error: expected 'int', but received 'boolean' from "
         "arguments[1].name"},
        // A user-defined value: the namer when there is one, ...
        {__LINE__, zukt::ScriptValue::undefined(), &argument, true,
         "Type Error: expected 'int', but received 'a named thing' from "
         "arguments[1]"},
        // ... else as the binding layer names script values.
        {__LINE__, zukt::ScriptValue::undefined(), &argument, false,
         "Type Error: expected 'int', but received 'undefined' from "
         "arguments[1]"},
        {__LINE__, kemd::Datum::createUdt(nullptr, 9), nullptr, false,
         "Type Error: expected 'int', but received 'unknown'"},
    };
    for (const auto &c : k_CASES) {
        // A fresh context for each case makes hasError() speak for that case alone, while the
        // arena is shared by all of them.
        CallContext context(&arena);
        // An empty namer makes setTypeError() fall back to the script value names; the choice
        // matters only for user-defined values.
        context.setTypeError("int", c.value, c.path,
                             c.useNamer ? namer : meft::UserTypeNamer());
        ASSERT_TRUE(context.hasError()) << "line " << c.line;
        EXPECT_EQ(ErrorCode::e_UNEXPECTED_TYPE, context.pendingError().code())
            << "line " << c.line;
        EXPECT_EQ(c.expected, messageOf(context)) << "line " << c.line;
    }
}

}  // namespace
