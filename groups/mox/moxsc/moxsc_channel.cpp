#include <moxsc_channel.h>

namespace moxsc {

Channel::~Channel() = default;

}  // namespace moxsc
