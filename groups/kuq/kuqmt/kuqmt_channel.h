#ifndef INCLUDED_KUQMT_CHANNEL
#define INCLUDED_KUQMT_CHANNEL

// One TCP connection inside a `kuqmt_ChannelPool`.  It owns the socket,
// reads incoming bytes into pooled buffers and hands them to the pool's
// read callback once enough have arrived, keeps outgoing data in a
// two-stage write queue guarded by high and low watermarks (never copying
// a written message's bytes), shuts its two directions down, fully or one
// at a time, and reports all of this through the pool's channel-state
// callback.  Channels are made by their pool and reached only through it,
// by id.
//
// Requires: the pool outlives the channel's work (it removes every channel
// and discards queued work before it goes); the socket is connected.
//
// Thread safety: `write` and `shutdown` from any thread; the read routine,
// the write routine, timers, read control and every report on the
// channel's manager thread.  No lock of the channel is held while a
// callback runs.  Reports for one channel arrive in order.
//
//   // inside the pool:
//   ChannelPtr channel = findChannel(id);
//   if (channel) return channel->write(blob, watermark);

#include <kuqmt_channelhost.h>
#include <kuqmt_channelpoolconfiguration.h>
#include <kuqmt_datamsg.h>

#include <kuqso_ipv4address.h>

#include <kuwb_blob.h>
#include <kyrmt_mutex.h>
#include <kyrs_timeinterval.h>

#include <atomic>
#include <memory>

class kezma_PooledBufferChain;
class kuqmt_TcpTimerEventManager;
struct kuqso_ConstIoBuffer;
struct kuqso_IoBuffer;

class kuqmt_Channel : public std::enable_shared_from_this<kuqmt_Channel> {
  public:
    typedef kuqmt_ChannelHost::ManagedSocket ManagedSocket;

    // Shut-direction flags.
    enum { k_WRITE_SHUT = 1, k_READ_SHUT = 2, k_BOTH_SHUT = 3 };

    // Buffers offered to one read at most.
    enum { k_MAX_READ_BUFFERS = 16 };

    // Buffers of one gather write at most.
    enum { k_MAX_WRITE_BUFFERS = 16 };

    // A channel of `pool` on `manager` owning `socket` (non-blocking),
    // with the watermarks and read timeout of `config`, whose first read
    // callback waits for its minMessageSizeIn bytes.
    kuqmt_Channel(ManagedSocket                         socket,
                  int                                   channelId,
                  int                                   sourceId,
                  kuqmt_ChannelHost                    *pool,
                  kuqmt_TcpTimerEventManager           *manager,
                  bool                                  allowHalfOpen,
                  const kuqmt_ChannelPoolConfiguration &config);

    kuqmt_Channel(const kuqmt_Channel &) = delete;
    kuqmt_Channel &operator=(const kuqmt_Channel &) = delete;

    // Gives the socket back to its factory.
    ~kuqmt_Channel();

    // --- any thread ---

    // Queues or writes `data`; the result codes of the pool's `write`
    // (never UNKNOWN_ID).
    int write(const kuwb::Blob &data, int enqueueWatermark);
    int write(const kuqmt_DataMsg &data, int enqueueWatermark);

    // Shuts the sides that `type` names (see the pool's `shutdown`);
    // reports at once when `onManagerThread`, else by posted functors.
    void shutdown(int type, bool onManagerThread);

    // The sides the pool's `shutdown` of `type` would name now.
    int sidesOf(int type) const;

    // Disables reading: the registration goes at once when
    // `onManagerThread` and the report follows the running callback;
    // otherwise the whole step is posted.
    void disableRead(bool onManagerThread);

    // Posts `function` to the channel's manager thread.
    void post(std::function<void()> function);

    int shutFlags() const { return d_shut.load(); }
    int channelId() const { return d_channelId; }
    int sourceId() const { return d_sourceId; }
    void setUserData(void *userData) { d_userData = userData; }
    void *userData() const { return d_userData.load(); }
    const kuqso_IPv4Address &peerAddress() const { return d_peerAddress; }
    kuqso_StreamSocket *socket() const { return d_socket.get(); }
    kuqmt_TcpTimerEventManager *manager() const { return d_manager_p; }
    bool allowsHalfOpen() const { return d_allowHalfOpen; }

    // Bytes pending for writing (active plus enqueued).
    int pendingBytes() const;

    // --- manager thread ---

    // Reports CHANNEL_UP and marks the channel up.
    void up();

    // Enables reading (see the pool's `enableRead`).
    void enableRead();

  private:
    // Reading.
    void readRoutine();
    void takeFirstBuffer();
    int prepareBlobBuffers(kuqso_IoBuffer *buffers, int *offered);
    int prepareChainBuffers(kuqso_IoBuffer *buffers, int *offered);
    void deliver(int numBytes);
    int bufferedBytes() const;
    void scheduleReadTimer();
    void readTimerExpired();
    void cancelReadTimer();
    void disableReadNow();

    // Writing.
    int writeDirect(const kuwb::Blob &data);
    void registerWrite();
    void writeRoutine();
    // Under the write lock: the enqueued data becomes active (true), or
    // writing ends (false).
    bool swapBlobs();
    void afterWritingEnds();
    void checkLowWatermark(bool onManagerThread);
    void writeFailed(bool onManagerThread);

    // Shutdown.
    void reportShutdown(int newlyShut, bool down);

    void report(int event);

    ManagedSocket                                   d_socket;
    kuqso_SocketHandle::Handle                      d_handle;
    int                                             d_channelId;
    int                                             d_sourceId;
    std::atomic<void *>                             d_userData;
    kuqmt_ChannelHost                              *d_pool_p;
    kuqmt_TcpTimerEventManager                     *d_manager_p;
    bool                                            d_allowHalfOpen;
    bool                                            d_blobMode;
    std::atomic<int>                                d_shut;
    kuqso_IPv4Address                               d_peerAddress;

    // Read state (manager thread).
    kuwb::Blob                                      d_readBlob;
    std::shared_ptr<kezma_PooledBufferChain>        d_readChain;
    int                                             d_numBytes;
    int                                             d_threshold;
    int                                             d_numReadBuffers;
    bool                                            d_readStarted;
    bool                                            d_readEnabled;
    bool                                            d_readTimeoutOn;
    kyrs::TimeInterval                              d_readTimeout;
    kyrs::TimeInterval                              d_lastRead;
    void                                           *d_readTimer;
    std::atomic<bool>                               d_isUp;
    std::atomic<bool>                               d_upReported;

    // Write state.
    kyrmt::Mutex                                    d_writeLock;
    kuwb::Blob                                      d_activeBlob;
    kuwb::Blob                                      d_enqueueBlob;
    std::atomic<int>                                d_activeCount;
    std::atomic<int>                                d_enqueueCount;
    bool                                            d_isWriting;
    std::atomic<int>                                d_highWaterState;
    std::atomic<bool>                               d_noMoreWrites;
    int                                             d_lowWatermark;
    int                                             d_highWatermark;
};

#endif
