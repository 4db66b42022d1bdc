/*
 * Sets up what a pool shares with its channels, for one of two ways of delivering incoming data.
 * Each protected constructor delegates the common members to the private one with the matching
 * mode flag and then stores its own read callback, so the callback of the other mode stays empty.
 * A channel leaves the table through `removeChannel`.
 */
#include <kuqmt_channelhost.h>

#include <kyrma_defaultallocator.h>

// Leaves `d_blobFactoryIn_p` null in both modes; the constructor of the deriving pool fills it in.
kuqmt_ChannelHost::kuqmt_ChannelHost(
                            kyrma::Allocator                 *allocator,
                            int                               maxMessageSizeIn,
                            const ChannelStateChangeCallback &channelCallback,
                            bool                              blobMode)
: d_sharedAllocator(kyrma::DefaultAllocator::orDefault(allocator))
, d_chainFactoryIn(maxMessageSizeIn,
                   kyrma::DefaultAllocator::orDefault(allocator))
, d_blobFactoryIn_p(nullptr)
, d_channels(kyrma::DefaultAllocator::orDefault(allocator))
, d_channelCallback(channelCallback)
, d_blobMode(blobMode)
{
}

kuqmt_ChannelHost::kuqmt_ChannelHost(
                            kyrma::Allocator                 *allocator,
                            int                               maxMessageSizeIn,
                            const ChannelStateChangeCallback &channelCallback,
                            const BlobBasedReadCallback      &blobCallback)
: kuqmt_ChannelHost(allocator, maxMessageSizeIn, channelCallback, true)
{
    // A delegating constructor can't have member initializers of its own, so the callback is
    // assigned here.
    d_blobCallback = blobCallback;
}

kuqmt_ChannelHost::kuqmt_ChannelHost(
                            kyrma::Allocator                 *allocator,
                            int                               maxMessageSizeIn,
                            const ChannelStateChangeCallback &channelCallback,
                            const DataReadCallback           &dataCallback)
: kuqmt_ChannelHost(allocator, maxMessageSizeIn, channelCallback, false)
{
    d_dataCallback = dataCallback;
}

kuqmt_ChannelHost::~kuqmt_ChannelHost()
{
}

void kuqmt_ChannelHost::removeChannel(int channelId)
{
    ChannelPtr removed;   // released outside the catalog's lock
    d_channels.remove(channelId, &removed);
}
