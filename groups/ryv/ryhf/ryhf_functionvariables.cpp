/*
 * Builds the groups of function variables for one environment and ties their registered names to
 * its own lifetime. Construction order decides registration order, and the destructor takes the
 * names out explicitly instead of relying on member order.
 */
#include <ryhf_functionvariables.h>

namespace ryhf {

// Holds addresses rather than copies, so the table does not depend on the strings in other source
// files being constructed first.
const std::string *const FunctionVariables::s_NAMES[k_NUM_NAMES] = {
    &EpochFunctions::s_SECONDS_TO_UTC,  &EpochFunctions::s_UTC_TO_SECONDS,
    &LocalTimeFunctions::s_LOCAL_TO_UTC, &LocalTimeFunctions::s_TIMEZONE,
    &LocalTimeFunctions::s_UTC_TO_LOCAL, &TzConvert::s_NAME,
    &FormatFunctions::s_NUMFORMAT,       &FormatFunctions::s_DATEFORMAT,
    &FormatFunctions::s_TIMEFORMAT,      &FormatFunctions::s_DATETIMEFORMAT,
};

FunctionVariables::FunctionVariables(
                                rywqiv::Namespace           *registry,
                                const rywqiv::Namespace::Id *id,
                                koftzo::ZoneinfoCache       *cache,
                                const UserTimezoneFunction  &userTimezone,
                                const NumberFormatter       *formatter)
: d_registry_p(registry)
, d_id_p(id)
, d_epoch(std::make_unique<EpochFunctions>(registry, id))
, d_localTime(
      std::make_unique<LocalTimeFunctions>(registry, id, cache, userTimezone))
, d_tzConvert(cache)
{
    // The two groups in the initialiser list have already registered five names, which makes this
    // one the sixth, as in `s_NAMES`.
    d_registry_p->addVariable(*d_id_p, TzConvert::s_NAME, &d_tzConvert);
    if (formatter) {
        d_formats = std::make_unique<FormatFunctions>(registry, id, *formatter);
    }
}

FunctionVariables::~FunctionVariables()
{
    // This variable is a direct member and does not unregister itself, so its name must go before
    // the member is destroyed.
    d_registry_p->removeVariable(*d_id_p, TzConvert::s_NAME);
    d_localTime.reset();
    d_formats.reset();
    d_epoch.reset();
}

}  // namespace ryhf
