/*
 * Adapts a native watchdog to a script object: calls that need no conversion are bound straight to
 * the native methods, while the timeout passes through the adapter, which converts units. `create`
 * makes the adapter and hands it to the factory together with the engine.
 */
#include <gaxa_watchdog.h>

#include <mefm_watchdog.h>

#include <zuki_factoryutil.h>
#include <zukt_blueprint.h>
#include <zukt_callcontext.h>

#include <kyrs_timeinterval.h>

namespace gaxa {
Watchdog::Watchdog(zukp::Engine     *engine,
                   mefm::Watchdog   *watchdog,
                   kyrma::Allocator *basicAllocator)
: AdaptedObject(engine, nullptr, basicAllocator)
{
    // Lent: the application shell owns and stops the watchdog.
    setNative(kyrma::ManagedPtr<mefm::Watchdog>(watchdog,
                                                kyrma::ManagedPtrDeleter()));
}

kyrma::ManagedPtr<zukp::ScriptObject> Watchdog::create(
                                                zukp::Engine     *engine,
                                                kyrma::Allocator *allocator,
                                                mefm::Watchdog   *watchdog)
{
    return zuki::FactoryUtil::create(
        engine, kyrma::ManagedPtrUtil::make<Watchdog>(allocator, engine,
                                                      watchdog, allocator));
}

kyrs::TimeInterval Watchdog::intervalFromMilliseconds(int milliseconds)
{
    // Quotient and remainder share the sign of the input, so both parts agree: -1500 gives -1
    // second and -500,000,000 nanoseconds.
    return kyrs::TimeInterval(milliseconds / 1000,
                              std::int64_t(milliseconds % 1000) * 1000000);
}

double Watchdog::timeout() const
{
    const kyrs::TimeInterval interval = native()->firstStageInterval();
    // The units differ from those of `setTimeout`: after setTimeout(1500) this is 1 + 500,000,000
    // / 1e9, so 1.5.
    return double(interval.seconds()) + double(interval.nanoseconds()) / 1e9;
}

void Watchdog::setTimeout(int milliseconds)
{
    native()->setStageInterval(0, intervalFromMilliseconds(milliseconds));
}

void Watchdog::blueprint(zukt::Blueprint *blueprint)
{
    blueprint->setName("Watchdog");
    blueprint->addMethod("ping", bindMethod(&mefm::Watchdog::ping));
    // The empty setter makes the property read-only: a script's assignment leaves the interval as
    // it was.
    blueprint->addAccessorProperty("timeout",
                                   bindAdapterGetter(&Watchdog::timeout),
                                   zukt::Blueprint::Setter());
    blueprint->addMethod("pause", bindMethod(&mefm::Watchdog::pause));
    blueprint->addMethod("resume", bindMethod(&mefm::Watchdog::resume));
    blueprint->addMethod("setTimeout",
                         bindAdapterMethod(&Watchdog::setTimeout));
}

}  // namespace gaxa
