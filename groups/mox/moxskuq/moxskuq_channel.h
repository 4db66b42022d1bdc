#ifndef INCLUDED_MOXSKUQ_CHANNEL
#define INCLUDED_MOXSKUQ_CHANNEL

// A messaging channel over one asynchronous channel of the classic
// session pool.  It holds the classic channel weakly (the session pool
// owns it): once that is gone, or after `close`, reads and writes fail with
// {source id, "CONNECTION", -1}.  Classic result codes become status
// categories: 0 SUCCESS, 1 TIMEOUT, 4 CANCELED, -1 -2 -4 LIMIT, -3 -5 -6
// CONNECTION, anything else GENERIC_ERROR; the status code keeps the
// classic value.  The peer URI is "tcp://" + the peer's host name (the
// local host's name for "localhost", cut at the configured domain suffix)
// or, when the name cannot be found, its dotted address, + ":" + port.
//
// Requires: whoever destroys the channel waits until no read callback is
// in progress (`numReadsInProgress`).
//
// Thread safety: every operation from any thread; read callbacks run on
// the session pool's threads.
//
//   moxskuq::Channel channel(classic, sourceId, lookup, ".corp.example");
//   channel.read(&status, 4, onData, kyrs::TimeInterval());

#include <moxsc_channelpartialimp.h>

#include <kuqso_ipv4address.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class kuqmt_AsyncChannel;

namespace moxskuq {

// How a peer's host name is found; replaceable so that tests need no DNS.
struct HostnameLookup {
    // (result, address): 0, or -1 when the address has no name.
    std::function<int(std::string *, const kuqso_IPv4Address &)> byAddress;

    // (result): the local host's name; 0, or -1.
    std::function<int(std::string *)> localHostname;

    // The classic name resolution.
    static HostnameLookup system();

    // The peer's host name by the rules above (`domainSuffix` empty: no
    // cutting): 0, or -1 when a lookup failed.
    int peerHostname(std::string             *result,
                     const kuqso_IPv4Address &peer,
                     const std::string       &domainSuffix) const;
};

class Channel : public moxsc::ChannelPartialImp {
  public:
    // The category of a classic result code (see above).
    static int categoryOf(int classicCode);

    Channel(const std::shared_ptr<kuqmt_AsyncChannel> &classic,
            int                                        sourceId,
            const HostnameLookup                      &lookup,
            const std::string                         &domainSuffix);

    // Closes the classic channel when it is still there.
    ~Channel() override;

    // Returns the category (0 when the read was queued).
    int read(moxsc::Status            *status,
             int                       numBytes,
             const ReadCallback       &callback,
             const kyrs::TimeInterval &timeout) override;

    int write(moxsc::Status    *status,
              const kuwb::Blob &data,
              int               highWatermark) override;

    void cancelRead() override;

    // Closes the classic channel and lets go of it.
    void close() override;

    std::string peerUri() const override { return d_peerUri; }
    int sourceId() const override { return d_sourceId; }

    // Lets go of the classic channel without closing it.
    void release();

    // The classic channel as it was at construction (for lookups only).
    kuqmt_AsyncChannel *classicChannel() const { return d_classic_p; }

    int numReadsInProgress() const { return d_readsInProgress.load(); }

    // What the session pool reports about the connection, for the
    // observers.
    void channelDown() { notifyChannelDown(); }
    void highWatermark() { notifyHighWatermark(); }
    void lowWatermark() { notifyLowWatermark(); }

    // The classic channel while this channel holds it (null once it is
    // closed, released or gone); the reference keeps it alive for a call.
    std::shared_ptr<kuqmt_AsyncChannel> classic() const;

  private:
    int failGone(moxsc::Status *status) const;

    mutable std::mutex                d_classicMutex;
    std::weak_ptr<kuqmt_AsyncChannel> d_classic;
    kuqmt_AsyncChannel               *d_classic_p;
    int                               d_sourceId;
    std::string                       d_peerUri;
    std::atomic<int>                  d_readsInProgress;
};

}  // namespace moxskuq

#endif
