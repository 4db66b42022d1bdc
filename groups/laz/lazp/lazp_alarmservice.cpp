#include <lazp_alarmservice.h>

namespace lazp {

AlarmService::~AlarmService() = default;

}  // namespace lazp
