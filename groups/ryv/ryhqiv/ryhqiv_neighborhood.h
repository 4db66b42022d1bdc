#ifndef INCLUDED_RYHQIV_NEIGHBORHOOD
#define INCLUDED_RYHQIV_NEIGHBORHOOD

// The runtime of a data-layer environment: a worksheet runtime extended
// with the environment's names and its sense of time.  It holds
// - the four clock-driven variables that the formula compiler's time
//   intrinsics read (current local time, UTC seconds, current date, UTC
//   date; see ryhqiv_clockvariables.h), in memory tagged "timefun";
// - the clock, a function giving the time since 1970-01-01 UTC, by default
//   the process's current-time callback (`kemt::CurrentTime::now`); the
//   countdown variables copy it;
// - the constants registered through it, kept alive here (tagged
//   "neighborhood constants"), each in the runtime's shared pool for its
//   size;
// - the namespace registry (tagged "namespaces") with the no-op policy,
//   where the environment and the function library register the
//   countdown, constants and function variables.
//
// `tick` is the environment's step before each compute pass: the readers
// of the two time variables hear `changed`, the date variables look for a
// new date, then the countdown computes.
//
// Destruction runs backwards: registry, constants, clock, UTC date,
// current date, UTC time, current time, then the runtime.  Variables
// registered by others must be removed before they are destroyed.
//
// Thread safety: one thread (the script thread).
//
//   ryhqiv::Neighborhood neighborhood(ryhzx::RuntimeOptions(), allocator);
//   neighborhood.addConstant(neighborhood.rootNamespaceId(), "limit", value);
//   neighborhood.tick(&countdown);          // before a compute pass

#include <ryhzx_runtime.h>

#include <rywqiv_namespace.h>

#include <kyrma_managedptr.h>
#include <kyrs_timeinterval.h>

#include <functional>
#include <memory>
#include <memory_resource>
#include <string_view>
#include <vector>

namespace kemd {
class Datum;
}
namespace kyrma {
class Allocator;
}
namespace rywqiv {
class ComputableVariable;
}
namespace ryhzx {
class Value;
}

namespace ryhqiv {

class Constant;

class Neighborhood final : public ryhzx::Runtime {
  public:
    class CurrentTimeVariable;
    class UTCVariable;
    class CurrentDateVariable;
    class UtcDateVariable;

    // The time since 1970-01-01 00:00 UTC.
    typedef std::function<kyrs::TimeInterval()> Clock;

    // The runtime of `options` over `basicAllocator` (null: the default
    // allocator) tagged "runtime", an empty registry, the clock-driven
    // variables and the default clock.
    explicit Neighborhood(kyrma::Allocator *basicAllocator = nullptr);
    Neighborhood(const ryhzx::RuntimeOptions &options,
                 kyrma::Allocator             *basicAllocator = nullptr);
    Neighborhood(const Neighborhood &)            = delete;
    Neighborhood &operator=(const Neighborhood &) = delete;

    ~Neighborhood();

    // Registers a constant holding a copy of `value` under `name` in
    // namespace `id` and keeps it alive; false (and nothing kept) when the
    // id is unknown or the name taken there.
    bool addConstant(rywqiv::Namespace::Id id,
                     std::string_view      name,
                     const ryhzx::Value   &value);

    // The same with `value` converted first (texts in this runtime; a
    // datum no value can hold gives an error value).
    bool addConstant(rywqiv::Namespace::Id id,
                     std::string_view      name,
                     const kemd::Datum    &value);

    // The id of a new anonymous namespace under `parent` (the root by
    // default), or 0 when `parent` is unknown: a fresh scope for names
    // such as "__oldValue".
    rywqiv::Namespace::Id createNamespace(
                           rywqiv::Namespace::Id parent = rywqiv::Namespace::k_ROOT_ID)
    {
        return d_namespaces.createNamespace(parent);
    }

    // The clock's step before a compute pass: tells the readers of the
    // current-time and the UTC variable `changed`, updates the current-date
    // and the UTC-date variable, then computes `countdown` (may be null).
    void tick(rywqiv::ComputableVariable *countdown);

    // The clock's reading: the process's current time.
    static kyrs::TimeInterval defaultClock();

    rywqiv::Namespace &namespaces() { return d_namespaces; }
    const rywqiv::Namespace &namespaces() const { return d_namespaces; }
    rywqiv::Namespace::Id rootNamespaceId() const
    {
        return d_namespaces.rootId();
    }

    const Clock &clock() const { return d_clock; }

    // Replaces the clock (for the countdowns made after this).
    void setClock(Clock clock) { d_clock = std::move(clock); }

    CurrentTimeVariable *currentTimeVariable() const
    {
        return d_currentTime.get();
    }
    UTCVariable *utcVariable() const { return d_utc.get(); }
    CurrentDateVariable *currentDateVariable() const
    {
        return d_currentDate.get();
    }
    UtcDateVariable *utcDateVariable() const { return d_utcDate.get(); }

    const std::pmr::vector<std::shared_ptr<Constant>> &constants() const
    {
        return d_constants;
    }

  private:
    kyrma::ManagedPtr<CurrentTimeVariable>      d_currentTime;
    kyrma::ManagedPtr<UTCVariable>              d_utc;
    kyrma::ManagedPtr<CurrentDateVariable>      d_currentDate;
    kyrma::ManagedPtr<UtcDateVariable>          d_utcDate;
    Clock                                       d_clock;
    std::pmr::vector<std::shared_ptr<Constant>> d_constants;
    rywqiv::Namespace                           d_namespaces;
};

}  // namespace ryhqiv

#endif
