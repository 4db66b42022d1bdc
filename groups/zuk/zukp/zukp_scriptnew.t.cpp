/*
 * Checks that a script overriding neither form fails cleanly from either entry point instead of
 * forwarding between the two defaults without end.
 */
#include <zukp_scriptnew.h>

#include <zukt_callcontext.h>

#include <kemd_manageddatum.h>
#include <kyrma_testallocator.h>
#include <kyrs_violationrecorder.h>

#include <gtest/gtest.h>

namespace {

// Can be instantiated because the base already implements the plain form, the one left abstract
// above it.
class NeitherScript : public zukp::ScriptNew {
};

TEST(ScriptNewTest, OverridingNeitherFormFailsTheCall)
{
    kyrs::ViolationRecorder violations;
    kyrma::TestAllocator ta;
    NeitherScript        script;
    zukt::CallContext    call(&ta);
    EXPECT_EQ(kemd::Datum::e_NIL, script.run(&call, nullptr).type());
    EXPECT_EQ(1, call.pendingError().code());
    kemd::ManagedDatum holder(&ta);
    EXPECT_EQ("zukp::Script::run is implemented in neither form",
              script.run(nullptr, &holder).theError().message());
    // One violation for each of the two outer calls, however the forms forwarded in between.
    EXPECT_EQ(2, violations.count());
}

}  // namespace
