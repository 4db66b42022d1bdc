/*
 * Defines the destructor and do-nothing notification bodies, so even an observer that overrides
 * none of them can be registered.
 */
#include <moxsc_channelstateobserver.h>

namespace moxsc {

ChannelStateObserver::~ChannelStateObserver() = default;

void ChannelStateObserver::onChannelDown(Channel *, void *)
{
}

void ChannelStateObserver::onHighWatermark(Channel *, void *)
{
}

void ChannelStateObserver::onLowWatermark(Channel *, void *)
{
}

}  // namespace moxsc
