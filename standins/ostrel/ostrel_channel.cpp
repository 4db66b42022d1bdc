#include <ostrel_channel.h>

namespace ostrel {

Channel::~Channel() = default;

}  // namespace ostrel
