/*
 * Asks the processor once, during static initialization, whether it has popcnt, and keeps the
 * answer for countBitsOfOne in builds that don't target it.
 */
#include <tukxi_countutil.h>

namespace tukxi {

namespace {

bool detectCountInstruction()
{
#if defined(__x86_64__) && defined(__GNUC__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("popcnt");
#else
    return false;
#endif
}

}  // namespace

const bool CountUtil::s_hasCountInstruction = detectCountInstruction();

bool CountUtil::countsWithInstruction()
{
#if defined(__POPCNT__)
    return true;
#else
    return s_hasCountInstruction;
#endif
}

}  // namespace tukxi
