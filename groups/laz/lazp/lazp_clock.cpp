#include <lazp_clock.h>

namespace lazp {

Clock::~Clock() = default;

}  // namespace lazp
