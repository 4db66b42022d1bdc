#ifndef INCLUDED_KUQMT_ASYNCCHANNEL
#define INCLUDED_KUQMT_ASYNCCHANNEL

// The protocol of an asynchronous byte channel of the TCP transport: what
// transport sessions read from and write to without knowing what carries
// their bytes (a channel of a channel pool, or a secure channel over one).
// Callers queue read requests, each asking for a number of bytes and
// naming a callback, optionally with a timeout; the channel answers them in
// order as data arrives and reports timeouts, cancellation and closure
// through the same callbacks.  Writes and socket options pass through to
// whatever carries the bytes.
//
// Thread safety: up to the implementation; `kuqmt_ChannelPoolChannel`
// takes every call from any thread and runs callbacks without its locks.
//
//   std::shared_ptr<kuqmt_AsyncChannel> channel = session->channel();
//   channel->read(4, [](int result, int *needed, kuwb::Blob *data, int) {
//       /* consume from data, set *needed */ });

#include <kuqso_ipv4address.h>

#include <functional>
#include <memory>

namespace kuwb { class Blob; }
namespace kyrs { class TimeInterval; }
class kuqmt_DataMsg;

class kuqmt_AsyncChannel {
  public:
    // The result handed to read callbacks.
    enum ReadResult {
        SUCCESS  = 0,
        TIMEOUT  = 1,
        CLOSED   = 2,
        CANCELED = 4
    };

    // (result, numNeeded, data, channelId): on SUCCESS the callee removes
    // what it consumed from the front of `data` and sets `*numNeeded` to
    // the bytes it needs next (0: done with this read).
    typedef std::function<void(int, int *, kuwb::Blob *, int)>
                                                        BlobBasedReadCallback;

    // (result, numConsumed, numNeeded, data): on SUCCESS the callee sets
    // how many bytes of `data` it consumed and how many it needs next (0:
    // done with this read).
    typedef std::function<void(int, int *, int *, const kuqmt_DataMsg &)>
                                                                 ReadCallback;

    // Destroys the channel.
    virtual ~kuqmt_AsyncChannel();

    // Queues a read of `numBytes`: 0, or a negative status (for example
    // READ_CHANNEL_DOWN on a closed channel) with nothing queued.
    virtual int read(int numBytes, const BlobBasedReadCallback &callback) = 0;
    virtual int read(int numBytes, const ReadCallback &callback) = 0;

    // As `read`, expiring at the absolute time `timeout` (zero: never).
    virtual int timedRead(int                          numBytes,
                          const kyrs::TimeInterval    &timeout,
                          const BlobBasedReadCallback &callback) = 0;
    virtual int timedRead(int                       numBytes,
                          const kyrs::TimeInterval &timeout,
                          const ReadCallback       &callback) = 0;

    // Writes `data` unless more than `highWaterMark` bytes are pending; the
    // result codes of `kuqmt_ChannelStatus`.  The last argument of the two
    // message forms is not used.
    virtual int write(const kuqmt_DataMsg &data,
                      int                  highWaterMark,
                      void                *unused) = 0;
    virtual int write(const kuqmt_DataMsg &data, void *unused) = 0;
    virtual int write(const std::shared_ptr<kuwb::Blob> &data,
                      int                                highWaterMark) = 0;
    virtual int write(const kuwb::Blob &data, int highWaterMark) = 0;

    // Sets an integer socket option; the carrier's status.
    virtual int setSocketOption(int option, int level, int value) = 0;

    // Ends every queued read with CANCELED.
    virtual void cancelRead() = 0;

    // Closes the channel: later reads are refused, queued reads dropped.
    virtual void close() = 0;

    virtual kuqso_IPv4Address localAddress() const = 0;
    virtual kuqso_IPv4Address peerAddress() const = 0;
};

#endif
