#ifndef INCLUDED_LARSHM_SHMSLAVEENVIRONMENT
#define INCLUDED_LARSHM_SHMSLAVEENVIRONMENT

// The host-link connector of the shared-memory link: over a socket that
// exists before it (the host started this process with a mapping handle),
// it builds the in-process router with one worker thread, the network
// interface over it, and the shared-memory handler as the router's
// fallback handler, the way to the host.  There is no connection to make:
// a successful `start` returns 1 and the connect callback follows on the
// executor's thread (the classic event manager's, or the timer event
// scheduler's at time 0), where the state becomes 0.  A closed or failed
// socket logs INFO "Shared memory socket closed" and calls the lost
// callback; there is no reconnection.
//
// Thread safety: `start` on the owner's thread; the accessors from any
// thread once `start` returned.
//
//   larshm::ShmSlaveEnvironment env(std::move(socket), 55777, false);
//   env.start([](bool) { up(); }, [] { lost(); }, &options);

#include <lazp_connector.h>
#include <lazt_xelvoid.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

class kuqmt_TcpTimerEventManager;
namespace ephn { class Socket; }
namespace kemmt { class TimerEventScheduler; }
namespace kuwb { class PooledBlobBufferFactory; }
namespace kyrma { class Allocator; }
namespace wybhud { class InterfaceCore; }
namespace wybr { class RouterManager; }

namespace larshm {

class ShmWybHandler;

class ShmSlaveEnvironment : public lazp::Connector {
  public:
    // Takes `socket` over; the name is "m" + `port`, the identity (port,
    // peer port 0, connection type 300, no executable); `useEventManager`
    // chooses the classic event manager (true) or the timer event
    // scheduler (false) as the network interface's executor.
    ShmSlaveEnvironment(std::shared_ptr<ephn::Socket> socket,
                        int                           port,
                        bool                          useEventManager,
                        kyrma::Allocator             *basicAllocator = nullptr);

    ~ShmSlaveEnvironment() override;

    // Builds the link: 1 (the connect callback, when not empty, follows on
    // the executor's thread), or -1 when a step failed (logged; state -1).
    // `onLost` must not be empty; `options` is not used.
    int start(const ConnectCallback       &onConnect,
              const LostCallback          &onLost,
              const lazp::ConnectOptions  *options) override;

    // 1 constructed, 0 connected, -1 failed.
    int state() override;

    wybip::WybHandler *routerHandler() override;
    hudp::Interface   *networkInterface() override;
    void               name(std::string *name) override;
    void               id(lazt::XelvoId *id) override;

  private:
    void onSocketClosed();

    kyrma::Allocator                            *d_allocator_p;
    std::shared_ptr<ephn::Socket>                d_socket;
    std::unique_ptr<kuwb::PooledBlobBufferFactory> d_factory;
    std::unique_ptr<wybr::RouterManager>         d_router;
    std::unique_ptr<wybhud::InterfaceCore>       d_core;
    std::unique_ptr<kemmt::TimerEventScheduler>  d_scheduler;
    std::unique_ptr<kuqmt_TcpTimerEventManager>  d_events;
    std::unique_ptr<ShmWybHandler>               d_handler;
    LostCallback                                 d_onLost;
    std::string                                  d_name;
    std::atomic<int>                             d_state{1};
    lazt::XelvoId                                d_identity;
    bool                                         d_useEventManager;
};

}  // namespace larshm

#endif
