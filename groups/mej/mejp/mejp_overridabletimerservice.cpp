/*
 * Holds the out-of-line destructor; timers, clocks and their replacement are left to
 * implementations.
 */
#include <mejp_overridabletimerservice.h>

namespace mejp {

OverridableTimerService::~OverridableTimerService() = default;

}  // namespace mejp
