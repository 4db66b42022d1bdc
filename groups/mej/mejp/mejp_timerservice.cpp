#include <mejp_timerservice.h>

namespace mejp {

TimerService::~TimerService() = default;

}  // namespace mejp
