/*
 * Defines the hook interfaces' destructors out of line; each is its class's only non-pure virtual,
 * so Itanium-ABI compilers emit the vtables here alone.
 */
#include <moqr_engineconfig.h>

namespace moqr {

EngineModelLimiter::~EngineModelLimiter()                   = default;
EngineModelCounterProvider::~EngineModelCounterProvider()   = default;
EngineRateStatisticProvider::~EngineRateStatisticProvider() = default;
EngineModelObserver::~EngineModelObserver()                 = default;
EngineModelExtension::~EngineModelExtension()               = default;
EngineInactiveMachinePolicy::~EngineInactiveMachinePolicy() = default;

}  // namespace moqr
