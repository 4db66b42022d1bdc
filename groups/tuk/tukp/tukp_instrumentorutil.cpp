#include <tukp_instrumentorutil.h>

#include <tukp_instrumentor.h>

#include <atomic>

namespace tukp {
namespace {

std::atomic<bool> s_contextInstrumentation{false};

}  // namespace

bool InstrumentorUtil::isContextInstrumentation()
{
    return s_contextInstrumentation.load(std::memory_order_relaxed);
}

void InstrumentorUtil::setContextInstrumentation(bool value)
{
    s_contextInstrumentation.store(value, std::memory_order_relaxed);
}

Instrumentor *InstrumentorUtil::beginConditional(Instrumentor *instrumentor,
                                                 const char   *operation)
{
    if (operation[0] == '+' && isContextInstrumentation()) {
        return nullptr;
    }
    instrumentor->begin(operation);
    return instrumentor;
}

Instrumentor *InstrumentorUtil::beginTransactionScope(Instrumentor *instrumentor)
{
    if (isContextInstrumentation()) {
        instrumentor->begin("beginTransaction");
        return instrumentor;
    }
    instrumentor->begin("transaction");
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
