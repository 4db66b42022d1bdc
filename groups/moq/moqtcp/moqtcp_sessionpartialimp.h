#ifndef INCLUDED_MOQTCP_SESSIONPARTIALIMP
#define INCLUDED_MOQTCP_SESSIONPARTIALIMP

// The whole of a data-model session except its channel (log category
// "MOQ.TCP"): a concrete session derives from this class and supplies
// `write` (one whole message on the channel), `closeChannel` and
// `peerDescription`, calls `start` once after construction, `receive` for
// every whole message that arrives, and `stop` (reason "Connection
// terminated", `stopState()`, graceful) when its channel ends.
//
// What it does:
// - sends control messages (BER-encoded, logged in their compact form) and
//   data messages, converting updates and recaps to layout version 0 for a
//   peer below protocol version 1;
// - checks each received message's size against its header, decodes
//   control messages (type 5 with its identity prefix only when the
//   configuration accepts it), hands them to the endpoint, to the
//   registration handling or to `stop`, and tells the observers; updates
//   and recaps go to the endpoint; heartbeats count as life;
// - with a receive pool, processes received messages on the pool's queue
//   `queueId` (a service drops what does not fit and reports drops at most
//   once per 10 s, on the log and on standard error);
// - with heartbeats negotiated, checks every heartbeatInterval / 2 seconds:
//   sends a heartbeat when nothing was sent for heartbeatInterval whole
//   seconds, and closes the channel when nothing arrived for more than
//   inactivityTimeout whole seconds;
// - stops once: the first `stop` invalidates the validator (waiting for
//   work inside it), cancels the heartbeat, stops the endpoint, sets the
//   state to stopped and closes the channel; later calls wait until the
//   state is stopped.  A stop that runs inside this session's own heartbeat
//   check cancels the heartbeat without waiting for it.
//
// Thread safety: any operation from any thread (`write` must be safe for
// concurrent callers); observers are called outside the lock.

#include <moqtcp_features.h>
#include <moqtcp_session.h>
#include <moqtcp_sessionconfig.h>

#include <kemmt_eventscheduler.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace kuwb { class Blob; }
namespace kyrma { class Allocator; }
namespace moqmsg { struct CommonHeader; }
namespace moxu { class AtomicValidator; }

namespace moqtcp {

class PubSub2;

class SessionPartialImp : public Session {
  public:
    typedef std::shared_ptr<std::atomic<int>> StopState;

    enum { e_RUNNING = 0, e_STOPPING = 1, e_STOPPED = 2 };

    SessionPartialImp(const SessionConfig &config, kyrma::Allocator *allocator = nullptr);
    SessionPartialImp(const SessionPartialImp &)            = delete;
    SessionPartialImp &operator=(const SessionPartialImp &) = delete;
    ~SessionPartialImp() override;

    // Starts the endpoint and the heartbeat check.
    void start();

    // One whole message from the channel.
    void receive(const kuwb::Blob &message);

    // The orderly end (see the top of this file).
    void stop(std::string_view reason, const StopState &stopState, bool graceful);

    // ---- Session
    int registerModelNames(const std::vector<moqmsg::ModelNameRegistration> &entries) override;
    int unregisterModelNames(const std::vector<std::string> &names) override;
    int unblacklistPublisher() override;
    int setModelNamePriorityGroup(std::string_view modelName, int priorityGroup) override;
    int setPublisherDistance(std::string_view modelName, int publisherDistance) override;
    int setLoad(double load) override;
    int sendControlMessage(const moqmsg::ControlMessage &message) override;
    int sendMessage(const kuwb::Blob &message) override;
    int sendError(int code, std::string_view description) override;
    void addObserver(SessionEventObserver *observer) override;
    void removeObserver(SessionEventObserver *observer) override;
    void close() override;
    const SessionConfig &config() const override;
    moqip::Publisher2  *publisher() const override;
    moqip::Subscriber2 *subscriber() const override;

    // ---- The channel, supplied by the concrete session
    virtual int  write(const kuwb::Blob &message) = 0;
    virtual void closeChannel()                   = 0;

    // ---- Steps, public for the receive pool, the scheduler and tests
    void processMessage(const moqmsg::CommonHeader &header, const kuwb::Blob &message);
    void dispatchControlMessage(const moqmsg::ControlMessage &message, const Identity *identity);
    void processQueueEvent(QueueEvent &event);
    void checkHeartbeat();

    const StopState &stopState() const { return d_stopState; }
    const std::shared_ptr<moxu::AtomicValidator> &validator() const { return d_validator; }
    PubSub2 *endpoint() const { return d_endpoint.get(); }
    kyrma::Allocator *allocator() const { return d_allocator_p; }

    // Whether a heartbeat check is scheduled.
    bool heartbeatScheduled() const;

    // The shared 8-byte heartbeat message (version 1, type 4).
    static const kuwb::Blob &heartbeatMessage();

    // The clock of the configuration, in nanoseconds.
    std::int64_t now() const;

  private:
    // Counts a dropped message and reports at most once per period.
    void reportDrop();

    // Queues `event` on the receive pool: without waiting for a service,
    // with a drop report when it does not fit; else waiting for room.
    void enqueue(ReceivePool::EventPtr event);

    std::vector<SessionEventObserver *> copyObservers();

    kyrma::Allocator                       *d_allocator_p;
    SessionConfig                           d_config;
    std::atomic<std::int64_t>               d_dropCount{0};
    std::atomic<std::int64_t>               d_dropPeriodStart{0};
    std::vector<SessionEventObserver *>     d_observers;
    std::shared_ptr<PubSub2>                d_endpoint;
    std::shared_ptr<moxu::AtomicValidator>  d_validator;
    std::atomic<std::int64_t>               d_lastSent;      // relaxed: only distances matter
    std::atomic<std::int64_t>               d_lastReceived;
    std::optional<kemmt::EventScheduler::RecurringHandle> d_heartbeat;
    StopState                               d_stopState;
    mutable std::mutex                      d_lock;
};

}  // namespace moqtcp

#endif
