/*
 * Checks that a profiler overriding just one form of each operation can be used through the other.
 * PlainProfiler and ContextProfiler cover the two directions, with results and errors;
 * NeitherProfiler shows that having no override ends in a violation and a failed call.
 */
#include <zukp_scriptprofiler.h>

#include <zukt_callcontext.h>

#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>
#include <kyrma_testallocator.h>
#include <kyrs_violationrecorder.h>

#include <gtest/gtest.h>

namespace {

using kemd::Datum;
using kemd::ManagedDatum;
using zukt::CallContext;

// Overrides the plain forms, as the engine's profiler does: keys count up;
// stopping an unknown key fails.
class PlainProfiler : public zukp::ScriptProfiler {
  public:
    using zukp::ScriptProfiler::startProfiling;
    using zukp::ScriptProfiler::stopProfiling;

    // The next key to hand out; keys given so far run from 1 to `d_next` - 1.
    int d_next = 1;

    Datum startProfiling(ManagedDatum *result) override
    {
        result->adopt(Datum::createInteger(d_next++));
        return result->datum();
    }
    Datum stopProfiling(ManagedDatum *result, int key,
                        const Datum &userData) override
    {
        // After one start `d_next` is 2, so key 1 is accepted and key 5 is refused.
        if (key >= d_next) {
            // Created in the holder's own allocator because `adopt` takes the datum over without
            // copying it.
            result->adopt(Datum::createError(1, "no profile with this key",
                                             result->allocator()));
        }
        else {
            // The user data serves as the profile, so a test can see that it was passed through.
            result->assign(userData);
        }
        return result->datum();
    }
};

// Overrides the call-context forms.
class ContextProfiler : public zukp::ScriptProfiler {
  public:
    using zukp::ScriptProfiler::startProfiling;
    using zukp::ScriptProfiler::stopProfiling;

    Datum startProfiling(CallContext *) override
    {
        // A fixed key, and the one that stopProfiling accepts.
        return Datum::createInteger(7);
    }
    Datum stopProfiling(CallContext *context, int key, const Datum &) override
    {
        if (key != 7) {
            // An empty message gives a code-only error; the null returned next to it is just a
            // filler.
            context->setError(1, "");
            return Datum::createNull();
        }
        // A result of this form belongs to the context's allocator; the forwarding body then
        // copies it into the caller's holder.
        return Datum::copyString("a profile value in a block",
                                 context->allocator());
    }
};

// Both forms of both operations stay the base's forwarding bodies.
class NeitherProfiler : public zukp::ScriptProfiler {
};

TEST(ScriptProfilerTest, CallContextFormsReachThePlainOverrides)
{
    kemma::LocalSequentialAllocator<1024> arena;
    PlainProfiler                         profiler;
    CallContext                           context(&arena);
    EXPECT_EQ(1, profiler.startProfiling(&context).theInteger());
    // PlainProfiler returns the user data, so the 9 shows that key and data both arrived.
    EXPECT_EQ(9, profiler.stopProfiling(&context, 1, Datum::createInteger(9))
                     .theInteger());
    EXPECT_FALSE(context.hasError());
    EXPECT_EQ(Datum::e_NIL,
              profiler.stopProfiling(&context, 5, Datum::createNull()).type());
    EXPECT_EQ("no profile with this key", context.pendingError().message());
}

TEST(ScriptProfilerTest, PlainFormsReachTheCallContextOverrides)
{
    kyrma::TestAllocator ta;
    ContextProfiler      profiler;
    ManagedDatum         result(&ta);
    EXPECT_EQ(7, profiler.startProfiling(&result).theInteger());
    // A Datum copied by value shares its block with the holder, which is why one block is counted
    // below. It must not be read after `result` is used again.
    const Datum profile = profiler.stopProfiling(&result, 7, Datum::createNull());
    EXPECT_EQ("a profile value in a block", profile.theString());
    EXPECT_EQ(1, ta.numBlocksInUse());
    EXPECT_EQ(Datum::e_EXT_ERROR_CODE,
              profiler.stopProfiling(&result, 8, Datum::createNull())
                  .extendedKind());
}

TEST(ScriptProfilerTest, OverridingNeitherFormFailsTheCall)
{
    kyrs::ViolationRecorder violations;
    kemma::LocalSequentialAllocator<1024> arena;
    NeitherProfiler                       profiler;
    CallContext                           context(&arena);
    EXPECT_EQ(Datum::e_NIL, profiler.startProfiling(&context).type());
    EXPECT_EQ(
        "zukp::ScriptProfiler::startProfiling is implemented in neither form",
        context.pendingError().message());
    ManagedDatum result(&arena);
    EXPECT_EQ(Datum::e_ERROR,
              profiler.stopProfiling(&result, 1, Datum::createNull()).type());
    // One violation for each operation, the first entered through the context form and the second
    // through the plain form.
    EXPECT_EQ(2, violations.count());
}

}  // namespace
