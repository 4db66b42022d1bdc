/*
 * Keeps two maps under one lock, service handlers by service address and command mediators by
 * link, and joins each handler with each mediator. Whichever side is new is introduced to what the
 * other map already holds: `registerService` gives a new handler the known mediators, `addLink`
 * gives a new mediator to the known handlers. `unregisterService` lets a handler go with its last
 * domain. Handlers are given raw pointers to the mediators, so a mediator must be taken from them
 * before it is released.
 */
#include <wybhud_interfacecore.h>

#include <wybhud_requester.h>
#include <wybhud_servicehandler.h>

#include <hudp_requester.h>
#include <hudp_service.h>

#include <wybi_commandmediator.h>

#include <kivl_logstream.h>

#include <string>
#include <utility>

KIVL_LOG_SET_CATEGORY("WYBHUD.INTERFACECORE");

namespace wybhud {

InterfaceCore::InterfaceCore(kuwb::BlobBufferFactory *factory,
                             wybip::WybHandler       *router,
                             const Executor          &executor,
                             kyrma::Allocator        *allocator)
: d_allocator_p(allocator)
, d_factory_p(factory)
, d_router_p(router)
, d_executor(executor)
{
}

InterfaceCore::~InterfaceCore()
{
    // Handlers first: they know the link mediators.
    d_services.clear();
    d_links.clear();
}

kyrma::ManagedPtr<hudp::Requester> InterfaceCore::createRequester(const EventCallback &callback)
{
    return kyrma::ManagedPtrUtil::make<Requester>(d_allocator_p, d_router_p, callback,
                                                  d_factory_p, d_allocator_p);
}

int InterfaceCore::registerService(std::string_view                 url,
                                   kyrma::ManagedPtr<hudp::Service> service,
                                   const hudt::RegistrationOptions &options)
{
    // Taken now because `service` may be moved into a handler below, while the address is still
    // needed as the map's key and for the log.
    const hudp::Service *address = service.get();
    if (!address) {
        // A handler without a service would fail on its first request.
        KIVL_LOG_ERROR << "No service given for domain '" << url << "'";
        return -1;
    }
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
    // The look-up inserts an empty entry for an unknown address; a null handler therefore means a
    // service seen for the first time.
    std::shared_ptr<ServiceHandler> &handler = d_services[address];
    if (!handler) {
        handler = std::make_shared<ServiceHandler>(d_router_p, d_factory_p, d_executor,
                                                   "Servicehandler (" + std::string(url) + ")",
                                                   std::move(service), d_allocator_p);
        // The mediators go in before the domain is registered, so that its announcement reaches
        // the links too.
        for (const auto &link : d_links) {
            handler->addMediator(link.second.get());
        }
    }
    KIVL_LOG_INFO << "Registered domain '" << url << "' for service "
                  << static_cast<const void *>(address);
    handler->registerDomain(url, options);
    // A known service's extra managed pointer is released on return, after
    // the lock.
    return 0;
}

int InterfaceCore::unregisterService(hudp::Service *service, std::string_view url)
{
    std::shared_ptr<ServiceHandler> released;
    {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
        const auto                     found = d_services.find(service);
        if (found == d_services.end()) {
            KIVL_LOG_ERROR << "Service not registered";
            return -1;
        }
        found->second->unregisterDomain(url);
        if (found->second->numDomains() == 0) {
            // Moved out first, so that erasing the entry leaves the handler alive until the lock
            // is gone.
            released = std::move(found->second);
            d_services.erase(found);
        }
    }
    // The handler goes (closing its contexts and logging off) outside the
    // lock, so that a job it waits for may still call the core.
    released.reset();
    return 0;
}

void InterfaceCore::addLink(wybip::WybHandler *link)
{
    kyrmt::LockGuard<kyrmt::Mutex>         guard(&d_lock);
    auto mediator = std::make_shared<wybi::CommandMediator>(link, d_router_p, d_allocator_p);
    std::shared_ptr<wybi::CommandMediator> &entry = d_links[link];
    if (entry) {
        // The replaced mediator must not be used once it is released.
        for (const auto &service : d_services) {
            service.second->removeMediator(entry.get());
        }
    }
    entry = mediator;
    for (const auto &service : d_services) {
        service.second->addMediator(mediator.get());
    }
}

void InterfaceCore::serviceInfo(std::vector<ServiceInfo> *result)
{
    // Built apart and moved at the end, so the caller's old records are replaced as a whole.
    std::vector<ServiceInfo>       infos;
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
    for (const auto &service : d_services) {
        infos.emplace_back();
        service.second->statistics(&infos.back());
    }
    *result = std::move(infos);
}

}  // namespace wybhud
