#include <zukp_bindinglayercompatibility.h>

#include <zukt_callargs.h>
#include <zukt_callcontext.h>

#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <functional>

namespace {

using kemd::Datum;
using kemd::ManagedDatum;
using zukp::BindingLayerCompatibility;
using zukt::CallArgs;
using zukt::CallContext;

typedef BindingLayerCompatibility::Amphibian<zukt::NativeSignature> Amphibian;

// An old-form function: the sum of its integer arguments, or an error of
// code 6 (no message) when it has none.
const Datum &oldSum(zukp::ScriptObject *, const Datum *args, int count,
                    ManagedDatum *result)
{
    if (count == 0) {
        result->adopt(Datum::createError(6, "", result->allocator()));
        return result->datum();
    }
    int sum = 0;
    for (int i = 0; i < count; ++i) {
        sum += args[i].theInteger();
    }
    result->adopt(Datum::createInteger(sum));
    return result->datum();
}

// A native function: its first argument as a long string, or an error with
// a message when it has none.
Datum nativeEcho(zukp::ScriptObject *, CallContext *context,
                 const CallArgs &args)
{
    if (args.count() == 0) {
        context->setError(5, "Function expecting 1 arguments called with 0.");
        return Datum::createNull();
    }
    return Datum::copyString("echo of a value in a block of its own",
                             context->allocator());
}

TEST(BindingLayerCompatibilityTest, AnOldFunctionCalledAsANativeFunction)
{
    const BindingLayerCompatibility::OldFunctionAdapter adapter(&oldSum);
    kemma::LocalSequentialAllocator<512>                arena;
    const Datum args[] = {Datum::createInteger(2), Datum::createInteger(3)};

    CallContext context(&arena);
    EXPECT_EQ(5, adapter(nullptr, &context, CallArgs(args, 2)).theInteger());
    EXPECT_FALSE(context.hasError());

    EXPECT_EQ(Datum::e_NIL, adapter(nullptr, &context, CallArgs()).type());
    EXPECT_EQ(6, context.pendingError().code());
    EXPECT_EQ(Datum::e_EXT_ERROR_CODE, context.error().extendedKind());

    // Usable wherever a native function is.
    const zukt::NativeFunction asNative = adapter;
    EXPECT_EQ(2, asNative(nullptr, &context, CallArgs(args, 1)).theInteger());
}

TEST(BindingLayerCompatibilityTest, ANativeFunctionCalledInTheOldForm)
{
    kyrma::TestAllocator ta;
    const Amphibian      amphibian(&nativeEcho);
    const Datum          arg = Datum::createInteger(1);
    {
        ManagedDatum result(&ta);
        const Datum &value = amphibian(nullptr, &arg, 1, &result);
        EXPECT_EQ(&result.datum(), &value);
        EXPECT_EQ("echo of a value in a block of its own", value.theString());
        EXPECT_EQ(1, ta.numBlocksInUse());  // copied out of the arena

        const Datum &error = amphibian(nullptr, nullptr, 0, &result);
        EXPECT_EQ(5, error.theError().code());
        EXPECT_EQ("Function expecting 1 arguments called with 0.",
                  error.theError().message());

        // Both adapters in a row keep the outcome.
        const BindingLayerCompatibility::OldFunctionAdapter back(
            (BindingLayerCompatibility::OldFunction(amphibian)));
        CallContext context(&ta);
        const Datum echoed = back(nullptr, &context, CallArgs(&arg, 1));
        EXPECT_EQ("echo of a value in a block of its own", echoed.theString());
        back(nullptr, &context, CallArgs());
        EXPECT_EQ(5, context.pendingError().code());
        EXPECT_EQ("Function expecting 1 arguments called with 0.",
                  context.pendingError().message());
    }
}

TEST(BindingLayerCompatibilityTest, AnEmptyFunctionThrowsBadFunctionCall)
{
    kemma::LocalSequentialAllocator<512> arena;
    CallContext                          context(&arena);
    ManagedDatum                         result(&arena);
    const BindingLayerCompatibility::OldFunctionAdapter adapter(
        (BindingLayerCompatibility::OldFunction()));
    const Amphibian amphibian((zukt::NativeFunction()));
    EXPECT_THROW(adapter(nullptr, &context, CallArgs()),
                 std::bad_function_call);
    EXPECT_THROW(amphibian(nullptr, nullptr, 0, &result),
                 std::bad_function_call);
}

}  // namespace
