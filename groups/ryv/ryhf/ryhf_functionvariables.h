#ifndef INCLUDED_RYHF_FUNCTIONVARIABLES
#define INCLUDED_RYHF_FUNCTIONVARIABLES

// The ten function variables of a compute environment, registered in the
// environment's namespace for the environment's lifetime:
//   "secondstoutc", "utctoseconds"                 (`ryhf::EpochFunctions`)
//   "localtoutc", "timezone", "utctolocal"     (`ryhf::LocalTimeFunctions`)
//   "tzconvert"                                    (`ryhf::TzConvert`)
//   "numformat", "dateformat", "timeformat", "datetimeformat"
//                                                 (`ryhf::FormatFunctions`)
// in that order; the four formatting names only when a number formatter
// is given.  Destruction removes "tzconvert" first, then the local-time
// names, then the formatting names, last the epoch names.
//
// The environment factory that owns compute environments builds one of
// these per environment; until it exists, its owner is whoever holds the
// namespace.
//
// Thread safety: one thread (that of the namespace).
//
//   ryhf::FunctionVariables variables(&registry, &id, &cache, userZone,
//                                     &formatter);   // or null: no formats

#include <ryhf_epochfunctions.h>
#include <ryhf_formatfunctions.h>
#include <ryhf_localtimefunctions.h>

#include <rywqiv_namespace.h>

#include <memory>

namespace koftzo {
class ZoneinfoCache;
}

namespace ryhf {

class FunctionVariables {
  public:
    static constexpr int k_NUM_NAMES = 10;

    // The names in registration order.
    static const std::string *const s_NAMES[k_NUM_NAMES];

    // Creates and registers the variables in namespace `*id` of
    // `registry`; `cache` may be null, `formatter` null for none.
    FunctionVariables(rywqiv::Namespace           *registry,
                      const rywqiv::Namespace::Id *id,
                      koftzo::ZoneinfoCache       *cache,
                      const UserTimezoneFunction  &userTimezone,
                      const NumberFormatter       *formatter);
    FunctionVariables(const FunctionVariables &)            = delete;
    FunctionVariables &operator=(const FunctionVariables &) = delete;
    ~FunctionVariables();

    bool hasFormatFunctions() const { return bool(d_formats); }

  private:
    rywqiv::Namespace                  *d_registry_p;
    const rywqiv::Namespace::Id        *d_id_p;
    std::unique_ptr<EpochFunctions>     d_epoch;
    std::unique_ptr<LocalTimeFunctions> d_localTime;
    TzConvert                           d_tzConvert;
    std::unique_ptr<FormatFunctions>    d_formats;
};

}  // namespace ryhf

#endif
