#ifndef INCLUDED_RYHF_EPOCHFUNCTIONS
#define INCLUDED_RYHF_EPOCHFUNCTIONS

// The function variables between UTC datetimes and seconds since
// 1970-01-01 00:00:00, and the group that registers them:
// - "secondstoutc" (`SecondsToUtc`, one number): the datetime that many
//   seconds (truncated toward zero) after the epoch; before it for
//   negative counts;
// - "utctoseconds" (`UtcToSeconds`, one datetime): the whole seconds since
//   the epoch, for 1970-01-01 00:00:00 .. 2038-01-19 03:14:07.
// Failures are error datums: code 1 for bad arguments (and for a count
// whose datetime leaves 0001-01-01 .. 9999-12-31), code 4 for a datetime
// outside the seconds' range.
//
// `EpochFunctions` owns both and registers "secondstoutc" then
// "utctoseconds" in one namespace for its lifetime.
//
// Thread safety: the variables hold no state; the group lives on the
// thread of its namespace.
//
//   ryhf::EpochFunctions epoch(&registry, &environmentId);
//   kemd::ManagedDatum   result(allocator);
//   epoch.secondsToUtc().evaluate(&result, &seconds, 1);

#include <ryhqiv_functionvariable.h>
#include <rywqiv_namespace.h>
#include <rywqiv_variable.h>

#include <string>

namespace ryhf {

// What both conversions are: registered function variables of one
// argument.
class EpochConversion : public ryhqiv::FunctionVariable,
                        public rywqiv::Variable {
  public:
    int arity() const override { return 1; }
};

class SecondsToUtc final : public EpochConversion {
  public:
    bool evaluate(kemd::ManagedDatum *result,
                  const kemd::Datum  *arguments,
                  std::size_t         count) override;
};

class UtcToSeconds final : public EpochConversion {
  public:
    bool evaluate(kemd::ManagedDatum *result,
                  const kemd::Datum  *arguments,
                  std::size_t         count) override;
};

class EpochFunctions {
  public:
    // The two names.
    static const std::string s_SECONDS_TO_UTC;
    static const std::string s_UTC_TO_SECONDS;

    // Registers the two variables in namespace `*id` of `registry` (a
    // refused name stays unregistered, unreported).
    EpochFunctions(rywqiv::Namespace *registry, const rywqiv::Namespace::Id *id);
    EpochFunctions(const EpochFunctions &)            = delete;
    EpochFunctions &operator=(const EpochFunctions &) = delete;

    // Removes "secondstoutc", then "utctoseconds".
    ~EpochFunctions();

    SecondsToUtc &secondsToUtc() { return d_secondsToUtc; }
    UtcToSeconds &utcToSeconds() { return d_utcToSeconds; }

  private:
    rywqiv::Namespace           *d_registry_p;
    const rywqiv::Namespace::Id *d_id_p;
    SecondsToUtc                 d_secondsToUtc;
    UtcToSeconds                 d_utcToSeconds;
};

}  // namespace ryhf

#endif
