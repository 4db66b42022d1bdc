/*
 * Builds a computation environment together with the function variables it needs, and drives one
 * with clocks and a repeating timer. The creator puts everything in one allocated holder and hands
 * out a pointer to the environment inside it, whose deleter destroys the whole holder. The driver
 * registers with its context, starts the timer and sets the clocks on construction; each tick
 * checks a shared validator before it computes. Disposal and destruction share one cancel step,
 * which takes effect only once.
 */
#include <meji_lumoenvironment.h>

#include <mejp_disposablecontext.h>
#include <mejp_timerservice.h>

#include <ryhf_functionvariables.h>
#include <ryhqiv_clockvariables.h>
#include <ryhqiv_neighborhood.h>

#include <moxu_atomicvalidator.h>

#include <kyrma_defaultallocator.h>

#include <new>
#include <utility>

namespace meji {
namespace {

// The owner behind the pointer `create` returns: the environment, the
// share of the zone cache, and the function variables, declared last so
// that they leave the namespace before the environment goes.
struct LumoEnvironmentHolder {
    // The initializers depend on the member order: the namespace id is read from the finished
    // environment, and the variables receive pointers to the namespace id, zone cache and
    // formatter stored beside them. Those members must therefore stay declared before
    // `d_variables`, and the holder must not move.
    LumoEnvironmentHolder(const tuzz::LumoEnvironment::Config          &config,
                          kyrma::Allocator                             *allocator,
                          const std::shared_ptr<koftzo::ZoneinfoCache> &zones,
                          const std::optional<ryhf::NumberFormatter>   &formatter,
                          const ryhf::UserTimezoneFunction             &userTimezone)
    : d_allocator_p(allocator)
    , d_environment(config, std::shared_ptr<tuzz::LumoEnvironmentErrorSink>(),
                    allocator)
    , d_zones(zones)
    , d_namespace(d_environment.neighborhood().rootNamespaceId())
    , d_formatter(formatter)
    , d_variables(&d_environment.neighborhood().namespaces(), &d_namespace,
                  d_zones.get(), userTimezone,
                  d_formatter ? &*d_formatter : nullptr)
    {
    }

    static void destroy(void *object, void *)
    {
        auto             *holder    = static_cast<LumoEnvironmentHolder *>(object);
        // Read before the destructor runs, since the allocator pointer is itself a member of the
        // holder.
        kyrma::Allocator *allocator = holder->d_allocator_p;
        holder->~LumoEnvironmentHolder();
        allocator->deallocate(holder);
    }

    kyrma::Allocator                      *d_allocator_p;
    tuzz::LumoEnvironment                  d_environment;
    std::shared_ptr<koftzo::ZoneinfoCache> d_zones;
    rywqiv::Namespace::Id                  d_namespace;
    std::optional<ryhf::NumberFormatter>   d_formatter;
    ryhf::FunctionVariables                d_variables;
};

}  // close unnamed namespace

// ---------------------------------------------------- LumoEnvironmentUtil

kyrma::ManagedPtr<tuzz::LumoEnvironment> LumoEnvironmentUtil::create(
                const std::shared_ptr<koftzo::ZoneinfoCache> &zones,
                const std::optional<ryhf::NumberFormatter>   &formatter,
                const ryhf::UserTimezoneFunction             &userTimezone,
                const tuzz::LumoEnvironment::Config          &config,
                kyrma::Allocator                             *allocator)
{
    kyrma::Allocator *a     = kyrma::DefaultAllocator::orDefault(allocator);
    void             *block = a->allocate(sizeof(LumoEnvironmentHolder));
    // Placement new needs real storage, so a null block is turned into an exception here.
    if (!block) {
        throw std::bad_alloc();
    }
    LumoEnvironmentHolder *holder;
    try {
        holder = ::new (block) LumoEnvironmentHolder(config, a, zones,
                                                     formatter, userTimezone);
    }
    catch (...) {
        // The language has already destroyed the members that were built when the constructor
        // threw; only the raw block is left to give back.
        a->deallocate(block);
        throw;
    }
    // Points at the environment but deletes through the holder, so releasing the result also drops
    // the variables and the share of the zone cache.
    return kyrma::ManagedPtr<tuzz::LumoEnvironment>(
        &holder->d_environment,
        kyrma::ManagedPtrDeleter(holder, nullptr,
                                 &LumoEnvironmentHolder::destroy));
}

// -------------------------------------------------------- LumoEnvironment

LumoEnvironment::LumoEnvironment(
                  mejp::DisposableContext                      *context,
                  const std::shared_ptr<tuzz::LumoEnvironment> &environment,
                  const UtcClock                               &utcClock,
                  const CurrentClock                           &currentClock,
                  const MonotonicClock                         &monotonicClock,
                  const std::shared_ptr<mejp::TimerService>    &timers,
                  int                                           instance,
                  kyrma::Allocator                             *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_context_p(context)
, d_environment(environment)
, d_timers(timers)
, d_timerId(-1)
, d_instance(instance)
, d_validator(std::allocate_shared<moxu::AtomicValidator>(
      std::pmr::polymorphic_allocator<moxu::AtomicValidator>(d_allocator_p)))
{
    if (d_context_p) {
        d_context_p->registerDisposable(this);
    }
    if (d_timers) {
        // The callback shares ownership of the validator, so a copy of it that outlives the driver
        // can still ask whether `self` may be used. Capturing the validator through `self` would
        // read a destroyed object.
        std::shared_ptr<moxu::AtomicValidator> validator = d_validator;
        LumoEnvironment                       *self      = this;
        d_timerId = d_timers->setInterval(
            d_instance,
            [validator, self] {
                moxu::AtomicValidatorGuard guard(validator.get());
                if (guard.isValid()) {
                    self->compute();
                }
            },
            k_INTERVAL_MS);
    }
    if (d_environment) {
        ryhqiv::Neighborhood &neighborhood = d_environment->neighborhood();
        if (currentClock) {
            // The clock goes in first, so that the date update that follows works from the new
            // time instead of waiting for the first tick. The UTC pair below keeps the same order.
            neighborhood.currentTimeVariable()->setClock(currentClock);
            neighborhood.currentDateVariable()->update();
        }
        if (monotonicClock) {
            neighborhood.setClock(monotonicClock);
        }
        if (utcClock) {
            neighborhood.utcVariable()->setClock(utcClock);
            neighborhood.utcDateVariable()->update();
        }
    }
}

LumoEnvironment::~LumoEnvironment()
{
    // Comes before any teardown: from here on a late tick finds the validator invalid and leaves
    // the driver alone.
    d_validator->invalidate();
    // Null after `dispose`, in which case the context is not called again.
    if (d_context_p) {
        d_context_p->unregisterDisposable(this);
        d_context_p = nullptr;
    }
    cancelTimer();
    d_environment.reset();
}

void LumoEnvironment::dispose()
{
    // The environment is kept, so a direct call to `compute` still runs a pass after disposal.
    d_context_p = nullptr;
    cancelTimer();
}

void LumoEnvironment::compute()
{
    if (d_environment) {
        d_environment->compute();
    }
}

void LumoEnvironment::cancelTimer()
{
    if (d_timers) {
        d_timers->cancel(d_instance, d_timerId);
        // Dropping the service makes a second call do nothing: after `dispose`, the destructor
        // does not cancel again. The id is reset only after the cancel has used it.
        d_timers.reset();
        d_timerId = -1;
    }
}

}  // namespace meji
