#include <mefp_eventdispatcher.h>

namespace mefp {

EventDispatcher::~EventDispatcher() = default;

}  // namespace mefp
