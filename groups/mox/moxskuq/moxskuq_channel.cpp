/*
 * Forwards reads, writes and cancellation to a weakly held classic channel and translates its
 * integer results. Each operation first gets a strong reference from `classic()`, which holds the
 * mutex just for that step, and then calls the classic channel with the mutex free. `close` and
 * `release` empty the weak pointer, so later operations take the failure path. The peer URI is
 * worked out once, in the constructor.
 */
#include <moxskuq_channel.h>

#include <moxskuq_tcpendpoint.h>

#include <kuqmt_asyncchannel.h>
#include <kuqso_resolveutil.h>

#include <kuwb_blob.h>

#include <cstdio>
#include <strings.h>

namespace moxskuq {

HostnameLookup HostnameLookup::system()
{
    HostnameLookup result;
    result.byAddress = [](std::string *name, const kuqso_IPv4Address &peer) {
        return kuqso_ResolveUtil::getHostnameByAddress(name, peer);
    };
    result.localHostname = [](std::string *name) {
        return kuqso_ResolveUtil::getLocalHostname(name);
    };
    return result;
}

int HostnameLookup::peerHostname(std::string             *result,
                                 const kuqso_IPv4Address &peer,
                                 const std::string       &domainSuffix) const
{
    // Works on a local name, so `*result` is untouched when -1 is returned. An empty lookup
    // function counts as a failed lookup.
    std::string name;
    if (!byAddress || 0 != byAddress(&name, peer)) {
        return -1;
    }
    // "localhost" means a different machine to each reader, so the real name replaces it. Case is
    // ignored.
    if (0 == ::strcasecmp(name.c_str(), "localhost")) {
        if (!localHostname || 0 != localHostname(&name)) {
            return -1;
        }
    }
    if (!domainSuffix.empty()) {
        // For example, "web1.corp.example" with the suffix ".corp.example" becomes "web1".
        const std::size_t at = name.find(domainSuffix);
        if (at != std::string::npos) {
            name.resize(at);
        }
    }
    *result = name;
    return 0;
}

int Channel::categoryOf(int classicCode)
{
    // Serves both the return codes of `read` and `write` and the state passed to read callbacks.
    switch (classicCode) {
      case 0:  return moxsc::Status::e_SUCCESS;
      case 1:  return moxsc::Status::e_TIMEOUT;
      case 4:  return moxsc::Status::e_CANCELED;
      case -1:
      case -2:
      case -4: return moxsc::Status::e_LIMIT;
      case -3:
      case -5:
      case -6: return moxsc::Status::e_CONNECTION;
      default: return moxsc::Status::e_GENERIC_ERROR;
    }
}

Channel::Channel(const std::shared_ptr<kuqmt_AsyncChannel> &classic,
                 int                                        sourceId,
                 const HostnameLookup                      &lookup,
                 const std::string                         &domainSuffix)
: d_classic(classic)
, d_classic_p(classic.get())
, d_sourceId(sourceId)
, d_readsInProgress(0)
{
    // Without a classic channel, a default address is looked up and formatted.
    const kuqso_IPv4Address peer = classic ? classic->peerAddress()
                                           : kuqso_IPv4Address();
    std::string host;
    if (0 != lookup.peerHostname(&host, peer, domainSuffix)) {
        // The bytes are printed in memory order, which requires the address to be in network byte
        // order.
        const std::uint32_t address = peer.ipAddress();
        const unsigned char *bytes =
            reinterpret_cast<const unsigned char *>(&address);
        char text[16];
        std::snprintf(text, sizeof text, "%d.%d.%d.%d", bytes[0], bytes[1],
                      bytes[2], bytes[3]);
        host = text;
    }
    d_peerUri = TcpEndpoint::format(host, peer.portNumber());
}

Channel::~Channel()
{
    // Does nothing if the channel was closed or released before. In a destructor this call runs
    // this class's `close`.
    close();
}

std::shared_ptr<kuqmt_AsyncChannel> Channel::classic() const
{
    // A `weak_ptr` may not be read while another thread resets it, as `close` and `release` do.
    std::lock_guard<std::mutex> guard(d_classicMutex);
    return d_classic.lock();
}

int Channel::failGone(moxsc::Status *status) const
{
    if (status) {
        *status = moxsc::Status(d_sourceId, moxsc::Status::e_CONNECTION, -1);
    }
    return moxsc::Status::e_CONNECTION;
}

int Channel::read(moxsc::Status            *status,
                  int                       numBytes,
                  const ReadCallback       &callback,
                  const kyrs::TimeInterval &timeout)
{
    std::shared_ptr<kuqmt_AsyncChannel> channel = classic();
    if (!channel) {
        return failGone(status);
    }
    // The callback is copied because it runs after `read` has returned; `this` is captured bare,
    // so the channel must outlive the calls.
    kuqmt_AsyncChannel::BlobBasedReadCallback adapter =
        [this, callback](int state, int *numNeeded, kuwb::Blob *data, int) {
            // Counted so that the session's destruction can wait for it.
            struct InProgress {
                std::atomic<int> *d_count_p;
                // Lowers the count when the callback returns and also when it throws.
                ~InProgress() { --*d_count_p; }
            } inProgress{&d_readsInProgress};
            ++d_readsInProgress;
            callback(moxsc::Status(d_sourceId, categoryOf(state), state),
                     numNeeded, data, this);
        };
    const int rc = kyrs::TimeInterval() != timeout
                       ? channel->timedRead(numBytes, timeout, adapter)
                       : channel->read(numBytes, adapter);
    const int category = categoryOf(rc);
    // On success `*status` is left as it was. A result of -2 gives category LIMIT with code -2.
    if (moxsc::Status::e_SUCCESS != category && status) {
        *status = moxsc::Status(d_sourceId, category, rc);
    }
    return category;
}

int Channel::write(moxsc::Status    *status,
                   const kuwb::Blob &data,
                   int               highWatermark)
{
    std::shared_ptr<kuqmt_AsyncChannel> channel = classic();
    if (!channel) {
        return failGone(status);
    }
    const int rc       = channel->write(data, highWatermark);
    const int category = categoryOf(rc);
    if (moxsc::Status::e_SUCCESS != category && status) {
        *status = moxsc::Status(d_sourceId, category, rc);
    }
    return category;
}

void Channel::cancelRead()
{
    if (std::shared_ptr<kuqmt_AsyncChannel> channel = classic()) {
        channel->cancelRead();
    }
}

void Channel::close()
{
    std::shared_ptr<kuqmt_AsyncChannel> channel;
    {
        std::lock_guard<std::mutex> guard(d_classicMutex);
        channel = d_classic.lock();
        // Taking the reference and resetting under one lock lets just one of several concurrent
        // callers close the classic channel.
        d_classic.reset();
    }
    // The mutex is free by now, so a callback triggered by the close can use this channel without
    // deadlock.
    if (channel) {
        channel->close();
    }
}

void Channel::release()
{
    std::lock_guard<std::mutex> guard(d_classicMutex);
    // A later `close` or the destructor then finds nothing to close.
    d_classic.reset();
}

}  // namespace moxskuq
