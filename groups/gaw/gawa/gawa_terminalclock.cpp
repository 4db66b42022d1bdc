#include <gawa_terminalclock.h>

#include <lazp_clock.h>

#include <zuki_factoryutil.h>
#include <zukt_blueprint.h>
#include <zuku_callutil.h>

#include <kemd_manageddatum.h>

#include <cstdint>

namespace gawa {

TerminalClock::TerminalClock(zukp::Engine *engine, lazp::Clock *clock, kyrma::Allocator *allocator)
: AdaptedObject(engine, nullptr, allocator)
{
    if (clock) {
        setNative(kyrma::ManagedPtr<lazp::Clock>(clock, kyrma::ManagedPtrDeleter()));   // lent
    }
}

kyrma::ManagedPtr<zukp::ScriptObject> TerminalClock::create(zukp::Engine     *engine,
                                                            kyrma::Allocator *allocator,
                                                            lazp::Clock      *clock)
{
    return zuki::FactoryUtil::create(
        engine, kyrma::ManagedPtrUtil::make<TerminalClock>(allocator, engine, clock, allocator));
}

double TerminalClock::time(kemd::ManagedDatum *result)
{
    if (!native()) {
        zuku::CallUtil::setUnspecifiedError(result, "uninitialized clock");
        return 0;
    }
    std::int64_t milliseconds = 0;
    if (native()->nowAsEpochMilliseconds(&milliseconds) != 0) {
        zuku::CallUtil::setUnspecifiedError(result, "failed to get time");
        return 0;
    }
    return double(milliseconds);
}

void TerminalClock::blueprint(zukt::Blueprint *blueprint)
{
    blueprint->setName("TerminalClock");
    blueprint->addMethod("time", bindAdapterMethod(&TerminalClock::time));
}

}  // namespace gawa
