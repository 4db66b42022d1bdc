/*
 * Runs one implementation of each kind through both forms and expects the same outcomes. Each
 * class overrides a single form, so the other call goes through the base's forwarding: with a
 * context the result is 11, without one it is error 1, seen as nil plus a pending error or as an
 * ERROR datum in the holder.
 */
#include <zukp_script.h>

#include <zukp_scriptnew.h>

#include <zukt_callcontext.h>

#include <kemd_manageddatum.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

namespace {

using kemd::Datum;
using kemd::ManagedDatum;
using zukt::CallContext;

// Old: the plain form; fails with code 1 and a message when run without a
// context.
class OldScript : public zukp::Script {
  public:
    using zukp::Script::run;
    const Datum &run(zukp::Context *context, ManagedDatum *result) override
    {
        if (!context) {
            // The error is built with the holder's own allocator because the holder takes it over.
            result->adopt(Datum::createError(1, "Uncaught Error: x\n",
                                             result->allocator()));
        }
        else {
            result->adopt(Datum::createInteger(11));
        }
        return result->datum();
    }
};

// New: the call-context form, the same behaviour.
class NewScript : public zukp::ScriptNew {
  public:
    using zukp::ScriptNew::run;
    Datum run(CallContext *callContext, zukp::Context *context) override
    {
        if (!context) {
            // A failure in this form has two parts, the error in the context and a nil result.
            callContext->setError(1, "Uncaught Error: x\n");
            return Datum::createNull();
        }
        return Datum::createInteger(11);
    }
};

// Only compared with null by the two classes above and never dereferenced, so any non-null address
// will do.
zukp::Context *const k_SOME_CONTEXT = reinterpret_cast<zukp::Context *>(8);

TEST(ScriptTest, BothFormsOnBothKindsOfImplementation)
{
    kyrma::TestAllocator ta;
    OldScript            oldScript;
    NewScript            newScript;
    zukp::Script *const  scripts[] = {&oldScript, &newScript};
    for (zukp::Script *script : scripts) {
        // A new context for each script keeps the first one's pending error from satisfying the
        // checks on the second.
        CallContext call(&ta);
        EXPECT_EQ(11, script->run(&call, k_SOME_CONTEXT).theInteger());
        EXPECT_EQ(Datum::e_NIL, script->run(&call, nullptr).type());
        EXPECT_EQ("Uncaught Error: x\n", call.pendingError().message());

        ManagedDatum holder(&ta);
        EXPECT_EQ(11, script->run(k_SOME_CONTEXT, &holder).theInteger());
        // Reuses the holder that still has 11 in it, so the error must replace an earlier result.
        const Datum &error = script->run(nullptr, &holder);
        EXPECT_EQ(1, error.theError().code());
        EXPECT_EQ("Uncaught Error: x\n", error.theError().message());
    }
}

}  // namespace
