/*
 * Tests that a context written with only the call-context forms also answers callers who use the
 * plain, holder-based forms. The calls go through a `zukp::Context` reference into the defaults of
 * `ContextNew`, which run the override with a context of their own and leave its value or error in
 * the caller's holder. A second class overrides nothing and shows how such a call fails.
 */
#include <zukp_contextnew.h>

#include <zukt_callcontext.h>

#include <kemd_manageddatum.h>
#include <kyrma_testallocator.h>
#include <kyrs_violationrecorder.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using kemd::Datum;
using kemd::ManagedDatum;
using zukt::CallContext;

// A new implementation: call-context forms; one global "g" holding a
// string, anything else fails.
class NewContext : public zukp::ContextNew {
  public:
    using zukp::ContextNew::getGlobal;
    using zukp::ContextNew::setGlobal;

    void setGlobal(CallContext *context, std::string_view name,
                   const Datum &) override
    {
        if (name != "g") {
            context->setError(1, "cannot set " + std::string(name));
        }
    }
    Datum getGlobal(CallContext *context, std::string_view name) const override
    {
        if (name != "g") {
            // An empty message makes this an error with a code alone, unlike the one from
            // `setGlobal`.
            context->setError(1, "");
            return Datum::createNull();
        }
        return Datum::copyString("the value of the global g",
                                 context->allocator());
    }
};

class NeitherContext : public zukp::ContextNew {
};

TEST(ContextNewTest, PlainFormsCarryResultsAndErrorsIntoTheHolder)
{
    kyrma::TestAllocator ta;
    NewContext           context;
    zukp::Context       &base = context;
    ManagedDatum         holder(&ta);

    EXPECT_EQ("the value of the global g",
              base.getGlobal("g", &holder).theString());
    // The one block is the holder's own copy of the string; the copy made by the override lived in
    // the forwarding context's memory.
    EXPECT_EQ(1, ta.numBlocksInUse());

    EXPECT_EQ(Datum::e_NIL,
              base.setGlobal("g", Datum::createInteger(1), &holder).type());
    // Storing nil releases the string that the holder still had from the previous call.
    EXPECT_EQ(0, ta.numBlocksInUse());

    const Datum &error = base.setGlobal("h", Datum::createInteger(1), &holder);
    EXPECT_EQ(1, error.theError().code());
    EXPECT_EQ("cannot set h", error.theError().message());

    EXPECT_EQ(Datum::e_EXT_ERROR_CODE,
              base.getGlobal("h", &holder).extendedKind());
}

TEST(ContextNewTest, OverridingNeitherFormFailsTheCall)
{
    kyrs::ViolationRecorder violations;
    NeitherContext       context;
    kyrma::TestAllocator ta;
    ManagedDatum         holder(&ta);
    EXPECT_EQ(Datum::e_ERROR, context.getGlobal("x", &holder).type());
    CallContext call(&ta);
    context.setGlobal(&call, "x", Datum::createInteger(1));
    EXPECT_EQ("zukp::Context::setGlobal is implemented in neither form",
              call.pendingError().message());
    // One violation for each call, whichever form it entered first.
    EXPECT_EQ(2, violations.count());
}

}  // namespace
