#include <mefp_eventloop.h>

namespace mefp {

EventLoop::~EventLoop() = default;

}  // namespace mefp
