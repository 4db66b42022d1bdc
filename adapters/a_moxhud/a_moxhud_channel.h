#ifndef INCLUDED_A_MOXHUD_CHANNEL
#define INCLUDED_A_MOXHUD_CHANNEL

// A messaging channel carried by one network-interface session.  On the
// client side it holds the client session and every `write` is one request
// (correlators 1, 2, 3 ...; one-way from the second on); on the server side
// it holds the context of the session's first request and every `write` is
// one non-final response to it.  Received data comes from the channel
// factory through `deliver`, on the session's queue, and reaches readers
// through the read-callback manager.
//
// Guarantees: `close` only posts the session's close job; the channel is
// closed when that job runs `closeNow` (readers stop, observers are told
// once, the network session is closed: a client session by `close`, a
// server stream by one empty final response; reads still waiting are then
// dropped unrun, which may release the channel itself).  Reads then fail with
// {source id, CONNECTION, 0, "HUD session closed"} and result 1; writes
// fail the same way once the network session is gone.
//
// Thread safety: `read`, `write`, `cancelRead` and `close` from any thread;
// `deliver` and `closeNow` on the session's queue only.  Sends run on
// shared copies of the network session outside the lock, so a concurrent
// close cannot free a session during a send.
//
//   a_moxhud::Channel channel(std::move(session), timer, closer, url, 0);
//   channel.write(&status, blob, INT_MAX);   // request 1
//   channel.deliver(received);                // on the session's queue

#include <moxsc_channelpartialimp.h>
#include <moxsc_readcbmanager.h>

#include <kyrma_managedptr.h>
#include <kyrmt_mutex.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace hudp {
class ClientSession;
class RequestContext;
}  // namespace hudp
namespace kyrma {
class Allocator;
}

namespace a_moxhud {

class Channel : public moxsc::ChannelPartialImp {
  public:
    // Runs a job on the session's queue at an absolute realtime-clock time
    // (zero: now), dropped once the session is closed.
    typedef moxsc::ReadCbManager::Scheduler TimerFunction;

    // Posts the session's close job to its queue.
    typedef std::function<void()> CloseFunction;

    // A client-side channel over `session`.
    Channel(kyrma::ManagedPtr<hudp::ClientSession> session,
            const TimerFunction                   &timer,
            const CloseFunction                   &closer,
            const std::string                     &peerUri,
            int                                    sourceId,
            kyrma::Allocator                      *basicAllocator = nullptr);

    // A server-side channel answering the first request of its session.
    Channel(kyrma::ManagedPtr<hudp::RequestContext> context,
            const TimerFunction                    &timer,
            const CloseFunction                    &closer,
            const std::string                      &peerUri,
            int                                     sourceId,
            kyrma::Allocator                       *basicAllocator = nullptr);

    Channel(const Channel &)            = delete;
    Channel &operator=(const Channel &) = delete;
    ~Channel() override;

    // 0 with the read registered, or 1 with the closed status.
    int read(moxsc::Status                     *status,
             int                                numBytes,
             const moxsc::Channel::ReadCallback &callback,
             const kyrs::TimeInterval           &timeout) override;

    // Sends `data` as one "raw" payload: 0, or 1 with the closed status
    // once the network session is gone.  `highWatermark` is not used.
    int write(moxsc::Status *status, const kuwb::Blob &data, int highWatermark) override;

    void cancelRead() override;

    // Posts the close; returns at once.
    void close() override;

    std::string peerUri() const override { return d_peerUri; }
    int         sourceId() const override { return d_sourceId; }

    // Data received from the peer; on the session's queue.
    void deliver(kuwb::Blob *data);

    // Closes the channel now (see above); on the session's queue.
    void closeNow();

    // Closes the network session now and releases it (a client session by
    // `close`, a server stream by an empty final response).  Idempotent.
    void closeNetworkSession();

    // True once `closeNow` has run.
    bool isClosed() const { return d_readManager.isClosed(); }

  private:
    moxsc::Status closedStatus() const;

    moxsc::ReadCbManager                  d_readManager;
    CloseFunction                         d_closer;
    std::shared_ptr<hudp::ClientSession>  d_clientSession;
    std::shared_ptr<hudp::RequestContext> d_requestContext;
    std::atomic<std::int64_t>             d_writeCounter;
    int                                   d_sourceId;
    std::string                           d_peerUri;
    mutable kyrmt::Mutex                  d_lock;
    kyrma::Allocator                     *d_allocator_p;
};

}  // namespace a_moxhud

#endif
