/*
 * Checks both directions of the outcome transfer, and who owns each block afterwards. The release
 * tests fill a holder, call releaseResult and look at the returned datum, the holder and the
 * context. The take tests start from a result that already holds a string, so that a previous
 * value left undestroyed would show in the block count. Datums created outside a holder are
 * destroyed by hand, since a plain Datum frees nothing itself.
 */
#include <zukt_resultutil.h>

#include <zukt_callcontext.h>

#include <kemd_manageddatum.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using kemd::Datum;
using kemd::ManagedDatum;
using zukt::CallContext;
using zukt::ResultUtil;

TEST(ResultUtilTest, ReleaseGivesBackAValueWithoutDestroyingIt)
{
    kyrma::TestAllocator ta;
    CallContext          context(&ta);
    ManagedDatum         holder(&ta);
    holder.adopt(Datum::copyString("a string long enough for a block", &ta));
    const Datum result =
        ResultUtil::releaseResult(&context, &holder, holder.datum());
    // The holder is nil while the count below is still 1: the block changed owner and was neither
    // copied nor freed.
    EXPECT_EQ(Datum::e_NIL, holder.datum().type());
    EXPECT_FALSE(context.hasError());
    ASSERT_EQ(Datum::e_STRING, result.type());
    EXPECT_EQ("a string long enough for a block", result.theString());
    EXPECT_EQ(1, ta.numBlocksInUse());  // now the caller's
    Datum::destroy(result, &ta);
}

TEST(ResultUtilTest, ReleaseMovesAnErrorIntoTheContext)
{
    kyrma::TestAllocator ta;
    CallContext          context(&ta);
    {
        // The inner scope ends the holder's life before the blocks are counted, so what remains
        // belongs to the context.
        ManagedDatum holder(&ta);
        holder.adopt(Datum::createError(9, "went wrong somewhere", &ta));
        const Datum result =
            ResultUtil::releaseResult(&context, &holder, holder.datum());
        EXPECT_EQ(Datum::e_NIL, result.type());
        EXPECT_EQ(Datum::e_NIL, holder.datum().type());
    }
    ASSERT_TRUE(context.hasError());
    EXPECT_EQ(9, context.pendingError().code());
    EXPECT_EQ("went wrong somewhere", context.pendingError().message());
    EXPECT_EQ(1, ta.numBlocksInUse());  // the context's copy only

    // Code only stays code only.
    ManagedDatum holder(&ta);
    holder.adopt(Datum::createError(4, "", &ta));
    // This replaces the pending error 9 from above with code 4; the empty message must come out as
    // the code-only kind, not as an error with an empty text.
    ResultUtil::releaseResult(&context, &holder, holder.datum());
    EXPECT_EQ(4, context.pendingError().code());
    EXPECT_EQ(Datum::e_EXT_ERROR_CODE, context.error().extendedKind());
}

TEST(ResultUtilTest, ReleaseOfAValueThatIsNotTheHolders)
{
    kyrma::TestAllocator ta;
    CallContext          context(&ta);
    ManagedDatum         holder(&ta);
    // The integer takes no block of its own, so the count of 2 below is made up of `error` and the
    // context's copy of its message.
    holder.adopt(Datum::createInteger(3));
    const Datum error = Datum::createError(2, "elsewhere", &ta);
    EXPECT_EQ(Datum::e_NIL,
              ResultUtil::releaseResult(&context, &holder, error).type());
    EXPECT_EQ(2, context.pendingError().code());
    EXPECT_EQ(2, ta.numBlocksInUse());  // `error` is still the test's
    Datum::destroy(error, &ta);
}

TEST(ResultUtilTest, TakeResultCopiesTheValueOrTheError)
{
    // Separate allocators show which side owns a block: `resultMemory` counts just what the result
    // holds.
    kyrma::TestAllocator contextMemory, resultMemory;
    CallContext          context(&contextMemory);
    ManagedDatum         result(&resultMemory);
    result.adopt(Datum::copyString("the previous value, in a block",
                                   &resultMemory));

    const Datum value = Datum::copyString("a value in the context's arena",
                                          &contextMemory);
    ResultUtil::takeResult(&context, value, &result);
    ASSERT_EQ(Datum::e_STRING, result.datum().type());
    EXPECT_EQ("a value in the context's arena", result.datum().theString());
    EXPECT_NE(value.pointer(), result.datum().pointer());  // a deep copy
    // One block, not two: the previous string was destroyed when the copy went in.
    EXPECT_EQ(1, resultMemory.numBlocksInUse());

    context.setError(5, "an error with its message");
    // `value` is passed again but must be ignored, because the pending error takes precedence over
    // it.
    ResultUtil::takeResult(&context, value, &result);
    ASSERT_EQ(Datum::e_ERROR, result.datum().type());
    EXPECT_EQ(5, result.datum().theError().code());
    EXPECT_EQ("an error with its message",
              result.datum().theError().message());
    EXPECT_EQ(1, resultMemory.numBlocksInUse());

    context.setError(6, "");
    ResultUtil::takeResult(&context, value, &result);
    EXPECT_EQ(Datum::e_EXT_ERROR_CODE, result.datum().extendedKind());
    EXPECT_EQ(6, result.datum().theError().code());
    // A code-only error needs no block, and the block of error 5 went when it was replaced, so the
    // count drops from 1 to 0.
    EXPECT_EQ(0, resultMemory.numBlocksInUse());
    Datum::destroy(value, &contextMemory);
}

TEST(ResultUtilTest, TakeErrorClearsTheResultWithoutAnError)
{
    kyrma::TestAllocator ta;
    CallContext          context(&ta);
    ManagedDatum         result(&ta);
    result.adopt(Datum::copyString("stays until cleared, long", &ta));
    ResultUtil::takeError(&context, &result);
    // With no pending error the outcome is nil, and the old string's block is freed rather than
    // kept.
    EXPECT_EQ(Datum::e_NIL, result.datum().type());
    EXPECT_EQ(0, ta.numBlocksInUse());

    context.setError(1, "failed");
    ResultUtil::takeError(&context, &result);
    EXPECT_EQ(1, result.datum().theError().code());
    EXPECT_EQ("failed", result.datum().theError().message());
}

}  // namespace
