/*
 * Defines the interface's virtual destructor out of line; every derived decorator's destructor
 * ends by running it.
 */
#include <moxsc_channeldecorator.h>

namespace moxsc {

ChannelDecorator::~ChannelDecorator() = default;

}  // namespace moxsc
