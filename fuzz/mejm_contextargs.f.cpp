// Random script argument lists (kinds, counts, nested objects) into the
// call adapters of all 32 native signatures of the script class
// "DatamodelContext", each bound to a member that only counts its calls.
// Every call ends in exactly one of two ways: an error with a null result
// and no member call (the conversion failed), or one member call and no
// error.  Never a crash.

#include <mejm_contextbinding.h>
#include <mejm_datamodelcontext.h>

#include <mejmoq_testbrokeradapter.h>

#include <mejp_zoneinfoprovider.h>
#include <mejt_modeloptions.h>
#include <mejt_subscriptionidentity.h>

#include <zukp_garbagecollectable.h>
#include <zukp_scriptobject.h>
#include <zukp_testscriptobject.h>
#include <zukt_callargs.h>
#include <zukt_callcontext.h>
#include <zukt_nativefunction.h>
#include <zukt_scriptvalue.h>
#include <zuku_datumutil.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kemma_sequentialallocator.h>
#include <koftzo_zoneinfocache.h>
#include <kyrma_managedptr.h>

#include "support/fuzz_contextnatives.h"
#include "support/fuzz_input.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace fuzz_mejm_contextargs {

namespace {

namespace S = mejm::ContextSignature;

using fuzz_contextnatives::ContextArgumentRules;
using fuzz_contextnatives::readArguments;

// One counter serves every Recorder instantiation, so it tells how often a member ran but not
// which one.
int g_memberCalls = 0;

// The member of signature SIG: counts the call, reports nothing.
template <class SIG>
struct Recorder;

// Splits a function pointer type into result and parameters. A signature of another shape, or one
// whose first parameter is not the context pointer, finds only the undefined primary template and
// does not compile.
template <class RESULT, class... PARAMS>
struct Recorder<RESULT (*)(mejm::DatamodelContext *, PARAMS...)> {
    static RESULT call(mejm::DatamodelContext *, PARAMS...)
    {
        ++g_memberCalls;
        // A result returned by reference must outlive the call, so it refers to a static null
        // datum. Other non-void results are value-initialized, and a void signature falls through
        // without a return.
        if constexpr (std::is_same_v<RESULT, const kemd::Datum &>) {
            static const kemd::Datum s_null = kemd::Datum::createNull();
            return s_null;
        }
        else if constexpr (!std::is_void_v<RESULT>) {
            return RESULT();
        }
    }
};

template <class SIG>
zukt::NativeFunction bound()
{
    return mejm::ContextBinding::bind(&Recorder<SIG>::call);
}

struct World : fuzz_contextnatives::ContextWorld {
    // The order matters: the entry at index i is bound to signature i + 1, so index 0 runs S1 and
    // index 31 runs S32.
    World()
    : d_members{bound<S::S1>(),  bound<S::S2>(),  bound<S::S3>(),  bound<S::S4>(),
                bound<S::S5>(),  bound<S::S6>(),  bound<S::S7>(),  bound<S::S8>(),
                bound<S::S9>(),  bound<S::S10>(), bound<S::S11>(), bound<S::S12>(),
                bound<S::S13>(), bound<S::S14>(), bound<S::S15>(), bound<S::S16>(),
                bound<S::S17>(), bound<S::S18>(), bound<S::S19>(), bound<S::S20>(),
                bound<S::S21>(), bound<S::S22>(), bound<S::S23>(), bound<S::S24>(),
                bound<S::S25>(), bound<S::S26>(), bound<S::S27>(), bound<S::S28>(),
                bound<S::S29>(), bound<S::S30>(), bound<S::S31>(), bound<S::S32>()}
    {
    }

    zukp::TestScriptObject            d_stranger;
    std::vector<zukt::NativeFunction> d_members;
};

World &world()
{
    // Built on the first input and shared by all later ones, so whatever a call changes in these
    // objects is still there for the next input.
    static World *s_world = new World();  // lives until the process ends
    return *s_world;
}

// Passed to the argument reader as a function pointer, which is why it keeps an allocator
// parameter that it does not use.
kemd::Datum stranger(const ContextArgumentRules &rules, kyrma::Allocator *)
{
    return zuku::DatumUtil::createScriptObject(rules.d_stranger);
}

const char *const k_FIELDS[] = {
    "machineOverride", "zoneId", "immediateCompute", "credentialsType", "serialNumber",
    "uuid",            "appId",  "asid",             "seatType",        "isApiMeteringDisabled"};

ContextArgumentRules rules(World &w)
{
    // Filled by position, so the order must follow the members of ContextArgumentRules. The
    // pointers lead into w, which must outlive the rules.
    return {&w.d_this,   &w.d_native,   &w.d_environment, &w.d_function, &w.d_brokerObject,
            &stranger,   &w.d_stranger, 4,                k_FIELDS,      10,
            "desktop"};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput in(data, size);
    World    &w = world();

    // Both ends are included, which matches the 32 entries of d_members.
    const int signature = in.takeInRange(0, 31);
    // Declared before the objects and arguments so that it is destroyed after them.
    kemma::SequentialAllocator                           arena;
    std::vector<std::unique_ptr<zukp::TestScriptObject>> objects;
    std::vector<kemd::Datum>                             arguments;
    readArguments(in, rules(w), &objects, &arena, &arguments);
    zukt::CallContext context(&arena);
    // Without this reset, calls from earlier inputs in the same process would add up and break the
    // checks below.
    g_memberCalls = 0;
    const kemd::Datum result = w.d_members[std::size_t(signature)](
        &w.d_this, &context, zukt::CallArgs(arguments.data(), int(arguments.size())));
    if (context.hasError()) {
        // A count of 1 here would mean that the member ran although an error was reported.
        FUZZ_CHECK(g_memberCalls == 0);
        FUZZ_CHECK(result.type() == kemd::Datum::e_NIL);
        FUZZ_CHECK(!context.pendingError().message().empty());
    }
    else {
        // Also catches an adapter that returns without an error but never reached the member.
        FUZZ_CHECK(g_memberCalls == 1);
    }
    return 0;
}

}  // namespace fuzz_mejm_contextargs
