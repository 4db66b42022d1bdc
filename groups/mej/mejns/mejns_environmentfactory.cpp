/*
 * Builds expression environments from a record of options that scripts can adjust beforehand. The
 * constructor fills the record with its starting values, the switches bound in
 * `registerScriptMethods` each change one field and log the call, and `createEnvironment` passes
 * the record on with the zone cache, the time function and the wrapped formatter. A switch
 * therefore has to be called before the environment it should affect is made.
 */
#include <mejns_environmentfactory.h>

#include <mejpi_tableadapters.h>

#include <meji_lumoenvironment.h>

#include <ryhf_formatfunctions.h>

#include <zukt_blueprint.h>


namespace mejns {
namespace {

// The context's number formatter in the form the format functions take.
std::optional<ryhf::NumberFormatter> numberFormatter(
               const std::optional<EnvironmentFactory::FormatFunction> &format)
{
    // Both an absent formatter and a present but empty function count as none. Wrapping an empty
    // one would throw std::bad_function_call on first use.
    if (!format || !*format) {
        return std::nullopt;
    }
    // The lambda holds its own copy. `format` refers to the factory's member, which an environment
    // may outlive.
    EnvironmentFactory::FormatFunction f = *format;
    return ryhf::NumberFormatter(
        [f](char *buffer, const char *text, double *value, int size) {
            return f(buffer, text, value, size);
        });
}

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
    // Each name bound below is repeated in that switch's `recordCall`, so a rename has to change
    // both or scripts and the log will disagree.
    typedef mejpi::TableAdapters A;
    typedef ObjectPartialImp     Base;

    blueprint->setName("EnvironmentFactory");
    A::registerObjectMembers<Base>(blueprint);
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
    // A copy of the record: environments never see later switches.
    const tuzz::LumoEnvironmentOptions options = d_options;
    // The formatter is wrapped anew on each call, while the zone cache is passed as a shared
    // pointer and may be null.
    return meji::LumoEnvironmentUtil::create(d_zones,
                                             numberFormatter(d_formatter),
                                             d_timeFunction, options,
                                             allocator);
}

void EnvironmentFactory::disableNewCountdown()
{
    // The frame needs a name: it lives to the end of the method, so the change falls inside the
    // recorded call. The other switches do the same.
    mejpi::CallFrame frame = recordCall("disableNewCountdown");
    d_options.countdownVersion = 0;
}

void EnvironmentFactory::setConvertForPureFunction()
{
    mejpi::CallFrame frame = recordCall("setConvertForPureFunction");
    // The environment's neighborhood shows this word inverted: 1 here gives a `pure` policy of 0,
    // and 0 gives 1.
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
    // With 0, an environment made afterwards creates its subscription manager as the
    // `rtdSubscriptionManager` kind; with 1 it is the `v2RtdSubscriptionManager` kind.
    d_options.newRtd = 0;
}

// Nothing is let go here: the functions and the zone cache share stay until destruction, so
// `createEnvironment` still has them afterwards.
void EnvironmentFactory::releaseResources()
{
}

}  // namespace mejns
