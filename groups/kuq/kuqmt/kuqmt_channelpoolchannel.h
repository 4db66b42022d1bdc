#ifndef INCLUDED_KUQMT_CHANNELPOOLCHANNEL
#define INCLUDED_KUQMT_CHANNELPOOLCHANNEL

// One channel of a `kuqmt_ChannelPool` seen through the asynchronous-
// channel protocol.  It turns the pool's push model into a pull model:
// callers queue reads (bytes wanted, callback, optional timeout); the
// channel answers them in order as the pool delivers data through the two
// data entry points, keeps reading enabled on the pool only while reads are
// queued, and reports timeouts, cancellation and closure through the
// callbacks.  Writes and socket options go to the pool under the channel's
// id.  The session pool makes one per channel that comes up and forwards
// the pool's data to it.
//
// Requires: the pool, the factories and the shared-representation pool
// outlive the object; the data entry points are called on the channel's
// manager thread only.  The blob buffer factory may be null only when no
// blob read callback is served from chain data.
//
// Thread safety: every operation from any thread; callbacks always run
// without the channel's lock, so they may call back into the channel.  A
// timeout, cancellation or close that happens while a callback runs turns
// into a pending result of the front read, delivered when it returns.
//
//   kuqmt_ChannelPoolChannel channel(id, &pool, &chains, &buffers,
//                                    &sharedPool, allocator, true);
//   channel.read(4, onHeader);   // the pool starts reading

#include <kuqmt_asyncchannel.h>
#include <kuqmt_datamsg.h>

#include <kuqso_ipv4address.h>

#include <kyrmt_mutex.h>
#include <kyrs_timeinterval.h>

#include <cstdint>
#include <list>
#include <memory_resource>
#include <memory>
#include <variant>

namespace kyrma { class Allocator; }
namespace kuwb { class BlobBufferFactory; }
class kezma_PooledBufferChainFactory;
class kuqmt_ChannelPool;

class kuqmt_ChannelPoolChannel : public kuqmt_AsyncChannel {
  public:
    // One queued read.
    struct ReadQueueEntry {
        std::variant<BlobBasedReadCallback, ReadCallback> d_callback;
        kyrs::TimeInterval d_timeout;         // absolute; zero: none
        int                d_clockId = 0;     // 0: none
        int                d_numBytes = 0;
        int                d_pendingResult = 0;
        unsigned           d_serial = 0;      // names it to its timeout
    };

    // The first clock id is the channel id plus this.
    static const std::uint32_t k_CLOCK_ID_OFFSET = 0x800000;

    // How far the clock id jumps when the pool has it in use.
    static const std::uint32_t k_CLOCK_ID_RETRY_STEP = 0x1000001;

    // The channel `channelId` of `pool`.  Chains for copied data come from
    // `chainFactory`, blobs for blob callbacks served from chains from
    // `blobFactory`, shared counts from `sharedPool`.  `useBlobForDataReads`
    // says that the pool delivers blobs.  Reads the addresses from the pool.
    kuqmt_ChannelPoolChannel(int                             channelId,
                             kuqmt_ChannelPool              *pool,
                             kezma_PooledBufferChainFactory *chainFactory,
                             kuwb::BlobBufferFactory        *blobFactory,
                             kyrma::Allocator               *sharedPool,
                             kyrma::Allocator               *basicAllocator,
                             bool                            useBlobForDataReads);

    kuqmt_ChannelPoolChannel(const kuqmt_ChannelPoolChannel &) = delete;
    kuqmt_ChannelPoolChannel &operator=(const kuqmt_ChannelPoolChannel &) =
                                                                      delete;

    // Cancels the queued reads (see `cancelRead`) and lets go of the rest.
    ~kuqmt_ChannelPoolChannel() override;

    // --- kuqmt_AsyncChannel ---

    // Queue a read: 0, or READ_CHANNEL_DOWN (-6) on a closed channel.  A
    // timeout below one microsecond is none.
    int read(int numBytes, const BlobBasedReadCallback &callback) override;
    int read(int numBytes, const ReadCallback &callback) override;
    int timedRead(int                          numBytes,
                  const kyrs::TimeInterval    &timeout,
                  const BlobBasedReadCallback &callback) override;
    int timedRead(int                       numBytes,
                  const kyrs::TimeInterval &timeout,
                  const ReadCallback       &callback) override;

    // The pool's `write` for this channel.
    int write(const kuqmt_DataMsg &data, int highWaterMark,
              void *unused) override;
    int write(const kuqmt_DataMsg &data, void *unused) override;
    int write(const std::shared_ptr<kuwb::Blob> &data,
              int                                highWaterMark) override;
    int write(const kuwb::Blob &data, int highWaterMark) override;

    int setSocketOption(int option, int level, int value) override;

    // Every queued read ends with CANCELED later on the manager thread
    // (at once on this thread when the pool refuses the clock); the read
    // whose callback runs ends when it returns.  On a closed channel the
    // reads are dropped without a call.
    void cancelRead() override;

    // Marks the channel closed and shuts it down gracefully; queued reads
    // are dropped without a call, except the one whose callback runs,
    // which ends with CLOSED.  A second call does nothing.
    void close() override;

    kuqso_IPv4Address localAddress() const override;
    kuqso_IPv4Address peerAddress() const override;

    // --- data from the pool (manager thread) ---

    // Chain data: see the pool's pooled-chain read callback.
    void dataCb(int *numConsumed, int *numNeeded, const kuqmt_DataMsg &data);

    // Blob data: see the pool's blob read callback.
    void blobBasedDataCb(int *numNeeded, kuwb::Blob *data);

    int channelId() const { return d_channelId; }

    // The number of queued reads.
    int numQueuedReads() const;

  private:
    struct LifeGuard;
    typedef std::pmr::list<ReadQueueEntry> Queue;

    int enqueue(int                     numBytes,
                const ReadQueueEntry   &entry);

    // The next free clock id on the pool, registering `callback` there
    // due at `when` (one-shot); 0 when the pool refuses.
    int registerOneShotClock(const std::function<void()> &callback,
                             const kyrs::TimeInterval    &when);

    // Takes the front entry out, delivering its pending result when
    // `deliver`.  Called and returns with the mutex held.
    void removeFront(bool deliver);

    // Runs an entry's callback outside the mutex.
    int callEntry(ReadQueueEntry &entry, int result, kuwb::Blob *blob,
                  const kuqmt_DataMsg &message, int *numConsumed,
                  int *numNeeded);

    static void deliverEmpty(const ReadQueueEntry &entry, int result,
                             int channelId);

    // The timeout of the entry `serial` (manager thread): its callback to
    // run, or none.
    std::function<void()> timeoutRoutine(unsigned serial);

    void disableReadIfIdle();

    int                                d_channelId;
    kuqmt_ChannelPool                 *d_pool_p;
    std::uint32_t                      d_clockIdCounter;
    kezma_PooledBufferChainFactory    *d_chainFactory_p;
    kuwb::BlobBufferFactory           *d_blobFactory_p;
    kyrma::Allocator                  *d_sharedPool_p;
    kyrma::Allocator                  *d_allocator_p;
    mutable kyrmt::Mutex               d_mutex;
    bool                               d_callbackInProgress;
    bool                               d_closed;
    kuqmt_DataMsg                      d_pendingData;
    Queue                              d_readQueue;
    unsigned                           d_nextSerial;
    kuqso_IPv4Address                  d_localAddress;
    kuqso_IPv4Address                  d_peerAddress;
    std::shared_ptr<LifeGuard>         d_lifeGuard;
};

#endif
