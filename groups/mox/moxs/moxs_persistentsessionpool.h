#ifndef INCLUDED_MOXS_PERSISTENTSESSIONPOOL
#define INCLUDED_MOXS_PERSISTENTSESSIONPOOL

// Keeps sessions to peers alive over a messaging channel factory.  It
// listens and connects (to one endpoint, or cycling through a list); every
// new channel becomes a `PersistentSession` that the application's
// negotiator negotiates; then the negotiator's application session is
// installed and its state (up, down, idle) reported through one callback.
// A connect request that fails, or a connected session that goes down, is
// connected again: the next endpoint after the request's interval, the
// first one again after the options' interval.  Sessions that receive
// nothing for the idle interval are reported idle, once per silence.
//
// The pool is the decorator of every channel its factory makes (it wraps
// negotiation around channel creation) and an observer of the channels
// that are up.
//
// Requires: a negotiator (contract "d_negotiator_p"); a factory and a
// negotiator given by pointer outlive the pool, and the caller starts and
// stops such a factory; the session-state callback, which runs under the
// pool's lock, does not stop or destroy the pool.  The factory's other
// owners keep a channel alive while it notifies.
//
// Guarantees: the pool may be destroyed while its factory still runs.  The
// destructor waits for the factory callbacks, negotiation ends and channel
// notifications in progress, and no longer watches any channel when it
// returns; those that come later (a request's last events, a negotiation
// that ends late) touch nothing of the pool: a late channel is refused and
// its session released.
//
// Thread safety: every operation from any thread.  Factory callbacks and
// channel notifications arrive on the factory's threads, negotiation ends
// on the negotiator's, reconnects and idle checks on the pool's own
// scheduler thread.
//
//   moxs::PersistentSessionPool pool(&factory, &negotiator, onState, options);
//   pool.start();
//   pool.connect({"tcp://a:5000", "tcp://b:5000"}, 3, kyrs::TimeInterval(1, 0));

#include <moxs_persistentsessionpooloptions.h>

#include <moxsc_channeldecorator.h>
#include <moxsc_channelfactory.h>
#include <moxsc_channelstateobserver.h>
#include <moxsc_persistentsessionpool.h>

#include <moxu_atomicvalidator.h>

#include <kemmt_timereventscheduler.h>
#include <kyrma_managedptr.h>
#include <kyrmt_mutex.h>
#include <kyrs_timeinterval.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace kyrma { class Allocator; }

