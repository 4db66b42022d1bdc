#include <lazpp_eventscheduler.h>

namespace lazpp {

EventScheduler::~EventScheduler() = default;

}  // namespace lazpp
