// Script argument lists of every kind and count for the members of the
// script class "DatamodelContext", through their binders, against a
// context whose factory rows are fake classes (or missing, as the input
// decides).  Every call ends either with an error and a null result or
// without an error; a made object is handed over only without an error;
// never a crash.  "launchRecorder" is left out: it creates folders.

#include <mejm_contextbinding.h>
#include <mejm_contextscriptclass.h>
#include <mejm_datamodelcontext.h>

#include <mejmoq_testbrokeradapter.h>

#include <mejp_zoneinfoprovider.h>
#include <mejt_modeloptions.h>

#include <zukp_garbagecollectable.h>
#include <zukp_scriptobject.h>
#include <zukp_testscriptobject.h>
#include <zukt_blueprint.h>
#include <zukt_callargs.h>
#include <zukt_callcontext.h>
#include <zukt_scriptvalue.h>
#include <zuku_datumutil.h>

#include <kemd_datum.h>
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

namespace fuzz_datamodelcontext_args {

namespace {

typedef mejm::ContextScriptClass ScriptClass;

using fuzz_contextnatives::ContextArgumentRules;
using fuzz_contextnatives::readArguments;

// The fake class of every row: a plain script object, or none.
bool g_fakeMakesNothing = false;

ScriptClass::Made fakeMaker(const mejm::ContextFactoryInputs &)
{
    if (g_fakeMakesNothing) {
        return ScriptClass::Made();
    }
    return kyrma::ManagedPtrUtil::make<zukp::TestScriptObject>(nullptr);
}

struct World : fuzz_contextnatives::ContextWorld {
    World() { mejm::DatamodelContext::registerScriptMethods(&d_blueprint); }

    zukt::Blueprint d_blueprint;
};

World &world()
{
    static World *s_world = new World();  // lives until the process ends
    return *s_world;
}

kemd::Datum sortViewOption(const ContextArgumentRules &, kyrma::Allocator *arena)
{
    return kemd::Datum::copyString("USE_NEW_SORTVIEW", arena);
}

const char *const k_FIELDS[] = {"machineOverride", "zoneId", "modelName", "fields", "tags",
                                "systemTags",      "useAPI", "uuid",      "x"};

ContextArgumentRules rules(World &w)
{
    return {&w.d_this,       &w.d_native, &w.d_environment, &w.d_function,
            &w.d_brokerObject, &sortViewOption, nullptr, 3, k_FIELDS, 9, nullptr};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput in(data, size);
    World    &w = world();

    const int member = in.takeInRange(0, ScriptClass::k_NUM_MEMBERS - 1);
    const std::string name(ScriptClass::members()[member].d_name);
    if (name == "launchRecorder") {
        return 0;
    }
    const bool landed           = in.takeBool();
    g_fakeMakesNothing          = in.takeBool();
    w.d_environmentFactory.d_makes = in.takeBool();
    std::vector<ScriptClass::Maker> previous;
    for (int row = 0; row < ScriptClass::k_NUM_FACTORIES; ++row) {
        previous.push_back(ScriptClass::setMaker(row, landed ? &fakeMaker : nullptr));
    }

    kemma::SequentialAllocator                           arena;
    std::vector<std::unique_ptr<zukp::TestScriptObject>> objects;
    std::vector<kemd::Datum>                             arguments;
    readArguments(in, rules(w), &objects, &arena, &arguments);
    {
        zukt::CallContext context(&arena);
        const kemd::Datum result = w.d_blueprint.find(name)->method()(
            &w.d_this, &context, zukt::CallArgs(arguments.data(), int(arguments.size())));
        if (context.hasError()) {
            FUZZ_CHECK(result.type() == kemd::Datum::e_NIL);
            FUZZ_CHECK(!context.pendingError().message().empty()
                       || context.pendingError().code() != 0);
        }
    }
    for (int row = 0; row < ScriptClass::k_NUM_FACTORIES; ++row) {
        ScriptClass::setMaker(row, previous[std::size_t(row)]);
    }
    w.d_context.setTransactionErrorFunction(nullptr);  // the objects go now
    return 0;
}

}  // namespace fuzz_datamodelcontext_args