namespace moxs {

class PersistentAppSession;
class PersistentSession;
class PersistentSessionNegotiator;

class PersistentSessionPool : public moxsc::PersistentSessionPool,
                              public moxsc::ChannelDecorator,
                              public moxsc::ChannelStateObserver {
  public:
    enum SessionState { SESSION_UP = 1, SESSION_DOWN = 2, SESSION_IDLE = 3 };

    // (application session, state)
    typedef std::function<void(PersistentAppSession *, SessionState)>
                                                         SessionStateCallback;

    // One connect request; a copy travels with each attempt as the
    // factory request's user data.
    struct ConnectContext {
        std::vector<std::string> endpoints;     // at least one
        int                      index = 0;     // the endpoint in use
        int                      numAttempts = 0;
        kyrs::TimeInterval       interval;      // delay between endpoints
        int                      id = 0;        // the attempt in flight
    };

    // Uses `factory` and `negotiator` without owning them.
    PersistentSessionPool(moxsc::ChannelFactory              *factory,
                          PersistentSessionNegotiator        *negotiator,
                          const SessionStateCallback         &callback,
                          const PersistentSessionPoolOptions &options,
                          kyrma::Allocator *basicAllocator = nullptr);

    // Owns both; `start` and `stop` also start and stop the factory.
    PersistentSessionPool(const SessionStateCallback              &callback,
                          const PersistentSessionPoolOptions      &options,
                          kyrma::Allocator                        *basicAllocator,
                          kyrma::ManagedPtr<moxsc::ChannelFactory> factory,
                          kyrma::ManagedPtr<PersistentSessionNegotiator>
                                                                  negotiator);

    PersistentSessionPool(const PersistentSessionPool &) = delete;
    PersistentSessionPool &operator=(const PersistentSessionPool &) = delete;

    // Stops the pool; stops watching the channels still up and destroys
    // their sessions.
    ~PersistentSessionPool() override;

    // Starts the scheduler, an owned factory and the idle check: 0, or
    // the failing step's result.  Contract: not started ("Already
    // started"); a positive idle interval with a positive check interval
    // ("idle check interval and idle interval not in sync").
    int start() override;

    // Drops the open requests (closing listeners, abandoning connects),
    // cancels reconnects and the idle check, stops an owned factory.
    // Sessions that are up stay up.
    void stop() override;

    int listen(const std::string &endpoint) override;
    int connect(const std::string &endpoint) override;
    int connect(const std::vector<std::string> &endpoints,
                int                             numAttempts,
                const kyrs::TimeInterval       &interval) override;

    // Reconnects already scheduled still happen.
    void setReconnectDisabled(bool disabled) override;
    bool isReconnectDisabled() const override;

    // The decorator: negotiates `channel` (see above).
    void decorate(kyrma::ManagedPtr<moxsc::Channel> channel,
                  const Callback                   &callback,
                  void                             *userData) override;

    void onChannelDown(moxsc::Channel *channel, void *owner) override;
    void onHighWatermark(moxsc::Channel *channel, void *owner) override;
    void onLowWatermark(moxsc::Channel *channel, void *owner) override;

    bool isStarted() const { return d_started.load(); }

    // Open listen and connect requests.
    int numRequests() const;

    // Sessions watched for idleness.
    int numTracked() const;

  private:
    struct Holder;
    struct Negotiation;

    void construct();
    void onFactoryEvent(int                                 event,
                        const moxsc::Status                &status,
                        void                               *handle,
                        kyrma::ManagedPtr<moxsc::Channel>  *channel,
                        void                               *userData);
    void channelUp(moxsc::Channel *channel);
    int connectStep(const ConnectContext &context);
    void reconnect(ConnectContext context);
    void negotiationEnd(const Callback                        &callback,
                        const std::shared_ptr<moxsc::Channel> &channel,
                        PersistentSession                     *session,
                        bool                                   success);
    static void destroySession(Holder *holder);
    // A factory event that came after the pool began to go: a channel it
    // brings up is closed and its session released.
    static void releaseLateChannel(int                                 event,
                                   kyrma::ManagedPtr<moxsc::Channel>  *channel);
    void idleCheck();
    bool reconnecting() const;

    kyrma::Allocator                               *d_allocator_p;
    kyrma::ManagedPtr<moxsc::ChannelFactory>        d_ownedFactory;
    moxsc::ChannelFactory                          *d_factory_p;
    PersistentSessionPoolOptions                    d_options;
    std::string                                     d_prefix;
    SessionStateCallback                            d_callback;
    kyrma::ManagedPtr<PersistentSessionNegotiator>  d_ownedNegotiator;
    PersistentSessionNegotiator                    *d_negotiator_p;
    moxsc::ChannelFactory::Callback                 d_factoryCallback;
    std::atomic<bool>                               d_started;
    std::atomic<bool>                               d_reconnectDisabled;
    std::atomic<int>                                d_nextRequestId;
    kemmt::TimerEventScheduler                      d_scheduler;
    int                                             d_idleClock;
    std::atomic<std::int64_t>                       d_idleNanoseconds;
    std::list<PersistentSession *>                  d_tracked;
    std::unordered_set<PersistentSession *>         d_idle;
    std::map<PersistentSession *, std::weak_ptr<moxsc::Channel>> d_up;
    // Every channel the pool registered with, down ones too (they may
    // still notify): the destructor unregisters from those still alive.
    std::map<moxsc::Channel *, std::weak_ptr<moxsc::Channel>> d_observed;
    // Entered by every call that reaches the pool from another thread;
    // invalidated first by the destructor.
    std::shared_ptr<moxu::AtomicValidator>          d_validator;
    mutable kyrmt::Mutex                            d_mutex;
    std::unordered_map<int, moxsc::ChannelFactory::Handle> d_requests;
};

}  // namespace moxs

#endif
