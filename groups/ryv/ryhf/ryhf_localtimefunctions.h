#ifndef INCLUDED_RYHF_LOCALTIMEFUNCTIONS
#define INCLUDED_RYHF_LOCALTIMEFUNCTIONS

// The function variables of time zones, and the group that registers the
// user's:
// - "timezone" (`Timezone`, no arguments read): the identifier of the
//   user's zone;
// - "utctolocal" (`UtcToLocal`, one datetime): the UTC datetime as wall
//   clock time of the user's zone;
// - "localtoutc" (`LocalToUtc`, one datetime): a wall clock time of the
//   user's zone as UTC (a time in a transition resolved as
//   `koftzo::TimeZoneUtilImp::resolveLocalTime` does);
// - "tzconvert" (`TzConvert`, datetime, from zone, to zone): a wall clock
//   time of one named zone as wall clock time of another.
// The user's zone comes from the user time-zone function, which writes
// its identifier into the string it is given (empty: none known); the
// rules come from a zone-info cache that may be null.  Failures are error
// datums: code 1 for bad arguments or a failed conversion, code 4 for a
// missing zone or cache ("error getting timezone" is checked before the
// arguments).
//
// `LocalTimeFunctions` owns `Timezone`, `LocalToUtc` and `UtcToLocal` and
// registers "localtoutc", "timezone" and "utctolocal" for its lifetime;
// "tzconvert" is registered by whoever owns its `TzConvert`.
//
// Thread safety: the variables hold only copies of their inputs; the
// cache locks inside.
//
//   ryhf::LocalTimeFunctions local(&registry, &id, &cache,
//                                  [](std::string *zone) { *zone = "UTC"; });

#include <ryhqiv_functionvariable.h>
#include <rywqiv_namespace.h>
#include <rywqiv_variable.h>

#include <functional>
#include <string>

namespace koftzo {
class ZoneinfoCache;
}

namespace ryhf {

// Writes the identifier of the user's zone into its argument.
typedef std::function<void(std::string *)> UserTimezoneFunction;

class Timezone final : public ryhqiv::FunctionVariable,
                       public rywqiv::Variable {
  public:
    explicit Timezone(UserTimezoneFunction userTimezone);
    int  arity() const override { return 0; }
    bool evaluate(kemd::ManagedDatum *result,
                  const kemd::Datum  *arguments,
                  std::size_t         count) override;

  private:
    UserTimezoneFunction d_userTimezone;
};

// What `UtcToLocal` and `LocalToUtc` share: the user's zone and the cache,
// one datetime argument, and the conversion of the direction each names.
class UserZoneConversion : public ryhqiv::FunctionVariable,
                           public rywqiv::Variable {
  public:
    // A direction: its conversion and its two failure texts.
    struct Direction;

    int  arity() const override { return 1; }
    bool evaluate(kemd::ManagedDatum *result,
                  const kemd::Datum  *arguments,
                  std::size_t         count) override;

  protected:
    UserZoneConversion(UserTimezoneFunction   userTimezone,
                       koftzo::ZoneinfoCache *cache,
                       const Direction       &direction);

  private:
    UserTimezoneFunction   d_userTimezone;
    koftzo::ZoneinfoCache *d_cache_p;
    const Direction       *d_direction_p;
};

class UtcToLocal final : public UserZoneConversion {
  public:
    UtcToLocal(UserTimezoneFunction userTimezone, koftzo::ZoneinfoCache *cache);
};

class LocalToUtc final : public UserZoneConversion {
  public:
    LocalToUtc(UserTimezoneFunction userTimezone, koftzo::ZoneinfoCache *cache);
};

class TzConvert final : public ryhqiv::FunctionVariable,
                        public rywqiv::Variable {
  public:
    // `cache` may be null: every call then fails with "no timezone cache".
    explicit TzConvert(koftzo::ZoneinfoCache *cache);
    int  arity() const override { return 3; }
    bool evaluate(kemd::ManagedDatum *result,
                  const kemd::Datum  *arguments,
                  std::size_t         count) override;

    static const std::string s_NAME;   // "tzconvert"

  private:
    koftzo::ZoneinfoCache *d_cache_p;
};

class LocalTimeFunctions {
  public:
    static const std::string s_LOCAL_TO_UTC;
    static const std::string s_TIMEZONE;
    static const std::string s_UTC_TO_LOCAL;

    // Registers "localtoutc", "timezone" and "utctolocal" in namespace
    // `*id` of `registry`, each variable with a copy of `userTimezone`.
    LocalTimeFunctions(rywqiv::Namespace           *registry,
                       const rywqiv::Namespace::Id *id,
                       koftzo::ZoneinfoCache       *cache,
                       const UserTimezoneFunction  &userTimezone);
    LocalTimeFunctions(const LocalTimeFunctions &)            = delete;
    LocalTimeFunctions &operator=(const LocalTimeFunctions &) = delete;

    // Removes "utctolocal", "timezone", then "localtoutc".
    ~LocalTimeFunctions();

    Timezone   &timezone() { return d_timezone; }
    LocalToUtc &localToUtc() { return d_localToUtc; }
    UtcToLocal &utcToLocal() { return d_utcToLocal; }

  private:
    rywqiv::Namespace           *d_registry_p;
    const rywqiv::Namespace::Id *d_id_p;
    Timezone                     d_timezone;
    LocalToUtc                   d_localToUtc;
    UtcToLocal                   d_utcToLocal;
};

}  // namespace ryhf

#endif
