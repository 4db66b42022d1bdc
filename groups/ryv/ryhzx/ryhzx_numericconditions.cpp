/*
 * Resolves the number-as-logical setting from a runtime's own value or, failing that, from one
 * process-wide atomic flag.
 */
#include <ryhzx_numericconditions.h>

#include <ryhzx_runtime.h>

#include <atomic>

namespace ryhzx {
namespace {

std::atomic<bool> s_processDefault{false};

}  // namespace

bool NumericConditions::isOn(const ryhzx::Runtime *runtime)
{
    // has_value() tells a runtime set to off from one not set, so an explicit false still beats a
    // default that is on.
    if (runtime && runtime->numericConditions().has_value()) {
        return *runtime->numericConditions();
    }
    return processDefault();
}

bool NumericConditions::processDefault()
{
    return s_processDefault.load(std::memory_order_relaxed);
}

void NumericConditions::enableProcessDefault()
{
    s_processDefault.store(true, std::memory_order_relaxed);
}

}  // namespace ryhzx
