/*
 * Puts together the in-process side of a shared-memory link and takes it apart again. `start`
 * builds the parts in the order of their dependencies, each receiving raw pointers to earlier
 * ones, and begins reading from the socket only when the chain is complete. The connect callback
 * is then posted to the executor, while a closed socket comes back through the handler to the
 * stored lost callback. This object owns all the parts, so the raw pointers hold until its
 * destructor.
 */
#include <larshm_shmslaveenvironment.h>

#include <larshm_shmwybhandler.h>

#include <ephn_socket.h>
#include <wybhud_interfacecore.h>
#include <wybr_routermanager.h>

#include <kemmt_timereventscheduler.h>
#include <kivl_logstream.h>
#include <kuqmt_tcptimereventmanager.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <kyrma_defaultallocator.h>
#include <kyrs_timeinterval.h>

KIVL_LOG_SET_CATEGORY("larshm.sse");

namespace larshm {

ShmSlaveEnvironment::ShmSlaveEnvironment(std::shared_ptr<ephn::Socket> socket,
                                         int                           port,
                                         bool                          useEventManager,
                                         kyrma::Allocator             *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_socket(std::move(socket))
, d_name("m" + std::to_string(port))
, d_identity(basicAllocator)
, d_useEventManager(useEventManager)
{
    d_identity.port     = port;
    d_identity.peerport = 0;
    d_identity.conntype = 300;
}

// The handler goes first, while the router, socket and buffer factory it points to still exist.
// The executor is stopped before the core its jobs may use, and the factory outlasts the router
// and core. The null checks cover a `start` that failed or was never called.
ShmSlaveEnvironment::~ShmSlaveEnvironment()
{
    d_handler.reset();
    if (d_events) {
        d_events->disable();
        d_events.reset();
    }
    if (d_scheduler) {
        d_scheduler->stop();
        d_scheduler.reset();
    }
    d_core.reset();
    if (d_router) {
        d_router->stop();
        d_router.reset();
    }
    d_factory.reset();
    d_socket.reset();
}

int ShmSlaveEnvironment::start(const ConnectCallback&      onConnect,
                               const LostCallback&         onLost,
                               const lazp::ConnectOptions *)
{
    d_onLost  = onLost;
    d_factory = std::make_unique<kuwb::PooledBlobBufferFactory>(4096, d_allocator_p);

    wybr::RouterManagerConfig config;
    config.blobBufferFactory = d_factory.get();
    d_router                 = std::make_unique<wybr::RouterManager>(config, d_allocator_p);
    const int rv             = d_router->start();
    if (rv != 0) {
        KIVL_LOG_ERROR << "Failed to start router manager, rv: " << rv;
        // What was built so far is kept on a failure; the destructor releases it.
        d_state = -1;
        return -1;
    }

    d_handler = std::make_unique<ShmWybHandler>(
        d_router.get(), d_socket.get(), d_factory.get(), d_name,
        [this] { onSocketClosed(); }, d_allocator_p);
    d_router->setFallbackHandler(d_handler.get());

    wybhud::InterfaceCore::Executor executor;
    if (d_useEventManager) {
        d_events       = std::make_unique<kuqmt_TcpTimerEventManager>();
        const int rc   = d_events->enable();
        if (rc != 0) {
            KIVL_LOG_ERROR << "Failed to enable event manager, rv: " << rc;
            d_state = -1;
            return -1;
        }
        kuqmt_TcpTimerEventManager *events = d_events.get();
        executor = [events](kyrmt::Job &&job) { events->execute(std::move(job)); };
    }
    else {
        d_scheduler  = std::make_unique<kemmt::TimerEventScheduler>(d_allocator_p);
        const int rc = d_scheduler->start();
        if (rc != 0) {
            KIVL_LOG_ERROR << "Failed to enable timer event scheduler, rv: " << rc;
            d_state = -1;
            return -1;
        }
        kemmt::TimerEventScheduler *scheduler = d_scheduler.get();
        executor = [scheduler](const std::function<void()>& job) {
            scheduler->scheduleEvent(kyrs::TimeInterval(), job);  // time 0: at once
        };
    }

    d_core = std::make_unique<wybhud::InterfaceCore>(d_factory.get(), d_router.get(), executor,
                                                     d_allocator_p);
    d_core->addLink(d_handler.get());
    // Comes after `addLink`, so that incoming data finds the core already attached.
    d_handler->startRead();

    // The state is set before the callback, which therefore sees 0. The caller of `start` may
    // still read 1 for a moment after it returned.
    executor([this, onConnect] {
        d_state = 0;
        if (onConnect) {
            onConnect(true);
        }
    });
    return 1;
}

void ShmSlaveEnvironment::onSocketClosed()
{
    KIVL_LOG_INFO << "Shared memory socket closed";
    d_onLost();
}

int ShmSlaveEnvironment::state()
{
    return d_state;
}

wybip::WybHandler *ShmSlaveEnvironment::routerHandler()
{
    return d_router.get();
}

hudp::Interface *ShmSlaveEnvironment::networkInterface()
{
    // Null until `start` has got as far as building the core, and still null if it failed earlier.
    return d_core.get();
}

void ShmSlaveEnvironment::name(std::string *name)
{
    *name = d_name;
}

void ShmSlaveEnvironment::id(lazt::XelvoId *id)
{
    *id = d_identity;
}

}  // namespace larshm
