#ifndef INCLUDED_MEJNS_ENVIRONMENTFACTORY
#define INCLUDED_MEJNS_ENVIRONMENTFACTORY

// The maker of the expression environments of a context's models (script
// class "EnvironmentFactory").  It keeps the context's time-zone function,
// the zone-info cache of the provider the script gave, the optional number
// formatter and the options record `tuzz::LumoEnvironmentOptions` (owner
// value 0, the flag given at creation, new countdown, new RTD, the three
// conversion switches off).  Five switches move the record one way only:
// "disableNewCountdown", "disableNewRtd" and the three
// "setConvertFor...Function".  The record is read when an environment is
// made, so a switch flipped later changes only environments made later.
// Each environment also gets, in its root namespace, the time and
// formatting function variables ("timezone", "tzconvert", "numformat" ...,
// `ryhf::FunctionVariables`) over its own share of the zone-info cache and
// copies of the functions; it outlives the factory.
//
// Script members: the common object members ("statistics", "objectType",
// "nodeId", "name"), then the five switches, each recorded under its own
// name, taking no arguments and yielding null.
//
// Thread safety: the script thread.
//
//   mejns::EnvironmentFactory factory(engine, context, zoneFunction, zones,
//                                     std::nullopt, false, allocator);
//   factory.disableNewRtd();
//   auto environment = factory.createEnvironment(allocator);

#include <mejpi_objectpartialimp.h>

#include <mejgc_environmentfactory.h>

#include <tuzz_lumoenvironment.h>

#include <kyrma_managedptr.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace koftzo {
class ZoneinfoCache;
}
namespace zukt {
class Blueprint;
}

namespace mejns {

class EnvironmentFactory
: public mejpi::ObjectPartialImp<EnvironmentFactory, mejgc::EnvironmentFactory> {
  public:
    static constexpr const char k_OBJECT_TYPE[] = "EnvironmentFactory";

    // The context's functions as the factory keeps them.
    typedef std::function<void(std::string *zoneId)>     TimeFunction;
    typedef std::function<bool(char         *buffer,
                               const char   *format,
                               const double *value,
                               int           bufferSize)> FormatFunction;

    EnvironmentFactory(zukp::Engine                              *engine,
                       mejgc::Context                            *context,
                       const TimeFunction                        &timeFunction,
                       const std::shared_ptr<koftzo::ZoneinfoCache> &zones,
                       const std::optional<FormatFunction>       &formatter,
                       bool                                       flag,
                       kyrma::Allocator *basicAllocator = nullptr);

    ~EnvironmentFactory() override;

    // The script class's members (see the class comment).
    static void registerScriptMethods(zukt::Blueprint *blueprint);

    // ---- mejgc::EnvironmentFactory

    // A new environment on `allocator` (null: the default) from the record
    // as it stands now.
    kyrma::ManagedPtr<tuzz::LumoEnvironment> createEnvironment(
                                        kyrma::Allocator *allocator) override;

    // ---- the switches

    void disableNewCountdown();
    void setConvertForPureFunction();
    void setConvertForImpureFunction();
    void setConvertForParametricFunction();
    void disableNewRtd();

    // ---- what the factory keeps

    const tuzz::LumoEnvironmentOptions &options() const { return d_options; }
    const TimeFunction &timeFunction() const { return d_timeFunction; }
    const std::shared_ptr<koftzo::ZoneinfoCache> &zoneinfoCache() const
    {
        return d_zones;
    }
    const std::optional<FormatFunction> &formatFunction() const
    {
        return d_formatter;
    }

    void releaseResources() override;

  private:
    TimeFunction                           d_timeFunction;
    std::shared_ptr<koftzo::ZoneinfoCache> d_zones;
    std::optional<FormatFunction>          d_formatter;
    tuzz::LumoEnvironmentOptions           d_options;
};

}  // namespace mejns

#endif
