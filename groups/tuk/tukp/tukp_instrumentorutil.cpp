/*
 * Holds the process-wide flag and opens the transaction scopes that depend on it.
 */
#include <tukp_instrumentorutil.h>

#include <tukp_instrumentor.h>

#include <atomic>

namespace tukp {

std::atomic<bool> InstrumentorUtil::s_contextInstrumentation{false};

void InstrumentorUtil::setContextInstrumentation(bool value)
{
    // Relaxed order suffices because the flag publishes no other data.
    s_contextInstrumentation.store(value, std::memory_order_relaxed);
}

Instrumentor *InstrumentorUtil::beginTransactionScope(Instrumentor *instrumentor)
{
    if (isContextInstrumentation()) {
        instrumentor->begin("beginTransaction");
        return instrumentor;
    }
    instrumentor->begin("transaction");
    // Null keeps the caller's guard from closing the scope; endTransactionScope later returns the
    // instrumentor so that it gets closed.
    return nullptr;
}

Instrumentor *InstrumentorUtil::endTransactionScope(Instrumentor *instrumentor)
{
    if (isContextInstrumentation()) {
        instrumentor->begin("endTransaction");
    }
    return instrumentor;
}

}  // namespace tukp
