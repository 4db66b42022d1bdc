#ifndef INCLUDED_WYBHUD_INTERFACECORE
#define INCLUDED_WYBHUD_INTERFACECORE

// The process's network interface over the in-process router: creates
// requesters, keeps one service handler per registered service object, and
// announces every registered domain to the router and to each linked
// remote router (`addLink`, called by the host link when a link is up).
// Domains registered before a link came up are announced to it at
// `addLink`; later ones to every known link at once.
//
// The executor runs the service handlers' jobs on one thread (the host
// link's event-manager thread); every handler gets a copy.  Each job is
// handed to it as an rvalue `kyrmt::Job`, for it to move into its queue.
//
// Thread safety: any thread.  The core's lock serialises registration,
// unregistration, `addLink` and `serviceInfo`; `createRequester` takes
// none.  Lock order: the core's lock, then a handler's, then a mediator's.
// No service may call the core from inside `openSession`,
// `requestCanceled` or `sessionClosed`.
//
//   wybhud::InterfaceCore core(&factory, &routerManager,
//       [&](kyrmt::Job &&job) { eventManager.execute(std::move(job)); });
//   core.registerService("hv://svc", std::move(service));
//   auto requester = core.createRequester(onEvents);

#include <wybhud_serviceinfo.h>

#include <hudp_interface.h>

#include <kyrmt_job.h>
#include <kyrmt_mutex.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace kuwb {
class BlobBufferFactory;
}
namespace wybi {
class CommandMediator;
}
namespace wybip {
class WybHandler;
}

namespace wybhud {

class ServiceHandler;

class InterfaceCore : public hudp::Interface {
  public:
    typedef std::function<void(kyrmt::Job &&)> Executor;

    // Over `router` (the router manager; not owned, outlives the core).
    InterfaceCore(kuwb::BlobBufferFactory *factory,
                  wybip::WybHandler       *router,
                  const Executor          &executor,
                  kyrma::Allocator        *allocator = nullptr);
    InterfaceCore(const InterfaceCore &)            = delete;
    InterfaceCore &operator=(const InterfaceCore &) = delete;

    // Destroys every service handler (each logs off), then the link
    // mediators.
    ~InterfaceCore() override;

    // A new requester; the callback must be set.
    kyrma::ManagedPtr<hudp::Requester> createRequester(const EventCallback &callback) override;

    // Registers `service` for the domain `url` (a known service object gets
    // one more domain); logs "Registered domain '<url>' for service <address>".
    // 0; -1 for a null service (logged, nothing registered).
    using hudp::Interface::registerService;
    int registerService(std::string_view                 url,
                        kyrma::ManagedPtr<hudp::Service> service,
                        const hudt::RegistrationOptions &options) override;

    // Withdraws `url` from `service`; the handler goes with its last domain.
    // 0, or -1 ("Service not registered") for an unknown service.
    int unregisterService(hudp::Service *service, std::string_view url) override;

    // A link to a remote router is up: a command mediator between `link`
    // (not owned) and the router announces every domain to it.  A second
    // call for the same link replaces the first mediator everywhere.
    void addLink(wybip::WybHandler *link);

    // Replaces `*result` with one record per registered service.
    void serviceInfo(std::vector<ServiceInfo> *result);

    // The executor the core was built with, for services that answer on
    // the same thread as their handlers.
    const Executor &executor() const { return d_executor; }

  private:
    mutable kyrmt::Mutex                                                 d_lock;
    kyrma::Allocator                                                    *d_allocator_p;
    kuwb::BlobBufferFactory                                             *d_factory_p;
    wybip::WybHandler                                                   *d_router_p;
    std::map<const hudp::Service *, std::shared_ptr<ServiceHandler>>     d_services;
    std::map<const wybip::WybHandler *, std::shared_ptr<wybi::CommandMediator>> d_links;
    Executor                                                             d_executor;
};

}  // namespace wybhud

#endif
