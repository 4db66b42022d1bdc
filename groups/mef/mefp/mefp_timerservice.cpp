#include <mefp_timerservice.h>

namespace mefp {

TimerService::~TimerService() = default;

}  // namespace mefp
