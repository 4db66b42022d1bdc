/*
 * Gives the abstract factory its one defined member, the destructor that derived factories run
 * last.
 */
#include <moxsc_channelfactory.h>

namespace moxsc {

ChannelFactory::~ChannelFactory() = default;

}  // namespace moxsc
