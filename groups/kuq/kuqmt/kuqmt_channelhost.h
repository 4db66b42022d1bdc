#ifndef INCLUDED_KUQMT_CHANNELHOST
#define INCLUDED_KUQMT_CHANNELHOST

// What a `kuqmt_Channel` takes from the pool that made it, so that the
// channel depends on this small base and not on the whole pool: the channel
// events and the callback types it reports and delivers through, the
// callbacks themselves, the buffers and allocator its reads and writes use,
// and the table of channels by id, which a channel leaves by itself once
// both of its sides are down.  `kuqmt_ChannelPool` derives from it, so
// every name here is also the pool's (`kuqmt_ChannelPool::CHANNEL_UP`,
// ...).
//
// Requires: the deriving pool sets `d_blobFactoryIn_p` before its first
// channel is made, outlives every channel that points to it and empties
// the table before it goes.
//
// Thread safety: the members are set while the pool is made and only read
// afterwards; the table may be used from any thread.
//
//   class kuqmt_ChannelPool : public kuqmt_ChannelHost { ... };
//   report(kuqmt_ChannelHost::READ_TIMEOUT);

#include <kemcc_objectcatalog.h>
#include <kemma_concurrentpoolallocator.h>
#include <kezma_pooledbufferchainfactory.h>
#include <kuqso_streamsocket.h>
#include <kyrma_managedptr.h>

#include <functional>
#include <memory>

namespace kyrma { class Allocator; }
namespace kuwb { class Blob; class BlobBufferFactory; }
class kuqmt_Channel;
class kuqmt_DataMsg;

class kuqmt_ChannelHost {
  public:
    // Channel events (third argument of the channel-state callback).
    enum ChannelEvents {
        CHANNEL_DOWN     = 0,
        CHANNEL_UP       = 1,
        READ_TIMEOUT     = 2,
        WRITE_QUEUE_HIGH = 3,
        WRITE_ABANDONED  = 4,
        READ_ENABLED     = 5,
        READ_DISABLED    = 6,
        WRITE_QUEUE_LOW  = 7,
        READ_SIDE_DOWN   = 8,
        WRITE_SIDE_DOWN  = 9
    };

    // (channelId, sourceId, event, userData)
    typedef std::function<void(int, int, int, void *)>
                                                   ChannelStateChangeCallback;

    // (numConsumed, numNeeded, message, userData): the callee sets how many
    // bytes it took from the front and how many more it needs.
    typedef std::function<void(int *, int *, const kuqmt_DataMsg &, void *)>
                                                             DataReadCallback;

    // (numNeeded, data, channelId, userData): the callee removes what it
    // consumed from the front of the blob and sets the total size the blob
    // must reach before the next call.
    typedef std::function<void(int *, kuwb::Blob *, int, void *)>
                                                        BlobBasedReadCallback;

    typedef kyrma::ManagedPtr<kuqso_StreamSocket> ManagedSocket;

    kuqmt_ChannelHost(const kuqmt_ChannelHost &) = delete;
    kuqmt_ChannelHost &operator=(const kuqmt_ChannelHost &) = delete;

  protected:
    // Blob mode: incoming data goes to `blobCallback`; the blob buffer
    // factory is set by the deriving pool.
    kuqmt_ChannelHost(kyrma::Allocator                 *allocator,
                      int                               maxMessageSizeIn,
                      const ChannelStateChangeCallback &channelCallback,
                      const BlobBasedReadCallback      &blobCallback);

    // Pooled-chain mode: incoming data goes to `dataCallback` as chains of
    // maxMessageSizeIn-byte buffers.
    kuqmt_ChannelHost(kyrma::Allocator                 *allocator,
                      int                               maxMessageSizeIn,
                      const ChannelStateChangeCallback &channelCallback,
                      const DataReadCallback           &dataCallback);

    // Never destroyed through this base; the table is empty by then.
    ~kuqmt_ChannelHost();

    typedef std::shared_ptr<kuqmt_Channel> ChannelPtr;

    kemma::ConcurrentPoolAllocator   d_sharedAllocator;
    kezma_PooledBufferChainFactory   d_chainFactoryIn;
    kuwb::BlobBufferFactory         *d_blobFactoryIn_p;
    kemcc::ObjectCatalog<ChannelPtr> d_channels;

  private:
    // The members both modes share; the mode's callback is set by the
    // constructor that names it.
    kuqmt_ChannelHost(kyrma::Allocator                 *allocator,
                      int                               maxMessageSizeIn,
                      const ChannelStateChangeCallback &channelCallback,
                      bool                              blobMode);

    friend class kuqmt_Channel;

    // Takes `channelId` out of the table; the channel itself goes when its
    // last holder lets go, outside the table's lock.
    void removeChannel(int channelId);

    ChannelStateChangeCallback     d_channelCallback;
    DataReadCallback               d_dataCallback;
    BlobBasedReadCallback          d_blobCallback;
    bool                           d_blobMode;
};

#endif
