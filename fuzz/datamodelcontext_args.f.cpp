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

using fuzz_contextnatives::Collectable;
using fuzz_contextnatives::ContextArgumentRules;
using fuzz_contextnatives::Everything;
using fuzz_contextnatives::readArguments;

class FakeEnvironmentFactory : public Collectable, public mejgc::EnvironmentFactory {
  public:
    void              detach() override {}
    int               nodeId() const override { return 0; }
    std::string_view  kindName() const override { return "EnvironmentFactory"; }
    std::string_view  name() const override { return ""; }
    kyrma::Allocator *allocator() const override { return nullptr; }
    kyrma::ManagedPtr<tuzz::LumoEnvironment> createEnvironment(kyrma::Allocator *) override
    {
        if (!d_makes) {
            return nullptr;
        }
        // Never dereferenced and never released.
        return kyrma::ManagedPtr<tuzz::LumoEnvironment>(
            reinterpret_cast<tuzz::LumoEnvironment *>(&d_makes), kyrma::ManagedPtrDeleter());
    }
    bool d_makes = true;
};

// The fake class of every row: a plain script object, or none.
bool g_fakeMakesNothing = false;

ScriptClass::Made fakeMaker(const mejm::ContextFactoryInputs &)
{
    if (g_fakeMakesNothing) {
        return ScriptClass::Made();
    }
    return kyrma::ManagedPtrUtil::make<zukp::TestScriptObject>(nullptr);
}

struct World {
    World()
    : d_context(nullptr, mejm::DatamodelContext::SubscriptionManagerFunction(),
                [](std::string *zone) { *zone = "UTC"; }, [] { return std::int64_t(0); },
                [] { return kemt::Datetime(); }, std::nullopt, nullptr, nullptr, nullptr,
                std::nullopt)
    {
        d_this.setHostedObject(&d_context);
        d_native.setHostedObject(&d_everything);
        d_brokerObject.setHostedObject(&d_broker);
        d_environment.setHostedObject(&d_environmentFactory);
        mejm::DatamodelContext::registerScriptMethods(&d_blueprint);
    }

    mejm::DatamodelContext       d_context;
    Everything                   d_everything;
    mejmoq::MoqTestBrokerAdapter d_broker{nullptr, nullptr, nullptr, a_moqme::BrokerOptions()};
    FakeEnvironmentFactory       d_environmentFactory;
    zukp::TestScriptObject       d_brokerObject;
    zukp::TestScriptObject       d_this, d_native, d_environment;
    zukp::TestScriptObject       d_function{zukp::ScriptObject::e_FUNCTION};
    zukt::Blueprint              d_blueprint;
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
