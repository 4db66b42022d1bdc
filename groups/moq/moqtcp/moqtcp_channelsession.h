#ifndef INCLUDED_MOQTCP_CHANNELSESSION
#define INCLUDED_MOQTCP_CHANNELSESSION

// A data-model session over a byte channel, and an in-memory byte channel
// pair to run sessions against each other without a network.
//
// - `MessageFramer` cuts a byte stream into whole messages by the 32-bit
//   big-endian total length at the start of every message: a length below
//   8 or above the maximum breaks the stream (there is no way to find the
//   next message), which the framer reports once and for good.
// - `ByteChannel` is the protocol of a channel: `send` writes the bytes of
//   one message, `close` ends the channel.  Whoever runs the channel hands
//   the bytes that arrive to `ChannelSession::onBytes` and its end to
//   `ChannelSession::onChannelClosed`.
// - `ChannelSession` is the concrete session: writes go to the channel one
//   message at a time (concurrent writers are serialised), whole messages
//   go to `receive`, a broken stream closes the channel, and the channel's
//   end stops the session ("Connection terminated", graceful).
// - `MemoryChannelPair` joins two `MemoryChannel` ends: what one end sends
//   is queued for the other, and `pump` delivers everything queued (in
//   chunks of at most `chunkSize` bytes, to exercise reassembly) until
//   nothing is left, on the calling thread.
//
// Thread safety: `ChannelSession` as `SessionPartialImp`; `onBytes` from
// one thread at a time.  A `MemoryChannelPair` may be sent to from any
// thread; `pump` from one thread at a time.

#include <moqtcp_sessionpartialimp.h>

#include <kuwb_blob.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace moqtcp {

class MessageFramer {
  public:
    typedef std::function<void(const kuwb::Blob &)> MessageCallback;

    static constexpr int k_DEFAULT_MAXIMUM = 64 * 1024 * 1024;

    explicit MessageFramer(int maximumMessageSize = k_DEFAULT_MAXIMUM, kyrma::Allocator *allocator = nullptr);

    // Takes `length` more bytes and calls `callback` for every message they
    // complete: 0, or -1 when the stream is (or was already) broken.
    int append(const char *data, int length, const MessageCallback &callback);

    // The bytes of an incomplete message held.
    int pendingBytes() const { return int(d_pending.size()); }

    bool broken() const { return d_broken; }

  private:
    kyrma::Allocator *d_allocator_p;
    int               d_maximum;
    std::string       d_pending;
    bool              d_broken = false;
};

class ByteChannel {
  public:
    virtual ~ByteChannel();

    // Writes the bytes of `message`: 0, or non-zero when the channel cannot.
    virtual int send(const kuwb::Blob &message) = 0;

    // Ends the channel; the end reaches the session through its owner.
    virtual void close() = 0;
};

class ChannelSession : public SessionPartialImp {
  public:
    // Requires `channel` to outlive the session.
    ChannelSession(const SessionConfig &config,
                   ByteChannel         *channel,
                   std::string_view     peerDescription,
                   kyrma::Allocator    *allocator = nullptr);
    ~ChannelSession() override;

    int  write(const kuwb::Blob &message) override;
    void closeChannel() override;
    std::string_view peerDescription() const override;

    // Bytes that arrived on the channel: 0, or -1 when they broke the
    // stream (logged, and the channel closed).
    int onBytes(const char *data, int length);

    // The channel has ended: stops the session.
    void onChannelClosed();

  private:
    ByteChannel  *d_channel_p;
    std::string   d_peerDescription;
    MessageFramer d_framer;
    std::mutex    d_writeLock;
    std::mutex    d_readLock;
};

class MemoryChannelPair;

class MemoryChannel : public ByteChannel {
  public:
    typedef std::function<void(const char *, int)> BytesCallback;
    typedef std::function<void()>                  ClosedCallback;

    // Where this end's arriving bytes and its end go.
    void setReceiver(const BytesCallback &onBytes, const ClosedCallback &onClosed);

    int  send(const kuwb::Blob &message) override;
    void close() override;

    // Makes `send` fail (non-zero) while set.
    void setFailing(bool failing);

    // The messages sent through this end so far.
    int numSent() const;

  private:
    friend class MemoryChannelPair;

    MemoryChannelPair *d_pair_p = nullptr;
    int                d_index  = 0;
    BytesCallback      d_onBytes;
    ClosedCallback     d_onClosed;
    bool               d_failing = false;
    int                d_numSent = 0;
};

class MemoryChannelPair {
  public:
    MemoryChannelPair();
    MemoryChannelPair(const MemoryChannelPair &)            = delete;
    MemoryChannelPair &operator=(const MemoryChannelPair &) = delete;

    MemoryChannel &first() { return d_ends[0]; }
    MemoryChannel &second() { return d_ends[1]; }

    // Delivers everything queued, also what deliveries queue, in chunks of
    // at most `chunkSize` bytes; the number of chunks and ends delivered.
    int pump(int chunkSize = 1 << 30);

  private:
    friend class MemoryChannel;

    struct Item {
        int         to;       // the end it is for
        bool        closed;   // the other end closed
        std::string bytes;
    };

    void post(Item item);

    MemoryChannel     d_ends[2];
    mutable std::mutex d_lock;
    std::deque<Item>  d_queue;
    bool              d_closed = false;
};

}  // namespace moqtcp

#endif
