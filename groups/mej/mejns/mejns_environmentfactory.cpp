#include <mejns_environmentfactory.h>

#include <mejpi_tableadapters.h>

#include <zukt_blueprint.h>

#include <kyrma_defaultallocator.h>

namespace mejns {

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
    return kyrma::ManagedPtrUtil::make<tuzz::LumoEnvironment>(
        a, options, std::shared_ptr<tuzz::LumoEnvironmentErrorSink>(), a);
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
