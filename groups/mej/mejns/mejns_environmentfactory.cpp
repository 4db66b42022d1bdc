#include <mejns_environmentfactory.h>

#include <mejpi_tableadapters.h>

#include <ryhf_formatfunctions.h>
#include <ryhf_functionvariables.h>
#include <ryhqiv_neighborhood.h>

#include <zukt_blueprint.h>

#include <kyrma_defaultallocator.h>

#include <new>

namespace mejns {
namespace {

// An environment with the function variables of its time and formatting
// functions in its root namespace.  The variables are declared last, so
// they leave the namespace before the environment goes.
struct EnvironmentBundle {
    EnvironmentBundle(const tuzz::LumoEnvironmentOptions             &options,
                      kyrma::Allocator                               *allocator,
                      const std::shared_ptr<koftzo::ZoneinfoCache>    &zones,
                      const EnvironmentFactory::TimeFunction          &timeFunction,
                      const std::optional<EnvironmentFactory::FormatFunction>
                                                                      &formatter)
    : d_allocator_p(allocator)
    , d_environment(options, std::shared_ptr<tuzz::LumoEnvironmentErrorSink>(),
                    allocator)
    , d_zones(zones)
    , d_namespace(d_environment.neighborhood().rootNamespaceId())
    , d_formatter(numberFormatter(formatter))
    , d_variables(&d_environment.neighborhood().namespaces(), &d_namespace,
                  d_zones.get(), timeFunction,
                  d_formatter ? &*d_formatter : nullptr)
    {
    }

    static std::optional<ryhf::NumberFormatter> numberFormatter(
               const std::optional<EnvironmentFactory::FormatFunction> &format)
    {
        if (!format || !*format) {
            return std::nullopt;
        }
        EnvironmentFactory::FormatFunction f = *format;
        return ryhf::NumberFormatter(
            [f](char *buffer, const char *text, double *value, int size) {
                return f(buffer, text, value, size);
            });
    }

    static void destroy(void *object, void *)
    {
        auto             *bundle    = static_cast<EnvironmentBundle *>(object);
        kyrma::Allocator *allocator = bundle->d_allocator_p;
        bundle->~EnvironmentBundle();
        allocator->deallocate(bundle);
    }

    kyrma::Allocator                      *d_allocator_p;
    tuzz::LumoEnvironment                  d_environment;
    std::shared_ptr<koftzo::ZoneinfoCache> d_zones;
    rywqiv::Namespace::Id                  d_namespace;
    std::optional<ryhf::NumberFormatter>   d_formatter;
    ryhf::FunctionVariables                d_variables;
};

}  // close unnamed namespace

EnvironmentFactory::EnvironmentFactory(
                       zukp::Engine                                 *engine,
                       mejgc::Context                               *context,
                       const TimeFunction                           &timeFunction,
                       const std::shared_ptr<koftzo::ZoneinfoCache> &zones,
                       const std::optional<FormatFunction>          &formatter,
                       bool                                          flag,
                       kyrma::Allocator                             *basicAllocator)
: ObjectPartialImp(engine, context, basicAllocator)
, d_timeFunction(timeFunction)
, d_zones(zones)
, d_formatter(formatter)
{
    d_options.ownerValue                 = 0;
    d_options.ownerFlag                  = std::uint8_t(flag);
    d_options.countdownVersion           = 1;
    d_options.newRtd                     = 1;
    d_options.convertPureFunctions       = 0;
    d_options.convertImpureFunctions     = 0;
    d_options.convertParametricFunctions = 0;
    initRecording();
}

EnvironmentFactory::~EnvironmentFactory() = default;

void EnvironmentFactory::registerScriptMethods(zukt::Blueprint *blueprint)
{
    typedef mejpi::TableAdapters A;
    typedef ObjectPartialImp     Base;

    blueprint->setName("EnvironmentFactory");
    blueprint->addMethod("statistics", A::bindMethod(&Base::statistics));
    blueprint->addAccessorProperty("objectType",
                                   A::bindGetter(&Base::getObjectType));
    blueprint->addAccessorProperty("nodeId", A::bindGetter(&Base::getNodeId));
    blueprint->addAccessorProperty("name", A::bindGetter(&Base::getName));
    blueprint->addMethod("disableNewCountdown",
                         A::bindMethod(&EnvironmentFactory::disableNewCountdown));
    blueprint->addMethod(
        "setConvertForPureFunction",
        A::bindMethod(&EnvironmentFactory::setConvertForPureFunction));
    blueprint->addMethod(
        "setConvertForImpureFunction",
        A::bindMethod(&EnvironmentFactory::setConvertForImpureFunction));
    blueprint->addMethod(
        "setConvertForParametricFunction",
        A::bindMethod(&EnvironmentFactory::setConvertForParametricFunction));
    blueprint->addMethod("disableNewRtd",
                         A::bindMethod(&EnvironmentFactory::disableNewRtd));
}

kyrma::ManagedPtr<tuzz::LumoEnvironment>
EnvironmentFactory::createEnvironment(kyrma::Allocator *allocator)
{
    kyrma::Allocator *a = kyrma::DefaultAllocator::orDefault(allocator);
    // A copy of the record: environments never see later switches.
    const tuzz::LumoEnvironmentOptions options = d_options;
    void *block = a->allocate(sizeof(EnvironmentBundle));
    if (!block) {
        throw std::bad_alloc();
    }
    EnvironmentBundle *bundle;
    try {
        bundle = ::new (block) EnvironmentBundle(options, a, d_zones,
                                                 d_timeFunction, d_formatter);
    }
    catch (...) {
        a->deallocate(block);
        throw;
    }
    return kyrma::ManagedPtr<tuzz::LumoEnvironment>(
        &bundle->d_environment,
        kyrma::ManagedPtrDeleter(bundle, nullptr, &EnvironmentBundle::destroy));
}

void EnvironmentFactory::disableNewCountdown()
{
    mejpi::CallFrame frame = recordCall("disableNewCountdown");
    d_options.countdownVersion = 0;
}

void EnvironmentFactory::setConvertForPureFunction()
{
    mejpi::CallFrame frame = recordCall("setConvertForPureFunction");
    d_options.convertPureFunctions = 1;
}

void EnvironmentFactory::setConvertForImpureFunction()
{
    mejpi::CallFrame frame = recordCall("setConvertForImpureFunction");
    d_options.convertImpureFunctions = 1;
}

void EnvironmentFactory::setConvertForParametricFunction()
{
    mejpi::CallFrame frame = recordCall("setConvertForParametricFunction");
    d_options.convertParametricFunctions = 1;
}

void EnvironmentFactory::disableNewRtd()
{
    mejpi::CallFrame frame = recordCall("disableNewRtd");
    d_options.newRtd = 0;
}

void EnvironmentFactory::releaseResources()
{
}

}  // namespace mejns
